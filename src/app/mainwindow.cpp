#include "app/mainwindow.h"

#include "admin/dicomtrace.h"
#include "admin/messagedlg.h"
#include "admin/databasequerydlg.h"
#include "admin/datasetinfodlg.h"
#include "admin/deletiondialogs.h"
#include "admin/pickers.h"
#include "admin/predefroiadmin.h"
#include "admin/protocoladmin.h"
#include "admin/selectiondialogs.h"
#include "admin/studyeditdlg.h"
#include "admin/useradmindlg.h"
#include "app/colormapeditor.h"
#include "app/aboutdlg.h"
#include "app/hint.h"
#include "app/importdialogs.h"
#include "interchange/exportdialogs.h"
#include "app/mailbox.h"
#include "app/logindialogs.h"
#include "app/setup.h"
#include "interchange/dicomimport.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "protocol/protocoldialogs.h"
#include "platform/system.h"
#include "renography/renosimform.h"
#include "store/catalogueevents.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetimport.h"
#include "store/dates.h"
#include "store/localbackend.h"
#include "store/serverbackend.h"
#include "store/statements.h"
#include "store/study.h"
#include "store/unsettledsaves.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace scint {

namespace {

QTableWidget* MakeGrid(const QStringList& headers, const char* name, QWidget* parent) {
    auto* grid = new QTableWidget(0, int(headers.size()), parent);
    grid->setObjectName(QLatin1String(name));
    grid->setHorizontalHeaderLabels(headers);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->setVisible(false);
    grid->setShowGrid(true);
    return grid;
}

void SetRow(QTableWidget* grid, int row, const QStringList& fields) {
    for (int c = 0; c < fields.size(); ++c) grid->setItem(row, c, new QTableWidgetItem(fields[c]));
}

QAction* Item(QMenu* menu, const QString& text, const char* name, bool enabled = false) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QLatin1String(name));
    a->setEnabled(enabled);
    return a;
}

QMenu* SubMenu(QMenu* menu, const QString& text, const char* name) {
    QMenu* m = menu->addMenu(text);
    m->setObjectName(QLatin1String(name));
    m->menuAction()->setObjectName(QLatin1String(name));
    return m;
}

bool IsTextEdit(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
           (qobject_cast<QComboBox*>(w) && static_cast<QComboBox*>(w)->isEditable());
}

}  // namespace

bool EnsureDatasetIdFile(const QString& path) {
    if (QFileInfo::exists(path)) return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL: a counter another process made meanwhile is never reset.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EEXIST;
    static const char kNoIdYet[] = "000000000000";
    const bool ok = ::write(fd, kNoIdYet, sizeof kNoIdYet - 1) == ssize_t(sizeof kNoIdYet - 1);
    return ::close(fd) == 0 && ok;
}

int EditPatientStudy(QWidget* owner, const QString& studyId) {
    if (!current().backend || studyId.isEmpty()) return -1;
    // Stays -1 unless the dialog's Ok stored the changes.
    int result = -1;
    TEditPatientStudyInfoDlg dlg(owner, studyId, &result);
    dlg.exec();
    return result;
}

// The DICOM importer of the mailbox scan: forwards to the one installed, or else to the DICOM
// import of the data interchange on the window's catalogue.
class TScintMainForm::DicomSlot : public DicomFileImporter {
public:
    std::unique_ptr<DicomFileImporter> importer;
    std::unique_ptr<DicomFileImporter> standard;  // made with the mailbox scan
    int ImportDicomFile(const QString& path, int flag, int startOffset, QString* note) override {
        DicomFileImporter* target = Target();
        return target ? target->ImportDicomFile(path, flag, startOffset, note) : -1;
    }
    void PublishHeld() override {
        if (DicomFileImporter* target = Target()) target->PublishHeld();
    }
    QList<HeldImport> TakePublished() override {
        DicomFileImporter* target = Target();
        return target ? target->TakePublished() : QList<HeldImport>();
    }

private:
    DicomFileImporter* Target() const { return importer ? importer.get() : standard.get(); }
};

QStringList SplitRow(const QString& row, int n) {
    QStringList fields = row.split(QLatin1Char('\t'));
    while (fields.size() < n) fields.append(QString());
    if (fields.size() > n) {
        // Extra tabs belong to the last field rather than being lost.
        const QString rest = fields.mid(n - 1).join(QLatin1Char('\t'));
        fields = fields.mid(0, n - 1);
        fields.append(rest);
    }
    return fields;
}

TScintMainForm::TScintMainForm(QWidget* parent)
    : QMainWindow(parent), factory_(PlaceholderStudyWindowFactory()), dicomSlot_(std::make_unique<DicomSlot>()) {
    setObjectName(QStringLiteral("ScintMainForm"));
    setWindowTitle(settings().ApplName);
    BuildControls();
    BuildMenus();

    SelectNewStudyTimer = new QTimer(this);
    SelectNewStudyTimer->setObjectName(QStringLiteral("SelectNewStudyTimer"));
    SelectNewStudyTimer->setInterval(2);
    connect(SelectNewStudyTimer, &QTimer::timeout, this, &TScintMainForm::SelectNewStudy);
    KeepAliveTimer = new QTimer(this);
    KeepAliveTimer->setObjectName(QStringLiteral("KeepAliveTimer"));
    KeepAliveTimer->setInterval(60000);
    connect(KeepAliveTimer, &QTimer::timeout, this, &TScintMainForm::KeepAlive);
    ImportDatasetTimer = new QTimer(this);
    ImportDatasetTimer->setObjectName(QStringLiteral("ImportDatasetTimer"));
    // Driven by the auto-import once the catalogue is open (WireCatalogueMenus).
    ImportDatasetTimer->setInterval(kImportTimerIntervalMs);
    // A result stored by a processing window (or an import) in the study whose datasets are
    // listed shows at once; several stored together cost one reading of the list.
    DatasetStoredTimer = new QTimer(this);
    DatasetStoredTimer->setObjectName(QStringLiteral("DatasetStoredTimer"));
    DatasetStoredTimer->setSingleShot(true);
    DatasetStoredTimer->setInterval(0);
    connect(DatasetStoredTimer, &QTimer::timeout, this, [this] {
        // Fired between the files of a mailbox scan, which stores into the listed study.
        if (ImportScanning()) RefreshUnattended([this] { ReloadDatasetList(); });
        else ReloadDatasetList();
    });
    connect(&CatalogueEvents::Instance(), &CatalogueEvents::DatasetStored, this, [this](const QString& studyId) {
        if (!datasetStudyId_.isEmpty() && studyId == datasetStudyId_) DatasetStoredTimer->start();
    });

    settings().EndDate = QDate::currentDate();
    settings().windownbr = 0;
    // The hint a user sees anywhere is the status text of the processing window at work.
    InstallHintRouting(this);
    resize(1200, 800);
}

TScintMainForm::~TScintMainForm() {
    // Study windows are children: they go first, while the catalogue is still open.
    for (const QPointer<QWidget>& w : studyWindows_) delete w.data();
    ImportDatasetTimer->stop();
    autoImport_.reset();
    mailboxScanner_.reset();
    mailboxImporter_.reset();
    dicomSlot_.reset();
    dataset_.reset();
    study_.reset();
    if (current().backend == backend_.get()) current().backend = nullptr;
}

void TScintMainForm::BuildControls() {
    SelectPatientStudyTabControl = new QTabWidget(this);
    SelectPatientStudyTabControl->setObjectName(QStringLiteral("SelectPatientStudyTabControl"));
    auto* page = new QWidget(SelectPatientStudyTabControl);
    SelectPatientStudyTabControl->addTab(page, QStringLiteral("Studies"));
    setCentralWidget(SelectPatientStudyTabControl);

    SelectPatientStudyStudyStringGrid = MakeGrid(
        {QStringLiteral("Study name"), QStringLiteral("Study date"), QStringLiteral("Study time"),
         QStringLiteral("Patient name"), QStringLiteral("Patient ID")},
        "SelectPatientStudyStudyStringGrid", page);
    SelectDatasetList = MakeGrid({QStringLiteral("Dataset name"), QStringLiteral("Dataset type"),
                                  QStringLiteral("Dataset time")},
                                 "SelectDatasetList", page);

    SelectPatientStudyStudyNameEdit = new QLineEdit(page);
    SelectPatientStudyStudyNameEdit->setObjectName(QStringLiteral("SelectPatientStudyStudyNameEdit"));
    SelectPatientStudyPatientIDEdit = new QLineEdit(page);
    SelectPatientStudyPatientIDEdit->setObjectName(QStringLiteral("SelectPatientStudyPatientIDEdit"));
    PatientSearchButton = new QPushButton(QStringLiteral("Search"), page);
    PatientSearchButton->setObjectName(QStringLiteral("PatientSearchButton"));
    SelectPatientStudyAccessionNbrEdit = new QLineEdit(page);
    SelectPatientStudyAccessionNbrEdit->setObjectName(QStringLiteral("SelectPatientStudyAccessionNbrEdit"));
    SelectPatientStudyAccessionNbrEdit->setMaxLength(32);
    AccessionNbrSearchButton = new QPushButton(QStringLiteral("Search"), page);
    AccessionNbrSearchButton->setObjectName(QStringLiteral("AccessionNbrSearchButton"));

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("Study name:"), page));
    filters->addWidget(SelectPatientStudyStudyNameEdit, 2);
    filters->addSpacing(12);
    filters->addWidget(new QLabel(QStringLiteral("Patient ID:"), page));
    filters->addWidget(SelectPatientStudyPatientIDEdit, 1);
    filters->addWidget(PatientSearchButton);
    filters->addSpacing(12);
    filters->addWidget(new QLabel(QStringLiteral("Accession nbr:"), page));
    filters->addWidget(SelectPatientStudyAccessionNbrEdit, 1);
    filters->addWidget(AccessionNbrSearchButton);

    auto* interval = new QGroupBox(QStringLiteral("Time interval"), page);
    interval->setObjectName(QStringLiteral("TimeIntervalGroup"));
    const QString format = QtDateFormat(settings().dateformat);
    SelectPatientStudyStartDayCalendarEdit = new QDateEdit(interval);
    SelectPatientStudyStartDayCalendarEdit->setObjectName(QStringLiteral("SelectPatientStudyStartDayCalendarEdit"));
    SelectPatientStudyEndDayCalendarEdit = new QDateEdit(interval);
    SelectPatientStudyEndDayCalendarEdit->setObjectName(QStringLiteral("SelectPatientStudyEndDayCalendarEdit"));
    for (QDateEdit* e : {SelectPatientStudyStartDayCalendarEdit, SelectPatientStudyEndDayCalendarEdit}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(format);
        e->setMinimumDate(QDate(1800, 1, 1));
    }
    SelectStudyUpdateButton = new QPushButton(QStringLiteral("Update"), interval);
    SelectStudyUpdateButton->setObjectName(QStringLiteral("SelectStudyUpdateButton"));
    auto* intervalLayout = new QHBoxLayout(interval);
    intervalLayout->addWidget(SelectPatientStudyStartDayCalendarEdit);
    intervalLayout->addWidget(new QLabel(QStringLiteral("-"), interval));
    intervalLayout->addWidget(SelectPatientStudyEndDayCalendarEdit);
    intervalLayout->addWidget(SelectStudyUpdateButton);

    SelectPatientStudyProtocolCombo = new QComboBox(page);
    SelectPatientStudyProtocolCombo->setObjectName(QStringLiteral("SelectPatientStudyProtocolCombo"));
    SelectPatientStudyProtocolCombo->setMinimumWidth(220);
    SelectPatientStudyStartProcessingButton = new QPushButton(QStringLiteral("Start processing this study"), page);
    SelectPatientStudyStartProcessingButton->setObjectName(QStringLiteral("SelectPatientStudyStartProcessingButton"));

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(interval);
    bottom->addStretch();
    bottom->addWidget(new QLabel(QStringLiteral("Protocol name:"), page));
    bottom->addWidget(SelectPatientStudyProtocolCombo);
    bottom->addWidget(SelectPatientStudyStartProcessingButton);

    auto* splitter = new QSplitter(Qt::Vertical, page);
    splitter->addWidget(SelectPatientStudyStudyStringGrid);
    splitter->addWidget(SelectDatasetList);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(filters);
    layout->addWidget(splitter, 1);
    layout->addLayout(bottom);

    StatusBarText = new QLabel(this);
    StatusBarText->setObjectName(QStringLiteral("StatusBarText"));
    StatusBarText->setMinimumWidth(481);
    statusBar()->setObjectName(QStringLiteral("ScintStatusBar"));
    statusBar()->addWidget(StatusBarText);

    // Event bindings.
    connect(SelectPatientStudyStudyStringGrid, &QTableWidget::cellClicked, this, [this] { ResetDatasetList(); });
    connect(SelectPatientStudyStudyStringGrid, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previous, int) {
                if (!filling_ && row >= 0 && row != previous) ResetDatasetList();
            });
    connect(SelectPatientStudyStudyStringGrid, &QTableWidget::cellDoubleClicked, this, [this] { ProcesStudy(); });
    connect(SelectDatasetList, &QTableWidget::cellDoubleClicked, this, [this] { ProcesDataset(); });
    connect(SelectPatientStudyStartProcessingButton, &QPushButton::clicked, this, &TScintMainForm::SelectStudy);
    connect(SelectStudyUpdateButton, &QPushButton::clicked, this, &TScintMainForm::UpdateStudyList);
    connect(PatientSearchButton, &QPushButton::clicked, this, [this] { GetTotalPatientStudyList(PatientSearchButton); });
    connect(AccessionNbrSearchButton, &QPushButton::clicked, this,
            [this] { GetTotalPatientStudyList(AccessionNbrSearchButton); });
    connect(SelectPatientStudyPatientIDEdit, &QLineEdit::returnPressed, this,
            [this] { GetTotalPatientStudyList(SelectPatientStudyPatientIDEdit); });
    connect(SelectPatientStudyAccessionNbrEdit, &QLineEdit::returnPressed, this,
            [this] { GetTotalPatientStudyList(SelectPatientStudyAccessionNbrEdit); });
    connect(SelectPatientStudyStartDayCalendarEdit, &QDateEdit::dateChanged, this, &TScintMainForm::ChangeStartDate);
    connect(SelectPatientStudyEndDayCalendarEdit, &QDateEdit::dateChanged, this, &TScintMainForm::ChangeEndDate);

    SelectPatientStudyStudyStringGrid->installEventFilter(this);
    for (QWidget* w : std::initializer_list<QWidget*>{SelectPatientStudyStudyNameEdit, SelectPatientStudyPatientIDEdit,
                                                      SelectPatientStudyAccessionNbrEdit,
                                                      SelectPatientStudyStartDayCalendarEdit,
                                                      SelectPatientStudyEndDayCalendarEdit})
        w->installEventFilter(this);
    for (QDateEdit* e : {SelectPatientStudyStartDayCalendarEdit, SelectPatientStudyEndDayCalendarEdit})
        if (auto* inner = e->findChild<QLineEdit*>()) inner->installEventFilter(this);
}

void TScintMainForm::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    SelectStudyMenu = Item(file, QStringLiteral("Select study"), "SelectStudyMenu", true);
    connect(SelectStudyMenu, &QAction::triggered, this, &TScintMainForm::SelectStudy);
    // The button of that name's own handler; the item is there whenever a study is taken.
    StartProcessingMenu = Item(file, QStringLiteral("Start processing this study"), "StartProcessingMenu");
    connect(StartProcessingMenu, &QAction::triggered, this, &TScintMainForm::SelectStudy);
    RenosimMenu = Item(file, QStringLiteral("Start Renosim Renography Simulation"), "RenosimMenu", true);
    connect(RenosimMenu, &QAction::triggered, this, &TScintMainForm::StartRenosim1);
    file->addSeparator();
    ExitMenu = Item(file, QStringLiteral("Exit"), "ExitMenu", true);
    connect(ExitMenu, &QAction::triggered, this, &QWidget::close);

    MaintenanceMenu = menuBar()->addMenu(QStringLiteral("Maintenance"));
    MaintenanceMenu->setObjectName(QStringLiteral("MaintenanceMenu"));
    SetDefaultsMenu = SubMenu(MaintenanceMenu, QStringLiteral("Set defaults"), "SetDefaultsMenu");
    connect(SetDefaultsMenu, &QMenu::aboutToShow, this, &TScintMainForm::SetDefaultsMenuClick);
    AutoImportTimerOnOffMenu = Item(SetDefaultsMenu, QStringLiteral("Auto import timer on"), "AutoImportTimerOnOffMenu");
    AutoImportTimerOnOffMenu->setCheckable(true);
    connect(AutoImportTimerOnOffMenu, &QAction::triggered, this, &TScintMainForm::AutoImportTimerOnOff);

    CreateMenu = SubMenu(MaintenanceMenu, QStringLiteral("Create"), "CreateMenu");
    Item(CreateMenu, QStringLiteral("Color map"), "CreateColormapMenu");
    Item(CreateMenu, QStringLiteral("Predefined ROI"), "CreatePredefROIMenu");
    Item(CreateMenu, QStringLiteral("New study"), "CreateStudyMenu");
    Item(CreateMenu, QStringLiteral("Study protocol relation"), "CreateStudyProtocolRelationMenu");

    DeleteMenu = SubMenu(MaintenanceMenu, QStringLiteral("Delete"), "DeleteMenu");
    Item(DeleteMenu, QStringLiteral("Studies"), "DeleteStudiesMenu");
    Item(DeleteMenu, QStringLiteral("Datasets"), "DeleteDatasetMenu");
    Item(DeleteMenu, QStringLiteral("Protocols"), "DeleteProtocolsMenu");
    Item(DeleteMenu, QStringLiteral("Colormap"), "DeletePaletteMenu");
    Item(DeleteMenu, QStringLiteral("Predefined ROI"), "DeletePredefROIMenu");

    EditMenu = SubMenu(MaintenanceMenu, QStringLiteral("Edit"), "EditMenu");
    Item(EditMenu, QStringLiteral("Patient/study data"), "EditStudiesMenu");
    Item(EditMenu, QStringLiteral("Study header"), "EditStudyHeaderMenu");
    Item(EditMenu, QStringLiteral("Dataset name"), "EditDatasetNameMenu");
    Item(EditMenu, QStringLiteral("Show dataset info"), "ShowDatasetInfoMenu");
    Item(EditMenu, QStringLiteral("Processing protocol"), "EditProtocolMenu");
    Item(EditMenu, QStringLiteral("Study protocol relation"), "EditStudyProtocolRelationMenu");
    SetupMenu = Item(EditMenu, QStringLiteral("Scint setup"), "SetupMenu", true);
    connect(SetupMenu, &QAction::triggered, this, &TScintMainForm::Setup);

    StylesMenu = SubMenu(MaintenanceMenu, QStringLiteral("Styles"), "StylesMenu");
    for (const char* style : {"Dark", "Goldengraphite", "Transparent", "AquaGraphite", "Air", "MetropolisUIBlack"})
        StylesMenu->addAction(QLatin1String(style));
    StylesMenu->menuAction()->setVisible(false);

    ImportMenu = SubMenu(MaintenanceMenu, QStringLiteral("Import"), "ImportMenu");
    Item(ImportMenu, QStringLiteral("Dataset"), "ImportDatasetMenu");
    Item(ImportMenu, QStringLiteral("Colormap from Scint file"), "ImportPaletteMenu");
    Item(ImportMenu, QStringLiteral("Colormap from bin file"), "ImportPaletteFromBinFileMenu");
    Item(ImportMenu, QStringLiteral("Protocol"), "ImportProcessingProtocolsMenu");
    ImportMenu->addSeparator();
    Item(ImportMenu, QStringLiteral("Import log"), "ImportLogMenu");

    ExportMenu = SubMenu(MaintenanceMenu, QStringLiteral("Export"), "ExportMenu");
    Item(ExportMenu, QStringLiteral("Processing protocols"), "ExportProtocolMenu");
    Item(ExportMenu, QStringLiteral("Colormaps"), "ExportColormapMenu");
    Item(ExportMenu, QStringLiteral("Datasets"), "ExportDatasetMenu");
    Item(ExportMenu, QStringLiteral("Dataset in DICOM format"), "ExportDatasetToDICOMMenu");
    QAction* dyn = Item(ExportMenu, QStringLiteral("Dynamic datasets in DICOM format"),
                        "ExportDynamicDatasetsInDICOMformatMenu");
    dyn->setShortcut(QKeySequence(QStringLiteral("Ctrl+X")));

    UserAdninistrationMenu = SubMenu(MaintenanceMenu, QStringLiteral("User administration"), "UserAdninistrationMenu");
    Item(UserAdninistrationMenu, QStringLiteral("Create new users"), "MenuItem1");
    Item(UserAdninistrationMenu, QStringLiteral("Edit user"), "EditUserMenu");
    UserAdninistrationMenu->menuAction()->setVisible(false);

    DatabaseQueryMenu = Item(MaintenanceMenu, QStringLiteral("Database administration"), "DatabaseQueryMenu");

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    AboutMenu = Item(help, QStringLiteral("About Scint"), "AboutMenu", true);
    connect(AboutMenu, &QAction::triggered, this, &TScintMainForm::About);
    FunctionOverviewMenu = Item(help, QStringLiteral("Scint protocol function overview"), "FunctionOverviewMenu", true);
    connect(FunctionOverviewMenu, &QAction::triggered, this, &TScintMainForm::FunctionOverview);
}

QAction* TScintMainForm::MenuAction(const QString& name) const {
    for (QAction* a : MaintenanceMenu->findChildren<QAction*>())
        if (a->objectName() == name) return a;
    for (QMenu* m : MaintenanceMenu->findChildren<QMenu*>())
        if (m->objectName() == name) return m->menuAction();
    for (QAction* a : menuBar()->findChildren<QAction*>())
        if (a->objectName() == name) return a;
    for (QAction* a : findChildren<QAction*>())
        if (a->objectName() == name) return a;
    return nullptr;
}

// ---------------------------------------------------------------- start-up and login

bool TScintMainForm::FormCreate(std::unique_ptr<Backend> backend) {
    Current& cur = current();
    if (!backend) {
        QString error;
        if (settings().uselocaldatabase) {
            if (!EnsureDatasetIdFile(settings().DatasetIDFilename))
                ShowMessage(QStringLiteral("The dataset ID file %1 cannot be created: no dataset can be stored.")
                                .arg(settings().DatasetIDFilename));
            backend = LocalBackend::OpenFromSettings(QStringLiteral("SCINTCONNECTION"), &error);
            if (!backend) {
                ShowMessage(QStringLiteral("The local database cannot be opened: %1").arg(error));
                return false;
            }
            if (!error.isEmpty()) ShowMessage(error);
        } else {
            backend = ServerBackend::FromIni(IniFile(settings().PrivateIniFilename));
        }
    }
    backend_ = std::move(backend);
    cur.backend = backend_.get();
    // A server without room for a call now says when to come back: the call waits in a window
    // that counts down and offers Cancel, with the windows painting meanwhile.
    if (auto* server = dynamic_cast<ServerBackend*>(backend_.get())) server->SetWaitHandler(ServerWaitHandler(this));
    // The mailboxes of a new workstation exist before anything is dropped into them.
    settings().warnings << EnsureMailboxDirectories(settings().PrivateIniFilename, settings().Host);

    if (backend_->IsLocal()) {
        cur.usepassword = 0;
        KeepAliveTimer->stop();
    } else {
        cur.usepassword = backend_->UsePassword();
    }

    cur.loginname = settings().loginname;
    cur.username = OsUserName();
    if (!cur.username.isEmpty()) cur.loginname = cur.username.toLower();
    cur.fullusername.clear();
    cur.usertype = 0;

    if (cur.usepassword) {
        auto* server = dynamic_cast<ServerBackend*>(backend_.get());
        if (!server || !Login(*server)) return false;
        // A session the server ends later (restarted, or full and this one long unused) is
        // opened again as here, on this thread. A user who declines is asked again by the next
        // thing they do, not by every call of the one they declined in, nor by work going on
        // in the background. Nor during a mailbox scan, which runs with nobody at it: its calls
        // fail (the files stay in their mailboxes), and the dialog comes once the scan has ended.
        server->SetSessionEndedHandler([this, server] {
            if (QThread::currentThread() != thread() || ImportScanning()) {
                if (!loginDeclined_ && !reloginQueued_.exchange(true))
                    QMetaObject::invokeMethod(this, [this, server] { LoginAfterScan(server); }, Qt::QueuedConnection);
                return false;
            }
            // Nor a save settled in the background once the catalogue answers again: it waits for
            // the login of the user's next action.
            if (declinedThisTurn_ || unsettled::Settling()) return false;
            loginDeclined_ = !Login(*server);
            if (!loginDeclined_) return true;
            declinedThisTurn_ = true;
            QTimer::singleShot(0, this, [this] { declinedThisTurn_ = false; });
            return false;
        });
    }

    settings().loginname = cur.loginname;
    IniFile(settings().PrivateIniFilename).WriteString(QStringLiteral("scint"), QStringLiteral("loginname"), cur.loginname);
    UserAdninistrationMenu->menuAction()->setVisible(cur.usepassword != 0 && cur.usertype == 0);

    // What a kill or a crash of this host's programs left half-written in the data folder goes; a
    // save that was committed just before is finished (another host's too, once it has waited an
    // hour); what other workstations write now is left to them. Every count goes to the log.
    {
        WaitCursor wait;
        const SweepResult swept = Dataset(*backend_).SweepUnfinishedFiles();
        const QString counts = swept.LogText();
        if (!counts.isEmpty()) {
            ImportLog log;
            log.Append(counts);
            for (const QString& note : swept.notes) log.Append(note);
        }
        // The status bar only when this start changed something or a save could not be finished.
        if (!swept.notes.isEmpty()) StatusBarText->setText(swept.notes.join(u' '));
        else if (swept.finished + swept.undone + swept.restored > 0) StatusBarText->setText(counts);
    }
    LoadInitialLists();
    WireCatalogueMenus();
    // The study browser's "Edit" (Edit, "Patient/study data") opens the study's editor.
    TSelectPatientStudyDlg::EditStudyHandler() = EditPatientStudy;
    if (!backend_->IsLocal()) {
        if (settings().keepalivetimer)
            KeepAliveTimer->start();
        else
            KeepAliveTimer->stop();
    }
    return true;
}

bool TScintMainForm::Login(ServerBackend& server) {
    Current& cur = current();
    // Without the dialog only when this workstation and the server both allow it; the server
    // refuses names it does not know.
    if (settings().enableautologin) {
        ServerLogin info;
        bool loggedIn = false;
        {
            // A server busy with logins may keep the login waiting for its turn: shown, and
            // the user may give up on it (the dialog follows).
            LoginWaitWindow waiting(this, server);
            WaitCursor wait;
            loggedIn = server.AutoLogin(cur.loginname, &info);
        }
        if (loggedIn) {
            cur.fullusername = info.fullname;
            cur.usertype = info.usertype;
            return true;
        }
    }
    TGetPasswordDlg dlg(this, server);
    dlg.exec();
    if (!dlg.accepted) return false;
    cur.fullusername = dlg.login.fullname;
    cur.usertype = dlg.login.usertype;
    return true;
}

void TScintMainForm::LoadInitialLists() {
    const int fmt = settings().dateformat;
    const QString def = WriteDate(fmt, 1990, 1, 1);
    const QString text =
        IniFile(settings().PrivateIniFilename).ReadString(QStringLiteral("study"), QStringLiteral("startdate"), def).left(14);
    unsigned short y = 0, m = 0, d = 0;
    QDate start;
    if (ReadDate(fmt, text, &y, &m, &d)) start = QDate(y, m, d);
    // A start date that is no date lists from the default.
    if (!start.isValid()) start = QDate(1990, 1, 1);
    settings().StartDate = start;

    study_ = std::make_unique<Study>(*backend_);
    study_->StartDate = settings().StartDate;
    study_->EndDate = settings().EndDate;
    studyRows_.clear();
    studyIds_.clear();
    if (study_->GetNbrStudies(QString()) > 0) study_->GetStudyList(QString(), &studyRows_, &studyIds_);
    dataset_ = std::make_unique<Dataset>(*backend_);
    datasetRows_.clear();
    datasetIds_.clear();
}

void TScintMainForm::WireCatalogueMenus() {
    Backend& b = *backend_;
    // The mailbox scan, driven by ImportDatasetTimer through the auto-import: it is off while
    // a scan runs (an importer's message box must not start a second one) and keeps what the
    // user switched meanwhile.
    DatasetImportContext ctx = DefaultDatasetImportContext(b);
    // What an unattended import would otherwise show in a box goes to the import log.
    ctx.log = [](const QString& text) { ImportLog().Append(text); };
    // What the importers show goes through the scan, which keeps a refusal in sight.
    ctx.status = [this](const QString& text) {
        if (mailboxScanner_) mailboxScanner_->ShowStatus(text);
        else StatusBarText->setText(text);
    };
    mailboxDirectory_ = std::make_unique<LocalMailboxDirectory>();
    dicomSlot_->standard = std::make_unique<DicomMailboxImporter>(ctx);
    mailboxImporter_ = std::make_unique<StoreMailboxImporter>(ctx, dicomSlot_.get());
    mailboxScanner_ = std::make_unique<MailboxScanner>(*mailboxImporter_, *mailboxDirectory_);
    mailboxScanner_->SetMailboxes(settings().Host);
    mailboxScanner_->SetStatusSink([this](const QString& text) { StatusBarText->setText(text); });
    mailboxScanner_->SetLogSink([](const QString& text) { ImportLog().Append(text); });
    autoImport_ = std::make_unique<AutoImport>(*mailboxScanner_, ImportDatasetTimer);
    autoImport_->SetImportedSink([this](int) { RefreshUnattended([this] { RefreshLists(); }); });
    AutoImportTimerOnOffMenu->setEnabled(true);
    ShowAutoImportState();

    auto wire = [this](const char* name, std::function<void()> action) {
        QAction* a = MenuAction(QLatin1String(name));
        if (!a) return;
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [action] { action(); });
    };
    wire("DatabaseQueryMenu", [this] {
        TDatabaseQueryDlg dlg(this, *backend_);
        dlg.exec();
    });
    wire("ImportDatasetMenu", [this] {
        ImportDataset(this, *backend_);
        // Imported studies and datasets show at once, the selection kept.
        RefreshLists();
    });
    // Items that act on the current study do nothing while there is none.
    auto withStudy = [](std::function<void()> action) {
        return [action] {
            if (!current().CurStudyID.isEmpty()) action();
        };
    };
    wire("CreateColormapMenu", [this] {
        TCreate256PaletteDlg dlg(this, *backend_);
        dlg.exec();
    });
    wire("CreatePredefROIMenu", withStudy([this] {
        TCreatePredefROIDlg dlg(this);
        dlg.exec();
    }));
    wire("CreateStudyMenu", [this] {
        QString created;
        {
            TCreateStudyDlg dlg(this, *backend_);
            if (dlg.exec() == QDialog::Accepted) created = dlg.Result().studyId;
        }
        if (!created.isEmpty()) ShowNewStudy(created);
    });
    for (const char* name : {"CreateStudyProtocolRelationMenu", "EditStudyProtocolRelationMenu"})
        wire(name, [this] {
            TCreateStudyProtocolsDlg dlg(this);
            dlg.exec();
        });
    wire("DeleteStudiesMenu", [this] {
        {
            TDeleteStudyDlg dlg(this, StudyOpenInWindow);
            dlg.exec();
        }
        AfterStudiesDeleted();
    });
    wire("DeleteDatasetMenu", withStudy([this] {
        {
            TDeleteDatasetDlg dlg(this);
            dlg.exec();
        }
        SelectNewStudy();
    }));
    wire("DeleteProtocolsMenu", [this] {
        TDeleteProtocolsDlg dlg(this);
        dlg.exec();
    });
    wire("DeletePaletteMenu", [this] {
        TDeletePaletteDlg dlg(this);
        dlg.exec();
    });
    wire("DeletePredefROIMenu", [this] {
        TDeletePredefROIDlg dlg(this);
        dlg.exec();
    });
    wire("EditStudiesMenu", [this] {
        QString studyName, protocolName;
        int mode = 2;
        TSelectPatientStudyDlg dlg(this, &studyName, &protocolName, &mode);
        dlg.exec();
    });
    wire("EditStudyHeaderMenu", withStudy([this] {
        TEditStudyHeaderDlg dlg(this, *backend_, current().CurStudyID, 0);
        dlg.exec();
    }));
    wire("EditDatasetNameMenu", [this] {
        {
            TEditDatasetDlg dlg(this, *backend_);
            dlg.exec();
        }
        SelectNewStudy();
    });
    wire("ShowDatasetInfoMenu", withStudy([this] {
        QString path;
        {
            TSelectDatasetDlg pick(this, {0, 1, 2, 3, 4, 8, 9, 10, 11, 12}, &path);
            pick.exec();
        }
        if (path.isEmpty()) return;
        TShowDatasetInfoDlg info(this, path);
        info.exec();
    }));
    wire("EditProtocolMenu", [this] {
        QString name;
        {
            TSelectProtocolDlg pick(this, &name);
            pick.exec();
        }
        // Shown without waiting; it frees itself when it closes.
        if (!name.isEmpty()) (new TEditProtocolDlg(this, name))->show();
    });
    for (const char* name : {"MenuItem1", "EditUserMenu"})
        wire(name, [this] {
            TCreateNewUsersDlg dlg(this, *backend_);
            dlg.exec();
        });
    wire("ExportProtocolMenu", [this] {
        TExportProtocolDlg dlg(this, *backend_);
        dlg.exec();
    });
    wire("ExportColormapMenu", [this] {
        TExportColormapDlg dlg(this, *backend_);
        dlg.exec();
    });
    wire("ExportDatasetMenu", withStudy([this] {
        TExportDatasetDlg dlg(this, *backend_);
        dlg.exec();
    }));
    wire("ExportDatasetToDICOMMenu", withStudy([this] {
        TExportDICOMDatasetDlg dlg(this, *backend_,
                                   {DatasetTypeCode::Tomographic, DatasetTypeCode::GatedTomographic, DatasetTypeCode::Dynamic});
        dlg.exec();
    }));
    wire("ExportDynamicDatasetsInDICOMformatMenu", [this] {
        TExportDynamicDatasetsInDICOMFormatDlg dlg(this, *backend_);
        dlg.exec();
    });
    wire("ImportLogMenu", [this] {
        TImportLogDlg dlg(this, ImportLog::DefaultPath());
        dlg.exec();
    });
    wire("ImportPaletteMenu", [this] { ImportPalette(this, *backend_); });
    wire("ImportPaletteFromBinFileMenu", [this] { ImportPaletteFromBinFile(this, *backend_); });
    wire("ImportProcessingProtocolsMenu", [this] {
        ImportProcessingProtocols(this, *backend_, [this](const QString& t) { StatusBarText->setText(t); });
    });
}

// ---------------------------------------------------------------- window events

void TScintMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
}

void TScintMainForm::FormShow() {
    SetColumnWidths();
    ClearDatasetGrid();
    setWindowTitle(settings().ApplName);
    if (autoImport_) autoImport_->Start();
    ShowAutoImportState();
    FillStudyGrid();
    {
        const QSignalBlocker b1(SelectPatientStudyStartDayCalendarEdit);
        const QSignalBlocker b2(SelectPatientStudyEndDayCalendarEdit);
        SelectPatientStudyStartDayCalendarEdit->setDate(settings().StartDate.isValid() ? settings().StartDate
                                                                                        : QDate(1990, 1, 1));
        SelectPatientStudyEndDayCalendarEdit->setDate(settings().EndDate);
    }
    SelectPatientStudyTabControl->setCurrentIndex(0);
    SelectPatientStudyStudyStringGrid->setFocus();
}

void TScintMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    SetColumnWidths();
}

void TScintMainForm::SetColumnWidths() {
    const int w = SelectPatientStudyStudyStringGrid->viewport()->width();
    const int c0 = int(0.30 * w), c1 = int(0.12 * w), c2 = int(0.09 * w), c3 = int(0.25 * w);
    const int widths[] = {c0, c1, c2, c3, std::max(40, w - c0 - c1 - c2 - c3 - 32)};
    for (int c = 0; c < 5; ++c) SelectPatientStudyStudyStringGrid->setColumnWidth(c, widths[c]);
    const int v = SelectDatasetList->viewport()->width();
    const int d0 = int(0.33 * v), d1 = int(0.27 * v);
    SelectDatasetList->setColumnWidth(0, d0);
    SelectDatasetList->setColumnWidth(1, d1);
    SelectDatasetList->setColumnWidth(2, std::max(40, v - d0 - d1 - 6));
}

void TScintMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TScintMainForm::FormActivate() { SelectPatientStudyProtocolCombo->clear(); }

void TScintMainForm::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    KeepAliveTimer->stop();
    ImportDatasetTimer->stop();
    for (const QPointer<QWidget>& w : studyWindows_)
        if (w) w->close();
    event->accept();
}

bool TScintMainForm::FormCloseQuery() {
    return MessageDlg(this, QStringLiteral("Ok to exit application?"), QStringLiteral("Application termination"), 1) == 1;
}

bool TScintMainForm::FormKeyDown(QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // Letters typed into an edit are text, not commands.
    if (IsTextEdit(QApplication::focusWidget())) return false;
    const QString t = event->text().toLower();
    if (t == QLatin1String("s")) {
        ProcesStudy();
        return true;
    }
    if (t == QLatin1String("p")) {
        SelectPatientStudyPatientIDEdit->setFocus();
        SetUpdateDefault(false);
        return true;
    }
    if (t == QLatin1String("a")) {
        SelectPatientStudyAccessionNbrEdit->setFocus();
        SetUpdateDefault(false);
        return true;
    }
    return false;
}

void TScintMainForm::keyPressEvent(QKeyEvent* event) {
    if (FormKeyDown(event)) return;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && updateDefault_) {
        UpdateStudyList();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool TScintMainForm::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == SelectPatientStudyStudyStringGrid && type == QEvent::KeyPress) {
        if (FormKeyDown(static_cast<QKeyEvent*>(event))) return true;
    } else if (type == QEvent::FocusIn) {
        if (watched == SelectPatientStudyPatientIDEdit || watched == SelectPatientStudyAccessionNbrEdit)
            SetUpdateDefault(false);
        else if (watched == SelectPatientStudyStudyNameEdit)
            SetUpdateDefault(true);
    } else if (type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && watched == SelectPatientStudyStartDayCalendarEdit) {
            UpdateStudyList();
            return true;
        }
        if (enter && watched == SelectPatientStudyEndDayCalendarEdit) {
            if (updateDefault_) UpdateStudyList();
            return true;
        }
    } else if (type == QEvent::MouseButtonDblClick) {
        for (QDateEdit* e : {SelectPatientStudyStartDayCalendarEdit, SelectPatientStudyEndDayCalendarEdit}) {
            if (watched == e || watched == e->findChild<QLineEdit*>()) {
                SetCurrentDate(e);
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TScintMainForm::SetUpdateDefault(bool on) {
    updateDefault_ = on;
    SelectStudyUpdateButton->setDefault(on);
}

// ---------------------------------------------------------------- lists

void TScintMainForm::FillStudyGrid() {
    filling_ = true;
    QTableWidget* g = SelectPatientStudyStudyStringGrid;
    g->clearSelection();
    g->setRowCount(0);
    g->setRowCount(int(studyRows_.size()));
    for (int r = 0; r < studyRows_.size(); ++r) SetRow(g, r, SplitRow(studyRows_[r], 5));
    g->setCurrentCell(-1, -1);
    g->clearSelection();
    filling_ = false;
}

void TScintMainForm::ClearDatasetGrid() {
    SelectDatasetList->setRowCount(0);
    datasetStudyId_.clear();
}

void TScintMainForm::FillDatasetGrid(const QString& studyId) {
    SelectDatasetList->setRowCount(0);
    SelectDatasetList->setRowCount(int(datasetRows_.size()));
    for (int r = 0; r < datasetRows_.size(); ++r) SetRow(SelectDatasetList, r, SplitRow(datasetRows_[r], 3));
    datasetStudyId_ = studyId;
}

void TScintMainForm::UpdateStudyList() {
    if (!study_) return;
    WaitCursor wait;
    studyRows_.clear();
    studyIds_.clear();
    SelectPatientStudyStudyStringGrid->setRowCount(0);

    settings().StartDate = SelectPatientStudyStartDayCalendarEdit->date();
    settings().EndDate = SelectPatientStudyEndDayCalendarEdit->date();
    study_->StartDate = settings().StartDate;
    study_->EndDate = settings().EndDate;

    const QString patientId = SelectPatientStudyPatientIDEdit->text();
    const QString studyName = SelectPatientStudyStudyNameEdit->text();
    const QString accession = SelectPatientStudyAccessionNbrEdit->text();
    int n = 0;
    if (!patientId.isEmpty()) {
        if (study_->GetNbrStudies(patientId) > 0) n = study_->GetStudyList(patientId, &studyRows_, &studyIds_);
    } else if (!studyName.isEmpty()) {
        if (study_->GetNbrStudies2(studyName) > 0) n = study_->GetStudyList2(studyName, &studyRows_, &studyIds_);
    } else if (!accession.isEmpty()) {
        if (study_->GetNbrStudies3(accession) > 0) n = study_->GetStudyList3(accession, &studyRows_, &studyIds_);
    } else {
        if (study_->GetNbrStudies(QString()) > 0) n = study_->GetStudyList(QString(), &studyRows_, &studyIds_);
    }
    if (n > 0) {
        FillStudyGrid();
        ClearDatasetGrid();
    }
}

void TScintMainForm::GetTotalPatientStudyList(QObject* sender) {
    if (!study_) return;
    const QString patientId = SelectPatientStudyPatientIDEdit->text();
    const QString accession = SelectPatientStudyAccessionNbrEdit->text();
    const bool patient = sender == PatientSearchButton || sender == SelectPatientStudyPatientIDEdit;
    const bool accessionSender = sender == AccessionNbrSearchButton || sender == SelectPatientStudyAccessionNbrEdit;
    if (!patient && !accessionSender) return;
    if (patient && patientId.isEmpty()) return;
    if (accessionSender && accession.isEmpty()) return;

    WaitCursor wait;
    studyRows_.clear();
    studyIds_.clear();
    SelectPatientStudyStudyStringGrid->setRowCount(0);
    int n = 0;
    if (patient) {
        if (study_->GetNbrStudies4(patientId) > 0) n = study_->GetStudyList4(patientId, &studyRows_, &studyIds_);
    } else {
        if (study_->GetNbrStudies5(accession) > 0) n = study_->GetStudyList5(accession, &studyRows_, &studyIds_);
    }
    if (n > 0) {
        FillStudyGrid();
        ClearDatasetGrid();
    }
}

void TScintMainForm::RefreshLists() {
    if (!study_ || !dataset_) return;
    const int studyRow = SelectedStudyRow();
    const QString studyId = studyRow >= 0 ? studyIds_[studyRow] : QString();
    const QModelIndexList datasetSel = SelectDatasetList->selectionModel()->selectedRows();
    const int datasetRow = datasetSel.isEmpty() ? -1 : datasetSel.first().row();
    const QString datasetId = datasetRow >= 0 && datasetRow < datasetIds_.size() ? datasetIds_[datasetRow] : QString();

    // The study list with the interval and filters the user set, without any question or
    // change of the current study.
    UpdateStudyList();
    const int row = studyId.isEmpty() ? -1 : int(studyIds_.indexOf(studyId));
    if (row < 0) return;
    filling_ = true;
    SelectPatientStudyStudyStringGrid->setCurrentCell(row, 0);
    SelectPatientStudyStudyStringGrid->selectRow(row);
    filling_ = false;
    if (current().CurStudyID != studyId) return;
    // The current study's datasets, keeping the selected one.
    datasetStudyId_ = studyId;
    ReloadDatasetListKeeping(datasetId);
}

void TScintMainForm::ReloadDatasetList() {
    const QModelIndexList selected = SelectDatasetList->selectionModel()->selectedRows();
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    ReloadDatasetListKeeping(row >= 0 && row < datasetIds_.size() ? datasetIds_[row] : QString());
}

void TScintMainForm::ReloadDatasetListKeeping(const QString& selectedId) {
    const QString studyId = datasetStudyId_;
    if (studyId.isEmpty() || !dataset_) return;
    datasetRows_.clear();
    datasetIds_.clear();
    if (dataset_->GetNbrDataset(studyId) > 0) dataset_->GetDatasetList(studyId, &datasetRows_, &datasetIds_);
    FillDatasetGrid(studyId);
    const int drow = selectedId.isEmpty() ? -1 : int(datasetIds_.indexOf(selectedId));
    if (drow >= 0) {
        SelectDatasetList->setCurrentCell(drow, 0);
        SelectDatasetList->selectRow(drow);
    }
}

void TScintMainForm::ShowNewStudy(const QString& studyId) {
    UpdateStudyList();
    const int row = int(studyIds_.indexOf(studyId));
    if (row < 0) {
        // The new study is the current one: no other row may look selected meanwhile.
        SelectPatientStudyStudyStringGrid->clearSelection();
        ClearDatasetGrid();
        StatusBarText->setText(
            QStringLiteral("The new study %1 is not listed: its date is outside the interval, or the search leaves it out")
                .arg(studyId));
        return;
    }
    filling_ = true;
    SelectPatientStudyStudyStringGrid->setCurrentCell(row, 0);
    SelectPatientStudyStudyStringGrid->selectRow(row);
    filling_ = false;
    SelectNewStudy();
}

void TScintMainForm::ResetDatasetList() {
    ClearDatasetGrid();
    SelectNewStudyTimer->start();
}

int TScintMainForm::SelectedStudyRow() const {
    const QModelIndexList rows = SelectPatientStudyStudyStringGrid->selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    const int row = rows.first().row();
    return row < studyIds_.size() ? row : -1;
}

void TScintMainForm::SelectNewStudy() {
    SelectNewStudyTimer->stop();
    if (studyRows_.isEmpty() || !dataset_) return;
    WaitCursor wait;
    const int row = SelectedStudyRow();
    if (row < 0) return;
    ClearDatasetGrid();
    if (!GetStudy(row)) return;
    datasetRows_.clear();
    datasetIds_.clear();
    if (dataset_->GetNbrDataset(current().CurStudyID) > 0)
        dataset_->GetDatasetList(current().CurStudyID, &datasetRows_, &datasetIds_);
    FillDatasetGrid(current().CurStudyID);
}

bool TScintMainForm::GetStudy(int row) {
    if (row < 0 || row >= studyIds_.size() || !backend_) return false;
    const QString id = studyIds_[row];
    Dataset probe(*backend_);
    if (probe.GetFilename(id, kStudyHeaderName, 0).isEmpty()) return false;

    Current& cur = current();
    const QString previous = cur.CurStudyID;
    cur.CurStudyID = id;
    cur.StudyInfo = studyRows_[row];
    cur.StudyInfo.replace(QLatin1Char('\t'), QLatin1Char(' '));
    Study study(*backend_);
    study.GetStudy(id);
    cur.CurStudyName = study.StudyName;
    SetStudyName(study.StudyName);
    cur.CurPatientID = study.PatientID;

    QTableWidgetItem* cell = SelectPatientStudyStudyStringGrid->item(row, 0);
    const QString cellName = cell ? cell->text() : QString();
    CopyAccessionNbrToClipboard();
    if (cur.CurStudyID == previous) return true;
    FillProtocolCombo(cellName);
    return true;
}

void TScintMainForm::FillProtocolCombo(const QString& studyName) {
    SelectPatientStudyProtocolCombo->clear();
    const ResultSet rs = backend_->QueryStudy(MakeStatement(Sql::StudyProtocolsByName, {studyName}));
    if (!rs.ok || rs.rows.isEmpty()) return;
    const QVariantList& row = rs.rows.first();
    for (int i = 1; i <= 10 && i < row.size(); ++i) {
        QString name = row[i].toString();
        while (name.endsWith(QLatin1Char(' '))) name.chop(1);
        if (name.isEmpty()) break;
        SelectPatientStudyProtocolCombo->addItem(name);
    }
    // No protocol is chosen until the user picks one.
    SelectPatientStudyProtocolCombo->setCurrentIndex(-1);
}

void TScintMainForm::CopyAccessionNbrToClipboard() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(current().CurStudyID);
}

void TScintMainForm::AfterStudiesDeleted() {
    Current& cur = current();
    if (!cur.CurStudyID.isEmpty() && backend_) {
        Study probe(*backend_);
        if (!probe.GetStudy(cur.CurStudyID)) {
            ClearCurrentStudy();
            SetStudyName(QString());
            datasetRows_.clear();
            datasetIds_.clear();
            ClearDatasetGrid();
            SelectPatientStudyProtocolCombo->clear();
        }
    }
    UpdateStudyList();
}

// ---------------------------------------------------------------- processing

QList<StudyWindow*> TScintMainForm::OpenStudyWindows() const {
    QList<StudyWindow*> list;
    for (const QPointer<QWidget>& w : studyWindows_)
        if (w)
            if (auto* s = dynamic_cast<StudyWindow*>(w.data())) list.append(s);
    return list;
}

StudyWindow* TScintMainForm::MakeStudyWindow() {
    const int number = settings().windownbr;
    StudyWindow* window = factory_ ? factory_(this, number, current().CurStudyID) : nullptr;
    if (!window) return nullptr;
    ++settings().windownbr;
    studyWindows_.removeAll(QPointer<QWidget>());
    studyWindows_.append(QPointer<QWidget>(window->Widget()));
    window->Widget()->show();
    return window;
}

void TScintMainForm::SetStudyName(const QString& name) {
    curStudyName_ = name;
    StartProcessingMenu->setEnabled(!curStudyName_.isEmpty());
}

void TScintMainForm::SelectStudy() {
    if (curStudyName_.isEmpty()) return;
    QString protocol =
        SelectPatientStudyProtocolCombo->currentIndex() >= 0 ? SelectPatientStudyProtocolCombo->currentText() : QString();
    // "This study" is the selected row's: a processing window makes its own study current
    // whenever it is active, and may have done so since the row was taken. The combo lists the
    // protocols of the name of the study taken before: its choice holds for that name only.
    if (const int row = SelectedStudyRow(); row >= 0) {
        const QString name = curStudyName_;
        if (!GetStudy(row)) return;
        if (curStudyName_ != name) protocol.clear();
    }
    StudyWindow* window = MakeStudyWindow();
    if (window && !protocol.isEmpty()) window->StartProtocol(protocol);
}

void TScintMainForm::ProcesStudy() {
    if (studyRows_.isEmpty()) return;
    const int row = SelectedStudyRow();
    if (row < 0 || !GetStudy(row)) return;
    SelectStudy();
}

void TScintMainForm::ProcesDataset() {
    if (studyRows_.isEmpty()) return;
    const int row = SelectedStudyRow();
    if (row < 0 || !GetStudy(row)) return;
    const QModelIndexList rows = SelectDatasetList->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.first().row() >= datasetIds_.size()) return;
    const QString id = datasetIds_[rows.first().row()];
    if (StudyWindow* window = MakeStudyWindow()) window->ShowDataset(id);
}

// ---------------------------------------------------------------- dates

void TScintMainForm::ChangeStartDate() {
    const QDate d = SelectPatientStudyStartDayCalendarEdit->date();
    settings().StartDate = d;
    IniFile(settings().PrivateIniFilename)
        .WriteString(QStringLiteral("study"), QStringLiteral("startdate"),
                     WriteDate1(settings().dateformat, ushort(d.year()), ushort(d.month()), ushort(d.day())));
    SetUpdateDefault(true);
}

void TScintMainForm::ChangeEndDate() { SetUpdateDefault(true); }

void TScintMainForm::SetCurrentDate(QObject* sender) {
    if (sender == SelectPatientStudyStartDayCalendarEdit)
        SelectPatientStudyStartDayCalendarEdit->setDate(QDate::currentDate());
    else if (sender == SelectPatientStudyEndDayCalendarEdit)
        SelectPatientStudyEndDayCalendarEdit->setDate(QDate::currentDate());
    else
        return;
    UpdateStudyList();
}

// ---------------------------------------------------------------- timers

void TScintMainForm::RefreshUnattended(const std::function<void()>& refresh) {
    const auto said = [this](const QString& text) { StatusBarText->setText(text); };
    if (study_) study_->SetUnattended(said);
    if (dataset_) dataset_->SetUnattended(said);
    refresh();
    if (study_) study_->SetUnattended(nullptr);
    if (dataset_) dataset_->SetUnattended(nullptr);
}

bool TScintMainForm::ImportScanning() const {
    return (autoImport_ && autoImport_->Scanning()) || (mailboxScanner_ && mailboxScanner_->Scanning());
}

void TScintMainForm::LoginAfterScan(ServerBackend* server) {
    // The scan lets the window's events through between files: this comes back until it ends.
    if (ImportScanning()) {
        QTimer::singleShot(kLoginAfterScanPollMs, this, [this, server] { LoginAfterScan(server); });
        return;
    }
    loginDeclined_ = !Login(*server);
    reloginQueued_ = false;
}

void TScintMainForm::KeepAlive() {
    KeepAliveTimer->stop();
    if (!backend_) return;
    if (ImportScanning()) {
        // Fired between the files of a mailbox scan, which lets the window's events through: a
        // box about the connection would stop the scan until somebody answered it. The scan's
        // own calls tell whether the server answers; the keep-alive asks at its next tick.
        KeepAliveTimer->start();
        return;
    }
    // Fired while a call waits for a busy server: the keep-alive asks at its next tick.
    if (auto* server = dynamic_cast<ServerBackend*>(backend_.get()); server && server->Waiting()) {
        KeepAliveTimer->start();
        return;
    }
    const QString reply = backend_->EchoString(QStringLiteral("Scint"));
    if (reply.isEmpty()) {
        // The keep-alive stops for the rest of the run; the user is told once.
        StatusBarText->setText(QStringLiteral("Connection lost"));
        ShowMessage(QStringLiteral("The connection to the server failed: %1").arg(backend_->LastError()));
        return;
    }
    StatusBarText->setText(QStringLiteral("Connection ok ") +
                           QDateTime::currentDateTime().toString(QtDateFormat(settings().dateformat) +
                                                                 QStringLiteral(" hh:mm")));
    KeepAliveTimer->start();
}

bool TScintMainForm::SetDicomImporter(std::unique_ptr<DicomFileImporter> importer) {
    // The importer in use may be on the stack of a scan.
    if (ImportScanning()) return false;
    dicomSlot_->importer = std::move(importer);
    return true;
}

void TScintMainForm::ShowAutoImportState(const QString& text) {
    // The check mark says whether auto-import is meant to run: during a scan the timer is
    // paused, yet the scan's end starts it again.
    AutoImportTimerOnOffMenu->setChecked(autoImport_ && autoImport_->Enabled());
    if (!text.isEmpty()) AutoImportTimerOnOffMenu->setText(text);
}

void TScintMainForm::SetDefaultsMenuClick() { ShowAutoImportState(); }

void TScintMainForm::AutoImportTimerOnOff() {
    if (!autoImport_) {
        ShowAutoImportState();
        return;
    }
    ShowAutoImportState(autoImport_->AutoImportTimerOnOff());
}

// ---------------------------------------------------------------- menus

void TScintMainForm::Setup() { scint::Setup(settings().PrivateIniFilename); }

void TScintMainForm::About() {
    TAboutSCINTDlg dlg(this);
    dlg.exec();
}

void TScintMainForm::StartRenosim1() {
    // Every use makes another simulator with a model state of its own; each goes when closed.
    auto* form = new TRenosimFMXMainForm(this);
    form->show();
}

void TScintMainForm::FunctionOverview() {
    // A window of its own, owned by the main window; each one goes when it is closed.
    auto* form = new TFunctionOverviewForm(this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
}

}  // namespace scint
