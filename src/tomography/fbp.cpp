/*
 * Reconstructs transverse slices by filtered back projection. MakeFbpPlan checks the settings and
 * prepares what all slices share: filter, angle table, circle and shifts. ComputeFBP then runs
 * FbpSlice for each slice and interval; it fetches one profile per angle through
 * GetFilteredProfile and adds it along its rays into the image. The plan is only read during the
 * parallel run, and each FbpSlice call owns its buffers. ReconstructFBP adds the final storing
 * step.
 */
#include "tomography/fbp.h"

#include "platform/parallel.h"
#include "tomography/fft3.h"

#include <cmath>
#include <cstring>

namespace scint {

// The square window keeps the ramp up to and including fc. The Butterworth window halves it at fc:
// with fc = 16, f = 16 gives 8 for any order. A cutoff of 0 or less, or another filter type, gives
// 0.
double ReconstructionFilterValue(double f, int filterType, float fc, int order) {
    if (filterType == kRampSquare) return f <= fc ? f : 0.0;
    if (filterType == kRampButterworth && fc > 0) return f / (std::pow(f / static_cast<double>(fc), 2.0 * order) + 1.0);
    return 0.0;
}

std::vector<double> CreateReconstructionFilter(int n, int filterType, float cutOff, int order, float* cutOffBin) {
    std::vector<double> ramp(static_cast<size_t>(std::max(n, 0)) + 1, 0.0);
    // The cutoff is a fraction of the highest bin: n = 64 and 0.5 give bin 16. It is reported even
    // when no filter is chosen.
    const float fc = static_cast<float>(n / 2) * cutOff;
    if (cutOffBin) *cutOffBin = fc;
    if (n <= 0 || filterType == kNoReconFilter) return ramp;
    // Bin 0 stays 0, so the constant part of a profile is removed; bins k and n - k carry the same
    // frequency and need equal values.
    for (int k = 1; k <= n / 2; ++k) {
        const double value = ReconstructionFilterValue(k, filterType, fc, order);
        ramp[k] = value;
        ramp[n - k] = value;
    }
    return ramp;
}

std::vector<double> PaddedReconstructionFilter(int n, int filterType, float cutOff, int order) {
    const int length = 2 * std::max(n, 0);
    std::vector<double> filter(static_cast<size_t>(length), 0.0);
    if (n <= 0 || filterType == kNoReconFilter) return filter;
    const float fc = static_cast<float>(n / 2) * cutOff;
    for (int k = 1; k <= n; ++k) {
        // Twice the length makes bins half as wide, hence k * 0.5: for n = 64, bin 32 of 128 has
        // the frequency 16 and the same value as bin 16 of the unpadded filter. The cutoff
        // therefore stays in unpadded bins.
        const double value = ReconstructionFilterValue(k * 0.5, filterType, fc, order);
        filter[k] = value;
        filter[length - k] = value;  // k = n is its own mirror
    }
    return filter;
}

// Works in place on the profile; fftBuffer must hold 2 x length doubles, real and imaginary parts
// interleaved. The zeros behind the n samples keep the circular convolution from wrapping one end
// of the profile into the other.
void FilterProfile(double* profile, int n, const double* filter, int length, double* fftBuffer) {
    for (int j = 0; j < length; ++j) {
        fftBuffer[2 * j] = j < n ? profile[j] : 0.0;
        fftBuffer[2 * j + 1] = 0.0;
    }
    FFT3(fftBuffer, static_cast<unsigned long>(length));
    // The filter is real and symmetric, so it shifts nothing and the result stays real; only real
    // parts are read back.
    for (int j = 0; j < length; ++j) {
        fftBuffer[2 * j] *= filter[j];
        fftBuffer[2 * j + 1] *= filter[j];
    }
    // The same forward transform again returns `length` times the reversed sequence.
    FFT3(fftBuffer, static_cast<unsigned long>(length));
    // Undoes the reversal: for length 128, sample 0 is element 0 and sample 1 is element 127.
    for (int m = 0; m < n; ++m) profile[m] = fftBuffer[2 * ((length - m) % length)] / length;
}

bool MakeFbpPlan(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, FbpPlan* plan,
                 QString* message) {
    if (!CheckRun(p, s, message)) return false;
    const int W = p.width;
    plan->width = W;
    plan->height = p.height;
    plan->filterType = s.filterType;
    plan->rampFilter = CreateReconstructionFilter(W, s.filterType, s.reconCutOff, s.reconFilterOrder,
                                                  &plan->reconCutOffBin);
    plan->filter = PaddedReconstructionFilter(W, s.filterType, s.reconCutOff, s.reconFilterOrder);
    plan->angles = MakeAngleTable(a, p.nbrAngles);
    plan->invZoom = 1.0 / s.zoom;
    plan->scaleFactor = s.scaleFactor;
    const double scale = W / 256.0;
    const double centreCol = W * 0.5;
    // The box is given on a grid of 256 columns, and the side further from the centre sets the
    // circle. For W = 64, sides 40 and 216 become 10 and 54, at distances 22.5 and 21.5, so r =
    // 22.5; zoom 2 makes the squared radius 2025 in output pixels.
    const double r = std::max(std::fabs(s.boxX1 * scale - centreCol - 0.5), std::fabs(s.boxX2 * scale - centreCol - 0.5));
    plan->radiusSquared = r * r * s.zoom * s.zoom;
    plan->circle = MakeCircleRows(W, plan->radiusSquared);
    // An empty table is what tells GetFilteredProfile not to shift, so a reused plan must lose its
    // old one.
    plan->shift.clear();
    if (s.offCenterZoom) {
        // The chosen centre, to the right and upwards of the centre of the slice; its
        // detector position at each angle becomes the centre of the shifted profile.
        const double ox = s.centreX - W / 2 + 0.5;
        const double oy = p.height / 2 - s.centreY - 0.5;
        plan->shift.resize(static_cast<size_t>(p.nbrAngles));
        for (int j = 0; j < p.nbrAngles; ++j) plan->shift[j] = ox * plan->angles.cos[j] + oy * plan->angles.sin[j];
    }
    return true;
}

// Smooths between rows, filters, then shifts. scratch serves both the transform and the shift, so
// it needs at least 2 x filter.size() and W doubles.
void GetFilteredProfile(const FbpPlan& plan, const int16_t* frame, int row, int angle, double* profile,
                        double* scratch) {
    const int W = plan.width;
    AxialSmoothRow(frame, W, plan.height, row, profile);
    // Without a filter the table is all zeros and would blank the profile, so the smoothed row
    // passes on as it is.
    if (plan.filterType == kRampSquare || plan.filterType == kRampButterworth)
        FilterProfile(profile, W, plan.filter.data(), static_cast<int>(plan.filter.size()), scratch);
    if (!plan.shift.empty()) {
        const double t = plan.shift[angle];
        // Shifted into scratch first: in place, later samples would be interpolated from values
        // already moved.
        for (int k = 0; k < W; ++k) scratch[k] = SampleLinear(profile, W, k + t);
        std::memcpy(profile, scratch, sizeof(double) * W);
    }
}

// Adds to workImage without clearing it, so the caller must supply a slice that starts at zero.
void FbpSlice(const FbpPlan& plan, const ProjectionSet& p, int interval, int row, double* workImage) {
    const int W = plan.width;
    // The profile sits in the middle of a zero-padded row (GetFilteredProfile writes only its
    // first W values), so that a sample inside the pad needs no range test; rows that could
    // reach past the pad take SampleLinear, which interpolates the same way.
    const int pad = W + 2;
    std::vector<double> padded(static_cast<size_t>(W) + 2 * pad, 0.0),
        scratch(std::max<size_t>(2 * plan.filter.size(), 2 * static_cast<size_t>(W)));
    double* profile = padded.data() + pad;
    const double centre = W * 0.5 - 0.5;  // profile position of the centre of the slice
    for (int j = 0; j < p.nbrAngles; ++j) {
        GetFilteredProfile(plan, p.Frame(interval, j), row, j, profile, scratch.data());
        for (int k = 0; k < W; ++k) profile[k] *= plan.scaleFactor;
        const double c = plan.angles.cos[j] * plan.invZoom;
        const double sn = plan.angles.sin[j] * plan.invZoom;
        for (int y = 0; y < W; ++y) {
            const int x0 = plan.circle.first[y], x1 = plan.circle.last[y];
            // Rows outside the circle have last below first and receive nothing.
            if (x1 < x0) continue;
            const double Y = y - centre;
            // Rows count downwards while the angle's vertical axis points up, hence the minus.
            const double base = centre - Y * sn;
            double* out = workImage + static_cast<size_t>(y) * W;
            // The position is linear in x, so the two ends of the row bound all samples between
            // them.
            const double p0 = base + (x0 - centre) * c, p1 = base + (x1 - centre) * c;
            // For W = 64 the pad is 66, and rows strictly between positions -65 and 128 take the
            // fast loop; there both padded0[i] and padded0[i + 1] lie inside the 196 values.
            if (std::min(p0, p1) <= -pad + 1 || std::max(p0, p1) >= W + pad - 2) {
                for (int x = x0; x <= x1; ++x)
                    out[x] += SampleLinear(profile, W, base + (x - centre) * c);
                continue;
            }
            const double* padded0 = profile - pad;
            const double shiftedBase = base + pad;  // positions `pad` to the right are above 0,
                                                    // so truncation is the floor
#pragma omp simd
            for (int x = x0; x <= x1; ++x) {
                const double shifted = shiftedBase + (x - centre) * c;
                const int i = static_cast<int>(shifted);
                const double f = shifted - i;
                out[x] += (1.0 - f) * padded0[i] + f * padded0[i + 1];
            }
        }
    }
}

// Returns false when the checks fail or the run is cancelled; after a cancel, out may hold some
// finished slices and must not be taken as a complete volume.
bool ComputeFBP(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, ReconVolume* out,
                QString* message, RunControl* control) {
    FbpPlan plan;
    if (!MakeFbpPlan(p, a, s, &plan, message)) return false;
    PrepareVolume(p, s, out);
    const int nbrSlices = out->nbrSlices;
    const int tasks = nbrSlices * p.nbrIntervals;
    if (control) control->SetTotal(tasks);
    // Slice by slice, every interval of a slice before the next slice, so that the first
    // slices are done first and can be shown while the others are reconstructed.
    const int64_t perTask = static_cast<int64_t>(p.nbrAngles) * p.width * p.width * 4;
    ParallelFor(tasks, tasks * perTask, [&](int64_t first, int64_t last) {
        for (int64_t task = first; task < last; ++task) {
            // Looked at only between slices, so a slice already begun is completed.
            if (RunCancelled(control)) return;
            // With 8 intervals, task 19 is slice 2, interval 4.
            const int slice = static_cast<int>(task / p.nbrIntervals);
            const int interval = static_cast<int>(task % p.nbrIntervals) + 1;
            FbpSlice(plan, p, interval, s.firstSlice + slice, out->Slice(interval, slice));
            if (control) {
                control->Step();
                // Called from inside the parallel loop, so the callback must not rely on a
                // particular thread or a strict order of slices.
                if (control->sliceDone) control->sliceDone(interval, slice);
            }
        }
    });
    // The loop returns normally after a cancel too, so the outcome has to be asked for again here.
    if (RunCancelled(control)) {
        if (message) *message = CancelledMessage();
        return false;
    }
    return true;
}

// The working volume is local: when the reconstruction fails, neither out nor factor is touched.
bool ReconstructFBP(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, SliceStack* out,
                    QString* message, double* factor) {
    ReconVolume v;
    if (!ComputeFBP(p, a, s, &v, message)) return false;
    const double f = StoreVolume(v, false, s, out);
    if (factor) *factor = f;
    return true;
}

}  // namespace scint
