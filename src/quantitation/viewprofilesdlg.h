#pragma once
// "View profiles": up to 16 profile datasets in one plot, read off with the viewer cursors.
// A profile's point j lies at x = j + 1; the points summed are those whose own x values lie
// under the cursors, whatever x range the plot shows.
#include "quantitation/plotviewer.h"
#include "quantitation/profilefile.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace scint {

class TViewProfilesDlg : public TPlotViewerDlg {
public:
    TViewProfilesDlg(QWidget* owner, const QStringList& profileDatasets);
    ~TViewProfilesDlg() override;

    void FormShow() override;
    // The point index a cursor at t selects: point j lies at x = j + 1 and takes the cursor
    // from its own x value up to the next point's, whatever x minimum the plot shows.
    static int PointIndex(float t) { return int(std::clamp(std::floor(double(t) - 1.0), -1.0e6, 1.0e6)); }

protected:
    void PaintGraphs(QPainter& canvas) override;
    void ComputeCounts() override;
    void StoreRegisters(int r) override;

private:
    std::vector<ProfileData> profiles_;
    std::vector<std::vector<float>> x_;
};

}  // namespace scint
