// What a department gets from the shipped settings file before it edits anything: the
// example renography study names open as renography studies, and the example collimator
// lets 3D OSEM correct for the collimator blur.
#include "platform/ini.h"
#include "processing/processwindow.h"
#include "pw_fixture.h"
#include "store/config.h"
#include "tomography/osem3d.h"
#include "tomography/tomodata.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <gtest/gtest.h>

namespace scint {
namespace {

TEST(ShippedSettings, ExampleStudyNamesOpenAsRenographyStudies) {
    pwtest::Workstation ws;  // $SCINT_HOME with the shipped scint.ini, unedited
    QList<QPointer<TProcesWindow>> windows;
    struct Case {
        const char* study;
        bool renography;
        int type;
    };
    const Case cases[] = {{"Renography DTPA", true, 0}, {"Renography MAG3", true, 1}, {"Bone scan", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.study);
        const QString study = ws.AddStudy(QString::fromLatin1(c.study), QStringLiteral("Test^Patient"),
                                          QStringLiteral("19450101-1234"));
        TProcesWindow* w = pwtest::OpenProcesWindow(study, &windows);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->renographystudy, c.renography);
        EXPECT_EQ(w->RenographyMenu->menuAction()->isVisible(), c.renography);
        if (c.renography) { EXPECT_EQ(w->renographytype, c.type); }
    }
    pwtest::DeleteProcesWindows(windows);
}

TEST(ShippedSettings, ExampleCollimatorIsOfferedAndReadable) {
    pwtest::Workstation ws;
    const IniFile ini(settings().PrivateIniFilename);
    ASSERT_TRUE(CollimatorNames(ini).contains(QStringLiteral("LEHR example")));
    Collimator c;
    QString message;
    ASSERT_TRUE(ReadCollimator(ini, QStringLiteral("LEHR example"), &c, &message)) << message.toStdString();
    EXPECT_TRUE(c.valid);
    // Centimetres, widening with distance as a parallel-hole collimator does.
    EXPECT_DOUBLE_EQ(c.fwhmAt0, 0.38);
    EXPECT_DOUBLE_EQ(c.fwhmAt10, 0.74);
    const CollimatorModel m = MakeCollimatorModel(c.fwhmAt0, c.fwhmAt10);
    // A 4.8 mm pixel of a 64 matrix: rows away from the face are blurred (weight below 1),
    // a row behind the face is not.
    EXPECT_LT(BlurWeight(20.0, m, 0.48, 64), 1.0);
    EXPECT_EQ(BlurWeight(0.0, m, 0.48, 64), 1.0);
}

}  // namespace
}  // namespace scint
