#pragma once
// Which DICOM series a dataset that the import made holds, so that a file of another series of
// the same name is never written into it.
//
// The mark lives in the dataset header, in the two fields that no reader of any version shows
// or interprets and that every writer copies unchanged: the 70-byte text `longtext` (file offset
// 310) holds "DCM", the series' phase digit, ":" and its Series Instance UID (at most 64
// characters, so the text fits the field's 69); the 32-bit `auxvalue` (file offset 416) holds,
// once the other series of a two-phase renogram joined the dataset, a digest of that series'
// UID (0: none joined). The layout of the file and of every other field stays as it is, so a
// workstation that knows nothing of the mark reads, shows and copies the dataset as before. A
// header whose `longtext` holds no such text (a dataset stored before series were recorded, a
// camera's own file) is of an unknown series.
#include "store/datasetfile.h"

#include <QString>
#include <cstdint>

namespace scint {

// The phase a series' description gives it: the second series of a two-phase renogram ("S2 "
// or "_SG2"), the first ("S1 "), or neither.
enum class DicomPhase { None = 0, First = 1, Second = 2 };

// The frames of each phase of the two-phase dataset the second series makes.
inline constexpr int kFirstPhaseFrames = 60;
inline constexpr int kSecondPhaseFrames = 120;

// The longest UID DICOM allows.
inline constexpr int kMaxDicomUid = 64;

struct DicomSeriesMark {
    bool known = false;  // the header holds a mark
    DicomPhase phase = DicomPhase::None;
    QString uid;           // of the series that made the dataset
    uint32_t partner = 0;  // digest of the UID of the other phase's series that joined it; 0: none
};

// A UID the mark can hold: 1 to 64 digits and points.
bool RecordableDicomUid(const QString& uid);
DicomSeriesMark ReadDicomSeriesMark(const NMdataset_entry& h);
// Puts the mark into the header; an unknown one leaves the header as it is.
void WriteDicomSeriesMark(NMdataset_entry* h, const DicomSeriesMark& m);
// Never 0, so that 0 can stand for "none".
uint32_t DicomSeriesDigest(const QString& uid);

// The header holds the two phases as the second series lays them out: 60 frames, then 120.
bool HoldsTwoPhases(const NMdataset_entry& h);

// A file's series and the header it writes into a dataset of its name.
struct DicomSeriesFile {
    QString uid;  // empty when the file gives none the mark can hold
    DicomPhase phase = DicomPhase::None;
    const NMdataset_entry* header = nullptr;
};

enum class DicomSeriesVerdict {
    Unknown,  // the stored dataset holds no mark: written into as before
    Same,     // of the series that made it
    Partner,  // the other series of its two-phase renogram
    Other,    // another series: never written into
};
// What a file of that series may do to the stored dataset of its name (stored: its header).
DicomSeriesVerdict JudgeDicomSeries(const NMdataset_entry& stored, const DicomSeriesFile& file);
// The mark the dataset carries once the file is written into it under that verdict.
DicomSeriesMark MarkAfter(const NMdataset_entry& stored, const DicomSeriesFile& file, DicomSeriesVerdict verdict);

}  // namespace scint
