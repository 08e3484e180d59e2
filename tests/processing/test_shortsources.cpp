// Sources whose files do not hold what their headers name (a file cut short, a header only, a
// frame count of 0, -5 or far more than were written), or hold it in another layout (a phase
// table that is not the frame count, bytes per pixel or rows that read the data as something
// else), or are no file at all (a pipe, a device, a folder in the dataset file's place), through
// every function of the Images menu that makes a result from one: each refuses with the source's
// message, naming the dataset as the catalogue lists it, and no dataset is stored, in the
// catalogue or in the data folder. A function that computes with the pixel size or across rows
// and columns refuses a source whose pixel width (or slice spacing) is no usable number or whose
// matrix is one row high; the others store a pixel size they cannot use as 0, never as NaN. A
// page refuses all of them too, with the same message, whichever way a dataset reaches it; and
// a page whose dataset is saved again while it is shown shows the old dataset or the new one.
#include "admin/selectiondialogs.h"
#include "app/mainwindow.h"
#include "app/processingwindowfactory.h"
#include "display/image.h"
#include "imaging/extraction.h"
#include "imaging/resampledlg.h"
#include "imaging_fixture.h"
#include "platform/binio.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "testutil.h"
#include "tomography/fusiondialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
    {"Frames33", -1, 33, false},  // one frame more than the file holds
};

// A header that names another layout than its file holds: a phase table whose intervals x
// slices are not the frames (a tomographic one naming intervals is read as gated by
// reconstruction and fusion), 1 byte per pixel on 2-byte data, 32 rows on 64 (the file holding
// twice what the header names), a second header elsewhere than behind the frames. The catalogue
// lists each under a name of its own; the header's name is another.
struct Layout {
    const char* name;
    int type;
    std::function<void(NMdataset_entry&)> patch;
    const char* message;  // %1: the name
};
const Layout kLayouts[] = {
    {"Phase22", DatasetTypeCode::Tomographic, [](NMdataset_entry& h) { h.nframephase = {10, 10, 2}; },
     "The phase table of dataset %1 (10 intervals of 2 frames) does not agree with its 32 frames"},
    {"G0x0", DatasetTypeCode::GatedTomographic, [](NMdataset_entry& h) { h.nframephase = {32, 0, 0}; },
     "The phase table of dataset %1 (0 intervals of 0 frames) does not agree with its 32 frames"},
    {"G8x8", DatasetTypeCode::GatedTomographic, [](NMdataset_entry& h) { h.nframephase = {32, 8, 8}; },
     "The phase table of dataset %1 (8 intervals of 8 frames) does not agree with its 32 frames"},
    {"G3x10", DatasetTypeCode::GatedTomographic, [](NMdataset_entry& h) { h.nframephase = {32, 3, 10}; },
     "The phase table of dataset %1 (3 intervals of 10 frames) does not agree with its 32 frames"},
    {"Depth1", DatasetTypeCode::Tomographic, [](NMdataset_entry& h) { h.imagedepth = 1; },
     "Dataset %1 holds more than its header names"},
    {"Rows32", DatasetTypeCode::Tomographic, [](NMdataset_entry& h) { h.imageheight = 32; },
     "Dataset %1 holds more than its header names"},
    {"ERows32", DatasetTypeCode::Gated, [](NMdataset_entry& h) { h.imageheight = 32; },
     "Dataset %1 holds more than its header names"},
    {"Hdr2Inside", DatasetTypeCode::Tomographic, [](NMdataset_entry& h) { h.hdr2offset = DATAOFFSET; },
     "The second header of dataset %1 is not behind its data"},
};

// The refusal of a dataset with a damage of kDamages: its frames, or its slices.
QString MissingMessage(const QString& name, int type) {
    const bool slices = type == DatasetTypeCode::Tomographic || type == DatasetTypeCode::GatedTomographic;
    return QStringLiteral("Dataset %1 does not hold its %2").arg(name, slices ? QStringLiteral("slices") : QStringLiteral("frames"));
}

// Runs calls that must return at once although a pipe nobody writes stands where a dataset's file
// belongs: a call still running after kBound (each is a refusal that takes a fraction of a second,
// on a loaded machine too) fails the test, and the pipes are then opened for reading and writing
// (which never waits) and closed again, so that an open() waiting for a writer of one returns and
// the test goes on to the next call.
class PipeWatchdog {
public:
    static constexpr std::chrono::seconds kBound{10};
    explicit PipeWatchdog(QStringList pipes) : pipes_(std::move(pipes)) {}
    void Guard(const std::string& what, const std::function<void()>& call) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = false;
        }
        std::thread watch([this, what] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (done_changed_.wait_for(lock, kBound, [this] { return done_; })) return;
            ADD_FAILURE() << what << " is still running after " << kBound.count() << " s: it waits on a pipe";
            while (!done_) {
                for (const QString& pipe : pipes_) {
                    const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) ::close(fd);
                }
                done_changed_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; });
            }
        });
        call();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        watch.join();
    }

private:
    QStringList pipes_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = true;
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
    // A 64 x 64 x 32 stack of the type, with the damage done to its file; its Dataset ID.
    QString AddDamaged(const QString& name, int type, const Damage& d, float spacing = 4.0f) {
        const QString id = ws.AddImage(study, name, type, kSide, kSide, kFrames, Body, spacing);
        if (type == DatasetTypeCode::GatedTomographic)
            PatchHeader(id, [](NMdataset_entry& h) { h.nframephase = {kFrames, 4, 8}; });
        if (d.zero || d.frames != 0)
            PatchHeader(id, [&](NMdataset_entry& h) { h.nframes = int16_t(d.zero ? 0 : d.frames); });
        if (d.bytes >= 0) {
            EXPECT_TRUE(QFile::resize(PathOf(study, name), d.bytes));
        }
        return id;
    }
    // A 64 x 64 x 32 stack laid out otherwise than its header says; its Dataset ID.
    QString AddLaidOut(const Layout& l) {
        const QString id = ws.AddImage(study, l.name, l.type, kSide, kSide, kFrames, Body, 4.0f);
        PatchHeader(id, [&](NMdataset_entry& h) {
            h.name = QStringLiteral("Header name");
            l.patch(h);
        });
        return id;
    }
    static QStringList DataFiles() {
        return QDir(settings().DataDir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The dataset saved again under its name, as a function saves its result onto it (on this
    // workstation or another): a new file of `blocks` with the header's frames of Body plus
    // `offset`, published by a rename.
    void SaveAgain(const QString& name, int type, DatasetBlocks blocks, int offset) {
        Dataset catalogue(ws.Backend());
        StagedDataset stage;
        ASSERT_GE(catalogue.StageDataset(study, name, type, 1, &stage), 0);
        QByteArray data;
        for (int f = 1; f <= blocks.header.nframes; ++f)
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    const int16_t v = int16_t(Body(f, x, y) + offset);
                    data.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
                }
        ASSERT_TRUE(WriteBlocks(stage.fd(), &blocks));
        ASSERT_TRUE(WriteBytesAt(stage.fd(), data, DATAOFFSET));
        ASSERT_TRUE(catalogue.CommitDataset(&stage));
    }
};

// How a function is run on a source, the way a user (or a replayed protocol) runs it.
struct Function {
    const char* name;
    const char* prefix;  // of the source: "" tomographic, "G" gated tomographic, "E" gated
    bool gated;          // takes a gated tomographic source too
    std::function<void(ShortSourceTest&, TProcesWindow*, const QString& source, const QString& result)> run;
};

// The SPECT/CT viewer on two datasets, picked in that order.
void RunFusion(ShortSourceTest& t, TProcesWindow* win, const QString& spect, const QString& ct, const QString& result) {
    t.driver.datasetname = result;
    t.driver.Next([spect, ct](QDialog* d) {
        auto* p = dynamic_cast<TSelectStudyDatasetDlg*>(d);
        ASSERT_TRUE(p);
        for (const QString& name : {spect, ct}) {
            QTableWidget* grid = p->SelectStudyDatasetList;
            for (int r = 0; r < grid->rowCount(); ++r)
                if (grid->item(r, 0) && grid->item(r, 0)->text() == name) grid->selectRow(r);
            p->SelectDataset();
        }
        p->Ok();
    });
    t.Click(win, "ViewSPECT_CTMenu");
}

// Every function of the Images menu that makes a result from a source. The dialogs are answered
// as a user who accepts what they propose: a function that read the source would store its
// result under the proposed or the replayed name.
std::vector<Function> Functions() {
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
    // The SPECT/CT viewer takes the source as its SPECT, an intact stack as its CT.
    auto fusion = [](ShortSourceTest& t, TProcesWindow* win, const QString& source, const QString& result) {
        RunFusion(t, win, source, QStringLiteral("Intact"), result);
    };
    return {
        {"MIP", "", true, click("CreateMIPImageMenu")},
        {"reconstruction", "", true, click("ImageReconstructionMenu")},
        {"smoothing", "", true, replay({"1011 10;Smoothing", "$src", "$res", "0", "1,2,1,2,4,2,1,2,1"})},
        {"filtering", "", true, replay({"1011 1;Butterworth", "$src", "$res", "1", "0.25 6"})},
        {"frame sum", "", false, click("SumFramesAutoMenu")},
        {"resample", "", true, click("ReSampleImageMenu")},
        {"gated to ungated", "G", true, click("ConvertGatedToUnGatedMenu")},
        {"extraction", "", false, click(ExtractFormatAt(0).item)},
        {"arithmetic", "", false, replay({"1012 5;Minify", "$src", "-", "$res", "1", "0", "0"})},
        {"curves", "", false, click("CreateCurvesFromROIMenu", true)},
        {"EF curve", "E", false, click("CreateEFCurveMenu")},
        {"SPECT/CT fusion", "", true, fusion},
    };
}

TEST_F(ShortSourceTest, EveryFunctionRefusesASourceItsFileDoesNotHold) {
    AddBoxROI(study, "Roi", 20, 20, 40, 40, kSide);
    for (const Damage& d : kDamages) {
        AddDamaged(QLatin1String(d.name), DatasetTypeCode::Tomographic, d);
        AddDamaged(QStringLiteral("G") + QLatin1String(d.name), DatasetTypeCode::GatedTomographic, d);
        AddDamaged(QStringLiteral("E") + QLatin1String(d.name), DatasetTypeCode::Gated, d);
    }
    ws.AddImage(study, "Intact", DatasetTypeCode::Tomographic, kSide, kSide, kFrames, Body, 4.0f);
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    int n = 0;
    for (const Function& f : Functions())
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

// Runs every function on each source of the list that it takes, and expects it refused with the
// source's message and nothing stored. `type` of a source: Tomographic (the functions without a
// prefix), GatedTomographic (those that take one), Gated (those with the prefix "E").
struct Refused {
    QString source;
    int type;
    QString message;
};

void ExpectEveryFunctionRefuses(ShortSourceTest& t, TProcesWindow* w, const std::vector<Refused>& sources,
                                const std::function<QStringList()>& names, const std::function<QStringList()>& files,
                                PipeWatchdog* watchdog = nullptr) {
    MessageCapture messages;
    int n = 0;
    for (const Function& f : Functions())
        for (const Refused& r : sources) {
            const bool takes = r.type == DatasetTypeCode::Gated ? *f.prefix == 'E'
                               : r.type == DatasetTypeCode::GatedTomographic ? f.gated
                                                                              : *f.prefix == '\0';
            if (!takes) continue;
            SCOPED_TRACE(std::string(f.name) + " of " + r.source.toStdString());
            const QStringList before = names(), beforeFiles = files();
            messages.Clear();
            t.driver.ClearQueue();
            const QString made = QStringLiteral("Made%1").arg(++n);
            auto run = [&] { f.run(t, w, r.source, made); };
            if (watchdog) watchdog->Guard(std::string(f.name) + " of " + r.source.toStdString(), run);
            else run();
            t.driver.ClearQueue();
            EXPECT_EQ(messages.Messages(), QStringList{r.message});
            EXPECT_EQ(names(), before);
            EXPECT_EQ(files(), beforeFiles);
            EXPECT_EQ(protocolstate().protocol, 0);
        }
}

// Each source of kLayouts: refused by every function that takes it.
TEST_F(ShortSourceTest, EveryFunctionRefusesASourceNotLaidOutAsItsHeaderSays) {
    AddBoxROI(study, "Roi", 20, 20, 40, 40, kSide);
    ws.AddImage(study, "Intact", DatasetTypeCode::Tomographic, kSide, kSide, kFrames, Body, 4.0f);
    std::vector<Refused> sources;
    for (const Layout& l : kLayouts) {
        AddLaidOut(l);
        sources.push_back({QLatin1String(l.name), l.type, QString::fromLatin1(l.message).arg(QLatin1String(l.name))});
    }
    TProcesWindow* w = Open(study);
    ExpectEveryFunctionRefuses(*this, w, sources, [&] { return Names(study); }, [] { return DataFiles(); });
}

// A pipe, the zero or the random device (through a link) or a folder where a dataset's file
// belongs: every function refuses it at once, naming the dataset as the catalogue lists it. A
// pipe that nobody writes held the window for good in open(): nobody writes these, and a call
// that waits on one fails the test (see PipeWatchdog). So are named a missing file, one too
// short for a header, and a header with neither a name nor a matrix (whose own name, empty, or
// the random device's bytes, or the file's path, the refusals used to give).
TEST_F(ShortSourceTest, EveryFunctionRefusesASourceThatIsNoFile) {
    AddBoxROI(study, "Roi", 20, 20, 40, 40, kSide);
    ws.AddImage(study, "Intact", DatasetTypeCode::Tomographic, kSide, kSide, kFrames, Body, 4.0f);
    std::vector<Refused> sources;
    QStringList pipes;
    for (const auto& [prefix, type] : {std::pair{"", DatasetTypeCode::Tomographic},
                                      std::pair{"G", DatasetTypeCode::GatedTomographic},
                                      std::pair{"E", DatasetTypeCode::Gated}})
        for (const char* kind : {"Pipe", "Zero", "Random", "Folder", "Missing", "Stub", "Blank"}) {
            const QString name = QLatin1String(prefix) + QLatin1String(kind);
            const QString id = ws.AddImage(study, name, type, kSide, kSide, kFrames, Body, 4.0f);
            if (type == DatasetTypeCode::GatedTomographic)
                PatchHeader(id, [](NMdataset_entry& h) { h.nframephase = {kFrames, 4, 8}; });
            const QLatin1String k(kind);
            QString message = QStringLiteral("The file of dataset %1 is not a regular file");
            // A header without a name and without a matrix: the refusal still names the dataset.
            if (k == QLatin1String("Blank")) {
                PatchHeader(id, [](NMdataset_entry& h) {
                    h.name.clear();
                    h.imagewidth = 0;
                });
                sources.push_back({name, type, QStringLiteral("Dataset %1 is not an image this program can show").arg(name)});
                continue;
            }
            const QByteArray path = QFile::encodeName(PathOf(study, name));
            ASSERT_EQ(::unlink(path.constData()), 0);
            if (k == QLatin1String("Pipe")) {
                ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
                pipes << PathOf(study, name);
            } else if (k == QLatin1String("Zero") || k == QLatin1String("Random")) {
                ASSERT_EQ(::symlink(k == QLatin1String("Zero") ? "/dev/zero" : "/dev/urandom", path.constData()), 0);
            } else if (k == QLatin1String("Folder")) {
                ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
            } else if (k == QLatin1String("Missing")) {
                message = QStringLiteral("The file of dataset %1 cannot be opened: there is no file ") + PathOf(study, name) +
                          QStringLiteral("\nDataset files are read from the folder that [dataset] datadir of ") +
                          ws.IniPath() + QStringLiteral(" names; every workstation on one catalogue must use the same one.");
            } else {
                test::WriteFileBytes(PathOf(study, name), QByteArray(100, '\x5a'));
                message = QStringLiteral("Dataset %1 has no complete header");
            }
            sources.push_back({name, type, message.arg(name)});
        }
    TProcesWindow* w = Open(study);
    PipeWatchdog watchdog(pipes);
    ExpectEveryFunctionRefuses(*this, w, sources, [&] { return Names(study); }, [] { return DataFiles(); }, &watchdog);

    // The page refuses them too, and places nothing: each kind it shows, in each of the three.
    std::erase_if(sources, [](const Refused& r) { return r.type == DatasetTypeCode::Gated; });
    const struct {
        const char* name;
        int type;
    } shown[] = {{"StaticPipe", DatasetTypeCode::Static}, {"DynamicZero", DatasetTypeCode::Dynamic},
                 {"PhotoFolder", DatasetTypeCode::RGB}, {"PhotoPipe", DatasetTypeCode::RGB}};
    for (const auto& k : shown) {
        const QString name = QLatin1String(k.name);
        if (k.type == DatasetTypeCode::RGB) ws.AddRGB(study, name, 16, 16, [](int x, int y) { return uint32_t(x * y); });
        else ws.AddImage(study, name, k.type, kSide, kSide, k.type == DatasetTypeCode::Static ? 1 : 4, Body);
        const QByteArray path = QFile::encodeName(PathOf(study, name));
        ASSERT_EQ(::unlink(path.constData()), 0);
        if (name.endsWith(QLatin1String("Pipe"))) {
            ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
            pipes << PathOf(study, name);
        } else if (name.endsWith(QLatin1String("Zero"))) {
            ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0);
        } else {
            ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
        }
        sources.push_back({name, k.type, QStringLiteral("The file of dataset %1 is not a regular file").arg(name)});
    }
    PipeWatchdog pagewatchdog(pipes);
    MessageCapture messages;
    QStringList rows, ids;
    Dataset(ws.Backend()).GetDatasetList(study, &rows, &ids);
    const QStringList listed = Names(study);
    for (const Refused& r : sources) {
        SCOPED_TRACE("the page of " + r.source.toStdString());
        const int objects = w->displaymanager->ObjectCount();
        messages.Clear();
        pagewatchdog.Guard("the page of " + r.source.toStdString(), [&] { w->ShowDataset(ids[listed.indexOf(r.source)]); });
        EXPECT_EQ(messages.Messages(), QStringList{r.message});
        EXPECT_EQ(w->displaymanager->ObjectCount(), objects);
    }
}

// A pixel width (or slice spacing) that is no usable number, or a matrix one row high.
// Resampling computes with both sizes and the matrix; fusion scales the CT into the SPECT grid
// by the ratios of both sizes of both datasets; reconstruction gives the slices the
// projections' pixel width and measures its collimator model in mm; the MIP and the
// reconstruction turn and filter across rows and columns. Each refuses what it cannot compute
// with, naming the dataset, and stores nothing.
TEST_F(ShortSourceTest, FunctionsThatComputeWithPixelSizeOrMatrixRefuseADamagedOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        float pixel, spacing;
    } damaged[] = {{"PxNaN", nan, 4.0f},      {"Px0", 0.0f, 4.0f},     {"Px1e-40", 1e-40f, 4.0f},
                   {"Px1e4", 1e4f, 4.0f},     {"Px1e30", 1e30f, 4.0f}, {"SpNaN", 4.0f, nan},
                   {"Sp0", 4.0f, 0.0f},       {"SpM1e-40", 4.0f, -1e-40f}};
    for (const auto& d : damaged) {
        const QString id = ws.AddImage(study, d.name, DatasetTypeCode::Tomographic, kSide, kSide, kFrames, Body, 4.0f);
        PatchHeader(id, [&](NMdataset_entry& h) {
            h.pixelwidth = h.pixelheight = d.pixel;
            h.pixeldepth = d.spacing;
        });
    }
    ws.AddImage(study, "Row", DatasetTypeCode::Tomographic, kSide, 1, kFrames, Body, 4.0f);
    ws.AddImage(study, "Intact", DatasetTypeCode::Tomographic, kSide, kSide, kFrames, Body, 4.0f);
    TProcesWindow* w = Open(study);
    auto notKnown = [](const char* name) { return QStringLiteral("The pixel size of dataset %1 is not known").arg(name); };
    const QString row = QStringLiteral("Dataset Row has a matrix of 64 x 1 pixels, too small for this function");
    // Resampling refuses when its dialog is left with Ok (the sizes it proposes come from the
    // source); the others before any dialog of their own.
    auto resample = [this, w](const QString& source) {
        PickDataset(source);
        driver.Next([](QDialog* d) {
            auto* dlg = dynamic_cast<TReSampleImageDlg*>(d);
            ASSERT_TRUE(dlg) << "only resampling shows its dialog";
            dlg->ReSampleImageDatasetNameEdit->setText(QStringLiteral("Made"));
            QTest::mouseClick(dlg->ReSampleImageOkButton, Qt::LeftButton);
            if (dlg->isVisible()) QTest::mouseClick(dlg->ReSampleImageCancelButton, Qt::LeftButton);
        });
        Click(w, "ReSampleImageMenu");
    };
    auto click = [this, w](const char* item) {
        return [this, w, item](const QString& source) {
            PickDataset(source);
            Click(w, item);
        };
    };
    auto spect = [this, w](const QString& source) { RunFusion(*this, w, source, QStringLiteral("Intact"), QStringLiteral("Made")); };
    auto ct = [this, w](const QString& source) { RunFusion(*this, w, QStringLiteral("Intact"), source, QStringLiteral("Made")); };
    struct Case {
        const char* function;
        std::function<void(const QString&)> run;
        std::vector<const char*> sources;
        bool matrix;  // refused for its matrix, not its pixel size
    };
    const Case cases[] = {
        {"resample", resample, {"PxNaN", "Px0", "Px1e-40", "Px1e4", "Px1e30", "SpNaN", "Sp0", "SpM1e-40"}, false},
        {"reconstruction", click("ImageReconstructionMenu"), {"PxNaN", "Px0", "Px1e-40", "Px1e4"}, false},
        {"fusion of the SPECT", spect, {"PxNaN", "Px0", "Px1e-40", "Px1e4", "SpNaN", "Sp0"}, false},
        {"fusion of the CT", ct, {"PxNaN", "Px0", "Px1e-40", "Px1e4", "SpNaN", "Sp0", "SpM1e-40"}, false},
        {"resample", resample, {"Row"}, true},
        {"MIP", click("CreateMIPImageMenu"), {"Row"}, true},
        {"reconstruction", click("ImageReconstructionMenu"), {"Row"}, true},
    };
    MessageCapture messages;
    for (const Case& c : cases)
        for (const char* source : c.sources) {
            SCOPED_TRACE(std::string(c.function) + " of " + source);
            const QStringList files = DataFiles();
            const QStringList names = Names(study);
            messages.Clear();
            driver.ClearQueue();
            driver.datasetname = QStringLiteral("Made");
            c.run(QLatin1String(source));
            driver.ClearQueue();
            EXPECT_EQ(messages.Messages(), QStringList{c.matrix ? row : notKnown(source)});
            EXPECT_EQ(Names(study), names);
            EXPECT_EQ(DataFiles(), files);
        }
}

// A function that only carries the pixel size over stores one it cannot use as 0 (not known),
// never NaN, 1e30 or 1e-40.
TEST_F(ShortSourceTest, ResultsCarryNoUnusablePixelSize) {
    const struct {
        const char* name;
        float pixel, depth;
    } sources[] = {{"PxNaN", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()},
                   {"Px1e30", 1e30f, -1e30f},
                   {"PxInf", std::numeric_limits<float>::infinity(), 4.0f},
                   {"Px1e-40", 1e-40f, 1e-40f}};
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
        {"MIP", {"1072;Create MIP image from transverse slices", "$src", "$res", "10 30"}},
        {"frame sum", {"1010;Automatic", "$src", "1", "2", "$res"}},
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

// The page refuses what the functions refuse, with their message, before it reads anything or
// sizes anything from the header (a header naming 32 767 frames held the window for seconds and
// gigabytes): every damage of kDamages on each type the page shows a dataset of, in the layout
// it shows that type in (raw projections, a slice spacing of 0, as one image played as a cine),
// and every layout of kLayouts, shown as the main window asks and as a frame view of the Images
// menu. Nothing is placed and no cine starts (for an image already on the page either).
TEST_F(ShortSourceTest, APageRefusesWhatTheFunctionsRefuseWithTheirMessage) {
    const struct {
        const char* prefix;
        int type;
        float spacing;
    } kinds[] = {{"S", DatasetTypeCode::Static, 4.0f},
                 {"D", DatasetTypeCode::Dynamic, 4.0f},
                 {"T", DatasetTypeCode::Tomographic, 4.0f},
                 {"P", DatasetTypeCode::Tomographic, 0.0f},
                 {"G", DatasetTypeCode::GatedTomographic, 4.0f}};
    struct Shown {
        QString id, name, message;
        int type;
    };
    std::vector<Shown> shown;
    for (const auto& k : kinds)
        for (const Damage& d : kDamages) {
            const QString name = QLatin1String(k.prefix) + QLatin1String(d.name);
            shown.push_back({AddDamaged(name, k.type, d, k.spacing), name, MissingMessage(name, k.type), k.type});
        }
    for (const Layout& l : kLayouts)
        shown.push_back({AddLaidOut(l), QLatin1String(l.name), QString::fromLatin1(l.message).arg(QLatin1String(l.name)), l.type});
    const QString intact = ws.AddImage(study, "Intact", DatasetTypeCode::Static, kSide, kSide, 1, Body);
    TProcesWindow* w = Open(study);
    // An image selected on the page: a cine started for a refused dataset would play it.
    w->ShowDataset(intact);
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    ASSERT_FALSE(w->CineImageTimer->isActive());
    MessageCapture messages;
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.name.toStdString());
        // The main window shows no gated dataset; the frame views of the Images menu show it.
        for (const bool frameview : {false, true}) {
            if (!frameview && s.type == DatasetTypeCode::Gated) continue;
            if (frameview && s.type == DatasetTypeCode::Static) continue;
            SCOPED_TRACE(frameview ? "frame view" : "shown from the main window");
            const int objects = w->displaymanager->ObjectCount();
            messages.Clear();
            driver.ClearQueue();
            if (frameview) {
                PickDataset(s.name);
                Click(w, "Snake24_128Menu");
            } else {
                w->ShowDataset(s.id);
            }
            driver.ClearQueue();
            EXPECT_EQ(messages.Messages(), QStringList{s.message});
            EXPECT_EQ(w->displaymanager->ObjectCount(), objects);
            EXPECT_FALSE(w->CineImageTimer->isActive());
        }
    }
}

// Every other way a dataset reaches the page checks it as well: the static layouts, cine and
// frame views, volume views, the fused views and the dual image (whichever of their two datasets
// is damaged), and a replayed layout step, which stops the replay. Each one message, nothing
// placed.
TEST_F(ShortSourceTest, EveryWayOntoThePageChecksTheDataset) {
    const Damage& many = kDamages[5];  // 32 767 frames
    ASSERT_EQ(many.frames, 32767);
    const Damage& half = kDamages[0];
    AddDamaged(QStringLiteral("StaticMany"), DatasetTypeCode::Static, many);
    AddDamaged(QStringLiteral("StaticHalf"), DatasetTypeCode::Static, half);
    AddDamaged(QStringLiteral("DynamicMany"), DatasetTypeCode::Dynamic, many);
    AddDamaged(QStringLiteral("SlicesMany"), DatasetTypeCode::Tomographic, many);
    AddDamaged(QStringLiteral("SlicesHalf"), DatasetTypeCode::Tomographic, half);
    ws.AddImage(study, "Intact", DatasetTypeCode::Tomographic, kSide, kSide, kFrames, Body, 4.0f);
    ws.AddImage(study, "IntactStatic", DatasetTypeCode::Static, kSide, kSide, 1, Body, 4.0f);
    auto ordered = [this](const char* item) {
        return [this, item](TProcesWindow* w, const QString& name) {
            PickOrdered({name});
            Click(w, item);
        };
    };
    auto single = [this](const char* item) {
        return [this, item](TProcesWindow* w, const QString& name) {
            PickDataset(name);
            Click(w, item);
        };
    };
    // The two-dataset picker of the fused views and the dual image, in the order given.
    auto pair = [this](const char* item, bool damagedFirst, const char* intact) {
        return [this, item, damagedFirst, intact](TProcesWindow* w, const QString& name) {
            const QStringList order = damagedFirst ? QStringList{name, QLatin1String(intact)} : QStringList{QLatin1String(intact), name};
            driver.Next([order](QDialog* d) {
                auto* p = dynamic_cast<TSelectStudyDatasetDlg*>(d);
                ASSERT_TRUE(p);
                for (const QString& n : order) {
                    QTableWidget* grid = p->SelectStudyDatasetList;
                    for (int r = 0; r < grid->rowCount(); ++r)
                        if (grid->item(r, 0) && grid->item(r, 0)->text() == n) grid->selectRow(r);
                    p->SelectDataset();
                }
                p->Ok();
            });
            // The dual image's item is hidden (and so not enabled): its handler, as the item runs it.
            if (QLatin1String(item) == QLatin1String("DualImageFusionMenu")) w->SelectDualImages(w->MenuItem(QLatin1String(item)));
            else Click(w, item);
        };
    };
    const struct {
        const char* way;
        std::function<void(TProcesWindow*, const QString&)> run;
        std::vector<const char*> sources;
        int type;
    } ways[] = {
        {"normal size", ordered("SelectStaticImagesMenu"), {"StaticMany", "StaticHalf"}, DatasetTypeCode::Static},
        {"maximal size", ordered("SelectMaxSizeStaticImagesMenu"), {"StaticMany", "StaticHalf"}, DatasetTypeCode::Static},
        {"interpolated", ordered("SelectInterpolatedStaticImagesMenu"), {"StaticMany"}, DatasetTypeCode::Static},
        {"whole body", ordered("SelectWholeBody256x1024Menu"), {"StaticMany"}, DatasetTypeCode::Static},
        {"cine", ordered("CineImageMenu"), {"DynamicMany", "SlicesHalf"}, DatasetTypeCode::Dynamic},
        {"snake", single("Snake24_128Menu"), {"DynamicMany"}, DatasetTypeCode::Dynamic},
        {"volume", ordered("InsertVolumeImageMenu"), {"SlicesMany", "SlicesHalf"}, DatasetTypeCode::Tomographic},
        {"3 volumes", single("Insert3VolumeImages_256Menu"), {"SlicesMany"}, DatasetTypeCode::Tomographic},
        {"fused, SPECT", pair("InsertDualVolumeImagesMenu", true, "Intact"), {"SlicesMany", "SlicesHalf"},
         DatasetTypeCode::Tomographic},
        {"fused, CT", pair("InsertDualVolumeImagesMenu", false, "Intact"), {"SlicesMany", "SlicesHalf"},
         DatasetTypeCode::Tomographic},
        {"3 fused, CT", pair("Insert3DualVolumeImages_256Menu", false, "Intact"), {"SlicesHalf"}, DatasetTypeCode::Tomographic},
        {"dual image, first", pair("DualImageFusionMenu", true, "IntactStatic"), {"StaticMany"}, DatasetTypeCode::Static},
        {"dual image, second", pair("DualImageFusionMenu", false, "IntactStatic"), {"StaticMany", "StaticHalf"},
         DatasetTypeCode::Static},
    };
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    for (const auto& way : ways)
        for (const char* source : way.sources) {
            SCOPED_TRACE(std::string(way.way) + " of " + source);
            const QString name = QLatin1String(source);
            const int type = name.startsWith(QLatin1String("Slices")) ? DatasetTypeCode::Tomographic
                             : name.startsWith(QLatin1String("Dynamic")) ? DatasetTypeCode::Dynamic
                                                                           : DatasetTypeCode::Static;
            const int objects = w->displaymanager->ObjectCount();
            messages.Clear();
            driver.ClearQueue();
            way.run(w, name);
            driver.ClearQueue();
            EXPECT_EQ(messages.Messages(), QStringList{MissingMessage(name, type)});
            EXPECT_EQ(w->displaymanager->ObjectCount(), objects);
        }
    // A replayed layout step: refused, and the replay stops there.
    const QByteArray refused = MissingMessage(QStringLiteral("StaticMany"), DatasetTypeCode::Static).toLatin1();
    Refusal step;
    step.lines = QStringList{"1001;Normal size", "StaticMany", "-"};
    step.message = refused.constData();
    const int objects = w->displaymanager->ObjectCount();
    ExpectRefusals(w, {step});
    EXPECT_EQ(w->displaymanager->ObjectCount(), objects);
}

// From the main window, as a user opens a dataset: the processing window opens and says why it
// shows nothing.
TEST_F(ShortSourceTest, ADamagedDatasetOpenedFromTheMainWindowIsRefusedWithItsMessage) {
    AddDamaged(QStringLiteral("Many"), DatasetTypeCode::Dynamic, kDamages[5]);
    IniFile(ws.IniPath()).WriteString("study", "startdate", "2000/01/01");
    TScintMainForm main;
    ASSERT_TRUE(main.FormCreate(ws.NewBackend()));
    main.SetStudyWindowFactory(ProcessingStudyWindowFactory());
    main.show();
    const int row = int(main.StudyIds().indexOf(study));
    ASSERT_GE(row, 0);
    main.SelectPatientStudyStudyStringGrid->selectRow(row);
    main.ResetDatasetList();
    ASSERT_TRUE(SCINT_WAIT_FOR([&] { return !main.SelectNewStudyTimer->isActive(); }));
    QStringList rows, ids;
    Dataset(ws.Backend()).GetDatasetList(study, &rows, &ids);
    const int drow = int(main.DatasetIds().indexOf(ids[Names(study).indexOf(QStringLiteral("Many"))]));
    ASSERT_GE(drow, 0);
    main.SelectDatasetList->selectRow(drow);
    MessageCapture messages;
    main.ProcesDataset();
    const QList<StudyWindow*> open = main.OpenStudyWindows();
    ASSERT_EQ(open.size(), 1);
    auto* w = dynamic_cast<TProcesWindow*>(open[0]->Widget());
    ASSERT_TRUE(w);
    EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Dataset Many does not hold its frames")});
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A dataset saved again while the page shows it (a function run again onto its name, on this
// workstation or another): every image of it shows the old dataset or the new one as it reads
// its next frames, never the new file's pixels under the header of the old one. Written again
// under another header (half its frames), the images keep the frames they show; under the
// same header, they read the new dataset's frames.
TEST_F(ShortSourceTest, ADatasetSavedAgainWhileShownIsShownOldOrNew) {
    const QString id = ws.AddImage(study, "Renogram", DatasetTypeCode::Dynamic, kSide, kSide, kFrames, Body);
    TProcesWindow* w = Open(study);
    const DatasetBlocks old = ReadImage(study, QStringLiteral("Renogram")).blocks;
    // The pixel the tests read, in the dataset's own matrix: inside the body, 400 + 10 f in frame f.
    auto centre = [](const Image* image) {
        const FrameView own = image->OwnFrame();
        return own.bytesperpixel == 2 ? reinterpret_cast<const int16_t*>(own.data)[30 * own.width + 32] : -1;
    };
    auto saveAgain = [&](const NMdataset_entry& header, int offset) {
        DatasetBlocks blocks = old;
        blocks.header = header;
        SaveAgain(QStringLiteral("Renogram"), DatasetTypeCode::Dynamic, blocks, offset);
    };
    for (const bool sameHeader : {false, true}) {
        SCOPED_TRACE(sameHeader ? "the same header" : "another header");
        w->ClearPage();
        w->ShowDataset(id);
        std::vector<Image*> frames;
        for (int i = 1; i <= w->displaymanager->ObjectCount(); ++i)
            if (auto* image = dynamic_cast<Image*>(w->displaymanager->Object(i))) frames.push_back(image);
        ASSERT_GE(frames.size(), 4u);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(centre(frames[size_t(i)]), 400 + 10 * (i + 1));

        NMdataset_entry header = old.header;
        if (!sameHeader) header.nframes = kFrames / 2;
        saveAgain(header, 1000);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("image " + std::to_string(i + 1));
            Image* frame = frames[size_t(i)];
            // Each image reads the next frame, as the cine does.
            frame->Read(i + 2);
            EXPECT_EQ(frame->curframe, sameHeader ? i + 2 : i + 1);
            EXPECT_EQ(centre(frame), sameHeader ? 1400 + 10 * (i + 2) : 400 + 10 * (i + 1));
            frame->Close();
        }
        saveAgain(old.header, 0);
    }
}

// A source saved again while its function's dialog is open (on another workstation, with half
// its slices): the function goes on with the file it opened, which holds every slice its header
// names, and makes its result from the old dataset's pixels; it does not measure the new file
// against the old header and refuse.
TEST_F(ShortSourceTest, AFunctionMeasuresTheFileItsSourceReads) {
    ws.AddImage(study, "Slices", DatasetTypeCode::Tomographic, kSide, kSide, kFrames, Body, 4.0f);
    TProcesWindow* w = Open(study);
    DatasetBlocks half = ReadImage(study, QStringLiteral("Slices")).blocks;
    half.header.nframes = kFrames / 2;
    MessageCapture messages;
    PickDataset(QStringLiteral("Slices"));
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TReSampleImageDlg*>(d);
        ASSERT_TRUE(dlg);
        SaveAgain(QStringLiteral("Slices"), DatasetTypeCode::Tomographic, half, 1000);
        dlg->ReSampleImageDatasetNameEdit->setText(QStringLiteral("Made"));
        QTest::mouseClick(dlg->ReSampleImageOkButton, Qt::LeftButton);
        if (dlg->isVisible()) QTest::mouseClick(dlg->ReSampleImageCancelButton, Qt::LeftButton);
    });
    Click(w, "ReSampleImageMenu");
    driver.ClearQueue();
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    ASSERT_TRUE(Names(study).contains(QStringLiteral("Made")));
    // Every pixel of the old dataset is below 1000, inside the body of the new one above 1400.
    int16_t highest = 0;
    for (const Frame& f : ReadImage(study, QStringLiteral("Made")).frames)
        for (const int16_t v : f) highest = std::max(highest, v);
    EXPECT_GT(highest, 0);
    EXPECT_LT(highest, 1000);
}

}  // namespace
}  // namespace scint::pwtest
