/*
 * Builds a fixed-size modal message and turns the pressed button into a number. The mode given to
 * the constructor picks the buttons in FormShow and decides whether Ok and Cancel write Answer.
 * Closing by Esc runs through reject() into Cancel, so it counts as that button. MessageDlg wraps
 * construction, exec() and the reading of Answer.
 */
#include "admin/messagedlg.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace scint {

namespace {
constexpr int kWidth = 432;
constexpr int kHeight = 158;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 28;
}  // namespace

TMessageDlg::TMessageDlg(QWidget* owner, const QString& text, const QString& caption, int mode)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), text_(text), mode_(mode) {
    setObjectName(QStringLiteral("MessageDlg"));
    setWindowTitle(caption);
    setModal(true);
    setFixedSize(kWidth, kHeight);

    MessageText2 = new QLabel(this);
    MessageText2->setObjectName(QStringLiteral("MessageText2"));
    MessageText2->setAlignment(Qt::AlignCenter);
    MessageText2->setWordWrap(true);
    MessageText2->setGeometry(16, 16, kWidth - 32, kHeight - 32 - kButtonHeight - 16);

    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    OkButton->setAutoDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoDefault(false);
    const int y = kHeight - kButtonHeight - 16;
    // The pair sits 12 pixels either side of the middle: Ok at x = 216 - 96 - 12 = 108, Cancel at
    // 228, both at y = 158 - 28 - 16 = 114.
    OkButton->setGeometry(kWidth / 2 - kButtonWidth - 12, y, kButtonWidth, kButtonHeight);
    CancelButton->setGeometry(kWidth / 2 + 12, y, kButtonWidth, kButtonHeight);

    connect(OkButton, &QPushButton::clicked, this, &TMessageDlg::Ok);
    connect(CancelButton, &QPushButton::clicked, this, &TMessageDlg::Cancel);
    // The buttons are set up now as well, so a caller may inspect them before showing.
    FormShow();
}

void TMessageDlg::FormShow() {
    MessageText2->setText(text_);
    if (mode_ == 0) {
        CancelButton->hide();
        // With Cancel hidden the lone button is centred: (432 - 96) * 0.5 = 168. The result does
        // not depend on the old x, so a second FormShow changes nothing.
        OkButton->move(int((width() - OkButton->width()) * 0.5), OkButton->y());
    } else if (mode_ == 1) {
        OkButton->setText(QStringLiteral("Yes"));
        CancelButton->setText(QStringLiteral("No"));
    }
}

void TMessageDlg::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
    OkButton->setFocus();
}

void TMessageDlg::Ok() {
    if (mode_ == 1) Answer = 1;
    accept();
}

void TMessageDlg::Cancel() {
    if (mode_ == 1) Answer = 0;
    // The base method is named outright: this class's own reject() calls Cancel, so a plain
    // reject() here would recurse without end.
    QDialog::reject();
}

void TMessageDlg::reject() { Cancel(); }

int MessageDlg(QWidget* owner, const QString& text, const QString& caption, int mode) {
    TMessageDlg dlg(owner, text, caption, mode);
    dlg.exec();
    return dlg.Answer;
}

}  // namespace scint
