// A protocol made of the processing window's display functions, recorded on one study through
// the real menu items and replayed from the Protocol menu on another study: a normal-size
// layout, a snake of nine frames, a text field that shows study registers, three fused
// SPECT/CT views with a CT window on them and a cine. The replayed page must match the
// recorded one object for object, with the second study's datasets and register texts.
#include "admin/selectiondialogs.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/pagedump.h"
#include "display/textfield.h"
#include "display/textfielddialogs.h"
#include "platform/messages.h"
#include "admin/pickers.h"
#include "admin/protocoladmin.h"
#include "protocol/protocolstate.h"
#include "pw_page.h"
#include "reports_fixture.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/protocol.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include "testutil.h"

namespace scint {
namespace {

using namespace pwtest;

// The generators take frame or slice, then x and y, both from 0. On the 128 x 128 static image
// this one runs from 0 to 127 + 127 = 254.
int16_t Ramp(int, int x, int y) { return int16_t(x + y); }
int16_t Frames(int frame, int x, int) { return int16_t(10 * frame + x); }
int16_t Blob(int slice, int x, int y) { return int16_t(10 + x + 2 * y + 3 * slice); }
// CT values carry an offset of 1000, so 0 on the Hounsfield scale is stored as 1000. Across the 64
// columns they run from 1000 to 1630, and the CT window limits checked in the test are on this
// stored scale.
int16_t Hounsfield(int, int x, int) { return int16_t(1000 + 10 * x); }

// Fixture with two studies that hold datasets of the same names and pixels but different patients.
// The Pick helpers only queue an answer with the driver, so each must be called before the menu
// click that opens its dialog. The window helpers look objects up on the page afterwards.
class ProtocolReplayTest : public ReportsTest {
protected:
    // The base class goes first: it prepares the workspace and the first study, which the loop
    // below fills together with the new one.
    void SetUp() override {
        ReportsTest::SetUp();
        other = ws.AddStudy("Bone scan", "Second^Patient", "19600202-2222");
        // Both studies alike in their data, so that the replay must give the same page; their
        // registers hold their own patients.
        for (const QString& s : {study, other}) {
            ws.AddImage(s, "Anterior", 0, 128, 128, 1, Ramp);
            ws.AddImage(s, "Dynamic", 1, 64, 64, 12, Frames);
            ws.AddImage(s, "SPECT", DatasetTypeCode::Tomographic, 128, 128, 64, Blob, 4.0f);
            // AddImage returns the id of the new dataset, which is then marked as CT. The SPECT
            // volume gets no such mark here.
            ws.SetModality(ws.AddImage(s, "CT", DatasetTypeCode::Tomographic, 64, 64, 16, Hounsfield, 4.0f), "CT");
        }
        studyinfodata first, second;
        first.patientname = "Test^Patient";
        first.patientid = "19450101-1234";
        second.patientname = "Second^Patient";
        second.patientid = "19600202-2222";
        // The registers are filled before a window is opened. The text field later reads the name
        // from register 1 and the id from register 2.
        ws.FillStudyRegisters(study, first);
        ws.FillStudyRegisters(other, second);
    }
    void TearDown() override {
        // The protocol state is shared by the whole process. A test that stops at a failed ASSERT
        // may still be recording or replaying, and without this reset the next test would start in
        // that state.
        ResetProtocolState();
        ReportsTest::TearDown();
    }
    // Selects the row of each name in turn and runs take after it, so the order of names is the
    // order of picking. take runs once per name even when no row matched, and then acts on
    // whatever was selected before.
    void PickRows(QTableWidget* grid, const QStringList& names, const std::function<void()>& take) {
        for (const QString& name : names) {
            for (int r = 0; r < grid->rowCount(); ++r)
                if (grid->item(r, 0) && grid->item(r, 0)->text() == name) grid->selectRow(r);
            take();
        }
    }
    void PickOrdered(const QStringList& names) {
        // The handler runs after this function has returned, so names is captured by value. An
        // ASSERT inside it leaves the handler only, not the test.
        driver.Next([this, names](QDialog* d) {
            auto* dlg = dynamic_cast<TSelectOrderedDatasetsDlg*>(d);
            ASSERT_TRUE(dlg) << "the ordered picker is not up";
            PickRows(dlg->SelectOrderedDatasetsStringGrid, names, [dlg] { dlg->Select(); });
            dlg->Ok();
        });
    }
    void PickOne(const QString& name) {
        driver.Next([this, name](QDialog* d) {
            auto* dlg = dynamic_cast<TSelectDatasetDlg*>(d);
            ASSERT_TRUE(dlg) << "the dataset picker is not up";
            // This picker takes the row that is selected when Ok is called, so nothing is done per
            // name.
            PickRows(dlg->SelectDatasetList, {name}, [] {});
            dlg->Ok();
        });
    }
    void PickStudyDatasets(const QStringList& names) {
        driver.Next([this, names](QDialog* d) {
            auto* dlg = dynamic_cast<TSelectStudyDatasetDlg*>(d);
            ASSERT_TRUE(dlg) << "the study-dataset picker is not up";
            EXPECT_EQ(dlg->windowTitle(), "Select SPECT and then CT dataset");
            // Order matters: the first name becomes the SPECT volume and the second the CT laid
            // over it, as the title asks.
            PickRows(dlg->SelectStudyDatasetList, names, [dlg] { dlg->SelectDataset(); });
            dlg->Ok();
        });
    }
    // Page objects are numbered from 1 up to and including ObjectCount. Returns the first text
    // field or null; the page keeps ownership.
    static TextField* FieldOf(TProcesWindow* w) {
        for (int n = 1; n <= w->displaymanager->ObjectCount(); ++n)
            if (auto* f = dynamic_cast<TextField*>(w->displaymanager->Object(n))) return f;
        return nullptr;
    }
    // The views come in page order, so an index here can be compared with the viewing mode.
    static std::vector<DualVolumeImage*> FusedViews(TProcesWindow* w) {
        std::vector<DualVolumeImage*> v;
        for (int n = 1; n <= w->displaymanager->ObjectCount(); ++n)
            if (auto* view = dynamic_cast<DualVolumeImage*>(w->displaymanager->Object(n))) v.push_back(view);
        return v;
    }
    // Both studies use the same dataset names, so only the path tells whose data a replayed image
    // shows.
    QString PathOf(const QString& studyId, const QString& name) {
        return Dataset(ws.Backend()).GetFilename(studyId, name, 0);
    }

    QString other;
};

// Records each step through its menu item, checks the stored protocol text and keeps a dump of the
// page. The protocol is then run in a window on the other study and the two dumps are compared.
TEST_F(ProtocolReplayTest, DisplayProtocolRecordedOnOneStudyReplaysOnAnother) {
    TProcesWindow* w = Open(study);
    driver.Next([](QDialog* d) {
        auto* dlg = dynamic_cast<TCreateProtocolDlg*>(d);
        ASSERT_TRUE(dlg);
        dlg->CreateProtocolNameEdit->setText("Display routine");
        dlg->Ok();
    });
    Click(w, "CreateProtocolMenu");
    ASSERT_EQ(protocolstate().protcreat, 1);

    Click(w, "SetPageSize1024X1280Menu");
    PickOrdered({"Anterior"});
    Click(w, "SelectStaticImagesMenu");
    PickOne("Dynamic");
    Click(w, "Snake9_256Menu");
    // One static image and nine snake frames.
    ASSERT_EQ(w->displaymanager->ObjectCount(), 10);

    // A text field at the foot of the page whose lines name registers 1 and 2.
    driver.Next([](QDialog* d) {
        auto* c = dynamic_cast<TCreateTextFieldDlg*>(d);
        ASSERT_TRUE(c);
        // The field ends at 768 + 256 = 1024, the right edge of the page, and at 1120 + 64 = 1184,
        // above its foot at 1280. The same four numbers come back in the recorded step.
        c->CreateTextFieldXEdit->setText("768");
        c->CreateTextFieldYEdit->setText("1120");
        c->CreateTextFieldWidthEdit->setText("256");
        c->CreateTextFieldHeightEdit->setText("64");
        c->Ok();
    });
    Click(w, "InsertTextFieldMenu");
    ASSERT_TRUE(w->textfieldediting);
    w->TextFieldEdit2->setPlainText("Name #001\nID #002");
    // Leaving the editor completes the field, so its lines are read only after this click.
    w->EditExitButton->click();
    TextField* field = FieldOf(w);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->ExpandedLine(0), "Name Test^Patient");
    EXPECT_EQ(field->ExpandedLine(1), "ID 19450101-1234");

    // Three fused views, a CT window on the transverse one.
    PickStudyDatasets({"SPECT", "CT"});
    Click(w, "Insert3DualVolumeImages_256Menu");
    std::vector<DualVolumeImage*> fused = FusedViews(w);
    ASSERT_EQ(fused.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        // The views are inserted in the order of their viewing modes, 0 to 2.
        EXPECT_EQ(fused[size_t(k)]->ViewingMode(), k);
        EXPECT_EQ(fused[size_t(k)]->kind2, kKindCT);
    }
    EXPECT_EQ(w->workimage.get(), fused[0]);
    // The popup is opened 5 pixels inside the first view, so the window is applied to that one.
    ASSERT_TRUE(PopupItem(w, {fused[0]->xpos + 5, fused[0]->ypos + 5}, "DualVolumeImageCTWindow3"));
    ASSERT_EQ(MenuItemCaption(w->MenuItem("DualVolumeImageCTWindow3")), "Abdomen");
    // Centre 40 and width 400 give -160 to 240, which is 840 to 1240 with the offset of 1000.
    EXPECT_EQ(fused[0]->upper2, 1240);  // 40,400
    EXPECT_EQ(fused[0]->lower2, 840);

    PickOne("Dynamic");
    Click(w, "Cine128ImageMenu");
    Click(w, "EndProtocolMenu");
    ASSERT_EQ(protocolstate().protcreat, 0);

    bool found = false;
    const QStringList stored = Protocol(ws.Backend()).GetProtocolText("Display routine", &found);
    ASSERT_TRUE(found);
    // What the steps recorded, the object numbers of the page among them.
    const QStringList expected = {";Display routine",
                                  "1604 4;1024 x 1280",
                                  "1024 1280",
                                  "1001;Normal size",
                                  "Anterior",
                                  "-",
                                  "1007 12;Snake 9 256 x 256",
                                  "Dynamic",
                                  "1117 3;Insert textfield",
                                  "3",
                                  "768 1120 256 64 0 12 8 0",
                                  "3",
                                  "Name #001",
                                  "ID #002",
                                  "",
                                  "1004 7;Dual volume images 3x256x256",
                                  "SPECT",
                                  "CT",
                                  "-",
                                  "1040 3;Abdomen",
                                  "12",
                                  "40,400",
                                  "1005 1;Cine 128 x 128",
                                  "Dynamic",
                                  "0;End"};
    // Compared as one string, so a missing or extra line fails too. The 12 under "Abdomen" is the
    // first fused view: the static image, nine frames and the text field come before it.
    EXPECT_EQ(stored.join("\n").toStdString(), expected.join("\n").toStdString());
    // 1 static image, 9 frames, 1 text field, 3 fused views and 1 cine.
    ASSERT_EQ(w->displaymanager->ObjectCount(), 15);
    const QStringList page = DumpPageObjects(*w->displaymanager);
    // The field's dump line carries its lines as typed, references and all.
    ASSERT_EQ(page.size(), 15);
    // The list counts from 0, so entry 10 is object 11. Because the references stay unexpanded,
    // the dumps of two patients can be equal.
    EXPECT_TRUE(page[10].contains("lines [Name #001|ID #002|]")) << page[10].toStdString();

    // ---- replayed on the other study from its Protocol menu
    TProcesWindow* o = Open(other);
    // Set up before the replay starts, so that a message from any step is caught and fails the
    // test below.
    MessageCapture messages;
    driver.Next([](QDialog* d) {
        auto* dlg = dynamic_cast<TSelectProtocolDlg*>(d);
        ASSERT_TRUE(dlg);
        QTableWidget* grid = dlg->SelectProtocolList;
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 0) && grid->item(r, 0)->text() == "Display routine") grid->selectRow(r);
        QTest::mouseClick(dlg->OkButton, Qt::LeftButton);
    });
    Click(o, "SelectProtocolMenu");
    // protocol goes back to 0 when the replay has ended; the page is complete only then.
    ASSERT_TRUE(SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; }));
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    EXPECT_EQ(o->StatusBarText->text(), "End");
    EXPECT_EQ(o->pagewidth, 1024);
    EXPECT_EQ(o->pageheight, 1280);
    EXPECT_EQ(DumpPageObjects(*o->displaymanager).join("\n").toStdString(), page.join("\n").toStdString());

    // The other study's datasets and registers.
    const std::vector<DualVolumeImage*> replayed = FusedViews(o);
    ASSERT_EQ(replayed.size(), 3u);
    // The dump comparison does not prove whose data is shown, so the file paths are checked
    // against the second study.
    EXPECT_EQ(replayed[0]->FileName(), PathOf(other, "SPECT"));
    EXPECT_EQ(replayed[0]->Header2().name, "CT");
    EXPECT_EQ(replayed[0]->upper2, 1240);
    EXPECT_EQ(o->workimage.get(), replayed[0]);
    EXPECT_EQ(o->dualvolumecinelist.size(), 2u);
    EXPECT_EQ(dynamic_cast<Image*>(o->displaymanager->Object(1))->FileName(), PathOf(other, "Anterior"));
    // Object 15 is the cine, the last step recorded.
    EXPECT_EQ(dynamic_cast<Image*>(o->displaymanager->Object(15))->FileName(), PathOf(other, "Dynamic"));
    TextField* shown = FieldOf(o);
    ASSERT_TRUE(shown);
    // The same typed line now expands from the second study's registers.
    EXPECT_EQ(shown->ExpandedLine(0), "Name Second^Patient");
    EXPECT_EQ(shown->ExpandedLine(1), "ID 19600202-2222");
}

}  // namespace
}  // namespace scint
