#pragma once
// 8-bit texts of the dataset and report files are Windows-1252 ("ANSI"); texts of old files
// are OEM code page 850. Both tables are our own so that conversion never depends on the
// locale of the machine.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace scint {

// Windows-1252 bytes to Unicode. The five unassigned bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// map to the C1 controls of the same value, as Windows does.
QString FromAnsi(QByteArrayView bytes);
// Unicode to Windows-1252; a character outside the code page becomes '?'.
QByteArray ToAnsi(QStringView text);
// Code page 850 bytes to Unicode.
QString FromOem(QByteArrayView bytes);
// Code page 850 bytes to Windows-1252 bytes (what OemToCharA does); characters with no
// place in 1252 (box drawing and the like) become their nearest ASCII look-alike or '?'.
QByteArray OemToAnsi(QByteArrayView bytes);
// Unicode to code page 850; characters outside it become '?'.
QByteArray ToOem(QStringView text);

}  // namespace scint
