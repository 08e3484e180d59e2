#include "store/rowcommit.h"

#include "store/firebirddb.h"
#include "store/serverbackend.h"
#include "store/stagedfiles.h"
#include "store/statements.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>

namespace scint {

namespace {

// Commits of one study that follow each other closely (a mailbox batch beside a user's save) may
// each come between another's lock and its commit a few times; more than that is a study that
// is never quiet, and the user hears of it.
constexpr int kAttempts = 5;
// The longest wait for a held study a commit may ask for (seconds): a server's worker and its
// attachment wait with it.
constexpr int kMaxLockWaitSeconds = FirebirdDb::kLockWaitSeconds;

const char* const kKinds[] = {"insert", "publish", "putback", "delete"};
const char* const kResults[] = {"done", "taken", "busy", "gone", "failed"};

RowCommitAnswer RunSteps(FirebirdDb& db, const RowCommit& c, bool* conflict) {
    *conflict = false;
    const auto failure = [&](int step) {
        *conflict = db.LastFailure() == FirebirdDb::Failure::Conflict;
        return RowCommitAnswer::Fail(
            db.LastError(), db.LastFailure() == FirebirdDb::Failure::Other ? RowCommitAnswer::Failed : RowCommitAnswer::Busy,
            step);
    };
    for (const QString& study : c.Studies())
        if (!db.Execute(MakeStatement(Sql::StudyLock, {study}))) return failure(-1);
    // In this transaction's snapshot, behind the locks: a name that another commit of the study
    // took is seen here, or that commit came after the snapshot and the lock above failed.
    for (int i = 0; i < c.steps.size(); ++i) {
        const RowStep& s = c.steps[i];
        if (s.kind != RowStep::Insert) continue;
        const ResultSet rs = db.Query(MakeStatement(Sql::DatasetByStudyAndName, {s.studyId, s.name}));
        if (!rs.ok) return failure(i);
        if (rs.rows.isEmpty() || rs.rows.first().size() < 5) continue;
        const QVariantList& r = rs.rows.first();
        RowCommitAnswer a = RowCommitAnswer::Fail(QStringLiteral("A dataset %1 exists in study %2").arg(s.name, s.studyId),
                                                  RowCommitAnswer::NameTaken, i);
        a.takenId = staging::RightTrimmed(r[0]);
        a.takenName = staging::RightTrimmed(r[1]);
        a.takenType = r[2].toInt();
        a.takenFile = staging::RightTrimmed(r[3]);
        a.takenTime = r.value(5).toDateTime();
        return a;
    }
    for (int i = 0; i < c.steps.size(); ++i) {
        int affected = -1;
        if (!db.Execute(StatementOf(c.steps[i]), &affected)) return failure(i);
        if (c.steps[i].kind == RowStep::Publish && affected == 0)
            return RowCommitAnswer::Fail(QStringLiteral("Dataset %1 was deleted meanwhile").arg(c.steps[i].name),
                                         RowCommitAnswer::Gone, i);
    }
    RowCommitAnswer done;
    done.result = RowCommitAnswer::Done;
    return done;
}

// A time, or null for none.
QJsonValue Value(const QDateTime& t, bool* ok) { return t.isValid() ? wire::EncodeValue(t, ok) : QJsonValue(); }

}  // namespace

RowCommitAnswer Backend::CommitRows(const RowCommit&) {
    return RowCommitAnswer::Fail(QStringLiteral("This catalogue cannot store a set of datasets at one moment"));
}

RowCommitAnswer ServerBackend::CommitRows(const RowCommit& commit) {
    QString error;
    const QByteArray body = wire::EncodeRowCommit(commit, &error);
    if (body.isEmpty()) return RowCommitAnswer::Fail(error);
    QString reply;
    if (!CallMethod(QStringLiteral("CommitDatasetRows"), body, &reply)) return RowCommitAnswer::Fail(LastError());
    RowCommitAnswer a;
    if (!wire::DecodeRowCommitAnswer(reply, &a)) return RowCommitAnswer::Fail(QStringLiteral("Invalid reply from the server"));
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
    }
    return Statement{};
}

RowCommitAnswer CommitRowsOn(FirebirdDb& db, const RowCommit& commit, bool inTransaction) {
    bool conflict = false;
    if (inTransaction) return RunSteps(db, commit, &conflict);
    RowCommitAnswer a;
    const int wait = commit.lockWaitSeconds < 0 ? FirebirdDb::kLockWaitSeconds
                                                : std::min(commit.lockWaitSeconds, kMaxLockWaitSeconds);
    // One wait for a held study at most: a wait that ran out is answered (LockTimeout is no
    // conflict), and only a commit that came between is run again. Without a wait, a held study
    // and a commit that came between look alike, and both are answered Busy at once: the caller
    // waits and tries again.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!db.BeginWrite(wait)) return RowCommitAnswer::Fail(db.LastError());
        a = RunSteps(db, commit, &conflict);
        if (a.result == RowCommitAnswer::Done) {
            if (db.CommitWrite()) return a;
            conflict = db.LastFailure() == FirebirdDb::Failure::Conflict;
            a = RowCommitAnswer::Fail(db.LastError(), conflict ? RowCommitAnswer::Busy : RowCommitAnswer::Failed);
        } else {
            db.RollbackWrite();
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
        if (!ok) {
            *error = QStringLiteral("A time of dataset %1 cannot be sent").arg(s.name);
            return {};
        }
        steps.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("steps"), steps);
    if (commit.lockWaitSeconds >= 0) root.insert(QStringLiteral("wait"), commit.lockWaitSeconds);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool DecodeRowCommit(const QByteArray& body, RowCommit* commit, QString* error) {
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &perr);
    const QJsonValue steps = doc.object().value(QStringLiteral("steps"));
    if (perr.error != QJsonParseError::NoError || !doc.isObject() || !steps.isArray()) {
        *error = QStringLiteral("A set of dataset rows needs its steps");
        return false;
    }
    commit->steps.clear();
    const QJsonValue wait = doc.object().value(QStringLiteral("wait"));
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
        o.insert(QStringLiteral("taken"), t);
    }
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
    bool ok = true;
    if (t.contains(QStringLiteral("time")) && !t.value(QStringLiteral("time")).isNull())
        a->takenTime = DecodeValue(t.value(QStringLiteral("time")), &ok).toDateTime();
    // A taken name must come with the dataset that has it: that one is written over next.
    return ok && (a->result != RowCommitAnswer::NameTaken || staging::PlainId(a->takenId));
}

}  // namespace wire

}  // namespace scint
