#pragma once
// The small modal dialog with which the user changes the range of a track bar (or a factor):
// the maximum and the minimum, shown and typed in the caller's picture format. Every owner of
// such a track bar opens it the same way, usually from a double click on the track bar's panel.
#include <QDialog>
#include <QString>
#include <functional>

class QLineEdit;
class QPushButton;

namespace scint {

class FloatTrackBar;

// The message for a typed text that is no number.
QString NotAFloatMessage(const QString& text);
// The number a limits edit holds (blanks around it allowed); false for anything else,
// including numbers beyond the float range and "inf" or "nan".
bool ParseLimitValue(const QString& text, float* value);

class TSetExtractionLimitsDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 220;
    static constexpr int kClientHeight = 171;

    TSetExtractionLimitsDlg(QWidget* owner, const QString& format, float max, float min);

    // The range; changed only by a successful Ok.
    float maximum = 0.0f;
    float minimum = 0.0f;

    QLineEdit* SetTxtractionLimitsMaxEdit = nullptr;
    QLineEdit* SetTxtractionLimitsMinEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // Takes both values and closes, once both edits hold numbers; otherwise says which text
    // is not one and stays open with the range unchanged.
    void Ok();
    // Closes; the range stays as it came.
    void Cancel();

    const QString& Format() const { return format_; }

private:
    QString format_;
};

// The calling pattern on a track bar: opens the dialog on the bar's range with the caption,
// and after Ok gives the bar the dialog's range, after the caller's own rule when there is one
// (it may change either value). True after Ok.
using LimitsRule = std::function<void(float& max, float& min)>;
bool EditTrackBarLimits(QWidget* owner, FloatTrackBar* bar, const QString& format, const QString& caption,
                        const LimitsRule& rule = {});

}  // namespace scint
