#include "admin/adminlists.h"

#include "platform/ini.h"
#include "platform/messages.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/dataset.h"
#include "store/dates.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableWidget>

namespace scint {

namespace {

// The first blank-free word of text.
QString FirstWord(const QString& text) {
    int i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    int j = i;
    while (j < text.size() && !text[j].isSpace()) ++j;
    return text.mid(i, j - i);
}

}  // namespace

NameAndWord SplitNameAndWord(const QString& row) {
    NameAndWord r;
    const int tab = row.indexOf(u'\t');
    if (tab < 0) {
        r.name = row;
        return r;
    }
    r.name = row.left(tab);
    r.word = FirstWord(row.mid(tab + 1));
    return r;
}

QString TextAfterTab(const QString& row) {
    const int tab = row.indexOf(u'\t');
    return tab < 0 ? QString() : row.mid(tab + 1);
}

StudyRowFields SplitStudyRow(const QString& row) {
    const QStringList f = row.split(u'\t');
    StudyRowFields r;
    r.studyName = f.value(0);
    r.date = FirstWord(f.value(1));
    r.time = FirstWord(f.value(2));
    r.patientName = f.value(3);
    r.patientId = FirstWord(f.value(4));
    return r;
}

QString StudyRowText(const QString& row) {
    QString t = row;
    t.replace(u'\t', u' ');
    return t;
}

QDate ReadStartDate(const QString& iniPath, int dateformat, QDate def) {
    const QString text = IniFile(iniPath).ReadString(QStringLiteral("study"), QStringLiteral("startdate"), QString()).left(14);
    if (text.isEmpty()) return def;
    unsigned short y = 0, m = 0, d = 0;
    if (!ReadDate(dateformat, text, &y, &m, &d)) return def;
    const QDate date(y, m, d);
    return date.isValid() ? date : def;
}

bool WriteStartDate(const QString& iniPath, int dateformat, QDate date) {
    if (!date.isValid()) return false;
    return IniFile(iniPath).WriteString(
        QStringLiteral("study"), QStringLiteral("startdate"),
        WriteDate(dateformat, ushort(date.year()), ushort(date.month()), ushort(date.day())));
}

void StopProtocolForMissingChoice() { StopRunningProtocol(); }

bool ReplayDatasetName(Dataset& catalogue, const QString& studyId, QString* name, QString* path) {
    path->clear();
    name->clear();
    if (!ReadProtocolText(name)) return false;
    *path = catalogue.GetFilename(studyId, *name, 0);
    if (!path->isEmpty()) return true;
    ShowMessage(QStringLiteral("Dataset %1 does not exist!").arg(*name));
    StopProtocolForMissingChoice();
    return false;
}

QStringList DatasetPathsByName(Dataset& catalogue, const QString& studyId, const QStringList& names) {
    QStringList paths;
    for (const QString& n : names) paths.append(catalogue.GetFilename(studyId, n, 0));
    return paths;
}

DatasetListReplay ReplayDatasetList(Dataset& catalogue, const QString& studyId) {
    DatasetListReplay r;
    if (!ReadProtocolList(&r.names) || r.names.isEmpty()) return r;
    const QStringList paths = DatasetPathsByName(catalogue, studyId, r.names);
    for (const QString& p : paths)
        if (p.isEmpty()) return r;
    r.paths = paths;
    r.complete = true;
    return r;
}

QTableWidget* MakeListGrid(QWidget* parent, const QString& objectName, const QStringList& headers) {
    auto* grid = new QTableWidget(0, int(headers.size()), parent);
    grid->setObjectName(objectName);
    grid->setHorizontalHeaderLabels(headers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->setVisible(false);
    grid->horizontalHeader()->setStretchLastSection(true);
    return grid;
}

void FillGrid(QTableWidget* grid, const QList<QStringList>& rows) {
    grid->clearContents();
    grid->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c) grid->setItem(r, c, new QTableWidgetItem(rows[r].value(c)));
}

int SelectedGridRow(const QTableWidget* grid) {
    const QList<QTableWidgetItem*> items = grid->selectedItems();
    if (items.isEmpty()) return -1;
    return items.first()->row();
}

QList<QStringList> NameWordRows(const QStringList& rows) {
    QList<QStringList> out;
    for (const QString& r : rows) {
        const NameAndWord s = SplitNameAndWord(r);
        out.append({s.name, s.word});
    }
    return out;
}

}  // namespace scint
