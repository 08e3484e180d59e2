#include "server_fixture.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

namespace scint::test {

QString ScintServerExecutable() {
    return QStringLiteral(SCINT_BINARY_DIR "/server/scint-server");
}

namespace {

// libfbclient keeps a few iconv handles to the end of the process; in a sanitizer build the
// leak checker would turn that into a failing exit code of the server.
QProcessEnvironment ServerEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asan.contains(QLatin1String("detect_leaks")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
    return env;
}

}  // namespace

ProcessResult RunScintServer(const QStringList& args, const QByteArray& input) {
    ProcessResult r;
    QProcess p;
    p.setProcessEnvironment(ServerEnvironment());
    p.start(ScintServerExecutable(), args);
    if (!p.waitForStarted(10000)) return r;
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

ScintServerProcess::ScintServerProcess() = default;

ScintServerProcess::~ScintServerProcess() { Stop(); }

QString ScintServerProcess::DatabasePath() const {
    return database_.isEmpty() ? dir_.filePath(QStringLiteral("scint.fdb")) : database_;
}

bool ScintServerProcess::IsRunning() const {
    return process_ && process_->state() == QProcess::Running;
}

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
    Stop();
    port_ = 0;
    output_.clear();
    database_ = options.database;
    for (const ServerUser& u : options.users) {
        QStringList args{QStringLiteral("adduser"), u.name, QStringLiteral("--type"),
                         QString::number(u.type), QStringLiteral("--db"), DatabasePath()};
        if (!u.fullname.isEmpty()) args << QStringLiteral("--fullname") << u.fullname;
        const ProcessResult r = RunScintServer(args, u.password.toUtf8() + '\n');
        if (r.exitCode != 0)
            return fail(QStringLiteral("adduser %1 failed: %2").arg(u.name, QString::fromUtf8(r.err)));
    }

    QStringList args{QStringLiteral("--db"), DatabasePath(), QStringLiteral("--bind"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")};
    if (options.usePassword) args << QStringLiteral("--use-password");
    if (options.allowFreeSql) args << QStringLiteral("--allow-free-sql");
    if (options.allowAutologin) args << QStringLiteral("--allow-autologin");
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setProcessEnvironment(ServerEnvironment());
    process_->start(ScintServerExecutable(), args);
    if (!process_->waitForStarted(10000))
        return fail(QStringLiteral("%1 did not start").arg(ScintServerExecutable()));

    static const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:([0-9]+)"));
    QDeadlineTimer deadline(60000);
    while (port_ == 0 && !deadline.hasExpired()) {
        if (process_->state() != QProcess::Running)
            return fail(QStringLiteral("scint-server ended: %1").arg(QString::fromUtf8(Output())));
        process_->waitForReadyRead(200);
        const auto m = listening.match(QString::fromUtf8(Output()));
        if (m.hasMatch()) port_ = m.captured(1).toInt();
    }
    if (port_ == 0) return fail(QStringLiteral("scint-server did not report its port"));

    client_ = NewClient();
    while (client_->EchoString(QStringLiteral("Scint")) != QLatin1String("Scint")) {
        if (deadline.hasExpired()) return fail(QStringLiteral("scint-server does not answer"));
        QThread::msleep(50);
    }
    if (options.usePassword) {
        QString name = options.loginAs;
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
    Output();
    process_.reset();
}

std::unique_ptr<ServerBackend> ScintServerProcess::NewClient() const {
    return std::make_unique<ServerBackend>(QStringLiteral("127.0.0.1"), port_);
}

}  // namespace scint::test
