#pragma once
// Plasma clearance of Cr-51 EDTA (GFR): the quantities derived from the typed weights, count
// rates and clock times, the clearance formulas, the corrections and the normal values. No
// widgets here; the dialog reads its edits into these records and shows what comes back.
//
// A calculation that cannot be done returns false with a message naming what is missing;
// its result record is then not to be shown or stored.
#include <QString>
#include <array>
#include <functional>
#include <vector>

namespace scint::clearance {

// Shows an intermediate value (the dialog's "Debug" switch); may be empty.
using DebugSink = std::function<void(const QString&)>;

struct Patient {
    float height = 0.0f;      // cm
    float weight = 0.0f;      // kg
    float creatinine = 0.0f;  // µmol/l; 0.001 or less: none
    float age = 0.0f;         // years (whole years from 2 on)
    int sex = -1;             // 1 male, 0 female, -1 unknown
};

// Duplicate readings of one sample: an empty one (|x| < 0.001) gives the other (the larger
// of the two), otherwise their mean.
float CombineDuplicates(float a, float b);
// Weight of the standard, "%.5f" into its edit.
float DifferenceWeight(float withSyringe, float syringe);
// The dilution factor |volume / weight| rounded to a whole number, as the dialog writes it
// with "%.0f"; false (nothing to write) unless both are above 0.
bool DilutionFactor(float standardWeight, float dilutionVolume, QString* text);

struct OneSampleInput {
    float background1 = 0, background2 = 0, standard1 = 0, standard2 = 0;
    float blank1 = 0, blank2 = 0, sample1 = 0, sample2 = 0;  // cpm
    float sampleVolume = 0;        // ml
    float dilutionFactor = 0;
    float patientDoseWeight = 0;   // g
    int referenceMinutes = 0;      // clock time of the blank row, minutes after midnight
    int sampleMinutes = 0;         // clock time of the sample
};

struct MultiSampleInput {
    std::array<float, 2> background{};
    std::array<float, 3> standard{};
    std::array<float, 7> count{};   // 0 the blank, 1..6 the samples
    std::array<int, 7> day{};
    std::array<int, 7> hour{};
    std::array<int, 7> minute{};
    float sampleVolume = 0;
    float dilutionFactor = 0;
    float patientDoseWeight = 0;
    bool biexponential = false;
};

// Position (1-based) of the last entry above 0; 0 when none is.
int LastPositive(const float* values, int n);

struct Result {
    float dose = 0;           // cpm
    float bsa = 0;            // m²
    float ecv = 0;            // ml (one-sample)
    float g = 0;              // one-sample correction
    float t = 0;              // one-sample sample time, min
    float sampleConcentration = 0;
    float cl = 0;             // one-sample: the clearance; multi-sample: after the corrections of its model
    float rawClearance = 0;   // multi-sample: dose / AUC
    float auc = 0;
    float corrected = 0;      // corrected total clearance
    float creatinineEstimate = 0;
    float gfr = 0;            // normalised to 1.73 m²
    float normal = 0;         // normal GFR for age and sex
    float sexfactor = 1;
    // Empty when the age has no normal value (above kMaxPlausibleAge).
    QString category;
    // Something the user should check although the result stands (shown, not a refusal).
    QString warning;
    // Multi-sample: the sample points, the fitted curve and its value at time 0.
    std::vector<float> sampleT, sampleY;
    std::vector<float> fitT, fitY;
    float y0 = 1000;
    // The fitted parameters: single exponential C0, b; bi-exponential p1..p4.
    std::vector<double> parameters;
};

// ---- formulas ----
float BodySurfaceArea(float height, float weight);
float ExtracellularVolume(float bsa);
float CorrectionG(float t);
float CreatinineEstimate(const Patient& p);
float BrochnerMortensen(float raw);
float SexFactor(int sex);
// Normal GFR at an age in years; an age of 0 or less takes the adult row, as documented.
float NormalGFR(float age, float sexfactor);
// Above this age (a personal number read into an implausible birth year) there is no normal
// value and no category.
inline constexpr float kMaxPlausibleAge = 120.0f;
// Above this raw clearance the Brøchner-Mortensen correction 0.990778 x - 0.001218 x² falls
// as the clearance rises (its maximum is at 0.990778 / (2 x 0.001218) = 406.7 ml/min).
inline constexpr float kBrochnerMortensenPeak = 406.7f;
// "normal", "moderat nedsat", "middelsvært nedsat" or "svært nedsat".
QString GFRCategory(double gfr, double normal);

// ---- calculations ----
bool CalculateOneSample(const Patient& p, const OneSampleInput& in, Result* r, QString* error,
                        const DebugSink& debug = {});
bool CalculateMultiSample(const Patient& p, const MultiSampleInput& in, Result* r, QString* error,
                          const DebugSink& debug = {});

// The 25 ages of the normal-value chart and the normal GFR at each.
struct NormTable {
    std::array<float, 25> age{};
    std::array<float, 25> normal{};
    std::array<float, 25> band124{}, band076{}, band052{}, band028{};
};
NormTable CalGFRNorm(float sexfactor);

}  // namespace scint::clearance
