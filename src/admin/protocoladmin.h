#pragma once
// Protocol administration: naming a protocol when its recording starts, editing a stored
// protocol's text, and the relation of study names to the up to ten protocols offered for
// every study of that name.
#include "platform/dialogsize.h"
#include "store/protocol.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace scint {

// ---- creating a protocol row

enum class NewProtocolResult {
    Created,   // the row exists (new, or an existing one the user agreed to overwrite)
    Declined,  // a protocol of that name exists and the user said No
    Failed,    // the store refused the row
};

// Creates the protocol's row; an existing name is overwritten only when confirm (asked with
// the name) answers true. The existing row keeps its text until the recording is saved.
NewProtocolResult CreateNewProtocol(Protocol& protocols, const QString& name,
                                    const std::function<bool(const QString& name)>& confirm);

// "Create processing protocol": names the protocol a recording is about to make. Ok creates
// its row and begins the recording with the line ";name"; the caller then starts recording.
class TCreateProtocolDlg : public QDialog {
public:
    explicit TCreateProtocolDlg(QWidget* owner);

    void FormShow();
    void Ok();
    void Cancel();

    // The name typed, read by the caller after the dialog closed.
    QString ProtocolName;
    // True after Ok created the row.
    bool Created() const { return created_; }

    QLabel* CreateProrocolNameText = nullptr;
    QLineEdit* CreateProtocolNameEdit = nullptr;
    QPushButton* CreateProtocolOkButton = nullptr;
    QPushButton* CreateProtocolCancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    Protocol protocols_;
    bool created_ = false;
};

// "Edit protocol": a stored protocol's text in a memo, saved back as typed. Shown without
// waiting; it frees itself when it closes.
class TEditProtocolDlg : public QDialog {
public:
    TEditProtocolDlg(QWidget* owner, const QString& protocolName);

    void FormShow();
    void Save();
    void Exit();

    QPlainTextEdit* EditProtocolTextMemo = nullptr;
    QLineEdit* EditProtocolNameEdit = nullptr;
    QPushButton* EditProtocolSaveButton = nullptr;
    QPushButton* EditProtocolExitButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    Protocol protocols_;
    QString name_;
    DialogSizeMemory sizeMemory_;
};

// ---- study-protocol relation

// The study names of the study table, each once (names that differ only in case are one),
// ordered without regard to case.
QStringList SortedStudyNames(const QStringList& names);

// A key in the list of a relation's protocols: Delete removes the selected entry, Up moves it
// one place up. *selected is the selected index (-1 for none) and becomes -1 after Up (the
// list has no selection then). True when the key was one of the two.
bool RelationListKey(QStringList* items, int* selected, int key);

// The Ok of the relation dialog: the first ten entries become Protocol1..Protocol10 (the
// slots after the last entry empty) and are written as an update of an existing relation or
// a new one. An empty list writes nothing (false).
bool StoreStudyProtocols(StudyProtocols& relation, const QString& studyName, const QStringList& protocols);

// "Create/edit study protocol relation".
class TCreateStudyProtocolsDlg : public QDialog {
public:
    explicit TCreateStudyProtocolsDlg(QWidget* owner);

    void FormShow();
    void ChangeStudy();
    void AddProtocol();
    void ClearSelectedProtocols();
    void CreateStudyProtocolsSelectedListBoxKeyDown(int key);
    void Ok();
    void Exit();

    QStringList SelectedProtocols() const;
    const QStringList& StudyNames() const { return studyNames_; }

    QComboBox* CreateStudyProtocolsStudynameComboBox = nullptr;
    QTableWidget* CreateStudyProtocolsProtocolList = nullptr;
    QListWidget* CreateStudyProtocolsSelectedListBox = nullptr;
    QPushButton* CreateStudyProtocolsSelectButton = nullptr;
    QPushButton* CreateStudyProtocolsDeleteAllButton = nullptr;
    QPushButton* CreateStudyProtocolsOkButton = nullptr;
    QPushButton* CreateStudyProtocolsExitButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetSelected(const QStringList& items, int selected);

    QStringList items_;
    QStringList names_;
    StudyProtocols relation_;
    QStringList studyNames_;
};

}  // namespace scint
