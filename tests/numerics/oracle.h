#pragma once
// The numbers of data/numerics_oracle.py (numpy/scipy), run once per test executable: its
// cases ("case NAME") with their inputs and references ("key: values").
#include <QFile>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace scint::test {

using OracleCase = std::map<std::string, std::vector<double>>;

inline const std::map<std::string, OracleCase>& OracleCases() {
    static const std::map<std::string, OracleCase> cases = [] {
        std::map<std::string, OracleCase> parsed;
        QProcess p;
        const QString exe = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                               : QStringLiteral("python3");
        p.start(exe, {QStringLiteral(SCINT_SOURCE_DIR "/tests/numerics/data/numerics_oracle.py")});
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            ADD_FAILURE() << "numerics_oracle.py failed (python3 with numpy and scipy is needed): "
                          << p.readAllStandardError().toStdString();
            return parsed;
        }
        OracleCase* current = nullptr;
        for (const QByteArray& raw : p.readAllStandardOutput().split('\n')) {
            const QString line = QString::fromLatin1(raw).trimmed();
            if (line.startsWith(QLatin1String("case "))) {
                current = &parsed[line.mid(5).toStdString()];
                continue;
            }
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (!current || colon < 0)
                continue;
            std::vector<double>& v = (*current)[line.left(colon).toStdString()];
            for (const QString& s : line.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                v.push_back(s.toDouble());
        }
        return parsed;
    }();
    return cases;
}

// One case; an empty one (and a failure) when the script did not write it.
inline const OracleCase& Oracle(const std::string& name) {
    const auto it = OracleCases().find(name);
    if (it == OracleCases().end()) {
        ADD_FAILURE() << "oracle case " << name << " missing";
        static const OracleCase empty;
        return empty;
    }
    return it->second;
}

inline std::vector<float> Floats(const std::vector<double>& v) {
    return std::vector<float>(v.begin(), v.end());
}

}  // namespace scint::test
