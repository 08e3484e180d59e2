// The study functions of the processing window: another study for its pickers, the study
// header placed and recorded only when there is room, and the study's record edited.
#include "admin/selectiondialogs.h"
#include "admin/studyeditdlg.h"
#include "display/displaymanager.h"
#include "display/image.h"
#include "display/studyheader.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "reports_fixture.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/studyinfo.h"

#include <QAction>
#include <QLineEdit>
#include <QTableWidget>

namespace scint {
namespace {

using pwtest::ReportsTest;

using StudyFunctions = ReportsTest;

// The handler given to driver.Next has to be set before the click that opens the dialog: it runs
// during that click, so what it stored in text can be checked right after Click returns.
TEST_F(StudyFunctions, ChangeStudyMakesThePickersListTheOtherStudy) {
    const QString other = ws.AddStudy("Bone SPECT", "Test^Patient", "19450101-1234");
    // This report belongs to the other study only, so its name in the picker tells which study was
    // listed.
    ws.AddRaw(other, "Other report", 13, 0, 0, 1, 0, QByteArray(16, '\0'));
    current().CurStudyID = study;
    TProcesWindow* w = Open(study);
    QString text;
    driver.Next([&](QDialog* d) {
        auto* b = dynamic_cast<TSelectPatientStudyDlg*>(d);
        ASSERT_TRUE(b);
        // indexOf gives -1 for a study that isn't offered, and the check stops the handler before
        // that reaches selectRow. An ASSERT in here leaves only the lambda, not the test, so text
        // then stays empty and the checks after the click fail.
        const int row = int(b->StudyIDs().indexOf(other));
        ASSERT_GE(row, 0);
        b->SelectPatientStudyStudyStringGrid->selectRow(row);
        b->Ok();
        text = b->SelectedStudyText;
    });
    Click(w, "ChangeStudyMenu");
    EXPECT_EQ(w->studyid, other);
    EXPECT_EQ(current().CurStudyID, other);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(w->windowTitle(), text);
    // The window's own study keeps the page and the registers.
    EXPECT_EQ(w->initialstudyid, study);

    QStringList listed;
    driver.Next([&](QDialog* d) {
        auto* s = dynamic_cast<TSelectDatasetDlg*>(d);
        ASSERT_TRUE(s);
        for (int r = 0; r < s->SelectDatasetList->rowCount(); ++r) listed << s->SelectDatasetList->item(r, 0)->text();
        // Rejected because only the names are wanted; no report is to be loaded.
        d->done(QDialog::Rejected);
    });
    Click(w, "LoadReportMenu");
    EXPECT_EQ(listed, QStringList{"Other report"});
}

TEST_F(StudyFunctions, StudyHeaderIsRecordedOnlyWhenItFoundRoom) {
    TProcesWindow* w = Open(study);
    ProtocolState& s = protocolstate();
    // Set before the click, so that the click adds its line to newprotocoltext. The line put there
    // first shows that recording appends and doesn't replace.
    s.protcreat = 1;
    s.newprotocoltext = {";Rec"};
    Click(w, "DisplayStudyheaderMenu");
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    EXPECT_EQ(w->displaymanager->Entry(1)->type, kDisplayStudyHeader);
    EXPECT_EQ(s.newprotocoltext, (QStringList{";Rec", "1112;Insert study header"}));

    // A full page: nothing placed, nothing recorded.
    const QString big = ws.AddImage(study, "Whole", 0, 64, 64, 1, [](int, int, int) { return int16_t(1); });
    // The header has to go first, or the page-sized image would itself find no room.
    w->ClearPage();
    auto image = Image::Open(w->displaymanager.get(), Dataset(ws.Backend()).GetFilename(big), 0);
    ASSERT_TRUE(image);
    // The 64 x 64 image is stretched to the whole page, which leaves no space for a header.
    image->SetSize(w->pagewidth, w->pageheight);
    ASSERT_EQ(w->displaymanager->PlaceObject(image), 0);
    MessageCapture messages;
    Click(w, "DisplayStudyheaderMenu");
    EXPECT_EQ(w->displaymanager->ObjectCount(), 1);
    // Still the two lines from the first click: a command recorded before its placement was known
    // to succeed would make a third.
    EXPECT_EQ(s.newprotocoltext, (QStringList{";Rec", "1112;Insert study header"}));
    EXPECT_EQ(messages.Messages(), QStringList{"No room for image on display"});
}

TEST_F(StudyFunctions, StudyRecordIsEditedWithOrWithoutAHeaderOnThePage) {
    TProcesWindow* w = Open(study);
    driver.Next([](QDialog* d) {
        auto* e = dynamic_cast<TEditStudyHeaderDlg*>(d);
        ASSERT_TRUE(e);
        e->EditStudyHeaderIsotopeEdit->setText(QStringLiteral("Tc-99m"));
        e->Ok();
    });
    Click(w, "EditStudyHeaderMenu");
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
    studyinfodata info;
    // Read back from the store, which shows that Ok saved the record and didn't just change the
    // dialog.
    ASSERT_TRUE(ReadStudyData(DefaultStudyHeaderContext(ws.Backend()), study, &info));
    EXPECT_EQ(info.isotope, "Tc-99m");

    // Through the header on the page: its popup item, recorded with the header's number.
    Click(w, "DisplayStudyheaderMenu");
    auto* header = dynamic_cast<StudyHeader*>(w->displaymanager->Object(1));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->info.isotope, "Tc-99m");
    // Objects are numbered from 1, and the popup items act on the selected one.
    w->displaymanager->selected = 1;
    // Recording starts only here, so the first edit and the placing of the header leave no lines
    // in the list compared below.
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {";Rec"};
    driver.Next([](QDialog* d) {
        auto* e = dynamic_cast<TEditStudyHeaderDlg*>(d);
        ASSERT_TRUE(e);
        e->EditStudyHeaderCommentsEdit->setText(QStringLiteral("Hot spot left knee"));
        e->Ok();
    });
    Click(w, "EditDisplayedStudyHeaderMenu");
    // The same header object as before the edit: it is updated in place, not only in the store.
    EXPECT_EQ(header->info.comment, "Hot spot left knee");
    ASSERT_TRUE(ReadStudyData(DefaultStudyHeaderContext(ws.Backend()), study, &info));
    EXPECT_EQ(info.comment, "Hot spot left knee");
    Click(w, "SetStudyHeaderAttributesMenu");
    // Each command adds two lines, itself and the header's number: 1 + 2 + 2 gives the 5 lines
    // counted at the end.
    EXPECT_EQ(s.newprotocoltext,
              (QStringList{";Rec", "1110 2;Edit", "1", "1110 1;Set studyheader attributes", "1"}));

    // Nothing selected: nothing happens and nothing is recorded.
    w->displaymanager->selected = 0;
    Click(w, "SetStudyHeaderAttributesMenu");
    Click(w, "EditDisplayedStudyHeaderMenu");
    EXPECT_EQ(s.newprotocoltext.size(), 5);
}

}  // namespace
}  // namespace scint
