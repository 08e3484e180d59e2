// The ROI functions of the processing window, driven through the image's context menu and the
// Images menu with scripted mouse and keys on the dialogs: the ROI datasets each kind stores
// (checked against the documented byte layout), statistics into registers, a recorded
// protocol replayed on another study, and the overlay colour order with its replay.
#include "admin/createdatasetdlg.h"
#include "admin/pickers.h"
#include "admin/protocoladmin.h"
#include "admin/selectiondialogs.h"
#include "curves_fixture.h"
#include "display/displaymanager.h"
#include "display/displaytestutil.h"
#include "display/image.h"
#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "processing/imageviewdlg.h"
#include "processing/processwindow.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "protocol/scratchpaddialogs.h"
#include "pw_fixture.h"
#include "quantitation/createroidlg.h"
#include "quantitation/roicolororderdlg.h"
#include "quantitation/roiregion.h"
#include "quantitation/roistatisticsdlg.h"
#include "shell_fixture.h"
#include "store/config.h"
#include "store/dataset.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

using shelltest::ModalWatch;
using shelltest::WhenModal;

int16_t Pixel(int, int x, int y) { return static_cast<int16_t>((x * 7 + y * 3) % 50 + 1); }

// ---------------------------------------------------------------- dialog scripting

void PanelMouse(TCreateROIDlg* d, QEvent::Type type, Qt::MouseButton b, Qt::MouseButtons bs, QPoint p) {
    QWidget* panel = d->CreateROIImagePanel;
    QMouseEvent e(type, QPointF(p), QPointF(panel->mapToGlobal(p)), b, bs, Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
}
// A left click at each point in turn.
void Clicks(TCreateROIDlg* d, std::initializer_list<QPoint> points) {
    for (const QPoint& p : points) {
        PanelMouse(d, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, p);
        PanelMouse(d, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, p);
    }
}
// A press at the first point, moves with the left button through the others, a release.
void Drag(TCreateROIDlg* d, std::initializer_list<QPoint> points) {
    const QPoint* p = points.begin();
    PanelMouse(d, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, *p);
    for (++p; p != points.end(); ++p) PanelMouse(d, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, *p);
    PanelMouse(d, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, *(points.end() - 1));
}

// Names the next new dataset.
ModalWatch NameDataset(const QString& name) {
    return WhenModal<TCreateDatasetDlg>([name](TCreateDatasetDlg* c) {
        c->CreateDatasetNameEdit->setText(name);
        c->Ok();
    });
}

// ---------------------------------------------------------------- ROI files

struct RoiFile {
    QByteArray bytes;
    int LE16(int offset) const { return qFromLittleEndian<int16_t>(bytes.constData() + offset); }
    std::vector<QPoint> Points() const {
        std::vector<QPoint> out;
        const int n = static_cast<uint16_t>(LE16(448));
        for (int i = 0; i < n; ++i) out.emplace_back(LE16(512 + 4 * i), LE16(514 + 4 * i));
        return out;
    }
};

// The dataset part of a ROI file laid out from the documented layout: name (16 bytes, NUL
// padded) at 256, type 10 at 272, the matrix at 273 and 275, the count at 448, 0 at 450, and
// the points from 512.
void ExpectLayout(const RoiFile& f, const QString& name, int w, int h, const std::vector<QPoint>& points) {
    ASSERT_GE(f.bytes.size(), 512);
    QByteArray field = name.toLatin1();
    field.append(QByteArray(16 - field.size(), '\0'));
    EXPECT_EQ(f.bytes.mid(256, 16), field);
    EXPECT_EQ(static_cast<uint8_t>(f.bytes.at(272)), 10);
    EXPECT_EQ(f.LE16(273), w);
    EXPECT_EQ(f.LE16(275), h);
    EXPECT_EQ(f.LE16(448), static_cast<int>(points.size()));
    EXPECT_EQ(f.bytes.at(450), 0);
    QByteArray tail;
    for (const QPoint& p : points) {
        char b[4];
        qToLittleEndian<int16_t>(static_cast<int16_t>(p.x()), b);
        qToLittleEndian<int16_t>(static_cast<int16_t>(p.y()), b + 2);
        tail.append(b, 4);
    }
    EXPECT_EQ(f.bytes.size(), 512 + tail.size());
    EXPECT_EQ(f.bytes.mid(512), tail);
}

// The outline chains: each point neighbours the next, the last the first.
void ExpectChain(const std::vector<QPoint>& p) {
    ASSERT_GT(p.size(), 2u);
    for (size_t i = 0; i < p.size(); ++i) {
        const QPoint d = p[(i + 1) % p.size()] - p[i];
        EXPECT_LE(std::abs(d.x()), 1) << i;
        EXPECT_LE(std::abs(d.y()), 1) << i;
    }
}

// The stored points of a circle or ellipse case of tests/quantitation/data/make_roishapes.py,
// laid out from the documented midpoint rule and chain order.
std::vector<QPoint> OracleShape(const QString& name) {
    QFile f(QStringLiteral(SCINT_SOURCE_DIR "/tests/quantitation/data/roishapes_cases.txt"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    bool found = false;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw);
        if (line.startsWith(QLatin1String("case "))) found = line.section(QLatin1Char(' '), 1, 1) == name;
        if (!found || !line.startsWith(QLatin1String("stored "))) continue;
        std::vector<QPoint> out;
        for (const QString& xy : line.mid(7).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            out.emplace_back(xy.section(QLatin1Char(','), 0, 0).toInt(), xy.section(QLatin1Char(','), 1, 1).toInt());
        return out;
    }
    return {};
}

// Points of a box outline as the four sides are drawn (each side without its end point).
std::vector<QPoint> BoxPoints(int x1, int y1, int x2, int y2) {
    std::vector<QPoint> v;
    for (int x = x1; x < x2; ++x) v.emplace_back(x, y1);
    for (int y = y1; y < y2; ++y) v.emplace_back(x2, y);
    for (int x = x2; x > x1; --x) v.emplace_back(x, y2);
    for (int y = y2; y > y1; --y) v.emplace_back(x1, y);
    return v;
}

class RoiHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws.AddColorMap("Rainbow test", pwtest::TestColorMap());
        ws.SetIni("palette", "default", "Rainbow test");
        studyA = ws.AddStudy("Renogram", "First^Patient", "19450101-1234");
        studyB = ws.AddStudy("Renogram", "Second^Patient", "19600202-2222");
        imageA = ws.AddImage(studyA, "Posterior", 0, 128, 128, 1, Pixel);
        imageB = ws.AddImage(studyB, "Posterior", 0, 128, 128, 1, Pixel);
        smallA = ws.AddImage(studyA, "Small", 0, 64, 40, 1, Pixel);
        watchdog.Start(20000);
    }
    void TearDown() override {
        ResetProtocolState();
        pwtest::DeleteProcesWindows(windows);
    }
    TProcesWindow* Open(const QString& study) { return pwtest::OpenProcesWindow(study, &windows); }
    // Places the dataset on the page at its own matrix; returns the page image.
    Image* ShowImage(TProcesWindow* w, const QString& id) {
        const QString path = Dataset(ws.Backend()).GetFilename(id);
        QFile f(path);
        // The matrix stands in the header (columns at 273, rows at 275 of the file).
        if (!f.open(QIODevice::ReadOnly)) return nullptr;
        const QByteArray head = f.read(512);
        return pwtest::PlaceImage(w->displaymanager.get(), ws.Backend(), id, qFromLittleEndian<int16_t>(head.constData() + 273),
                                  qFromLittleEndian<int16_t>(head.constData() + 275));
    }
    // Right press on the image, then the named item of its context menu.
    static void ImagePopupItem(TProcesWindow* w, Image* image, const char* item) {
        const QPoint p(image->xpos + 4, image->ypos + 4);
        QWidget* page = w->ReportImage;
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(t, QPointF(p), QPointF(page->mapToGlobal(p)), Qt::RightButton,
                          t == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(page, &e);
        }
        ASSERT_TRUE(w->LastPopup()) << item;
        w->LastPopup()->hide();
        QAction* a = w->MenuItem(QLatin1String(item));
        ASSERT_TRUE(a) << item;
        ASSERT_TRUE(a->isEnabled()) << item;
        a->trigger();
    }
    RoiFile Roi(const QString& study, const QString& name) {
        const QString path = Dataset(ws.Backend()).GetFilename(study, name, 0);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        return {f.readAll()};
    }
    // Draws with `script` in the ROI dialog of the popup item, then Ok, Save under `name`, Exit.
    void DrawAndSave(TProcesWindow* w, Image* image, const char* item, const QString& name,
                     std::function<void(TCreateROIDlg*)> script) {
        bool ran = false;
        auto roi = WhenModal<TCreateROIDlg>([&](TCreateROIDlg* d) {
            ran = true;
            script(d);
            QTest::mouseClick(d->CreateROIOkButton, Qt::LeftButton);
            auto named = NameDataset(name);
            QTest::mouseClick(d->CreateROISaveButton, Qt::LeftButton);
            if (d->isVisible()) QTest::mouseClick(d->CreateROIExitButton, Qt::LeftButton);
        });
        ImagePopupItem(w, image, item);
        EXPECT_TRUE(ran) << item;
    }

    pwtest::Workstation ws;
    QString studyA, studyB, imageA, imageB, smallA;
    QList<QPointer<TProcesWindow>> windows;
    test::ModalWatchdog watchdog;
};

TEST_F(RoiHandlersTest, EachKindStoresItsOutline) {
    TProcesWindow* w = Open(studyA);
    Image* image = ShowImage(w, imageA);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->imwidth, 128);
    for (const char* item : {"IrregularROIMenu", "PolygonROIMenu", "BoxROIMenu", "CircelROIMenu", "EllipcisROIMenu",
                             "ManipulateROIMenu", "ManipulatePredefROIMenu", "AddROIMenu", "ROIStatisticsMenu"})
        EXPECT_TRUE(w->MenuItem(QLatin1String(item))->isEnabled()) << item;

    struct Case {
        const char* item;
        const char* name;
        std::function<void(TCreateROIDlg*)> script;
        std::vector<QPoint> expected;  // empty: a chain checked for its shape
    } cases[] = {
        // A box dragged from its first corner; drawn side by side.
        {"BoxROIMenu", "Box", [](TCreateROIDlg* d) { Drag(d, {{10, 10}, {12, 11}, {13, 12}}); }, BoxPoints(10, 10, 13, 12)},
        // A right triangle clicked vertex by vertex; Ok closes it along the diagonal.
        {"PolygonROIMenu", "Polygon", [](TCreateROIDlg* d) { Clicks(d, {{5, 5}, {9, 5}, {9, 9}}); },
         {{5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {9, 6}, {9, 7}, {9, 8}, {9, 9}, {8, 8}, {7, 7}, {6, 6}}},
        // Free hand: a drag along three sides; Ok closes the fourth.
        {"IrregularROIMenu", "Irregular", [](TCreateROIDlg* d) { Drag(d, {{20, 20}, {23, 20}, {23, 22}, {20, 22}}); },
         BoxPoints(20, 20, 23, 22)},
        // Delete takes the last free-hand point back.
        {"IrregularROIMenu", "Undo",
         [](TCreateROIDlg* d) {
             Drag(d, {{30, 30}, {33, 30}, {33, 32}, {30, 32}, {30, 35}});
             for (int i = 0; i < 3; ++i) QTest::keyClick(d, Qt::Key_Delete);
             // The anchor is back on (31, 32); the outline closes from there.
         },
         {{30, 30}, {31, 30}, {32, 30}, {33, 30}, {33, 31}, {33, 32}, {32, 32}, {31, 32}, {30, 31}}},
        // The circle about (64, 64) of radius 6 and the ellipse about (40, 50) with radii 8
        // and 4, stored as chains.
        {"CircelROIMenu", "Circle", [](TCreateROIDlg* d) { Drag(d, {{64, 64}, {70, 64}}); }, OracleShape("dialog_circle")},
        {"EllipcisROIMenu", "Ellipse", [](TCreateROIDlg* d) { Drag(d, {{40, 50}, {48, 54}}); },
         OracleShape("dialog_ellipse")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.expected.empty());
        DrawAndSave(w, image, c.item, QLatin1String(c.name), c.script);
        ExpectLayout(Roi(studyA, QLatin1String(c.name)), QLatin1String(c.name), 128, 128, c.expected);
    }
    ExpectChain(Roi(studyA, "Circle").Points());
    ExpectChain(Roi(studyA, "Ellipse").Points());
    // A purely vertical circle drag draws nothing: Ok has nothing to measure, Save nothing to store.
    {
        auto roi = WhenModal<TCreateROIDlg>([](TCreateROIDlg* d) {
            Drag(d, {{64, 64}, {64, 80}});
            EXPECT_TRUE(d->ContourPoints().empty());
            QTest::mouseClick(d->CreateROIOkButton, Qt::LeftButton);
            EXPECT_EQ(d->CreateROIPixelsText->text(), "0");
            QTest::mouseClick(d->CreateROIExitButton, Qt::LeftButton);
        });
        ImagePopupItem(w, image, "CircelROIMenu");
    }
}

TEST_F(RoiHandlersTest, OkShowsTheStatisticsOfTheRegion) {
    TProcesWindow* w = Open(studyA);
    Image* image = ShowImage(w, imageA);
    ASSERT_TRUE(image);
    auto roi = WhenModal<TCreateROIDlg>([&](TCreateROIDlg* d) {
        Drag(d, {{10, 10}, {20, 16}});
        QTest::mouseClick(d->CreateROIOkButton, Qt::LeftButton);
        int64_t counts = 0;
        for (int y = 10; y <= 16; ++y)
            for (int x = 10; x <= 20; ++x) counts += image->Pixel(x, y);
        EXPECT_EQ(d->CreateROIPixelsText->text(), "77");
        EXPECT_EQ(d->CreateROICountsText->text(), QString::number(counts));
        EXPECT_EQ(d->CreateROIMeanText->text(), QString::asprintf("%.0f", double(float(counts) / 77.0f)));
        EXPECT_EQ(d->CreateROISDText->text(), QString::asprintf("%.0f", std::sqrt(double(float(counts) / 77.0f))));
        EXPECT_TRUE(w->StatusBarText->text().startsWith("SD. "));
        // The region is shown in the ROI colour (8, white).
        EXPECT_EQ(d->Bitmap().pixel(15, 13), EGAColors[8]);
        // A press strictly inside the box moves it; a drag then shifts it.
        Drag(d, {{15, 13}, {18, 15}});
        EXPECT_EQ(d->ContourPoints().front(), QPoint(13, 12));
        QTest::mouseClick(d->CreateROIExitButton, Qt::LeftButton);
    });
    ImagePopupItem(w, image, "BoxROIMenu");
}

TEST_F(RoiHandlersTest, LevelKindTracesTheRegionAboveTheCutOff) {
    const QString blob = ws.AddImage(studyA, "Blob", 0, 128, 128, 1, [](int, int x, int y) {
        return static_cast<int16_t>(x >= 50 && x <= 59 && y >= 40 && y <= 47 ? 100 : 10);
    });
    TProcesWindow* w = Open(studyA);
    Image* image = ShowImage(w, blob);
    ASSERT_TRUE(image);
    DrawAndSave(w, image, "IrregularROIMenu", "Level", [&](TCreateROIDlg* d) {
        d->CreateROITypeCombo->setCurrentIndex(kRoiLevel);
        ASSERT_TRUE(d->CreateROICutOffEdit->isEnabled());
        d->CreateROICutOffEdit->setText("50");
        Clicks(d, {{40, 30}, {70, 30}, {70, 60}, {40, 60}});
        // The first Ok traces; the Ok of the caller measures the traced region.
        QTest::mouseClick(d->CreateROIOkButton, Qt::LeftButton);
        EXPECT_FALSE(d->Complete());
    });
    const std::vector<QPoint> p = Roi(studyA, "Level").Points();
    ExpectLayout(Roi(studyA, "Level"), "Level", 128, 128, p);
    // The traced outline runs inside the blob, from (51, 40) round to the start (50, 45) on the
    // centre row; the closing line cuts off the start column's pixels above the start that
    // tracing passes over before its first point: (50, 40) to (50, 42).
    for (const QPoint& q : p)
        EXPECT_TRUE(q.x() >= 50 && q.x() <= 59 && q.y() >= 40 && q.y() <= 47) << q.x() << "," << q.y();
    EXPECT_EQ(FindRoiRegion(p, 128, 128).status, 77);
}

TEST_F(RoiHandlersTest, StoredRoisAreReshapedAndRescaled) {
    // A box drawn on the 64-column image is stored with width 64 ...
    TProcesWindow* w = Open(studyA);
    Image* small = ShowImage(w, smallA);
    ASSERT_TRUE(small);
    ASSERT_EQ(small->imwidth, 64);
    DrawAndSave(w, small, "BoxROIMenu", "Small box", [](TCreateROIDlg* d) { Drag(d, {{2, 2}, {4, 4}}); });
    ExpectLayout(Roi(studyA, "Small box"), "Small box", 64, 40, BoxPoints(2, 2, 4, 4));

    // ... and loaded onto the 128-column image it is doubled; a drag moves it, and Ok closes
    // the gaps of the doubled outline with lines.
    Image* large = ShowImage(w, imageA);
    ASSERT_TRUE(large);
    auto pick = WhenModal<TSelectDatasetDlg>([](TSelectDatasetDlg* s) {
        QTableWidget* grid = s->SelectDatasetList;
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 0) && grid->item(r, 0)->text() == "Small box") grid->selectRow(r);
        s->Ok();
    });
    DrawAndSave(w, large, "ManipulateROIMenu", "Moved box", [](TCreateROIDlg* d) {
        ASSERT_EQ(d->Kind(), kRoiManipulate);
        Drag(d, {{50, 50}, {52, 51}, {53, 51}});
    });
    ExpectLayout(Roi(studyA, "Moved box"), "Moved box", 128, 128, BoxPoints(7, 5, 11, 9));

    // A predefined ROI file given by the handler is loaded the same way; keys reshape it about
    // its centre ('M' mirrors a symmetric box onto itself).
    const QString file = Dataset(ws.Backend()).GetFilename(studyA, "Small box", 0);
    ProtocolState& ps = protocolstate();
    ps.protcreat = 1;
    BeginRecordingText(QStringLiteral("Rec"));
    auto roi = WhenModal<TCreateROIDlg>([](TCreateROIDlg* d) {
        ASSERT_EQ(d->Kind(), kRoiManipulatePredef);
        EXPECT_FALSE(d->CreateROIExitButton->isEnabled());
        QTest::keyClick(d, 'M');
        QTest::mouseClick(d->CreateROIOkButton, Qt::LeftButton);
        auto named = NameDataset("Predef");
        QTest::mouseClick(d->CreateROISaveButton, Qt::LeftButton);
    });
    {
        TCreateROIDlg dlg(w, large, kRoiManipulatePredef, file, w);
        dlg.exec();
        EXPECT_TRUE(dlg.Saved());
    }
    // Mirrored about the vertical line through (6, 6): the same box, drawn the other way round.
    ExpectLayout(Roi(studyA, "Predef"), "Predef", 128, 128,
                 {{8, 4}, {7, 4}, {6, 4}, {5, 4}, {4, 4}, {4, 5}, {4, 6}, {4, 7},
                  {4, 8}, {5, 8}, {6, 8}, {7, 8}, {8, 8}, {8, 7}, {8, 6}, {8, 5}});
    // Its colour index went into the recording before the name.
    EXPECT_EQ(protocolstate().newprotocoltext, QStringList({";Rec", "8", "Predef"}));

    // An unreadable ROI is refused with a message and the dialog goes on as a polygon.
    QFile bad(ws.Home() + "/empty.roi");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.close();
    MessageCapture messages;
    auto cancel = WhenModal<TCreateROIDlg>([](TCreateROIDlg* d) {
        EXPECT_EQ(d->Kind(), kRoiPolygon);
        static_cast<QDialog*>(d)->done(QDialog::Rejected);
    });
    {
        TCreateROIDlg dlg(w, large, kRoiManipulatePredef, ws.Home() + "/empty.roi", w);
        dlg.exec();
    }
    ps.protcreat = 0;
    EXPECT_EQ(messages.Messages().size(), 1);
}

TEST_F(RoiHandlersTest, StatisticsOfRescaledRoisGoIntoRegisters) {
    TProcesWindow* w = Open(studyA);
    Image* small = ShowImage(w, smallA);
    ASSERT_TRUE(small);
    DrawAndSave(w, small, "BoxROIMenu", "Small box", [](TCreateROIDlg* d) { Drag(d, {{2, 2}, {4, 4}}); });
    Image* large = ShowImage(w, imageA);
    ASSERT_TRUE(large);
    DrawAndSave(w, large, "BoxROIMenu", "Outside", [](TCreateROIDlg* d) { Drag(d, {{100, 100}, {120, 110}}); });
    ws.SetIni("ROI", "colororder", "3");

    auto pick = WhenModal<TSelectOrderedDatasetsDlg>([](TSelectOrderedDatasetsDlg* s) {
        for (const char* name : {"Small box", "Outside"}) {
            QTableWidget* grid = s->SelectOrderedDatasetsStringGrid;
            for (int r = 0; r < grid->rowCount(); ++r)
                if (grid->item(r, 0) && grid->item(r, 0)->text() == name) grid->selectRow(r);
            s->Select();
        }
        s->Ok();
    });
    auto stats = WhenModal<TROIStatisticsDlg>([&](TROIStatisticsDlg* d) {
        ASSERT_EQ(d->Count(), 2);
        // The 64-column box (2..4) doubled to 4..8 and closed again: 25 pixels.
        int64_t counts = 0;
        for (int y = 4; y <= 8; ++y)
            for (int x = 4; x <= 8; ++x) counts += large->Pixel(x, y);
        EXPECT_EQ(d->At(0).pixels, 25);
        EXPECT_EQ(d->At(0).counts, counts);
        EXPECT_EQ(d->At(0).color, 3);
        EXPECT_EQ(d->At(1).color, 1);  // missing colour numbers keep the identity order
        EXPECT_EQ(d->At(1).pixels, 21 * 11);
        auto reg = WhenModal<TGetScratchpadRegOffsetDlg>([](TGetScratchpadRegOffsetDlg* r) {
            r->GetScratchpadRegOffsetEdit->setText("30");
            r->Ok();
        });
        QTest::mouseClick(d->SaveButton, Qt::LeftButton);
        EXPECT_TRUE(d->Stored());
        QTest::mouseClick(d->ExitButton, Qt::LeftButton);
    });
    ImagePopupItem(w, large, "ROIStatisticsMenu");
    EXPECT_EQ(w->registers->Register(30), "Small box");
    EXPECT_EQ(w->registers->Register(31), "    25");
    EXPECT_EQ(w->registers->Register(33), "Outside");
    EXPECT_EQ(w->registers->Register(34), QString::asprintf("%6d", 21 * 11));

    // Images wider than 512 columns are refused before anything is picked.
    large->imwidth = 1024;
    MessageCapture messages;
    ImagePopupItem(w, large, "ROIStatisticsMenu");
    large->imwidth = 128;
    EXPECT_EQ(messages.Messages(), QStringList{"Image too large !!"});
}

// The ROI statistics and the numbers of the ROI dialog are those of the dataset's own matrix
// at whatever size the image is shown, and both dialogs say so. A 64 x 64 study with counts
// above 32767; its kidney box stored from a view of 256 columns, (40, 48) to (88, 96), which
// is (10, 12) to (22, 24) of the 64 matrix: 169 pixels wherever it is measured, and the counts
// numpy sums there in the file. The ROI dialog draws the same box at each size.
TEST_F(RoiHandlersTest, RoiNumbersAreTheDatasetsAtEveryDisplaySize) {
    const QString study64 = ws.AddImage(studyA, "Kidneys", 0, 64, 64, 1, [](int, int x, int y) {
        return static_cast<int16_t>(static_cast<uint16_t>(30000 + 50 * x + 7 * y));
    });
    pwtest::AddBoxROI(ws, studyA, "Kidney", 40, 48, 88, 96, 256);
    QString error;
    const std::vector<test::FrameNumbers> numpy =
        test::NumpyFrameNumbers({{Dataset(ws.Backend()).GetFilename(study64), 64, 64, 2, 1, 10, 12, 22, 24}}, &error);
    ASSERT_EQ(numpy.size(), 1u) << error.toStdString();
    const QString counts = QString::number(numpy[0].total);
    const QString note = QStringLiteral("the 64 x 64 matrix of the dataset");

    struct Route {
        const char* what;
        const char* layout;
        const char* popup;  // a popup item after the layout
    };
    const Route routes[] = {
        {"Normal size", "SelectStaticImagesMenu", nullptr},
        {"Normal size, Resize 200 %", "SelectStaticImagesMenu", "ResizeImage200Menu"},
        {"Normal size, Resize 300 %", "SelectStaticImagesMenu", "ResizeImage300Menu"},
        {"Interpolated to 256 x 256", "SelectInterpolatedStaticImagesMenu", nullptr},
        {"Maximal size", "SelectMaxSizeStaticImagesMenu", nullptr},
    };
    auto pick = [](const QString& name) {
        return WhenModal<TSelectOrderedDatasetsDlg>([name](TSelectOrderedDatasetsDlg* s) {
            QTableWidget* grid = s->SelectOrderedDatasetsStringGrid;
            for (int r = 0; r < grid->rowCount(); ++r)
                if (grid->item(r, 0) && grid->item(r, 0)->text() == name) grid->selectRow(r);
            s->Select();
            s->Ok();
        });
    };
    TProcesWindow* w = Open(studyA);
    for (const Route& r : routes) {
        SCOPED_TRACE(r.what);
        w->ClearPage();
        {
            auto layout = pick("Kidneys");
            w->MenuItem(QLatin1String(r.layout))->trigger();
        }
        auto* image = dynamic_cast<Image*>(w->displaymanager->Object(1));
        ASSERT_TRUE(image);
        if (r.popup) ImagePopupItem(w, image, r.popup);
        const int f = image->imwidth / 64;  // shown pixels per matrix pixel
        ASSERT_EQ(image->imwidth, 64 * f);
        ASSERT_GE(f, 2);

        // The ROI dialog: the box over the same matrix pixels, drawn at the size shown.
        bool drawn = false;
        auto roi = WhenModal<TCreateROIDlg>([&](TCreateROIDlg* d) {
            drawn = true;
            Drag(d, {{10 * f, 12 * f}, {22 * f, 24 * f}});
            QTest::mouseClick(d->CreateROIOkButton, Qt::LeftButton);
            EXPECT_EQ(d->CreateROIPixelsText->text(), "169");
            EXPECT_EQ(d->CreateROICountsText->text(), counts);
            EXPECT_EQ(d->CreateROIMatrixLabel->text(), "In " + note);
            QTest::mouseClick(d->CreateROIExitButton, Qt::LeftButton);
        });
        ImagePopupItem(w, image, "BoxROIMenu");
        EXPECT_TRUE(drawn);

        // The statistics of the stored kidney, into registers 40 to 42. Images wider than 512
        // columns are refused before anything is picked.
        if (image->imwidth > 512) continue;
        bool measured = false;
        auto rois = pick("Kidney");
        auto stats = WhenModal<TROIStatisticsDlg>([&](TROIStatisticsDlg* d) {
            measured = true;
            ASSERT_EQ(d->Count(), 1);
            EXPECT_EQ(d->At(0).pixels, 169);
            EXPECT_EQ(QString::number(d->At(0).counts), counts);
            EXPECT_EQ(d->ROIStatisticsMatrixLabel->text(), "Pixels and counts in " + note);
            auto reg = WhenModal<TGetScratchpadRegOffsetDlg>([](TGetScratchpadRegOffsetDlg* g) {
                g->GetScratchpadRegOffsetEdit->setText("40");
                g->Ok();
            });
            QTest::mouseClick(d->SaveButton, Qt::LeftButton);
            QTest::mouseClick(d->ExitButton, Qt::LeftButton);
        });
        ImagePopupItem(w, image, "ROIStatisticsMenu");
        EXPECT_TRUE(measured);
        EXPECT_EQ(w->registers->Register(40), "Kidney");
        EXPECT_EQ(w->registers->Register(41), "   169");
        EXPECT_EQ(w->registers->Register(42), QString::asprintf("%7lld", numpy[0].total));
    }
}

TEST_F(RoiHandlersTest, BoxAndStatisticsRecordedAndReplayedOnAnotherStudy) {
    // ---- record on study A through the Protocol menu and the image's context menu
    TProcesWindow* a = Open(studyA);
    {
        auto create = WhenModal<TCreateProtocolDlg>([](TCreateProtocolDlg* d) {
            d->CreateProtocolNameEdit->setText("Kidney ROI");
            QTest::mouseClick(d->CreateProtocolOkButton, Qt::LeftButton);
        });
        a->MenuItem("CreateProtocolMenu")->trigger();
    }
    Image* image = ShowImage(a, imageA);
    ASSERT_TRUE(image);
    {
        auto message = WhenModal<TGetUserMessageDlg>([](TGetUserMessageDlg* m) {
            m->CreateUserMessageEdit->setText("Draw the kidney");
            m->Ok();
        });
        auto roi = WhenModal<TCreateROIDlg>([](TCreateROIDlg* d) {
            EXPECT_FALSE(d->CreateROIExitButton->isEnabled());
            Drag(d, {{30, 40}, {41, 55}});
            QTest::mouseClick(d->CreateROIOkButton, Qt::LeftButton);
            auto named = NameDataset("Kidney");
            QTest::mouseClick(d->CreateROISaveButton, Qt::LeftButton);  // closes while recording
        });
        ImagePopupItem(a, image, "BoxROIMenu");
    }
    {
        auto pick = WhenModal<TSelectOrderedDatasetsDlg>([](TSelectOrderedDatasetsDlg* s) {
            s->SelectOrderedDatasetsStringGrid->selectRow(0);
            s->Select();
            s->Ok();
        });
        auto stats = WhenModal<TROIStatisticsDlg>([](TROIStatisticsDlg* d) {
            auto reg = WhenModal<TGetScratchpadRegOffsetDlg>([](TGetScratchpadRegOffsetDlg* r) { r->Ok(); });
            QTest::mouseClick(d->SaveButton, Qt::LeftButton);  // closes while recording
        });
        ImagePopupItem(a, image, "ROIStatisticsMenu");
    }
    const QStringList recorded = protocolstate().newprotocoltext;
    EXPECT_EQ(recorded, QStringList({";Kidney ROI", "1202 1;Box", "1", "Draw the kidney", "8", "Kidney", "1207;ROI statistics",
                                     "1", "Kidney", "-", "20"}));
    a->MenuItem("EndProtocolMenu")->trigger();
    const QStringList regsA = {a->registers->Register(20), a->registers->Register(21), a->registers->Register(22)};
    EXPECT_EQ(regsA[0], "Kidney");
    EXPECT_EQ(regsA[1], QString::asprintf("%6d", 12 * 16));

    // ---- replay on study B: the protocol supplies colour, name and ROI list; the user draws
    TProcesWindow* b = Open(studyB);
    auto roi = WhenModal<TCreateROIDlg>([](TCreateROIDlg* d) {
        Drag(d, {{30, 40}, {41, 55}});
        QTest::mouseClick(d->CreateROIOkButton, Qt::LeftButton);
        QTest::mouseClick(d->CreateROISaveButton, Qt::LeftButton);
    });
    auto pickprotocol = WhenModal<TSelectProtocolDlg>([](TSelectProtocolDlg* d) {
        QTableWidget* grid = d->SelectProtocolList;
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 0) && grid->item(r, 0)->text() == "Kidney ROI") grid->selectRow(r);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    b->MenuItem("SelectProtocolMenu")->trigger();
    // The replay has cleared the page and waits for its first tick: the image is put where the
    // recording had it (layout steps are not part of this protocol).
    ASSERT_TRUE(ShowImage(b, imageB));
    ASSERT_TRUE(SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; }));
    EXPECT_EQ(b->registers->Register(20), regsA[0]);
    EXPECT_EQ(b->registers->Register(21), regsA[1]);
    EXPECT_EQ(b->registers->Register(22), regsA[2]);
    ExpectLayout(Roi(studyA, "Kidney"), "Kidney", 128, 128, BoxPoints(30, 40, 41, 55));
    ExpectLayout(Roi(studyB, "Kidney"), "Kidney", 128, 128, BoxPoints(30, 40, 41, 55));
}

TEST_F(RoiHandlersTest, DialogsKeepASizeLargerThanTheirLayout) {
    TProcesWindow* w = Open(studyA);
    Image* image = ShowImage(w, imageA);
    ASSERT_TRUE(image);
    const QString ini = settings().PrivateIniFilename;
    struct Case {
        const char* key;
        QSize designed;
        std::function<QDialog*()> make;
    } cases[] = {
        {"CreateROI", {706, 595}, [&]() -> QDialog* { return new TCreateROIDlg(w, image, kRoiBox, {}, w); }},
        {"ROIStatistics", {638, 400},
         [&]() -> QDialog* { return new TROIStatisticsDlg(w, image, {}, w->registers.get()); }},
        {"ImageView", {421, 447}, [&]() -> QDialog* { return new TImageViewDlg(w, image, w); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // No size kept: the designed size where it is larger than the layout both ways, and a
        // dialog left at the designed size keeps nothing.
        std::unique_ptr<QDialog> d(c.make());
        const QSize computed = d->sizeHint();
        const bool above = c.designed.width() > computed.width() && c.designed.height() > computed.height();
        EXPECT_EQ(d->size(), above ? c.designed : computed);
        // Left at the size it was shown at, it keeps nothing either: the layout's size for
        // this image must not hold a later, smaller one.
        d.reset();
        EXPECT_EQ(IniFile(ini).ReadString("dialogsize", c.key, "none"), "none");
        d.reset(c.make());
        d->resize(c.designed);
        d.reset();
        EXPECT_EQ(IniFile(ini).ReadString("dialogsize", c.key, "none"), "none");
        // A kept size larger both ways is taken; the size the dialog is left at is kept.
        const QSize larger = computed + QSize(40, 30);
        IniFile(ini).WriteString("dialogsize", c.key, QString::asprintf("%d.4,%d", larger.width(), larger.height()));
        d.reset(c.make());
        EXPECT_EQ(d->size(), larger);
        d->resize(larger + QSize(5, 6));
        d.reset();
        EXPECT_EQ(IniFile(ini).ReadString("dialogsize", c.key, ""),
                  QString::asprintf("%d,%d", larger.width() + 5, larger.height() + 6));
        // Smaller than the layout in one direction: the layout's size.
        IniFile(ini).WriteString("dialogsize", c.key, QString::asprintf("%d,%d", larger.width(), computed.height()));
        d.reset(c.make());
        EXPECT_EQ(d->size(), computed);
        d.reset();
        // Left at that layout size, the user's kept size stays as it was.
        EXPECT_EQ(IniFile(ini).ReadString("dialogsize", c.key, ""), QString::asprintf("%d,%d", larger.width(), computed.height()));
    }
}

TEST_F(RoiHandlersTest, OverlayColourOrderDialogAndReplay) {
    TProcesWindow* w = Open(studyA);
    ASSERT_TRUE(w->MenuItem("SetROIOverlayColorOrderMenu")->isEnabled());
    // Short and damaged stored orders keep the identity where numbers are missing or bad.
    ws.SetIni("ROI", "overlaycolororder", "4, 2,99,x");
    auto dlg = WhenModal<TSetROIOverlayColorOrderDlg>([](TSetROIOverlayColorOrderDlg* d) {
        ASSERT_EQ(d->SetROIOverlayColorOrderComboBox[0]->count(), 16);
        EXPECT_EQ(d->SetROIOverlayColorOrderComboBox[0]->currentIndex(), 4);
        EXPECT_EQ(d->SetROIOverlayColorOrderComboBox[1]->currentIndex(), 2);
        EXPECT_EQ(d->SetROIOverlayColorOrderComboBox[2]->currentIndex(), 2);
        EXPECT_EQ(d->SetROIOverlayColorOrderComboBox[3]->currentIndex(), 3);
        EXPECT_EQ(d->SetROIOverlayColorOrderComboBox[15]->currentIndex(), 15);
        d->SetROIOverlayColorOrderComboBox[0]->setCurrentIndex(1);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    w->MenuItem("SetROIOverlayColorOrderMenu")->trigger();
    const QString ini = settings().PrivateIniFilename;
    EXPECT_EQ(IniFile(ini).ReadString("ROI", "overlaycolororder", ""), "1,2,2,3,4,5,6,7,8,9,10,11,12,13,14,15");

    // Overlays take the order: the first ROI loaded is drawn in colour 1.
    Image* image = ShowImage(w, imageA);
    ASSERT_TRUE(image);
    DrawAndSave(w, image, "BoxROIMenu", "Overlay", [](TCreateROIDlg* d) { Drag(d, {{10, 10}, {20, 20}}); });
    auto pick = WhenModal<TSelectOrderedDatasetsDlg>([](TSelectOrderedDatasetsDlg* s) {
        s->SelectOrderedDatasetsStringGrid->selectRow(0);
        s->Select();
        s->Ok();
    });
    ImagePopupItem(w, image, "AddROIMenu");
    ASSERT_EQ(image->nrois, 1);
    EXPECT_EQ(image->ROI(0)->GetColor(), EGAColors[1]);

    // Replays: a good line is written; a short line and one out of range stop the replay.
    struct Case {
        const char* line;
        bool written;
    } cases[] = {
        {"3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,0", true},
        {"1,2,3", false},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        IniFile(ini).WriteString("ROI", "overlaycolororder", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
        MessageCapture messages;
        ProtocolState& s = protocolstate();
        s.protocoltext[0] = QStringList{"1217;Set ROI overlay color order", QString::fromLatin1(c.line), "0;End"};
        s.curprotocolline = 0;
        s.protindex = 0;
        s.protocol = 1;
        w->SetProtocolTimer(true);
        ASSERT_TRUE(SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; }));
        EXPECT_EQ(IniFile(ini).ReadString("ROI", "overlaycolororder", ""),
                  c.written ? QString::fromLatin1(c.line) : QString("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"));
        EXPECT_EQ(messages.Messages().isEmpty(), c.written);
    }
}

}  // namespace
}  // namespace scint
