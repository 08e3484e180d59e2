#include "quantitation/colororder.h"

#include "platform/ini.h"
#include "platform/numbers.h"

#include <QRegularExpression>
#include <QStringList>

namespace scint {

ColorOrder DefaultColorOrder() {
    ColorOrder order{};
    for (int i = 0; i < 16; ++i)
        order[std::size_t(i)] = i % 15 + 1;
    return order;
}

ColorOrder ParseColorOrder(const QString& text, int maxChars) {
    ColorOrder order = DefaultColorOrder();
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList parts = text.left(std::max(0, maxChars)).split(separators, Qt::SkipEmptyParts);
    for (int i = 0; i < 16 && i < parts.size(); ++i) {
        int v = 0;
        if (LeadingInt(parts[i], &v) && v >= 0 && v <= 15)
            order[std::size_t(i)] = v;
    }
    return order;
}

ColorOrder ReadColorOrder(const QString& iniPath, const QString& section, int maxChars) {
    if (iniPath.isEmpty())
        return DefaultColorOrder();
    return ParseColorOrder(IniFile(iniPath).ReadString(section, QStringLiteral("colororder"), QString()), maxChars);
}

}  // namespace scint
