#include "protocol/protocoldialogs.h"

#include "platform/ini.h"
#include "platform/paths.h"
#include "protocol/processinghost.h"
#include "protocol/protocolengine.h"
#include "protocol/protocolstate.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace scint {

// ---------------------------------------------------------------- protocol viewer

TShowProtocolTextDlg::TShowProtocolTextDlg(QWidget* owner, ProtocolLibrary& library)
    : QDialog(owner), library_(library) {
    setWindowTitle(QStringLiteral("Show protocol text"));
    setFixedSize(757, 669);
    ShowProtocolTextProtocolComboBox = new QComboBox(this);
    ShowProtocolTextProtocolTextListBox = new QListWidget(this);
    ExitButton = new QPushButton(QStringLiteral("Exit"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Protocol name:"), this));
    layout->addWidget(ShowProtocolTextProtocolComboBox);
    layout->addWidget(new QLabel(QStringLiteral("Protocol text:"), this));
    layout->addWidget(ShowProtocolTextProtocolTextListBox, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ExitButton);
    layout->addLayout(row);
    connect(ExitButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ShowProtocolTextProtocolComboBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { SelectProtocol(index); });
    names_ = library_.ProtocolNames();
}

void TShowProtocolTextDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TShowProtocolTextDlg::FormShow() {
    const QSignalBlocker block(ShowProtocolTextProtocolComboBox);
    ShowProtocolTextProtocolComboBox->clear();
    ShowProtocolTextProtocolComboBox->addItem(QString());
    ShowProtocolTextProtocolComboBox->addItems(names_);
    ShowProtocolTextProtocolComboBox->setCurrentIndex(0);
    ShowProtocolTextProtocolTextListBox->clear();
}

void TShowProtocolTextDlg::SelectProtocol(int index) {
    ShowProtocolTextProtocolTextListBox->clear();
    if (index < 1 || index > names_.size()) return;
    QStringList lines;
    if (library_.LoadProtocolText(names_.at(index - 1), &lines))
        ShowProtocolTextProtocolTextListBox->addItems(lines);
}

void ShowProtocolText(QWidget* owner, ProtocolLibrary& library) {
    TShowProtocolTextDlg dlg(owner, library);
    dlg.exec();
}

// ---------------------------------------------------------------- user message

TGetUserMessageDlg::TGetUserMessageDlg(QWidget* owner) : ProtocolLockedDialog(owner) {
    setWindowTitle(QStringLiteral("Create user message"));
    resize(575, 129);
    CreateUserMessageEdit = new QLineEdit(this);
    CreateUserMessageEdit->setMaxLength(kMaxProtocolText);
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    OkButton->setDefault(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Message:"), CreateUserMessageEdit);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(OkButton);
    row->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(row);
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

bool TGetUserMessageDlg::Locked() const { return protocolstate().protcreat != 0; }

void TGetUserMessageDlg::Ok() {
    RecordProtocolLine(CreateUserMessageEdit->text().left(kMaxProtocolText));
    accept();
}

void TGetUserMessageDlg::Cancel() { reject(); }

void GetUserMessage(QWidget* owner, ProcessingHost& host) {
    if (ProtocolRecording()) {
        TGetUserMessageDlg dlg(owner);
        dlg.exec();
    } else if (ProtocolReplaying()) {
        QString message;
        if (ReadProtocolText(&message)) host.SetCaption(message);
    }
}

// ---------------------------------------------------------------- function overview

std::optional<QUrl> FunctionOverviewSource(const QString& address) {
    const QUrl url(address);
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // "file://C:/scint/x.htm" puts the drive in the host part; "file:///C:/..." in the path.
    QString path = url.path();
    if (!url.host().isEmpty()) path = url.host() + QLatin1Char(':') + path;
    if (path.size() > 2 && path.at(0) == QLatin1Char('/') && path.at(2) == QLatin1Char(':')) path.remove(0, 1);
    const std::optional<QString> local = MapPath(path);
    if (!local || !QFileInfo(*local).isAbsolute()) return std::nullopt;
    return QUrl::fromLocalFile(*local);
}

TFunctionOverviewForm::TFunctionOverviewForm(QWidget* owner, const QString& iniPath)
    : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("FunctionOverview"));
    resize(810, 871);
    WebBrowser1 = new QTextBrowser(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WebBrowser1);
    const QString address = IniFile(iniPath)
                                .ReadString(QStringLiteral("scint"), QStringLiteral("scintfunctionsURL"),
                                            QStringLiteral("file://C:/scint/scintfunctions.htm"))
                                .left(255);
    if (const std::optional<QUrl> source = FunctionOverviewSource(address))
        WebBrowser1->setSource(*source);
    else
        WebBrowser1->setPlainText(QStringLiteral("Unable to show %1").arg(address));
}

}  // namespace scint
