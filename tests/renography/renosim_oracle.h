#pragma once
// The simulator's reference numbers from numpy/scipy (data/renosim_oracle.py): the test hands
// its table of settings to the script and reads back, per setting, the rates, transit times and
// curves computed there independently.
#include "renography/renosimstep.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "testutil.h"

namespace scint::test {

struct RenosimSetting {
    KidneyControls kidney[2];
};

inline QJsonObject OracleInput(const RenosimSetting& s) {
    const auto pair = [&](float KidneyControls::*field) {
        return QJsonArray{double(s.kidney[0].*field), double(s.kidney[1].*field)};
    };
    return QJsonObject{{"rpf", pair(&KidneyControls::rpf)},
                       {"e", pair(&KidneyControls::extraction)},
                       {"uf", pair(&KidneyControls::urineFlow)},
                       {"vp", pair(&KidneyControls::pelvisVolume)},
                       {"vp2", pair(&KidneyControls::pelvisVolume2)}};
}

// One result object per setting; an empty list (and a failure) when the script cannot run.
inline QJsonArray RunRenosimOracle(const std::vector<RenosimSetting>& settings) {
    QJsonArray cases;
    for (const RenosimSetting& s : settings)
        cases.append(OracleInput(s));
    QProcess p;
    const QString exe = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                           : QStringLiteral("python3");
    p.start(exe, {QStringLiteral(SCINT_SOURCE_DIR "/tests/renography/data/renosim_oracle.py")});
    p.write(QJsonDocument(cases).toJson(QJsonDocument::Compact));
    p.closeWriteChannel();
    if (!p.waitForFinished(::scint::test::kWaitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "renosim_oracle.py failed (python3 with numpy and scipy is needed): "
                      << p.readAllStandardError().toStdString();
        return {};
    }
    const QJsonArray results = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    EXPECT_EQ(results.size(), cases.size());
    return results;
}

// Every curve and number of a step is finite.
inline bool AllCurvesFinite(const RenosimCurves& c) {
    const auto finite = [](const auto& a) {
        for (float v : a)
            if (!std::isfinite(v)) return false;
        return true;
    };
    bool ok = finite(c.plasma) && std::isfinite(c.H);
    for (int k = 0; k < 2; ++k)
        ok = ok && finite(c.model[k]) && finite(c.retention[k]) && finite(c.renogram[k]);
    for (float v : {c.kinetics.a00, c.kinetics.a11, c.kinetics.a22, c.kinetics.b11, c.kinetics.b22})
        ok = ok && std::isfinite(v);
    return ok;
}

inline std::vector<double> Numbers(const QJsonValue& v) {
    std::vector<double> out;
    for (const QJsonValue& x : v.toArray())
        out.push_back(x.toDouble());
    return out;
}

}  // namespace scint::test
