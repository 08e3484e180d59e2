/*
 * Lets the user choose an image, filter type, cut-off and order, and draws the filter's response
 * while they change. args_ holds the settings: each edit that passes FilterParameterError goes
 * into it, and ComputeCurve then recomputes response_ and repaints the panel. Ok reads the fields
 * afresh, runs FilterImage and records the step if a protocol is being recorded. In a replay the
 * constructor filters from the recorded lines and builds no widgets.
 */
#include "imaging/imagefilteringdlg.h"

#include "imaging/imagingtoolkit.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "quantitation/studydatasets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

namespace scint {

namespace {

// The sub-code of the step now replayed, from the window that runs the replay.
int ReplayedSubCode() {
    // The registered runner goes before the processing window. With neither, the result is 0,
    // which FilterArgs::Replay takes as a step that holds the names only.
    ProcessingHost* host = protocolstate().runner ? protocolstate().runner : ProcesWindow();
    return host ? host->SubCode() : 0;
}

}  // namespace

// The size is fixed here because the dialog's constructor places the axes from the panel's width
// and height before any layout has run.
TFilterCurvePanel::TFilterCurvePanel(TImageFilteringDlg* dialog) : QWidget(dialog), dialog_(dialog) {
    setObjectName(QStringLiteral("ImageFilteringCurvePanel"));
    setFixedSize(369, 313);
}

// Painting is handed to the dialog, which owns the axes, the plot and the curve's data.
void TFilterCurvePanel::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    dialog_->ImageFilteringCurvePanelPaint(canvas);
}

// Any type other than edge enhancement starts as Butterworth.
TImageFilteringDlg::TImageFilteringDlg(QWidget* owner, int type) : ProtocolLockedDialog(owner) {
    args_.type = type == kEdgeEnhancementFilter ? kEdgeEnhancementFilter : kButterworthFilter;
    setObjectName(QStringLiteral("ImageFilteringDlg"));
    setWindowTitle(QStringLiteral("Image filtering"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(608, 437);

    // Returns before a widget exists, so FormShow, Ok and the change handlers, which use the
    // widgets, must not run on a dialog made during a replay; it must not be shown. The base class
    // and args_ are all that the filtering needs.
    if (ProtocolReplaying()) {
        if (args_.Replay(ReplayedSubCode())) created_ = FilterImage(this, args_) >= 0;
        return;
    }

    auto* form = new QFormLayout;
    ImageFilteringDatasetCombo = new QComboBox(this);
    ImageFilteringDatasetCombo->setObjectName(QStringLiteral("ImageFilteringDatasetCombo"));
    ImageFilteringNewDatasetEdit = new QLineEdit(this);
    ImageFilteringNewDatasetEdit->setObjectName(QStringLiteral("ImageFilteringNewDatasetEdit"));
    ImageFilteringNewDatasetEdit->setMaxLength(16);
    ImageFilteringTypeRadio = new QGroupBox(QStringLiteral("Filter type:"), this);
    ImageFilteringTypeRadio->setObjectName(QStringLiteral("ImageFilteringTypeRadio"));
    auto* radios = new QVBoxLayout(ImageFilteringTypeRadio);
    ImageFilteringTypeButterworthRadio = new QRadioButton(QStringLiteral("Butterworth"), ImageFilteringTypeRadio);
    ImageFilteringTypeButterworthRadio->setObjectName(QStringLiteral("ImageFilteringTypeButterworthRadio"));
    ImageFilteringTypeEdgeRadio = new QRadioButton(QStringLiteral("Edge enhancement"), ImageFilteringTypeRadio);
    ImageFilteringTypeEdgeRadio->setObjectName(QStringLiteral("ImageFilteringTypeEdgeRadio"));
    radios->addWidget(ImageFilteringTypeButterworthRadio);
    radios->addWidget(ImageFilteringTypeEdgeRadio);
    // This text and the order's "6" repeat the defaults of FilterArgs. They must agree, since the
    // change signals are not yet connected and the first curve is computed from args_, not from
    // the fields.
    ImageFilteringCutOffEdit = new QLineEdit(QStringLiteral("0.25"), this);
    ImageFilteringCutOffEdit->setObjectName(QStringLiteral("ImageFilteringCutOffEdit"));
    ImageFilteringOrderEdit = new QLineEdit(QStringLiteral("6"), this);
    ImageFilteringOrderEdit->setObjectName(QStringLiteral("ImageFilteringOrderEdit"));
    form->addRow(QStringLiteral("Dataset name:"), ImageFilteringDatasetCombo);
    form->addRow(QStringLiteral("New dataset name:"), ImageFilteringNewDatasetEdit);
    form->addRow(ImageFilteringTypeRadio);
    form->addRow(QStringLiteral("Cut off:"), ImageFilteringCutOffEdit);
    form->addRow(QStringLiteral("Order:"), ImageFilteringOrderEdit);
    ImageFilteringCurvePanel = new TFilterCurvePanel(this);
    ImageFilteringOkButton = new QPushButton(QStringLiteral("Ok"), this);
    ImageFilteringOkButton->setObjectName(QStringLiteral("ImageFilteringOkButton"));
    ImageFilteringOkButton->setDefault(true);
    ImageFilteringCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    ImageFilteringCancelButton->setObjectName(QStringLiteral("ImageFilteringCancelButton"));
    // Keeps Enter on Ok even while Cancel has the focus.
    ImageFilteringCancelButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ImageFilteringOkButton);
    buttons->addWidget(ImageFilteringCancelButton);
    auto* top = new QHBoxLayout;
    top->addLayout(form, 1);
    top->addWidget(ImageFilteringCurvePanel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addStretch();
    layout->addLayout(buttons);

    // The same i / 100 steps at which FilterResponse computes its values, so the two arrays pair
    // up point by point.
    for (int i = 0; i < 100; ++i) frequencies_[size_t(i)] = float(i / 100.0);
    const int wp = ImageFilteringCurvePanel->width(), hp = ImageFilteringCurvePanel->height();
    // Four divisions put ticks at quarters: each printed with the digits it needs, so that 0.25
    // and 0.75 (cut-offs typed every day) do not read 0.2 and 0.8. The response's labels stand
    // left of its axis, which moves right as far as its widest label needs to start inside the
    // panel; the curve keeps its right end.
    const int left = std::max(29, ImageFilteringCurvePanel->fontMetrics().horizontalAdvance(QStringLiteral("0.75")) + 2 + 6);
    // The start and the length add up to wp - 20 whatever left is. In the 369 pixel panel with
    // left at 29, the axis starts at 30, is 319 long and ends at 349.
    xaxis_ = {left + 1, hp - 34, wp - 21 - left, 4, 0.0f, 1.0f, QStringLiteral("%g"), QStringLiteral("f"), 0, 0xFFFFFFFF};
    yaxis_ = {left, hp - 35, hp - 50, 4, 0.0f, 1.0f, QStringLiteral("%g"), QString(), 1, 0xFFFFFFFF};
    ComputeCurve();

    // Connected last, so that filling in the fields above does not set off the handlers.
    connect(ImageFilteringCutOffEdit, &QLineEdit::textChanged, this, [this] { CutOffChanged(); });
    connect(ImageFilteringOrderEdit, &QLineEdit::textChanged, this, [this] { ChangeFilterOrder(); });
    for (QRadioButton* r : {ImageFilteringTypeButterworthRadio, ImageFilteringTypeEdgeRadio})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            // The button going off also signals; ignoring it avoids computing the curve twice for
            // one change.
            if (on) ChangeFilterType();
        });
    connect(ImageFilteringOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(ImageFilteringCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

bool TImageFilteringDlg::Locked() const { return ProtocolRecording(); }

void TImageFilteringDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

// Refills the dataset list and selects its first entry, but leaves the cut-off and order fields as
// they are.
void TImageFilteringDlg::FormShow() {
    ImageFilteringDatasetCombo->clear();
    ImageFilteringDatasetCombo->addItems(StudyDatasetNames(kImageDatasetTypes));
    ImageFilteringDatasetCombo->setCurrentIndex(0);
    (args_.type == kEdgeEnhancementFilter ? ImageFilteringTypeEdgeRadio : ImageFilteringTypeButterworthRadio)
        ->setChecked(true);
    ImageFilteringCancelButton->setEnabled(!ProtocolRecording());
    // Needed besides the handler of the radio buttons, because checking a button that is already
    // checked sends no signal.
    ComputeCurve();
}

// Recomputes the response from args_ and asks for a repaint, which Qt carries out later. Call it
// after each change of args_ that should show in the curve.
void TImageFilteringDlg::ComputeCurve() {
    response_ = FilterResponse(args_.type, args_.cutoff, args_.order);
    if (ImageFilteringCurvePanel) ImageFilteringCurvePanel->update();
}

// Runs at every keystroke, so half-typed values are normal: one out of range is passed over
// without a message and the curve stays at the last good cut-off. args_.order is valid here, so
// only the cut-off can fail the check.
void TImageFilteringDlg::CutOffChanged() {
    const float cutoff = float(CToFloat(ImageFilteringCutOffEdit->text()));
    if (!FilterParameterError(cutoff, args_.order).isEmpty()) return;
    args_.cutoff = cutoff;
    ComputeCurve();
}

// Typing 25 first sets order 2; the 5 then makes it 25, which is above 20 and ignored, so the
// curve stays at order 2 while the field shows 25. Ok reports such a value.
void TImageFilteringDlg::ChangeFilterOrder() {
    const int order = CToInt(ImageFilteringOrderEdit->text());
    if (!FilterParameterError(args_.cutoff, order).isEmpty()) return;
    args_.order = order;
    ComputeCurve();
}

// Looks only at the edge button, which is enough because the two buttons exclude each other.
void TImageFilteringDlg::ChangeFilterType() {
    args_.type = ImageFilteringTypeEdgeRadio->isChecked() ? kEdgeEnhancementFilter : kButterworthFilter;
    ComputeCurve();
}

// The background is filled first, as it would cover the rest. Curve is not given the axes, so Axis
// goes before it on the same plot_. Both responses stay between 0 and 1, so the fixed axes hold
// them for every permitted setting.
void TImageFilteringDlg::ImageFilteringCurvePanelPaint(QPainter& canvas) {
    const int wp = ImageFilteringCurvePanel->width(), hp = ImageFilteringCurvePanel->height();
    canvas.fillRect(0, 0, wp, hp, QColor(0, 0, 0));
    plot_.Axis(&canvas, &canvas, &xaxis_, &yaxis_);
    plot_.Curve(&canvas, 0, 0xFFFF0000, frequencies_.data(), response_.data(), 100);
}

void TImageFilteringDlg::Ok() {
    args_.source = ImageFilteringDatasetCombo->currentText();
    args_.newname = ImageFilteringNewDatasetEdit->text();
    if (args_.newname.isEmpty()) return;
    // Read from the fields again, because args_ may lag behind a text the change handlers passed
    // over. The values are checked before they are stored, so a refusal leaves args_ valid and the
    // dialog open.
    const float cutoff = float(CToFloat(ImageFilteringCutOffEdit->text()));
    const int order = CToInt(ImageFilteringOrderEdit->text());
    const QString wrong = FilterParameterError(cutoff, order);
    if (!wrong.isEmpty()) {
        ShowMessage(wrong);
        return;
    }
    args_.cutoff = cutoff;
    args_.order = order;
    args_.type = ImageFilteringTypeEdgeRadio->isChecked() ? kEdgeEnhancementFilter : kButterworthFilter;
    // On a refusal the dialog stays open with its entries, and nothing is recorded.
    if (FilterImage(this, args_) < 0) return;
    created_ = true;
    // Written from args_ after the filtering succeeded, so the recorded step holds the values that
    // were used.
    if (ProtocolRecording())
        for (const QString& line : args_.Lines()) RecordProtocolLine(line);
    accept();
}

// Has no effect while a protocol is recorded, even when called other than by the disabled button.
void TImageFilteringDlg::Cancel() {
    if (!ProtocolRecording()) reject();
}

}  // namespace scint
