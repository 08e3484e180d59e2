#pragma once
// Frequency filtering: a filtered copy of an image of the current study. Every frame passes
// through the two-dimensional frequency filter of the display layer (Filter2, imagemath.h),
// a Butterworth low-pass or an edge-enhancing filter with a cut-off (a fraction of the Nyquist
// frequency) and an order.
//
// The source is read in read mode 2 (imagingtoolkit.h): a 64 x 64 matrix is filtered as it is
// stored and then enlarged to 128 x 128 (half the pixel size); the filter takes square frames
// of 64, 128, 256 and 512 pixels only. The frames of a dynamic, gated or tomographic source
// are filtered many at a time, shared among the processor's cores.
#include <QString>
#include <QStringList>
#include <array>

class QWidget;

namespace scint {

inline constexpr int kButterworthFilter = 1;
inline constexpr int kEdgeEnhancementFilter = 2;

// The filter's response as the dialog draws it: at the 100 frequencies i / 100 of the Nyquist
// frequency, 1 / ((f / cutoff)^(2 order) + 1) for Butterworth and f times that for edge
// enhancement. The curve shows the shape; the gain of the edge filter in the image is k, the
// frequency in cycles per image width, where the curve shows f.
std::array<float, 100> FilterResponse(int type, float cutoff, int order);

// Why a cut-off and an order cannot be used (0 < cut-off <= 1, 1 <= order <= 20); empty when
// they can.
QString FilterParameterError(float cutoff, int order);

// The argument record of a step (the codec of its protocol lines).
struct FilterArgs {
    QString source;
    QString newname;
    int type = kButterworthFilter;
    float cutoff = 0.25f;
    int order = 6;

    // The lines a recorded step holds after its step line: the names, the filter type, and
    // the cut-off and order ("%.3f %d" when that holds the cut-off exactly, otherwise in the
    // digits that do).
    QStringList Lines() const;
    // Reads them back in a replay. An empty line directly behind the step line (left by steps
    // stored with their own line end) is passed over. A step of sub-code 0 holds the names
    // only: Butterworth, 0.25, 6. False when the replay has been stopped.
    bool Replay(int subcode);
};

// Filters the source into the new dataset: 0 when written; -1 when refused (the reason was
// shown and a running replay stopped).
int FilterImage(QWidget* owner, const FilterArgs& args);

}  // namespace scint
