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
// OWNER is FileOwner::Token(), XXXXXXXX eight random letters and digits. Earlier versions named
// their files ".ID.ext.XXXXXXXX.part" and ".set-XXXXXXXX.set" without an owner; their clean-up
// touches only names of those two forms, so it leaves these alone during an upgrade.
#include "platform/fileowner.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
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

// One staged file of a set as its set file records it: what it is to become, and the file it
// was when the set file was written (so that a clean-up tells a target that already is it).
struct SetEntry {
    QString part;      // file name of the staged file
    QString fileName;  // the dataset's file name
    QString oldFileName;
    QString id;
    QString studyId;
    QString name;
    int type = 0;
    int oldType = 0;
    QDateTime time;
    qint64 size = 0;
    bool isNew = false;
    bool renewTime = true;
    quint64 inode = 0;
    qint64 modifiedNs = 0;
};
QByteArray SetText(const QList<SetEntry>& entries, bool grouped);
// False for anything but a whole set file of this version.
bool ParseSetText(const QByteArray& text, QList<SetEntry>* entries, bool* grouped);

// What a file is now, by its path (not followed): whether it is there and is that staged file.
struct FileNow {
    bool exists = false;
    bool regular = false;
    qint64 size = 0;
    quint64 inode = 0;
    qint64 modifiedNs = 0;
};
FileNow LookAt(const QString& path);
// The file a set entry recorded: the same inode and size, or (where a file system numbers its
// files anew) the same size and time of last change.
bool IsRecordedFile(const FileNow& f, const SetEntry& e);

// The least length a dataset file has whose header is whole and whose data are all there, as
// far as its header tells; false when the file does not hold it.
bool HoldsWhatItsHeaderSays(int fd, qint64 size);

}  // namespace scint::staging
