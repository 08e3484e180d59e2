#include "freesqlworker.h"

#include "platform/processlimits.h"
#include "store/serverbackend.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace scint::server {

QString FreeSqlTimedOut(std::chrono::seconds limit) {
    return QStringLiteral("The SQL command ran longer than %1 seconds and was stopped").arg(qint64(limit.count()));
}

QString FreeSqlTooLarge(const FreeSqlCap& cap, bool rows) {
    if (rows)
        return QStringLiteral("The answer to the SQL command has more than %1 rows and was not sent; "
                              "ask for fewer rows (WHERE, FIRST)")
            .arg(cap.rows);
    return QStringLiteral("The answer to the SQL command is larger than %1 MB and was not sent; "
                          "ask for fewer rows or columns (WHERE, FIRST)")
        .arg(QString::number(double(cap.bytes) / double(1 << 20), 'g', 4));
}

namespace {

using Clock = std::chrono::steady_clock;

// The longest frames each side takes: the connection; a request (a statement within the
// server's bound on a request body); a reply (an answer within the cap, and its header).
constexpr quint64 kMaxConnectionFrame = 64 * 1024;
constexpr quint64 kMaxRequestFrame = quint64(80) << 20;
constexpr quint64 kReplyHeaderRoom = 64 * 1024;
// A frame's buffer grows by this much at most ahead of the bytes that came.
constexpr size_t kFrameChunk = size_t(1) << 20;
// How long the worker may take to open its attachment (a busy machine, a sanitizer build).
constexpr std::chrono::seconds kStartLimit{120};
// A commit that has begun is waited for this long (a busy disk): ended in the middle, it
// could be kept and yet answered as stopped.
constexpr std::chrono::seconds kCommitWait{120};

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool WriteFrame(int fd, const QByteArray& data) {
    char length[8];
    const quint64 n = quint64(data.size());
    for (int i = 0; i < 8; ++i) length[i] = char((n >> (8 * i)) & 0xff);
    return WriteAll(fd, length, sizeof length) && WriteAll(fd, data.constData(), size_t(data.size()));
}

enum class ReadEnd { Frame, Closed, TimedOut, TooLong };

// Reads n bytes, waiting until the deadline at most (without one, as long as it takes).
ReadEnd ReadAll(int fd, char* p, size_t n, const std::optional<Clock::time_point>& deadline) {
    while (n > 0) {
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return ReadEnd::TimedOut;
            pollfd pfd{fd, POLLIN, 0};
            const int r = ::poll(&pfd, 1, int(std::min<long long>(left, INT_MAX)));
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) continue;  // the deadline is looked at again
            if (r < 0) return ReadEnd::Closed;
        }
        const ssize_t got = ::read(fd, p, n);
        if (got < 0) {
            if (errno == EINTR) continue;
            return ReadEnd::Closed;
        }
        if (got == 0) return ReadEnd::Closed;
        p += got;
        n -= size_t(got);
    }
    return ReadEnd::Frame;
}

// A frame of at most max bytes. Its buffer grows as its bytes come, never to a length word
// ahead of them: a writer that names a large frame and sends nothing costs nothing.
ReadEnd ReadFrame(int fd, QByteArray* out, quint64 max, const std::optional<Clock::time_point>& deadline = std::nullopt) {
    unsigned char length[8];
    ReadEnd end = ReadAll(fd, reinterpret_cast<char*>(length), sizeof length, deadline);
    if (end != ReadEnd::Frame) return end;
    quint64 n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | length[i];
    if (n > max) return ReadEnd::TooLong;
    out->clear();
    while (quint64(out->size()) < n) {
        const qsizetype have = out->size();
        const qsizetype part = qsizetype(std::min<quint64>(kFrameChunk, n - quint64(have)));
        if (out->capacity() < have + part) out->reserve(std::min<qsizetype>(qsizetype(n), std::max(have + part, 2 * have)));
        out->resize(have + part);
        end = ReadAll(fd, out->data() + have, size_t(part), deadline);
        if (end != ReadEnd::Frame) return end;
    }
    return ReadEnd::Frame;
}

QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A message: a JSON header, a newline (compact JSON holds none), then a payload.
QByteArray Message(const QJsonObject& header, const QByteArray& payload = {}) {
    return Json(header) + '\n' + payload;
}

bool SplitMessage(const QByteArray& message, QJsonObject* header, QByteArray* payload) {
    const qsizetype newline = message.indexOf('\n');
    if (newline < 0) return false;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(message.left(newline), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return false;
    *header = doc.object();
    *payload = message.mid(newline + 1);
    return true;
}

QByteArray EncodeAnswer(const FreeSqlAnswer& a, FreeSqlKind kind) {
    QJsonObject h;
    h.insert(QStringLiteral("ok"), a.ok);
    h.insert(QStringLiteral("refused"), a.refused);
    h.insert(QStringLiteral("error"), a.error);
    return Message(h, a.ok && kind == FreeSqlKind::Query ? a.encoded : QByteArray());
}

// What one row adds to an encoded answer (its text and the comma before it), measured by the
// encoder itself.
qint64 EncodedRowBytes(const QVariantList& row) {
    static const qsizetype empty = wire::EncodeResultSet(ResultSet{}).size();
    ResultSet one;
    one.rows << row;
    return qint64(wire::EncodeResultSet(one).size() - empty) + 1;
}

// The environment the worker is started with, as "NAME=value" entries of this process's own:
// where the engine, its files and its configuration are, the locale and time zone, and a
// sanitizer build's settings. Nothing else of the server's, above all not its database
// account (ISC_USER, ISC_PASSWORD).
std::vector<QByteArray> WorkerEnvironment() {
    static const char* const kNames[] = {"PATH", "HOME", "TMPDIR", "TZ", "LANG", "LANGUAGE", "LC_ALL",
                                         "XDG_CACHE_HOME", "FIREBIRD", "FIREBIRD_LOCK", "FIREBIRD_TMP",
                                         "FIREBIRD_MSG", "LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                                         "LSAN_OPTIONS"};
    std::vector<QByteArray> out;
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        if (eq <= 0) continue;
        const QByteArray name = entry.left(eq);
        bool pass = name.startsWith("LC_");
        for (const char* n : kNames) pass = pass || name == n;
        if (pass) out.push_back(entry);
    }
    return out;
}

bool DecodeAnswer(const QByteArray& message, FreeSqlKind kind, FreeSqlAnswer* a) {
    QJsonObject h;
    QByteArray payload;
    if (!SplitMessage(message, &h, &payload) || !h.value(QStringLiteral("ok")).isBool()) return false;
    a->ok = h.value(QStringLiteral("ok")).toBool();
    a->refused = h.value(QStringLiteral("refused")).toBool();
    a->error = h.value(QStringLiteral("error")).toString();
    if (!a->ok) {
        a->rows = ResultSet::Failed(a->error);
        return true;
    }
    if (kind != FreeSqlKind::Query) return true;
    QString error;
    return wire::DecodeResultSet(payload, &a->rows, &error);
}

void CloseFd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The watch and the runner (worker process)
// ---------------------------------------------------------------------------------------

FreeSqlWatch::FreeSqlWatch(Control control, Seams seams) : control_(std::move(control)), seams_(std::move(seams)) {
    if (!control_.cancel) control_.cancel = [](unsigned a) { FirebirdDb::CancelOperation(a); };
    if (!control_.clear) control_.clear = [](unsigned a) { FirebirdDb::ClearCancel(a); };
    thread_ = std::thread([this] { Loop(); });
}

FreeSqlWatch::~FreeSqlWatch() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

FreeSqlWatch::Run FreeSqlWatch::Watch(unsigned attachment, Clock::duration limit,
                                      const std::function<bool()>& statement) {
    Run run;
    Ticket ticket;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return run;
        ticket = running_.insert(running_.end(), Entry{attachment, Clock::now() + limit, End::Ran});
    }
    wake_.notify_all();
    run.started = true;
    run.ok = statement();
    if (seams_.beforeDisarm) seams_.beforeDisarm();
    {
        // No cancel is sent once the entry is gone.
        std::lock_guard lock(mutex_);
        run.end = ticket->end;
        running_.erase(ticket);
    }
    // A cancel sent as the statement finished can reach the engine after its last check of
    // this call; the engine would then end the attachment's next call with it. Taken back
    // here, while the attachment is idle.
    if (run.end != End::Ran) control_.clear(attachment);
    return run;
}

void FreeSqlWatch::Stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Entry& e : running_) {
        if (e.end != End::Ran) continue;
        e.end = End::Stopped;
        control_.cancel(e.attachment);
        if (seams_.cancelled) seams_.cancelled();
    }
}

void FreeSqlWatch::Loop() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (Entry& e : running_) {
            if (e.end != End::Ran) continue;
            if (e.deadline <= now) {
                e.end = End::TimedOut;
                control_.cancel(e.attachment);
                if (seams_.cancelled) seams_.cancelled();
            } else {
                next = std::min(next, e.deadline);
            }
        }
        if (next == Clock::time_point::max()) wake_.wait(lock);
        else wake_.wait_until(lock, next);
    }
}

FreeSqlRunner::FreeSqlRunner(FirebirdDb& db, std::chrono::seconds limit, FreeSqlWatch::Seams seams, FreeSqlCap cap)
    : db_(db), limit_(limit), cap_(cap), seams_(seams), watch_({}, std::move(seams)) {}

FreeSqlAnswer FreeSqlRunner::Run(FreeSqlKind kind, const Statement& st) {
    const auto late = Clock::now() + limit_ + kFreeSqlLateness;
    FreeSqlAnswer a;
    const auto failed = [&](const QString& error) {
        a.ok = false;
        a.error = error;
        a.rows = ResultSet::Failed(error);
        a.encoded.clear();
        return a;
    };
    const unsigned attachment = db_.AttachmentHandle();
    // Without the handle nothing could end the statement.
    if (!attachment) return failed(QStringLiteral("Free SQL cannot be run under a time limit here"));
    const bool change = kind == FreeSqlKind::Change;
    // The change's own transaction: committed below, after the watch let go of it, so that no
    // cancel can meet the commit; rolled back when the statement failed or was cancelled.
    if (change && !db_.BeginTransaction()) return failed(db_.LastError());
    QString error;
    // The rows as they come: the fetch stops at the cap, before they fill the memory.
    qint64 rows = 0;
    qint64 bytes = 0;
    const FirebirdDb::RowCheck check = [&](const QVariantList& row) {
        if (++rows > cap_.rows) return FreeSqlTooLarge(cap_, true);
        bytes += EncodedRowBytes(row);
        return bytes > cap_.bytes ? FreeSqlTooLarge(cap_, false) : QString();
    };
    const FreeSqlWatch::Run run = watch_.Watch(attachment, limit_, [&] {
        if (change) {
            const bool ok = db_.ExecuteFree(st, &a.refused);
            if (!ok) error = db_.LastError();
            return ok;
        }
        a.rows = db_.QueryFree(st, &a.refused, false, check);
        if (!a.rows.ok) error = a.rows.error;
        return a.rows.ok;
    });
    if (!run.started) {
        if (change) db_.RollbackTransaction();
        return failed(QLatin1String(kFreeSqlStopping));
    }
    if (!run.ok) {
        if (change) db_.RollbackTransaction();
        // A statement that ended as the cancel came keeps its own answer.
        if (run.end == FreeSqlWatch::End::TimedOut) {
            a.refused = false;
            return failed(FreeSqlTimedOut(limit_));
        }
        if (run.end == FreeSqlWatch::End::Stopped) {
            a.refused = false;
            return failed(QLatin1String(kFreeSqlStopping));
        }
        return failed(error);
    }
    if (change) {
        // Back so late that the server may be about to end this process: not committed, so
        // that it never ends it in the middle of the commit.
        if (Clock::now() > late) {
            db_.RollbackTransaction();
            return failed(FreeSqlTimedOut(limit_));
        }
        if (committing_) committing_();
        if (!db_.CommitTransaction()) return failed(db_.LastError());
        a.ok = true;
        return a;
    }
    a.encoded = wire::EncodeResultSet(a.rows);
    if (seams_.encoded) seams_.encoded();
    if (a.encoded.size() > cap_.bytes) return failed(FreeSqlTooLarge(cap_, false));
    // The limit covers the answer too: one ready past it is not sent.
    if (Clock::now() > late) return failed(FreeSqlTimedOut(limit_));
    a.ok = true;
    return a;
}

// ---------------------------------------------------------------------------------------
// The worker process
// ---------------------------------------------------------------------------------------

int FreeSqlWorkerMain() {
    // Standard input and output carry the protocol alone: whatever a library prints goes to
    // standard error instead.
    const int in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (in < 0 || out < 0) return 1;
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
        ::close(devnull);
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);

    // A statement that swallows memory ends here, not in the machine's other work; a crash
    // leaves no core with the catalogue's rows in it.
    LimitAddressSpace(kFreeSqlAddressSpace);
    LimitResource(RLIMIT_CORE, 0, 0);

    // Blocked before the engine starts threads of its own, so only the thread below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The server writes the connection as it starts the process: one that does not come at
    // once will not come (the program was started by hand).
    QByteArray init;
    QJsonObject h;
    QByteArray unused;
    if (ReadFrame(in, &init, kMaxConnectionFrame, Clock::now() + kFreeSqlFirstFrameWait) != ReadEnd::Frame ||
        !SplitMessage(init, &h, &unused)) {
        std::fprintf(stderr, "scint-server free-sql-worker: no connection came on standard input; "
                             "this process is started by scint-server itself\n");
        return 1;
    }
    FirebirdConnection conn;
    conn.database = h.value(QStringLiteral("database")).toString();
    conn.user = h.value(QStringLiteral("user")).toString();
    conn.password = h.value(QStringLiteral("password")).toString();
    const std::chrono::seconds limit(std::max(1, h.value(QStringLiteral("seconds")).toInt()));
    FreeSqlCap cap;
    if (const qint64 bytes = qint64(h.value(QStringLiteral("answerBytes")).toDouble()); bytes > 0) cap.bytes = bytes;
    if (const qint64 rows = qint64(h.value(QStringLiteral("answerRows")).toDouble()); rows > 0) cap.rows = rows;

    FirebirdDb db;
    if (!db.Open(conn, false)) {
        QJsonObject r;
        r.insert(QStringLiteral("ok"), false);
        r.insert(QStringLiteral("error"), db.LastError().isEmpty() ? QStringLiteral("Database not open") : db.LastError());
        WriteFrame(out, Message(r));
        return 1;
    }
    int code = 0;
    {
        FreeSqlRunner runner(db, limit, {}, cap);
        runner.OnCommit([out] { WriteFrame(out, Message(QJsonObject{{QStringLiteral("committing"), true}})); });
        std::atomic<bool> leaving{false};
        std::thread signalThread([&] {
            for (;;) {
                int sig = 0;
                if (sigwait(&stopSignals, &sig) != 0 || leaving.load()) return;
                runner.Stop();
            }
        });
        QJsonObject ready;
        ready.insert(QStringLiteral("ok"), true);
        if (WriteFrame(out, Message(ready))) {
            for (;;) {
                QByteArray request;
                // The server closed its end: it stops, or it ended this worker.
                if (ReadFrame(in, &request, kMaxRequestFrame) != ReadEnd::Frame) break;
                QJsonObject rh;
                QByteArray body;
                Statement st;
                QString error;
                FreeSqlAnswer answer;
                const bool query = SplitMessage(request, &rh, &body) && rh.value(QStringLiteral("kind")).toString() == u"query";
                const FreeSqlKind kind = query ? FreeSqlKind::Query : FreeSqlKind::Change;
                request.clear();
                if (rh.isEmpty() || !wire::DecodeStatement(body, &st, &error)) {
                    answer.error = error.isEmpty() ? QStringLiteral("Invalid request") : error;
                } else {
                    answer = runner.Run(kind, st);
                }
                answer.rows = {};  // the encoded rows go to the server, not these
                if (!WriteFrame(out, EncodeAnswer(answer, kind))) {
                    code = 1;
                    break;
                }
            }
        } else {
            code = 1;
        }
        leaving = true;
        pthread_kill(signalThread.native_handle(), SIGTERM);
        signalThread.join();
    }
    db.Close();
    return code;
}

// ---------------------------------------------------------------------------------------
// The server's side
// ---------------------------------------------------------------------------------------

FreeSqlWorker::FreeSqlWorker(QString program, FirebirdConnection restricted, std::chrono::seconds limit, FreeSqlCap cap)
    : program_(std::move(program)), conn_(std::move(restricted)), limit_(limit), cap_(cap) {
    // A worker that has ended must fail a write to it, not end the server with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

FreeSqlWorker::~FreeSqlWorker() {
    std::lock_guard lock(runMutex_);
    EndLocked(false);
}

bool FreeSqlWorker::Start(QString* error) {
    std::lock_guard lock(runMutex_);
    if (toWorker_ >= 0) return true;
    return StartLocked(error);
}

bool FreeSqlWorker::StartLocked(QString* error) {
    if (program_.isEmpty()) {
        *error = QStringLiteral("no program to run it in");
        return false;
    }
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        for (int* fd : {&toChild[0], &toChild[1], &fromChild[0], &fromChild[1]}) CloseFd(fd);
        *error = QStringLiteral("no pipe for the free SQL process");
        return false;
    }
    // Everything the child needs is made before the fork: after it, only calls that are safe
    // in a copy of a threaded process.
    const QByteArray program = QFile::encodeName(program_);
    char arg0[] = "scint-server";
    char arg1[] = "free-sql-worker";
    char* const argv[] = {arg0, arg1, nullptr};
    std::vector<QByteArray> environment = WorkerEnvironment();
    std::vector<char*> envp;
    for (QByteArray& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(toChild[0], STDIN_FILENO) < 0 || ::dup2(fromChild[1], STDOUT_FILENO) < 0) ::_exit(127);
        // The server's sockets and database files stay with the server.
        if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
            for (int fd = 3; fd < 4096; ++fd) ::close(fd);
        // The worker ends with the server, however the server ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::execve(program.constData(), argv, envp.data());
        ::_exit(127);
    }
    CloseFd(&toChild[0]);
    CloseFd(&fromChild[1]);
    if (pid < 0) {
        CloseFd(&toChild[1]);
        CloseFd(&fromChild[0]);
        *error = QStringLiteral("the free SQL process could not be started");
        return false;
    }
    {
        std::lock_guard lock(processMutex_);
        pid_ = pid;
    }
    toWorker_ = toChild[1];
    fromWorker_ = fromChild[0];
    if (stopping_) ::kill(pid, SIGTERM);

    QJsonObject init;
    init.insert(QStringLiteral("database"), conn_.database);
    init.insert(QStringLiteral("user"), conn_.user);
    init.insert(QStringLiteral("password"), conn_.password);
    init.insert(QStringLiteral("seconds"), qint64(limit_.count()));
    init.insert(QStringLiteral("answerBytes"), double(cap_.bytes));
    init.insert(QStringLiteral("answerRows"), double(cap_.rows));
    QByteArray reply;
    QJsonObject h;
    QByteArray unused;
    if (!WriteFrame(toWorker_, Message(init)) ||
        ReadFrame(fromWorker_, &reply, kMaxConnectionFrame, Clock::now() + kStartLimit) != ReadEnd::Frame ||
        !SplitMessage(reply, &h, &unused) || !h.value(QStringLiteral("ok")).toBool()) {
        const QString why = h.value(QStringLiteral("error")).toString();
        EndLocked(true);
        *error = why.isEmpty() ? QStringLiteral("the free SQL process did not start") : why;
        return false;
    }
    return true;
}

void FreeSqlWorker::EndLocked(bool kill, int* status) {
    pid_t pid;
    {
        std::lock_guard lock(processMutex_);
        pid = pid_;
        pid_ = -1;
    }
    // The worker leaves when its input ends.
    CloseFd(&toWorker_);
    CloseFd(&fromWorker_);
    if (pid <= 0) return;
    int st = 0;
    if (!kill) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            const pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) {
                if (status) *status = st;
                return;
            }
            if (Clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (status) *status = st;
}

FreeSqlAnswer FreeSqlWorker::Run(FreeSqlKind kind, const Statement& st) {
    FreeSqlAnswer a;
    const auto failed = [&](const QString& error) {
        a = FreeSqlAnswer{};
        a.error = error;
        a.rows = ResultSet::Failed(error);
        return a;
    };
    QString error;
    const QByteArray statement = wire::EncodeStatement(st, &error);
    if (statement.isEmpty()) return failed(error);
    QJsonObject h;
    h.insert(QStringLiteral("kind"), kind == FreeSqlKind::Query ? QStringLiteral("query") : QStringLiteral("change"));
    const QByteArray request = Message(h, statement);

    std::lock_guard lock(runMutex_);
    if (stopping_) return failed(QLatin1String(kFreeSqlStopping));
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (toWorker_ < 0 && !StartLocked(&error))
            return failed(QStringLiteral("Free SQL is not available: %1").arg(error));
        sent = WriteFrame(toWorker_, request);
        // A worker that ended between two statements never saw this one: a new one takes it.
        if (!sent) EndLocked(true);
    }
    if (!sent) return failed(QStringLiteral("Free SQL is not available: the free SQL process cannot be reached"));

    const auto started = Clock::now();
    QByteArray reply;
    const quint64 maxReply = quint64(cap_.bytes) + kReplyHeaderRoom;
    ReadEnd end = ReadFrame(fromWorker_, &reply, maxReply, started + limit_ + kFreeSqlAnswerGrace);
    QJsonObject notice;
    QByteArray none;
    if (end == ReadEnd::Frame && SplitMessage(reply, &notice, &none) && notice.value(QStringLiteral("committing")).toBool())
        end = ReadFrame(fromWorker_, &reply, maxReply, Clock::now() + kCommitWait);
    if (end == ReadEnd::Frame && DecodeAnswer(reply, kind, &a)) return a;

    // No answer: the worker ended with the statement (the engine failed under it, or it ran
    // out of the memory it may use), or it let the time limit pass. Its transaction was not
    // committed.
    int status = 0;
    EndLocked(true, &status);
    const bool late = Clock::now() - started >= limit_;
    if (end == ReadEnd::Frame || end == ReadEnd::TooLong) error = QStringLiteral("Invalid answer from the free SQL process");
    else if (stopping_) error = QLatin1String(kFreeSqlStopping);
    else if (late) error = FreeSqlTimedOut(limit_);
    else error = QStringLiteral("The database engine failed while running the SQL command");
    const QString how = end == ReadEnd::TimedOut ? QStringLiteral("did not answer and was ended")
                        : WIFSIGNALED(status)    ? QStringLiteral("ended with signal %1").arg(WTERMSIG(status))
                                                 : QStringLiteral("ended with code %1").arg(WEXITSTATUS(status));
    std::fprintf(stderr, "scint-server: the free SQL process %s while running a statement; the next one starts anew\n",
                 qPrintable(how));
    return failed(error);
}

void FreeSqlWorker::Stop() {
    stopping_ = true;
    std::lock_guard lock(processMutex_);
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

}  // namespace scint::server
