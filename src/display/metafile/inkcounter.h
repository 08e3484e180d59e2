#pragma once
// What a drawing costs Qt's raster engine to paint, found before it is painted: the drawing is
// rendered onto this device, which paints nothing and adds up instead what each fill, line,
// text and image would touch on the picture. What a shape costs grows with the pixels it
// covers, not with its count: 300 000 rectangles that each fill a 768 x 768 picture take a
// minute, as many small ones a second.
//
// The cost is counted in filled pixels, what filling one pixel costs. A fill costs the pixels of
// its bounds within the picture and, for each row of the picture an edge of its outline crosses,
// what an antialiased edge costs there (kEdgeCost; text reaches the renderer as the outlines of
// its glyphs, whose edges cost more than their area). A line costs its length within the picture
// times its width and what an antialiased line costs beyond its width (kLineCost). An image
// costs the pixels of its box times what scaling costs (kImageCost). Each segment and curve of
// an outline costs what taking it apart costs (kSegmentCost, kCurveCost). An upper bound:
// clipping, and a shape's own area within its bounds, only make it cheaper.
#include <QPaintDevice>
#include <QSize>
#include <memory>

namespace scint::metafile {

// What a row of an edge, a pixel of a line's length, a pixel of an image, a segment and a curve
// cost, in filled pixels (bench_metafile: lines that cross the picture, large text, images
// over the picture).
constexpr double kEdgeCost = 400;
constexpr double kLineCost = 250;
constexpr double kImageCost = 100;
constexpr double kSegmentCost = 500;
constexpr double kCurveCost = 8000;
// A text that reaches the device as text rather than outlines: the pixels of its box.
constexpr double kTextCost = 12;

class InkCounter : public QPaintDevice {
public:
    // A picture of `size` pixels at the given resolution (the real picture's, so that text
    // is laid out as it will be painted).
    InkCounter(QSize size, int dpix, int dpiy);
    ~InkCounter() override;
    InkCounter(const InkCounter&) = delete;
    InkCounter& operator=(const InkCounter&) = delete;

    QPaintEngine* paintEngine() const override;

    // The cost of what has been drawn onto it so far, in filled pixels.
    double Ink() const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    class Engine;
    std::unique_ptr<Engine> engine_;
    QSize size_;
    int dpix_, dpiy_;
};

}  // namespace scint::metafile
