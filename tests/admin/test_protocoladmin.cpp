// Protocol administration: naming a recording (new and overwritten protocols), editing a
// stored text, and the study-protocol relation (ten kept, Delete and Up keys).
#include "admin_fixture.h"

#include "admin/protocoladmin.h"
#include "store/protocol.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace scint;
using namespace scint::admintest;

namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class ProtocolAdmin : public AdminTest {};

// Gives the texts from top to bottom, so comparing the result checks the order as well as the
// content.
QStringList Items(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out.append(list->item(i)->text());
    return out;
}

}  // namespace

TEST_F(ProtocolAdmin, CreateProtocolBeginsTheRecordingWithItsNameLine) {
    // An earlier recording left a line behind; it has to be replaced and not continued.
    protocolstate().newprotocoltext = {QStringLiteral("left over")};
    TCreateProtocolDlg dlg(nullptr);
    dlg.show();
    // The apostrophe shows that a name with a quote in it reaches the store and comes back
    // unchanged.
    dlg.CreateProtocolNameEdit->setText(QStringLiteral("Reno O'Neil"));
    dlg.Ok();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(dlg.Created());
    EXPECT_EQ(dlg.ProtocolName, QStringLiteral("Reno O'Neil"));
    // A recording starts with one line made of a semicolon and the protocol name.
    EXPECT_EQ(protocolstate().newprotocoltext, QStringList{QStringLiteral(";Reno O'Neil")});
    EXPECT_TRUE(Protocol(backend).Exists(QStringLiteral("Reno O'Neil")));
    // The name was free, so there was nothing to ask.
    EXPECT_TRUE(messages.Questions().isEmpty());
}

TEST_F(ProtocolAdmin, AnExistingNameIsOverwrittenOnlyAfterYes) {
    Protocol protocols(backend);
    ASSERT_EQ(protocols.CreateProtocol2(QStringLiteral("Bone"), 0), 1);
    ASSERT_TRUE(protocols.SaveProtocolText({QStringLiteral(";Bone"), QStringLiteral("1200")}, QStringLiteral("Bone")));
    protocolstate().newprotocoltext = {QStringLiteral("kept")};

    // The answer is set before Ok because the question is answered from it while Ok runs.
    messages.SetAnswer(false);
    TCreateProtocolDlg dlg(nullptr);
    dlg.show();
    dlg.CreateProtocolNameEdit->setText(QStringLiteral("Bone"));
    dlg.Ok();
    EXPECT_EQ(messages.Questions(), QStringList{QStringLiteral("Protocol Bone exist.\nOk to overwrite ?")});
    EXPECT_TRUE(dlg.isVisible());  // another name may be typed
    // After No the text recorded so far is untouched; it is replaced only once the overwrite is
    // agreed.
    EXPECT_EQ(protocolstate().newprotocoltext, QStringList{QStringLiteral("kept")});

    messages.SetAnswer(true);
    // The dialog still holds the typed name, so the same Ok asks again and this time goes through.
    dlg.Ok();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(protocolstate().newprotocoltext, QStringList{QStringLiteral(";Bone")});
    // One row of that name, its old text kept until the recording is saved.
    Protocol after(backend);
    EXPECT_EQ(after.GetProtocolNames(), QStringList{QStringLiteral("Bone")});
    EXPECT_EQ(after.GetProtocolText(QStringLiteral("Bone")), (QStringList{QStringLiteral(";Bone"), QStringLiteral("1200")}));
}

TEST_F(ProtocolAdmin, EditProtocolSavesTheMemoAndFreesItself) {
    Protocol protocols(backend);
    ASSERT_EQ(protocols.CreateProtocol2(QStringLiteral("Bone"), 0), 1);
    ASSERT_TRUE(protocols.SaveProtocolText({QStringLiteral(";Bone"), QStringLiteral("1200")}, QStringLiteral("Bone")));

    // The dialog frees itself when it is done, so it is made with new, and QPointer turns null
    // once it is gone.
    QPointer<TEditProtocolDlg> dlg = new TEditProtocolDlg(nullptr, QStringLiteral("Bone"));
    dlg->show();
    EXPECT_EQ(dlg->EditProtocolNameEdit->text(), QStringLiteral("Bone"));
    EXPECT_FALSE(dlg->EditProtocolNameEdit->isEnabled());
    EXPECT_EQ(dlg->EditProtocolTextMemo->toPlainText(), QStringLiteral(";Bone\n1200"));
    // The closing line break must not become an empty fourth line: three lines are expected in the
    // store.
    dlg->EditProtocolTextMemo->setPlainText(QStringLiteral(";Bone\n1200\n1300\n"));
    dlg->resize(700, 500);
    dlg->Save();
    // No event loop runs in the test, so the posted deletion is carried out by hand; without this
    // call the pointer would still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(Protocol(backend).GetProtocolText(QStringLiteral("Bone")),
              (QStringList{QStringLiteral(";Bone"), QStringLiteral("1200"), QStringLiteral("1300")}));

    // Exit saves nothing; the size is remembered.
    dlg = new TEditProtocolDlg(nullptr, QStringLiteral("Bone"));
    // The second dialog opens at the size the first one was given before Save.
    EXPECT_EQ(dlg->size(), QSize(700, 500));
    dlg->show();
    dlg->EditProtocolTextMemo->setPlainText(QStringLiteral("junk"));
    dlg->Exit();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
    // Three lines are still stored, so "junk" was thrown away.
    EXPECT_EQ(Protocol(backend).GetProtocolText(QStringLiteral("Bone")).size(), 3);
}

// Runs without the fixture because RelationListKey works on a plain list and an index, with no
// widget or store. A selected index of -1 means that no line is selected.
TEST(RelationList, DeleteAndUpKeys) {
    struct Case {
        int selected;
        int key;
        QStringList after;
        int selectedAfter;
    };
    const QStringList abcd = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
    // Up at index 2 swaps C with the B above it, giving A, C, B, D. Up at index 0 moves nothing
    // but still drops the selection, and Delete at index 1 takes out B.
    const Case cases[] = {
        {2, Qt::Key_Up, {QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("D")}, -1},
        {0, Qt::Key_Up, abcd, -1},
        {-1, Qt::Key_Up, abcd, -1},
        {1, Qt::Key_Delete, {QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("D")}, -1},
        {-1, Qt::Key_Delete, abcd, -1},
    };
    for (const Case& c : cases) {
        QStringList items = abcd;
        int selected = c.selected;
        // The result says whether the key belongs to the list, not whether something changed, so
        // Up and Delete give true even with no line selected.
        EXPECT_TRUE(RelationListKey(&items, &selected, c.key));
        EXPECT_EQ(items, c.after) << c.selected << " " << c.key;
        EXPECT_EQ(selected, c.selectedAfter);
    }
    QStringList items = abcd;
    int selected = 1;
    // Another key gives false and leaves the selection alone, so the caller can pass it on.
    EXPECT_FALSE(RelationListKey(&items, &selected, Qt::Key_Down));
    EXPECT_EQ(selected, 1);
}

TEST(RelationList, StudyNamesOnceEachWithoutRegardToCase) {
    // Of names that differ only in case the first spelling stays: "renography" and "Bone". Sorting
    // ignores case too, since otherwise "Bone" would come before "adrenal".
    EXPECT_EQ(SortedStudyNames({QStringLiteral("renography"), QStringLiteral("Bone"), QStringLiteral("BONE"),
                                QStringLiteral("Renography"), QStringLiteral("adrenal")}),
              (QStringList{QStringLiteral("adrenal"), QStringLiteral("Bone"), QStringLiteral("renography")}));
}

TEST_F(ProtocolAdmin, StudyProtocolRelationKeepsTenInOrder) {
    NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 1, 1), QStringLiteral("P1"));
    NewStudy(QStringLiteral("S2"), QStringLiteral("Bone"), QDate(2024, 1, 2), QStringLiteral("P2"));
    // A second study of the same name shows that the combo box offers "Renography" once.
    NewStudy(QStringLiteral("S3"), QStringLiteral("Renography"), QDate(2024, 1, 3), QStringLiteral("P3"));
    Protocol protocols(backend);
    QStringList names;
    for (int i = 1; i <= 11; ++i) {
        // The numbers are padded to two digits, P01 to P11, so that the order of the texts is the
        // order of the numbers and grid row r holds number r + 1.
        names.append(QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_EQ(protocols.CreateProtocol2(names.last(), 0), 1);
    }
    {
        StudyProtocols rel(backend);
        // The slots are deliberately out of alphabetical order, so a list that got sorted on the
        // way would be noticed.
        rel.Protocol[0] = QStringLiteral("P03");
        rel.Protocol[1] = QStringLiteral("P01");
        rel.Protocol[2] = QStringLiteral("P02");
        ASSERT_TRUE(rel.CreateStudyProtocols(QStringLiteral("Renography")));
    }

    TCreateStudyProtocolsDlg dlg(nullptr);
    dlg.show();
    EXPECT_EQ(dlg.StudyNames(), (QStringList{QStringLiteral("Bone"), QStringLiteral("Renography")}));
    QComboBox* combo = dlg.CreateStudyProtocolsStudynameComboBox;
    QListWidget* selected = dlg.CreateStudyProtocolsSelectedListBox;
    QTableWidget* grid = dlg.CreateStudyProtocolsProtocolList;
    ASSERT_EQ(grid->rowCount(), 11);
    EXPECT_TRUE(Items(selected).isEmpty());  // "Bone" has no relation yet

    // Index 1 is "Renography"; changing the study loads its stored relation into the list.
    combo->setCurrentIndex(1);
    EXPECT_EQ(Items(selected), (QStringList{QStringLiteral("P03"), QStringLiteral("P01"), QStringLiteral("P02")}));
    // Ok unchanged writes the same three and empties the list; the dialog stays.
    dlg.Ok();
    EXPECT_TRUE(Items(selected).isEmpty());
    EXPECT_TRUE(dlg.isVisible());
    {
        StudyProtocols rel(backend);
        ASSERT_EQ(rel.GetStudyProtocols(QStringLiteral("Renography")), 1);
        // OfferedProtocols leaves out the empty slots, so three names come back from ten slots.
        EXPECT_EQ(rel.OfferedProtocols(), (QStringList{QStringLiteral("P03"), QStringLiteral("P01"), QStringLiteral("P02")}));
    }
    // Ok with an empty list leaves the relation.
    dlg.Ok();
    {
        StudyProtocols rel(backend);
        rel.GetStudyProtocols(QStringLiteral("Renography"));
        EXPECT_EQ(rel.OfferedProtocols().size(), 3);
    }

    // Bone: eleven protocols chosen, the first ten kept; keys reorder and remove.
    combo->setCurrentIndex(0);
    // The list box itself has no limit of ten: all eleven protocols go in, and the cut comes with
    // Ok.
    for (int r = 0; r < 11; ++r) {
        grid->selectRow(r);
        dlg.AddProtocol();
    }
    // Row 2 is P03; Up swaps it with P02 above it.
    selected->setCurrentRow(2);
    QTest::keyClick(selected, Qt::Key_Up);
    EXPECT_EQ(Items(selected).mid(0, 4),
              (QStringList{QStringLiteral("P01"), QStringLiteral("P03"), QStringLiteral("P02"), QStringLiteral("P04")}));
    // The key also drops the selection, so a row has to be selected again before the next key.
    EXPECT_TRUE(selected->selectedItems().isEmpty());
    // Row 3 is now P04. Deleting it leaves ten of the eleven lines.
    selected->setCurrentRow(3);
    QTest::keyClick(selected, Qt::Key_Delete);
    EXPECT_EQ(selected->count(), 10);
    grid->selectRow(0);
    dlg.AddProtocol();  // the same protocol again, at the end
    EXPECT_EQ(selected->count(), 11);
    // The list now holds eleven lines with the second P01 last. Ok stores the first ten, so that
    // P01 is dropped and P11 takes the last slot.
    dlg.Ok();
    StudyProtocols rel(backend);
    ASSERT_EQ(rel.GetStudyProtocols(QStringLiteral("Bone")), 1);
    const QStringList want = {QStringLiteral("P01"), QStringLiteral("P03"), QStringLiteral("P02"), QStringLiteral("P05"),
                              QStringLiteral("P06"), QStringLiteral("P07"), QStringLiteral("P08"), QStringLiteral("P09"),
                              QStringLiteral("P10"), QStringLiteral("P11")};
    // All ten slots are compared, including their order.
    EXPECT_EQ(QStringList(rel.Protocol.begin(), rel.Protocol.end()), want);
    dlg.ClearSelectedProtocols();
    dlg.Exit();
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(ProtocolAdmin, ShorterRelationEmptiesTheLaterSlots) {
    NewStudy(QStringLiteral("S1"), QStringLiteral("Renography"), QDate(2024, 1, 1), QStringLiteral("P1"));
    StudyProtocols rel(backend);
    // No protocols A, B or C are stored in this test, so the relation takes names without looking
    // them up.
    ASSERT_TRUE(StoreStudyProtocols(rel, QStringLiteral("Renography"),
                                    {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    ASSERT_TRUE(StoreStudyProtocols(rel, QStringLiteral("Renography"), {QStringLiteral("B")}));
    // An empty list is refused with false and leaves the stored relation as it was, which the
    // check below for B confirms.
    EXPECT_FALSE(StoreStudyProtocols(rel, QStringLiteral("Renography"), {}));
    StudyProtocols again(backend);
    ASSERT_EQ(again.GetStudyProtocols(QStringLiteral("Renography")), 1);
    EXPECT_EQ(again.OfferedProtocols(), QStringList{QStringLiteral("B")});
    // This slot held B after the first call. If a shorter list left the later slots alone, B would
    // be offered twice and C would still be there.
    EXPECT_TRUE(again.Protocol[1].isEmpty());
}

TEST_F(ProtocolAdmin, EditedTextOfAProtocolDeletedMeanwhileIsNotLost) {
    Protocol protocols(backend);
    ASSERT_EQ(protocols.CreateProtocol2(QStringLiteral("Bone"), 0), 1);
    QPointer<TEditProtocolDlg> dlg = new TEditProtocolDlg(nullptr, QStringLiteral("Bone"));
    dlg->show();
    // The protocol is removed while its text is open in the dialog, so Save has no row to write
    // to.
    ASSERT_TRUE(protocols.DeleteProtocol(QStringLiteral("Bone")));
    dlg->EditProtocolTextMemo->setPlainText(QStringLiteral(";Bone\n1200"));
    dlg->Save();
    // A deletion that was posted would be carried out here, so finding the dialog still alive
    // afterwards means that Save did not post one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Stops the test when the dialog is gone, because the next lines use the pointer.
    ASSERT_FALSE(dlg.isNull());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->EditProtocolTextMemo->toPlainText(), QStringLiteral(";Bone\n1200"));
    EXPECT_EQ(messages.Messages().size(), 1);
    // The failed Save left the dialog open, so it has not freed itself and the test has to do it.
    delete dlg;
}
