#pragma once
// A tomographic dataset (slices, or gated slices) as a page object: the whole slice stack is
// read into memory once, and one plane at a time is shown in one of five views: transverse
// slices as stored, sagittal and coronal planes rebuilt from the stack (optionally averaged
// over a slab), and rotating maximum or mean projections at 40 angles. The projections of a
// whole turn can be computed on a background thread while the user works; that thread is
// stopped and joined before the volume or its projection buffer goes away.
#include "display/image.h"
#include "display/projections.h"
#include "display/volumemath.h"

#include <QString>
#include <memory>
#include <vector>

namespace scint {

enum VolumeViewingMode : int {
    kViewTransverse = 0,
    kViewSagittal = 1,
    kViewCoronal = 2,
    kViewMaxProjection = 3,
    kViewMeanProjection = 4,
};

// The voxels of one volume, read once and shared by every view of the same dataset file
// (three orthogonal views hold one copy). Written only while it is loaded, read-only after.
struct VoxelStore {
    std::vector<int16_t> voxels;
    int fixedmax = 0;
    int slices = 0;  // slices written (the second volume of fused views, after resampling)
    bool loaded = false;
};

// Where views find the loaded volumes other views hold: by the file, the layout of the store
// and a variant that says how the voxels were made from the file (resampled into which grid,
// shifted by which offsets). A file that changed on disk is a new key; `withtime` false leaves
// its time out, for files whose header alone is rewritten while they are shown. The file is
// measured on the descriptor fd when it is open (the file the view reads, whatever its path
// names by now), by its path otherwise.
struct VoxelKey {
    QString path;
    qint64 size = 0;
    qint64 modified = 0;
    size_t elements = 0;
    int width = 0;
    QString variant;
    bool operator<(const VoxelKey& o) const;
};
VoxelKey VoxelKeyOf(const QString& path, int fd, size_t elements, int width, const QString& variant = QString(),
                    bool withtime = true);
// The loaded store of that key that a view still holds; null when there is none.
std::shared_ptr<VoxelStore> FindVoxels(const VoxelKey& key);
void RegisterVoxels(const VoxelKey& key, const std::shared_ptr<VoxelStore>& store);
// Takes a store out of the registry before its voxels change in place.
void UnregisterVoxels(const VoxelStore* store);

class VolumeImage : public Image {
public:
    // Builds the image from a dataset file and allocates the volume; nothing is read yet.
    // option: 0 none, 1 background maximum projections, 2 background mean projections.
    // Null and *error when the file cannot be shown; "Not enough memory" is shown to the user
    // and null returned when the volume cannot be allocated.
    static std::unique_ptr<VolumeImage> Open(DisplayManager* page, const QString& filename, int option,
                                             QString* error = nullptr);
    ~VolumeImage() override;

    // ---- Image
    void Refresh() override;
    void SetSize(int w, int h) override;
    int GetID() const override { return kClassImage; }
    // n = -1 loads the whole volume; n >= 0 shows plane n of the current view (0 counts as 1).
    void Read(int n) override;
    void SetWindow(int upper, int lower) override;
    void Resize(int percent, int reread) override;
    void ShowFrameScrollBar() override;
    void AddImageInfo() override;

    // ---- views
    void SetViewingMode(int mode);
    int ViewingMode() const { return viewingmode_; }
    void SetSliceWidthInPixels(int w);
    void GetTransImsize(int& w, int& h) const { w = transwidth_; h = transheight_; }
    void SetCTWindowName(const QString& name) { ctwindowname_ = name.left(255); }
    const QString& GetCTWindowName() const { return ctwindowname_; }
    // 24-bit picture of the shown frame, last row first, blue-green-red, through the image's
    // colour map (`colours` entries of it used; 0: the page's colour count).
    void Mirror(uint8_t* rgb, int upper, int lower, int colours = 0) const;

    // ---- state (tests, dialogs)
    bool LoadPending() const { return loadpending_; }
    int Option() const { return option_; }
    int Slices() const { return slices_; }
    int VolumeFrames() const { return nvolume_; }
    int Gates() const { return std::max(nintervals, 1); }
    int ReformatHeight() const { return reformatheight_; }
    int ViewWidth() const { return transwidth_; }
    float SpacingPixels() const { return s_; }
    int CurrentPlane(int mode) const;
    // Places the transverse slice and the sagittal and coronal planes (1-based; a value out
    // of its view's range is kept as it was). The view shows them at its next Read.
    void SetCurrentPlanes(int transverse, int sagittal, int coronal);
    const std::vector<int16_t>& Volume() const { return voxels_->voxels; }
    // The voxel copy this view reads (shared with the other views of its file).
    const VoxelStore* Voxels() const { return voxels_.get(); }
    // The view-size plane last built (ViewWidth() x ReformatHeight(), or the slice height in
    // the transverse view of a gated volume).
    const std::vector<int16_t>& ViewPlane() const { return plane_; }
    // Projections computed in the background; null when none were asked for or not started.
    const SingleMIPThread* ProjectionThread() const { return mipthread_.get(); }
    const int16_t* ProjectionPlane(int p) const;  // null unless that projection is complete
    // Stops the background projections (they are not restarted).
    void StopProjections();
    // Reads the volume again from its file, which was rewritten (a new file renamed over it):
    // the view keeps its mode and plane, other views of the old voxels keep them. A file that no
    // longer holds the view's dataset (see Image::EnsureOpen) is not read: the view keeps the
    // voxels it has.
    virtual void ReloadVolume();
    // Waits until the background projections are all written (or were stopped).
    void WaitForProjections() {
        if (mipthread_) mipthread_->Wait();
    }
    int UpperPercent() const { return upperpercent_; }
    int LowerPercent() const { return lowerpercent_; }

protected:
    explicit VolumeImage(DisplayManager* page);
    bool InitVolume(const QString& filename, int option, QString* error);
    // Builds plane n of the current view of the first volume into plane_ (view size).
    void BuildPlane(int n);
    void FinishPlane();  // statistics and window of plane_
    virtual void ZoomToMatrix();  // plane_ -> framebuffer at the matrix size
    void ComputeProjectionPlane(int p, int option);
    void FollowPercentages(int max, int* upper, int* lower) const;
    bool AllocateVolume(size_t elements);
    StackView GateView() const;
    bool IsGated() const { return header.type == DatasetTypeCode::GatedTomographic; }

    int nvolume_ = 1;          // N: frames in the volume (gates x slices per gate)
    int slices_ = 1;           // S: slices per gate
    int sagittalplanes_ = 0;   // W
    int coronalplanes_ = 0;    // W
    int projections_ = kProjectionCount;
    int curtrans_ = 1, cursag_ = 1, curcor_ = 1, curproj_ = 1;
    int transwidth_ = 0, transheight_ = 0;
    int reformatheight_ = 0;
    int viewheight_ = 0;       // rows of the view-size plane
    int64_t slicesize_ = 0;    // T
    int64_t gateoffset_ = 0;
    int sliceinvolume_ = 1;
    int upperpercent_ = 100, lowerpercent_ = 0;
    int ctwidth_ = 0, ctcentre_ = 0;
    QString colormapname_;
    QString ctwindowname_;
    float s_ = 1.0f;
    int option_ = 0;
    bool loadpending_ = true;
    int viewingmode_ = kViewTransverse;
    int matrixw_ = 0, matrixh_ = 0;  // the shown matrix the planes are zoomed to
    bool useheartaxes_ = true;       // the sagittal view of cardiac data is the heart-axis view

    std::shared_ptr<VoxelStore> voxels_ = std::make_shared<VoxelStore>();
    std::vector<int16_t> projbuffer_;
    std::vector<float> workplane_;
    std::vector<float> projwork_;
    std::vector<int16_t> plane_;
    // Declared after the buffers it reads and writes, so that it is joined before they go.
    std::unique_ptr<SingleMIPThread> mipthread_;
};

}  // namespace scint
