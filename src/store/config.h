#pragma once
// The start-up configuration of the workstation: every setting read from the ini file and the
// application text file once, when the program starts. Everything later (login, study lists,
// processing) reads them through settings(). Edited settings take effect at the next start.
//
// Paths in the ini are Windows-era texts ("c:\scint\data"); they are mapped onto $SCINT_HOME
// here, once, so no other code ever sees a drive letter. A path on another drive is refused:
// the setting keeps its default and a warning is kept for the application to show.
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace scint {

// The longest text a setting keeps (the buffers of the original held 255 characters).
inline constexpr int kMaxSettingLength = 255;
// The longest value of the application text file that is kept.
inline constexpr int kMaxApplicationTextLength = 259;
// Dataset type codes 0..24 have a name and an extension in the application text file.
inline constexpr int kMaxDatasetTypes = 25;
inline constexpr int kMaxRenoStudyNames = 99;
inline constexpr int kMaxMailboxes = 15;

// A study name that opens as a renography study, with its renography type (0 DTPA, 1 MAG3,
// 2 MR Gd-DTPA, 3 MIBG).
struct RenoStudyName {
    QString name;
    int type = 0;
    bool operator==(const RenoStudyName&) const = default;
};

// Kind codes of the auto-import mailboxes.
inline constexpr int16_t kMailboxKindUnknown = -1;  // a KIND that is not in the table: imports nothing

struct MailboxEntry {
    QString directory;  // empty: the scan skips the entry
    int16_t kind = kMailboxKindUnknown;
    int16_t number = 0;  // parsed, not used by anything
    bool operator==(const MailboxEntry&) const = default;
};

// The study-header box settings that a new study header copies.
struct StudyHeaderAttrib {
    int frame = 1;
    int shadow = 0;
    int roundcorners = 0;
};

// A number setting read at start-up with the values it may take (both ends included) and the
// default that replaces a value outside them.
struct SettingRange {
    const char* section;
    const char* key;
    int def;
    int min;
    int max;
};
// Every range-checked setting.
const QList<SettingRange>& NumericSettingRanges();

class Settings {
public:
    // Every setting at its default, paths mapped under the current $SCINT_HOME.
    Settings();

    // Text settings (paths are mapped local paths).
    QString PrivateIniFilename;   // the ini file the settings were read from
    QString ApplTextFilename;     // [scint] textfile
    QString ApplName;             // [scint] applicationname
    QString WorkDir;              // [scint] workdir
    QString ExportDir;            // [scint] exportdir
    QString DICOMfileExportDir;   // [scint] DICOMfileexportdir
    QString loginname;            // [scint] loginname
    QString DatasetIDFilename;    // [scint] datasetidfilename
    QString DataDir;              // [dataset] datadir
    QString PredefROIDir;         // [predefroi] datadir
    QString ProtocolDir;          // [protocol] datadir
    QString DepartmentID;         // [studyheader] department

    // Integer settings (0 means off for switches).
    int uselocaldatabase = 0;
    int testdicom = 0;
    int enableautologin = 0;
    int createPACSRGBdataset = 0;
    bool autoimport = false;
    int keepalivetimer = 1;
    int dateformat = 1;           // code of [study] dateformat, see DateFormatCode
    int palmin = 0;               // [palette] mincolorindex
    int npalcolors = 256;         // [palette] ncolors
    int mincoloroffset = 0;       // [palette] mincoloroffset
    int storerenocurves = 1;      // [Renography] storecurves
    int mlpersec = 0;
    int renolearnmode = 0;
    int kidneytransportcalmode = 0;
    int protocoltimerinms = 2;    // [protocol] protocoltimerinms
    int patientidlength = 10;     // [dicom] patientidlength: digits of a patient ID without its separator
    StudyHeaderAttrib studyheaderattrib;

    // Tables.
    QStringList DatasetTypes;     // display name of dataset type code i (at most 25)
    QStringList DatasetExt;       // file-name extension of dataset type code i (at most 25)
    QList<RenoStudyName> RENOstudyname;  // at most 99
    QList<MailboxEntry> Host;     // auto-import mailboxes, at most 15

    // Run-time state kept with the settings.
    QDate StartDate;              // set after login
    QDate EndDate;                // today at start-up
    int windownbr = 0;            // number of open processing windows

    // Keys an ini file may hold that nothing consults; kept as read.
    QString helpprogram, helpfile, metafiledir, conferencefilename;
    int stretchblt = 1, newstudywarning = 1, metafiletype = 1;
    QString PaletteDir;           // [palette] datadir
    int usepaletteblobs = 1;
    int maximagewidth = 1024, maximageheight = 1024;
    int singledatadir = 1;
    int usepredefroiblobs = 0;
    QString PredefTextDir;        // [predeftext] datadir
    int useprotocolblobs = 0;
    QString DICOMDir;             // [dicom] dicomdir

    // Texts the application shows once at start-up, together in one message: a settings file
    // that cannot serve, refused paths, numbers outside their range and the like.
    QStringList warnings;

    // Name and extension of a dataset type; empty when the code has none.
    QString DatasetTypeName(int type) const;
    QString DatasetExtension(int type) const;
};

// The program's settings.
Settings& settings();
// Back to every default (tests).
void ResetSettings();

// The ini path named by the command-line parameters (program name not included): only the
// first parameter counts; the text after "/i:" (looked for first) or "/I:" is the path.
// Without it the path is "c:\scint\scint.ini". A bare file name lies in $SCINT_HOME (the
// directory the profile functions took for such names). Paths are mapped; a refused path
// gives the default and sets *warning.
QString IniPathFromArgs(const QStringList& args, QString* warning = nullptr);

// Reads every start-up setting from the ini file and the application text file it names
// into settings() (which is reset first), sets EndDate to today and windownbr to 0, and
// empties the DICOM trace files when testdicom is not 0. A settings file that is missing,
// unreadable or empty is the first of the warnings.
void LoadSettings(const QString& iniPath);
// The text telling that the settings file is missing, cannot be read or holds no settings;
// empty when the file serves.
QString SettingsFileProblem(const QString& iniPath);
// Tells the warnings collected so far in one message and forgets them.
void ShowSettingsWarnings();
// The same reading without touching settings() or any file.
Settings ReadSettings(const QString& iniPath);

// One list of the application text file: keys "0", "1", ... of the section until a value
// "EOT" or max entries; a missing key gives one blank; a value starting with a double quote
// loses its first and last character. A missing file gives max blanks.
QStringList GetApplicationText(const QString& file, const QString& section, int max);
// The same from the application text file of settings().
QStringList GetApplicationText(const QString& section, int max);

// The code of a [study] dateformat text (case ignored); 100 for a text outside the table.
int DateFormatCode(const QString& text);

// "name:type" of [Renography] studynameN; nullopt when the value holds no name.
std::optional<RenoStudyName> ParseRenoStudyName(const QString& value);

// "KIND,directory,number" of [autoimportmailboxes] boxN. The directory is returned as
// written (not mapped); it ends at a comma or a blank.
MailboxEntry ParseMailboxEntry(const QString& value);
// The kind code of a mailbox KIND (exact case); kMailboxKindUnknown when not in the table.
int16_t MailboxKindCode(const QString& kind);

// The DICOM trace files: the log, the incoming and the outgoing dump, and the import's element
// list and element values, mapped.
QStringList DicomTraceFiles();
// Empties (creates) the trace files, readable by their owner only. Files that cannot be
// opened are skipped.
void ResetDicomTraceFiles();

}  // namespace scint
