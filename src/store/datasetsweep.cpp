// The start-up clean-up of the data folder. A department's workstations share the folder, so
// the clean-up takes a file of its own names only when its writer is provably gone (or, for a
// save of another host whose rows are committed, once that commit is an hour old by the
// folder's clock), takes it over by a rename before it acts on it (of two clean-ups at it, one
// gets it), and reads no catalogue row but those of the files it finds.
#include "platform/fileowner.h"
#include "platform/files.h"
#include "platform/binio.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/stagedfiles.h"
#include "store/statements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace scint {

using namespace staging;

namespace {

// What the clean-up opens, of the names it lists itself: never through a link, never waiting.
int OpenSwept(const QString& path, int* error = nullptr) {
    return OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, error);
}

// A staged file as long as its header says.
bool WholeByHeader(const QString& path) {
    const int fd = OpenSwept(path);
    if (fd < 0) return false;
    struct stat st;
    const bool whole = ::fstat(fd, &st) == 0 && HoldsWhatItsHeaderSays(fd, st.st_size);
    ::close(fd);
    return whole;
}

// What a file's writer lets the clean-up do with it.
enum class Verdict { Take, Running, Others, NoOwner };

struct RowNow {
    bool readable = false;
    bool found = false;
    QString fileName;
};

class Sweep {
public:
    Sweep(Backend& backend, const QString& dataDir, const QStringList& typeExt)
        : backend_(backend), dataDir_(dataDir), dir_(dataDir), typeExt_(typeExt), me_(ThisProcessOwner()) {}

    SweepResult Run() {
        Sets();
        Parts();
        Journals();
        return r_;
    }

private:
    Verdict Judge(const OwnName& n, qint64 modifiedMs) const {
        if (!n.owner) return Verdict::NoOwner;
        switch (StateOfOwner(*n.owner, modifiedMs)) {
        case OwnerState::Gone:
            return Verdict::Take;
        case OwnerState::Running:
            return Verdict::Running;
        case OwnerState::OtherHost:
        case OwnerState::Unknown:
            break;
        }
        return Verdict::Others;
    }

    void CountLeft(Verdict v) {
        if (v == Verdict::Running) ++r_.leftRunning;
        else if (v == Verdict::Others) ++r_.leftOthers;
        else if (v == Verdict::NoOwner) ++r_.leftNoOwner;
    }

    // Takes an abandoned file over, renaming it to a name of this process: of several clean-ups
    // at it at once, one gets it, and a kill of this one leaves it to the next. Empty when another
    // one took it first.
    QString Claim(const QString& name, const OwnName& n) {
        const QString to = dir_.filePath(NameWithOwner(n, me_));
        if (to == dir_.filePath(name)) return to;
        return RenameNoReplace(dir_.filePath(name), to) ? to : QString();
    }

    // Now by the clock of the folder's file server (the time of a probe file); -1 when unknown.
    qint64 FolderNowMs() {
        if (!folderNowMs_) {
            qint64 now = -1;
            QString probe;
            const int fd = CreateUniqueFile(dataDir_, ProbePrefix(me_), kProbe, &probe);
            if (fd >= 0) {
                struct stat st;
                if (::fstat(fd, &st) == 0) now = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
                ::close(fd);
                QFile::remove(probe);
            }
            folderNowMs_ = now;
        }
        return *folderNowMs_;
    }
    bool Aged(qint64 modifiedMs) {
        const qint64 now = FolderNowMs();
        return now > 0 && now - modifiedMs > Dataset::kAbandonedAfterMs;
    }

    RowNow RowOf(const QString& id) {
        RowNow row;
        const ResultSet rs = backend_.QueryDataset(MakeStatement(Sql::DatasetById, {id}));
        if (!rs.ok) return row;
        row.readable = true;
        for (const QVariantList& r : rs.rows) {
            if (r.size() < 4) continue;
            row.found = true;
            row.fileName = RightTrimmed(r[3]);
            break;
        }
        return row;
    }

    bool ReadSet(const QString& path, QList<SetEntry>* set, bool* grouped, int* error = nullptr) {
        const int fd = OpenSwept(path, error);
        if (fd < 0) return false;
        struct stat st;
        QByteArray text;
        if (::fstat(fd, &st) == 0) text = ReadBytes(fd, qsizetype(std::min<qint64>(st.st_size, 1 << 20)));
        ::close(fd);
        return ParseSetText(text, set, grouped);
    }

    // Whether the rows of a set stored in one transaction were committed: a new or retyped
    // dataset's row naming its new file tells; without one the set file decides. Nothing when
    // the catalogue cannot be read.
    std::optional<bool> Committed(const QList<SetEntry>& set) {
        bool telling = false, committed = false;
        for (const SetEntry& e : set) {
            if (!e.isNew && e.fileName == e.oldFileName) continue;
            telling = true;
            const RowNow row = RowOf(e.id);
            if (!row.readable) return std::nullopt;
            committed = committed || (row.found && row.fileName == e.fileName);
        }
        return committed || !telling;
    }

    // ---------------------------------------------------------------- sets

    void Sets() {
        for (const FolderEntry& entry : ListFolder(dataDir_)) {
            const std::optional<OwnName> n = ParseName(entry.name);
            if (!n || n->kind != Kind::Set) continue;
            if (!entry.regular) {
                ++r_.skipped;
                continue;
            }
            Verdict v = Judge(*n, entry.modifiedMs);
            // Another host's save whose rows are committed is finished once it has waited an hour.
            if (v == Verdict::Others && n->suffix == kSetLive && Aged(entry.modifiedMs)) {
                QList<SetEntry> set;
                bool grouped = false;
                if (ReadSet(dir_.filePath(entry.name), &set, &grouped)) {
                    const std::optional<bool> committed = grouped ? Committed(set) : std::optional<bool>(true);
                    if (committed && *committed) v = Verdict::Take;
                }
            }
            if (v != Verdict::Take) {
                CountLeft(v);
                continue;
            }
            const QString path = Claim(entry.name, *n);
            if (path.isEmpty()) {
                ++r_.leftRunning;  // another clean-up took it just now
                continue;
            }
            OneSet(path, *n);
        }
    }

    void OneSet(const QString& path, const OwnName& n) {
        if (n.suffix == kSetTemp) {
            // Cut short while it was written: no row was stored for its set.
            if (QFile::remove(path)) ++r_.removed;
            return;
        }
        QList<SetEntry> set;
        bool grouped = false;
        if (!ReadSet(path, &set, &grouped)) {
            r_.notes << QStringLiteral("The set file %1 cannot be read: it is left in the data folder")
                            .arg(QFileInfo(path).fileName());
            ++r_.waiting;
            return;
        }
        bool undo = n.suffix == kSetDiscard;
        if (!undo && grouped) {
            // Its rows went in one transaction with whatever the saver changed besides (a study
            // made for them, say): finished without it, the set would be listed in a study that
            // was never stored.
            const std::optional<bool> committed = Committed(set);
            if (!committed) {
                ++r_.waiting;  // not known yet: the set waits for the next start
                return;
            }
            undo = !*committed;
        }
        if (undo) Undo(path, n, set, false);
        else Finish(path, n, set);
    }

    void Finish(const QString& path, const OwnName& n, const QList<SetEntry>& set) {
        // Every entry's staged file whole as it was recorded, or its target already that file:
        // otherwise the set cannot be finished, and what can be undone is undone.
        for (const SetEntry& e : set) {
            const QString part = dir_.filePath(e.part);
            const FileNow pf = LookAt(part);
            if (pf.exists) {
                if (!IsRecordedFile(pf, e) || !WholeByHeader(part)) return Undo(path, n, set, true);
            } else if (!IsRecordedFile(LookAt(dir_.filePath(e.fileName)), e)) {
                return Undo(path, n, set, true);
            }
        }
        bool complete = true;
        for (const SetEntry& e : set) {
            const QString part = dir_.filePath(e.part);
            const QString target = dir_.filePath(e.fileName);
            const RowNow row = RowOf(e.id);
            if (!row.readable) {
                complete = false;
                break;
            }
            // Finished as the save would have finished it; every step may have been done already.
            bool ok = true;
            const bool retype = !e.isNew && e.fileName != e.oldFileName;
            if (e.isNew && !row.found)
                ok = backend_.ExecDataset(
                    MakeStatement(Sql::DatasetInsert, {e.id, e.name, e.type, e.fileName, e.studyId, e.time}));
            else if (retype && (!row.found || row.fileName != e.fileName))
                ok = row.found && backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {e.type, e.fileName, e.id}));
            if (ok && LookAt(part).exists) {
                ok = !e.isNew && !retype ? RenameOver(part, target) : RenameNoReplace(part, target);
                if (ok) ++r_.finished;
            }
            if (ok && !e.isNew && e.renewTime)
                backend_.ExecDataset(MakeStatement(Sql::DatasetTouch, {e.time, e.studyId, e.name}));
            if (ok && retype) QFile::remove(dir_.filePath(e.oldFileName));
            complete = complete && ok;
        }
        SyncDirectory(dataDir_);
        if (complete && QFile::remove(path)) ++r_.removed;
        else ++r_.waiting;
    }

    // Undoes a set as far as it can be: entries whose target already is their staged file stay
    // new; the others keep their old datasets (a new one's row, stored for it alone, goes; a
    // retyped one gets its row back).
    void Undo(QString path, const OwnName& n, const QList<SetEntry>& set, bool couldNotFinish) {
        if (n.suffix != kSetDiscard) {
            // Marked to be undone first: a kill meanwhile leaves it undone.
            const std::optional<OwnName> claimed = ParseName(QFileInfo(path).fileName());
            const QString discard = claimed ? dir_.filePath(NameWithSuffix(*claimed, kSetDiscard)) : QString();
            if (discard.isEmpty() || !RenameOver(path, discard)) {
                ++r_.waiting;
                return;
            }
            path = discard;
            SyncDirectory(dataDir_);
        }
        QStringList asNew, asOld, notSaved;
        bool complete = true;
        for (const SetEntry& e : set) {
            const QString part = dir_.filePath(e.part);
            const QString target = dir_.filePath(e.fileName);
            const FileNow pf = LookAt(part);
            const FileNow tf = LookAt(target);
            const bool retype = !e.isNew && e.fileName != e.oldFileName;
            if (pf.exists) {
                if (QFile::remove(part)) ++r_.removed;
                else complete = false;
            }
            if (!pf.exists && IsRecordedFile(tf, e)) {
                asNew << e.name;
                if (retype) QFile::remove(dir_.filePath(e.oldFileName));
                continue;
            }
            const RowNow row = RowOf(e.id);
            if (!row.readable) {
                complete = false;
                continue;
            }
            const bool storedForIt = row.found && row.fileName == e.fileName && !tf.exists;
            if (e.isNew) {
                if (storedForIt && !backend_.ExecDataset(MakeStatement(Sql::DatasetDelete, {e.id}))) complete = false;
                notSaved << e.name;
            } else {
                if (retype && storedForIt &&
                    !backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {e.oldType, e.oldFileName, e.id})))
                    complete = false;
                asOld << e.name;
            }
        }
        SyncDirectory(dataDir_);
        ++r_.undone;
        if (complete && QFile::remove(path)) ++r_.removed;
        else ++r_.waiting;
        if (couldNotFinish) {
            QStringList parts;
            if (!asNew.isEmpty()) parts << QStringLiteral("new: %1").arg(asNew.join(QStringLiteral(", ")));
            if (!asOld.isEmpty()) parts << QStringLiteral("kept their old content: %1").arg(asOld.join(QStringLiteral(", ")));
            if (!notSaved.isEmpty()) parts << QStringLiteral("not saved: %1").arg(notSaved.join(QStringLiteral(", ")));
            r_.notes << QStringLiteral("A save cut short could not be finished (a staged file was missing or not whole); %1")
                            .arg(parts.join(QStringLiteral("; ")));
        }
    }

    // ---------------------------------------------------------------- single staged files

    // The staged files that set files name (of any writer): they go with their sets. A set file
    // that was renamed between the listing and its reading (taken over by another clean-up) is
    // looked for again.
    QSet<QString> NamedBySets(QList<FolderEntry>* entries) {
        for (int attempt = 0;; ++attempt) {
            QSet<QString> named;
            bool moved = false;
            for (const FolderEntry& entry : std::as_const(*entries)) {
                const std::optional<OwnName> n = ParseName(entry.name);
                if (!n || n->kind != Kind::Set || !entry.regular) continue;
                QList<SetEntry> set;
                bool grouped = false;
                int error = 0;
                if (!ReadSet(dir_.filePath(entry.name), &set, &grouped, &error) && error == ENOENT) moved = true;
                for (const SetEntry& e : std::as_const(set)) named.insert(e.part);
            }
            if (!moved || attempt >= 5) return named;
            *entries = ListFolder(dataDir_);
        }
    }

    void Parts() {
        QList<FolderEntry> entries = ListFolder(dataDir_);
        const QSet<QString> named = NamedBySets(&entries);
        for (const FolderEntry& entry : std::as_const(entries)) {
            if (IsEarlierVersionName(entry.name)) {
                // An earlier version's file names no writer: its own clean-up (with its lock) sees to it.
                if (entry.regular) ++r_.leftNoOwner;
                else ++r_.skipped;
                continue;
            }
            const std::optional<OwnName> n = ParseName(entry.name);
            if (!n || (n->kind != Kind::Part && n->kind != Kind::Probe) || named.contains(entry.name)) continue;
            if (!entry.regular) {
                // A FIFO or device named like a staged file is nothing this program wrote.
                ++r_.skipped;
                continue;
            }
            Verdict v = Judge(*n, entry.modifiedMs);
            if (n->kind == Kind::Probe) {
                if (v != Verdict::Take) CountLeft(v);
                else if (QFile::remove(dir_.filePath(entry.name))) ++r_.removed;
                continue;
            }
            // Another host's staged file whose row was stored, an hour ago: finished, never undone.
            bool finishOnly = false;
            if (v == Verdict::Others && Aged(entry.modifiedMs) && RowAwaits(*n) && WholeByHeader(dir_.filePath(entry.name))) {
                v = Verdict::Take;
                finishOnly = true;
            }
            if (v != Verdict::Take) {
                CountLeft(v);
                continue;
            }
            const QString path = Claim(entry.name, *n);
            if (path.isEmpty()) {
                ++r_.leftRunning;
                continue;
            }
            OnePart(path, *n, finishOnly);
        }
    }

    // A row names the staged file's dataset file, which is not there: the row was stored for it.
    bool RowAwaits(const OwnName& n) {
        const QString target = DatasetFilePath(dataDir_, n.fileName);
        const QString id = n.fileName.section(u'.', 0, 0);
        if (target.isEmpty() || LookAt(target).exists || !PlainId(id)) return false;
        const RowNow row = RowOf(id);
        return row.readable && row.found && row.fileName == n.fileName;
    }

    void OnePart(const QString& path, const OwnName& n, bool finishOnly) {
        const QString target = DatasetFilePath(dataDir_, n.fileName);
        const QString id = n.fileName.section(u'.', 0, 0);
        if (!target.isEmpty() && !LookAt(target).exists && PlainId(id)) {
            const RowNow row = RowOf(id);
            if (!row.readable) {
                ++r_.waiting;  // whether its row was stored is not known yet
                return;
            }
            if (row.found && row.fileName == n.fileName) {
                // Its row was stored just before the writer stopped: the file was whole by then, if
                // it is as long as its header says.
                if (WholeByHeader(path)) {
                    if (RenameNoReplace(path, target)) ++r_.finished;
                    else ++r_.waiting;
                    SyncDirectory(dataDir_);
                    return;
                }
                if (finishOnly) {
                    ++r_.waiting;
                    return;
                }
                UndoRowOf(id, n.fileName);
                ++r_.undone;
            }
        }
        if (finishOnly) {
            ++r_.waiting;
            return;
        }
        // Its row was never stored, or it was a dataset's copy written again, whose old file stays.
        if (QFile::remove(path)) ++r_.removed;
    }

    // The row of a staged file that is not whole goes when it was stored for that file alone; a
    // dataset written again as another type (its old file still there under another extension)
    // gets its row back instead.
    void UndoRowOf(const QString& id, const QString& fileName) {
        for (int type = 0; type < typeExt_.size(); ++type) {
            const QString ext = typeExt_[type].trimmed();
            if (ext.isEmpty()) continue;
            const QString other = id + u'.' + ext;
            if (other == fileName || !LookAt(dir_.filePath(other)).exists) continue;
            backend_.ExecDataset(MakeStatement(Sql::DatasetRetype, {type, other, id}));
            return;
        }
        backend_.ExecDataset(MakeStatement(Sql::DatasetDelete, {id}));
    }

    // ---------------------------------------------------------------- deletions cut short

    void Journals() {
        for (const FolderEntry& entry : ListFolder(dataDir_)) {
            const std::optional<OwnName> n = ParseName(entry.name);
            if (!n || n->kind != Kind::Journal) continue;
            if (!entry.regular) {
                ++r_.skipped;
                continue;
            }
            const Verdict v = Judge(*n, entry.modifiedMs);
            if (v != Verdict::Take) {
                CountLeft(v);
                continue;
            }
            const QString id = n->fileName.section(u'.', 0, 0);
            const QString target = DatasetFilePath(dataDir_, n->fileName);
            if (!PlainId(id) || target.isEmpty()) {
                ++r_.leftNoOwner;
                continue;
            }
            const QString path = Claim(entry.name, *n);
            if (path.isEmpty()) {
                ++r_.leftRunning;
                continue;
            }
            const RowNow row = RowOf(id);
            if (!row.readable) {
                ++r_.waiting;
            } else if (row.found && row.fileName == n->fileName) {
                // The deletion stopped before its row went: the dataset is whole again.
                if (RenameNoReplace(path, target)) ++r_.restored;
                else ++r_.waiting;
            } else if (QFile::remove(path)) {
                ++r_.removed;
            }
        }
        SyncDirectory(dataDir_);
    }

    Backend& backend_;
    QString dataDir_;
    QDir dir_;
    QStringList typeExt_;
    FileOwner me_;
    std::optional<qint64> folderNowMs_;
    SweepResult r_;
};

}  // namespace

QString SweepResult::LogText() const {
    if (finished + undone + removed + restored + leftRunning + leftOthers + leftNoOwner + waiting + skipped == 0)
        return QString();
    return QStringLiteral("Clean-up of the data folder: %1 staged file(s) finished, %2 save(s) undone, %3 file(s) "
                          "removed, %4 file(s) of deletions cut short given their names back; left: %5 of programs "
                          "still running on this host, %6 of other hosts, %7 without a readable owner (earlier "
                          "versions' among them), %8 for the next start; %9 entries that are no regular files passed by")
        .arg(finished)
        .arg(undone)
        .arg(removed)
        .arg(restored)
        .arg(leftRunning)
        .arg(leftOthers)
        .arg(leftNoOwner)
        .arg(waiting)
        .arg(skipped);
}

SweepResult Dataset::SweepUnfinishedFiles() {
    if (dataDir_.isEmpty() || !QDir(dataDir_).exists()) return SweepResult();
    return Sweep(backend_, dataDir_, typeExt_).Run();
}

}  // namespace scint
