// Profile datasets: a file laid out by data/make_curve_datasets.py from the documented layout
// is read, and StoreProfile reproduces it; band sums by hand.
#include "quantitation/profilefile.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

using namespace scint;

namespace {

const QString kProfile = QStringLiteral(SCINT_SOURCE_DIR "/tests/quantitation/data/vertical.pro");

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& b) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b);
}

}  // namespace

TEST(ProfileDataset, ReadsHandLaidFileAndWriterReproducesIt) {
    ProfileData p;
    QString error;
    ASSERT_TRUE(ReadProfileDataset(kProfile, &p, &error)) << error.toStdString();
    EXPECT_EQ(p.direction, 1);
    EXPECT_EQ(p.header.name, QStringLiteral("Spine profile"));
    ASSERT_EQ(p.values.size(), 128u);  // vertical: one value per row of the 64 x 128 matrix
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(p.values[std::size_t(i)], 2.5f * float(i) - 40.0f);
    EXPECT_EQ(p.maximum, 2.5f * 127 - 40);

    // A new dataset as the creation step leaves it: the blocks with another name, type and
    // fields; StoreProfile puts in the profile's own.
    QTemporaryDir dir;
    const QByteArray original = Bytes(kProfile);
    QByteArray created = original.left(DATAOFFSET);
    created.replace(HDROFFSET, 16, QByteArray("Study header\0\0\0\0", 16));
    created[HDROFFSET + 16] = 14;
    created[HDROFFSET + 184] = 7;   // a stray maximum
    created[HDROFFSET + 194] = 0;   // direction
    const QString out = dir.filePath(QStringLiteral("new.pro"));
    Write(out, created);
    {
        DatasetFile f = DatasetFile::Open(out, DatasetFile::ReadWrite);
        ASSERT_TRUE(StoreProfile(f.fd(), QStringLiteral("Spine profile"), 64, 128, 1, p.values, &error))
            << error.toStdString();
    }
    EXPECT_EQ(Bytes(out), original);
}

TEST(ProfileDataset, RefusesShortFileAndStoresZeroMaximumForNegativeValues) {
    QTemporaryDir dir;
    const QString cut = dir.filePath(QStringLiteral("cut.pro"));
    Write(cut, Bytes(kProfile).left(DATAOFFSET + 4 * 127));
    ProfileData p;
    QString error;
    EXPECT_FALSE(ReadProfileDataset(cut, &p, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("shorter")));
    EXPECT_FALSE(ReadProfileDataset(dir.filePath(QStringLiteral("none.pro")), &p, &error));

    const QString neg = dir.filePath(QStringLiteral("neg.pro"));
    Write(neg, Bytes(kProfile).left(DATAOFFSET));
    {
        DatasetFile f = DatasetFile::Open(neg, DatasetFile::ReadWrite);
        ASSERT_TRUE(StoreProfile(f.fd(), QStringLiteral("Neg"), 3, 2, 0, {-1.0f, -5.0f, -2.0f}, &error));
    }
    ASSERT_TRUE(ReadProfileDataset(neg, &p, &error));
    EXPECT_EQ(p.direction, 0);
    EXPECT_EQ(p.values.size(), 3u);
    EXPECT_EQ(p.maximum, 0.0f);
}

TEST(ProfileDataset, BandSums) {
    // 4 columns x 3 rows of 8-bit pixels: value 10 y + x.
    std::vector<uint8_t> px8;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            px8.push_back(uint8_t(10 * y + x + 200));  // above 127: read unsigned
    std::vector<int64_t> h = ProfileSums(px8.data(), 4, 3, 1, 0, 1.0f, 2.0f);
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0], (210) + (220));
    EXPECT_EQ(h[3], (213) + (223));
    // Equal lines: exactly one row; a fractional first line starts at its integer part.
    EXPECT_EQ(ProfileSums(px8.data(), 4, 3, 1, 0, 2.0f, 2.0f)[1], 221);
    EXPECT_EQ(ProfileSums(px8.data(), 4, 3, 1, 0, 0.7f, 1.5f)[1], 201 + 211);
    // Vertical: one value per row, summed over the columns.
    std::vector<int64_t> v = ProfileSums(px8.data(), 4, 3, 1, 1, 0.0f, 3.0f);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2], 220 + 221 + 222 + 223);
    // 16-bit pixels are signed: negative pixels lower the sum.
    const int16_t px16[] = {-5, 7, 100, -300};  // 2 x 2
    std::vector<uint8_t> raw(sizeof px16);
    std::memcpy(raw.data(), px16, sizeof px16);
    std::vector<int64_t> s = ProfileSums(raw.data(), 2, 2, 2, 0, 0.0f, 1.0f);
    EXPECT_EQ(s[0], 95);
    EXPECT_EQ(s[1], -293);
    // Lines beyond the matrix count nothing.
    EXPECT_EQ(ProfileSums(raw.data(), 2, 2, 2, 0, 5.0f, 9.0f)[0], 0);
}
