#pragma once
// "Calculation of kidney transport and removal function": the transport model fitted to the
// second phase of each kidney's corrected renogram. The parenchymal transit t1 to t2 is on two
// cursors; the retained fraction, the pelvic MTTs and the second pelvic compartment's share are
// track bars. Each accepted change evaluates the model at once and stores it in the kidney's
// transport record. With the transport mode set (kidneytransportcalmode) the dialog redoes the
// Rutland-Patlak correction of the kidney curve itself, over a window that ends at t1. Closing
// stores the model curves (slots 25, 26) and the retention curves (slots 33, 34).
#include "renography/renofirstfits.h"
#include "renography/renoplotdlg.h"

#include <array>

class QLabel;
class QPushButton;

namespace scint {

class ScratchpadRegisters;
class TrackBarPanel;

// The residual weights of the Levenberg-Marquardt fit of the transit times: 1 over the first 30
// points, then exp((30 - i) / 10) with the quotient cut to a whole number.
std::array<float, kRenoCurvePoints> LMTransitWeights();

class TDTPAKidneyTransportDlg : public RenoKidneyDialog {
    Q_OBJECT
public:
    static constexpr QSize kClientSize{1107, 604};
    static constexpr QSize kPlotSize{585, 449};
    static constexpr int kXOrigin = 50;
    static constexpr int kXLength = 480;
    static constexpr int kCursorBase = 399;
    static constexpr int kYLength = 360;

    // The registers give the GFR factor and, with the transport mode set, take registers 78/79.
    TDTPAKidneyTransportDlg(QWidget* owner, std::shared_ptr<DTPARenographyData> data, int firstProcessing,
                            ScratchpadRegisters& registers, int firstInterval = 500, int stepInterval = 2000);
    ~TDTPAKidneyTransportDlg() override;

    // Kidney k with the dialog's parameters (mode 1, or 4 with a second pelvic compartment);
    // resetWindow: the Patlak window of the transport mode starts again from t1.
    void CalKitr(int k, bool resetWindow);
    void ChangeRetention();
    void ChangePelvisMTT();
    void ChangePelvis2MTT();
    void ChangeFraction();
    // The invisible button: the Levenberg-Marquardt fit of the current kidney's t1, t2 and pelvic MTT.
    void LMRenooptimization();

    TrackBarPanel* RetentionPanel = nullptr;
    TrackBarPanel* PelvisMTTPanel = nullptr;
    TrackBarPanel* Pelvis2MTTPanel = nullptr;
    TrackBarPanel* FractionPanel = nullptr;
    QLabel* DTPAKidneyTransportCursorPosText = nullptr;
    QLabel* DTPAKidneyTransportSDFitText = nullptr;
    QPushButton* LMoptimizationButton = nullptr;

    // The parameters of kidney k: fraction, t1, t2, pelvic MTT 1 and 2, share of 2, SD of the fit.
    struct Parameters {
        float fraction = 0, t1 = 0, t2 = 0, pelvisMTT = 0, pelvis2MTT = 0, pelvis2Share = 0, sd = 0;
    };
    const Parameters& Params(int k) const { return kidney_[size_t(k)].p; }
    renouptakewindow PatlakWindow(int k) const { return kidney_[size_t(k)].window; }
    const RenoCurve& Model(int k) const { return kidney_[size_t(k)].model; }
    double MinutesPerPixel() const { return mpp_; }
    // The axis minute of a parameter time of kidney k (its first-pass peak is the time's origin),
    // and its cursor pixel.
    double AxisMinutes(int k, double t) const;
    int TimePixel(int k, double t) const;

protected:
    void ComputeKidney(int k) override;
    void ReviewKidney(int k) override;
    void ShowKidney(int k) override;
    bool ExitAllowed() const override { return !FirstProcessing(); }

private:
    void CursorMoved(int cursor);
    // The track bars and cursors at kidney k's parameters (no computing).
    void LoadKidney(int k);
    void Show(int k, bool cursors);
    // A track bar moved: its value into the current kidney's parameters, and the model again.
    void TrackBarChanged(float Parameters::*field, float scale, const TrackBarPanel* panel);

    struct Kidney {
        Parameters p;
        renouptakewindow window;
        RenoCurve curve{}, background{}, model{};
        bool fitted = false;    // a model was evaluated
        bool computed = false;  // the dialog computed the kidney (its curves are stored on closing)
    };
    ScratchpadRegisters& registers_;
    PatlakData pd_;
    float factor_;
    std::array<Kidney, 2> kidney_;
    CartesianAxisType xAxis_, yAxis_;
    double mpp_ = 0.0;
    bool loading_ = true;  // until shown, and while a kidney's values are loaded
};

}  // namespace scint
