#pragma once
// The colour order of the curve and profile graphs: ini [curves] or [profiles] "colororder",
// sixteen EGAColors indices, the first ended by "," and the others by "," or " ". Graph i is
// drawn in EGAColors[order[i]].
#include <QString>
#include <array>

namespace scint {

using ColorOrder = std::array<int, 16>;

// The order a graph uses where the ini gives none: every standard colour but black, so no
// curve disappears on the black plots of the viewers.
ColorOrder DefaultColorOrder();
// Parses at most maxChars characters of text. A number that is missing, not a number or
// outside 0..15 leaves that entry at the default order's.
ColorOrder ParseColorOrder(const QString& text, int maxChars);
// The order of an ini section ("curves", "profiles") of iniPath.
ColorOrder ReadColorOrder(const QString& iniPath, const QString& section, int maxChars);

}  // namespace scint
