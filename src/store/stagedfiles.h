#pragma once
// The files a save keeps in the data folder for a moment, and the start-up clean-up's view of
// them (used by the catalogue's saves and its clean-up only). Every such name is hidden and
// carries its writer (FileOwner) from the moment the file is made:
//
//   .ID.ext~OWNER~XXXXXXXX.part      a dataset file being written (staged)
//   .set~OWNER~XXXXXXXX.tmp|.set|.discard
//                                    the set file of a save of several datasets: being written,
//                                    to be published, to be undone
//   .ID.ext~OWNER~XXXXXXXX.deleting  a dataset file whose row is being deleted
//   .clock~OWNER~XXXXXXXX.probe      the clean-up's probe of the folder's clock
//
// OWNER is FileOwner::Token() (fields separated by '~'), XXXXXXXX eight random letters and digits.
// A set file names its entries in a text of its version; earlier versions named
// their files ".ID.ext.XXXXXXXX.part" and ".set-XXXXXXXX.set" without an owner; their clean-up
// touches only names of those two forms, so it leaves these alone during an upgrade.
#include "platform/fileowner.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QString>
#include <QVariant>
#include <optional>

namespace scint::staging {

enum class Kind { Part, Journal, Set, Probe };

// A name of one of the forms above, taken apart.
struct OwnName {
    Kind kind = Kind::Part;
    QString fileName;                // the dataset's file name (parts and journals)
    QString ownerText;               // as it stands in the name
    std::optional<FileOwner> owner;  // nothing when ownerText names no owner this program can read
    QString random;
    QString suffix;                  // ".part", ".deleting", ".tmp", ".set", ".discard", ".probe"
};
std::optional<OwnName> ParseName(const QString& name);
// The same name with another owner (a clean-up taking an abandoned file over).
QString NameWithOwner(const OwnName& n, const FileOwner& owner);
QString NameWithSuffix(const OwnName& n, const QString& suffix);
// A name of an earlier version's staged or set file.
bool IsEarlierVersionName(const QString& name);

// Prefixes and suffixes for CreateUniqueFile / RenameToUniqueName.
QString PartPrefix(const QString& fileName, const FileOwner& owner);
QString JournalPrefix(const QString& fileName, const FileOwner& owner);
QString SetPrefix(const FileOwner& owner);
QString ProbePrefix(const FileOwner& owner);
inline const QString kPart = QStringLiteral(".part");
inline const QString kJournal = QStringLiteral(".deleting");
inline const QString kSetTemp = QStringLiteral(".tmp");
inline const QString kSetLive = QStringLiteral(".set");
inline const QString kSetDiscard = QStringLiteral(".discard");
inline const QString kProbe = QStringLiteral(".probe");

// A Dataset ID that can name a file in the data directory on its own.
bool PlainId(const QString& id);
// A text column as the catalogue's readers take it: without trailing blanks and control characters.
QString RightTrimmed(const QVariant& v);

// What a file is now, by its path (not followed): whether it is there, and which file it is.
struct FileNow {
    bool exists = false;
    bool regular = false;
    qint64 size = 0;
    quint64 inode = 0;
    qint64 modifiedNs = 0;
};
FileNow LookAt(const QString& path);
// The same file as one looked at before: the same inode and size, or (where a file system numbers
// its files anew) the same size and time of last change. Two missing files are the same.
bool SameFile(const FileNow& now, const FileNow& then);

// One staged file of a set as its set file records it: what it is to become, the row the commit
// writes for it (and the commit's id, the mark that row carries), and what it replaces, so that
// neither a writer nor a clean-up ever puts it over a later save.
struct SetEntry {
    QString part;      // file name of the staged file
    QString fileName;  // the dataset's file name
    QString oldFileName;  // the file it replaces: fileName for a new dataset, another for a retype
    QString id;
    QString studyId;
    QString name;
    QString oldName;
    int type = 0;
    int oldType = 0;
    QDateTime time;     // the row's time as the commit writes it
    QDateTime oldTime;  // the row's time before (a dataset written again)
    // The commit's id, the mark of the row it writes (rowcommit.h); empty in a set file of the
    // version before, whose commits marked a row by its time to the millisecond.
    QString mark;
    QString oldMark;    // the row's mark before (a dataset written again; empty: none)
    bool isNew = false;
    FileNow staged;     // the staged file as it was synced
    FileNow replaced;   // the file at oldFileName when the set was recorded (none for a new dataset)
    // Where the folder kept no time set on the staged file and it has the replaced file's size and
    // time: a hash of its whole content (StagedHash), by which alone it is told from that file
    // where the folder numbers its files anew. Empty otherwise.
    QByteArray stagedHash;

    bool Retypes() const { return !isNew && fileName != oldFileName; }
};
// A set file's text. `catalogue`: the identity of the catalogue the set is committed to
// (Backend::CatalogueIdentity), on a line of its own after the first; none when it is empty (the
// catalogue keeps none), as in the set files of the version before. An entry with a stagedHash
// carries it as one field more at the end of its line.
QByteArray SetText(const QList<SetEntry>& entries, const QString& catalogue = QString());
// False for anything but a whole set file of this version; *catalogue gets the catalogue it names
// (empty: none).
bool ParseSetText(const QByteArray& text, QList<SetEntry>* entries, QString* catalogue = nullptr);
// Why a finished set file cannot be read whole, as a note says it: "cannot be read (…)" where its
// open or a read failed (error, an errno), else "is empty", "is cut short" (its text lacks its last
// line) or "is damaged" (whole, but an entry cannot be read). Empty for a whole set file of this
// version or the version before, and for an earlier version's (whose clean-up handles it).
QString SetFault(const QByteArray& text, int error = 0);
// The catalogue a set file of this version names, read from its beginning (also of one cut short
// while it was written); empty when it names none.
QString CatalogueNamedBy(const QByteArray& text);
// A set file of a version before the one before (whose clean-up handles it).
bool IsEarlierSetText(const QByteArray& text);
// The staged files a set file of any version names.
QStringList PartsNamedBy(const QByteArray& text);

// A file the clean-up found, read whole (never through a link, never waiting on a FIFO); empty
// (*error: the errno of its open or of a read, EFBIG beyond kMostFoundFileBytes) when it cannot be
// opened or read.
inline constexpr qint64 kMostFoundFileBytes = qint64(16) << 20;
QByteArray ReadFoundFile(const QString& path, int* error = nullptr);
// A dataset file as long as its header says, by its path. *unread: the errno where it is there but
// its header could not be read (0 otherwise): false then says nothing of the file.
bool WholeByHeader(const QString& path, int* unread = nullptr);
// The hash of a file's whole content (SHA-256, hexadecimal), by its path or of the open fd at path
// (read from its start); empty when it cannot be read.
QByteArray StagedHash(const QString& path);
QByteArray StagedHash(int fd, const QString& path);

// The least length a dataset file has whose header is whole and whose data are all there, as
// far as its header tells; false when the file does not hold it.
bool HoldsWhatItsHeaderSays(int fd, qint64 size);

}  // namespace scint::staging
