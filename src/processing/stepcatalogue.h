#pragma once
// Which menu item a replayed step runs: every function code the processing window knows,
// with its sub-codes and the name of the item whose handler replays it. The engine calls the
// handler of that item with the item as sender, exactly as a click would.
#include <QString>

namespace scint {

enum class StepKind {
    Unknown,    // no such function code: an illegal step
    NoItem,     // a known code whose sub-code has no item: the replay waits
    Item,       // replayed by the handler of the named item
};

struct StepTarget {
    StepKind kind = StepKind::Unknown;
    QString item;  // the menu item's name (StepKind::Item)
};

// The item of a replayed step (the codes the engine performs itself are not listed).
StepTarget StepItem(int functioncode, int subcode);

}  // namespace scint
