/*
 * Makes push buttons for dialogs and sets them in pairs at the end of a row.
 */
#include "platform/dialogparts.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace scint {

QPushButton* DialogButton(const QString& text, QWidget* parent, const QString& objectName) {
    auto* b = new QPushButton(text, parent);
    if (!objectName.isEmpty()) b->setObjectName(objectName);
    b->setAutoDefault(false);
    return b;
}

QHBoxLayout* ButtonRow(QPushButton* first, QPushButton* second) {
    // Has no parent yet: the caller must put the row into a layout or widget, which then owns it.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(first);
    row->addWidget(second);
    return row;
}

}  // namespace scint
