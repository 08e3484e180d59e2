#pragma once
// Ventilation/perfusion ratio images: a ventilation tomogram divided by a perfusion tomogram
// slice by slice and pixel by pixel, normalised so that the normal ratio reads 100, clipped to
// 0 .. 300. With a CT tomogram the lungs are found on every CT slice (the outline of the region
// of CT values above 750), ventilation outside them is removed, the ratio is 0 where the CT
// value exceeds 499, and a lung mask dataset "lunge" is written as well.
//
// All sources are read in read mode 2 and must present one matrix; perfusion and CT must hold
// at least the ventilation's slices.
#include "imaging/imagingtoolkit.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class QWidget;

namespace scint {

// The name of the lung mask.
inline constexpr char kLungMaskName[] = "lunge";

// The outline of the lungs on a CT slice of w x h (stored values, Hounsfield units + 1000):
// the region of values above 750 inside the box x from .. x to, y from .. y to, thinned and
// traced from the middle row up (roiregion.h), joined by straight lines. Empty when there is no
// region or its trace would reach 5 * h points.
std::vector<QPoint> FindLungOutline(const int16_t* ct, int w, int h, int xfrom, int xto, int yfrom, int yto);

struct VPParams {
    int cutoff = 20;     // percent of the ventilation maximum
    int normalisation = 0;  // 0: per slice by the maxima; 1: by the sums over the bright middle slices
};

// One ratio slice (and, with CT, one mask slice) from the slices V, P and C (CT, or null) of
// w x h. `T` is the ventilation threshold, `F` the normalising factor. V is changed: pixels
// outside `outline` (when it masks anything) become 0.
void VPRatioSlice(int16_t* V, const int16_t* P, const int16_t* C, int w, int h, int T, float F,
                  const std::vector<QPoint>& outline, int16_t* ratio, int16_t* mask);

// The argument record of a step (the codec of its protocol lines).
struct VPRatioArgs {
    QString ventilation, perfusion, ct;  // ct empty: none
    QString newname;
    int cutoff = 20;
    int maximum = 300;  // recorded and replayed; the ratio is clipped at 300 whatever it says
    int normalisation = 0;

    // The seven lines a recorded step holds after its step line ("-" for no CT).
    QStringList Lines() const;
    // Reads them back; the CT line is read only when the step's sub-code is above 0. A
    // normalisation other than 0 or 1 is refused. False when the replay has been stopped.
    bool Replay(int subcode);
};

// Writes the ratio dataset (and with CT the mask). Every refusal shows its message (and stops
// a running replay) and writes nothing. True when written.
bool CreateVPRatioImages(QWidget* owner, const VPRatioArgs& args);

}  // namespace scint
