#include "store/dataset.h"

#include "platform/binio.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "store/catalogueevents.h"
#include "store/config.h"
#include "store/current.h"
#include "store/datafolder.h"
#include "store/dates.h"
#include "store/rowcommit.h"
#include "store/stagedfiles.h"
#include "store/statements.h"
#include "store/unsettledsaves.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace scint {

namespace {

constexpr int kNameWidth = 16;

using staging::PlainId;
using staging::RightTrimmed;

// A dataset's present file for reading, a link to one followed; nothing that is no regular file
// is read (a FIFO would hold the read).
int OpenPresentFile(const QString& path) { return OpenRegularFile(path, O_RDONLY); }

QString CatalogueError(const Backend& backend) {
    const QString e = backend.LastError();
    return e.isEmpty() ? QStringLiteral("Catalogue error") : e;
}

}  // namespace

struct Dataset::Row {
    QString id;
    QVariant name;
    QVariant type;
    QVariant fileName;
    QVariant studyId;
    QVariant time;
};

Dataset::Dataset(Backend& backend, QList<int> types)
    : backend_(backend), types_(std::move(types)) {
    const Settings& s = settings();
    dataDir_ = s.DataDir;
    typeNames_ = s.DatasetTypes;
    typeExt_ = s.DatasetExt;
    DateFormat = s.dateformat;
}

void Dataset::SetDatasetTypes(const QStringList& names, const QStringList& extensions) {
    typeNames_ = names;
    typeExt_ = extensions;
}

bool Dataset::Fetch(const Statement& st, QList<Row>* rows) {
    const ResultSet rs = backend_.QueryDataset(st);
    if (!rs.ok) {
        Tell(CatalogueError(backend_));
        return false;
    }
    for (const QVariantList& r : rs.rows) {
        if (r.size() < 5) continue;
        Row row;
        row.id = RightTrimmed(r[0]);
        row.name = r[1];
        row.type = r[2];
        row.fileName = r[3];
        row.studyId = r[4];
        if (r.size() > 5) row.time = r[5];
        rows->append(row);
    }
    return true;
}

// A NULL column leaves the field as it was.
void Dataset::Take(const Row& r) {
    datasetId_ = r.id;
    if (!r.name.isNull()) name_ = RightTrimmed(r.name).left(kNameWidth);
    if (!r.type.isNull()) type_ = r.type.toInt();
    if (!r.fileName.isNull()) fileName_ = RightTrimmed(r.fileName);
    if (!r.studyId.isNull()) studyId_ = RightTrimmed(r.studyId);
    if (!r.time.isNull()) time_ = r.time.toDateTime();
}

bool Dataset::PassesFilter(const QVariant& type) const {
    if (types_.isEmpty()) return true;
    if (type.isNull()) return false;
    const int t = type.toInt();
    return t >= 0 && types_.contains(t);
}

QString Dataset::TypeName(int type) const {
    return type >= 0 && type < typeNames_.size() ? typeNames_[type] : QString();
}

// The creation time when the row has one; otherwise the date that the file name, which
// starts with the Dataset ID, begins with; empty when it does not begin with a date.
QString Dataset::TimeText(const Row& r) const {
    // Dates in the one format the settings give, as every other date the program shows.
    auto dateText = [this](const QDate& d) { return WriteDate(DateFormat, d.year(), d.month(), d.day()); };
    if (!r.time.isNull()) {
        const QDateTime t = r.time.toDateTime();
        if (t.isValid()) return dateText(t.date()) + u' ' + t.time().toString(QStringLiteral("HH:mm:ss"));
    }
    const QString f = RightTrimmed(r.fileName);
    bool oky = false, okm = false, okd = false;
    const int y = f.mid(0, 4).trimmed().toInt(&oky);
    const int m = f.mid(4, 2).trimmed().toInt(&okm);
    const int d = f.mid(6, 2).trimmed().toInt(&okd);
    const QDate date(y, m, d);
    if (f.size() >= 8 && oky && okm && okd && date.isValid()) return dateText(date);
    return QString();
}

int Dataset::GetNbrDataset(const QString& studyId) {
    const bool all = studyId.isNull();
    if (types_.isEmpty()) {
        const ResultSet rs = all ? backend_.QueryDataset(MakeStatement(Sql::DatasetCountAll))
                                 : backend_.QueryDataset(MakeStatement(Sql::DatasetCountStudy, {studyId}));
        if (!rs.ok) {
            Tell(CatalogueError(backend_));
            return 0;
        }
        return rs.rows.isEmpty() || rs.rows[0].isEmpty() ? 0 : rs.rows[0][0].toInt();
    }
    const ResultSet rs = all ? backend_.QueryDataset(MakeStatement(Sql::DatasetTypeCountsAll))
                             : backend_.QueryDataset(MakeStatement(Sql::DatasetTypeCountsStudy, {studyId}));
    if (!rs.ok) {
        Tell(CatalogueError(backend_));
        return 0;
    }
    int n = 0;
    for (const QVariantList& r : rs.rows)
        if (r.size() >= 2 && PassesFilter(r[0])) n += r[1].toInt();
    return n;
}

int Dataset::GetDatasetList(const QString& studyId, QStringList* list, QStringList* ids, short) {
    QList<Row> rows;
    const bool all = studyId.isNull();
    if (!Fetch(all ? MakeStatement(Sql::DatasetListAll) : MakeStatement(Sql::DatasetListStudy, {studyId}), &rows))
        return 0;
    int n = 0;
    for (const Row& r : rows) {
        if (all) {
            Take(r);
            const QString time = r.time.isNull() ? QString() : TimeText(r);
            if (ids) ids->append(datasetId_);
            if (list)
                list->append(QStringLiteral("%1 %2 %3 %4").arg(studyId_, name_, TypeName(type_), time));
            ++n;
            continue;
        }
        if (r.type.isNull() || r.type.toInt() < 0) continue;
        if (!PassesFilter(r.type)) continue;
        Take(r);
        if (ids) ids->append(datasetId_);
        if (list) list->append(name_ + u'\t' + TypeName(type_) + u'\t' + TimeText(r));
        ++n;
    }
    return n;
}

QString Dataset::GetFilename(const QString& datasetId, int) {
    QList<Row> rows;
    path_.clear();
    if (!Fetch(MakeStatement(Sql::DatasetById, {datasetId}), &rows) || rows.isEmpty()) return QString();
    Take(rows.first());
    path_ = DatasetFilePath(dataDir_, fileName_);
    return path_;
}

QString Dataset::GetFilename(const QString& studyId, const QString& name, int) {
    QList<Row> rows;
    path_.clear();
    if (!Fetch(MakeStatement(Sql::DatasetByStudyAndName, {studyId, name}), &rows) || rows.isEmpty())
        return QString();
    const Row& r = rows.first();
    if (!r.fileName.isNull()) fileName_ = RightTrimmed(r.fileName);
    path_ = DatasetFilePath(dataDir_, fileName_);
    return path_;
}

QString Dataset::GetDatasetname(const QString& datasetId) {
    QList<Row> rows;
    if (!Fetch(MakeStatement(Sql::DatasetById, {datasetId}), &rows) || rows.isEmpty()) return QString();
    Take(rows.first());
    return name_;
}

int Dataset::GetDataset(const QString& studyId, const QString& name, DatasetFile* file) {
    const QString path = GetFilename(studyId, name, 0);
    if (path.isEmpty()) return -1;
    DatasetFile f = DatasetFile::Open(path, DatasetFile::ReadOnly);
    if (!f.isOpen()) return -1;
    const int fd = f.fd();
    if (file) *file = std::move(f);
    return fd;
}

QString Dataset::CreateNewFilename() {
    return backend_.GetNewDatasetFilename();
}

bool Dataset::LookUpForCreation(const QString& studyId, const QString& name, QDateTime* now, QList<Row>* rows) {
    *now = QDateTime::currentDateTime();
    now->setTime(QTime(now->time().hour(), now->time().minute(), now->time().second()));
    return Fetch(MakeStatement(Sql::DatasetByStudyAndName, {studyId, name}), rows);
}

QString Dataset::FileNameAs(int type) const {
    // Only a file named as the catalogue names files gets the new extension; the row's type
    // changes in any case.
    if (PlainId(datasetId_) && fileName_.startsWith(datasetId_ + u'.'))
        return datasetId_ + u'.' + typeExt_[type].trimmed();
    return fileName_;
}

// ---------------------------------------------------------------- staged datasets

StagedDataset::~StagedDataset() { Discard(); }

StagedDataset::StagedDataset(StagedDataset&& other) noexcept { *this = std::move(other); }

StagedDataset& StagedDataset::operator=(StagedDataset&& other) noexcept {
    if (this != &other) {
        Discard();
        file = std::move(other.file);
        tempPath_ = std::exchange(other.tempPath_, QString());
        dataDir_ = other.dataDir_;
        fileName_ = other.fileName_;
        oldFileName_ = other.oldFileName_;
        id_ = other.id_;
        name_ = other.name_;
        oldName_ = other.oldName_;
        studyId_ = other.studyId_;
        time_ = other.time_;
        oldTime_ = other.oldTime_;
        type_ = other.type_;
        oldType_ = other.oldType_;
        ifTaken_ = other.ifTaken_;
        overwrite_ = other.overwrite_;
        new_ = other.new_;
        renewTime_ = other.renewTime_;
    }
    return *this;
}

void StagedDataset::Discard() {
    file.close();
    if (!tempPath_.isEmpty()) QFile::remove(tempPath_);
    tempPath_.clear();
}

void StagedDataset::LeaveForCleanUp() {
    file.close();
    tempPath_.clear();
}

StagedDataset& StagedSet::Add(StagedDataset&& stage) {
    stages_.push_back(std::move(stage));
    return stages_.back();
}

void StagedSet::Add(StagedSet&& other) {
    for (StagedDataset& s : other.stages_) stages_.push_back(std::move(s));
    other.stages_.clear();
}

namespace {

QString NameList(const QStringList& names) {
    QStringList quoted;
    for (const QString& n : names) quoted << n;
    return quoted.join(QStringLiteral(", "));
}

// How often one save stages a dataset again for a name taken meanwhile before it gives up.
constexpr int kCommitRounds = 4;

// What stands in a save's way, in the user's words (the catalogue's own text of a lock conflict
// says nothing to a user): another save's placing of a dataset's file, which holds it for its
// lease at most, or another save of the study.
struct Hindrance {
    QString text;  // "… is being … at another workstation"
    QString what;  // what may still be busy when the wait ends
};
Hindrance HindranceOf(const RowCommitAnswer& a, const QString& name, const QStringList& studies) {
    if (a.leaseLeftMs > 0 && !name.isEmpty())
        return {QStringLiteral("another save of dataset %1 is being placed at another workstation (for %2 s at most)")
                    .arg(name)
                    .arg((Publication::LeaseMs() + 999) / 1000),
                QStringLiteral("the dataset")};
    return {QStringLiteral("study %1 is being saved at another workstation").arg(studies.join(QStringLiteral(", "))),
            QStringLiteral("the study")};
}

// A set that was refused because its study's row is gone.
QString StudyGoneText(const QString& study, const QStringList& names) {
    return names.size() == 1
               ? QStringLiteral("Study %1 was deleted meanwhile; dataset %2 is not saved").arg(study, names.first())
               : QStringLiteral("Study %1 was deleted meanwhile; datasets %2 are not saved").arg(study, NameList(names));
}

}  // namespace

void Dataset::Tell(const QString& text) const {
    if (report_) report_(text);
    else ShowMessage(text);
}

bool Dataset::Ask(const QString& text, const QString& caption) const {
    return !report_ && AskYesNo(text, caption);
}

void Dataset::WarnUnsynced(const QStringList& names, int error) {
    Tell(QStringLiteral("%1 %2 saved, but the folder did not confirm it is on disk (%3)")
             .arg(names.size() == 1 ? QStringLiteral("Dataset") : QStringLiteral("Datasets"), NameList(names),
                  SystemErrorText(error)));
}

bool Dataset::StageFile(const QString& fileName, const QString& id, const QString& studyId, const QString& name,
                        int type, bool isNew, StagedDataset* stage) {
    if (DatasetFilePath(dataDir_, fileName).isEmpty()) return false;
    QString temp;
    // Named after its writer from the moment it exists: no clean-up takes it while this process runs.
    const int fd = CreateUniqueFile(dataDir_, staging::PartPrefix(fileName, ThisProcessOwner()), staging::kPart, &temp);
    if (fd < 0) {
        // The folder missing (a share not mounted), full or not writable: every save would fail
        // alike, so the user must know which.
        Tell(QStringLiteral("Dataset %1 is not saved: %2").arg(name, DataFolderWriteFailure(dataDir_, errno)));
        return false;
    }
    *stage = StagedDataset();
    stage->file = DatasetFile(fd);
    stage->tempPath_ = temp;
    TryLockFile(fd);  // a second guard only
    stage->dataDir_ = dataDir_;
    stage->fileName_ = fileName;
    stage->oldFileName_ = isNew ? fileName : fileName_;
    stage->id_ = id;
    stage->name_ = name;
    stage->oldName_ = isNew ? name : name_;
    stage->studyId_ = studyId;
    stage->type_ = type;
    stage->oldType_ = isNew ? type : type_;
    if (!isNew) stage->oldTime_ = time_;
    stage->new_ = isNew;
    return true;
}

int Dataset::StageNew(const QString& studyId, const QString& name, int type, const QDateTime& now,
                      StagedDataset* stage) {
    if (type < 0 || type >= typeExt_.size()) return -2;
    const QString id = CreateNewFilename();
    if (id.isEmpty()) {
        // Every save of the day would fail alike: the user must know that nothing was saved.
        const QString why = backend_.LastError();
        Tell(QStringLiteral("Dataset %1 is not saved: no Dataset ID was issued (%2)")
                 .arg(name, why.isEmpty() ? QStringLiteral("the catalogue gave none") : why));
        return -2;
    }
    // An ID from the server is outside input: it must be a plain name before it names a file.
    if (!PlainId(id)) {
        Tell(QStringLiteral("Dataset %1 is not saved: the Dataset ID issued is no plain name").arg(name));
        return -2;
    }
    const QString fileName = id + u'.' + typeExt_[type].trimmed();
    // A file of that name belongs to another dataset (or to nobody): never replaced.
    if (QFileInfo::exists(DatasetFilePath(dataDir_, fileName))) {
        Tell(QStringLiteral("Dataset %1 is not saved: the file %2 of its new Dataset ID is in the data folder %3 already")
                 .arg(name, fileName, dataDir_));
        return -2;
    }
    if (!StageFile(fileName, id, studyId, name, type, true, stage)) return -2;
    datasetId_ = id;
    type_ = type;
    name_ = name.left(kNameWidth);
    fileName_ = fileName;
    studyId_ = studyId;
    path_ = DatasetFilePath(dataDir_, fileName);
    time_ = now;
    stage->time_ = now;
    return stage->fd();
}

bool Dataset::CopyPresentFile(StagedDataset* stage) {
    const int from = OpenPresentFile(DatasetFilePath(dataDir_, fileName_));
    if (from < 0) return false;
    const bool copied = CopyFileData(from, stage->fd());
    ::close(from);
    return copied && stage->file.seek(0);
}

int Dataset::StageDataset(const QString& studyId, const QString& name, int type, int overwrite,
                          StagedDataset* stage, StageFrom from) {
    *stage = StagedDataset();
    QDateTime now;
    QList<Row> rows;
    if (!LookUpForCreation(studyId, name, &now, &rows)) return -2;
    // A copy of the present file is built on only once a save of the dataset left for the next
    // start is finished (or undone): never on older content than that save's. The row is read
    // again as that left it.
    if (!rows.isEmpty() && overwrite == 1 && from == StageFrom::Current) {
        if (!FinishLeftSaves(rows.first().id, name)) return -2;
        rows.clear();
        if (!LookUpForCreation(studyId, name, &now, &rows)) return -2;
    }
    if (rows.isEmpty()) {
        const int fd = StageNew(studyId, name, type, now, stage);
        stage->overwrite_ = overwrite;
        return fd;
    }
    if (overwrite != 1) return -1;
    Take(rows.first());
    if (type < 0 || type >= typeExt_.size()) return -2;
    // A result of another type takes the type's code and extension over once published, or the
    // lists would show it as what it was and the readers would take it for that.
    if (!StageFile(FileNameAs(type), datasetId_, studyId, name, type, false, stage)) return -2;
    if (from == StageFrom::Current && !CopyPresentFile(stage)) {
        stage->Discard();
        return -2;
    }
    stage->overwrite_ = overwrite;
    time_ = now;
    stage->time_ = now;
    return stage->fd();
}

bool Dataset::StageExisting(const QString& datasetId, StagedDataset* stage) {
    *stage = StagedDataset();
    QList<Row> rows;
    if (!Fetch(MakeStatement(Sql::DatasetById, {datasetId}), &rows) || rows.isEmpty()) return false;
    Take(rows.first());
    // As a copy of the present file (above): a save left for the next start is finished first,
    // and the row read again as it left it.
    if (!FinishLeftSaves(datasetId, name_)) return false;
    rows.clear();
    if (!Fetch(MakeStatement(Sql::DatasetById, {datasetId}), &rows) || rows.isEmpty()) return false;
    Take(rows.first());
    path_ = DatasetFilePath(dataDir_, fileName_);
    if (path_.isEmpty() || !StageFile(fileName_, datasetId_, studyId_, name_, type_, false, stage)) return false;
    if (!CopyPresentFile(stage)) {
        stage->Discard();
        return false;
    }
    stage->time_ = time_;
    stage->overwrite_ = 1;
    stage->KeepTime();
    return true;
}

bool Dataset::StillThere(const StagedDataset& s) {
    if (LinkCount(s.fd()) != 0) return true;
    Tell(QStringLiteral("Dataset %1 is not saved: its staged file was removed from the data folder before it "
                        "was published")
             .arg(s.name_));
    return false;
}

namespace {

// A staged file of the replaced file's size whose time the folder shows as that file's (a folder
// that keeps times to a second or two, both written in one tick) is set whole seconds later until
// the folder shows another time; where it keeps no time set at all, a hash of its content is
// recorded. Otherwise a folder that numbers its files anew leaves the next start nothing to tell
// the save's file from the one it replaces, and an inode number handed out again may even match
// the wrong one exactly. False (errno says why) where the file could not be synced or read back.
bool TellApart(int fd, const QString& path, staging::SetEntry* e) {
    const auto alike = [&] {
        return e->replaced.exists && e->staged.size == e->replaced.size && e->staged.modifiedNs == e->replaced.modifiedNs;
    };
    if (!alike()) return true;
    // A tick of two seconds may round one second later back into it.
    for (int seconds = 1; seconds <= 4 && alike(); ++seconds) {
        if (!SetTimeAfter(fd, e->replaced.modifiedNs, seconds)) break;
        e->staged = staging::LookAt(path);
    }
    if (!alike()) return SyncFile(fd);
    e->stagedHash = staging::StagedHash(fd, path);
    return !e->stagedHash.isEmpty();
}

}  // namespace

bool Dataset::EntryOf(StagedDataset* s, staging::SetEntry* e) {
    // The whole file on the disk before any name points at it, told apart from any other by its time.
    MakeTimeDistinct(s->fd());
    const bool synced = SyncFile(s->fd());
    const staging::FileNow staged = staging::LookAt(s->tempPath_);
    const auto notWritten = [&] {
        // A full data folder (a network folder tells it at the sync) is named as such.
        const int error = errno;
        Tell(QStringLiteral("Dataset %1 could not be written: %2")
                 .arg(s->name_, IsDataFolderError(error) ? DataFolderWriteFailure(dataDir_, error) : SystemErrorText(error)));
        return false;
    };
    if (!synced || !staged.exists) return notWritten();
    // The save's time (a correction keeps the row's); the commit's id tells its rows.
    if (!s->renewTime_ && s->oldTime_.isValid()) s->time_ = s->oldTime_;
    *e = staging::SetEntry();
    e->part = QFileInfo(s->tempPath_).fileName();
    e->fileName = s->fileName_;
    e->oldFileName = s->oldFileName_;
    e->id = s->id_;
    e->studyId = s->studyId_;
    e->name = s->name_;
    e->oldName = s->oldName_;
    e->type = s->type_;
    e->oldType = s->oldType_;
    e->time = s->time_;
    e->oldTime = s->oldTime_;
    e->isNew = s->new_;
    e->staged = staged;
    e->mark = commit_;
    if (!s->new_) {
        e->replaced = staging::LookAt(DatasetFilePath(dataDir_, s->oldFileName_));
        if (!TellApart(s->fd(), s->tempPath_, e)) return notWritten();
        // The mark its row has now goes back with the row, should this commit be undone.
        const ResultSet rs = backend_.QueryDataset(MakeStatement(Sql::DatasetMarkById, {s->id_}));
        if (rs.ok && !rs.rows.isEmpty() && rs.rows.first().size() >= 2) e->oldMark = RightTrimmed(rs.rows.first()[1]);
    }
    return true;
}

bool Dataset::Restage(StagedDataset* s, const RowCommitAnswer& taken, staging::SetEntry* e) {
    datasetId_ = taken.takenId;
    fileName_ = taken.takenFile;
    const QString fileName = s->type_ >= 0 && s->type_ < typeExt_.size() ? FileNameAs(s->type_) : QString();
    QString path;
    // Staged again under the name of a staged file of that dataset.
    if (fileName.isEmpty() || DatasetFilePath(dataDir_, fileName).isEmpty() ||
        DatasetFilePath(dataDir_, taken.takenFile).isEmpty() ||
        !RenameToUniqueName(s->tempPath_, s->dataDir_, staging::PartPrefix(fileName, ThisProcessOwner()), staging::kPart,
                            &path)) {
        Tell(QStringLiteral("Dataset file %1 cannot be written").arg(fileName));
        return false;
    }
    s->tempPath_ = path;
    s->id_ = taken.takenId;
    s->fileName_ = fileName;
    s->oldFileName_ = taken.takenFile;
    s->oldType_ = taken.takenType;
    s->oldName_ = taken.takenName;
    s->oldTime_ = taken.takenTime;
    s->new_ = false;
    return EntryOf(s, e);
}

void Dataset::Published(StagedDataset* s) {
    s->file.close();
    datasetId_ = s->id_;
    name_ = s->name_.left(kNameWidth);
    type_ = s->type_;
    fileName_ = s->fileName_;
    studyId_ = s->studyId_;
    time_ = s->time_;
    path_ = DatasetFilePath(s->dataDir_, s->fileName_);
}

bool Dataset::CommitDataset(StagedDataset* stage, CatalogueTransaction* group) {
    StagedSet one;
    if (stage) one.Add(std::move(*stage));
    return CommitDatasets(&one, group);
}

bool Dataset::WriteStaged(StagedDataset* stage, const NMdataset_entry& header, int fileVer, const QByteArray& data) {
    if (!stage || !stage->isOpen()) return false;
    const bool written = stage->file.seek(HDROFFSET) && WriteHeader(stage->fd(), &header, fileVer) &&
                         (data.isEmpty() || WriteBytesAt(stage->fd(), data, DATAOFFSET));
    if (!written) stage->Discard();
    return written;
}

bool Dataset::CommitDataset(StagedDataset* stage, const NMdataset_entry& header, int fileVer, const QByteArray& data) {
    return WriteStaged(stage, header, fileVer, data) && CommitDataset(stage);
}

namespace {

// A save of the dataset left in the folder (its rename failed, or its writer stopped) puts its
// staged file over the dataset's file when it is finished, and an edit made meanwhile would be
// an edit of content the catalogue no longer lists, lost then. Such a save is finished first; one
// of another running workstation, or one that cannot be decided now, refuses the edit (told).
bool SettleLeftSavesOf(const QFileInfo& info) {
    int error = 0;  // a folder that cannot be listed now lists nothing: the settling then says why
    if ((ListFolder(info.absolutePath(), u'.' + info.fileName() + u'~', &error).isEmpty() && !error) ||
        !current().backend)
        return true;
    Dataset d(CurrentBackend());
    d.SetDataDir(info.absolutePath());
    return d.FinishLeftSaves(info.fileName().section(u'.', 0, 0), QString());
}

}  // namespace

bool RewriteDatasetFile(const QString& path, const std::function<bool(int fd)>& edit) {
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    if (!SettleLeftSavesOf(info)) return false;
    const int from = OpenPresentFile(path);
    if (from < 0) return false;
    QString temp;
    const int fd = CreateUniqueFile(dir, staging::PartPrefix(info.fileName(), ThisProcessOwner()), staging::kPart, &temp);
    if (fd < 0) {
        ::close(from);
        return false;
    }
    TryLockFile(fd);  // a second guard only
    bool ok = CopyFileData(from, fd);
    ::close(from);
    ok = ok && ::lseek(fd, 0, SEEK_SET) == 0 && edit(fd) && SyncFile(fd) && RenameOver(temp, path);
    ::close(fd);
    if (!ok) {
        QFile::remove(temp);
        return false;
    }
    int error = 0;
    if (!SyncDirectory(dir, &error))
        ShowMessage(QStringLiteral("%1 saved, but the folder did not confirm it is on disk (%2)")
                        .arg(info.fileName(), SystemErrorText(error)));
    return true;
}

// ---------------------------------------------------------------- publishing a set

// The wait of a save for a study that another save (or a placement) holds: from the start of the
// commit that first found it held.
struct Dataset::StudyWait {
    QElapsedTimer since;
    qint64 patienceMs = 0;  // asked once this much has passed
    int pauseMs = 0;        // between two tries
    std::optional<WaitCursor> cursor;
};

bool Dataset::WaitForStudies(const QString& busy, const QString& what, const QElapsedTimer& tried, StudyWait* w) {
    // A study is held for a commit's moment, or a placement's: the first tries come soon.
    constexpr int kFirstPauseMs = 20, kLongestPauseMs = 200;
    if (!w->since.isValid()) {
        w->since = tried;
        w->patienceMs = busyWait_.askAfterMs;
        w->pauseMs = kFirstPauseMs;
        w->cursor.emplace();
    }
    const qint64 left = w->patienceMs - w->since.elapsed();
    if (left > 0) {
        PauseWithWindowsPainting(int(std::min<qint64>(w->pauseMs, left)));
        w->pauseMs = std::min(w->pauseMs * 2, kLongestPauseMs);
        return true;
    }
    w->cursor.reset();
    QString question = busy;
    if (!question.isEmpty()) question[0] = question[0].toUpper();
    if (!Ask(QStringLiteral("%1. Wait for it? The save waits up to %2 s more, and asks again if %3 is still busy then.")
                 .arg(question)
                 .arg((busyWait_.moreMs + 999) / 1000)
                 .arg(what),
             QStringLiteral("Study busy")))
        return false;
    w->patienceMs = w->since.elapsed() + busyWait_.moreMs;
    w->cursor.emplace();
    return true;
}

Dataset::Stored Dataset::StoreRows(QList<StagedDataset*>* live, QList<staging::SetEntry>* entries, SetJournal* journal,
                                   CatalogueTransaction* group) {
    const bool grouped = group && group->IsOpen();
    const auto names = [&] {
        QStringList n;
        for (const staging::SetEntry& e : *entries) n << e.name;
        return NameList(n);
    };
    StudyWait busy;
    for (int restaged = 0;;) {
        if (!journal->StillThere()) {
            Tell(QStringLiteral("The datasets %1 are not saved: their set file was removed from the data folder "
                                "before they were published")
                     .arg(names()));
            return Stored::No;
        }
        for (const StagedDataset* s : *live)
            if (!StillThere(*s)) return Stored::No;
        RowCommit commit = Publication::Store(*entries);
        // A held study is waited for here, with the windows painting, rather than in the catalogue;
        // a caller's open transaction cannot be tried again, and its statements wait there.
        if (!grouped) commit.lockWaitSeconds = 0;
        QElapsedTimer tried;
        tried.start();
        committedAt_.start();
        RowCommitAnswer a = backend_.CommitRows(commit);
        // Only a commit answered at once leased its rows just now.
        if (a.result != RowCommitAnswer::Done) committedAt_.invalidate();
        // The name is taken by this very commit's row: it was stored (its request came twice).
        if (a.result == RowCommitAnswer::NameTaken && a.takenMark == commit_) a.result = RowCommitAnswer::Done;
        const bool stepOk = a.step >= 0 && a.step < live->size();
        const QString name = stepOk ? (*live)[a.step]->name_ : QString();
        switch (a.result) {
        case RowCommitAnswer::Done:
        case RowCommitAnswer::Landed:
            return Stored::Yes;
        case RowCommitAnswer::NameTaken: {
            if (!stepOk || restaged >= kCommitRounds) break;
            StagedDataset* s = (*live)[a.step];
            if (s->Existed()) {
                // A rename to a name that another dataset of the study took meanwhile.
                Tell(QStringLiteral("Dataset %1 is not renamed to %2: a dataset of that name was stored meanwhile")
                         .arg(s->oldName_, s->name_));
                return Stored::No;
            }
            if (s->ifTaken_ == StagedDataset::IfTaken::KeepOther) {
                // The other stays as it is; the rest of the set goes out without this one.
                keptOthers_ << s->name_;
                s->Discard();
                live->removeAt(a.step);
                entries->removeAt(a.step);
                if (entries->isEmpty()) return Stored::Yes;
                if (!journal->Rewrite(*entries)) break;
                continue;
            }
            if (s->ifTaken_ != StagedDataset::IfTaken::ByOverwriteFlag || (s->overwrite_ != 1 && (grouped || report_))) {
                // Refused, or a question that would hold the caller's open transaction (or that
                // nobody is there to answer).
                Tell(QStringLiteral("Dataset %1 is not saved: a dataset of that name was stored meanwhile").arg(name));
                return Stored::No;
            }
            if (s->overwrite_ != 1 && !Ask(QStringLiteral("Ok to overwrite ?"), QStringLiteral("Dataset exist!")))
                return Stored::No;
            if (!Restage(s, a, &(*entries)[a.step]) || !journal->Rewrite(*entries)) return Stored::No;
            ++restaged;
            continue;
        }
        case RowCommitAnswer::Busy: {
            const Hindrance h = HindranceOf(a, name, commit.Studies());
            if (!grouped && WaitForStudies(h.text, h.what, tried, &busy)) continue;
            Tell(QStringLiteral("The datasets %1 are not saved: %2").arg(names(), h.text));
            return Stored::No;
        }
        case RowCommitAnswer::Gone: {
            QStringList all;
            for (const staging::SetEntry& e : *entries) all << e.name;
            Tell(a.goneStudy.isEmpty() ? QStringLiteral("Dataset %1 is not saved: it was deleted meanwhile").arg(name)
                                       : StudyGoneText(a.goneStudy, all));
            return Stored::No;
        }
        case RowCommitAnswer::Voided:
        case RowCommitAnswer::Failed:
            return Unstored(a, names());
        }
        Tell(QStringLiteral("Dataset %1 is not saved: its name is taken in the study").arg(name));
        return Stored::No;
    }
}

Dataset::Stored Dataset::Unstored(const RowCommitAnswer& a, const QString& names) {
    if (!a.unknown || a.result == RowCommitAnswer::Voided) {
        Tell(a.error.isEmpty() ? QStringLiteral("Catalogue error") : a.error);
        return Stored::No;
    }
    // The answer was lost, and the commit may have been stored: it is called off, or found
    // stored. Without an answer to that either, it stays undecided.
    const RowCommitAnswer v = backend_.CommitRows(Publication::Void(commit_));
    if (v.result == RowCommitAnswer::Landed) return Stored::Yes;
    if (v.result == RowCommitAnswer::Voided) {
        Tell(QStringLiteral("The datasets %1 are not saved: the catalogue did not answer (%2)").arg(names, a.error));
        return Stored::No;
    }
    unknownWhy_ = a.error;
    return Stored::Unknown;
}

void Dataset::LeaveUndecided(QList<StagedDataset*>& live, SetJournal& journal, const QStringList& names) {
    for (StagedDataset* s : live) s->LeaveForCleanUp();
    journal.Leave();
    outcomeUnknown_ = true;
    const QString why = unknownWhy_.isEmpty() ? QStringLiteral("the catalogue did not answer") : unknownWhy_;
    // Settled by this process as soon as the catalogue answers again, the user told then (an
    // unattended import learns it at its own next look).
    unsettled::Add(backend_, dataDir_, commit_, names, !report_, journal.Entries());
    if (names.size() == 1)
        Tell(QStringLiteral("Whether dataset %1 is saved is not known yet: the catalogue did not answer its save (%2). "
                            "Its file stays in the data folder: the save is finished or undone as soon as the "
                            "catalogue answers again, and should the program end before, the next start of the "
                            "program finishes the save or undoes it")
                 .arg(names.first(), why));
    else
        Tell(QStringLiteral("Whether the datasets %1 are saved is not known yet: the catalogue did not answer their "
                            "save (%2). Their files stay in the data folder: the save is finished or undone as soon "
                            "as the catalogue answers again, and should the program end before, the next start of "
                            "the program finishes the save or undoes it")
                 .arg(NameList(names), why));
}

namespace {

// Told to every view of the studies a set wrote rows in.
void AnnounceStored(const QSet<QString>& studies) {
    for (const QString& study : studies) emit CatalogueEvents::Instance().DatasetStored(study);
}

}  // namespace

// How the placing of a set's staged files ended.
struct Dataset::SetPlacing {
    QStringList placed;
    QStringList notPlaced;
    bool retired = true;  // every retype's old file put aside
    int renameError = 0;  // the last failed rename's errno
    QString previousAside;  // a failed rename left the dataset's file under this staged name
    QStringList overwrote;       // placed by a plain rename after a later commit: may have overwritten it
};

QList<StagedDataset*> Dataset::LiveStages(std::deque<StagedDataset>& stages) {
    // Two of one name: the later is the save, as if they had gone out one after the other.
    for (size_t i = 0; i < stages.size(); ++i)
        for (size_t j = i + 1; j < stages.size(); ++j)
            if (stages[i].isOpen() && stages[j].isOpen() && stages[i].studyId_ == stages[j].studyId_ &&
                stages[i].name_ == stages[j].name_)
                stages[i].Discard();
    QList<StagedDataset*> live;
    for (StagedDataset& s : stages)
        if (s.isOpen()) live << &s;
    return live;
}

bool Dataset::OpenSet(const QList<StagedDataset*>& live, QList<staging::SetEntry>* entries, SetJournal* journal) {
    // The id of this commit: the mark its rows carry, recorded in the journal before it is sent.
    commit_ = NewCommitId();
    // Every staged file whole on the disk, and recorded as it is, before the journal names it.
    for (StagedDataset* s : live) {
        staging::SetEntry e;
        if (s->tempPath_.isEmpty() || s->dataDir_ != dataDir_ || !StillThere(*s) || !EntryOf(s, &e)) return false;
        *entries << e;
    }
    bool gone = false;
    QString why;
    if (SetJournal::Create(dataDir_, *entries, journal, &gone, backend_.CatalogueIdentity(), &why)) return true;
    QStringList names;
    for (StagedDataset* s : live) names << s->name_;
    if (gone)
        Tell(QStringLiteral("The datasets %1 are not saved: their set file was removed from the data folder "
                            "before they were published")
                 .arg(NameList(names)));
    else
        Tell(QStringLiteral("The datasets cannot be stored: %1").arg(why));
    return false;
}

Dataset::SetPlacing Dataset::PlaceSet(Publication& pub, const QList<StagedDataset*>& live,
                                      const QList<staging::SetEntry>& entries) {
    SetPlacing out;
    const QList<Placement> placements = pub.Place(entries, false, &committedAt_);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        StagedDataset* s = live[i];
        switch (placements[i].state) {
        case EntryState::Placed:
            s->tempPath_.clear();
            out.placed << s->name_;
            out.retired = out.retired && !placements[i].oldFileLeft;
            break;
        case EntryState::Newer:
            // Saved again just after this commit (another workstation): that save is the dataset now.
            pub.DropStaged(entries[i]);
            s->tempPath_.clear();
            if (placements[i].overwroteLater) out.overwrote << s->name_;
            break;
        case EntryState::Placeable:  // its rename failed
            out.renameError = placements[i].error;
            if (!placements[i].previousAside.isEmpty()) out.previousAside = placements[i].previousAside;
            out.notPlaced << s->name_;
            break;
        case EntryState::Displaced:
        case EntryState::Busy:
        case EntryState::Lost:
        case EntryState::Unknown:
            out.notPlaced << s->name_;
            break;
        }
    }
    return out;
}

bool Dataset::UnstoreSingle(Publication& pub, const QList<StagedDataset*>& live,
                            const QList<staging::SetEntry>& entries, SetJournal& journal, const SetPlacing& p) {
    // A set stays whole for the next start, which finishes it: its datasets belong together (a
    // result and its curves).
    if (!p.placed.isEmpty() || entries.size() != 1) return false;
    QList<bool> undone;
    if (!pub.Unstore(entries, false, &undone) || !undone.first()) return false;
    journal.Remove();
    for (StagedDataset* s : live) s->Discard();
    if (!p.previousAside.isEmpty()) {
        // Put back by this process's background settling as soon as the folder lets it, so that the
        // dataset is not listed without its file until a start.
        unsettled::AddLeftAside(backend_, dataDir_, p.previousAside, !report_);
        Tell(QStringLiteral("Dataset %1 is not saved: %2. Its previous content is put back as soon as the data folder "
                            "lets it, or else at the next start of the program")
                 .arg(live.first()->name_, SystemErrorText(p.renameError)));
    }
    else
        Tell(QStringLiteral("Dataset %1 cannot be written: %2").arg(live.first()->name_, SystemErrorText(p.renameError)));
    return true;
}

void Dataset::JudgeUnplacedAgain(Publication& pub, const QList<StagedDataset*>& live,
                                 const QList<staging::SetEntry>& entries, SetPlacing* p) {
    // Another host's clean-up may have placed some of them meanwhile.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        StagedDataset* s = live[i];
        if (s->tempPath_.isEmpty()) continue;
        const EntryState now = pub.Judge(entries[i], pub.Row(entries[i]), false);
        if (now != EntryState::Placed && now != EntryState::Newer) continue;
        if (now == EntryState::Newer) pub.DropStaged(entries[i]);
        else p->placed << s->name_;
        p->notPlaced.removeOne(s->name_);
        s->tempPath_.clear();
    }
}

void Dataset::LeaveUnplaced(const QList<StagedDataset*>& live, SetJournal& journal, const QStringList& names,
                            const SetPlacing& p) {
    // The rows stay: the staged files that could not take their names stay with the journal, and
    // the next start of the program (or, an hour on, another workstation's) finishes them.
    for (StagedDataset* s : live)
        if (!s->tempPath_.isEmpty()) s->LeaveForCleanUp();
        else Published(s);
    journal.Leave();
    leftForNextStart_ = true;
    if (names.size() == 1) {
        Tell(QStringLiteral("Dataset %1 cannot be written now: the next start of the program finishes it").arg(names.first()));
        return;
    }
    const QStringList& placed = p.placed;
    const QStringList& notPlaced = p.notPlaced;
    Tell(QStringLiteral("The datasets cannot all be written now: %1; %2 %3 not written yet and the next start "
                        "of the program finishes %4")
             .arg(placed.isEmpty() ? QStringLiteral("none is saved")
                                   : NameList(placed) + (placed.size() == 1 ? QStringLiteral(" is saved")
                                                                            : QStringLiteral(" are saved")),
                  NameList(notPlaced), notPlaced.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                  notPlaced.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")));
}

bool Dataset::PublishSet(const QList<StagedDataset*>& live, const QList<staging::SetEntry>& entries,
                         SetJournal& journal, const QStringList& names, const QSet<QString>& studies) {
    // Committed: from here a kill leaves the journal to the clean-up, which finishes the set.
    journal.Touch();
    Publication pub(backend_, dataDir_, commit_);
    SetPlacing p = PlaceSet(pub, live, entries);
    if (!p.overwrote.isEmpty()) Tell(QStringLiteral("The save of %1 ").arg(NameList(p.overwrote)) + MayHaveOverwrittenText(p.overwrote));
    int error = 0;
    const bool synced = SyncDirectory(dataDir_, &error);
    if (!p.notPlaced.isEmpty()) {
        // A dataset that could not take its name: the save is as if it had not been made, to be
        // made again now.
        if (UnstoreSingle(pub, live, entries, journal, p)) return false;
        JudgeUnplacedAgain(pub, live, entries, &p);
    }
    if (!p.notPlaced.isEmpty()) {
        LeaveUnplaced(live, journal, names, p);
        AnnounceStored(studies);
        return false;
    }
    // An old file that could not be retired keeps the journal, whose next start retires it.
    if (p.retired) journal.Remove();
    else journal.Leave();
    if (!synced) WarnUnsynced(names, error);
    for (StagedDataset* s : live) Published(s);
    AnnounceStored(studies);
    return true;
}

bool Dataset::CommitDatasets(StagedSet* set, CatalogueTransaction* group) {
    leftForNextStart_ = false;
    outcomeUnknown_ = false;
    unknownWhy_.clear();
    keptOthers_.clear();
    if (!set) {
        if (group) group->Rollback();
        return false;
    }
    std::deque<StagedDataset> stages = std::move(set->stages_);
    set->stages_.clear();
    QList<StagedDataset*> live = LiveStages(stages);
    SetJournal journal;
    auto fail = [&] {
        if (group) group->Rollback();
        if (journal.IsOpen()) journal.Remove();
        for (StagedDataset* s : live) s->Discard();
        return false;
    };
    QList<staging::SetEntry> entries;
    if (live.isEmpty() || !OpenSet(live, &entries, &journal)) return fail();
    const Stored stored = StoreRows(&live, &entries, &journal, group);
    QStringList names;
    QSet<QString> studies;
    for (StagedDataset* s : live) {
        names << s->name_;
        studies.insert(s->studyId_);
    }
    if (stored == Stored::Unknown && !(group && group->IsOpen())) {
        // Neither undone nor forgotten: the rows decide, at the next start (or once the commit
        // can be called off).
        LeaveUndecided(live, journal, names);
        AnnounceStored(studies);
        return false;
    }
    // In the caller's own transaction (the local database) nothing is stored unless it commits.
    if (stored == Stored::Unknown) Tell(unknownWhy_.isEmpty() ? QStringLiteral("Catalogue error") : unknownWhy_);
    if (stored != Stored::Yes) return fail();
    if (group && !group->Commit()) {
        Tell(CatalogueError(backend_));
        return fail();
    }
    if (entries.isEmpty()) {
        journal.Remove();
        return true;
    }
    return PublishSet(live, entries, journal, names, studies);
}

// ---------------------------------------------------------------- renaming and deleting

int Dataset::UpdateDatasetname(const QString&, const QString& datasetId, const QString& newName) {
    StagedDataset stage;
    if (!StageRename(datasetId, newName, &stage) || !CommitDataset(&stage)) return -3;
    return 0;
}

bool Dataset::StageRename(const QString& datasetId, const QString& newName, StagedDataset* stage) {
    // The header is rewritten in a staged copy that replaces the file whole; the row takes the new
    // name in the commit of that copy, so that the list and the file's header never differ.
    if (!StageExisting(datasetId, stage)) return false;
    NMpatient_entry patient;
    if (!stage->file.seek(0)) return false;
    const int fileVer = ReadPatientInfo(stage->fd(), &patient);
    if (fileVer < 0) return false;
    NMdataset_entry header;
    if (!stage->file.seek(HDROFFSET) || !ReadHeader(stage->fd(), &header, fileVer)) return false;
    header.name = newName.left(kNameWidth);
    // Written back in the file's own layout.
    if (!stage->file.seek(HDROFFSET) || !WriteHeader(stage->fd(), &header, fileVer)) return false;
    stage->name_ = newName;
    return true;
}

bool Dataset::DeleteDataset(const QString& datasetId) {
    QList<Row> rows;
    if (!Fetch(MakeStatement(Sql::DatasetById, {datasetId}), &rows) || rows.isEmpty()) return false;
    Take(rows.first());
    const QString stored = fileName_;
    // Only "ID.extension" inside the data directory: a row naming any other file (edited by
    // hand, or sent by a server) never makes us delete it.
    const QString id = datasetId_;
    const bool plain = PlainId(id) && stored.startsWith(id + u'.') &&
                       !stored.mid(id.size() + 1).contains(u'.') && !DatasetFilePath(dataDir_, stored).isEmpty();
    // The file first takes a hidden name of the clean-up's own (a link: only the link): a kill before
    // the row goes leaves a file the clean-up gives its name back, a kill after it one it removes.
    const QString path = plain ? DatasetFilePath(dataDir_, stored) : QString();
    QString journal;
    if (plain && staging::LookAt(path).exists &&
        !RenameToUniqueName(path, dataDir_, staging::JournalPrefix(stored, ThisProcessOwner()), staging::kJournal,
                            &journal) &&
        errno != ENOENT) {
        Tell(QStringLiteral("The file of dataset %1 cannot be removed: the dataset is kept").arg(name_));
        return false;
    }
    if (!backend_.ExecDataset(MakeStatement(Sql::DatasetDelete, {datasetId}))) {
        if (!journal.isEmpty()) RenameNoReplace(journal, path);
        Tell(CatalogueError(backend_));
        return false;
    }
    if (!journal.isEmpty()) QFile::remove(journal);
    return true;
}

}  // namespace scint
