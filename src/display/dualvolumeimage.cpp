/*
 * Shows two volumes fused in one view by bringing the second onto the first one's slice grid.
 * InitDual opens both files, sizes the buffers and derives the offset, but leaves the voxels
 * unread. Read(-1) loads both volumes and starts the projections; Read(n) then cuts the same plane
 * from each, zooms both, and Show blends them while `rescale` is set. The second volume may be
 * shared with other views, so OwnVolume2 has to run before its voxels are changed. The x and y
 * offsets are resampled into the voxels, whereas the z offset is applied in whole slices as planes
 * are built.
 */
#include "display/dualvolumeimage.h"

#include "display/displaymanager.h"
#include "display/imagemath.h"
#include "display/sourcefaults.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "store/dataset.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace scint {

namespace {

constexpr int kMaxSide2 = 8192;

}  // namespace

DualVolumeImage::DualVolumeImage(DisplayManager* page) : VolumeImage(page) {}

// The projection worker uses volume2_ and projbuffer2_ through raw pointers. Both members are
// destroyed right after this body, so the worker has to stop first.
DualVolumeImage::~DualVolumeImage() {
    StopProjections2();
    StopProjections();
    if (fd2_ >= 0) ::close(fd2_);
    fd2_ = -1;
}

std::unique_ptr<DualVolumeImage> DualVolumeImage::Open(DisplayManager* page, const QString& file1,
                                                       const QString& file2, int option, QString* error) {
    std::unique_ptr<DualVolumeImage> d(new DualVolumeImage(page));
    if (!d->InitDual(file1, file2, option, error)) return nullptr;
    return d;
}

// Gives the x position at which the second volume's centre falls on the first one's. With the
// first at position 0 and 128 pixels of 4.0, and the second 256 pixels of 2.0, this is 258 - 257 =
// 1.
double DualVolumeImage::OffsetBaseX() const {
    const double e = (transwidth_ + 1) * static_cast<double>(orgpixelwidth) * 0.5;
    return (header.position[0] + e) - (cols2_ + 1) * static_cast<double>(pixelwidth2_) * 0.5;
}

double DualVolumeImage::OffsetBaseY() const {
    // For slices that are not square, or pixels that are not, the first volume's own height
    // and pixel height place its centre.
    const double e = (transheight_ + 1) * static_cast<double>(orgpixelheight) * 0.5;
    return (header.position[1] + e) - (rows2_ + 1) * static_cast<double>(pixelheight2_) * 0.5 +
           static_cast<double>(header2_.tableheight) - static_cast<double>(header.tableheight);
}

// Opens the first volume through the base class, since the buffers below use its grid. The second
// header is checked, its offset and kind are worked out, and then memory is taken; voxels are read
// later by Read(-1). A false return leaves a partly set object, which Open discards.
bool DualVolumeImage::InitDual(const QString& file1, const QString& file2, int option, QString* error) {
    if (!InitVolume(file1, option == kMaxProjections ? kMaxProjections : kNoProjections, error)) return false;
    displaytype = kDisplayDualVolumeImage;
    useheartaxes_ = false;
    filename2_ = file2;
    DatasetBlocks blocks;
    if (!OpenListedDataset(file2, &fd2_, &blocks, error)) return false;
    header2_ = blocks.header;
    n2_ = std::max<int>(header2_.nframes, 0);
    name2 = header2_.name.left(16);
    cols2_ = header2_.imagewidth;
    rows2_ = header2_.imageheight;
    bpp2_ = header2_.imagedepth;
    if (cols2_ < 1 || rows2_ < 1 || cols2_ > kMaxSide2 || rows2_ > kMaxSide2 || (bpp2_ != 1 && bpp2_ != 2)) {
        if (error) *error = QStringLiteral("Dataset %1 is not an image this program can show").arg(ListedDatasetName(file2));
        return false;
    }
    // As the first volume's, before the second volume is sized from the header.
    if (QString fault = OpenedLayoutFault(file2, fd2_, header2_); !fault.isEmpty()) {
        if (error) *error = fault;
        return false;
    }
    {
        // As the first volume's: a damaged size is not known (0), never a scale of 1e40. The
        // header itself is kept as stored, since the alignment is written back into it.
        NMdataset_entry sizes = header2_;
        ClearUnusablePixelSizes(&sizes);
        pixelwidth2_ = sizes.pixelwidth;
        pixelheight2_ = sizes.pixelheight;
        spacing2_ = std::fabs(sizes.pixeldepth);
    }
    framebytes2_ = static_cast<int64_t>(cols2_) * rows2_ * bpp2_;

    // The offset is the distance of the stored position from the centred one: a base of 1 and a
    // stored position of -4 give 5. WriteOffsetToFile2 runs the same sum backwards.
    xoffset_ = static_cast<float>(OffsetBaseX() - header2_.position[0]);
    yoffset_ = static_cast<float>(OffsetBaseY() - header2_.position[1]);
    zoffset_ = 0;
    weight = 0.5f;

    const int t2 = header2_.type;
    kind2 = 0;
    if (t2 == DatasetTypeCode::Dynamic || t2 == DatasetTypeCode::Gated || t2 == DatasetTypeCode::Tomographic ||
        t2 == DatasetTypeCode::GatedTomographic)
        kind2 = kKindPhased;
    if (t2 == DatasetTypeCode::GatedTomographic) {
        gates2_ = std::max<int>(header2_.nframephase[1], 1);
        slicespergate2_ = std::max<int>(header2_.nframephase[2], 1);
    }
    const QString modality2 = header2_.modality.trimmed();
    // The modality has the last word over the kind taken from the dataset type.
    if (modality2 == QLatin1String("CT")) kind2 = kKindCT;
    else if (modality2 == QLatin1String("MR")) kind2 = kKindOther;

    const size_t W = static_cast<size_t>(transwidth_);
    const size_t T = static_cast<size_t>(slicesize_);
    try {
        plane2_.assign(W * viewheight_, 0);
        shown2_.assign(W * viewheight_, 0);
    } catch (const std::bad_alloc&) {
        ShowMessage(QStringLiteral("Not enough memory image 2"));
        if (error) *error = QStringLiteral("Not enough memory image 2");
        return false;
    }
    const int m = ResampledSliceCount(Params());
    // One slot per slice for whichever count is largest: the first volume's, the second's own or
    // the resampled one, because both the copied and the resampled form use this buffer.
    const size_t nslots = static_cast<size_t>(std::max({nvolume_, n2_, m, 1}));
    const size_t workrows = static_cast<size_t>(std::max({nvolume_, n2_, m, viewheight_})) + 1;
    // Gives the last slot room for W x W elements when slices are smaller than that: with W = 128
    // and slices of 12800 elements, the pad is 16384 - 12800 = 3584.
    const size_t pad = W * W > T ? W * W - T : 0;
    elements2_ = nslots * T + pad;
    // Another view of the same pair may hold the second volume already.
    if (std::shared_ptr<VoxelStore> shared = FindVoxels(Key2())) volume2_ = std::move(shared);
    try {
        // A store that is already loaded belongs to other views too; clearing it would blank their
        // image.
        if (!volume2_->loaded) volume2_->voxels.assign(elements2_, 0);
        if (option_ == kMaxProjections) projbuffer2_.assign(static_cast<size_t>(kProjectionCount) * W * viewheight_, 0);
        // Room for 16-bit pixels whatever the file's depth, so that Read2 can widen one-byte
        // frames in place.
        frame2_.assign(static_cast<size_t>(cols2_) * rows2_, 0);
        work2_.assign(workrows * W, 0.0f);
    } catch (const std::bad_alloc&) {
        ShowMessage(QStringLiteral("Not enough memory image 2 buffer"));
        if (error) *error = QStringLiteral("Not enough memory image 2 buffer");
        return false;
    }

    DisplayManager* page = Manager();
    colormapnbr2 = (page && page->ncolormaps > 1) ? 2 : 1;
    if (page) page->GetColorRange(colormapnbr2, lastcolor2, firstcolor2);
    colormap2 = page ? page->ColorMap(colormapnbr2) : GrayColorMap();

    if (n2_ >= 2) {
        min2 = 0;
        // No slice has been read yet. FinishPlane2 sets this window again from each plane, except
        // for CT, where 3000 and 0 stay until SetWindow2 changes them.
        upper2 = kind2 == kKindCT ? 3000 : max2;
        lower2 = 0;
    } else {
        max2 = header2_.maxpixelcount;
        min2 = header2_.minpixelcount;
        upper2 = max2;
        lower2 = 0;
    }
    curframe2 = 1;
    zoffslices_ = 0;
    cursorx = width / 2;
    cursory = height / 2;
    return true;
}

// ---------------------------------------------------------------- second file

bool DualVolumeImage::OpenFile2() {
    // Read(-1) closes the file once the voxels are in memory, so later work on it comes through
    // here. An open descriptor is kept as it is.
    if (fd2_ < 0) fd2_ = ReopenDataset(filename2_, header2_);
    return fd2_ >= 0;
}

// Leaves one stored frame, counted from 1, in frame2_ as 16-bit pixels. Frame 0 means frame 1;
// other numbers outside the file leave frame2_ unchanged.
void DualVolumeImage::Read2(int n) {
    if (n == 0) n = 1;
    if (n < 1 || n > header2_.nframes) return;
    OpenFile2();
    char* buf = reinterpret_cast<char*>(frame2_.data());
    ReadAtZeroFilled(fd2_, buf, framebytes2_, DATAOFFSET + static_cast<int64_t>(n - 1) * framebytes2_);
    if (bpp2_ == 1) ImageByteToWord(buf, frame2_.size());
    rescale = 1;
}

// The widths are compared exactly, so the smallest difference counts as another grid and leads to
// resampling. Slice height is not compared, which is why the copy in Read(-1) limits its length.
bool DualVolumeImage::SameGrid() const {
    return cols2_ == transwidth_ && pixelwidth2_ == orgpixelwidth && spacing2_ == slicethickness;
}

// %a prints floating-point values exactly. Two offsets that would look alike in rounded decimals
// therefore still get different keys and do not share voxels.
VoxelKey DualVolumeImage::Key2() const {
    // The voxels depend on the first volume's grid and, when resampled, on the x and y offsets;
    // the z offset is applied when planes are built. Writing the offset rewrites the file's
    // header only, so its time is left out.
    const QString variant =
        SameGrid() ? QStringLiteral("copy %1").arg(transwidth_)
                   : QString::asprintf("resampled %d %d %d %lld %a %a %a %a", transwidth_, transheight_, nvolume_,
                                       static_cast<long long>(slicesize_), double(orgpixelwidth), double(slicethickness),
                                       double(xoffset_), double(yoffset_));
    // Only views of the same second dataset share it (its header, the offset aside, is in the key).
    return VoxelKeyOf(filename2_, fd2_, elements2_, transwidth_,
                      variant + QLatin1Char(' ') + QString::fromLatin1(DatasetHeaderDigest(header2_)), false);
}

// Gives this view a store that it may write to. With `keep` the voxels are copied, for a change to
// a single slice; without it they start at zero, for a full rewrite. If memory runs out, volume2_
// still points to the shared store and nothing has changed.
bool DualVolumeImage::OwnVolume2(bool keep) {
    if (volume2_.use_count() > 1) {
        try {
            auto own = std::make_shared<VoxelStore>();
            if (keep)
                *own = *volume2_;
            else
                own->voxels.assign(volume2_->voxels.size(), 0);
            volume2_ = std::move(own);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // Its voxels will no longer be those its key names.
    UnregisterVoxels(volume2_.get());
    volume2_->loaded = false;
    return true;
}

// Puts all frames of the second file one after another in memory, because resampling draws on the
// whole stack. It overwrites frame2_ along the way.
bool DualVolumeImage::ReadFile2Stack(std::vector<int16_t>* stack) {
    const size_t frame = static_cast<size_t>(cols2_) * rows2_;
    const int n = std::max<int>(header2_.nframes, 0);
    try {
        stack->assign(frame * n, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        Read2(i + 1);
        std::memcpy(stack->data() + frame * i, frame2_.data(), frame * sizeof(int16_t));
    }
    return true;
}

// Describes how the first grid steps through the second volume. First pixels of 4.0 over second
// pixels of 2.0 give k = 2, slices of 4.0 over a spacing of 2.0 give r = 2, and an x offset of 10
// becomes dx = 5 second pixels. With an unknown second pixel width, k is 1 and both shifts are 0.
ResampleParams DualVolumeImage::Params() const {
    ResampleParams p;
    p.W = transwidth_;
    p.H = transheight_;
    p.cols2 = cols2_;
    p.rows2 = rows2_;
    p.n2 = std::max<int>(header2_.nframes, 0);
    const bool pw2 = pixelwidth2_ != 0.0f;
    // The first grid is that of the stored slices (transwidth_ wide); the view's own pixel width
    // follows its size on the page, which must not rescale the second volume.
    p.k = pw2 ? static_cast<double>(orgpixelwidth) / pixelwidth2_ : 1.0;
    // A spacing of 0 in either header tells nothing: the slices are taken one for one.
    p.r = (spacing2_ != 0.0f && slicethickness != 0.0f) ? static_cast<double>(slicethickness) / spacing2_ : 1.0;
    p.dx = pw2 ? xoffset_ / static_cast<double>(pixelwidth2_) : 0.0;
    p.dy = pw2 ? yoffset_ / static_cast<double>(pixelwidth2_) : 0.0;
    const QString mod = header2_.modality.trimmed();
    p.reverse = mod == QLatin1String("NM") || mod == QLatin1String("PT");
    return p;
}

// Rebuilds the whole second volume for the current offsets, either by taking over a matching
// shared store or by reading the file again. On return n2_ is the number of slices that volume
// holds, or 0 if memory ran out. The projections are left stopped; the caller starts them again.
void DualVolumeImage::ReSampleImage() {
    // The worker reads the voxels that are about to be replaced, so it stops before anything else
    // happens.
    StopProjections2();
    WaitCursor wait;
    n2_ = std::max<int>(header2_.nframes, 0);
    appliedx_ = xoffset_;
    appliedy_ = yoffset_;
    const ResampleParams p = Params();
    const int m = ResampledSliceCount(p);
    const size_t T = static_cast<size_t>(slicesize_);
    statustext_ = QString::asprintf("xoff: %.1f, yoff: %.1f", xoffset_, yoffset_);
    rescale = 1;
    // Another view of the pair resampled it with these offsets already (Align moves them all).
    if (std::shared_ptr<VoxelStore> shared = FindVoxels(Key2())) {
        volume2_ = std::move(shared);
        n2_ = volume2_->slices;
        return;
    }
    // A file that no longer holds the second dataset is not read: the view keeps its volume.
    if (!OpenFile2()) {
        n2_ = volume2_->slices;
        return;
    }
    std::vector<int16_t> stack;
    // The && order matters: the file is read only once this view has a store it may write to.
    bool ok = OwnVolume2(false) && ReadFile2Stack(&stack);
    // Taken after OwnVolume2, which may have put a new store into volume2_; an earlier reference
    // would point at the shared voxels.
    std::vector<int16_t>& volume = volume2_->voxels;
    if (ok && volume.size() < static_cast<size_t>(m) * T) {
        try {
            volume.resize(static_cast<size_t>(m) * T, 0);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        ShowMessage(QStringLiteral("Not enough memory image 2 buffer"));
        // With no slices, BuildPlane2 leaves transverse planes at zero and starts no new
        // projection.
        n2_ = 0;
        return;
    }
    const bool readable = fd2_ >= 0;
    ResampleVolume(stack.data(), p, 0, m, volume.data());
    n2_ = m;
    volume2_->slices = m;
    volume2_->loaded = true;
    // A file that could not be read is not offered to other views.
    if (readable) RegisterVoxels(Key2(), volume2_);
}

// Recomputes only the slice on view from the two file frames around it, so dragging in align mode
// need not wait for the whole volume. The other slices keep their old offset until ReSampleImage
// runs.
void DualVolumeImage::MoveImage2() {
    const ResampleParams p = Params();
    const int i = curframe - 1;
    const size_t T = static_cast<size_t>(slicesize_);
    if (i < 0 || static_cast<size_t>(i + 1) * T > volume2_->voxels.size()) return;
    if (!OpenFile2()) return;
    // Views that share the volume keep it as it was until Align resamples them all.
    if (!OwnVolume2(true)) {
        ShowMessage(QStringLiteral("Not enough memory image 2 buffer"));
        return;
    }
    int iz;
    double fz;
    ResampleSliceZ(p, i, &iz, &fz);
    std::vector<int16_t> a(frame2_.size(), 0), b;
    // iz counts from 0 and file frames from 1, so iz = 4 reads frames 5 and 6. Outside the file,
    // the first neighbour is a slice of zeros and the second is passed as null.
    if (iz + 1 >= 1 && iz + 1 <= p.n2) {
        Read2(iz + 1);
        a = frame2_;
    }
    if (iz + 2 >= 1 && iz + 2 <= p.n2) {
        Read2(iz + 2);
        b = frame2_;
    }
    ResampleSlice(a.data(), b.empty() ? nullptr : b.data(), fz, p, volume2_->voxels.data() + static_cast<size_t>(i) * T);
    statustext_ = QString::asprintf("xoff: %.1f, yoff: %.1f", xoffset_, yoffset_);
    rescale = 1;
}

// Hands the worker raw pointers to the voxels and the projection buffer, so neither may be
// replaced or resized until StopProjections2 has run. The z offset is fixed at the start too; a
// new one needs a new worker.
void DualVolumeImage::StartProjections2() {
    if (option_ != kMaxProjections || projbuffer2_.empty() || n2_ <= 0) return;
    mipthread2_ = std::make_unique<SingleMIPThread>();
    mipthread2_->SetData(volume2_->voxels.data(), projbuffer2_.data(), transwidth_, viewheight_, slicesize_, n2_, nvolume_,
                         zoffslices_, s_, kMaxProjections);
    mipthread2_->Start();
}

void DualVolumeImage::StopProjections2() {
    if (mipthread2_) mipthread2_->Stop();
}

// Applies a new offset in one of three ways. Before loading it is only stored, and Read(-1) uses
// it later. In align mode just the current slice is redone. Otherwise the volume is resampled, the
// z offset is turned into slices, and the projections start again.
void DualVolumeImage::SetFrame2XYZOffset(float x, float y, float z) {
    xoffset_ = x;
    yoffset_ = y;
    zoffset_ = z;
    rescale = 1;
    if (loadpending_) return;
    if (alignmode_) {
        // The slice is rewritten in place: the projections of the second volume must not be
        // reading it meanwhile (they are computed again when align mode ends).
        StopProjections2();
        MoveImage2();
        Read(curframe);
        Show();
        return;
    }
    ReSampleImage();
    if (slicethickness != 0.0f) {
        // Rounds to the nearest slice, with halves going away from zero: for slices of 2.0, a z of
        // 5 gives 3 and a z of -5 gives -3.
        const float q = z / slicethickness;
        zoffslices_ = static_cast<int>(q + (z >= 0 ? 0.5f : -0.5f));
    } else {
        zoffslices_ = 0;
    }
    // Started only now, since the worker takes both the new voxels and the new zoffslices_.
    StartProjections2();
    Read(curframe);
    Show();
    // Only a transverse view stores the offset; in another viewing mode the file stays as it is.
    if (viewingmode_ == kViewTransverse) WriteOffsetToFile2();
}

// Stores x and y only. The z offset is not written, and InitDual starts it at 0.
void DualVolumeImage::WriteOffsetToFile2() {
    // Stored so that opening the pair again gives back this offset (see the constructor).
    header2_.position[0] = static_cast<float>(OffsetBaseX() - xoffset_);
    header2_.position[1] = static_cast<float>(OffsetBaseY() - yoffset_);
    // Into a copy that replaces the file whole: a kill never leaves it with half a header. Only
    // the offset changes, and only in a file that holds the second dataset still: the dataset may
    // have been renamed or saved again since the pair read it, and its header is its own.
    const NMdataset_entry made = header2_;
    const bool written = RewriteDatasetFile(filename2_, [&made](int fd) {
        DatasetBlocks now;
        if (!ReadBlocks(fd, &now) || !SameDatasetHeader(now.header, made)) return false;
        now.header.position[0] = made.position[0];
        now.header.position[1] = made.position[1];
        // ReadBlocks has moved the file position, so it goes back to the header before writing.
        return ::lseek(fd, HDROFFSET, SEEK_SET) == HDROFFSET && WriteHeader(fd, &now.header, now.fileVer);
    });
    if (!written) ShowMessage(QStringLiteral("Unable to write the offset into %1").arg(name2));
}

// ---------------------------------------------------------------- planes

void DualVolumeImage::ReloadVolume() {
    // Read again only when both files still hold the pair's datasets: otherwise the view keeps
    // both volumes.
    if (fd2_ >= 0) ::close(fd2_);
    fd2_ = -1;
    Close();
    // Both files are checked before anything is dropped, so a failure here leaves the loaded
    // volumes on view.
    if (!OpenFile2() || !EnsureOpen()) return;
    StopProjections2();
    // BuildPlane2 copies finished projections from an existing worker. The old worker is removed
    // so that its results are not shown with the new voxels.
    mipthread2_.reset();
    auto fresh = std::make_shared<VoxelStore>();
    try {
        fresh->voxels.assign(elements2_, 0);
    } catch (const std::bad_alloc&) {
        ShowMessage(QStringLiteral("Not enough memory image 2 buffer"));
        return;
    }
    // The old store leaves the registry, so a view opened from now on does not pick up the voxels
    // from before the reload. This happens only after the new memory has been obtained.
    UnregisterVoxels(volume2_.get());
    volume2_ = std::move(fresh);
    // Reads the first volume, then (through Read(-1)) the second.
    VolumeImage::ReloadVolume();
}

// Has two uses. Read(-1) loads both volumes once and is ignored when no load is pending. Other
// numbers build and zoom a plane from each volume, and do nothing until that load is done or when
// the viewing mode lies beyond the projections.
void DualVolumeImage::Read(int n) {
    if (n == -1) {
        if (!loadpending_) return;
        VolumeImage::Read(-1);
        if (volume2_->loaded) {
            n2_ = volume2_->slices;  // another view of the pair made it
        } else {
            WaitCursor wait;
            if (!SameGrid()) {
                ReSampleImage();
            } else {
                const size_t T = static_cast<size_t>(slicesize_);
                // Grids count as the same by width, pixel width and spacing alone, so heights may
                // differ. A 128 x 128 frame going into slices of 12800 elements is cut to the
                // first 12800 of its 16384 pixels.
                const size_t copy = std::min(T, frame2_.size());
                std::vector<int16_t>& volume = volume2_->voxels;
                // Never more slices than the store has room for; the inner maximum prevents
                // division by zero.
                n2_ = std::min<int>(header2_.nframes, static_cast<int>(volume.size() / std::max<size_t>(T, 1)));
                for (int i = 0; i < n2_; ++i) {
                    Read2(i + 1);
                    std::memcpy(volume.data() + static_cast<size_t>(i) * T, frame2_.data(), copy * sizeof(int16_t));
                }
                volume2_->slices = n2_;
                volume2_->loaded = true;
                if (fd2_ >= 0) RegisterVoxels(Key2(), volume2_);
            }
        }
        // The voxels are in memory now, so the descriptor is given back; OpenFile2 opens the file
        // again when it is needed.
        if (fd2_ >= 0) ::close(fd2_);
        fd2_ = -1;
        StartProjections2();
        return;
    }
    if (loadpending_ || n < -1) return;
    if (viewingmode_ > kViewMaxProjection) return;
    if (n == 0) n = 1;
    curframe = n;
    BuildPlane(n);
    BuildPlane2(n);
    ZoomToMatrix();
    rescale = 1;
}

void DualVolumeImage::BuildPlane2(int n) {
    const int W = transwidth_, H = viewheight_;
    const size_t T = static_cast<size_t>(slicesize_);
    // Cleared first, so places the second volume does not reach stay 0 instead of showing the
    // previous plane.
    std::fill(plane2_.begin(), plane2_.end(), int16_t(0));
    switch (viewingmode_) {
    case kViewTransverse: {
        // The z offset shifts which slice is paired: at transverse slice 10 with an offset of 3
        // slices, slice 7 of the second volume is shown. Outside 1 to n2_ the plane stays empty.
        curframe2 = curtrans_ - zoffslices_;
        if (curframe2 > 0 && curframe2 <= n2_) {
            const size_t count = std::min(T, plane2_.size());
            std::memcpy(plane2_.data(), volume2_->voxels.data() + static_cast<size_t>(curframe2 - 1) * T,
                        count * sizeof(int16_t));
        }
        break;
    }
    case kViewSagittal:
    case kViewCoronal: {
        std::fill(work2_.begin(), work2_.end(), 0.0f);
        StackView v;
        v.volume = volume2_->voxels.data();
        v.W = W;
        v.Ht = transheight_;
        v.T = slicesize_;
        v.nslices = n2_;
        if (viewingmode_ == kViewSagittal) SagittalWork(v, cursag_, 1, work2_.data());
        else CoronalWork(v, curcor_, 1, work2_.data());
        const int rows = static_cast<int>(work2_.size() / std::max(W, 1));
        StackToPlane(work2_.data(), rows, W, H, s_, nvolume_, zoffslices_, nvolume_, plane2_.data());
        break;
    }
    case kViewMaxProjection: {
        // A projection number outside the valid range shows the first projection.
        const int p = (n > kProjectionCount || n < 1) ? 1 : n;
        // Uses the worker's result if this angle is finished; otherwise the projection is computed
        // on the spot, so the view need not wait for the worker.
        if (mipthread2_ && mipthread2_->IsComplete(p) && !projbuffer2_.empty()) {
            std::memcpy(plane2_.data(), projbuffer2_.data() + static_cast<size_t>(p - 1) * plane2_.size(),
                        plane2_.size() * sizeof(int16_t));
        } else if (n2_ > 0) {
            ProjectionGeometry g;
            g.volume = volume2_->voxels.data();
            g.W = W;
            g.H = H;
            g.T = slicesize_;
            g.slices = n2_;
            // The first volume's slice count is used for centring, not the second's, so a
            // different number of slices does not by itself shift one image against the other.
            g.centring = nvolume_;
            g.offset = zoffslices_;
            g.s = s_;
            ComputeProjection(g, ProjectionAngle(p), kMaxProjections, work2_.data(), plane2_.data());
        }
        break;
    }
    default:
        break;
    }
    FinishPlane2();
}

// Sets the window as percentages of each plane's own maximum, so the contrast follows from plane
// to plane: 80 percent of a maximum of 500 gives 400. CT keeps its absolute window. The 64-bit
// product avoids overflow before the division.
void DualVolumeImage::FinishPlane2() {
    max2 = FrameMax(plane2_.data(), 2, plane2_.size());
    min2 = FrameMin(plane2_.data(), 2, plane2_.size());
    if (kind2 != kKindCT) {
        upper2 = static_cast<int>(static_cast<int64_t>(max2) * upperpercent2_ / 100);
        lower2 = static_cast<int>(static_cast<int64_t>(max2) * lowerpercent2_ / 100);
    }
}

// Brings the second plane to the same matrix as the first, so that Blend can address both with one
// index.
void DualVolumeImage::ZoomToMatrix() {
    VolumeImage::ZoomToMatrix();
    const int W = transwidth_, H = viewheight_;
    const size_t n = static_cast<size_t>(matrixw_) * matrixh_;
    if (shown2_.size() != n) shown2_.assign(n, 0);
    if (matrixw_ == W && matrixh_ == H) {
        std::copy(plane2_.begin(), plane2_.end(), shown2_.begin());
        return;
    }
    // Whole percent, at least 1 so the division below is defined: going from 128 to 300 gives 234
    // percent and a step of about 0.427 plane pixels.
    const int percent = std::max(1, matrixw_ * 100 / std::max(W, 1));
    ZoomPlaneTo(plane2_.data(), W, H, 100.0f / static_cast<float>(percent), matrixw_, matrixh_, shown2_.data());
}

void DualVolumeImage::SetWindow2(int upper, int lower) {
    upper2 = upper;
    lower2 = lower;
    // Keeps the window as percentages too, because FinishPlane2 rebuilds it for the next plane. An
    // upper level of 300 at a maximum of 400 is 75 percent, and a plane with a maximum of 200 then
    // gets 150. With a maximum of 0 or less, the old percentages stay.
    if (kind2 != kKindCT && max2 > 0) {
        upperpercent2_ = static_cast<int>(static_cast<int64_t>(upper) * 100 / max2);
        lowerpercent2_ = static_cast<int>(static_cast<int64_t>(lower) * 100 / max2);
    }
    rescale = 1;
}

int DualVolumeImage::SetColorMapNbr2(int n) {
    DisplayManager* m = Manager();
    const int maps = m ? m->ncolormaps : 1;
    // Without a page only number 1 is accepted. A refused number returns -1 and leaves the current
    // map in place.
    if (n < 1 || n > maps) return -1;
    colormapnbr2 = n;
    colormap2 = m ? m->ColorMap(n) : GrayColorMap();
    if (m) m->GetColorRange(colormapnbr2, lastcolor2, firstcolor2);
    rescale = 1;
    return n;
}

// ---------------------------------------------------------------- display

void DualVolumeImage::Blend() {
    const int w = imwidth, h = imheight;
    const size_t n = static_cast<size_t>(std::max(w, 0)) * std::max(h, 0);
    // Both planes are 16-bit here whatever the files held, hence 2 bytes per pixel.
    EnsureFrameCapacity(n * 2);
    if (bitmap_.width() != w || bitmap_.height() != h || colorindexbuffer_.size() < n) AllocateDisplayBuffers();
    const int16_t* p1 = Frame16();
    const bool nonneg1 = framemin >= 0, nonneg2 = min2 >= 0;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap_.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const int i1 = FusionIndex(p1[i], upperlevel, lowerlevel, nonneg1);
            // Positions beyond the second plane count as 0, so the first image is still drawn
            // there.
            const int v2 = i < shown2_.size() ? shown2_[i] : 0;
            const int i2 = FusionIndex(v2, upper2, lower2, nonneg2);
            colorindexbuffer_[i] = static_cast<uint8_t>(i1);
            line[x] = BlendColor(colormap.data(), i1, colormap2.data(), i2, weight);
        }
    }
    rescale = 0;
}

void DualVolumeImage::Show() {
    if (rescale) Blend();
    VolumeImage::Show();
}

void DualVolumeImage::Print(QPainter& canvas, int mode) {
    if (rescale) Blend();
    VolumeImage::Print(canvas, mode);
}

void DualVolumeImage::Refresh() {
    DisplayManager* m = Manager();
    const int maps = m ? m->ncolormaps : 1;
    if (colormapnbr > maps) colormapnbr = 1;
    SetColorMapNbr(colormapnbr);
    // The page may have fewer maps than before; a number beyond the last falls back to 1 before
    // the map is fetched.
    if (colormapnbr2 > maps) colormapnbr2 = 1;
    if (maps >= 1) {
        colormap2 = m ? m->ColorMap(colormapnbr2) : GrayColorMap();
        rescale = 1;
    }
    Show();
}

void DualVolumeImage::SetSize(int w, int h) {
    if (fromreport) return;
    VolumeImage::SetSize(w, h);
}

void DualVolumeImage::UpdateXYcursor(int x, int y) {
    cursorx = x;
    cursory = y;
    // Draws at once, but Show blends again only if `rescale` was set, so a cursor move alone does
    // not mix the planes anew.
    Show();
}

void DualVolumeImage::AddImageInfo() {
    VolumeImage::AddImageInfo();
    // Shows the second volume's window when only that one is CT: levels 3000 and 0 give a centre
    // of 1500 - 1000 = 500 and a width of 3000.
    if (kind != kKindCT && kind2 == kKindCT && textlines_.size() > 2)
        textlines_[2] = QString::asprintf("C/W: %d/%d", (upper2 + lower2) / 2 - 1000, upper2 - lower2);
}

void DualVolumeImage::Save(ByteWriter& out, int docrev) {
    // Writes the fields in the order DualImage::InitDualFromReport reads them, as one fused plane
    // and not as volumes. The matrix is the one on view, the depth is fixed at 2, and the
    // sub-window and open type are 0. A change to the layout has to be made in both classes.
    Image::Save(out, docrev);
    out.i16(SaturateInt16(imwidth));
    out.i16(SaturateInt16(imheight));
    out.i16(2);
    out.i16(0);
    out.i16(0);
    out.i16(SaturateInt16(upper2));
    out.i16(SaturateInt16(lower2));
    out.i16(SaturateInt16(max2));
    out.i16(SaturateInt16(min2));
    out.i16(SaturateInt16(curframe2));
    out.i16(0);
    out.text(name2.left(16), 17);
    out.i16(SaturateInt16(colormapnbr2));
    out.i16(static_cast<int16_t>((showname ? 1 : 0) | (showframenbr ? 2 : 0) | (colorbarflag ? 4 : 0)));
    if (docrev >= 104) {
        out.i16(SaturateInt16(kind2));
        out.i16(SaturateInt16(static_cast<long long>(weight * 100.0f)));
    }
    const size_t n = static_cast<size_t>(imwidth) * imheight;
    // Starts as zeros, so pixels that shown2_ lacks are written as 0 and the record keeps its full
    // length.
    QByteArray pix(static_cast<qsizetype>(n * 2), '\0');
    for (size_t i = 0; i < n && i < shown2_.size(); ++i) {
        // Low byte first, whatever the machine's byte order: 258 is stored as the bytes 2 and 1.
        pix[static_cast<qsizetype>(2 * i)] = static_cast<char>(shown2_[i] & 0xFF);
        pix[static_cast<qsizetype>(2 * i + 1)] = static_cast<char>((shown2_[i] >> 8) & 0xFF);
    }
    out.bytes(pix);
}

}  // namespace scint
