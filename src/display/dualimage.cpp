/*
 * Mixes two 2D frames into one bitmap. The Image base reads and windows image 1, while image 2 has
 * its own file descriptor, buffers, window and colour map. InitDual opens both files and picks a
 * read mode; ReadImage2 then reads a frame, widens and enlarges it by that mode, resizes it to the
 * target size and applies the transform. Blend combines both frames pixel by pixel. Code that
 * changes pixels, window or map sets `rescale`, and Show and Print blend again only while it is
 * set. An object built from a report has stored pixels and no file, so the reading and resizing
 * methods leave image 2 alone.
 */
#include "display/dualimage.h"

#include "display/displaymanager.h"
#include "display/imagemath.h"
#include "display/sourcefaults.h"
#include "platform/binio.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace scint {

namespace {

constexpr int kMaxSide2 = 8192;

bool In(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

}  // namespace

DualImage::DualImage(DisplayManager* page) : Image(page) {}

DualImage::~DualImage() {
    if (fd2_ >= 0) ::close(fd2_);
    fd2_ = -1;
}

std::unique_ptr<DualImage> DualImage::Open(DisplayManager* page, const QString& file1, const QString& file2, int type,
                                           QString* error) {
    std::unique_ptr<DualImage> d(new DualImage(page));
    // On failure the half-built object is destroyed here, and its destructor closes the second
    // file if that was already open.
    if (!d->InitDual(file1, file2, type, error)) return nullptr;
    return d;
}

std::unique_ptr<DualImage> DualImage::FromReport(DisplayManager* page, ByteReader& r, int docrev, QString* error) {
    std::unique_ptr<DualImage> d(new DualImage(page));
    if (!d->InitDualFromReport(r, docrev, error)) return nullptr;
    return d;
}

// Puts the centre of rotation between the two middle pixels: a width of 128 gives 63.5, halfway
// between columns 63 and 64.
void DualImage::ResetCentre() {
    transform.cx = static_cast<float>(width / 2) - 0.5f;
    transform.cy = static_cast<float>(height / 2) - 0.5f;
}

// Sizes the buffers for the largest of the current, converted, target and stored matrices, at 2
// bytes per pixel because bytes are widened in place. For a 64 x 64 frame converted to 256 x 256
// that is 65536 pixels and 131072 bytes. buffer2_ only grows here and keeps its pixels, whereas
// copy2_ and mask_ are cleared, so a frame must be copied into copy2_ after this call.
void DualImage::AllocateWork2() {
    const size_t pix = static_cast<size_t>(std::max({cols2 * rows2, convcols2 * convrows2, targetw2 * targeth2,
                                                     static_cast<int>(header2.imagewidth) * header2.imageheight, 1}));
    // Room for the largest frame the image-2 steps produce (enlarged to 256 x 256 at most).
    const size_t bytes = std::max(pix * 2, static_cast<size_t>(std::max<int64_t>(framebytes2, 0)));
    if (buffer2_.size() < bytes) buffer2_.resize(bytes, 0);
    copy2_.assign(bytes, 0);
    mask_.assign(pix, 0);
}

// Image 1 is opened first because the common matrix, the open type's effect and im1width build on
// it. The second header is then checked before a buffer is sized from it, and the frames are read
// last, once sizes, read mode and buffers are settled.
bool DualImage::InitDual(const QString& file1, const QString& file2, int type, QString* error) {
    if (!InitFromDataset(file1, type, error)) return false;
    displaytype = kDisplayDualImage;
    filename2 = file2;
    DatasetBlocks blocks;
    if (!OpenListedDataset(file2, &fd2_, &blocks, error)) return false;
    header2 = blocks.header;
    name2 = header2.name.left(16);
    cols2 = header2.imagewidth;
    rows2 = header2.imageheight;
    filebpp2 = bpp2 = header2.imagedepth;
    if (cols2 < 1 || rows2 < 1 || cols2 > kMaxSide2 || rows2 > kMaxSide2 || (bpp2 != 1 && bpp2 != 2)) {
        if (error) *error = QStringLiteral("Dataset %1 is not an image this program can show").arg(ListedDatasetName(file2));
        return false;
    }
    // As the first image's, before anything is sized from the second header.
    if (QString fault = OpenedLayoutFault(file2, fd2_, header2); !fault.isEmpty()) {
        if (error) *error = fault;
        return false;
    }
    // A header that gives no frame count is treated as one frame.
    nframes2 = std::max<int>(header2.nframes, 1);
    kind2 = 0;
    framebytes2 = static_cast<int64_t>(cols2) * rows2 * filebpp2;

    im1width = imwidth;
    im1height = imheight;
    im1bpp = bytesperpixel;
    gatepos1 = gatepos2 = phases1 = phases2 = 1;
    curframe = 1;
    weight = 0.5f;
    transform = FusionTransform{};

    const int t2 = header2.type;
    if (In(t2, {DatasetTypeCode::Dynamic, DatasetTypeCode::Gated, DatasetTypeCode::Tomographic})) {
        kind2 = kKindPhased;
    } else if (t2 == DatasetTypeCode::GatedTomographic) {
        kind2 = kKindPhased;
        phases1 = std::max<int>(header2.nframephase[1], 1);
        phases2 = std::max<int>(header2.nframephase[2], 1);
    }
    const bool phased = kind2 == kKindPhased;
    // readmode2 selects the case ReadImage2 runs, and cols2 and rows2 become the size that case
    // produces; header2 keeps the stored size. Mode 2 starts from 64 x 64 and mode 8 from 128 x
    // 128. A 64 x 64 dataset opened with type 4 gets interpolateto 256 and is doubled twice, 64 to
    // 128 to 256.
    readmode2 = 0;
    if (cols2 == 64 && rows2 == 64) {
        readmode2 = 2;
        // The doubling steps work on 16-bit pixels, so the working depth becomes 2 while filebpp2
        // keeps the depth in the file.
        bpp2 = 2;
        if (In(type, {4, 8, 14})) {
            cols2 = rows2 = 256;
            interpolateto = 256;
        } else {
            cols2 = rows2 = 128;
            if (In(type, {3, 13})) interpolateto = 128;
        }
    } else if (cols2 == 128 && rows2 == 128) {
        if (In(type, {0, 3})) readmode2 = phased ? 4 : 0;
        else if (In(type, {1, 13})) readmode2 = 4;
        else if (type == 2) {
            readmode2 = phased ? 5 : 0;
            if (phased) bpp2 = 2;
        } else if (In(type, {4, 8, 14})) {
            cols2 = rows2 = 256;
            readmode2 = 8;
            bpp2 = 2;
            interpolateto = 256;
        }
    } else if (cols2 == 256 && rows2 == 256 && type == 2) {
        bpp2 = 2;
    }
    convcols2 = cols2;
    convrows2 = rows2;

    // Both images share one matrix, the larger of each side. With image 1 at 256 and image 2
    // converted to 128, the target is 256 and Resize2 makes up the difference after a read.
    const int w = std::max(imwidth, cols2), h = std::max(imheight, rows2);
    width = imwidth = targetw2 = w;
    height = imheight = targeth2 = h;
    ResetCentre();
    pixels2 = cols2 * rows2;
    AllocateWork2();
    newbitmaponresize = 0;

    DisplayManager* m = Manager();
    colormapnbr2 = (m && m->ncolormaps > 1) ? 2 : 1;
    if (m) m->GetColorRange(colormapnbr2, lastcolor2, firstcolor2);
    colormap2 = m ? m->ColorMap(colormapnbr2) : GrayColorMap();
    // The qualified call sizes image 1 only; DualImage::SetSize would also read image 2 at this
    // point.
    Image::SetSize(w, h);

    const QString modality2 = header2.modality.trimmed();
    // The modality overrides the kind that the dataset type gave: a gated tomographic CT ends as
    // kKindCT but keeps its phase counts.
    if (modality2 == QLatin1String("CT")) kind2 = kKindCT;
    else if (modality2 == QLatin1String("MR")) kind2 = kKindOther;

    if (nframes >= 2) {
        // Image::Read rather than Read, so that image 1 loads alone and image 2 is read below
        // under its own conditions.
        Image::Read(1);
        upperlevel = framemax;
        lowerlevel = 0;
        if (kind == kKindCT) upperlevel = 3000;
    }
    if (nframes2 >= 2) {
        min2 = 0;
        // Read before the window is set, since the top of the window is taken from the max2 that
        // the read can update.
        Read2(1);
        upper2 = max2;
        lower2 = 0;
        if (kind2 == kKindCT) upper2 = 3000;
    } else {
        max2 = header2.maxpixelcount;
        min2 = header2.minpixelcount;
        upper2 = max2;
        lower2 = 0;
    }
    show1 = show2 = true;
    curframe2 = 1;
    frameoffset = 0;
    rescale = 1;
    return true;
}

// ---------------------------------------------------------------- reading

void DualImage::Statistics2(size_t pixels, bool limits) {
    // The count is held to what the buffer contains at the working depth, so a large stored matrix
    // cannot make the scan run past its end.
    pixels = std::min(pixels, buffer2_.size() / std::max(bpp2, 1));
    max2 = FrameMax(buffer2_.data(), bpp2, pixels);
    // One-byte pixels are unsigned, so their minimum is taken as 0 without a scan.
    min2 = bpp2 == 2 ? FrameMin(buffer2_.data(), bpp2, pixels) : 0;
    if (limits) max2 = ClampMax(max2);
}

void DualImage::Read2(int n) { ReadImage2(n, false); }

// Reads frame n (counted from 1) and runs it through conversion, resize and transform. A frame
// past the end, a report image or a file that cannot be reopened leaves the shown frame untouched;
// a number below 1 reads frame 1. `withImage1` tells a shared frame change from a move of image 2
// alone.
void DualImage::ReadImage2(int n, bool withImage1) {
    if (n > nframes2 || fromreport) return;
    if (n < 1) n = 1;
    // Every save replaces a dataset's file: the second image reads on only from a file that
    // still holds its dataset, and otherwise keeps the frame it shows.
    if (fd2_ < 0) fd2_ = ReopenDataset(filename2, header2);
    if (fd2_ < 0) return;
    curframe2 = n;
    // Moving image 2 alone sets the offset for later shared reads: frame 5 beside frame 3 of image
    // 1 stores 2, and Read(4) then asks for frame 6.
    if (!withImage1) frameoffset = n - curframe;
    // cols2 and rows2 hold the size image 2 last had, so following image 1 in these modes keeps
    // that size as the target.
    if (withImage1 && In(readmode2, {0, 2, 5})) {
        targetw2 = cols2;
        targeth2 = rows2;
    }
    AllocateWork2();
    char* buf = buffer2_.data();
    const int64_t filepix = static_cast<int64_t>(header2.imagewidth) * header2.imageheight;
    const bool phased = kind2 == kKindPhased || kind2 == kKindCT;
    auto widen = [&] {
        if (filebpp2 == 1 && bpp2 == 2) ImageByteToWord(buf, static_cast<size_t>(filepix));
    };
    // Offsets count stored bytes, not widened ones: frame 3 of a 64 x 64 one-byte dataset starts
    // 8192 bytes after DATAOFFSET.
    ReadAtZeroFilled(fd2_, buf, framebytes2, DATAOFFSET + static_cast<int64_t>(n - 1) * framebytes2);
    auto* b16 = reinterpret_cast<int16_t*>(buf);
    switch (readmode2) {
    case 0:
        // A working depth of 2 over a file of 1 byte per pixel needs the bytes widened.
        widen();
        if (phased) Statistics2(static_cast<size_t>(filepix), false);
        break;
    case 2:
        widen();
        // Statistics come from the stored 64 x 64 pixels, before enlargement adds pixels that were
        // not measured.
        if (phased) Statistics2(64 * 64, true);
        // An interpolateto of 0 repeats pixels instead of interpolating them; above 128 a second
        // doubling follows.
        if (interpolateto == 0) Replicate2x(b16, 64);
        else Interpolate2x(b16, 64);
        if (interpolateto > 128) Interpolate2x(b16, 128);
        break;
    case 4:
        widen();
        Statistics2(static_cast<size_t>(filepix), true);
        break;
    case 5:
        widen();
        if (phased) Statistics2(static_cast<size_t>(filepix), true);
        break;
    case 8:
        widen();
        if (phased) Statistics2(static_cast<size_t>(filepix), true);
        Interpolate2x(b16, 128);
        break;
    default:
        return;
    }
    // Back to the converted size, which is what the buffer now holds. Resize2 moves both on to the
    // target size if the widths differ; without this step the transform would use the previous
    // frame's matrix.
    cols2 = convcols2;
    rows2 = convrows2;
    pixels2 = cols2 * rows2;
    if (targetw2 != convcols2) Resize2();
    if (phases1 >= 2) {
        // Splits the frame number into two positions: with phases2 at 16, frame 20 gives gatepos1
        // = 19 % 16 + 1 = 4 and gatepos2 = 19 / 16 + 1 = 2.
        gatepos1 = (curframe2 - 1) % phases2 + 1;
        gatepos2 = (curframe2 - 1) / phases2 + 1;
    }
    // copy2_ keeps the frame before the transform. It is filled after Resize2, whose call to
    // AllocateWork2 clears it.
    std::memcpy(copy2_.data(), buffer2_.data(), static_cast<size_t>(pixels2) * bpp2);
    TransformImage();
    rescale = 1;
}

// Moves both images together. If n or its partner n + frameoffset is out of range, image 1 goes to
// frame 1: with an offset of 2 and 10 frames in image 2, Read(9) would need frame 11, so it shows
// frames 1 and 3.
void DualImage::Read(int n) {
    int f = 1;
    if (n >= 1 && n <= nframes && n + frameoffset >= 1 && n + frameoffset <= nframes2) f = n;
    Image::Read(f);
    const int f2 = f + frameoffset;
    if (f2 > nframes2 || fromreport) return;
    ReadImage2(f2, true);
}

// Resamples from the converted to the target size with a step taken from the widths: 128 to 192 is
// a ratio of 1.5 and a step of 0.667 source pixels. The object's matrix, buffers and centre follow
// the new size.
void DualImage::Resize2() {
    if (convcols2 <= 0 || targetw2 <= 0 || targeth2 <= 0) return;
    const double ratio = static_cast<double>(targetw2) / convcols2;
    if (!(ratio > 0)) return;
    std::vector<char> out =
        ResampleBilinear(buffer2_.data(), convcols2, convrows2, bpp2, targetw2, targeth2, 1.0 / ratio);
    const size_t keep = static_cast<size_t>(convcols2) * convrows2 * bpp2;
    if (out.size() < keep) out.resize(keep, 0);  // room for the next read at the converted size
    buffer2_ = std::move(out);
    imwidth = cols2 = im1width = targetw2;
    imheight = rows2 = im1height = targeth2;
    pixels2 = cols2 * rows2;
    AllocateWork2();
    ResetCentre();
}

// Starts from the untransformed copy2_ each time, so repeated calls with changed settings do not
// add up their rotation or blur. It does not set `rescale`; ReadImage2 does that after the call.
void DualImage::TransformImage() {
    pixels2 = cols2 * rows2;
    std::vector<char> out(std::max(buffer2_.size(), static_cast<size_t>(pixels2) * bpp2), 0);
    TransformFrame(copy2_.data(), cols2, rows2, bpp2, transform, out.data(), &mask_);
    buffer2_ = std::move(out);
}

// Gives 0 outside the matrix or past the end of the buffer, so Blend can ask for a position that
// image 2 does not cover.
int16_t DualImage::Pixel2(int x, int y) const {
    if (x < 0 || y < 0 || x >= cols2 || y >= rows2) return 0;
    const size_t i = static_cast<size_t>(y) * cols2 + x;
    if (bpp2 == 2) {
        if ((i + 1) * 2 > buffer2_.size()) return 0;
        int16_t v;
        std::memcpy(&v, buffer2_.data() + 2 * i, 2);
        return v;
    }
    return i < buffer2_.size() ? static_cast<uint8_t>(buffer2_[i]) : 0;
}

// ---------------------------------------------------------------- display

void DualImage::Blend() {
    const int w = imwidth, h = imheight;
    const size_t n = static_cast<size_t>(std::max(w, 0)) * std::max(h, 0);
    EnsureFrameCapacity(n * bytesperpixel);
    if (bitmap_.width() != w || bitmap_.height() != h || colorindexbuffer_.size() < n) AllocateDisplayBuffers();
    const bool nonneg1 = framemin >= 0, nonneg2 = min2 >= 0;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap_.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            int v1;
            if (bytesperpixel == 2) {
                int16_t s;
                std::memcpy(&s, framebuffer_.data() + 2 * i, 2);
                v1 = s;
            } else {
                v1 = static_cast<uint8_t>(framebuffer_[i]);
            }
            const int i1 = FusionIndex(v1, upperlevel, lowerlevel, nonneg1);
            const int i2 = FusionIndex(Pixel2(x, y), upper2, lower2, nonneg2);
            // Only image 1's index is kept here; the mixed colour exists in the bitmap alone.
            colorindexbuffer_[i] = static_cast<uint8_t>(i1);
            line[x] = BlendColor(colormap.data(), i1, colormap2.data(), i2, weight);
        }
    }
    rescale = 0;
}

void DualImage::Show() {
    if (rescale) Blend();
    Image::Show();
}

void DualImage::Print(QPainter& canvas, int mode) {
    if (rescale) Blend();
    Image::Print(canvas, mode);
}

// Map numbers start at 1. Without a page only number 1 is accepted and the grey map is used; a
// refused number returns -1 and changes nothing.
int DualImage::SetColorMapNbr2(int n) {
    DisplayManager* m = Manager();
    const int maps = m ? m->ncolormaps : 1;
    if (n < 1 || n > maps) return -1;
    colormapnbr2 = n;
    colormap2 = m ? m->ColorMap(n) : GrayColorMap();
    if (m) m->GetColorRange(colormapnbr2, lastcolor2, firstcolor2);
    rescale = 1;
    return n;
}

void DualImage::Refresh() {
    DisplayManager* m = Manager();
    const int maps = m ? m->ncolormaps : 1;
    // The page may now have fewer maps than when the numbers were chosen, so a number beyond the
    // last falls back to 1 before it is applied.
    if (colormapnbr > maps) colormapnbr = 1;
    if (m) m->GetColorRange(colormapnbr, lastcolor, firstcolor);
    SetColorMapNbr(colormapnbr);
    if (colormapnbr2 > maps || colormapnbr2 < 1) colormapnbr2 = 1;
    SetColorMapNbr2(colormapnbr2);
    Show();
}

void DualImage::SetSize(int w, int h) {
    if (fromreport) return;
    if (w < 1 || h < 1 || w > kMaxSide2 || h > kMaxSide2) return;
    Image::SetSize(w, h);
    // Set before Read2, which compares the target width with the converted width to decide whether
    // to resample.
    targetw2 = imwidth = w;
    targeth2 = imheight = h;
    Read2(curframe2);
    cols2 = im1width = w;
    rows2 = im1height = h;
    pixels2 = w * h;
    AllocateDisplayBuffers();
    rescale = 1;
}

void DualImage::Resize(int percent, int reread) {
    // A dual image from a report cannot read its frames again: its sizes stay those of its
    // stored pixels.
    if (percent <= 0 || fromreport) return;
    // The percentage applies to the present size, not the stored one: 150 percent of 128 gives
    // 192, and a second 150 percent gives 288.
    const int nw = cols2 * percent / 100, nh = rows2 * percent / 100;
    if (nw < 1 || nh < 1 || nw > kMaxSide2 || nh > kMaxSide2) return;
    targetw2 = imwidth = nw;
    targeth2 = imheight = nh;
    Image::Read(curframe);
    Read2(curframe2);
    cols2 = im1width = imwidth = nw;
    rows2 = im1height = imheight = nh;
    pixels2 = nw * nh;
    if (reread == 1) {
        // More pixels over the same distance make each one smaller: at 200 percent a width of 4.0
        // becomes 2.0.
        pixelwidth *= 100.0f / percent;
        pixelheight *= 100.0f / percent;
    }
    AllocateDisplayBuffers();
    rescale = 1;
}

// ---------------------------------------------------------------- report record

void DualImage::Save(ByteWriter& out, int docrev) {
    // The Image part comes first because InitDualFromReport reads it first. The order and width of
    // the fields below must stay in step with that method.
    Image::Save(out, docrev);
    out.i16(SaturateInt16(cols2));
    out.i16(SaturateInt16(rows2));
    out.i16(SaturateInt16(bpp2));
    out.i16(SaturateInt16(fromreport ? recsubx_ : subx));
    out.i16(SaturateInt16(fromreport ? recsuby_ : suby));
    out.i16(SaturateInt16(upper2));
    out.i16(SaturateInt16(lower2));
    out.i16(SaturateInt16(max2));
    out.i16(SaturateInt16(min2));
    out.i16(SaturateInt16(curframe2));
    out.i16(SaturateInt16(fromreport ? recopentype_ : opentype));
    out.text(name2.left(16), 17);
    out.i16(SaturateInt16(colormapnbr2));
    out.i16(static_cast<int16_t>((showname ? 1 : 0) | (showframenbr ? 2 : 0) | (colorbarflag ? 4 : 0)));
    if (docrev >= 104) {
        out.i16(SaturateInt16(kind2));
        // The weight is stored in whole hundredths, so 0.5 becomes 50 and finer steps are cut off.
        out.i16(SaturateInt16(static_cast<long long>(weight * 100.0f)));
    }
    const size_t bytes = static_cast<size_t>(std::max(cols2, 0)) * std::max(rows2, 0) * bpp2;
    QByteArray pix(static_cast<qsizetype>(bytes), '\0');
    // The transformed frame is stored, so image 2's rotation and shift are already in the pixels.
    // A buffer shorter than the matrix leaves zeros at the end, which keeps the length the reader
    // works out.
    std::memcpy(pix.data(), buffer2_.data(), std::min(bytes, buffer2_.size()));
    out.bytes(pix);
}

// Reads all fields into locals and checks them before image 2's sizes and buffers are set, so a
// bad matrix is refused before memory is taken for it.
bool DualImage::InitDualFromReport(ByteReader& r, int docrev, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!InitFromReport(r, docrev, error)) return false;
    displaytype = kDisplayDualImage;
    // The values are read signed, as they were written.
    const int c = r.i16(), rw = r.i16(), bpp = r.i16();
    // Sub-window and open type repeat the Image part's (a dual volume writes 0 there).
    recsubx_ = r.i16();
    recsuby_ = r.i16();
    const int up = r.i16(), lo = r.i16(), mx = r.i16(), mn = r.i16(), fr = r.i16();
    recopentype_ = r.i16();
    const QString nm = r.text(17);
    const int map = r.i16();
    r.i16();  // flags: those of the Image part rule
    // Records before revision 104 hold neither kind nor weight, so an even mix and the CT kind are
    // assumed.
    if (docrev < 104) {
        weight = 0.5f;
        kind2 = kKindCT;
    } else {
        kind2 = r.i16();
        weight = static_cast<float>(r.i16()) / 100.0f;
    }
    if (r.failed()) return fail(QStringLiteral("the dual-image record is cut short"));
    if (c < 1 || rw < 1 || c > kMaxSide2 || rw > kMaxSide2 || (bpp != 1 && bpp != 2))
        return fail(QStringLiteral("the dual-image record has an invalid second matrix"));
    const qsizetype bytes = static_cast<qsizetype>(c) * rw * bpp;
    // Asked before the pixels are read: the largest accepted matrix, 8192 x 8192 at 2 bytes, would
    // claim 134217728 bytes.
    if (!r.need(bytes)) return fail(QStringLiteral("the dual-image record is cut short"));
    cols2 = convcols2 = targetw2 = c;
    rows2 = convrows2 = targeth2 = rw;
    bpp2 = filebpp2 = bpp;
    nframes2 = 1;
    max2 = mx;
    min2 = mn;
    curframe2 = fr;
    upper2 = up;
    lower2 = lo;
    name2 = nm.left(16);
    DisplayManager* m = Manager();
    const int maps = m ? m->ncolormaps : 1;
    // A map number that this page does not have becomes 1.
    colormapnbr2 = (map >= 1 && map <= maps) ? map : 1;
    colormap2 = m ? m->ColorMap(colormapnbr2) : GrayColorMap();
    im1width = imwidth;
    im1height = imheight;
    im1bpp = bytesperpixel;
    width = imwidth = std::max(imwidth, cols2);
    height = imheight = std::max(imheight, rows2);
    pixels2 = cols2 * rows2;
    framebytes2 = bytes;
    const QByteArray pix = r.bytes(bytes);
    buffer2_.assign(pix.constData(), pix.constData() + pix.size());
    copy2_ = buffer2_;
    mask_.assign(static_cast<size_t>(pixels2), 1);
    newbitmaponresize = 0;
    if (m) {
        m->GetColorRange(colormapnbr, lastcolor, firstcolor);
        m->GetColorRange(colormapnbr2, lastcolor2, firstcolor2);
    }
    EnsureFrameCapacity(static_cast<size_t>(imwidth) * imheight * bytesperpixel);
    AllocateDisplayBuffers();
    ResetCentre();
    fd2_ = -1;
    selectmark = 0;
    show1 = show2 = true;
    rescale = 1;
    return true;
}

}  // namespace scint
