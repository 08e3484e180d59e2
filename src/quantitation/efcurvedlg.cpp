/*
 * Leads the user from a gated image to an ejection-fraction curve and stores the results. Four
 * modes follow each other: drawing the background, marking the LV centre, editing the outlines
 * found for each frame, and showing the curve. Mouse positions are mapped to the matrix and act on
 * the shape Target returns, and ROIOk closes that shape and moves on. Returning to an earlier mode
 * discards the curve. The image holds one frame at a time, so steps that read other frames must be
 * followed by a read of the frame being shown.
 */
#include "quantitation/efcurvedlg.h"

#include "admin/createdatasetdlg.h"
#include "store/current.h"
#include "admin/pickers.h"
#include "admin/selectiondialogs.h"
#include "display/image.h"
#include "display/roifile.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "quantitation/efcounts.h"
#include "quantitation/roidataset.h"
#include "store/config.h"
#include "store/datasetfile.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <functional>
#include <unistd.h>

namespace scint {

namespace {

const QString kManipulateStatus =
    QStringLiteral("Rot. (cw/ccw): rR, Mir. (x/y): mM, Exp.: eE, H. (decr/incr): hH, V. (decr/incr): vV");

// The curve graph's panel: painted by the dialog.
class CurvePanel : public QWidget {
public:
    // The unnamed namespace keeps this widget apart from the scint::CurvePanel that the panel
    // settings dialog edits.
    explicit CurvePanel(QWidget* parent) : QWidget(parent) {}
    std::function<void(QPainter&, int, int)> paint;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Empty until the dialog assigns it, and a paint before that draws nothing.
        if (paint) paint(p, width(), height());
    }
};

// The wait cursor for the span of a long step.
struct WaitCursor {
    // Override cursors stack, so the destructor takes back exactly the one set here, on an early
    // return too.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Sets up the image, the shapes and the controls, and ends by showing frame 1. As long as
// notready_ is set, mouse presses do nothing and a change of ROI type is merely noted; FormShow
// clears it.
TCreateEFCurveDlg::TCreateEFCurveDlg(QWidget* owner, Image* image, ScratchpadRegisters* registers,
                                     ProcessingHost* host, const QString&)
    : ProtocolLockedDialog(owner), image_(image), registers_(registers), host_(host) {
    setWindowTitle(QStringLiteral("Create EF curve"));
    setObjectName(QStringLiteral("CreateEFCurveDlg"));
    // The window opens on the whole range of the first frame.
    upper_ = std::max(image_->framemax, 1);
    lower_ = 0;
    image_->SetWindow(upper_, lower_);
    int w = 0, h = 0;
    image_->GetOrgImsize(w, h);
    image_->AcceptSize(w, h);
    image_->SetSize(w, h);
    // The floor of 1 for sizes and frame count keeps the bitmaps and per-frame lists below from
    // being empty.
    w_ = std::max(image_->imwidth, 1);
    h_ = std::max(image_->imheight, 1);
    n_ = std::max(image_->nframes, 1);
    openframe_ = image_->curframe;
    curframe_ = 1;

    // Outlines grow as they are drawn, up to what a ROI dataset can hold.
    background_ = std::make_unique<Shape>(kMaxRoiPoints);
    rubber_ = std::make_unique<Shape>(kMaxRoiPoints);
    // Each frame has a drawn outline and a polar one; frame f is at index f - 1 in both lists, as
    // in framenumbers_.
    for (int f = 0; f < n_; ++f) {
        outline_.push_back(std::make_unique<Shape>(kMaxRoiPoints));
        polar_.push_back(std::make_unique<PolarShape>(kLVRays));
    }
    for (int f = 1; f <= n_; ++f)
        framenumbers_.push_back(float(f));
    // A bitmap of matrix size handed to the shapes' fill and move calls; Composed also shows it,
    // black, when no frame has been rendered yet.
    scratch_ = QImage(w_, h_, QImage::Format_ARGB32);
    scratch_.fill(Qt::black);
    panel_ = QImage(kPanelSize, kPanelSize, QImage::Format_ARGB32);
    panel_.fill(Qt::black);

    CreateEFCurveColorbar = new RoiColorBar(this);
    CreateEFCurveColorbar->setObjectName(QStringLiteral("CreateEFCurveColorbar"));
    CreateEFCurveColorbar->setFixedHeight(kPanelSize);
    CreateEFCurveColorbar->SetColorMap(image_->colormap);
    CreateEFCurveColorbar->onPress = [this](Qt::MouseButton b, int y) { CreateEFCurveColorbarMouseDown(b, y); };
    CreateEFCurveColorbar->onMove = [this](Qt::MouseButtons b, int y) { CreateEFCurveColorbarMouseMove(b, y); };

    CreateEFCurveImagePanel = new RoiImagePanel(this);
    CreateEFCurveImagePanel->setObjectName(QStringLiteral("CreateEFCurveImagePanel"));
    CreateEFCurveImagePanel->SetBitmap(&panel_);
    // The picture is composed anew for each paint and stretched to the square panel, so after
    // changing a shape the other methods just call update.
    CreateEFCurveImagePanel->onPaint = [this] {
        const QImage c = Composed();
        QPainter p(&panel_);
        p.drawImage(QRect(0, 0, kPanelSize, kPanelSize), c);
    };
    CreateEFCurveImagePanel->onPress = [this](Qt::MouseButton b, Qt::MouseButtons, QPoint pos) {
        CreateEFCurveImagePanelMouseDown(b, pos);
    };
    CreateEFCurveImagePanel->onMove = [this](Qt::MouseButtons b, QPoint pos) { CreateEFCurveImagePanelMouseMove(b, pos); };
    CreateEFCurveImagePanel->onRelease = [this](QPoint) { CreateEFCurveImagePanelMouseUp(); };
    // Lets eventFilter turn the wheel over the image into a change of frame.
    CreateEFCurveImagePanel->installEventFilter(this);

    auto* curvePanel = new CurvePanel(this);
    curvePanel->setObjectName(QStringLiteral("CreateEFCurveCurvePanel"));
    curvePanel->setFixedSize(320, 240);
    curvePanel->paint = [this](QPainter& p, int w, int h) { PaintCurve(p, w, h); };
    CreateEFCurveCurvePanel = curvePanel;

    auto* modeBox = new QGroupBox(QStringLiteral("Mode:"), this);
    auto* modeLayout = new QVBoxLayout(modeBox);
    auto* modes = new QButtonGroup(this);
    auto radio = [&](QRadioButton*& r, const char* name, const char* text, Mode m) {
        r = new QRadioButton(QLatin1String(text), modeBox);
        r->setObjectName(QLatin1String(name));
        modes->addButton(r);
        modeLayout->addWidget(r);
        // A click by the user changes the mode; the dialog's own changes of the selection do not.
        connect(r, &QRadioButton::clicked, this, [this, m] { ChangeMode(m); });
    };
    radio(DrawBackgroundROIRadio, "DrawBackgroundROIRadio", "Draw background ROI", DrawBackground);
    radio(MarkLVCenterRadio, "MarkLVCenterRadio", "Mark LV center", MarkCenter);
    radio(EditShowROIRadio, "EditShowROIRadio", "Edit/show ROI", EditROI);
    radio(CreateEFCurveRadio, "CreateEFCurveRadio", "Create EF curve", ShowCurve);

    auto* roiBox = new QGroupBox(QStringLiteral("ROI"), this);
    auto* form = new QFormLayout(roiBox);
    CreateEFCurveROITypeCombo = new QComboBox(roiBox);
    CreateEFCurveROITypeCombo->setObjectName(QStringLiteral("CreateEFCurveROITypeCombo"));
    // The order of these texts is the numbering of the kinds: SetROIType receives the index and
    // SetKindSilently sets it, so texts and constants have to change together.
    CreateEFCurveROITypeCombo->addItems({QStringLiteral("Irregular"), QStringLiteral("Polygon"), QStringLiteral("Box"),
                                         QStringLiteral("Circel"), QStringLiteral("Ellipsis"),
                                         QStringLiteral("Manipulate ROI"), QStringLiteral("Manipulate perdefined ROI"),
                                         QStringLiteral("Edit ROI")});
    connect(CreateEFCurveROITypeCombo, &QComboBox::currentIndexChanged, this, [this](int i) { SetROIType(i); });
    CreateEFCurveMinCutOffEdit = new QLineEdit(roiBox);
    CreateEFCurveMinCutOffEdit->setObjectName(QStringLiteral("CreateEFCurveMinCutOffEdit"));
    CreateEFCurveMaxCutOffEdit = new QLineEdit(roiBox);
    CreateEFCurveMaxCutOffEdit->setObjectName(QStringLiteral("CreateEFCurveMaxCutOffEdit"));
    CreateEFCurveFrameNbrSpinBox = new QSpinBox(roiBox);
    CreateEFCurveFrameNbrSpinBox->setObjectName(QStringLiteral("CreateEFCurveFrameNbrSpinBox"));
    // Set before the signal is connected: raising the minimum to 1 changes the box's value from 0,
    // and that would already call ChangeFrameNbr.
    CreateEFCurveFrameNbrSpinBox->setRange(1, n_);
    connect(CreateEFCurveFrameNbrSpinBox, &QSpinBox::valueChanged, this, [this](int f) { ChangeFrameNbr(f); });
    form->addRow(QStringLiteral("ROI type:"), CreateEFCurveROITypeCombo);
    form->addRow(QStringLiteral("Min cut off level in %:"), CreateEFCurveMinCutOffEdit);
    form->addRow(QStringLiteral("Max cut off level in %:"), CreateEFCurveMaxCutOffEdit);
    form->addRow(QStringLiteral("Frame nbr:"), CreateEFCurveFrameNbrSpinBox);

    CreateEFCurveSplineCheckBox = new QCheckBox(QStringLiteral("Save Spline-fit"), this);
    CreateEFCurveSplineCheckBox->setObjectName(QStringLiteral("CreateEFCurveSplineCheckBox"));
    CreateEFCurveEFText = new QLabel(this);
    CreateEFCurveEFText->setObjectName(QStringLiteral("CreateEFCurveEFText"));
    CreateEFCurveOkButton = new QPushButton(QStringLiteral("Ok"), this);
    CreateEFCurveOkButton->setObjectName(QStringLiteral("CreateEFCurveOkButton"));
    CreateEFCurveSaveButton = new QPushButton(QStringLiteral("Save.."), this);
    CreateEFCurveSaveButton->setObjectName(QStringLiteral("CreateEFCurveSaveButton"));
    CreateEFCurveExitButton = new QPushButton(QStringLiteral("Exit"), this);
    CreateEFCurveExitButton->setObjectName(QStringLiteral("CreateEFCurveExitButton"));
    // Buttons in a dialog are auto-default, so Enter typed in a cut-off edit would otherwise press
    // one of them.
    for (QPushButton* b : {CreateEFCurveOkButton, CreateEFCurveSaveButton, CreateEFCurveExitButton})
        b->setAutoDefault(false);
    connect(CreateEFCurveOkButton, &QPushButton::clicked, this, [this] { ROIOk(); });
    connect(CreateEFCurveSaveButton, &QPushButton::clicked, this, [this] { SaveCurve(); });
    connect(CreateEFCurveExitButton, &QPushButton::clicked, this, [this] { Exit(); });

    auto* right = new QVBoxLayout;
    right->addWidget(CreateEFCurveCurvePanel);
    right->addWidget(CreateEFCurveEFText);
    right->addWidget(modeBox);
    right->addWidget(roiBox);
    right->addWidget(CreateEFCurveSplineCheckBox);
    right->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CreateEFCurveOkButton);
    buttons->addWidget(CreateEFCurveSaveButton);
    buttons->addWidget(CreateEFCurveExitButton);
    right->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(CreateEFCurveColorbar, 0, Qt::AlignTop);
    layout->addWidget(CreateEFCurveImagePanel, 0, Qt::AlignTop);
    layout->addLayout(right);

    // The curve plot: frame numbers against percent of ED, white on black.
    xaxis_ = {30, 0, 0, 4, 1.0f, float(n_), QStringLiteral("%.0f"), QStringLiteral("frame number"), 0, 0xFFFFFFFF};
    yaxis_ = {29, 0, 0, 4, 0.0f, 100.0f, QStringLiteral("%3.0f"), QStringLiteral("%"), 1, 0xFFFFFFFF};

    // Comes after the widgets are made, since ReadFrame updates the image panel.
    ReadFrame(1);
    sizeMemory_.Restore(this, settings().PrivateIniFilename, QStringLiteral("CreateEFCurve"), sizeHint());
}

TCreateEFCurveDlg::~TCreateEFCurveDlg() {
    // The image goes back to its own window and colour map.
    image_->SetColorMapNbr(image_->colormapnbr);
}

// While either is true, Exit is disabled and refused, and SaveCurve closes the dialog itself.
bool TCreateEFCurveDlg::Locked() const { return ProtocolRecording() || ProtocolReplaying(); }

void TCreateEFCurveDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    // FormShow clears the flag, so showing the dialog again keeps the work done so far.
    if (notready_)
        FormShow();
}

void TCreateEFCurveDlg::FormShow() {
    CreateEFCurveFrameNbrSpinBox->setRange(1, n_);
    SetModeRadio(DrawBackground);
    // mincut_ is a fraction and the edit shows percent, so 0.4 appears as 40. The click that marks
    // the centre divides by 100 again.
    CreateEFCurveMinCutOffEdit->setText(QString::asprintf("%.0f", double(mincut_) * 100.0));
    CreateEFCurveMaxCutOffEdit->setText(QStringLiteral("98"));
    SetKindSilently(kind_);
    CreateEFCurveSaveButton->setEnabled(false);
    CreateEFCurveSplineCheckBox->setEnabled(false);
    CreateEFCurveExitButton->setEnabled(!Locked());
    // From here on mouse presses and changes of ROI type take effect.
    notready_ = false;
}

bool TCreateEFCurveDlg::eventFilter(QObject* watched, QEvent* e) {
    if (watched == CreateEFCurveImagePanel && e->type() == QEvent::Wheel) {
        CreateEFCurveImagePanelMouseWheel(static_cast<QWheelEvent*>(e)->angleDelta().y());
        // Returning true ends the event here, so the panel itself does not see the wheel.
        return true;
    }
    return ProtocolLockedDialog::eventFilter(watched, e);
}

// ---------------------------------------------------------------- frames and drawing

FrameView TCreateEFCurveDlg::View() const {
    // Describes the frame read last; after another Read a new view has to be taken.
    return FrameView{image_->FrameBuffer(), image_->imwidth, image_->imheight, image_->bytesperpixel,
                     image_->header.minpixelcount < 0};
}

void TCreateEFCurveDlg::ReadFrame(int f) {
    image_->Read(f);
    // Taken from the image and not from f, so that curframe_ names the frame the image says it
    // holds.
    curframe_ = image_->curframe;
    ShowImage();
}

void TCreateEFCurveDlg::ShowImage() {
    // The rendered frame is kept in frame_ and Composed draws the outlines on a copy, so moving an
    // outline needs no new rendering.
    frame_ = RenderFrame(image_, upper_, lower_);
    image_->ShowROIs(&frame_);
    CreateEFCurveImagePanel->update();
}

QImage TCreateEFCurveDlg::Composed() const {
    QImage c = frame_.isNull() ? scratch_ : frame_.copy();
    // A background in progress shows through drawing_. A finished one stays visible because ROIOk
    // has then moved the mode on to MarkCenter.
    if (drawing_ || mode_ > DrawBackground) {
        if ((kind_ == ManipulateDataset || kind_ == ManipulatePredef) && manip_) {
            manip_->Paint(&c);
        } else if (mode_ == DrawBackground || mode_ == MarkCenter) {
            background_->Paint(&c);
            if (kind_ == Polygon && drawing_)
                rubber_->Paint(&c);
        }
    }
    if (mode_ >= EditROI && curframe_ >= 1 && curframe_ <= n_) {
        // Ray editing shows the polar outline, since its changes reach the drawn outline only when
        // ROIOk closes it.
        if (mode_ == EditROI && kind_ == EditRay) {
            polar_[std::size_t(curframe_ - 1)]->Paint(&c);
        } else {
            outline_[std::size_t(curframe_ - 1)]->Paint(&c);
            if (mode_ == EditROI && kind_ == Polygon && drawing_)
                rubber_->Paint(&c);
        }
    }
    return c;
}

QPoint TCreateEFCurveDlg::MatrixPoint(QPoint panel) const {
    // The division rounds down, so a position inside the panel stays inside the matrix: with a
    // panel of 512 and a matrix of 256, x = 511 gives 255. The product is formed in 64 bits.
    return {int(int64_t(panel.x()) * w_ / kPanelSize), int(int64_t(panel.y()) * h_ / kPanelSize)};
}

// Returns null while the centre is marked or the curve is shown, so callers have to test the
// result.
Shape* TCreateEFCurveDlg::Target() {
    if (mode_ == DrawBackground)
        return background_.get();
    if (mode_ == EditROI && curframe_ >= 1 && curframe_ <= n_)
        return outline_[std::size_t(curframe_ - 1)].get();
    return nullptr;
}

void TCreateEFCurveDlg::CreateEFCurveImagePanelMouseDown(Qt::MouseButton button, QPoint pos) {
    if (notready_)
        return;
    // Tested before the bounds, because the right button means Ok wherever it is pressed.
    if (button == Qt::RightButton) {
        ROIOk();
        return;
    }
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= kPanelSize || pos.y() >= kPanelSize)
        return;
    const QPoint p = MatrixPoint(pos);
    const QPoint previous = mouse_;
    mouse_ = p;
    switch (mode_) {
    case MarkCenter: {
        // One click does the whole detection: the outlines of all frames are made from this centre
        // and the current cut-off levels, and the dialog passes to editing at frame 1.
        cx_ = p.x();
        cy_ = p.y();
        mincut_ = float(CToFloat(CreateEFCurveMinCutOffEdit->text()) / 100.0);
        CreateROIs();
        mode_ = EditROI;
        SetModeRadio(EditROI);
        CreateEFCurveROITypeCombo->setEnabled(true);
        CreateEFCurveFrameNbrSpinBox->setValue(1);
        // Read explicitly because setValue sends no signal when the box already shows 1, while
        // CreateROIs has left the last frame in the image.
        ReadFrame(1);
        return;
    }
    case EditROI:
        // A ray moves at once, without an outline being started first.
        if (kind_ == EditRay) {
            ChangeRay(p);
            return;
        }
        break;
    case ShowCurve:
        return;
    default:
        break;
    }
    (void)previous;
    // A loaded ROI is moved by dragging; the press just leaves its position in mouse_ as the start
    // of the drag.
    if (kind_ == ManipulateDataset || kind_ == ManipulatePredef)
        return;
    if (Shape* t = Target())
        PressDraw(t, p);
    CreateEFCurveImagePanel->update();
}

void TCreateEFCurveDlg::PressDraw(Shape* target, QPoint p) {
    // The first press clears the target and puts the anchor on the point itself, so the line drawn
    // below is a single point. Later presses continue from the previous one.
    if (!drawing_) {
        drawing_ = true;
        anchor_ = p;
        complete_ = false;
        target->Reset();
    }
    switch (kind_) {
    case Polygon:
        rubber_->Reset();
        [[fallthrough]];
    case Irregular:
        target->LineFill(anchor_.x(), anchor_.y(), p.x(), p.y());
        anchor_ = p;
        break;
    // UpdateROI sets box_ to four zeros, and no point lies inside that, so the first press after a
    // change of type draws a new shape.
    case Box:
    case Circle:
    case Ellipse:
        // A press inside the shape's box drags it instead of drawing a new one.
        if (box_[0] <= p.x() && p.x() < box_[2] && box_[1] <= p.y() && p.y() < box_[3])
            movemode_ = true;
        else
            ShapeFromAnchor(target, p);
        break;
    default:
        break;
    }
}

// Redraws the shape for the pointer at p. The anchor is a corner of a box but the centre of a
// circle or ellipse, and box_ keeps the extent that PressDraw tests for a drag.
void TCreateEFCurveDlg::ShapeFromAnchor(Shape* target, QPoint p) {
    const int ax = anchor_.x(), ay = anchor_.y();
    if (kind_ == Box) {
        target->BoxFill(ax, ay, p.x(), p.y());
        box_[0] = ax, box_[1] = ay, box_[2] = p.x(), box_[3] = p.y();
    } else if (kind_ == Circle) {
        // The horizontal distance alone gives the radius: anchor (100, 80) and pointer (110, 95)
        // make 10, with box_ from 90 to 109 and from 70 to 89. A radius of 0 leaves the shape
        // empty.
        const int r = std::abs(ax - p.x());
        target->Reset();
        if (r >= 1) {
            target->EllipseFill(&scratch_, ax, ay, r, r);
            box_[0] = ax - r, box_[1] = ay - r, box_[2] = ax + r - 1, box_[3] = ay + r - 1;
        }
    } else if (kind_ == Ellipse) {
        const int rx = std::abs(ax - p.x()), ry = std::abs(ay - p.y());
        // Both radii must reach 1; a pointer straight above or beside the centre leaves the shape
        // empty.
        target->Reset();
        if (rx >= 1 && ry >= 1) {
            target->EllipseFill(&scratch_, ax, ay, rx, ry);
            box_[0] = ax - rx, box_[1] = ay - ry, box_[2] = ax + rx - 1, box_[3] = ay + ry - 1;
        }
    }
}

void TCreateEFCurveDlg::CreateEFCurveImagePanelMouseMove(Qt::MouseButtons buttons, QPoint pos) {
    // drawing_ is set by a first press, by a loaded ROI or by the choice of ray editing; before
    // that, moves are ignored.
    if (notready_ || !drawing_)
        return;
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= kPanelSize || pos.y() >= kPanelSize)
        return;
    const QPoint p = MatrixPoint(pos);
    const QPoint previous = mouse_;
    mouse_ = p;
    if (mode_ != DrawBackground && mode_ != EditROI)
        return;
    Shape* target = Target();
    if (movemode_) {
        const int dx = p.x() - previous.x(), dy = p.y() - previous.y();
        // Shape, anchor and box_ shift together, so that the next press is tested against the new
        // place. A step that would take the anchor below 0 is dropped.
        if (target && anchor_.x() + dx >= 0 && anchor_.y() + dy >= 0) {
            target->Move(nullptr, dx, dy);
            anchor_ += QPoint(dx, dy);
            box_[0] += dx, box_[2] += dx, box_[1] += dy, box_[3] += dy;
        }
    } else if (buttons & Qt::LeftButton) {
        if (kind_ == EditRay && mode_ == EditROI) {
            ChangeRay(p);
        } else if (kind_ == ManipulateDataset || kind_ == ManipulatePredef) {
            if (manip_)
                manip_->Move(&scratch_, p.x() - previous.x(), p.y() - previous.y());
        } else if (target) {
            DragDraw(target, p);
        }
    } else if (buttons == Qt::NoButton && kind_ == Polygon) {
        // With no button held, a line follows the pointer from the last corner. It lives in its
        // own shape, so the outline itself grows by presses and drags alone.
        rubber_->Reset();
        rubber_->LineFill(anchor_.x(), anchor_.y(), p.x(), p.y());
    }
    CreateEFCurveImagePanel->update();
}

// Continues what PressDraw began: the freehand and polygon kinds add the stretch from the last
// point and move the anchor there, while box, circle and ellipse are redrawn from an anchor that
// stays put.
void TCreateEFCurveDlg::DragDraw(Shape* target, QPoint p) {
    switch (kind_) {
    case Polygon:
        rubber_->Reset();
        [[fallthrough]];
    case Irregular:
        target->LineFill(anchor_.x(), anchor_.y(), p.x(), p.y());
        anchor_ = p;
        break;
    case Box:
    case Circle:
    case Ellipse:
        ShapeFromAnchor(target, p);
        break;
    default:
        break;
    }
}

// Ends the dragging of a shape; drawing_ stays set until ROIOk, so an outline can be continued
// with another press.
void TCreateEFCurveDlg::CreateEFCurveImagePanelMouseUp() { movemode_ = false; }

void TCreateEFCurveDlg::CreateEFCurveImagePanelMouseWheel(int delta) {
    // Works through the spin box, whose signal reads the frame, so the number shown and the image
    // stay in step.
    const int v = CreateEFCurveFrameNbrSpinBox->value();
    if (delta > 0 && v < n_)
        CreateEFCurveFrameNbrSpinBox->setValue(v + 1);
    else if (delta < 0 && v > 1)
        CreateEFCurveFrameNbrSpinBox->setValue(v - 1);
}

void TCreateEFCurveDlg::ChangeRay(QPoint p) {
    // The centre itself has no direction, so no ray can be chosen from it.
    if (p.x() == cx_ && p.y() == cy_)
        return;
    // The y difference is reversed because rows are counted downwards; angles then run
    // counterclockwise from the right, and negative ones are brought into 0 to 2 pi.
    double a = std::atan2(double(cy_ - p.y()), double(p.x() - cx_));
    if (a < 0)
        a += 2 * M_PI;
    // Rays lie 6 degrees apart and the nearest is taken: a point straight above the centre is at
    // 90 degrees and gives 90 / 6 = ray 15.
    const int ray = int(a * 180.0 / (6.0 * M_PI) + 0.5);
    if (ray >= kLVRays)
        return;
    const float r = float(std::hypot(double(p.x() - cx_), double(p.y() - cy_)));
    // Stores the pointer's exact angle and not the ray's nominal one, so the outline goes through
    // the point itself.
    polar_[std::size_t(curframe_ - 1)]->ChangePolarElement(ray, {r, float(a)});
    CreateEFCurveImagePanel->update();
}

// ---------------------------------------------------------------- Ok, kinds and modes

void TCreateEFCurveDlg::ROIOk() {
    // Reached from the Ok button and from a right click; without an outline in progress there is
    // nothing to close.
    if (!drawing_ || (mode_ != DrawBackground && mode_ != EditROI))
        return;
    Shape* target = Target();
    if (kind_ == Polygon)
        rubber_->Reset();
    // These two kinds are open lines until now, so a last line leads from the anchor back to the
    // first point.
    if ((kind_ == Irregular || kind_ == Polygon) && target && target->GetNbrElements() > 0) {
        int fx = 0, fy = 0;
        target->GetFirst(fx, fy);
        target->LineFill(anchor_.x(), anchor_.y(), fx, fy);
    }
    if (kind_ == ManipulateDataset || kind_ == ManipulatePredef) {
        // A loaded ROI lives in manip_ while it is moved, and becomes the background or the
        // frame's outline here.
        if (manip_ && target) {
            CloseROI(*manip_, target);
            manip_->Reset();
        }
    } else if (kind_ == EditRay && mode_ == EditROI) {
        manip_.reset();
        CloseROI(*polar_[std::size_t(curframe_ - 1)], outline_[std::size_t(curframe_ - 1)].get());
    }
    movemode_ = false;
    // Ray editing stays active, with drawing_ still set, so the user can correct one frame after
    // another. Other kinds fall back to Irregular, and a finished background leads on to marking
    // the centre.
    if (!(mode_ == EditROI && kind_ == EditRay)) {
        complete_ = true;
        drawing_ = false;
        SetKindSilently(Irregular);
        if (mode_ == DrawBackground) {
            mode_ = MarkCenter;
            SetModeRadio(MarkCenter);
            CreateEFCurveROITypeCombo->setEnabled(false);
        }
    }
    if (mode_ == EditROI) {
        // Changing the spin box reads the next frame; the last frame has no successor and is just
        // shown again.
        if (curframe_ < n_)
            CreateEFCurveFrameNbrSpinBox->setValue(curframe_ + 1);
        else
            ShowImage();
    }
    CreateEFCurveImagePanel->update();
}

void TCreateEFCurveDlg::SetROIType(int kind) {
    if (notready_) {
        kind_ = kind;
        return;
    }
    switch (kind) {
    case ManipulateDataset:
    case ManipulatePredef:
        // Passes 0 for a ROI dataset of the study and 1 for a predefined ROI.
        ManipulateROI(kind - ManipulateDataset);
        break;
    case EditRay:
        if (mode_ == EditROI) {
            // The order matters: UpdateROI spares the frame's outline because kind_ is already
            // EditRay, and it clears drawing_, which therefore has to be set after it.
            kind_ = EditRay;
            UpdateROI();
            drawing_ = true;
        } else {
            SetKindSilently(Irregular);
            UpdateROI();
        }
        break;
    default:
        // A combo without a selection reports -1, which becomes Irregular.
        kind_ = std::clamp(kind, int(Irregular), int(Ellipse));
        UpdateROI();
        break;
    }
}

void TCreateEFCurveDlg::UpdateROI() {
    // Makes a fresh start for the kind just chosen: the shape of the current mode, the rubber
    // line, the drag box and the drawing flags are cleared. In the other two modes there is
    // nothing being drawn, so all is left alone.
    if (mode_ != DrawBackground && mode_ != EditROI)
        return;
    if (mode_ == DrawBackground)
        background_->Reset();
    if (mode_ == EditROI && kind_ != EditRay && curframe_ >= 1 && curframe_ <= n_)
        outline_[std::size_t(curframe_ - 1)]->Reset();
    rubber_->Reset();
    box_[0] = box_[1] = box_[2] = box_[3] = 0;
    complete_ = false;
    drawing_ = false;
    movemode_ = false;
    SetStatus(kind_ == ManipulateDataset || kind_ == ManipulatePredef ? kManipulateStatus : QString());
    ShowImage();
}

void TCreateEFCurveDlg::ManipulateROI(int which) {
    QString path;
    if (ProtocolRecording()) {
        // A recording keeps no ROI of this kind: the user draws a polygon instead.
    } else {
        // During a replay the user picks the ROI: the protocol holds no line for it, and a
        // recording that goes on meanwhile gets none either.
        ProtocolState& s = protocolstate();
        const int replaying = s.protocol, recording = s.protcreat;
        // Both flags must be zero while the selection dialogs run and must be restored right after
        // them, so no return may be placed in between.
        s.protocol = s.protcreat = 0;
        if (which == 0) {
            TSelectDatasetDlg dlg(this, {DatasetTypeCode::ROI}, &path);
            dlg.exec();
        } else {
            TSelectPredefROIDlg dlg(this, &path);
            dlg.exec();
        }
        s.protocol = replaying;
        s.protcreat = recording;
    }
    NMdataset_entry h;
    std::vector<QPoint> points;
    if (!path.isEmpty()) points = ReadRoiToMove(path, &h);
    // No points means that a recording is on, nothing was picked or the ROI gave none; drawing a
    // polygon takes its place.
    if (points.empty()) {
        SetKindSilently(Polygon);
        UpdateROI();
        return;
    }
    SetKindSilently(ManipulateDataset + which);
    // Called before manip_ is filled because it clears the old shape and drawing_, and shows the
    // status text that belongs to kind_.
    UpdateROI();
    manip_ = std::make_unique<PolarShape>(kMaxRoiPoints);
    // A ROI of a larger matrix is halved, one of half this matrix or less doubled.
    const bool halve = h.imagewidth > w_ || h.imageheight > h_;
    // On a matrix of 256 x 256 a ROI from 512 x 512 is halved, one from 128 x 128 doubled, and one
    // from 192 x 192 taken as it is.
    const bool twice = !halve && h.imagewidth <= w_ / 2 && h.imageheight <= h_ / 2;
    QPoint last(INT32_MIN, INT32_MIN);
    for (QPoint q : points) {
        if (halve)
            q = QPoint(q.x() / 2, q.y() / 2);
        else if (twice)
            q *= 2;
        // Halving sends neighbours such as (10, 11) and (11, 11) to the same point (5, 5); repeats
        // in a row are left out.
        if (halve && q == last)
            continue;
        manip_->PointFill(q.x(), q.y());
        last = q;
    }
    manip_->GetCenter(cx_, cy_);
    manip_->Fill();
    // Without this the mouse moves and ROIOk would ignore the loaded ROI, which needs no first
    // press.
    drawing_ = true;
    CreateEFCurveImagePanel->update();
}

void TCreateEFCurveDlg::ChangeMode(Mode mode) {
    // Each mode drops what depends on the step being done again: the background restarts
    // everything, marking the centre drops the outlines and the curve, and editing drops the curve
    // alone.
    mode_ = mode;
    switch (mode) {
    case DrawBackground:
        background_->Reset();
        ResetFrameOutlines();
        complete_ = drawing_ = movemode_ = false;
        CreateEFCurveROITypeCombo->setEnabled(true);
        ClearCurve();
        CreateEFCurveFrameNbrSpinBox->setValue(1);
        // Needed as well as the spin box, which sends no signal if it already stands at 1.
        ReadFrame(1);
        break;
    case MarkCenter:
        ResetFrameOutlines();
        ClearCurve();
        break;
    case EditROI:
        CreateEFCurveROITypeCombo->setEnabled(true);
        ClearCurve();
        break;
    case ShowCurve:
        CreateCurve();
        break;
    }
    CreateEFCurveImagePanel->update();
}

void TCreateEFCurveDlg::ResetFrameOutlines() {
    for (auto& o : outline_)
        o->Reset();
    for (auto& p : polar_)
        p->Reset();
}

void TCreateEFCurveDlg::ClearCurve() {
    // SaveCurve and PaintCurve look at this flag first, so ef_ and counts_ may keep the values of
    // an earlier curve.
    havecurve_ = false;
    CreateEFCurveSaveButton->setEnabled(false);
    CreateEFCurveSplineCheckBox->setChecked(false);
    CreateEFCurveSplineCheckBox->setEnabled(false);
    CreateEFCurveEFText->clear();
    CreateEFCurveCurvePanel->update();
}

void TCreateEFCurveDlg::SetKindSilently(int kind) {
    kind_ = kind;
    // Without the blocker the combo would call SetROIType, and its UpdateROI would erase the
    // outline that ROIOk has just finished.
    const QSignalBlocker block(CreateEFCurveROITypeCombo);
    CreateEFCurveROITypeCombo->setCurrentIndex(kind);
}

void TCreateEFCurveDlg::SetModeRadio(Mode mode) {
    // The array follows the numeric order of Mode, which is used as its index. setChecked does not
    // send clicked, so ChangeMode is not run from here.
    QRadioButton* r[] = {DrawBackgroundROIRadio, MarkLVCenterRadio, EditShowROIRadio, CreateEFCurveRadio};
    r[mode]->setChecked(true);
}

void TCreateEFCurveDlg::SetStatus(const QString& text) {
    if (host_)
        host_->SetStatusText(text);
}

void TCreateEFCurveDlg::ChangeFrameNbr(int frame) {
    // Reached through the spin box's signal, from the user, the wheel or the dialog's own steps.
    if (frame < 1 || frame > n_)
        return;
    ReadFrame(frame);
}

// ---------------------------------------------------------------- outlines and curve

void TCreateEFCurveDlg::CreateROIs() {
    WaitCursor wait;
    // Stays in percent, 98 for 98 %, unlike mincut_, which is a fraction.
    const float maxcut = float(CToFloat(CreateEFCurveMaxCutOffEdit->text()));
    for (int f = 1; f <= n_; ++f) {
        // Frame 1 is detected without a guide and each later frame is given frame 1's polar
        // outline, so frame 1 has to come first.
        image_->Read(f);
        DetectFrameOutline(View(), cx_, cy_, mincut_, maxcut, f == 1 ? nullptr : polar_[0].get(),
                           polar_[std::size_t(f - 1)].get(), outline_[std::size_t(f - 1)].get());
    }
    // The image is now on the last frame; the caller reads frame 1 afterwards.
    curframe_ = image_->curframe;
}

void TCreateEFCurveDlg::CreateCurve() {
    // The old curve goes first, so that a failure below leaves nothing to save.
    ClearCurve();
    std::vector<const Shape*> outlines;
    for (const auto& o : outline_)
        outlines.push_back(o.get());
    EFCurve c;
    QString error;
    bool ok = false;
    std::vector<float> counts;
    {
        WaitCursor wait;
        ok = CreateEFCurve(n_, [this](int f) { image_->Read(f); return View(); }, outlines, *background_, &c, &error);
        // The calculation has stepped the image through other frames. The shown one is read back
        // before the result is tested, so this happens after a failure too.
        image_->Read(curframe_);
        // What is stored is in the study's own counts; the EF stays the working matrix's.
        if (ok) {
            // The same outlines are passed on as points of a matrix w_ wide, from which they are
            // carried onto the study's own matrix.
            std::vector<std::vector<QPoint>> points;
            for (const Shape* o : outlines)
                points.push_back(ShapePoints(*o));
            ok = StudyCountsEFCurve(image_->FileName(), w_, points, ShapePoints(*background_), &counts, &error);
            // The counts stop at the shorter of outlines and stored frames; fewer than n_ values
            // would not match the frames of the curve.
            if (ok && int(counts.size()) != n_) {
                error = QStringLiteral("The study holds %1 of the %2 frames shown: no EF curve was made")
                            .arg(counts.size())
                            .arg(n_);
                ok = false;
            }
            // Frame numbers start at 1. StoreCurve scales the fit by this value, so it has to be
            // positive, and the negated comparison also catches a value that is not a number.
            if (ok && !(counts[std::size_t(c.edframe - 1)] > 0.0f)) {
                error = QStringLiteral("The ED frame holds no counts above the background in the study's matrix: "
                                       "no EF curve was made");
                ok = false;
            }
        }
    }
    if (!ok) {
        ShowMessage(error);
        ShowImage();
        return;
    }
    // Both members are replaced after all checks have passed, so they come from the same
    // calculation.
    ef_ = std::move(c);
    counts_ = std::move(counts);
    havecurve_ = true;
    CreateEFCurveEFText->setText(EFText(ef_));
    CreateEFCurveSaveButton->setEnabled(true);
    CreateEFCurveSplineCheckBox->setEnabled(true);
    CreateEFCurveCurvePanel->update();
    ShowImage();
}

void TCreateEFCurveDlg::PaintCurve(QPainter& p, int width, int height) {
    p.fillRect(0, 0, width, height, Qt::black);
    // Copies are used because the lengths depend on the widget: at 320 x 240 the x axis is 320 -
    // 50 = 270 long and the y axis 240 - 60 = 180.
    CartesianAxisType x = xaxis_, y = yaxis_;
    x.yoffset = height - 39;
    x.length = width - 50;
    y.yoffset = height - 40;
    y.length = height - 60;
    Cartesian plot(0, 0);
    plot.Axis(&p, nullptr, &x, &y);
    if (mode_ == ShowCurve && havecurve_) {
        // The measured curve is drawn in red and the fit in yellow, both against the frame numbers
        // 1 to n_.
        plot.Curve(&p, 0, 0xFFFF0000, framenumbers_.data(), ef_.curve.data(), n_);
        plot.Curve(&p, 1, 0xFFFFFF00, framenumbers_.data(), ef_.fit.data(), n_);
    }
}

// ---------------------------------------------------------------- levels

void TCreateEFCurveDlg::CreateEFCurveColorbarMouseDown(Qt::MouseButton button, int y) {
    if (button == Qt::LeftButton)
        drag_.Press(y, CreateEFCurveColorbar->height());
}

void TCreateEFCurveDlg::CreateEFCurveColorbarMouseMove(Qt::MouseButtons buttons, int y) {
    if (!(buttons & Qt::LeftButton))
        return;
    // Levels affect the rendering alone; outlines and counts stay as they are.
    drag_.Move(y);
    SetLevels();
    ShowImage();
}

void TCreateEFCurveDlg::SetLevels() {
    drag_.Levels(std::max(image_->framemax, 1), image_->kind, image_->upperlevel, &upper_, &lower_);
}

// ---------------------------------------------------------------- save

bool TCreateEFCurveDlg::StoreFrame(int fd, const QString& name, int frame) {
    // Leaves the image on the frame that is stored; SaveCurve reads the shown frame back once all
    // datasets are done.
    image_->Read(frame);
    const bool ok = image_->StoreImageheader(fd, name, 0) && ::lseek(fd, DATAOFFSET, SEEK_SET) == DATAOFFSET &&
                    image_->StoreImage(fd);
    return ok;
}

bool TCreateEFCurveDlg::StoreCurve(int fd, int fileVer, const QString& name) {
    NMdataset_entry h;
    // The image's header is the starting point, so fields not set below stay those of the study.
    if (!image_->CopyHdr(&h))
        return false;
    h.name = name.left(16);
    h.type = DatasetTypeCode::Curve;
    h.nframes = int16_t(n_);
    // A curve in counts per frame: no total time, no ROI size.
    h.rangestart = 0;
    h.rangeend = 0;
    h.minvalue = 0;
    h.npixelsroi = 0;
    // The measured curve as the study counts it, or the fit (in percent of ED) scaled by the
    // study's own ED counts.
    std::vector<float> v = counts_;
    if (CreateEFCurveSplineCheckBox->isChecked()) {
        // With 5000 counts in the ED frame, a fit value of 60 percent is stored as 60 x 5000 / 100
        // = 3000 counts.
        const double ed = counts_[std::size_t(ef_.edframe - 1)];
        for (std::size_t i = 0; i < v.size() && i < ef_.fit.size(); ++i)
            v[i] = float(double(ef_.fit[i]) * ed / 100.0);
    }
    // v is not empty here: CreateCurve accepts just n_ counts, and n_ is at least 1.
    h.maxvalue = *std::max_element(v.begin(), v.end());
    ByteWriter w;
    for (float p : v)
        w.f32(p);
    // The chain stops at the first failing step, so the data are not written after a failed seek
    // or header.
    return ::lseek(fd, HDROFFSET, SEEK_SET) == HDROFFSET && WriteHeader(fd, &h, fileVer) &&
           ::lseek(fd, DATAOFFSET, SEEK_SET) == DATAOFFSET && WriteBytes(fd, w.data());
}

bool TCreateEFCurveDlg::StoreROI(int fd, int fileVer, const QString& name, const Shape& outline) {
    // The gated image's header carries the ROI; the ROI writer sets its own fields in it.
    NMdataset_entry h;
    if (!image_->CopyHdr(&h) || ::lseek(fd, HDROFFSET, SEEK_SET) != HDROFFSET || !WriteHeader(fd, &h, fileVer))
        return false;
    QString error;
    // The qualifier is needed because this method's own name hides the free function. The outline
    // goes in as Irregular, whatever kind it was drawn with.
    return scint::StoreROI(fd, name, w_, h_, Irregular, ShapePoints(outline), &error);
}

void TCreateEFCurveDlg::SaveCurve() {
    if (mode_ != ShowCurve || !havecurve_)
        return;
    struct Result {
        const char* caption;
        int type;
    };
    const Result results[] = {
        {"Create ED image dataset", DatasetTypeCode::Derived},
        {"Create ES image dataset", DatasetTypeCode::Derived},
        {"Create EF curve dataset", DatasetTypeCode::Curve},
        {"Create ED ROI dataset", DatasetTypeCode::ROI},
        {"Create ES ROI dataset", DatasetTypeCode::ROI},
        {"Create background ROI dataset", DatasetTypeCode::ROI},
    };
    // The index ties each row of the table to a case of the switch below, so the two have to be
    // changed together.
    for (int i = 0; i < 6; ++i) {
        QString name;
        StagedDataset file;
        TCreateDatasetDlg dlg(this, &name, results[i].type, 0, &file);
        dlg.setWindowTitle(QLatin1String(results[i].caption));
        if (dlg.NeedsShow())
            dlg.exec();
        // Without an open file and a name this one dataset is skipped; the remaining ones are
        // still offered.
        if (!file.isOpen() || dlg.Handle() < 0 || name.isEmpty())
            continue;
        const int fd = file.fd();
        bool ok = false;
        switch (i) {
        case 0: ok = StoreFrame(fd, name, ef_.edframe); break;
        case 1: ok = StoreFrame(fd, name, ef_.esframe); break;
        case 2: ok = StoreCurve(fd, dlg.FileVer(), name); break;
        case 3: ok = StoreROI(fd, dlg.FileVer(), name, *outline_[std::size_t(ef_.edframe - 1)]); break;
        case 4: ok = StoreROI(fd, dlg.FileVer(), name, *outline_[std::size_t(ef_.esframe - 1)]); break;
        default: ok = StoreROI(fd, dlg.FileVer(), name, *background_); break;
        }
        // The commit is tried only when header and data have been written in full.
        ok = ok && Dataset(CurrentBackend()).CommitDataset(&file);
        if (!ok)
            ShowMessage(QStringLiteral("The dataset %1 could not be written").arg(name));
    }
    // The ED and ES frames may have been read for storing, so the shown frame is fetched again.
    image_->Read(curframe_);
    const int reg = GetScratchpadRegOffset(this, 20, QStringLiteral("Save EF in register"));
    // A negative number means that no register was chosen; an EF that is not finite is not stored
    // either.
    if (reg >= 0 && registers_ && std::isfinite(ef_.ef))
        registers_->PutSPRegister(reg, QString::asprintf("%.2f", double(ef_.ef)));
    // Exit is refused in both cases, so the dialog has to end itself here for the protocol to go
    // on.
    if (ProtocolRecording() || ProtocolReplaying())
        accept();
}

void TCreateEFCurveDlg::Exit() {
    // FormShow set the button's state once, so the lock is asked again at the moment of the click.
    if (Locked())
        return;
    reject();
}

}  // namespace scint
