#pragma once
// The protocol viewer, the user-message dialog of interactive steps and the function
// overview page.
#include "protocol/scratchpaddialogs.h"

#include <QDialog>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextBrowser;

namespace scint {

class ProcessingHost;
class ProtocolLibrary;

// "Show protocol text": pick a protocol, see its lines.
class TShowProtocolTextDlg : public QDialog {
public:
    TShowProtocolTextDlg(QWidget* owner, ProtocolLibrary& library);

    void FormShow();
    void SelectProtocol(int index);

    QComboBox* ShowProtocolTextProtocolComboBox = nullptr;
    QListWidget* ShowProtocolTextProtocolTextListBox = nullptr;
    QPushButton* ExitButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    ProtocolLibrary& library_;
    QStringList names_;
};

// The window's "Show protocol text".
void ShowProtocolText(QWidget* owner, ProtocolLibrary& library);

// "Create user message": the instruction the author leaves for the user of an interactive
// step. While recording it cannot be left without Ok, so the line is always written.
class TGetUserMessageDlg : public ProtocolLockedDialog {
public:
    explicit TGetUserMessageDlg(QWidget* owner);

    void Ok();
    void Cancel();

    QLineEdit* CreateUserMessageEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool Locked() const override;
};

// The user-message line of an interactive step: recorded from the dialog while recording;
// while replaying the recorded line becomes the window's caption.
void GetUserMessage(QWidget* owner, ProcessingHost& host);

// The protocol function overview: a page made from the function-code table that the replay
// itself goes by, so the overview and the program cannot tell different stories.
QString FunctionOverviewHtml();
// A menu item's name as words ("SelectStaticImagesMenu" -> "Select static images").
QString ItemWords(const QString& item);

// "FunctionOverview": the window of the protocol function overview.
class TFunctionOverviewForm : public QWidget {
public:
    explicit TFunctionOverviewForm(QWidget* owner);

    // Shows a page; without one the window says so instead of staying blank.
    void ShowPage(const QString& html);

    QTextBrowser* WebBrowser1 = nullptr;
};

}  // namespace scint
