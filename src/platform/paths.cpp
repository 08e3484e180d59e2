#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace scint {

QString ScintHome() {
    QString home = qEnvironmentVariable("SCINT_HOME");
    if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/scint");
    while (home.size() > 1 && home.endsWith(u'/')) home.chop(1);
    return home;
}

namespace {

bool IsAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

QString Refused(const QString& path) {
    return QCoreApplication::translate("scint", "Path %1 is not available on this workstation").arg(path);
}

}  // namespace

std::optional<QString> MapPath(const QString& path, QString* error) {
    // A UNC name ("\\server\share") names another machine: as a local path it would quietly
    // land in the root directory.
    if (path.startsWith(QStringLiteral("\\\\"))) {
        if (error) *error = Refused(path);
        return std::nullopt;
    }
    QString p = path;
    p.replace(u'\\', u'/');
    if (p.size() >= 2 && IsAsciiLetter(p[0]) && p[1] == u':') {
        static const QString home = QStringLiteral("c:/scint");
        if (p.startsWith(home, Qt::CaseInsensitive) &&
            (p.size() == home.size() || p[home.size()] == u'/')) {
            return ScintHome() + p.mid(home.size());
        }
        if (error) *error = Refused(path);
        return std::nullopt;
    }
    return p;
}

QString MapPathOrEmpty(const QString& path) { return MapPath(path).value_or(QString()); }

QString PortablePath(const QString& path) {
    if (path.isEmpty()) return path;
    // The home as named and as resolved: a file dialog may hand back either form of the path.
    const QFileInfo file(path);
    const QString home = QDir::cleanPath(ScintHome());
    const QString canonicalHome = QFileInfo(home).canonicalFilePath();
    const QString pairs[][2] = {{QDir::cleanPath(file.absoluteFilePath()), home},
                                {file.canonicalFilePath(), canonicalHome}};
    for (const auto& pair : pairs) {
        const QString& p = pair[0];
        const QString& h = pair[1];
        if (p.isEmpty() || h.isEmpty() || !p.startsWith(h + u'/')) continue;
        QString rest = p.mid(h.size() + 1);
        // A backslash inside a name would become a folder separator when mapped back.
        if (rest.contains(u'\\')) return path;
        rest.replace(u'/', u'\\');
        return QStringLiteral("c:\\scint\\") + rest;
    }
    return path;
}

QString SafeToken(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        // Letters and digits of any script are fine in a file name; a surrogate half on its
        // own is not a character, and everything else may carry meaning to the file system.
        const bool keep = (!c.isSurrogate() && c.isLetterOrNumber() && c.unicode() >= 0x80) ||
                          IsAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' ||
                          c == u'.';
        out.append(keep ? c : QChar(u'_'));
    }
    if (out.isEmpty()) return QStringLiteral("_");
    // No hidden files, and so never "." or "..".
    if (out[0] == u'.') out[0] = u'_';
    return out;
}

QString JoinSafe(const QString& dir, const QString& name) {
    const QString token = SafeToken(name);
    if (dir.isEmpty()) return token;
    return dir.endsWith(u'/') ? dir + token : dir + u'/' + token;
}

}  // namespace scint
