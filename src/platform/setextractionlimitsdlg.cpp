/*
 * Lets the user type a new maximum and minimum for a track bar and hands them to the bar.
 * EditTrackBarLimits builds the dialog from the bar's present range, runs it and, after Ok, passes
 * the dialog's two public values through the caller's rule to the bar. Ok is the link between the
 * texts and those values: it parses both edits and closes the dialog only when both hold numbers.
 */
#include "platform/setextractionlimitsdlg.h"

#include "platform/dialogparts.h"
#include "platform/floattrackbar.h"
#include "platform/messages.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace scint {

QString NotAFloatMessage(const QString& text) {
    return QStringLiteral("'%1' is not a valid floating point value").arg(text);
}

bool ParseLimitValue(const QString& text, float* value) {
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    // The size is tested in double, before the narrowing: 1e39 is a finite double but lies past
    // the float limit of about 3.4e38. On failure *value keeps what it held.
    if (!ok || !std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max()))
        return false;
    *value = float(v);
    return true;
}

// The edits are filled through the picture format and Ok reads the texts back, so the range taken
// has the digits the picture shows.
TSetExtractionLimitsDlg::TSetExtractionLimitsDlg(QWidget* owner, const QString& format, float max, float min)
    : QDialog(owner), maximum(max), minimum(min), format_(format.left(255)) {
    setObjectName(QStringLiteral("SetExtractionLimitsDlg"));
    setWindowTitle(QStringLiteral("Set extraction limits in %"));
    // The title bar comes without a close button, which leaves the two buttons and the keyboard as
    // ways out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(QFont(QStringLiteral("Arial")));

    SetTxtractionLimitsMaxEdit = new QLineEdit(FormatFloatPicture(format_, max), this);
    SetTxtractionLimitsMaxEdit->setObjectName(QStringLiteral("SetTxtractionLimitsMaxEdit"));
    SetTxtractionLimitsMinEdit = new QLineEdit(FormatFloatPicture(format_, min), this);
    SetTxtractionLimitsMinEdit->setObjectName(QStringLiteral("SetTxtractionLimitsMinEdit"));
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setObjectName(QStringLiteral("Ok"));
    OkButton->setDefault(true);
    CancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("Cancel"));

    auto* edits = new QGridLayout;
    edits->addWidget(new QLabel(QStringLiteral("Max:"), this), 0, 0);
    edits->addWidget(SetTxtractionLimitsMaxEdit, 0, 1);
    edits->addWidget(new QLabel(QStringLiteral("Min:"), this), 1, 0);
    edits->addWidget(SetTxtractionLimitsMinEdit, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(edits);
    layout->addStretch();
    layout->addLayout(ButtonRow(OkButton, CancelButton));
    setFixedSize(kClientWidth, kClientHeight);

    connect(OkButton, &QPushButton::clicked, this, &TSetExtractionLimitsDlg::Ok);
    connect(CancelButton, &QPushButton::clicked, this, &TSetExtractionLimitsDlg::Cancel);
}

void TSetExtractionLimitsDlg::Ok() {
    // Both texts are checked before either value is taken, so a bad minimum cannot leave a
    // new maximum behind.
    float max = 0.0f, min = 0.0f;
    // The maximum is checked first, so with two bad texts the message names that one; its edit is
    // then selected for retyping.
    for (auto [edit, value] : {std::pair{SetTxtractionLimitsMaxEdit, &max}, std::pair{SetTxtractionLimitsMinEdit, &min}}) {
        if (!ParseLimitValue(edit->text(), value)) {
            ShowMessage(NotAFloatMessage(edit->text()));
            edit->setFocus();
            edit->selectAll();
            return;
        }
    }
    maximum = max;
    minimum = min;
    accept();
}

void TSetExtractionLimitsDlg::Cancel() {
    reject();
}

bool EditTrackBarLimits(QWidget* owner, FloatTrackBar* bar, const QString& format, const QString& caption,
                        const LimitsRule& rule) {
    TSetExtractionLimitsDlg dlg(owner, format, bar->Max(), bar->Min());
    dlg.setWindowTitle(caption);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // The rule works on these local copies before SetRange, so the bar only gets the adjusted
    // range. SetRange takes the minimum first, the dialog and the rule the maximum.
    float max = dlg.maximum, min = dlg.minimum;
    if (rule)
        rule(max, min);
    bar->SetRange(min, max);
    return true;
}

}  // namespace scint
