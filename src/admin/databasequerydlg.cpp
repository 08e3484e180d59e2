#include "admin/databasequerydlg.h"

#include "platform/dialogsize.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "store/config.h"
#include "store/dates.h"

#include <QDate>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace scint {

namespace {

const QString kSizeKey = QStringLiteral("DatabaseQuery");
const QSize kDesignedSize(1112, 689);

QString CellText(const QVariant& v) {
    if (v.isNull()) return QString();
    switch (v.typeId()) {
    case QMetaType::QByteArray:
        return QStringLiteral("(BLOB, %1 bytes)").arg(v.toByteArray().size());
    // Dates as every other list of the program shows them.
    case QMetaType::QDate:
        return v.toDate().toString(QtDateFormat(settings().dateformat));
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QtDateFormat(settings().dateformat) + QStringLiteral(" HH:mm:ss"));
    default:
        return v.toString();
    }
}

}  // namespace

TDatabaseQueryDlg::TDatabaseQueryDlg(QWidget* owner, Backend& backend)
    : TDatabaseQueryDlg(owner, backend, settings().PrivateIniFilename) {}

TDatabaseQueryDlg::TDatabaseQueryDlg(QWidget* owner, Backend& backend, const QString& iniPath)
    : QDialog(owner), backend_(backend), iniPath_(iniPath) {
    setWindowTitle(QStringLiteral("Database query"));
    setObjectName(QStringLiteral("DatabaseQueryDlg"));

    SQLCommandLabel = new QLabel(QStringLiteral("SQL command"), this);
    DatabaseQuerySQLMemo = new QPlainTextEdit(this);
    DatabaseQuerySQLMemo->setObjectName(QStringLiteral("DatabaseQuerySQLMemo"));
    ExecuteButton = new QPushButton(QStringLiteral("Excecute command"), this);
    ExecuteButton->setDefault(true);
    ExecuteButton->setAutoDefault(true);
    ExitButton = new QPushButton(QStringLiteral("Exit"), this);
    ExitButton->setAutoDefault(false);
    Grid1 = new QTableWidget(this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ExecuteButton);
    buttons->addWidget(ExitButton);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SQLCommandLabel);
    layout->addWidget(DatabaseQuerySQLMemo, 1);
    layout->addLayout(buttons);
    layout->addWidget(Grid1, 3);

    connect(ExecuteButton, &QPushButton::clicked, this, &TDatabaseQueryDlg::ExecuteQuery);
    connect(ExitButton, &QPushButton::clicked, this, &TDatabaseQueryDlg::Exit);

    RestoreDialogSize(this, iniPath_, kSizeKey, kDesignedSize);
}

TDatabaseQueryDlg::~TDatabaseQueryDlg() {
    SaveDialogSize(this, iniPath_, kSizeKey);
}

void TDatabaseQueryDlg::ExecuteQuery() {
    const QString text = DatabaseQuerySQLMemo->toPlainText();
    if (text.trimmed().isEmpty()) return;
    // Measured here too, so a command the engine would choke on (locally in this very
    // process) is refused with the same words the server uses.
    const QString problem = FreeSqlProblem(text);
    if (!problem.isEmpty()) {
        ShowMessage(problem);
        return;
    }
    {
        WaitCursor wait;
        result_ = backend_.QueryStudy(Statement{text, {}});
    }
    if (!result_.ok) {
        ShowMessage(result_.error.isEmpty() ? backend_.LastError() : result_.error);
        return;
    }
    ShowResult();
}

void TDatabaseQueryDlg::ShowResult() {
    Grid1->clear();
    const int ncols = static_cast<int>(result_.columns.size());
    Grid1->setColumnCount(ncols);
    Grid1->setRowCount(static_cast<int>(result_.rows.size()));
    Grid1->setHorizontalHeaderLabels(result_.columns);
    for (int r = 0; r < result_.rows.size(); ++r) {
        const QVariantList& row = result_.rows[r];
        for (int c = 0; c < ncols && c < row.size(); ++c) Grid1->setItem(r, c, new QTableWidgetItem(CellText(row[c])));
    }
    if (ncols > 0) {
        const int width = (Grid1->width() - 32) / ncols;
        for (int c = 0; c < ncols; ++c) Grid1->setColumnWidth(c, width);
    }
    Grid1->viewport()->update();
}

void TDatabaseQueryDlg::Exit() {
    reject();
}

}  // namespace scint
