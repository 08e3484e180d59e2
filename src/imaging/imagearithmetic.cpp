/*
 * Applies one operation to the frames of a dataset and stores the result as a new dataset.
 * CreateImage resolves the constants, sends ROI operations to MaskImage, and for the others opens
 * and checks the sources before any output is begun. It then passes frame after frame through
 * ArithmeticFrame, which works on plain pixel buffers and keeps no state between calls. In both
 * paths the writer is opened first, then given its headers, then the frames, and is finished last.
 */
#include "imaging/imagearithmetic.h"

#include "display/image.h"
#include "display/roifile.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace scint {

namespace {

// Runs parallel to kArithmeticCodes: entry i here names the operation of code i there, so both
// must change together. The spellings are compared exactly.
const char* const kItems[kArithmeticOperations] = {
    "ImageAddSubtractMenu", "ImageMultiplyMenu",   "ImageDivideMenu",   "ImageLogarithmMenu",
    "ImageExponentielMenu", "ImageMinifyMenu",     "ImageROIIncludeMenu", "ImageROIExcludeMenu",
    "ImageRotateMenu",      "ImageMirrorHorisontalMenu", "ImageGeometricMeanMenu"};

// Row-major index; widening before the multiplication keeps large frames from overflowing int.
size_t At(int x, int y, int w) { return size_t(y) * size_t(w) + size_t(x); }

// Joins each 2 x 2 block into one pixel; an odd last column or row is dropped.
void Minify(const ArithmeticFrameParams& p, const int16_t* in, int w, int h, int16_t* out) {
    const int ow = w / 2, oh = h / 2;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            const int s = in[At(2 * x, 2 * y, w)] + in[At(2 * x + 1, 2 * y, w)] + in[At(2 * x, 2 * y + 1, w)] +
                          in[At(2 * x + 1, 2 * y + 1, w)];
            // Counts are added, but CT values are averaged to stay on their scale: 10, 20, 30 and
            // 40 give 100, or 25 for CT.
            out[At(x, y, ow)] = Saturate(p.ct ? s / 4 : s);
        }
}

// Sends each source pixel to its turned place, so some targets are hit twice (the later pixel
// wins) and others not at all, which the second pass fills. In a 4 x 4 frame turned by 90 degrees
// the centre is 1.5, and pixel (3, 1) goes to (1, 0).
void Rotate(double degrees, const int16_t* in, int w, int h, int16_t* out) {
    const double cx = (w / 2) - 0.5, cy = (h / 2) - 0.5;
    const double alpha = degrees * M_PI / 180.0;
    const size_t n = size_t(w) * size_t(h);
    std::fill(out, out + n, int16_t(0));
    std::vector<uint8_t> hit(n, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The y axis is flipped to point up, so a positive angle turns counterclockwise with
            // row 0 at the top.
            const double dx = x - cx, dy = cy - y;
            const double r = std::sqrt(dx * dx + dy * dy);
            const double theta = std::atan2(dy, dx) + alpha;
            const double X = std::trunc(cx + r * std::cos(theta) + 0.5);
            const double Y = std::trunc(cy - r * std::sin(theta) + 0.5);
            // Written so that a place that is not a number (an angle of NaN) is left out too.
            if (!(X >= 0 && X < w && Y >= 0 && Y < h)) continue;
            const size_t o = At(int(X), int(Y), w);
            out[o] = in[At(x, y, w)];
            hit[o] = 1;
        }
    // Holes left between the turned pixels take the mean of their neighbours already set; a
    // hole filled here counts as set for the holes after it.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const size_t o = At(x, y, w);
            if (hit[o]) continue;
            hit[o] = 1;
            int sum = 0, count = 0;
            // Left and upper neighbours come earlier in the scan, the others count only if a
            // source pixel landed there. The outermost rows and columns are skipped because they
            // lack a neighbour. With 10, 20 and 31 set, the hole becomes 61 / 3 = 20.
            for (const size_t k : {o - 1, o - size_t(w), o + 1, o + size_t(w)})
                if (hit[k]) {
                    sum += out[k];
                    ++count;
                }
            if (count > 0) out[o] = int16_t(sum / count);
        }
}

void Mirror(const ArithmeticFrameParams& p, const int16_t* in, int w, int h, int16_t* out) {
    const size_t n = size_t(w) * size_t(h);
    // Without a shift, or without a usable pixel size to convert it, the columns are simply
    // reversed. The negated tests also catch a size that is not a number.
    if ((p.B == 0.0 && p.C == 0.0) || !(p.pixelwidth > 0.0f) || !(p.pixelheight > 0.0f)) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out[At(x, y, w)] = in[At(w - 1 - x, y, w)];
        return;
    }
    // B and C are hundredths of a millimetre; every source pixel is spread over the four
    // pixels around its mirrored and shifted place, weighted by the overlap. Places left of
    // or above the frame are found with floor, so that every weight lies within 0 .. 1.
    const double cx = (w / 2) - 0.5;
    // Shift in pixels: B = 200 with 4 mm pixels is 200 / 400 = 0.5.
    const double sx = p.B / (100.0 * p.pixelwidth), sy = p.C / (100.0 * p.pixelheight);
    std::vector<int> sum(n, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Positive B moves the picture left and positive C moves it up. With w = 4 and sx =
            // 0.5, column 0 lands at 2.5, so a value of 10 gives 5 each to columns 2 and 3.
            const double X = 2 * cx - x - sx, Y = y - sy;
            const double fix = std::floor(X), fiy = std::floor(Y);
            // -1 is still allowed because the right or lower part then falls inside the frame. The
            // test must precede the casts to int, which are undefined for huge values or NaN.
            if (!(fix >= -1.0 && fix < w && fiy >= -1.0 && fiy < h)) continue;
            const int ix = int(fix), iy = int(fiy);
            const double fx = X - fix, fy = Y - fiy;
            const double v = in[At(x, y, w)];
            const struct {
                int x, y;
                double weight;
            } parts[4] = {{ix, iy, (1 - fx) * (1 - fy)},
                          {ix + 1, iy, fx * (1 - fy)},
                          {ix, iy + 1, (1 - fx) * fy},
                          {ix + 1, iy + 1, fx * fy}};
            for (const auto& q : parts)
                if (q.x >= 0 && q.x < w && q.y >= 0 && q.y < h) sum[At(q.x, q.y, w)] += int(std::trunc(q.weight * v + 0.5));
        }
    // Several source pixels add to one target, so the sums stay in int and are limited only once
    // complete.
    for (size_t i = 0; i < n; ++i) out[i] = Saturate(sum[i]);
}

}  // namespace

bool IsArithmeticOperation(int code) {
    return std::find(std::begin(kArithmeticCodes), std::end(kArithmeticCodes), code) != std::end(kArithmeticCodes);
}

// Add/subtract is not listed because it also works on one image.
bool NeedsImage2(int code) { return code == kImageMultiply || code == kImageDivide || code == kImageGeometricMean; }

// For these the second name is a ROI dataset, not an image.
bool IsMaskOperation(int code) { return code == kImageROIInclude || code == kImageROIExclude; }

// Null for a code outside the table.
const char* ArithmeticItem(int code) {
    for (int i = 0; i < kArithmeticOperations; ++i)
        if (kArithmeticCodes[i] == code) return kItems[i];
    return nullptr;
}

// A name outside the table gives the geometric mean, not an error.
int ArithmeticOperationOfItem(const QString& item) {
    for (int i = 0; i < kArithmeticOperations; ++i)
        if (item == QLatin1String(kItems[i])) return kArithmeticCodes[i];
    return kImageGeometricMean;
}

// out needs w * h pixels, or (w / 2) * (h / 2) for minify. i2 may be null except for multiply,
// divide and geometric mean, which read it unchecked.
void ArithmeticFrame(const ArithmeticFrameParams& p, const int16_t* i1, const int16_t* i2, int w, int h, int16_t* out) {
    const size_t n = size_t(std::max(w, 0)) * size_t(std::max(h, 0));
    const double A = p.A, B = p.B, C = p.C;
    switch (p.operation) {
    case kImageAddSubtract:
        for (size_t i = 0; i < n; ++i) {
            // Fractions are cut here and again after image 2 is added: with A = B = 0.5, C = 0 and
            // both pixels 5, the result is 2, then 4.5 cut to 4. Without image 2 a negative result
            // is kept.
            double v = std::trunc(A * i1[i] + C);
            if (!i2) {
                out[i] = Saturate(v);
                continue;
            }
            // With image 2 the result is a count: what falls below 0 is 0.
            v = std::trunc(v + B * i2[i]);
            out[i] = v > 0 ? Saturate(v) : 0;
        }
        break;
    case kImageMultiply:
        // A is applied first, which makes the whole product a double, so two large pixels cannot
        // overflow.
        for (size_t i = 0; i < n; ++i) out[i] = Saturate(i2[i] * (i1[i] * A) + C);
        break;
    case kImageDivide:
        // A divisor of 0 or less leaves only C. Otherwise A = 100, C = 0 and pixels 50 and 200
        // give 25.
        for (size_t i = 0; i < n; ++i) out[i] = i2[i] <= 0 ? Saturate(C) : Saturate(A * i1[i] / i2[i] + C);
        break;
    case kImageLogarithm:
        for (size_t i = 0; i < n; ++i) {
            const double u = B * i1[i] + C;
            // The logarithm exists only above 0; other pixels become 0. B = 1 and C = 1 map a
            // count of 0 to log(1) = 0.
            out[i] = u > 0 ? Saturate(A * std::log(u)) : 0;
        }
        break;
    case kImageExponential:
        for (size_t i = 0; i < n; ++i) {
            const double g = B * i1[i];
            // exp(40) is about 2.4e17, far beyond 16 bits, so the top value is taken directly and
            // exp never runs to infinity.
            out[i] = g >= 40.0 ? 32767 : Saturate(A * std::exp(g) + C);
        }
        break;
    case kImageMinify: Minify(p, i1, w, h, out); break;
    case kImageRotate: Rotate(A, i1, w, h, out); break;
    case kImageMirror: Mirror(p, i1, w, h, out); break;
    case kImageGeometricMean:
        for (size_t i = 0; i < n; ++i) {
            // 0.49 in place of 0 keeps an empty pixel from wiping out the other view: 0 and 100
            // give sqrt(49) + 0.5 = 7.5, while two zeros give 0.99, still below 1. Pixels of
            // opposite sign have no real root and give 0.
            const double a = i1[i] == 0 ? 0.49 : i1[i], b = i2[i] == 0 ? 0.49 : i2[i];
            out[i] = a * b >= 0 ? Saturate(std::sqrt(a * b) + 0.5) : 0;
        }
        break;
    default: std::copy(i1, i1 + n, out); break;
    }
}

// ======================================================================== codec

QStringList ArithmeticArgs::Lines() const {
    // The order must match Replay. "-" holds the place of a missing second image, and the
    // constants stay text, to be resolved by CreateImage on each run.
    return {image1, image2.isEmpty() ? QStringLiteral("-") : image2, newname, textA, textB, textC};
}

// Stops at the first line that cannot be read; fields before it have then already been replaced.
bool ArithmeticArgs::Replay() {
    ReplayedLines in;
    for (QString* line : {&image1, &image2, &newname, &textA, &textB, &textC})
        if (!in.Text(line)) return false;
    if (image2 == QLatin1String("-")) image2.clear();
    return true;
}

// ======================================================================== engine

namespace {

// Returns 0 when the result was written, -1 otherwise. The ROI and the image are both read before
// the writer is opened, so a bad source starts no output.
int MaskImage(QWidget* owner, int code, const QString& image1, const QString& roiname, const QString& newname) {
    if (roiname.isEmpty()) {
        RefuseWithMessage(QStringLiteral("This operation needs a ROI dataset"));
        return -1;
    }
    const QString path = SourcePath(image1);
    if (path.isEmpty()) return -1;
    const QString roipath = SourcePath(roiname);
    if (roipath.isEmpty()) return -1;
    NMdataset_entry roiheader;
    std::vector<QPoint> points;
    QString error;
    if (!ReadRoiDataset(roipath, &roiheader, &points, &error)) {
        RefuseWithMessage(error);
        return -1;
    }
    std::unique_ptr<Image> image = OpenSourceImage(path, 15);
    if (!image) return -1;
    WaitCursor wait;
    const int w = image->imwidth, h = image->imheight;
    // The mask gets the frame size stored with the ROI as well as the image's, as the two can
    // differ.
    const RoiMask mask(points, roiheader.imagewidth, roiheader.imageheight, w, h);
    const NMdataset_entry header = ResultHeader(*image, w, h);
    ResultWriter writer(owner, newname, header.type, {image1, roiname});
    if (!writer.IsOpen()) return -1;
    writer.SetHeader(header);
    writer.SetSecondHeader(ReadSecondHeader(path, header));
    const bool exclude = code == kImageROIExclude;
    if (!WriteTransformedFrames(*image, image->nframes, writer, [&](int16_t* frame) { mask.Apply(frame, exclude); }))
        return -1;
    return writer.Finish(ResultWriter::Extremes::AllFrames) ? 0 : -1;
}

}  // namespace

// Returns 0 when the result was written, -1 otherwise. k is filled before any check, so its
// constants may have changed even when the call fails.
int CreateImage(QWidget* owner, int code, const ArithmeticArgs& args, ArithmeticConstants* k) {
    TakeRegisterConstant(args.textA, &k->A, Scratchpad());
    TakeRegisterConstant(args.textB, &k->B, Scratchpad());
    TakeRegisterConstant(args.textC, &k->C, Scratchpad());
    // A single blank also means that no second image is chosen.
    const QString image2 = args.image2 == QLatin1String(" ") ? QString() : args.image2;
    if (args.image1.isEmpty() || args.newname.isEmpty()) return -1;
    // An unknown code runs as add/subtract.
    if (!IsArithmeticOperation(code)) code = kImageAddSubtract;
    if (IsMaskOperation(code)) return MaskImage(owner, code, args.image1, image2, args.newname);
    if (NeedsImage2(code) && image2.isEmpty()) {
        RefuseWithMessage(QStringLiteral("This operation needs a second image"));
        return -1;
    }
    const QString path1 = SourcePath(args.image1);
    if (path1.isEmpty()) return -1;
    const QString path2 = image2.isEmpty() ? QString() : SourcePath(image2);
    // Tells a second image that could not be found from one that was never named.
    if (!image2.isEmpty() && path2.isEmpty()) return -1;
    std::unique_ptr<Image> one = OpenSourceImage(path1, 15);
    if (!one) return -1;
    std::unique_ptr<Image> two = path2.isEmpty() ? nullptr : OpenSourceImage(path2, 15);
    if (!path2.isEmpty() && !two) return -1;
    const int w = one->imwidth, h = one->imheight, frames = one->nframes;
    // Applies to any second image given, even if the operation does not read it.
    if (two && (two->imwidth != w || two->imheight != h)) {
        ShowMessage(QStringLiteral("Images have different size!!"));
        return -1;
    }
    const bool uses2 = two && (code == kImageAddSubtract || NeedsImage2(code));
    // Frames are paired by number, so image 2 must cover every frame of image 1; its surplus
    // frames are ignored.
    if (uses2 && two->nframes < frames) {
        RefuseWithMessage(QStringLiteral("Image 2 has fewer frames than image 1"));
        return -1;
    }
    const bool minify = code == kImageMinify;
    const int ow = minify ? w / 2 : w, oh = minify ? h / 2 : h;
    // Reached, for example, when an image one pixel wide is minified: 1 / 2 is 0.
    if (ow < 1 || oh < 1) {
        RefuseWithMessage(QStringLiteral("Image too small"));
        return -1;
    }

    WaitCursor wait;
    NMdataset_entry header = ResultHeader(*one, ow, oh, minify ? 2.0f : 1.0f);
    ArithmeticFrameParams p;
    p.operation = code;
    p.A = k->A;
    p.B = k->B;
    p.C = k->C;
    p.ct = header.modality.trimmed() == QLatin1String("CT");
    p.pixelwidth = one->pixelwidth;
    p.pixelheight = one->pixelheight;
    // A multi-frame result keeps the type of its source, a single frame becomes a derived image.
    ResultWriter writer(owner, args.newname, frames > 1 ? header.type : DatasetTypeCode::Derived, {args.image1, image2});
    if (!writer.IsOpen()) return -1;
    writer.SetHeader(header);
    writer.SetSecondHeader(ReadSecondHeader(path1, header));
    std::vector<int16_t> f1(size_t(w) * size_t(h)), f2, out(size_t(ow) * size_t(oh));
    for (int i = 1; i <= frames; ++i) {
        one->Read(i);
        std::copy(SourceFrame(*one), SourceFrame(*one) + f1.size(), f1.begin());
        if (uses2) {
            two->Read(i);
            f2.assign(SourceFrame(*two), SourceFrame(*two) + f1.size());
        }
        // The null pointer selects the one-image form of add/subtract.
        ArithmeticFrame(p, f1.data(), uses2 ? f2.data() : nullptr, w, h, out.data());
        if (!writer.WriteFrame(out.data())) return -1;
    }
    return writer.Finish(ResultWriter::Extremes::LastFrame) ? 0 : -1;
}

}  // namespace scint
