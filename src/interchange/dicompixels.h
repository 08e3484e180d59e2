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

struct DicomPixelKind {
    int samplesperpixel = 1;
    int imagedepth = 2;          // bytes per value
    bool brightview = false;     // 16-bit values rescaled by rescaleslope
    bool petimage = false;       // 8-bit values scaled to activity
    bool palette = false;        // photometric "PALETTE COLOR": bytes are palette indices
    float rescaleslope = 1.0f;
    float frameduration = 1.0f;  // seconds
    float dosecalibration = 1.0f;
    QByteArray paletteRGB;       // 3 bytes per entry
};

// Converts values of the file into dataset bytes; *maximum gets the largest value copied
// (255 for colour data, 0 for rescaled 16-bit data). Palette data gives 3 bytes per input
// byte, everything else as many bytes as it takes; an odd trailing byte of 16-bit data is
// copied as it is.
QByteArray ConvertPixels(const DicomPixelKind& kind, QByteArrayView in, uint16_t* maximum);

// Three planes of width * height bytes (red, green, blue) interleaved into RGB triples; a
// pixel whose bit is set in the overlay plane (bit i % 8 of byte i / 8) becomes white. The
// input is cut or padded with zeros to the three planes.
QByteArray InterleavePlanes(QByteArrayView planes, int64_t pixels, const QByteArray& overlay);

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
