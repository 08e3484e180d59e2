#pragma once
// The catalogue side of a publication: the dataset rows of a set of datasets, changed at one
// moment on either back end. The local back end runs it in one transaction of its database; the
// server takes the whole set in one request (TServerMethods1 "CommitDatasetRows") and runs it in
// one transaction of its own, so that no statement of a set is ever committed without the others.
//
// A commit first locks the rows of the set's studies (an update that changes nothing, in one fixed
// order: by Study ID), then looks every new dataset's name up again, and only then runs its steps.
// Two saves of one new name in one study are so serialised: the second waits for the first's
// commit, fails with an update conflict (its snapshot cannot see the first's row), and is run again
// in a new transaction, which finds the name taken. A study made in the caller's own transaction
// (local back end) has no committed row yet: its INSERT is the lock then, and a second INSERT of it
// waits for the first and fails. A study of no row at all is not locked.
//
// The steps are fixed statements of the catalogue's table (statements.h), never free SQL: only
// dataset rows are inserted, rewritten (name, type, file name and time at once), put back or
// deleted, and the two last only while the row still carries the time a commit wrote into it, so
// that undoing a save never undoes a later one.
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
        Publish,       // an existing row takes name, type, file name and time (the row must be there)
        PutBack,       // the same, only while the row's time is ifTime (no row changed otherwise)
        DeleteIfTime,  // the row goes, only while its time is ifTime
    };
    Kind kind = Insert;
    QString id;
    QString studyId;
    QString name;
    int type = 0;
    QString fileName;
    QDateTime time;
    QDateTime ifTime;
};

struct RowCommit {
    QList<RowStep> steps;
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
        Done,       // every step committed
        NameTaken,  // a new dataset's name is taken in its study: nothing was changed
        Busy,       // another save of the study held it longer than the wait, or kept changing it
        Gone,       // a Publish found no row (the dataset was deleted meanwhile)
        Failed,     // anything else (the catalogue unreachable, an SQL error): nothing was changed
    };
    Result result = Failed;
    int step = -1;  // the step that failed; -1: the locks or the commit itself
    QString error;
    // NameTaken: the dataset that has the name.
    QString takenId;
    QString takenName;
    int takenType = 0;
    QString takenFile;
    QDateTime takenTime;

    static RowCommitAnswer Fail(const QString& error, Result result = Failed, int step = -1) {
        RowCommitAnswer a;
        a.result = result;
        a.error = error;
        a.step = step;
        return a;
    }
};

// The fixed statement of a step.
Statement StatementOf(const RowStep& step);

// Runs a commit on a database. inTransaction: in the write transaction open there (a caller's
// group), which it leaves open and uncommitted; it is not run again on a conflict then, as the
// caller's own changes would go with it. Otherwise in transactions of its own, committed, and run
// again (a bounded number of times) when another commit of one of its studies came between. A
// study held by another transaction is waited for once, as the commit's lockWaitSeconds says
// (never, with 0: any conflict is answered Busy at once), and then answered Busy.
RowCommitAnswer CommitRowsOn(FirebirdDb& db, const RowCommit& commit, bool inTransaction);

namespace wire {
// {"steps":[{"do":"insert"|"publish"|"putback"|"delete","id":…,"study":…,"name":…,"type":…,
//  "file":…,"time":<value>,"if":<value>},…],"wait":<seconds>}, values as the statements' values
// travel; without "wait" (an earlier version's request) the catalogue's own wait.
QByteArray EncodeRowCommit(const RowCommit& commit, QString* error);
bool DecodeRowCommit(const QByteArray& body, RowCommit* commit, QString* error);
// {"result":"done"|"taken"|"busy"|"gone"|"failed","step":n,"error":…,"taken":{…}}
QString EncodeRowCommitAnswer(const RowCommitAnswer& answer);
bool DecodeRowCommitAnswer(const QString& text, RowCommitAnswer* answer);
}  // namespace wire

}  // namespace scint
