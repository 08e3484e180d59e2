// "Edit renography data" through the Renography menu: the kidney words and correction flags
// shown by the check boxes and stored from them, the study-data record as the result dataset holds
// it at its documented offsets, the height, weight and comment of the study header, register 46,
// the checks of typed numbers, Cancel, the diuresis from the voided volume, and the protocol step.
#include "renodlg_fixture.h"

#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "renography/renodatadlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstring>

namespace scint::renotest {
namespace {

// The study-data record at DTPADATAOFFSET, read from the bytes at the documented offsets.
struct StudyDataBytes {
    // The fields stand in the order of their offsets, which run from 64 to 204, so a new field
    // belongs where its offset falls.
    int32_t height, weight;
    float diuresis;
    int32_t right, left;
    uint8_t processed, corrFlags;
    int32_t lastFrame;
    QByteArray sign;
};
// Offsets in the record count from byte 512 of the dataset, so height at 64 is read from byte 576.
// Nothing checks the length first: the dataset must reach at least to byte 725, the last byte of
// the sign.
StudyDataBytes ReadStudyDataBytes(const QByteArray& file) {
    // Copies four bytes in the machine's own byte order. memcpy is needed because not every offset
    // is aligned: lastFrame at 170 lies at byte 682, which is no multiple of 4.
    const auto i32 = [&](int off) {
        int32_t v;
        std::memcpy(&v, file.constData() + 512 + off, 4);
        return v;
    };
    StudyDataBytes b;
    b.height = i32(64);
    b.weight = i32(68);
    std::memcpy(&b.diuresis, file.constData() + 512 + 72, 4);
    b.right = i32(76);
    b.left = i32(80);
    b.processed = uint8_t(file[512 + 84]);
    b.corrFlags = uint8_t(file[512 + 85]);
    b.lastFrame = i32(170);
    // Takes the whole 10-byte field with its zero padding, so that the tests can compare the bytes
    // behind the text as well.
    b.sign = file.mid(512 + 204, 10);
    return b;
}

// The study header record: height and weight (int16) and the 70-byte comment, at DATAOFFSET.
struct HeaderBytes {
    int16_t height, weight;
    QByteArray comment;
};
// Height and weight are two bytes wide here, against four in the study-data record, so the two
// readers cannot share offsets or types.
HeaderBytes ReadHeaderBytes(const QByteArray& file) {
    HeaderBytes h;
    std::memcpy(&h.height, file.constData() + 512 + 62, 2);
    std::memcpy(&h.weight, file.constData() + 512 + 64, 2);
    h.comment = file.mid(512 + 192, 70);
    // Cuts the comment at its first zero byte, so leftovers behind the terminator do not count. A
    // field without a zero keeps its 70 bytes, which would show up as a comment longer than the 69
    // characters allowed.
    h.comment.truncate(h.comment.indexOf('\0') < 0 ? 70 : h.comment.indexOf('\0'));
    return h;
}

// Each test starts with one phantom study open in a process window. A test changes data through
// Edit and then reads the stored bytes with Result and Header, which fetch the dataset anew on
// each call, so a copy taken earlier stays as it was.
class RenoDataDlgTest : public RenoDialogTest {
protected:
    void SetUp() override {
        RenoDialogTest::SetUp();
        study = AddRenoStudy();
        AddPhantom(study, RenoPhantom{});
        w = OpenReno(study);
        // A fatal failure here makes gtest skip the test body, so the tests may use w->renodata
        // without checking it again.
        ASSERT_TRUE(w->renodata && w->renodata->initialised);
    }
    // Opens the dialog from the menu; `act` answers it.
    void Edit(std::function<void(TDTPAEditRenoDataDlg*)> act) {
        // The answer is queued before the menu click, because the dialog is opened and answered
        // within that click. The assertion in the lambda leaves just the lambda, so act does not
        // run on a dialog of another type.
        driver.Next([act](QDialog* d) {
            auto* dlg = dynamic_cast<TDTPAEditRenoDataDlg*>(d);
            ASSERT_TRUE(dlg);
            act(dlg);
        });
        Click(w, "RenographyEditStudyDataMenu");
        // Exactly one dialog may have appeared. Clearing the list afterwards lets a test call Edit
        // repeatedly and still count from zero.
        ASSERT_EQ(driver.Seen().size(), 1);
        driver.ClearSeen();
    }
    QByteArray Result() { return DatasetBytes(study, "DTPA reno/data"); }
    QByteArray Header() { return DatasetBytes(study, "Study header"); }

    QString study;
    TProcesWindow* w = nullptr;
};

// Bit 0 of a kidney word is "present"; bits 16..19 hide a result (set for an unchecked box);
// corrFlags bits 0..2 switch a correction off (set for an unchecked box).
TEST_F(RenoDataDlgTest, CheckBoxesShowAndStoreTheKidneyWordsAndCorrections) {
    // The first three values are put into the study data before the dialog opens, the After values
    // are expected once Ok is pressed. An empty change means Ok without touching a box.
    struct Case {
        const char* what;
        int32_t right, left;
        uint8_t corr;
        std::function<void(TDTPAEditRenoDataDlg*)> change;
        int32_t rightAfter, leftAfter;
        uint8_t corrAfter;
    };
    // Hiding the right absolute function sets 0x10000 << 1, so 1 becomes 0x20001. In the lung case
    // the corrections start at 4: switching lung on clears bit 2 and switching left background off
    // sets bit 1, which leaves 2.
    const Case cases[] = {
        {"every result shown: only bit 0", 1, 1, 0, nullptr, 1, 1, 0},
        {"as stored, unchanged", 0x10000 | 0x80000 | 1, 0x40000, 5, nullptr, 0x10000 | 0x80000 | 1, 0x40000, 5},
        {"hide the right absolute function", 1, 1, 0,
         [](TDTPAEditRenoDataDlg* d) { d->ReportChecks[0][1]->setChecked(false); }, 0x20001, 1, 0},
        {"left present again, lung correction on, left background off", 1, 0x40000, 4,
         [](TDTPAEditRenoDataDlg* d) {
             d->DTPAEditRenoDataLeftKidneyCheck->setChecked(true);
             d->DTPAEditRenoDataFPLungCorrCheck->setChecked(true);
             d->DTPAEditRenoDataFPBgCorrLeftCheck->setChecked(false);
         },
         1, 0x40001, 2},
        {"right absent keeps the report bits shown", 0x10001, 1, 0,
         [](TDTPAEditRenoDataDlg* d) { d->DTPAEditRenoDataRightKidneyCheck->setChecked(false); }, 0x10000, 1, 0},
        {"show everything of the left kidney", 1, 0xF0001, 0,
         [](TDTPAEditRenoDataDlg* d) {
             // Checks the four boxes of the left kidney, which clears bits 16 to 19: 0xF0001
             // becomes 1, with the present bit untouched.
             for (QCheckBox* c : d->ReportChecks[1]) c->setChecked(true);
         },
         1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reference to the live study data, not a copy: it sets the start values here and shows
        // what Ok stored after Edit returns.
        studydataparam& sd = w->renodata->studyData;
        sd.kidneyWord = {c.right, c.left};
        sd.corrFlags = c.corr;
        // What the boxes show is checked before the change is made, so a wrong display is told
        // apart from a wrong store.
        Edit([&](TDTPAEditRenoDataDlg* d) {
            const int32_t words[2] = {c.right, c.left};
            QCheckBox* present[2] = {d->DTPAEditRenoDataRightKidneyCheck, d->DTPAEditRenoDataLeftKidneyCheck};
            QGroupBox* groups[2] = {d->DTPAEditRenoDataRightKidneyDataGroup, d->DTPAEditRenoDataLeftKidneyDataGroup};
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(present[k]->isChecked(), (words[k] & 1) != 0) << k;
                EXPECT_EQ(groups[k]->isEnabled(), (words[k] & 1) != 0) << k;
                // Box b stands for bit 16 + b and is checked when that bit is clear. For the word
                // 0x40000, box 2 is unchecked and the other three are checked.
                for (int b = 0; b < 4; ++b)
                    EXPECT_EQ(d->ReportChecks[size_t(k)][size_t(b)]->isChecked(), (words[k] & (0x10000 << b)) == 0)
                        << k << " " << b;
            }
            EXPECT_EQ(d->DTPAEditRenoDataFPBgCorrRightCheck->isChecked(), (c.corr & 1) == 0);
            EXPECT_EQ(d->DTPAEditRenoDataFPBgCorrLeftCheck->isChecked(), (c.corr & 2) == 0);
            EXPECT_EQ(d->DTPAEditRenoDataFPLungCorrCheck->isChecked(), (c.corr & 4) == 0);
            // Calling an empty std::function throws, hence the test for the cases that change
            // nothing.
            if (c.change) c.change(d);
            QTest::mouseClick(d->OkButton, Qt::LeftButton);
        });
        EXPECT_EQ(sd.kidneyWord[0], c.rightAfter);
        EXPECT_EQ(sd.kidneyWord[1], c.leftAfter);
        EXPECT_EQ(sd.corrFlags, c.corrAfter);
        // The result dataset holds them at once.
        const StudyDataBytes b = ReadStudyDataBytes(Result());
        EXPECT_EQ(b.right, c.rightAfter);
        EXPECT_EQ(b.left, c.leftAfter);
        EXPECT_EQ(b.corrFlags, c.corrAfter);
        // Editing the data does not mark the study as processed.
        EXPECT_EQ(b.processed, 0);
    }
}

// Height, weight, diuresis from the voided volume and the sign: the study header's record and
// comment, register 46 and the study data.
TEST_F(RenoDataDlgTest, OkWritesTheStudyHeaderTheCommentAndRegister46) {
    // The three values are read before anything is typed, so they are what the dialog loaded from
    // the study.
    Edit([](TDTPAEditRenoDataDlg* d) {
        EXPECT_EQ(d->DTPAEditRenoDataHeightEdit->text(), "172");
        EXPECT_EQ(d->DTPAEditRenoDataWeightEdit->text(), "68");
        EXPECT_EQ(d->DTPAEditRenoDataLastImageEdit->text(), "180");
        // Typed with key events into the empty fields. 150 over 60 gives the 2.5 that is expected
        // without touching the diuresis field itself.
        QTest::keyClicks(d->DTPAEditRenoDataUrineEdit, "150");
        QTest::keyClicks(d->DTPAEditRenoDataUrineTimeEdit, "60");
        EXPECT_EQ(d->DTPAEditRenoDataDiuresisEdit->text(), "2.5");
        d->DTPAEditRenoDataHeightEdit->setText("181");
        d->DTPAEditRenoDataWeightEdit->setText("74");
        QTest::keyClicks(d->DTPAEditRenoDataInitialsEdit, "ABC");
        d->DTPAEditRenoDataLastImageEdit->setText("150");
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    // The spacing must match exactly: there is no space after the first comma, but one after the
    // second and third.
    const QString comment = "Height 181 cm,Weight 74 kg, Diuresis 2.5 ml/min, Sign ABC";
    const HeaderBytes h = ReadHeaderBytes(Header());
    EXPECT_EQ(h.height, 181);
    EXPECT_EQ(h.weight, 74);
    EXPECT_EQ(QString::fromLatin1(h.comment), comment);
    EXPECT_EQ(w->registers->Register(46), "2.5");
    // Registers 1 to 15 follow the study header: register 12 holds the comment's start.
    EXPECT_EQ(w->registers->Register(12), comment.left(39));

    const StudyDataBytes b = ReadStudyDataBytes(Result());
    EXPECT_EQ(b.height, 181);
    EXPECT_EQ(b.weight, 74);
    EXPECT_FLOAT_EQ(b.diuresis, 2.5f);
    // Frame 150 is also what leads to the 90 fit points expected below: 150 less 60.
    EXPECT_EQ(b.lastFrame, 150);
    // The length 10 is given explicitly, since a QByteArray built from the literal alone would end
    // at the first zero.
    EXPECT_EQ(b.sign, QByteArray("ABC\0\0\0\0\0\0\0", 10));
    // The next first processing goes to frame 150.
    EXPECT_EQ(w->renodata->FitPoints(), 90);
}

// The sign keeps its field's 9 characters, the comment the study header's 69.
TEST_F(RenoDataDlgTest, SignAndCommentAreCutToTheirFields) {
    // The largest height and weight and a long diuresis make the comment too long for its field,
    // so its cut can be seen as well as the sign's.
    Edit([](TDTPAEditRenoDataDlg* d) {
        d->DTPAEditRenoDataHeightEdit->setText("32767");
        d->DTPAEditRenoDataWeightEdit->setText("32767");
        d->DTPAEditRenoDataDiuresisEdit->setText("99999.9");
        QTest::keyClicks(d->DTPAEditRenoDataInitialsEdit, "ABCDEFGHIJKL");
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    EXPECT_EQ(w->renodata->studyData.extraText4, "ABCDEFGHI");
    // Nine letters fill the field up to its last byte, which must stay zero as the terminator.
    EXPECT_EQ(ReadStudyDataBytes(Result()).sign, QByteArray("ABCDEFGHI\0", 10));
    // The text up to and including "Sign " takes 63 characters, so 6 of the 9 kept letters fit
    // into 69.
    EXPECT_EQ(QString::fromLatin1(ReadHeaderBytes(Header()).comment),
              "Height 32767 cm,Weight 32767 kg, Diuresis 99999.9 ml/min, Sign ABCDEF");
}

// A number out of its range, or no number, is refused with a message: the dialog stays open and
// nothing is stored.
TEST_F(RenoDataDlgTest, TypedNumbersAreCheckedBeforeAnythingIsStored) {
    struct Case {
        const char* edit;
        const char* text;
        bool accepted;
        const char* message;
    };
    // The cases sit on both sides of each limit. "17O" ends in the letter O, not a zero. An empty
    // height is accepted, while an empty last frame is refused.
    const Case cases[] = {
        {"DTPAEditRenoDataHeightEdit", "-1", false, "Height (cm) must be a whole number from 0 to 32767"},
        {"DTPAEditRenoDataHeightEdit", "32768", false, "Height (cm) must be a whole number from 0 to 32767"},
        {"DTPAEditRenoDataHeightEdit", "17O", false, "Height (cm) must be a whole number from 0 to 32767"},
        {"DTPAEditRenoDataHeightEdit", "32767", true, nullptr},
        {"DTPAEditRenoDataHeightEdit", "", true, nullptr},
        {"DTPAEditRenoDataWeightEdit", "40000", false, "Weight (kg) must be a whole number from 0 to 32767"},
        {"DTPAEditRenoDataWeightEdit", "0", true, nullptr},
        {"DTPAEditRenoDataDiuresisEdit", "-0.5", false, "Diuresis must be a number of 0 ml/min or more"},
        {"DTPAEditRenoDataDiuresisEdit", "fast", false, "Diuresis must be a number of 0 ml/min or more"},
        {"DTPAEditRenoDataDiuresisEdit", "0", true, nullptr},
        {"DTPAEditRenoDataLastImageEdit", "60", false, "Last frame must be a whole number from 61 to 180"},
        {"DTPAEditRenoDataLastImageEdit", "181", false, "Last frame must be a whole number from 61 to 180"},
        {"DTPAEditRenoDataLastImageEdit", "", false, "Last frame must be a whole number from 61 to 180"},
        {"DTPAEditRenoDataLastImageEdit", "61", true, nullptr},
        {"DTPAEditRenoDataLastImageEdit", "180", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " '" + c.text + "'");
        // A copy taken anew in each round, because accepted cases change the study data that later
        // rounds start from.
        const studydataparam before = w->renodata->studyData;
        const QByteArray header = Header();
        MessageCapture messages;
        Edit([&](TDTPAEditRenoDataDlg* d) {
            // The field is found by its object name, which must equal the name in the table: a
            // null result would be dereferenced here.
            d->findChild<QLineEdit*>(c.edit)->setText(c.text);
            QTest::mouseClick(d->OkButton, Qt::LeftButton);
            EXPECT_EQ(d->isVisible(), !c.accepted);
            // A refused dialog is still open and has to be closed by Cancel before the next case
            // can open its own.
            if (d->isVisible()) QTest::mouseClick(d->CancelButton, Qt::LeftButton);
        });
        if (c.accepted) {
            EXPECT_TRUE(messages.Messages().isEmpty());
        } else {
            // Compares the whole list, so a second message for the same entry would fail too.
            EXPECT_EQ(messages.Messages(), QStringList{c.message});
            EXPECT_EQ(w->renodata->studyData, before);
            EXPECT_EQ(Header(), header);
        }
    }
}

// The last frame's range follows the study: 61 up to its frames, at most 316.
TEST_F(RenoDataDlgTest, LastFrameRangeFollowsTheStudy) {
    studydataparam d;
    // The frame count is held between 61 and 316: 330 gives 316, 150 stays, and 60 gives 61, so
    // the upper limit does not fall below the lower one.
    for (const auto& [frames, max] : {std::pair{330, 316}, std::pair{316, 316}, std::pair{150, 150}, std::pair{61, 61},
                                      std::pair{60, 61}}) {
        TDTPAEditRenoDataDlg dlg(nullptr, &d, frames, nullptr, nullptr);
        EXPECT_EQ(dlg.LastFrameMax(), max) << frames;
    }
}

TEST_F(RenoDataDlgTest, CancelChangesNothing) {
    const studydataparam before = w->renodata->studyData;
    const QByteArray header = Header(), result = Result();
    const QString reg46 = w->registers->Register(46);
    // This state is shared beyond the test. Setting protcreat to 1 has steps recorded, and it is
    // put back to 0 at the end so that later tests do not record.
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {QStringLiteral(";Reno")};
    Edit([](TDTPAEditRenoDataDlg* d) {
        d->DTPAEditRenoDataHeightEdit->setText("190");
        d->DTPAEditRenoDataDiuresisEdit->setText("4.0");
        d->DTPAEditRenoDataRightKidneyCheck->setChecked(false);
        QTest::mouseClick(d->CancelButton, Qt::LeftButton);
    });
    EXPECT_EQ(w->renodata->studyData, before);
    EXPECT_EQ(Header(), header);
    EXPECT_EQ(Result(), result);
    EXPECT_EQ(w->registers->Register(46), reg46);
    // A cancelled step is not recorded; Ok records it.
    EXPECT_EQ(s.newprotocoltext, QStringList{";Reno"});
    // Nothing is edited this time: pressing Ok is enough for the step to be appended behind the
    // line already there.
    Edit([](TDTPAEditRenoDataDlg* d) { QTest::mouseClick(d->OkButton, Qt::LeftButton); });
    EXPECT_EQ(s.newprotocoltext, (QStringList{";Reno", "5005;Edit renography data"}));
    s.protcreat = 0;
}

// A replay of 5005 or 5006 shows the dialog and waits for the user's Ok.
TEST_F(RenoDataDlgTest, ReplayShowsTheDialog) {
    for (const char* step : {"5005;Edit renography data", "5006;Edit renography data"}) {
        SCOPED_TRACE(step);
        // Edit cannot be used here because it opens the dialog from the menu. The answer must be
        // queued before Replay, which runs the dialog before it returns.
        driver.Next([](QDialog* d) {
            auto* dlg = dynamic_cast<TDTPAEditRenoDataDlg*>(d);
            ASSERT_TRUE(dlg);
            dlg->DTPAEditRenoDataDiuresisEdit->setText("1.5");
            QTest::mouseClick(dlg->OkButton, Qt::LeftButton);
        });
        ASSERT_TRUE(Replay(w, {QLatin1String(step)}));
        EXPECT_EQ(w->StatusBarText->text(), "End");
        EXPECT_EQ(driver.Seen().size(), 1);
        driver.ClearSeen();
        // 1.5 has an exact float value, so a plain comparison is enough.
        EXPECT_EQ(w->renodata->studyData.diuresis, 1.5f);
        EXPECT_EQ(w->registers->Register(46), "1.5");
        // Reset so that the second step has to store 1.5 itself and cannot pass on the value left
        // by the first.
        w->renodata->studyData.diuresis = 0.0f;
    }
}

// The diuresis follows the voided volume over a time above 0; otherwise it stays as typed.
TEST_F(RenoDataDlgTest, DiuresisFollowsVolumeOverTime) {
    struct Case {
        const char* volume;
        const char* time;
        const char* diuresis;
    };
    // A time of 0, empty or not a number keeps the 3.0 from the study data. An empty volume counts
    // as 0 and gives 0.0, and 100 over 3 is shown with one decimal as 33.3.
    const Case cases[] = {{"150", "60", "2.5"}, {"150", "0", "3.0"}, {"150", "", "3.0"},
                          {"", "30", "0.0"},    {"45", "abc", "3.0"}, {"100", "3", "33.3"}};
    for (const Case& c : cases) {
        studydataparam d;
        // A start value that differs from each computed result, so an untouched field can be told
        // from a calculated one.
        d.diuresis = 3.0f;
        TDTPAEditRenoDataDlg dlg(nullptr, &d, 180, nullptr, nullptr);
        // Called directly because the dialog is not shown in this test, and before the edits, as
        // it would be for a user.
        dlg.FormShow();
        // The volume goes in first, while the time is still empty, so the result appears when the
        // time is set.
        dlg.DTPAEditRenoDataUrineEdit->setText(c.volume);
        dlg.DTPAEditRenoDataUrineTimeEdit->setText(c.time);
        EXPECT_EQ(dlg.DTPAEditRenoDataDiuresisEdit->text(), c.diuresis) << c.volume << " / " << c.time;
    }
}

}  // namespace
}  // namespace scint::renotest
