/*
 * Shows the header of one dataset file as editable text and writes the edits back, and renames
 * datasets of the current study. For the header, the constructor reads the file, DatasetInfoLines
 * turns the header into lines, and Save sends the memo's text through a scratch ini file, from
 * which ReadDatasetInfoIni picks the values by key and lays them over a copy of the header. That
 * copy becomes the dialog's header once the file has been rewritten. For renaming, a grid row is
 * the index into two parallel lists, and the return code of RenameDataset decides what the user is
 * told.
 */
#include "admin/datasetinfodlg.h"

#include "platform/codepage.h"
#include "platform/dialogparts.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace scint {

namespace {

// Must stay equal to the section line that DatasetInfoLines writes as a literal, or the edited
// text would be read back as nothing but defaults.
const QString kSection = QStringLiteral("Dataset");

// Whole numbers as saved header texts have always been read back: the whole text one decimal
// integer (blanks before it allowed), otherwise the default.
int WholeNumber(const IniFile& ini, const QString& key, int def) {
    if (!ini.ValueExists(kSection, key)) return def;
    const QString text = ini.ReadString(kSection, key, QString());
    QStringView v(text);
    while (!v.isEmpty() && v.front().isSpace()) v = v.mid(1);
    // The conversion takes the whole text or nothing: " 12" gives 12, while "12.5", "12abc", an
    // empty value and a number too large for an int give the default.
    bool ok = false;
    const int n = v.toInt(&ok, 10);
    return ok ? n : def;
}

// Real numbers: the leading number of the text, 0 when there is none. A value a 32-bit
// float cannot hold gives 0 as well, so no infinity reaches the file.
float RealNumber(const QString& text) {
    const double v = CToFloat(text);
    // Tested while still a double, because converting an out-of-range double to float is
    // undefined. NaN is turned into 0 here too.
    if (!std::isfinite(v) || std::fabs(v) > double(FLT_MAX)) return 0.0f;
    return float(v);
}

float RealKey(const IniFile& ini, const QString& key) {
    return RealNumber(ini.ReadString(kSection, key, QStringLiteral("0")));
}

// Keeps the low 16 bits and reads them as signed, so an edited value out of range wraps instead of
// being limited: 40000 becomes -25536 and 65536 becomes 0.
int16_t Low16(int n) { return int16_t(uint16_t(uint32_t(n) & 0xFFFFu)); }

QString ThroughAnsi(const QString& line) { return FromAnsi(ToAnsi(line)); }

}  // namespace

// The name is fixed, so each save with the same work directory replaces the scratch text of the
// one before.
QString DatasetInfoScratchPath(const QString& workDir) { return QDir(workDir).filePath(kDatasetInfoFileName); }

// The keys written here are the ones ReadDatasetInfoIni looks up, so a key renamed on one side
// only would fall back to its default on Save. The order of the lines is for the reader; the
// values are found by name.
QStringList DatasetInfoLines(const NMdataset_entry& h) {
    QStringList l;
    l << QStringLiteral("[Dataset]");
    l << QStringLiteral("name=") + h.name;
    l << QString::asprintf("type=%d", int(h.type));
    l << QString::asprintf("imagewidth=%d", int(h.imagewidth));
    l << QString::asprintf("imageheight=%d", int(h.imageheight));
    l << QString::asprintf("imagedepth=%d", int(h.imagedepth));
    // Save reads back the text as printed, so the decimals shown are the decimals kept: a width of
    // 12.6 is shown as 13 and saved as 13 even when the user leaves the line alone. The same goes
    // for the two-decimal pixel sizes, where 2.397 becomes 2.40.
    l << QString::asprintf("windowwidth=%.0f", double(h.windowwidth));
    l << QString::asprintf("minpixelcount=%d", int(h.minpixelcount));
    l << QString::asprintf("maxpixelcount=%d", int(h.maxpixelcount));
    l << QString::asprintf("nframes=%d", int(h.nframes));
    l << QString::asprintf("termtime=%.0f", double(h.termtime));
    l << QString::asprintf("termamountact=%.0f", double(h.termamountact));
    l << QString::asprintf("extofrot=%d", int(h.extofrot));
    l << QString::asprintf("startangle=%d", int(h.startangle));
    l << QString::asprintf("dirofrot=%d", int(h.dirofrot));
    // The index is part of the key, brackets included, and the reader builds the same key:
    // "imphasedur[0]" to "imphasedur[2]".
    for (int i = 0; i < 3; ++i) l << QString::asprintf("imphasedur[%d]=%.3f", i, double(h.imphasedur[i]));
    for (int i = 0; i < 3; ++i) l << QString::asprintf("nframephase[%d]=%d", i, int(h.nframephase[i]));
    l << QString::asprintf("nphase=%d", int(h.nphase));
    l << QString::asprintf("npixelsroi=%d", int(h.npixelsroi));
    l << QString::asprintf("pixelwidth=%.2f", double(h.pixelwidth));
    l << QString::asprintf("pixelheight=%.2f", double(h.pixelheight));
    l << QString::asprintf("pixeldepth=%.2f", double(h.pixeldepth));
    l << QString::asprintf("heartrate=%d", int(h.heartrate));
    l << QStringLiteral("modality=") + h.modality;
    l << QString::asprintf("time=%02hd:%02hd:%02hd", h.time[0], h.time[1], h.time[2]);
    l << QString::asprintf("position=%.2f\\%.2f\\%.2f", double(h.position[0]), double(h.position[1]),
                           double(h.position[2]));
    l << QString::asprintf("tableheight=%.2f", double(h.tableheight));
    // For display only: the reader has no such key, so an edit of this line has no effect.
    l << QString::asprintf("hdr2offset=%d", int(h.hdr2offset));
    for (QString& line : l) line = ThroughAnsi(line);
    return l;
}

// Lays the values over what *h already holds, so the caller passes a header that is filled in.
// Save passes a copy of the one read from the file, which is how the fields without a key survive.
void ReadDatasetInfoIni(const QString& iniPath, NMdataset_entry* h) {
    const IniFile ini(iniPath);
    // Cut to the length the header has for a name; what the user typed beyond it is dropped
    // without a message.
    h->name = ini.ReadString(kSection, QStringLiteral("name"), QStringLiteral("image1")).left(NMdataset_entry::kName);
    // Only the low byte is kept, so 300 is stored as 44 and -1 as 255.
    h->type = uint8_t(WholeNumber(ini, QStringLiteral("type"), 0) & 0xFF);
    h->imagewidth = Low16(WholeNumber(ini, QStringLiteral("imagewidth"), 256));
    h->imageheight = Low16(WholeNumber(ini, QStringLiteral("imageheight"), 256));
    h->imagedepth = Low16(WholeNumber(ini, QStringLiteral("imagedepth"), 2));
    h->windowwidth = RealKey(ini, QStringLiteral("windowwidth"));
    h->minpixelcount = Low16(WholeNumber(ini, QStringLiteral("minpixelcount"), 0));
    h->maxpixelcount = Low16(WholeNumber(ini, QStringLiteral("maxpixelcount"), 100));
    h->nframes = Low16(WholeNumber(ini, QStringLiteral("nframes"), 1));
    // Read as a whole number although the field is a float, matching the line without decimals. An
    // edited "12.5" is therefore not 12 but the default 100.
    h->termtime = float(WholeNumber(ini, QStringLiteral("termtime"), 100));
    h->termamountact = RealKey(ini, QStringLiteral("termamountact"));
    h->startangle = Low16(WholeNumber(ini, QStringLiteral("startangle"), 0));
    h->extofrot = Low16(WholeNumber(ini, QStringLiteral("extofrot"), 0));
    h->dirofrot = uint8_t(WholeNumber(ini, QStringLiteral("dirofrot"), 0) & 0xFF);
    for (int i = 0; i < 3; ++i) h->imphasedur[i] = RealKey(ini, QStringLiteral("imphasedur[%1]").arg(i));
    h->nframephase[0] = Low16(WholeNumber(ini, QStringLiteral("nframephase[0]"), 1));
    h->nframephase[1] = Low16(WholeNumber(ini, QStringLiteral("nframephase[1]"), 0));
    h->nframephase[2] = Low16(WholeNumber(ini, QStringLiteral("nframephase[2]"), 0));
    h->nphase = Low16(WholeNumber(ini, QStringLiteral("nphase"), 0));
    // Not cut to 16 bits here, unlike the counts around it.
    h->npixelsroi = WholeNumber(ini, QStringLiteral("npixelsroi"), 0);
    h->heartrate = Low16(WholeNumber(ini, QStringLiteral("heartrate"), 0));
    h->pixelwidth = RealKey(ini, QStringLiteral("pixelwidth"));
    h->pixelheight = RealKey(ini, QStringLiteral("pixelheight"));
    h->pixeldepth = RealKey(ini, QStringLiteral("pixeldepth"));
    h->modality = ini.ReadString(kSection, QStringLiteral("modality"), QStringLiteral("NM")).left(NMdataset_entry::kModality);

    // The time is scanned part by part: each part at most two characters, the
    // parts after the first that does not match keep their values.
    const QByteArray time = ini.ReadString(kSection, QStringLiteral("time"), QStringLiteral("10:00:00")).toLatin1();
    // Starts from the header's own time, since the scan leaves the parts it doesn't reach
    // untouched.
    short hms[3] = {h->time[0], h->time[1], h->time[2]};
    // "9:5:7" sets all three parts. "10:xx:30" sets the hour alone. "123:45:00" sets the hour to
    // 12, because the third digit stands where the colon is expected and ends the scan.
    std::sscanf(time.constData(), "%02hd:%02hd:%02hd", &hms[0], &hms[1], &hms[2]);
    for (int i = 0; i < 3; ++i) h->time[i] = hms[i];

    // Missing parts of the position are 0.
    const QStringList parts = ini.ReadString(kSection, QStringLiteral("position"), QStringLiteral("0.00\\0.00\\0.00"))
                                  .split(QLatin1Char('\\'));
    // "1.50\2.00" gives 1.5, 2 and 0; parts after the third are ignored.
    for (int i = 0; i < 3; ++i) h->position[i] = i < parts.size() ? RealNumber(parts[i]) : 0.0f;

    h->tableheight = RealKey(ini, QStringLiteral("tableheight"));
}

// Goes through a real file so that the edited text is read by the same ini rules as any other ini
// file. *h is touched only after the file is in place, so each false return leaves it as it was.
bool ParseDatasetInfoText(const QString& text, const QString& workDir, NMdataset_entry* h) {
    const QString path = DatasetInfoScratchPath(workDir);
    // QSaveFile writes beside the target and puts the new file in its place at commit. A failed
    // write makes commit fail, which is why the two writes below are not checked one by one.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QString body = text;
    if (!body.endsWith(QLatin1Char('\n'))) body += QLatin1Char('\n');
    // UTF-8 with a byte-order mark: read back as exactly the text that was written, whatever
    // 8-bit letters it holds (the header keeps them in its own code page).
    f.write("\xEF\xBB\xBF");
    f.write(body.toUtf8());
    if (!f.commit()) return false;
    // Must follow the commit: until then the path still holds the previous text, or no file at
    // all.
    ReadDatasetInfoIni(path, h);
    return true;
}

// ---- TShowDatasetInfoDlg -------------------------------------------------------------

TShowDatasetInfoDlg::TShowDatasetInfoDlg(QWidget* owner, const QString& datasetFile)
    : TShowDatasetInfoDlg(owner, datasetFile, settings().WorkDir) {}

// Builds the widgets first and reads the file last, because a file that cannot be read has to
// disable the Save button. The memo stays empty until the dialog is shown.
TShowDatasetInfoDlg::TShowDatasetInfoDlg(QWidget* owner, const QString& datasetFile, const QString& workDir)
    : QDialog(owner), path_(datasetFile), workDir_(workDir) {
    setObjectName(QStringLiteral("ShowDatasetInfoDlg"));
    setWindowTitle(QStringLiteral("Show dataset info"));
    setModal(true);
    ShowDatasetInfoMemo = new QPlainTextEdit(this);
    ShowDatasetInfoMemo->setObjectName(QStringLiteral("ShowDatasetInfoMemo"));
    ExitButton = new QPushButton(QStringLiteral("Exit"), this);
    ExitButton->setObjectName(QStringLiteral("Exit"));
    // With neither button an automatic default, pressing Enter in the dialog triggers neither Save
    // nor Exit.
    ExitButton->setAutoDefault(false);
    SaveButton = new QPushButton(QStringLiteral("Save"), this);
    SaveButton->setObjectName(QStringLiteral("Save"));
    SaveButton->setAutoDefault(false);
    auto* v = new QVBoxLayout(this);
    v->addWidget(ShowDatasetInfoMemo);
    v->addLayout(ButtonRow(SaveButton, ExitButton));
    connect(ExitButton, &QPushButton::clicked, this, &TShowDatasetInfoDlg::Exit);
    connect(SaveButton, &QPushButton::clicked, this, [this] { Save(); });
    resize(543, 600);

    // An existing file only: creating a missing one would leave an empty file under the
    // dataset's name, and a header written into it would look like a real dataset.
    file_ = DatasetFile::Open(path_, DatasetFile::ReadOnly);
    if (file_.isOpen() && file_.seek(0)) {
        // The patient block comes first because its result is the file version, which ReadHeader
        // needs to know the layout. A negative version means the block could not be read, and the
        // header is then not tried.
        fileVer_ = ReadPatientInfo(file_.fd(), &patient_);
        readable_ = fileVer_ >= 0 && file_.seek(HDROFFSET) && ReadHeader(file_.fd(), &header_, fileVer_);
    }
    // Covers a file that did not open as well as blocks that did not read. The dialog still opens,
    // with an empty memo.
    if (!readable_) {
        ShowMessage(QStringLiteral("Unable to read dataset file %1").arg(path_));
        SaveButton->setEnabled(false);
    }
}

TShowDatasetInfoDlg::~TShowDatasetInfoDlg() = default;

// The memo is refilled on every show event, before the base class handles it, so text edited but
// not saved is lost when the dialog is shown again.
void TShowDatasetInfoDlg::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

// Fills from the header in memory, not from the file; Save keeps that header in step with what was
// written.
void TShowDatasetInfoDlg::FormShow() {
    ShowDatasetInfoMemo->clear();
    if (!readable_) return;
    ShowDatasetInfoMemo->setPlainText(DatasetInfoLines(header_).join(QLatin1Char('\n')));
}

bool TShowDatasetInfoDlg::Save() {
    // Checked here as well as by the disabled button, since Save can be called directly.
    if (!readable_) return false;
    // The edits go into a copy, so a failure further down leaves header_ matching the file on
    // disk.
    NMdataset_entry h = header_;
    if (!ParseDatasetInfoText(ShowDatasetInfoMemo->toPlainText(), workDir_, &h)) {
        ShowMessage(QStringLiteral("Unable to write %1").arg(DatasetInfoScratchPath(workDir_)));
        return false;
    }
    // The header goes back in the layout it was read in, so an older file stays readable as
    // the version its patient block names; into a copy that replaces the file whole.
    const int fileVer = fileVer_;
    // The rewrite callback succeeds only if the seek lands exactly on the header's offset and the
    // header is written there; otherwise a header could end up over other data.
    const bool written = RewriteDatasetFile(path_, [&h, fileVer](int fd) {
        return ::lseek(fd, HDROFFSET, SEEK_SET) == HDROFFSET && WriteHeader(fd, &h, fileVer);
    });
    if (!written) {
        ShowMessage(QStringLiteral("Unable to write dataset file %1").arg(path_));
        return false;
    }
    // The memo is not refilled here: after saving "type=300" it still shows 300 while the header
    // holds 44, until the next show.
    header_ = h;
    return true;
}

void TShowDatasetInfoDlg::Exit() { close(); }

// ---- TEditDatasetDlg -----------------------------------------------------------------

void SplitDatasetRow(const QString& row, QString* name, QString* type) {
    // A row "liver  \tstatic image\t10:00" gives the name "liver  ", blanks included, and the type
    // "static". A row without a tab is all name and has an empty type.
    const int tab = row.indexOf(QLatin1Char('\t'));
    *name = tab < 0 ? row : row.left(tab);
    type->clear();
    if (tab < 0) return;
    // The first blank-free word after the name.
    const QString rest = row.mid(tab + 1);
    int i = 0;
    while (i < rest.size() && rest[i].isSpace()) ++i;
    int j = i;
    while (j < rest.size() && !rest[j].isSpace()) ++j;
    *type = rest.mid(i, j - i);
}

namespace {
// Removes trailing spaces only, so names that differ just in their padding compare equal while
// leading blanks and tabs still count.
QString RightTrimmed(QString s) {
    while (s.endsWith(QLatin1Char(' '))) s.chop(1);
    return s;
}
}  // namespace

// The checks run before anything is written: first the study header, then names already taken,
// then the update. A refusal with -4 or -1 therefore leaves the dataset as it was.
int RenameDataset(Dataset& dataset, const QString& studyId, const QString& datasetId, const QString& newName) {
    // Names identify datasets within a study; a second dataset of the same name would hide one
    // of the two from every lookup by name.
    QStringList rows, ids;
    dataset.GetDatasetList(studyId, &rows, &ids, 0);
    const QString wanted = RightTrimmed(newName);
    // The study header is found by its name (its registers, the blocks every result copies):
    // renamed, the study would lose it.
    const QString oldName = dataset.GetDatasetname(datasetId);
    // Type() takes no id and answers from the state of the dataset object, so it has to stay after
    // the calls that look up this dataset.
    if (!oldName.isEmpty() && (RightTrimmed(oldName) == kStudyHeaderName || dataset.Type() == DatasetTypeCode::StudyHeader))
        return -4;
    for (int i = 0; i < rows.size(); ++i) {
        // The dataset's own row is skipped, so giving it the name it already has, or the same name
        // with other padding, is not taken for a duplicate.
        if (ids.value(i) == datasetId) continue;
        QString name, type;
        SplitDatasetRow(rows[i], &name, &type);
        // The comparison is case-sensitive: "Bone" is accepted beside "bone", but "bone  " is not.
        if (RightTrimmed(name) == wanted) return -1;
    }
    return dataset.UpdateDatasetname(studyId, datasetId, newName) == 0 ? 0 : -3;
}

TEditDatasetDlg::TEditDatasetDlg(QWidget* owner) : TEditDatasetDlg(owner, CurrentBackend()) {}

// The list is loaded once here; showing the dialog only draws the rows already held.
TEditDatasetDlg::TEditDatasetDlg(QWidget* owner, Backend& backend) : QDialog(owner), dataset_(backend) {
    Build();
    LoadList();
}

TEditDatasetDlg::~TEditDatasetDlg() = default;

void TEditDatasetDlg::Build() {
    setObjectName(QStringLiteral("EditDatasetDlg"));
    setWindowTitle(QStringLiteral("Edit dataset name"));
    setModal(true);
    EditDatasetList = new QTableWidget(0, 2, this);
    EditDatasetList->setObjectName(QStringLiteral("EditDatasetList"));
    EditDatasetList->setHorizontalHeaderLabels({QStringLiteral("Dataset name"), QStringLiteral("Dataset type")});
    EditDatasetList->setSelectionBehavior(QAbstractItemView::SelectRows);
    EditDatasetList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells cannot be typed into, so a name changes only through the edit field and Ok, where the
    // checks are.
    EditDatasetList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    EditDatasetList->horizontalHeader()->setStretchLastSection(true);
    EditDatasetList->verticalHeader()->setVisible(false);
    EditDatasetNewDatasetLabel = new QLabel(QStringLiteral("New dataset name:"), this);
    EditDatasetNewDatasetEdit = new QLineEdit(this);
    EditDatasetNewDatasetEdit->setObjectName(QStringLiteral("EditDatasetNewDatasetEdit"));
    EditDatasetNewDatasetEdit->setMaxLength(16);
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    ExitButton = new QPushButton(QStringLiteral("Exit"), this);
    ExitButton->setObjectName(QStringLiteral("ExitButton"));
    // Leaves Ok as the automatic default, so Enter in the name field renames instead of closing
    // the dialog.
    ExitButton->setAutoDefault(false);

    auto* v = new QVBoxLayout(this);
    v->addWidget(EditDatasetList);
    auto* edit = new QHBoxLayout;
    edit->addWidget(EditDatasetNewDatasetLabel);
    edit->addWidget(EditDatasetNewDatasetEdit);
    v->addLayout(edit);
    v->addLayout(ButtonRow(OkButton, ExitButton));
    connect(OkButton, &QPushButton::clicked, this, &TEditDatasetDlg::Ok);
    connect(ExitButton, &QPushButton::clicked, this, &TEditDatasetDlg::Exit);
    setFixedSize(522, 444);
}

void TEditDatasetDlg::LoadList() {
    // Cleared before the study is looked at, so that without a current study both lists, and then
    // the grid, end up empty rather than showing the previous study.
    rows_.clear();
    ids_.clear();
    const QString study = current().CurStudyID;
    if (study.isEmpty()) return;
    dataset_.GetDatasetList(study, &rows_, &ids_, 0);
}

void TEditDatasetDlg::FillGrid() {
    EditDatasetList->clearContents();
    // Row r of the grid stands for rows_[r] and ids_[r], and Ok relies on this to find the id. The
    // table must not be sorted on its own.
    EditDatasetList->setRowCount(int(rows_.size()));
    for (int r = 0; r < rows_.size(); ++r) {
        QString name, type;
        SplitDatasetRow(rows_[r], &name, &type);
        EditDatasetList->setItem(r, 0, new QTableWidgetItem(name));
        EditDatasetList->setItem(r, 1, new QTableWidgetItem(type));
    }
}

void TEditDatasetDlg::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TEditDatasetDlg::FormShow() { FillGrid(); }

void TEditDatasetDlg::Ok() {
    const int row = EditDatasetList->currentRow();
    // The current row can outlive the selection, so a row that is current but not highlighted does
    // not count as chosen.
    const bool selected = row >= 0 && EditDatasetList->selectionModel()->isRowSelected(row, QModelIndex());
    const QString newName = EditDatasetNewDatasetEdit->text();
    // Without a selected row or a new name the click does nothing and shows no message.
    if (!selected || row >= ids_.size() || newName.isEmpty()) return;
    switch (RenameDataset(dataset_, current().CurStudyID, ids_[row], newName)) {
        case 0:
            UpdateDatasetList();
            break;
        case -1:
            ShowMessage(QStringLiteral("Dataset name exist"));
            break;
        case -4:
            ShowMessage(QStringLiteral("The study header cannot be renamed"));
            break;
        default:
            ShowMessage(QStringLiteral("Unable to update database"));
            break;
    }
}

void TEditDatasetDlg::Exit() { close(); }

// The order matters: FillGrid draws what LoadList has just fetched.
void TEditDatasetDlg::UpdateDatasetList() {
    LoadList();
    FillGrid();
}

}  // namespace scint
