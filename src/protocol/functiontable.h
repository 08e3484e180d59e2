#pragma once
// The function codes of the processing window: every code a protocol may hold, with its
// sub-codes, the menu item whose handler replays it, the step line that item records, how a
// replay goes on after the step, and the kind of page object the function acts on. The
// protocol engine, the window's dispatch, the handlers' tests and the function overview all
// read this one table, so they cannot drift apart.
#include <QString>
#include <vector>

namespace scint {

// Every sub-code of a code.
inline constexpr int kAnySubcode = -1;

// How a replay goes on after a step.
enum class StepReplay {
    Runs,           // the handler completes without a dialog that could wait
    NotShown,       // the dialog does its work from the argument lines and is not shown
    OkCalled,       // the handler calls the dialog's Ok (or Save) instead of showing it
    Shown,          // the dialog is shown as in interactive use
    EngineStep,     // the engine performs the step itself (or around the handler)
    Waits,          // nothing runs: the replay waits until the user runs a function by hand
    RunsThenWaits,  // the handler runs but does not end the step: the replay then waits
    Stops,          // the replay is stopped
};

struct FunctionRow {
    int code;
    int subcode;         // kAnySubcode: every sub-code
    const char* item;    // the menu item whose handler replays the step; null: none
    const char* record;  // what that item records before ";caption" ("1201 1"); null: nothing
    StepReplay replay;
    int objecttype;      // display type of the selected page object the function acts on; -1: none
};

// The whole table, in code order.
const std::vector<FunctionRow>& FunctionTable();
// The row of a step: the first row of the code whose sub-code matches; null when there is none.
const FunctionRow* FindFunctionRow(int functioncode, int subcode);
// The function codes the engine knows (any row).
bool IsKnownFunctionCode(int functioncode);
// Codes at which a replay waits for the user, whatever the sub-code.
bool IsWaitingCode(int functioncode);
// The step line the item of a row records for a caption ("1201 1;Polygon"); empty when the
// row records nothing.
QString RecordedStepLine(const FunctionRow& row, const QString& caption);
// Words for the replay kinds as the function overview shows them.
QString StepReplayText(StepReplay replay);

enum class StepKind {
    Unknown,  // no such function code: an illegal step
    NoItem,   // a known code whose sub-code has no item (or whose step waits): the replay waits
    Item,     // replayed by the handler of the named item
};

struct StepTarget {
    StepKind kind = StepKind::Unknown;
    QString item;  // the menu item's name (StepKind::Item)
};

// The item of a replayed step.
StepTarget StepItem(int functioncode, int subcode);

}  // namespace scint
