// Frame summation through the Images menu ("Add frames"): the automatic sum of a range and the
// manual viewer, the matrix read mode 2 gives the result, sums past 32767 (saturated, not
// wrapped), the range and name refusals (each writes nothing), and recorded steps replayed on
// another study, the manual one driven by hand through the replay.
#include "admin/createdatasetdlg.h"
#include "admin/selectiondialogs.h"
#include "display/displaytestutil.h"
#include "imaging/framesumdlg.h"
#include "imaging_fixture.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"

#include <QLineEdit>
#include <QTableWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace scint::pwtest {
namespace {

int16_t Counts(int f, int x, int y) { return int16_t(100 * f + (x * 7 + y * 13) % 90); }
// Counts of a hot study: four frames of a hot spot sum past 32767.
int16_t Hot(int f, int x, int y) { return int16_t((x > 20 && x < 30 && y > 20 && y < 30) ? 9000 + f : f * 10 + x % 5); }

class FrameSumTest : public ImagingTest {
protected:
    // Answers the range dialog.
    void Range(int first, int last) {
        driver.Next([=](QDialog* d) {
            auto* dlg = dynamic_cast<TAddImageDlg*>(d);
            ASSERT_TRUE(dlg);
            dlg->AddImageFirstFrameEdit->setText(QString::number(first));
            dlg->AddImageLastFrameEdit->setText(QString::number(last));
            QTest::mouseClick(dlg->AddImageOkButton, Qt::LeftButton);
        });
    }
    void Name(const QString& name) {
        driver.Next([=](QDialog* d) {
            auto* c = dynamic_cast<TCreateDatasetDlg*>(d);
            ASSERT_TRUE(c) << "the naming step was expected";
            c->CreateDatasetNameEdit->setText(name);
            QTest::mouseClick(c->CreateDatasetOkButton, Qt::LeftButton);
        });
    }
    // The sum of frames first .. last of a stored n x n study as read mode 2 presents it
    // (numpy's enlargement of 64 x 64 frames), saturated at 32767.
    Frame Expected(const QString& studyId, const QString& name, int n, int frames, int first, int last) {
        QString error;
        const std::vector<Frame> shown = NumpyEnlarged(PathOf(studyId, name), n, frames, n == 64 ? 1 : 0, &error);
        EXPECT_EQ(int(shown.size()), frames) << error.toStdString();
        if (int(shown.size()) != frames) return {};
        Frame sum(shown[0].size());
        for (std::size_t i = 0; i < sum.size(); ++i) {
            int64_t s = 0;
            for (int f = first; f <= last; ++f) s += shown[std::size_t(f - 1)][i];
            sum[i] = int16_t(std::clamp<int64_t>(s, -32768, 32767));
        }
        return sum;
    }
};

TEST_F(FrameSumTest, AutomaticSumFromTheImagesMenuAgreesWithNumpy) {
    ws.AddImage(study, "Dyn64", DatasetTypeCode::Dynamic, 64, 64, 12, Counts);
    ws.AddImage(study, "Gated128", DatasetTypeCode::Gated, 128, 128, 8, Counts);
    ws.AddImage(study, "Hot", DatasetTypeCode::Tomographic, 64, 64, 5, Hot);
    ws.AddImage(study, "Static", DatasetTypeCode::Static, 64, 64, 1, Counts);
    TProcesWindow* w = Open(study);
    EXPECT_TRUE(w->Submenu(QStringLiteral("AddFramesMenu"))->actions().contains(w->MenuItem(QStringLiteral("SumFramesAutoMenu"))));
    struct Case {
        const char* source;
        int n, frames, first, last;
        const char* result;
        int shown;  // the result's matrix
        float pixel;
    };
    const Case cases[] = {
        {"Dyn64", 64, 12, 3, 10, "Sum3to10", 128, 2.0f},
        {"Dyn64", 64, 12, 7, 7, "Frame7", 128, 2.0f},
        {"Gated128", 128, 8, 1, 8, "AllGates", 128, 4.0f},
        // 9000 + f four times: 36010 would wrap to a negative count; it stays 32767.
        {"Hot", 64, 5, 1, 4, "HotSum", 128, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        PickDataset(c.source);
        Range(c.first, c.last);
        Name(c.result);
        Click(w, "SumFramesAutoMenu");
        EXPECT_TRUE(Names(study).contains(c.result));
        const StoredImage r = ReadImage(study, c.result);
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.h().type, DatasetTypeCode::Derived);
        EXPECT_EQ(r.h().nframes, 1);
        EXPECT_EQ(r.h().imagewidth, c.shown);
        EXPECT_EQ(r.h().imageheight, c.shown);
        EXPECT_FLOAT_EQ(r.h().pixelwidth, c.pixel);
        EXPECT_EQ(r.bytes.size(), DATAOFFSET + c.shown * c.shown * 2);
        const Frame want = Expected(study, QLatin1String(c.source), c.n, c.frames, c.first, c.last);
        EXPECT_EQ(r.frames[0], want);
        EXPECT_EQ(r.h().maxpixelcount, *std::max_element(want.begin(), want.end()));
    }
    const Frame hot = ReadImage(study, "HotSum").frames.at(0);
    EXPECT_EQ(*std::max_element(hot.begin(), hot.end()), 32767);
    // A static image is not offered.
    driver.Next([](QDialog* d) {
        auto* s = dynamic_cast<TSelectDatasetDlg*>(d);
        ASSERT_TRUE(s);
        for (int r = 0; r < s->SelectDatasetList->rowCount(); ++r)
            EXPECT_NE(s->SelectDatasetList->item(r, 0)->text().trimmed(), QStringLiteral("Static"));
        s->Cancel();
    });
    Click(w, "SumFramesAutoMenu");
}

// The range dialog refuses what the dataset does not hold and says why; Cancel creates
// nothing and says so; a result named like its source is refused before the source is touched.
TEST_F(FrameSumTest, RangesAndNamesThatAreRefusedWriteNothing) {
    ws.AddImage(study, "Dyn", DatasetTypeCode::Dynamic, 64, 64, 6, Counts);
    TProcesWindow* w = Open(study);
    const QByteArray source = ReadImage(study, "Dyn").bytes;
    MessageCapture messages;
    QStringList shown;
    PickDataset("Dyn");
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TAddImageDlg*>(d);
        ASSERT_TRUE(dlg);
        const struct {
            const char* first;
            const char* last;
        } bad[] = {{"0", "3"}, {"2", "7"}, {"5", "4"}, {"x", "2"}, {"-1", "2"}};
        for (const auto& b : bad) {
            messages.Clear();
            dlg->AddImageFirstFrameEdit->setText(QLatin1String(b.first));
            dlg->AddImageLastFrameEdit->setText(QLatin1String(b.last));
            QTest::mouseClick(dlg->AddImageOkButton, Qt::LeftButton);
            EXPECT_TRUE(dlg->isVisible()) << b.first << "-" << b.last;
            shown << messages.Messages();
        }
        messages.Clear();
        QTest::mouseClick(dlg->AddImageCancelButton, Qt::LeftButton);
    });
    Click(w, "SumFramesAutoMenu");
    EXPECT_EQ(shown.size(), 5);
    EXPECT_EQ(shown.value(1), QStringLiteral("Frames 2 to 7 cannot be added: the dataset has frames 1 to 6"));
    EXPECT_EQ(messages.Messages(), QStringList{"No frames were added: the frame range was cancelled"});
    EXPECT_FALSE(driver.Seen().join(' ').contains(QLatin1String("CreateDataset")));

    messages.Clear();
    PickDataset("Dyn");
    Range(1, 2);
    driver.Next([&](QDialog* d) {
        auto* c = dynamic_cast<TCreateDatasetDlg*>(d);
        ASSERT_TRUE(c);
        c->CreateDatasetNameEdit->setText("Dyn");
        // Asking to overwrite the source would already be too late: its type would change.
        AnswerNested(c, [](QDialog* q) {
            ADD_FAILURE() << "the source was offered for overwriting";
            q->reject();
        }, 50);
        QTest::mouseClick(c->CreateDatasetOkButton, Qt::LeftButton);
        EXPECT_TRUE(c->isVisible());  // the user may type another name
        QTest::mouseClick(c->CreateDatasetCancelButton, Qt::LeftButton);
    });
    Click(w, "SumFramesAutoMenu");
    EXPECT_EQ(messages.Messages(), QStringList{"Dataset Dyn is an input of this function and cannot be overwritten!"});
    const StoredImage after = ReadImage(study, "Dyn");
    EXPECT_EQ(after.bytes, source);
    EXPECT_EQ(Names(study), (QStringList{"Study header", "Dyn"}));
}

// Recorded automatic steps replay on another study without the user, to byte-identical
// datasets; a replayed range outside the dataset creates nothing, says why and the replay
// goes on with the next step.
TEST_F(FrameSumTest, AutomaticStepsReplayOnAnotherStudy) {
    auto fill = [this](const QString& id) {
        ws.AddImage(id, "Dyn", DatasetTypeCode::Dynamic, 64, 64, 10, Counts);
        ws.AddImage(id, "Spect", DatasetTypeCode::Tomographic, 128, 128, 6, Hot);
    };
    fill(study);
    TProcesWindow* a = Open(study);
    const QStringList recorded = Record([&] {
        PickDataset("Dyn");
        Range(2, 9);
        Name("Early");
        Click(a, "SumFramesAutoMenu");
        PickDataset("Spect");
        Range(1, 6);
        Name("Total");
        Click(a, "SumFramesAutoMenu");
    });
    EXPECT_EQ(recorded, (QStringList{"1010;Automatic", "Dyn", "2", "9", "Early", "1010;Automatic", "Spect", "1", "6", "Total"}));

    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
    fill(other);
    TProcesWindow* b = Open(other);
    driver.ClearSeen();
    ASSERT_TRUE(Replay(b, recorded));
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
    for (const char* name : {"Early", "Total"}) {
        SCOPED_TRACE(name);
        const QByteArray there = ReadImage(other, name).bytes;
        ASSERT_GT(there.size(), DATAOFFSET);
        EXPECT_EQ(there.mid(HDROFFSET), ReadImage(study, name).bytes.mid(HDROFFSET));
    }

    MessageCapture messages;
    const QStringList lines = {"1010;Automatic", "Dyn", "4", "11", "Beyond", "1010;Automatic", "Dyn", "1", "1", "First"};
    ASSERT_TRUE(Replay(b, lines));
    EXPECT_EQ(messages.Messages(), QStringList{"Frames 4 to 11 cannot be added: the dataset has frames 1 to 10"});
    EXPECT_FALSE(Names(other).contains("Beyond"));
    EXPECT_EQ(ReadImage(other, "First").frames.at(0), Expected(other, "Dyn", 64, 10, 1, 1));

    // A line that holds no frame number is a damaged step: the replay stops there.
    messages.Clear();
    ASSERT_TRUE(Replay(b, {"1010;Automatic", "Dyn", "two", "3", "Bad", "1010;Automatic", "Dyn", "1", "1", "Next"}));
    EXPECT_EQ(messages.Messages(), QStringList{"Protocol-error!! Illegal first frame: two"});
    EXPECT_FALSE(Names(other).contains("Bad"));
    EXPECT_FALSE(Names(other).contains("Next"));
}

// The manual viewer: "+" adds the frames after the one shown, the caption names the range,
// "+" at the last frame does nothing, a frame change shows one frame again, the arrow keys
// show the frame they step to, Save without "+" stores the frame shown.
TEST_F(FrameSumTest, ManualViewerAddsTheFramesShown) {
    ws.AddImage(study, "Dyn", DatasetTypeCode::Dynamic, 64, 64, 20, Counts);
    TProcesWindow* w = Open(study);
    PickDataset("Dyn");
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TSumFramesDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->PanelSize(), QSize(256, 256));
        EXPECT_TRUE(dlg->SumFramesExitButton->isEnabled());
        dlg->SumFramesFrameNbrUpDown->setValue(5);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("5"));
        for (int i = 0; i < 3; ++i) QTest::mouseClick(dlg->SumFramesAddButton, Qt::LeftButton);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("5-8"));
        EXPECT_EQ(dlg->SumFramesFrameNbrUpDown->value(), 8);
        NameNested(dlg, "Sum5to8");
        QTest::mouseClick(dlg->SumFramesSaveButton, Qt::LeftButton);
        EXPECT_TRUE(dlg->isVisible());  // further sums can be saved

        // Back to one frame: the sum goes.
        dlg->SumFramesFrameNbrUpDown->setValue(2);
        EXPECT_FALSE(dlg->Adding());
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("2"));
        // The arrow key shows frame 3, which "+" then starts from: 3 + 4.
        QTest::keyClick(dlg, Qt::Key_Right);
        EXPECT_EQ(dlg->CurrentFrame(), 3);
        EXPECT_EQ(dlg->SumFramesFrameNbrUpDown->value(), 3);
        QTest::mouseClick(dlg->SumFramesAddButton, Qt::LeftButton);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("3-4"));
        NameNested(dlg, "Sum3to4");
        QTest::mouseClick(dlg->SumFramesSaveButton, Qt::LeftButton);

        // At the last frame "+" does nothing.
        dlg->SumFramesFrameNbrUpDown->setValue(20);
        QTest::mouseClick(dlg->SumFramesAddButton, Qt::LeftButton);
        EXPECT_FALSE(dlg->Adding());
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("20"));
        NameNested(dlg, "Last");
        QTest::mouseClick(dlg->SumFramesSaveButton, Qt::LeftButton);
        QTest::mouseClick(dlg->SumFramesExitButton, Qt::LeftButton);
    });
    Click(w, "SumFramesManualMenu");
    for (const auto& [name, first, last] : {std::tuple{"Sum5to8", 5, 8}, std::tuple{"Sum3to4", 3, 4}, std::tuple{"Last", 20, 20}}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Names(study).contains(QLatin1String(name)));
        const StoredImage r = ReadImage(study, QLatin1String(name));
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.h().type, DatasetTypeCode::Derived);
        EXPECT_EQ(r.frames[0], Expected(study, "Dyn", 64, 20, first, last));
    }
}

// A recorded manual step holds the dataset, the author's message and one name line (Save
// closes the viewer while recording); its replay shows the viewer with Exit disabled, the
// user adds the frames, and Save takes the recorded name and closes it.
TEST_F(FrameSumTest, ManualStepIsDrivenByHandThroughItsReplay) {
    ws.AddImage(study, "Dyn", DatasetTypeCode::Dynamic, 128, 128, 10, Counts);
    TProcesWindow* a = Open(study);
    bool closed = false;
    const QStringList recorded = Record([&] {
        PickDataset("Dyn");
        driver.Next([&](QDialog* d) { driver.Default(d); });  // the message for the user
        driver.Next([&](QDialog* d) {
            auto* dlg = dynamic_cast<TSumFramesDlg*>(d);
            ASSERT_TRUE(dlg);
            QTest::mouseClick(dlg->SumFramesAddButton, Qt::LeftButton);
            NameNested(dlg, "Peak");
            QTest::mouseClick(dlg->SumFramesSaveButton, Qt::LeftButton);
            closed = !dlg->isVisible();
        });
        Click(a, "SumFramesManualMenu");
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(recorded, (QStringList{"1009;Manually", "Dyn", "Pick the study", "Peak"}));
    EXPECT_EQ(ReadImage(study, "Peak").frames.at(0), Expected(study, "Dyn", 128, 10, 1, 2));

    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
    ws.AddImage(other, "Dyn", DatasetTypeCode::Dynamic, 128, 128, 10, Hot);
    TProcesWindow* b = Open(other);
    QString caption;
    bool exitEnabled = true;
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TSumFramesDlg*>(d);
        ASSERT_TRUE(dlg);
        caption = b->windowTitle();
        exitEnabled = dlg->SumFramesExitButton->isEnabled();
        dlg->SumFramesFrameNbrUpDown->setValue(3);
        QTest::mouseClick(dlg->SumFramesAddButton, Qt::LeftButton);
        QTest::mouseClick(dlg->SumFramesAddButton, Qt::LeftButton);
        QTest::mouseClick(dlg->SumFramesSaveButton, Qt::LeftButton);
    });
    ASSERT_TRUE(Replay(b, recorded + QStringList{"1010;Automatic", "Dyn", "1", "1", "After"}));
    EXPECT_EQ(caption, QStringLiteral("Pick the study"));
    EXPECT_FALSE(exitEnabled);
    EXPECT_EQ(ReadImage(other, "Peak").frames.at(0), Expected(other, "Dyn", 128, 10, 3, 5));
    EXPECT_TRUE(Names(other).contains("After"));  // the replay went on

    // Ctrl+Alt+S stops the replay and gives the user the Exit button back.
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TSumFramesDlg*>(d);
        ASSERT_TRUE(dlg);
        EXPECT_FALSE(dlg->SumFramesExitButton->isEnabled());
        QTest::keyClick(dlg, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_FALSE(ProtocolReplaying());
        EXPECT_TRUE(dlg->SumFramesExitButton->isEnabled());
        QTest::mouseClick(dlg->SumFramesExitButton, Qt::LeftButton);
    });
    ASSERT_TRUE(Replay(b, {"1009;Manually", "Dyn", "Stop me", "Never", "1010;Automatic", "Dyn", "1", "1", "NotRun"}));
    EXPECT_FALSE(Names(other).contains("Never"));
    EXPECT_FALSE(Names(other).contains("NotRun"));
}

}  // namespace
}  // namespace scint::pwtest
