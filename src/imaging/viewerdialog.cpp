/*
 * Supplies the parts shared by the viewer dialogs: colour lookups, a draggable percentage window,
 * an image panel and a dialog base that can be held open. The colour bar and the panel turn mouse
 * events into callbacks, so the owning dialog decides what they mean. The dialog base derives its
 * lock from the protocol state, and the exit button follows only when it is updated explicitly.
 */
#include "imaging/viewerdialog.h"

#include "display/image.h"
#include "platform/ini.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/config.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>
#include <algorithm>

namespace scint {

QString PositionText(int x, int y) { return QString::asprintf("x: %3d  y: %3d", x, y); }

QStringList ColorNames() { return IniFile(settings().PrivateIniFilename).ReadSection(QStringLiteral("colors")); }

// An index outside 0 .. 15, such as 16, gives the fallback, which is itself returned unchecked.
int ColorIndexOfName(const QString& name, int fallback) {
    const int c = IniFile(settings().PrivateIniFilename).ReadInteger(QStringLiteral("colors"), name, fallback);
    return (c >= 0 && c <= 15) ? c : fallback;
}

// Must run again whenever the frame maximum changes. With percentages 80 and 10, a maximum of 2000
// gives the levels 1600 and 200.
void PercentWindow::Levels(int m) {
    maximum = std::max(m, 1);
    drag.Levels(maximum, kKindStatic, upper, &upper, &lower);
}

// The bar keeps the bare window pointer in its handlers, so the window must live as long as the
// bar.
RoiColorBar* WindowColorBar(QWidget* parent, const char* name, int height, const ColorMapData& map,
                            PercentWindow* window, std::function<void()> changed) {
    auto* bar = new RoiColorBar(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setFixedSize(24, height);
    bar->setCursor(Qt::SizeVerCursor);
    bar->SetColorMap(map);
    bar->onPress = [bar, window](Qt::MouseButton b, int y) {
        if (b == Qt::LeftButton) window->drag.Press(y, bar->height());
    };
    bar->onMove = [window, changed = std::move(changed)](Qt::MouseButtons b, int y) {
        if (!(b & Qt::LeftButton)) return;
        window->drag.Move(y);
        // The levels are renewed before the callback, which can therefore redraw from them at
        // once.
        window->Levels(window->maximum);
        if (changed) changed();
    };
    return bar;
}

StretchedImagePanel::StretchedImagePanel(QWidget* parent, QSize size) : QWidget(parent) {
    setFixedSize(size);
    setCursor(Qt::CrossCursor);
    // Moves are reported even with no button held, so a handler must test the buttons itself.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent has to cover the whole panel.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Only the pointer is kept: the bitmap must outlive its use here, and changing its pixels needs
// another call or update() to show.
void StretchedImagePanel::SetBitmap(const QImage* bitmap) {
    bitmap_ = bitmap;
    update();
}

void StretchedImagePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (bitmap_ && !bitmap_->isNull()) p.drawImage(rect(), *bitmap_);
    if (onOverlay) onOverlay(p);
}

void StretchedImagePanel::mousePressEvent(QMouseEvent* e) {
    if (onPress) onPress(e->button(), e->position());
}

void StretchedImagePanel::mouseMoveEvent(QMouseEvent* e) {
    if (onMove) onMove(e->buttons(), e->position());
}

void StretchedImagePanel::mouseReleaseEvent(QMouseEvent* e) {
    if (onRelease) onRelease(e->position());
}

void StretchedImagePanel::wheelEvent(QWheelEvent* e) {
    // Without a handler the base class leaves the event unaccepted, so it can pass on to the
    // parent.
    if (!onWheel) return QWidget::wheelEvent(e);
    onWheel(e->angleDelta().y());
    e->accept();
}

ViewerDialog::ViewerDialog(QWidget* owner, ProcessingHost* host, bool lockWhileRecording)
    : ProtocolLockedDialog(owner), host_(host), lockWhileRecording_(lockWhileRecording) {
    setModal(true);
    // No close box: the dialog is left through its own buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

bool ViewerDialog::Locked() const {
    return ProtocolReplaying() || (lockWhileRecording_ && ProtocolRecording());
}

void ViewerDialog::SetExitButton(QPushButton* button) {
    exit_ = button;
    UpdateExitButton();
}

void ViewerDialog::UpdateExitButton() {
    if (exit_) exit_->setEnabled(!Locked());
}

// The order matters: the host sees the key only during a replay, and the exit button is updated
// once the replay has stopped.
bool ViewerDialog::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (!ProtocolReplaying() || !host_ || !host_->CheckStopProtocol(key, modifiers)) return false;
    UpdateExitButton();
    return true;
}

void ViewerDialog::keyPressEvent(QKeyEvent* e) {
    if (FormKeyDown(e->key(), e->modifiers())) return;
    ProtocolLockedDialog::keyPressEvent(e);
}

}  // namespace scint
