// The image layouts of the Images menu and the image functions of the image popup, driven
// through the menu items of a real processing window: the maximal-size arithmetic, normal,
// maximal, interpolated and whole-body layouts recorded and replayed, RGB images, picture
// files (and where a replay may take them from), image values into registers, interval and
// slice labels.
#include "admin/selectiondialogs.h"
#include "display/displaytestutil.h"
#include "display/graphicimage.h"
#include "display/image.h"
#include "display/pagedump.h"
#include "display/reportoutput.h"
#include "display/rgbimage.h"
#include "platform/messages.h"
#include "processing/imagedialogs.h"
#include "processing/pagegeometry.h"
#include "protocol/protocolstate.h"
#include "pw_page.h"
#include "protocol/scratchpad.h"
#include "protocol/scratchpaddialogs.h"
#include "reports_fixture.h"
#include "store/config.h"
#include "store/dataset.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace scint {
namespace {

using pwtest::DialogDriver;

// ---------------------------------------------------------------- arithmetic without a window

TEST(MaxSizeLayout, BlockZoomAndSizesByImageCount) {
    struct Case {
        const char* what;
        int W, H;
        std::vector<std::pair<int, int>> sizes;
        bool fits;
        int zoom;
        std::vector<std::array<int, 3>> items;  // zoom, width, height
    };
    const Case cases[] = {
        {"two 128 side by side on an empty page", 768, 1024, {{128, 128}, {128, 128}}, true, 300,
         {{300, 384, 384}, {300, 384, 384}}},
        {"one image fills the band", 768, 1024, {{128, 128}}, true, 600, {{600, 768, 768}}},
        {"three: two above, one below", 768, 1024, {{128, 128}, {128, 128}, {128, 128}}, true, 300,
         {{300, 384, 384}, {300, 384, 384}, {300, 384, 384}}},
        {"four: two rows of two", 768, 600, {{128, 128}, {64, 64}, {128, 64}, {128, 128}}, true, 234,
         {{232, 296, 296}, {232, 148, 148}, {232, 296, 148}, {232, 296, 296}}},
        {"five keep 100 %, widths brought to a multiple of 4", 768, 1024,
         {{128, 128}, {102, 64}, {128, 128}, {128, 128}, {128, 128}}, true, 100,
         {{100, 128, 128}, {99, 100, 60}, {100, 128, 128}, {100, 128, 128}, {100, 128, 128}}},
        {"a band without height places nothing", 768, 0, {{128, 128}, {128, 128}}, false, 0, {}},
        {"a zoom below 1 places nothing", 768, 8, {{128, 1024}}, false, 0, {}},
        {"no image", 768, 1024, {}, false, 0, {}},
    };
    for (const Case& c : cases) {
        const MaxSizeLayout l = LayoutMaxSize(c.W, c.H, c.sizes);
        EXPECT_EQ(l.fits, c.fits) << c.what;
        EXPECT_EQ(l.zoom, c.zoom) << c.what;
        ASSERT_EQ(l.items.size(), c.items.size()) << c.what;
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(l.items[i].zoom, c.items[i][0]) << c.what << " image " << i;
            EXPECT_EQ(l.items[i].width, c.items[i][1]) << c.what << " image " << i;
            EXPECT_EQ(l.items[i].height, c.items[i][2]) << c.what << " image " << i;
        }
    }
    // At most 256 images take part.
    EXPECT_EQ(LayoutMaxSize(768, 1024, std::vector<std::pair<int, int>>(300, {16, 16})).items.size(), 256u);
}

TEST(MaxSizeLayout, ZoomIsLoweredUntilTheWidthIsAMultipleOfFour) {
    struct Case {
        int width, zoom, expected;
    };
    const Case cases[] = {{100, 257, 256}, {128, 300, 300}, {102, 100, 99}, {3, 100, 0}, {1, 450, 450}, {100, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(ZoomToMultipleOf4(c.width, c.zoom), c.expected) << c.width << " at " << c.zoom;
}

// ---------------------------------------------------------------- the window

int16_t Ramp(int, int x, int y) { return int16_t(x + y); }

class LayoutTest : public pwtest::ReportsTest {
protected:
    void SetUp() override {
        ReportsTest::SetUp();
        anterior = ws.AddImage(study, "Anterior", 0, 128, 128, 1, Ramp);
        posterior = ws.AddImage(study, "Posterior", 0, 128, 128, 1, [](int, int x, int) { return int16_t(3 * x); });
        other = ws.AddStudy("Bone scan", "Other^Patient", "19500202-4321");
        // Alike in shape and counts, so that a replay there gives the same page.
        ws.AddImage(other, "Anterior", 0, 128, 128, 1, Ramp);
        ws.AddImage(other, "Posterior", 0, 128, 128, 1, [](int, int x, int) { return int16_t(3 * x); });
    }
    void TearDown() override {
        ResetProtocolState();
        ReportsTest::TearDown();
    }
    // The next ordered picker takes these names in this order.
    void PickOrdered(const QStringList& names) {
        driver.Next([names](QDialog* d) {
            auto* dlg = dynamic_cast<TSelectOrderedDatasetsDlg*>(d);
            ASSERT_TRUE(dlg) << "the ordered picker is not up";
            for (const QString& name : names) {
                QTableWidget* grid = dlg->SelectOrderedDatasetsStringGrid;
                for (int r = 0; r < grid->rowCount(); ++r)
                    if (grid->item(r, 0) && grid->item(r, 0)->text() == name) grid->selectRow(r);
                dlg->Select();
            }
            dlg->Ok();
        });
    }
    static void Record() { pwtest::Record(); }
    static QStringList Recorded() { return pwtest::Recorded(); }
    static void Replay(TProcesWindow* w, const QStringList& lines) { ASSERT_TRUE(pwtest::Replay(w, lines)); }
    Image* ImageAt(TProcesWindow* w, int n) { return dynamic_cast<Image*>(w->displaymanager->Object(n)); }

    QString anterior, posterior, other;
};

TEST_F(LayoutTest, EveryLayoutItemIsEnabled) {
    TProcesWindow* w = Open(study);
    for (const char* item : {"SelectStaticImagesMenu", "SelectMaxSizeStaticImagesMenu", "SelectInterpolatedStaticImagesMenu",
                             "SelectWholeBody256x1024Menu", "InsertRGBImage100Menu", "InsertRGBImage75Menu",
                             "InsertRGBImage50Menu", "InsertRGBImage33Menu", "InsertGraphicImageFromFileMenu",
                             "GetDisplayedImageMaxMenu", "GetDisplayedImageTimeMenu", "AddVolumeImageInfoOnOffMenu",
                             "AddDualVolumeImageInfoOnOffMenu", "ImageIntervalMenu", "ImageSliceMenu"})
        EXPECT_TRUE(w->MenuItem(item) && w->MenuItem(item)->isEnabled()) << item;
    // The hidden fusion item has its function all the same.
    EXPECT_TRUE(w->HasHandler(w->MenuItem("DualImageFusionMenu")));
}

TEST_F(LayoutTest, MaximalSizeRecordedAndReplayedOnAnotherStudy) {
    TProcesWindow* w = Open(study);
    Record();
    PickOrdered({"Anterior", "Posterior"});
    Click(w, "SelectMaxSizeStaticImagesMenu");
    const QStringList lines = Recorded();
    EXPECT_EQ(lines, (QStringList{"1001 1;Maximal size", "Anterior", "Posterior", "-"}));
    ASSERT_EQ(w->displaymanager->ObjectCount(), 2);
    for (int n = 1; n <= 2; ++n) {
        const PageEntry* e = w->displaymanager->Entry(n);
        EXPECT_EQ(e->width, 384);
        EXPECT_EQ(e->height, 384);
    }
    EXPECT_EQ(w->displaymanager->Entry(2)->x, 384);
    const QStringList after = DumpPageObjects(*w->displaymanager);

    // Replayed on the other study: the same layout, its own pixels.
    TProcesWindow* v = Open(other);
    MessageCapture messages;
    Replay(v, lines);
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    EXPECT_EQ(DumpPageObjects(*v->displaymanager).join("\n").toStdString(), after.join("\n").toStdString());
    EXPECT_EQ(ImageAt(v, 1)->FileName(), Dataset(ws.Backend()).GetFilename(other, "Anterior", 0));
    EXPECT_EQ(v->StatusBarText->text(), "End");

    // The next layout fills the band below them: one image at 500 %.
    PickOrdered({"Anterior"});
    Click(w, "SelectMaxSizeStaticImagesMenu");
    ASSERT_EQ(w->displaymanager->ObjectCount(), 3);
    EXPECT_EQ(w->displaymanager->Entry(3)->y, 384);
    EXPECT_EQ(w->displaymanager->Entry(3)->width, 640);

    // A page whose free band has no height takes nothing, and the replay stops.
    TProcesWindow* u = Open(other);
    std::unique_ptr<DisplayObject> corner(Image::Open(u->displaymanager.get(), ImageAt(v, 1)->FileName(), 0).release());
    ASSERT_TRUE(corner);
    int x = 760, y = 1020, cw = 4, ch = 4;
    ASSERT_EQ(u->displaymanager->SelectPosition(x, y, cw, ch, kDisplayImage, corner), 0);
    MessageCapture quiet;
    Replay(u, lines);
    EXPECT_EQ(u->displaymanager->ObjectCount(), 1);
    EXPECT_NE(u->StatusBarText->text(), "End");
    EXPECT_TRUE(quiet.Messages().isEmpty());
}

TEST_F(LayoutTest, StaticLayoutsByReadModeAndNoRoomInReplay) {
    ws.AddImage(study, "Whole body", 0, 256, 1024, 1, Ramp);
    TProcesWindow* w = Open(study);
    PickOrdered({"Anterior", "Posterior"});
    Click(w, "SelectStaticImagesMenu");
    ASSERT_EQ(w->displaymanager->ObjectCount(), 2);
    EXPECT_EQ(w->displaymanager->Entry(1)->width, 128);
    EXPECT_EQ(w->displaymanager->Entry(2)->x, 128);
    EXPECT_EQ(w->displaymanager->Entry(2)->y, 0);
    PickOrdered({"Anterior", "Posterior"});
    Click(w, "SelectInterpolatedStaticImagesMenu");
    ASSERT_EQ(w->displaymanager->ObjectCount(), 4);
    EXPECT_EQ(w->displaymanager->Entry(3)->width, 256);
    EXPECT_EQ(w->displaymanager->Entry(3)->height, 256);
    EXPECT_EQ(w->displaymanager->Entry(4)->x, 512);

    // A whole-body image no longer fits beside them: the replay says so and stops.
    struct Case {
        QStringList lines;
        const char* message;
    };
    const Case cases[] = {
        {{"1001 5;Whole body 256 x 1024", "Whole body", "-"}, "No room for image on display!"},
        {{"1001;Normal size", "Whole body", "-"}, "No room for image on display"},
        {{"1001;Normal size", "Lateral", "-"}, "Dataset Lateral does not exist!"},
    };
    for (const Case& c : cases) {
        MessageCapture messages;
        Replay(w, c.lines);
        EXPECT_EQ(messages.Messages(), QStringList{c.message}) << c.lines.join(" | ").toStdString();
        EXPECT_EQ(w->displaymanager->ObjectCount(), 4);
        EXPECT_NE(w->StatusBarText->text(), "End");
    }
    w->ClearPage();
    Replay(w, {"1001 5;Whole body 256 x 1024", "Whole body", "-"});
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    EXPECT_EQ(w->displaymanager->Entry(1)->width, 256);
    EXPECT_EQ(w->displaymanager->Entry(1)->height, 1024);
}

TEST_F(LayoutTest, CancelledPickerPlacesNothing) {
    TProcesWindow* w = Open(study);
    driver.Next([](QDialog* d) { d->reject(); });
    Click(w, "SelectStaticImagesMenu");
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
    EXPECT_EQ(w->StatusBarText->text(), "");
}

TEST_F(LayoutTest, RGBImagesAtTheirScales) {
    ws.AddRGB(study, "Screen", 768, 512, [](int x, int y) { return uint32_t((x & 0xFF) << 16 | (y & 0xFF)); });
    TProcesWindow* w = Open(study);
    Record();
    PickOrdered({"Screen"});
    Click(w, "InsertRGBImage33Menu");
    EXPECT_EQ(Recorded(), (QStringList{"1070 3;33%", "Screen", "-"}));
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    auto* rgb = dynamic_cast<RGBImage*>(w->displaymanager->Object(1));
    ASSERT_TRUE(rgb);
    // 253 x 168 requested, kept at the picture's aspect by the image.
    int aw = 253, ah = 168;
    rgb->AcceptSize(aw, ah);
    EXPECT_EQ(rgb->width, aw);
    EXPECT_EQ(rgb->height, ah);
    EXPECT_LE(rgb->width, 253);
    EXPECT_LE(rgb->height, 168);
    protocolstate().protcreat = 0;

    w->ClearPage();
    MessageCapture messages;
    Replay(w, {"1070;Normal size", "Screen", "-", "1070;Normal size", "Screen", "-", "1070;Normal size", "Screen", "-"});
    EXPECT_EQ(w->displaymanager->ObjectCount(), 2);
    EXPECT_EQ(w->displaymanager->Entry(1)->width, 768);
    EXPECT_EQ(w->displaymanager->Entry(2)->y, 512);
    EXPECT_EQ(messages.Messages(), QStringList{"No room for image on display"});  // for the third
    EXPECT_NE(w->StatusBarText->text(), "End");
}

TEST_F(LayoutTest, PictureFileFromTheDialogAndOnlyFromOwnFoldersInReplay) {
    const QString inside = QDir(ws.Home()).filePath("logo.png");
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(inside));
    QTemporaryDir elsewhere;
    const QString outside = QDir(elsewhere.path()).filePath("logo.png");
    ASSERT_TRUE(picture.save(outside));

    TProcesWindow* w = Open(study);
    Record();
    driver.Next([inside](QDialog* d) {
        auto* dlg = dynamic_cast<QFileDialog*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->objectName(), "GraphicImageOpenDialog");
        dlg->selectFile(inside);
        d->accept();
    });
    Click(w, "InsertGraphicImageFromFileMenu");
    EXPECT_EQ(Recorded(), (QStringList{"1080;Insert graphic image from file", "c:\\scint\\logo.png"}));
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    EXPECT_TRUE(dynamic_cast<GraphicImage*>(w->displaymanager->Object(1)));
    protocolstate().protcreat = 0;

    // A cancelled dialog records nothing.
    Record();
    driver.Next([](QDialog* d) { d->reject(); });
    Click(w, "InsertGraphicImageFromFileMenu");
    EXPECT_TRUE(Recorded().isEmpty());
    protocolstate().protcreat = 0;

    w->ClearPage();
    Replay(w, {"1080;Insert graphic image from file", inside});
    EXPECT_EQ(w->displaymanager->ObjectCount(), 1);
    EXPECT_EQ(w->StatusBarText->text(), "End");

    struct Case {
        QString line;
        QString message;
    };
    const Case cases[] = {
        {outside, "Protocol-error!! Picture file " + outside + " is not in the Scint, work or import folders"},
        {ws.Home() + "/missing.png", "Protocol-error!! Picture file " + ws.Home() + "/missing.png does not exist"},
    };
    for (const Case& c : cases) {
        w->ClearPage();
        MessageCapture messages;
        Replay(w, {"1080;Insert graphic image from file", c.line});
        ASSERT_EQ(messages.Messages().size(), 1) << c.line.toStdString();
        EXPECT_EQ(messages.Messages()[0], c.message);
        EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
        EXPECT_NE(w->StatusBarText->text(), "End");
    }
}

// A recorded picture step names a file in the Scint home the way every workstation maps to its
// own home: replayed on a workstation whose home is elsewhere, it takes the picture there. A
// step recorded with a plain path replays as it always did.
TEST_F(LayoutTest, RecordedPictureStepReplaysOnAWorkstationWithAnotherHome) {
    auto save = [](const QString& path, QColor colour) {
        QDir().mkpath(QFileInfo(path).path());
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(colour);
        return picture.save(path);
    };
    const QString here = QDir(ws.Home()).filePath("work/logo.png");
    ASSERT_TRUE(save(here, Qt::red));
    TProcesWindow* w = Open(study);
    Record();
    driver.Next([here](QDialog* d) {
        auto* dlg = dynamic_cast<QFileDialog*>(d);
        ASSERT_TRUE(dlg);
        dlg->selectFile(here);
        d->accept();
    });
    Click(w, "InsertGraphicImageFromFileMenu");
    const QStringList recorded = Recorded();
    EXPECT_EQ(recorded, (QStringList{"1080;Insert graphic image from file", "c:\\scint\\work\\logo.png"}));
    protocolstate().protcreat = 0;
    const QStringList old{"1080;Insert graphic image from file", here};

    // The colour of the picture a replay places.
    auto replayed = [&](const QStringList& lines) -> QRgb {
        w->ClearPage();
        MessageCapture messages;
        Replay(w, lines);
        EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
        if (w->displaymanager->ObjectCount() != 1) return 0;
        return RenderUsedArea(*w->displaymanager).pixel(10, 10) & 0xFFFFFF;
    };
    EXPECT_EQ(replayed(recorded), 0xFF0000u);
    {
        QTemporaryDir other;
        test::EnvGuard home("SCINT_HOME", other.path().toLocal8Bit());
        ASSERT_TRUE(save(other.filePath("work/logo.png"), Qt::blue));
        EXPECT_EQ(replayed(recorded), 0x0000FFu);
        EXPECT_EQ(replayed(old), 0xFF0000u);  // a plain path: the very file it names
    }
    EXPECT_EQ(replayed(old), 0xFF0000u);
}

TEST_F(LayoutTest, ImageValuesIntoRegisters) {
    TProcesWindow* w = Open(study);
    PickOrdered({"Posterior"});
    Click(w, "SelectStaticImagesMenu");
    Image* image = ImageAt(w, 1);
    ASSERT_TRUE(image);
    const int maximum = image->GetImageMax();
    EXPECT_EQ(maximum, 3 * 127);

    // Interactively: the value dialog, its Save asks for the register.
    Record();
    w->displaymanager->selected = 1;
    driver.Next([](QDialog* d) {
        auto* dlg = dynamic_cast<TGetTotalImageCountsDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->windowTitle(), "Image minimum");
        EXPECT_EQ(dlg->ValueText->text(), "0");
        // Save asks for the register in a dialog of its own.
        QTimer::singleShot(0, [] {
            auto* reg = dynamic_cast<TGetScratchpadRegOffsetDlg*>(QApplication::activeModalWidget());
            ASSERT_TRUE(reg);
            reg->GetScratchpadRegOffsetEdit->setText("31");
            reg->Ok();
        });
        QTest::mouseClick(dlg->SaveButton, Qt::LeftButton);
    });
    Click(w, "GetDisplayedImageMinimumMenu");
    EXPECT_EQ(Recorded(), (QStringList{"1014 3;Minimum", "1", "31"}));
    EXPECT_EQ(w->registers->Register(31), "0");
    protocolstate().protcreat = 0;

    // Replayed: the register line says where the value goes.
    Replay(w, {"1014;Maximum", "1", "20", "1014 2;Duration", "1", "21", "1014 1;Total counts", "1", "22"});
    EXPECT_EQ(w->registers->Register(20), QString::number(maximum));
    EXPECT_EQ(w->registers->Register(21), "1.000");
    long total = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) total += 3 * x;
    EXPECT_EQ(w->registers->Register(22), QString::number(total));

    MessageCapture messages;
    Replay(w, {"1014;Maximum", "1", "201"});
    EXPECT_EQ(messages.Messages(), QStringList{"Protocol-error!! Illegal register number: 201"});
    EXPECT_NE(w->StatusBarText->text(), "End");
}

// "Image data > Maximum" and "Total counts" are the dataset's own numbers at whatever size the
// image is shown, and the total counts' dialog says of which matrix; numpy reads the frames
// from the dataset files. The 64 x 64 frame is hottest low on the right, where a scan of the
// top of an enlarged buffer never looks; the 128 x 128 one holds counts above 32767.
TEST_F(LayoutTest, ImageDataIsTheDatasetsAtEveryDisplaySize) {
    struct Data {
        const char* name;
        int side;
        bool checkmax;  // pixels above 32767 have no int16 maximum to compare
        QString id;
    };
    Data data[] = {
        {"Hot", 64, true,
         ws.AddImage(study, "Hot", 0, 64, 64, 1,
                     [](int, int x, int y) { return int16_t(x >= 48 && x <= 51 && y >= 56 && y <= 59 ? 1000 : (x + 2 * y) % 90); })},
        {"High", 128, false,
         ws.AddImage(study, "High", 0, 128, 128, 1,
                     [](int, int x, int y) { return static_cast<int16_t>(static_cast<uint16_t>(20000 + 150 * x + 7 * y)); })},
    };
    std::vector<test::FrameRef> refs;
    for (const Data& d : data) refs.push_back({Dataset(ws.Backend()).GetFilename(d.id), d.side, d.side, 2, 1});
    QString error;
    const std::vector<test::FrameNumbers> numpy = test::NumpyFrameNumbers(refs, &error);
    ASSERT_EQ(numpy.size(), refs.size()) << error.toStdString();

    struct Route {
        const char* what;
        const char* layout;
        const char* popup;  // a popup item after the layout
        int shown;          // the width it is shown at
    };
    const Route routes[] = {
        {"Normal size", "SelectStaticImagesMenu", nullptr, 128},
        {"Normal size, Resize 200 %", "SelectStaticImagesMenu", "ResizeImage200Menu", 256},
        {"Interpolated to 256 x 256", "SelectInterpolatedStaticImagesMenu", nullptr, 256},
        {"Maximal size", "SelectMaxSizeStaticImagesMenu", nullptr, 768},
    };
    TProcesWindow* w = Open(study);
    for (size_t k = 0; k < std::size(data); ++k) {
        for (const Route& r : routes) {
            SCOPED_TRACE(std::string(data[k].name) + ", " + r.what);
            w->ClearPage();
            PickOrdered({data[k].name});
            Click(w, r.layout);
            Image* image = ImageAt(w, 1);
            ASSERT_TRUE(image);
            const QPoint at(image->xpos + 4, image->ypos + 4);
            if (r.popup) { ASSERT_TRUE(pwtest::PopupItem(w, at, r.popup)); }
            ASSERT_EQ(image->imwidth, r.shown);
            // Through the image's popup, as a user reads them.
            auto read = [&](const char* item, QString* note) {
                QString value;
                driver.Next([&](QDialog* d) {
                    auto* dlg = dynamic_cast<TGetTotalImageCountsDlg*>(d);
                    ASSERT_TRUE(dlg);
                    value = dlg->ValueText->text();
                    if (note) *note = dlg->NoteText ? dlg->NoteText->text() : QString();
                    dlg->CloseButton->click();
                });
                EXPECT_TRUE(pwtest::PopupItem(w, at, item)) << item;
                return value;
            };
            QString note;
            EXPECT_EQ(read("GetDisplayedImageTotalCountsMenu", &note), QString::number(numpy[k].total));
            EXPECT_EQ(note, QStringLiteral("Counts in the %1 x %1 matrix of the dataset").arg(data[k].side));
            const QString maximum = read("GetDisplayedImageMaxMenu", nullptr);
            if (data[k].checkmax) { EXPECT_EQ(maximum, QString::number(numpy[k].maximum)); }
        }
    }
}

TEST_F(LayoutTest, IntervalAndSliceLabels) {
    TProcesWindow* w = Open(study);
    PickOrdered({"Anterior"});
    Click(w, "SelectStaticImagesMenu");
    Image* image = ImageAt(w, 1);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->showslice, 1);
    Record();
    w->displaymanager->selected = 1;
    Click(w, "ImageIntervalMenu");
    EXPECT_EQ(image->showslice, 0);
    EXPECT_EQ(Recorded(), (QStringList{"1032 0;Interval", "1"}));
    protocolstate().protcreat = 0;
    Replay(w, {"1032 1;Slice", "1"});
    EXPECT_EQ(image->showslice, 1);
    Replay(w, {"1032;Interval", "1"});
    EXPECT_EQ(image->showslice, 0);
}

}  // namespace
}  // namespace scint
