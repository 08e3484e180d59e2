#pragma once
// The catalogue of datasets: the rows of the "dataset" table of a study, the dataset files
// they name in the data directory, new Dataset IDs, creating, renaming and deleting.
//
// A caller makes one Dataset for a task (optionally with a type filter), calls a few
// operations and drops it. The name, type, file name, IDs and path it holds are those of the
// last row read or created. Store failures are shown to the user (as every unexpected store
// error is) and answered with the failure value of the operation.
#include "store/backend.h"
#include "store/datasetfile.h"
#include "store/datasetid.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace scint {

// A dataset file being written under a temporary name in the data directory, which nobody else
// takes for a dataset: the name begins with a point and ends in ".part", and the file is locked
// while it is open. Dataset::StageDataset makes one and Dataset::CommitDataset publishes it;
// dropped unpublished, the file goes and the catalogue is as it was.
class StagedDataset {
public:
    StagedDataset() = default;
    ~StagedDataset();
    StagedDataset(StagedDataset&& other) noexcept;
    StagedDataset& operator=(StagedDataset&& other) noexcept;
    StagedDataset(const StagedDataset&) = delete;
    StagedDataset& operator=(const StagedDataset&) = delete;

    bool isOpen() const { return file.isOpen(); }
    int fd() const { return file.fd(); }
    // Open for reading and writing, positioned at 0.
    DatasetFile file;

private:
    friend class Dataset;
    void Discard();

    QString tempPath_;
    QString dataDir_;
    QString fileName_;     // the dataset's own file name, once published
    QString oldFileName_;  // of a dataset written again: its present file
    QString id_;
    QString name_;
    QString studyId_;
    // The time of the save, taken when it was staged: the catalogue object that publishes the
    // file need not be the one that staged it.
    QDateTime time_;
    int type_ = 0;
    int oldType_ = 0;
    bool new_ = false;
};

class Dataset {
public:
    // types: the type filter of the counts and lists; empty = no filter. DataDir, the type
    // names and the extensions come from settings() and can be set afterwards.
    explicit Dataset(Backend& backend, QList<int> types = {});

    void SetDataDir(const QString& dir) { dataDir_ = dir; }
    void SetDatasetTypes(const QStringList& names, const QStringList& extensions);
    const QString& DataDir() const { return dataDir_; }

    // Number of datasets of the study that pass the filter (rows of no or a negative type
    // never pass a filter); a null studyId counts those of every study.
    int GetNbrDataset(const QString& studyId);
    // For a study: one entry "name\ttype name\ttime" and the Dataset ID per listed row (rows of
    // no or a negative type are skipped, the filter applies). For a null studyId: every row,
    // "studyID name type name time". Returns the number of entries.
    int GetDatasetList(const QString& studyId, QStringList* list, QStringList* ids, short mode = 0);
    // Opens the study's dataset of that name read-only into *file: its descriptor, or -1
    // when there is no such dataset or it cannot be opened.
    int GetDataset(const QString& studyId, const QString& name, DatasetFile* file);
    // The path of the dataset with that ID (also sets name, type, file name, Study ID), or an
    // empty string.
    QString GetFilename(const QString& datasetId, int mode = 0);
    // The path of the study's dataset of that name (also sets the file name), or empty.
    QString GetFilename(const QString& studyId, const QString& name, int mode);
    // The dataset's name, or an empty string.
    QString GetDatasetname(const QString& datasetId);
    // Renames the dataset in the table and (first 16 characters) in its file's header: 0, or
    // -3 on failure. studyId is not used.
    int UpdateDatasetname(const QString& studyId, const QString& datasetId, const QString& newName);
    // A new dataset: *file is opened for reading and writing and its descriptor returned.
    // -1 when the study has a dataset of that name and overwrite is not 1; -2 when no Dataset
    // ID was issued, the file cannot be made or the row cannot be stored. With overwrite 1 an
    // existing dataset's file is opened as it is (not truncated) and its time renewed; when
    // it was of another type, the row and the file's extension take the new type.
    int CreateDataset(const QString& studyId, const QString& name, int type, int overwrite, DatasetFile* file);
    // A dataset that nobody sees before it is whole: as CreateDataset (same results and
    // return values), but the file is a new one under a temporary name, and nothing of the
    // catalogue changes yet. The caller writes the file whole and calls CommitDataset; until
    // then a dataset written again keeps its old file, and a kill leaves it as it was.
    int StageDataset(const QString& studyId, const QString& name, int type, int overwrite, StagedDataset* stage);
    // Publishes a staged dataset: the file is written to the disk, a new dataset's row is
    // inserted and the file takes its own name; a dataset written again has its new file
    // renamed over the old one and its time renewed. False (and the temporary file gone, the
    // catalogue as it was) when any of that fails.
    bool CommitDataset(StagedDataset* stage);
    // The same for a dataset of a header and its data: writes the header at HDROFFSET, in the
    // layout of file version fileVer (that of the blocks copied in), and `data` (when given)
    // at DATAOFFSET, then publishes the file. False, with nothing published and the temporary
    // file gone, when any of it fails.
    bool CommitDataset(StagedDataset* stage, const NMdataset_entry& header, int fileVer, const QByteArray& data = {});
    // Clears what an interrupted write (a kill, a crash) left in the data directory: a
    // temporary file whose dataset was catalogued but not yet renamed takes its own name, any
    // other is removed. Files still being written (locked) are left. Returns how many files it
    // removed or renamed.
    int SweepUnfinishedFiles();
    // A new Dataset ID from the back end (empty when none was issued).
    QString CreateNewFilename();
    // Removes the row and the dataset's file. False when there is no such row or it could not
    // be removed. Only a file named as the catalogue names files (the ID and an extension,
    // inside the data directory) is ever removed.
    bool DeleteDataset(const QString& datasetId);

    // The values of the last row read or created.
    const QString& Name() const { return name_; }
    int Type() const { return type_; }
    const QString& FileName() const { return fileName_; }
    const QString& Path() const { return path_; }
    const QString& DatasetID() const { return datasetId_; }
    const QString& StudyID() const { return studyId_; }
    const QDateTime& Time() const { return time_; }

    // The date format of the list's time texts (settings().dateformat when made).
    int DateFormat = 1;

private:
    struct Row;
    bool Fetch(const Statement& st, QList<Row>* rows);
    // The time a new or renewed dataset gets (whole seconds) and the study's rows of the name.
    bool LookUpForCreation(const QString& studyId, const QString& name, QDateTime* now, QList<Row>* rows);
    void Take(const Row& r);
    bool PassesFilter(const QVariant& type) const;
    QString TypeName(int type) const;
    QString TimeText(const Row& r) const;
    // The current row becomes of that type: its type code and its file's extension (the file
    // is renamed). False, with the row and file unchanged, when that fails.
    bool Retype(int type);
    // The file name of the current row when it is written as that type.
    QString FileNameAs(int type) const;
    // A new dataset's row and file name, staged under a temporary file.
    int StageNew(const QString& studyId, const QString& name, int type, const QDateTime& now, StagedDataset* stage);
    // Makes a temporary file in the data directory for the file `fileName` of that dataset.
    bool StageFile(const QString& fileName, const QString& id, const QString& studyId, const QString& name, int type,
                   bool isNew, StagedDataset* stage);
    // Inserts a staged new dataset's row and gives the file its own name (the descriptor stays
    // open); false with nothing catalogued and the temporary file gone.
    bool PublishNew(StagedDataset* stage);

    Backend& backend_;
    QList<int> types_;
    QString dataDir_;
    QStringList typeNames_;
    QStringList typeExt_;

    QString name_;
    int type_ = 0;
    QString fileName_;
    QString path_;
    QString datasetId_;
    QString studyId_;
    QDateTime time_;
};

}  // namespace scint
