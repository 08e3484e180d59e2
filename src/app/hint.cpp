#include "app/hint.h"

#include <QApplication>
#include <QStatusTipEvent>
#include <QWidget>

namespace scint {

namespace {
StatusTextProvider& Provider() {
    static StatusTextProvider provider;
    return provider;
}
QString& Hint() {
    static QString hint;
    return hint;
}
}  // namespace

void SetActiveStatusTextProvider(StatusTextProvider provider) { Provider() = std::move(provider); }

void DisplayHint() {
    if (!Provider()) return;
    Hint() = Provider()();
    if (QWidget* active = QApplication::activeWindow()) {
        QStatusTipEvent tip(Hint());
        QApplication::sendEvent(active, &tip);
    }
}

QString ApplicationHint() { return Hint(); }

}  // namespace scint
