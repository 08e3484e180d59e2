#pragma once
// "Convert gated to ungated": the result's name, the number of intervals to add and the start
// interval (or a comma list of intervals) for the gated tomographic image the caller opened.
// Ok writes the result and closes, or says why not and stays open. While a protocol is
// replayed the constructor does the whole work from the recorded lines and the dialog is not
// shown.
#include "imaging/gatedtoungated.h"
#include "protocol/scratchpaddialogs.h"

#include <QString>

class QLineEdit;
class QPushButton;

namespace scint {

class Image;

class TGatedToUngatedDlg : public ProtocolLockedDialog {
public:
    // image: the source, opened in read mode 3 (not owned); path, source: its file and name.
    TGatedToUngatedDlg(QWidget* owner, Image* image, const QString& path, const QString& source);

    // Gathers the arguments, writes the result and records the lines; false when an argument
    // is missing or refused (nothing is written).
    bool CreateImages();
    void Ok();
    void Cancel();

    // A result dataset was written (by Ok, or by the replay in the constructor).
    bool Created() const { return created_; }

    QLineEdit* GatedToUngatedStartIntervalEdit = nullptr;
    QLineEdit* GatedToUngatedNbrIntervalsEdit = nullptr;
    QLineEdit* GatedToUngatedDatasetNameEdit = nullptr;
    QPushButton* GatedToUngatedOkButton = nullptr;
    QPushButton* GatedToUngatedCancelButton = nullptr;

protected:
    bool Locked() const override;

private:
    Image* image_;
    QString path_;
    QString source_;
    bool created_ = false;
};

}  // namespace scint
