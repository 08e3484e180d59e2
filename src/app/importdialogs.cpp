#include "app/importdialogs.h"

#include "app/mailbox.h"
#include "platform/codepage.h"
#include "platform/dialogparts.h"
#include "platform/dialogsize.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "store/colormapfile.h"
#include "store/config.h"
#include "store/datasetfile.h"
#include "store/datasetimport.h"
#include "store/dates.h"
#include "store/palette.h"
#include "store/protocol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace scint {
namespace {

const QString kNoMailboxText =
    QStringLiteral("No mailbox is configured: add one to section [mailbox] of the ini file (name=directory)");

// The longest import file read whole; colour-map files are a few hundred bytes.
constexpr qint64 kMaxColormapFile = 1 << 20;
// The longest name a protocol line gives.
constexpr int kMaxProtocolNameLine = 59;

bool ReadFile(const QString& path, qint64 max, QByteArray* bytes) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    *bytes = f.read(max);
    return true;
}

QString Refusal(const QString& path, const QString& reason) {
    return QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), reason);
}

FileImportResult ImportColormaps(Backend& backend, const QStringList& files, bool bin) {
    FileImportResult result;
    Palette palette(backend);
    for (const QString& path : files) {
        QByteArray bytes;
        // A bin file of the right size has 768 bytes; one more tells a longer file apart.
        if (!ReadFile(path, bin ? kColormapBytes + 1 : kMaxColormapFile, &bytes)) continue;
        QString error;
        const auto map = bin ? ParseBinColormapFile(bytes, path, &error) : ParseScintColormapFile(bytes, &error);
        if (!map) {
            result.refused << Refusal(path, error);
            continue;
        }
        palette.SetContent(map->table);
        const int rc = palette.CreatePalette(map->name, bin ? 1 : 0);
        if (rc == 0) result.imported << map->name;
        else if (rc == -2) result.unchanged << map->name;
        else result.refused << Refusal(path, QStringLiteral("the colour map could not be stored"));
    }
    return result;
}

void ShowRefusals(const FileImportResult& r, const QString& what) {
    if (r.refused.isEmpty()) return;
    ShowMessage(QStringLiteral("These files are not %1 and were not imported:\n%2").arg(what, r.refused.join(u'\n')));
}

QStringList ChooseFiles(QWidget* parent, const QString& caption) {
    return QFileDialog::getOpenFileNames(parent, caption, settings().WorkDir);
}

}  // namespace

FileImportResult ImportPaletteFiles(Backend& backend, const QStringList& files) {
    return ImportColormaps(backend, files, false);
}

FileImportResult ImportPaletteBinFiles(Backend& backend, const QStringList& files) {
    return ImportColormaps(backend, files, true);
}

FileImportResult ImportProtocolFiles(Backend& backend, const QStringList& files,
                                     const std::function<void(const QString&)>& status) {
    FileImportResult result;
    Protocol protocol(backend);
    for (const QString& path : files) {
        QByteArray first;
        if (!ReadFile(path, 1 + 4096, &first)) continue;
        // The first line: a marker character, then the protocol's name up to CR LF.
        const qsizetype cr = first.indexOf('\r');
        if (first.size() < 2 || cr < 1) {
            result.refused << Refusal(path, QStringLiteral("the first line does not end with CR LF"));
            continue;
        }
        QString name = FromAnsi(QByteArrayView(first.constData() + 1, qMin<qsizetype>(cr - 1, kMaxProtocolNameLine)));
        while (!name.isEmpty() && name.back().isSpace()) name.chop(1);
        if (name.isEmpty()) {
            result.refused << Refusal(path, QStringLiteral("the protocol has no name"));
            continue;
        }
        if (status) status(name);
        if (protocol.ImportProtocol(name, path, 1)) result.imported << name;
        else result.refused << Refusal(path, QStringLiteral("the protocol could not be stored"));
    }
    return result;
}

void ImportPalette(QWidget* parent, Backend& backend) {
    const QStringList files = ChooseFiles(parent, QStringLiteral("Colormap from Scint file"));
    if (files.isEmpty()) return;
    WaitCursor wait;
    ShowRefusals(ImportPaletteFiles(backend, files), QStringLiteral("colour-map files"));
}

void ImportPaletteFromBinFile(QWidget* parent, Backend& backend) {
    const QStringList files = ChooseFiles(parent, QStringLiteral("Colormap from bin file"));
    if (files.isEmpty()) return;
    WaitCursor wait;
    ShowRefusals(ImportPaletteBinFiles(backend, files), QStringLiteral("colour-map bin files"));
}

void ImportProcessingProtocols(QWidget* parent, Backend& backend, const std::function<void(const QString&)>& status) {
    const QStringList files = ChooseFiles(parent, QStringLiteral("Protocol"));
    if (files.isEmpty()) return;
    FileImportResult r;
    {
        WaitCursor wait;
        r = ImportProtocolFiles(backend, files, status);
    }
    ShowRefusals(r, QStringLiteral("protocol files"));
}

// ---- datasets from a mailbox directory

QList<MailboxDatasetRow> ListMailboxDatasets(const QString& directory, int dateformat) {
    QList<MailboxDatasetRow> rows;
    const QDir dir(directory);
    const QFileInfoList infos = dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& fi : infos) {
        if (fi.size() < DATAOFFSET) continue;
        MailboxDatasetRow row;
        row.path = fi.absoluteFilePath();
        DatasetFile f = DatasetFile::Open(row.path);
        DatasetBlocks b;
        if (!f.isOpen() || !ReadBlocks(f.fd(), &b)) {
            row.readable = false;
            row.patientname = QStringLiteral("(unreadable)");
            row.datasetname = fi.fileName();
            rows.append(row);
            continue;
        }
        row.patientname = b.patient.patientname.left(25);
        row.patientid = b.patient.patientid.isEmpty() ? QStringLiteral("1") : b.patient.patientid.left(14);
        row.studyname = b.study.studyname.isEmpty() ? QStringLiteral("1") : b.study.studyname.left(20);
        int year = b.study.studyyear;
        if (year <= 99) year += 1900;
        row.studydate = WriteDate(dateformat, static_cast<unsigned short>(year),
                                  static_cast<unsigned short>(b.study.studymonth),
                                  static_cast<unsigned short>(b.study.studyday));
        row.datasetname = b.header.name.left(16);
        rows.append(row);
    }
    return rows;
}

TImportDatasetDlg::TImportDatasetDlg(QWidget* owner, Backend& backend) : QDialog(owner), backend_(backend) {
    setWindowTitle(QStringLiteral("Import dataset"));
    setObjectName(QStringLiteral("ImportDatasetDlg"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Mailbox"), this));
    ImportDatasetMailboxNameCombo = new QComboBox(this);
    top->addWidget(ImportDatasetMailboxNameCombo, 1);
    auto* getList = new QPushButton(QStringLiteral("&Get list"), this);
    top->addWidget(getList);
    layout->addLayout(top);

    ImportDatasetList = new QTableWidget(0, 5, this);
    ImportDatasetList->setHorizontalHeaderLabels(
        {QStringLiteral("Patient name"), QStringLiteral("Patient ID"), QStringLiteral("Study name"),
         QStringLiteral("Study date"), QStringLiteral("Dataset name")});
    ImportDatasetList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ImportDatasetList->setSelectionBehavior(QAbstractItemView::SelectRows);
    ImportDatasetList->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(ImportDatasetList, 1);

    auto* bottom = new QHBoxLayout;
    ImportDatasetDeleteCheck = new QCheckBox(QStringLiteral("Delete after import"), this);
    bottom->addWidget(ImportDatasetDeleteCheck);
    auto* selectAll = new QPushButton(QStringLiteral("Select/deselect all"), this);
    bottom->addWidget(selectAll);
    bottom->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("&Ok"), this);
    auto* exit = new QPushButton(QStringLiteral("&Exit"), this);
    bottom->addWidget(ok);
    bottom->addWidget(exit);
    layout->addLayout(bottom);
    ImportDatasetStatus = new QLabel(this);
    layout->addWidget(ImportDatasetStatus);

    connect(getList, &QPushButton::clicked, this, &TImportDatasetDlg::GetDatasetList);
    connect(selectAll, &QPushButton::clicked, this, &TImportDatasetDlg::SelectAll);
    connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);

    // FormShow: the mailbox names of ini section "mailbox".
    const IniFile ini(settings().PrivateIniFilename);
    ImportDatasetMailboxNameCombo->addItems(ini.ReadSection(QStringLiteral("mailbox")));
    if (ImportDatasetMailboxNameCombo->count() > 0)
        ImportDatasetMailboxNameCombo->setCurrentIndex(0);
    else
        ImportDatasetStatus->setText(kNoMailboxText);
    RestoreDialogSize(this, settings().PrivateIniFilename, QStringLiteral("ImportDataset"), QSize(640, 400));
}

TImportDatasetDlg::~TImportDatasetDlg() {
    SaveDialogSize(this, settings().PrivateIniFilename, QStringLiteral("ImportDataset"));
}

void TImportDatasetDlg::GetDatasetList() {
    const QString name = ImportDatasetMailboxNameCombo->currentText();
    if (name.isEmpty()) {
        ImportDatasetStatus->setText(kNoMailboxText);
        return;
    }
    const IniFile ini(settings().PrivateIniFilename);
    const QString value = ini.ReadString(QStringLiteral("mailbox"), name, QString()).left(255);
    if (value.trimmed().isEmpty()) {
        ImportDatasetStatus->setText(QStringLiteral("Mailbox %1 names no directory in section [mailbox] of %2")
                                         .arg(name, settings().PrivateIniFilename));
        return;
    }
    QString error;
    const auto dir = MapPath(value.trimmed(), &error);
    if (!dir) {
        ShowMessage(error);
        return;
    }
    if (!QFileInfo(*dir).isDir()) {
        ImportDatasetStatus->setText(QStringLiteral("Mailbox directory %1 does not exist").arg(*dir));
        return;
    }
    CreateList(*dir);
    if (rows_.isEmpty()) ImportDatasetStatus->setText(QStringLiteral("No dataset files in %1").arg(*dir));
}

void TImportDatasetDlg::CreateList(const QString& directory) {
    WaitCursor wait;
    rows_ = ListMailboxDatasets(directory, settings().dateformat);
    ImportDatasetList->setRowCount(0);
    ImportDatasetList->setRowCount(int(rows_.size()));
    for (int i = 0; i < rows_.size(); ++i) {
        const MailboxDatasetRow& r = rows_[i];
        auto* first = new QTableWidgetItem(r.patientname);
        first->setFlags(first->flags() | Qt::ItemIsUserCheckable);
        first->setCheckState(Qt::Unchecked);
        ImportDatasetList->setItem(i, 0, first);
        ImportDatasetList->setItem(i, 1, new QTableWidgetItem(r.patientid));
        ImportDatasetList->setItem(i, 2, new QTableWidgetItem(r.studyname));
        ImportDatasetList->setItem(i, 3, new QTableWidgetItem(r.studydate));
        ImportDatasetList->setItem(i, 4, new QTableWidgetItem(r.datasetname));
    }
    ImportDatasetStatus->clear();
}

int TImportDatasetDlg::Ok() {
    if (rows_.isEmpty()) {
        ImportDatasetStatus->setText(ImportDatasetMailboxNameCombo->count() > 0
                                         ? QStringLiteral("Nothing listed: choose a mailbox and press Get list")
                                         : kNoMailboxText);
        return 0;
    }
    WaitCursor wait;
    DatasetImportContext ctx = DefaultDatasetImportContext(backend_);
    ctx.status = [this](const QString& t) { ImportDatasetStatus->setText(t); };
    // What went wrong with each file, its cause first (a data folder that is missing or full, as
    // the catalogue says it), told together at the end rather than in a box per report.
    QStringList reported;
    ctx.report = [&reported](const QString& t) { reported << t; };
    QStringList failures;
    int taken = 0, checked = 0;
    for (int i = 0; i < rows_.size() && i < ImportDatasetList->rowCount(); ++i) {
        const QTableWidgetItem* item = ImportDatasetList->item(i, 0);
        if (!item || item->checkState() != Qt::Checked) continue;
        ++checked;
        reported.clear();
        const bool ok = GetSCINTDataset(ctx, rows_[i].path) == kImportTaken;
        if (!reported.isEmpty()) failures << Refusal(rows_[i].path, JoinImportReports(reported));
        if (!ok) continue;
        ++taken;
        if (ImportDatasetDeleteCheck->isChecked()) QFile::remove(rows_[i].path);
    }
    if (checked == 0)
        ImportDatasetStatus->setText(QStringLiteral("No dataset is checked"));
    else
        ImportDatasetStatus->setText(QStringLiteral("%1 of %2 datasets imported").arg(taken).arg(checked));
    if (!failures.isEmpty()) ShowMessage(failures.join(QLatin1Char('\n')));
    return taken;
}

void TImportDatasetDlg::SelectAll() {
    const Qt::CheckState state = selectall_ ? Qt::Unchecked : Qt::Checked;
    for (int i = 0; i < ImportDatasetList->rowCount(); ++i)
        if (QTableWidgetItem* item = ImportDatasetList->item(i, 0)) item->setCheckState(state);
    selectall_ = !selectall_;
}

void ImportDataset(QWidget* parent, Backend& backend) {
    TImportDatasetDlg dlg(parent, backend);
    dlg.exec();
}

TImportLogDlg::TImportLogDlg(QWidget* owner, const QString& logFile) : QDialog(owner) {
    setObjectName(QStringLiteral("ImportLogDlg"));
    setWindowTitle(QStringLiteral("Import log"));
    ImportLogText = new QPlainTextEdit(this);
    ImportLogText->setObjectName(QStringLiteral("ImportLogText"));
    ImportLogText->setReadOnly(true);
    ImportLogText->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QString text = ImportLog(logFile).Text();
    ImportLogText->setPlainText(text.isEmpty() ? QStringLiteral("Nothing has been imported from the mailboxes yet.")
                                               : text);
    ImportLogText->moveCursor(QTextCursor::End);
    ImportLogCloseButton = DialogButton(QStringLiteral("Close"), this, QStringLiteral("ImportLogCloseButton"));
    ImportLogCloseButton->setDefault(true);
    connect(ImportLogCloseButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* v = new QVBoxLayout(this);
    v->addWidget(ImportLogText, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ImportLogCloseButton);
    v->addLayout(row);
    resize(760, 420);
}

}  // namespace scint
