#pragma once
// Two small dialogs of the image popups: one image value shown with a Save into a register
// ("Image data"), and the frame number of an image ("Set frame number").
#include "protocol/scratchpaddialogs.h"

#include <QString>

class QLabel;
class QPushButton;
class QSpinBox;

namespace scint {

class Image;
class ScratchpadRegisters;

// Shows one value of an image under its caption, with a line that says what it is of when
// `note` is given. Save asks for the register (the register dialog records its number while a
// protocol is recorded) and stores the value there.
class TGetTotalImageCountsDlg : public QDialog {
public:
    TGetTotalImageCountsDlg(QWidget* owner, const QString& value, const QString& caption, ScratchpadRegisters* registers,
                            const QString& note = QString());

    void Save();
    // The register the value went to; 0 while it was not saved.
    int SavedRegister() const { return saved_; }

    QLabel* ValueText = nullptr;
    QLabel* NoteText = nullptr;  // null without a note
    QPushButton* SaveButton = nullptr;
    QPushButton* CloseButton = nullptr;

private:
    QString value_;
    ScratchpadRegisters* registers_;
    int saved_ = 0;
};

// "Set frame nbr": a spin box from 1 to the image's frame count, preset to its current frame.
// Ok makes the chosen frame the image's current frame; Cancel is disabled while recording.
class TSetFrameNumberDlg : public ProtocolLockedDialog {
public:
    TSetFrameNumberDlg(QWidget* owner, Image* image);

    void Ok();
    void Cancel();
    int FrameNumber() const { return frame_; }

    QSpinBox* FrameNumberSpinBox = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool Locked() const override;

private:
    Image* image_;
    int frame_ = 0;
};

}  // namespace scint
