#pragma once
// What the benchmarks that time a Python reference beside our code share.
//
// Each such benchmark runs both sides in every repetition, one after the other, so that a
// change of the machine's load during the run falls on both alike; the reference is timed
// inside the interpreter (its start and imports not counted). The reference is a child of
// the benchmark and inherits its environment, so both sides run under the same allocator
// settings (glibc's malloc tunables, MALLOC_* variables or a preloaded allocator); the run's
// context names them ("allocator").
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace scint::bench {

// The allocator settings that this process and its references run under.
inline std::string AllocatorSettings() {
    std::string s;
    for (const char* name : {"GLIBC_TUNABLES", "MALLOC_ARENA_MAX", "MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_",
                             "MALLOC_TOP_PAD_", "LD_PRELOAD"})
        if (const char* v = std::getenv(name); v && *v) {
            if (!s.empty()) s += ' ';
            s.append(name).append("=").append(v);
        }
    return s.empty() ? "glibc malloc, default settings" : s;
}
// Internal to the one source of each benchmark that includes this, so that it is made at start.
[[maybe_unused]] static const bool kAllocatorContext = (benchmark::AddCustomContext("allocator", AllocatorSettings()), true);

// A temporary file holding the given bytes, removed with the object.
class TempFile {
public:
    TempFile(const void* data, size_t bytes) {
        char name[] = "/tmp/scint-bench-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        path_ = name;
        ok_ = write(fd, data, bytes) == ssize_t(bytes);
        close(fd);
    }
    ~TempFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool ok_ = false;
};

// Runs the system's python3 on `script` with `args` (no shell between); its standard output
// when it exits with status 0, else nothing.
inline std::optional<std::string> RunPython(const std::string& script, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    std::vector<std::string> words{"/usr/bin/python3", script};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[65536];
    for (ssize_t n; started && (n = read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0) text.append(buffer, size_t(n));
        else if (errno != EINTR) break;
    close(out[0]);
    int status = 0;
    if (!started) return std::nullopt;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// The wall-clock seconds of f().
template <typename F>
double WallSeconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace scint::bench
