#include "store/stagedfiles.h"

#include "store/datasetfile.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <sys/stat.h>

namespace scint::staging {

namespace {

// Five '~'-separated fields; what they say is read by FileOwner::FromToken.
#define SCINT_OWNER "([^~/]*~[^~/]*~[^~/]*~[^~/]*~[^~/]*)"

const QByteArray kSetMagic = "SCINT staged set 2";
const QByteArray kSetEnd = "end";
// The line after the first of a set whose rows are stored in one transaction: whether that
// transaction was committed decides the set, not the set file alone.
const QByteArray kSetGrouped = "rows in one transaction";

QByteArray Field(const QString& text) { return QUrl::toPercentEncoding(text); }
QString Unfield(const QByteArray& bytes) { return QUrl::fromPercentEncoding(bytes); }

}  // namespace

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
    n.owner = FileOwner::FromToken(n.ownerText);
    return n;
}

QString NameWithOwner(const OwnName& n, const FileOwner& owner) {
    OwnName o = n;
    o.ownerText = owner.Token();
    return NameWithSuffix(o, n.suffix);
}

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

bool IsEarlierVersionName(const QString& name) {
    static const QRegularExpression part(QStringLiteral("^\\.(.+)\\.[A-Za-z0-9]{8}\\.part$"));
    static const QRegularExpression set(QStringLiteral("^\\.set-[A-Za-z0-9]{8}(\\.tmp|\\.set|\\.discard)$"));
    return part.match(name).hasMatch() || set.match(name).hasMatch();
}

QString PartPrefix(const QString& fileName, const FileOwner& owner) {
    return u'.' + fileName + u'~' + owner.Token() + u'~';
}
QString JournalPrefix(const QString& fileName, const FileOwner& owner) { return PartPrefix(fileName, owner); }
QString SetPrefix(const FileOwner& owner) { return QStringLiteral(".set~") + owner.Token() + u'~'; }
QString ProbePrefix(const FileOwner& owner) { return QStringLiteral(".clock~") + owner.Token() + u'~'; }

bool PlainId(const QString& id) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,16}$"));
    return re.match(id).hasMatch();
}

QString RightTrimmed(const QVariant& v) {
    QString s = v.toString();
    qsizetype n = s.size();
    while (n > 0 && (s[n - 1].isSpace() || s[n - 1] < u' ')) --n;
    s.truncate(n);
    return s;
}

QByteArray SetText(const QList<SetEntry>& entries, bool grouped) {
    QByteArray text = kSetMagic + '\n';
    if (grouped) text += kSetGrouped + '\n';
    for (const SetEntry& e : entries) {
        const QList<QByteArray> fields = {e.isNew ? "new" : "old",
                                          Field(e.part),
                                          Field(e.fileName),
                                          Field(e.oldFileName),
                                          Field(e.id),
                                          Field(e.studyId),
                                          Field(e.name),
                                          QByteArray::number(e.type),
                                          QByteArray::number(e.oldType),
                                          e.time.toString(Qt::ISODate).toLatin1(),
                                          QByteArray::number(e.size),
                                          e.renewTime ? "1" : "0",
                                          QByteArray::number(e.inode),
                                          QByteArray::number(e.modifiedNs)};
        text += fields.join('\t') + '\n';
    }
    return text + kSetEnd + '\n';
}

bool ParseSetText(const QByteArray& text, QList<SetEntry>* entries, bool* grouped) {
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 3 || lines.first() != kSetMagic || !lines.last().isEmpty() || lines[lines.size() - 2] != kSetEnd)
        return false;
    *grouped = lines[1] == kSetGrouped;
    for (qsizetype i = *grouped ? 2 : 1; i < lines.size() - 2; ++i) {
        const QList<QByteArray> f = lines[i].split('\t');
        if (f.size() != 14 || (f[0] != "new" && f[0] != "old")) return false;
        SetEntry e;
        e.isNew = f[0] == "new";
        e.part = Unfield(f[1]);
        e.fileName = Unfield(f[2]);
        e.oldFileName = Unfield(f[3]);
        e.id = Unfield(f[4]);
        e.studyId = Unfield(f[5]);
        e.name = Unfield(f[6]);
        bool ok[6] = {};
        e.type = f[7].toInt(&ok[0]);
        e.oldType = f[8].toInt(&ok[1]);
        e.time = QDateTime::fromString(QString::fromLatin1(f[9]), Qt::ISODate);
        e.size = f[10].toLongLong(&ok[2]);
        e.renewTime = f[11] == "1";
        e.inode = f[12].toULongLong(&ok[3]);
        e.modifiedNs = f[13].toLongLong(&ok[4]);
        ok[5] = true;
        const std::optional<OwnName> part = ParseName(e.part);
        // Only names the catalogue gives its files, inside the data directory.
        if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) || !PlainId(e.id) || !part ||
            part->kind != Kind::Part || part->fileName != e.fileName || !e.fileName.startsWith(e.id + u'.') ||
            !e.oldFileName.startsWith(e.id + u'.') || e.fileName.contains(u'/') || e.oldFileName.contains(u'/') ||
            e.fileName.contains(QLatin1String("..")) || e.oldFileName.contains(QLatin1String("..")))
            return false;
        entries->append(e);
    }
    return !entries->isEmpty();
}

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

bool IsRecordedFile(const FileNow& f, const SetEntry& e) {
    if (!f.exists || !f.regular || f.size != e.size) return false;
    return f.inode == e.inode || f.modifiedNs == e.modifiedNs;
}

bool HoldsWhatItsHeaderSays(int fd, qint64 size) {
    DatasetBlocks b;
    if (size < DATAOFFSET || !ReadBlocks(fd, &b)) return false;
    const NMdataset_entry& h = b.header;
    qint64 need = DATAOFFSET;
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
    return size >= need;
}

}  // namespace scint::staging
