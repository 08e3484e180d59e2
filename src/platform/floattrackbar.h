#pragma once
// A track bar with a fractional value and a range the user may change (the limits dialog),
// over a QSlider of fixed resolution; and the picture formats its labels are written in.
#include <QString>
#include <QWidget>

class QSlider;

namespace scint {

// A number in a picture format such as "##0", "#0.0" or "#0.00": the zeros before the point
// are the least number of integer digits, the places after it the decimals, of which those
// written '#' are dropped when they are trailing zeros. Half-way values round away from 0.
// The decimal separator is '.'.
QString FormatFloatPicture(const QString& format, double value);

class FloatTrackBar : public QWidget {
    Q_OBJECT
public:
    // Positions between the ends of the range; the value moves by range / kSteps per step.
    static constexpr int kSteps = 1000;

    explicit FloatTrackBar(QWidget* parent = nullptr);

    float Min() const { return min_; }
    float Max() const { return max_; }
    float Value() const { return value_; }
    QSlider* Slider() const { return slider_; }
    // Horizontal by default; a vertical bar has its minimum at the bottom.
    void SetOrientation(Qt::Orientation orientation);

    // A maximum below the minimum leaves a range of the minimum alone. The value is kept
    // inside the range (valueChanged when that moves it). Values that are not finite numbers
    // change nothing.
    void SetRange(float min, float max);
    // Kept exactly as given, inside the range; valueChanged when it differs from the value.
    void SetValue(float value);

signals:
    void valueChanged(float value);
    void rangeChanged(float min, float max);

private:
    void FromSlider(int position);
    void PlaceSlider();

    QSlider* slider_;
    float min_ = 0.0f;
    float max_ = 100.0f;
    float value_ = 0.0f;
    bool placing_ = false;
};

}  // namespace scint
