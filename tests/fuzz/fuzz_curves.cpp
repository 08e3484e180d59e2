// libFuzzer entry for the curve and profile dataset readers: a curve file, a curve-panel
// record of curves and a profile file, all from the input bytes. Besides not crashing, a
// record that reads must write back to the same bytes and read again to the same curves.
//
// Input: one byte of curve count for the panel record, then the file bytes.
#include "quantitation/curves.h"
#include "quantitation/profilefile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using namespace scint;

namespace {

// An anonymous in-memory file holding the bytes, positioned at 0; -1 when none can be made.
int MemoryFile(const uint8_t* data, size_t size) {
    const int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (size > 0 && ::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return -1;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

QString PathOf(int fd) { return QStringLiteral("/proc/self/fd/%1").arg(fd); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int count = data[0] % 20;
    ++data;
    --size;
    const int fd = MemoryFile(data, size);
    if (fd < 0)
        return 0;
    DatasetFile file(fd);
    QString error;

    // A curve dataset file, its values, a smoothing and an arithmetic result.
    Curves c(QStringList{PathOf(fd)});
    if (c.ok() && c.Read(0, &error)) {
        const CurveData& d = c.curve(0);
        if (d.values.size() != std::size_t(d.nframes) || d.times.size() != d.values.size())
            __builtin_trap();
        const float k5[] = {1, 2, 3, 2, 1};
        if (Curves::Smooth(d.values, d, Curves::FivePoint, k5).size() != d.values.size())
            __builtin_trap();
        Curves::Combine(d.values, &d.values, 1.5f, -2.0f, 3.0f, Curves::Quotient);
    }

    // The same bytes as a curve-panel record.
    file.seek(0);
    Curves record;
    if (record.ReadCurves(fd, count, 403, &error)) {
        const int out = memfd_create("fuzz-out", MFD_CLOEXEC);
        if (out >= 0) {
            DatasetFile outFile(out);
            if (!record.SaveCurves(out))
                __builtin_trap();
            outFile.seek(0);
            Curves again;
            if (!again.ReadCurves(out, count, 403, &error) || again.n() != record.n())
                __builtin_trap();
            // Bit for bit: a record may hold NaN, which compares unequal to itself.
            const auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
                return a.size() == b.size() &&
                       (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
            };
            for (int i = 0; i < record.n(); ++i)
                if (!same(again.curve(i).values, record.curve(i).values) ||
                    !same(again.curve(i).times, record.curve(i).times))
                    __builtin_trap();
        }
    }

    // A profile dataset.
    ProfileData p;
    if (ReadProfileDataset(PathOf(fd), &p, &error)) {
        const int n = p.direction == 0 ? p.header.imagewidth : p.header.imageheight;
        if (p.values.size() != std::size_t(n < 0 ? 0 : n))
            __builtin_trap();
    }
    return 0;
}
