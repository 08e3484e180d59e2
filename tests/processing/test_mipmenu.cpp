// "Create MIP image from transverse slices" through the window's menu: the series it writes,
// the lines it records, its replay on another study to the same dataset, and the increments
// it refuses by hand and in a replay.
#include "admin/selectiondialogs.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "pw_page.h"
#include "reports_fixture.h"
#include "store/dataset.h"
#include "platform/binio.h"
#include "store/datafilecheck.h"
#include "store/datasetfile.h"
#include "testutil.h"
#include "tomography/mipdialog.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace scint {
namespace {

using namespace pwtest;

// A bright rod along x in frame 5 and a blob elsewhere: enough structure for every angle.
int16_t Phantom(int slice, int x, int y) {
    if (slice == 5 && y == 40 && x > 20 && x < 100) return 3000;
    const int dx = x - 70, dy = y - 80;
    return int16_t(dx * dx + dy * dy < 200 ? 500 + 10 * slice : (x + y + slice) % 7);
}

class MipMenuTest : public ReportsTest {
protected:
    void SetUp() override {
        ReportsTest::SetUp();
        ws.AddImage(study, "SPECT", DatasetTypeCode::Tomographic, 128, 128, 12, Phantom, 4.0f);
    }
    void TearDown() override {
        ResetProtocolState();
        ReportsTest::TearDown();
    }
    // The first slice dataset is picked; the MIP dialog takes an increment and a name and is
    // left with Ok.
    void Answer(const QString& increment, const QString& name, bool expectClosed = true) {
        driver.Next([this](QDialog* d) { driver.Default(d); });
        driver.Next([=](QDialog* d) {
            auto* m = dynamic_cast<TCreateMIPImageDlg*>(d);
            ASSERT_TRUE(m);
            m->CreateMIPImageAngularIncEdit->setText(increment);
            m->CreateMIPImageDatasetNameEdit->setText(name);
            m->Ok();
            EXPECT_EQ(!m->isVisible(), expectClosed);
            if (m->isVisible()) m->Cancel();
        });
    }
    QString PathOf(const QString& studyId, const QString& name) {
        return Dataset(ws.Backend()).GetFilename(studyId, name, 0);
    }
    static NMdataset_entry HeaderOf(const QString& path) {
        DatasetFile f = DatasetFile::Open(path);
        DatasetBlocks b;
        EXPECT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b)) << path.toStdString();
        return b.header;
    }
};

TEST_F(MipMenuTest, RecordsItsLinesAndReplaysOnAnotherStudyToTheSameDataset) {
    TProcesWindow* w = Open(study);
    Record();
    Answer(QStringLiteral("30"), QStringLiteral("MIP spect"));
    Click(w, "CreateMIPImageMenu");
    EXPECT_EQ(Recorded(), QStringList({"1072;Create MIP image from transverse slices", "SPECT", "MIP spect", "10 30"}));
    const QString first = PathOf(study, QStringLiteral("MIP spect"));
    ASSERT_FALSE(first.isEmpty());
    const NMdataset_entry h = HeaderOf(first);
    EXPECT_EQ(h.nframes, 12);
    EXPECT_EQ(h.imagewidth, 128);
    EXPECT_EQ(h.imageheight, 128);
    EXPECT_EQ(h.type, DatasetTypeCode::Tomographic);
    EXPECT_EQ(h.name, QStringLiteral("MIP spect"));
    EXPECT_EQ(QFileInfo(first).size(), DATAOFFSET + 12 * 128 * 128 * 2);
    // The rod of frame 5 (row (128 - 12) / 2 + 4 of the projections) seen from the front at 270 degrees.
    const QByteArray bytes = test::ReadFileBytes(first);
    const auto* pix = reinterpret_cast<const int16_t*>(bytes.constData() + DATAOFFSET);
    EXPECT_GT(pix[(58 + 4) * 128 + 60], 2000);

    const QStringList lines = Recorded();
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19500101-4321");
    ws.AddImage(other, "SPECT", DatasetTypeCode::Tomographic, 128, 128, 12, Phantom, 4.0f);
    TProcesWindow* w2 = Open(other);
    ASSERT_TRUE(Replay(w2, lines));
    const QString second = PathOf(other, QStringLiteral("MIP spect"));
    ASSERT_FALSE(second.isEmpty());
    // Header and projections alike; only the patient and study blocks differ.
    EXPECT_EQ(test::ReadFileBytes(second).mid(HDROFFSET), bytes.mid(HDROFFSET));
}

// A stack of camera slices carries its radial positions behind its frames: it is taken as it
// is, and its MIP, which holds projections and nothing behind them, names no second header
// (one copied from the source would name bytes the MIP does not have, and a later function
// would refuse it).
TEST_F(MipMenuTest, AStackWithASecondHeaderMakesAMipWithoutOne) {
    const QString path = PathOf(study, QStringLiteral("SPECT"));
    const int64_t end = DATAOFFSET + 12 * 128 * 128 * 2;
    {
        DatasetFile f = DatasetFile::Open(path, DatasetFile::ReadWrite);
        DatasetBlocks b;
        ASSERT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
        b.header.hdr2offset = int32_t(end);
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
        ASSERT_TRUE(WriteBytesAt(f.fd(), QByteArray(kSecondHeaderBytes, '\x01'), end));
    }
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    Answer(QStringLiteral("30"), QStringLiteral("MIP"));
    Click(w, "CreateMIPImageMenu");
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(u'|').toStdString();
    const QString mip = PathOf(study, QStringLiteral("MIP"));
    ASSERT_FALSE(mip.isEmpty());
    const NMdataset_entry h = HeaderOf(mip);
    EXPECT_EQ(h.hdr2offset, 0);
    EXPECT_EQ(QFileInfo(mip).size(), DATAOFFSET + 12 * 128 * 128 * 2);
    EXPECT_EQ(DatasetLayoutFault(QStringLiteral("MIP"), h, QFileInfo(mip).size()), QString());
}

TEST_F(MipMenuTest, IncrementsThatDoNotDivideTheTurnAreRefused) {
    TProcesWindow* w = Open(study);
    for (const char* increment : {"7", "0", "-3", "abc"}) {
        MessageCapture messages;
        Record();
        Answer(QLatin1String(increment), QStringLiteral("MIP bad"), false);
        Click(w, "CreateMIPImageMenu");
        EXPECT_EQ(messages.Messages().size(), 1) << increment;
        EXPECT_TRUE(Recorded().isEmpty()) << increment;
        EXPECT_TRUE(PathOf(study, QStringLiteral("MIP bad")).isEmpty()) << increment;
    }
    // In a replay the step stops the protocol: what follows does not run.
    MessageCapture messages;
    ASSERT_TRUE(Replay(w, {"1072;Create MIP image from transverse slices", "SPECT", "MIP bad", "10 7",
                           "1072;Create MIP image from transverse slices", "SPECT", "MIP good", "10 30"}));
    EXPECT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(PathOf(study, QStringLiteral("MIP bad")).isEmpty());
    EXPECT_TRUE(PathOf(study, QStringLiteral("MIP good")).isEmpty());
}

TEST_F(MipMenuTest, TheSourceIsNeverOverwritten) {
    TProcesWindow* w = Open(study);
    const QByteArray before = test::ReadFileBytes(PathOf(study, QStringLiteral("SPECT")));
    MessageCapture messages;
    Answer(QStringLiteral("30"), QStringLiteral("SPECT"), false);
    Click(w, "CreateMIPImageMenu");
    EXPECT_EQ(messages.Messages().size(), 1);
    EXPECT_EQ(test::ReadFileBytes(PathOf(study, QStringLiteral("SPECT"))), before);
}

// Gated slices whose header counts more intervals than the dataset holds frames: the phase
// table does not say how the frames are grouped, so no MIP is made of them (a MIP of regrouped
// frames would be stored without a word).
TEST_F(MipMenuTest, GatedCountsBeyondTheFramesAreRefused) {
    const QString other = ws.AddStudy("Gated", "Other^Patient", "19500101-4321");
    const QString gated = ws.AddImage(other, "Gated", DatasetTypeCode::GatedTomographic, 128, 128, 12, Phantom, 4.0f);
    {
        DatasetFile f = DatasetFile::Open(Dataset(ws.Backend()).GetFilename(gated), DatasetFile::ReadWrite);
        DatasetBlocks b;
        ASSERT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
        b.header.nframephase = {12, 4, 12};  // 4 x 12 frames claimed, 12 there
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
    }
    TProcesWindow* w = Open(other);
    MessageCapture messages;
    driver.ClearSeen();
    driver.Next([this](QDialog* d) { driver.Default(d); });
    Click(w, "CreateMIPImageMenu");
    EXPECT_EQ(messages.Messages(),
              QStringList{"The phase table of dataset Gated (4 intervals of 12 frames) does not agree with its 12 frames"});
    EXPECT_EQ(driver.Seen().size(), 1);  // the picker, and no MIP dialog
}

}  // namespace
}  // namespace scint
