#pragma once
// "Create EF curve": the left-ventricular ejection fraction of a gated blood-pool study. The
// user draws a background ROI, marks the centre of the ventricle, lets the dialog find the
// ventricle's outline on every frame, corrects outlines by hand (whole outlines, or ray by
// ray), and creates the background-corrected curve with its ED and ES frames, the EF and a
// spline fit. Save stores the ED and ES frames, the curve, the ED, ES and background ROIs as
// datasets of the current study and the EF in a scratchpad register.
//
// The dialog works on the gated image its caller opened (256 x 256 working matrix), shown
// enlarged to 512 x 512; it renders into its own bitmap, so the image keeps its pixels.
#include "display/shape.h"
#include "platform/dialogsize.h"
#include "quantitation/cartesian.h"
#include "quantitation/lvoutline.h"
#include "quantitation/roiview.h"
#include "protocol/scratchpaddialogs.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace scint {

class Image;
class ProcessingHost;
class ScratchpadRegisters;

class TCreateEFCurveDlg : public ProtocolLockedDialog {
public:
    // Modes of the "Mode:" radio buttons.
    enum Mode { DrawBackground = 0, MarkCenter = 1, EditROI = 2, ShowCurve = 3 };
    // ROI kinds of the kind combo; 7 edits single rays of the detected outline.
    enum Kind { Irregular = 0, Polygon = 1, Box = 2, Circle = 3, Ellipse = 4, ManipulateDataset = 5,
                ManipulatePredef = 6, EditRay = 7 };
    static constexpr int kPanelSize = 512;

    // image: the gated image, owned by the caller (its frame 1 read); registers: where the EF
    // is stored; host: the processing window, for its status text (may be null).
    TCreateEFCurveDlg(QWidget* owner, Image* image, ScratchpadRegisters* registers, ProcessingHost* host = nullptr,
                      const QString& name = QString());
    ~TCreateEFCurveDlg() override;

    void FormShow();
    // The image panel, in panel pixels (0..511).
    void CreateEFCurveImagePanelMouseDown(Qt::MouseButton button, QPoint pos);
    void CreateEFCurveImagePanelMouseMove(Qt::MouseButtons buttons, QPoint pos);
    void CreateEFCurveImagePanelMouseUp();
    void CreateEFCurveImagePanelMouseWheel(int delta);
    void CreateEFCurveColorbarMouseDown(Qt::MouseButton button, int y);
    void CreateEFCurveColorbarMouseMove(Qt::MouseButtons buttons, int y);
    void ChangeFrameNbr(int frame);
    void SetROIType(int kind);
    void ChangeMode(Mode mode);
    void ROIOk();
    void SaveCurve();
    void Exit();

    // The curve graph on any painter (the panel, a copy).
    void PaintCurve(QPainter& p, int width, int height);

    // ---- state, for the tests and the handler
    int mode() const { return mode_; }
    int kind() const { return kind_; }
    int frame() const { return curframe_; }
    int frames() const { return n_; }
    QPoint center() const { return {cx_, cy_}; }
    bool drawing() const { return drawing_; }
    bool moveMode() const { return movemode_; }
    bool complete() const { return complete_; }
    bool hasCurve() const { return havecurve_; }
    const EFCurve& curve() const { return ef_; }
    // The background-corrected LV counts of each frame in the study's own matrix.
    const std::vector<float>& studyCounts() const { return counts_; }
    const Shape& background() const { return *background_; }
    const Shape& frameOutline(int f) const { return *outline_[std::size_t(f - 1)]; }
    const PolarShape& framePolar(int f) const { return *polar_[std::size_t(f - 1)]; }
    int matrixWidth() const { return w_; }
    int matrixHeight() const { return h_; }
    int upperLevel() const { return upper_; }
    int lowerLevel() const { return lower_; }
    // The composed picture of the panel (frame, overlays and outlines), matrix size.
    QImage Composed() const;

    // ---- controls
    RoiColorBar* CreateEFCurveColorbar = nullptr;
    RoiImagePanel* CreateEFCurveImagePanel = nullptr;
    QWidget* CreateEFCurveCurvePanel = nullptr;
    QRadioButton* DrawBackgroundROIRadio = nullptr;
    QRadioButton* MarkLVCenterRadio = nullptr;
    QRadioButton* EditShowROIRadio = nullptr;
    QRadioButton* CreateEFCurveRadio = nullptr;
    QComboBox* CreateEFCurveROITypeCombo = nullptr;
    QLineEdit* CreateEFCurveMinCutOffEdit = nullptr;
    QLineEdit* CreateEFCurveMaxCutOffEdit = nullptr;
    QSpinBox* CreateEFCurveFrameNbrSpinBox = nullptr;
    QCheckBox* CreateEFCurveSplineCheckBox = nullptr;
    QLabel* CreateEFCurveEFText = nullptr;
    QPushButton* CreateEFCurveOkButton = nullptr;
    QPushButton* CreateEFCurveSaveButton = nullptr;
    QPushButton* CreateEFCurveExitButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    Shape* Target();
    QPoint MatrixPoint(QPoint panel) const;
    void PressDraw(Shape* target, QPoint p);
    void DragDraw(Shape* target, QPoint p);
    void ShapeFromAnchor(Shape* target, QPoint p);
    void ChangeRay(QPoint p);
    void UpdateROI();
    void ManipulateROI(int which);
    void CreateROIs();
    void CreateCurve();
    void ShowImage();
    void ReadFrame(int f);
    void SetLevels();
    void SetKindSilently(int kind);
    void SetModeRadio(Mode mode);
    void ResetFrameOutlines();
    void ClearCurve();
    void SetStatus(const QString& text);
    FrameView View() const;
    // Writers of the results; false when the file could not be written.
    bool StoreFrame(int fd, const QString& name, int frame);
    bool StoreCurve(int fd, int fileVer, const QString& name);
    bool StoreROI(int fd, int fileVer, const QString& name, const Shape& outline);

    Image* image_;
    ScratchpadRegisters* registers_;
    ProcessingHost* host_;
    int w_ = 256, h_ = 256, n_ = 1;
    int openframe_ = 1;
    int upper_ = 1, lower_ = 0;
    ColorBarDrag drag_;
    int mode_ = DrawBackground;
    int kind_ = Irregular;
    int curframe_ = 1;
    int cx_ = 0, cy_ = 0;
    float mincut_ = 0.5f;
    bool notready_ = true;
    bool drawing_ = false;
    bool movemode_ = false;
    bool complete_ = false;
    bool havecurve_ = false;
    QPoint anchor_;
    QPoint mouse_;
    int box_[4] = {0, 0, 0, 0};
    std::unique_ptr<Shape> background_;
    std::unique_ptr<Shape> rubber_;
    std::vector<std::unique_ptr<Shape>> outline_;
    std::vector<std::unique_ptr<PolarShape>> polar_;
    std::unique_ptr<PolarShape> manip_;
    EFCurve ef_;
    std::vector<float> counts_;
    std::vector<float> framenumbers_;
    CartesianAxisType xaxis_, yaxis_;
    QImage frame_;    // the current frame rendered with the levels, matrix size
    QImage scratch_;  // drawing surface of the outline fills, never shown
    QImage panel_;    // what the image panel shows, 512 x 512
    DialogSizeMemory sizeMemory_;
};

}  // namespace scint
