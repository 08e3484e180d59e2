#pragma once
// The image-processing functions on a processing window: studies with images of known
// pixels, readers of the result datasets, replays of recorded lines, and numpy transcriptions
// of the enlargements the read modes apply.
#include "curves_fixture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class QComboBox;
class QDialog;

namespace scint::pwtest {

using Frame = std::vector<int16_t>;

// An image dataset as it lies in its file.
struct StoredImage {
    DatasetBlocks blocks;
    std::vector<Frame> frames;  // nframes frames of the header's matrix
    QByteArray bytes;           // the whole file
    const NMdataset_entry& h() const { return blocks.header; }
};

// A replayed step that is refused: its lines, the one message it gives, and whether the
// replay goes on behind it.
struct Refusal {
    QStringList lines;
    const char* message;
    bool goesOn = false;
};

class ImagingTest : public CurvesTest {
protected:
    void SetUp() override;
    StoredImage ReadImage(const QString& studyId, const QString& name);
    // The names of the study's datasets, as its dataset list shows them.
    QStringList Names(const QString& studyId);
    // Replays the lines (an end line is added) on the window; false when the replay did not end.
    bool Replay(TProcesWindow* w, const QStringList& lines);
    static void Choose(QComboBox* combo, const QString& text);
    // Replays each refused step on the window: its message, and the replay stopped at it
    // (or going on behind it).
    void ExpectRefusals(TProcesWindow* w, const std::vector<Refusal>& cases);
    // Answers the dialog that a call inside a driver action opens (the driver looks for
    // dialogs again only once its action has returned): schedule it, then make the call.
    // Nothing is answered once `outer` has closed.
    static void AnswerNested(QDialog* outer, std::function<void(QDialog*)> answer, int tries = 500);
    // The same for the naming step: the name typed and Ok pressed.
    static void NameNested(QDialog* outer, const QString& name);
    // Records the steps that `steps` runs on window a and returns the recorded lines (without
    // the name line).
    QStringList Record(const std::function<void()>& steps);
};

// Frames of a dataset file read by numpy after an enlargement: each n x n frame doubled by
// interpolation as the read modes do (the last row and column 0), `times` times.
std::vector<Frame> NumpyEnlarged(const QString& path, int n, int frames, int times, QString* error);

}  // namespace scint::pwtest
