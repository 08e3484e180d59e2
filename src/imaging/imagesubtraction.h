#pragma once
// Interactive subtraction: a base image minus a factor times a second image, frame by frame,
// as the subtraction dialog shows it and saves it. Both images are read in read mode 4 (64 x 64
// and 128 x 128 presented as 256 x 256), 16-bit.
//
// Every frame of a saved result keeps negative differences as 16-bit counts, held within
// -32768 .. 32767, and the result's header carries the extremes of all its frames.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

class QWidget;

namespace scint {

class Image;
class ResultWriter;

// The read mode both images are opened with.
inline constexpr int kSubtractionReadMode = 4;
// The dataset types the two images may have: static, derived and tomographic.
inline constexpr int kSubtractionTypes[] = {0, 2, 4};

// base - factor x sub in single precision, truncated toward zero, held within 16 bits.
int16_t SubtractedPixel(int16_t base, int16_t sub, float factor);

// The difference of n pixels into out; returns the largest difference, at least 1 (the
// maximum the result's window is taken from).
int SubtractFrame(const int16_t* base, const int16_t* sub, size_t n, float factor, int16_t* out);

// Why the two images cannot be subtracted: they present different matrices, or the image to
// subtract has fewer frames than the base image. Empty when they fit.
QString SubtractionMismatch(const Image& base, const Image& sub);

// Writes every frame of base - factor x sub into an open result: the base image's dataset
// type and frame count (a derived image, type 2, for a single frame), its presented matrix and
// pixel size. The images read each frame in turn (they are left at the last). False when the
// result could not be written (its message has been shown).
bool WriteSubtraction(ResultWriter& writer, Image& base, Image& sub, float factor);

// The dataset type of the result.
int SubtractionResultType(Image& base);

// "Save..": asks for the result's name (the naming step: typed, or read while a protocol
// replays, recorded while one is recorded; a name among `inputs` is refused there) and writes
// the result. True when it was written; false when the naming was cancelled or the result
// could not be made (which has been said).
bool SaveSubtractionResult(QWidget* owner, Image& base, Image& sub, float factor, const QStringList& inputs);

}  // namespace scint
