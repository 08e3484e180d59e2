#pragma once
// The bound of every wait for an event or another process in the tests. It only keeps a
// broken test from hanging the run: CI machines are loaded, so it is minutes, far beyond what
// any wait takes on a quiet machine, and no test fails because the machine was busy.

namespace scint::test {

inline constexpr int kWaitMs = 5 * 60 * 1000;

}  // namespace scint::test
