#include "store/publication.h"

#include "platform/binio.h"
#include "platform/fileowner.h"
#include "platform/files.h"
#include "store/datasetfile.h"
#include "store/statements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace scint {

using namespace staging;

namespace {

// Writes a journal text into a new file of dir, synced; its descriptor and path, or -1.
int WriteJournalFile(const QString& dir, const QByteArray& text, QString* path) {
    const int f = CreateUniqueFile(dir, SetPrefix(ThisProcessOwner()), kSetTemp, path);
    if (f < 0) return -1;
    TryLockFile(f);  // a second guard only
    if (WriteBytesAt(f, text, 0) && SyncFile(f)) return f;
    ::close(f);
    QFile::remove(*path);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- the catalogue's identity

QString Backend::CatalogueIdentity() {
    if (catalogueIdentity_.isEmpty()) {
        const ResultSet rs = QueryDataset(MakeStatement(Sql::CatalogueIdentity));
        if (rs.ok && !rs.rows.isEmpty()) catalogueIdentity_ = RightTrimmed(rs.rows.first().value(0));
    }
    return catalogueIdentity_;
}

// ---------------------------------------------------------------- the journal

SetJournal::~SetJournal() {
    if (fd_ >= 0) ::close(fd_);
}

SetJournal::SetJournal(SetJournal&& other) noexcept { *this = std::move(other); }

SetJournal& SetJournal::operator=(SetJournal&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        dir_ = std::move(other.dir_);
        path_ = std::exchange(other.path_, QString());
        fd_ = std::exchange(other.fd_, -1);
        entries_ = std::move(other.entries_);
        catalogue_ = std::move(other.catalogue_);
    }
    return *this;
}

bool SetJournal::Create(const QString& dir, const QList<SetEntry>& entries, SetJournal* out, bool* gone,
                        const QString& catalogue) {
    *gone = false;
    QString temp;
    const int f = WriteJournalFile(dir, SetText(entries, catalogue), &temp);
    if (f < 0) return false;
    const std::optional<OwnName> n = ParseName(QFileInfo(temp).fileName());
    const QString live = n ? QDir(dir).filePath(NameWithSuffix(*n, kSetLive)) : QString();
    // A set's journal must be on the disk before its rows are: a crash would otherwise leave a set
    // half published that no start can tell. A folder that does not confirm the name of a single
    // dataset's journal is told of once the save is done (its last sync).
    if (!n || !RenameNoReplace(temp, live) || (!SyncDirectory(dir) && entries.size() > 1) || LinkCount(f) == 0) {
        *gone = LinkCount(f) == 0;
        ::close(f);
        QFile::remove(temp);
        if (!live.isEmpty()) QFile::remove(live);
        return false;
    }
    *out = SetJournal();
    out->dir_ = dir;
    out->path_ = live;
    out->fd_ = f;
    out->entries_ = entries;
    out->catalogue_ = catalogue;
    return true;
}

bool SetJournal::Read(const QString& path, SetJournal* out, int* error) {
    if (error) *error = 0;
    const QByteArray text = ReadFoundFile(path, error);
    QList<SetEntry> entries;
    QString catalogue;
    if (!ParseSetText(text, &entries, &catalogue)) return false;
    *out = SetJournal();
    out->dir_ = QFileInfo(path).absolutePath();
    out->path_ = path;
    out->entries_ = entries;
    out->catalogue_ = catalogue;
    return true;
}

bool SetJournal::Rewrite(const QList<SetEntry>& entries) {
    QString temp;
    const int f = WriteJournalFile(dir_, SetText(entries, catalogue_), &temp);
    if (f < 0) return false;
    if (!RenameOver(temp, path_)) {
        ::close(f);
        QFile::remove(temp);
        return false;
    }
    SyncDirectory(dir_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = f;
    entries_ = entries;
    return true;
}

bool SetJournal::StillThere() const { return fd_ < 0 ? QFileInfo::exists(path_) : LinkCount(fd_) != 0; }

void SetJournal::Touch() {
    if (fd_ >= 0) TouchFile(fd_);
}

bool SetJournal::MarkDiscard() {
    const std::optional<OwnName> n = ParseName(QFileInfo(path_).fileName());
    if (!n) return false;
    if (n->suffix == kSetDiscard) return true;
    const QString discard = QDir(dir_).filePath(NameWithSuffix(*n, kSetDiscard));
    if (!RenameOver(path_, discard)) return false;
    path_ = discard;
    SyncDirectory(dir_);
    return true;
}

void SetJournal::Leave() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool SetJournal::Remove() {
    // Gone already: another host's clean-up finished the set under its stalled writer.
    const bool removed = QFile::remove(path_) || !LookAt(path_).exists;
    if (removed) Leave();
    return removed;
}

// ---------------------------------------------------------------- the steps of an entry

namespace {

// The step that writes an entry's row (or, back, puts the row it replaced back while it is still
// the commit's).
RowStep StepOf(const SetEntry& e, bool back) {
    RowStep s;
    s.kind = e.isNew ? (back ? RowStep::DeleteIfTime : RowStep::Insert) : (back ? RowStep::PutBack : RowStep::Publish);
    s.id = e.id;
    s.studyId = e.studyId;
    s.name = back ? e.oldName : e.name;
    s.type = back ? e.oldType : e.type;
    s.fileName = back ? e.oldFileName : e.fileName;
    s.time = back ? e.oldTime : e.time;
    if (back) s.ifTime = e.time;
    return s;
}

}  // namespace

RowCommit Publication::Store(const QList<SetEntry>& entries) {
    RowCommit c;
    for (const SetEntry& e : entries) c.steps << StepOf(e, false);
    return c;
}

RowCommit Publication::Unstore(const QList<SetEntry>& entries) {
    RowCommit c;
    for (const SetEntry& e : entries) c.steps << StepOf(e, true);
    return c;
}

QString Publication::PathOf(const QString& fileName) const { return DatasetFilePath(dataDir_, fileName); }

EntryRow Publication::Row(const SetEntry& e) {
    EntryRow row;
    const ResultSet rs = backend_.QueryDataset(MakeStatement(Sql::DatasetById, {e.id}));
    if (!rs.ok) return row;
    row.readable = true;
    for (const QVariantList& r : rs.rows) {
        if (r.size() < 6) continue;
        row.found = true;
        row.ours = RightTrimmed(r[3]) == e.fileName && r[5].toDateTime() == e.time;
        row.asReplaced = !e.isNew && RightTrimmed(r[3]) == e.oldFileName && r[5].toDateTime() == e.oldTime;
        break;
    }
    return row;
}

EntryState Publication::Judge(const SetEntry& e, bool committed, const EntryRow& knownRow, bool checkWhole) {
    const FileNow part = LookAt(PathOf(e.part));
    const FileNow target = LookAt(PathOf(e.fileName));
    if (!part.exists && SameFile(target, e.staged)) return EntryState::Placed;
    const bool staged = part.exists && SameFile(part, e.staged) && (!checkWhole || WholeByHeader(PathOf(e.part)));
    // What it replaces is still there: a new or retyped dataset's name free, or the old file.
    const bool asRecorded = e.isNew || e.Retypes() ? !target.exists : SameFile(target, e.replaced);
    // Just committed, and nothing came since: no need to read the row.
    if (committed && asRecorded) return staged ? EntryState::Placeable : EntryState::Lost;
    const EntryRow row = committed ? Row(e) : knownRow;
    if (!row.readable) return EntryState::Unknown;
    // Another commit's row (or none: deleted since): that save is the later one.
    if (!row.ours) return EntryState::Newer;
    return staged ? EntryState::Placeable : EntryState::Lost;
}

bool Publication::Place(const SetEntry& e) {
    const QString target = PathOf(e.fileName);
    // Over a file only when the row is this commit's (Judge): the later save's file, or the old one.
    return LookAt(target).exists ? RenameOver(PathOf(e.part), target) : RenameNoReplace(PathOf(e.part), target);
}

bool Publication::RetireOldFile(const SetEntry& e) {
    if (!e.Retypes()) return true;
    const QString old = PathOf(e.oldFileName);
    const FileNow now = LookAt(old);
    // Gone, or no longer the file this entry replaces (a later save's): not this entry's to remove.
    if (!now.exists || !SameFile(now, e.replaced)) return true;
    QString journal;
    if (!RenameToUniqueName(old, dataDir_, JournalPrefix(e.oldFileName, ThisProcessOwner()), kJournal, &journal))
        return errno == ENOENT;
    // A removal that fails leaves a deletion journal, which the next start's clean-up removes.
    QFile::remove(journal);
    return true;
}

bool Publication::DropStaged(const SetEntry& e) {
    const QString part = PathOf(e.part);
    return QFile::remove(part) || !LookAt(part).exists;
}

}  // namespace scint
