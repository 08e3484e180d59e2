// What Qt's SVG renderer does not draw as a metafile says, drawn as GDI draws it: clip regions
// (the shapes a program clips its gradients' bands and bitmap fills' tiles to; libemf2svg drops
// those of EXTSELECTCLIPRGN), hatched and
// pattern brushes (a hatch, a monochrome bitmap in the text and background colours, a DIB's
// own colours, each repeated inside its shape), the world transform a RESTOREDC brings back, a
// POLYPOLYGON one of whose polygons has no point, a pen's user style, and a large image
// decoded on its own. Each on files laid out record by record (metafilerecords.h) and on files
// Inkscape, gnuplot and fig2dev really wrote (tests/data/metafiles, its README says how).
#include "display/graphicimage.h"
#include "display/metafilepicture.h"
#include "display/metafile/metafileconvert.h"
#include "display/metafiledrawn.h"
#include "display/metafilerecords.h"
#include "platform/binio.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace scint {
namespace {

using test::EmfRecords;
using test::WmfHeaderSpec;
using test::WmfRecords;

QImage DrawnFile(const QString& name) { return test::ExpectLoaded(QStringLiteral(SCINT_SOURCE_DIR "/tests/data/metafiles/") + name); }

int ChannelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The share of the pixels of `r` within `tolerance` of `colour`.
double Share(const QImage& picture, const QRect& r, QRgb colour, int tolerance = 40) {
    int n = 0, near = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x, ++n)
            if (ChannelDistance(picture.pixel(x, y), colour) <= tolerance) ++near;
    return n ? double(near) / n : 0;
}

// A part of the picture given as fractions of its size.
QRect Part(const QImage& picture, double left, double top, double right, double bottom) {
    return QRect(QPoint(int(left * picture.width()), int(top * picture.height())),
                 QPoint(int(right * picture.width()) - 1, int(bottom * picture.height()) - 1));
}

const QRgb kRed = qRgb(255, 0, 0), kWhite = qRgb(255, 255, 255), kBlue = qRgb(0, 0, 255), kBlack = qRgb(0, 0, 0);

uint32_t Ref(QRgb c) { return test::ColorRef(c); }

// ======================================================================== clip regions

// The default enhanced metafile (400 x 200 device pixels): a red brush, no pen.
EmfRecords& EmfRed(EmfRecords& r) {
    r.Add(39, {1, 0 /* BS_SOLID */, int32_t(Ref(kRed)), 0});  // EMR_CREATEBRUSHINDIRECT
    r.Add(37, {1});
    r.Add(37, {int32_t(0x80000008u)});  // NULL_PEN
    return r;
}

// A Windows metafile of 100 x 50 units with a red brush and no pen.
WmfRecords& WmfRed(WmfRecords& r) {
    const WmfHeaderSpec s;
    return test::WmfStart(r, s, kRed);
}

// The default enhanced metafile with a red brush and the records `make` writes, drawn.
QImage DrawnRed(const QTemporaryDir& dir, const std::function<void(EmfRecords&)>& make) {
    EmfRecords r;
    EmfRed(r);
    make(r);
    return test::ExpectDrawn(dir, QStringLiteral("red.emf"), r.File());
}

// EMR_EXTSELECTCLIPRGN of one rectangle in device units (none: the region without data).
QByteArray Region(uint32_t mode, std::vector<int> rect) {
    ByteWriter w;
    w.u32(rect.empty() ? 0 : 48);  // cbRgnData
    w.u32(mode);
    if (!rect.empty()) {
        for (uint32_t v : {32u, 1u, 1u, 16u}) w.u32(v);  // RGNDATAHEADER: size, RDH_RECTANGLES, count, bytes
        for (int k = 0; k < 2; ++k)                      // its bounds, then the rectangle
            for (int v : rect) w.i32(v);
    }
    return w.data();
}

TEST(MetafileClipRegions, WhatIsDrawnOutsideTheClipRegionStaysWhite) {
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        bool right;  // the right half is drawn (by a second rectangle after the clip ends)
    };
    std::vector<Case> cases;
    {
        EmfRecords r;
        EmfRed(r).Add(30, {0, 0, 200, 200});  // EMR_INTERSECTCLIPRECT: the left half
        r.Add(43, {0, 0, 400, 200});          // EMR_RECTANGLE over the picture
        cases.push_back({"EMF INTERSECTCLIPRECT", "clip.emf", r.File(), false});
    }
    {
        EmfRecords r;
        EmfRed(r).Add(33, {});               // EMR_SAVEDC
        r.Add(30, {0, 0, 200, 200});
        r.Add(43, {0, 0, 400, 200});
        r.Add(34, {-1});                     // EMR_RESTOREDC: the clip region goes with it
        r.Add(43, {300, 0, 400, 200});
        cases.push_back({"EMF clip within a saved state", "saved.emf", r.File(), true});
    }
    {
        EmfRecords r;
        EmfRed(r).Add(75, Region(5 /* RGN_COPY */, {0, 0, 200, 200}));  // EMR_EXTSELECTCLIPRGN
        r.Add(43, {0, 0, 400, 200});
        r.Add(75, Region(5, {}));  // no region
        r.Add(43, {300, 0, 400, 200});
        cases.push_back({"EMF EXTSELECTCLIPRGN", "region.emf", r.File(), true});
    }
    {
        // The region is in device units, whatever the world transform (here halving).
        EmfRecords r;
        ByteWriter xf;
        for (float v : {0.5f, 0.f, 0.f, 0.5f, 0.f, 0.f}) xf.f32(v);
        EmfRed(r).Add(35, xf.data());  // EMR_SETWORLDTRANSFORM
        r.Add(33, {});
        r.Add(75, Region(1 /* RGN_AND */, {0, 0, 200, 200}));
        r.Add(43, {0, 0, 800, 400});
        r.Add(34, {-1});  // the region saved, none
        r.Add(43, {600, 0, 800, 400});
        cases.push_back({"EMF EXTSELECTCLIPRGN under a world transform", "transformed.emf", r.File(), true});
    }
    {
        // A file's own text that reads like the converter's mark of a region lifted (U+E000, the
        // character Shift-JIS's first user-defined one is read as) is text: drawn, under the
        // rectangle, within the region.
        EmfRecords r;
        EmfRed(r).Add(75, Region(5 /* RGN_COPY */, {0, 0, 200, 200}));
        r.Add(84, test::EmfText(u"\uE000region-0"));
        r.Add(43, {0, 0, 400, 200});
        cases.push_back({"EMF EXTSELECTCLIPRGN, then text of the marker character", "marker.emf", r.File(), false});
    }
    {
        WmfRecords r;
        WmfRed(r).Add(0x0416, {50, 50, 0, 0});  // META_INTERSECTCLIPRECT: bottom, right, top, left
        r.Add(test::meta::kRectangle, {50, 100, 0, 0});
        cases.push_back({"WMF INTERSECTCLIPRECT", "clip.wmf", r.File(), false});
    }
    {
        WmfRecords r;
        WmfRed(r).Add(test::meta::kSaveDc, {});
        r.Add(0x0416, {50, 50, 0, 0});
        r.Add(test::meta::kRectangle, {50, 100, 0, 0});
        r.Add(test::meta::kRestoreDc, {-1});
        r.Add(test::meta::kRectangle, {50, 100, 0, 75});
        cases.push_back({"WMF clip within a saved state", "saved.wmf", r.File(), true});
    }
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QImage p = test::ExpectDrawn(dir, c.name, c.bytes);
        ASSERT_FALSE(p.isNull()) << c.what;
        EXPECT_GT(Share(p, Part(p, 0.02, 0.1, 0.48, 0.9), kRed), 0.99) << c.what;
        EXPECT_GT(Share(p, Part(p, 0.52, 0.1, 0.73, 0.9), kWhite), 0.99) << c.what << ": drawn outside its clip";
        if (c.right) {
            EXPECT_GT(Share(p, Part(p, 0.77, 0.1, 0.98, 0.9), kRed), 0.99) << c.what;
        }
    }
}

// EMR_EXTSELECTCLIPRGN of several rectangles in device units.
QByteArray Regions(uint32_t mode, const std::vector<std::vector<int>>& rects) {
    ByteWriter w;
    w.u32(uint32_t(32 + 16 * rects.size()));  // cbRgnData
    w.u32(mode);
    for (uint32_t v : {32u, 1u, uint32_t(rects.size()), uint32_t(16 * rects.size())}) w.u32(v);
    for (int v : {0, 0, 400, 200}) w.i32(v);  // the bounds, which no reader needs exact
    for (const std::vector<int>& r : rects)
        for (int v : r) w.i32(v);
    return w.data();
}

// Regions ANDed together clip to what lies inside all of them. A rectangle ANDed with a region
// is that region's part (a chain of thousands of them, as a program that intersects for every
// shape writes, is drawn, not refused as unreadable); parts that each hold several rectangles
// are clipped by one after the other, up to a bound past which the drawing is refused for
// what they cost.
TEST(MetafileClipRegions, RegionsAndedTogetherClipToWhatLiesInsideAllOfThem) {
    struct Case {
        const char* what;
        std::function<void(EmfRecords&)> make;
        double redleft, redright;  // the red part: its left and right edges as fractions of the width (none: equal)
    };
    const std::vector<Case> cases = {
        {"3 000 rectangles ANDed, the last the left half",
         [](EmfRecords& r) {
             r.Add(75, Region(5 /* RGN_COPY */, {0, 0, 400, 200}));
             for (int i = 0; i < 3000; ++i) r.Add(75, Region(1 /* RGN_AND */, {0, 0, 400 - i % 150, 200}));
             r.Add(75, Region(1, {0, 0, 200, 200}));
             r.Add(43, {0, 0, 400, 200});
         },
         0, 0.5},
        {"a region of two rectangles ANDed with one",
         [](EmfRecords& r) {
             r.Add(75, Regions(5, {{0, 0, 100, 200}, {300, 0, 400, 200}}));
             r.Add(75, Region(1, {0, 0, 200, 200}));
             r.Add(43, {0, 0, 400, 200});
         },
         0, 0.25},
        {"two rectangles that do not meet ANDed, then the region ended",
         [](EmfRecords& r) {
             r.Add(75, Region(5, {0, 0, 100, 200}));
             r.Add(75, Region(1, {300, 0, 400, 200}));
             r.Add(43, {0, 0, 400, 200});
             r.Add(75, Region(5, {}));
             r.Add(43, {300, 0, 400, 200});
         },
         0.75, 1},
        {"16 regions of two rectangles ANDed",
         [](EmfRecords& r) {
             for (int i = 0; i < 16; ++i) r.Add(75, Regions(i ? 1 : 5, {{0, 0, 200 - i, 200}, {300 + i, 0, 400, 200}}));
             r.Add(43, {0, 0, 400, 200});
         },
         0, 0.46},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QImage p = DrawnRed(dir, c.make);
        ASSERT_FALSE(p.isNull()) << c.what;
        const double margin = 0.02;
        if (c.redright > c.redleft) {
            EXPECT_GT(Share(p, Part(p, c.redleft + margin, 0.1, c.redright - margin, 0.9), kRed), 0.99) << c.what;
        }
        if (c.redleft > margin) {
            EXPECT_GT(Share(p, Part(p, margin, 0.1, c.redleft - margin, 0.9), kWhite), 0.99) << c.what << ": drawn outside";
        }
        if (c.redright < 1 - margin) {
            EXPECT_GT(Share(p, Part(p, c.redright + margin, 0.1, std::min(1.0, c.redright + 0.22), 0.9), kWhite), 0.99)
                << c.what << ": drawn outside";
        }
    }

    // One part more than the bound: refused for what the parts cost, saying so.
    EmfRecords r;
    EmfRed(r);
    for (int i = 0; i < 17; ++i) r.Add(75, Regions(i ? 1 : 5, {{0, 0, 200 - i, 200}, {300 + i, 0, 400, 200}}));
    r.Add(43, {0, 0, 400, 200});
    const QString path = dir.filePath(QStringLiteral("parts.emf"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(r.File()) > 0);
    f.close();
    MetafileFailure failure;
    QSize size;
    EXPECT_TRUE(LoadMetafile(path, kPictureEMF, {int64_t{8192} * 8192, QSize()}, &size, &failure).isNull());
    EXPECT_TRUE(failure.why.contains(QLatin1String("its 17 parts drawn within clip regions or with patterns would take "
                                                   "longer to draw than that")))
        << failure.why.toStdString();
}

// ======================================================================== clips as GDI keeps them

// EMR_SETWORLDTRANSFORM (no mode) or EMR_MODIFYWORLDTRANSFORM (a mode) of x' = a x + c y + e,
// y' = b x + d y + f.
EmfRecords& WorldTransform(EmfRecords& r, std::initializer_list<float> m, int mode = 0) {
    ByteWriter w;
    for (float v : m) w.f32(v);
    if (mode) w.u32(uint32_t(mode));
    return r.Add(mode ? 36 : 35, w.data());
}

// EMR_STRETCHDIBITS of a blue bitmap of 2 x 2 pixels onto (x, y, w, h) in logical units.
EmfRecords& BlueImage(EmfRecords& r, int x, int y, int w, int h) {
    const QRgb blue[4] = {kBlue, kBlue, kBlue, kBlue};
    const QByteArray dib = test::QuadrantDib(2, 24, blue);
    ByteWriter rec;
    for (int v : {x, y, x + w, y + h, x, y, 0, 0, 2, 2, 80, 40, 120}) rec.i32(v);  // bounds, dest, src, offsets
    rec.u32(uint32_t(dib.size() - 40));
    rec.u32(0);           // DIB_RGB_COLORS
    rec.u32(0x00CC0020);  // SRCCOPY
    rec.i32(w);
    rec.i32(h);
    rec.bytes(dib);
    return r.Add(81, rec.data());
}

// GDI keeps one clip region in the device's units: EXCLUDECLIPRECT takes its rectangle out of
// it, INTERSECTCLIPRECT cuts it down, EXTSELECTCLIPRGN's RGN_COPY replaces it all (with no
// region: no clipping), a saved state keeps it, and a world transform set after it moves it
// not. The default picture, 400 x 200 device pixels, each case a red rectangle over all of it
// (or a blue image) drawn last.
TEST(MetafileClips, ClipsAreKeptAsGdiKeepsThem) {
    struct Look {
        double left, top, right, bottom;  // fractions of the picture
        QRgb colour;
    };
    struct Case {
        const char* what;
        std::function<void(EmfRecords&)> make;
        std::vector<Look> looks;
    };
    const std::vector<Look> edgesred = {{0.3, 0.3, 0.7, 0.7, kWhite},   {0.02, 0.05, 0.22, 0.95, kRed},
                                        {0.78, 0.05, 0.98, 0.95, kRed}, {0.3, 0.03, 0.7, 0.22, kRed},
                                        {0.3, 0.78, 0.7, 0.97, kRed}};
    const std::vector<Look> leftred = {{0.02, 0.05, 0.48, 0.95, kRed}, {0.52, 0.05, 0.98, 0.95, kWhite}};
    const std::vector<Look> allred = {{0.02, 0.03, 0.98, 0.97, kRed}};
    const std::vector<Look> leftframe = {{0.02, 0.05, 0.1, 0.95, kRed}, {0.15, 0.3, 0.35, 0.7, kWhite},
                                         {0.15, 0.03, 0.35, 0.22, kRed}, {0.52, 0.05, 0.98, 0.95, kWhite}};
    const std::vector<Case> cases = {
        {"EXCLUDECLIPRECT of the centre",
         [](EmfRecords& r) { r.Add(29, {100, 50, 300, 150}).Add(43, {0, 0, 400, 200}); }, edgesred},
        {"INTERSECTCLIPRECT of the left half, then RGN_COPY of the right half",
         [](EmfRecords& r) {
             r.Add(30, {0, 0, 200, 200}).Add(75, Region(5, {200, 0, 400, 200})).Add(43, {0, 0, 400, 200});
         },
         {{0.02, 0.05, 0.48, 0.95, kWhite}, {0.52, 0.05, 0.98, 0.95, kRed}}},
        {"INTERSECTCLIPRECT of the left half, then RGN_COPY of no region",
         [](EmfRecords& r) { r.Add(30, {0, 0, 200, 200}).Add(75, Region(5, {})).Add(43, {0, 0, 400, 200}); }, allred},
        {"INTERSECTCLIPRECT of the left half, then a world translation of 500",
         [](EmfRecords& r) {
             WorldTransform(r.Add(30, {0, 0, 200, 200}), {1, 0, 0, 1, 500, 0}, 2 /* MWT_LEFTMULTIPLY */);
             r.Add(43, {-500, 0, -100, 200});
         },
         leftred},
        {"INTERSECTCLIPRECT of the left half, then a world transform of x2",
         [](EmfRecords& r) { WorldTransform(r.Add(30, {0, 0, 200, 200}), {2, 0, 0, 2, 0, 0}).Add(43, {0, 0, 200, 100}); },
         leftred},
        {"an image in a clip under a world transform",
         [](EmfRecords& r) { BlueImage(WorldTransform(r.Add(30, {0, 0, 200, 200}), {2, 0, 0, 2, 0, 0}), 0, 0, 200, 100); },
         {{0.02, 0.05, 0.48, 0.95, kBlue}, {0.52, 0.05, 0.98, 0.95, kWhite}}},
        {"EXCLUDECLIPRECT within a saved state, restored",
         [](EmfRecords& r) { r.Add(33, {}).Add(29, {100, 50, 300, 150}).Add(34, {-1}).Add(43, {0, 0, 400, 200}); },
         allred},
        {"INTERSECTCLIPRECT of the left half, then EXCLUDECLIPRECT of its centre",
         [](EmfRecords& r) { r.Add(30, {0, 0, 200, 200}).Add(29, {50, 50, 150, 150}).Add(43, {0, 0, 400, 200}); },
         leftframe},
        {"EXTSELECTCLIPRGN of the left half, then EXCLUDECLIPRECT of its centre",
         [](EmfRecords& r) {
             r.Add(75, Region(5, {0, 0, 200, 200})).Add(29, {50, 50, 150, 150}).Add(43, {0, 0, 400, 200});
         },
         leftframe},
        {"EXCLUDECLIPRECT under a world transform of x2, then the identity",
         [](EmfRecords& r) {
             WorldTransform(r, {2, 0, 0, 2, 0, 0}).Add(29, {50, 25, 150, 75});
             WorldTransform(r, {1, 0, 0, 1, 0, 0}).Add(43, {0, 0, 400, 200});
         },
         edgesred},
        {"EXCLUDECLIPRECT of the centre, then RGN_COPY of no region",
         [](EmfRecords& r) { r.Add(29, {100, 50, 300, 150}).Add(75, Region(5, {})).Add(43, {0, 0, 400, 200}); }, allred},
        // Where the rectangle cannot be taken out it is left out, never drawn alone.
        {"EXCLUDECLIPRECT past a region's 16 parts",
         [](EmfRecords& r) {
             for (int i = 0; i < 16; ++i) r.Add(29, {4 * i, 0, 4 * i + 2, 2});
             r.Add(29, {100, 50, 300, 150}).Add(43, {0, 0, 400, 200});
         },
         {{0.02, 0.05, 0.98, 0.95, kRed}}},
        {"EXCLUDECLIPRECT inside a path bracket",
         [](EmfRecords& r) {
             r.Add(59, {}).Add(29, {100, 50, 300, 150}).Add(60, {}).Add(68, {});  // BEGINPATH, ENDPATH, ABORTPATH
             r.Add(43, {0, 0, 400, 200});
         },
         allred},
        {"two EXCLUDECLIPRECTs side by side",
         [](EmfRecords& r) { r.Add(29, {40, 50, 140, 150}).Add(29, {260, 50, 360, 150}).Add(43, {0, 0, 400, 200}); },
         {{0.15, 0.3, 0.3, 0.7, kWhite}, {0.7, 0.3, 0.85, 0.7, kWhite}, {0.4, 0.05, 0.6, 0.95, kRed},
          {0.02, 0.05, 0.08, 0.95, kRed}}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QImage p = DrawnRed(dir, c.make);
        ASSERT_FALSE(p.isNull()) << c.what;
        for (const Look& l : c.looks)
            EXPECT_GT(Share(p, Part(p, l.left, l.top, l.right, l.bottom), l.colour), 0.99)
                << c.what << ": " << l.left * 100 << "-" << l.right * 100 << " % across, " << l.top * 100 << "-"
                << l.bottom * 100 << " % down is not " << (l.colour == kWhite ? "white" : l.colour == kRed ? "red" : "blue");
    }
}

// What a clip path costs is counted for every world transform it is written under, before it
// is written: a region of 20 000 rectangles under 1 000 transforms is refused at once for its
// parts drawn within clip regions (it ran the helper out of its memory), and so is a clip path
// of the library's (SELECTCLIPPATH of a polygon of 20 000 points) under as many; under one
// transform each is converted.
TEST(MetafileClips, AClipPathWrittenUnderManyTransformsIsCountedForEachBeforeItIsWritten) {
    std::vector<std::vector<int>> grid;
    for (int i = 0; i < 20000; ++i) grid.push_back({(i % 200) * 2, (i / 200) * 2, (i % 200) * 2 + 1, (i / 200) * 2 + 1});
    ByteWriter polygon;  // EMR_POLYGON16: bounds, count, points: a zigzag across the picture
    for (int v : {0, 0, 400, 200, 20000}) polygon.i32(v);
    for (int i = 0; i < 20000; ++i) {
        polygon.i16(int16_t(i * 400 / 20000));
        polygon.i16(int16_t(i % 2 ? 190 : 10));
    }
    auto file = [&](bool region, int transforms) {
        EmfRecords r;
        EmfRed(r);
        if (region)
            r.Add(75, Regions(5, grid));
        else
            r.Add(59, {}).Add(86, polygon.data()).Add(60, {}).Add(67, {5 /* RGN_COPY */});
        for (int i = 0; i < transforms; ++i) {
            WorldTransform(r, {1, 0, 0, 1, float(i) / 1000, 0});
            r.Add(43, {0, 0, 400, 200});
        }
        return r.File();
    };
    for (bool region : {true, false}) {
        const char* what = region ? "a region of 20 000 rectangles" : "a clip path of 20 000 points";
        for (int transforms : {1, 1000}) {
            const QByteArray bytes = file(region, transforms);
            std::string svg;
            metafile::EmfConversion how;
            const bool converted = metafile::EmfToSvg(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                      size_t(bytes.size()), &svg, &how);
            EXPECT_EQ(converted, transforms == 1) << what << " under " << transforms << " transforms";
            EXPECT_EQ(how.regionparts, transforms == 1 ? (region ? 1u : 0u) : 1000u) << what << " under " << transforms << " transforms";
        }
    }
    // The workstation's message names them.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transforms.emf"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(file(true, 1000)) > 0);
    f.close();
    MetafileFailure failure;
    QSize size;
    EXPECT_TRUE(LoadMetafile(path, kPictureEMF, {int64_t{8192} * 8192, QSize()}, &size, &failure).isNull());
    EXPECT_TRUE(failure.why.contains(
        QLatin1String("its 1000 parts drawn within clip regions or with patterns would take longer to draw than that")))
        << failure.why.toStdString();
}

// Inkscape writes a photo clipped to a circle as SELECTCLIPPATH of the circle, then the photo
// under a world transform of its own: the photo is drawn within the circle, where Inkscape's
// own picture has it (its frame is a millimetre wider and higher than the page it drew, so the
// two lie alike from the top left corner).
TEST(MetafileClips, InkscapesPhotoClippedToACircleIsDrawnInTheCircle) {
    const QImage p = DrawnFile(QStringLiteral("inkscape-1.2.2-circle.emf"));
    const QImage reference = QImage(QStringLiteral(SCINT_SOURCE_DIR "/tests/data/metafiles/inkscape-1.2.2-circle.png"))
                                 .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(p.isNull());
    ASSERT_FALSE(reference.isNull());
    ASSERT_GE(p.width(), reference.width());
    ASSERT_GE(p.height(), reference.height());
    // The circle (30, 23) mm, radius 14, at 96 pixels per inch, a little inside its edge.
    const double mm = 96 / 25.4, cx = 30 * mm, cy = 23 * mm, r = 14 * mm - 3;
    int far = 0, disc = 0, farindisc = 0;
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x) {
            const bool off = ChannelDistance(p.pixel(x, y), reference.pixel(x, y)) > 48;
            far += off;
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) < r) {
                ++disc;
                farindisc += off;
            }
        }
    EXPECT_LT(double(far) / (reference.width() * reference.height()), 0.03);
    EXPECT_LT(double(farindisc) / disc, 0.01) << "the photo is not in the circle";
    // The photo's corners outside the circle are the page's colour.
    const QRgb page = qRgb(0xff, 0xff, 0xe0);
    EXPECT_GT(Share(p, QRect(int(11 * mm), int(9 * mm), int(5 * mm), int(4 * mm)), page, 10), 0.99);
    EXPECT_GT(Share(p, QRect(int(44 * mm), int(33 * mm), int(5 * mm), int(4 * mm)), page, 10), 0.99);
}

// ======================================================================== hatches and patterns

// An 8 x 8 DIB: BITMAPINFOHEADER, for 1 bit a pixel a colour table of `colours` RGBQUADs, then
// rows of `bits`, each pixel `index` into `colours`.
QByteArray Dib8(uint16_t bits, const std::vector<QRgb>& colours, const std::function<int(int x, int y)>& index) {
    ByteWriter w;
    const int stride = (8 * bits + 31) / 32 * 4;
    for (uint32_t v : {40u, 8u, 8u}) w.u32(v);
    w.u16(1);
    w.u16(bits);
    const bool table = bits == 1;
    for (uint32_t v : {0u, uint32_t(stride * 8), 0u, 0u, table ? uint32_t(colours.size()) : 0u, 0u}) w.u32(v);
    if (table)
        for (QRgb c : colours)
            for (int v : {qBlue(c), qGreen(c), qRed(c), 0}) w.u8(uint8_t(v));
    for (int y = 7; y >= 0; --y) {  // bottom-up
        ByteWriter row;
        if (bits == 24) {
            for (int x = 0; x < 8; ++x) {
                const QRgb c = colours[size_t(index(x, y))];
                for (int v : {qBlue(c), qGreen(c), qRed(c)}) row.u8(uint8_t(v));
            }
        } else {
            uint8_t byte = 0;
            for (int x = 0; x < 8; ++x) byte = uint8_t(byte | (index(x, y) & 1) << (7 - x));
            row.u8(byte);
        }
        row.zeros(stride - row.size());
        w.bytes(row.data());
    }
    return w.data();
}

// EMR_CREATEMONOBRUSH or EMR_CREATEDIBPATTERNBRUSHPT of handle 1: ihBrush, iUsage, offBmi,
// cbBmi, offBits, cbBits, then the header with its colour table and the pixels.
QByteArray PatternBrush(const QByteArray& dib, int colours) {
    const int bmi = 40 + 4 * colours;
    ByteWriter w;
    for (uint32_t v : {1u, 0u, 32u, uint32_t(bmi), uint32_t(32 + bmi), uint32_t(dib.size() - bmi)}) w.u32(v);
    w.bytes(dib);
    return w.data();
}

// The brush `make` writes selected as handle 1, no pen, and a rectangle over the middle.
QByteArray EmfFilled(const std::function<void(EmfRecords&)>& make) {
    EmfRecords r;
    make(r);
    r.Add(37, {1});
    r.Add(37, {int32_t(0x80000008u)});
    r.Add(43, {100, 50, 300, 150});
    return r.File();
}

TEST(MetafileBrushes, HatchedAndPatternBrushesRepeatTheirTileInsideTheShape) {
    // Vertical stripes two pixels wide: columns 0, 1, 4, 5 of the tile in one colour.
    auto stripes = [](int x, int) { return (x / 2) % 2; };
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        QRgb ink, gap;  // the tile's two colours
    };
    std::vector<Case> cases = {
        {"EMF HS_DIAGCROSS", "hatch.emf", EmfFilled([](EmfRecords& r) {
             r.Add(39, {1, 2 /* BS_HATCHED */, int32_t(Ref(kRed)), 5 /* HS_DIAGCROSS */});
         }),
         kRed, kWhite},
        // A monochrome brush: 0 bits in the text colour, 1 bits in the background colour.
        {"EMF monochrome pattern brush", "mono.emf", EmfFilled([&](EmfRecords& r) {
             r.Add(24, {int32_t(Ref(kBlue))});   // EMR_SETTEXTCOLOR
             r.Add(25, {int32_t(Ref(kWhite))});  // EMR_SETBKCOLOR
             r.Add(93, PatternBrush(Dib8(1, {kBlack, kWhite}, stripes), 2));
         }),
         kBlue, kWhite},
        {"EMF DIB pattern brush", "dib.emf",
         EmfFilled([&](EmfRecords& r) { r.Add(94, PatternBrush(Dib8(24, {kRed, kBlue}, stripes), 0)); }), kRed, kBlue},
    };
    {
        WmfRecords r;
        const WmfHeaderSpec s;
        r.Add(test::meta::kSetWindowOrg, {0, 0});
        r.Add(test::meta::kSetWindowExt, {50, 100});
        const uint32_t c = Ref(kRed);
        r.Add(test::meta::kCreateBrushIndirect, {2 /* BS_HATCHED */, int(c & 0xFFFF), int(c >> 16), 5 /* HS_DIAGCROSS */});
        r.Add(test::meta::kSelectObject, {0});
        r.Add(test::meta::kCreatePenIndirect, {5, 0, 0, 0, 0});
        r.Add(test::meta::kSelectObject, {1});
        r.Add(test::meta::kRectangle, {38, 75, 12, 25});
        cases.push_back({"WMF HS_DIAGCROSS", "hatch.wmf", r.File(s), kRed, kWhite});
    }
    {
        WmfRecords r;
        const WmfHeaderSpec s;
        r.Add(test::meta::kSetWindowOrg, {0, 0});
        r.Add(test::meta::kSetWindowExt, {50, 100});
        // META_DIBCREATEPATTERNBRUSH: BS_DIBPATTERN, DIB_RGB_COLORS, then the DIB.
        ByteWriter brush;
        brush.u16(5);
        brush.u16(0);
        brush.bytes(Dib8(24, {kRed, kBlue}, stripes));
        r.Add(0x0142, brush.data());
        r.Add(test::meta::kSelectObject, {0});
        r.Add(test::meta::kCreatePenIndirect, {5, 0, 0, 0, 0});
        r.Add(test::meta::kSelectObject, {1});
        r.Add(test::meta::kRectangle, {38, 75, 12, 25});
        cases.push_back({"WMF DIB pattern brush", "dib.wmf", r.File(s), kRed, kBlue});
    }
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QImage p = test::ExpectDrawn(dir, c.name, c.bytes);
        ASSERT_FALSE(p.isNull()) << c.what;
        // Inside the shape both colours of the tile, each in a good share; black nowhere.
        const QRect inside = Part(p, 0.3, 0.3, 0.7, 0.7);
        const double ink = Share(p, inside, c.ink, 60), gap = Share(p, inside, c.gap, 60);
        EXPECT_GT(ink, 0.15) << c.what;
        EXPECT_GT(gap, 0.15) << c.what << ": drawn solid";
        EXPECT_GT(ink + gap, 0.9) << c.what;
        EXPECT_LT(Share(p, inside, kBlack, 60), 0.02) << c.what;
        // Nothing of it outside the shape.
        EXPECT_GT(Share(p, Part(p, 0.0, 0.0, 0.2, 1.0), kWhite, 10), 0.99) << c.what;
    }
}

// ======================================================================== transforms, polygons, dashes

TEST(MetafileProducerQuirks, WhatFollowsARestoredTransformIsDrawnThroughIt) {
    // A saved state whose world transform scales by 4 and moves far off, as Inkscape draws a
    // picture, then a blue rectangle after the restore at (300, 50)-(380, 150).
    EmfRecords r;
    r.Add(39, {1, 0, int32_t(Ref(kRed)), 0});
    r.Add(37, {1});
    r.Add(37, {int32_t(0x80000008u)});
    r.Add(33, {});
    ByteWriter xf;
    for (float v : {4.f, 0.f, 0.f, 4.f, -1000.f, -500.f}) xf.f32(v);
    xf.u32(2);  // MWT_LEFTMULTIPLY
    r.Add(36, xf.data());                 // EMR_MODIFYWORLDTRANSFORM
    r.Add(43, {260, 130, 280, 150});      // (40, 20)-(120, 100) through it
    r.Add(34, {-1});
    r.Add(39, {2, 0, int32_t(Ref(kBlue)), 0});
    r.Add(37, {2});
    r.Add(43, {300, 50, 380, 150});
    QTemporaryDir dir;
    const QImage p = test::ExpectDrawn(dir, QStringLiteral("restored.emf"), r.File());
    ASSERT_FALSE(p.isNull());
    EXPECT_GT(Share(p, Part(p, 0.12, 0.15, 0.28, 0.45), kRed), 0.95);
    EXPECT_GT(Share(p, Part(p, 0.77, 0.3, 0.93, 0.7), kBlue), 0.95) << "the rectangle after the restore is not in its place";
    EXPECT_GT(Share(p, Part(p, 0.4, 0.6, 0.7, 0.95), kWhite, 10), 0.99);
}

TEST(MetafileProducerQuirks, APolyPolygonWithAnEmptyPolygonDrawsTheOthers) {
    WmfRecords r;
    WmfRed(r);
    // META_POLYPOLYGON: two polygons of 4 and 0 points (as Inkscape writes the glyph "u").
    r.Add(0x0538, {2, 4, 0, 20, 10, 80, 10, 80, 40, 20, 40});
    QTemporaryDir dir;
    const QImage p = test::ExpectDrawn(dir, QStringLiteral("glyph.wmf"), r.File());
    ASSERT_FALSE(p.isNull());
    EXPECT_GT(Share(p, Part(p, 0.25, 0.25, 0.75, 0.75), kRed), 0.99) << "the polygon is missing";
}

// Changes between ink and paper along a row.
int Changes(const QImage& p, int y, int x0, int x1) {
    int changes = 0;
    bool last = false;
    for (int x = x0; x <= x1; ++x) {
        const bool ink = qGray(p.pixel(x, y)) < 128;
        if (x > x0 && ink != last) ++changes;
        last = ink;
    }
    return changes;
}

TEST(MetafileProducerQuirks, APensUserStyleIsDrawnAsItsDashesAndGaps) {
    // EMR_EXTCREATEPEN: handle, no bitmap, PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_USERSTYLE, width 8,
    // BS_SOLID black, no hatch, 2 entries: 40 on, 20 off (device pixels of the default header).
    EmfRecords r;
    r.Add(95, {1, 0, 0, 0, 0, 0x00010207, 8, 0, 0, 0, 2, 40, 20});
    r.Add(37, {1});
    r.Add(27, {20, 100});  // EMR_MOVETOEX
    r.Add(54, {380, 100});  // EMR_LINETO
    QTemporaryDir dir;
    const QImage p = test::ExpectDrawn(dir, QStringLiteral("dashes.emf"), r.File());
    ASSERT_FALSE(p.isNull());
    const int y = p.height() / 2;
    // 360 pixels of the device at 0.945: six dashes of 60, two changes each.
    EXPECT_GE(Changes(p, y, p.width() / 10, p.width() * 9 / 10), 10) << "drawn solid";
}

// ======================================================================== a large image

TEST(MetafileImages, ALargeImageDecodedOnItsOwnLandsWhereTheDocumentPutsIt) {
    // 256 x 256 pixels in four quadrants, noise in their low bits so that the PNG the converter
    // writes is well over the size drawn on its own, onto the right half of the picture.
    const QRgb quadrants[4] = {kRed, qRgb(0, 160, 0), kBlue, qRgb(255, 200, 0)};
    ByteWriter bits;
    std::mt19937 noise(7);
    for (int row = 255; row >= 0; --row)
        for (int x = 0; x < 256; ++x) {
            const QRgb c = quadrants[(row / 128) * 2 + x / 128];
            for (int v : {qBlue(c), qGreen(c), qRed(c)}) bits.u8(uint8_t(std::clamp(v - int(noise() % 8), 0, 255)));
        }
    ByteWriter rec;
    for (int v : {200, 0, 399, 199, 200, 0, 0, 0, 256, 256, 80, 40, 120}) rec.i32(v);
    rec.u32(uint32_t(bits.size()));
    rec.u32(0);
    rec.u32(0x00CC0020);
    rec.i32(200);
    rec.i32(200);
    for (uint32_t v : {40u, 256u, 256u}) rec.u32(v);
    rec.u16(1);
    rec.u16(24);
    for (uint32_t v : {0u, uint32_t(bits.size()), 0u, 0u, 0u, 0u}) rec.u32(v);
    rec.bytes(bits.data());
    EmfRecords r;
    r.Add(81, rec.data());  // EMR_STRETCHDIBITS
    QTemporaryDir dir;
    const QImage p = test::ExpectDrawn(dir, QStringLiteral("photo.emf"), r.File());
    ASSERT_FALSE(p.isNull());
    EXPECT_GT(Share(p, Part(p, 0.0, 0.0, 0.48, 1.0), kWhite, 10), 0.99);
    const double quarter[4][4] = {{0.52, 0.05, 0.73, 0.45}, {0.77, 0.05, 0.98, 0.45}, {0.52, 0.55, 0.73, 0.95},
                                  {0.77, 0.55, 0.98, 0.95}};
    for (int q = 0; q < 4; ++q)
        EXPECT_GT(Share(p, Part(p, quarter[q][0], quarter[q][1], quarter[q][2], quarter[q][3]), quadrants[q], 24), 0.99)
            << "quadrant " << q;
}

// ======================================================================== files the producers wrote

TEST(MetafileProducerQuirks, FilesInkscapeGnuplotAndFig2devWroteAreDrawnAsTheySay) {
    {
        // Inkscape's picture inside a saved state with its own transform, then a red box and a
        // caption: the box at its place (54 to 90 mm of 100 across, 8 to 38 of 60 down).
        const QImage p = DrawnFile(QStringLiteral("inkscape-1.2.2-picture.emf"));
        ASSERT_FALSE(p.isNull());
        EXPECT_GT(Share(p, Part(p, 0.6, 0.2, 0.85, 0.55), qRgb(0xd0, 0x20, 0x20)), 0.95);
    }
    {
        // Inkscape's text as glyph outlines; its "u"s are POLYPOLYGONs with an empty polygon.
        const QImage p = DrawnFile(QStringLiteral("inkscape-1.2.2-text.wmf"));
        const QImage reference(QStringLiteral(SCINT_SOURCE_DIR "/tests/data/metafiles/inkscape-1.2.2-text.png"));
        ASSERT_FALSE(p.isNull());
        ASSERT_EQ(p.size(), reference.size());
        int far = 0;
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x) far += ChannelDistance(p.pixel(x, y), reference.pixel(x, y)) > 48;
        EXPECT_LT(double(far) / (p.width() * p.height()), 0.005);
    }
    {
        // Inkscape's dashed lines (PS_USERSTYLE): the first, black, 6 on and 3 off across 90 mm.
        const QImage p = DrawnFile(QStringLiteral("inkscape-1.2.2-dashes.emf"));
        ASSERT_FALSE(p.isNull());
        EXPECT_GE(Changes(p, int(p.height() * 10 / 60.0), p.width() / 10, p.width() * 9 / 10), 15);
    }
    {
        // gnuplot's bars filled with monochrome pattern brushes: hatched, not black.
        const QImage p = DrawnFile(QStringLiteral("gnuplot-5.4-bars.emf"));
        ASSERT_FALSE(p.isNull());
        // Inside the tallest bar ("c", right: 8 of 10), between its outlines.
        const QRect bar = Part(p, 0.615, 0.3, 0.635, 0.8);
        EXPECT_LT(Share(p, bar, kBlack, 60), 0.5) << "a black box";
        EXPECT_GT(Share(p, bar, kWhite, 30), 0.3);
    }
    {
        // fig2dev's boxes with area fill patterns, written as hatched brushes.
        const QImage p = DrawnFile(QStringLiteral("fig2dev-3.2.8b-hatch.emf"));
        ASSERT_FALSE(p.isNull());
        const QRect box = Part(p, 0.05, 0.05, 0.4, 0.4);
        EXPECT_GT(Share(p, box, kRed, 60), 0.2);
        EXPECT_GT(Share(p, box, kBlack, 60), 0.1) << "solid";
    }
}

}  // namespace
}  // namespace scint
