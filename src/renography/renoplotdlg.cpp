/*
 * Builds a dialog that shows a curve plot beside its controls and, on top of it, a dialog for the
 * two kidneys that runs by timer or by choice. Exit, Esc and the close box all ask ExitAllowed
 * before they close the base dialog. The first show event of the kidney dialog runs FormShow,
 * which picks a kidney and then starts the timer or has the present kidneys reviewed. Both modes
 * share current_: in first processing StepTimer moves it on, in review SelectKidney sets it from
 * the radio buttons.
 */
#include "renography/renoplotdlg.h"

#include "platform/dialogparts.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "renography/renodata.h"
#include "store/config.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace scint {

RenoPlotDialog::RenoPlotDialog(QWidget* owner, std::shared_ptr<DTPARenographyData> data, const QString& name,
                               const QString& title, QSize client, QSize plot, const QString& sizeKey)
    : QDialog(owner), data_(std::move(data)), name_(name), plot_(new RenoCurvePlot(plot, this)) {
    setObjectName(name + QStringLiteral("Dlg"));
    setWindowTitle(title);
    // No border icons: the dialog is left through its Exit button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    plot_->setObjectName(Name("CurveGroup"));

    ExitButton = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("Exit"));
    // This layout stands before the stretch, so whatever a subclass adds later through Controls()
    // lands above Exit.
    controls_ = new QVBoxLayout;
    auto* column = new QVBoxLayout;
    column->addLayout(controls_);
    column->addStretch();
    column->addWidget(ExitButton);
    labels_ = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    right->addWidget(plot_, 1);
    right->addLayout(labels_);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(column);
    layout->addLayout(right, 1);
    connect(ExitButton, &QPushButton::clicked, this, &RenoPlotDialog::Exit);
    size_.Restore(this, settings().PrivateIniFilename, sizeKey, client);
}

QLabel* RenoPlotDialog::AddPlotLabel(const QString& objectName) {
    auto* label = new QLabel(this);
    label->setObjectName(objectName);
    labels_->addWidget(label);
    return label;
}

// Ends the dialog with Accepted, whereas Esc and the close box end it with Rejected.
void RenoPlotDialog::Exit() {
    if (ExitAllowed()) accept();
}

void RenoPlotDialog::reject() {
    // Esc leaves the dialog as Exit does.
    if (ExitAllowed()) QDialog::reject();
}

void RenoPlotDialog::closeEvent(QCloseEvent* event) {
    if (!ExitAllowed()) {
        event->ignore();
        return;
    }
    // QDialog::closeEvent calls reject(), so ExitAllowed is asked twice on this path and an
    // override should have no side effects.
    QDialog::closeEvent(event);
}

void RenoPlotDialog::keyPressEvent(QKeyEvent* event) {
    // During a replay the stop keys are tried first: a key that CheckStopProtocol takes does not
    // reach QDialog, which would act on Esc.
    if (ProtocolReplaying() && ThisProces() && ThisProces()->CheckStopProtocol(event->key(), event->modifiers())) return;
    QDialog::keyPressEvent(event);
}

RenoKidneyDialog::RenoKidneyDialog(QWidget* owner, std::shared_ptr<DTPARenographyData> data, int firstProcessing,
                                   const QString& name, const QString& title, QSize client, QSize plot,
                                   const QString& sizeKey, int firstInterval, int stepInterval)
    : RenoPlotDialog(owner, data, name, title, client, plot, sizeKey),
      firstProcessing_(firstProcessing),
      firstInterval_(firstInterval),
      stepInterval_(stepInterval) {
    auto* kidney = new QGroupBox(QStringLiteral("Kidney"), this);
    auto* kidneyLayout = new QVBoxLayout(kidney);
    RightKidneyRadio = new QRadioButton(QStringLiteral("Right"), kidney);
    RightKidneyRadio->setObjectName(Name("RightKidneyRadio"));
    LeftKidneyRadio = new QRadioButton(QStringLiteral("Left"), kidney);
    LeftKidneyRadio->setObjectName(Name("LeftKidneyRadio"));
    auto* group = new QButtonGroup(this);
    group->addButton(RightKidneyRadio);
    group->addButton(LeftKidneyRadio);
    kidneyLayout->addWidget(RightKidneyRadio);
    kidneyLayout->addWidget(LeftKidneyRadio);
    Controls()->addWidget(kidney);

    Timer = new QTimer(this);
    Timer->setObjectName(Name("Timer"));
    // StepTimer starts the next interval itself once its computation is done, so a slow kidney
    // cannot pile up steps.
    Timer->setSingleShot(true);
    connect(Timer, &QTimer::timeout, this, &RenoKidneyDialog::StepTimer);
    for (QRadioButton* b : {RightKidneyRadio, LeftKidneyRadio})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            // One click toggles both buttons; acting only on the one switched on gives a single
            // call.
            if (on) SelectKidney();
        });
}

bool RenoKidneyDialog::KidneyPresent(int k) const { return data_ && data_->KidneyPresent(k); }

void RenoKidneyDialog::showEvent(QShowEvent* event) {
    RenoPlotDialog::showEvent(event);
    // Show events can come again after a hide, but the work must run once. It cannot run in the
    // constructor, where ComputeKidney and ReviewKidney are still pure virtual.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void RenoKidneyDialog::FormShow() {
    // The right kidney when it is there, else the left; a kidney that is not there cannot be chosen.
    const bool right = KidneyPresent(0);
    // With neither kidney present this gives 1, and the KidneyPresent tests then skip every
    // computation.
    current_ = right ? 0 : 1;
    (right ? RightKidneyRadio : LeftKidneyRadio)->setChecked(true);
    if (right)
        LeftKidneyRadio->setEnabled(KidneyPresent(1));
    else
        RightKidneyRadio->setEnabled(false);
    if (FirstProcessing()) {
        Timer->start(firstInterval_);
    } else {
        // A subclass can move current_ through SetCurrentKidney while it reviews, so the kidney
        // chosen above is put back.
        const int shown = current_;
        if (KidneyPresent(1)) ReviewKidney(1);
        if (KidneyPresent(0)) ReviewKidney(0);
        current_ = shown;
    }
    started_ = true;
}

void RenoKidneyDialog::StepTimer() {
    // With intervals of 500 and 2000 ms and both kidneys present, the steps come at about 500
    // (right), 2500 (left) and 4500 ms (close), plus computing time. With only the left, current_
    // starts at 1 and the close comes at 2500. done() does not ask ExitAllowed.
    if (current_ >= 2) {
        done(QDialog::Accepted);
        return;
    }
    if (KidneyPresent(current_)) {
        // The buttons follow the kidney being computed (the choice itself is ignored meanwhile).
        (current_ == 0 ? RightKidneyRadio : LeftKidneyRadio)->setChecked(true);
        ComputeKidney(current_);
    }
    ++current_;
    Timer->start(stepInterval_);
}

void RenoKidneyDialog::SelectKidney() {
    // Before the dialog has computed its kidneys, and while it computes them by itself, the
    // choice changes nothing.
    if (!started_ || FirstProcessing()) return;
    const int k = LeftKidneyRadio->isChecked() ? 1 : 0;
    if (k == current_ || !KidneyPresent(k)) return;
    current_ = k;
    ShowKidney(k);
}

}  // namespace scint
