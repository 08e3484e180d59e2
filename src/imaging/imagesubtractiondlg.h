#pragma once
// "Image subtraction": a base image minus a factor times a second image, watched while the
// factor is chosen. Three panels show the base image, the image to subtract and the result,
// each with its colour bar for its own window (percentages of its frame maximum, dragged); a
// vertical track bar sets the factor (its double click changes its range, whose minimum is
// never below 0); frames are stepped together. "Save.." writes every frame as a new dataset
// of the current study.
//
// The factor is chosen by eye, so the dialog is shown and waits also while a protocol
// replays; while a protocol is recorded or replayed the first Save.. ends it (during a replay
// the name comes from the protocol), Exit is disabled, and Ctrl+Alt+S stops a replay and gives
// Exit back. The factor and the windows are not recorded.
#include "display/colormap.h"
#include "imaging/viewerdialog.h"

#include <QImage>
#include <QStringList>
#include <array>
#include <vector>

class QLabel;
class QSlider;
class QSpinBox;

namespace scint {

class FloatTrackBar;
class Image;

class TImageSubtractionDlg : public ViewerDialog {
public:
    // base, sub: images opened in read mode 4 by the caller, who keeps them; they present the
    // same matrix and sub has at least as many frames. map: the colour map of the panels.
    // inputs: the names of the study's datasets among the two, which the result may not take.
    TImageSubtractionDlg(QWidget* owner, Image* base, Image* sub, const ColorMapData& map, const QStringList& inputs,
                         ProcessingHost* host);
    ~TImageSubtractionDlg() override;

    // ---- handlers
    void FormShow();
    void ImageSubtractionTrackBarChange();
    void SetLimits();
    void ImageSubtractionFrameScrollBarChange(int value);
    void ImageSubtractionOriginalSpinBoxChange(int value);
    void SaveImage();
    void exit();

    // ---- state for callers and tests
    float Factor() const;
    int Frame() const { return frame_; }
    // The windows: 0 base image, 1 image to subtract, 2 result.
    const PercentWindow& Window(int bar) const { return windows_[size_t(bar)]; }
    const std::vector<int16_t>& Result() const { return result_; }
    int ResultMaximum() const { return resultmax_; }
    const QImage& ResultBitmap() const { return resultbitmap_; }
    // Results written by Save...
    int Saved() const { return saved_; }

    StretchedImagePanel* ImageSubtractionImagePanel1 = nullptr;
    StretchedImagePanel* ImageSubtractionImagePanel2 = nullptr;
    StretchedImagePanel* ImageSubtractionImagePanel3 = nullptr;
    RoiColorBar* ImageSubtractionColorbar1 = nullptr;
    RoiColorBar* ImageSubtractionColorbar3 = nullptr;
    RoiColorBar* ImageSubtractionColorbar2 = nullptr;
    FloatTrackBar* ImageSubtractionTrackBar = nullptr;
    QLabel* ImageSubtractionLabel4 = nullptr;
    QSlider* ImageSubtractionFrameScrollBar = nullptr;
    QSpinBox* ImageSubtractionOriginalSpinBox = nullptr;
    QPushButton* ImageSubtractionExitButton = nullptr;
    QPushButton* ImageSubtractionSaveButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void RenderImages();
    // Recomputes the result of the current frame and draws it through the result's window.
    void ScaleImage3();
    void ReadFrame(int frame);

    Image* base_;
    Image* sub_;
    ColorMapData map_;
    QStringList inputs_;
    int w_ = 0, h_ = 0;
    int frames_ = 1;
    int frame_ = 1;
    std::array<PercentWindow, 3> windows_;
    std::vector<int16_t> result_;
    std::vector<uint8_t> indices_;
    int resultmax_ = 1;
    QImage basebitmap_, subbitmap_, resultbitmap_;
    int saved_ = 0;
    bool shown_ = false;
};

}  // namespace scint
