#pragma once
// "Calculation of kidney circulation parameters": the circulation model fitted to each kidney's
// first-pass curve, with the renal plasma flow. The model's start time t1 and the fit window's
// end t2 are cursors, its delay and capillary mean transit time track bars; each accepted change
// evaluates the model again and stores it in the kidney's circulation record. Closing stores the
// model curves (slots 97, 98) and the first-pass retention curves (slots 105, 106).
#include "renography/renofirstfits.h"
#include "renography/renoplotdlg.h"

#include <array>

class QLabel;

namespace scint {

class TrackBarPanel;

class TDTPAKidneyCirculationDlg : public RenoKidneyDialog {
    Q_OBJECT
public:
    static constexpr QSize kClientSize{962, 606};
    static constexpr QSize kPlotSize{577, 441};
    static constexpr int kXOrigin = 50;
    static constexpr int kXLength = 480;
    static constexpr int kCursorBase = 399;
    static constexpr int kYLength = 320;
    // Seconds per pixel of the time axis: 60 / 479.
    static constexpr double kSecondsPerPixel = 60.0 / 479.0;

    TDTPAKidneyCirculationDlg(QWidget* owner, std::shared_ptr<DTPARenographyData> data, int firstProcessing,
                              int firstInterval = 500, int stepInterval = 2000);
    ~TDTPAKidneyCirculationDlg() override;

    // Kidney k in mode 0 (automatic fit), 1 (its stored parameters) or 2 (the dialog's).
    void CalKicir(int mode, int k);
    void ChangeDelay();
    void ChangeCapMTT();

    TrackBarPanel* DelayPanel = nullptr;
    TrackBarPanel* CapMTTPanel = nullptr;
    QLabel* DTPAKidneyCirculationRPFText = nullptr;
    QLabel* DTPAKidneyCirculationCurPosText = nullptr;
    // Says when a value set was kept within the model's bounds (empty otherwise).
    QLabel* DTPAKidneyCirculationBoundText = nullptr;

    // The cursor pixel of a time in seconds, and the window-start marker of the kidney shown.
    static int SecondPixel(double seconds) { return int(seconds / kSecondsPerPixel + kXOrigin); }
    int Marker() const { return marker_; }
    const RenoCurve& Model(int k) const { return kidney_[size_t(k)].model; }

protected:
    void ComputeKidney(int k) override;
    void ReviewKidney(int k) override;
    void ShowKidney(int k) override;

private:
    void CursorMoved(int cursor);
    // The cursors, the marker and the track bars at kidney k's parameters (no computing).
    void LoadKidney(int k, double minimumMaximum);
    void Show(int k, bool cursorText);
    // A track bar moved: its value into the current kidney's record, and the model again.
    void TrackBarChanged(float renocircparam::*field, const TrackBarPanel* panel);
    // Kidney k with the dialog's parameters (kept within the model's bounds; `kept`: a value set
    // already was), the track bars at what was evaluated.
    void Evaluate(int k, bool kept);

    struct Kidney {
        RenoCurve curve{}, model{};
        int fitStart = 0, fitEnd = 0;
        bool computed = false;
        bool changed = false;  // the user moved a cursor or a track bar of this kidney
    };
    std::array<Kidney, 2> kidney_;
    CartesianAxisType xAxis_, yAxis_;
    int marker_ = kXOrigin;
    // The kidney whose curves the analysis's work arrays hold (an evaluation with the dialog's
    // parameters needs them).
    int prepared_ = -1;
    bool loading_ = false;
};

}  // namespace scint
