// Sources whose files do not hold what their headers name (a file cut short, a header only, a
// frame count of 0, -5 or far more than were written) through every function of the Images
// menu that makes a result from one: each refuses with the source's message, and no dataset is
// stored, in the catalogue or in the data folder. A function that computes with the pixel size
// or across rows and columns refuses a source whose pixel width is no usable number or whose
// matrix is one row high; the others store a pixel size they cannot use as 0, never as NaN. A
// page still shows such a dataset and tells in the status bar how many of its frames are there.
#include "admin/selectiondialogs.h"
#include "imaging/extraction.h"
#include "imaging/resampledlg.h"
#include "imaging_fixture.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/dataset.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <limits>

namespace scint::pwtest {
namespace {

constexpr int kSide = 64, kFrames = 32;
constexpr int64_t kFrameBytes = int64_t(kSide) * kSide * 2;

int16_t Body(int f, int x, int y) {
    const int dx = x - 32, dy = y - 30;
    return int16_t(dx * dx + dy * dy < 150 ? 400 + 10 * f : 5 + (x + y + f) % 4);
}

struct Damage {
    const char* name;
    int64_t bytes;   // the file cut to this many bytes; -1 keeps it whole
    int frames;      // the header's frame count; 0 keeps 32
    bool zero;       // the header's frame count set to 0
};

// The damages every function meets, on a 64 x 64 x 32 stack.
const Damage kDamages[] = {
    {"Half", DATAOFFSET + 16 * kFrameBytes, 0, false},
    {"HeaderOnly", DATAOFFSET, 0, false},
    {"Frames0", -1, 0, true},
    {"FramesM5", -1, -5, false},
    {"Frames64", -1, 64, false},
    {"Frames32767", -1, 32767, false},
};

class ShortSourceTest : public ImagingTest {
public:
    // For the table's runners, which drive the window from outside the test body.
    using ImagingTest::Click;
    using ImagingTest::driver;
    using ImagingTest::PickDataset;
    using ImagingTest::PickOrdered;
    using ImagingTest::Replay;

protected:
    void TearDown() override {
        ResetProtocolState();
        ImagingTest::TearDown();
    }
    // A 64 x 64 x 32 stack of the type, with the damage done to its file.
    void AddDamaged(const QString& name, int type, const Damage& d) {
        const QString id = ws.AddImage(study, name, type, kSide, kSide, kFrames, Body, 4.0f);
        if (type == DatasetTypeCode::GatedTomographic)
            PatchHeader(id, [](NMdataset_entry& h) { h.nframephase = {kFrames, 4, 8}; });
        if (d.zero || d.frames != 0)
            PatchHeader(id, [&](NMdataset_entry& h) { h.nframes = int16_t(d.zero ? 0 : d.frames); });
        if (d.bytes >= 0) ASSERT_TRUE(QFile::resize(PathOf(study, name), d.bytes));
    }
    static QStringList DataFiles() {
        return QDir(settings().DataDir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
};

// How a function is run on a source, the way a user (or a replayed protocol) runs it.
struct Function {
    const char* name;
    const char* prefix;  // of the source: "" tomographic, "G" gated tomographic, "E" gated
    std::function<void(ShortSourceTest&, TProcesWindow*, const QString& source, const QString& result)> run;
};

TEST_F(ShortSourceTest, EveryFunctionRefusesASourceItsFileDoesNotHold) {
    AddBoxROI(study, "Roi", 20, 20, 40, 40, kSide);
    for (const Damage& d : kDamages) {
        AddDamaged(QLatin1String(d.name), DatasetTypeCode::Tomographic, d);
        AddDamaged(QStringLiteral("G") + QLatin1String(d.name), DatasetTypeCode::GatedTomographic, d);
        AddDamaged(QStringLiteral("E") + QLatin1String(d.name), DatasetTypeCode::Gated, d);
    }
    ws.AddImage(study, "Intact", DatasetTypeCode::Tomographic, kSide, kSide, kFrames, Body, 4.0f);
    TProcesWindow* w = Open(study);
    // The dialogs are answered as a user who accepts what they propose: a function that read
    // the source would store its result under the proposed or the replayed name.
    auto click = [](const char* item, bool rois = false) {
        return [=](ShortSourceTest& t, TProcesWindow* win, const QString& source, const QString& result) {
            t.driver.datasetname = result;
            t.PickDataset(source);
            if (rois) t.PickOrdered({QStringLiteral("Roi")});
            t.Click(win, item);
        };
    };
    auto replay = [](QStringList lines) {
        return [=](ShortSourceTest& t, TProcesWindow* win, const QString& source, const QString& result) {
            QStringList filled;
            for (const QString& l : lines)
                filled << (l == QLatin1String("$src") ? source : l == QLatin1String("$res") ? result : l);
            t.Replay(win, filled);
        };
    };
    // The SPECT/CT viewer takes the damaged source as its SPECT, an intact stack as its CT.
    auto fusion = [](ShortSourceTest& t, TProcesWindow* win, const QString& source, const QString& result) {
        t.driver.datasetname = result;
        t.driver.Next([source](QDialog* d) {
            auto* p = dynamic_cast<TSelectStudyDatasetDlg*>(d);
            ASSERT_TRUE(p);
            for (const QString& name : {source, QStringLiteral("Intact")}) {
                QTableWidget* grid = p->SelectStudyDatasetList;
                for (int r = 0; r < grid->rowCount(); ++r)
                    if (grid->item(r, 0) && grid->item(r, 0)->text() == name) grid->selectRow(r);
                p->SelectDataset();
            }
            p->Ok();
        });
        t.Click(win, "ViewSPECT_CTMenu");
    };
    const Function functions[] = {
        {"MIP", "", click("CreateMIPImageMenu")},
        {"reconstruction", "", click("ImageReconstructionMenu")},
        {"smoothing", "", replay({"1011 10;Smoothing", "$src", "$res", "0", "1,2,1,2,4,2,1,2,1"})},
        {"filtering", "", replay({"1011 1;Butterworth", "$src", "$res", "1", "0.25 6"})},
        {"frame sum", "", click("SumFramesAutoMenu")},
        {"resample", "", click("ReSampleImageMenu")},
        {"gated to ungated", "G", click("ConvertGatedToUnGatedMenu")},
        {"extraction", "", click(ExtractFormatAt(0).item)},
        {"arithmetic", "", replay({"1012 5;Minify", "$src", "-", "$res", "1", "0", "0"})},
        {"curves", "", click("CreateCurvesFromROIMenu", true)},
        {"EF curve", "E", click("CreateEFCurveMenu")},
        {"SPECT/CT fusion", "", fusion},
    };
    MessageCapture messages;
    int n = 0;
    for (const Function& f : functions)
        for (const Damage& d : kDamages) {
            const QString source = QLatin1String(f.prefix) + QLatin1String(d.name);
            const QString result = QStringLiteral("R%1").arg(++n);
            SCOPED_TRACE(std::string(f.name) + " of " + source.toStdString());
            const QStringList files = DataFiles();
            const QStringList names = Names(study);
            messages.Clear();
            driver.ClearQueue();
            f.run(*this, w, source, result);
            driver.ClearQueue();
            const QString what = *f.prefix == 'E' ? QStringLiteral("frames") : QStringLiteral("slices");
            EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Dataset %1 does not hold its %2").arg(source, what)});
            EXPECT_EQ(Names(study), names);
            EXPECT_EQ(DataFiles(), files);
            EXPECT_EQ(protocolstate().protocol, 0);
        }
}

// A pixel width that is no usable number, or a matrix one row high: resampling computes with
// both and refuses either; the MIP and the reconstruction turn and filter across rows and
// columns and refuse the row.
TEST_F(ShortSourceTest, FunctionsThatComputeWithPixelSizeOrMatrixRefuseADamagedOne) {
    const struct {
        const char* name;
        float pixel;
    } pixels[] = {{"PxNaN", std::numeric_limits<float>::quiet_NaN()}, {"Px0", 0.0f}, {"Px1e30", 1e30f}};
    for (const auto& p : pixels) {
        const QString id = ws.AddImage(study, p.name, DatasetTypeCode::Tomographic, kSide, kSide, kFrames, Body, 4.0f);
        PatchHeader(id, [&](NMdataset_entry& h) { h.pixelwidth = h.pixelheight = p.pixel; });
    }
    ws.AddImage(study, "Row", DatasetTypeCode::Tomographic, kSide, 1, kFrames, Body, 4.0f);
    TProcesWindow* w = Open(study);
    const struct {
        const char* item;
        const char* source;
        const char* message;
    } cases[] = {
        {"ReSampleImageMenu", "PxNaN", "The pixel size of dataset PxNaN is not known"},
        {"ReSampleImageMenu", "Px0", "The pixel size of dataset Px0 is not known"},
        {"ReSampleImageMenu", "Px1e30", "The pixel size of dataset Px1e30 is not known"},
        {"ReSampleImageMenu", "Row", "Dataset Row has a matrix of 64 x 1 pixels, too small for this function"},
        {"CreateMIPImageMenu", "Row", "Dataset Row has a matrix of 64 x 1 pixels, too small for this function"},
        {"ImageReconstructionMenu", "Row", "Dataset Row has a matrix of 64 x 1 pixels, too small for this function"},
    };
    MessageCapture messages;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " of " + c.source);
        const QStringList files = DataFiles();
        const QStringList names = Names(study);
        messages.Clear();
        driver.ClearQueue();
        driver.datasetname = QStringLiteral("Made");
        PickDataset(QLatin1String(c.source));
        // Resampling refuses when its dialog is left with Ok (the sizes it proposes come from
        // the source); the others before any dialog.
        driver.Next([](QDialog* d) {
            auto* dlg = dynamic_cast<TReSampleImageDlg*>(d);
            ASSERT_TRUE(dlg) << "only resampling shows its dialog";
            dlg->ReSampleImageDatasetNameEdit->setText(QStringLiteral("Made"));
            QTest::mouseClick(dlg->ReSampleImageOkButton, Qt::LeftButton);
            if (dlg->isVisible()) QTest::mouseClick(dlg->ReSampleImageCancelButton, Qt::LeftButton);
        });
        Click(w, c.item);
        driver.ClearQueue();
        EXPECT_EQ(messages.Messages(), QStringList{QLatin1String(c.message)});
        EXPECT_EQ(Names(study), names);
        EXPECT_EQ(DataFiles(), files);
    }
}

// A function that only carries the pixel size over stores one it cannot use as 0 (not known),
// never NaN or 1e30.
TEST_F(ShortSourceTest, ResultsCarryNoUnusablePixelSize) {
    const struct {
        const char* name;
        float pixel, depth;
    } sources[] = {{"PxNaN", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()},
                   {"Px1e30", 1e30f, -1e30f},
                   {"PxInf", std::numeric_limits<float>::infinity(), 4.0f}};
    for (const auto& p : sources) {
        const QString id = ws.AddImage(study, p.name, DatasetTypeCode::Tomographic, kSide, kSide, kFrames, Body, 4.0f);
        PatchHeader(id, [&](NMdataset_entry& h) {
            h.pixelwidth = h.pixelheight = p.pixel;
            h.pixeldepth = p.depth;
        });
    }
    TProcesWindow* w = Open(study);
    const struct {
        const char* name;
        QStringList lines;
    } functions[] = {
        {"smoothing", {"1011 10;Smoothing", "$src", "$res", "0", "1,2,1,2,4,2,1,2,1"}},
        {"filtering", {"1011 1;Butterworth", "$src", "$res", "1", "0.25 6"}},
        {"arithmetic", {"1012 5;Minify", "$src", "-", "$res", "1", "0", "0"}},
    };
    int n = 0;
    for (const auto& f : functions)
        for (const auto& p : sources) {
            const QString result = QStringLiteral("C%1").arg(++n);
            SCOPED_TRACE(std::string(f.name) + " of " + p.name);
            QStringList lines;
            for (const QString& l : f.lines)
                lines << (l == QLatin1String("$src") ? QString::fromLatin1(p.name) : l == QLatin1String("$res") ? result : l);
            ASSERT_TRUE(Replay(w, lines));
            ASSERT_TRUE(Names(study).contains(result));
            const NMdataset_entry h = ReadImage(study, result).h();
            EXPECT_EQ(h.pixelwidth, 0.0f);
            EXPECT_EQ(h.pixelheight, 0.0f);
            EXPECT_TRUE(std::isfinite(h.pixeldepth));
            EXPECT_TRUE(h.pixeldepth == 0.0f || std::fabs(h.pixeldepth) == 4.0f);
        }
}

// The page shows a dataset its file does not hold whole, and the status bar says how many of
// its frames are there.
TEST_F(ShortSourceTest, APageShowsAShortDatasetWithItsFramesInTheStatusBar) {
    const struct {
        const char* name;
        Damage damage;
        int type;
        const char* status;
    } cases[] = {
        {"DynHalf", kDamages[0], DatasetTypeCode::Dynamic, "DynHalf: frames present / frames named 16 / 32"},
        {"GatedHalf", kDamages[0], DatasetTypeCode::GatedTomographic, "GatedHalf: frames present / frames named 16 / 32"},
        {"Empty", kDamages[1], DatasetTypeCode::Tomographic, "Empty: frames present / frames named 0 / 32"},
        {"Many", kDamages[5], DatasetTypeCode::Dynamic, "Many: frames present / frames named 32 / 32767"},
        {"Minus", kDamages[3], DatasetTypeCode::Tomographic, "Minus: frames present / frames named 32 / -5"},
    };
    TProcesWindow* w = Open(study);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        AddDamaged(QLatin1String(c.name), c.type, c.damage);
        QStringList rows, ids;
        Dataset(ws.Backend()).GetDatasetList(study, &rows, &ids);
        const int row = Names(study).indexOf(QLatin1String(c.name));
        ASSERT_GE(row, 0);
        w->SetStatusText(QString());
        w->ShowDataset(ids[row]);
        EXPECT_EQ(w->StatusBarText->text(), QLatin1String(c.status));
    }
    // A whole dataset says nothing.
    const QString whole = ws.AddImage(study, "Whole", DatasetTypeCode::Dynamic, kSide, kSide, kFrames, Body);
    w->SetStatusText(QString());
    w->ShowDataset(whole);
    EXPECT_EQ(w->StatusBarText->text(), QString());
}

}  // namespace
}  // namespace scint::pwtest
