#pragma once
// Hint routing: the status-bar text of the active processing window becomes the
// application's hint. A provider gives that text while a processing window is active and
// nothing otherwise; without a provider, or when it gives nothing, the hint stays as it was.
#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace scint {

using StatusTextProvider = std::function<std::optional<QString>()>;

// Installs the provider of the active window's status text (an empty one: none).
void SetActiveStatusTextProvider(StatusTextProvider provider);
// Takes the active window's status text as the application's hint and shows it as the status
// tip of the active top-level window. Does nothing without a provider or a text.
void DisplayHint();
// The hint set last.
QString ApplicationHint();

// Makes DisplayHint the application's hint handler for as long as `owner` lives: every hint
// event (a tool tip or status tip asked for anywhere in the program) routes the active
// processing window's status text, and the provider reads that window.
void InstallHintRouting(QObject* owner);

}  // namespace scint
