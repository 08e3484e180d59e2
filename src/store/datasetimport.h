#pragma once
// Taking dataset files produced elsewhere into the store, and the dataset lists that a
// replayed protocol names.
//
// GetSCINTDataset copies one native dataset file (patient block, study block, header, data)
// into the study its blocks describe, creating the study when missing, and gives that study
// a "Study header" dataset when it has none. The caller removes the source only after a
// result of 0: then the copy is fully written, closed and catalogued.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace scint {

class Backend;
class Dataset;

struct DatasetImportContext {
    Backend* backend = nullptr;
    QString dataDir;
    QStringList datasetTypes;  // display name of each dataset type code
    QStringList datasetExt;    // file-name extension of each dataset type code
    int dateformat = 1;
    // The main window's status-bar text (what is being imported, refusals of the mailbox).
    std::function<void(const QString&)> status;
    // A failure the user must see; by default a message box.
    std::function<void(const QString&)> report;
    // A line for the import log: what an unattended import would otherwise show in a box that
    // nobody is there to answer (the DICOM trace of testdicom 3). Unset: nothing is logged.
    std::function<void(const QString&)> log;
};
// Data directory, type names and extensions and date format from settings().
DatasetImportContext DefaultDatasetImportContext(Backend& backend);

inline constexpr int kImportTaken = 0;
inline constexpr int kImportFailed = -1;   // not taken in: unreadable, damaged, not stored
inline constexpr int kImportRefused = -2;  // belongs to a study of another patient

// Imports the dataset file at path. 0 when it was stored and catalogued; negative when it
// was not (the reason is reported, or for a refusal shown in the status bar), and then the
// source must stay where it is. The current version text is restored on every return.
int GetSCINTDataset(const DatasetImportContext& ctx, const QString& path);

// True when the catalogue of ctx holds the study of that accession number (its Study ID) for a
// patient other than patientId: a file of another patient must not join it. *owner gets the
// study's patient ID. A failure of the catalogue goes to ctx's report.
bool AccessionOfAnotherPatient(const DatasetImportContext& ctx, const QString& accession, const QString& patientId,
                               QString* owner);

// A file whose datasets an importer held for one publication, once that publication ended.
struct HeldImport {
    QString path;
    bool stored = false;  // its datasets are published: the file may go
    QString note;         // what was stored, or why not
    QString remark;       // of a stored file: what else the log should hold (the study made by
                          // another workstation meanwhile, which its datasets joined)
};
// The file's datasets are held for the importer's publication (PublishHeld).
inline constexpr int kImportHeld = 1;

// The importer of DICOM files that the mailbox scan drives (the data interchange provides
// it). flag is 1 for the kind "PICKERDICOMFILE", else 0; startOffset is
// the byte where the DICOM data begin in the file. 0 when the file was taken in, kImportHeld
// when what it brings waits for PublishHeld, negative when it was not taken; *note may get a
// status-bar text.
class DicomFileImporter {
public:
    virtual ~DicomFileImporter() = default;
    virtual int ImportDicomFile(const QString& path, int flag, int startOffset, QString* note) = 0;
    // Publishes what the files answered with kImportHeld bring.
    virtual void PublishHeld() {}
    // The held files whose publication ended since the last call.
    virtual QList<HeldImport> TakePublished() { return {}; }
};

// ---- dataset lists of a replayed protocol

// The outcome of reading a protocol's list of dataset names.
struct DataFileNameList {
    bool ok = false;
    QStringList paths;
    QString error;  // "No datasets of this type" or "Dataset %s does not exist!" with the name
};

// Reads dataset names from lines, from *cursor on, one per line (each up to its first CR),
// until a line "-", and gives the paths of those datasets of the study. *cursor ends behind
// the last line read. A study without datasets of the catalogue's type filter, a name the
// study does not have, or lines that end before the "-" fail with error set.
// lookupTwice: a name not found at first is looked up once more (the array form does).
DataFileNameList ReadDataFileNameList(Dataset& catalogue, const QString& studyId, const QStringList& lines,
                                      int* cursor, bool lookupTwice = true);

}  // namespace scint
