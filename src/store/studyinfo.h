#pragma once
// The record of a study's "Study header" dataset (type 14): the study's descriptive texts at
// DATAOFFSET, and the scratchpad register block at SCRPADOFFSET whose registers 1 to 15
// mirror the record. Every write of the record keeps those fifteen registers in step.
//
//   file offset (from DATAOFFSET)  width  field
//     0   36  patientname      36  16  patientid        52  10  birthdate
//    62    2  patientheight    64   2  patientweight    66  36  studyname
//   102   10  studydate       112  10  studytime       122  10  dose
//   132   20  isotope         152  30  department      182  10  initials
//   192   70  comment         262  20  accessionnumber            (282 bytes)
#include "platform/binio.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <functional>

namespace scint {

class Backend;

struct studyinfodata {
    QString patientname;
    QString patientid;
    QString birthdate;
    int16_t patientheight = 0;  // cm
    int16_t patientweight = 0;  // kg
    QString studyname;
    QString studydate;          // in the configured date format
    QString studytime;          // "hh:mm"
    QString dose;
    QString isotope;
    QString department;
    QString initials;
    QString comment;
    QString accessionnumber;

    bool operator==(const studyinfodata&) const = default;
};

inline constexpr int kStudyInfoSize = 282;

// The 282-byte file form. A text is written as its first (width) Windows-1252 bytes, with a
// NUL when shorter; a reader takes the bytes up to the first NUL and keeps at most the
// record's capacity less one: patientid keeps 16, birthdate and studydate 10,
// accessionnumber 19, every other text (width - 1).
void SerializeStudyInfoData(ByteWriter& w, const studyinfodata& info);
// False (record unchanged) when fewer than 282 bytes remain.
bool ParseStudyInfoData(ByteReader& r, studyinfodata* info);

// The record at the current position of an open descriptor. False when the write fails or
// the read is cut short (record unchanged).
bool ReadInfo(int fd, studyinfodata* info);
bool WriteInfo(int fd, const studyinfodata* info);
// The writer for code that creates study-header datasets (study creation, imports).
bool WriteStudyHeaderInfo(int fd, const studyinfodata* info);

// ---- scratchpad registers tied to the record (block of 200 fields of 40 bytes of
// Windows-1252 text at SCRPADOFFSET; a register keeps 39 characters)

// Registers 1..15 as the record fills them, in register order. Register 13 (the comment's
// characters 40 to 78) is present only when the comment has 40 characters or more; without
// it the register keeps its text.
QList<QPair<int, QString>> StudyHeaderRegisters(const studyinfodata& info);

// A fresh register block (8000 bytes): registers 1..15 from the record, every other empty.
QByteArray FreshRegisterBlock(const studyinfodata& info);
// Writes a fresh register block at SCRPADOFFSET of an open study-header file.
bool WriteFreshRegisterBlock(int fd, const studyinfodata& info);
// Puts registers 1..15 of the record into the register block of an open study-header file
// and leaves every other register byte as it was (a file without a block gets one).
bool UpdateRegisterBlockFromInfo(int fd, const studyinfodata& info);

// A register table held in memory by a higher layer (the processing window's table).
class StudyRegisterTable {
public:
    virtual ~StudyRegisterTable() = default;
    virtual void PutSPRegister(int n, const QString& text) = 0;
};
// The processing layer installs a lookup that gives the active window's register table when
// that window was opened on the given study, so the record's registers go into the table the
// window will write back, instead of into the file under it. Returns the previous lookup.
using ActiveRegisterTableLookup = std::function<StudyRegisterTable*(const QString& studyId)>;
ActiveRegisterTableLookup SetActiveRegisterTableLookup(ActiveRegisterTableLookup lookup);

// ---- the study's "Study header" dataset through the catalogue

struct StudyHeaderContext {
    Backend* backend = nullptr;
    QString dataDir;
    QStringList datasetExt;  // extension of each dataset type code
    int dateformat = 1;
};
// From settings(): the data directory, the extensions and the date format; the back end is
// the caller's.
StudyHeaderContext DefaultStudyHeaderContext(Backend& backend);

// Reads the study's record into *info. A study without a "Study header" dataset gets one:
// the patient and study blocks of the study row, the current version text, a header of
// type 14, an empty record and a fresh register block. False when the record could not be
// read or the dataset not created (info then stays empty).
bool ReadStudyData(const StudyHeaderContext& ctx, const QString& studyId, studyinfodata* info);
// Writes the record into the study's "Study header" dataset (created as above when missing)
// and puts registers 1..15 into the active window's table of that study, or into the
// file's register block. False when nothing was written (no register changed then).
bool WriteStudyData(const StudyHeaderContext& ctx, const QString& studyId, const studyinfodata& info);

}  // namespace scint
