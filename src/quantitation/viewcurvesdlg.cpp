/*
 * Shows curves one acquisition phase at a time and sums their values between two cursor times. The
 * constructor reads the curves and tabulates start, end and first frame per curve and phase; if
 * that fails it leaves error_ set and FormShow does nothing. FormShow opens on the first phase and
 * ChangePhase steps to the next, both setting the axes and, in a replay, placing the cursors
 * through ReplayMode. ComputeCounts turns the cursor times into frame indices with FrameIndex, and
 * StoreRegisters writes the sums in the layout the step's sub-code selects.
 */
#include "quantitation/viewcurvesdlg.h"

#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/numbers.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "quantitation/paintbox.h"
#include "quantitation/plotpanel.h"
#include "store/config.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cmath>

namespace scint {

namespace {

// Gives more decimals the shorter the time per frame r is, so that neighbouring frames read
// differently: 60 s over 120 frames is 0.5 and gives two decimals. An r of 0 falls through to
// five.
QString TimeFormat(float r) {
    if (r > 10.0f) return QStringLiteral("%.0f");
    if (r > 1.0f) return QStringLiteral("%.1f");
    if (r > 0.1f) return QStringLiteral("%.2f");
    if (r > 0.01f) return QStringLiteral("%.3f");
    if (r > 0.001f) return QStringLiteral("%.4f");
    return QStringLiteral("%.5f");
}

}  // namespace

TViewCurvesDlg::TViewCurvesDlg(QWidget* owner, const QStringList& curveDatasets)
    : TPlotViewerDlg(owner, QStringLiteral("ViewCurves"), QStringLiteral("Curve"), QStringLiteral("View curves"), true,
                     QStringLiteral("ViewCurves"), QSize(844, 524)) {
    ViewCurvesPhaseButton = new QPushButton(QStringLiteral("Phase"), this);
    ViewCurvesPhaseButton->setObjectName(QStringLiteral("ViewCurvesPhaseButton"));
    ViewCurvesPhaseButton->setGeometry(10, 264, 80, 28);
    ViewCurvesPhaseButton->setAutoDefault(false);
    ViewCurvesPhaseText = new QLabel(QStringLiteral("1"), this);
    ViewCurvesPhaseText->setObjectName(QStringLiteral("ViewCurvesPhaseText"));
    ViewCurvesPhaseText->setGeometry(98, 268, 40, 20);
    connect(ViewCurvesPhaseButton, &QPushButton::clicked, this, [this] { ChangePhase(); });
    ViewCurvesPhaseButton->installEventFilter(this);

    curves_ = std::make_unique<Curves>(curveDatasets);
    if (!curves_->ok()) {
        error_ = curves_->errorText();
        return;
    }
    if (curves_->n() == 0) {
        error_ = QStringLiteral("No curves selected");
        return;
    }
    if (!curves_->ReadAll(&error_))
        return;
    colororder_ = ParseColorOrder(
        IniFile(settings().PrivateIniFilename).ReadString(QStringLiteral("curves"), QStringLiteral("colororder"), QString()).left(40));
    const int n = curves_->n();
    framenumbers_ = curves_->curve(0).framenumbers;
    // Curve 0 decides how many phases can be stepped through; at least 1 keeps phase 0 valid.
    nphase_ = std::max(1, curves_->curve(0).nphase);
    // The tables have room for three phases per curve, so a curve's nphase must not exceed 3.
    phasestart_.assign(std::size_t(n), {});
    phaseend_.assign(std::size_t(n), {});
    phasefirst_.assign(std::size_t(n), {});
    float maxtime = 0.0f, maxvalue = 0.0f;
    for (int i = 0; i < n; ++i) {
        const CurveData& c = curves_->curve(i);
        names_.push_back(c.name);
        maxtime = std::max(maxtime, c.totaltime);
        maxvalue = std::max(maxvalue, c.maxvalue);
        float end = 0.0f;
        int first = 0;
        for (int p = 0; p < c.nphase; ++p) {
            const int f = c.nframephase[std::size_t(p)];
            float start;
            // Frame numbers count from 1 and run on across phases: phases of 10 and 20 frames
            // cover 1 to 10 and 11 to 30, with first indices 0 and 10. In seconds a phase starts
            // where the last one ended: 10 frames of 2 s and 20 of 5 s cover 0 to 20 and 20 to
            // 120.
            if (framenumbers_) {
                start = p == 0 ? 1.0f : end + 1.0f;
                end = p == 0 ? float(f) : end + float(f);
            } else {
                start = end;
                end = start + float(f) * c.phasedur[std::size_t(p)];
            }
            phasestart_[std::size_t(i)][std::size_t(p)] = start;
            phaseend_[std::size_t(i)][std::size_t(p)] = end;
            phasefirst_[std::size_t(i)][std::size_t(p)] = first;
            first += f;
        }
    }
    const CurveData& c0 = curves_->curve(0);
    if (framenumbers_) {
        xaxis_.minimum = 1.0f;
        xaxis_.maximum = phaseend_[0][0];
        xaxis_.format = QStringLiteral("%.1f");
        xaxis_.title = QStringLiteral("Frame nbr.");
    } else {
        const int f0 = c0.nphase > 0 ? c0.nframephase[0] : 0;
        xaxis_.minimum = 0.0f;
        xaxis_.maximum = maxtime;
        xaxis_.format = TimeFormat(f0 > 0 ? maxtime / float(f0) : 0.0f);
        xaxis_.title = QStringLiteral("Time in sec");
    }
    yaxis_.minimum = 0.0f;
    // Curves whose maxima are all 0 still get a y range to draw on.
    yaxis_.maximum = maxvalue > 0.0f ? maxvalue : 1.0f;
    yaxis_.title = framenumbers_ ? QStringLiteral("cpf") : QStringLiteral("cps");
}

TViewCurvesDlg::~TViewCurvesDlg() = default;

void TViewCurvesDlg::FormShow() {
    // After a failed load the phase tables may be empty, and reading their first entry would run
    // out of bounds.
    if (!error_.isEmpty() || !curves_)
        return;
    // The constructor's time axis spans the longest curve; the viewer opens on curve 0's first
    // phase instead. The y range stays that of the highest curve maximum until the phase changes.
    xaxis_.minimum = phasestart_[0][0];
    xaxis_.maximum = phaseend_[0][0];
    RecomputeScale();
    WriteEdit(XmaxEdit, FormatNumber(XFormat(), double(xaxis_.maximum)));
    WriteEdit(XminEdit, FormatNumber(XFormat(), double(xaxis_.minimum)));
    WriteEdit(YmaxEdit, CFormat("%6.0f", double(yaxis_.maximum)));
    WriteEdit(YminEdit, CFormat("%6.0f", double(yaxis_.minimum)));
    ViewCurvesPhaseButton->setEnabled(nphase_ > 1);
    if (!ProtocolReplaying()) {
        UpdateRadio->setChecked(true);
        return;
    }
    for (QRadioButton* r : {UpdateRadio, CountsRadio, IntegralRadio})
        r->setEnabled(false);
    // Kept in a member because StoreRegisters later picks the register layout by it. Without a
    // current step it is 0.
    subcode_ = ThisProces() ? ThisProces()->SubCode() : 0;
    ReplayMode(subcode_, true);
}

// Sub-codes 0 and 10 open with both cursors together in the middle, 11 with the second one 4
// pixels to the right, and 12 with the two times read from the protocol. Other sub-codes change
// nothing.
void TViewCurvesDlg::ReplayMode(int subcode, bool fromFormShow) {
    switch (subcode) {
    case 0:
    case 10:
        CountsRadio->setChecked(true);
        mode_ = Counts;
        cursor1_ = cursor2_ = Middle();
        break;
    case 11:
        IntegralRadio->setChecked(true);
        mode_ = Integral;
        cursor1_ = Middle();
        cursor2_ = cursor1_ + 4;
        break;
    case 12: {
        // The times are read only when the dialog opens. After a phase change sub-code 12
        // therefore stays in the View mode that ChangePhase has set.
        if (!fromFormShow)
            return;
        IntegralRadio->setChecked(true);
        float a = 0.0f, b = 0.0f;
        if (ScanProtocolLine("%f %f", &a, &b) < 0)
            return;  // the replay has been stopped
        cursor1_ = CursorOf(a);
        cursor2_ = CursorOf(b);
        mode_ = Integral;
        break;
    }
    default:
        return;
    }
    cursorbase_ = yaxis_.yoffset;
    Refresh();
}

void TViewCurvesDlg::ChangePhase() {
    if (!curves_ || curves_->n() == 0)
        return;
    // Wraps to the first phase after the last, so three phases run 0, 1, 2, 0.
    phase_ = phase_ + 1 >= nphase_ ? 0 : phase_ + 1;
    const CurveData& c0 = curves_->curve(0);
    const int s = phasefirst_[0][std::size_t(phase_)];
    const int f = c0.nframephase[std::size_t(phase_)];
    xaxis_.minimum = phasestart_[0][std::size_t(phase_)];
    xaxis_.maximum = phaseend_[0][std::size_t(phase_)];
    // Starting at 1 keeps the y axis from collapsing when the phase holds only zeros. Curves
    // shorter than curve 0's phase add just the frames they have.
    float ymax = 1.0f;
    for (int i = 0; i < curves_->n(); ++i) {
        const CurveData& c = curves_->curve(i);
        for (int k = s; k < s + f && k < int(c.values.size()); ++k)
            ymax = std::max(ymax, c.values[std::size_t(k)]);
    }
    yaxis_.maximum = ymax;
    // A y minimum typed above the new phase's maximum would turn the axis upside down.
    if (!(yaxis_.minimum < ymax))
        yaxis_.minimum = 0.0f;
    PlotPanel->update();
    CursorPosText->clear();
    RecomputeScale();
    WriteEdit(XmaxEdit, FormatNumber(XFormat(), double(xaxis_.maximum)));
    WriteEdit(XminEdit, FormatNumber(XFormat(), double(xaxis_.minimum)));
    WriteEdit(YmaxEdit, CFormat("%.0f", double(yaxis_.maximum)));
    WriteEdit(YminEdit, CFormat("%.0f", double(yaxis_.minimum)));
    ViewCurvesPhaseText->setText(CFormat("%d", phase_ + 1));
    // The cursors' pixel positions now stand for other times, so the mode goes back to View; in a
    // replay ReplayMode then places them anew for sub-codes 0, 10 and 11.
    mode_ = View;
    if (!ProtocolReplaying()) {
        UpdateRadio->setChecked(true);
        return;
    }
    ReplayMode(ThisProces() ? ThisProces()->SubCode() : 0, false);
}

void TViewCurvesDlg::PaintGraphs(QPainter& canvas) {
    if (!curves_ || curves_->n() == 0)
        return;
    const int p = phase_;
    // Curve 0's first frame of the phase is the offset for the other curves too. If it is 10, a
    // curve with 8 values has nothing to draw and is skipped.
    const int s = phasefirst_[0][std::size_t(p)];
    for (int i = 0; i < curves_->n(); ++i) {
        const CurveData& c = curves_->curve(i);
        if (c.nphase <= p || s >= int(c.values.size()))
            continue;
        // A curve with fewer frames than curve 0's phase table says shows what it has.
        const int n = std::min(c.nframephase[std::size_t(p)], int(c.values.size()) - s);
        plot_->Curve(&canvas, i, EGAColor(colororder_[std::size_t(i)]), c.times.data() + s, c.values.data() + s, n);
    }
}

// Rounds the time to the nearest frame of curve i's own phase table. In seconds, with a phase from
// 20, frames of 5 s and first index 10, t = 33 gives 2.6, rounded to 3, so index 13. With frame
// numbers, a phase from 11 and t = 12.6 give 1.6, rounded to 2, so index 12.
int TViewCurvesDlg::FrameIndex(int i, float t) const {
    const CurveData& c = curves_->curve(i);
    const int p = phase_;
    const float b = phasestart_[std::size_t(i)][std::size_t(p)];
    const int first = phasefirst_[std::size_t(i)][std::size_t(p)];
    double a;
    if (framenumbers_) {
        a = double(t - b);
    } else {
        const float d = c.phasedur[std::size_t(p)];
        // A frame duration of 0 selects the phase's first frame instead of dividing by zero.
        a = d != 0.0f ? double((t - b) / d) : 0.0;
    }
    // The clamp comes before the conversion because a double outside int's range has no defined
    // int value. The result can still lie outside the curve, so callers must check it.
    return int(std::clamp(std::trunc(a + 0.5), -1.0e6, 1.0e6)) + first;
}

void TViewCurvesDlg::ComputeCounts() {
    if (!curves_)
        return;
    for (int i = 0; i < curves_->n(); ++i) {
        const CurveData& c = curves_->curve(i);
        if (phase_ >= c.nphase)
            continue;
        const int k1 = FrameIndex(i, t1_), k2 = FrameIndex(i, t2_);
        int s = 0;
        // Both end frames count: indices 12 and 14 add three values, and equal indices add one.
        // The limits drop indices before the first or after the last value.
        for (int k = std::max(k1, 0); k <= k2 && k < int(c.values.size()); ++k)
            s = AddTruncated(s, c.values[std::size_t(k)]);
        counts_[std::size_t(i)] = k1 > k2 ? 0 : s;
    }
}

void TViewCurvesDlg::StoreRegisters(int r) {
    ScratchpadRegisters* regs = Scratchpad();
    if (!regs)
        return;
    // Registers per curve: name and count, then t1 from 3 on and t2 at 4. With r = 5 and sub-code
    // 10, the second curve starts at register 8. An unknown sub-code gives 0, which stores
    // nothing.
    const int per = subcode_ == 0 ? 2 : subcode_ == 10 ? 3 : (subcode_ == 11 || subcode_ == 12) ? 4 : 0;
    for (int i = 0; per > 0 && i < GraphCount(); ++i) {
        const int base = r + per * i;
        regs->PutSPRegister(base, names_[std::size_t(i)]);
        regs->PutSPRegister(base + 1, CFormat("%7ld", long(counts_[std::size_t(i)])));
        if (per >= 3)
            regs->PutSPRegister(base + 2, FormatNumber(XFormat(), double(t1_)));
        if (per >= 4)
            regs->PutSPRegister(base + 3, FormatNumber(XFormat(), double(t2_)));
    }
}

// Moves the active cursor by one pixel. False leaves other keys to the caller, while an arrow key
// counts as handled even in a mode that has no cursor to move.
bool TViewCurvesDlg::CursorKey(int key) {
    if (key != Qt::Key_Left && key != Qt::Key_Right)
        return false;
    const int d = key == Qt::Key_Left ? -1 : 1;
    switch (mode_) {
    case Counts:
    case CountsDrag:
        if (InPlot(cursor1_ + d))
            cursor1_ = cursor2_ = cursor1_ + d;
        break;
    case Drag1:
        // The first cursor may meet the second but not pass it, which keeps t1 from ending up
        // right of t2; the second has the matching check below.
        if (cursor1_ + d >= xaxis_.xoffset && cursor1_ + d <= cursor2_)
            cursor1_ += d;
        break;
    case Drag2:
        // The right edge is exclusive: with an offset of 60 and a length of 500 the last position
        // is 559.
        if (cursor2_ + d >= cursor1_ && cursor2_ + d < xaxis_.xoffset + xaxis_.length)
            cursor2_ += d;
        break;
    case DragBoth:
        MoveCursor(3, d);
        break;
    default:
        return true;
    }
    RecomputeTimes();
    SetPanelCursor(true);
    Refresh();
    return true;
}

}  // namespace scint
