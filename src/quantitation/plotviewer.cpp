/*
 * Builds the viewer's form and turns mouse, key and range-edit input into two cursor pixels and an
 * axis range, from which the times, counts and drawing are derived. mode_ steers this: the radio
 * buttons choose an idle mode, the mouse handlers switch to a grabbed mode and back, and PaintPlot
 * picks the cursor lines by it. A drag step or an accepted range edit ends in Refresh, which
 * schedules both panels and recounts through the subclass's ComputeCounts. Pixels become times
 * through xscale_, so RecomputeScale has to run after a change of the x range and before times are
 * taken.
 */
#include "quantitation/plotviewer.h"

#include "platform/egacolors.h"
#include "platform/numbers.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "quantitation/paintbox.h"
#include "store/config.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace scint {

TPlotViewerDlg::TPlotViewerDlg(QWidget* owner, const QString& prefix, const QString& graph, const QString& caption,
                               bool rangeOnChange, const QString& sizeKey, QSize designed)
    : ProtocolLockedDialog(owner) {
    setObjectName(prefix + QStringLiteral("Dlg"));
    setWindowTitle(caption);
    setMinimumSize(designed);
    designed_ = designed;
    auto name = [&](QWidget* w, const QString& n) { w->setObjectName(prefix + n); };
    PlotPanel = new PaintBox(this, prefix + graph + QStringLiteral("Panel"));
    PlotPanel->setGeometry(152, 16, 481, 385);
    DataLabel = new QLabel(graph + QStringLiteral(" name                counts"), this);
    name(DataLabel, QStringLiteral("DataLabel"));
    DataLabel->move(647, 16);
    DataPanel = new PaintBox(this, prefix + QStringLiteral("DataPanel"));
    DataPanel->setGeometry(647, 32, 185, 369);
    CursorPosText = new QLabel(this);
    name(CursorPosText, QStringLiteral("CursorPosText"));
    CursorPosText->setAlignment(Qt::AlignCenter);
    CursorPosText->setGeometry(272, 416, 272, 20);
    auto* group = new QGroupBox(QStringLiteral("Mode"), this);
    name(group, QStringLiteral("ModeRadio"));
    group->setGeometry(8, 128, 136, 110);
    auto* radios = new QVBoxLayout(group);
    UpdateRadio = new QRadioButton(QStringLiteral("View (update)"), group);
    name(UpdateRadio, QStringLiteral("UpdateRadio"));
    CountsRadio = new QRadioButton(QStringLiteral("Counts"), group);
    name(CountsRadio, QStringLiteral("CountsRadio"));
    IntegralRadio = new QRadioButton(QStringLiteral("Integral"), group);
    name(IntegralRadio, QStringLiteral("IntegralRadio"));
    for (QRadioButton* r : {UpdateRadio, CountsRadio, IntegralRadio})
        radios->addWidget(r);
    auto edit = [&](const QString& n, const QString& label, int x, int y) {
        auto* l = new QLabel(label, this);
        l->move(x - 44, y + 3);
        auto* e = new QLineEdit(this);
        name(e, n);
        e->setGeometry(x, y, 80, 24);
        return e;
    };
    YmaxEdit = edit(QStringLiteral("YmaxEdit"), QStringLiteral("Ymax:"), 56, 16);
    YminEdit = edit(QStringLiteral("YminEdit"), QStringLiteral("Ymin:"), 56, 376);
    XminEdit = edit(QStringLiteral("XminEdit"), QStringLiteral("Xmin:"), 176, 414);
    XmaxEdit = edit(QStringLiteral("XmaxEdit"), QStringLiteral("Xmax:"), 559, 416);
    SaveButton = new QPushButton(QStringLiteral("Save"), this);
    name(SaveButton, QStringLiteral("SaveButton"));
    SaveButton->setGeometry(647, 440, 80, 28);
    // Push buttons in a dialog are auto-default in Qt, so without this Enter pressed in a range
    // edit could trigger Save or Exit.
    SaveButton->setAutoDefault(false);
    ExitButton = new QPushButton(QStringLiteral("Exit"), this);
    name(ExitButton, QStringLiteral("ExitButton"));
    ExitButton->setGeometry(747, 440, 80, 28);
    ExitButton->setAutoDefault(false);

    PlotPanel->onPaint = [this](QPainter& p) { PaintPlot(p); };
    DataPanel->onPaint = [this](QPainter& p) { PaintData(p); };
    // Only x is passed on: the cursors are vertical lines, so the height of the mouse in the panel
    // does not matter.
    PlotPanel->onMouseDown = [this](Qt::MouseButton b, Qt::MouseButtons, double x, double) { PlotMouseDown(b, x); };
    PlotPanel->onMouseMove = [this](Qt::MouseButton, Qt::MouseButtons bs, double x, double) { PlotMouseMove(bs, x); };
    PlotPanel->onMouseUp = [this](Qt::MouseButton, Qt::MouseButtons, double, double) { PlotMouseUp(); };
    connect(UpdateRadio, &QRadioButton::clicked, this, [this] { ChangeMode(0); });
    connect(CountsRadio, &QRadioButton::clicked, this, [this] { ChangeMode(1); });
    connect(IntegralRadio, &QRadioButton::clicked, this, [this] { ChangeMode(2); });
    const std::pair<QLineEdit*, void (TPlotViewerDlg::*)()> edits[] = {{XminEdit, &TPlotViewerDlg::ChangeXMin},
                                                                        {XmaxEdit, &TPlotViewerDlg::ChangeXMax},
                                                                        {YminEdit, &TPlotViewerDlg::ChangeYMin},
                                                                        {YmaxEdit, &TPlotViewerDlg::ChangeYMax}};
    // The handler is copied into h because a structured binding cannot be captured by name in
    // C++17. textChanged also fires for text set by the program, while editingFinished waits for
    // Enter or the loss of focus.
    for (const auto& [e, handler] : edits) {
        if (rangeOnChange)
            connect(e, &QLineEdit::textChanged, this, [this, h = handler] { (this->*h)(); });
        else
            connect(e, &QLineEdit::editingFinished, this, [this, h = handler] { (this->*h)(); });
    }
    connect(SaveButton, &QPushButton::clicked, this, [this] { Save(); });
    connect(ExitButton, &QPushButton::clicked, this, [this] { Exit(); });

    // The cursor keys belong to the viewer wherever the focus is, except in the range edits,
    // where they move the text cursor.
    PlotPanel->setFocusPolicy(Qt::ClickFocus);
    // The list is taken once, here, so a widget that a subclass constructor adds later does not
    // get the filter unless the subclass installs it.
    for (QWidget* w : findChildren<QWidget*>())
        if (!qobject_cast<QLineEdit*>(w))
            w->installEventFilter(this);

    plot_ = std::make_unique<Cartesian>(0, 0);
    // The panel already has its designed size here, and the axis geometry is measured from it, so
    // this has to follow PlotPanel->setGeometry.
    SetAxesGeometry();
    sizeMemory_.Restore(this, settings().PrivateIniFilename, sizeKey, designed);
}

TPlotViewerDlg::~TPlotViewerDlg() = default;

// For the designed panel of 481 x 385 the x axis starts at pixel 60, is 401 long and lies at y
// 335; the y axis stands at x 59, starts at y 334 and is 305 long. Cursor limits and the
// pixel-to-time scale rest on these numbers.
void TPlotViewerDlg::SetAxesGeometry() {
    const int W = PlotPanel->width(), H = PlotPanel->height();
    xaxis_.xoffset = 60;
    xaxis_.yoffset = H - 50;
    xaxis_.length = W - 80;
    xaxis_.divisions = 4;
    xaxis_.kind = 0;
    xaxis_.color = 0xFFFFFFFF;
    yaxis_.xoffset = 59;
    yaxis_.yoffset = H - 51;
    yaxis_.length = H - 80;
    yaxis_.divisions = 4;
    yaxis_.format = QStringLiteral("%6.0f");
    yaxis_.kind = 1;
    yaxis_.color = 0xFFFFFFFF;
}

bool TPlotViewerDlg::Locked() const { return ProtocolRecording() || ProtocolReplaying(); }

void TPlotViewerDlg::resizeEvent(QResizeEvent* e) {
    ProtocolLockedDialog::resizeEvent(e);
    // The form scales its controls to its size. The designed places are taken at the first
    // resize, which a hidden dialog gets when it is shown, after every control exists.
    if (designedPlaces_.empty()) {
        // Direct children only: the radio buttons are placed by the layout of their group box and
        // would otherwise be scaled twice.
        for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            designedPlaces_.emplace_back(w, w->geometry());
        // The logical sizes are fixed at the designed sizes. The axis geometry is not measured
        // again on a resize, so plot pixels, cursors and text rows stay in designed coordinates
        // however large the form gets.
        PlotPanel->SetLogicalSize(PlotPanel->size());
        DataPanel->SetLogicalSize(DataPanel->size());
    }
    // Places are computed from the designed ones and not from the current ones, so rounding errors
    // do not pile up over many resizes. At 1.5 times the designed width the plot panel goes from x
    // 152, width 481 to x 228, width 722.
    const double sx = double(width()) / designed_.width(), sy = double(height()) / designed_.height();
    for (const auto& [w, place] : designedPlaces_)
        if (w)
            w->setGeometry(int(std::lround(place.x() * sx)), int(std::lround(place.y() * sy)),
                           int(std::lround(place.width() * sx)), int(std::lround(place.height() * sy)));
}

// Qt also sends a show event when a minimised window is restored, so an override of FormShow has
// to bear being run more than once.
void TPlotViewerDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

void TPlotViewerDlg::FormShow() {}

QString TPlotViewerDlg::XFormat() const { return SafeNumericFormat(xaxis_.format, NumKind::Floating, QStringLiteral("%g")); }

// Divides by length - 1 so that the first and last plot pixels fall exactly on the minimum and
// maximum. With length 401 and a range of 0 to 200 the scale is 0.5: pixel 60 is 0 and pixel 460,
// the last that InPlot accepts, is 200.
void TPlotViewerDlg::RecomputeScale() {
    const int len = xaxis_.length - 1;
    xscale_ = len > 0 ? (xaxis_.maximum - xaxis_.minimum) / float(len) : 0.0f;
}

float TPlotViewerDlg::TimeOf(int cursor) const { return float(cursor - xaxis_.xoffset) * xscale_ + xaxis_.minimum; }

int TPlotViewerDlg::CursorOf(float t) const {
    // A zero scale (an empty range or an axis too short) would divide by zero, so the left end of
    // the axis is returned.
    if (xscale_ == 0.0f)
        return xaxis_.xoffset;
    // Truncates to the pixel at or before the value: with scale 0.5 and minimum 0, 50.4 gives
    // 100.8, hence pixel 160. The clamp keeps huge quotients within what an int can hold.
    const double c = std::trunc(double((t - xaxis_.minimum) / xscale_)) + xaxis_.xoffset;
    return int(std::clamp(c, -1.0e6, 1.0e6));
}

void TPlotViewerDlg::RecomputeTimes() {
    t1_ = TimeOf(cursor1_);
    t2_ = TimeOf(cursor2_);
}

int TPlotViewerDlg::AddTruncated(int sum, float value) {
    const double s = std::trunc(double(float(sum) + value));
    // Only NaN differs from itself. It leaves the sum as it was, since converting it to int would
    // be undefined.
    if (!(s == s))
        return sum;
    // The fraction is lost at each addition, not once at the end: 10 + 2.7 gives 12, and another
    // 2.7 gives 14, not 15.
    return int(std::clamp(s, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

// The times come first because ComputeCounts works from t1_ and t2_. The counts are cleared so
// that sums start at 0 and nothing is left from the previous cursor place.
void TPlotViewerDlg::UpdateCounts() {
    RecomputeTimes();
    counts_.fill(0);
    ComputeCounts();
}

// update() only schedules a repaint, so the panels are drawn after the counts below are ready.
// ShowCursorTimes comes last because it prints the times that UpdateCounts has just refreshed.
void TPlotViewerDlg::Refresh() {
    PlotPanel->update();
    update_ = true;
    DataPanel->update();
    UpdateCounts();
    ShowCursorTimes();
}

void TPlotViewerDlg::ShowCursorTimes() {
    CursorPosText->setText(QStringLiteral("t1 = ") + FormatNumber(XFormat(), double(t1_)) + QStringLiteral(" t2 = ") +
                           FormatNumber(XFormat(), double(t2_)));
}

void TPlotViewerDlg::SetPanelCursor(bool split) { PlotPanel->setCursor(split ? Qt::SplitHCursor : Qt::ArrowCursor); }

void TPlotViewerDlg::WriteEdit(QLineEdit* edit, const QString& text) {
    // A viewer whose edits act on change runs its range rule here when the text differs, as a
    // user's change does.
    edit->setText(text);
}

void TPlotViewerDlg::RangeEdit(QLineEdit* edit, float* target, bool minimum, bool xaxis) {
    const float v = float(CToFloat(edit->text().left(255)));
    CartesianAxisType& axis = xaxis ? xaxis_ : yaxis_;
    // Written as negated comparisons so that NaN is refused too. A bound equal to the opposite one
    // is also refused: with a maximum of 200, typing 200 as minimum changes nothing. The axis then
    // keeps its old value while the edit keeps the typed text.
    if (minimum ? !(v < axis.maximum) : !(v > axis.minimum))
        return;
    *target = v;
    RecomputeScale();
    Refresh();
}

void TPlotViewerDlg::ChangeXMin() { RangeEdit(XminEdit, &xaxis_.minimum, true, true); }
void TPlotViewerDlg::ChangeXMax() { RangeEdit(XmaxEdit, &xaxis_.maximum, false, true); }
void TPlotViewerDlg::ChangeYMin() { RangeEdit(YminEdit, &yaxis_.minimum, true, false); }
void TPlotViewerDlg::ChangeYMax() { RangeEdit(YmaxEdit, &yaxis_.maximum, false, false); }

// Going to View leaves the cursors and counts as they are. Clicking the idle mode already in force
// does nothing, so the cursors are not thrown back to the middle.
void TPlotViewerDlg::ChangeMode(int button) {
    if (button == 0) {
        mode_ = View;
        PlotPanel->update();
        return;
    }
    if (button == 1) {
        if (mode_ == Counts)
            return;
        mode_ = Counts;
        cursor1_ = cursor2_ = Middle();
    } else {
        if (mode_ == Integral)
            return;
        mode_ = Integral;
        // With subcode 12 the cursors stay where they already are; otherwise a window 4 pixels
        // wide opens at the middle, 260 to 264 on the designed panel.
        if (subcode_ != 12) {
            cursor1_ = Middle();
            cursor2_ = cursor1_ + 4;
        }
    }
    cursorbase_ = yaxis_.yoffset;
    Refresh();
}

// Grabs a cursor only from the idle Counts or Integral mode. If PlotMouseMove has already set a
// grabbed mode while hovering, nothing is done here and the drag simply goes on in the move
// handler.
void TPlotViewerDlg::PlotMouseDown(Qt::MouseButton button, double x) {
    if (button != Qt::LeftButton)
        return;
    bool grabbed = false;
    if (mode_ == Counts) {
        // Truncation allows a distance of just under 3 pixels: with the cursor at 260 a press at
        // 262.9 gives 2, and the cursor jumps to 262.
        const int d = int(std::trunc(x - cursor1_));
        if (std::abs(d) <= 2) {
            mode_ = CountsDrag;
            if (InPlot(cursor1_ + d))
                cursor1_ = cursor2_ = cursor1_ + d;
            grabbed = true;
        }
    } else if (mode_ == Integral) {
        // Each cursor is grabbed from its outer side: with cursor 1 at 100, a press from just
        // above 97 to just below 101 takes it, and cursor 2 mirrors this. The space between them
        // is left for moving the window. When both match, cursor 1 wins.
        const int before1 = int(std::trunc(cursor1_ - x));
        const int after2 = int(std::trunc(x - cursor2_));
        if (before1 >= 0 && before1 <= 2) {
            mode_ = Drag1;
            const int n = cursor1_ + int(std::trunc(x - cursor1_));
            if (n >= xaxis_.xoffset && n <= cursor2_)
                cursor1_ = n;
            grabbed = true;
        } else if (after2 >= 0 && after2 <= 2) {
            mode_ = Drag2;
            const int n = cursor2_ + int(std::trunc(x - cursor2_));
            if (n >= cursor1_ && n < xaxis_.xoffset + xaxis_.length)
                cursor2_ = n;
            grabbed = true;
        } else if (x > cursor1_ && x < cursor2_) {
            // Nothing has moved yet, so no refresh is asked for; the anchor is the place from
            // which the next mouse move counts.
            mode_ = DragBoth;
            anchor_ = int(std::trunc(x));
        }
    }
    if (grabbed) {
        RecomputeTimes();
        SetPanelCursor(true);
        Refresh();
    }
}

void TPlotViewerDlg::PlotMouseMove(Qt::MouseButtons buttons, double x) {
    if (mode_ == View)
        return;
    const bool down = buttons & Qt::LeftButton;
    // Without the left button this is hovering: the mode falls back to idle and is then set to the
    // grabbed mode of whatever lies within 4 pixels, ready for a press. This also ends a drag
    // whose release was not seen.
    if (!down || mode_ == Counts || mode_ == Integral) {
        if (mode_ == Counts || mode_ == CountsDrag) {
            mode_ = Counts;
            const bool near = std::abs(x - cursor1_) < 4;
            if (near)
                mode_ = CountsDrag;
            SetPanelCursor(near);
        } else {
            mode_ = Integral;
            SetPanelCursor(false);
            // The order decides when the cursors are close: at 260 and 264, x = 263 takes cursor 1
            // and x = 264 takes cursor 2. The midpoint can be hit only once the cursors are
            // further apart.
            if (std::abs(x - cursor1_) < 4) {
                mode_ = Drag1;
                SetPanelCursor(true);
            } else if (std::abs(x - cursor2_) < 4) {
                mode_ = Drag2;
                SetPanelCursor(true);
            } else if (std::abs(x - (cursor1_ + cursor2_) / 2) < 4) {
                mode_ = DragBoth;
                anchor_ = int(std::trunc(x));
                SetPanelCursor(true);
            }
        }
        return;
    }
    if (mode_ == CountsDrag || mode_ == Drag1 || mode_ == Drag2) {
        const int grabbed = mode_ == Drag2 ? cursor2_ : cursor1_;
        // Measured from the cursor itself, so it follows the mouse by whole pixels. A step that
        // would leave the plot or cross the other cursor is dropped, not clamped, which keeps
        // cursor1_ <= cursor2_.
        const int d = int(std::trunc(x - grabbed));
        if (d == 0)
            return;
        const int n = grabbed + d;
        if (mode_ == CountsDrag && InPlot(n))
            cursor1_ = cursor2_ = n;
        else if (mode_ == Drag1 && n >= xaxis_.xoffset && n <= cursor2_)
            cursor1_ = n;
        else if (mode_ == Drag2 && n >= cursor1_ && n < xaxis_.xoffset + xaxis_.length)
            cursor2_ = n;
        RecomputeTimes();
        SetPanelCursor(true);
        Refresh();
    } else if (mode_ == DragBoth) {
        const int d = int(std::trunc(x - anchor_));
        if (d == 0)
            return;
        MoveCursor(3, d);
        Refresh();
        // The anchor follows the mouse even when MoveCursor refused the step at the plot's edge,
        // so each step is counted from the last mouse place. From anchor 300, x = 310.6 moves the
        // window by 10 and sets the anchor to 310.
        anchor_ = int(std::trunc(x));
    }
}

void TPlotViewerDlg::PlotMouseUp() {
    if (mode_ == CountsDrag)
        mode_ = Counts;
    else if (mode_ == Drag1 || mode_ == Drag2 || mode_ == DragBoth)
        mode_ = Integral;
}

// A move that would break the limits is refused whole; the window moves with both cursors or not
// at all, so its width is kept. The counts are not recomputed here, so a caller calls Refresh
// afterwards, as PlotMouseMove does.
void TPlotViewerDlg::MoveCursor(int which, int delta) {
    switch (which) {
    case 0:
        if (InPlot(cursor1_ + delta))
            cursor1_ = cursor2_ = cursor1_ + delta;
        break;
    case 1:
        if (cursor1_ + delta >= xaxis_.xoffset && cursor1_ + delta <= cursor2_)
            cursor1_ += delta;
        break;
    case 2:
        if (cursor2_ + delta >= cursor1_ && cursor2_ + delta < xaxis_.xoffset + xaxis_.length)
            cursor2_ += delta;
        break;
    default:
        if (cursor1_ + delta >= xaxis_.xoffset && cursor2_ + delta < xaxis_.xoffset + xaxis_.length) {
            cursor1_ += delta;
            cursor2_ += delta;
        }
        break;
    }
    RecomputeTimes();
    SetPanelCursor(true);
    PlotPanel->update();
}

bool TPlotViewerDlg::CursorKey(int) { return false; }

bool TPlotViewerDlg::FormKeyDown(QKeyEvent* e) {
    // During a replay the key is first offered to the protocol as a stop key, and if it is one,
    // Exit becomes usable. The key still goes on to CursorKey.
    if (ProtocolReplaying() && ThisProces() && ThisProces()->CheckStopProtocol(e->key(), e->modifiers()))
        ExitButton->setEnabled(true);
    return CursorKey(e->key());
}

void TPlotViewerDlg::keyPressEvent(QKeyEvent* e) {
    if (!FormKeyDown(e))
        ProtocolLockedDialog::keyPressEvent(e);
}

bool TPlotViewerDlg::eventFilter(QObject* watched, QEvent* e) {
    // Returning true stops the key here, so a focused radio button does not also act on it; false
    // lets the widget handle it as usual.
    if (e->type() == QEvent::KeyPress && watched != this)
        return FormKeyDown(static_cast<QKeyEvent*>(e));
    return ProtocolLockedDialog::eventFilter(watched, e);
}

void TPlotViewerDlg::Save() {
    const int r = GetScratchpadRegOffset(this, 20);
    // A negative offset means that no register was given; the viewer then stays open, also when
    // Save was called from Exit during a protocol.
    if (r < 0)
        return;
    if (ThisProces())
        subcode_ = ThisProces()->SubCode();
    // The counts stored are those the number panel shows.
    if (update_)
        UpdateCounts();
    StoreRegisters(r);
    if (ProtocolReplaying() || ProtocolRecording())
        accept();
}

void TPlotViewerDlg::Exit() {
    if (ProtocolReplaying() || ProtocolRecording())
        Save();
    else
        accept();
}

// Background, axes, graphs and cursor lines are painted in this order so that the cursors stay
// visible on top. The fill leaves a one-pixel border of the panel untouched.
void TPlotViewerDlg::PaintPlot(QPainter& canvas) {
    const QRect clip = PlotPanel->LogicalRect().adjusted(1, 1, -1, -1);
    canvas.fillRect(clip, QColor::fromRgba(0xFF000000));
    plot_->Axis(&canvas, &canvas, &xaxis_, &yaxis_);
    PaintGraphs(canvas);
    QPen pen(QColor::fromRgba(0xFFC0C0C0));
    pen.setStyle(Qt::DashLine);
    pen.setWidth(1);
    canvas.setPen(pen);
    auto line = [&](int c) { canvas.drawLine(c, cursorbase_, c, cursorbase_ - yaxis_.length); };
    // The comparison relies on the order of the enum: Integral and its three grabbed modes are the
    // values from 3 up.
    if (mode_ >= Integral) {
        line(cursor1_);
        line(cursor2_);
    } else if (mode_ == Counts || mode_ == CountsDrag) {
        line(cursor1_);
    }
}

void TPlotViewerDlg::PaintData(QPainter& canvas) {
    // The counts follow the cursors and the x range as they are now (a phase change moves the
    // range without a cursor action).
    if (update_) {
        UpdateCounts();
        ShowCursorTimes();
    }
    const QRect work = DataPanel->LogicalRect().adjusted(1, 1, -1, -1);
    canvas.fillRect(work, Qt::white);
    // The color and count arrays hold 16 entries and are indexed unchecked, so names_ must not
    // grow beyond that. Rows are 16 high: graph 3 starts at y 49, with its count 108 to the right
    // of its name.
    for (int i = 0; i < GraphCount(); ++i) {
        const int top = 1 + 16 * i;
        canvas.fillRect(QRect(work.left(), top, work.width(), 16), Qt::white);
        canvas.setPen(QColor::fromRgba(EGAColor(colororder_[std::size_t(i)])));
        const QRect row(4, top, work.width() - 4, 16);
        canvas.drawText(row, Qt::AlignLeft | Qt::AlignTop, names_[std::size_t(i)]);
        canvas.drawText(row.adjusted(108, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                        QString::number(counts_[std::size_t(i)]));
    }
}

}  // namespace scint
