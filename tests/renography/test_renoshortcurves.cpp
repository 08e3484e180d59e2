// The first processing of a renogram whose ROI curves do not hold what their headers name (the
// curves of a dynamic study cut short, a damaged frame count): refused with the curve's message
// before the result dataset is made, so nothing is stored, in the catalogue or the data folder.
#include "reno_fixture.h"

#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QDir>
#include <QFile>
#include <functional>

namespace scint::renotest {
namespace {

QStringList DataFiles() { return QDir(settings().DataDir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name); }

QStringList Names(LocalBackend& backend, const QString& study) {
    QStringList rows, ids, names;
    Dataset(backend).GetDatasetList(study, &rows, &ids);
    for (const QString& row : rows) names << row.section(QLatin1Char('\t'), 0, 0);
    return names;
}

TEST_F(RenoTest, FirstProcessingRefusesCurvesTheirFilesDoNotHold) {
    // roi2.c of 180 points, one float each behind the blocks.
    const struct {
        const char* damage;
        int64_t bytes;  // the file cut to this length; -1 keeps it
        std::function<void(NMdataset_entry&)> header;
    } cases[] = {
        {"cut after half its points", DATAOFFSET + 90 * 4, nullptr},
        {"header only", DATAOFFSET, nullptr},
        {"0 points named", -1, [](NMdataset_entry& h) { h.nframes = 0; }},
        {"-5 points named", -1, [](NMdataset_entry& h) { h.nframes = -5; }},
        {"32767 points named", -1, [](NMdataset_entry& h) { h.nframes = 32767; }},
    };
    MessageCapture messages;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        const QString study = AddRenoStudy();
        AddPhantom(study, RenoPhantom{});
        const QString path = DatasetPath(study, QStringLiteral("roi2.c"));
        if (c.bytes >= 0) {
            ASSERT_TRUE(QFile::resize(path, c.bytes));
        }
        if (c.header) {
            DatasetFile f = DatasetFile::Open(path, DatasetFile::ReadWrite);
            DatasetBlocks b;
            ASSERT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
            c.header(b.header);
            ASSERT_TRUE(WriteBlocks(f.fd(), &b));
        }
        TProcesWindow* w = OpenReno(study);
        ASSERT_TRUE(w->renographystudy);
        const QStringList names = Names(ws.Backend(), study);
        const QStringList files = DataFiles();
        messages.Clear();
        FirstProcessing(w);
        EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Dataset roi2.c does not hold its frames")});
        EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
        EXPECT_EQ(Names(ws.Backend(), study), names);
        EXPECT_EQ(DataFiles(), files);
        // A replayed step stops there.
        messages.Clear();
        Replay(w, {QStringLiteral("5000;First processing..")});
        EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Dataset roi2.c does not hold its frames")});
        EXPECT_EQ(Names(ws.Backend(), study), names);
        EXPECT_EQ(DataFiles(), files);
        Close(w);
    }
}

// ROI curves that hold their frames but fewer than the 60 one-second frames of the first pass
// make no analysis: the first processing names the short curve and stores nothing, so no result
// is ever written with a frame count its reader would take for damage.
TEST_F(RenoTest, FirstProcessingRefusesCurvesShorterThanTheFirstPass) {
    MessageCapture messages;
    for (const int frames : {1, 30, 59}) {
        SCOPED_TRACE(frames);
        const QString study = AddRenoStudy();
        RenoPhantom p;
        p.frames = frames;
        AddPhantom(study, p);
        TProcesWindow* w = OpenReno(study);
        ASSERT_TRUE(w->renographystudy);
        const QStringList names = Names(ws.Backend(), study);
        messages.Clear();
        FirstProcessing(w);
        EXPECT_EQ(messages.Messages(),
                  QStringList{DTPARenographyData::CurvesNotCreatedText(
                      QStringLiteral("roi1.c holds %1 frames, fewer than the 60 one-second frames of the first pass").arg(frames))});
        EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
        EXPECT_EQ(Names(ws.Backend(), study), names);
        EXPECT_FALSE(w->renodata->initialised);
        Close(w);
        EXPECT_EQ(Names(ws.Backend(), study), names);
    }
}

// "Update curves" reads the ROI curves again: a processed analysis whose curve was cut short
// since is refused with the same message, and the result stays as it was.
TEST_F(RenoTest, UpdateCurvesRefusesACurveCutShortAndKeepsTheResult) {
    const QString study = AddRenoStudy();
    AddPhantom(study, RenoPhantom{});
    TProcesWindow* w = OpenReno(study);
    ASSERT_TRUE(w->renographystudy);
    FirstProcessing(w);
    ASSERT_EQ(w->renodata->studyData.processed, 1);
    const QString result = w->renodata->DTPAdatasetname;
    ASSERT_FALSE(result.isEmpty());
    const auto bytes = [&] {
        QFile f(DatasetPath(study, result));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(QFile::resize(DatasetPath(study, QStringLiteral("roi2.c")), DATAOFFSET + 90 * 4));
    const QStringList names = Names(ws.Backend(), study);
    const QStringList files = DataFiles();

    MessageCapture messages(true);
    Click(w, "RenographyUpdateCurvesMenu");
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Dataset roi2.c does not hold its frames")});
    EXPECT_EQ(w->renodata->studyData.processed, 1);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(Names(ws.Backend(), study), names);
    EXPECT_EQ(DataFiles(), files);

    messages.Clear();
    Replay(w, {QStringLiteral("5007;Update curves")});
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Dataset roi2.c does not hold its frames")});
    EXPECT_EQ(bytes(), before);
    Close(w);
}

}  // namespace
}  // namespace scint::renotest
