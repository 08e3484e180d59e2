#pragma once
// The frame arithmetic of the cine and of single frame steps, as plain functions so that the
// rules are tested without a window.
namespace scint {

// The frame the cine shows next of an image of F frames, or of I intervals of S slices when
// I >= 2 (current interval i and slice s): in slice mode the slice moves on within the
// interval, otherwise the interval moves on at the same slice; each wraps to 1 after its
// last. 0: the image has nothing to step through and is skipped.
int NextCineFrame(int F, int I, int S, int f, int i, int s, bool slicemode);

// The cine interval after a wheel step over the pressed Cine button: interval - delta / 100
// (integer division), taken only when it lies strictly between 20 and 500 ms.
int CineIntervalAfterWheel(int interval, int wheelDelta);

// The frame a single step forward (+1) or backward (-1) shows, or 0 when the image stays: with
// fewer than two intervals f moves by one (forward past F the image shows frame 1, backward
// not below 1); with intervals the step stays within the current interval.
int SingleFrameStep(int f, int I, int S, int i, int s, int direction);

}  // namespace scint
