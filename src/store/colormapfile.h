#pragma once
// Colour-map files that come from outside:
//   "Scint file": the colour map's name as 8-bit text, CR LF, then 768 bytes of table
//                 (256 entries of red, green, blue, entry 0 first); bytes after it ignored.
//   "bin file":   exactly 768 bytes in three planes: 256 red, 256 green, 256 blue values;
//                 the colour map is named after the file.
#include <QByteArray>
#include <QString>
#include <optional>

namespace scint {

inline constexpr int kColormapBytes = 768;
// The longest colour-map name the palette table holds.
inline constexpr int kMaxColormapName = 30;
// The reader keeps at most this many characters of a name line.
inline constexpr int kMaxColormapNameLine = 59;

struct ColormapFile {
    QString name;
    QByteArray table;  // 768 bytes, R G B per entry
};

// Parses a "Scint file". nullopt and *error when there is no CR LF after the name, fewer than
// 768 bytes follow it, or the name is empty or longer than the palette table holds.
std::optional<ColormapFile> ParseScintColormapFile(const QByteArray& bytes, QString* error = nullptr);
// Parses a "bin file" named fileName (the name without directory and extension becomes the
// colour map's name). nullopt and *error when the file is not exactly 768 bytes or the name
// is empty or too long.
std::optional<ColormapFile> ParseBinColormapFile(const QByteArray& bytes, const QString& fileName,
                                                 QString* error = nullptr);
// The "Scint file" bytes of a colour map (what the colour-map export writes).
QByteArray SerializeScintColormapFile(const QString& name, const QByteArray& table);

}  // namespace scint
