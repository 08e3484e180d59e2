/*
 * Deletes the studies, datasets, colour maps, protocols and predefined ROIs that the user has
 * ticked in a list. One base dialog owns the table: SetRows fills it and keeps a key for each row,
 * and CheckedKeys returns the keys of the ticked rows. The dialogs built on it load their rows
 * from the store, pass them to SetRows on every show, and hand the ticked keys on for deletion.
 * DeleteStudies and DeleteDatasets hold the rules on what has to stay. After a deletion the list
 * is read again, except for colour maps, where the dialog closes.
 */
#include "admin/deletiondialogs.h"

#include "admin/adminlists.h"
#include "platform/dialogparts.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "store/config.h"
#include "store/current.h"
#include "store/datasetfile.h"
#include "store/dates.h"
#include "store/palette.h"
#include "store/predefroi.h"
#include "store/protocol.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace scint {

namespace {

// Trailing blanks are dropped before the comparison, so a padded name is still recognised and its
// dataset kept.
bool IsStudyHeader(const QString& name) {
    QString n = name;
    while (n.endsWith(u' ')) n.chop(1);
    return n == kStudyHeaderName;
}

// Rows "name\tdate" split into name and date.
QList<QStringList> NameDateCells(const QStringList& items) {
    // The second cell is whatever word SplitNameAndWord finds. For dataset rows it lands under
    // "Dataset type", for protocols and ROIs under a date heading.
    QList<QStringList> cells;
    for (const QString& i : items) {
        const NameAndWord s = SplitNameAndWord(i);
        cells.append({s.name, s.word});
    }
    return cells;
}

}  // namespace

// ================================================================ deleting

bool StudyOpenInWindow(const QString& studyId) { return current().OpenStudyIDs.contains(studyId); }

// Handles the studies one after the other, and a study that cannot go does not stop the rest. Each
// id ends in exactly one list of the result: open, failed, deleted or gotDataset. With an empty
// isOpen no study is held back as open.
StudyDeletion DeleteStudies(Backend& backend, const QStringList& studyIds, const StudyOpenCheck& isOpen) {
    StudyDeletion result;
    for (const QString& id : studyIds) {
        // Its window reads and writes the study's datasets: they stay while it is open.
        if (isOpen && isOpen(id)) {
            result.open.append(id);
            continue;
        }
        // The current study is let go before its datasets disappear. It stays cleared even if the
        // deletion fails further down.
        if (id == current().CurStudyID) ClearCurrentStudy();
        Dataset datasets(backend);
        QStringList rows;
        QStringList ids;
        // Without datasets the id list stays empty and the loop below does nothing, so an empty
        // study goes straight to its own deletion.
        if (datasets.GetNbrDataset(id) > 0) datasets.GetDatasetList(id, &rows, &ids, 0);
        // Unlike DeleteDatasets this makes no exception for the study header, since the whole
        // study goes. The single results are not looked at; the count below shows whether
        // something was left.
        for (const QString& datasetId : ids) datasets.DeleteDataset(datasetId);
        // Rows the list does not show (no valid type) or that could not be removed would be
        // left without a study: the study then stays.
        if (datasets.GetNbrDataset(id) > 0) {
            result.failed.append(id);
            continue;
        }
        // Decided by the deletion itself: a save into the study may have come since the look above.
        bool gotDataset = false;
        // Filled in by DeleteStudy. If the deletion fails, it separates a study that received a
        // dataset in the meantime from one that failed for another reason, and the user gets a
        // different message for each.
        if (Study(backend).DeleteStudy(id, &gotDataset))
            result.deleted.append(id);
        else
            (gotDataset ? result.gotDataset : result.failed).append(id);
    }
    return result;
}

// Returns how many datasets were really removed. Skipped study headers and failed deletions are
// not counted, so with three ids of which one is the header the result is at most 2.
int DeleteDatasets(Dataset& catalogue, const QStringList& datasetIds) {
    int n = 0;
    for (const QString& id : datasetIds) {
        // The study header holds the study's blocks and registers.
        if (IsStudyHeader(catalogue.GetDatasetname(id))) continue;
        if (catalogue.DeleteDataset(id)) ++n;
    }
    return n;
}

// ================================================================ the check list

TDeleteListDlg::TDeleteListDlg(QWidget* owner, const QString& objectName, const QString& caption,
                               const QString& listName, const QStringList& headers)
    : QDialog(owner) {
    // Creates the table but no layout: each derived dialog puts List into its own layout together
    // with its buttons.
    setObjectName(objectName);
    setWindowTitle(caption);
    setModal(true);
    List = new QTableWidget(0, int(headers.size()), this);
    List->setObjectName(listName);
    List->setHorizontalHeaderLabels(headers);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Applies to the highlighted row only. What gets deleted is decided by the check boxes, and as
    // many of those as wanted can be ticked.
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    // Stops typing into the cells; the check boxes still react to clicks.
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->verticalHeader()->setVisible(false);
    List->horizontalHeader()->setStretchLastSection(true);
}

// Replaces the whole content. keys runs parallel to cells: keys[r] is what CheckedKeys returns for
// row r, and it need not be a text the user sees, as with study ids.
void TDeleteListDlg::SetRows(const QList<QStringList>& cells, const QStringList& keys) {
    keys_ = keys;
    List->clearContents();
    List->setRowCount(int(cells.size()));
    for (int r = 0; r < cells.size(); ++r)
        for (int c = 0; c < List->columnCount(); ++c) {
            // A row with fewer cells than the table has columns gets empty text in the rest.
            auto* item = new QTableWidgetItem(cells[r].value(c));
            if (c == 0) {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
                // New rows start unticked, so every refill drops the ticks made before. Callers
                // therefore take CheckedKeys before they refill.
                item->setCheckState(Qt::Unchecked);
            }
            List->setItem(r, c, item);
        }
}

// The row number is the index into keys_, so the rows have to stay in the order SetRows gave them;
// sorting the table would return the keys of other rows. Rows without a key are left out.
QStringList TDeleteListDlg::CheckedKeys() const {
    QStringList out;
    for (int r = 0; r < List->rowCount() && r < keys_.size(); ++r)
        if (List->item(r, 0) && List->item(r, 0)->checkState() == Qt::Checked) out.append(keys_[r]);
    return out;
}

// Returns the text of the first column instead of the key. For studies that is the study name,
// which two rows may share.
QStringList TDeleteListDlg::CheckedNames() const {
    QStringList out;
    for (int r = 0; r < List->rowCount(); ++r)
        if (List->item(r, 0) && List->item(r, 0)->checkState() == Qt::Checked) out.append(List->item(r, 0)->text());
    return out;
}

void TDeleteListDlg::CheckAll() {
    for (int r = 0; r < List->rowCount(); ++r) CheckRow(r);
}

void TDeleteListDlg::CheckRow(int row, bool checked) {
    // A row outside the table has no item, so the call then does nothing.
    if (QTableWidgetItem* item = List->item(row, 0)) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

int TDeleteListDlg::RowCount() const { return List->rowCount(); }

// ================================================================ studies

TDeleteStudyDlg::TDeleteStudyDlg(QWidget* owner, StudyOpenCheck isOpen)
    : TDeleteListDlg(owner, QStringLiteral("DeleteStudyDlg"), QStringLiteral("Delete studies"),
                     QStringLiteral("DeleteStudyList1"),
                     {QStringLiteral("Study name"), QStringLiteral("Study date"), QStringLiteral("Study time"),
                      QStringLiteral("Patient name"), QStringLiteral("Patient ID")}),
      study_(CurrentBackend()),
      isOpen_(isOpen ? std::move(isOpen) : StudyOpenCheck(StudyOpenInWindow)) {
    // An empty isOpen has already been replaced by StudyOpenInWindow, so deletions started from
    // this dialog always have a check for open studies.
    auto* interval = new QGroupBox(QStringLiteral("Time interval"), this);
    interval->setObjectName(QStringLiteral("DeleteStudyTimeWindowGroupBox"));
    DeleteStudyStartDayCalendarEdit = new QDateEdit(interval);
    DeleteStudyStartDayCalendarEdit->setObjectName(QStringLiteral("DeleteStudyStartDayCalendarEdit"));
    DeleteStudyStartDayCalendarEdit->setCalendarPopup(true);
    DeleteStudyEndDayCalendarEdit = new QDateEdit(interval);
    DeleteStudyEndDayCalendarEdit->setObjectName(QStringLiteral("DeleteStudyEndDayCalendarEdit"));
    DeleteStudyEndDayCalendarEdit->setCalendarPopup(true);
    // Both edits follow the date format of the settings, the same one used below to read the saved
    // start date.
    for (QDateEdit* e : {DeleteStudyStartDayCalendarEdit, DeleteStudyEndDayCalendarEdit})
        e->setDisplayFormat(QtDateFormat(settings().dateformat));
    SelectStudyUpdateButton = DialogButton(QStringLiteral("Update"), interval,
                                           QStringLiteral("SelectStudyUpdateButton"));
    auto* intervalLayout = new QHBoxLayout(interval);
    intervalLayout->addWidget(DeleteStudyStartDayCalendarEdit);
    intervalLayout->addWidget(DeleteStudyEndDayCalendarEdit);
    intervalLayout->addWidget(SelectStudyUpdateButton);
    DeleteStudySelectAllButton = DialogButton(QStringLiteral("Select all"), this,
                                              QStringLiteral("DeleteStudySelectAllButton"));
    DeleteStudyDeleteButton = DialogButton(QStringLiteral("Delete"), this, QStringLiteral("DeleteStudyDeleteButton"));
    DeleteStudyExitButton = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("DeleteStudyExitButton"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(interval);
    bottom->addWidget(DeleteStudySelectAllButton);
    bottom->addStretch();
    bottom->addWidget(DeleteStudyDeleteButton);
    bottom->addWidget(DeleteStudyExitButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(List);
    layout->addLayout(bottom);
    connect(SelectStudyUpdateButton, &QPushButton::clicked, this, [this] { Update(); });
    connect(DeleteStudySelectAllButton, &QPushButton::clicked, this, [this] { SelectAll(); });
    connect(DeleteStudyDeleteButton, &QPushButton::clicked, this, [this] { DeleteStudy(); });
    connect(DeleteStudyExitButton, &QPushButton::clicked, this, [this] { Exit(); });
    resize(1091, 554);

    // A start date that cannot be read lists from the same date as a missing one.
    settings().StartDate = ReadStartDate(settings().PrivateIniFilename, settings().dateformat, QDate(2000, 1, 1));
    // Each new dialog begins with a period that ends today, whatever end date the settings held.
    // The dates are set here and reach the edits in FormShow.
    settings().EndDate = QDate::currentDate();
}

void TDeleteStudyDlg::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

// Copies the period from the settings into the edits; Update goes the other way.
void TDeleteStudyDlg::FormShow() {
    DeleteStudyStartDayCalendarEdit->setDate(settings().StartDate);
    DeleteStudyEndDayCalendarEdit->setDate(settings().EndDate);
    FillList();
}

void TDeleteStudyDlg::FillList() {
    // The calls below take no dates, so the period has to be set on study_ before the studies are
    // counted and listed.
    study_.StartDate = settings().StartDate;
    study_.EndDate = settings().EndDate;
    QStringList rows;
    QStringList ids;
    if (study_.GetNbrStudies(QString()) > 0) study_.GetStudyList(QString(), &rows, &ids);
    QList<QStringList> cells;
    for (const QString& r : rows) {
        const StudyRowFields f = SplitStudyRow(r);
        // The order has to match the five column headings given in the constructor.
        cells.append({f.studyName, f.date, f.time, f.patientName, f.patientId});
    }
    // Keyed by study id, so two studies with the same name are still deleted separately.
    SetRows(cells, ids);
}

// The chosen period goes into the shared settings, so it is still there when the dialog is shown
// again. The refill clears the ticks.
void TDeleteStudyDlg::Update() {
    settings().StartDate = DeleteStudyStartDayCalendarEdit->date();
    settings().EndDate = DeleteStudyEndDayCalendarEdit->date();
    FillList();
}

// Reaches only the studies listed for the period last applied, not the whole catalogue.
void TDeleteStudyDlg::SelectAll() { CheckAll(); }

// Deletes the ticked studies, refreshes the list, then reports what was left. One run can show up
// to three messages, one for each list that is not empty.
void TDeleteStudyDlg::DeleteStudy() {
    StudyDeletion result;
    {
        // The braces end the wait cursor before the message boxes open.
        WaitCursor wait;
        result = DeleteStudies(CurrentBackend(), CheckedKeys(), isOpen_);
        // This also takes over the dates now standing in the edits, even if the Update button was
        // not pressed after changing them.
        Update();
    }
    // The lists hold the keys of the rows, so the messages name studies by id, joined as in "12,
    // 15".
    if (!result.open.isEmpty())
        ShowMessage(QStringLiteral("Study %1 is open in a processing window and was not deleted!")
                        .arg(result.open.join(QStringLiteral(", "))));
    if (!result.failed.isEmpty())
        ShowMessage(QStringLiteral("Study %1 could not be deleted completely!").arg(result.failed.join(QStringLiteral(", "))));
    if (!result.gotDataset.isEmpty())
        ShowMessage(QStringLiteral("Study %1 got a dataset meanwhile and was not deleted")
                        .arg(result.gotDataset.join(QStringLiteral(", "))));
}

// Closes with the accepted result whether or not anything was deleted.
void TDeleteStudyDlg::Exit() { accept(); }

// ================================================================ datasets

TDeleteDatasetDlg::TDeleteDatasetDlg(QWidget* owner)
    : TDeleteListDlg(owner, QStringLiteral("DeleteDatasetDlg"), QStringLiteral("Delete datasets"),
                     QStringLiteral("DeleteDatasetList"), {QStringLiteral("Dataset name"), QStringLiteral("Dataset type")}),
      dataset_(CurrentBackend()) {
    DeleteDatasetOkButton = DialogButton(QStringLiteral("Delete"), this, QStringLiteral("DeleteDatasetOkButton"));
    DeleteDatasetExitlButton = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("DeleteDatasetExitlButton"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(List);
    layout->addLayout(ButtonRow(DeleteDatasetOkButton, DeleteDatasetExitlButton));
    connect(DeleteDatasetOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(DeleteDatasetExitlButton, &QPushButton::clicked, this, [this] { Exit(); });
    resize(401, 493);
    // Loaded once here; FormShow draws these rows without asking the store again.
    if (dataset_.GetNbrDataset(current().CurStudyID) > 0)
        dataset_.GetDatasetList(current().CurStudyID, &rows_, &ids_, 0);
}

void TDeleteDatasetDlg::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TDeleteDatasetDlg::FormShow() { SetRows(NameDateCells(rows_), ids_); }

void TDeleteDatasetDlg::UpdateDatasetList() {
    // Has to come first: when the last dataset is gone the list is not fetched, and the old rows
    // would otherwise stay on screen.
    rows_.clear();
    ids_.clear();
    if (dataset_.GetNbrDataset(current().CurStudyID) > 0)
        dataset_.GetDatasetList(current().CurStudyID, &rows_, &ids_, 0);
    FormShow();
}

// The result of the deletion is not reported. A study header that was ticked is skipped and comes
// back unticked when the list is read again.
void TDeleteDatasetDlg::Ok() {
    {
        WaitCursor wait;
        DeleteDatasets(dataset_, CheckedKeys());
    }
    UpdateDatasetList();
}

void TDeleteDatasetDlg::Exit() { accept(); }

// ================================================================ colour maps

TDeletePaletteDlg::TDeletePaletteDlg(QWidget* owner)
    : TDeleteListDlg(owner, QStringLiteral("DeletePaletteDlg"), QStringLiteral("Delete colormaps"),
                     QStringLiteral("DeletePaletteList"), {QStringLiteral("Colormap name"), QStringLiteral("Date")}) {
    DeletePaletteOkButton = DialogButton(QStringLiteral("Delete"), this, QStringLiteral("DeletePaletteOkButton"));
    DeletePaletteCancelButton = DialogButton(QStringLiteral("Cancel"), this,
                                             QStringLiteral("DeletePaletteCancelButton"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(List);
    layout->addLayout(ButtonRow(DeletePaletteOkButton, DeletePaletteCancelButton));
    connect(DeletePaletteOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(DeletePaletteCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
    resize(491, 489);
    // The list is read once, when the dialog is created. A colour map saved while the dialog
    // exists does not appear in it.
    Palette palettes(CurrentBackend());
    if (palettes.GetNbrPalettes() > 0) palettes.GetPaletteList(&items_, &names_);
}

void TDeletePaletteDlg::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TDeletePaletteDlg::FormShow() {
    QList<QStringList> cells;
    // The name serves both as the first cell and as the key. If items_ is shorter than names_ the
    // date stays empty, but the row can still be deleted.
    for (int i = 0; i < names_.size(); ++i) cells.append({names_[i], TextAfterTab(items_.value(i))});
    SetRows(cells, names_);
}

// Unlike the other dialogs this one closes after the deletion, so its list needs no refresh.
// Pressing it with nothing ticked just closes the dialog.
void TDeletePaletteDlg::Ok() {
    Palette palettes(CurrentBackend());
    for (const QString& name : CheckedKeys()) palettes.DeletePalette(name);
    accept();
}

// Ends with the rejected result, so the caller can tell leaving from pressing Delete.
void TDeletePaletteDlg::Cancel() { reject(); }

// ================================================================ protocols

TDeleteProtocolsDlg::TDeleteProtocolsDlg(QWidget* owner)
    : TDeleteListDlg(owner, QStringLiteral("DeleteProtocolsDlg"), QStringLiteral("Delete protosols"),
                     QStringLiteral("DeleteProtocolList1"),
                     {QStringLiteral("Protocol name"), QStringLiteral("Protocol date")}) {
    DeleteProtocolsDeleteButton = DialogButton(QStringLiteral("Delete"), this,
                                               QStringLiteral("DeleteProtocolsDeleteButton"));
    DeleteProtocolsExitButton = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("DeleteProtocolsExitButton"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(List);
    layout->addLayout(ButtonRow(DeleteProtocolsDeleteButton, DeleteProtocolsExitButton));
    connect(DeleteProtocolsDeleteButton, &QPushButton::clicked, this, [this] { Delete(); });
    connect(DeleteProtocolsExitButton, &QPushButton::clicked, this, [this] { Exit(); });
    resize(479, 595);
    // The store object is needed only for this query; the rows stay in items_ for FormShow.
    Protocol protocols(CurrentBackend());
    if (protocols.GetNbrProtocols() > 0) protocols.GetProtocolList(&items_, &names_);
}

void TDeleteProtocolsDlg::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TDeleteProtocolsDlg::FormShow() {
    const QList<QStringList> cells = NameDateCells(items_);
    QStringList keys;
    // The key is the name cut from the row, the same text the first column shows, and the protocol
    // is later deleted by it.
    for (const QStringList& c : cells) keys.append(c.value(0));
    SetRows(cells, keys);
}

void TDeleteProtocolsDlg::UpdateProtocolList() {
    // Without clearing, deleting the last protocol would leave the old rows, because the list is
    // fetched only when the count is above 0.
    items_.clear();
    names_.clear();
    Protocol protocols(CurrentBackend());
    if (protocols.GetNbrProtocols() > 0) protocols.GetProtocolList(&items_, &names_);
    FormShow();
}

// Deletes by name and then reads the list again. The dialog stays open, and a protocol still in
// the catalogue reappears unticked.
void TDeleteProtocolsDlg::Delete() {
    {
        Protocol protocols(CurrentBackend());
        // The relations that name a deleted protocol stay as they are.
        for (const QString& name : CheckedKeys()) protocols.DeleteProtocol(name);
    }
    UpdateProtocolList();
}

void TDeleteProtocolsDlg::Exit() { accept(); }

// ================================================================ predefined ROIs

TDeletePredefROIDlg::TDeletePredefROIDlg(QWidget* owner)
    : TDeleteListDlg(owner, QStringLiteral("DeletePredefROIDlg"), QStringLiteral("Delete predifined ROI"),
                     QStringLiteral("DeletePredefROIList1"),
                     {QStringLiteral("Predefined ROI name"), QStringLiteral("Predef. ROI date")}) {
    DeletePredefROIDeleteButton = DialogButton(QStringLiteral("Delete"), this,
                                               QStringLiteral("DeletePredefROIDeleteButton"));
    DeletePredefROIExitButton = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("DeletePredefROIExitButton"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(List);
    layout->addLayout(ButtonRow(DeletePredefROIDeleteButton, DeletePredefROIExitButton));
    connect(DeletePredefROIDeleteButton, &QPushButton::clicked, this, [this] { Delete(); });
    connect(DeletePredefROIExitButton, &QPushButton::clicked, this, [this] { Exit(); });
    resize(468, 559);
    // Fetched only when there is something to list; otherwise items_ stays empty and the dialog
    // shows an empty table.
    PredefROI rois(CurrentBackend());
    if (rois.GetNbrPredefROIs() > 0) rois.GetPredefROIList(&items_, &names_);
}

void TDeletePredefROIDlg::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

// Works as for protocols: the text in the first column is also the key, so a change to how rows
// are split changes which ROI gets deleted.
void TDeletePredefROIDlg::FormShow() {
    const QList<QStringList> cells = NameDateCells(items_);
    QStringList keys;
    for (const QStringList& c : cells) keys.append(c.value(0));
    SetRows(cells, keys);
}

void TDeletePredefROIDlg::UpdatePredefROIList() {
    // Emptied first for the same reason as the protocols, since a count of 0 skips the fetch.
    items_.clear();
    names_.clear();
    PredefROI rois(CurrentBackend());
    if (rois.GetNbrPredefROIs() > 0) rois.GetPredefROIList(&items_, &names_);
    FormShow();
}

// The ticked names are collected once, before the first deletion, so the loop does not depend on
// the table. The results are not checked; what remains shows in the refreshed list.
void TDeletePredefROIDlg::Delete() {
    {
        PredefROI rois(CurrentBackend());
        // A file written earlier into the predefined-ROI directory stays.
        for (const QString& name : CheckedKeys()) rois.DeletePredefROI(name);
    }
    UpdatePredefROIList();
}

void TDeletePredefROIDlg::Exit() { accept(); }

}  // namespace scint
