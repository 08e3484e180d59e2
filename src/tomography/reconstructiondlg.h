#pragma once
// "Image reconstruction": turns the projections of a tomographic acquisition into slices by
// filtered back-projection, 2D OSEM or 3D OSEM, lays the heart's axes through the volume on the
// "Reorientation" tab, outlines the left ventricle for a bullseye polar map, and saves the
// stacks into the study. A run goes on a worker thread: the dialog stays responsive, shows
// each slice as it is finished and can cancel the run; the controls are read on the user
// interface thread before the run starts.
//
// The step records its parameters when Save succeeds; a replay reads them when the dialog is
// shown, starts a full run after 500 ms (sub-codes 6 and above) and, for FBP, saves and closes
// when the run ends.
#include "display/colormap.h"
#include "platform/dialogsize.h"
#include "store/dataset.h"
#include "quantitation/paintbox.h"
#include "tomography/bullseye.h"
#include "tomography/osem3d.h"
#include "tomography/reconparams.h"
#include "tomography/reslice.h"
#include "tomography/tomodata.h"

#include <QDateTime>
#include <QDialog>
#include <QFutureWatcher>
#include <QImage>
#include <functional>
#include <memory>
#include <mutex>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace scint {

class Image;
class ProcessingHost;

// A 256 x 256 image panel (or a 16 x 256 colour bar) of fixed size; its handlers take whole
// panel pixels, positions truncated as they arrive.
class ReconPanel : public PaintBox {
public:
    ReconPanel(QWidget* parent, const QString& name, int width = 256, int height = 256);
};

class TImageReconstructionDlg : public QDialog {

public:
    // projections: the projection image (read mode 3), owned by the caller, which outlives the
    // dialog; host: the processing window (status text, sub-code, stop key).
    TImageReconstructionDlg(QWidget* owner, Image* projections, ProcessingHost* host);
    ~TImageReconstructionDlg() override;

    // False (with the reason) when the projections cannot be reconstructed: the caller says
    // so and does not show the dialog.
    bool Valid() const { return error_.isEmpty(); }
    const QString& Error() const { return error_; }
    // Save wrote its first stack: the step succeeded.
    bool Saved() const { return saved_; }

    // ---- handlers
    void FormShow();
    // A run: a full one from "Reconstruct" and the protocol timer, the slice under the slice
    // line from "Reconstruct slice".
    void StartReconstruction(QObject* sender);
    // Stops a running reconstruction; nothing of it is kept.
    void CancelReconstruction();
    bool Save();
    void Exit();
    void ChangeFrameNbr1();
    void ChangeFrameNbr2();
    void ChangeInterval();
    void CineTimerTimer();
    void ChangeReconstructionMethod();
    void ChangePSFCorrection();
    void GetCollimatorInfo();
    void UpdatePostFilter();
    void ActivateReOrientation();
    void ImageReconstructionReorientationTabClick();
    void ChangeFrameNbr3();
    void RadioButton1Click();
    void RadioButton2Click();
    void ImageReconstructionPolarMapCheckClick();
    // Recomputes the previews that depend on a moved line of panel 3, 4 or 5 and repaints them.
    void UpdateReorientation(int panel);
    // The reconstruction box (panel pixels x1, y1, x2, y2), as a drag on panel 1 leaves it.
    void SetReconstructionBox(int x1, int y1, int x2, int y2);

    // ---- state tests and callers read
    bool Busy() const { return busy_; }
    const SliceStack& Slices() const { return slices_; }
    // The factor the last run's volume was multiplied by to fit 16 bits (1: none).
    double LastScaleFactor() const { return lastFactor_; }
    // The words that say so; empty when nothing was scaled.
    static QString ScaledText(double factor);
    const ProjectionSet& Projections() const { return projections_; }
    const Acquisition& AcquisitionData() const { return acquisition_; }
    const ReconStepParams& Params() const { return params_; }
    int FirstSlice() const { return settings_.firstSlice; }
    int LastSlice() const { return settings_.lastSlice; }
    int SliceNbr() const { return sliceNbr; }
    int SliceLineY() const { return sliceLineY; }
    const std::vector<int16_t>& PreviewFrame(int panel) const;
    // The axis lines (transversal end 1 angle, sagittal end 2 angle, coronal angle) and the pivot.
    Orientation CurrentOrientation() const;
    Vec3 Pivot() const { return {double(pivotX), double(pivotY), double(pivotZ)}; }
    LVBox& LVOutlineBox() { return lvBox_; }

    // ---- controls
    QTabWidget* ImageReconstructionPage = nullptr;
    ReconPanel* ImageReconstructionOrigImagePanel = nullptr;
    ReconPanel* ImageReconstructionReconImagePanel = nullptr;
    ReconPanel* ImageReconstructionColorbar1 = nullptr;
    ReconPanel* ImageReconstructionColorbar2 = nullptr;
    QSlider* ImageReconstructionImage1ScrollBar = nullptr;
    QSlider* ImageReconstructionImage2ScrollBar = nullptr;
    QLineEdit* ImageReconstructionFrameNbrEdit = nullptr;
    QLineEdit* ImageReconstructionProjectionEdit = nullptr;
    QLineEdit* ImageReconstructionSliceNbrEdit = nullptr;
    QSpinBox* ImageReconstructionIntervalUpDown1 = nullptr;
    QSpinBox* ImageReconstructionIntervalUpDown2 = nullptr;
    QLineEdit* ImageReconstructionNbrAngelsEdit = nullptr;
    QCheckBox* ImageReconstructionCineCheck = nullptr;
    QGroupBox* ImageReconstructionMethodGroup = nullptr;
    QRadioButton* ImageReconstructionFBPRadio = nullptr;
    QRadioButton* ImageReconstruction2DOSEMRadio = nullptr;
    QRadioButton* ImageReconstruction3DOSEMRadio = nullptr;
    QGroupBox* ImageReconstructionIterativeGroup = nullptr;
    QLineEdit* ImageReconstructionNbrIterationsEdit = nullptr;
    QLineEdit* ImageReconstructionNbrOfSubsetEdit = nullptr;
    QCheckBox* ImageReconstructionPSFCheck = nullptr;
    QComboBox* ImageReconstructionCollimatorCombo = nullptr;
    QCheckBox* ImageReconstructionAttenuationCheck = nullptr;
    QLineEdit* ImageReconstructionCenterXEdit = nullptr;
    QLineEdit* ImageReconstructionCenterYEdit = nullptr;
    QPushButton* ImageReconstructionDefineCenterButton = nullptr;
    QCheckBox* ImageReconstructionOffcenterZoomCheck = nullptr;
    QComboBox* ImageReconstructionZoomCombo = nullptr;
    QLineEdit* ImageReconstructionScaleFactorEdit = nullptr;
    QSpinBox* ImageReconstructionSliceThicknessUpDown = nullptr;
    QLineEdit* ImageReconstructionPixelSizeEdit = nullptr;
    QLineEdit* ImageReconstructionTimeEdit = nullptr;
    QLabel* ImageReconstructionScaleText = nullptr;  // the factor a run's values were scaled by
    QWidget* ImageReconstructionAcquisitionTab = nullptr;
    QLineEdit* ImageReconstructionStartAngleEdit = nullptr;
    QComboBox* ImageReconstructionRotationDirectionCombo = nullptr;
    QLineEdit* ImageReconstructionRotationAngleEdit = nullptr;
    QRadioButton* ImageReconstructionRampSquareRadio = nullptr;
    QRadioButton* ImageReconstructionRampButterworthRadio = nullptr;
    QRadioButton* ImageReconstructionNoFilterRadio = nullptr;
    QLineEdit* ImageReconstructionFilterCutOffEdit = nullptr;
    QLineEdit* ImageReconstructionFilterOrderEdit = nullptr;
    QPlainTextEdit* ATableMemo = nullptr;
    QRadioButton* ImageReconstructionPostFilterNoFilterRadio = nullptr;
    QRadioButton* ImageReconstructionPostFilterButterworthRadio = nullptr;
    QLineEdit* ImageReconstructionPostFilterCutOffEdit = nullptr;
    QLineEdit* ImageReconstructionPostFilterOrderEdit = nullptr;
    QWidget* ImageReconstructionReorientationTab = nullptr;
    std::array<ReconPanel*, 9> FBPReconstructionPanel{};  // panels 3 .. 8 at their numbers
    QSlider* FBPReconstructionImage3ScrollBar = nullptr;
    QLineEdit* ImageReconstructionV1Edit = nullptr;
    QLineEdit* ImageReconstructionV2Edit = nullptr;
    QLineEdit* ImageReconstructionV3Edit = nullptr;
    QRadioButton* RadioButton1 = nullptr;  // "Heart"
    QRadioButton* RadioButton2 = nullptr;  // "Other"
    QCheckBox* ImageReconstructionPolarMapCheck = nullptr;
    QPushButton* ImageReconstructionExitButton = nullptr;
    QPushButton* ImageReconstructionSaveButton = nullptr;
    QPushButton* ImageReconstructionStartButton = nullptr;
    QPushButton* ImageReconstructionTestButton = nullptr;
    QPushButton* ImageReconstructionCancelButton = nullptr;
    QProgressBar* ImageReconstructionProgressBar = nullptr;
    QCheckBox* ImageReconstructionReorientationCheck = nullptr;
    QTimer* ImageReconstructionTimer = nullptr;          // shows the slices a run has finished
    QTimer* ImageReconstructionProtocolTimer = nullptr;  // starts a replayed run
    QTimer* CineTimer = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void BuildForm();
    QWidget* BuildImagesTab();
    QWidget* BuildReorientationTab();
    void LoadProjections(Image* image);
    // Controls -> params_ (the recorded values) and settings_ / acquisition_ of a run.
    bool ReadControls(bool sliceTest, QString* message);
    void ParamsToControls();
    void PollRun();
    void RunFinished();
    void EndReconstruction();
    // A stack written into a staged dataset of the study through the naming dialog, published
    // with the other datasets of the Save as one set; false when the name was cancelled or the
    // file could not be written.
    bool WriteStack(const QString& name, const QString& caption, int type, const ThickStack& stack,
                    const StackGeometry& g);
    bool WriteFrame(const QString& name, const QString& caption, const std::vector<int16_t>& frame);
    ThickStack OutputStack(int which, bool reoriented, StackGeometry* g);
    FrameFilter PostFilter() const;
    // Panels.
    void ScalePanel(int panel);
    void RepaintPanel(int panel);
    const int16_t* PanelFrame(int panel) const;
    void SetPanelWindow(int panel);
    void PaintPanel(int panel, QPainter& p);
    void PaintColorBar(int bar, QPainter& p);
    void Panel1MouseDown(Qt::MouseButton b, int x, int y);
    void Panel1MouseMove(Qt::MouseButtons b, int x, int y);
    void ColorBarMouse(int bar, bool press, Qt::MouseButtons b, int y);
    void ShowSliceRange();
    // Reorientation tab.
    void EndPositions();
    void ReorientMouseDown(int panel, Qt::MouseButton b, int x, int y);
    void ReorientMouseMove(int panel, Qt::MouseButtons b, int x, int y);
    void ReorientWheel(int panel, int delta);
    void LVMouseDown(Qt::MouseButton b, int x, int y);
    void LVMouseMove(Qt::MouseButtons b, int x, int y);
    void OpenReorientationTab(bool byCheckBox);
    bool Recording() const;
    bool Replaying() const;

    Image* projectionImage = nullptr;
    ProcessingHost* host_ = nullptr;
    QString error_;
    ProjectionSet projections_;
    Acquisition acquisition_;
    NMdataset_entry header{};
    NMpatient_entry patient{};
    ColorMapData colorTable{};
    ReconStepParams params_;
    ReconSettings settings_;
    Collimator collimator_;
    BlurTableCache blurTables_;
    int imageWidth = 0, imageHeight = 0, nbrAngles = 0, nbrIntervals = 1;
    bool gated = false;
    double pixelSize = 0;

    // Run.
    bool busy_ = false, sliceTest = false, saved_ = false, suppressPaint = true;
    bool busyCursor_ = false;  // the busy cursor of a run is shown
    int method_ = kMethodFBP;
    SliceStack slices_;
    ReconVolume volume_;
    std::shared_ptr<RunControl> control_;
    QFutureWatcher<bool> watcher_;
    QString runMessage_;
    std::mutex doneMutex_;
    std::vector<std::pair<int, int>> doneSlices_;  // (interval, slice) finished, not yet shown
    double lastFactor_ = 1.0;
    QDateTime startTime;

    // Display.
    int projectionNbr = 1, sliceNbr = 0, intervalNbr1 = 1, intervalNbr2 = 1;
    int sliceLineY = 128;
    int boxGrab_ = 0;  // 1..4 a corner, 5 the slice line
    std::array<int, 9> upper{}, lower{}, maxValue{}, upperPercent{}, lowerPercent{};
    std::array<QImage, 9> panelBitmap;
    int barGrab_ = 0, barLastY_ = 0;
    bool barUpper_ = true;

    // Reorientation.
    InterpolatedStack interpolated_;
    std::vector<int16_t> outputFrame, coronalPreview, horizontalLongAxisFrame, verticalLongAxisFrame, shortAxisFrame;
    int sliceNbr3 = 1;
    int transCentreX = 0, transCentreY = 0, sagCentreX = 0, sagCentreY = 0, corCentreX = 0, corCentreY = 0;
    double transRadius1 = 0, transRadius2 = 0, sagRadius1 = 0, sagRadius2 = 0, corRadius = 0;
    double transAngle1 = 1.0471976, transAngle2 = 4.1887903, sagAngle1 = 2.7925267, sagAngle2 = 5.934119,
           corAngle = 3.1415927;
    int transEnd1X = 0, transEnd1Y = 0, transEnd2X = 0, transEnd2Y = 0, sagEnd1X = 0, sagEnd1Y = 0, sagEnd2X = 0,
        sagEnd2Y = 0, corEndX = 0, corEndY = 0;
    std::array<int, 9> grab_{};
    int pivotX = 0, pivotY = 0, pivotZ = 0;
    bool heart_ = false;
    LVBox lvBox_;
    int lvBoxEdge = 0;
    bool includePolarMap = false;
    // The datasets of the Save in progress, published together at its end.
    StagedSet saveSet_;

    DialogSizeMemory sizeMemory_;
};

}  // namespace scint
