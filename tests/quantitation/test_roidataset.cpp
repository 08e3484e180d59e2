// ROI datasets: StoreROI reproduces a file laid out by data/make_curve_datasets.py from the
// documented layout, which the shared reader reads back; circles and ellipses are chained,
// and their outlines, stored bytes and regions match data/make_roishapes.py.
#include "display/roifile.h"
#include "display/shape.h"
#include "quantitation/roidataset.h"
#include "quantitation/roiregion.h"
#include "quantitation/roiview.h"
#include "store/datasetfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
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
    // No later neighbour: the search ends at the last point, that point keeps its successor,
    // and the points after it are chained still.
    std::vector<QPoint> apart{{0, 0}, {5, 5}, {9, 9}, {10, 10}};
    ChainContour(&apart);
    EXPECT_EQ(apart, (std::vector<QPoint>{{0, 0}, {5, 5}, {9, 9}, {10, 10}}));
    std::vector<QPoint> gap{{0, 0}, {9, 9}, {1, 1}, {5, 5}, {7, 7}, {6, 6}};
    ChainContour(&gap);
    EXPECT_EQ(gap, (std::vector<QPoint>{{0, 0}, {1, 1}, {9, 9}, {5, 5}, {6, 6}, {7, 7}}));
    std::vector<QPoint> tooMany(std::size_t(kMaxRoiPoints) + 1, QPoint(1, 1));
    const QString out = Created(dir);
    DatasetFile f = DatasetFile::Open(out, DatasetFile::ReadWrite);
    EXPECT_FALSE(StoreROI(f.fd(), QStringLiteral("R"), 128, 64, 0, tooMany, &error));
}

// ---------------------------------------------------------------- circles and ellipses

namespace {

// One case of data/make_roishapes.py: the outline laid out from the documented midpoint rule,
// its stored order and bytes, and its region (scipy's binary_fill_holes) over the outline's box.
struct ShapeCase {
    QString name;
    int w = 0, h = 0, cx = 0, cy = 0, rx = 0, ry = 0;
    std::vector<QPoint> drawn, stored;
    QByteArray bytes;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, pixels = 0;
    QStringList rows;
};

std::vector<QPoint> PointList(const QString& text) {
    std::vector<QPoint> out;
    for (const QString& xy : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList v = xy.split(QLatin1Char(','));
        out.emplace_back(v[0].toInt(), v[1].toInt());
    }
    return out;
}

std::vector<ShapeCase> ShapeCases() {
    QFile f(QStringLiteral(SCINT_SOURCE_DIR "/tests/quantitation/data/roishapes_cases.txt"));
    std::vector<ShapeCase> cases;
    if (!f.open(QIODevice::ReadOnly)) return cases;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw);
        const QStringList p = line.split(QLatin1Char(' '));
        if (p[0] == QLatin1String("case")) {
            ShapeCase c;
            c.name = p[1];
            c.w = p[2].toInt(), c.h = p[3].toInt(), c.cx = p[4].toInt(), c.cy = p[5].toInt();
            c.rx = p[6].toInt(), c.ry = p[7].toInt();
            cases.push_back(c);
        } else if (p[0] == QLatin1String("drawn")) {
            cases.back().drawn = PointList(line.mid(6));
        } else if (p[0] == QLatin1String("stored")) {
            cases.back().stored = PointList(line.mid(7));
        } else if (p[0] == QLatin1String("bytes")) {
            cases.back().bytes = QByteArray::fromHex(raw.mid(6));
        } else if (p[0] == QLatin1String("box")) {
            ShapeCase& c = cases.back();
            c.x0 = p[1].toInt(), c.y0 = p[2].toInt(), c.x1 = p[3].toInt(), c.y1 = p[4].toInt(), c.pixels = p[5].toInt();
        } else if (!line.isEmpty()) {
            cases.back().rows << line;
        }
    }
    return cases;
}

}  // namespace

TEST(RoiDataset, CirclesAndEllipsesMatchTheOutlineRuleByteForByte) {
    const std::vector<ShapeCase> cases = ShapeCases();
    ASSERT_GE(cases.size(), 10u);
    QTemporaryDir dir;
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QImage bitmap(c.w, c.h, QImage::Format_ARGB32);
        bitmap.fill(Qt::black);
        Shape s(65535);
        s.EllipseFill(&bitmap, c.cx, c.cy, c.rx, c.ry);
        std::vector<QPoint> drawn = ShapePoints(s);
        EXPECT_EQ(drawn, c.drawn);

        // Stored as a ROI dataset: the chained points from offset 512, the count at 448.
        const QString out = Created(dir);
        QString error;
        {
            DatasetFile f = DatasetFile::Open(out, DatasetFile::ReadWrite);
            ASSERT_TRUE(StoreROI(f.fd(), c.name, c.w, c.h, c.rx == c.ry ? kRoiKindCircle : kRoiKindEllipse, drawn, &error));
        }
        const QByteArray file = Bytes(out);
        EXPECT_EQ(file.mid(DATAOFFSET), c.bytes);
        EXPECT_EQ(qFromLittleEndian<uint16_t>(file.constData() + HDROFFSET + 192), c.stored.size());

        // The region the ROI measures.
        const RoiRegion r = FindRoiRegion(drawn, c.w, c.h);
        EXPECT_EQ(r.status, c.pixels);
        EXPECT_EQ(QRect(QPoint(r.xmin, r.ymin), QPoint(r.xmax, r.ymax)), QRect(QPoint(c.x0, c.y0), QPoint(c.x1, c.y1)));
        QStringList got;
        for (int y = c.y0; y <= c.y1; ++y) got << QString(c.x1 - c.x0 + 1, QLatin1Char('0'));
        for (int i : r.pixels) got[i / c.w - c.y0][i % c.w - c.x0] = QLatin1Char('1');
        EXPECT_EQ(got, c.rows);
    }
}
