#pragma once
// "Renography": the small window of the first processing that runs the five curve stages one
// after another and shows each on the analysis's two renogram plots. Each stage is computed
// once, in the timer's slot, into the window's picture; painting only shows the picture. With
// renolearnmode set, the pictures after each drawn curve are shown half a second each before
// the next stage runs.
#include <QDialog>
#include <QImage>
#include <deque>

class QTimer;

namespace scint {

class DTPARenographyData;

class TRenoWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 1049;
    static constexpr int kHeight = 616;
    static constexpr int kLastStage = 5;
    // The analysis is not owned and must outlive the window. firstInterval is the wait after
    // showing and after the first stage, stageInterval after every later stage (5 and 2000 ms in
    // use; tests shorten them).
    TRenoWindow(QWidget* owner, DTPARenographyData* data, int firstInterval = 5, int stageInterval = 2000);
    ~TRenoWindow() override;

    // The stage that runs next (0..6; 6 closes the window).
    int Stage() const { return stage_; }
    // Every stage ran and the window closed itself.
    bool Completed() const { return completed_; }
    // How often a stage was computed (each stage once).
    int StagesComputed() const { return computed_; }
    // The picture shown now.
    const QImage& Picture() const { return shown_; }
    // The caption of a stage.
    static QString StageCaption(int stage);

    void FormShow();
    // The timer: runs the next stage (or shows the next learn-mode picture).
    void NextStage();

    QTimer* RenoWindowTimer = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void RunStage(int stage);

    DTPARenographyData* data_;
    int firstInterval_;
    int stageInterval_;
    int stage_ = 0;
    int computed_ = 0;
    bool completed_ = false;
    bool enterPressed_ = false;
    QImage canvas_;
    QImage shown_;
    std::deque<QImage> pending_;
};

}  // namespace scint
