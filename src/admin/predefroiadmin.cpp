/*
 * Turns datasets of the current study into named predefined ROIs. The dialog's constructor reads
 * the dataset IDs once, FormShow fills the combo box from them, and Ok hands the chosen ID and the
 * typed name to StorePredefROI. That function maps the ID to a file through the catalogue and lets
 * PredefROI create the entry. The dialog stays open after Ok, so several ROIs can be made in a
 * row.
 */
#include "admin/predefroiadmin.h"

#include "store/current.h"
#include "store/datasetfile.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace scint {

namespace {
constexpr int kROIType = 10;
}

// False covers an empty name or ID, a dataset without a file name and a refusal by
// CreatePredefROI, whose success value is 0; the caller cannot tell these apart.
bool StorePredefROI(Dataset& catalogue, PredefROI& rois, const QString& datasetId, const QString& name) {
    if (name.isEmpty() || datasetId.isEmpty()) return false;
    const QString path = catalogue.GetFilename(datasetId, 0);
    if (path.isEmpty()) return false;
    return rois.CreatePredefROI(name, path, 1) == 0;
}

TCreatePredefROIDlg::TCreatePredefROIDlg(QWidget* owner)
    : QDialog(owner), dataset_(CurrentBackend(), {kROIType}), rois_(CurrentBackend()) {
    setObjectName(QStringLiteral("CreatePredefROIDlg"));
    setWindowTitle(QStringLiteral("Create predefined ROI"));
    setModal(true);
    CreatePredefROICombo = new QComboBox(this);
    CreatePredefROICombo->setObjectName(QStringLiteral("CreatePredefROICombo"));
    CreatePredefROINameEdit = new QLineEdit(this);
    CreatePredefROINameEdit->setObjectName(QStringLiteral("CreatePredefROINameEdit"));
    // The predefined-ROI table keeps names of at most 31 characters.
    CreatePredefROINameEdit->setMaxLength(31);
    CreatePredefROIOkButton = new QPushButton(QStringLiteral("Ok"), this);
    CreatePredefROIOkButton->setObjectName(QStringLiteral("CreatePredefROIOkButton"));
    CreatePredefROIExitButton = new QPushButton(QStringLiteral("Exit"), this);
    CreatePredefROIExitButton->setObjectName(QStringLiteral("CreatePredefROIExitButton"));
    // With auto-default off, Enter does not press Exit while a name is being typed.
    CreatePredefROIExitButton->setAutoDefault(false);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("ROI dataset name:"), CreatePredefROICombo);
    form->addRow(QStringLiteral("Predefined ROI name:"), CreatePredefROINameEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CreatePredefROIOkButton);
    buttons->addWidget(CreatePredefROIExitButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(CreatePredefROIOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CreatePredefROIExitButton, &QPushButton::clicked, this, [this] { Exit(); });
    setFixedSize(305, 180);

    // The study is taken at construction; a later change of the current study does not alter this
    // dialog's list.
    const QString study = current().CurStudyID;
    if (dataset_.GetNbrDataset(study) > 0) dataset_.GetDatasetList(study, &items_, &ids_, 0);
}

void TCreatePredefROIDlg::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TCreatePredefROIDlg::FormShow() {
    // Cleared first because each show runs this again and would otherwise double the entries.
    CreatePredefROICombo->clear();
    // Entry i of the box stands for ids_[i], and Ok depends on that, so the box must not be sorted
    // or have entries left out.
    for (const QString& id : ids_) CreatePredefROICombo->addItem(dataset_.GetDatasetname(id));
    if (!ids_.isEmpty()) CreatePredefROICombo->setCurrentIndex(0);
}

void TCreatePredefROIDlg::Ok() {
    const int index = CreatePredefROICombo->currentIndex();
    const QString name = CreatePredefROINameEdit->text();
    // currentIndex() is -1 for an empty box, as when the study has no matching dataset.
    if (index < 0 || index >= ids_.size() || name.isEmpty()) return;
    // On failure the typed name stays in the field, so the user can change it and try again.
    if (!StorePredefROI(dataset_, rois_, ids_[index], name)) return;
    // Ready for the next ROI.
    CreatePredefROINameEdit->clear();
}

// Nothing is left to save here, since each ROI was stored by its own press of Ok.
void TCreatePredefROIDlg::Exit() { accept(); }

}  // namespace scint
