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
// password, time limit, answer cap; the password never goes on a command line nor in the
// environment) and the worker answers once its attachment is open; then one request at a
// time, each answered by one reply (a change's reply after a notice that its commit begins).
//
// The worker is bounded: an address-space limit of its own, a cap on what a query may
// answer (checked row by row as they are fetched, so a cross join stops at the cap instead of
// filling the memory of the worker, the server and the workstation), and the time limit
// covers the whole statement, its rows read and its answer encoded: an answer ready past the
// limit is not sent, and the server waits only a few seconds past the limit for any answer.
// Started by hand with nothing on its input, it ends after a few seconds.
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

// The most a free query may answer. A larger answer is not sent: the worker, the server and
// the workstation would each hold it whole (the rows, and their text on the wire).
struct FreeSqlCap {
    qint64 bytes = qint64(64) << 20;  // the rows as the wire carries them
    qint64 rows = 1000000;            // each row costs a hundred bytes or so beside its text
};
// The answer to a query whose rows pass the cap (rows: the row count passed it, else the bytes).
QString FreeSqlTooLarge(const FreeSqlCap& cap, bool rows);
// The address space the worker may map: the engine, its threads' stacks and allocator arenas,
// and an answer up to the cap held twice (rows and wire text). It maps about 190 MB when it
// starts and about 400 MB at most on answers at either cap.
inline constexpr quint64 kFreeSqlAddressSpace = quint64(2) << 30;
// How long a worker started by hand (or by a server that never writes) waits for its first
// frame before it ends.
inline constexpr std::chrono::seconds kFreeSqlFirstFrameWait{5};
// How far past the time limit a statement may come back and still count as in time: one that
// ended as its cancel came. A change later than that is rolled back, not committed, and a
// query's answer ready later is not sent.
inline constexpr std::chrono::seconds kFreeSqlLateness{1};
// A worker that has not answered this long after the time limit is ended by the server: its
// cancel did not reach the engine, or it is stuck. Unless it said that a change's commit has
// begun: that is waited for.
inline constexpr std::chrono::seconds kFreeSqlAnswerGrace{3};

enum class FreeSqlKind { Query, Change };

// How one free statement ended.
struct FreeSqlAnswer {
    bool ok = false;
    bool refused = false;  // a statement of a type that may not run there (it did not run)
    QString error;
    ResultSet rows;        // a query's rows
    QByteArray encoded;    // in the worker: a query's rows as they go to the server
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
        // Runs in FreeSqlRunner once a query's answer is encoded, before it is held against
        // the time limit.
        std::function<void()> encoded;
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
// statement succeeded in time; a failed, cancelled or late one is rolled back. A query's rows
// are held against the cap as they are fetched, and its answer is encoded and held against
// the cap and the time limit before it is given back.
class FreeSqlRunner {
public:
    FreeSqlRunner(FirebirdDb& db, std::chrono::seconds limit, FreeSqlWatch::Seams seams = {}, FreeSqlCap cap = {});
    FreeSqlAnswer Run(FreeSqlKind kind, const Statement& st);
    void Stop() { watch_.Stop(); }
    // Called as a change's commit begins (the worker tells the server, which from then on
    // waits for the commit's end instead of ending the process past the limit).
    void OnCommit(std::function<void()> committing) { committing_ = std::move(committing); }

private:
    FirebirdDb& db_;
    std::chrono::seconds limit_;
    FreeSqlCap cap_;
    FreeSqlWatch::Seams seams_;
    FreeSqlWatch watch_;
    std::function<void()> committing_;
};

// The worker process: reads the connection and then requests from standard input, answers on
// standard output. SIGTERM (and SIGINT, SIGHUP) cancels the statement that runs and refuses
// the rest. Returns the exit code.
int FreeSqlWorkerMain();

// The server's side: starts the worker process, hands it one statement at a time and waits
// for its answer, and starts a new worker when one has ended. The worker gets only the
// environment it needs to find the engine (never the server's ISC_USER / ISC_PASSWORD: its
// own account comes through its input).
class FreeSqlWorker {
public:
    FreeSqlWorker(QString program, FirebirdConnection restricted, std::chrono::seconds limit, FreeSqlCap cap = {});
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
    FreeSqlCap cap_;
    std::mutex runMutex_;      // one statement at a time: the worker has one attachment
    std::mutex processMutex_;  // pid_ for Stop
    pid_t pid_ = -1;
    int toWorker_ = -1;
    int fromWorker_ = -1;
    std::atomic<bool> stopping_{false};
};

}  // namespace scint::server
