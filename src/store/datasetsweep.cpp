// The start-up clean-up of the data folder. A department's workstations share the folder, so
// the clean-up takes a file of its own names only when its writer is provably gone (or, for a
// save of another host whose rows are committed, once that commit is an hour old by the
// folder's clock), takes it over by a rename before it acts on it (of two clean-ups at it, one
// gets it), and reads no catalogue row but those of the files it finds. A set it takes is
// finished or undone by the publication's own steps (publication.h), told what it finds.
#include "platform/fileowner.h"
#include "platform/files.h"
#include "platform/binio.h"
#include "store/datafolder.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/publication.h"
#include "store/stagedfiles.h"
#include "store/statements.h"
#include "store/unsettledsaves.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace scint {

using namespace staging;

namespace {

// What a file's writer lets the clean-up do with it.
enum class Verdict { Take, Running, Others, NoOwner };

// A dataset's row as the clean-up reads it: the file it names (empty: no row) and its name.
struct DatasetRow {
    QString file;
    QString name;
};

QString Capitalized(QString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// A set's entries as the folder and the catalogue show them now.
struct SetNow {
    QList<EntryRow> rows;
    QList<EntryState> states;
    // A row carries its commit's mark, or a staged file took its name (only ever after the commit).
    bool committed = false;
};

class Sweep {
public:
    Sweep(Backend& backend, const QString& dataDir)
        : backend_(backend), dataDir_(dataDir), dir_(dataDir), pub_(backend, dataDir), me_(ThisProcessOwner()) {}

    SweepResult Run() {
        Sets();
        Parts();
        Journals();
        return r_;
    }

    // The save of a commit whose outcome its writer (this process) did not learn: called off, or
    // found stored, and then its set finished or undone by its own steps. Told from what is found,
    // never from a set file not found: stored once the file at each dataset's name is the save's
    // staged file (entries: the save's, as its writer holds them; its set file's where that is
    // found); a dataset whose row is gone or carries a later save is told as the start-up note
    // tells it (*note), and the save is done. Not known yet (*why says why: the catalogue, the
    // folder's listing, a file not in place) while the catalogue does not answer, the folder cannot
    // be listed, a set is not finished or not wholly undone, or a file is not in place.
    Dataset::Outcome SettleCommit(const QString& commit, QList<SetEntry> entries, QString* note, QString* why) {
        const RowCommitAnswer::Result r = backend_.CommitRows(Publication::Void(commit)).result;
        if (r != RowCommitAnswer::Landed && r != RowCommitAnswer::Voided) {
            *why = CatalogueSilent();
            return Dataset::Outcome::Unknown;
        }
        int error = 0;
        const QList<FolderEntry> listed = ListFolder(dataDir_, QStringLiteral(".set~"), &error);
        if (error) {
            *why = DataFolderListFailure(dataDir_, error);  // a share not reachable now lists nothing
            return Dataset::Outcome::Unknown;
        }
        const int waiting = r_.waiting, undone = r_.undone;
        for (const FolderEntry& entry : listed) {
            const std::optional<OwnName> n = ParseName(entry.name);
            if (!n || n->kind != Kind::Set || n->suffix == kSetTemp || !entry.regular || n->ownerText != me_.Token() ||
                SetJournal::BeingPublished(dir_.filePath(entry.name)))
                continue;
            QString fault;
            QList<SetEntry> named;
            const QByteArray text = ReadSet(entry.name, *n, &fault);
            if (!fault.isEmpty()) {
                *why = QStringLiteral("the set file %1 in the data folder %2 %3").arg(entry.name, dataDir_, fault);
                return Dataset::Outcome::Unknown;
            }
            if (!ParseSetText(text, &named) || named.first().mark != commit) continue;
            if (entries.isEmpty()) entries = named;
            OneSet(dir_.filePath(entry.name), *n, true);
        }
        // A set left (not finished, or undone only in part) is tried again.
        if (r_.waiting != waiting) {
            *why = why_.isEmpty() ? NotInPlace() : why_;
            return Dataset::Outcome::Unknown;
        }
        if (r != RowCommitAnswer::Landed) return Dataset::Outcome::NotStored;
        if (r_.undone != undone) return Dataset::Outcome::Undone;
        return Found(entries, note, why);
    }

    // A stored commit whose set is settled (now, or before): what its datasets' rows and files show.
    Dataset::Outcome Found(const QList<SetEntry>& entries, QString* note, QString* why) {
        if (entries.isEmpty()) {
            *why = NotInPlace();  // nothing to judge by
            return Dataset::Outcome::Unknown;
        }
        QStringList later, deleted, overwrote;
        bool undone = false;
        for (const SetEntry& e : entries) {
            const EntryRow row = pub_.Row(e);
            if (!row.readable) {
                *why = CatalogueSilent();
                return Dataset::Outcome::Unknown;
            }
            if (row.asReplaced) {
                undone = true;  // its old row put back: the save was undone
                continue;
            }
            if (!row.found) {
                deleted << e.name;
                continue;
            }
            // The same test the clean-up places by: a file that is not in place (a folder that
            // cannot be read now shows none) leaves the save not known yet. A later save's row over
            // this save's file at the name: its placing went over that later save.
            const EntryState state = pub_.Judge(e, row, true);
            if (!row.ours && !row.unmarked) {
                (state == EntryState::Displaced ? overwrote : later) << e.name;
                continue;
            }
            if (state != EntryState::Placed) {
                *why = NotInPlace();
                return Dataset::Outcome::Unknown;
            }
        }
        if (undone) return Dataset::Outcome::Undone;
        if (note) *note = Since(later, deleted, overwrote).join(QStringLiteral("; "));
        return Dataset::Outcome::Stored;
    }

    // The saves left in the folder that name the dataset, finished or undone now: of this process,
    // or of a writer provably gone. False (*why: the reason) when one is of another that runs, or
    // cannot be decided now.
    bool Settle(const QString& id, QString* why) {
        int error = 0;
        const QList<FolderEntry> listed = ListFolder(dataDir_, QStringLiteral(".set~"), &error);
        if (error) {
            *why = DataFolderListFailure(dataDir_, error);
            return false;
        }
        for (const FolderEntry& entry : listed) {
            const std::optional<OwnName> n = ParseName(entry.name);
            if (!n || n->kind != Kind::Set || n->suffix == kSetTemp || !entry.regular) continue;
            QList<SetEntry> entries;
            QString fault;
            const QByteArray text = ReadSet(entry.name, *n, &fault);
            // One that cannot be read whole may name the dataset.
            if (!fault.isEmpty()) {
                *why = QStringLiteral("the set file %1 of a save cut short %2").arg(entry.name, fault);
                return false;
            }
            if (!ParseSetText(text, &entries) ||
                std::none_of(entries.begin(), entries.end(), [&](const SetEntry& e) { return e.id == id; }))
                continue;
            // This process's own: one it left, not one it is publishing right now.
            Verdict v = n->ownerText != me_.Token()                         ? Judge(*n, entry.modifiedMs)
                        : SetJournal::BeingPublished(dir_.filePath(entry.name)) ? Verdict::Running
                                                                                : Verdict::Take;
            const bool writerGone = v == Verdict::Take;
            if (v == Verdict::Others && n->suffix == kSetLive && Aged(entry.modifiedMs)) {
                const std::optional<SetNow> now = Look(entries);
                if (now && now->committed) v = Verdict::Take;
            }
            if (v != Verdict::Take) {
                *why = QStringLiteral("a save of it by another workstation or program is not finished yet");
                return false;
            }
            const QString claimed = Claim(entry.name, *n);
            const int waiting = r_.waiting;
            if (!claimed.isEmpty()) OneSet(claimed, *n, writerGone);
            if (claimed.isEmpty() || r_.waiting != waiting) {
                *why = QStringLiteral("a save of it that was cut short cannot be finished now");
                return false;
            }
        }
        return true;
    }

    // This process's own staged file at path, the dataset's file a placing moved aside and could
    // neither replace nor put back: put back at the name as a start would (TakeLeft), or gone where
    // no row awaits it. False while it is to be tried again; *note: the put-back may have
    // overwritten a later save.
    bool PutBackOwn(const QString& path, QString* note) {
        const QString name = QFileInfo(path).fileName();
        const std::optional<OwnName> n = ParseName(name);
        // Gone meanwhile (another workstation's start took it an hour on), or no staged file.
        if (!n || n->kind != Kind::Part || !LookAt(path).exists) return true;
        // One that is not whole is left to the start, which says so.
        if (!WholeByHeader(path)) return true;
        const int notes = int(r_.notes.size());
        const Left left = TakeLeft(name, *n, false, [&] { return path; });
        if (note && r_.notes.size() > notes) *note = r_.notes.mid(notes).join(u'\n');
        return left == Left::Done;
    }

private:
    // A set file found in the folder, read: its text, and (*fault) why it cannot be read whole, as a
    // note says it (SetFault). A set being written (.tmp) is cut short by design: only a failed read
    // of one counts. *gone: it was renamed or removed meanwhile (no fault then).
    QByteArray ReadSet(const QString& name, const OwnName& n, QString* fault, bool* gone = nullptr) {
        int error = 0;
        const QByteArray text = ReadFoundFile(dir_.filePath(name), &error);
        fault->clear();
        if (gone) *gone = error == ENOENT;
        if (error == ENOENT) return {};
        if (error || n.suffix != kSetTemp) *fault = SetFault(text, error);
        return text;
    }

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

    // The row of a Dataset ID: whether it can be read, and the file and name it holds (an empty
    // file: no row).
    std::optional<DatasetRow> RowOf(const QString& id) {
        const ResultSet rs = backend_.QueryDataset(MakeStatement(Sql::DatasetById, {id}));
        if (!rs.ok) return std::nullopt;
        for (const QVariantList& r : rs.rows)
            if (r.size() >= 4) return DatasetRow{RightTrimmed(r[3]), RightTrimmed(r[1])};
        return DatasetRow{};
    }

    // Why a save's outcome is not known yet, as SettleCommit tells it.
    static QString CatalogueSilent() { return QStringLiteral("the catalogue does not answer"); }
    QString NotInPlace() const {
        return QStringLiteral("a file of its save is not in place in the data folder %1 yet").arg(dataDir_);
    }

    // Nothing when a row cannot be read: the set waits for the next start.
    std::optional<SetNow> Look(const QList<SetEntry>& entries) {
        SetNow now;
        for (const SetEntry& e : entries) {
            const EntryRow row = pub_.Row(e);
            if (!row.readable) return std::nullopt;
            const EntryState state = pub_.Judge(e, row, true);
            now.rows << row;
            now.states << state;
            now.committed = now.committed || row.ours || state == EntryState::Placed || state == EntryState::Displaced;
        }
        return now;
    }

    // A set file that names a catalogue other than this one (or any, when this one keeps none).
    bool OtherCatalogue(const QByteArray& text) {
        const QString named = CatalogueNamedBy(text);
        if (named.isEmpty()) return false;
        if (!catalogue_) catalogue_ = backend_.CatalogueIdentity();
        return named != *catalogue_;
    }

    // ---------------------------------------------------------------- sets

    void Sets() {
        int error = 0;
        const QList<FolderEntry> listed = ListFolder(dataDir_, QString(), &error);
        if (error) {
            // Nothing is judged by a listing that failed: the next start looks again.
            r_.notes << Capitalized(DataFolderListFailure(dataDir_, error)) +
                            QStringLiteral(": what saves cut short left there waits for the next start");
            ++r_.waiting;
            return;
        }
        for (const FolderEntry& entry : listed) {
            const std::optional<OwnName> n = ParseName(entry.name);
            if (!n || n->kind != Kind::Set) continue;
            if (!entry.regular) {
                ++r_.skipped;
                continue;
            }
            const QString path = dir_.filePath(entry.name);
            const QByteArray text = ReadFoundFile(path);
            // An earlier version's: its own clean-up sees to it.
            if (n->suffix != kSetTemp && IsEarlierSetText(text)) {
                ++r_.leftNoOwner;
                continue;
            }
            // Committed (or to be) to another catalogue on the same folder (a test server beside the
            // department's, a local home beside a server's): its rows are not in this one, and only
            // that catalogue's clean-up can tell what became of them.
            if (OtherCatalogue(text)) {
                ++r_.leftOtherCatalogues;
                continue;
            }
            Verdict v = Judge(*n, entry.modifiedMs);
            const bool writerGone = v == Verdict::Take;
            // Another host's save whose rows are committed is finished once it has waited an hour.
            if (v == Verdict::Others && n->suffix == kSetLive && Aged(entry.modifiedMs)) {
                SetJournal journal;
                if (SetJournal::Read(path, &journal)) {
                    const std::optional<SetNow> now = Look(journal.Entries());
                    if (now && now->committed) v = Verdict::Take;
                }
            }
            if (v != Verdict::Take) {
                CountLeft(v);
                continue;
            }
            const QString claimed = Claim(entry.name, *n);
            if (claimed.isEmpty()) {
                ++r_.leftRunning;  // another clean-up took it just now
                continue;
            }
            OneSet(claimed, *n, writerGone);
        }
    }

    // writerGone: its writer is provably gone, and the leases it held when it stopped are taken over.
    void OneSet(const QString& path, const OwnName& n, bool writerGone) {
        pub_.TakeUnread();
        SettleSet(path, n, writerGone);
        // A file that could not be read decided nothing: the set waits, and the note says why.
        if (const QStringList unread = pub_.TakeUnread(); !unread.isEmpty())
            r_.notes << QStringLiteral("The set file %1 waits for the next start: the files of %2 cannot be read")
                            .arg(QFileInfo(path).fileName(), unread.join(QStringLiteral(", ")));
    }

    void SettleSet(const QString& path, const OwnName& n, bool writerGone) {
        if (n.suffix == kSetTemp) {
            // Cut short while it was written: no row was stored for its set.
            if (QFile::remove(path)) ++r_.removed;
            return;
        }
        SetJournal journal;
        QString fault;
        if (!SetJournal::Read(path, &journal, &fault)) {
            r_.notes << QStringLiteral("The set file %1 %2: it is left in the data folder")
                            .arg(QFileInfo(path).fileName(), fault.isEmpty() ? QStringLiteral("cannot be read") : fault);
            ++r_.waiting;
            return;
        }
        const QString commit = journal.Entries().first().mark;
        pub_.LeaseAs(writerGone && !commit.isEmpty() ? commit : NewCommitId());
        const std::optional<SetNow> now = Look(journal.Entries());
        if (!now) {
            ++r_.waiting;  // whether it was committed is not known yet
            why_ = CatalogueSilent();
            return;
        }
        if (n.suffix == kSetDiscard) {
            Undo(journal, *now, false, true);  // marked by a clean-up that undoes it, and stopped
            return;
        }
        if (now->committed) {
            if (!now->states.contains(EntryState::Lost)) Finish(journal, *now);
            else Undo(journal, *now, true, false);
            return;
        }
        // No row is its commit's. A commit whose answer was lost may yet arrive: it is called off
        // first (then undone), or found stored (its rows all written again since, or deleted).
        if (commit.isEmpty()) {
            Undo(journal, *now, false, false);
            return;
        }
        switch (backend_.CommitRows(Publication::Void(commit)).result) {
        case RowCommitAnswer::Voided:
            Undo(journal, *now, false, false);
            return;
        case RowCommitAnswer::Landed:
            Finish(journal, *now);
            return;
        default:
            ++r_.waiting;  // whether it was stored is not known yet
            why_ = CatalogueSilent();
            return;
        }
    }

    // What became of the datasets of a save that no longer took them: saved again since, or deleted;
    // or whose placing, stalled inside a plain rename, went over a later save.
    static QStringList Since(const QStringList& later, const QStringList& deleted, const QStringList& overwrote = {}) {
        QStringList parts;
        if (!later.isEmpty())
            parts << QStringLiteral("saved again since, the later save is kept: %1").arg(later.join(QStringLiteral(", ")));
        if (!deleted.isEmpty()) parts << QStringLiteral("deleted since: %1").arg(deleted.join(QStringLiteral(", ")));
        if (!overwrote.isEmpty()) parts << QStringLiteral("it ") + MayHaveOverwrittenText(overwrote);
        return parts;
    }

    // A Displaced entry taken back (Finish, Undo), noted by what became of it: the name kept the
    // placing's file over a later save's, or the later save (or the deletion) stays.
    void TakeBackDisplaced(const SetEntry& e, const EntryRow& row, QStringList* later, QStringList* deleted,
                           QStringList* overwrote, bool* complete) {
        bool over = false;
        if (pub_.TakeBack(e, nullptr, &over)) ++r_.removed;
        else *complete = false;
        (!row.found ? deleted : over ? overwrote : later)->append(e.name);
    }

    // Finished as the save would have finished it: every step may have been done already.
    void Finish(SetJournal& journal, const SetNow& now) {
        const QList<SetEntry>& entries = journal.Entries();
        bool complete = true;
        QStringList later, deleted, overwrote, asOld;
        QList<SetEntry> place;
        QList<bool> wasPlaceable;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const SetEntry& e = entries[i];
            switch (now.states[i]) {
            case EntryState::Placeable:
            case EntryState::Placed:
                place << e;
                wasPlaceable << (now.states[i] == EntryState::Placeable);
                break;
            case EntryState::Displaced:
                // Placed after a later commit of the dataset: taken back.
                TakeBackDisplaced(e, now.rows[i], &later, &deleted, &overwrote, &complete);
                break;
            case EntryState::Newer:
                // A row given its old values back (its save undone by its writer, which stopped before
                // its set file went) is no later save.
                (now.rows[i].asReplaced ? asOld : now.rows[i].found ? later : deleted) << e.name;
                if (LookAt(pub_.PathOf(e.part)).exists) {
                    if (pub_.DropStaged(e)) ++r_.removed;
                    else complete = false;
                }
                break;
            case EntryState::Lost:
            case EntryState::Busy:
            case EntryState::Unknown:
                complete = false;
                break;
            }
        }
        const QList<Placement> placed = pub_.Place(place, true);
        for (qsizetype i = 0; i < place.size(); ++i) {
            switch (placed[i].state) {
            case EntryState::Placed:
                if (wasPlaceable[i]) ++r_.finished;
                complete = complete && !placed[i].oldFileLeft;
                break;
            case EntryState::Newer:
                (placed[i].overwroteLater ? overwrote : later) << place[i].name;
                if (LookAt(pub_.PathOf(place[i].part)).exists) {
                    if (pub_.DropStaged(place[i])) ++r_.removed;
                    else complete = false;
                }
                break;
            default:
                complete = false;
                break;
            }
        }
        SyncDirectory(dataDir_);
        if (complete && journal.Remove()) ++r_.removed;
        else ++r_.waiting;
        if (!asOld.isEmpty())
            r_.notes << QStringLiteral("A save cut short had been undone; not saved, kept their old content: %1")
                            .arg(asOld.join(QStringLiteral(", ")));
        if (const QStringList since = Since(later, deleted, overwrote); !since.isEmpty())
            r_.notes << QStringLiteral("A save cut short was finished; %1").arg(since.join(QStringLiteral("; ")));
    }

    // Undoes a set as far as it can be: entries whose staged file took its name stay new; the others
    // keep the dataset as it was (a row of this commit goes or gets its old values back, judged again
    // under its lease), or the later save (or the deletion) that came since. A committed set's
    // undoing is noted, also where an earlier clean-up marked it and was stopped (resumed): whatever
    // that one did already, the rows still tell what was not saved.
    void Undo(SetJournal& journal, const SetNow& now, bool couldNotFinish, bool resumed) {
        // Marked to be undone first: a kill meanwhile leaves it undone.
        if (couldNotFinish && !journal.MarkDiscard()) {
            ++r_.waiting;
            return;
        }
        const QList<SetEntry>& entries = journal.Entries();
        QStringList asNew, asOld, notSaved, later, deleted, overwrote;
        QList<SetEntry> unstore, placed;
        bool complete = true;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const SetEntry& e = entries[i];
            const EntryRow& row = now.rows[i];
            switch (now.states[i]) {
            case EntryState::Placed:
                asNew << e.name;
                placed << e;
                continue;
            case EntryState::Displaced:
                TakeBackDisplaced(e, row, &later, &deleted, &overwrote, &complete);
                continue;
            case EntryState::Busy:
            case EntryState::Unknown:
                complete = false;
                continue;
            case EntryState::Placeable:
            case EntryState::Lost:
            case EntryState::Newer:
                break;
            }
            if (row.ours) {
                unstore << e;
                continue;
            }
            if (LookAt(pub_.PathOf(e.part)).exists) {
                if (pub_.DropStaged(e)) ++r_.removed;
                else complete = false;
            }
            // A new dataset without its row, or one written again whose row is as it was (put back
            // by an earlier clean-up), was not saved; a row of another commit is a later save, and
            // none at all (of a dataset written again) a deletion.
            if ((e.isNew && !row.found) || row.asReplaced) (e.isNew ? notSaved : asOld) << e.name;
            else (row.found ? later : deleted) << e.name;
        }
        // A placed entry's leftovers (the file it replaced, a retype's old file).
        for (const Placement& p : pub_.Place(placed, true)) complete = complete && p.state == EntryState::Placed && !p.oldFileLeft;
        QList<bool> undone;
        if (!unstore.isEmpty() && !pub_.Unstore(unstore, true, &undone)) {
            complete = false;
        } else {
            for (qsizetype i = 0; i < unstore.size(); ++i) {
                const SetEntry& e = unstore[i];
                if (!undone[i]) {
                    // It took its name meanwhile (under its lease): it stays new.
                    asNew << e.name;
                    continue;
                }
                if (LookAt(pub_.PathOf(e.part)).exists) {
                    if (pub_.DropStaged(e)) ++r_.removed;
                    else complete = false;
                }
                (e.isNew ? notSaved : asOld) << e.name;
            }
        }
        SyncDirectory(dataDir_);
        ++r_.undone;
        if (complete && journal.Remove()) ++r_.removed;
        else ++r_.waiting;
        if (!couldNotFinish && !resumed) return;
        QStringList parts;
        if (!asNew.isEmpty()) parts << QStringLiteral("new: %1").arg(asNew.join(QStringLiteral(", ")));
        if (!asOld.isEmpty()) parts << QStringLiteral("kept their old content: %1").arg(asOld.join(QStringLiteral(", ")));
        if (!notSaved.isEmpty()) parts << QStringLiteral("not saved: %1").arg(notSaved.join(QStringLiteral(", ")));
        parts << Since(later, deleted, overwrote);
        r_.notes << QStringLiteral("A save cut short could not be finished (a staged file was missing or not whole); %1")
                        .arg(parts.join(QStringLiteral("; ")));
    }

    // ---------------------------------------------------------------- single staged files

    // The staged files that set files name (of any writer and version): they go with their sets.
    // A set file that was renamed between the listing and its reading (taken over by another
    // clean-up) is looked for again. *unreadable: the set files that cannot be read whole (an open or
    // a read failed, a finished one is empty or cut short) and why: what they name is not known;
    // *namedByUnreadable: what the part of them that was read names.
    QSet<QString> NamedBySets(QList<FolderEntry>* entries, QList<std::pair<QString, QString>>* unreadable,
                              QSet<QString>* namedByUnreadable) {
        for (int attempt = 0;; ++attempt) {
            QSet<QString> named;
            bool moved = false;
            unreadable->clear();
            namedByUnreadable->clear();
            for (const FolderEntry& entry : std::as_const(*entries)) {
                const std::optional<OwnName> n = ParseName(entry.name);
                if (!n || n->kind != Kind::Set || !entry.regular) continue;
                QString fault;
                bool gone = false;
                const QByteArray text = ReadSet(entry.name, *n, &fault, &gone);
                moved = moved || gone;
                if (!fault.isEmpty()) *unreadable << std::pair{entry.name, fault};
                for (const QString& part : PartsNamedBy(text)) {
                    named.insert(part);
                    if (!fault.isEmpty()) namedByUnreadable->insert(part);
                }
            }
            if (!moved || attempt >= 5) return named;
            *entries = ListFolder(dataDir_);
        }
    }

    void Parts() {
        QList<FolderEntry> entries = ListFolder(dataDir_);
        QList<std::pair<QString, QString>> unreadable;
        QSet<QString> namedByUnreadable;
        const QSet<QString> named = NamedBySets(&entries, &unreadable, &namedByUnreadable);
        QStringList held;
        for (const FolderEntry& entry : std::as_const(entries)) {
            if (IsEarlierVersionName(entry.name)) {
                // An earlier version's file names no writer: its own clean-up (with its lock) sees to it.
                if (entry.regular) ++r_.leftNoOwner;
                else ++r_.skipped;
                continue;
            }
            const std::optional<OwnName> n = ParseName(entry.name);
            // One that a set cut short names waits with that set, as one no set names does.
            if (!n || (n->kind != Kind::Part && n->kind != Kind::Probe) ||
                (named.contains(entry.name) && !namedByUnreadable.contains(entry.name)))
                continue;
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
            // A staged file that no set names never reached its commit (the set file comes
            // first), unless an earlier save stored its row: then it takes its name when whole;
            // another host's only so, an hour on.
            const bool others = v == Verdict::Others && Aged(entry.modifiedMs);
            // A set that cannot be read may name it: nothing is removed or put back before a start
            // that reads the set.
            if (!unreadable.isEmpty() && (v == Verdict::Take || v == Verdict::Others)) {
                held << n->fileName;
                ++r_.waiting;
                continue;
            }
            if (v == Verdict::Others && !others && PutBackAside(entry, *n)) {
                ++r_.finished;
                SyncDirectory(dataDir_);
                continue;
            }
            if (v != Verdict::Take && !others) {
                CountLeft(v);
                continue;
            }
            if (TakeLeft(entry.name, *n, others, [&] { return Claim(entry.name, *n); }) == Left::Others) CountLeft(v);
        }
        if (held.isEmpty()) return;
        const QString waiting = WaitingDatasets(held);
        for (const auto& [set, fault] : std::as_const(unreadable))
            r_.notes << QStringLiteral("The set file %1 %2: %3 staged file(s) it may name wait for the next start, of "
                                       "the datasets %4")
                            .arg(set, fault)
                            .arg(held.size())
                            .arg(waiting);
    }

    // The datasets whose staged files (of these dataset file names) wait, as a note names them: by
    // the names their rows give them, with their files ("A (200001010001.sta)"); by their files alone
    // where no row (or no catalogue) tells.
    QString WaitingDatasets(QStringList files) {
        files.removeDuplicates();
        QStringList named;
        for (const QString& file : std::as_const(files)) {
            const QString id = file.section(u'.', 0, 0);
            const std::optional<DatasetRow> row = PlainId(id) ? RowOf(id) : std::nullopt;
            named << (row && !row->name.isEmpty() ? QStringLiteral("%1 (%2)").arg(row->name, file) : file);
        }
        return named.join(QStringLiteral(", "));
    }

    // What became of a staged file TakeLeft looked at.
    enum class Left { Done, Waits, Others };

    // A staged file no set names whose writer is gone (or, an hour on, another host's: anotherHost;
    // or this process's own, moved aside by a placing whose take and put-back failed): where its
    // dataset's row names it while the name holds none (an earlier save stored that row), it takes
    // its name when whole, under the row's lease (Publication::PutBack); otherwise it goes, unless it
    // is another host's. claim: takes it over (its path; empty when another took it first). Counted,
    // but for Others: another host's that no row awaits, left to it.
    Left TakeLeft(const QString& name, const OwnName& n, bool anotherHost, const std::function<QString()>& claim) {
        const std::optional<DatasetRow> awaited = Awaited(n);
        if (!awaited) {
            ++r_.waiting;  // whether its row was stored is not known yet
            why_ = CatalogueSilent();
            return Left::Waits;
        }
        const bool awaits = !awaited->file.isEmpty();
        int unread = 0;
        if (awaits && !WholeByHeader(dir_.filePath(name), &unread)) {
            // Which dataset it replaced, nothing records: left as it is.
            const QString why = unread ? QStringLiteral("cannot be read (%1)").arg(SystemErrorText(unread))
                                       : QStringLiteral("is not whole");
            r_.notes << QStringLiteral("The staged file %1 of a stored dataset %2: it is left in the data folder").arg(name, why);
            ++r_.waiting;
            return Left::Waits;
        }
        if (anotherHost && !awaits) return Left::Others;
        bool claimed = true;
        const auto take = [&] {
            const QString path = claim();
            claimed = !path.isEmpty();
            return path;
        };
        if (!awaits) {
            const QString path = take();
            if (!claimed) {
                ++r_.leftRunning;
                return Left::Waits;
            }
            if (QFile::remove(path)) ++r_.removed;
            return Left::Done;
        }
        bool overwrote = false;
        const bool done = pub_.PutBack(n.fileName.section(u'.', 0, 0), n.fileName, take, false, &overwrote);
        if (overwrote) NotePutBackOverwrote(awaited->name);
        if (done) {
            ++r_.finished;
            SyncDirectory(dataDir_);
            return Left::Done;
        }
        if (!claimed) ++r_.leftRunning;
        else ++r_.waiting;
        return Left::Waits;
    }

    void NotePutBackOverwrote(const QString& name) {
        r_.notes << QStringLiteral("The file of dataset %1 put back in the data folder ").arg(name) + MayHaveOverwrittenText({name});
    }

    // Another host's staged file that no set names, of a dataset whose row names its file while the
    // name holds none: a file that host's placer moved aside before it stalled past its lease and
    // stopped (the later save's, told saved). Where the folder refuses a taken name it goes back at
    // once, while no lease of the row is held (a late take of the name by the stalled placer then
    // fails as taken); elsewhere a stalled plain rename could still go over it, and it waits the hour.
    bool PutBackAside(const FolderEntry& entry, const OwnName& n) {
        const QString target = DatasetFilePath(dataDir_, n.fileName);
        const QString id = n.fileName.section(u'.', 0, 0);
        if (target.isEmpty() || !PlainId(id) || LookAt(target).exists) return false;
        if (!pub_.RefusesTakenNames() || !WholeByHeader(dir_.filePath(entry.name))) return false;
        return pub_.PutBack(id, n.fileName, [&] { return Claim(entry.name, n); }, true);
    }

    // The row of the dataset whose file a staged file is, where it names that file while the name
    // holds none (an earlier save of a version that kept no set file for one dataset, or whose set
    // file someone removed, stored the row for it; or a placing whose take and put-back failed left
    // it): its file and name; an empty file when no row awaits it. Nothing when the catalogue cannot
    // be read.
    std::optional<DatasetRow> Awaited(const OwnName& n) {
        const QString target = DatasetFilePath(dataDir_, n.fileName);
        const QString id = n.fileName.section(u'.', 0, 0);
        if (target.isEmpty() || LookAt(target).exists || !PlainId(id)) return DatasetRow{};
        const std::optional<DatasetRow> row = RowOf(id);
        if (!row) return std::nullopt;
        return row->file == n.fileName ? *row : DatasetRow{};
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
            const std::optional<DatasetRow> row = RowOf(id);
            if (!row) {
                ++r_.waiting;
            } else if (row->file == n->fileName && !LookAt(target).exists) {
                // The deletion stopped before its row went: the dataset is whole again, put back as a
                // staged file is, under the row's lease.
                bool overwrote = false;
                if (pub_.PutBack(id, n->fileName, [&] { return path; }, false, &overwrote)) ++r_.restored;
                else ++r_.waiting;
                if (overwrote) NotePutBackOverwrote(row->name);
            } else if (QFile::remove(path)) {
                // Its row went, or names another file (a retype's old file), or a later save
                // wrote the dataset's file since.
                ++r_.removed;
            }
        }
        SyncDirectory(dataDir_);
    }

    Backend& backend_;
    QString dataDir_;
    QDir dir_;
    Publication pub_;
    FileOwner me_;
    std::optional<qint64> folderNowMs_;
    std::optional<QString> catalogue_;  // this catalogue's identity, once asked for
    QString why_;  // why the last set left for the next start was left, where the catalogue said nothing
    SweepResult r_;
};

}  // namespace

QString SweepResult::LogText() const {
    if (finished + undone + removed + restored + leftRunning + leftOthers + leftOtherCatalogues + leftNoOwner + waiting +
            skipped ==
        0)
        return QString();
    return QStringLiteral("Clean-up of the data folder: %1 staged file(s) finished, %2 save(s) undone, %3 file(s) "
                          "removed, %4 file(s) of deletions cut short given their names back; left: %5 of programs "
                          "still running on this host, %6 of other hosts, %7 without a readable owner (earlier "
                          "versions' among them), %8 for the next start, %9 set file(s) of saves to other catalogues; "
                          "%10 entries that are no regular files passed by")
        .arg(finished)
        .arg(undone)
        .arg(removed)
        .arg(restored)
        .arg(leftRunning)
        .arg(leftOthers)
        .arg(leftNoOwner)
        .arg(waiting)
        .arg(leftOtherCatalogues)
        .arg(skipped);
}

SweepResult Dataset::SweepUnfinishedFiles() {
    if (dataDir_.isEmpty() || !QDir(dataDir_).exists()) return SweepResult();
    return Sweep(backend_, dataDir_).Run();
}

Dataset::Outcome Dataset::OutcomeOf(const QString& commit, QString* note, QString* why) {
    if (note) note->clear();
    if (why) why->clear();
    QString found, unknown;
    Outcome outcome = Outcome::Unknown;
    if (dataDir_.isEmpty() || commit.isEmpty()) unknown = QStringLiteral("no data folder is set");
    else
        outcome = unsettled::SettleOnce(
            commit,
            [&](const QList<SetEntry>& entries, QString* n, QString* w) {
                return Sweep(backend_, dataDir_).SettleCommit(commit, entries, n, w);
            },
            &found, &unknown);
    if (note) *note = found;
    if (why) *why = unknown;
    return outcome;
}

bool Dataset::PutBackLeftFile(const QString& path, QString* note) {
    if (note) note->clear();
    if (dataDir_.isEmpty()) return false;
    return Sweep(backend_, dataDir_).PutBackOwn(path, note);
}

bool Dataset::FinishLeftSaves(const QString& datasetId, const QString& name) {
    QString why;
    if (dataDir_.isEmpty() || Sweep(backend_, dataDir_).Settle(datasetId, &why)) return true;
    Tell(QStringLiteral("Dataset %1 cannot be changed now: %2. Try again later").arg(name.isEmpty() ? datasetId : name, why));
    return false;
}

}  // namespace scint
