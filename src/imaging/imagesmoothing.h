#pragma once
// Kernel smoothing: a smoothed copy of an image of the current study. Every frame is
// correlated with a 3 x 3 or 5 x 5 kernel of weights and divided by the weights that fall
// inside the frame, so border and corner pixels are smoothed with the part of the kernel that
// covers the image. A protocol may instead ask for the maxima and lines mode on a static
// image: the frame becomes 100 at its local maxima and along lines traced through the rows and
// columns richest in maxima, 0 elsewhere.
//
// The source is read in read mode 2 (imagingtoolkit.h): a 64 x 64 matrix is smoothed, and
// stored, as 128 x 128 with half its pixel size.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

class QWidget;

namespace scint {

inline constexpr int kMaxKernelWeights = 25;
using KernelWeights = std::array<float, kMaxKernelWeights>;

// Kernel flags: 0 a 3 x 3 kernel, 1 a 5 x 5 kernel, 2 or more the maxima and lines mode.
inline constexpr int kKernel3x3 = 0;
inline constexpr int kKernel5x5 = 1;
inline constexpr int kMaximaAndLines = 2;

// The side of the kernel of a flag (3 for the maxima mode too).
inline int KernelSize(int flag) { return flag == kKernel5x5 ? 5 : 3; }
// The weights the dialog starts from: 1 2 1 / 2 4 2 / 1 2 1, or the 5 x 5 cone; all 0 for
// any other flag.
KernelWeights DefaultKernel(int flag);
// The weights as their edit shows them ("%.0f" each, separated by commas).
QString KernelText(int flag, const KernelWeights& weights);
// Reads "%f,%f,..." of KernelSize(flag)^2 numbers from text into the weights in row order;
// weights after the last number found keep their values. Returns the count read.
int ParseKernel(const QString& text, int flag, KernelWeights* weights);

// Replaces every pixel by the weighted sum of its K x K neighbourhood divided by the sum of
// the weights that fall inside the frame (weight[r * K + c] takes the pixel c - K/2 columns
// right and r - K/2 rows down); a pixel whose weights inside the frame add up to 0 stays as
// it is. Values are truncated and saturated to 16 bits.
void ApplyKernel(int16_t* frame, int w, int h, const float* weights, int K);
// The map of local maxima: 100 where a pixel holds the largest value of its 3 x 3
// neighbourhood (the first in row order among equals) and that value is above 0, else 0.
void MarkMaxima(int16_t* frame, int w, int h);
// The maxima and lines mode: MarkMaxima, then lines traced through the peak rows and columns
// of the map (those holding the most maxima among their neighbours two either side) from
// maximum to maximum, drawn as 100.
void MaximaAndLines(int16_t* frame, int w, int h);

// The argument record of a step (the codec of its protocol lines).
struct SmoothingArgs {
    QString source;
    QString newname;
    int flag = kKernel3x3;
    KernelWeights weights{};

    // The lines a recorded step holds after its step line: the names, the flag and, for a
    // kernel, the weights in digits that read back as the same numbers.
    QStringList Lines() const;
    // Reads them back in a replay (weights from 0 where the line gives fewer); false when the
    // replay has been stopped.
    bool Replay();
};

// Smooths the source into the new dataset: 0 when written; -1 when refused (the reason was
// shown and a running replay stopped), also for a CT dataset.
int SmoothImage(QWidget* owner, const SmoothingArgs& args);

}  // namespace scint
