/*
 * Lets the user choose datasets or a study from the catalogue and hands the choice back through
 * pointers supplied by the caller, which must stay valid while the dialog lives. Lists are kept as
 * display rows with IDs at the same index, so a grid row leads straight to an ID. The protocol
 * state shapes the flow: recording writes the chosen dataset names into the protocol, a replay can
 * supply them without a window being shown, and Locked() tells when leaving without a choice is
 * barred. TSelectStudyDatasetDlg also opens the study browser and switches the program's current
 * study while it lives.
 */
#include "admin/selectiondialogs.h"

#include "admin/adminlists.h"
#include "platform/dialogparts.h"
#include "platform/dialogsize.h"
#include "platform/messages.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/current.h"
#include "store/datasetfile.h"
#include "store/dates.h"
#include "store/protocol.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace scint {

namespace {

// Each dialog has its own ini key and default size, so resizing one does not affect another. They
// are used in pairs in the Restore calls.
const QString kSelectDatasetKey = QStringLiteral("SelectDataset");
const QSize kSelectDatasetSize(376, 462);
const QString kOrderedKey = QStringLiteral("SelectOrderedDatasets");
const QSize kOrderedSize(841, 540);
const QString kStudyDatasetKey = QStringLiteral("SelectStudyDataset");
const QSize kStudyDatasetSize(660, 472);
const QString kPatientStudyKey = QStringLiteral("SelectPatientStudy");
const QSize kPatientStudySize(1024, 632);

// A function and not a constant, so the file name is the one in the settings at the time of the
// call and not at program start.
const QString& Ini() { return settings().PrivateIniFilename; }

}  // namespace

// ================================================================ TSelectDatasetDlg

TSelectDatasetDlg::TSelectDatasetDlg(QWidget* owner, QList<int> types, QString* path)
    : ProtocolLockedDialog(owner), dataset_(CurrentBackend(), std::move(types)), path_(path) {
    setObjectName(QStringLiteral("SelectDatasetDlg"));
    setWindowTitle(QStringLiteral("Select dataset"));
    setModal(true);
    SelectDatasetList = MakeListGrid(this, QStringLiteral("SelectDatasetList"),
                                     {QStringLiteral("Dataset name"), QStringLiteral("Dataset type")});
    OkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("CancelButton"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SelectDatasetList);
    layout->addLayout(ButtonRow(OkButton, CancelButton));
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    // An empty path means that nothing was chosen, both for exec() and after Cancel. A value left
    // in the caller's string from an earlier use has to go first.
    path_->clear();
    // In a replay the choice is made while the dialog is constructed: the name comes from the
    // protocol and is looked up in the current study. replayed_ is set before the lookup so exec()
    // knows about it even when the lookup fails.
    if (protocolstate().protocol) {
        replayed_ = true;
        // A name the study lacks has stopped the protocol; the dialog is not shown either way.
        if (!ReplayDatasetName(dataset_, current().CurStudyID, &name_, path_)) return;
    }
    connect(SelectDatasetList, &QTableWidget::cellDoubleClicked, this, [this] { Ok(); });
    // Restoring the size belongs to the interactive case; a failed replay has already returned
    // above.
    sizeMemory_.Restore(this, Ini(), kSelectDatasetKey, kSelectDatasetSize);
}

int TSelectDatasetDlg::exec() {
    // With a replay the answer is ready: Accepted when the constructor found a path, Rejected when
    // it is empty. This holds just for callers that use exec(); show() would still bring up the
    // window.
    if (replayed_) return path_->isEmpty() ? QDialog::Rejected : QDialog::Accepted;
    return QDialog::exec();
}

bool TSelectDatasetDlg::Locked() const {
    // While recording only Ok leaves the dialog, unless there is nothing to choose.
    return protocolstate().protcreat != 0 && !rows_.isEmpty();
}

void TSelectDatasetDlg::showEvent(QShowEvent* e) {
    FormShow();
    ProtocolLockedDialog::showEvent(e);
}

void TSelectDatasetDlg::LoadList() {
    // Both lists are cleared first, so a study with no matching datasets leaves them empty and in
    // step, not filled with the previous content.
    rows_.clear();
    ids_.clear();
    if (dataset_.GetNbrDataset(current().CurStudyID) > 0)
        dataset_.GetDatasetList(current().CurStudyID, &rows_, &ids_, 0);
}

void TSelectDatasetDlg::FormShow() {
    LoadList();
    FillGrid(SelectDatasetList, NameWordRows(rows_));
    // The first row is preselected, so Enter on the default Ok button works at once. An empty list
    // leaves no selection, and Ok() then does nothing.
    if (!rows_.isEmpty()) SelectDatasetList->selectRow(0);
}

void TSelectDatasetDlg::Ok() {
    const int row = SelectedGridRow(SelectDatasetList);
    if (row < 0 || row >= ids_.size()) return;
    // The file name is asked for at this moment and not taken from the list, since the list may be
    // older than the catalogue.
    const QString path = dataset_.GetFilename(ids_[row]);
    if (path.isEmpty()) {
        // Deleted since the list was read.
        ShowMessage(QStringLiteral("Dataset %1 does not exist!").arg(SplitNameAndWord(rows_[row]).name));
        // Reads the catalogue again so the vanished dataset leaves the grid; the dialog stays open
        // for another choice.
        FormShow();
        return;
    }
    *path_ = path;
    // The name and not the path goes into the protocol, because a replay looks the name up in
    // whatever study is current then. It is recorded just before accept(), so a failed attempt
    // leaves no line behind.
    name_ = dataset_.GetDatasetname(ids_[row]);
    if (ProtocolRecording()) RecordProtocolLine(name_);
    accept();
}

void TSelectDatasetDlg::Cancel() { reject(); }

// ================================================================ TSelectOrderedDatasetsDlg

bool TakeOrderedDatasets(Dataset& catalogue, const QString& studyId, const QStringList& names, int required,
                         QStringList* paths) {
    // A required count of 0 or less accepts any number of names except none. With required 2,
    // three names are refused, and then neither the caller's list nor the protocol is touched.
    const int n = int(names.size());
    if (n == 0 || (required > 0 && n != required)) return false;
    // Paths are added behind what the caller's list already holds, so a caller that wants just
    // this selection passes an empty list. The names are recorded in the same order as they were
    // given.
    paths->append(DatasetPathsByName(catalogue, studyId, names));
    if (ProtocolRecording()) RecordProtocolList(names);
    return true;
}

TSelectOrderedDatasetsDlg::TSelectOrderedDatasetsDlg(QWidget* owner, QList<int> types, QStringList* paths,
                                                     int required)
    : ProtocolLockedDialog(owner), dataset_(CurrentBackend(), std::move(types)), paths_(paths), required_(required) {
    setObjectName(QStringLiteral("SelectOrderedDatasetsDlg"));
    setWindowTitle(QStringLiteral("Select datasets"));
    setModal(true);
    SelectOrderedDatasetsStringGrid = MakeListGrid(this, QStringLiteral("SelectOrderedDatasetsStringGrid"),
                                                   {QStringLiteral("Dataset name"), QStringLiteral("Dataset type")});
    SelectButton = DialogButton(QStringLiteral("-->"), this, QStringLiteral("SelectButton"));
    SelectOrderedDatasetsList = new QListWidget(this);
    SelectOrderedDatasetsList->setObjectName(QStringLiteral("SelectOrderedDatasetsList"));
    SelectOrderedDatasetsSelectedText = new QLabel(this);
    SelectOrderedDatasetsSelectedText->setObjectName(QStringLiteral("SelectOrderedDatasetsSelectedText"));
    SelectAllButton = DialogButton(QStringLiteral("Select all"), this, QStringLiteral("SelectAllButton"));
    ClearAllButton = DialogButton(QStringLiteral("Clear all"), this, QStringLiteral("ClearAllButton"));
    OkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("CancelButton"));

    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(SelectButton);
    middle->addStretch();
    auto* right = new QVBoxLayout;
    auto* heading = new QHBoxLayout;
    heading->addWidget(new QLabel(QStringLiteral("Selected:"), this));
    heading->addWidget(SelectOrderedDatasetsSelectedText);
    heading->addStretch();
    right->addLayout(heading);
    right->addWidget(SelectOrderedDatasetsList);
    auto* lists = new QHBoxLayout;
    lists->addWidget(SelectOrderedDatasetsStringGrid, 3);
    lists->addLayout(middle);
    lists->addLayout(right, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SelectAllButton);
    buttons->addWidget(ClearAllButton);
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addLayout(buttons);

    connect(SelectButton, &QPushButton::clicked, this, [this] { Select(); });
    connect(SelectAllButton, &QPushButton::clicked, this, [this] { SelectAll(); });
    connect(ClearAllButton, &QPushButton::clicked, this, [this] { ClearAllSelected(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(SelectOrderedDatasetsStringGrid, &QTableWidget::cellDoubleClicked, this, [this] { Select(); });
    // The grid and the list would take "s" for a keyboard search.
    SelectOrderedDatasetsStringGrid->installEventFilter(this);
    SelectOrderedDatasetsList->installEventFilter(this);
    // The dialog filters its own events as well: a key that a focused button does not use travels
    // up to the dialog and still reaches FormKeyDown().
    installEventFilter(this);

    // Read once, at construction. Showing the dialog again refills the grid from these rows
    // without asking the catalogue.
    if (dataset_.GetNbrDataset(current().CurStudyID) > 0)
        dataset_.GetDatasetList(current().CurStudyID, &rows_, &ids_, 0);
    sizeMemory_.Restore(this, Ini(), kOrderedKey, kOrderedSize);
}

// While recording, the dialog is locked as long as the study offers something to choose; an empty
// study would otherwise trap the user, since Ok() refuses an empty selection.
bool TSelectOrderedDatasetsDlg::Locked() const { return protocolstate().protcreat != 0 && !rows_.isEmpty(); }

void TSelectOrderedDatasetsDlg::showEvent(QShowEvent* e) {
    FormShow();
    ProtocolLockedDialog::showEvent(e);
}

bool TSelectOrderedDatasetsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        // A handled key stops here, so it does not also start a search in the grid or list.
        // Anything else takes the normal path.
        if (FormKeyDown(k->key(), k->text())) return true;
    }
    return ProtocolLockedDialog::eventFilter(watched, event);
}

void TSelectOrderedDatasetsDlg::FormShow() {
    // With no rows the grid stays as the constructor made it, and Select() finds no row to take.
    if (rows_.isEmpty()) return;
    FillGrid(SelectOrderedDatasetsStringGrid, NameWordRows(rows_));
}

void TSelectOrderedDatasetsDlg::Select() {
    const int row = SelectedGridRow(SelectOrderedDatasetsStringGrid);
    if (row < 0 || row >= rows_.size()) return;
    // The name is appended without a check for one already there, so a dataset can be taken more
    // than once. The order of adding is the order in which the paths are returned.
    SelectOrderedDatasetsList->addItem(SplitNameAndWord(rows_[row]).name);
}

void TSelectOrderedDatasetsDlg::SelectAll() {
    // Adds to the entries already present and does not replace them: with one entry chosen and
    // three rows in the grid, the list then holds four and the label shows 4.
    for (const QString& r : rows_) SelectOrderedDatasetsList->addItem(SplitNameAndWord(r).name);
    SelectOrderedDatasetsSelectedText->setText(QString::number(SelectOrderedDatasetsList->count()));
}

void TSelectOrderedDatasetsDlg::ClearAllSelected() {
    SelectOrderedDatasetsList->clear();
    SelectOrderedDatasetsSelectedText->clear();
}

// The test is on the text typed and not on the key code, so the unnamed first argument plays no
// part and both letter cases match.
bool TSelectOrderedDatasetsDlg::FormKeyDown(int, const QString& text) {
    if (text != QStringLiteral("s") && text != QStringLiteral("S")) return false;
    SelectAll();
    return true;
}

QStringList TSelectOrderedDatasetsDlg::SelectedNames() const {
    QStringList names;
    for (int i = 0; i < SelectOrderedDatasetsList->count(); ++i) names.append(SelectOrderedDatasetsList->item(i)->text());
    return names;
}

void TSelectOrderedDatasetsDlg::Ok() {
    // A wrong number of entries leaves the dialog open with the selection intact, so the user can
    // add or clear entries and press Ok again.
    if (!TakeOrderedDatasets(dataset_, current().CurStudyID, SelectedNames(), required_, paths_)) return;
    accept();
}

void TSelectOrderedDatasetsDlg::Cancel() { reject(); }

// ================================================================ TSelectStudyDatasetDlg

TSelectStudyDatasetDlg::TSelectStudyDatasetDlg(QWidget* owner, int required, QList<int> types, QStringList* paths)
    : ProtocolLockedDialog(owner),
      dataset_(CurrentBackend(), std::move(types)),
      required_(required),
      paths_(paths),
      savedStudyId_(current().CurStudyID),
      savedStudyInfo_(current().StudyInfo) {
    setObjectName(QStringLiteral("SelectStudyDatasetDlg"));
    setWindowTitle(QStringLiteral("Select dataset"));
    setModal(true);
    SelectStudyDatasetList = MakeListGrid(this, QStringLiteral("SelectStudyDatasetList"),
                                          {QStringLiteral("Dataset name"), QStringLiteral("Dataset type")});
    SelectButton = DialogButton(QStringLiteral("-->"), this, QStringLiteral("SelectButton"));
    SelectStudyDatasetSelectedList = new QListWidget(this);
    SelectStudyDatasetSelectedList->setObjectName(QStringLiteral("SelectStudyDatasetSelectedList"));
    DeleteAllButton = DialogButton(QStringLiteral("Delete all"), this, QStringLiteral("DeleteAllButton"));
    ChangeStudyButton = DialogButton(QStringLiteral("Change study"), this, QStringLiteral("ChangeStudyButton"));
    OkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("CancelButton"));
    SelectStudyDatasetCurStudyText = new QLabel(this);
    SelectStudyDatasetCurStudyText->setObjectName(QStringLiteral("SelectStudyDatasetCurStudyText"));

    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(SelectButton);
    middle->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Selected"), this));
    right->addWidget(SelectStudyDatasetSelectedList);
    auto* lists = new QHBoxLayout;
    lists->addWidget(SelectStudyDatasetList, 3);
    lists->addLayout(middle);
    lists->addLayout(right, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(DeleteAllButton);
    buttons->addWidget(ChangeStudyButton);
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SelectStudyDatasetCurStudyText);
    layout->addLayout(lists);
    layout->addLayout(buttons);

    connect(SelectButton, &QPushButton::clicked, this, [this] { SelectDataset(); });
    connect(DeleteAllButton, &QPushButton::clicked, this, [this] { DeleteAllSelected(); });
    connect(ChangeStudyButton, &QPushButton::clicked, this, [this] { ChangeStudy(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
    // Needed for the Delete key in the list of chosen datasets, which eventFilter() turns into
    // DeleteSelected().
    SelectStudyDatasetSelectedList->installEventFilter(this);

    // Comes before the replay so that, if the replay is incomplete and the dialog is shown after
    // all, the list and the lock state are ready.
    LoadList();
    if (protocolstate().protocol) {
        const DatasetListReplay replay = ReplayDatasetList(dataset_, current().CurStudyID);
        // A partial replay is not used: result_ then stays empty and exec() opens the dialog for a
        // choice by hand. A complete one fills the caller's list here, and exec() returns without
        // a window.
        if (replay.complete) {
            result_ = replay.paths;
            *paths_ = result_;
            complete = true;
        }
    }
    connect(SelectStudyDatasetList, &QTableWidget::cellDoubleClicked, this, [this] { SelectDataset(); });
    sizeMemory_.Restore(this, Ini(), kStudyDatasetKey, kStudyDatasetSize);
}

// The caller's list is written once more from result_, which holds paths just after a complete
// replay or a successful Ok(). It must therefore outlive the dialog, and changes made to it before
// the dialog is destroyed are lost.
TSelectStudyDatasetDlg::~TSelectStudyDatasetDlg() {
    // The processing window keeps the caption it was given; the program's current study is
    // the one it was before the dialog.
    current().CurStudyID = savedStudyId_;
    current().StudyInfo = savedStudyInfo_;
    *paths_ = result_;
}

int TSelectStudyDatasetDlg::exec() {
    // The replay has already delivered the paths, so the caller sees the same answer as after
    // Ok().
    if (complete) return QDialog::Accepted;
    return QDialog::exec();
}

bool TSelectStudyDatasetDlg::Locked() const {
    const ProtocolState& s = protocolstate();
    // Both recording and replay lock this dialog, because an incomplete replay can still lead to
    // it being shown. Entries chosen earlier keep it locked even after a change to a study without
    // datasets.
    if (!s.protcreat && !s.protocol) return false;
    // Nothing to choose from and nothing chosen: the dialog can still be left.
    return !(rows_.isEmpty() && selectedIds_.isEmpty());
}

void TSelectStudyDatasetDlg::showEvent(QShowEvent* e) {
    FormShow();
    ProtocolLockedDialog::showEvent(e);
}

bool TSelectStudyDatasetDlg::eventFilter(QObject* watched, QEvent* event) {
    // Delete acts just when the list of chosen datasets has the focus; in the grid of available
    // ones it has no such meaning.
    if (watched == SelectStudyDatasetSelectedList && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        DeleteSelected();
        return true;
    }
    return ProtocolLockedDialog::eventFilter(watched, event);
}

void TSelectStudyDatasetDlg::LoadList() {
    rows_.clear();
    ids_.clear();
    // Reads whatever study is current at the time, so a change of study has to set CurStudyID
    // before this runs.
    if (dataset_.GetNbrDataset(current().CurStudyID) > 0)
        dataset_.GetDatasetList(current().CurStudyID, &rows_, &ids_, 0);
}

void TSelectStudyDatasetDlg::FillList() {
    FillGrid(SelectStudyDatasetList, NameWordRows(rows_));
    SelectStudyDatasetCurStudyText->setText(current().StudyInfo);
    // The lock depends on the rows and on the chosen entries, so the Cancel button is brought up
    // to date after each change to either of them.
    CancelButton->setEnabled(!Locked());
}

void TSelectStudyDatasetDlg::FormShow() { FillList(); }

void TSelectStudyDatasetDlg::SelectDataset() {
    const int row = SelectedGridRow(SelectStudyDatasetList);
    if (row < 0 || row >= rows_.size()) return;
    SelectStudyDatasetSelectedList->addItem(SplitNameAndWord(rows_[row]).name);
    // The widget holds names and selectedIds_ the IDs at the same index. Both have to grow and
    // shrink together, because Ok() reads the paths by ID while the protocol gets the names.
    selectedIds_.append(ids_[row]);
    CancelButton->setEnabled(!Locked());
}

void TSelectStudyDatasetDlg::DeleteAllSelected() {
    SelectStudyDatasetSelectedList->clear();
    selectedIds_.clear();
    CancelButton->setEnabled(!Locked());
}

void TSelectStudyDatasetDlg::DeleteSelected() {
    const int row = SelectStudyDatasetSelectedList->currentRow();
    // A row can be current without being selected, and then Delete removes nothing. The range test
    // comes first, so currentItem() is not used when the list is empty.
    if (row < 0 || row >= selectedIds_.size() || !SelectStudyDatasetSelectedList->currentItem()->isSelected()) return;
    // takeItem() hands the item over to the caller, so it has to be deleted here. The ID at the
    // same index goes with it, which keeps the two lists in step.
    delete SelectStudyDatasetSelectedList->takeItem(row);
    selectedIds_.removeAt(row);
    CancelButton->setEnabled(!Locked());
}

void TSelectStudyDatasetDlg::ChangeStudy() {
    rows_.clear();
    ids_.clear();
    QString studyName;
    QString protocolName;
    // Mode 3 makes the browser open with the studies of the current patient instead of those of
    // all patients.
    int mode = 3;
    QString studyId;
    QString studyText;
    {
        // The inner block destroys the browser before this dialog reads its list again. The study
        // ID and text are copied out first, since they live in the browser.
        TSelectPatientStudyDlg browser(this, &studyName, &protocolName, &mode);
        browser.exec();
        studyId = browser.SelectedStudyID;
        studyText = browser.SelectedStudyText;
    }
    // The ID is filled in by a successful choice in the browser, so an empty one means it was left
    // without a study. The rows were cleared above, so the unchanged study's list then has to be
    // read again.
    if (!studyId.isEmpty()) {
        ChangeStudyTo(studyId, studyText);
        return;
    }
    LoadList();
    FillList();
}

void TSelectStudyDatasetDlg::ChangeStudyTo(const QString& studyId, const QString& studyText) {
    // Both values are set first: LoadList() reads the study ID and FillList() shows the study
    // text.
    current().CurStudyID = studyId;
    current().StudyInfo = studyText;
    // There may be no processing window, in which case just this dialog shows the new study.
    if (ProcessingHost* window = ThisProces()) window->SetStudyInfo(studyText);
    // The entries already chosen stay: they are kept by Dataset ID.
    LoadList();
    FillList();
}

QStringList TSelectStudyDatasetDlg::SelectedNames() const {
    QStringList names;
    for (int i = 0; i < SelectStudyDatasetSelectedList->count(); ++i)
        names.append(SelectStudyDatasetSelectedList->item(i)->text());
    return names;
}

void TSelectStudyDatasetDlg::Ok() {
    const int n = int(selectedIds_.size());
    // The same counting rule as in TakeOrderedDatasets(): 0 or less for the required number takes
    // any selection that is not empty, and a mismatch keeps the dialog open.
    if (n == 0 || (required_ > 0 && n != required_)) return;
    QStringList paths;
    // Looked up by ID, so entries from a study chosen before the last change still find their
    // files. The paths keep the order of the selection.
    for (const QString& id : selectedIds_) paths.append(dataset_.GetFilename(id));
    result_ = paths;
    *paths_ = result_;
    if (ProtocolRecording()) RecordProtocolList(SelectedNames());
    accept();
}

void TSelectStudyDatasetDlg::Cancel() {
    // Checked here as well as on the button, so a direct call cannot leave a locked dialog either.
    if (Locked()) return;
    result_.clear();
    *paths_ = result_;
    reject();
}

// ================================================================ TSelectPatientStudyDlg

std::function<int(QWidget*, const QString&)>& TSelectPatientStudyDlg::EditStudyHandler() {
    // One handler is shared by all browsers and created at the first call. Whoever provides the
    // study editor assigns it through the returned reference; until then it is empty and
    // EditStudy() does nothing.
    static std::function<int(QWidget*, const QString&)> handler;
    return handler;
}

// The caller's mode works in both directions. On entry 1 loads the protocol names, 2 turns the
// browser into a list for editing studies, and 3 starts with the current patient's studies. On a
// successful choice it becomes 0 for Ok or 1 for starting the processing, which is why the entry
// value is kept apart in inputMode_.
TSelectPatientStudyDlg::TSelectPatientStudyDlg(QWidget* owner, QString* studyName, QString* protocolName, int* mode)
    : ProtocolLockedDialog(owner),
      study_(CurrentBackend()),
      studyName_(studyName),
      protocolName_(protocolName),
      mode_(mode),
      inputMode_(*mode) {
    setObjectName(QStringLiteral("SelectPatientStudyDlg"));
    setWindowTitle(QStringLiteral("Select study/patient"));
    setModal(true);

    SelectPatientStudyTabControl = new QTabWidget(this);
    SelectPatientStudyTabControl->setObjectName(QStringLiteral("SelectPatientStudyTabControl"));
    auto* studiesPage = new QWidget;
    SelectPatientStudyStudyStringGrid = MakeListGrid(
        studiesPage, QStringLiteral("SelectPatientStudyStudyStringGrid"),
        {QStringLiteral("Study name"), QStringLiteral("Study date"), QStringLiteral("Study time"),
         QStringLiteral("Patient name"), QStringLiteral("Patient ID")});
    SelectPatientStudyStudyNameEdit = new QLineEdit(studiesPage);
    SelectPatientStudyStudyNameEdit->setObjectName(QStringLiteral("SelectPatientStudyStudyNameEdit"));
    SelectPatientStudyPatientIDEdit = new QLineEdit(studiesPage);
    SelectPatientStudyPatientIDEdit->setObjectName(QStringLiteral("SelectPatientStudyPatientIDEdit"));
    EditButton = DialogButton(QStringLiteral("Edit"), studiesPage, QStringLiteral("EditButton"));
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("Studyname:"), studiesPage));
    filters->addWidget(SelectPatientStudyStudyNameEdit);
    filters->addWidget(new QLabel(QStringLiteral("Patient ID:"), studiesPage));
    filters->addWidget(SelectPatientStudyPatientIDEdit);
    filters->addStretch();
    filters->addWidget(EditButton);
    auto* studiesLayout = new QVBoxLayout(studiesPage);
    studiesLayout->addWidget(SelectPatientStudyStudyStringGrid);
    studiesLayout->addLayout(filters);
    SelectPatientStudyTabControl->addTab(studiesPage, QStringLiteral("Studies"));

    auto* patientsPage = new QWidget;
    SelectPatientStudyPatientStringGrid =
        MakeListGrid(patientsPage, QStringLiteral("SelectPatientStudyPatientStringGrid"),
                     {QStringLiteral("Patient ID"), QStringLiteral("Patient name"), QStringLiteral("Birthday")});
    auto* patientsLayout = new QVBoxLayout(patientsPage);
    patientsLayout->addWidget(SelectPatientStudyPatientStringGrid);
    SelectPatientStudyTabControl->addTab(patientsPage, QStringLiteral("Patients"));

    auto* interval = new QGroupBox(QStringLiteral("Time interval"), this);
    SelectPatientStudyStartDayCalendarEdit = new QDateEdit(interval);
    SelectPatientStudyStartDayCalendarEdit->setObjectName(QStringLiteral("SelectPatientStudyStartDayCalendarEdit"));
    SelectPatientStudyStartDayCalendarEdit->setCalendarPopup(true);
    SelectPatientStudyEndDayCalendarEdit = new QDateEdit(interval);
    SelectPatientStudyEndDayCalendarEdit->setObjectName(QStringLiteral("SelectPatientStudyEndDayCalendarEdit"));
    SelectPatientStudyEndDayCalendarEdit->setCalendarPopup(true);
    for (QDateEdit* e : {SelectPatientStudyStartDayCalendarEdit, SelectPatientStudyEndDayCalendarEdit})
        e->setDisplayFormat(QtDateFormat(settings().dateformat));
    UpdateButton = new QPushButton(QStringLiteral("Update"), interval);
    UpdateButton->setObjectName(QStringLiteral("UpdateButton"));
    UpdateButton->setDefault(true);
    auto* intervalLayout = new QHBoxLayout(interval);
    intervalLayout->addWidget(SelectPatientStudyStartDayCalendarEdit);
    intervalLayout->addWidget(SelectPatientStudyEndDayCalendarEdit);
    intervalLayout->addWidget(UpdateButton);

    ProtocolLabel = new QLabel(QStringLiteral("Protocol name:"), this);
    SelectPatientStudyProtocolCombo = new QComboBox(this);
    SelectPatientStudyProtocolCombo->setObjectName(QStringLiteral("SelectPatientStudyProtocolCombo"));
    SelectPatientStudyProtocolCombo->setMinimumContentsLength(24);
    StartProcessingButton = DialogButton(QStringLiteral("Start processing this study"), this,
                                         QStringLiteral("StartProcessingButton"));
    OkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("OkButton"));
    CancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("CancelButton"));

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(interval);
    auto* protocolBox = new QVBoxLayout;
    protocolBox->addWidget(ProtocolLabel);
    protocolBox->addWidget(SelectPatientStudyProtocolCombo);
    bottom->addLayout(protocolBox);
    bottom->addStretch();
    bottom->addWidget(StartProcessingButton);
    bottom->addWidget(OkButton);
    bottom->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SelectPatientStudyTabControl);
    layout->addLayout(bottom);

    connect(SelectPatientStudyTabControl, &QTabWidget::tabBarDoubleClicked, this, [this] { Ok(); });
    connect(EditButton, &QPushButton::clicked, this, [this] { EditStudy(); });
    connect(UpdateButton, &QPushButton::clicked, this, [this] { Update(); });
    connect(StartProcessingButton, &QPushButton::clicked, this, [this] { SelectStudy(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(SelectPatientStudyPatientStringGrid, &QTableWidget::cellDoubleClicked, this, [this] { SelectPatient(); });
    connect(SelectPatientStudyStartDayCalendarEdit, &QDateEdit::dateChanged, this, [this] { ChangeStartDate(); });
    // The combo's mouse press is caught so its entries can be replaced by those of the selected
    // study before it opens.
    SelectPatientStudyProtocolCombo->installEventFilter(this);

    protocolName_->clear();
    // The start date is carried over through the ini file, where ChangeStartDate() and GetStudy()
    // write it; the end date is taken from the settings as it stands. Both are set on study_
    // before the first list is read.
    settings().StartDate = ReadStartDate(Ini(), settings().dateformat, QDate(1990, 1, 1));
    study_.StartDate = settings().StartDate;
    study_.EndDate = settings().EndDate;
    LoadAll();
    if (inputMode_ == 1) protocolNames_ = Protocol(CurrentBackend()).GetProtocolNames();
    // The full list just read is replaced by the studies of the current patient. Update() with
    // both filters empty leads back to all patients.
    if (inputMode_ == 3) {
        rows_.clear();
        ids_.clear();
        study_.GetStudyList(current().CurPatientID, &rows_, &ids_);
    }
    // A double click on a study means the same as the start button, not Ok, so it returns mode 1
    // instead of 0.
    connect(SelectPatientStudyStudyStringGrid, &QTableWidget::cellDoubleClicked, this, [this] { SelectStudy(); });
    sizeMemory_.Restore(this, Ini(), kPatientStudyKey, kPatientStudySize);
}

bool TSelectPatientStudyDlg::Locked() const {
    const ProtocolState& s = protocolstate();
    // Unlike the dataset dialogs, this one makes no exception for an empty list: Cancel stays
    // disabled throughout a recording or a replay.
    return s.protcreat != 0 || s.protocol != 0;
}

void TSelectPatientStudyDlg::showEvent(QShowEvent* e) {
    FormShow();
    ProtocolLockedDialog::showEvent(e);
}

bool TSelectPatientStudyDlg::eventFilter(QObject* watched, QEvent* event) {
    // The press is not swallowed. The list is exchanged first, and the combo then handles the same
    // press with the new entries.
    if (watched == SelectPatientStudyProtocolCombo && event->type() == QEvent::MouseButtonPress)
        SelectPatientStudyProtocolComboMouseDown();
    return ProtocolLockedDialog::eventFilter(watched, event);
}

void TSelectPatientStudyDlg::LoadAll() {
    rows_.clear();
    ids_.clear();
    // An empty patient ID asks for the studies of all patients.
    study_.GetStudyList(QString(), &rows_, &ids_);
}

void TSelectPatientStudyDlg::FillStudyGrid() {
    QList<QStringList> cells;
    QList<QStringList> patients;
    QStringList seen;
    for (const QString& r : rows_) {
        const StudyRowFields f = SplitStudyRow(r);
        // One grid row is added per entry of rows_, in the same order, because SelectedStudyRow()
        // uses the grid row as the index into ids_.
        cells.append({f.studyName, f.date, f.time, f.patientName, f.patientId});
        // The patients of the listed studies, each once.
        if (!seen.contains(f.patientId)) {
            seen.append(f.patientId);
            patients.append({f.patientId, f.patientName, QString()});
        }
    }
    FillGrid(SelectPatientStudyStudyStringGrid, cells);
    FillGrid(SelectPatientStudyPatientStringGrid, patients);
}

void TSelectPatientStudyDlg::FormShow() {
    QTableWidget* grid = SelectPatientStudyStudyStringGrid;
    // Columns share the width in fixed parts, and the last one gets the rest less 32 pixels. At
    // 1000 pixels that is 300, 150, 100, 250 and 168. At 100 pixels the rest would be -12, so it
    // is held at 0.
    const int w = grid->viewport()->width() > 0 ? grid->width() : width();
    const int c0 = int(0.3 * w), c1 = int(0.15 * w), c2 = int(0.1 * w), c3 = int(0.25 * w);
    grid->setColumnWidth(0, c0);
    grid->setColumnWidth(1, c1);
    grid->setColumnWidth(2, c2);
    grid->setColumnWidth(3, c3);
    grid->setColumnWidth(4, qMax(0, w - c0 - c1 - c2 - c3 - 32));
    FillStudyGrid();
    {
        // Without the blocker, setting the start date would run ChangeStartDate() and write the
        // ini file just by showing the dialog. The end date has no such connection and needs none.
        const QSignalBlocker b1(SelectPatientStudyStartDayCalendarEdit);
        SelectPatientStudyStartDayCalendarEdit->setDate(settings().StartDate);
        SelectPatientStudyEndDayCalendarEdit->setDate(settings().EndDate);
    }
    QComboBox* combo = SelectPatientStudyProtocolCombo;
    combo->clear();
    if (protocolNames_.isEmpty()) {
        combo->setEnabled(false);
    } else {
        combo->setEnabled(true);
        // The blank first entry is the preselected one, so a study can be taken with no protocol:
        // GetStudy() then returns an empty protocol name.
        combo->addItem(QString());
        combo->addItems(protocolNames_);
        combo->setCurrentIndex(0);
    }
    EditButton->setVisible(false);
    // In the editing mode no protocol is chosen, so the combo and its label give way to the Edit
    // button, which is hidden in the other modes.
    if (inputMode_ == 2) {
        combo->setVisible(false);
        ProtocolLabel->setVisible(false);
        EditButton->setVisible(true);
    }
    CancelButton->setEnabled(!Locked());
    SelectPatientStudyTabControl->setCurrentIndex(0);
    grid->setFocus();
}

void TSelectPatientStudyDlg::Update() {
    // The interval goes to the program settings as well as to study_, so the next browser opened
    // shows the same dates.
    settings().StartDate = SelectPatientStudyStartDayCalendarEdit->date();
    settings().EndDate = SelectPatientStudyEndDayCalendarEdit->date();
    study_.StartDate = settings().StartDate;
    study_.EndDate = settings().EndDate;
    rows_.clear();
    ids_.clear();
    const QString patient = SelectPatientStudyPatientIDEdit->text();
    const QString name = SelectPatientStudyStudyNameEdit->text();
    // The filters are not combined: a patient ID takes precedence, and the study name counts just
    // when the ID field is empty. With both filled in, the name is ignored.
    if (!patient.isEmpty())
        study_.GetStudyList(patient, &rows_, &ids_);
    else if (!name.isEmpty())
        study_.GetStudyList2(name, &rows_, &ids_);
    else
        study_.GetStudyList(QString(), &rows_, &ids_);
    FillStudyGrid();
}

void TSelectPatientStudyDlg::ChangeStartDate() {
    // Writes the edited date to the ini file at once but leaves the settings and the list alone
    // until Update(). GetStudy() later writes the date from the settings, so a date edited but not
    // applied is replaced there when a study is taken.
    WriteStartDate(Ini(), settings().dateformat, SelectPatientStudyStartDayCalendarEdit->date());
}

int TSelectPatientStudyDlg::SelectedStudyRow() const {
    const int row = SelectedGridRow(SelectPatientStudyStudyStringGrid);
    // Turns a row outside ids_ into -1, so callers need just one test for no usable selection.
    return row >= 0 && row < ids_.size() ? row : -1;
}

bool TSelectPatientStudyDlg::GetStudy(int row) {
    if (row < 0 || row >= ids_.size()) return false;
    const QString id = ids_[row];
    // A study without its header dataset cannot be processed.
    Dataset catalogue(CurrentBackend());
    // Tested before anything is assigned: a refused study leaves the selected ID, the current
    // patient and the caller's strings as they were, and the dialog stays open.
    if (catalogue.GetFilename(id, kStudyHeaderName, 0).isEmpty()) return false;
    SelectedStudyID = id;
    SelectedStudyText = StudyRowText(rows_[row]);
    // Loads the study's record into study_, from which the name and the patient ID are read below.
    // The current study ID is not changed here; the caller finds it in SelectedStudyID.
    study_.GetStudy(id);
    current().CurStudyName = study_.StudyName;
    *studyName_ = study_.StudyName;
    current().CurPatientID = study_.PatientID;
    WriteStartDate(Ini(), settings().dateformat, settings().StartDate);
    // An emptied combo has index -1, and the protocol name then stays blank as the constructor
    // left it.
    if (SelectPatientStudyProtocolCombo->currentIndex() >= 0)
        *protocolName_ = SelectPatientStudyProtocolCombo->currentText();
    return true;
}

void TSelectPatientStudyDlg::Ok() {
    // On the Patients tab Ok does not close the dialog. It lists that patient's studies and turns
    // to the Studies tab, where a second Ok takes the study.
    if (SelectPatientStudyTabControl->currentIndex() == 1) {
        SelectPatient();
        return;
    }
    // In the editing mode Ok just closes: no study is taken over and SelectedStudyID is not set.
    if (*mode_ == 2) {
        accept();
        return;
    }
    // The mode changes just after the study was accepted, so a refused one leaves the caller's
    // value alone.
    if (GetStudy(SelectedStudyRow())) {
        *mode_ = 0;
        accept();
    }
}

void TSelectPatientStudyDlg::SelectStudy() {
    if (*mode_ == 2) return;
    if (!GetStudy(SelectedStudyRow())) return;
    // While a protocol is being replayed the caller's mode keeps its entry value, so 1 is reported
    // just for a start made outside a replay.
    if (!protocolstate().protocol) *mode_ = 1;
    accept();
}

void TSelectPatientStudyDlg::SelectPatient() {
    const int row = SelectedGridRow(SelectPatientStudyPatientStringGrid);
    if (row >= 0) {
        // Column 0 of the patient grid holds the patient ID, as FillStudyGrid() puts it there;
        // moving the columns means changing this index too.
        const QString patient = SelectPatientStudyPatientStringGrid->item(row, 0)->text();
        const QDate start = SelectPatientStudyStartDayCalendarEdit->date();
        const QDate end = SelectPatientStudyEndDayCalendarEdit->date();
        // With a start date after the end date the query is skipped and the settings are kept, but
        // the view still returns to the Studies tab with its earlier list.
        if (start <= end) {
            settings().StartDate = start;
            settings().EndDate = end;
            study_.StartDate = start;
            study_.EndDate = end;
            rows_.clear();
            ids_.clear();
            study_.GetStudyList(patient, &rows_, &ids_);
            FillStudyGrid();
        }
    }
    SelectPatientStudyTabControl->setCurrentIndex(0);
}

void TSelectPatientStudyDlg::Cancel() { reject(); }

void TSelectPatientStudyDlg::EditStudy() {
    if (*mode_ != 2) return;
    const int row = SelectedStudyRow();
    if (row < 0 || !EditStudyHandler()) return;
    // An answer of 0 from the handler makes the browser read the list again with the dates and
    // filters now in the fields; with any other answer the rows stay as they are.
    if (EditStudyHandler()(this, ids_[row]) == 0) Update();
}

void TSelectPatientStudyDlg::SelectPatientStudyProtocolComboMouseDown() {
    // With no study selected the combo keeps the entries it had, which in mode 1 are the blank one
    // and the names of the stored protocols.
    const int row = SelectedStudyRow();
    if (row < 0) return;
    QComboBox* combo = SelectPatientStudyProtocolCombo;
    // Cleared before the lookup, so a study name whose lookup answers 0 leaves the combo empty and
    // not with the protocols of another study.
    combo->clear();
    StudyProtocols relation(CurrentBackend());
    if (!relation.GetStudyProtocols(SplitStudyRow(rows_[row]).studyName)) return;
    combo->addItems(relation.OfferedProtocols());
    // The first protocol offered for the study name is preselected, so it is the one GetStudy()
    // returns unless the user picks another. The blank entry from FormShow() is gone at this
    // point.
    if (combo->count() > 0) combo->setCurrentIndex(0);
}

}  // namespace scint
