/*
 * Turns a chosen format and an image size into a box on the preview, the box on the preview into a
 * stored box, and cuts the stored box out of each frame in turn. The geometry functions keep no
 * state: they work in display pixels until StoredExtractBox changes to image pixels, and the two
 * writers take image pixels. Both writers refuse a tiny box before they ask for a name, open the
 * result, set its header and then copy row by row. They rely on a box that already lies inside the
 * image, which is what ClampExtractBox provides.
 */
#include "imaging/extraction.h"

#include "display/image.h"
#include "display/rgbimage.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "store/datasetfile.h"

#include <algorithm>
#include <vector>

namespace scint {

namespace {

// The row number is the format index, so a row cannot move without changing the constants below
// and kManualExtractFormat. The first two columns are separate numberings that do not run in step:
// index 5 is 6 for a count image and 35 for RGB.
const ExtractFormat kFormats[kExtractFormats] = {
    {0, 30, 512, 768, "ExtractImage512x768Menu", "ExtractRGBImage512x768Menu", "512 x 768"},
    {1, 31, 256, 768, "ExtractImage256x768Menu", "ExtractRGBImage256x768Menu", "256 x 768"},
    {2, 32, 256, 512, "ExtractImage256x512Menu", "ExtractRGBImage256x512Menu", "256 x 512"},
    {3, 33, 256, 256, "ExtractImage256x256Menu", "ExtractRGBImage256x256Menu", "256 x 256"},
    {4, 34, 128, 128, "ExtractImage128x128Menu", "ExtractRGBImage128x128Menu", "128 x 128"},
    {6, 35, 512, 512, "ExtractImage512x512Menu", "ExtractRGBImage512x512Menu", "512 x 512"},
    {7, 37, 512, 1024, "ExtractImage512x1024Menu", "ExtractRGBImage512x1024Menu", "512 x 1024"},
    {8, 36, 256, 1024, "ExtractImage256x1024Menu", "ExtractRGBImage256x1024Menu", "256 x 1024"},
    {10, 50, 0, 0, "ExtractImageManualMenu", "ExtractRGBImageManualMenu", "Manualy"},
};

constexpr int k512x768 = 0, k256x768 = 1, k256x512 = 2, k256x256 = 3;

// Judges the size after rounding: a display box 3 pixels wide is stored 0 wide at scale 1 and
// refused, but at scale 2 it is 6 / 4 * 4 = 4 wide and passes.
bool RefuseEmptyBox(const QRect& stored) {
    if (stored.width() >= 4 && stored.height() >= 4) return false;
    RefuseWithMessage(QStringLiteral("The box is too small: at least 4 x 4 pixels are stored"));
    return true;
}

}  // namespace

// An index outside the table takes the nearest row, so the -1 of a failed lookup would read as 512
// x 768; test for -1 before calling.
const ExtractFormat& ExtractFormatAt(int index) { return kFormats[std::clamp(index, 0, kExtractFormats - 1)]; }

int ExtractFormatIndex(int subcode, bool rgb) {
    for (int i = 0; i < kExtractFormats; ++i)
        if ((rgb ? kFormats[i].rgb : kFormats[i].image) == subcode) return i;
    return -1;
}

int ExtractFormatOfItem(const QString& item, bool* rgb) {
    for (int i = 0; i < kExtractFormats; ++i) {
        if (item == QLatin1String(kFormats[i].item) || item == QLatin1String(kFormats[i].rgbitem)) {
            // Written on a match only, so after -1 the caller's flag keeps its old value; null is
            // accepted.
            if (rgb) *rgb = item == QLatin1String(kFormats[i].rgbitem);
            return i;
        }
    }
    return -1;
}

int ExtractDisplayScale(int W, int H) {
    if (W > 1025 || H > 1025) return 4;
    if (W > 512 || H > 512) return 2;
    return 1;
}

int FittedExtractFormat(int index, int W, int H) {
    // The tests feed one another and must stay in this order: 512 x 768 asked on a 256 x 256 image
    // becomes 256 x 768, then 256 x 512, then 256 x 256. The other formats pass unchanged, even
    // when they do not fit.
    if (index == k512x768 && W <= 511) index = k256x768;
    if (H <= 767 && (index == k512x768 || index == k256x768)) index = k256x512;
    if (H <= 511 && index == k256x512) index = k256x256;
    return index;
}

bool ExtractFormatFits(int index, int W, int H) {
    const ExtractFormat& f = ExtractFormatAt(index);
    return index == kManualExtractFormat || (W >= f.width && H >= f.height);
}

QSize ExtractBoxSize(int index, int W, int H, int s) {
    if (index == kManualExtractFormat) return {W / (2 * s), H / (2 * s)};
    const ExtractFormat& f = ExtractFormatAt(index);
    return {f.width / s, f.height / s};
}

QRect ClampExtractBox(const QRect& box, int dw, int dh) {
    // The size is cut first because the room left for the offset depends on it: a box 100 wide at
    // x = 200 in a display 256 wide moves to x = 156.
    const int w = std::clamp(box.width(), 1, std::max(dw, 1));
    const int h = std::clamp(box.height(), 1, std::max(dh, 1));
    const int x = std::clamp(box.x(), 0, std::max(dw - w, 0));
    const int y = std::clamp(box.y(), 0, std::max(dh - h, 0));
    return {x, y, w, h};
}

QRect StoredExtractBox(const QRect& box, int s) {
    // The division is integer and runs left to right: width 101 at scale 2 is 202 / 4 * 4 = 200.
    // The offsets are not rounded.
    return {s * box.x(), s * box.y(), s * box.width() / 4 * 4, s * box.height() / 4 * 4};
}

bool ExtractImageBox(QWidget* owner, Image& image, const QString& path, const QString& source, const QRect& stored) {
    if (RefuseEmptyBox(stored)) return false;
    NMdataset_entry header = SourceHeader(image);
    header.imagewidth = int16_t(stored.width());
    header.imageheight = int16_t(stored.height());
    header.pixelwidth = image.pixelwidth;
    header.pixelheight = image.pixelheight;
    ResultWriter writer(owner, QString(), header.type, {source}, ResultWriter::Naming::Asked);
    if (!writer.IsOpen()) return false;
    writer.SetHeader(header);
    writer.SetSecondHeader(ReadSecondHeader(path, header));
    WaitCursor wait;
    // The box of each frame as 16-bit pixels, written through the writer for its extremes.
    std::vector<int16_t> box(size_t(stored.width()) * size_t(stored.height()));
    for (int f = 1; f <= image.nframes; ++f) {
        image.Read(f);
        // Fetched after Read, so that it points at the frame just read.
        const int16_t* frame = SourceFrame(image);
        for (int r = 0; r < stored.height(); ++r)
            std::copy_n(frame + size_t(stored.y() + r) * size_t(image.imwidth) + size_t(stored.x()), stored.width(),
                        box.begin() + ptrdiff_t(r) * stored.width());
        if (!writer.WriteFrame(box.data())) return false;
    }
    return writer.Finish(ResultWriter::Extremes::AllFrames);
}

bool ExtractRGBImageBox(QWidget* owner, RGBImage& image, const QString& source, const QRect& stored) {
    if (RefuseEmptyBox(stored)) return false;
    NMdataset_entry header;
    header.imagewidth = int16_t(stored.width());
    header.imageheight = int16_t(stored.height());
    header.nframes = int16_t(image.nframes);
    ResultWriter writer(owner, QString(), DatasetTypeCode::RGB, {source}, ResultWriter::Naming::Asked);
    if (!writer.IsOpen()) return false;
    writer.SetHeader(header);
    WaitCursor wait;
    // Taken once before the loop, so Read must refill this same buffer and not replace it. A pixel
    // is three bytes, hence the factor 3 on both the offset and the row length below.
    const auto* data = reinterpret_cast<const char*>(image.FrameBuffer().data());
    for (int f = 1; f <= image.nframes; ++f) {
        image.Read(f);
        QByteArray bytes;
        for (int r = 0; r < stored.height(); ++r)
            bytes.append(data + (size_t(stored.y() + r) * size_t(image.matwidth) + size_t(stored.x())) * 3,
                         qsizetype(stored.width()) * 3);
        if (!writer.WriteRawFrame(bytes)) return false;
    }
    return writer.Finish(ResultWriter::Extremes::LastFrame);
}

}  // namespace scint
