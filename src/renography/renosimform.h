#pragma once
// The renography simulator window: per kidney the renal plasma flow, extraction, urine flow
// and pelvic volumes on track bars, and at once the simulated plasma curve, retention curves and
// renograms of both kidneys over 20 minutes. It works on no study and writes nothing. Every
// change of a control runs the simulation step; the curve panel only draws its result.
#include "renography/renosimstep.h"

#include <QMainWindow>
#include <QString>
#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;

namespace scint {

class Cartesian;
class FloatTrackBar;
struct CartesianAxisType;

// One quantity's controls: its caption, the panel with the track bar and its max, min and unit
// labels, and the value panel below. A double click on either panel opens the limits dialog.
struct RenosimQuantity {
    QLabel* caption = nullptr;
    QFrame* panel = nullptr;
    FloatTrackBar* trackBar = nullptr;
    QLabel* maxLabel = nullptr;
    QLabel* minLabel = nullptr;
    QLabel* unitLabel = nullptr;
    QFrame* valuePanel = nullptr;
    QLabel* valueLabel = nullptr;
    QString format;
};

// After the limits dialog: a minimum of 0 or less becomes 0.01 (urine flow, pelvic volumes).
void PositiveMinimumRule(float& max, float& min);

class TRenosimFMXMainForm : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 1139;
    static constexpr int kClientHeight = 844;

    explicit TRenosimFMXMainForm(QWidget* owner = nullptr);
    ~TRenosimFMXMainForm() override;

    // ---- handlers
    void FormShow();
    void ChangeRPF();
    void ChangeExtraction();
    void ChangeUrineFlow();
    void ChangePelvisVolume();
    void ChangePelvisVolume2();
    void ChangeKidney();
    void RightKidneyHydronephrosis();
    void LeftKidneyHydronephrosis();
    void UpdateCurves();
    void SetRPFLimits();
    void SetExtractionLimits();
    void SetUrineFlowLimits();
    void SetPelvicVolumeLimits();
    void SetPelvisVolume2Limits();
    void Exit();
    // Draws the curve panel from the last step (PaintCurves of the panel's paint event).
    void PaintCurves(QPainter& painter, int w, int h);

    // ---- controls
    RenosimQuantity RPF, Extraction, UrineFlow, PelvisVolume, PelvisVolume2;
    FloatTrackBar* RenosimRPFTrackBar = nullptr;
    FloatTrackBar* RenosimExtractionTrackBar = nullptr;
    FloatTrackBar* RenosimUFTrackBar = nullptr;
    FloatTrackBar* RenosimPelvisVolumeTrackBar = nullptr;
    FloatTrackBar* RenosimPelvisVolume2TrackBar = nullptr;
    QRadioButton* RightKidneyRadioButton = nullptr;
    QRadioButton* LeftKidneyRadioButton = nullptr;
    QCheckBox* RightKidneyCurveCheckBox = nullptr;
    QCheckBox* LeftKidneyCurveCheckBox = nullptr;
    QCheckBox* PlasmaCurveCheckBox = nullptr;
    QCheckBox* RightRetentionCheckBox = nullptr;
    QCheckBox* LeftRetentionCheckBox = nullptr;
    QCheckBox* RightHydronephrosisCheckBox = nullptr;
    QCheckBox* LeftHydronephrosisCheckBox = nullptr;
    QWidget* CurveGroup = nullptr;
    QLabel* StatusBarText = nullptr;
    QPushButton* ExitButton = nullptr;

    // ---- state
    const RenosimInputs& Inputs() const { return inputs_; }
    const RenosimCurves& Curves() const { return curves_; }
    const RenographyData& Model() const { return *data_; }
    // Simulation steps run so far (one per change of a control).
    int Steps() const { return steps_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    RenosimQuantity MakeQuantity(QWidget* parent, const char* name, const QString& caption, const QString& unit,
                                 const QString& format, float min, float max, float value);
    void ShowQuantity(RenosimQuantity& q, bool visible);
    void ShowValue(RenosimQuantity& q);
    KidneyControls& Selected() { return inputs_.kidney[inputs_.selected]; }
    // The selected kidney's values onto the track bars.
    void LoadKidney();
    void SetHydronephrosis(int kidney, bool on);
    void Recalculate();
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::unique_ptr<RenographyData> data_;
    RenosimInputs inputs_;
    RenosimCurves curves_;
    std::unique_ptr<Cartesian> plot_;
    std::unique_ptr<CartesianAxisType> xAxis_, yAxis_;
    int steps_ = 0;
    bool loading_ = false;
    bool shown_ = false;
};

}  // namespace scint
