/*
 * Reconstructs transversal slices from one detector row each with ordered subsets, a small group
 * of slices at a time. ComputeOSEM2D checks the run, splits slices and intervals into tasks, and
 * for each task builds the sinograms, iterates and copies the result into the volume. Inside the
 * iteration the slices of a pixel are interleaved, while the sinograms come in and the volume goes
 * out slice by slice. Each task writes slices of its own, so the tasks may run in any order.
 * ReconstructOSEM2D adds the conversion to stored slices.
 */
#include "tomography/osem2d.h"

#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace scint {

void OsemSinogram(const ProjectionSet& p, const ReconSettings& s, int interval, int row, double* sino) {
    const int W = p.width;
    const double c = W / 2 - 0.5;
    std::vector<double> smoothed(static_cast<size_t>(W));
    for (int a = 0; a < p.nbrAngles; ++a) {
        double* out = sino + static_cast<size_t>(a) * W;
        AxialSmoothRow(p.Frame(interval, a), W, p.height, row, smoothed.data());
        // Without zoom every bin would be read at its own position, so the interpolation is
        // skipped.
        if (s.zoom == 1.0) {
            for (int k = 0; k < W; ++k) out[k] = smoothed[k] * s.scaleFactor;
        } else {
            for (int k = 0; k < W; ++k) out[k] = SampleLinear(smoothed.data(), W, c + (k - c) / s.zoom) * s.scaleFactor;
        }
    }
}

// For each subset, projects the estimate at the subset's angles, divides the measured bins by the
// projected ones and gathers the back-projected ratios in sum. The estimate changes only after the
// last angle, so all angles of a subset are compared with the same estimate. It must start above
// 0, since the update is a product and cannot bring a zero back.
void Osem2DIterateSlices(const double* sino, int nbrSlices, int width, int nbrAngles, const AngleTable& angles,
                         int iterations, int subsets, double* estimates) {
    const int W = width, nS = nbrSlices;
    const size_t n = static_cast<size_t>(W) * W;
    const double c = W / 2 - 0.5;
    // Detector positions are taken `pad` bins to the right, where they are all positive and
    // truncation is the floor; the bins are counted from the true origin again.
    const double pad = W + 2.0;
    const int ipad = static_cast<int>(pad);
    const double perAngle = 1.0 / nbrAngles;
    // The slices of a pixel lie side by side: where a pixel falls on the detector is worked out
    // once for all of them, and each slice's own sums run along contiguous memory. Every slice
    // still adds its pixels in the same order as it would alone.
    std::vector<double> measured(static_cast<size_t>(nbrAngles) * W * nS);
    // With W = 128, 64 angles and 16 slices, bin 5 of angle 2 in slice 3 moves from (3 * 64 + 2) *
    // 128 + 5 = 24837 to (2 * 128 + 5) * 16 + 3 = 4179.
    for (int z = 0; z < nS; ++z)
        for (int a = 0; a < nbrAngles; ++a)
            for (int k = 0; k < W; ++k)
                measured[(static_cast<size_t>(a) * W + k) * nS + z] = sino[(static_cast<size_t>(z) * nbrAngles + a) * W + k];
    std::vector<double> sum(n * nS), forward(static_cast<size_t>(W) * nS), ratio(static_cast<size_t>(W) * nS);
    for (int it = 0; it < iterations; ++it) {
        for (int s = 0; s < subsets; ++s) {
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int a : SubsetAngles(nbrAngles, subsets, s)) {
                const double ca = angles.cos[a], sa = angles.sin[a];
                std::fill(forward.begin(), forward.end(), 0.0);
                for (int y = 0; y < W; ++y) {
                    // With W = 128, c is 63.5 and pad is 130: at cosine 1 and sine 0 the pixel x =
                    // 10 gives L = 140, hence b = 10 and f = 0. A corner pixel lies at most about
                    // 90 bins from the centre, so L stays above 100.
                    const double base = c + (c - y) * sa + pad;
                    for (int x = 0; x < W; ++x) {
                        const double L = base + (x - c) * ca;
                        const int shifted = static_cast<int>(L);
                        const int b = shifted - ipad;
                        // One test for both ends: a negative b becomes a huge unsigned number, and
                        // b = W - 1 is left out because bin b + 1 is used as well.
                        if (static_cast<unsigned>(b) >= static_cast<unsigned>(W - 1)) continue;
                        // L = 140.25 gives f = 0.25: three quarters go to bin b and one quarter to
                        // bin b + 1.
                        const double f = L - shifted;
                        const double* e = estimates + (static_cast<size_t>(y) * W + x) * nS;
                        double* f0 = forward.data() + static_cast<size_t>(b) * nS;
                        double* f1 = f0 + nS;
                        // A pixel whose estimate is not above 0 adds nothing (exactly 0).
#pragma omp simd
                        for (int z = 0; z < nS; ++z) {
                            const double m = e[z] > 0 ? e[z] * perAngle : 0.0;
                            f0[z] += (1.0 - f) * m;
                            f1[z] += f * m;
                        }
                    }
                }
                const double* meas = measured.data() + static_cast<size_t>(a) * W * nS;
                // A bin with nothing projected into it gets ratio 0 instead of a division by zero.
                for (size_t k = 0; k < forward.size(); ++k) ratio[k] = forward[k] != 0.0 ? meas[k] / forward[k] : 0.0;
                // Back-projection of the ratios: every pixel whose bin lies on the detector.
                for (int y = 0; y < W; ++y) {
                    // Positions and weights are those of the projection above; the two loops have
                    // to be changed together.
                    const double base = c + (c - y) * sa + pad;
                    for (int x = 0; x < W; ++x) {
                        const double L = base + (x - c) * ca;
                        const int shifted = static_cast<int>(L);
                        const int b = shifted - ipad;
                        if (static_cast<unsigned>(b) >= static_cast<unsigned>(W - 1)) continue;
                        const double f = L - shifted;
                        double* out = sum.data() + (static_cast<size_t>(y) * W + x) * nS;
                        const double* r0 = ratio.data() + static_cast<size_t>(b) * nS;
                        const double* r1 = r0 + nS;
#pragma omp simd
                        for (int z = 0; z < nS; ++z) out[z] += f * r1[z] + (1.0 - f) * r0[z];
                    }
                }
            }
            // A pixel that misses the detector at every angle of the subset has a sum of 0, and
            // its estimate is 0 from then on.
            for (size_t i = 0; i < n * nS; ++i) estimates[i] *= sum[i];
        }
    }
}

void Osem2DIterate(const double* sino, int width, int nbrAngles, const AngleTable& angles, int iterations,
                   int subsets, double* estimate) {
    Osem2DIterateSlices(sino, 1, width, nbrAngles, angles, iterations, subsets, estimate);
}

bool ComputeOSEM2D(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, ReconVolume* out,
                   QString* message, RunControl* control) {
    if (!CheckRun(p, s, message) || !CheckSubsets(s.subsets, p.nbrAngles, message)) return false;
    const AngleTable angles = MakeAngleTable(a, p.nbrAngles);
    PrepareVolume(p, s, out);
    const int nbrSlices = out->nbrSlices;
    const int iterations = std::max(s.iterations, 0);
    // Groups of neighbouring slices of one interval, reconstructed together: at most 16, and
    // smaller where there are too few slices to give every thread a group of them. A slice
    // comes out the same in a group of any size.
    const int group = std::clamp(nbrSlices * p.nbrIntervals / ParallelThreads(), 1, 16);
    // For 70 slices, one interval and 8 threads the group is 70 / 8 = 8, which makes 9 groups, the
    // last with the remaining 6 slices.
    const int groupsPerInterval = (nbrSlices + group - 1) / group;
    const int tasks = groupsPerInterval * p.nbrIntervals;
    if (control) control->SetTotal(nbrSlices * p.nbrIntervals);
    const size_t frame = p.FrameSize();
    const int64_t perSlice = static_cast<int64_t>(iterations) * p.nbrAngles * static_cast<int64_t>(frame) * 3;
    ParallelFor(tasks, static_cast<int64_t>(nbrSlices) * p.nbrIntervals * perSlice, [&](int64_t first, int64_t last) {
        std::vector<double> sino, estimates;
        for (int64_t task = first; task < last; ++task) {
            if (RunCancelled(control)) return;
            const int interval = static_cast<int>(task % p.nbrIntervals) + 1;
            // With 2 intervals and groups of 8, task 5 is interval 2 from slice 16 on. This first
            // counts from the run's first slice and hides the first of the task range.
            const int first = static_cast<int>(task / p.nbrIntervals) * group;
            const int nS = std::min(group, nbrSlices - first);
            sino.resize(static_cast<size_t>(nS) * p.nbrAngles * p.width);
            for (int z = 0; z < nS; ++z)
                OsemSinogram(p, s, interval, s.firstSlice + first + z, sino.data() + static_cast<size_t>(z) * p.nbrAngles * p.width);
            // The buffers are reused from task to task: the estimate must be reset each time,
            // while the sinograms are overwritten whole.
            estimates.assign(frame * nS, kOsemStartValue);
            Osem2DIterateSlices(sino.data(), nS, p.width, p.nbrAngles, angles, iterations, s.subsets, estimates.data());
            for (int z = 0; z < nS; ++z) {
                double* slice = out->Slice(interval, first + z);
                for (size_t i = 0; i < frame; ++i) slice[i] = estimates[i * nS + z];
            }
            // Reported from within the parallel tasks, so sliceDone may be called on several
            // threads and in any order of slices.
            if (control) {
                control->Step(nS);
                if (control->sliceDone)
                    for (int z = 0; z < nS; ++z) control->sliceDone(interval, first + z);
            }
        }
    });
    // Cancelled tasks return early, so the volume may be only partly filled.
    if (RunCancelled(control)) {
        if (message) *message = CancelledMessage();
        return false;
    }
    return true;
}

bool ReconstructOSEM2D(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, SliceStack* out,
                       QString* message, double* factor) {
    ReconVolume v;
    if (!ComputeOSEM2D(p, a, s, &v, message)) return false;
    const double f = StoreVolume(v, true, s, out);
    if (factor) *factor = f;
    return true;
}

}  // namespace scint
