/*
 * Turns weights, count rates and clock times into a plasma clearance and a normalised GFR, from
 * one sample or from a fitted washout curve. Both calculations average or combine the readings,
 * pass through the same checks for dose and body surface area, then apply their own model and
 * corrections, and end by looking up the normal value and category. They work on a local result
 * that is moved to the caller only on success, so a refusal leaves the caller's record as it was
 * and fills the error text. The functions share no state; the formulas depend on their arguments
 * alone.
 */
#include "quantitation/clearance.h"

#include "numerics/cxvector.h"
#include "numerics/linefit.h"
#include "numerics/marqmin.h"

#include <algorithm>
#include <cmath>

namespace scint::clearance {

namespace {

// Counts below this are taken as an empty edit. The same limit is the smallest dose and one-sample
// concentration accepted, which keeps later divisions away from 0.
constexpr float kEmpty = 0.001f;
// Points of the drawn curve. The single exponential spreads them over its time span, the
// bi-exponential sets them one minute apart and so ends at 255 min.
constexpr int kFitPoints = 256;
constexpr double kLn10 = 2.302585092994046;

// The format must hold exactly one floating conversion, as the value is passed on as a double.
QString F(const char* format, double v) { return QString::asprintf(format, v); }

// The sink may be empty, and calling an empty std::function throws, hence the test.
void Show(const DebugSink& debug, const QString& text) {
    if (debug)
        debug(text);
}

// The steps both kinds share before their own formulas: BSA and the dose.
bool Common(const Patient& p, float standardNet, float V, float DF, float doseWeight, bool haveStandard,
            Result* r, QString* error, const DebugSink& debug) {
    // The checks are written as !(x > 0) and not x <= 0 so that a NaN is refused too. The volume
    // has to pass before it is used as a divisor below.
    if (!(V > 0.0f)) {
        *error = QStringLiteral("No sample volume: the clearance cannot be calculated");
        return false;
    }
    if (!haveStandard) {
        *error = QStringLiteral("No standard count rate: the clearance cannot be calculated");
        return false;
    }
    if (!(DF > 0.0f)) {
        *error = QStringLiteral("No dilution factor: the clearance cannot be calculated");
        return false;
    }
    if (!(doseWeight > 0.0f)) {
        *error = QStringLiteral("No patient dose weight: the clearance cannot be calculated");
        return false;
    }
    // Dose in counts: net standard per ml, times the dilution, times the injected weight. A net
    // rate of 5000 in 1 ml, a factor of 1000 and 2 g give 10,000,000.
    const float conc = standardNet / V;
    r->dose = conc * DF * doseWeight;
    Show(debug, F("dose: %.0f", r->dose));
    // A standard at or below the background gives a dose of 0 or less and is stopped here; a
    // missing standard was already caught by haveStandard with its own message.
    if (!(r->dose >= kEmpty)) {
        *error = QStringLiteral("No dose: the standard is not above the background");
        return false;
    }
    if (!(p.height > 0.0f) || !(p.weight > 0.0f)) {
        *error = QStringLiteral("No height or weight: the body surface area cannot be calculated");
        return false;
    }
    // Needed because SexFactor treats whatever is not 0 as male, so an unknown sex (-1) would pass
    // unnoticed.
    if (p.sex != 0 && p.sex != 1) {
        *error = QStringLiteral("No sex: the normal value cannot be found");
        return false;
    }
    if (!(p.age >= 0.0f)) {
        *error = QStringLiteral("No age: the normal value cannot be found");
        return false;
    }
    r->bsa = BodySurfaceArea(p.height, p.weight);
    Show(debug, F("BSA: %.3f", r->bsa));
    r->creatinineEstimate = CreatinineEstimate(p);
    return true;
}

// Adds to earlier warnings on a new line, so the correction warning and the age warning can both
// reach the user.
void Warn(Result* r, const QString& text) {
    if (!r->warning.isEmpty())
        r->warning += QLatin1Char('\n');
    r->warning += text;
}

// Needs r->gfr to be final, so it comes last in both calculations. An implausible age drops only
// the normal value and the category; the clearance itself still stands.
void Classify(const Patient& p, Result* r) {
    r->sexfactor = SexFactor(p.sex);
    if (p.age > kMaxPlausibleAge) {
        // The normal line would run below 0 and every GFR would come out "normal".
        r->normal = 0.0f;
        r->category.clear();
        Warn(r, QString::asprintf("An age of %.0f years is not plausible (check the personal number): "
                                  "no normal value and no GFR category are given",
                                  std::trunc(double(p.age))));
        return;
    }
    r->normal = NormalGFR(p.age, r->sexfactor);
    r->category = GFRCategory(r->gfr, r->normal);
}

// A clearance or GFR of 0 or less has no meaning: the inputs are wrong somewhere.
bool Meaningful(const Result& r, bool correctedUsed, const char* check, QString* error) {
    // Comparisons with NaN are false, so a NaN also ends in the refusal. With correctedUsed false
    // the corrected value is left out of the test and the message shows cl instead.
    if (r.cl > 0.0f && (!correctedUsed || r.corrected > 0.0f) && r.gfr > 0.0f)
        return true;
    const float shown = correctedUsed ? r.corrected : r.cl;
    *error = QString::asprintf("The clearance comes out at %.1f ml/min and the normalised GFR at %.1f "
                               "ml/min/1.73m*m: no result is given. Check %s",
                               double(shown), double(r.gfr), check);
    return false;
}

}  // namespace

// With 0 and 5000 the result is 5000, with 5000 and 5200 it is 5100. Two empty readings give the
// larger, near 0, which the later checks then refuse for a standard or a sample.
float CombineDuplicates(float a, float b) {
    if (std::fabs(a) < kEmpty || std::fabs(b) < kEmpty)
        return std::max(a, b);
    return (a + b) * 0.5f;
}

float DifferenceWeight(float withSyringe, float syringe) { return withSyringe - syringe; }

// On false the text is left untouched. For example 0.5 g in 1000 ml writes "2000".
bool DilutionFactor(float standardWeight, float dilutionVolume, QString* text) {
    if (!(standardWeight > 0.0f) || !(dilutionVolume > 0.0f))
        return false;
    *text = QString::asprintf("%.0f", double(std::fabs(dilutionVolume / standardWeight)));
    return true;
}

// Gaps do not stop the scan: {100, 0, 120} gives 3, not 1. Callers that cannot accept a gap must
// look for it themselves, as the multi-sample calculation does for standards and samples.
int LastPositive(const float* values, int n) {
    int last = 0;
    for (int i = 0; i < n; ++i)
        if (values[i] > 0.0f)
            last = i + 1;
    return last;
}

// Computes 0.007184 x height^0.725 x weight^0.425 through logarithms, so both arguments must be
// above 0; Common checks this first. 170 cm and 70 kg give about 1.81 m².
float BodySurfaceArea(float height, float weight) {
    const float lh = std::log(height);
    const float lw = std::log(weight);
    const float e = float(std::exp(0.725 * double(lh) + 0.425 * double(lw)));
    return float(0.007184 * double(e));
}

// Falls to 0 at a surface of about 0.638 m² and is negative below it, which the one-sample method
// refuses. 1.81 m² gives about 13,450 ml.
float ExtracellularVolume(float bsa) {
    const float product = 11476.0f * bsa;
    return float(double(product) - 7320.9);
}

// The second term matters only for early samples: at 0 min the result is 1.173, while at 240 min
// that term has vanished and the result is 1.088.
float CorrectionG(float t) {
    return float(1.27 * std::exp(-0.000645 * double(t)) - 0.0966 * std::exp(-0.162 * double(t)));
}

float CreatinineEstimate(const Patient& p) {
    if (p.creatinine <= 0.001f)
        return 0.0f;
    // Adults: 88.4 converts µmol/l to mg/dl. A creatinine of 88.4 at age 50 gives about 79 for a
    // man and, after the factor 0.742, about 59 for a woman. Below 18 the estimate uses height
    // instead and ignores sex.
    if (p.age >= 18.0f) {
        const float q = float(double(p.creatinine) / 88.4);
        float e = 175.0f * std::pow(q, -1.154f) * std::pow(p.age, -0.203f);
        if (p.sex == 0)
            e = float(double(e) * 0.742);
        return e;
    }
    return float(double(p.height) * 36.5 / double(p.creatinine));
}

// A raw clearance of 100 becomes 86.9. The parabola returns to 0 near 813 ml/min and is negative
// beyond, so the caller must test the result.
float BrochnerMortensen(float raw) { return float((-0.001218 * double(raw) + 0.990778) * double(raw)); }

float SexFactor(int sex) { return sex == 0 ? 0.929f : 1.0f; }

// The ranges include their lower and exclude their upper limit. An age of 0 or less matches none
// of them and falls through to the last line. The sex factor applies only from 20 years on, apart
// from that fall-through.
float NormalGFR(float a, float sf) {
    if (a > 0.0f && a < 2.0f) {
        // The formula takes the logarithm of the age in days, which is why an age of 0 must not
        // come here. One year gives about 94.5, and the curve meets the constant 109 at two years.
        const float l = std::log10(365.0f * a);
        return float(std::exp((0.209 * double(l) + 1.44) * kLn10));
    }
    if (a >= 2.0f && a < 15.0f)
        return 109.0f;
    if (a >= 15.0f && a < 20.0f)
        return float(109.0 + 2.0 * (double(a) - 15.0) / 5.0);
    if (a >= 20.0f && a < 40.0f)
        return 111.0f * sf;
    // Falls by 1.16 a year: at 60 it gives 88.2 for a man and 81.9 for a woman.
    return float((157.8 - 1.16 * double(a)) * double(sf));
}

// Tested from the highest limit down, so the order matters. With a normal value of 100, a GFR of
// 80 is "normal", 60 "moderat nedsat", 30 "middelsvært nedsat" and 20 "svært nedsat". The factors
// must stay equal to the chart bands in CalGFRNorm.
QString GFRCategory(double g, double n) {
    if (g >= 0.76 * n)
        return QStringLiteral("normal");
    if (g >= 0.52 * n)
        return QStringLiteral("moderat nedsat");
    if (g >= 0.28 * n)
        return QStringLiteral("middelsvært nedsat");
    return QStringLiteral("svært nedsat");
}

bool CalculateOneSample(const Patient& p, const OneSampleInput& in, Result* out, QString* error,
                        const DebugSink& debug) {
    Result r;
    const float background = CombineDuplicates(in.background1, in.background2);
    const float standard = CombineDuplicates(in.standard1, in.standard2);
    const float blank = CombineDuplicates(in.blank1, in.blank2);
    const float sample = CombineDuplicates(in.sample1, in.sample2);
    if (!Common(p, standard - background, in.sampleVolume, in.dilutionFactor, in.patientDoseWeight,
                standard > 0.0f, &r, error, debug))
        return false;
    // Common has already refused a volume of 0, so this division must stay after it.
    r.sampleConcentration = (sample - blank) / in.sampleVolume;
    if (!(r.sampleConcentration >= kEmpty)) {
        *error = QStringLiteral("No sample count rate above the blank: the clearance cannot be calculated");
        return false;
    }
    // Both times count from midnight and carry no day, so a sample taken after midnight with a
    // blank before it comes out negative and is refused.
    r.t = float(in.sampleMinutes - in.referenceMinutes);
    if (!(r.t > 0.0f)) {
        *error = QStringLiteral("The sample time is not after the time on the blank row");
        return false;
    }
    r.g = CorrectionG(r.t);
    r.ecv = ExtracellularVolume(r.bsa);
    // The share of the dose still in the extracellular volume at the sample time. A concentration
    // of 400, an ECV of 13,450 ml and a dose of 10,000,000 give 0.538; at 240 min with g 1.088 the
    // clearance is then about 31.9 ml/min.
    const float arg = r.sampleConcentration * r.ecv / r.dose;
    if (!(r.ecv > 0.0f) || !(arg > 0.0f) || !(r.g > 0.0f)) {
        *error = QStringLiteral("The body surface area is too small for the one-sample method");
        return false;
    }
    // The sample cannot hold more than the dose spread over the ECV: at 1 or more the
    // logarithm gives a clearance of 0 or less.
    if (!(arg < 1.0f)) {
        *error = QString::asprintf("The sample count rate is too high for the dose (plasma concentration x ECV / "
                                   "dose = %.3f, not below 1): check the sample and blank count rates, the "
                                   "dilution factor and the patient dose",
                                   double(arg));
        return false;
    }
    const float tg = r.t * r.g;
    r.cl = float(-double(r.ecv) * std::log(double(arg)) / double(tg));
    // Above 15 years the correction is applied to the clearance and the result then normalised to
    // 1.73 m²; at 15 or below it is normalised first and corrected after. In the second case
    // r.corrected stays 0, so Meaningful must be told not to test it.
    if (p.age > 15.0f) {
        const float a = float(double(r.cl) - 3.7);
        r.corrected = float(double(a) * 1.1);
        r.gfr = float(1.73 / double(r.bsa) * double(r.corrected));
    } else {
        const float x = float(1.73 / double(r.bsa) * double(r.cl));
        const float a = float(double(x) - 3.5);
        r.gfr = float(double(a) * 1.1);
    }
    if (!Meaningful(r, p.age > 15.0f, "the sample and blank count rates, the sample time and the dose", error))
        return false;
    Classify(p, &r);
    *out = std::move(r);
    return true;
}

bool CalculateMultiSample(const Patient& p, const MultiSampleInput& in, Result* out, QString* error,
                          const DebugSink& debug) {
    Result r;
    const int nb = LastPositive(in.background.data(), 2);
    const int ns = LastPositive(in.standard.data(), 3);
    const int n = LastPositive(in.count.data(), 7);
    double bsum = 0.0;
    for (int i = 0; i < nb; ++i)
        bsum += in.background[std::size_t(i)];
    const float background = nb > 0 ? float(bsum / nb) : 0.0f;
    float ssum = 0.0f;
    for (int i = 0; i < ns; ++i)
        ssum += in.standard[std::size_t(i)];
    const float standard = ns > 0 ? ssum / float(ns) : 0.0f;
    // An empty standard before a filled one would be averaged in as 0 and halve the dose.
    for (int i = 0; i < ns; ++i) {
        if (!(in.standard[std::size_t(i)] > 0.0f)) {
            *error = QStringLiteral("Standard %1 is empty while a later standard is filled").arg(i + 1);
            return false;
        }
    }
    if (!Common(p, standard - background, in.sampleVolume, in.dilutionFactor, in.patientDoseWeight, ns > 0,
                &r, error, debug))
        return false;

    // Entry 0 is the blank, so it is not a sample. With no counts at all this is -1, which the
    // minimum below refuses as well.
    const int points = n - 1;
    const int minPoints = in.biexponential ? 5 : 2;
    if (points < minPoints) {
        *error = in.biexponential ? QStringLiteral("The bi-exponential fit needs at least 5 samples")
                                  : QStringLiteral("The clearance needs at least 2 samples");
        return false;
    }
    const float blank = in.count[0];
    // Minutes from the blank's clock time, in float: a typed day number of any size is no
    // integer overflow.
    auto minutesOf = [&](std::size_t i) {
        // The day makes samples after midnight work: a blank on day 0 at 10:00 is 600, a sample on
        // day 1 at 09:00 is 1980, and the difference is 1380 min.
        return float(in.day[i]) * 24.0f * 60.0f + float(in.hour[i]) * 60.0f + float(in.minute[i]);
    };
    const float ref = minutesOf(0);
    for (int i = 1; i <= points; ++i) {
        const float c = in.count[std::size_t(i)];
        if (!(c > 0.0f)) {
            *error = QStringLiteral("Sample %1 is empty while a later sample is filled").arg(i);
            return false;
        }
        const float t = minutesOf(std::size_t(i)) - ref;
        if (!(t > 0.0f)) {
            *error = QStringLiteral("Sample %1 is taken at or before the blank's time").arg(i);
            return false;
        }
        // Must be above 0 because the single exponential takes its logarithm.
        const float y = (c - blank) / in.sampleVolume;
        if (!(y > 0.0f)) {
            *error = QStringLiteral("Sample %1 is not above the blank").arg(i);
            return false;
        }
        r.sampleT.push_back(t);
        r.sampleY.push_back(y);
        Show(debug, QString::asprintf("t: %.0f, spl: %.0f", double(t), double(y)));
    }

    // Single exponential: a straight line through ln(y) against time, where the intercept a gives
    // the value at time 0 as exp(a) and b is the rate. The fit vectors count from 1, sampleT and
    // sampleY from 0.
    if (!in.biexponential) {
        CXvector t(1, points, column, QString()), ly(1, points, column, QString()), sig(1, points, column, QString());
        for (int i = 1; i <= points; ++i) {
            t(i) = r.sampleT[std::size_t(i - 1)];
            ly(i) = std::log(double(r.sampleY[std::size_t(i - 1)]));
        }
        const CXlfit fit(t, ly, sig, 0);
        const double a = fit.get_a(), b = fit.get_b();
        // Only a falling curve has a finite area out to infinite time, and b is a divisor below.
        if (!fit.ok() || !(b < 0.0)) {
            *error = QStringLiteral("The samples do not fall with time: no clearance can be fitted");
            return false;
        }
        const double c0 = std::exp(a);
        Show(debug, QString::asprintf("a: %.3f, b: %.6f", c0, b));
        r.parameters = {c0, b};
        r.y0 = float(c0);
        // The integral of c0 x exp(b t) from 0 to infinity is -c0 / b. With c0 800 and b -0.005 it
        // is 160,000, so a dose of 16,000,000 gives a raw clearance of 100 and a corrected one of
        // 86.9.
        r.auc = -float(c0 / b);
        r.rawClearance = r.dose / r.auc;
        r.cl = BrochnerMortensen(r.rawClearance);
        const char* inputs = "the dilution factor, the patient dose and the standard count rates";
        if (!(r.cl > 0.0f)) {
            *error = QString::asprintf("The clearance before correction, %.0f ml/min, is beyond the "
                                       "Brøchner-Mortensen correction (which gives %.1f ml/min): check %s",
                                       double(r.rawClearance), double(r.cl), inputs);
            return false;
        }
        // Beyond the peak a higher raw clearance gives a lower corrected one: 406.7 gives about
        // 201.5 but 500 only 190.9. The result is kept, with a warning.
        if (r.rawClearance > kBrochnerMortensenPeak)
            Warn(&r, QString::asprintf("The clearance before correction, %.0f ml/min, is above %.1f ml/min, where "
                                       "the Brøchner-Mortensen correction falls as the clearance rises: check %s",
                                       double(r.rawClearance), double(kBrochnerMortensenPeak), inputs));
        Show(debug, QString::asprintf("AUC: %.0f, Cl: %.0f, dose: %.0f", double(r.auc), double(r.rawClearance),
                                      double(r.dose)));
        // The curve covers at least 300 min, or up to the last sample entered if that is later.
        // The points start at 0 and stop one step short of T.
        const float T = std::max(300.0f, r.sampleT.back());
        for (int k = 0; k < kFitPoints; ++k) {
            const float time = float(k) * T / float(kFitPoints);
            r.fitT.push_back(time);
            r.fitY.push_back(float(c0 * std::exp(b * double(time))));
        }
        const float a37 = float(double(r.cl) - 3.7);
        r.corrected = float(double(a37) * 1.1);
        r.gfr = float(1.73 / double(r.bsa) * double(r.corrected));
        if (!Meaningful(r, false, "the sample count rates and times and the dose", error))
            return false;
    } else {
        CXvector t(1, points, column, QString()), y(1, points, column, QString()), sig(1, points, column, QString());
        for (int i = 1; i <= points; ++i) {
            t(i) = r.sampleT[std::size_t(i - 1)];
            y(i) = r.sampleY[std::size_t(i - 1)];
            sig(i) = 1.0;
        }
        // Starting values for a fast and a slow phase, scaled from the first sample. The rates
        // -0.1 and -0.01 per minute mean half-lives of about 7 and 69 min.
        const double y1 = r.sampleY[0];
        const double start[] = {1.25 * y1, -0.1, 0.9 * y1, -0.01};
        const int flags[] = {1, 1, 1, 1};
        const CXexpfit fit(t, y, sig, CXvector(start, 1, 4, column, QString()),
                           CXivector(flags, 1, 4, column, QString()));
        const CXvector& par = fit.get_parameters();
        const double p1 = par(1), p2 = par(2), p3 = par(3), p4 = par(4);
        Show(debug, QString::asprintf("p1: %.5f, p2: %.5f, p3: %.5f p4: %.5f", p1, p2, p3, p4));
        // The negative of the area under both phases. It is computed before the rates are checked;
        // a rate of 0 gives an infinite or NaN area, and the test below refuses it. With 1000,
        // -0.1, 800 and -0.01 it is -90,000.
        const double area = p1 / p2 + p3 / p4;
        if (!fit.fit_done() || !(p2 < 0.0) || !(p4 < 0.0) || !std::isfinite(area) || !(-area > 0.0)) {
            *error = QStringLiteral("The bi-exponential fit failed: no clearance can be calculated");
            return false;
        }
        r.parameters = {p1, p2, p3, p4};
        r.y0 = float(p1 + p3);
        for (int k = 0; k < kFitPoints; ++k) {
            r.fitT.push_back(float(k));
            r.fitY.push_back(float(p1 * std::exp(p2 * k) + p3 * std::exp(p4 * k)));
        }
        r.auc = -float(area);
        r.cl = r.dose / r.auc;
        r.rawClearance = r.cl;
        Show(debug, QString::asprintf("AUC: %.0f, Cl: %.1f", double(r.auc), double(r.cl)));
        // This model skips BrochnerMortensen and has its own linear corrections on the normalised
        // value. A clearance of 100 at 1.73 m² goes to 93.1, then 89.5, then a GFR of 98.45; the
        // corrected total clearance is worked back from that GFR.
        const float x = float(double(r.cl) * 1.73 / double(r.bsa));
        const float u = float(0.92 * double(x) + 1.1);
        const float v = float(double(u) - 3.6);
        r.gfr = float(double(v) * 1.1);
        r.corrected = float(double(r.bsa * r.gfr) / 1.73);
        if (!Meaningful(r, true, "the sample count rates and times and the dose", error))
            return false;
    }
    Classify(p, &r);
    *out = std::move(r);
    return true;
}

// The ages lie close together below two years, where the normal value is curved, and only at the
// corners after that. The index ranges below follow the age layout, so a changed row needs both
// changed.
NormTable CalGFRNorm(float sf) {
    NormTable t;
    // Not 0, because the logarithm of 0 days is minus infinity.
    t.age[0] = 0.05f;
    for (int i = 1; i <= 19; ++i)
        t.age[std::size_t(i)] = float(i) * 0.1f;
    t.age[20] = 2.0f;
    t.age[21] = 15.0f;
    t.age[22] = 20.0f;
    t.age[23] = 40.0f;
    t.age[24] = 95.0f;
    for (std::size_t i = 0; i < t.age.size(); ++i) {
        const double a = t.age[i];
        double n;
        if (i < 20)
            n = std::pow(10.0, 0.209 * std::log10(365.0 * a) + 1.44);
        else if (i < 22)
            n = 109.0;
        else if (i < 24)
            n = 111.0 * sf;
        else
            n = (157.8 - 1.16 * 95.0) * sf;
        t.normal[i] = float(n);
        // The limits scale with the normal value: at 109 the lower limit of "normal" is 82.8.
        t.band124[i] = float(1.24 * n);
        t.band076[i] = float(0.76 * n);
        t.band052[i] = float(0.52 * n);
        t.band028[i] = float(0.28 * n);
    }
    return t;
}

}  // namespace scint::clearance
