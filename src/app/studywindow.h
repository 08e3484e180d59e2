#pragma once
// What the main window needs of a processing window: it makes one for a study, shows it
// without waiting, and either starts a protocol in it or shows one dataset. Windows are made
// through a factory so that the processing window can take the place of the minimal study
// window below without the main window changing.
#include <QMainWindow>
#include <QString>
#include <functional>

class QLabel;
class QTableWidget;

namespace scint {

class StudyWindow {
public:
    virtual ~StudyWindow() = default;
    // The window itself (owned by the main window through Qt; it deletes itself when closed).
    virtual QWidget* Widget() = 0;
    virtual void StartProtocol(const QString& name) = 0;
    virtual void ShowDataset(const QString& datasetId) = 0;
};

// Makes a window for the study (not shown yet). owner is the main window.
using StudyWindowFactory = std::function<StudyWindow*(QWidget* owner, int windowNumber, const QString& studyId)>;

// The study window that stands in until the processing window is built: the study's caption
// and its datasets; a protocol or a dataset asked for is named in its status bar. On closing it
// counts itself out of the open processing windows.
class TStudyPlaceholderWindow : public QMainWindow, public StudyWindow {
    Q_OBJECT
public:
    TStudyPlaceholderWindow(QWidget* owner, int windowNumber, const QString& studyId);
    ~TStudyPlaceholderWindow() override;

    QWidget* Widget() override { return this; }
    void StartProtocol(const QString& name) override;
    void ShowDataset(const QString& datasetId) override;

    int WindowNumber() const { return windowNumber_; }
    const QString& StudyID() const { return studyId_; }
    QString StatusText() const;
    QTableWidget* DatasetTable() const { return table_; }

private:
    int windowNumber_;
    QString studyId_;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
};

StudyWindowFactory PlaceholderStudyWindowFactory();

}  // namespace scint
