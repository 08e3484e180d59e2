/*
 * Lets the user compute a register from an equation, choose a first register or type a text into
 * one, each either by hand, while a protocol is recorded, or during replay. A dialog's constructor
 * reads the protocol lines that its Ok or Insert records, in the same order, so the two must be
 * changed together. The constructor may also end the replay, so the functions that open the
 * dialogs note the replay state before building them. Results reach the caller through the shared
 * register table or an int pointer, which must outlive the dialog.
 */
#include "protocol/scratchpaddialogs.h"

#include "platform/dialogparts.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "protocol/processinghost.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace scint {

namespace {

// Accepted as proposed, the pair multiplies register 20 by 1.0 and stores it back without
// decimals, right-aligned to 7 characters: 12.7 becomes "13" after five spaces.
const QString kProposedEquation = QStringLiteral("#20 = #20*1.0");
const QString kProposedFormat = QStringLiteral("7.0f");

// Asked afresh at each call, because a replay can end while a dialog is open and its lock must
// then open too.
bool RecordingOrReplaying() { return protocolstate().protcreat != 0 || ProtocolReplaying(); }

}  // namespace

// QDialog sends both Esc and the close box here, so this one override covers them. Ok is
// unaffected, since accept() does not pass through it.
void ProtocolLockedDialog::reject() {
    if (Locked()) return;
    QDialog::reject();
}

// ---------------------------------------------------------------- equation

TEditScratchpadRegDlg::TEditScratchpadRegDlg(QWidget* owner, ScratchpadRegisters* registers)
    : ProtocolLockedDialog(owner), registers_(registers) {
    setWindowTitle(QStringLiteral("Edit register equation"));
    EditScratchpadRegEquationEdit = new QLineEdit(this);
    EditScratchpadRegFormatEdit = new QLineEdit(this);
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    OkButton->setDefault(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Equation:"), EditScratchpadRegEquationEdit);
    form->addRow(QStringLiteral("Format:"), EditScratchpadRegFormatEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(ButtonRow(OkButton, CancelButton));
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    // Replay does the whole job in the constructor, equation line first, then format line. A
    // refused format cannot be corrected by a user here, so it ends the replay after the message,
    // whereas Ok() keeps the dialog open.
    if (ProtocolReplaying()) {
        QString equation;
        QString format;
        if (!ReadProtocolText(&equation) || !ReadProtocolText(&format)) return;  // stopped
        QString error;
        if (!ApplyRegisterEquation(registers_, equation, format, &error)) {
            ShowMessage(error);
            StopRunningProtocol();
        }
    }
}

// Recording alone locks this dialog; during replay it is not shown, so there is nothing to hold
// open.
bool TEditScratchpadRegDlg::Locked() const { return protocolstate().protcreat != 0; }

// The fields are filled on showing, not in the constructor, so each opening starts from the
// proposed texts.
void TEditScratchpadRegDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

void TEditScratchpadRegDlg::FormShow() {
    EditScratchpadRegEquationEdit->setText(kProposedEquation);
    EditScratchpadRegFormatEdit->setText(kProposedFormat);
}

void TEditScratchpadRegDlg::Ok() {
    const QString equation = EditScratchpadRegEquationEdit->text();
    const QString format = EditScratchpadRegFormatEdit->text();
    QString error;
    // Applied before anything is recorded, so a refused format leaves no lines in the protocol. An
    // unusable target is not refused: the equation is then recorded although no register changed.
    if (!ApplyRegisterEquation(registers_, equation, format, &error)) {
        ShowMessage(error);
        return;  // the dialog stays open for a better format
    }
    RecordProtocolLine(equation);
    RecordProtocolLine(format);
    accept();
}

void TEditScratchpadRegDlg::Cancel() { reject(); }

void EditScratchpadEquation(QWidget* owner, ProcessingHost& host, const QString& caption) {
    RecordedStep step(QStringLiteral("1120;") + caption);
    // Decided before the dialog reads its lines: a replay that stops there shows nothing.
    const bool replaying = ProtocolReplaying();
    // Stays true on replay, where exec() is not run, so only a dialog the user left without Ok
    // skips the commit.
    bool done = true;
    {
        TEditScratchpadRegDlg dlg(owner, Scratchpad());
        if (!replaying) done = dlg.exec() == QDialog::Accepted;
    }
    if (done) step.Commit();
    // Reached after a cancelled dialog as well, so the host's function is ended on each path.
    host.EndFunction();
}

// ---------------------------------------------------------------- register number

bool ReadProtocolRegister(int* reg, int first) {
    int n = 0;
    if (!ReadProtocolInt(&n, 0)) return false;
    // The lower bound is the caller's: 12 passes with the default first of 1 but stops the replay
    // when first is 16. *reg is assigned only after this check, so the caller keeps its preset on
    // failure.
    if (n < first || n > kScratchpadRegisters) {
        StopRunningProtocol();
        ShowMessage(QStringLiteral("Protocol-error!! Illegal register number: %1").arg(n));
        return false;
    }
    *reg = n;
    return true;
}

TGetScratchpadRegOffsetDlg::TGetScratchpadRegOffsetDlg(QWidget* owner, int* first)
    : ProtocolLockedDialog(owner), first_(first) {
    setWindowTitle(QStringLiteral("Register offset"));
    GetScratchpadRegOffsetEdit = new QLineEdit(this);
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    OkButton->setDefault(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Register nbr:"), GetScratchpadRegOffsetEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(ButtonRow(OkButton, CancelButton));
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
    // The dialog itself takes nothing below 16 (registers 1 to 15 hold the study's texts).
    if (ProtocolReplaying()) ReadProtocolRegister(first_, kFirstResultRegister);
}

bool TGetScratchpadRegOffsetDlg::Locked() const { return RecordingOrReplaying(); }

void TGetScratchpadRegOffsetDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

void TGetScratchpadRegOffsetDlg::FormShow() { GetScratchpadRegOffsetEdit->setText(QString::number(*first_)); }

void TGetScratchpadRegOffsetDlg::Ok() {
    *first_ = CToInt(GetScratchpadRegOffsetEdit->text());
    // A number such as 15 or 201 leaves the dialog open, with nothing recorded.
    if (*first_ < kFirstResultRegister || *first_ > kScratchpadRegisters) return;
    RecordProtocolLine(QString::number(*first_));
    accept();
}

void TGetScratchpadRegOffsetDlg::Cancel() {
    if (Locked()) return;
    *first_ = -1;
    QDialog::reject();
}

int GetScratchpadRegOffset(QWidget* owner, int first, const QString& caption) {
    int value = first;
    // Kept from before the constructor: if this is true and ProtocolReplaying() is false
    // afterwards, the constructor's read ended the replay. Asking only afterwards would look like
    // normal use and show the dialog.
    const bool replaying = ProtocolReplaying();
    TGetScratchpadRegOffsetDlg dlg(owner, &value);
    // Must follow the constructor, which sets the dialog's own title.
    if (!caption.isEmpty()) dlg.setWindowTitle(caption);
    if (!replaying) {
        dlg.exec();
    } else if (!ProtocolReplaying()) {
        return -1;  // the replay stopped on a missing line: store nothing
    }
    return value;
}

// ---------------------------------------------------------------- insert

TInsertScratchpadDlg::TInsertScratchpadDlg(QWidget* owner, ScratchpadRegisters* registers, int* reg,
                                           int mode, ProcessingHost* host)
    : ProtocolLockedDialog(owner), registers_(registers), reg_(reg), mode_(mode), host_(host) {
    setWindowTitle(QStringLiteral("Insert register data"));
    InsertScratchpadRegUpDown = new QSpinBox(this);
    // Out-of-range numbers are taken and turned into 1 by ChangeRegister, as typed.
    InsertScratchpadRegUpDown->setRange(-9999, 9999);
    InsertScratchpadDataEdit = new QLineEdit(this);
    InsertScratchpadDataEdit->setMaxLength(kMaxRegisterText);
    InsertScratchpadInsertButton = new QPushButton(QStringLiteral("Insert"), this);
    InsertScratchpadExitButton = new QPushButton(QStringLiteral("Exit"), this);
    InsertScratchpadInsertButton->setDefault(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Register nbr.:"), InsertScratchpadRegUpDown);
    form->addRow(QStringLiteral("Data:"), InsertScratchpadDataEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(ButtonRow(InsertScratchpadInsertButton, InsertScratchpadExitButton));
    connect(InsertScratchpadInsertButton, &QPushButton::clicked, this, [this] { Insert(); });
    connect(InsertScratchpadExitButton, &QPushButton::clicked, this, [this] { Exit(); });
    connect(InsertScratchpadRegUpDown, &QSpinBox::valueChanged, this, [this](int n) { ChangeRegister(n); });

    // Opened from the text editor, the dialog reads and writes no protocol line: a text is
    // edited within a step whose own lines would otherwise be mixed with the register's.
    if (mode_ != kInsertFromTextEditor && ProtocolReplaying()) {
        // The register line comes first in both modes, and only mode 1 has a text line after it.
        // Mode 1 can therefore store at once, while mode 0 replays just the number and leaves the
        // text to the user.
        if (!ReadProtocolRegister(reg_)) return;  // stopped
        if (mode_ == 1) {
            QString text;
            if (!ReadProtocolText(&text, kMaxRegisterText)) return;
            if (registers_) registers_->PutSPRegister(*reg_, text);
        } else {
            // The user has to supply the text through Insert, so Exit stays disabled unless the
            // replay is stopped by key.
            InsertScratchpadExitButton->setEnabled(false);
        }
    }
}

bool TInsertScratchpadDlg::Locked() const { return mode_ != kInsertFromTextEditor && RecordingOrReplaying(); }

void TInsertScratchpadDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

void TInsertScratchpadDlg::FormShow() {
    // Without the blocker, setValue would run ChangeRegister in the middle of filling the form.
    const QSignalBlocker block(InsertScratchpadRegUpDown);
    InsertScratchpadRegUpDown->setValue(*reg_);
    InsertScratchpadDataEdit->setText(registers_ ? registers_->Register(*reg_).left(kMaxRegisterText) : QString());
    // During replay the protocol has fixed the register, so the user may change only the text.
    InsertScratchpadRegUpDown->setEnabled(mode_ == kInsertFromTextEditor || !ProtocolReplaying());
}

// Follows the spin box and shows the new register's text, dropping any typed text not yet
// inserted. With each keystroke reported, typing 250 into the emptied box shows registers 2 and
// 25, then falls back to 1.
void TInsertScratchpadDlg::ChangeRegister(int n) {
    if (n < 1 || n > kScratchpadRegisters) {
        n = 1;
        // Keeps the correction to 1 from calling this method again from within itself.
        const QSignalBlocker block(InsertScratchpadRegUpDown);
        InsertScratchpadRegUpDown->setValue(n);
    }
    *reg_ = n;
    InsertScratchpadDataEdit->setText(registers_ ? registers_->Register(n) : QString());
}

void TInsertScratchpadDlg::Insert() {
    *reg_ = InsertScratchpadRegUpDown->value();
    const QString text = InsertScratchpadDataEdit->text().left(kMaxRegisterText);
    if (registers_) registers_->PutSPRegister(*reg_, text);
    if (mode_ == kInsertFromTextEditor) return;  // stays open for the next register
    // Mode 0 records the number alone, matching what the constructor reads back; adding the text
    // here would shift the lines of later steps.
    RecordProtocolLine(QString::number(*reg_));
    if (mode_ == 1) RecordProtocolLine(text);
    // A recorded or replayed step covers exactly one register, so the dialog closes. In normal use
    // it stays open for more inserts until Exit.
    if (RecordingOrReplaying()) accept();
}

void TInsertScratchpadDlg::Exit() {
    // After Ctrl+Alt+S the replay is over, so Exit works again.
    if (Locked()) return;
    QDialog::reject();
}

void TInsertScratchpadDlg::keyPressEvent(QKeyEvent* e) {
    // The host is offered each key first, and one that stops the replay goes no further. Other
    // keys take the usual path, where Esc still meets the lock in reject().
    if (mode_ != kInsertFromTextEditor && ProtocolReplaying() && host_ &&
        host_->CheckStopProtocol(e->key(), e->modifiers())) {
        InsertScratchpadExitButton->setEnabled(true);
        return;
    }
    ProtocolLockedDialog::keyPressEvent(e);
}

void InsertScratchpadData(QWidget* owner, ProcessingHost& host, bool fromProtocol, const QString& caption) {
    // The sub-code written into the step line is also passed on as the dialog's mode, so the two
    // numberings must stay equal.
    const int sub = fromProtocol ? 1 : 0;
    RecordedStep step(QStringLiteral("1121 %1;").arg(sub) + caption);
    if (sub == 0 && RecordingOrReplaying()) GetUserMessage(owner, host);
    int reg = kDefaultResultRegister;
    const bool replaying = ProtocolReplaying();
    {
        // Mode 1 is shown only while recording, since on replay this constructor has already
        // stored the text. Mode 0 is shown in normal use, recording and replay alike.
        TInsertScratchpadDlg dlg(owner, Scratchpad(), &reg, sub, &host);
        // A replay that stopped on a missing line shows nothing.
        if ((sub == 0 || ProtocolRecording()) && (!replaying || ProtocolReplaying())) dlg.exec();
    }
    // Committed without looking at the dialog's result: Insert has already changed the registers
    // by then, and Exit undoes nothing.
    step.Commit();
    host.EndFunction();
}

}  // namespace scint
