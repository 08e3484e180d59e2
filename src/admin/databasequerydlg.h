#pragma once
// The maintenance dialog that runs typed SQL against the catalogue and shows the rows it
// returns. Locally any SQL runs; scint-server runs it only for administrators.
#include "store/backend.h"
#include "store/freesql.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace scint {

class TDatabaseQueryDlg : public QDialog {
    Q_OBJECT
public:
    // The longest command the dialog runs; a longer one is refused, never cut short.
    static constexpr int kMaxCommandLength = int(kFreeSqlLimits.maxLength);

    // iniPath: where the dialog size is kept ([dialogsize] "DatabaseQuery").
    TDatabaseQueryDlg(QWidget* owner, Backend& backend, const QString& iniPath);
    TDatabaseQueryDlg(QWidget* owner, Backend& backend);
    ~TDatabaseQueryDlg() override;

    // "Excecute command": runs the memo's text and shows its rows in the grid.
    void ExecuteQuery();
    // "Exit".
    void Exit();

    QLabel* SQLCommandLabel = nullptr;
    QPlainTextEdit* DatabaseQuerySQLMemo = nullptr;
    QPushButton* ExecuteButton = nullptr;
    QPushButton* ExitButton = nullptr;
    QTableWidget* Grid1 = nullptr;

    // The result of the last command (for the grid and for tests).
    const ResultSet& LastResult() const { return result_; }

private:
    void ShowResult();

    Backend& backend_;
    QString iniPath_;
    ResultSet result_;
};

}  // namespace scint
