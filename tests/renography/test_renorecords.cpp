// The renography result dataset: read and written against files that make_reno_result.py laid
// out from the documented offsets, the curve build from the ROI curves, the registers and the
// curve datasets the analysis stores.
#include "reno_fixture.h"

#include "platform/messages.h"
#include "protocol/scratchpad.h"
#include "store/config.h"
#include "store/dataset.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace scint::renotest {
namespace {

float F(const QJsonValue& v) { return float(v.toDouble()); }
int I(const QJsonValue& v) { return v.toInt(); }

std::vector<float> FloatsAt(const QByteArray& bytes, qsizetype offset, int n) {
    std::vector<float> v(static_cast<size_t>(n));
    std::memcpy(v.data(), bytes.constData() + offset, size_t(n) * 4);
    return v;
}

class RenoRecordsTest : public RenoTest {
protected:
    void SetUp() override {
        RenoTest::SetUp();
        reno = AddRenoStudy();
        // The analysis opens only a study whose three ROI curves exist.
        RenoPhantom p;
        AddPhantom(reno, p);
    }
    // The values of expected.json in the analysis.
    void ExpectScriptValues(const DTPARenographyData& d) {
        const QJsonObject& e = RenoScriptFiles().expected;
        const QJsonObject s = e["study"].toObject();
        const studydataparam& sd = d.studyData;
        EXPECT_EQ(sd.patientName, s["patientName"].toString());
        EXPECT_EQ(sd.patientID, s["patientID"].toString());
        EXPECT_EQ(sd.extraText1, s["extraText1"].toString());
        EXPECT_EQ(sd.height, I(s["height"]));
        EXPECT_EQ(sd.weight, I(s["weight"]));
        EXPECT_FLOAT_EQ(sd.diuresis, F(s["diuresis"]));
        EXPECT_EQ(sd.kidneyWord[0], I(s["kidneyWord"].toArray()[0]));
        EXPECT_EQ(sd.kidneyWord[1], I(s["kidneyWord"].toArray()[1]));
        EXPECT_EQ(sd.processed, I(s["processed"]));
        EXPECT_EQ(sd.corrFlags, I(s["corrFlags"]));
        EXPECT_EQ(sd.studyName, s["studyName"].toString());
        EXPECT_EQ(sd.studyDate, s["studyDate"].toString());
        EXPECT_EQ(sd.studyTime, s["studyTime"].toString());
        EXPECT_EQ(sd.extraText2, s["extraText2"].toString());
        EXPECT_EQ(sd.tracer, s["tracer"].toString());
        EXPECT_EQ(sd.lastFrame, I(s["lastFrame"]));
        EXPECT_EQ(sd.extraText3, s["extraText3"].toString());
        EXPECT_EQ(sd.extraText4, s["extraText4"].toString());

        const QJsonObject roi = e["roi"].toObject();
        EXPECT_EQ(d.roiData.nbrROIs, I(roi["nbrROIs"]));
        for (int i = 0; i < 16; ++i) EXPECT_EQ(d.roiData.roiPixels[size_t(i)], I(roi["roiPixels"].toArray()[i])) << i;
        EXPECT_EQ(d.roiData.nbrFrames, I(roi["nbrFrames"]));
        const QJsonObject win = e["windows"].toObject();
        for (int i = 0; i < 8; ++i) {
            const QJsonArray fp = win["firstPass"].toArray()[i].toArray();
            EXPECT_EQ(d.windows.firstPass[size_t(i)].appearance, I(fp[0]));
            EXPECT_EQ(d.windows.firstPass[size_t(i)].fitStart, I(fp[1]));
            EXPECT_EQ(d.windows.firstPass[size_t(i)].fitEnd, I(fp[2]));
        }
        EXPECT_EQ(d.windows.uptakeWindow[1].start, I(win["uptakeWindow"].toArray()[1].toArray()[0]));
        EXPECT_EQ(d.windows.uptakeWindow[1].end, I(win["uptakeWindow"].toArray()[1].toArray()[1]));
        EXPECT_EQ(d.windows.spare2[1], I(win["spare2"].toArray()[1]));
        const QJsonArray plasma = e["plasma"].toArray();
        const float pl[8] = {d.plasma.bloodPeakTime, d.plasma.bolus, d.plasma.peakPart1, d.plasma.peakPart2,
                             d.plasma.a1,            d.plasma.a2,    d.plasma.l1,        d.plasma.l2};
        for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(pl[i], F(plasma[i])) << "plasma " << i;
        const QJsonArray corr = e["corr"].toArray();
        const renocorrparam& c = d.corrFactors;
        const float cf[8] = {c.patlakIntercept[0], c.patlakIntercept[1], c.extravascular[0], c.extravascular[1],
                             c.lungScale,          c.heartExtravascular, c.lungShift,        c.bloodCalibration};
        for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(cf[i], F(corr[i])) << "corr " << i;
        for (int k = 0; k < 2; ++k) {
            const QJsonArray circ = e["circulation"].toArray()[k].toArray();
            const renocircparam& r = d.circulation[size_t(k)];
            EXPECT_EQ(r.fitStart, I(circ[0]));
            EXPECT_EQ(r.fitEnd, I(circ[1]));
            EXPECT_FLOAT_EQ(r.delay, F(circ[2]));
            EXPECT_FLOAT_EQ(r.plateau, F(circ[4]));
            EXPECT_FLOAT_EQ(r.tailTime, F(circ[6]));
            EXPECT_FLOAT_EQ(r.extraction, F(circ[8]));
            EXPECT_FLOAT_EQ(r.scaleError, F(circ[11]));
            const QJsonArray up = e["uptake"].toArray()[k].toArray();
            const renouptakeparam& u = d.uptake[size_t(k)];
            EXPECT_FLOAT_EQ(u.kidneyPeakTime, F(up[0]));
            EXPECT_FLOAT_EQ(u.uptakeConstant, F(up[1]));
            EXPECT_FLOAT_EQ(u.gfr, F(up[5]));
            EXPECT_FLOAT_EQ(u.rpf, F(up[7]));
            EXPECT_FLOAT_EQ(u.filtrationFraction, F(up[13]));
            EXPECT_FLOAT_EQ(u.spare8, F(up[14]));
            const QJsonArray tr = e["transport"].toArray()[k].toArray();
            const renotransportparam& t = d.transport[size_t(k)];
            EXPECT_FLOAT_EQ(t.fraction, F(tr[0]));
            EXPECT_FLOAT_EQ(t.pelvis2MTT, F(tr[2]));
            EXPECT_FLOAT_EQ(t.transportUptake, F(tr[4]));
            EXPECT_FLOAT_EQ(t.t1, F(tr[6]));
            EXPECT_FLOAT_EQ(t.t2, F(tr[8]));
            EXPECT_FLOAT_EQ(t.pelvisMTT, F(tr[10]));
            EXPECT_FLOAT_EQ(t.spare6, F(tr[12]));
        }
        const QJsonObject slotValues = e["slots"].toObject();
        for (const QString& k : slotValues.keys()) {
            float y[kRenoCurvePoints];
            ASSERT_TRUE(d.ReadCurve(k.toInt(), y));
            const QJsonArray v = slotValues[k].toArray();
            for (int i = 0; i < kRenoCurvePoints; ++i) ASSERT_FLOAT_EQ(y[i], F(v[i])) << "slot " << k.toStdString() << " " << i;
        }
    }

    QString reno;
};

TEST_F(RenoRecordsTest, ScriptResultDatasetReadsFieldByFieldAndIsWrittenBackByteForByte) {
    const QByteArray bytes = RenoScriptFiles().Bytes("current.dat");
    ASSERT_EQ(bytes.size(), RenoScriptFiles().expected["fileSize"].toInt());
    AddRawDataset(reno, "DTPA reno/data", 16, bytes);
    {
        auto d = Analysis(reno);
        ASSERT_TRUE(d->initialised) << d->ErrorText().toStdString();
        EXPECT_EQ(d->FileVersion(), 403);
        ExpectScriptValues(*d);
        // Opening a study processed before rebuilds nothing.
        EXPECT_EQ(DatasetBytes(reno, "DTPA reno/data"), bytes);
        EXPECT_TRUE(d->WriteData());
    }
    // Written back, also by the analysis going away: the same bytes.
    EXPECT_EQ(DatasetBytes(reno, "DTPA reno/data"), bytes);
}

TEST_F(RenoRecordsTest, SerializedRecordsAreTheScriptsBytes) {
    const QByteArray bytes = RenoScriptFiles().Bytes("current.dat");
    ByteReader r(bytes);
    r.seek(DTPADATAOFFSET);
    studydataparam sd;
    RenoRecords rec;
    ASSERT_TRUE(ParseStudyData(r, 403, &sd));
    EXPECT_EQ(r.pos(), 726);
    ASSERT_TRUE(ParseRenoRecords(r, &rec));
    EXPECT_EQ(r.pos(), 726 + 592);
    ByteWriter w;
    SerializeStudyData(w, sd);
    EXPECT_EQ(w.size(), 214);
    SerializeRenoRecords(w, rec);
    EXPECT_EQ(w.data(), bytes.mid(DTPADATAOFFSET, 214 + 592));
    // The record sizes of the layout.
    EXPECT_EQ(SerializedSize(rec.roiData), 72);
    EXPECT_EQ(SerializedSize(rec.windows), 136);
    EXPECT_EQ(SerializedSize(rec.plasma), 32);
    EXPECT_EQ(SerializedSize(rec.corrFactors), 32);
    EXPECT_EQ(SerializedSize(rec.circulation[0]), 48);
    EXPECT_EQ(SerializedSize(rec.uptake[0]), 60);
    EXPECT_EQ(SerializedSize(rec.transport[0]), 52);
    // A record cut short is refused and leaves the record as it was.
    ByteReader shortReader(bytes.constData() + DTPADATAOFFSET, 213);
    studydataparam untouched;
    untouched.height = 7;
    EXPECT_FALSE(ParseStudyData(shortReader, 403, &untouched));
    EXPECT_EQ(untouched.height, 7);
}

TEST_F(RenoRecordsTest, Version390FileReadsWith216ByteRecordAndIsRewrittenAt214) {
    AddRawDataset(reno, "DTPA reno/data", 16, RenoScriptFiles().Bytes("v390.dat"));
    {
        auto d = Analysis(reno);
        ASSERT_TRUE(d->initialised) << d->ErrorText().toStdString();
        EXPECT_EQ(d->FileVersion(), 390);
        // The two bytes before lastFrame and the junk behind a text's NUL are not read.
        ExpectScriptValues(*d);
    }
    const QByteArray after = DatasetBytes(reno, "DTPA reno/data");
    const QByteArray expected = RenoScriptFiles().Bytes("v390_rewritten.dat");
    ASSERT_EQ(after.size(), expected.size());
    for (qsizetype i = 0; i < after.size(); ++i)
        ASSERT_EQ(uint8_t(after[i]), uint8_t(expected[i])) << "first difference at byte " << i;
    // It reads back as a file of the current version holding the same analysis.
    auto again = Analysis(reno);
    EXPECT_EQ(again->FileVersion(), 403);
    ExpectScriptValues(*again);
}

TEST_F(RenoRecordsTest, Version380TextsAreCodePage850) {
    AddRawDataset(reno, "DTPA reno/data", 16, RenoScriptFiles().Bytes("v380.dat"));
    auto d = Analysis(reno);
    ASSERT_TRUE(d->initialised);
    EXPECT_EQ(d->studyData.patientName, QString::fromUtf8("Müller^Eva"));
    EXPECT_EQ(d->studyData.studyName, QString::fromUtf8("Renography é"));
    EXPECT_EQ(d->patient.patientname, QString::fromUtf8("Müller^Eva"));
}

TEST_F(RenoRecordsTest, CurveSlotsSitAt2048PlusKilobytePerSlot) {
    auto d = Analysis(reno);
    ASSERT_TRUE(d->initialised);
    // A new result is listed from its first write on; later slot writes go into its file when
    // they are published.
    ASSERT_TRUE(d->WriteData());
    for (const int k : {1, 2, 17, 65, 106, 128}) {
        EXPECT_EQ(RenoSlotOffset(k), 2048 + (k - 1) * 1024) << k;
        float y[kRenoCurvePoints];
        for (int i = 0; i < kRenoCurvePoints; ++i) y[i] = float(k * 1000 + i);
        ASSERT_TRUE(d->WriteCurve(k, y));
        ASSERT_TRUE(d->CommitResult());
        const QByteArray bytes = DatasetBytes(reno, "DTPA reno/data");
        ASSERT_GE(bytes.size(), 2048 + k * 1024);
        const std::vector<float> stored = FloatsAt(bytes, 2048 + (k - 1) * 1024, kRenoCurvePoints);
        for (int i = 0; i < kRenoCurvePoints; ++i) ASSERT_EQ(stored[size_t(i)], y[i]) << k << " " << i;
    }
    // Outside the slots nothing is read or written.
    float y[kRenoCurvePoints] = {};
    EXPECT_FALSE(d->WriteCurve(0, y));
    EXPECT_FALSE(d->WriteCurve(129, y));
    EXPECT_FALSE(d->ReadCurve(0, y));
    // A slot past the end of the file reads as zeros.
    y[3] = 5.0f;
    EXPECT_TRUE(d->ReadCurve(127, y));
    EXPECT_EQ(y[3], 0.0f);
}

// A new result dataset: the study header's blocks, the study data from the study's record and
// the curves from roi1.c .. roi8.c, decay-corrected.
TEST_F(RenoRecordsTest, NewResultDatasetIsBuiltFromTheStudyAndItsRoiCurves) {
    struct Case {
        int type;
        int frames;
        int rois;
        int lastFrame;
        const char* kind;
        const char* name;
        const char* tracer;
    };
    const Case cases[] = {
        {0, 180, 3, 180, "Renography DTPA", "DTPA reno/data", "99mTc-DTPA"},
        {1, 200, 8, 180, "Renography MAG3", "MAG3 reno/data", "99mTc-MAG3"},
        {2, 150, 4, 150, "Renography MR", "MR Gd-DTPA reno", "Gd-DTPA"},
        {3, 100, 7, 100, "Renography MIBG", "MIBG reno", "123I-MIBG"},
        {0, 400, 3, 180, "Renography DTPA", "DTPA reno/data", "99mTc-DTPA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString study = AddRenoStudy(c.kind, QString::fromUtf8("Nyström^Åsa"));
        RenoPhantom p;
        p.frames = c.frames;
        p.rois = c.rois;
        p.studyType = c.type;
        AddPhantom(study, p);
        auto d = Analysis(study, c.type);
        ASSERT_TRUE(d->initialised) << d->ErrorText().toStdString();
        EXPECT_EQ(d->DTPAdatasetname, c.name);
        // Made whole under a temporary name, listed from its first write on.
        EXPECT_TRUE(DatasetPath(study, c.name).isEmpty());
        ASSERT_TRUE(d->WriteData());
        const QByteArray bytes = DatasetBytes(study, c.name);
        ASSERT_GE(bytes.size(), 2048);
        ByteReader r(bytes);
        DatasetBlocks b;
        ASSERT_TRUE(ParseBlocks(r, &b));
        EXPECT_EQ(b.header.type, 16 + c.type);
        EXPECT_EQ(b.header.name, c.name);
        EXPECT_EQ(b.patient.patientname, QString::fromUtf8("Nyström^Åsa"));
        EXPECT_EQ(b.study.studyname, c.kind);
        const studydataparam& sd = d->studyData;
        EXPECT_EQ(sd.tracer, c.tracer);
        EXPECT_EQ(sd.kidneyWord[0], 1);
        EXPECT_EQ(sd.kidneyWord[1], 1);
        EXPECT_EQ(sd.processed, 0);
        EXPECT_EQ(sd.lastFrame, c.lastFrame);
        EXPECT_EQ(sd.patientName, QString::fromUtf8("Nyström^Åsa"));
        EXPECT_EQ(sd.studyName, c.kind);
        EXPECT_EQ(sd.studyDate, "2024-03-14");
        EXPECT_EQ(sd.studyTime, "10:30");
        EXPECT_EQ(sd.height, 172);
        EXPECT_EQ(sd.weight, 68);
        EXPECT_TRUE(sd.patientID.startsWith("140350-"));
        EXPECT_EQ(d->roiData.nbrROIs, c.rois);
        EXPECT_EQ(d->roiData.nbrFrames, c.frames);
        EXPECT_EQ(d->roiData.roiPixels[2], 900);
        EXPECT_FLOAT_EQ(d->corrFactors.bloodCalibration, 1.0f);
        EXPECT_FLOAT_EQ(d->transport[1].pelvisMTT, 0.1f);
        EXPECT_FLOAT_EQ(d->xAxis2.maximum, 1.0f + (c.frames - 60) * 10.0f / 60.0f);

        // Phase 1 in counts per second, phase 2 in counts per 10-second frame, both corrected
        // for decay from each frame's start (none for MR and MIBG), at most 256 phase-2 values.
        const auto curves = PhantomCurves(p);
        const double lambda = c.type >= 2 ? 0.0 : std::log(2.0) / 360.0;
        for (int k = 1; k <= c.rois; ++k) {
            float p1[kRenoCurvePoints], p2[kRenoCurvePoints];
            d->ReadCurve(64 + k, p1);
            d->ReadCurve(k, p2);
            const auto& y = curves[size_t(k - 1)];
            for (int j = 0; j < 60; ++j)
                ASSERT_NEAR(p1[j], y[size_t(j)] * std::exp(lambda * j / 60.0), 1e-5 * std::abs(p1[j]) + 1e-6) << k << " " << j;
            for (int j = 0; j < 256; ++j) {
                const double e = 60 + j < c.frames ? y[size_t(60 + j)] * std::exp(lambda * (1.0 + 10.0 * j / 60.0)) * 10.0 : 0.0;
                ASSERT_NEAR(p2[j], e, 1e-5 * std::abs(e) + 1e-6) << k << " " << j;
            }
        }
        // The heart's phase 2 in the fixture is the blood without decay, ten times per second.
        float heart[kRenoCurvePoints];
        d->ReadCurve(3, heart);
        EXPECT_NEAR(heart[30], 10.0 * (PhantomBlood(p, 360.0) + 0.1 * (c.rois >= 7 ? 0.3 * PhantomBlood(p, 360.0) : 0.0)),
                    1e-3 * heart[30]);
    }
}

TEST_F(RenoRecordsTest, RoiCurvesAreReadUpToTheFirstMissingOne) {
    struct Case {
        std::vector<int> present;
        int nbrROIs;          // 0: not initialised
        const char* lacking;  // what the message says the study lacks
    };
    const Case cases[] = {{{1, 2, 3}, 3, ""},
                          {{1, 2, 3, 5}, 3, ""},
                          {{1, 2, 3, 4, 5, 6, 7}, 7, ""},
                          {{1, 2, 3, 4, 5, 6, 7, 8}, 8, ""},
                          {{1, 3, 4}, 0, "this study lacks roi2.c"},
                          {{2, 3}, 0, "this study lacks roi1.c"},
                          {{2}, 0, "this study lacks roi1.c and roi3.c"},
                          {{4, 5}, 0, "this study lacks roi1.c, roi2.c and roi3.c"}};
    for (const Case& c : cases) {
        const QString study = AddRenoStudy();
        RenoPhantom p;
        p.rois = 8;
        const auto curves = PhantomCurves(p);
        for (int k : c.present) AddRoiCurve(study, k, curves[size_t(k - 1)], p.pixels[size_t(k - 1)]);
        auto d = Analysis(study);
        EXPECT_EQ(d->initialised, c.nbrROIs > 0) << c.present.size();
        if (c.nbrROIs > 0) {
            EXPECT_EQ(d->roiData.nbrROIs, c.nbrROIs);
        } else {
            EXPECT_EQ(d->ErrorText(), DTPARenographyData::CurvesNotCreatedText(QLatin1String(c.lacking)));
            EXPECT_TRUE(d->ErrorText().startsWith("Renography curves not created! The first processing needs the ROI "
                                                  "curves roi1.c (right kidney), roi2.c (left kidney) and roi3.c "
                                                  "(heart); this study lacks"));
            // Nothing is created for a study without its curves.
            EXPECT_TRUE(DatasetPath(study, "DTPA reno/data").isEmpty());
            EXPECT_FALSE(d->InitData(1));
        }
    }
}

TEST_F(RenoRecordsTest, SixtyFramesGiveNoSecondPhase) {
    const QString study = AddRenoStudy();
    RenoPhantom p;
    p.frames = 60;
    AddPhantom(study, p);
    auto d = Analysis(study);
    ASSERT_TRUE(d->initialised);
    EXPECT_EQ(d->Phase2Points(), 0);
    EXPECT_EQ(d->FitPoints(), 0);
    EXPECT_FLOAT_EQ(d->xAxis2.minimum, 1.0f);
    EXPECT_FLOAT_EQ(d->xAxis2.maximum, 1.0f);
    float y[kRenoCurvePoints];
    for (int k = 1; k <= 3; ++k) {
        d->ReadCurve(k, y);
        for (float v : y) ASSERT_EQ(v, 0.0f);
    }
    // No phase-2 frame for lastFrame to name: it stays at the lowest value a fit range has.
    EXPECT_EQ(d->studyData.lastFrame, 61);
}

// lastFrame always lies within 61 .. min(nbrFrames, 316), whatever the file says.
TEST_F(RenoRecordsTest, LastFrameIsClampedToTheFramesThereAre) {
    struct Case {
        int stored;
        int frames;
        int expected;
    };
    const Case cases[] = {{180, 180, 180}, {1000, 400, 316}, {-5, 180, 61}, {0, 150, 61}, {179, 150, 150}, {100, 60, 61}};
    for (const Case& c : cases) EXPECT_EQ(ClampLastFrame(c.stored, c.frames), c.expected) << c.stored << " " << c.frames;

    QByteArray bytes = RenoScriptFiles().Bytes("current.dat");
    qint32 big = 5000;
    std::memcpy(bytes.data() + DTPADATAOFFSET + 170, &big, 4);
    AddRawDataset(reno, "DTPA reno/data", 16, bytes);
    auto d = Analysis(reno);
    EXPECT_EQ(d->studyData.lastFrame, 180);  // nbrFrames of the file's ROI record
    EXPECT_EQ(d->FitPoints(), 120);
}

TEST_F(RenoRecordsTest, UpdateRebuildsCurvesAndResetsFitsButKeepsPlasmaAndKidneyWords) {
    auto d = Analysis(reno);
    ASSERT_TRUE(d->initialised);
    d->studyData.processed = 1;
    d->studyData.corrFlags = 5;
    d->studyData.kidneyWord = {1 | 0x40000, 0};
    d->plasma.a1 = 123.0f;
    d->uptake[0].uptakeConstant = 0.5f;
    d->windows.firstPass[2].appearance = 9;
    d->corrFactors.bloodCalibration = 1.7f;
    float y[kRenoCurvePoints] = {};
    // A processed result holds the curves of its processing (through slot 99).
    d->WriteCurve(99, y);
    ASSERT_TRUE(d->WriteData());
    d->WriteCurve(65, y);  // a curve the rebuild must bring back

    ASSERT_TRUE(d->InitData(1));
    EXPECT_EQ(d->studyData.processed, 0);
    EXPECT_EQ(d->studyData.corrFlags, 0);
    EXPECT_EQ(d->studyData.kidneyWord[0], 1 | 0x40000);
    EXPECT_EQ(d->studyData.kidneyWord[1], 0);
    EXPECT_FLOAT_EQ(d->plasma.a1, 123.0f);
    EXPECT_FLOAT_EQ(d->uptake[0].uptakeConstant, 0.0f);
    EXPECT_EQ(d->windows.firstPass[2].appearance, 0);
    EXPECT_FLOAT_EQ(d->corrFactors.bloodCalibration, 1.0f);
    d->ReadCurve(65, y);
    EXPECT_GT(y[30], 0.0f);
}

TEST_F(RenoRecordsTest, GfrFactorTakesRegister49Within10To1000) {
    struct Case {
        const char* reg;
        float factor;
    };
    const Case cases[] = {{"250", 250.0f}, {"5", 106.0f}, {"", 106.0f}, {"10", 10.0f}, {"1000", 1000.0f},
                          {"1000.5", 106.0f}, {"abc", 106.0f}, {" 80 ml", 80.0f}};
    auto d = Analysis(reno);
    d->corrFactors.bloodCalibration = 1.5f;
    ScratchpadRegisters regs;
    for (const Case& c : cases) {
        regs.PutSPRegister(49, QLatin1String(c.reg));
        EXPECT_FLOAT_EQ(d->GetUItoGFRfactor(regs), 1.5f * c.factor) << c.reg;
    }
}

TEST_F(RenoRecordsTest, ScratchpadRegistersHoldTheRecordsInTheirFormats) {
    auto d = Analysis(reno);
    d->uptake = {};
    d->uptake[0].uptakeConstant = 1.23456f;
    // A kidney's transit is reported only with uptake.
    d->uptake[1].uptakeConstant = 0.5f;
    d->uptake[1].rpf = 345.6789f;
    d->uptake[1].gfr = 48.0f;
    d->uptake[1].filtrationFraction = 0.2f;
    d->uptake[1].gfrByFraction = 240.0f;
    d->transport[0].fraction = 0.0456f;
    d->transport[1].t2 = 4.5f;
    d->transport[0].pelvisMTT = 1.555f;
    d->circulation[1].delay = 7.125f;
    d->circulation[0].tailTime = 5.0f;
    // A plasma flow is reported only from a fit that describes a kidney: within its window, with
    // a wash-out, with values a kidney has. The right kidney has none stored: no vascular transit
    // either.
    d->circulation[1].fitStart = 8;
    d->circulation[1].fitEnd = 30;
    d->circulation[1].plateau = 3.0f;
    d->circulation[1].tailTime = 5.0f;
    d->corrFactors.patlakIntercept = {0.5f, -0.25f};
    d->corrFactors.lungShift = -0.4f;
    d->corrFactors.bloodCalibration = 1.0f;
    d->studyData.diuresis = 2.25f;
    d->corrFactors.lungScale = std::nanf("");
    d->plasma = {14.0f, 5000.0f, 3000.0f, 9000.0f, 3500.0f, 9100.0f, 0.4f, 0.015f};  // a plasma fit that worked
    ScratchpadRegisters regs;
    d->CopyToScratchpad(regs);
    const std::pair<int, const char*> expected[] = {
        {50, "1.235"}, {51, "0.500"}, {53, "345.679"}, {54, "0.046"}, {59, "4.500"}, {60, "1.55"},
        {63, "7.12"},  {66, ""},      {67, "5.00"},  {68, "0.500"},  {69, "-0.250"}, {72, ""},      {74, "1.000"},
        {75, "-0.40"}, {76, "2.2"},
    };
    for (const auto& [n, text] : expected) EXPECT_EQ(regs.Register(n), QLatin1String(text)) << n;
}

// The four curve datasets and registers 40..46, in counts per second and per mille.
TEST_F(RenoRecordsTest, StoredCurvesAndTheirRegisters) {
    struct Case {
        int frames;
        float uptakeRight;
        float uptakeLeft;
        const char* r41;
        const char* r44;
        const char* r45;
    };
    const Case cases[] = {{180, 0.3f, 0.1f, "50", "75", "25"}, {150, 0.3f, 0.1f, " ", "75", "25"}, {180, 0.0f, 0.0f, "50", "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const QString study = AddRenoStudy();
        RenoPhantom p;
        p.frames = c.frames;
        AddPhantom(study, p);
        auto d = Analysis(study);
        ASSERT_TRUE(d->initialised);
        const int n2 = c.frames - 60;
        float p1[kRenoCurvePoints] = {}, p2[kRenoCurvePoints] = {}, r1[kRenoCurvePoints] = {}, r2[kRenoCurvePoints] = {};
        for (int i = 0; i < 60; ++i) {
            p1[i] = float(i);
            r1[i] = 0.001f * float(60 - i);
        }
        // Phase 2 peaks at point 20 with 2000 (per frame) and holds 1000 at 20 minutes (point 114).
        for (int i = 0; i < n2; ++i) {
            p2[i] = i <= 20 ? 100.0f * i : std::max(1000.0f, 2000.0f - 1000.0f * (i - 20) / 94.0f);
            r2[i] = 0.5f;
        }
        d->WriteCurve(89, p1);
        d->WriteCurve(17, p2);
        d->WriteCurve(90, p1);
        d->WriteCurve(18, p2);
        d->WriteCurve(105, r1);
        d->WriteCurve(33, r2);
        d->uptake[0].kidneyPeakTime = 12.0f;
        d->uptake[1].kidneyPeakTime = 12.0f;
        d->uptake[0].uptakeConstant = c.uptakeRight;
        d->uptake[1].uptakeConstant = c.uptakeLeft;
        d->studyData.diuresis = 1.5f;
        ScratchpadRegisters regs;
        ASSERT_TRUE(d->StoreCurves(regs));
        // The curve datasets go out with the result.
        ASSERT_TRUE(d->CommitResult());

        EXPECT_EQ(regs.Register(40), "4.1");  // (10 * 20 + 60 - 12) / 60 minutes
        EXPECT_EQ(regs.Register(41), c.r41);
        EXPECT_EQ(regs.Register(44), c.r44);
        EXPECT_EQ(regs.Register(45), c.r45);
        EXPECT_EQ(regs.Register(46), "1.5");

        for (const char* name : {"RKCurve", "RKRetCurve"}) {
            const QByteArray bytes = DatasetBytes(study, name);
            ByteReader r(bytes);
            DatasetBlocks b;
            ASSERT_TRUE(ParseBlocks(r, &b)) << name;
            EXPECT_EQ(b.header.type, DatasetTypeCode::Curve);
            EXPECT_EQ(b.header.name, name);
            EXPECT_EQ(b.header.nframes, c.frames);
            EXPECT_EQ(b.header.nphase, 2);
            EXPECT_EQ(b.header.nframephase[0], 60);
            EXPECT_EQ(b.header.nframephase[1], n2);
            EXPECT_FLOAT_EQ(b.header.imphasedur[0], 1.0f);
            EXPECT_FLOAT_EQ(b.header.imphasedur[1], 10.0f);
            EXPECT_EQ(b.patient.patientname, "Kidney^Anna");
            ASSERT_EQ(bytes.size(), DATAOFFSET + 4 * c.frames) << name;
            const std::vector<float> v = FloatsAt(bytes, DATAOFFSET, c.frames);
            const bool kidney = QLatin1String(name) == QLatin1String("RKCurve");
            float mx = 0;
            for (int i = 0; i < c.frames; ++i) {
                const float e = kidney ? (i < 60 ? p1[i] : p2[i - 60] / 10.0f) : 1000.0f * (i < 60 ? r1[i] : r2[i - 60]);
                ASSERT_FLOAT_EQ(v[size_t(i)], e) << name << " " << i;
                mx = std::max(mx, e);
            }
            EXPECT_FLOAT_EQ(b.header.maxvalue, mx);
        }
    }
}

// A long study: the analysis uses its first 316 frames, and so do the curves it stores.
TEST_F(RenoRecordsTest, StoredCurvesOfALongStudyEndAt316Frames) {
    const QString study = AddRenoStudy();
    RenoPhantom p;
    p.frames = 400;
    AddPhantom(study, p);
    auto d = Analysis(study);
    ASSERT_TRUE(d->initialised);
    EXPECT_EQ(d->roiData.nbrFrames, 400);
    EXPECT_EQ(d->Phase2Points(), 256);
    ScratchpadRegisters regs;
    ASSERT_TRUE(d->StoreCurves(regs));
    ASSERT_TRUE(d->CommitResult());
    const QByteArray bytes = DatasetBytes(study, "LKCurve");
    ByteReader r(bytes);
    DatasetBlocks b;
    ASSERT_TRUE(ParseBlocks(r, &b));
    EXPECT_EQ(b.header.nframes, 316);
    EXPECT_EQ(b.header.nframephase[1], 256);
    EXPECT_EQ(bytes.size(), DATAOFFSET + 316 * 4);
}

// Texts are Windows-1252 in their fields, cut so that each keeps its terminating NUL.
TEST_F(RenoRecordsTest, StudyDataTextsAreCutToTheirFields) {
    studydataparam sd;
    sd.patientName = QString(50, QLatin1Char('x'));
    sd.tracer = QString::fromUtf8("Tc \u2192 99m");  // an arrow has no place in Windows-1252
    sd.extraText4 = QString::fromUtf8("é");
    ByteWriter w;
    SerializeStudyData(w, sd);
    const QByteArray bytes = w.data();
    ASSERT_EQ(bytes.size(), 214);
    EXPECT_EQ(bytes.left(36), QByteArray(35, 'x') + QByteArray(1, '\0'));
    EXPECT_EQ(bytes.mid(154, 16), QByteArray("Tc ? 99m") + QByteArray(8, '\0'));  // tracer at 154
    EXPECT_EQ(uint8_t(bytes[204]), 0xE9);  // extraText4 at 204
    ByteReader r(bytes);
    studydataparam back;
    ASSERT_TRUE(ParseStudyData(r, 403, &back));
    EXPECT_EQ(back.patientName, QString(35, QLatin1Char('x')));
    EXPECT_EQ(back.extraText4, QString::fromUtf8("é"));
}

TEST_F(RenoRecordsTest, NoCurvesAreStoredWhenTheSettingIsOff) {
    ws.SetIni("Renography", "storecurves", "0");
    auto d = Analysis(reno);
    ScratchpadRegisters regs;
    d->StoreCurves(regs);
    EXPECT_TRUE(DatasetPath(reno, "RKCurve").isEmpty());
    EXPECT_TRUE(regs.Register(46).isEmpty());
}

TEST_F(RenoRecordsTest, ReportNumberFormatsNeedOneFloatingConversion) {
    // An application text file of its own: the shipped one has its captions already.
    settings().ApplTextFilename = ws.Home() + QStringLiteral("/formats.dk");
    QFile dk(settings().ApplTextFilename);
    ASSERT_TRUE(dk.open(QIODevice::WriteOnly));
    dk.write("\n[DTPARenography]\n19=%5.1f\n20=%d\n21=%s\n22=%.1f %.1f\n23=GFR %.0f ml/min\n24=abc\n25=%n\n26=%%\n27=%-8.2e\n"
             "28=\"%.2f\"\n29=EOT\n");
    dk.close();
    auto d = Analysis(reno);
    const std::pair<int, const char*> cases[] = {{19, "%5.1f"}, {20, "%.1f"}, {21, "%.1f"}, {22, "%.1f"}, {23, "GFR %.0f ml/min"},
                                                 {24, "%.1f"},  {25, "%.1f"}, {26, "%.1f"}, {27, "%-8.2e"}, {28, "%.2f"}};
    for (const auto& [k, format] : cases) EXPECT_EQ(d->ReportFormat(k), QLatin1String(format)) << k;
    EXPECT_EQ(d->reportText.size(), 29);
}

TEST_F(RenoRecordsTest, AResultDatasetThatCannotBeOpenedLeavesTheAnalysisUninitialised) {
    // The catalogue names a result file that is no file.
    Dataset ds(ws.Backend());
    StagedDataset f;
    ASSERT_GE(ds.StageDataset(reno, "DTPA reno/data", 16, 0, &f), 0);
    ASSERT_TRUE(ds.CommitDataset(&f));
    const QString path = ds.Path();
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkdir(path));
    auto d = Analysis(reno);
    EXPECT_FALSE(d->initialised);
    EXPECT_TRUE(d->Damaged());
    EXPECT_TRUE(d->ErrorText().startsWith("The file of dataset DTPA reno/data is not a regular file."))
        << d->ErrorText().toStdString();
    EXPECT_EQ(d->fd(), -1);
    QDir().rmdir(path);
}

TEST_F(RenoRecordsTest, AFailedWriteIsToldToTheUser) {
    QStringList messages;
    RenoOptions options = RenoOptions::FromSettings();
    options.message = [&messages](const QString& m) { messages.append(m); };
    auto d = std::make_unique<DTPARenographyData>(reno, 0, &ws.Backend(), options);
    ASSERT_TRUE(d->initialised);
    ASSERT_TRUE(d->PublishNewResult());
    const QByteArray published = DatasetBytes(reno, "DTPA reno/data");
    // The writes go into a staged copy, which now lies on a device that takes no byte.
    float y[kRenoCurvePoints] = {};
    y[3] = 7.0f;
    ASSERT_TRUE(d->WriteCurve(17, y));
    const int full = ::open("/dev/full", O_RDWR);
    ASSERT_GE(full, 0);
    ASSERT_GE(::dup2(full, d->fd()), 0);
    ::close(full);
    EXPECT_FALSE(d->WriteData());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "The renography results could not be written into DTPA reno/data");
    // Nothing of it went out: the listed result is as it was.
    EXPECT_EQ(DatasetBytes(reno, "DTPA reno/data"), published);
    EXPECT_TRUE(DatasetPath(reno, "RKCurve").isEmpty());
}

}  // namespace
}  // namespace scint::renotest

namespace scint::renotest {
namespace {

// A result dataset that cannot be built (a ROI curve cannot be read) is not listed at all: the
// next opening builds it, once the curve can be read.
TEST_F(RenoRecordsTest, AResultDatasetWhoseCurvesWereNeverBuiltIsBuiltWhenOpenedAgain) {
    const QString study = AddRenoStudy();
    RenoPhantom p;
    AddPhantom(study, p);
    // roi2.c is listed but holds no header.
    const QString roi2 = DatasetPath(study, "roi2.c");
    ASSERT_TRUE(QFile::resize(roi2, 0));
    {
        auto d = Analysis(study);
        EXPECT_FALSE(d->initialised);
        EXPECT_EQ(d->ErrorText(), DTPARenographyData::CurvesNotCreatedText("roi2.c cannot be read"));
    }
    EXPECT_TRUE(DatasetPath(study, "DTPA reno/data").isEmpty());  // nothing half-made is listed
    {
        auto d = Analysis(study);
        EXPECT_FALSE(d->initialised);
        EXPECT_EQ(d->ErrorText(), DTPARenographyData::CurvesNotCreatedText("roi2.c cannot be read"));
    }
    // With the curve readable again, the curves are built.
    AddRoiCurve(study, 2, PhantomCurves(p)[1], p.pixels[1]);
    auto d = Analysis(study);
    ASSERT_TRUE(d->initialised) << d->ErrorText().toStdString();
    EXPECT_EQ(d->roiData.nbrROIs, 3);
    EXPECT_EQ(d->roiData.nbrFrames, 180);
    EXPECT_EQ(d->studyData.patientName, "Kidney^Anna");
    float heart[kRenoCurvePoints];
    ASSERT_TRUE(d->ReadCurve(3, heart));
    EXPECT_GT(heart[30], 0.0f);
}


// Indices and times of a damaged file are kept on their axes. (A stored field that is no number
// makes the result a damaged one: test_renosave.cpp.)
TEST_F(RenoRecordsTest, StoredIndicesAndTimesOutsideTheirAxesAreKeptOnThem) {
    QByteArray bytes = RenoScriptFiles().Bytes("current.dat");
    const auto put = [&bytes](int offset, auto value) { std::memcpy(bytes.data() + offset, &value, 4); };
    // The records start at 512 + 214: the ROI record (72 bytes), then the window record.
    constexpr int windows = 726 + 72, plasma = windows + 136, circulation = plasma + 64;
    put(windows + 8, qint32(1000));                   // firstPass[0].fitEnd
    put(windows + 12, qint32(-7));                    // firstPass[1].appearance
    put(windows + 112 + 12, qint32(0x7fffffff));      // uptakeWindow[1].end
    put(windows + 112 + 8, qint32(-0x7fffffff - 1));  // uptakeWindow[1].start
    put(circulation + 4, qint32(0x7fffffff));                         // circulation[0].fitEnd
    put(circulation + 8, -1.0e30f);                                   // circulation[0].delay
    put(circulation + 48, qint32(-3));                                // circulation[1].fitStart
    put(circulation + 48 + 8, 3.0e30f);                               // circulation[1].delay
    AddRawDataset(reno, "DTPA reno/data", 16, bytes);
    auto d = Analysis(reno);
    ASSERT_TRUE(d->initialised) << d->ErrorText().toStdString();
    EXPECT_EQ(d->windows.firstPass[0].fitEnd, 59);
    EXPECT_EQ(d->windows.firstPass[1].appearance, 0);
    EXPECT_EQ(d->windows.firstPass[1].fitEnd, 31);  // in range: as stored
    EXPECT_EQ(d->windows.uptakeWindow[1].end, 255);
    EXPECT_EQ(d->windows.uptakeWindow[1].start, 0);
    EXPECT_EQ(d->windows.uptakeWindow[0].end, 12);
    EXPECT_FLOAT_EQ(d->plasma.a1, 900.0f);
    EXPECT_FLOAT_EQ(d->plasma.a2, 450.5f);
    EXPECT_EQ(d->circulation[0].fitEnd, 60);
    EXPECT_EQ(d->circulation[0].fitStart, 5);
    EXPECT_FLOAT_EQ(d->circulation[0].delay, -2620.0f);
    EXPECT_EQ(d->circulation[1].fitStart, 0);
    EXPECT_EQ(d->circulation[1].fitEnd, 27);
    EXPECT_FLOAT_EQ(d->circulation[1].delay, 2620.0f);
}

// Each value the report prints is told impossible above its ceiling, and below 0 where the analysis
// never writes a negative value, of either kidney; nothing a kidney can have reaches them (a
// hyperfiltrating kidney, an obstructed one whose pelvis drains over days, a vascular transit of
// a minute), nor what the circulation fit writes when it fails (a negative height: the 8-ROI
// phantom's right kidney without background correction gets a renal plasma flow of -235 ml/min).
TEST(RenoImpossibleValues, EachPrintedValueIsBoundedAndRealKidneysPass) {
    RenoRecords extreme;
    for (int k = 0; k < 2; ++k) {
        extreme.uptake[size_t(k)].gfr = 300.0f;
        extreme.uptake[size_t(k)].gfrByFraction = 2500.0f;
        extreme.uptake[size_t(k)].uptakeConstant = 30.0f;
        extreme.uptake[size_t(k)].rpf = 200.0f;
        extreme.circulation[size_t(k)].plateau = 40.0f;
        extreme.circulation[size_t(k)].tailTime = 60.0f;
        extreme.transport[size_t(k)].t1 = 30.0f;
        extreme.transport[size_t(k)].t2 = 60.0f;
        extreme.transport[size_t(k)].pelvisMTT = 10000.0f;
        extreme.transport[size_t(k)].pelvis2MTT = 10000.0f;
    }
    EXPECT_EQ(RenoImpossibleValue(extreme), QString());
    EXPECT_EQ(RenoImpossibleValue(RenoRecords()), QString());
    struct Field {
        const char* what;
        float* (*at)(RenoRecords&, int);
        float ceiling;
        const char* unit;
        bool negativeWritten;  // the circulation fit writes negative values when it fails
    };
    const Field fields[] = {
        {"GFR", [](RenoRecords& r, int k) { return &r.uptake[size_t(k)].gfr; }, 1e5f, " ml/min", false},
        {"renal plasma flow", [](RenoRecords& r, int k) { return &r.uptake[size_t(k)].gfrByFraction; }, 1e5f, " ml/min", true},
        {"uptake constant", [](RenoRecords& r, int k) { return &r.uptake[size_t(k)].uptakeConstant; }, 1e5f, "", false},
        {"plasma flow constant", [](RenoRecords& r, int k) { return &r.uptake[size_t(k)].rpf; }, 1e5f, "", true},
        {"vascular plateau time", [](RenoRecords& r, int k) { return &r.circulation[size_t(k)].plateau; }, 6e6f, " s", true},
        {"vascular tail time", [](RenoRecords& r, int k) { return &r.circulation[size_t(k)].tailTime; }, 6e6f, " s", true},
        {"first parenchymal transit time", [](RenoRecords& r, int k) { return &r.transport[size_t(k)].t1; }, 1e5f, " min", false},
        {"second parenchymal transit time", [](RenoRecords& r, int k) { return &r.transport[size_t(k)].t2; }, 1e5f, " min", false},
        {"pelvic transit time", [](RenoRecords& r, int k) { return &r.transport[size_t(k)].pelvisMTT; }, 1e5f, " min", false},
        {"second pelvic transit time", [](RenoRecords& r, int k) { return &r.transport[size_t(k)].pelvis2MTT; }, 1e5f, " min",
         false},
    };
    for (const Field& f : fields) {
        const float lowest = f.negativeWritten ? -f.ceiling : 0.0f;
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(std::string(f.what) + (k ? " left" : " right"));
            for (const float ok : {lowest, 0.0f, f.ceiling}) {
                RenoRecords r = extreme;
                *f.at(r, k) = ok;
                EXPECT_EQ(RenoImpossibleValue(r), QString()) << ok;
            }
            for (const float bad : {std::nextafter(lowest, -1e38f), std::nextafter(f.ceiling, 1e38f)}) {
                RenoRecords r = extreme;
                *f.at(r, k) = bad;
                EXPECT_EQ(RenoImpossibleValue(r),
                          QStringLiteral("its %1 of the %2 kidney (%3%4) lies outside %5 to %6%4")
                              .arg(QLatin1String(f.what), QLatin1String(k ? "left" : "right"),
                                   QString::number(double(bad), 'g', 6), QLatin1String(f.unit),
                                   QString::number(double(lowest), 'f', 0), QString::number(double(f.ceiling), 'f', 0)));
            }
        }
    }
}

// A curve slot write that failed (in a stage or a dialog) is left for the function that commits
// the step; storing the curve datasets does not swallow it.
TEST_F(RenoRecordsTest, StoringTheCurvesLeavesAnEarlierFailedSlotWriteToTheCaller) {
    for (const bool store : {true, false}) {
        SCOPED_TRACE(store);
        ws.SetIni("Renography", "storecurves", store ? "1" : "0");
        QStringList messages;
        RenoOptions options = RenoOptions::FromSettings();
        options.message = [&messages](const QString& m) { messages.append(m); };
        auto d = std::make_unique<DTPARenographyData>(reno, 0, &ws.Backend(), options);
        ASSERT_TRUE(d->initialised);
        // The slot write goes to a descriptor that takes no write, then the file is back.
        const int kept = ::dup(d->fd());
        const int readOnly = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(::dup2(readOnly, d->fd()), 0);
        float y[kRenoCurvePoints] = {};
        EXPECT_FALSE(d->WriteCurve(89, y));
        ASSERT_GE(::dup2(kept, d->fd()), 0);
        ::close(kept);
        ::close(readOnly);
        ScratchpadRegisters regs;
        EXPECT_TRUE(d->StoreCurves(regs));
        EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
        EXPECT_TRUE(d->TakeWriteError());
        EXPECT_FALSE(d->TakeWriteError());
    }
}

// A result that cannot be published (its name now leads to a directory) is told; the analysis goes
// on with the result it has, and what it writes afterwards goes out once the name is free again.
TEST_F(RenoRecordsTest, AFailedReopeningKeepsTheResultFileInUse) {
    QStringList messages;
    RenoOptions options = RenoOptions::FromSettings();
    options.message = [&messages](const QString& m) { messages.append(m); };
    auto d = std::make_unique<DTPARenographyData>(reno, 0, &ws.Backend(), options);
    ASSERT_TRUE(d->initialised);
    ASSERT_TRUE(d->PublishNewResult());
    ASSERT_EQ(d->studyData.processed, 0);
    const QString path = DatasetPath(reno, "DTPA reno/data");
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_FALSE(d->WriteData());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "The renography results could not be written into DTPA reno/data");
    EXPECT_GE(d->fd(), 0);
    float y[kRenoCurvePoints] = {};
    y[3] = 7.0f;
    EXPECT_TRUE(d->WriteCurve(17, y));
    float back[kRenoCurvePoints];
    ASSERT_TRUE(d->ReadCurve(17, back));
    EXPECT_EQ(back[3], 7.0f);
    EXPECT_FALSE(d->TakeWriteError());
    ASSERT_TRUE(QDir().rmdir(path));
    EXPECT_TRUE(d->WriteData());
    EXPECT_EQ(messages.size(), 1);
    // The write made after the failure went out with it.
    const QByteArray bytes = DatasetBytes(reno, "DTPA reno/data");
    ASSERT_GE(bytes.size(), RenoSlotOffset(18));
    EXPECT_EQ(FloatsAt(bytes, RenoSlotOffset(17), kRenoCurvePoints)[3], 7.0f);
}

// Curve datasets need the study's blocks of the result dataset: without them none is stored.
TEST_F(RenoRecordsTest, NoCurveIsStoredWithoutTheResultDatasetsBlocks) {
    QStringList messages;
    RenoOptions options = RenoOptions::FromSettings();
    options.storerenocurves = true;
    options.message = [&messages](const QString& m) { messages.append(m); };
    auto d = std::make_unique<DTPARenographyData>(reno, 0, &ws.Backend(), options);
    ASSERT_TRUE(d->initialised);
    // The file is cut inside its blocks.
    ASSERT_EQ(::ftruncate(d->fd(), 100), 0);
    ScratchpadRegisters regs;
    EXPECT_FALSE(d->StoreCurves(regs));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "The renography curves could not all be stored");
    for (const char* name : {"RKCurve", "LKCurve", "RKRetCurve", "LKRetCurve"}) EXPECT_TRUE(DatasetPath(reno, name).isEmpty()) << name;
}
}  // namespace
}  // namespace scint::renotest
