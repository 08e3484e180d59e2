// Dialog size memory: what a [dialogsize] entry may restore, and the text written back.
#include "platform/dialogsize.h"

#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>

namespace scint {
namespace {

TEST(DialogSize, ParseAndBounds) {
    const QSize designed(279, 140);
    const QSize screen(1920, 1080);
    struct Case {
        const char* value;
        QSize expected;
    } cases[] = {
        {"279,140", {279, 140}},
        {"500,300", {500, 300}},
        {"500.6,300.4", {501, 300}},
        {" 500, 300", {500, 300}},     // %f skips leading blanks
        {"500 ,300", designed},        // the comma must follow the number
        {"100,100", {100, 100}},
        {"99,300", designed},          // smaller than 100 x 100
        {"300,99", designed},
        {"-500,300", designed},
        {"1920,1080", {1920, 1080}},
        {"1921,300", designed},        // larger than the screen
        {"300,1081", designed},
        {"1e9,1e9", designed},
        {"nan,300", designed},
        {"inf,300", designed},
        {"500", designed},
        {"abc,300", designed},
        {"", designed},
        {"500;300", designed},
        {"600,400,junk", {600, 400}},  // what follows the second number is not read
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDialogSize(c.value, designed, screen), c.expected) << c.value;
    // Without a screen size only the lower bound applies.
    EXPECT_EQ(ParseDialogSize("5000,4000", designed, QSize()), QSize(5000, 4000));
}

TEST(DialogSize, DecimalPointWhateverTheLocale) {
    // Some desktops run with a decimal comma; the stored sizes always use a point.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE"))
        GTEST_FAIL() << "no German locale installed (scripts/install-deps makes de_DE.UTF-8)";
    EXPECT_EQ(ParseDialogSize("400.5,300", QSize(279, 140), QSize(1920, 1080)), QSize(401, 300));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(DialogSize, RestoreAndSaveThroughTheIniFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath("scint.ini");
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("; sizes\n[dialogsize]\nCreateDataset=400,200\nTiny=20,20\n[scint]\nworkdir=c:\\scint\n");
    }
    QDialog dlg;
    EXPECT_EQ(RestoreDialogSize(&dlg, ini, "CreateDataset", QSize(279, 140)), QSize(400, 200));
    EXPECT_EQ(dlg.size(), QSize(400, 200));
    EXPECT_EQ(RestoreDialogSize(&dlg, ini, "Tiny", QSize(279, 140)), QSize(279, 140));
    EXPECT_EQ(RestoreDialogSize(&dlg, ini, "Missing", QSize(300, 150)), QSize(300, 150));
    EXPECT_EQ(dlg.size(), QSize(300, 150));
    // A missing ini file gives the designed size.
    EXPECT_EQ(RestoreDialogSize(&dlg, dir.filePath("none.ini"), "CreateDataset", QSize(279, 140)), QSize(279, 140));

    // A dialog never shown saves its size as well; the key keeps its place.
    QDialog other;
    other.resize(512, 384);
    ASSERT_TRUE(SaveDialogSize(&other, ini, "CreateDataset"));
    ASSERT_TRUE(SaveDialogSize(&other, ini, "NewOne"));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(),
              QByteArray("; sizes\n[dialogsize]\nCreateDataset=512,384\nTiny=20,20\nNewOne=512,384\n[scint]\n"
                         "workdir=c:\\scint\n"));
    EXPECT_EQ(RestoreDialogSize(&dlg, ini, "NewOne", QSize(279, 140)), QSize(512, 384));
}

// The member form saves, when its dialog goes, the size the user left under the key it
// restored; a dialog that never restored its size writes nothing.
TEST(DialogSize, MemberSavesWhatItRestored) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath("scint.ini");
    struct Sized : QDialog {
        DialogSizeMemory memory;
    };
    {
        Sized never;
        never.resize(600, 300);
    }
    EXPECT_FALSE(QFile::exists(ini));
    {
        Sized dlg;
        dlg.memory.Restore(&dlg, ini, "SelectDataset", QSize(376, 462));
        EXPECT_EQ(dlg.size(), QSize(376, 462));
        dlg.resize(500, 250);
    }
    QDialog again;
    EXPECT_EQ(RestoreDialogSize(&again, ini, "SelectDataset", QSize(376, 462)), QSize(500, 250));
}

}  // namespace
}  // namespace scint
