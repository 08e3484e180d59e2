/*
 * Dialogs that take datasets, colour maps and protocols out of the store and write them as files,
 * with the helpers they share. A dataset dialog copies the current study's id when built and fills
 * rows_ and ids_ together: line i on screen, rows_[i] and ids_[i] are one dataset, and the export
 * looks up its file by that index. The DICOM dialogs also read the study header once, start each
 * file from DicomExportDefaults and leave the writing to ExportNMDataset. The mailbox dialog
 * copies files unchanged through ExportDatasetFile. The two small dialogs share one form and find
 * their item by name.
 */
#include "interchange/exportdialogs.h"

#include "admin/dicomtrace.h"
#include "platform/dialogparts.h"
#include "platform/dialogsize.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "store/colormapfile.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/palette.h"
#include "store/protocol.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace scint {

namespace {

// The type name of a catalogue row ("name\ttype name\ttime"), up to its first blank.
QString RowTypeName(const QString& row) {
    // "Kidney\tDynamic study\t10:30" gives "Dynamic"; a row without a tab has no second field and
    // gives an empty string.
    const QStringList f = row.split(u'\t');
    return f.size() > 1 ? f[1].section(u' ', 0, 0) : QString();
}
// A row without a tab comes back whole.
QString RowName(const QString& row) { return row.section(u'\t', 0, 0); }

// Fills rows and ids in step, so one index serves both. They are cleared first: with no study, or
// a study without matching datasets, the caller gets two empty lists and not the former contents.
void ListStudyDatasets(Backend& backend, const QString& studyId, QList<int> types, QStringList* rows,
                       QStringList* ids) {
    rows->clear();
    ids->clear();
    if (studyId.isEmpty()) return;
    Dataset ds(backend, std::move(types));
    if (ds.GetNbrDataset(studyId) > 0) ds.GetDatasetList(studyId, rows, ids);
}

// Has the shape NMExportInput::trace expects; DicomExportDefaults hooks it in when tracing is
// switched on.
void TraceLine(const QByteArray& line) { LogDICOMTransaction(line); }

}  // namespace

// ---------------------------------------------------------------- shared parts

QStringList MailboxNames() {
    const IniFile ini(settings().PrivateIniFilename);
    return ini.ReadSection(QStringLiteral("mailbox"));
}

// error must point to a string, as it is written without a check. An empty name, which is what an
// empty mailbox combo gives, is refused before the settings are opened.
std::optional<QString> MailboxDirectoryOf(const QString& name, QString* error) {
    if (name.isEmpty()) {
        *error = QStringLiteral("No mailbox is chosen");
        return std::nullopt;
    }
    const IniFile ini(settings().PrivateIniFilename);
    // The cut to 255 characters comes before the trim, so leading blanks count towards the limit.
    // A value of blanks only ends up empty and is reported below as having no directory.
    const QString value = ini.ReadString(QStringLiteral("mailbox"), name, QString()).left(255).trimmed();
    if (value.isEmpty()) {
        *error = QStringLiteral("Mailbox %1 has no directory in the settings").arg(name);
        return std::nullopt;
    }
    // MapPath has the last word: its result and its error text go to the caller as they are.
    return MapPath(value, error);
}

// Gives a default StudyHeaderExportInfo when there is no study or no header file, and found =
// false when the header cannot be opened. The error text is dropped, so a missing header does not
// stop a dialog from opening; its fields just start from the defaults.
StudyHeaderExportInfo ReadStudyHeaderExportInfo(Backend& backend, const QString& studyId) {
    StudyHeaderExportInfo info;
    if (studyId.isEmpty()) return info;
    Dataset ds(backend);
    const QString path = ds.GetFilename(studyId, kStudyHeaderName, 0);
    if (path.isEmpty()) return info;
    // Starts at -1 so that closer, which takes the descriptor right after the open, gets no real
    // descriptor if the open never set one.
    int fd = -1;
    QString error;
    info.found = OpenDatasetBlocks(path, &fd, &info.blocks, &error);
    DatasetFile closer(fd);
    // The blocks are looked at only after a successful open. A file of version 299 leaves the
    // accession number empty, one of version 300 fills it. The cut to 16 characters matches the
    // longest value DICOM allows for this element (VR SH).
    if (info.found && FileVersion(info.blocks.patient.version) >= 300)
        info.accessionNumber = info.blocks.study.accessionnumber.left(16);
    return info;
}

// Builds the part of the input that does not depend on the dataset. The caller still has to set
// the patient ID, accession number and instance number. Call it once for each file: the SOP
// instance and series UIDs are made anew on every call, and two files must not share a SOP
// instance UID.
NMExportInput DicomExportDefaults(const QString& studyId) {
    NMExportInput in;
    IniFile ini(settings().PrivateIniFilename);
    const QString dicom = QStringLiteral("dicom");
    in.institutionName = ini.ReadString(dicom, QStringLiteral("Institutionname"), QStringLiteral("Hosp"));
    in.referringPhysician = ini.ReadString(dicom, QStringLiteral("Refphysiciansname"), QStringLiteral("Phys"));
    in.departmentName = ini.ReadString(dicom, QStringLiteral("Departmentname"), QStringLiteral("Dep."));
    in.sopInstanceUID = NewDicomUID();
    in.seriesInstanceUID = NewDicomUID();
    // The study UID comes from the study id together with this key, which is what lets separate
    // exports of one study carry the same study UID.
    const QByteArray key = DicomInstallationKey(ini);
    // Without a stored key the study cannot keep one UID across exports; a fresh one is still
    // a valid, unique UID.
    in.studyInstanceUID = key.isEmpty() ? NewDicomUID() : StudyInstanceUID(studyId, key);
    // The trace hook is set only while testdicom is nonzero; otherwise it keeps its default.
    if (settings().testdicom != 0) in.trace = TraceLine;
    return in;
}

// ---------------------------------------------------------------- one NM dataset

TExportDICOMDatasetDlg::TExportDICOMDatasetDlg(QWidget* owner, Backend& backend, QList<int> types)
    : QDialog(owner), backend_(backend), studyId_(current().CurStudyID) {
    // The study id was copied in the initialiser list, so the dialog stays with that study even if
    // the current one changes while it is open. Rows and header are read before the widgets are
    // built, because the fields are filled from them further down.
    setWindowTitle(QStringLiteral("Export DICOM dataset"));
    setObjectName(QStringLiteral("ExportDICOMDatasetDlg"));
    ListStudyDatasets(backend_, studyId_, std::move(types), &rows_, &ids_);
    header_ = ReadStudyHeaderExportInfo(backend_, studyId_);

    auto* layout = new QVBoxLayout(this);
    ExportDICOMDatasetList = new QTableWidget(0, 2, this);
    ExportDICOMDatasetList->setObjectName(QStringLiteral("ExportDICOMDatasetList"));
    ExportDICOMDatasetList->setHorizontalHeaderLabels({QStringLiteral("Dataset name"), QStringLiteral("Dataset type")});
    ExportDICOMDatasetList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ExportDICOMDatasetList->setSelectionBehavior(QAbstractItemView::SelectRows);
    ExportDICOMDatasetList->setSelectionMode(QAbstractItemView::SingleSelection);
    ExportDICOMDatasetList->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(ExportDICOMDatasetList, 1);

    auto* form = new QFormLayout;
    ExportDICOMDatasetCprnrEdit = new QLineEdit(this);
    ExportDICOMDatasetStudyDateEdit = new QDateEdit(this);
    ExportDICOMDatasetStudyDateEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // 14:04 is what the field shows when the header has no usable time. It does not reach the file
    // unless the user edits the field, since Ok() passes the time on only when timeTyped_ is set.
    ExportDICOMDatasetStudyTimeEdit = new QTimeEdit(QTime(14, 4), this);
    ExportDICOMDatasetStudyTimeEdit->setDisplayFormat(QStringLiteral("HH:mm"));
    ExportDICOMDatasetInstanceNbrEdit = new QLineEdit(this);
    ExportDICOMDatasetAccessionNbrEdit = new QLineEdit(this);
    // Shown but not editable; Ok() still reads the text back from this field.
    ExportDICOMDatasetAccessionNbrEdit->setEnabled(false);
    form->addRow(QStringLiteral("Patient ID:"), ExportDICOMDatasetCprnrEdit);
    form->addRow(QStringLiteral("Study date:"), ExportDICOMDatasetStudyDateEdit);
    form->addRow(QStringLiteral("Study time:"), ExportDICOMDatasetStudyTimeEdit);
    form->addRow(QStringLiteral("Instance nbr:"), ExportDICOMDatasetInstanceNbrEdit);
    form->addRow(QStringLiteral("Accession nbr:"), ExportDICOMDatasetAccessionNbrEdit);
    layout->addLayout(form);
    auto* ok = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("ExportDICOMDatasetOkButton"));
    auto* exit = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("ExportDICOMDatasetCancelButton"));
    layout->addLayout(ButtonRow(ok, exit));
    connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);

    // FormShow.
    ExportDICOMDatasetList->setRowCount(int(rows_.size()));
    // Grid row i must stay rows_[i] and ids_[i], because Ok() uses the current row as an index
    // into ids_. Turning on sorting in the grid would export the wrong dataset.
    for (int i = 0; i < rows_.size(); ++i) {
        ExportDICOMDatasetList->setItem(i, 0, new QTableWidgetItem(RowName(rows_[i])));
        ExportDICOMDatasetList->setItem(i, 1, new QTableWidgetItem(RowTypeName(rows_[i])));
    }
    ExportDICOMDatasetAccessionNbrEdit->setText(header_.accessionNumber);
    ExportDICOMDatasetInstanceNbrEdit->setText(QStringLiteral("1"));
    ExportDICOMDatasetCprnrEdit->setText(ExportPatientID(header_.blocks.patient.patientid, settings().patientidlength));
    const NMstudy_entry& st = header_.blocks.study;
    // An hour and minute that are both 0 count as "no time", so a header with 00:00 leaves 14:04
    // on screen, while 00:05 is shown as it is.
    if (st.studyhour > 0 || st.studyminute > 0) {
        const QTime t(st.studyhour, st.studyminute);
        // Has to happen before timeChanged is connected below; otherwise filling in the header's
        // time would set timeTyped_ and count as an edit by the user.
        if (t.isValid()) ExportDICOMDatasetStudyTimeEdit->setTime(t);
    }
    // Only a time the user changes takes the place of the dataset's own.
    connect(ExportDICOMDatasetStudyTimeEdit, &QTimeEdit::timeChanged, this, [this] { timeTyped_ = true; });
    // A date such as 0-0-0 is not valid in QDate, and the field then keeps the default of
    // QDateEdit. The date is for display only: the field is disabled and Ok() does not read it.
    const QDate date(st.studyyear, st.studymonth, st.studyday);
    if (date.isValid()) ExportDICOMDatasetStudyDateEdit->setDate(date);
    ExportDICOMDatasetStudyDateEdit->setEnabled(false);
    RestoreDialogSize(this, settings().PrivateIniFilename, QStringLiteral("ExportDICOMDataset"), QSize(460, 420));
}

// Saving here covers each way the dialog can end, Ok and Exit alike. The name must be the one the
// constructor gives RestoreDialogSize, or the size is not found again.
TExportDICOMDatasetDlg::~TExportDICOMDatasetDlg() {
    SaveDialogSize(this, settings().PrivateIniFilename, QStringLiteral("ExportDICOMDataset"));
}

// With no row chosen or a blank patient ID it returns false without a message and the dialog stays
// open. currentRow() is -1 when nothing is chosen, so the range check also guards the index into
// ids_.
bool TExportDICOMDatasetDlg::Ok() {
    const int row = ExportDICOMDatasetList->currentRow();
    if (row < 0 || row >= ids_.size()) return false;
    const QString patientId = ExportDICOMDatasetCprnrEdit->text().trimmed();
    if (patientId.isEmpty()) return false;

    NMExportInput in = DicomExportDefaults(studyId_);
    in.accessionNumber = ExportDICOMDatasetAccessionNbrEdit->text();
    // A typed ID is cut to 11 characters when patientidlength is 10, else to 12: "ABCDEF-123456"
    // becomes "ABCDEF-1234" in the first case and "ABCDEF-12345" in the second.
    in.patientId = patientId.left(settings().patientidlength == 10 ? 11 : 12);
    in.instanceNumber = ExportDICOMDatasetInstanceNbrEdit->text().trimmed();
    // Without an edit typedStudyTime stays unset, and the export uses the dataset's own time.
    if (timeTyped_) in.typedStudyTime = ExportDICOMDatasetStudyTimeEdit->time();

    Dataset ds(backend_);
    const QString source = ds.GetFilename(ids_[row]);
    QString error;
    WaitCursor wait;
    // The empty source is tested first, so ExportNMDataset is not called without a file; error is
    // then still empty, which is why the message picks its own text for that case.
    if (source.isEmpty() || !ExportNMDataset(source, in, settings().DICOMfileExportDir, &outputPath_, &error)) {
        ShowMessage(QStringLiteral("The dataset was not exported: %1")
                        .arg(source.isEmpty() ? QStringLiteral("its file is not in the catalogue") : error));
        return false;
    }
    // Reached only after a successful export. A failure leaves the dialog open with its entries,
    // so the user can try again.
    accept();
    return true;
}

// ---------------------------------------------------------------- every dynamic dataset

TExportDynamicDatasetsInDICOMFormatDlg::TExportDynamicDatasetsInDICOMFormatDlg(QWidget* owner, Backend& backend)
    : QDialog(owner), backend_(backend), studyId_(current().CurStudyID) {
    setWindowTitle(QStringLiteral("Export dynamic dataset in DICOM format"));
    setObjectName(QStringLiteral("ExportDynamicDatasetsInDICOMFormatDlg"));
    ListStudyDatasets(backend_, studyId_, {DatasetTypeCode::Dynamic}, &rows_, &ids_);
    header_ = ReadStudyHeaderExportInfo(backend_, studyId_);

    auto* layout = new QVBoxLayout(this);
    auto* lists = new QHBoxLayout;
    ExportDatasetList = new QListWidget(this);
    ExportDatasetList2 = new QListWidget(this);
    ExportDatasetList->setSelectionMode(QAbstractItemView::MultiSelection);
    lists->addWidget(ExportDatasetList, 2);
    lists->addWidget(ExportDatasetList2, 1);
    layout->addLayout(lists, 1);
    auto* ok = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("OkButton"));
    ok->setDefault(true);
    auto* cancel = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("CancelButton"));
    layout->addLayout(ButtonRow(ok, cancel));
    connect(ok, &QPushButton::clicked, this, &TExportDynamicDatasetsInDICOMFormatDlg::Ok);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // One scroll bar moves both lists.
    connect(ExportDatasetList->verticalScrollBar(), &QScrollBar::valueChanged, ExportDatasetList2->verticalScrollBar(),
            &QScrollBar::setValue);

    for (const QString& row : rows_) {
        // Passing the list to the constructor appends the item and gives the list ownership of it,
        // so no addItem is needed. The type goes to the second list in the same pass, which keeps
        // the two lists line for line.
        auto* item = new QListWidgetItem(RowName(row), ExportDatasetList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setSelected(true);
        ExportDatasetList2->addItem(RowTypeName(row));
    }
    RestoreDialogSize(this, settings().PrivateIniFilename, QStringLiteral("ExportDynamicDatasetsInDICOMFormat"),
                      QSize(420, 320));
}

TExportDynamicDatasetsInDICOMFormatDlg::~TExportDynamicDatasetsInDICOMFormatDlg() {
    SaveDialogSize(this, settings().PrivateIniFilename, QStringLiteral("ExportDynamicDatasetsInDICOMFormat"));
}

// The loop runs over ids_, not over the list widget. A dataset that fails is noted and the next
// one is still tried, so the result may hold fewer paths than there are datasets; with no datasets
// it is empty and nothing is shown.
QStringList TExportDynamicDatasetsInDICOMFormatDlg::Export() {
    QStringList written, failed;
    if (ids_.isEmpty()) return written;
    WaitCursor wait;
    // Worked out once, outside the loop, because the files all belong to the same patient.
    const QString patientId = ExportPatientID(header_.blocks.patient.patientid, settings().patientidlength);
    Dataset ds(backend_);
    for (int i = 0; i < ids_.size(); ++i) {
        // Must stay inside the loop: each file needs its own SOP instance and series UIDs.
        NMExportInput in = DicomExportDefaults(studyId_);
        in.dynamicExport = true;
        in.patientId = patientId;
        in.accessionNumber = header_.accessionNumber;
        // Each file is a series of its own, so the number can be 1 in all of them without a clash.
        in.instanceNumber = QStringLiteral("1");
        const QString source = ds.GetFilename(ids_[i]);
        QString path, error;
        if (source.isEmpty())
            failed << QStringLiteral("%1: its file is not in the catalogue").arg(RowName(rows_[i]));
        else if (!ExportNMDataset(source, in, settings().DICOMfileExportDir, &path, &error))
            failed << QStringLiteral("%1: %2").arg(RowName(rows_[i]), error);
        else
            written << path;
    }
    // Told after the loop, so that one bad dataset does not hold up the others behind a message
    // box.
    if (!failed.isEmpty())
        ShowMessage(QStringLiteral("These datasets were not exported:\n%1").arg(failed.join(u'\n')));
    return written;
}

// Closes even when some datasets failed, unlike the single-dataset dialog; Export() has told the
// failures by then.
void TExportDynamicDatasetsInDICOMFormatDlg::Ok() {
    Export();
    accept();
}

// ---------------------------------------------------------------- datasets into a mailbox

QString ExportDatasetFile(const QString& source, const QString& directory, QString* error) {
    // The source is opened before the directory is touched, so an unreadable dataset leaves
    // nothing in the mailbox.
    QFile in;
    if (!OpenRegularFile(&in, source)) {
        *error = QStringLiteral("Unable to open file %1").arg(source);
        return {};
    }
    // The directory has to exist already; it is not created here, and a wrong or unreachable
    // mailbox path is reported instead.
    const QDir dir(directory);
    if (!dir.exists()) {
        *error = QStringLiteral("Directory %1 does not exist").arg(directory);
        return {};
    }
    // The dataset's own file name when it is free, else the name with a random suffix: the
    // importer takes any name.
    const QFileInfo info(source);
    QString target = dir.filePath(info.fileName());
    // If "a.b.img" is taken and the random number is 0x1a2b, the next try is "a.b_00001a2b.img":
    // completeBaseName() keeps all but the last suffix, and the number is padded to 8 hex digits.
    // The loop gives up after 100 tries.
    for (int attempt = 0; QFileInfo::exists(target) && attempt < 100; ++attempt)
        target = dir.filePath(QStringLiteral("%1_%2.%3")
                                  .arg(info.completeBaseName())
                                  .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'))
                                  .arg(info.suffix()));
    // The loop can also end because its tries are used up, so the last name is tested once more
    // before it is used.
    if (QFileInfo::exists(target)) {
        *error = QStringLiteral("No free file name in %1").arg(directory);
        return {};
    }
    QSaveFile out(target);
    // Without this QSaveFile may write straight to the target when it cannot create its temporary
    // file, and a reader polling the mailbox could pick up a partial file. With it, open() fails
    // instead.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Unable to create a file in %1").arg(directory);
        return {};
    }
    QByteArray block;
    // Copies in blocks of at most 32768 bytes: a file of 70000 bytes goes as 32768, 32768 and
    // 4464, and the next read is empty and ends the loop. A read error or a short write ends it
    // too, so the check below has to tell these cases apart.
    for (;;) {
        block = in.read(32768);
        if (block.isEmpty()) break;
        if (out.write(block) != block.size()) break;
    }
    // A read error shows in in.error(), and a write that stopped early usually leaves in short of
    // its end. If the write of the very last block failed, commit() itself returns false. commit()
    // must come last, because it is the step that gives the file its final name.
    if (in.error() != QFileDevice::NoError || !in.atEnd() || !out.commit()) {
        out.cancelWriting();
        *error = QStringLiteral("Unable to copy %1 to %2").arg(source, directory);
        return {};
    }
    return target;
}

TExportDatasetDlg::TExportDatasetDlg(QWidget* owner, Backend& backend)
    : QDialog(owner), backend_(backend), studyId_(current().CurStudyID) {
    setWindowTitle(QStringLiteral("Export datasets"));
    setObjectName(QStringLiteral("ExportDatasetDlg"));
    ListStudyDatasets(backend_, studyId_, {}, &rows_, &ids_);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Mailbox:"), this));
    ExportDatasetMailboxCombo = new QComboBox(this);
    top->addWidget(ExportDatasetMailboxCombo, 1);
    layout->addLayout(top);
    auto* lists = new QHBoxLayout;
    ExportDatasetList1 = new QListWidget(this);
    ExportDatasetList2 = new QListWidget(this);
    lists->addWidget(ExportDatasetList1, 2);
    lists->addWidget(ExportDatasetList2, 1);
    layout->addLayout(lists, 1);
    auto* selectAll = DialogButton(QStringLiteral("Select/deselect all"), this, QStringLiteral("ExportDatasetSelectAllButton"));
    auto* ok = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("ExportDatasetOkButton"));
    auto* exit = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("ExportDatasetExitButton"));
    auto* buttons = ButtonRow(ok, exit);
    // ButtonRow has already laid out Ok and Exit; index 0 puts this button in front of them.
    buttons->insertWidget(0, selectAll);
    layout->addLayout(buttons);
    ExportDatasetStatusbarText = new QLabel(this);
    layout->addWidget(ExportDatasetStatusbarText);
    connect(selectAll, &QPushButton::clicked, this, &TExportDatasetDlg::SelectAll);
    connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
    // Both lists hold one line per dataset in the same order, so handing the scroll value across
    // keeps each type beside its name.
    connect(ExportDatasetList1->verticalScrollBar(), &QScrollBar::valueChanged, ExportDatasetList2->verticalScrollBar(),
            &QScrollBar::setValue);

    // FormShow.
    ExportDatasetMailboxCombo->addItems(MailboxNames());
    // With no mailbox the combo stays empty, and Ok() then stops at the empty name and returns -1.
    if (ExportDatasetMailboxCombo->count() > 0) ExportDatasetMailboxCombo->setCurrentIndex(0);
    else ExportDatasetStatusbarText->setText(QStringLiteral("No mailbox is set up (ini section [mailbox])"));
    for (const QString& row : rows_) {
        auto* item = new QListWidgetItem(RowName(row), ExportDatasetList1);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Nothing is checked at the start, which agrees with selectall_ being false: the first
        // press of the button checks all.
        item->setCheckState(Qt::Unchecked);
        ExportDatasetList2->addItem(RowTypeName(row));
    }
    RestoreDialogSize(this, settings().PrivateIniFilename, QStringLiteral("ExportDataset"), QSize(420, 360));
}

TExportDatasetDlg::~TExportDatasetDlg() {
    SaveDialogSize(this, settings().PrivateIniFilename, QStringLiteral("ExportDataset"));
}

// The directory is settled before the first copy, so a bad mailbox copies nothing. The dialog
// stays open whatever the result, with the outcome in the status text, and the same datasets can
// go to another mailbox.
int TExportDatasetDlg::Ok() {
    QString error;
    const auto dir = MailboxDirectoryOf(ExportDatasetMailboxCombo->currentText(), &error);
    if (!dir) {
        ExportDatasetStatusbarText->setText(error);
        return -1;
    }
    WaitCursor wait;
    Dataset ds(backend_);
    int copied = 0;
    QStringList failed;
    // The second bound keeps i inside ids_, whatever the length of the list on screen.
    for (int i = 0; i < ExportDatasetList1->count() && i < ids_.size(); ++i) {
        if (ExportDatasetList1->item(i)->checkState() != Qt::Checked) continue;
        const QString source = ds.GetFilename(ids_[i]);
        QString why;
        // The empty branch is deliberate: ExportDatasetFile has put its reason into why, and
        // control falls through to the failed list. Only a successful copy skips that line,
        // through continue.
        if (source.isEmpty()) why = QStringLiteral("its file is not in the catalogue");
        else if (ExportDatasetFile(source, *dir, &why).isEmpty()) {}
        else {
            ++copied;
            continue;
        }
        failed << QStringLiteral("%1: %2").arg(RowName(rows_[i]), why);
    }
    if (failed.isEmpty()) {
        ExportDatasetStatusbarText->setText(QStringLiteral("Datasets exported ok"));
    } else {
        // The total counts checked datasets only: with five listed, three checked and one failing,
        // the text is "2 of 3 datasets exported".
        ExportDatasetStatusbarText->setText(QStringLiteral("%1 of %2 datasets exported").arg(copied).arg(copied + failed.size()));
        ShowMessage(QStringLiteral("These datasets were not exported:\n%1").arg(failed.join(u'\n')));
    }
    return copied;
}

// Goes by the flag, not by the check marks. After the user has checked a few lines by hand, the
// first press still checks all and the second clears all.
void TExportDatasetDlg::SelectAll() {
    const Qt::CheckState state = selectall_ ? Qt::Unchecked : Qt::Checked;
    for (int i = 0; i < ExportDatasetList1->count(); ++i) ExportDatasetList1->item(i)->setCheckState(state);
    selectall_ = !selectall_;
}

// ---------------------------------------------------------------- colour maps and protocols

namespace {

// The name combo, file name edit and buttons both small dialogs share.
void BuildNameFileForm(QDialog* dlg, const QString& nameLabel, QComboBox** combo, QLineEdit** edit,
                       const QString& prefix, const QString& browseText, const std::function<void()>& browse,
                       const std::function<void()>& ok) {
    // Writes the new widgets into the caller's members through combo and edit, so it has to run
    // before the caller fills the combo. dlg owns the widgets and is the context of the
    // connections, so browse and ok, which capture the dialog, are not called once it is gone.
    auto* layout = new QVBoxLayout(dlg);
    auto* form = new QFormLayout;
    *combo = new QComboBox(dlg);
    (*combo)->setObjectName(prefix + QStringLiteral("NameCombo"));
    *edit = new QLineEdit(dlg);
    (*edit)->setObjectName(prefix + QStringLiteral("FilenameEdit"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(*edit, 1);
    auto* browseButton = DialogButton(browseText, dlg, prefix + QStringLiteral("BrowseButton"));
    fileRow->addWidget(browseButton);
    form->addRow(nameLabel, *combo);
    form->addRow(QStringLiteral("Filename:"), fileRow);
    layout->addLayout(form);
    auto* okButton = DialogButton(QStringLiteral("Ok"), dlg, prefix + QStringLiteral("OkButton"));
    auto* exitButton = DialogButton(QStringLiteral("Exit"), dlg, prefix + QStringLiteral("ExitButton"));
    layout->addLayout(ButtonRow(okButton, exitButton));
    QObject::connect(browseButton, &QPushButton::clicked, dlg, browse);
    QObject::connect(okButton, &QPushButton::clicked, dlg, ok);
    QObject::connect(exitButton, &QPushButton::clicked, dlg, &QDialog::reject);
}

// A cancelled file dialog gives an empty name; the path already in the field is then kept.
void BrowseInto(QWidget* parent, QLineEdit* edit, const QString& title) {
    const QString name = QFileDialog::getSaveFileName(parent, title, settings().WorkDir);
    if (!name.isEmpty()) edit->setText(name);
}

}  // namespace

bool ExportColormapFile(Backend& backend, const QString& name, const QString& path, QString* error) {
    // GetPalette returns 0 on success and loads the map into this object, so Content() may be read
    // only after that check.
    Palette palette(backend);
    if (palette.GetPalette(name) != 0) {
        *error = QStringLiteral("Colormap %1 does not exist").arg(name);
        return false;
    }
    const QByteArray bytes = SerializeScintColormapFile(name, palette.Content());
    QSaveFile f(path);
    f.setDirectWriteFallback(false);
    // The conditions run in order: commit() is reached only when all bytes were accepted. On any
    // failure the QSaveFile is discarded, and a file already at that path keeps its old contents.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        *error = QStringLiteral("Unable to write file %1").arg(path);
        return false;
    }
    return true;
}

TExportColormapDlg::TExportColormapDlg(QWidget* owner, Backend& backend) : QDialog(owner), backend_(backend) {
    setWindowTitle(QStringLiteral("Export colormap"));
    setObjectName(QStringLiteral("ExportColormapDlg"));
    BuildNameFileForm(this, QStringLiteral("Colormap name:"), &ExportColormapNameCombo, &ExportColormapFilenameEdit,
                      QStringLiteral("ExportColormap"), QStringLiteral("Browse.."), [this] { Browse(); },
                      [this] { Ok(); });
    // The form above must exist first, since it creates the combo filled here. GetPaletteList
    // gives two lists, of which only the names are used: ExportColormapFile looks the map up by
    // name.
    Palette palette(backend_);
    QStringList items, names;
    if (palette.GetNbrPalettes() > 0) palette.GetPaletteList(&items, &names);
    ExportColormapNameCombo->addItems(names);
    if (ExportColormapNameCombo->count() > 0) ExportColormapNameCombo->setCurrentIndex(0);
}

void TExportColormapDlg::Browse() { BrowseInto(this, ExportColormapFilenameEdit, QStringLiteral("Colormap file")); }

// A blank path or an empty combo returns false without a message. The dialog does not close after
// a success, so several maps can be exported in turn.
bool TExportColormapDlg::Ok() {
    const QString path = ExportColormapFilenameEdit->text().trimmed();
    const QString name = ExportColormapNameCombo->currentText();
    if (path.isEmpty() || name.isEmpty()) return false;
    QString error;
    if (!ExportColormapFile(backend_, name, path, &error)) {
        ShowMessage(error);
        return false;
    }
    ShowMessage(QStringLiteral("Colormap exported ok"));
    return true;
}

TExportProtocolDlg::TExportProtocolDlg(QWidget* owner, Backend& backend) : QDialog(owner), backend_(backend) {
    setWindowTitle(QStringLiteral("Export processing protocol"));
    setObjectName(QStringLiteral("ExportProtocolDlg"));
    BuildNameFileForm(this, QStringLiteral("Protocol name:"), &ExportProtocolNameCombo, &ExportProtocolFilenameEdit,
                      QStringLiteral("ExportProtocol"), QStringLiteral("Browse"), [this] { Browse(); },
                      [this] { Ok(); });
    // The combo holds the names just as the store gives them, because Ok() hands the chosen text
    // back to the store as the key.
    Protocol protocols(backend_);
    ExportProtocolNameCombo->addItems(protocols.GetProtocolNames());
    if (ExportProtocolNameCombo->count() > 0) ExportProtocolNameCombo->setCurrentIndex(0);
}

void TExportProtocolDlg::Browse() {
    BrowseInto(this, ExportProtocolFilenameEdit, QStringLiteral("Select export protocol filename"));
}

// Follows the same pattern as the colour map dialog: silent on a blank path or name, and still
// open after a success. The difference is that the store writes the file here.
bool TExportProtocolDlg::Ok() {
    const QString path = ExportProtocolFilenameEdit->text().trimmed();
    const QString name = ExportProtocolNameCombo->currentText();
    if (path.isEmpty() || name.isEmpty()) return false;
    Protocol protocols(backend_);
    // The store tells the user itself when the file cannot be written.
    if (!protocols.ExportProtocol(name, path)) return false;
    ShowMessage(QStringLiteral("Protocol exported Ok"));
    return true;
}

}  // namespace scint
