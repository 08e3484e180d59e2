#pragma once
// "Scint setup": the ini file opens in the user's text editor. The program does not wait
// for the editor and rereads nothing; edited settings take effect at the next start.
#include <QString>

namespace scint {

// The file Setup opens: the ini path itself, or a bare file name in $SCINT_HOME.
QString SetupFile(const QString& iniPath);
// Starts the editor on the ini file; when it cannot, tells the user and returns false.
bool Setup(const QString& iniPath);

}  // namespace scint
