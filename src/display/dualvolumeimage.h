#pragma once
// Two tomographic volumes fused on one page object, typically emission (SPECT, PET) and CT:
// the first is a VolumeImage with all its views; the second is resampled into the first
// volume's grid (trilinear, when matrix, pixel size or spacing differ), shifted by x, y and z
// offsets in millimetres, shown through a second colour map and window, and blended into
// every pixel. Its record is a dual-image record, which a report reads back as a DualImage.
#include "display/volumeimage.h"

#include <QString>
#include <memory>
#include <vector>

namespace scint {

class DualVolumeImage : public VolumeImage {
public:
    // option 0 or 1 (background maximum projections of both volumes). Null and *error when a
    // file cannot be shown; "Not enough memory image 2" / "Not enough memory image 2 buffer"
    // are shown and null returned when the second volume's buffers cannot be allocated.
    static std::unique_ptr<DualVolumeImage> Open(DisplayManager* page, const QString& file1, const QString& file2,
                                                 int option, QString* error = nullptr);
    ~DualVolumeImage() override;

    // ---- Image / VolumeImage
    void Show() override;
    void Print(QPainter& canvas, int mode) override;
    void Refresh() override;
    void SetSize(int w, int h) override;
    void Save(ByteWriter& out, int docrev) override;
    int GetID() const override { return kClassDualImage; }
    void Read(int n) override;
    void UpdateXYcursor(int x, int y) override;
    void AddImageInfo() override;
    // Both volumes again from their files.
    void ReloadVolume() override;

    // ---- second volume
    void Read2(int n);  // frame n of the second file into the frame buffer of file 2
    void ReSampleImage();
    void MoveImage2();
    void SetFrame2XYZOffset(float x, float y, float z);
    int SetColorMapNbr2(int n);
    void SetWindow2(int upper, int lower);
    void Blend();
    // The processing window's align mode: a drag moves only the slice under the current frame.
    void SetAlignMode(bool on) { alignmode_ = on; }
    // What the window's status bar would show after a resampling.
    const QString& StatusText() const { return statustext_; }

    // ---- state (tests, dialogs)
    float XOffset() const { return xoffset_; }
    float YOffset() const { return yoffset_; }
    float ZOffset() const { return zoffset_; }
    int ZOffsetSlices() const { return zoffslices_; }
    int Slices2() const { return n2_; }
    const std::vector<int16_t>& Volume2() const { return volume2_->voxels; }
    // The second volume's voxel copy (shared with the other views of the same pair and offsets).
    const VoxelStore* Voxels2() const { return volume2_.get(); }
    const std::vector<int16_t>& ViewPlane2() const { return plane2_; }
    const std::vector<int16_t>& Shown2() const { return shown2_; }
    const SingleMIPThread* ProjectionThread2() const { return mipthread2_.get(); }
    void WaitForProjections2() {
        if (mipthread2_) mipthread2_->Wait();
    }
    const NMdataset_entry& Header2() const { return header2_; }
    const QString& FileName2() const { return filename2_; }

    int upper2 = 0, lower2 = 0;
    int max2 = 0, min2 = 0;
    int kind2 = 0;
    int colormapnbr2 = 1;
    int lastcolor2 = 255, firstcolor2 = 0;
    int curframe2 = 1;
    float weight = 0.5f;
    QString name2;
    ColorMapData colormap2{};

protected:
    explicit DualVolumeImage(DisplayManager* page);
    bool InitDual(const QString& file1, const QString& file2, int option, QString* error);
    void ZoomToMatrix() override;
    void BuildPlane2(int n);
    void FinishPlane2();
    ResampleParams Params() const;
    bool ReadFile2Stack(std::vector<int16_t>* stack);
    // Opens the second file again after it was closed, when it still holds the second dataset
    // (see ReopenDataset); false when it does not.
    bool OpenFile2();
    // True when the second volume is taken slice for slice, without resampling.
    bool SameGrid() const;
    // The registry key of the second volume as this view makes it now.
    VoxelKey Key2() const;
    // Makes the second volume's store this view's own before its voxels change in place:
    // a store other views share is copied (keep) or replaced by an empty one. False when
    // there is no memory for it.
    bool OwnVolume2(bool keep);
    void StartProjections2();
    void StopProjections2();
    void WriteOffsetToFile2();
    // The part of a header position an offset is measured from (see the constructor).
    double OffsetBaseX() const;
    double OffsetBaseY() const;

    int cols2_ = 0, rows2_ = 0, bpp2_ = 2;
    int n2_ = 0;
    int zoffslices_ = 0;
    int gates2_ = 1, slicespergate2_ = 1;
    int upperpercent2_ = 100, lowerpercent2_ = 0;
    int64_t framebytes2_ = 0;
    size_t elements2_ = 0;  // the size of the second volume's store
    QString filename2_;
    int fd2_ = -1;
    NMdataset_entry header2_;
    float xoffset_ = 0, yoffset_ = 0, zoffset_ = 0;
    float appliedx_ = 0, appliedy_ = 0;
    float pixelwidth2_ = 0, pixelheight2_ = 0, spacing2_ = 0;
    bool alignmode_ = false;
    QString statustext_;

    std::vector<int16_t> frame2_;   // one frame of the second file
    std::vector<int16_t> plane2_;   // view-size plane of the second volume
    std::vector<int16_t> shown2_;   // plane 2 at the matrix size
    std::vector<float> work2_;
    std::shared_ptr<VoxelStore> volume2_ = std::make_shared<VoxelStore>();
    std::vector<int16_t> projbuffer2_;
    std::unique_ptr<SingleMIPThread> mipthread2_;
};

}  // namespace scint
