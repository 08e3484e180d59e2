#pragma once
// Which menu item a replayed step runs: the function-code table, which the window's dispatch
// and the protocol engine share.
#include "protocol/functiontable.h"
