#pragma once
// "About Scint".
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace scint {

class TAboutSCINTDlg : public QDialog {
    Q_OBJECT
public:
    explicit TAboutSCINTDlg(QWidget* owner);

    QLineEdit* AboutCanvasTypeEdit = nullptr;
    QPushButton* OkButton = nullptr;

    void FormShow();
    void Ok();

protected:
    void showEvent(QShowEvent* event) override;
};

// The name of the drawing engine the windows paint with.
QString CanvasTypeName(QWidget* window);

}  // namespace scint
