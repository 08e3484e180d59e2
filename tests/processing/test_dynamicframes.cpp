// A window opened on a dynamic dataset shows its frames in one window of grey levels that
// follows their counts, and its page objects take their fonts from the settings read once.
#include "display/displaymanager.h"
#include "display/image.h"
#include "platform/ini.h"
#include "processing/processwindow.h"
#include "protocol/processinghost.h"
#include "pw_fixture.h"
#include "store/config.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <gtest/gtest.h>

namespace scint {
namespace {

class DynamicFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws.SetIni("palette", "default", "");  // grey levels
        study = ws.AddStudy("Renography", "Test^Patient", "19450101-1234");
    }
    void TearDown() override { pwtest::DeleteProcesWindows(windows); }
    TProcesWindow* Open() { return pwtest::OpenProcesWindow(study, &windows); }
    static Image* PageImage(TProcesWindow* w, int n) { return dynamic_cast<Image*>(w->displaymanager->Object(n)); }

    pwtest::Workstation ws;
    QString study;
    QList<QPointer<TProcesWindow>> windows;
};

// Frame f is a ramp along x whose right edge holds the frame's peak: 200 counts in frame 1,
// 1000 in frame 2.
int16_t Count(int f, int x, int width) { return int16_t(x * (f == 1 ? 200 : 1000) / (width - 1)); }

TEST_F(DynamicFramesTest, FramesShareOneWindowThatFollowsTheirCounts) {
    for (const int n : {64, 128, 256}) {
        SCOPED_TRACE(n);
        const QString dyn = ws.AddImage(study, QStringLiteral("Dyn%1").arg(n), 1, n, n, 2,
                                        [n](int f, int x, int) { return Count(f, x, n); });
        TProcesWindow* w = Open();
        w->ShowDataset(dyn);
        ASSERT_EQ(w->displaymanager->ObjectCount(), 2);
        for (int i = 1; i <= 2; ++i) {
            Image* img = PageImage(w, i);
            ASSERT_TRUE(img);
            EXPECT_EQ(img->curframe, i);
            EXPECT_EQ(img->upperlevel, 1000) << "frame " << i;
            EXPECT_EQ(img->lowerlevel, 0) << "frame " << i;
        }
    }
}

TEST_F(DynamicFramesTest, ShownGreyLevelsAreTheCountsThroughTheWindow) {
    const QString dyn = ws.AddImage(study, "Dynamic", 1, 128, 128, 2, [](int f, int x, int) { return Count(f, x, 128); });
    TProcesWindow* w = Open();
    w->ShowDataset(dyn);
    ASSERT_EQ(w->displaymanager->ObjectCount(), 2);
    const QImage& canvas = w->displaymanager->Canvas();
    for (int f = 1; f <= 2; ++f) {
        const PageEntry* e = w->displaymanager->Entry(f);
        ASSERT_TRUE(e);
        ASSERT_EQ(e->width, 128);
        for (int x : {1, 30, 64, 100, 126, 127}) {
            const int v = Count(f, x, 128);
            const int index = v >= 1000 ? 255 : v * 256 / 1001;  // levels 0 to 1000
            const QRgb c = canvas.pixel(e->x + x, e->y + 40);
            EXPECT_EQ(qRed(c), index) << "frame " << f << " x " << x << " count " << v;
            EXPECT_EQ(qGreen(c), qRed(c));
        }
    }
    // The peak of the first frame is a fifth of the way up, not white.
    EXPECT_EQ(qRed(canvas.pixel(w->displaymanager->Entry(1)->x + 127, w->displaymanager->Entry(1)->y + 40)), 51);
}

// Fonts and image texts come from the settings the window started with: page objects made
// later do not go back to the file (here moved away) for them.
TEST_F(DynamicFramesTest, PageObjectsTakeTheFontsReadAtStartUp) {
    IniFile ini(ws.IniPath());
    ini.WriteString("fontid", "14", "Bold14");
    ini.WriteString("fonts", "Bold14", "14,14,DejaVu Serif,1");
    ini.WriteString("image", "windowfontID", "14");
    ws.SetIni("image", "defaulttextcolor", "2");
    const QString dyn = ws.AddImage(study, "Dynamic", 1, 128, 128, 60, [](int f, int x, int) { return int16_t(f + x); });
    TProcesWindow* w = Open();
    w->ShowDataset(dyn);  // reads the settings the first time they are needed
    w->ClearPage();
    ASSERT_TRUE(QFile::rename(ws.IniPath(), ws.IniPath() + ".away"));
    w->ShowDataset(dyn);
    ASSERT_EQ(w->displaymanager->ObjectCount(), 48);
    for (int n : {1, 48}) {
        Image* img = PageImage(w, n);
        EXPECT_EQ(img->windowfont.family(), "DejaVu Serif") << n;
        EXPECT_EQ(img->windowfont.pixelSize(), 14) << n;
        EXPECT_TRUE(img->windowfont.bold()) << n;
        EXPECT_EQ(img->textcolor, 0xFF00FF00u) << n;
    }
    ASSERT_TRUE(QFile::rename(ws.IniPath() + ".away", ws.IniPath()));
}

}  // namespace
}  // namespace scint
