/*
 * Runs an interactive simulator window for kidney curves: track bars and check boxes set the
 * inputs of two kidneys, and the curves are simulated and redrawn after a change. One set of track
 * bars serves both kidneys, so a bar change is written to the selected kidney, and selecting the
 * other one loads its stored values back into the bars. Input changes end in Recalculate, which
 * fills curves_ and asks the curve panel to repaint; PaintCurves then only draws what is there.
 * The loading_ flag holds simulation back while code, not the user, moves the bars.
 */
#include "renography/renosimform.h"

#include "platform/floattrackbar.h"
#include "platform/setextractionlimitsdlg.h"
#include "quantitation/cartesian.h"
#include "renography/renocurveplot.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

namespace scint {

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlue = 0xFF0000FF;
// Green is the right kidney and red the left, with the same values as kRenoRightColour and
// kRenoLeftColour in the report, so a change here would make the two disagree.
constexpr uint32_t kGreen = 0xFF008000;
constexpr uint32_t kRed = 0xFFFF0000;

// Number pictures for FormatFloatPicture. A quantity keeps its picture, so its value, its range
// ends and its limits dialog use the same number of decimals.
const QString kWholeFormat = QStringLiteral("##0");
const QString kTenthsFormat = QStringLiteral("#0.0");

// The paint box of the curves: draws what the last step left, computes nothing.
class RenosimCurvePanel : public QWidget {
public:
    RenosimCurvePanel(TRenosimFMXMainForm* form, QWidget* parent) : QWidget(parent), form_(form) {
        // Qt then skips clearing the background before a paint event, so PaintCurves has to cover
        // the whole panel each time.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        form_->PaintCurves(painter, width(), height());
    }

private:
    // Not owned: the form is the panel's ancestor and deletes it through the Qt parent chain.
    TRenosimFMXMainForm* form_;
};

// The check state is set before the constructor connects any handler, so building the form starts
// neither a repaint nor a simulation.
QCheckBox* Box(const QString& text, const char* name, bool checked, QWidget* parent) {
    auto* b = new QCheckBox(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setChecked(checked);
    return b;
}

// A titled group of buttons stacked from its top (the layout makes the group their parent).
QGroupBox* ButtonGroup(const QString& title, const char* name, QWidget* parent,
                       std::initializer_list<QAbstractButton*> buttons) {
    auto* g = new QGroupBox(title, parent);
    g->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(g);
    for (QAbstractButton* b : buttons)
        layout->addWidget(b);
    layout->addStretch();
    return g;
}

}  // namespace

// Limit rule handed to the limits dialog for quantities that must stay above zero. A minimum of 0
// or -2 becomes kMinUrineFlow, a minimum of 0.5 stays; the first argument is left untouched. The
// pelvic volumes use the same floor as the urine flow.
void PositiveMinimumRule(float&, float& min) {
    if (min <= 0.0f)
        min = kMinUrineFlow;
}

TRenosimFMXMainForm::TRenosimFMXMainForm(QWidget* owner)
    : QMainWindow(owner), data_(std::make_unique<RenographyData>()), plot_(std::make_unique<Cartesian>(0, 0)),
      xAxis_(std::make_unique<CartesianAxisType>()), yAxis_(std::make_unique<CartesianAxisType>()) {
    setObjectName(QStringLiteral("RenosimFMXMainForm"));
    setWindowTitle(QStringLiteral("RenosimFMX"));
    // Naming the hints one by one leaves out the minimise and maximise buttons, which suits the
    // fixed client size set below.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The window owns its model state and goes with it when it is closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kClientWidth, kClientHeight);

    auto* central = new QWidget(this);
    setCentralWidget(central);

    // The quantities, one under the other.
    auto* left = new QWidget(central);
    left->setGeometry(8, 8, 290, 780);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    // The ranges are in display units: extraction runs from 0 to 100 % here, while the kidney's
    // stored value is a fraction. Urine flow and both pelvic volumes start at 0.01, not 0, in line
    // with PositiveMinimumRule.
    RPF = MakeQuantity(left, "RPF", QStringLiteral("RPF"), QStringLiteral("ml/min"), kWholeFormat, 0.0f, 300.0f, 300.0f);
    Extraction = MakeQuantity(left, "Extraction", QStringLiteral("Extraction"), QStringLiteral("%"), kWholeFormat, 0.0f,
                              100.0f, 20.0f);
    UrineFlow = MakeQuantity(left, "UF", QStringLiteral("Urine flow"), QStringLiteral("ml/min"), kTenthsFormat, 0.01f,
                             10.0f, 2.0f);
    PelvisVolume = MakeQuantity(left, "PelvisVolume", QStringLiteral("Pelvic volume 1"), QStringLiteral("ml"),
                                kTenthsFormat, 0.01f, 10.0f, 2.0f);
    PelvisVolume2 = MakeQuantity(left, "PelvisVolume2", QStringLiteral("Pelvic volume 2"), QStringLiteral("ml"),
                                 kTenthsFormat, 0.01f, 50.0f, 2.0f);
    // The loop works on pointers to the members, since MakeQuantity returned its structs by value;
    // the widgets they point to belong to the left pane.
    for (RenosimQuantity* q : {&RPF, &Extraction, &UrineFlow, &PelvisVolume, &PelvisVolume2}) {
        column->addWidget(q->caption);
        column->addWidget(q->panel);
        column->addWidget(q->valuePanel);
        column->addSpacing(12);
    }
    column->addStretch();
    // Second names for the same track bars, not new widgets. They must be set before the
    // connections and LoadKidney below, which use them.
    RenosimRPFTrackBar = RPF.trackBar;
    RenosimExtractionTrackBar = Extraction.trackBar;
    RenosimUFTrackBar = UrineFlow.trackBar;
    RenosimPelvisVolumeTrackBar = PelvisVolume.trackBar;
    RenosimPelvisVolume2TrackBar = PelvisVolume2.trackBar;

    // The groups above the curves.
    auto* top = new QWidget(central);
    top->setGeometry(312, 8, 793, 160);
    auto* groups = new QHBoxLayout(top);
    groups->setContentsMargins(0, 0, 0, 0);

    RightKidneyRadioButton = new QRadioButton(QStringLiteral("Right"), top);
    RightKidneyRadioButton->setObjectName(QStringLiteral("RightKidneyRadioButton"));
    RightKidneyRadioButton->setChecked(true);
    LeftKidneyRadioButton = new QRadioButton(QStringLiteral("Left"), top);
    LeftKidneyRadioButton->setObjectName(QStringLiteral("LeftKidneyRadioButton"));
    // The group is exclusive, so checking one button unchecks the other and both emit toggled. The
    // handler connected below allows for that.
    auto* kidneyButtons = new QButtonGroup(this);
    kidneyButtons->addButton(RightKidneyRadioButton);
    kidneyButtons->addButton(LeftKidneyRadioButton);
    RightKidneyCurveCheckBox = Box(QStringLiteral("Right kidney (green)"), "RightKidneyCurveCheckBox", true, top);
    LeftKidneyCurveCheckBox = Box(QStringLiteral("Left kidney (red)"), "LeftKidneyCurveCheckBox", true, top);
    PlasmaCurveCheckBox = Box(QStringLiteral("Plasma (blue)"), "PlasmaCurveCheckBox", true, top);
    RightRetentionCheckBox = Box(QStringLiteral("Right kidney (green)"), "RightRetentionCheckBox", true, top);
    LeftRetentionCheckBox = Box(QStringLiteral("Left kidney (red)"), "LeftRetentionCheckBox", true, top);
    RightHydronephrosisCheckBox = Box(QStringLiteral("Right kidney"), "RightHydronephrosisCheckBox", false, top);
    LeftHydronephrosisCheckBox = Box(QStringLiteral("Left kidney"), "LeftHydronephrosisCheckBox", false, top);
    groups->addWidget(ButtonGroup(QStringLiteral("Selected kidney"), "SelectedKidneyGroupBox", top,
                                  {RightKidneyRadioButton, LeftKidneyRadioButton}));
    groups->addWidget(ButtonGroup(QStringLiteral("Curves"), "CurvesGroupBox", top,
                                  {RightKidneyCurveCheckBox, LeftKidneyCurveCheckBox, PlasmaCurveCheckBox}));
    groups->addWidget(ButtonGroup(QStringLiteral("Retension curves"), "RetentionGroupBox", top,
                                  {RightRetentionCheckBox, LeftRetentionCheckBox}));
    groups->addWidget(ButtonGroup(QStringLiteral("Hydronephrosis"), "HydronephrosisGroupBox", top,
                                  {RightHydronephrosisCheckBox, LeftHydronephrosisCheckBox}));

    CurveGroup = new RenosimCurvePanel(this, central);
    CurveGroup->setObjectName(QStringLiteral("CurveGroup"));
    CurveGroup->setGeometry(312, 176, 793, 521);

    ExitButton = new QPushButton(QStringLiteral("Exit"), central);
    ExitButton->setObjectName(QStringLiteral("ExitButton"));
    // Lines the button up with the curve panel: its right edge is at 312 + 793 = 1105, so it
    // starts at x = 1005, and its top is 24 pixels below the panel's bottom edge, at 721.
    ExitButton->setGeometry(1105 - 100, 176 + 521 + 24, 100, 32);

    StatusBarText = new QLabel(this);
    StatusBarText->setObjectName(QStringLiteral("StatusBarText"));
    statusBar()->addWidget(StatusBarText, 1);
    statusBar()->setSizeGripEnabled(false);

    // Event bindings.
    connect(RenosimRPFTrackBar, &FloatTrackBar::valueChanged, this, &TRenosimFMXMainForm::ChangeRPF);
    connect(RenosimExtractionTrackBar, &FloatTrackBar::valueChanged, this, &TRenosimFMXMainForm::ChangeExtraction);
    connect(RenosimUFTrackBar, &FloatTrackBar::valueChanged, this, &TRenosimFMXMainForm::ChangeUrineFlow);
    connect(RenosimPelvisVolumeTrackBar, &FloatTrackBar::valueChanged, this, &TRenosimFMXMainForm::ChangePelvisVolume);
    connect(RenosimPelvisVolume2TrackBar, &FloatTrackBar::valueChanged, this,
            &TRenosimFMXMainForm::ChangePelvisVolume2);
    for (QRadioButton* b : {RightKidneyRadioButton, LeftKidneyRadioButton})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            // Switching kidney toggles both buttons, one off and one on. Reacting only to the one
            // going on gives one reload per switch, after the new choice is in place.
            if (on) ChangeKidney();
        });
    // These boxes choose only which finished curves are painted, so they repaint without a new
    // simulation. The hydronephrosis boxes change the model's inputs and have handlers of their
    // own.
    for (QCheckBox* b : {RightKidneyCurveCheckBox, LeftKidneyCurveCheckBox, PlasmaCurveCheckBox,
                         RightRetentionCheckBox, LeftRetentionCheckBox})
        connect(b, &QCheckBox::toggled, this, &TRenosimFMXMainForm::UpdateCurves);
    connect(RightHydronephrosisCheckBox, &QCheckBox::toggled, this, &TRenosimFMXMainForm::RightKidneyHydronephrosis);
    connect(LeftHydronephrosisCheckBox, &QCheckBox::toggled, this, &TRenosimFMXMainForm::LeftKidneyHydronephrosis);
    connect(ExitButton, &QPushButton::clicked, this, &TRenosimFMXMainForm::Exit);

    // The track bars show the selected kidney's starting values (the designed positions would
    // show an extraction and a pelvic volume the model does not compute with).
    ShowQuantity(PelvisVolume2, false);
    // Ends in Recalculate, so curves_ is already filled when the window is first painted.
    LoadKidney();
}

TRenosimFMXMainForm::~TRenosimFMXMainForm() = default;

RenosimQuantity TRenosimFMXMainForm::MakeQuantity(QWidget* parent, const char* name, const QString& caption,
                                                  const QString& unit, const QString& format, float min, float max,
                                                  float value) {
    // Object names are built from one stem: "UF" gives RenosimUFTrackBar, RenosimUFPanel and so
    // on. Changing a stem renames the whole set.
    const QString base = QStringLiteral("Renosim") + QLatin1String(name);
    RenosimQuantity q;
    q.format = format;
    q.caption = new QLabel(caption, parent);
    q.caption->setObjectName(base + QStringLiteral("Caption"));

    q.panel = new QFrame(parent);
    q.panel->setObjectName(base + QStringLiteral("Panel"));
    q.panel->setFrameShape(QFrame::StyledPanel);
    q.trackBar = new FloatTrackBar(q.panel);
    q.trackBar->setObjectName(base + QStringLiteral("TrackBar"));
    // The range goes in before the value, because the bar limits a value to the range it has at
    // that moment.
    q.trackBar->SetRange(min, max);
    q.trackBar->SetValue(value);
    q.minLabel = new QLabel(q.panel);
    q.minLabel->setObjectName(base + QStringLiteral("MinLabel"));
    q.maxLabel = new QLabel(q.panel);
    q.maxLabel->setObjectName(base + QStringLiteral("MaxLabel"));
    q.unitLabel = new QLabel(unit, q.panel);
    q.unitLabel->setObjectName(base + QStringLiteral("UnitLabel"));
    auto* labels = new QHBoxLayout;
    labels->addWidget(q.minLabel);
    labels->addStretch();
    labels->addWidget(q.unitLabel);
    labels->addStretch();
    labels->addWidget(q.maxLabel);
    auto* panelLayout = new QVBoxLayout(q.panel);
    panelLayout->setContentsMargins(6, 4, 6, 4);
    panelLayout->addWidget(q.trackBar);
    panelLayout->addLayout(labels);

    q.valuePanel = new QFrame(parent);
    q.valuePanel->setObjectName(base + QStringLiteral("ValuePanel"));
    q.valuePanel->setFrameShape(QFrame::StyledPanel);
    q.valueLabel = new QLabel(q.valuePanel);
    q.valueLabel->setObjectName(base + QStringLiteral("ValueLabel"));
    q.valueLabel->setAlignment(Qt::AlignCenter);
    auto* valueLayout = new QHBoxLayout(q.valuePanel);
    valueLayout->setContentsMargins(4, 2, 4, 2);
    valueLayout->addWidget(q.valueLabel);

    // Captures the label pointers and the format by value: q is a local that is returned by copy,
    // so a reference to it would dangle when the range changes later.
    const auto showRange = [minLabel = q.minLabel, maxLabel = q.maxLabel, format](float lo, float hi) {
        minLabel->setText(FormatFloatPicture(format, lo));
        maxLabel->setText(FormatFloatPicture(format, hi));
    };
    // Called once by hand, because the range was set before the connection on the next line
    // exists.
    showRange(q.trackBar->Min(), q.trackBar->Max());
    connect(q.trackBar, &FloatTrackBar::rangeChanged, this, showRange);
    q.valueLabel->setText(FormatFloatPicture(format, q.trackBar->Value()));
    // The filters sit on the two frames, not on the labels inside them: a plain QLabel leaves a
    // double click unhandled, so Qt passes it up to the frame, where eventFilter sees it.
    q.panel->installEventFilter(this);
    q.valuePanel->installEventFilter(this);
    return q;
}

// Caption, track bar frame and value frame are shown or hidden together; the stored volume is not
// touched, so callers set that themselves.
void TRenosimFMXMainForm::ShowQuantity(RenosimQuantity& q, bool visible) {
    q.caption->setVisible(visible);
    q.panel->setVisible(visible);
    q.valuePanel->setVisible(visible);
}

void TRenosimFMXMainForm::ShowValue(RenosimQuantity& q) {
    q.valueLabel->setText(FormatFloatPicture(q.format, q.trackBar->Value()));
}

void TRenosimFMXMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window can get several show events in its life. The flag limits FormShow to the first, so
    // a window the user has moved is not centred again.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TRenosimFMXMainForm::FormShow() {
    // Pelvic volume 2 shows only for a selected kidney with hydronephrosis.
    ShowQuantity(PelvisVolume2,
                 (inputs_.selected == 0 ? RightHydronephrosisCheckBox : LeftHydronephrosisCheckBox)->isChecked());
    if (QScreen* screen = this->screen()) {
        // The available area leaves out task bars and docks, so the window is centred in the part
        // of the screen that is free.
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TRenosimFMXMainForm::Recalculate() {
    // While loading_ is set the bars may hold values of two kidneys at once, so nothing is
    // simulated; whoever sets the flag must clear it and then call this once.
    if (loading_)
        return;
    // Works from the complete inputs of both kidneys, not just the changed value. It has to finish
    // before the repaint is requested, as painting reads curves_ directly.
    SimulateRenograms(inputs_, *data_, curves_);
    // Counts completed simulations; calls turned away by loading_ and plain repaints do not count.
    ++steps_;
    CurveGroup->update();
}

// The pattern of the change handlers: refresh the text, store the bar's value in the selected
// kidney, recalculate. Only the last step is held back by loading_, so a bar moved by code still
// writes to the selected kidney.
void TRenosimFMXMainForm::ChangeRPF() {
    ShowValue(RPF);
    Selected().rpf = RenosimRPFTrackBar->Value();
    Recalculate();
}

void TRenosimFMXMainForm::ChangeExtraction() {
    ShowValue(Extraction);
    // The bar shows percent and the model takes a fraction: 20 on the bar is stored as 0.2.
    // LoadKidney multiplies by 100 on the way back.
    Selected().extraction = RenosimExtractionTrackBar->Value() / 100.0f;
    Recalculate();
}

void TRenosimFMXMainForm::ChangeUrineFlow() {
    ShowValue(UrineFlow);
    Selected().urineFlow = RenosimUFTrackBar->Value();
    Recalculate();
}

void TRenosimFMXMainForm::ChangePelvisVolume() {
    ShowValue(PelvisVolume);
    Selected().pelvisVolume = RenosimPelvisVolumeTrackBar->Value();
    Recalculate();
}

void TRenosimFMXMainForm::ChangePelvisVolume2() {
    ShowValue(PelvisVolume2);
    // Only a kidney with hydronephrosis has a second pelvic compartment.
    const QCheckBox* hydro = inputs_.selected == 0 ? RightHydronephrosisCheckBox : LeftHydronephrosisCheckBox;
    // A second volume of 0 stands for no second compartment, so a bar movement must not give a
    // volume to a kidney whose box is unchecked.
    if (hydro->isChecked())
        Selected().pelvisVolume2 = RenosimPelvisVolume2TrackBar->Value();
    Recalculate();
}

void TRenosimFMXMainForm::LoadKidney() {
    // Up to five bars move below. The flag turns what could be a simulation for each into the
    // single one at the end.
    loading_ = true;
    KidneyControls& k = Selected();
    // A value outside a track bar's present range becomes the nearest end, for the kidney too.
    const auto load = [](FloatTrackBar* bar, float& value, float unit) {
        bar->SetValue(value * unit);
        // Keeps bar and model equal when the limits have been narrowed. With extraction stored as
        // 0.35 and a range of 0 to 30, the bar stops at 30 and the kidney's value becomes 0.3.
        if (bar->Value() != value * unit)
            value = bar->Value() / unit;
    };
    load(RenosimRPFTrackBar, k.rpf, 1.0f);
    load(RenosimExtractionTrackBar, k.extraction, 100.0f);
    load(RenosimPelvisVolumeTrackBar, k.pelvisVolume, 1.0f);
    // Zero is skipped on purpose: with a range starting at 0.01, loading it would move the bar to
    // 0.01 and write that back, giving the kidney a second compartment it does not have.
    if (k.pelvisVolume2 > 0.0f)
        load(RenosimPelvisVolume2TrackBar, k.pelvisVolume2, 1.0f);
    load(RenosimUFTrackBar, k.urineFlow, 1.0f);
    // The texts are written here and not left to change signals, so they are right even for a bar
    // that did not move, such as the skipped second volume.
    for (RenosimQuantity* q : {&RPF, &Extraction, &UrineFlow, &PelvisVolume, &PelvisVolume2})
        ShowValue(*q);
    // Cleared before the call below, which would otherwise return without simulating and leave the
    // old curves on screen.
    loading_ = false;
    Recalculate();
}

void TRenosimFMXMainForm::ChangeKidney() {
    // The selection changes before any bar moves, because Selected() follows it: otherwise the new
    // kidney's values would be written over the old one's. The index is 0 for right and 1 for
    // left, as in the curve arrays.
    inputs_.selected = LeftKidneyRadioButton->isChecked() ? 1 : 0;
    KidneyControls& k = Selected();
    const bool hydro = (inputs_.selected == 0 ? RightHydronephrosisCheckBox : LeftHydronephrosisCheckBox)->isChecked();
    // Keeps the rule that the second volume is above zero exactly when the kidney's box is
    // checked. An existing volume is kept, and a missing one starts at 1 ml.
    if (hydro) {
        if (k.pelvisVolume2 == 0.0f)
            k.pelvisVolume2 = 1.0f;
    } else {
        k.pelvisVolume2 = 0.0f;
    }
    ShowQuantity(PelvisVolume2, hydro);
    LoadKidney();
}

// Applies a hydronephrosis box to its kidney, selected or not. Switching off discards the volume:
// a kidney at 5 ml goes to 0, and switching on again starts from 1 ml. The track bar is touched
// only for the selected kidney, since it otherwise shows the other one's quantities.
void TRenosimFMXMainForm::SetHydronephrosis(int kidney, bool on) {
    KidneyControls& k = inputs_.kidney[kidney];
    const bool selected = kidney == inputs_.selected;
    if (!on) {
        k.pelvisVolume2 = 0.0f;
    } else if (k.pelvisVolume2 == 0.0f) {
        // Whichever kidney is selected: the box says this kidney has a second compartment, and
        // its curves show one at once.
        k.pelvisVolume2 = 1.0f;
    }
    if (selected) {
        if (on) {
            // Without the flag, moving the bar could simulate here and then again at the end of
            // the method.
            loading_ = true;
            RenosimPelvisVolume2TrackBar->SetValue(k.pelvisVolume2);
            // The starting 1 ml may lie outside limits the user has set. With a range of 2 to 50
            // the bar stops at 2, and the kidney takes 2 as well, so screen and model agree.
            if (RenosimPelvisVolume2TrackBar->Value() != k.pelvisVolume2)
                k.pelvisVolume2 = RenosimPelvisVolume2TrackBar->Value();
            ShowValue(PelvisVolume2);
            loading_ = false;
        }
        ShowQuantity(PelvisVolume2, on);
    }
    Recalculate();
}

void TRenosimFMXMainForm::RightKidneyHydronephrosis() {
    SetHydronephrosis(0, RightHydronephrosisCheckBox->isChecked());
}

void TRenosimFMXMainForm::LeftKidneyHydronephrosis() {
    SetHydronephrosis(1, LeftHydronephrosisCheckBox->isChecked());
}

void TRenosimFMXMainForm::UpdateCurves() {
    CurveGroup->update();
}

// Limits belong to the track bar and so apply to both kidneys. New range ends reach the labels
// through rangeChanged, and the kidney not selected now is fitted to them when LoadKidney next
// loads it.
void TRenosimFMXMainForm::SetRPFLimits() {
    EditTrackBarLimits(this, RenosimRPFTrackBar, RPF.format, QStringLiteral("Set RPF limits in ml/min"));
}

void TRenosimFMXMainForm::SetExtractionLimits() {
    EditTrackBarLimits(this, RenosimExtractionTrackBar, Extraction.format, QStringLiteral("Set extraction limits in %"));
}

// PositiveMinimumRule keeps zero out of the range, unlike for RPF and extraction, whose ranges may
// begin at 0.
void TRenosimFMXMainForm::SetUrineFlowLimits() {
    EditTrackBarLimits(this, RenosimUFTrackBar, UrineFlow.format, QStringLiteral("Set urine flow limits in ml/min"),
                       PositiveMinimumRule);
}

void TRenosimFMXMainForm::SetPelvicVolumeLimits() {
    EditTrackBarLimits(this, RenosimPelvisVolumeTrackBar, PelvisVolume.format,
                       QStringLiteral("Set pelvic volume limits in ml"), PositiveMinimumRule);
}

void TRenosimFMXMainForm::SetPelvisVolume2Limits() {
    EditTrackBarLimits(this, RenosimPelvisVolume2TrackBar, PelvisVolume2.format,
                       QStringLiteral("Set pelvic volume 2 limits in ml"), PositiveMinimumRule);
}

// The form has WA_DeleteOnClose, so closing also deletes it along with its model state; no pointer
// to it may be used afterwards.
void TRenosimFMXMainForm::Exit() {
    close();
}

bool TRenosimFMXMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        // Pairs each quantity with its limits method. A new quantity needs an entry here as well
        // as the filters from MakeQuantity, or double clicks on it do nothing.
        const std::pair<RenosimQuantity*, void (TRenosimFMXMainForm::*)()> quantities[] = {
            {&RPF, &TRenosimFMXMainForm::SetRPFLimits},
            {&Extraction, &TRenosimFMXMainForm::SetExtractionLimits},
            {&UrineFlow, &TRenosimFMXMainForm::SetUrineFlowLimits},
            {&PelvisVolume, &TRenosimFMXMainForm::SetPelvicVolumeLimits},
            {&PelvisVolume2, &TRenosimFMXMainForm::SetPelvisVolume2Limits},
        };
        for (const auto& [q, handler] : quantities)
            if (watched == q->panel || watched == q->valuePanel) {
                (this->*handler)();
                // Returning true consumes the double click, so the frame itself does not handle it
                // after the dialog has closed.
                return true;
            }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Lays the axes out from the given size, with fixed margins for the captions: at 793 by 521 the x
// axis gets the position 40, 481 and the length 733. The scales are fixed at 0 to 20 minutes and 0
// to 100 %.
void TRenosimFMXMainForm::PaintCurves(QPainter& painter, int w, int h) {
    DrawBevelFrame(painter, w, h);

    *xAxis_ = CartesianAxisType{40, h - 40, w - 60, 4, 0.0f, 20.0f, QStringLiteral("%.0f"),
                                QStringLiteral("Time in min"), 0, kWhite};
    *yAxis_ = CartesianAxisType{39, h - 41, h - 60, 4, 0.0f, 100.0f, QStringLiteral("%.0f"),
                                QStringLiteral("% of max"), 1, kWhite};
    // Has to come before the curves: Curve is given no axes, so it depends on the ones set here.
    plot_->Axis(&painter, &painter, xAxis_.get(), yAxis_.get());

    const float* t = curves_.t.data();
    constexpr int n = RenosimCurves::kPoints;
    // Counts only the curves that are drawn, so slots have no gaps: with the plasma box unchecked,
    // the first checked retention curve takes slot 0.
    int slot = 0;
    const auto draw = [&](const QCheckBox* box, uint32_t colour, const float* y) {
        if (box->isChecked())
            plot_->Curve(&painter, slot++, colour, t, y, n);
    };
    // Later curves are painted over earlier ones, so the renograms end up on top. A kidney's
    // retention curve and renogram share one colour, each with its own check box.
    draw(PlasmaCurveCheckBox, kBlue, curves_.plasma.data());
    draw(RightRetentionCheckBox, kGreen, curves_.retention[0].data());
    draw(LeftRetentionCheckBox, kRed, curves_.retention[1].data());
    draw(RightKidneyCurveCheckBox, kGreen, curves_.renogram[0].data());
    draw(LeftKidneyCurveCheckBox, kRed, curves_.renogram[1].data());
}

}  // namespace scint
