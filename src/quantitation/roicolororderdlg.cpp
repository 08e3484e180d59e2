/*
 * Lets the user assign a color index to each of 16 ROI positions and keeps the choice as one
 * formatted line in the private ini file. Showing the dialog refills the combos from that file; Ok
 * turns their positions back into a line, stores it and then records it as a protocol step. The
 * replay function takes such a line, checks it strictly and stores it under the same key without
 * opening the dialog.
 */
#include "quantitation/roicolororderdlg.h"

#include "platform/dialogparts.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "store/config.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace scint {

namespace {
// Reading, Ok and the replay share this section and key, so a replayed order is what the dialog
// shows next.
const QString kSection = QStringLiteral("ROI");
const QString kKey = QStringLiteral("overlaycolororder");
}  // namespace

TSetROIOverlayColorOrderDlg::TSetROIOverlayColorOrderDlg(QWidget* owner) : ProtocolLockedDialog(owner) {
    setWindowTitle(QStringLiteral("Set ROI overlay color order"));
    setObjectName(QStringLiteral("SetROIOverlayColorOrderDlg"));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Index"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Color"), this), 0, 1);
    // Row 0 holds the headings, so array element k sits in grid row k + 1 and carries the label
    // and object name number k + 1.
    for (int k = 0; k < 16; ++k) {
        grid->addWidget(new QLabel(QStringLiteral("%1:").arg(k + 1), this), k + 1, 0);
        auto* combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("SetROIOverlayColorOrderComboBox%1").arg(k + 1));
        SetROIOverlayColorOrderComboBox[k] = combo;
        grid->addWidget(combo, k + 1, 1);
    }
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    OkButton->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(ButtonRow(OkButton, CancelButton));
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

bool TSetROIOverlayColorOrderDlg::Locked() const { return ProtocolRecording(); }

void TSetROIOverlayColorOrderDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

// Runs at each show and reloads from the ini file, so combo changes that were not confirmed with
// Ok are dropped.
void TSetROIOverlayColorOrderDlg::FormShow() {
    const QString ini = settings().PrivateIniFilename;
    const QStringList names = IniFile(ini).ReadSection(QStringLiteral("colors"));
    const ColorOrder order = ReadColorOrder(ini, kSection, kKey);
    for (int k = 0; k < 16; ++k) {
        QComboBox* c = SetROIOverlayColorOrderComboBox[k];
        c->clear();
        c->addItems(names);
        // An index the [colors] list does not reach shows no selection and is written as 0.
        c->setCurrentIndex(order[k] < c->count() ? order[k] : -1);
    }
    CancelButton->setEnabled(!ProtocolRecording());
}

void TSetROIOverlayColorOrderDlg::Ok() {
    ColorOrder order{};
    // The clamp keeps the line within what the strict parser accepts on replay: no selection (-1)
    // becomes 0, and position 20 in a long color list becomes 15.
    for (int k = 0; k < 16; ++k) order[k] = std::clamp(SetROIOverlayColorOrderComboBox[k]->currentIndex(), 0, 15);
    const QString line = FormatColorOrder(order);
    // The file is written before the step is recorded; on failure the dialog stays open and the
    // protocol gets no line.
    if (!IniFile(settings().PrivateIniFilename).WriteString(kSection, kKey, line)) {
        ShowMessage(QStringLiteral("The ROI overlay color order could not be written to %1").arg(settings().PrivateIniFilename));
        return;
    }
    RecordProtocolLine(line);
    accept();
}

void TSetROIOverlayColorOrderDlg::Cancel() {
    // The button is disabled while recording, but this method is public and can be reached without
    // it, so the lock is tested again.
    if (Locked()) return;
    QDialog::reject();
}

bool ReplayROIOverlayColorOrder(const QString& iniPath, const QString& line) {
    ColorOrder order{};
    if (!ParseColorOrderStrict(line, &order)) {
        ShowMessage(QStringLiteral("Protocol-error!! ROI overlay color order \"%1\" is not 16 color indices 0 to 15").arg(line.left(80)));
        return false;
    }
    // The parsed order is formatted anew, so the file gets the same text form that Ok writes,
    // whatever the spacing of the recorded line.
    if (!IniFile(iniPath).WriteString(kSection, kKey, FormatColorOrder(order))) {
        ShowMessage(QStringLiteral("The ROI overlay color order could not be written to %1").arg(iniPath));
        return false;
    }
    return true;
}

}  // namespace scint
