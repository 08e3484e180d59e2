// scint-metafile: renders one metafile's drawing for the workstation, in a process of its own.
// The converting libraries parse outside files in C; a damaged file that makes them crash,
// loop or swallow memory ends this process, not the workstation with its unsaved page. The
// SVG they write and the renderer's tree of it stay here too: the workstation gets pixels,
// at most a picture of the picture limit.
//
//   scint-metafile emf|wmf MAXPIXELS BW BH W H L T FW FH CPU  < file > picture
//
// MAXPIXELS: the most pixels the picture may have (the side limit applies as well). BW BH: the
// largest size the page can show the picture at, 0 0 for none (see RenderedPictureSize). W H: the
// picture's own size in pixels, 0 0 when a Windows metafile gives none (its drawing's bounds
// then count). L T FW FH: the picture's frame in the converter's units (see
// metafilepicture.h). CPU: the seconds of processor time it may take, 1 to 600: past them it
// ends, refusing the drawing as too slow (RenderFault::TooSlow). The answer and the exit status
// are laid out in metafilerender.h.
#include "display/metafile/metafilerender.h"

#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/processlimits.h"

namespace {

using namespace scint::metafile;

// The memory the libraries and the renderer may use: fuzz_metafile runs under the same.
constexpr rlim_t kAddressSpace = rlim_t{2} << 30;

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
        if (out->size() > kMaxMetafileBytes) return false;
    }
}

bool WriteAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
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
    return errno == 0 && end != text && *end == '\0' && std::isfinite(*v);
}

void Put32(char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(v >> (8 * i));
}

uint32_t Word(double v) { return v >= double(UINT32_MAX) ? UINT32_MAX : v > 0 ? uint32_t(std::llround(v)) : 0; }

// The processor time given is used up: the drawing is refused as too slow to draw in it.
void OutOfTime(int) { _exit(kFaultStatus + int(RenderFault::TooSlow)); }

}  // namespace

#if SCINT_ASAN
// What the libraries keep to the end of a one-shot process is no leak worth an exit status.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) {
    // The workstation blocks its termination signals to read them through a descriptor; the
    // CPU limit's signal and the workstation's kill must reach this process.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    // Until the call says how long it may take: no longer than any call may ask.
    signal(SIGXCPU, &OutOfTime);
    scint::LimitResource(RLIMIT_CPU, 600, 605);
    scint::LimitResource(RLIMIT_CORE, 0, 0);
    scint::LimitAddressSpace(kAddressSpace);

    // What the libraries print on their own must not end up inside the picture.
    const int out = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    if (out < 0 || devnull < 0 || dup2(devnull, STDOUT_FILENO) < 0) return kWrongCall;

    if (argc != 12) return kWrongCall;
    const std::string kind = argv[1];
    if (kind != "emf" && kind != "wmf") return kWrongCall;
    double v[10];
    for (int i = 0; i < 10; ++i)
        if (!Number(argv[2 + i], &v[i])) return kWrongCall;
    const double limit = double{kMaxPictureSide} * kMaxPictureSide;
    auto side = [](double s) { return s >= 0 && s <= 1e9; };
    if (!(v[0] >= 1 && v[0] <= limit && side(v[1]) && side(v[2]) && side(v[3]) && side(v[4]))) return kWrongCall;
    if (!(v[9] >= 1 && v[9] <= 600)) return kWrongCall;
    // The processor time is what the drawing is allowed, however busy the computer is; the
    // hard limit ends a process that does not end at the soft one.
    const auto cpu = static_cast<rlim_t>(std::ceil(v[9]));
    scint::LimitResource(RLIMIT_CPU, cpu, cpu + 2);
    Drawing drawing;
    drawing.emf = kind == "emf";
    drawing.maxpixels = static_cast<int64_t>(v[0]);
    drawing.box = QSize(static_cast<int>(v[1]), static_cast<int>(v[2]));
    drawing.size = QSize(static_cast<int>(v[3]), static_cast<int>(v[4]));
    drawing.frame = QRectF(v[5], v[6], v[7], v[8]);

    std::string input;
    if (!ReadAll(STDIN_FILENO, &input) || input.empty()) return kFaultStatus + int(RenderFault::Unreadable);

    // Text is laid out with the fonts the workstation's own renderer would use: a GUI
    // application without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    char* qargv[] = {argv[0], nullptr};
    QGuiApplication app(qargc, qargv);
    // Qt takes the user's locale for the C library too; the converting libraries print the
    // SVG's numbers with printf, which would then write "10,5" for 10.5 in a German locale.
    setlocale(LC_NUMERIC, "C");

    QSize picturesize;
    RenderFault fault = RenderFault::None;
    RenderNotes notes;
    const QImage picture = RenderDrawing(reinterpret_cast<const unsigned char*>(input.data()), input.size(), drawing,
                                         &picturesize, &fault, &notes);
    if (picture.isNull()) {
        if (notes.costly.part != CostlyPart::None) {
            // What costs too much, for the refusal the user reads.
            const Costly& c = notes.costly;
            char record[kCostlyBytes];
            std::memcpy(record, kCostlyMagic, 4);
            Put32(record + 4, uint32_t(c.part));
            Put32(record + 8, Word(double(c.count)));
            Put32(record + 12, Word(c.part == CostlyPart::BitmapPixels ? c.times / 1000 : c.times));
            WriteAll(out, record, sizeof record);
        }
        return kFaultStatus + int(fault == RenderFault::None ? RenderFault::Unreadable : fault);
    }
    std::string().swap(input);

    char head[kPictureHeaderBytes];
    std::memcpy(head, kPictureMagic, 4);
    Put32(head + 4, uint32_t(picture.width()));
    Put32(head + 8, uint32_t(picture.height()));
    Put32(head + 12, uint32_t(picturesize.width()));
    Put32(head + 16, uint32_t(picturesize.height()));
    Put32(head + 20, uint32_t(std::min<size_t>(notes.bitmapsleftout, UINT32_MAX)));
    if (!WriteAll(out, head, sizeof head)) return kFaultStatus + int(RenderFault::Unreadable);
    for (int y = 0; y < picture.height(); ++y)
        if (!WriteAll(out, reinterpret_cast<const char*>(picture.constScanLine(y)), size_t(picture.width()) * 4))
            return kFaultStatus + int(RenderFault::Unreadable);
    return 0;
}
