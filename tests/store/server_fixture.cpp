/*
 * Runs real server programs as child processes for the tests and talks to them over loopback. Both
 * process classes keep their files in a folder of their own, end any earlier child before starting
 * a new one, and return from a successful start only once the new one has proved reachable. The
 * scint-server class lets the server choose its port and reads that from the output, while the
 * Firebird class must choose the port first, because it goes into a configuration file. The free
 * functions make single HTTP requests, run the server program to its end for one command, and look
 * up its worker process. A test gets ports, clients and credentials after the start, since each
 * start sets them anew.
 */
#include "server_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "testutil.h"

namespace scint::test {

// SCINT_SERVER_PATH runs the tests against another build of the server (an older one, to
// see which of its faults a test catches).
QString ScintServerExecutable() {
    const QString other = qEnvironmentVariable("SCINT_SERVER_PATH");
    return other.isEmpty() ? QStringLiteral(SCINT_BINARY_DIR "/server/scint-server") : other;
}

// Walks /proc for a process whose parent is serverPid and whose command line names the worker; 0
// when there is none at this moment.
qint64 FreeSqlWorkerPid(qint64 serverPid) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool number = false;
        const qint64 pid = e.toLongLong(&number);
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open, so a file that cannot be opened is
        // passed over and the search goes on.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray s = stat.readAll();
        // "pid (comm) state ppid ...": the name may hold blanks, the fields after it do not.
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        // After the cut, fields[0] is the state and fields[1] the parent: "42 (a b) S 7 1" leaves
        // "S 7 1", so process 42 is a child of 7.
        if (fields.size() < 2 || fields[1].toLongLong() != serverPid) continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains("free-sql-worker")) return pid;
    }
    return 0;
}

namespace {

// libfbclient keeps a few iconv handles to the end of the process; in a sanitizer build the
// leak checker would turn that into a failing exit code of the server.
QProcessEnvironment ServerEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // A caller's own detect_leaks setting wins. Otherwise ours is added behind a colon, the
    // separator of that variable: "verbosity=1" becomes "verbosity=1:detect_leaks=0".
    if (!asan.contains(QLatin1String("detect_leaks")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
    return env;
}

}  // namespace

QProcessEnvironment WithPairs(QProcessEnvironment env, const QStringList& pairs) {
    // Only the first '=' splits a pair, so "A=b=c" sets A to "b=c". A pair replaces a variable
    // already in env, and of two pairs with one name the later stays.
    for (const QString& pair : pairs) env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    return env;
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A loopback port nobody listens on right now.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back.
    // When a step fails, port stays 0, and the caller has to take that as failure.
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Tries a real connection and closes it without sending a byte, so the server asked sees a client
// that comes and goes.
bool Listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const sockaddr_in a = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

namespace {
// A login hashes for a while, longer in a sanitizer build on a busy machine.
void SetTimeouts(httplib::Client& c) { c.set_read_timeout(60, 0); }
}  // namespace

Raw RawPost(int port, const std::string& path, const QByteArray& body, const RawOptions& options) {
    // A client per call means that no connection is kept from one request to the next.
    httplib::Client c("127.0.0.1", port);
    SetTimeouts(c);
    httplib::Headers h;
    if (!options.token.isEmpty()) h.emplace("Authorization", "Bearer " + options.token.toStdString());
    for (const auto& [name, value] : options.headers) h.emplace(name, value);
    auto r = c.Post(path, h, body.toStdString(), options.contentType.c_str());
    // No HTTP answer at all, such as a refused connection or a timeout, gives a default Raw.
    if (!r) return {};
    return Raw{r->status, QByteArray::fromStdString(r->body), r->get_header_value("Retry-After")};
}

Raw RawPost(int port, const std::string& path, const QByteArray& body, const QString& token) {
    RawOptions options;
    options.token = token;
    return RawPost(port, path, body, options);
}

// Unlike RawPost, this leaves the Retry-After member empty even when the server sent that header.
Raw RawGet(int port, const std::string& path, const QString& token) {
    httplib::Client c("127.0.0.1", port);
    SetTimeouts(c);
    httplib::Headers h;
    if (!token.isEmpty()) h.emplace("Authorization", "Bearer " + token.toStdString());
    auto r = c.Get(path, h);
    return r ? Raw{r->status, QByteArray::fromStdString(r->body), {}} : Raw{};
}

std::string Method(const char* name) { return std::string(wire::kMethodPath) + name; }

QByteArray StatementBody(const Statement& st) {
    QString error;
    return wire::EncodeStatement(st, &error);
}

// Runs the program once, to its end. When it does not start or overruns the bound, the result
// comes back as it was constructed, without the output; a crash is reported as exit code -1.
ProcessResult RunScintServer(const QStringList& args, const QByteArray& input, const QStringList& environment) {
    ProcessResult r;
    QProcess p;
    p.setProcessEnvironment(WithPairs(ServerEnvironment(), environment));
    p.start(ScintServerExecutable(), args);
    if (!p.waitForStarted(::scint::test::kWaitMs)) return r;
    if (!input.isEmpty()) p.write(input);
    // Closing the channel gives the program an end of input; one that reads standard input to its
    // end would otherwise wait until the bound passes.
    p.closeWriteChannel();
    if (!p.waitForFinished(::scint::test::kWaitMs)) {
        p.kill();
        p.waitForFinished(::scint::test::kWaitMs);
        return r;
    }
    // Reading only now is enough, as QProcess collects both streams while it waits, so a long
    // output does not block the child on a full pipe.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

ScintServerProcess::ScintServerProcess() = default;

// The body runs before the members are destroyed, so the server has been stopped by the time dir_
// goes.
ScintServerProcess::~ScintServerProcess() { Stop(); }

QString ScintServerProcess::DatabasePath() const {
    return database_.isEmpty() ? dir_.filePath(QStringLiteral("scint.fdb")) : database_;
}

qint64 ScintServerProcess::Pid() const { return IsRunning() ? process_->processId() : 0; }

bool ScintServerProcess::IsRunning() const {
    return process_ && process_->state() == QProcess::Running;
}

// readAll takes the bytes out of the process, so they are gathered in output_. That keeps the text
// of the whole run at hand, also after Stop has let the process go.
QByteArray ScintServerProcess::Output() {
    if (process_) output_ += process_->readAll();
    return output_;
}

bool ScintServerProcess::Start(const ServerStartOptions& options, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!dir_.isValid()) return fail(QStringLiteral("no temporary folder"));
    // Stop must come before output_ is cleared, because it appends the old server's last output.
    // dir_ stays the same, so a second Start without a database of its own opens the file of the
    // first.
    Stop();
    port_ = 0;
    output_.clear();
    // Set before the users are added, as DatabasePath reads it for both the adduser runs and the
    // server.
    database_ = options.database;
    for (const ServerUser& u : options.users) {
        QStringList args{QStringLiteral("adduser"), u.name, QStringLiteral("--type"),
                         QString::number(u.type), QStringLiteral("--db"), DatabasePath()};
        if (!u.fullname.isEmpty()) args << QStringLiteral("--fullname") << u.fullname;
        // Users are added by separate runs before the server starts, the password going in as a
        // line on standard input and not as an argument.
        const ProcessResult r = RunScintServer(args, u.password.toUtf8() + '\n', options.environment);
        if (r.exitCode != 0)
            return fail(QStringLiteral("adduser %1 failed: %2").arg(u.name, QString::fromUtf8(r.err)));
    }

    QStringList args{QStringLiteral("--db"), DatabasePath(), QStringLiteral("--bind"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")};
    if (options.usePassword) args << QStringLiteral("--use-password");
    if (options.allowFreeSql) args << QStringLiteral("--allow-free-sql");
    if (options.allowAutologin) args << QStringLiteral("--allow-autologin");
    if (options.httpThreads > 0) args << QStringLiteral("--threads") << QString::number(options.httpThreads);
    // (A server of before the options knew one attachment only and no time limit.)
    if (!qEnvironmentVariableIsSet("SCINT_SERVER_PATH")) {
        args << QStringLiteral("--db-connections") << QString::number(options.dbConnections);
        if (options.freeSqlSeconds > 0)
            args << QStringLiteral("--free-sql-seconds") << QString::number(options.freeSqlSeconds);
    }
    process_ = std::make_unique<QProcess>();
    // With both streams merged, the "listening on" line is found whichever one it is written to,
    // and error messages show up in Output as well.
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setProcessEnvironment(WithPairs(ServerEnvironment(), options.environment));
    process_->start(ScintServerExecutable(), args);
    if (!process_->waitForStarted(10000))
        return fail(QStringLiteral("%1 did not start").arg(ScintServerExecutable()));

    static const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:([0-9]+)"));
    QDeadlineTimer deadline(::scint::test::kWaitMs);
    while (port_ == 0 && !deadline.hasExpired()) {
        // A server that ends early is reported at once with what it printed, instead of after the
        // whole bound.
        if (process_->state() != QProcess::Running)
            return fail(QStringLiteral("scint-server ended: %1").arg(QString::fromUtf8(Output())));
        process_->waitForReadyRead(200);
        const auto m = listening.match(QString::fromUtf8(Output()));
        if (m.hasMatch()) port_ = m.captured(1).toInt();
    }
    if (port_ == 0) return fail(QStringLiteral("scint-server did not report its port"));

    client_ = NewClient();
    // The port line alone does not prove that requests are answered, so an echo has to come back
    // too. It shares the deadline of the loop above rather than getting a new one.
    while (client_->EchoString(QStringLiteral("Scint")) != QLatin1String("Scint")) {
        if (deadline.hasExpired()) return fail(QStringLiteral("scint-server does not answer"));
        QThread::msleep(50);
    }
    if (options.usePassword) {
        QString name = options.loginAs;
        // Without loginAs, the first user of type 0 is taken. When there is none either, no login
        // is made and Start still succeeds.
        if (name.isEmpty())
            for (const ServerUser& u : options.users)
                if (u.type == 0) {
                    name = u.name;
                    break;
                }
        for (const ServerUser& u : options.users)
            if (u.name == name && !client_->Login(u.name, u.password))
                return fail(QStringLiteral("login as %1 failed: %2").arg(name, client_->LastError()));
    }
    return true;
}

void ScintServerProcess::Stop() {
    client_.reset();
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(15000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    // The last output is fetched before the process object goes, since it could not be read
    // afterwards.
    Output();
    process_.reset();
}

// Only asks the server to end and returns at once; process_ stays, so that WaitForExit can follow
// and Output can still be read.
void ScintServerProcess::Terminate() {
    if (process_) process_->terminate();
}

bool ScintServerProcess::WaitForExit() {
    if (!process_) return true;
    // The state is asked first because waitForFinished returns false for a process that has
    // already ended.
    const bool ended = process_->state() == QProcess::NotRunning || process_->waitForFinished(::scint::test::kWaitMs);
    Output();
    return ended;
}

std::unique_ptr<ServerBackend> ScintServerProcess::NewClient() const {
    return std::make_unique<ServerBackend>(QStringLiteral("127.0.0.1"), port_);
}

// ---- a Firebird server of the test's own ----

namespace {
const char* const kFirebirdLibDir = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
}

FirebirdServerProcess::FirebirdServerProcess() = default;

FirebirdServerProcess::~FirebirdServerProcess() { Stop(); }

QString FirebirdServerProcess::Executable() {
    const QString exe = QStringLiteral("/usr/sbin/firebird");
    return QFileInfo(exe).isExecutable() ? exe : QString();
}

QString FirebirdServerProcess::DatabaseName(const QString& file) const {
    return QStringLiteral("127.0.0.1/%1:%2").arg(port_).arg(dir_.filePath(file));
}

// Name=value pairs in the form WithPairs takes, fit for ServerStartOptions::environment. Each
// Start makes a new password, so ask after it.
QStringList FirebirdServerProcess::ClientEnvironment() const {
    return {QStringLiteral("ISC_USER=SYSDBA"), QStringLiteral("ISC_PASSWORD=") + password_};
}

bool FirebirdServerProcess::Start(QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (Executable().isEmpty()) return fail(QStringLiteral("/usr/sbin/firebird is not installed"));
    if (qEnvironmentVariableIsSet("SCINT_KEEP_FIREBIRD")) dir_.setAutoRemove(false);
    if (!dir_.isValid()) return fail(QStringLiteral("no temporary folder"));
    Stop();
    const QString root = dir_.filePath(QStringLiteral("root"));
    const QString lock = dir_.filePath(QStringLiteral("lock"));
    const QString security = dir_.filePath(QStringLiteral("security3.fdb"));
    QDir().mkpath(root);
    QDir().mkpath(lock);
    // FIREBIRD will point to the private root, so what the engine looks for there is linked in
    // from the installed package.
    for (const char* name : {"plugins", "intl", "firebird.msg"}) {
        const QString target = QLatin1String(kFirebirdLibDir) + u'/' + QLatin1String(name);
        // Making a link fails when the name is taken, as on a second Start in the same folder; a
        // link that is there and leads somewhere is accepted.
        if (!QFile::link(target, root + u'/' + QLatin1String(name)) && !QFileInfo::exists(root + u'/' + QLatin1String(name)))
            return fail(QStringLiteral("cannot link %1").arg(target));
    }
    port_ = FreePort();
    if (port_ == 0) return fail(QStringLiteral("no free port"));
    password_ = QStringLiteral("fb%1").arg(QDateTime::currentMSecsSinceEpoch() % 1000000);
    QFile conf(root + QStringLiteral("/firebird.conf"));
    if (!conf.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write firebird.conf"));
    // Each arg call fills the lowest marker left, so port_ is given twice: for %1 and, after the
    // security database, for %3. The port in IpcName keeps the name apart from that of other
    // Firebird servers on the host.
    conf.write(QStringLiteral("RemoteServicePort = %1\n"
                              "RemoteBindAddress = 127.0.0.1\n"
                              "SecurityDatabase = %2\n"
                              "ServerMode = Super\n"
                              "Providers = Remote,Engine12,Loopback\n"
                              "AuthServer = Srp\n"
                              "UserManager = Srp\n"
                              "IpcName = scint_test_%3\n")
                   .arg(port_)
                   .arg(security)
                   .arg(port_)
                   .toUtf8());
    // Closing writes the buffered text out; isql and the server both find this file through
    // FIREBIRD.
    conf.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD"), root);
    env.insert(QStringLiteral("FIREBIRD_LOCK"), lock);
    // Credentials inherited from the tester's environment must not reach isql or the server.
    env.remove(QStringLiteral("ISC_USER"));
    env.remove(QStringLiteral("ISC_PASSWORD"));

    // The security database, made by the embedded engine under this root: it holds the one
    // account, SYSDBA, with a password of this run.
    QProcess isql;
    isql.setProcessEnvironment(env);
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA")});
    isql.write(QStringLiteral("CREATE DATABASE '%1';\nCREATE USER SYSDBA PASSWORD '%2' USING PLUGIN Srp;\nCOMMIT;\nQUIT;\n")
                   .arg(security, password_)
                   .toUtf8());
    isql.closeWriteChannel();
    // The file is looked for as well as the exit code, so a run that ended normally without making
    // the database still counts as failed.
    if (!isql.waitForFinished(::scint::test::kWaitMs) || isql.exitCode() != 0 || !QFileInfo::exists(security))
        return fail(QStringLiteral("security database not made: %1").arg(QString::fromUtf8(isql.readAll())));

    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setProcessEnvironment(env);
    process_->start(Executable(), {});
    if (!process_->waitForStarted(10000)) return fail(QStringLiteral("firebird did not start"));
    QDeadlineTimer deadline(::scint::test::kWaitMs);
    for (;;) {
        if (Listening(port_)) break;
        if (process_->state() != QProcess::Running)
            return fail(QStringLiteral("firebird ended: %1").arg(QString::fromUtf8(process_->readAll())));
        if (deadline.hasExpired()) return fail(QStringLiteral("firebird does not listen"));
        // Serves as the pause between two tries, at most 100 ms, and lets QProcess notice that the
        // server has ended, which the state check above depends on.
        process_->waitForReadyRead(100);
    }
    return true;
}

void FirebirdServerProcess::Stop() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(15000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
}

}  // namespace scint::test
