/*
 * Runs a Python script as a child process and keeps its parsed output as reference cases that
 * tests look up by name. The first lookup starts the script and waits for it, and later lookups
 * read the same map. References are held as doubles, so tests narrow inputs to float for the
 * routines they check.
 */
#pragma once
// The numbers of data/numerics_oracle.py (numpy/scipy), run once per test executable: its
// cases ("case NAME") with their inputs and references ("key: values").
#include "refcases.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint::test {

inline const std::map<std::string, RefCase>& OracleCases() {
    static const std::map<std::string, RefCase> cases = [] {
        QProcess p;
        const QString exe = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                               : QStringLiteral("python3");
        p.start(exe, {QStringLiteral(SCINT_SOURCE_DIR "/tests/numerics/data/numerics_oracle.py")});
        if (!p.waitForFinished(::scint::test::kWaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            ADD_FAILURE() << "numerics_oracle.py failed (python3 with numpy and scipy is needed): "
                          << p.readAllStandardError().toStdString();
            // The empty map is kept too, so the script is not retried and this failure is recorded
            // only in the test that asked first.
            return std::map<std::string, RefCase>{};
        }
        return ParseRefCases(p.readAllStandardOutput());
    }();
    return cases;
}

inline const RefCase& Oracle(const std::string& name) {
    return RefCaseOf(OracleCases(), name);
}

inline std::vector<float> Floats(const std::vector<double>& v) {
    return std::vector<float>(v.begin(), v.end());
}

}  // namespace scint::test
