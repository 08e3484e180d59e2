#include "admin/createdatasetdlg.h"

#include "admin/messagedlg.h"
#include "platform/dialogsize.h"
#include "platform/messages.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/current.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <unistd.h>

namespace scint {

namespace {

const QString kSizeKey = QStringLiteral("CreateDataset");
const QSize kDesignedSize(279, 140);

}  // namespace

bool IsStudyHeaderName(const QString& name) {
    QString n = name;
    while (n.endsWith(QLatin1Char(' '))) n.chop(1);
    return n == kStudyHeaderName;
}

bool RefusesStudyHeaderName(const QString& name) {
    if (!IsStudyHeaderName(name)) return false;
    // The study header holds the study's blocks and registers: a result written over it
    // would destroy the study.
    ShowMessage(QStringLiteral("Dataset %1 is the study header and cannot be overwritten!").arg(name));
    return true;
}

bool IsInputName(const QString& result, const QStringList& inputs) {
    for (const QString& input : inputs)
        if (!input.isEmpty() && input.trimmed() == result.trimmed()) return true;
    return false;
}

bool IsOwnInput(const QString& result, const QStringList& inputs) {
    if (!IsInputName(result, inputs)) return false;
    ShowMessage(QStringLiteral("Dataset %1 is an input of this function and cannot be overwritten!").arg(result));
    if (ProtocolReplaying()) StopRunningProtocol();
    return true;
}

TCreateDatasetDlg::TCreateDatasetDlg(QWidget* owner, QString* name, int datasetType, int mode, StagedDataset* stage,
                                     const QStringList& inputs)
    : QDialog(owner), dataset_(CurrentBackend()), name_(name), type_(datasetType), mode_(mode), stage_(stage),
      inputs_(inputs) {
    Init();
}

void TCreateDatasetDlg::Init() {
    setObjectName(QStringLiteral("CreateDatasetDlg"));
    setWindowTitle(QStringLiteral("Create dataset"));
    setModal(true);

    CreateDatasetNameLabel = new QLabel(QStringLiteral("Dataset name:"), this);
    CreateDatasetNameLabel->setObjectName(QStringLiteral("CreateDatasetNameLabel"));
    CreateDatasetNameLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    CreateDatasetNameEdit = new QLineEdit(this);
    CreateDatasetNameEdit->setObjectName(QStringLiteral("CreateDatasetNameEdit"));
    CreateDatasetNameEdit->setMaxLength(kDatasetNameLength);
    CreateDatasetOkButton = new QPushButton(QStringLiteral("Ok"), this);
    CreateDatasetOkButton->setObjectName(QStringLiteral("CreateDatasetOkButton"));
    CreateDatasetOkButton->setDefault(true);
    CreateDatasetCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CreateDatasetCancelButton->setObjectName(QStringLiteral("CreateDatasetCancelButton"));
    CreateDatasetCancelButton->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(CreateDatasetNameLabel, 0, 0);
    grid->addWidget(CreateDatasetNameEdit, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CreateDatasetOkButton);
    buttons->addWidget(CreateDatasetCancelButton);
    grid->addLayout(buttons, 1, 0, 1, 2);
    connect(CreateDatasetOkButton, &QPushButton::clicked, this, &TCreateDatasetDlg::Ok);
    connect(CreateDatasetCancelButton, &QPushButton::clicked, this, &TCreateDatasetDlg::Cancel);

    static const int kOverwriteOfMode[] = {0, 1, 0, 1};
    if (mode_ >= 0 && mode_ <= 3) overwrite_ = kOverwriteOfMode[mode_];

    const ProtocolState& ps = protocolstate();
    if (ps.protocol && (mode_ == 0 || mode_ == 1)) {
        // The recorded name is the whole line, blanks included; an empty line keeps the
        // proposal. With no line left the replay has been stopped and nothing is created.
        if (!ReadProtocolText(name_, kDatasetNameLength)) {
            handle_ = -1;
            decided_ = true;
        }
    }
    if (ps.protocol || ps.protcreat) overwrite_ = 1;
    if (!decided_ && (ps.protocol || mode_ >= 2)) {
        Create(1);
        decided_ = true;
    }

    sizeMemory_.Restore(this, settings().PrivateIniFilename, kSizeKey, kDesignedSize);
}

bool TCreateDatasetDlg::NeedsShow() const {
    return !decided_ && (mode_ == 0 || mode_ == 1) && !protocolstate().protocol;
}

int TCreateDatasetDlg::exec() {
    if (decided_) return QDialog::Rejected;
    return QDialog::exec();
}

void TCreateDatasetDlg::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TCreateDatasetDlg::FormShow() {
    CreateDatasetNameEdit->setText(*name_);
    CreateDatasetNameEdit->setFocus();
}

int TCreateDatasetDlg::Create(int overwrite) {
    if (RefusesStudyHeaderName(*name_)) {
        handle_ = -2;
        return handle_;
    }
    // Reopening an input for writing would retype it and lose what the result is made from.
    if (IsOwnInput(*name_, inputs_)) {
        handle_ = -2;
        return handle_;
    }
    StagedDataset none;
    StagedDataset* stage = stage_ ? stage_ : &none;
    handle_ = dataset_.StageDataset(current().CurStudyID, *name_, type_, overwrite, stage);
    if (handle_ >= 0) CopyStudyHdr(handle_);
    return handle_;
}

void TCreateDatasetDlg::Ok() {
    *name_ = CreateDatasetNameEdit->text();
    const int result = Create(overwrite_);
    if (result >= 0) {
        if (ProtocolRecording()) RecordProtocolLine(*name_);
        accept();
        return;
    }
    if (result == -1 && !IsStudyHeaderName(*name_)) {
        if (MessageDlg(this, QStringLiteral("Ok to overwrite ?"), QStringLiteral("Dataset exist!"), 1) != 1) {
            handle_ = -1;  // "No": the user types another name or cancels
            return;
        }
        Create(1);
        accept();
        return;
    }
    // Any other failure has been told with its cause by the catalogue (the data folder missing,
    // full or not writable, no Dataset ID issued): the dialog stays open with the code in the
    // handle and the name as typed, so that the same Ok works once the cause is mended.
}

void TCreateDatasetDlg::Cancel() {
    handle_ = -1;
    if (!protocolstate().protcreat) QDialog::reject();
}

// Esc counts as Cancel: while recording it does not close the dialog.
void TCreateDatasetDlg::reject() { Cancel(); }

void TCreateDatasetDlg::closeEvent(QCloseEvent* event) {
    // The close box always closes, and hands back no file.
    if (result() != QDialog::Accepted) handle_ = -1;
    QDialog::reject();
    event->accept();
}

bool TCreateDatasetDlg::CopyStudyHdr(int fd) {
    return CopyStudyHeaderBlocks(dataset_, current().CurStudyID, fd, *name_, type_, &fileVer_);
}

bool CopyStudyHeaderBlocks(Dataset& catalogue, const QString& studyId, int fd, const QString& name, int type,
                           int* fileVer) {
    DatasetFile header;
    if (catalogue.GetDataset(studyId, kStudyHeaderName, &header) < 0 || !header.isOpen()) return false;
    QByteArray blocks(HDROFFSET, '\0');
    if (::pread(header.fd(), blocks.data(), size_t(blocks.size()), 0) != HDROFFSET) return false;
    DatasetBlocks b;
    if (!ReadBlocks(header.fd(), &b)) return false;
    header.close();

    if (fileVer) *fileVer = b.fileVer;
    b.header.name = name.left(kDatasetNameLength);
    b.header.type = uint8_t(type & 0xFF);
    if (!WriteBytesAt(fd, blocks, 0)) return false;
    // The header goes in the layout of the version text that was copied with the blocks.
    if (::lseek(fd, HDROFFSET, SEEK_SET) != HDROFFSET) return false;
    const bool written = WriteHeader(fd, &b.header, b.fileVer);
    ::lseek(fd, 0, SEEK_SET);
    return written;
}

}  // namespace scint
