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
    // given one file share it, as two servers of one site do.
    QString database;
    // Added with "scint-server adduser" before the server starts.
    QList<ServerUser> users;
    // With usePassword: the default client logs in as this user (by name; empty = the first
    // administrator of `users`, or nobody).
    QString loginAs;
};

// The built scint-server (SCINT_BINARY_DIR/server/scint-server).
QString ScintServerExecutable();

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs scint-server with the arguments and the given standard input; waits up to 60 s.
ProcessResult RunScintServer(const QStringList& args, const QByteArray& input = {});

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

    int Port() const { return port_; }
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
