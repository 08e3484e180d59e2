#include "store/colormapfile.h"

#include "platform/codepage.h"

#include <QFileInfo>

namespace scint {
namespace {

bool CheckName(const QString& name, QString* error) {
    if (name.trimmed().isEmpty()) {
        if (error) *error = QStringLiteral("the colour map has no name");
        return false;
    }
    if (name.size() > kMaxColormapName) {
        if (error)
            *error = QStringLiteral("the name \"%1\" is longer than %2 characters").arg(name).arg(kMaxColormapName);
        return false;
    }
    return true;
}

}  // namespace

std::optional<ColormapFile> ParseScintColormapFile(const QByteArray& bytes, QString* error) {
    const qsizetype cr = bytes.indexOf('\r');
    if (cr < 0 || cr + 1 >= bytes.size() || bytes.at(cr + 1) != '\n') {
        if (error) *error = QStringLiteral("the name line does not end with CR LF");
        return std::nullopt;
    }
    const qsizetype tableStart = cr + 2;
    if (bytes.size() - tableStart < kColormapBytes) {
        if (error) *error = QStringLiteral("the colour table is shorter than 768 bytes");
        return std::nullopt;
    }
    ColormapFile f;
    f.name = FromAnsi(QByteArrayView(bytes.constData(), qMin<qsizetype>(cr, kMaxColormapNameLine)));
    // Trailing blanks are not part of a stored name.
    while (!f.name.isEmpty() && f.name.back().isSpace()) f.name.chop(1);
    if (!CheckName(f.name, error)) return std::nullopt;
    f.table = bytes.mid(tableStart, kColormapBytes);
    return f;
}

std::optional<ColormapFile> ParseBinColormapFile(const QByteArray& bytes, const QString& fileName,
                                                 QString* error) {
    if (bytes.size() != kColormapBytes) {
        if (error) *error = QStringLiteral("the file does not hold exactly 768 bytes");
        return std::nullopt;
    }
    ColormapFile f;
    f.name = QFileInfo(fileName).completeBaseName();
    if (!CheckName(f.name, error)) return std::nullopt;
    f.table.resize(kColormapBytes);
    for (int i = 0; i < 256; ++i) {
        f.table[3 * i] = bytes[i];
        f.table[3 * i + 1] = bytes[256 + i];
        f.table[3 * i + 2] = bytes[512 + i];
    }
    return f;
}

QByteArray SerializeScintColormapFile(const QString& name, const QByteArray& table) {
    QByteArray out = ToAnsi(name);
    out.append("\r\n");
    QByteArray t = table.left(kColormapBytes);
    t.resize(kColormapBytes, '\0');
    out.append(t);
    return out;
}

}  // namespace scint
