#pragma once
// The Windows home folder "c:\scint" of the settings maps to $SCINT_HOME (default ~/scint).
#include <QString>
#include <optional>

namespace scint {

// $SCINT_HOME, or ~/scint when it is unset or empty. No trailing slash.
QString ScintHome();

// Maps a path read from a file, the ini or a protocol to a local one:
//  - "c:\scint" and everything below it (any case, either slash) -> ScintHome() + rest,
//  - any other drive-letter path -> refused (nullopt, *error says why),
//  - anything else: backslashes become '/', and it is used as it stands.
std::optional<QString> MapPath(const QString& path, QString* error = nullptr);
// The same, but a refused path gives an empty string.
QString MapPathOrEmpty(const QString& path);
// The other way, for a path a protocol records: a file under ScintHome() is written in the
// "c:\scint\..." form, which MapPath turns into the same file under the home of whichever
// workstation replays it; any other path stays as it is.
QString PortablePath(const QString& path);

// A file name built from data (a patient ID, a dataset or ROI name): only letters, digits,
// '-', '_' and '.' survive (others become '_'); no leading dot; never "", "." or "..".
QString SafeToken(const QString& name);
// dir joined with SafeToken(name); the result always lies inside dir.
QString JoinSafe(const QString& dir, const QString& name);

}  // namespace scint
