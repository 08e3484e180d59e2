#pragma once
// The catalogue side of a publication: the dataset rows of a set of datasets, changed at one
// moment on either back end. The local back end runs it in one transaction of its database; the
// server takes the whole set in one request (TServerMethods1 "CommitDatasetSet") and runs it in
// one transaction of its own, so that no statement of a set is ever committed without the others.
//
// A commit first locks the rows of the set's studies (an update that changes nothing, in one fixed
// order: by Study ID), then looks every name it gives up again (a new dataset's, a renamed one's),
// and only then runs its steps. Two saves of one name in one study are so serialised: the second
// waits for the first's commit, fails with an update conflict (its snapshot cannot see the first's
// row), and is run again in a new transaction, which finds the name taken. A study made in the
// caller's own transaction (local back end) has no committed row yet: its INSERT is the lock then,
// and a second INSERT of it waits for the first and fails. A study of no row at all is not locked.
//
// Every commit carries an id of its own (random, 128 bits): the mark of the rows it writes, kept
// beside each row in "datasetmark" (the "dataset" table keeps the columns other programs insert by
// position), and stored in "datasetcommit" in the same transaction. A row is a commit's while its
// mark is that id; a row written by anything else loses its mark (a trigger). The mark row also
// holds the dataset's lease: a commit that finds it held by another waits for it, so that the
// placing of one commit's file (under the lease) never follows a later commit of the dataset.
// A commit whose answer was lost is decided by calling it off (Void): of the commit and its void,
// exactly one is ever stored, and a commit that arrives twice is stored once.
//
// The steps are fixed statements, never free SQL: only dataset rows are inserted, rewritten (name,
// type, file name and time at once), put back or deleted, and the two last only while the row still
// carries the mark of the commit they undo, so that undoing a save never undoes a later one. A
// commit without an id (an earlier version's client) writes no marks, and the rows it writes lose
// theirs; its put-backs and deletions test the row's time, as that version did.
#include "store/backend.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace scint {

class FirebirdDb;

struct RowStep {
    enum Kind {
        Insert,        // a new dataset's row; its name must be free in its study
        Publish,       // an existing row takes name, type, file name and time (the row must be there); a
                       // new name must be free in its study
        PutBack,       // the same, only while the row is ifMark's (ifTime's without a commit id); the row's
                       // mark becomes `mark` again (none when empty)
        DeleteIfTime,  // the row goes, only while it is ifMark's (ifTime's without a commit id)
        Lease,         // the dataset's lease taken, while its row is ifMark's (any commit's when empty)
        Release,       // the lease given back, only while the row is still ifMark's (any when empty)
        Void,          // the commit is called off, unless it was stored
        // The lease of a row that carries no mark (written by another program, free SQL, an earlier
        // version), while it names fileName: held in a mark row of an empty mark, which every reader
        // takes for none, so that a commit of the dataset waits for it as for any lease.
        LeaseUnmarked,
        ReleaseUnmarked,  // that lease given back, and its mark row with it: the row carries none again
    };
    Kind kind = Insert;
    QString id;
    QString studyId;
    QString name;
    int type = 0;
    QString fileName;
    QDateTime time;
    QDateTime ifTime;
    QString mark;
    QString ifMark;
};

struct RowCommit {
    QList<RowStep> steps;
    // The commit's id, the mark of every row it writes; empty: a commit of an earlier client.
    QString commit;
    // The lease of whoever commits: Lease and Release take and give it back, a put-back or a
    // deletion goes through where the row's lease is this one, and an insert or a publish of a
    // commit with an id takes it on the rows it writes (with leaseMs), for the placing that follows.
    QString lease;
    int leaseMs = 0;  // how long it holds by the lease clock (LeaseClockNow)
    // How long the catalogue waits for a study that another save (or a placement) holds before
    // it answers Busy, in seconds: 0 not at all (a workstation that waits by itself, its windows
    // painting, and tries again); -1 its own wait (FirebirdDb::kLockWaitSeconds: the clean-up's
    // commits, and a workstation of an earlier version, whose request does not say).
    int lockWaitSeconds = -1;
    // The studies whose rows are locked, in their locking order.
    QStringList Studies() const;
};

struct RowCommitAnswer {
    enum Result {
        Done,       // every step committed (a Lease taken, a Release given back while the row was ifMark's)
        NameTaken,  // a name is taken in its study: nothing was changed
        Busy,       // another save of the study (or the placing of a dataset's file) held it longer than
                    // the wait, or it kept changing: nothing was changed
        Gone,       // a Publish found no row (the dataset was deleted meanwhile), or an Insert or a Publish
                    // names a study whose row is gone (goneStudy); a Lease or Release found the row no
                    // longer ifMark's
        Failed,     // anything else (the catalogue unreachable, an SQL error): nothing was changed, unless
                    // `unknown` says that the call ended without an answer
        Landed,     // Void: the commit was stored
        Voided,     // Void: the commit can no longer be stored; a commit: it was called off
    };
    Result result = Failed;
    int step = -1;  // the step that failed; -1: the locks or the commit itself
    QString error;
    // Failed without an answer from the catalogue (a connection lost after the request was sent):
    // the commit may have been stored.
    bool unknown = false;
    // NameTaken: the dataset that has the name, and its mark.
    QString takenId;
    QString takenName;
    int takenType = 0;
    QString takenFile;
    QDateTime takenTime;
    QString takenMark;
    // Busy for a lease: how long it still holds (ms); the commit waits that long where it may.
    qint64 leaseLeftMs = 0;
    // Gone for a study: its Study ID (the step is the first that writes a dataset into it).
    QString goneStudy;

    static RowCommitAnswer Fail(const QString& error, Result result = Failed, int step = -1) {
        RowCommitAnswer a;
        a.result = result;
        a.error = error;
        a.step = step;
        return a;
    }
};

// A new commit id (or lease token): 32 hexadecimal digits that no other commit of any host draws.
QString NewCommitId();

// The clock that times leases: UTC seconds of the process that runs the commits (scint-server for a
// server's catalogue, the workstation for its embedded one, which lives on one machine). It has no
// daylight saving; the catalogue's LOCALTIMESTAMP would hold a lease an hour more on the night the
// clocks go back, and end every live one at once when they go forward.
QDateTime LeaseClockNow();
// Steps that clock by ms from now on (tests; 0 puts it right).
void ShiftLeaseClockForTest(qint64 ms);

// The fixed statement of a dataset step.
Statement StatementOf(const RowStep& step);

// Runs a commit on a database. inTransaction: in the write transaction open there (a caller's
// group), which it leaves open and uncommitted; it is not run again on a conflict then, as the
// caller's own changes would go with it. Otherwise in transactions of its own, committed, and run
// again (a bounded number of times) when another commit of one of its studies came between. A
// study held by another transaction is waited for once, as the commit's lockWaitSeconds says
// (never, with 0: any conflict is answered Busy at once), and then answered Busy.
RowCommitAnswer CommitRowsOn(FirebirdDb& db, const RowCommit& commit, bool inTransaction);

namespace wire {
// {"commit":…,"lease":…,"leaseMs":n,"steps":[{"do":"insert"|"publish"|"putback"|"delete"|"lease"|
//  "release"|"void","id":…,"study":…,"name":…,"type":…,"file":…,"time":<value>,"if":<value>,
//  "mark":…,"ifMark":…},…],"wait":<seconds>}, values as the statements' values travel; without
// "wait" (an earlier version's request) the catalogue's own wait.
QByteArray EncodeRowCommit(const RowCommit& commit, QString* error);
// earlier: the request of an earlier client, which knows no ids, leases or voids.
bool DecodeRowCommit(const QByteArray& body, RowCommit* commit, QString* error, bool earlier = false);
// {"result":"done"|"taken"|"busy"|"gone"|"failed"|"landed"|"voided","step":n,"error":…,"taken":{…},
//  "leaseLeftMs":n,"goneStudy":…}
QString EncodeRowCommitAnswer(const RowCommitAnswer& answer);
bool DecodeRowCommitAnswer(const QString& text, RowCommitAnswer* answer);
}  // namespace wire

}  // namespace scint
