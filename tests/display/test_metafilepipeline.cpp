// The metafile pipeline's bounds: what reaches the workstation from the helper is a picture
// within the picture limit (8192 pixels on either side), large drawings are rendered or
// refused in the helper at a bounded cost to the workstation (measured in a child process),
// a helper that hangs is stopped at the deadline with the file named, and a picture path that
// is no regular file (a FIFO with no writer) is refused at once instead of blocking for good.
#include "display/displaymanager.h"
#include "display/graphicimage.h"
#include "display/metafilebytes.h"
#include "display/metafilerecords.h"
#include "display/metafile/metafileconvert.h"
#include "display/metafile/svgbatches.h"
#include "display/metafilepicture.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "testutil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <ctime>
#include <locale.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace scint {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The tests of this executable place metafiles on a loaded machine: the helper gets the
// suite's bound for any wait rather than the workstation's 30 s, except where a test sets its
// own deadline to show what happens at it.
const bool kGenerousDeadline = [] {
    SetMetafileDeadline(test::kWaitMs);
    return true;
}();

QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

bool Red(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }
const QRgb kRed = qRgb(255, 0, 0);
bool White(QRgb p) { return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240; }

// Sets the helper and its deadline for one scope.
struct HelperGuard {
    HelperGuard(const QString& program, int deadlinems) : deadline_(MetafileDeadline()) {
        SetMetafileHelper(program);
        SetMetafileDeadline(deadlinems);
    }
    ~HelperGuard() {
        SetMetafileHelper(QString());
        SetMetafileDeadline(deadline_);
    }
    int deadline_;
};

// ======================================================================== a large drawing

// An enhanced metafile of 100 mm x 50 mm (378 x 189 pixels) whose drawing is `lines` LINETO
// records of a red pen 2 units wide, zigzagging over the tall rectangle of the test files
// (x 100 to 140, y 20 to 180 of the reference device; 0.25 to 0.35 of the picture's width,
// 0.1 to 0.9 of its height), 16 bytes a record as an ordinary drawing program writes them.
QByteArray LineDrawing(int lines) {
    ByteWriter body;
    int records = 0;
    auto record = [&](uint32_t type, std::initializer_list<int32_t> params) {
        body.u32(type);
        body.u32(8 + 4 * uint32_t(params.size()));
        for (int32_t p : params) body.i32(p);
        ++records;
    };
    record(38, {1, 0 /* PS_SOLID */, 2, 0, int32_t(test::ColorRef(qRgb(255, 0, 0)))});  // EMR_CREATEPEN
    record(37, {1});                                                                       // EMR_SELECTOBJECT
    record(27, {100, 20});                                                                 // EMR_MOVETOEX
    int x = 140, y = 20;
    for (int i = 0; i < lines; ++i) {
        if (i % 2 == 0) {
            record(54, {x, y});  // EMR_LINETO across
            x = x == 140 ? 100 : 140;
        } else {
            y = y == 180 ? 20 : y + 1;
            record(54, {x == 140 ? 100 : 140, y});  // and down a unit at the side it reached
        }
    }
    record(14, {0, 16, 20});  // EMR_EOF
    ByteWriter h;
    h.u32(1);
    h.u32(88);
    for (int v : {100, 20, 140, 180}) h.i32(v);
    for (int v : {0, 0, 10000, 5000}) h.i32(v);
    h.u32(0x464D4520);
    h.u32(0x00010000);
    h.u32(uint32_t(88 + body.size()));
    h.u32(uint32_t(records + 1));
    h.u16(2);
    h.u16(0);
    for (int i = 0; i < 3; ++i) h.u32(0);
    for (int v : {1000, 1000, 250, 250}) h.i32(v);
    return h.data() + body.data();
}

// A size from /proc/self/status in KB.
qint64 StatusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Run as a child by the next test: places the picture file SCINT_MF_FILE as Images › "Insert
// graphic image from file" does, and writes what it measured to SCINT_MF_OUT (key=value
// lines) and the picture to SCINT_MF_OUT.png.
TEST(MetafileLargeDrawing, ChildPlacesOnePicture) {
    const QString file = qEnvironmentVariable("SCINT_MF_FILE");
    if (file.isEmpty()) GTEST_SKIP() << "run by ThePipelineBoundsTheWorkstation";
    const QString out = qEnvironmentVariable("SCINT_MF_OUT");
    HelperGuard deadline(QString(), test::kWaitMs);
    DisplayManager page;
    const qint64 before = StatusKb("VmRSS:");
    // The peak from here on: the test process's own start-up is not the picture's.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    const qint64 hwmstart = StatusKb("VmHWM:");
    QElapsedTimer clock;
    clock.start();
    MessageCapture messages;
    QString error;
    auto g = GraphicImage::FromFile(&page, file, 256, 256, kPictureEMF, &error);
    const qint64 ms = clock.elapsed();
    const qint64 peak = StatusKb("VmHWM:");
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    QFile o(out);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    QByteArray text;
    text += "placed=" + QByteArray(g ? "1" : "0") + '\n';
    text += "error=" + error.toUtf8() + '\n';
    text += "ms=" + QByteArray::number(ms) + '\n';
    // The growth of the workstation's memory while it placed the picture.
    text += "growthkb=" + QByteArray::number(peak - (reset ? std::min(before, hwmstart) : before)) + '\n';
    text += "helperkb=" + QByteArray::number(qint64(children.ru_maxrss)) + '\n';
    if (g) {
        text += "size=" + QByteArray::number(g->Picture().width()) + 'x' + QByteArray::number(g->Picture().height()) + '\n';
        text += "object=" + QByteArray::number(g->width) + 'x' + QByteArray::number(g->height) + '\n';
        ASSERT_TRUE(g->Picture().save(out + QStringLiteral(".png")));
    }
    o.write(text);
}

TEST(MetafileLargeDrawing, ThePipelineBoundsTheWorkstation) {
    struct Case {
        const char* what;
        int lines;
        const char* refusal;  // null: placed
    };
    const Case cases[] = {
        // A frame that claims 100 000 x 100 000 pixels, placed on the default page: rendered at
        // the page's width, not at the limit's 8192 x 8192 (256 MB of pixels).
        {"a tiny file whose frame claims 100 000 x 100 000 pixels", 0, nullptr},
        {"200 000 lines, an ordinary large drawing", 200000, nullptr},
        {"310 000 lines: more shapes than the helper renders", 310000,
         "its drawing has more than 300000 shapes, too many to show"},
        {"1 500 000 lines (24 MB): more records than the helper converts", 1500000,
         "it holds more than 1200000 records, too many to show"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        test::EmfSpec huge;
        huge.frame = {0, 0, 2645833, 2645833};  // hundredths of a millimetre
        const QString path = Write(dir, QStringLiteral("lines%1.emf").arg(c.lines),
                                   c.lines > 0 ? LineDrawing(c.lines) : test::MakeEmf(huge));
        const QString out = dir.filePath(QStringLiteral("out%1").arg(c.lines));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SCINT_MF_FILE"), path);
        env.insert(QStringLiteral("SCINT_MF_OUT"), out);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=MetafileLargeDrawing.ChildPlacesOnePicture")});
        // The stated time: placed or refused within the suite's bound for any wait, generous
        // for a sanitized build on a loaded machine (a Release helper takes a few seconds).
        ASSERT_TRUE(child.waitForFinished(test::kWaitMs)) << c.what;
        ASSERT_EQ(child.exitCode(), 0) << c.what << ": " << child.readAll().constData();
        QHash<QByteArray, QByteArray> v;
        for (const QByteArray& line : test::ReadFileBytes(out).split('\n'))
            if (line.contains('=')) v.insert(line.left(line.indexOf('=')), line.mid(line.indexOf('=') + 1));
        const qint64 growth = v.value("growthkb").toLongLong(), helper = v.value("helperkb").toLongLong();
        std::printf("[ figures  ] %s: %s in %lld ms; workstation grew %lld MB, helper peak %lld MB\n", c.what,
                    v.value("placed") == "1" ? "placed" : "refused", v.value("ms").toLongLong(), growth / 1024,
                    helper / 1024);
        if (c.refusal) {
            EXPECT_EQ(v.value("placed"), "0") << c.what;
            EXPECT_EQ(QString::fromUtf8(v.value("error")),
                      QStringLiteral("Unable to read picture %1: %2").arg(path, QLatin1String(c.refusal)))
                << c.what;
        } else if (c.lines == 0) {
            ASSERT_EQ(v.value("placed"), "1") << c.what << ": " << v.value("error").constData();
            EXPECT_EQ(v.value("size"), "768x768") << c.what;
            EXPECT_EQ(v.value("object"), "256x256") << c.what;
        } else {
            ASSERT_EQ(v.value("placed"), "1") << c.what << ": " << v.value("error").constData();
            EXPECT_EQ(v.value("size"), "378x189") << c.what;
            EXPECT_EQ(v.value("object"), "256x128") << c.what;
            const QImage picture(out + QStringLiteral(".png"));
            ASSERT_EQ(picture.size(), QSize(378, 189)) << c.what;
            // Inside the zigzag red, a few pixels outside it white.
            for (QPoint p : {QPoint(113, 94), QPoint(97, 21), QPoint(129, 167)})
                EXPECT_TRUE(Red(picture.pixel(p))) << c.what << " at " << p.x() << ", " << p.y();
            for (QPoint p : {QPoint(89, 94), QPoint(138, 94), QPoint(113, 13), QPoint(113, 176), QPoint(300, 94)})
                EXPECT_TRUE(White(picture.pixel(p))) << c.what << " at " << p.x() << ", " << p.y();
        }
        // What reached the workstation is the file, the picture and the pipe's buffers: the
        // drawing's SVG and the renderer's tree of it stayed in the helper.
        EXPECT_GT(growth, 0) << c.what;
        EXPECT_LT(growth, 160 * 1024) << c.what;
        // The helper renders a few thousand elements at a time, and no more pixels than the
        // page can show: its memory is the drawing's text and one batch's tree, not a few KB for
        // every one of 200 000 lines (a GB), nor 256 MB of pixels for a claimed frame. It reads
        // each batch twice (first to weigh what painting it costs); a sanitized helper keeps the
        // blocks the first reading freed in its quarantine, some 200 MB more.
        EXPECT_LT(helper, (c.lines == 0 ? 160 : kSanitized ? 800 : 320) * 1024) << c.what;
    }
}

// A Windows metafile of `lines` two-point polylines (META_POLYLINE, 16 bytes each) of one pen,
// zigzagging over a 1000 x 500 unit window.
QByteArray PolylineDrawing(int lines) {
    ByteWriter body;
    auto record = [&](uint16_t function, std::initializer_list<int> params) {
        body.u32(3 + uint32_t(params.size()));
        body.u16(function);
        for (int p : params) body.u16(uint16_t(p));
    };
    record(0x020B, {0, 0});                           // META_SETWINDOWORG
    record(0x020C, {500, 1000});                      // META_SETWINDOWEXT
    record(0x02FA, {0, 1, 0, 0x00FF, 0});             // META_CREATEPENINDIRECT: solid, red
    record(0x012D, {0});                              // META_SELECTOBJECT
    for (int i = 0; i < lines; ++i) {
        const int y = i % 500;
        record(0x0325, {2, 0, y, 1000, 499 - y});  // META_POLYLINE
    }
    record(0x0000, {});
    ByteWriter m;
    m.u16(1);
    m.u16(9);
    m.u16(0x0300);
    m.u32(uint32_t(9 + body.size() / 2));
    m.u16(1);
    m.u32(8);
    m.u16(0);
    return m.data() + body.data();
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

TEST(MetafileLargeDrawing, AWindowsMetafileOfLinesCostsItsLength) {
    // Twice the lines cost twice the conversion (its SVG mended in one pass), not four times.
    // Measured in this thread's processor time, the best of a few tries for each, so that a
    // loaded machine does not tell.
    const QByteArray small = PolylineDrawing(40000), large = PolylineDrawing(80000);
    const metafile::WmfFrame frame;  // the drawing's own bounds
    auto convert = [&](const QByteArray& bytes, std::string* svg) {
        const double start = ThreadSeconds();
        EXPECT_TRUE(metafile::WmfToSvg(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
                                       frame, svg));
        return ThreadSeconds() - start;
    };
    std::string svg;
    double best40 = 1e9, best80 = 1e9;
    for (int attempt = 0; attempt < 5; ++attempt) {
        best40 = std::min(best40, convert(small, &svg));
        best80 = std::min(best80, convert(large, &svg));
        // Only linearity ends the tries early: a loaded machine can make one pair look like the
        // square, never make a square cost look linear.
        if (attempt >= 1 && best80 <= 2.5 * best40) break;
    }
    std::printf("[ figures  ] 40 000 lines in %.3f s, 80 000 in %.3f s of processor time: %.2f times\n", best40, best80,
                best80 / best40);
    EXPECT_LE(best80 / best40, 2.5);
    // Every line is there, each left unfilled.
    size_t lines = 0, unfilled = 0;
    for (size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) {
        ++lines;
        unfilled += std::string_view(svg).substr(at).starts_with("<polyline fill=\"none\"");
    }
    EXPECT_EQ(lines, 80000u);
    EXPECT_EQ(unfilled, lines);
}

TEST(MetafileLargeDrawing, RecordsAndShapesAreCountedUpToTheLimit) {
    const QByteArray emf = test::MakeEmf({});  // the header, four drawing records, the end record
    test::WmfSpec plain;
    plain.placeable = false;
    const QByteArray wmf = test::MakeWmf({});  // eight records after the placeable and META headers
    auto u = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
    struct Records {
        const char* what;
        QByteArray bytes;
        bool emf;
        size_t limit, count;
    };
    const Records records[] = {
        {"EMF", emf, true, 100, 6},
        {"EMF past the limit", emf, true, 3, 4},
        {"WMF, placeable", wmf, false, 100, 8},
        {"WMF", test::MakeWmf(plain), false, 100, 8},
        {"WMF past the limit", wmf, false, 2, 3},
        {"EMF whose third record runs past the end", emf.left(88 + 24 + 6), true, 100, 2},
        {"WMF of a header only", wmf.left(40), false, 100, 0},
    };
    for (const Records& c : records)
        EXPECT_EQ(metafile::CountRecords(u(c.bytes), size_t(c.bytes.size()), c.emf, c.limit), c.count) << c.what;
    struct Shapes {
        const char* svg;
        size_t limit, count;
    };
    // What the user drew: neither the document's own elements (its root, its groups) nor what
    // its definitions hold (libemf2svg writes a clip path for each clip state).
    const Shapes shapes[] = {
        {"<?xml version=\"1.0\"?>\n<svg><g><path d=\"M 0,0 L 1,1\"/><text>a &lt; b<tspan>c</tspan></text></g></svg>",
         100, 2},
        {"<svg><path/><path/><path/><path/></svg>", 2, 3},
        {"<svg width=\"10\"><g transform=\"translate(1,1)\"><rect/><ellipse/></g></svg>", 2, 2},  // exactly the limit
        {"<svg><defs><clipPath id=\"a\"><path d=\"M 0,0 L 9,9 Z\"/></clipPath></defs><defs><clipPath id=\"b\"><rect/>"
         "</clipPath></defs><path clip-path=\"url(#b)\"/></svg>",
         1, 1},
        {"<svg><polyline/><polygon/><line/><circle/><image/><use/><g/></svg>", 100, 6},
        {"<!DOCTYPE svg><svg/>", 100, 0},
        {"", 100, 0},
        {"<", 100, 0},
    };
    for (const Shapes& c : shapes)
        EXPECT_EQ(metafile::CountSvgShapes(c.svg, c.limit), c.count) << c.svg;

    // Text as the converters hand it to the renderer: a Windows metafile's text with a distance
    // for each character a character at a time; characters no more than a record holds.
    ByteWriter ext;  // META_EXTTEXTOUT: y, x, length, options, the rectangle the options ask for, "abc"
    for (int v : {10, 10, 3, 4 /* ETO_CLIPPED */, 0, 0, 50, 50}) ext.u16(uint16_t(v));
    ext.bytes(QByteArray("abc", 4));
    ByteWriter emftext;  // EMR_EXTTEXTOUTW: bounds, mode, scales, then the text's reference and nChars
    for (int v : {0, 0, 9, 9, 1, 0, 0, 10, 10, 5, 76, 0, 0, 0, 0, 0, 0}) emftext.i32(v);
    emftext.bytes(QByteArray("H\0e\0l\0l\0o\0\0\0", 12));
    ByteWriter poly;  // EMR_POLYTEXTOUTW: bounds, mode, scales, two texts of 2 and 4 characters
    for (int v : {0, 0, 9, 9, 1, 0, 0, 2}) poly.i32(v);
    for (int n : {2, 4})
        for (int v : {10, 10, n, 0, 0, 0, 0, 0, 0, 0}) poly.i32(v);
    struct Text {
        const char* what;
        QByteArray bytes;
        bool emf;
        size_t runs, characters;
    };
    const Text texts[] = {
        {"WMF TEXTOUT", test::WmfRecords().Add(0x0521, {5, 'H' | 'e' << 8, 'l' | 'l' << 8, 'o', 10, 10}).File(), false, 1,
         5},
        {"WMF EXTTEXTOUT with its rectangle", test::WmfRecords().Add(0x0A32, ext.data()).File(), false, 1, 3},
        {"WMF EXTTEXTOUT with a distance for each character",
         test::WmfRecords().Add(0x0A32, ext.data() + QByteArray(6, '\x08')).File(), false, 3, 3},
        {"WMF TEXTOUT that claims more characters than it holds", test::WmfRecords().Add(0x0521, {4000, 0, 10, 10}).File(),
         false, 1, 14},
        {"EMF EXTTEXTOUTW", test::EmfRecords().Add(84, emftext.data()).File(), true, 1, 5},
        {"EMF POLYTEXTOUTW", test::EmfRecords().Add(97, poly.data()).File(), true, 2, 6},
        {"EMF SMALLTEXTOUT", test::EmfRecords().Add(108, {10, 10, 7, 0, 0}).File(), true, 1, 7},
        {"no text", emf, true, 0, 0},
    };
    for (const Text& c : texts) {
        const metafile::TextCount n = metafile::CountText(u(c.bytes), size_t(c.bytes.size()), c.emf);
        EXPECT_EQ(n.runs, c.runs) << c.what;
        EXPECT_EQ(n.characters, c.characters) << c.what;
    }
}

// Placed on the default page of 768 x 1024, as Images › "Insert graphic image from file" places
// it: the picture, or the message that refused it.
QImage PlaceOnDefaultPage(const QString& path, int kind, QString* message) {
    DisplayManager page;
    MessageCapture messages;
    auto g = GraphicImage::FromFile(&page, path, 256, 256, kind);
    *message = messages.Messages().join(QStringLiteral("; "));
    return g ? g->Picture() : QImage();
}

// An EMR_STRETCHDIBITS of a 24-bit bitmap of w x h pixels drawn onto 100 x 100 device pixels,
// its header declaring the pixels and the record holding none of them.
QByteArray Stretched(int w, int h) {
    ByteWriter r;
    for (int v : {0, 0, 99, 99, 0, 0, 0, 0, w, h}) r.i32(v);      // bounds, destination, source
    for (uint32_t v : {80u, 40u, 120u, 0u, 0u, 0x00CC0020u}) r.u32(v);  // the bitmap's four, usage, ROP
    r.i32(100);
    r.i32(100);
    for (uint32_t v : {40u, uint32_t(w), uint32_t(h)}) r.u32(v);  // BITMAPINFOHEADER
    r.u16(1);
    r.u16(24);
    for (int i = 0; i < 6; ++i) r.u32(0);
    return r.data();
}

// Square pictures, rendered at the default page's largest, 768 x 768: enhanced metafiles of
// 300 mm (1200 device pixels) and Windows metafiles of 3000 units at 254 to the inch.
test::EmfHeaderSpec SquareEmf() {
    test::EmfHeaderSpec square;
    const int bounds[4] = {0, 0, 1199, 1199}, frame[4] = {0, 0, 30000, 30000};
    std::copy(bounds, bounds + 4, square.bounds);
    std::copy(frame, frame + 4, square.frame);
    return square;
}

test::WmfHeaderSpec SquareWmf() {
    test::WmfHeaderSpec wmfsquare;
    const int box[4] = {0, 0, 3000, 3000};
    std::copy(box, box + 4, wmfsquare.box);
    wmfsquare.inch = 254;
    return wmfsquare;
}

void WmfSquareStart(test::WmfRecords& r) {
    r.Add(test::meta::kSetWindowOrg, {0, 0});
    r.Add(test::meta::kSetWindowExt, {3000, 3000});
}

QString TooComplex() { return QStringLiteral("too complex to draw within 30 s: "); }

const QRgb kLastColour = qRgb(0x20, 0x60, 0xff);

struct LargeDrawing {
    const char* what;
    int kind;
    std::function<QByteArray()> make;
    QString refusal;  // empty: placed
    QPoint at = {};   // placed: a pixel in `colour`
    QRgb colour = 0;
};

std::vector<LargeDrawing> PlacedLargeDrawings() {
    return {
        // libwmf gathers every distinct colour in a table it searches linearly: a million took
        // a quarter of an hour.
        {"a Windows metafile of 1 000 000 distinct text colours", kPictureWMF,
         [=] {
             test::WmfRecords r;
             WmfSquareStart(r);
             for (int i = 0; i < 1000000; ++i) r.Add(test::meta::kSetTextColor, {i & 0xFFFF, i >> 16});
             const uint32_t c = test::ColorRef(kLastColour);
             r.Add(test::meta::kSetTextColor, {int(c & 0xFFFF), int(c >> 16)});
             r.Add(test::meta::kCreateBrushIndirect, {0, int(c & 0xFFFF), int(c >> 16), 0});
             r.Add(test::meta::kSelectObject, {0});
             r.Add(test::meta::kRectangle, {2000, 2000, 1000, 1000});
             return r.File(SquareWmf());
         },
         {}, {384, 384}, kLastColour},
        // Each clip state is a definition, not a shape.
        {"one line inside 100 000 clip states", kPictureEMF,
         [=] {
             test::EmfRecords r;
             test::EmfPenAndBrush(r, 24, kRed, kRed);
             for (int i = 0; i < 100000; ++i) r.Add(30, {i % 100, i % 100, 1200 - i % 100, 1200 - i % 100});
             r.Add(test::emr::kMoveToEx, {0, 600});
             r.Add(test::emr::kLineTo, {1199, 600});
             return r.File(SquareEmf());
         },
         {}, {384, 384}, kRed},
        // LibreOffice gives each character of its text a distance, which libwmf draws one by
        // one: its A4 page of 7-point text holds 16 672 of them.
        {"16 672 characters each drawn on its own", kPictureWMF,
         [=] {
             test::WmfRecords r;
             WmfSquareStart(r);
             for (int i = 0; i < 2084; ++i) {
                 ByteWriter w;
                 for (int v : {(i % 70) * 40, (i / 70) * 90, 8, 0}) w.i16(int16_t(v));  // y, x, length, options
                 w.bytes("Renal sc");
                 for (int k = 0; k < 8; ++k) w.i16(10);
                 r.Add(test::meta::kExtTextOut, w.data());
             }
             const uint32_t c = test::ColorRef(kLastColour);
             r.Add(test::meta::kCreateBrushIndirect, {0, int(c & 0xFFFF), int(c >> 16), 0});
             r.Add(test::meta::kSelectObject, {0});
             r.Add(test::meta::kRectangle, {2000, 2000, 1000, 1000});
             return r.File(SquareWmf());
         },
         {}, {384, 384}, kLastColour},
        // A phone's photo of 4032 x 3024 pixels (12.2 million), here as one 8-bit bitmap in runs.
        {"a photo of 4032 x 3024 pixels", kPictureEMF,
         [=] {
             ByteWriter runs;
             for (int row = 0; row < 3024; ++row) {
                 for (int left = 4032; left > 0; left -= 255) {
                     runs.u8(uint8_t(std::min(left, 255)));
                     runs.u8(1);
                 }
                 runs.u16(0);  // end of line
             }
             runs.u8(0);
             runs.u8(1);  // end of bitmap
             ByteWriter r;
             const uint32_t bmi = 40 + 8;
             for (int v : {0, 0, 1199, 1199, 0, 0, 0, 0, 4032, 3024}) r.i32(v);
             for (uint32_t v : {80u, bmi, 80u + bmi, uint32_t(runs.size()), 0u, 0x00CC0020u}) r.u32(v);
             r.i32(1200);
             r.i32(1200);
             for (uint32_t v : {40u, 4032u, 3024u}) r.u32(v);
             r.u16(1);
             r.u16(8);
             for (uint32_t v : {1u /* BI_RLE8 */, uint32_t(runs.size()), 0u, 0u, 2u, 0u}) r.u32(v);
             for (QRgb colour : {kRed, kLastColour})
                 for (int v : {qBlue(colour), qGreen(colour), qRed(colour), 0}) r.u8(uint8_t(v));
             r.bytes(runs.data());
             while (r.size() % 4) r.u8(0);
             return test::EmfRecords().Add(81, r.data()).File(SquareEmf());
         },
         {}, {384, 384}, kLastColour},
    };
}

std::vector<LargeDrawing> RefusedLargeDrawings() {
    return {
        // Refused before any of it is converted or painted, saying why.
        {"200 000 nested saved states", kPictureWMF,
         [=] {
             test::WmfRecords r;
             WmfSquareStart(r);
             for (int i = 0; i < 200000; ++i) r.Add(test::meta::kSaveDc, {});
             r.Add(test::meta::kRectangle, {2000, 2000, 1000, 1000});
             return r.File(SquareWmf());
         },
         TooComplex() + QStringLiteral("the converter cannot keep track of its saved states, fonts and regions in time")},
        // A run of text costs what four characters cost: 29 600 runs of one character are
        // what 12 000 runs with 100 000 characters between them cost.
        {"29 601 runs of text", kPictureWMF,
         [=] {
             test::WmfRecords r;
             WmfSquareStart(r);
             for (int i = 0; i < 29601; ++i) test::WmfText(r, i % 2000, i % 2900, "x");
             return r.File(SquareWmf());
         },
         TooComplex() + QStringLiteral("its 29601 runs of text with 29601 characters would take longer to draw than that")},
        {"100 001 characters in one run", kPictureEMF,
         [=] {
             ByteWriter w;
             for (int v : {0, 0, -1, -1, 2}) w.i32(v);  // bounds, graphics mode
             w.f32(1);
             w.f32(1);
             for (int v : {10, 10, 100001, 76, 0, 0, 0, 0, 0, 0}) w.i32(v);  // EMRTEXT without distances
             w.zeros(2 * 100001 + 2);
             return test::EmfRecords().Add(84, w.data()).File(SquareEmf());
         },
         TooComplex() + QStringLiteral("its run of text with 100001 characters would take longer to draw than that")},
        // Text that costs too much to paint is named as text, not as the lines of its glyphs.
        {"3000 runs of a letter over most of the picture", kPictureWMF,
         [=] {
             test::WmfRecords r;
             WmfSquareStart(r);
             ByteWriter f;
             f.i16(-2400);
             for (int i = 0; i < 3; ++i) f.i16(0);
             f.i16(400);
             for (int i = 0; i < 8; ++i) f.u8(0);
             f.rawText("Arial", 32);
             r.Add(test::meta::kCreateFontIndirect, f.data());
             r.Add(test::meta::kSelectObject, {0});
             for (int i = 0; i < 3000; ++i) test::WmfText(r, 100, 100, "W");
             return r.File(SquareWmf());
         },
         TooComplex() + QStringLiteral("its 3000 runs of text would cover the picture ")},
        {"40 000 rectangles that each fill the picture", kPictureEMF,
         [=] {
             test::EmfRecords r;
             test::EmfPenAndBrush(r, 1, kRed, kRed);
             for (int i = 0; i < 40000; ++i) r.Add(43, {0, 0, 1200, 1200});  // EMR_RECTANGLE
             return r.File(SquareEmf());
         },
         TooComplex() + QStringLiteral("its 40000 filled shapes and texts would cover the picture 40000 times over")},
        // A line wider than a pixel that is not one straight band is drawn as an outline Qt
        // fills: eight times the cost of a thin one, whatever its width (1.92 pixels here).
        {"20 000 slanting lines two pixels wide", kPictureEMF,
         [=] {
             test::EmfRecords r;
             test::EmfPenAndBrush(r, 3, kRed, kRed, 0x000 /* round ends */);
             for (int i = 0; i < 20000; ++i) {
                 r.Add(test::emr::kMoveToEx, {0, i % 1100});
                 r.Add(test::emr::kLineTo, {1199, i % 1100 + 50});
             }
             return r.File(SquareEmf());
         },
         TooComplex() + QStringLiteral("its 20000 lines would run across the picture %1 times over")
                       .arg(std::llround(20000 * std::hypot(1199 * 0.64, 50 * 0.64) / 768))},
        // A pen wider than the picture paints all of it from a line a few pixels long (its ends
        // and joins) and from a line beside the picture: each costs the picture's pixels, not
        // its length within the picture. Drawn, the first took more than the 30 s.
        {"41 000 short lines of a pen wider than the picture", kPictureEMF,
         [=] {
             test::EmfRecords r;
             test::EmfPenAndBrush(r, 4000, kRed, kRed, 0x000 /* round ends */);
             for (int i = 0; i < 41000; ++i) r.Points16(87 /* EMR_POLYLINE16 */, {600, 600, 601, 601, 602, 600});
             return r.File(SquareEmf());
         },
         TooComplex() + QStringLiteral("its 41000 lines would cover the picture 41000 times over")},
        {"41 000 lines beside the picture of a pen wider than the picture", kPictureEMF,
         [=] {
             test::EmfRecords r;
             test::EmfPenAndBrush(r, 4000, kRed, kRed);
             for (int i = 0; i < 41000; ++i) r.Points16(87 /* EMR_POLYLINE16 */, {0, -50, 1199, -50});
             return r.File(SquareEmf());
         },
         TooComplex() + QStringLiteral("its 41000 lines would cover the picture 41000 times over")},
        // Bitmaps cost the pixels they hold, whatever they are shown at: refused before they are
        // read, whether the file holds their pixels or not.
        {"two bitmaps of 3000 x 3000 pixels", kPictureEMF,
         [=] {
             test::EmfRecords r;
             for (int i = 0; i < 2; ++i) r.Add(81, Stretched(3000, 3000));
             return r.File(SquareEmf());
         },
         TooComplex() + QStringLiteral("its 2 bitmaps hold 18.0 million pixels, more than the 12.5 million that can be drawn "
                                  "in that time")},
        // Each part drawn within a clip region of its own is a batch of its own for the
        // renderer, which costs beyond what it paints.
        {"50 000 rectangles each in a clip region of its own", kPictureEMF,
         [=] {
             test::EmfRecords r;
             test::EmfPenAndBrush(r, 1, kRed, kRed);
             for (int i = 0; i < 50000; ++i) {
                 const int x = (i * 37) % 1100, y = (i * 91) % 1100;
                 r.Add(33, {});                                // EMR_SAVEDC
                 r.Add(30, {x, y, x + 50 + i % 7, y + 50});    // EMR_INTERSECTCLIPRECT
                 r.Add(43, {x - 10, y - 10, x + 60, y + 60});  // EMR_RECTANGLE
                 r.Add(34, {-1});                              // EMR_RESTOREDC
             }
             return r.File(SquareEmf());
         },
         TooComplex() + QStringLiteral("its 50000 parts drawn within clip regions or with patterns would take longer to draw "
                                  "than that")},
        // A region whose rectangles lie side by side costs Qt's raster engine the square of how
        // many cross each row, for every part drawn within it: 16 of 1000 rectangles, 300 on a
        // row, each around a rectangle of its own.
        {"16 clip regions of 1000 rectangles side by side", kPictureEMF,
         [=] {
             test::EmfRecords r;
             test::EmfPenAndBrush(r, 1, kRed, kRed);
             for (int i = 0; i < 16; ++i) {
                 ByteWriter w;
                 w.u32(32 + 16 * 1000);  // cbRgnData
                 w.u32(5);               // RGN_COPY
                 for (uint32_t v : {32u, 1u, 1000u, 16000u}) w.u32(v);
                 for (int v : {0, 0, 1200, 1200}) w.i32(v);
                 for (int k = 0; k < 1000; ++k) {
                     const int x = k % 300 * 4, y = k / 300 * 300;
                     for (int v : {x, y, x + 2, y + 150 + (k == 999 ? i : 0)}) w.i32(v);
                 }
                 r.Add(75, w.data());  // EMR_EXTSELECTCLIPRGN
                 r.Add(43, {0, 0, 1100, 1100});
             }
             return r.File(SquareEmf());
         },
         TooComplex() + QStringLiteral("its 16 parts drawn within clip regions or with patterns would take longer to draw "
                                  "than that")},
        // 16 x 2^60 pixels is 2^64: counted without wrapping to 0.
        {"sixteen bitmaps of 2^30 x 2^30 pixels", kPictureEMF,
         [=] {
             test::EmfRecords r;
             for (int i = 0; i < 16; ++i) r.Add(81, Stretched(1 << 30, 1 << 30));
             return r.File(SquareEmf());
         },
         TooComplex() + QStringLiteral("its 16 bitmaps hold more than 4294967.3 million pixels, more than the 12.5 million that "
                                  "can be drawn in that time")},
    };
}

TEST(MetafileLargeDrawing, WhatTakesTimeIsBoundedBeforeItIsSpentAndARefusalSaysWhy) {
    std::vector<LargeDrawing> cases = PlacedLargeDrawings();
    for (LargeDrawing& c : RefusedLargeDrawings()) cases.push_back(std::move(c));
    QTemporaryDir dir;
    for (const LargeDrawing& c : cases) {
        const QString path = Write(dir, QStringLiteral("drawing%1").arg(c.kind == kPictureEMF ? ".emf" : ".wmf"), c.make());
        QString message;
        const QImage picture = PlaceOnDefaultPage(path, c.kind, &message);
        if (!c.refusal.isEmpty()) {
            EXPECT_TRUE(picture.isNull()) << c.what;
            const QString expected = QStringLiteral("Unable to read picture %1: %2").arg(path, c.refusal);
            // A refusal that ends in a space goes on with the drawing's own figure.
            if (c.refusal.endsWith(' '))
                EXPECT_TRUE(message.startsWith(expected) && message.endsWith(QLatin1String(" times over")))
                    << c.what << ": " << message.toStdString();
            else
                EXPECT_EQ(message.toStdString(), expected.toStdString()) << c.what;
            continue;
        }
        ASSERT_FALSE(picture.isNull()) << c.what << ": " << message.toStdString();
        EXPECT_EQ(picture.size(), QSize(768, 768)) << c.what;
        const QRgb p = picture.pixel(c.at);
        EXPECT_LE(std::max({std::abs(qRed(p) - qRed(c.colour)), std::abs(qGreen(p) - qGreen(c.colour)),
                            std::abs(qBlue(p) - qBlue(c.colour))}),
                  1)
            << c.what << ": " << QString::number(p & 0xFFFFFF, 16).toStdString();
    }
}

// ======================================================================== the helper's answer

// A stand-in for the helper: a shell script that notes its process ID in `pidfile` and runs
// `body`; `answer` is a file it may send.
QString StandIn(const QTemporaryDir& dir, const QString& name, const QString& body) {
    const QString path = dir.filePath(name);
    const QString script = QStringLiteral("#!/bin/sh\necho $$ > '%1.pid'\n%2\n").arg(path, body);
    test::WriteFileBytes(path, script.toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

bool ProcessGone(const QString& pidfile) {
    const pid_t pid = pid_t(test::ReadFileBytes(pidfile, "0").trimmed().toInt());
    return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH;
}

QByteArray Answer(QSize rendered, QSize own, qsizetype pixels) {
    ByteWriter w;
    w.bytes(QByteArray("SMFP"));
    for (int v : {rendered.width(), rendered.height(), own.width(), own.height(), 0}) w.u32(uint32_t(v));
    return w.data() + QByteArray(pixels * 4, char(0xFF));
}

// The refusal of a helper the wall clock ends: the computer was too busy to give it its time.
QString Busy(int seconds) {
    return QStringLiteral("the computer was too busy to convert it within %1 s; try again when it is less busy").arg(seconds);
}

TEST(MetafileHelper, WhatTheHelperAnswersIsBoundedAndAHelperThatHangsIsStoppedAtTheDeadline) {
    QTemporaryDir dir;
    const QString picture = Write(dir, QStringLiteral("logo.emf"), test::MakeEmf({}));  // 378 x 189
    const QString whole = dir.filePath(QStringLiteral("whole.bin"));
    test::WriteFileBytes(whole, Answer({378, 189}, {378, 189}, 378 * 189));
    const QString huge = dir.filePath(QStringLiteral("huge.bin"));
    test::WriteFileBytes(huge, Answer({100000, 100000}, {100000, 100000}, 0));
    const QString other = dir.filePath(QStringLiteral("other.bin"));
    test::WriteFileBytes(other, Answer({200, 100}, {378, 189}, 200 * 100));
    const QString part = dir.filePath(QStringLiteral("part.bin"));
    test::WriteFileBytes(part, Answer({378, 189}, {378, 189}, 1000));
    struct Case {
        const char* what;
        QString body;
        int deadlinems;
        QString reason;
    };
    const Case cases[] = {
        // A look-up on a hung mount: no processor time, so only the workstation's clock ends it.
        {"sleeps before reading the file", QStringLiteral("exec sleep 600"), 1000, Busy(6)},
        {"sends half an answer and sleeps", QStringLiteral("cat > /dev/null; head -c 10 '%1'; exec sleep 600").arg(whole),
         1500, Busy(9)},
        {"sends the picture and does not end", QStringLiteral("cat > /dev/null; cat '%1'; exec sleep 600").arg(whole), 1000,
         Busy(6)},
        // Without a deadline in the way: each is judged by what it sent.
        {"claims a picture of 100000 x 100000", QStringLiteral("cat > /dev/null; cat '%1'").arg(huge), test::kWaitMs,
         QStringLiteral("the converter cannot read it")},
        {"sends another size than the one asked", QStringLiteral("cat > /dev/null; cat '%1'").arg(other), test::kWaitMs,
         QStringLiteral("the converter cannot read it")},
        {"sends too few pixels", QStringLiteral("cat > /dev/null; cat '%1'").arg(part), test::kWaitMs,
         QStringLiteral("the converter cannot read it")},
        {"sends too many pixels", QStringLiteral("cat > /dev/null; cat '%1' '%1'").arg(whole), test::kWaitMs,
         QStringLiteral("the converter cannot read it")},
        {"refuses a drawing of too many shapes", QStringLiteral("cat > /dev/null; exit 13"), test::kWaitMs,
         QStringLiteral("its drawing has more than 300000 shapes, too many to show")},
        {"runs out of memory", QStringLiteral("cat > /dev/null; exit 14"), test::kWaitMs,
         QStringLiteral("its drawing needs more memory than the converter may use")},
        {"crashes", QStringLiteral("cat > /dev/null; kill -SEGV $$"), test::kWaitMs,
         QStringLiteral("the metafile is damaged (the converter stopped on it)")},
    };
    DisplayManager page;
    int n = 0;
    for (const Case& c : cases) {
        const QString helper = StandIn(dir, QStringLiteral("helper%1").arg(++n), c.body);
        HelperGuard guard(helper, c.deadlinems);
        MessageCapture messages;
        EXPECT_FALSE(GraphicImage::FromFile(&page, picture, 256, 256, 0)) << c.what;
        ASSERT_EQ(messages.Messages().size(), 1) << c.what;
        EXPECT_EQ(messages.Messages()[0], QStringLiteral("Unable to read picture %1: %2").arg(picture, c.reason))
            << c.what;
        EXPECT_TRUE(ProcessGone(helper + QStringLiteral(".pid"))) << c.what << ": the stand-in still runs";
    }
    // The same stand-in sending the whole picture and ending is taken.
    HelperGuard guard(StandIn(dir, QStringLiteral("good"), QStringLiteral("cat > /dev/null; cat '%1'").arg(whole)),
                      test::kWaitMs);
    MessageCapture messages;
    auto g = GraphicImage::FromFile(&page, picture, 256, 256, 0);
    ASSERT_TRUE(g) << messages.Messages().join("; ").toStdString();
    EXPECT_EQ(g->Picture().size(), QSize(378, 189));
    EXPECT_EQ(g->Picture().pixel(10, 10), qRgb(255, 255, 255));
}

// ======================================================================== processor time and the wall clock

TEST(MetafileHelper, TheHelpersLimitIsItsProcessorTimeWhileABusyComputerIsWaitedFor) {
    QTemporaryDir dir;
    const QString picture = Write(dir, QStringLiteral("logo.emf"), test::MakeEmf({}));  // 378 x 189
    const QString whole = dir.filePath(QStringLiteral("whole.bin"));
    test::WriteFileBytes(whole, Answer({378, 189}, {378, 189}, 378 * 189));
    DisplayManager page;
    {
        // A helper that gets its second of processor time slowly, as on a computer busy with
        // other work (it sleeps 3 s): it is waited for, six times its time on the wall clock.
        HelperGuard guard(StandIn(dir, QStringLiteral("busy"), QStringLiteral("cat > /dev/null; sleep 3; cat '%1'").arg(whole)),
                          1000);
        MessageCapture messages;
        auto g = GraphicImage::FromFile(&page, picture, 256, 256, 0);
        ASSERT_TRUE(g) << messages.Messages().join("; ").toStdString();
        EXPECT_EQ(g->Picture().size(), QSize(378, 189));
    }
    {
        // The real helper, given a second of processor time for a drawing that takes longer
        // (200 000 lines, which the limits admit), ends itself there; the wall clock is left
        // wide open, so that only the processor time ends it.
        HelperGuard guard(QString(), 1000);
        SetMetafileDeadline(1000, test::kWaitMs);
        const QString lines = Write(dir, QStringLiteral("lines.emf"), LineDrawing(200000));
        MessageCapture messages;
        EXPECT_FALSE(GraphicImage::FromFile(&page, lines, 256, 256, 0));
        EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Unable to read picture %1: too complex to draw within 30 s: "
                                                                  "the converter did not finish it in that much of the "
                                                                  "computer's time")
                                                       .arg(lines)});
    }
}

// ======================================================================== the user's locale

TEST(MetafileHelper, APictureIsDrawnAlikeWhateverTheUsersLocale) {
    // The converting libraries print the SVG's numbers with printf: in a locale that writes a
    // decimal comma they would write "10,5" for 10.5, and the drawing fall apart.
    const locale_t comma = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(nullptr));
    if (!comma) GTEST_SKIP() << "no de_DE.UTF-8 locale on this computer";
    freelocale(comma);
    QTemporaryDir dir;
    test::EmfRecords r;
    test::EmfPenAndBrush(r, 3, qRgb(0, 0, 255), kRed);
    r.Add(43, {20, 20, 171, 91});  // EMR_RECTANGLE
    r.Add(test::emr::kMoveToEx, {10, 150});
    r.Add(test::emr::kLineTo, {390, 163});
    const QString path = Write(dir, QStringLiteral("drawing.emf"), r.File());
    auto draw = [&](const char* locale) {
        const QByteArray saved = qgetenv("LC_ALL");
        qputenv("LC_ALL", locale);
        MetafileFailure failure;
        QSize size;
        const QImage picture = LoadMetafile(path, kPictureEMF, {int64_t{8192} * 8192, QSize()}, &size, &failure);
        qputenv("LC_ALL", saved);
        EXPECT_FALSE(picture.isNull()) << locale << ": " << failure.why.toStdString();
        return picture;
    };
    const QImage c = draw("C.UTF-8"), german = draw("de_DE.UTF-8");
    ASSERT_FALSE(c.isNull());
    EXPECT_TRUE(c == german) << "drawn otherwise in a German locale";
    EXPECT_TRUE(Red(c.pixel(90, 50)));
}

// ======================================================================== files that are no file

// Opens each FIFO for writing after a generous bound and closes it again, which ends an open
// or a read that waits for a writer: a test that would hang fails instead.
class FifoWatchdog {
public:
    explicit FifoWatchdog(QStringList fifos) : fifos_(std::move(fifos)), thread_([this] { Run(); }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool Fired() const { return fired_; }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) return;
        fired_ = true;
        for (const QString& f : fifos_) {
            const int fd = ::open(QFile::encodeName(f).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    QStringList fifos_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

TEST(PictureFiles, APictureThatIsNoRegularFileIsRefusedAtOnceWithAMessageNamingIt) {
    QTemporaryDir dir;
    QStringList fifos;
    for (const char* name : {"drawing.emf", "drawing.wmf", "photo.png", "photo.jpg", "scan.bmp"}) {
        fifos << dir.filePath(QLatin1String(name));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifos.last()).constData(), 0600), 0) << name;
    }
    const QString folder = dir.filePath(QStringLiteral("folder.png"));
    ASSERT_TRUE(QDir().mkdir(folder));
    FifoWatchdog watchdog(fifos);
    DisplayManager page;
    for (const QString& path : fifos + QStringList{folder}) {
        MessageCapture messages;
        EXPECT_FALSE(GraphicImage::FromFile(&page, path, 256, 256, 0)) << path.toStdString();
        ASSERT_EQ(messages.Messages().size(), 1) << path.toStdString();
        EXPECT_EQ(messages.Messages()[0], QStringLiteral("Unable to read picture %1: it is not a regular file").arg(path));
        ASSERT_FALSE(watchdog.Fired()) << path.toStdString() << " blocked until a writer came";
    }
    // A missing file is told as such.
    MessageCapture messages;
    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    EXPECT_FALSE(GraphicImage::FromFile(&page, missing, 256, 256, 0));
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Unable to read picture %1: it cannot be opened").arg(missing)});
}

// ======================================================================== the picture limit

QByteArray PictureFile(QSize size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The left tenth red, for where the picture lands after scaling.
    QPainter(&image).fillRect(0, 0, size.width() / 10, size.height(), Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST(PictureLimit, EveryPictureIsKeptWithin8192PixelsOnEitherSide) {
    // A banner 6350 mm x 800 mm: 24000 x 3024 pixels at 96 per inch, kept at 8192 x 1032
    // (by a count of 8192 x 8192 pixels it would be about 23 000 x 2 900, 262 MB).
    test::EmfSpec banner;
    banner.frame = {0, 0, 635000, 80000};
    banner.bounds = {0, 0, 25399, 3199};
    banner.rect = {0, 0, 2540, 3200};  // the left tenth
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QString path;
        QSize picture;
        QSize object;  // asked for 256 x 256
    };
    const Case cases[] = {
        {"banner metafile", Write(dir, QStringLiteral("banner.emf"), test::MakeEmf(banner)), {8192, 1032},
         {256, (256 * 3024 / 24000 + 2) / 4 * 4}},
        {"wide bitmap", Write(dir, QStringLiteral("wide.bmp"), PictureFile({8400, 840}, "BMP")), {8192, 819},
         {256, (256 * 840 / 8400 + 2) / 4 * 4}},
        {"tall PNG", Write(dir, QStringLiteral("tall.png"), PictureFile({84, 8400}, "PNG")), {81, 8192},
         {(256 * 84 / 8400 + 2) / 4 * 4, 256}},
        {"PNG within the limit", Write(dir, QStringLiteral("within.png"), PictureFile({8192, 64}, "PNG")), {8192, 64},
         {256, (256 * 64 / 8192 + 2) / 4 * 4}},
    };
    // The largest page, which can show a picture at the limit (a metafile is rendered no larger
    // than its page can show it).
    DisplayManager page;
    page.SetPageSize(8192, 8192);
    for (const Case& c : cases) {
        MessageCapture messages;
        auto g = GraphicImage::FromFile(&page, c.path, 256, 256, 0);
        ASSERT_TRUE(g) << c.what << ": " << messages.Messages().join("; ").toStdString();
        EXPECT_EQ(g->Picture().size(), c.picture) << c.what;
        EXPECT_EQ(QSize(g->width, g->height), c.object) << c.what;
        // The left tenth red, the rest white.
        const QImage& p = g->Picture();
        EXPECT_TRUE(Red(p.pixel(p.width() / 20, p.height() / 2))) << c.what;
        EXPECT_TRUE(White(p.pixel(p.width() / 2, p.height() / 2))) << c.what;
    }
    // A picture from the clipboard is brought within the limit as well.
    QImage clip(9000, 90, QImage::Format_ARGB32);
    clip.fill(Qt::white);
    auto g = GraphicImage::FromPicture(&page, clip, 9000, 90, kPictureBitmap);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Picture().size(), QSize(8192, 81));
    EXPECT_EQ(QSize(g->width, g->height), QSize(9000, 92));  // the aspect of the picture as it came
    // A report's picture record beyond the limit is no record a page writes.
    ByteWriter pixels;
    for (int i = 0; i < 9000; ++i) pixels.u32(0xFFFFFFFF);
    ByteReader r(pixels.data());
    QString error;
    EXPECT_FALSE(GraphicImage::FromPixels(&page, r, 9000, 1, &error));
    EXPECT_EQ(error, QStringLiteral("The picture record has an impossible size 9000 x 1"));
}

}  // namespace
}  // namespace scint
