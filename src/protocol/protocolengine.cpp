/*
 * Records protocols and replays them one step at a time. ProtocolManager halts the host's timer,
 * reads the next step line and either performs the step itself or hands it to the host; the timer
 * is armed again when the step ends, and a step that leaves it off makes the replay wait. The
 * level, line index, flags and loaded texts live in protocolstate(), shared with the dialogs,
 * while the engine keeps the return lines, names and step counts of the levels. A sub-protocol
 * call goes one level down and code 0 comes back up, or ends the replay at level 0.
 */
#include "protocol/protocolengine.h"

#include "platform/messages.h"
#include "protocol/functiontable.h"
#include "protocol/processinghost.h"
#include "protocol/protocoltext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace scint {

namespace {

const QString kProtocolStopped = QStringLiteral("Protocol stopped");

// Codes whose sub-codes the window's handlers tell apart; the engine's own codes are handled
// before any of these is asked for.
bool InUsedRange(int code) {
    // The bounds are inclusive. A code outside them, such as 3000, is never offered to the host
    // and is reported as illegal; a code inside them may still be refused by the host.
    return code == 100 || (code >= 1000 && code <= 2003) || (code >= 5000 && code <= 5030);
}

}  // namespace

ProtocolEngine::ProtocolEngine(ProcessingHost& host, ProtocolLibrary& library)
    : host_(host), library_(library) {}

ProtocolEngine::~ProtocolEngine() { ForgetProcessingHost(&host_); }

// Naming the runner lets StopRunningProtocol reach this window even when another was created after
// it.
void ProtocolEngine::Arm() {
    protocolstate().runner = &host_;
    host_.SetProtocolTimer(true);
}

// Only pauses: the replay flag, level and line index stay, so Arm can go on from the same place.
void ProtocolEngine::Halt() { host_.SetProtocolTimer(false); }

// On failure a message is shown and the text already held for the level stays. The line index and
// step count are left to the caller.
bool ProtocolEngine::LoadLevel(int level, const QString& name) {
    QStringList lines;
    if (name.isEmpty() || !library_.LoadProtocolText(name, &lines)) {
        ShowMessage(QStringLiteral("Protocol %1 does not exist!").arg(name));
        return false;
    }
    protocolmemo = lines;
    protocolstate().protocoltext[level] = protocolmemo;
    return true;
}

// ---------------------------------------------------------------- starting a replay

void ProtocolEngine::StartProtocol(const QString& name) {
    // The position is reset even when the name is empty or cannot be loaded, but the replay flag
    // is set only after the text is in place.
    ProtocolState& s = protocolstate();
    s.protindex = 0;
    s.curprotocolline = 0;
    s.objoffset[0] = 0;
    if (name.isEmpty()) return;
    if (!LoadLevel(0, name)) return;
    BeginLevel(0, name);
    singlestep = false;
    host_.ClearPage();
    host_.SetObjectBase(s.objoffset[0]);
    s.protocol = 1;
    Arm();
}

// Within a replay the name comes from the protocol's own lines; otherwise the user picks it, and
// an empty name from a cancelled dialog ends in StartReplay without effect.
void ProtocolEngine::RunProtocol(const QString& caption) {
    if (ProtocolReplaying()) {
        CallSubProtocol();
        return;
    }
    StartReplay(host_.SelectProtocolName(), caption, true, false);
}

// The caption serves as the protocol's name as well. With run false, a recording gets the call
// written down but does not play it.
void ProtocolEngine::RunProtocol2(const QString& caption) {
    if (ProtocolReplaying()) return;  // a replay is going on: the menu does not interfere
    StartReplay(caption, caption, false, false);
}

void ProtocolEngine::TestProtocol(const QString& caption) {
    if (ProtocolReplaying()) return;
    StartReplay(host_.SelectProtocolName(), caption, true, true);
}

// run: while recording, replay the protocol as well (Select and Test do, a Run item does not).
void ProtocolEngine::StartReplay(const QString& name, const QString& caption, bool run, bool test) {
    if (name.isEmpty()) return;
    ProtocolState& s = protocolstate();
    if (!LoadLevel(0, name)) return;
    if (s.protcreat) {
        if (test) {
            // A test during a recording runs the protocol from its start, one step at a time,
            // without recording a call.
            s.curprotocolline = 0;
            singlestep = true;
        } else {
            // The step is the line "2001;caption", then the name, then the object base, the order
            // in which CallSubProtocol reads the values. Commit follows only when both values are
            // written.
            RecordedStep step(QStringLiteral("2001;") + caption);
            stepcaption = caption;
            RecordProtocolLine(name);
            // Taken before the called protocol adds objects of its own: with 3 objects on the page
            // the recorded base is 3.
            const int base = host_.ObjectCount();
            RecordProtocolLine(QString::number(base));
            s.objoffset[s.protindex] = base;
            s.curprotocolline = 0;
            step.Commit();
            if (!run) return;
        }
    } else {
        // Outside a recording the replay starts on an empty page at base 0. The recording branch
        // leaves the page alone, since its objects belong to the protocol being made.
        s.protindex = 0;
        s.objoffset[0] = 0;
        s.curprotocolline = 0;
        singlestep = test;
        host_.ClearPage();
    }
    BeginLevel(s.protindex, name);
    host_.SetObjectBase(s.objoffset[s.protindex]);
    s.protocol = 1;
    Arm();
}

// Sets the name and step count that StoppedAtStep reports; a level outside the arrays is ignored.
void ProtocolEngine::BeginLevel(int level, const QString& name) {
    if (level < 0 || level >= kProtocolLevels) return;
    levelname_[size_t(level)] = name;
    stepnumber_[size_t(level)] = 0;
}

// Function code 2001 in a replay: the name line and the object-base line, then the called
// protocol's text at the next level.
void ProtocolEngine::CallSubProtocol() {
    // The order matters: both values are read from the caller's text before the level changes, and
    // the caller's line is saved before the index goes back to 0. A failed read returns without
    // arming the timer.
    ProtocolState& s = protocolstate();
    QString name;
    if (!ReadProtocolText(&name)) return;
    int base = 0;
    if (!ReadProtocolInt(&base, 0)) return;
    // Levels run from 0 to kProtocolLevels - 1, so the check comes before anything is written at
    // the new level.
    const int next = s.protindex + 1;
    if (next >= kProtocolLevels) {
        StopProtocol();
        ShowMessage(QStringLiteral("Protocol-error!! More than %1 nested protocols (%2)")
                        .arg(kProtocolLevels)
                        .arg(name));
        return;
    }
    QStringList lines;
    if (!library_.LoadProtocolText(name, &lines)) {
        StopProtocol();
        ShowMessage(QStringLiteral("Protocol %1 does not exist!").arg(name));
        return;
    }
    s.objoffset[next] = base;
    // Stored under the called level, where EndLevel looks for it. It lies after the name and base
    // lines, so the caller goes on with the step that follows the call.
    savedline[next] = s.curprotocolline;
    protocolmemo = lines;
    s.protindex = next;
    s.protocoltext[next] = protocolmemo;
    BeginLevel(next, name);
    host_.SetObjectBase(s.objoffset[next]);
    s.curprotocolline = 0;
    Arm();
}

// ---------------------------------------------------------------- recording

void ProtocolEngine::CreateProtocol() {
    QString name;
    const CreateOutcome outcome = host_.CreateProtocolDialog(&name);
    if (outcome == CreateOutcome::Failed) {
        ShowMessage(QStringLiteral("Unable to create protocol %1").arg(name));
        return;
    }
    ProtocolState& s = protocolstate();
    // After a cancel the name is empty, which EndProtocol takes as the sign to store nothing.
    protocolname = outcome == CreateOutcome::Created ? name : QString();
    s.protcreat = 1;
    s.protindex = 0;
    s.objoffset[0] = 0;
    // Recording starts from an empty page at base 0, just as StartProtocol does, so object numbers
    // mean the same in both.
    host_.ClearPage();
    host_.SetObjectBase(0);
    host_.SetStatusText(QStringLiteral("Protocol-creation!"));
}

void ProtocolEngine::EndProtocol(const QString& caption) {
    ProtocolState& s = protocolstate();
    // A replay running inside the recording has to finish first; until then this call does
    // nothing.
    if (!s.protcreat || s.protocol) return;
    CancelStep();  // a step still open never finished
    stepcaption = caption;
    // The closing line has code 0, which sends a later replay to EndLevel.
    s.newprotocoltext.append(QStringLiteral("0;") + caption);
    protocolmemo = s.newprotocoltext;
    // No protocol has an empty name: a recording begun from a cancelled dialog stores nothing.
    if (!protocolname.isEmpty() && !library_.SaveProtocolText(protocolname, protocolmemo)) {
        // Nothing is lost: the recording goes on and "End" may be tried again.
        s.newprotocoltext.removeLast();
        ShowMessage(QStringLiteral("Unable to save protocol %1").arg(protocolname));
        return;
    }
    // Cleared only once the text is stored or there is no name to store it under.
    s.protcreat = 0;
    host_.SetStatusText(QString());
}

void ProtocolEngine::ClearProtocolDir(const QString& protocolDir) {
    // A relative or empty path would be resolved against the current directory, and files there
    // could be deleted.
    if (protocolDir.isEmpty() || QDir::isRelativePath(protocolDir)) {
        ShowMessage(QStringLiteral("Protocol directory \"%1\" is not an absolute path").arg(protocolDir));
        return;
    }
    if (!AskYesNo(QStringLiteral("Delete the protocol files in %1 ?").arg(protocolDir),
                  QStringLiteral("Warning!")))
        return;
    // Comes after the question, so answering No leaves a running replay untouched.
    if (ProtocolReplaying()) EndReplay();
    const QDir dir(protocolDir);
    QStringList failed;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& fi : entries) {
        // Files with other names stay, and the listing does not go into subdirectories.
        if (!IsLegacyProtocolFileName(fi.fileName())) continue;
        // One failure does not end the loop; the names are gathered for a single message.
        if (!QFile::remove(fi.filePath())) failed.append(fi.fileName());
    }
    if (!failed.isEmpty())
        ShowMessage(QStringLiteral("Unable to delete %1").arg(failed.join(QStringLiteral(", "))));
}

// ---------------------------------------------------------------- the replay

int ProtocolEngine::GetFunction2() {
    // Gives the step's code, 0 at the end of a level, or -1 when the replay is over. Lines that do
    // not parse as a step are passed over, so value lines left unread by a handler do not stop the
    // replay.
    const ProtocolState& s = protocolstate();
    for (;;) {
        QString line;
        if (!NextProtocolLine(&line)) return -1;  // the replay has been stopped
        const std::optional<StepLine> step = ParseStepLine(line);
        if (!step) {
            stepcaption.clear();
            continue;
        }
        functioncode = step->functioncode;
        subcode = step->subcode;
        stepcaption = step->caption;
        // Only parsed steps count, so the number given by StoppedAtStep is that of a step, not of
        // a text line.
        if (s.protindex >= 0 && s.protindex < kProtocolLevels) ++stepnumber_[size_t(s.protindex)];
        break;
    }
    // Asked before the step runs, for example "Zoom(1024,1)"; No ends the whole replay, not just
    // this step.
    if (singlestep) {
        const QString question =
            QStringLiteral("%1(%2,%3)").arg(stepcaption).arg(functioncode).arg(subcode);
        if (!AskYesNo(question, QStringLiteral("Continue?"))) {
            StopProtocol();
            return -1;
        }
    }
    return functioncode;
}

void ProtocolEngine::EndLevel() {
    ProtocolState& s = protocolstate();
    const int level = s.protindex;
    // Ending level 2 makes level 1 current, with the line from savedline[2] and the base from
    // objoffset[1]. The caller's text is still in protocoltext, so nothing is loaded again.
    if (level > 0) {
        s.protindex = level - 1;
        s.curprotocolline = savedline[level];
        host_.SetObjectBase(s.objoffset[level - 1]);
        if (s.protindex == 0 && s.protcreat) {
            // Back at the recording's own level: the replay ends, the recording goes on.
            s.protocol = 0;
            s.runner = nullptr;
            return;
        }
        Arm();
        return;
    }
    // EndReplay keeps stepcaption, so the status line can show the caption of the end line, "End"
    // for "0;End".
    EndReplay();
    host_.SetObjectBase(0);
    host_.SetStatusText(stepcaption);
    host_.SetCaption(host_.StudyText());
    host_.ShowMaximizedWindow();
}

// Leaves the timer alone: if it still fires, ProtocolManager finds no replay and returns. The
// recording flag is untouched too, so a recording outlives a replay that ends.
void ProtocolEngine::EndReplay() {
    ProtocolState& s = protocolstate();
    levelname_.fill(QString());
    stepnumber_.fill(0);
    s.protocol = 0;
    s.protindex = 0;
    s.runner = nullptr;
    singlestep = false;
}

void ProtocolEngine::ProtocolManager() {
    // Halted before anything else, because a dialog opened by the step handles events and the
    // timer could otherwise start the next step inside this one.
    Halt();
    if (!ProtocolReplaying()) return;
    const int code = GetFunction2();
    if (code < 0) return;
    if (code == 0) {
        EndLevel();
        return;
    }
    host_.SetCaption(stepcaption);
    const int sub = subcode;

    // Returning without Arm is what waiting means here. The function the user then runs calls
    // EndFunction, which arms the timer again.
    if (IsWaitingCode(code)) return;  // the user goes on by running a function by hand
    switch (code) {
    case 100: {
        // The value is read only to move past its line, so it is not met later as if it were a
        // step.
        int unused = 0;
        ReadProtocolInt(&unused);
        return;  // waits
    }
    case 1000:
        if (sub > 1) return;  // waits
        break;
    case 1024:
        // Other sub-codes are skipped with Arm alone, so this step's caption stays until something
        // else sets it.
        if (sub != 0 && sub != 1) {
            Arm();
            return;
        }
        break;
    case 1033:
    case 1036:
        // A sub-code outside this list, such as 5, ends at once through EndFunction, which also
        // restores the caption and status; 10 goes on to the host.
        if (sub != 0 && sub != 10 && sub != 13 && sub != 14) {
            EndFunction();
            return;
        }
        break;
    case 1034:
    case 1035:
    case 1037:
        if (sub != 0) {
            EndFunction();
            return;
        }
        break;
    case 1039:
        EndFunction();
        return;
    case 1114:
    case 1115:
        if (sub == 0) StopProtocol();
        return;  // other sub-codes wait
    case 1400:
        host_.PauseStep(1000);
        Arm();
        return;
    case 2001:
        CallSubProtocol();
        return;
    case 2003:
        Arm();
        return;
    default:
        break;
    }

    // Starts as Illegal, so a code outside the used ranges reaches the error below without a call
    // to the host.
    StepDispatch result = StepDispatch::Illegal;
    if (InUsedRange(code)) result = host_.DispatchStep(code, sub, stepcaption);
    if (result == StepDispatch::Illegal) {
        StopProtocol();
        ShowMessage(QStringLiteral("Protocol-error!! Illegal funktion: %1 %2").arg(code).arg(sub));
        return;
    }
    // The slice-position, frame-scroll-bar and frame-number switches end here rather than in
    // their handlers, which also run from the frame scroll bar itself; without this the
    // replay would wait at them for ever. A handler that stopped the replay keeps it stopped.
    if (result == StepDispatch::Started && (code == 1034 || code == 1035 || code == 1037) && ProtocolReplaying())
        EndFunction();
    // Started: the handler ends with EndFunction. NoItem: the replay waits.
}

// Also ends functions run by hand: during a replay that restarts a waiting protocol, and outside
// one the timer stays off.
void ProtocolEngine::EndFunction() {
    host_.SetCaption(host_.StudyText());
    host_.SetStatusText(protocolstate().protcreat ? QStringLiteral("Protocol-creation!") : QString());
    if (ProtocolReplaying()) Arm();
    host_.ClearFunctionState();
}

void ProtocolEngine::StopProtocol() {
    EndReplay();
    host_.SetCaption(host_.StudyText());
    host_.SetStatusText(kProtocolStopped);
}

// Call this before StopProtocol: EndReplay clears the names and counts, after which the text would
// say step 0. Step 3 of "Bone" with caption "Zoom" and reason "no image" gives "Protocol stopped
// at step 3 of Bone (Zoom): no image".
QString ProtocolEngine::StoppedAtStep(const QString& why) const {
    const int level = protocolstate().protindex;
    const bool known = level >= 0 && level < kProtocolLevels;
    const int step = known ? stepnumber_[size_t(level)] : 0;
    const QString name = known ? levelname_[size_t(level)] : QString();
    QString text = QStringLiteral("%1 at step %2").arg(kProtocolStopped).arg(step);
    if (!name.isEmpty()) text += QStringLiteral(" of %1").arg(name);
    if (!stepcaption.isEmpty()) text += QStringLiteral(" (%1)").arg(stepcaption);
    return why.isEmpty() ? text : text + QStringLiteral(": ") + why;
}

bool ProtocolEngine::CheckStopProtocol(int key, Qt::KeyboardModifiers modifiers) {
    // Control and Alt must both be down; further modifiers such as Shift do not matter. Whether a
    // replay is running is not checked here but in FormKeyDown.
    if (key != Qt::Key_S || !(modifiers & Qt::ControlModifier) || !(modifiers & Qt::AltModifier))
        return false;
    ShowMessage(QStringLiteral("Protocol stopped!"));
    StopProtocol();
    return true;
}

bool ProtocolEngine::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (!ProtocolReplaying()) return false;
    return CheckStopProtocol(key, modifiers);
}

}  // namespace scint
