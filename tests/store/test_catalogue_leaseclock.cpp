// The clock that times the leases of dataset rows: UTC of the process that runs the commits (the
// workstation for its embedded catalogue, scint-server for a server's), so that the local clock's
// change to or from daylight saving neither stretches a lease by an hour nor ends it at once, and a
// lease never counts as holding longer than the longest lease the catalogue grants, however that
// clock is stepped. Run on the local catalogue and on scint-server's catalogue served from this
// process (so that the test steps the clock the server reads), on an embedded file and on a
// Firebird server.
#include "catalogue_fixture.h"
#include "inprocess_server.h"
#include "server_fixture.h"
#include "serverdatabase.h"
#include "store/localbackend.h"
#include "store/rowcommit.h"
#include "store/statements.h"

#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace scint {
namespace {

const QString kStudy = QStringLiteral("S1");

// The longest lease the catalogue grants, whatever a client asks for.
constexpr qint64 kLongestLeaseMs = 60 * 1000;

// A catalogue whose commits this process runs.
class Clocked {
public:
    virtual ~Clocked() = default;
    virtual Backend& backend() = 0;
    // The catalogue's database, for another attachment (a row as the version before wrote it).
    FirebirdConnection conn;
    QTemporaryDir dir;
};

class ClockedLocal : public Clocked {
public:
    ClockedLocal() {
        conn = cattest::FreshConnection(dir);
        const QString counter = dir.filePath(QStringLiteral("scint.did"));
        QFile f(counter);
        if (f.open(QIODevice::WriteOnly)) f.write("200001010000");
        f.close();
        ok = local.Open(conn, counter, false);
    }
    Backend& backend() override { return local; }
    LocalBackend local;
    bool ok = false;
};

// One Firebird server for the cases that need it.
test::FirebirdServerProcess* SharedFirebird(QString* error) {
    static std::unique_ptr<test::FirebirdServerProcess> server;
    static QString startError;
    if (!server && startError.isEmpty()) {
        server = std::make_unique<test::FirebirdServerProcess>();
        if (!server->Start(&startError)) server.reset();
    }
    if (!server) *error = startError;
    return server.get();
}

class ClockedServer : public Clocked {
public:
    explicit ClockedServer(bool onFirebirdServer) {
        if (onFirebirdServer) {
            test::FirebirdServerProcess* firebird = SharedFirebird(&error);
            if (!firebird) return;
            static int counter = 0;
            const QString file = QStringLiteral("clock%1.fdb").arg(++counter);
            cattest::CopyTemplateDatabase(QDir(firebird->Folder()).filePath(file));
            conn.database = firebird->DatabaseName(file);
            for (const QString& pair : firebird->ClientEnvironment()) {
                if (pair.startsWith(QLatin1String("ISC_USER="))) conn.user = pair.section(u'=', 1);
                if (pair.startsWith(QLatin1String("ISC_PASSWORD="))) conn.password = pair.section(u'=', 1);
            }
        } else {
            conn = cattest::FreshConnection(dir);
        }
        store = std::make_unique<server::ServerDatabase>(conn, 2);
        if (!store->Open(&error)) return;
        server::ServerOptions options;
        options.isFixedStatement = [](const QString& sql) { return IsFixedStatement(sql); };
        served = std::make_unique<test::InProcessServer>(*store, options);
        client = served->NewClient();
    }
    Backend& backend() override { return *client; }
    QString error;
    std::unique_ptr<server::ServerDatabase> store;
    std::unique_ptr<test::InProcessServer> served;
    std::unique_ptr<ServerBackend> client;
};

struct Kind {
    const char* name;
    std::function<std::unique_ptr<Clocked>(QString* error)> make;
};
std::ostream& operator<<(std::ostream& os, const Kind& k) { return os << k.name; }

// The process's local time zone while it lives, as the clocks' change to or from daylight saving
// leaves it; the one before afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* tz = std::getenv("TZ")) before_ = tz;
        Set(zone);
    }
    ~ZoneScope() {
        if (before_) ::setenv("TZ", before_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    void Set(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> before_;
};
// An hour east of UTC, and UTC: from the first to the second the local clock goes back an hour.
const char* const kSummer = "<+01>-1";
const char* const kWinter = "UTC0";

class ClockStep {
public:
    explicit ClockStep(qint64 ms) { ShiftLeaseClockForTest(ms); }
    ~ClockStep() { ShiftLeaseClockForTest(0); }
};

class LeaseClockTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        QString error;
        cat = GetParam().make(&error);
        ASSERT_TRUE(cat) << error.toStdString();
        ASSERT_TRUE(be().ExecStudy(MakeStatement(Sql::StudyInsert, {kStudy, QStringLiteral("Bone"), QDate(2024, 1, 2),
                                                                     QStringLiteral("10:00"), QStringLiteral("1"),
                                                                     QStringLiteral("Doe"), QDate(1950, 1, 1), QStringLiteral("F")})))
            << be().LastError().toStdString();
    }
    Backend& be() { return cat->backend(); }

    // A new dataset's row, committed with its lease held by the commit for leaseMs: the commit's mark.
    QString LeasedRow(const QString& id, int leaseMs) {
        RowCommit c;
        c.commit = NewCommitId();
        c.lease = c.commit;
        c.leaseMs = leaseMs;
        RowStep s;
        s.id = id;
        s.studyId = kStudy;
        s.name = id;
        s.fileName = id + QStringLiteral(".sta");
        s.time = QDateTime(QDate(2024, 1, 2), QTime(10, 0));
        c.steps << s;
        EXPECT_EQ(be().CommitRows(c).result, RowCommitAnswer::Done);
        return c.commit;
    }
    // Another's try to take the row's lease while the row is still that commit's.
    RowCommitAnswer TryLease(const QString& id, const QString& mark) {
        RowCommit c;
        c.lease = NewCommitId();
        c.leaseMs = 10 * 1000;
        RowStep s;
        s.kind = RowStep::Lease;
        s.id = id;
        s.ifMark = mark;
        c.steps << s;
        return be().CommitRows(c);
    }
    // Tries until the lease is taken, or long after any lease could still hold.
    RowCommitAnswer LeaseOnceFree(const QString& id, const QString& mark) {
        QElapsedTimer waited;
        waited.start();
        RowCommitAnswer a;
        while ((a = TryLease(id, mark)).result == RowCommitAnswer::Busy && waited.elapsed() < 3 * kLongestLeaseMs)
            QThread::msleep(50);
        return a;
    }

    std::unique_ptr<Clocked> cat;
};

// A step of the lease clock between the taking of a lease and a look at it: an hour forward or back
// ends it (no lease is granted for an hour, so one that seems to hold that long was taken before the
// clock went back); a step back of less than the longest lease leaves it holding no longer than that.
TEST_P(LeaseClockTest, AStepOfTheClockNeverStretchesALeasePastTheLongestOne) {
    struct Case {
        const char* what;
        qint64 stepMs;
        bool held;
    };
    const Case cases[] = {
        {"not stepped", 0, true},
        {"an hour back", -3600 * 1000, false},
        {"an hour forward", 3600 * 1000, false},
        {"twenty seconds back", -20 * 1000, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("20240102C%1").arg(++n, 3, 10, QLatin1Char('0'));
        const QString mark = LeasedRow(id, 10 * 1000);
        ClockStep step(c.stepMs);
        const RowCommitAnswer a = TryLease(id, mark);
        EXPECT_EQ(a.result, c.held ? RowCommitAnswer::Busy : RowCommitAnswer::Done) << a.error.toStdString();
        if (c.held) {
            EXPECT_GT(a.leaseLeftMs, 0);
            EXPECT_LE(a.leaseLeftMs, kLongestLeaseMs);
        }
    }
}

// The local clock goes back an hour (from summer to winter time) after a lease was taken: the lease
// ends after its own time, not an hour later; it goes forward an hour: a live lease still holds.
TEST_P(LeaseClockTest, ALeaseKeepsItsTimeWhenTheLocalClockChangesToOrFromSummerTime) {
    {
        SCOPED_TRACE("back");
        ZoneScope zone(kSummer);
        const QString mark = LeasedRow(QStringLiteral("20240102D001"), 1000);
        zone.Set(kWinter);
        EXPECT_EQ(LeaseOnceFree(QStringLiteral("20240102D001"), mark).result, RowCommitAnswer::Done)
            << "a lease of a second held on after the clocks went back";
    }
    {
        SCOPED_TRACE("forward");
        ZoneScope zone(kWinter);
        const QString mark = LeasedRow(QStringLiteral("20240102D002"), 30 * 1000);
        zone.Set(kSummer);
        const RowCommitAnswer a = TryLease(QStringLiteral("20240102D002"), mark);
        EXPECT_EQ(a.result, RowCommitAnswer::Busy) << "a live lease ended when the clocks went forward";
        EXPECT_LE(a.leaseLeftMs, 30 * 1000);
    }
}

// A lease row of the version before holds its end in the catalogue's local time. Read by UTC, such a
// row in a zone east of UTC seems to hold an hour and more: it counts as ended. In UTC it is read as
// it was meant.
TEST_P(LeaseClockTest, ALeaseOfTheVersionBeforeNeverHoldsLongerThanTheLongestLease) {
    FirebirdDb earlier;
    ASSERT_TRUE(earlier.Open(cat->conn, false)) << earlier.LastError().toStdString();
    struct Case {
        const char* what;
        int zoneEastS;  // the catalogue's local time, ahead of UTC
        bool held;
    };
    const Case cases[] = {{"an hour east of UTC", 3600, false}, {"in UTC", 0, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("20240102E%1").arg(++n, 3, 10, QLatin1Char('0'));
        const QString mark = LeasedRow(id, 1);
        // As the version before leased it: ten seconds on by the catalogue's local clock.
        const QString localNow =
            QDateTime::currentDateTimeUtc().addSecs(c.zoneEastS).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        ASSERT_TRUE(earlier.Execute(Statement{QStringLiteral("UPDATE \"datasetmark\" SET \"Lease\"='earlier',"
                                                             "\"Lease until\"=DATEADD(10 SECOND TO CAST(CAST(? AS "
                                                             "VARCHAR(24)) AS TIMESTAMP)) WHERE \"Dataset ID\"=?"),
                                              {localNow, id}}))
            << earlier.LastError().toStdString();
        const RowCommitAnswer a = TryLease(id, mark);
        EXPECT_EQ(a.result, c.held ? RowCommitAnswer::Busy : RowCommitAnswer::Done) << a.error.toStdString();
    }
}

std::unique_ptr<Clocked> MakeLocal(QString* error) {
    auto c = std::make_unique<ClockedLocal>();
    if (!c->ok) {
        *error = c->local.LastError();
        return nullptr;
    }
    return c;
}

std::unique_ptr<Clocked> MakeServer(bool onFirebirdServer, QString* error) {
    auto c = std::make_unique<ClockedServer>(onFirebirdServer);
    if (!c->client) {
        *error = c->error.isEmpty() ? QStringLiteral("the server did not start") : c->error;
        return nullptr;
    }
    return c;
}

INSTANTIATE_TEST_SUITE_P(Backends, LeaseClockTest,
                         ::testing::Values(Kind{"local", MakeLocal},
                                           Kind{"server", [](QString* e) { return MakeServer(false, e); }},
                                           Kind{"firebirdserver", [](QString* e) { return MakeServer(true, e); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scint
