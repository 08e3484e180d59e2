/*
 * Collects a dataset, a result name and kernel weights in args_ and runs SmoothImage with them.
 * Choosing a kernel button resets the flag, the weights and the edit together; Ok then reads the
 * names and the typed weights, smooths, and records the step if a protocol is being recorded. In a
 * replay the constructor fills args_ from the recorded lines and smooths at once, so its caller
 * learns the outcome from Created().
 */
#include "imaging/imagesmoothingdlg.h"

#include <cmath>

#include "imaging/imagingtoolkit.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "quantitation/studydatasets.h"
#include "store/datasetfile.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <QRadioButton>
#include <QVBoxLayout>

namespace scint {

TImageSmoothingDlg::TImageSmoothingDlg(QWidget* owner) : ProtocolLockedDialog(owner) {
    setObjectName(QStringLiteral("ImageSmoothingDlg"));
    setWindowTitle(QStringLiteral("Image smoothing"));
    // These hints give a title bar without a close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(511, 297);

    auto* form = new QFormLayout;
    ImageSmoothingDatasetCombo = new QComboBox(this);
    ImageSmoothingDatasetCombo->setObjectName(QStringLiteral("ImageSmoothingDatasetCombo"));
    ImageSmoothingNewDatasetEdit = new QLineEdit(this);
    ImageSmoothingNewDatasetEdit->setObjectName(QStringLiteral("ImageSmoothingNewDatasetEdit"));
    // Limits typed names only; a replayed name goes into args_ without passing through this edit.
    ImageSmoothingNewDatasetEdit->setMaxLength(16);
    form->addRow(QStringLiteral("Dataset:"), ImageSmoothingDatasetCombo);
    form->addRow(QStringLiteral("New dataset name:"), ImageSmoothingNewDatasetEdit);
    ImageSmoothingFilterTypeGroup = new QGroupBox(QStringLiteral("Filtertype (kernel)"), this);
    ImageSmoothingFilterTypeGroup->setObjectName(QStringLiteral("ImageSmoothingFilterTypeGroup"));
    auto* radios = new QHBoxLayout(ImageSmoothingFilterTypeGroup);
    ImageSmoothingFilterType3X3Radio = new QRadioButton(QStringLiteral("3 x 3"), ImageSmoothingFilterTypeGroup);
    ImageSmoothingFilterType3X3Radio->setObjectName(QStringLiteral("ImageSmoothingFilterType3X3Radio"));
    ImageSmoothingFilterType5X5Radio = new QRadioButton(QStringLiteral("5 x 5"), ImageSmoothingFilterTypeGroup);
    ImageSmoothingFilterType5X5Radio->setObjectName(QStringLiteral("ImageSmoothingFilterType5X5Radio"));
    radios->addWidget(ImageSmoothingFilterType3X3Radio);
    radios->addWidget(ImageSmoothingFilterType5X5Radio);
    ImageSmoothingFilterCoeffEdit = new QLineEdit(this);
    ImageSmoothingFilterCoeffEdit->setObjectName(QStringLiteral("ImageSmoothingFilterCoeffEdit"));
    form->addRow(ImageSmoothingFilterTypeGroup);
    form->addRow(QStringLiteral("Filter coefficients"), ImageSmoothingFilterCoeffEdit);
    ImageSmoothingOkButton = new QPushButton(QStringLiteral("Ok"), this);
    ImageSmoothingOkButton->setObjectName(QStringLiteral("ImageSmoothingOkButton"));
    ImageSmoothingOkButton->setDefault(true);
    ImageSmoothingCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    ImageSmoothingCancelButton->setObjectName(QStringLiteral("ImageSmoothingCancelButton"));
    // Otherwise Cancel would become the default button when it has the focus, and Enter would
    // press it.
    ImageSmoothingCancelButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ImageSmoothingOkButton);
    buttons->addWidget(ImageSmoothingCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch();
    layout->addLayout(buttons);
    // The chosen kernel's default weights fill the edit, also when the program selects it.
    for (QRadioButton* r : {ImageSmoothingFilterType3X3Radio, ImageSmoothingFilterType5X5Radio})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            // A change of kernel toggles both buttons; acting only on the one switched on fills
            // the edit once, after the choice is settled.
            if (on) ChangeFilterType();
        });
    connect(ImageSmoothingOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(ImageSmoothingCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    if (ProtocolReplaying()) {
        // created_ stays false when the recorded lines cannot be read or the smoothing fails.
        // Returning before a button is checked matters, because ChangeFilterType would replace the
        // replayed flag and weights with defaults.
        if (args_.Replay()) created_ = SmoothImage(this, args_) >= 0;
        return;
    }
    // Comes after the connections, so that the toggled signal sets up args_ and the coefficient
    // edit for the first time.
    ImageSmoothingFilterType3X3Radio->setChecked(true);
}

bool TImageSmoothingDlg::Locked() const { return ProtocolRecording(); }

void TImageSmoothingDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

void TImageSmoothingDlg::FormShow() {
    // The list is rebuilt whenever the dialog is shown; without clearing it, names would appear
    // twice. If the study has no fitting dataset the current text is empty, and SmoothImage
    // refuses an empty source.
    ImageSmoothingDatasetCombo->clear();
    ImageSmoothingDatasetCombo->addItems(StudyDatasetNames(kImageDatasetTypes));
    ImageSmoothingDatasetCombo->setCurrentIndex(0);
    ImageSmoothingCancelButton->setEnabled(!ProtocolRecording());
}

void TImageSmoothingDlg::ChangeFilterType() {
    args_.flag = ImageSmoothingFilterType5X5Radio->isChecked() ? kKernel5x5 : kKernel3x3;
    // Weights typed for the previous kernel are discarded here, even when the user later returns
    // to it.
    args_.weights = DefaultKernel(args_.flag);
    ImageSmoothingFilterCoeffEdit->setText(KernelText(args_.flag, args_.weights));
}

bool TImageSmoothingDlg::GetFilterCoeff() {
    // Typed weights are all read or refused: a weight left out would smooth, and be recorded,
    // with a value the user no longer sees.
    const int n = KernelSize(args_.flag) * KernelSize(args_.flag);
    // Parsed into a copy, so a refused text leaves args_.weights as they were.
    KernelWeights typed = args_.weights;
    // The count must match the kernel exactly: 9 numbers for 3 x 3, 25 for 5 x 5. Eight numbers
    // for a 3 x 3 kernel are refused.
    bool finite = ParseKernel(ImageSmoothingFilterCoeffEdit->text(), args_.flag, &typed) == n;
    // The count says nothing about the values, so each weight is tested too: one that is not
    // finite would spoil every sum it enters.
    for (int i = 0; finite && i < n; ++i) finite = std::isfinite(typed[size_t(i)]);
    if (!finite) {
        ShowMessage(QStringLiteral("The filter coefficients must be %1 numbers separated by commas").arg(n));
        return false;
    }
    args_.weights = typed;
    return true;
}

void TImageSmoothingDlg::Ok() {
    args_.source = ImageSmoothingDatasetCombo->currentText();
    args_.newname = ImageSmoothingNewDatasetEdit->text();
    // Without a name the dialog simply stays open.
    if (args_.newname.isEmpty()) return;
    if (!GetFilterCoeff()) return;
    // After a failure the dialog also stays open, with the entries kept for another try.
    if (SmoothImage(this, args_) < 0) return;
    created_ = true;
    // Recording waits until the result is written, so failed tries leave no lines in the protocol.
    // The lines must go out in the order in which Replay reads them.
    if (ProtocolRecording())
        for (const QString& line : args_.Lines()) RecordProtocolLine(line);
    accept();
}

void TImageSmoothingDlg::Cancel() {
    // FormShow disables the button while recording; this test also covers calls that do not come
    // from the button.
    if (!ProtocolRecording()) reject();
}

}  // namespace scint
