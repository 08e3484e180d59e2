#pragma once
// The colour maps a new catalogue starts with: the grey scales and the colour scales a
// nuclear-medicine department expects, so images show as it is used to before anyone has
// drawn or imported a map. Grayscale is the one ini [palette] "default" names out of the box.
#include <QByteArray>
#include <QList>
#include <QString>

namespace scint {

struct StandardColorMap {
    QString name;      // at most 30 characters, the width the imports and reports keep
    QByteArray table;  // 768 bytes: red, green, blue of entries 0 to 255
};

inline const QString kDefaultColorMapName = QStringLiteral("Grayscale");

// Grayscale, Inverse grayscale, Hot iron, Rainbow, Thermal, Cold, Red, Green and Blue.
const QList<StandardColorMap>& StandardColorMaps();

}  // namespace scint
