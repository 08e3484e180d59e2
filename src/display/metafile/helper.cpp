// scint-metafile: converts one metafile to SVG for the workstation, in a process of its own.
// The converting libraries parse outside files in C; a damaged file that makes them crash,
// loop or swallow memory ends this process, not the workstation with its unsaved page.
//
//   scint-metafile emf                    < file.emf > picture.svg
//   scint-metafile wmf [L T R B W H]      < file.wmf > picture.svg
//
// L T R B: the picture's frame in libwmf's device units, mapped onto W x H pixels; without
// them the drawing's own bounds are taken. Exit status 0 with the SVG on standard output, 1
// when the library cannot read the file, 2 for a wrong call.
#include "display/metafile/metafileconvert.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define SCINT_HELPER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCINT_HELPER_ASAN 1
#endif
#endif
#ifndef SCINT_HELPER_ASAN
#define SCINT_HELPER_ASAN 0
#endif

namespace {

// A conversion of the largest file the workstation hands over takes well under a second;
// a file that keeps the library busy for a minute is one it loops on.
constexpr rlim_t kCpuSeconds = 60;

constexpr bool kSanitized = SCINT_HELPER_ASAN != 0;

void Limit(int resource, rlim_t soft, rlim_t hard) {
    rlimit l{soft, hard};
    setrlimit(resource, &l);
}

bool ReadAll(int fd, std::string* out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out->append(buf, static_cast<size_t>(n));
        if (out->size() > scint::metafile::kMaxMetafileBytes) return false;
    }
}

bool WriteAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Number(const char* text, double* v) {
    char* end = nullptr;
    errno = 0;
    *v = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

#if SCINT_HELPER_ASAN
// What the libraries keep to the end of a one-shot process is no leak worth an exit status.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) {
    // The workstation blocks its termination signals to read them through a descriptor; the
    // CPU limit's signal must reach this process.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    signal(SIGXCPU, SIG_DFL);
    Limit(RLIMIT_CPU, kCpuSeconds, kCpuSeconds + 5);
    Limit(RLIMIT_CORE, 0, 0);
    // The address-space limit would stop the sanitizers' shadow memory from being mapped.
    if (!kSanitized) Limit(RLIMIT_AS, rlim_t{2} << 30, rlim_t{2} << 30);

    // What the libraries print on their own must not end up inside the SVG.
    const int out = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    if (out < 0 || devnull < 0 || dup2(devnull, STDOUT_FILENO) < 0) return 2;

    if (argc < 2) return 2;
    const std::string kind = argv[1];
    scint::metafile::WmfFrame frame;
    if (kind == "wmf" && argc == 8) {
        double v[6];
        for (int i = 0; i < 6; ++i)
            if (!Number(argv[2 + i], &v[i])) return 2;
        if (!(v[4] >= 1 && v[5] >= 1 && v[4] <= 1e6 && v[5] <= 1e6)) return 2;
        frame.known = true;
        frame.left = v[0];
        frame.top = v[1];
        frame.right = v[2];
        frame.bottom = v[3];
        frame.width = static_cast<unsigned>(v[4]);
        frame.height = static_cast<unsigned>(v[5]);
    } else if (!((kind == "wmf" || kind == "emf") && argc == 2)) {
        return 2;
    }

    std::string input;
    if (!ReadAll(STDIN_FILENO, &input) || input.empty()) return 1;
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    std::string svg;
    const bool ok = kind == "emf" ? scint::metafile::EmfToSvg(data, input.size(), &svg)
                                  : scint::metafile::WmfToSvg(data, input.size(), frame, &svg);
    if (!ok) return 1;
    return WriteAll(out, svg) ? 0 : 1;
}
