/*
 * Turns numbers into label text from a picture format, and keeps a float value and its range in
 * step with an integer slider. The float value is the master and the slider only shows it to the
 * nearest step. A value set by code is clamped, placed on the slider and then announced; a move by
 * the user comes back through the slider's signal and is turned into a float. A flag shared by the
 * two paths keeps the first from setting off the second.
 */
#include "platform/floattrackbar.h"

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QSlider>
#include <algorithm>
#include <cmath>

namespace scint {

QString FormatFloatPicture(const QString& format, double value) {
    const qsizetype point = format.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? format : format.left(point);
    const QString fraction = point < 0 ? QString() : format.mid(point + 1);
    const int minDigits = int(whole.count(QLatin1Char('0')));
    const int required = int(fraction.count(QLatin1Char('0')));
    // "0.0##" gives one required place and three in all.
    const int places = std::min(required + int(fraction.count(QLatin1Char('#'))), 15);
    if (!std::isfinite(value))
        return QString::number(value);

    // Away from zero at the half, as the labels have always shown (printf would go to even).
    const double scale = std::pow(10.0, places);
    double rounded = std::round(std::fabs(value) * scale) / scale;
    // Scaling a huge value can overflow to infinity; the unrounded magnitude is used then.
    if (!std::isfinite(rounded))
        rounded = std::fabs(value);
    QString text = QString::asprintf("%.*f", places, rounded);
    // Only places written '#' may go: with "0.0##", 2.500 becomes 2.5 and 3.000 stops at 3.0. With
    // "0.##", 3.00 loses its point too.
    if (places > required) {
        qsizetype end = text.size();
        while (end > 0 && text[end - 1] == QLatin1Char('0') && text.size() - end < places - required)
            --end;
        text.truncate(end);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    qsizetype intLen = text.indexOf(QLatin1Char('.'));
    if (intLen < 0)
        intLen = text.size();
    // A picture without a '0' before the point shows 0.5 as ".5".
    if (intLen == 1 && text[0] == QLatin1Char('0') && minDigits == 0)
        text.remove(0, 1);
    else if (intLen < minDigits)
        text.prepend(QString(minDigits - intLen, QLatin1Char('0')));
    // Judged on the rounded text, so that -0.04 in "0.0" gives "0.0" and not "-0.0".
    const bool zero = !text.contains(QRegularExpression(QStringLiteral("[1-9]")));
    if (value < 0.0 && !zero)
        text.prepend(QLatin1Char('-'));
    return text;
}

FloatTrackBar::FloatTrackBar(QWidget* parent) : QWidget(parent), slider_(new QSlider(Qt::Horizontal, this)) {
    slider_->setObjectName(QStringLiteral("Slider"));
    slider_->setRange(0, kSteps);
    slider_->setSingleStep(1);
    slider_->setPageStep(kSteps / 10);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(slider_);
    setFocusProxy(slider_);
    connect(slider_, &QSlider::valueChanged, this, &FloatTrackBar::FromSlider);
}

void FloatTrackBar::SetOrientation(Qt::Orientation orientation) {
    slider_->setOrientation(orientation);
}

void FloatTrackBar::SetRange(float min, float max) {
    if (!std::isfinite(min) || !std::isfinite(max))
        return;
    max = std::max(min, max);
    const bool changed = min != min_ || max != max_;
    min_ = min;
    max_ = max;
    if (changed)
        emit rangeChanged(min_, max_);
    const float inside = std::clamp(value_, min_, max_);
    if (inside != value_) {
        value_ = inside;
        PlaceSlider();
        emit valueChanged(value_);
    } else {
        // The same value sits elsewhere in a new range: 50 is position 500 in 0..100 but 250 in
        // 0..200.
        PlaceSlider();
    }
}

void FloatTrackBar::SetValue(float value) {
    if (!std::isfinite(value))
        return;
    value = std::clamp(value, min_, max_);
    const bool changed = value != value_;
    value_ = value;
    PlaceSlider();
    if (changed)
        emit valueChanged(value_);
}

void FloatTrackBar::PlaceSlider() {
    const double span = double(max_) - double(min_);
    const int position = span > 0.0 ? int(std::lround((double(value_) - min_) / span * kSteps)) : 0;
    // setValue signals at once; without the flag FromSlider would replace 33.333 in 0..100 by its
    // step's 33.3.
    placing_ = true;
    slider_->setValue(std::clamp(position, 0, kSteps));
    placing_ = false;
}

void FloatTrackBar::FromSlider(int position) {
    if (placing_)
        return;
    // The ends give the range's own values, not what the arithmetic rounds them to.
    float value = min_;
    if (position >= kSteps)
        value = max_;
    else if (position > 0)
        value = float(double(min_) + (double(max_) - double(min_)) * position / kSteps);
    value = std::clamp(value, min_, max_);
    if (value == value_)
        return;
    value_ = value;
    emit valueChanged(value_);
}

}  // namespace scint
