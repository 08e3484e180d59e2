#pragma once
// Free SQL (an administrator's maintenance query) runs in a process of its own, a second
// scint-server started as "scint-server free-sql-worker", with one attachment as the
// restricted database user.
//
// Its time limit ends a statement by cancelling it in the engine, and the embedded Firebird
// 3 engine does not survive every cancel: a statement cancelled while the engine evaluates an
// index condition joined by OR to a slow subquery (`WHERE "Study ID" = 'X' OR (SELECT ...) < 0`)
// dies with SIGSEGV inside the engine, query or change alike. In the server process that took
// the catalogue away from every workstation; in the worker it ends that one statement: its
// transaction was never committed, so nothing of it is kept, the server answers that the
// statement was stopped, and a new worker takes the next one.
//
// Protocol on the worker's standard input and output: frames of an 8-byte little-endian
// length and that many bytes. The server sends the connection first (database, user,
// password, time limit; the password never goes on a command line) and the worker answers
// once its attachment is open; then one request at a time, each answered by one reply.
#include "store/backend.h"
#include "store/firebirddb.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace scint::server {

// What the answer to a stopping server's statements says.
inline constexpr const char* kFreeSqlStopping = "The server is stopping";
// The answer to a statement ended by the time limit.
QString FreeSqlTimedOut(std::chrono::seconds limit);

enum class FreeSqlKind { Query, Change };

// How one free statement ended.
struct FreeSqlAnswer {
    bool ok = false;
    bool refused = false;  // a statement of a type that may not run there (it did not run)
    QString error;
    ResultSet rows;        // a query's rows
};

// Ends free statements that run too long, and the one that runs when the worker stops, by
// cancelling them on their attachment: the engine stops the statement's work where it is (a
// lock wait included) and the statement fails, its changes not kept.
class FreeSqlWatch {
public:
    enum class End { Ran, TimedOut, Stopped };

    // How a statement is ended on an attachment, and how a cancel that came too late is
    // taken back (FirebirdDb's by default).
    struct Control {
        std::function<void(unsigned attachment)> cancel;
        std::function<void(unsigned attachment)> clear;
    };
    // Test seams: beforeDisarm runs after the statement returned and before the watch lets go
    // of it (a cancel may come in between); cancelled runs on the watch's thread after it sent
    // a cancel.
    struct Seams {
        std::function<void()> beforeDisarm;
        std::function<void()> cancelled;
    };

    explicit FreeSqlWatch(Control control = {}, Seams seams = {});
    ~FreeSqlWatch();
    FreeSqlWatch(const FreeSqlWatch&) = delete;
    FreeSqlWatch& operator=(const FreeSqlWatch&) = delete;

    struct Run {
        bool started = false;  // false: the worker stops, the statement did not run
        bool ok = false;       // what the statement returned
        End end = End::Ran;    // Ran, or why a cancel was sent
    };
    // Runs statement (on the attachment's thread) and cancels it once it runs past limit.
    // A cancel that arrives as the statement finishes leaves its result standing, and is
    // taken back before the attachment's next call.
    Run Watch(unsigned attachment, std::chrono::steady_clock::duration limit, const std::function<bool()>& statement);
    // The statement that runs now is cancelled, and no other starts. Any thread.
    void Stop();

private:
    struct Entry {
        unsigned attachment;
        std::chrono::steady_clock::time_point deadline;
        End end;
    };
    using Ticket = std::list<Entry>::iterator;
    void Loop();

    Control control_;
    Seams seams_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<Entry> running_;
    bool stopping_ = false;
    bool quit_ = false;
    std::thread thread_;
};

// One attachment's free statements under the time limit (in the worker process). A change
// runs in a transaction of its own, committed only once the watch has let go of it and the
// statement succeeded; a failed or cancelled one is rolled back.
class FreeSqlRunner {
public:
    FreeSqlRunner(FirebirdDb& db, std::chrono::seconds limit, FreeSqlWatch::Seams seams = {});
    FreeSqlAnswer Run(FreeSqlKind kind, const Statement& st);
    void Stop() { watch_.Stop(); }

private:
    FirebirdDb& db_;
    std::chrono::seconds limit_;
    FreeSqlWatch watch_;
};

// The worker process: reads the connection and then requests from standard input, answers on
// standard output. SIGTERM (and SIGINT, SIGHUP) cancels the statement that runs and refuses
// the rest. Returns the exit code.
int FreeSqlWorkerMain();

// The server's side: starts the worker process, hands it one statement at a time and waits
// for its answer, and starts a new worker when one has ended.
class FreeSqlWorker {
public:
    FreeSqlWorker(QString program, FirebirdConnection restricted, std::chrono::seconds limit);
    ~FreeSqlWorker();
    FreeSqlWorker(const FreeSqlWorker&) = delete;
    FreeSqlWorker& operator=(const FreeSqlWorker&) = delete;

    // Starts the worker and waits until its attachment is open.
    bool Start(QString* error);
    FreeSqlAnswer Run(FreeSqlKind kind, const Statement& st);
    // The server stops: the statement that runs is cancelled, and no other starts. Any thread.
    void Stop();

private:
    bool StartLocked(QString* error);
    // Ends the worker: with kill set at once, else it is given a few seconds to leave.
    void EndLocked(bool kill, int* status = nullptr);

    QString program_;
    FirebirdConnection conn_;
    std::chrono::seconds limit_;
    std::mutex runMutex_;      // one statement at a time: the worker has one attachment
    std::mutex processMutex_;  // pid_ for Stop
    pid_t pid_ = -1;
    int toWorker_ = -1;
    int fromWorker_ = -1;
    std::atomic<bool> stopping_{false};
};

}  // namespace scint::server
