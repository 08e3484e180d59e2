#pragma once
// The main window: the study browser from which all work starts. It opens the catalogue and
// logs the user in (FormCreate), lists the studies of a date interval or of one patient or
// accession number, lists the selected study's datasets, makes the selected study the
// current study of the program, offers the protocols related to that kind of study and opens
// processing windows. Its Maintenance menu opens the administration dialogs.
#include "app/studywindow.h"
#include "store/backend.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace scint {

class AutoImport;
class Dataset;
class DicomFileImporter;
class LocalMailboxDirectory;
class MailboxScanner;
class ServerBackend;
class StoreMailboxImporter;
class Study;

// Creates the local Dataset ID counter file when it is missing (a new workstation); false when
// it is missing and cannot be made.
bool EnsureDatasetIdFile(const QString& path);

// Splits a list row on tabs, keeping empty fields, into exactly n fields.
QStringList SplitRow(const QString& row, int n);

// The study editor of the study browser's "Edit" button: the patient/study data dialog for the
// study, on the program's catalogue. 0 when the user saved the changes, -1 otherwise.
int EditPatientStudy(QWidget* owner, const QString& studyId);

class TScintMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TScintMainForm(QWidget* parent = nullptr);
    ~TScintMainForm() override;

    // Opens the catalogue (the given back end, or the one the settings choose), logs the user
    // in when the server asks for it, writes the login name to the ini and loads the initial
    // study list. False when the program must end: the catalogue cannot be opened or the
    // login failed or was cancelled.
    bool FormCreate(std::unique_ptr<Backend> backend = nullptr);

    // ---- handlers
    void FormShow();
    void FormActivate();
    // Asks "Ok to exit application?"; true when the window may close.
    bool FormCloseQuery();
    // s, p and a (when no text edit has the focus). True when the key was taken.
    bool FormKeyDown(QKeyEvent* event);
    void ResetDatasetList();
    // After datasets arrived (auto-import): the study list and the current study's dataset
    // list are read again, keeping the selected study and dataset.
    void RefreshLists();
    // The datasets of the study the dataset list shows are read again, keeping the selected
    // one; a dataset stored anywhere in that study (a processing window's result) runs it.
    void ReloadDatasetList();
    // After "New study": the study list is read again and the new study selected, with its
    // datasets; the status bar says so when the listed interval or search leaves it out.
    void ShowNewStudy(const QString& studyId);
    void SelectNewStudy();
    void ProcesStudy();
    void ProcesDataset();
    // Menu "Select study", button and File menu item "Start processing this study": a processing
    // window for the study taken, with the protocol chosen in the combo.
    void SelectStudy();
    void UpdateStudyList();
    void GetTotalPatientStudyList(QObject* sender);
    void ChangeStartDate();
    void ChangeEndDate();
    void SetCurrentDate(QObject* sender);
    void KeepAlive();
    bool GetStudy(int row);
    void CopyAccessionNbrToClipboard();
    void Setup();
    void About();
    void SetDefaultsMenuClick();
    void AutoImportTimerOnOff();
    // File, "Start Renosim Renography Simulation": a new simulator window, shown without waiting.
    void StartRenosim1();
    // Help, "Scint protocol function overview": shown without waiting.
    void FunctionOverview();
    // After studies were deleted: a current study that is gone is no longer current, and the
    // study list is reloaded.
    void AfterStudiesDeleted();

    // ---- controls
    QTabWidget* SelectPatientStudyTabControl = nullptr;
    QTableWidget* SelectPatientStudyStudyStringGrid = nullptr;
    QTableWidget* SelectDatasetList = nullptr;
    QLineEdit* SelectPatientStudyStudyNameEdit = nullptr;
    QLineEdit* SelectPatientStudyPatientIDEdit = nullptr;
    QLineEdit* SelectPatientStudyAccessionNbrEdit = nullptr;
    QPushButton* PatientSearchButton = nullptr;
    QPushButton* AccessionNbrSearchButton = nullptr;
    QDateEdit* SelectPatientStudyStartDayCalendarEdit = nullptr;
    QDateEdit* SelectPatientStudyEndDayCalendarEdit = nullptr;
    QPushButton* SelectStudyUpdateButton = nullptr;
    QComboBox* SelectPatientStudyProtocolCombo = nullptr;
    QPushButton* SelectPatientStudyStartProcessingButton = nullptr;
    QLabel* StatusBarText = nullptr;
    QTimer* SelectNewStudyTimer = nullptr;
    QTimer* KeepAliveTimer = nullptr;
    QTimer* ImportDatasetTimer = nullptr;
    // Runs ReloadDatasetList once after datasets of the listed study were stored.
    QTimer* DatasetStoredTimer = nullptr;

    // ---- menus
    QAction* SelectStudyMenu = nullptr;
    QAction* StartProcessingMenu = nullptr;
    QAction* RenosimMenu = nullptr;
    QAction* ExitMenu = nullptr;
    QAction* AboutMenu = nullptr;
    QAction* FunctionOverviewMenu = nullptr;
    QMenu* MaintenanceMenu = nullptr;
    QMenu* SetDefaultsMenu = nullptr;
    QAction* AutoImportTimerOnOffMenu = nullptr;
    QMenu* CreateMenu = nullptr;
    QMenu* DeleteMenu = nullptr;
    QMenu* EditMenu = nullptr;
    QAction* SetupMenu = nullptr;
    QMenu* StylesMenu = nullptr;
    QMenu* ImportMenu = nullptr;
    QMenu* ExportMenu = nullptr;
    QMenu* UserAdninistrationMenu = nullptr;
    QAction* DatabaseQueryMenu = nullptr;
    // Every action of the Maintenance menu by its component name.
    QAction* MenuAction(const QString& name) const;

    // ---- state
    const QStringList& StudyRows() const { return studyRows_; }
    const QStringList& StudyIds() const { return studyIds_; }
    const QStringList& DatasetRows() const { return datasetRows_; }
    const QStringList& DatasetIds() const { return datasetIds_; }
    const QString& CurrentStudyName() const { return curStudyName_; }
    bool UpdateIsDefault() const { return updateDefault_; }
    Backend* CatalogueBackend() const { return backend_.get(); }

    // The windows made for studies; replaces the minimal study window.
    void SetStudyWindowFactory(StudyWindowFactory factory) { factory_ = std::move(factory); }
    // The study windows that are still open.
    QList<StudyWindow*> OpenStudyWindows() const;
    // The auto-import of the mailboxes (ImportDatasetTimer and its switch); null until the
    // catalogue is open.
    AutoImport* AutoImporter() const { return autoImport_.get(); }
    // The importer the mailbox scan hands the DICOM kinds to instead of the DICOM import (null
    // puts the DICOM import back). False, and nothing changes, while a scan runs.
    bool SetDicomImporter(std::unique_ptr<DicomFileImporter> importer);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void WireCatalogueMenus();
    bool Login(ServerBackend& server);
    // A mailbox scan is running (it lets the window's events through between its files).
    bool ImportScanning() const;
    // The lists read again during or right after a mailbox scan, with nobody perhaps at the
    // window: a list that cannot be read is said in the status bar, not in a box that waits.
    void RefreshUnattended(const std::function<void()>& refresh);
    // The login of a session the server ended, asked once no mailbox scan runs.
    void LoginAfterScan(ServerBackend* server);
    static constexpr int kLoginAfterScanPollMs = 200;
    void LoadInitialLists();
    void FillStudyGrid();
    void FillDatasetGrid(const QString& studyId);
    void ReloadDatasetListKeeping(const QString& selectedId);
    void ClearDatasetGrid();
    void SetColumnWidths();
    void SetUpdateDefault(bool on);
    void FillProtocolCombo(const QString& studyName);
    // The name of the study taken (empty: none), which "Start processing this study" needs.
    void SetStudyName(const QString& name);
    StudyWindow* MakeStudyWindow();
    void ShowAutoImportState(const QString& text = QString());
    int SelectedStudyRow() const;

    std::unique_ptr<Backend> backend_;
    std::unique_ptr<Study> study_;
    std::unique_ptr<Dataset> dataset_;
    QStringList studyRows_, studyIds_;
    QStringList datasetRows_, datasetIds_;
    // The study whose datasets the dataset list shows; empty while it shows none.
    QString datasetStudyId_;
    QString curStudyName_;
    bool updateDefault_ = true;
    bool filling_ = false;
    bool shownOnce_ = false;
    StudyWindowFactory factory_;
    QList<QPointer<QWidget>> studyWindows_;
    class DicomSlot;
    std::unique_ptr<DicomSlot> dicomSlot_;
    std::unique_ptr<LocalMailboxDirectory> mailboxDirectory_;
    std::unique_ptr<StoreMailboxImporter> mailboxImporter_;
    std::unique_ptr<MailboxScanner> mailboxScanner_;
    std::unique_ptr<AutoImport> autoImport_;
    // The user declined to log in again after the server ended the session: since the last
    // thing they did, and in this turn of the event loop.
    std::atomic<bool> loginDeclined_{false};
    bool declinedThisTurn_ = false;
    // A login asked for by another thread's call waits for this thread.
    std::atomic<bool> reloginQueued_{false};
};

}  // namespace scint
