/*
 * Runs the three protocol administration dialogs: naming a new protocol, editing a stored
 * protocol's text, and tying study names to protocols. The first creates the row through
 * CreateNewProtocol and then begins the recording text, in that order, so a refused name starts no
 * recording. The second reads and writes text by protocol name and stays open when saving fails.
 * The third keeps its choice in a list widget until Ok hands it to StoreStudyProtocols. Its list
 * rules sit in free functions that take plain string lists, so they work without a window.
 */
#include "admin/protocoladmin.h"

#include "admin/adminlists.h"
#include "platform/dialogparts.h"
#include "platform/dialogsize.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/current.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace scint {

namespace {

const QString kEditProtocolKey = QStringLiteral("EditProtocol");
const QSize kEditProtocolSize(842, 630);

}  // namespace

// ================================================================ TCreateProtocolDlg

NewProtocolResult CreateNewProtocol(Protocol& protocols, const QString& name,
                                    const std::function<bool(const QString&)>& confirm) {
    // The first call asks for a new row without overwriting: 1 means created, a negative value
    // means the store refused it, and any other answer is taken as an existing name. Just that
    // last case reaches the question and the second call, whose flag 1 permits the overwrite.
    int r = protocols.CreateProtocol2(name, 0);
    if (r == 1) return NewProtocolResult::Created;
    if (r < 0) return NewProtocolResult::Failed;
    // Without a confirm function an existing protocol is left alone, so a caller that cannot ask
    // never overwrites.
    if (!confirm || !confirm(name)) return NewProtocolResult::Declined;
    r = protocols.CreateProtocol2(name, 1);
    return r == 1 ? NewProtocolResult::Created : NewProtocolResult::Failed;
}

TCreateProtocolDlg::TCreateProtocolDlg(QWidget* owner) : QDialog(owner), protocols_(CurrentBackend()) {
    setObjectName(QStringLiteral("CreateProtocolDlg"));
    setWindowTitle(QStringLiteral("Create processing protocol"));
    setModal(true);
    CreateProrocolNameText = new QLabel(QStringLiteral("Protocol name:"), this);
    CreateProrocolNameText->setObjectName(QStringLiteral("CreateProrocolNameText"));
    CreateProtocolNameEdit = new QLineEdit(this);
    CreateProtocolNameEdit->setObjectName(QStringLiteral("CreateProtocolNameEdit"));
    // The protocol table keeps names of at most this length; a longer one is not typed.
    CreateProtocolNameEdit->setMaxLength(kMaxProtocolText);
    CreateProtocolOkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("CreateProtocolOkButton"));
    CreateProtocolOkButton->setDefault(true);
    CreateProtocolCancelButton = DialogButton(QStringLiteral("Cancel"), this,
                                              QStringLiteral("CreateProtocolCancelButton"));
    auto* row = new QHBoxLayout;
    row->addWidget(CreateProrocolNameText);
    row->addWidget(CreateProtocolNameEdit, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CreateProtocolOkButton);
    buttons->addWidget(CreateProtocolCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    // The slots are reached through lambdas, so Ok() and Cancel() stay ordinary methods that other
    // code can call directly.
    connect(CreateProtocolOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CreateProtocolCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
    setFixedSize(464, 138);
}

void TCreateProtocolDlg::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TCreateProtocolDlg::FormShow() { CreateProtocolNameEdit->setFocus(); }

void TCreateProtocolDlg::Ok() {
    // Set before the row is tried, so the name is filled in even when the answer was No or the
    // store refused. A caller has to test Created() and not whether ProtocolName is empty.
    ProtocolName = CreateProtocolNameEdit->text();
    const NewProtocolResult r = CreateNewProtocol(protocols_, ProtocolName, [](const QString& name) {
        return AskYesNo(QStringLiteral("Protocol %1 exist.\nOk to overwrite ?").arg(name), QStringLiteral("Warning!"));
    });
    // After No the user may type another name; a refused row has been reported by the store.
    if (r != NewProtocolResult::Created) return;
    // Reached once the row exists. The recording text begins here and not earlier, because a
    // declined or failed name must leave the recording state as it was; accept() comes last so the
    // caller finds both in place.
    created_ = true;
    BeginRecordingText(ProtocolName);
    accept();
}

void TCreateProtocolDlg::Cancel() { reject(); }

// ================================================================ TEditProtocolDlg

TEditProtocolDlg::TEditProtocolDlg(QWidget* owner, const QString& protocolName)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      protocols_(CurrentBackend()),
      name_(protocolName) {
    setObjectName(QStringLiteral("EditProtocolDlg"));
    setWindowTitle(QStringLiteral("Edit protocol"));
    // The dialog deletes itself on close, so it has to be created with new, and a pointer kept by
    // the opener is invalid once Save() or Exit() has closed it.
    setAttribute(Qt::WA_DeleteOnClose);
    EditProtocolTextMemo = new QPlainTextEdit(this);
    EditProtocolTextMemo->setObjectName(QStringLiteral("EditProtocolTextMemo"));
    EditProtocolTextMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    EditProtocolNameEdit = new QLineEdit(this);
    EditProtocolNameEdit->setObjectName(QStringLiteral("EditProtocolNameEdit"));
    // The name is shown but cannot be typed over: Save() writes to name_, so an edited name here
    // would have no effect.
    EditProtocolNameEdit->setEnabled(false);
    EditProtocolSaveButton = DialogButton(QStringLiteral("Save"), this, QStringLiteral("EditProtocolSaveButton"));
    EditProtocolExitButton = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("EditProtocolExitButton"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Protocol name:"), this));
    bottom->addWidget(EditProtocolNameEdit, 1);
    bottom->addStretch();
    bottom->addWidget(EditProtocolSaveButton);
    bottom->addWidget(EditProtocolExitButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(EditProtocolTextMemo);
    layout->addLayout(bottom);
    connect(EditProtocolSaveButton, &QPushButton::clicked, this, [this] { Save(); });
    connect(EditProtocolExitButton, &QPushButton::clicked, this, [this] { Exit(); });
    // Comes after the layout is built; the key and default size belong to this dialog alone and
    // are passed together with the private ini file.
    sizeMemory_.Restore(this, settings().PrivateIniFilename, kEditProtocolKey, kEditProtocolSize);
}

void TEditProtocolDlg::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TEditProtocolDlg::FormShow() {
    // The stored lines are joined with line breaks for the memo, and Save() splits at the same
    // character, so the two have to change together.
    EditProtocolTextMemo->setPlainText(protocols_.GetProtocolText(name_).join(u'\n'));
    EditProtocolNameEdit->setText(name_);
}

void TEditProtocolDlg::Save() {
    // An empty memo splits into one empty string, which the next step removes, so an empty list is
    // saved. A text of a and b with a closing line break splits into a, b and an empty string and
    // is saved as two lines. Just one trailing empty entry goes, so a blank line typed on purpose
    // before the end survives.
    QStringList lines = EditProtocolTextMemo->toPlainText().split(u'\n');
    // The memo's last line break does not make an extra empty line.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // The table as it is now: the protocol may have been deleted or renamed meanwhile.
    protocols_.Open();
    if (!protocols_.SaveProtocolText(lines, name_)) {
        // Nothing is lost: the text stays in the memo for another try.
        ShowMessage(QStringLiteral("Protocol %1 could not be saved!").arg(name_));
        // Returning before close() matters because closing would free the dialog together with the
        // unsaved text.
        return;
    }
    close();
}

void TEditProtocolDlg::Exit() { close(); }

// ================================================================ study-protocol relation

QStringList SortedStudyNames(const QStringList& names) {
    // The first spelling met is the one kept: bone, Bone, lung, Heart gives bone, Heart, lung.
    // Each name is compared with those already kept, so the work grows with the square of the list
    // length.
    QStringList out;
    for (const QString& n : names) {
        bool known = false;
        for (const QString& o : out)
            if (o.compare(n, Qt::CaseInsensitive) == 0) {
                known = true;
                break;
            }
        if (!known) out.append(n);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return out;
}

bool RelationListKey(QStringList* items, int* selected, int key) {
    // The index is checked once against the list, so -1 or an index past the end changes no entry.
    // The key still counts as handled then, and the caller keeps it from the list widget.
    const int s = *selected;
    const bool valid = s >= 0 && s < items->size();
    if (key == Qt::Key_Delete) {
        if (valid) {
            items->removeAt(s);
            *selected = -1;
        }
        return true;
    }
    if (key == Qt::Key_Up) {
        // The top entry has nothing above it and stays put. With A, B, C and index 2 the result is
        // A, C, B. The selection is dropped in either case, so moving an entry two places takes a
        // new selection in between.
        if (valid && s > 0) items->swapItemsAt(s, s - 1);
        *selected = -1;
        return true;
    }
    return false;
}

bool StoreStudyProtocols(StudyProtocols& relation, const QString& studyName, const QStringList& protocols) {
    // Looked up before the slots are assigned, because the lookup loads the stored row into the
    // same relation object and would replace the new protocols. Its answer also decides between
    // update and create at the end.
    const bool exists = relation.GetStudyProtocols(studyName) == 1;
    relation.Studyname = studyName;
    if (protocols.isEmpty()) return false;
    // value(i) gives an empty string past the end of the list. Three protocols therefore fill
    // slots 0 to 2 and blank the rest, which clears names left there by the lookup; entries beyond
    // kProtocols are not stored.
    for (int i = 0; i < StudyProtocols::kProtocols; ++i) relation.Protocol[size_t(i)] = protocols.value(i);
    return exists ? relation.UpdateStudyProtocols(studyName) : relation.CreateStudyProtocols(studyName);
}

TCreateStudyProtocolsDlg::TCreateStudyProtocolsDlg(QWidget* owner)
    : QDialog(owner), relation_(CurrentBackend()) {
    setObjectName(QStringLiteral("CreateStudyProtocolsDlg"));
    setWindowTitle(QStringLiteral("Create/edit study protocol relation"));
    setModal(true);
    CreateStudyProtocolsStudynameComboBox = new QComboBox(this);
    CreateStudyProtocolsStudynameComboBox->setObjectName(QStringLiteral("CreateStudyProtocolsStudynameComboBox"));
    CreateStudyProtocolsProtocolList = MakeListGrid(this, QStringLiteral("CreateStudyProtocolsProtocolList"),
                                                    {QStringLiteral("Protocolname"), QStringLiteral("Date")});
    CreateStudyProtocolsSelectedListBox = new QListWidget(this);
    CreateStudyProtocolsSelectedListBox->setObjectName(QStringLiteral("CreateStudyProtocolsSelectedListBox"));
    CreateStudyProtocolsSelectButton = DialogButton(QStringLiteral("--->"), this,
                                                    QStringLiteral("CreateStudyProtocolsSelectButton"));
    CreateStudyProtocolsDeleteAllButton =
        DialogButton(QStringLiteral("Clear"), this, QStringLiteral("CreateStudyProtocolsDeleteAllButton"));
    CreateStudyProtocolsOkButton = DialogButton(QStringLiteral("Ok"), this,
                                                QStringLiteral("CreateStudyProtocolsOkButton"));
    CreateStudyProtocolsExitButton = DialogButton(QStringLiteral("Exit"), this,
                                                  QStringLiteral("CreateStudyProtocolsExitButton"));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Studyname:"), this));
    top->addWidget(CreateStudyProtocolsStudynameComboBox, 1);
    top->addStretch();
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(CreateStudyProtocolsSelectButton);
    middle->addWidget(CreateStudyProtocolsDeleteAllButton);
    middle->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Selected:"), this));
    right->addWidget(CreateStudyProtocolsSelectedListBox);
    auto* lists = new QHBoxLayout;
    lists->addWidget(CreateStudyProtocolsProtocolList, 3);
    lists->addLayout(middle);
    lists->addLayout(right, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CreateStudyProtocolsOkButton);
    buttons->addWidget(CreateStudyProtocolsExitButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(lists);
    layout->addLayout(buttons);
    resize(922, 660);

    connect(CreateStudyProtocolsStudynameComboBox, &QComboBox::currentIndexChanged, this, [this] { ChangeStudy(); });
    connect(CreateStudyProtocolsSelectButton, &QPushButton::clicked, this, [this] { AddProtocol(); });
    connect(CreateStudyProtocolsDeleteAllButton, &QPushButton::clicked, this, [this] { ClearSelectedProtocols(); });
    connect(CreateStudyProtocolsOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CreateStudyProtocolsExitButton, &QPushButton::clicked, this, [this] { Exit(); });
    // Lets eventFilter() see the keys of the selected list before the list widget uses them
    // itself.
    CreateStudyProtocolsSelectedListBox->installEventFilter(this);

    {
        // Protocols and study names are read once, when the dialog is built. FormShow() fills the
        // widgets from these copies, so a protocol created while the dialog is open does not
        // appear in it.
        Protocol protocols(CurrentBackend());
        if (protocols.GetNbrProtocols() > 0) protocols.GetProtocolList(&items_, &names_);
    }
    QStringList names;
    relation_.GetStudyList(&names);
    studyNames_ = SortedStudyNames(names);
    connect(CreateStudyProtocolsProtocolList, &QTableWidget::cellDoubleClicked, this, [this] { AddProtocol(); });
}

void TCreateStudyProtocolsDlg::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

bool TCreateStudyProtocolsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == CreateStudyProtocolsSelectedListBox && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Handled keys are swallowed: Up would otherwise also move the list's own cursor. Other
        // keys, Down among them, go on to the widget.
        if (key == Qt::Key_Delete || key == Qt::Key_Up) {
            CreateStudyProtocolsSelectedListBoxKeyDown(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TCreateStudyProtocolsDlg::FormShow() {
    QList<QStringList> rows;
    for (const QString& item : items_) {
        // An item holds the name, a tab and the date. One without a tab is taken whole as the
        // name. Rows are added in the order of items_, which AddProtocol() relies on.
        const int tab = item.indexOf(u'\t');
        rows.append({tab < 0 ? item : item.left(tab), TextAfterTab(item)});
    }
    FillGrid(CreateStudyProtocolsProtocolList, rows);
    QComboBox* combo = CreateStudyProtocolsStudynameComboBox;
    {
        // Filled without a change per item; the first name's relation is read once below.
        const QSignalBlocker block(combo);
        combo->clear();
        combo->addItems(studyNames_);
        combo->setCurrentIndex(studyNames_.isEmpty() ? -1 : 0);
    }
    // Called by hand because the blocker kept the combo silent; it also covers an empty study
    // list, where it just clears the selection.
    ChangeStudy();
}

void TCreateStudyProtocolsDlg::ChangeStudy() {
    CreateStudyProtocolsSelectedListBox->clear();
    const QString name = CreateStudyProtocolsStudynameComboBox->currentText();
    if (CreateStudyProtocolsStudynameComboBox->currentIndex() < 0) return;
    // A column the row leaves NULL must not show the previous study name's protocol.
    relation_.Protocol.fill(QString());
    if (relation_.GetStudyProtocols(name) != 1) return;
    for (const QString& p : relation_.Protocol)
        if (!p.isEmpty()) CreateStudyProtocolsSelectedListBox->addItem(p);
}

void TCreateStudyProtocolsDlg::AddProtocol() {
    // The grid row serves as the index into names_, so the grid has to keep the order in which it
    // was filled. Names are appended, and their order in the list becomes the slot order when
    // stored.
    const int row = SelectedGridRow(CreateStudyProtocolsProtocolList);
    if (row < 0 || row >= names_.size()) return;
    CreateStudyProtocolsSelectedListBox->addItem(names_[row]);
}

void TCreateStudyProtocolsDlg::ClearSelectedProtocols() { CreateStudyProtocolsSelectedListBox->clear(); }

QStringList TCreateStudyProtocolsDlg::SelectedProtocols() const {
    QStringList out;
    for (int i = 0; i < CreateStudyProtocolsSelectedListBox->count(); ++i)
        out.append(CreateStudyProtocolsSelectedListBox->item(i)->text());
    return out;
}

void TCreateStudyProtocolsDlg::SetSelected(const QStringList& items, int selected) {
    QListWidget* list = CreateStudyProtocolsSelectedListBox;
    list->clear();
    list->addItems(items);
    if (selected >= 0 && selected < list->count())
        list->setCurrentRow(selected);
    else
        list->clearSelection();
}

void TCreateStudyProtocolsDlg::CreateStudyProtocolsSelectedListBoxKeyDown(int key) {
    QListWidget* list = CreateStudyProtocolsSelectedListBox;
    QStringList items = SelectedProtocols();
    const QListWidgetItem* current = list->currentItem();
    // A list can have a current item that is not selected, as after clearSelection(). Testing both
    // keeps Delete from removing an entry the user does not see marked.
    int selected = current && current->isSelected() ? list->row(current) : -1;
    if (!RelationListKey(&items, &selected, key)) return;
    SetSelected(items, selected);
}

void TCreateStudyProtocolsDlg::Ok() {
    QComboBox* combo = CreateStudyProtocolsStudynameComboBox;
    if (combo->currentIndex() < 0) return;
    // The dialog stays open for the next study name. The list is emptied afterwards, so a second
    // Ok in a row passes an empty list and writes nothing.
    StoreStudyProtocols(relation_, combo->currentText(), SelectedProtocols());
    CreateStudyProtocolsSelectedListBox->clear();
}

// Stores nothing itself: entries not confirmed with Ok are dropped.
void TCreateStudyProtocolsDlg::Exit() { accept(); }

}  // namespace scint
