#pragma once
// The two dialogs around text fields: the position and size of a new field, and its frame
// lines.
#include <QDialog>
#include <array>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace scint {

class DisplayManager;
class TextField;

class TCreateTextFieldDlg : public QDialog {
    Q_OBJECT
public:
    // The results: sizes rounded up to whole cells of the page, a position of -1 when its
    // edit is left empty; all four -1 after Cancel.
    TCreateTextFieldDlg(QWidget* owner, DisplayManager* page, int* x, int* y, int* w, int* h);

    void FormShow();
    void Ok();
    void Cancel();

    QLineEdit* CreateTextFieldXEdit = nullptr;
    QLineEdit* CreateTextFieldYEdit = nullptr;
    QLineEdit* CreateTextFieldWidthEdit = nullptr;
    QLineEdit* CreateTextFieldHeightEdit = nullptr;
    QPushButton* CreateTextFieldOkButton = nullptr;
    QPushButton* CreateTextFieldCancelButton = nullptr;

    // Esc and the close box act as Cancel, which does nothing while a protocol is recorded.
    void reject() override { Cancel(); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    DisplayManager* page_;
    int* x_;
    int* y_;
    int* w_;
    int* h_;
    int cellwidth_ = 4;
    int cellheight_ = 4;
};

class TSetTextFieldAttribDlg : public QDialog {
    Q_OBJECT
public:
    // While a protocol replays, flags 0 to 10 are read from the next protocol line and the
    // field is redrawn; the dialog is then not shown.
    TSetTextFieldAttribDlg(QWidget* owner, TextField* field);

    void FormShow();
    void Ok();
    void Cancel();

    // CheckBox1..CheckBox9.
    std::array<QCheckBox*, 9> CheckBox{};
    QPushButton* SetTextFieldAttribOkButton = nullptr;
    QPushButton* SetTextFieldAttribCancelButton = nullptr;

    void reject() override { Cancel(); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    bool Replaying() const;
    TextField* field_;
};

}  // namespace scint
