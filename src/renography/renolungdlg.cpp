/*
 * Lets the user tune the scale and shift of the lung curve while watching what remains of the
 * heart curve. The constructor copies the first 60 points of both curves and works out a first
 * correction; the first show starts a one-shot timer, and only when it fires does live_ let curves
 * be drawn and the track bar act. From then on each change of factor or cursor runs Calculate and
 * then Draw on the dialog's own copies. The analysis is written only in the destructor.
 */
#include "renography/renolungdlg.h"

#include "platform/floattrackbar.h"
#include "platform/numbers.h"
#include "platform/trackbarpanel.h"
#include "renography/renodata.h"

#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace scint {

namespace {

using namespace renocolour;

// Must match the 60 of the member arrays, or the calls to Values do not compile.
constexpr int kPoints = 60;

std::vector<float> Values(const std::array<float, kPoints>& a) { return std::vector<float>(a.begin(), a.end()); }

}  // namespace

TDTPALungCorrDlg::TDTPALungCorrDlg(QWidget* owner, std::shared_ptr<DTPARenographyData> data, int interval)
    : RenoPlotDialog(owner, data, QStringLiteral("DTPALungCorr"), QStringLiteral("Calculation of lungcurve correction"),
                     kClientSize, kPlotSize, QStringLiteral("LungCorrection")),
      interval_(interval) {
    std::array<float, kRenoCurvePoints> slot{};
    data->ReadCurve(67, slot.data());
    std::copy_n(slot.begin(), kPoints, heart_.begin());
    data->ReadCurve(87, slot.data());
    std::copy_n(slot.begin(), kPoints, lung_.begin());
    factor_ = data->corrFactors.lungScale;
    shift_ = data->corrFactors.lungShift;
    // The lung peak: the first largest value, 0 when the lung curve is nowhere positive.
    peak_ = int(std::max_element(lung_.begin(), lung_.end()) - lung_.begin());
    if (!(lung_[size_t(peak_)] > 0.0f)) peak_ = 0;

    xAxis_ = {kXOrigin, 380, 480, 4, 0.0f, 60.0f, QStringLiteral("%.0f"), QStringLiteral("Time in sec"), 0, kWhite};
    yAxis_ = {kXOrigin - 1, kCursorBase, kYLength, 4, 0.0f, std::max(0.0f, *std::max_element(heart_.begin(), heart_.end())),
              QStringLiteral("%.0f"), QStringLiteral("cps phase 1"), 1, kWhite};
    Plot()->SetAxes(xAxis_, yAxis_);
    Plot()->SetCursorLine(kCursorBase, kYLength);
    // A positive shift moves the peak earlier: peak 20 and shift 0.5 put the cursor at 19.5 s,
    // pixel 205.
    Plot()->SetCursors({TimePixel(peak_ - shift_)});
    Plot()->SetCursorsVisible(false);
    // The shifted peak within 0.99 s of the fitted one.
    Plot()->SetBound([this](int, int x) { return std::fabs(peak_ - (x - kXOrigin) * kSecondsPerPixel) <= kMaxShift; });
    connect(Plot(), &RenoCurvePlot::cursorMoved, this, &TDTPALungCorrDlg::CursorMoved);

    // The bar runs from 0 to twice the factor at opening, so 1.4 gives 0 to 2.8 with the knob in
    // the middle.
    FactorPanel = new TrackBarPanel(QStringLiteral("Factor:"), QStringLiteral("#0.0"), 0.0f, 2.0f * factor_, factor_, this);
    FactorPanel->SetNames(Name("Factor"));
    Controls()->addWidget(FactorPanel);
    connect(FactorPanel->TrackBar(), &FloatTrackBar::valueChanged, this, &TDTPALungCorrDlg::ChangeLungCorrFactor);
    DTPALungCorrAppTimeText = AddPlotLabel(Name("AppTimeText"));

    DTPALungCorrTimer = new QTimer(this);
    DTPALungCorrTimer->setObjectName(Name("Timer"));
    DTPALungCorrTimer->setSingleShot(true);
    connect(DTPALungCorrTimer, &QTimer::timeout, this, &TDTPALungCorrDlg::UpdateCurves);
    // Fills the correction and corrected curves at once, so their accessors are valid before the
    // timer fires.
    Calculate();
}

TDTPALungCorrDlg::~TDTPALungCorrDlg() {
    // Every closing stores the correction as it stands, changed or not.
    std::array<float, kRenoCurvePoints> slot{};
    // Read again at full length, since lung_ keeps only 60 points.
    data_->ReadCurve(87, slot.data());
    std::array<float, kRenoCurvePoints> correction{};
    ShiftLungCurve(slot.data(), factor_, shift_, correction.data());
    data_->ApplyLungCorrection(correction.data());
    data_->corrFactors.lungScale = factor_;
    data_->corrFactors.lungShift = shift_;
    // Comes after the corrected curve and both values are stored, so that the bolus is computed
    // from the new state.
    data_->CalBolus();
}

void TDTPALungCorrDlg::showEvent(QShowEvent* event) {
    RenoPlotDialog::showEvent(event);
    // Showing the dialog again does not restart the timer.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TDTPALungCorrDlg::FormShow() {
    DTPALungCorrAppTimeText->setText(CFormat("t1 = %.1f", double(peak_ - shift_)));
    DTPALungCorrTimer->start(interval_);
}

void TDTPALungCorrDlg::UpdateCurves() {
    // Must be set before Draw, which returns at once while it is false.
    live_ = true;
    Plot()->SetCursorsVisible(true);
    Draw();
}

void TDTPALungCorrDlg::Calculate() {
    // These arrays end at 60 points, so ShiftLungCurve must not reach beyond them. Where the
    // correction exceeds the heart curve, as 55 against 40, the result is 0.
    ShiftLungCurve(lung_.data(), factor_, shift_, correction_.data());
    for (int i = 0; i < kPoints; ++i) corrected_[size_t(i)] = std::max(0.0f, heart_[size_t(i)] - correction_[size_t(i)]);
}

void TDTPALungCorrDlg::Draw() {
    if (!live_) return;
    std::vector<float> t(static_cast<size_t>(kPoints));
    for (int i = 0; i < kPoints; ++i) t[size_t(i)] = float(i);
    Plot()->SetCurves({{kBlue, t, Values(heart_)}, {kAqua, t, Values(correction_)}, {kYellow, t, Values(corrected_)}});
    DTPALungCorrAppTimeText->setText(CFormat("t1 = %.1f", double(peak_ - shift_)));
}

void TDTPALungCorrDlg::ChangeLungCorrFactor() {
    // Quiet until the curves are up: setting the bar when the dialog opens changes nothing.
    if (!live_) return;
    factor_ = FactorPanel->TrackBar()->Value();
    Calculate();
    Draw();
}

void TDTPALungCorrDlg::CursorMoved() {
    // Inverse of TimePixel, in steps of about 0.125 s: pixel 205 with peak 20 reads back as a
    // shift of 0.58, not the 0.5 that placed it. For that peak the bound admits pixels 202 to 217.
    shift_ = float(peak_ - (Plot()->Cursors()[0] - kXOrigin) * kSecondsPerPixel);
    Calculate();
    Draw();
}

}  // namespace scint
