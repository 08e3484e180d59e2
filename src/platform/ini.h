#pragma once
// Ini files with the semantics of the Windows private-profile functions, which every
// setting of the workstation was written for: case-insensitive sections and keys, keys in
// file order, values kept raw ("279,140" and "c:\scint" stay whole), one pair of surrounding
// quotes stripped, and writes made in place so the user's order and comments survive.
// Every call re-reads the file, as the profile functions did, so an edit made by another
// program (Setup opens the ini in an editor) is seen at the next read.
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

namespace scint {

class IniFile {
public:
    explicit IniFile(QString path);

    const QString& FileName() const { return path_; }

    // A missing file, section or key gives the default.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // The leading integer of the value (C `atoi` style, blanks skipped, optional sign);
    // a missing key or a value that does not start with a number gives the default.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    // A value that begins with a number (C locale, '.' as the decimal point) gives that
    // number; anything else, or a missing key, gives the default.
    double ReadFloat(const QString& section, const QString& key, double def) const;

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Keys of one section in file order (first spelling wins for duplicates).
    QStringList ReadSection(const QString& section) const;
    QStringList ReadSections() const;

    // Writes go straight to the file; an existing key keeps its place and line, a new key is
    // appended at the end of its section, a new section at the end of the file.
    // Return false when the file could not be written (a missing directory is not created)
    // or the section or key name could not be read back as itself (a line break, a key with
    // '=' or one that begins with '[' or ';'); a line break in a value becomes a blank.
    // A Windows-1252 file stays Windows-1252 unless a value needs characters it lacks.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int value);
    bool WriteBool(const QString& section, const QString& key, bool value);  // "1" / "0"
    bool DeleteKey(const QString& section, const QString& key);
    bool EraseSection(const QString& section);

private:
    QString path_;
};

// Whether a settings file can serve at all. Missing: there is no such file. Unreadable: it is
// there but cannot be read (a directory, no permission, a read error); *reason gets the
// system's words. Empty: it holds no key at all (nothing, or only blank lines, comments and
// section headers), so every setting would silently be its default.
enum class IniFileState { Usable, Missing, Unreadable, Empty };
IniFileState CheckIniFile(const QString& path, QString* reason = nullptr);

// Settings read once: a parsed copy of an ini file, kept until the settings are loaded again
// (ForgetAll, at start-up) or this program writes the file (IniFile forgets its copy then).
// Code that runs per image or per page object reads its settings here, never from the file.
// Reads have the semantics of IniFile's.
class IniSnapshot {
public:
    // The copy of that file (read now when there is none); an empty path gives an empty copy.
    static std::shared_ptr<const IniSnapshot> Of(const QString& path);
    static void ForgetAll();
    static void Forget(const QString& path);
    // How many times a file was read into a copy (tests, benchmarks).
    static int Reads();

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;

private:
    // Case-folded section name -> case-folded key -> value; the first section of a name and the
    // first key of a section count, as for IniFile.
    QHash<QString, QHash<QString, QString>> values_;
};

}  // namespace scint
