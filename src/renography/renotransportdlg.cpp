/*
 * Fits a transport model to each kidney's second-phase curve and lets the user adjust it.
 * Parameters, Patlak window and curves are held per kidney in kidney_, and the handlers share that
 * state. A cursor move, a track bar or the Levenberg-Marquardt fit changes the parameters, then
 * CalKitr evaluates the model and Show draws it. LoadKidney goes the other way, from parameters to
 * controls, with loading_ set so that the track bars do not start evaluations of their own.
 * ComputeKidney instead takes over the results of the automatic fit, and the destructor hands the
 * computed models back to the shared data.
 */
#include "renography/renotransportdlg.h"

#include "platform/dialogparts.h"
#include "platform/floattrackbar.h"
#include "platform/numbers.h"
#include "platform/trackbarpanel.h"
#include "protocol/scratchpad.h"
#include "renography/renodata.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace scint {

namespace {

using namespace renocolour;

constexpr double kStep = 1.0 / 6.0;  // minutes per phase-2 point
// At six points per minute, 120 points are the 20 minutes over which Show scales the y axis
// outside first processing.
constexpr int kFirstPassPeakPoints = 120;

TrackBarPanel* Panel(const QString& caption, const QString& format, float min, float max, const QString& name,
                     const QString& limits, QWidget* parent) {
    auto* p = new TrackBarPanel(caption, format, min, max, min, parent);
    p->SetNames(name);
    if (!limits.isEmpty()) p->SetLimitsCaption(limits);
    return p;
}

}  // namespace

std::array<float, kRenoCurvePoints> LMTransitWeights() {
    std::array<float, kRenoCurvePoints> w{};
    // The integer division makes a staircase, not a smooth decay: points 30 to 39 give quotient 0
    // and still weigh 1, points 40 to 49 give -1 and weigh about 0.37.
    for (int i = 0; i < kRenoCurvePoints; ++i) w[size_t(i)] = i < 30 ? 1.0f : float(std::exp(double((30 - i) / 10)));
    return w;
}

// Sets up axes, controls and starting parameters but evaluates no model. The curves in kidney_
// stay zero until ComputeKidney or CalKitr has run for that kidney.
TDTPAKidneyTransportDlg::TDTPAKidneyTransportDlg(QWidget* owner, std::shared_ptr<DTPARenographyData> data, int firstProcessing,
                                                 ScratchpadRegisters& registers, int firstInterval, int stepInterval)
    : RenoKidneyDialog(owner, data, firstProcessing, QStringLiteral("DTPAKidneyTransport"),
                       QStringLiteral("Calculation of kidney transport and removal function"), kClientSize, kPlotSize,
                       QStringLiteral("KidneyTransport"), firstInterval, stepInterval),
      registers_(registers),
      pd_(PatlakDataOf(*data)),
      factor_(data->GetUItoGFRfactor(registers)) {
    for (int k = 0; k < 2; ++k) {
        const renotransportparam& t = data->transport[size_t(k)];
        Kidney& kd = kidney_[size_t(k)];
        // The closing 0 is the SD of the fit, which is known only after CalKitr has evaluated the
        // model.
        kd.p = {t.fraction, t.t1, t.t2, t.pelvisMTT, t.pelvis2MTT, t.pelvis2Share, 0.0f};
        kd.window = data->windows.uptakeWindow[size_t(k)];
    }
    // The axis starts at minute 1, where Show places point 0, and spans n / 6 minutes: 120 points
    // run from 1 to 21.
    xAxis_ = {kXOrigin, 400, kXLength, 4, 1.0f, float(pd_.n) / 6.0f + 1.0f, QStringLiteral("%.0f"),
              QStringLiteral("Time in min"), 0, kWhite};
    yAxis_ = {kXOrigin - 1, kCursorBase, kYLength, 4, 0.0f, 100.0f, QStringLiteral("%.0f"), QStringLiteral("cps phase 2"),
              1, kWhite};
    // The first and last pixel both lie on the axis, so there are kXLength - 1 = 479 steps: 20
    // minutes give about 0.042 minutes per pixel. With n = 0 the span and this value are 0, which
    // TimePixel has to guard against.
    mpp_ = (double(xAxis_.maximum) - xAxis_.minimum) / (kXLength - 1);
    Plot()->SetAxes(xAxis_, yAxis_);
    Plot()->SetCursorLine(kCursorBase, kYLength);
    Plot()->SetCursors({kXOrigin, kXOrigin + kXLength - 1});
    // t1 before t2 by more than 2 pixels, both on the time axis.
    Plot()->SetBound([this](int c, int x) {
        const auto& p = Plot()->Cursors();
        return c == 0 ? (x >= kXOrigin && x < p[1] - 2) : (x < kXOrigin + kXLength && x > p[0] + 2);
    });
    Plot()->SetCursorsVisible(!FirstProcessing());
    connect(Plot(), &RenoCurvePlot::cursorMoved, this, &TDTPAKidneyTransportDlg::CursorMoved);

    RetentionPanel = Panel(QStringLiteral("Retension:"), QStringLiteral("##0"), 0.0f, 100.0f, Name("Retention"),
                           QStringLiteral("Set retention limits in %"), this);
    const float mtt = std::max(data->transport[0].pelvisMTT, data->transport[1].pelvisMTT);
    // Both kidneys share this bar, so its first range follows the larger MTT. When both are 0 the
    // upper limit falls back to 10, since doubling would leave it below the minimum of 0.1.
    PelvisMTTPanel = Panel(QStringLiteral("Pelvis 1 MTT:"), QStringLiteral("#0.0"), 0.1f, mtt != 0.0f ? 2.0f * mtt : 10.0f,
                           Name("PelvisMTT"), QStringLiteral("Set pelvis MTT limits in min"), this);
    Pelvis2MTTPanel = Panel(QStringLiteral("Pelvis 2 MTT:"), QStringLiteral("#0.0"), 0.1f, 10.0f, Name("Pelvis2MTT"),
                            QStringLiteral("Set pelvis 2 MTT limits in min"), this);
    FractionPanel = Panel(QStringLiteral("Fraction:"), QStringLiteral("#0.00"), 0.0f, 1.0f, Name("Fraction"), QString(), this);
    auto* bars = new QHBoxLayout;
    for (TrackBarPanel* p : {RetentionPanel, PelvisMTTPanel, Pelvis2MTTPanel, FractionPanel}) bars->addWidget(p);
    Controls()->addLayout(bars);
    connect(RetentionPanel->TrackBar(), &FloatTrackBar::valueChanged, this, &TDTPAKidneyTransportDlg::ChangeRetention);
    connect(PelvisMTTPanel->TrackBar(), &FloatTrackBar::valueChanged, this, &TDTPAKidneyTransportDlg::ChangePelvisMTT);
    connect(Pelvis2MTTPanel->TrackBar(), &FloatTrackBar::valueChanged, this, &TDTPAKidneyTransportDlg::ChangePelvis2MTT);
    connect(FractionPanel->TrackBar(), &FloatTrackBar::valueChanged, this, &TDTPAKidneyTransportDlg::ChangeFraction);

    LMoptimizationButton = DialogButton(QStringLiteral("LMoptimization"), this, QStringLiteral("LMoptimizationButton"));
    LMoptimizationButton->setVisible(false);
    Controls()->addWidget(LMoptimizationButton);
    connect(LMoptimizationButton, &QPushButton::clicked, this, &TDTPAKidneyTransportDlg::LMRenooptimization);
    DTPAKidneyTransportCursorPosText = AddPlotLabel(Name("CursorPosText"));
    DTPAKidneyTransportSDFitText = AddPlotLabel(Name("SDFitText"));
    data->SetCurrentKidney(1);

    // Without a second phase there is nothing to fit: the transport mode's removed shares stay empty.
    if (pd_.n == 0 && data->Options().kidneytransportcalmode != 0)
        for (int k = 0; k < 2; ++k)
            if (data->KidneyPresent(k)) registers_.PutSPRegister(78 + k, QString());
}

TDTPAKidneyTransportDlg::~TDTPAKidneyTransportDlg() {
    // A kidney that was never computed is skipped, since its model here is still all zeros and
    // would be stored in place of a real one.
    for (int k = 0; k < 2; ++k)
        if (kidney_[size_t(k)].computed) StoreTransportCurves(*data_, k, kidney_[size_t(k)].model.data());
}

double TDTPAKidneyTransportDlg::AxisMinutes(int k, double t) const {
    // Parameter times count in minutes from the kidney's peak, which is kept in seconds: a peak at
    // 60 s puts t = 4 at axis minute 5.
    return t + data_->uptake[size_t(k)].kidneyPeakTime / 60.0;
}

int TDTPAKidneyTransportDlg::TimePixel(int k, double t) const {
    // CursorMoved does the inverse. With 120 points, axis minute 5 lies 4 minutes past the start,
    // so 4 / 0.04175 + 50 is cut to pixel 145. The cut means that a time set from a pixel need not
    // come back unchanged.
    return mpp_ > 0.0 ? int((AxisMinutes(k, t) - xAxis_.minimum) / mpp_ + kXOrigin) : kXOrigin;
}

void TDTPAKidneyTransportDlg::CalKitr(int k, bool resetWindow) {
    // An absent kidney or an empty second phase leaves everything as it was, including computed,
    // so this call alone never causes curves to be stored on closing.
    if (!data_->KidneyPresent(k) || pd_.n == 0) return;
    data_->SetCurrentKidney(k);
    Kidney& kd = kidney_[size_t(k)];
    // The window is counted in points from the axis start. With the peak at 60 s and t1 = 3, axis
    // minute 4 is 3 minutes in, so the window ends at 18; it never ends below 2. Without the
    // transport mode the corrected curve is read from slot 17 + k and the window plays no part.
    if (data_->Options().kidneytransportcalmode != 0) {
        // The uptake that drives the model, measured over the window from the start to t1.
        if (resetWindow)
            kd.window = {0, std::max(2, int((AxisMinutes(k, kd.p.t1) - xAxis_.minimum) / kStep))};
        kd.curve = TransportPatlak(*data_, registers_, pd_, k, kd.window, factor_).corrected;
    } else {
        data_->ReadCurve(17 + k, kd.curve.data());
    }
    data_->ReadCurve(k + 5, kd.background.data());
    // Set ahead of the uptake check, so a kidney without uptake counts as computed too and the
    // zero-filled model is what gets stored for it.
    kd.computed = true;
    kd.model.fill(0.0f);
    kd.fitted = data_->HasTransportUptake(k);
    // Without uptake the kidney model is no curve: nothing to evaluate.
    if (!kd.fitted) return;
    // Each kidney with its own second compartment.
    int mode = 1;
    // A share of 0 leaves the second compartment out, whatever its MTT. Otherwise the MTT is
    // raised to at least 0.1, the lower limit of its track bar, and the raised value is kept in
    // the parameters.
    if (kd.p.pelvis2Share > 0.0f) {
        kd.p.pelvis2MTT = std::max(kd.p.pelvis2MTT, 0.1f);
        mode = 4;
    }
    float par[7] = {kd.p.fraction, kd.p.t1, kd.p.t2, kd.p.pelvisMTT, kd.p.pelvis2MTT, kd.p.pelvis2Share, 0.0f};
    data_->CalKitr(mode, k, kd.curve.data(), kd.model.data(), par);
    // The evaluation returns the SD of the fit in the last element; the other six are not read
    // back.
    kd.p.sd = par[6];
}

void TDTPAKidneyTransportDlg::Show(int k, bool cursors) {
    const Kidney& kd = kidney_[size_t(k)];
    const int n = pd_.n;
    std::vector<float> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) t[size_t(i)] = float(i) / 6.0f + 1.0f;
    const auto part = [n](const RenoCurve& c) { return PerSecond(c.data(), n); };
    // The y axis over the first 20 minutes, in first processing over the frames used.
    const int top = std::min(n, FirstProcessing() ? data_->FitPoints() : kFirstPassPeakPoints);
    // The curves are held in counts per frame and drawn per second, so the peak is divided by the
    // frame length as well. The outer max keeps the axis from ending below 0 when the curve is
    // negative throughout.
    yAxis_.maximum = std::max(0.0f, top > 0 ? *std::max_element(kd.curve.begin(), kd.curve.begin() + top) : 0.0f) /
                     kRenoPhase2FrameSeconds;
    Plot()->SetAxes(xAxis_, yAxis_);
    std::vector<PlotCurve> curves = {{k == 0 ? kGreen : kRed, t, part(kd.curve)}, {kWhite, t, part(kd.background)}};
    if (kd.fitted) curves.push_back({kYellow, t, part(kd.model)});
    Plot()->SetCurves(std::move(curves));
    if (!cursors) return;
    DTPAKidneyTransportCursorPosText->setText(CFormat("t1 = %.1f t2 = %.1f", double(kd.p.t1), double(kd.p.t2)));
    DTPAKidneyTransportSDFitText->setText(kd.fitted ? CFormat("SD.fit: %.0f", double(kd.p.sd)) : QString());
}

void TDTPAKidneyTransportDlg::LoadKidney(int k) {
    const Kidney& kd = kidney_[size_t(k)];
    Plot()->SetCursors({TimePixel(k, kd.p.t1), TimePixel(k, kd.p.t2)});
    // TrackBarChanged returns while this is set. Without it each of the four setters could
    // evaluate the model with the other bars still at their old values.
    loading_ = true;
    RetentionPanel->TrackBar()->SetValue(kd.p.fraction * 100.0f);
    PelvisMTTPanel->TrackBar()->SetValue(kd.p.pelvisMTT);
    Pelvis2MTTPanel->TrackBar()->SetValue(kd.p.pelvis2MTT);
    FractionPanel->TrackBar()->SetValue(kd.p.pelvis2Share);
    loading_ = false;
}

void TDTPAKidneyTransportDlg::ComputeKidney(int k) {
    // The automatic fit, as the first processing makes it.
    Kidney& kd = kidney_[size_t(k)];
    data_->SetCurrentKidney(k);
    // The fit has to come first: the curves and the transport record read below are its results.
    // The SD is not among them and goes back to 0, and Show is told to leave the text labels
    // alone.
    FitTransportKidney(*data_, registers_, pd_, k, kd.model.data());
    data_->ReadCurve(17 + k, kd.curve.data());
    data_->ReadCurve(k + 5, kd.background.data());
    const renotransportparam& t = data_->transport[size_t(k)];
    kd.p = {t.fraction, t.t1, t.t2, t.pelvisMTT, t.pelvis2MTT, t.pelvis2Share, 0.0f};
    kd.fitted = data_->HasTransportUptake(k);
    kd.computed = true;
    Show(k, false);
}

void TDTPAKidneyTransportDlg::ReviewKidney(int k) {
    CalKitr(k, true);
    LoadKidney(k);
    Show(k, true);
}

void TDTPAKidneyTransportDlg::ShowKidney(int k) {
    const float mtt = kidney_[size_t(k)].p.pelvisMTT;
    loading_ = true;
    // The range is widened before LoadKidney sets the value, so that the kidney's own MTT fits in:
    // 3 gives an upper limit of 6, while 1.5 gives 4.
    PelvisMTTPanel->TrackBar()->SetRange(PelvisMTTPanel->TrackBar()->Min(), std::max(2.0f * mtt, 4.0f));
    loading_ = false;
    LoadKidney(k);
    CalKitr(k, false);
    Show(k, true);
}

void TDTPAKidneyTransportDlg::CursorMoved(int cursor) {
    const int k = CurrentKidney();
    if (k > 1 || !data_->KidneyPresent(k)) return;
    const int pixel = Plot()->Cursors()[size_t(cursor)];
    // Minutes from the axis start, not yet the axis minute: adding the minimum and taking off the
    // peak time gives the parameter time. The Patlak window needs the bare distance, so 4 minutes
    // in gives 24 points.
    const double axis = (pixel - kXOrigin) * mpp_;
    Kidney& kd = kidney_[size_t(k)];
    (cursor == 0 ? kd.p.t1 : kd.p.t2) = float(axis + xAxis_.minimum - data_->uptake[size_t(k)].kidneyPeakTime / 60.0);
    // The transport mode's Patlak window ends at t1.
    if (cursor == 0) kd.window = {0, std::max(2, int(axis / kStep))};
    CalKitr(k, false);
    Show(k, true);
}

void TDTPAKidneyTransportDlg::TrackBarChanged(float Parameters::*field, float scale, const TrackBarPanel* panel) {
    const int k = CurrentKidney();
    // Besides programmed changes, this drops events that come before the dialog has started or
    // while no present kidney is selected; an index above 1 would run past kidney_.
    if (loading_ || !Started() || k > 1 || !data_->KidneyPresent(k)) return;
    kidney_[size_t(k)].p.*field = panel->TrackBar()->Value() / scale;
    CalKitr(k, false);
    Show(k, true);
}

// The bar shows percent and the model takes a fraction, so 35 is stored as 0.35. LoadKidney
// multiplies by the same 100.
void TDTPAKidneyTransportDlg::ChangeRetention() { TrackBarChanged(&Parameters::fraction, 100.0f, RetentionPanel); }
void TDTPAKidneyTransportDlg::ChangePelvisMTT() { TrackBarChanged(&Parameters::pelvisMTT, 1.0f, PelvisMTTPanel); }
void TDTPAKidneyTransportDlg::ChangePelvis2MTT() { TrackBarChanged(&Parameters::pelvis2MTT, 1.0f, Pelvis2MTTPanel); }
// Moving this bar off 0 also switches CalKitr from mode 1 to mode 4, and moving it back to 0 drops
// the second compartment again.
void TDTPAKidneyTransportDlg::ChangeFraction() { TrackBarChanged(&Parameters::pelvis2Share, 1.0f, FractionPanel); }

void TDTPAKidneyTransportDlg::LMRenooptimization() {
    const int k = CurrentKidney();
    if (k > 1 || !data_->KidneyPresent(k) || !kidney_[size_t(k)].fitted) return;
    Kidney& kd = kidney_[size_t(k)];
    const std::array<float, kRenoCurvePoints> w = LMTransitWeights();
    // The fit works on a copy, so a failed one leaves the kidney's parameters, controls and plot
    // untouched. The fraction goes in with the rest but is not taken back afterwards.
    float p[4] = {kd.p.fraction, kd.p.t1, kd.p.t2, kd.p.pelvisMTT};
    if (!data_->LMFitTransitTimes(k, w.data(), p)) return;
    kd.p.t1 = p[1];
    kd.p.t2 = p[2];
    kd.p.pelvisMTT = p[3];
    LoadKidney(k);
    CalKitr(k, false);
    Show(k, true);
}

}  // namespace scint
