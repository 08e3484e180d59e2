#pragma once
// What the page needs of the world above it. The display layer sits below the protocol
// engine's window and the processing window, so it reaches them only through these two small
// interfaces; the processing window implements both and hands them to its DisplayManager.
// Without them the page behaves as outside any protocol, with grey-scale colour maps.
#include <QString>
#include <cstdint>

namespace scint {

// The protocol state as the page sees it: parameter lines of the running level are read in
// order, recorded lines are appended to the recording list.
class PageProtocol {
public:
    virtual ~PageProtocol() = default;
    virtual bool Replaying() const = 0;  // a protocol is being replayed
    virtual bool Recording() const = 0;  // a protocol is being recorded
    virtual int Level() const = 0;       // nesting level of the running protocol, 0 at top
    // The next parameter line of the running level; false when the list is exhausted.
    virtual bool ReadLine(QString* line) = 0;
    virtual void AppendLine(const QString& line) = 0;
    // Ends the replay (a failed step).
    virtual void StopProtocol() = 0;
};

// The processing window as the page sees it.
class PageHost {
public:
    virtual ~PageHost() = default;
    // The page changed as a whole and must be repainted.
    virtual void InvalidatePage() {}
    // Text of scratchpad register n (1..200) of the window; empty when there is none.
    virtual QString ScratchpadRegister(int /*n*/) const { return {}; }
    // Binds the window's frame track bar to an image.
    virtual void BindFrameTrackBar(int /*minimum*/, int /*maximum*/, int /*value*/) {}
};

}  // namespace scint
