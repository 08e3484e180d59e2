// Metafile pictures: the picture size and frame their headers give, the framing checks that
// keep damaged files from the converting libraries, the size limit, and the drawing rendered
// where the file puts it. The files are laid out byte by byte in metafilebytes.h.
#include "display/displaymanager.h"
#include "display/graphicimage.h"
#include "display/metafilebytes.h"
#include "display/metafile/metafilerender.h"
#include "display/metafile/svgbatches.h"
#include "display/metafilepicture.h"
#include "platform/binio.h"
#include "platform/messages.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace scint {
namespace {

using test::Box;
using test::EmfSpec;
using test::MakeEmf;
using test::MakeWmf;
using test::WmfSpec;

constexpr int64_t kLimit = int64_t{8192} * 8192;

QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

void Put32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}
void Put16(QByteArray& b, qsizetype at, uint16_t v) {
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}

// The default picture in twips, its box and window starting at (1000, 500).
WmfSpec Twips() {
    WmfSpec s;
    s.box = {1000, 500, 7000, 3500};
    s.inch = 1440;
    s.orgx = 1000;
    s.orgy = 500;
    s.extx = 6000;
    s.exty = 3000;
    s.rect = {2500, 800, 3100, 3200};
    return s;
}

// ======================================================================== headers

TEST(MetafileHeader, SizeAndFrameFromTheHeader) {
    EmfSpec shifted;
    shifted.frame = {2500, 2500, 12500, 7500};
    EmfSpec noframe;
    noframe.frame = {0, 0, 0, 0};
    EmfSpec nodevice;
    nodevice.devicex = nodevice.devicey = nodevice.mmx = nodevice.mmy = 0;
    WmfSpec twips = Twips();
    WmfSpec boxbesideorigin;
    boxbesideorigin.box = {100, 50, 500, 250};
    WmfSpec plain;
    plain.placeable = false;
    WmfSpec plainnoext = plain;
    plainnoext.extx = 0;
    struct Case {
        const char* what;
        QByteArray bytes;
        int kind;
        QSize size;
        QRectF frame;
    };
    // EMF: 100 mm x 50 mm at 96 per inch is 377.95 x 188.98 pixels; the reference device has
    // 4 pixels to the millimetre and the drawing's bounds start at (100, 20).
    // WMF: a placeable box of 400 x 200 units at 96 per inch; libwmf's units are points from
    // the window's origin.
    const Case cases[] = {
        {"EMF frame at the origin", MakeEmf({}), kPictureEMF, {378, 189}, {-100, -20, 400, 200}},
        {"EMF frame away from the origin", MakeEmf(shifted), kPictureEMF, {378, 189}, {0, 80, 400, 200}},
        {"EMF without frame: its bounds", MakeEmf(noframe), kPictureEMF, {37, 150}, {0, 0, 39, 159}},
        {"EMF without reference device: 96 per inch", MakeEmf(nodevice), kPictureEMF, {378, 189},
         {-100, -20, 10000 * 96 / 2540.0, 5000 * 96 / 2540.0}},
        {"WMF placeable, 96 per inch", MakeWmf({}), kPictureWMF, {400, 200}, {0, 0, 300, 150}},
        {"WMF placeable in twips from its window origin", MakeWmf(twips), kPictureWMF, {400, 200}, {0, 0, 300, 150}},
        {"WMF placeable box beside the window origin", MakeWmf(boxbesideorigin), kPictureWMF, {400, 200},
         {75, 37.5, 300, 150}},
        {"WMF without placeable header: its window", MakeWmf(plain), kPictureWMF, {400, 200}, {0, 0, 400, 200}},
        {"WMF with neither: no size of its own", MakeWmf(plainnoext), kPictureWMF, {}, {}},
    };
    for (const Case& c : cases) {
        MetafileHeader h;
        QString why;
        ASSERT_TRUE(ReadMetafileHeader(c.bytes, c.kind, &h, &why)) << c.what << ": " << why.toStdString();
        EXPECT_EQ(h.kind, c.kind) << c.what;
        EXPECT_EQ(h.size, c.size) << c.what;
        EXPECT_NEAR(h.frame.x(), c.frame.x(), 1e-9) << c.what;
        EXPECT_NEAR(h.frame.y(), c.frame.y(), 1e-9) << c.what;
        EXPECT_NEAR(h.frame.width(), c.frame.width(), 1e-9) << c.what;
        EXPECT_NEAR(h.frame.height(), c.frame.height(), 1e-9) << c.what;
    }
}

TEST(MetafileHeader, DamagedFilesAreRefusedWithTheReason) {
    const QByteArray emf = MakeEmf({});  // header 88, four records of 24, 12, 12, 24 bytes, EOF of 20
    const QByteArray wmf = MakeWmf({});  // placeable 22, META header 18, records from byte 40
    auto edit = [](QByteArray b, const std::function<void(QByteArray&)>& f) {
        f(b);
        return b;
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        int kind;
        const char* reason;
    };
    const Case cases[] = {
        {"EMF of ten bytes", emf.left(10), kPictureEMF, "it is no enhanced metafile"},
        {"EMF signature", edit(emf, [](QByteArray& b) { b[40] = 'X'; }), kPictureEMF, "it is no enhanced metafile"},
        {"a WMF named .emf", wmf, kPictureEMF, "it is no enhanced metafile"},
        {"EMF cut short", emf.left(emf.size() - 20), kPictureEMF, "it is shorter than its header says"},
        {"EMF without its end record",
         edit(emf.left(emf.size() - 20), [](QByteArray& b) { Put32(b, 48, uint32_t(b.size())); }), kPictureEMF,
         "it ends before its end record"},
        {"EMF record reaching past the end", edit(emf, [](QByteArray& b) { Put32(b, 88 + 24 + 4, 4000); }), kPictureEMF,
         "record 3 does not fit in the file"},
        {"EMF record of an odd size", edit(emf, [](QByteArray& b) { Put32(b, 88 + 4, 22); }), kPictureEMF,
         "record 2 does not fit in the file"},
        {"EMF record of no known type", edit(emf, [](QByteArray& b) { Put32(b, 88, 200); }), kPictureEMF,
         "record 2 is of no known kind"},
        {"EMF description outside the header",
         edit(emf,
              [](QByteArray& b) {
                  Put32(b, 60, 10);
                  Put32(b, 64, 80);
              }),
         kPictureEMF, "its header"},
        {"EMF without frame or bounds",
         edit(emf, [](QByteArray& b) { for (int at = 8; at < 40; at += 4) Put32(b, at, 0); }), kPictureEMF,
         "the metafile gives its picture no size"},
        {"an EMF named .wmf", emf, kPictureWMF, "it is no Windows metafile"},
        {"WMF header of ten words", edit(wmf, [](QByteArray& b) { Put16(b, 22 + 2, 10); }), kPictureWMF,
         "it is no Windows metafile"},
        {"WMF longer than the file", edit(wmf, [](QByteArray& b) { Put32(b, 22 + 6, 1000); }), kPictureWMF,
         "it is shorter than its header says"},
        // A longest record of 4 GB would have the library allocate it.
        {"WMF longest record beyond the file", edit(wmf, [](QByteArray& b) { Put32(b, 22 + 12, 0x7FFFFFFF); }),
         kPictureWMF, "its header"},
        {"WMF record longer than the longest", edit(wmf, [](QByteArray& b) { Put32(b, 22 + 12, 6); }), kPictureWMF,
         "record 3 does not fit in the file"},
        {"WMF without its end record",
         edit(wmf.left(wmf.size() - 6), [](QByteArray& b) { Put32(b, 22 + 6, uint32_t((b.size() - 22) / 2)); }),
         kPictureWMF, "it ends before its end record"},
        {"WMF without units per inch", edit(wmf, [](QByteArray& b) { Put16(b, 14, 0); }), kPictureWMF,
         "its placeable header gives no units per inch"},
        {"WMF placeable box without width", edit(wmf, [](QByteArray& b) { Put16(b, 10, 0); }), kPictureWMF,
         "the metafile gives its picture no size"},
    };
    for (const Case& c : cases) {
        MetafileHeader h;
        QString why;
        EXPECT_FALSE(ReadMetafileHeader(c.bytes, c.kind, &h, &why)) << c.what;
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << c.what << ": " << why.toStdString();
    }
}

TEST(MetafileHeader, RenderedSizeKeepsWithinTheLimitAndTheAspect) {
    struct Case {
        QSize size;
        int64_t maxpixels;
        QSize rendered;
    };
    const Case cases[] = {
        {{400, 300}, kLimit, {400, 300}},
        {{8192, 8192}, kLimit, {8192, 8192}},
        {{11339, 7559}, kLimit, {8192, 5461}},    // 3 m x 2 m: 8192 on either side, not a count
        {{24000, 3024}, kLimit, {8192, 1032}},    // 6350 mm x 800 mm
        {{37795, 38}, kLimit, {8192, 8}},         // 10 m x 1 cm
        {{100, 9000}, kLimit, {91, 8192}},
        {{100, 8474}, kLimit, {96, 8192}},        // 8474 * (8192 / 8474.0) is 8191.999... in doubles
        {{8193, 8193}, kLimit, {8192, 8192}},
        {{1, 100000000}, 65536, {1, 8192}},
        {{2000, 1000}, 20000, {200, 100}},        // a smaller count stands
        {{1, 1000000}, 100, {1, 100}},           // a side held at one pixel
        {{}, kLimit, {}},
    };
    for (const Case& c : cases) {
        const QSize r = LimitedPictureSize(c.size, c.maxpixels);
        EXPECT_EQ(r, c.rendered) << c.size.width() << " x " << c.size.height();
        if (!r.isEmpty()) {
            EXPECT_LE(int64_t{r.width()} * r.height(), c.maxpixels);
            EXPECT_LE(std::max(r.width(), r.height()), 8192);
        }
    }
    // No larger than the page can show it: within the page's box, then within the limit.
    struct Boxed {
        QSize size, box;
        int64_t maxpixels;
        QSize rendered;
    };
    const Boxed boxed[] = {
        {{378, 189}, {768, 1024}, kLimit, {378, 189}},        // within the page: its own size
        {{100000, 100000}, {768, 1024}, kLimit, {768, 768}},  // a frame that claims far more
        {{24000, 3024}, {768, 1024}, kLimit, {768, 96}},
        {{100, 9000}, {768, 1024}, kLimit, {11, 1024}},
        {{24000, 3024}, {8192, 8192}, kLimit, {8192, 1032}},  // the largest page: the limit's size
        {{2000, 1000}, {1536, 2048}, 20000, {200, 100}},      // a smaller count stands
        {{378, 189}, {}, kLimit, {378, 189}},                 // no box: the limit only
        {{}, {768, 1024}, kLimit, {}},
    };
    for (const Boxed& c : boxed) {
        const QSize r = metafile::RenderedPictureSize(c.size, c.box, c.maxpixels);
        EXPECT_EQ(r, c.rendered) << c.size.width() << " x " << c.size.height() << " in " << c.box.width() << " x "
                                 << c.box.height();
    }
}

// ======================================================================== drawings rendered in batches

// A drawing as the converters write one: definitions inside a transformed group, shapes that
// refer to them (a clip path, a gradient that refers to another), a nested group, a text with
// a span, comments and a declaration.
std::string BatchedDrawing() {
    std::string svg =
        "<?xml version=\"1.0\" standalone=\"no\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
        "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"200\" "
        "height=\"100\">\n<g transform=\"translate(10, 5)\">\n<defs><clipPath id=\"clip-1\"><rect x=\"0\" y=\"0\" "
        "width=\"120\" height=\"80\"/></clipPath>\n<linearGradient id=\"stops\"><stop offset=\"0\" "
        "stop-color=\"#2060ff\"/><stop offset=\"1\" stop-color=\"#ffd000\"/></linearGradient></defs>\n";
    for (int i = 0; i < 40; ++i) {
        const int x = (i * 13) % 170, y = (i * 7) % 80;
        const std::string fill = i % 7 == 3 ? "url(#ramp)" : (i % 2 ? "#d02020" : "#30c030");
        svg += "<!-- shape " + std::to_string(i) + " -->\n<path clip-path=\"url(#clip-1)\" d=\"M " + std::to_string(x) +
               "," + std::to_string(y) + " L " + std::to_string(x + 20) + "," + std::to_string(y) + " L " +
               std::to_string(x + 10) + "," + std::to_string(y + 15) + " Z\" fill=\"" + fill +
               "\" stroke=\"#0000c0\" stroke-width=\"2\"/>\n";
        if (i == 2) {
            svg += "<g transform=\"scale(0.5)\">\n<linearGradient id=\"ramp\" xlink:href=\"#stops\" x1=\"0\" x2=\"1\"/>\n";
            for (int j = 0; j < 6; ++j)
                svg += "<rect x=\"" + std::to_string(20 + 30 * j) + "\" y=\"120\" width=\"25\" height=\"25\" fill=\"" +
                       (j % 2 ? "url(#ramp)" : "#ff8000") + "\"/>\n";
            svg += "</g>\n";
        }
    }
    svg += "<text x=\"5\" y=\"90\" fill=\"#30c030\" font-size=\"12\">A &lt; <tspan fill=\"#d02020\">B</tspan></text>\n"
           "</g>\n</svg>\n";
    return svg;
}

QImage RenderedWhole(const std::string& svg) {
    QImage picture(200, 100, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    QSvgRenderer renderer(QByteArray::fromStdString(svg));
    EXPECT_TRUE(renderer.isValid());
    QPainter p(&picture);
    renderer.render(&p, QRectF(0, 0, 200, 100));
    return picture;
}

TEST(MetafileRendering, ADrawingCutIntoBatchesIsDrawnAsTheWholeOfIt) {
    const std::string svg = BatchedDrawing();
    const QImage whole = RenderedWhole(svg);
    for (size_t elements : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}}) {
        metafile::SvgBatches batches(svg, elements);
        std::string batch;
        QImage picture(200, 100, QImage::Format_ARGB32);
        picture.fill(Qt::white);
        int count = 0, shapes = 0;
        while (batches.Next(&batch)) {
            ++count;
            // Each batch a whole document of its own, with the definitions its shapes refer to.
            QXmlStreamReader xml(QByteArray::fromStdString(batch));
            QStringList ids, references;
            int own = 0, depth = 0, defs = 0;
            while (!xml.atEnd()) {
                const auto token = xml.readNext();
                if (token == QXmlStreamReader::EndElement) {
                    --depth;
                    if (xml.name() == QLatin1String("defs")) defs = 0;
                }
                if (token != QXmlStreamReader::StartElement) continue;
                ++depth;
                if (xml.name() == QLatin1String("defs")) defs = depth;
                const QXmlStreamAttributes a = xml.attributes();
                if (a.hasAttribute(QLatin1String("id"))) ids << a.value(QLatin1String("id")).toString();
                for (const auto& attribute : a) {
                    const QString v = attribute.value().toString();
                    if (v.startsWith(QLatin1String("url(#"))) references << v.mid(5).chopped(1);
                    if (attribute.name() == QLatin1String("href") && v.startsWith('#')) references << v.mid(1);
                }
                const bool drawn = xml.name() == QLatin1String("path") || xml.name() == QLatin1String("rect") ||
                                   xml.name() == QLatin1String("text") || xml.name() == QLatin1String("tspan");
                if (drawn && defs == 0) ++own;
            }
            EXPECT_FALSE(xml.hasError()) << elements << ": " << xml.errorString().toStdString() << "\n" << batch;
            for (const QString& r : references) EXPECT_TRUE(ids.contains(r)) << elements << ": no " << r.toStdString();
            // A batch ends after a group's child once it holds `elements` of its own (a text and
            // its span come whole).
            EXPECT_LE(size_t(own), elements + 1) << batch;
            shapes += own;
            QSvgRenderer renderer(QByteArray::fromStdString(batch));
            ASSERT_TRUE(renderer.isValid()) << batch;
            QPainter p(&picture);
            renderer.render(&p, QRectF(0, 0, 200, 100));
        }
        EXPECT_EQ(shapes, 40 + 6 + 2) << elements;
        if (elements == 4096) {
            EXPECT_EQ(count, 1);
        }
        if (elements == 1) {
            EXPECT_GE(count, 40);
        }
        // Drawn in the same order onto the same picture: the same pixels.
        EXPECT_EQ(picture, whole) << elements;
    }
    // A document without a root to cut under is handed over as it is, once.
    for (const std::string& text : {std::string("no svg here"), std::string("<svg width=\"2\" height=\"2\"/>")}) {
        metafile::SvgBatches batches(text, 3);
        std::string batch;
        EXPECT_TRUE(batches.Next(&batch));
        EXPECT_EQ(batch, text);
        EXPECT_FALSE(batches.Next(&batch));
    }
}

// ======================================================================== rendered pictures

struct Drawn {
    const char* what;
    QString name;
    QByteArray bytes;
    QSize aspect;     // the picture's own size, from the header
    QRectF rect;      // where the rectangle lies, as fractions of the picture
};

std::vector<Drawn> DrawnCases() {
    EmfSpec shifted;
    shifted.frame = {2500, 2500, 12500, 7500};  // from device (100, 100): the rectangle's left edge
    WmfSpec plain;
    plain.placeable = false;
    WmfSpec plainnoext = plain;
    plainnoext.extx = 0;
    // The tall rectangle lies at 0.25 to 0.35 of the width and 0.1 to 0.9 of the height.
    const QRectF tall(0.25, 0.1, 0.1, 0.8);
    return {
        {"EMF", "drawing.emf", MakeEmf({}), {378, 189}, tall},
        {"EMF, upper-case extension, frame from the rectangle's left edge", "DRAWING.EMF", MakeEmf(shifted), {378, 189},
         {0, 0, 0.1, 0.4}},
        {"WMF", "drawing.wmf", MakeWmf({}), {400, 200}, tall},
        {"WMF in twips", "twips.wmf", MakeWmf(Twips()), {400, 200}, tall},
        {"WMF without placeable header", "plain.wmf", MakeWmf(plain), {400, 200}, tall},
        // Neither placeable header nor window: the picture is the drawing's own bounds.
        {"WMF without placeable header or window", "bare.wmf", MakeWmf(plainnoext), {}, {0, 0, 1, 1}},
    };
}

bool Red(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }
bool White(QRgb p) { return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240; }

// The rectangle is drawn inside its place and nothing is drawn a few pixels outside it.
void ExpectRectangle(const QImage& picture, const QRectF& rect, const char* what) {
    const double w = picture.width(), h = picture.height();
    const QRectF r(rect.x() * w, rect.y() * h, rect.width() * w, rect.height() * h);
    for (QPointF p : {r.center(), r.topLeft() + QPointF(2, 2), r.bottomRight() - QPointF(3, 3)})
        EXPECT_TRUE(Red(picture.pixel(p.toPoint()))) << what << " at " << p.x() << ", " << p.y();
    for (QPointF p : {r.topLeft() - QPointF(4, 4), r.bottomRight() + QPointF(4, 4), QPointF(r.right() + 4, r.center().y()),
                      QPointF(r.center().x(), r.top() - 4)}) {
        if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h) continue;
        EXPECT_TRUE(White(picture.pixel(p.toPoint()))) << what << " at " << p.x() << ", " << p.y();
    }
}

TEST(MetafilePicture, DrawnWhereTheFilePutsItAtTheSizeOfItsFrame) {
    QTemporaryDir dir;
    DisplayManager page;
    for (const Drawn& c : DrawnCases()) {
        const QString path = Write(dir, c.name, c.bytes);
        MessageCapture messages;
        auto g = GraphicImage::FromFile(&page, path, 256, 256, 0);
        ASSERT_TRUE(g) << c.what << ": " << messages.Messages().join("; ").toStdString();
        EXPECT_TRUE(messages.Messages().isEmpty()) << c.what;
        EXPECT_EQ(g->kind, c.name.endsWith("wmf", Qt::CaseInsensitive) ? kPictureWMF : kPictureEMF) << c.what;
        EXPECT_EQ(g->path, path) << c.what;
        const QImage& picture = g->Picture();
        if (!c.aspect.isEmpty()) {
            EXPECT_EQ(picture.size(), c.aspect) << c.what;
            // The aspect rule: 256 wide, the height derived and brought to a multiple of 4.
            EXPECT_EQ(g->width, 256) << c.what;
            EXPECT_EQ(g->height, (256 * c.aspect.height() / c.aspect.width() + 2) / 4 * 4) << c.what;
        }
        ExpectRectangle(picture, c.rect, c.what);
    }
}

TEST(MetafilePicture, ALargeFrameIsRenderedNoLargerThanThePageWithinThePictureLimitWithTheFramesAspect) {
    // 3 m x 2 m; the rectangle fills the lower right quarter.
    EmfSpec big;
    big.frame = {0, 0, 300000, 200000};
    big.bounds = {6000, 4000, 11999, 7999};
    big.rect = {6000, 4000, 12000, 8000};
    QTemporaryDir dir;
    const QString path = Write(dir, QStringLiteral("poster.emf"), MakeEmf(big));
    // On the default page of 768 x 1024: rendered no wider than the page.
    DisplayManager small;
    auto shown = GraphicImage::FromFile(&small, path, 256, 256, 0);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Picture().size(), QSize(768, 511));
    EXPECT_EQ(shown->height, (256 * 7559 / 11339 + 2) / 4 * 4);
    ExpectRectangle(shown->Picture(), {0.5, 0.5, 0.5, 0.5}, "poster on the default page");
    // On the largest page: at the picture limit.
    DisplayManager page;
    page.SetPageSize(8192, 8192);
    auto g = GraphicImage::FromFile(&page, path, 256, 256, 0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Picture().size(), QSize(8192, 5461));
    EXPECT_EQ(g->width, 256);
    EXPECT_EQ(g->height, (256 * 7559 / 11339 + 2) / 4 * 4);  // from the frame's 11339 x 7559
    ExpectRectangle(g->Picture(), {0.5, 0.5, 0.5, 0.5}, "poster");
    // Keep-aspect switched off and on again derives the side from the frame once more.
    g->SetAspectRatio();
    g->SetSize(256, 256);
    g->SetAspectRatio();
    EXPECT_EQ(g->height, (256 * 7559 / 11339 + 2) / 4 * 4);
}

TEST(MetafilePicture, AFileTheConverterCannotReadIsRefusedWithAMessageNamingIt) {
    // Framed as the layout says, but with nothing drawn and no size: nothing to show.
    ByteWriter empty;
    for (int v : {1, 9, 0x0300}) empty.u16(uint16_t(v));
    empty.u32(12);
    empty.u16(0);
    empty.u32(3);
    empty.u16(0);
    empty.u32(3);
    empty.u16(0);
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"nothing drawn", "empty.wmf", empty.data(), "the converter cannot read it"},
        {"damaged header", "damaged.emf", MakeEmf({}).left(60), "it is no enhanced metafile"},
        {"not a metafile", "notes.wmf", QByteArray("Dear colleague, ..."), "it is no Windows metafile"},
    };
    DisplayManager page;
    for (const Case& c : cases) {
        const QString path = Write(dir, c.name, c.bytes);
        MessageCapture messages;
        EXPECT_FALSE(GraphicImage::FromFile(&page, path, 256, 256, 0)) << c.what;
        ASSERT_EQ(messages.Messages().size(), 1) << c.what;
        EXPECT_EQ(messages.Messages()[0], QStringLiteral("Unable to read picture %1: %2").arg(path, c.reason)) << c.what;
        // Asked for the reason, the reader leaves the telling to its caller.
        QString error;
        EXPECT_FALSE(GraphicImage::FromFile(&page, path, 256, 256, 0, &error)) << c.what;
        EXPECT_EQ(error, messages.Messages()[0]) << c.what;
        EXPECT_EQ(messages.Messages().size(), 1) << c.what;
    }
}

}  // namespace
}  // namespace scint
