#include "store/config.h"

#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scint {

namespace {

const QString kDefaultIniPath = QStringLiteral("c:\\scint\\scint.ini");

// Defaults under c:\scint always map; the fallback only guards against a broken table.
QString MapDefault(const QString& windowsPath) {
    return MapPath(windowsPath).value_or(QString());
}

QString Cut(const QString& text, int max = kMaxSettingLength) { return text.left(max); }

// A text setting: at most 255 characters, as the original buffers held.
QString ReadText(const IniFile& ini, const QString& section, const QString& key, const QString& def) {
    return Cut(ini.ReadString(section, key, def));
}

// A path setting: mapped onto $SCINT_HOME. A path that cannot be mapped (another drive) keeps
// the default and leaves a warning for the user.
QString ReadPath(const IniFile& ini, const QString& section, const QString& key, const QString& def,
                 QStringList* warnings) {
    const QString raw = ReadText(ini, section, key, def);
    QString error;
    if (auto mapped = MapPath(raw, &error)) return *mapped;
    const QString fallback = MapDefault(def);
    warnings->append(QStringLiteral("Setting \"%1\" of section [%2] in %3 is not used (%4): %5 is used instead.")
                         .arg(key, section, ini.FileName(), error.isEmpty() ? raw : error, fallback));
    return fallback;
}

// A number setting with the values it may take. A value outside them (or one too large for
// an int, which reads as the largest int) is absurd: it would make arithmetic on it overflow
// or ask for memory no machine has. It is replaced by the default and the user is told.
// A value that is not a number at all keeps the default silently, as the profile functions
// read it.
int ReadRanged(const IniFile& ini, const SettingRange& r, QStringList* warnings) {
    const QString section = QLatin1String(r.section), key = QLatin1String(r.key);
    const int v = ini.ReadInteger(section, key, r.def);
    if (v >= r.min && v <= r.max) return v;
    warnings->append(QStringLiteral("Setting \"%1\" of section [%2] in %3 is %4, outside %5 to %6: %7 is used instead.")
                         .arg(key, section, ini.FileName(), ini.ReadString(section, key, QString()))
                         .arg(r.min)
                         .arg(r.max)
                         .arg(r.def));
    return r.def;
}

const SettingRange& Range(const char* section, const char* key) {
    for (const SettingRange& r : NumericSettingRanges())
        if (qstrcmp(r.section, section) == 0 && qstrcmp(r.key, key) == 0) return r;
    // Only keys of the table are asked for; a typo is a programming error caught by every test.
    std::abort();
}

int ReadRanged(const IniFile& ini, const char* section, const char* key, QStringList* warnings) {
    return ReadRanged(ini, Range(section, key), warnings);
}

// The one-character texts of wcstok-style splitting: leading delimiters are skipped, the
// token ends at the next delimiter. pos moves past the token (and the delimiter after it).
std::optional<QString> NextToken(const QString& s, qsizetype* pos, QStringView delims) {
    qsizetype i = *pos;
    while (i < s.size() && delims.contains(s.at(i))) ++i;
    if (i >= s.size()) {
        *pos = s.size();
        return std::nullopt;
    }
    qsizetype end = i;
    while (end < s.size() && !delims.contains(s.at(end))) ++end;
    *pos = end < s.size() ? end + 1 : end;
    return s.mid(i, end - i);
}

int16_t ClampInt16(int v) {
    return static_cast<int16_t>(std::clamp(v, int(INT16_MIN), int(INT16_MAX)));
}

}  // namespace

const QList<SettingRange>& NumericSettingRanges() {
    // Colour indices address the 256 entries of a colour map; image sides stay where a frame
    // of 16-bit pixels (side x side x 2 bytes) is far from the int range; the protocol timer
    // between a busy loop and a protocol that seems to hang; the mailbox table holds 15.
    static const QList<SettingRange> ranges = {
        {"palette", "mincolorindex", 0, 0, 255},
        {"palette", "ncolors", 256, 2, 256},
        {"palette", "mincoloroffset", 0, 0, 255},
        {"image", "maximagewidth", 1024, 16, 16384},
        {"image", "maximageheight", 1024, 16, 16384},
        {"protocol", "protocoltimerinms", 2, 1, 60000},
        {"autoimportmailboxes", "nboxes", 1, 0, kMaxMailboxes},
        {"scint", "port", 8090, 1, 65535},
        {"dicom", "patientidlength", 10, 1, 64},
    };
    return ranges;
}

Settings::Settings()
    : ApplTextFilename(MapDefault(QStringLiteral("c:\\scint\\scint.dk"))),
      ApplName(QStringLiteral("Scint")),
      WorkDir(MapDefault(QStringLiteral("c:\\scint"))),
      ExportDir(MapDefault(QStringLiteral("c:\\scint\\import"))),
      DICOMfileExportDir(MapDefault(QStringLiteral("c:\\scint"))),
      DatasetIDFilename(MapDefault(QStringLiteral("c:\\scint\\scint.did"))),
      DataDir(MapDefault(QStringLiteral("c:\\scint\\data"))),
      PredefROIDir(MapDefault(QStringLiteral("c:\\scint\\prdefroi"))),
      ProtocolDir(MapDefault(QStringLiteral("c:\\scint\\protocol"))),
      DepartmentID(QStringLiteral("Dep")),
      PaletteDir(QStringLiteral("c:\\scint\\palette")),
      PredefTextDir(QStringLiteral("c:\\scint\\prdeftxt")),
      DICOMDir(QStringLiteral("c:\\scint\\dicom")) {
    PrivateIniFilename = MapDefault(kDefaultIniPath);
    EndDate = QDate::currentDate();
}

QString Settings::DatasetTypeName(int type) const {
    return (type >= 0 && type < DatasetTypes.size()) ? DatasetTypes.at(type) : QString();
}

QString Settings::DatasetExtension(int type) const {
    return (type >= 0 && type < DatasetExt.size()) ? DatasetExt.at(type) : QString();
}

Settings& settings() {
    static Settings instance;
    return instance;
}

void ResetSettings() {
    IniSnapshot::ForgetAll();
    settings() = Settings();
}

QString IniPathFromArgs(const QStringList& args, QString* warning) {
    QString path;
    if (!args.isEmpty()) {
        const QString& first = args.first();
        qsizetype at = first.indexOf(QLatin1String("/i:"));
        if (at < 0) at = first.indexOf(QLatin1String("/I:"));
        if (at >= 0) path = first.mid(at + 3);
    }
    // An empty switch names no file; the profile functions would have fallen back on their
    // own default, which here is the workstation's ini.
    if (path.isEmpty()) path = kDefaultIniPath;
    path = Cut(path);

    // A bare file name: the profile functions looked for it in the Windows directory, whose
    // place $SCINT_HOME takes.
    if (!path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char(':')))
        return QDir(ScintHome()).filePath(path);

    QString error;
    if (auto mapped = MapPath(path, &error)) return *mapped;
    const QString fallback = MapDefault(kDefaultIniPath);
    if (warning)
        *warning = QStringLiteral("The ini file %1 is not used (%2): %3 is used instead.")
                       .arg(path, error.isEmpty() ? path : error, fallback);
    return fallback;
}

int DateFormatCode(const QString& text) {
    static const struct { const char* text; int code; } table[] = {
        {"yyyy-mm-dd", 0}, {"yyyy/mm/dd", 1},  {"dd-mm-yyyy", 10},
        {"dd/mm/yyyy", 11}, {"mm-dd-yyyy", 20}, {"mm/dd/yyyy", 21},
    };
    for (const auto& row : table)
        if (text.compare(QLatin1String(row.text), Qt::CaseInsensitive) == 0) return row.code;
    return 100;
}

std::optional<RenoStudyName> ParseRenoStudyName(const QString& value) {
    qsizetype pos = 0;
    auto name = NextToken(value, &pos, u":");
    if (!name) return std::nullopt;
    RenoStudyName entry;
    entry.name = Cut(*name);
    // The type runs from the colon to the next comma or blank; no number gives type 0.
    if (auto type = NextToken(value, &pos, u", ")) entry.type = CToInt(*type);
    return entry;
}

int16_t MailboxKindCode(const QString& kind) {
    static const struct { const char* name; int16_t code; } table[] = {
        {"SCINT", 0},           {"GE", 1},           {"SIEMENSICON", 4},    {"INTERFILE31", 5},
        {"SIEMENSMAXDELTA", 6}, {"INTERFILE33", 7},  {"DICOM", 8},          {"DICOMFILE", 9},
        {"PICKERDICOM", 11},    {"PICKERDICOMFILE", 12}, {"ACUSONDICOM", 13}, {"DICOMFILE2", 15},
    };
    for (const auto& row : table)
        if (kind == QLatin1String(row.name)) return row.code;
    return kMailboxKindUnknown;
}

MailboxEntry ParseMailboxEntry(const QString& value) {
    MailboxEntry entry;
    qsizetype pos = 0;
    auto kind = NextToken(value, &pos, u",");
    if (!kind) return entry;
    entry.kind = MailboxKindCode(*kind);
    // The directory cannot hold a blank: it ends at the first comma or blank.
    if (auto dir = NextToken(value, &pos, u", ")) entry.directory = Cut(*dir);
    if (auto number = NextToken(value, &pos, u", ")) entry.number = ClampInt16(CToInt(*number));
    return entry;
}

QStringList GetApplicationText(const QString& file, const QString& section, int max) {
    QStringList values;
    const IniFile ini(file);
    for (int i = 0; i < max; ++i) {
        const QString value = ini.ReadString(section, QString::number(i), QStringLiteral(" "))
                                  .left(kMaxApplicationTextLength);
        if (value == QLatin1String("EOT")) break;
        // A quoted value keeps its outer blanks; a lone quote gives an empty entry.
        if (value.startsWith(QLatin1Char('"')))
            values.append(value.size() >= 2 ? value.mid(1, value.size() - 2) : QString());
        else
            values.append(value);
    }
    return values;
}

QStringList GetApplicationText(const QString& section, int max) {
    return GetApplicationText(settings().ApplTextFilename, section, max);
}

Settings ReadSettings(const QString& iniPath) {
    Settings s;
    s.PrivateIniFilename = iniPath;
    const IniFile ini(iniPath);
    QStringList* w = &s.warnings;

    const QString scint = QStringLiteral("scint");
    s.ApplTextFilename = ReadPath(ini, scint, QStringLiteral("textfile"), QStringLiteral("c:\\scint\\scint.dk"), w);
    s.ApplName = ReadText(ini, scint, QStringLiteral("applicationname"), QStringLiteral("Scint"));
    s.WorkDir = ReadPath(ini, scint, QStringLiteral("workdir"), QStringLiteral("c:\\scint"), w);
    s.ExportDir = ReadPath(ini, scint, QStringLiteral("exportdir"), QStringLiteral("c:\\scint\\import"), w);
    s.DICOMfileExportDir =
        ReadPath(ini, scint, QStringLiteral("DICOMfileexportdir"), QStringLiteral("c:\\scint"), w);
    s.loginname = ReadText(ini, scint, QStringLiteral("loginname"), QString());
    s.DatasetIDFilename =
        ReadPath(ini, scint, QStringLiteral("datasetidfilename"), QStringLiteral("c:\\scint\\scint.did"), w);
    s.uselocaldatabase = ini.ReadInteger(scint, QStringLiteral("uselocaldatabase"), 0);
    s.testdicom = ini.ReadInteger(scint, QStringLiteral("testdicom"), 0);
    s.enableautologin = ini.ReadInteger(scint, QStringLiteral("enableautologin"), 0);
    s.createPACSRGBdataset = ini.ReadInteger(scint, QStringLiteral("createPACSRGBdataset"), 0);
    s.autoimport = ini.ReadInteger(scint, QStringLiteral("autoimport"), 0) != 0;
    s.keepalivetimer = ini.ReadInteger(scint, QStringLiteral("keepalivetimer"), 1);
    // The server back end reads host and port when it is made; a port no server can have is
    // told here with the other settings.
    ReadRanged(ini, "scint", "port", w);
    s.helpprogram = ReadText(ini, scint, QStringLiteral("helpprogram"), QString());
    s.helpfile = ReadText(ini, scint, QStringLiteral("helpfile"), QString());
    s.metafiledir = ReadText(ini, scint, QStringLiteral("metafiledir"), QString());
    s.conferencefilename = ReadText(ini, scint, QStringLiteral("conferencefilename"), QString());
    s.stretchblt = ini.ReadInteger(scint, QStringLiteral("stretchblt"), 1);
    s.newstudywarning = ini.ReadInteger(scint, QStringLiteral("newstudywarning"), 1);
    s.metafiletype = ini.ReadInteger(scint, QStringLiteral("metafiletype"), 1);

    s.dateformat = DateFormatCode(ini.ReadString(QStringLiteral("study"), QStringLiteral("dateformat"),
                                                 QStringLiteral("yyyy/mm/dd")));

    const QString palette = QStringLiteral("palette");
    s.palmin = ReadRanged(ini, "palette", "mincolorindex", w);
    s.npalcolors = ReadRanged(ini, "palette", "ncolors", w);
    s.mincoloroffset = ReadRanged(ini, "palette", "mincoloroffset", w);
    // The colour range of a page runs from mincolorindex over ncolors entries: past entry 255
    // it would index beyond the colour map.
    if (s.palmin + s.npalcolors > 256) {
        w->append(QStringLiteral("Setting \"mincolorindex\" of section [palette] in %1 is %2: with ncolors %3 the "
                                 "colours run past entry 255, so 0 is used instead.")
                      .arg(ini.FileName())
                      .arg(s.palmin)
                      .arg(s.npalcolors));
        s.palmin = 0;
    }
    s.PaletteDir = ReadText(ini, palette, QStringLiteral("datadir"), QStringLiteral("c:\\scint\\palette"));
    s.usepaletteblobs = ini.ReadInteger(palette, QStringLiteral("usepaletteblobs"), 1);

    const QString reno = QStringLiteral("Renography");
    s.storerenocurves = ini.ReadInteger(reno, QStringLiteral("storecurves"), 1);
    s.mlpersec = ini.ReadInteger(reno, QStringLiteral("mlpersec"), 0);
    s.renolearnmode = ini.ReadInteger(reno, QStringLiteral("renolearnmode"), 0);
    s.kidneytransportcalmode = ini.ReadInteger(reno, QStringLiteral("kidneytransportcalmode"), 0);

    s.maximagewidth = ReadRanged(ini, "image", "maximagewidth", w);
    s.maximageheight = ReadRanged(ini, "image", "maximageheight", w);

    s.DataDir = ReadPath(ini, QStringLiteral("dataset"), QStringLiteral("datadir"), QStringLiteral("c:\\scint\\data"), w);
    s.singledatadir = ini.ReadInteger(QStringLiteral("dataset"), QStringLiteral("singledatadir"), 1);
    s.PredefROIDir =
        ReadPath(ini, QStringLiteral("predefroi"), QStringLiteral("datadir"), QStringLiteral("c:\\scint\\prdefroi"), w);
    s.usepredefroiblobs = ini.ReadInteger(QStringLiteral("predefroi"), QStringLiteral("usepredefroiblobs"), 0);
    s.PredefTextDir =
        ReadText(ini, QStringLiteral("predeftext"), QStringLiteral("datadir"), QStringLiteral("c:\\scint\\prdeftxt"));
    s.ProtocolDir =
        ReadPath(ini, QStringLiteral("protocol"), QStringLiteral("datadir"), QStringLiteral("c:\\scint\\protocol"), w);
    s.protocoltimerinms = ReadRanged(ini, "protocol", "protocoltimerinms", w);
    s.useprotocolblobs = ini.ReadInteger(QStringLiteral("protocol"), QStringLiteral("useprotocolblobs"), 0);
    s.DICOMDir = ReadText(ini, QStringLiteral("dicom"), QStringLiteral("dicomdir"), QStringLiteral("c:\\scint\\dicom"));
    s.patientidlength = ReadRanged(ini, "dicom", "patientidlength", w);

    // Renography study kinds: studyname1, studyname2, ... up to the first empty value.
    for (int n = 1; n <= kMaxRenoStudyNames; ++n) {
        const QString value = ini.ReadString(reno, QStringLiteral("studyname%1").arg(n), QString());
        if (value.isEmpty()) break;
        // A value of colons alone names no study; it is passed over rather than matched
        // against studies without a name.
        if (auto entry = ParseRenoStudyName(value)) s.RENOstudyname.append(*entry);
    }

    s.DatasetTypes = GetApplicationText(s.ApplTextFilename, QStringLiteral("DatasetTypes"), kMaxDatasetTypes);
    s.DatasetExt = GetApplicationText(s.ApplTextFilename, QStringLiteral("DatasetExt"), kMaxDatasetTypes);

    // Auto-import mailboxes.
    const QString boxes = QStringLiteral("autoimportmailboxes");
    const int nboxes = ReadRanged(ini, "autoimportmailboxes", "nboxes", w);
    for (int n = 1; n <= nboxes; ++n) {
        const QString key = QStringLiteral("box%1").arg(n);
        MailboxEntry entry = ParseMailboxEntry(ini.ReadString(boxes, key, QStringLiteral(" ")));
        if (!entry.directory.isEmpty()) {
            QString error;
            if (auto mapped = MapPath(entry.directory, &error)) {
                entry.directory = *mapped;
            } else {
                w->append(QStringLiteral("Mailbox \"%1\" of section [%2] in %3 is not scanned (%4).")
                              .arg(key, boxes, ini.FileName(), error.isEmpty() ? entry.directory : error));
                entry.directory.clear();
            }
        }
        s.Host.append(entry);
    }

    const QString header = QStringLiteral("studyheader");
    s.DepartmentID = ReadText(ini, header, QStringLiteral("department"), QStringLiteral("Dep"));
    s.studyheaderattrib.frame = ini.ReadInteger(header, QStringLiteral("frame"), 1);
    s.studyheaderattrib.shadow = ini.ReadInteger(header, QStringLiteral("shadow"), 0);
    s.studyheaderattrib.roundcorners = ini.ReadInteger(header, QStringLiteral("roundcorners"), 0);

    s.EndDate = QDate::currentDate();
    s.windownbr = 0;
    return s;
}

QStringList DicomTraceFiles() {
    return {MapDefault(QStringLiteral("c:\\scint\\dicom.log")), MapDefault(QStringLiteral("c:\\scint\\dicomin.dat")),
            MapDefault(QStringLiteral("c:\\scint\\dicomout.dat")), MapDefault(QStringLiteral("c:\\scint\\dicom.txt")),
            MapDefault(QStringLiteral("c:\\scint\\dicominfo.txt"))};
}

void ResetDicomTraceFiles() {
    // The traces hold patient data: only their owner may read them.
    for (const QString& path : DicomTraceFiles()) {
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        (void)::fchmod(fd, 0600);
        ::close(fd);
    }
}

QString SettingsFileProblem(const QString& iniPath) {
    QString reason;
    switch (CheckIniFile(iniPath, &reason)) {
    case IniFileState::Usable:
        return QString();
    case IniFileState::Missing:
        return QStringLiteral("The settings file %1 does not exist: every setting has its default value "
                              "(the application server instead of the local database, the default folders).")
            .arg(iniPath);
    case IniFileState::Unreadable:
        return QStringLiteral("The settings file %1 cannot be read (%2): every setting has its default value "
                              "(the application server instead of the local database, the default folders).")
            .arg(iniPath, reason);
    case IniFileState::Empty:
        return QStringLiteral("The settings file %1 holds no settings: every setting has its default value "
                              "(the application server instead of the local database, the default folders).")
            .arg(iniPath);
    }
    return QString();
}

void ShowSettingsWarnings() {
    if (settings().warnings.isEmpty()) return;
    // Taken first: the message's event loop may run code that adds to the list.
    const QString text = settings().warnings.join(QLatin1Char('\n'));
    settings().warnings.clear();
    ShowMessage(text);
}

void LoadSettings(const QString& iniPath) {
    // Settings are read here, at start-up: what page objects read once is read afresh too.
    IniSnapshot::ForgetAll();
    settings() = ReadSettings(iniPath);
    // Defaults standing in for a whole file the user meant to be read are said first.
    const QString problem = SettingsFileProblem(iniPath);
    if (!problem.isEmpty()) settings().warnings.prepend(problem);
    if (settings().testdicom != 0) ResetDicomTraceFiles();
}

}  // namespace scint
