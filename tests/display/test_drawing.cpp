// Images on the page: where the bitmap and its overlays land, label colours, frame sums,
// image text through the protocol, and a shown frame written into a new dataset.
#include "display/displaymanager.h"
#include "display/image.h"
#include "displaytestutil.h"
#include "platform/egacolors.h"
#include "store/datasetfile.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace scint;
using namespace scint::test;

namespace {

class Drawing : public ::testing::Test {
protected:
    std::unique_ptr<Image> Open(const DatasetSpec& spec, const QByteArray& frames, int opentype = 0) {
        const QString path = dir_.filePath(QStringLiteral("d%1").arg(++n_));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(DatasetBytes(spec, frames));
        f.close();
        auto img = Image::Open(&page_, path, opentype);
        EXPECT_TRUE(img);
        return img;
    }
    // Writes the image's shown frame as a new dataset (header, then the pixels at DATAOFFSET)
    // and returns the file's bytes; empty when a step failed.
    QByteArray StoreShown(Image& img, const QString& name) {
        const QString out = dir_.filePath(QStringLiteral("stored%1").arg(++n_));
        const int fd = ::open(QFile::encodeName(out).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return {};
        const bool ok = img.StoreImageheader(fd, name, 0) && ::lseek(fd, DATAOFFSET, SEEK_SET) == DATAOFFSET &&
                        img.StoreImage(fd);
        ::close(fd);
        QFile f(out);
        if (!ok || !f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }
    DisplayManager page_;
    QTemporaryDir dir_;
    int n_ = 0;
};

bool Has(const QImage& img, const QRect& r, QRgb colour) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((img.pixel(x, y) | 0xFF000000) == (colour | 0xFF000000)) return true;
    return false;
}

}  // namespace

TEST_F(Drawing, PrintedPageShowsBitmapAndOverlays) {
    DatasetSpec s;
    s.width = s.height = 32;
    auto img = Open(s, Frame16(32, 32, [](int x, int) { return x < 16 ? 0 : 100; }));
    img->Read(1);
    img->SetWindow(100, 0);
    img->AddContour({{2, 2}, {12, 2}, {12, 12}, {2, 12}}, 32, EGAColors[1]);
    img->nmarkers = 1;
    img->markers[0] = {24, 24, 2};
    Image* raw = img.get();
    // A first object pushes the image to the right.
    ASSERT_EQ(page_.PlaceObject(img), 0);
    ASSERT_EQ(raw->xpos, 0);
    page_.selected = 1;
    page_.MoveObject(QRectF(40, 20, 32, 32));
    ASSERT_EQ(raw->xpos, 40);
    ASSERT_EQ(raw->ypos, 20);

    QImage out(200, 100, QImage::Format_ARGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    page_.Print(p, kPrintUsedArea);
    p.end();
    EXPECT_EQ(out.pixel(10, 10), 0xFFFFFFFFu);   // the used area is filled white
    EXPECT_EQ(out.pixel(150, 90), 0xFF000000u);  // beyond it nothing is drawn
    EXPECT_EQ(qGray(out.pixel(40 + 8, 20 + 20)), 0);    // left half: level 0
    EXPECT_EQ(qGray(out.pixel(40 + 28, 20 + 5)), 255);  // right half: at the upper level
    EXPECT_TRUE(Has(out, QRect(40 + 2, 20 + 2, 11, 1), EGAColors[1]));    // the contour's top edge
    EXPECT_TRUE(Has(out, QRect(40 + 20, 20 + 20, 10, 10), EGAColors[2]));  // the marker's cross

    // On screen the page canvas gets the same at window coordinates.
    page_.scrollx = 10;
    raw->Show();
    EXPECT_EQ(qGray(page_.Canvas().pixel(30 + 28, 20 + 5)), 255);
}

TEST_F(Drawing, LabelColourFollowsTheColourMap) {
    DatasetSpec s;
    s.width = s.height = 64;
    s.name = "WWWWWWWW";
    ColorMapData light = GrayColorMap();
    for (int i = 0; i < 3; ++i) light[i] = 250;  // first entry white
    for (bool isLight : {false, true}) {
        page_.ClearDisplay();
        page_.SetColorMap(1, isLight ? light : GrayColorMap());
        auto img = Open(s, Frame16(64, 64, [](int, int) { return 0; }), 15);
        img->Read(1);
        img->AddName();
        Image* raw = img.get();
        ASSERT_EQ(page_.PlaceObject(img), 0);
        QImage out(64, 64, QImage::Format_ARGB32);
        out.fill(0xFF808080);
        QPainter p(&out);
        raw->Print(p, kPrintWholePage);
        p.end();
        const QRgb text = isLight ? 0xFF000000 : 0xFFFFFFFF;
        // Zero pixels take the first entry: white on the light map, where the label is black.
        EXPECT_TRUE(Has(out, QRect(0, 40, 64, 24), text)) << isLight;
        if (isLight) {
            EXPECT_EQ(out.pixel(2, 2) | 0xFF000000, 0xFFFAFAFAu);
        }
    }
}

TEST_F(Drawing, FrameSumsSaturate) {
    DatasetSpec s;
    s.width = s.height = 16;
    s.nframes = 3;
    QByteArray frames = Frame16(16, 16, [](int x, int) { return x == 0 ? 20000 : 5; });
    frames += Frame16(16, 16, [](int x, int) { return x == 0 ? 20000 : 6; });
    frames += Frame16(16, 16, [](int x, int) { return x == 0 ? -30000 : 7; });
    auto img = Open(s, frames);
    img->Read(1);
    img->SetAddmode();
    img->Read(2);
    EXPECT_EQ(img->Pixel(0, 0), 32767);  // not -25536
    EXPECT_EQ(img->Pixel(1, 0), 11);
    img->Read(3);
    EXPECT_EQ(img->Pixel(0, 0), 2767);
    EXPECT_EQ(img->Pixel(1, 0), 18);
    img->addmode = 0;
    img->Read(3);
    EXPECT_EQ(img->Pixel(1, 0), 7);
}

// Frames summed in add mode count as the sum of the dataset's frames, also when a 64 x 64
// matrix is summed enlarged to 128 x 128.
TEST_F(Drawing, FrameSumsCountInTheDatasetsMatrix) {
    for (int side : {16, 64}) {
        SCOPED_TRACE(side);
        DatasetSpec s;
        s.width = s.height = side;
        s.nframes = 3;
        auto px = [](int f, int x, int y) { return 100 * f + x + 3 * y; };
        QByteArray frames;
        for (int f = 1; f <= 3; ++f) frames += Frame16(side, side, [&](int x, int y) { return px(f, x, y); });
        auto img = Open(s, frames);
        img->Read(1);
        img->SetAddmode();
        img->Read(3);
        int64_t sum = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) sum += px(1, x, y) + px(3, x, y);
        EXPECT_EQ(img->GetTotalCounts(), sum);
        EXPECT_EQ(img->GetImageMax(), px(1, side - 1, side - 1) + px(3, side - 1, side - 1));
    }
}

TEST_F(Drawing, ImageTextThroughTheProtocol) {
    ScriptedProtocol prot;
    page_.SetProtocol(&prot);
    DatasetSpec s;
    s.width = s.height = 64;
    auto img = Open(s, Frame16(64, 64, [](int, int) { return 1; }), 15);
    img->SetTextLine(0, QStringLiteral("Uptake #010#   "));
    img->SetTextLine(2, QStringLiteral("   "));
    img->textcolor = EGAColors[4];
    prot.recording = true;
    img->UpdateImageText();
    EXPECT_EQ(prot.recorded, (QStringList{"3", "4 12", "1", "1,1,Uptake #010#"}));
    EXPECT_TRUE(img->TextLine(2).isNull());

    auto other = Open(s, Frame16(64, 64, [](int, int) { return 1; }), 15);
    prot.recording = false;
    prot.replaying = true;
    prot.lines = {"3", "2 12", "3", "1,2,Second line", "1,99,skipped", "1,1,A very long line that is longer than thirty-two"};
    other->LoadImageText();
    EXPECT_EQ(other->textcolor, EGAColors[2]);
    EXPECT_EQ(other->TextLine(1), QStringLiteral("Second line"));
    EXPECT_EQ(other->TextLine(0), QStringLiteral("A very long line that is longer "));
    EXPECT_EQ(other->hastext, 1);
}

TEST_F(Drawing, StoreShownFrameAsDataset) {
    DatasetSpec s;
    s.width = s.height = 64;
    s.name = "Source";
    auto img = Open(s, Frame16(64, 64, [](int x, int y) { return x + y; }), 0);  // shown at 128
    img->Read(1);
    const QByteArray bytes = StoreShown(*img, QStringLiteral("Derived"));
    ASSERT_EQ(bytes.size(), DATAOFFSET + 128 * 128 * 2);
    ByteReader r(bytes);
    DatasetBlocks b;
    ASSERT_TRUE(ParseBlocks(r, &b));
    EXPECT_EQ(b.header.name, QStringLiteral("Derived"));
    EXPECT_EQ(b.header.type, 2);
    EXPECT_EQ(b.header.imagewidth, 128);
    EXPECT_EQ(b.header.nframes, 1);
    EXPECT_EQ(b.header.maxpixelcount, 126);
    EXPECT_FLOAT_EQ(b.header.pixelwidth, 2.0f);
    EXPECT_EQ(b.patient.version, QStringLiteral("SCINT403"));
    const auto* px = reinterpret_cast<const int16_t*>(bytes.constData() + DATAOFFSET);
    EXPECT_EQ(px[2 * 128 + 6], 1 + 3);  // replicated pixel (3, 1)
}

// A resized frame is written whole, and its header's maximum is that of the pixels written:
// the hot corner low on the right of a 64 x 64 source shown at 256 counts too.
TEST_F(Drawing, StoredResizedFrameKeepsItsMaximum) {
    DatasetSpec s;
    s.width = s.height = 64;
    auto img = Open(s, Frame16(64, 64, [](int x, int y) { return (x >= 56 && y >= 60) ? 900 : x; }), 0);
    img->Read(1);
    img->Resize(200, 1);
    ASSERT_EQ(img->imwidth, 256);
    const QByteArray bytes = StoreShown(*img, QStringLiteral("Resized"));
    ASSERT_EQ(bytes.size(), DATAOFFSET + 256 * 256 * 2);
    int stored = 0;
    for (int i = 0; i < 256 * 256; ++i) stored = std::max<int>(stored, qFromLittleEndian<int16_t>(bytes.constData() + DATAOFFSET + 2 * i));
    ASSERT_EQ(stored, 900);
    ByteReader r(bytes);
    DatasetBlocks b;
    ASSERT_TRUE(ParseBlocks(r, &b));
    EXPECT_EQ(b.header.maxpixelcount, stored);
}

// A result taken from a source of an older version keeps that version text, so its header
// goes in that version's layout: systemname right behind the time, no hdr2offset.
TEST_F(Drawing, StoredHeaderFollowsTheSourcesVersion) {
    DatasetSpec s;
    s.width = s.height = 16;
    QByteArray src = DatasetBytes(s, Frame16(16, 16, [](int x, int) { return x; }));
    std::memcpy(src.data() + 48, "SCINT402", 8);
    std::memcpy(src.data() + 256 + 219, "BRIGHTVIEW", 10);  // systemname of a 402 header
    const QString in = dir_.filePath(QStringLiteral("v402"));
    {
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(src);
    }
    auto img = Image::Open(&page_, in, 15);
    ASSERT_TRUE(img);
    img->Read(1);
    const QString out = dir_.filePath(QStringLiteral("from402"));
    const int fd = ::open(QFile::encodeName(out).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    int ver = -1;
    ASSERT_TRUE(img->StoreImageheader(fd, QStringLiteral("Derived"), 0, &ver));
    ::close(fd);
    EXPECT_EQ(ver, 402);

    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_EQ(bytes.mid(48, 8), QByteArray("SCINT402"));
    EXPECT_EQ(bytes.mid(256 + 219, 10), QByteArray("BRIGHTVIEW"));
    ByteReader r(bytes);
    DatasetBlocks b;
    ASSERT_TRUE(ParseBlocks(r, &b));
    EXPECT_EQ(b.header.systemname, QStringLiteral("BRIGHTVIEW"));
    EXPECT_EQ(b.header.name, QStringLiteral("Derived"));
}

// A frame stored from an image of a dataset that carries a second header behind its frames:
// the stored dataset holds one frame and nothing behind it, so its header names no second
// header (the source's offset would name bytes it does not have).
TEST_F(Drawing, AStoredFrameNamesNoSecondHeader) {
    DatasetSpec s;
    s.type = 1;
    s.width = s.height = 16;
    s.nframes = 2;
    s.nframephase[0] = 2;
    QByteArray src = DatasetBytes(s, Frame16(16, 16, [](int x, int) { return x; }) + Frame16(16, 16, [](int, int y) { return y; }));
    const int end = 512 + 2 * 16 * 16 * 2;
    qToLittleEndian<int32_t>(end, src.data() + 256 + 219);
    src += QByteArray(1024, '\x07');
    const QString in = dir_.filePath(QStringLiteral("withhdr2"));
    {
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(src);
    }
    auto img = Image::Open(&page_, in, 15);
    ASSERT_TRUE(img);
    img->Read(2);
    const QByteArray bytes = StoreShown(*img, QStringLiteral("Frame 2"));
    ASSERT_EQ(bytes.size(), 512 + 16 * 16 * 2);
    EXPECT_EQ(qFromLittleEndian<int32_t>(bytes.constData() + 256 + 219), 0);
    EXPECT_EQ(qFromLittleEndian<int16_t>(bytes.constData() + 512 + 2 * (5 * 16)), 5);
}

// Where the pixels of a shown image land on the page. At its own size every frame pixel is
// one page pixel in the place of its index, untouched by smoothing; at an integral zoom
// every bitmap pixel of the shown part becomes a whole block, its top-left at the origin of
// the image; overlays sit on the same grid. On screen (Show, Paint) and in print alike.
TEST_F(Drawing, ShownPixelsMapOneToOneAndZoomToWholeBlocks) {
    DatasetSpec s;
    s.width = s.height = 16;
    // Every pixel its own grey: a checkerboard of two ramps, so a blend of neighbours or a
    // shift by one shows as a wrong value.
    auto img = Open(s, Frame16(16, 16, [](int x, int y) { return ((x + y) % 2 ? 200 : 0) + 3 * x + 7 * y; }), 15);
    img->Read(1);
    img->SetWindow(320, 0);
    Image* raw = img.get();
    ASSERT_EQ(page_.PlaceObject(img), 0);
    page_.selected = 1;
    page_.MoveObject(QRectF(40, 24, 16, 16));
    ASSERT_EQ(raw->xpos, 40);
    ASSERT_EQ(raw->ypos, 24);
    ASSERT_EQ(raw->width, 16);

    struct Case {
        int zoom, panx, pany;
    };
    const Case cases[] = {{100, 0, 0}, {200, 0, 0}, {200, 5, 3}, {400, 12, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " pan " << c.panx << "," << c.pany);
        raw->zoom = c.zoom;
        raw->panx = c.panx;
        raw->pany = c.pany;
        const int block = c.zoom / 100;
        auto expect = [&](const QImage& out, int x0, int y0, const char* how) {
            int wrong = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const QRgb want = raw->Bitmap().pixel(c.panx + x / block, c.pany + y / block);
                    if ((out.pixel(x0 + x, y0 + y) | 0xFF000000) != (want | 0xFF000000) && wrong++ < 3) {
                        ADD_FAILURE() << how << ": page pixel (" << x << "," << y << ") is "
                                      << qGray(out.pixel(x0 + x, y0 + y)) << ", want " << qGray(want);
                    }
                }
            EXPECT_EQ(wrong, 0) << how;
        };
        page_.scrollx = 8;
        page_.scrolly = 4;
        page_.Canvas().fill(Qt::black);
        raw->Show();
        expect(page_.Canvas(), 40 - 8, 24 - 4, "Show");

        QImage painted(100, 60, QImage::Format_ARGB32);
        painted.fill(Qt::black);
        {
            QPainter p(&painted);
            raw->Paint(p);
        }
        expect(painted, 40 - 8, 24 - 4, "Paint");

        page_.scrollx = page_.scrolly = 0;
        QImage printed(100, 60, QImage::Format_ARGB32);
        printed.fill(Qt::black);
        {
            QPainter p(&printed);
            raw->Print(p, kPrintWholePage);
        }
        expect(printed, 40, 24, "Print");
        // Nothing of the image spills beyond its rectangle.
        EXPECT_EQ(printed.pixel(40 + 16, 24 + 8), 0xFF000000u);
        EXPECT_EQ(printed.pixel(40 + 8, 24 + 16), 0xFF000000u);
    }

    // A marker at bitmap pixel (6, 4) of a zoom of 200 panned to (5, 3) lands on the top-left
    // page pixel of that bitmap pixel's block.
    raw->zoom = 200;
    raw->panx = 5;
    raw->pany = 3;
    raw->nmarkers = 1;
    raw->markers[0] = {6, 4, 2};
    QImage printed(100, 60, QImage::Format_ARGB32);
    printed.fill(Qt::black);
    {
        QPainter p(&printed);
        raw->Print(p, kPrintWholePage);
    }
    EXPECT_EQ(printed.pixel(40 + 2, 24 + 2 + 3) | 0xFF000000, EGAColors[2] | 0xFF000000);
    EXPECT_EQ(printed.pixel(40 + 2 + 3, 24 + 2) | 0xFF000000, EGAColors[2] | 0xFF000000);
}
