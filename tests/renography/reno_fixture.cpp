/*
 * Builds synthetic renography studies and drives the analysis and its window on them. A
 * RenoPhantom goes through PhantomBlood and a sampled retention to one count-rate curve per ROI;
 * AddPhantom optionally adds Poisson noise, and AddRoiCurve writes each curve as a dataset of a
 * study. Tests then run DTPARenographyData directly through Analysis and RunStages, or open the
 * window with OpenReno and replay protocol lines. One timing holds throughout, 60 frames of one
 * second and then frames of ten, and the generator, the noise and the dataset header must agree on
 * it.
 */
#include "reno_fixture.h"

#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/study.h"
#include "store/studyinfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <unistd.h>
#include "testutil.h"

namespace scint::renotest {

namespace {

// Fraction of a unit input that has left the kidney by tau minutes: transit uniform between t1
// and t2, then an exponential pelvis of rate k (per minute).
double TransitLeft(double tau, double t1, double t2, double k) {
    // Nothing can have left before the shortest transit is over.
    if (tau <= t1) return 0.0;
    // (1 / (t2 - t1)) * integral over s in [t1, min(tau, t2)] of (1 - exp(-k (tau - s))) ds
    const double hi = std::min(tau, t2);
    // The integral in closed form; it needs k above 0 and t2 above t1. With t1 = 2, t2 = 4, k = 1
    // and tau = 4 it is 2 - (1 - exp(-2)) = 1.135, so about 0.57 of the input has left.
    const double integral = (hi - t1) - (std::exp(-k * (tau - hi)) - std::exp(-k * (tau - t1))) / k;
    return integral / (t2 - t1);
}

// The kidney: k(t) = K * integral_0^t blood(s) * R(t - s) ds, R = 1 - (1 - f0) * left.
struct KidneyCurve {
    double K;
    std::vector<double> values;  // at 0.5 s steps
};

// Frames start on whole seconds, so each start falls exactly on this grid and t / kStep is an
// exact index.
constexpr double kStep = 0.5;

}  // namespace

double PhantomBlood(const RenoPhantom& p, double t, bool firstPassOnly) {
    const double s = t - p.bloodAppearance;
    if (s <= 0.0) return 0.0;
    // First pass peaking at 4000 counts/s 6 s after arrival; plasma of two exponentials.
    const double firstPass = 4000.0 * std::pow(s / 6.0, 3.0) * std::exp(3.0 * (1.0 - s / 6.0));
    if (firstPassOnly) return firstPass;
    const double m = s / 60.0;
    // The last factor lets the plasma rise from 0 at arrival, so the blood curve has no jump
    // there.
    const double plasma = (600.0 * std::exp(-0.4 * m) + 900.0 * std::exp(-0.015 * m)) * (1.0 - std::exp(-s / 4.0));
    return firstPass + plasma;
}

std::vector<std::vector<float>> PhantomCurves(const RenoPhantom& p) {
    // Covers the last frame's start with room to spare: 180 frames give 1270 s and 2542 samples,
    // while the last frame starts at 1250 s, sample 2500.
    const double tEnd = 60.0 + 10.0 * std::max(0, p.frames - 60) + 10.0;
    const int steps = int(tEnd / kStep) + 2;
    std::vector<double> blood(static_cast<size_t>(steps));
    for (int i = 0; i < steps; ++i) blood[size_t(i)] = PhantomBlood(p, i * kStep);
    // Each kidney's retention at a lag of j steps.
    std::vector<double> retention[2];
    for (int k = 0; k < 2; ++k) {
        // Retention falls from 1 toward f0, the share that never leaves. The pelvis time is in
        // minutes and is inverted to a rate, so it must not be 0.
        const RenoPhantom::Transit& tr = p.transit[size_t(k)];
        retention[k].resize(size_t(steps));
        for (int j = 0; j < steps; ++j)
            retention[k][size_t(j)] = 1.0 - (1.0 - tr.f0) * TransitLeft(j * kStep / 60.0, tr.t1, tr.t2, 1.0 / tr.pelvis);
    }
    // The model's impulse response (height 1, without its tail) and the share of the uptake that
    // has entered, at a lag of x seconds.
    const auto vessels = [](const RenoPhantom::Circulation& c, double x) {
        // The response climbs linearly over the second before the delay: with a delay of 3 s it is
        // 0 at 2 s, 0.5 at 2.5 s and 1 at 3 s.
        if (x < c.delay - 1.0) return 0.0;
        if (x <= c.delay) return 1.0 - (c.delay - x);
        if (x <= c.delay + c.plateau) return 1.0;
        return std::exp(-(x - c.delay - c.plateau) / c.tail);
    };
    // After the plateau this is the complement of the vessels' exponential fall, so what leaves
    // the vessels is what has entered and the two add up to 1.
    const auto entered = [](const RenoPhantom::Circulation& c, double x) {
        return x <= c.delay + c.plateau ? 0.0 : 1.0 - std::exp(-(x - c.delay - c.plateau) / c.tail);
    };
    // Kidney k at t seconds (a whole number): the blood's integral through the kidney's response,
    // in steps of kStep; a model-shaped first pass in steps of a second over the first phase, as
    // the analysis sums its model.
    const auto kidneyAt = [&](int k, double K, double t) {
        const RenoPhantom::Circulation& c = p.circulation[size_t(k)];
        const bool model = c.height > 0.0;
        // Two grid steps make one second. From 60 s on, the model too is summed at the full
        // resolution.
        const int stride = model && t < 60.0 ? int(1.0 / kStep) : 1;
        const int i = int(t / kStep);
        double sum = 0.0;
        if (!model) {
            for (int j = 0; j <= i; ++j) sum += blood[size_t(j)] * retention[k][size_t(i - j)];
            return K * sum * kStep + p.vessels * blood[size_t(i)];
        }
        const double inRoi = c.blood * blood[size_t(i)];
        // A separate first-phase uptake, when given, replaces K before 60 s only; the later frames
        // use K again.
        const double firstPassUptake = t < 60.0 && c.uptake > 0.0 ? c.uptake : K;
        // Starting at the remainder makes j end exactly on i, so the lag of 0 is included. At t =
        // 10 s, i is 20 and j runs 0, 2, ... 20, which are lags of 10 s down to 0.
        for (int j = i % stride; j <= i; j += stride) {
            const double lag = (i - j) * kStep;
            sum += blood[size_t(j)] *
                   (c.height * vessels(c, lag) + firstPassUptake * entered(c, lag) * retention[k][size_t(i - j)]);
        }
        // The sum is scaled by the width of the steps really taken, 1 s or 0.5 s. The blood inside
        // the ROI is added outside the integral.
        return sum * kStep * stride + inRoi;
    };
    const auto tissue = [&](double t) { return p.tissue * (1.0 - std::exp(-t / 150.0)); };
    const double lambda = RenoDecayConstant(p.studyType);

    std::vector<std::vector<float>> curves(size_t(p.rois), std::vector<float>(size_t(p.frames)));
    for (int f = 0; f < p.frames; ++f) {
        // Frame 59 starts at 59 s, frame 60 at 60 s and frame 61 at 70 s.
        const double t = f < 60 ? f : 60.0 + 10.0 * (f - 60);
        const int i = int(t / kStep);
        const double h = blood[size_t(i)];
        const double lung = p.rois >= 7 ? 0.3 * PhantomBlood(p, t - p.lungShift, p.lungBolus) : 0.0;
        // Holds the largest set of ROIs, so p.rois may not exceed 8.
        double v[8] = {};
        v[0] = kidneyAt(0, p.uptakeRight, t);
        v[1] = kidneyAt(1, p.uptakeLeft, t);
        v[2] = h + 0.1 * lung;
        // The kidneys get tissue counts only when the fourth curve exists. They scale with the
        // ROI's pixels, at 0.3 of the tissue per pixel that the fourth curve carries.
        if (p.rois >= 4) {
            v[0] += 0.3 * p.pixels[0] * tissue(t);
            v[1] += 0.3 * p.pixels[1] * tissue(t);
            v[3] = p.pixels[3] * tissue(t) + 0.01 * h;
        }
        if (p.rois >= 5) v[4] = p.pixels[4] * tissue(t);
        if (p.rois >= 6) v[5] = p.pixels[5] * tissue(t);
        if (p.rois >= 7) v[6] = lung + 0.2 * p.pixels[6] * tissue(t);
        if (p.rois >= 8) v[7] = p.pixels[7] * tissue(t) + 0.01 * h;
        // The decay of the frame's start, which the analysis corrects.
        const double decay = std::exp(-lambda * (f < 60 ? f / 60.0 : 1.0 + 10.0 * (f - 60) / 60.0));
        // Decay and the overall count scale act on the finished sum, so all parts of a curve fade
        // alike. Frame 66 starts at 2 minutes and is weighted with exp(-2 * lambda).
        for (int r = 0; r < p.rois; ++r) curves[size_t(r)][size_t(f)] = float(v[r] * decay * p.counts);
    }
    return curves;
}

void RunStages(DTPARenographyData& d) {
    d.InitCurvegraph(nullptr);
    d.RenoSpline(nullptr);
    d.RenoBgcorr(nullptr);
    d.RenoGamvFit(nullptr);
    d.RenoExpFit(nullptr);
    d.CalESF(nullptr);
}

// The curves are rates, but Poisson statistics hold for counts, so each value is multiplied by its
// frame's duration, drawn and divided again. A rate of 50 scatters by about 7 in a one-second
// frame and by about 2.2 in a ten-second one. One generator runs through all curves in order, so
// adding a curve in front changes the noise of those after it.
void AddPoissonNoise(std::vector<std::vector<float>>& curves, unsigned seed) {
    std::mt19937 rng(seed);
    for (auto& curve : curves)
        for (size_t f = 0; f < curve.size(); ++f) {
            const double seconds = f < 60 ? 1.0 : 10.0;
            const double counts = std::max(0.0, double(curve[f]) * seconds);
            curve[f] = float(double(std::poisson_distribution<long>(counts)(rng)) / seconds);
        }
}

std::vector<std::vector<float>> NoisyPhantomCurves(const RenoPhantom& phantom, unsigned seed) {
    std::vector<std::vector<float>> curves = PhantomCurves(phantom);
    AddPoissonNoise(curves, seed);
    return curves;
}

QByteArray ScriptFiles::Bytes(const QString& name) const {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The script runs once per process, on first use, and its folder lives until exit. A failed run is
// reported in the test that asked first; later callers get the same incomplete files without
// another attempt.
const ScriptFiles& RenoScriptFiles() {
    static const std::unique_ptr<ScriptFiles> files = [] {
        auto out = std::make_unique<ScriptFiles>();
        QProcess p;
        p.start(QStringLiteral("python3"),
                {QStringLiteral(SCINT_SOURCE_DIR "/tests/renography/data/make_reno_result.py"), out->dir.path()});
        if (!p.waitForFinished(::scint::test::kWaitMs) || p.exitCode() != 0) {
            ADD_FAILURE() << "make_reno_result.py failed: " << p.readAllStandardError().toStdString();
            return out;
        }
        QFile json(out->dir.filePath(QStringLiteral("expected.json")));
        if (json.open(QIODevice::ReadOnly)) out->expected = QJsonDocument::fromJson(json.readAll()).object();
        return out;
    }();
    return *files;
}

void RenoTest::SetUp() {
    ReportsTest::SetUp();
    ws.SetIni("Renography", "studyname1", "Renography DTPA:0");
    ws.SetIni("Renography", "studyname2", "Renography MAG3:1");
    ws.SetIni("Renography", "studyname3", "Renography MR:2");
    ws.SetIni("Renography", "studyname4", "Renography MIBG:3");
    ws.SetIni("Renography", "studyname5", "Renography odd:7");
    // The first processing's windows run by themselves.
    driver.selfrunning.append(kFirstProcessingDialogs);
}

QString RenoTest::AddRenoStudy(const QString& kind, const QString& patient) {
    // Each study its own patient, so that no two studies share a Study ID.
    static int serial = 0;
    const QString id = QStringLiteral("140350-%1").arg(1000 + ++serial);
    const QString study = ws.AddStudy(kind, patient, id);
    // The study's record, as the study registration writes it.
    studyinfodata info;
    info.patientname = patient;
    info.patientid = id;
    info.studyname = kind;
    info.studydate = QStringLiteral("2024-03-14");
    info.studytime = QStringLiteral("10:30");
    info.patientheight = 172;
    info.patientweight = 68;
    // A throw ends the test from here, where a fatal assertion could not be used because the
    // function returns a value.
    if (!WriteStudyData(DefaultStudyHeaderContext(ws.Backend()), study, info))
        throw std::runtime_error("cannot write the study record");
    return study;
}

// Writes one curve as a staged dataset: header blocks first, then the raw floats at DATAOFFSET,
// then the commit. The number of values must fit the header's 16-bit frame fields.
void RenoTest::AddRoiCurve(const QString& studyId, int k, const std::vector<float>& values, int pixels) {
    const QString name = QStringLiteral("roi%1.c").arg(k);
    Dataset ds(ws.Backend());
    StagedDataset f;
    if (ds.StageDataset(studyId, name, DatasetTypeCode::Curve, 1, &f) < 0) throw std::runtime_error("cannot create the curve");
    DatasetBlocks b;
    b.header.name = name;
    b.header.type = DatasetTypeCode::Curve;
    const int n = int(values.size());
    b.header.nframes = int16_t(n);
    b.header.nphase = int16_t(n > 60 ? 2 : 1);
    // The header's timing is derived from the length alone: 180 values give two phases of 60 and
    // 120 frames, lasting 1 s and 10 s each, and a range end of 60 + 1200 = 1260 s.
    b.header.nframephase = {int16_t(std::min(n, 60)), int16_t(std::max(0, n - 60)), 0};
    b.header.imphasedur = {1.0f, n > 60 ? 10.0f : 0.0f, 0.0f};
    b.header.rangeend = float(std::min(n, 60) + 10 * std::max(0, n - 60));
    float mx = 0;
    for (float v : values) mx = std::max(mx, v);
    b.header.maxvalue = mx;
    b.header.npixelsroi = pixels;
    b.header.modality = QStringLiteral("NM");
    WriteBlocks(f.fd(), &b);
    QByteArray data(qsizetype(values.size()) * 4, '\0');
    std::memcpy(data.data(), values.data(), size_t(data.size()));
    // The commit is reached only if the values were written.
    if (!WriteBytesAt(f.fd(), data, DATAOFFSET) || !ds.CommitDataset(&f)) throw std::runtime_error("cannot write the curve");
}

// A seed of 0 stands for the exact curves. ROI numbers and dataset names start at 1, the vectors
// at 0.
void RenoTest::AddPhantom(const QString& studyId, const RenoPhantom& phantom, unsigned noiseSeed) {
    const auto curves = noiseSeed > 0 ? NoisyPhantomCurves(phantom, noiseSeed) : PhantomCurves(phantom);
    for (int k = 1; k <= phantom.rois; ++k) AddRoiCurve(studyId, k, curves[size_t(k - 1)], phantom.pixels[size_t(k - 1)]);
}

// The bytes go in from offset 0, so the caller supplies any header as well, which allows malformed
// datasets.
void RenoTest::AddRawDataset(const QString& studyId, const QString& name, int type, const QByteArray& bytes) {
    Dataset ds(ws.Backend());
    StagedDataset f;
    if (ds.StageDataset(studyId, name, type, 1, &f) < 0) throw std::runtime_error("cannot create the dataset");
    if (!WriteBytesAt(f.fd(), bytes, 0) || !ds.CommitDataset(&f)) throw std::runtime_error("cannot write the dataset");
}

QString RenoTest::DatasetPath(const QString& studyId, const QString& name) {
    return Dataset(ws.Backend()).GetFilename(studyId, name, 0);
}

QByteArray RenoTest::DatasetBytes(const QString& studyId, const QString& name) {
    QFile f(DatasetPath(studyId, name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

std::unique_ptr<DTPARenographyData> RenoTest::Analysis(const QString& studyId, int type) {
    RenoOptions options = RenoOptions::FromSettings();
    // The callback keeps a pointer to the fixture, so the analysis must not report a status after
    // the test object is gone.
    options.status = [this](const QString& s) { statuses.append(s); };
    return std::make_unique<DTPARenographyData>(studyId, type, &ws.Backend(), options);
}

TProcesWindow* RenoTest::OpenReno(const QString& studyId) {
    // The main window names the study's kind before it opens a window on it.
    Study st(ws.Backend());
    if (st.GetStudy(studyId)) current().CurStudyName = st.StudyName;
    TProcesWindow* w = Open(studyId);
    w->renofirstinterval = 1;
    w->renostageinterval = 1;
    w->renodlgfirstinterval = 1;
    w->renodlgstepinterval = 1;
    return w;
}

void RenoTest::FirstProcessing(TProcesWindow* w) { Click(w, "RenographyFirstProcessingMenu"); }

// The protocol state is filled in before the timer starts, since the timer works from it. The
// appended End line closes the replay, and the wait lasts until the protocol flag is back at 0. A
// timeout is a fatal failure that leaves only this function, so the calling test goes on unless it
// checks.
void RenoTest::Replay(TProcesWindow* w, const QStringList& lines) {
    ProtocolState& s = protocolstate();
    s.protocoltext[0] = lines + QStringList{QStringLiteral("0;End")};
    s.curprotocolline = 0;
    s.protindex = 0;
    s.protocol = 1;
    s.runner = w;
    w->SetProtocolTimer(true);
    ASSERT_TRUE(SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; }));
}

// Both ends are included; a first above last gives an empty list.
QStringList RenoTest::Registers(TProcesWindow* w, int first, int last) {
    QStringList out;
    for (int n = first; n <= last; ++n) out.append(w->registers->Register(n));
    return out;
}

}  // namespace scint::renotest
