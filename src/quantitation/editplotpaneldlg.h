#pragma once
// What the settings dialogs of the curve panel and the profile panel share: colours of the
// panel, its axes and its plot by the names of ini [colors], the font by the names of ini
// [fonts], the grid, both axis ranges, label formats and titles, and the y scaling (percent of
// the maximum or absolute). The curve dialog adds the time unit.
//
// While a protocol is recorded Ok appends nine argument lines; while one is replayed the
// constructor reads them and applies them at once, and the dialog is not shown:
//   "%d"           time unit (curves: 1 minutes, 0 seconds; profiles: 0, not used)
//   "%d %d %d %d"  colour indices of the panel background, the axes and the plot background
//                  (0..15), then the font ID
//   "%d %d"        grid, percent (0 or 1)
//   "%f %f"        x minimum, x maximum
//   text, text     x title, x format
//   "%f %f"        y minimum, y maximum
//   text, text     y title, y format
// A replayed line that is missing or out of range stops the replay and changes nothing.
#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QVBoxLayout;

namespace scint {

class PlotPanel;

// The EGAColors index a name of ini [colors] stands for; white (8) for a name without a
// usable index (no value, not a number, outside 0..15).
int ColorIndexOfName(const QString& iniPath, const QString& name);

class TEditPlotPanelDlg : public QDialog {
public:
    // False when the settings came from the replayed protocol (the dialog is then not shown).
    bool NeedsShow() const { return !replayed_; }
    // Ok was pressed, or the replayed settings were applied.
    bool Applied() const { return applied_; }

    void FormShow();
    void Ok();
    void Cancel();
    // The font combo's name becomes the panel's font at once (it stays even when the dialog
    // is cancelled).
    void SelectFont();

    QComboBox* BgColorCombo = nullptr;
    QComboBox* FontCombo = nullptr;
    QComboBox* CoorSysColorCombo = nullptr;
    QComboBox* CoorSysBgColorCombo = nullptr;
    QCheckBox* CoorSysGridCheck = nullptr;
    QLineEdit* XMinEdit = nullptr;
    QLineEdit* XMaxEdit = nullptr;
    QLineEdit* XFormatEdit = nullptr;
    QLineEdit* XTextEdit = nullptr;
    QLineEdit* YMinEdit = nullptr;
    QLineEdit* YMaxEdit = nullptr;
    QLineEdit* YFormatEdit = nullptr;
    QLineEdit* YTextEdit = nullptr;
    QRadioButton* YScalingInPercentRadio = nullptr;
    QRadioButton* YScalingAbsoluteRadio = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    // prefix: the start of the control names ("EditCurvePanel", "EditProfilePanel").
    TEditPlotPanelDlg(QWidget* owner, PlotPanel* panel, const QString& formName, const QString& caption,
                      const QString& prefix);
    // The derived constructor calls this last: it replays the settings when a protocol runs.
    void Start();

    // The time unit: what Ok records, whether a replayed value is in range, applying it, and
    // showing the panel's in the form. The profile dialog has none.
    virtual int UnitToRecord() const { return 0; }
    virtual bool UnitInRange(int) const { return true; }
    virtual void ApplyUnit(int) {}
    virtual void ShowUnit() {}

    void showEvent(QShowEvent* e) override;

    QString Name(const char* control) const { return prefix_ + QLatin1String(control); }
    // The X-axis group's layout, for the derived dialog's own controls.
    QVBoxLayout* xgroup_ = nullptr;

private:
    void Replay();
    QString IniPath() const;

    PlotPanel* panel_;
    QString prefix_;
    bool replayed_ = false;
    bool applied_ = false;
    bool shown_ = false;
};

}  // namespace scint
