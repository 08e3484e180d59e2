/*
 * Reconstructs all slices of an interval together, with a blur that grows with depth in the
 * forward projection. BlurWeight turns the widening from one depth to the next into a single
 * weight, BlurTableCache keeps these weights by detector distance, and ForwardProject3D applies
 * them row by row on its way to the detector. ComputeOSEM3D projects the angles of a subset,
 * divides the measured rows by the result and multiplies the estimate by the back-projected
 * ratios; the back-projection uses no blur. These stages follow one another, each running in
 * parallel inside, and hand their data on through the ratio buffer.
 */
#include "tomography/osem3d.h"

#include "platform/parallel.h"

#include <algorithm>
#include <cmath>

namespace scint {

// Fits the centre weight A of a five-point blur. With g the Gaussian at this depth and n the mean
// of its four neighbours, A * g + (1 - A) * n is brought as close as possible, by least squares,
// to g * scale; the two sums are the numerator and denominator of that fit. A weight of 1 means no
// blur and is returned wherever the fit has no meaning.
double BlurWeight(double u, const CollimatorModel& m, double p, int width) {
    if (u <= 0) return 1.0;
    // With k = 0.02, sigma0 = 0.1, u = 10 and p = 0.5, w is 0.3 / 0.5 = 0.6, farther is 0.31 / 0.5
    // = 0.62 and scale becomes 0.968.
    const double w = (m.k * u + m.sigma0) / p;              // sigma in pixels at this depth
    const double farther = (m.k * (u + p) + m.sigma0) / p;  // one pixel farther away
    const double B = 2.0 * w * w;
    // Written as negated comparisons so that a NaN is caught too.
    if (!(w > 0) || !(farther > 0) || !std::isfinite(B)) return 1.0;
    const int W = width;
    const double centre = W * 0.5 - 0.5;
    // The Gaussian separates: e[k + 1] = exp(-(k - centre)^2 / B) for k = -1 .. W.
    std::vector<double> e(static_cast<size_t>(W) + 2);
    // The two extra entries serve the neighbours of the first and the last pixel.
    for (int k = -1; k <= W; ++k) e[k + 1] = std::exp(-((k - centre) * (k - centre)) / B);
    // If k is 0 the width does not change with depth: scale is 1, both sums are equal and A is 1.
    const double scale = w / farther;
    double numerator = 0.0, denominator = 0.0;
    for (int y = 0; y < W; ++y) {
        const double dy = centre - y;
        const double ey = e[y + 1], eyUp = e[y], eyDown = e[y + 2];
        for (int x = 0; x < W; ++x) {
            const double dx = x - centre;
            // exp(-600) is about 1e-261, far too small to change the sums.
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

// Returns one row of `width` weights per angle. Missing rows are listed under the lock, computed
// without it and stored under it again, so the slow part does not hold up other callers; two of
// them may compute the same row and then store the same values.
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
            // Angles at the same distance share a row, so a circular orbit needs only one.
            if (!rows_.count(key(d)) && std::find(missing.begin(), missing.end(), d) == missing.end())
                missing.push_back(d);
        }
    }
    std::vector<double> computed(missing.size() * static_cast<size_t>(width));
    // One task per distance and depth: with a width of 128, task 300 is depth 44 of the third
    // missing distance. They are handed out in small chunks because depths with u <= 0 cost almost
    // nothing.
    const int tasks = static_cast<int>(computed.size());
#pragma omp parallel for schedule(dynamic, 4)
    for (int t = 0; t < tasks; ++t) {
        const double distance = missing[t / width];
        const int depth = t % width;
        // The distance is that of the middle of the matrix, so the nearest rows can come out
        // negative: 150 / 10 + (0 - 63.5) * 0.4 = -10.4 at depth 0, for which BlurWeight gives 1.
        const double u = distance / 10.0 + (depth - centre) * p;
        computed[t] = BlurWeight(u, model, p, width);
    }
    std::vector<double> table(static_cast<size_t>(nbrAngles) * width);
    // Held during the copying as well, since `row` refers into the shared map.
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

// Tables already handed out are copies and are not affected.
void BlurTableCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.clear();
}

// Walks the rotated volume from the farthest depth row to the nearest. The samples of each row are
// added to what has been carried so far and the sum is blurred with that depth's weight, so
// activity far from the detector passes through more blurs than activity close to it. `scratch`
// must hold 2 * width * nbrSlices values and need not be cleared.
void ForwardProject3D(const double* estimate, int nbrSlices, int width, double cosAngle, double sinAngle,
                      const double* weights, double* fwd, double* scratch) {
    const int W = width, nS = nbrSlices;
    const double cx = W * 0.5 - 0.5, cy = cx;
    double* P = scratch;                                // the depth row being walked, [x][z]
    double* T = scratch + static_cast<size_t>(nS) * W;  // its blurred values, carried nearer
    auto at = [nS](double* base, int x) { return base + static_cast<size_t>(x) * nS; };
    for (int R = W - 1; R >= 0; --R) {
        const bool carried = R < W - 1;
        for (int x = 0; x < W; ++x) {
            // Where this column of the rotated row samples the unrotated slices.
            const double X = cosAngle * (x - cx) + cx - sinAngle * (cy - R);
            const double Y = cy - (sinAngle * (x - cx) + cosAngle * (cy - R));
            const double i = std::floor(X), j = std::floor(Y);
            double* Px = at(P, x);
            const double* Tx = at(T, x);
            // At the farthest row T still holds old values, and its two outer columns are never
            // written; neither may enter the sum.
            const bool add = carried && x >= 1 && x <= W - 2;
            // Tested as doubles, so a negative position never reaches the conversion to size_t.
            // The upper limits leave room for the neighbours at i + 1 and j + 1.
            if (i >= 0 && j >= 0 && i < W - 1 && j < W - 1) {
                const double a = X - i, b = Y - j;
                const double w00 = (1 - a) * (1 - b), w01 = a * (1 - b), w10 = (1 - a) * b, w11 = a * b;
                const double* e00 = estimate + (static_cast<size_t>(j) * W + static_cast<size_t>(i)) * nS;
                const double* e01 = e00 + nS;
                const double* e10 = e00 + static_cast<size_t>(W) * nS;
                const double* e11 = e10 + nS;
                if (add)
                    for (int z = 0; z < nS; ++z) Px[z] = w00 * e00[z] + w01 * e01[z] + w10 * e10[z] + w11 * e11[z] + Tx[z];
                else
                    for (int z = 0; z < nS; ++z) Px[z] = w00 * e00[z] + w01 * e01[z] + w10 * e10[z] + w11 * e11[z];
            } else {
                for (int z = 0; z < nS; ++z) Px[z] = add ? Tx[z] : 0.0;
            }
        }
        const double A = weights[R];
        // A + 4 * q is 1, for example 0.6 + 4 * 0.1, so the blur spreads values to the neighbours
        // without scaling them.
        const double q = (1.0 - A) / 4.0;
        for (int x = 1; x <= W - 2; ++x) {
            const double* Pc = at(P, x);
            const double* Pl = at(P, x - 1);
            const double* Pr = at(P, x + 1);
            double* Tx = at(T, x);
            // The first and the last slice stand in for their own missing neighbour.
            Tx[0] = A * Pc[0] + q * (Pl[0] + Pr[0] + Pc[0] + Pc[nS > 1 ? 1 : 0]);
            for (int z = 1; z < nS - 1; ++z) Tx[z] = A * Pc[z] + q * (Pl[z] + Pr[z] + Pc[z - 1] + Pc[z + 1]);
            if (nS > 1) Tx[nS - 1] = A * Pc[nS - 1] + q * (Pl[nS - 1] + Pr[nS - 1] + Pc[nS - 2] + Pc[nS - 1]);
        }
    }
    // The outer columns carry nothing and take the samples of the nearest row; the others take the
    // carried sum after its last blur.
    std::copy(P, P + nS, fwd);
    std::copy(T + nS, T + static_cast<size_t>(W - 1) * nS, fwd + nS);
    std::copy(at(P, W - 1), at(P, W - 1) + nS, fwd + static_cast<size_t>(W - 1) * nS);
}

bool ComputeOSEM3D(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, const Collimator& c,
                   BlurTableCache* cache, ReconVolume* out, QString* message, RunControl* control) {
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
    // Without a cache from the caller the weights are computed for this run alone.
    const std::vector<double> blurTable = (cache ? cache : &local)->Table(a, c, W, N);
    const AngleTable angles = MakeAngleTable(a, N);
    const double centre = W / 2 - 0.5;
    // The box edges are scaled by W / 256: with W = 128, edges 32 and 224 become 16 and 112, which
    // lie 47.5 and 48.5 from the centre, and the larger one is the radius.
    const double maxRadius = std::max(std::fabs(W * s.boxX1 / 256 - centre), std::fabs(W * s.boxX2 / 256 - centre));
    const CircleRows circle = MakeCircleRows(W, maxRadius * maxRadius, true);
    PrepareVolume(p, s, out);
    const int nS = out->nbrSlices;
    const int iterations = std::max(s.iterations, 0);
    // Progress counts subsets here, not slices; the floor of 1 keeps the total above 0 when there
    // are no iterations.
    if (control) control->SetTotal(std::max(p.nbrIntervals * iterations * s.subsets, 1));
    bool stop = false;
    // Volumes keep the slices of one pixel together ([row][column][slice]): rotation, depth
    // walk and back-projection then run along contiguous memory for every slice at once.
    const size_t rowsPerAngle = static_cast<size_t>(W) * nS;  // [column][slice]
    const double pad = W + 2.0;

    std::vector<double> estimate(plane * nS);
    std::vector<double> measured(static_cast<size_t>(N) * rowsPerAngle);
    std::vector<std::vector<int>> subsets;
    size_t largestSubset = 0;
    for (int sub = 0; sub < s.subsets; ++sub) {
        subsets.push_back(SubsetAngles(N, s.subsets, sub));
        // The subsets need not be equal in size: 64 angles cannot be split evenly into 6. The
        // ratio buffer is sized once, for the largest.
        largestSubset = std::max(largestSubset, subsets.back().size());
    }
    std::vector<double> ratio(largestSubset * rowsPerAngle);
    // The loops share their work with pool threads that sleep while idle: a barrier of an
    // OpenMP team after every subset waits for the slowest thread, which on a busy machine
    // made eight threads slower than one.
    const int64_t perAngle = static_cast<int64_t>(W) * W * nS * 12;  // ns of one projection, roughly
    for (int I = 1; I <= p.nbrIntervals && !stop; ++I) {
        ParallelFor(N, N * static_cast<int64_t>(nS) * W * 4, [&](int64_t first, int64_t last) {
            std::vector<double> row(static_cast<size_t>(W));
            for (int64_t J = first; J < last; ++J)
                for (int z = 0; z < nS; ++z) {
                    AxialSmoothRow(p.Frame(I, static_cast<int>(J)), W, p.height, s.firstSlice + z, row.data());
                    // Bin x of slice z at angle J lands at (J * W + x) * nS + z, the layout that
                    // ForwardProject3D gives its output.
                    double* m = measured.data() + J * rowsPerAngle + z;
                    for (int x = 0; x < W; ++x) m[static_cast<size_t>(x) * nS] = row[x];
                }
        });
        // Every interval starts afresh, so its result does not depend on the one before.
        std::fill(estimate.begin(), estimate.end(), 100.0);
        for (int it = 0; it < iterations && !stop; ++it) {
            for (int sub = 0; sub < s.subsets; ++sub) {
                // The break leaves only the subset loop; `stop` then ends the two loops around it.
                if (RunCancelled(control)) {
                    stop = true;
                    break;
                }
                const std::vector<int>& subset = subsets[static_cast<size_t>(sub)];
                const int nJ = static_cast<int>(subset.size());
                // The rows of `ratio` are numbered by the place k in the subset, not by the angle
                // J, and the back-projection below counts on that. The estimate is only read here,
                // so the angles can be projected side by side.
                ParallelFor(nJ, nJ * perAngle, [&](int64_t first, int64_t last) {
                    // Each thread keeps its scratch from one subset to the next.
                    thread_local std::vector<double> scratch;
                    scratch.resize(2 * rowsPerAngle);
                    for (int64_t k = first; k < last; ++k) {
                        const int J = subset[static_cast<size_t>(k)];
                        double* r = ratio.data() + k * rowsPerAngle;
                        ForwardProject3D(estimate.data(), nS, W, angles.cos[J], angles.sin[J],
                                         blurTable.data() + static_cast<size_t>(J) * W, r, scratch.data());
                        const double* m = measured.data() + J * rowsPerAngle;
                        for (size_t i = 0; i < rowsPerAngle; ++i) {
                            // A bin whose projection is 0 gets ratio 0 instead of a division by
                            // zero.
                            const double forward = r[i] / N;
                            r[i] = forward != 0.0 ? m[i] / forward : 0.0;
                        }
                    }
                });
                // Every ratio row is ready.
                ParallelFor(W, static_cast<int64_t>(W) * W * nJ * nS * 3, [&](int64_t first, int64_t last) {
                    thread_local std::vector<double> correction;
                    correction.resize(static_cast<size_t>(nS));
                    for (int64_t yy = first; yy < last; ++yy) {
                        const int y = static_cast<int>(yy);
                        double* Erow = estimate.data() + static_cast<size_t>(y) * W * nS;
                        for (int x = 0; x < W; ++x) {
                            double* E = Erow + static_cast<size_t>(x) * nS;
                            // Once zeroed in the first subset, these pixels add nothing to later
                            // projections.
                            if (x < circle.first[y] || x > circle.last[y]) {
                                std::fill(E, E + nS, 0.0);  // no correction outside the circle
                                continue;
                            }
                            std::fill(correction.begin(), correction.end(), 0.0);
                            for (int k = 0; k < nJ; ++k) {
                                const double ca = angles.cos[subset[k]], sa = angles.sin[subset[k]];
                                // A position `pad` bins to the right is positive: truncation is the floor.
                                const double t = centre + (centre - y) * sa + pad + (x - centre) * ca;
                                const int shifted = static_cast<int>(t);
                                const int b = shifted - static_cast<int>(pad);
                                // Bins b and b + 1 must both lie on the detector; a negative b
                                // becomes a huge unsigned number and fails the same test.
                                if (static_cast<unsigned>(b) >= static_cast<unsigned>(W - 1)) continue;
                                const double f = t - shifted;
                                const double* r0 = ratio.data() + k * rowsPerAngle + static_cast<size_t>(b) * nS;
                                const double* r1 = r0 + nS;
                                for (int z = 0; z < nS; ++z) correction[z] += (1.0 - f) * r0[z] + f * r1[z];
                            }
                            for (int z = 0; z < nS; ++z) E[z] *= correction[z];
                        }
                    }
                });
                if (control) control->Step();
            }
        }
        // Leaves before the copy: a cancelled interval does not reach *out, while earlier
        // intervals are already there.
        if (stop) break;
        for (size_t i = 0; i < plane; ++i)
            for (int z = 0; z < nS; ++z) out->Slice(I, z)[i] = estimate[i * nS + z];
        // All slices of an interval are finished at the same moment, so they are reported
        // together, on the calling thread.
        if (control && control->sliceDone)
            for (int z = 0; z < nS; ++z) control->sliceDone(I, z);
    }
    if (stop) {
        if (message) *message = CancelledMessage();
        return false;
    }
    return true;
}

bool ReconstructOSEM3D(const ProjectionSet& p, const Acquisition& a, const ReconSettings& s, const Collimator& c,
                       BlurTableCache* cache, SliceStack* out, QString* message, double* factor) {
    ReconVolume v;
    // When the run fails, *out and *factor are left as they were.
    if (!ComputeOSEM3D(p, a, s, c, cache, &v, message)) return false;
    const double f = StoreVolume(v, true, s, out);
    if (factor) *factor = f;
    return true;
}

}  // namespace scint
