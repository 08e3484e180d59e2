#pragma once
// How a save is published, for the saving process and the start-up clean-up alike: the clean-up
// finishes or undoes a save by the very steps the writer runs, told what it finds.
//
// A publication is a set of staged dataset files (one dataset is a set of one). Its steps:
//
//  1. Every staged file is written whole and synced under its hidden name (.ID.ext~OWNER~X.part).
//  2. The set's journal (SetJournal, .set~OWNER~X.set) is written whole and synced. It records the
//     commit's id (rowcommit.h: the mark of the rows it writes, which no other commit writes) and,
//     per entry, its staged file (inode, size, time), the row the commit writes for it and what it
//     replaces (the row's name, type, file name, time and mark before, and that file).
//  3. Store: the rows are committed at one moment (Backend::CommitRows: one transaction locally,
//     one request to scint-server), behind a lock of the set's studies, the names it gives looked up
//     in that transaction. Nothing before this moment is visible to anyone. A commit whose answer is
//     lost is called off (its void stored) before anything is undone; when even that gets no answer,
//     the journal and the staged files stay, and the clean-up decides by the rows.
//  4. The journal is touched: another host's clean-up counts its hour from the commit.
//  5. Place, under the leases of the set's rows (taken while each row carries this commit's mark,
//     by the catalogue's clock, so that no later commit of a dataset comes meanwhile): each staged
//     file takes its name, keeping the file it replaces under the staged name (an exchange), and a
//     retype's old file goes to a deletion journal. Then the leases are given back; one given back
//     no longer this commit's (the placer stalled past its lease and a later commit came) has its
//     placing taken back: the files are exchanged again, under the lease of the later commit's row.
//     Only then do the replaced files go. Place is told what the folder holds and is idempotent:
//     an entry whose staged file took its name stays placed while its row is this commit's,
//     whatever later work did to the file (RewriteDatasetFile); a row that is another commit's
//     leaves the staged copy to be dropped, as the dataset was saved again since.
//  6. The journal goes.
//
// Unstore takes a commit's rows back (a new row goes, a row written again gets its name, type,
// file name, time and mark back), each only while it still carries the commit's mark, and only for
// entries whose staged files did not take their names (judged again under their leases). The writer
// unstores a single dataset that could not take its name (a set stays whole for the next start);
// the clean-up a committed set that cannot be finished (a staged file lost or not whole).
//
// The journal's life: created (.tmp while written, then .set), live while its writer runs, left
// for the next start when a rename failed after the commit or the commit's outcome is not known,
// marked .discard by a clean-up that undoes it, removed when the set is done. A clean-up takes it
// only when its writer is provably gone (or, for another host's committed set, an hour after that
// commit).
#include "platform/files.h"
#include "store/backend.h"
#include "store/rowcommit.h"
#include "store/stagedfiles.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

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
    // other catalogue's clean-up takes the set. *why: what failed, with its cause.
    static bool Create(const QString& dir, const QList<SetEntry>& entries, SetJournal* out, bool* gone,
                       const QString& catalogue = QString(), QString* why = nullptr);
    // One found in the folder (taken over by the clean-up), read whole. False when it is no
    // journal of this version (*fault: why it cannot be read whole, as SetFault says it; empty for
    // another version's).
    static bool Read(const QString& path, SetJournal* out, QString* fault = nullptr);

    // The entries changed before the commit (a name taken meanwhile): replaced whole by a rename.
    bool Rewrite(const QList<SetEntry>& entries);
    // Still in the folder under its name (a writer's check that nobody removed it).
    bool StillThere() const;
    // A journal this process's writer is publishing right now (not one it left).
    static bool BeingPublished(const QString& path);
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
    bool ours = false;  // the row this entry's commit wrote, not written since
    QString mark;       // the mark it carries (empty: none)
    bool asReplaced = false;  // the row the entry replaced (never changed, or put back), of a dataset written again
    // Naming the entry's file, but of no commit: written since outside a marked commit (free SQL,
    // another program), which is by itself no later save. The files decide (Judge).
    bool unmarked = false;
    QString fileName{};  // the file it names
};

// Where an entry stands: what its files and row say (Judge), and how placing it ended (Place),
// which leaves an entry in one of the states it is judged by, or Busy.
enum class EntryState {
    Placed,     // the staged file took its name, and the row is this commit's: published (whatever
                // work on the file followed); once placing ends, the file it replaced went too
    Placeable,  // the staged file is whole as recorded and its row is this commit's; once placing
                // ends, its rename failed (errno in Placement::error)
    Displaced,  // the staged file took its name, but the row is no longer this commit's: placed after
                // a later commit (or the dataset deleted since), to be taken back
    Newer,      // the row is another commit's: the dataset was saved again (or deleted) since, and
                // the staged copy is left to be dropped
    Lost,       // the row is this commit's, and its staged file is gone or not whole while the name
                // holds nothing, or still what the entry replaces
    Busy,       // placing only: another held the dataset's lease all the while (a clean-up at it, a
                // stalled placer): left
    Unknown,    // the catalogue could not be asked (or did not answer): left, the rows decide later
};

struct Placement {
    EntryState state = EntryState::Unknown;
    int error = 0;
    // Placed, but a retype's old file could not be put aside: the journal stays for the next start.
    bool oldFileLeft = false;
    // Newer: this placing took the name by a plain rename (a folder with neither the exchange, nor
    // RENAME_NOREPLACE, nor hard links) and its lease was lost to a later commit meanwhile. A later
    // save's file put at the name in that moment may have been replaced unseen; the name keeps this
    // save's file (the one it replaced is older than the later save), to be checked and saved again.
    bool overwroteLater = false;
    // Placeable: the rename failed, and the dataset's file it had moved aside could not be put back
    // either. The file is left under this staged name of this writer (its path), which the writer's
    // background settling, or else the next start, puts back at the name while the dataset's row
    // names it. Empty: none.
    QString previousAside{};
};

// What a save whose placing (or put-back) may have gone over a later save of its datasets tells:
// "may have overwritten another workstation's later save of A (…): check it and save it again".
QString MayHaveOverwrittenText(const QStringList& names);

class Publication {
public:
    // lease: the token of this publication's leases; empty: one of its own. The writer leases by
    // its commit's id, and a clean-up that took over the set of a writer provably gone does the same,
    // so that it takes over the leases that writer held when it stopped.
    Publication(Backend& backend, QString dataDir, QString lease = QString());

    // The commit that writes the entries' rows (its id their mark), and a void of a commit.
    static RowCommit Store(const QList<SetEntry>& entries);
    static RowCommit Void(const QString& commit);

    EntryRow Row(const SetEntry& e);
    // The entry's state from its files and its row. checkWhole: the staged file must be as long as
    // its header says (the clean-up's check; the writer wrote it whole).
    EntryState Judge(const SetEntry& e, const EntryRow& row, bool checkWhole);
    // The entries Judge found Unknown because a file of theirs could not be read, since the last
    // call ("A (200001010001.sta)"), for a note to name them.
    QStringList TakeUnread();
    // Places the entries (step 5), each judged again under its lease: Placeable ones take their
    // names, Placed ones are tidied (the file the placing replaced, a retype's old file). leased:
    // started just before the commit that leased the rows to this publication (its writer's, whose
    // token is the commit's id), so that no lease of its own is needed while that one holds.
    QList<Placement> Place(const QList<SetEntry>& entries, bool checkWhole, const QElapsedTimer* leased = nullptr);
    // A Displaced entry: its file taken back from its name (the file it replaced put back), under
    // the lease of the row as it is now, and dropped. False when it could not be done now.
    // placing: what the placing just made kept (by the placer that lost its lease). Where a later
    // save's file may have been replaced unseen and nothing newer is at hand, the file from before
    // both saves is never put back over it: the name keeps the file that is there (*overwrote, the
    // entry counting as "may have overwritten"). So where the placing took the name by a plain
    // rename, or could not keep what it moved aside, and kept nothing later than the file its save
    // replaced; and, taken back by one that did not place it (a start, the background settling), on
    // a folder that does not refuse a taken name, where the staged name holds that replaced file, or
    // nothing while no later save's file lies moved aside under another staged name of the placing.
    bool TakeBack(const SetEntry& e, const KeptFile* placing = nullptr, bool* overwrote = nullptr);
    // A file left under a staged name (or a deletion's journal) put back at the name of the dataset
    // whose row names that file, fileName: under a lease of that row taken at once (a lease held is
    // a placer at work, and the file is left to it) and held across the look at the name and the
    // rename, so that a later save's commit waits for it as for a placing; by a rename that refuses a
    // taken name where the folder offers one, else (refusingOnly false) by the look and a plain
    // rename. A row of no mark is leased in a mark row of an empty mark made for it (which every
    // reader takes for none, and which goes with the lease). claim: takes the file over once the
    // lease is held (its path then; empty when another took it first). False when the row no longer
    // names the file, a lease is held, the file was taken by another, the rename could not be made,
    // or the name is taken. *overwrote: put back by a plain rename whose lease was found lost (or
    // whose give-back went unanswered): a later save's file may have been replaced unseen.
    bool PutBack(const QString& id, const QString& fileName, const std::function<QString()>& claim, bool refusingOnly,
                 bool* overwrote = nullptr);
    // Whether the data folder refuses a taken name (RENAME_NOREPLACE, or hard links), tried once on
    // a probe file of this process's.
    bool RefusesTakenNames();
    // The rows of the entries taken back (Unstore, above) where they are still this commit's and their
    // staged files did not take their names, judged again under their leases. *undone: which were
    // taken back; the others are Placed now (or no longer this commit's). False when the catalogue
    // could not be asked, held the rows or did not answer: nothing was decided then.
    bool Unstore(const QList<SetEntry>& entries, bool checkWhole, QList<bool>* undone);
    // The staged file goes (an entry dropped or undone), or whatever its name holds now (the file
    // its placing replaced); true when it is gone.
    bool DropStaged(const SetEntry& e);

    QString PathOf(const QString& fileName) const;
    // Leases by this token from now on.
    void LeaseAs(const QString& token) { lease_ = token; }

    // How long a lease holds, by the catalogue's clock.
    static int LeaseMs();
    // For tests: a lease of another length (0: the program's own).
    static void SetLeaseMsForTest(int ms);

private:
    // Leases the rows of the entries at `at` while each is its entry's commit's (the entry's mark);
    // an entry whose row is not is taken out of `at` and marked in `gone`. Another's lease is waited
    // for, a while.
    enum class Granted { Yes, Busy, NoAnswer };
    // wait: another's lease is waited for; else Busy at once.
    Granted Lease(const QList<SetEntry>& entries, QList<int>* at, QList<bool>* gone, bool wait = true);
    // Gives them back; one no longer this lease's (or its commit's) is taken out and marked in `lost`.
    // False when the catalogue did not answer.
    bool GiveBack(const QList<SetEntry>& entries, QList<int>* at, QList<bool>* lost);
    // What a renamed entry keeps until its lease is given back.
    struct Renamed;
    // One round of placing the entries at *at under their leases (leased: by the commit, held since
    // then; null: taken now). *at becomes the ones to be tried again with leases anew; false when
    // there is no next round (no lease, or no answer to giving them back).
    bool PlaceRound(const QList<SetEntry>& entries, bool checkWhole, const QElapsedTimer* leased, QList<int>* at,
                    QList<Placement>* out);
    // One entry judged again under its lease held since `held`, and renamed when it is Placeable.
    // False when it waits for a lease anew.
    bool PlaceLeased(const SetEntry& e, bool checkWhole, const QElapsedTimer& held, Placement* p, Renamed* r);
    // After the leases went back: a placing a later commit overtook is taken back; a placing that
    // stands has its leftovers removed.
    void Conclude(const SetEntry& e, const Renamed& r, bool leaseLost, Placement* p);
    // TakeBack's steps under the lease. False when they could not be done now; *keptName: the name
    // keeps the placing's file, which may have gone over a later save's.
    bool TakeBackLeased(const SetEntry& e, const KeptFile* placing, bool* keptName);
    // Without a lease: a set of the version before, or an entry whose row lost its mark.
    Placement PlaceUnmarked(const SetEntry& e, bool checkWhole);
    // A retype's old file, when it is still the one the entry replaces: renamed to a deletion
    // journal (its path in *journal). False when it could not be.
    bool RetireOldFile(const SetEntry& e, QString* journal);

    // Taken back by one that did not place it, the staged name holding nothing: whether nothing
    // later than what the entry replaced lies moved aside under another staged name of the placing
    // (a later save's file, moved aside by a placing that stalled before its rename and stopped,
    // which the clean-up puts back). Nothing when the folder cannot be listed.
    std::optional<bool> NothingLaterAside(const SetEntry& e);

    Backend& backend_;
    QString dataDir_;
    QString lease_;  // this publication's lease token
    std::optional<bool> refuses_;  // the folder refuses a taken name, once tried
    QStringList unread_;  // Judge's entries whose files could not be read (TakeUnread)
};

}  // namespace scint
