/*
 * Runs three modal pickers over stored objects. The constructors read the lists through
 * CurrentBackend(), and FormShow refills the grid from items_ at each show, so a dialog keeps the
 * list it was built with. The colour-map picker gathers names and passes them to a callback; the
 * other two write their result into a string owned by the caller, which must outlive the dialog.
 * Protocols change the flow: while one is recorded, the colour-map and ROI pickers add the chosen
 * names as lines, and on replay the ROI picker takes its name from the protocol inside its
 * constructor.
 */
#include "admin/pickers.h"

#include "admin/adminlists.h"
#include "platform/dialogparts.h"
#include "platform/dialogsize.h"
#include "platform/messages.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/current.h"
#include "store/palette.h"
#include "store/protocol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace scint {

namespace {

const QString kColormapKey = QStringLiteral("SelectColormap");
const QSize kColormapSize(793, 374);
const QString kProtocolKey = QStringLiteral("SelectProtocol");
const QSize kProtocolSize(582, 543);
const QString kPredefROIKey = QStringLiteral("SelectPredefROI");
const QSize kPredefROISize(362, 455);

const QString& Ini() { return settings().PrivateIniFilename; }

}  // namespace

// ================================================================ colour maps

bool ApplyChosenColormaps(const QStringList& names, const ColormapApply& apply) {
    // The count alone decides the result: five names are refused before the callback runs, while
    // two names with an empty callback still give true.
    if (names.isEmpty() || names.size() > 4) return false;
    if (apply) apply(names);
    return true;
}

TSelectColormapDlg::TSelectColormapDlg(QWidget* owner, ColormapApply apply) : QDialog(owner), apply_(std::move(apply)) {
    setObjectName(QStringLiteral("SelectColormapDlg"));
    setWindowTitle(QStringLiteral("Select Colormaps"));
    setModal(true);
    SelectColormapStringGrid = MakeListGrid(this, QStringLiteral("SelectColormapStringGrid"),
                                            {QStringLiteral("Colormap name"), QStringLiteral("Colormap date")});
    SelectButton = DialogButton(QStringLiteral("-->"), this, QStringLiteral("SelectButton"));
    SelectColormapListBox = new QListWidget(this);
    SelectColormapListBox->setObjectName(QStringLiteral("SelectColormapListBox"));
    ClearAllButton = DialogButton(QStringLiteral("Clear all"), this, QStringLiteral("ClearAllButton"));
    OkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("CancelButton"));

    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(SelectButton);
    middle->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Selected"), this));
    right->addWidget(SelectColormapListBox);
    auto* lists = new QHBoxLayout;
    lists->addWidget(SelectColormapStringGrid, 3);
    lists->addLayout(middle);
    lists->addLayout(right, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ClearAllButton);
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addLayout(buttons);
    connect(SelectButton, &QPushButton::clicked, this, [this] { Select(); });
    connect(ClearAllButton, &QPushButton::clicked, this, [this] { ClearAllSelected(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    Palette palettes(CurrentBackend());
    // With no stored map the query is skipped and items_ stays empty; Select then turns down
    // whatever row it gets.
    if (palettes.GetNbrPalettes() > 0) palettes.GetPaletteList(&items_, &names_);
    connect(SelectColormapStringGrid, &QTableWidget::cellDoubleClicked, this, [this] { Select(); });
    sizeMemory_.Restore(this, Ini(), kColormapKey, kColormapSize);
}

void TSelectColormapDlg::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TSelectColormapDlg::FormShow() { FillGrid(SelectColormapStringGrid, NameWordRows(items_)); }

void TSelectColormapDlg::Select() {
    const int row = SelectedGridRow(SelectColormapStringGrid);
    // The grid row indexes items_ directly, so the two must stay in the order FormShow filled
    // them; sorting the grid by itself would pick the wrong map.
    if (row < 0 || row >= items_.size()) return;
    const QString name = SplitNameAndWord(items_[row]).name;
    // Duplicates are not filtered: choosing the same map twice gives two entries, and both count
    // towards the limit of four.
    SelectColormapListBox->addItem(name);
    // Recorded at once: the replay reads one line per map the window asked for.
    if (ProtocolRecording()) RecordProtocolLine(name);
}

void TSelectColormapDlg::ClearAllSelected() { SelectColormapListBox->clear(); }

// Select appends at the end of the box, so reading from the top gives the order of choice, which
// is the order the callback receives.
QStringList TSelectColormapDlg::SelectedNames() const {
    QStringList names;
    for (int i = 0; i < SelectColormapListBox->count(); ++i) names.append(SelectColormapListBox->item(i)->text());
    return names;
}

void TSelectColormapDlg::Ok() {
    const QStringList names = SelectedNames();
    // With nothing selected Ok does nothing and the dialog stays open.
    if (names.isEmpty()) return;
    ApplyChosenColormaps(names, apply_);
    accept();
}

void TSelectColormapDlg::Cancel() { reject(); }

// ================================================================ protocols

TSelectProtocolDlg::TSelectProtocolDlg(QWidget* owner, QString* protocolName)
    : QDialog(owner), protocolName_(protocolName) {
    setObjectName(QStringLiteral("SelectProtocolDlg"));
    setWindowTitle(QStringLiteral("Select protocol"));
    setModal(true);
    SelectProtocolList =
        MakeListGrid(this, QStringLiteral("SelectProtocolList"), {QStringLiteral("Protocolname"), QStringLiteral("Date")});
    OkButton = DialogButton(QStringLiteral("OK"), this, QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("CancelButton"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SelectProtocolList);
    layout->addLayout(ButtonRow(OkButton, CancelButton));
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    // Emptied up front, so a name the caller's string held before is gone even if the dialog is
    // never shown.
    protocolName_->clear();
    {
        // The Protocol object is needed only for this query; the block ends its life here, and the
        // dialog goes on with its own two lists.
        Protocol protocols(CurrentBackend());
        if (protocols.GetNbrProtocols() > 0) protocols.GetProtocolList(&items_, &names_);
    }
    connect(SelectProtocolList, &QTableWidget::cellDoubleClicked, this, [this] { Ok(); });
    sizeMemory_.Restore(this, Ini(), kProtocolKey, kProtocolSize);
}

void TSelectProtocolDlg::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TSelectProtocolDlg::FormShow() { FillGrid(SelectProtocolList, NameWordRows(items_)); }

void TSelectProtocolDlg::Ok() {
    const int row = SelectedGridRow(SelectProtocolList);
    // names_ is taken as parallel to the rows filled from items_: row 2 yields names_[2]. Without
    // a valid row the dialog stays open and the caller's string is not touched.
    if (row < 0 || row >= names_.size()) return;
    *protocolName_ = names_[row];
    accept();
}

void TSelectProtocolDlg::Cancel() { reject(); }

// Clearing here matters when the same dialog is run again after an Ok: the constructor cleared the
// string only once, and the earlier name would otherwise survive a cancel.
void TSelectProtocolDlg::reject() {
    protocolName_->clear();
    QDialog::reject();
}

// ================================================================ predefined ROIs

QString ReplayPredefROI(PredefROI& rois) {
    QString name;
    // When no line can be read the path is empty and no message appears here; the message below is
    // for a name that was read but gives no file.
    if (!ReadProtocolText(&name)) return QString();
    const QString path = rois.GetPredefROIFilename(name);
    if (path.isEmpty()) {
        ShowMessage(QStringLiteral("ROI %1 does not exist!").arg(name));
        StopProtocolForMissingChoice();
    }
    return path;
}

TSelectPredefROIDlg::TSelectPredefROIDlg(QWidget* owner, QString* path)
    : ProtocolLockedDialog(owner), rois_(CurrentBackend()), path_(path) {
    setObjectName(QStringLiteral("SelectPredefROIDlg"));
    setWindowTitle(QStringLiteral("Select predefined ROI"));
    setModal(true);
    SelectPredefROIList = MakeListGrid(this, QStringLiteral("SelectPredefROIList"),
                                       {QStringLiteral("Predefined ROI name"), QStringLiteral("Date")});
    OkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("CancelButton"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SelectPredefROIList);
    layout->addLayout(ButtonRow(OkButton, CancelButton));
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    path_->clear();
    if (rois_.GetNbrPredefROIs() > 0) rois_.GetPredefROIList(&items_, &names_);
    // On replay the constructor does the whole choice: the path is set before exec() is called,
    // and replayed_ makes exec() return at once. Ok does not run in this case, so nothing may rely
    // on it having done so.
    if (protocolstate().protocol) {
        replayed_ = true;
        *path_ = ReplayPredefROI(rois_);
        // A failed replay leaves before the double-click connection and the size restore, which
        // matter only to a dialog that is shown.
        if (path_->isEmpty()) return;
        if (ProcessingHost* window = ThisProces()) window->SetStatusText(*path_);
    }
    connect(SelectPredefROIList, &QTableWidget::cellDoubleClicked, this, [this] { Ok(); });
    sizeMemory_.Restore(this, Ini(), kPredefROIKey, kPredefROISize);
}

int TSelectPredefROIDlg::exec() {
    // The result is derived from the path: an empty one counts as Rejected, just as if the user
    // had cancelled, so a caller can treat replay and a real choice alike.
    if (replayed_) return path_->isEmpty() ? QDialog::Rejected : QDialog::Accepted;
    return ProtocolLockedDialog::exec();
}

// An empty list has to lift the lock because Ok cannot succeed without a row; the user would
// otherwise be held in the dialog.
bool TSelectPredefROIDlg::Locked() const {
    // While recording only Ok leaves the dialog, unless there is nothing to choose.
    return protocolstate().protcreat != 0 && !items_.isEmpty();
}

void TSelectPredefROIDlg::showEvent(QShowEvent* e) {
    FormShow();
    ProtocolLockedDialog::showEvent(e);
}

void TSelectPredefROIDlg::FormShow() {
    FillGrid(SelectPredefROIList, NameWordRows(items_));
    // The first row is preselected, so Ok works at once without a click. This runs at each show
    // and replaces an earlier selection.
    if (!items_.isEmpty()) SelectPredefROIList->selectRow(0);
}

void TSelectPredefROIDlg::Ok() {
    const int row = SelectedGridRow(SelectPredefROIList);
    if (row < 0 || row >= items_.size()) return;
    // The name is read from the visible cell, not from items_, so it must stay in column 0; moving
    // that column would break the lookup below.
    const QString name = SelectPredefROIList->item(row, 0)->text();
    const QString path = rois_.GetPredefROIFilename(name);
    // Empty when the ROI was deleted since the list was read, or its file could not be written.
    if (path.isEmpty()) return;
    *path_ = path;
    // Recorded only once the path is known, so a failed lookup leaves no line in the protocol.
    // ReplayPredefROI later reads this name back, which is why the name is recorded and not the
    // path.
    if (ProtocolRecording()) RecordProtocolLine(name);
    accept();
}

void TSelectPredefROIDlg::Cancel() { reject(); }

}  // namespace scint
