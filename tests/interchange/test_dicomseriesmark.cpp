// Files of one study that name the same dataset: a file of the series the dataset was made from
// (sent again, or the next slice) and the other series of a two-phase renogram write into it; a
// file of another series is refused and stores nothing, so that no acquisition is lost or mixed
// with another. The series a dataset holds is kept in its header's free text and spare value, at
// the offsets the file layout gives them; a dataset without it (stored before) is written into as
// before, without frames of its earlier content left behind the file's own.
#include "dicom_testutil.h"
#include "interchange/dicomseriesmark.h"
#include "store/dataset.h"

#include <QFile>
#include <gtest/gtest.h>
#include <vector>

namespace scint {
namespace {

using dicomtest::Dcm2pnmFrames;
using dicomtest::Fixture;
using dicomtest::ImportBench;
using dicomtest::StoredDataset;

constexpr int kLongtextAt = HDROFFSET + 54;  // file offsets of the header's longtext and auxvalue
constexpr int kLongtextBytes = 70;
constexpr int kAuxvalueAt = HDROFFSET + 160;

const char kRefused[] = "already holds dataset %1 from another series; the file is kept";
const char kUnknown[] = "dataset %1 of study %2 holds no record of its series; the file was written into it";

class DicomSeriesMarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (dicomtest::FixtureDir().isEmpty()) GTEST_SKIP() << "python3 with pydicom and DCMTK are needed";
    }
    static QString StoredPath(shelltest::Workstation& ws, const QString& study, const QString& name) {
        return Dataset(ws.Backend()).GetFilename(study, name, 0);
    }
    // The dataset as a workstation of the version before stored it: its header's longtext and
    // auxvalue zero, everything else as it is.
    static void Unmark(const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(kLongtextAt));
        ASSERT_EQ(f.write(QByteArray(kLongtextBytes, '\0')), kLongtextBytes);
        ASSERT_TRUE(f.seek(kAuxvalueAt));
        ASSERT_EQ(f.write(QByteArray(4, '\0')), 4);
    }
};

// Each case on a workstation of its own: the files in order, whether each was stored and what
// its note says, and the frames the dataset holds at the end, as dcm2pnm reads them from the files.
TEST_F(DicomSeriesMarkTest, OnlyTheDatasetsOwnSeriesOrItsOtherPhaseWritesIntoIt) {
    struct Step {
        const char* file;
        bool stored;
        const char* note;  // a text the note holds (%1 the dataset, %2 the study)
    };
    struct Frames {
        const char* file;
        int count;  // its first frames, in order
    };
    struct Case {
        const char* what;
        const char* study;
        const char* name;
        std::vector<Step> steps;
        int unmarkBefore;  // the step before which the stored dataset loses its mark; -1: none
        std::vector<Frames> frames;
    } cases[] = {
        {"the same file again, and as DCMTK rewrites it", "ACC910", "Renogram",
         {{"reno_a.dcm", true, ""}, {"reno_a.dcm", true, ""}, {"reno_a_resent.dcm", true, ""}}, -1, {{"reno_a.dcm", 12}}},
        {"the slices of one series, one sent twice", "ACC300", "Thorax",
         {{"ct_1.dcm", true, ""}, {"ct_3.dcm", true, ""}, {"ct_2.dcm", true, ""}, {"ct_3.dcm", true, ""}}, -1,
         {{"ct_1.dcm", 1}, {"ct_2.dcm", 1}, {"ct_3.dcm", 1}}},
        {"S1 then S2, another renogram's S2 refused, both sent again", "ACC500", "Renogram",
         {{"s1.dcm", true, ""}, {"s2.dcm", true, ""}, {"s2_other.dcm", false, kRefused}, {"s1.dcm", true, ""},
          {"s2.dcm", true, ""}},
         -1, {{"s1.dcm", 60}, {"s2.dcm", 120}}},
        {"S2 then S1", "ACC500", "Renogram", {{"s2.dcm", true, ""}, {"s1.dcm", true, ""}, {"s2_other.dcm", false, kRefused}},
         -1, {{"s1.dcm", 60}, {"s2.dcm", 120}}},
        {"another series of as many frames", "ACC910", "Renogram",
         {{"reno_a.dcm", true, ""}, {"reno_b.dcm", false, kRefused}}, -1, {{"reno_a.dcm", 12}}},
        {"another series, shorter", "ACC910", "Renogram", {{"reno_a.dcm", true, ""}, {"reno_c.dcm", false, kRefused}}, -1,
         {{"reno_a.dcm", 12}}},
        {"another series, longer", "ACC910", "Renogram", {{"reno_c.dcm", true, ""}, {"reno_a.dcm", false, kRefused}}, -1,
         {{"reno_c.dcm", 8}}},
        {"a dataset of unknown series, then a shorter series", "ACC910", "Renogram",
         {{"reno_a.dcm", true, ""}, {"reno_c.dcm", true, kUnknown}, {"reno_b.dcm", false, kRefused}}, 1,
         {{"reno_c.dcm", 8}}},
        {"a dataset of unknown series, then its next slice", "ACC300", "Thorax",
         {{"ct_1.dcm", true, ""}, {"ct_2.dcm", true, ""}, {"ct_3.dcm", true, kUnknown}}, 2,
         {{"ct_1.dcm", 1}, {"ct_2.dcm", 1}, {"ct_3.dcm", 1}}},
        {"a first phase of unknown series, then S2", "ACC500", "Renogram", {{"s1.dcm", true, ""}, {"s2.dcm", true, kUnknown}},
         1, {{"s1.dcm", 60}, {"s2.dcm", 120}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shelltest::Workstation ws;
        ImportBench bench(ws);
        const QString name = QLatin1String(c.name), study = QLatin1String(c.study);
        for (int i = 0; i < int(c.steps.size()); ++i) {
            const Step& step = c.steps[size_t(i)];
            SCOPED_TRACE(step.file);
            if (i == c.unmarkBefore) Unmark(StoredPath(ws, study, name));
            const int rc = bench.Import(Fixture(step.file));
            EXPECT_EQ(rc == 0, step.stored) << bench.LastNote().toStdString();
            if (*step.note) {
                const QString note = QString::fromLatin1(step.note).arg(name, study);
                EXPECT_TRUE(bench.LastNote().contains(note)) << bench.LastNote().toStdString();
            } else {
                EXPECT_FALSE(bench.LastNote().contains("series")) << bench.LastNote().toStdString();
            }
            if (!step.stored) {
                EXPECT_EQ(bench.LastNote(), QStringLiteral("%1: refused: study %2 already holds dataset %3 from another "
                                                           "series; the file is kept")
                                                .arg(QLatin1String(step.file), study, name));
            }
        }
        QStringList names{name, "Study header"};
        names.sort();
        EXPECT_EQ(bench.Names(study), names);
        QList<QByteArray> expected;
        for (const Frames& f : c.frames) expected += Dcm2pnmFrames(Fixture(f.file), true).mid(0, f.count);
        StoredDataset d;
        ASSERT_TRUE(bench.Read(study, name, &d));
        ASSERT_FALSE(expected.isEmpty());
        const int frameBytes = int(expected.first().size());
        EXPECT_EQ(d.blocks.header.nframes, expected.size());
        // The frames and the second header behind them, and nothing of an earlier, longer content.
        EXPECT_EQ(d.data.size(), qsizetype(expected.size()) * frameBytes + 1024);
        for (int k = 0; k < expected.size(); ++k) EXPECT_EQ(d.Frame(k, frameBytes), expected[k]) << "frame " << k;
    }
}

// The mark at the bytes the file layout gives it: longtext (file offset 310, 70 bytes) holds "DCM",
// the phase, ":" and the Series Instance UID as pydicom reads it, then NUL; auxvalue (offset 416)
// holds 0 until the other phase's series joins the dataset.
TEST_F(DicomSeriesMarkTest, TheSeriesIsKeptInTheHeaderFieldsNoReaderInterprets) {
    auto uid = [](const char* file) {
        return dicomtest::Pydicom(Fixture(file), QStringLiteral("np.frombuffer(ds.SeriesInstanceUID.encode(), np.uint8)"));
    };
    shelltest::Workstation ws;
    ImportBench bench(ws);
    ASSERT_EQ(bench.Import(Fixture("reno_a.dcm")), 0) << bench.LastNote().toStdString();
    ASSERT_EQ(bench.Import(Fixture("s1.dcm")), 0) << bench.LastNote().toStdString();
    const QByteArray a = uid("reno_a.dcm"), s1 = uid("s1.dcm");
    ASSERT_EQ(a.size(), 64);  // the longest a UID may be
    const QByteArray renogram = dicomtest::ReadFile(StoredPath(ws, "ACC910", "Renogram"));
    EXPECT_EQ(renogram.mid(kLongtextAt, kLongtextBytes), "DCM0:" + a + QByteArray(kLongtextBytes - 5 - a.size(), '\0'));
    EXPECT_EQ(renogram.mid(kAuxvalueAt, 4), QByteArray(4, '\0'));
    QByteArray first = dicomtest::ReadFile(StoredPath(ws, "ACC500", "Renogram"));
    EXPECT_EQ(first.mid(kLongtextAt, 5 + s1.size() + 1), "DCM1:" + s1 + '\0');
    EXPECT_EQ(first.mid(kAuxvalueAt, 4), QByteArray(4, '\0'));
    ASSERT_EQ(bench.Import(Fixture("s2.dcm")), 0) << bench.LastNote().toStdString();
    const QByteArray both = dicomtest::ReadFile(StoredPath(ws, "ACC500", "Renogram"));
    EXPECT_EQ(both.mid(kLongtextAt, 5 + s1.size() + 1), "DCM1:" + s1 + '\0');
    EXPECT_NE(both.mid(kAuxvalueAt, 4), QByteArray(4, '\0'));
}

// A header laid out by hand: a mark is read only where the whole text is one.
TEST(DicomSeriesMarkText, OnlyAWholeMarkNamesASeries) {
    struct Case {
        const char* longtext;
        uint32_t aux;
        bool known;
        DicomPhase phase;
        const char* uid;
    } cases[] = {
        {"DCM2:1.2.3", 7, true, DicomPhase::Second, "1.2.3"},
        {"DCM0:1.2.840.10008", 0, true, DicomPhase::None, "1.2.840.10008"},
        {"", 7, false, DicomPhase::None, ""},
        {"DCM3:1.2.3", 0, false, DicomPhase::None, ""},
        {"DCM1:", 0, false, DicomPhase::None, ""},
        {"DCM1:1.2.a", 0, false, DicomPhase::None, ""},
        {"Free text of a camera", 0, false, DicomPhase::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longtext);
        ByteWriter w;
        w.zeros(54);
        QByteArray text(c.longtext);
        text.resize(kLongtextBytes, '\0');
        w.bytes(text);
        w.zeros(160 - 54 - kLongtextBytes);
        w.u32(c.aux);
        w.zeros(256 - 164);
        ByteReader r(w.data());
        NMdataset_entry h;
        ASSERT_TRUE(ParseHeader(r, 403, &h));
        const DicomSeriesMark m = ReadDicomSeriesMark(h);
        EXPECT_EQ(m.known, c.known);
        if (!c.known) continue;
        EXPECT_EQ(m.phase, c.phase);
        EXPECT_EQ(m.uid, QLatin1String(c.uid));
        EXPECT_EQ(m.partner, c.aux);
    }
}

// The other phase joins once: a dataset whose first phase is longer than 60 frames, or that another
// series' second phase joined already, is no place for a second phase.
TEST(DicomSeriesMarkText, TheOtherPhaseJoinsADynamicDatasetWhoseFramesItLeavesAlone) {
    auto dynamic = [](int frames) {
        NMdataset_entry h;
        h.type = DatasetTypeCode::Dynamic;
        h.imagewidth = h.imageheight = 64;
        h.imagedepth = 2;
        h.nframes = int16_t(frames);
        return h;
    };
    auto stored = [&](DicomPhase phase, int frames, const QString& partner) {
        NMdataset_entry h = dynamic(frames);
        DicomSeriesMark m;
        m.known = true;
        m.phase = phase;
        m.uid = "1.1";
        m.partner = partner.isEmpty() ? 0 : DicomSeriesDigest(partner);
        WriteDicomSeriesMark(&h, m);
        return h;
    };
    const NMdataset_entry sixty = dynamic(60), ninety = dynamic(90);
    NMdataset_entry smaller = dynamic(60);
    smaller.imagewidth = 32;
    struct Case {
        const char* what;
        NMdataset_entry stored;
        DicomSeriesFile file;
        DicomSeriesVerdict verdict;
    } cases[] = {
        {"its own series", stored(DicomPhase::None, 90, ""), {"1.1", DicomPhase::None, &ninety}, DicomSeriesVerdict::Same},
        {"another series", stored(DicomPhase::None, 90, ""), {"1.2", DicomPhase::None, &ninety}, DicomSeriesVerdict::Other},
        {"no series", stored(DicomPhase::None, 90, ""), {"", DicomPhase::None, &ninety}, DicomSeriesVerdict::Other},
        {"S2 to S1", stored(DicomPhase::First, 60, ""), {"2.1", DicomPhase::Second, &sixty}, DicomSeriesVerdict::Partner},
        {"_SG2 to a plain first", stored(DicomPhase::None, 60, ""), {"2.1", DicomPhase::Second, &sixty},
         DicomSeriesVerdict::Partner},
        {"S2 to 90 frames", stored(DicomPhase::None, 90, ""), {"2.1", DicomPhase::Second, &sixty}, DicomSeriesVerdict::Other},
        {"S2 to S2", stored(DicomPhase::Second, 180, ""), {"2.1", DicomPhase::Second, &sixty}, DicomSeriesVerdict::Other},
        {"S1 to S2", stored(DicomPhase::Second, 180, ""), {"2.1", DicomPhase::First, &sixty}, DicomSeriesVerdict::Partner},
        {"S1 of 90 frames to S2", stored(DicomPhase::Second, 180, ""), {"2.1", DicomPhase::First, &ninety},
         DicomSeriesVerdict::Other},
        {"S1 of other frames to S2", stored(DicomPhase::Second, 180, ""), {"2.1", DicomPhase::First, &smaller},
         DicomSeriesVerdict::Other},
        {"the partner again", stored(DicomPhase::First, 180, "2.1"), {"2.1", DicomPhase::Second, &sixty},
         DicomSeriesVerdict::Partner},
        {"another partner", stored(DicomPhase::First, 180, "2.1"), {"2.2", DicomPhase::Second, &sixty},
         DicomSeriesVerdict::Other},
        {"no mark", dynamic(90), {"2.2", DicomPhase::None, &sixty}, DicomSeriesVerdict::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(int(JudgeDicomSeries(c.stored, c.file)), int(c.verdict));
    }
}

}  // namespace
}  // namespace scint
