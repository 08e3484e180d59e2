#pragma once
// "Calculation of lungcurve correction": the first-phase heart (blood) curve corrected for lung
// activity by a scaled copy of the fitted lung curve, shifted by a fraction of a second. The
// scale is a track bar; the shift is a cursor on the shifted lung peak, within 0.99 s either side
// of the fitted lung curve's peak. The heart, correction and corrected curves are drawn; closing
// stores the correction (slot 95), the corrected blood curve (91), the first-pass plasma area (99)
// and the two values, and computes the plasma bolus again.
#include "renography/renoplotdlg.h"

#include <array>

class QLabel;
class QTimer;

namespace scint {

class TrackBarPanel;

class TDTPALungCorrDlg : public RenoPlotDialog {
    Q_OBJECT
public:
    static constexpr QSize kClientSize{772, 571};
    static constexpr QSize kPlotSize{577, 433};
    static constexpr int kXOrigin = 50;
    static constexpr int kCursorBase = 379;
    static constexpr int kYLength = 360;
    static constexpr double kSecondsPerPixel = 0.12526096;
    // How far the shifted lung peak may lie from the fitted one, in seconds.
    static constexpr double kMaxShift = 0.99;

    // The curves are drawn, and the scale may be changed, `interval` ms after the dialog shows.
    TDTPALungCorrDlg(QWidget* owner, std::shared_ptr<DTPARenographyData> data, int interval = 500);
    ~TDTPALungCorrDlg() override;

    void FormShow();
    // The timer: the curves appear and the track bar comes alive.
    void UpdateCurves();
    void ChangeLungCorrFactor();

    TrackBarPanel* FactorPanel = nullptr;
    QLabel* DTPALungCorrAppTimeText = nullptr;
    QTimer* DTPALungCorrTimer = nullptr;

    float Factor() const { return factor_; }
    float Shift() const { return shift_; }
    int LungPeak() const { return peak_; }
    const std::array<float, 60>& Correction() const { return correction_; }
    const std::array<float, 60>& Corrected() const { return corrected_; }
    static int TimePixel(double seconds) { return int(seconds / kSecondsPerPixel + kXOrigin); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CursorMoved();
    // The correction and corrected curves for the present factor and shift, and the picture.
    void Calculate();
    void Draw();

    std::array<float, 60> heart_{}, lung_{}, correction_{}, corrected_{};
    CartesianAxisType xAxis_, yAxis_;
    float factor_ = 0.0f;
    float shift_ = 0.0f;
    int peak_ = 0;
    int interval_;
    bool live_ = false;  // the timer has fired: curves drawn, the track bar acts
    bool shown_ = false;
};

}  // namespace scint
