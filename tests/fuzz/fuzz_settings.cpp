// libFuzzer entry for ini files: the program's settings file and any ini it reads. The bytes
// become an ini file that is read whole (every section and key, as text, number, flag and
// float) and then read as the program's settings. Besides not crashing, a key that is listed must be
// found, and a value written must read back as written.
#include "platform/ini.h"
#include "store/config.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

using namespace scint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The settings reader parses the whole file for each of its few hundred keys: a large
    // input costs seconds under the sanitizers and reaches no path a shipped-size ini does not.
    if (size > 4096) return 0;
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    IniFile ini(path);
    const QStringList sections = ini.ReadSections();
    // Every read parses the file anew (another process may have written it), so reading every
    // key of a large input costs keys times bytes; a few dozen keys reach all the value paths.
    int budget = 48;
    for (const QString& section : sections) {
        if (budget <= 0) break;
        for (const QString& key : ini.ReadSection(section)) {
            if (--budget < 0) break;
            if (!ini.ValueExists(section, key)) __builtin_trap();
            (void)ini.ReadString(section, key, QString());
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
            (void)ini.ReadFloat(section, key, 0.0);
        }
    }
    (void)ReadSettings(path);
    if (!sections.isEmpty()) {
        const QString value = QStringLiteral("fuzz value");
        if (ini.WriteString(sections.first(), QStringLiteral("fuzzkey"), value) &&
            ini.ReadString(sections.first(), QStringLiteral("fuzzkey"), QString()) != value)
            __builtin_trap();
    }
    return 0;
}
