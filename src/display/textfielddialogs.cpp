/*
 * Asks for the position and size of a new text field, and sets the frame flags of an existing one.
 * The first dialog writes its answers through four caller-owned pointers on Ok or Cancel, so those
 * variables have to outlive it; the second works straight on the field's attributes and redraws
 * it. Both fill their controls when shown, and both consult the page's protocol: recording blocks
 * Cancel in the first, while replay makes the second take its flags from the protocol in the
 * constructor.
 */
#include "display/textfielddialogs.h"

#include "display/displaymanager.h"
#include "display/pagehost.h"
#include "display/reportoutput.h"
#include "display/textfield.h"
#include "platform/numbers.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace scint {

namespace {
// The attribute flag each check box shows.
constexpr std::array<int, 9> kCheckBoxFlag = {kFrameLeft,       kFrameRight,       kFrameTop,
                                              kFrameBottom,     kUpperLeftCorner,  kLowerLeftCorner,
                                              kUpperRightCorner, kLowerRightCorner, kRoundedCorners};
// Same order as kCheckBoxFlag: entry i names the flag that box i shows and sets, so the two arrays
// change together.
const char* const kCheckBoxText[9] = {"Frame left",         "Frame right",       "Frame top",
                                      "Frame bottom",       "Upper left corner", "Lower left corner",
                                      "Upper right corner", "Lower right corner", "Rounded corners"};

// Flags 0 to 10 in index order, as the replay in the TSetTextFieldAttribDlg constructor reads
// them. Left and top alone give "1 0 1 0 0 0 0 0 0 0 0".
QString AttributeLine(const std::array<int, 16>& a) {
    return QString::asprintf("%d %d %d %d %d %d %d %d %d %d %d", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                             a[8], a[9], a[10]);
}
}  // namespace

// ======================================================================== create

TCreateTextFieldDlg::TCreateTextFieldDlg(QWidget* owner, DisplayManager* page, int* x, int* y, int* w, int* h)
    : QDialog(owner), page_(page), x_(x), y_(y), w_(w), h_(h) {
    setObjectName(QStringLiteral("CreateTextFieldDlg"));
    setWindowTitle(QStringLiteral("Create textfield"));
    resize(340, 221);
    if (page) {
        cellwidth_ = page->cellwidth;
        cellheight_ = page->cellheight;
    }
    auto* top = new QVBoxLayout(this);
    auto* position = new QGroupBox(QStringLiteral("Position in pixels"), this);
    auto* pg = new QGridLayout(position);
    pg->addWidget(new QLabel(QStringLiteral("X:"), position), 0, 0);
    CreateTextFieldXEdit = new QLineEdit(position);
    CreateTextFieldXEdit->setObjectName(QStringLiteral("CreateTextFieldXEdit"));
    pg->addWidget(CreateTextFieldXEdit, 0, 1);
    pg->addWidget(new QLabel(QStringLiteral("Y:"), position), 1, 0);
    CreateTextFieldYEdit = new QLineEdit(position);
    CreateTextFieldYEdit->setObjectName(QStringLiteral("CreateTextFieldYEdit"));
    pg->addWidget(CreateTextFieldYEdit, 1, 1);
    auto* size = new QGroupBox(QStringLiteral("Size in pixels"), this);
    auto* sg = new QGridLayout(size);
    sg->addWidget(new QLabel(QStringLiteral("Width:"), size), 0, 0);
    CreateTextFieldWidthEdit = new QLineEdit(size);
    CreateTextFieldWidthEdit->setObjectName(QStringLiteral("CreateTextFieldWidthEdit"));
    sg->addWidget(CreateTextFieldWidthEdit, 0, 1);
    sg->addWidget(new QLabel(QStringLiteral("Height:"), size), 1, 0);
    CreateTextFieldHeightEdit = new QLineEdit(size);
    CreateTextFieldHeightEdit->setObjectName(QStringLiteral("CreateTextFieldHeightEdit"));
    sg->addWidget(CreateTextFieldHeightEdit, 1, 1);
    auto* groups = new QHBoxLayout;
    groups->addWidget(position);
    groups->addWidget(size);
    top->addLayout(groups);
    auto* buttons = new QHBoxLayout;
    CreateTextFieldOkButton = new QPushButton(QStringLiteral("Ok"), this);
    CreateTextFieldOkButton->setObjectName(QStringLiteral("CreateTextFieldOkButton"));
    CreateTextFieldOkButton->setDefault(true);
    CreateTextFieldCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CreateTextFieldCancelButton->setObjectName(QStringLiteral("CreateTextFieldCancelButton"));
    buttons->addStretch();
    buttons->addWidget(CreateTextFieldOkButton);
    buttons->addWidget(CreateTextFieldCancelButton);
    top->addLayout(buttons);
    connect(CreateTextFieldOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CreateTextFieldCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

void TCreateTextFieldDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TCreateTextFieldDlg::FormShow() {
    // A null pointer shows as 0. The position edits are not filled, so unless something is typed
    // there Ok reports -1 for them.
    CreateTextFieldWidthEdit->setText(QString::asprintf("%d", w_ ? *w_ : 0));
    CreateTextFieldHeightEdit->setText(QString::asprintf("%d", h_ ? *h_ : 0));
}

void TCreateTextFieldDlg::Ok() {
    // With cells of 4 pixels a typed width of 101 comes back as 104.
    if (w_) *w_ = RoundUpToCell(CToInt(CreateTextFieldWidthEdit->text()), cellwidth_);
    if (h_) *h_ = RoundUpToCell(CToInt(CreateTextFieldHeightEdit->text()), cellheight_);
    const QString xs = CreateTextFieldXEdit->text();
    const QString ys = CreateTextFieldYEdit->text();
    // An empty edit has to be told apart from a typed 0, so emptiness is tested on the text before
    // it is converted.
    if (x_) *x_ = xs.isEmpty() ? -1 : RoundUpToCell(CToInt(xs), cellwidth_);
    if (y_) *y_ = ys.isEmpty() ? -1 : RoundUpToCell(CToInt(ys), cellheight_);
    accept();
}

void TCreateTextFieldDlg::Cancel() {
    const PageProtocol* pr = page_ ? page_->Protocol() : nullptr;
    // While recording, the dialog stays open and the results stay untouched, so it is left through
    // Ok.
    if (pr && pr->Recording()) return;
    if (x_) *x_ = -1;
    if (y_) *y_ = -1;
    if (w_) *w_ = -1;
    if (h_) *h_ = -1;
    // The base class version is called by name because reject() itself is overridden to call
    // Cancel, which would recurse without end.
    QDialog::reject();
}

// ======================================================================== attributes

TSetTextFieldAttribDlg::TSetTextFieldAttribDlg(QWidget* owner, TextField* field)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), field_(field) {
    // The window flags given to QDialog replace the default title-bar set with the title alone, so
    // no close box is asked for.
    setObjectName(QStringLiteral("SetTextFieldAttribDlg"));
    setWindowTitle(QStringLiteral("Set textfield attributes"));
    resize(312, 401);
    auto* top = new QVBoxLayout(this);
    for (int i = 0; i < 9; ++i) {
        CheckBox[i] = new QCheckBox(QString::fromLatin1(kCheckBoxText[i]), this);
        CheckBox[i]->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
        top->addWidget(CheckBox[i]);
    }
    auto* buttons = new QHBoxLayout;
    SetTextFieldAttribOkButton = new QPushButton(QStringLiteral("Ok"), this);
    SetTextFieldAttribOkButton->setObjectName(QStringLiteral("SetTextFieldAttribOkButton"));
    SetTextFieldAttribCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    SetTextFieldAttribCancelButton->setObjectName(QStringLiteral("SetTextFieldAttribCancelButton"));
    buttons->addStretch();
    buttons->addWidget(SetTextFieldAttribOkButton);
    buttons->addWidget(SetTextFieldAttribCancelButton);
    top->addLayout(buttons);
    connect(SetTextFieldAttribOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(SetTextFieldAttribCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    // Replaying() has checked that the field has a page with a protocol, so the calls below can
    // follow the pointers.
    if (Replaying() && field_) {
        PageProtocol* pr = field_->Manager()->Protocol();
        QString line;
        if (pr->ReadLine(&line)) {
            // simplified() turns runs of blanks into one, so the split yields no empty parts
            // between numbers. value(n) gives an empty string for a number the line lacks.
            const QStringList parts = line.simplified().split(QLatin1Char(' '));
            for (int n = 0; n <= kRoundedCorners; ++n) field_->attributes[n] = CToInt(parts.value(n)) ? 1 : 0;
        }
        field_->Show();
    }
}

bool TSetTextFieldAttribDlg::Replaying() const {
    const DisplayManager* m = field_ ? field_->Manager() : nullptr;
    return m && m->Protocol() && m->Protocol()->Replaying();
}

void TSetTextFieldAttribDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TSetTextFieldAttribDlg::FormShow() {
    if (!field_) return;
    for (int i = 0; i < 9; ++i) CheckBox[i]->setChecked(field_->attributes[kCheckBoxFlag[i]] != 0);
}

void TSetTextFieldAttribDlg::Ok() {
    if (field_) {
        for (int i = 0; i < 9; ++i) field_->attributes[kCheckBoxFlag[i]] = CheckBox[i]->isChecked() ? 1 : 0;
        // ShowObject draws the right and bottom lines when either of two flags is set, and these
        // second flags have no check box. Left set, they would keep a line on the page after its
        // box was unchecked.
        field_->attributes[kFrameRight2] = 0;
        field_->attributes[kFrameBottom2] = 0;
        field_->Show();
        DisplayManager* m = field_->Manager();
        PageProtocol* pr = m ? m->Protocol() : nullptr;
        // Written after the flags are final, so the two cleared ones are recorded as 0.
        if (pr && pr->Recording() && !pr->Replaying()) pr->AppendLine(AttributeLine(field_->attributes));
    }
    accept();
}

// During a replay this does nothing and the dialog is not closed. Otherwise the field is left as
// it was, since the boxes reach it only in Ok.
void TSetTextFieldAttribDlg::Cancel() {
    if (Replaying()) return;
    QDialog::reject();
}

}  // namespace scint
