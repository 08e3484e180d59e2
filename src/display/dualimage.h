#pragma once
// Two 2D datasets of the same matrix on top of each other in one page object: every pixel's
// colour is a weighted mix of image 1's colour (the Image part) and image 2's colour through
// a second colour map. Image 2 follows image 1's frames at a fixed frame offset, can be
// rotated, scaled and moved about the centre, and is saved with image 1 in one record.
#include "display/image.h"
#include "display/report.h"
#include "display/volumemath.h"

#include <QString>
#include <memory>
#include <vector>

namespace scint {

class DualImage : public Image {
public:
    // Image 1 from file1 with open type `type`, image 2 from file2. Null and *error when
    // either file cannot be shown; the matrices are not compared here (the caller refuses
    // a pair whose widths differ, see SizesMatch).
    static std::unique_ptr<DualImage> Open(DisplayManager* page, const QString& file1, const QString& file2, int type,
                                           QString* error = nullptr);
    // Rebuilds a dual image from its report record; null and *error when it is damaged.
    static std::unique_ptr<DualImage> FromReport(DisplayManager* page, ByteReader& r, int docrev,
                                                 QString* error = nullptr);
    ~DualImage() override;

    // ---- Image
    void Show() override;
    void Print(QPainter& canvas, int mode) override;
    void Refresh() override;
    void SetSize(int w, int h) override;
    void Save(ByteWriter& out, int docrev) override;
    int GetID() const override { return kClassDualImage; }
    void Read(int n) override;
    void Resize(int percent, int reread) override;
    void UpdateXYcursor(int x, int y) override {
        cursorx = x;
        cursory = y;
    }

    // ---- image 2
    void Read2(int n);
    void Resize2();  // image 2 from its converted size to its target size
    void TransformImage();
    int SetColorMapNbr2(int n);
    void SetWindow2(int upper, int lower) {
        upper2 = upper;
        lower2 = lower;
        rescale = 1;
    }
    // Blends both images into the bitmap (what Show does when the image changed).
    void Blend();
    // Image 1's width before enlargement against image 2's converted width.
    bool SizesMatch() const { return im1width == convcols2; }

    int16_t Pixel2(int x, int y) const;
    const std::vector<char>& Buffer2() const { return buffer2_; }

    // Fields (the documented ones; dialogs set weight, transform and windows directly).
    int im1width = 0, im1height = 0, im1bpp = 2;
    int cols2 = 0, rows2 = 0;
    int filebpp2 = 2, bpp2 = 2;
    int pixels2 = 0;
    int nframes2 = 1;
    int curframe2 = 1, frameoffset = 0;
    int upper2 = 0, lower2 = 0;
    int convcols2 = 0, convrows2 = 0;
    int targetw2 = 0, targeth2 = 0;
    int lastcolor2 = 255, firstcolor2 = 0;
    int colormapnbr2 = 1;
    int max2 = 0, min2 = 0;
    int gatepos1 = 1, gatepos2 = 1, phases1 = 1, phases2 = 1;
    int readmode2 = 0;
    int kind2 = 0;
    int64_t framebytes2 = 0;
    QString name2;
    QString filename2;
    NMdataset_entry header2;
    bool show1 = true, show2 = true;
    float weight = 0.5f;
    FusionTransform transform;
    ColorMapData colormap2{};

protected:
    explicit DualImage(DisplayManager* page);
    bool InitDual(const QString& file1, const QString& file2, int type, QString* error);
    bool InitDualFromReport(ByteReader& r, int docrev, QString* error);
    void ReadImage2(int n, bool withImage1);
    void Statistics2(size_t pixels, bool limits);
    void ResetCentre();
    void AllocateWork2();

    int fd2_ = -1;
    // Fields 5, 6 and 12 of a record read from a report, written back as they were.
    int recsubx_ = 0, recsuby_ = 0, recopentype_ = 0;
    std::vector<char> buffer2_;  // the frame as read, later the transformed frame
    std::vector<char> copy2_;
    std::vector<int> mask_;
};

}  // namespace scint
