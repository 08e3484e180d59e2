#include "store/studyinfo.h"

#include "platform/codepage.h"
#include "store/config.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/study.h"

#include <unistd.h>

#include <mutex>

namespace scint {
namespace {

// Width of a text field in the file, and how many characters a reader keeps of it.
struct TextField {
    int width;
    int keep;
};
constexpr TextField kPatientname{36, 35};
constexpr TextField kPatientid{16, 16};
constexpr TextField kBirthdate{10, 10};
constexpr TextField kStudyname{36, 35};
constexpr TextField kStudydate{10, 10};
constexpr TextField kStudytime{10, 9};
constexpr TextField kDose{10, 9};
constexpr TextField kIsotope{20, 19};
constexpr TextField kDepartment{30, 29};
constexpr TextField kInitials{10, 9};
constexpr TextField kComment{70, 69};
constexpr TextField kAccessionnumber{20, 19};

QString ReadField(ByteReader& r, TextField f) {
    QByteArray b = r.bytes(f.width);
    const qsizetype nul = b.indexOf('\0');
    if (nul >= 0) b.truncate(nul);
    if (b.size() > f.keep) b.truncate(f.keep);
    return FromAnsi(b);
}

void WriteField(ByteWriter& w, const QString& s, TextField f) { w.text(s, f.width); }

constexpr int kRegisters = 200;
constexpr int kRegisterWidth = 40;
constexpr int kBlockSize = kRegisters * kRegisterWidth;
constexpr int kRegisterChars = kRegisterWidth - 1;

std::mutex& LookupMutex() {
    static std::mutex m;
    return m;
}
ActiveRegisterTableLookup& Lookup() {
    static ActiveRegisterTableLookup lookup;
    return lookup;
}

// One register as 40 bytes: at most 39 Windows-1252 characters, NUL-padded.
QByteArray RegisterBytes(const QString& text) {
    QByteArray b = ToAnsi(QStringView(text).left(kRegisterChars));
    b.resize(kRegisterWidth, '\0');
    return b;
}

}  // namespace

void SerializeStudyInfoData(ByteWriter& w, const studyinfodata& info) {
    WriteField(w, info.patientname, kPatientname);
    WriteField(w, info.patientid, kPatientid);
    WriteField(w, info.birthdate, kBirthdate);
    w.i16(info.patientheight);
    w.i16(info.patientweight);
    WriteField(w, info.studyname, kStudyname);
    WriteField(w, info.studydate, kStudydate);
    WriteField(w, info.studytime, kStudytime);
    WriteField(w, info.dose, kDose);
    WriteField(w, info.isotope, kIsotope);
    WriteField(w, info.department, kDepartment);
    WriteField(w, info.initials, kInitials);
    WriteField(w, info.comment, kComment);
    WriteField(w, info.accessionnumber, kAccessionnumber);
}

bool ParseStudyInfoData(ByteReader& r, studyinfodata* info) {
    if (!r.need(kStudyInfoSize)) return false;
    studyinfodata v;
    v.patientname = ReadField(r, kPatientname);
    v.patientid = ReadField(r, kPatientid);
    v.birthdate = ReadField(r, kBirthdate);
    v.patientheight = r.i16();
    v.patientweight = r.i16();
    v.studyname = ReadField(r, kStudyname);
    v.studydate = ReadField(r, kStudydate);
    v.studytime = ReadField(r, kStudytime);
    v.dose = ReadField(r, kDose);
    v.isotope = ReadField(r, kIsotope);
    v.department = ReadField(r, kDepartment);
    v.initials = ReadField(r, kInitials);
    v.comment = ReadField(r, kComment);
    v.accessionnumber = ReadField(r, kAccessionnumber);
    if (r.failed()) return false;
    *info = v;
    return true;
}

bool ReadInfo(int fd, studyinfodata* info) {
    const QByteArray bytes = ReadBytes(fd, kStudyInfoSize);
    ByteReader r(bytes);
    return ParseStudyInfoData(r, info);
}

bool WriteInfo(int fd, const studyinfodata* info) {
    ByteWriter w;
    SerializeStudyInfoData(w, *info);
    static_assert(kStudyInfoSize == 36 + 16 + 10 + 2 + 2 + 36 + 10 + 10 + 10 + 20 + 30 + 10 + 70 + 20);
    return WriteBytes(fd, w.data());
}

bool WriteStudyHeaderInfo(int fd, const studyinfodata* info) { return WriteInfo(fd, info); }

QList<QPair<int, QString>> StudyHeaderRegisters(const studyinfodata& info) {
    QList<QPair<int, QString>> regs;
    regs.append({1, info.patientname});
    regs.append({2, info.patientid});
    regs.append({3, info.birthdate});
    regs.append({4, QString::asprintf("%hd", info.patientheight)});
    regs.append({5, QString::asprintf("%hd", info.patientweight)});
    regs.append({6, info.studyname});
    regs.append({7, info.studydate});
    regs.append({8, info.studytime});
    regs.append({9, info.isotope});
    regs.append({10, info.dose});
    regs.append({11, info.department});
    regs.append({12, info.comment.left(39)});
    if (info.comment.size() >= 40) regs.append({13, info.comment.mid(39, 39)});
    regs.append({14, info.initials});
    regs.append({15, info.accessionnumber});
    return regs;
}

QByteArray FreshRegisterBlock(const studyinfodata& info) {
    QByteArray block(kBlockSize, '\0');
    for (const auto& [n, text] : StudyHeaderRegisters(info))
        block.replace((n - 1) * kRegisterWidth, kRegisterWidth, RegisterBytes(text));
    return block;
}

bool WriteFreshRegisterBlock(int fd, const studyinfodata& info) {
    if (::lseek(fd, SCRPADOFFSET, SEEK_SET) != SCRPADOFFSET) return false;
    return WriteBytes(fd, FreshRegisterBlock(info));
}

bool UpdateRegisterBlockFromInfo(int fd, const studyinfodata& info) {
    if (::lseek(fd, SCRPADOFFSET, SEEK_SET) != SCRPADOFFSET) return false;
    QByteArray block = ReadBytes(fd, kBlockSize);
    block.resize(kBlockSize, '\0');
    for (const auto& [n, text] : StudyHeaderRegisters(info))
        block.replace((n - 1) * kRegisterWidth, kRegisterWidth, RegisterBytes(text));
    if (::lseek(fd, SCRPADOFFSET, SEEK_SET) != SCRPADOFFSET) return false;
    return WriteBytes(fd, block);
}

ActiveRegisterTableLookup SetActiveRegisterTableLookup(ActiveRegisterTableLookup lookup) {
    std::lock_guard lock(LookupMutex());
    ActiveRegisterTableLookup old = std::move(Lookup());
    Lookup() = std::move(lookup);
    return old;
}


// ---- the study's "Study header" dataset

namespace {

Dataset MakeCatalogue(const StudyHeaderContext& ctx) {
    Dataset catalogue(*ctx.backend);
    catalogue.SetDataDir(ctx.dataDir);
    catalogue.SetDatasetTypes(settings().DatasetTypes, ctx.datasetExt);
    return catalogue;
}

// The blocks of a new study header: the study row's patient and study, the current version.
DatasetBlocks StudyHeaderBlocks(const StudyHeaderContext& ctx, const QString& studyId) {
    DatasetBlocks b;
    Study study(*ctx.backend);
    study.DateFormat = ctx.dateformat;
    if (study.GetStudy(studyId) == 1) {
        b.patient.patientname = study.PatientName;
        b.patient.patientid = study.PatientID;
        if (study.Birthday.isValid()) {
            b.patient.birthyear = static_cast<int16_t>(study.Birthday.year());
            b.patient.birthmonth = static_cast<int16_t>(study.Birthday.month());
            b.patient.birthday = static_cast<int16_t>(study.Birthday.day());
        }
        b.patient.sex = study.Sex;
        b.study.studyname = study.StudyName;
        if (study.Date.isValid()) {
            b.study.studyyear = static_cast<int16_t>(study.Date.year());
            b.study.studymonth = static_cast<int16_t>(study.Date.month());
            b.study.studyday = static_cast<int16_t>(study.Date.day());
        }
        const QStringList hm = study.TimeText.split(QLatin1Char(':'));
        if (hm.size() == 2) {
            bool okh = false, okm = false;
            const int h = hm[0].trimmed().toInt(&okh), m = hm[1].trimmed().toInt(&okm);
            if (okh && okm) {
                b.study.studyhour = static_cast<int16_t>(h);
                b.study.studyminute = static_cast<int16_t>(m);
            }
        }
    }
    b.header.name = kStudyHeaderName;
    b.header.type = DatasetTypeCode::StudyHeader;
    return b;
}

// Creates the study's "Study header" dataset with an empty record and a fresh register block.
bool CreateStudyHeader(const StudyHeaderContext& ctx, Dataset& catalogue, const QString& studyId,
                       const studyinfodata& info) {
    StagedDataset f;
    if (catalogue.StageDataset(studyId, kStudyHeaderName, DatasetTypeCode::StudyHeader, 1, &f) < 0) return false;
    DatasetBlocks b = StudyHeaderBlocks(ctx, studyId);
    return WriteBlocks(f.fd(), &b) && f.file.seek(DATAOFFSET) && WriteInfo(f.fd(), &info) &&
           WriteFreshRegisterBlock(f.fd(), info) && catalogue.CommitDataset(&f);
}

}  // namespace

StudyHeaderContext DefaultStudyHeaderContext(Backend& backend) {
    StudyHeaderContext ctx;
    ctx.backend = &backend;
    ctx.dataDir = settings().DataDir;
    ctx.datasetExt = settings().DatasetExt;
    ctx.dateformat = settings().dateformat;
    return ctx;
}

bool ReadStudyData(const StudyHeaderContext& ctx, const QString& studyId, studyinfodata* info) {
    *info = studyinfodata{};
    if (!ctx.backend) return false;
    Dataset catalogue = MakeCatalogue(ctx);
    DatasetFile f;
    if (catalogue.GetDataset(studyId, kStudyHeaderName, &f) >= 0) {
        studyinfodata read;
        if (!f.seek(DATAOFFSET) || !ReadInfo(f.fd(), &read)) return false;
        *info = read;
        return true;
    }
    if (!catalogue.GetFilename(studyId, kStudyHeaderName, 0).isEmpty()) return false;  // there, but unreadable
    return CreateStudyHeader(ctx, catalogue, studyId, *info);
}

bool WriteStudyData(const StudyHeaderContext& ctx, const QString& studyId, const studyinfodata& info) {
    if (!ctx.backend) return false;
    Dataset catalogue = MakeCatalogue(ctx);
    const bool existed = !catalogue.GetFilename(studyId, kStudyHeaderName, 0).isEmpty();
    if (!existed) {
        // A new study header starts from the full blocks of the study, not from zeros.
        if (!CreateStudyHeader(ctx, catalogue, studyId, studyinfodata{})) return false;
    }
    // The record (and the registers it fills) go into a staged copy of the study header that
    // replaces it whole.
    StagedDataset f;
    if (catalogue.StageDataset(studyId, kStudyHeaderName, DatasetTypeCode::StudyHeader, 1, &f,
                               Dataset::StageFrom::Current) < 0)
        return false;
    if (!f.file.seek(DATAOFFSET) || !WriteInfo(f.fd(), &info)) return false;

    StudyRegisterTable* active = nullptr;
    {
        std::lock_guard lock(LookupMutex());
        if (Lookup()) active = Lookup()(studyId);
    }
    // The registers of a table in use are its to write back; the file's are written here.
    if (!active && !UpdateRegisterBlockFromInfo(f.fd(), info)) return false;
    if (!catalogue.CommitDataset(&f)) return false;
    if (active)
        for (const auto& [n, text] : StudyHeaderRegisters(info)) active->PutSPRegister(n, text);
    return true;
}

}  // namespace scint
