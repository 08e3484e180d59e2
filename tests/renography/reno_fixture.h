#pragma once
// Renography studies for tests: a workstation whose ini names the renography study kinds, ROI
// curve datasets of a phantom whose kidneys, blood and backgrounds follow a known model (so the
// analysis has planted truths), result datasets laid out by make_reno_result.py, and the
// processing window's Renography menu with short stage waits.
#include "reports_fixture.h"
#include "renography/renodata.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace scint::renotest {

// A dynamic kidney study of 60 1-second and (frames - 60) 10-second frames: the heart's blood
// (a gamma-variate first pass and a bi-exponential plasma), kidneys that take up K times the
// blood's integral and pass it on after a uniform parenchymal transit and an exponential pelvis,
// and, with more ROIs, tissue backgrounds, a lung shadow and the second-phase backgrounds.
struct RenoPhantom {
    int frames = 180;
    int rois = 3;  // 3 to 8
    double uptakeRight = 0.012;  // per second, of the blood's integral
    double uptakeLeft = 0.008;
    double bloodAppearance = 8.0;  // s
    double tissue = 1.0;           // tissue background per pixel, counts per second at plateau
    double lungShift = 0.0;        // s the lung curve lags the blood curve (negative: leads it)
    bool lungBolus = false;        // the lung holds the blood's first pass only, not its plasma
    int studyType = 0;             // its decay is applied, so the analysis's correction undoes it
    std::array<int, 8> pixels{400, 400, 900, 150, 120, 110, 1500, 140};
    // Each kidney's transport: retained fraction, parenchymal transit from t1 to t2 and pelvic
    // transit (minutes); right, then left.
    struct Transit {
        double f0 = 0.05, t1 = 2.5, t2 = 4.0, pelvis = 1.5;
        bool operator==(const Transit&) const = default;
    };
    std::array<Transit, 2> transit{};
    // A kidney's first pass in the circulation model's own shape when its height is above 0: the
    // blood through an impulse response of that height (kidney counts per blood count) that
    // starts `delay` s after the blood, holds for `plateau` s and falls with `tail` s, while the
    // uptake enters as the vessels empty. The model's plasma flow is 60 x height, its extraction
    // the uptake over the height (0.2 here). Height 0: a first pass unlike the model's, the
    // uptake at once and `vessels` of the blood (8 %) in the kidney's vessels.
    struct Circulation {
        double height = 0.0, delay = 2.0, plateau = 3.0, tail = 5.0;
        // The first pass's uptake per second (of the blood's integral) as the model has it: the
        // Patlak uptake the analysis finds over 60 (whose plasma curve is not the heart curve);
        // 0: the kidney's own uptake.
        double uptake = 0.0;
        // The share of the blood's counts that the kidney's ROI holds beside the model's first
        // pass (vessels above and below the kidney), at once.
        double blood = 0.0;
        bool operator==(const Circulation&) const = default;
    };
    std::array<Circulation, 2> circulation{{{0.06, 2.0, 3.0, 5.0}, {0.04, 2.0, 3.0, 5.0}}};
    double vessels = 0.08;
    // Every curve's counts times this (a larger dose or a longer frame would give), before the
    // noise.
    double counts = 1.0;
    bool operator==(const RenoPhantom&) const = default;
};

// The curves roi1..roi(rois) as curve datasets hold them: counts per second of each frame,
// decayed with the study type's decay from the frame's start.
std::vector<std::vector<float>> PhantomCurves(const RenoPhantom& phantom);
// Poisson noise on each frame's counts (a frame's value times its duration: 1 s for the first 60
// frames, 10 s after), drawn from the seed.
void AddPoissonNoise(std::vector<std::vector<float>>& curves, unsigned seed);
// The phantom's curves with that noise.
std::vector<std::vector<float>> NoisyPhantomCurves(const RenoPhantom& phantom, unsigned seed);
// The plasma (heart blood) count rate at t seconds, without decay; its first pass alone with
// firstPassOnly.
double PhantomBlood(const RenoPhantom& phantom, double t, bool firstPassOnly = false);

// The five curve stages of the first processing, drawing on no canvas.
void RunStages(DTPARenographyData& d);

// The text of a report cell (row, column); empty when the table has none there.
inline QString CellText(const std::vector<RenoReportCell>& cells, int row, int column) {
    for (const RenoReportCell& c : cells)
        if (c.row == row && c.column == column) return c.text;
    return {};
}

// The result dataset files of make_reno_result.py and the values it laid out.
struct ScriptFiles {
    QTemporaryDir dir;
    QJsonObject expected;
    QByteArray Bytes(const QString& name) const;
};
// Runs the script once per test executable.
const ScriptFiles& RenoScriptFiles();

// The windows of the first processing, which run by themselves and close (the stage window and
// the uptake, circulation and transport dialogs); the dialog driver leaves them alone.
inline const QStringList kFirstProcessingDialogs = {QStringLiteral("RenoWindow"), QStringLiteral("DTPAKidneyUptakeDlg"),
                                                    QStringLiteral("DTPAKidneyCirculationDlg"),
                                                    QStringLiteral("DTPAKidneyTransportDlg")};

class RenoTest : public pwtest::ReportsTest {
protected:
    void SetUp() override;
    // A study of that renography kind (listed in the ini) with its study header.
    QString AddRenoStudy(const QString& kind = QStringLiteral("Renography DTPA"),
                         const QString& patient = QStringLiteral("Kidney^Anna"));
    // A curve dataset "roi<k>.c" of the study: values in counts per second, 60 frames of 1 s
    // and the rest of 10 s, the ROI's pixel count in npixelsroi.
    void AddRoiCurve(const QString& studyId, int k, const std::vector<float>& values, int pixels);
    // The phantom's ROI curves in the study (with Poisson noise from a seed above 0).
    void AddPhantom(const QString& studyId, const RenoPhantom& phantom, unsigned noiseSeed = 0);
    // A dataset of the study holding exactly these bytes (a result dataset laid out by hand).
    void AddRawDataset(const QString& studyId, const QString& name, int type, const QByteArray& bytes);
    QByteArray DatasetBytes(const QString& studyId, const QString& name);
    QString DatasetPath(const QString& studyId, const QString& name);
    // The analysis of a study as a renography window makes it (statuses collected).
    std::unique_ptr<DTPARenographyData> Analysis(const QString& studyId, int type = 0);
    // A processing window on the study with stage waits of 1 ms.
    TProcesWindow* OpenReno(const QString& studyId);
    // First processing through the menu item.
    void FirstProcessing(TProcesWindow* w);
    // Replays the lines on the window as a protocol, to its end.
    void Replay(TProcesWindow* w, const QStringList& lines);
    // The register texts n..m of a window.
    QStringList Registers(TProcesWindow* w, int first, int last);

    QStringList statuses;
};

}  // namespace scint::renotest
