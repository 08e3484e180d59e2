#include "store/dataset.h"

#include "platform/binio.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "store/catalogueevents.h"
#include "store/config.h"
#include "store/dates.h"
#include "store/statements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace scint {

namespace {

constexpr int kNameWidth = 16;

QString RightTrimmed(const QVariant& v) {
    QString s = v.toString();
    qsizetype n = s.size();
    while (n > 0 && (s[n - 1].isSpace() || s[n - 1] < u' ')) --n;
    s.truncate(n);
    return s;
}

// A Dataset ID that can name a file in the data directory on its own.
bool PlainId(const QString& id) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,16}$"));
    return re.match(id).hasMatch();
}

// The temporary name of a dataset file being written: hidden, and ending in ".part" as every
// file the program writes under a temporary name does; the dataset's own file name is kept in
// it, so that a clean-up after a kill knows which dataset the file was meant to be.
const QString kPartSuffix = QStringLiteral(".part");
QString PartPrefix(const QString& fileName) { return u'.' + fileName + u'.'; }
// The dataset file name a temporary name stands for; empty for any other name.
QString FileNameOfPart(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^\\.(.+)\\.[A-Za-z0-9]{8}\\.part$"));
    const QRegularExpressionMatch m = re.match(name);
    return m.hasMatch() ? m.captured(1) : QString();
}

// A dataset's present file for reading, a link to one followed; nothing that is no regular file
// is read (a FIFO would hold the read).
int OpenPresentFile(const QString& path) { return OpenRegularFile(path, O_RDONLY); }

// What the clean-up opens, of the names it lists itself: never through a link, never waiting.
int OpenSweptFile(const QString& path) { return OpenRegularFile(path, O_RDONLY | O_NOFOLLOW); }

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

StagedDataset& StagedSet::Add(StagedDataset&& stage) {
    stages_.push_back(std::move(stage));
    return stages_.back();
}

void StagedSet::Add(StagedSet&& other) {
    for (StagedDataset& s : other.stages_) stages_.push_back(std::move(s));
    other.stages_.clear();
}

QString SweepResult::LostText() const {
    if (lost <= 0) return QString();
    return QStringLiteral("%1 data file(s) that no dataset names were moved into the folder %2 of the data folder")
        .arg(lost)
        .arg(kLostAndFound);
}

bool Dataset::StageFile(const QString& fileName, const QString& id, const QString& studyId, const QString& name,
                        int type, bool isNew, StagedDataset* stage) {
    if (DatasetFilePath(dataDir_, fileName).isEmpty()) return false;
    QString temp;
    const int fd = CreateUniqueFile(dataDir_, PartPrefix(fileName), kPartSuffix, &temp);
    if (fd < 0) return false;
    *stage = StagedDataset();
    stage->file = DatasetFile(fd);
    stage->tempPath_ = temp;
    // Locked for as long as it is written: a clean-up on another workstation passes it by.
    TryLockFile(fd);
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
    if (id.isEmpty()) return -2;
    // An ID from the server is outside input: it must be a plain name before it names a file.
    if (!PlainId(id)) return -2;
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
    if (rows.isEmpty()) return StageNew(studyId, name, type, now, stage);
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
    stage->KeepTime();
    return true;
}

bool Dataset::StoreRow(const StagedDataset& s) {
    bool ok = true;
    if (s.new_) {
        ok = backend_.ExecDataset(
            MakeStatement(Sql::DatasetInsert, {s.id_, s.name_, s.type_, s.fileName_, s.studyId_, s.time_}));
    } else {
        // Written again as another type: the row takes the new type and file name first, so that a
        // kill before the rename leaves a row whose staged file the clean-up finishes.
        if (s.fileName_ != s.oldFileName_ || s.type_ != s.oldType_)
            ok = backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {s.type_, s.fileName_, s.id_}));
        if (ok && s.renewTime_)
            ok = backend_.ExecDataset(MakeStatement(Sql::DatasetTouch, {s.time_, s.studyId_, s.name_}));
    }
    if (!ok) Report(backend_);
    return ok;
}

void Dataset::UnstoreRow(const StagedDataset& s) {
    if (s.new_)
        backend_.ExecDataset(MakeStatement(Sql::DatasetDelete, {s.id_}));
    else if (s.fileName_ != s.oldFileName_ || s.type_ != s.oldType_)
        backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {s.oldType_, s.oldFileName_, s.id_}));
}

bool Dataset::PlaceFile(StagedDataset* s) {
    const QString target = DatasetFilePath(s->dataDir_, s->fileName_);
    // One rename replaces the old file of the name: a reader, or a kill, finds the old or the new one.
    const bool placed = s->new_ || s->fileName_ != s->oldFileName_ ? RenameNoReplace(s->tempPath_, target)
                                                                   : RenameOver(s->tempPath_, target);
    if (!placed) return false;
    s->tempPath_.clear();
    if (!s->new_ && s->fileName_ != s->oldFileName_) {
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
    auto fail = [&] {
        if (group) group->Rollback();
        if (stage) stage->Discard();
        return false;
    };
    if (!stage || !stage->isOpen() || stage->tempPath_.isEmpty()) return fail();
    // The whole file on the disk before any name points at it.
    if (!SyncFile(stage->fd())) return fail();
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
        UnstoreRow(*stage);
        ShowMessage(QStringLiteral("Dataset file %1 cannot be written").arg(stage->fileName_));
        stage->Discard();
        return false;
    }
    SyncDirectory(stage->dataDir_);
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
    const int fd = CreateUniqueFile(dir, PartPrefix(info.fileName()), kPartSuffix, &temp);
    if (fd < 0) {
        ::close(from);
        return false;
    }
    TryLockFile(fd);
    bool ok = CopyFileData(from, fd);
    ::close(from);
    ok = ok && ::lseek(fd, 0, SEEK_SET) == 0 && edit(fd) && SyncFile(fd) && RenameOver(temp, path);
    ::close(fd);
    if (!ok) {
        QFile::remove(temp);
        return false;
    }
    SyncDirectory(dir);
    return true;
}

// ---------------------------------------------------------------- sets of datasets

namespace {

// A set file: ".set-" and eight letters or digits, ".tmp" while it is written, ".set" once it
// names a set that is to be published, ".discard" once the set is to be undone.
const QString kSetPrefix = QStringLiteral(".set-");
const QString kSetTemp = QStringLiteral(".tmp");
const QString kSetLive = QStringLiteral(".set");
const QString kSetDiscard = QStringLiteral(".discard");
const QByteArray kSetMagic = "SCINT staged set 1";
const QByteArray kSetEnd = "end";
// The line after the first of a set whose rows are stored in one transaction: whether that
// transaction was committed decides the set, not the set file alone.
const QByteArray kSetGrouped = "rows in one transaction";

bool IsSetFile(const QString& name, QString* suffix) {
    static const QRegularExpression re(QStringLiteral("^\\.set-[A-Za-z0-9]{8}(\\.tmp|\\.set|\\.discard)$"));
    const QRegularExpressionMatch m = re.match(name);
    if (!m.hasMatch()) return false;
    if (suffix) *suffix = m.captured(1);
    return true;
}

QString SetFileAs(const QString& path, const QString& suffix) {
    return path.left(path.lastIndexOf(u'.')) + suffix;
}

// One staged file of a set as its set file records it.
struct SetEntry {
    QString part;      // file name of the staged file
    QString fileName;  // the dataset's file name
    QString oldFileName;
    QString id;
    QString studyId;
    QString name;
    int type = 0;
    int oldType = 0;
    QDateTime time;
    qint64 size = 0;
    bool isNew = false;
    bool renewTime = true;
};

QByteArray Field(const QString& text) { return QUrl::toPercentEncoding(text); }
QString Unfield(const QByteArray& bytes) { return QUrl::fromPercentEncoding(bytes); }

QByteArray SetText(const QList<SetEntry>& entries, bool grouped) {
    QByteArray text = kSetMagic + '\n';
    if (grouped) text += kSetGrouped + '\n';
    for (const SetEntry& e : entries) {
        const QList<QByteArray> fields = {e.isNew ? "new" : "old",
                                          Field(e.part),
                                          Field(e.fileName),
                                          Field(e.oldFileName),
                                          Field(e.id),
                                          Field(e.studyId),
                                          Field(e.name),
                                          QByteArray::number(e.type),
                                          QByteArray::number(e.oldType),
                                          e.time.toString(Qt::ISODate).toLatin1(),
                                          QByteArray::number(e.size),
                                          e.renewTime ? "1" : "0"};
        text += fields.join('\t') + '\n';
    }
    return text + kSetEnd + '\n';
}

// False for anything but a whole set file of this program.
bool ParseSetText(const QByteArray& text, QList<SetEntry>* entries, bool* grouped) {
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 3 || lines.first() != kSetMagic || !lines.last().isEmpty() || lines[lines.size() - 2] != kSetEnd)
        return false;
    *grouped = lines[1] == kSetGrouped;
    for (qsizetype i = *grouped ? 2 : 1; i < lines.size() - 2; ++i) {
        const QList<QByteArray> f = lines[i].split('\t');
        if (f.size() != 12 || (f[0] != "new" && f[0] != "old")) return false;
        SetEntry e;
        e.isNew = f[0] == "new";
        e.part = Unfield(f[1]);
        e.fileName = Unfield(f[2]);
        e.oldFileName = Unfield(f[3]);
        e.id = Unfield(f[4]);
        e.studyId = Unfield(f[5]);
        e.name = Unfield(f[6]);
        bool ok1 = false, ok2 = false, ok3 = false;
        e.type = f[7].toInt(&ok1);
        e.oldType = f[8].toInt(&ok2);
        e.time = QDateTime::fromString(QString::fromLatin1(f[9]), Qt::ISODate);
        e.size = f[10].toLongLong(&ok3);
        e.renewTime = f[11] == "1";
        // Only names the catalogue gives its files, inside the data directory.
        if (!ok1 || !ok2 || !ok3 || !PlainId(e.id) || FileNameOfPart(e.part) != e.fileName ||
            !e.fileName.startsWith(e.id + u'.') || !e.oldFileName.startsWith(e.id + u'.') ||
            e.fileName.contains(u'/') || e.oldFileName.contains(u'/') || e.fileName.contains(QLatin1String("..")) ||
            e.oldFileName.contains(QLatin1String("..")))
            return false;
        entries->append(e);
    }
    return !entries->isEmpty();
}

// Writes a new file in dir whole, synced, under a temporary name and then renames it to its
// name in the set files' form; its descriptor stays open (and locked) in *fd.
bool WriteSetFile(const QString& dir, const QByteArray& text, QString* path, int* fd) {
    QString temp;
    const int f = CreateUniqueFile(dir, kSetPrefix, kSetTemp, &temp);
    if (f < 0) return false;
    TryLockFile(f);
    const QString live = SetFileAs(temp, kSetLive);
    if (!WriteBytesAt(f, text, 0) || !SyncFile(f) || !RenameNoReplace(temp, live) || !SyncDirectory(dir)) {
        ::close(f);
        QFile::remove(temp);
        QFile::remove(live);
        return false;
    }
    *path = live;
    *fd = f;
    return true;
}

// The least length a dataset file has whose header is whole and whose data are all there, as far
// as its header tells: the blocks, and for images and curves their frames (other kinds say no
// length in their headers). False when the file does not hold its blocks.
bool HoldsWhatItsHeaderSays(int fd, qint64 size) {
    DatasetBlocks b;
    if (size < DATAOFFSET || !ReadBlocks(fd, &b)) return false;
    const NMdataset_entry& h = b.header;
    qint64 need = DATAOFFSET;
    const qint64 frames = std::max<qint64>(h.nframes, 0);
    switch (h.type) {
    case DatasetTypeCode::Static:
    case DatasetTypeCode::Dynamic:
    case DatasetTypeCode::Derived:
    case DatasetTypeCode::Gated:
    case DatasetTypeCode::Tomographic:
    case DatasetTypeCode::GatedTomographic:
        need += frames * std::max<qint64>(h.imagewidth, 0) * std::max<qint64>(h.imageheight, 0) *
                std::max<qint64>(h.imagedepth, 0);
        break;
    case DatasetTypeCode::Curve:
        need += frames * qint64(sizeof(float));
        break;
    default:
        break;
    }
    return size >= need;
}

// A staged file (at path) of a set, or one whose row names it: whole when it is as long as its
// header says (and, for a set, as long as it was when its set file was written).
bool StagedFileWhole(const QString& path, qint64 recordedSize) {
    const int fd = OpenSweptFile(path);
    if (fd < 0) return false;
    struct stat st;
    const bool whole = ::fstat(fd, &st) == 0 && (recordedSize < 0 || st.st_size == recordedSize) &&
                       HoldsWhatItsHeaderSays(fd, st.st_size);
    ::close(fd);
    return whole;
}

bool Exists(const QString& path) {
    struct stat st;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

bool Dataset::CommitDatasets(StagedSet* set, CatalogueTransaction* group) {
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
    if (live.size() == 1) return CommitDataset(live.first(), group);
    // The rows go in one transaction: the caller's, or one of their own.
    std::optional<CatalogueTransaction> own;
    if (!group) group = &own.emplace(backend_);
    auto discardAll = [&] {
        group->Rollback();
        for (StagedDataset* s : live) s->Discard();
        return false;
    };
    if (live.isEmpty()) return discardAll();
    for (StagedDataset* s : live)
        if (s->tempPath_.isEmpty() || s->dataDir_ != dataDir_) return discardAll();
    // Every staged file whole on the disk before the set file names it.
    QList<SetEntry> entries;
    for (StagedDataset* s : live) {
        const qint64 size = s->file.size();
        if (size < 0 || !SyncFile(s->fd())) return discardAll();
        SetEntry e;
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
        entries << e;
    }
    QString setPath;
    int setFd = -1;
    if (!WriteSetFile(dataDir_, SetText(entries, group->IsOpen()), &setPath, &setFd)) {
        ShowMessage(QStringLiteral("The datasets cannot be stored: no file can be written in %1").arg(dataDir_));
        return discardAll();
    }
    // From here the set file decides: a kill leaves it for the clean-up, which finishes the set.
    auto undo = [&](int stored) {
        // Marked to be undone before anything is undone: a kill meanwhile leaves it undone.
        const QString discard = SetFileAs(setPath, kSetDiscard);
        if (RenameOver(setPath, discard)) setPath = discard;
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
    // Only a transaction fails here, and takes every row back with it (and the caller's changes).
    if (!group->Commit()) {
        Report(backend_);
        return undo(0);
    }
    bool placed = true;
    for (StagedDataset* s : live) placed = PlaceFile(s) && placed;
    SyncDirectory(dataDir_);
    if (!placed) {
        // The set file stays: the next start finishes what could not be renamed now.
        ::close(setFd);
        ShowMessage(QStringLiteral("The datasets cannot all be written; the next start of the program finishes them"));
        return false;
    }
    QFile::remove(setPath);
    ::close(setFd);
    QSet<QString> studies;
    for (StagedDataset* s : live) {
        Published(s);
        studies.insert(s->studyId_);
    }
    for (const QString& study : std::as_const(studies)) emit CatalogueEvents::Instance().DatasetStored(study);
    return true;
}

// ---------------------------------------------------------------- start-up clean-up

bool Dataset::RowFileName(const QString& id, QString* fileName, bool* found) {
    const ResultSet rs = backend_.QueryDataset(MakeStatement(Sql::DatasetById, {id}));
    if (!rs.ok) return false;
    *found = false;
    for (const QVariantList& r : rs.rows) {
        if (r.size() < 4) continue;
        *found = true;
        *fileName = RightTrimmed(r[3]);
        return true;
    }
    return true;
}

void Dataset::SweepSets(const QList<FolderEntry>& entries, QSet<QString>* done, SweepResult* r) {
    const QDir dir(dataDir_);
    for (const FolderEntry& entry : entries) {
        QString suffix;
        if (!IsSetFile(entry.name, &suffix)) continue;
        if (!entry.regular) {
            ++r->skipped;
            continue;
        }
        QString path = dir.filePath(entry.name);
        const int fd = OpenSweptFile(path);
        if (fd < 0) {
            ++r->skipped;
            continue;
        }
        const bool mine = TryLockFile(fd);
        const QByteArray text = ReadBytes(fd, qsizetype(std::min<qint64>(entry.size, 1 << 20)));
        QList<SetEntry> set;
        bool grouped = false;
        const bool parsed = suffix != kSetTemp && ParseSetText(text, &set, &grouped);
        for (const SetEntry& e : std::as_const(set)) done->insert(e.part);
        if (!mine) {
            // Being published right now by another program sharing the folder.
            ::close(fd);
            ++r->skipped;
            continue;
        }
        if (suffix == kSetTemp) {
            // Cut short while it was written: no row was stored for its set.
            if (QFile::remove(path)) ++r->removed;
            ::close(fd);
            continue;
        }
        if (!parsed) {
            // Not a set file this program wrote whole: left as it is.
            ::close(fd);
            ++r->skipped;
            continue;
        }
        bool undo = suffix == kSetDiscard;
        if (!undo && grouped) {
            // Its rows went in one transaction with whatever the saver changed besides (a study
            // made for them, say): a new dataset's row tells whether it was committed. Finished
            // without it, the set would be listed in a study that was never stored.
            bool anyNew = false, committed = false, readable = true;
            for (const SetEntry& e : std::as_const(set)) {
                if (!e.isNew) continue;
                anyNew = true;
                QString rowFile;
                bool found = false;
                readable = RowFileName(e.id, &rowFile, &found);
                if (!readable) break;
                committed = committed || (found && rowFile == e.fileName);
            }
            if (!readable) {
                // Not known yet: the set waits for the next start.
                ::close(fd);
                ++r->skipped;
                continue;
            }
            undo = anyNew && !committed;
        }
        if (!undo) {
            for (const SetEntry& e : std::as_const(set)) {
                const QString part = dir.filePath(e.part);
                if (Exists(part) && !StagedFileWhole(part, e.size)) undo = true;
            }
        }
        if (undo && suffix != kSetDiscard) {
            // Marked to be undone first: a kill meanwhile leaves it undone.
            const QString discard = SetFileAs(path, kSetDiscard);
            if (!RenameOver(path, discard)) {
                ::close(fd);
                continue;
            }
            path = discard;
            SyncDirectory(dataDir_);
        }
        bool complete = true;
        for (const SetEntry& e : std::as_const(set)) {
            const QString part = dir.filePath(e.part);
            const QString target = dir.filePath(e.fileName);
            QString rowFile;
            bool found = false;
            if (!RowFileName(e.id, &rowFile, &found)) {
                // The catalogue cannot be read: the set waits for the next start.
                complete = false;
                break;
            }
            if (undo) {
                if (Exists(part) && QFile::remove(part)) ++r->removed;
                // A row stored for this set alone, its file never named, goes again; a dataset
                // written again as another type gets its own row back.
                if (found && rowFile == e.fileName && !Exists(target)) {
                    if (e.isNew)
                        backend_.ExecDataset(MakeStatement(Sql::DatasetDelete, {e.id}));
                    else if (e.fileName != e.oldFileName)
                        backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {e.oldType, e.oldFileName, e.id}));
                }
                continue;
            }
            // Finished as the save would have finished it; every step may have been done already.
            bool ok = true;
            if (e.isNew && !found)
                ok = backend_.ExecDataset(
                    MakeStatement(Sql::DatasetInsert, {e.id, e.name, e.type, e.fileName, e.studyId, e.time}));
            else if (!e.isNew && e.fileName != e.oldFileName && (!found || rowFile != e.fileName))
                ok = found && backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {e.type, e.fileName, e.id}));
            if (ok && Exists(part)) {
                const bool replace = !e.isNew && e.fileName == e.oldFileName;
                ok = replace ? RenameOver(part, target) : RenameNoReplace(part, target);
                if (ok) ++r->finished;
            }
            if (ok && !e.isNew && e.renewTime)
                backend_.ExecDataset(MakeStatement(Sql::DatasetTouch, {e.time, e.studyId, e.name}));
            if (ok && !e.isNew && e.fileName != e.oldFileName) QFile::remove(dir.filePath(e.oldFileName));
            complete = complete && ok;
        }
        SyncDirectory(dataDir_);
        if (complete && QFile::remove(path)) ++r->removed;
        ::close(fd);
    }
}

void Dataset::SweepParts(const QList<FolderEntry>& entries, const QSet<QString>& done, SweepResult* r) {
    const QDir dir(dataDir_);
    for (const FolderEntry& entry : entries) {
        const QString fileName = FileNameOfPart(entry.name);
        if (fileName.isEmpty() || done.contains(entry.name)) continue;
        if (!entry.regular) {
            // A FIFO or device named like a staged file is nothing this program wrote.
            ++r->skipped;
            continue;
        }
        const QString partPath = dir.filePath(entry.name);
        const int fd = OpenSweptFile(partPath);
        // Being written right now (here or on another workstation sharing the folder).
        if (fd < 0 || !TryLockFile(fd)) {
            if (fd >= 0) ::close(fd);
            ++r->skipped;
            continue;
        }
        const QString target = DatasetFilePath(dataDir_, fileName);
        const QString id = fileName.section(u'.', 0, 0);
        bool remove = true;
        bool finish = false;
        bool dropRow = false;
        if (!target.isEmpty() && !Exists(target) && PlainId(id)) {
            QString rowFile;
            bool found = false;
            if (!RowFileName(id, &rowFile, &found)) {
                // The catalogue cannot be read: whether its row was stored is not known yet.
                remove = false;
            } else if (found && rowFile == fileName) {
                // Its row was stored just before the kill: the file was whole by then, if it is as
                // long as its header says.
                struct stat st;
                finish = ::fstat(fd, &st) == 0 && HoldsWhatItsHeaderSays(fd, st.st_size);
                dropRow = !finish;
            }
        }
        ::close(fd);
        if (finish) {
            if (RenameNoReplace(partPath, target)) ++r->finished;
            continue;
        }
        if (!remove) {
            ++r->skipped;
            continue;
        }
        if (QFile::remove(partPath)) ++r->removed;
        // The row was stored for this file alone (nothing else bears its name): it goes with it.
        if (dropRow) backend_.ExecDataset(MakeStatement(Sql::DatasetDelete, {id}));
    }
}

void Dataset::SweepLost(const QList<FolderEntry>& entries, qint64 startMs, SweepResult* r) {
    // Only names of the catalogue's own form: the data folder may hold the ini and other files.
    QSet<QString> extensions;
    for (const QString& e : std::as_const(typeExt_))
        if (!e.trimmed().isEmpty()) extensions.insert(e.trimmed());
    QStringList candidates;
    QSet<QString> present;
    for (const FolderEntry& entry : entries) {
        const qsizetype dot = entry.name.indexOf(u'.');
        if (dot <= 0 || !PlainId(entry.name.left(dot)) || !extensions.contains(entry.name.mid(dot + 1))) continue;
        present.insert(entry.name);
        // Files others write now, and anything that is not a regular file, stay where they are.
        if (!entry.regular) {
            ++r->skipped;
            continue;
        }
        if (entry.modifiedMs < startMs) candidates << entry.name;
    }
    if (candidates.isEmpty()) return;
    // The rows are read after the folder was listed: a file named before the listing had its row
    // stored before, so it is among them.
    QSet<QString> named;
    QString after;
    for (;;) {
        const ResultSet rs = backend_.QueryDataset(MakeStatement(Sql::DatasetFilesAfter, {after}));
        if (!rs.ok) return;  // the catalogue cannot be read: nothing moves
        if (rs.rows.isEmpty()) break;
        for (const QVariantList& row : rs.rows) {
            if (row.size() < 2) continue;
            after = RightTrimmed(row[0]);
            named.insert(RightTrimmed(row[1]));
        }
    }
    // A catalogue that names none of the folder's files is another one (or an empty one): the
    // files are somebody's datasets, not lost ones.
    bool any = false;
    for (const QString& name : std::as_const(present)) any = any || named.contains(name);
    if (!any) return;
    const QDir dir(dataDir_);
    const QString lost = dir.filePath(kLostAndFound);
    for (const QString& name : std::as_const(candidates)) {
        if (named.contains(name)) continue;
        if (!QDir().mkpath(lost)) return;
        // Moved, never deleted: whoever looks after the workstation decides.
        if (RenameNoReplace(dir.filePath(name), QDir(lost).filePath(name)) ||
            RenameNoReplace(dir.filePath(name), QDir(lost).filePath(name + u'.' + QString::number(startMs))))
            ++r->lost;
    }
    if (r->lost > 0) SyncDirectory(dataDir_);
}

SweepResult Dataset::SweepUnfinishedFiles() {
    SweepResult r;
    if (dataDir_.isEmpty() || !QDir(dataDir_).exists()) return r;
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    QSet<QString> done;
    SweepSets(ListFolder(dataDir_), &done, &r);
    SweepParts(ListFolder(dataDir_), done, &r);
    SweepLost(ListFolder(dataDir_), startMs, &r);
    return r;
}

int Dataset::UpdateDatasetname(const QString&, const QString& datasetId, const QString& newName) {
    if (!backend_.ExecDataset(MakeStatement(Sql::DatasetRename, {newName, datasetId}))) {
        Report(backend_);
        return -3;
    }
    // The header is rewritten in a staged copy that replaces the file whole.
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
    if (!CommitDataset(&stage)) return -3;
    return 0;
}

bool Dataset::DeleteDataset(const QString& datasetId) {
    QList<Row> rows;
    if (!Fetch(MakeStatement(Sql::DatasetById, {datasetId}), &rows) || rows.isEmpty()) return false;
    Take(rows.first());
    const QString stored = fileName_;
    if (!backend_.ExecDataset(MakeStatement(Sql::DatasetDelete, {datasetId}))) {
        Report(backend_);
        return false;
    }
    // Only "ID.extension" inside the data directory: a row naming any other file (edited by
    // hand, or sent by a server) never makes us delete it.
    const QString id = datasetId_;
    const bool plain = PlainId(id) && stored.startsWith(id + u'.') &&
                       !stored.mid(id.size() + 1).contains(u'.') && !DatasetFilePath(dataDir_, stored).isEmpty();
    if (plain) QFile::remove(DatasetFilePath(dataDir_, stored));  // a link: only the link goes
    return true;
}

}  // namespace scint
