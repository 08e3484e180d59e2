// The "Reorientation" tab of the reconstruction dialog: three axis lines laid through the
// volume on the transversal, sagittal and coronal previews give the heart's axes; the three
// reoriented views follow every move; the LV outline on the horizontal long-axis view sets
// the rings of the bullseye.
#include "tomography/reconstructiondlg.h"

#include "platform/parallel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace scint {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Indexed directly by panel number, 3 to 8, so the first three places only keep the index aligned.
const char* const kPanelLabels[] = {"", "", "", "Tranversal", "Sagital", "Coronal", "Tranversal (horisontal long axis)",
                                    "Sagital (vertical long axis)", "Coronal (short axis)"};

// Whole degrees, truncated toward zero; the angles are held in radians to 7 digits, so a
// whole number of degrees such as -340 is not shown as -339.
int Degrees(double radians) { return static_cast<int>(std::round(radians * 180.0 / kPi * 1e4) / 1e4); }

}  // namespace

// Builds panels 3 to 8 in a grid of two rows: panel 7, for example, lands in row 1, column (7 - 3)
// % 3 = 1. The three axis previews fill the upper row and take the mouse, the heart views the
// lower one. BuildForm calls this before the constructor calls EndPositions, which writes into the
// V edits made here.
QWidget* TImageReconstructionDlg::BuildReorientationTab() {
    auto* tab = new QWidget;
    auto* g = new QGridLayout(tab);
    for (int panel = 3; panel <= 8; ++panel) {
        auto* box = new QVBoxLayout;
        box->addWidget(new QLabel(QLatin1String(kPanelLabels[panel])));
        auto* p = new ReconPanel(tab, QStringLiteral("FBPReconstructionImage%1Panel").arg(panel));
        FBPReconstructionPanel[panel] = p;
        p->onPaint = [this, panel](QPainter& painter) { PaintPanel(panel, painter); };
        // Panels 3 to 5 move the axis lines and panel 6 edits the LV outline; 7 and 8 get no mouse
        // handlers and just show their view.
        if (panel <= 5) {
            p->onMouseDown = [this, panel](Qt::MouseButton b, Qt::MouseButtons, int x, int y) { ReorientMouseDown(panel, b, x, y); };
            // A move passes on the buttons held down, not the button that changed: in Qt a move
            // event has no changed button of its own.
            p->onMouseMove = [this, panel](Qt::MouseButton, Qt::MouseButtons b, int x, int y) { ReorientMouseMove(panel, b, x, y); };
            p->onWheel = [this, panel](int delta) { ReorientWheel(panel, delta); };
        } else if (panel == 6) {
            p->onMouseDown = [this](Qt::MouseButton b, Qt::MouseButtons, int x, int y) { LVMouseDown(b, x, y); };
            p->onMouseMove = [this](Qt::MouseButton, Qt::MouseButtons b, int x, int y) { LVMouseMove(b, x, y); };
            // Letting go ends the drag; until the next press, moves over the panel just choose the
            // cursor shape.
            p->onMouseUp = [this](Qt::MouseButton, Qt::MouseButtons, int, int) { lvBoxEdge = 0; };
        }
        box->addWidget(p);
        if (panel == 3) {
            FBPReconstructionImage3ScrollBar = new QSlider(Qt::Horizontal);
            FBPReconstructionImage3ScrollBar->setObjectName(QStringLiteral("FBPReconstructionImage3ScrollBar"));
            FBPReconstructionImage3ScrollBar->setRange(1, 1);
            box->addWidget(FBPReconstructionImage3ScrollBar);
            // Connected after setRange, which lifts the slider from 0 to 1 and would otherwise
            // call ChangeFrameNbr3 while the form is still being built.
            connect(FBPReconstructionImage3ScrollBar, &QSlider::valueChanged, this, [this] { ChangeFrameNbr3(); });
        }
        box->addStretch();
        g->addLayout(box, panel <= 5 ? 0 : 1, (panel - 3) % 3);
    }
    auto* side = new QVBoxLayout;
    auto* angles = new QGridLayout;
    ImageReconstructionV1Edit = new QLineEdit;
    ImageReconstructionV2Edit = new QLineEdit;
    ImageReconstructionV3Edit = new QLineEdit;
    int row = 0;
    for (QLineEdit* e : {ImageReconstructionV1Edit, ImageReconstructionV2Edit, ImageReconstructionV3Edit}) {
        e->setObjectName(QStringLiteral("ImageReconstructionV%1Edit").arg(row + 1));
        e->setReadOnly(true);
        e->setMaximumWidth(60);
        angles->addWidget(new QLabel(QStringLiteral("V%1:").arg(row + 1)), row, 0);
        // The row number is raised in the last use, so the name, the label and both grid places of
        // one edit see the same row.
        angles->addWidget(e, row++, 1);
    }
    side->addLayout(angles);
    auto* orientation = new QGroupBox(QStringLiteral("Sliceorientation"));
    auto* ov = new QVBoxLayout(orientation);
    RadioButton1 = new QRadioButton(QStringLiteral("Heart"));
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton2 = new QRadioButton(QStringLiteral("Other"));
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    // The click handlers below do not run for setChecked, so heart_ is not touched here; FormShow
    // hides the bullseye check box itself.
    RadioButton2->setChecked(true);
    ov->addWidget(RadioButton1);
    ov->addWidget(RadioButton2);
    side->addWidget(orientation);
    ImageReconstructionPolarMapCheck = new QCheckBox(QStringLiteral("Bullseye plot"));
    ImageReconstructionPolarMapCheck->setObjectName(QStringLiteral("ImageReconstructionPolarMapCheck"));
    side->addWidget(ImageReconstructionPolarMapCheck);
    side->addStretch();
    g->addLayout(side, 0, 3, 2, 1);
    connect(RadioButton1, &QRadioButton::clicked, this, [this] { RadioButton1Click(); });
    connect(RadioButton2, &QRadioButton::clicked, this, [this] { RadioButton2Click(); });
    connect(ImageReconstructionPolarMapCheck, &QCheckBox::toggled, this, [this] { ImageReconstructionPolarMapCheckClick(); });
    return tab;
}

// The three angles as the reslicing takes them, the same expressions that EndPositions shows in
// the V edits. The views, the saved stacks and the bullseye search all get them from here, so what
// is saved matches what was seen.
Orientation TImageReconstructionDlg::CurrentOrientation() const {
    return MakeOrientation(transAngle1, -sagAngle2, kPi - corAngle);
}

// Derives the line ends from centres, radii and angles, and must run after a change to one of
// them, since hit tests and painting use the stored ends. Rows grow downwards, hence the minus for
// y: centre (32, 32), radius 16 and a quarter turn give the end (32, 16).
void TImageReconstructionDlg::EndPositions() {
    auto end = [](int cx, int cy, double r, double a, int* x, int* y) {
        *x = cx + static_cast<int>(r * std::cos(a) + 0.5);
        *y = cy - static_cast<int>(r * std::sin(a) + 0.5);
    };
    end(transCentreX, transCentreY, transRadius1, transAngle1, &transEnd1X, &transEnd1Y);
    end(transCentreX, transCentreY, transRadius2, transAngle2, &transEnd2X, &transEnd2Y);
    end(sagCentreX, sagCentreY, sagRadius1, sagAngle1, &sagEnd1X, &sagEnd1Y);
    end(sagCentreX, sagCentreY, sagRadius2, sagAngle2, &sagEnd2X, &sagEnd2Y);
    end(corCentreX, corCentreY, corRadius, corAngle, &corEndX, &corEndY);
    // Testing one edit is enough, as BuildReorientationTab makes the three together.
    if (ImageReconstructionV1Edit) {
        ImageReconstructionV1Edit->setText(QString::asprintf("%d", Degrees(transAngle1)));
        ImageReconstructionV2Edit->setText(QString::asprintf("%d", Degrees(-sagAngle2)));
        ImageReconstructionV3Edit->setText(QString::asprintf("%d", Degrees(kPi - corAngle)));
    }
}

// Both ways into the tab end here, the check box and a click on the tab itself. During a run, or
// without slices, nothing is opened.
void TImageReconstructionDlg::OpenReorientationTab(bool byCheckBox) {
    if (busy_ || slices_.pixels.empty()) return;
    // Interpolated afresh on each opening, from the slices and zoom of the last run.
    interpolated_ = InterpolateSlices(slices_, settings_.zoom);
    ImageReconstructionPage->setTabVisible(4, true);
    if (byCheckBox) ImageReconstructionPage->setCurrentWidget(ImageReconstructionReorientationTab);
    else ImageReconstructionPage->setCurrentIndex(4);
    sliceNbr3 = 1;
    // With signals on, the new range and value could call ChangeFrameNbr3 and paint panel 3 before
    // the views are computed; the calls below do that work once.
    FBPReconstructionImage3ScrollBar->blockSignals(true);
    FBPReconstructionImage3ScrollBar->setRange(1, std::max(interpolated_.nbrSlices, 1));
    FBPReconstructionImage3ScrollBar->setValue(1);
    FBPReconstructionImage3ScrollBar->blockSignals(false);
    grab_.fill(0);
    // UpdateReorientation sets the display windows of panels 4 to 8 but repaints panel 3 with the
    // window it has, so that one is set here.
    SetPanelWindow(3);
    UpdateReorientation(3);
}

// Unticking does nothing here: the tab stays as it is, and Save looks at the tick to decide which
// stacks to write.
void TImageReconstructionDlg::ActivateReOrientation() {
    if (ImageReconstructionReorientationCheck->isChecked()) OpenReorientationTab(true);
}

void TImageReconstructionDlg::ImageReconstructionReorientationTabClick() { OpenReorientationTab(false); }

// Changes the shown slice alone. The other views follow from the axis lines and not from this
// slice, so they need no new computation.
void TImageReconstructionDlg::ChangeFrameNbr3() {
    sliceNbr3 = std::clamp(FBPReconstructionImage3ScrollBar->value(), 1, std::max(interpolated_.nbrSlices, 1));
    SetPanelWindow(3);
    RepaintPanel(3);
}

// Takes the number of the preview whose line moved and recomputes what depends on it. The sagittal
// view follows the transversal line, the coronal view the first two lines, and the heart views all
// three: panel 3 means five views, panel 4 four and panel 5 three.
void TImageReconstructionDlg::UpdateReorientation(int panel) {
    if (interpolated_.pixels.empty()) return;
    EndPositions();
    // The point the axes pass through: column and row come from the transversal circle, z from the
    // row of the sagittal circle.
    pivotX = transCentreX;
    pivotY = transCentreY;
    pivotZ = sagCentreY;
    const int interval = std::clamp(intervalNbr2, 1, interpolated_.nbrIntervals);
    // Empty when the post filter is off, which is why each view tests it before the call.
    const FrameFilter filter = PostFilter();
    const Orientation o = CurrentOrientation();
    // The views that depend on the moved line, each computed (and filtered) on its own.
    std::vector<std::function<void()>> views;
    if (panel == 3)
        views.push_back([&] {
            // The sagittal preview goes into outputFrame, which PreviewFrame hands out for panel
            // 4.
            SagittalPreview(interpolated_, interval, transCentreX, transCentreY, transAngle1, outputFrame.data());
            if (filter) filter(outputFrame.data());
        });
    if (panel <= 4)
        views.push_back([&] {
            CoronalPreview(interpolated_, interval, Pivot(), transAngle1, -sagAngle2, coronalPreview.data());
            if (filter) filter(coronalPreview.data());
        });
    const std::pair<HeartStack, std::vector<int16_t>*> heart[] = {{HeartStack::VerticalLongAxis, &verticalLongAxisFrame},
                                                                  {HeartStack::ShortAxis, &shortAxisFrame},
                                                                  {HeartStack::HorizontalLongAxis, &horizontalLongAxisFrame}};
    // which and frame are copied into each closure because they belong to one pass of the loop;
    // the rest is held by reference to locals, so the closures must have run before this method
    // returns.
    for (const auto& [which, frame] : heart)
        views.push_back([&, which = which, frame = frame] {
            // The frame still holds the previous view, so it is cleared before the new plane goes
            // in.
            std::fill(frame->begin(), frame->end(), int16_t(0));
            AddReorientedPlane(interpolated_, interval, o, Pivot(), which, 0.0, 1.0, frame->data());
            if (filter) filter(frame->data());
        });
    // One item is one whole view with its filtering. The views write to different frames, so they
    // need no lock among themselves.
    ParallelFor(static_cast<int64_t>(views.size()), static_cast<int64_t>(views.size()) * (filter ? 2000000 : 500000),
                [&](int64_t a, int64_t b) {
                    for (int64_t i = a; i < b; ++i) views[static_cast<size_t>(i)]();
                });
    // The picture of panel 3 has not changed, just the line over it, so its window stays.
    if (panel == 3) RepaintPanel(3);
    // The moved panel is included although its own picture may be unchanged, because its line has
    // to be redrawn.
    for (int p = panel <= 4 ? 4 : 5; p <= 8; ++p) {
        SetPanelWindow(p);
        RepaintPanel(p);
    }
}

// Decides what a press takes hold of: 1 the centre circle, 2 the second end, 3 the first end, 0
// nothing. The order of the tests settles overlaps in favour of the centre. Distances are in
// matrix pixels: on a 64-wide matrix panel position 130 is 32.5, and the reach of 5 is 20 panel
// pixels.
void TImageReconstructionDlg::ReorientMouseDown(int panel, Qt::MouseButton b, int X, int Y) {
    if (b != Qt::LeftButton) return;
    const double x = X * imageWidth / 256.0, y = Y * imageHeight / 256.0;
    auto near = [x, y](int px, int py) { return std::fabs(x - px) < 5 && std::fabs(y - py) < 5; };
    int& grab = grab_[panel];
    grab = 0;
    if (panel == 3) grab = near(transCentreX, transCentreY) ? 1 : near(transEnd2X, transEnd2Y) ? 2 : near(transEnd1X, transEnd1Y) ? 3 : 0;
    if (panel == 4) grab = near(sagCentreX, sagCentreY) ? 1 : near(sagEnd2X, sagEnd2Y) ? 2 : near(sagEnd1X, sagEnd1Y) ? 3 : 0;
    // The coronal line turns about a fixed centre, so its end is the one handle.
    if (panel == 5) grab = near(corEndX, corEndY) ? 2 : 0;
}

void TImageReconstructionDlg::ReorientMouseMove(int panel, Qt::MouseButtons b, int X, int Y) {
    if (!(b & Qt::LeftButton)) return;
    // Held inside the matrix, so a drag beyond the panel cannot carry a centre out of the volume.
    const double x = std::clamp(X * imageWidth / 256.0, 0.0, imageWidth - 1.0);
    const double y = std::clamp(Y * imageHeight / 256.0, 0.0, imageHeight - 1.0);
    const int grab = grab_[panel];
    if (panel == 3) {
        const double a = std::atan2(transCentreY - y, x - transCentreX);
        // Both ends stay on one straight line: whichever end is dragged, the first angle is kept
        // half a turn above the second. Dragging the second end straight to the right gives 0 and
        // pi.
        if (grab == 2) transAngle2 = a, transAngle1 = a + kPi;
        if (grab == 3) transAngle1 = a, transAngle2 = a - kPi;
        if (grab == 1) transCentreX = static_cast<int>(x), transCentreY = static_cast<int>(y);
    } else if (panel == 4) {
        const double a = std::atan2(sagCentreY - y, x - sagCentreX);
        if (grab == 2) sagAngle2 = a, sagAngle1 = a + kPi;
        if (grab == 3) sagAngle1 = a, sagAngle2 = a - kPi;
        // Just the row follows the pointer, as the pivot takes nothing but its z from this view.
        if (grab == 1) sagCentreY = static_cast<int>(y);
    } else if (grab == 2) {
        corAngle = std::atan2(corCentreY - y, x - corCentreX);
    }
    UpdateReorientation(panel);
}

void TImageReconstructionDlg::ReorientWheel(int panel, int delta) {
    // The integer division cuts towards zero: 240 turns by two degrees, -120 by one degree back,
    // and a delta of 60 by none.
    const double step = (delta / 100) * kPi / 180.0;  // one notch of 120: one degree
    if (panel == 3) transAngle2 += step, transAngle1 = transAngle2 + kPi;
    if (panel == 4) sagAngle1 += step, sagAngle2 = sagAngle1 - kPi;
    if (panel == 5) corAngle += step;
    UpdateReorientation(panel);
}

void TImageReconstructionDlg::RadioButton1Click() {
    heart_ = true;
    // The bullseye needs the heart's axes: its check box comes with "Heart".
    ImageReconstructionPolarMapCheck->setVisible(true);
}

// Hiding the box leaves its tick as it was; Save therefore also asks whether the box is hidden.
void TImageReconstructionDlg::RadioButton2Click() {
    heart_ = false;
    ImageReconstructionPolarMapCheck->setVisible(false);
}

void TImageReconstructionDlg::ImageReconstructionPolarMapCheckClick() {
    includePolarMap = ImageReconstructionPolarMapCheck->isChecked();
    RepaintPanel(6);
}

// Chooses the edge to drag: 1 left, 2 right, 3 top, 4 bottom, each within 3 matrix pixels. Near an
// inner corner the sides win, being tested first.
void TImageReconstructionDlg::LVMouseDown(Qt::MouseButton b, int X, int Y) {
    if (b != Qt::LeftButton || !includePolarMap) return;
    // Cleared first, so the call below takes the branch that sets the cursor and moves nothing.
    lvBoxEdge = 0;
    LVMouseMove(Qt::NoButton, X, Y);  // finds the edge under the pointer
    const double x = X * imageWidth / 256.0, y = Y * imageHeight / 256.0;
    const LVBox& v = lvBox_;
    if (std::fabs(x - v.x1) < 3 && y > v.y1 && y < v.y2) lvBoxEdge = 1;
    else if (std::fabs(x - v.x2) < 3 && y > v.y1 && y < v.y2) lvBoxEdge = 2;
    else if (x > v.x1 && x < v.x2 && std::fabs(y - v.y1) < 3) lvBoxEdge = 3;
    else if (x > v.x1 && x < v.x2 && std::fabs(y - v.y2) < 3) lvBoxEdge = 4;
    // The edge jumps to the pointer at the press, without waiting for a move.
    if (lvBoxEdge) LVMouseMove(Qt::LeftButton, X, Y);
}

void TImageReconstructionDlg::LVMouseMove(Qt::MouseButtons b, int X, int Y) {
    if (!includePolarMap) return;
    const double x = X * imageWidth / 256.0, y = Y * imageHeight / 256.0;
    LVBox& v = lvBox_;
    QWidget* panel = FBPReconstructionPanel[6];
    if (!(b & Qt::LeftButton) || !lvBoxEdge) {
        const bool side = (std::fabs(x - v.x1) < 3 || std::fabs(x - v.x2) < 3) && y > v.y1 && y < v.y2;
        const bool end = x > v.x1 && x < v.x2 && (std::fabs(y - v.y1) < 3 || std::fabs(y - v.y2) < 3);
        if (side) panel->setCursor(Qt::SizeHorCursor);
        else if (end) panel->setCursor(Qt::SizeVerCursor);
        return;
    }
    // The edges keep their order and leave at least two rings and a cap.
    const int xi = std::clamp(static_cast<int>(x), 0, imageWidth - 1), yi = std::clamp(static_cast<int>(y), 0, imageHeight - 1);
    switch (lvBoxEdge) {
    // With x2 at 48, dragging the left edge to 60 stops it at 46: the edge that is held gives way,
    // not the opposite one.
    case 1: v.x1 = std::min(xi, v.x2 - 2); break;
    case 2: v.x2 = std::max(xi, v.x1 + 2); break;
    case 3: v.y1 = std::min(yi, v.y2 - 1); break;
    case 4: v.y2 = std::max(yi, v.y1 + 1); break;
    default: break;
    }
    panel->setCursor(lvBoxEdge <= 2 ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    RepaintPanel(6);
}

}  // namespace scint
