#pragma once
// The protocol viewer, the user-message dialog of interactive steps and the function
// overview page.
#include "protocol/scratchpaddialogs.h"

#include <QDialog>
#include <QUrl>
#include <QWidget>
#include <optional>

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

// The local file the function overview shows for an ini address ("file://C:/scint/..." is
// under $SCINT_HOME). nullopt for an address that is not a usable local file.
std::optional<QUrl> FunctionOverviewSource(const QString& address);

// "FunctionOverview": the function overview page named by ini [scint] scintfunctionsURL.
class TFunctionOverviewForm : public QWidget {
public:
    TFunctionOverviewForm(QWidget* owner, const QString& iniPath);

    QTextBrowser* WebBrowser1 = nullptr;
};

}  // namespace scint
