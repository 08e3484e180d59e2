#pragma once
// Image arithmetic: a new image of the current study from one image, or from two images of
// the same matrix, by a pixel formula (weighted sum, product, quotient, logarithm,
// exponential, geometric mean), by a geometric operation (half-size reduction, rotation,
// mirroring with a shift) or by masking with a stored ROI (keeping its inside or its outside).
//
// The sources are read in read mode 15 (imagingtoolkit.h): a 128 x 128 study is computed, and
// stored, as 256 x 256 with half its pixel size; every frame of image 1 is computed, image 2's
// frame of the same number with it. Results are signed 16-bit (saturated, never wrapped).
#include "imaging/imagingtoolkit.h"

#include <QString>
#include <QStringList>
#include <cstdint>

class QWidget;

namespace scint {

// Operation codes: the dialog's operation and the sub-code of the protocol step.
enum ArithmeticOperation : int {
    kImageAddSubtract = 0,  // A*I1 + B*I2 + C (image 2 optional)
    kImageMultiply = 1,     // A*I1*I2 + C
    kImageDivide = 2,       // A*I1/I2 + C, C where I2 <= 0
    kImageLogarithm = 3,    // A*ln(B*I1 + C), 0 where the argument is not above 0
    kImageExponential = 4,  // A*exp(B*I1) + C, 32767 where B*I1 >= 40
    kImageMinify = 5,       // half size: 2 x 2 sums (means for CT)
    kImageROIInclude = 6,   // the inside of a ROI kept
    kImageROIExclude = 7,   // the outside of a ROI kept
    kImageRotate = 8,       // turned by A degrees, counter-clockwise as shown
    kImageMirror = 9,       // mirrored around the vertical axis, shifted by B, C (1/100 mm)
    kImageGeometricMean = 15,
};
inline constexpr int kArithmeticOperations = 11;
// The codes in the order of the dialog's radio buttons and of the menu items.
inline constexpr int kArithmeticCodes[kArithmeticOperations] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15};

bool IsArithmeticOperation(int code);
// Multiply, divide and the geometric mean cannot do without image 2.
bool NeedsImage2(int code);
bool IsMaskOperation(int code);
// The menu item of an operation, and the operation of a menu item (15 for any other item).
const char* ArithmeticItem(int code);
int ArithmeticOperationOfItem(const QString& item);

struct ArithmeticFrameParams {
    int operation = kImageAddSubtract;
    double A = 1.0, B = 0.0, C = 0.0;
    bool ct = false;                            // modality "CT": minify averages
    float pixelwidth = 0.0f, pixelheight = 0.0f;  // mm of the frame as computed (mirror shift)
};

// One result frame of a pixel formula or geometric operation (not the masks) from a w x h
// frame of image 1 and, where it takes one, of image 2 (i2 null: no image 2). `out` receives
// w x h pixels, or (w / 2) x (h / 2) for minify.
void ArithmeticFrame(const ArithmeticFrameParams& p, const int16_t* i1, const int16_t* i2, int w, int h,
                     int16_t* out);

// The constants as the dialog holds them: 1, 0, 0 at first; a text changes them as
// TakeRegisterConstant says.
struct ArithmeticConstants {
    float A = 1.0f, B = 0.0f, C = 0.0f;
};

// The argument record of a step (the codec of its protocol lines).
struct ArithmeticArgs {
    QString image1;
    QString image2;  // empty: no image 2; for the masks the ROI dataset
    QString newname;
    QString textA, textB, textC;  // as typed: a number or "#n"

    // The six lines a recorded step holds after its step line.
    QStringList Lines() const;
    // Reads them back in a replay; false when the replay has been stopped.
    bool Replay();
};

// Resolves the constants into *constants and writes the result of operation `code`.
// 0 when the result was written; -1 when not: without an image-1 name or a new name nothing
// is said, every other refusal shows its message (and stops a running replay, except for
// images of different sizes, after which a replay goes on with its next step).
int CreateImage(QWidget* owner, int code, const ArithmeticArgs& args, ArithmeticConstants* constants);

}  // namespace scint
