#pragma once
// scint-server's HTTP face in the test's own process, on a loopback port, over a catalogue
// that answers from memory: for the rules of connections, sessions and logins, which are the
// HTTP face's and not the database's, with limits a test can set and read back.
#include "catalogueserver.h"
#include "store/passwords.h"
#include "store/serverbackend.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace scint::test {

class MemoryStore : public server::ServerStore {
public:
    // Users; a password hashed with the fewest rounds the server takes.
    void AddUser(const QString& name, const QString& password, int type = 1) {
        server::UserRecord u;
        u.name = name;
        u.type = type;
        u.fullname = name;
        u.hash = HashPassword(password, kPasswordMinIterations);
        std::lock_guard lock(mutex_);
        users_.append(u);
    }

    ResultSet Query(const Statement&) override {
        ResultSet rs;
        rs.columns = {QStringLiteral("Study ID")};
        rs.rows = {{QStringLiteral("S1")}};
        return rs;
    }
    bool Exec(const Statement&, QString*) override { return true; }
    ResultSet QueryFree(const Statement&, bool* refused) override {
        *refused = true;
        return ResultSet::Failed(QStringLiteral("No free SQL here"));
    }
    bool ExecFree(const Statement&, QString* error, bool* refused) override {
        *refused = true;
        *error = QStringLiteral("No free SQL here");
        return false;
    }
    bool HasProvider(const QString&) const override { return false; }
    ResultSet GetProvider(const QString&) override { return ResultSet::Failed(QStringLiteral("No provider")); }
    int ApplyUpdates(const QString&, const QList<RowChange>& changes, QString*) override { return int(changes.size()); }
    RowCommitAnswer CommitRows(const RowCommit&) override {
        return RowCommitAnswer::Fail(QStringLiteral("No dataset rows here"));
    }
    qint64 NextDatasetNumber(QString*) override { return ++next_; }
    std::optional<server::UserRecord> FindUser(const QString& name, QString*) override {
        std::lock_guard lock(mutex_);
        for (const server::UserRecord& u : users_)
            if (u.name == name) return u;
        return std::nullopt;
    }
    std::optional<QList<server::UserRecord>> ListUsers(QString*) override {
        std::lock_guard lock(mutex_);
        return users_;
    }
    bool WriteUsers(const QList<server::UserWrite>&, QString* error) override {
        *error = QStringLiteral("Users are fixed here");
        return false;
    }

private:
    std::mutex mutex_;
    QList<server::UserRecord> users_;
    std::atomic<qint64> next_{0};
};

// Serves on a thread of its own from construction to destruction.
class InProcessServer {
public:
    InProcessServer(server::ServerStore& store, server::ServerOptions options) : server_(store, std::move(options)) {
        port_ = server_.Bind("127.0.0.1", 0);
        if (port_ > 0) thread_ = std::thread([this] { server_.Listen(); });
    }
    ~InProcessServer() {
        server_.Stop();
        if (thread_.joinable()) thread_.join();
    }
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

    int Port() const { return port_; }
    server::CatalogueServer& Server() { return server_; }
    std::unique_ptr<ServerBackend> NewClient() const {
        return std::make_unique<ServerBackend>(QStringLiteral("127.0.0.1"), port_);
    }

private:
    server::CatalogueServer server_;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace scint::test
