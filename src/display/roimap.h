#pragma once
// Time-activity curves of up to 16 ROIs of one dynamic image in one pass per frame: every
// pixel of the matrix carries a 16-bit label (bit k: the pixel belongs to ROI k), found by
// filling each ROI contour; each frame's pixels are then summed per ROI. In combined mode all
// ROIs merge into one region named "MultiROI1".
#include "display/shape.h"
#include "store/datasetfile.h"

#include <QPoint>
#include <QString>
#include <array>
#include <memory>
#include <vector>

class QPainter;

namespace scint {

class Image;

class ROIMap {
public:
    static constexpr int kMaxROIs = 16;

    struct Geometry {
        int width = 0;
        int height = 0;
        int bytesperpixel = 2;
        int nframes = 1;
        int nphases = 1;
        std::array<int, 3> phaseframes{};
        std::array<float, 3> phasedur{};
    };

    // The map takes the image over and deletes it with itself; frames are read into the image
    // by the caller and counted with GetROICount().
    ROIMap(std::unique_ptr<Image> image, int combined);
    // A map without an image: frames are handed to GetROICount(data).
    ROIMap(const Geometry& g, int combined);
    virtual ~ROIMap();
    ROIMap(const ROIMap&) = delete;
    ROIMap& operator=(const ROIMap&) = delete;

    // Adds the ROI dataset in `file`; returns the number of pixels inside or on its contour,
    // or -1 (nothing added) when the file cannot be read, holds no points, or the map is full.
    int CreateBitmap(const QString& file, int dx, int dy);
    // The same for a contour drawn on a matrix `roiwidth` wide (and `roiheight` high, when
    // known). A contour of another width is rescaled and joined again before it is filled.
    int AddROI(const std::vector<QPoint>& points, int roiwidth, const QString& roiname, int dx, int dy,
               int roiheight = 0);
    // Sums the image's current frame per ROI and stores the sums as the next curve point.
    void GetROICount();
    void GetROICount(const void* framedata);
    void ShowROIs(QPainter& c) const;

    Image* GetImage() const { return image_.get(); }
    const float* Curve(int k) const { return (k >= 0 && k < roicount) ? curves[k].data() : nullptr; }
    uint16_t Label(int x, int y) const { return labels[static_cast<size_t>(y) * width + x]; }

    int width = 0, height = 0, bytesperpixel = 2, nframes = 1, nphases = 1;
    std::array<int, 3> phaseframes{};
    std::array<float, 3> phasedur{};
    int displayzoom = 1;
    int npixels = 0;
    int currentroi = 0;
    int roicount = 0;
    std::array<std::unique_ptr<Shape>, kMaxROIs> contours;
    std::array<QString, kMaxROIs> names;
    std::array<int64_t, kMaxROIs> sums{};
    int combined = 0;
    int frameindex = 0;
    std::vector<float> frametimes;
    std::array<std::vector<float>, kMaxROIs> curves;
    NMdataset_entry header;
    std::vector<uint16_t> labels;

private:
    void Init(const Geometry& g, int combined);
    std::unique_ptr<Image> image_;
    std::vector<uint8_t> work_;
};

}  // namespace scint
