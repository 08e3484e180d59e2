/*
 * Builds two small modal dialogs, one that stores a shown value in a scratchpad register and one
 * that sets an image's current frame. Each widget signal leads to a public method, so the same
 * step can be taken from code. Both look at the protocol state in their own way: the save goes
 * through the register dialog, while the frame dialog refuses Cancel as long as a protocol is
 * recorded.
 */
#include "processing/imagedialogs.h"

#include "display/image.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace scint {

TGetTotalImageCountsDlg::TGetTotalImageCountsDlg(QWidget* owner, const QString& value, const QString& caption,
                                                 ScratchpadRegisters* registers, const QString& note)
    : QDialog(owner), value_(value), registers_(registers) {
    setObjectName(QStringLiteral("GetTotalImageCountsDlg"));
    setWindowTitle(caption);
    setModal(true);
    ValueText = new QLabel(value, this);
    ValueText->setObjectName(QStringLiteral("ValueText"));
    ValueText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SaveButton = new QPushButton(QStringLiteral("Save"), this);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SaveButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ValueText);
    // The note label is made only for a note with text, so NoteText has to be tested before use.
    if (!note.isEmpty()) {
        NoteText = new QLabel(note, this);
        NoteText->setObjectName(QStringLiteral("NoteText"));
        layout->addWidget(NoteText);
    }
    layout->addLayout(buttons);
    connect(SaveButton, &QPushButton::clicked, this, [this] { Save(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { accept(); });
}

void TGetTotalImageCountsDlg::Save() {
    const int reg = GetScratchpadRegOffset(this, kFirstResultRegister);
    // A number outside the result registers counts as no choice: nothing is stored and this dialog
    // stays open for another try.
    if (reg < kFirstResultRegister || reg > kScratchpadRegisters) return;
    if (registers_) registers_->PutSPRegister(reg, value_);
    saved_ = reg;
    accept();
}

TSetFrameNumberDlg::TSetFrameNumberDlg(QWidget* owner, Image* image) : ProtocolLockedDialog(owner), image_(image) {
    setObjectName(QStringLiteral("SetFrameNumberDlg"));
    setWindowTitle(QStringLiteral("Set frame nbr"));
    setModal(true);
    FrameNumberSpinBox = new QSpinBox(this);
    FrameNumberSpinBox->setObjectName(QStringLiteral("FrameNumberSpinBox"));
    // At least one frame is assumed, which keeps the range valid and the clamp's lower bound at or
    // below its upper one. A current frame of 7 in an image of 5 frames is preset as 5.
    const int frames = image ? std::max(1, image->nframes) : 1;
    FrameNumberSpinBox->setRange(1, frames);
    FrameNumberSpinBox->setValue(image ? std::clamp(image->curframe, 1, frames) : 1);
    // FrameNumber gives the preset frame until Ok takes another.
    frame_ = FrameNumberSpinBox->value();
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setEnabled(!ProtocolRecording());
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Frame nbr:"), this));
    row->addWidget(FrameNumberSpinBox);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

bool TSetFrameNumberDlg::Locked() const { return ProtocolRecording(); }

void TSetFrameNumberDlg::Ok() {
    frame_ = FrameNumberSpinBox->value();
    // Only the number is changed here; the frame is neither read nor drawn.
    if (image_) image_->curframe = frame_;
    accept();
}

void TSetFrameNumberDlg::Cancel() {
    // The base class's reject is called by name below, past the override in any class between, so
    // the lock is tested here first.
    if (Locked()) return;
    QDialog::reject();
}

}  // namespace scint
