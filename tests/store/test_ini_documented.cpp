// The shipped settings file documents every key the program reads, with its default.
//
// The keys are taken from the sources themselves: every ini read (IniFile and IniSnapshot
// reads, the start-up readers of config.cpp, colour orders) is found, its section, key and
// default arguments are resolved where they are names given in the same file, and each must
// be a row of the table below; each row must stand in data/scint.ini in its section, with
// the code's default as its value (or as a commented example where the key has no value by
// default). A new key read somewhere without being documented fails here.
#include "store/config.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace scint {
namespace {

// A key the program reads from the settings file, as data/scint.ini must document it.
struct Documented {
    const char* section;
    const char* key;
    // The default: the value the shipped file holds, or, where it ships another value, the
    // value its comment names as "default ...". Null: no fixed default (made at run time),
    // the key need only be there, set or as a commented example.
    const char* def;
};

const Documented kDocumented[] = {
    {"scint", "textfile", "c:\\scint\\scint.dk"},
    {"scint", "applicationname", "Scint"},
    {"scint", "workdir", "c:\\scint"},
    {"scint", "exportdir", "c:\\scint\\import"},
    {"scint", "DICOMfileexportdir", "c:\\scint"},
    {"scint", "loginname", ""},
    {"scint", "datasetidfilename", "c:\\scint\\scint.did"},
    {"scint", "uselocaldatabase", "0"},
    {"scint", "host", "localhost"},
    {"scint", "port", "8090"},
    {"scint", "testdicom", "0"},
    {"scint", "enableautologin", "0"},
    {"scint", "createPACSRGBdataset", "0"},
    {"scint", "autoimport", "0"},
    {"scint", "keepalivetimer", "1"},
    {"scint", "helpprogram", ""},
    {"scint", "helpfile", ""},
    {"scint", "metafiledir", ""},
    {"scint", "conferencefilename", ""},
    {"scint", "stretchblt", "1"},
    {"scint", "newstudywarning", "1"},
    {"scint", "metafiletype", "1"},
    {"study", "dateformat", "yyyy/mm/dd"},
    {"study", "startdate", nullptr},
    {"palette", "default", "Grayscale"},
    {"palette", "mincolorindex", "0"},
    {"palette", "ncolors", "256"},
    {"palette", "mincoloroffset", "0"},
    {"palette", "datadir", "c:\\scint\\palette"},
    {"palette", "usepaletteblobs", "1"},
    {"Renography", "storecurves", "1"},
    {"Renography", "mlpersec", "0"},
    {"Renography", "renolearnmode", "0"},
    {"Renography", "kidneytransportcalmode", "0"},
    {"image", "maximagewidth", "1024"},
    {"image", "maximageheight", "1024"},
    {"image", "name", "0"},
    {"image", "defaultfontID", "12"},
    {"image", "namefontID", "12"},
    {"image", "windowfontID", "12"},
    {"image", "defaulttextcolor", "8"},
    {"dataset", "datadir", "c:\\scint\\data"},
    {"dataset", "singledatadir", "1"},
    {"predefroi", "datadir", "c:\\scint\\prdefroi"},
    {"predefroi", "usepredefroiblobs", "0"},
    {"predeftext", "datadir", "c:\\scint\\prdeftxt"},
    {"protocol", "datadir", "c:\\scint\\protocol"},
    {"protocol", "protocoltimerinms", "2"},
    {"protocol", "useprotocolblobs", "0"},
    {"printer", "device", ""},
    {"printer", "pagesize", ""},
    {"dicom", "dicomdir", "c:\\scint\\dicom"},
    {"dicom", "Institutionname", "Hosp"},
    {"dicom", "Refphysiciansname", "Phys"},
    {"dicom", "Departmentname", "Dep."},
    {"dicom", "patientidlength", "10"},
    {"dicom", "datasetname", "0008,103e"},
    {"dicom", "studyname", "0008,1030"},
    {"dicom", "studytime", "0008,0030"},
    {"dicom", "gatedtomotype", "0"},
    {"dicom", "uidkey", nullptr},
    {"autoimportmailboxes", "nboxes", "1"},
    {"studyheader", "department", "Dep"},
    {"studyheader", "frame", "1"},
    {"studyheader", "shadow", "0"},
    {"studyheader", "roundcorners", "0"},
    {"studyheader", "defaultfontID", "12"},
    {"textfield", "defaultfontID", "12"},
    {"textfield", "intercharacterspacing", "0"},
    {"footer", "defaultfontID", "12"},
    {"report", "defaultfontID", "12"},
    {"curves", "defaultfontID", "12"},
    {"curves", "colororder", ""},
    {"profiles", "defaultfontID", "12"},
    {"profiles", "colororder", ""},
    {"ROI", "overlaycolororder", ""},
    {"ROI", "colororder", ""},
};

// Sections whose keys are names the user chooses (or numbers, or the program's own): the
// section must be in the file, with its keys explained there.
const char* const kNamedSections[] = {"mailbox", "autoimportmailboxes", "Renography", "fonts",
                                      "fontid",  "colors",              "CTwindows",  "Collimators"};

// Reads whose section and key cannot be told from the source, each with why it is covered.
const struct {
    const char* file;
    const char* call;  // the argument text as written
    const char* why;
} kKnownDynamic[] = {
    {"src/platform/colororder.cpp", "section|key|QString()", "the callers name [ROI] and [curves]/[profiles] keys"},
    {"src/platform/dialogsize.cpp", "kSection|key|def", "[dialogsize]: written by the dialogs themselves"},
    {"src/processing/processwindow.cpp", "section", "[CTwindows] and [fonts] menus"},
    {"src/quantitation/cartesian.cpp", "section|key|0", "[colors] by name"},
    {"src/quantitation/plotpanel.cpp", "iniSection|QStringLiteral(\"defaultfontID\")|12",
     "[curves]/[profiles] defaultfontID"},
    {"src/quantitation/plotpanel.cpp", "iniSection|QStringLiteral(\"colororder\")|QString()",
     "[curves]/[profiles] colororder"},
    {"src/store/config.cpp", "ini|Range(section, key)|warnings", "the range-checked reader by section and key"},
    {"src/store/config.cpp", "section|key|def", "the text reader of the start-up settings"},
    {"src/store/config.cpp", "ini|section|key|def", "the path reader of the start-up settings"},
    {"src/store/config.cpp", "section|key|r.def", "the range-checked reader: its keys are NumericSettingRanges()"},
    {"src/store/config.cpp", "section|key|QString()", "the range-checked reader's message"},
    {"src/store/config.cpp", "section|QString::number(i)|QStringLiteral(\" \")",
     "the application text file, not the settings file"},
};

// Files whose reads are of other ini files.
const char* const kOtherFiles[] = {
    "src/admin/datasetinfodlg.cpp",  // the scratch file datasetinfo.ini
    "src/store/firebirddb.cpp",      // the local connection file
    "src/renography/renorecords.cpp",  // ReadText there reads the result dataset's text fields
};

QString Source() { return QStringLiteral(SCINT_SOURCE_DIR); }

QString ReadText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// The arguments of the call whose '(' is at open, split at top-level commas.
QStringList Arguments(const QString& text, qsizetype open) {
    QStringList args;
    QString cur;
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            cur += c;
            if (c == u'\\' && i + 1 < text.size()) cur += text[++i];
            else if (c == u'"') quoted = false;
            continue;
        }
        if (c == u'"') quoted = true;
        if (c == u'(' || c == u'{' || c == u'[') ++depth;
        if (c == u')' || c == u'}' || c == u']') {
            if (depth == 0) {
                args << cur.simplified();
                return args;
            }
            --depth;
        }
        if (c == u',' && depth == 0) {
            args << cur.simplified();
            cur.clear();
            continue;
        }
        cur += c;
    }
    return {};
}

// The text of a literal argument ("x", QStringLiteral("x"), QLatin1String("x"), a number), or
// of a name the file gives one literal value; null when it is neither.
QString Resolve(const QString& arg, const QString& file) {
    static const QRegularExpression literal(
        QStringLiteral("^(?:QStringLiteral|QLatin1String|QString)?\\(?\"((?:[^\"\\\\]|\\\\.)*)\"\\)?$"));
    static const QRegularExpression number(QStringLiteral("^-?\\d+$"));
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const auto m = literal.match(arg);
    if (m.hasMatch()) return m.captured(1).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    if (number.match(arg).hasMatch()) return arg;
    if (arg == QLatin1String("QString()")) return QStringLiteral("");
    if (!name.match(arg).hasMatch()) return QString();
    // A name given one literal that is not formatted further (no ".arg").
    const QRegularExpression given(QStringLiteral("\\b%1\\s*(?:=\\s*|\\()QStringLiteral\\(\"([^\"]*)\"\\)\\s*[;,)]")
                                       .arg(QRegularExpression::escape(arg)));
    QSet<QString> values;
    for (auto it = given.globalMatch(file); it.hasNext();) values.insert(it.next().captured(1));
    return values.size() == 1 ? *values.begin() : QString();
}

struct Read {
    QString where;      // file:line
    QString section;    // null: not known
    QString key;        // null: not known
    QString def;        // null: not a literal
    bool sectionOnly = false;
};

// Every read of a settings file in the sources.
QList<Read> FindReads(QStringList* unknown) {
    static const QRegularExpression call(QStringLiteral(
        "(\\.|->|\\b)(ReadString|ReadInteger|ReadFloat|ReadBool|ReadText|ReadPath|ReadRanged|ReadColorOrder|"
        "ReadSection)\\s*\\("));
    QList<Read> reads;
    QDirIterator it(Source() + QStringLiteral("/src"), {QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(Source()).relativeFilePath(path);
        if (rel == QLatin1String("src/platform/ini.cpp")) continue;  // the reader itself
        bool other = false;
        for (const char* f : kOtherFiles) other |= rel == QLatin1String(f);
        if (other) continue;
        const QString text = ReadText(path);
        for (auto m = call.globalMatch(text); m.hasNext();) {
            const auto hit = m.next();
            const QString fn = hit.captured(2);
            const QStringList args = Arguments(text, hit.capturedEnd() - 1);
            // Declarations and definitions name types, not values.
            static const QRegularExpression declared(QStringLiteral("^(?:const\\s+)?[\\w:<>]+\\s*[&*]*\\s+\\w+$"));
            if (args.isEmpty() || declared.match(args.first()).hasMatch()) continue;
            Read r;
            r.where = QStringLiteral("%1:%2").arg(rel).arg(text.left(hit.capturedStart()).count(u'\n') + 1);
            int s = 0;
            if (fn == QLatin1String("ReadText") || fn == QLatin1String("ReadPath") || fn == QLatin1String("ReadRanged") ||
                fn == QLatin1String("ReadColorOrder"))
                s = 1;
            if (fn == QLatin1String("ReadColorOrder") && args.size() != 3) continue;  // the panel's own helper
            if (fn == QLatin1String("ReadSection")) {
                r.sectionOnly = true;
                if (args.size() != 1) continue;
            } else if (args.size() < s + 2) {
                continue;
            }
            r.section = Resolve(args.value(s), text);
            if (!r.sectionOnly) {
                r.key = Resolve(args.value(s + 1), text);
                if (fn != QLatin1String("ReadRanged")) r.def = Resolve(args.value(s + 2), text);
            }
            const QString joined = args.join(u'|');
            bool known = false;
            for (const auto& k : kKnownDynamic) known |= rel == QLatin1String(k.file) && joined == QLatin1String(k.call);
            if (known) continue;
            if (r.section.isNull() && (r.sectionOnly || r.key.isNull())) {
                *unknown << r.where + QStringLiteral(": ") + joined;
                continue;
            }
            reads << r;
        }
    }
    return reads;
}

const Documented* FindDocumented(const QString& section, const QString& key) {
    for (const Documented& d : kDocumented)
        if ((section.isNull() || section.compare(QLatin1String(d.section), Qt::CaseInsensitive) == 0) &&
            key.compare(QLatin1String(d.key), Qt::CaseInsensitive) == 0)
            return &d;
    return nullptr;
}

bool SectionDocumented(const QString& section) {
    for (const Documented& d : kDocumented)
        if (section.compare(QLatin1String(d.section), Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool IsNamedSection(const QString& section) {
    for (const char* s : kNamedSections)
        if (section.compare(QLatin1String(s), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The shipped file as sections of lines: each key (set, or commented out as ";key=value") with
// its value and the comment lines right above it.
struct ShippedKey {
    QString value;
    bool commented = false;
    QString comment;
};
using Shipped = QHash<QString, QHash<QString, ShippedKey>>;  // folded section -> folded key

Shipped ParseShipped(const QString& text) {
    Shipped out;
    QString section;
    QString comment;
    static const QRegularExpression keyLine(QStringLiteral("^\\s*(;)?\\s*([^=;\\[\\s][^=]*?)\\s*=(.*)$"));
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed().toCaseFolded();
            out[section];
            comment.clear();
            continue;
        }
        const auto m = keyLine.match(line);
        if (m.hasMatch()) {
            const QString key = m.captured(2).toCaseFolded();
            ShippedKey k{m.captured(3).trimmed(), !m.captured(1).isEmpty(), comment};
            auto& keys = out[section];
            // A key that is set wins over a commented example of it.
            if (!keys.contains(key) || (keys[key].commented && !k.commented)) keys[key] = k;
            if (!k.commented) comment.clear();
            continue;
        }
        if (line.startsWith(u';')) comment += line + u'\n';
        else comment.clear();
    }
    return out;
}

// "" and " " both mean no value for a text whose default is none.
QString NoBlank(const QString& v) { return v.trimmed(); }

TEST(ShippedIni, DocumentsEveryKeyTheProgramReadsWithItsDefault) {
    QStringList unknown;
    const QList<Read> reads = FindReads(&unknown);
    // The search finds the reads it must (a broken search would pass everything).
    ASSERT_GT(reads.size(), 80);
    EXPECT_TRUE(unknown.isEmpty()) << "reads whose section and key cannot be told:\n"
                                   << unknown.join(u'\n').toStdString();

    for (const Read& r : reads) {
        if (r.sectionOnly || r.key.isNull()) {
            EXPECT_TRUE(IsNamedSection(r.section) || SectionDocumented(r.section))
                << r.where.toStdString() << " reads section [" << r.section.toStdString() << "] by names";
            continue;
        }
        const Documented* d = FindDocumented(r.section, r.key);
        if (!d) {
            ADD_FAILURE() << r.where.toStdString() << " reads [" << r.section.toStdString() << "] "
                          << r.key.toStdString() << ", which the table (and data/scint.ini) does not document";
            continue;
        }
        // Where the code states its default, the documented one is the same.
        if (d->def && !r.def.isNull() && !r.def.isEmpty()) {
            EXPECT_EQ(NoBlank(r.def), QLatin1String(d->def)) << r.where.toStdString() << " [" << d->section << "] " << d->key;
        }
    }
    // Start-up numbers give their default through the range table.
    for (const SettingRange& range : NumericSettingRanges()) {
        const Documented* d = FindDocumented(QLatin1String(range.section), QLatin1String(range.key));
        ASSERT_TRUE(d) << range.section << " " << range.key;
        EXPECT_EQ(QString::number(range.def), QLatin1String(d->def)) << range.key;
    }
}

TEST(ShippedIni, EveryDocumentedKeyStandsInTheShippedFile) {
    const QString text = ReadText(Source() + QStringLiteral("/data/scint.ini"));
    ASSERT_FALSE(text.isEmpty());
    const Shipped shipped = ParseShipped(text);
    for (const Documented& d : kDocumented) {
        const QString section = QString::fromLatin1(d.section).toCaseFolded();
        const QString key = QString::fromLatin1(d.key).toCaseFolded();
        if (!shipped.contains(section) || !shipped[section].contains(key)) {
            ADD_FAILURE() << "[" << d.section << "] " << d.key << " is not documented";
            continue;
        }
        const ShippedKey& k = shipped[section][key];
        if (!d.def) continue;
        const QString def = QString::fromLatin1(d.def);
        // Its value is the default, or the comment above it says what the default is.
        const bool stated = k.comment.contains(QStringLiteral("default ") + (def.isEmpty() ? QStringLiteral("empty") : def),
                                               Qt::CaseInsensitive);
        // A key without a value by default may show an example, commented out.
        if (k.commented && def.isEmpty()) continue;
        if (NoBlank(k.value) != def) {
            EXPECT_TRUE(stated) << "[" << d.section << "] " << d.key << "=" << k.value.toStdString() << " but its default is \""
                                << d.def << "\" and the comment above it does not say so";
        }
    }
    for (const char* s : kNamedSections)
        EXPECT_TRUE(shipped.contains(QString::fromLatin1(s).toCaseFolded())) << "no section [" << s << "]";
}

}  // namespace
}  // namespace scint
