#pragma once
// Curve and profile handlers on a processing window: studies with ROI, dynamic, gated and
// curve datasets of known contents, and readers of the curve datasets the handlers write.
#include "reports_fixture.h"
#include "store/datasetfile.h"

#include <QPoint>
#include <QString>
#include <functional>
#include <vector>

namespace scint::pwtest {

// A curve dataset as it lies in its file.
struct StoredCurve {
    DatasetBlocks blocks;
    std::vector<float> values;
    QByteArray bytes;  // the whole file
};

// A box ROI dataset (kind 2) with corners (x0, y0) and (x1, y1) drawn on a width-wide
// matrix: its outline and inside hold (x1 - x0 + 1) * (y1 - y0 + 1) pixels.
QString AddBoxROI(Workstation& ws, const QString& studyId, const QString& name, int x0, int y0, int x1, int y1,
                  int width);

class CurvesTest : public ReportsTest {
protected:
    QString AddBoxROI(const QString& studyId, const QString& name, int x0, int y0, int x1, int y1, int width) {
        return pwtest::AddBoxROI(ws, studyId, name, x0, y0, x1, y1, width);
    }
    // Changes a dataset's header in its file.
    void PatchHeader(const QString& datasetId, const std::function<void(NMdataset_entry&)>& change,
                     const QString& version = QString());
    // A horizontal profile dataset of the study holding these values.
    QString AddProfile(const QString& studyId, const QString& name, const std::vector<float>& values);
    // Sets the phase table of a dataset.
    void SetPhases(const QString& datasetId, std::vector<int> frames, std::vector<float> durations,
                   const QString& version = QString());
    // A curve dataset of the study written from values (one phase of frames of duration s).
    QString AddCurve(const QString& studyId, const QString& name, const std::vector<float>& values,
                     float duration = 1.0f);
    // The path of a dataset of the study, empty when there is none.
    QString PathOf(const QString& studyId, const QString& name);
    StoredCurve ReadCurve(const QString& studyId, const QString& name);
    // Answers the next naming step with the name it proposes.
    void KeepProposedName();
    // The next one-dataset picker takes the dataset of that name.
    void PickDataset(const QString& name);
    // The next ordered picker takes the datasets of those names, in that order.
    void PickOrdered(const QStringList& names);
};

}  // namespace scint::pwtest
