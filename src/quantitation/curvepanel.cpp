/*
 * Builds a plot panel of curves either from dataset files or from a report record, and hands the
 * lines to the plotting base class. The dataset route reads all curves first and then fits axes,
 * formats and titles to them; the report route takes the panel settings from the record head and
 * the curves from the bytes behind it. Both return null with a message on failure. The curves'
 * times are kept in the unit that timeunit names, so a change of unit rewrites them.
 */
#include "quantitation/curvepanel.h"

#include "platform/binio.h"

#include <algorithm>

namespace scint {

CurvePanel::CurvePanel(DisplayManager* page) : PlotPanel(page, QStringLiteral("curves")) {}

std::unique_ptr<CurvePanel> CurvePanel::FromDatasets(DisplayManager* page, const QStringList& curveDatasets,
                                                     QString* error) {
    if (curveDatasets.isEmpty()) {
        *error = QStringLiteral("No curves were chosen");
        return nullptr;
    }
    if (curveDatasets.size() > kMaxPanelLines) {
        *error = QStringLiteral("A curve panel shows at most %1 curves; %2 were chosen")
                     .arg(kMaxPanelLines)
                     .arg(curveDatasets.size());
        return nullptr;
    }
    std::unique_ptr<CurvePanel> p(new CurvePanel(page));
    p->curves = Curves(curveDatasets);
    if (!p->curves.ok()) {
        *error = p->curves.errorText();
        return nullptr;
    }
    if (!p->curves.ReadAll(error)) return nullptr;
    float xmax = 0.0f, ymax = 0.0f;
    for (int i = 0; i < p->curves.n(); ++i) {
        xmax = std::max(xmax, p->curves.curve(i).totaltime);
        ymax = std::max(ymax, p->curves.curve(i).maxvalue);
    }
    // The first curve decides the kind of axis for the whole panel; in the frame-number case its
    // frame count is also the right end of the axis, and xmax and ymax go unused.
    if (p->FrameNumberAxis()) {
        p->xaxis.minimum = 1.0f;
        p->xaxis.maximum = static_cast<float>(p->curves.curve(0).nframes);
        p->SetXFormat(QStringLiteral("%.0f"));
        p->SetXTitle(QStringLiteral("Frame nbr."));
        p->yaxis.minimum = 0.0f;
        p->yaxis.maximum = 100.0f;
        p->SetYTitle(QStringLiteral("%"));
        p->percent = true;
    } else {
        p->xaxis.minimum = 0.0f;
        p->xaxis.maximum = xmax;
        p->SetXFormat(xmax > 10.0f ? QStringLiteral("%.0f") : QStringLiteral("%.1f"));
        p->SetXTitle(QStringLiteral("Time in sec"));
        p->yaxis.minimum = 0.0f;
        p->yaxis.maximum = ymax;
        p->SetYTitle(QStringLiteral("cps"));
        p->percent = false;
    }
    p->SetYFormat(QStringLiteral("%6.0f"));
    return p;
}

std::unique_ptr<CurvePanel> CurvePanel::FromReport(DisplayManager* page, ByteReader& r, int docrev, int fileVer,
                                                   QString* error) {
    std::unique_ptr<CurvePanel> p(new CurvePanel(page));
    int unit = 0, count = 0;
    // The head has to come first: it yields the curve count that ReadCurves needs.
    if (!p->ReadRecordHead(r, docrev, &unit, &count, error)) return nullptr;
    if (!p->curves.ReadCurves(r, count, fileVer, error)) return nullptr;
    // Times are derived again from the curve headers; the unit word brings minutes back.
    if (unit == 1) p->SetTimeAxisType(1);
    return p;
}

void CurvePanel::SetTimeAxisType(int t) {
    const bool toMinutes = t == 1 && timeunit == 0;
    const bool toSeconds = t == 0 && timeunit == 1;
    // A request for the unit already in use ends here; otherwise a second call with 1 would divide
    // by 60 again. 90 s become 1.5 min once, and 90 s again on the way back.
    if ((!toMinutes && !toSeconds) || FrameNumberAxis()) return;
    for (int i = 0; i < curves.n(); ++i)
        for (float& x : curves.curve(i).times) x = toMinutes ? x / 60.0f : x * 60.0f;
    timeunit = t;
}

PlotPanel::Line CurvePanel::LineAt(int i) const {
    if (i < 0 || i >= curves.n()) return {};
    const CurveData& c = curves.curve(i);
    // The line points into the curve's own vectors, so it is valid only until they are resized or
    // replaced. The shorter vector sets the point count.
    return {c.times.data(), c.values.data(), static_cast<int>(std::min(c.times.size(), c.values.size()))};
}

void CurvePanel::SaveLines(ByteWriter& out) const { curves.SaveCurves(out); }

QString CurvePanel::DumpText() const {
    QStringList names;
    for (int i = 0; i < curves.n(); ++i) names << curves.curve(i).name;
    return QStringLiteral("curves %1 [%2] unit %3 ")
               .arg(QString::number(curves.n()), names.join(QLatin1Char('|')), QString::number(timeunit)) +
           PlotPanel::DumpText();
}

}  // namespace scint
