#include "renography/renowindow.h"

#include "renography/renodata.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

namespace scint {

namespace {
// How long a learn-mode picture stays.
constexpr int kLearnPause = 500;
}  // namespace

TRenoWindow::TRenoWindow(QWidget* owner, DTPARenographyData* data, int firstInterval, int stageInterval)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      data_(data),
      firstInterval_(firstInterval),
      stageInterval_(stageInterval),
      canvas_(kWidth, kHeight, QImage::Format_RGB32) {
    setObjectName(QStringLiteral("RenoWindow"));
    setWindowTitle(QStringLiteral("Renography"));
    setModal(true);
    setFixedSize(kWidth, kHeight);
    canvas_.fill(Qt::black);
    shown_ = canvas_;
    RenoWindowTimer = new QTimer(this);
    RenoWindowTimer->setObjectName(QStringLiteral("RenoWindowTimer"));
    RenoWindowTimer->setSingleShot(true);
    RenoWindowTimer->setInterval(firstInterval_);
    connect(RenoWindowTimer, &QTimer::timeout, this, [this] { NextStage(); });
    if (data_) data_->pausehook = [this] { pending_.push_back(canvas_.copy()); };
}

TRenoWindow::~TRenoWindow() {
    if (data_) data_->pausehook = nullptr;
}

QString TRenoWindow::StageCaption(int stage) {
    switch (stage) {
    case 0: return QStringLiteral("Initialisation of curve graphs");
    case 1: return QStringLiteral("Spline fitting");
    case 2: return QStringLiteral("Background corrections");
    case 3: return QStringLiteral("Gamma-variate fit of first pass curves");
    case 4: return QStringLiteral("Bi-exponential fit of heart curve");
    case 5: return QStringLiteral("Calcualtion of extravascular content");
    default: return QString();
    }
}

void TRenoWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (!e->spontaneous()) FormShow();
}

void TRenoWindow::FormShow() {
    if (!completed_ && !RenoWindowTimer->isActive()) RenoWindowTimer->start(firstInterval_);
}

void TRenoWindow::NextStage() {
    RenoWindowTimer->stop();
    if (!pending_.empty()) {
        shown_ = pending_.front();
        pending_.pop_front();
        update();
        RenoWindowTimer->start(pending_.empty() ? (stage_ <= 1 ? firstInterval_ : stageInterval_) : kLearnPause);
        return;
    }
    if (stage_ > kLastStage) {
        completed_ = true;
        accept();
        return;
    }
    RunStage(stage_);
    ++stage_;
    if (!pending_.empty()) {
        // The curves one by one, then the whole stage.
        pending_.push_back(canvas_);
        shown_ = pending_.front();
        pending_.pop_front();
        RenoWindowTimer->start(kLearnPause);
    } else {
        shown_ = canvas_;
        RenoWindowTimer->start(stage_ <= 1 ? firstInterval_ : stageInterval_);
    }
    update();
}

void TRenoWindow::RunStage(int stage) {
    setWindowTitle(StageCaption(stage));
    canvas_.fill(Qt::black);
    if (!data_) return;
    QPainter p(&canvas_);
    p.setRenderHint(QPainter::Antialiasing, false);
    data_->InitCurvegraph(&p);
    switch (stage) {
    case 1: data_->RenoSpline(&p); break;
    case 2: data_->RenoBgcorr(&p); break;
    case 3: data_->RenoGamvFit(&p); break;
    case 4: data_->RenoExpFit(&p); break;
    case 5: data_->CalESF(&p); break;
    default: break;
    }
    ++computed_;
}

void TRenoWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.drawImage(0, 0, shown_);
}

void TRenoWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        enterPressed_ = true;
        return;
    }
    QDialog::keyPressEvent(e);
}

// Closing before the stages are through stops them: the first processing then goes no further.
void TRenoWindow::reject() {
    RenoWindowTimer->stop();
    QDialog::reject();
}

void TRenoWindow::closeEvent(QCloseEvent* e) {
    RenoWindowTimer->stop();
    QDialog::closeEvent(e);
}

}  // namespace scint
