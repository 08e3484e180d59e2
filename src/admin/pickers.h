#pragma once
// The small pickers that choose by name from the stored colour maps, processing protocols
// and predefined ROIs.
#include "platform/dialogsize.h"
#include "protocol/scratchpaddialogs.h"
#include "store/predefroi.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QListWidget;
class QPushButton;
class QTableWidget;

namespace scint {

// Gives the active processing window one to four colour maps by name, in order (its
// SetOneColormap .. SetFourColormaps).
using ColormapApply = std::function<void(const QStringList& names)>;

// The Ok of the colour-map picker: one to four names are applied (true); no name or more
// than four apply nothing (false).
bool ApplyChosenColormaps(const QStringList& names, const ColormapApply& apply);

// "Select Colormaps": names are double-clicked (or "-->") into the "Selected" list; while a
// protocol is recorded each one is recorded at once as a line. Ok applies one to four of
// them to the window.
class TSelectColormapDlg : public QDialog {
public:
    TSelectColormapDlg(QWidget* owner, ColormapApply apply);

    void FormShow();
    void Select();
    void ClearAllSelected();
    void Ok();
    void Cancel();

    QStringList SelectedNames() const;

    QTableWidget* SelectColormapStringGrid = nullptr;
    QPushButton* SelectButton = nullptr;
    QListWidget* SelectColormapListBox = nullptr;
    QPushButton* ClearAllButton = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    ColormapApply apply_;
    QStringList items_;
    QStringList names_;
    DialogSizeMemory sizeMemory_;
};

// "Select protocol": one stored protocol's name. It records and replays nothing.
class TSelectProtocolDlg : public QDialog {
public:
    // protocolName is emptied and receives the chosen name.
    TSelectProtocolDlg(QWidget* owner, QString* protocolName);

    void FormShow();
    void Ok();
    void Cancel();

    QTableWidget* SelectProtocolList = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;  // Esc and the close box cancel

private:
    QString* protocolName_;
    QStringList items_;
    QStringList names_;
    DialogSizeMemory sizeMemory_;
};

// "Select predefined ROI": writes the chosen predefined ROI's file into the predefined-ROI
// directory and hands back its path. While a protocol is replayed the recorded name is taken
// here and the dialog need not be shown; a name that is not stored shows
// "ROI %s does not exist!" and stops the protocol.
class TSelectPredefROIDlg : public ProtocolLockedDialog {
public:
    TSelectPredefROIDlg(QWidget* owner, QString* path);

    bool NeedsShow() const { return !replayed_; }
    int exec() override;

    void FormShow();
    void Ok();
    void Cancel();

    QTableWidget* SelectPredefROIList = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    bool Locked() const override;
    void showEvent(QShowEvent* e) override;

private:
    PredefROI rois_;
    QString* path_;
    QStringList items_;
    QStringList names_;
    bool replayed_ = false;
    DialogSizeMemory sizeMemory_;
};

// The replay of the predefined-ROI picker without the dialog: reads the ROI name line and
// writes that ROI's file. An unknown name shows the message and stops the protocol: an
// empty path.
QString ReplayPredefROI(PredefROI& rois);

}  // namespace scint
