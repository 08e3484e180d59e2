#include "tomography/osem2d.h"

#include "platform/parallel.h"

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
        if (s.zoom == 1.0) {
            for (int k = 0; k < W; ++k) out[k] = smoothed[k] * s.scaleFactor;
        } else {
            for (int k = 0; k < W; ++k) out[k] = SampleLinear(smoothed.data(), W, c + (k - c) / s.zoom) * s.scaleFactor;
        }
    }
}

void Osem2DIterate(const double* sino, int width, int nbrAngles, const AngleTable& angles, int iterations,
                   int subsets, double* estimate) {
    const int W = width;
    const size_t n = static_cast<size_t>(W) * W;
    const double c = W / 2 - 0.5;
    // Detector positions are taken `pad` bins to the right, where they are all positive and
    // truncation is the floor; the bins are counted from the true origin again.
    const double pad = W + 2.0;
    const double perAngle = 1.0 / nbrAngles;
    std::vector<double> sum(n), forward(static_cast<size_t>(W)), ratio(static_cast<size_t>(W));
    // Bin and fraction of every pixel at the current angle, shared by both passes.
    std::vector<int> bin(n);
    std::vector<double> frac(n);
    for (int it = 0; it < iterations; ++it) {
        for (int s = 0; s < subsets; ++s) {
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int a : SubsetAngles(nbrAngles, subsets, s)) {
                const double ca = angles.cos[a], sa = angles.sin[a];
                std::fill(forward.begin(), forward.end(), 0.0);
                for (int y = 0; y < W; ++y) {
                    const double base = c + (c - y) * sa + pad;
                    for (int x = 0; x < W; ++x) {
                        const size_t i = static_cast<size_t>(y) * W + x;
                        const double L = base + (x - c) * ca;
                        const int shifted = static_cast<int>(L);
                        const int b = shifted - static_cast<int>(pad);
                        if (static_cast<unsigned>(b) >= static_cast<unsigned>(W - 1)) {
                            bin[i] = -1;
                            continue;
                        }
                        const double f = L - shifted;
                        bin[i] = b;
                        frac[i] = f;
                        if (estimate[i] > 0) {
                            const double m = estimate[i] * perAngle;
                            if (m > 0) {
                                forward[b] += (1.0 - f) * m;
                                forward[b + 1] += f * m;
                            }
                        }
                    }
                }
                const double* measured = sino + static_cast<size_t>(a) * W;
                for (int k = 0; k < W; ++k) ratio[k] = forward[k] != 0.0 ? measured[k] / forward[k] : 0.0;
                for (size_t i = 0; i < n; ++i) {
                    const int b = bin[i];
                    if (b < 0) continue;
                    sum[i] += frac[i] * ratio[b + 1] + (1.0 - frac[i]) * ratio[b];
                }
            }
            for (size_t i = 0; i < n; ++i) estimate[i] *= sum[i];
        }
    }
}

bool ComputeOSEM2D(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, ReconVolume* out,
                   QString* message, RunControl* control) {
    if (!CheckRun(p, s, message) || !CheckSubsets(s.subsets, p.nbrAngles, message)) return false;
    const AngleTable angles = MakeAngleTable(a, p.nbrAngles);
    PrepareVolume(p, s, out);
    const int nbrSlices = out->nbrSlices;
    const int tasks = nbrSlices * p.nbrIntervals;
    const int iterations = std::max(s.iterations, 0);
    if (control) control->SetTotal(tasks);
    const int64_t perTask = static_cast<int64_t>(iterations) * p.nbrAngles * p.width * p.width * 6;
    ParallelFor(tasks, tasks * perTask, [&](int64_t first, int64_t last) {
        std::vector<double> sino(static_cast<size_t>(p.nbrAngles) * p.width);
        for (int64_t task = first; task < last; ++task) {
            if (RunCancelled(control)) return;
            const int slice = static_cast<int>(task / p.nbrIntervals);
            const int interval = static_cast<int>(task % p.nbrIntervals) + 1;
            double* estimate = out->Slice(interval, slice);
            OsemSinogram(p, s, interval, s.firstSlice + slice, sino.data());
            std::fill(estimate, estimate + p.FrameSize(), kOsemStartValue);
            Osem2DIterate(sino.data(), p.width, p.nbrAngles, angles, iterations, s.subsets, estimate);
            if (control) {
                control->Step();
                if (control->sliceDone) control->sliceDone(interval, slice);
            }
        }
    });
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
