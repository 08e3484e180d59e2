#pragma once
// The pens of an enhanced metafile drawn as wide as GDI draws them. libemf2svg maps each point
// through the window and viewport but hands a pen's width over as the file gives it: a pen of
// CREATEPEN is drawn one unit wide whatever its width, an EXTCREATEPEN's width is taken in
// device units (3 at ten pixels a unit drawn 3, not 30), and a geometric pen of width 0 is
// drawn 0 wide, not at all. GDI draws a cosmetic pen (width 0, PS_COSMETIC) one pixel wide
// and a geometric one at its width through the mapping, never narrower than a pixel.
//
// The records are rewritten so that every pen reaches the library as a geometric pen whose
// width is a marker: a number no drawing has, standing for the width the pen is drawn at
// (in the reference device's units, through the window and viewport in force where it is
// drawn) or for a cosmetic pen. Where the mapping changes under a selected pen, the pen is
// made again in a slot of its own with the marker of its new width. The SVG's stroke widths
// (and dashes) are then set from the markers, through the transforms of the groups that hold
// them, at least one pixel of the picture.
//
// The model follows libemf2svg 1.1.0 (Debian 12): its mapping modes (the scaling records it
// ignores are ignored here too), that it takes a pen's values when the pen is selected, and
// how it writes a stroke's width and dashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scint::metafile {

// The width a marker stands for.
struct EmfPenWidth {
    double device = 0;     // in the reference device's units; unused for a cosmetic pen
    bool cosmetic = false;
    // A user-styled pen's (PS_USERSTYLE) dashes and gaps, taking turns: in the reference
    // device's units, a cosmetic pen's in the picture's pixels. libemf2svg draws it solid.
    std::vector<double> dashes;
};

// Markers are this and up: no pen of a drawing is a million units wide.
constexpr uint32_t kPenMarker = 1u << 20;

// The records (the framing checked) with their pens marked; *widths: what each marker stands for.
std::vector<unsigned char> EmfWithMarkedPens(const unsigned char* data, size_t size, std::vector<EmfPenWidth>* widths);

// The SVG libemf2svg wrote from marked records with each marked stroke width, and its dashes,
// set to what the marker stands for; `pixels`: the picture's pixels to a unit of the SVG.
void MendEmfPenWidths(std::string* svg, const std::vector<EmfPenWidth>& widths, double pixels);

}  // namespace scint::metafile
