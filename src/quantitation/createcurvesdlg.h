#pragma once
// "Create curves": one time-activity curve per region of interest of a dynamic, gated or
// tomographic image, written as a curve dataset each. The count sums of every region in every
// frame are taken off the user-interface thread with a progress bar, so the window stays
// responsive; then each curve is named (by the user, or by the replayed protocol) and stored,
// in region order, and the dialog closes itself. Meanwhile the last frame with the region
// contours and all curves in percent of their common maximum are shown.
#include "quantitation/cartesian.h"
#include "quantitation/curvecreation.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

class QPainter;
class QProgressBar;
class QTimer;

namespace scint {

class Image;
class PaintBox;
class ROIMap;

class TCreateCurvesDlg : public QDialog {
    Q_OBJECT
public:
    // The image and the ROI dataset list stay the caller's. flag 0: one region per ROI.
    TCreateCurvesDlg(QWidget* owner, Image* image, const QStringList& roiDatasets, int flag);
    ~TCreateCurvesDlg() override;

    // Empty when the image and every ROI could be read; otherwise the message for the user
    // (the dialog then computes nothing).
    const QString& ErrorText() const { return error_; }

    void FormShow();
    // The timer's tick: starts the sums of every region in every frame.
    void CreateCurves();
    // Writes region i's curve into the created dataset file and closes it.
    bool StoreCurve(int region, const QString& name, StagedDataset& file);
    void DisplayCurves(QPainter& canvas);

    // -1 constructed, 0 shown, 1 counts computed.
    int State() const { return state_; }
    int RegionCount() const;
    int PixelCount(int region) const;
    // The count sums of a region, one per frame.
    const std::vector<float>& RegionSums(int region) const { return sums_[std::size_t(region)]; }
    // Names of the curves stored, in region order.
    const QStringList& StoredNames() const { return stored_; }

    PaintBox* CreateCurvesImagePanel = nullptr;
    PaintBox* CreateCurvesCurvePanel = nullptr;
    QProgressBar* CreateCurvesProgress = nullptr;
    QTimer* CreateCurvesTimer = nullptr;

    // The curve colours of this dialog, slot i uses entry i.
    static constexpr uint32_t kColors[8] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00,
                                            0xFF00FFFF, 0xFFFF00FF, 0xFFFFFFFF, 0xFF000000};

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;

private:
    void CountsDone();
    void NameAndStore();
    void PaintImage(QPainter& canvas);
    void PaintCurves(QPainter& canvas);
    void ShowFrame(int frame);

    Image* image_;
    QStringList rois_;
    std::unique_ptr<ROIMap> map_;
    NMdataset_entry header_;  // the template every curve header starts from
    PhaseTable phases_;
    FrameSource source_;
    bool countsPerFrame_ = false;
    std::vector<int> pixels_;
    std::vector<std::vector<float>> sums_;
    std::vector<float> times_;
    std::vector<std::vector<float>> percent_;
    int upper_ = 1;
    int lower_ = 0;
    int state_ = -1;
    bool cancelled_ = false;
    QString error_;
    QStringList stored_;
    std::unique_ptr<Cartesian> plot_;
    CartesianAxisType xaxis_;
    CartesianAxisType yaxis_;
    std::atomic<int> done_{0};
    std::atomic<bool> cancel_{false};
    QFutureWatcher<bool> watcher_;
    QTimer* progressTimer_ = nullptr;
    QString sumError_;
};

}  // namespace scint
