#pragma once
// Small parts the dialogs are built from.
#include <QString>

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace scint {

// A push button that never becomes the default by focus, so Enter stays with the dialog's
// own default button.
QPushButton* DialogButton(const QString& text, QWidget* parent, const QString& objectName = QString());
// Two buttons at the right end of a row (Ok and Cancel, Delete and Exit).
QHBoxLayout* ButtonRow(QPushButton* first, QPushButton* second);

}  // namespace scint
