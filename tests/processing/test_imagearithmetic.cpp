// Image arithmetic through the Images menu of a processing window: every operation from its
// item, the matrix the read mode gives the result, frames and header fields of the datasets
// written, the refusals (each writes nothing), the ROI masks on matrices of other sizes, and
// recorded steps replayed on another study.
#include "display/displaytestutil.h"
#include "imaging/imagearithmetic.h"
#include "imaging/imagearithmeticdlg.h"
#include "imaging_fixture.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "store/dataset.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cmath>

namespace scint::pwtest {
namespace {

int16_t Ramp(int f, int x, int y) { return int16_t(10 * f + x + 3 * y); }
int16_t Hills(int f, int x, int y) { return int16_t(f * 50 + ((x * 7 + y * 13) % 97)); }

class ArithmeticTest : public ImagingTest {
protected:
    // Answers the next arithmetic dialog: operation by radio button, names, constants.
    void Answer(int code, const QString& one, const QString& two, const QString& name,
                const QStringList& constants = {}) {
        driver.Next([=](QDialog* d) {
            auto* dlg = dynamic_cast<TImageArithmeticDlg*>(d);
            ASSERT_TRUE(dlg);
            int index = 0;
            while (kArithmeticCodes[index] != code) ++index;
            EXPECT_TRUE(dlg->RadioButton[index]->isChecked()) << code;
            Choose(dlg->ImageArithmeticImage1Combo, one);
            if (!two.isEmpty()) Choose(dlg->ImageArithmeticImage2Combo, two);
            QLineEdit* edits[3] = {dlg->ImageArithmeticAEdit, dlg->ImageArithmeticBEdit, dlg->ImageArithmeticCEdit};
            for (int i = 0; i < constants.size() && i < 3; ++i) edits[i]->setText(constants[i]);
            dlg->ImageArithmeticNewImageEdit->setText(name);
            QTest::mouseClick(dlg->ImageArithmeticOkButton, Qt::LeftButton);
        });
    }
    void Run(TProcesWindow* w, int code) { Click(w, ArithmeticItem(code)); }
};

TEST_F(ArithmeticTest, EveryOperationOpensFromTheImagesMenuAndItsResultIsListed) {
    ws.AddImage(study, "Anterior", DatasetTypeCode::Static, 64, 64, 1, Hills);
    ws.AddImage(study, "Posterior", DatasetTypeCode::Static, 64, 64, 1, Ramp);
    AddBoxROI(study, "Box", 10, 10, 20, 20, 64);
    TProcesWindow* w = Open(study);
    // The items sit in Images / Image manipulation / Image arithmetic.
    QMenu* arith = w->Submenu(QStringLiteral("ImageArithmeticMenu"));
    ASSERT_TRUE(arith);
    EXPECT_TRUE(w->ImagesMenu->actions().contains(w->Submenu(QStringLiteral("ImageManipulationMenu"))->menuAction()));
    EXPECT_TRUE(w->Submenu(QStringLiteral("ImageManipulationMenu"))->actions().contains(arith->menuAction()));
    for (int code : kArithmeticCodes) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(arith->actions().contains(w->MenuItem(QLatin1String(ArithmeticItem(code)))));
        const QString name = QStringLiteral("R%1").arg(code);
        const bool mask = IsMaskOperation(code);
        Answer(code, "Anterior", mask ? "Box" : (NeedsImage2(code) || code == 0 ? "Posterior" : ""), name,
               code == kImageRotate ? QStringList{"90"} : QStringList{});
        Run(w, code);
        EXPECT_TRUE(Names(study).contains(name));
        const StoredImage r = ReadImage(study, name);
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.h().imagewidth, code == kImageMinify ? 32 : 64);
        EXPECT_EQ(r.h().type, mask ? DatasetTypeCode::Static : DatasetTypeCode::Derived);
    }
    EXPECT_EQ(ReadImage(study, "R15").frames[0][0], int16_t(std::trunc(std::sqrt(double(Hills(1, 0, 0)) * Ramp(1, 0, 0)) + 0.5)));
}

// Read mode 15: a 128 x 128 study is computed as 256 x 256 with half its pixel size, minify of
// it gives back 128 x 128 at the study's own pixel size; 64 x 64 and 256 x 256 stay.
TEST_F(ArithmeticTest, TheReadModeFixesTheResultMatrix) {
    struct Case {
        const char* name;
        int n;
        int depth;
        int code;
        int width;
        float pixel;
        int doublings;
    };
    const Case cases[] = {
        {"S128", 128, 2, kImageAddSubtract, 256, 2.0f, 1},
        {"M128", 128, 2, kImageMinify, 128, 4.0f, 1},
        {"S64", 64, 2, kImageAddSubtract, 64, 4.0f, 0},
        {"S256", 256, 2, kImageAddSubtract, 256, 4.0f, 0},
        {"B128", 128, 1, kImageAddSubtract, 256, 2.0f, 1},  // 8-bit pixels, widened
    };
    for (const Case& c : cases) {
        QByteArray data;
        for (int y = 0; y < c.n; ++y)
            for (int x = 0; x < c.n; ++x) {
                const int v = c.depth == 1 ? (x * 3 + y * 5) % 256 : 100 + x * 7 + y * 11 + (x * y) % 50;
                data.append(char(v & 0xFF));
                if (c.depth == 2) data.append(char(v >> 8));
            }
        ws.AddRaw(study, QLatin1String(c.name), DatasetTypeCode::Static, c.n, c.n, 1, c.depth, data);
    }
    TProcesWindow* w = Open(study);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString result = QLatin1String(c.name) + QStringLiteral("r");
        Answer(c.code, QLatin1String(c.name), "", result);
        Run(w, c.code);
        const StoredImage r = ReadImage(study, result);
        ASSERT_EQ(r.frames.size(), 1u);
        const NMdataset_entry& h = r.h();
        EXPECT_EQ(h.imagewidth, c.width);
        EXPECT_EQ(h.imageheight, c.width);
        EXPECT_EQ(h.imagedepth, 2);
        EXPECT_EQ(h.type, DatasetTypeCode::Derived);
        EXPECT_EQ(h.nframes, 1);
        EXPECT_FLOAT_EQ(h.pixelwidth, c.pixel);
        EXPECT_FLOAT_EQ(h.pixelheight, c.pixel);
        EXPECT_EQ(r.bytes.size(), DATAOFFSET + c.width * c.width * 2);
        // The source as the read mode presents it, by numpy.
        std::vector<Frame> want;
        if (c.depth == 2) {
            QString error;
            want = NumpyEnlarged(PathOf(study, QLatin1String(c.name)), c.n, 1, c.doublings, &error);
            ASSERT_EQ(want.size(), 1u) << error.toStdString();
        } else {
            // 8-bit pixels: the 16-bit copy of the file, enlarged the same way.
            Frame wide(std::size_t(c.n) * c.n);
            for (int y = 0; y < c.n; ++y)
                for (int x = 0; x < c.n; ++x) wide[std::size_t(y * c.n + x)] = int16_t((x * 3 + y * 5) % 256);
            const QString path = ws.Home() + QStringLiteral("/wide.dat");
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(DATAOFFSET, '\0'));
            f.write(reinterpret_cast<const char*>(wide.data()), qint64(wide.size() * 2));
            f.close();
            QString error;
            want = NumpyEnlarged(path, c.n, 1, c.doublings, &error);
            ASSERT_EQ(want.size(), 1u) << error.toStdString();
        }
        Frame expected = want[0];
        if (c.code == kImageMinify) {
            const int m = c.n * 2, o = c.width;
            expected.assign(std::size_t(o) * o, 0);
            for (int y = 0; y < o; ++y)
                for (int x = 0; x < o; ++x) {
                    auto p = [&](int xx, int yy) { return int(want[0][std::size_t(yy * m + xx)]); };
                    expected[std::size_t(y * o + x)] =
                        int16_t(std::min(32767, p(2 * x, 2 * y) + p(2 * x + 1, 2 * y) + p(2 * x, 2 * y + 1) + p(2 * x + 1, 2 * y + 1)));
                }
        }
        EXPECT_EQ(r.frames[0], expected);
        EXPECT_EQ(h.maxpixelcount, *std::max_element(expected.begin(), expected.end()));
        EXPECT_EQ(h.minpixelcount, std::min<int>(0, *std::min_element(expected.begin(), expected.end())));
    }
}

// Multiply, ln and exp of a dynamic image compute every frame (not frame 1 alone); results
// of several frames keep the source's type and frame count, and the extremes of the last frame.
TEST_F(ArithmeticTest, DynamicSourcesComputeEveryFrame) {
    ws.AddImage(study, "Dyn", DatasetTypeCode::Dynamic, 64, 64, 3, [](int f, int x, int y) { return int16_t(f * 20 + x % 9 + y % 5); });
    ws.AddImage(study, "Dyn2", DatasetTypeCode::Dynamic, 64, 64, 3, [](int f, int x, int) { return int16_t(4 - f + x % 3); });
    auto one = [](int f, int x, int y) { return double(f * 20 + x % 9 + y % 5); };
    auto two = [](int f, int x, int) { return double(4 - f + x % 3); };
    struct Case {
        int code;
        QStringList constants;
        std::function<double(double, double)> value;
    };
    const Case cases[] = {
        {kImageMultiply, {"2", "0", "1"}, [](double a, double b) { return b * (a * 2) + 1; }},
        {kImageLogarithm, {"1000", "1", "0"}, [](double a, double) { return 1000 * std::log(a); }},
        {kImageExponential, {"1", "0.05", "0"}, [](double a, double) { return std::exp(0.05 * a); }},
        {kImageDivide, {"100", "0", "-1"}, [](double a, double b) { return b <= 0 ? -1 : 100 * a / b - 1; }},
    };
    TProcesWindow* w = Open(study);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const QString name = QStringLiteral("D%1").arg(c.code);
        Answer(c.code, "Dyn", NeedsImage2(c.code) ? "Dyn2" : "", name, c.constants);
        Run(w, c.code);
        const StoredImage r = ReadImage(study, name);
        EXPECT_EQ(r.h().type, DatasetTypeCode::Dynamic);
        EXPECT_EQ(r.h().nframes, 3);
        ASSERT_EQ(r.frames.size(), 3u);
        int lastmax = 0;
        for (int f = 1; f <= 3; ++f)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    const int want = int(std::trunc(c.value(one(f, x, y), two(f, x, y))));
                    const int got = r.frames[std::size_t(f - 1)][std::size_t(y * 64 + x)];
                    ASSERT_LE(std::abs(got - want), c.code == kImageDivide ? 0 : 1) << f << " " << x << "," << y;
                    if (f == 3) lastmax = std::max(lastmax, got);
                }
        EXPECT_EQ(r.h().maxpixelcount, lastmax);
    }
}

// Each refusal says why, writes nothing and stops the replay (images of different sizes let
// the replay go on, as a step that does nothing).
TEST_F(ArithmeticTest, RefusalsHaveTheirMessageAndWriteNothing) {
    ws.AddImage(study, "S64", DatasetTypeCode::Static, 64, 64, 1, Ramp);
    ws.AddImage(study, "S128", DatasetTypeCode::Static, 128, 128, 1, Ramp);
    ws.AddImage(study, "Dyn3", DatasetTypeCode::Dynamic, 64, 64, 3, Ramp);
    ws.AddImage(study, "Dyn2", DatasetTypeCode::Dynamic, 64, 64, 2, Ramp);
    TProcesWindow* w = Open(study);
    const QByteArray source = ReadImage(study, "S64").bytes;
    ExpectRefusals(w, {
        {{"1012 1;Multiply", "S64", "-", "X1", "1", "0", "0"}, "This operation needs a second image", false},
        {{"1012 2;Divide", "S64", "-", "X2", "1", "0", "0"}, "This operation needs a second image", false},
        {{"1012 15;Geometric mean", "S64", "-", "X3", "", "", ""}, "This operation needs a second image", false},
        {{"1012 2;Divide", "Dyn3", "Dyn2", "X4", "1", "0", "0"}, "Image 2 has fewer frames than image 1", false},
        {{"1012;Add/Subtract", "Dyn3", "Dyn2", "X5", "1", "1", "0"}, "Image 2 has fewer frames than image 1", false},
        {{"1012;Add/Subtract", "S64", "S128", "X6", "1", "1", "0"}, "Images have different size!!", true},
        {{"1012;Add/Subtract", "S64", "-", "S64", "1", "0", "0"},
         "Dataset S64 is an input of this function and cannot be overwritten!", false},
        {{"1012 9;Mirror around Y-axis", "S64", "-", "Study header", "1", "0", "0"},
         "Dataset Study header is the study header and cannot be overwritten!", false},
        {{"1012 5;Minify", "Nope", "-", "X7", "1", "0", "0"}, "Dataset Nope does not exist!", false},
        {{"1012 1;Multiply", "S64", "Gone", "X8", "1", "0", "0"}, "Dataset Gone does not exist!", false},
        {{"1012 6;ROI include", "S64", "-", "X9", "1", "0", "0"}, "This operation needs a ROI dataset", false},
    });
    for (const char* name : {"X1", "X2", "X3", "X4", "X5", "X6", "X7", "X8", "X9"}) EXPECT_FALSE(Names(study).contains(name)) << name;
    EXPECT_EQ(ReadImage(study, "S64").bytes, source);

    // In the dialog a refusal leaves it open, and nothing is written.
    MessageCapture messages;
    bool open = false;
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TImageArithmeticDlg*>(d);
        ASSERT_TRUE(dlg);
        Choose(dlg->ImageArithmeticImage1Combo, "S64");
        dlg->ImageArithmeticNewImageEdit->setText("X10");
        QTest::mouseClick(dlg->ImageArithmeticOkButton, Qt::LeftButton);  // no image 2
        open = dlg->isVisible();
        dlg->ImageArithmeticNewImageEdit->clear();
        messages.Clear();
        QTest::mouseClick(dlg->ImageArithmeticOkButton, Qt::LeftButton);  // no name: nothing said
        open = open && dlg->isVisible() && messages.Messages().isEmpty();
        QTest::mouseClick(dlg->ImageArithmeticCancelButton, Qt::LeftButton);
    });
    messages.Clear();
    Run(w, kImageGeometricMean);
    EXPECT_TRUE(open);
    EXPECT_FALSE(Names(study).contains("X10"));
}

// Steps recorded through the dialogs in one study replay on another study's datasets of the
// same names to byte-identical results; constants given as registers take each study's own.
TEST_F(ArithmeticTest, RecordedStepsReplayByteIdenticallyOnAnotherStudy) {
    auto fill = [this](const QString& id) {
        ws.AddImage(id, "Ant", DatasetTypeCode::Static, 128, 128, 1, Hills);
        ws.AddImage(id, "Post", DatasetTypeCode::Static, 128, 128, 1, Ramp);
        ws.AddImage(id, "Dyn", DatasetTypeCode::Dynamic, 64, 64, 4, Hills);
        AddBoxROI(id, "Kidney", 40, 50, 90, 120, 256);
    };
    fill(study);
    TProcesWindow* a = Open(study);
    a->registers->PutSPRegister(20, QStringLiteral("-250"));
    const QStringList recorded = Record([&] {
        // While recording the dialog is left through Ok only: Cancel and Esc do nothing.
        driver.Next([](QDialog* d) {
            auto* dlg = dynamic_cast<TImageArithmeticDlg*>(d);
            ASSERT_TRUE(dlg);
            EXPECT_FALSE(dlg->ImageArithmeticCancelButton->isEnabled());
            dlg->Cancel();
            QTest::keyClick(dlg, Qt::Key_Escape);
            EXPECT_TRUE(dlg->isVisible());
            Choose(dlg->ImageArithmeticImage1Combo, "Ant");
            Choose(dlg->ImageArithmeticImage2Combo, "Post");
            dlg->ImageArithmeticBEdit->setText("-0.5");
            dlg->ImageArithmeticCEdit->setText("#20");
            dlg->ImageArithmeticNewImageEdit->setText("Net");
            QTest::mouseClick(dlg->ImageArithmeticOkButton, Qt::LeftButton);
        });
        Run(a, kImageAddSubtract);
        Answer(kImageGeometricMean, "Ant", "Post", "Geo");
        Run(a, kImageGeometricMean);
        Answer(kImageROIExclude, "Ant", "Kidney", "Outside");
        Run(a, kImageROIExclude);
        Answer(kImageRotate, "Dyn", "", "Turned", {"30"});
        Run(a, kImageRotate);
        Answer(kImageMirror, "Ant", "", "Shifted", {"1", "310", "-120"});
        Run(a, kImageMirror);
    });
    EXPECT_EQ(recorded, (QStringList{"1012;Add/Subtract", "Ant", "Post", "Net", "1", "-0.5", "#20",
                                     "1012 15;Geometric mean", "Ant", "Post", "Geo", "1", "0", "0",
                                     "1012 7;ROI exclude", "Ant", "Kidney", "Outside", "1", "0", "0",
                                     "1012 8;Rotate", "Dyn", "-", "Turned", "30", "0", "0",
                                     "1012 9;Mirror around Y-axis", "Ant", "-", "Shifted", "1", "310", "-120"}));
    // The register constant was taken: Ant - Post/2 - 250, clipped at 0.
    const StoredImage net = ReadImage(study, "Net");
    ASSERT_EQ(net.frames.size(), 1u);
    EXPECT_EQ(net.h().imagewidth, 256);
    const StoredImage outside = ReadImage(study, "Outside");
    EXPECT_EQ(outside.frames[0][std::size_t(60 * 256 + 50)], 0);  // inside the kidney ROI
    EXPECT_NE(outside.frames[0][std::size_t(5 * 256 + 5)], 0);

    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
    fill(other);
    TProcesWindow* b = Open(other);
    b->registers->PutSPRegister(20, QStringLiteral("-250"));
    driver.ClearSeen();
    ASSERT_TRUE(Replay(b, recorded));
    EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
    for (const char* name : {"Net", "Geo", "Outside", "Turned", "Shifted"}) {
        SCOPED_TRACE(name);
        const QByteArray there = ReadImage(other, name).bytes;
        ASSERT_GT(there.size(), DATAOFFSET);
        EXPECT_EQ(there.mid(HDROFFSET), ReadImage(study, name).bytes.mid(HDROFFSET));
    }
}

// The masks on matrices other than the ROI's: a ROI drawn on 256 x 256 fits a 128 x 128 study
// read as 256 x 256; one drawn on 128 x 128 is halved for a 64 x 64 image; one drawn on
// 256 x 256 is halved once only for a 64 x 64 image, leaves it, and every frame is written
// unmasked. Results of several frames take their extremes over all frames.
TEST_F(ArithmeticTest, RoiMasksOnOtherMatrices) {
    ws.AddImage(study, "I128", DatasetTypeCode::Static, 128, 128, 1, [](int, int, int) { return int16_t(9); });
    ws.AddImage(study, "D64", DatasetTypeCode::Dynamic, 64, 64, 3, [](int f, int x, int) { return int16_t((4 - f) * 100 + x); });
    AddBoxROI(study, "Box256", 100, 60, 139, 99, 256);
    AddBoxROI(study, "Box128", 20, 30, 59, 49, 128);
    TProcesWindow* w = Open(study);
    struct Case {
        const char* image;
        const char* roi;
        int code;
        int width;
        std::function<bool(int, int)> kept;  // null: unmasked
    };
    const Case cases[] = {
        {"I128", "Box256", kImageROIInclude, 256, [](int x, int y) { return x >= 100 && x <= 139 && y >= 60 && y <= 99; }},
        {"D64", "Box128", kImageROIInclude, 64, [](int x, int y) { return x >= 10 && x <= 29 && y >= 15 && y <= 24; }},
        {"D64", "Box128", kImageROIExclude, 64, [](int x, int y) { return !(x >= 10 && x <= 29 && y >= 15 && y <= 24); }},
        {"D64", "Box256", kImageROIInclude, 64, nullptr},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.roi + " " + std::to_string(c.code));
        const QString name = QStringLiteral("M%1").arg(++k);
        Answer(c.code, QLatin1String(c.image), QLatin1String(c.roi), name);
        Run(w, c.code);
        const StoredImage source = ReadImage(study, QLatin1String(c.image));
        const StoredImage r = ReadImage(study, name);
        ASSERT_EQ(r.frames.size(), source.frames.size());
        EXPECT_EQ(r.h().type, source.h().type);
        EXPECT_EQ(r.h().imagewidth, c.width);
        int mx = 0;
        for (std::size_t f = 0; f < r.frames.size(); ++f)
            for (int y = 0; y < c.width; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const int v = r.frames[f][std::size_t(y * c.width + x)];
                    mx = std::max(mx, v);
                    const int original = c.width == 64 ? int(source.frames[f][std::size_t(y * 64 + x)]) : 9;
                    const bool kept = !c.kept || c.kept(x, y);
                    ASSERT_EQ(v, kept ? original : 0) << f << " " << x << "," << y;
                }
        EXPECT_EQ(r.h().maxpixelcount, mx);  // over all frames: frame 1 holds it
    }
}

// A result under the name of another dataset replaces it whole: the old file's longer data
// do not stay behind the new frames. The second header of a source of projections is carried
// behind the result's frames.
TEST_F(ArithmeticTest, AReusedNameIsReplacedWholeAndTheSecondHeaderIsCarried) {
    ws.AddImage(study, "Old", DatasetTypeCode::Dynamic, 128, 128, 6, Ramp);
    ws.AddImage(study, "S64", DatasetTypeCode::Static, 64, 64, 1, Ramp);
    const QString spect = ws.AddImage(study, "Spect", DatasetTypeCode::Tomographic, 64, 64, 4, Hills);
    // 512 detector distances behind the frames, hdr2offset pointing at them.
    QByteArray distances;
    for (int i = 0; i < 512; ++i) distances.append(char(i & 0xFF)).append(char(200 + i % 7));
    {
        DatasetFile f = DatasetFile::Open(Dataset(ws.Backend()).GetFilename(spect), DatasetFile::ReadWrite);
        DatasetBlocks b;
        ASSERT_TRUE(ReadBlocks(f.fd(), &b));
        b.header.hdr2offset = DATAOFFSET + 4 * 64 * 64 * 2;
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
        ASSERT_TRUE(f.seek(b.header.hdr2offset));
        ASSERT_TRUE(WriteBytes(f.fd(), distances));
    }
    TProcesWindow* w = Open(study);
    Answer(kImageAddSubtract, "S64", "", "Old", {"2"});
    Run(w, kImageAddSubtract);
    const StoredImage old = ReadImage(study, "Old");
    EXPECT_EQ(old.bytes.size(), DATAOFFSET + 64 * 64 * 2);
    EXPECT_EQ(old.h().type, DatasetTypeCode::Derived);
    EXPECT_EQ(old.frames.at(0)[5], 2 * Ramp(1, 5, 0));

    Answer(kImageMinify, "Spect", "", "Half");
    Run(w, kImageMinify);
    const StoredImage half = ReadImage(study, "Half");
    EXPECT_EQ(half.h().hdr2offset, DATAOFFSET + 4 * 32 * 32 * 2);
    EXPECT_EQ(half.bytes.mid(half.h().hdr2offset), distances);
    EXPECT_EQ(half.h().type, DatasetTypeCode::Tomographic);

    // A mask keeps the source's matrix and frames: the block follows them there as well.
    AddBoxROI(study, "Heart", 10, 10, 30, 30, 64);
    Answer(kImageROIInclude, "Spect", "Heart", "Masked");
    Run(w, kImageROIInclude);
    const StoredImage masked = ReadImage(study, "Masked");
    EXPECT_EQ(masked.h().hdr2offset, DATAOFFSET + 4 * 64 * 64 * 2);
    EXPECT_EQ(masked.bytes.mid(masked.h().hdr2offset), distances);
}

}  // namespace
}  // namespace scint::pwtest
