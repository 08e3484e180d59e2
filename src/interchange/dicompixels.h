#pragma once
// Pixel conversions of the DICOM import: the values of the file become the bytes of a
// dataset frame (16-bit values as stored or rescaled, 8-bit PET values scaled by slope,
// duration and calibration, palette indices turned into RGB, planar RGB interleaved), and the
// frame order of tomographic and gated tomographic acquisitions.
#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <vector>

namespace scint {

// The colour encodings of three-sample data that the import converts to RGB.
enum class DicomColour { Rgb, YbrFull, YbrFull422 };

struct DicomPixelKind {
    int samplesperpixel = 1;
    int imagedepth = 2;          // bytes per value
    bool pixelsigned = false;    // 16-bit values are signed (Pixel Representation 1)
    bool brightview = false;     // 16-bit values rescaled by rescaleslope
    bool petimage = false;       // 8-bit values scaled to activity
    bool palette = false;        // photometric "PALETTE COLOR": bytes are palette indices
    DicomColour colour = DicomColour::Rgb;  // of three-sample data
    float rescaleslope = 1.0f;
    float frameduration = 1.0f;  // seconds
    float dosecalibration = 1.0f;
    QByteArray paletteRGB;       // 3 bytes per entry

    bool Colour() const { return samplesperpixel != 1; }
    // Bytes of one frame of that many pixels in the file and in the dataset.
    int64_t FileFrameBytes(int64_t pixels) const;
    int64_t DatasetFrameBytes(int64_t pixels) const;
};

// What a conversion saw.
struct DicomPixelStats {
    int maximum = 0;      // largest value (255 for colour data, 0 for rescaled 16-bit data)
    int64_t clipped = 0;  // values beyond the 16-bit range of the dataset, saturated
};

// Converts values of the file into dataset bytes. 16-bit values keep their value, unsigned
// ones above 32767 saturated at 32767 (the dataset holds signed values); palette indices
// become their RGB entries; YBR colour becomes RGB as pydicom converts it (full range,
// ITU T.871; YBR_FULL_422 pairs of pixels share their chroma). Palette data gives 3 bytes per
// input byte, YBR_FULL_422 3 per 2, everything else as many bytes as it takes; an odd
// trailing byte of 16-bit data is copied as it is. stats (may be null) adds what was seen.
QByteArray ConvertPixels(const DicomPixelKind& kind, QByteArrayView in, DicomPixelStats* stats);

// Full-range YBR triples into RGB, in place.
void YbrFullToRgb(uint8_t* triples, int64_t pixels);

// Three planes of width * height bytes (red, green, blue; or Y, Cb, Cr with ybr set)
// interleaved into RGB triples; a pixel whose bit is set in the overlay plane (bit i % 8 of
// byte i / 8) becomes white. The input is cut or padded with zeros to the three planes.
QByteArray InterleavePlanes(QByteArrayView planes, int64_t pixels, const QByteArray& overlay, bool ybr = false);

// Frame positions in the dataset of the frames as they follow one another in the file; -1
// where a frame has no place. A view or time-slot number of 0 (vector missing or short) puts
// the frame at its own position in the file order.
// Tomographic: frames of ndetectors detectors one after the other, each placed by its view.
std::vector<int> TomoFramePlaces(int nframes, int ndetectors, const std::vector<int>& views);
// Gated tomographic, one detector: by view and time slot, time slot after time slot, each
// with all views (viewsPerSlot views). Two detectors: the first detector's frames for every
// time slot, then the second's, each detector holding half of the views.
std::vector<int> GatedTomoFramePlaces(int nframes, int ndetectors, int timeslots, int viewsPerSlot,
                                      const std::vector<int>& views, const std::vector<int>& timeslotsOf);

}  // namespace scint
