// The function-code table against the processing window: every menu item that has its
// function is recorded and replayed, and what the recording wrote is exactly what the replay
// reads, after which the replay goes on or waits as the table says. Items bound later are
// taken in by the same test without a change here.
#include "display/displaymanager.h"
#include "display/dualimage.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "display/volumeimage.h"
#include "display/reportpanel.h"
#include "display/studyheader.h"
#include "display/textfield.h"
#include "protocol/functiontable.h"
#include "protocol/protocolstate.h"
#include "protocol/protocoltext.h"
#include "curves_fixture.h"
#include "reports_fixture.h"
#include "store/config.h"
#include "store/dataset.h"

#include <QAction>
#include <QToolButton>
#include <QDir>
#include <QSet>
#include <QTimer>

namespace scint {
namespace {

using pwtest::ReportsTest;

class FunctionTableTest : public ReportsTest {
protected:
    void SetUp() override {
        ReportsTest::SetUp();
        image = ws.AddImage(study, "Anterior", 0, 64, 64, 1, [](int, int x, int y) { return int16_t(x * y); });
        photo = ws.AddRGB(study, "Photo", 64, 32, [](int x, int) { return uint32_t(x) << 16; });
        slices = ws.AddImage(study, "Slices", 4, 32, 32, 8, [](int f, int x, int) { return int16_t(f + x); }, 4.0f);
        dynamic = ws.AddImage(study, "Dynamic", 1, 32, 32, 6, [](int f, int x, int) { return int16_t(f * x); });
        pwtest::AddBoxROI(ws, study, "Box", 4, 4, 11, 11, 32);
        QDir().mkpath(ws.Home() + QStringLiteral("/import"));
        ws.SetIni("printer", "device", ws.Home() + QStringLiteral("/table.pdf"));
    }

    // The same page before the recording and before the replay: one object of each kind
    // that functions act on, the object of `type` selected.
    void PreparePage(TProcesWindow* w, int type) {
        w->ClearPage();
        DisplayManager& page = *w->displaymanager;
        auto store = std::make_shared<CatalogueStudyRecords>(DefaultStudyHeaderContext(ws.Backend()), study);
        auto header = std::make_unique<StudyHeader>(&page, store);
        ASSERT_EQ(page.PlaceObject(header), 0);
        auto panel = std::make_unique<DTPAReportPanel>(&page, std::weak_ptr<RenographyReportSource>(), 2, 256, 128);
        ASSERT_EQ(page.PlaceObject(panel), 0);
        auto field = std::make_unique<TextField>(&page, 0, 0, 256, 64);
        ASSERT_EQ(page.PlaceObject(field), 0);
        auto img = Image::Open(&page, Dataset(ws.Backend()).GetFilename(image), 0);
        ASSERT_TRUE(img);
        img->Read(1);
        img->SetSize(128, 128);
        ASSERT_EQ(page.PlaceObject(img), 0);
        auto rgb = RGBImage::Open(&page, Dataset(ws.Backend()).GetFilename(photo), 0);
        ASSERT_TRUE(rgb);
        ASSERT_EQ(page.PlaceObject(rgb), 0);
        const QString a = Dataset(ws.Backend()).GetFilename(image);
        auto dual = DualImage::Open(&page, a, a, 0);
        ASSERT_TRUE(dual);
        dual->Read(1);
        dual->SetSize(128, 128);
        ASSERT_EQ(page.PlaceObject(dual), 0);
        auto volume = VolumeImage::Open(&page, Dataset(ws.Backend()).GetFilename(slices), 0);
        ASSERT_TRUE(volume);
        volume->Read(-1);
        volume->SetSize(128, 128);
        ASSERT_EQ(page.PlaceObject(volume), 0);
        page.selected = 0;
        for (int n = 1; n <= page.ObjectCount(); ++n)
            if (page.Entry(n)->type == type) page.selected = n;
        page.Refresh();
    }

    // The kinds of object PreparePage puts on the page.
    static bool OnPage(int type) {
        return type < 0 || type == kDisplayImage || type == kDisplayReportPanel || type == kDisplayStudyHeader ||
               type == kDisplayTextField || type == kDisplayRGBImage || type == kDisplayDualImage ||
               type == kDisplayVolumeImage;
    }
    QString image, photo, slices, dynamic;
};

TEST_F(FunctionTableTest, EveryBoundItemReplaysExactlyWhatItRecorded) {
    TProcesWindow* w = Open(study);
    ProtocolState& s = protocolstate();
    QSet<QString> done, unrecorded;
    int covered = 0;
    for (const FunctionRow& row : FunctionTable()) {
        if (!row.item || !row.record) continue;
        const QString name = QLatin1String(row.item);
        // A sub-protocol call moves the replay to another level; the engine's tests cover it.
        // Dual volumes take a registration of two volumes that this page does not make.
        // The ejection fraction is worked with the mouse on a gated study (test_efmenu.cpp).
        if (row.code == 2001 || done.contains(name) || !OnPage(row.objecttype)) continue;
        if (name == QLatin1String("CreateEFCurveMenu")) continue;
        QAction* item = w->MenuItem(name);
        if (!item || !w->HasHandler(item)) continue;
        done.insert(name);
        SCOPED_TRACE(name.toStdString());

        // Recording.
        ResetProtocolState();
        w->SetProtocolTimer(false);
        PreparePage(w, row.objecttype);
        s.protcreat = 1;
        s.newprotocoltext = {QStringLiteral(";Table")};
        driver.datasetname = QStringLiteral("T%1").arg(row.code);
        item->trigger();
        // Text edited in place is recorded when the editing ends.
        if (w->textfieldediting || w->imagetextediting) w->EditExitButton->click();
        const QStringList recorded = s.newprotocoltext.mid(1);
        if (recorded.isEmpty()) {
            // A gesture that finishes under the mouse (pan, move, resize into room the click
            // did not have) records at its end, not at the click: not judged here.
            unrecorded.insert(name);
            continue;
        }
        // Editing a text field records a fixed caption whichever item started it.
        const QString caption = row.code == 1118 ? QStringLiteral("Edit textfield")
                                                 : item->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
        EXPECT_EQ(recorded[0], RecordedStepLine(row, caption));
        // The step line leads back to the same item.
        const std::optional<StepLine> step = ParseStepLine(recorded[0]);
        ASSERT_TRUE(step);
        const FunctionRow* replayed = FindFunctionRow(step->functioncode, step->subcode);
        ASSERT_TRUE(replayed);
        EXPECT_STREQ(replayed->item, row.item);

        // Replay on the same page.
        ResetProtocolState();
        PreparePage(w, row.objecttype);
        s.protocoltext[0] = recorded + QStringList{QStringLiteral("0;End")};
        s.curprotocolline = 0;
        s.protocol = 1;
        s.runner = w;
        w->ProtocolManager();
        switch (replayed->replay) {
        case StepReplay::Waits:
            // Only the step line is read; the user goes on by running the function by hand.
            EXPECT_EQ(s.curprotocolline, 1);
            EXPECT_EQ(s.protocol, 1);
            EXPECT_FALSE(w->ProtocolTimer->isActive());
            item->trigger();
            EXPECT_EQ(s.curprotocolline, recorded.size());
            EXPECT_TRUE(w->ProtocolTimer->isActive());
            break;
        case StepReplay::RunsThenWaits:
            EXPECT_EQ(s.curprotocolline, recorded.size());
            EXPECT_EQ(s.protocol, 1);
            EXPECT_FALSE(w->ProtocolTimer->isActive());
            break;
        case StepReplay::Stops:
            EXPECT_EQ(s.protocol, 0);
            break;
        default:
            EXPECT_EQ(s.curprotocolline, recorded.size()) << "the replay read other lines than were recorded";
            EXPECT_EQ(s.protocol, 1) << "the replay stopped";
            EXPECT_TRUE(w->ProtocolTimer->isActive()) << "the step did not end";
            // The next tick reads the end line: nothing was left over.
            w->ProtocolManager();
            EXPECT_EQ(s.protocol, 0);
            break;
        }
        w->SetProtocolTimer(false);
        ++covered;
    }
    // The functions of these Parts are bound; later ones join the loop above.
    for (const char* name : {"SaveReportMenu", "LoadReportMenu", "SaveReportAsJPEGFileMenu", "SaveReportAsRGBdatasetMenu",
                             "SendReportToPACSMenu", "PrintReportMenu", "SetReportPanelAttributesMenu", "ChangeStudyMenu",
                             "DisplayStudyheaderMenu", "EditStudyHeaderMenu", "EditDisplayedStudyHeaderMenu",
                             "SetStudyHeaderAttributesMenu", "CreateCurvesFromROIMenu",
                             "CurveAddSubtractMenu", "CurveGeometricMeanMenu", "CurveSmoothingMenu"})
        EXPECT_TRUE(done.contains(QLatin1String(name)) && !unrecorded.contains(QLatin1String(name))) << name;
    EXPECT_GE(covered, 12);
}

TEST(FunctionTable, RowsAreConsistent) {
    QSet<QString> items;
    for (const FunctionRow& row : FunctionTable()) {
        // A row is found by its own code and sub-code.
        EXPECT_EQ(FindFunctionRow(row.code, row.subcode == kAnySubcode ? 12345 : row.subcode), &row)
            << row.code << " " << row.subcode;
        if (row.record) {
            // What an item records is a step line that replays through the same item.
            const std::optional<StepLine> step = ParseStepLine(QLatin1String(row.record) + QStringLiteral(";x"));
            ASSERT_TRUE(step) << row.record;
            const FunctionRow* back = FindFunctionRow(step->functioncode, step->subcode);
            ASSERT_TRUE(back) << row.record;
            EXPECT_STREQ(back->item, row.item) << row.record;
        }
        if (row.item) items.insert(QLatin1String(row.item));
    }
    // The engine's waiting codes are those of the table.
    for (int code : {1002, 1008, 1013, 1016, 1023, 1071, 1122, 1123, 1212, 1215, 1235, 1304, 1600, 1601, 1607, 1700})
        EXPECT_TRUE(IsWaitingCode(code)) << code;
    for (int code : {100, 1000, 1004, 1208, 1602, 1606, 2001, 1026}) EXPECT_FALSE(IsWaitingCode(code)) << code;
    EXPECT_EQ(RecordedStepLine(*FindFunctionRow(1201, 0), "Polygon"), "1201 1;Polygon");
    EXPECT_EQ(RecordedStepLine(*FindFunctionRow(1240, 0), "Curve smoothing"), "1240 0;Curve smoothing");
    EXPECT_EQ(StepItem(1600, 1).kind, StepKind::NoItem);  // a print step waits for the user
    EXPECT_EQ(StepItem(1606, 0).item, "CopyReportToClipboardMenu");
}

}  // namespace
}  // namespace scint
