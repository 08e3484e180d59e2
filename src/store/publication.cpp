#include "store/publication.h"

#include "platform/binio.h"
#include "platform/fileowner.h"
#include "platform/files.h"
#include "platform/system.h"
#include "store/datafolder.h"
#include "store/datasetfile.h"
#include "store/statements.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <algorithm>
#include <atomic>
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
    const int error = errno;  // the cause, past the clean-up's own calls
    ::close(f);
    QFile::remove(*path);
    errno = error;
    return -1;
}

// The journals of the sets this process is publishing now (by their writers, not yet left).
QMutex g_liveMutex;
QSet<QString> g_live;

void SetLive(const QString& path, bool live) {
    const QMutexLocker lock(&g_liveMutex);
    if (live) g_live.insert(path);
    else g_live.remove(path);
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

bool SetJournal::BeingPublished(const QString& path) {
    const QMutexLocker lock(&g_liveMutex);
    return g_live.contains(path);
}

SetJournal::~SetJournal() {
    if (fd_ >= 0) {
        SetLive(path_, false);
        ::close(fd_);
    }
}

SetJournal::SetJournal(SetJournal&& other) noexcept { *this = std::move(other); }

SetJournal& SetJournal::operator=(SetJournal&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            SetLive(path_, false);
            ::close(fd_);
        }
        dir_ = std::move(other.dir_);
        path_ = std::exchange(other.path_, QString());
        fd_ = std::exchange(other.fd_, -1);
        entries_ = std::move(other.entries_);
        catalogue_ = std::move(other.catalogue_);
    }
    return *this;
}

bool SetJournal::Create(const QString& dir, const QList<SetEntry>& entries, SetJournal* out, bool* gone,
                        const QString& catalogue, QString* why) {
    *gone = false;
    if (why) why->clear();
    QString temp;
    const int f = WriteJournalFile(dir, SetText(entries, catalogue), &temp);
    if (f < 0) {
        if (why) *why = QStringLiteral("no file can be written in %1 (%2)").arg(dir, SystemErrorText(errno));
        return false;
    }
    const std::optional<OwnName> n = ParseName(QFileInfo(temp).fileName());
    const QString live = n ? QDir(dir).filePath(NameWithSuffix(*n, kSetLive)) : QString();
    // A set's journal must be on the disk before its rows are: a crash would otherwise leave a set
    // half published that no start can tell. A folder that does not confirm the name of a single
    // dataset's journal is told of once the save is done (its last sync).
    int error = 0;
    bool failed = !n;
    if (!failed && !RenameNoReplace(temp, live)) {
        error = errno;
        failed = true;
        if (why) *why = QStringLiteral("their set file cannot be named in %1 (%2)").arg(dir, SystemErrorText(error));
    }
    if (!failed && !SyncDirectory(dir, &error) && entries.size() > 1) {
        failed = true;
        // A folder that can be written but not opened (mode 0333) refuses its sync so.
        if (why)
            *why = QStringLiteral("the data folder %1 does not confirm their set file is on disk (%2)")
                       .arg(dir, SystemErrorText(error));
    }
    if (failed || LinkCount(f) == 0) {
        if (why && why->isEmpty()) *why = QStringLiteral("no file can be written in %1").arg(dir);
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
    SetLive(live, true);
    out->entries_ = entries;
    out->catalogue_ = catalogue;
    return true;
}

bool SetJournal::Read(const QString& path, SetJournal* out, QString* fault) {
    if (fault) fault->clear();
    int error = 0;
    const QByteArray text = ReadFoundFile(path, &error);
    QList<SetEntry> entries;
    QString catalogue;
    if (error || !ParseSetText(text, &entries, &catalogue)) {
        if (fault) *fault = SetFault(text, error);
        return false;
    }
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
    if (fd_ >= 0) {
        SetLive(path_, false);
        ::close(fd_);
    }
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

// Long enough for the renames of a set on a slow network folder; a commit of the dataset waits at
// most this long for a placer that stopped (a kill, a stall).
constexpr int kLeaseMs = 10 * 1000;
std::atomic<int> g_leaseMsForTest{0};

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
    if (back) {
        s.ifTime = e.time;
        s.ifMark = e.mark;
        s.mark = e.oldMark;
    }
    return s;
}

// A row of no mark is leased in a mark row made for it, while it names the entry's file.
RowStep LeaseStep(const SetEntry& e, RowStep::Kind kind, const QString& ifMark) {
    RowStep s;
    s.kind = !ifMark.isEmpty() ? kind : kind == RowStep::Lease ? RowStep::LeaseUnmarked : RowStep::ReleaseUnmarked;
    s.id = e.id;
    s.ifMark = ifMark;
    s.fileName = e.fileName;
    return s;
}

// How long to wait for a lease another holds, in all: one that stopped expires by then.
int LeaseWaitMs() { return Publication::LeaseMs() + 2000; }

bool IsFolder(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

QString MayHaveOverwrittenText(const QStringList& names) {
    const QString them = names.size() == 1 ? QStringLiteral("it") : QStringLiteral("them");
    return QStringLiteral("may have overwritten another workstation's later save of %1 (the data folder was slow to "
                          "rename the file): check %2 and save %2 again")
        .arg(names.join(QStringLiteral(", ")), them);
}

Publication::Publication(Backend& backend, QString dataDir, QString lease)
    : backend_(backend), dataDir_(std::move(dataDir)), lease_(lease.isEmpty() ? NewCommitId() : std::move(lease)) {}

int Publication::LeaseMs() {
    const int t = g_leaseMsForTest.load();
    return t > 0 ? t : kLeaseMs;
}

void Publication::SetLeaseMsForTest(int ms) { g_leaseMsForTest = ms; }

RowCommit Publication::Store(const QList<SetEntry>& entries) {
    RowCommit c;
    for (const SetEntry& e : entries) c.steps << StepOf(e, false);
    if (!entries.isEmpty()) c.commit = entries.first().mark;
    // Its rows leased to its writer, which leases by the commit's id.
    c.lease = c.commit;
    c.leaseMs = c.commit.isEmpty() ? 0 : LeaseMs();
    return c;
}

RowCommit Publication::Void(const QString& commit) {
    RowCommit c;
    c.commit = commit;
    RowStep s;
    s.kind = RowStep::Void;
    c.steps << s;
    return c;
}

QString Publication::PathOf(const QString& fileName) const { return DatasetFilePath(dataDir_, fileName); }

EntryRow Publication::Row(const SetEntry& e) {
    EntryRow row;
    const ResultSet rs = backend_.QueryDataset(MakeStatement(Sql::DatasetMarkById, {e.id}));
    if (!rs.ok) return row;
    row.readable = true;
    for (const QVariantList& r : rs.rows) {
        if (r.size() < 2) continue;
        row.found = true;
        row.fileName = RightTrimmed(r[0]);
        row.mark = RightTrimmed(r[1]);
        row.ours = RightTrimmed(r[0]) == e.fileName && row.mark == e.mark;
        row.asReplaced = !e.isNew && RightTrimmed(r[0]) == e.oldFileName && row.mark == e.oldMark;
        row.unmarked = !e.mark.isEmpty() && row.mark.isEmpty() && RightTrimmed(r[0]) == e.fileName;
        break;
    }
    // A set of the version before marked its rows by their time alone (and wrote no mark).
    if (row.found && e.mark.isEmpty() && (row.ours || row.asReplaced)) {
        const ResultSet timed = backend_.QueryDataset(MakeStatement(Sql::DatasetById, {e.id}));
        if (!timed.ok) return EntryRow{};
        const QDateTime time = timed.rows.isEmpty() ? QDateTime() : timed.rows.first().value(5).toDateTime();
        row.ours = row.ours && time == e.time;
        row.asReplaced = row.asReplaced && time == e.oldTime;
    }
    return row;
}

namespace {

// Where the staged file is: under its staged name, under the dataset's, or at neither. Two files of
// one size written in one tick of a coarse clock look alike by their times alone, so a file that is
// the staged one by inode, size and time decides first; only then, where a file system numbers its
// files anew, does the inode or the time alone.
// A file is exactly one looked at before by its inode, size and nanosecond time together: an inode
// number alone is given to the next file made once its file is removed.
bool Exactly(const FileNow& f, const FileNow& then) {
    return f.exists && f.regular && f.inode == then.inode && f.size == then.size && f.modifiedNs == then.modifiedNs;
}

bool SameSizeAndTime(const FileNow& f, const FileNow& then) {
    return f.exists && f.regular && f.size == then.size && f.modifiedNs == then.modifiedNs;
}

enum class StagedAt { Part, Target, Neither, Unread };
// part and target: the files at partPath and targetPath. Unread: a file that only its content can
// tell could not be read, so where the staged file is is not known.
StagedAt WhereIsStaged(const QString& partPath, const FileNow& part, const QString& targetPath, const FileNow& target,
                       const SetEntry& e) {
    // Where the folder kept no time set on the staged file, so that it has the replaced file's size
    // and time, a file of that size and time is the staged one only by its content.
    bool unread = false;
    const auto byContent = [&](const QString& path, const FileNow& f) -> std::optional<bool> {
        if (e.stagedHash.isEmpty() || !SameSizeAndTime(f, e.staged)) return std::nullopt;
        const QByteArray hash = StagedHash(path);
        unread = unread || hash.isEmpty();
        return hash == e.stagedHash;
    };
    const std::optional<bool> partHolds = byContent(partPath, part), targetHolds = byContent(targetPath, target);
    if (partHolds.value_or(Exactly(part, e.staged))) return StagedAt::Part;
    if (targetHolds.value_or(Exactly(target, e.staged))) return StagedAt::Target;
    if (unread) return StagedAt::Unread;
    // A file of the replaced file's size and nanosecond time is that one, whatever its number: ext4
    // hands a freed number out again at once, so a share that numbers its files anew may give the
    // replaced file the number the lost staged file had.
    const auto byNumberOrTime = [&](const FileNow& f, const std::optional<bool>& holds) {
        return !holds && f.exists && SameFile(f, e.staged) && !(e.replaced.exists && SameSizeAndTime(f, e.replaced));
    };
    if (byNumberOrTime(part, partHolds)) return StagedAt::Part;
    if (byNumberOrTime(target, targetHolds)) return StagedAt::Target;
    return StagedAt::Neither;
}

}  // namespace

EntryState Publication::Judge(const SetEntry& e, const EntryRow& row, bool checkWhole) {
    if (!row.readable) return EntryState::Unknown;
    const FileNow part = LookAt(PathOf(e.part));
    const FileNow target = LookAt(PathOf(e.fileName));
    const StagedAt at = WhereIsStaged(PathOf(e.part), part, PathOf(e.fileName), target, e);
    // A read that failed (a share's I/O error) tells nothing: the save waits to be judged again.
    const auto unread = [&](int error) {
        const QString entry = error ? QStringLiteral("%1 (%2, %3)").arg(e.name, e.fileName, SystemErrorText(error))
                                    : QStringLiteral("%1 (%2)").arg(e.name, e.fileName);
        if (!unread_.contains(entry) && unread_.size() < 100) unread_ << entry;
        return EntryState::Unknown;
    };
    if (at == StagedAt::Unread) return unread(0);
    // A row that only lost its mark leaves the files to tell: a save that marks nothing (a
    // workstation of the version before) put its own file at the name. Where the staged file was
    // found by its time alone, this folder numbers its files anew, and so the replaced one is
    // known by its size and time.
    const bool ours = row.ours || row.unmarked;
    if (at == StagedAt::Part) {
        const bool renumbered = !Exactly(part, e.staged);
        const bool sameAsReplaced = Exactly(target, e.replaced) || (renumbered && SameSizeAndTime(target, e.replaced));
        const bool nameAsReplaced = e.isNew || e.Retypes() ? !target.exists : sameAsReplaced;
        if (!row.ours && !(row.unmarked && nameAsReplaced)) return EntryState::Newer;
        int error = 0;
        if (!checkWhole || WholeByHeader(PathOf(e.part), &error)) return EntryState::Placeable;
        return error ? unread(error) : EntryState::Lost;
    }
    // The staged file left its name: it took the dataset's, or it was lost.
    if (at == StagedAt::Target) return ours ? EntryState::Placed : EntryState::Displaced;
    if (!ours) return EntryState::Newer;
    // The name holds a file that is not what the entry replaced: the staged one, changed since. An
    // edit in place that kept the size may carry the replaced file's inode number (freed by the
    // placing), which alone never makes it the replaced one. A folder that numbers its files anew
    // (a share remounted) gives the replaced file another number with its size and nanosecond time:
    // with the staged file nowhere, that is the replaced one, and the save is not in place.
    const bool asReplaced = !target.exists || (!e.isNew && !e.Retypes() && SameSizeAndTime(target, e.replaced));
    return asReplaced ? EntryState::Lost : EntryState::Placed;
}

QStringList Publication::TakeUnread() { return std::exchange(unread_, {}); }

Publication::Granted Publication::Lease(const QList<SetEntry>& entries, QList<int>* at, QList<bool>* gone, bool wait) {
    QElapsedTimer waited;
    waited.start();
    while (!at->isEmpty()) {
        RowCommit c;
        c.lease = lease_;
        c.leaseMs = LeaseMs();
        for (const int i : *at) c.steps << LeaseStep(entries[i], RowStep::Lease, entries[i].mark);
        const RowCommitAnswer a = backend_.CommitRows(c);
        if (a.result == RowCommitAnswer::Done) return Granted::Yes;
        if (a.result == RowCommitAnswer::Gone && a.step >= 0 && a.step < at->size()) {
            (*gone)[(*at)[a.step]] = true;
            at->removeAt(a.step);
            continue;
        }
        if (a.result != RowCommitAnswer::Busy) return Granted::NoAnswer;
        // Another's lease: waited for (a placer that stopped holds it until it expires), with the
        // windows painting, as that can take the whole lease.
        if (!wait || waited.elapsed() > LeaseWaitMs()) return Granted::Busy;
        PauseWithWindowsPainting(int(std::clamp<qint64>(a.leaseLeftMs, 20, 500)));
    }
    return Granted::Yes;
}

bool Publication::GiveBack(const QList<SetEntry>& entries, QList<int>* at, QList<bool>* lost) {
    while (!at->isEmpty()) {
        RowCommit c;
        c.lease = lease_;
        for (const int i : *at) c.steps << LeaseStep(entries[i], RowStep::Release, entries[i].mark);
        const RowCommitAnswer a = backend_.CommitRows(c);
        if (a.result == RowCommitAnswer::Done) {
            at->clear();
            return true;
        }
        if (a.result != RowCommitAnswer::Gone || a.step < 0 || a.step >= at->size()) return false;
        (*lost)[(*at)[a.step]] = true;
        at->removeAt(a.step);
    }
    return true;
}

bool Publication::RetireOldFile(const SetEntry& e, QString* journal) {
    journal->clear();
    if (!e.Retypes()) return true;
    const QString old = PathOf(e.oldFileName);
    const FileNow now = LookAt(old);
    // Gone, or no longer the file this entry replaces (a later save's): not this entry's to remove.
    if (!now.exists || !SameFile(now, e.replaced)) return true;
    // A kill from here on leaves a deletion journal, which the next start's clean-up removes.
    return RenameToUniqueName(old, dataDir_, JournalPrefix(e.oldFileName, ThisProcessOwner()), kJournal, journal) ||
           errno == ENOENT;
}

// A set of the version before: its rows carry no mark to lease; placed as that version did. An
// entry whose row lost its mark: the file it replaces is kept until the row, looked at again, tells
// that no later commit came meanwhile (one that did gets its file back).
Placement Publication::PlaceUnmarked(const SetEntry& e, bool checkWhole) {
    const EntryRow row = Row(e);
    const EntryState state = Judge(e, row, checkWhole);
    const bool marked = !e.mark.isEmpty();
    Placement p;
    switch (state) {
    case EntryState::Placeable: {
        const QString part = PathOf(e.part), target = PathOf(e.fileName);
        KeptFile kept;
        const bool exists = LookAt(target).exists;
        if (!(exists ? (marked ? RenameKeepingTarget(part, target, &kept) : RenameOver(part, target))
                     : RenameNoReplace(part, target, &kept.plain))) {
            p.state = EntryState::Placeable;
            p.error = errno;
            p.previousAside = kept.aside;
            return p;
        }
        const EntryRow now = marked ? Row(e) : row;
        if (!now.readable) return p;
        if (!now.ours && !now.unmarked) {
            p.state = TakeBack(e, &kept, &p.overwroteLater) ? EntryState::Newer : EntryState::Unknown;
            return p;
        }
        // What the placing replaced, moved aside where it could not be kept under the staged name.
        if (!kept.aside.isEmpty()) QFile::remove(kept.aside);
        [[fallthrough]];
    }
    case EntryState::Placed: {
        QString journal;
        p.state = EntryState::Placed;
        p.oldFileLeft = !RetireOldFile(e, &journal);
        if (!journal.isEmpty()) QFile::remove(journal);
        // What the placing replaced, kept under the staged name (the staged file is not there).
        if (marked) QFile::remove(PathOf(e.part));
        return p;
    }
    case EntryState::Newer:
    case EntryState::Displaced:
        p.state = EntryState::Newer;
        return p;
    case EntryState::Lost:
        p.state = EntryState::Lost;
        return p;
    case EntryState::Busy:
    case EntryState::Unknown:
        break;
    }
    return p;
}

// What a renamed entry keeps until its lease is given back: the replaced file (under the staged
// name) and a retype's old file (in a deletion journal).
struct Publication::Renamed {
    KeptFile kept;
    QString journal;
    bool placedNow = false;
};

QList<Placement> Publication::Place(const QList<SetEntry>& entries, bool checkWhole, const QElapsedTimer* leased) {
    QList<Placement> out(entries.size());
    QList<int> marked;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].mark.isEmpty()) out[i] = PlaceUnmarked(entries[i], checkWhole);
        else marked << i;
    }
    for (int round = 0; round < 3 && !marked.isEmpty(); ++round) {
        // Leased by the commit itself a moment ago (its writer), or leased now.
        const bool leasedBefore = round == 0 && leased && leased->isValid() && leased->elapsed() < LeaseMs() / 2;
        if (!PlaceRound(entries, checkWhole, leasedBefore ? leased : nullptr, &marked, &out)) break;
    }
    return out;
}

bool Publication::PlaceRound(const QList<SetEntry>& entries, bool checkWhole, const QElapsedTimer* leased,
                             QList<int>* marked, QList<Placement>* out) {
    QList<int> at = *marked;
    QList<bool> gone(entries.size(), false);
    QElapsedTimer held;
    held.start();
    if (leased) held = *leased;
    const Granted granted = leased ? Granted::Yes : Lease(entries, &at, &gone);
    // A row no longer this commit's: a later save, or one that only lost its mark.
    for (const int i : std::as_const(*marked))
        if (gone[i]) (*out)[i] = PlaceUnmarked(entries[i], checkWhole);
    if (granted != Granted::Yes) {
        // Another holds a row all this while, or the catalogue did not answer.
        for (const int i : at) (*out)[i].state = granted == Granted::Busy ? EntryState::Busy : EntryState::Unknown;
        return false;
    }
    QList<Renamed> renamed(entries.size());
    QList<int> again;
    for (const int i : at)
        if (!PlaceLeased(entries[i], checkWhole, held, &(*out)[i], &renamed[i])) again << i;
    QList<bool> lost(entries.size(), false);
    QList<int> release = at;
    if (!GiveBack(entries, &release, &lost)) {
        // Whether the leases were given back is not known: whatever was done stays as it is, the
        // replaced files under the staged names, for the clean-up, which decides by the rows.
        for (const int i : release)
            if ((*out)[i].state == EntryState::Placed) (*out)[i].state = EntryState::Unknown;
        return false;
    }
    for (const int i : at) Conclude(entries[i], renamed[i], lost[i], &(*out)[i]);
    *marked = again;
    return true;
}

bool Publication::PlaceLeased(const SetEntry& e, bool checkWhole, const QElapsedTimer& held, Placement* p, Renamed* r) {
    const EntryState state = Judge(e, EntryRow{true, true, true, e.mark}, checkWhole);
    if (state == EntryState::Lost || state == EntryState::Unknown) {
        p->state = state;
        return true;
    }
    if (state == EntryState::Placed) {
        // Placed before (by this writer, or a clean-up): only its leftovers go.
        *r = Renamed{KeptFile{LookAt(PathOf(e.part)).exists, false, QString()}, QString(), false};
        p->state = EntryState::Placed;
        p->oldFileLeft = !RetireOldFile(e, &r->journal);
        return true;
    }
    // The lease holds for a while by the catalogue's clock, and this one is surely younger: past
    // half of it, the rename waits for a lease taken anew.
    if (held.elapsed() > LeaseMs() / 2) return false;
    const QString part = PathOf(e.part), target = PathOf(e.fileName);
    // A folder of the dataset's name is never exchanged away (a rename would not replace it).
    if (IsFolder(target)) {
        *p = Placement{EntryState::Placeable, EISDIR};
        return true;
    }
    KeptFile kept;
    const bool done =
        LookAt(target).exists ? RenameKeepingTarget(part, target, &kept) : RenameNoReplace(part, target, &kept.plain);
    if (!done) {
        // A name taken meanwhile (a file no commit made): judged again with a lease anew.
        if (errno == EEXIST) return false;
        *p = Placement{EntryState::Placeable, errno};
        p->previousAside = kept.aside;
        return true;
    }
    *r = Renamed{kept, QString(), true};
    p->state = EntryState::Placed;
    p->oldFileLeft = !RetireOldFile(e, &r->journal);
    return true;
}

void Publication::Conclude(const SetEntry& e, const Renamed& r, bool leaseLost, Placement* p) {
    if (leaseLost && r.placedNow) {
        // Stalled past the lease: another took it. Its row still this commit's, that was a placer of
        // this very commit (a clean-up), and the placing stands; a later commit came otherwise, and
        // the placing is taken back.
        const EntryRow now = Row(e);
        if (!now.readable) {
            p->state = EntryState::Unknown;
            return;
        }
        if (!now.ours && !now.unmarked) {
            if (!r.journal.isEmpty()) RenameNoReplace(r.journal, PathOf(e.oldFileName));
            p->state = TakeBack(e, &r.kept, &p->overwroteLater) ? EntryState::Newer : EntryState::Unknown;
            return;
        }
    }
    if (p->state != EntryState::Placed) return;
    // This commit's for good: what it replaced goes (kept under the staged name by the exchange, or
    // by one before: the staged file is no longer there, Judge said; or left under its aside name).
    if (r.kept.kept || !r.placedNow) QFile::remove(PathOf(e.part));
    if (!r.kept.aside.isEmpty()) QFile::remove(r.kept.aside);
    if (!r.journal.isEmpty()) QFile::remove(r.journal);
}

bool Publication::TakeBack(const SetEntry& e, const KeptFile* placing, bool* overwrote) {
    if (overwrote) *overwrote = false;
    // Under the lease of the row as it is now (the later commit's), so that its own placer does not
    // rename meanwhile; a row of no mark (deleted, or written by another program) has none.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const EntryRow row = Row(e);
        if (!row.readable) return false;
        SetEntry now = e;
        now.mark = row.mark;
        QList<int> at{0};
        QList<bool> gone{false};
        if (!row.mark.isEmpty()) {
            const Granted granted = Lease({now}, &at, &gone);
            if (granted != Granted::Yes) return false;
            if (gone[0]) continue;  // written again just now: looked at anew
        }
        bool keptName = false;
        const bool done = TakeBackLeased(e, placing, &keptName);
        if (!row.mark.isEmpty()) {
            QList<bool> lost{false};
            GiveBack({now}, &at, &lost);
        }
        if (overwrote) *overwrote = keptName;
        return done && DropStaged(e);
    }
    return false;
}

bool Publication::TakeBackLeased(const SetEntry& e, const KeptFile* placing, bool* keptName) {
    *keptName = false;
    const QString part = PathOf(e.part), target = PathOf(e.fileName);
    // What the placing kept where it could not keep it under the staged name: moved there first.
    if (placing && !placing->aside.isEmpty() && LookAt(placing->aside).exists && !LookAt(part).exists &&
        !RenameNoReplace(placing->aside, part))
        return false;
    const StagedAt at = WhereIsStaged(part, LookAt(part), target, LookAt(target), e);
    if (at == StagedAt::Unread) return false;
    if (at != StagedAt::Target) return true;
    const FileNow kept = LookAt(part);
    // A placing that took the name by a plain rename, or could not keep what it moved aside, may have
    // replaced a later save placed meanwhile, lost unseen; where it holds no file later than the one
    // its save replaced, the file from before both saves is never put back over it, and the name
    // keeps what is there. The placer knows what it did; anyone else knows the folder: one that
    // does not refuse a taken name placed by a plain rename.
    const bool plain = placing ? placing->plain || !placing->aside.isEmpty() : !RefusesTakenNames();
    if (plain) {
        std::optional<bool> nothingLater = true;
        if (kept.exists) nothingLater = SameSizeAndTime(kept, e.replaced);
        else if (!placing) nothingLater = NothingLaterAside(e);
        if (!nothingLater) return false;
        if (*nothingLater) {
            *keptName = placing ? placing->plain : true;
            return true;
        }
    }
    KeptFile again;
    return kept.exists ? RenameKeepingTarget(part, target, &again) : RenameNoReplace(target, part);
}

std::optional<bool> Publication::NothingLaterAside(const SetEntry& e) {
    // The placing moves the file at the name aside under a name made as the staged file's is, another
    // random part in place of its own (RenameKeepingTarget).
    const QString stem = e.part.left(e.part.lastIndexOf(u'~') + 1);
    int error = 0;
    const QList<FolderEntry> listed = ListFolder(dataDir_, stem, &error);
    if (error) return std::nullopt;
    for (const FolderEntry& f : listed) {
        if (f.name == e.part || !f.name.endsWith(kPart) || !f.regular) continue;
        if (!SameSizeAndTime(LookAt(PathOf(f.name)), e.replaced)) return false;
    }
    return true;
}

bool Publication::RefusesTakenNames() {
    if (!refuses_) refuses_ = FolderRefusesTakenNames(dataDir_, ProbePrefix(ThisProcessOwner()), kProbe);
    return *refuses_;
}

bool Publication::PutBack(const QString& id, const QString& fileName, const std::function<QString()>& claim,
                          bool refusingOnly, bool* overwrote) {
    if (overwrote) *overwrote = false;
    SetEntry e;
    e.id = id;
    e.fileName = fileName;
    const EntryRow row = Row(e);
    if (!row.readable || !row.found || row.fileName != fileName) return false;
    const bool refusing = refusingOnly || RefusesTakenNames();
    // A row written outside a marked commit (an earlier version, another program) is leased all the
    // same (LeaseStep), so that a save of the dataset waits for the put-back.
    e.mark = row.mark;
    QList<int> at{0};
    QList<bool> gone{false};
    // Not waited for: a lease held is a placer at work, and the file is left to it.
    if (Lease({e}, &at, &gone, false) != Granted::Yes || gone[0]) return false;
    const QString path = claim();
    bool plain = false;
    const bool done = !path.isEmpty() && (refusing ? RenameRefusingTaken(path, PathOf(fileName))
                                                   : RenameNoReplace(path, PathOf(fileName), &plain));
    QList<bool> lost{false};
    const bool answered = GiveBack({e}, &at, &lost);
    // Held past its lease, a plain rename may have gone over a later save placed meanwhile.
    if (overwrote) *overwrote = done && plain && (lost[0] || !answered);
    return done;
}

bool Publication::Unstore(const QList<SetEntry>& entries, bool checkWhole, QList<bool>* undone) {
    *undone = QList<bool>(entries.size(), false);
    QList<int> at;
    for (int i = 0; i < entries.size(); ++i) at << i;
    QList<bool> gone(entries.size(), false);
    const bool marked = std::all_of(entries.begin(), entries.end(), [](const SetEntry& e) { return !e.mark.isEmpty(); });
    if (marked && Lease(entries, &at, &gone) != Granted::Yes) return false;
    RowCommit c;
    c.lease = lease_;
    QList<int> back;
    for (const int i : at) {
        // Judged again under the lease: one that took its name meanwhile (another host's clean-up)
        // stays.
        const EntryRow row = marked ? EntryRow{true, true, true, entries[i].mark} : Row(entries[i]);
        const EntryState state = Judge(entries[i], row, checkWhole);
        if (state != EntryState::Placeable && state != EntryState::Lost) continue;
        c.steps << StepOf(entries[i], true);
        back << i;
    }
    // One of the version before carries no id: its put-backs test the rows' times.
    if (marked) c.commit = NewCommitId();
    bool ok = true;
    if (!c.steps.isEmpty()) {
        const RowCommitAnswer a = backend_.CommitRows(c);
        ok = a.result == RowCommitAnswer::Done;
        if (ok)
            for (const int i : back) (*undone)[i] = true;
    }
    // The rows taken back lost their leases with their marks; the others' go back now.
    if (marked) {
        QList<int> rest;
        for (const int i : at)
            if (!(*undone)[i]) rest << i;
        QList<bool> lost(entries.size(), false);
        GiveBack(entries, &rest, &lost);
    }
    return ok;
}

bool Publication::DropStaged(const SetEntry& e) {
    const QString part = PathOf(e.part);
    return QFile::remove(part) || !LookAt(part).exists;
}

}  // namespace scint
