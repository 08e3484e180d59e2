/*
 * Names, records and recognises the files a save keeps in the data folder while it is under way.
 * ParseName takes a hidden name apart and the NameWith functions rebuild it, so a rename can
 * change owner or state and leave the rest alone. SetText turns entries into tab-separated lines
 * and ParseSetText checks them and gives them back; SetFault, PartsNamedBy and CatalogueNamedBy
 * also accept a text that fails that check. LookAt and SameFile tell whether a file on disk is
 * still the one an entry recorded. Making, renaming and deleting files is left to the callers.
 */
#include "store/stagedfiles.h"

#include "platform/binio.h"
#include "platform/files.h"
#include "store/datafolder.h"
#include "store/datasetfile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scint::staging {

namespace {

// '~'-separated fields (five or more); what they say is read by FileOwner::FromToken.
#define SCINT_OWNER "((?:[^~/]*~){4,}[^~/]*)"

// SetText writes this as the whole first line. Readers compare it together with its line end,
// since as a bare prefix it would also match a longer version number.
const QByteArray kSetMagic = "SCINT staged set 4";
// The version before marked a commit's rows by their time alone: read here, and its sets are
// finished or undone by that mark.
const QByteArray kTimeMarkedSetMagic = "SCINT staged set 3";
// The versions before those: their rows were not committed at one moment on every back end.
const QByteArray kEarlierSetMagic = "SCINT staged set ";
// A text is whole when this is its last line and a line end follows. A write that stopped sooner,
// even just before that line end, is told from a finished one by it.
const QByteArray kSetEnd = "end";
// The line after the first that names the set's catalogue.
const QByteArray kSetCatalogue = "catalogue\t";
// Twelve fields of names, types and times, then four for the staged file and four for the replaced
// one.
constexpr int kTimeMarkedSetFields = 20;
// The same twenty and the two marks. An entry with a hash has 23.
constexpr int kSetFields = 22;

// Tabs and line ends come out as %09 and %0A, so a study name that holds them can neither break
// the line nor shift the fields after it.
QByteArray Field(const QString& text) { return QUrl::toPercentEncoding(text); }
QString Unfield(const QByteArray& bytes) { return QUrl::fromPercentEncoding(bytes); }

}  // namespace

// The three patterns exclude each other by their suffixes, so the order of the tests does not
// matter. ".D1.img~a~b~c~d~e~Ab3dE9xZ.part" gives the file name "D1.img", the owner text
// "a~b~c~d~e" and the random part "Ab3dE9xZ". Neither file name nor owner may hold a slash, so a
// parsed name stays within one folder.
std::optional<OwnName> ParseName(const QString& name) {
    static const QRegularExpression dataset(QStringLiteral("^\\.([^~/]+)~" SCINT_OWNER "~([A-Za-z0-9]{8})(\\.part|\\.deleting)$"));
    static const QRegularExpression set(QStringLiteral("^\\.set~" SCINT_OWNER "~([A-Za-z0-9]{8})(\\.tmp|\\.set|\\.discard)$"));
    static const QRegularExpression probe(QStringLiteral("^\\.clock~" SCINT_OWNER "~([A-Za-z0-9]{8})(\\.probe)$"));
    OwnName n;
    QRegularExpressionMatch m = dataset.match(name);
    if (m.hasMatch()) {
        n.fileName = m.captured(1);
        n.ownerText = m.captured(2);
        n.random = m.captured(3);
        n.suffix = m.captured(4);
        // Parts and journals share one pattern; the suffix alone tells them apart.
        n.kind = n.suffix == kPart ? Kind::Part : Kind::Journal;
    } else if ((m = set.match(name)).hasMatch()) {
        n.kind = Kind::Set;
        n.ownerText = m.captured(1);
        n.random = m.captured(2);
        n.suffix = m.captured(3);
    } else if ((m = probe.match(name)).hasMatch()) {
        n.kind = Kind::Probe;
        n.ownerText = m.captured(1);
        n.random = m.captured(2);
        n.suffix = m.captured(3);
    } else {
        return std::nullopt;
    }
    // An owner that cannot be read does not fail the parse: the name is still one of these forms,
    // and the caller has to test owner before using it.
    n.owner = FileOwner::FromToken(n.ownerText);
    return n;
}

// Only ownerText is exchanged. The copy's owner member still holds the former owner, which does no
// harm here because NameWithSuffix builds from the text.
QString NameWithOwner(const OwnName& n, const FileOwner& owner) {
    OwnName o = n;
    o.ownerText = owner.Token();
    return NameWithSuffix(o, n.suffix);
}

// Puts ownerText back as it stood, so a name whose owner could not be read survives a change of
// suffix unaltered. Whether the suffix suits the kind is up to the caller.
QString NameWithSuffix(const OwnName& n, const QString& suffix) {
    switch (n.kind) {
    case Kind::Part:
    case Kind::Journal:
        return u'.' + n.fileName + u'~' + n.ownerText + u'~' + n.random + suffix;
    case Kind::Set:
        return QStringLiteral(".set~") + n.ownerText + u'~' + n.random + suffix;
    case Kind::Probe:
        return QStringLiteral(".clock~") + n.ownerText + u'~' + n.random + suffix;
    }
    return QString();
}

// Names of the present forms cannot match: they have '~' before the eight random characters where
// the old staged files have a dot, and ".set~" where the old set files have ".set-".
bool IsEarlierVersionName(const QString& name) {
    static const QRegularExpression part(QStringLiteral("^\\.(.+)\\.[A-Za-z0-9]{8}\\.part$"));
    static const QRegularExpression set(QStringLiteral("^\\.set-[A-Za-z0-9]{8}(\\.tmp|\\.set|\\.discard)$"));
    return part.match(name).hasMatch() || set.match(name).hasMatch();
}

// Ends in '~' so that the random characters can follow directly. Journals use the same prefix and
// differ in the suffix alone.
QString PartPrefix(const QString& fileName, const FileOwner& owner) {
    return u'.' + fileName + u'~' + owner.Token() + u'~';
}
QString JournalPrefix(const QString& fileName, const FileOwner& owner) { return PartPrefix(fileName, owner); }
QString SetPrefix(const FileOwner& owner) { return QStringLiteral(".set~") + owner.Token() + u'~'; }
QString ProbePrefix(const FileOwner& owner) { return QStringLiteral(".clock~") + owner.Token() + u'~'; }

// With neither dot nor slash allowed, an ID cannot lead out of the folder, and the first dot of
// "ID.ext" is surely where the ID ends. ParseSetText relies on this when it compares file names
// with the ID.
bool PlainId(const QString& id) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,16}$"));
    return re.match(id).hasMatch();
}

// Blanks at the front and within the text stay: " A B  " becomes " A B". A null value gives an
// empty string.
QString RightTrimmed(const QVariant& v) {
    QString s = v.toString();
    qsizetype n = s.size();
    while (n > 0 && (s[n - 1].isSpace() || s[n - 1] < u' ')) --n;
    s.truncate(n);
    return s;
}

namespace {

// Whether the file was a regular one is not written; ReadFileFields takes it as regular if it
// existed.
QList<QByteArray> FileFields(const FileNow& f) {
    return {f.exists ? "1" : "0", QByteArray::number(f.size), QByteArray::number(f.inode), QByteArray::number(f.modifiedNs)};
}

// The caller must have made sure that four fields start at `at`. On false, *out may be partly
// filled and is not to be used.
bool ReadFileFields(const QList<QByteArray>& f, int at, FileNow* out) {
    bool ok[3] = {};
    out->exists = f[at] == "1";
    out->regular = out->exists;
    out->size = f[at + 1].toLongLong(&ok[0]);
    out->inode = f[at + 2].toULongLong(&ok[1]);
    out->modifiedNs = f[at + 3].toLongLong(&ok[2]);
    return (f[at] == "1" || f[at] == "0") && ok[0] && ok[1] && ok[2];
}

// An invalid time becomes an empty field. ParseSetText accepts that for the old time, which a new
// dataset lacks, but not for the time the commit writes.
QByteArray TimeField(const QDateTime& t) { return t.isValid() ? t.toString(Qt::ISODateWithMs).toLatin1() : QByteArray(); }

}  // namespace

// Nothing is checked while writing: a list without entries, or an entry without a mark or a valid
// time, gives a text that ParseSetText turns down.
QByteArray SetText(const QList<SetEntry>& entries, const QString& catalogue) {
    QByteArray text = kSetMagic + '\n';
    if (!catalogue.isEmpty()) text += kSetCatalogue + Field(catalogue) + '\n';
    for (const SetEntry& e : entries) {
        QList<QByteArray> fields = {e.isNew ? "new" : "old",
                                    Field(e.part),
                                    Field(e.fileName),
                                    Field(e.oldFileName),
                                    Field(e.id),
                                    Field(e.studyId),
                                    Field(e.name),
                                    Field(e.oldName),
                                    QByteArray::number(e.type),
                                    QByteArray::number(e.oldType),
                                    TimeField(e.time),
                                    TimeField(e.oldTime)};
        // These land at fields 12 to 15, 16 to 19, 20 and 21, the positions ParseSetText reads by
        // number. A new field in between would need a new version line and count.
        fields << FileFields(e.staged) << FileFields(e.replaced) << Field(e.mark) << Field(e.oldMark);
        if (!e.stagedHash.isEmpty()) fields << e.stagedHash;
        text += fields.join('\t') + '\n';
    }
    return text + kSetEnd + '\n';
}

bool IsEarlierSetText(const QByteArray& text) {
    // Its first line whole: one cut short within it may be of this version.
    return text.startsWith(kEarlierSetMagic) && text.contains('\n') && !text.startsWith(kSetMagic + '\n') &&
           !text.startsWith(kTimeMarkedSetMagic + '\n');
}

// The tests go from the widest cause to the narrowest: an empty text also lacks its end line, so
// it has to be named before "is cut short" is considered. A text with its end line but no entries
// counts as damaged.
QString SetFault(const QByteArray& text, int error) {
    if (error) return QStringLiteral("cannot be read (%1)").arg(SystemErrorText(error));
    QList<SetEntry> entries;
    if (IsEarlierSetText(text) || ParseSetText(text, &entries)) return QString();
    if (text.isEmpty()) return QStringLiteral("is empty");
    if (!text.endsWith('\n' + kSetEnd + '\n')) return QStringLiteral("is cut short");
    return QStringLiteral("is damaged");
}

// Works on damaged and cut-short texts too, so the names are not checked here.
QStringList PartsNamedBy(const QByteArray& text) {
    QStringList parts;
    if (!text.startsWith(kEarlierSetMagic)) return parts;
    // Every version puts the staged file's name second on an entry's line.
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        // More than two fields means a tab follows the name, so a name cut off midway is left out.
        // It also passes over the catalogue line, which has just two.
        if (f.size() > 2) parts << Unfield(f[1]);
    }
    return parts;
}

// An empty result stands for an empty file as well as for a failure, so a caller who needs the
// difference has to pass error.
QByteArray ReadFoundFile(const QString& path, int* error) {
    const int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, error);
    if (fd < 0) return {};
    struct stat st;
    QByteArray text;
    // The errno is kept here because the close below may change it. EIO stands in where a failed
    // call left errno at 0, so that a failure is never taken for success.
    int failed = 0;
    // A set of many thousand datasets is read whole; a file beyond any set's size is no text to
    // read into memory, and says so rather than reading as one cut short.
    if (::fstat(fd, &st) != 0) failed = errno ? errno : EIO;
    else if (st.st_size > kMostFoundFileBytes) failed = EFBIG;
    else if (!ReadFileData(fd, path, qsizetype(st.st_size), &text)) failed = errno ? errno : EIO;
    ::close(fd);
    if (!failed) return text;
    // What came before a failed read is no text of the file.
    if (error) *error = failed;
    return {};
}

// False has two meanings, and unread separates them: 0 for a file that is missing or too short, an
// errno for one that could not be judged.
bool WholeByHeader(const QString& path, int* unread) {
    if (unread) *unread = 0;
    int error = 0;
    const int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, &error);
    if (fd < 0) {
        // A file that has gone is simply not whole, so its absence is not reported as a failed
        // read.
        if (unread && error != ENOENT) *unread = error ? error : EIO;
        return false;
    }
    struct stat st;
    // Read just to learn whether it can be read. HoldsWhatItsHeaderSays reads the header again for
    // its values.
    QByteArray header;
    // A header that could not be read says nothing of the file: told apart from one that is short.
    if (::fstat(fd, &st) != 0 || !ReadFileData(fd, path, DATAOFFSET, &header)) {
        if (unread) *unread = errno ? errno : EIO;
        ::close(fd);
        return false;
    }
    const bool whole = HoldsWhatItsHeaderSays(fd, st.st_size);
    ::close(fd);
    return whole;
}

// Feeds the file to the hash piece by piece, so memory does not grow with its size. The result is
// 64 lower-case hex digits, the form ParseSetText demands. The fd stays open and belongs to the
// caller.
QByteArray StagedHash(int fd, const QString& path) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&](const char* data, qsizetype n) { hash.addData(QByteArrayView(data, n)); };
    return ReadFileInPieces(fd, path, add) ? hash.result().toHex() : QByteArray();
}

QByteArray StagedHash(const QString& path) {
    const int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return {};
    const QByteArray h = StagedHash(fd, path);
    ::close(fd);
    return h;
}

QString CatalogueNamedBy(const QByteArray& text) {
    // The time-marked sets of the version before already named their catalogue so.
    for (const QByteArray& magic : {kSetMagic, kTimeMarkedSetMagic}) {
        const QByteArray head = magic + '\n' + kSetCatalogue;
        // The line end must be there: "catalogue\tab" without it may be the start of a longer
        // name, and gives an empty result rather than "ab".
        const qsizetype end = text.indexOf('\n', head.size());
        if (text.startsWith(head) && end >= 0) return Unfield(text.mid(head.size(), end - head.size()));
    }
    return QString();
}

// Entries are appended as they pass and *catalogue is set before any is checked, so both may hold
// something after false. The list should come in empty, or the last test cannot notice a set
// without entries.
bool ParseSetText(const QByteArray& text, QList<SetEntry>* entries, QString* catalogue) {
    QList<QByteArray> lines = text.split('\n');
    // The line end after "end" makes the split yield an empty last piece, so a text with one entry
    // gives four pieces: version, entry, end and the empty one.
    if (lines.size() < 3 || (lines.first() != kSetMagic && lines.first() != kTimeMarkedSetMagic) ||
        !lines.last().isEmpty() || lines[lines.size() - 2] != kSetEnd)
        return false;
    const int fields = lines.first() == kSetMagic ? kSetFields : kTimeMarkedSetFields;
    static const QRegularExpression hash(QStringLiteral("^[0-9a-f]{64}$"));
    const bool named = lines[1].startsWith(kSetCatalogue);
    if (catalogue) *catalogue = named ? Unfield(lines[1].mid(kSetCatalogue.size())) : QString();
    for (qsizetype i = named ? 2 : 1; i < lines.size() - 2; ++i) {
        const QList<QByteArray> f = lines[i].split('\t');
        // This version's entry may carry its staged file's hash at the end.
        const bool hashed = fields == kSetFields && f.size() == fields + 1;
        if ((f.size() != fields && !hashed) || (f[0] != "new" && f[0] != "old")) return false;
        if (hashed && !hash.match(QString::fromLatin1(f.last())).hasMatch()) return false;
        SetEntry e;
        e.isNew = f[0] == "new";
        e.part = Unfield(f[1]);
        e.fileName = Unfield(f[2]);
        e.oldFileName = Unfield(f[3]);
        e.id = Unfield(f[4]);
        e.studyId = Unfield(f[5]);
        e.name = Unfield(f[6]);
        e.oldName = Unfield(f[7]);
        bool ok[2] = {};
        e.type = f[8].toInt(&ok[0]);
        e.oldType = f[9].toInt(&ok[1]);
        e.time = QDateTime::fromString(QString::fromLatin1(f[10]), Qt::ISODateWithMs);
        if (!f[11].isEmpty()) e.oldTime = QDateTime::fromString(QString::fromLatin1(f[11]), Qt::ISODateWithMs);
        const bool files = ReadFileFields(f, 12, &e.staged) && ReadFileFields(f, 16, &e.replaced);
        if (fields == kSetFields) {
            e.mark = Unfield(f[20]);
            e.oldMark = Unfield(f[21]);
        }
        if (hashed) e.stagedHash = f.last();
        // For the ID "D12", "D12.img" passes as a file name and ".D12.img~…~Ab3dE9xZ.part" as its
        // staged file. A part that names another dataset's file is refused, so an entry cannot put
        // one dataset's data under another's name.
        const std::optional<OwnName> part = ParseName(e.part);
        // Only names the catalogue gives its files, inside the data directory, and a time the
        // commit wrote.
        if (!ok[0] || !ok[1] || !files || !e.time.isValid() || (fields == kSetFields && e.mark.isEmpty()) || (!f[11].isEmpty() && !e.oldTime.isValid()) ||
            !PlainId(e.id) || !part || part->kind != Kind::Part || part->fileName != e.fileName ||
            !e.fileName.startsWith(e.id + u'.') || !e.oldFileName.startsWith(e.id + u'.') || e.fileName.contains(u'/') ||
            e.oldFileName.contains(u'/') || e.fileName.contains(QLatin1String("..")) ||
            e.oldFileName.contains(QLatin1String("..")))
            return false;
        entries->append(e);
    }
    return !entries->isEmpty();
}

// Any failure of lstat, not just a missing file, reads as "not there". A symbolic link is
// described itself and so is not regular.
FileNow LookAt(const QString& path) {
    FileNow f;
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return f;
    f.exists = true;
    f.regular = S_ISREG(st.st_mode);
    f.size = st.st_size;
    f.inode = quint64(st.st_ino);
    f.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return f;
}

// The arguments are not interchangeable: `now` has to be a regular file, while `then` may come
// from a set file. With equal sizes, inodes 7 and 9 still count as the same file if the times
// agree to the nanosecond.
bool SameFile(const FileNow& now, const FileNow& then) {
    if (!now.exists || !then.exists) return now.exists == then.exists;
    if (!now.regular || now.size != then.size) return false;
    return now.inode == then.inode || now.modifiedNs == then.modifiedNs;
}

bool HoldsWhatItsHeaderSays(int fd, qint64 size) {
    DatasetBlocks b;
    if (size < DATAOFFSET || !ReadBlocks(fd, &b)) return false;
    const NMdataset_entry& h = b.header;
    qint64 need = DATAOFFSET;
    // Negative counts are taken as 0, so they cannot lower the length needed. The products are
    // formed in 64 bits: 64 frames of 128 by 128 at depth 2 need 2097152 bytes after DATAOFFSET.
    const qint64 frames = std::max<qint64>(h.nframes, 0);
    switch (h.type) {
    case DatasetTypeCode::Static:
    case DatasetTypeCode::Dynamic:
    case DatasetTypeCode::Derived:
    case DatasetTypeCode::Gated:
    case DatasetTypeCode::Tomographic:
    case DatasetTypeCode::GatedTomographic:
        need += frames * std::max<qint64>(h.imagewidth, 0) * std::max<qint64>(h.imageheight, 0) *
                std::max<qint64>(h.imagedepth, 0);
        break;
    case DatasetTypeCode::Curve:
        need += frames * qint64(sizeof(float));
        break;
    default:
        break;
    }
    // A longer file passes too. For types not listed above, the header alone is enough.
    return size >= need;
}

}  // namespace scint::staging
