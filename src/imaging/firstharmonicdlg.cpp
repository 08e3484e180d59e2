/*
 * Asks for the two result names and passes them to CreateFirstHarmonicImages, which does the
 * checking and the writing. Shown to the user, it starts from the default names and records them
 * once the images exist; in a replay the constructor takes the names from the protocol and
 * created_ tells the caller how it went.
 */
#include "imaging/firstharmonicdlg.h"

#include "protocol/protocolstate.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace scint {

TCreateFHImagesDlg::TCreateFHImagesDlg(QWidget* owner, Image* image, const QString& source)
    : ProtocolLockedDialog(owner), image_(image), source_(source) {
    setObjectName(QStringLiteral("CreateFHImagesDlg"));
    setWindowTitle(QStringLiteral("Create first harmonic images from gated first pass"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    CreateFHImagesAmplEdit = new QLineEdit(this);
    CreateFHImagesAmplEdit->setObjectName(QStringLiteral("CreateFHImagesAmplEdit"));
    // Matches the 16 characters by which CreateFirstHarmonicImages tells the two names apart.
    CreateFHImagesAmplEdit->setMaxLength(16);
    CreateFHImagesPhaseEdit = new QLineEdit(this);
    CreateFHImagesPhaseEdit->setObjectName(QStringLiteral("CreateFHImagesPhaseEdit"));
    CreateFHImagesPhaseEdit->setMaxLength(16);
    CreateFHImagesOkButton = new QPushButton(QStringLiteral("Ok"), this);
    CreateFHImagesOkButton->setObjectName(QStringLiteral("CreateFHImagesOkButton"));
    CreateFHImagesOkButton->setDefault(true);
    CreateFHImagesCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CreateFHImagesCancelButton->setObjectName(QStringLiteral("CreateFHImagesCancelButton"));
    // Keeps Cancel from becoming the button that Enter presses when it has the focus.
    CreateFHImagesCancelButton->setAutoDefault(false);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Amplitude image name:"), CreateFHImagesAmplEdit);
    form->addRow(QStringLiteral("Phase image name:"), CreateFHImagesPhaseEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CreateFHImagesOkButton);
    buttons->addWidget(CreateFHImagesCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(CreateFHImagesOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CreateFHImagesCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    if (ProtocolReplaying() && image_) {
        FirstHarmonicArgs args;
        // The images are attempted only when both names could be read; created_ is false if either
        // part fails.
        created_ = args.Replay() && CreateFirstHarmonicImages(this, *image_, source_, args);
    }
}

bool TCreateFHImagesDlg::Locked() const { return ProtocolRecording(); }

void TCreateFHImagesDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

// Runs at each show event, so names typed before the dialog was hidden are replaced by the
// defaults.
void TCreateFHImagesDlg::FormShow() {
    const FirstHarmonicArgs defaults;
    CreateFHImagesAmplEdit->setText(defaults.amplitude);
    CreateFHImagesPhaseEdit->setText(defaults.phase);
}

void TCreateFHImagesDlg::Ok() {
    FirstHarmonicArgs args;
    args.amplitude = CreateFHImagesAmplEdit->text();
    args.phase = CreateFHImagesPhaseEdit->text();
    // An empty name leaves the dialog open without a message.
    if (args.amplitude.isEmpty() || args.phase.isEmpty() || !image_) return;
    if (!CreateFirstHarmonicImages(this, *image_, source_, args)) return;
    created_ = true;
    // Recorded after success, so a refused attempt adds nothing to the protocol. Lines gives the
    // amplitude first, the order in which Replay reads.
    for (const QString& line : args.Lines()) RecordProtocolLine(line);
    accept();
}

void TCreateFHImagesDlg::Cancel() {
    if (!ProtocolRecording()) reject();
}

}  // namespace scint
