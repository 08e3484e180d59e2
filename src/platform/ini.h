#pragma once
// Ini files with the semantics of the Windows private-profile functions, which every
// setting of the workstation was written for: case-insensitive sections and keys, keys in
// file order, values kept raw ("279,140" and "c:\scint" stay whole), one pair of surrounding
// quotes stripped, and writes made in place so the user's order and comments survive.
// Every call re-reads the file, as the profile functions did, so an edit made by another
// program (Setup opens the ini in an editor) is seen at the next read.
#include <QString>
#include <QStringList>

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

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Keys of one section in file order (first spelling wins for duplicates).
    QStringList ReadSection(const QString& section) const;
    QStringList ReadSections() const;

    // Writes go straight to the file; an existing key keeps its place and line, a new key is
    // appended at the end of its section, a new section at the end of the file.
    // Return false when the file could not be written.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int value);
    bool DeleteKey(const QString& section, const QString& key);
    bool EraseSection(const QString& section);

private:
    QString path_;
};

}  // namespace scint
