#pragma once
// The three register dialogs and the processing window's register functions. Each dialog
// reads its controls, calls the register store and shows the result; while a protocol is
// replayed the values come from the protocol's lines instead of the user.
#include <QDialog>
#include <QPointer>

class QLineEdit;
class QPushButton;
class QSpinBox;

namespace scint {

class ProcessingHost;
class ScratchpadRegisters;

// A dialog that must not close while a protocol is recorded (or replayed) ignores Esc and
// the close box then, as it ignores its Cancel button.
class ProtocolLockedDialog : public QDialog {
public:
    using QDialog::QDialog;
    void reject() override;

protected:
    // True while the dialog may not be left without its Ok.
    virtual bool Locked() const = 0;
};

// "Edit register equation": an equation "#target = expression" and a number format.
class TEditScratchpadRegDlg : public ProtocolLockedDialog {
public:
    // While replaying, the equation and format lines are read and the result stored here; the
    // dialog is then not shown.
    TEditScratchpadRegDlg(QWidget* owner, ScratchpadRegisters* registers);

    void FormShow();
    void Ok();
    void Cancel();

    QLineEdit* EditScratchpadRegEquationEdit = nullptr;
    QLineEdit* EditScratchpadRegFormatEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    ScratchpadRegisters* registers_;
};

// "Register offset": the first register (16..200) of a result dialog's values.
class TGetScratchpadRegOffsetDlg : public ProtocolLockedDialog {
public:
    // *first is preset by the caller (20); while replaying it is read from the protocol.
    TGetScratchpadRegOffsetDlg(QWidget* owner, int* first);

    void FormShow();
    void Ok();
    void Cancel();

    QLineEdit* GetScratchpadRegOffsetEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    int* first_;
};

// Runs the register-number dialog the way every result dialog's Save does: shown unless a
// protocol is replayed. Returns the first register, or -1 when the user cancelled. A caption
// given replaces the dialog's own.
int GetScratchpadRegOffset(QWidget* owner, int first = 20, const QString& caption = QString());

// "Insert data in register". mode 0: insert data, 1: insert data from protocol, 2: from the
// text editor's hidden item (outside the protocol: it reads and records nothing).
inline constexpr int kInsertFromTextEditor = 2;
class TInsertScratchpadDlg : public ProtocolLockedDialog {
public:
    TInsertScratchpadDlg(QWidget* owner, ScratchpadRegisters* registers, int* reg, int mode,
                         ProcessingHost* host = nullptr);

    void FormShow();
    void ChangeRegister(int n);
    void Insert();
    void Exit();

    QSpinBox* InsertScratchpadRegUpDown = nullptr;
    QLineEdit* InsertScratchpadDataEdit = nullptr;
    QPushButton* InsertScratchpadInsertButton = nullptr;
    QPushButton* InsertScratchpadExitButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    ScratchpadRegisters* registers_;
    int* reg_;
    int mode_;
    ProcessingHost* host_;
};

// ---- the window's register functions (menu "Registers")

// "Edit register equation" (function code 1120).
void EditScratchpadEquation(QWidget* owner, ProcessingHost& host, const QString& caption);
// "Insert data in register" (1121 sub-code 0) and "... from protocol" (sub-code 1).
void InsertScratchpadData(QWidget* owner, ProcessingHost& host, bool fromProtocol,
                          const QString& caption);

}  // namespace scint
