// Curve datasets: files laid out byte by byte by data/make_curve_datasets.py from the
// documented layout are read, and the writers reproduce them; the arithmetic and smoothing
// tables are worked out by hand.
#include "quantitation/curves.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace scint;

namespace {

// SCINT_SOURCE_DIR must expand to a string literal, because the compiler joins it to the path that
// follows.
QString DataFile(const char* name) {
    return QStringLiteral(SCINT_SOURCE_DIR "/tests/quantitation/data/") + QLatin1String(name);
}

// A file that cannot be opened gives an empty array, so it fails a comparison with real contents
// instead of stopping the test.
QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A copy of a data file with some bytes changed or cut, in dir.
QString Altered(const QTemporaryDir& dir, const char* name, qsizetype keep, qsizetype at = -1,
                QByteArray with = {}) {
    QByteArray b = Bytes(DataFile(name));
    // The patch overwrites as many bytes as it brings, so everything behind it stays at its
    // offset. A negative position means no patch.
    if (at >= 0)
        b.replace(at, with.size(), with);
    // The cut comes last and counts from the start of the file; a negative length keeps it whole.
    if (keep >= 0)
        b.truncate(keep);
    const QString path = dir.filePath(QStringLiteral("altered.cur"));
    // Calls with the same directory share one path, so an altered copy lasts only until the next
    // call. Removing the old file first makes a new one instead of rewriting one that may still be
    // open.
    QFile::remove(path);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b);
    // The QFile closes on return, which flushes its buffer before the caller opens the path.
    return path;
}

// A new file holding the patient and study blocks of the model's first curve, as the
// dataset creation step would leave it.
DatasetFile NewResultFile(const QString& path, const Curves& c) {
    DatasetFile f = DatasetFile::Create(path);
    // The writer gets a pointer to a local copy, so nothing it does to the entry reaches the
    // model.
    NMpatient_entry p = c.patient();
    WritePatientInfo(f.fd(), &p);
    WriteStudyInfo(f.fd(), &c.study());
    // The file is still open here; the caller adds the curve through the descriptor and must close
    // it before reading the path back.
    return f;
}

}  // namespace

TEST(Curves, ReadsHandLaidDynamicCurve) {
    Curves c(QStringList{DataFile("dynamic.cur")});
    ASSERT_TRUE(c.ok()) << c.errorText().toStdString();
    ASSERT_EQ(c.n(), 1);
    QString error;
    // The constructor has already taken the header, which is why the curve count is known above;
    // this call loads the values and the time axis.
    ASSERT_TRUE(c.Read(0, &error)) << error.toStdString();
    const CurveData& d = c.curve(0);
    EXPECT_EQ(d.name, QStringLiteral("Left kidney"));
    EXPECT_EQ(d.nframes, 80);
    EXPECT_EQ(d.nphase, 2);
    // 60 frames of 1 s and 20 of 10 s: 60 + 200 = 260 s.
    EXPECT_FLOAT_EQ(d.totaltime, 260.0f);
    EXPECT_FLOAT_EQ(d.maxvalue, 1000.0f);
    EXPECT_FALSE(d.framenumbers);
    EXPECT_EQ(d.header.npixelsroi, 1234);
    EXPECT_EQ(c.patient().patientid, QStringLiteral("010150-1234"));
    EXPECT_EQ(c.study().studyname, QStringLiteral("Renography"));
    ASSERT_EQ(d.values.size(), 80u);
    ASSERT_EQ(d.times.size(), 80u);
    for (int k = 0; k < 80; ++k) {
        // Exact comparison works because multiples of 7.5 in this range have no rounding error as
        // floats; the last value is 1000 - 592.5 = 407.5.
        EXPECT_EQ(d.values[std::size_t(k)], 1000.0f - 7.5f * float(k));
        // Start of each frame: 0..59 in 1 s steps, then 60, 70, 80, ...
        const float t = k < 60 ? float(k) : 60.0f + 10.0f * float(k - 60);
        EXPECT_EQ(d.times[std::size_t(k)], t) << k;
    }
}

TEST(Curves, GatedCurveHasFrameNumberAxis) {
    Curves c(QStringList{DataFile("gated.cur")});
    QString error;
    ASSERT_TRUE(c.Read(0, &error));
    // With this flag set the axis holds frame numbers counted from 1, not start times counted from
    // 0.
    EXPECT_TRUE(c.curve(0).framenumbers);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(c.curve(0).times[std::size_t(k)], float(k + 1));
}

TEST(Curves, WritersReproduceTheFileByteForByte) {
    QTemporaryDir dir;
    Curves c(QStringList{DataFile("dynamic.cur")});
    QString error;
    ASSERT_TRUE(c.Read(0, &error));
    const QByteArray original = Bytes(DataFile("dynamic.cur"));

    // A dataset written by the arithmetic (1 x curve + 0) under the same name.
    const QString out = dir.filePath(QStringLiteral("copy.cur"));
    {
        // The inner block closes the file before its bytes are compared below.
        DatasetFile f = NewResultFile(out, c);
        // Index 0 is the source and -1 means no second curve. With A = 1 and C = 0 each value
        // comes out unchanged, so any difference lies in the header or the layout.
        ASSERT_TRUE(c.CreateNew(f.fd(), QStringLiteral("Left kidney"), 0, -1, 1.0f, 0.0f, 0.0f,
                                Curves::Linear, &error))
            << error.toStdString();
    }
    EXPECT_EQ(Bytes(out), original);

    // The curve-panel record: header then values, as the file holds them from HDROFFSET on.
    const QString rec = dir.filePath(QStringLiteral("record.bin"));
    {
        DatasetFile f = DatasetFile::Create(rec);
        ASSERT_TRUE(c.SaveCurves(f.fd()));
    }
    EXPECT_EQ(Bytes(rec), original.mid(HDROFFSET));
    DatasetFile f = DatasetFile::Open(rec);
    Curves back;
    ASSERT_TRUE(back.ReadCurves(f.fd(), 1, 403, &error)) << error.toStdString();
    EXPECT_EQ(back.curve(0).header, c.curve(0).header);
    EXPECT_EQ(back.curve(0).values, c.curve(0).values);
    // The record holds only header and values, so equal times show that the axis is rebuilt from
    // the phases in the header.
    EXPECT_EQ(back.curve(0).times, c.curve(0).times);
    EXPECT_EQ(back.curve(0).name, c.curve(0).name);
}

TEST(Curves, RefusesWhatCannotBeRead) {
    QTemporaryDir dir;
    QString error;
    {
        // 512 + 316 = 828 bytes leave the header whole, so construction succeeds and the missing
        // value is noticed only by Read.
        Curves c(QStringList{Altered(dir, "dynamic.cur", 512 + 4 * 79)});  // one value short
        ASSERT_TRUE(c.ok());
        EXPECT_FALSE(c.Read(0, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("shorter"))) << error.toStdString();
        // A failed read leaves no partial values behind.
        EXPECT_TRUE(c.curve(0).values.empty());
    }
    {
        // The bytes are a little-endian 4 in the phase count. The explicit length is needed
        // because the second byte is zero and would otherwise end the string.
        Curves c(QStringList{Altered(dir, "dynamic.cur", -1, HDROFFSET + 170, QByteArray("\x04\x00", 2))});
        EXPECT_FALSE(c.ok());
        EXPECT_EQ(c.n(), 0);
        EXPECT_TRUE(c.errorText().contains(QStringLiteral("phases")));
    }
    {
        Curves c(QStringList{Altered(dir, "dynamic.cur", 400)});  // header cut
        EXPECT_FALSE(c.ok());
    }
    {
        Curves c(QStringList{dir.filePath(QStringLiteral("missing.cur"))});
        EXPECT_TRUE(c.errorText().startsWith(QStringLiteral("Unable to open file")));
    }
    // The same readable file is repeated, so it is the number of files that is refused, and none
    // of them is kept.
    QStringList seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen << DataFile("gated.cur");
    Curves many(seventeen);
    EXPECT_FALSE(many.ok());
    EXPECT_EQ(many.n(), 0);
    // A panel record announcing more curves than it holds.
    const QString rec = dir.filePath(QStringLiteral("short.bin"));
    {
        QFile f(rec);
        f.open(QIODevice::WriteOnly);
        f.write(Bytes(DataFile("gated.cur")).mid(HDROFFSET));
    }
    DatasetFile f = DatasetFile::Open(rec);
    Curves back;
    EXPECT_FALSE(back.ReadCurves(f.fd(), 2, 403, &error));
    // The one curve that is in the record is dropped too: a failed ReadCurves leaves the model
    // empty.
    EXPECT_EQ(back.n(), 0);
}

TEST(Curves, NegativePhaseFrameCountReadsAsAnEmptyPhase) {
    // dynamic.cur: 60 frames of 1 s, then 20 of 10 s; the first count made -5.
    QTemporaryDir dir;
    // Little-endian 0xfffb is -5 as a signed 16-bit number.
    Curves c(QStringList{Altered(dir, "dynamic.cur", -1, HDROFFSET + 164, QByteArray("\xfb\xff", 2))});
    ASSERT_TRUE(c.ok()) << c.errorText().toStdString();
    const CurveData& d = c.curve(0);
    EXPECT_EQ(d.nframephase[0], 0);
    EXPECT_EQ(d.nframephase[1], 20);
    // The emptied phase adds no time: 0 + 20 x 10 = 200 s. Taken as it stands, -5 would have given
    // 195 s.
    EXPECT_FLOAT_EQ(d.totaltime, 200.0f);
}

TEST(Curves, ArithmeticTable) {
    const std::vector<float> c1{2.0f, -1.0f, 0.5f, 30.0f};
    const std::vector<float> c2{4.0f, 0.0f, -2.0f, 1.0f};
    struct Case {
        const char* what;
        int op;
        bool second;
        float A, B, C;
        std::vector<float> want;
    };
    // A scales the first curve or the combined term and C is added last: linear gives 2 x 2 + 3 x
    // 4 + 1 = 17 in frame 0. The product is clamped after C, so 0 - 1 becomes 0. A zero divisor or
    // too large an exponent gives a plain 0 without C.
    const Case cases[] = {
        {"linear with second", Curves::Linear, true, 2, 3, 1, {17, -1, -4, 64}},
        {"linear without second", Curves::Linear, false, 2, 3, 1, {5, -1, 2, 61}},
        {"product never negative", Curves::Product, true, 1, 0, -1, {7, 0, 0, 29}},
        {"quotient, zero divisor gives 0", Curves::Quotient, true, 2, 0, 1, {2, 0, 0.5f, 61}},
        {"log, non-positive argument gives 0", Curves::Logarithm, false, 1, 1, 0,
         {float(std::log(2.0)), 0, float(std::log(0.5)), float(std::log(30.0))}},
        {"exp, exponent of 40 or more gives 0", Curves::Exponential, false, 1, 2, 1,
         {float(std::exp(4.0) + 1), float(std::exp(-2.0) + 1), float(std::exp(1.0) + 1), 0}},
        {"geometric mean of the positive parts", Curves::GeometricMean, true, 1, 0, 0, {std::sqrt(8.0f), 0, 0, std::sqrt(30.0f)}},
    };
    for (const Case& k : cases) {
        // The null pointer stands for no second curve; the linear case then drops the B term.
        const std::vector<float> out = Curves::Combine(c1, k.second ? &c2 : nullptr, k.A, k.B, k.C, k.op);
        ASSERT_EQ(out.size(), k.want.size()) << k.what;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_FLOAT_EQ(out[i], k.want[i]) << k.what << " frame " << i;
    }
}

TEST(Curves, CreateNewRefusesMissingSecondCurveAndKeepsMaximumAtZero) {
    QTemporaryDir dir;
    Curves c(QStringList{DataFile("dynamic.cur"), DataFile("gated.cur")});
    QString error;
    ASSERT_TRUE(c.ReadAll(&error));
    const QString out = dir.filePath(QStringLiteral("new.cur"));
    // One file serves all the calls below, so the final write and read-back rely on the refused
    // calls leaving nothing in it.
    DatasetFile f = NewResultFile(out, c);
    for (int op : {int(Curves::Product), int(Curves::Quotient), int(Curves::GeometricMean)}) {
        EXPECT_FALSE(c.CreateNew(f.fd(), QStringLiteral("x"), 0, -1, 1, 1, 0, op, &error)) << op;
        EXPECT_EQ(error, QStringLiteral("This operation needs a second curve"));
    }
    // The gated curve has 16 frames, the dynamic one 80.
    EXPECT_FALSE(c.CreateNew(f.fd(), QStringLiteral("x"), 0, 1, 1, 1, 0, Curves::Quotient, &error));
    // The second curve must cover the frames of the first; here 16 are set against 80.
    EXPECT_TRUE(error.contains(QStringLiteral("fewer frames")));
    EXPECT_FALSE(c.CreateNew(f.fd(), QStringLiteral("x"), 0, -1, 1, 1, 0, 6, &error));
    // Every result negative: the maximum written is 0; the name is cut to 16 characters.
    ASSERT_TRUE(c.CreateNew(f.fd(), QStringLiteral("A very long curve name"), 0, -1, -1, 0, 0,
                            Curves::Linear, &error));
    f.close();
    Curves back(QStringList{out});
    ASSERT_TRUE(back.ok());
    // The negated values run from -1000 to -407.5, yet the stored maximum does not go below 0.
    EXPECT_EQ(back.curve(0).maxvalue, 0.0f);
    EXPECT_EQ(back.curve(0).name, QStringLiteral("A very long cur"));  // 15 kept, as every reader does
    EXPECT_EQ(back.curve(0).nframes, 80);
    // The ROI size comes from the header of the source curve.
    EXPECT_EQ(back.curve(0).header.npixelsroi, 1234);
}

TEST(Curves, SmoothingStaysInsideEachPhase) {
    // Builds a curve with only its phase layout filled in; Smooth gets the values as a separate
    // argument.
    auto phases = [](std::initializer_list<int> f) {
        CurveData d;
        d.nphase = int(f.size());
        int p = 0;
        for (int n : f) {
            d.nframephase[std::size_t(p++)] = n;
            d.nframes += n;
        }
        return d;
    };
    const float k3[] = {1, 2, 1};
    const float k5[] = {1, 1, 1, 1, 1};
    struct Case {
        const char* what;
        CurveData phases;
        int type;
        const float* w;
        std::vector<float> v, want;
    };
    // At a phase end the sum is divided by the weights that were used: (2 x 10 + 20) / 3 = 40 / 3,
    // while inside it is (10 + 40 + 30) / 4 = 20. A phase of one frame keeps its value. With five
    // equal weights the first frame of the second phase is (10 + 20 + 30) / 3 = 20.
    const Case cases[] = {
        {"3-point, one phase", phases({4}), Curves::ThreePoint, k3, {10, 20, 30, 40}, {40.0f / 3, 20, 30, 110.0f / 3}},
        {"3-point, no kernel across the boundary", phases({2, 1, 3}), Curves::ThreePoint, k3,
         {10, 40, 100, 0, 30, 60},
         {(2 * 10 + 40) / 3.0f, (10 + 2 * 40) / 3.0f, 100, 30.0f / 3, (0 + 60 + 60) / 4.0f, (30 + 120) / 3.0f}},
        {"5-point, short phase copied", phases({3, 5}), Curves::FivePoint, k5,
         {1, 2, 3, 10, 20, 30, 40, 50},
         {1, 2, 3, 20, 25, 30, 35, 40}},
    };
    for (const Case& k : cases) {
        const std::vector<float> out = Curves::Smooth(k.v, k.phases, k.type, k.w);
        ASSERT_EQ(out.size(), k.want.size()) << k.what;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], k.want[i], 1e-4) << k.what << " frame " << i;
    }
    // Weights that add up to 0 where they are used keep the value instead of dividing by 0.
    const float zero[] = {1, 0, -1};
    // Only the middle frame uses all three weights, so only there is the sum 1 + 0 - 1 = 0.
    const std::vector<float> out = Curves::Smooth({5, 6, 7}, phases({3}), Curves::ThreePoint, zero);
    EXPECT_EQ(out[1], 6.0f);
}

TEST(Curves, SmoothedDatasetKeepsSourceMaximum) {
    QTemporaryDir dir;
    Curves c(QStringList{DataFile("dynamic.cur")});
    QString error;
    ASSERT_TRUE(c.Read(0, &error));
    const QString out = dir.filePath(QStringLiteral("smooth.cur"));
    {
        DatasetFile f = NewResultFile(out, c);
        const float k3[] = {1, 2, 1};
        ASSERT_TRUE(c.CreateFilteredCurve(f.fd(), QStringLiteral("Smoothed"), 0, Curves::ThreePoint, k3, &error));
    }
    Curves back(QStringList{out});
    ASSERT_TRUE(back.Read(0, &error));
    // The header keeps the maximum of the source, although the first smoothed value is only (2 x
    // 1000 + 992.5) / 3 = 997.5.
    EXPECT_EQ(back.curve(0).maxvalue, 1000.0f);
    EXPECT_LT(back.curve(0).values[0], 1000.0f);
    // The first frame of phase 2 is smoothed from phase 2's own frames only.
    EXPECT_FLOAT_EQ(back.curve(0).values[60], (2 * (1000 - 7.5f * 60) + (1000 - 7.5f * 61)) / 3);
}
