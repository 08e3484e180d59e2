#pragma once
// How a save is published, for the saving process and the start-up clean-up alike: the clean-up
// finishes or undoes a save by the very steps the writer runs, told what it finds.
//
// A publication is a set of staged dataset files (one dataset is a set of one). Its steps:
//
//  1. Every staged file is written whole and synced under its hidden name (.ID.ext~OWNER~X.part).
//  2. The set's journal (SetJournal, .set~OWNER~X.set) is written whole and synced. Each entry
//     records its staged file (inode, size, time), the row the commit will write for it (its time
//     to the millisecond is the commit's own mark: no other commit writes it) and what it replaces
//     (the row's name, type, file name and time before, and that file's inode, size and time).
//  3. Store: the rows are committed at one moment (Backend::CommitRows: one transaction locally,
//     one request to scint-server), behind a lock of the set's studies, the new names looked up
//     in that transaction. Nothing before this moment is visible to anyone; a clean-up that finds
//     the journal and no row carrying its mark removes the staged files and the journal.
//  4. The journal is touched: another host's clean-up counts its hour from the commit.
//  5. Place, entry by entry: the staged file takes its name with one rename (a retype's old file
//     then goes, through a deletion journal). Place is told what the folder holds and is
//     idempotent: a target that already is the staged file is placed (another host's clean-up
//     did it); a target that is no longer what the entry replaces is placed over only while the
//     row still carries this commit's mark, and otherwise the staged copy is dropped, as the
//     dataset was saved again since.
//  6. The journal goes.
//
// Unstore takes a commit's rows back (a new row goes, a row written again gets its name, type,
// file name and time back), each only while it still carries the commit's mark. The writer
// unstores a single dataset that could not take its name (a set stays whole for the next start);
// the clean-up a committed set that cannot be finished (a staged file lost or not whole).
//
// The journal's life: created (.tmp while written, then .set), live while its writer runs, left
// for the next start when a rename failed after the commit, marked .discard by a clean-up that
// undoes it, removed when the set is done. A clean-up takes it only when its writer is provably
// gone (or, for another host's committed set, an hour after that commit).
#include "store/backend.h"
#include "store/rowcommit.h"
#include "store/stagedfiles.h"

#include <QList>
#include <QString>
#include <functional>

namespace scint {

using staging::SetEntry;

// A set's journal file, owned by one process at a time (its writer, or the clean-up that took it
// over). Removed by nobody but its owner's Remove.
class SetJournal {
public:
    SetJournal() = default;
    ~SetJournal();
    SetJournal(SetJournal&& other) noexcept;
    SetJournal& operator=(SetJournal&& other) noexcept;
    SetJournal(const SetJournal&) = delete;
    SetJournal& operator=(const SetJournal&) = delete;

    // A new journal in dir naming entries, written whole and synced, under its name of a set to be
    // published. False when it cannot be written; *gone: it was removed meanwhile (by someone).
    // catalogue: the identity of the catalogue its rows go to (Backend::CatalogueIdentity): no
    // other catalogue's clean-up takes the set.
    static bool Create(const QString& dir, const QList<SetEntry>& entries, SetJournal* out, bool* gone,
                       const QString& catalogue = QString());
    // One found in the folder (taken over by the clean-up), read whole. False when it is no
    // journal of this version (*error: the open's errno, 0 when it was read).
    static bool Read(const QString& path, SetJournal* out, int* error = nullptr);

    // The entries changed before the commit (a name taken meanwhile): replaced whole by a rename.
    bool Rewrite(const QList<SetEntry>& entries);
    // Still in the folder under its name (a writer's check that nobody removed it).
    bool StillThere() const;
    // The commit's moment, by the folder's clock.
    void Touch();
    // To be undone: a kill meanwhile leaves it undone.
    bool MarkDiscard();
    // Left in the folder for the next start; no longer this object's.
    void Leave();
    // The set is done: the journal goes.
    bool Remove();

    const QList<SetEntry>& Entries() const { return entries_; }
    // The catalogue it names; empty: none (an earlier version's, or a catalogue that keeps none).
    const QString& Catalogue() const { return catalogue_; }
    const QString& Path() const { return path_; }
    bool IsOpen() const { return !path_.isEmpty(); }

private:
    QString dir_;
    QString path_;
    int fd_ = -1;
    QList<SetEntry> entries_;
    QString catalogue_;
};

// The catalogue row of an entry now.
struct EntryRow {
    bool readable = false;
    bool found = false;
    bool ours = false;  // the row this entry's commit wrote, not changed since
    bool asReplaced = false;  // the row the entry replaced (never changed, or put back), of a dataset written again
};

// What an entry's files and row say.
enum class EntryState {
    Placed,     // the target is the staged file: published
    Placeable,  // the staged file is whole as recorded and its row is this commit's
    Newer,      // the row is another commit's: the dataset was saved again (or deleted) since
    Lost,       // the staged file is gone or not whole, and the row is this commit's or none
    Unknown,    // the row cannot be read now
};

class Publication {
public:
    Publication(Backend& backend, QString dataDir) : backend_(backend), dataDir_(std::move(dataDir)) {}

    // The rows a commit writes for the entries, and those that take them back.
    static RowCommit Store(const QList<SetEntry>& entries);
    static RowCommit Unstore(const QList<SetEntry>& entries);

    EntryRow Row(const SetEntry& e);
    // The entry's state from its files and its row. committed: the writer just after its own commit,
    // whose row is asked for only where the target is not what it replaces; otherwise `row` is used.
    // checkWhole: the staged file must be as long as its header says (the clean-up's check; the
    // writer wrote it whole).
    EntryState Judge(const SetEntry& e, bool committed, const EntryRow& row, bool checkWhole);
    // Gives a Placeable entry's staged file its name, and then (or for a Placed one) a retype's
    // old file goes. False (errno set) when the rename failed.
    bool Place(const SetEntry& e);
    // A retype's old file, when it is still the one the entry replaces: renamed to a deletion
    // journal, then removed (left so for the clean-up when the removal fails).
    bool RetireOldFile(const SetEntry& e);
    // The staged file goes (an entry dropped or undone); true when it is gone.
    bool DropStaged(const SetEntry& e);

    QString PathOf(const QString& fileName) const;

private:
    Backend& backend_;
    QString dataDir_;
};

}  // namespace scint
