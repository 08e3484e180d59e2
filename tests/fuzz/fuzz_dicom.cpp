// libFuzzer entry for the DICOM reader: the walk over the elements, the attribute map, the
// trace lines and the pixel conversions of what the map collected. Input: one selector byte
// (the mailbox's start offset: even 136, odd 0; bit 1 BrightView rescaling, bits 2 and 3 the
// YBR colour conversions), then the file's bytes. fuzz_dicomimport runs the whole import. Besides not crashing,
// the walk must stay inside the file and move forward. Seeds (tests/fuzz/corpus/fuzz_dicom): the
// selector byte and files made by tests/interchange/data/make_dicom_fixtures.py.
#include "interchange/dicomattributes.h"
#include "interchange/dicomimporttrace.h"
#include "interchange/dicompixels.h"
#include "interchange/dicomwalk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace scint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const int startOffset = data[0] % 2 ? 0 : 136;
    DicomImportState s;
    DicomImportConfig config;
    int64_t last = -1;
    WalkDicom(bytes, startOffset, [&](const DicomElement& e) {
        if (e.offset <= last || e.valueOffset > bytes.size()) __builtin_trap();
        if (!e.entered && e.valueOffset + int64_t(e.length) > bytes.size()) __builtin_trap();
        last = e.offset;
        DicomImportTrace::ListLine(e);
        DicomImportTrace::InfoLine(e, bytes);
        ApplyDicomElement(s, config, e, e.entered ? QByteArrayView() : QByteArrayView(bytes).sliced(e.valueOffset, e.length));
    });
    if (!s.pixelsgiven) return 0;
    if (s.pixeloffset < 0 || s.pixeloffset + s.pixellength > bytes.size()) __builtin_trap();
    const QByteArrayView pixels = QByteArrayView(bytes).sliced(s.pixeloffset, s.pixellength);
    ResolvePrivateCounts(s);
    DicomPixelKind kind;
    kind.samplesperpixel = s.samplesperpixel;
    kind.imagedepth = s.header.imagedepth;
    kind.pixelsigned = s.pixelsigned;
    kind.petimage = s.petimage;
    kind.brightview = data[0] & 2;
    kind.palette = s.photometric == "PALETTE COLOR";
    kind.colour = (data[0] & 4) ? DicomColour::YbrFull : (data[0] & 8) ? DicomColour::YbrFull422 : DicomColour::Rgb;
    kind.paletteRGB = s.palette;
    kind.rescaleslope = s.rescaleslope;
    kind.frameduration = s.frameduration;
    kind.dosecalibration = s.dosecalibration;
    const QByteArrayView some = pixels.first(std::min<qsizetype>(pixels.size(), 1 << 16));
    DicomPixelStats stats;
    const QByteArray out = ConvertPixels(kind, some, &stats);
    // 16-bit values end up within the dataset's signed range, and only values beyond it count
    // as clipped; colour expands at most 3 : 1.
    if (stats.clipped < 0 || stats.clipped > some.size() || out.size() > 3 * some.size()) __builtin_trap();
    if (!kind.Colour() && kind.imagedepth == 2 && !kind.brightview && stats.maximum > 32767) __builtin_trap();
    const int64_t area = int64_t(std::max<int16_t>(s.header.imagewidth, 0)) * std::max<int16_t>(s.header.imageheight, 0);
    InterleavePlanes(some, std::min<int64_t>(area, 1 << 14), s.overlaydata[0], data[0] & 4);
    const int frames = std::min<int>(s.header.nframes, 4096);
    for (int p : TomoFramePlaces(frames, s.ndetectors, s.viewvector))
        if (p >= frames) __builtin_trap();
    for (int p : GatedTomoFramePlaces(frames, s.ndetectors, s.header.nframephase[1], s.header.nframephase[2], s.viewvector,
                                      s.timeslotvector))
        if (p >= frames) __builtin_trap();
    return 0;
}
