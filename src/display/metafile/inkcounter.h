#pragma once
// What a drawing costs Qt's raster engine to paint, found before it is painted: the drawing is
// rendered onto this device, which paints nothing and adds up instead what each fill, line,
// text and image would touch on the picture. What a shape costs grows with the pixels it
// covers, not with its count: 300 000 rectangles that each fill a 768 x 768 picture take a
// minute, as many small ones a second.
//
// The cost is counted in filled pixels, what filling one pixel costs. A fill (text reaches the
// device as the outlines of its glyphs) costs the pixels of its bounds within the picture and,
// for each row of the picture an edge of its outline crosses, what an antialiased edge costs
// there (kEdgeCost). A line as wide as a pixel or narrower on the picture is drawn by Qt's
// one-pixel path: its length within the picture times kLineCost. A wider one is drawn as an
// outline that is then filled, some eight times the cost of a thin one (kStrokeCost a pixel of
// its length), unless it is a single straight segment without round ends, which Qt fills as a
// band (kLineCost); either way its area beyond the first pixel of width is filled too, and so
// are its ends and joins, which a wide pen spreads over the picture from a short line or from
// one beside the picture (up to the picture within its bounds grown by their reach). An image
// costs the pixels of its box times what scaling costs (kImageCost). Each segment and curve of
// an outline costs what taking it apart costs (kSegmentCost, kCurveCost). An upper bound:
// clipping, and a shape's own area within its bounds, only make it cheaper.
#include <QPaintDevice>
#include <QSize>
#include <cstddef>
#include <memory>

namespace scint::metafile {

// What a row of an edge, a pixel of a thin line's length, a pixel of an outlined line's
// length, a pixel of an image, a segment and a curve cost, in filled pixels (bench_metafile:
// lines that cross the picture, one pixel and two wide, large text, images over the picture).
constexpr double kEdgeCost = 400;
constexpr double kLineCost = 250;
constexpr double kStrokeCost = 2000;
constexpr double kImageCost = 100;
constexpr double kSegmentCost = 500;
constexpr double kCurveCost = 8000;
// A text that reaches the device as text rather than outlines: the pixels of its box.
constexpr double kTextCost = 12;

// What the cost is made of, in the terms of the drawing, so that a refusal can say which part
// of the drawing is too much: its filled shapes and texts, its lines, its images.
struct InkParts {
    double fills = 0, lines = 0, images = 0;  // the cost of each
    size_t fillcount = 0, linecount = 0, imagecount = 0;
    double filled = 0;    // pixels the fills cover, each counted as often as it is covered
    double length = 0;    // pixels of the lines' length within the picture
    double stroked = 0;   // pixels the lines wider than a pixel paint, beyond the first of their width
    double imaged = 0;    // pixels the images cover
};

// A device of a picture's size and resolution whose engine paints nothing but takes down what
// is drawn onto it (the real picture's resolution, so that text is laid out as it will be
// painted).
class PictureDevice : public QPaintDevice {
public:
    PictureDevice(QSize size, int dpix, int dpiy) : size_(size), dpix_(dpix), dpiy_(dpiy) {}

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSize size_;
    int dpix_, dpiy_;
};

class InkCounter : public PictureDevice {
public:
    // A picture of `size` pixels at the given resolution.
    InkCounter(QSize size, int dpix, int dpiy);
    ~InkCounter() override;
    InkCounter(const InkCounter&) = delete;
    InkCounter& operator=(const InkCounter&) = delete;

    QPaintEngine* paintEngine() const override;

    // The cost of what has been drawn onto it so far, in filled pixels, and its parts.
    double Ink() const;
    const InkParts& Parts() const;

private:
    class Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace scint::metafile
