#pragma once
// Gated to ungated: an ordinary tomographic acquisition (type 4) from a gated one (type 8).
// For every projection the frames of a chosen set of gate intervals, as the source image
// presents them, are added (saturating at 32767); the source's frames lie interval by
// interval, frame (g - 1) * P + p holding projection p of interval g.
//
// The intervals are a start interval s with a count n (s, s + 1, ..., s + n - 1) or a comma
// list ("1,2,7,8") of which the first n are taken. The source is read in read mode 3: a
// 64 x 64 acquisition is written as 128 x 128 with half its pixel size.
#include "imaging/imagingtoolkit.h"

#include <QString>
#include <QStringList>
#include <vector>

class QWidget;

namespace scint {

// The intervals a count and an interval text choose out of G gate intervals. Every comma
// entry must be a whole number of at least 1 (no blanks, no empty entries), the count at
// least 1 and at most G, a list must hold at least n entries, and each interval taken must
// lie within 1 .. G. False, with the reason in *problem, otherwise.
bool GateIntervals(const QString& text, int n, int G, std::vector<int>* intervals, QString* problem);

// The argument record of a step (the codec of its protocol lines).
struct GatedToUngatedArgs {
    QString newname;
    int count = 0;       // n
    QString intervals;   // as typed: a start interval or a comma list

    // The three lines a recorded step holds after its dataset line.
    QStringList Lines() const;
    // Reads them back in a replay (the interval text whole); false when the replay has been
    // stopped.
    bool Replay();
};

// Writes the ungated result of the source image (opened in read mode 3 from the dataset
// `source`, at `path`). Every refusal shows its message (and stops a running replay) and
// writes nothing. True when the result was written.
bool ConvertGatedToUngated(QWidget* owner, Image& image, const QString& path, const QString& source,
                           const GatedToUngatedArgs& args);

}  // namespace scint
