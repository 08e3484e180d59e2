/*
 * Keeps the catalogue's SQL in one place, as constant texts whose values go in through '?'
 * parameters. The texts are put together once, on first use, in an array indexed by Sql;
 * StatementText looks one up, MakeStatement joins it with its parameters, and IsFixedStatement
 * tells whether a given text is one of them. Searches by part of a text pass through
 * ContainsPattern, whose escaping belongs to the LIKE clause built here. Beside these stands a
 * table of providers, which describes for four tables what is read, what may be written and what
 * identifies a row.
 */
#include "store/statements.h"

#include <QHash>
#include <array>

namespace scint {

namespace {

// One list serves the SELECTs, the INSERT and DatasetColumns, so its order is also the order of
// the result's columns and of the insert's parameters. A column added here needs another '?' in
// DatasetInsert.
const QString kDatasetCols = QStringLiteral(
    "\"Dataset ID\",\"Dataset name\",\"Dataset type\",\"File name\",\"Study ID\",\"Dataset time\"");
// StudyInsert takes its eight parameters in this order. StudyUpdate does not use the list: there
// the Study ID comes last, in the WHERE clause.
const QString kStudyCols = QStringLiteral(
    "\"Study ID\",\"Study name\",\"Date\",\"Time\",\"Patient ID\",\"Patient name\",\"Birthday\",\"Sex\"");
// Eleven columns, the name first. StudyProtocolsUpdate has the ten protocols first and the name
// last, so the two parameter lists are not interchangeable.
const QString kStudyProtocolCols = QStringLiteral(
    "\"Studyname\",\"Protocol1\",\"Protocol2\",\"Protocol3\",\"Protocol4\",\"Protocol5\","
    "\"Protocol6\",\"Protocol7\",\"Protocol8\",\"Protocol9\",\"Protocol10\"");

// The interval test uses the index on "Date".
const QString kInterval = QStringLiteral("\"Date\">=? AND \"Date\"<=?");
// Starts with a blank because it is appended directly to a condition.
const QString kOrder = QStringLiteral(" ORDER BY \"Study name\",\"Date\"");

// Lowering both sides makes the search ignore case. The cast gives the parameter a width of its
// own, so a pattern longer than the column can still be passed, up to 1024 characters with its
// escapes and percent signs. The escape character has to be the one EscapeLike puts in, or escaped
// characters would act as wildcards again.
QString Like(const char* column) {
    return QStringLiteral("(LOWER(\"%1\") LIKE LOWER(CAST(? AS VARCHAR(1024))) ESCAPE '\\')")
        .arg(QLatin1String(column));
}

// An Sql value without a set() line keeps an empty text, which nothing reports while the array is
// built; StatementText then returns it as it is. Adding a statement therefore takes both the enum
// value and a line here.
std::array<QString, static_cast<int>(Sql::Count_)> BuildTexts() {
    std::array<QString, static_cast<int>(Sql::Count_)> t;
    auto set = [&t](Sql id, QString text) { t[static_cast<int>(id)] = std::move(text); };

    // Ends without a condition, so the texts built on it add their own WHERE or ORDER BY with a
    // leading blank. The statements that put a row back or delete it by its time take the expected
    // time as their last parameter; no matching row means nothing is changed, which the caller
    // sees from the count of rows alone.
    const QString fromDataset = QStringLiteral("SELECT ") + kDatasetCols + QStringLiteral(" FROM \"dataset\"");
    set(Sql::DatasetCountAll, QStringLiteral("SELECT COUNT(*) FROM \"dataset\""));
    set(Sql::DatasetCountStudy, QStringLiteral("SELECT COUNT(*) FROM \"dataset\" WHERE \"Study ID\"=?"));
    set(Sql::DatasetTypeCountsAll,
        QStringLiteral("SELECT \"Dataset type\",COUNT(*) FROM \"dataset\" GROUP BY \"Dataset type\""));
    set(Sql::DatasetTypeCountsStudy,
        QStringLiteral("SELECT \"Dataset type\",COUNT(*) FROM \"dataset\" WHERE \"Study ID\"=? "
                       "GROUP BY \"Dataset type\""));
    set(Sql::DatasetListAll, fromDataset + QStringLiteral(" ORDER BY \"Dataset ID\""));
    set(Sql::DatasetListStudy, fromDataset + QStringLiteral(" WHERE \"Study ID\"=? ORDER BY \"Dataset ID\""));
    set(Sql::DatasetById, fromDataset + QStringLiteral(" WHERE \"Dataset ID\"=?"));
    set(Sql::DatasetByStudyAndName, fromDataset + QStringLiteral(" WHERE \"Study ID\"=? AND \"Dataset name\"=?"));
    set(Sql::DatasetRename, QStringLiteral("UPDATE \"dataset\" SET \"Dataset name\"=? WHERE \"Dataset ID\"=?"));
    set(Sql::DatasetInsert, QStringLiteral("INSERT INTO \"dataset\" (") + kDatasetCols +
                                QStringLiteral(") VALUES (?,?,?,?,?,?)"));
    set(Sql::DatasetTouch, QStringLiteral("UPDATE \"dataset\" SET \"Dataset time\"=? "
                                          "WHERE \"Study ID\"=? AND \"Dataset name\"=?"));
    set(Sql::DatasetDelete, QStringLiteral("DELETE FROM \"dataset\" WHERE \"Dataset ID\"=?"));
    set(Sql::DatasetRetype, QStringLiteral("UPDATE \"dataset\" SET \"Dataset type\"=?,\"File name\"=? "
                                           "WHERE \"Dataset ID\"=?"));
    // A page at a time: no reply holds the whole table of a large department.
    set(Sql::DatasetFilesAfter, QStringLiteral("SELECT FIRST %1 \"Dataset ID\",\"File name\" FROM \"dataset\" "
                                               "WHERE \"Dataset ID\">? ORDER BY \"Dataset ID\"")
                                    .arg(kDatasetFilesPage));
    // A set's commit serialises the saves of a study on its row: a second commit waits for the
    // first and then fails with an update conflict, which it takes as "look again".
    set(Sql::StudyLock, QStringLiteral("UPDATE \"study\" SET \"Study ID\"=\"Study ID\" WHERE \"Study ID\"=?"));
    set(Sql::DatasetPublish, QStringLiteral("UPDATE \"dataset\" SET \"Dataset name\"=?,\"Dataset type\"=?,"
                                            "\"File name\"=?,\"Dataset time\"=? WHERE \"Dataset ID\"=?"));
    // Only while the row is still what a commit wrote (its time): a later save's row is never undone.
    set(Sql::DatasetPutBack, QStringLiteral("UPDATE \"dataset\" SET \"Dataset name\"=?,\"Dataset type\"=?,"
                                            "\"File name\"=?,\"Dataset time\"=? "
                                            "WHERE \"Dataset ID\"=? AND \"Dataset time\"=?"));
    set(Sql::DatasetDeleteIfTime,
        QStringLiteral("DELETE FROM \"dataset\" WHERE \"Dataset ID\"=? AND \"Dataset time\"=?"));
    set(Sql::DatasetMarkById, QStringLiteral("SELECT d.\"File name\",m.\"Mark\" FROM \"dataset\" d "
                                             "LEFT JOIN \"datasetmark\" m ON m.\"Dataset ID\"=d.\"Dataset ID\" "
                                             "WHERE d.\"Dataset ID\"=?"));
    set(Sql::CatalogueIdentity, QStringLiteral("SELECT \"Catalogue ID\" FROM \"catalogue\" WHERE \"Row\"=1"));

    // Ends in "WHERE ", so a condition has to follow. In the interval forms the parameters are the
    // first date, the last date (both included) and then the pattern, if there is one.
    const QString countStudy = QStringLiteral("SELECT COUNT(*) FROM \"study\" WHERE ");
    // The lists use the same conditions as the counts above, so the same parameters fit both.
    // Those without kOrder, such as the searches by patient, leave the order of the rows to the
    // server.
    const QString fromStudy = QStringLiteral("SELECT ") + kStudyCols + QStringLiteral(" FROM \"study\" WHERE ");
    set(Sql::StudyCountInterval, countStudy + kInterval);
    set(Sql::StudyCountIntervalPatientId, countStudy + kInterval + QStringLiteral(" AND ") + Like("Patient ID"));
    set(Sql::StudyCountIntervalStudyName, countStudy + kInterval + QStringLiteral(" AND ") + Like("Study name"));
    set(Sql::StudyCountIntervalStudyId, countStudy + kInterval + QStringLiteral(" AND ") + Like("Study ID"));
    set(Sql::StudyCountPatientId, countStudy + Like("Patient ID"));
    set(Sql::StudyCountStudyId, countStudy + Like("Study ID"));
    set(Sql::StudyListInterval, fromStudy + kInterval + kOrder);
    set(Sql::StudyListIntervalPatientId, fromStudy + kInterval + QStringLiteral(" AND ") + Like("Patient ID"));
    set(Sql::StudyListIntervalStudyName,
        fromStudy + kInterval + QStringLiteral(" AND ") + Like("Study name") + kOrder);
    set(Sql::StudyListIntervalStudyId,
        fromStudy + kInterval + QStringLiteral(" AND ") + Like("Study ID") + kOrder);
    set(Sql::StudyListPatientId, fromStudy + Like("Patient ID"));
    set(Sql::StudyListStudyId, fromStudy + Like("Study ID"));
    set(Sql::StudyById, fromStudy + QStringLiteral("\"Study ID\"=?"));
    set(Sql::StudyInsert, QStringLiteral("INSERT INTO \"study\" (") + kStudyCols +
                              QStringLiteral(") VALUES (?,?,?,?,?,?,?,?)"));
    set(Sql::StudyUpdate, QStringLiteral("UPDATE \"study\" SET \"Study name\"=?,\"Date\"=?,\"Time\"=?,"
                                         "\"Patient ID\"=?,\"Patient name\"=?,\"Birthday\"=?,\"Sex\"=? "
                                         "WHERE \"Study ID\"=?"));
    set(Sql::StudyDelete, QStringLiteral("DELETE FROM \"study\" WHERE \"Study ID\"=?"));
    set(Sql::StudyNames, QStringLiteral("SELECT \"Study name\" FROM \"study\""));
    // Decided in the statement itself: a look at the study's datasets before it could miss a save
    // committed between the look and the deletion. Such a save locks the study's row (StudyLock),
    // so the deletion either sees its dataset or fails on that lock.
    set(Sql::StudyDeleteIfEmpty, QStringLiteral("DELETE FROM \"study\" WHERE \"Study ID\"=? AND NOT EXISTS "
                                                "(SELECT 1 FROM \"dataset\" WHERE \"dataset\".\"Study ID\"=?)"));

    // No WHERE at the end, unlike the study texts: the full list adds just an order.
    const QString fromSp = QStringLiteral("SELECT ") + kStudyProtocolCols + QStringLiteral(" FROM \"studyprotocols\"");
    set(Sql::StudyProtocolsByName, fromSp + QStringLiteral(" WHERE \"Studyname\"=?"));
    set(Sql::StudyProtocolsUpdate,
        QStringLiteral("UPDATE \"studyprotocols\" SET \"Protocol1\"=?,\"Protocol2\"=?,\"Protocol3\"=?,"
                       "\"Protocol4\"=?,\"Protocol5\"=?,\"Protocol6\"=?,\"Protocol7\"=?,\"Protocol8\"=?,"
                       "\"Protocol9\"=?,\"Protocol10\"=? WHERE \"Studyname\"=?"));
    set(Sql::StudyProtocolsInsert, QStringLiteral("INSERT INTO \"studyprotocols\" (") + kStudyProtocolCols +
                                       QStringLiteral(") VALUES (?,?,?,?,?,?,?,?,?,?,?)"));
    set(Sql::StudyProtocolsDelete, QStringLiteral("DELETE FROM \"studyprotocols\" WHERE \"Studyname\"=?"));
    set(Sql::StudyProtocolsList, fromSp + QStringLiteral(" ORDER BY \"Studyname\""));
    return t;
}

// The first call builds the array, and C++ lets other threads that arrive meanwhile wait for it.
// After that it is only read, so references into it stay valid to the end of the program.
const std::array<QString, static_cast<int>(Sql::Count_)>& Texts() {
    static const auto texts = BuildTexts();
    return texts;
}

// Turns "\"Study ID\",\"Study name\"" into Study ID and Study name. It cuts at every comma, so a
// column name must not contain one.
QStringList Split(const QString& cols) {
    QStringList out;
    // Each name is taken as a copy because remove() changes the string in place.
    for (QString c : cols.split(u',')) out << c.remove(u'"');
    return out;
}

// Names are put between double quotes as they are, with no escaping of a quote inside them, so
// they have to come from constants like those below and not from input. The columns come back in
// the order of cols. These texts are not entered among the fixed statements.
QString ProviderSelect(const QString& table, const QStringList& cols, const QString& order) {
    QStringList quoted;
    for (const QString& c : cols) quoted << u'"' + c + u'"';
    return QStringLiteral("SELECT ") + quoted.join(u',') + QStringLiteral(" FROM \"") + table +
           QStringLiteral("\" ORDER BY \"") + order + u'"';
}

// In each block the select is built from table and columns, so both must be filled in before it. A
// column can be in writable without being in columns, and the other way round.
QList<ProviderTable> BuildProviders() {
    QList<ProviderTable> p;
    {
        ProviderTable t;
        t.provider = kPaletteProvider;
        t.table = QStringLiteral("palette");
        t.columns = {col::PaletteName, col::PaletteDate, col::PaletteFile, col::PaletteMap};
        // All columns may be written here, the key included, so a row can be renamed.
        t.writable = t.columns;
        t.keyColumns = {col::PaletteName};
        t.selectSql = ProviderSelect(t.table, t.columns, col::PaletteName);
        p << t;
    }
    {
        ProviderTable t;
        t.provider = kProtocolProvider;
        t.table = QStringLiteral("protocol");
        t.columns = {col::ProtocolName, col::ProtocolDate, col::ProtocolFile, col::ProtocolText};
        t.writable = t.columns;
        t.keyColumns = {col::ProtocolName};
        t.selectSql = ProviderSelect(t.table, t.columns, col::ProtocolName);
        p << t;
    }
    {
        // Rows keep the order they were added in: a lookup by name takes the first one.
        ProviderTable t;
        t.provider = kPredefROIProvider;
        t.table = QStringLiteral("predefROI");
        t.columns = {col::RoiName, col::RoiDate, col::RoiText, col::RoiFile, col::RoiId};
        // RoiId is read but not writable: it identifies the row and gives the order the rows are
        // read in, so a change to it would move the row.
        t.writable = {col::RoiName, col::RoiDate, col::RoiText, col::RoiFile};
        t.keyColumns = {col::RoiId};
        t.selectSql = ProviderSelect(t.table, t.columns, col::RoiId);
        p << t;
    }
    {
        ProviderTable t;
        t.provider = kUsersProvider;
        t.table = QStringLiteral("users");
        t.columns = {col::UserName, col::UserType, col::UserFullName, col::UserComment, col::UserDate};
        // The password is writable but missing from columns, so it can be set through this table
        // while the select does not return it. Adding it to columns would send it along with every
        // listing of users.
        t.writable = {col::UserName, col::UserPassword, col::UserType, col::UserFullName,
                      col::UserComment, col::UserDate};
        t.keyColumns = {col::UserName};
        t.selectSql = ProviderSelect(t.table, t.columns, col::UserName);
        p << t;
    }
    return p;
}

}  // namespace

// Returns a reference to a static string in either case, so callers may keep it.
const QString& StatementText(Sql id) {
    static const QString empty;
    const int i = static_cast<int>(id);
    // Count_ is the size and no statement, so it is refused along with values cast from numbers
    // outside the enum. The caller gets an empty text rather than a read past the array.
    if (i < 0 || i >= static_cast<int>(Sql::Count_)) return empty;
    return Texts()[i];
}

// The number and order of params are not compared with the '?' in the text. DatasetPutBack, for
// one, needs six: name, type, file name and time to write, then the ID and the time to compare.
// StudyDeleteIfEmpty needs the same Study ID twice.
Statement MakeStatement(Sql id, QVariantList params) {
    return Statement{StatementText(id), std::move(params)};
}

// Holds the texts in the order of the enum, copied on the first call.
const QStringList& FixedStatements() {
    static const QStringList all = [] {
        QStringList l;
        for (const QString& t : Texts()) l << t;
        return l;
    }();
    return all;
}

// The comparison is exact, so a statement that differs in a blank or in case is not recognised.
// The test for an empty text is needed because an Sql value without a text would have put an empty
// string into the set.
bool IsFixedStatement(const QString& sql) {
    static const QSet<QString> set(FixedStatements().begin(), FixedStatements().end());
    return !sql.isEmpty() && set.contains(sql);
}

// With the backslash that Like declares, "50%_a" becomes "50\%\_a" and is found as typed.
QString EscapeLike(const QString& text) {
    QString out;
    out.reserve(text.size() + 4);
    for (QChar c : text) {
        // The escape character is itself escaped; otherwise one at the end of the text would take
        // the closing percent sign of ContainsPattern as a plain character.
        if (c == u'%' || c == u'_' || c == kLikeEscape) out += kLikeEscape;
        out += c;
    }
    return out;
}

// "ab" gives "%ab%". An empty text gives "%%", which matches any value but NULL.
QString ContainsPattern(const QString& text) {
    return u'%' + EscapeLike(text) + u'%';
}

// Made from the very list the SELECTs use, so position i here names column i of their results.
const QStringList& DatasetColumns() {
    static const QStringList c = Split(kDatasetCols);
    return c;
}

const QStringList& StudyColumns() {
    static const QStringList c = Split(kStudyCols);
    return c;
}

const QStringList& StudyProtocolColumns() {
    static const QStringList c = Split(kStudyProtocolCols);
    return c;
}

// Built once and constant from then on, which is what lets FindProvider hand out pointers into it.
const QList<ProviderTable>& ProviderTables() {
    static const QList<ProviderTable> p = BuildProviders();
    return p;
}

// Compares the name exactly, case included, and returns null for an unknown one, so the result has
// to be tested. The table belongs to the static list and must not be deleted.
const ProviderTable* FindProvider(const QString& provider) {
    for (const ProviderTable& t : ProviderTables())
        if (t.provider == provider) return &t;
    return nullptr;
}

}  // namespace scint
