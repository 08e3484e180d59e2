#pragma once
// Helpers shared by the selection, picker, administration and deletion dialogs: splitting the
// catalogue's list rows into grid columns, the study-list start date kept in the ini file,
// the replay of recorded dataset names and the grids the dialogs show lists in.
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

class QTableWidget;
class QWidget;

namespace scint {

class Dataset;

// A dataset, colour-map, protocol or predefined-ROI row: "name\tsecond...". The name is the
// text up to the first tab, the word the first blank-free word after it (a type name
// "Study header" shows as "Study").
struct NameAndWord {
    QString name;
    QString word;
};
NameAndWord SplitNameAndWord(const QString& row);
// The text after the first tab (empty when there is none).
QString TextAfterTab(const QString& row);

// A study row "name\tdate\ttime\tpatient name\tpatient ID" in its five columns. The fields
// are taken between tabs, so an empty time or patient name leaves its own column empty
// instead of shifting the others; date, time and patient ID are single words.
struct StudyRowFields {
    QString studyName;
    QString date;
    QString time;
    QString patientName;
    QString patientId;
};
StudyRowFields SplitStudyRow(const QString& row);
// The study text of a row as the caption shows it: every tab a blank.
QString StudyRowText(const QString& row);

// The start date of the study lists, ini [study] "startdate" in the date format (at most 14
// characters read). def when the key is missing or holds no valid date.
QDate ReadStartDate(const QString& iniPath, int dateformat, QDate def);
// Writes the start date in the date format; false when the ini could not be written.
bool WriteStartDate(const QString& iniPath, int dateformat, QDate date);

// ---- datasets of a protocol replay

// Reads the next protocol line as a dataset name and looks it up in the study. A name the
// study does not have shows "Dataset %s does not exist!" and stops the protocol: false.
// False without a message when there was no line (the replay has been stopped already).
bool ReplayDatasetName(Dataset& catalogue, const QString& studyId, QString* name, QString* path);

// The names recorded up to and without the line "-" (which is consumed) and their paths in
// the study. complete is set only when there was at least one name and every name was
// found; then paths holds one path per name in order. No message is shown.
struct DatasetListReplay {
    bool complete = false;
    QStringList names;
    QStringList paths;
};
DatasetListReplay ReplayDatasetList(Dataset& catalogue, const QString& studyId);

// The path of each named dataset of the study, in order; an empty text for a name not found.
QStringList DatasetPathsByName(Dataset& catalogue, const QString& studyId, const QStringList& names);

// The protocol stops because a replayed choice could not be resolved: through the window that
// runs it (or the window created last).
void StopProtocolForMissingChoice();

// ---- grids

// A read-only grid with whole-row single selection and the given column titles.
QTableWidget* MakeListGrid(QWidget* parent, const QString& objectName, const QStringList& headers);
// Replaces the grid's rows by rows (one cell text per column).
void FillGrid(QTableWidget* grid, const QList<QStringList>& rows);
// The selected row of a grid, -1 when none.
int SelectedGridRow(const QTableWidget* grid);
// Rows split by SplitNameAndWord into a two-column grid's cells (name, word).
QList<QStringList> NameWordRows(const QStringList& rows);

}  // namespace scint
