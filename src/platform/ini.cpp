#include "platform/ini.h"

#include "platform/numbers.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <mutex>
#include <vector>

namespace scint {

namespace {

// ---- Windows-1252 -------------------------------------------------------------------------
// Ini files written on Windows are 8-bit "ANSI" text. A small table of our own keeps the
// conversion independent of the machine's locale and exactly reversible: every byte maps to
// one character and back (the five unassigned bytes to the C1 control of the same value).

constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

QString Cp1252ToText(const QByteArray& bytes) {
    QString out;
    out.resize(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return out;
}

// False when a character has no place in Windows-1252.
bool TextToCp1252(const QString& text, QByteArray* out) {
    out->resize(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            (*out)[i] = static_cast<char>(u);
            continue;
        }
        int found = -1;
        for (int k = 0; k < 32; ++k) {
            if (kCp1252High[k] == u) {
                found = k;
                break;
            }
        }
        if (found < 0) return false;
        (*out)[i] = static_cast<char>(0x80 + found);
    }
    return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF. A Windows-1252
// text with accented letters almost never passes.
bool IsValidUtf8(const QByteArray& b) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData());
    const qsizetype n = b.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// ---- The file as lines ----------------------------------------------------------------------

enum class Encoding { Utf8, Cp1252 };

struct Line {
    QString text;  // without its line end
    QString eol;   // "\r\n", "\n" or "" (last line without a line end)
};

enum class LineKind { Other, Section, Key };

struct Parsed {
    LineKind kind = LineKind::Other;
    QString name;   // section name or key, trimmed
    QString value;  // key value, trimmed, one pair of quotes stripped
};

struct Document {
    bool exists = false;
    bool readable = true;  // false: the file is there but could not be read
    Encoding encoding = Encoding::Utf8;
    bool bom = false;
    std::vector<Line> lines;
};

bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r'; }

QString TrimBlanks(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.mid(b, e - b).toString();
}

Parsed ParseLine(const QString& text) {
    Parsed p;
    const QString t = TrimBlanks(text);
    if (t.isEmpty() || t[0] == u';') return p;
    if (t[0] == u'[') {
        const qsizetype close = t.lastIndexOf(u']');
        if (close > 0) {
            p.kind = LineKind::Section;
            p.name = TrimBlanks(QStringView(t).mid(1, close - 1));
            return p;
        }
    }
    const qsizetype eq = t.indexOf(u'=');
    if (eq <= 0) return p;
    p.name = TrimBlanks(QStringView(t).left(eq));
    if (p.name.isEmpty()) return p;
    p.kind = LineKind::Key;
    p.value = TrimBlanks(QStringView(t).mid(eq + 1));
    // One pair of surrounding double quotes goes, as the profile functions strip it; a value
    // that is one quote alone stays as it is.
    if (p.value.size() >= 2 && p.value.front() == u'"' && p.value.back() == u'"')
        p.value = p.value.mid(1, p.value.size() - 2);
    return p;
}

Document Load(const QString& path) {
    Document doc;
    QFile f(path);
    if (!f.exists()) return doc;
    doc.exists = true;
    if (!f.open(QIODevice::ReadOnly)) {
        doc.readable = false;
        return doc;
    }
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        doc.readable = false;
        return doc;
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        doc.bom = true;
        bytes.remove(0, 3);
    }
    QString text;
    if (doc.bom || IsValidUtf8(bytes)) {
        doc.encoding = Encoding::Utf8;
        text = QString::fromUtf8(bytes);
    } else {
        doc.encoding = Encoding::Cp1252;
        text = Cp1252ToText(bytes);
    }
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype nl = text.indexOf(u'\n', start);
        Line line;
        if (nl < 0) {
            line.text = text.mid(start);
            start = text.size();
        } else {
            const bool crlf = nl > start && text[nl - 1] == u'\r';
            line.text = text.mid(start, (crlf ? nl - 1 : nl) - start);
            line.eol = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
            start = nl + 1;
        }
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

// The line end new lines get: the one the file already uses.
QString LineEnd(const Document& doc) {
    for (const Line& l : doc.lines)
        if (!l.eol.isEmpty()) return l.eol;
    return QStringLiteral("\n");
}

bool SaveFile(const QString& path, const Document& doc);

bool Save(const QString& path, const Document& doc) {
    // Whatever the write comes to, a copy read before it is stale.
    IniSnapshot::Forget(path);
    return SaveFile(path, doc);
}

bool SaveFile(const QString& path, const Document& doc) {
    QString text;
    for (const Line& l : doc.lines) text += l.text + l.eol;
    QByteArray bytes;
    // A Windows-1252 file stays Windows-1252 for the programs that still read it that way;
    // a character it cannot hold turns the file into UTF-8 rather than into '?'.
    if (doc.encoding != Encoding::Cp1252 || !TextToCp1252(text, &bytes)) {
        bytes = text.toUtf8();
        if (doc.bom) bytes.prepend("\xEF\xBB\xBF");
    }
    // Written under a temporary name in the same directory and renamed over the old file, so
    // a crash or a full disk never leaves half an ini behind.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

// Lines [first, end) of the first section of that name: first is the header line.
struct SectionRange {
    qsizetype first = -1;
    qsizetype end = -1;
};

SectionRange FindSection(const Document& doc, const QString& section, qsizetype from = 0) {
    SectionRange r;
    const QString want = TrimBlanks(section);
    for (qsizetype i = from; i < qsizetype(doc.lines.size()); ++i) {
        const Parsed p = ParseLine(doc.lines[size_t(i)].text);
        if (p.kind != LineKind::Section) continue;
        if (r.first >= 0) {
            r.end = i;
            return r;
        }
        if (p.name.compare(want, Qt::CaseInsensitive) == 0) r.first = i;
    }
    if (r.first >= 0) r.end = qsizetype(doc.lines.size());
    return r;
}

// Index of the first line holding the key in the section, or -1.
qsizetype FindKey(const Document& doc, const SectionRange& r, const QString& key, Parsed* parsed = nullptr) {
    if (r.first < 0) return -1;
    const QString want = TrimBlanks(key);
    for (qsizetype i = r.first + 1; i < r.end; ++i) {
        Parsed p = ParseLine(doc.lines[size_t(i)].text);
        if (p.kind == LineKind::Key && p.name.compare(want, Qt::CaseInsensitive) == 0) {
            if (parsed) *parsed = std::move(p);
            return i;
        }
    }
    return -1;
}

bool HasLineBreak(const QString& s) { return s.contains(u'\n') || s.contains(u'\r'); }

// A name that would not read back as the same section or key is refused: a line break would
// start a new line (and could plant another key), '=' would split the key, and a key that
// begins like a header or a comment would read as one.
bool ValidSection(const QString& section) { return !HasLineBreak(section); }

bool ValidKey(const QString& key) {
    const QString k = TrimBlanks(key);
    return !k.isEmpty() && !HasLineBreak(k) && !k.contains(u'=') && k[0] != u'[' && k[0] != u';';
}

}  // namespace

IniFileState CheckIniFile(const QString& path, QString* reason) {
    QFile f(path);
    if (!f.exists()) return IniFileState::Missing;
    if (QFileInfo(path).isDir()) {
        if (reason) *reason = QStringLiteral("it is a directory");
        return IniFileState::Unreadable;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        if (reason) *reason = f.errorString();
        return IniFileState::Unreadable;
    }
    f.close();
    const Document doc = Load(path);
    if (!doc.readable) {
        if (reason) *reason = QStringLiteral("read error");
        return IniFileState::Unreadable;
    }
    for (const Line& l : doc.lines)
        if (ParseLine(l.text).kind == LineKind::Key) return IniFileState::Usable;
    return IniFileState::Empty;
}

IniFile::IniFile(QString path) : path_(std::move(path)) {}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const Document doc = Load(path_);
    Parsed p;
    if (FindKey(doc, FindSection(doc, section), key, &p) < 0) return def;
    return p.value;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    const Document doc = Load(path_);
    Parsed p;
    if (FindKey(doc, FindSection(doc, section), key, &p) < 0) return def;
    int v = def;
    return LeadingInt(p.value, &v) ? v : def;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::ReadFloat(const QString& section, const QString& key, double def) const {
    const Document doc = Load(path_);
    Parsed p;
    if (FindKey(doc, FindSection(doc, section), key, &p) < 0) return def;
    // Only a value that begins with a number counts; junk keeps the default.
    const QString t = TrimBlanks(p.value);
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
    if (i < t.size() && t[i] == u'.') ++i;
    if (i >= t.size() || t[i] < u'0' || t[i] > u'9') return def;
    return CToFloat(t);
}

bool IniFile::SectionExists(const QString& section) const {
    const Document doc = Load(path_);
    return FindSection(doc, section).first >= 0;
}

bool IniFile::ValueExists(const QString& section, const QString& key) const {
    const Document doc = Load(path_);
    return FindKey(doc, FindSection(doc, section), key) >= 0;
}

QStringList IniFile::ReadSection(const QString& section) const {
    const Document doc = Load(path_);
    const SectionRange r = FindSection(doc, section);
    QStringList keys;
    if (r.first < 0) return keys;
    for (qsizetype i = r.first + 1; i < r.end; ++i) {
        const Parsed p = ParseLine(doc.lines[size_t(i)].text);
        if (p.kind == LineKind::Key && !keys.contains(p.name, Qt::CaseInsensitive)) keys << p.name;
    }
    return keys;
}

QStringList IniFile::ReadSections() const {
    const Document doc = Load(path_);
    QStringList names;
    for (const Line& l : doc.lines) {
        const Parsed p = ParseLine(l.text);
        if (p.kind == LineKind::Section && !names.contains(p.name, Qt::CaseInsensitive)) names << p.name;
    }
    return names;
}

bool IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    if (!ValidSection(section) || !ValidKey(key)) return false;
    // A line break in a value would end the line and start another key or section.
    QString v = value;
    v.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    v.replace(u'\r', u' ');
    v.replace(u'\n', u' ');

    Document doc = Load(path_);
    if (!doc.readable) return false;  // never replace a file we could not read
    const SectionRange r = FindSection(doc, section);
    const QString k = TrimBlanks(key);
    const QString eol = LineEnd(doc);
    if (r.first >= 0) {
        const qsizetype at = FindKey(doc, r, key);
        if (at >= 0) {
            // Keep the line's own spelling and indentation of the key.
            Line& line = doc.lines[size_t(at)];
            const qsizetype eq = line.text.indexOf(u'=');
            const QString newText = line.text.left(eq + 1) + v;
            if (newText == line.text) return true;
            line.text = newText;
        } else {
            // After the last key of the section, so blank lines and comments that lead into
            // the next section stay with it.
            qsizetype after = r.first;
            for (qsizetype i = r.first + 1; i < r.end; ++i)
                if (ParseLine(doc.lines[size_t(i)].text).kind == LineKind::Key) after = i;
            Line& prev = doc.lines[size_t(after)];
            if (prev.eol.isEmpty()) prev.eol = eol;
            doc.lines.insert(doc.lines.begin() + after + 1, Line{k + u'=' + v, eol});
        }
    } else {
        if (!doc.lines.empty()) {
            Line& last = doc.lines.back();
            if (last.eol.isEmpty()) last.eol = eol;
            if (!TrimBlanks(last.text).isEmpty()) doc.lines.push_back(Line{QString(), eol});
        }
        doc.lines.push_back(Line{u'[' + TrimBlanks(section) + u']', eol});
        doc.lines.push_back(Line{k + u'=' + v, eol});
    }
    return Save(path_, doc);
}

bool IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    return WriteString(section, key, QString::number(value));
}

bool IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::DeleteKey(const QString& section, const QString& key) {
    Document doc = Load(path_);
    if (!doc.readable) return false;
    const SectionRange r = FindSection(doc, section);
    if (r.first < 0) return true;
    // Every copy goes: otherwise a duplicate further down would come back as the value.
    bool changed = false;
    for (qsizetype i = r.end - 1; i > r.first; --i) {
        const Parsed p = ParseLine(doc.lines[size_t(i)].text);
        if (p.kind == LineKind::Key && p.name.compare(TrimBlanks(key), Qt::CaseInsensitive) == 0) {
            doc.lines.erase(doc.lines.begin() + i);
            changed = true;
        }
    }
    return changed ? Save(path_, doc) : true;
}

bool IniFile::EraseSection(const QString& section) {
    Document doc = Load(path_);
    if (!doc.readable) return false;
    bool changed = false;
    for (;;) {
        const SectionRange r = FindSection(doc, section);
        if (r.first < 0) break;
        doc.lines.erase(doc.lines.begin() + r.first, doc.lines.begin() + r.end);
        changed = true;
    }
    return changed ? Save(path_, doc) : true;
}

// ---- read-once copies ------------------------------------------------------------------------

namespace {

struct SnapshotCache {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<const IniSnapshot>> copies;
    int reads = 0;
};

SnapshotCache& Snapshots() {
    static SnapshotCache cache;
    return cache;
}

QString Fold(const QString& name) { return TrimBlanks(name).toCaseFolded(); }

}  // namespace

std::shared_ptr<const IniSnapshot> IniSnapshot::Of(const QString& path) {
    SnapshotCache& cache = Snapshots();
    {
        std::lock_guard lock(cache.mutex);
        const auto it = cache.copies.constFind(path);
        if (it != cache.copies.constEnd()) return *it;
    }
    auto copy = std::make_shared<IniSnapshot>();
    if (!path.isEmpty()) {
        const Document doc = Load(path);
        QHash<QString, QString>* section = nullptr;
        for (const Line& line : doc.lines) {
            const Parsed p = ParseLine(line.text);
            if (p.kind == LineKind::Section) {
                const QString name = Fold(p.name);
                // Only the first section of a name is read, as IniFile finds it.
                section = copy->values_.contains(name) ? nullptr : &copy->values_[name];
            } else if (p.kind == LineKind::Key && section) {
                const QString key = Fold(p.name);
                if (!section->contains(key)) section->insert(key, p.value);
            }
        }
    }
    std::lock_guard lock(cache.mutex);
    ++cache.reads;
    // Another thread may have read it meanwhile: the first copy stays.
    return *cache.copies.insert(path, cache.copies.value(path, copy));
}

void IniSnapshot::ForgetAll() {
    SnapshotCache& cache = Snapshots();
    std::lock_guard lock(cache.mutex);
    cache.copies.clear();
}

void IniSnapshot::Forget(const QString& path) {
    SnapshotCache& cache = Snapshots();
    std::lock_guard lock(cache.mutex);
    cache.copies.remove(path);
}

int IniSnapshot::Reads() {
    SnapshotCache& cache = Snapshots();
    std::lock_guard lock(cache.mutex);
    return cache.reads;
}

QString IniSnapshot::ReadString(const QString& section, const QString& key, const QString& def) const {
    const auto s = values_.constFind(Fold(section));
    if (s == values_.constEnd()) return def;
    const auto k = s->constFind(Fold(key));
    return k == s->constEnd() ? def : *k;
}

int IniSnapshot::ReadInteger(const QString& section, const QString& key, int def) const {
    const auto s = values_.constFind(Fold(section));
    if (s == values_.constEnd()) return def;
    const auto k = s->constFind(Fold(key));
    if (k == s->constEnd()) return def;
    int v = def;
    return LeadingInt(*k, &v) ? v : def;
}

}  // namespace scint
