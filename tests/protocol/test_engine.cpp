/*
 * Tests the engine that replays and records protocols, which are lists of text lines where a step
 * reads "code sub;caption" and may be followed by argument lines. A replay test puts lines into
 * library.texts, starts the engine and lets host.Run() drive it until the replay ends or waits for
 * the user. The outcome is read from the shared ProtocolState, the steps the fake window was
 * handed, and the captured messages. Recording tests go the other way: steps are written into the
 * state and EndProtocol stores them in the library. The last tests cover deleting old protocol
 * files and a window that goes away during a replay.
 */
#include "fakehost.h"

#include "platform/messages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace scint;
using namespace scint::test;

namespace {

// The state comes from protocolstate() and is not owned by the fixture, so it would carry over
// from one test to the next. SetUp resets it after the members exist, and TearDown resets it again
// before host is destroyed. library must stay declared above host, because host is built from it.
class Engine : public ::testing::Test {
protected:
    void SetUp() override { ResetProtocolState(); }
    void TearDown() override { ResetProtocolState(); }

    MemoryLibrary library;
    FakeHost host{library};
    // Questions are answered yes until a test calls SetAnswer(false).
    MessageCapture messages{true};
    // A reference, so the checks read the values the engine has just changed. A copy would stay at
    // its initial values.
    ProtocolState& s = protocolstate();
};

// Filled by two chained arg() calls: the first replaces %1 with the code, the second replaces %2
// with the sub code.
const QString kIllegal = QStringLiteral("Protocol-error!! Illegal funktion: %1 %2");

}  // namespace

TEST_F(Engine, NameAndEndLineOnlyStartsAndEndsAtOnce) {
    // The name line is passed over without a dispatch. The caption of the end line becomes the
    // final status.
    library.texts[QStringLiteral("Empty")] = {";Empty", "0;Finished"};
    host.engine.StartProtocol(QStringLiteral("Empty"));
    // StartProtocol only sets the state and arms the timer; the end line is not handled until
    // Run().
    EXPECT_EQ(s.protocol, 1);
    EXPECT_TRUE(host.timer);
    EXPECT_EQ(host.pagesCleared, 1);
    host.Run();
    EXPECT_EQ(s.protocol, 0);
    EXPECT_FALSE(host.timer);
    EXPECT_EQ(host.status, QStringLiteral("Finished"));
    EXPECT_EQ(host.caption, host.studytext);
    EXPECT_TRUE(host.dispatched.isEmpty());
    EXPECT_TRUE(messages.Messages().isEmpty());
}

TEST_F(Engine, StepsAreDispatchedInOrderSkippingComments) {
    library.texts[QStringLiteral("Static study")] = {";Static study", "1100;Clear", "", "notes here",
                                                     "1001;Normal size", "0;End"};
    host.engine.StartProtocol(QStringLiteral("Static study"));
    host.Run();
    // The empty line and "notes here" are passed over without an error, so the second dispatch is
    // already 1001.
    ASSERT_EQ(host.Codes(), (QList<int>{1100, 1001}));
    EXPECT_EQ(host.dispatched[0].caption, QStringLiteral("Clear"));
    EXPECT_EQ(s.protocol, 0);
}

TEST_F(Engine, IllegalCodeStopsWithMessage) {
    struct Case {
        QStringList text;
        int code, sub;
    };
    // Each row expects the code and sub code named in the message. "roi1.c" is read as code 1
    // although letters come first, while "notes here" in the test above has no digit and is
    // skipped. 4294967296 is 2^32, whose low 32 bits are all zero: plain truncation would give
    // code 0 and end the replay quietly, so the value is held at the largest int instead.
    const Case cases[] = {
        {{"2;x", "0;End"}, 2, 0},
        {{"roi1.c", "0;End"}, 1, 0},
        {{"999 4;x", "0;End"}, 999, 4},
        {{"7000;x", "0;End"}, 7000, 0},
        {{"4294967296;x", "0;End"}, 2147483647, 0},  // too large for an int: not the end line
    };
    for (const Case& c : cases) {
        // The rows share one host and one state, so leftovers of the previous row must go before
        // the next replay starts.
        ResetProtocolState();
        messages.Clear();
        host.dispatched.clear();
        library.texts[QStringLiteral("P")] = c.text;
        host.engine.StartProtocol(QStringLiteral("P"));
        host.Run();
        EXPECT_EQ(s.protocol, 0);
        EXPECT_EQ(host.status, QStringLiteral("Protocol stopped"));
        EXPECT_EQ(messages.Messages(), QStringList{kIllegal.arg(c.code).arg(c.sub)});
        EXPECT_TRUE(host.dispatched.isEmpty());
    }
}

TEST_F(Engine, WindowThatDoesNotKnowACodeMakesItIllegal) {
    // Here the refusal comes from the window's handler and not from the engine's own reading of
    // the line. It must lead to the same message and the same stop.
    host.handler = [](int, int) { return StepDispatch::Illegal; };
    library.texts[QStringLiteral("P")] = {"1124;Old", "0;End"};
    host.engine.StartProtocol(QStringLiteral("P"));
    host.Run();
    EXPECT_EQ(messages.Messages(), QStringList{kIllegal.arg(1124).arg(0)});
    EXPECT_EQ(s.protocol, 0);
}

TEST_F(Engine, WaitingCodeHoldsTheReplayUntilAFunctionRunsByHand) {
    // 1600 1 is not handed to the window. The replay stays active with its timer off and shows the
    // step's caption, so the user knows what to do by hand.
    library.texts[QStringLiteral("P")] = {"1100;Clear", "1600 1;Print", "1602;Save", "0;End"};
    host.engine.StartProtocol(QStringLiteral("P"));
    host.Run();
    EXPECT_EQ(host.Codes(), QList<int>{1100});
    EXPECT_EQ(s.protocol, 1);
    EXPECT_FALSE(host.timer);  // waiting
    EXPECT_EQ(host.caption, QStringLiteral("Print"));
    // The user prints by hand; its EndFunction continues the replay.
    host.EndFunction();
    EXPECT_TRUE(host.timer);
    host.Run();
    EXPECT_EQ(host.Codes(), (QList<int>{1100, 1602}));
    EXPECT_EQ(s.protocol, 0);
}

TEST_F(Engine, EngineStepsWaitStopOrRearm) {
    struct Case {
        QStringList text;
        bool running;  // still replaying afterwards
        bool timer;
    };
    // A row ending in "1114;x" proves that its first step lets the replay go on: 1114 stops it, so
    // running is false only if the second line was reached. Had the first step waited, running
    // would be true. The rows need no end line, because each one stops or waits before its text
    // runs out.
    const Case cases[] = {
        {{"1114;Stop here"}, false, false},
        {{"1115;Stop here"}, false, false},
        {{"1114 1;Wait"}, true, false},
        {{"100;Wait", "5"}, true, false},     // reads its line, then waits
        {{"1000 2;View"}, true, false},
        {{"2003;Nothing", "1114;x"}, false, false},
        {{"1024 7;Nothing", "1114;x"}, false, false},
        {{"1400;Pause", "1114;x"}, false, false},
        {{"1033 5;x", "1114;x"}, false, false},  // EndFunction only, then the next step
        {{"1039;x", "1114;x"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.join(QLatin1Char('|')).toStdString());
        ResetProtocolState();
        host.dispatched.clear();
        library.texts[QStringLiteral("P")] = c.text;
        host.engine.StartProtocol(QStringLiteral("P"));
        host.Run();
        EXPECT_EQ(s.protocol != 0, c.running);
        EXPECT_EQ(host.timer, c.timer);
        // These codes are handled inside the engine, so the window must not see them.
        EXPECT_TRUE(host.dispatched.isEmpty());
    }
    // The counter is not reset between the rows, so this only shows that some row paused.
    EXPECT_GE(host.pauses, 1);
}

TEST_F(Engine, CodeHundredConsumesItsArgumentLine) {
    // The argument is chosen to look like a valid step. If code 100 did not take the line, the
    // replay would dispatch 1100 after the wait.
    library.texts[QStringLiteral("P")] = {"100;x", "1100", "1001;Next", "0;End"};
    host.engine.StartProtocol(QStringLiteral("P"));
    host.Run();
    host.EndFunction();  // the user goes on
    host.Run();
    EXPECT_EQ(host.Codes(), QList<int>{1001});  // "1100" was the argument, not a step
}

TEST_F(Engine, WindowStepsAreHandedOnWithTheirSubCodes) {
    // The sub code decides who handles a step: 1000 1, 1024 1 and 1033 13 reach the window, while
    // 1000 2, 1024 7 and 1033 5 in the table above stay in the engine.
    library.texts[QStringLiteral("P")] = {"1000 1;View", "1020;Delete", "1024 1;Resize", "1033 13;Sel",
                                          "1117 3;Text", "1604 2;Size", "5030;Reno", "0;End"};
    host.engine.StartProtocol(QStringLiteral("P"));
    host.Run();
    EXPECT_EQ(host.Codes(), (QList<int>{1000, 1020, 1024, 1033, 1117, 1604, 5030}));
    EXPECT_EQ(host.dispatched[3].subcode, 13);
}

// Slice position, frame scroll bar and frame number: their handlers leave ending the step to
// the engine, which goes on with the next step; other window steps end in their handler.
TEST_F(Engine, SwitchStepsEndInTheEngine) {
    struct Case {
        const char* step;
        bool goesOn;
    };
    const Case cases[] = {{"1034;Slices", true}, {"1035;Scrollbar", true}, {"1037;Frame", true},
                          {"1036;Cursor", false}, {"1001;Normal size", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        ResetProtocolState();
        host.dispatched.clear();
        // Since the handler does not call EndFunction, only the engine can move the replay on.
        // That is what separates the two kinds of step.
        host.handler = [](int, int) { return StepDispatch::Started; };  // no EndFunction of its own
        library.texts[QStringLiteral("P")] = {QString::fromLatin1(c.step), "1114;Stop", "0;End"};
        host.engine.StartProtocol(QStringLiteral("P"));
        host.Run();
        // Holds for both kinds, as 1114 is handled by the engine and adds no dispatch.
        ASSERT_EQ(host.dispatched.size(), 1);
        EXPECT_EQ(s.protocol, c.goesOn ? 0 : 1);  // 1114 stops it; otherwise it still waits
        // The position is 1 after the tested step and 2 once 1114 has been read as well. "0;End"
        // is not reached in either case.
        EXPECT_EQ(s.curprotocolline, c.goesOn ? 2 : 1);
    }
    // A handler that stopped the replay is not overruled.
    ResetProtocolState();
    host.dispatched.clear();
    // 1035 is a step the engine ends itself, so after the handler returns it must notice that the
    // replay is already over. Otherwise it would go on to 1001.
    host.handler = [this](int, int) {
        host.StopProtocol();
        return StepDispatch::Started;
    };
    library.texts[QStringLiteral("P")] = {"1035;Scrollbar", "1001;x", "0;End"};
    host.engine.StartProtocol(QStringLiteral("P"));
    host.Run();
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(host.status, QStringLiteral("Protocol stopped"));
    EXPECT_EQ(host.dispatched.size(), 1);
}

TEST_F(Engine, UnlistedSubCodeLeavesTheReplayWaiting) {
    // Unlike Illegal, NoItem gives no message and no stop: the replay stays active with the timer
    // off, as with a step done by hand.
    host.handler = [](int, int) { return StepDispatch::NoItem; };
    library.texts[QStringLiteral("P")] = {"1205 9;x", "0;End"};
    host.engine.StartProtocol(QStringLiteral("P"));
    host.Run();
    EXPECT_EQ(s.protocol, 1);
    EXPECT_FALSE(host.timer);
    EXPECT_TRUE(messages.Messages().isEmpty());
}

TEST_F(Engine, SingleStepAsksBeforeEachStepAndNoStops) {
    library.texts[QStringLiteral("P")] = {";P", "1100;Clear", "1001;Normal size", "0;End"};
    host.selectedName = QStringLiteral("P");
    host.engine.TestProtocol(QStringLiteral("Test(singlestep)"));
    EXPECT_TRUE(host.engine.singlestep);
    // ProtocolManager is called directly instead of through Run(), so that one call handles one
    // step and the answer can be changed in between. The name line ";P" costs no call of its own.
    host.engine.ProtocolManager();
    // The question shows the caption, then code and sub code in brackets.
    ASSERT_EQ(messages.Questions(), QStringList{QStringLiteral("Clear(1100,0)")});
    EXPECT_EQ(host.Codes(), QList<int>{1100});
    messages.SetAnswer(false);
    host.engine.ProtocolManager();
    EXPECT_EQ(host.Codes(), QList<int>{1100});  // declined before it ran
    // Declining ends the whole replay and also leaves single-step mode, so a later replay does not
    // start out asking.
    EXPECT_EQ(s.protocol, 0);
    EXPECT_FALSE(host.engine.singlestep);
    EXPECT_EQ(host.status, QStringLiteral("Protocol stopped"));
}

TEST_F(Engine, SubProtocolActsWithItsObjectBaseAndReturnsToTheCaller) {
    // The call 2001 takes two argument lines: the name of the protocol to run and the object base,
    // here 3.
    library.texts[QStringLiteral("Main")] = {";Main", "1100;Clear", "2001;Run", "Sub", "3", "1001;After",
                                             "0;End main"};
    library.texts[QStringLiteral("Sub")] = {";Sub", "1020;Delete", "2", "0;End sub"};
    host.handler = [this](int code, int) {
        if (code == 1020) {
            int n = 0;
            // Takes the line "2" that belongs to step 1020. A handler must read its arguments, or
            // the replay would come to that line as if it were a step. Object 2 plus base 3 gives
            // 5.
            ReadProtocolInt(&n);
            EXPECT_EQ(n + host.objectbase, 5);  // object 2 of the sub-protocol is object 5
        }
        // Ends the step from within the handler, which lets Run() go on to the next line.
        host.EndFunction();
        return StepDispatch::Started;
    };
    host.engine.StartProtocol(QStringLiteral("Main"));
    host.Run();
    ASSERT_EQ(host.Codes(), (QList<int>{1100, 1020, 1001}));
    EXPECT_EQ(host.dispatched[1].objectbase, 3);
    EXPECT_EQ(host.dispatched[1].level, 1);
    // After the return, both the base and the level are those of the caller again.
    EXPECT_EQ(host.dispatched[2].objectbase, 0);
    EXPECT_EQ(host.dispatched[2].level, 0);
    // The end line of the sub-protocol only returns to the caller; the final status comes from the
    // end line of Main.
    EXPECT_EQ(host.status, QStringLiteral("End main"));
    EXPECT_EQ(s.protocol, 0);
}

// Where a replay stands, as a step that stops it says: the number of the step in its own
// protocol (a called protocol counts from its first step, and its caller goes on counting after
// it), the protocol's name and the step's caption.
TEST_F(Engine, AStopSaysTheStepInItsOwnProtocol) {
    library.texts[QStringLiteral("Main")] = {";Main", "1100;Clear", "2001;Run", "Sub", "3", "1001;After",
                                             "0;End main"};
    library.texts[QStringLiteral("Sub")] = {";Sub", "1100;One", "1020;Two", "2", "0;End sub"};
    QStringList said;
    host.handler = [&](int code, int) {
        if (code == 1020) {
            int n = 0;
            ReadProtocolInt(&n);
        }
        // Only the text is asked for here. The replay is not stopped, so one run collects the
        // position of each dispatched step.
        said << host.engine.StoppedAtStep(QStringLiteral("why"));
        host.EndFunction();
        return StepDispatch::Started;
    };
    host.engine.StartProtocol(QStringLiteral("Main"));
    host.Run();
    // In Main, 1100 is step 1, the call 2001 is step 2 and 1001 is step 3. Name lines and argument
    // lines are not counted.
    EXPECT_EQ(said, (QStringList{"Protocol stopped at step 1 of Main (Clear): why",
                                 "Protocol stopped at step 1 of Sub (One): why",
                                 "Protocol stopped at step 2 of Sub (Two): why",
                                 "Protocol stopped at step 3 of Main (After): why"}));
}

TEST_F(Engine, SeventeenthLevelIsRefused) {
    // A protocol that calls itself: levels 0..15 exist, the call made at level 15 is refused.
    library.texts[QStringLiteral("Loop")] = {"1100;Step", "2001;Again", "Loop", "0", "0;End"};
    host.engine.StartProtocol(QStringLiteral("Loop"));
    host.Run();
    // Each level dispatches 1100 once before it calls itself, so the number of dispatches equals
    // the number of levels entered. "0;End" is never reached.
    EXPECT_EQ(host.dispatched.size(), kProtocolLevels);
    EXPECT_EQ(host.dispatched.last().level, kProtocolLevels - 1);
    EXPECT_EQ(s.protocol, 0);
    // The refusal drops all the nested levels at once, so the next replay starts from level 0.
    EXPECT_EQ(s.protindex, 0);
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(messages.Messages()[0].startsWith(QStringLiteral("Protocol-error!!")));
}

TEST_F(Engine, MissingSubProtocolAndMissingEndLineStopWithAMessage) {
    // The missing name is noticed only when the call is replayed, not when Main starts.
    library.texts[QStringLiteral("Main")] = {"2001;Run", "Nowhere", "0", "0;End"};
    host.engine.StartProtocol(QStringLiteral("Main"));
    host.Run();
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Protocol Nowhere does not exist!")});
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(s.protindex, 0);

    // Cleared so that the next check counts only the message about the missing end line.
    messages.Clear();
    library.texts[QStringLiteral("Open")] = {"1100;Clear"};
    host.engine.StartProtocol(QStringLiteral("Open"));
    host.Run();
    EXPECT_EQ(host.Codes().last(), 1100);
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(messages.Messages().size(), 1);

    messages.Clear();
    // No Run() here: an unknown name is refused in StartProtocol itself, before the timer is
    // armed.
    host.engine.StartProtocol(QStringLiteral("Unknown"));
    EXPECT_EQ(s.protocol, 0);
    EXPECT_FALSE(host.timer);
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Protocol Unknown does not exist!")});
}

TEST_F(Engine, StopFromADialogWithCtrlAltS) {
    library.texts[QStringLiteral("P")] = {"1009;ROI", "1001;Never", "0;End"};
    host.handler = [this](int, int) {
        // The dialog waits for input; the user presses Ctrl+Alt+S.
        EXPECT_FALSE(host.CheckStopProtocol(Qt::Key_S, Qt::ControlModifier));
        // The full key combination stops the replay while the handler is still at work. The
        // handler then calls EndFunction as usual, which must not bring the replay back to life.
        EXPECT_TRUE(host.CheckStopProtocol(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier));
        host.EndFunction();  // the dialog ends normally afterwards
        return StepDispatch::Started;
    };
    host.engine.StartProtocol(QStringLiteral("P"));
    host.Run();
    EXPECT_EQ(host.Codes(), QList<int>{1009});
    EXPECT_EQ(s.protocol, 0);
    EXPECT_FALSE(host.timer);  // EndFunction does not re-arm a stopped replay
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Protocol stopped!")});
}

TEST_F(Engine, WindowKeyStopsOnlyARunningReplay) {
    // With no replay active the key is reported as not handled.
    EXPECT_FALSE(host.engine.FormKeyDown(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier));
    // 1600 keeps the replay waiting with its timer off, so this shows that the key also works
    // while the engine is waiting.
    library.texts[QStringLiteral("P")] = {"1600;Print", "0;End"};
    host.engine.StartProtocol(QStringLiteral("P"));
    host.Run();
    EXPECT_TRUE(host.engine.FormKeyDown(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_EQ(s.protocol, 0);
}

// ---------------------------------------------------------------- recording

TEST_F(Engine, RecordingKeepsOnlyStepsThatSucceeded) {
    library.texts[QStringLiteral("Renogram")] = {};
    host.createName = QStringLiteral("Renogram");
    host.engine.CreateProtocol();
    EXPECT_EQ(s.protcreat, 1);
    EXPECT_EQ(host.engine.protocolname, QStringLiteral("Renogram"));
    {
        // The step's lines are provisional until Commit(). If the object goes out of scope without
        // it, the step line and its arguments are dropped, so the braces around each step matter.
        RecordedStep step(QStringLiteral("1001;Normal size"));
        RecordProtocolLine(QStringLiteral("Dynamic"));
        step.Commit();
        host.EndFunction();
    }
    // EndFunction puts the recording status back after a step done by hand.
    EXPECT_EQ(host.status, QStringLiteral("Protocol-creation!"));
    {
        RecordedStep step(QStringLiteral("1009;Create ROI"));
        RecordProtocolLine(QStringLiteral("Dynamic"));
        // cancelled in its dialog
    }
    host.engine.EndProtocol(QStringLiteral("End"));
    EXPECT_EQ(s.protcreat, 0);
    // The stored text begins with the name line, and EndProtocol adds "0;" and its caption.
    // Nothing is left of the cancelled 1009 step, not even its argument line.
    EXPECT_EQ(library.texts.value(QStringLiteral("Renogram")),
              (QStringList{";Renogram", "1001;Normal size", "Dynamic", "0;End"}));
}

TEST_F(Engine, CancelledCreateRecordsUnderNoNameAndEndStoresNothing) {
    library.texts[QStringLiteral("Kept")] = {";Kept", "0;End"};
    host.createOutcome = CreateOutcome::Cancelled;
    host.engine.CreateProtocol();
    // Cancelling still switches recording on, but with an empty name. EndProtocol then has to
    // finish without creating a library entry.
    EXPECT_EQ(s.protcreat, 1);
    EXPECT_TRUE(host.engine.protocolname.isEmpty());
    host.engine.EndProtocol(QStringLiteral("End"));
    EXPECT_EQ(s.protcreat, 0);
    EXPECT_EQ(library.texts.size(), 1);
    EXPECT_EQ(library.texts.value(QStringLiteral("Kept")), (QStringList{";Kept", "0;End"}));
}

TEST_F(Engine, RefusedCreateDoesNotStartRecording) {
    // Failed differs from Cancelled: recording stays off and the user gets a message.
    host.createOutcome = CreateOutcome::Failed;
    host.createName = QStringLiteral("Bad");
    host.engine.CreateProtocol();
    EXPECT_EQ(s.protcreat, 0);
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Unable to create protocol Bad")});
}

TEST_F(Engine, FailedSaveKeepsTheRecordingGoing) {
    library.texts[QStringLiteral("R")] = {};
    host.createName = QStringLiteral("R");
    host.engine.CreateProtocol();
    library.refuseSave = true;
    host.engine.EndProtocol(QStringLiteral("End"));
    EXPECT_EQ(s.protcreat, 1);
    // The end line must be taken off again after a refused save. If it stayed, the second
    // EndProtocol would store "0;End" twice.
    EXPECT_EQ(s.newprotocoltext, QStringList{QStringLiteral(";R")});
    library.refuseSave = false;
    host.engine.EndProtocol(QStringLiteral("End"));
    EXPECT_EQ(library.texts.value(QStringLiteral("R")), (QStringList{";R", "0;End"}));
}

TEST_F(Engine, RunItemWhileRecordingRecordsTheCallButReplaysNothing) {
    library.texts[QStringLiteral("R")] = {};
    library.texts[QStringLiteral("Sub")] = {"1100;Clear", "0;End"};
    host.createName = QStringLiteral("R");
    host.engine.CreateProtocol();
    // The object count is recorded as the base of the call. With base 2, object 1 of Sub means
    // object 3 when the recording is replayed.
    host.objectcount = 2;
    host.engine.RunProtocol2(QStringLiteral("Sub"));
    EXPECT_EQ(s.protocol, 0);
    EXPECT_FALSE(host.timer);
    EXPECT_EQ(s.newprotocoltext, (QStringList{";R", "2001;Sub", "Sub", "2"}));
}

TEST_F(Engine, SelectWhileRecordingReplaysAndTheRecordingGoesOn) {
    library.texts[QStringLiteral("R")] = {};
    library.texts[QStringLiteral("Main")] = {"1100;Clear", "2001;Run", "Sub", "0", "1001;Never", "0;End"};
    library.texts[QStringLiteral("Sub")] = {"1020;Delete", "0;End"};
    host.createName = QStringLiteral("R");
    host.engine.CreateProtocol();
    host.selectedName = QStringLiteral("Main");
    // Select both records the call and replays it, unlike RunProtocol2 above, which only records.
    // The recorded lines are the step, the chosen name and the object count.
    host.engine.RunProtocol(QStringLiteral("Select"));
    EXPECT_EQ(s.protocol, 1);
    host.handler = [this](int, int) {
        RecordProtocolLine(QStringLiteral("replayed steps record nothing"));
        host.EndFunction();
        return StepDispatch::Started;
    };
    host.Run();
    // Returning from the sub-protocol to level 0 ends the replay; the recording continues.
    EXPECT_EQ(host.Codes(), (QList<int>{1100, 1020}));
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(s.protcreat, 1);
    EXPECT_EQ(s.newprotocoltext, (QStringList{";R", "2001;Select", "Main", "0"}));
    host.engine.EndProtocol(QStringLiteral("End"));
    EXPECT_EQ(library.texts.value(QStringLiteral("R")).last(), QStringLiteral("0;End"));
}

TEST_F(Engine, EndIsIgnoredWhileReplaying) {
    library.texts[QStringLiteral("R")] = {};
    // 1600 leaves the replay waiting, so EndProtocol is called while it is still active.
    library.texts[QStringLiteral("P")] = {"1600;Print", "0;End"};
    host.createName = QStringLiteral("R");
    host.engine.CreateProtocol();
    host.selectedName = QStringLiteral("P");
    host.engine.RunProtocol(QStringLiteral("Select"));
    host.Run();
    host.engine.EndProtocol(QStringLiteral("End"));
    EXPECT_EQ(s.protcreat, 1);
    // The recording has not been stored, so the entry is as empty as it was at the start.
    EXPECT_TRUE(library.texts.value(QStringLiteral("R")).isEmpty());
}

// ---------------------------------------------------------------- Clean

TEST_F(Engine, CleanAsksAndDeletesOnlyLegacyProtocolFiles) {
    QTemporaryDir dir;
    // Both names have eight digits, a dot and one digit. "1734155.98" below has as many characters
    // but the dot in another place, and must be kept.
    const QStringList legacy{"17341559.8", "00000001.0"};
    const QStringList others{"readme.txt", "1734155.98", "scint.ini"};
    for (const QString& n : legacy + others) {
        QFile f(dir.filePath(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QDir(dir.path()).mkdir(QStringLiteral("12345678.9"));  // a directory of that name stays

    // A relative path and an empty one are each refused with a message, before the question
    // whether to delete is asked.
    host.engine.ClearProtocolDir(QStringLiteral("relative/dir"));
    host.engine.ClearProtocolDir(QString());
    EXPECT_EQ(messages.Messages().size(), 2);
    EXPECT_TRUE(messages.Questions().isEmpty());

    // Answering no must leave the files where they are.
    messages.SetAnswer(false);
    host.engine.ClearProtocolDir(dir.path());
    for (const QString& n : legacy) EXPECT_TRUE(QFile::exists(dir.filePath(n)));

    // Starts a replay that waits at 1600, so that the accepted clean-up has an active replay to
    // end.
    library.texts[QStringLiteral("P")] = {"1600;Print", "0;End"};
    host.engine.StartProtocol(QStringLiteral("P"));
    host.Run();
    messages.SetAnswer(true);
    host.engine.ClearProtocolDir(dir.path());
    for (const QString& n : legacy) EXPECT_FALSE(QFile::exists(dir.filePath(n))) << n.toStdString();
    for (const QString& n : others) EXPECT_TRUE(QFile::exists(dir.filePath(n))) << n.toStdString();
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("12345678.9"))).exists());
    EXPECT_EQ(s.protocol, 0);  // the replay ended
}

TEST_F(Engine, ReplayEndsWhenItsWindowGoesAway) {
    library.texts[QStringLiteral("P")] = {"1600;Print", "0;End"};
    {
        // The second host lives only in this block, while s.runner points to it. It must be
        // released before the closing brace, or the state would keep a pointer to a destroyed
        // object.
        FakeHost other(library);
        other.engine.StartProtocol(QStringLiteral("P"));
        other.Run();
        EXPECT_EQ(s.runner, &other);
        ReleaseProcessingHost(&other);
    }
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(s.runner, nullptr);
    // Another window's replay is not touched by a window that goes.
    host.engine.StartProtocol(QStringLiteral("P"));
    {
        FakeHost other(library);
        // This host is not the runner, so releasing it must leave the replay of the fixture's host
        // active.
        ReleaseProcessingHost(&other);
    }
    EXPECT_EQ(s.protocol, 1);
}
