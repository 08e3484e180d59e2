// Plasma clearance: the formulas against data/make_clearance_references.py (the published
// formulas in double precision) and the documented worked examples; the refused calculations;
// the dialog's registers, results and the two RGB datasets; the Report menu's item.
#include "admin/createdatasetdlg.h"
#include "refcases.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/scratchpad.h"
#include "pw_fixture.h"
#include "quantitation/clearance.h"
#include "quantitation/clearancedlg.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/dates.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <cmath>
#include <limits>
#include <gtest/gtest.h>

namespace scint {
namespace {

using namespace clearance;

// The table is parsed on the first call and kept for the whole run, so the references that tests
// hold to a case and its rows stay valid. Tests assert that a case is not empty before they index
// its rows, since operator[] on a vector does not check the range.
const test::RefCase& Ref(const char* name) {
    static const auto refs = test::LoadRefCases(
        QStringLiteral(SCINT_SOURCE_DIR "/tests/quantitation/data/clearance_references.txt"));
    return test::RefCaseOf(refs, name);
}

// The tolerance is relative, with a floor of 1e-6 so that an expected value of 0 does not demand
// an exact match. For 86.9 with rel 1e-4 the result may be off by 0.00869; for 0.5 with rel 1e-6
// the floor takes over.
void ExpectRel(double got, double want, double rel, const char* what) {
    EXPECT_NEAR(got, want, std::max(std::fabs(want) * rel, 1e-6)) << what;
}

// Ordered from normal to the lowest GFR. A reference row stores its category as an index into this
// array, so the order must agree with the script. The strings are UTF-8 and need fromUtf8, because
// a Latin-1 conversion would break the "æ".
const char* const kCategories[] = {"normal", "moderat nedsat", "middelsvært nedsat", "svært nedsat"};

// The patient row holds height, weight, age and sex in that order, with sex 1 for male and 0 for
// female. Creatinine is not read from the row and keeps the record's default.
Patient PatientOf(const test::RefCase& c) {
    const std::vector<double>& p = c.at("patient");
    Patient pt;
    pt.height = float(p[0]);
    pt.weight = float(p[1]);
    pt.age = float(p[2]);
    pt.sex = int(p[3]);
    return pt;
}

// The counts row is background, standard, blank and sample; the input row is sample volume,
// dilution factor, dose weight and minutes from the blank row's time to the sample. Equal readings
// in a pair leave their mean at the reference count. An offset of 180 gives the times 600 and 780,
// which are 10:00 and 13:00.
OneSampleInput OneSampleOf(const test::RefCase& c) {
    const std::vector<double>& k = c.at("counts");
    const std::vector<double>& in = c.at("input");
    OneSampleInput o;
    o.background1 = o.background2 = float(k[0]);
    o.standard1 = o.standard2 = float(k[1]);
    o.blank1 = o.blank2 = float(k[2]);
    o.sample1 = float(k[3]);  // the second reading left empty: the first one counts alone
    o.sampleVolume = float(in[0]);
    o.dilutionFactor = float(in[1]);
    o.patientDoseWeight = float(in[2]);
    o.referenceMinutes = 10 * 60;
    o.sampleMinutes = 10 * 60 + int(in[3]);
    return o;
}

// Slot 0 of the count and time arrays is the blank, taken at 08:00 on day 0; the samples start at
// slot 1, so reference value i goes to slot i + 1. Backgrounds and standards that are not entered
// are 0.
MultiSampleInput MultiSampleOf(const test::RefCase& c, bool bi) {
    MultiSampleInput m;
    m.background = {float(c.at("standard")[0]), 0.0f};
    m.standard = {float(c.at("standard")[1]), 0.0f, 0.0f};
    m.count[0] = float(c.at("blank")[0]);
    m.hour[0] = 8;
    const std::vector<double>& t = c.at("times");
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The offset is counted from the blank, then split as minutes since midnight of day 0. An
        // offset of 1000 gives 1480 minutes, which is day 1, hour 0, minute 40. A sample after
        // midnight therefore needs its day as well as its clock time.
        const int minutes = 8 * 60 + int(t[i]);
        m.count[i + 1] = float(c.at("counts")[i]);
        m.day[i + 1] = minutes / (24 * 60);
        m.hour[i + 1] = minutes % (24 * 60) / 60;
        m.minute[i + 1] = minutes % 60;
    }
    // These three do not come from the case, so they must stay equal to the quantities behind its
    // expected results. The dialog fixture writes the same values to registers 115, 114 and 118.
    m.sampleVolume = 1.0f;
    m.dilutionFactor = 977.0f;
    m.patientDoseWeight = 1.0f;
    m.biexponential = bi;
    return m;
}

}  // namespace

// ---------------------------------------------------------------- formulas

TEST(ClearanceFormulas, WorkedExamplesAndReferenceTable) {
    const test::RefCase& f = Ref("formulas");
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(QString::asprintf("%.3f", double(BodySurfaceArea(180, 75))), QStringLiteral("1.942"));
    ExpectRel(BodySurfaceArea(180, 75), f.at("bsa_180_75")[0], 1e-6, "BSA");
    EXPECT_NEAR(ExtracellularVolume(1.73f), 12532.58, 0.01);
    // The factor falls with the sample time, from 1.1734 at 0 minutes to 1.1308 at 180, a drop of
    // 0.0426. The second tolerance is half a unit in the fourth decimal because the example is
    // rounded there.
    EXPECT_NEAR(CorrectionG(0), 1.1734, 1e-6);
    EXPECT_NEAR(CorrectionG(180), 1.1308, 5e-5);
    ExpectRel(CorrectionG(180), f.at("g")[1], 1e-6, "g(180)");
    EXPECT_EQ(QString::asprintf("%.1f", double(BrochnerMortensen(100))), QStringLiteral("86.9"));

    struct Cr {
        float creatinine, age, height;
        int sex;
        double want;
    };
    const std::vector<double>& cr = f.at("creatinine");
    // The rows cover the same adult as male and female, a child of 10, no creatinine entered, and
    // 18 against 17 years. They must stay in the order of the script's creatinine row, since the
    // expected values are taken by position.
    const Cr cases[] = {{88.4f, 50, 175, 1, cr[0]}, {88.4f, 50, 175, 0, cr[1]}, {50, 10, 120, 1, cr[2]},
                        {0, 50, 175, 1, cr[3]},     {120, 18, 160, 1, cr[4]},   {120, 17, 160, 0, cr[5]}};
    for (const Cr& c : cases) {
        Patient p;
        p.creatinine = c.creatinine;
        p.age = c.age;
        p.height = c.height;
        p.sex = c.sex;
        ExpectRel(CreatinineEstimate(p), c.want, 1e-5, "creatinine estimate");
    }
    EXPECT_EQ(QString::asprintf("%.1f", cr[0]), QStringLiteral("79.1"));
    EXPECT_EQ(QString::asprintf("%.1f", cr[1]), QStringLiteral("58.7"));

    const std::vector<double>& ages = f.at("ages");
    for (std::size_t i = 0; i < ages.size(); ++i) {
        ExpectRel(NormalGFR(float(ages[i]), SexFactor(1)), f.at("normal_male")[i], 1e-5, "normal GFR, male");
        ExpectRel(NormalGFR(float(ages[i]), SexFactor(0)), f.at("normal_female")[i], 1e-5, "normal GFR, female");
    }
}

TEST(ClearanceFormulas, CategoryBoundaries) {
    // With a normal value of 111 the limits are 84.36, 57.72 and 31.08. A value on a limit belongs
    // to the better category, and nextafter gives the closest double below it. The test therefore
    // fails if a comparison is strict, or if the values are narrowed to float, where both
    // neighbours would round to one number. A category taken from the quotient g / n could also
    // round to the other side of a limit.
    const double n = 111.0;
    struct Case {
        double g;
        const char* want;
    };
    const Case cases[] = {{0.76 * n, "normal"},
                          {std::nextafter(0.76 * n, 0.0), "moderat nedsat"},
                          {0.52 * n, "moderat nedsat"},
                          {std::nextafter(0.52 * n, 0.0), "middelsvært nedsat"},
                          {0.28 * n, "middelsvært nedsat"},
                          {std::nextafter(0.28 * n, 0.0), "svært nedsat"},
                          {1.5 * n, "normal"}};
    for (const Case& c : cases)
        EXPECT_EQ(GFRCategory(c.g, n), QString::fromUtf8(c.want)) << c.g;
}

TEST(ClearanceQuantities, DuplicatesDilutionAndEntryCounts) {
    // Two positive readings are averaged, 2000 and 2100 to 2050. A reading of 0 counts as not
    // entered, so the other stands alone and is not halved to 1000. With no positive reading the
    // result is 0, not a negative mean.
    EXPECT_EQ(CombineDuplicates(2000, 2100), 2050.0f);
    EXPECT_EQ(CombineDuplicates(2000, 0), 2000.0f);
    EXPECT_EQ(CombineDuplicates(0, -3), 0.0f);
    QString df = QStringLiteral("kept");
    // 1000 / 1.02345 is 977.09, given as the whole number 977. A weight of 0 cannot be divided by:
    // the call returns false and leaves the caller's text alone, which is what the "kept" value
    // shows.
    ASSERT_TRUE(DilutionFactor(1.02345f, 1000.0f, &df));
    EXPECT_EQ(df, QStringLiteral("977"));
    df = QStringLiteral("kept");
    EXPECT_FALSE(DilutionFactor(0.0f, 1000.0f, &df));
    EXPECT_EQ(df, QStringLiteral("kept"));
    const float backgrounds[] = {0, 25};
    // The result is a 1-based position, so 0 can mean that no entry is positive. The empty first
    // background still counts towards the position: {0, 25} gives 2, not 1.
    EXPECT_EQ(LastPositive(backgrounds, 2), 2);
    const float none[] = {0, 0, 0};
    EXPECT_EQ(LastPositive(none, 3), 0);
}

TEST(ClearanceCalculation, OneSampleAgreesWithReference) {
    for (const char* name : {"onesample_adult", "onesample_child"}) {
        const test::RefCase& c = Ref(name);
        ASSERT_FALSE(c.empty()) << name;
        Result r;
        QString error;
        ASSERT_TRUE(CalculateOneSample(PatientOf(c), OneSampleOf(c), &r, &error)) << error.toStdString();
        // The result row runs dose, BSA, ECV, g, clearance, corrected clearance, GFR, normal
        // value, category index. The tolerances widen from 1e-6 for the dose to 1e-4 for the
        // clearance and what follows from it, because single-precision rounding adds up and the
        // clearance goes through a logarithm.
        const std::vector<double>& w = c.at("result");
        ExpectRel(r.dose, w[0], 1e-6, "dose");
        ExpectRel(r.bsa, w[1], 1e-6, "BSA");
        ExpectRel(r.ecv, w[2], 1e-5, "ECV");
        ExpectRel(r.g, w[3], 1e-6, "g");
        ExpectRel(r.cl, w[4], 1e-4, "clearance");
        ExpectRel(r.corrected, w[5], 1e-4, "corrected clearance");
        ExpectRel(r.gfr, w[6], 1e-4, "normalised GFR");
        ExpectRel(r.normal, w[7], 1e-5, "normal GFR");
        EXPECT_EQ(r.category, QString::fromUtf8(kCategories[int(w[8])])) << name;
    }
}

TEST(ClearanceCalculation, MultiSampleSingleExponentialAgreesWithReference) {
    const test::RefCase& c = Ref("multisingle");
    ASSERT_FALSE(c.empty());
    Result r;
    QString error;
    QStringList debug;
    ASSERT_TRUE(CalculateMultiSample(PatientOf(c), MultiSampleOf(c, false), &r, &error,
                                     [&](const QString& t) { debug << t; }))
        << error.toStdString();
    const std::vector<double>& w = c.at("result");
    ExpectRel(r.dose, w[0], 1e-6, "dose");
    ExpectRel(r.bsa, w[1], 1e-6, "BSA");
    ExpectRel(r.y0, w[2], 1e-4, "C0");
    ExpectRel(r.parameters[1], w[3], 1e-4, "slope");
    ExpectRel(r.auc, w[4], 1e-4, "AUC");
    ExpectRel(r.rawClearance, w[5], 1e-4, "raw clearance");
    ExpectRel(r.cl, w[6], 1e-4, "Brochner-Mortensen clearance");
    ExpectRel(r.corrected, w[7], 1e-4, "corrected clearance");
    ExpectRel(r.gfr, w[8], 1e-4, "normalised GFR");
    ExpectRel(r.normal, w[9], 1e-5, "normal GFR");
    EXPECT_EQ(r.category, QString::fromUtf8(kCategories[int(w[10])]));
    // The fitted curve runs to 300 x 255 / 256 min, the larger of 300 and the last sample.
    ASSERT_EQ(r.fitT.size(), 256u);
    // The 256 points are 300 / 256 minutes apart, so the last one falls one step short of the end:
    // 298.83, not 300.
    EXPECT_FLOAT_EQ(r.fitT.back(), 300.0f * 255.0f / 256.0f);
    // The sample vectors hold the filled samples without the blank, and their times count from the
    // blank: a sample at 10:00 against a blank at 08:00 is 120.
    ASSERT_EQ(r.sampleT.size(), 4u);
    EXPECT_EQ(r.sampleT[0], 120.0f);
    // Debug lines come in calculation order.
    ASSERT_GE(debug.size(), 7);
    EXPECT_TRUE(debug[0].startsWith(QStringLiteral("dose: ")));
    EXPECT_TRUE(debug[1].startsWith(QStringLiteral("BSA: ")));
    EXPECT_EQ(debug[2], QStringLiteral("t: 120, spl: %1").arg(QString::asprintf("%.0f", double(r.sampleY[0]))));
}

TEST(ClearanceCalculation, BiExponentialSamplesGiveTheKnownClearance) {
    const test::RefCase& c = Ref("multibi");
    ASSERT_FALSE(c.empty());
    Result r;
    QString error;
    ASSERT_TRUE(CalculateMultiSample(PatientOf(c), MultiSampleOf(c, true), &r, &error)) << error.toStdString();
    const std::vector<double>& w = c.at("result");
    // Clearance = dose / area under the true curve, within 0.5 %.
    EXPECT_NEAR(r.rawClearance, w[3], w[3] * 0.005);
    // The references come from the known curve and not from a fit, so the tolerance has to cover
    // the fit's own error as well as rounding.
    EXPECT_NEAR(r.auc, w[2], w[2] * 0.005);
    EXPECT_NEAR(r.corrected, w[4], w[4] * 0.005);
    EXPECT_NEAR(r.gfr, w[5], w[5] * 0.005);
    EXPECT_EQ(r.category, QString::fromUtf8(kCategories[int(w[7])]));
    // Point 255 lies at 255 minutes here, against 298.83 in the single-exponential case, so code
    // that reads the curve must take the times from fitT and not work them out from the index.
    EXPECT_FLOAT_EQ(r.fitT[255], 255.0f);

    // A day number typed as the largest integer is only a very late sample.
    MultiSampleInput late = MultiSampleOf(c, false);
    // In minutes this day number is about 3.09e12, far beyond a 32-bit int, so the sample time
    // cannot be worked out in int. The return value is not looked at: the test asks just that the
    // stored times are finite.
    late.day[6] = std::numeric_limits<int>::max();
    Result lr;
    CalculateMultiSample(PatientOf(c), late, &lr, &error);
    for (float t : lr.sampleT)
        EXPECT_TRUE(std::isfinite(t));
}

TEST(ClearanceCalculation, MissingInputsAreRefusedWithTheirName) {
    const test::RefCase& c = Ref("multisingle");
    const test::RefCase& one = Ref("onesample_adult");
    ASSERT_FALSE(c.empty());
    struct Case {
        const char* what;
        std::function<void(Patient&, MultiSampleInput&)> change;
        const char* message;
    };
    // Each row spoils one kind of input in a valid case, and the message must contain the given
    // words, so the user learns what to correct. A missing sex is -1 because 0 is the code for
    // female. Clearing samples 2 to 4 leaves a single point, from which no slope can be fitted;
    // swapping samples 1 and 4 makes the curve rise.
    const Case cases[] = {
        {"no dose weight", [](Patient&, MultiSampleInput& m) { m.patientDoseWeight = 0; }, "patient dose"},
        {"no standard", [](Patient&, MultiSampleInput& m) { m.standard = {}; }, "standard"},
        {"standard below background", [](Patient&, MultiSampleInput& m) { m.background[0] = 2e5f; }, "No dose"},
        {"no sample volume", [](Patient&, MultiSampleInput& m) { m.sampleVolume = 0; }, "sample volume"},
        {"one sample", [](Patient&, MultiSampleInput& m) { m.count[2] = m.count[3] = m.count[4] = 0; }, "at least 2"},
        {"empty sample between filled", [](Patient&, MultiSampleInput& m) { m.count[2] = 0; }, "Sample 2 is empty"},
        {"sample below blank", [](Patient&, MultiSampleInput& m) { m.count[3] = m.count[0] - 1; }, "Sample 3 is not above"},
        {"bi-exponential from 4 samples", [](Patient&, MultiSampleInput& m) { m.biexponential = true; }, "at least 5"},
        {"rising samples", [](Patient&, MultiSampleInput& m) { std::swap(m.count[1], m.count[4]); }, "do not fall"},
        {"no sample times", [](Patient&, MultiSampleInput& m) { m.hour = {}; m.day = {}; m.minute = {}; },
         "Sample 1 is taken at or before the blank's time"},
        {"no height", [](Patient& p, MultiSampleInput&) { p.height = 0; }, "height"},
        {"no sex", [](Patient& p, MultiSampleInput&) { p.sex = -1; }, "sex"},
        {"no age", [](Patient& p, MultiSampleInput&) { p.age = -1; }, "age"},
    };
    for (const Case& k : cases) {
        Patient p = PatientOf(c);
        MultiSampleInput m = MultiSampleOf(c, false);
        k.change(p, m);
        Result r;
        // A value that no calculation would give, planted so that the test can tell whether a
        // refused calculation wrote to the record.
        r.gfr = -7;
        QString error;
        EXPECT_FALSE(CalculateMultiSample(p, m, &r, &error)) << k.what;
        EXPECT_TRUE(error.contains(QLatin1String(k.message))) << k.what << ": " << error.toStdString();
        EXPECT_EQ(r.gfr, -7.0f) << k.what << ": the result record is left alone";
    }
    struct OneCase {
        const char* what;
        std::function<void(OneSampleInput&)> change;
        const char* message;
    };
    const OneCase ones[] = {
        {"sample before the blank row's time", [](OneSampleInput& o) { o.sampleMinutes = o.referenceMinutes - 5; },
         "not after"},
        {"sample not above blank", [](OneSampleInput& o) { o.sample1 = o.blank1; }, "above the blank"},
        {"no dilution factor", [](OneSampleInput& o) { o.dilutionFactor = 0; }, "dilution factor"},
    };
    for (const OneCase& k : ones) {
        OneSampleInput o = OneSampleOf(one);
        k.change(o);
        Result r;
        QString error;
        EXPECT_FALSE(CalculateOneSample(PatientOf(one), o, &r, &error)) << k.what;
        EXPECT_TRUE(error.contains(QLatin1String(k.message))) << k.what << ": " << error.toStdString();
    }
    // A body too small for the one-sample method: the ECV is not positive.
    Patient tiny = PatientOf(one);
    // At 50 cm and 3 kg the ECV formula no longer gives a positive volume, and the calculation
    // takes the logarithm of concentration x ECV / dose, so it must stop before that step.
    tiny.height = 50;
    tiny.weight = 3;
    Result r;
    QString error;
    EXPECT_FALSE(CalculateOneSample(tiny, OneSampleOf(one), &r, &error));
}

// Inputs that would give a clearance without meaning: today's figures in the comments (a
// negative clearance stored as "svært nedsat", a dilution factor typed 100 times too large).
TEST(ClearanceCalculation, ResultsWithoutMeaningAreRefusedWithTheInputToCheck) {
    const test::RefCase& multi = Ref("multisingle");
    const test::RefCase& one = Ref("onesample_adult");
    const test::RefCase& bi = Ref("multibi");
    ASSERT_FALSE(multi.empty());
    // The dose over the ECV: a sample at this concentration leaves nothing cleared.
    const double full = one.at("result")[0] / one.at("result")[2];
    const double blank = one.at("counts")[2];
    struct Case {
        const char* what;
        std::function<bool(Result*, QString*)> run;
        const char* message;
    };
    auto oneSample = [&](std::function<void(OneSampleInput&)> change) {
        return [&one, change](Result* r, QString* e) {
            OneSampleInput o = OneSampleOf(one);
            change(o);
            return CalculateOneSample(PatientOf(one), o, r, e);
        };
    };
    auto multiSample = [](const test::RefCase& c, bool biexp, std::function<void(MultiSampleInput&)> change) {
        // c is already a reference, so the closure refers to the case in the static table and not
        // to the parameter. biexp and change are plain parameters and would be gone by the time
        // the case runs, so they are copied.
        return [&c, biexp, change](Result* r, QString* e) {
            MultiSampleInput m = MultiSampleOf(c, biexp);
            change(m);
            return CalculateMultiSample(PatientOf(c), m, r, e);
        };
    };
    // The first three rows move the ratio around 1. At 1.000 the logarithm is 0, at 1.07 it is
    // positive and the clearance would be negative, and at 0.99 it is -0.01, which gives a
    // clearance that is positive but below the 3.7 that the correction takes away. The first two
    // are refused for the ratio, the third for its end result.
    const Case cases[] = {
        // ln(concentration x ECV / dose) >= 0: a clearance of 0 or less.
        {"one-sample sample holding the whole dose", oneSample([&](OneSampleInput& o) { o.sample1 = float(blank + full); }),
         "plasma concentration x ECV / dose = 1.000, not below 1"},
        {"one-sample sample above the dose", oneSample([&](OneSampleInput& o) { o.sample1 = float(blank + 1.07 * full); }),
         "not below 1): check the sample and blank count rates, the dilution factor and the patient dose"},
        // Just below: a clearance under 1 ml/min, which (Cl - 3.7) x 1.1 turns negative.
        {"one-sample clearance below its correction", oneSample([&](OneSampleInput& o) { o.sample1 = float(blank + 0.99 * full); }),
         "no result is given. Check the sample and blank count rates, the sample time and the dose"},
        {"one-sample sample at the blank row's time", oneSample([](OneSampleInput& o) { o.sampleMinutes = o.referenceMinutes; }),
         "not after the time on the blank row"},
        // A raw clearance of 9995 ml/min: Brøchner-Mortensen gives -111 766.
        {"dilution factor typed 100 times", multiSample(multi, false, [](MultiSampleInput& m) { m.dilutionFactor *= 100; }),
         "is beyond the Brøchner-Mortensen correction"},
        // 3.1 ml/min raw: (Cl - 3.7) x 1.1 is negative.
        {"dilution factor 30", multiSample(multi, false, [](MultiSampleInput& m) { m.dilutionFactor = 30; }),
         "no result is given. Check the sample count rates and times and the dose"},
        {"bi-exponential with a tiny dose", multiSample(bi, true, [](MultiSampleInput& m) { m.dilutionFactor = 20; }),
         "no result is given"},
        {"sample at the blank's time", multiSample(multi, false, [](MultiSampleInput& m) {
             m.day[1] = m.day[0], m.hour[1] = m.hour[0], m.minute[1] = m.minute[0];
         }),
         "Sample 1 is taken at or before the blank's time"},
        {"sample before the blank", multiSample(multi, false, [](MultiSampleInput& m) {
             m.day[2] = 0, m.hour[2] = m.hour[0] - 1, m.minute[2] = 0;
         }),
         "Sample 2 is taken at or before the blank's time"},
        // Averaged in as 0 the standard halved the dose: 46.4 instead of 86.9 ml/min.
        {"empty standard among filled", multiSample(multi, false, [](MultiSampleInput& m) {
             m.standard = {0.0f, m.standard[0], m.standard[0]};
         }),
         "Standard 1 is empty while a later standard is filled"},
        {"empty middle standard", multiSample(multi, false, [](MultiSampleInput& m) {
             m.standard = {m.standard[0], 0.0f, m.standard[0]};
         }),
         "Standard 2 is empty while a later standard is filled"},
    };
    for (const Case& k : cases) {
        Result r;
        r.gfr = -7;
        QString error;
        EXPECT_FALSE(k.run(&r, &error)) << k.what << ": " << r.cl;
        EXPECT_TRUE(error.contains(QString::fromUtf8(k.message))) << k.what << ": " << error.toStdString();
        EXPECT_EQ(r.gfr, -7.0f) << k.what << ": the result record is left alone";
    }

    // Three standards of one value average to it: the reference's 86.9 ml/min.
    MultiSampleInput three = MultiSampleOf(multi, false);
    // The mean of three equal standards is the same value, so the clearance must not move from the
    // one-standard result. A wrong divisor would show in the dose.
    three.standard = {three.standard[0], three.standard[0], three.standard[0]};
    Result r;
    QString error;
    ASSERT_TRUE(CalculateMultiSample(PatientOf(multi), three, &r, &error)) << error.toStdString();
    EXPECT_EQ(QString::asprintf("%.1f", double(r.cl)), QStringLiteral("86.9"));
    ExpectRel(r.cl, multi.at("result")[6], 1e-4, "three standards");
    EXPECT_TRUE(r.warning.isEmpty());
}

// Above 406.7 ml/min the correction falls as the clearance rises: the result stands, with a
// warning that names the inputs to check.
TEST(ClearanceCalculation, RawClearanceAboveTheCorrectionsPeakIsWarnedAbout) {
    struct Case {
        const char* reference;
        bool warned;
    };
    // The high case needs the warning and the ordinary case must have none. The calculation
    // returns true for both, so a caller has to look at the warning as well as at the return
    // value.
    for (const Case& c : {Case{"multisingle_high", true}, Case{"multisingle", false}}) {
        const test::RefCase& ref = Ref(c.reference);
        ASSERT_FALSE(ref.empty());
        Result r;
        QString error;
        ASSERT_TRUE(CalculateMultiSample(PatientOf(ref), MultiSampleOf(ref, false), &r, &error)) << error.toStdString();
        const std::vector<double>& w = ref.at("result");
        ExpectRel(r.rawClearance, w[5], 1e-4, "raw clearance");
        ExpectRel(r.cl, w[6], 1e-4, "Brochner-Mortensen clearance");
        ExpectRel(r.gfr, w[8], 1e-4, "normalised GFR");
        EXPECT_EQ(r.warning.contains(QStringLiteral("above 406.7 ml/min")), c.warned) << c.reference;
        if (c.warned) {
            EXPECT_TRUE(r.warning.contains(QStringLiteral("check the dilution factor, the patient dose and the standard")))
                << r.warning.toStdString();
        }
    }
}

// An age from an implausible personal number gives no normal value and no category.
TEST(ClearanceCalculation, AgeAbove120HasNoNormalValueOrCategory) {
    const test::RefCase& one = Ref("onesample_adult");
    struct Case {
        float age;
        bool classified;
    };
    // The limit is inclusive: 120 still gets a normal value, 120.5 does not. The expected GFR is
    // the same for all three rows because the clearance does not use the age; the age matters for
    // the normal value and for the category built on it.
    for (const Case& c : {Case{120.0f, true}, Case{120.5f, false}, Case{124.0f, false}}) {
        Patient p = PatientOf(one);
        p.age = c.age;
        Result r;
        QString error;
        ASSERT_TRUE(CalculateOneSample(p, OneSampleOf(one), &r, &error)) << error.toStdString();
        ExpectRel(r.gfr, one.at("result")[6], 1e-4, "normalised GFR");
        EXPECT_EQ(!r.category.isEmpty(), c.classified) << c.age << ": " << r.category.toStdString();
        EXPECT_EQ(r.normal > 0.0f, c.classified) << c.age;
        EXPECT_EQ(r.warning.contains(QStringLiteral("not plausible")), !c.classified) << c.age;
    }
}

// ---------------------------------------------------------------- the dialog

namespace {

class ClearanceDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A modal dialog blocks the test in its own event loop, so the watchdog has to be running
        // before a test body opens one.
        watchdog.Start(5000);
    }
    // The registers of a study, written as the study-header editor and earlier steps leave them.
    void Fill(ScratchpadRegisters& r, const QString& study, const QString& pn, QDate date, float h, float w) {
        // Register 2 is the personal number from which the dialog takes age and sex, with the date
        // in 7 as the day the age is counted to. Register 6 is the study name that decides which
        // kind of examination the dialog shows. 114, 115 and 118 are the dilution factor, the
        // sample volume and the patient dose.
        r.PutSPRegister(1, QStringLiteral("Hansen^Jens"));
        r.PutSPRegister(2, pn);
        r.PutSPRegister(4, QString::number(h));
        r.PutSPRegister(5, QString::number(w));
        r.PutSPRegister(6, study);
        r.PutSPRegister(7, WriteDate(settings().dateformat, ushort(date.year()), ushort(date.month()), ushort(date.day())));
        r.PutSPRegister(114, QStringLiteral("977"));
        r.PutSPRegister(115, QStringLiteral("1"));
        r.PutSPRegister(118, QStringLiteral("1.00000"));
    }
    void FillOneSample(ScratchpadRegisters& r) {
        const test::RefCase& c = Ref("onesample_adult");
        const std::vector<double>& k = c.at("counts");
        Fill(r, QStringLiteral("Cr-51 EDTA one-sample clearance"), QStringLiteral("150370-4321"), QDate(2010, 3, 15), 180, 75);
        // Registers 119 to 126 hold pairs of readings for background, standard, blank and sample.
        // The last 0 becomes an empty register, so the second sample reading is not entered, as in
        // OneSampleOf.
        const double counts[8] = {k[0], k[0], k[1], k[1], k[2], k[2], k[3], 0};
        for (int i = 0; i < 8; ++i)
            r.PutSPRegister(119 + i, counts[i] == 0 ? QString() : QString::number(counts[i], 'f', 0));
        r.PutSPRegister(127, QStringLiteral("10:00"));
        r.PutSPRegister(128, QStringLiteral("13:00"));
    }
    void FillMultiSample(ScratchpadRegisters& r, const char* reference = "multisingle") {
        const test::RefCase& c = Ref(reference);
        Fill(r, QStringLiteral("Cr-51 EDTA clearance"), QStringLiteral("100155-1232"), QDate(2010, 6, 1), 172, 68);
        // Background and standard go to 161 and 163, the blank count and its time to 140 and 147.
        // Sample i then uses 140 + i and 147 + i, the same slot numbering as the count and time
        // arrays of MultiSampleInput.
        r.PutSPRegister(161, QString::number(c.at("standard")[0]));
        r.PutSPRegister(163, QString::number(c.at("standard")[1], 'f', 0));
        r.PutSPRegister(140, QString::number(c.at("blank")[0]));
        r.PutSPRegister(147, QStringLiteral("08:00"));
        const std::vector<double>& t = c.at("times");
        for (std::size_t i = 0; i < t.size(); ++i) {
            r.PutSPRegister(141 + int(i), QString::number(c.at("counts")[i], 'f', 4));
            // Just a clock time is stored, and QTime wraps at midnight, so the case's offsets must
            // stay below 16 hours from 08:00.
            r.PutSPRegister(148 + int(i), QTime(8, 0).addSecs(int(t[i]) * 60).toString(QStringLiteral("hh:mm")));
        }
    }
    // The RGB dataset of that name in the current study, or an empty array.
    QByteArray RGBDataset(const QString& name, NMdataset_entry* header) {
        // A missing dataset is a normal answer here: tests take an empty array as proof that
        // nothing was stored. The header is written just when the blocks could be read, so a
        // caller should check the size before it looks at the header.
        Dataset ds(ws.Backend());
        DatasetFile f;
        if (ds.GetDataset(current().CurStudyID, name, &f) < 0 || !f.isOpen())
            return {};
        DatasetBlocks b;
        if (!ReadBlocks(f.fd(), &b))
            return {};
        *header = b.header;
        // The pixels begin at a fixed offset, and the position that ReadBlocks leaves is not
        // relied on. 592 x 320 x 3 is 568320 bytes; callers compare the size to catch a short
        // read.
        f.seek(DATAOFFSET);
        return ReadBytes(f.fd(), 592 * 320 * 3);
    }
    static QRgb Pixel(const QByteArray& rgb, int x, int y) {
        // Rows follow each other without padding, three bytes a pixel: (1, 1) starts at (592 + 1)
        // x 3 = 1779. The cast to uchar matters where char is signed, since a byte of 255 would
        // otherwise become -1.
        const int o = (y * 592 + x) * 3;
        return qRgb(uchar(rgb[o]), uchar(rgb[o + 1]), uchar(rgb[o + 2]));
    }
    static bool Red(QRgb c) { return qRed(c) > 200 && qGreen(c) < 120 && qBlue(c) < 120; }

    pwtest::Workstation ws;
    test::ModalWatchdog watchdog;
};

}  // namespace

TEST_F(ClearanceDialogTest, ReportMenuRunsOneSampleClearanceIntoRegistersAndGraph) {
    ws.AddStudy(QStringLiteral("Cr-51 EDTA one-sample clearance"), QStringLiteral("Hansen^Jens"), QStringLiteral("150370-4321"));
    // QPointer turns null if the window is destroyed before the end of the test, and deleting null
    // does nothing.
    QPointer<TProcesWindow> w = new TProcesWindow(nullptr, settings().windownbr, current().CurStudyID, nullptr);
    w->show();
    FillOneSample(*w->registers);
    QAction* item = w->MenuItem(QStringLiteral("CreateClearanceDataMenu"));
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->isEnabled());

    QString results;
    QStringList hiddenTabs;
    // trigger() does not return until the dialog closes, so the work inside the dialog is queued
    // first and runs in the dialog's own event loop. What is needed later is copied into locals,
    // because the dialog may be gone by then. An ASSERT here leaves just the lambda, not the test.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TCreateClearanceDataDlg*>(QApplication::activeModalWidget());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->ExaminationKind(), TCreateClearanceDataDlg::KindOneSample);
        for (int i = 0; i < d->CreateClearanceDataTab->count(); ++i)
            if (!d->CreateClearanceDataTab->isTabVisible(i))
                hiddenTabs << d->CreateClearanceDataTab->widget(i)->objectName();
        // Born 15 March 1970 and studied on 15 March 2010, so the patient turns 40 on that day.
        // The last digit of the personal number is odd, which means male.
        EXPECT_EQ(d->CreateClearanceAgeEdit->text(), QStringLiteral("40"));
        EXPECT_EQ(d->CreateClearanceSexCombo->currentText(), QStringLiteral("Male"));
        d->CreateClearanceDataTab->setCurrentWidget(d->ResultsTab);  // the calculation runs
        results = d->CreateClearanceDataResultsMemo->toPlainText();
        d->CreateClearanceDataSaveAndExitButton->click();
    });
    item->trigger();
    // A one-sample study hides the multi-sample tab and the curve fit. The graph tab is hidden as
    // well, because the tabs are listed before a calculation has been made.
    EXPECT_EQ(hiddenTabs, QStringList({"MultipleSampleDataTab", "CreateClearanceCurveFitTab", "CreateClearanceGraphTab"}));

    const std::vector<double>& want = Ref("onesample_adult").at("result");
    ScratchpadRegisters& r = *w->registers;
    // The saved registers hold rounded text: 130 age, 131 BSA, 132 clearance, 134 GFR, 135
    // category. The input time in 127 must come back unchanged.
    EXPECT_EQ(r.Register(130), QStringLiteral("40"));
    EXPECT_EQ(r.Register(131), QString::asprintf("%.3f", want[1]));
    EXPECT_EQ(r.Register(132), QString::asprintf("%.1f", want[4]));
    EXPECT_EQ(r.Register(133), QStringLiteral("0.0"));
    EXPECT_EQ(r.Register(134), QString::asprintf("%.1f", want[6]));
    EXPECT_EQ(r.Register(135), QString::fromUtf8(kCategories[int(want[8])]));
    EXPECT_EQ(r.Register(127), QStringLiteral("10:00"));
    EXPECT_TRUE(results.contains(QString::asprintf("Total plasma clearance: %.1f ml/min", want[4]))) << results.toStdString();
    EXPECT_TRUE(results.contains(QString::asprintf("Overflade korrigeret GFR: %.1f ml/min/1.73m*m", want[6])));
    EXPECT_TRUE(results.contains(QStringLiteral("GFR er ") + QString::fromUtf8(kCategories[int(want[8])])));
    EXPECT_FALSE(results.contains(QStringLiteral("Est. clearance")));

    // "Graph": 592 x 320 RGB; the patient's circle centred at age 40, GFR 83.3.
    NMdataset_entry h;
    const QByteArray rgb = RGBDataset(QStringLiteral("Graph"), &h);
    ASSERT_EQ(rgb.size(), 592 * 320 * 3);
    EXPECT_EQ(h.type, DatasetTypeCode::RGB);
    EXPECT_EQ(h.imagewidth, 592);
    EXPECT_EQ(h.imageheight, 320);
    EXPECT_EQ(h.nframes, 1);
    // The plot area starts at column 40 and ends at row 276, with ages 0 to 100 over 512 columns
    // and GFR 0 to 160 over 256 rows. Age 40 gives 204.4 + 0.5, cut to 204, so column 244. A GFR
    // of 83.3 gives 132.8 + 0.5, cut to 133, so row 143.
    const int px = 40 + int(40.0 * 511 / 100 + 0.5);
    const int py = 276 - int(want[6] * 255 / 160 + 0.5);
    EXPECT_EQ(Pixel(rgb, px, py), qRgb(255, 255, 255));
    EXPECT_TRUE(Red(Pixel(rgb, px + 4, py)));
    EXPECT_TRUE(Red(Pixel(rgb, px - 4, py)));
    EXPECT_TRUE(Red(Pixel(rgb, px, py + 4)));
    NMdataset_entry none;
    EXPECT_TRUE(RGBDataset(QStringLiteral("Curvefit"), &none).isEmpty());
    delete w.data();
}

TEST_F(ClearanceDialogTest, MultiSampleSaveStoresRegistersGraphAndCurvefit) {
    ws.AddStudy(QStringLiteral("Cr-51 EDTA clearance"), QStringLiteral("Hansen^Jens"), QStringLiteral("100155-1232"));
    ScratchpadRegisters regs;
    FillMultiSample(regs);
    TCreateClearanceDataDlg d(nullptr, &regs);
    // FormShow is called directly, so the dialog loads its registers without being run modally and
    // the test can go on in a straight line.
    d.FormShow();
    EXPECT_EQ(d.ExaminationKind(), TCreateClearanceDataDlg::KindMultiSample);
    EXPECT_FALSE(d.CreateClearanceDataTab->isTabVisible(d.CreateClearanceDataTab->indexOf(d.OneSampleTab)));
    EXPECT_EQ(d.CreateClearanceAgeEdit->text(), QStringLiteral("55"));
    EXPECT_EQ(d.CreateClearanceSexCombo->currentText(), QStringLiteral("Female"));
    EXPECT_TRUE(d.CreateClearanceSingleExpRadio->isChecked());
    EXPECT_EQ(d.TimeEdit[4]->time(), QTime(13, 0));
    EXPECT_EQ(d.TimeEdit[5]->time(), QTime(10, 23));  // empty register: the initial time
    d.Save(d.CreateClearanceDataSaveButton);

    const std::vector<double>& want = Ref("multisingle").at("result");
    EXPECT_EQ(regs.Register(130), QStringLiteral("55"));
    EXPECT_EQ(regs.Register(132), QString::asprintf("%.1f", want[6]));
    EXPECT_EQ(regs.Register(134), QString::asprintf("%.1f", want[8]));
    // Register 152 is the time of sample 5, which has no count: Save still writes the time shown
    // in its edit.
    EXPECT_EQ(regs.Register(152), QStringLiteral("10:23"));
    EXPECT_EQ(regs.Register(154), QStringLiteral("0"));
    // Bi-exponential needs five samples: four take it away for the rest of the dialog.
    EXPECT_FALSE(d.CreateClearanceBiExpRadio->isEnabled());

    NMdataset_entry h;
    const QByteArray graph = RGBDataset(QStringLiteral("Graph"), &h);
    ASSERT_EQ(graph.size(), 592 * 320 * 3);
    const QByteArray fit = RGBDataset(QStringLiteral("Curvefit"), &h);
    ASSERT_EQ(fit.size(), 592 * 320 * 3);
    EXPECT_EQ(h.name, QStringLiteral("Curvefit"));
    // Sample 1 (120 min) on axes of 0..300 min and 0..C0.
    const double y1 = d.Results().sampleY[0];
    // 120 of 300 minutes gives 204.4 again, so column 244. The height comes from the dialog's own
    // result, since the test checks where the point is drawn; C0 itself would land on row 276 -
    // 255 = 21, the top of the plot area.
    const int px = 40 + int(120.0 * 511 / 300 + 0.5);
    const int py = 276 - int(y1 * 255 / d.Results().y0 + 0.5);
    // Circles are outlines: the fitted curve runs through the centre.
    EXPECT_TRUE(Red(Pixel(fit, px, py - 4)));
    EXPECT_TRUE(Red(Pixel(fit, px, py + 4)));
    EXPECT_TRUE(Red(Pixel(fit, px - 4, py)));

    // Copy to clipboard takes the picture of the tab shown, or the results text.
    ASSERT_TRUE(d.CalculateResults());
    d.CreateClearanceDataTab->setCurrentWidget(d.CreateClearanceCurveFitTab);
    d.CopyToClipboard();
    const QImage copied = QApplication::clipboard()->image();
    ASSERT_EQ(copied.size(), QSize(592, 320));
    EXPECT_TRUE(Red(copied.pixel(px, py - 4)));
    d.CreateClearanceDataTab->setCurrentWidget(d.ResultsTab);
    d.CopyToClipboard();
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("Total plasma clearance")));
}

TEST_F(ClearanceDialogTest, RefusedCalculationKeepsResultRegistersAndWritesNoGraph) {
    ws.AddStudy(QStringLiteral("Cr-51 EDTA clearance"), QStringLiteral("Hansen^Jens"), QStringLiteral("100155-1232"));
    struct Case {
        const char* what;
        std::function<void(TCreateClearanceDataDlg&)> change;
        const char* message;
    };
    // Each change empties a field after FormShow has filled it, so the registers still hold good
    // values while the dialog does not. Clearing counts 2 to 6 leaves sample 1 alone.
    const Case cases[] = {
        {"no patient dose", [](TCreateClearanceDataDlg& d) { d.CreateClearancePatientDoseEdit->clear(); }, "patient dose"},
        {"no standard", [](TCreateClearanceDataDlg& d) { d.CreateClearanceStandard1Edit2->clear(); }, "standard"},
        {"empty sample between filled", [](TCreateClearanceDataDlg& d) { d.CountEdit[2]->clear(); }, "Sample 2 is empty"},
        {"one sample", [](TCreateClearanceDataDlg& d) { for (int i = 2; i < 7; ++i) d.CountEdit[i]->clear(); },
         "at least 2"},
        {"no age", [](TCreateClearanceDataDlg& d) { d.CreateClearanceAgeEdit->clear(); }, "age"},
    };
    for (const Case& k : cases) {
        ScratchpadRegisters regs;
        FillMultiSample(regs);
        for (int n = 130; n <= 135; ++n)
            regs.PutSPRegister(n, QStringLiteral("kept %1").arg(n));
        TCreateClearanceDataDlg d(nullptr, &regs);
        d.FormShow();
        k.change(d);
        MessageCapture messages;
        // Save gets the button as argument because the exit button also closes the dialog. With
        // that button a refusal can be told from a success by the dialog's result.
        d.Save(d.CreateClearanceDataSaveAndExitButton);
        ASSERT_EQ(messages.Messages().size(), 1) << k.what;
        EXPECT_TRUE(messages.Messages()[0].contains(QLatin1String(k.message))) << k.what;
        for (int n = 130; n <= 135; ++n)
            EXPECT_EQ(regs.Register(n), QStringLiteral("kept %1").arg(n)) << k.what;
        NMdataset_entry h;
        // No case in this test saves a result, so the study must still have no graph after each of
        // them.
        EXPECT_TRUE(RGBDataset(QStringLiteral("Graph"), &h).isEmpty()) << k.what;
        EXPECT_NE(d.result(), QDialog::Accepted) << k.what << ": the dialog stays open";
        // The results tab shows no text either, and the graphs stay hidden.
        d.CreateClearanceDataTab->setCurrentWidget(d.ResultsTab);
        EXPECT_TRUE(d.CreateClearanceDataResultsMemo->toPlainText().isEmpty()) << k.what;
        EXPECT_FALSE(d.CreateClearanceDataTab->isTabVisible(d.CreateClearanceDataTab->indexOf(d.CreateClearanceGraphTab)));
    }
}

TEST_F(ClearanceDialogTest, ShowChoosesKindModelAndSyringeQuantities) {
    struct Case {
        const char* study;
        const char* pn;
        QDate date;
        TCreateClearanceDataDlg::Kind kind;
        bool single;
        const char* age;
    };
    // Under 16 the dialog starts with the bi-exponential model. The first three rows test that
    // edge and the birthday: 16 on the day, then 15, and one day earlier still 14. The study name
    // must match in case too, so the lower-case one is of no known kind and its age stays empty.
    // In the last row 181 days over 365.25 is 0.4956, shown as 0.50.
    const Case cases[] = {
        {"Cr-51 EDTA clearance", "150394-4321", QDate(2010, 3, 15), TCreateClearanceDataDlg::KindMultiSample, true, "16"},
        {"Cr-51 EDTA clearance", "150395-4321", QDate(2010, 3, 15), TCreateClearanceDataDlg::KindMultiSample, false, "15"},
        {"Cr-51 EDTA clearance", "150395-4321", QDate(2010, 3, 14), TCreateClearanceDataDlg::KindMultiSample, false, "14"},
        {"cr-51 edta clearance", "150360-4321", QDate(2010, 3, 15), TCreateClearanceDataDlg::KindNone, true, ""},
        // Six months old: the age in fractions of a year.
        {"Cr-51 EDTA clearance", "150909-4322", QDate(2010, 3, 15), TCreateClearanceDataDlg::KindMultiSample, false, "0.50"},
    };
    for (const Case& c : cases) {
        MessageCapture messages;  // another study is named at show
        ScratchpadRegisters regs;
        Fill(regs, QLatin1String(c.study), QLatin1String(c.pn), c.date, 170, 70);
        TCreateClearanceDataDlg d(nullptr, &regs);
        d.FormShow();
        EXPECT_EQ(d.ExaminationKind(), c.kind) << c.study;
        EXPECT_EQ(d.CreateClearanceSingleExpRadio->isChecked(), c.single) << c.pn;
        EXPECT_EQ(d.CreateClearanceAgeEdit->text(), QLatin1String(c.age)) << c.pn;
        if (c.kind == TCreateClearanceDataDlg::KindNone) {
            // Both data tabs as designed; Save stores the syringe registers only.
            EXPECT_TRUE(d.CreateClearanceDataTab->isTabVisible(d.CreateClearanceDataTab->indexOf(d.OneSampleTab)));
            EXPECT_TRUE(d.CreateClearanceDataTab->isTabVisible(d.CreateClearanceDataTab->indexOf(d.MultipleSampleDataTab)));
            // The typed background is a count and must not reach register 119, whereas the sample
            // volume belongs to the syringe quantities and goes to 115.
            d.CreateClearanceStandardBackground1Edit->setText(QStringLiteral("55"));
            d.CreateClearanceSampleVolumeEdit->setText(QStringLiteral("2"));
            d.Save(d.CreateClearanceDataSaveButton);
            EXPECT_EQ(regs.Register(115), QStringLiteral("2"));
            EXPECT_TRUE(regs.Register(119).isEmpty());
            EXPECT_TRUE(regs.Register(130).isEmpty());
        }
    }

    // Syringe edits: leaving them computes the weights and the dilution factor.
    ScratchpadRegisters regs;
    TCreateClearanceDataDlg d(nullptr, &regs);
    d.FormShow();
    // The edits do not get focus in this test, so the handlers for leaving them are called by
    // hand, in the order of the calculation: 3.52345 - 2.5 = 1.02345 has to be in place before
    // 1000 / 1.02345 can give 977.
    d.CreateClearanceSyringeWeight1Edit->setText(QStringLiteral("3.52345"));
    d.CreateClearanceSyringeWeight2Edit->setText(QStringLiteral("2.5"));
    d.CreateClearanceSyringeWeight2EditExit();
    EXPECT_EQ(d.CreateClearanceSyringeWeight3Edit->text(), QStringLiteral("1.02345"));
    d.CreateClearanceDilutionVolumeEdit->setText(QStringLiteral("1000"));
    d.CreateClearanceDilutionVolumeEditExit();
    EXPECT_EQ(d.CreateClearanceDilutionFactorEdit->text(), QStringLiteral("977"));
    d.CreateClearancePatientSyringeWeight1Edit->setText(QStringLiteral("5.5"));
    d.CreateClearancePatientSyringeWeight2Edit->setText(QStringLiteral("4.25"));
    d.EditPatientDose();
    EXPECT_EQ(d.CreateClearancePatientDoseEdit->text(), QStringLiteral("1.25000"));
    // The check switches the dilution factor to direct entry and locks the volume it was worked
    // out from. The patient dose is a separate quantity and stays locked.
    d.CreateClearanceDilutionFactorCheck->setChecked(true);
    EXPECT_TRUE(d.CreateClearanceDilutionFactorEdit->isEnabled());
    EXPECT_FALSE(d.CreateClearanceDilutionVolumeEdit->isEnabled());
    EXPECT_FALSE(d.CreateClearancePatientDoseEdit->isEnabled());
}
}  // namespace scint

namespace scint {

TEST_F(ClearanceDialogTest, BiExponentialChildReportsTotalGFR) {
    ws.AddStudy(QStringLiteral("Cr-51 EDTA clearance"), QStringLiteral("Hansen^Jens"), QStringLiteral("100102-4321"));
    const test::RefCase& c = Ref("multibi");
    ASSERT_FALSE(c.empty());
    ScratchpadRegisters regs;
    // Height, weight and age must agree with the reference patient, since the results are compared
    // with that case. The serial 4321 puts year 02 in 2002, which makes the child 8 on the study
    // date.
    Fill(regs, QStringLiteral("Cr-51 EDTA clearance"), QStringLiteral("100102-4321"), QDate(2010, 6, 1), 120, 25);
    regs.PutSPRegister(161, QString::number(c.at("standard")[0]));
    regs.PutSPRegister(163, QString::number(c.at("standard")[1], 'f', 0));
    regs.PutSPRegister(140, QString::number(c.at("blank")[0]));
    regs.PutSPRegister(147, QStringLiteral("08:00"));
    const std::vector<double>& t = c.at("times");
    for (std::size_t i = 0; i < t.size(); ++i) {
        regs.PutSPRegister(141 + int(i), QString::number(c.at("counts")[i], 'f', 4));
        regs.PutSPRegister(148 + int(i), QTime(8, 0).addSecs(int(t[i]) * 60).toString(QStringLiteral("hh:mm")));
    }
    TCreateClearanceDataDlg d(nullptr, &regs);
    d.FormShow();
    EXPECT_EQ(d.CreateClearanceAgeEdit->text(), QStringLiteral("8"));
    ASSERT_TRUE(d.CreateClearanceBiExpRadio->isChecked());  // a child starts with the bi-exponential model
    d.CreateClearanceDataTab->setCurrentWidget(d.ResultsTab);
    const QString text = d.CreateClearanceDataResultsMemo->toPlainText();
    const std::vector<double>& want = c.at("result");
    const Result& r = d.Results();
    EXPECT_NEAR(r.corrected, want[4], want[4] * 0.005);
    // The text is compared with the dialog's own number, because a fit that is within 0.5 % of the
    // reference can still differ in the printed decimal.
    EXPECT_TRUE(text.contains(QString::asprintf("Total GFR: %.1f ml/min", double(r.corrected)))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Total plasma clearance")));
    EXPECT_TRUE(d.CreateClearanceDataTab->isTabVisible(d.CreateClearanceDataTab->indexOf(d.CreateClearanceCurveFitTab)));
    d.Save(d.CreateClearanceDataSaveButton);
    // Register 132 holds the corrected clearance here; after a single-exponential fit it holds the
    // Brøchner-Mortensen clearance.
    EXPECT_EQ(regs.Register(132), QString::asprintf("%.1f", double(r.corrected)));
    EXPECT_EQ(regs.Register(135), QString::fromUtf8(kCategories[int(want[7])]));
}

}  // namespace scint

namespace scint {

// A study of another kind: the dialog says so as it opens, naming the two clearance studies.
TEST_F(ClearanceDialogTest, ReportMenuOnAnotherStudySaysWhichStudiesItCalculates) {
    ws.AddStudy(QStringLiteral("MUGA"), QStringLiteral("Hansen^Jens"), QStringLiteral("150370-4321"));
    QPointer<TProcesWindow> w = new TProcesWindow(nullptr, settings().windownbr, current().CurStudyID, nullptr);
    w->show();
    QAction* item = w->MenuItem(QStringLiteral("CreateClearanceDataMenu"));
    ASSERT_TRUE(item);
    const QString told = QStringLiteral(
        "is not a clearance study: a clearance is only calculated for the studies \"Cr-51 EDTA one-sample clearance\" "
        "and \"Cr-51 EDTA clearance\"");
    struct Case {
        const char* study;
        bool told;
    };
    // The database study is MUGA throughout; what changes is the name in register 6, and that is
    // what the dialog goes by. A name that differs in case alone is treated as another study.
    for (const Case& c : {Case{"MUGA", true}, Case{"cr-51 edta clearance", true}, Case{"Cr-51 EDTA clearance", false},
                          Case{"Cr-51 EDTA one-sample clearance", false}}) {
        FillOneSample(*w->registers);
        w->registers->PutSPRegister(6, QLatin1String(c.study));
        MessageCapture messages;
        QStringList atOpen;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<TCreateClearanceDataDlg*>(QApplication::activeModalWidget());
            ASSERT_TRUE(d);
            // Copied before the exit click, so a message given on closing would not count as one
            // given on opening.
            atOpen = messages.Messages();
            d->CreateClearanceDataExitButton->click();
        });
        item->trigger();
        if (c.told) {
            ASSERT_EQ(atOpen.size(), 1) << c.study;
            EXPECT_EQ(atOpen[0], QStringLiteral("The study \"%1\" ").arg(QLatin1String(c.study)) + told);
        } else {
            EXPECT_TRUE(atOpen.isEmpty()) << c.study << ": " << atOpen.join(QLatin1Char('\n')).toStdString();
        }
    }
    delete w.data();
}

// A refused Save stores nothing: the input registers, the results and the stored graphs keep
// what they had, so a replay after it reads the old values and not inputs without results.
TEST_F(ClearanceDialogTest, RefusedSaveKeepsInputsResultsAndGraphsAsTheyWere) {
    ws.AddStudy(QStringLiteral("Cr-51 EDTA clearance"), QStringLiteral("Hansen^Jens"), QStringLiteral("100155-1232"));
    {
        // Graph and Curvefit of an earlier Save that stood.
        ScratchpadRegisters regs;
        FillMultiSample(regs);
        TCreateClearanceDataDlg d(nullptr, &regs);
        d.FormShow();
        d.CreateClearanceDataSaveButton->click();
    }
    NMdataset_entry h;
    const QByteArray graph = RGBDataset(QStringLiteral("Graph"), &h), curvefit = RGBDataset(QStringLiteral("Curvefit"), &h);
    ASSERT_FALSE(graph.isEmpty());
    ASSERT_FALSE(curvefit.isEmpty());

    const test::RefCase& one = Ref("onesample_adult");
    // Unlike in the formula tests, the blank is included here. 1.07 times this sum, less the
    // blank, is still above dose / ECV, so the ratio passes 1 as intended.
    const double full = one.at("result")[0] / one.at("result")[2] + one.at("counts")[2];
    struct Case {
        const char* what;
        bool multi;
        std::function<void(TCreateClearanceDataDlg&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"dilution factor typed 100 times", true,
         [](TCreateClearanceDataDlg& d) { d.CreateClearanceDilutionFactorEdit->setText(QStringLiteral("97700")); },
         "beyond the Brøchner-Mortensen correction"},
        {"dilution factor 30", true,
         [](TCreateClearanceDataDlg& d) { d.CreateClearanceDilutionFactorEdit->setText(QStringLiteral("30")); },
         "no result is given"},
        {"empty standard among filled", true,
         [](TCreateClearanceDataDlg& d) {
             // The text has to be copied before the first edit is cleared; standard 1 then becomes
             // the gap before a filled standard 2.
             d.CreateClearanceStandard2Edit2->setText(d.CreateClearanceStandard1Edit2->text());
             d.CreateClearanceStandard1Edit2->clear();
         },
         "Standard 1 is empty while a later standard is filled"},
        {"sample at the blank's time", true, [](TCreateClearanceDataDlg& d) { d.TimeEdit[1]->setTime(QTime(8, 0)); },
         "Sample 1 is taken at or before the blank's time"},
        {"one-sample sample above the dose", false,
         [full](TCreateClearanceDataDlg& d) {
             d.CreateClearancePatientSample1Edit->setText(QString::number(1.07 * full, 'f', 0));
         },
         "not below 1"},
        {"one-sample sample at the blank row's time", false,
         [](TCreateClearanceDataDlg& d) { d.CreateClearancePatientSampleTime->setTime(QTime(10, 0)); },
         "not after the time on the blank row"},
    };
    for (const Case& k : cases) {
        ScratchpadRegisters regs;
        if (k.multi)
            FillMultiSample(regs);
        else
            FillOneSample(regs);
        for (int n = 130; n <= 135; ++n)
            regs.PutSPRegister(n, QStringLiteral("kept %1").arg(n));
        // The record covers inputs as well as results. The edits differ from their registers by
        // the time of the click, 97700 against 977 in register 114 for instance, so a Save that
        // wrote inputs before the calculation was refused would show up.
        QStringList before;
        for (int n = 1; n <= 200; ++n)
            before << regs.Register(n);
        TCreateClearanceDataDlg d(nullptr, &regs);
        d.FormShow();
        k.change(d);
        MessageCapture messages;
        d.CreateClearanceDataSaveAndExitButton->click();
        ASSERT_EQ(messages.Messages().size(), 1) << k.what;
        EXPECT_TRUE(messages.Messages()[0].contains(QString::fromUtf8(k.message)))
            << k.what << ": " << messages.Messages()[0].toStdString();
        for (int n = 1; n <= 200; ++n)
            EXPECT_EQ(regs.Register(n), before[n - 1]) << k.what << ", register " << n;
        // The bytes are compared with the earlier save. One-sample rows are included because a
        // one-sample save also writes a dataset named Graph to the current study.
        EXPECT_EQ(RGBDataset(QStringLiteral("Graph"), &h), graph) << k.what;
        EXPECT_EQ(RGBDataset(QStringLiteral("Curvefit"), &h), curvefit) << k.what;
        EXPECT_NE(d.result(), QDialog::Accepted) << k.what << ": the dialog stays open";
    }
}

// Register 130 holds whole years; an implausible age gives no category; a raw clearance
// above the correction's peak is stored with a warning. Values from the reference script.
TEST_F(ClearanceDialogTest, SaveStoresWholeYearsAndWarnsOfWhatToCheck) {
    ws.AddStudy(QStringLiteral("Cr-51 EDTA clearance"), QStringLiteral("Hansen^Jens"), QStringLiteral("100155-1232"));
    struct Case {
        const char* reference;
        const char* pn;
        QDate date;
        const char* age;   // the age edit
        const char* reg130;
        bool category;
        const char* warning;
    };
    const Case cases[] = {
        {"multisingle", "100155-1232", QDate(2010, 6, 1), "55", "55", true, nullptr},
        // Born 1 June 2008, 608 days before the study: 1.66 years is 1 whole year, not "2".
        {"multisingle", "010608-5122", QDate(2010, 1, 30), "1.66", "1", true, nullptr},
        // A serial below 5000 puts year 00 in 1900: 124 years.
        {"multisingle", "010100-1232", QDate(2024, 6, 1), "124", "124", false, "not plausible"},
        {"multisingle_high", "100155-1232", QDate(2010, 6, 1), "55", "55", true, "above 406.7 ml/min"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pn);
        ScratchpadRegisters regs;
        FillMultiSample(regs, c.reference);
        // FillMultiSample has already written its own personal number and date, so these two have
        // to come after it.
        regs.PutSPRegister(2, QLatin1String(c.pn));
        regs.PutSPRegister(7, WriteDate(settings().dateformat, ushort(c.date.year()), ushort(c.date.month()),
                                        ushort(c.date.day())));
        TCreateClearanceDataDlg d(nullptr, &regs);
        d.FormShow();
        EXPECT_EQ(d.CreateClearanceAgeEdit->text(), QLatin1String(c.age));
        MessageCapture messages;
        d.CreateClearanceDataTab->setCurrentWidget(d.ResultsTab);
        const QString text = d.CreateClearanceDataResultsMemo->toPlainText();
        d.CreateClearanceDataSaveButton->click();
        const std::vector<double>& want = Ref(c.reference).at("result");
        EXPECT_EQ(regs.Register(130), QLatin1String(c.reg130));
        // The expected values are those of the single-exponential fit at every age in the table.
        // The child of 1.66 years is under the age where the dialog starts with the bi-exponential
        // model, but this case has four samples and that model needs five, so the
        // single-exponential result is what must be stored. Age does not enter the clearance or
        // the GFR.
        EXPECT_EQ(regs.Register(132), QString::asprintf("%.1f", want[6]));
        EXPECT_EQ(regs.Register(134), QString::asprintf("%.1f", want[8]));
        EXPECT_EQ(!regs.Register(135).isEmpty(), c.category) << regs.Register(135).toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("GFR er ")), c.category) << text.toStdString();
        // The warning comes with the results and again with Save.
        if (c.warning) {
            ASSERT_EQ(messages.Messages().size(), 2);
            EXPECT_TRUE(messages.Messages()[0].contains(QLatin1String(c.warning))) << messages.Messages()[0].toStdString();
            EXPECT_EQ(messages.Messages()[1], messages.Messages()[0]);
        } else {
            EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(QLatin1Char('\n')).toStdString();
        }
    }
}

}  // namespace scint
