// Converting a CT series kept in acquisition order behind its slice-position table: the place
// of each slice, and the file written, against series laid out byte by byte as the DICOM import
// stores them (blocks, the table in the first slice slot, the slices in the order they came, the
// 1024-byte second header behind the last slot).
#include "platform/binio.h"
#include "platform/fileowner.h"
#include "platform/files.h"
#include "store/datasetfile.h"
#include "store/stagedfiles.h"
#include "tomography/ctseries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>

namespace scint {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct OrderCase {
    const char* what;
    std::vector<float> positions;
    float spacing;
    std::vector<int> place;
    int dropped;
};

TEST(CtSliceOrder, EachSliceGoesOneSpacingBelowTheHighest) {
    const OrderCase cases[] = {
        {"positive, out of order", {5, 15, 10}, 5, {2, 0, 1}, 0},
        {"negative", {-2, -7, -12}, 5, {0, 1, 2}, 0},
        // One rule for every slice: a slice at 0 keeps its place, a series across 0 its order.
        {"down to zero", {10, 5, 0}, 5, {0, 1, 2}, 0},
        {"across zero", {5, 0, -5}, 5, {0, 1, 2}, 0},
        {"across zero, shuffled", {-5, 5, 0}, 5, {2, 0, 1}, 0},
        {"negative spacing", {0, 5, 10}, -5, {2, 1, 0}, 0},
        {"rounded to the nearest place", {5.1f, 0.2f, -4.9f}, 5, {0, 1, 2}, 0},
        {"not finite", {kNaN, 5, kInf, 0}, 5, {-1, 0, -1, 1}, 2},
        {"outside the series", {30, 5, 0}, 5, {0, -1, -1}, 2},
        {"far outside the series", {1e30f, 0, -1e30f}, 1, {0, -1, -1}, 2},
        {"the later of one place", {5, 5, 0}, 5, {-1, 0, 1}, 1},
        {"one slice", {-123.5f}, 2.5f, {0}, 0},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CtSliceOrder o = OrderCtSlices(c.positions, c.spacing);
        EXPECT_EQ(o.place, c.place);
        EXPECT_EQ(o.dropped, c.dropped);
        ASSERT_EQ(o.source.size(), c.positions.size());
        for (size_t k = 0; k < o.source.size(); ++k) {
            const int from = o.source[k];
            if (from >= 0) { EXPECT_EQ(o.place[size_t(from)], int(k)); }
            else EXPECT_EQ(std::count(o.place.begin(), o.place.end(), int(k)), 0);
        }
    }
}

// A series as the import writes it: w x h 16-bit slices; slice i (in the order stored) holds
// 1000 * (i + 1) + pixel index.
struct Series {
    int w = 4, h = 4, depth = 2;
    std::vector<float> positions;
    float spacing = 5;
    int nframes = -1;  // the header's count; -1: the number of positions
    QString systemname;
    // The slice-position table in the first slot (a camera's series); without it the slices start
    // at the data offset (a series the mailbox brought in slice order).
    bool table = true;
    bool secondHeader = true;
    int16_t Pixel(int i, int p) const { return int16_t(1000 * (i + 1) + p); }
    int64_t Slice() const { return int64_t(w) * h * depth; }
    int N() const { return nframes < 0 ? int(positions.size()) : nframes; }

    QByteArray Bytes() const {
        const int n = int(positions.size());
        NMpatient_entry patient;
        patient.patientname = QStringLiteral("CT^Patient");
        patient.patientid = QStringLiteral("19500101-1234");
        patient.version = QStringLiteral("SCINT403");
        NMstudy_entry study;
        study.studyname = QStringLiteral("SPECT/CT");
        NMdataset_entry hd;
        hd.name = QStringLiteral("CT for AC");
        hd.type = 4;
        hd.imagewidth = int16_t(w);
        hd.imageheight = int16_t(h);
        hd.imagedepth = int16_t(depth);
        hd.nframes = int16_t(N());
        hd.nframephase[0] = hd.nframes;
        hd.pixelwidth = hd.pixelheight = 1.5f;
        hd.pixeldepth = spacing;
        hd.modality = QStringLiteral("CT");
        hd.hdr2offset = secondHeader ? int32_t(DATAOFFSET + (n + (table ? 1 : 0)) * Slice()) : 0;
        hd.systemname = systemname;
        ByteWriter b;
        SerializePatientInfo(b, patient);
        SerializeStudyInfo(b, study, 403);
        SerializeHeader(b, hd, 403);
        EXPECT_EQ(b.size(), DATAOFFSET);
        // Slot 0: the positions, then zeros to the end of the slot.
        if (table) {
            for (float p : positions) b.f32(p);
            b.zeros(qsizetype(std::max<int64_t>(Slice() - 4 * n, 0)));
        }
        for (int i = 0; i < n; ++i)
            for (int p = 0; p < w * h; ++p)
                if (depth == 2) b.i16(Pixel(i, p));
                else b.u8(uint8_t(Pixel(i, p)));
        if (secondHeader)
            for (int r = 0; r < 512; ++r) b.i16(int16_t(300 + r));  // radial positions
        return b.data();
    }
};

class CtSeriesFile : public ::testing::Test {
protected:
    QString Put(const QByteArray& bytes) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path;
    }
    QByteArray Get() const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList Files() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("20240101120000001.tom"));
};

TEST_F(CtSeriesFile, SlicesAreWrittenInOrderOfPositionAndTheHeaderIsMarked) {
    Series s;
    s.positions = {5, 15, 10};
    const QByteArray before = s.Bytes();
    Put(before);
    const CtSeriesConversion r = ConvertBrightViewCtSeries(path);
    EXPECT_EQ(r.status, CtSeriesConversion::Converted) << r.message.toStdString();
    EXPECT_EQ(r.slices, 3);
    EXPECT_EQ(r.dropped, 0);
    const QByteArray after = Get();
    ASSERT_EQ(after.size(), before.size());
    // The blocks as they were but for the system name (header offset 223, 33 bytes).
    EXPECT_EQ(after.left(HDROFFSET + 223), before.left(HDROFFSET + 223));
    EXPECT_EQ(after.mid(HDROFFSET + 223, 33), QByteArray("BRIGHTVIEW") + QByteArray(23, '\0'));
    // Slices 15, 10, 5: stored second, third, first.
    const int64_t S = s.Slice();
    const int from[] = {1, 2, 0};
    for (int k = 0; k < 3; ++k) {
        const QByteArray slice = after.mid(qsizetype(DATAOFFSET + k * S), qsizetype(S));
        ByteReader px(slice);
        for (int p = 0; p < 16; ++p) ASSERT_EQ(px.i16(), s.Pixel(from[k], p)) << "place " << k << " pixel " << p;
    }
    // The last slot and the second header behind it stay.
    EXPECT_EQ(after.mid(qsizetype(DATAOFFSET + 3 * S)), before.mid(qsizetype(DATAOFFSET + 3 * S)));
    EXPECT_EQ(Files(), QStringList{QFileInfo(path).fileName()});

    // Marked: a second conversion changes nothing.
    const CtSeriesConversion again = ConvertBrightViewCtSeries(path);
    EXPECT_EQ(again.status, CtSeriesConversion::AlreadyConverted);
    EXPECT_EQ(Get(), after);
}

TEST_F(CtSeriesFile, PlacesNoSliceFillsStayZeroAndDroppedSlicesAreCounted) {
    Series s;
    s.positions = {0, kNaN, -5, 40};  // 40 first; 0 and -5 are eight and nine places below it
    Put(s.Bytes());
    const CtSeriesConversion r = ConvertBrightViewCtSeries(path);
    ASSERT_EQ(r.status, CtSeriesConversion::Converted) << r.message.toStdString();
    EXPECT_EQ(r.dropped, 3);
    const QByteArray after = Get();
    const QByteArray slice = after.mid(DATAOFFSET, 32);
    ByteReader first(slice);
    for (int p = 0; p < 16; ++p) EXPECT_EQ(first.i16(), s.Pixel(3, p));
    EXPECT_EQ(after.mid(DATAOFFSET + 32, 3 * 32), QByteArray(3 * 32, '\0'));
}

TEST_F(CtSeriesFile, SeriesMarkedInAnyCaseAreLeftAsTheyAre) {
    for (const char* mark : {"BRIGHTVIEW", "BrightView", "brightview"}) {
        Series s;
        s.positions = {5, 15, 10};
        s.systemname = QLatin1String(mark);
        const QByteArray before = s.Bytes();
        Put(before);
        EXPECT_EQ(ConvertBrightViewCtSeries(path).status, CtSeriesConversion::AlreadyConverted) << mark;
        EXPECT_EQ(Get(), before) << mark;
    }
}

TEST_F(CtSeriesFile, SeriesThatCannotBeOrderedAreRefusedUnchanged) {
    struct Refused {
        const char* what;
        std::function<void(Series&)> make;
        std::function<QByteArray(QByteArray)> cut;
        const char* says;
    };
    const Refused cases[] = {
        {"no spacing", [](Series& s) { s.spacing = 0; }, nullptr, "no slice spacing"},
        {"spacing not finite", [](Series& s) { s.spacing = kNaN; }, nullptr, "no slice spacing"},
        {"no slices", [](Series& s) { s.nframes = 0; }, nullptr, "counts 0 slices"},
        {"more slices than the table holds", [](Series& s) { s.nframes = 2049; }, nullptr, "counts 2049 slices"},
        // 2 x 2 16-bit slices hold 2 positions, not 3.
        {"table larger than a slice", [](Series& s) { s.w = s.h = 2; }, nullptr, "does not fit"},
        {"last slice missing", nullptr, [](QByteArray b) { return b.left(DATAOFFSET + 3 * 32); }, "no slice-position table"},
        {"no table", nullptr, [](QByteArray b) { return b.left(DATAOFFSET + 2 * 32); }, "no slice-position table"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        Series s;
        s.positions = {5, 15, 10};
        if (c.make) c.make(s);
        QByteArray bytes = s.Bytes();
        if (c.cut) bytes = c.cut(bytes);
        Put(bytes);
        const CtSeriesConversion r = ConvertBrightViewCtSeries(path);
        EXPECT_EQ(r.status, CtSeriesConversion::Refused);
        EXPECT_TRUE(r.message.contains(QLatin1String(c.says))) << r.message.toStdString();
        EXPECT_EQ(Get(), bytes);
        EXPECT_EQ(Files(), QStringList{QFileInfo(path).fileName()});
    }
}

// A file of exactly its N slices and no table (with or without the second header behind them) is
// in slice order already and is left as it is; a file of any other length is refused as before.
TEST_F(CtSeriesFile, ExactlyTheSlicesWithoutATableNeedNoConversion) {
    struct Case {
        const char* what;
        std::function<void(Series&)> make;
        std::function<QByteArray(QByteArray)> change;
        CtSeriesConversion::Status status;
    };
    const auto in = CtSeriesConversion::InSliceOrder, refused = CtSeriesConversion::Refused;
    const Case cases[] = {
        {"as the mailbox stores it", nullptr, nullptr, in},
        {"no second header", [](Series& s) { s.secondHeader = false; }, nullptr, in},
        {"one slice", [](Series& s) { s.positions = {7}; }, nullptr, in},
        {"8-bit slices", [](Series& s) { s.depth = 1; }, nullptr, in},
        {"no spacing", [](Series& s) { s.spacing = 0; }, nullptr, in},
        {"more slices than a table holds", [](Series& s) { s.positions.assign(2100, 0.0f); }, nullptr, in},
        // The slices end where the second header begins, whatever follows it.
        {"second header cut short", nullptr, [](QByteArray b) { return b.left(b.size() - 1); }, in},
        {"a byte behind the second header", nullptr, [](QByteArray b) { return b + QByteArray(1, '\0'); }, in},
        // Any other length: today's refusal.
        {"slices cut short before the second header", nullptr,
         [](QByteArray b) { return b.left(DATAOFFSET + 2 * 32); }, refused},
        {"a slice short", [](Series& s) { s.secondHeader = false; }, [](QByteArray b) { return b.left(b.size() - 32); },
         refused},
        {"a byte behind the slices", [](Series& s) { s.secondHeader = false; },
         [](QByteArray b) { return b + QByteArray(1, '\0'); }, refused},
        {"a half slice more", [](Series& s) { s.secondHeader = false; }, [](QByteArray b) { return b + QByteArray(16, '\0'); },
         refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Series s;
        s.positions = {5, 15, 10};
        s.table = false;
        if (c.make) c.make(s);
        QByteArray bytes = s.Bytes();
        if (c.change) bytes = c.change(bytes);
        Put(bytes);
        const CtSeriesConversion r = ConvertBrightViewCtSeries(path);
        EXPECT_EQ(r.status, c.status) << r.message.toStdString();
        if (c.status == in) {
            EXPECT_EQ(r.message, QStringLiteral("The CT series CT for AC holds its %1 slices without a slice-position "
                                                "table: it is already in slice order and needs no conversion")
                                     .arg(s.N()));
            EXPECT_EQ(r.slices, s.N());
        } else {
            EXPECT_TRUE(r.message.contains(QLatin1String("no slice-position table and 3 slices behind it"))) << r.message.toStdString();
        }
        EXPECT_EQ(Get(), bytes);
        EXPECT_EQ(Files(), QStringList{QFileInfo(path).fileName()});
    }
}

// The converted copy is written as every dataset file is: staged under a name that names this
// process from the moment it exists (so that no workstation's clean-up takes it meanwhile), then
// renamed over the series; a rename the folder refuses leaves the series as it was and no copy.
QStringList g_made;
void Made(const QString& path) { g_made << QFileInfo(path).fileName(); }

TEST_F(CtSeriesFile, TheCopyIsStagedUnderThisProcessAndRenamedOnce) {
    Series s;
    s.positions = {5, 15, 10};
    const QByteArray before = s.Bytes();
    for (const bool renameFails : {true, false}) {
        SCOPED_TRACE(renameFails ? "the rename fails" : "the rename succeeds");
        Put(before);
        g_made.clear();
        SetFileEventObserver(Made);
        SetFileFaultInjector([&](FileStep step, const QString&) { return renameFails && step == FileStep::Rename ? EIO : 0; });
        const CtSeriesConversion r = ConvertBrightViewCtSeries(path);
        SetFileFaultInjector({});
        SetFileEventObserver(nullptr);
        ASSERT_FALSE(g_made.isEmpty());
        const std::optional<staging::OwnName> staged = staging::ParseName(g_made.first());
        ASSERT_TRUE(staged.has_value()) << g_made.first().toStdString();
        EXPECT_EQ(staged->kind, staging::Kind::Part);
        EXPECT_EQ(staged->fileName, QFileInfo(path).fileName());
        ASSERT_TRUE(staged->owner.has_value());
        EXPECT_TRUE(*staged->owner == ThisProcessOwner());
        EXPECT_EQ(Files(), QStringList{QFileInfo(path).fileName()});
        if (renameFails) {
            EXPECT_EQ(r.status, CtSeriesConversion::WriteFailed);
            EXPECT_EQ(Get(), before);
        } else {
            EXPECT_EQ(r.status, CtSeriesConversion::Converted) << r.message.toStdString();
            EXPECT_EQ(g_made, QStringList({g_made.first(), QFileInfo(path).fileName()}));
        }
    }
}

TEST_F(CtSeriesFile, AFileThatCannotBeOpenedChangesNothing) {
    const CtSeriesConversion r = ConvertBrightViewCtSeries(dir.filePath(QStringLiteral("missing.tom")));
    EXPECT_EQ(r.status, CtSeriesConversion::CannotOpen);
    EXPECT_EQ(r.message, QStringLiteral("Unable to open file"));
    EXPECT_TRUE(Files().isEmpty());
}

}  // namespace
}  // namespace scint
