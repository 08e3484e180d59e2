#pragma once
// "Extract image" and "Extract RGB image": the box of one format placed on a preview of the
// image (dragged with the mouse or set with the offset spin boxes; the manual box also resized
// at its lower right corner), then cut out of every frame. The twins share everything but the
// preview and the writing, which the count-image and the RGB dialog each supply.
//
// While a protocol is recorded only the chosen format can be taken and Cancel is disabled; Ok
// records whether the replay runs by itself ("Automatic", always for the manual box) and the
// box. While one is replayed the constructor takes the recorded box; the caller then calls Ok
// itself, or shows the dialog (Cancel disabled, Ctrl+Alt+S stops the replay) for the user to
// place the box.
#include "imaging/extraction.h"
#include "protocol/scratchpaddialogs.h"

#include <QImage>
#include <QRect>
#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace scint {

class Image;
class ProcessingHost;
class RGBImage;
class RoiImagePanel;

class TExtractBoxDlg : public ProtocolLockedDialog {
public:
    ~TExtractBoxDlg() override;

    void FormShow();
    // A format's radio button was clicked.
    void ChangeImageFormat(int index);
    void SetImageFormat();
    void SetFrameNbr();
    void ExtractImagePanelMouseDown(QPoint p);
    void ExtractImagePanelMouseMove(Qt::MouseButtons buttons, QPoint p);
    void ExtractImagePanelMouseUp();
    void BoxXMove();
    void BoxYMove();
    void Ok();
    void Cancel();
    // True when the key was used.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

    // A result was written.
    bool Created() const { return created_; }
    // The box in display pixels, the display scale and the format index.
    QRect Box() const { return box_; }
    int Scale() const { return s_; }
    int Format() const { return format_; }
    QSize DisplaySize() const { return {dw_, dh_}; }
    const QImage& Shown() const { return shown_; }

    RoiImagePanel* ExtractImagePanel = nullptr;
    QSpinBox* ExtractImageXOffUpDown = nullptr;
    QSpinBox* ExtractImageYOffUpDown = nullptr;
    QLabel* ExtractImageFrameNbrLabel = nullptr;
    QSpinBox* ExtractImageFrameNbrUpDown = nullptr;
    QCheckBox* ExtractImageAutoCheck = nullptr;
    QGroupBox* ExtractImageFormatGroup = nullptr;
    QRadioButton* FormatRadio[kExtractFormats] = {};
    QPushButton* ExtractImageOkButton = nullptr;
    QPushButton* ExtractImageCancelButton = nullptr;

protected:
    // prefix: "ExtractImage" or "ExtractRGBImage", for the controls' names.
    TExtractBoxDlg(QWidget* owner, int format, int W, int H, int frames, const QString& prefix, ProcessingHost* host);
    // Takes the recorded box in a replay (call at the end of the derived constructor).
    void ReplayBox();
    // The current frame of the image at W x H.
    virtual QImage Preview() = 0;
    virtual void ReadFrame(int frame) = 0;
    // Writes the stored box of every frame; false when nothing was written.
    virtual bool Write(const QRect& stored) = 0;

    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Draw();
    void ShowOffsets();
    bool NearCorner(QPoint p) const;
    void ResizeTo(QPoint p);

    ProcessingHost* host_;
    int format_;
    int W_, H_, s_, dw_, dh_;
    int frames_;
    QRect box_;
    QPoint last_;
    bool dragging_ = false, resizing_ = false;
    bool setup_ = true;
    bool created_ = false;
    QImage preview_, shown_;
};

class TExtractImageDlg : public TExtractBoxDlg {
public:
    // image: opened in read mode 8 at frame 1 (not owned); path, source: its file and name.
    TExtractImageDlg(QWidget* owner, Image* image, int format, const QString& path, const QString& source,
                     ProcessingHost* host = nullptr);

protected:
    QImage Preview() override;
    void ReadFrame(int frame) override;
    bool Write(const QRect& stored) override;

private:
    Image* image_;
    QString path_, source_;
};

class TExtractRGBImageDlg : public TExtractBoxDlg {
public:
    TExtractRGBImageDlg(QWidget* owner, RGBImage* image, int format, const QString& source,
                        ProcessingHost* host = nullptr);

protected:
    QImage Preview() override;
    void ReadFrame(int frame) override;
    bool Write(const QRect& stored) override;

private:
    RGBImage* image_;
    QString source_;
};

}  // namespace scint
