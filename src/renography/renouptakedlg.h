#pragma once
// "Calculation of kidney uptake function": the Rutland-Patlak uptake of each kidney over the
// second phase, with the corrected kidney curve, its background and the fitted uptake line, and
// the regression window on two cursors. Each accepted cursor move fits again and stores the
// window, intercept, uptake constant and GFR in the analysis (and in the default transport mode
// register 78 or 79); closing stores the corrected kidney curves (slots 17, 18). The companion
// window "Rutland-Patlak plot" shows the Patlak points of both kidneys with the window.
#include "renography/renofirstfits.h"
#include "renography/renoplotdlg.h"

#include <QPointer>
#include <array>

class QLabel;
class QPushButton;

namespace scint {

class ScratchpadRegisters;

class TPatlakPlotWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 512;
    // The abscissa and the ordinates of each kidney (null for a kidney not shown) belong to the
    // caller and must outlive the window; n is the larger window end of the two kidneys.
    TPatlakPlotWindow(QWidget* owner, const float* x, const float* yRight, const float* yLeft, int start, int end,
                      int n);
    // The cursors at the window start and end of the kidney shown, with the points as they are now.
    void PutCursors(int start, int end);
    RenoCurvePlot* Plot() const { return plot_; }
    // The number of points drawn (at least 18).
    int Points() const { return points_; }

private:
    void Draw();

    RenoCurvePlot* plot_;
    const float* x_;
    const float* y_[2];
    int points_;
    int start_;
    int end_;
};

class TDTPAKidneyUptakeDlg : public RenoKidneyDialog {
    Q_OBJECT
public:
    static constexpr QSize kClientSize{801, 594};
    static constexpr QSize kPlotSize{625, 441};
    static constexpr int kXOrigin = 70;
    static constexpr int kXLength = 480;
    static constexpr int kCursorBase = 379;
    static constexpr int kYLength = 320;

    // The registers give the GFR factor (register 49) and take the removed share (78, 79).
    TDTPAKidneyUptakeDlg(QWidget* owner, std::shared_ptr<DTPARenographyData> data, int firstProcessing,
                         ScratchpadRegisters& registers, int firstInterval = 500, int stepInterval = 2000);
    ~TDTPAKidneyUptakeDlg() override;

    // Kidney k: its Patlak points and (when none is stored) its automatic window, then CalUI.
    void CalKifu(int k);
    // The regression over kidney k's window, what it stores, and what the dialog shows.
    void CalUI(int k);
    // Opens the Rutland-Patlak plot, or closes it when it is open.
    void ShowPatlakPlot();

    QLabel* DTPAKidneyUptakeCursorText = nullptr;
    QLabel* DTPAKidneyUptakeResultsText = nullptr;
    QPushButton* PatlakPlotButton = nullptr;
    TPatlakPlotWindow* PatlakPlot() const { return patlak_; }

    const PatlakData& Patlak() const { return pd_; }
    renouptakewindow Window(int k) const { return kidney_[size_t(k)].window; }
    // Kidney k's fit as stored and shown (without uptake when it measures none).
    const PatlakFit& Fit(int k) const { return kidney_[size_t(k)].fit; }
    // Minutes per pixel of the time axis, and the cursor pixel of a phase-2 index.
    double MinutesPerPixel() const { return mpp_; }
    int IndexPixel(int index) const;

protected:
    void ComputeKidney(int k) override { CalKifu(k); }
    void ReviewKidney(int k) override { CalKifu(k); }
    void ShowKidney(int k) override;
    bool ExitAllowed() const override { return !FirstProcessing(); }

private:
    void CursorMoved(int cursor);
    void Show(int k);
    void PutPlotCursors();

    ScratchpadRegisters& registers_;
    PatlakData pd_;
    float factor_;
    UptakeKidneys kidney_;
    CartesianAxisType xAxis_, yAxis_;
    double mpp_ = 0.0;
    QPointer<TPatlakPlotWindow> patlak_;
};

}  // namespace scint
