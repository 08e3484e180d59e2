#pragma once
// A removal the data folder refuses (an I/O error of a network share), for the tests of what a
// save leaves when it cannot remove a file: while a predicate is set, unlink() of a path it
// accepts fails with EIO, in this process and every library it loads (QFile::remove included).
#include <QString>
#include <functional>

namespace scint::cattest {

void SetUnlinkFault(std::function<bool(const QString& path)> fails);

struct UnlinkFaultScope {
    explicit UnlinkFaultScope(std::function<bool(const QString& path)> fails) { SetUnlinkFault(std::move(fails)); }
    ~UnlinkFaultScope() { SetUnlinkFault({}); }
    UnlinkFaultScope(const UnlinkFaultScope&) = delete;
    UnlinkFaultScope& operator=(const UnlinkFaultScope&) = delete;
};

}  // namespace scint::cattest
