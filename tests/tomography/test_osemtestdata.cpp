// The 3D OSEM test dataset: its file against the documented layout and model (checked by a
// numpy script), its refusals, and its point sources reconstructed by 3D OSEM, sharper than
// the projections show them.
#include "tomography/osem3d.h"
#include "tomography/osemtestdata.h"
#include "tomotestutil.h"

#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace scint;
using namespace scint::test;

namespace {

// The two fields that contradict the projections are deliberate: Osem3DSharpensThePointSources
// reads the written file back and expects direction 0 and one interval, so a writer that copied
// these values from the study header would fail there.
DatasetBlocks StudyHeaderBlocks() {
    DatasetBlocks b;
    b.patient.patientname = QStringLiteral("Phantom^Three points");
    b.patient.patientid = QStringLiteral("PH-1");
    b.study.studyname = QStringLiteral("SPECT");
    b.header.name = kStudyHeaderName;
    b.header.type = DatasetTypeCode::StudyHeader;
    b.header.dirofrot = 1;           // what a study header may hold; the projections turn clockwise
    b.header.nframephase = {1, 3, 7};  // and are no gated set
    return b;
}

// Shared by every test that writes a dataset. The points are column, row and slice, and all of
// them fit the smallest matrix used, 64. The blur widths come from TestCollimator, the same
// collimator the reconstruction is later given, so the simulated blur and the modelled blur agree.
OSEMTestSettings Settings(int matrix, int images) {
    OSEMTestSettings s;
    s.points = {PointSource{24, 30, 20}, PointSource{38, 26, 30}, PointSource{30, 40, 40}};
    s.matrix = matrix;
    s.nbrImages = images;
    s.fwhmAt0 = TestCollimator().fwhmAt0;
    s.fwhmAt10 = TestCollimator().fwhmAt10;
    s.collimator = true;
    return s;
}

// Writes the dataset into dir/name.dat; the path, empty on failure.
QString WriteDataset(const QTemporaryDir& dir, const OSEMTestSettings& s, QString* msg) {
    const QString path = dir.filePath(QStringLiteral("test.dat"));
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return {};
    // The result is kept in a variable so that the descriptor is closed on success and on failure
    // alike.
    const bool ok = Write3DOSEMTestDataset(fd, StudyHeaderBlocks(), QStringLiteral("3DOSEM test"), s, msg);
    ::close(fd);
    return ok ? path : QString();
}

// Full width at half maximum (pixels) of a profile about its peak at index i.
double Fwhm(const std::vector<double>& v, int i) {
    // The peak value must be positive. The walks below stop at the first neighbour at or below
    // half, so both divisors are greater than zero and a separate second peak is not counted into
    // the width.
    const double half = v[i] / 2;
    int l = i, r = i;
    while (l > 0 && v[l - 1] > half) --l;
    while (r + 1 < static_cast<int>(v.size()) && v[r + 1] > half) ++r;
    // The crossing is interpolated linearly between the last sample above half and its neighbour.
    // For 0, 4, 10, 4, 0 with i = 2, half is 5, left is 2 - 5/6 = 1.17 and right is 2.83, a width
    // of 1.67. A profile still above half at an end of the array is cut off at that end.
    const double left = l > 0 ? l - (v[l] - half) / (v[l] - v[l - 1]) : l;
    const double right = r + 1 < static_cast<int>(v.size()) ? r + (v[r] - half) / (v[r] - v[r + 1]) : r;
    return right - left;
}

TEST(OsemTestDataset, FileMatchesTheLayoutAndTheModel) {
    QTemporaryDir dir;
    const OSEMTestSettings s = Settings(64, 16);
    QString msg;
    const QString path = WriteDataset(dir, s, &msg);
    ASSERT_FALSE(path.isEmpty()) << msg.toStdString();
    QString error;
    // The script gets matrix, image count and collimator widths as literals, so they have to be
    // changed together with the Settings call above and with TestCollimator.
    QStringList args{path, QStringLiteral("3DOSEM test"), QStringLiteral("64"), QStringLiteral("16"),
                     QStringLiteral("0.3"), QStringLiteral("0.74")};
    for (const PointSource& p : s.points) args << QStringLiteral("%1,%2,%3").arg(p.x).arg(p.y).arg(p.z);
    const QByteArray out = RunReferenceScript(QStringLiteral("check_osem_testdata.py"), args, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(out.trimmed(), QByteArray("OK"));
}

TEST(OsemTestDataset, SixtyFourImagesOf128) {
    QTemporaryDir dir;
    QString msg;
    const QString path = WriteDataset(dir, Settings(128, 64), &msg);
    ASSERT_FALSE(path.isEmpty()) << msg.toStdString();
    // The middle term is the pixel data: 64 images of 128 x 128 pixels at 2 bytes each. The other
    // two are the blocks around it.
    EXPECT_EQ(QFileInfo(path).size(), 512 + 2097152 + 1024);
}

TEST(OsemTestDataset, BadSettingsAreRefused) {
    struct Case {
        const char* what;
        std::function<void(OSEMTestSettings&)> spoil;
    } cases[] = {
        {"matrix 100", [](OSEMTestSettings& s) { s.matrix = 100; }},
        {"no images", [](OSEMTestSettings& s) { s.nbrImages = 0; }},
        {"513 images", [](OSEMTestSettings& s) { s.nbrImages = 513; }},
        {"no collimator", [](OSEMTestSettings& s) { s.collimator = false; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that only one setting is wrong at a time.
        OSEMTestSettings s = Settings(64, 8);
        c.spoil(s);
        QString msg;
        EXPECT_FALSE(CheckOSEMTestSettings(s, &msg)) << c.what;
        EXPECT_FALSE(msg.isEmpty()) << c.what;
    }
    // Blanks before a number and text after the third are accepted, but a blank between a number
    // and its comma is refused, as is a missing or non-numeric value.
    struct Text {
        const char* text;
        bool ok;
        PointSource p;
    } texts[] = {{"1,2,3", true, {1, 2, 3}},
                 {" 10, -2,33 junk", true, {10, -2, 33}},
                 {"1,2", false, {}},
                 {"1 ,2,3", false, {}},
                 {"a,b,c", false, {}},
                 {"", false, {}}};
    for (const Text& t : texts) {
        PointSource p;
        EXPECT_EQ(ParsePointSource(QString::fromLatin1(t.text), &p), t.ok) << t.text;
        if (t.ok) {
            EXPECT_TRUE(p.x == t.p.x && p.y == t.p.y && p.z == t.p.z) << t.text;
        }
    }
}

TEST(OsemTestDataset, HeaderOfProjectionsGivesTheAcquisition) {
    // An extent of -1 gives a full turn, and 200 is kept as it is. Start angles 0 and 10 come out
    // 180 degrees lower, while 600 and -200 both give 0. Of the direction codes only 1 gives
    // direction 1 here; 0 and 2 give 0.
    struct Case {
        int16_t extofrot, startangle;
        uint8_t dirofrot;
        double extent, start;
        int direction;
    } cases[] = {{360, 0, 0, 360, -180, 0},  {-1, 10, 2, 360, -170, 0}, {180, 600, 1, 180, 0, 1},
                 {200, -200, 1, 200, 0, 1}};
    for (const Case& c : cases) {
        NMdataset_entry h;
        h.extofrot = c.extofrot;
        h.startangle = c.startangle;
        h.dirofrot = c.dirofrot;
        h.pixelwidth = 3.2f;
        // The second argument scales the pixel size: 3.2 x 0.5 = 1.6.
        const Acquisition a = AcquisitionFromHeader(h, 0.5);
        EXPECT_EQ(a.rotationExtent, c.extent) << c.extofrot;
        EXPECT_EQ(a.startAngle, c.start) << c.startangle;
        EXPECT_EQ(a.rotationDirection, c.direction) << int(c.dirofrot);
        EXPECT_FLOAT_EQ(a.pixelSize, 1.6f);
    }
    NMdataset_entry h;
    // A gated set: 4 intervals of 30 angles make up the 120 frames. With the last two entries 0,
    // as further down, all frames are angles of a single interval.
    h.nframephase = {0, 4, 30};
    int angles = 0, intervals = 0;
    CountsFromHeader(h, 120, &angles, &intervals);
    EXPECT_EQ(angles, 30);
    EXPECT_EQ(intervals, 4);
    h.nframephase = {120, 0, 0};
    CountsFromHeader(h, 120, &angles, &intervals);
    EXPECT_EQ(angles, 120);
    EXPECT_EQ(intervals, 1);
}

TEST(OsemTestDataset, DetectorDistancesComeFromTheSecondHeader) {
    QTemporaryDir dir;
    QString msg;
    const QString path = WriteDataset(dir, Settings(64, 16), &msg);
    ASSERT_FALSE(path.isEmpty()) << msg.toStdString();
    int fd = -1;
    DatasetBlocks b;
    ASSERT_TRUE(OpenDatasetBlocks(path, &fd, &b, &msg)) << msg.toStdString();
    std::vector<double> d;
    EXPECT_TRUE(ReadDetectorDistances(fd, b.header, 16, &d, &msg));
    EXPECT_EQ(d, std::vector<double>(16, 400.0));
    // Without a second header every angle is 250 mm from the axis.
    NMdataset_entry none = b.header;
    // Offset 0 marks the absence of a second header. It is set on a copy because b.header still
    // supplies the real offset for the cut below.
    none.hdr2offset = 0;
    EXPECT_TRUE(ReadDetectorDistances(fd, none, 16, &d, &msg));
    EXPECT_EQ(d, std::vector<double>(16, 250.0));
    // A file cut inside the table is refused with a message.
    ::close(fd);
    QFile f(path);
    // Ten bytes of the table remain, which is five distances of two bytes each: asking for 16 must
    // fail, asking for 5 must still work.
    ASSERT_TRUE(f.resize(b.header.hdr2offset + 10));
    ASSERT_TRUE(OpenDatasetBlocks(path, &fd, &b, &msg));
    msg.clear();
    EXPECT_FALSE(ReadDetectorDistances(fd, b.header, 16, &d, &msg));
    EXPECT_FALSE(msg.isEmpty());
    EXPECT_TRUE(ReadDetectorDistances(fd, b.header, 5, &d, &msg));  // the first five are there
    ::close(fd);
}

TEST(OsemTestDataset, Osem3DSharpensThePointSources) {
    QTemporaryDir dir;
    const int W = 64, M = 64;
    const OSEMTestSettings settings = Settings(W, M);
    QString msg;
    const QString path = WriteDataset(dir, settings, &msg);
    ASSERT_FALSE(path.isEmpty()) << msg.toStdString();

    // Read it back as the reconstruction would.
    int fd = -1;
    DatasetBlocks b;
    ASSERT_TRUE(OpenDatasetBlocks(path, &fd, &b, &msg)) << msg.toStdString();
    ProjectionSet p;
    p.width = b.header.imagewidth;
    p.height = b.header.imageheight;
    p.frames = b.header.nframes;
    // The counts have to be known before the distances are read, since one distance is read per
    // angle.
    CountsFromHeader(b.header, p.frames, &p.nbrAngles, &p.nbrIntervals);
    Acquisition a = AcquisitionFromHeader(b.header);
    ASSERT_TRUE(ReadDetectorDistances(fd, b.header, p.nbrAngles, &a.detectorDistance, &msg));
    p.pixels.resize(static_cast<size_t>(p.frames) * p.FrameSize());
    // Comparing the byte count makes a short read fail as well as an error.
    ASSERT_EQ(::pread(fd, p.pixels.data(), p.pixels.size() * 2, DATAOFFSET), static_cast<ssize_t>(p.pixels.size() * 2));
    ::close(fd);
    EXPECT_EQ(p.nbrAngles, M);
    EXPECT_EQ(p.nbrIntervals, 1);
    EXPECT_EQ(a.rotationDirection, 0);
    EXPECT_EQ(a.DetectorDistance(0), 400.0);
    EXPECT_EQ(a.DetectorDistance(M - 1), 400.0);
    EXPECT_DOUBLE_EQ(a.pixelSize, 6.25);

    ReconSettings s;
    // The sources lie in slices 20, 30 and 40, so at least six slices remain on either side for
    // the blur across slices.
    s.firstSlice = 14;
    s.lastSlice = 46;
    s.boxX1 = 0;
    s.boxX2 = 255;
    s.iterations = 3;
    s.subsets = 8;
    SliceStack out;
    ASSERT_TRUE(ReconstructOSEM3D(p, a, s, TestCollimator(), nullptr, &out, &msg)) << msg.toStdString();

    for (const PointSource& src : settings.points) {
        // Each source is reconstructed where it was typed.
        const int16_t* slice = out.Slice(1, src.z - s.firstSlice);
        // The slice index counts from firstSlice, so source slice 20 is index 6. The peak is
        // searched for, and the profile below is taken through the row where it was found, so a
        // shift of one pixel does not distort the width.
        const auto [px, py] = ArgMax(slice, W);
        EXPECT_LE(std::abs(px - src.x), 1) << src.x;
        EXPECT_LE(std::abs(py - src.y), 1) << src.y;
        std::vector<double> recon(W), proj(W);
        for (int x = 0; x < W; ++x) recon[x] = slice[py * W + x];
        // The first image looks along the rows (phi = 0): the source at column x, row z.
        for (int x = 0; x < W; ++x) proj[x] = p.pixels[static_cast<size_t>(src.z) * W + x];
        const int peak = static_cast<int>(std::max_element(proj.begin(), proj.end()) - proj.begin());
        const double fr = Fwhm(recon, px), fp = Fwhm(proj, peak);
        // Both widths are in pixels of the same size and can be compared directly; the
        // reconstructed one must be at least 8 percent narrower.
        EXPECT_LT(fr, 0.92 * fp) << "source " << src.x << "," << src.y << "," << src.z << ": " << fr << " vs " << fp;
    }
}

}  // namespace
