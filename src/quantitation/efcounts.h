#pragma once
// The ejection-fraction curve in the study's own counts. The dialog finds and edits the
// outlines on its enlarged working matrix (256 x 256 for a 64 x 64 study, whose pixels are
// then interpolated sixteen-fold); a count summed there is not a count of the study. Here
// each outline is carried onto the dataset's own matrix and summed over its own pixels
// exactly as "Create curves from ROI's" sums a stored ROI dataset, so the stored curve and
// the curves made from the stored ED, ES and background ROIs agree.
#include <QPoint>
#include <QString>
#include <vector>

namespace scint {

// For frame f = 1..n, the counts of outlines[f - 1] minus its share of the background
// (region pixels x background counts / background pixels), all on frame f of the gated
// dataset in `path`. The outlines are drawn on a matrix `workwidth` wide. False and *error
// when the dataset cannot be read or the background holds no pixel of the study's matrix.
bool StudyCountsEFCurve(const QString& path, int workwidth, const std::vector<std::vector<QPoint>>& outlines,
                        const std::vector<QPoint>& background, std::vector<float>* values, QString* error);

}  // namespace scint
