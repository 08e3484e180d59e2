#pragma once
// "Create MIP image": the angular increment, the cut-off and the name of a rotating
// maximum-intensity projection of a slice stack, written as a new dataset of the stack's
// type. The projections are computed off the user-interface thread, with progress and a
// Cancel; the dataset appears in the study only once it is whole.
//
// Protocol lines after the source's name line: the result name ("%s") and the cut-off and
// increment ("%d %d"), recorded once the dataset is written. In a replay the dialog shows the
// recorded values and runs Ok by itself after 500 ms.
#include "tomography/mip.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

class QLineEdit;
class QPushButton;
class QTimer;

namespace scint {

class Image;

// True, after telling the user, when the current study's dataset of that name is one of the
// input files: a result is never written over its own input.
bool WouldOverwriteInput(const QString& name, const QStringList& inputPaths);

class TCreateMIPImageDlg : public QDialog {
public:
    // `slices`: the stack's image (read mode 2), owned by the caller. Its slices are loaded
    // (and resampled when their width asks for it) here.
    TCreateMIPImageDlg(QWidget* owner, Image* slices);

    void FormShow();
    void StartProtocolProcessing();
    void Ok();
    void Cancel();

    // The dataset was written (and, while recording, its lines recorded).
    bool Created() const { return created_; }
    const MipPlan& Plan() const { return plan_; }
    const std::vector<int16_t>& SliceStack() const { return sliceStack_; }

    QLineEdit* CreateMIPImageAngularIncEdit = nullptr;
    QLineEdit* CreateMIPImageDatasetNameEdit = nullptr;
    QLineEdit* CreateMIPImageCutOffEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QTimer* CreateMIPImageProtocolTimer = nullptr;

    int angularIncrement = 3;
    int cutOff = 10;

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;

private:
    // Ends a replayed step that cannot go on: the protocol stops and the dialog closes.
    void StopReplay();
    // Computes the series into the open file with a progress dialog; false when cancelled or
    // not written.
    bool CreateMIPImage(int fd, int increment);

    Image* sourceImage_;
    NMdataset_entry header_;
    MipSource source_;
    MipPlan plan_;
    std::vector<int16_t> sliceStack_;
    bool created_ = false;
    bool running_ = false;
};

}  // namespace scint
