/*
 * Fills a window with one study's datasets and answers requests on its status line. The
 * constructor makes the study the current one in the shared state and appends it to the open
 * studies; the destructor takes it off that list again and lowers the shared window count. Each
 * table row keeps its dataset id as user data of the first cell, and ShowDataset finds rows by
 * that id. The factory at the end wraps the constructor, so callers hold a StudyWindow and need
 * not know the concrete class.
 */
#include "app/studywindow.h"

#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"

#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>

namespace scint {

TStudyPlaceholderWindow::TStudyPlaceholderWindow(QWidget* owner, int windowNumber, const QString& studyId)
    : QMainWindow(owner, Qt::Window), windowNumber_(windowNumber), studyId_(studyId) {
    setObjectName(QStringLiteral("ProcesWindow%1").arg(windowNumber));
    setAttribute(Qt::WA_DeleteOnClose);
    current().CurStudyID = studyId;
    current().InitialStudyID = studyId;
    current().OpenStudyIDs.append(studyId);
    setWindowTitle(current().StudyInfo);

    table_ = new QTableWidget(0, 3, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Dataset name"), QStringLiteral("Dataset type"),
                                       QStringLiteral("Dataset time")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    setCentralWidget(table_);
    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);

    // Without a backend the table keeps its headings and no rows, so ShowDataset then reports
    // every id as not existing.
    if (current().backend) {
        Dataset ds(*current().backend);
        QStringList rows, ids;
        ds.GetDatasetList(studyId, &rows, &ids);
        for (int i = 0; i < rows.size(); ++i) {
            const QStringList f = rows[i].split(QLatin1Char('\t'));
            table_->insertRow(i);
            // value(c) gives an empty string when a row has fewer than three fields, so all three
            // cells get an item. The next line and ShowDataset rely on that, as they use item(r,
            // 0) without a null check.
            for (int c = 0; c < 3; ++c) table_->setItem(i, c, new QTableWidgetItem(f.value(c)));
            table_->item(i, 0)->setData(Qt::UserRole, ids.value(i));
        }
    }
    status_->setText(QStringLiteral("Processing functions are not available in this version."));
    resize(800, 600);
}

TStudyPlaceholderWindow::~TStudyPlaceholderWindow() {
    // The constructor does not raise this count, so whoever creates the window has to have counted
    // it.
    --settings().windownbr;
    // removeOne drops a single entry: a study open in two windows stays listed until the second
    // one closes.
    current().OpenStudyIDs.removeOne(studyId_);
}

void TStudyPlaceholderWindow::StartProtocol(const QString& name) {
    if (name.isEmpty()) return;
    status_->setText(QStringLiteral("Protocol %1 cannot run: processing functions are not available in this version.")
                         .arg(name));
}

// A linear search that stops at the first match. If nothing matches, the row selected before stays
// selected and just the status line changes.
void TStudyPlaceholderWindow::ShowDataset(const QString& datasetId) {
    for (int r = 0; r < table_->rowCount(); ++r) {
        if (table_->item(r, 0)->data(Qt::UserRole).toString() == datasetId) {
            table_->selectRow(r);
            status_->setText(QStringLiteral("Dataset %1").arg(table_->item(r, 0)->text()));
            return;
        }
    }
    status_->setText(QStringLiteral("Dataset %1 does not exist!").arg(datasetId));
}

QString TStudyPlaceholderWindow::StatusText() const { return status_->text(); }

StudyWindowFactory PlaceholderStudyWindowFactory() {
    return [](QWidget* owner, int number, const QString& studyId) -> StudyWindow* {
        return new TStudyPlaceholderWindow(owner, number, studyId);
    };
}

}  // namespace scint
