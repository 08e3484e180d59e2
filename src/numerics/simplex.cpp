#include "numerics/simplex.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace scint {

namespace {

constexpr int kCols = kSimplexMaxParameters + 1;  // the parameters and the objective value
using Vertex = std::array<float, kCols>;

}  // namespace

bool SimplexColumnConverged(float highest, float lowest, float tol) {
    if (highest == 0.0f)
        return lowest == 0.0f;
    return !((highest - lowest) / highest > tol);
}

int simplex(int first, int last, const float* y, float* out, const float* w, const SimplexObjective& objective,
            int type, int n, int maxIter, float* p, const float* step, const float* tol) {
    if (n < 1 || n > kSimplexMaxParameters || !objective || !p || !step || !tol)
        return -1;
    const int nv = n + 1;
    std::array<Vertex, kSimplexMaxParameters + 1> v{};
    auto evaluate = [&](Vertex& x) { objective(first, last, y, out, w, type, n, x.data()); };

    for (int j = 0; j < n; ++j)
        v[0][std::size_t(j)] = p[j];
    evaluate(v[0]);
    const float q = std::sqrt(float(nv));
    const float denom = float(n) * std::sqrt(2.0f);
    for (int i = 1; i < nv; ++i) {
        v[std::size_t(i)] = v[0];
        for (int j = 0; j < n; ++j) {
            const float a = step[j] * (q + float(n) - 1.0f) / denom;
            const float b = step[j] * (q - 1.0f) / denom;
            v[std::size_t(i)][std::size_t(j)] = v[0][std::size_t(j)] + (j == i - 1 ? a : b);
        }
        evaluate(v[std::size_t(i)]);
    }

    // Per column the vertices holding its highest and lowest value; column n is the objective,
    // whose highest vertex is the worst and lowest the best.
    std::array<int, kCols> hi{}, lo{};
    auto extremes = [&] {
        for (int j = 0; j <= n; ++j) {
            hi[std::size_t(j)] = lo[std::size_t(j)] = 0;
            for (int i = 1; i < nv; ++i) {
                if (v[std::size_t(i)][std::size_t(j)] > v[std::size_t(hi[std::size_t(j)])][std::size_t(j)])
                    hi[std::size_t(j)] = i;
                if (v[std::size_t(i)][std::size_t(j)] < v[std::size_t(lo[std::size_t(j)])][std::size_t(j)])
                    lo[std::size_t(j)] = i;
            }
        }
    };
    auto converged = [&] {
        for (int j = 0; j <= n; ++j)
            if (!SimplexColumnConverged(v[std::size_t(hi[std::size_t(j)])][std::size_t(j)],
                                        v[std::size_t(lo[std::size_t(j)])][std::size_t(j)], tol[j]))
                return false;
        return true;
    };
    extremes();

    int iterations = 0;
    for (int iter = 0;; ++iter) {
        const int worst = hi[std::size_t(n)], best = lo[std::size_t(n)];
        Vertex& vw = v[std::size_t(worst)];
        const float fBest = v[std::size_t(best)][std::size_t(n)];
        const float fWorst = vw[std::size_t(n)];
        Vertex centroid{};
        for (int j = 0; j < n; ++j) {
            float s = 0.0f;
            for (int i = 0; i < nv; ++i)
                if (i != worst)
                    s += v[std::size_t(i)][std::size_t(j)];
            centroid[std::size_t(j)] = s / float(n);
        }
        Vertex refl{};
        for (int j = 0; j < n; ++j)
            refl[std::size_t(j)] = 2.0f * centroid[std::size_t(j)] - vw[std::size_t(j)];
        evaluate(refl);
        if (refl[std::size_t(n)] <= fBest) {
            vw = refl;
            Vertex expa{};
            for (int j = 0; j < n; ++j)
                expa[std::size_t(j)] = 2.0f * refl[std::size_t(j)] - centroid[std::size_t(j)];
            evaluate(expa);
            if (expa[std::size_t(n)] <= fBest)
                vw = expa;
        } else if (refl[std::size_t(n)] <= fWorst) {
            vw = refl;
        } else {
            Vertex contr{};
            for (int j = 0; j < n; ++j)
                contr[std::size_t(j)] = 0.5f * centroid[std::size_t(j)] + 0.5f * vw[std::size_t(j)];
            evaluate(contr);
            if (contr[std::size_t(n)] > fWorst) {
                const Vertex b = v[std::size_t(best)];
                for (int i = 0; i < nv; ++i) {
                    for (int j = 0; j < n; ++j)
                        v[std::size_t(i)][std::size_t(j)] = 0.5f * (v[std::size_t(i)][std::size_t(j)] + b[std::size_t(j)]);
                    evaluate(v[std::size_t(i)]);
                }
            } else {
                vw = contr;
            }
        }
        extremes();
        iterations = iter + 1;
        if (converged() || iter >= maxIter)
            break;
    }

    for (int j = 0; j <= n; ++j) {
        float s = 0.0f;
        for (int i = 0; i < nv; ++i)
            s += v[std::size_t(i)][std::size_t(j)];
        p[j] = s / float(nv);
    }
    return iterations;
}

void SimplexToConvergence(int first, int last, const float* y, float* out, const float* w,
                          const SimplexObjective& objective, int type, int n, float* p, const float* step,
                          const float* tol) {
    constexpr int kRunIterations = 500;
    constexpr int kMaxRuns = 30;
    constexpr float kImprovement = 1e-4f;
    std::array<float, kSimplexMaxParameters + 1> best{};
    std::copy(p, p + n, best.begin());
    objective(first, last, y, out, w, type, n, best.data());
    for (int run = 0; run < kMaxRuns; ++run) {
        std::array<float, kSimplexMaxParameters + 1> q = best;
        if (simplex(first, last, y, out, w, objective, type, n, kRunIterations, q.data(), step, tol) < 0)
            break;
        objective(first, last, y, out, w, type, n, q.data());
        if (!std::isfinite(q[std::size_t(n)]) || !(q[std::size_t(n)] < best[std::size_t(n)]))
            break;
        const bool improving = q[std::size_t(n)] < best[std::size_t(n)] * (1.0f - kImprovement);
        best = q;
        if (!improving)
            break;
    }
    std::copy(best.begin(), best.begin() + n + 1, p);
}

}  // namespace scint
