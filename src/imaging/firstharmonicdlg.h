#pragma once
// "Create first harmonic images from gated first pass": the names of the amplitude and the
// phase image for the gated image the caller opened. Ok writes both and closes, or says why
// not and stays open; Cancel is ignored while recording. While a protocol is replayed the
// constructor reads both names and does the whole work, and the dialog is not shown.
#include "imaging/firstharmonic.h"
#include "protocol/scratchpaddialogs.h"

#include <QString>

class QLineEdit;
class QPushButton;

namespace scint {

class Image;

class TCreateFHImagesDlg : public ProtocolLockedDialog {
public:
    // image: the source, opened in read mode 2 (not owned); source: its dataset name.
    TCreateFHImagesDlg(QWidget* owner, Image* image, const QString& source);

    void FormShow();
    void Ok();
    void Cancel();
    bool Created() const { return created_; }

    QLineEdit* CreateFHImagesAmplEdit = nullptr;
    QLineEdit* CreateFHImagesPhaseEdit = nullptr;
    QPushButton* CreateFHImagesOkButton = nullptr;
    QPushButton* CreateFHImagesCancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    Image* image_;
    QString source_;
    bool created_ = false;
};

}  // namespace scint
