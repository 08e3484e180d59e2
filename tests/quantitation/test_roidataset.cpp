// ROI datasets: StoreROI reproduces a file laid out by data/make_curve_datasets.py from the
// documented layout, which the shared reader reads back; circles and ellipses are chained.
#include "display/roifile.h"
#include "quantitation/roidataset.h"
#include "store/datasetfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace scint;

namespace {

const QString kRoi = QStringLiteral(SCINT_SOURCE_DIR "/tests/quantitation/data/circle.roi");

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A new dataset as the creation step leaves it: the hand-laid blocks with another name, type,
// point count and direction byte.
QString Created(const QTemporaryDir& dir) {
    QByteArray b = Bytes(kRoi).left(DATAOFFSET);
    b.replace(HDROFFSET, 16, QByteArray("Study header\0\0\0\0", 16));
    b[HDROFFSET + 16] = 14;
    b[HDROFFSET + 192] = 99;
    b[HDROFFSET + 194] = 1;
    const QString path = dir.filePath(QStringLiteral("new.roi"));
    QFile::remove(path);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b);
    return path;
}

}  // namespace

TEST(RoiDataset, StoreReproducesTheHandLaidFile) {
    NMdataset_entry h;
    std::vector<QPoint> ring;
    QString error;
    ASSERT_TRUE(ReadRoiDataset(kRoi, &h, &ring, &error)) << error.toStdString();
    ASSERT_EQ(ring.size(), 8u);
    EXPECT_EQ(ring[0], QPoint(11, 20));
    EXPECT_EQ(h.imagewidth, 128);

    QTemporaryDir dir;
    const QString out = Created(dir);
    {
        DatasetFile f = DatasetFile::Open(out, DatasetFile::ReadWrite);
        // A ring that is already a chain stays in its order, also as a circle.
        ASSERT_TRUE(StoreROI(f.fd(), QStringLiteral("Left ventricle"), 128, 64, kRoiKindCircle, ring, &error));
    }
    EXPECT_EQ(Bytes(out), Bytes(kRoi));
}

TEST(RoiDataset, CirclesAreChainedOtherKindsKeepTheirOrder) {
    // A quadrant-ordered outline becomes a chain where a later neighbour exists.
    std::vector<QPoint> quadrants{{3, 0}, {3, 2}, {2, 1}, {4, 1}};
    ChainContour(&quadrants);
    EXPECT_EQ(quadrants, (std::vector<QPoint>{{3, 0}, {2, 1}, {3, 2}, {4, 1}}));
    // Midpoint circle points come quadrant by quadrant.
    const std::vector<QPoint> scrambled{{11, 20}, {9, 20}, {10, 21}, {11, 21}, {9, 19}, {11, 19}, {9, 21}, {10, 19}};
    QTemporaryDir dir;
    QString error;
    for (int kind : {0, kRoiKindCircle, kRoiKindEllipse}) {
        const QString out = Created(dir);
        {
            DatasetFile f = DatasetFile::Open(out, DatasetFile::ReadWrite);
            ASSERT_TRUE(StoreROI(f.fd(), QStringLiteral("R"), 128, 64, kind, scrambled, &error));
        }
        NMdataset_entry h;
        std::vector<QPoint> back;
        ASSERT_TRUE(ReadRoiDataset(out, &h, &back, &error));
        EXPECT_EQ(h.type, DatasetTypeCode::ROI);
        EXPECT_EQ(h.ncontourpoints, 8);
        EXPECT_EQ(h.profiledir, 0);
        ASSERT_EQ(back.size(), 8u);
        if (kind == 0)
            EXPECT_EQ(back, scrambled);
        else  // each point takes the first later neighbour; at (11, 19) none is left
            EXPECT_EQ(back, (std::vector<QPoint>{{11, 20}, {10, 21}, {9, 20}, {9, 19}, {10, 19}, {11, 19}, {9, 21}, {11, 21}}))
                << kind;
    }
    // No later neighbour: the search stops there and leaves the rest as it was.
    std::vector<QPoint> apart{{0, 0}, {5, 5}, {9, 9}, {10, 10}};
    ChainContour(&apart);
    EXPECT_EQ(apart, (std::vector<QPoint>{{0, 0}, {5, 5}, {9, 9}, {10, 10}}));
    std::vector<QPoint> tooMany(std::size_t(kMaxRoiPoints) + 1, QPoint(1, 1));
    const QString out = Created(dir);
    DatasetFile f = DatasetFile::Open(out, DatasetFile::ReadWrite);
    EXPECT_FALSE(StoreROI(f.fd(), QStringLiteral("R"), 128, 64, 0, tooMany, &error));
}
