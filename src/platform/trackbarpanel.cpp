/*
 * Puts a vertical track bar and its labels into one frame and keeps the labels in step with the
 * bar. The bar holds the range and the value; its two change signals rewrite the labels, whoever
 * made the change. A left double click leads through EditLimits to the shared limits dialog, which
 * sets the range on the bar, and the labels follow from there.
 */
#include "platform/trackbarpanel.h"

#include "platform/floattrackbar.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>

namespace scint {

TrackBarPanel::TrackBarPanel(const QString& caption, const QString& format, float min, float max, float value,
                             QWidget* parent)
    : QFrame(parent),
      format_(format),
      bar_(new FloatTrackBar(this)),
      caption_(new QLabel(caption, this)),
      maxLabel_(new QLabel(this)),
      minLabel_(new QLabel(this)),
      valueLabel_(new QLabel(this)) {
    setFrameShape(QFrame::StyledPanel);
    bar_->SetOrientation(Qt::Vertical);
    bar_->SetRange(min, max);
    bar_->SetValue(value);
    bar_->setMinimumHeight(120);
    valueLabel_->setAlignment(Qt::AlignCenter);
    caption_->setAlignment(Qt::AlignCenter);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(caption_, 0, 0, 1, 2);
    // The bar spans rows 1 to 3. Its limits sit in rows 1 and 3, and the stretch of row 2 pushes
    // them to the bar's ends.
    layout->addWidget(bar_, 1, 0, 3, 1);
    layout->addWidget(maxLabel_, 1, 1, Qt::AlignTop);
    layout->addWidget(minLabel_, 3, 1, Qt::AlignBottom);
    layout->setRowStretch(2, 1);
    layout->addWidget(valueLabel_, 4, 0, 1, 2);

    const auto showRange = [this](float lo, float hi) {
        minLabel_->setText(FormatFloatPicture(format_, lo));
        maxLabel_->setText(FormatFloatPicture(format_, hi));
    };
    const auto showValue = [this](float v) { valueLabel_->setText(FormatFloatPicture(format_, v)); };
    // Range and value were set before the signals were connected, so the labels are filled once by
    // hand.
    showRange(bar_->Min(), bar_->Max());
    showValue(bar_->Value());
    connect(bar_, &FloatTrackBar::rangeChanged, this, showRange);
    connect(bar_, &FloatTrackBar::valueChanged, this, showValue);
}

void TrackBarPanel::SetLimitsCaption(const QString& caption, LimitsRule rule) {
    limitsCaption_ = caption;
    rule_ = std::move(rule);
}

bool TrackBarPanel::EditLimits() {
    // Without a limits caption there is no dialog to open, and the range stays.
    if (limitsCaption_.isEmpty()) return false;
    return EditTrackBarLimits(this, bar_, format_, limitsCaption_, rule_);
}

void TrackBarPanel::SetNames(const QString& base) {
    setObjectName(base + QStringLiteral("Group"));
    bar_->setObjectName(base + QStringLiteral("TrackBar"));
    maxLabel_->setObjectName(base + QStringLiteral("MaxLabel"));
    minLabel_->setObjectName(base + QStringLiteral("MinLabel"));
    valueLabel_->setObjectName(base + QStringLiteral("Text"));
}

void TrackBarPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !limitsCaption_.isEmpty()) {
        EditLimits();
        event->accept();
        return;
    }
    // Other buttons, and panels without a limits caption, get the frame's usual handling.
    QFrame::mouseDoubleClickEvent(event);
}

}  // namespace scint
