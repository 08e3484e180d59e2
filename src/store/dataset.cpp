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

int Dataset::CreateDataset(const QString& studyId, const QString& name, int type, int overwrite,
                           DatasetFile* file) {
    QDateTime now;
    QList<Row> rows;
    if (!LookUpForCreation(studyId, name, &now, &rows)) return -2;

    if (rows.isEmpty()) {
        // The file is made under a temporary name and takes its own name only once its row is
        // stored: a failed insert or a kill in between never leaves a file no row names.
        StagedDataset stage;
        const int rc = StageNew(studyId, name, type, now, &stage);
        if (rc < 0) return rc;
        if (!PublishNew(&stage)) return -2;
        const int fd = stage.fd();
        if (file) *file = std::move(stage.file);
        emit CatalogueEvents::Instance().DatasetStored(studyId);
        return fd;
    }

    if (overwrite != 1) return -1;

    Take(rows.first());
    // A result of another type takes the type's code and extension over, or the lists would
    // show it as what it was and the readers would take it for that.
    if (type != type_ && !Retype(type)) return -2;
    path_ = DatasetFilePath(dataDir_, fileName_);
    DatasetFile f = DatasetFile::Open(path_, DatasetFile::ReadWrite);
    if (!backend_.ExecDataset(MakeStatement(Sql::DatasetTouch, {now, studyId, name})))
        Report(backend_);
    else
        time_ = now;
    if (!f.isOpen()) return -2;
    const int fd = f.fd();
    if (file) *file = std::move(f);
    emit CatalogueEvents::Instance().DatasetStored(studyId);
    return fd;
}

QString Dataset::FileNameAs(int type) const {
    // Only a file named as the catalogue names files gets the new extension; the row's type
    // changes in any case.
    if (PlainId(datasetId_) && fileName_.startsWith(datasetId_ + u'.'))
        return datasetId_ + u'.' + typeExt_[type].trimmed();
    return fileName_;
}

bool Dataset::Retype(int type) {
    if (type < 0 || type >= typeExt_.size()) return false;
    const QString fileName = FileNameAs(type);
    const QString oldPath = DatasetFilePath(dataDir_, fileName_);
    const QString newPath = DatasetFilePath(dataDir_, fileName);
    const bool rename = fileName != fileName_;
    if (rename && (newPath.isEmpty() || !QFile::rename(oldPath, newPath))) {
        ShowMessage(QStringLiteral("Dataset %1 cannot be renamed to %2").arg(fileName_, fileName));
        return false;
    }
    if (!backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {type, fileName, datasetId_}))) {
        if (rename) QFile::rename(newPath, oldPath);
        Report(backend_);
        return false;
    }
    type_ = type;
    fileName_ = fileName;
    return true;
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
    }
    return *this;
}

void StagedDataset::Discard() {
    file.close();
    if (!tempPath_.isEmpty()) QFile::remove(tempPath_);
    tempPath_.clear();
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
    stage->id_ = id;
    stage->name_ = name;
    stage->studyId_ = studyId;
    stage->type_ = type;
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

bool Dataset::PublishNew(StagedDataset* stage) {
    if (!backend_.ExecDataset(MakeStatement(
            Sql::DatasetInsert, {stage->id_, stage->name_, stage->type_, stage->fileName_, stage->studyId_, stage->time_}))) {
        Report(backend_);
        stage->Discard();
        return false;
    }
    // A kill between the insert and the rename leaves the catalogued file under its temporary
    // name; the start-up clean-up gives it its own name.
    if (!RenameNoReplace(stage->tempPath_, DatasetFilePath(stage->dataDir_, stage->fileName_))) {
        backend_.ExecDataset(MakeStatement(Sql::DatasetDelete, {stage->id_}));
        ShowMessage(QStringLiteral("Dataset file %1 cannot be created").arg(stage->fileName_));
        stage->Discard();
        return false;
    }
    stage->tempPath_.clear();
    return true;
}

int Dataset::StageDataset(const QString& studyId, const QString& name, int type, int overwrite,
                          StagedDataset* stage) {
    *stage = StagedDataset();
    QDateTime now;
    QList<Row> rows;
    if (!LookUpForCreation(studyId, name, &now, &rows)) return -2;
    if (rows.isEmpty()) return StageNew(studyId, name, type, now, stage);
    if (overwrite != 1) return -1;
    Take(rows.first());
    if (type < 0 || type >= typeExt_.size()) return -2;
    const QString present = fileName_;
    if (!StageFile(FileNameAs(type), datasetId_, studyId, name, type, false, stage)) return -2;
    stage->oldFileName_ = present;
    stage->oldType_ = type_;
    time_ = now;
    stage->time_ = now;
    return stage->fd();
}

bool Dataset::CommitDataset(StagedDataset* stage) {
    if (!stage || !stage->isOpen() || stage->tempPath_.isEmpty()) return false;
    // The whole file on the disk before any name points at it.
    if (!SyncFile(stage->fd())) {
        stage->Discard();
        return false;
    }
    const QString target = DatasetFilePath(stage->dataDir_, stage->fileName_);
    if (stage->new_) {
        if (!PublishNew(stage)) return false;
    } else if (stage->fileName_ != stage->oldFileName_) {
        // Written again as another type: the row takes the new type and file name, the new file
        // its name, and the old file goes.
        if (!backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {stage->type_, stage->fileName_, stage->id_}))) {
            Report(backend_);
            stage->Discard();
            return false;
        }
        if (!RenameOver(stage->tempPath_, target)) {
            backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {stage->oldType_, stage->oldFileName_, stage->id_}));
            ShowMessage(QStringLiteral("Dataset file %1 cannot be written").arg(stage->fileName_));
            stage->Discard();
            return false;
        }
        stage->tempPath_.clear();
        QFile::remove(DatasetFilePath(stage->dataDir_, stage->oldFileName_));
    } else {
        // One rename replaces the old file: a reader, or a kill, finds the old or the new one.
        if (!RenameOver(stage->tempPath_, target)) {
            ShowMessage(QStringLiteral("Dataset file %1 cannot be written").arg(stage->fileName_));
            stage->Discard();
            return false;
        }
        stage->tempPath_.clear();
    }
    stage->file.close();
    SyncDirectory(stage->dataDir_);
    if (!stage->new_) {
        if (!backend_.ExecDataset(MakeStatement(Sql::DatasetTouch, {stage->time_, stage->studyId_, stage->name_})))
            Report(backend_);
    }
    datasetId_ = stage->id_;
    name_ = stage->name_.left(kNameWidth);
    type_ = stage->type_;
    fileName_ = stage->fileName_;
    studyId_ = stage->studyId_;
    time_ = stage->time_;
    path_ = target;
    emit CatalogueEvents::Instance().DatasetStored(studyId_);
    return true;
}

bool Dataset::CommitDataset(StagedDataset* stage, const NMdataset_entry& header, int fileVer, const QByteArray& data) {
    if (!stage || !stage->isOpen()) return false;
    const bool written = stage->file.seek(HDROFFSET) && WriteHeader(stage->fd(), &header, fileVer) &&
                         (data.isEmpty() || WriteBytesAt(stage->fd(), data, DATAOFFSET));
    if (!written) {
        stage->Discard();
        return false;
    }
    return CommitDataset(stage);
}

int Dataset::SweepUnfinishedFiles() {
    const QDir dir(dataDir_);
    if (dataDir_.isEmpty() || !dir.exists()) return 0;
    int swept = 0;
    const QStringList parts =
        dir.entryList({QStringLiteral(".*") + kPartSuffix}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& part : parts) {
        const QString fileName = FileNameOfPart(part);
        if (fileName.isEmpty()) continue;
        const QString partPath = dir.filePath(part);
        DatasetFile f = DatasetFile::Open(partPath, DatasetFile::ReadOnly);
        // Being written right now (here or on another workstation sharing the folder).
        if (!f.isOpen() || !TryLockFile(f.fd())) continue;
        const QString target = DatasetFilePath(dataDir_, fileName);
        bool finish = false;
        if (!target.isEmpty() && !QFileInfo::exists(target)) {
            // Its row was stored just before the kill: the file was whole by then.
            const QString id = fileName.section(u'.', 0, 0);
            QList<Row> rows;
            finish = PlainId(id) && Fetch(MakeStatement(Sql::DatasetById, {id}), &rows) && !rows.isEmpty() &&
                     RightTrimmed(rows.first().fileName) == fileName;
        }
        if (finish ? RenameNoReplace(partPath, target) : QFile::remove(partPath)) ++swept;
    }
    return swept;
}

int Dataset::UpdateDatasetname(const QString&, const QString& datasetId, const QString& newName) {
    if (!backend_.ExecDataset(MakeStatement(Sql::DatasetRename, {newName, datasetId}))) {
        Report(backend_);
        return -3;
    }
    QList<Row> rows;
    if (!Fetch(MakeStatement(Sql::DatasetById, {datasetId}), &rows) || rows.isEmpty()) return -3;
    Take(rows.first());
    path_ = DatasetFilePath(dataDir_, fileName_);
    DatasetFile f = DatasetFile::Open(path_, DatasetFile::ReadWrite);
    if (!f.isOpen()) return -3;
    NMpatient_entry patient;
    if (!f.seek(0)) return -3;
    const int fileVer = ReadPatientInfo(f.fd(), &patient);
    if (fileVer < 0) return -3;
    NMdataset_entry header;
    if (!f.seek(HDROFFSET) || !ReadHeader(f.fd(), &header, fileVer)) return -3;
    header.name = newName.left(kNameWidth);
    // Written back in the file's own layout.
    if (!f.seek(HDROFFSET) || !WriteHeader(f.fd(), &header, fileVer)) return -3;
    if (!f.close()) return -3;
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
