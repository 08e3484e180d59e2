#pragma once
// Size memory of resizable dialogs: ini section [dialogsize], key = the dialog's name
// (class name without "T" and "Dlg"), value "width,height". A dialog restores its size in
// its constructor and saves it in its destructor.
#include <QSize>
#include <QString>

class QWidget;

namespace scint {

// Sizes below this, in either direction, are not restored.
inline constexpr int kMinRestoredDialogSide = 100;

// Reads "%f,%f" from value. The designed size is the answer when the value does not hold two
// finite numbers, when either side is below 100 or when it exceeds the screen (an empty screen
// size skips that test). Fractions are rounded.
QSize ParseDialogSize(const QString& value, QSize designed, QSize screen);

// Sets w's size from [dialogsize] key of the ini file (designed when the key is missing or
// unusable) and returns the size set.
QSize RestoreDialogSize(QWidget* w, const QString& iniPath, const QString& key, QSize designed);
// Writes w's size as "%.0f,%.0f" under [dialogsize] key. False when the ini could not be written.
bool SaveDialogSize(const QWidget* w, const QString& iniPath, const QString& key);

// The size memory as a member of the dialog: Restore, at the end of the constructor, sets the
// size kept under key; when the member goes (the dialog still stands then) the size is saved
// under the same key. A dialog that never restored its size has none of its own to keep.
class DialogSizeMemory {
public:
    DialogSizeMemory() = default;
    ~DialogSizeMemory();
    DialogSizeMemory(const DialogSizeMemory&) = delete;
    DialogSizeMemory& operator=(const DialogSizeMemory&) = delete;

    void Restore(QWidget* w, const QString& iniPath, const QString& key, QSize designed);
    // For dialogs laid out around an image: `computed` is the size the layout needs. The kept
    // size (designed when the key is missing) is taken only when it is larger both ways;
    // otherwise the dialog takes the computed size. On leaving, only a size the user gave it is
    // kept: neither the designed size nor the size it was shown at (a layout's size kept for a
    // large image would later hold a small one at that size).
    void RestoreAbove(QWidget* w, const QString& iniPath, const QString& key, QSize designed, QSize computed);

private:
    QWidget* widget_ = nullptr;
    QSize skipSize_;   // not written when the dialog leaves at this size
    QSize shownSize_;  // nor at this one
    QString iniPath_;
    QString key_;
};

}  // namespace scint
