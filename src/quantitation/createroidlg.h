#pragma once
// "Create ROI": a region of interest is drawn on a page image (irregular, polygon, box,
// circle, ellipse, or the region above a cut-off inside a drawn outline), or a stored ROI
// dataset or predefined ROI is loaded and moved, rotated, mirrored and stretched; Ok shows
// pixels, counts, mean and SD on the current frame (in the dataset's own matrix, whatever the
// size the image is shown at), Save stores the ROI as a ROI dataset.
//
// The dialog draws into a bitmap of its own rendered from the image's frame; the page image
// keeps its pixels and levels and is shown again on the frame it had when the dialog closes.
#include "display/imagemath.h"
#include "platform/dialogsize.h"
#include "protocol/scratchpaddialogs.h"
#include "quantitation/roiview.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <memory>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace scint {

class Image;
class PolarShape;
class ProcessingHost;
class Shape;

// ROI kinds: the menu items' order, then the level kind of the dialog's combo.
enum RoiKind : int {
    kRoiIrregular = 0,
    kRoiPolygon = 1,
    kRoiBox = 2,
    kRoiCircle = 3,
    kRoiEllipse = 4,
    kRoiManipulate = 5,
    kRoiManipulatePredef = 6,
    kRoiLevel = 7,
};

class TCreateROIDlg : public ProtocolLockedDialog {
public:
    // image: the page image (not owned); kind: RoiKind; roipath: the ROI dataset (kind 5) or
    // predefined ROI file (kind 6) chosen by the handler, or empty; host: the processing
    // window (status text, stopping a replay), may be null.
    TCreateROIDlg(QWidget* owner, Image* image, int kind, const QString& roipath, ProcessingHost* host);
    ~TCreateROIDlg() override;

    // ---- events (matrix coordinates: one panel pixel per matrix pixel)
    void CreateROIImagePanelMouseDown(Qt::MouseButton button, QPoint pos);
    void CreateROIImagePanelMouseMove(Qt::MouseButtons buttons, QPoint pos);
    void CreateROIImagePanelMouseUp();
    void CreateROIColorbarMouseDown(Qt::MouseButton button, int y);
    void CreateROIColorbarMouseMove(Qt::MouseButtons buttons, int y);
    void ChangeFrame(int value);
    void SetROIType(int item);
    void ChangeROIColor(int item);
    void ROIOk();
    void SaveROI();
    void Exit();
    void FormShow();
    // Returns true when the key was used.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers, const QString& text);

    // ---- state for callers and tests
    int Kind() const { return kind_; }
    bool Complete() const { return complete_; }
    bool Started() const { return started_; }
    // True once a ROI dataset was written by this dialog.
    bool Saved() const { return saved_; }
    int ColorIndex() const { return colorindex_; }
    // The ROI contour's points (the outline as drawn, or rebuilt by Ok).
    std::vector<QPoint> ContourPoints() const;
    const QImage& Bitmap() const { return bitmap_; }

    RoiImagePanel* CreateROIImagePanel = nullptr;
    RoiColorBar* CreateROIColorbar = nullptr;
    QSlider* CreateROIFrameScrollBar = nullptr;
    QGroupBox* ROIDataGroup = nullptr;
    QLineEdit* CreateROIPixelsText = nullptr;
    QLineEdit* CreateROICountsText = nullptr;
    QLineEdit* CreateROIMeanText = nullptr;
    QLineEdit* CreateROISDText = nullptr;
    QLabel* CreateROIMatrixLabel = nullptr;  // which matrix the numbers are of
    QGroupBox* ROIGroup = nullptr;
    QComboBox* CreateROITypeCombo = nullptr;
    QLineEdit* CreateROICutOffEdit = nullptr;
    QComboBox* CreateROIColorCombo = nullptr;
    QPushButton* CreateROIOkButton = nullptr;
    QPushButton* CreateROISaveButton = nullptr;
    QPushButton* CreateROIExitButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void done(int r) override;

private:
    void ShowImage();
    void UpdateROI();
    void ManipulateROI(int predefined);
    // Statistics of the contour on the dataset's own matrix: pixels (-1 outside the matrix,
    // 0 none), counts in *counts. The region as shown is coloured in the dialog's bitmap.
    int GetROIPixels(int64_t* counts);
    FrameView ShownFrame() const;
    void FindRegion();
    void CloseROI();
    void DrawShapeTo(QPoint pos);
    void LineFromAnchor(QPoint to);
    // Polygon, irregular and level outlines grow by a line from the anchor to pos.
    void ExtendOutline(QPoint pos);
    void SetStatus(const QString& text);
    std::vector<QPoint> PolarPoints() const;

    Image* image_;
    ProcessingHost* host_;
    int width_ = 0, height_ = 0;
    int imagekind_ = 0;
    int nframes_ = 1;
    int frameAtOpen_ = 1;
    int upper_ = 0, lower_ = 0;
    int maximum_ = 1;
    int upperpercentAtOpen_ = 100;
    ColorBarDrag drag_;
    int kind_ = 0;
    int colorindex_ = 8;
    QString roiname_;
    QPoint anchor_;
    QPoint mouse_;
    int x1_ = 0, y1_ = 0, x2_ = 0, y2_ = 0;
    bool notready_ = true;
    bool started_ = false;
    bool movemode_ = false;
    bool complete_ = false;
    bool traced_ = false;
    bool manipulated_ = false;  // the first manipulate call is done
    bool saved_ = false;
    bool shown_ = false;
    int roimaximum_ = 0;
    std::unique_ptr<Shape> contour_;
    std::unique_ptr<Shape> rubber_;
    std::unique_ptr<PolarShape> polar_;
    QImage bitmap_;
    DialogSizeMemory sizeMemory_;
};

}  // namespace scint
