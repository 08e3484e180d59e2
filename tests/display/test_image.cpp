// Images made from hand-laid dataset files: the matrix rules, the read steps, the common
// maximum, zoom, counts, window levels to colour indices, size corrections, frame labels and
// the register fields of image text.
#include "display/displaymanager.h"
#include "display/image.h"
#include "displaytestutil.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace scint;
using namespace scint::test;

namespace {

class ImageFiles : public ::testing::Test {
protected:
    QString Write(const DatasetSpec& spec, const QByteArray& frames) {
        const QString path = dir_.filePath(QStringLiteral("ds%1.img").arg(++count_));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(DatasetBytes(spec, frames));
        return path;
    }
    std::unique_ptr<Image> Open(const DatasetSpec& spec, const QByteArray& frames, int opentype) {
        QString error;
        auto img = Image::Open(&page_, Write(spec, frames), opentype, &error);
        EXPECT_TRUE(img) << error.toStdString();
        return img;
    }
    QByteArray Ramp(int w, int h, int depth) {
        if (depth == 2) return Frame16(w, h, [](int x, int y) { return (x + 3 * y) % 200; });
        QByteArray b(w * h, '\0');
        for (int i = 0; i < w * h; ++i) b[i] = static_cast<char>(i % 200);
        return b;
    }
    DisplayManager page_;
    QTemporaryDir dir_;
    int count_ = 0;
};

}  // namespace

TEST_F(ImageFiles, MatrixRules) {
    struct Case {
        int type, w, h, depth, opentype;
        int shown, readmode, bpp;
        float pixelwidth;
        int keptopentype;
    };
    const Case cases[] = {
        {0, 64, 64, 2, 15, 64, 2, 2, 4.0f, 15},
        {0, 64, 64, 2, 0, 128, 2, 2, 2.0f, 0},
        {0, 64, 64, 1, 2, 128, 2, 2, 2.0f, 2},
        {0, 64, 64, 2, 4, 256, 2, 2, 1.0f, 4},
        {1, 128, 128, 2, 0, 128, 4, 2, 4.0f, 0},
        {0, 128, 128, 2, 0, 128, 0, 2, 4.0f, 0},
        {1, 128, 128, 1, 2, 128, 5, 2, 4.0f, 2},
        {0, 128, 128, 1, 2, 128, 0, 1, 4.0f, 2},
        {0, 128, 128, 2, 4, 256, 8, 2, 2.0f, 4},
        {1, 256, 256, 1, 1, 256, 8, 1, 4.0f, 1},
        {0, 256, 256, 1, 2, 256, 0, 2, 4.0f, 2},
        {0, 256, 256, 2, 4, 256, 0, 2, 4.0f, 4},
        {0, 512, 512, 2, 4, 512, 0, 2, 4.0f, 0},
        {0, 100, 80, 1, 2, 100, 0, 1, 4.0f, 2},
    };
    for (const Case& c : cases) {
        DatasetSpec s;
        s.type = c.type;
        s.width = c.w;
        s.height = c.h;
        s.depth = c.depth;
        auto img = Open(s, Ramp(c.w, c.h, c.depth), c.opentype);
        ASSERT_TRUE(img);
        SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.w << "x" << c.h << "x" << c.depth
                                        << " open " << c.opentype);
        EXPECT_EQ(img->imwidth, c.shown);
        EXPECT_EQ(img->width, c.shown);
        EXPECT_EQ(img->readmode, c.readmode);
        EXPECT_EQ(img->bytesperpixel, c.bpp);
        EXPECT_FLOAT_EQ(img->pixelwidth, c.pixelwidth);
        EXPECT_EQ(img->opentype, c.keptopentype);
        img->Read(1);  // every rule reads without touching memory it does not own
    }
}

// A static image opened as the processing window opens it shows its whole range: the upper
// level is the frame's maximum, so the brightest pixel takes the last colour and one at half
// the maximum a middle one. A header that records a maximum keeps it (a 64 matrix and an
// enlarged 128 one are read without statistics); one that records none (0) must not leave
// the upper level at 0, which would show every pixel above 0 in the last colour.
TEST_F(ImageFiles, StaticImagesShowTheirFullRange) {
    struct Case {
        int w, opentype, headermax, peak;
        int upper;
    };
    const Case cases[] = {
        {64, 0, 0, 400, 400},      // replicated to 128, no maximum in the header
        {64, 0, 400, 400, 400},    // the recorded maximum
        {64, 15, 0, 400, 400},     // shown at its own size
        {64, 4, 0, 400, 400},      // interpolated to 256
        {64, 0, 0, 0, 1},          // an empty frame: a maximum of 0 counts as 1
        {128, 0, 0, 900, 900},     // read mode 0 takes the frame's maximum
        {128, 4, 0, 900, 900},     // interpolated to 256 (read mode 8)
        {128, 4, 900, 900, 900},
        {256, 0, 0, 3000, 3000},
        {256, 2, 0, 3000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.w << " open " << c.opentype << " header max " << c.headermax
                                        << " peak " << c.peak);
        DatasetSpec s;
        s.width = s.height = c.w;
        s.maxpixelcount = c.headermax;
        // A plateau at the peak, one at half of it, and a slope.
        const int peak = c.peak;
        auto img = Open(s, Frame16(c.w, c.w, [&](int x, int y) {
                            if (x >= 8 && x < 16 && y >= 8 && y < 16) return peak;
                            if (x >= 24 && x < 32 && y >= 8 && y < 16) return peak / 2;
                            return peak * x / (4 * c.w);
                        }),
                        c.opentype);
        ASSERT_TRUE(img);
        img->Read(1);
        EXPECT_EQ(img->upperlevel, c.upper);
        EXPECT_EQ(img->lowerlevel, 0);
        EXPECT_EQ(img->framemax, c.upper);
        // Shown at another size (as the processing window fits it to the page) it keeps them.
        img->SetSize(img->imwidth / 2, img->imheight / 2);
        EXPECT_EQ(img->upperlevel, c.upper);
        img->Scale(nullptr, img->upperlevel, img->lowerlevel);
        // Colour index of the shown pixel over file pixel (x, y).
        const std::vector<uint8_t>& idx = img->ColorIndexBuffer();
        auto at = [&](int x, int y) {
            const int sx = x * img->imwidth / c.w, sy = y * img->imheight / c.w;
            return static_cast<int>(idx[static_cast<size_t>(sy) * img->imwidth + sx]);
        };
        if (peak > 0) {
            EXPECT_EQ(at(12, 12), 255);
            EXPECT_EQ(at(28, 12), peak / 2 * 256 / (c.upper + 1));
            EXPECT_LT(at(2, 40), 40);  // the foot of the slope stays dark
        } else {
            EXPECT_EQ(at(12, 12), 0);
        }
    }
}

TEST_F(ImageFiles, EnlargementOf64Matrices) {
    DatasetSpec s;
    const QByteArray ramp = Frame16(64, 64, [](int x, int y) { return x + 64 * y; });
    auto rep = Open(s, ramp, 0);
    rep->Read(1);
    ASSERT_EQ(rep->imwidth, 128);
    for (auto [x, y] : {std::pair{0, 0}, {5, 9}, {63, 63}}) {
        const int v = x + 64 * y;
        EXPECT_EQ(rep->Pixel(2 * x, 2 * y), v);
        EXPECT_EQ(rep->Pixel(2 * x + 1, 2 * y), v);
        EXPECT_EQ(rep->Pixel(2 * x + 1, 2 * y + 1), v);
    }

    // Two bilinear doublings of a flat frame: flat inside, half at the first doubling's
    // last row and column, 0 on each doubling's own last row and column.
    auto twice = Open(s, Frame16(64, 64, [](int, int) { return 100; }), 4);
    twice->Read(1);
    ASSERT_EQ(twice->imwidth, 256);
    EXPECT_EQ(twice->Pixel(10, 10), 100);
    EXPECT_EQ(twice->Pixel(10, 252), 100);
    EXPECT_EQ(twice->Pixel(10, 253), 50);
    EXPECT_EQ(twice->Pixel(10, 254), 0);
    EXPECT_EQ(twice->Pixel(10, 255), 0);
    EXPECT_EQ(twice->Pixel(253, 10), 50);
    EXPECT_EQ(twice->Pixel(255, 10), 0);
}

TEST_F(ImageFiles, CommonMaximumOfADynamicStudy) {
    DatasetSpec s;
    s.type = 1;
    s.width = s.height = 128;
    s.nframes = 3;
    s.nframephase[0] = 3;
    QByteArray frames;
    for (int peak : {7, 300, 2}) frames += Frame16(128, 128, [&](int x, int y) { return x == 5 && y == 6 ? peak : 1; });
    auto img = Open(s, frames, 1);
    EXPECT_EQ(img->readmode, 4);
    EXPECT_EQ(img->framemax, 300);
    EXPECT_EQ(img->upperlevel, 300);
    EXPECT_EQ(img->curframe, 1);
    img->Read(3);
    EXPECT_EQ(img->upperlevel, 300);  // one window for all frames
    EXPECT_EQ(img->Pixel(5, 6), 2);

    // All frames empty: the maximum is 1, never 0.
    auto empty = Open(s, QByteArray(3 * 128 * 128 * 2, '\0'), 1);
    EXPECT_EQ(empty->framemax, 1);
    empty->Read(2);
    EXPECT_EQ(empty->framemax, 1);
}

TEST_F(ImageFiles, FrameNumbersAndIntervals) {
    DatasetSpec s;
    s.width = s.height = 16;
    s.nframes = 3;
    QByteArray frames;
    for (int f = 1; f <= 3; ++f) frames += Frame16(16, 16, [&](int, int) { return f; });
    auto img = Open(s, frames, 0);
    for (auto [asked, got] : {std::pair{0, 1}, {4, 1}, {3, 3}, {-7, 1}}) {
        img->Read(asked);
        EXPECT_EQ(img->curframe, got) << asked;
        EXPECT_EQ(img->Pixel(3, 3), got) << asked;
    }
    img->curframe = 12;
    img->framesshown = 4;
    EXPECT_EQ(img->FrameLabel(), QStringLiteral("12-15"));

    DatasetSpec g;
    g.type = 8;
    g.width = g.height = 8;
    g.nframes = 256;
    g.nframephase[1] = 8;
    g.nframephase[2] = 32;
    auto gated = Open(g, QByteArray(256 * 8 * 8 * 2, '\0'), 0);
    gated->Read(40);
    EXPECT_EQ(gated->curinterval, 2);
    EXPECT_EQ(gated->curslice, 8);
}

TEST_F(ImageFiles, ZoomAndCounts) {
    DatasetSpec s;
    s.width = s.height = 256;
    auto img = Open(s, Frame16(256, 256, [](int x, int) { return x; }), 0);
    img->Read(1);
    img->Resize(50, 1);
    EXPECT_EQ(img->imwidth, 128);
    EXPECT_FLOAT_EQ(img->pixelwidth, 8.0f);
    EXPECT_EQ(img->Pixel(10, 3), 20);
    img->Resize(200, 1);
    EXPECT_EQ(img->imwidth, 512);
    EXPECT_FLOAT_EQ(img->pixelwidth, 4.0f);
    EXPECT_EQ(img->Pixel(21, 0), 10);  // 10.5 truncated
    img->Resize(0, 1);  // nothing
    EXPECT_EQ(img->imwidth, 512);

    // Counts of a 128 matrix shown at 256 are those of the 128 matrix.
    DatasetSpec t;
    t.width = t.height = 128;
    auto big = Open(t, Frame16(128, 128, [](int x, int y) { return (x * y) % 50; }), 0);
    big->SetSize(256, 256);
    ASSERT_EQ(big->imwidth, 256);
    ASSERT_EQ(big->orgwidth, 128);
    int64_t sum = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) sum += (x * y) % 50;
    EXPECT_EQ(big->GetTotalCounts(), sum);
}

// 16-bit pixels are unsigned detector counts, unless the dataset's stored minimum is below 0
// (a subtraction keeps its negative differences): then they are signed values.
TEST_F(ImageFiles, NegativeValuesCountAsNegativeInDatasetsThatHoldThem) {
    const auto value = [](int x, int y) { return (x + y) % 7 == 0 ? -3 - x : 40 + y; };
    struct Case {
        int minimum;
        bool negative;
    };
    for (const Case c : {Case{-130, true}, Case{0, false}}) {
        DatasetSpec s;
        s.minpixelcount = c.minimum;
        auto img = Open(s, Frame16(64, 64, value), 0);
        img->Read(1);
        int64_t sum = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) sum += c.negative ? value(x, y) : uint16_t(int16_t(value(x, y)));
        EXPECT_EQ(img->GetTotalCounts(), sum) << c.minimum;
        EXPECT_EQ(img->OwnFrame().Count(0), c.negative ? -3 : 65533) << c.minimum;
    }
}

// Total counts and the maximum are those of the dataset's own frame, at whatever size the
// image is shown: native, enlarged by the matrix rules, resized, fitted to a page, shrunk;
// 16-bit pixels above 32767 add as counts. numpy reads the same frames from the files.
TEST_F(ImageFiles, CountsAndMaximaAreTheDatasetsAtEveryDisplaySize) {
    // A 64 x 64 frame whose hottest pixels lie low on the right: a scan of the top of an
    // enlarged buffer never meets them.
    auto hot = [](int x, int y) { return (x >= 48 && x <= 51 && y >= 56 && y <= 59) ? 1000 : (x + 2 * y) % 90; };
    auto high = [](int x, int y) { return 20000 + 150 * x + 7 * y; };  // up to 39939
    auto frames = [&](int w, int n, auto f) {
        QByteArray b;
        for (int k = 1; k <= n; ++k) b += Frame16(w, w, [&](int x, int y) { return f(x, y) + (x + y == 2 * w - 2 ? 10 * k : 0); });
        return b;
    };
    QByteArray bytes128(128 * 128, '\0');
    for (int i = 0; i < 128 * 128; ++i) bytes128[i] = static_cast<char>((i * 7 + (i >> 7) * 3) % 251);
    using Show = std::function<void(Image&)>;
    const Show native = [](Image&) {};
    const Show resize200 = [](Image& i) { i.Resize(200, 1); };
    const Show resize150 = [](Image& i) { i.Resize(150, 1); };
    const Show shrink50 = [](Image& i) { i.Resize(50, 1); };
    // "Maximal size" of one image: the fitted size, then the zoom that gives it.
    const Show fitted = [](Image& i) {
        int w = i.imwidth * 3, h = i.imheight * 3;
        i.AcceptSize(w, h);
        i.SetSize(w, h);
        i.Resize(300, 1);
    };
    const Show setsize = [](Image& i) { i.SetSize(i.imwidth * 5 / 2, i.imheight * 5 / 2); };
    struct Case {
        const char* what;
        int type, w, depth, nframes, opentype, frame;
        QByteArray data;
        Show show;
        bool checkmax;  // pixels above 32767 have no int16 maximum to compare
        int shown;      // width shown after `show`
    };
    const Case cases[] = {
        {"64 replicated to 128", 0, 64, 2, 1, 0, 1, Frame16(64, 64, hot), native, true, 128},
        {"64 replicated, resized 200 %", 0, 64, 2, 1, 0, 1, Frame16(64, 64, hot), resize200, true, 256},
        {"64 interpolated to 256", 0, 64, 2, 1, 4, 1, Frame16(64, 64, hot), native, true, 256},
        {"64 interpolated to 128, fitted", 0, 64, 2, 1, 2, 1, Frame16(64, 64, hot), fitted, true, 384},
        {"64 at its own size, resized 150 %", 0, 64, 2, 1, 15, 1, Frame16(64, 64, hot), resize150, true, 96},
        {"128 resized 200 %", 0, 128, 2, 1, 0, 1, Frame16(128, 128, hot), resize200, true, 256},
        {"128 interpolated to 256, sized", 0, 128, 2, 1, 4, 1, Frame16(128, 128, hot), setsize, true, 640},
        {"128 above 32767, native", 0, 128, 2, 1, 0, 1, Frame16(128, 128, high), native, false, 128},
        {"128 above 32767, resized 200 %", 0, 128, 2, 1, 0, 1, Frame16(128, 128, high), resize200, false, 256},
        {"128 above 32767, fitted", 0, 128, 2, 1, 0, 1, Frame16(128, 128, high), fitted, false, 384},
        {"128 bytes", 0, 128, 1, 1, 0, 1, bytes128, resize200, true, 256},
        {"128 bytes fitted", 0, 128, 1, 1, 0, 1, bytes128, fitted, true, 384},
        {"64 bytes widened and replicated, resized", 0, 64, 1, 1, 0, 1, bytes128.left(64 * 64), resize200, true, 256},
        {"256 shrunk to 50 %", 0, 256, 2, 1, 0, 1, Frame16(256, 256, hot), shrink50, true, 128},
        {"dynamic 64, common window, frame 2, resized", 1, 64, 2, 3, 1, 2, frames(64, 3, hot), resize200, true, 256},
        {"dynamic 128, frame 3, resized", 1, 128, 2, 3, 1, 3, frames(128, 3, hot), resize200, true, 256},
    };
    std::vector<FrameRef> refs;
    std::vector<std::unique_ptr<Image>> images;
    for (const Case& c : cases) {
        DatasetSpec s;
        s.type = c.type;
        s.width = s.height = c.w;
        s.depth = c.depth;
        s.nframes = c.nframes;
        s.nframephase[0] = c.nframes;
        const QString path = Write(s, c.data);
        QString error;
        auto img = Image::Open(&page_, path, c.opentype, &error);
        ASSERT_TRUE(img) << c.what << ": " << error.toStdString();
        img->Read(c.frame);
        c.show(*img);
        ASSERT_EQ(img->imwidth, c.shown) << c.what;
        refs.push_back({path, c.w, c.w, c.depth, c.frame});
        images.push_back(std::move(img));
    }
    QString error;
    const std::vector<FrameNumbers> numpy = NumpyFrameNumbers(refs, &error);
    ASSERT_EQ(numpy.size(), refs.size()) << error.toStdString();
    for (size_t i = 0; i < refs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(images[i]->GetTotalCounts(), numpy[i].total);
        if (cases[i].checkmax) { EXPECT_EQ(images[i]->GetImageMax(), numpy[i].maximum); }
        const FrameView own = images[i]->OwnFrame();
        EXPECT_EQ(own.width, cases[i].w);
        EXPECT_EQ(images[i]->OwnMatrixText(), QStringLiteral("the %1 x %1 matrix of the dataset").arg(cases[i].w));
    }
}

TEST_F(ImageFiles, SetSizeResamplesAndKeepsText) {
    DatasetSpec s;
    s.width = s.height = 128;
    auto img = Open(s, Frame16(128, 128, [](int x, int) { return 2 * x; }), 0);
    img->Read(1);
    img->SetTextLine(3, QStringLiteral("a long text line that will be cut"));
    img->SetSize(64, 64);
    EXPECT_EQ(img->imwidth, 64);
    EXPECT_EQ(img->ntextlines, 8);
    EXPECT_EQ(img->TextLine(3), QStringLiteral("a long text line that will be cu"));
    EXPECT_EQ(img->Pixel(10, 10), 40);
    EXPECT_FLOAT_EQ(img->pixelwidth, 8.0f);
    EXPECT_EQ(img->Bitmap().width(), 64);
}

TEST(ImageScale, WindowLevelsToIndices) {
    struct Case {
        int v, upper, lower;
        bool nonneg;
        int index;
    };
    const Case cases[] = {{0, 100, 0, true, 0},     {1, 100, 0, true, 2},    {50, 100, 0, true, 126},
                          {99, 100, 0, true, 250},  {100, 100, 0, true, 255}, {5000, 100, 0, true, 255},
                          {0, 100, -10, false, 23}, {0, 100, -10, true, 0},  {-10, 100, -10, false, 0},
                          {7, 7, 7, true, 0},       {8, 7, 7, true, 255},    {5, 4, 6, true, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ScaleIndex(c.v, c.upper, c.lower, c.nonneg), c.index) << c.v << " in " << c.lower << ".." << c.upper;
    }
    // The bitmap takes the colour map's entry of each index.
    ColorMapData map{};
    for (int i = 0; i < 256; ++i) {
        map[3 * i] = static_cast<uint8_t>(255 - i);
        map[3 * i + 1] = static_cast<uint8_t>(i);
        map[3 * i + 2] = 7;
    }
    const int16_t frame[4] = {0, 1, 50, 100};
    uint8_t idx[4];
    QImage bmp(4, 1, QImage::Format_ARGB32);
    ScaleFrame(frame, 2, 4, 1, 100, 0, true, map.data(), idx, &bmp);
    EXPECT_EQ(idx[2], 126);
    EXPECT_EQ(bmp.pixel(2, 0), qRgba(255 - 126, 126, 7, 255));
    EXPECT_EQ(bmp.pixel(0, 0), qRgba(255, 0, 7, 255));
}

TEST_F(ImageFiles, AcceptSizeKeepsAspect) {
    struct Case {
        int w, h, inw, inh, outw, outh;
    };
    const Case cases[] = {{128, 128, 256, 200, 200, 200}, {128, 128, 300, 256, 256, 256},
                          {64, 32, 100, 100, 100, 48},    {64, 32, 100, 30, 60, 30}};
    for (const Case& c : cases) {
        DatasetSpec s;
        s.width = c.w;
        s.height = c.h;
        auto img = Open(s, Frame16(c.w, c.h, [](int, int) { return 0; }), 15);
        int w = c.inw, h = c.inh;
        img->AcceptSize(w, h);
        EXPECT_EQ(w, c.outw) << c.w << "x" << c.h << " asked " << c.inw << "x" << c.inh;
        EXPECT_EQ(h, c.outh) << c.w << "x" << c.h << " asked " << c.inw << "x" << c.inh;
    }
}

TEST_F(ImageFiles, ColourMapsAndRegisterFields) {
    RegisterHost host;
    page_.SetHost(&host);
    DatasetSpec s;
    s.width = s.height = 32;
    auto img = Open(s, Frame16(32, 32, [](int, int) { return 0; }), 0);
    EXPECT_EQ(img->SetColorMapNbr(2), -1);  // one map loaded
    page_.ncolormaps = 2;
    EXPECT_EQ(img->SetColorMapNbr(2), 2);
    EXPECT_EQ(img->SetColorMapNbr(0), -1);

    const QChar esc(27);
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {"A#020#B", "AR20B"},
        {"#000x", "R1"},
        {"#201x tail", " tail"},
        {QString(esc) + "#007ab!", "R7!"},
        {QString(esc) + "x", QString(esc) + "x"},
        {"end #12", "end #12"},
        // A reference that ends the line (its trailing blank was cut) is replaced too.
        {"GFR #020", "GFR R20"},
        {"GFR #020 ", "GFR R20"},
        {"x" + QString(esc) + "#007", "xR7"},
        {"x" + QString(esc) + "#007!", "xR7"},
        {"#abc#", "R1"},  // no number reads as 0, which selects register 1
        {"#-05#", ""},
        {"#7xy#", "R7"},
    };
    for (const Case& c : cases) EXPECT_EQ(img->DecodeTextLine(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(img->DecodeTextLine(QStringLiteral("#020#xyz"), 4), QStringLiteral("R20x"));
}

TEST_F(ImageFiles, UnreadableFilesAreRefused) {
    QString error;
    EXPECT_FALSE(Image::Open(&page_, dir_.filePath(QStringLiteral("missing")), 0, &error));
    EXPECT_FALSE(error.isEmpty());
    const QString shortfile = dir_.filePath(QStringLiteral("short"));
    QFile f(shortfile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300, '\0'));
    f.close();
    EXPECT_FALSE(Image::Open(&page_, shortfile, 0, &error));
    DatasetSpec s;
    s.depth = 3;
    EXPECT_FALSE(Image::Open(&page_, Write(s, {}), 0, &error));
    // A file shorter than its frames is refused as the functions refuse it: its missing rows
    // would be shown as zeros.
    DatasetSpec t;
    t.width = t.height = 16;
    const QString cut = Write(t, Frame16(16, 4, [](int, int) { return 9; }));
    EXPECT_FALSE(Image::Open(&page_, cut, 0, &error));
    EXPECT_EQ(error, QStringLiteral("Dataset %1 does not hold its frames").arg(QFileInfo(cut).fileName()));
}
