#include "store/rowcommit.h"

#include "store/firebirddb.h"
#include "store/serverbackend.h"
#include "store/stagedfiles.h"
#include "store/statements.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <optional>

namespace scint {

namespace {

// Commits of one study that follow each other closely (a mailbox batch beside a user's save) may
// each come between another's lock and its commit a few times; more than that is a study that
// is never quiet, and the user hears of it.
constexpr int kAttempts = 5;
// The longest wait for a held study a commit may ask for (seconds): a server's worker and its
// attachment wait with it.
constexpr int kMaxLockWaitSeconds = FirebirdDb::kLockWaitSeconds;

const char* const kKinds[] = {"insert",  "publish", "putback",        "delete",          "lease",
                              "release", "void",    "lease-unmarked", "release-unmarked"};
const char* const kResults[] = {"done", "taken", "busy", "gone", "failed", "landed", "voided"};

// The statements of marks, leases and commit ids: run by the commit itself (here, on the local
// database or in the server), never sent by a client.
const QString kSetMarked =
    QStringLiteral("SELECT RDB$SET_CONTEXT('USER_TRANSACTION','SCINT_MARKED','1') FROM RDB$DATABASE");
const QString kCommitState = QStringLiteral("SELECT \"Void\" FROM \"datasetcommit\" WHERE \"Commit\"=?");
const QString kCommitInsert =
    QStringLiteral("INSERT INTO \"datasetcommit\" (\"Commit\",\"Void\",\"Stored\") VALUES (?,?,LOCALTIMESTAMP)");
// A commit's request is long over a day on: its id is no longer needed to tell it from its void.
const QString kCommitPrune =
    QStringLiteral("DELETE FROM \"datasetcommit\" WHERE \"Stored\"<DATEADD(-1 DAY TO LOCALTIMESTAMP)");
const QString kMarkSet = QStringLiteral(
    "UPDATE OR INSERT INTO \"datasetmark\" (\"Dataset ID\",\"Mark\",\"Lease\",\"Lease until\") VALUES (?,?,NULL,NULL) "
    "MATCHING (\"Dataset ID\")");
// Leases are timed by the lease clock (LeaseClockNow), given as a text: no driver then converts it
// between zones. "Lease until" holds its time in UTC.
#define SCINT_LEASE_NOW "CAST(CAST(? AS VARCHAR(24)) AS TIMESTAMP)"
// The same with the lease of its committer: the placing of its files needs no lease of its own.
const QString kMarkSetLeased = QStringLiteral(
    "UPDATE OR INSERT INTO \"datasetmark\" (\"Dataset ID\",\"Mark\",\"Lease\",\"Lease until\") "
    "VALUES (?,?,?,DATEADD(CAST(? AS INTEGER) MILLISECOND TO " SCINT_LEASE_NOW ")) MATCHING (\"Dataset ID\")");
const QString kMarkDelete = QStringLiteral("DELETE FROM \"datasetmark\" WHERE \"Dataset ID\"=?");
const QString kIfMarked =
    QStringLiteral(" AND EXISTS (SELECT 1 FROM \"datasetmark\" m WHERE m.\"Dataset ID\"=? AND m.\"Mark\"=?)");
const QString kPutBackIfMark = QStringLiteral("UPDATE \"dataset\" SET \"Dataset name\"=?,\"Dataset type\"=?,"
                                              "\"File name\"=?,\"Dataset time\"=? WHERE \"Dataset ID\"=?") +
                               kIfMarked;
const QString kDeleteIfMark = QStringLiteral("DELETE FROM \"dataset\" WHERE \"Dataset ID\"=?") + kIfMarked;
// The mark of a dataset's row, how long its lease still holds (ms; null, negative or beyond the
// longest lease: free; see HoldsFor) and whose.
const QString kMarkOf = QStringLiteral(
    "SELECT \"Mark\",DATEDIFF(MILLISECOND FROM " SCINT_LEASE_NOW " TO \"Lease until\"),\"Lease\" FROM \"datasetmark\" "
    "WHERE \"Dataset ID\"=?");
// By the one lease clock of the catalogue's side, whichever host asks; free as HoldsFor says.
const QString kLeaseTake = QStringLiteral(
    "UPDATE \"datasetmark\" SET \"Lease\"=?,\"Lease until\"=DATEADD(CAST(? AS INTEGER) MILLISECOND TO " SCINT_LEASE_NOW ") "
    "WHERE \"Dataset ID\"=? AND (\"Mark\"=? OR CAST(? AS VARCHAR(40))='') "
    "AND (\"Lease until\" IS NULL OR DATEDIFF(MILLISECOND FROM " SCINT_LEASE_NOW " TO \"Lease until\") NOT BETWEEN 1 AND ? "
    "OR \"Lease\"=?)");
// The lease of a row of no mark: a mark row of an empty mark made for it while there is none and
// the dataset's row names the file; or, left by a holder that stopped, taken again once free.
const QString kUnmarkedLeaseTake = QStringLiteral(
    "INSERT INTO \"datasetmark\" (\"Dataset ID\",\"Mark\",\"Lease\",\"Lease until\") "
    "SELECT d.\"Dataset ID\",'',CAST(? AS VARCHAR(40)),DATEADD(CAST(? AS INTEGER) MILLISECOND TO " SCINT_LEASE_NOW ") "
    "FROM \"dataset\" d WHERE d.\"Dataset ID\"=? AND d.\"File name\"=? "
    "AND NOT EXISTS (SELECT 1 FROM \"datasetmark\" m WHERE m.\"Dataset ID\"=d.\"Dataset ID\")");
const QString kUnmarkedLeaseRetake = QStringLiteral(
    "UPDATE \"datasetmark\" SET \"Lease\"=?,\"Lease until\"=DATEADD(CAST(? AS INTEGER) MILLISECOND TO " SCINT_LEASE_NOW ") "
    "WHERE \"Dataset ID\"=? AND \"Mark\"='' AND EXISTS (SELECT 1 FROM \"dataset\" d WHERE d.\"Dataset ID\"=? AND "
    "d.\"File name\"=?) AND (\"Lease until\" IS NULL OR DATEDIFF(MILLISECOND FROM " SCINT_LEASE_NOW " TO \"Lease until\") "
    "NOT BETWEEN 1 AND ? OR \"Lease\"=?)");
const QString kUnmarkedLeaseGiveBack =
    QStringLiteral("DELETE FROM \"datasetmark\" WHERE \"Dataset ID\"=? AND \"Mark\"='' AND \"Lease\"=?");
#undef SCINT_LEASE_NOW
const QString kLeaseGiveBack = QStringLiteral(
    "UPDATE \"datasetmark\" SET \"Lease\"=NULL,\"Lease until\"=NULL "
    "WHERE \"Dataset ID\"=? AND \"Lease\"=? AND (\"Mark\"=? OR CAST(? AS VARCHAR(40))='')");

// The longest lease a client may ask for: a dataset's commits wait for it.
constexpr int kLeaseMaxMs = 60 * 1000;

std::atomic<qint64> g_leaseClockShiftMs{0};

// How long a lease that the lease clock finds `leftMs` from its end still holds. No lease is ever
// granted for longer than kLeaseMaxMs, so one that seems to hold longer was taken before the clock
// went back (or, in a zone east of UTC, by a version that leased by local time): it counts as
// ended, or a clock set back an hour would hold every save of the dataset for that hour.
qint64 HoldsFor(qint64 leftMs) { return leftMs > 0 && leftMs <= kLeaseMaxMs ? leftMs : 0; }

QString LeaseClockText() { return LeaseClockNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }

struct MarkNow {
    bool found = false;
    QString mark;
    qint64 leaseLeftMs = 0;  // > 0: the lease holds that long yet
    QString lease;
};

std::optional<MarkNow> MarkOf(FirebirdDb& db, const QString& id) {
    const ResultSet rs = db.Query(Statement{kMarkOf, {LeaseClockText(), id}});
    if (!rs.ok) return std::nullopt;
    MarkNow m;
    if (rs.rows.isEmpty() || rs.rows.first().size() < 3) return m;
    m.found = true;
    m.mark = staging::RightTrimmed(rs.rows.first()[0]);
    m.leaseLeftMs = rs.rows.first()[1].isNull() ? 0 : HoldsFor(rs.rows.first()[1].toLongLong());
    m.lease = staging::RightTrimmed(rs.rows.first()[2]);
    return m;
}

RowCommitAnswer Failure(FirebirdDb& db, int step, bool* conflict) {
    const FirebirdDb::Failure f = db.LastFailure();
    // A key another transaction stored since this one began: as a conflict, looked at again.
    *conflict = f == FirebirdDb::Failure::Conflict || f == FirebirdDb::Failure::Duplicate;
    return RowCommitAnswer::Fail(db.LastError(), f == FirebirdDb::Failure::Other ? RowCommitAnswer::Failed : RowCommitAnswer::Busy,
                                 step);
}

RowCommitAnswer Answer(RowCommitAnswer::Result result) {
    RowCommitAnswer a;
    a.result = result;
    return a;
}

// Leases and voids: each in a short transaction of its own, no study locked.
RowCommitAnswer RunLeases(FirebirdDb& db, const RowCommit& c, bool* conflict) {
    const int leaseMs = std::clamp(c.leaseMs, 1, kLeaseMaxMs);
    for (int i = 0; i < c.steps.size(); ++i) {
        const RowStep& s = c.steps[i];
        if (s.kind == RowStep::Void) {
            // Stored already (or called off before): that is the answer. Otherwise the void is stored,
            // and the commit, should its request still come, finds it and stores nothing.
            const ResultSet rs = db.Query(Statement{kCommitState, {c.commit}});
            if (!rs.ok) return Failure(db, i, conflict);
            if (!rs.rows.isEmpty())
                return Answer(rs.rows.first().value(0).toInt() == 0 ? RowCommitAnswer::Landed : RowCommitAnswer::Voided);
            if (!db.Execute(Statement{kCommitInsert, {c.commit, 1}})) return Failure(db, i, conflict);
            continue;
        }
        int affected = 0;
        bool ran = false;
        switch (s.kind) {
        case RowStep::Lease:
            ran = db.Execute(Statement{kLeaseTake, {c.lease, leaseMs, LeaseClockText(), s.id, s.ifMark, s.ifMark,
                                                    LeaseClockText(), kLeaseMaxMs, c.lease}},
                             &affected);
            break;
        case RowStep::Release:
            ran = db.Execute(Statement{kLeaseGiveBack, {s.id, c.lease, s.ifMark, s.ifMark}}, &affected);
            break;
        case RowStep::LeaseUnmarked:
            ran = db.Execute(Statement{kUnmarkedLeaseRetake, {c.lease, leaseMs, LeaseClockText(), s.id, s.id, s.fileName,
                                                              LeaseClockText(), kLeaseMaxMs, c.lease}},
                             &affected) &&
                  (affected > 0 ||
                   db.Execute(Statement{kUnmarkedLeaseTake, {c.lease, leaseMs, LeaseClockText(), s.id, s.fileName}}, &affected));
            break;
        case RowStep::ReleaseUnmarked:
            ran = db.Execute(Statement{kUnmarkedLeaseGiveBack, {s.id, c.lease}}, &affected);
            break;
        default:
            return RowCommitAnswer::Fail(QStringLiteral("A lease cannot go with other steps"), RowCommitAnswer::Failed, i);
        }
        if (!ran) return Failure(db, i, conflict);
        if (affected > 0) continue;
        const std::optional<MarkNow> now = MarkOf(db, s.id);
        if (!now) return Failure(db, i, conflict);
        RowCommitAnswer a = RowCommitAnswer::Fail(QString(), RowCommitAnswer::Gone, i);
        // The row is still that commit's: another holds its lease, or held it when the update
        // ran and it lapsed since (this look comes a moment later, by the clock). Only the mark
        // tells that the row is gone; the lease is asked for again. A row of no mark is another's
        // while its lease holds.
        const bool held = s.kind == RowStep::Lease ? now->found && (s.ifMark.isEmpty() || now->mark == s.ifMark)
                                                   : s.kind == RowStep::LeaseUnmarked && now->found && now->mark.isEmpty() &&
                                                         now->leaseLeftMs > 0;
        if (held) {
            a.result = RowCommitAnswer::Busy;
            a.leaseLeftMs = std::max<qint64>(now->leaseLeftMs, 1);
            a.error = QStringLiteral("Dataset %1 is being written at another workstation").arg(s.id);
        }
        return a;
    }
    // A void stored: Done here, so that it is committed; its caller hears Voided.
    return Answer(RowCommitAnswer::Done);
}

bool IsVoid(const RowCommit& c) { return c.steps.size() == 1 && c.steps.first().kind == RowStep::Void; }

// A void's answer once it is stored.
RowCommitAnswer Stored(const RowCommit& c, const RowCommitAnswer& a) {
    return a.result == RowCommitAnswer::Done && IsVoid(c) ? Answer(RowCommitAnswer::Voided) : a;
}

// A name this step gives its dataset that another dataset of the study has (looked up in this
// transaction, behind the study's lock): the answer that says so; nothing when it is free.
std::optional<RowCommitAnswer> NameTaken(FirebirdDb& db, const RowStep& s, int i, bool* conflict) {
    if (s.kind == RowStep::Publish) {
        // A dataset written again under its own name gives no name: only a rename is looked up.
        const ResultSet own = db.Query(MakeStatement(Sql::DatasetById, {s.id}));
        if (!own.ok) return Failure(db, i, conflict);
        if (own.rows.isEmpty() || own.rows.first().size() < 5 || staging::RightTrimmed(own.rows.first()[1]) == s.name)
            return std::nullopt;
    } else if (s.kind != RowStep::Insert) {
        return std::nullopt;
    }
    const ResultSet rs = db.Query(MakeStatement(Sql::DatasetByStudyAndName, {s.studyId, s.name}));
    if (!rs.ok) return Failure(db, i, conflict);
    for (const QVariantList& r : rs.rows) {
        if (r.size() < 5 || staging::RightTrimmed(r[0]) == s.id) continue;
        RowCommitAnswer a = RowCommitAnswer::Fail(QStringLiteral("A dataset %1 exists in study %2").arg(s.name, s.studyId),
                                                  RowCommitAnswer::NameTaken, i);
        a.takenId = staging::RightTrimmed(r[0]);
        a.takenName = staging::RightTrimmed(r[1]);
        a.takenType = r[2].toInt();
        a.takenFile = staging::RightTrimmed(r[3]);
        a.takenTime = r.value(5).toDateTime();
        const std::optional<MarkNow> m = MarkOf(db, a.takenId);
        if (!m) return Failure(db, i, conflict);
        a.takenMark = m->mark;
        return a;
    }
    return std::nullopt;
}

// One dataset step of a commit with an id: the row, and its mark in the same transaction.
std::optional<RowCommitAnswer> RunMarked(FirebirdDb& db, const RowCommit& c, int i, bool* conflict) {
    const RowStep& s = c.steps[i];
    int affected = -1;
    switch (s.kind) {
    case RowStep::Insert:
    case RowStep::Publish:
        if (!db.Execute(StatementOf(s), &affected)) return Failure(db, i, conflict);
        if (s.kind == RowStep::Publish && affected == 0)
            return RowCommitAnswer::Fail(QStringLiteral("Dataset %1 was deleted meanwhile").arg(s.name), RowCommitAnswer::Gone, i);
        if (!db.Execute(c.lease.isEmpty() || c.leaseMs <= 0
                            ? Statement{kMarkSet, {s.id, c.commit}}
                            : Statement{kMarkSetLeased, {s.id, c.commit, c.lease, std::clamp(c.leaseMs, 1, kLeaseMaxMs),
                                                         LeaseClockText()}}))
            return Failure(db, i, conflict);
        return std::nullopt;
    case RowStep::PutBack:
        if (!db.Execute(Statement{kPutBackIfMark, {s.name, s.type, s.fileName, s.time, s.id, s.id, s.ifMark}}, &affected))
            return Failure(db, i, conflict);
        break;
    case RowStep::DeleteIfTime:
        if (!db.Execute(Statement{kDeleteIfMark, {s.id, s.id, s.ifMark}}, &affected)) return Failure(db, i, conflict);
        break;
    default:
        return RowCommitAnswer::Fail(QStringLiteral("A lease cannot go with a commit"), RowCommitAnswer::Failed, i);
    }
    // No longer the undone commit's row: a later save's, left as it is.
    if (affected <= 0) return std::nullopt;
    const bool marked = s.kind == RowStep::PutBack && !s.mark.isEmpty();
    if (!db.Execute(marked ? Statement{kMarkSet, {s.id, s.mark}} : Statement{kMarkDelete, {s.id}})) return Failure(db, i, conflict);
    return std::nullopt;
}

// A study whose lock touched no row: neither stored nor made in this transaction (a deletion came
// between its save's staging and its commit). A dataset row written into it would belong to no
// study that any list shows, so nothing of the commit is stored. Rows only put back or undone
// there go through: undoing never needs the study.
std::optional<RowCommitAnswer> StudyGone(const RowCommit& c, const QString& study) {
    for (int i = 0; i < c.steps.size(); ++i) {
        const RowStep& s = c.steps[i];
        if (s.studyId != study || (s.kind != RowStep::Insert && s.kind != RowStep::Publish)) continue;
        RowCommitAnswer a =
            RowCommitAnswer::Fail(QStringLiteral("Study %1 was deleted meanwhile").arg(study), RowCommitAnswer::Gone, i);
        a.goneStudy = study;
        return a;
    }
    return std::nullopt;
}

RowCommitAnswer RunSteps(FirebirdDb& db, const RowCommit& c, bool* conflict) {
    *conflict = false;
    if (std::any_of(c.steps.begin(), c.steps.end(), [](const RowStep& s) { return s.kind >= RowStep::Lease; }))
        return RunLeases(db, c, conflict);
    const bool marked = !c.commit.isEmpty();
    // Its rows keep the marks it writes (a row written without this loses its mark).
    if (marked && !db.Query(Statement{kSetMarked, {}}).ok) return Failure(db, -1, conflict);
    for (const QString& study : c.Studies()) {
        int affected = -1;
        if (!db.Execute(MakeStatement(Sql::StudyLock, {study}), &affected)) return Failure(db, -1, conflict);
        if (affected == 0)
            if (const std::optional<RowCommitAnswer> gone = StudyGone(c, study)) return *gone;
    }
    if (marked) {
        // The same commit again (its request sent twice), or one called off meanwhile.
        const ResultSet rs = db.Query(Statement{kCommitState, {c.commit}});
        if (!rs.ok) return Failure(db, -1, conflict);
        if (!rs.rows.isEmpty()) {
            if (rs.rows.first().value(0).toInt() == 0) return Answer(RowCommitAnswer::Done);
            return RowCommitAnswer::Fail(QStringLiteral("The save was called off"), RowCommitAnswer::Voided);
        }
    }
    // In this transaction's snapshot, behind the locks: a name that another commit of the study
    // took is seen here, or that commit came after the snapshot and the lock above failed.
    for (int i = 0; i < c.steps.size(); ++i)
        if (const std::optional<RowCommitAnswer> taken = NameTaken(db, c.steps[i], i, conflict)) return *taken;
    // A dataset whose file is being placed (another commit's, under its lease) waits for it.
    for (int i = 0; i < c.steps.size(); ++i) {
        const std::optional<MarkNow> m = MarkOf(db, c.steps[i].id);
        if (!m) return Failure(db, i, conflict);
        if (m->leaseLeftMs > 0 && (c.lease.isEmpty() || m->lease != c.lease)) {
            RowCommitAnswer a = RowCommitAnswer::Fail(QStringLiteral("Dataset %1 is being written at another workstation")
                                                          .arg(c.steps[i].name),
                                                      RowCommitAnswer::Busy, i);
            a.leaseLeftMs = m->leaseLeftMs;
            return a;
        }
    }
    for (int i = 0; i < c.steps.size(); ++i) {
        if (marked) {
            if (const std::optional<RowCommitAnswer> failed = RunMarked(db, c, i, conflict)) return *failed;
            continue;
        }
        int affected = -1;
        if (!db.Execute(StatementOf(c.steps[i]), &affected)) return Failure(db, i, conflict);
        if (c.steps[i].kind == RowStep::Publish && affected == 0)
            return RowCommitAnswer::Fail(QStringLiteral("Dataset %1 was deleted meanwhile").arg(c.steps[i].name),
                                         RowCommitAnswer::Gone, i);
    }
    if (marked) {
        if (!db.Execute(Statement{kCommitInsert, {c.commit, 0}})) return Failure(db, -1, conflict);
        // Now and then (one commit in sixteen) the ids of the day before go.
        if (c.commit.startsWith(u'0') && !db.Execute(Statement{kCommitPrune, {}})) return Failure(db, -1, conflict);
    }
    return Answer(RowCommitAnswer::Done);
}

// A time, or null for none.
QJsonValue Value(const QDateTime& t, bool* ok) { return t.isValid() ? wire::EncodeValue(t, ok) : QJsonValue(); }

}  // namespace

QDateTime LeaseClockNow() { return QDateTime::currentDateTimeUtc().addMSecs(g_leaseClockShiftMs.load()); }

void ShiftLeaseClockForTest(qint64 ms) { g_leaseClockShiftMs = ms; }

QString NewCommitId() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString id;
    for (const quint32 w : words) id += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return id;
}

RowCommitAnswer Backend::CommitRows(const RowCommit&) {
    return RowCommitAnswer::Fail(QStringLiteral("This catalogue cannot store a set of datasets at one moment"));
}

RowCommitAnswer ServerBackend::CommitRows(const RowCommit& commit) {
    QString error;
    const QByteArray body = wire::EncodeRowCommit(commit, &error);
    if (body.isEmpty()) return RowCommitAnswer::Fail(error);
    QString reply;
    RowCommitAnswer a;
    if (!CallMethod(QStringLiteral("CommitDatasetSet"), body, &reply)) {
        const int status = LastStatus();
        // A server of the version before knows no such request, and stored nothing.
        a = RowCommitAnswer::Fail(status == 404 ? QStringLiteral("The server %1 cannot store datasets of this version of the "
                                                                 "program (%2); nothing was stored")
                                                      .arg(Host(), LastError())
                                                : LastError());
        // The server refused it (it answered 4xx, or 503 with when to come back, before running
        // anything), or it never got it; otherwise it may have run it.
        const bool refused = (status >= 400 && status < 500) || (status == 503 && last_.retryAfter > 0);
        a.unknown = !refused && LastDelivery() != Delivery::NotSent;
        return a;
    }
    if (!wire::DecodeRowCommitAnswer(reply, &a)) {
        a = RowCommitAnswer::Fail(QStringLiteral("Invalid reply from the server"));
        a.unknown = true;
    }
    return a;
}

QStringList RowCommit::Studies() const {
    QSet<QString> seen;
    for (const RowStep& s : steps)
        if (!s.studyId.isEmpty()) seen.insert(s.studyId);
    QStringList out(seen.begin(), seen.end());
    // One order for every commit: two sets of the same studies never wait for each other crosswise.
    std::sort(out.begin(), out.end());
    return out;
}

Statement StatementOf(const RowStep& s) {
    switch (s.kind) {
    case RowStep::Insert:
        return MakeStatement(Sql::DatasetInsert, {s.id, s.name, s.type, s.fileName, s.studyId, s.time});
    case RowStep::Publish:
        return MakeStatement(Sql::DatasetPublish, {s.name, s.type, s.fileName, s.time, s.id});
    case RowStep::PutBack:
        return MakeStatement(Sql::DatasetPutBack, {s.name, s.type, s.fileName, s.time, s.id, s.ifTime});
    case RowStep::DeleteIfTime:
        return MakeStatement(Sql::DatasetDeleteIfTime, {s.id, s.ifTime});
    case RowStep::Lease:
    case RowStep::Release:
    case RowStep::Void:
    case RowStep::LeaseUnmarked:
    case RowStep::ReleaseUnmarked:
        break;
    }
    return Statement{};
}

RowCommitAnswer CommitRowsOn(FirebirdDb& db, const RowCommit& commit, bool inTransaction) {
    bool conflict = false;
    if (inTransaction) return Stored(commit, RunSteps(db, commit, &conflict));
    RowCommitAnswer a;
    const int wait = commit.lockWaitSeconds < 0 ? FirebirdDb::kLockWaitSeconds
                                                : std::min(commit.lockWaitSeconds, kMaxLockWaitSeconds);
    // One wait for a held study at most: a wait that ran out is answered (LockTimeout is no
    // conflict), and only a commit that came between is run again. Without a wait, a held study
    // and a commit that came between look alike, and both are answered Busy at once: the caller
    // waits and tries again.
    QElapsedTimer spent;
    spent.start();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!db.BeginWrite(wait)) return RowCommitAnswer::Fail(db.LastError());
        a = RunSteps(db, commit, &conflict);
        if (a.result == RowCommitAnswer::Done) {
            if (db.CommitWrite()) return Stored(commit, a);
            conflict = db.LastFailure() == FirebirdDb::Failure::Conflict;
            a = RowCommitAnswer::Fail(db.LastError(), conflict ? RowCommitAnswer::Busy : RowCommitAnswer::Failed);
        } else {
            db.RollbackWrite();
        }
        // The placing of a dataset's file holds it for a moment (its lease): within the commit's
        // own wait, looked at again and again without counting as a conflict. Without a wait the
        // caller is told at once, as for a held study.
        if (a.result == RowCommitAnswer::Busy && a.leaseLeftMs > 0 && wait > 0 && spent.elapsed() < wait * 1000) {
            QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(a.leaseLeftMs, 10, 100)));
            --attempt;
            continue;
        }
        if (!conflict || wait == 0) return a;
    }
    return a;
}

namespace wire {

QByteArray EncodeRowCommit(const RowCommit& commit, QString* error) {
    QJsonArray steps;
    for (const RowStep& s : commit.steps) {
        bool ok = true;
        QJsonObject o;
        o.insert(QStringLiteral("do"), QLatin1String(kKinds[s.kind]));
        o.insert(QStringLiteral("id"), s.id);
        o.insert(QStringLiteral("study"), s.studyId);
        o.insert(QStringLiteral("name"), s.name);
        o.insert(QStringLiteral("type"), s.type);
        o.insert(QStringLiteral("file"), s.fileName);
        o.insert(QStringLiteral("time"), Value(s.time, &ok));
        o.insert(QStringLiteral("if"), Value(s.ifTime, &ok));
        if (!s.mark.isEmpty()) o.insert(QStringLiteral("mark"), s.mark);
        if (!s.ifMark.isEmpty()) o.insert(QStringLiteral("ifMark"), s.ifMark);
        if (!ok) {
            *error = QStringLiteral("A time of dataset %1 cannot be sent").arg(s.name);
            return {};
        }
        steps.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("steps"), steps);
    if (!commit.commit.isEmpty()) root.insert(QStringLiteral("commit"), commit.commit);
    if (!commit.lease.isEmpty()) root.insert(QStringLiteral("lease"), commit.lease);
    if (commit.leaseMs > 0) root.insert(QStringLiteral("leaseMs"), commit.leaseMs);
    if (commit.lockWaitSeconds >= 0) root.insert(QStringLiteral("wait"), commit.lockWaitSeconds);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool DecodeRowCommit(const QByteArray& body, RowCommit* commit, QString* error, bool earlier) {
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &perr);
    const QJsonValue steps = doc.object().value(QStringLiteral("steps"));
    if (perr.error != QJsonParseError::NoError || !doc.isObject() || !steps.isArray()) {
        *error = QStringLiteral("A set of dataset rows needs its steps");
        return false;
    }
    *commit = RowCommit();
    const QJsonObject root = doc.object();
    // Ids travel as the catalogue keeps them: 40 characters at most.
    const auto idOk = [](const QJsonValue& v) { return v.isUndefined() || (v.isString() && v.toString().size() <= 40); };
    if (!earlier) {
        if (!idOk(root.value(QStringLiteral("commit"))) || !idOk(root.value(QStringLiteral("lease"))) ||
            !(root.value(QStringLiteral("leaseMs")).isUndefined() || root.value(QStringLiteral("leaseMs")).isDouble())) {
            *error = QStringLiteral("Malformed id of a set of dataset rows");
            return false;
        }
        commit->commit = root.value(QStringLiteral("commit")).toString();
        commit->lease = root.value(QStringLiteral("lease")).toString();
        commit->leaseMs = root.value(QStringLiteral("leaseMs")).toInt();
    }
    const QJsonValue wait = root.value(QStringLiteral("wait"));
    if (!wait.isUndefined() && !(wait.isDouble() && wait.toDouble() >= 0 && wait.toDouble() <= kMaxLockWaitSeconds)) {
        *error = QStringLiteral("A set of dataset rows may wait %1 s at most").arg(kMaxLockWaitSeconds);
        return false;
    }
    commit->lockWaitSeconds = wait.isUndefined() ? -1 : wait.toInt();
    for (const QJsonValue& v : steps.toArray()) {
        const QJsonObject o = v.toObject();
        RowStep s;
        const QString kind = o.value(QStringLiteral("do")).toString();
        const auto k = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const char* n) { return kind == QLatin1String(n); });
        bool ok = v.isObject() && k != std::end(kKinds) && o.value(QStringLiteral("type")).isDouble();
        for (const char* text : {"id", "study", "name", "file"}) ok = ok && o.value(QLatin1String(text)).isString();
        ok = ok && idOk(o.value(QStringLiteral("mark"))) && idOk(o.value(QStringLiteral("ifMark")));
        // An earlier client's request knows the four dataset steps alone; a lease or a void needs an id.
        const bool leaseKind = ok && RowStep::Kind(k - std::begin(kKinds)) >= RowStep::Lease;
        if (leaseKind && (earlier || (RowStep::Kind(k - std::begin(kKinds)) == RowStep::Void ? commit->commit.isEmpty()
                                                                                            : commit->lease.isEmpty())))
            ok = false;
        if (!ok) {
            *error = QStringLiteral("Malformed step of a set of dataset rows");
            return false;
        }
        s.kind = RowStep::Kind(k - std::begin(kKinds));
        s.id = o.value(QStringLiteral("id")).toString();
        s.studyId = o.value(QStringLiteral("study")).toString();
        s.name = o.value(QStringLiteral("name")).toString();
        s.type = o.value(QStringLiteral("type")).toInt();
        s.fileName = o.value(QStringLiteral("file")).toString();
        if (!earlier) {
            s.mark = o.value(QStringLiteral("mark")).toString();
            s.ifMark = o.value(QStringLiteral("ifMark")).toString();
        }
        for (auto [key, time] : {std::pair{"time", &s.time}, std::pair{"if", &s.ifTime}}) {
            const QJsonValue t = o.value(QLatin1String(key));
            if (t.isNull() || t.isUndefined()) continue;
            bool valueOk = true;
            *time = DecodeValue(t, &valueOk).toDateTime();
            if (!valueOk || !time->isValid()) {
                *error = QStringLiteral("Malformed time in a set of dataset rows");
                return false;
            }
        }
        commit->steps.append(s);
    }
    return true;
}

QString EncodeRowCommitAnswer(const RowCommitAnswer& a) {
    QJsonObject o;
    o.insert(QStringLiteral("result"), QLatin1String(kResults[a.result]));
    o.insert(QStringLiteral("step"), a.step);
    o.insert(QStringLiteral("error"), a.error);
    if (a.result == RowCommitAnswer::NameTaken) {
        bool ok = true;
        QJsonObject t;
        t.insert(QStringLiteral("id"), a.takenId);
        t.insert(QStringLiteral("name"), a.takenName);
        t.insert(QStringLiteral("type"), a.takenType);
        t.insert(QStringLiteral("file"), a.takenFile);
        t.insert(QStringLiteral("time"), Value(a.takenTime, &ok));
        if (!a.takenMark.isEmpty()) t.insert(QStringLiteral("mark"), a.takenMark);
        o.insert(QStringLiteral("taken"), t);
    }
    if (a.leaseLeftMs > 0) o.insert(QStringLiteral("leaseLeftMs"), double(a.leaseLeftMs));
    if (!a.goneStudy.isEmpty()) o.insert(QStringLiteral("goneStudy"), a.goneStudy);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool DecodeRowCommitAnswer(const QString& text, RowCommitAnswer* a) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject o = doc.object();
    const QString result = o.value(QStringLiteral("result")).toString();
    const auto r = std::find_if(std::begin(kResults), std::end(kResults), [&](const char* n) { return result == QLatin1String(n); });
    if (!doc.isObject() || r == std::end(kResults) || !o.value(QStringLiteral("step")).isDouble()) return false;
    *a = RowCommitAnswer();
    a->result = RowCommitAnswer::Result(r - std::begin(kResults));
    a->step = o.value(QStringLiteral("step")).toInt();
    a->error = o.value(QStringLiteral("error")).toString();
    const QJsonObject t = o.value(QStringLiteral("taken")).toObject();
    a->takenId = t.value(QStringLiteral("id")).toString();
    a->takenName = t.value(QStringLiteral("name")).toString();
    a->takenType = t.value(QStringLiteral("type")).toInt();
    a->takenFile = t.value(QStringLiteral("file")).toString();
    a->takenMark = t.value(QStringLiteral("mark")).toString();
    a->leaseLeftMs = std::clamp<qint64>(qint64(o.value(QStringLiteral("leaseLeftMs")).toDouble()), 0, 3600 * 1000);
    // A Study ID as the catalogue keeps it: 32 characters.
    a->goneStudy = o.value(QStringLiteral("goneStudy")).toString().left(32);
    bool ok = true;
    if (t.contains(QStringLiteral("time")) && !t.value(QStringLiteral("time")).isNull())
        a->takenTime = DecodeValue(t.value(QStringLiteral("time")), &ok).toDateTime();
    // A taken name must come with the dataset that has it: that one is written over next.
    return ok && (a->result != RowCommitAnswer::NameTaken || staging::PlainId(a->takenId));
}

}  // namespace wire

}  // namespace scint
