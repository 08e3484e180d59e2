#pragma once
// A file whose reads fail from some offset on (a bad sector, an I/O error of a network share),
// or that ends there before the size it reports (cut short while read), for the tests of what a
// reader does then: while a fault is set, read() of that file (told by its device and inode,
// whatever descriptor or name it is opened by) gives the bytes before the offset and, from
// there, fails with EIO or gives nothing, in this process and every library it loads (QFile
// included). After `times` such reads the file reads whole again, so that a reader that keeps
// asking ends, and the test can count what it asked.
#include <QString>

namespace scint::cattest {

enum class ReadFault { Fails, EndsEarly };

// False when the file cannot be found.
bool SetReadFault(const QString& path, qint64 offset, ReadFault how, int times);
void ClearReadFault();
// The reads at or beyond the offset since the fault was set.
int FaultedReads();

struct ReadFaultScope {
    ReadFaultScope(const QString& path, qint64 offset, ReadFault how, int times) {
        set = SetReadFault(path, offset, how, times);
    }
    ~ReadFaultScope() { ClearReadFault(); }
    ReadFaultScope(const ReadFaultScope&) = delete;
    ReadFaultScope& operator=(const ReadFaultScope&) = delete;
    bool set = false;
};

}  // namespace scint::cattest
