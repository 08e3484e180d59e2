// Fills drawn as their programs draw them: a gradient LibreOffice keeps inside its shape by
// drawing its bands twice with R2_XORPEN around the shape in black, a bitmap with transparent
// parts written as a mask (SRCPAINT) and an image (SRCAND) on one destination, hatched and
// monochrome pattern brushes in the colours and mode in force when they fill (not when they were
// made), and POLYPOLYGONs with a polygon of no points wherever it stands. Each on files laid out
// record by record (metafilerecords.h), both kinds where both can hold it, and on the files
// LibreOffice 7.4.7 really wrote (tests/data/metafiles, its README says how), against its own
// rendering of them.
#include "display/graphicimage.h"
#include "display/metafilepicture.h"
#include "display/metafiledrawn.h"
#include "display/metafilerecords.h"
#include "platform/binio.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace scint {
namespace {

using test::EmfRecords;
using test::EmfText;
using test::WmfHeaderSpec;
using test::WmfRecords;

const QRgb kRed = qRgb(255, 0, 0), kBlue = qRgb(0, 0, 255), kGreen = qRgb(0, 160, 0), kWhite = qRgb(255, 255, 255),
           kBlack = qRgb(0, 0, 0), kYellow = qRgb(255, 230, 0), kMagenta = qRgb(230, 0, 230), kGrey = qRgb(64, 64, 64);

int32_t Ref(QRgb c) { return int32_t(test::ColorRef(c)); }

int Distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The pixel at fractions of the picture's width and height.
QRgb At(const QImage& p, double x, double y) { return p.pixel(int(x * p.width()), int(y * p.height())); }

std::string Rgb(QRgb c) {
    return std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c));
}

// The share of the pixels of the part (fractions of the picture) within `tolerance` of `colour`.
double Share(const QImage& p, double left, double top, double right, double bottom, QRgb colour, int tolerance = 60) {
    int n = 0, near = 0;
    for (int y = int(top * p.height()); y < int(bottom * p.height()); ++y)
        for (int x = int(left * p.width()); x < int(right * p.width()); ++x, ++n)
            if (Distance(p.pixel(x, y), colour) <= tolerance) ++near;
    return n ? double(near) / n : 0;
}

// ======================================================================== gradients through their shape

// The records of both kinds share the layout: the default enhanced metafile's 400 x 200 device
// pixels, the Windows metafile's 100 x 50 units of 4 pixels. Bands over (100, 40)-(300, 160)
// device pixels, each a rectangle of its colour from `left` to `right`; the shape an ellipse
// over the same box.
struct Band {
    int left, right;
    QRgb colour;
};

// A pass of bands as LibreOffice writes it: in a saved state clipped to the shape's bounds, a
// brush made, selected, filled with and deleted for each band.
void EmfBands(EmfRecords& r, const std::vector<Band>& bands) {
    r.Add(33, {});                    // EMR_SAVEDC
    r.Add(30, {100, 40, 300, 160});   // EMR_INTERSECTCLIPRECT
    for (const Band& b : bands) {
        r.Add(39, {1, 0, Ref(b.colour), 0});
        r.Add(37, {1});
        r.Add(43, {b.left, 40, b.right, 160});
        r.Add(37, {int32_t(0x80000000u)});  // WHITE_BRUSH
        r.Add(40, {1});                     // EMR_DELETEOBJECT
    }
    r.Add(34, {-1});  // EMR_RESTOREDC
}

// `after` writes what follows the sequence.
QByteArray EmfGradient(const std::vector<Band>& first, QRgb shape, const std::vector<Band>& second,
                       const std::function<void(EmfRecords&)>& after = {}) {
    EmfRecords r;
    r.Add(37, {int32_t(0x80000008u)});  // NULL_PEN
    r.Add(20, {7});                     // EMR_SETROP2 R2_XORPEN
    EmfBands(r, first);
    r.Add(20, {13});  // R2_COPYPEN
    r.Add(39, {2, 0, Ref(shape), 0});
    r.Add(37, {2});
    r.Add(42, {100, 40, 300, 160});  // EMR_ELLIPSE
    r.Add(37, {int32_t(0x80000000u)});
    r.Add(40, {2});
    r.Add(20, {7});
    EmfBands(r, second);
    r.Add(20, {13});
    if (after) after(r);
    return r.File();
}

void WmfBands(WmfRecords& r, const std::vector<Band>& bands) {
    r.Add(test::meta::kSaveDc, {});
    r.Add(0x0416, {40, 75, 10, 25});  // META_INTERSECTCLIPRECT: bottom, right, top, left
    for (const Band& b : bands) {
        const uint32_t c = uint32_t(Ref(b.colour));
        r.Add(test::meta::kCreateBrushIndirect, {0, int(c & 0xFFFF), int(c >> 16), 0});  // slot 1
        r.Add(test::meta::kSelectObject, {1});
        r.Add(test::meta::kRectangle, {40, b.right / 4, 10, b.left / 4});
        r.Add(test::meta::kDeleteObject, {1});
    }
    r.Add(test::meta::kRestoreDc, {-1});
}

QByteArray WmfGradient(const std::vector<Band>& first, QRgb shape, const std::vector<Band>& second) {
    WmfRecords r;
    const WmfHeaderSpec s;
    r.Add(test::meta::kSetWindowOrg, {0, 0});
    r.Add(test::meta::kSetWindowExt, {50, 100});
    r.Add(test::meta::kCreatePenIndirect, {5, 0, 0, 0, 0});  // PS_NULL, slot 0
    r.Add(test::meta::kSelectObject, {0});
    r.Add(0x0104, {7});  // META_SETROP2 R2_XORPEN
    WmfBands(r, first);
    r.Add(0x0104, {13});
    const uint32_t c = uint32_t(Ref(shape));
    r.Add(test::meta::kCreateBrushIndirect, {0, int(c & 0xFFFF), int(c >> 16), 0});
    r.Add(test::meta::kSelectObject, {1});
    r.Add(0x0418, {40, 75, 10, 25});  // META_ELLIPSE
    r.Add(test::meta::kDeleteObject, {1});
    r.Add(0x0104, {7});
    WmfBands(r, second);
    r.Add(0x0104, {13});
    return r.File(s);
}

// LibreOffice's gradient as it writes it when its bands are thinner than a pixel: over the same
// box, a window of 2000 x 1000 units (a fifth of a pixel each), 1000 bands of one unit across,
// all `colour`, each a polygon, with a null pen.
QByteArray WmfThinBands(QRgb colour) {
    WmfRecords r;
    WmfHeaderSpec s;
    s.box[2] = 2000;
    s.box[3] = 1000;
    s.inch = 480;
    auto bands = [&] {
        r.Add(test::meta::kSaveDc, {});
        for (int x = 500; x < 1500; ++x) {
            const uint32_t c = uint32_t(Ref(colour));
            r.Add(test::meta::kCreateBrushIndirect, {0, int(c & 0xFFFF), int(c >> 16), 0});
            r.Add(test::meta::kSelectObject, {1});
            r.Add(test::meta::kPolygon, {4, x, 200, x + 1, 200, x + 1, 800, x, 800});
            r.Add(test::meta::kDeleteObject, {1});
        }
        r.Add(test::meta::kRestoreDc, {-1});
    };
    r.Add(test::meta::kSetWindowOrg, {0, 0});
    r.Add(test::meta::kSetWindowExt, {1000, 2000});
    r.Add(test::meta::kCreatePenIndirect, {5, 0, 0, 0, 0});
    r.Add(test::meta::kSelectObject, {0});
    r.Add(0x0104, {7});
    bands();
    r.Add(0x0104, {13});
    r.Add(test::meta::kCreateBrushIndirect, {0, 0, 0, 0});
    r.Add(test::meta::kSelectObject, {1});
    r.Add(0x0418, {800, 1500, 200, 500});
    r.Add(test::meta::kDeleteObject, {1});
    r.Add(0x0104, {7});
    bands();
    r.Add(0x0104, {13});
    return r.File(s);
}

TEST(MetafileFills, AGradientDrawnThroughItsBlackShapeStaysInsideTheShape) {
    const std::vector<Band> bands = {{100, 200, kRed}, {200, 300, kBlue}};
    const std::vector<Band> other = {{100, 200, kRed}, {200, 300, kGreen}};
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        // What GDI leaves in the corners of the bands' box outside the ellipse, left and right,
        // and inside the ellipse; a sequence that is not LibreOffice's whole is drawn as before,
        // each fill over the last.
        QRgb cornerleft, cornerright, left, right;
    };
    const std::vector<Case> cases = {
        {"EMF, LibreOffice's sequence", "gradient.emf", EmfGradient(bands, kBlack, bands), kWhite, kWhite, kRed, kBlue},
        {"WMF, LibreOffice's sequence", "gradient.wmf", WmfGradient(bands, kBlack, bands), kWhite, kWhite, kRed, kBlue},
        {"EMF, a shape not black", "grey.emf", EmfGradient(bands, kGrey, bands), kRed, kBlue, kRed, kBlue},
        {"WMF, a shape not black", "grey.wmf", WmfGradient(bands, kGrey, bands), kRed, kBlue, kRed, kBlue},
        {"EMF, the second pass other bands", "other.emf", EmfGradient(bands, kBlack, other), kRed, kGreen, kRed, kGreen},
        {"WMF, the second pass other bands", "other.wmf", WmfGradient(bands, kBlack, other), kRed, kGreen, kRed, kGreen},
        // Bands a fifth of a pixel across fill their shape as one colour, not paler where they meet.
        {"WMF, bands thinner than a pixel", "thin.wmf", WmfThinBands(kRed), kWhite, kWhite, kRed, kRed},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QImage p = test::ExpectDrawn(dir, c.name, c.bytes);
        ASSERT_FALSE(p.isNull()) << c.what;
        // The box is x 0.25 to 0.75, y 0.2 to 0.8 of the picture.
        for (auto [x, y, want] : {std::tuple{0.27, 0.23, c.cornerleft}, {0.73, 0.23, c.cornerright},
                                  {0.27, 0.77, c.cornerleft}, {0.4, 0.5, c.left}, {0.6, 0.5, c.right},
                                  {0.1, 0.5, kWhite}, {0.5, 0.1, kWhite}}) {
            const QRgb got = At(p, x, y);
            EXPECT_LE(Distance(got, want), 40) << c.what << " at " << x << ", " << y << ": " << Rgb(got) << ", not "
                                               << Rgb(want);
        }
    }
}

TEST(MetafileFills, TextThatReadsLikeTheGradientsOwnMarksIsNotTakenForThem) {
    // The gradient's passes are marked in the converter's output with text of a private-use
    // character and a number; a file's own text of that form, its number as large as it likes,
    // is no gradient's and leaves the drawing as it is: it is drawn as text.
    const std::u16string own = u"\uE000fill-b900000000";
    const std::vector<Band> bands = {{100, 200, kRed}, {200, 300, kBlue}};
    struct Case {
        const char* what;
        QByteArray bytes;
        bool gradient;
    };
    const std::vector<Case> cases = {
        {"the text alone", EmfRecords().Add(84, EmfText(own)).File(), false},
        {"the text after a gradient",
         EmfGradient(bands, kBlack, bands, [&](EmfRecords& r) { r.Add(84, EmfText(own)); }),
         true},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QImage p = test::ExpectDrawn(dir, QStringLiteral("marks.emf"), c.bytes);
        ASSERT_FALSE(p.isNull()) << c.what;
        if (c.gradient) {
            EXPECT_LE(Distance(At(p, 0.27, 0.23), kWhite), 40) << c.what << ": " << Rgb(At(p, 0.27, 0.23));
            EXPECT_LE(Distance(At(p, 0.4, 0.5), kRed), 40) << c.what << ": " << Rgb(At(p, 0.4, 0.5));
        } else {
            int ink = 0;
            for (int y = 0; y < p.height(); ++y)
                for (int x = 0; x < p.width(); ++x) ink += Distance(p.pixel(x, y), kBlack) <= 96;
            EXPECT_GT(ink, 20) << c.what << ": its text is not drawn";
        }
    }
}

// ======================================================================== bitmaps with a mask

// An 8 x 8 DIB of 24 bits a pixel, each column the colour `column` gives it.
QByteArray ColumnDib(const std::function<QRgb(int x)>& column) {
    ByteWriter w;
    for (uint32_t v : {40u, 8u, 8u}) w.u32(v);
    w.u16(1);
    w.u16(24);
    for (uint32_t v : {0u, 8u * 24u, 0u, 0u, 0u, 0u}) w.u32(v);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int v : {qBlue(column(x)), qGreen(column(x)), qRed(column(x))}) w.u8(uint8_t(v));
    return w.data();
}

// Columns 0 to 2 kept (white in the mask, red in the image), 3 and 4 half (a grey of 128 in the
// mask, black at that alpha over white in the image: 127), 5 to 7 left out (black, white).
QRgb MaskColumn(int x) { return x < 3 ? kWhite : x < 5 ? qRgb(128, 128, 128) : kBlack; }
QRgb ImageColumn(int x) { return x < 3 ? kRed : x < 5 ? qRgb(127, 127, 127) : kWhite; }

// EMR_STRETCHDIBITS of an 8 x 8 DIB onto the box from (x, y) 200 x 120 device pixels.
QByteArray EmfStretch(const QByteArray& dib, uint32_t rop, int x, int y) {
    ByteWriter w;
    for (int v : {x, y, x + 199, y + 119, x, y, 0, 0, 8, 8}) w.i32(v);
    for (uint32_t v : {80u, 40u, 120u, uint32_t(dib.size() - 40), 0u, rop}) w.u32(v);
    w.i32(200);
    w.i32(120);
    w.bytes(dib);
    return w.data();
}

// A blue box under the pair, the mask's destination at (100, 40), the image's at (100, imagey).
QByteArray EmfPair(const QByteArray& mask, const QByteArray& image, int imagey = 40) {
    EmfRecords r;
    r.Add(39, {1, 0, Ref(kBlue), 0});
    r.Add(37, {1});
    r.Add(37, {int32_t(0x80000008u)});
    r.Add(43, {100, 40, 300, 160});
    r.Add(81, EmfStretch(mask, 0x00EE0086, 100, 40));      // SRCPAINT
    r.Add(81, EmfStretch(image, 0x008800C6, 100, imagey));  // SRCAND
    return r.File();
}

// META_STRETCHDIB: the raster operation, DIB_RGB_COLORS, the source's height, width, y and x,
// the destination's height, width, y and x (units), then the DIB.
QByteArray WmfStretch(const QByteArray& dib, uint32_t rop) {
    ByteWriter w;
    w.u32(rop);
    for (int v : {0, 8, 8, 0, 0, 30, 50, 10, 25}) w.i16(int16_t(v));
    w.bytes(dib);
    return w.data();
}

QByteArray WmfPair(const QByteArray& mask, const QByteArray& image) {
    WmfRecords r;
    const WmfHeaderSpec s;
    r.Add(test::meta::kSetWindowOrg, {0, 0});
    r.Add(test::meta::kSetWindowExt, {50, 100});
    const uint32_t c = uint32_t(Ref(kBlue));
    r.Add(test::meta::kCreateBrushIndirect, {0, int(c & 0xFFFF), int(c >> 16), 0});
    r.Add(test::meta::kSelectObject, {0});
    r.Add(test::meta::kCreatePenIndirect, {5, 0, 0, 0, 0});
    r.Add(test::meta::kSelectObject, {1});
    r.Add(test::meta::kRectangle, {40, 75, 10, 25});
    r.Add(test::meta::kStretchDib, WmfStretch(mask, 0x00EE0086));
    r.Add(test::meta::kStretchDib, WmfStretch(image, 0x008800C6));
    return r.File(s);
}

TEST(MetafileFills, AnImageWithAMaskIsDrawnWhereTheMaskIsWhite) {
    const QByteArray mask = ColumnDib(MaskColumn), image = ColumnDib(ImageColumn);
    const QByteArray black = ColumnDib([](int) { return kBlack; }), white = ColumnDib([](int) { return kWhite; });
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        QRgb left, middle, right;  // columns 1, 4 and 6
    };
    // Half of black over blue.
    const QRgb half = qRgb(0, 0, 128);
    const std::vector<Case> cases = {
        {"EMF pair", "pair.emf", EmfPair(mask, image), kRed, half, kBlue},
        {"WMF pair", "pair.wmf", WmfPair(mask, image), kRed, half, kBlue},
        // A mask that keeps nothing draws nothing (libemf2svg draws a bitmap transparent
        // throughout black).
        {"EMF pair that keeps nothing", "nothing.emf", EmfPair(black, white), kBlue, kBlue, kBlue},
        {"WMF pair that keeps nothing", "nothing.wmf", WmfPair(black, white), kBlue, kBlue, kBlue},
        // On destinations apart the two are no pair: each copied as it stands, as before.
        {"EMF bitmaps apart", "apart.emf", EmfPair(mask, image, 44), kRed, qRgb(127, 127, 127), kWhite},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QImage p = test::ExpectDrawn(dir, c.name, c.bytes);
        ASSERT_FALSE(p.isNull()) << c.what;
        // The box is x 0.25 to 0.75 of the picture: a column is 1/16 of it.
        for (auto [column, want] : {std::pair{1, c.left}, {4, c.middle}, {6, c.right}}) {
            const QRgb got = At(p, 0.25 + (column + 0.5) / 16, 0.5);
            EXPECT_LE(Distance(got, want), 24) << c.what << ", column " << column << ": " << Rgb(got) << ", not "
                                               << Rgb(want);
        }
    }
}

// ======================================================================== brushes in the state they fill in

// An 8 x 8 monochrome DIB of vertical stripes two pixels wide: 1 bits in columns 2, 3, 6, 7.
QByteArray StripesDib() {
    ByteWriter w;
    for (uint32_t v : {40u, 8u, 8u}) w.u32(v);
    w.u16(1);
    w.u16(1);
    for (uint32_t v : {0u, 32u, 0u, 0u, 2u, 0u}) w.u32(v);
    w.u32(0x000000);
    w.u32(0xFFFFFF);
    for (int y = 0; y < 8; ++y) {
        w.u8(0x33);
        w.zeros(3);
    }
    return w.data();
}

// EMR_CREATEMONOBRUSH of handle 1: ihBrush, iUsage, offBmi, cbBmi, offBits, cbBits, the DIB.
QByteArray MonoBrush() {
    ByteWriter w;
    for (uint32_t v : {1u, 0u, 32u, 48u, 80u, 32u}) w.u32(v);
    w.bytes(StripesDib());
    return w.data();
}

// A blue box under all, then what `make` writes, a red HS_DIAGCROSS brush made at its start
// (handle 1) with the background yellow and opaque, a null pen, and the rectangles filled with
// the brush: the left half of the box and the right, `between` written before the second.
QByteArray EmfHatch(const std::function<void(EmfRecords&)>& make, const std::function<void(EmfRecords&)>& between = {}) {
    EmfRecords r;
    r.Add(37, {int32_t(0x80000008u)});
    r.Add(39, {2, 0, Ref(kBlue), 0});
    r.Add(37, {2});
    r.Add(43, {100, 40, 300, 160});
    r.Add(25, {Ref(kYellow)});  // EMR_SETBKCOLOR
    r.Add(18, {2});             // EMR_SETBKMODE OPAQUE
    r.Add(39, {1, 2 /* BS_HATCHED */, Ref(kRed), 5 /* HS_DIAGCROSS */});
    make(r);
    r.Add(37, {1});
    r.Add(43, {100, 40, 200, 160});
    if (between) between(r);
    r.Add(43, {200, 40, 300, 160});
    return r.File();
}

TEST(MetafileFills, HatchesAndMonochromePatternsTakeTheStateTheyFillIn) {
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        QRgb ink, leftgap, rightgap;  // the tile's lines and its gaps in the left and right rectangle
        QRgb made;  // the gap's colour when the brush was made, which no gap shows
    };
    std::vector<Case> cases = {
        {"EMF hatch, background changed after it was made", "background.emf",
         EmfHatch([](EmfRecords& r) { r.Add(25, {Ref(kGreen)}); }), kRed, kGreen, kGreen, kYellow},
        {"EMF hatch, background mode transparent after it was made", "transparent.emf",
         EmfHatch([](EmfRecords& r) { r.Add(18, {1}); }), kRed, kBlue, kBlue, kYellow},
        {"EMF hatch, background changed between two fills", "between.emf",
         EmfHatch([](EmfRecords& r) { r.Add(25, {Ref(kGreen)}); }, [](EmfRecords& r) { r.Add(25, {Ref(kMagenta)}); }),
         kRed, kGreen, kMagenta, kYellow},
        {"EMF hatch, a background restored", "restored.emf",
         EmfHatch([](EmfRecords& r) {
             r.Add(25, {Ref(kGreen)});
             r.Add(33, {});
             r.Add(25, {Ref(kMagenta)});
             r.Add(34, {-1});
         }),
         kRed, kGreen, kGreen, kYellow},
        // A monochrome brush: 0 bits in the text colour, 1 bits in the background colour.
        {"EMF monochrome pattern, text colour changed after it was made", "mono.emf",
         EmfHatch([](EmfRecords& r) {
             r.Add(24, {Ref(kBlack)});  // EMR_SETTEXTCOLOR
             r.Add(25, {Ref(kWhite)});
             r.Add(40, {1});
             r.Add(93, MonoBrush());  // handle 1 again, in black and white
             r.Add(24, {Ref(kRed)});
             r.Add(25, {Ref(kGreen)});
         }),
         kRed, kGreen, kGreen, kWhite},
    };
    {
        // libwmf's path takes them at the draw already; the two kinds agree.
        WmfRecords r;
        const WmfHeaderSpec s;
        r.Add(test::meta::kSetWindowOrg, {0, 0});
        r.Add(test::meta::kSetWindowExt, {50, 100});
        r.Add(0x0201, {int(Ref(kYellow) & 0xFFFF), int(uint32_t(Ref(kYellow)) >> 16)});  // META_SETBKCOLOR
        r.Add(test::meta::kSetBkMode, {2});
        const uint32_t c = uint32_t(Ref(kRed));
        r.Add(test::meta::kCreateBrushIndirect, {2, int(c & 0xFFFF), int(c >> 16), 5});
        r.Add(test::meta::kSelectObject, {0});
        r.Add(test::meta::kCreatePenIndirect, {5, 0, 0, 0, 0});
        r.Add(test::meta::kSelectObject, {1});
        r.Add(0x0201, {int(Ref(kGreen) & 0xFFFF), int(uint32_t(Ref(kGreen)) >> 16)});
        r.Add(test::meta::kRectangle, {40, 75, 10, 25});
        cases.push_back(
            {"WMF hatch, background changed after it was made", "background.wmf", r.File(s), kRed, kGreen, kGreen, kYellow});
    }
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QImage p = test::ExpectDrawn(dir, c.name, c.bytes);
        ASSERT_FALSE(p.isNull()) << c.what;
        for (auto [left, gap] : {std::pair{0.28, c.leftgap}, {0.53, c.rightgap}}) {
            const double right = left + 0.19;
            EXPECT_GT(Share(p, left, 0.25, right, 0.75, c.ink), 0.1) << c.what << " at " << left;
            EXPECT_GT(Share(p, left, 0.25, right, 0.75, gap), 0.3) << c.what << " at " << left << ": gaps not " << Rgb(gap);
            EXPECT_LT(Share(p, left, 0.25, right, 0.75, c.made, 20), 0.02) << c.what << " at " << left;
        }
    }
}

TEST(MetafileFills, PatternBrushesMadeOneAfterAnotherEachFillWithTheirOwnTile) {
    // Each tile is read once for all the shapes its brush fills, until libwmf frees its bitmap:
    // a brush made after one is deleted (its bitmap likely where the last one's was) has a
    // tile of its own.
    WmfRecords r;
    const WmfHeaderSpec s;
    r.Add(test::meta::kSetWindowOrg, {0, 0});
    r.Add(test::meta::kSetWindowExt, {50, 100});
    r.Add(test::meta::kCreatePenIndirect, {5, 0, 0, 0, 0});
    r.Add(test::meta::kSelectObject, {0});
    const QRgb colours[] = {kRed, kBlue, kGreen, kRed};
    for (int i = 0; i < 4; ++i) {
        ByteWriter brush;
        brush.u16(5);  // BS_DIBPATTERN
        brush.u16(0);  // DIB_RGB_COLORS
        brush.bytes(ColumnDib([&](int) { return colours[i]; }));
        r.Add(0x0142, brush.data());  // META_DIBCREATEPATTERNBRUSH, slot 1
        r.Add(test::meta::kSelectObject, {1});
        r.Add(test::meta::kRectangle, {40, 10 + 20 * i + 18, 10, 10 + 20 * i});
        r.Add(test::meta::kDeleteObject, {1});
    }
    QTemporaryDir dir;
    const QImage p = test::ExpectDrawn(dir, QStringLiteral("brushes.wmf"), r.File(s));
    ASSERT_FALSE(p.isNull());
    for (int i = 0; i < 4; ++i) {
        const QRgb got = At(p, (10 + 20 * i + 9) / 100.0, 0.5);
        EXPECT_LE(Distance(got, colours[i]), 24) << "rectangle " << i << ": " << Rgb(got);
    }
}

// ======================================================================== what a pattern costs

// A 300 x 300 mm drawing (1200 x 1200 device pixels, shown at 768 x 768 on the default page)
// of `n` squares of `side` device pixels, in rows, or each over all of it, every one filled by
// one pattern brush of a 256 x 256 tile of noise.
QByteArray EmfPatternSquares(int n, int side) {
    EmfRecords r;
    ByteWriter dib;
    for (uint32_t v : {40u, 256u, 256u}) dib.u32(v);
    dib.u16(1);
    dib.u16(24);
    for (uint32_t v : {0u, 256u * 256u * 3u, 0u, 0u, 0u, 0u}) dib.u32(v);
    uint32_t noise = 12345;
    for (int i = 0; i < 256 * 256 * 3; ++i) {
        noise = noise * 1664525u + 1013904223u;
        dib.u8(uint8_t(noise >> 24));
    }
    ByteWriter brush;  // EMR_CREATEDIBPATTERNBRUSHPT of handle 1
    for (uint32_t v : {1u, 0u, 32u, 40u, 72u, 256u * 256u * 3u}) brush.u32(v);
    brush.bytes(dib.data());
    r.Add(94, brush.data());
    r.Add(37, {1});
    r.Add(37, {int32_t(0x80000008u)});
    for (int i = 0; i < n; ++i) {
        const int x = side >= 1200 ? 0 : i * (side + 2) % (1200 - side);
        const int y = side >= 1200 ? 0 : i * (side + 2) / (1200 - side) * (side + 2) % (1200 - side);
        r.Add(43, {x, y, x + side, y + side});
    }
    test::EmfHeaderSpec s;
    for (int i = 0; i < 4; ++i) {
        s.bounds[i] = i < 2 ? 0 : 1199;
        s.frame[i] = i < 2 ? 0 : 30000;
    }
    return r.File(s);
}

TEST(MetafileFills, APatternFillIsPricedByThePixelsItPaintsNotDecodedForEachShape) {
    // One 256 x 256 pattern brush on 3 000 squares of 10 pixels on the picture is placed (its
    // tile decoded for each square, the helper ran out of its processor time); on 2 500 that
    // each cover the picture it is refused at once for what painting them costs, not at the
    // helper's time limit.
    QTemporaryDir dir;
    for (const bool large : {false, true}) {
        const QString path = dir.filePath(large ? QStringLiteral("large.emf") : QStringLiteral("small.emf"));
        QFile f(path);
        const QByteArray bytes = large ? EmfPatternSquares(2500, 1200) : EmfPatternSquares(3000, 16);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        MetafileFailure failure;
        QSize size;
        const QImage p = LoadMetafile(path, kPictureEMF, {int64_t{8192} * 8192, QSize(768, 1024)}, &size, &failure);
        if (!large) {
            ASSERT_FALSE(p.isNull()) << failure.why.toStdString();
            EXPECT_EQ(p.size(), QSize(768, 768));
            // The squares hold the tile's noise, not one colour.
            const QRgb a = p.pixel(3, 3), b = p.pixel(6, 5);
            EXPECT_NE(a, b);
        } else {
            EXPECT_TRUE(p.isNull());
            EXPECT_TRUE(failure.why.contains(QLatin1String("parts drawn within clip regions or with patterns would take "
                                                           "longer to draw than that")))
                << failure.why.toStdString();
        }
    }
}

// ======================================================================== polygons of no points

// A red brush and a blue pen 8 pixels wide, and a POLYPOLYGON16 (16 bits a point) or POLYPOLYGON
// of two squares, (60, 40)-(140, 120) and (260, 80)-(340, 160), a polygon of no points where
// `empty` says (0 first, 1 between, 2 last).
QByteArray EmfSquares(uint32_t type, int empty) {
    EmfRecords r;
    test::EmfPenAndBrush(r, 8, kBlue, kRed);
    const std::vector<std::vector<int>> squares = {{60, 40, 140, 40, 140, 120, 60, 120},
                                                    {260, 80, 340, 80, 340, 160, 260, 160}};
    std::vector<std::vector<int>> polygons = squares;
    polygons.insert(polygons.begin() + empty, std::vector<int>{});
    ByteWriter w;
    for (int v : {0, 0, 400, 200}) w.i32(v);
    w.u32(uint32_t(polygons.size()));
    w.u32(8);
    for (const auto& p : polygons) w.u32(uint32_t(p.size() / 2));
    for (const auto& p : polygons)
        for (int v : p) type == 91 ? w.i16(int16_t(v)) : w.i32(v);
    while (w.size() % 4) w.u8(0);
    r.Add(type, w.data());
    return r.File();
}

TEST(MetafileFills, APolyPolygonWithAPolygonOfNoPointsDrawsTheOthersEachWhole) {
    QTemporaryDir dir;
    for (uint32_t type : {91u, 8u})
        for (int empty : {0, 1, 2}) {
            const std::string what = (type == 91 ? "POLYPOLYGON16" : "POLYPOLYGON") + std::string(", empty polygon ") +
                                     std::to_string(empty);
            const QImage p = test::ExpectDrawn(dir, QStringLiteral("squares-%1-%2.emf").arg(type).arg(empty), EmfSquares(type, empty));
            ASSERT_FALSE(p.isNull()) << what;
            // Each square filled; nothing between them (one polygon of both would fill there).
            EXPECT_LE(Distance(At(p, 0.25, 0.4), kRed), 40) << what;
            EXPECT_LE(Distance(At(p, 0.75, 0.6), kRed), 40) << what;
            EXPECT_LE(Distance(At(p, 0.5, 0.5), kWhite), 40) << what << ": " << Rgb(At(p, 0.5, 0.5));
            // Each outline closed: the second square's left side is its closing edge.
            EXPECT_LE(Distance(At(p, 0.65, 0.6), kBlue), 60) << what << ": " << Rgb(At(p, 0.65, 0.6));
            EXPECT_LE(Distance(At(p, 0.15, 0.4), kBlue), 60) << what << ": " << Rgb(At(p, 0.15, 0.4));
        }
}

// ======================================================================== files LibreOffice wrote

const QString kData = QStringLiteral(SCINT_SOURCE_DIR "/tests/data/metafiles/");

// Pixels far from the reference's colour, as a share of the picture.
double Differing(const QImage& a, const QImage& b) {
    int64_t differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (Distance(a.pixel(x, y), b.pixel(x, y)) > 96) ++differing;
    return double(differing) / (double(a.width()) * a.height());
}

// The share of the picture outside the ellipse filling (3, 3)-(37, 25) mm of a 40 x 28 mm page,
// clear of its edge, that is not white.
double InkOutsideTheEllipse(const QImage& p) {
    const double mm = p.width() / 40.0, cx = 20 * mm, cy = 14 * mm, rx = 17 * mm, ry = 11 * mm;
    int outside = 0, ink = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy < 1.15) continue;
            ++outside;
            if (Distance(p.pixel(x, y), kWhite) > 40) ++ink;
        }
    return outside ? double(ink) / outside : 1;
}

TEST(MetafileFills, LibreOfficesGradientAndBitmapFillInAnEllipseAreDrawnAsItDrawsThem) {
    // LibreOffice Draw 7.4.7 wrote them from radial.fodg (a radial gradient of 12 steps, yellow
    // to red) and bitmapfill.fodg (a 24 x 24 tile repeated every 10 mm), each an ellipse: the
    // gradient's bands drawn twice with R2_XORPEN around the ellipse in black, the tiles at
    // its edge each a mask and image pair.
    for (const char* source : {"radial", "bitmapfill"}) {
        const QImage reference =
            QImage(kData + QStringLiteral("libreoffice-7.4.7-%1.png").arg(QLatin1String(source))).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(reference.isNull()) << source;
        for (const char* kind : {"emf", "wmf"}) {
            const QString name = QStringLiteral("libreoffice-7.4.7-%1.%2").arg(QLatin1String(source), QLatin1String(kind));
            const QImage p = test::ExpectLoaded(kData + name);
            ASSERT_EQ(p.size(), reference.size()) << name.toStdString();
            // Nothing of the bands' box nor of the tiles' seams outside the ellipse.
            EXPECT_LT(InkOutsideTheEllipse(p), 0.005) << name.toStdString();
            EXPECT_LT(Differing(p, reference), 0.01) << name.toStdString();
        }
    }
}

}  // namespace
}  // namespace scint
