#include "renography/renodata.h"

#include "admin/createdatasetdlg.h"
#include "display/sourcefaults.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "protocol/scratchpad.h"
#include "quantitation/curves.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/studyinfo.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace scint {

const QString DTPARenographyData::kCurvesNotCreated = QStringLiteral("Renography curves not created!");
const QString DTPARenographyData::kCurvesNotStored = QStringLiteral("The renography curves could not all be stored");

QString DTPARenographyData::CurvesNotCreatedText(const QString& lacking) {
    QString text = kCurvesNotCreated +
                   QStringLiteral(" The first processing needs the ROI curves roi1.c (right kidney), roi2.c (left kidney) "
                                  "and roi3.c (heart)");
    if (!lacking.isEmpty()) text += QStringLiteral("; ") + lacking;
    return text + QStringLiteral(". Make them with Curves \u203a Create curves \u203a \"Create curves from ROI's\".");
}

namespace {

constexpr int kMaxRois = 8;
constexpr int kCaptions = 42;

// The ROI curve dataset of ROI k (1..8).
QString RoiCurveName(int k) { return QStringLiteral("roi%1.c").arg(k); }

// A register text of a value, empty when the value is no number.
QString RegisterText(const char* format, double value) {
    if (!std::isfinite(value)) return QString();
    return CFormat(format, value);
}

// The indices and times of the records as the dialogs and fits can set them: a damaged or
// foreign file cannot put a cursor or an index outside its axis.
void KeepRecordsInRange(RenoRecords& r) {
    for (auto& p : r.windows.firstPass)
        for (int32_t* v : {&p.appearance, &p.fitStart, &p.fitEnd}) *v = std::clamp(*v, 0, kRenoPhase1Frames - 1);
    for (auto& u : r.windows.uptakeWindow)
        for (int32_t* v : {&u.start, &u.end}) *v = std::clamp(*v, 0, kRenoCurvePoints - 1);
    // No delay lies beyond the time of the longest study the analysis reads.
    constexpr float kLongestStudySeconds = kRenoPhase1Frames + 10.0f * kRenoCurvePoints;
    for (auto& c : r.circulation) {
        c.fitStart = std::clamp(c.fitStart, 0, kRenoPhase1Frames);
        c.fitEnd = std::clamp(c.fitEnd, 0, kRenoPhase1Frames);
        c.delay = std::clamp(c.delay, -kLongestStudySeconds, kLongestStudySeconds);
    }
}

}  // namespace

QString RenoDatasetName(int studyType) {
    switch (studyType) {
    case kRenoMAG3: return QStringLiteral("MAG3 reno/data");
    case kRenoMRGdDTPA: return QStringLiteral("MR Gd-DTPA reno");
    case kRenoMIBG: return QStringLiteral("MIBG reno");
    default: return QStringLiteral("DTPA reno/data");
    }
}

QString RenoTracer(int studyType) {
    switch (studyType) {
    case kRenoMAG3: return QStringLiteral("99mTc-MAG3");
    case kRenoMRGdDTPA: return QStringLiteral("Gd-DTPA");
    case kRenoMIBG: return QStringLiteral("123I-MIBG");
    default: return QStringLiteral("99mTc-DTPA");
    }
}

QString RenoCaptionSection(int studyType) {
    return studyType == kRenoMAG3 ? QStringLiteral("MAG3Renography") : QStringLiteral("DTPARenography");
}

double RenoDecayConstant(int studyType) {
    // ln 2 / 360 minutes (technetium's six hours); MR and MIBG curves are not corrected.
    return (studyType == kRenoMRGdDTPA || studyType == kRenoMIBG) ? 0.0 : 0.0019254088;
}

float RenoExtravascularShare(int studyType) {
    switch (studyType) {
    case kRenoMAG3: return 0.05f;
    case kRenoMRGdDTPA: return 0.0f;
    case kRenoMIBG: return 0.5f;
    default: return 0.15f;
    }
}

RenoFunctionBounds RenoFunctionBoundsOf(int studyType) {
    switch (studyType) {
    case kRenoMAG3:
        return RenoFunctionBounds{kMostKidneyMag3Clearance, kMostPairMag3Clearance, "one kidney clears at most",
                                  "two kidneys clear at most"};
    // MIBG is no GFR tracer, and no published range of its renal uptake gives a bound; but what a
    // kidney takes up of the blood is at most the plasma that flows through it.
    case kRenoMIBG:
        return RenoFunctionBounds{kMostKidneyPlasmaFlow, 2.0f * kMostKidneyPlasmaFlow,
                                  "of plasma that flows through one kidney at most",
                                  "of plasma that flows through two kidneys at most"};
    default:
        return RenoFunctionBounds{kMostKidneyGfr, kMostPairGfr, "one kidney filters at most", "two kidneys filter at most"};
    }
}

QString RenoFunctionName(int studyType) {
    return studyType == kRenoMAG3 ? QStringLiteral("uptake clearance") : QStringLiteral("GFR");
}

QString RenoBeyondText(double value, double bound, int decimals) {
    // The bound as a note reads it: a bound held in float (5 % as 0.05f) is not 5.0000001.
    const double b = CFormat("%.6g", bound).toDouble();
    QString text;
    for (int d = std::max(decimals, 0); d <= std::max(decimals, 6); ++d) {
        text = CFormat("%.*f", d, value);
        const double shown = text.toDouble();
        if (value > b ? shown > b : value < b ? shown < b : true) break;
    }
    return text;
}

int ClampLastFrame(int lastFrame, int nbrFrames) {
    const int hi = std::max(kRenoPhase1Frames + 1, std::min(nbrFrames, kRenoMaxFrames));
    return std::clamp(lastFrame, kRenoPhase1Frames + 1, hi);
}

RenoOptions RenoOptions::FromSettings() {
    RenoOptions o;
    o.storerenocurves = settings().storerenocurves;
    o.renolearnmode = settings().renolearnmode;
    o.kidneytransportcalmode = settings().kidneytransportcalmode;
    o.mlpersec = settings().mlpersec;
    o.dateformat = settings().dateformat;
    return o;
}

// ---------------------------------------------------------------- construction

DTPARenographyData::DTPARenographyData(const QString& id, int type, Backend* backend, RenoOptions options)
    : studyID(id), backend_(backend), options_(std::move(options)) {
    studyType = (type >= 0 && type <= 3) ? type : kRenoDTPA;
    reportText = GetApplicationText(RenoCaptionSection(studyType), kCaptions);
    DTPAdatasetname = RenoDatasetName(studyType);
    graph1 = std::make_unique<Cartesian>(0, 0);
    graph2 = std::make_unique<Cartesian>(500, 0);
    xAxis1 = {40, 450, 480, 4, 0.0f, 60.0f, QStringLiteral("%.0f"), QStringLiteral("Time in sec"), 0, 0xFFFFFFFF};
    yAxis1 = {39, 449, 400, 4, 0.0f, 100.0f, QStringLiteral("%.0f"), QStringLiteral("% of max phase 1"), 1, 0xFFFFFFFF};
    xAxis2 = {40, 450, 480, 4, 1.0f, 21.0f, QStringLiteral("%.0f"), QStringLiteral("Time in min"), 0, 0xFFFFFFFF};
    yAxis2 = {39, 449, 400, 4, 0.0f, 100.0f, QStringLiteral("%.0f"), QStringLiteral("% of max phase 2"), 1, 0xFFFFFFFF};
    SetCurrentKidney(0);
    InitData(0);
}

DTPARenographyData::~DTPARenographyData() {
    // A first processing that did not reach its end is not published as one.
    CancelFirstProcessing();
    if (HasFile()) {
        if (!awaitsNextStart_) WriteData();
        file_.close();
    }
}

void DTPARenographyData::SetCurrentKidney(int kidney) {
    curKidney = kidney == 1 ? 1 : 0;
    curCirculation = &circulation[size_t(curKidney)];
    curUptake = &uptake[size_t(curKidney)];
    curTransport = &transport[size_t(curKidney)];
}

void DTPARenographyData::Status(const QString& text) const {
    if (options_.status) options_.status(text);
}

void DTPARenographyData::Message(const QString& text) const {
    if (options_.message)
        options_.message(text);
    else
        ShowMessage(text);
}

void DTPARenographyData::Pause() {
    if (options_.renolearnmode && pausehook) pausehook();
}

int DTPARenographyData::Phase2Points() const {
    return std::clamp(roiData.nbrFrames - kRenoPhase1Frames, 0, kRenoCurvePoints);
}

int DTPARenographyData::FitPoints() const {
    if (Phase2Points() == 0) return 0;
    return std::clamp(ClampLastFrame(studyData.lastFrame, roiData.nbrFrames) - kRenoPhase1Frames, 0, Phase2Points());
}

int DTPARenographyData::NbrROIs() const { return std::clamp(roiData.nbrROIs, 0, kMaxRois); }

QString DTPARenographyData::ReportFormat(int k) const {
    return SafeNumericFormat(reportText.value(k), NumKind::Floating, QStringLiteral("%.1f"));
}

// ---------------------------------------------------------------- records and file

RenoRecords DTPARenographyData::Records() const {
    RenoRecords r;
    r.roiData = roiData;
    r.windows = windows;
    r.plasma = plasma;
    r.corrFactors = corrFactors;
    r.circulation = circulation;
    r.uptake = uptake;
    r.transport = transport;
    return r;
}

void DTPARenographyData::SetRecords(const RenoRecords& r) {
    roiData = r.roiData;
    windows = r.windows;
    plasma = r.plasma;
    corrFactors = r.corrFactors;
    circulation = r.circulation;
    uptake = r.uptake;
    transport = r.transport;
}

bool DTPARenographyData::Writable() {
    if (stage_.isOpen()) return true;
    if (!file_.isOpen()) return false;
    const qint64 size = file_.size();
    StagedDataset copy;
    // A copy of the whole published file: what the analysis does not write stays as it was. A
    // copy that came out shorter or without the dataset's blocks is no copy of the result.
    DatasetBlocks blocks;
    if (size < 0 || !Stage(&copy) || !CopyFileData(file_.fd(), copy.fd()) || copy.file.size() != size ||
        !ReadBlocks(copy.fd(), &blocks))
        return false;
    stage_ = std::move(copy);
    return true;
}

bool DTPARenographyData::WriteAt(int64_t offset, const QByteArray& bytes) {
    if (Writable() && WriteBytesAt(Fd(), bytes, offset)) return true;
    writeerror_ = true;
    return false;
}

bool DTPARenographyData::TakeWriteError() {
    const bool e = writeerror_;
    writeerror_ = false;
    return e;
}

bool DTPARenographyData::ReadStudyDataInfo() {
    if (!HasFile()) return false;
    DatasetBlocks b;
    if (!ReadBlocks(Fd(), &b)) return false;
    const int size = StudyDataSize(b.fileVer);
    QByteArray bytes(size + kRenoRecordsSize, '\0');
    ReadAtZeroFilled(Fd(), bytes.data(), bytes.size(), DTPADATAOFFSET);
    ByteReader r(bytes);
    studydataparam d;
    RenoRecords rec;
    if (!ParseStudyData(r, b.fileVer, &d) || !ParseRenoRecords(r, &rec)) return false;
    KeepRecordsInRange(rec);
    fileVer_ = b.fileVer;
    patient = b.patient;
    studyData = d;
    SetRecords(rec);
    studyData.lastFrame = ClampLastFrame(studyData.lastFrame, roiData.nbrFrames);
    // A plasma flow stored by an earlier version has no SD: the resamples give it now, whatever
    // the verdict, so that the report and the circulation dialog judge the flow with the SD they
    // both show. A stored response without a wash-out is judged as a fit now judges one. Nothing
    // is written, and no stored value changes.
    const int current = curKidney;
    for (int k = 0; k < 2; ++k) {
        storedWashOut_[size_t(k)] = StoredWashOut();
        if (!KidneyPresent(k) || !(uptake[size_t(k)].rpf > 0.0f)) continue;
        if (uptake[size_t(k)].gfrByFractionError == 0.0f) StoredFlowSd(k);
        if (circulation[size_t(k)].tailTime < kShortestWashOut - kWashOutMargin) JudgeStoredWashOut(k);
    }
    SetCurrentKidney(current);
    return true;
}

bool DTPARenographyData::WriteStudyDataInfo() {
    if (!HasFile()) return false;
    if (!Writable()) {
        writeerror_ = true;
        return false;
    }
    DatasetBlocks b;
    if (!ReadBlocks(Fd(), &b)) {
        writeerror_ = true;
        return false;
    }
    // The patient block carries the current version text from now on; the study block and the
    // header follow it into the current layout, so that the file says what it holds.
    b.patient = patient;
    if (!WriteBlocks(Fd(), &b)) {
        writeerror_ = true;
        return false;
    }
    patient = b.patient;
    fileVer_ = b.fileVer;
    ByteWriter w;
    SerializeStudyData(w, studyData);
    SerializeRenoRecords(w, Records());
    return WriteAt(DTPADATAOFFSET, w.data());
}

bool DTPARenographyData::ReadCurve(int k, float* y) const {
    std::fill(y, y + kRenoCurvePoints, 0.0f);
    if (!HasFile() || k < 1 || k > kRenoMaxSlot) return false;
    char bytes[kRenoSlotBytes];
    ReadAtZeroFilled(Fd(), bytes, kRenoSlotBytes, RenoSlotOffset(k));
    ByteReader r(bytes, kRenoSlotBytes);
    for (int i = 0; i < kRenoCurvePoints; ++i) {
        const float v = r.f32();
        // A slot is numbers the analysis wrote: anything else reads as 0.
        y[i] = std::isfinite(v) ? v : 0.0f;
    }
    return true;
}

bool DTPARenographyData::WriteCurve(int k, const float* y) {
    if (!HasFile() || k < 1 || k > kRenoMaxSlot) return false;
    ByteWriter w;
    for (int i = 0; i < kRenoCurvePoints; ++i) w.f32(std::isfinite(y[i]) ? y[i] : 0.0f);
    return WriteAt(RenoSlotOffset(k), w.data());
}

bool DTPARenographyData::WriteData() {
    if (!HasFile()) return false;
    // The staged result goes out whole with its curves, or not at all: the first processing's
    // marked processed in the same write as its records. A curve slot that could not be written
    // leaves it unpublished.
    const bool isNew = !file_.isOpen();
    const bool first = firstProcessing_ || isNew;
    if (firstProcessing_) studyData.processed = 1;
    firstProcessing_ = false;
    bool ok = WriteStudyDataInfo() && !writeerror_;
    // The first write of an analysis not processed yet renews the result's time; the mark
    // itself goes with the next write. A new result's first write only lists it: nothing has
    // processed it.
    const bool renew = first || !studyData.processed;
    if (!studyData.processed && !isNew) studyData.processed = 1;
    ok = ok && PublishStaged(renew);
    if (!ok) {
        // A result refused for what it holds says so: the disk is not at fault.
        const QString why = unpublishable_.isEmpty() ? QString() : QStringLiteral(": ") + unpublishable_;
        // The analysis is what is stored, not what failed to go out: a first processing whose
        // result was not published leaves the analysis unprocessed, its reviews and report off.
        Reread();
        Message(QStringLiteral("The renography results could not be written into %1").arg(DTPAdatasetname) + why);
    }
    return ok;
}

bool DTPARenographyData::CommitResult() {
    if (firstProcessing_) return true;
    if (!HasFile()) return false;
    // A new result goes out with its first write; one written again keeps its time.
    // A step whose curve slots were not all written is not published; the failed write stays for
    // the caller, who tells it apart from a result that could not be published.
    const bool slotLost = writeerror_;
    if (!slotLost && WriteStudyDataInfo() && !writeerror_ && PublishStaged(!file_.isOpen())) return true;
    Reread();
    writeerror_ = slotLost;
    return false;
}

bool DTPARenographyData::Stage(StagedDataset* stage) {
    if (!backend_) return false;
    Dataset catalogue(*backend_);
    return catalogue.StageDataset(studyID, DTPAdatasetname, DatasetTypeCode::Renography(studyType), 1, stage) >= 0;
}

bool DTPARenographyData::PublishStaged(bool renewTime) {
    unpublishable_.clear();
    if (!backend_ || !stage_.isOpen() || awaitsNextStart_) return false;
    // Only a result that opens whole goes out: one marked processed holds the curves of its
    // processing, whatever the analysis holds in memory.
    if (!ResultDamage(stage_.fd()).isEmpty()) {
        // A value no kidney has (a GFR from a heart curve that does not follow the blood) is
        // what the user can act on.
        unpublishable_ = RenoImpossibleValue(Records());
        return false;
    }
    Dataset catalogue(*backend_);
    if (!renewTime && stage_.Existed()) stage_.KeepTime();
    // The result and the curve datasets made from it go out as one.
    StagedSet set;
    set.Add(std::move(stage_));
    set.Add(std::move(curves_));
    if (!catalogue.CommitDatasets(&set)) {
        awaitsNextStart_ = catalogue.LeftForNextStart() || catalogue.OutcomeUnknown();
        return false;
    }
    // The published file replaced the one the analysis had open.
    file_ = DatasetFile::Open(catalogue.GetFilename(studyID, DTPAdatasetname, 0), DatasetFile::ReadOnly);
    return file_.isOpen();
}

bool DTPARenographyData::BeginFirstProcessing() {
    if (!HasFile()) return false;
    if (!Writable()) return false;
    // A new result not yet published is staged already, and goes out with this processing.
    firstProcessing_ = true;
    return true;
}

bool DTPARenographyData::PublishNewResult() {
    if (!stage_.isOpen() || file_.isOpen() || firstProcessing_) return true;
    if (!writeerror_ && PublishStaged()) return true;
    Reread();
    return false;
}

void DTPARenographyData::CancelFirstProcessing() {
    if (!firstProcessing_) return;
    firstProcessing_ = false;
    curves_.Clear();
    if (!file_.isOpen()) return;  // a new result keeps its stage until its first write
    stage_ = StagedDataset();
    TakeWriteError();
    ReadStudyDataInfo();
}

QString DTPARenographyData::DamageText(const QString& what) const {
    return QStringLiteral("The renography result %1 is damaged: %2").arg(DTPAdatasetname, what);
}

void DTPARenographyData::SetDamaged(const QString& told) {
    damage_ = told;
    error_ = told + QLatin1String(told.endsWith(QLatin1Char('.')) ? " " : ". ") + QStringLiteral("Choose \"Update curves\" and then \"First processing..\" to build it again.");
    // Nothing of it is shown, reported or written back.
    file_.close();
    stage_ = StagedDataset();
    curves_.Clear();
    firstProcessing_ = false;
    studyData = studydataparam();
    SetRecords(RenoRecords());
    initialised = false;
}

QString DTPARenographyData::ResultDamage(int fd) {
    struct stat st;
    const qint64 total = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
    const qint64 size = std::min<qint64>(total, kRenoLayoutBytes);
    const QByteArray bytes = size >= 0 && ::lseek(fd, 0, SEEK_SET) == 0 ? ReadBytes(fd, qsizetype(size)) : QByteArray();
    if (size < 0 || bytes.size() != size) return QStringLiteral("its file cannot be read");
    return RenoResultDamage(bytes, total);
}

bool DTPARenographyData::OpenPublished(const QString& path) {
    // Read as it is published; every write goes into a staged copy. What stands under the listed
    // name is opened as every dataset reader opens it: nothing that is no regular file, told as
    // they tell it.
    file_ = DatasetFile::Open(path, DatasetFile::ReadOnly);
    if (!file_.isOpen()) {
        SetDamaged(DatasetOpenFault(path, file_.error()));
        return false;
    }
    // A result cut short or holding what the analysis never writes is said so and left as it is:
    // only the user builds it again.
    if (const QString what = ResultDamage(file_.fd()); !what.isEmpty()) {
        SetDamaged(DamageText(what));
        return false;
    }
    return true;
}

void DTPARenographyData::Reread() {
    stage_ = StagedDataset();
    curves_.Clear();
    firstProcessing_ = false;
    writeerror_ = false;
    // The result as the catalogue lists it now: the earlier one, or the new one where the failure
    // came after it took its name; none for a result never published. Where its name holds no
    // whole result (something put there that is no regular file), the file in use stays: it is
    // what this workstation last published, and the next write goes out over what stands there.
    const QString path = backend_ ? Dataset(*backend_).GetFilename(studyID, DTPAdatasetname, 0) : QString();
    DatasetFile listed = path.isEmpty() ? DatasetFile() : DatasetFile::Open(path, DatasetFile::ReadOnly);
    if (listed.isOpen() && ResultDamage(listed.fd()).isEmpty()) file_ = std::move(listed);
    else if (path.isEmpty()) file_.close();
    if (file_.isOpen() && ReadStudyDataInfo()) {
        initialised = true;
        return;
    }
    // Nothing of the analysis in memory outlives a write that did not go out.
    file_.close();
    studyData = studydataparam();
    SetRecords(RenoRecords());
    initialised = false;
}

// ---------------------------------------------------------------- InitData

bool DTPARenographyData::InitData(int mode) {
    error_.clear();
    if (!backend_) {
        error_ = CurvesNotCreatedText(QString());
        return false;
    }
    Dataset catalogue(*backend_);
    QStringList missing;
    for (int k = 1; k <= 3; ++k)
        if (catalogue.GetFilename(studyID, RoiCurveName(k), 0).isEmpty()) missing.append(RoiCurveName(k));
    if (!missing.isEmpty()) {
        const QString names = missing.size() == 1 ? missing[0]
                                                  : missing.mid(0, missing.size() - 1).join(QStringLiteral(", ")) +
                                                        QStringLiteral(" and ") + missing.last();
        error_ = CurvesNotCreatedText(QStringLiteral("this study lacks ") + names);
        return false;
    }
    bool rebuild = false;
    // A result built whole under a temporary name that goes out at once: a damaged one built again.
    bool publish = false;
    const QString damage = damage_;
    const auto fail = [&] {
        stage_ = StagedDataset();
        const QString why = error_;
        if (publish) {
            // Still the damaged result it was.
            SetDamaged(damage);
        } else if (mode != 0) {
            // A rebuild that did not go out leaves the analysis what its result holds, as the
            // window that closes next writes it back.
            Reread();
        } else {
            file_.close();
            initialised = false;
        }
        error_ = why;
        return false;
    };
    if (mode == 0) {
        const bool existed = !catalogue.GetFilename(studyID, DTPAdatasetname, 0).isEmpty();
        file_.close();
        stage_ = StagedDataset();
        firstProcessing_ = false;
        damage_.clear();
        const QString cannot = QStringLiteral("The renography result dataset %1 could not be opened or created").arg(DTPAdatasetname);
        if (!existed) {
            // A new result is made whole under a temporary name: the catalogue lists it from its
            // first write on (the first processing's, at the latest).
            StagedDataset made;
            if (!Stage(&made)) {
                error_ = cannot;
                return fail();
            }
            stage_ = std::move(made);
            if (!BuildNew()) return fail();
            rebuild = true;
        } else if (!OpenPublished(catalogue.GetFilename(studyID, DTPAdatasetname, 0))) {
            return false;
        }
    } else if (mode == 1) {
        if (Damaged()) {
            // Built again from the study and its ROI curves, and published over the damaged
            // file once whole.
            StagedDataset made;
            if (!Stage(&made)) {
                error_ = QStringLiteral("The renography result dataset %1 could not be written").arg(DTPAdatasetname);
                return false;
            }
            stage_ = std::move(made);
            publish = true;
            damage_.clear();
            plasma = renoplasmaparam();
            if (!BuildNew()) return fail();
        } else if (!HasFile()) {
            return InitData(0);
        }
        rebuild = true;
    }
    if (rebuild) {
        if (!BuildCurves()) return fail();
        ResetFits();
        // The study data in memory is what the file holds: it is written with every record.
        studyData.processed = 0;
        studyData.corrFlags = 0;
        if (roiData.nbrFrames >= 61 && roiData.nbrFrames <= 179) studyData.lastFrame = roiData.nbrFrames;
        studyData.lastFrame = ClampLastFrame(studyData.lastFrame, roiData.nbrFrames);
        WriteStudyDataInfo();
    }
    // A result rebuilt ("Update curves") is published whole at once; a new one at its first write.
    const bool commit = stage_.isOpen() && (publish || (file_.isOpen() && rebuild));
    if (!ReadStudyDataInfo() || TakeWriteError() || (commit && !PublishStaged())) {
        error_ = QStringLiteral("The renography result dataset %1 could not be read or written").arg(DTPAdatasetname);
        return fail();
    }
    xAxis2.maximum = 1.0f + float(std::max(0, roiData.nbrFrames - kRenoPhase1Frames)) * 10.0f / 60.0f;
    initialised = true;
    return true;
}

// A new result dataset: the study header's blocks and a study-data record from the study.
bool DTPARenographyData::BuildNew() {
    Dataset catalogue(*backend_);
    if (!CopyStudyHeaderBlocks(catalogue, studyID, Fd(), DTPAdatasetname,
                               DatasetTypeCode::Renography(studyType))) {
        error_ = QStringLiteral("The study has no readable study header for %1").arg(DTPAdatasetname);
        return false;
    }
    studyinfodata info;
    ReadStudyData(DefaultStudyHeaderContext(*backend_), studyID, &info);
    studydataparam d;
    d.processed = 0;
    d.corrFlags = 0;
    d.kidneyWord = {1, 1};
    d.diuresis = 0;
    d.lastFrame = 180;
    d.tracer = RenoTracer(studyType);
    d.patientName = info.patientname;
    d.patientID = info.patientid;
    d.studyName = info.studyname;
    d.studyDate = info.studydate;
    d.studyTime = info.studytime;
    d.height = info.patientheight;
    d.weight = info.patientweight;
    studyData = d;
    DatasetBlocks b;
    if (!ReadBlocks(Fd(), &b)) {
        error_ = QStringLiteral("The renography result dataset %1 could not be read").arg(DTPAdatasetname);
        return false;
    }
    patient = b.patient;
    if (!WriteStudyDataInfo()) {
        error_ = QStringLiteral("The renography result dataset %1 could not be written").arg(DTPAdatasetname);
        return false;
    }
    return true;
}

// The curve slots from roi1.c .. roi8.c, decay-corrected: phase 1 in counts per second
// (slots 65..72), phase 2 in counts per 10-second frame (slots 1..8).
bool DTPARenographyData::BuildCurves() {
    Dataset catalogue(*backend_);
    const double lambda = RenoDecayConstant(studyType);
    int read = 0;
    for (int k = 1; k <= kMaxRois; ++k) {
        const QString path = catalogue.GetFilename(studyID, RoiCurveName(k), 0);
        if (path.isEmpty()) break;
        DatasetFile f = DatasetFile::Open(path);
        DatasetBlocks b;
        if (!f.isOpen() || !ReadBlocks(f.fd(), &b)) break;
        const int n = std::max<int>(0, b.header.nframes);
        // Every stage works on the 60 one-second frames of the first pass.
        if (n < kRenoPhase1Frames) {
            error_ = CurvesNotCreatedText(QStringLiteral("%1 holds %2 frames, fewer than the %3 one-second frames of the "
                                                         "first pass")
                                              .arg(RoiCurveName(k))
                                              .arg(n)
                                              .arg(kRenoPhase1Frames));
            return false;
        }
        // Only the frames the analysis uses are read.
        const int used = std::min(n, kRenoMaxFrames);
        std::vector<char> raw(size_t(used) * 4);
        ReadAtZeroFilled(f.fd(), raw.data(), int64_t(raw.size()), DATAOFFSET);
        ByteReader r(raw.data(), qsizetype(raw.size()));
        std::vector<float> y(static_cast<size_t>(used));
        for (float& v : y) {
            v = r.f32();
            if (!std::isfinite(v)) v = 0.0f;
        }
        std::array<float, kRenoCurvePoints> phase1{}, phase2{};
        for (int j = 0; j < std::min(used, kRenoPhase1Frames); ++j)
            phase1[size_t(j)] = float(y[size_t(j)] * std::exp(lambda * j / 60.0));
        for (int j = 0; j + kRenoPhase1Frames < used; ++j)
            phase2[size_t(j)] = float(y[size_t(j + 60)] * std::exp(lambda * (1.0 + 10.0 * j / 60.0)) * 10.0);
        WriteCurve(64 + k, phase1.data());
        WriteCurve(k, phase2.data());
        roiData.roiPixels[size_t(k - 1)] = b.header.npixelsroi;
        roiData.nbrFrames = n;
        ++read;
    }
    if (read < 3) {
        error_ = CurvesNotCreatedText(RoiCurveName(read + 1) + QStringLiteral(" cannot be read"));
        return false;
    }
    roiData.nbrROIs = read;
    return true;
}

void DTPARenographyData::ResetFits() {
    for (auto& p : windows.firstPass) p = {};
    for (auto& u : windows.uptakeWindow) u = {};
    corrFactors = {};
    corrFactors.bloodCalibration = 1.0f;
    for (auto& c : circulation) {
        c.fitStart = c.fitEnd = 0;
        c.delay = c.plateau = c.tailTime = c.extraction = c.scale = 0.0f;
    }
    for (auto& u : uptake) {
        u.kidneyPeakTime = u.uptakeConstant = u.gfr = u.rpf = u.gfrByFraction = u.filtrationFraction = 0.0f;
        u.spare2 = u.spare6 = 0.0f;
    }
    for (auto& t : transport) {
        t.fraction = t.pelvis2Share = t.transportUptake = t.t1 = t.t2 = 0.0f;
        t.pelvis2MTT = t.pelvisMTT = 0.1f;
    }
}

// ---------------------------------------------------------------- registers and curves

float DTPARenographyData::GetUItoGFRfactor(const ScratchpadRegisters& registers) const {
    float f = 106.0f;
    const QString r49 = registers.Register(49);
    if (!r49.trimmed().isEmpty()) {
        const double v = CToFloat(r49);
        if (v >= 10.0 && v <= 1000.0) f = float(v);
    }
    return corrFactors.bloodCalibration * f;
}

void DTPARenographyData::CopyToScratchpad(ScratchpadRegisters& registers) const {
    const auto put = [&registers](int n, const char* format, double value) {
        registers.PutSPRegister(n, RegisterText(format, value));
    };
    for (int k = 0; k < 2; ++k) {
        const auto& u = uptake[size_t(k)];
        const auto& t = transport[size_t(k)];
        const auto& c = circulation[size_t(k)];
        put(50 + k, "%.3f", u.uptakeConstant);
        put(52 + k, "%.3f", u.rpf);
        put(54 + k, "%.3f", t.fraction);
        put(56 + k, "%.3f", t.t1);
        put(58 + k, "%.3f", t.t2);
        put(60 + k, "%.2f", t.pelvisMTT);
        put(62 + k, "%.2f", c.delay);
        put(64 + k, "%.2f", c.plateau);
        put(66 + k, "%.2f", c.tailTime);
        put(68 + k, "%.3f", corrFactors.patlakIntercept[size_t(k)]);
        put(70 + k, "%.3f", corrFactors.extravascular[size_t(k)]);
    }
    put(72, "%.3f", corrFactors.lungScale);
    put(73, "%.3f", corrFactors.heartExtravascular);
    put(74, "%.3f", corrFactors.bloodCalibration);
    put(75, "%.2f", corrFactors.lungShift);
    put(76, "%.1f", studyData.diuresis);
    for (int k = 0; k < 2; ++k) {
        if (!KidneyPresent(k)) continue;
        // A kidney without uptake has no transport fit: no transit to report.
        if (!HasTransportUptake(k))
            for (int n : {54, 56, 58, 60}) registers.PutSPRegister(n + k, QString());
        // The registers carry no value the report leaves blank: no plasma flow where it prints
        // none (without a GFR, without uptake, from a fit that describes no kidney or gives a
        // value no kidney has), nor the plateau and tail time of a vascular transit it leaves out.
        const RenoKidneyVerdict verdict = KidneyVerdict(k);
        if (!verdict.FlowPrinted()) registers.PutSPRegister(52 + k, QString());
        if (verdict.noUptake || verdict.undetermined)
            for (int n : {64, 66}) registers.PutSPRegister(n + k, QString());
    }
    if (Phase2Points() == 0) {
        // Without a second phase there is no uptake, transport or extravascular fit to report.
        for (int n : {50, 51, 54, 55, 56, 57, 58, 59, 60, 61, 68, 69, 70, 71, 73}) registers.PutSPRegister(n, QString());
    } else if (!NoGfrReason().isEmpty()) {
        // No GFR (no plasma curve, or one no kidney has): the uptake constants, whose GFR the
        // report leaves blank, are not numbers to carry on.
        for (int n : {50, 51}) registers.PutSPRegister(n, QString());
    }
}

bool DTPARenographyData::StoreCurves(ScratchpadRegisters& registers) {
    if (!options_.storerenocurves || !backend_ || !HasFile()) return true;
    struct Target {
        const char* name;
        int phase1Slot;
        int phase2Slot;
        bool kidney;
    };
    const Target targets[4] = {{"RKCurve", 89, 17, true}, {"LKCurve", 90, 18, true}, {"RKRetCurve", 105, 33, false},
                               {"LKRetCurve", 106, 34, false}};
    const int n = std::clamp(roiData.nbrFrames, 0, kRenoMaxFrames);
    const int n1 = std::min(n, kRenoPhase1Frames);
    const int n2 = n - n1;

    // The curves of an earlier call not yet published are replaced by these.
    curves_.Clear();
    // The blocks of the curves: the study's, as the result dataset holds them, in the current layout.
    DatasetBlocks blocks;
    if (!ReadBlocks(Fd(), &blocks)) {
        // Curves without the study's blocks would name no patient: none is stored.
        Message(kCurvesNotStored);
        return false;
    }
    // The failures of these writes are told here; a failed curve slot write before them is left
    // for the caller to see.
    bool stored = true;
    const float upR = uptake[0].uptakeConstant, upL = uptake[1].uptakeConstant;
    for (int t = 0; t < 4; ++t) {
        const Target& target = targets[t];
        const int kidney = t % 2;
        // Written whole under a temporary name and published with the result that made it: a kill
        // leaves the curves and the result of one processing, earlier or this one.
        Dataset catalogue(*backend_);
        StagedDataset staged;
        if (catalogue.StageDataset(studyID, QLatin1String(target.name), DatasetTypeCode::Curve, 1, &staged) < 0) {
            stored = false;
            continue;
        }

        std::array<float, kRenoCurvePoints> p1{}, p2{};
        ReadCurve(target.phase1Slot, p1.data());
        ReadCurve(target.phase2Slot, p2.data());
        std::vector<float> values(size_t(n), 0.0f);
        for (int i = 0; i < n1; ++i) values[size_t(i)] = p1[size_t(i)];
        for (int i = 0; i < n2; ++i) values[size_t(n1 + i)] = target.kidney ? p2[size_t(i)] / 10.0f : p2[size_t(i)];
        if (!target.kidney)
            for (float& v : values) v *= 1000.0f;
        float maximum = 0.0f;
        for (float v : values) maximum = std::max(maximum, v);

        NMdataset_entry h = blocks.header;
        h.name = QLatin1String(target.name);
        h.type = DatasetTypeCode::Curve;
        h.nframes = int16_t(n);
        h.nphase = int16_t(n2 > 0 ? 2 : 1);
        h.nframephase = {int16_t(n1), int16_t(n2), 0};
        h.imphasedur = {1.0f, n2 > 0 ? 10.0f : 0.0f, 0.0f};
        h.rangestart = 0.0f;
        h.rangeend = float(n1) + 10.0f * float(n2);
        h.maxvalue = maximum;
        h.minvalue = 0.0f;
        h.npixelsroi = roiData.roiPixels[size_t(kidney)];
        DatasetBlocks out = blocks;
        out.header = h;
        ByteWriter w;
        SerializePatientInfo(w, out.patient);
        SerializeStudyInfo(w, out.study, blocks.fileVer);
        SerializeHeader(w, out.header, blocks.fileVer);
        for (float v : values) w.f32(v);
        if (!WriteBytesAt(staged.fd(), w.data(), 0)) {
            stored = false;
            continue;
        }
        curves_.Add(std::move(staged));

        if (!target.kidney) continue;
        if (n2 <= 0) {
            // Without a second phase there is nothing to read off.
            for (int r : {40 + 2 * kidney, 41 + 2 * kidney, 44 + kidney}) registers.PutSPRegister(r, QString());
            continue;
        }
        // Minutes from the first-pass peak to the phase-2 maximum, the share left at 20 minutes
        // and the split function.
        int m = 0;
        for (int i = 1; i < n2; ++i)
            if (p2[size_t(i)] > p2[size_t(m)]) m = i;
        const float M = p2[size_t(m)] / 10.0f;
        const float W = n >= 175 ? values[174] : 0.0f;
        const float peak = uptake[size_t(kidney)].kidneyPeakTime;
        registers.PutSPRegister(40 + 2 * kidney, RegisterText("%.1f", (10.0 * m + 60.0 - peak) / 60.0));
        registers.PutSPRegister(41 + 2 * kidney, (M > 0 && W > 0) ? RegisterText("%.0f", 100.0 * W / M) : QStringLiteral(" "));
        const double sum = double(upR) + double(upL);
        const double own = kidney == 0 ? upR : upL;
        registers.PutSPRegister(44 + kidney, sum != 0.0 ? RegisterText("%.0f", 100.0 * own / sum) : QString());
    }
    registers.PutSPRegister(46, RegisterText("%.1f", studyData.diuresis));
    if (!stored) {
        // Some curves without the others would go out beside the earlier processing's.
        curves_.Clear();
        Message(kCurvesNotStored);
    }
    return stored;
}

void DTPARenographyData::InitCurvegraph(QPainter* canvas) {
    yAxis1.maximum = 100.0f;
    yAxis2.maximum = 100.0f;
    if (!canvas) return;
    graph1->Axis(canvas, canvas, &xAxis1, &yAxis1);
    graph2->Axis(canvas, canvas, &xAxis2, &yAxis2);
}

}  // namespace scint
