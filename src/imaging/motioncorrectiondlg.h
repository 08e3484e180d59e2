#pragma once
// "Motion correction": the frames of a multi-frame image moved by whole pixels so that a region
// of interest stays in place. The original frame (with the ROI contours) and the corrected one
// (with the first contour) are shown side by side. A frame is moved by hand (dragging in the
// corrected view, or the offset boxes), or the shifts of a range of frames are searched against
// a reference frame over the ROI's bounding box (motioncorrection.h), on the Butterworth-
// prefiltered frames when "Use filtered images" is ticked. The search runs off the user-
// interface thread with its progress shown; its button stops it. "Save.." writes every frame,
// corrected or not, as a new dataset of the current study.
//
// The dialog waits for the user also while a protocol replays (the name of the result then
// comes from the protocol); while a protocol is recorded or replayed Exit is disabled and
// Save.. ends it, and during a replay Ctrl+Alt+S stops the protocol and gives Exit back.
// Offsets, searches and their settings are not recorded.
#include "display/colormap.h"
#include "imaging/viewerdialog.h"
#include "imaging/motioncorrection.h"
#include "platform/dialogsize.h"

#include <QFutureWatcher>
#include <QImage>
#include <QPoint>
#include <QStringList>
#include <atomic>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QSlider;
class QSpinBox;
class QTimer;

namespace scint {

class Image;

class TMotionCorrectionDlg : public ViewerDialog {
public:
    // image: the source, opened by the caller in read mode 2 (16-bit frames), who keeps it;
    // rois: the ROI datasets shown on it, the first giving the search's box; map: the colour
    // map of the views; inputs: the names the result may not take.
    TMotionCorrectionDlg(QWidget* owner, Image* image, const QStringList& rois, const ColorMapData& map,
                         const QStringList& inputs, ProcessingHost* host);
    ~TMotionCorrectionDlg() override;

    // ---- handlers
    void FormShow();
    void SetFrameNbr();
    void MotionCorrectionFrameNbrTrackBarChange(int value);
    void MotionCorrectionImage1PanelMouseWheel(int delta);
    void CineOnOff();
    void CineTimer();
    void ChangeXOffset();
    void ChangeYOffset();
    void ResetImage();
    // The corrected view, in panel coordinates.
    void CorrectedMouseDown(Qt::MouseButton button, QPointF p);
    void CorrectedMouseMove(Qt::MouseButtons buttons, QPointF p);
    void CorrectedMouseUp();
    void ChangeROIColor(int item);
    // Starts the search of the chosen frames; while one runs, stops it (nothing changes then).
    void StartAutoCorrection();
    void Ok();
    void Cancel();

    // ---- state for callers and tests
    bool Searching() const { return searching_; }
    int Frame() const { return frame_; }
    QPoint Offset() const { return offset_; }
    int Frames() const { return frames_; }
    // Frame i (from 1) of the corrected and of the prefiltered stack.
    const int16_t* Corrected(int i) const { return corrected_.data() + size_t(i - 1) * framesize_; }
    const int16_t* Filtered(int i) const { return filtered_.data() + size_t(i - 1) * framesize_; }
    RoiBox Box() const;
    // The shifts of the last search that ran to its end.
    const std::vector<FrameShift>& LastShifts() const { return shifts_; }
    const PercentWindow& Window() const { return window_; }
    int ROIColor() const { return roicolor_; }
    const QImage& CorrectedBitmap() const { return correctedbitmap_; }
    bool Saved() const { return saved_; }

    StretchedImagePanel* MotionCorrectionImage1Panel = nullptr;
    StretchedImagePanel* MotionCorrectionImage2Panel = nullptr;
    RoiColorBar* MotionCorrectionColorbar1 = nullptr;
    QLabel* MotionCorrectionFrameNbrLabel = nullptr;
    QSpinBox* MotionCorrectionFrameNbrUpDown = nullptr;
    QSlider* MotionCorrectionFrameNbrTrackBar = nullptr;
    QPushButton* MotionCorrectionCineButton = nullptr;
    QTimer* MotionCorrectionCineTimer = nullptr;
    QGroupBox* MotionCorrectionManualGroup = nullptr;
    QSpinBox* MotionCorrectionXOffsetUpDown = nullptr;
    QSpinBox* MotionCorrectionYOffsetUpDown = nullptr;
    QPushButton* MotionCorrectionResetButton = nullptr;
    QGroupBox* MotionCorrectionAutoGroup = nullptr;
    QSpinBox* MotionCorrectionRefImageSpinBox = nullptr;
    QSpinBox* MotionCorrectionStartImageSpinBox = nullptr;
    QSpinBox* MotionCorrectionEndImageSpinBox = nullptr;
    QCheckBox* MotionCorrectionUseFilteredCheckBox = nullptr;
    QLabel* MotionCorrectionFilterNoteLabel = nullptr;  // why there are no filtered images
    QPushButton* MotionCorrectionStartAutoCorrectionButton = nullptr;
    QProgressBar* MotionCorrectionProgressBar = nullptr;
    QComboBox* MotionCorrectionColorCombo = nullptr;
    QPushButton* MotionCorrectionOkButton = nullptr;
    QPushButton* MotionCorrectionCancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;

private:
    void LoadImages();
    void Redraw();
    void FinishAutoCorrection();
    void SetSearching(bool on);
    void SetOffsetBoxes();
    int16_t* CorrectedFrame(int i) { return corrected_.data() + size_t(i - 1) * framesize_; }
    const int16_t* OriginalFrame(int i) const { return original_.data() + size_t(i - 1) * framesize_; }

    Image* image_;
    ColorMapData map_;
    QStringList inputs_;
    int w_ = 0, h_ = 0;
    size_t framesize_ = 0;
    int frames_ = 1;
    int frame_ = 1;
    std::vector<int16_t> original_, corrected_, filtered_;
    std::vector<QPoint> contour_;  // the first ROI contour on the presented matrix
    PercentWindow window_;
    QPoint offset_;
    QPointF dragstart_;
    bool dragging_ = false;
    int roicolor_ = 0;
    bool startup_ = true;
    bool cine_ = false;
    bool saved_ = false;
    QImage originalbitmap_, correctedbitmap_;
    std::vector<uint8_t> indices_;
    // The search running off the user-interface thread.
    bool searching_ = false;
    std::atomic<bool> cancel_{false};
    std::atomic<int> progress_{0};
    QFutureWatcher<std::vector<FrameShift>> watcher_;
    QTimer* progresstimer_ = nullptr;
    std::vector<FrameShift> shifts_;
    DialogSizeMemory sizeMemory_;
};

}  // namespace scint
