// Page objects of the report page and their report records: RGB and graphic images, the
// study header, text fields, footers and report panels.
#include "display/displaymanager.h"
#include "display/footer.h"
#include "display/graphicimage.h"
#include "display/reportpanel.h"
#include "display/rgbimage.h"
#include "display/studyheader.h"
#include "display/textfield.h"
#include "displaytestutil.h"
#include "platform/binio.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "store/datasetfile.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace scint;
using scint::test::ScriptedProtocol;

namespace {

// Registers whose text is "R<n>", except those a test sets.
class Registers : public PageHost {
public:
    // A register missing from regs answers with its own number as text, so an expected string such
    // as "first R12" shows which register was asked for.
    QString ScratchpadRegister(int n) const override { return regs.value(n, QStringLiteral("R%1").arg(n)); }
    QMap<int, QString> regs;
};

// Runs Save into memory at kReportRevision and returns just the bytes it wrote. Tests compare
// these byte for byte, or hand them to a FromReport to check that reading and writing agree.
QByteArray Saved(DisplayObject& o) {
    ByteWriter w;
    o.Save(w, kReportRevision);
    return w.data();
}

// An RGB frame whose pixel (x, y) is (x, y, x + y) modulo 256.
QByteArray RGBFrame(int w, int h, int salt = 0) {
    // Three bytes per pixel and no padding between rows, so with w = 64 pixel (2, 1) starts at
    // byte 3 * (64 + 2) = 198.
    QByteArray b(w * h * 3, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            char* p = b.data() + 3 * (y * w + x);
            // The salt shifts the first channel alone, which lets a test tell two frames apart:
            // with salt 50, pixel (3, 0) has red 53 instead of 3.
            p[0] = static_cast<char>(x + salt);
            p[1] = static_cast<char>(y);
            p[2] = static_cast<char>(x + y);
        }
    return b;
}

// Writes a dataset file holding the given pixel bytes and returns its path. The name is fixed, so
// a second call with the same directory replaces the first file. The bytes in data are not checked
// against w, h and frames, which is how a test makes a file with a short frame.
QString WriteRGBDataset(const QTemporaryDir& dir, int w, int h, int frames, QByteArray data) {
    test::DatasetSpec s;
    s.name = QStringLiteral("colour");
    s.type = DatasetTypeCode::RGB;
    s.width = w;
    s.height = h;
    s.depth = 3;
    s.nframes = frames;
    const QString path = dir.filePath(QStringLiteral("rgb.rgb"));
    QFile f(path);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return the path.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(test::DatasetBytes(s, data));
    return path;
}

}  // namespace

// ======================================================================== RGB image

TEST(RGBImageTest, MatrixIsCutToMultiplesOfFourAndRowsKeepTheirStride) {
    QTemporaryDir dir;
    // 257 x 130 becomes 64 x 32 cells of four pixels, hence 256 x 128. The rows in the file are
    // still 257 pixels long: a reader stepping 256 pixels per row would fetch pixel (200, 100)
    // from (100, 100) and show red 100.
    const QString path = WriteRGBDataset(dir, 257, 130, 1, RGBFrame(257, 130));
    DisplayManager page;
    QString error;
    auto img = RGBImage::Open(&page, path, 0, &error);
    ASSERT_TRUE(img) << error.toStdString();
    EXPECT_EQ(img->width, 256);
    EXPECT_EQ(img->height, 128);
    EXPECT_EQ(img->Bitmap().size(), QSize(256, 128));
    // The pixels are looked at after this call, which brings the bitmap up to date. Contrast and
    // brightness have not been touched, so the file's values are expected unchanged.
    img->AdjustBrightnesAndContrast();
    for (auto [x, y] : {std::pair{0, 0}, {255, 0}, {0, 127}, {200, 100}}) {
        // Blue wraps where x + y passes 255: at (200, 100) the sum is 300 and the stored byte 44.
        EXPECT_EQ(img->Bitmap().pixel(x, y), qRgb(x & 255, y, (x + y) & 255)) << x << "," << y;
    }
    // The record holds the shown 256 x 128 pixels, so a reader finds its end tag.
    const QByteArray rec = Saved(*img);
    // 256 * 128 * 3 = 98304 pixel bytes stand between a head of 35 bytes and an end tag of two,
    // 98341 in total. The uncut matrix would need 100230 bytes for its pixels alone.
    EXPECT_EQ(rec.size(), 10 + 17 + 8 + 256 * 128 * 3 + 2);
    ByteReader r(rec);
    auto back = RGBImage::FromReport(&page, r, &error);
    ASSERT_TRUE(back) << error.toStdString();
    // Nothing may be left over: in a report the next record starts right where this one ends.
    EXPECT_EQ(r.remaining(), 0);
    EXPECT_EQ(back->Bitmap().pixel(200, 100), qRgb(200, 100, 44));
}

TEST(RGBImageTest, PrintedAtItsOwnSizeEveryPixelIsOnePagePixel) {
    // A source rectangle one pixel short would stretch the picture by a pixel: the last column
    // and row would then repeat neighbours instead of showing their own colours.
    QTemporaryDir dir;
    DisplayManager page;
    auto img = RGBImage::Open(&page, WriteRGBDataset(dir, 64, 32, 1, RGBFrame(64, 32)), 0);
    ASSERT_TRUE(img);
    img->AdjustBrightnesAndContrast();
    ASSERT_EQ(img->width, 64);
    ASSERT_EQ(img->height, 32);
    // An offset from the page's origin, different in x and y, so that a print ignoring the
    // position or swapping its coordinates fails the pixel checks below.
    img->SetPosition(10, 20);
    QImage out(100, 80, QImage::Format_ARGB32);
    out.fill(Qt::white);
    {
        // The painter lives in its own block so that painting has ended before the pixels of out
        // are read.
        QPainter p(&out);
        img->Print(p, 3);
    }
    // The corners matter most: (63, 31) must be (63, 31, 94), while a picture stretched by one
    // pixel would show the colour of column 62 or row 30 there. No sum passes 94, so nothing
    // wraps.
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 31}, {63, 31}, {31, 17}, {62, 30}})
        EXPECT_EQ(out.pixel(10 + x, 20 + y), qRgb(x, y, x + y)) << x << "," << y;
}

TEST(RGBImageTest, FramesAreReadOnDemandAndAShortFrameIsReported) {
    QTemporaryDir dir;
    // Each frame takes 8 * 8 * 3 = 192 bytes. After the chop the second one has 182, which is
    // seven whole rows of 24 bytes and 14 bytes of the last row.
    QByteArray data = RGBFrame(8, 8, 0) + RGBFrame(8, 8, 50);
    data.chop(10);  // the second frame is cut short
    const QString path = WriteRGBDataset(dir, 8, 8, 2, data);
    DisplayManager page;
    auto img = RGBImage::Open(&page, path);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->nframes, 2);
    // Frames count from 1, so this is the last of the two. Its top rows are present in the file
    // although its end is not.
    img->Read(2);
    EXPECT_EQ(img->curframe, 2);
    EXPECT_EQ(img->StatusText(), QStringLiteral("frame: 2"));
    img->AdjustBrightnesAndContrast();
    // 3 + 50 = 53 comes from the salted second frame; the first frame would give 3 here.
    EXPECT_EQ(qRed(img->Bitmap().pixel(3, 0)), 53);
    img->Read(3);  // beyond the last frame: nothing
    EXPECT_EQ(img->curframe, 2);
}

TEST(RGBImageTest, UnreadableFilesAreRefused) {
    QTemporaryDir dir;
    DisplayManager page;
    QString error;
    EXPECT_FALSE(RGBImage::Open(&page, dir.filePath(QStringLiteral("none.rgb")), 0, &error));
    EXPECT_FALSE(error.isEmpty());
    // Cut to multiples of four, 3 x 3 leaves 0 x 0 pixels, so there is no image to open although
    // the file itself is well formed.
    const QString tiny = WriteRGBDataset(dir, 3, 3, 1, RGBFrame(3, 3));
    EXPECT_FALSE(RGBImage::Open(&page, tiny, 0, &error));
}

TEST(RGBImageTest, BrightnessAndContrast) {
    struct Case {
        int contrast, brightness, in, out;
    };
    // The result is in * contrast / 100 + brightness, held within 0 to 255. Brightness comes after
    // contrast: 100 * 1.5 + 10 = 160, where the other order would give 165. 200 * 1.5 + 10 = 310
    // becomes 255, -5 becomes 0, and 50.5 is cut to 50.
    const Case cases[] = {{100, 0, 77, 77},   {100, 300, 0, 255}, {0, -5, 255, 0},
                          {150, 10, 100, 160}, {150, 10, 200, 255}, {50, 0, 101, 50}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        QByteArray frame(4 * 4 * 3, static_cast<char>(c.in));
        const QString path = WriteRGBDataset(dir, 4, 4, 1, frame);
        DisplayManager page;
        auto img = RGBImage::Open(&page, path);
        ASSERT_TRUE(img);
        img->SetContrastBrightness(c.contrast, c.brightness);
        // Setting the values marks the image as adjusted; the bitmap's pixels are checked after
        // AdjustBrightnesAndContrast has applied them.
        EXPECT_EQ(img->adjust, 1);
        img->AdjustBrightnesAndContrast();
        EXPECT_EQ(img->Bitmap().pixel(2, 2), qRgb(c.out, c.out, c.out))
            << c.contrast << "% " << c.brightness << " on " << c.in;
    }
}

TEST(RGBImageTest, RegisterReferencesInTexts) {
    const QString esc(QChar(27));
    struct Case {
        QString in, out;
    };
    // A plain reference takes '#' and the three characters after it, so the b of "a#012b" stays.
    // With ESC in front six characters go, which swallows the y of the seventh case. Text fields
    // follow other rules, see ExpandTextFieldLine: there a plain reference takes one character
    // more and register 0 gives nothing.
    const Case cases[] = {
        {QStringLiteral("a#012b"), QStringLiteral("aR12b")},
        {QStringLiteral("#000"), QStringLiteral("R1")},                   // 0 addresses register 1
        {QStringLiteral("#abcX"), QStringLiteral("R1X")},                 // no number: 0
        {QStringLiteral("#201."), QStringLiteral(".")},                   // no such register
        {QStringLiteral("x#5"), QStringLiteral("xR5")},                   // cut short: ends the line
        {QStringLiteral("x#"), QStringLiteral("xR1")},                    // nothing read: 0
        {esc + QStringLiteral("#020yZ"), QStringLiteral("R20Z")},         // six characters
        {esc + QStringLiteral("A"), esc + QStringLiteral("A")},           // ESC without '#'
        {esc + QStringLiteral("#02"), QStringLiteral("R2")},
    };
    for (const Case& c : cases) {
        // 512 is the greatest length of the result. The register texts come through the callback,
        // so decoding can be tested without a page or a host.
        const QString got = DecodeRGBTextLine(c.in, 512, [](int n) { return QStringLiteral("R%1").arg(n); });
        EXPECT_EQ(got, c.out) << c.in.toStdString();
    }
    const QString longline(600, QLatin1Char('a'));
    // Plain text obeys the limit as well: 600 characters come back as 512.
    EXPECT_EQ(DecodeRGBTextLine(longline, 512, [](int) { return QString(); }).size(), 512);
}

TEST(RGBImageTest, RecordRoundTripWithTextAndLabels) {
    QTemporaryDir dir;
    const QString path = WriteRGBDataset(dir, 64, 48, 1, RGBFrame(64, 48));
    DisplayManager page;
    Registers regs;
    // The image asks its page's host for register texts; DecodeTextLine below gets its "R12" from
    // here.
    page.SetHost(&regs);
    auto img = RGBImage::Open(&page, path);
    ASSERT_TRUE(img);
    img->showname = 1;
    img->showframenbr = 1;
    img->SetContrastBrightness(120, -3);
    img->SetTextLine(0, QStringLiteral("first #012"));
    img->SetTextLine(2, QStringLiteral("third"));
    img->UpdateImageText();
    ASSERT_EQ(img->hastext, 1);
    const QByteArray rec = Saved(*img);

    ByteReader r(rec);
    auto back = RGBImage::FromReport(&page, r);
    ASSERT_TRUE(back);
    EXPECT_EQ(r.remaining(), 0);
    // Both labels were on: only the name label comes back.
    EXPECT_EQ(back->showname, 1);
    EXPECT_EQ(back->showframenbr, 0);
    EXPECT_EQ(back->name, QStringLiteral("colour"));
    EXPECT_EQ(back->contrast, 120);
    EXPECT_EQ(back->brightness, -3);
    // An image from a report has its pixels from the record and not from a dataset file, and
    // noread marks that.
    EXPECT_EQ(back->noread, 1);
    EXPECT_EQ(back->hastext, 1);
    // The record holds the reference itself and not the register's text. The value is put in when
    // the line is decoded, so a report can show what the register holds at that time.
    EXPECT_EQ(back->TextLine(0), QStringLiteral("first #012"));
    EXPECT_TRUE(back->TextLine(1).isEmpty());
    EXPECT_EQ(back->TextLine(2), QStringLiteral("third"));
    EXPECT_EQ(back->DecodeTextLine(back->TextLine(0)), QStringLiteral("first R12"));
    // Read back and saved again: the same bytes, apart from the frame-number bit.
    QByteArray again = Saved(*back);
    QByteArray expected = rec;
    // With both labels on, the flags at offset 27 are 1 + 2 = 3. Since reading back switches the
    // frame number off, the second save writes 1 there and nothing else may differ.
    expected[10 + 17] = 1;  // flags: bit 1 dropped
    EXPECT_EQ(again, expected);
}

TEST(RGBImageTest, RecordWithoutTextEndsWithTheEndTag) {
    QTemporaryDir dir;
    DisplayManager page;
    auto img = RGBImage::Open(&page, WriteRGBDataset(dir, 8, 4, 1, RGBFrame(8, 4)));
    ASSERT_TRUE(img);
    const QByteArray rec = Saved(*img);
    // The tag is the 16-bit value 0xFEB7, written low byte first. Without text it follows the
    // pixels directly.
    EXPECT_EQ(rec.right(2), QByteArray("\xB7\xFE", 2));
    ByteReader r(rec);
    auto back = RGBImage::FromReport(&page, r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hastext, 0);
    // No label was on here, so unlike the record with both labels this one must come back
    // identical to the last byte.
    EXPECT_EQ(Saved(*back), rec);
}

TEST(RGBImageTest, DamagedRecordsStopTheLoadWithAMessage) {
    QTemporaryDir dir;
    DisplayManager page;
    auto img = RGBImage::Open(&page, WriteRGBDataset(dir, 16, 8, 1, RGBFrame(16, 8)));
    ASSERT_TRUE(img);
    img->SetTextLine(0, QStringLiteral("abc"));
    img->UpdateImageText();
    const QByteArray rec = Saved(*img);
    // Where the text part starts: 35 bytes of head and 16 * 8 * 3 = 384 of pixels put it at 419.
    // The length of the first line follows 12 bytes later, at 431.
    const int textAt = 10 + 17 + 8 + 16 * 8 * 3;

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    QByteArray longText = rec;
    // Overwrites the first line's length. The record ends soon after it, so 200 bytes cannot be
    // there and the reader has to stop instead of reading past the end.
    qToLittleEndian<int16_t>(200, longText.data() + textAt + 12);  // longer than remains
    // Keeps the record up to the line's length field; the block below writes a new length, text
    // and end tag behind it.
    QByteArray overLine = rec.left(textAt + 12);
    {
        ByteWriter w;
        w.i16(20);  // a line holds 16 / 2 characters and its terminator
        w.bytes(QByteArray(19, 'x'));
        w.u8(0);
        w.u16(kTagRecordEnd);
        // A marker that belongs to no record. Reading it back afterwards proves that the reader
        // consumed the long line and the end tag exactly.
        w.u16(0xABCD);
        overLine += w.data();
    }
    {
        // A text longer than its line is read past and cut to the line; the load goes on.
        MessageCapture messages;
        ByteReader r(overLine);
        auto back = RGBImage::FromReport(&page, r);
        ASSERT_TRUE(back);
        EXPECT_TRUE(messages.Messages().isEmpty());
        EXPECT_EQ(back->TextLine(0), QString(8, u'x'));
        EXPECT_EQ(r.u16(), 0xABCD);
    }
    QByteArray hugeSize = rec;
    // 30000 * 30000 * 3 is 2,700,000,000 bytes, beyond the 2,147,483,647 of a signed 32-bit int.
    // The size has to be judged against the data without overflowing, and before memory is taken
    // for it.
    qToLittleEndian<int16_t>(30000, hugeSize.data());
    qToLittleEndian<int16_t>(30000, hugeSize.data() + 2);
    // The 100-byte cut leaves 65 of the 384 pixel bytes, and the 20-byte cut ends inside the
    // 35-byte head.
    const Case cases[] = {{"pixels cut short", rec.left(100)},
                          {"text longer than the record", longText},
                          {"head cut short", rec.left(20)},
                          {"size beyond the data", hugeSize}};
    for (const Case& c : cases) {
        // With an error out-parameter the reason goes to the caller (the page loader tells the
        // user once); alone, the reader tells the user itself.
        MessageCapture messages;
        ByteReader r(c.bytes);
        QString error;
        EXPECT_FALSE(RGBImage::FromReport(&page, r, &error)) << c.what;
        EXPECT_TRUE(messages.Messages().isEmpty()) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        // A second reader, because the failed attempt may have moved the first one on.
        ByteReader alone(c.bytes);
        EXPECT_FALSE(RGBImage::FromReport(&page, alone, nullptr)) << c.what;
        // The same capture covers both calls. It was still empty after the first, so the one
        // message comes from the call without an error parameter.
        EXPECT_EQ(messages.Messages().size(), 1) << c.what;
    }
}

TEST(RGBImageTest, SizeKeepsAspectAndLines) {
    QTemporaryDir dir;
    DisplayManager page;
    auto img = RGBImage::Open(&page, WriteRGBDataset(dir, 256, 128, 1, RGBFrame(256, 128)));
    ASSERT_TRUE(img);
    // The picture is twice as wide as high and is fitted into the wanted box, the tighter side
    // deciding: 128 x 128 gives 128 x 64, and 512 x 100 gives 200 x 100.
    int w = 128, h = 128;
    img->AcceptSize(w, h);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 64);
    w = 512, h = 100;
    img->AcceptSize(w, h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    // A line holds half as many characters as the image is wide in pixels. At 256 pixels all 100
    // fit in the 128; the resize to 64 pixels cuts the line to 32.
    img->SetTextLine(3, QString(100, QLatin1Char('z')));
    img->SetSize(64, 32);
    EXPECT_EQ(img->TextLineCount(), 4);
    EXPECT_EQ(img->TextLine(3), QString(32, QLatin1Char('z')));
}

TEST(RGBImageTest, ImageTextIsRecordedAndReplayed) {
    QTemporaryDir dir;
    DisplayManager page;
    ScriptedProtocol proto;
    page.SetProtocol(&proto);
    auto img = RGBImage::Open(&page, WriteRGBDataset(dir, 64, 64, 1, RGBFrame(64, 64)));
    ASSERT_TRUE(img);
    proto.recording = true;
    img->textcolor = 0xFFFFFF00;  // yellow
    img->SetTextLine(1, QStringLiteral("hello  "));
    img->SetTextLine(4, QStringLiteral("   "));
    img->UpdateImageText();
    EXPECT_EQ(proto.recorded, (QStringList{"3", "4 12", "1", "1,2,hello"}));

    auto other = RGBImage::Open(&page, WriteRGBDataset(dir, 64, 64, 1, RGBFrame(64, 64)));
    proto.recording = false;
    proto.replaying = true;
    // The same form read back: "3,1,indented" means column 3 of the first line, so two blanks go
    // in front of the text. Colour 11 comes back as 0xFF000080.
    proto.lines = {"3", "11 12", "2", "1,2,hello", "3,1,indented"};
    other->LoadImageText();
    EXPECT_EQ(other->textcolor, 0xFF000080u);
    EXPECT_EQ(other->TextLine(1), QStringLiteral("hello"));
    EXPECT_EQ(other->TextLine(0), QStringLiteral("  indented"));
    EXPECT_EQ(other->hastext, 1);
}

// ======================================================================== graphic image

TEST(GraphicImageTest, AspectFollowsThePicture) {
    struct Case {
        int pw, ph, w, h, outw, outh;
    };
    // 200 * 300 / 400 = 150 is no multiple of four and becomes 152, or 38 cells. A tall picture
    // keeps the height and has its width worked out the same way.
    const Case cases[] = {{400, 300, 200, 200, 200, 152}, {300, 400, 200, 200, 152, 200}, {100, 100, 64, 64, 64, 64}};
    DisplayManager page;
    for (const Case& c : cases) {
        QImage pic(c.pw, c.ph, QImage::Format_RGB32);
        pic.fill(Qt::red);
        auto g = GraphicImage::FromPicture(&page, pic, c.w, c.h, kPictureBitmap);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->width, c.outw) << c.pw << "x" << c.ph;
        EXPECT_EQ(g->height, c.outh) << c.pw << "x" << c.ph;
    }
    QImage pic(400, 300, QImage::Format_RGB32);
    auto g = GraphicImage::FromPicture(&page, pic, 200, 200, kPictureBitmap);
    int w = 100, h = 100;
    // 100 * 300 / 400 = 75, which becomes 76 in whole cells.
    g->AcceptSize(w, h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 76);
    // SetAspectRatio is a switch and returns the new state: 0 means the ratio is no longer kept.
    EXPECT_EQ(g->SetAspectRatio(), 0);
    w = 101, h = 33;
    // With the ratio off the size passes through untouched; it is not even brought to multiples of
    // four.
    g->AcceptSize(w, h);
    EXPECT_EQ(w, 101);
    EXPECT_EQ(h, 33);
}

TEST(GraphicImageTest, KeepAspectSwitchedOnResizesTheObjectOnItsPage) {
    DisplayManager page;
    ScriptedProtocol proto;
    page.SetProtocol(&proto);
    QImage pic(400, 200, QImage::Format_RGB32);
    pic.fill(Qt::green);
    auto g = GraphicImage::FromPicture(&page, pic, 200, 200, kPictureBitmap);
    // The address is kept for the checks below, since g itself is handed over for placing on the
    // page.
    GraphicImage* raw = g.get();
    ASSERT_EQ(GraphicImage::GetDisplayPosition(g), 0);
    ASSERT_EQ(raw->height, 100);
    EXPECT_EQ(raw->SetAspectRatio(), 0);
    page.selected = 1;
    // The corners are inclusive, so a width of 299 means 300 pixels: (299 + 1 + 2) / 4 = 75 cells.
    // The ratio is off at this point, which is why the object can become square.
    page.ResizeObject(QRectF(QPointF(0, 0), QPointF(299, 299)));
    ASSERT_EQ(raw->width, 300);
    ASSERT_EQ(raw->height, 300);
    // With nothing selected, SetAspectRatio has to find and resize its own object on the page and
    // cannot lean on the selection.
    page.selected = 0;
    // Recording starts here, after the resize to 300 x 300, so that only the size set by the
    // switch is expected among the recorded lines.
    proto.recording = true;
    EXPECT_EQ(raw->SetAspectRatio(), 1);
    EXPECT_EQ(raw->width, 300);
    // 300 * 200 / 400 = 150, in whole cells 152.
    EXPECT_EQ(raw->height, 152);
    EXPECT_EQ(page.Entry(1)->height, 152);
    // 152 pixels cover rows 0 to 37. Row 40 was among the 75 rows held before and has to be given
    // up.
    EXPECT_EQ(page.Cell(0, 40), 0);  // the cells below the new height are free again
    EXPECT_EQ(proto.recorded, QStringList{QStringLiteral("300 152")});
}

TEST(GraphicImageTest, FilesByExtension) {
    QTemporaryDir dir;
    QImage pic(40, 20, QImage::Format_RGB32);
    pic.fill(Qt::blue);
    // The extension is in capitals to show that the kind is found without regard to case.
    const QString png = dir.filePath(QStringLiteral("PICTURE.PNG"));
    ASSERT_TRUE(pic.save(png, "PNG"));
    DisplayManager page;
    auto g = GraphicImage::FromFile(&page, png, 100, 100, 0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->kind, kPicturePNG);
    // 100 * 20 / 40 = 50, which becomes 52 in whole cells.
    EXPECT_EQ(g->height, 52);

    // Files named as metafiles that hold none: refused with a message.
    for (const char* name : {"drawing.emf", "drawing.WMF"}) {
        const QString p = dir.filePath(QString::fromLatin1(name));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
        // Closing writes the buffered text out, so that FromFile finds it on disk.
        f.close();
        // A new capture for each name, so the count of one holds for each file and not for the two
        // together.
        MessageCapture messages;
        EXPECT_FALSE(GraphicImage::FromFile(&page, p, 100, 100, 0)) << name;
        EXPECT_EQ(messages.Messages().size(), 1) << name;
    }
    // A damaged picture is refused with a message; another extension quietly.
    const QString bad = dir.filePath(QStringLiteral("bad.jpg"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("garbage");
    }
    MessageCapture messages;
    EXPECT_FALSE(GraphicImage::FromFile(&page, bad, 100, 100, 0));
    EXPECT_FALSE(GraphicImage::FromFile(&page, dir.filePath(QStringLiteral("x.txt")), 100, 100, 0));
    // Just the damaged JPEG is reported. The .txt name adds nothing, although no such file exists.
    EXPECT_EQ(messages.Messages().size(), 1);
}

TEST(GraphicImageTest, SavedAsAnRGBImageOfTheShownPicture) {
    DisplayManager page;
    QImage pic(64, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) pic.setPixel(x, y, qRgb(x * 4, y * 8, 7));
    // A 64 x 32 picture in a 64 x 64 box gets exactly its own size, so nothing is scaled and the
    // pixels can be compared one by one below.
    auto g = GraphicImage::FromPicture(&page, pic, 64, 64, kPictureBitmap);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->height, 32);
    const QByteArray rec = Saved(*g);
    ByteReader r(rec);
    auto back = RGBImage::FromReport(&page, r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 64);
    EXPECT_EQ(back->height, 32);
    // The record has a name field but a picture has no dataset name, so 15 blanks stand there. The
    // contrast of 100 is neutral and leaves the pixels as they were.
    EXPECT_EQ(back->name, QString(15, QLatin1Char(' ')));
    EXPECT_EQ(back->contrast, 100);
    for (auto [x, y] : {std::pair{0, 0}, {63, 31}, {10, 20}}) EXPECT_EQ(back->Bitmap().pixel(x, y), pic.pixel(x, y));
    EXPECT_EQ(Saved(*back), rec);

    // Shown at another size, the record holds the pixels as shown.
    g->SetSize(32, 16);
    // The record now carries 32 * 16 * 3 = 1536 pixel bytes instead of 6144, matching the size in
    // its head; otherwise bytes would remain unread at the end.
    const QByteArray small = Saved(*g);
    ByteReader rs(small);
    auto backsmall = RGBImage::FromReport(&page, rs);
    ASSERT_TRUE(backsmall);
    EXPECT_EQ(backsmall->width, 32);
    EXPECT_EQ(rs.remaining(), 0);
}

TEST(GraphicImageTest, PicturesOf32BitPixels) {
    DisplayManager page;
    ByteWriter w;
    // Six pixels of four bytes, row by row, with the index added to the blue byte. Pixel (2, 1) of
    // the 3 x 2 picture is number 5, hence 0x102035. The top byte is zero in the data and comes
    // back as 0xFF.
    for (int i = 0; i < 6; ++i) w.u32(0x00102030u + i);
    ByteReader r(w.data());
    auto g = GraphicImage::FromPixels(&page, r, 3, 2);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Picture().pixel(2, 1), 0xFF102035u);
    MessageCapture messages;
    // 20 of the 24 bytes, so the last pixel is missing and the whole picture is refused.
    const QByteArray shortbytes = w.data().left(20);
    ByteReader shortr(shortbytes);
    EXPECT_FALSE(GraphicImage::FromPixels(&page, shortr, 3, 2));
    EXPECT_EQ(messages.Messages().size(), 1);
}

// ======================================================================== study header

namespace {

// The record of a study-header file on disk, kept by the store's own file routines.
class FileStudyRecords : public StudyRecordStore {
public:
    explicit FileStudyRecords(QString p) : path(std::move(p)) {}
    // Opens the file anew at each call, so a header built later sees what was last written to
    // disk. A missing file gives false.
    bool ReadStudyData(studyinfodata* info) override {
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
        if (fd < 0) return false;
        // The record is read only if the seek reached DATAOFFSET. The result is kept in ok so that
        // the descriptor is closed on failure too.
        const bool ok = ::lseek(fd, DATAOFFSET, SEEK_SET) == DATAOFFSET && ReadInfo(fd, info);
        ::close(fd);
        return ok;
    }
    bool WriteStudyData(const studyinfodata& info) override {
        // Counts the calls, including those that fail below.
        ++writes;
        // Opened without O_CREAT: a study file that is not there makes the write fail instead of
        // being created.
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR);
        if (fd < 0) return false;
        // The record goes first and the registers follow in the same file. A failed step skips the
        // later ones, so true means that both were written.
        const bool ok = ::lseek(fd, DATAOFFSET, SEEK_SET) == DATAOFFSET && WriteInfo(fd, &info) &&
                        UpdateRegisterBlockFromInfo(fd, info);
        ::close(fd);
        return ok;
    }
    // Reads one register straight from the file, past the code under test. Registers count from 1
    // and take 40 bytes each, so register 13 starts 480 bytes into the block. An unreadable file
    // gives an empty text.
    QString Register(int n) const {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QByteArray all = f.readAll();
        QByteArray field = all.mid(SCRPADOFFSET + (n - 1) * 40, 40);
        // The text ends at the first NUL; a field without one counts with all its 40 bytes.
        const qsizetype nul = field.indexOf('\0');
        if (nul >= 0) field.truncate(nul);
        return FromAnsi(field);
    }
    QString path;
    int writes = 0;
};

// Builds a study file with zeros up to DATAOFFSET, the study record, zeros up to SCRPADOFFSET and
// then a fresh register block. The store it returns works on that file.
std::shared_ptr<FileStudyRecords> NewStudyFile(const QTemporaryDir& dir, const studyinfodata& info) {
    const QString path = dir.filePath(QStringLiteral("header.sth"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    ByteWriter w;
    w.zeros(DATAOFFSET);
    SerializeStudyInfoData(w, info);
    // Fills the gap behind the record, whose length is known only after it was written. The record
    // must end before SCRPADOFFSET, or the count would be negative.
    w.zeros(SCRPADOFFSET - w.size());
    f.write(w.data() + FreshRegisterBlock(info));
    // The store reads through its own descriptor, so the bytes have to leave the QFile buffer
    // first.
    f.close();
    return std::make_shared<FileStudyRecords>(path);
}

}  // namespace

TEST(StudyHeaderTest, ReadsTheStudyRecordAndHasItsBox) {
    QTemporaryDir dir;
    studyinfodata info;
    info.patientname = QStringLiteral("Doe^Jane");
    info.studyname = QStringLiteral("Renogram");
    auto store = NewStudyFile(dir, info);
    DisplayManager page;
    StudyHeader h(&page, store);
    EXPECT_EQ(h.info.patientname, QStringLiteral("Doe^Jane"));
    EXPECT_EQ(h.dataread, 1);
    EXPECT_EQ(h.width, 768);
    EXPECT_EQ(h.height, 128);
    struct Case {
        int w, h, ow, oh;
    };
    // 768 is the least width and a wider one is kept; the height is 128 whatever is asked for.
    for (const Case& c : {Case{500, 300, 768, 128}, Case{900, 50, 900, 128}}) {
        int w = c.w, hh = c.h;
        h.AcceptSize(w, hh);
        EXPECT_EQ(w, c.ow);
        EXPECT_EQ(hh, c.oh);
    }
}

TEST(StudyHeaderTest, DoseAndIsotopeMoveWithTheDepartment) {
    DisplayManager page;
    // A header without a store is allowed; its fields are then filled in by hand.
    StudyHeader h(&page, nullptr);
    // Asks for the layout anew at each call, so a changed department shows at once. It returns the
    // first entry with the given text, which is why the texts looked up here all differ.
    auto find = [&](const QString& text) {
        for (const StudyHeaderText& t : h.Layout())
            if (t.text == text) return t;
        return StudyHeaderText{};
    };
    h.info.dose = QStringLiteral("100MBq");
    h.info.isotope = QStringLiteral("Tc-99m");
    // The 12-character department puts dose and isotope 16 pixels further right than the
    // 7-character one below: 144 against 128, and 224 against 208.
    h.info.department = QStringLiteral("Nuclear Med.");  // 12 characters
    EXPECT_EQ(find(h.info.dose).x, 8 + 136);
    EXPECT_EQ(find(h.info.isotope).x, 8 + 216);
    EXPECT_EQ(find(h.info.department).x, 8 + 640);
    EXPECT_EQ(find(h.info.department).y, 80);
    h.info.department = QStringLiteral("Nuclear");
    EXPECT_EQ(find(h.info.dose).x, 8 + 120);
    EXPECT_EQ(find(h.info.isotope).x, 8 + 200);
}

TEST(StudyHeaderTest, ReportRecordReplacesTheStudyRecordAndItsRegisters) {
    QTemporaryDir dir;
    studyinfodata old;
    old.patientname = QStringLiteral("Old");
    auto store = NewStudyFile(dir, old);
    DisplayManager page;
    StudyHeader h(&page, store);
    h.textcolor = 0xFF0000FF;
    h.bgcolor = 0xFFC0C0C0;
    h.fontid = 40000;  // stored unsigned
    h.frame = 0;
    h.shadow = 1;
    h.roundcorners = 1;
    h.info.patientname = QStringLiteral("New^Patient");
    // A negative number has to survive both the record and register 4, where it is written as
    // text.
    h.info.patientheight = -5;
    h.info.accessionnumber = QStringLiteral("ACC12345678901234567");  // 20: 19 come back
    h.info.patientid = QStringLiteral("1234567890123456");             // 16: whole
    h.info.comment = QString(39, QLatin1Char('c')) + QString(30, QLatin1Char('d'));  // 69
    const QByteArray rec = Saved(h);
    // The study header's record has a fixed size, however long its texts are.
    ASSERT_EQ(rec.size(), kStudyHeaderRecordSize);
    // 40000 is 0x9C40, stored low byte first; read as signed it would be -25536. The flags are 6:
    // bit 1 for the shadow and bit 2 for the round corners, with bit 0 clear as there is no frame.
    EXPECT_EQ(rec.mid(12, 4), QByteArray("\x40\x9C\x06\x00", 4));

    ByteReader r(rec);
    auto back = StudyHeader::FromReport(&page, r, store);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fromreport, 1);
    EXPECT_EQ(back->fontid, 40000);
    EXPECT_EQ(back->frame, 0);
    EXPECT_EQ(back->shadow, 1);
    EXPECT_EQ(back->roundcorners, 1);
    EXPECT_EQ(back->info.accessionnumber, QStringLiteral("ACC1234567890123456"));
    EXPECT_EQ(back->info.patientid, QStringLiteral("1234567890123456"));
    // Building h from the store and saving it to a record wrote nothing to the study, so the one
    // write is FromReport's.
    EXPECT_EQ(store->writes, 1);
    // The study's record and registers now hold the report's values.
    StudyHeader reread(&page, store);
    EXPECT_EQ(reread.info.patientname, QStringLiteral("New^Patient"));
    EXPECT_EQ(store->Register(1), QStringLiteral("New^Patient"));
    EXPECT_EQ(store->Register(4), QStringLiteral("-5"));
    // 39 characters and a NUL fill the 40 bytes of register 12; the other 30 go on in register 13.
    EXPECT_EQ(store->Register(12), QString(39, QLatin1Char('c')));
    EXPECT_EQ(store->Register(13), QString(30, QLatin1Char('d')));

    MessageCapture messages;
    // The size is fixed, so a record cut to 200 bytes is refused as a whole, with one message.
    const QByteArray cutbytes = rec.left(200);
    ByteReader cut(cutbytes);
    EXPECT_FALSE(StudyHeader::FromReport(&page, cut, store));
    EXPECT_EQ(messages.Messages().size(), 1);
}

TEST(StudyHeaderTest, CommentSplitsOverRegisters12And13) {
    struct Case {
        int length;
        QString reg12, reg13;
    };
    const QString text = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!?<>()[]{}");
    // 39 characters fit register 12 and leave register 13 alone, so its "kept" must survive. The
    // 40th character, D, spills over and replaces it.
    const Case cases[] = {{39, text.left(39), QStringLiteral("kept")},
                          {40, text.left(39), text.mid(39, 1)},
                          {69, text.left(39), text.mid(39, 30)}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        auto store = NewStudyFile(dir, studyinfodata{});
        {
            QFile f(store->path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            // Register 13 starts after twelve fields of 40 bytes. The surrounding block closes the
            // file before the store opens it to write.
            f.seek(SCRPADOFFSET + 12 * 40);
            f.write(QByteArray("kept\0", 5));
        }
        DisplayManager page;
        StudyHeader h(&page, store);
        h.info.comment = text.left(c.length);
        ASSERT_TRUE(h.WriteStudyData());
        EXPECT_EQ(store->Register(12), c.reg12) << c.length;
        EXPECT_EQ(store->Register(13), c.reg13) << c.length;
    }
}

TEST(StudyHeaderTest, PrintLeavesTheBoxUnfilled) {
    DisplayManager page;
    StudyHeader h(&page, nullptr);
    h.bgcolor = 0xFF00FF00;
    QImage out(800, 200, QImage::Format_RGB32);
    out.fill(Qt::white);
    {
        QPainter p(&out);
        h.Print(p, kPrintWholePage);
    }
    // The point lies inside the 768 x 128 box, low on the right. After Print it still has the
    // paper's white, while Paint below fills it with the background colour.
    EXPECT_EQ(out.pixel(700, 120), qRgb(255, 255, 255));
    out.fill(Qt::white);
    {
        QPainter p(&out);
        h.Paint(p);
    }
    EXPECT_EQ(out.pixel(700, 120), qRgb(0, 255, 0));
}

// ======================================================================== text field

TEST(TextFieldTest, BuffersAndLinesFollowTheSize) {
    DisplayManager page;
    TextField a(&page, 0, 0, 256, 144);
    // One buffer for each 8 pixels of height, 144 / 8 = 18, and a buffer size of half the width
    // less three, 256 / 2 - 3 = 125. nlines is counted separately and is smaller.
    EXPECT_EQ(a.BufferCount(), 18);
    EXPECT_EQ(a.BufferSize(), 125);
    EXPECT_EQ(a.nlines, 8);
    TextField b(&page, 0, 0, 256, 20);
    EXPECT_EQ(b.BufferCount(), 2);
    EXPECT_EQ(b.nlines, 1);
    // Resizing keeps the lines that still have a buffer, cut to the new width.
    a.SetLine(0, QString(124, QLatin1Char('x')));
    a.SetLine(5, QStringLiteral("five"));
    a.SetSize(48, 40);
    EXPECT_EQ(a.BufferCount(), 5);
    EXPECT_EQ(a.nlines, 2);
    EXPECT_EQ(a.Line(0), QString(20, QLatin1Char('x')));
    EXPECT_TRUE(a.Line(5).isEmpty());
    EXPECT_FALSE(a.SetLine(5, QStringLiteral("none")));
}

TEST(TextFieldTest, RegisterReferences) {
    const QByteArray esc(1, 27);
    struct Case {
        QByteArray in, out;
    };
    // A plain reference takes '#' and four characters, three for the number and one more that is
    // dropped, as the '!' after "#5ab". Numbers without a register, such as 0, -1 and 201, leave
    // nothing in their place.
    const Case cases[] = {
        {"GFR #020 ml/min", "GFR 48.3ml/min"},  // the blank after the reference goes with it
        {"#5ab!", "R5"},                        // register 5, the character after swallowed
        {"#000x", ""},                          // no register 0
        {"# -1x", ""},                          // nor negative ones
        {"#201 ", ""},
        {"a#12", "aR12"},                       // cut short: the line ends there
        {"a#", "a"},
        {esc + "#007 xy", "R7xy"},              // six characters
        {esc + "Q", esc + "Q"},                 // ESC without '#': copied
    };
    auto reg = [](int n) { return n == 20 ? QByteArray("48.3") : QByteArray("R") + QByteArray::number(n); };
    for (const Case& c : cases) EXPECT_EQ(ExpandTextFieldLine(c.in, reg), c.out) << c.in.toStdString();
    // A hundred references of ten bytes each ask for 1000 bytes from an input of 500; the result
    // stops at kMaxTextFieldOutput.
    const QByteArray many = QByteArray("#001 ").repeated(100);
    EXPECT_EQ(ExpandTextFieldLine(many, [](int) { return QByteArray(10, 'r'); }).size(), kMaxTextFieldOutput);
}

TEST(TextFieldTest, RecordLayoutAndRoundTrip) {
    DisplayManager page;
    TextField t(&page, 0, 0, 256, 56);  // 3 lines
    ASSERT_EQ(t.nlines, 3);
    t.SetLine(0, QStringLiteral("A"));
    t.SetLine(2, QStringLiteral("BC"));
    t.textcolor = 0xFF800000;
    t.bgcolor = 0x00FFFFFF;
    t.attributes[1] = t.attributes[10] = t.attributes[15] = 1;
    // Above 32767, so a record that treated the font as signed would bring back a negative number.
    t.fontid = 50000;
    const QByteArray rec = Saved(t);
    ByteWriter expect;
    expect.u32(0xFF800000);
    expect.u32(0x00FFFFFF);
    expect.u32(0);
    expect.u16(50000);
    // One bit for each attribute: bits 1, 10 and 15 give 0x0002 + 0x0400 + 0x8000 = 0x8402.
    expect.u16(0x8402);
    expect.u16(3);
    // Each line is a 16-bit length that counts the terminator, then the text: 2 for "A", 1 for the
    // empty line, 3 for "BC". The literals are split because a hex escape takes in the hex digits
    // behind it: written together, "\x00" and "A" would become one character.
    expect.bytes(QByteArray("\x02\x00" "A\0" "\x01\x00\0" "\x03\x00" "BC\0", 12));
    EXPECT_EQ(rec, expect.data());

    ByteReader r(rec);
    // Width and height come from the caller, as the record does not hold them. The last argument
    // is the report's revision.
    auto back = TextField::FromReport(&page, r, 256, 56, 403);
    ASSERT_TRUE(back);
    EXPECT_EQ(r.remaining(), 0);
    EXPECT_EQ(back->bgcolor, 0xFFFFFFFFu);  // the alpha byte is forced
    EXPECT_EQ(back->fontid, 50000);
    EXPECT_EQ(back->attributes[10], 1);
    EXPECT_EQ(back->attributes[15], 1);
    EXPECT_EQ(back->attributes[0], 0);
    EXPECT_EQ(back->Line(2), QStringLiteral("BC"));
    EXPECT_EQ(back->nlines, 3);
}

TEST(TextFieldTest, OldReportsAreConvertedFromTheOemCodePage) {
    // Code page 850 bytes for "Müller Ø 25°"; iconv tells what Windows-1252 holds for them.
    const QByteArray oem("M\x81ller \x9D 25\xF8", 12);
    // The expected bytes come from the iconv program, independent of the tables under test. Where
    // that program is not installed, the test fails at waitForStarted.
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("CP850"), QStringLiteral("-t"),
                                          QStringLiteral("CP1252")});
    ASSERT_TRUE(iconv.waitForStarted());
    iconv.write(oem);
    // iconv exits once its input ends; with the channel left open, waitForFinished would run into
    // its timeout.
    iconv.closeWriteChannel();
    ASSERT_TRUE(iconv.waitForFinished());
    const QByteArray ansi = iconv.readAllStandardOutput();
    // Both code pages use one byte per character, so a different length means that iconv could not
    // convert the text.
    ASSERT_EQ(ansi.size(), oem.size());

    ByteWriter w;
    w.u32(0xFF000000);
    w.u32(0xFFFFFFFF);
    w.u32(0);
    w.u16(12);
    w.u16(0);
    w.u16(1);
    w.i16(static_cast<int16_t>(oem.size() + 1));
    w.bytes(oem);
    w.u8(0);
    DisplayManager page;
    // 399 and 400 lie on either side of the change: text of a revision below 400 is converted,
    // later text is taken byte for byte.
    for (int ver : {300, 399, 400, 403}) {
        ByteReader r(w.data());
        auto t = TextField::FromReport(&page, r, 256, 40, ver);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->LineBytes(0), ver < 400 ? ansi : oem) << ver;
    }
}

TEST(TextFieldTest, DamagedRecordsStopTheLoadWithAMessage) {
    DisplayManager page;
    // The 18 bytes in front of the lines, with a line count that need not match what a test
    // appends.
    auto head = [](int count) {
        ByteWriter w;
        w.u32(0);
        w.u32(0);
        w.u32(0);
        w.u16(12);
        w.u16(0);
        w.u16(static_cast<uint16_t>(count));
        return w;
    };
    // Three ways to be damaged: a length of 50 with ten bytes behind it, a negative length, and
    // three lines announced where one is present.
    ByteWriter cut = head(2);
    cut.i16(50);
    cut.bytes(QByteArray(10, 'a'));
    ByteWriter negative = head(1);
    negative.i16(-3);
    ByteWriter missing = head(3);
    missing.i16(1);
    missing.u8(0);
    for (const ByteWriter* w : {&cut, &negative, &missing}) {
        MessageCapture messages;
        ByteReader r(w->data());
        EXPECT_FALSE(TextField::FromReport(&page, r, 64, 40, 403));
        EXPECT_EQ(messages.Messages().size(), 1);
    }
    // A line longer than its buffer is read past and kept as far as it fits; the load goes on.
    ByteWriter over = head(2);
    over.i16(40);  // a 64-pixel field holds 28 characters and the terminator
    over.bytes(QByteArray(39, 'a'));
    over.u8(0);
    over.i16(3);
    over.bytes(QByteArray("bc\0", 3));
    // The marker must be the next value read after the record, which shows that the full 40 bytes
    // of the long line were skipped and not just the 29 that fit.
    over.u16(0xABCD);
    {
        MessageCapture messages;
        ByteReader ro(over.data());
        auto t = TextField::FromReport(&page, ro, 64, 40, 403);
        ASSERT_TRUE(t);
        EXPECT_TRUE(messages.Messages().isEmpty());
        EXPECT_EQ(t->LineBytes(0), QByteArray(28, 'a'));
        EXPECT_EQ(t->LineBytes(1), QByteArray("bc"));
        EXPECT_EQ(ro.u16(), 0xABCD);
    }
    // More lines than buffers are read past, so the next record is found.
    ByteWriter extra = head(3);
    for (int i = 0; i < 3; ++i) {
        extra.i16(2);
        extra.bytes(QByteArray("x\0", 2));
    }
    extra.u16(0xABCD);
    ByteReader r(extra.data());
    // 16 / 8 = 2 buffers for three lines: the third is consumed but not kept, and nlines falls to
    // 2.
    auto t = TextField::FromReport(&page, r, 64, 16, 403);  // 2 buffers
    ASSERT_TRUE(t);
    EXPECT_EQ(t->nlines, 2);
    EXPECT_EQ(r.u16(), 0xABCD);
}

// A field narrower than one character has no room even for a line's terminator, yet its
// record names every line with the terminator counted: an empty line is one NUL byte. Such a
// record must read back whatever the field's width (a fuzzer's find: a 5-pixel field's
// record was refused on reading what had just been written).
TEST(TextFieldTest, NarrowFieldsReadBackTheirOwnRecords) {
    // The record laid out by hand: colours, a skipped word, font 0, attribute bits, one line
    // of length 1 holding only its terminator.
    const QByteArray record("\xa7\xa7\xa7\xa7" "\xa7\x00\xff\xff" "\xff\x00\xff\xff" "\x00\x00" "\xfd\xff"
                            "\x01\x00" "\x01\x00" "\x00",
                            21);
    DisplayManager page;
    // By width / 2 - 3 these widths give buffer sizes of -3, -1, 0, 1, 1 and 2 bytes. They run
    // from no room at all, over the terminator alone, to a single character.
    for (const int width : {0, 5, 7, 8, 9, 10}) {
        SCOPED_TRACE(width);
        ByteReader r(record);
        auto t = TextField::FromReport(&page, r, width, 894, 403);
        ASSERT_TRUE(t);
        EXPECT_EQ(r.remaining(), 0);
        EXPECT_EQ(t->nlines, 1);
        EXPECT_TRUE(t->LineBytes(0).isEmpty());
        QByteArray expect = record;
        expect[3] = '\xff';  // the alpha byte is forced on both colours
        expect[7] = '\xff';
        expect.replace(8, 4, QByteArray(4, '\0'));  // the skipped word is written as zero
        const QByteArray written = Saved(*t);
        EXPECT_EQ(written, expect);
        ByteReader again(written);
        auto back = TextField::FromReport(&page, again, width, 894, 403);
        ASSERT_TRUE(back);
        // The first save may change the alpha bytes and the skipped word; from then on reading and
        // saving must change nothing more.
        EXPECT_EQ(Saved(*back), written);
    }
}

TEST(TextFieldTest, ProtocolLinesOfItsText) {
    DisplayManager page;
    ScriptedProtocol proto;
    page.SetProtocol(&proto);
    proto.replaying = true;
    proto.lines = {"3", "first", "", "third"};
    // While the protocol replays, the constructor itself takes the text from it: a count and then
    // that many lines, four entries here. nlines still follows the height and not the count.
    TextField t(&page, 16, 32, 256, 144);
    EXPECT_EQ(t.Line(0), QStringLiteral("first"));
    EXPECT_EQ(t.Line(2), QStringLiteral("third"));
    EXPECT_EQ(t.nlines, 8);
    EXPECT_EQ(proto.next, 4);

    proto.replaying = false;
    proto.recording = true;
    t.textcolor = 0xFFFFFF00;  // yellow
    t.bgcolor = 0xFF808000;    // olive
    t.linecolor = 0xFF800080;  // purple
    t.nlines = 3;
    t.Update();
    // After position and size, the fifth number is the text colour, the seventh the background and
    // the last the line colour: 4, 12 and 14 for yellow, olive and purple. The second "3" is
    // nlines, and the empty line is recorded too, so that the count holds.
    EXPECT_EQ(proto.recorded, (QStringList{"3", "16 32 256 144 4 12 12 14", "3", "first", "", "third"}));
    proto.recorded.clear();
    t.textcolor = 0xFF123456;
    t.bgcolor = 0xFF654321;
    t.Update();
    // Colours without a number of their own are recorded as 0 for the text and 8 for the
    // background; purple is unchanged and stays 14.
    EXPECT_EQ(proto.recorded.value(1), QStringLiteral("16 32 256 144 0 12 8 14"));

    proto.recording = false;
    proto.replaying = true;
    proto.lines = {"2", "one", "two"};
    // The new script is read from its start; the constructor left the position at 4.
    proto.next = 0;
    t.Update();
    // Unlike the constructor, Update takes the replayed count as the number of lines.
    EXPECT_EQ(t.nlines, 2);
    EXPECT_EQ(t.Line(1), QStringLiteral("two"));
}

TEST(TextFieldTest, FrameLines) {
    struct Case {
        std::vector<int> flags;
        bool left, right, top, bottom;
    };
    // Attribute 1 or 4 alone draws the right line; 0, 2 and 5 together draw the left, top and
    // bottom ones. Attribute 10 suppresses the lines that 0 to 3 would draw.
    const Case cases[] = {{{1}, false, true, false, false},
                          {{4}, false, true, false, false},
                          {{0, 2, 5}, true, false, true, true},
                          {{0, 1, 2, 3, 10}, false, false, false, false}};
    DisplayManager page;
    for (const Case& c : cases) {
        TextField t(&page, 8, 8, 64, 40);
        for (int f : c.flags) t.attributes[f] = 1;
        QImage out(100, 100, QImage::Format_RGB32);
        out.fill(Qt::red);
        {
            QPainter p(&out);
            t.Print(p, kPrintWholePage);
        }
        const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
        EXPECT_EQ(out.pixel(8, 30), c.left ? black : white);
        // The field starts at 8 and is 64 wide and 40 high, so its last column is 71 and its last
        // row 47. The point (7, 7) just outside must keep the red of the page.
        EXPECT_EQ(out.pixel(8 + 63, 30), c.right ? black : white);
        EXPECT_EQ(out.pixel(40, 8), c.top ? black : white);
        EXPECT_EQ(out.pixel(40, 8 + 39), c.bottom ? black : white);
        EXPECT_EQ(out.pixel(7, 7), qRgb(255, 0, 0));
    }
}

// ======================================================================== footer

TEST(FooterTest, Wrapping) {
    // Width is counted in characters, which makes the wrapping independent of fonts; max is then a
    // number of characters.
    auto width = [](const QString& s) { return static_cast<int>(s.size()); };
    struct Case {
        QString text;
        int max;
        QStringList lines;
    };
    // Two line-end characters, CR or LF in whatever mix, make one break. In the second case "three
    // four" has 10 characters and exceeds 9, so it is split. A word longer than the limit stays
    // whole on its own line, a break at the end adds no empty line, and an empty text has no
    // lines.
    const Case cases[] = {
        {QStringLiteral("one two three"), 100, {"one two three"}},
        {QStringLiteral("one two three four"), 9, {"one two", "three", "four"}},
        {QStringLiteral("para one\r\npara two"), 100, {"para one", "para two"}},
        {QStringLiteral("A\r\n\r\nB"), 100, {"A", "", "B"}},
        {QStringLiteral("A\n\rB\r\rC\n\nD"), 100, {"A", "B", "C", "D"}},
        {QStringLiteral("A\r\n\r\n\r\nB"), 100, {"A", "", "", "B"}},
        {QStringLiteral("tiny enormousword end"), 6, {"tiny", "enormousword", "end"}},
        {QStringLiteral("closing\r\n"), 100, {"closing"}},
        {QString(), 100, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(WrapFooterText(c.text, c.max, width), c.lines) << c.text.toStdString();
}

TEST(FooterTest, RecordRoundTrip) {
    DisplayManager page;
    Footer f(&page);
    EXPECT_EQ(f.width, 768);
    EXPECT_EQ(f.height, 256);
    f.textcolor = 0xFF0000FF;
    f.frame = 1;
    f.roundcorners = 1;
    f.SetText(QStringLiteral("Findings: normal\r\nSigned: Dr. Ängström"));
    const QByteArray rec = Saved(f);
    EXPECT_EQ(rec.mid(8, 4), QByteArray("\x00\x00\x00\xFF", 4));
    // Frame is bit 0 and round corners bit 2, so the flags are 1 + 4 = 5; bit 1, the shadow, is
    // clear.
    EXPECT_EQ(rec.mid(14, 2), QByteArray("\x05\x00", 2));
    ByteReader r(rec);
    auto back = Footer::FromReport(&page, r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, f.text);
    EXPECT_EQ(back->fromreport, 1);
    EXPECT_EQ(back->frame, 1);
    EXPECT_EQ(back->shadow, 0);
    EXPECT_EQ(back->roundcorners, 1);
    EXPECT_EQ(Saved(*back), rec);

    ByteWriter empty;
    // The first 16 bytes are the footer's head. The text follows as a 16-bit length that counts
    // the terminator, so a length of 1 means an empty text.
    empty.bytes(rec.left(16));
    empty.u16(1);
    empty.u8(0);
    ByteReader re(empty.data());
    auto e = Footer::FromReport(&page, re);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->text.isEmpty());

    // A text longer than the footer holds is read past and kept as far as it fits.
    ByteWriter huge;
    huge.bytes(rec.left(16));
    huge.u16(9001);
    huge.bytes(QByteArray(9000, 'x'));
    huge.u8(0);
    huge.u16(0xABCD);
    {
        MessageCapture messages;
        ByteReader rh(huge.data());
        auto h = Footer::FromReport(&page, rh);
        ASSERT_TRUE(h);
        EXPECT_TRUE(messages.Messages().isEmpty());
        EXPECT_EQ(h->text, QString(kMaxFooterChars, u'x'));
        EXPECT_EQ(rh.u16(), 0xABCD);
    }
    // One cut ends inside the text, 12 bytes after its length, the other inside the 16-byte head.
    for (const QByteArray& bad : {rec.left(30), rec.left(10)}) {
        MessageCapture messages;
        ByteReader rb(bad);
        EXPECT_FALSE(Footer::FromReport(&page, rb));
        EXPECT_EQ(messages.Messages().size(), 1);
    }
}

TEST(FooterTest, BoxShadowAndFill) {
    DisplayManager page;
    // The image is red beforehand, so a red pixel afterwards is one the footer did not touch.
    auto render = [&](Footer& f, bool print) {
        QImage out(800, 300, QImage::Format_RGB32);
        out.fill(Qt::red);
        QPainter p(&out);
        if (print) f.Print(p, kPrintWholePage);
        else f.Paint(p);
        return out;
    };
    Footer plain(&page);
    QImage a = render(plain, false);
    EXPECT_EQ(a.pixel(0, 0), qRgb(255, 255, 255));  // no outline
    EXPECT_EQ(a.pixel(767, 255), qRgb(255, 255, 255));
    // The first pixel past the 768 x 256 box in both directions.
    EXPECT_EQ(a.pixel(768, 256), qRgb(255, 0, 0));

    Footer shadowed(&page);
    shadowed.frame = shadowed.shadow = 1;
    QImage b = render(shadowed, true);
    EXPECT_EQ(b.pixel(766, 254), qRgb(0, 0, 0));   // shadow
    // The shadow is offset to the right as well as down, so the lower left edge keeps the page's
    // red.
    EXPECT_EQ(b.pixel(1, 254), qRgb(255, 0, 0));   // left of the shadow, outside the box
    EXPECT_EQ(b.pixel(0, 0), qRgb(0, 0, 0));       // outline
    EXPECT_EQ(b.pixel(100, 100), qRgb(255, 255, 255));

    Footer noframe(&page);
    noframe.shadow = 1;  // no effect without a frame
    QImage c = render(noframe, true);
    EXPECT_EQ(c.pixel(766, 254), qRgb(255, 255, 255));
}

// ======================================================================== report panel

namespace {
class FakeReno : public RenographyReportSource {
public:
    // Notes the arguments instead of drawing, so a test can check what the panel passes on, and
    // whatever does appear in the image was drawn by the panel itself.
    void Show(QPainter&, const QFont&, int x, int y, int report, int mode) override {
        calls.push_back({x, y, report, mode});
    }
    bool DisplayReport(int, DisplayManager&) override { return false; }
    struct Call {
        int x, y, report, mode;
    };
    std::vector<Call> calls;
};
}  // namespace

TEST(ReportPanelTest, DrawingIsHandedToTheRenographyData) {
    DisplayManager page;
    auto reno = std::make_shared<FakeReno>();
    std::unique_ptr<ReportPanel> panel = std::make_unique<DTPAReportPanel>(&page, reno, 1, 768, 512);
    auto* p = static_cast<DTPAReportPanel*>(panel.get());
    ASSERT_EQ(ReportPanel::GetDisplayPosition(panel), 0);
    EXPECT_EQ(p->xpos, 0);
    EXPECT_EQ(p->ypos, 0);
    // The scroll position counts for the screen alone: Paint passes 0 - 10 and 0 - 20, Print
    // passes the page position.
    page.scrollx = 10;
    page.scrolly = 20;
    QImage out(800, 600, QImage::Format_RGB32);
    out.fill(Qt::black);
    {
        QPainter painter(&out);
        p->Paint(painter);
        p->Print(painter, kPrintWholePage);
        p->Print(painter, kPrintUsedArea);
    }
    // Has to be an ASSERT, because the checks below index the calls and would read past the end if
    // one were absent.
    ASSERT_EQ(reno->calls.size(), 3u);
    EXPECT_EQ(reno->calls[0].mode, 1);
    EXPECT_EQ(reno->calls[0].x, -10);
    EXPECT_EQ(reno->calls[0].y, -20);
    // The mode tells the renography data what it draws for: 1 on screen, 6 when printing the whole
    // page and 5 when printing the used area.
    EXPECT_EQ(reno->calls[1].mode, 6);
    EXPECT_EQ(reno->calls[1].x, 0);
    EXPECT_EQ(reno->calls[2].mode, 5);
    EXPECT_EQ(reno->calls[2].report, 1);
    EXPECT_EQ(out.pixel(100, 100), qRgb(255, 255, 255));  // filled white before drawing

    // Without the data the panel draws its frame.
    reno.reset();
    // Black again, so that a changed pixel at the left edge can only come from the Print call
    // below.
    out.fill(Qt::black);
    {
        QPainter painter(&out);
        p->Print(painter, kPrintWholePage);
    }
    EXPECT_NE(out.pixel(0, 100), qRgb(0, 0, 0));
}

TEST(ReportPanelTest, RecordIsTheReportNumber) {
    DisplayManager page;
    // An empty source is enough here, since saving needs just the report number, a 16-bit value
    // written low byte first. The class id is asked for separately and is not part of the record.
    DTPAReportPanel p(&page, {}, 5, 512, 128);
    EXPECT_EQ(Saved(p), QByteArray("\x05\x00", 2));
    EXPECT_EQ(p.GetID(), kClassReportPanel);
    const QByteArray rec = Saved(p);
    ByteReader r(rec);
    int report = -1;
    ASSERT_TRUE(ReadReportPanelRecord(r, &report));
    EXPECT_EQ(report, 5);
}
