#pragma once
// The protocol text: one line per step and one per parameter. In memory a list of lines
// without terminators; stored (protocol table, import and export files) as 8-bit
// Windows-1252 text with CR LF after every line.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace scint {

// The longest caption of a step; longer ones are cut.
inline constexpr int kMaxStepCaption = 201;
// The longest step line the parser looks at, in 8-bit bytes.
inline constexpr int kMaxStepLineBytes = 256;

struct StepLine {
    int functioncode = 0;
    int subcode = 0;
    QString caption;
    bool operator==(const StepLine&) const = default;
};

// Parses one line where a step is expected. Digits before the first ';' make the code (a
// first blank after them starts the sub-code; other blanks and non-digits are ignored); the
// caption is everything after the ';'. A line with no digit before its ';' (or none at all)
// is a comment: nullopt.
std::optional<StepLine> ParseStepLine(const QString& line);

// The stored form: every line in Windows-1252 followed by CR LF.
QByteArray ProtocolTextToBytes(const QStringList& lines);
// Lines of a stored text; lines may end in CR LF or in LF alone. A final line without a
// terminator counts; the empty rest after the last terminator does not.
QStringList ProtocolTextFromBytes(const QByteArray& bytes);

// Writes the stored form to a file (replacing it). False and *error when it cannot.
bool WriteProtocolFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// The whole file; nullopt and *error when it cannot be read.
std::optional<QByteArray> ReadProtocolFile(const QString& path, QString* error = nullptr);

// A legacy protocol file name (the catalogue gives imported protocols one): eight digits, '.', one digit.
bool IsLegacyProtocolFileName(const QString& name);

}  // namespace scint
