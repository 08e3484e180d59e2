#pragma once
// What the renography review dialogs share. RenoPlotDialog: the curve plot beside a column of
// controls, labels under the plot, "Exit", the dialog's size kept in [dialogsize], and Ctrl+Alt+S
// during a replay. RenoKidneyDialog adds the kidney choice and the two modes of the uptake,
// circulation and transport dialogs: in first processing the dialog computes the right kidney,
// then the left, and closes by itself on its timer; in review it computes both when shown and
// then waits for the user. Every computation runs in a handler; painting only draws.
#include "renography/renocurveplot.h"

#include "platform/dialogsize.h"

#include <QDialog>
#include <QString>
#include <algorithm>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;
class QVBoxLayout;

namespace scint {

class DTPARenographyData;

// The second phase's curves hold counts per 10-second frame; the plots show counts per second,
// as the report does, so that one curve reads the same everywhere.
constexpr float kRenoPhase2FrameSeconds = 10.0f;
inline std::vector<float> PerSecond(const float* perFrame, int n) {
    std::vector<float> out(static_cast<size_t>(std::max(0, n)));
    for (int i = 0; i < n; ++i) out[size_t(i)] = perFrame[i] / kRenoPhase2FrameSeconds;
    return out;
}

class RenoPlotDialog : public QDialog {
    Q_OBJECT
public:
    // `name` is the form's name and the prefix of its controls' names ("DTPAKidneyUptake" makes
    // the form "DTPAKidneyUptakeDlg" and the plot "DTPAKidneyUptakeCurveGroup"); sizeKey the
    // [dialogsize] key, client the designed size, plot the plot's designed size.
    RenoPlotDialog(QWidget* owner, std::shared_ptr<DTPARenographyData> data, const QString& name, const QString& title,
                   QSize client, QSize plot, const QString& sizeKey);

    RenoCurvePlot* Plot() const { return plot_; }
    QPushButton* ExitButton = nullptr;
    // Closes the dialog when it may be left (ExitAllowed).
    void Exit();

protected:
    // Whether Exit, Esc and the close box close the dialog now.
    virtual bool ExitAllowed() const { return true; }
    // The column of controls left of the plot (Exit is at its bottom).
    QVBoxLayout* Controls() const { return controls_; }
    // A label under the plot.
    QLabel* AddPlotLabel(const QString& objectName);
    QString Name(const char* suffix) const { return name_ + QLatin1String(suffix); }

    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // Shared with the window that owns it: it stays while the dialog does.
    std::shared_ptr<DTPARenographyData> data_;

private:
    QString name_;
    RenoCurvePlot* plot_;
    QVBoxLayout* controls_;
    QVBoxLayout* labels_;
    DialogSizeMemory size_;
};

class RenoKidneyDialog : public RenoPlotDialog {
    Q_OBJECT
public:
    // firstProcessing 1: the timer computes the right kidney firstInterval ms after the dialog is
    // shown, the left kidney stepInterval ms later and closes the dialog after another
    // stepInterval (500 and 2000 in use; tests shorten them). firstProcessing 0: review.
    RenoKidneyDialog(QWidget* owner, std::shared_ptr<DTPARenographyData> data, int firstProcessing,
                     const QString& name, const QString& title, QSize client, QSize plot, const QString& sizeKey,
                     int firstInterval, int stepInterval);

    bool FirstProcessing() const { return firstProcessing_ != 0; }
    // The kidney shown: 0 right, 1 left; 2 once first processing has done both.
    int CurrentKidney() const { return current_; }
    // Both kidneys were computed when the dialog was shown (review) or the timer has begun.
    bool Started() const { return started_; }

    QRadioButton* RightKidneyRadio = nullptr;
    QRadioButton* LeftKidneyRadio = nullptr;
    QTimer* Timer = nullptr;

    // The timer: one step of first processing.
    void StepTimer();
    // A radio button was checked: that kidney becomes the one shown.
    void SelectKidney();

protected:
    // First processing: the automatic computation of kidney k (present).
    virtual void ComputeKidney(int k) = 0;
    // Review, when shown: both kidneys from what is stored, the left first, so the kidney shown
    // (current) is computed last.
    virtual void ReviewKidney(int k) = 0;
    // Review: the user chose kidney k (present, not the one shown).
    virtual void ShowKidney(int k) = 0;
    void showEvent(QShowEvent* event) override;
    bool KidneyPresent(int k) const;
    void SetCurrentKidney(int k) { current_ = k; }

private:
    void FormShow();

    int firstProcessing_;
    int firstInterval_;
    int stepInterval_;
    int current_ = 0;
    bool shown_ = false;
    bool started_ = false;
};

}  // namespace scint
