#pragma once
// "ROI statistics": up to 16 stored ROIs measured on the current frame of a page image (pixels
// inside and their counts, in the dataset's own matrix whatever the size the image is shown
// at), shown over the image and stored in consecutive scratchpad registers: name, pixels,
// counts per ROI from a first register on.
#include "platform/dialogsize.h"
#include "protocol/scratchpaddialogs.h"
#include "quantitation/roiview.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;

namespace scint {

class Image;
class Shape;
class StudyRegisterTable;

class TROIStatisticsDlg : public ProtocolLockedDialog {
public:
    static constexpr int kMaxROIs = 16;

    // Loads the ROI datasets (at most 16, in list order; one that cannot be read is left
    // out) and measures them, so Save works without the dialog being shown.
    TROIStatisticsDlg(QWidget* owner, Image* image, const QStringList& roipaths, StudyRegisterTable* registers);
    ~TROIStatisticsDlg() override;

    struct Entry {
        QString name;
        std::unique_ptr<Shape> contour;  // on the image as shown
        std::vector<QPoint> outline;     // on the dataset's own matrix, where it is measured
        int color = 0;       // index into EGAColors
        int pixels = 0;
        int64_t counts = 0;  // -1 when the ROI leaves the matrix
    };

    // Pixels and counts of ROI i on the image's current frame in the dataset's own matrix.
    void GetROICounts(int i);
    // Asks for the first register (read from the protocol in a replay) and stores the results.
    // False when nothing was stored.
    bool Save();
    void Exit();
    // True once Save stored the results.
    bool Stored() const { return stored_; }

    int Count() const { return static_cast<int>(entries_.size()); }
    const Entry& At(int i) const { return entries_[i]; }
    // The results column as text rows (name, pixels "%d", counts).
    QStringList ResultRows() const;

    RoiColorBar* ROIStatisticsColorbar = nullptr;
    RoiImagePanel* ROIStatisticsImagePanel = nullptr;
    QWidget* ROIStatisticsResultsGroup = nullptr;
    QLabel* ROIStatisticsLabel = nullptr;
    QLabel* ROIStatisticsMatrixLabel = nullptr;  // which matrix the numbers are of
    QPushButton* SaveButton = nullptr;
    QPushButton* ExitButton = nullptr;

protected:
    bool Locked() const override;

private:
    void LoadROI(const QString& path);
    void Render();
    void ColorbarPress(Qt::MouseButton b, int y);
    void ColorbarMove(Qt::MouseButtons b, int y);

    Image* image_;
    StudyRegisterTable* registers_;
    int width_ = 0, height_ = 0;
    // The dialog's working levels; the page image keeps its own.
    int upper_ = 0, lower_ = 0;
    std::vector<Entry> entries_;
    ColorBarDrag drag_;
    QImage bitmap_;
    bool stored_ = false;
    DialogSizeMemory sizeMemory_;
};

}  // namespace scint
