#pragma once
// "Adjust image": the display window of one page image, typed as counts or as a percentage of
// the frame maximum or dragged on a colour bar (for CT a window centre and width), and its
// frames, slices and intervals stepped by hand or as a cine loop. The dialog works on the
// page image itself and shows every change on its own panel; the page image takes the window
// when the dialog closes with Ok or during a protocol, and gets its starting window and frame
// back otherwise. While a protocol is recorded, closing appends the argument lines the
// replay of the step reads back.
#include "platform/dialogsize.h"
#include "quantitation/roiview.h"

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;

namespace scint {

class Image;
class ProcessingHost;

// The largest level, in percent of the image maximum, that the adjust dialog and the colour
// bar take.
inline constexpr int kMaxLevelPercent = 200;

// The level rules of the dialog, without any control: the window (UL, LL) in counts, the upper
// and lower level as percentages of the frame maximum M, and for CT a centre and width in
// stored units (Hounsfield units + 1000).
struct ImageViewLevels {
    int kind = 0;
    int maximum = 1;  // M, at least 1
    int upper = 0;    // UL
    int lower = 0;    // LL
    double upperpercent = 100;
    double lowerpercent = 0;
    int centre = 0;
    int width = 0;
    double widthposition = 100;  // 100 - width / 40
    int ulmaximum = 32000;       // the largest UL the UL box takes

    // From the image's window, kind and frame maximum.
    static ImageViewLevels From(int kind, int maximum, int upper, int lower);
    bool IsCT() const;
    // The handlers' rules for a new value of the percentage, UL or LL box. Each returns the
    // value the box must show afterwards.
    int Percent(int p);
    int Upper(int v);
    int Lower(int v);
    // After a new frame whose maximum is m: UL follows at the same percentage (not for CT).
    void NewFrame(int m);
    // CT: UL and LL from centre and width.
    void CentreAndWidth();
    // What the three boxes show.
    int PercentBox() const;
    int UpperBox() const;
    int LowerBox() const;
    // The argument lines a recording of this window appends after the step's object line.
    // frame: the image's current frame; map: its colour-map number; subx, suby: the
    // sub-window offset of a large-matrix image.
    QStringList ProtocolLines(int frame, int map, int subx, int suby) const;
};

class TImageViewDlg : public QDialog {
public:
    // image: a page image (not owned); host: the processing window whose protocol stop key the
    // dialog honours during a replay (may be null).
    TImageViewDlg(QWidget* owner, Image* image, ProcessingHost* host = nullptr);
    ~TImageViewDlg() override;

    // ---- handlers
    void FormShow();
    void PercentChanged();
    void ULChanged();
    void LLChanged();
    void ImageViewColorbarMouseDown(Qt::MouseButton button, int y);
    void ImageViewColorbarMouseMove(Qt::MouseButtons buttons, int y);
    void ImageViewColorbarDblClick();
    // A new value of the frame box (interval false) or the interval box (interval true).
    void ChangeFrameNbr(bool interval);
    void ImageViewFrameScrollBarChange(int value);
    void SetCineMode();
    void SetCineFrameNbr();
    void Ok();
    // Applies or restores the window and records the step's lines; always allows the close.
    bool FormCloseQuery();
    // True when the key was used.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

    // ---- state for callers and tests
    const ImageViewLevels& Levels() const { return levels_; }
    int Frame() const { return frame_; }
    int Slice() const { return slice_; }
    int Interval() const { return interval_; }
    bool CineRunning() const { return cine_; }
    bool OkPressed() const { return okpressed_; }
    const QImage& Bitmap() const { return bitmap_; }
    QSize PanelSize() const { return panelsize_; }

    QLineEdit* ImageViewPercentEdit = nullptr;
    QLineEdit* ImageViewULEdit = nullptr;
    QLineEdit* ImageViewLLEdit = nullptr;
    QLabel* ImageViewPercentLabel = nullptr;
    QLabel* ImageViewULLabel = nullptr;
    QLabel* ImageViewHintText = nullptr;
    RoiColorBar* ImageViewColorbar = nullptr;
    QWidget* ImageViewImagePanel = nullptr;
    QSlider* ImageViewFrameScrollBar = nullptr;
    QLabel* ImageViewFrameLabel = nullptr;
    QSpinBox* ImageViewFrameNbrEdit = nullptr;
    QLabel* ImageViewIntervalLabel = nullptr;
    QSpinBox* ImageViewIntervalEdit = nullptr;
    QPushButton* ImageViewCineButton = nullptr;
    QTimer* ImageViewCineTimer = nullptr;
    QPushButton* ImageViewOkButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void done(int r) override;

private:
    bool Phased() const;
    bool HasIntervals() const { return intervals_ >= 2; }
    // The whole number a box holds; false (with the reason in the hint line, the box back at
    // its value) when it holds none.
    bool BoxValue(QLineEdit* box, const QString& what, int shown, int* value);
    void ShowBoxes();
    void SetBox(QLineEdit* box, int value);
    void Hint(const QString& text);
    void Render();
    void ReadFrame(int frame);

    Image* image_;
    ProcessingHost* host_;
    ImageViewLevels levels_;
    int startupper_ = 0, startlower_ = 0, startframe_ = 1, startmap_ = 1;
    int frames_ = 1;
    int frame_ = 1;
    int slice_ = 1, interval_ = 1;
    int slicesperinterval_ = 1;  // P
    int intervals_ = 1;          // G
    bool setup_ = true;
    bool cine_ = false;
    bool okpressed_ = false;
    bool closed_ = false;
    ColorBarDrag drag_;
    QImage bitmap_;
    QSize panelsize_;
    DialogSizeMemory sizeMemory_;
};

}  // namespace scint
