#include "store/standardcolormaps.h"

#include <initializer_list>

namespace scint {
namespace {

// A colour at an index; the map runs linearly between the stops (first stop at 0, last at 255).
struct Stop {
    int index;
    int r, g, b;
};

QByteArray Ramp(std::initializer_list<Stop> stops) {
    QByteArray table(768, '\0');
    const Stop* s = stops.begin();
    for (int i = 0; i < 256; ++i) {
        while (s + 1 < stops.end() && (s + 1)->index < i) ++s;
        const Stop& a = *s;
        const Stop& b = (s + 1 < stops.end()) ? *(s + 1) : *s;
        const int span = b.index - a.index;
        auto mix = [&](int va, int vb) {
            if (span <= 0) return va;
            // Rounded to the nearest level, so the stops themselves come out exactly.
            return (va * (b.index - i) + vb * (i - a.index) + span / 2) / span;
        };
        table[3 * i] = static_cast<char>(mix(a.r, b.r));
        table[3 * i + 1] = static_cast<char>(mix(a.g, b.g));
        table[3 * i + 2] = static_cast<char>(mix(a.b, b.b));
    }
    return table;
}

}  // namespace

const QList<StandardColorMap>& StandardColorMaps() {
    static const QList<StandardColorMap> maps = {
        {kDefaultColorMapName, Ramp({{0, 0, 0, 0}, {255, 255, 255, 255}})},
        {QStringLiteral("Inverse grayscale"), Ramp({{0, 255, 255, 255}, {255, 0, 0, 0}})},
        // Black through red and yellow to white.
        {QStringLiteral("Hot iron"), Ramp({{0, 0, 0, 0}, {85, 255, 0, 0}, {170, 255, 255, 0}, {255, 255, 255, 255}})},
        {QStringLiteral("Rainbow"), Ramp({{0, 0, 0, 0},
                                          {42, 0, 0, 255},
                                          {85, 0, 255, 255},
                                          {128, 0, 255, 0},
                                          {170, 255, 255, 0},
                                          {213, 255, 0, 0},
                                          {255, 255, 255, 255}})},
        // Black through purple, red and orange to white.
        {QStringLiteral("Thermal"),
         Ramp({{0, 0, 0, 0}, {64, 128, 0, 128}, {128, 255, 0, 0}, {192, 255, 192, 0}, {255, 255, 255, 255}})},
        {QStringLiteral("Cold"), Ramp({{0, 0, 0, 0}, {85, 0, 0, 255}, {170, 0, 255, 255}, {255, 255, 255, 255}})},
        {QStringLiteral("Red"), Ramp({{0, 0, 0, 0}, {255, 255, 0, 0}})},
        {QStringLiteral("Green"), Ramp({{0, 0, 0, 0}, {255, 0, 255, 0}})},
        {QStringLiteral("Blue"), Ramp({{0, 0, 0, 0}, {255, 0, 0, 255}})},
    };
    return maps;
}

}  // namespace scint
