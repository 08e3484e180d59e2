#pragma once
// Starts the real scint-server executable for a test: a fresh catalogue database in a
// temporary folder, a free loopback port chosen by the server itself (--port 0, the port is
// read from its first line of output), and a connected ServerBackend. The process is
// stopped when the object goes away.
#include "store/serverbackend.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace scint::test {

struct ServerUser {
    QString name;
    QString password;
    int type = 1;  // 0 administrator, 1 default user
    QString fullname;
};

struct ServerStartOptions {
    bool usePassword = false;
    bool allowFreeSql = false;
    bool allowAutologin = false;
    // The database file; empty: scint.fdb in this object's own temporary folder. Two servers
    // given one file share it, as two servers of one site do. May name a database on a
    // Firebird server ("127.0.0.1/PORT:/path"); `environment` then carries its account.
    QString database;
    QStringList environment;  // NAME=VALUE pairs added to the server's environment
    // Database attachments of the server: few, so that a sanitizer build starts quickly.
    int dbConnections = 2;
    // --free-sql-seconds; 0: the server's default.
    int freeSqlSeconds = 0;
    // --threads (requests run at once); 0: the server's default.
    int httpThreads = 0;
    // Added with "scint-server adduser" before the server starts.
    QList<ServerUser> users;
    // With usePassword: the default client logs in as this user (by name; empty = the first
    // administrator of `users`, or nobody).
    QString loginAs;
};

// A Firebird server process of a test's own: its root folder (configuration, security
// database with the SYSDBA account, lock files) in a temporary folder, listening on a free
// loopback port. Stopped when the object goes away.
class FirebirdServerProcess {
public:
    FirebirdServerProcess();
    ~FirebirdServerProcess();
    FirebirdServerProcess(const FirebirdServerProcess&) = delete;
    FirebirdServerProcess& operator=(const FirebirdServerProcess&) = delete;

    // The server executable, empty when Firebird's server package is not installed.
    static QString Executable();
    bool Start(QString* error);
    void Stop();

    int Port() const { return port_; }
    QString Folder() const { return dir_.path(); }
    // "127.0.0.1/PORT:<absolute path>" for a file in this server's folder.
    QString DatabaseName(const QString& file) const;
    // ISC_USER and ISC_PASSWORD for scint-server.
    QStringList ClientEnvironment() const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    QString password_;
    int port_ = 0;
};

// One raw HTTP exchange with a server on 127.0.0.1, as any program (or web page) could make.
struct Raw {
    int status = 0;  // 0: no answer
    QByteArray body;
    std::string retryAfter;
};
struct RawOptions {
    QString token;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};
Raw RawPost(int port, const std::string& path, const QByteArray& body, const RawOptions& options);
Raw RawPost(int port, const std::string& path, const QByteArray& body, const QString& token = {});
Raw RawGet(int port, const std::string& path, const QString& token = {});
// "/datasnap/rest/TServerMethods1/<name>"
std::string Method(const char* name);
QByteArray StatementBody(const Statement& st);

// The built scint-server (SCINT_BINARY_DIR/server/scint-server).
QString ScintServerExecutable();
// The free SQL process a server started (its child "scint-server free-sql-worker"); 0: none.
qint64 FreeSqlWorkerPid(qint64 serverPid);

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs scint-server with the arguments and the given standard input; waits up to 60 s.
ProcessResult RunScintServer(const QStringList& args, const QByteArray& input = {},
                             const QStringList& environment = {});

class ScintServerProcess {
public:
    ScintServerProcess();
    ~ScintServerProcess();
    ScintServerProcess(const ScintServerProcess&) = delete;
    ScintServerProcess& operator=(const ScintServerProcess&) = delete;

    // Adds the users, starts the server and waits until EchoString answers.
    bool Start(const ServerStartOptions& options = {}, QString* error = nullptr);
    // Stops the process (SIGTERM, then SIGKILL after a grace time). Idempotent.
    void Stop();
    bool IsRunning() const;
    // Sends SIGTERM and returns at once.
    void Terminate();
    // Waits (up to the tests' bound) for the process to end by itself; false when it did not.
    bool WaitForExit();

    int Port() const { return port_; }
    // The server's process ID; 0 when it is not running.
    qint64 Pid() const;
    QString DatabasePath() const;
    QString Folder() const { return dir_.path(); }
    // Everything the server printed so far (stdout and stderr).
    QByteArray Output();

    // A new client of this server (no session yet).
    std::unique_ptr<ServerBackend> NewClient() const;
    // The client made at start (logged in as ServerStartOptions::loginAs when logins are on).
    ServerBackend& Client() { return *client_; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<ServerBackend> client_;
    QByteArray output_;
    QString database_;
    int port_ = 0;
};

}  // namespace scint::test
