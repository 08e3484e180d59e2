#pragma once
// Every SQL text the catalogue sends, in one table shared by the workstation and scint-server.
// The server runs a text from this table for any logged-in user and any other SQL only for an
// administrator, so the table is the whole of what an ordinary user can ask the database.
// Texts are matched exactly: a client must send them as StatementText() gives them.
//
// Values never enter the text: every value is a '?' placeholder bound with its type. LIKE
// patterns are made with ContainsPattern(), whose wildcards are escaped with '\'.
//
// Only additions to this table: a server built from an older table would refuse new texts,
// but an existing text must never change its meaning.
#include "store/backend.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace scint {

enum class Sql {
    // ---- "dataset" ----
    DatasetCountAll,          // -> COUNT
    DatasetCountStudy,        // study ID -> COUNT
    DatasetTypeCountsAll,     // -> (type, COUNT) per type
    DatasetTypeCountsStudy,   // study ID -> (type, COUNT) per type
    DatasetListAll,           // -> dataset columns, every row
    DatasetListStudy,         // study ID -> dataset columns
    DatasetById,              // dataset ID -> dataset columns
    DatasetByStudyAndName,    // study ID, name -> dataset columns
    DatasetRename,            // new name, dataset ID
    DatasetInsert,            // ID, name, type, file name, study ID, time
    DatasetTouch,             // time, study ID, name
    DatasetDelete,            // dataset ID

    // ---- "study" (dates are QDate values; patterns from ContainsPattern) ----
    StudyCountInterval,               // start, end
    StudyCountIntervalPatientId,      // start, end, pattern
    StudyCountIntervalStudyName,      // start, end, pattern
    StudyCountIntervalStudyId,        // start, end, pattern
    StudyCountPatientId,              // pattern
    StudyCountStudyId,                // pattern
    StudyListInterval,                // start, end (sorted by name, date)
    StudyListIntervalPatientId,       // start, end, pattern
    StudyListIntervalStudyName,       // start, end, pattern (sorted)
    StudyListIntervalStudyId,         // start, end, pattern (sorted)
    StudyListPatientId,               // pattern
    StudyListStudyId,                 // pattern
    StudyById,                        // study ID -> study columns
    StudyInsert,                      // ID, name, date, time, patient ID, patient name, birthday, sex
    StudyUpdate,                      // name, date, time, patient ID, patient name, birthday, sex, ID
    StudyDelete,                      // study ID
    StudyNames,                       // -> "Study name" of every study

    // ---- "studyprotocols" ----
    StudyProtocolsByName,     // study name -> Studyname, Protocol1..Protocol10
    StudyProtocolsUpdate,     // Protocol1..Protocol10, study name
    StudyProtocolsInsert,     // study name, Protocol1..Protocol10
    StudyProtocolsDelete,     // study name
    StudyProtocolsList,       // -> Studyname, Protocol1..Protocol10 of every row

    // ---- "dataset", later additions ----
    DatasetRetype,            // type, file name, dataset ID
    DatasetFilesAfter,        // dataset ID -> (Dataset ID, File name) of the next rows by ID, a page

    // ---- the publication of a set of datasets (one transaction, see rowcommit.h) ----
    StudyLock,                // study ID: an update of the study's row that changes nothing
    DatasetPublish,           // name, type, file name, time, dataset ID
    DatasetPutBack,           // name, type, file name, time, dataset ID, time the row must have
    DatasetDeleteIfTime,      // dataset ID, time the row must have

    // ---- the marks of the commits (see rowcommit.h) ----
    DatasetMarkById,          // dataset ID -> (File name, the mark of the commit that wrote it); no time
                              // column named: a table of five columns has the mark alone
    // ---- the catalogue's own identity ("catalogue", one row) ----
    CatalogueIdentity,        // -> "Catalogue ID"

    // ---- "study", later additions ----
    StudyDeleteIfEmpty,       // study ID, study ID: the row goes only while no dataset row names the study

    Count_
};

// The rows of one page of DatasetFilesAfter.
inline constexpr int kDatasetFilesPage = 2000;

// The fixed text of a statement.
const QString& StatementText(Sql id);
// A statement ready for a back end.
Statement MakeStatement(Sql id, QVariantList params = {});
// True when sql is exactly one of the texts above.
bool IsFixedStatement(const QString& sql);
// Every fixed text, in the order of the enum.
const QStringList& FixedStatements();

// The escape character of every LIKE in the table.
inline constexpr QChar kLikeEscape = u'\\';
// text with '%', '_' and the escape character escaped, so it matches only itself in LIKE.
QString EscapeLike(const QString& text);
// A pattern that matches the text anywhere: '%' + EscapeLike(text) + '%'.
QString ContainsPattern(const QString& text);

// Column lists of the two query tables, in the positions the catalogue reads.
// "dataset": Dataset ID, Dataset name, Dataset type, File name, Study ID, Dataset time.
const QStringList& DatasetColumns();
// "study": Study ID, Study name, Date, Time, Patient ID, Patient name, Birthday, Sex.
const QStringList& StudyColumns();
// "studyprotocols": Studyname, Protocol1 .. Protocol10.
const QStringList& StudyProtocolColumns();

// ---- whole-table providers (colour maps, protocols, predefined ROIs, users) ----

struct ProviderTable {
    QString provider;       // "PaletteDatasetProvider", ...
    QString table;          // "palette", ...
    QStringList columns;    // what the provider returns, by position
    QStringList writable;   // what ApplyUpdates may set; keys may name these and keyColumns
    QStringList keyColumns; // what identifies a row
    QString selectSql;      // the fixed text that reads the provider
};

inline const QString kPaletteProvider = QStringLiteral("PaletteDatasetProvider");
inline const QString kProtocolProvider = QStringLiteral("ProtocolDatasetProvider");
inline const QString kPredefROIProvider = QStringLiteral("PredefROIDatasetProvider");
inline const QString kUsersProvider = QStringLiteral("UsersProvider");

// Column names of the provider tables, by position.
namespace col {
// palette
inline const QString PaletteName = QStringLiteral("Colormap name");
inline const QString PaletteDate = QStringLiteral("Date");
inline const QString PaletteFile = QStringLiteral("File name");
inline const QString PaletteMap = QStringLiteral("Colormap");
// protocol
inline const QString ProtocolName = QStringLiteral("Protocol name");
inline const QString ProtocolDate = QStringLiteral("Date");
inline const QString ProtocolFile = QStringLiteral("File name");
inline const QString ProtocolText = QStringLiteral("Protocol text");
// predefROI (the ID tells apart rows of one name; it is issued by the database)
inline const QString RoiName = QStringLiteral("ROI name");
inline const QString RoiDate = QStringLiteral("Date");
inline const QString RoiText = QStringLiteral("Text");
inline const QString RoiFile = QStringLiteral("ROI file");
inline const QString RoiId = QStringLiteral("ROI ID");
// users ("Password" holds a salted hash and is never read by the provider)
inline const QString UserName = QStringLiteral("User name");
inline const QString UserPassword = QStringLiteral("Password");
inline const QString UserType = QStringLiteral("User type");
inline const QString UserFullName = QStringLiteral("Full name");
inline const QString UserComment = QStringLiteral("Comment");
inline const QString UserDate = QStringLiteral("Date");
}  // namespace col

// The table behind a provider name; nullptr for an unknown name.
const ProviderTable* FindProvider(const QString& provider);
const QList<ProviderTable>& ProviderTables();

}  // namespace scint
