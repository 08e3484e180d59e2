#include "store/dataset.h"

#include "platform/binio.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "store/catalogueevents.h"
#include "store/config.h"
#include "store/dates.h"
#include "store/stagedfiles.h"
#include "store/statements.h"

#include <QDir>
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

void Report(const Backend& backend) {
    const QString e = backend.LastError();
    ShowMessage(e.isEmpty() ? QStringLiteral("Catalogue error") : e);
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
        Report(backend_);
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
            Report(backend_);
            return 0;
        }
        return rs.rows.isEmpty() || rs.rows[0].isEmpty() ? 0 : rs.rows[0][0].toInt();
    }
    const ResultSet rs = all ? backend_.QueryDataset(MakeStatement(Sql::DatasetTypeCountsAll))
                             : backend_.QueryDataset(MakeStatement(Sql::DatasetTypeCountsStudy, {studyId}));
    if (!rs.ok) {
        Report(backend_);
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
        studyId_ = other.studyId_;
        time_ = other.time_;
        type_ = other.type_;
        oldType_ = other.oldType_;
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

}  // namespace

void Dataset::WarnUnsynced(const QStringList& names, int error) {
    ShowMessage(QStringLiteral("%1 %2 saved, but the folder did not confirm it is on disk (%3)")
                    .arg(names.size() == 1 ? QStringLiteral("Dataset") : QStringLiteral("Datasets"), NameList(names),
                         QString::fromLocal8Bit(std::strerror(error))));
}

bool Dataset::StageFile(const QString& fileName, const QString& id, const QString& studyId, const QString& name,
                        int type, bool isNew, StagedDataset* stage) {
    if (DatasetFilePath(dataDir_, fileName).isEmpty()) return false;
    QString temp;
    // Named after its writer from the moment it exists: no clean-up takes it while this process runs.
    const int fd = CreateUniqueFile(dataDir_, staging::PartPrefix(fileName, ThisProcessOwner()), staging::kPart, &temp);
    if (fd < 0) return false;
    *stage = StagedDataset();
    stage->file = DatasetFile(fd);
    stage->tempPath_ = temp;
    TryLockFile(fd);  // a second guard only
    stage->dataDir_ = dataDir_;
    stage->fileName_ = fileName;
    stage->oldFileName_ = isNew ? fileName : fileName_;
    stage->id_ = id;
    stage->name_ = name;
    stage->studyId_ = studyId;
    stage->type_ = type;
    stage->oldType_ = isNew ? type : type_;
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
        ShowMessage(QStringLiteral("Dataset %1 is not saved: no Dataset ID was issued (%2)")
                        .arg(name, why.isEmpty() ? QStringLiteral("the catalogue gave none") : why));
        return -2;
    }
    // An ID from the server is outside input: it must be a plain name before it names a file.
    if (!PlainId(id)) {
        ShowMessage(QStringLiteral("Dataset %1 is not saved: the Dataset ID issued is no plain name").arg(name));
        return -2;
    }
    const QString fileName = id + u'.' + typeExt_[type].trimmed();
    // A file of that name belongs to another dataset (or to nobody): never replaced.
    if (QFileInfo::exists(DatasetFilePath(dataDir_, fileName))) return -2;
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

bool Dataset::RecheckName(StagedDataset* s, CatalogueTransaction* group) {
    if (!s->new_) return true;
    QList<Row> rows;
    if (!Fetch(MakeStatement(Sql::DatasetByStudyAndName, {s->studyId_, s->name_}), &rows)) {
        s->Discard();
        return false;
    }
    if (rows.isEmpty()) return true;
    // Stored meanwhile by another save of the name (another window, another workstation).
    if (s->overwrite_ != 1) {
        // A question would hold the caller's open transaction for as long as the user takes.
        if (group && group->IsOpen()) {
            ShowMessage(QStringLiteral("Dataset %1 is not saved: a dataset of that name was stored meanwhile").arg(s->name_));
            s->Discard();
            return false;
        }
        if (!AskYesNo(QStringLiteral("Ok to overwrite ?"), QStringLiteral("Dataset exist!"))) {
            s->Discard();
            return false;
        }
    }
    Take(rows.first());
    if (s->type_ < 0 || s->type_ >= typeExt_.size()) {
        s->Discard();
        return false;
    }
    // Staged again as an overwrite of that dataset: the staged file takes that dataset's name.
    const QString fileName = FileNameAs(s->type_);
    QString path;
    if (DatasetFilePath(dataDir_, fileName).isEmpty() ||
        !RenameToUniqueName(s->tempPath_, s->dataDir_, staging::PartPrefix(fileName, ThisProcessOwner()),
                            staging::kPart, &path)) {
        ShowMessage(QStringLiteral("Dataset file %1 cannot be written").arg(fileName));
        s->Discard();
        return false;
    }
    s->tempPath_ = path;
    s->id_ = datasetId_;
    s->fileName_ = fileName;
    s->oldFileName_ = fileName_;
    s->oldType_ = type_;
    s->new_ = false;
    return true;
}

bool Dataset::StillThere(const StagedDataset& s) {
    if (LinkCount(s.fd()) != 0) return true;
    ShowMessage(QStringLiteral("Dataset %1 is not saved: its staged file was removed from the data folder before it "
                               "was published")
                    .arg(s.name_));
    return false;
}

bool Dataset::StoreRow(const StagedDataset& s) {
    bool ok = true;
    if (s.new_) {
        ok = backend_.ExecDataset(
            MakeStatement(Sql::DatasetInsert, {s.id_, s.name_, s.type_, s.fileName_, s.studyId_, s.time_}));
    } else {
        // Written again as another type: the row takes the new type and file name first, so that a
        // kill before the rename leaves a row whose staged file the clean-up finishes.
        const bool retype = s.fileName_ != s.oldFileName_ || s.type_ != s.oldType_;
        if (retype) ok = backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {s.type_, s.fileName_, s.id_}));
        if (ok && s.renewTime_) {
            ok = backend_.ExecDataset(MakeStatement(Sql::DatasetTouch, {s.time_, s.studyId_, s.name_}));
            // Without a transaction (the server) the retype stays unless it is undone: the row
            // would name a file that is never made.
            if (!ok && retype) {
                const QString error = backend_.LastError();
                backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {s.oldType_, s.oldFileName_, s.id_}));
                ShowMessage(error.isEmpty() ? QStringLiteral("Catalogue error") : error);
                return false;
            }
        }
    }
    if (!ok) Report(backend_);
    return ok;
}

bool Dataset::UnstoreRow(const StagedDataset& s) {
    if (s.new_) return backend_.ExecDataset(MakeStatement(Sql::DatasetDelete, {s.id_}));
    if (s.fileName_ != s.oldFileName_ || s.type_ != s.oldType_)
        return backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {s.oldType_, s.oldFileName_, s.id_}));
    return true;
}

bool Dataset::PlaceFile(StagedDataset* s) {
    const QString target = DatasetFilePath(s->dataDir_, s->fileName_);
    // One rename replaces the old file of the name: a reader, or a kill, finds the old or the new one.
    const bool placed = s->new_ || s->fileName_ != s->oldFileName_ ? RenameNoReplace(s->tempPath_, target)
                                                                   : RenameOver(s->tempPath_, target);
    if (!placed) return false;
    s->tempPath_.clear();
    if (!s->new_ && s->fileName_ != s->oldFileName_) {
        // Only in a set, whose set file names the old file until it has gone.
        const QString old = DatasetFilePath(s->dataDir_, s->oldFileName_);
        if (!old.isEmpty()) QFile::remove(old);
    }
    return true;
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
    leftForNextStart_ = false;
    auto fail = [&] {
        if (group) group->Rollback();
        if (stage) stage->Discard();
        return false;
    };
    if (!stage || !stage->isOpen() || stage->tempPath_.isEmpty()) return fail();
    // Asked before any transaction of its own begins.
    if (!RecheckName(stage, group)) return fail();
    // Of another type, the old file goes once the new one has its name: a set file keeps that step
    // for the clean-up, should the program stop between.
    if (Retypes(*stage)) {
        StagedSet one;
        one.Add(std::move(*stage));
        return CommitDatasets(&one, group);
    }
    if (!StillThere(*stage)) return fail();
    // The whole file on the disk before any name points at it.
    if (!SyncFile(stage->fd())) return fail();
    // The time of the commit, by the folder's clock: the clean-up of another workstation finishes a
    // staged file whose row was stored (its writer gone) only once that is long past.
    TouchFile(stage->fd());
    // The row first, committed: a kill between it and the rename leaves a row whose whole staged
    // file the clean-up gives its name; a kill before it leaves nothing that names the staged file.
    std::optional<CatalogueTransaction> own;
    if (!group) group = &own.emplace(backend_);
    if (!StoreRow(*stage)) return fail();
    if (!group->Commit()) {
        Report(backend_);
        return fail();
    }
    if (!PlaceFile(stage)) {
        // A new dataset's row goes again; where it cannot (the catalogue is gone meanwhile), the
        // staged file stays for the clean-up, which gives it its name.
        if (UnstoreRow(*stage)) {
            ShowMessage(QStringLiteral("Dataset file %1 cannot be written").arg(stage->fileName_));
            stage->Discard();
        } else {
            ShowMessage(QStringLiteral("Dataset %1 cannot be written now: the next start of the program finishes it")
                            .arg(stage->name_));
            stage->LeaveForCleanUp();
            leftForNextStart_ = true;
        }
        return false;
    }
    int error = 0;
    if (!SyncDirectory(stage->dataDir_, &error)) WarnUnsynced({stage->name_}, error);
    Published(stage);
    emit CatalogueEvents::Instance().DatasetStored(studyId_);
    return true;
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

bool RewriteDatasetFile(const QString& path, const std::function<bool(int fd)>& edit) {
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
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
                        .arg(info.fileName(), QString::fromLocal8Bit(std::strerror(error))));
    return true;
}

// ---------------------------------------------------------------- sets of datasets

namespace {

// Writes a new set file in dir whole, synced, under its name while written and then under its
// name of a set to be published; its descriptor stays open in *fd. *gone: the file disappeared
// meanwhile (removed by someone), as opposed to a folder where nothing can be written.
bool WriteSetFile(const QString& dir, const QByteArray& text, QString* path, int* fd, bool* gone) {
    *gone = false;
    QString temp;
    const int f = CreateUniqueFile(dir, staging::SetPrefix(ThisProcessOwner()), staging::kSetTemp, &temp);
    if (f < 0) return false;
    TryLockFile(f);  // a second guard only
    const std::optional<staging::OwnName> n = staging::ParseName(QFileInfo(temp).fileName());
    const QString live = n ? QDir(dir).filePath(staging::NameWithSuffix(*n, staging::kSetLive)) : QString();
    const bool written = WriteBytesAt(f, text, 0) && SyncFile(f);
    if (!n || !written || !RenameNoReplace(temp, live) || !SyncDirectory(dir) || LinkCount(f) == 0) {
        *gone = LinkCount(f) == 0;
        ::close(f);
        QFile::remove(temp);
        if (!live.isEmpty()) QFile::remove(live);
        return false;
    }
    *path = live;
    *fd = f;
    return true;
}

}  // namespace

bool Dataset::CommitDatasets(StagedSet* set, CatalogueTransaction* group) {
    leftForNextStart_ = false;
    if (!set) {
        if (group) group->Rollback();
        return false;
    }
    std::deque<StagedDataset> stages = std::move(set->stages_);
    set->stages_.clear();
    // Two of one name: the later is the save, as if they had gone out one after the other.
    for (size_t i = 0; i < stages.size(); ++i)
        for (size_t j = i + 1; j < stages.size(); ++j)
            if (stages[i].isOpen() && stages[j].isOpen() && stages[i].studyId_ == stages[j].studyId_ &&
                stages[i].name_ == stages[j].name_)
                stages[i].Discard();
    QList<StagedDataset*> live;
    for (StagedDataset& s : stages)
        if (s.isOpen()) live << &s;
    auto discardAll = [&] {
        if (group) group->Rollback();
        for (StagedDataset* s : live) s->Discard();
        return false;
    };
    if (live.isEmpty()) return discardAll();
    // Names taken meanwhile are asked about before any transaction of its own begins.
    for (StagedDataset* s : live)
        if (!RecheckName(s, group)) return discardAll();
    if (live.size() == 1 && !Retypes(*live.first())) return CommitDataset(live.first(), group);
    // The rows go in one transaction: the caller's, or one of their own.
    std::optional<CatalogueTransaction> own;
    if (!group) group = &own.emplace(backend_);
    for (StagedDataset* s : live)
        if (s->tempPath_.isEmpty() || s->dataDir_ != dataDir_) return discardAll();
    // Every staged file whole on the disk before the set file names it, and recorded as it is, so
    // that a clean-up tells a target that already is the staged file from the old one.
    QList<staging::SetEntry> entries;
    for (StagedDataset* s : live) {
        if (!StillThere(*s)) return discardAll();
        const qint64 size = s->file.size();
        struct stat st;
        if (size < 0 || !SyncFile(s->fd()) || ::fstat(s->fd(), &st) != 0) return discardAll();
        staging::SetEntry e;
        e.part = QFileInfo(s->tempPath_).fileName();
        e.fileName = s->fileName_;
        e.oldFileName = s->oldFileName_;
        e.id = s->id_;
        e.studyId = s->studyId_;
        e.name = s->name_;
        e.type = s->type_;
        e.oldType = s->oldType_;
        e.time = s->time_;
        e.size = size;
        e.isNew = s->new_;
        e.renewTime = s->renewTime_;
        e.inode = quint64(st.st_ino);
        e.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        entries << e;
    }
    QStringList names;
    for (StagedDataset* s : live) names << s->name_;
    QString setPath;
    int setFd = -1;
    bool setGone = false;
    if (!WriteSetFile(dataDir_, staging::SetText(entries, group->IsOpen()), &setPath, &setFd, &setGone)) {
        if (setGone)
            ShowMessage(QStringLiteral("The datasets %1 are not saved: their set file was removed from the data folder "
                                       "before they were published")
                            .arg(NameList(names)));
        else
            ShowMessage(QStringLiteral("The datasets cannot be stored: no file can be written in %1").arg(dataDir_));
        return discardAll();
    }
    // From here the set file decides: a kill leaves it for the clean-up, which finishes the set.
    auto undo = [&](int stored) {
        // Marked to be undone before anything is undone: a kill meanwhile leaves it undone.
        const std::optional<staging::OwnName> n = staging::ParseName(QFileInfo(setPath).fileName());
        const QString discard = n ? QDir(dataDir_).filePath(staging::NameWithSuffix(*n, staging::kSetDiscard)) : QString();
        if (!discard.isEmpty() && RenameOver(setPath, discard)) setPath = discard;
        SyncDirectory(dataDir_);
        // A transaction takes its rows back; without one they are undone one by one.
        if (group->IsOpen()) group->Rollback();
        else
            for (int i = 0; i < stored; ++i) UnstoreRow(*live[i]);
        for (StagedDataset* s : live) s->Discard();
        ::close(setFd);
        QFile::remove(setPath);
        return false;
    };
    int stored = 0;
    for (StagedDataset* s : live) {
        if (!StoreRow(*s)) return undo(stored);
        ++stored;
    }
    // Removed by someone before the commit: nothing of the set is published.
    if (LinkCount(setFd) == 0) {
        ShowMessage(QStringLiteral("The datasets %1 are not saved: their set file was removed from the data folder "
                                   "before they were published")
                        .arg(NameList(names)));
        return undo(stored);
    }
    for (StagedDataset* s : live)
        if (!StillThere(*s)) return undo(stored);
    // Only a transaction fails here, and takes every row back with it (and the caller's changes).
    if (!group->Commit()) {
        Report(backend_);
        return undo(0);
    }
    QStringList placed, notPlaced;
    for (StagedDataset* s : live) (PlaceFile(s) ? placed : notPlaced) << s->name_;
    int error = 0;
    const bool synced = SyncDirectory(dataDir_, &error);
    QSet<QString> studies;
    for (StagedDataset* s : live) studies.insert(s->studyId_);
    if (!notPlaced.isEmpty()) {
        // The rows are stored: the staged files that could not take their names stay with the set
        // file, and the next start of the program (or, an hour on, another workstation's) finishes them.
        for (StagedDataset* s : live)
            if (!s->tempPath_.isEmpty()) s->LeaveForCleanUp();
            else Published(s);
        ::close(setFd);
        leftForNextStart_ = true;
        ShowMessage(QStringLiteral("The datasets cannot all be written now: %1; %2 %3 not written yet and the next start "
                                   "of the program finishes %4")
                        .arg(placed.isEmpty() ? QStringLiteral("none is saved")
                                              : NameList(placed) + (placed.size() == 1 ? QStringLiteral(" is saved")
                                                                                       : QStringLiteral(" are saved")),
                             NameList(notPlaced), notPlaced.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                             notPlaced.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")));
        for (const QString& study : std::as_const(studies)) emit CatalogueEvents::Instance().DatasetStored(study);
        return false;
    }
    QFile::remove(setPath);
    ::close(setFd);
    if (!synced) WarnUnsynced(names, error);
    for (StagedDataset* s : live) Published(s);
    for (const QString& study : std::as_const(studies)) emit CatalogueEvents::Instance().DatasetStored(study);
    return true;
}

// ---------------------------------------------------------------- renaming and deleting

int Dataset::UpdateDatasetname(const QString&, const QString& datasetId, const QString& newName) {
    // The header is rewritten in a staged copy that replaces the file whole; the row is renamed
    // just before, and renamed back when the copy cannot take the file's place.
    StagedDataset stage;
    if (!StageExisting(datasetId, &stage)) return -3;
    const QString oldName = name_;
    NMpatient_entry patient;
    if (!stage.file.seek(0)) return -3;
    const int fileVer = ReadPatientInfo(stage.fd(), &patient);
    if (fileVer < 0) return -3;
    NMdataset_entry header;
    if (!stage.file.seek(HDROFFSET) || !ReadHeader(stage.fd(), &header, fileVer)) return -3;
    header.name = newName.left(kNameWidth);
    // Written back in the file's own layout.
    if (!stage.file.seek(HDROFFSET) || !WriteHeader(stage.fd(), &header, fileVer)) return -3;
    if (!backend_.ExecDataset(MakeStatement(Sql::DatasetRename, {newName, datasetId}))) {
        Report(backend_);
        return -3;
    }
    if (!CommitDataset(&stage)) {
        backend_.ExecDataset(MakeStatement(Sql::DatasetRename, {oldName, datasetId}));
        return -3;
    }
    name_ = newName.left(kNameWidth);
    return 0;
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
        ShowMessage(QStringLiteral("The file of dataset %1 cannot be removed: the dataset is kept").arg(name_));
        return false;
    }
    if (!backend_.ExecDataset(MakeStatement(Sql::DatasetDelete, {datasetId}))) {
        if (!journal.isEmpty()) RenameNoReplace(journal, path);
        Report(backend_);
        return false;
    }
    if (!journal.isEmpty()) QFile::remove(journal);
    return true;
}

}  // namespace scint
