#include "store/dataset.h"

#include "platform/messages.h"
#include "platform/paths.h"
#include "store/catalogueevents.h"
#include "store/config.h"
#include "store/dates.h"
#include "store/statements.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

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

int Dataset::CreateDataset(const QString& studyId, const QString& name, int type, int overwrite,
                           DatasetFile* file) {
    QDateTime now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    QList<Row> rows;
    if (!Fetch(MakeStatement(Sql::DatasetByStudyAndName, {studyId, name}), &rows)) return -2;

    if (rows.isEmpty()) {
        if (type < 0 || type >= typeExt_.size()) return -2;
        const QString id = CreateNewFilename();
        if (id.isEmpty()) return -2;
        // An ID from the server is outside input: it must be a plain name before it names a file.
        if (!PlainId(id)) return -2;
        const QString fileName = id + u'.' + typeExt_[type].trimmed();
        const QString path = DatasetFilePath(dataDir_, fileName);
        // A new file only: an existing one belongs to another dataset.
        DatasetFile f = DatasetFile::Create(path);
        if (!f.isOpen()) return -2;
        datasetId_ = id;
        type_ = type;
        name_ = name.left(kNameWidth);
        fileName_ = fileName;
        studyId_ = studyId;
        path_ = path;
        time_ = now;
        if (!backend_.ExecDataset(MakeStatement(
                Sql::DatasetInsert, {id, name, type, fileName, studyId, now}))) {
            // No row, no file: the empty file would otherwise be an orphan.
            f.close();
            QFile::remove(path);
            Report(backend_);
            return -2;
        }
        const int fd = f.fd();
        if (file) *file = std::move(f);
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

bool Dataset::Retype(int type) {
    if (type < 0 || type >= typeExt_.size()) return false;
    QString fileName = fileName_;
    // Only a file named as the catalogue names files gets the new extension; the row's type
    // changes in any case.
    if (PlainId(datasetId_) && fileName_.startsWith(datasetId_ + u'.'))
        fileName = datasetId_ + u'.' + typeExt_[type].trimmed();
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
