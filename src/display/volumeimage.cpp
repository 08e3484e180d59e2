/*
 * Holds a file of slices as one block of 16-bit voxels and cuts from it the plane a view shows:
 * transverse, sagittal, coronal or a projection. InitVolume sizes the buffers, Read(-1) fills the
 * voxels once, and Read(n) then takes plane n through BuildPlane, FinishPlane and ZoomToMatrix
 * into the frame buffer, from which Mirror makes colours. Views of the same file share one voxel
 * store through a registry of weak pointers guarded by a mutex. A background thread may compute
 * projections from the same voxels, so it is started after loading and stopped before they are
 * replaced or freed.
 */
#include "display/volumeimage.h"

#include "display/displaymanager.h"
#include "platform/messages.h"
#include "platform/system.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>
#include <sys/stat.h>

namespace scint {

namespace {

std::mutex g_voxelmutex;
// Weak pointers let the memory go with the last view that holds it; the registry by itself keeps
// no volume alive.
std::map<VoxelKey, std::weak_ptr<VoxelStore>>& VoxelRegistry() {
    static std::map<VoxelKey, std::weak_ptr<VoxelStore>> registry;
    return registry;
}

}  // namespace

bool VoxelKey::operator<(const VoxelKey& o) const {
    return std::tie(path, size, modified, elements, width, variant) <
           std::tie(o.path, o.size, o.modified, o.elements, o.width, o.variant);
}

VoxelKey VoxelKeyOf(const QString& path, int fd, size_t elements, int width, const QString& variant, bool withtime) {
    const QFileInfo info(path);
    VoxelKey k;
    // The canonical path gives one key to a file reached through different links; it is empty for
    // a file that does not exist, and then the path is used as given.
    k.path = info.canonicalFilePath().isEmpty() ? path : info.canonicalFilePath();
    struct stat st;
    // An open descriptor is asked first, because it describes the file being read even when
    // another has since taken its name. The time is in milliseconds: 5 s and 250000000 ns give
    // 5250.
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        k.size = st.st_size;
        k.modified = withtime ? qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000 : 0;
    } else {
        k.size = info.size();
        k.modified = withtime ? info.lastModified().toMSecsSinceEpoch() : 0;
    }
    k.elements = elements;
    k.width = width;
    k.variant = variant;
    return k;
}

std::shared_ptr<VoxelStore> FindVoxels(const VoxelKey& key) {
    const std::lock_guard<std::mutex> lock(g_voxelmutex);
    auto& registry = VoxelRegistry();
    const auto it = registry.find(key);
    if (it == registry.end()) return nullptr;
    // lock() tests and takes hold in one step, so the store cannot be freed between the check and
    // the return.
    std::shared_ptr<VoxelStore> store = it->second.lock();
    if (!store) registry.erase(it);
    return store;
}

void RegisterVoxels(const VoxelKey& key, const std::shared_ptr<VoxelStore>& store) {
    const std::lock_guard<std::mutex> lock(g_voxelmutex);
    auto& registry = VoxelRegistry();
    // Drop the entries of volumes no view holds any more.
    for (auto it = registry.begin(); it != registry.end();) {
        if (it->second.expired()) it = registry.erase(it);
        else ++it;
    }
    registry[key] = store;
}

// Goes by the store's address and not by key, since the key of a file changes with its size or
// time once it is rewritten.
void UnregisterVoxels(const VoxelStore* store) {
    const std::lock_guard<std::mutex> lock(g_voxelmutex);
    auto& registry = VoxelRegistry();
    for (auto it = registry.begin(); it != registry.end();) {
        const std::shared_ptr<VoxelStore> held = it->second.lock();
        if (!held || held.get() == store) it = registry.erase(it);
        else ++it;
    }
}

VolumeImage::VolumeImage(DisplayManager* page) : Image(page) {}

VolumeImage::~VolumeImage() {
    // The projection thread reads the volume and writes the projection buffer: it must have
    // ended before either is freed.
    StopProjections();
}

std::unique_ptr<VolumeImage> VolumeImage::Open(DisplayManager* page, const QString& filename, int option,
                                               QString* error) {
    std::unique_ptr<VolumeImage> v(new VolumeImage(page));
    if (!v->InitVolume(filename, option, error)) return nullptr;
    return v;
}

bool VolumeImage::AllocateVolume(size_t elements) {
    // Another view of the same file has the voxels already.
    if (std::shared_ptr<VoxelStore> shared = FindVoxels(VoxelKeyOf(filename, fd, elements, transwidth_))) {
        // A store found here was registered after its file had been read, so Read(-1) finds it
        // loaded and skips the file.
        voxels_ = std::move(shared);
        return true;
    }
    voxels_ = std::make_shared<VoxelStore>();
    try {
        // The zeros matter beyond the slices read later: loading does not write the padding
        // InitVolume asks for, so it stays 0.
        voxels_->voxels.assign(elements, 0);
    } catch (const std::bad_alloc&) {
        voxels_->voxels.clear();
        voxels_->voxels.shrink_to_fit();
        return false;
    }
    return true;
}

bool VolumeImage::InitVolume(const QString& file, int option, QString* error) {
    if (!InitFromDataset(file, 2, error)) return false;
    displaytype = kDisplayVolumeImage;
    // An option other than the two projection kinds counts as none, and then no projection buffer
    // or thread is made.
    option_ = (option == kMaxProjections || option == kMeanProjections) ? option : kNoProjections;
    curframe = 1;
    // Planes are built as int16 whatever the file holds.
    bytesperpixel = 2;
    transwidth_ = imwidth;
    transheight_ = imheight;
    slicesize_ = static_cast<int64_t>(transwidth_) * transheight_;
    nvolume_ = std::max(nframes, 1);

    if (IsGated()) {
        // The frames are split into whole gates: 130 frames at 16 per interval give 16 slices and
        // at most 8 intervals. The clamps keep both numbers at 1 or more, so the division by
        // slices_ is defined.
        slices_ = std::clamp(slicesperinterval, 1, nvolume_);
        nintervals = std::max(1, std::min(nintervals, nvolume_ / slices_));
    } else {
        slices_ = nvolume_;
        // Any tomographic volume with a heart rate in its header is cardiac data.
        if (pixelwidth != 0.0f && header.heartrate > 0) header.heartaxes = 1;
    }
    reformatheight_ = scint::ReformatHeight(transheight_, nvolume_, pixelwidth, slicethickness, IsGated());
    if (IsGated()) reformatheight_ = transwidth_;
    viewheight_ = reformatheight_;
    s_ = SpacingInPixels(slicethickness, pixelwidth);
    projections_ = kProjectionCount;

    // The volume first: when it does not fit, nothing else is made.
    {
        const size_t w = static_cast<size_t>(transwidth_);
        // Projections read every slice as W x W: a slice with fewer rows is padded by the
        // room behind the last one.
        const size_t pad = w * w > static_cast<size_t>(slicesize_) ? w * w - static_cast<size_t>(slicesize_) : 0;
        // For slices of 128 x 100 the padding is 16384 - 12800 = 3584 voxels; square slices need
        // none.
        if (!AllocateVolume(static_cast<size_t>(nvolume_) * static_cast<size_t>(slicesize_) + pad)) {
            ShowMessage(QStringLiteral("Not enough memory"));
            if (error) *error = QStringLiteral("Not enough memory");
            return false;
        }
    }

    width = imwidth = matrixw_ = transwidth_;
    height = imheight = matrixh_ = viewheight_;
    orgwidth = transwidth_;
    orgheight = viewheight_;
    datawidth = imwidth;
    dataheight = imheight;
    ResizeTextLines(imheight / 8, imwidth / 2);
    AllocateDisplayBuffers();

    const QString modality = header.modality.trimmed();
    if (modality == QLatin1String("CT")) kind = kKindCT;
    else if (modality == QLatin1String("MR")) kind = kKindOther;

    const size_t W = static_cast<size_t>(transwidth_);
    try {
        workplane_.assign(static_cast<size_t>(std::max(nvolume_, viewheight_) + 1) * W, 0.0f);
        plane_.assign(W * viewheight_, 0);
    } catch (const std::bad_alloc&) {
        ShowMessage(QStringLiteral("Not enough memory"));
        if (error) *error = QStringLiteral("Not enough memory");
        return false;
    }
    try {
        if (option_ != kNoProjections) projbuffer_.assign(static_cast<size_t>(kProjectionCount) * W * viewheight_, 0);
        // Made even without background projections, because ComputeProjectionPlane needs it when a
        // projection is asked for on demand.
        projwork_.assign(static_cast<size_t>(nvolume_ + 1) * W, 0.0f);
    } catch (const std::bad_alloc&) {
        voxels_ = std::make_shared<VoxelStore>();
        ShowMessage(QStringLiteral("Not enough memory"));
        if (error) *error = QStringLiteral("Not enough memory");
        return false;
    }

    // From here until Read(-1) has run, requests for a plane return without doing anything.
    loadpending_ = true;
    viewingmode_ = kViewTransverse;
    framesshown = 1;
    curtrans_ = std::max(1, slices_ / 2);
    curframe = curtrans_;
    if (!IsGated()) curslice = curtrans_;
    gateoffset_ = 0;
    sagittalplanes_ = coronalplanes_ = transwidth_;
    cursag_ = curcor_ = std::max(1, transwidth_ / 2);
    curproj_ = 1;

    lowerlevel = 0;
    upperlevel = framemax;
    upperpercent_ = 100;
    lowerpercent_ = 0;
    // CT starts from fixed levels, which FinishPlane leaves alone; other kinds follow the maximum
    // of the plane shown.
    if (kind == kKindCT) {
        upperlevel = 3000;
        lowerlevel = 0;
    }
    cursorx = imwidth / 2;
    cursory = imheight / 2;
    return true;
}

// ---------------------------------------------------------------- loading and planes

void VolumeImage::Read(int n) {
    if (n == -1) {
        if (!loadpending_) return;  // loaded already
        if (voxels_->loaded) {
            // Shared with a view that read the file already.
            fixedmax = voxels_->fixedmax;
        } else {
            WaitCursor wait;
            const int64_t filepix = static_cast<int64_t>(filew_) * fileh_;
            // One buffer serves reading, widening and enlarging in place, so it takes the largest
            // of the file's slice, the volume's slice and 128 x 128 pixels.
            std::vector<int16_t> frame(static_cast<size_t>(std::max<int64_t>({filepix, slicesize_, 128 * 128})), 0);
            fixedmax = 0;
            QString why;
            const bool opened = EnsureOpen(&why);
            int16_t* volume = voxels_->voxels.data();
            // The slices that could not be read (the file cut short, or replaced since it was
            // opened): shown empty, and the user told why.
            int firstUnread = 0, lastUnread = 0;
            for (int i = 0; i < nvolume_; ++i) {
                char* buf = reinterpret_cast<char*>(frame.data());
                if (!opened || !ReadFrameBytes(i + 1, 0, buf, framebytes)) {
                    // A failed read may have filled part of the buffer, or left the previous slice
                    // in it; clearing keeps either from passing for this slice.
                    std::fill(frame.begin(), frame.end(), int16_t(0));
                    if (firstUnread == 0) firstUnread = i + 1;
                    lastUnread = i + 1;
                }
                if (filedepth == 1) ImageByteToWord(buf, static_cast<size_t>(filepix));
                if (filew_ == 64 && fileh_ == 64 && transwidth_ > 64) Enlarge64(frame.data());
                fixedmax = std::max(fixedmax, FrameMax(frame.data(), 2, static_cast<size_t>(slicesize_)));
                std::memcpy(volume + static_cast<size_t>(i) * slicesize_, frame.data(),
                            static_cast<size_t>(slicesize_) * sizeof(int16_t));
            }
            voxels_->fixedmax = fixedmax;
            voxels_->loaded = true;
            // Voxels not read whole from the file are not offered to other views.
            if (firstUnread == 0) {
                RegisterVoxels(VoxelKeyOf(filename, fd, voxels_->voxels.size(), transwidth_), voxels_);
            } else {
                TellUnread(why, firstUnread == lastUnread
                                    ? QStringLiteral("slice %1 cannot be read; the volume shows it empty").arg(firstUnread)
                                    : QStringLiteral("slices %1 to %2 cannot be read; the volume shows them empty")
                                          .arg(firstUnread)
                                          .arg(lastUnread));
            }
        }
        // The key above uses the descriptor, so the file is closed only after registering. From
        // now on the planes come from memory.
        Close();
        if (option_ != kNoProjections && !projbuffer_.empty()) {
            mipthread_ = std::make_unique<SingleMIPThread>();
            // The thread gets raw pointers into the voxels and the projection buffer; neither may
            // be resized or freed until StopProjections has run.
            mipthread_->SetData(voxels_->voxels.data(), projbuffer_.data(), transwidth_, viewheight_, slicesize_, nvolume_,
                                nvolume_, 0, s_, option_);
            mipthread_->Start();
        }
        loadpending_ = false;
        return;
    }
    if (loadpending_ || n < -1) return;
    if (n == 0) n = 1;
    curframe = n;
    BuildPlane(n);
    ZoomToMatrix();
    rescale = 1;
}

StackView VolumeImage::GateView() const {
    StackView v;
    // Points into the shared voxels without holding them, and relies on gateoffset_, which
    // BuildPlane sets before it calls this.
    v.volume = voxels_->voxels.data() + gateoffset_;
    v.W = transwidth_;
    v.Ht = transheight_;
    v.T = slicesize_;
    v.nslices = slices_;
    return v;
}

void VolumeImage::BuildPlane(int n) {
    const int W = transwidth_, H = viewheight_;
    int slice = n;
    if (IsGated()) {
        // With 16 planes per gate, n = 35 gives gate index 34 / 16 = 2 and slice 34 % 16 + 1 = 3.
        // In sagittal and coronal views SetViewingMode has made the planes per gate the volume's
        // width, while the offset into the volume still counts slices_ per gate.
        const int per = std::max(slicesperinterval, 1);
        int gate = (n - 1) / per;
        // A gate past the last falls back to the first, so the offset stays inside the volume.
        if (gate >= Gates()) gate = 0;
        slice = (n - 1) % per + 1;
        curinterval = gate + 1;
        curslice = slice;
        gateoffset_ = static_cast<int64_t>(gate) * slicesize_ * slices_;
    } else {
        gateoffset_ = 0;
    }
    std::fill(plane_.begin(), plane_.end(), int16_t(0));
    const StackView view = GateView();
    switch (viewingmode_) {
    case kViewTransverse: {
        framesshown = 1;
        if (slice > slices_ || slice < 1) slice = 1;
        curtrans_ = slice;
        // A slice and the view may differ in height: the smaller size is copied, and rows the
        // slice does not reach stay 0 from the fill above.
        const size_t n16 = std::min(static_cast<size_t>(slicesize_), plane_.size());
        std::memcpy(plane_.data(), view.volume + static_cast<int64_t>(slice - 1) * slicesize_, n16 * sizeof(int16_t));
        break;
    }
    case kViewSagittal:
    case kViewCoronal: {
        const bool sag = viewingmode_ == kViewSagittal;
        if (slice > (sag ? sagittalplanes_ : coronalplanes_) || slice < 1) slice = 1;
        (sag ? cursag_ : curcor_) = slice;
        if (!IsGated()) curframe = slice;
        if (sag && useheartaxes_ && header.heartaxes != 0) {
            // The slab form of the heart-axis view is not defined: it shows the single plane.
            HeartAxisPlane(view, slice, s_, H, plane_.data());
            break;
        }
        // Two steps: the cut through the slices goes into workplane_ as floats, framesshown planes
        // thick, and StackToPlane turns it into the rows of the view.
        if (sag) SagittalWork(view, slice, std::max(framesshown, 1), workplane_.data());
        else CoronalWork(view, slice, std::max(framesshown, 1), workplane_.data());
        StackToPlane(workplane_.data(), slices_, W, H, s_, slices_, 0, slices_, plane_.data());
        break;
    }
    case kViewMaxProjection:
    case kViewMeanProjection: {
        framesshown = 1;
        if (n > kProjectionCount || n < 1) n = 1;
        curproj_ = n;
        curframe = n;
        const int want = viewingmode_ == kViewMaxProjection ? kMaxProjections : kMeanProjections;
        // The background buffer holds one kind of projection, so it is used only when that kind is
        // the one viewed.
        const int16_t* ready = option_ == want ? ProjectionPlane(n) : nullptr;
        // A projection the background has not written yet is computed now.
        if (ready) std::memcpy(plane_.data(), ready, plane_.size() * sizeof(int16_t));
        else ComputeProjectionPlane(n, want);
        break;
    }
    default:
        break;
    }
    FinishPlane();
}

void VolumeImage::ComputeProjectionPlane(int p, int option) {
    ProjectionGeometry g;
    // Works on the whole volume, not on the current gate. It uses projwork_ and plane_, which the
    // background thread is not given, so it can run beside it.
    g.volume = voxels_->voxels.data();
    g.W = transwidth_;
    g.H = viewheight_;
    g.T = slicesize_;
    g.slices = nvolume_;
    g.centring = nvolume_;
    g.offset = 0;
    g.s = s_;
    ComputeProjection(g, ProjectionAngle(p), option, projwork_.data(), plane_.data());
}

const int16_t* VolumeImage::ProjectionPlane(int p) const {
    // Null until the thread has finished projection p. p counts from 1: with 128 x 64 pixels, p =
    // 3 starts at 2 * 8192 = 16384.
    if (!mipthread_ || !mipthread_->IsComplete(p) || projbuffer_.empty()) return nullptr;
    return projbuffer_.data() + static_cast<size_t>(p - 1) * transwidth_ * viewheight_;
}

void VolumeImage::StopProjections() {
    if (mipthread_) mipthread_->Stop();
}

void VolumeImage::ReloadVolume() {
    Close();
    if (!EnsureOpen()) return;
    // The projection thread reads the voxels: it is gone before they are.
    StopProjections();
    mipthread_.reset();
    auto fresh = std::make_shared<VoxelStore>();
    try {
        // The new store is allocated while the old one is still held, so a failure here loses no
        // voxels. The old size already includes the padding.
        fresh->voxels.assign(voxels_->voxels.size(), 0);
    } catch (const std::bad_alloc&) {
        ShowMessage(QStringLiteral("Not enough memory"));
        return;
    }
    // No view of the file takes the old voxels for the new ones.
    UnregisterVoxels(voxels_.get());
    voxels_ = std::move(fresh);
    loadpending_ = true;
    const int plane = curframe;
    Read(-1);
    Read(plane);
}

void VolumeImage::FollowPercentages(int max, int* upper, int* lower) const {
    *upper = static_cast<int>(static_cast<int64_t>(max) * upperpercent_ / 100);
    *lower = static_cast<int>(static_cast<int64_t>(max) * lowerpercent_ / 100);
}

void VolumeImage::FinishPlane() {
    framemax = FrameMax(plane_.data(), 2, plane_.size());
    framemin = FrameMin(plane_.data(), 2, plane_.size());
    if (kind != kKindCT) FollowPercentages(framemax, &upperlevel, &lowerlevel);
}

void VolumeImage::ZoomToMatrix() {
    const int W = transwidth_, H = viewheight_;
    if (matrixw_ < 1 || matrixh_ < 1) {
        matrixw_ = W;
        matrixh_ = H;
    }
    imwidth = matrixw_;
    imheight = matrixh_;
    const size_t n = static_cast<size_t>(matrixw_) * matrixh_;
    EnsureFrameCapacity(n * 2);
    int16_t* fb = Frame16();
    if (matrixw_ == W && matrixh_ == H) {
        std::memcpy(fb, plane_.data(), n * sizeof(int16_t));
        return;
    }
    // The zoom of the view's width to the matrix width, in whole percent.
    const int percent = std::max(1, matrixw_ * 100 / std::max(W, 1));
    // The zoom passed on is the inverse: 192 columns from 128 are 150 percent, passed as 0.667.
    // The minimum of 1 percent keeps the division defined for a very narrow matrix.
    ZoomPlaneTo(plane_.data(), W, H, 100.0f / static_cast<float>(percent), matrixw_, matrixh_, fb);
}

// ---------------------------------------------------------------- views

int VolumeImage::CurrentPlane(int mode) const {
    switch (mode) {
    case kViewTransverse: return curtrans_;
    case kViewSagittal: return cursag_;
    case kViewCoronal: return curcor_;
    default: return curproj_;
    }
}

void VolumeImage::SetCurrentPlanes(int transverse, int sagittal, int coronal) {
    if (transverse >= 1 && transverse <= slices_) curtrans_ = transverse;
    if (sagittal >= 1 && sagittal <= sagittalplanes_) cursag_ = sagittal;
    if (coronal >= 1 && coronal <= coronalplanes_) curcor_ = coronal;
}

void VolumeImage::SetViewingMode(int mode) {
    if (mode < kViewTransverse || mode > kViewMeanProjection) return;
    viewingmode_ = mode;
    if (IsGated() && mode <= kViewCoronal) {
        // Frame numbers run through all gates, so their count follows the direction: with 16
        // slices, width 64 and 8 gates, 128 transverse frames but 512 sagittal or coronal ones.
        slicesperinterval = mode == kViewTransverse ? slices_ : transwidth_;
        nframes = slicesperinterval * Gates();
    }
    Read(CurrentPlane(mode));
}

void VolumeImage::SetSliceWidthInPixels(int w) {
    framesshown = std::max(1, w);
    if (viewingmode_ == kViewSagittal || viewingmode_ == kViewCoronal) Read(curframe);
}

void VolumeImage::SetWindow(int upper, int lower) {
    upperlevel = upper;
    lowerlevel = lower;
    // Stored as percentages so the window follows planes of different brightness: 1500 on a
    // maximum of 2000 is 75 percent, and a plane with maximum 1000 then gets 750.
    if (kind != kKindCT && framemax > 0) {
        upperpercent_ = static_cast<int>(static_cast<int64_t>(upper) * 100 / framemax);
        lowerpercent_ = static_cast<int>(static_cast<int64_t>(lower) * 100 / framemax);
    }
    rescale = 1;
}

void VolumeImage::SetSize(int w, int h) {
    if (fromreport) return;
    if (w < 1 || h < 1 || w > 8192 || h > 8192) return;
    ResizeTextLines(h / 8, w / 2);
    width = imwidth = matrixw_ = w;
    height = imheight = matrixh_ = h;
    rescale = 1;
    if (newbitmaponresize) AllocateDisplayBuffers();
    EnsureFrameCapacity(static_cast<size_t>(w) * h * 2);
    // A wider matrix makes pixels smaller: 4 mm at 128 columns becomes 2 mm at 256.
    pixelwidth = orgpixelwidth * transwidth_ / w;
    pixelheight = orgpixelheight * transwidth_ / w;
    Read(curframe);
}

void VolumeImage::Resize(int percent, int /*reread*/) {
    if (percent < 1) return;
    // Percent of the view's own size, not of the current one, so repeated calls do not add up. The
    // picture is zoomed again from plane_ without rebuilding it.
    const int nw = static_cast<int>(static_cast<int64_t>(percent) * transwidth_ / 100);
    const int nh = static_cast<int>(static_cast<int64_t>(percent) * viewheight_ / 100);
    if (nw < 1 || nh < 1 || nw > 8192 || nh > 8192) return;
    matrixw_ = nw;
    matrixh_ = nh;
    ZoomToMatrix();
    rescale = 1;
}

void VolumeImage::Refresh() {
    const DisplayManager* m = Manager();
    const int maps = m ? m->ncolormaps : 1;
    if (colormapnbr > maps) colormapnbr = 1;
    SetColorMapNbr(colormapnbr);
    Show();
}

void VolumeImage::ShowFrameScrollBar() {
    int count = kProjectionCount;
    if (viewingmode_ == kViewTransverse) count = slices_;
    else if (viewingmode_ == kViewSagittal) count = sagittalplanes_;
    else if (viewingmode_ == kViewCoronal) count = coronalplanes_;
    DisplayManager* m = Manager();
    if (m && m->Host()) m->Host()->BindFrameTrackBar(1, count, CurrentPlane(viewingmode_));
    if (!showframenbr) AddFrameNbr();
}

void VolumeImage::AddImageInfo() {
    // Information lines may be longer than the slots typed by the user (255 characters).
    auto line = [&](int i, const QString& text) {
        if (i >= 0 && i < static_cast<int>(textlines_.size())) textlines_[i] = text.left(255);
    };
    switch (viewingmode_) {
    case kViewTransverse:
        line(0, QString::asprintf("slicewidth: %0.1f mm", slicethickness * framesshown));
        // Measured from the first plane, which lies at 0: plane 11 with 4 mm slices is at 40.0 mm.
        line(1, QString::asprintf("position: %0.1f mm", slicethickness * (curframe - 1)));
        break;
    case kViewSagittal:
    case kViewCoronal:
        line(0, QString::asprintf("slicewidth: %0.1f mm", pixelwidth * framesshown));
        line(1, QString::asprintf("position: %0.1f mm", pixelwidth * (curframe - 1)));
        break;
    case kViewMaxProjection:
        // The angle is divided as a whole number before the cast, so a fraction of a degree is
        // dropped.
        line(0, QString::asprintf("rotation: %0.0f degrees", static_cast<double>((curproj_ - 1) * 360 / kProjectionCount)));
        line(1, QString());
        break;
    default:
        break;
    }
    if (kind == kKindCT) {
        // Levels of 3000 and 0 are shown as "C/W: 500/3000".
        ctcentre_ = (upperlevel + lowerlevel) / 2 - 1000;
        ctwidth_ = upperlevel - lowerlevel;
        line(2, QString::asprintf("C/W: %d/%d", ctcentre_, ctwidth_));
    }
}

void VolumeImage::Mirror(uint8_t* rgb, int upper, int lower, int colours) const {
    const int w = imwidth, h = imheight;
    if (colours <= 0) colours = Manager() ? Manager()->GetPaletteSettings().npalcolors : 256;
    colours = std::clamp(colours, 1, 256);
    const auto* fb = reinterpret_cast<const int16_t*>(framebuffer_.data());
    // With levels 0 and 1000 and 256 colours, a value of 500 gives 256 * 500 / 1001 = 127. The
    // span is 64-bit, so widely separated levels do not overflow it.
    const int64_t span = static_cast<int64_t>(upper) - lower + 1;
    for (int row = 0; row < h; ++row) {
        // Rows are written bottom up, and the three bytes of a colour in reverse order; rgb must
        // hold imwidth * imheight * 3 bytes.
        uint8_t* out = rgb + static_cast<size_t>(h - 1 - row) * w * 3;
        for (int x = 0; x < w; ++x) {
            const int v = fb[static_cast<size_t>(row) * w + x];
            int index;
            // Zero stays on the first colour in a plane without negative values, even when the
            // lower level is below zero.
            if (!(v > lower) || (v == 0 && framemin >= 0)) index = 0;
            else if (v >= upper) index = colours - 1;
            else index = span > 0 ? static_cast<int>(colours * (static_cast<int64_t>(v) - lower) / span) : colours - 1;
            index = std::clamp(index, 0, 255);
            out[3 * x] = colormap[3 * index + 2];
            out[3 * x + 1] = colormap[3 * index + 1];
            out[3 * x + 2] = colormap[3 * index];
        }
    }
}

}  // namespace scint
