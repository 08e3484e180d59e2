#pragma once
// The settings read at start-up, and "Scint setup": the ini file opens in the user's text
// editor. The program does not wait for the editor and rereads nothing; edited settings take
// effect at the next start.
#include <QString>
#include <QStringList>

namespace scint {

// The settings as the program reads them at start-up, from the ini file the command line names
// (args without the program's name), with what is wrong with them, the data folder among it,
// kept in settings().warnings for the one start-up message.
void ReadStartupSettings(const QStringList& args);

// The file Setup opens: the ini path itself, or a bare file name in $SCINT_HOME.
QString SetupFile(const QString& iniPath);
// Starts the editor on the ini file; when it cannot, tells the user and returns false.
bool Setup(const QString& iniPath);

}  // namespace scint
