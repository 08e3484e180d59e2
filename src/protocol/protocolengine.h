#pragma once
// The protocol engine of one processing window: the Protocol menu (start, select, run, test,
// create, end, clean), the tick that replays one step per timer event, the steps the engine
// performs itself, the common tail EndFunction and stopping. The replay state itself is
// program-wide (protocolstate()); the engine keeps what belongs to its window.
#include "protocol/protocolstate.h"

#include <Qt>
#include <QString>
#include <QStringList>
#include <array>

namespace scint {

class ProcessingHost;

// Where the engine loads protocol texts from and stores recordings to (the protocol table).
class ProtocolLibrary {
public:
    virtual ~ProtocolLibrary() = default;
    // The lines of the protocol of that name; false when there is no such protocol.
    virtual bool LoadProtocolText(const QString& name, QStringList* lines) = 0;
    // Stores the lines as the text of that protocol (its date becomes today); false when the
    // protocol does not exist or the store refused the change.
    virtual bool SaveProtocolText(const QString& name, const QStringList& lines) = 0;
    // The names of all protocols, in table order.
    virtual QStringList ProtocolNames() = 0;
};

class ProtocolEngine {
public:
    ProtocolEngine(ProcessingHost& host, ProtocolLibrary& library);
    ~ProtocolEngine();
    ProtocolEngine(const ProtocolEngine&) = delete;
    ProtocolEngine& operator=(const ProtocolEngine&) = delete;

    // ---- the window's protocol members
    int functioncode = 0;
    int subcode = 0;
    QString stepcaption;
    bool singlestep = false;
    std::array<int, kProtocolLevels> savedline{};
    QString protocolname;     // the protocol being recorded
    QStringList protocolmemo; // text buffer for loading and saving

    // ---- the Protocol menu
    // Starts the named protocol on a fresh page (right after the window was opened); an empty
    // name only resets the level and the line index.
    void StartProtocol(const QString& name);
    // "Select": asks for a protocol and runs it; while recording, the call is recorded and the
    // protocol replays without recording. During a replay this is the sub-protocol call (2001).
    void RunProtocol(const QString& caption);
    // An item of "Run": its caption is the protocol's name. While recording the call is
    // recorded and the text loaded, but nothing is replayed.
    void RunProtocol2(const QString& caption);
    // "Test(singlestep)": as "Select", asking "Continue?" before each step.
    void TestProtocol(const QString& caption);
    // "Create": starts a recording.
    void CreateProtocol();
    // "End": stores the recording (not while a replay runs).
    void EndProtocol(const QString& caption);
    // "Clean": deletes the legacy protocol files of the protocol directory, after asking.
    void ClearProtocolDir(const QString& protocolDir);

    // ---- the replay
    // OnTimer of the protocol timer: one step.
    void ProtocolManager();
    // Parses the next step line of the running level into functioncode, subcode and
    // stepcaption; returns the code, or -1 when the replay was stopped (single step declined,
    // or no step line left).
    int GetFunction2();
    void EndFunction();
    void StopProtocol();
    // "Protocol stopped at step N of NAME (caption): why", for the step being replayed, as the
    // status bar says it when a step's own dialog ended the replay (a picture cancelled).
    QString StoppedAtStep(const QString& why) const;
    bool CheckStopProtocol(int key, Qt::KeyboardModifiers modifiers);
    // The window's key handler: Ctrl+Alt+S stops a running replay. True when it took the key.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

private:
    bool LoadLevel(int level, const QString& name);
    void StartReplay(const QString& name, const QString& caption, bool run, bool test);
    void CallSubProtocol();
    void EndLevel();
    void Arm();
    void Halt();
    // Ends the replay without a word (the engine's own end of a level, "Clean").
    void EndReplay();

    // Begins the count of steps of a level replayed from its start.
    void BeginLevel(int level, const QString& name);

    ProcessingHost& host_;
    ProtocolLibrary& library_;
    // Per level of the replay: the protocol's name and the number of the step read last.
    std::array<QString, kProtocolLevels> levelname_{};
    std::array<int, kProtocolLevels> stepnumber_{};
};

}  // namespace scint
