#pragma once
// The shared modal message: an Ok message (mode 0) or a Yes/No question (mode 1). Other
// modes show "Ok" and "Cancel" and only close. The caller shows it modally and reads Answer.
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace scint {

class TMessageDlg : public QDialog {
    Q_OBJECT
public:
    TMessageDlg(QWidget* owner, const QString& text, const QString& caption, int mode);

    // 1 after "Yes" in mode 1; 0 otherwise.
    int Answer = 0;

    QLabel* MessageText2 = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void FormShow();
    void Ok();
    void Cancel();

    int Mode() const { return mode_; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // Esc answers as Cancel does

private:
    QString text_;
    int mode_ = 0;
};

// Shows a TMessageDlg modally and returns its Answer.
int MessageDlg(QWidget* owner, const QString& text, const QString& caption, int mode);

}  // namespace scint
