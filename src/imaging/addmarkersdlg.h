#pragma once
// "Add markers": small crosses placed on an image of the page with the left button (in the
// chosen colour) and removed with the right. The dialog works on a copy of the image's
// markers: Ok gives the image the markers as they are then, Cancel leaves the image's markers
// as the dialog found them. Its colour bar sets levels for its own view only.
//
// While a protocol is recorded or replayed only Ok ends the dialog (during a replay it waits
// for the user; Ctrl+Alt+S stops the replay and gives Cancel back).
#include "imaging/viewerdialog.h"
#include "imaging/markers.h"
#include "platform/dialogsize.h"
#include "quantitation/roiview.h"

#include <QImage>

class QComboBox;

namespace scint {

class Image;

class TAddMarkersDlg : public ViewerDialog {
public:
    // image: a page image (not owned).
    TAddMarkersDlg(QWidget* owner, Image* image, ProcessingHost* host);
    ~TAddMarkersDlg() override;

    // ---- handlers (image pixels for the image panel, which shows the image 1:1)
    void FormShow();
    void ChangeColor(int item);
    void AddMarkersImagePanelMouseDown(Qt::MouseButton button, QPoint p);
    void AddMarkersImagePanelMouseMove(QPoint p);
    void Ok();
    void Cancel();

    // ---- state for callers and tests
    const MarkerTable& Markers() const { return markers_; }
    int ColorIndex() const { return color_; }
    bool OkPressed() const { return okpressed_; }
    const PercentWindow& Window() const { return window_; }
    const QImage& Bitmap() const { return bitmap_; }

    RoiImagePanel* AddMarkersImagePanel = nullptr;
    RoiColorBar* AddMarkersColorbar = nullptr;
    QComboBox* AddMarkersColorCombo = nullptr;
    QPushButton* AddMarkersOkButton = nullptr;
    QPushButton* AddMarkersCancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Render();
    void Compose();

    Image* image_;
    MarkerTable markers_;
    int color_ = 8;
    PercentWindow window_;
    bool shown_ = false;
    bool okpressed_ = false;
    QImage frame_;   // the frame through the dialog's levels, with the ROI contours
    QImage bitmap_;  // and the markers over it
    DialogSizeMemory sizeMemory_;
};

}  // namespace scint
