#include "imaging/vpratiodlg.h"

#include "platform/numbers.h"
#include "protocol/protocolstate.h"
#include "quantitation/studydatasets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace scint {

TCreateVPRatioImagesDlg::TCreateVPRatioImagesDlg(QWidget* owner, const QList<int>& types, int subcode)
    : ProtocolLockedDialog(owner), types_(types) {
    setObjectName(QStringLiteral("CreateVPRatioImagesDlg"));
    setWindowTitle(QStringLiteral("Create V/P ratio images"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto combo = [this](QComboBox** c, const char* name) {
        *c = new QComboBox(this);
        (*c)->setObjectName(QLatin1String(name));
    };
    combo(&CreateVPRatioImageVentilationCombo, "CreateVPRatioImageVentilationCombo");
    combo(&CreateVPRatioImagePerfusionCombo, "CreateVPRatioImagePerfusionCombo");
    combo(&CreateVPRatioImageCTCombo, "CreateVPRatioImageCTCombo");
    auto edit = [this](QLineEdit** e, const char* name) {
        *e = new QLineEdit(this);
        (*e)->setObjectName(QLatin1String(name));
    };
    edit(&CreateVPRatioImageVPDatasetNameEdit, "CreateVPRatioImageVPDatasetNameEdit");
    CreateVPRatioImageVPDatasetNameEdit->setMaxLength(16);
    edit(&CreateVPRatioImageCutOffLevelEdit, "CreateVPRatioImageCutOffLevelEdit");
    edit(&CreateVPRatioImageMaximumEdit, "CreateVPRatioImageMaximumEdit");
    CreateVPRatioImageOkButton = new QPushButton(QStringLiteral("Ok"), this);
    CreateVPRatioImageOkButton->setObjectName(QStringLiteral("CreateVPRatioImageOkButton"));
    CreateVPRatioImageOkButton->setDefault(true);
    CreateVPRatioImageCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CreateVPRatioImageCancelButton->setObjectName(QStringLiteral("CreateVPRatioImageCancelButton"));
    CreateVPRatioImageCancelButton->setAutoDefault(false);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Ventilation:"), CreateVPRatioImageVentilationCombo);
    form->addRow(QStringLiteral("Perfusion:"), CreateVPRatioImagePerfusionCombo);
    form->addRow(QStringLiteral("CT:"), CreateVPRatioImageCTCombo);
    form->addRow(QStringLiteral("V/P dataset name:"), CreateVPRatioImageVPDatasetNameEdit);
    auto* cutoff = new QHBoxLayout;
    cutoff->addWidget(CreateVPRatioImageCutOffLevelEdit);
    cutoff->addWidget(new QLabel(QStringLiteral("% off max"), this));
    form->addRow(QStringLiteral("Cut off level:"), cutoff);
    form->addRow(QStringLiteral("Maximum:"), CreateVPRatioImageMaximumEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CreateVPRatioImageOkButton);
    buttons->addWidget(CreateVPRatioImageCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(CreateVPRatioImageOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CreateVPRatioImageCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    if (ProtocolReplaying()) {
        VPRatioArgs args;
        created_ = args.Replay(subcode) && CreateVPRatioImages(this, args);
    }
}

bool TCreateVPRatioImagesDlg::Locked() const { return ProtocolRecording() || ProtocolReplaying(); }

void TCreateVPRatioImagesDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

void TCreateVPRatioImagesDlg::FormShow() {
    const QStringList names = StudyDatasetNames(types_);
    for (QComboBox* c : {CreateVPRatioImageVentilationCombo, CreateVPRatioImagePerfusionCombo, CreateVPRatioImageCTCombo}) {
        c->clear();
        if (c == CreateVPRatioImageCTCombo) c->addItem(QString());
        c->addItems(names);
        c->setCurrentIndex(0);
    }
    const VPRatioArgs defaults;
    CreateVPRatioImageVPDatasetNameEdit->setText(QStringLiteral("V/P"));
    CreateVPRatioImageCutOffLevelEdit->setText(QString::number(defaults.cutoff));
    CreateVPRatioImageMaximumEdit->setText(QString::number(defaults.maximum));
}

void TCreateVPRatioImagesDlg::Ok() {
    VPRatioArgs args;
    args.ventilation = CreateVPRatioImageVentilationCombo->currentText();
    args.perfusion = CreateVPRatioImagePerfusionCombo->currentText();
    args.ct = CreateVPRatioImageCTCombo->currentText();
    args.newname = CreateVPRatioImageVPDatasetNameEdit->text();
    if (args.newname.isEmpty()) return;
    args.cutoff = CToInt(CreateVPRatioImageCutOffLevelEdit->text());
    args.maximum = CToInt(CreateVPRatioImageMaximumEdit->text());
    if (!CreateVPRatioImages(this, args)) return;
    created_ = true;
    for (const QString& line : args.Lines()) RecordProtocolLine(line);
    accept();
}

void TCreateVPRatioImagesDlg::Cancel() {
    if (!ProtocolRecording() && !ProtocolReplaying()) reject();
}

}  // namespace scint
