/*
 * Loads a frame from a dataset file or a report record, brings it to the shown matrix, colours it
 * and draws it with its overlays. A read fetches the raw frame first and touches the shown state
 * only if that succeeds; the read mode then widens, filters, enlarges or crops it in framebuffer_,
 * while ownframe_ keeps the matrix before enlargement for counts and maximum. filew_ is the file's
 * matrix, orgwidth the enlarged one, imwidth the shown one and width the rectangle on the page.
 * Changes set rescale, and the next Show or Print rebuilds the bitmap from it; Paint draws the
 * bitmap as it stands.
 */
#include "display/image.h"

#include "display/displaymanager.h"
#include "display/roifile.h"
#include "display/sourcefaults.h"
#include "store/datafilecheck.h"
#include "platform/binio.h"
#include "platform/codepage.h"
#include "platform/colororder.h"
#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "platform/parallel.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scint {

namespace {

// Larger frames than this are not images this workstation shows (and would only come from a
// damaged header).
constexpr int64_t kMaxFramePixels = 4096LL * 4096LL;
// Applies to each side, together with the limit on the product: 8192 x 2048 passes, 8192 x 4096
// does not.
constexpr int kMaxSide = 8192;

// Returns the bytes really read. Short reads are continued and interrupted ones repeated; end of
// file or an error ends the loop, so a caller must compare the result with n. The position is
// passed along, which leaves the descriptor's own offset alone.
int64_t PRead(int fd, char* dst, int64_t n, int64_t pos) {
    int64_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, dst + done, static_cast<size_t>(n - done), pos + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

bool In(int v, std::initializer_list<int> set) {
    for (int s : set)
        if (v == s) return true;
    return false;
}

}  // namespace

// ======================================================================== matrix rules

MatrixRule DatasetMatrixRule(int w, int h, int t, int kind, int filedepth) {
    // Starts from "shown as stored"; only square matrices of 64, 128 and 256 get special
    // treatment. The result steers Read: readmode picks the branch, interpolateto the way of
    // enlarging, and bytesperpixel the depth in the frame buffer, which may exceed the file's.
    MatrixRule m;
    m.shownwidth = w;
    m.shownheight = h;
    m.bytesperpixel = filedepth;
    if (w != h) return m;
    if (w == 64) {
        m.readmode = 2;
        m.bytesperpixel = 2;
        // Type 15 keeps the 64 x 64 matrix, though still widened to 16 bits.
        if (t == 15) return m;
        m.enlarge = true;
        // One interpolation step doubles the sides, so a pixel covers half the length: 64 pixels
        // of 4 mm become 128 of 2 mm.
        if (In(t, {2, 3, 12, 13})) {
            m.shownwidth = m.shownheight = 128;
            m.interpolateto = 128;
            m.pixelscale = 0.5f;
        } else if (In(t, {4, 8, 14})) {
            // Two steps, 64 to 128 to 256, hence a quarter of the pixel size.
            m.shownwidth = m.shownheight = 256;
            m.interpolateto = 256;
            m.pixelscale = 0.25f;
        } else {
            // The remaining types are doubled by repeating pixels: interpolateto 0 makes Enlarge64
            // replicate instead of interpolate.
            m.shownwidth = m.shownheight = 128;
            m.interpolateto = 0;
            m.pixelscale = 0.5f;
        }
    } else if (w == 128) {
        // Within this matrix size, kind 1 selects modes that clamp the maximum (4 and 5); other
        // kinds are read plainly in mode 0.
        if (In(t, {0, 3})) {
            m.readmode = kind == 1 ? 4 : 0;
        } else if (In(t, {1, 13})) {
            m.readmode = 4;
        } else if (In(t, {2, 12})) {
            m.readmode = kind == 1 ? 5 : 0;
            if (kind == 1) m.bytesperpixel = 2;
        } else if (In(t, {4, 8, 14, 15})) {
            m.shownwidth = m.shownheight = 256;
            m.interpolateto = 256;
            m.enlarge = true;
            m.readmode = 8;
            m.bytesperpixel = 2;
            m.pixelscale = 0.5f;
        }
    } else if (w == 256) {
        if (t == 1) {
            m.readmode = 8;
        } else if (In(t, {2, 12})) {
            m.bytesperpixel = 2;
        }
    }
    return m;
}

// ======================================================================== construction

Image::Image(DisplayManager* page) {
    SetManager(page);
    displaytype = kDisplayImage;
    windowfont = namefont = textfont = DefaultFont();
    colormap = page ? page->ColorMap(1) : GrayColorMap();
}

Image::~Image() { Close(); }

std::unique_ptr<Image> Image::Open(DisplayManager* page, const QString& path, int opentype, QString* error) {
    // On failure the half-built image is destroyed here, and its destructor closes a descriptor
    // that was already opened.
    std::unique_ptr<Image> img(new Image(page));
    if (!img->InitFromDataset(path, opentype, error)) return nullptr;
    return img;
}

std::unique_ptr<Image> Image::FromReport(DisplayManager* page, ByteReader& r, int docrev, QString* error) {
    std::unique_ptr<Image> img(new Image(page));
    if (!img->InitFromReport(r, docrev, error)) return nullptr;
    return img;
}

void Image::LoadFontsFromIni() {
    const DisplayManager* m = Manager();
    const QString ini = m ? m->IniPath() : QString();
    const ImageTextSettings t = ReadImageTextSettings(ini);
    textfontid = t.textfontid;
    int namefontid = t.namefontid, windowfontid = t.windowfontid;
    textfont = GetTextFont(ini, QString(), textfontid);
    namefont = GetTextFont(ini, QString(), namefontid);
    windowfont = GetTextFont(ini, QString(), windowfontid);
    textcolor = t.textcolor;
}

// The bitmap is replaced only when its size changes, and is at least 1 x 1 so that it is a valid
// image. The colour indices are cleared, so a new Scale is needed afterwards. The frame buffer
// gets room for 16-bit pixels and keeps its contents.
void Image::AllocateDisplayBuffers() {
    npixels = imwidth * imheight;
    if (bitmap_.width() != imwidth || bitmap_.height() != imheight) {
        // Every colour is opaque: an opaque format lets the painter copy rows onto the page
        // instead of blending them through its thread pool, which a cine of 200 small images
        // would wake 200 times a frame.
        bitmap_ = QImage(std::max(imwidth, 1), std::max(imheight, 1), QImage::Format_RGB32);
        bitmap_.fill(Qt::black);
    }
    colorindexbuffer_.assign(static_cast<size_t>(std::max(npixels, 1)), 0);
    EnsureFrameCapacity(static_cast<size_t>(npixels) * 2);
}

// Grows the buffer and never shrinks it; new bytes are zero. Growing can move the storage, so a
// pointer taken from framebuffer_ earlier must not be used after a call that may enlarge it.
void Image::EnsureFrameCapacity(size_t bytes) {
    if (framebuffer_.size() < bytes) framebuffer_.resize(bytes, 0);
}

// A null string marks an unused line and an empty one a line in use without text, so nulls are
// carried over as nulls. A 256 x 256 image gets 32 lines of up to 128 characters: a line per 8
// rows, a character per 2 columns.
void Image::ResizeTextLines(int count, int chars) {
    std::vector<QString> lines(static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < lines.size() && i < textlines_.size(); ++i) {
        if (!textlines_[i].isNull()) lines[i] = textlines_[i].left(chars);
    }
    textlines_ = std::move(lines);
    ntextlines = static_cast<int>(textlines_.size());
}

bool Image::InitFromDataset(const QString& path, int t, QString* error) {
    filename = path;
    DatasetBlocks blocks;
    if (!OpenListedDataset(path, &fd, &blocks, error)) return false;
    // fileheader_ stays as it was read, because reopening the dataset compares against it;
    // `header` is the working copy, changed here and further down.
    fileheader_ = header = blocks.header;
    // A damaged pixel size is shown and carried on as not known.
    ClearUnusablePixelSizes(&header);
    const int w = header.imagewidth, h = header.imageheight, depth = header.imagedepth;
    // Checked before the products below, which size buffers and file offsets from these numbers.
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || (depth != 1 && depth != 2) ||
        static_cast<int64_t>(w) * h > kMaxFramePixels) {
        if (error) *error = QStringLiteral("Dataset %1 is not an image this program can show").arg(ListedDatasetName(path));
        return false;
    }
    // Before anything is sized from the header: a page would show missing frames as zeros, and a
    // header naming 32 767 frames would have buffers, frame images or a volume made for them.
    if (QString fault = OpenedLayoutFault(path, fd, blocks.header); !fault.isEmpty()) {
        if (error) *error = fault;
        return false;
    }
    nintervals = slicesperinterval = curinterval = curslice = framesshown = 1;
    showslice = 1;
    imwidth = orgwidth = filew_ = w;
    imheight = orgheight = fileh_ = h;
    // filedepth is the depth in the file, bytesperpixel that in the frame buffer; they part when a
    // read mode widens bytes to 16 bits.
    filedepth = bytesperpixel = depth;
    nframes = std::max<int>(header.nframes, 1);
    nphases = (header.nphase >= 1 && header.nphase <= 3) ? header.nphase : 1;
    pixelwidth = header.pixelwidth;
    pixelheight = header.pixelheight;
    slicethickness = std::fabs(header.pixeldepth);
    framebytes = static_cast<int64_t>(w) * h * depth;
    const int type = header.type;
    // The kind must be settled here, before DatasetMatrixRule is asked, since the rule for 128 x
    // 128 depends on it.
    if (type == DatasetTypeCode::Dynamic || type == DatasetTypeCode::Gated || type == DatasetTypeCode::Tomographic) {
        kind = kKindPhased;
        totalduration = 0;
        for (int i = 0; i < 3; ++i) {
            phaseframes[i] = header.nframephase[i];
            phasedur[i] = header.imphasedur[i];
            // Only phases in use count towards the total: 60 frames of 1000 and 30 of 2000 give
            // 120,000.
            if (i < nphases) totalduration += header.nframephase[i] * header.imphasedur[i];
        }
        if (type == DatasetTypeCode::Tomographic) slicesperinterval = nframes;
    } else if (type == DatasetTypeCode::GatedTomographic) {
        // Frames are stored interval by interval: the second frame-phase field gives the number of
        // intervals, the third the slices in each. Both are at least 1, as they are used for
        // division.
        kind = kKindPhased;
        nintervals = std::max<int>(header.nframephase[1], 1);
        slicesperinterval = std::max<int>(header.nframephase[2], 1);
        header.heartaxes = 1;
    } else {
        kind = kKindStatic;
    }
    interpolateto = readmode = addmode = filteron = 0;
    newbitmaponresize = rescale = 1;
    const MatrixRule m = DatasetMatrixRule(w, h, t, kind, depth);
    imwidth = orgwidth = m.shownwidth;
    imheight = orgheight = m.shownheight;
    interpolateto = m.interpolateto;
    readmode = m.readmode;
    bytesperpixel = m.bytesperpixel;
    // Scaling the pixel size along with the matrix keeps the physical extent: 64 x 4 mm equals 256
    // x 1 mm. The results are also kept as the org values, from which SetSize derives later sizes.
    pixelwidth *= m.pixelscale;
    pixelheight *= m.pixelscale;
    orgpixelwidth = pixelwidth;
    orgpixelheight = pixelheight;
    // Type 4 is limited to matrices of at most 256 after the rule has been applied; a larger one
    // is treated as type 0.
    if (t == 4 && !(imwidth <= 256 && imheight <= 256)) t = 0;
    if (t == 10) {
        // Whole-body data: the centred 256 columns of a wide matrix.
        orgheight = h;
        // filewidth remembers the full row length, which Read needs to step through the file once
        // imwidth is cut to 256. A narrower matrix is shown whole in mode 0.
        if (imwidth >= 256) {
            filewidth = imwidth;
            imwidth = orgwidth = 256;
            readmode = 12;
        } else {
            readmode = 0;
        }
    }
    // A provisional maximum: static images trust their header, others start from 100 until a frame
    // has been read.
    framemax = kind == kKindStatic ? header.maxpixelcount : 100;
    fixedmax = 100;
    usefixedmax = 0;
    curframe = 1;
    name = header.name.left(16);
    datawidth = imwidth;
    dataheight = imheight;
    width = imwidth;
    height = imheight;
    // Room for the largest of three needs: the raw frame, the enlarged matrix at 16 bits, and
    // full-width rows at 16 bits.
    EnsureFrameCapacity(std::max<size_t>({static_cast<size_t>(framebytes),
                                          static_cast<size_t>(orgwidth) * orgheight * 2,
                                          static_cast<size_t>(filewidth) * orgheight * 2}));
    addbuffer_.assign(static_cast<size_t>(std::max(orgwidth * orgheight, imwidth * imheight)), 0);
    AllocateDisplayBuffers();
    LoadFontsFromIni();
    ResizeTextLines(imheight / 8, imwidth / 2);
    opentype = t;
    // These types get one maximum over all frames, so that brightness is the same from frame to
    // frame. It must run before upperlevel is taken from framemax on the next line.
    if (t == 1 || t == 13 || t == 14) Read(1, nframes);
    upperlevel = framemax;
    lowerlevel = 0;
    colormapnbr = 1;
    colormap = Manager() ? Manager()->ColorMap(1) : GrayColorMap();
    showname = showframenbr = hastext = 0;
    fromreport = 0;
    // Negative means not placed on the page yet; Show, Paint and Print return at once.
    xpos = ypos = -1;
    panx = pany = 0;
    zoom = 100;
    nrois = nmarkers = 0;
    filter = FilterParams{};
    selectmark = xycursor = sliceticks = 0;
    cursorx = imwidth / 2;
    cursory = imheight / 2;
    // Comes last on purpose: the matrix rule and the reads above worked with the kind derived from
    // the dataset type. The fixed levels replace those taken from the frame maximum.
    if (header.modality.trimmed() == QLatin1String("CT")) {
        kind = kKindCT;
        upperlevel = 3000;
        lowerlevel = 0;
    }
    return true;
}

// ======================================================================== reading

bool Image::EnsureOpen(QString* why) {
    // A report image carries its pixels in memory, so it counts as open although fd stays -1.
    if (fromreport) return true;
    if (fd >= 0) return true;
    // The header as first read is handed over, not the working copy, whose fields may have been
    // altered since.
    fd = ReopenDataset(filename, fileheader_, why);
    return fd >= 0;
}

// Fetches frame n into a separate buffer so that a failed read leaves the shown frame intact. A
// frame already known as unreadable is refused without touching the file again. A failed open
// condemns all frames, a failed read only frame n.
bool Image::LoadFrame(int n, std::vector<char>* raw) {
    raw->resize(static_cast<size_t>(std::max<int64_t>(framebytes, 0)));
    if (KnownUnreadable(n)) return false;
    QString why;
    if (!EnsureOpen(&why)) {
        NoteUnreadable(n, true);
        TellUnreadFrame(n, why);
        return false;
    }
    if (!ReadFrameBytes(n, 0, raw->data(), framebytes)) {
        NoteUnreadable(n, false);
        TellUnreadFrame(n, QString());
        return false;
    }
    return true;
}

// Asks the open descriptor when there is one, otherwise the path, so the identity can be compared
// while the file is closed too.
std::optional<FileIdentity> Image::ReadFileIdentity() const { return fd >= 0 ? IdentityOf(fd) : IdentityOf(filename); }

bool Image::KnownUnreadable(int n) {
    if (fromreport || !unread_.noted) return false;
    if (ReadFileIdentity() != unread_.file) {
        unread_ = UnreadFrames{};  // changed since: everything is tried again
        return false;
    }
    return unread_.all || std::find(unread_.frames.begin(), unread_.frames.end(), n) != unread_.frames.end();
}

// Notes belong to one state of the file: when its identity differs from the noted one, the old
// list is dropped before frame n is added.
void Image::NoteUnreadable(int n, bool all) {
    if (fromreport) return;
    const std::optional<FileIdentity> file = ReadFileIdentity();
    if (!unread_.noted || unread_.file != file) unread_ = UnreadFrames{true, file, false, {}};
    unread_.all = unread_.all || all;
    if (!all) unread_.frames.push_back(n);
}

void Image::TellUnreadFrame(int n, QString why) {
    TellUnread(std::move(why), QStringLiteral("frame %1 cannot be shown; the image keeps frame %2").arg(n).arg(curframe));
}

void Image::TellUnread(QString why, const QString& consequence) {
    // Once for the image's life: a cine or a function going through the frames would otherwise
    // ask at every frame (and, the message being modal, again from the events it lets through).
    if (unreadtold_) return;
    // Set before the message is shown: the modal message lets events through that may fail on a
    // frame and come back here.
    unreadtold_ = true;
    // The reason is the caller's if it has one, then a diagnosis of the source file, and finally a
    // general sentence.
    if (why.isEmpty()) why = SourceFileFault(*this);
    if (why.isEmpty()) why = QStringLiteral("The file of dataset %1 cannot be read").arg(ListedDatasetName(*this));
    ShowMessage(QStringLiteral("%1: %2").arg(why, consequence));
}

// Works on a closed image by opening a descriptor of its own, which it closes again; fd is left as
// it was. -1 stands for a report image, a failed open or a failed fstat.
int64_t Image::FileSize() const {
    if (fromreport) return -1;
    const int file = fd >= 0 ? fd : ReopenDataset(filename, fileheader_);
    struct stat st;
    const int64_t size = file >= 0 && ::fstat(file, &st) == 0 ? int64_t(st.st_size) : -1;
    if (file != fd && file >= 0) ::close(file);
    return size;
}

// May be called repeatedly. A later read opens the file again through EnsureOpen.
void Image::Close() {
    if (fd >= 0 && !fromreport) ::close(fd);
    fd = -1;
}

// Reads n bytes from `offset` within a frame, counted from 1. The target is zeroed first. For a
// report the frame number is ignored, bytes past the record's end stay zero and the result is
// true; for a file a short read gives false.
bool Image::ReadFrameBytes(int frame, int64_t offset, char* dst, int64_t n) {
    if (n <= 0) return true;
    std::memset(dst, 0, static_cast<size_t>(n));
    if (fromreport) {
        // A report record holds its whole frame (checked when it was read).
        const int64_t avail = reportpixels_.size() - offset;
        if (offset >= 0 && avail > 0) std::memcpy(dst, reportpixels_.constData() + offset, static_cast<size_t>(std::min(avail, n)));
        return true;
    }
    if (fd < 0) return false;
    // Frames lie one after the other behind the header area: at 128 x 128 x 2 bytes a frame takes
    // 32,768 bytes, so frame 3 starts 65,536 bytes after DATAOFFSET.
    return PRead(fd, dst, n, DATAOFFSET + static_cast<int64_t>(frame - 1) * framebytes + offset) == n;
}

// Converts bytes to words within the same buffer, so the buffer must have its double size before
// the conversion starts.
void Image::Widen(size_t pixels) {
    EnsureFrameCapacity(pixels * 2);
    ImageByteToWord(framebuffer_.data(), pixels);
}

// Copies the frame as the dataset has it. Callers do this before enlarging or resampling, because
// counts and maximum are later taken from this copy. An empty matrix makes the shown frame serve
// instead.
void Image::KeepOwnFrame(const char* data, int w, int h, int bpp) {
    if (w <= 0 || h <= 0) {
        OwnFrameIsShown();
        return;
    }
    ownframe_.assign(data, data + static_cast<size_t>(w) * h * bpp);
    ownwidth_ = w;
    ownheight_ = h;
    ownbpp_ = bpp;
}

// Sums only when the kept matrix has exactly this many pixels; otherwise nothing is added.
void Image::AddToOwnFrame(const char* src, int srcbpp, size_t pixels) {
    if (ownwidth_ <= 0 || static_cast<size_t>(ownwidth_) * ownheight_ != pixels) return;
    AddInto(ownframe_.data(), ownbpp_, src, srcbpp, pixels);
}

// The maximum covers orgwidth x orgheight pixels, so this has to run before ResampleToShown
// replaces the buffer with another matrix. A fixed maximum bypasses the search. The capacity call
// makes sure both pixel counts lie inside the buffer.
void Image::Statistics(bool withmin, bool clampit) {
    const size_t maxpix = static_cast<size_t>(orgwidth) * orgheight;
    const size_t minpix = static_cast<size_t>(imwidth) * imheight;
    EnsureFrameCapacity(std::max(maxpix, minpix) * bytesperpixel);
    framemax = usefixedmax ? fixedmax : FrameMax(framebuffer_.data(), bytesperpixel, maxpix);
    if (withmin) framemin = FrameMin(framebuffer_.data(), bytesperpixel, minpix);
    if (clampit) framemax = ClampMax(framemax);
}

// A static frame read through an enlarging mode keeps the maximum its header records (the
// enlargement never raises it). A header that records none (0 or less) would leave the upper
// level at 0, where every pixel above 0 takes the last colour and no colour-bar setting, being
// a percentage of that maximum, can bring the image back: such a frame takes its own maximum,
// at least 1, as a freshly read static frame of the other modes does.
void Image::StaticMaxWhereHeaderHasNone() {
    if (kind != kKindStatic || fromreport || usefixedmax || header.maxpixelcount > 0) return;
    Statistics(false, true);
    upperlevel = framemax;
}

// Resamples the enlarged matrix to the data size. The factor comes from the widths and serves both
// directions: 128 to 256 gives a = 2 and a source step of 0.5. The result is built apart and
// copied back once the buffer is large enough.
void Image::Resize() {
    if (orgwidth <= 0 || orgheight <= 0 || datawidth <= 0 || dataheight <= 0) return;
    const double a = static_cast<double>(datawidth) / orgwidth;
    if (a <= 0) return;
    EnsureFrameCapacity(static_cast<size_t>(orgwidth) * orgheight * bytesperpixel);
    std::vector<char> out =
        ResampleBilinear(framebuffer_.data(), orgwidth, orgheight, bytesperpixel, datawidth, dataheight, 1.0 / a);
    EnsureFrameCapacity(out.size());
    std::memcpy(framebuffer_.data(), out.data(), out.size());
}

// Last step of most read modes. Equal sizes skip the resampling, which leaves the pixel values
// untouched.
void Image::ResampleToShown() {
    datawidth = imwidth;
    dataheight = imheight;
    if (imwidth != orgwidth || imheight != orgheight) Resize();
}

// The caller provides room for the final matrix: 128 x 128 words, or 256 x 256 words (131,072
// bytes) when the second step runs.
void Image::Enlarge64(int16_t* frame) {
    if (interpolateto == 0) {
        Replicate2x(frame, 64);
    } else {
        Interpolate2x(frame, 64);
        if (interpolateto == 256) Interpolate2x(frame, 128);
    }
}

// Adds with saturation, so a sum that is too large stays at the top value instead of wrapping:
// bytes 200 + 100 give 255, words 30000 + 5000 give 32767. Bytes count as unsigned, words as
// signed.
void Image::AddInto(char* dst, int dstbpp, const char* src, int srcbpp, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        const int s = srcbpp == 2 ? reinterpret_cast<const int16_t*>(src)[i] : static_cast<uint8_t>(src[i]);
        if (dstbpp == 2) {
            int16_t& d = reinterpret_cast<int16_t*>(dst)[i];
            d = SaturateInt16(static_cast<long long>(d) + s);
        } else {
            uint8_t& d = reinterpret_cast<uint8_t*>(dst)[i];
            d = static_cast<uint8_t>(std::clamp(d + s, 0, 255));
        }
    }
}

void Image::Filter2(int16_t* frame) { scint::Filter2(frame, imwidth, imheight, filter); }

// Changes the depth and the room only. The pixels in the buffer are still bytes until the next
// Read widens them.
void Image::ReadAs16Bit() {
    if (bytesperpixel == 2) return;
    bytesperpixel = 2;
    EnsureFrameCapacity(static_cast<size_t>(std::max(orgwidth * orgheight, imwidth * imheight)) * 2);
}

// Reads frame n and processes it for display; a number outside the dataset reads frame 1. The
// order inside a branch matters: widen, filter, keep the own frame, enlarge, take statistics,
// resample.
void Image::Read(int n) {
    if (n < 1 || n > nframes) n = 1;
    // A frame that cannot be read whole (its file cut short, or holding another dataset since a
    // Close) is shown neither as zeros nor as another frame under its number: the image keeps the
    // frame it shows, and its number with it, and the user is told.
    std::vector<char> raw;
    if (!LoadFrame(n, &raw)) {
        rescale = 1;
        return;
    }
    const auto take = [&](char* dst) { std::memcpy(dst, raw.data(), raw.size()); };
    // A report image holds a single frame but keeps the frame number from its record, which is the
    // one its label shows.
    if (!fromreport) curframe = n;
    const bool phasedstats = kind == kKindPhased || kind == kKindCT || kind == kKindOther;
    const size_t filepix = static_cast<size_t>(filew_) * fileh_;
    const size_t orgpix = static_cast<size_t>(orgwidth) * orgheight;
    // Room for every later step is made now, because `fb` is taken right after: if Widen or an
    // enlargement had to grow the buffer, it could move and leave `fb` dangling.
    EnsureFrameCapacity(std::max({static_cast<size_t>(framebytes), orgpix * 2, filepix * 2,
                                  static_cast<size_t>(imwidth) * imheight * 2}));
    char* fb = framebuffer_.data();
    // addmode is 1 while frames are being summed, which turns mode 0 into 1, 2 into 3 and 5 into
    // 6. A sum without a branch leaves the buffer as it was.
    switch (readmode + addmode) {
    case 0:
    case 5: {
        take(fb);
        // The filter needs 16-bit pixels, hence the widening first. It runs before the own frame
        // is kept, so counts and maximum are those of the filtered frame.
        if (filteron && orgwidth <= 512 && orgheight <= 512 && bytesperpixel == 2) {
            if (filedepth == 1) Widen(filepix);
            scint::Filter2(Frame16(), orgwidth, orgheight, filter);
        } else if (bytesperpixel == 2 && filedepth == 1) {
            Widen(filepix);
        }
        KeepOwnFrame(fb, filew_, fileh_, bytesperpixel);
        if (kind == kKindStatic) Statistics(false, readmode == 5);
        else if (phasedstats) Statistics(true, readmode == 5);
        // A report image keeps the levels saved in its record.
        if (!fromreport) upperlevel = framemax;
        ResampleToShown();
        break;
    }
    // The running sum lives in the frame buffer itself; the new frame is read aside and added to
    // it.
    case 1: {
        std::vector<char> work(static_cast<size_t>(framebytes));
        take(work.data());
        AddInto(fb, bytesperpixel, work.data(), filedepth, filepix);
        KeepOwnFrame(fb, filew_, fileh_, bytesperpixel);
        framemax = usefixedmax ? fixedmax : FrameMax(fb, bytesperpixel, orgpix);
        break;
    }
    case 2: {
        take(fb);
        if (filedepth == 1) Widen(filepix);
        // Only a true 64 x 64 frame is filtered and enlarged here. The own frame is kept in
        // between, after the filter and before the enlargement.
        const bool small = filew_ == 64 && fileh_ == 64;
        if (filteron && small) scint::Filter2(Frame16(), 64, 64, filter);
        KeepOwnFrame(fb, filew_, fileh_, 2);
        if (small && opentype != 15 && orgwidth > 64) Enlarge64(Frame16());
        if (phasedstats) Statistics(true, true);
        else StaticMaxWhereHeaderHasNone();
        ResampleToShown();
        break;
    }
    case 3: {
        // Sized for the enlarged frame as well: 128 x 128 words are 32,768 bytes, while a 64 x 64
        // frame of bytes brings only 4,096.
        std::vector<char> work(static_cast<size_t>(std::max<int64_t>(framebytes, 128 * 128 * 2)), 0);
        take(work.data());
        if (filedepth == 1) ImageByteToWord(work.data(), filepix);
        auto* w16 = reinterpret_cast<int16_t*>(work.data());
        // The own sum takes the frame before enlargement; the frame buffer, already enlarged,
        // takes it afterwards. Swapping the steps would add the wrong matrix to one of them.
        AddToOwnFrame(work.data(), 2, filepix);
        if (interpolateto == 0) Replicate2x(w16, 64);
        else Interpolate2x(w16, 64);
        AddInto(fb, 2, work.data(), 2, std::min<size_t>(128 * 128, orgpix));
        Statistics(true, true);
        break;
    }
    case 4: {
        take(fb);
        if (bytesperpixel == 2 && filedepth == 1) Widen(filepix);
        KeepOwnFrame(fb, filew_, fileh_, bytesperpixel);
        Statistics(true, true);
        ResampleToShown();
        break;
    }
    case 6: {
        std::vector<char> work(filepix * 2, 0);
        take(work.data());
        if (filedepth == 1) ImageByteToWord(work.data(), filepix);
        // The sum is kept in addbuffer_ and not in the frame buffer, since ResampleToShown
        // overwrites the latter with resampled pixels. Each further frame is thus added to an
        // unresampled total.
        if (addbuffer_.size() < filepix) addbuffer_.resize(filepix, 0);
        AddInto(reinterpret_cast<char*>(addbuffer_.data()), 2, work.data(), 2, filepix);
        std::memcpy(fb, addbuffer_.data(), filepix * 2);
        KeepOwnFrame(fb, filew_, fileh_, 2);
        framemax = ClampMax(usefixedmax ? fixedmax : FrameMax(fb, 2, orgpix));
        ResampleToShown();
        break;
    }
    case 8: {
        take(fb);
        if (filedepth == 1) Widen(filepix);
        KeepOwnFrame(fb, filew_, fileh_, 2);
        // Enlarges 128 x 128 to 256 x 256; a frame that has 256 x 256 already passes unchanged.
        if (interpolateto == 256 && filew_ == 128 && fileh_ == 128) Interpolate2x(Frame16(), 128);
        if (phasedstats) Statistics(true, true);
        else StaticMaxWhereHeaderHasNone();
        ResampleToShown();
        break;
    }
    case 10:
    case 12: {
        std::vector<char> work(static_cast<size_t>(framebytes));
        take(work.data());
        const int fw = filewidth > 0 ? filewidth : filew_;
        // Centres the window in the row: with 1024 columns it starts at (1024 - 256) / 2 = 384.
        // Mode 10 starts at column 0.
        const int start = readmode == 12 ? std::max(0, (fw - 256) / 2) : 0;
        const int keep = std::min(imwidth, fw - start);
        for (int row = 0; row < fileh_ && row < orgheight; ++row) {
            // Source rows are fw pixels apart, target rows imwidth, so the kept columns end up
            // packed without gaps. Widening follows after this, over the kept pixels only.
            std::memcpy(fb + static_cast<size_t>(row) * imwidth * filedepth,
                        work.data() + (static_cast<size_t>(row) * fw + start) * filedepth,
                        static_cast<size_t>(std::max(keep, 0)) * filedepth);
        }
        if (bytesperpixel == 2 && filedepth == 1) Widen(static_cast<size_t>(imwidth) * orgheight);
        KeepOwnFrame(fb, imwidth, std::min(fileh_, orgheight), bytesperpixel);
        if (phasedstats) {
            // The buffer holds the cropped rows already, so both values are taken over the shown
            // matrix and not through Statistics.
            framemax = FrameMax(fb, bytesperpixel, static_cast<size_t>(imwidth) * imheight);
            framemin = FrameMin(fb, bytesperpixel, static_cast<size_t>(imwidth) * imheight);
        }
        break;
    }
    case 20:
        take(fb);
        KeepOwnFrame(fb, filew_, fileh_, filedepth);
        break;
    case 25: {
        const size_t rowbytes = static_cast<size_t>(imwidth) * bytesperpixel;
        for (int r = 0; r < imheight; ++r) {
            // Cuts a window out of a larger matrix row by row. With 1024 columns of one byte, subx
            // 100 and suby 50, the first row starts at 100 + 50 * 1024 = 51,300.
            const int64_t off = (static_cast<int64_t>(subx) + static_cast<int64_t>(suby + r) * orgwidth) * bytesperpixel;
            ReadFrameBytes(1, off, fb + r * rowbytes, static_cast<int64_t>(rowbytes));
        }
        KeepOwnFrame(fb, imwidth, imheight, bytesperpixel);
        break;
    }
    default:
        break;
    }
    if (nintervals >= 2 && slicesperinterval >= 1) {
        // With 20 slices an interval, frame 45 is slice 44 % 20 + 1 = 5 of interval 44 / 20 + 1 =
        // 3.
        curslice = (curframe - 1) % slicesperinterval + 1;
        curinterval = (curframe - 1) / slicesperinterval + 1;
    }
    rescale = 1;
}

void Image::Read(int first, int last) {
    // Finds one maximum over a range of frames and leaves the last of them in the buffer; curframe
    // is not changed. Modes other than 2, 4 and 8 have no use for it and return.
    if (readmode != 8 && readmode != 4 && readmode != 2) return;
    if (first > last) {
        framemax = 1;
        rescale = 1;
        return;
    }
    first = std::clamp(first, 1, nframes);
    last = std::clamp(last, 1, nframes);
    // As Read(n): frames that cannot be read whole change nothing, and the user is told.
    if (QString why; !EnsureOpen(&why)) {
        TellUnreadFrame(first, why);
        return;
    }
    // Every frame's maximum is independent of the others: read a run of frames at once and
    // take their maxima in parallel. The maximum does not depend on the order, so the result
    // is the serial one. Widening and enlargement do not change a maximum.
    const int64_t fbytes = framebytes;
    const size_t filepix = static_cast<size_t>(filew_) * fileh_;
    // Runs of a few MiB stay in the cache while their maxima are taken; one buffer serves
    // every run and is not cleared first: each run is read over it.
    const int chunk = static_cast<int>(std::clamp<int64_t>((4LL << 20) / std::max<int64_t>(fbytes, 1), 1, 256));
    const int64_t blockbytes = fbytes * std::min(chunk, last - first + 1);
    std::unique_ptr<char[]> block(new char[static_cast<size_t>(blockbytes)]);
    int common = 0, count = 0;
    for (int f0 = first; f0 <= last; f0 += chunk) {
        count = std::min(chunk, last - f0 + 1);
        const int64_t want = fbytes * count;
        if (fromreport) {
            for (int i = 0; i < count; ++i) ReadFrameBytes(f0 + i, 0, block.get() + i * fbytes, fbytes);
        } else {
            const int64_t got = std::max<int64_t>(PRead(fd, block.get(), want, DATAOFFSET + static_cast<int64_t>(f0 - 1) * fbytes), 0);
            if (got < want) {
                // The whole frames read tell which one failed: ten and a half frames of a run
                // starting at 1 name frame 11. Returning here leaves the frame buffer and framemax
                // as they were.
                TellUnreadFrame(f0 + static_cast<int>(got / std::max<int64_t>(fbytes, 1)), QString());
                return;
            }
        }
        // A fraction of a nanosecond a pixel: a run of a few MiB stays on the calling thread.
        std::vector<int> maxima(static_cast<size_t>(count), 0);
        ParallelFor(count, static_cast<int64_t>(count) * static_cast<int64_t>(filepix) / 4, [&](int64_t a, int64_t b) {
            // Each frame writes its own slot, so the threads need no lock.
            for (int64_t i = a; i < b; ++i) maxima[static_cast<size_t>(i)] = FrameMax(block.get() + i * fbytes, filedepth, filepix);
        });
        common = std::max(common, *std::max_element(maxima.begin(), maxima.end()));
    }
    // The buffer keeps the last frame (the last of the last run), processed as its read mode would.
    char* fb = framebuffer_.data();
    std::memcpy(fb, block.get() + static_cast<int64_t>(count - 1) * fbytes, static_cast<size_t>(fbytes));
    // Mode 4 keeps the file's depth. This and the two enlargements below have to stay in step with
    // the branches of Read(n), or the last frame would look different from one read singly.
    const bool widened = (readmode == 8 || readmode == 2) && filedepth == 1;
    if (widened) Widen(filepix);
    KeepOwnFrame(fb, filew_, fileh_, widened ? 2 : filedepth);
    if (readmode == 8 && interpolateto && filew_ == 128 && fileh_ == 128) Interpolate2x(Frame16(), 128);
    if (readmode == 2 && filew_ == 64 && fileh_ == 64 && opentype != 15 && orgwidth > 64) Enlarge64(Frame16());
    framemax = ClampMax(usefixedmax ? fixedmax : common);
    rescale = 1;
}

// Scales to a percentage of the enlarged matrix, not of the present size, so 150 percent of 128
// gives 192 however often it was resized. Without `reread` the buffer must still hold the orgwidth
// x orgheight frame.
void Image::Resize(int percent, int reread) {
    if (percent < 1) return;
    imwidth = orgwidth;
    imheight = orgheight;
    // imwidth equals orgwidth at this point, so the read itself does not resample and the frame is
    // interpolated once only.
    if (reread) Read(curframe);
    const int64_t nw = static_cast<int64_t>(percent) * orgwidth / 100;
    const int64_t nh = static_cast<int64_t>(percent) * orgheight / 100;
    // A result that is empty or beyond the limits is not made, and the image stays at its original
    // matrix.
    if (nw > 0 && nh > 0 && nw <= kMaxSide && nh <= kMaxSide && nw * nh <= kMaxFramePixels) {
        EnsureFrameCapacity(static_cast<size_t>(orgwidth) * orgheight * bytesperpixel);
        std::vector<char> out = ResampleBilinear(framebuffer_.data(), orgwidth, orgheight, bytesperpixel,
                                                 static_cast<int>(nw), static_cast<int>(nh), 100.0 / percent);
        EnsureFrameCapacity(out.size());
        std::memcpy(framebuffer_.data(), out.data(), out.size());
        imwidth = static_cast<int>(nw);
        imheight = static_cast<int>(nh);
        datawidth = imwidth;
        dataheight = imheight;
    }
    if (reread) {
        pixelwidth *= 100.0f / percent;
        pixelheight *= 100.0f / percent;
    }
    if (addbuffer_.size() < static_cast<size_t>(imwidth) * imheight) addbuffer_.resize(static_cast<size_t>(imwidth) * imheight, 0);
    AllocateDisplayBuffers();
    rescale = 1;
}

// Starts the sum with the current frame at 16 bits; following reads in mode 6 add to it. If the
// frame cannot be loaded, add mode is on all the same and the sum starts from zeros.
void Image::SetAddmode() {
    addmode = 1;
    const size_t filepix = static_cast<size_t>(filew_) * fileh_;
    addbuffer_.assign(std::max<size_t>(addbuffer_.size(), filepix), 0);
    std::vector<char> raw;
    if (!LoadFrame(curframe, &raw)) return;
    std::vector<char> work(filepix * 2, 0);
    std::memcpy(work.data(), raw.data(), raw.size());
    if (filedepth == 1) ImageByteToWord(work.data(), filepix);
    std::memcpy(addbuffer_.data(), work.data(), filepix * 2);
}

// Each direction is taken or ignored by itself: with 1024 columns and a window of 256, x may be 0
// to 768. The result says whether anything changed; the pixels follow at the next Read.
int Image::SetOffset(int x, int y) {
    int changed = 0;
    if (x >= 0 && x != subx && x <= orgwidth - imwidth) {
        subx = x;
        changed = 1;
    }
    if (y >= 0 && y != suby && y <= orgheight - imheight) {
        suby = y;
        changed = 1;
    }
    return changed;
}

// Gives a view into the image's own buffers, valid until the next read changes them. When no own
// matrix is kept, the shown frame stands in; when the buffer is too small for that, the view is
// empty.
FrameView Image::OwnFrame() const {
    const bool negative = header.minpixelcount < 0;
    if (ownwidth_ > 0 && ownheight_ > 0) return {ownframe_.data(), ownwidth_, ownheight_, ownbpp_, negative};
    if (imwidth <= 0 || imheight <= 0 || framebuffer_.size() < static_cast<size_t>(imwidth) * imheight * bytesperpixel)
        return {};
    return {framebuffer_.data(), imwidth, imheight, bytesperpixel, negative};
}

QString Image::OwnMatrixText() const {
    const FrameView own = OwnFrame();
    return QStringLiteral("the %1 x %2 matrix of the dataset").arg(own.width).arg(own.height);
}

// Counted on the dataset's matrix: a 64 x 64 frame shown at 256 x 256 has 16 times the pixels and
// would give far too many counts.
int64_t Image::GetTotalCounts() const { return FrameCounts(OwnFrame()); }

float Image::GetImageDuration() const {
    if (kind == kKindPhased) {
        // The frame number is compared with the running total of phase lengths: with phases of 60
        // and 30 frames, frame 75 lies in the second, and a frame from 91 on takes the third
        // duration.
        if (curframe <= phaseframes[0] || nphases == 1) return phasedur[0];
        if (curframe <= phaseframes[0] + phaseframes[1]) return phasedur[1];
        return phasedur[2];
    }
    if (kind == kKindStatic) return header.imphasedur[0];
    return phasedur[0];
}

int Image::GetImageMax() const {
    if (usefixedmax) return fixedmax;
    const FrameView own = OwnFrame();
    return own.data ? FrameMax(own.data, own.bytesperpixel, static_cast<size_t>(own.Pixels())) : 0;
}

int Image::GetImageMin() const {
    // Unlike the maximum, this is taken from the shown frame, limited to the pixels the buffer
    // really holds.
    const size_t n = std::min(static_cast<size_t>(imwidth) * imheight, framebuffer_.size() / std::max(bytesperpixel, 1));
    return FrameMin(framebuffer_.data(), bytesperpixel, n);
}

// Takes coordinates of the shown matrix. Outside it, or beyond the buffer, the value is 0; bytes
// are returned unsigned.
int16_t Image::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= imwidth || y >= imheight) return 0;
    const size_t i = static_cast<size_t>(y) * imwidth + x;
    if (framebuffer_.size() < (i + 1) * bytesperpixel) return 0;
    return bytesperpixel == 2 ? reinterpret_cast<const int16_t*>(framebuffer_.data())[i]
                              : static_cast<uint8_t>(framebuffer_[i]);
}

// ======================================================================== dataset helpers

bool Image::CopyHdr(NMdataset_entry* h) {
    if (fromreport || !h) return false;
    // Remembered so that an image found closed is closed again and does not hold on to a
    // descriptor.
    const bool wasclosed = fd < 0;
    if (!EnsureOpen()) return false;
    QByteArray head(DATAOFFSET, '\0');
    // Cut to what was read, so that a shortened file gives the parser a short block and not zeros
    // taken for fields.
    head.truncate(PRead(fd, head.data(), DATAOFFSET, 0));
    if (wasclosed) Close();
    ByteReader r(head);
    DatasetBlocks b;
    if (!ParseBlocks(r, &b)) return false;
    *h = b.header;
    ClearUnusablePixelSizes(h);
    return true;
}

bool Image::CopyPatientInfo(NMpatient_entry* p) {
    if (fromreport || !p) return false;
    const bool wasclosed = fd < 0;
    if (!EnsureOpen()) return false;
    QByteArray head(kPatientBlockSize, '\0');
    head.truncate(PRead(fd, head.data(), kPatientBlockSize, 0));
    if (wasclosed) Close();
    ByteReader r(head);
    return ParsePatientInfo(r, p);
}

// Writes header and leading blocks of a result file from the shown frame. Type 0 makes a single
// derived frame of 16 bits, type 1 sets 16 bits and keeps the frame count, type 2 takes the depth
// of the frame buffer. The layout is reported through fileVer before anything is written.
bool Image::StoreImageheader(int out, const QString& newname, int type, int* fileVer) {
    NMdataset_entry h = header;
    h.name = newname.left(16);
    h.imagewidth = static_cast<int16_t>(imwidth);
    h.imageheight = static_cast<int16_t>(imheight);
    h.pixelwidth = pixelwidth;
    h.pixelheight = pixelheight;
    // The maximum of the pixels written: the whole shown frame.
    const size_t shown = std::min(static_cast<size_t>(imwidth) * imheight, framebuffer_.size() / std::max(bytesperpixel, 1));
    h.maxpixelcount = SaturateInt16(usefixedmax ? fixedmax : FrameMax(framebuffer_.data(), bytesperpixel, shown));
    h.minpixelcount = bytesperpixel == 2 ? SaturateInt16(GetImageMin()) : 0;
    if (type == 0) {
        h.type = DatasetTypeCode::Derived;
        h.nframes = 1;
        h.imagedepth = 2;
    } else if (type == 1) {
        h.imagedepth = 2;
    } else if (type == 2) {
        h.imagedepth = static_cast<int16_t>(bytesperpixel);
    }
    // The result holds the frames its caller writes and no second header: the source's offset
    // of one would name bytes the result does not have.
    h.hdr2offset = 0;
    // The result takes over the source's patient and study blocks, version text included, so
    // its header goes in the layout of that version: a current header behind an older text
    // would be read with every field from systemname on shifted.
    QByteArray blocks(HDROFFSET, '\0');
    const bool haveBlocks = !fromreport && EnsureOpen() && PRead(fd, blocks.data(), HDROFFSET, 0) == HDROFFSET;
    int layout = CurrentFileVersion();
    if (haveBlocks) {
        ByteReader r(blocks);
        NMpatient_entry patient;
        if (ParsePatientInfo(r, &patient)) layout = FileVersion(patient.version);
    }
    if (fileVer) *fileVer = layout;
    if (::lseek(out, HDROFFSET, SEEK_SET) < 0 || !WriteHeader(out, &h, layout)) return false;
    // Without the source's blocks the result is false, although the header has been written by
    // now; a report image ends here since it has no source file.
    if (!haveBlocks) return false;
    if (::lseek(out, 0, SEEK_SET) < 0) return false;
    return WriteBytes(out, blocks);
}

// Writes the shown frame as 16-bit pixels. The buffer must hold words already, so an 8-bit image
// needs ReadAs16Bit and a new Read first. There is no seek: the caller positions the file.
bool Image::StoreImage(int out) {
    const size_t n = static_cast<size_t>(imwidth) * imheight;
    EnsureFrameCapacity(n * 2);
    ByteWriter w;
    const auto* px = reinterpret_cast<const int16_t*>(framebuffer_.data());
    for (size_t i = 0; i < n; ++i) w.i16(px[i]);
    return WriteBytes(out, w.data());
}

// ======================================================================== display

void Image::Scale(uint8_t* indices, int upper, int lower) {
    const size_t n = static_cast<size_t>(imwidth) * imheight;
    EnsureFrameCapacity(n * bytesperpixel);
    if (bitmap_.width() != imwidth || bitmap_.height() != imheight || colorindexbuffer_.size() < n) AllocateDisplayBuffers();
    if (indices == nullptr || indices == colorindexbuffer_.data()) indices = colorindexbuffer_.data();
    ScaleFrame(framebuffer_.data(), bytesperpixel, imwidth, imheight, upper, lower, framemin >= 0, colormap.data(),
               indices, &bitmap_);
    rescale = 0;
}

// Map numbers start at 1; a number outside the page's maps gives -1 and changes nothing. Without a
// page the grey map is the only one.
int Image::SetColorMapNbr(int n) {
    const DisplayManager* m = Manager();
    const int maps = m ? m->ncolormaps : 1;
    if (n < 1 || n > maps) return -1;
    colormapnbr = n;
    colormap = m ? m->ColorMap(n) : GrayColorMap();
    rescale = 1;
    return n;
}

void Image::Refresh() {
    const DisplayManager* m = Manager();
    const int maps = m ? m->ncolormaps : 1;
    // The page may have fewer maps now than when the number was chosen; the first one is then
    // taken. Setting the number again also fetches its colours anew.
    if (colormapnbr > maps) colormapnbr = 1;
    SetColorMapNbr(colormapnbr);
    Show();
}

void Image::SetWindow(int upper, int lower) {
    upperlevel = upper;
    lowerlevel = lower;
    rescale = 1;
}

int Image::AddName() {
    showname = !showname;
    return showname;
}

// Fits the offered box to the image's aspect by cutting one side, rounded down to a multiple of 4:
// a square image offered 200 x 150 gets w = 150, then 148.
void Image::AcceptSize(int& w, int& h) {
    if (imwidth <= 0 || imheight <= 0) return;
    if (static_cast<int64_t>(imheight) * w < static_cast<int64_t>(imwidth) * h) {
        h = static_cast<int>((static_cast<int64_t>(imheight) * w / imwidth) / 4 * 4);
    } else {
        w = static_cast<int>((static_cast<int64_t>(imwidth) * h / imheight) / 4 * 4);
    }
}

void Image::SetSize(int w, int h) {
    // A report image keeps its size: it has just the pixels of its record.
    if (fromreport) return;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || static_cast<int64_t>(w) * h > kMaxFramePixels) return;
    ResizeTextLines(h / 8, w / 2);
    width = imwidth = w;
    height = imheight = h;
    rescale = 1;
    if (addbuffer_.size() < static_cast<size_t>(w) * h) addbuffer_.resize(static_cast<size_t>(w) * h, 0);
    EnsureFrameCapacity(static_cast<size_t>(w) * h * 2);
    // The new imwidth and imheight must be set by now, because the read resamples to them.
    Read(curframe);
    AllocateDisplayBuffers();
    // Derived from the original values each time, so repeated resizing adds up no rounding: 128
    // columns of 4 mm shown at 256 give 2 mm.
    if (imwidth > 0) pixelwidth = orgwidth * orgpixelwidth / imwidth;
    if (imheight > 0) pixelheight = orgheight * orgpixelheight / imheight;
}

void Image::UpdateXYcursor(int x, int y) {
    cursorx = x;
    cursory = y;
    Show();
}

void Image::ShowXYcursor() {
    xycursor = 1;
    // A position left over from a larger size is moved to the middle, so the lines fall inside the
    // rectangle.
    if (cursorx >= width) cursorx = width / 2;
    if (cursory >= height) cursory = height / 2;
    Show();
}

void Image::HideXYcursor() {
    const bool was = xycursor;
    xycursor = 0;
    if (was) Show();
}

void Image::ShowFrameScrollBar() {
    if (DisplayManager* m = Manager(); m && m->Host()) m->Host()->BindFrameTrackBar(1, nframes, curframe);
    showframenbr = 1;
}

void Image::SetROIColor(int i, uint32_t color) {
    if (i >= 0 && i < nrois && rois_[i]) rois_[i]->Color(color);
}

// Contour points belong to a matrix roiwidth columns wide and are brought to the shown width
// before they are stored. A full list gives false and keeps what it has.
bool Image::AddContour(const std::vector<QPoint>& points, int roiwidth, uint32_t color) {
    if (nrois >= kMaxROIs) return false;
    const std::vector<QPoint> kept = RescaleContour(points, roiwidth, imwidth);
    auto s = std::make_unique<Shape>(static_cast<int>(kept.size()));
    for (const QPoint& p : kept) s->PointFill(p.x(), p.y());
    s->Color(color);
    rois_[nrois++] = std::move(s);
    return true;
}

bool Image::AddROI(const QStringList& roidatasets, QString* error) {
    const DisplayManager* m = Manager();
    const ColorOrder order = ReadColorOrder(m ? m->IniPath() : QString(), QStringLiteral("ROI"), QStringLiteral("overlaycolororder"));
    bool ok = true;
    for (const QString& path : roidatasets) {
        if (nrois >= kMaxROIs) break;
        NMdataset_entry h;
        std::vector<QPoint> pts;
        QString err;
        if (!ReadRoiDataset(path, &h, &pts, &err)) {
            // The first unreadable dataset ends the loop. Contours added before it stay and are
            // shown, while the result is false; reaching the limit of contours ends it too, but
            // leaves the result true.
            if (error) *error = err;
            ok = false;
            break;
        }
        // nrois still counts the contours before this one, so it serves as the index of the new
        // contour's colour.
        AddContour(pts, h.imagewidth, EGAColor(order[nrois]));
    }
    Show();
    return ok;
}

void Image::ShowROIs(QImage* bitmap) {
    for (int i = 0; i < nrois; ++i) {
        rois_[i]->Off();
        rois_[i]->Show(bitmap);
    }
}

void Image::ClearOverlay() {
    // Null and not empty, which marks the lines as unused for drawing and for the protocol.
    for (auto& l : textlines_) l = QString();
    for (auto& r : rois_) r.reset();
    nrois = 0;
    showname = showframenbr = hastext = 0;
    nmarkers = 0;
    Show();
}

void Image::SetImageTextFontID(int id) {
    textfontid = id;
    const DisplayManager* m = Manager();
    int fid = id;
    textfont = GetTextFont(m ? m->IniPath() : QString(), QString(), fid);
}

const QString& Image::TextLine(int i) const {
    static const QString none;
    return (i >= 0 && i < static_cast<int>(textlines_.size())) ? textlines_[i] : none;
}

void Image::SetTextLine(int i, const QString& text) {
    if (i >= 0 && i < static_cast<int>(textlines_.size())) textlines_[i] = text.left(imwidth / 2);
}

// Ends an edit of the image text: trailing blanks go, and lines with nothing left become unused.
// When a protocol records, the text is written as "3", then colour index and font, the number of
// lines, and the lines; LoadImageText reads the same sequence.
void Image::UpdateImageText() {
    int count = 0;
    for (auto& l : textlines_) {
        if (l.isNull()) continue;
        int end = l.size();
        while (end > 0 && l[end - 1] == QLatin1Char(' ')) --end;
        l.truncate(end);
        if (l.isEmpty()) l = QString();
        else ++count;
    }
    DisplayManager* m = Manager();
    PageProtocol* pr = m ? m->Protocol() : nullptr;
    if (pr && pr->Recording() && !pr->Replaying()) {
        // Written when the colour is not among the 16 of the table.
        int index = 8;
        for (int i = 0; i < 16; ++i) {
            if (EGAColors[i] == textcolor) {
                index = i;
                break;
            }
        }
        pr->AppendLine(QStringLiteral("3"));
        pr->AppendLine(QStringLiteral("%1 %2").arg(index).arg(textfontid));
        pr->AppendLine(QString::number(count));
        for (size_t i = 0; i < textlines_.size(); ++i) {
            // Line numbers start at 1, and the text comes last so that it may contain commas.
            // Exactly the lines counted above are written, since the reader relies on that number.
            if (!textlines_[i].isNull()) pr->AppendLine(QStringLiteral("1,%1,%2").arg(i + 1).arg(textlines_[i]));
        }
    }
    hastext = 1;
}

// Counterpart of UpdateImageText for a replayed protocol. Unused lines become empty ones first.
// Any line that cannot be read ends the load, and what was taken over so far stays.
void Image::LoadImageText() {
    DisplayManager* m = Manager();
    PageProtocol* pr = m ? m->Protocol() : nullptr;
    for (auto& l : textlines_) {
        if (l.isNull()) l = QStringLiteral("");
    }
    hastext = 1;
    if (!pr) return;
    QString line;
    if (!pr->ReadLine(&line)) return;
    const int mode = line.trimmed().section(QLatin1Char(' '), 0, 0).toInt();
    // Mode 3 has a line for colour and font ahead of the count; mode 2 starts with the count, and
    // other modes bring no text.
    if (mode == 3) {
        if (!pr->ReadLine(&line)) return;
        int fid = 0;
        if (!ReplayedTextStyle(pr, line, &textcolor, &fid)) return;
        SetImageTextFontID(fid);
    }
    if (mode == 2 || mode == 3) {
        if (!pr->ReadLine(&line)) return;
        const int count = line.trimmed().toInt();
        for (int i = 0; i < count; ++i) {
            if (!pr->ReadLine(&line)) return;
            line.remove(QLatin1Char('\r'));
            const int c1 = line.indexOf(QLatin1Char(','));
            const int c2 = c1 >= 0 ? line.indexOf(QLatin1Char(','), c1 + 1) : -1;
            // An entry without two commas is passed over but still counts. "1,5,Rest, AC" puts
            // "Rest, AC" into the fifth line, because only the first two commas separate.
            if (c2 < 0) continue;
            const int lineno = line.mid(c1 + 1, c2 - c1 - 1).trimmed().toInt();
            if (lineno < 1 || lineno > static_cast<int>(textlines_.size())) continue;
            textlines_[lineno - 1] = line.mid(c2 + 1).left(width / 2);
        }
    }
}

QString Image::DecodeTextLine(const QString& line, int size) const {
    const DisplayManager* m = Manager();
    const PageHost* host = m ? m->Host() : nullptr;
    auto reg = [&](const QString& digits) {
        // The digits are read as the C library reads a number: the leading number, else 0.
        int n = CToInt(digits);
        // Text that is no number, and 0, mean register 1. Numbers outside 1 to 200, or an image
        // without a host, give an empty text.
        if (n == 0) n = 1;
        if (n < 1 || n > 200 || !host) return QString();
        return host->ScratchpadRegister(n);
    };
    // A reference is "#" and three characters, then one more that it swallows (or ESC "#",
    // three characters and two more). Lines are kept without trailing blanks, so a reference
    // at the end of a line has lost what it would swallow: it is replaced all the same.
    QString out;
    const int n = static_cast<int>(line.size());
    for (int i = 0; i < n && out.size() < size;) {
        const QChar c = line[i];
        // In "Rest #150 ml" the digits are "150" and the blank after them is swallowed, so "ml"
        // follows the register's text directly. A "#" with fewer than three characters behind it
        // is ordinary text.
        if (c == QLatin1Char('#') && i + 4 <= n) {
            out += reg(line.mid(i + 1, 3));
            i = std::min(i + 5, n);
        } else if (c.unicode() == 27 && i + 1 < n && line[i + 1] == QLatin1Char('#') && i + 5 <= n) {
            out += reg(line.mid(i + 2, 3));
            i = std::min(i + 7, n);
        } else {
            out += c;
            ++i;
        }
    }
    // The loop checks the length only between steps, so a long register text can overshoot and is
    // cut here.
    return out.left(size);
}

// With fewer than two intervals this is the frame number, or a range when several frames are
// shown: frame 5 with 4 shown gives "5-8". Otherwise it is the slice or the interval, as showslice
// says, both worked out anew from curframe.
QString Image::FrameLabel() {
    if (nintervals < 2) {
        if (framesshown != 1) return QStringLiteral("%1-%2").arg(curframe).arg(curframe + framesshown - 1);
        return QString::number(curframe);
    }
    const int spi = std::max(slicesperinterval, 1);
    curslice = (curframe - 1) % spi + 1;
    curinterval = (curframe - 1) / spi + 1;
    return QString::number(showslice ? curslice : curinterval);
}

int Image::TextLineHeight() const {
    const int h = static_cast<int>(QFontMetricsF(textfont).height());
    // At least 1, because InitFromReport divides by this height.
    return std::max(h, 1);
}

void Image::PutLabel(QPainter& p, const QString& text, const QFont& font, int x0, int y0) {
    const QFontMetrics fm(font);
    const int tw = fm.horizontalAdvance(text);
    const int th = fm.height();
    const QRect r(x0 + (width - tw) / 2, y0 + height - th, tw, th);
    // Judged by the first entry of the colour map: if that is nearly white, the label is black,
    // otherwise white.
    const bool light = colormap[0] > 240 && colormap[1] > 240 && colormap[2] > 240;
    p.save();
    p.setFont(font);
    p.setPen(light ? Qt::black : Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
    p.restore();
}

void Image::PutName(QPainter& p, int x0, int y0) { PutLabel(p, name, namefont, x0, y0); }

void Image::PutFrameNbr(QPainter& p, int x0, int y0) { PutLabel(p, FrameLabel(), windowfont, x0, y0); }

void Image::PutMarkers(QPainter& p, int x0, int y0, float scale) {
    p.save();
    for (int i = 0; i < nmarkers && i < kMaxMarkers; ++i) {
        const ImageMarker& mk = markers[i];
        // Positions are bitmap pixels, counted from the pan corner: a marker at 100 with panx 50
        // and scale 2 lands 100 page pixels from the left edge.
        const int px = x0 + static_cast<int>(static_cast<float>(mk.x - panx) * scale);
        const int py = y0 + static_cast<int>(static_cast<float>(mk.y - pany) * scale);
        PaintMarker(p, px, py, mk.color);
    }
    p.restore();
}

void PaintMarker(QPainter& p, int x, int y, int color) {
    // Changes the painter's pen and leaves it so; PutMarkers saves and restores the painter around
    // its calls.
    p.setPen(QPen(QColor::fromRgba(EGAColor(color)), 1, Qt::SolidLine));
    p.drawLine(x - 4, y, x + 5, y);
    p.drawLine(x, y - 4, x, y + 5);
}

// Line i stands i line heights below the top, including unused lines, which keep their space. Save
// derives its positions by the same rule, so a report puts the lines back in place.
void Image::PutText(QPainter& p, int x0, int y0, bool includeEmpty) {
    if (showinfo) AddImageInfo();
    const int lh = TextLineHeight();
    p.save();
    p.setFont(textfont);
    p.setPen(QColor::fromRgba(textcolor));
    const QFontMetrics fm(textfont);
    for (size_t i = 0; i < textlines_.size(); ++i) {
        const QString& l = textlines_[i];
        if (l.isNull() || (l.isEmpty() && !includeEmpty)) continue;
        const QString text = DecodeTextLine(l, 512);
        const QRect r(x0, y0 + static_cast<int>(i) * lh, fm.horizontalAdvance(text), lh);
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    p.restore();
}

void Image::AddSelectionMarks(QPainter& p, const QRect& r) {
    p.save();
    p.setPen(QPen(QColor::fromRgba(0xFF00FFFF), 1, Qt::SolidLine));
    const int l = r.left() + 1, t = r.top() + 1, rr = r.right(), b = r.bottom();
    p.drawLine(l, t, l + 3, t);
    p.drawLine(l, t, l, t + 3);
    p.drawLine(rr, t, rr - 3, t);
    p.drawLine(rr, t, rr, t + 3);
    p.drawLine(l, b, l + 3, b);
    p.drawLine(l, b, l, b - 3);
    p.drawLine(rr, b, rr - 3, b);
    p.drawLine(rr, b, rr, b - 3);
    p.restore();
}

// Draws on top of the bitmap in a fixed order: contours, markers, label, text, selection marks and
// finally the red lines. `window` admits the selection marks, which do not belong on paper;
// `paintEvent` also passes on whether empty text lines are included.
void Image::DrawOverlays(QPainter& p, int x0, int y0, int mode, bool window, bool paintEvent) {
    // Page pixels per bitmap pixel: zoom 200 with a rectangle of 256 over 128 columns gives 4.
    const float scale = imwidth > 0 ? static_cast<float>(zoom) * width / (imwidth * 100.0f) : 1.0f;
    for (int i = 0; i < nrois; ++i) {
        rois_[i]->Off();
        rois_[i]->Print(p, x0, y0, scale, panx, pany);
    }
    if (nmarkers > 0) PutMarkers(p, x0, y0, scale);
    // The name takes precedence, since both labels would stand in the same place.
    if (showname) PutName(p, x0, y0);
    else if (showframenbr) PutFrameNbr(p, x0, y0);
    if (hastext) PutText(p, x0, y0, paintEvent);
    if (window && selectmark) AddSelectionMarks(p, QRect(x0, y0, width, height));
    (void)mode;
    const QColor red = QColor::fromRgba(0xFFFF0000);
    p.save();
    p.setPen(QPen(red, 1, Qt::SolidLine));
    const int in = paintEvent ? 0 : 1;
    // The cursor position is in page pixels within the rectangle, so zoom and pan do not move it.
    // Full lines win over the ticks of 16 pixels at the edges.
    if (xycursor) {
        p.drawLine(x0 + 1, y0 + cursory, x0 + width - 1, y0 + cursory);
        p.drawLine(x0 + cursorx, y0 + 1, x0 + cursorx, y0 + height - 1);
    } else if (sliceticks) {
        p.drawLine(x0 + in, y0 + cursory, x0 + in + 15, y0 + cursory);
        p.drawLine(x0 + width - 16, y0 + cursory, x0 + width - 1, y0 + cursory);
        p.drawLine(x0 + cursorx, y0 + in, x0 + cursorx, y0 + in + 15);
        p.drawLine(x0 + cursorx, y0 + height - 16, x0 + cursorx, y0 + height - 1);
    }
    p.restore();
}

// The part of the bitmap that fills the object's rectangle: at a zoom of 100 the whole
// bitmap, so every bitmap pixel is one page pixel (a rectangle one pixel short would stretch
// the image by a pixel, blurring and shifting it against the overlays, which are placed at
// zoom / 100 page pixels per bitmap pixel); at a higher zoom the part from the pan corner
// that this same factor enlarges to the rectangle.
static QRectF SourceRect(int panx, int pany, int imwidth, int imheight, int zoom) {
    // A zoom below 1 counts as 100, which also avoids dividing by zero. At 200, half of each side
    // is shown: 128 of 256 columns.
    const int z = zoom >= 1 ? zoom : 100;
    return QRectF(panx, pany, imwidth * 100.0 / z, imheight * 100.0 / z);
}

// A whole-numbered magnification replicates each bitmap pixel into an exact block, so every
// shown pixel keeps its own colour; only an uneven one is smoothed.
static bool SmoothAtZoom(int zoom) { return zoom < 1 || zoom % 100 != 0; }

void Image::Show() {
    if (xpos < 0 || ypos < 0) return;
    DisplayManager* m = Manager();
    if (!m || m->Canvas().isNull()) return;
    // Colouring is put off until the image is drawn, so several changes of level, map or size cost
    // one pass.
    if (rescale) Scale(colorindexbuffer_.data(), upperlevel, lowerlevel);
    QPainter p(&m->Canvas());
    p.setClipRect(QRect(0, 0, m->Canvas().width(), m->Canvas().height()));
    const int x0 = xpos - m->scrollx, y0 = ypos - m->scrolly;
    p.setRenderHint(QPainter::SmoothPixmapTransform, SmoothAtZoom(zoom));
    p.drawImage(QRectF(x0, y0, width, height), bitmap_, SourceRect(panx, pany, imwidth, imheight, zoom));
    DrawOverlays(p, x0, y0, 0, true, false);
}

// Draws the bitmap the last Scale left, without looking at rescale: a pending change becomes
// visible after the next Show or Print. A page is optional here; without one the scroll offset is
// 0.
void Image::Paint(QPainter& canvas) {
    if (xpos < 0 || ypos < 0) return;
    const DisplayManager* m = Manager();
    const int x0 = xpos - (m ? m->scrollx : 0), y0 = ypos - (m ? m->scrolly : 0);
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, SmoothAtZoom(zoom));
    canvas.drawImage(QRectF(x0, y0, width, height), bitmap_, SourceRect(panx, pany, imwidth, imheight, zoom));
    DrawOverlays(canvas, x0, y0, 0, true, true);
    canvas.restore();
}

void Image::Print(QPainter& canvas, int mode) {
    if (xpos < 0 || ypos < 0) return;
    // Needed here as well, because an image can be printed before it was shown after a change.
    if (rescale) Scale(colorindexbuffer_.data(), upperlevel, lowerlevel);
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    canvas.drawImage(QRectF(xpos, ypos, width, height), bitmap_, SourceRect(panx, pany, imwidth, imheight, zoom));
    DrawOverlays(canvas, xpos, ypos, mode, false, false);
    canvas.restore();
}

// ======================================================================== report record

void Image::Save(ByteWriter& out, int docrev) {
    // InitFromReport reads these fields back by position, so order and width on both sides must
    // change together. Values beyond 16 bits are saturated.
    out.i16(SaturateInt16(imwidth));
    out.i16(SaturateInt16(imheight));
    out.i16(SaturateInt16(bytesperpixel));
    out.i16(SaturateInt16(subx));
    out.i16(SaturateInt16(suby));
    out.i16(SaturateInt16(upperlevel));
    out.i16(SaturateInt16(lowerlevel));
    out.i16(SaturateInt16(framemax));
    out.i16(SaturateInt16(framemin));
    out.i16(SaturateInt16(curframe));
    out.i16(SaturateInt16(opentype));
    out.text(name.left(16), 17);
    out.i16(SaturateInt16(colormapnbr));
    // Bit 1 is the name, 2 the frame number, 4 the colour bar: a name with a colour bar gives 5.
    out.i16(static_cast<int16_t>((showname ? 1 : 0) | (showframenbr ? 2 : 0) | (colorbarflag ? 4 : 0)));
    // Older revisions lack these fields; the reader applies the same two tests on docrev.
    if (docrev > 101) {
        out.i16(SaturateInt16(zoom));
        out.i16(SaturateInt16(panx));
        out.i16(SaturateInt16(pany));
    }
    if (docrev > 102) out.i16(SaturateInt16(kind));
    const size_t bytes = static_cast<size_t>(imwidth) * imheight * bytesperpixel;
    EnsureFrameCapacity(bytes);
    // The pixels are those of the shown frame after filtering, enlarging and resampling, not those
    // of the dataset.
    out.bytes(QByteArray(framebuffer_.data(), static_cast<qsizetype>(bytes)));
    for (int i = 0; i < nrois; ++i) rois_[i]->Save(out);
    if (nmarkers > 0) {
        out.i16(static_cast<int16_t>(0xFEBE));
        // The count written must match the markers that follow at 6 bytes each, hence one limited
        // number for both.
        const int n = std::min(nmarkers, kMaxMarkers);
        out.i16(static_cast<int16_t>(n));
        for (int i = 0; i < n; ++i) {
            out.i16(markers[i].x);
            out.i16(markers[i].y);
            out.i16(markers[i].color);
        }
    }
    if (hastext) {
        const int lh = TextLineHeight();
        for (size_t i = 0; i < textlines_.size(); ++i) {
            if (textlines_[i].isEmpty()) continue;
            const QByteArray text = ToAnsi(textlines_[i]);
            out.i16(static_cast<int16_t>(0xFEBD));
            out.i16(0);
            out.i16(SaturateInt16(static_cast<long long>(i) * lh));
            out.i32(static_cast<int32_t>(textcolor));
            out.i16(SaturateInt16(textfontid));
            // Includes the terminating zero written below.
            out.i16(static_cast<int16_t>(text.size() + 1));
            out.bytes(text);
            out.u8(0);
        }
    }
    out.i16(static_cast<int16_t>(0xFEB7));
}

// Rebuilds an image from the record Save writes: fixed fields, pixels, then tagged parts up to the
// end tag. Each part is checked against what remains before it is read, and a part cut short gives
// false with the reason.
bool Image::InitFromReport(ByteReader& r, int docrev, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    fd = -1;
    fixedmax = 100;
    usefixedmax = 0;
    zoom = 100;
    panx = pany = 0;
    sliceticks = 0;
    // 43 bytes for the oldest revisions, 49 with zoom and pan, 51 with the kind as well.
    const int fixedbytes = 11 * 2 + 17 + 2 * 2 + (docrev > 101 ? 6 : 0) + (docrev > 102 ? 2 : 0);
    if (!r.need(fixedbytes)) return fail(QStringLiteral("image record is cut short"));
    const int sw = r.i16(), sh = r.i16(), bpp = r.i16();
    const int fsubx = r.i16(), fsuby = r.i16();
    const int fupper = r.i16(), flower = r.i16();
    const int fmax = r.i16(), fmin = r.i16(), fframe = r.i16();
    int t = r.i16();
    const QString fname = r.text(17).left(16);
    const int fmap = r.i16();
    const int flags = r.i16();
    if (docrev > 101) {
        zoom = r.i16();
        panx = r.i16();
        pany = r.i16();
    }
    kind = docrev > 102 ? r.i16() : 0;
    if (sw < 1 || sh < 1 || (bpp != 1 && bpp != 2) || static_cast<int64_t>(sw) * sh > kMaxFramePixels)
        return fail(QStringLiteral("image record has an impossible matrix %1 x %2 x %3").arg(sw).arg(sh).arg(bpp));
    // 64-bit, and tested against the reader before the block is taken, since the matrix comes from
    // the record.
    const int64_t pixbytes = static_cast<int64_t>(sw) * sh * bpp;
    if (!r.need(pixbytes)) return fail(QStringLiteral("image record holds fewer pixels than its matrix"));
    reportpixels_ = r.bytes(pixbytes);
    if (zoom < 1) zoom = 100;
    panx = std::max(panx, 0);
    pany = std::max(pany, 0);

    imwidth = orgwidth = filew_ = sw;
    imheight = orgheight = fileh_ = sh;
    filedepth = bytesperpixel = bpp;
    nframes = 1;
    nphases = nintervals = slicesperinterval = curinterval = curslice = framesshown = 1;
    framebytes = pixbytes;
    interpolateto = readmode = addmode = 0;
    const DisplayManager* m = Manager();
    const int pw = m ? m->pagewidth : 768, ph = m ? m->pageheight : 1024;
    bool subwindow = false;
    if (sw == 64 && sh == 64) {
        readmode = 2;
        bytesperpixel = 2;
        if (t != 15) {
            // The shown and the base matrix are the enlarged one, so nothing is enlarged twice.
            const int side = (t == 4 || t == 14) ? 256 : 128;
            // As in DatasetMatrixRule, 0 stands for repeating pixels: types 3 and 13 interpolate
            // to 128, types 4 and 14 to 256, the others are replicated to 128.
            interpolateto = (t == 3 || t == 13) ? 128 : (side == 256 ? 256 : 0);
            imwidth = imheight = orgwidth = orgheight = side;
        }
    } else if (sw == 128 && sh == 128 && (((t == 0 || t == 3) && kind == 1) || t == 1 || t == 13)) {
        readmode = 4;
    } else if (sw == 128 && sh == 128 && t == 2 && kind == 1) {
        readmode = 5;
        bytesperpixel = 2;
    } else if (sw == 128 && sh == 128 && (t == 4 || t == 14)) {
        readmode = 8;
        bytesperpixel = 2;
        interpolateto = 256;
        imwidth = imheight = orgwidth = orgheight = 256;
    } else if (sw == 256 && sh == 256 && t == 1) {
        readmode = 8;
    } else if (sw == 256 && sh == 256 && t == 2) {
        readmode = 0;
        bytesperpixel = 2;
    } else if (sh == 1024 && sw > 256 && docrev <= 101) {
        // A tall, wide matrix of an older revision is shown through a window of 256 x 512,
        // whatever the size of the page.
        subwindow = true;
        imwidth = std::min(256, sw);
        imheight = 512;
    } else if (sw > pw || sh > ph) {
        // A matrix larger than the page is shown through a window of at most the page's size;
        // without a page 768 x 1024 is assumed.
        subwindow = true;
        imwidth = std::min(sw, pw);
        imheight = std::min(sh, ph);
    }
    if (subwindow) {
        readmode = 25;
        kind = kKindSubWindow;
        t = 0;
        // Clamped to the matrix, so that the rows read in mode 25 lie inside the record.
        subx = std::clamp(fsubx, 0, orgwidth - imwidth);
        suby = std::clamp(fsuby, 0, orgheight - imheight);
    }
    if (t == 4 && !(sw <= 256 && sh <= 256)) t = 0;
    framemax = fmax;
    framemin = fmin;
    curframe = fframe;
    name = fname;
    datawidth = imwidth;
    dataheight = imheight;
    width = imwidth;
    height = imheight;
    EnsureFrameCapacity(std::max<size_t>(static_cast<size_t>(pixbytes), static_cast<size_t>(orgwidth) * orgheight * 2));
    AllocateDisplayBuffers();
    LoadFontsFromIni();
    ResizeTextLines(imheight / 8, imwidth / 2);
    // Must be set before Read(1): it makes the read take its bytes from the record and keeps
    // curframe and the levels from being replaced.
    fromreport = 1;
    newbitmaponresize = 1;
    rescale = 1;
    upperlevel = fupper;
    lowerlevel = flower;
    int map = fmap, last = 0, first = 0;
    if (m) m->GetColorRange(map, last, first);
    else map = 1;
    colormapnbr = map;
    firstcolor = first;
    lastcolor = last;
    colormap = m ? m->ColorMap(colormapnbr) : GrayColorMap();
    showname = (flags & 1) ? 1 : 0;
    // The name suppresses the frame number when both bits are set.
    showframenbr = (!(flags & 1) && (flags & 2)) ? 1 : 0;
    colorbarflag = (flags & 4) ? 1 : 0;
    opentype = t;
    xpos = ypos = -1;
    nrois = nmarkers = 0;
    filter = FilterParams{};
    selectmark = 0;
    Read(1);

    for (;;) {
        if (!r.need(2)) return fail(QStringLiteral("image record ends before its end tag"));
        const uint16_t tag = r.u16();
        if (tag == 0xFEB7) break;
        if (tag == 0xFEBF) {
            if (!r.need(6)) return fail(QStringLiteral("ROI contour record is cut short"));
            const uint32_t color = r.u32();
            // Unsigned, so up to 65,535 points at 4 bytes each; the need is tested before a shape
            // of that size is made.
            const int count = r.u16();
            if (!r.need(static_cast<qsizetype>(count) * 4)) return fail(QStringLiteral("ROI contour record is cut short"));
            if (nrois < kMaxROIs) {
                auto s = std::make_unique<Shape>(count);
                for (int i = 0; i < count; ++i) {
                    const int x = r.i16();
                    const int y = r.i16();
                    s->PointFill(x, y);
                }
                s->Color(color);
                rois_[nrois++] = std::move(s);
            } else {
                // A contour beyond the limit is still stepped over, otherwise its points would be
                // read as tags.
                r.skip(static_cast<qsizetype>(count) * 4);
            }
        } else if (tag == 0xFEBE) {
            if (!r.need(2)) return fail(QStringLiteral("marker record is cut short"));
            const int count = r.u16();
            if (!r.need(static_cast<qsizetype>(count) * 6)) return fail(QStringLiteral("marker record is cut short"));
            for (int i = 0; i < count; ++i) {
                ImageMarker mk;
                mk.x = r.i16();
                mk.y = r.i16();
                mk.color = r.i16();
                // Surplus markers are read and dropped, which keeps the reader in step.
                if (nmarkers < kMaxMarkers) markers[nmarkers++] = mk;
            }
        } else if (tag == 0xFEBD) {
            // The fixed part of a text record: four 16-bit fields and a 32-bit colour.
            if (!r.need(12)) return fail(QStringLiteral("text record is cut short"));
            r.i16();
            const int y = r.i16();
            const uint32_t color = r.u32();
            const int fid = r.i16();
            const int len = r.i16();
            if (len < 0 || !r.need(len)) return fail(QStringLiteral("text record is cut short"));
            QByteArray raw = r.bytes(len);
            const int nul = raw.indexOf('\0');
            if (nul >= 0) raw.truncate(nul);
            textcolor = color;
            // The font has to be set before the line height is asked for, as the line index is
            // worked out from it. Colour and font belong to the whole image, so those of the last
            // text record remain.
            SetImageTextFontID(fid);
            const int lh = TextLineHeight();
            const int index = y / lh;
            // A position that falls outside the lines of this image drops the text without
            // stopping the load.
            if (y >= 0 && index < ntextlines) textlines_[index] = FromAnsi(raw).left(imwidth / 2);
            hastext = 1;
        }
        // Any other value is passed over.
    }
    xycursor = 0;
    cursorx = width / 2;
    cursory = height / 2;
    return true;
}

}  // namespace scint
