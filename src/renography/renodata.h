#pragma once
// The renography analysis of one study: the study's ROI curves turned into the curves of the
// analysis, every parameter the first processing and the kidney fits compute, and the one
// result dataset of the study that keeps all of it (layout in renorecords.h). The processing
// window of a renography study owns one and hands it explicitly to the stages, the fits and the
// dialogs; nothing reaches it through a global.
//
// ROI roles: roi1 right kidney, roi2 left kidney, roi3 heart; roi4 first-phase background
// (both kidneys with fewer than 8 ROIs), roi5 and roi6 phase-2 backgrounds, roi7 lung, roi8
// first-phase background of the left kidney. Frames 0..59 are 1-second frames (phase 1),
// later frames 10-second frames (phase 2, at most 256 of them are used).
#include "display/reportpanel.h"
#include "numerics/kidneymodel.h"
#include "renography/renocirculation.h"
#include "quantitation/cartesian.h"
#include "renography/renoreport.h"
#include "renography/renorecords.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace scint {

class Backend;
class DisplayManager;
class ScratchpadRegisters;

// Study types of the analysis.
enum RenoStudyType { kRenoDTPA = 0, kRenoMAG3 = 1, kRenoMRGdDTPA = 2, kRenoMIBG = 3 };

// The result dataset's name, the tracer text, the application-text section of the report
// captions, the decay constant (per minute) and the extravascular share of the heart curve
// that the plasma fit takes off, per study type (types outside 0..3 give DTPA's).
QString RenoDatasetName(int studyType);
QString RenoTracer(int studyType);
QString RenoCaptionSection(int studyType);
double RenoDecayConstant(int studyType);
float RenoExtravascularShare(int studyType);

inline constexpr int kRenoPhase1Frames = 60;
// Frames the analysis uses at most: 60 of phase 1 and 256 of phase 2.
inline constexpr int kRenoMaxFrames = kRenoPhase1Frames + kRenoCurvePoints;
// The last frame of the analysis within its range: 61 .. min(nbrFrames, 316).
int ClampLastFrame(int lastFrame, int nbrFrames);

// A filtration fraction above this is implausible for a kidney: its plasma flow is marked
// uncertain whatever its SD.
inline constexpr float kPlausibleFiltrationFraction = 0.40f;
// A kidney filters from about a tenth to a half of the plasma that passes it (a fifth when
// healthy). A circulation fit is judged against this range within its plasma flow's SD: its
// plasma flow is not reported where the whole band of kFlowBandSds SDs lies outside the range,
// nor where the filtration fraction lies below it and the band has no upper end (an SD of
// 1 / kFlowBandSds or more), which would let any fraction pass; it is reported, marked, where
// the band reaches inside. (With blood in the kidney's ROI and the uptake of a real kidney, the
// model fits the blood itself and gives a flow many times too high, with a filtration fraction
// of a few per cent.)
inline constexpr float kLowestFiltrationFraction = 0.10f;
inline constexpr float kHighestFiltrationFraction = 0.60f;
// The filtration fraction is judged within the plasma flow's own uncertainty: the flow this many
// SDs either way. A fraction outside 10 to 60 % over all of that band is no kidney's, and so is
// one below 10 % whose band has no upper end; one whose band crosses a limit is shown, marked.
inline constexpr double kFlowBandSds = 2.5;
// The plasma flow's SD sees how far the objective's valley lets the height go within this many
// noise units (its profile), where a flat valley lets it go much farther than a parabola would.
inline constexpr double kProfileSds = 3.0;
// The shortest wash-out (the capillary MTT, s) of a kidney's vascular bed. A response without one
// (a tail time below it) is a moving sum of the blood curve, as blood in the kidney's ROI gives:
// the automatic fit keeps one only where it fits the first pass better than every response with
// a wash-out by more than kNoWashOutLevel times what the counts' noise is worth in the
// objective, and then the plasma flow is not reported.
inline constexpr float kShortestWashOut = 2.0f;
// A tail time this far below the shortest wash-out still has it (the fit's bound).
inline constexpr float kWashOutMargin = 0.05f;
inline constexpr double kNoWashOutLevel = 9.0;
// Blood in the kidney's ROI (beside the uptake, what every ROI over a kidney holds of the vessels
// above and below it) shows at once with the blood, where the kidney's own vessels fill only
// after their delay: it is found where a share of the heart curve added to the model improves
// the weighted squares of the first pass, its rise included, by more than this (none of 900
// model-shaped kidneys without it did, under Poisson noise), and its plasma flow is marked.
inline constexpr double kBloodInRoiLevel = 6.0;
// Blood in the kidney's ROI that the counts cannot tell from none (a share improves the fit, but
// by no more than kBloodInRoiLevel) still takes the fit's height with it, by more than its SD says
// and at any count level. Where some share improves the fit, a plasma flow is printed unmarked
// only where every flow its band (kFlowBandSds SDs) allows lies within this share of the
// printed value, measured from that flow: a value 30 % above its truth has the truth 23 % below
// it, so the band's half-width is 1 - 1 / 1.3 of the value (an SD up to 9.2 %). What the counts
// cannot show is bounded by the SD they give. Where no share improves the fit at all, the counts
// argue against blood and the SD keeps its own promise.
inline constexpr double kFlowErrorBesideBlood = 0.30;
// The largest relative SD of a plasma flow printed unmarked beside blood the counts cannot rule out.
inline constexpr double kLargestSdBesideBlood = (1.0 - 1.0 / (1.0 + kFlowErrorBesideBlood)) / kFlowBandSds;
// The filtration fractions a kidney's plasma flow band allows (kFlowBandSds SDs of the flow
// either way); `high` is infinite where the band reaches a flow of 0.
struct RenoFiltrationBand {
    double low = 0.0;
    double high = 0.0;
};
// What no kidney has, from published renal physiology (docs/renography.md names the texts): one
// kidney filters about half of the 120 to 130 ml/min of a young adult's two, and a solitary kidney
// that filters for both rarely more than 150; two kidneys' plasma flow is about 650 ml/min (their
// blood flow a fifth of the cardiac output); the filtration fraction about 20 %. A value the
// report would print beyond one of these came from curves that are no kidney's (a heart ROI beside
// the heart, blood or a spike in the kidney's ROI): it is not printed, and the note names it with
// its bound. Judged in ml/min, whichever unit the report prints.
// The GFR bounds hold for the tracers that measure a GFR (DTPA, MR Gd-DTPA), whatever its SD.
inline constexpr float kMostKidneyGfr = 200.0f;
inline constexpr float kMostPairGfr = 300.0f;
// MAG3 is taken up by the tubules, and its uptake clearance is about twice a GFR: healthy adults
// clear up to about 550 ml/min/1.73 m^2 with both kidneys, some 790 ml/min at a body surface of
// 2.5 m^2, and one kidney of an unequal pair most of that.
inline constexpr float kMostKidneyMag3Clearance = 600.0f;
inline constexpr float kMostPairMag3Clearance = 900.0f;
// A plasma flow above this is blank only where its whole band (kFlowBandSds SDs) lies above it, or
// where its fit shows blood in the kidney's ROI; otherwise it is printed, marked, as a fit near the
// bound whose uncertainty reaches inside it.
inline constexpr float kMostKidneyPlasmaFlow = 1000.0f;
// A flow above kMostKidneyPlasmaFlow with a filtration fraction below this is no kidney's flow: a
// kidney filters at least kLowestFiltrationFraction, so such a flow is at least 1.67 times the
// kidney's own. It is the blood's, where the fit took blood in the kidney's ROI for the kidney's
// first pass without finding a share of it (kidneys filtering 9 to 12 % beside 20 % of the blood's
// counts gave 5.9 %, and no other rule left them blank), or a fit far above a kidney's flow
// (model-shaped kidneys without blood, 1.7 to 2 times their planted flow). Neither shows which:
// the note names the fraction and what it means for the flow, and names blood only where the fit
// found it.
inline constexpr float kLeastFractionAboveFlowBound = 0.06f;
inline constexpr float kLeastFiltrationFraction = 0.05f;
// The bounds of the uptake value the report's absolute-function row prints for a study type
// (kRenoMAG3: the uptake clearance, kRenoDTPA and kRenoMRGdDTPA: the GFR): per kidney and for
// both, in ml/min, with what the note says each bound is ("one kidney filters at most"). MIBG's
// uptake has no published range of its own, but no kidney takes up more than the plasma that flows
// through it: its bounds are the plasma flow of one kidney (kMostKidneyPlasmaFlow), and of two.
struct RenoFunctionBounds {
    float kidney = 0.0f;
    float pair = 0.0f;
    const char* kidneyText = "";
    const char* pairText = "";
};
RenoFunctionBounds RenoFunctionBoundsOf(int studyType);
// The name the notes and the uptake dialog give that value, as the report's row names it:
// "uptake clearance" for MAG3, "GFR" for the others.
QString RenoFunctionName(int studyType);
// `value` printed with `decimals` decimals, or with as many more as it takes (up to 6) to read
// on its own side of `bound`: a value blanked above a bound never reads as equal to it.
QString RenoBeyondText(double value, double bound, int decimals = 0);
// What the report makes of a kidney's GFR and plasma flow. One verdict serves the report, the
// uptake and circulation dialogs and the registers: none of them shows a value the others blank.
struct RenoKidneyVerdict {
    // The report lists the kidney (its word's bit 0, in an analysis it could read).
    bool reported = false;
    // Why no GFR of either kidney is printed ("No second phase", "GFR of the right kidney 297
    // ml/min, above ..."), nor the plasma flows and filtration fractions that follow from them;
    // empty when they are.
    QString noGfr;
    // No measurable uptake: its GFR is printed as 0 and named; it has no plasma flow.
    bool noUptake = false;
    // Its circulation fit gives no plasma flow (CirculationNotDescribed, or none stored).
    bool undetermined = false;
    // Its plasma flow is printed, marked.
    bool uncertain = false;
    // Why its plasma flow (with its filtration fraction) is not printed, as the dialogs say it;
    // empty when it is.
    QString noFlow;
    bool FlowPrinted() const { return noFlow.isEmpty(); }
};
// A parenchymal transit spread (t2 - t1, min) below this is no measurement: the transport fit
// has traded it against the pelvic transit, and the report leaves it blank.
inline constexpr float kShortestTransitSpread = 0.3f;
// The bounds of the circulation model a fit can rest on: its delay at 0 or at the fit window's
// end, its plateau or tail time at the 0.2 s floor, its vascular transit (plateau + tail time)
// at the window's length.
enum RenoCirculationBound : unsigned {
    kCirculationDelayAtStart = 1,
    kCirculationDelayAtWindowEnd = 2,
    kCirculationPlateauAtFloor = 4,
    kCirculationTailAtFloor = 8,
    kCirculationTransitAtWindow = 16,
};

// Where the circulation model means something for one fit window: plateau and tail time (s)
// from `floor`, together at most `transit` (the window's length), the delay 0 .. `delayMax`.
struct RenoCirculationLimits {
    float floor = 0.0f;
    float delayMax = 0.0f;
    float transit = 0.0f;
};

// What the analysis takes from the workstation's settings, and how it talks to the user.
struct RenoOptions {
    int storerenocurves = 1;
    int renolearnmode = 0;
    int kidneytransportcalmode = 0;
    // GFR values and the normal value of the report per second instead of per minute.
    int mlpersec = 0;
    // The catalogue's date format, in which the study date is written.
    int dateformat = 1;
    // A status-bar text (a fit that failed); may be empty.
    std::function<void(const QString&)> status;
    // A message the user must see (a result that could not be written).
    std::function<void(const QString&)> message;
    // The settings read at start-up, with the status and messages going nowhere.
    static RenoOptions FromSettings();
};

// The 60-point lung curve shifted by `shift` frames, to first order (towards the next point for a
// shift of 0 or more, from the previous one below 0), and scaled; out may be lung itself.
void ShiftLungCurve(const float* lung, float scale, float shift, float* out);

// The share of the heart curve's first-phase area (60 points) that taking the lung correction off
// it, clamped at 0, would remove.
double LungCorrectionShare(const float* heart, const float* correction);

// The window owns its analysis through a shared pointer; the report panels on its page keep a
// weak one, so a panel whose analysis is gone draws its frame only.
class DTPARenographyData : public RenographyReportSource, public std::enable_shared_from_this<DTPARenographyData> {
public:
    // The analysis of the study studyID of that type (outside 0..3 counts as DTPA): reads the
    // type's report captions, makes the plots and runs InitData(0). A failing InitData leaves
    // the object uninitialised (ErrorText says why).
    DTPARenographyData(const QString& studyID, int studyType, Backend* backend, RenoOptions options = {});
    // Writes the analysis back into its result dataset when one is open.
    ~DTPARenographyData() override;
    DTPARenographyData(const DTPARenographyData&) = delete;
    DTPARenographyData& operator=(const DTPARenographyData&) = delete;

    // Mode 0 opens the result dataset, or creates and builds it; mode 1 rebuilds the curves of
    // the open result dataset and resets the fits; any other mode re-reads the stored data.
    // False when roi1.c, roi2.c or roi3.c is missing (nothing done), or when the result
    // dataset cannot be opened, created or read (ErrorText says which; not initialised).
    bool InitData(int mode);
    const QString& ErrorText() const { return error_; }
    // The result dataset opened damaged (ErrorText says what is wrong and what to do): the
    // analysis holds nothing of it until "Update curves" builds it again.
    bool Damaged() const { return !damage_.isEmpty(); }
    // The message for missing ROI curves (its first sentence), and the one for curve datasets not
    // stored.
    static const QString kCurvesNotCreated;
    static const QString kCurvesNotStored;
    // The whole message for missing ROI curves: which curves the first processing needs, what the
    // study lacks of them (`lacking`, in words; may be empty) and where they are made.
    static QString CurvesNotCreatedText(const QString& lacking);

    // Writes the study data and the ten records and publishes the result, with the curve
    // datasets StoreCurves staged, as one set. The first write of an analysis that is not
    // processed yet refreshes the dataset's time in the catalogue and marks the analysis
    // processed (stored by the next write); the first processing's is marked processed in the
    // same write; a new result's first write lists it unprocessed. False, with the user told, when the file could not be written.
    bool WriteData();
    // Every write goes into a staged copy of the result dataset that nobody sees until it is
    // published with one rename: by WriteData, by CommitResult at the end of each dialog, and at
    // the end of the first processing, whose writes all go into one copy (a kill at any moment
    // leaves the earlier result, or none, or the new one whole). False, nothing changed, when no
    // copy can be made.
    bool BeginFirstProcessing();
    // Writes the study data and the records and publishes the result with the curve datasets
    // StoreCurves staged: at the end of each dialog. Nothing during a first processing, which is
    // published at its end. False (the writes dropped, the analysis again what its result holds)
    // when it cannot be published, or when a curve slot write failed since the last
    // TakeWriteError: that failure stays for TakeWriteError, to be told as such.
    bool CommitResult();
    // A first processing that did not run through: its staged writes go, and the analysis is
    // again what its result dataset holds.
    void CancelFirstProcessing();
    // A new result dataset is made whole under a temporary name and listed from its first write
    // on: this one, or WriteData's. True when there is nothing to publish.
    bool PublishNewResult();
    // The patient block and study data at DTPADATAOFFSET with the records behind them.
    bool ReadStudyDataInfo();
    bool WriteStudyDataInfo();
    // 256 floats of curve slot k (from 1) of the open result dataset; what the file does not
    // hold reads as 0. False without a file or for a slot outside 1..128.
    bool ReadCurve(int k, float* y) const;
    bool WriteCurve(int k, const float* y);
    // A write into the result dataset failed since the last call (cleared by the call).
    bool TakeWriteError();

    // Registers 50..76 from the records.
    void CopyToScratchpad(ScratchpadRegisters& registers) const;
    // The curve datasets "RKCurve", "LKCurve", "RKRetCurve", "LKRetCurve" and registers 40..46;
    // nothing unless storerenocurves is set. The curves are staged, to be published with the
    // result by the next WriteData. False, told to the user, when a curve dataset could not be
    // written; the write error of earlier curve slot writes stays for TakeWriteError.
    bool StoreCurves(ScratchpadRegisters& registers);
    // bloodCalibration times the number in register 49 when it lies within 10..1000, else 106.
    float GetUItoGFRfactor(const ScratchpadRegisters& registers) const;
    // The first-phase lung correction is on.
    bool LungCorr() const { return (studyData.corrFlags & 4) == 0; }
    // Sets both y maxima to 100 and draws both plots' axes (painter may be null: no drawing).
    void InitCurvegraph(QPainter* canvas);
    // Report caption k used as the number format of the results table: accepted only when it
    // holds exactly one floating-point conversion, otherwise "%.1f".
    QString ReportFormat(int k) const;

    // ---- the report (renoreport.cpp)
    // Draws report kind 0, 1, 2, 3, 5 or 6 with its top-left corner at (x, y) in the font's
    // family, size and style: the plots of the kind and the texts of ReportCells.
    void Show(QPainter& canvas, const QFont& font, int x, int y, int kind, int mode) override;
    // The same inside a panel of that rectangle: the note below the results table wraps inside it
    // (LayOutReportNote), nothing is drawn outside it.
    void ShowIn(QPainter& canvas, const QFont& font, const QRect& panel, int kind, int mode) override;
    // The height a panel of report kind `kind`, `width` wide, needs: its standard `height`, or
    // taller where the note below its table would need a font below kSmallestNotePixels there.
    int PanelHeight(int kind, int width, int height, const QFont& font, QPaintDevice* device) const override;
    // The texts of report kind `kind`: its header captions and its results table.
    std::vector<RenoReportCell> ReportCells(int kind) const;
    // The normal absolute function as the table prints it; empty when it cannot be told or
    // the study is not a DTPA study.
    QString NormalValueText() const;
    // Why the study has no GFR (no second phase, the heart curve's plasma fit failed, a kidney's
    // GFR above the whole cardiac output, computed from a heart curve that does not follow the
    // blood, or above what one kidney or two filter), read from the records, as the note says it
    // ("...: no GFR"); empty when it has one. NoGfrReason: the reason alone.
    QString GfrNotComputableReason() const;
    QString NoGfrReason() const;
    // The report's verdict on kidney k's GFR and plasma flow.
    RenoKidneyVerdict KidneyVerdict(int kidney) const;
    // The kidney's plasma flow is uncertain: its SD from the circulation fit is above 20 % or not
    // known, the fit rests on a bound of the model, its filtration fraction is above the
    // plausible, or the band of its filtration fraction (kFlowBandSds SDs of the flow) reaches past
    // 10 or 60 %.
    bool PlasmaFlowUncertain(int kidney) const;
    // The report's note on kidney k's plasma flow that is not determined, with the reason:
    // "Circulation fit of the right kidney not determined (filtration fraction 4.8 % below 10 %)".
    QString PlasmaFlowNotDeterminedText(int kidney) const;
    // A report panel of that kind on the page, first-fit; false for kind 4 and kinds above 6
    // and when the page has no room (the panel is then deleted).
    bool DisplayReport(int kind, DisplayManager& page) override;
    // Summed images of the study on the page, first-fit: kinds 0 and 10 six, 1 and 11 eight;
    // 10 and 11 show the third and later images in the window 0 .. 1.5 x the maximum of the
    // second one. A summed image the study lacks is skipped (named in *missing); a full page
    // stops the placing, keeping the images placed. Returns the number placed.
    int DisplayImages(int kind, DisplayManager& page, QStringList* missing = nullptr);

    // ---- the five stages of the first processing (renostages.cpp); painter may be null
    void RenoSpline(QPainter* canvas);
    void RenoBgcorr(QPainter* canvas);
    void RenoGamvFit(QPainter* canvas);
    void RenoExpFit(QPainter* canvas);
    void RenoExpFit() { RenoExpFit(nullptr); }
    void CalESF(QPainter* canvas);
    // Scale and sub-frame shift of the lung curve against the heart curve (60 points each);
    // scales and shifts lung in place and returns the scale.
    float CalVLSF(float* heart, float* lung);
    // The heart curve (slot 67) and its spline (slot 83) less a lung correction of 60 points: the
    // blood curve into slot 91, the running first-pass plasma area of the corrected spline into
    // slot 99, the correction itself into slot 95.
    void ApplyLungCorrection(const float* correction);
    // The first-pass plasma area up to the kidneys' appearance.
    float GetPlasmacurveIntegral() const;
    // The cumulative integral of the plasma curve over the phase-2 points.
    void GetPlasmacurveIntegral(float* I) const;
    void CalBolus();

    // ---- the kidney fits (renomodels.cpp)
    // Circulation of one kidney; par holds delay, plateau and tail time. The fit (mode 0) keeps
    // them where the model means something (delay 0 .. the window's end, plateau from 0.2 s, a
    // tail time of at least kShortestWashOut, plateau + tail time at most the window's length,
    // extraction at most 1) and takes a response without a wash-out instead only where that fits
    // better beyond the counts' noise; an evaluation of the caller's parameters (mode 2 and
    // above) keeps them inside the model's box (tail time from 0.2 s), and par receives them back
    // as evaluated. A fit or an evaluation that describes no kidney determines no plasma flow
    // (CirculationNotDescribed says why); the kidney's height, rpf, filtration fraction, plasma
    // flow and its SD are then stored 0, its extraction and its height's SD kept. A fit resting
    // on another bound keeps its plasma flow (CirculationBoundsHeld tells the bound). The fit
    // also computes the plasma flow's SD, before its filtration fraction is judged within it; an
    // evaluation of the caller's parameters keeps the relative SD stored. Mode 1 views the stored
    // fit: its flow, height, plasma flow and filtration fraction stay as stored, a blank one
    // too (only a change of the fit stores a flow), and the verdict is the display's.
    void CalKicir(int mode, int kidney, float* y, float* out, float* par);
    // Why kidney k's stored circulation fit describes no kidney, as the report's note and the
    // circulation dialog say it ("filtration fraction 4.8 % below 10 % (at most 7.9 % within
    // 2.5 SD), no wash-out (capillary MTT 0.2 s, below 2.0 s)"): no point in its fit window, a
    // height held at the tail level, a filtration fraction outside kLowestFiltrationFraction ..
    // kHighestFiltrationFraction over the whole band of its SD (of the plasma flow, or when that
    // is blank of the extraction and the height's SD kept) or below it with a band without an
    // upper end, a tail time below kShortestWashOut, a delay at the window's end; where the fit
    // describes a kidney and the GFR is printed, a plasma flow above kMostKidneyPlasmaFlow over its
    // whole band or beside blood in the kidney's ROI (FlowBeyondBound), or a filtration fraction
    // below kLeastFiltrationFraction, which no kidney has ("plasma flow 34653 ml/min, above the
    // 1000 ml/min ..."); and a flow stored blank (by an earlier version's rule) that these rules
    // would show: "stored without a plasma flow". Empty when it describes one.
    QString CirculationNotDescribed(int kidney) const;
    // Kidney k's plasma flow lies above kMostKidneyPlasmaFlow while its band reaches within it and
    // its fit shows no blood in the kidney's ROI: printed, marked, with the bound named.
    bool PlasmaFlowNearBound(int kidney) const;
    // The circulation model's bounds within kidney k's stored fit window.
    RenoCirculationLimits CirculationLimits(int kidney) const;
    // The plasma flow's SD of kidney k at its stored circulation parameters (CirculationSd),
    // and the verdict on them judged again with it: stored as scaleError and gfrByFractionError
    // (the height's SD is kept for a blank flow, whose filtration fraction it judged; 0 where no
    // SD can make the flow one).
    void CirculationUncertainty(int kidney);
    static constexpr int kCirculationResamples = 24;
    // The relative SD kidney k's records hold for its plasma flow, or for the height a blank flow
    // keeps (from its extraction); 0 when none is stored.
    double PlasmaFlowRelativeSd(int kidney) const;
    // The filtration fractions kidney k's stored plasma flow allows within its SD.
    RenoFiltrationBand FiltrationFractionBand(int kidney) const;
    // Kidney k's circulation fit determined its plasma flow: its stored rpf is positive and the
    // fit describes a kidney (CirculationNotDescribed is empty), also when an earlier version
    // stored it.
    bool PlasmaFlowDetermined(int kidney) const;
    // The bounds of the circulation model (kCirculation...) that kidney k's stored delay, plateau
    // and tail time rest on, within its fit window; 0 for none.
    unsigned CirculationBoundsHeld(int kidney) const;
    // Transport of one kidney; par holds f0, t1, t2, pelvic MTT, MTT 2, share and receives the
    // fit's SD in par[6].
    void CalKitr(int mode, int kidney, float* y, float* out, float* par);
    // The Levenberg-Marquardt fit of t1, t2 and the pelvic MTT (p[1..3], f0 fixed at 0.01) of
    // one kidney's corrected curve with the residual weights w[0..59]; text receives the result
    // vector. False (p unchanged) when the kidney or the fit is missing.
    bool LMFitTransitTimes(int kidney, const float* w, float* p, QString* text = nullptr);
    // The model's inputs from the current kidney's records, the plasma curve and the work arrays.
    KidneyModelInputs ModelInputs();
    // Makes kidney 0 (right) or 1 (left) current, with its three records.
    void SetCurrentKidney(int kidney);
    // The uptake that drives kidney k's model curve is positive (the Patlak uptake constant, or
    // with the transport mode set the transport uptake): only then is its transport fitted, and
    // its transit reported.
    bool HasTransportUptake(int kidney) const;
    // Kidney k's retention function over the phase-2 points from its transport record (two pelvic
    // compartments when the second has a share), on the kidney's own time axis.
    void RetentionCurve(int kidney, float* out);
    // A kidney takes part in the fits when its word is not 0.
    bool KidneyPresent(int kidney) const { return kidney >= 0 && kidney <= 1 && studyData.kidneyWord[size_t(kidney)] != 0; }

    // Number of phase-2 points (0..256) and of those inside lastFrame (0..256).
    int Phase2Points() const;
    int FitPoints() const;
    // nbrROIs within 0..8.
    int NbrROIs() const;
    int FileVersion() const { return fileVer_; }
    // The descriptor the analysis reads and writes: its staged result while there is one.
    int fd() const { return Fd(); }

    // Called after each curve a stage draws while renolearnmode is set (the stage window shows
    // the picture drawn so far).
    std::function<void()> pausehook;
    const RenoOptions& Options() const { return options_; }

    // ---- the analysis, as documented
    QString studyID;
    QStringList reportText;  // at most 42 captions
    int studyType = 0;
    QString DTPAdatasetname;
    int lastReportKind = 0;
    int curKidney = 0;
    studydataparam studyData;
    renoroiparam roiData;
    renowindowparam windows;
    renocorrparam corrFactors;
    renoplasmaparam plasma;
    std::array<renocircparam, 2> circulation{};
    renocircparam* curCirculation = nullptr;
    std::array<renouptakeparam, 2> uptake{};
    renouptakeparam* curUptake = nullptr;
    std::array<renotransportparam, 2> transport{};
    renotransportparam* curTransport = nullptr;
    std::unique_ptr<Cartesian> graph1;
    std::unique_ptr<Cartesian> graph2;
    CartesianAxisType xAxis1, yAxis1, xAxis2, yAxis2;
    std::array<std::array<float, kRenoCurvePoints>, 6> work{};
    bool initialised = false;
    NMpatient_entry patient;

private:
    // Why kidney k's plasma flow above kMostKidneyPlasmaFlow is none of a kidney's ("plasma flow
    // 1450 ml/min, above the 1000 ml/min of one kidney (at least 1105 ml/min within 2.5 SD)"): its
    // whole band lies above the bound (without an SD, the flow itself), its fit shows blood in the
    // kidney's ROI (a blood share found), or its filtration fraction lies below
    // kLeastFractionAboveFlowBound. Empty for a flow within the bound or one only near it.
    QString FlowBeyondBound(int kidney) const;
    RenoRecords Records() const;
    void SetRecords(const RenoRecords& r);
    bool BuildNew();
    bool BuildCurves();
    void ResetFits();
    // The transport fit's time axis, weights and corrected kidney curve in the work arrays.
    void PrepareTransport(int kidney);
    // The circulation fit's time axis, weights, blood curve (from its appearance on) and
    // first-pass curve of the kidney in the work arrays.
    void PrepareCirculation(int kidney);
    // The model's inputs for the circulation: the tail level from each evaluation's own height.
    KidneyModelInputs CirculationInputs();
    // The automatic circulation fit of kidney k from p (delay, plateau, tail time) inside the
    // box of a response with a wash-out, or the best response without one where that fits the
    // first pass better beyond the noise; p receives it.
    void FitWithWashOut(int kidney, KidneyModelInputs& in, float* out, float* p);
    // The SD of kidney k's stored plasma flow, for a result stored without one (an earlier
    // version's): CirculationSd at its stored parameters, as scaleError and gfrByFractionError of
    // the stored height and flow, with the blood share found beside it. Nothing else changes.
    void StoredFlowSd(int kidney);
    // Whether kidney k's stored response, as it stands, lacks a wash-out as a fit now judges one
    // (NoWashOutFitsBetter's rule: the best response with a wash-out fits the first pass worse by
    // more than kNoWashOutLevel noise units), for the display of a stored flow whose tail time
    // lies below kShortestWashOut. Nothing of the records changes.
    void JudgeStoredWashOut(int kidney);
    // Stores the verdict on the current kidney's circulation parameters evaluated as `fit` (its
    // model curve `model`): its plasma flow with the relative SD given, or none where the fit
    // describes no kidney. A relative SD below 0 is computed here (CirculationSd) where the
    // flow can be shown.
    void JudgeCirculation(int kidney, const FirstPassFit& fit, double relativeSd, const float* model);
    // The Poisson variance of each first-pass point of kidney k under the model curve: the model
    // plus what the background correction took off the kidney ROI's counts, at least 1.
    FirstPassCurve FirstPassVariance(int kidney, const float* model) const;
    // The plasma flow's relative SD of kidney k at the parameters p whose model curve is
    // `model`: the root mean square of the heights refitted from p on Poisson resamples of the
    // model curve (the counts the background correction took off included, drawn from a seed
    // made of the kidney's own curves; a bias the resamples show is in it), or, where the
    // objective's valley lets the height go farther than the resamples do, the half-width of the
    // height's profile range at kProfileSds noise units (its wider side) over kProfileSds.
    double CirculationSd(int kidney, const float* p, const float* model);
    // The share of the blood curve in kidney k's ROI beside the first pass of the parameters p,
    // over the first pass from a second before the blood's appearance to the fit window's end
    // (BloodInRoi at kBloodInRoiLevel); 0 where no share improves the fit, negative where one
    // does by no more than that level.
    double BloodShare(int kidney, const float* p);
    // The relative SD of the height `height` (the flow printed, fitted without blood) where a
    // share of blood may lie in kidney k's ROI beside the first pass of p: from the profile of the
    // fit with the share free (BloodHeightProfile at kProfileSds noise units), taken to
    // kFlowBandSds units on each side, the band around `height` reaching over it.
    double BloodSd(int kidney, const float* p, double height);
    // What the fits with blood beside the first pass read for the current kidney k: the blood
    // curve at the kidney's times, each point's Poisson variance from the kidney ROI's counts, the
    // points from a second before the blood's appearance to the window's end, the fit's box.
    struct BloodBesideInputs {
        std::array<float, kRenoCurvePoints> blood{};
        FirstPassCurve variance{};
        int first = 0, last = 0;
        CirculationBox box{};
    };
    BloodBesideInputs BloodBesideOf(int kidney) const;
    void Pause();
    void Status(const QString& text) const;
    void Message(const QString& text) const;
    bool WriteAt(int64_t offset, const QByteArray& bytes);
    // The staged copy every write goes into, made from the published result at the first write.
    bool Writable();
    int Fd() const { return stage_.isOpen() ? stage_.fd() : file_.fd(); }
    bool HasFile() const { return stage_.isOpen() || file_.isOpen(); }
    // A staged result dataset of the analysis's name over the present one (overwrite 1).
    bool Stage(StagedDataset* stage);
    // Publishes the staged result with the staged curves and goes on with its published file
    // (read-only: every later write stages a copy again). renewTime: the catalogue's time of the
    // result is that of this publication.
    bool PublishStaged(bool renewTime = true);
    // The result dataset opened damaged (told: the sentence that says what is wrong), and the
    // analysis emptied.
    void SetDamaged(const QString& told);
    // "The renography result ... is damaged: what".
    QString DamageText(const QString& what) const;
    // What is wrong with the result dataset file open at fd ("" when nothing is).
    static QString ResultDamage(int fd);
    // Opens the result dataset published at path, read-only, and checks it; false, the analysis
    // damaged (ErrorText says why), when it is no regular file, cannot be opened or is damaged.
    bool OpenPublished(const QString& path);
    // After a write that did not go out: the analysis again what the catalogue's result holds
    // (what the file in use holds while its name holds no whole result; uninitialised, and empty,
    // when the study lists none).
    void Reread();
    // A damaged result built again whole from the ROI curves (mode 1 on a damaged result).
    bool Rebuild();

    Backend* backend_ = nullptr;
    RenoOptions options_;
    // The published result, read-only.
    DatasetFile file_;
    // The result being written whole before anybody sees it: a new one from its making to its
    // first write, the first processing's until WriteData, any other from its first write to the
    // next publication.
    StagedDataset stage_;
    // The curve datasets StoreCurves made, published with the result.
    StagedSet curves_;
    bool firstProcessing_ = false;
    QString damage_;
    int fileVer_ = 0;
    QString error_;
    bool writeerror_ = false;
    // A publication whose rows the catalogue took but whose files did not all take their names:
    // the next start of the program finishes it. Until then nothing more goes out from this
    // analysis, which holds the files as they still stand: a result or curve written over them
    // would make that finishing undo the whole publication.
    bool awaitsNextStart_ = false;
    // The value beyond what a result dataset holds for which the last result staged was not
    // published; empty when there was none.
    QString unpublishable_;
    // The wash-out verdict on a stored response, for the parameters and window it was judged on.
    struct StoredWashOut {
        bool known = false;
        float delay = 0.0f, plateau = 0.0f, tailTime = 0.0f;
        int32_t fitStart = 0, fitEnd = 0;
        bool lacksWashOut = false;
        bool Judges(const renocircparam& c) const {
            return known && c.delay == delay && c.plateau == plateau && c.tailTime == tailTime && c.fitStart == fitStart &&
                   c.fitEnd == fitEnd;
        }
    };
    std::array<StoredWashOut, 2> storedWashOut_{};
};

}  // namespace scint
