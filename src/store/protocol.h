#pragma once
// Processing protocols stored by name in the protocol table (name, date of the last change,
// legacy file name, protocol text), and the relation of study kinds to the up to ten
// protocols their processing window offers.
//
// A protocol text is 8-bit (Windows-1252) text, every line followed by CR LF, stored as it is.
#include "store/backend.h"
#include "store/providerrows.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <array>

namespace scint {

class Protocol {
public:
    // The table is read when the object is made. The date format comes from settings().
    explicit Protocol(Backend& backend);

    bool Open() { return rows_.Open(); }

    int GetNbrProtocols();
    // items: "name\tdate" per row in table order, names: the names; returns the count.
    int GetProtocolList(QStringList* items, QStringList* names);
    // The names alone, in table order.
    QStringList GetProtocolNames();
    // True when a row's right-trimmed name equals name exactly.
    bool Exists(const QString& name);

    // The stored text of the protocol (empty, and *found false, when there is none).
    QByteArray GetProtocolBytes(const QString& name, bool* found = nullptr);
    // The text as lines (CR LF or LF separated, decoded from Windows-1252).
    QStringList GetProtocolText(const QString& name, bool* found = nullptr);
    // Stores the lines (each followed by CR LF) as the protocol's text and renews its date.
    // False when there is no such protocol or the store refused it.
    bool SaveProtocolText(const QStringList& lines, const QString& name);
    bool SaveProtocolBytes(const QByteArray& text, const QString& name);
    // A protocol of that name exists: 0 when overwrite is 0; else its date is renewed (the
    // text stays) and 1. None: a new row with no text, 1. -1 when the store refused it.
    int CreateProtocol2(const QString& name, int overwrite);
    // Stores the whole file as the protocol's text. An existing protocol is left alone
    // when replace is 0. A new one gets a generated legacy file name. False when nothing
    // was stored (the file could not be read, the store refused, or replace was 0).
    bool ImportProtocol(const QString& name, const QString& path, int replace);
    // Writes the protocol's text to the file, byte for byte. False when there is no such
    // protocol or the file cannot be written.
    bool ExportProtocol(const QString& name, const QString& path);
    // Deletes the protocol; false when there is none or the store refused.
    bool DeleteProtocol(const QString& name);
    // protocolDir joined with the protocol's legacy file name (as a safe file name); the
    // directory alone when the protocol has none or does not exist.
    QString GetProtocolFilename(const QString& name, const QString& protocolDir);

    // The legacy file name of an imported protocol made at `seconds` since the epoch: the
    // first 8 digits, a point and the ninth. Equal to *last means "wait and try again".
    static QString LegacyFileName(qint64 seconds);

    const QString& Name() const { return name_; }
    const QString& FileName() const { return fileName_; }
    int DateFormat = 1;

private:
    ProviderRows rows_;
    QString name_;
    QString fileName_;
};

// The study kinds and their protocols (table "studyprotocols").
class StudyProtocols {
public:
    static constexpr int kProtocols = 10;
    static constexpr int kStudyNameWidth = 99;
    static constexpr int kProtocolNameWidth = 255;

    explicit StudyProtocols(Backend& backend);

    QString Studyname;
    std::array<QString, kProtocols> Protocol;  // Protocol1 .. Protocol10; empty = none

    // The study name of every study (one entry per study, as stored); returns the count.
    int GetStudyList(QStringList* list);
    // Every study kind that has a row, sorted.
    QStringList GetStudyKinds();
    // 1 and the fields filled when the study kind has a row (a NULL column leaves its
    // field), 0 otherwise.
    int GetStudyProtocols(const QString& studyName);
    // Writes the ten protocol names into the study kind's row.
    bool UpdateStudyProtocols(const QString& studyName);
    // Inserts the study name and the ten protocol names as a new row, unless the study kind
    // has a row already (its stored values are then loaded).
    bool CreateStudyProtocols(const QString& studyName);
    bool DeleteStudyProtocols(const QString& studyName);
    // The protocols the "Run" menu offers: the names up to the first empty one.
    QStringList OfferedProtocols() const;

private:
    Backend& backend_;
};

}  // namespace scint
