#pragma once
// A colour map: 256 entries of red, green, blue bytes (768 bytes), entry n at 3n.
#include <array>
#include <cstdint>

namespace scint {

using ColorMapData = std::array<uint8_t, 768>;

// A grey ramp: entry n is (n, n, n).
inline ColorMapData GrayColorMap() {
    ColorMapData m{};
    for (int i = 0; i < 256; ++i) m[3 * i] = m[3 * i + 1] = m[3 * i + 2] = static_cast<uint8_t>(i);
    return m;
}

}  // namespace scint
