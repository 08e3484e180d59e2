#pragma once
// Reference cases written by the tests' Python scripts (numpy/scipy): "case NAME" lines, each
// followed by "key: values" lines of numbers; lines starting with '#' are comments. Read from a
// file a script wrote into the repository, or from the output of a script the test runs.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace scint::test {

using RefCase = std::map<std::string, std::vector<double>>;

inline std::map<std::string, RefCase> ParseRefCases(const QByteArray& text) {
    std::map<std::string, RefCase> cases;
    RefCase* current = nullptr;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.startsWith(QLatin1Char('#')) || line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("case "))) {
            current = &cases[line.mid(5).toStdString()];
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (!current || colon < 0)
            continue;
        std::vector<double>& v = (*current)[line.left(colon).toStdString()];
        for (const QString& s : line.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            v.push_back(s.toDouble());
    }
    return cases;
}

// The cases of a file; none when it cannot be read.
inline std::map<std::string, RefCase> LoadRefCases(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return ParseRefCases(f.readAll());
}

// One case of a set; an empty one (and a test failure) when the set lacks it.
inline const RefCase& RefCaseOf(const std::map<std::string, RefCase>& cases, const std::string& name) {
    const auto it = cases.find(name);
    if (it == cases.end()) {
        ADD_FAILURE() << "reference case " << name << " missing";
        static const RefCase empty;
        return empty;
    }
    return it->second;
}

}  // namespace scint::test
