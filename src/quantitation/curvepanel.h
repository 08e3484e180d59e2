#pragma once
// The curve panel: up to 16 curve datasets plotted on the report page against time (seconds
// or minutes) or frame number, in counts per second or in percent of the largest visible
// value. The Curves menu's "Insert curve panel" places it; its settings dialog edits it; the
// report page stores it (class -360) with the curves themselves, so a report shows its curves
// even after their datasets are gone.
#include "quantitation/curves.h"
#include "quantitation/plotpanel.h"

#include <QStringList>
#include <memory>

namespace scint {

class CurvePanel : public PlotPanel {
public:
    // A panel of the listed curve datasets (1 to 16), with the axes fitted to them. Null and
    // *error when the list is empty or too long or a dataset cannot be read.
    static std::unique_ptr<CurvePanel> FromDatasets(DisplayManager* page, const QStringList& curveDatasets,
                                                    QString* error);
    // A panel rebuilt from its report record (revision docrev of a report file of version
    // fileVer); r is left behind the record. Null and *error when the record is damaged.
    static std::unique_ptr<CurvePanel> FromReport(DisplayManager* page, ByteReader& r, int docrev, int fileVer,
                                                  QString* error);
    static int GetDisplayPosition(std::unique_ptr<CurvePanel>& self) { return PlaceFirstFit(self); }

    int GetID() const override { return kClassCurvePanel; }
    int PlacementType() const override { return kDisplayCurvePanel; }
    QString DumpText() const override;

    // 1 while in seconds: every curve time becomes minutes; 0 while in minutes: seconds
    // again; anything else changes nothing. Axis limits and titles stay. Curves on a
    // frame-number axis have no time to convert and stay as they are.
    void SetTimeAxisType(int t);
    // The first curve counts frames (a gated curve): there is no time unit to choose.
    bool FrameNumberAxis() const { return curves.n() > 0 && curves.curve(0).framenumbers; }

    int LineCount() const override { return curves.n(); }
    Line LineAt(int i) const override;

    Curves curves;
    int timeunit = 0;  // 0 seconds, 1 minutes

protected:
    int TimeUnitWord() const override { return timeunit == 1 ? 1 : 0; }
    // Reports of revisions 101 and 102 carry an int32 between the axes.
    bool HasMiddleWord(int docrev) const override { return docrev == 101 || docrev == 102; }
    void SaveLines(ByteWriter& out) const override;

private:
    explicit CurvePanel(DisplayManager* page);
};

}  // namespace scint
