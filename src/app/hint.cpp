#include "app/hint.h"

#include "processing/currentwindow.h"
#include "processing/processwindow.h"

#include <QApplication>
#include <QLabel>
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

// Sees the program's hint events before their receivers do.
class HintRouter : public QObject {
public:
    explicit HintRouter(QObject* owner) : QObject(owner) { qApp->installEventFilter(this); }
    ~HintRouter() override { SetActiveStatusTextProvider({}); }

    bool eventFilter(QObject* watched, QEvent* e) override {
        const QEvent::Type t = e->type();
        // The status tip DisplayHint sends itself is not a new hint.
        if ((t == QEvent::ToolTip || t == QEvent::StatusTip) && !routing_) {
            routing_ = true;
            DisplayHint();
            routing_ = false;
        }
        return QObject::eventFilter(watched, e);
    }

private:
    bool routing_ = false;
};
}  // namespace

void SetActiveStatusTextProvider(StatusTextProvider provider) { Provider() = std::move(provider); }

void DisplayHint() {
    if (!Provider()) return;
    const std::optional<QString> text = Provider()();
    if (!text) return;
    Hint() = *text;
    if (QWidget* active = QApplication::activeWindow()) {
        QStatusTipEvent tip(Hint());
        QApplication::sendEvent(active, &tip);
    }
}

QString ApplicationHint() { return Hint(); }

void InstallHintRouting(QObject* owner) {
    SetActiveStatusTextProvider([]() -> std::optional<QString> {
        const TProcesWindow* w = ActiveProcesWindow();
        if (!w || !w->StatusBarText) return std::nullopt;
        return w->StatusBarText->text();
    });
    new HintRouter(owner);
}

}  // namespace scint
