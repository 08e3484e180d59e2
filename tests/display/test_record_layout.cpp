// The report records of the grey, dual and RGB images against records laid out byte by byte
// from their documented layouts by tests/display/data/make_record_refs.py: the reader must
// make the documented values of them, and the writer must give the same bytes back.
#include "display/displaymanager.h"
#include "display/dualimage.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "platform/binio.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include "testutil.h"

using namespace scint;

namespace {

// Checks the image record readers and writers against reference records made by a Python script,
// so that a mistake shared by reader and writer cannot cancel itself out. The suite set-up runs
// the script once into a temporary directory and leaves its outcome in static members, which SetUp
// asserts before each test. A test then loads a record, compares the object with the matching part
// of expected.json and saves it again for a byte comparison. Registers answers a register number
// with R and that number, so a quoted register can be recognised in decoded text.
class Registers : public PageHost {
public:
    QString ScratchpadRegister(int n) const override { return QStringLiteral("R%1").arg(n); }
};

// The script's output is shared by the whole suite through the static members, while the page and
// its register host are new for each test.
class RecordLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QTemporaryDir>();
        QProcess p;
        p.start(QStringLiteral("python3"),
                {QStringLiteral(SCINT_SOURCE_DIR "/tests/display/data/make_record_refs.py"), dir_->path()});
        // The order matters: exit status and code mean something only once the process has
        // finished. A timeout or a python3 that cannot be started already fails the first
        // condition.
        ok_ = p.waitForFinished(::scint::test::kWaitMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok_) {
            // Standard error explains a script that ran and failed, errorString one that never
            // started.
            error_ = QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
            return;
        }
        expected_ = QJsonDocument::fromJson(Bytes(QStringLiteral("expected.json"))).object();
    }
    // Destroying the QTemporaryDir removes the directory with the generated records, so no test
    // may keep using a path in it.
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(ok_) << error_.toStdString();
        // The page needs its host before any text line that quotes a register is decoded.
        page_.SetHost(&registers_);
    }

    // A file that cannot be opened gives an empty array, so the tests assert that a record is not
    // empty before they read it.
    static QByteArray Bytes(const QString& name) {
        QFile f(dir_->filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QJsonObject Expected(const char* what) { return expected_.value(QLatin1String(what)).toObject(); }
    static QByteArray Saved(DisplayObject& o, int docrev) {
        ByteWriter w;
        o.Save(w, docrev);
        return w.data();
    }

    DisplayManager page_;
    Registers registers_;
    static inline std::unique_ptr<QTemporaryDir> dir_;
    static inline bool ok_ = false;
    static inline QString error_;
    static inline QJsonObject expected_;
};

TEST_F(RecordLayout, ImageRecordReadsItsFieldsAndWritesTheSameBytes) {
    const QByteArray ref = Bytes(QStringLiteral("image104.rec"));
    ASSERT_FALSE(ref.isEmpty());
    const QJsonObject e = Expected("image");
    ByteReader r(ref);
    QString error;
    auto img = Image::FromReport(&page_, r, 104, &error);
    ASSERT_TRUE(img) << error.toStdString();
    // The reader must stop exactly at the end of the record, because in a report page the next
    // head follows directly.
    EXPECT_EQ(r.remaining(), 0);
    EXPECT_EQ(img->imwidth, e["width"].toInt());
    EXPECT_EQ(img->imheight, e["height"].toInt());
    EXPECT_EQ(img->bytesperpixel, e["bpp"].toInt());
    EXPECT_EQ(img->upperlevel, e["upper"].toInt());
    EXPECT_EQ(img->lowerlevel, e["lower"].toInt());
    EXPECT_EQ(img->framemax, e["max"].toInt());
    EXPECT_EQ(img->framemin, e["min"].toInt());
    EXPECT_EQ(img->name, e["name"].toString());
    EXPECT_EQ(img->colormapnbr, e["colormap"].toInt());
    // These three flags are compared with constants, not with values of expected.json, so a change
    // to them in the script needs a change here.
    EXPECT_EQ(img->showname, 1);
    EXPECT_EQ(img->showframenbr, 0);
    EXPECT_EQ(img->colorbarflag, 1);
    EXPECT_EQ(img->zoom, e["zoom"].toInt());
    EXPECT_EQ(img->panx, e["panx"].toInt());
    EXPECT_EQ(img->pany, e["pany"].toInt());
    const QJsonArray pixels = e["pixels"].toArray();
    // The pixels are listed row by row: in a matrix 4 wide, entry 6 would be x = 2, y = 1. The
    // assertion ends the test at the first wrong pixel instead of reporting each one.
    for (int i = 0; i < pixels.size(); ++i)
        ASSERT_EQ(img->Pixel(i % img->imwidth, i / img->imwidth), pixels[i].toInt()) << i;

    const QJsonObject roi = e["roi"].toObject();
    ASSERT_EQ(img->nrois, 1);
    const Shape* s = img->ROI(0);
    // A colour can use all 32 bits, and toInt would give 0 for a number above the int range. A
    // double holds every 32-bit value exactly.
    EXPECT_EQ(s->GetColor(), uint32_t(roi["color"].toDouble()));
    const QJsonArray points = roi["points"].toArray();
    // The count is asserted first because the loop below runs over the reference's points and
    // indexes the shape with them.
    ASSERT_EQ(s->GetNbrElements(), points.size());
    for (int i = 0; i < points.size(); ++i) {
        int x = 0, y = 0;
        s->GetElement(i, x, y);
        EXPECT_EQ(x, points[i].toArray()[0].toInt());
        EXPECT_EQ(y, points[i].toArray()[1].toInt());
    }
    const QJsonArray markers = e["markers"].toArray();
    ASSERT_EQ(img->nmarkers, markers.size());
    for (int i = 0; i < markers.size(); ++i) {
        EXPECT_EQ(img->markers[i].x, markers[i].toArray()[0].toInt());
        EXPECT_EQ(img->markers[i].y, markers[i].toArray()[1].toInt());
        EXPECT_EQ(img->markers[i].color, markers[i].toArray()[2].toInt());
    }
    const QJsonObject text = e["text"].toObject();
    EXPECT_EQ(img->hastext, 1);
    EXPECT_EQ(img->textcolor, uint32_t(text["color"].toDouble()));
    EXPECT_EQ(img->textfontid, text["fontid"].toInt());
    EXPECT_EQ(img->TextLine(text["line"].toInt()), text["text"].toString());

    // The save must use the revision the record was read with, since the revision is what the
    // writer is told about the layout.
    EXPECT_EQ(Saved(*img, 104), ref);
}

TEST_F(RecordLayout, DualImageRecordOfBothRevisions) {
    const QJsonObject e = Expected("dual");
    const QJsonArray pixels = e["pixels"].toArray();
    struct Case {
        const char* file;
        int docrev;
        float weight;
        int kind;
    };
    // The reference gives the weight in hundredths: 50 would become 0.5.
    const Case cases[] = {{"dual104.rec", 104, float(e["weight"].toInt()) / 100.0f, e["kind"].toInt()},
                          // Older reports carry neither: half and half, CT.
                          {"dual103.rec", 103, 0.5f, kKindCT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray ref = Bytes(QLatin1String(c.file));
        ASSERT_FALSE(ref.isEmpty());
        ByteReader r(ref);
        QString error;
        auto d = DualImage::FromReport(&page_, r, c.docrev, &error);
        ASSERT_TRUE(d) << error.toStdString();
        EXPECT_EQ(r.remaining(), 0);
        // The keys are crossed: name1 belongs to the first image, while the plain name, upper,
        // lower and max describe the second one.
        EXPECT_EQ(d->name, e["name1"].toString());
        EXPECT_EQ(d->name2, e["name"].toString());
        EXPECT_EQ(d->upper2, e["upper"].toInt());
        EXPECT_EQ(d->lower2, e["lower"].toInt());
        EXPECT_EQ(d->max2, e["max"].toInt());
        EXPECT_EQ(d->colormapnbr2, e["colormap"].toInt());
        EXPECT_FLOAT_EQ(d->weight, c.weight);
        EXPECT_EQ(d->kind2, c.kind);
        EXPECT_EQ(d->width, e["cols"].toInt());
        EXPECT_EQ(d->height, e["rows"].toInt());
        for (int i = 0; i < pixels.size(); ++i)
            ASSERT_EQ(d->Pixel2(i % e["cols"].toInt(), i / e["cols"].toInt()), pixels[i].toInt()) << i;
        // Only the newer record is compared byte for byte; the 103 record is checked by reading
        // alone.
        if (c.docrev >= 104) { EXPECT_EQ(Saved(*d, c.docrev), ref); }
    }
}

TEST_F(RecordLayout, RGBRecordReadsItsFieldsAndWritesTheSameBytes) {
    const QByteArray ref = Bytes(QStringLiteral("rgb.rec"));
    ASSERT_FALSE(ref.isEmpty());
    const QJsonObject e = Expected("rgb");
    ByteReader r(ref);
    QString error;
    auto img = RGBImage::FromReport(&page_, r, &error);
    ASSERT_TRUE(img) << error.toStdString();
    EXPECT_EQ(r.remaining(), 0);
    EXPECT_EQ(img->width, e["width"].toInt());
    EXPECT_EQ(img->height, e["height"].toInt());
    EXPECT_EQ(img->contrast, e["contrast"].toInt());
    EXPECT_EQ(img->name, e["name"].toString());
    EXPECT_EQ(img->showname, 1);
    EXPECT_EQ(img->zoom, e["zoom"].toInt());
    const QJsonArray pixels = e["pixels"].toArray();
    // The frame buffer holds three components per pixel side by side, so pixel 5 occupies elements
    // 15 to 17. The size is asserted before the loop indexes by it.
    ASSERT_EQ(img->FrameBuffer().size(), size_t(pixels.size() * 3));
    for (int i = 0; i < pixels.size(); ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(img->FrameBuffer()[size_t(i * 3 + c)], pixels[i].toArray()[c].toInt()) << i;
    const QJsonObject text = e["text"].toObject();
    EXPECT_EQ(img->hastext, 1);
    EXPECT_EQ(img->textcolor, uint32_t(text["color"].toDouble()));
    EXPECT_EQ(img->TextLine(text["line"].toInt()), text["text"].toString());
    // "#012" quotes register 12.
    EXPECT_EQ(img->DecodeTextLine(img->TextLine(0)), QStringLiteral("R12 done"));

    EXPECT_EQ(Saved(*img, 104), ref);
}

}  // namespace
