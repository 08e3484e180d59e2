#pragma once
// "Distance measurement": a distance in centimetres between two points clicked on an image of
// the page, saved to a scratchpad register; and "Pixelsize", the prompt for the pixel size the
// measurement needs when the image does not know its own.
//
// Measuring: the first click marks the start, the line follows the mouse with the distance in
// the caption, the next click ends it (the distance stays) and a further click starts anew.
// The dialog keeps its own window levels and frame; the page image keeps its own window and
// gets its frame back when the dialog closes, and no line is ever drawn on it.
//
// While a protocol replays the dialog waits for the user, who measures and saves (the
// register comes from the protocol); Exit is disabled until Ctrl+Alt+S stops the replay.
#include "imaging/viewerdialog.h"
#include "platform/dialogsize.h"

#include <QImage>
#include <QPoint>
#include <QSize>

class QLabel;
class QLineEdit;
class QSlider;

namespace scint {

class Image;
class ScratchpadRegisters;
class StretchedImagePanel;

// "Pixelsize": the pixel width and height in 1/100 mm, preset by the caller. During a replay
// the constructor reads them from the protocol ("%d %d") and the dialog is not shown; a line
// that does not hold two sizes from 1 to kMaxPixelSize stops the replay and leaves the values.
// Ok takes two such sizes (anything else is refused with a message, the dialog staying open)
// and records them while recording; Cancel keeps the preset and is ignored while recording.
class TGetPixelSizeDlg : public ProtocolLockedDialog {
public:
    TGetPixelSizeDlg(QWidget* owner, int* width, int* height);

    bool NeedsShow() const { return !replayed_; }
    int exec() override;

    void FormShow();
    void Ok();
    void Cancel();

    QLineEdit* GetPixelSizeWidthEdit = nullptr;
    QLineEdit* GetPixelSizeHeightEdit = nullptr;
    QPushButton* GetPixelSizeOkButton = nullptr;
    QPushButton* GetPixelSizeCancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    int* width_;
    int* height_;
    bool replayed_ = false;
};

class TDistanceDlg : public ViewerDialog {
public:
    // image: a page image (not owned); pixel sizes in 1/100 mm; registers: the window's.
    TDistanceDlg(QWidget* owner, Image* image, int pixelwidth, int pixelheight, ProcessingHost* host,
                 ScratchpadRegisters* registers);
    ~TDistanceDlg() override;

    // ---- handlers (panel coordinates for the image panel)
    void FormShow();
    void DistanceImagePanelMouseDown(Qt::MouseButton button, QPointF p);
    void DistanceImagePanelMouseMove(QPointF p);
    void DistanceFrameNbrScrollBarChange(int value);
    void Save();
    void Exit();

    // ---- state for callers and tests
    double Distance() const { return distance_; }
    bool Measuring() const { return measuring_; }
    QPoint StartPoint() const { return start_; }
    QPoint CurrentPoint() const { return point_; }
    // The register the distance went to; 0 while it was not saved.
    int SavedRegister() const { return saved_; }
    const PercentWindow& Window() const { return window_; }
    const QImage& Bitmap() const { return bitmap_; }

    StretchedImagePanel* DistanceImagePanel = nullptr;
    RoiColorBar* DistanceColorbar = nullptr;
    QSlider* DistanceFrameNbrScrollBar = nullptr;
    QLabel* DistancePositionLabel = nullptr;
    QLineEdit* DistancePositionText = nullptr;
    QPushButton* DistanceSaveButton = nullptr;
    QPushButton* DistanceExitButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;

private:
    void Render();
    void PaintLine(QPainter& p);

    Image* image_;
    ScratchpadRegisters* registers_;
    int pixelwidth_, pixelheight_;
    QSize imagesize_;
    PercentWindow window_;
    int startframe_ = 1;
    int slicesperinterval_ = 1;
    bool intervals_ = false;
    QPoint start_, point_;
    bool measuring_ = false;
    double distance_ = 0;
    int saved_ = 0;
    bool setup_ = true;
    QImage bitmap_;
    DialogSizeMemory sizeMemory_;
};

}  // namespace scint
