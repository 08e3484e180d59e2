/*
 * Works out which frame comes next for the cine and for single steps, from the numbers passed in
 * alone and without any state.
 */
#include "processing/framesteps.h"

namespace scint {

int NextCineFrame(int F, int I, int S, int f, int i, int s, bool slicemode) {
    if (I >= 2) {
        if (S < 1 || static_cast<long long>(I) * S < 2) return 0;
        if (i < 1 || i > I) i = 1;
        if (s < 1 || s > S) s = 1;
        if (slicemode)
            s = s % S + 1;
        else
            i = i % I + 1;
        // Frames count from 1, interval after interval: with S = 10, interval 3 and slice 4 give 2
        // * 10 + 4 = 24.
        return (i - 1) * S + s;
    }
    if (F < 2) return 0;
    return f >= F || f < 1 ? 1 : f + 1;
}

int CineIntervalAfterWheel(int interval, int wheelDelta) {
    const int n = interval - wheelDelta / 100;
    return n > 20 && n < 500 ? n : interval;
}

int SingleFrameStep(int f, int I, int S, int i, int s, int direction) {
    if (I >= 2) {
        const int base = (i - 1) * S;
        if (direction > 0) return s < S ? base + s + 1 : 0;
        return s > 1 ? base + s - 1 : 0;
    }
    if (direction > 0) return f + 1;
    return f > 1 ? f - 1 : 0;
}

}  // namespace scint
