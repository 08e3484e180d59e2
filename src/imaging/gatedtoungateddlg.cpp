/*
 * Collects the name, count and interval text for adding up gate intervals, and passes them to
 * ConvertGatedToUngated with the image the caller opened. CreateImages does this work on both
 * paths: Ok calls it with what was typed, and the constructor calls it during a replay with the
 * recorded lines. A successful run while recording writes the same lines that a replay reads. The
 * outcome is kept in created_, which the caller reads afterwards.
 */
#include "imaging/gatedtoungateddlg.h"

#include "platform/numbers.h"
#include "protocol/protocolstate.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace scint {

TGatedToUngatedDlg::TGatedToUngatedDlg(QWidget* owner, Image* image, const QString& path, const QString& source)
    : ProtocolLockedDialog(owner), image_(image), path_(path), source_(source) {
    setObjectName(QStringLiteral("GatedToUngatedDlg"));
    setWindowTitle(QStringLiteral("Convert gated to ungated"));
    // The title bar gets no close button, so the dialog is left through its own buttons or keys.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    GatedToUngatedStartIntervalEdit = new QLineEdit(this);
    GatedToUngatedStartIntervalEdit->setObjectName(QStringLiteral("GatedToUngatedStartIntervalEdit"));
    GatedToUngatedNbrIntervalsEdit = new QLineEdit(this);
    GatedToUngatedNbrIntervalsEdit->setObjectName(QStringLiteral("GatedToUngatedNbrIntervalsEdit"));
    GatedToUngatedNbrIntervalsEdit->setMaxLength(3);
    GatedToUngatedDatasetNameEdit = new QLineEdit(this);
    GatedToUngatedDatasetNameEdit->setObjectName(QStringLiteral("GatedToUngatedDatasetNameEdit"));
    GatedToUngatedDatasetNameEdit->setMaxLength(16);
    GatedToUngatedOkButton = new QPushButton(QStringLiteral("Ok"), this);
    GatedToUngatedOkButton->setObjectName(QStringLiteral("GatedToUngatedOkButton"));
    GatedToUngatedOkButton->setDefault(true);
    GatedToUngatedCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    GatedToUngatedCancelButton->setObjectName(QStringLiteral("GatedToUngatedCancelButton"));
    // Cancel does not become the default button when it has the focus, so Enter still means Ok.
    GatedToUngatedCancelButton->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Start interval:"), this), 0, 0);
    grid->addWidget(GatedToUngatedStartIntervalEdit, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("( or interval number 1,2,7,8 )"), this), 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Number og intervals:"), this), 1, 0);
    grid->addWidget(GatedToUngatedNbrIntervalsEdit, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Dataset name:"), this), 2, 0);
    grid->addWidget(GatedToUngatedDatasetNameEdit, 2, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(GatedToUngatedOkButton);
    buttons->addWidget(GatedToUngatedCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    connect(GatedToUngatedOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(GatedToUngatedCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    // Comes last because CreateImages needs image_, path_ and source_. Nothing is accepted here,
    // so Created() is the only sign of success.
    if (ProtocolReplaying()) created_ = CreateImages();
}

bool TGatedToUngatedDlg::Locked() const { return ProtocolRecording(); }

// An empty name returns false without a message; count and intervals are judged later by
// GateIntervals. Start "3" with count 4 adds intervals 3, 4, 5 and 6, while "1,2,7,8" with count 3
// adds 1, 2 and 7.
bool TGatedToUngatedDlg::CreateImages() {
    if (!image_) return false;
    GatedToUngatedArgs args;
    if (ProtocolReplaying()) {
        if (!args.Replay()) return false;
    } else {
        args.newname = GatedToUngatedDatasetNameEdit->text();
        if (args.newname.isEmpty()) return false;
        args.count = CToInt(GatedToUngatedNbrIntervalsEdit->text());
        args.intervals = GatedToUngatedStartIntervalEdit->text();
    }
    if (!ConvertGatedToUngated(this, *image_, path_, source_, args)) return false;
    // Recorded only after the result is written, so a refused attempt leaves no lines behind and
    // the user can correct the entries and press Ok again.
    if (ProtocolRecording())
        for (const QString& line : args.Lines()) RecordProtocolLine(line);
    return true;
}

void TGatedToUngatedDlg::Ok() {
    if (!CreateImages()) return;
    created_ = true;
    accept();
}

// Ignored while recording, since the step would otherwise end without its three lines.
void TGatedToUngatedDlg::Cancel() {
    if (!ProtocolRecording()) reject();
}

}  // namespace scint
