#pragma once
// The two dialogs of "Add frames": the frame range of the automatic function, and the viewer
// of the manual one, in which the user steps to a first frame, adds the frames after it one
// by one with "+" while watching the running sum, and stores what is shown with "Save".
#include "imaging/framesum.h"
#include "platform/dialogsize.h"
#include "protocol/scratchpaddialogs.h"
#include "quantitation/roiview.h"

#include <QImage>
#include <QString>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace scint {

class Image;
class ProcessingHost;

// "Add frames": the first and the last frame of the automatic sum, both 1 at first. Ok takes
// a range within the dataset's frames (saying why another is refused, and staying open) and
// records its two lines while recording; Cancel sets both to 0, but is ignored while
// recording, where the author must give a range.
class TAddImageDlg : public ProtocolLockedDialog {
public:
    TAddImageDlg(QWidget* owner, int* first, int* last, int frames);

    void FormShow();
    void Ok();
    void Cancel();

    QLineEdit* AddImageFirstFrameEdit = nullptr;
    QLineEdit* AddImageLastFrameEdit = nullptr;
    QPushButton* AddImageOkButton = nullptr;
    QPushButton* AddImageCancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
    // Esc is Cancel.
    void reject() override { Cancel(); }

private:
    int* first_;
    int* last_;
    int frames_;
};

// "Add frames": the viewer of the manual sum. It opens the dataset itself (read mode 2) and
// shows one frame at a time, or the running sum, stretched over its panel, with a colour bar
// whose drag sets the levels. During a replay it is shown as well and waits for the user;
// its Exit is disabled until Ctrl+Alt+S stops the replay, and Save takes the recorded name
// and closes. While recording Save closes it too, so that the step holds one name line.
class TSumFramesDlg : public ProtocolLockedDialog {
public:
    // path: the dataset; source: its name (a result may not take it); host: the processing
    // window whose protocol the stop key ends (may be null).
    TSumFramesDlg(QWidget* owner, const QString& path, const QString& source, ProcessingHost* host = nullptr);
    ~TSumFramesDlg() override;

    // False when the dataset could not be opened (the reason has been shown).
    bool IsOpen() const { return image_ != nullptr; }

    // ---- handlers
    void FormShow();
    void ChangeFrameNbr();
    void Add();
    void SetCineMode();
    void SetCineFrameNbr();
    void Save();
    void Exit();
    void SumFramesColorbarMouseDown(Qt::MouseButton button, int y);
    void SumFramesColorbarMouseMove(Qt::MouseButtons buttons, int y);
    // True when the key was used.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

    // ---- state for callers and tests
    int CurrentFrame() const { return frame_; }
    bool Adding() const { return adding_; }
    int FirstFrame() const { return first_; }
    int LastFrame() const { return last_; }
    int UpperLevel() const { return upper_; }
    int LowerLevel() const { return lower_; }
    // A result was stored.
    bool Saved() const { return saved_; }
    QSize PanelSize() const { return panelsize_; }
    const QImage& Bitmap() const { return shown_; }
    Image* SourceImage() const { return image_.get(); }

    RoiImagePanel* SumFramesImagePanel = nullptr;
    RoiColorBar* SumFramesColorbar = nullptr;
    QSpinBox* SumFramesFrameNbrUpDown = nullptr;
    QPushButton* SumFramesCineButton = nullptr;
    QTimer* SumFramesCineTimer = nullptr;
    QPushButton* SumFramesAddButton = nullptr;
    QPushButton* SumFramesSaveButton = nullptr;
    QPushButton* SumFramesExitButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Back to browsing: the running sum goes, the image reads plain frames again.
    void EndAdding();
    // The frame maximum M, the upper level from it, the frame rendered and shown.
    void Render(bool newmaximum);
    void ShowFrame(int frame);

    std::unique_ptr<Image> image_;
    QString source_;
    ProcessingHost* host_;
    int frames_ = 1;
    int frame_ = 1;
    bool adding_ = false;
    int first_ = 1, last_ = 1;
    bool cine_ = false;
    bool painting_ = false;
    bool saved_ = false;
    int maximum_ = 1;
    int upper_ = 1, lower_ = 0;
    ColorBarDrag drag_;
    QSize panelsize_;
    QImage shown_;
    DialogSizeMemory sizeMemory_;
};

}  // namespace scint
