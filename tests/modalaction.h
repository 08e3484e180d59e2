#pragma once
// Acting on a modal dialog that code under test opens and waits for: the action runs once,
// from the dialog's own event loop, as soon as a dialog of class T is the active modal window.
#include <QApplication>
#include <QTimer>
#include <functional>

namespace scint::test {

template <class T>
void WhenModalDialog(std::function<void(T*)> action) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* d = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(d);
        }
    });
    timer->start();
}

}  // namespace scint::test
