/*
 * Parses a text file of named cases into nested maps, case name to key to doubles. A "case" line
 * picks the record that the key lines after it fill; a file that cannot be opened gives an empty
 * map.
 */
#pragma once
// Reads the reference cases that the scripts in data/ wrote ("case NAME", "key: values").
#include <QFile>
#include <QString>
#include <QStringList>
#include <map>
#include <string>
#include <vector>

namespace scint::test {

using FitCase = std::map<std::string, std::vector<double>>;

inline std::map<std::string, FitCase> LoadFitReferences(
    const QString& path = QStringLiteral(SCINT_SOURCE_DIR "/tests/quantitation/data/fit_references.txt")) {
    std::map<std::string, FitCase> cases;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return cases;
    FitCase* current = nullptr;
    while (!f.atEnd()) {
        const QString line = QString::fromLatin1(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('#')) || line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("case "))) {
            // Map nodes stay put when others are inserted, so this pointer holds until the next
            // case line.
            current = &cases[line.mid(5).toStdString()];
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (!current || colon < 0)
            continue;
        // A key repeated within a case appends its values.
        std::vector<double>& v = (*current)[line.left(colon).toStdString()];
        for (const QString& s : line.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            v.push_back(s.toDouble());
    }
    return cases;
}

}  // namespace scint::test
