#include "renography/renocirculationdlg.h"

#include "platform/floattrackbar.h"
#include "platform/numbers.h"
#include "platform/system.h"
#include "platform/trackbarpanel.h"
#include "renography/renodata.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace scint {

namespace {

using namespace renocolour;

const QString kFormat = QStringLiteral("#0.0");

// Twice the larger of two stored values, or `none` when both are 0.
float TrackBarMaximum(float a, float b, float none) { return (a == 0.0f && b == 0.0f) ? none : 2.0f * std::max(a, b); }

}  // namespace

TDTPAKidneyCirculationDlg::TDTPAKidneyCirculationDlg(QWidget* owner, std::shared_ptr<DTPARenographyData> data,
                                                     int firstProcessing, int firstInterval, int stepInterval)
    : RenoKidneyDialog(owner, data, firstProcessing, QStringLiteral("DTPAKidneyCirculation"),
                       QStringLiteral("Calculation of kidney circulation parameters"), kClientSize, kPlotSize,
                       QStringLiteral("KidneyCirculation"), firstInterval, stepInterval) {
    for (int k = 0; k < 2; ++k) {
        kidney_[size_t(k)].fitStart = data->circulation[size_t(k)].fitStart;
        kidney_[size_t(k)].fitEnd = data->circulation[size_t(k)].fitEnd;
    }
    data->SetCurrentKidney(1);
    xAxis_ = {kXOrigin, 400, kXLength, 4, 0.0f, 60.0f, QStringLiteral("%.0f"), QStringLiteral("Time in sec"), 0, kWhite};
    yAxis_ = {kXOrigin - 1, kCursorBase, kYLength, 4, 0.0f, 100.0f, QStringLiteral("%.0f"), QStringLiteral("cps phase 1"),
              1, kWhite};
    Plot()->SetAxes(xAxis_, yAxis_);
    Plot()->SetCursorLine(kCursorBase, kYLength);
    Plot()->SetCursors({kXOrigin, kXOrigin});
    // t1 before the window's start, t2 more than 20 pixels after it, both on the time axis.
    Plot()->SetBound([this](int c, int x) {
        return c == 0 ? (x >= kXOrigin && x < marker_) : (x < kXOrigin + kXLength && x > marker_ + 20);
    });
    connect(Plot(), &RenoCurvePlot::cursorMoved, this, &TDTPAKidneyCirculationDlg::CursorMoved);

    const auto& c = data->circulation;
    DelayPanel = new TrackBarPanel(QStringLiteral("Delay:"), kFormat, 0.0f,
                                   TrackBarMaximum(c[0].plateau, c[1].plateau, 8.0f), 0.0f, this);
    DelayPanel->SetNames(Name("Delay"));
    DelayPanel->SetLimitsCaption(QStringLiteral("Set delay limits in sec"));
    CapMTTPanel = new TrackBarPanel(QStringLiteral("Capillary MTT:"), kFormat, 0.0f,
                                    TrackBarMaximum(c[0].tailTime, c[1].tailTime, 16.0f), 0.0f, this);
    CapMTTPanel->SetNames(Name("CapMTT"));
    CapMTTPanel->SetLimitsCaption(QStringLiteral("Set capillary MTT limits in sec"));
    auto* bars = new QHBoxLayout;
    bars->addWidget(DelayPanel);
    bars->addWidget(CapMTTPanel);
    Controls()->addLayout(bars);
    connect(DelayPanel->TrackBar(), &FloatTrackBar::valueChanged, this, &TDTPAKidneyCirculationDlg::ChangeDelay);
    connect(CapMTTPanel->TrackBar(), &FloatTrackBar::valueChanged, this, &TDTPAKidneyCirculationDlg::ChangeCapMTT);
    DTPAKidneyCirculationRPFText = AddPlotLabel(Name("RPFText"));
    DTPAKidneyCirculationCurPosText = AddPlotLabel(Name("CurPosText"));
    DTPAKidneyCirculationBoundText = AddPlotLabel(Name("BoundText"));
    // First processing shows the fits, not a window to move.
    Plot()->SetCursorsVisible(!FirstProcessing());
}

TDTPAKidneyCirculationDlg::~TDTPAKidneyCirculationDlg() {
    {
        // The plasma flow's SD of a fit the user changed, computed once on leaving (the
        // interactive evaluations keep the fit's relative SD).
        WaitCursor wait;
        for (int k = 0; k < 2; ++k)
            if (kidney_[size_t(k)].changed) data_->CirculationUncertainty(k);
    }
    for (int k = 0; k < 2; ++k)
        if (kidney_[size_t(k)].computed) StoreCirculationCurves(*data_, k, kidney_[size_t(k)].model.data());
}

void TDTPAKidneyCirculationDlg::CalKicir(int mode, int k) {
    if (!data_->KidneyPresent(k)) return;
    data_->SetCurrentKidney(k);
    Kidney& kd = kidney_[size_t(k)];
    float par[3] = {data_->curCirculation->delay, data_->curCirculation->plateau, data_->curCirculation->tailTime};
    if (mode <= 1) {
        data_->ReadCurve(89 + k, kd.curve.data());
        yAxis_.maximum = std::max(0.0f, *std::max_element(kd.curve.begin(), kd.curve.begin() + kRenoPhase1Frames));
    } else {
        // The dialog's window, and the work arrays of this kidney.
        data_->curCirculation->fitStart = kd.fitStart;
        data_->curCirculation->fitEnd = kd.fitEnd;
        if (prepared_ != k) {
            float stored[3] = {};
            RenoCurve scratch{};
            data_->CalKicir(1, k, kd.curve.data(), scratch.data(), stored);
        }
    }
    data_->CalKicir(mode, k, kd.curve.data(), kd.model.data(), par);
    prepared_ = k;
    kd.computed = true;
}

void TDTPAKidneyCirculationDlg::Show(int k, bool cursorText) {
    const Kidney& kd = kidney_[size_t(k)];
    std::vector<float> t(static_cast<size_t>(kRenoPhase1Frames));
    for (int i = 0; i < kRenoPhase1Frames; ++i) t[size_t(i)] = float(i);
    const auto first = [](const RenoCurve& c) { return std::vector<float>(c.begin(), c.begin() + kRenoPhase1Frames); };
    Plot()->SetAxes(xAxis_, yAxis_);
    Plot()->SetCurves({{k == 0 ? kGreen : kRed, t, first(kd.curve)}, {kYellow, t, first(kd.model)}});

    const renocircparam& c = data_->circulation[size_t(k)];
    const renouptakeparam& u = data_->uptake[size_t(k)];
    const float rpf = u.gfrByFraction;
    // A flow the report leaves blank (no GFR, no uptake, a fit that describes no kidney or a value
    // no kidney has): the report's reason instead of a number, and no SD. A flow whose SD is not
    // known yet (values set since the last fit, whose SD comes when the dialog closes) shows none
    // either.
    const RenoKidneyVerdict verdict = data_->KidneyVerdict(k);
    if (!verdict.FlowPrinted()) {
        DTPAKidneyCirculationRPFText->setText(QStringLiteral("RPF: not determined (") + verdict.noFlow + QLatin1Char(')'));
    } else if (!(u.gfrByFractionError > 0.0f)) {
        DTPAKidneyCirculationRPFText->setText(CFormat("RPF: %.0f ml/min ( SD not known )", double(rpf)));
    } else {
        const double sd = double(u.gfrByFractionError) * 100.0 / rpf;
        DTPAKidneyCirculationRPFText->setText(CFormat("RPF: %.0f ml/min ( SD: %.1f %% )", double(rpf), sd));
    }
    if (cursorText)
        DTPAKidneyCirculationCurPosText->setText(CFormat("t1 = %.1f t2 = %.0f", double(c.delay), double(kd.fitEnd)));
}

void TDTPAKidneyCirculationDlg::LoadKidney(int k, double minimumMaximum) {
    const renocircparam& c = data_->circulation[size_t(k)];
    const Kidney& kd = kidney_[size_t(k)];
    marker_ = SecondPixel(kd.fitStart);
    Plot()->SetCursors({SecondPixel(c.delay), SecondPixel(kd.fitEnd)});
    loading_ = true;
    if (minimumMaximum > 0.0) {
        DelayPanel->TrackBar()->SetRange(0.0f, std::max(2.0f * c.plateau, float(minimumMaximum)));
        CapMTTPanel->TrackBar()->SetRange(0.0f, std::max(2.0f * c.tailTime, float(minimumMaximum)));
    }
    DelayPanel->TrackBar()->SetValue(c.plateau);
    CapMTTPanel->TrackBar()->SetValue(c.tailTime);
    loading_ = false;
}

void TDTPAKidneyCirculationDlg::ComputeKidney(int k) {
    {
        // The fit with its resampled uncertainty takes a moment.
        WaitCursor wait;
        CalKicir(0, k);
    }
    Show(k, false);
}

void TDTPAKidneyCirculationDlg::ReviewKidney(int k) {
    CalKicir(1, k);
    LoadKidney(k, 0.0);
    Show(k, true);
}

void TDTPAKidneyCirculationDlg::ShowKidney(int k) {
    CalKicir(1, k);
    LoadKidney(k, 8.0);
    Show(k, true);
}

void TDTPAKidneyCirculationDlg::CursorMoved(int cursor) {
    const int k = CurrentKidney();
    if (k > 1 || !data_->KidneyPresent(k)) return;
    // Only what the user moved changes: t1 is the model's delay, t2 the fit window's end.
    const int pixel = Plot()->Cursors()[size_t(cursor)];
    if (cursor == 0)
        data_->circulation[size_t(k)].delay = float((pixel - kXOrigin) * kSecondsPerPixel);
    else
        kidney_[size_t(k)].fitEnd = int((pixel - kXOrigin) * kSecondsPerPixel);
    kidney_[size_t(k)].changed = true;
    Evaluate(k, false);
}

void TDTPAKidneyCirculationDlg::TrackBarChanged(float renocircparam::*field, const TrackBarPanel* panel) {
    const int k = CurrentKidney();
    if (loading_ || !Started() || k > 1 || !data_->KidneyPresent(k)) return;
    renocircparam& c = data_->circulation[size_t(k)];
    // The value set, kept where the fit may go: from the model's floor, and with the other
    // parameter within the fit window.
    const float other = field == &renocircparam::plateau ? c.tailTime : c.plateau;
    const RenoCirculationLimits limits = data_->CirculationLimits(k);
    const float set = panel->TrackBar()->Value();
    c.*field = std::clamp(set, limits.floor, std::max(limits.floor, limits.transit - other));
    kidney_[size_t(k)].changed = true;
    Evaluate(k, c.*field != set);
}

void TDTPAKidneyCirculationDlg::Evaluate(int k, bool kept) {
    const renocircparam& c = data_->circulation[size_t(k)];
    const float asked[2] = {c.plateau, c.tailTime};
    CalKicir(2, k);
    // What the model took may differ from what the track bars show: they show it, and say why.
    kept = kept || c.plateau != asked[0] || c.tailTime != asked[1];
    if (DelayPanel->TrackBar()->Value() != c.plateau || CapMTTPanel->TrackBar()->Value() != c.tailTime) {
        loading_ = true;
        for (auto [panel, value] : {std::pair{DelayPanel, c.plateau}, std::pair{CapMTTPanel, c.tailTime}}) {
            FloatTrackBar* bar = panel->TrackBar();
            if (value > bar->Max()) bar->SetRange(bar->Min(), value);
            if (value < bar->Min()) bar->SetRange(value, bar->Max());
            bar->SetValue(value);
        }
        loading_ = false;
    }
    const RenoCirculationLimits limits = data_->CirculationLimits(k);
    DTPAKidneyCirculationBoundText->setText(
        kept ? CFormat("Kept within the model: delay and capillary MTT from %.1f s, together at most the fit window "
                       "(%.0f s)",
                       double(limits.floor), double(limits.transit))
             : QString());
    Show(k, true);
}

void TDTPAKidneyCirculationDlg::ChangeDelay() { TrackBarChanged(&renocircparam::plateau, DelayPanel); }
void TDTPAKidneyCirculationDlg::ChangeCapMTT() { TrackBarChanged(&renocircparam::tailTime, CapMTTPanel); }

}  // namespace scint
