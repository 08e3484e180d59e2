#include "platform/colororder.h"

#include "platform/ini.h"

#include <QRegularExpression>
#include <QStringList>

namespace scint {

ColorOrder IdentityColorOrder() {
    ColorOrder o{};
    for (int i = 0; i < 16; ++i) o[i] = i;
    return o;
}

namespace {
// The comma-separated fields of a line.
QStringList Fields(const QString& text) { return text.split(QLatin1Char(','), Qt::KeepEmptyParts); }
bool Index(const QString& field, int* value) {
    bool ok = false;
    const int v = field.trimmed().toInt(&ok);
    if (!ok || v < 0 || v > 15) return false;
    *value = v;
    return true;
}
}  // namespace

ColorOrder ParseColorOrder(const QString& text, const ColorOrder& fallback) {
    ColorOrder o = fallback;
    const QStringList f = text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (int i = 0; i < 16 && i < f.size(); ++i) {
        int v = 0;
        if (Index(f[i], &v)) o[i] = v;
    }
    return o;
}

bool ParseColorOrderStrict(const QString& text, ColorOrder* out) {
    const QStringList f = Fields(text);
    if (f.size() != 16) return false;
    ColorOrder o{};
    for (int i = 0; i < 16; ++i)
        if (!Index(f[i], &o[i])) return false;
    *out = o;
    return true;
}

QString FormatColorOrder(const ColorOrder& order) {
    QStringList parts;
    for (int v : order) parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}

ColorOrder ReadColorOrder(const QString& iniPath, const QString& section, const QString& key) {
    if (iniPath.isEmpty()) return IdentityColorOrder();
    return ParseColorOrder(IniFile(iniPath).ReadString(section, key, QString()).left(256), IdentityColorOrder());
}

}  // namespace scint
