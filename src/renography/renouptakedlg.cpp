#include "renography/renouptakedlg.h"

#include "platform/dialogparts.h"
#include "platform/numbers.h"
#include "protocol/scratchpad.h"
#include "renography/renodata.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace scint {

namespace {

using namespace renocolour;

constexpr int kPatlakMinPoints = 18;

std::vector<float> Part(const float* v, int n) { return std::vector<float>(v, v + std::max(0, n)); }

}  // namespace

// ---------------------------------------------------------------- Rutland-Patlak plot

TPatlakPlotWindow::TPatlakPlotWindow(QWidget* owner, const float* x, const float* yRight, const float* yLeft, int start,
                                     int end, int n)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      plot_(new RenoCurvePlot(QSize(kSize, kSize), this)),
      x_(x),
      y_{yRight, yLeft},
      points_(std::clamp(std::max(n + 1, kPatlakMinPoints), 0, kRenoCurvePoints)),
      start_(start),
      end_(end) {
    setObjectName(QStringLiteral("PatlakPlotWindow"));
    setWindowTitle(QStringLiteral("Rutland-Patlak plot"));
    setFixedSize(kSize, kSize);
    plot_->setObjectName(QStringLiteral("PatlakPlotCurveGroup"));
    plot_->setGeometry(0, 0, kSize, kSize);
    plot_->SetCursorLine(399, 320);
    // At the top right of the processing window.
    if (QWidget* w = owner ? owner->parentWidget() : nullptr) {
        const QRect g = w->window()->geometry();
        move(g.left() + g.width() - kSize, g.top());
    }
    Draw();
}

void TPatlakPlotWindow::PutCursors(int start, int end) {
    start_ = start;
    end_ = end;
    Draw();
}

void TPatlakPlotWindow::Draw() {
    const int n = points_;
    const float xmin = x_[0];
    const float xmax = std::max(x_[kPatlakMinPoints - 1], x_[std::min(n - 1, kRenoCurvePoints - 1)]);
    float ymax = 0.0f;
    std::vector<PlotCurve> curves;
    for (int k = 0; k < 2; ++k) {
        if (!y_[k]) continue;
        for (int i = 0; i < n; ++i) ymax = std::max(ymax, y_[k][i]);
        curves.push_back({KidneyColour(k), Part(x_, n), Part(y_[k], n)});
    }
    plot_->SetAxes({60, 400, 360, 4, xmin, xmax, QStringLiteral("%.1f"), QString(), 0, kWhite},
                   {59, 399, 320, 4, 0.0f, ymax, QStringLiteral("%.1f"), QString(), 1, kWhite});
    plot_->SetCurves(std::move(curves));
    const double perPixel = (double(xmax) - xmin) / 359.0;
    const auto pixel = [&](int j) {
        j = std::clamp(j, 0, kRenoCurvePoints - 1);
        return perPixel > 0.0 ? int((x_[j] - xmin) / perPixel + 60.0) : 60;
    };
    plot_->SetCursors({pixel(start_), pixel(end_)});
}

// ---------------------------------------------------------------- the dialog

TDTPAKidneyUptakeDlg::TDTPAKidneyUptakeDlg(QWidget* owner, std::shared_ptr<DTPARenographyData> data, int firstProcessing,
                                           ScratchpadRegisters& registers, int firstInterval, int stepInterval)
    : RenoKidneyDialog(owner, data, firstProcessing, QStringLiteral("DTPAKidneyUptake"),
                       QStringLiteral("Calculation of kidney uptake function"), kClientSize, kPlotSize,
                       QStringLiteral("KidneyUptake"), firstInterval, stepInterval),
      registers_(registers),
      pd_(PatlakDataOf(*data)),
      factor_(data->GetUItoGFRfactor(registers)) {
    for (int k = 0; k < 2; ++k) kidney_[size_t(k)].window = data->windows.uptakeWindow[size_t(k)];
    const float xmax = float(pd_.n) / 6.0f + 1.0f;
    xAxis_ = {kXOrigin, 380, kXLength, 4, 1.0f, xmax, QStringLiteral("%.0f"), QStringLiteral("Time in min"), 0, kWhite};
    yAxis_ = {kXOrigin - 1, kCursorBase, kYLength, 4, 0.0f, 100.0f, QStringLiteral("%.0f"), QStringLiteral("cps phase 2"), 1,
              kWhite};
    mpp_ = (double(xAxis_.maximum) - xAxis_.minimum) / (kXLength - 1);
    Plot()->SetAxes(xAxis_, yAxis_);
    Plot()->SetCursorLine(kCursorBase, kYLength);
    Plot()->SetCursors({IndexPixel(0), IndexPixel(0)});
    // The window keeps at least 7 pixels and stays on the time axis.
    Plot()->SetBound([this](int c, int x) {
        const auto& p = Plot()->Cursors();
        return c == 0 ? (x >= kXOrigin && x < p[1] - 6) : (x < kXOrigin + kXLength && x > p[0] + 6);
    });
    connect(Plot(), &RenoCurvePlot::cursorMoved, this, &TDTPAKidneyUptakeDlg::CursorMoved);

    PatlakPlotButton = DialogButton(QStringLiteral("Rutland-Patlak plot"), this, QStringLiteral("ShowPatlakPlot"));
    Controls()->addWidget(PatlakPlotButton);
    connect(PatlakPlotButton, &QPushButton::clicked, this, &TDTPAKidneyUptakeDlg::ShowPatlakPlot);
    DTPAKidneyUptakeCursorText = AddPlotLabel(QStringLiteral("DTPAKidneyUptakeCursorText"));
    DTPAKidneyUptakeResultsText = AddPlotLabel(QStringLiteral("DTPAKidneyUptakeResultsText"));

    // Without a second phase there is nothing to fit: the removed shares stay empty.
    if (pd_.n == 0 && data->Options().kidneytransportcalmode == 0)
        for (int k = 0; k < 2; ++k)
            if (data->KidneyPresent(k)) registers_.PutSPRegister(78 + k, QString());
}

TDTPAKidneyUptakeDlg::~TDTPAKidneyUptakeDlg() {
    delete patlak_;
    for (int k = 0; k < 2; ++k)
        if (kidney_[size_t(k)].computed) data_->WriteCurve(17 + k, kidney_[size_t(k)].fit.corrected.data());
}

int TDTPAKidneyUptakeDlg::IndexPixel(int index) const {
    return mpp_ > 0.0 ? int(index * (1.0 / 6.0) / mpp_ + kXOrigin) : kXOrigin;
}

void TDTPAKidneyUptakeDlg::CalKifu(int k) {
    if (!data_->KidneyPresent(k) || pd_.n == 0) return;
    FitUptakeKidney(*data_, registers_, pd_, kidney_, k, factor_);
    // The cursors show the window of the kidney computed, the automatic one included.
    const renouptakewindow& w = kidney_[size_t(k)].window;
    Plot()->SetCursors({IndexPixel(w.start), IndexPixel(w.end)});
    Show(k);
}

void TDTPAKidneyUptakeDlg::CalUI(int k) {
    if (!data_->KidneyPresent(k) || pd_.n == 0) return;
    FitUptakeWindow(*data_, registers_, pd_, kidney_, k, factor_);
    Show(k);
}

void TDTPAKidneyUptakeDlg::Show(int k) {
    const UptakeKidneyFit& kd = kidney_[size_t(k)];
    const int n = pd_.n;
    std::vector<float> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) t[size_t(i)] = float(i) / 6.0f + 1.0f;
    const int fitPoints = std::min(data_->FitPoints(), n);
    yAxis_.maximum = 0.0f;
    for (int i = 0; i < fitPoints; ++i) yAxis_.maximum = std::max(yAxis_.maximum, kd.fit.corrected[size_t(i)]);
    yAxis_.maximum /= kRenoPhase2FrameSeconds;
    // The uptake line up to the window end, as stored (flat without uptake).
    const int lineEnd = kd.window.end + 1;
    std::vector<float> line(static_cast<size_t>(lineEnd));
    for (int i = 0; i < lineEnd; ++i) line[size_t(i)] = pd_.X[size_t(i)] * kd.fit.uptakeConstant;
    Plot()->SetAxes(xAxis_, yAxis_);
    Plot()->SetCurves({{KidneyColour(k), t, PerSecond(kd.fit.corrected.data(), n)},
                       {kWhite, t, PerSecond(kd.points.background.data(), n)},
                       {kYellow, Part(t.data(), lineEnd), PerSecond(line.data(), lineEnd)}});

    const bool clearance = data_->studyType == kRenoMAG3 || data_->studyType == kRenoMIBG;
    // A GFR the report leaves blank (one no kidney has, from curves that are no kidney's) shows
    // the report's reason instead of the number.
    const QString noGfr = data_->KidneyVerdict(k).noGfr;
    DTPAKidneyUptakeResultsText->setText(
        !noGfr.isEmpty() ? QLatin1String(clearance ? "cl" : "GFR") + QStringLiteral(": not determined (") + noGfr +
                               QLatin1Char(')')
                         : CFormat(clearance ? "cl: %5.1f ml/min ( SD: %4.1f %% )" : "GFR: %5.1f ml/min ( SD: %4.1f %% )",
                                   double(kd.fit.gfr), double(kd.fit.sdPercent)));
    const auto& c = Plot()->Cursors();
    const auto minutes = [this](int pixel) { return (pixel - kXOrigin) * mpp_ + xAxis_.minimum; };
    DTPAKidneyUptakeCursorText->setText(CFormat("t1 = %.1f t2 = %.1f", minutes(c[0]), minutes(c[1])));
}

void TDTPAKidneyUptakeDlg::ShowKidney(int k) {
    CalKifu(k);
    PutPlotCursors();
}

void TDTPAKidneyUptakeDlg::CursorMoved(int cursor) {
    const int k = CurrentKidney();
    if (k > 1 || !data_->KidneyPresent(k)) return;
    // Only the window end the user moved changes.
    const int pixel = Plot()->Cursors()[size_t(cursor)];
    const int index = int((pixel - kXOrigin) * mpp_ / (1.0 / 6.0));
    UptakeKidneyFit& kd = kidney_[size_t(k)];
    (cursor == 0 ? kd.window.start : kd.window.end) = index;
    CalUI(k);
    PutPlotCursors();
}

void TDTPAKidneyUptakeDlg::PutPlotCursors() {
    const int k = std::min(CurrentKidney(), 1);
    if (patlak_) patlak_->PutCursors(kidney_[size_t(k)].window.start, kidney_[size_t(k)].window.end);
}

void TDTPAKidneyUptakeDlg::ShowPatlakPlot() {
    if (patlak_) {
        delete patlak_;
        return;
    }
    const int k = std::min(CurrentKidney(), 1);
    const auto ordinates = [this](int kidney) {
        return kidney_[size_t(kidney)].computed ? kidney_[size_t(kidney)].points.y.data() : nullptr;
    };
    const int n = std::max(kidney_[0].window.end, kidney_[1].window.end);
    patlak_ = new TPatlakPlotWindow(this, pd_.x.data(), ordinates(0), ordinates(1), kidney_[size_t(k)].window.start,
                                    kidney_[size_t(k)].window.end, n);
    patlak_->setAttribute(Qt::WA_DeleteOnClose);
    patlak_->show();
}

}  // namespace scint
