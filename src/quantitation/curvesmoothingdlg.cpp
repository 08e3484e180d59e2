/*
 * Lets the user smooth one curve of the study with a three- or five-point kernel and stores the
 * result as a new dataset. Input comes from the widgets through Ok, or from a running protocol, in
 * which case the constructor itself reads the parameters and does the work without the dialog
 * being shown. Both routes fill the same members (names, filter type, weights) and then call
 * FilterCurve, which works from these alone. Ok records the parameters after a success, in the
 * order in which the constructor reads them back.
 */
#include "quantitation/curvesmoothingdlg.h"

#include "admin/createdatasetdlg.h"
#include "store/current.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "quantitation/curves.h"
#include "quantitation/studydatasets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>

namespace scint {

TCurveSmoothingDlg::TCurveSmoothingDlg(QWidget* owner) : ProtocolLockedDialog(owner) {
    setObjectName(QStringLiteral("CurveSmoothingDlg"));
    setWindowTitle(QStringLiteral("Curve smoothing"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(537, 294);
    CurveSmoothingDatasetCombo = new QComboBox(this);
    CurveSmoothingDatasetCombo->setObjectName(QStringLiteral("CurveSmoothingDatasetCombo"));
    CurveSmoothingNewDatasetNameEdit = new QLineEdit(this);
    CurveSmoothingNewDatasetNameEdit->setObjectName(QStringLiteral("CurveSmoothingNewDatasetNameEdit"));
    // Curve names are cut to 16 characters when the header is written, so the field takes no more.
    CurveSmoothingNewDatasetNameEdit->setMaxLength(16);
    auto* group = new QGroupBox(QStringLiteral("Filter type (kernel)"), this);
    CurveSmoothing3PointRadioButton = new QRadioButton(QStringLiteral("3-point"), group);
    CurveSmoothing3PointRadioButton->setObjectName(QStringLiteral("CurveSmoothing3PointRadioButton"));
    CurveSmoothing5PointRadioButton = new QRadioButton(QStringLiteral("5-point"), group);
    CurveSmoothing5PointRadioButton->setObjectName(QStringLiteral("CurveSmoothing5PointRadioButton"));
    auto* radios = new QHBoxLayout(group);
    radios->addWidget(CurveSmoothing3PointRadioButton);
    radios->addWidget(CurveSmoothing5PointRadioButton);
    CurveSmoothingFilterCoeffEdit = new QLineEdit(this);
    CurveSmoothingFilterCoeffEdit->setObjectName(QStringLiteral("CurveSmoothingFilterCoeffEdit"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Dataset:"), CurveSmoothingDatasetCombo);
    form->addRow(QStringLiteral("New dataset name:"), CurveSmoothingNewDatasetNameEdit);
    form->addRow(group);
    form->addRow(QStringLiteral("Filter coefficients:"), CurveSmoothingFilterCoeffEdit);
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch();
    layout->addLayout(buttons);
    // Switching from one button to the other emits toggled for both; only the one being turned on
    // may act, or the coefficients would be reset twice.
    connect(CurveSmoothing3PointRadioButton, &QRadioButton::toggled, this, [this](bool on) { if (on) ChangeFilterType(); });
    connect(CurveSmoothing5PointRadioButton, &QRadioButton::toggled, this, [this](bool on) { if (on) ChangeFilterType(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    names_ = StudyDatasetNames({DatasetTypeCode::Curve});
    kernelsize_ = 3;
    if (ProtocolReplaying()) {
        // The order of these reads has to match the order of the lines recorded in Ok: source
        // name, new name, filter type, then the weights on one line.
        if (!ReadProtocolText(&name_) || !ReadProtocolText(&newname_) || !ReadProtocolInt(&filtertype_, -1))
            return;  // the replay has been stopped
        int scanned = 0;
        if (filtertype_ == 0) {
            kernelsize_ = 3;
            scanned = ScanProtocolLine("%f,%f,%f", &weights_[0], &weights_[1], &weights_[2]);
        } else if (filtertype_ == 1) {
            // The kernel size is set along with the type because FilterCurve sums just that many
            // weights.
            kernelsize_ = 5;
            scanned = ScanProtocolLine("%f,%f,%f,%f,%f", &weights_[0], &weights_[1], &weights_[2], &weights_[3], &weights_[4]);
        } else {
            ShowMessage(QStringLiteral("Protocol-error!! Unknown curve filter type: %1").arg(filtertype_));
            StopRunningProtocol();
            return;
        }
        if (scanned < 0)
            return;
        if (ExistingDatasetPath(name_).isEmpty())
            return;
        // The result is kept in a member because a constructor cannot return it.
        replayresult_ = FilterCurve();
        // FilterCurve stops the replay itself on several of its failures; the second condition
        // keeps it from being stopped twice.
        if (replayresult_ < 0 && ProtocolReplaying())
            StopRunningProtocol();
    }
}

bool TCurveSmoothingDlg::Locked() const { return ProtocolRecording() || ProtocolReplaying(); }

void TCurveSmoothingDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

void TCurveSmoothingDlg::FormShow() {
    CurveSmoothingDatasetCombo->clear();
    CurveSmoothingDatasetCombo->addItems(names_);
    if (!names_.isEmpty())
        CurveSmoothingDatasetCombo->setCurrentIndex(0);
    // A button that is already checked emits no toggled signal, so the defaults are then restored
    // by a direct call. Otherwise checking it triggers ChangeFilterType through the connection.
    // Each time the dialog is shown it thus starts with the three-point kernel or the defaults of
    // that kernel.
    if (CurveSmoothing3PointRadioButton->isChecked())
        ChangeFilterType();
    else
        CurveSmoothing3PointRadioButton->setChecked(true);
    CancelButton->setEnabled(!Locked());
}

void TCurveSmoothingDlg::ChangeFilterType() {
    if (CurveSmoothing3PointRadioButton->isChecked())
        filtertype_ = 0;
    else if (CurveSmoothing5PointRadioButton->isChecked())
        filtertype_ = 1;
    if (filtertype_ == 0) {
        kernelsize_ = 3;
        // The weights and the text are set together, which discards whatever was typed for the
        // other kernel. The last two places are unused with three points.
        weights_ = {1, 2, 1, 0, 0};
        CurveSmoothingFilterCoeffEdit->setText(CFormat("%.0f,%.0f,%.0f", 1.0, 2.0, 1.0));
    } else {
        kernelsize_ = 5;
        weights_ = {1, 2, 3, 2, 1};
        CurveSmoothingFilterCoeffEdit->setText(CFormat("%.0f,%.0f,%.0f,%.0f,%.0f", 1.0, 2.0, 3.0, 2.0, 1.0));
    }
}

void TCurveSmoothingDlg::GetFilterCoeff() {
    const QString text = CurveSmoothingFilterCoeffEdit->text();
    // filtertype_ decides how many numbers are read, so it must agree with the checked button;
    // ChangeFilterType keeps the two in step.
    if (filtertype_ == 0)
        ScanText(text, "%f,%f,%f", &weights_[0], &weights_[1], &weights_[2]);
    else
        ScanText(text, "%f,%f,%f,%f,%f", &weights_[0], &weights_[1], &weights_[2], &weights_[3], &weights_[4]);
}

void TCurveSmoothingDlg::Ok() {
    name_ = CurveSmoothingDatasetCombo->currentText();
    newname_ = CurveSmoothingNewDatasetNameEdit->text();
    GetFilterCoeff();
    // On failure the dialog stays open with its entries, and nothing is recorded, so a protocol
    // holds only steps that succeeded.
    if (FilterCurve() < 0)
        return;
    if (ProtocolRecording()) {
        RecordProtocolLine(name_);
        RecordProtocolLine(newname_);
        RecordProtocolLine(CFormat("%d", filtertype_));
        // The weights as typed, written so that the replay reads back the very same numbers.
        QStringList weights;
        // Only the weights of the chosen kernel are written, three or five, to fit the format the
        // replay scans with.
        for (int i = 0; i < kernelsize_; ++i)
            weights << ExactFloatText(weights_[std::size_t(i)]);
        RecordProtocolLine(weights.join(QLatin1Char(',')));
    }
    accept();
}

void TCurveSmoothingDlg::Cancel() {
    // While a protocol is recorded or replayed the step cannot be abandoned; this guards calls
    // that do not come through the disabled button.
    if (!Locked())
        reject();
}

// Returns 0 on success and -1 on failure. The names and weights are checked before the curve is
// read, and the curve is read before a new dataset is created, so bad input leads to no dataset.
int TCurveSmoothingDlg::FilterCurve() {
    if (name_.isEmpty() || newname_.isEmpty()) {
        ShowMessage(name_.isEmpty() ? QStringLiteral("The study has no curve to smooth")
                                    : QStringLiteral("Please enter a name for the new dataset"));
        if (ProtocolReplaying())
            StopRunningProtocol();
        return -1;
    }
    if (IsOwnInput(newname_, {name_}))
        return -1;
    const QString path = ExistingDatasetPath(name_);
    if (path.isEmpty())
        return -1;
    // Weights that add up to 0 would leave every value unchanged: a copy that looks smoothed.
    float sum = 0.0f;
    // The weights 1, 2, 1 add up to 4 and pass; 1, -2, 1 add up to 0 and are refused. A single
    // infinite or NaN weight makes the sum non-finite, so testing the sum covers them all.
    for (int i = 0; i < kernelsize_; ++i)
        sum += weights_[std::size_t(i)];
    if (sum == 0.0f || !std::isfinite(sum)) {
        ShowMessage(QStringLiteral("The filter coefficients add up to %1: the curve cannot be smoothed with them")
                        .arg(ExactFloatText(sum)));
        if (ProtocolReplaying())
            StopRunningProtocol();
        return -1;
    }
    QString error;
    Curves curves(QStringList{path});
    // Index 0 is the only curve in this model. The message comes from Read if that failed, or from
    // the model if the header was already refused.
    bool ok = curves.ok() && curves.Read(0, &error);
    if (!curves.ok())
        error = curves.errorText();
    if (ok) {
        StagedDataset file;
        // The creation step gets a pointer to this copy, and the copy is used from here on, so
        // newname_ stays as entered for the recording in Ok.
        QString name = newname_;
        { TCreateDatasetDlg create(this, &name, DatasetTypeCode::Curve, 3, &file); }
        if (file.isOpen()) {
            // The commit follows only when header and values were written in full, and created_
            // becomes true only when both steps succeeded.
            ok = curves.CreateFilteredCurve(file.fd(), name, 0, filtertype_, weights_.data(), &error) &&
                 Dataset(CurrentBackend()).CommitDataset(&file);
            if (!ok && error.isEmpty()) error = QStringLiteral("Unable to write dataset %1").arg(name);
            created_ = ok;
        }
    }
    if (!ok) {
        ShowMessage(error);
        if (ProtocolReplaying())
            StopRunningProtocol();
        return -1;
    }
    return 0;
}

}  // namespace scint
