#include "store/dataset.h"

#include "platform/binio.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "store/catalogueevents.h"
#include "store/config.h"
#include "store/dates.h"
#include "store/rowcommit.h"
#include "store/stagedfiles.h"
#include "store/statements.h"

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

// The row's time as a commit writes it: the save's time (or, for a correction, the time the row
// has) to the millisecond, never the very time the row has now. No other commit writes it, so the
// row tells whether this commit is in the catalogue, and whether a later save came since.
QDateTime CommitMark(const QDateTime& base, const QDateTime& old) {
    QDateTime t = base.isValid() ? base : QDateTime::currentDateTime();
    t.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second(),
                    int(QDateTime::currentMSecsSinceEpoch() % 1000)));
    if (t == old) t = t.addMSecs(t.time().msec() == 999 ? -1 : 1);
    return t;
}

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error ? error : EIO)); }

// How often one save stages a dataset again for a name taken meanwhile before it gives up.
constexpr int kCommitRounds = 4;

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
                  ErrorText(error)));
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

bool Dataset::StillThere(const StagedDataset& s) {
    if (LinkCount(s.fd()) != 0) return true;
    Tell(QStringLiteral("Dataset %1 is not saved: its staged file was removed from the data folder before it "
                        "was published")
             .arg(s.name_));
    return false;
}

bool Dataset::EntryOf(StagedDataset* s, staging::SetEntry* e) {
    // The whole file on the disk before any name points at it.
    const staging::FileNow staged = staging::LookAt(s->tempPath_);
    if (!SyncFile(s->fd()) || !staged.exists) {
        Tell(QStringLiteral("Dataset %1 could not be written: %2").arg(s->name_, ErrorText(errno)));
        return false;
    }
    s->time_ = CommitMark(s->renewTime_ || !s->oldTime_.isValid() ? s->time_ : s->oldTime_, s->oldTime_);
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
    if (!s->new_) e->replaced = staging::LookAt(DatasetFilePath(dataDir_, s->oldFileName_));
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
                        .arg(info.fileName(), ErrorText(error)));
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

bool Dataset::WaitForStudies(const QStringList& studies, const QElapsedTimer& tried, StudyWait* w) {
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
    if (!Ask(QStringLiteral("Study %1 is being saved at another workstation. Wait for it? The save waits up to %2 s "
                            "more, and asks again if the study is still busy then.")
                 .arg(studies.join(QStringLiteral(", ")))
                 .arg((busyWait_.moreMs + 999) / 1000),
             QStringLiteral("Study busy")))
        return false;
    w->patienceMs = w->since.elapsed() + busyWait_.moreMs;
    w->cursor.emplace();
    return true;
}

bool Dataset::StoreRows(QList<StagedDataset*>* live, QList<staging::SetEntry>* entries, SetJournal* journal,
                        CatalogueTransaction* group) {
    const bool grouped = group && group->IsOpen();
    StudyWait busy;
    for (int restaged = 0;;) {
        if (!journal->StillThere()) {
            Tell(QStringLiteral("The datasets %1 are not saved: their set file was removed from the data folder "
                                "before they were published")
                     .arg(NameList([&] {
                         QStringList n;
                         for (const staging::SetEntry& e : *entries) n << e.name;
                         return n;
                     }())));
            return false;
        }
        for (const StagedDataset* s : *live)
            if (!StillThere(*s)) return false;
        RowCommit commit = Publication::Store(*entries);
        // A held study is waited for here, with the windows painting, rather than in the catalogue;
        // a caller's open transaction cannot be tried again, and its statements wait there.
        if (!grouped) commit.lockWaitSeconds = 0;
        QElapsedTimer tried;
        tried.start();
        const RowCommitAnswer a = backend_.CommitRows(commit);
        const bool stepOk = a.step >= 0 && a.step < live->size();
        const QString name = stepOk ? (*live)[a.step]->name_ : QString();
        switch (a.result) {
        case RowCommitAnswer::Done:
            return true;
        case RowCommitAnswer::NameTaken: {
            if (!stepOk || restaged >= kCommitRounds) break;
            StagedDataset* s = (*live)[a.step];
            if (s->ifTaken_ == StagedDataset::IfTaken::KeepOther) {
                // The other stays as it is; the rest of the set goes out without this one.
                keptOthers_ << s->name_;
                s->Discard();
                live->removeAt(a.step);
                entries->removeAt(a.step);
                if (entries->isEmpty()) return true;
                if (!journal->Rewrite(*entries)) break;
                continue;
            }
            if (s->ifTaken_ != StagedDataset::IfTaken::ByOverwriteFlag || (s->overwrite_ != 1 && (grouped || report_))) {
                // Refused, or a question that would hold the caller's open transaction (or that
                // nobody is there to answer).
                Tell(QStringLiteral("Dataset %1 is not saved: a dataset of that name was stored meanwhile").arg(name));
                return false;
            }
            if (s->overwrite_ != 1 && !Ask(QStringLiteral("Ok to overwrite ?"), QStringLiteral("Dataset exist!")))
                return false;
            if (!Restage(s, a, &(*entries)[a.step]) || !journal->Rewrite(*entries)) return false;
            ++restaged;
            continue;
        }
        case RowCommitAnswer::Busy: {
            const QStringList studies = commit.Studies();
            if (!grouped && WaitForStudies(studies, tried, &busy)) continue;
            Tell(QStringLiteral("The datasets are not saved: study %1 is being saved at another workstation (%2)")
                     .arg(studies.join(QStringLiteral(", ")), a.error));
            return false;
        }
        case RowCommitAnswer::Gone:
            Tell(QStringLiteral("Dataset %1 is not saved: it was deleted meanwhile").arg(name));
            return false;
        case RowCommitAnswer::Failed:
            Tell(a.error.isEmpty() ? QStringLiteral("Catalogue error") : a.error);
            return false;
        }
        Tell(QStringLiteral("Dataset %1 is not saved: its name is taken in the study").arg(name));
        return false;
    }
}

bool Dataset::CommitDatasets(StagedSet* set, CatalogueTransaction* group) {
    leftForNextStart_ = false;
    keptOthers_.clear();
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
    SetJournal journal;
    auto fail = [&] {
        if (group) group->Rollback();
        if (journal.IsOpen()) journal.Remove();
        for (StagedDataset* s : live) s->Discard();
        return false;
    };
    if (live.isEmpty()) return fail();
    // Every staged file whole on the disk, and recorded as it is, before the journal names it.
    QList<staging::SetEntry> entries;
    for (StagedDataset* s : live) {
        staging::SetEntry e;
        if (s->tempPath_.isEmpty() || s->dataDir_ != dataDir_ || !StillThere(*s) || !EntryOf(s, &e)) return fail();
        entries << e;
    }
    QStringList names;
    for (StagedDataset* s : live) names << s->name_;
    bool gone = false;
    if (!SetJournal::Create(dataDir_, entries, &journal, &gone, backend_.CatalogueIdentity())) {
        if (gone)
            Tell(QStringLiteral("The datasets %1 are not saved: their set file was removed from the data folder "
                                "before they were published")
                     .arg(NameList(names)));
        else
            Tell(QStringLiteral("The datasets cannot be stored: no file can be written in %1").arg(dataDir_));
        return fail();
    }
    if (!StoreRows(&live, &entries, &journal, group)) return fail();
    if (group && !group->Commit()) {
        Tell(CatalogueError(backend_));
        return fail();
    }
    if (entries.isEmpty()) {
        journal.Remove();
        return true;
    }
    names.clear();
    for (StagedDataset* s : live) names << s->name_;
    // Committed: from here a kill leaves the journal to the clean-up, which finishes the set.
    journal.Touch();
    Publication pub(backend_, dataDir_);
    QStringList placed, notPlaced;
    bool retired = true;
    int renameError = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const staging::SetEntry& e = entries[i];
        StagedDataset* s = live[i];
        const EntryState state = pub.Judge(e, true, {}, false);
        if (state == EntryState::Placeable && !pub.Place(e)) {
            renameError = errno;
            notPlaced << s->name_;
        } else if (state == EntryState::Placeable || state == EntryState::Placed) {
            s->tempPath_.clear();
            placed << s->name_;
            retired = pub.RetireOldFile(e) && retired;
        } else if (state == EntryState::Newer) {
            // Saved again just after this commit (another workstation): that save is the dataset now.
            pub.DropStaged(e);
            s->tempPath_.clear();
        } else {
            notPlaced << s->name_;
        }
    }
    int error = 0;
    const bool synced = SyncDirectory(dataDir_, &error);
    QSet<QString> studies;
    for (StagedDataset* s : live) studies.insert(s->studyId_);
    if (!notPlaced.isEmpty()) {
        // One dataset that could not take its name: its row goes back (while it is this commit's),
        // and the save is as if it had not been made, to be made again now. A set stays whole for
        // the next start, which finishes it: its datasets belong together (a result and its curves).
        if (placed.isEmpty() && entries.size() == 1 &&
            backend_.CommitRows(Publication::Unstore(entries)).result == RowCommitAnswer::Done) {
            journal.Remove();
            for (StagedDataset* s : live) s->Discard();
            Tell(QStringLiteral("Dataset %1 cannot be written: %2").arg(names.first(), ErrorText(renameError)));
            return false;
        }
        // The rows stay: the staged files that could not take their names stay with the journal,
        // and the next start of the program (or, an hour on, another workstation's) finishes them.
        for (StagedDataset* s : live)
            if (!s->tempPath_.isEmpty()) s->LeaveForCleanUp();
            else Published(s);
        journal.Leave();
        leftForNextStart_ = true;
        if (names.size() == 1)
            Tell(QStringLiteral("Dataset %1 cannot be written now: the next start of the program finishes it").arg(names.first()));
        else
            Tell(QStringLiteral("The datasets cannot all be written now: %1; %2 %3 not written yet and the next start "
                                "of the program finishes %4")
                     .arg(placed.isEmpty() ? QStringLiteral("none is saved")
                                           : NameList(placed) + (placed.size() == 1 ? QStringLiteral(" is saved")
                                                                                    : QStringLiteral(" are saved")),
                          NameList(notPlaced), notPlaced.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                          notPlaced.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")));
        for (const QString& study : std::as_const(studies)) emit CatalogueEvents::Instance().DatasetStored(study);
        return false;
    }
    // An old file that could not be retired keeps the journal, whose next start retires it.
    if (retired) journal.Remove();
    else journal.Leave();
    if (!synced) WarnUnsynced(names, error);
    for (StagedDataset* s : live) Published(s);
    for (const QString& study : std::as_const(studies)) emit CatalogueEvents::Instance().DatasetStored(study);
    return true;
}

// ---------------------------------------------------------------- renaming and deleting

int Dataset::UpdateDatasetname(const QString&, const QString& datasetId, const QString& newName) {
    // The header is rewritten in a staged copy that replaces the file whole; the row takes the new
    // name in the commit of that copy, so that the list and the file's header never differ.
    StagedDataset stage;
    if (!StageExisting(datasetId, &stage)) return -3;
    NMpatient_entry patient;
    if (!stage.file.seek(0)) return -3;
    const int fileVer = ReadPatientInfo(stage.fd(), &patient);
    if (fileVer < 0) return -3;
    NMdataset_entry header;
    if (!stage.file.seek(HDROFFSET) || !ReadHeader(stage.fd(), &header, fileVer)) return -3;
    header.name = newName.left(kNameWidth);
    // Written back in the file's own layout.
    if (!stage.file.seek(HDROFFSET) || !WriteHeader(stage.fd(), &header, fileVer)) return -3;
    stage.name_ = newName;
    if (!CommitDataset(&stage)) return -3;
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
