#pragma once
// The page of a processing window by hand (mouse, wheel, popups) and by protocol (recording
// and replaying steps).
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"

#include <QTest>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include "testutil.h"

namespace scint::pwtest {

inline void PageMouse(TProcesWindow* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint p) {
    QWidget* page = w->ReportImage;
    QMouseEvent e(type, QPointF(p), QPointF(page->mapToGlobal(p)), button, buttons, {});
    QApplication::sendEvent(page, &e);
}

inline void PagePress(TProcesWindow* w, Qt::MouseButton b, QPoint p) {
    PageMouse(w, QEvent::MouseButtonPress, b, b, p);
    PageMouse(w, QEvent::MouseButtonRelease, b, Qt::NoButton, p);
}

inline void PageDrag(TProcesWindow* w, QPoint from, QPoint to) {
    PageMouse(w, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
    PageMouse(w, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, to);
    PageMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, to);
}

// A wheel turn over a widget.
inline void Wheel(QWidget* target, int delta) {
    const QPointF p(5, 5);
    QWheelEvent e(p, target->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(target, &e);
}

// Right press on a page point opens the object's popup; then a click on its named item.
inline bool PopupItem(TProcesWindow* w, QPoint p, const char* item) {
    PagePress(w, Qt::RightButton, p);
    if (!w->LastPopup()) return false;
    w->LastPopup()->hide();
    QAction* a = w->MenuItem(QLatin1String(item));
    if (!a || !a->isEnabled()) return false;
    a->trigger();
    return true;
}

// Starts a recording; Recorded() gives its lines after the name line.
inline void Record() {
    protocolstate().protcreat = 1;
    BeginRecordingText(QStringLiteral("Rec"));
}
inline QStringList Recorded() { return protocolstate().newprotocoltext.mid(1); }

// Replays steps on the window's page as it is, to their end (or until the replay stops).
inline bool Replay(TProcesWindow* w, const QStringList& lines) {
    ProtocolState& s = protocolstate();
    s.protcreat = 0;
    s.protocoltext[0] = lines;
    s.protocoltext[0].append(QStringLiteral("0;End"));
    s.curprotocolline = 0;
    s.protindex = 0;
    s.protocol = 1;
    w->SetProtocolTimer(true);
    return SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; });
}

}  // namespace scint::pwtest
