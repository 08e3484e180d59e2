#pragma once
// A fractional track bar in its panel, as the dialogs with adjustable parameters show one: the
// caption above, the maximum beside the bar's top end and the minimum beside its bottom end, the
// value below, each in the panel's picture format. A double click on the panel opens the limits
// dialog when the panel has a limits caption; the labels follow every change of range and value.
#include "platform/setextractionlimitsdlg.h"

#include <QFrame>
#include <QString>

class QLabel;

namespace scint {

class FloatTrackBar;

class TrackBarPanel : public QFrame {
    Q_OBJECT
public:
    // A vertical bar over min..max at value.
    TrackBarPanel(const QString& caption, const QString& format, float min, float max, float value,
                  QWidget* parent = nullptr);

    FloatTrackBar* TrackBar() const { return bar_; }
    QLabel* CaptionLabel() const { return caption_; }
    QLabel* MaxLabel() const { return maxLabel_; }
    QLabel* MinLabel() const { return minLabel_; }
    QLabel* ValueLabel() const { return valueLabel_; }
    const QString& Format() const { return format_; }

    // The caption of the limits dialog a double click opens (none: a double click does nothing),
    // and the owner's rule for the range the user typed.
    void SetLimitsCaption(const QString& caption, LimitsRule rule = {});
    // Opens the limits dialog on the bar's range; true when the user took a new range.
    bool EditLimits();
    // The object names of the bar and its labels: <base>TrackBar, <base>MaxLabel, <base>MinLabel;
    // the panel is <base>Group and the value label <base>Text.
    void SetNames(const QString& base);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString format_;
    QString limitsCaption_;
    LimitsRule rule_;
    FloatTrackBar* bar_;
    QLabel* caption_;
    QLabel* maxLabel_;
    QLabel* minLabel_;
    QLabel* valueLabel_;
};

}  // namespace scint
