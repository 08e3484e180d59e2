/*
 * Checks the scratchpad, user message, protocol viewer and function overview dialogs, both opened
 * directly and through the step functions that record or replay them. The fixture's Record or
 * Replay sets up the global protocol state, then the step function is called with the fake host. A
 * step function that shows a modal dialog returns only once it is closed, so the acts on the
 * dialog are queued with WhenModal before the call. Results are read back from the registers, the
 * recorded lines, the replay flag, the host's caption and timer, and the captured messages.
 */
#include "fakehost.h"

#include "platform/messages.h"
#include "protocol/functiontable.h"
#include "protocol/protocoldialogs.h"
#include "protocol/scratchpad.h"
#include "protocol/scratchpaddialogs.h"
#include "testutil.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace scint;
using namespace scint::test;

namespace {

// Runs `act` on the modal dialog of type T once it is up; a dialog still open after the
// test's acts is closed so that a fault never hangs the run.
template <typename T>
void WhenModal(std::function<void(T*)> act) {
    // The zero timer fires in the event loop that the modal dialog itself starts, which is why
    // this must be called before the step function. The lambda copies act because the parameter is
    // gone by then. A failed ASSERT leaves only the lambda, so the wrong dialog stays up until the
    // watchdog closes it.
    QTimer::singleShot(0, [act] {
        T* dlg = dynamic_cast<T*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr) << "the expected dialog is not up";
        act(dlg);
    });
}

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProtocolState();
        SetScratchpad(&regs);
        // Register 20 holds 3 at the start of each fixture test; the expected results of the
        // equations below build on it.
        regs.PutSPRegister(20, QStringLiteral("3"));
        // Anything left modal after a test's own acts is closed.
        watchdog.Start(3000);
    }
    void TearDown() override {
        // The global scratchpad pointer refers to a member of this fixture and must not outlive
        // it.
        SetScratchpad(nullptr);
        ResetProtocolState();
    }
    void Replay(const QStringList& lines) {
        s.protocol = 1;
        s.protindex = 0;
        s.curprotocolline = 0;
        s.protocoltext[0] = lines;
        s.runner = &host;
    }
    // Opens a recording named R; its text begins with the line ;R, which the expected lists
    // therefore include.
    void Record() {
        s.protcreat = 1;
        BeginRecordingText(QStringLiteral("R"));
    }

    ScratchpadRegisters regs;
    MemoryLibrary library;
    FakeHost host{library};
    MessageCapture messages;
    ProtocolState& s = protocolstate();
    test::ModalWatchdog watchdog;
};

}  // namespace

TEST_F(Dialogs, EquationDialogProposesAndStores) {
    TEditScratchpadRegDlg dlg(nullptr, &regs);
    dlg.show();
    EXPECT_EQ(dlg.EditScratchpadRegEquationEdit->text(), QStringLiteral("#20 = #20*1.0"));
    EXPECT_EQ(dlg.EditScratchpadRegFormatEdit->text(), QStringLiteral("7.0f"));
    dlg.EditScratchpadRegEquationEdit->setText(QStringLiteral("#21 = (#20+4)*2"));
    dlg.EditScratchpadRegFormatEdit->setText(QStringLiteral("7.0d"));
    dlg.Ok();
    EXPECT_TRUE(dlg.isVisible());  // refused format: the dialog stays
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Illegal number format: 7.0d")});
    // The format is checked before anything is stored, so the valid equation has left no value
    // behind.
    EXPECT_EQ(regs.Register(21), QString());
    dlg.EditScratchpadRegFormatEdit->setText(QStringLiteral("7.0f"));
    dlg.Ok();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // (3 + 4) * 2 = 14, printed seven wide without decimals: five blanks and two digits.
    EXPECT_EQ(regs.Register(21), QStringLiteral("     14"));
}

TEST_F(Dialogs, EquationStepWhileRecordingCannotBeCancelledAndRecordsItsLines) {
    Record();
    WhenModal<TEditScratchpadRegDlg>([](TEditScratchpadRegDlg* dlg) {
        // Both ways out, the button and the Escape key, must be ignored while recording; otherwise
        // the step would be left without its parameter lines.
        dlg->Cancel();
        QTest::keyClick(dlg, Qt::Key_Escape);
        EXPECT_TRUE(dlg->isVisible());
        dlg->EditScratchpadRegEquationEdit->setText(QStringLiteral("#22 = #20+1"));
        dlg->Ok();
    });
    EditScratchpadEquation(nullptr, host, QStringLiteral("Edit register equation"));
    // The format was not touched in the dialog, so the last line is the proposed 7.0f: the
    // recording takes what the dialog holds, not just what was changed.
    EXPECT_EQ(s.newprotocoltext,
              (QStringList{";R", "1120;Edit register equation", "#22 = #20+1", "7.0f"}));
    EXPECT_EQ(regs.Register(22), QStringLiteral("      4"));
}

TEST_F(Dialogs, EquationStepCancelledInteractivelyRecordsNothing) {
    WhenModal<TEditScratchpadRegDlg>([](TEditScratchpadRegDlg* dlg) { dlg->Cancel(); });
    EditScratchpadEquation(nullptr, host, QStringLiteral("Edit register equation"));
    EXPECT_EQ(regs.Register(20), QStringLiteral("3"));
    // The host's caption starts empty, so the study text found here was set during this step.
    EXPECT_EQ(host.caption, host.studytext);  // the step ended
}

TEST_F(Dialogs, EquationStepReplaysWithoutShowing) {
    // Two steps of two lines each: the first call takes the equation and format for 6.0, the
    // second goes on at the third line.
    Replay({"#21 = 2*3", "5.1f", "#21 = 1", "%n"});
    EditScratchpadEquation(nullptr, host, QStringLiteral("x"));
    // 2 * 3 = 6 in five places with one decimal gives two blanks and 6.0.
    EXPECT_EQ(regs.Register(21), QStringLiteral("  6.0"));
    EXPECT_TRUE(host.timer);  // EndFunction re-armed the replay
    EditScratchpadEquation(nullptr, host, QStringLiteral("x"));
    EXPECT_EQ(regs.Register(21), QStringLiteral("  6.0"));  // a refused format stores nothing
    // A refused line also ends the replay, so later steps do not run on a missing result.
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Illegal number format: %n")});
}

TEST_F(Dialogs, RegisterNumberDialogAcceptsOnly16To200) {
    int first = 20;
    TGetScratchpadRegOffsetDlg dlg(nullptr, &first);
    dlg.show();
    EXPECT_EQ(dlg.GetScratchpadRegOffsetEdit->text(), QStringLiteral("20"));
    // 15 and 201 lie just outside the range and abc is no number; each must keep the dialog open.
    // The upper limit 200 is then accepted.
    for (const char* bad : {"15", "201", "abc"}) {
        dlg.GetScratchpadRegOffsetEdit->setText(QString::fromLatin1(bad));
        dlg.Ok();
        EXPECT_TRUE(dlg.isVisible()) << bad;
    }
    dlg.GetScratchpadRegOffsetEdit->setText(QStringLiteral("200"));
    dlg.Ok();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(first, 200);

    int other = 20;
    TGetScratchpadRegOffsetDlg dlg2(nullptr, &other);
    dlg2.show();
    dlg2.Cancel();
    // Cancelling writes -1 through the pointer, which replaces the proposed 20 and tells the
    // caller that no register was chosen.
    EXPECT_EQ(other, -1);
}

TEST_F(Dialogs, RegisterNumberWhileRecordingAndReplaying) {
    Record();
    WhenModal<TGetScratchpadRegOffsetDlg>([](TGetScratchpadRegOffsetDlg* dlg) {
        dlg->Cancel();
        EXPECT_TRUE(dlg->isVisible());
        dlg->GetScratchpadRegOffsetEdit->setText(QStringLiteral("16"));
        dlg->Ok();
    });
    // The lowest allowed number is both returned to the caller and recorded as a line of its own.
    EXPECT_EQ(GetScratchpadRegOffset(nullptr), 16);
    EXPECT_EQ(s.newprotocoltext.last(), QStringLiteral("16"));

    // Ends the recording first, so that the next calls see a replay only. No act is queued from
    // here on, because no dialog should come up.
    ResetProtocolState();
    Replay({"42"});
    EXPECT_EQ(GetScratchpadRegOffset(nullptr), 42);
    // No line left: the replay stops and nothing is to be stored.
    EXPECT_EQ(GetScratchpadRegOffset(nullptr), -1);
    EXPECT_EQ(s.protocol, 0);
}

TEST_F(Dialogs, InsertFromProtocolReplaysWithoutShowing) {
    Replay({"30", "Left kidney 48 %"});
    // With the flag true both the register number and the text come from the protocol, so the step
    // needs no user and the replay goes on.
    InsertScratchpadData(nullptr, host, true, QStringLiteral("Insert data in register from protocol"));
    EXPECT_EQ(regs.Register(30), QStringLiteral("Left kidney 48 %"));
    EXPECT_TRUE(host.timer);
}

// A replayed register number no dialog would have taken stops the replay; nothing lands in
// register 1 (the patient's name), nor anywhere else.
TEST_F(Dialogs, ReplayedRegisterNumbersOutsideTheRegistersAreRefused) {
    regs.PutSPRegister(1, QStringLiteral("Patient"));
    // 0 and 201 are the nearest numbers outside the registers, -3 is negative and 99999999999 does
    // not fit a 32-bit int.
    for (const char* bad : {"0", "201", "-3", "99999999999"}) {
        SCOPED_TRACE(bad);
        messages.Clear();
        // The refusal in the previous round ended the replay, so each value starts from a fresh
        // state; the messages are cleared too because exactly one is expected per value.
        ResetProtocolState();
        Replay({QString::fromLatin1(bad), "Left kidney 48 %"});
        InsertScratchpadData(nullptr, host, true, QStringLiteral("Insert data in register from protocol"));
        EXPECT_EQ(s.protocol, 0);
        ASSERT_EQ(messages.Messages().size(), 1);
        EXPECT_TRUE(messages.Messages()[0].startsWith(QStringLiteral("Protocol-error!! Illegal register number: ")));
        EXPECT_EQ(regs.Register(1), QStringLiteral("Patient"));
        EXPECT_EQ(regs.Register(200), QString());
    }
    // The result dialogs' first register: 16 to 200, as the dialog itself takes.
    for (const char* bad : {"0", "15", "201"}) {
        SCOPED_TRACE(bad);
        ResetProtocolState();
        Replay({QString::fromLatin1(bad)});
        EXPECT_EQ(GetScratchpadRegOffset(nullptr), -1);
        EXPECT_EQ(s.protocol, 0);
    }
    // A direct store to register 0 must be dropped, not folded to register 1 as the insert
    // dialog's spin box does with numbers out of range.
    regs.PutSPRegister(0, QStringLiteral("nowhere"));
    EXPECT_EQ(regs.Register(1), QStringLiteral("Patient"));
}

TEST_F(Dialogs, InsertWhileRecordingWritesMessageNumberAndText) {
    Record();
    WhenModal<TInsertScratchpadDlg>([](TInsertScratchpadDlg* dlg) {
        // Exit would end the step without a register and text to record, so it is refused while
        // recording.
        dlg->Exit();
        EXPECT_TRUE(dlg->isVisible());
        dlg->InsertScratchpadRegUpDown->setValue(25);
        dlg->InsertScratchpadDataEdit->setText(QStringLiteral("Renogram normal"));
        dlg->Insert();
    });
    InsertScratchpadData(nullptr, host, true, QStringLiteral("From protocol"));
    EXPECT_EQ(s.newprotocoltext, (QStringList{";R", "1121 1;From protocol", "25", "Renogram normal"}));

    // Sub-code 0: the user message comes first; the text is not recorded.
    WhenModal<TGetUserMessageDlg>([](TGetUserMessageDlg* dlg) {
        dlg->Cancel();
        EXPECT_TRUE(dlg->isVisible());
        dlg->CreateUserMessageEdit->setText(QStringLiteral("Type the creatinine value"));
        dlg->Ok();
        // Queued from within the first dialog's act, after its Ok, so that it fires in the loop of
        // the second dialog. If both were queued up front, both would fire while the message
        // dialog is up and the second would fail.
        WhenModal<TInsertScratchpadDlg>([](TInsertScratchpadDlg* ins) {
            ins->InsertScratchpadRegUpDown->setValue(105);
            ins->InsertScratchpadDataEdit->setText(QStringLiteral("88"));
            ins->Insert();
        });
    });
    InsertScratchpadData(nullptr, host, false, QStringLiteral("Insert data in register"));
    // Skips the four lines of the recording so far: the name, the first step's code line, 25 and
    // its text. The typed 88 is not among the new lines, though it is stored in register 105.
    EXPECT_EQ(s.newprotocoltext.mid(4),
              (QStringList{"1121 0;Insert data in register", "Type the creatinine value", "105"}));
    EXPECT_EQ(regs.Register(105), QStringLiteral("88"));
}

TEST_F(Dialogs, InsertReplayWithItsLinesMissingStopsAndShowsNothing) {
    // Only the message line is there and the register number is missing. No act is queued: a
    // dialog shown by mistake would stay up until the watchdog closes it.
    Replay({"Type the value"});
    InsertScratchpadData(nullptr, host, false, QStringLiteral("x"));
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(messages.Messages().size(), 1);
}

TEST_F(Dialogs, InsertReplayOfSubCodeZeroWaitsForTheUser) {
    Replay({"Type the creatinine value", "105"});
    WhenModal<TInsertScratchpadDlg>([this](TInsertScratchpadDlg* dlg) {
        // The first replayed line becomes the caption that prompts the user; the second fixes the
        // register. Only the text is left open, so the register control and Exit are disabled.
        EXPECT_EQ(host.caption, QStringLiteral("Type the creatinine value"));
        EXPECT_FALSE(dlg->InsertScratchpadExitButton->isEnabled());
        EXPECT_FALSE(dlg->InsertScratchpadRegUpDown->isEnabled());
        EXPECT_EQ(dlg->InsertScratchpadRegUpDown->value(), 105);
        dlg->InsertScratchpadDataEdit->setText(QStringLiteral("91"));
        dlg->Insert();
    });
    InsertScratchpadData(nullptr, host, false, QStringLiteral("x"));
    EXPECT_EQ(regs.Register(105), QStringLiteral("91"));
    // Inserting ends the step but not the replay, which is still active for the lines that follow.
    EXPECT_EQ(s.protocol, 1);
}

TEST_F(Dialogs, InsertReplayStoppedWithCtrlAltSEnablesExit) {
    Replay({"msg", "105"});
    WhenModal<TInsertScratchpadDlg>([this](TInsertScratchpadDlg* dlg) {
        // Stopping the replay from inside the dialog has to enable Exit, or the user would be held
        // in a step that no longer belongs to a protocol.
        QTest::keyClick(dlg, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_EQ(s.protocol, 0);
        EXPECT_TRUE(dlg->InsertScratchpadExitButton->isEnabled());
        dlg->Exit();
    });
    InsertScratchpadData(nullptr, host, false, QStringLiteral("x"));
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Protocol stopped!")});
    // Leaving through Exit stores nothing.
    EXPECT_EQ(regs.Register(105), QString());
}

TEST_F(Dialogs, InsertDialogSpinBoxShowsTheRegisterAndFoldsOutOfRangeToOne) {
    regs.PutSPRegister(1, QStringLiteral("Patient"));
    int reg = 20;
    TInsertScratchpadDlg dlg(nullptr, &regs, &reg, 0);
    dlg.show();
    EXPECT_EQ(dlg.InsertScratchpadDataEdit->text(), QStringLiteral("3"));
    // setValue clamps to the spin box's own range, so that range has to admit 201 for the fold to
    // be reached. The folded 1 is written back through reg, and the text field follows to register
    // 1.
    dlg.InsertScratchpadRegUpDown->setValue(201);
    EXPECT_EQ(reg, 1);
    EXPECT_EQ(dlg.InsertScratchpadRegUpDown->value(), 1);
    EXPECT_EQ(dlg.InsertScratchpadDataEdit->text(), QStringLiteral("Patient"));
    // Interactively the dialog stays open for the next register.
    dlg.InsertScratchpadRegUpDown->setValue(40);
    dlg.InsertScratchpadDataEdit->setText(QStringLiteral("a"));
    dlg.Insert();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(regs.Register(40), QStringLiteral("a"));
    dlg.Exit();
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(Dialogs, UserMessageReplayEmptyLineGivesEmptyCaption) {
    // An empty line is a valid message and not a missing one: it clears the caption, and the next
    // call reads the following line. The caption is set beforehand so that the clearing shows.
    Replay({"", "Draw the left kidney"});
    host.caption = QStringLiteral("before");
    GetUserMessage(nullptr, host);
    EXPECT_EQ(host.caption, QString());
    GetUserMessage(nullptr, host);
    EXPECT_EQ(host.caption, QStringLiteral("Draw the left kidney"));
}

TEST_F(Dialogs, ProtocolViewerShowsTheChosenProtocol) {
    library.texts[QStringLiteral("Bone")] = {";Bone", "1100;Clear", "0;End"};
    library.texts[QStringLiteral("Lung")] = {";Lung", "0;End"};
    TShowProtocolTextDlg dlg(nullptr, library);
    dlg.show();
    // Two protocols and a blank first entry. The library lists its names sorted, so index 1 is
    // Bone.
    ASSERT_EQ(dlg.ShowProtocolTextProtocolComboBox->count(), 3);
    EXPECT_EQ(dlg.ShowProtocolTextProtocolComboBox->itemText(0), QString());
    dlg.ShowProtocolTextProtocolComboBox->setCurrentIndex(1);
    ASSERT_EQ(dlg.ShowProtocolTextProtocolTextListBox->count(), 3);
    EXPECT_EQ(dlg.ShowProtocolTextProtocolTextListBox->item(1)->text(), QStringLiteral("1100;Clear"));
    // Going back to the blank entry must empty the list, not leave the last protocol's text
    // standing.
    dlg.ShowProtocolTextProtocolComboBox->setCurrentIndex(0);
    EXPECT_EQ(dlg.ShowProtocolTextProtocolTextListBox->count(), 0);
}

// The overview is the function-code table itself: every row, with its code, sub-code, item,
// recorded line and replay kind, is a row of the page, in code order.
TEST(FunctionOverview, EveryRowOfTheFunctionTableIsOnThePage) {
    TFunctionOverviewForm form(nullptr);
    QTextDocument* doc = form.WebBrowser1->document();
    QTextTable* table = nullptr;
    // Takes the first child frame that is a table. The cast gives null for other frames, so table
    // is null after the loop if none was found.
    for (QTextFrame* f : doc->rootFrame()->childFrames())
        if ((table = qobject_cast<QTextTable*>(f))) break;
    ASSERT_TRUE(table);
    const std::vector<FunctionRow>& rows = FunctionTable();
    // One row more than the function table, for the heading.
    ASSERT_EQ(table->rows(), int(rows.size()) + 1);
    auto cell = [&](int r, int c) { return table->cellAt(r, c).firstCursorPosition().block().text(); };
    EXPECT_EQ(cell(0, 0), "Code");
    // Each table row appears once; the page lists them sorted by code.
    QStringList page, expected;
    int lastcode = -1;
    for (int r = 1; r < table->rows(); ++r) {
        QStringList line;
        for (int c = 0; c < 7; ++c) line << cell(r, c);
        page << line.join(u'|');
        const int code = line[0].toInt();
        // The code order is checked here, on the page as it stands, because both lists are sorted
        // as text further down and lose it.
        EXPECT_GE(code, lastcode) << line.join(u'|').toStdString();
        lastcode = code;
    }
    for (const FunctionRow& row : rows) {
        // The item and recorded line of a row may be null; the page shows them as empty cells.
        const QString item = row.item ? QString::fromLatin1(row.item) : QString();
        expected << QStringList{QString::number(row.code),
                                row.subcode == kAnySubcode ? QStringLiteral("any") : QString::number(row.subcode),
                                ItemWords(item), item, row.record ? QString::fromLatin1(row.record) : QString(),
                                StepReplayText(row.replay)}
                        .join(u'|');
    }
    // Keeps the first six of the seven columns, those that expected is built from; the last column
    // is not compared.
    for (QString& l : page) l = l.section(u'|', 0, 5);
    // Rows that share a code may stand in another order on the page than in the table, so both
    // sides are sorted before the comparison. Comparing whole lists also finds missing and doubled
    // rows.
    page.sort();
    expected.sort();
    EXPECT_EQ(page, expected);
    EXPECT_TRUE(form.WebBrowser1->toPlainText().contains("Select static images"));
    EXPECT_TRUE(form.WebBrowser1->toPlainText().contains("dual-volume image"));
}

TEST(FunctionOverview, ItemNamesReadAsWords) {
    // The cases fix the rules: a final Menu is dropped, a run of capitals such as ROI stays one
    // word, underscores become blanks, an X between numbers becomes a spaced x, and an empty name
    // stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"SelectStaticImagesMenu", "Select static images"},
        {"ROIStatisticsMenu", "ROI statistics"},
        {"Snake24_128Menu", "Snake 24 128"},
        {"ViewSPECT_CTMenu", "View SPECT CT"},
        {"SetPageSize768X1024Menu", "Set page size 768 x 1024"},
        {"", ""},
    };
    for (const auto& [name, words] : cases) EXPECT_EQ(ItemWords(name), words) << name;
}

// Links: one within the page scrolls there; one to any other page gives a message and leaves
// the overview as it was. No page at all: the window says so instead of staying blank.
TEST(FunctionOverview, MissingPagesGiveAMessageNotABlankWindow) {
    TFunctionOverviewForm form(nullptr);
    // The window is kept small and shown so that the page is longer than the view; otherwise the
    // scroll bar would stay at 0 even after a working jump.
    form.resize(400, 300);
    form.show();
    const QString before = form.WebBrowser1->toPlainText();
    MessageCapture messages;
    emit form.WebBrowser1->anchorClicked(QUrl("#c12"));
    EXPECT_TRUE(messages.Messages().isEmpty());
    EXPECT_GT(form.WebBrowser1->verticalScrollBar()->value(), 0);
    // The last link carries the same anchor as the one that worked, but names another page, so it
    // must give the message instead of scrolling here.
    for (const char* link : {"scintfunctions.htm", "file:///tmp/none.htm", "http://example.org/#c12"}) {
        emit form.WebBrowser1->anchorClicked(QUrl(link));
        ASSERT_FALSE(messages.Messages().isEmpty()) << link;
        EXPECT_EQ(messages.Messages().last(), QString("The page %1 is not available.").arg(link));
    }
    // One message for each of the three foreign links and none from the jump within the page.
    EXPECT_EQ(messages.Messages().size(), 3);
    EXPECT_EQ(form.WebBrowser1->toPlainText(), before);

    form.ShowPage(QString());
    EXPECT_EQ(form.WebBrowser1->toPlainText(), "The protocol function overview is not available.");
}
