#pragma once
// The bullseye polar map of the left ventricle: the wall is searched ring by ring along rays
// from the long axis of the reoriented volume, the found radii are smoothed, and two results
// are drawn from them: "3DShort", a stack that shows the wall found in each short-axis ring,
// and "Bullseye", one image with the rings laid out concentrically (apex in the middle, base
// at the rim), each ring cut into 120 sectors of 3 degrees. No widget here.
#include "display/shape.h"
#include "tomography/reslice.h"

#include <cstdint>
#include <vector>

namespace scint {

inline constexpr int kBullseyeSectors = 120;

// The outline of the ventricle on the horizontal long-axis view, in pixels of its frame: the
// sides x1 and x2, the top y1 and the base y2. apexY is the row where the sides end and the cap
// begins (y1 + the cap's radius, rounded).
struct LVBox {
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    int ApexY() const;
    double CapRadius() const { return (x2 - x1 + 1) * 0.5; }
};
// The points of the outline as the view draws it: the left side from the base up to the apex
// row, a cap of 30 segments, the right side down to the base (each a polyline vertex).
std::vector<std::pair<int, int>> LVOutline(const LVBox& box);

// The ring geometry in pixels of the frame, one ring per row of the outline from the base
// (ring 0) to the apex (the last ring): straight rings step along the long axis; the rings of
// the cap tilt their rays towards the apex, ring k rows above the cap's base at the elevation
// asin(k / R) (R the cap's radius). A ring above the cap's top (the apex of a box an odd
// number of columns wide lies half a row above it) is taken at the top: one axial ray.
struct RingGeometry {
    double a0 = 0;    // axial start of the rays, along A from the pivot
    double tilt = 0;  // axial step per radial step
    double scale = 1; // radial step per step
};
int RingCount(const LVBox& box);
RingGeometry Ring(const LVBox& box, int height, int ring);

// What the search finds: for every ring and interval its 120 points (the apex ring one), and
// the wall values of the first interval, ring by ring (0 where the maximum lies within an
// eighth of the box's width of the axis, steps counted: no wall there).
struct BullseyeSearch {
    int nbrRings = 0;
    int nbrIntervals = 0;
    std::vector<PolarSnake> rings;  // [(interval - 1) x nbrRings + ring], a point per ray
    std::vector<std::array<int16_t, kBullseyeSectors>> profile;  // [ring]

    // The sectors of the map (120 per ring, one at the apex) and those that found no wall
    // (their profile value 0).
    int Sectors() const;
    int NoWallSectors() const;
};
// Where the search found no wall, as Save judges it before the map is stored. A map whose
// wall is missing in a contiguous band reads as a fixed defect: the centre and axes off the
// ventricle's cavity leave a side of the map empty long before a quarter of it is, and an
// outline past the base leaves its outermost rings empty all round.
struct NoWallFinding {
    int empty = 0;      // sectors without wall
    int sectors = 0;    // sectors of the map
    int bandRings = 0;  // rings of the tallest band of 30 degrees or more without wall
    int bandDegrees = 0;  // the widest run of that band, in degrees
    int ringsWithSectors = 0;  // the rings of 120 sectors (all but the apex)
    int emptyRim = 0;   // outermost rings without wall all round
    bool Quarter() const { return empty * 4 > sectors; }
    bool Band() const { return bandRings > 0 && bandRings * 3 >= ringsWithSectors; }
    bool Rim() const { return emptyRim >= 1; }
    bool Ask() const { return Quarter() || Band() || Rim(); }
};
// Runs of at least 30 degrees of sectors without wall (circular), one ring's overlapping the
// next ring's, make a band; the band's rings are counted from the first to the last it reaches.
NoWallFinding JudgeNoWall(const BullseyeSearch& b);

// The ray search of every ring and interval: along each ray the first greatest sample (from
// 0) within width / 3 steps; its step times the ring's radial scale is the radius.
BullseyeSearch SearchBullseye(const InterpolatedStack& s, const Orientation& o, Vec3 pivot, const LVBox& box);

// Smooths the radii: three passes around each ring, then three along the axis (each limited
// to within 0.99 of the ring below); the base ring and the apex keep theirs.
void SmoothBullseyeRadii(BullseyeSearch* b);

// "3DShort": nbrRings + 1 frames per interval (the last blank) of width x height, ring f drawn
// as its wall (360 points at the smoothed radii), the apex filled; interval-major.
ThickStack BullseyeProfileFrames(const BullseyeSearch& b, int width, int height);

// "Bullseye": one width x height frame, ring k of nbrRings at distance k from the centre
// (apex in the middle), sector s = trunc(phi x 60 / pi) of the angle about the centre.
std::vector<int16_t> BullseyeImage(const BullseyeSearch& b, int width, int height);
// The sector of a pixel at (u, v) from the centre (u to the left, v upwards).
int BullseyeSector(double u, double v);

}  // namespace scint
