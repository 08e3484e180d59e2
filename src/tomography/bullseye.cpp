/*
 * Turns the outline box of the ventricle into rings of rays, finds the wall along each ray and
 * derives the smoothed frames and the polar image from it. RingCount and Ring give the geometry;
 * SearchBullseye samples the volume with it and fills two tables, the points of each ring and
 * interval and the profile of the first interval. SmoothBullseyeRadii changes radii only, so it
 * belongs between the search and BullseyeProfileFrames, while JudgeNoWall and BullseyeImage read
 * just the profile and do not depend on it. Ring 0 is the base and the last ring the apex, which
 * has a single point.
 */
#include "tomography/bullseye.h"

#include "platform/parallel.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace scint {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Rounds half up: columns 10 to 30 give a radius of 10.5, so the cap starts 11 rows below y1;
// columns 10 to 29 give 10 rows.
int LVBox::ApexY() const { return y1 + static_cast<int>(CapRadius() + 0.5); }

// Yields 34 vertices. The angle runs from 174 degrees down to 0 in steps of 6, and at k = 15 (90
// degrees) the row is exactly y1, because ApexY rounds the radius the same way.
std::vector<std::pair<int, int>> LVOutline(const LVBox& b) {
    std::vector<std::pair<int, int>> points;
    const int cx = (b.x1 + b.x2) / 2;
    const double Rd = b.CapRadius();
    const int apex = b.ApexY();
    points.emplace_back(b.x1, b.y2);
    points.emplace_back(b.x1, apex);
    for (int k = 1; k <= 30; ++k) {
        const double phi = (180.0 - 6.0 * k) * kPi / 180.0;
        points.emplace_back(cx + static_cast<int>(Rd * std::cos(phi) + 0.5), apex - static_cast<int>(Rd * std::sin(phi) + 0.5));
    }
    points.emplace_back(b.x2, apex);
    points.emplace_back(b.x2, b.y2);
    return points;
}

// A box of one row or one column yields 0, which empties the loops over rings downstream.
// Otherwise there are at least two rings, so the apex has a ring below it, and the cap's radius is
// at least 1, so Ring can divide by it.
int RingCount(const LVBox& b) {
    const int rows = b.y2 - b.y1 + 1;
    return rows >= 2 && b.x2 > b.x1 ? rows : 0;
}

RingGeometry Ring(const LVBox& b, int height, int ring) {
    // Negative when the box is shorter than its cap; then ring 0 already tilts.
    const int straight = b.y2 - b.ApexY();  // rings 0 .. straight lie below the cap
    const double base = height / 2 - b.y2 - 0.5;  // the base row along A
    RingGeometry g;
    if (ring <= straight) {
        g.a0 = base + ring;
        return g;
    }
    const double R = b.CapRadius();
    // The outline puts the cap's top half a row beyond its radius when the box is an odd
    // number of columns wide; that ring (the apex) is taken at the top of the cap, one ray
    // along the axis, so the rows of an outline stay where they were drawn.
    const double k = std::min<double>(ring - straight, R);
    g.a0 = base + straight;  // the centre of the cap
    // Sine and cosine of the elevation, so one step has unit length in the cap as in a straight
    // ring. With R = 10 and k = 5 the tilt is 0.5 and the scale 0.866; at k = R they are 1 and 0,
    // a ray along the axis.
    g.tilt = k / R;
    g.scale = std::sqrt(std::max(0.0, (R * R - k * k) / (R * R)));
    return g;
}

BullseyeSearch SearchBullseye(const InterpolatedStack& s, const Orientation& o, Vec3 pivot, const LVBox& box) {
    BullseyeSearch b;
    b.nbrIntervals = s.nbrIntervals;
    b.nbrRings = RingCount(box);
    const int M = b.nbrRings;
    b.rings.assign(static_cast<size_t>(M) * b.nbrIntervals, PolarSnake(kBullseyeSectors));
    // Zeroed here because the apex ring fills only its sector 0; its other 119 entries stay 0 and
    // must not be read as sectors without wall.
    b.profile.assign(static_cast<size_t>(M), {});
    const int steps = s.width / 3;
    // A maximum within an eighth of the box's width of the axis is no wall: the cavity.
    const int noWall = (box.x2 - box.x1 + 1) / 8;
    const int tasks = M * b.nbrIntervals;
    // The tables have their full size before the loop starts, and a task writes only its own ring
    // and, for interval 1, its own profile row, so tasks share no element.
    ParallelFor(tasks, static_cast<int64_t>(tasks) * kBullseyeSectors * steps * 60, [&](int64_t first, int64_t last) {
        for (int64_t task = first; task < last; ++task) {
            // With 40 rings, task 130 is ring 10 of interval 4. The index into rings equals the
            // task number.
            const int B = static_cast<int>(task % M), j = static_cast<int>(task / M) + 1;
            const RingGeometry g = Ring(box, s.height, B);
            const bool apex = B == M - 1;
            PolarSnake& points = b.rings[static_cast<size_t>(j - 1) * M + B];
            for (int i = 0; i < (apex ? 1 : kBullseyeSectors); ++i) {
                const double theta = 3.0 * i * kPi / 180.0;
                const double ct = apex ? 0.0 : std::cos(theta), st = apex ? 0.0 : std::sin(theta);
                const Vec3 radial = ct * o.U + st * o.N;
                // Starting from 0 with a strict comparison, a ray without a positive sample ends
                // at step 0 with value 0, and of equal maxima the one nearest the axis wins.
                double best = 0;
                int bestStep = 0;
                for (int r = 0; r < steps; ++r) {
                    const Vec3 p = pivot + (g.a0 + g.tilt * r) * o.A + (g.scale * r) * radial;
                    const double v = SampleVolume(s, j, p.x, p.y, p.z);
                    if (v > best) best = v, bestStep = r;
                }
                // The stored radius is the distance from the axis, not the length along the ray:
                // step 12 at a scale of 0.866 gives 10.4, and the apex gives 0.
                points.AddPolarElement({static_cast<float>(g.scale * bestStep), static_cast<float>(theta),
                                        static_cast<int>(best)});
                // The cavity test compares steps, not scaled radii, so the tilted rays of the cap
                // are judged by their own length. A box 20 columns wide has noWall = 2: maxima at
                // steps 0 to 2 count as no wall.
                if (j == 1)
                    b.profile[B][i] = bestStep <= noWall ? int16_t(0) : TruncateToPixel(best, true);
            }
        }
    });
    return b;
}

// 40 rings give 39 x 120 + 1 = 4681 sectors.
int BullseyeSearch::Sectors() const { return nbrRings < 1 ? 0 : (nbrRings - 1) * kBullseyeSectors + 1; }

int BullseyeSearch::NoWallSectors() const {
    int empty = 0;
    for (int B = 0; B < nbrRings; ++B)
        for (int i = 0; i < (B == nbrRings - 1 ? 1 : kBullseyeSectors); ++i) empty += profile[B][i] == 0;
    return empty;
}

NoWallFinding JudgeNoWall(const BullseyeSearch& b) {
    NoWallFinding f;
    f.empty = b.NoWallSectors();
    f.sectors = b.Sectors();
    const int rings = std::max(b.nbrRings - 1, 0), n = kBullseyeSectors;
    f.ringsWithSectors = rings;
    // Wraps the sector index both ways, so runs may be followed across sector 119 into sector 0.
    auto none = [&](int ring, int i) { return b.profile[ring][((i % n) + n) % n] == 0; };
    for (int B = 0; B < rings; ++B) {
        bool all = true;
        for (int i = 0; i < n && all; ++i) all = none(B, i);
        // Only empty rings joined to the base count; an empty ring beyond one with wall belongs to
        // the bands below.
        if (!all) break;
        ++f.emptyRim;
    }
    // The runs of each ring that span 30 degrees or more: first sector and length (a ring empty
    // all round is one run of 120).
    constexpr int kWide = 10;  // sectors of 3 degrees
    struct Run {
        int ring, first, length;
    };
    std::vector<Run> runs;
    for (int B = 0; B < rings; ++B) {
        int start = 0;
        while (start < n && none(B, start)) ++start;
        // Must be handled apart: in a ring without any wall, the loop that measures a run would
        // never end.
        if (start == n) {
            runs.push_back({B, 0, n});
            continue;
        }
        // From the first sector with wall once round: every run ends before a sector with wall.
        for (int i = start + 1; i <= start + n; ++i) {
            if (!none(B, i)) continue;
            int length = 0;
            while (none(B, i + length)) ++length;
            // With sectors 115 to 119 and 0 to 6 empty, start is 7 and the run is found once, at
            // first = 115 with length 12, or 36 degrees. Shorter runs are dropped and cannot link
            // two bands.
            if (length >= kWide) runs.push_back({B, i % n, length});
            i += length;
        }
    }
    auto overlap = [n](const Run& a, const Run& c) {
        for (int k = 0; k < a.length; ++k) {
            const int s = (a.first + k) % n;
            // Circular distance from the start of c. Runs that merely touch, such as sectors 0 to
            // 9 and 10 to 19, do not overlap.
            if ((s - c.first + n) % n < c.length) return true;
        }
        return false;
    };
    // Bands: runs joined ring to ring where they overlap.
    std::vector<int> parent(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) parent[i] = static_cast<int>(i);
    // Finds the representative of a band, halving the path on the way.
    auto root = [&parent](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    // Runs were stored in ring order, which lets the inner loop stop at the first run more than
    // one ring further up.
    for (size_t i = 0; i < runs.size(); ++i)
        for (size_t j = i + 1; j < runs.size() && runs[j].ring <= runs[i].ring + 1; ++j)
            if (runs[j].ring == runs[i].ring + 1 && overlap(runs[i], runs[j])) parent[root(int(j))] = root(int(i));
    std::vector<int> low(runs.size(), INT_MAX), high(runs.size(), -1), widest(runs.size(), 0);
    for (size_t i = 0; i < runs.size(); ++i) {
        const int r = root(int(i));
        low[r] = std::min(low[r], runs[i].ring);
        high[r] = std::max(high[r], runs[i].ring);
        widest[r] = std::max(widest[r], runs[i].length);
    }
    for (size_t r = 0; r < runs.size(); ++r) {
        // Only representatives received a range; other runs still hold -1.
        if (high[r] < 0) continue;
        const int tall = high[r] - low[r] + 1;
        // Height decides first and width only breaks ties: three rings of 30 degrees beat two
        // empty all round.
        if (tall > f.bandRings || (tall == f.bandRings && widest[r] * 3 > f.bandDegrees)) {
            f.bandRings = tall;
            f.bandDegrees = widest[r] * 3;
        }
    }
    return f;
}

void SmoothBullseyeRadii(BullseyeSearch* b) {
    const int M = b->nbrRings, n = kBullseyeSectors;
    for (int j = 0; j < b->nbrIntervals; ++j) {
        auto ring = [&](int B) -> PolarSnake& { return b->rings[static_cast<size_t>(j) * M + B]; };
        // Replaces the radius alone; the wall value found by the search stays with the point.
        auto setRadius = [](PolarSnake& r, int k, float radius) {
            PolarPoint p = r.GetPolarElement(k);
            p.radius = radius;
            r.ChangePolarElement(k, p);
        };
        // Around each ring, in place: point k - 1 has already been smoothed in this pass.
        for (int pass = 0; pass < 3; ++pass)
            for (int B = 0; B + 1 < M; ++B) {
                PolarSnake& r = ring(B);
                for (int k = 0; k < n; ++k)
                    setRadius(r, k,
                              (r.GetPolarElement((k + n - 1) % n).radius + r.GetPolarElement(k).radius +
                               r.GetPolarElement((k + 1) % n).radius) / 3.0f);
            }
        // Along the axis, each ring kept within 0.99 of the one below it.
        for (int pass = 0; pass < 3; ++pass)
            for (int k = 0; k < n; ++k)
                for (int l = 1; l + 1 < M; ++l) {
                    // Ring l - 1 already has its new radius in this pass, ring l + 1 still the old
                    // one.
                    const float p = ring(l - 1).GetPolarElement(k).radius, c = ring(l).GetPolarElement(k).radius;
                    // The ring under the apex repeats its own radius, since the apex has no point
                    // for each sector.
                    const float next = l == M - 2 ? c : ring(l + 1).GetPolarElement(k).radius;
                    // For p = 10, c = 13 and next = 16 the mean 13 is cut to 10.99. As p is final
                    // for this pass, the limit holds between neighbouring rings when the pass
                    // ends.
                    setRadius(ring(l), k, std::clamp((p + c + next) / 3.0f, p - 0.99f, p + 0.99f));
                }
    }
}

ThickStack BullseyeProfileFrames(const BullseyeSearch& b, int width, int height) {
    const int M = b.nbrRings;
    ThickStack t;
    t.nbrIntervals = b.nbrIntervals;
    t.framesPerInterval = M + 1;
    const size_t frame = static_cast<size_t>(width) * height;
    t.frames.assign(static_cast<size_t>(t.nbrIntervals) * t.framesPerInterval * frame, 0);
    // Angle 0 points left and 90 degrees up, the orientation BullseyeSector uses too. Where points
    // share a pixel, the last one drawn stays.
    auto put = [&](int16_t* f, double l, double radius, int value) {
        const double a = l * kPi / 180.0;
        const double x = width / 2 - 0.5 - std::cos(a) * radius, y = height / 2 - 0.5 - std::sin(a) * radius;
        // Tested before the conversion, since a double outside the range of int has no defined
        // result; the negated form also rejects NaN.
        if (!(x > -1 && x < width && y > -1 && y < height)) return;
        const int X = static_cast<int>(x), Y = static_cast<int>(y);  // toward zero, as the rings are drawn
        if (X >= 0 && Y >= 0 && X < width && Y < height) f[static_cast<size_t>(Y) * width + X] = TruncateToPixel(value, true);
    };
    for (int j = 0; j < b.nbrIntervals; ++j)
        for (int f = 0; f < M; ++f) {
            int16_t* out = t.frames.data() + (static_cast<size_t>(j) * (M + 1) + f) * frame;
            const PolarSnake& ring = b.rings[static_cast<size_t>(j) * M + f];
            // The apex has no circle of its own, so its value fills the disc inside the ring
            // below, from 0.99 within that radius inwards; a radius under 0.99 leaves nothing to
            // fill.
            if (f == M - 1 && M >= 2) {
                const PolarSnake& below = b.rings[static_cast<size_t>(j) * M + M - 2];
                const int value = ring.GetPolarElement(0).value;
                for (int l = 0; l < 360; ++l)
                    for (double r = below.GetPolarElement(l / 3).radius - 0.99; r >= 0; r -= 0.5) put(out, l, r, value);
            } else {
                for (int l = 0; l < 360 && l / 3 < ring.GetNbrElements(); ++l)
                    put(out, l, ring.GetPolarElement(l / 3).radius, ring.GetPolarElement(l / 3).value);
            }
        }
    return t;
}

int BullseyeSector(double u, double v) {
    double phi = std::atan2(v, u);
    if (phi < 0) phi += 2 * kPi;
    // An angle of 47 degrees gives 15.67, sector 15. The clamp catches a tiny negative angle that
    // rounds to a full turn and would give 120.
    return std::clamp(static_cast<int>(phi * 60 / kPi), 0, kBullseyeSectors - 1);
}

std::vector<int16_t> BullseyeImage(const BullseyeSearch& b, int width, int height) {
    std::vector<int16_t> image(static_cast<size_t>(width) * height, 0);
    const int M = b.nbrRings;
    if (M < 1) return image;
    const double outer = width / 2 - 0.5;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = width / 2 - x - 0.5, v = height / 2 - y - 0.5;
            // Counts from the centre, opposite to the ring numbers: with 40 rings and width 64,
            // distance 10 gives k = 12, which is ring 27. Corners beyond the last ring stay 0.
            const int k = static_cast<int>(std::sqrt(u * u + v * v) * M / outer);
            if (k >= M) continue;
            image[static_cast<size_t>(y) * width + x] =
                k == 0 ? b.profile[M - 1][0] : b.profile[M - 1 - k][BullseyeSector(u, v)];
        }
    return image;
}

}  // namespace scint
