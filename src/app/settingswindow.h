#pragma once
// A small start window that shows what the workstation read at start-up: the settings, the
// dataset types, the renography study kinds and the mailboxes, with "Scint setup" to edit the
// ini file. It stands until the study window takes its place.
#include <QMainWindow>

class QAction;
class QTableWidget;

namespace scint {

class Settings;

class SettingsWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit SettingsWindow(QWidget* parent = nullptr);

    // Fills the tables from s (the constructor uses settings()).
    void ShowSettings(const Settings& s);

    QTableWidget* SettingsTable() const { return settingsTable_; }
    QTableWidget* DatasetTypeTable() const { return typeTable_; }
    QAction* SetupMenu() const { return setupMenu_; }

private:
    QTableWidget* settingsTable_ = nullptr;
    QTableWidget* typeTable_ = nullptr;
    QAction* setupMenu_ = nullptr;
};

}  // namespace scint
