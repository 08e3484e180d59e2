#pragma once
// "Set ROI overlay color order": the colours in which the ROI contours loaded onto an image
// are drawn, one combo per ROI (1 to 16), kept in ini [ROI] "overlaycolororder".
#include "platform/colororder.h"
#include "protocol/scratchpaddialogs.h"

#include <QString>
#include <array>

class QComboBox;
class QPushButton;

namespace scint {

class TSetROIOverlayColorOrderDlg : public ProtocolLockedDialog {
public:
    explicit TSetROIOverlayColorOrderDlg(QWidget* owner);

    void FormShow();
    // Writes the 16 combo positions into the ini file and, while recording, as the step's
    // argument line; closes.
    void Ok();
    void Cancel();

    std::array<QComboBox*, 16> SetROIOverlayColorOrderComboBox{};
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;
};

// The replay of the colour-order step: the recorded line goes into the ini file only when it
// holds 16 numbers 0..15; otherwise the replay stops with a message. True when written.
bool ReplayROIOverlayColorOrder(const QString& iniPath, const QString& line);

}  // namespace scint
