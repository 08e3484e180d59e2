// The client side of the server back end without a real server: the typed wire codec, the
// password hashes (checked against Python's hashlib), and how the client treats bad replies.
#include "store/passwords.h"
#include "store/rowcommit.h"
#include "store/serverbackend.h"
#include "platform/ini.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QProcess>
#include <QTime>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>
#include "testutil.h"

namespace scint {
namespace {

TEST(ServerWire, TypedValuesSurviveTheRoundTrip) {
    const QVariantList values = {
        QVariant(QStringLiteral("O'Brien \"x\" \\ %_")),
        QVariant(42),
        QVariant(qlonglong(9007199254740993LL)),  // beyond a double's exact integers
        QVariant(2.5),
        QVariant(3.0),
        QVariant(QDate(2024, 3, 5)),
        QVariant(QTime(9, 30, 15, 250)),
        QVariant(QDateTime(QDate(2024, 3, 5), QTime(23, 59, 58, 7))),
        QVariant(QByteArray("\0\1\2\xff", 4)),
        QVariant(true),
        QVariant(),
    };
    QString error;
    const QByteArray body = wire::EncodeStatement(Statement{QStringLiteral("SELECT ?"), values}, &error);
    ASSERT_FALSE(body.isEmpty()) << error.toStdString();
    Statement back;
    ASSERT_TRUE(wire::DecodeStatement(body, &back, &error)) << error.toStdString();
    ASSERT_EQ(back.params.size(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.params[i].typeId(), values[i].typeId());
        EXPECT_EQ(back.params[i], values[i]);
    }
    EXPECT_TRUE(body.contains("{\"date\":\"2024-03-05\"}"));
    EXPECT_TRUE(body.contains("null"));
}

TEST(ServerWire, MalformedValuesAreRefused) {
    const char* cases[] = {
        R"({"sql":"SELECT ?","params":[{"date":"2024-13-45"}]})",
        R"({"sql":"SELECT ?","params":[{"blob":"***"}]})",
        R"({"sql":"SELECT ?","params":[{"what":"1"}]})",
        R"({"sql":"SELECT ?","params":[{"int64":"12x"}]})",
        R"({"sql":"SELECT ?","params":[[1,2]]})",
        R"({"sql":"SELECT ?","params":"1"})",
        R"({"sql":"","params":[]})",
        R"({"params":[]})",
        R"(not json)",
    };
    for (const char* c : cases) {
        Statement st;
        QString error;
        EXPECT_FALSE(wire::DecodeStatement(QByteArray(c), &st, &error)) << c;
        EXPECT_FALSE(error.isEmpty()) << c;
    }
}

TEST(ServerWire, ResultSetsAreCheckedWhole) {
    ResultSet rs;
    QString error;
    EXPECT_TRUE(wire::DecodeResultSet(R"({"columns":["a","b"],"rows":[[1,"x"],[null,{"date":"2020-01-02"}]]})",
                                      &rs, &error));
    ASSERT_EQ(rs.rows.size(), 2);
    EXPECT_EQ(rs.rows[1][1].toDate(), QDate(2020, 1, 2));
    EXPECT_TRUE(rs.rows[1][0].isNull());

    const char* bad[] = {
        R"({"columns":["a","b"],"rows":[[1]]})",          // short row
        R"({"columns":["a"],"rows":[[1,2]]})",            // long row
        R"({"columns":[1],"rows":[]})",                   // column name not a text
        R"({"columns":["a"],"rows":[[{"date":"x"}]]})",   // bad value
        R"({"columns":["a"]})",                           // no rows
        R"([1,2])",
    };
    for (const char* b : bad) {
        EXPECT_FALSE(wire::DecodeResultSet(QByteArray(b), &rs, &error)) << b;
        EXPECT_TRUE(rs.rows.isEmpty()) << b;
    }
}

TEST(ServerWire, ResultSetTextIsValidJsonForAnyValue) {
    ResultSet rs;
    rs.columns = {QStringLiteral("Study \"ID\""), QStringLiteral("v")};
    const QVariantList values = {
        QStringLiteral("quote \" backslash \\ slash /"),
        QString(QChar(1)) + QStringLiteral("\t\r\n") + QChar(0x1f) + QChar(0x7f),
        QStringLiteral("Ærø µ 日本 \U0001F600"),
        QString(),
        QVariant(QMetaType::fromType<QString>()),  // a NULL text column
        -2147483647 - 1,
        QVariant(qlonglong(-5)),
        0.1,
        QDate(1900, 1, 1),
        QDate(5, 7, 9),
        QDateTime(QDate(2024, 2, 29), QTime(0, 0)),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 58, 7)),
        QByteArray(),
    };
    for (const QVariant& v : values) rs.rows.append(QVariantList{v, 1});
    ResultSet back;
    QString error;
    const QByteArray text = wire::EncodeResultSet(rs);
    // Dates as ISO texts with four-digit years and milliseconds.
    EXPECT_TRUE(text.contains("{\"date\":\"0005-07-09\"}")) << text.constData();
    EXPECT_TRUE(text.contains("{\"timestamp\":\"9999-12-31T23:59:58.007\"}")) << text.constData();
    ASSERT_TRUE(wire::DecodeResultSet(text, &back, &error)) << error.toStdString();
    EXPECT_EQ(back.columns, rs.columns);
    ASSERT_EQ(back.rows.size(), rs.rows.size());
    for (int i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        if (values[i].isNull()) {
            EXPECT_TRUE(back.rows[i][0].isNull());
        } else {
            EXPECT_EQ(back.rows[i][0], values[i]);
        }
    }
}

// The study list's reader takes the common shape without a JSON tree; whatever the text, it
// must accept and give exactly what the general JSON reading gives.
TEST(ServerWire, ResultSetReaderAgreesWithJsonForAnyText) {
    const auto reference = [](const QByteArray& body, ResultSet* rs) {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (!doc.isObject()) return false;
        const QJsonValue columns = doc.object().value(QStringLiteral("columns"));
        const QJsonValue rows = doc.object().value(QStringLiteral("rows"));
        if (!columns.isArray() || !rows.isArray()) return false;
        for (const QJsonValue& c : columns.toArray()) {
            if (!c.isString()) return false;
            rs->columns << c.toString();
        }
        for (const QJsonValue& r : rows.toArray()) {
            if (!r.isArray() || r.toArray().size() != rs->columns.size()) return false;
            QVariantList row;
            for (const QJsonValue& v : r.toArray()) {
                bool ok = true;
                row << wire::DecodeValue(v, &ok);
                if (!ok) return false;
            }
            rs->rows << row;
        }
        return true;
    };
    const QByteArray bodies[] = {
        R"({"columns":["ID","Date","n","big","t"],"rows":[["S1",{"date":"2024-03-05"},7,{"int64":"12345678901"},{"timestamp":"2024-03-05T09:31:12.345"}],["Ærø 日本",null,-12,{"int64":"-1"},null]]})",
        R"({"columns":[],"rows":[]})",
        R"({"columns":["a"],"rows":[]})",
        R"( { "columns" : [ "a" , "b" ] , "rows" : [ [ 1 , "x" ] ] } )",
        R"({"rows":[[1]],"columns":["a"]})",
        R"({"columns":["a"],"rows":[[1]]}x)",
        R"({"columns":["a"],"rows":[[1,2]]})",
        R"({"columns":["a"],"rows":[[]]})",
        R"({"columns":["a"],"rows":[[01]]})",
        R"({"columns":["a"],"rows":[[-0]]})",
        R"({"columns":["a"],"rows":[[1234567890]]})",
        R"({"columns":["a"],"rows":[[2.5]]})",
        R"({"columns":["a"],"rows":[[1e3]]})",
        R"({"columns":["a"],"rows":[[{"date":"2024-02-30"}]]})",
        R"({"columns":["a"],"rows":[[{"date":"2024-2-3"}]]})",
        R"({"columns":["a"],"rows":[[{"timestamp":"2024-02-03T25:00:00.000"}]]})",
        R"({"columns":["a"],"rows":[[{"int64":"12x"}]]})",
        R"({"columns":["a"],"rows":[[{"blob":"AAE="}]]})",
        R"({"columns":["a"],"rows":[["tab\there"]]})",
        R"({"columns":["a"],"rows":[["esc \" \u00e9"]]})",
        "{\"columns\":[\"a\"],\"rows\":[[\"bad \xff utf8\"]]}",
        "{\"columns\":[\"a\"],\"rows\":[[\"raw \x01 control\"]]}",
        R"({"columns":["a"],"rows":[[true]]})",
        R"({"columns":["a"],"rows":[["x"]])",
    };
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        ResultSet expected, got;
        QString error;
        const bool want = reference(body, &expected);
        ASSERT_EQ(wire::DecodeResultSet(body, &got, &error), want);
        if (!want) continue;
        EXPECT_EQ(got.columns, expected.columns);
        ASSERT_EQ(got.rows.size(), expected.rows.size());
        for (int r = 0; r < got.rows.size(); ++r)
            for (int c = 0; c < got.columns.size(); ++c) {
                EXPECT_EQ(got.rows[r][c], expected.rows[r][c]) << r << "," << c;
                EXPECT_EQ(got.rows[r][c].typeId(), expected.rows[r][c].typeId()) << r << "," << c;
            }
    }
}

TEST(ServerWire, ChangesKeepTheirOrderAndKinds) {
    QList<RowChange> changes;
    changes.append(RowChange{RowChange::Delete, {{"Colormap name", "old"}}, {}});
    changes.append(RowChange{RowChange::Insert, {}, {{"Colormap name", "new"}, {"Colormap", QByteArray(768, 7)}}});
    changes.append(RowChange{RowChange::Update, {{"Colormap name", "new"}}, {{"Date", QDateTime(QDate(2024, 1, 1), QTime(8, 0))}}});
    QString error;
    const QByteArray body = wire::EncodeChanges(changes, &error);
    QList<RowChange> back;
    ASSERT_TRUE(wire::DecodeChanges(body, &back, &error)) << error.toStdString();
    ASSERT_EQ(back.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].kind, changes[i].kind);
        EXPECT_EQ(back[i].key, changes[i].key);
        EXPECT_EQ(back[i].values, changes[i].values);
    }
}

// ---- passwords ----

// Python's hashlib recomputes the hash from the stored text's salt and count.
bool PythonAgrees(const QString& password, const QString& stored) {
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys,hashlib,base64,hmac\n"
                            "scheme,n,salt,h=sys.argv[2].split('$')\n"
                            "d=hashlib.pbkdf2_hmac('sha256',sys.argv[1].encode(),base64.b64decode(salt),int(n))\n"
                            "sys.exit(0 if scheme=='pbkdf2-sha256' and hmac.compare_digest(d,base64.b64decode(h)) else 1)\n"),
             password, stored});
    return p.waitForFinished(::scint::test::kWaitMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST(Passwords, HashIsSaltedPbkdf2CheckedByPython) {
    const QString pw = QStringLiteral("Plum trees 7ø");
    const QString a = HashPassword(pw);
    const QString b = HashPassword(pw);
    ASSERT_TRUE(a.startsWith(QLatin1String("pbkdf2-sha256$")));
    EXPECT_NE(a, b) << "each hash has its own salt";
    EXPECT_FALSE(a.contains(pw));
    EXPECT_GE(a.section(QLatin1Char('$'), 1, 1).toInt(), 100000);
    EXPECT_TRUE(PythonAgrees(pw, a));
    EXPECT_FALSE(PythonAgrees(QStringLiteral("Plum trees 7o"), a));
    EXPECT_TRUE(VerifyPassword(pw, a));
    EXPECT_TRUE(VerifyPassword(pw, b));
}

TEST(Passwords, WrongOrMalformedNeverMatches) {
    const QString pw = QStringLiteral("secret");
    const QString h = HashPassword(pw);
    const QStringList parts = h.split(QLatin1Char('$'));
    struct Case {
        const char* what;
        QString password;
        QString stored;
    } cases[] = {
        {"wrong password", QStringLiteral("Secret"), h},
        {"empty password", QString(), h},
        {"plain text stored", pw, pw},
        {"empty stored", pw, QString()},
        {"other scheme", pw, QStringLiteral("md5$") + parts.mid(1).join(QLatin1Char('$'))},
        {"too few rounds", pw, HashPassword(pw, 1000)},
        {"hand-made cheap hash", pw, QStringLiteral("pbkdf2-sha256$1$") + parts[2] + u'$' + parts[3]},
        {"cut hash", pw, h.left(h.size() - 4)},
        {"bad base64", pw, parts[0] + u'$' + parts[1] + QStringLiteral("$***$") + parts[3]},
        {"extra field", pw, h + QStringLiteral("$x")},
    };
    for (const Case& c : cases) EXPECT_FALSE(VerifyPassword(c.password, c.stored)) << c.what;
}

// ---- client against a hand-made server ----

class FakeServer {
public:
    FakeServer() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost and the join would wait forever.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~FakeServer() {
        server_.stop();
        thread_.join();
    }
    httplib::Server& http() { return server_; }
    int port() const { return port_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(ServerBackendClient, UsePasswordThatIsNotANumberMeansLogin) {
    struct Case {
        const char* body;
        int status;
        int expected;
    } cases[] = {
        {R"({"result":["0"]})", 200, 0},
        {R"({"result":["1"]})", 200, 1},
        {R"({"result":["yes"]})", 200, 1},
        {R"({"result":[""]})", 200, 1},
        {R"({"result":[]})", 200, 1},
        {R"(garbage)", 200, 1},
        {R"({"error":"x"})", 500, 1},
    };
    for (const Case& c : cases) {
        FakeServer fake;
        fake.http().Post("/datasnap/rest/TServerMethods1/UsePassword",
                         [&c](const httplib::Request&, httplib::Response& res) {
                             res.status = c.status;
                             res.set_content(c.body, "application/json");
                         });
        ServerBackend client(QStringLiteral("127.0.0.1"), fake.port());
        EXPECT_EQ(client.UsePassword(), c.expected) << c.body;
    }
}

TEST(ServerBackendClient, UnreachableServerFailsClosed) {
    // A port nobody listens on: bind one, then let it go.
    int port = 0;
    {
        FakeServer fake;
        port = fake.port();
    }
    ServerBackend client(QStringLiteral("127.0.0.1"), port);
    EXPECT_EQ(client.UsePassword(), 1);
    EXPECT_EQ(client.LastStatus(), 0);
    EXPECT_FALSE(client.LastError().isEmpty());
    EXPECT_TRUE(client.GetNewDatasetFilename().isEmpty());
    const ResultSet rs = client.QueryStudy(Statement{QStringLiteral("SELECT 1 FROM RDB$DATABASE"), {}});
    EXPECT_FALSE(rs.ok);
    EXPECT_EQ(client.ApplyUpdates(QStringLiteral("PaletteDatasetProvider"), {RowChange{}}), 1);
}

TEST(ServerBackendClient, BadRepliesAreErrorsNotCrashes) {
    FakeServer fake;
    fake.http().Post("/datasnap/rest/TServerMethods1/OpenSession",
                     [](const httplib::Request&, httplib::Response& res) {
                         res.set_content(R"({"result":["0123456789abcdef0123456789abcdef"]})", "application/json");
                     });
    fake.http().Post("/datasnap/rest/TServerMethods1/SetStudySQL",
                     [](const httplib::Request&, httplib::Response& res) {
                         res.set_content(R"({"result":[""]})", "application/json");
                     });
    fake.http().Get("/datasnap/provider/StudyProvider", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"columns":["a","b"],"rows":[[1,2],[3]]})", "application/json");
    });
    fake.http().Post("/datasnap/rest/TServerMethods1/GetNewDatasetFilename",
                     [](const httplib::Request&, httplib::Response& res) {
                         res.set_content(R"({"result":["../../etc/passwd"]})", "application/json");
                     });
    fake.http().Post("/datasnap/provider/PaletteDatasetProvider/applyupdates",
                     [](const httplib::Request&, httplib::Response& res) {
                         res.set_content(R"({"result":["many"]})", "application/json");
                     });
    ServerBackend client(QStringLiteral("127.0.0.1"), fake.port());
    const ResultSet rs = client.QueryStudy(Statement{QStringLiteral("SELECT 1"), {}});
    EXPECT_FALSE(rs.ok);
    EXPECT_TRUE(rs.rows.isEmpty());
    EXPECT_TRUE(client.GetNewDatasetFilename().isEmpty()) << "a Dataset ID becomes a file name";
    EXPECT_EQ(client.ApplyUpdates(QStringLiteral("PaletteDatasetProvider"), {RowChange{}, RowChange{}}), 2);
}

// A server without room for a request now refuses it with 503 before running any of it, and
// says when to come back: the client waits that long and sends it again (before, the call
// failed at once, and a save was undone or left for the next start). A refusal that still
// stands after the client's patience is a definite answer: nothing was stored.
TEST(ServerBackendClient, ARequestRefusedForWantOfRoomIsSentAgainAfterTheWait) {
    FakeServer fake;
    std::atomic<int> asked{0};
    fake.http().Post("/datasnap/rest/TServerMethods1/ExecStudySQL", [&](const httplib::Request&, httplib::Response& res) {
        if (asked++ == 0) {
            res.status = 503;
            res.set_header("Retry-After", "1");
            res.set_content(R"({"error":"The server is reading too many large requests; try again shortly"})",
                            "application/json");
            return;
        }
        res.set_content(R"({"result":[""]})", "application/json");
    });
    fake.http().Post("/datasnap/rest/TServerMethods1/CommitDatasetSet", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_header("Retry-After", "3600");
        res.set_content(R"({"error":"The server is reading too many large requests; try again shortly"})",
                        "application/json");
    });
    ServerBackend client(QStringLiteral("127.0.0.1"), fake.port());
    EXPECT_TRUE(client.ExecStudy(Statement{QStringLiteral("DELETE FROM \"study\" WHERE 1=0"), {}}))
        << client.LastError().toStdString();
    EXPECT_EQ(asked.load(), 2);

    RowCommit commit;
    RowStep step;
    step.kind = RowStep::Insert;
    step.id = QStringLiteral("202401010000001");
    step.name = QStringLiteral("Kidneys");
    step.studyId = QStringLiteral("S1");
    commit.steps.append(step);
    commit.commit = QStringLiteral("0123456789abcdef0123456789abcdef");
    const RowCommitAnswer answer = client.CommitRows(commit);
    EXPECT_EQ(answer.result, RowCommitAnswer::Failed);
    EXPECT_FALSE(answer.unknown) << "a save the server refused before running it is not left in doubt";
}

}  // namespace
}  // namespace scint

namespace scint {
namespace {

TEST(ServerBackendClient, HostAndPortComeFromTheIni) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scint.ini"));
    {
        const auto none = ServerBackend::FromIni(IniFile(path));
        EXPECT_EQ(none->Host(), QStringLiteral("localhost"));
        EXPECT_EQ(none->Port(), 8090);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Scint]\r\nHost=catalogue.example\r\nport=18090\r\n");
    f.close();
    const auto set = ServerBackend::FromIni(IniFile(path));
    EXPECT_EQ(set->Host(), QStringLiteral("catalogue.example"));
    EXPECT_EQ(set->Port(), 18090);
}

}  // namespace
}  // namespace scint
