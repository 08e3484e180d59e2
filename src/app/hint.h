#pragma once
// Hint routing: the status-bar text of the active processing window becomes the
// application's hint. The processing window registers a provider of its status text while it
// is active and clears it when it stops being active; with no provider, nothing happens.
#include <QString>
#include <functional>

namespace scint {

using StatusTextProvider = std::function<QString()>;

// Installs the provider of the active processing window (an empty one: no window active).
void SetActiveStatusTextProvider(StatusTextProvider provider);
// Takes the active window's status text as the application's hint and shows it as the status
// tip of the active top-level window. Does nothing without a provider.
void DisplayHint();
// The hint set last.
QString ApplicationHint();

}  // namespace scint
