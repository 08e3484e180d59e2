#pragma once
// What the viewer dialogs of the Images menu share (subtraction, motion correction,
// markers, distance). They are shown and wait for the user also while a protocol replays, so
// that a protocol can pause for the technologist's judgement: while they may not be left
// their Exit (or Cancel) is disabled and Esc and the close box do nothing, and during a replay
// Ctrl+Alt+S stops the protocol through the window and gives the way out back.
#include "protocol/scratchpaddialogs.h"
#include "quantitation/roiview.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QPainter;
class QPushButton;

namespace scint {

class ProcessingHost;

// The mouse position as the dialogs show it.
QString PositionText(int x, int y);

// The colour names of ini section "colors", in file order.
QStringList ColorNames();
// The EGAColors index a colour name stands for in section "colors"; `fallback` when the name
// has no index there or the index is not one of the 16 colours.
int ColorIndexOfName(const QString& name, int fallback);

// The window of one panel of these dialogs: percentages of the frame maximum, dragged on the
// panel's colour bar (each pixel upwards one percent more), and the levels they give. The
// dialogs' views only: the image keeps its own window.
struct PercentWindow {
    ColorBarDrag drag;  // upper 100 %, lower 0 % at first
    int maximum = 1;
    int upper = 1;
    int lower = 0;
    // The levels of the percentages for a frame maximum of m (at least 1): lower = l x M / 100,
    // upper = u x M / 100, truncated; an upper level not above the lower one is the lower one
    // plus 1, and one above 32000 is 32000.
    void Levels(int m);
};

// A colour bar of these dialogs for `window`: the colour map, 24 wide and `height` high, the
// vertical-resize cursor. A press with the left button in its upper half takes the upper level,
// in its lower half the lower; each move with the button held changes that percentage by the
// upward movement in pixels, the levels follow (from the window's maximum) and `changed` runs.
RoiColorBar* WindowColorBar(QWidget* parent, const char* name, int height, const ColorMapData& map,
                            PercentWindow* window, std::function<void()> changed);

// An image panel that shows a bitmap stretched over its whole size, paints the dialog's
// overlay on top and hands its mouse to the dialog in panel coordinates.
class StretchedImagePanel : public QWidget {
public:
    StretchedImagePanel(QWidget* parent, QSize size);
    // Not owned; null shows black.
    void SetBitmap(const QImage* bitmap);
    std::function<void(QPainter&)> onOverlay;
    std::function<void(Qt::MouseButton, QPointF)> onPress;
    std::function<void(Qt::MouseButtons, QPointF)> onMove;
    std::function<void(QPointF)> onRelease;
    std::function<void(int delta)> onWheel;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    const QImage* bitmap_ = nullptr;
};

class ViewerDialog : public ProtocolLockedDialog {
public:
    // host: the window whose protocol the stop key stops (may be null). lockWhileRecording:
    // the dialog is also held open while a protocol is recorded (it then ends with its Ok or
    // Save), not only during a replay.
    ViewerDialog(QWidget* owner, ProcessingHost* host, bool lockWhileRecording);

    // True when the key was the protocol stop key and the replay has been stopped.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool Locked() const override;
    void keyPressEvent(QKeyEvent* e) override;
    // The button that leaves the dialog without its result: disabled while the dialog is held
    // open (call once the button exists and again from FormShow).
    void SetExitButton(QPushButton* button);
    void UpdateExitButton();

    ProcessingHost* host_;

private:
    bool lockWhileRecording_;
    QPushButton* exit_ = nullptr;
};

}  // namespace scint
