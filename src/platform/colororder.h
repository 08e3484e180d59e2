#pragma once
// Colour orders: 16 indices into EGAColors kept in the ini file as one line
// "%d,%d,...,%d" (ROI overlays, ROI statistics, curve and profile graphs). Entry i is the
// colour of the i-th ROI or curve.
#include <QString>
#include <array>

namespace scint {

using ColorOrder = std::array<int, 16>;

// Entry i is i.
ColorOrder IdentityColorOrder();
// A stored order as the program reads it: numbers separated by commas or blanks. A missing
// number, one that is not a number or one outside 0..15 keeps the fallback's entry, so a
// short or damaged line still gives 16 usable colours.
ColorOrder ParseColorOrder(const QString& text, const ColorOrder& fallback);
// The strict form of a line that is to be written into the ini file: exactly 16 numbers,
// each 0..15. False (out unchanged) otherwise.
bool ParseColorOrderStrict(const QString& text, ColorOrder* out);
// "%d,%d,...,%d".
QString FormatColorOrder(const ColorOrder& order);
// The order in [section] key of the ini file at iniPath, missing entries from the identity
// (an empty path: the identity).
ColorOrder ReadColorOrder(const QString& iniPath, const QString& section, const QString& key);

}  // namespace scint
