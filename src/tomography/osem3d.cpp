#include "tomography/osem3d.h"

#include <algorithm>
#include <cmath>

namespace scint {

double BlurWeight(double u, const CollimatorModel& m, double p, int width) {
    if (u <= 0) return 1.0;
    const double w = (m.k * u + m.sigma0) / p;              // sigma in pixels at this depth
    const double farther = (m.k * (u + p) + m.sigma0) / p;  // one pixel farther away
    const double B = 2.0 * w * w;
    if (!(w > 0) || !(farther > 0) || !std::isfinite(B)) return 1.0;
    const int W = width;
    const double centre = W * 0.5 - 0.5;
    // The Gaussian separates: e[k + 1] = exp(-(k - centre)^2 / B) for k = -1 .. W.
    std::vector<double> e(static_cast<size_t>(W) + 2);
    for (int k = -1; k <= W; ++k) e[k + 1] = std::exp(-((k - centre) * (k - centre)) / B);
    const double scale = w / farther;
    double numerator = 0.0, denominator = 0.0;
    for (int y = 0; y < W; ++y) {
        const double dy = centre - y;
        const double ey = e[y + 1], eyUp = e[y], eyDown = e[y + 2];
        for (int x = 0; x < W; ++x) {
            const double dx = x - centre;
            if ((dx * dx + dy * dy) / B >= 600.0) continue;
            const double ex = e[x + 1];
            const double g = ex * ey;
            const double n = 0.25 * (e[x + 2] * ey + e[x] * ey + ex * eyUp + ex * eyDown);
            numerator += (g * scale - n) * (g - n);
            denominator += (g - n) * (g - n);
        }
    }
    if (!(denominator > 0)) return 1.0;
    const double A = numerator / denominator;
    return std::isfinite(A) ? A : 1.0;
}

std::vector<double> BlurTableCache::Table(const Acquisition& a, const Collimator& c, int width, int nbrAngles) {
    const double p = a.pixelSize / 10.0;
    const CollimatorModel model = MakeCollimatorModel(c.fwhmAt0, c.fwhmAt10);
    const double centre = width / 2 - 0.5;
    auto key = [&](double distance) { return Key{distance, c.fwhmAt0, c.fwhmAt10, a.pixelSize, width}; };
    std::vector<double> missing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int angle = 0; angle < nbrAngles; ++angle) {
            const double d = a.DetectorDistance(angle);
            if (!rows_.count(key(d)) && std::find(missing.begin(), missing.end(), d) == missing.end())
                missing.push_back(d);
        }
    }
    std::vector<double> computed(missing.size() * static_cast<size_t>(width));
    const int tasks = static_cast<int>(computed.size());
#pragma omp parallel for schedule(dynamic, 4)
    for (int t = 0; t < tasks; ++t) {
        const double distance = missing[t / width];
        const int depth = t % width;
        const double u = distance / 10.0 + (depth - centre) * p;
        computed[t] = BlurWeight(u, model, p, width);
    }
    std::vector<double> table(static_cast<size_t>(nbrAngles) * width);
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < missing.size(); ++i)
        rows_[key(missing[i])].assign(computed.begin() + i * width, computed.begin() + (i + 1) * width);
    for (int angle = 0; angle < nbrAngles; ++angle) {
        const std::vector<double>& row = rows_[key(a.DetectorDistance(angle))];
        std::copy(row.begin(), row.end(), table.begin() + static_cast<size_t>(angle) * width);
    }
    return table;
}

size_t BlurTableCache::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_.size();
}

void BlurTableCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.clear();
}

void ForwardProject3D(const double* estimate, int nbrSlices, int width, double cosAngle, double sinAngle,
                      const double* weights, double* fwd, double* scratch) {
    const int W = width, nS = nbrSlices;
    const size_t plane = static_cast<size_t>(W) * W;
    const double cx = W * 0.5 - 0.5, cy = cx;
    double* P = scratch;                              // the depth row being walked, per slice
    double* T = scratch + static_cast<size_t>(nS) * W;  // its blurred values, carried nearer
    std::vector<int> source(static_cast<size_t>(W));
    std::vector<double> fx(static_cast<size_t>(W)), fy(static_cast<size_t>(W));
    for (int R = W - 1; R >= 0; --R) {
        // Where each column of this rotated row samples the unrotated slices.
        for (int x = 0; x < W; ++x) {
            const double X = cosAngle * (x - cx) + cx - sinAngle * (cy - R);
            const double Y = cy - (sinAngle * (x - cx) + cosAngle * (cy - R));
            const double i = std::floor(X), j = std::floor(Y);
            if (i >= 0 && j >= 0 && i < W - 1 && j < W - 1) {
                source[x] = static_cast<int>(j) * W + static_cast<int>(i);
                fx[x] = X - i;
                fy[x] = Y - j;
            } else {
                source[x] = -1;
            }
        }
        const bool carried = R < W - 1;
        for (int z = 0; z < nS; ++z) {
            const double* E = estimate + static_cast<size_t>(z) * plane;
            double* Pz = P + static_cast<size_t>(z) * W;
            const double* Tz = T + static_cast<size_t>(z) * W;
            for (int x = 0; x < W; ++x) {
                double v = 0.0;
                if (source[x] >= 0) {
                    const double* e = E + source[x];
                    const double a = fx[x], b = fy[x];
                    v = (1 - a) * (1 - b) * e[0] + a * (1 - b) * e[1] + (1 - a) * b * e[W] + a * b * e[W + 1];
                }
                if (carried && x >= 1 && x <= W - 2) v += Tz[x];
                Pz[x] = v;
            }
        }
        const double A = weights[R];
        const double q = (1.0 - A) / 4.0;
        for (int z = 0; z < nS; ++z) {
            const double* Pz = P + static_cast<size_t>(z) * W;
            const double* Pm = P + static_cast<size_t>(std::max(z - 1, 0)) * W;
            const double* Pp = P + static_cast<size_t>(std::min(z + 1, nS - 1)) * W;
            double* Tz = T + static_cast<size_t>(z) * W;
            for (int x = 1; x <= W - 2; ++x) Tz[x] = A * Pz[x] + q * (Pz[x - 1] + Pz[x + 1] + Pm[x] + Pp[x]);
        }
    }
    for (int z = 0; z < nS; ++z) {
        const double* Pz = P + static_cast<size_t>(z) * W;
        const double* Tz = T + static_cast<size_t>(z) * W;
        double* out = fwd + static_cast<size_t>(z) * W;
        out[0] = Pz[0];
        for (int x = 1; x <= W - 2; ++x) out[x] = Tz[x];
        out[W - 1] = Pz[W - 1];
    }
}

bool ReconstructOSEM3D(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, const Collimator& c,
                       BlurTableCache* cache, SliceStack* out, QString* message) {
    if (!CheckRun(p, s, message) || !CheckSubsets(s.subsets, p.nbrAngles, message)) return false;
    if (!c.valid) {
        if (message) *message = QStringLiteral("No collimator has been chosen.");
        return false;
    }
    if (!(a.pixelSize > 0)) {
        if (message) *message = QStringLiteral("The pixel size of the projections is not known.");
        return false;
    }
    const int W = p.width, N = p.nbrAngles;
    const size_t plane = static_cast<size_t>(W) * W;
    BlurTableCache local;
    const std::vector<double> blurTable = (cache ? cache : &local)->Table(a, c, W, N);
    const AngleTable angles = MakeAngleTable(a, N);
    const double centre = W / 2 - 0.5;
    const double maxRadius = std::max(std::fabs(W * s.boxX1 / 256 - centre), std::fabs(W * s.boxX2 / 256 - centre));
    const CircleRows circle = MakeCircleRows(W, maxRadius * maxRadius, true);
    PrepareSlices(p, s, out);
    const int nS = out->nbrSlices;
    const int iterations = std::max(s.iterations, 0);
    const size_t rowsPerAngle = static_cast<size_t>(nS) * W;

    std::vector<double> estimate(static_cast<size_t>(nS) * plane);
    std::vector<double> measured(static_cast<size_t>(N) * rowsPerAngle);
    for (int I = 1; I <= p.nbrIntervals; ++I) {
#pragma omp parallel for schedule(static)
        for (int J = 0; J < N; ++J)
            for (int z = 0; z < nS; ++z)
                AxialSmoothRow(p.Frame(I, J), W, p.height, s.firstSlice + z,
                               measured.data() + J * rowsPerAngle + static_cast<size_t>(z) * W);
        std::fill(estimate.begin(), estimate.end(), 100.0);
        for (int it = 0; it < iterations; ++it) {
            for (int sub = 0; sub < s.subsets; ++sub) {
                const std::vector<int> subset = SubsetAngles(N, s.subsets, sub);
                const int nJ = static_cast<int>(subset.size());
                std::vector<double> ratio(static_cast<size_t>(nJ) * rowsPerAngle);
                std::vector<int> bins(static_cast<size_t>(nJ) * plane);
                std::vector<double> fracs(static_cast<size_t>(nJ) * plane);
#pragma omp parallel
                {
                    std::vector<double> scratch(2 * rowsPerAngle);
#pragma omp for schedule(dynamic, 1)
                    for (int k = 0; k < nJ; ++k) {
                        const int J = subset[k];
                        double* r = ratio.data() + k * rowsPerAngle;
                        ForwardProject3D(estimate.data(), nS, W, angles.cos[J], angles.sin[J],
                                         blurTable.data() + static_cast<size_t>(J) * W, r, scratch.data());
                        const double* m = measured.data() + J * rowsPerAngle;
                        for (size_t i = 0; i < rowsPerAngle; ++i) {
                            const double forward = r[i] / N;
                            r[i] = forward != 0.0 ? m[i] / forward : 0.0;
                        }
                        // Detector bin and fraction of every pixel inside the circle.
                        int* b = bins.data() + k * plane;
                        double* f = fracs.data() + k * plane;
                        for (int y = 0; y < W; ++y) {
                            const double base = centre + (centre - y) * angles.sin[J];
                            for (int x = circle.first[y]; x <= circle.last[y]; ++x) {
                                const double t = base + (x - centre) * angles.cos[J];
                                const double fl = std::floor(t);
                                const size_t i = static_cast<size_t>(y) * W + x;
                                if (fl >= 0 && fl < W - 1) {
                                    b[i] = static_cast<int>(fl);
                                    f[i] = t - fl;
                                } else {
                                    b[i] = -1;
                                }
                            }
                        }
                    }
                }
#pragma omp parallel
                {
                    std::vector<double> correction(plane);
#pragma omp for schedule(dynamic, 1)
                    for (int z = 0; z < nS; ++z) {
                        std::fill(correction.begin(), correction.end(), 0.0);
                        for (int k = 0; k < nJ; ++k) {
                            const double* r = ratio.data() + k * rowsPerAngle + static_cast<size_t>(z) * W;
                            const int* b = bins.data() + k * plane;
                            const double* f = fracs.data() + k * plane;
                            for (int y = 0; y < W; ++y)
                                for (int x = circle.first[y]; x <= circle.last[y]; ++x) {
                                    const size_t i = static_cast<size_t>(y) * W + x;
                                    if (b[i] >= 0) correction[i] += (1.0 - f[i]) * r[b[i]] + f[i] * r[b[i] + 1];
                                }
                        }
                        double* E = estimate.data() + static_cast<size_t>(z) * plane;
                        for (size_t i = 0; i < plane; ++i) E[i] *= correction[i];
                    }
                }
            }
        }
#pragma omp parallel for schedule(dynamic, 1)
        for (int z = 0; z < nS; ++z)
            StoreSlice(estimate.data() + static_cast<size_t>(z) * plane, W, W, true, s, out->Slice(I, z));
    }
    return true;
}

}  // namespace scint
