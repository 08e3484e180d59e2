// The renography report: the six panel kinds drawn by DTPARenographyData::Show, their results
// table, the normal value of the absolute function, and the pages of summed images.
#include "renography/renoreport.h"

#include "display/displaymanager.h"
#include "display/image.h"
#include "display/reportpanel.h"
#include "platform/numbers.h"
#include "quantitation/cartesian.h"
#include "renography/renodata.h"
#include "store/dataset.h"
#include "store/dates.h"
#include "store/personalnumber.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>

namespace scint {

// ---------------------------------------------------------------- normal value

double RenoBodySurface(double weight, double height) {
    if (!(weight > 0.0) || !(height > 0.0)) return 0.0;
    return 0.007184 * std::pow(weight, 0.425) * std::pow(height, 0.725);
}

std::optional<RenoPatientAge> RenoAgeAndSex(const QString& patientID, const QString& studyDate, int dateformat) {
    const std::optional<PersonalNumberInfo> born = ParsePersonalNumber(patientID);
    if (!born) return std::nullopt;
    unsigned short year = 0, month = 0, day = 0;
    if (!ReadDate(dateformat, studyDate, &year, &month, &day) || year == 0) return std::nullopt;
    RenoPatientAge a;
    a.age = int(year) - born->year;
    // One year less until the birthday has come in the study's year.
    if (int(month) < born->month || (int(month) == born->month && int(day) < born->day)) --a.age;
    a.sex = born->sex;
    return a;
}

std::optional<double> RenoNormalGFR(const QString& patientID, const QString& studyDate, int dateformat, int height,
                                    int weight) {
    const double bsa = RenoBodySurface(weight, height);
    if (bsa <= 0.0) return std::nullopt;
    const std::optional<RenoPatientAge> a = RenoAgeAndSex(patientID, studyDate, dateformat);
    if (!a || a->age < 0 || a->age > 120) return std::nullopt;
    const bool male = a->sex == QLatin1Char('M');
    double normal = 0.0;
    if (a->age < 41)
        normal = male ? 42.0 : 39.0;
    else
        normal = male ? 60.5 - 0.44 * a->age : 55.5 - 0.41 * a->age;
    return normal * bsa / 1.73;
}

QString RenoNormalValueText(double perMinute, bool mlpersec) {
    return mlpersec ? CFormat("> %4.2f", perMinute / 60.0) : CFormat("> %.0f", perMinute);
}

namespace {
// Why a kidney's plasma flow is uncertain, as the note below the table names it.
enum FlowDoubt : unsigned {
    kFlowSd = 1,
    kFlowAtBound = 2,
    kFlowFiltration = 4,
    kFlowSdUnknown = 8,
    kFlowBand = 16,
    kFlowBlood = 32,
    kFlowSdBesideBlood = 64,
    kFlowNearBound = 128,
};

unsigned FlowDoubts(const DTPARenographyData& d, int kidney) {
    const renouptakeparam& u = d.uptake[size_t(kidney)];
    if (u.gfrByFraction == 0.0f) return 0;
    unsigned doubts = 0;
    // A flow without an SD (stored by an earlier version, and none to be had from its curves)
    // is of unknown uncertainty.
    if (u.gfrByFractionError == 0.0f) doubts |= kFlowSdUnknown;
    if (std::abs(double(u.gfrByFractionError) / u.gfrByFraction) > 0.2) doubts |= kFlowSd;
    if (d.CirculationBoundsHeld(kidney) != 0) doubts |= kFlowAtBound;
    if (u.filtrationFraction > kPlausibleFiltrationFraction) doubts |= kFlowFiltration;
    // A filtration fraction whose band (the flow's SD) reaches past a limit of what a kidney can
    // have may be no kidney's, whatever the SD.
    const RenoFiltrationBand band = d.FiltrationFractionBand(kidney);
    if (band.low < kLowestFiltrationFraction || band.high > kHighestFiltrationFraction) doubts |= kFlowBand;
    // Blood in the kidney's ROI takes the fit's height with it, whatever its SD says.
    const float blood = d.circulation[size_t(kidney)].bloodShare;
    if (blood > 0.0f && blood <= 1.0f) doubts |= kFlowBlood;
    // Blood the counts cannot tell from none: only a band within kFlowErrorBesideBlood is kept.
    if (blood < 0.0f && blood >= -1.0f &&
        std::abs(double(u.gfrByFractionError) / u.gfrByFraction) > kLargestSdBesideBlood)
        doubts |= kFlowSdBesideBlood;
    // Above what one kidney has, with a band that reaches inside it and no blood shown.
    if (d.PlasmaFlowNearBound(kidney)) doubts |= kFlowNearBound;
    return doubts;
}

// A unit caption of a flow, which follows the GFR's choice of ml/min or ml/s.
QString FlowUnit(QString unit, bool mlpersec) {
    if (mlpersec) unit.replace(QLatin1String("ml/min"), QLatin1String("ml/s"));
    return unit;
}
}  // namespace

QString RenoGfrUnitText(const QString& unitCaption, bool mlpersec, const QString& normal) {
    // A blank caption still gets its unit: the values are in ml/min or ml/s whatever it says.
    const QString unit = FlowUnit(unitCaption.trimmed().isEmpty() ? QStringLiteral("ml/min") : unitCaption, mlpersec);
    return normal.isEmpty() ? unit : unit + QStringLiteral(" (") + normal + QLatin1Char(')');
}

QStringList RenoImageNames(int kind) {
    switch (kind) {
    case 0:
    case 10:
        return {QStringLiteral("0-1 min"), QStringLiteral("1-3 min"), QStringLiteral("3-6 min"),
                QStringLiteral("6-9 min"), QStringLiteral("9-12 min"), QStringLiteral("18-21 min")};
    case 1:
    case 11:
        return {QStringLiteral("0-1 min"),   QStringLiteral("1-3 min"),   QStringLiteral("3-6 min"),
                QStringLiteral("6-9 min"),   QStringLiteral("9-12 min"),  QStringLiteral("12-15 min"),
                QStringLiteral("15-18 min"), QStringLiteral("18-21 min")};
    default:
        return {};
    }
}

namespace {

using SlotCurve = std::array<float, kRenoCurvePoints>;

// The largest of 0 and y[first..last] (numbers only).
float CurveMax(int first, int last, const float* y) {
    float m = 0.0f;
    for (int i = std::max(first, 0); i <= std::min(last, kRenoCurvePoints - 1); ++i)
        if (std::isfinite(y[i]) && y[i] > m) m = y[i];
    return m;
}

CartesianAxisType ReportAxis(int xoffset, int yoffset, int length, float maximum, const char* format,
                             const char* title, int kind, float minimum = 0.0f) {
    return {xoffset, yoffset, length, 4, minimum, maximum, QLatin1String(format), QLatin1String(title), kind,
            kRenoTextColour};
}

struct PlotLine {
    const float* y;
    uint32_t colour;
};

// One plot with its origin at (x, y): both axes as given, then the curves against the y axis
// running up to curveMax (the axis numbers may be in another unit).
void Plot(QPainter& canvas, const QFont& font, int x, int y, const CartesianAxisType& xaxis, CartesianAxisType yaxis,
          float curveMax, const float* xs, int n, const std::vector<PlotLine>& lines) {
    Cartesian plot(x, y);
    plot.SetFont(&font);
    plot.Axis(&canvas, &canvas, &xaxis, &yaxis);
    yaxis.maximum = curveMax;
    int slot = 0;
    for (const PlotLine& line : lines) plot.Curve(&canvas, slot++, line.colour, xs, line.y, n);
}

}  // namespace

// ---------------------------------------------------------------- the results table

QString DTPARenographyData::NormalValueText() const {
    if (studyType != kRenoDTPA) return {};
    const std::optional<double> normal = RenoNormalGFR(studyData.patientID, studyData.studyDate, options_.dateformat,
                                                       studyData.height, studyData.weight);
    return normal ? RenoNormalValueText(*normal, options_.mlpersec != 0) : QString();
}

namespace {

// Where the results table of a report kind stands, and whether it holds the rows of the large
// panels only.
struct TablePlace {
    int x = 0;
    int y = 0;
    bool large = false;
};

// The header captions of report kind `kind` into cells, and where its results table goes; none
// for the kinds of plots only.
std::optional<TablePlace> AddHeaders(const DTPARenographyData& d, int kind, std::vector<RenoReportCell>& cells) {
    const auto header = [&](int k, int x, int y) {
        cells.push_back({-1, RenoReportCell::Header, x, y, d.reportText.value(k), kRenoTextColour});
    };
    TablePlace at;
    switch (kind) {
    case 0:
        header(2, 0, 5);
        header(3, 274, 5);
        at.x = 278;
        at.y = 20;
        break;
    case 1:
        header(0, 0, 5);
        header(1, 394, 5);
        header(3, 0, 253);
        at.x = 10;
        at.y = 272;
        break;
    case 5:
    case 6:
        at.x = 4;
        at.y = 20;
        break;
    default:
        return std::nullopt;
    }
    at.large = kind == 1 || kind == 6;
    return at;
}

// One cell of the results table: its row, its column (caption, right, left, unit) at its place.
void AddCell(std::vector<RenoReportCell>& cells, const TablePlace& at, int row, int column, int y, const QString& text,
             uint32_t colour) {
    static const int offsets[4] = {0, 222, 294, 366};
    cells.push_back({row, column, at.x + offsets[column], y, text, colour});
}

double MeanPelvicTransit(const DTPARenographyData& d, int k) {
    const renotransportparam& t = d.transport[size_t(k)];
    return (1.0 - t.pelvis2Share) * t.pelvisMTT + double(t.pelvis2Share) * t.pelvis2MTT;
}

// What the report finds of each kidney: which of its cells stay blank or are marked, and why.
struct KidneyFindings {
    QString noGfr;  // why there is no GFR; empty with one
    std::array<bool, 2> present{}, noUptake{}, undetermined{}, noFlow{}, uncertainFlow{}, shortSpread{},
        longTransit{};
    bool noRelativeFlow = false;
    bool uncertainRelativeFlow = false;
    double analysedMinutes = 0.0;
};

KidneyFindings FindKidneys(const DTPARenographyData& d) {
    KidneyFindings f;
    // Without a GFR (no plasma curve, or one that no kidney has) there is no plasma flow from it
    // nor filtration fraction: those cells stay blank and one line says why. A kidney without
    // measurable uptake is a finding: its 0 is shown and named.
    const RenoKidneyVerdict verdict[2] = {d.KidneyVerdict(0), d.KidneyVerdict(1)};
    f.noGfr = verdict[0].noGfr.isEmpty() ? QString() : d.GfrNotComputableReason();
    // A mean pelvic transit longer than the frames analysed is more than their curves can tell:
    // they saw too little of the pelvis's emptying. It is printed, marked, and the note says why.
    // (Frames of 1 s, then of 10 s, up to the last frame the analysis uses, which may end before
    // the study does.)
    f.analysedMinutes = (kRenoPhase1Frames + 10.0 * d.FitPoints()) / 60.0;
    for (int k = 0; k < 2; ++k) {
        const size_t i = size_t(k);
        const bool present = verdict[k].reported;
        f.present[i] = present;
        // A kidney without measurable uptake, or whose circulation fit determined no plasma flow
        // (it describes no kidney, or gives values no kidney has), has no plasma flow to report:
        // its plasma flow, filtration fraction and vascular transit stay blank, and so does the
        // relative plasma flow of both kidneys, whose two values are each other's complement.
        f.noUptake[i] = present && verdict[k].noUptake;
        f.undetermined[i] = present && verdict[k].undetermined;
        f.noFlow[i] = f.noUptake[i] || f.undetermined[i];
        f.uncertainFlow[i] = present && verdict[k].uncertain;
        // A parenchymal transit spread below its floor is no measurement (the transport fit traded
        // it against the pelvic transit): its cell stays blank and the note says so.
        f.shortSpread[i] = present && d.HasTransportUptake(k) &&
                           double(d.transport[i].t2) - d.transport[i].t1 < kShortestTransitSpread;
        f.longTransit[i] = present && d.HasTransportUptake(k) && !(d.studyData.kidneyWord[i] & 0x80000) &&
                           MeanPelvicTransit(d, k) > f.analysedMinutes;
    }
    f.noRelativeFlow = f.noFlow[0] || f.noFlow[1];
    f.uncertainRelativeFlow = f.uncertainFlow[0] || f.uncertainFlow[1];
    return f;
}

struct ReportRow {
    int caption;
    int unit;  // -1: the GFR's unit and normal value
    int format;
    bool largeOnly;
    int32_t hideBit;  // 0: never hidden
    std::function<double(int)> value;
    // A transport value: a kidney without uptake to carry had no transport fit, and its
    // cell stays empty rather than show the fit's starting values.
    bool transit = false;
    bool needsGfr = false;  // blank when the GFR is not computable
    // A value of the kidney's plasma flow: blank without one, marked with its uncertainty.
    bool plasmaFlow = false;
    bool relativeFlow = false;  // the relative plasma flow: blank and marked for the pair
};
constexpr int kSpreadRow = 8;  // t2 - t1
constexpr int kPelvicRow = 9;  // mean pelvic transit

// The rows of the results table below the kidneys' headings, in their order.
std::array<ReportRow, 10> ReportRows(const DTPARenographyData& d, const std::array<bool, 2>& present) {
    const double perTime = d.Options().mlpersec ? 60.0 : 1.0;
    // A kidney's share of a value of both; 100 when the other kidney is not reported, nothing
    // when neither holds any.
    const auto relative = [present](int k, double own, double other) -> double {
        if (!present[size_t(1 - k)]) return 100.0;
        const double sum = own + other;
        return sum != 0.0 ? 100.0 * own / sum : std::nan("");
    };
    const auto& U = d.uptake;
    const auto& C = d.circulation;
    const auto& T = d.transport;
    return {{
        {9, 29, 19, false, 0x10000,
         [&U, relative](int k) { return relative(k, U[k].uptakeConstant, U[1 - k].uptakeConstant); }},
        {10, -1, 20, false, 0, [&U, perTime](int k) { return U[k].gfr / perTime; }, false, true},
        {11, 31, 21, true, 0, [&U, relative](int k) { return relative(k, U[k].rpf, U[1 - k].rpf); }, false, false, false,
         true},
        {12, 32, 22, true, 0, [&U, perTime](int k) { return U[k].gfrByFraction / perTime; }, false, true, true},
        {13, 33, 23, true, 0, [&U](int k) { return 100.0 * U[k].filtrationFraction; }, false, true, true},
        {14, 34, 24, true, 0, [&C](int k) { return double(C[k].plateau) + C[k].tailTime; }, false, false, true},
        {15, 35, 25, false, 0x40000, [&T](int k) { return (double(T[k].t1) + T[k].t2) * 0.5; }, true},
        {16, 36, 26, true, 0, [&T](int k) { return double(T[k].t2) - T[k].t1; }, true},
        {17, 37, 27, false, 0x80000, [&d](int k) { return MeanPelvicTransit(d, k); }, true},
        {18, 38, 28, true, 0, [&T](int k) { return 100.0 * T[k].fraction; }, true},
    }};
}

// The caption and unit cells of a row of the results table.
void AddRowCaptions(const DTPARenographyData& d, const TablePlace& at, const KidneyFindings& f, const ReportRow& row,
                    int number, int y, std::vector<RenoReportCell>& cells) {
    const auto caption = [&d](int k) { return d.reportText.value(k); };
    const bool mlpersec = d.Options().mlpersec != 0;
    if (row.unit >= 0) {
        AddCell(cells, at, number, RenoReportCell::Caption, y, caption(row.caption), kRenoTextColour);
        const QString unit = row.unit == 32 ? FlowUnit(caption(32), mlpersec) : caption(row.unit);
        AddCell(cells, at, number, RenoReportCell::Unit, y, unit, kRenoTextColour);
        return;
    }
    // The absolute function: its caption and normal value give way only when both kidneys are
    // reported and both have their switch set; its values, and so their unit, stay.
    const bool hidden = f.present[0] && f.present[1] && (d.studyData.kidneyWord[0] & 0x20000) &&
                        (d.studyData.kidneyWord[1] & 0x20000);
    if (!hidden) AddCell(cells, at, number, RenoReportCell::Caption, y, caption(row.caption), kRenoTextColour);
    const QString normal = d.initialised && !hidden ? d.NormalValueText() : QString();
    AddCell(cells, at, number, RenoReportCell::Unit, y, RenoGfrUnitText(caption(30), mlpersec, normal),
            kRenoTextColour);
}

// The kidneys' headings and the rows of the results table; returns the y of the line below it.
int AddTable(const DTPARenographyData& d, const TablePlace& at, const KidneyFindings& f,
             std::vector<RenoReportCell>& cells) {
    const uint32_t colour[2] = {kRenoRightColour, kRenoLeftColour};
    // Row 0: the kidneys' headings.
    AddCell(cells, at, 0, RenoReportCell::Caption, at.y, d.reportText.value(5), kRenoTextColour);
    for (int k = 0; k < 2; ++k)
        if (f.present[size_t(k)])
            AddCell(cells, at, 0, RenoReportCell::Right + k, at.y, d.reportText.value(6 + k), colour[k]);
    AddCell(cells, at, 0, RenoReportCell::Unit, at.y, d.reportText.value(8), kRenoTextColour);

    const std::array<ReportRow, 10> rows = ReportRows(d, f.present);
    int line = 1;
    for (int r = 0; r < int(rows.size()); ++r) {
        const ReportRow& row = rows[size_t(r)];
        if (row.largeOnly && !at.large) continue;
        const int y = at.y + 20 * line++;
        const int number = r + 1;
        AddRowCaptions(d, at, f, row, number, y, cells);
        for (int k = 0; k < 2; ++k) {
            const size_t i = size_t(k);
            if (!f.present[i] || (row.hideBit && (d.studyData.kidneyWord[i] & row.hideBit))) continue;
            if (row.transit && !d.HasTransportUptake(k)) continue;
            if (row.needsGfr && !f.noGfr.isEmpty()) continue;
            if ((row.plasmaFlow && f.noFlow[i]) || (row.relativeFlow && f.noRelativeFlow)) continue;
            if (number == kSpreadRow && f.shortSpread[i]) continue;
            const double v = row.value(k);
            if (!std::isfinite(v)) continue;
            QString text = FormatNumber(d.ReportFormat(row.format), v);
            if ((row.plasmaFlow && f.uncertainFlow[i]) || (row.relativeFlow && f.uncertainRelativeFlow) ||
                (number == kPelvicRow && f.longTransit[i]))
                text += QLatin1Char('*');
            AddCell(cells, at, number, RenoReportCell::Right + k, y, text, colour[k]);
        }
    }
    return at.y + 20 * line;
}

// Why the plasma flow of the kidneys is uncertain, as the note lists it.
QString FlowDoubtsText(unsigned doubts) {
    QStringList why;
    if (doubts & kFlowSdUnknown) why.append(QStringLiteral("SD not known"));
    if (doubts & kFlowSd) why.append(QStringLiteral("SD above 20 %"));
    if (doubts & kFlowAtBound) why.append(QStringLiteral("fit at a bound of the model"));
    if (doubts & kFlowFiltration)
        why.append(QStringLiteral("filtration fraction above %1 %").arg(std::lround(100.0 * kPlausibleFiltrationFraction)));
    if (doubts & kFlowBlood) why.append(QStringLiteral("blood in the kidney's ROI"));
    if (doubts & kFlowSdBesideBlood)
        why.append(CFormat("SD above %.1f %% with blood possible in the kidney's ROI", 100.0 * kLargestSdBesideBlood));
    if (doubts & kFlowBand)
        why.append(CFormat("filtration fraction within %.1f SD of %.0f or %.0f %%", kFlowBandSds,
                           100.0 * kLowestFiltrationFraction, 100.0 * kHighestFiltrationFraction));
    if (doubts & kFlowNearBound) why.append(CFormat("above the %.0f ml/min of one kidney", double(kMostKidneyPlasmaFlow)));
    return why.join(QStringLiteral(", "));
}

// What the blank and marked cells of the results table mean, one note each.
QStringList ReportNotes(const DTPARenographyData& d, const KidneyFindings& f, bool large) {
    QStringList notes;
    if (!f.noGfr.isEmpty()) notes.append(f.noGfr);
    for (int k = 0; k < 2; ++k)
        if (f.noUptake[size_t(k)]) notes.append(d.reportText.value(6 + k) + QStringLiteral(": no measurable uptake"));
    if (large)
        for (int k = 0; k < 2; ++k)
            if (f.undetermined[size_t(k)]) notes.append(d.PlasmaFlowNotDeterminedText(k));
    if (large)
        for (int k = 0; k < 2; ++k)
            if (f.shortSpread[size_t(k)])
                notes.append(CFormat("Transit spread of the %s kidney below %.1f min: not a measurement",
                                     k == 0 ? "right" : "left", double(kShortestTransitSpread)));
    if (f.longTransit[0] || f.longTransit[1]) {
        QStringList which;
        for (int k = 0; k < 2; ++k)
            if (f.longTransit[size_t(k)])
                which.append(QStringLiteral("of the %1 kidney %2 min")
                                 .arg(k == 0 ? QStringLiteral("right") : QStringLiteral("left"),
                                      RenoBeyondText(MeanPelvicTransit(d, k), f.analysedMinutes, 1)));
        notes.append(QStringLiteral("* Mean pelvic transit %1, longer than the %2 min of the frames analysed: beyond what they can measure")
                         .arg(which.join(QStringLiteral(" and ")), QString::number(f.analysedMinutes, 'g', 4)));
    }
    if (large && (f.uncertainFlow[0] || f.uncertainFlow[1])) {
        unsigned doubts = 0;
        for (int k = 0; k < 2; ++k)
            if (f.uncertainFlow[size_t(k)]) doubts |= FlowDoubts(d, k);
        notes.append(QStringLiteral("* plasma flow uncertain (%1)").arg(FlowDoubtsText(doubts)));
    }
    return notes;
}

}  // namespace

std::vector<RenoReportCell> DTPARenographyData::ReportCells(int kind) const {
    std::vector<RenoReportCell> cells;
    const std::optional<TablePlace> at = AddHeaders(*this, kind, cells);
    if (!at) return cells;  // plots only
    const KidneyFindings found = FindKidneys(*this);
    const int belowTable = AddTable(*this, *at, found, cells);
    // One line below the table for what the blank and marked cells mean.
    const QStringList notes = ReportNotes(*this, found, at->large);
    if (!notes.isEmpty())
        AddCell(cells, *at, kRenoReportNoteRow, RenoReportCell::Caption, belowTable, notes.join(QStringLiteral("; ")),
                kRenoTextColour);
    return cells;
}

QString DTPARenographyData::GfrNotComputableReason() const {
    const QString why = NoGfrReason();
    return why.isEmpty() ? why : why + QStringLiteral(": no ") + RenoFunctionName(studyType);
}

QString DTPARenographyData::NoGfrReason() const {
    // What the result dataset holds tells it: no second phase, or a plasma record left all
    // zero by a failed fit of the heart curve.
    if (Phase2Points() == 0) return QStringLiteral("No second phase");
    const renoplasmaparam& p = plasma;
    if (p.bolus == 0.0f && p.peakPart1 == 0.0f && p.peakPart2 == 0.0f && p.a1 == 0.0f && p.a2 == 0.0f &&
        p.l1 == 0.0f && p.l2 == 0.0f)
        return QStringLiteral("Bi-exponential fit of heart curve failed");
    // The value is named as the report's row names it: a MAG3 study's is its uptake clearance.
    const QString name = RenoFunctionName(studyType);
    const QString Name = name.left(1).toUpper() + name.mid(1);
    const char* const kidneys[2] = {"right", "left"};
    const auto reported = [this](int k) { return (studyData.kidneyWord[size_t(k)] & 1) != 0; };
    // Nothing clears more than the blood brings, whatever the tracer.
    for (int k = 0; k < 2; ++k)
        if (reported(k) && uptake[size_t(k)].gfr > kRenoCardiacOutput)
            return QStringLiteral("Heart curve does not follow the blood (%1 of the %2 kidney %3 ml/min, above the whole "
                                  "cardiac output of %4 ml/min)")
                .arg(name, QLatin1String(kidneys[k]), RenoBeyondText(uptake[size_t(k)].gfr, kRenoCardiacOutput))
                .arg(double(kRenoCardiacOutput), 0, 'f', 0);
    // Beyond what one kidney, or two, take up of the study's tracer: curves that are no kidney's
    // (kidney curves too high against the heart curve, as a heart ROI beside the heart gives). The
    // values of both are then no measurement, as they share the heart curve.
    const RenoFunctionBounds bounds = RenoFunctionBoundsOf(studyType);
    QStringList above;
    double pair = 0.0;
    for (int k = 0; k < 2; ++k) {
        if (!reported(k)) continue;
        const double gfr = uptake[size_t(k)].gfr;
        if (gfr > bounds.kidney)
            above.append(QStringLiteral("of the %1 kidney %2 ml/min")
                             .arg(QLatin1String(kidneys[k]), RenoBeyondText(gfr, bounds.kidney)));
        if (gfr > 0.0) pair += gfr;
    }
    if (!above.isEmpty())
        return QStringLiteral("%1 %2, above the %3 ml/min %4")
            .arg(Name, above.join(QStringLiteral(" and ")))
            .arg(double(bounds.kidney), 0, 'f', 0)
            .arg(QLatin1String(bounds.kidneyText));
    if (pair > bounds.pair) {
        // Both kidneys' values with as many decimals as their sum needs to read above the bound.
        const QString sum = RenoBeyondText(pair, bounds.pair);
        const int decimals = int(sum.section(QLatin1Char('.'), 1).size());
        return QStringLiteral("%1 of both kidneys %2 ml/min (%3 and %4), above the %5 ml/min %6")
            .arg(Name, sum, CFormat("%.*f", decimals, double(uptake[0].gfr)),
                 CFormat("%.*f", decimals, double(uptake[1].gfr)))
            .arg(double(bounds.pair), 0, 'f', 0)
            .arg(QLatin1String(bounds.pairText));
    }
    return {};
}

RenoKidneyVerdict DTPARenographyData::KidneyVerdict(int kidney) const {
    RenoKidneyVerdict v;
    if (kidney < 0 || kidney > 1) return v;
    const size_t k = size_t(kidney);
    // An analysis without a result it could read (a damaged one) reports no number.
    v.reported = initialised && (studyData.kidneyWord[k] & 1) != 0;
    v.noGfr = initialised ? NoGfrReason() : QString();
    // A kidney without measurable uptake is a finding: its 0 is shown and named.
    v.noUptake = v.noGfr.isEmpty() && !(uptake[k].uptakeConstant > 0.0f);
    v.undetermined = !v.noUptake && !PlasmaFlowDetermined(kidney);
    v.uncertain = !v.noUptake && !v.undetermined && PlasmaFlowUncertain(kidney);
    // The plasma flow follows from the GFR: none without it.
    if (!v.noGfr.isEmpty())
        v.noFlow = v.noGfr;
    else if (v.noUptake)
        v.noFlow = QStringLiteral("no measurable uptake");
    else if (v.undetermined)
        v.noFlow = CirculationNotDescribed(kidney);
    return v;
}

bool DTPARenographyData::PlasmaFlowUncertain(int kidney) const { return FlowDoubts(*this, kidney) != 0; }

QString DTPARenographyData::PlasmaFlowNotDeterminedText(int kidney) const {
    const QString why = CirculationNotDescribed(kidney);
    return QStringLiteral("Circulation fit of the %1 kidney not determined")
               .arg(kidney == 0 ? QStringLiteral("right") : QStringLiteral("left")) +
           (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')'));
}

// ---------------------------------------------------------------- the note below the table

namespace {

// The note's margin from the panel's right and bottom edges.
constexpr int kNoteMargin = 4;

// The font of the note at a pixel size (a font set in points keeps its points' pixels).
QFont NoteFont(QFont font, int pixels) {
    font.setPixelSize(std::max(1, pixels));
    return font;
}

int FontPixels(const QFont& font, const QPaintDevice* device) {
    if (font.pixelSize() > 0) return font.pixelSize();
    return QFontMetrics(font, const_cast<QPaintDevice*>(device)).height();
}

// The text broken into lines no wider than `width` in that font, at word boundaries where a line
// has one (a word longer than the line is broken inside it), every character kept.
QStringList BreakLines(const QString& text, const QFont& font, int width, QPaintDevice* device) {
    QTextLayout layout(text, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

}  // namespace

RenoNoteLayout LayOutReportNote(const QString& text, const QFont& font, const QSize& room, QPaintDevice* device) {
    // The panel's own font where the note fits the room in it; otherwise the largest smaller one
    // that fits, so that the note stays whole inside its panel (a panel the page had no room to
    // make taller, or one made before the note grew).
    const int full = FontPixels(font, device);
    RenoNoteLayout out;
    for (int pixels = full;; --pixels) {
        out.font = pixels == full ? font : NoteFont(font, pixels);
        out.lines = BreakLines(text, out.font, room.width(), device);
        out.lineHeight = QFontMetrics(out.font, device).lineSpacing();
        if (out.lines.size() * out.lineHeight <= room.height() || pixels <= 1) return out;
    }
}

int DTPARenographyData::PanelHeight(int kind, int width, int height, const QFont& font, QPaintDevice* device) const {
    for (const RenoReportCell& c : ReportCells(kind)) {
        if (c.row != kRenoReportNoteRow) continue;
        const int room = height - c.y - kNoteMargin;
        const QSize roomSize(width - c.x - kNoteMargin, room);
        // A note that needs a font smaller than kSmallestNotePixels in the panel's standard room
        // makes the panel taller, to hold it in the panel's own font.
        const RenoNoteLayout fitted = LayOutReportNote(c.text, font, roomSize, device);
        if (FontPixels(fitted.font, device) >= kSmallestNotePixels) return height;
        const RenoNoteLayout whole = LayOutReportNote(c.text, font, QSize(roomSize.width(), INT_MAX / 4), device);
        return std::max(height, c.y + int(whole.lines.size()) * whole.lineHeight + kNoteMargin);
    }
    return height;
}

// ---------------------------------------------------------------- drawing

void DTPARenographyData::Show(QPainter& canvas, const QFont& font, int x, int y, int kind, int mode) {
    int w = 0, h = 0;
    if (!RenographyReportSize(kind, w, h)) return;
    ShowIn(canvas, font, QRect(x, y, w, h), kind, mode);
}

void DTPARenographyData::ShowIn(QPainter& canvas, const QFont& font, const QRect& panel, int kind, int /*mode*/) {
    int w = 0, h = 0;
    if (!RenographyReportSize(kind, w, h)) return;
    const int x = panel.x(), y = panel.y();
    lastReportKind = kind;
    canvas.save();
    canvas.setFont(font);
    const bool present[2] = {(studyData.kidneyWord[0] & 1) != 0, (studyData.kidneyWord[1] & 1) != 0};
    const uint32_t colour[2] = {kRenoRightColour, kRenoLeftColour};
    const auto readPair = [this](int first) {
        std::array<SlotCurve, 2> c{};
        ReadCurve(first, c[0].data());
        ReadCurve(first + 1, c[1].data());
        return c;
    };
    // The largest value of a pair of slots over 0..last of the reported kidneys.
    const auto pairMax = [&](const std::array<SlotCurve, 2>& c, int last) {
        float m = 0.0f;
        for (int k = 0; k < 2; ++k)
            if (present[k]) m = std::max(m, CurveMax(0, last, c[size_t(k)].data()));
        return m;
    };
    const auto lines = [&](const std::array<SlotCurve, 2>* model, const std::array<SlotCurve, 2>& measured) {
        std::vector<PlotLine> out;
        for (int k = 0; k < 2; ++k)
            if (present[k] && model) out.push_back({(*model)[size_t(k)].data(), kRenoModelColour});
        for (int k = 0; k < 2; ++k)
            if (present[k]) out.push_back({measured[size_t(k)].data(), colour[k]});
        return out;
    };
    const int n2 = Phase2Points();

    // An analysis without a result it could read (a damaged one) draws no plot: its captions only.
    if (kind <= 3 && initialised) {
        // The renogram: counts per 10-second frame, numbered in counts per second.
        const bool narrow = kind == 0 || kind == 2;
        const int X = narrow ? 45 : 215;
        const int L = narrow ? 200 : 160;
        const auto kidneys = readPair(17);
        const auto models = readPair(25);
        float M = pairMax(kidneys, FitPoints() - 1);
        if (!(M > 0.0f)) M = 10.0f;
        SlotCurve minutes{};
        for (int i = 0; i < n2; ++i) minutes[size_t(i)] = 1.0f + float(i) / 6.0f;
        Plot(canvas, font, x, y, ReportAxis(X, 200, L, 1.0f + float(n2) * 10.0f / 60.0f, "%.0f", "Time in min", 0, 1.0f),
             ReportAxis(X - 1, 199, 160, M / 10.0f, "%.0f", "cps", 1), M, minutes.data(), n2, lines(&models, kidneys));
    }
    if ((kind == 1 || kind == 3) && initialised) {
        SlotCurve seconds{}, minutes{};
        for (int i = 0; i < kRenoCurvePoints; ++i) {
            seconds[size_t(i)] = float(i);
            minutes[size_t(i)] = float(i) / 6.0f;
        }
        const auto orOne = [](float m) { return m > 0.0f ? m : 1.0f; };
        // The first pass with the circulation model.
        const auto firstPass = readPair(89);
        const auto circulationModel = readPair(97);
        const float fpMax = orOne(pairMax(firstPass, kRenoPhase1Frames - 1));
        Plot(canvas, font, x, y, ReportAxis(45, 200, 120, 60.0f, "%.0f", "Time in sec", 0),
             ReportAxis(44, 199, 160, fpMax, "%.0f", "cps", 1), fpMax, seconds.data(), kRenoPhase1Frames,
             lines(&circulationModel, firstPass));
        // The first-pass retention.
        const auto fpRetention = readPair(105);
        const float fprMax = orOne(pairMax(fpRetention, kRenoPhase1Frames - 1));
        Plot(canvas, font, x, y, ReportAxis(435, 200, 120, 60.0f, "%.0f", "Time in sec", 0),
             ReportAxis(434, 199, 160, fprMax, "%.2f", "", 1), fprMax, seconds.data(), kRenoPhase1Frames,
             lines(nullptr, fpRetention));
        // The retention over the second phase.
        const auto retention = readPair(33);
        const float rMax = orOne(pairMax(retention, n2 - 1));
        Plot(canvas, font, x, y, ReportAxis(595, 200, 160, 20.0f, "%.0f", "Time in min", 0),
             ReportAxis(594, 199, 160, rMax, "%.2f", "", 1), rMax, minutes.data(), n2, lines(nullptr, retention));
    }

    const QFontMetrics fm(font, canvas.device());
    for (const RenoReportCell& c : ReportCells(kind)) {
        canvas.setPen(QColor::fromRgba(c.colour));
        if (c.row == kRenoReportNoteRow) {
            // The note, which may be long, wraps inside the panel below the table.
            const QRect room(x + c.x, y + c.y, panel.width() - c.x - kNoteMargin, panel.height() - c.y - kNoteMargin);
            const RenoNoteLayout note = LayOutReportNote(c.text, font, room.size(), canvas.device());
            canvas.save();
            canvas.setFont(note.font);
            canvas.setClipRect(panel);
            for (int i = 0; i < note.lines.size(); ++i)
                canvas.drawText(QRect(room.x(), room.y() + i * note.lineHeight, room.width(), note.lineHeight),
                                Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, note.lines[i]);
            canvas.restore();
            continue;
        }
        canvas.drawText(QRect(x + c.x, y + c.y, fm.horizontalAdvance(c.text) + 2, fm.height()),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, c.text);
    }
    canvas.restore();
}

// ---------------------------------------------------------------- page objects

bool DTPARenographyData::DisplayReport(int kind, DisplayManager& page) {
    return PlaceRenographyReport(page, weak_from_this(), kind);
}

int DTPARenographyData::DisplayImages(int kind, DisplayManager& page, QStringList* missing) {
    const QStringList names = RenoImageNames(kind);
    if (names.isEmpty() || !backend_) return 0;
    const bool scaled = kind >= 10;
    int M = 0;  // the maximum of the second image, when it is there
    int placed = 0;
    Dataset catalogue(*backend_);
    for (int i = 0; i < names.size(); ++i) {
        const QString path = catalogue.GetFilename(studyID, names[i], 0);
        std::unique_ptr<Image> image;
        if (!path.isEmpty()) image = Image::Open(&page, path, 0);
        if (!image) {
            if (missing) missing->append(names[i]);
            continue;
        }
        Image* shown = image.get();
        // A full page ends the placing; what is placed stays.
        if (page.PlaceObject(image) != 0) break;
        shown->Read(1);
        shown->Close();
        shown->AddName();
        if (scaled) {
            // One scale for the later images, from the second one's own matrix.
            if (i == 1)
                M = shown->GetImageMax();
            else if (i >= 2 && M > 0)
                shown->SetWindow(M * 3 / 2, 0);
        }
        shown->Show();
        ++placed;
    }
    return placed;
}

}  // namespace scint
