#pragma once
// The 16 standard colours of ROI overlays, markers and texts. Ini values and protocol lines
// carry the index, never the colour.
#include <cstdint>

namespace scint {

inline constexpr uint32_t EGAColors[16] = {
    0xFF000000,  // black
    0xFFFF0000,  // red
    0xFF00FF00,  // lime
    0xFF0000FF,  // blue
    0xFFFFFF00,  // yellow
    0xFF00FFFF,  // aqua
    0xFFFF00FF,  // fuchsia
    0xFFC0C0C0,  // silver
    0xFFFFFFFF,  // white
    0xFF800000,  // maroon
    0xFF008000,  // green
    0xFF000080,  // navy
    0xFF808000,  // olive
    0xFF008080,  // teal
    0xFF800080,  // purple
    0xFF808080,  // gray
};

// The colour of an index read from outside; indices outside 0..15 give black.
inline uint32_t EGAColor(int index) { return (index >= 0 && index < 16) ? EGAColors[index] : EGAColors[0]; }

}  // namespace scint
