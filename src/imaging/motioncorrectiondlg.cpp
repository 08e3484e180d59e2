/*
 * Lets the user shift the frames of an image by hand or by a background search, and writes the
 * shifted frames out. LoadImages copies every frame into three stacks: original_ and filtered_ are
 * then just read, while corrected_ takes the results and is what Ok saves. Each move starts from
 * original_, so repeated corrections replace one another and do not add up. Slider, wheel and cine
 * all go through the frame spin box, whose signal runs SetFrameNbr. The search runs on a pool
 * thread and shares cancel_ and progress_ with the dialog; its result is applied on the GUI
 * thread.
 */
#include "imaging/motioncorrectiondlg.h"

#include "display/image.h"
#include "display/imagemath.h"
#include "display/shape.h"
#include "imaging/imagingtoolkit.h"
#include "platform/egacolors.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "store/config.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace scint {

namespace {

const QSize kMotionDesignedSize(881, 445);
const QSize kPanel(300, 300);
// At most 1000 / 40 = 25 frames a second.
constexpr int kCineInterval = 40;  // ms
// Limits both the offset boxes and the mouse drag; the searched shifts, -30 .. 29, lie well inside
// it.
constexpr int kMaxOffset = 100;

}  // namespace

// Fills the stacks and wires the controls, but leaves their starting values to FormShow, which
// runs at the first show. The caller's image is changed as well: it takes the colour map and the
// ROIs.
TMotionCorrectionDlg::TMotionCorrectionDlg(QWidget* owner, Image* image, const QStringList& rois,
                                           const ColorMapData& map, const QStringList& inputs, ProcessingHost* host)
    : ViewerDialog(owner, host, true), image_(image), map_(map), inputs_(inputs) {
    setObjectName(QStringLiteral("MotionCorrectionDlg"));
    setWindowTitle(QStringLiteral("Motion correction"));
    w_ = image->imwidth;
    h_ = image->imheight;
    framesize_ = size_t(std::max(w_, 0)) * size_t(std::max(h_, 0));
    // At least one frame, because std::clamp on the next line needs its lower bound 1 to be no
    // higher than its upper bound.
    frames_ = std::max(image->nframes, 1);
    frame_ = std::clamp(image->curframe, 1, frames_);
    image_->colormap = map_;
    QString error;
    if (!rois.isEmpty() && !image_->AddROI(rois, &error)) ShowMessage(error);
    // The first ROI alone gives the contour, and so the box the search compares. Without one
    // contour_ stays empty; the dialog still opens and corrects by hand, but StartAutoCorrection
    // refuses to run.
    if (const Shape* first = image_->ROI(0)) {
        for (int i = 0; i < first->GetNbrElements(); ++i) {
            int x = 0, y = 0;
            first->GetElement(i, x, y);
            contour_.emplace_back(x, y);
        }
    }

    // ---- views
    MotionCorrectionImage1Panel = new StretchedImagePanel(this, kPanel);
    MotionCorrectionImage1Panel->setObjectName(QStringLiteral("MotionCorrectionImage1Panel"));
    MotionCorrectionImage1Panel->setCursor(Qt::ArrowCursor);
    // The panel is handed the address of the member, so Redraw assigns each new picture to that
    // same member and then calls update.
    MotionCorrectionImage1Panel->SetBitmap(&originalbitmap_);
    MotionCorrectionImage1Panel->onWheel = [this](int delta) { MotionCorrectionImage1PanelMouseWheel(delta); };
    MotionCorrectionImage2Panel = new StretchedImagePanel(this, kPanel);
    MotionCorrectionImage2Panel->setObjectName(QStringLiteral("MotionCorrectionImage2Panel"));
    MotionCorrectionImage2Panel->setCursor(Qt::SizeAllCursor);
    MotionCorrectionImage2Panel->SetBitmap(&correctedbitmap_);
    MotionCorrectionImage2Panel->onPress = [this](Qt::MouseButton b, QPointF p) { CorrectedMouseDown(b, p); };
    MotionCorrectionImage2Panel->onMove = [this](Qt::MouseButtons b, QPointF p) { CorrectedMouseMove(b, p); };
    MotionCorrectionImage2Panel->onRelease = [this](QPointF) { CorrectedMouseUp(); };
    MotionCorrectionColorbar1 =
        WindowColorBar(this, "MotionCorrectionColorbar1", kPanel.height(), map_, &window_, [this] { Redraw(); });

    // ---- frames
    MotionCorrectionFrameNbrLabel = new QLabel(QStringLiteral("Image nbr:"), this);
    MotionCorrectionFrameNbrUpDown = new QSpinBox(this);
    MotionCorrectionFrameNbrUpDown->setObjectName(QStringLiteral("MotionCorrectionFrameNbrUpDown"));
    MotionCorrectionFrameNbrTrackBar = new QSlider(Qt::Horizontal, this);
    MotionCorrectionFrameNbrTrackBar->setObjectName(QStringLiteral("MotionCorrectionFrameNbrTrackBar"));
    MotionCorrectionCineButton = new QPushButton(QStringLiteral("Cine on/off"), this);
    MotionCorrectionCineButton->setObjectName(QStringLiteral("MotionCorrectionCineButton"));
    // Push buttons in a dialog are auto-default in Qt: without this, Enter typed in a spin box
    // could press one of them.
    MotionCorrectionCineButton->setAutoDefault(false);
    MotionCorrectionCineTimer = new QTimer(this);
    MotionCorrectionCineTimer->setInterval(kCineInterval);
    connect(MotionCorrectionFrameNbrUpDown, &QSpinBox::valueChanged, this, [this] { SetFrameNbr(); });
    connect(MotionCorrectionFrameNbrTrackBar, &QSlider::valueChanged, this,
            [this](int v) { MotionCorrectionFrameNbrTrackBarChange(v); });
    connect(MotionCorrectionCineButton, &QPushButton::clicked, this, [this] { CineOnOff(); });
    connect(MotionCorrectionCineTimer, &QTimer::timeout, this, [this] { CineTimer(); });

    // ---- manual correction
    MotionCorrectionManualGroup = new QGroupBox(QStringLiteral("Manuel correction"), this);
    MotionCorrectionXOffsetUpDown = new QSpinBox(MotionCorrectionManualGroup);
    MotionCorrectionXOffsetUpDown->setObjectName(QStringLiteral("MotionCorrectionXOffsetUpDown"));
    MotionCorrectionYOffsetUpDown = new QSpinBox(MotionCorrectionManualGroup);
    MotionCorrectionYOffsetUpDown->setObjectName(QStringLiteral("MotionCorrectionYOffsetUpDown"));
    MotionCorrectionResetButton = new QPushButton(QStringLiteral("Reset"), MotionCorrectionManualGroup);
    MotionCorrectionResetButton->setObjectName(QStringLiteral("MotionCorrectionResetButton"));
    MotionCorrectionResetButton->setAutoDefault(false);
    for (QSpinBox* box : {MotionCorrectionXOffsetUpDown, MotionCorrectionYOffsetUpDown}) box->setRange(-kMaxOffset, kMaxOffset);
    auto* manual = new QFormLayout(MotionCorrectionManualGroup);
    manual->addRow(QStringLiteral("X-offset:"), MotionCorrectionXOffsetUpDown);
    manual->addRow(QStringLiteral("Y-offset:"), MotionCorrectionYOffsetUpDown);
    manual->addRow(MotionCorrectionResetButton);
    connect(MotionCorrectionXOffsetUpDown, &QSpinBox::valueChanged, this, [this] { ChangeXOffset(); });
    connect(MotionCorrectionYOffsetUpDown, &QSpinBox::valueChanged, this, [this] { ChangeYOffset(); });
    connect(MotionCorrectionResetButton, &QPushButton::clicked, this, [this] { ResetImage(); });

    // ---- automatic correction
    MotionCorrectionAutoGroup = new QGroupBox(QStringLiteral("Automatic correction"), this);
    // The range 1 .. frames_ is what keeps the reference, start and end inside the stack, where
    // frame i begins at (i - 1) * w * h.
    auto spin = [this](const char* name) {
        auto* s = new QSpinBox(MotionCorrectionAutoGroup);
        s->setObjectName(QLatin1String(name));
        s->setRange(1, frames_);
        return s;
    };
    MotionCorrectionRefImageSpinBox = spin("MotionCorrectionRefImageSpinBox");
    MotionCorrectionStartImageSpinBox = spin("MotionCorrectionStartImageSpinBox");
    MotionCorrectionEndImageSpinBox = spin("MotionCorrectionEndImageSpinBox");
    MotionCorrectionUseFilteredCheckBox = new QCheckBox(QStringLiteral("Use filtered images"), MotionCorrectionAutoGroup);
    MotionCorrectionUseFilteredCheckBox->setObjectName(QStringLiteral("MotionCorrectionUseFilteredCheckBox"));
    MotionCorrectionUseFilteredCheckBox->setChecked(true);
    MotionCorrectionFilterNoteLabel = new QLabel(MotionCorrectionAutoGroup);
    MotionCorrectionFilterNoteLabel->setObjectName(QStringLiteral("MotionCorrectionFilterNoteLabel"));
    MotionCorrectionFilterNoteLabel->setWordWrap(true);
    if (!Filter2Takes(w_, h_)) {
        // The frequency filter leaves such frames as they are: there is nothing to choose.
        MotionCorrectionUseFilteredCheckBox->setChecked(false);
        MotionCorrectionUseFilteredCheckBox->setEnabled(false);
        MotionCorrectionFilterNoteLabel->setText(
            QStringLiteral("No filtered images: the filter takes square matrices of 64, 128, 256 or 512 pixels, not %1 x %2")
                .arg(w_)
                .arg(h_));
    } else {
        MotionCorrectionFilterNoteLabel->hide();
    }
    MotionCorrectionStartAutoCorrectionButton = new QPushButton(QStringLiteral("Start correction"), MotionCorrectionAutoGroup);
    MotionCorrectionStartAutoCorrectionButton->setObjectName(QStringLiteral("MotionCorrectionStartAutoCorrectionButton"));
    MotionCorrectionStartAutoCorrectionButton->setAutoDefault(false);
    MotionCorrectionProgressBar = new QProgressBar(MotionCorrectionAutoGroup);
    MotionCorrectionProgressBar->setObjectName(QStringLiteral("MotionCorrectionProgressBar"));
    MotionCorrectionProgressBar->hide();
    auto* automatic = new QFormLayout(MotionCorrectionAutoGroup);
    automatic->addRow(QStringLiteral("Ref. image:"), MotionCorrectionRefImageSpinBox);
    automatic->addRow(QStringLiteral("Start image:"), MotionCorrectionStartImageSpinBox);
    automatic->addRow(QStringLiteral("End image:"), MotionCorrectionEndImageSpinBox);
    automatic->addRow(MotionCorrectionUseFilteredCheckBox);
    automatic->addRow(MotionCorrectionFilterNoteLabel);
    automatic->addRow(MotionCorrectionStartAutoCorrectionButton);
    automatic->addRow(MotionCorrectionProgressBar);
    connect(MotionCorrectionStartAutoCorrectionButton, &QPushButton::clicked, this, [this] { StartAutoCorrection(); });
    // The worker thread never touches a widget: it counts finished frames in the atomic progress_,
    // and this timer copies the count to the bar ten times a second.
    progresstimer_ = new QTimer(this);
    progresstimer_->setInterval(100);
    connect(progresstimer_, &QTimer::timeout, this, [this] { MotionCorrectionProgressBar->setValue(progress_.load()); });
    // The watcher lives in the GUI thread and signals there, so FinishAutoCorrection can write
    // corrected_ and redraw without a lock.
    connect(&watcher_, &QFutureWatcherBase::finished, this, [this] { FinishAutoCorrection(); });

    // ---- ROI colour and buttons
    MotionCorrectionColorCombo = new QComboBox(this);
    MotionCorrectionColorCombo->setObjectName(QStringLiteral("MotionCorrectionColorCombo"));
    connect(MotionCorrectionColorCombo, &QComboBox::currentIndexChanged, this, [this](int i) { ChangeROIColor(i); });
    MotionCorrectionOkButton = new QPushButton(QStringLiteral("Save.."), this);
    MotionCorrectionOkButton->setObjectName(QStringLiteral("MotionCorrectionOkButton"));
    MotionCorrectionOkButton->setAutoDefault(false);
    MotionCorrectionCancelButton = new QPushButton(QStringLiteral("Exit"), this);
    MotionCorrectionCancelButton->setObjectName(QStringLiteral("MotionCorrectionCancelButton"));
    MotionCorrectionCancelButton->setAutoDefault(false);
    connect(MotionCorrectionOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(MotionCorrectionCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
    SetExitButton(MotionCorrectionCancelButton);

    // ---- layout
    auto* views = new QGridLayout;
    views->addWidget(new QLabel(QStringLiteral("Original"), this), 0, 1);
    views->addWidget(new QLabel(QStringLiteral("Corrected"), this), 0, 2);
    views->addWidget(MotionCorrectionColorbar1, 1, 0);
    views->addWidget(MotionCorrectionImage1Panel, 1, 1);
    views->addWidget(MotionCorrectionImage2Panel, 1, 2);
    auto* frames = new QHBoxLayout;
    frames->addWidget(MotionCorrectionFrameNbrLabel);
    frames->addWidget(MotionCorrectionFrameNbrUpDown);
    frames->addWidget(MotionCorrectionFrameNbrTrackBar, 1);
    frames->addWidget(MotionCorrectionCineButton);
    views->addLayout(frames, 2, 1, 1, 2);
    views->setRowStretch(3, 1);
    auto* colour = new QHBoxLayout;
    colour->addWidget(new QLabel(QStringLiteral("ROI color:"), this));
    colour->addWidget(MotionCorrectionColorCombo, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(MotionCorrectionOkButton);
    buttons->addWidget(MotionCorrectionCancelButton);
    auto* side = new QVBoxLayout;
    side->addWidget(MotionCorrectionManualGroup);
    side->addWidget(MotionCorrectionAutoGroup);
    side->addLayout(colour);
    side->addStretch();
    side->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(views);
    layout->addLayout(side);

    // This leaves image_ on the last frame of the stack, which is why the current frame is read
    // again before its maximum is taken.
    LoadImages();
    // The window of the current frame: 100 % of its maximum and 0.
    image_->Read(frame_);
    // At least 1, so that an all-zero frame still gets a window whose upper end lies above its
    // lower end 0.
    window_.maximum = std::max(image_->GetImageMax(), 1);
    window_.upper = window_.maximum;
    window_.lower = 0;
    // One entry per pixel for ScaleFrame. The frame size does not change while the dialog lives,
    // so Redraw can reuse the buffer.
    indices_.assign(framesize_, 0);
    sizeMemory_.RestoreAbove(this, settings().PrivateIniFilename, QStringLiteral("MotionCorrection"), kMotionDesignedSize,
                             sizeHint());
}

TMotionCorrectionDlg::~TMotionCorrectionDlg() {
    // A search still running reads the stacks: it ends first.
    cancel_ = true;
    // The worker holds this and raw pointers into the stacks, so no member may go before it
    // returns. SearchShifts looks at cancel_ before each row of 60 shifts, which keeps the wait
    // short.
    watcher_.waitForFinished();
}

// Frame i lands at offset (i - 1) * framesize_ in every stack. For 128 x 128 pixels, frame 3
// begins at 2 * 16384 = 32768.
void TMotionCorrectionDlg::LoadImages() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    original_.assign(framesize_ * size_t(frames_), 0);
    for (int i = 1; i <= frames_; ++i) {
        image_->Read(i);
        std::copy(SourceFrame(*image_), SourceFrame(*image_) + framesize_, original_.begin() + std::ptrdiff_t(size_t(i - 1) * framesize_));
    }
    // Starting from a full copy means that frames nobody corrects are shown and saved as they were
    // read.
    corrected_ = original_;
    // The filter works in place, so it gets a copy of its own; the unfiltered pixels are still
    // needed for the moves and for a search without the filter.
    filtered_ = original_;
    // The search compares frames smoothed by a Butterworth filter (cut-off 0.3, order 5).
    FilterParams butterworth;
    butterworth.type = 1;
    butterworth.cutoff = kMotionFilterCutoff;
    butterworth.order = kMotionFilterOrder;
    Filter2Frames(filtered_.data(), frames_, w_, h_, butterworth);
    QApplication::restoreOverrideCursor();
}

void TMotionCorrectionDlg::showEvent(QShowEvent* e) {
    ViewerDialog::showEvent(e);
    // A dialog can be shown more than once. FormShow clears startup_, so later show events do not
    // put the controls back to their starting values.
    if (startup_) FormShow();
}

void TMotionCorrectionDlg::FormShow() {
    {
        // Without the blockers, setRange would lift the spin box from 0 to 1 and its signal would
        // run SetFrameNbr, setting frame_ to 1. A dialog opened on frame 5 would then start on
        // frame 1.
        const QSignalBlocker a(MotionCorrectionFrameNbrUpDown), b(MotionCorrectionFrameNbrTrackBar);
        MotionCorrectionFrameNbrUpDown->setRange(1, frames_);
        MotionCorrectionFrameNbrTrackBar->setRange(1, frames_);
        MotionCorrectionFrameNbrUpDown->setValue(frame_);
        MotionCorrectionFrameNbrTrackBar->setValue(frame_);
    }
    MotionCorrectionRefImageSpinBox->setValue(1);
    MotionCorrectionStartImageSpinBox->setValue(1);
    MotionCorrectionEndImageSpinBox->setValue(frames_);
    SetOffsetBoxes();
    {
        const QSignalBlocker block(MotionCorrectionColorCombo);
        MotionCorrectionColorCombo->clear();
        MotionCorrectionColorCombo->addItems(ColorNames());
    }
    if (MotionCorrectionColorCombo->count() > 0) {
        MotionCorrectionColorCombo->setCurrentIndex(0);
        // Called directly because the combo box already stands at index 0 after addItems, so
        // setCurrentIndex(0) changes nothing and sends no signal.
        ChangeROIColor(0);
    }
    // Only dynamic, gated and tomographic images step through frames.
    if (image_->kind != kKindPhased)
        for (QWidget* wdg : std::initializer_list<QWidget*>{MotionCorrectionFrameNbrLabel, MotionCorrectionFrameNbrUpDown,
                                                           MotionCorrectionCineButton, MotionCorrectionFrameNbrTrackBar})
            wdg->hide();
    UpdateExitButton();
    // Until here the offset handlers return at once, and the frame and colour handlers skip their
    // redraw. One Redraw then paints the finished state.
    startup_ = false;
    Redraw();
}

// Clipped to the frame: a contour from x = -5 to 20 gives columns 0 .. 20. One wholly to the right
// of a 64-pixel frame, say 70 .. 80, gives x0 = 70 and x1 = 63, which counts as empty.
RoiBox TMotionCorrectionDlg::Box() const { return BoundingBox(contour_, w_, h_); }

// Paints both views with the same window limits, so that their brightness can be compared. The
// left view comes from image_, which must therefore have frame_ read in; the right one comes from
// corrected_.
void TMotionCorrectionDlg::Redraw() {
    originalbitmap_ = RenderFrame(image_, window_.upper, window_.lower);
    image_->ShowROIs(&originalbitmap_);
    correctedbitmap_ = QImage(std::max(w_, 1), std::max(h_, 1), QImage::Format_ARGB32);
    correctedbitmap_.fill(Qt::black);
    ScaleFrame(CorrectedFrame(frame_), 2, w_, h_, window_.upper, window_.lower, true, map_.data(), indices_.data(),
               &correctedbitmap_);
    // The first contour where the region should stay.
    const QRgb colour = EGAColor(roicolor_);
    // Contour points may lie off the frame, and setPixel takes just coordinates inside the
    // picture.
    for (const QPoint& p : contour_)
        if (p.x() >= 0 && p.y() >= 0 && p.x() < w_ && p.y() < h_) correctedbitmap_.setPixel(p, colour);
    MotionCorrectionImage1Panel->update();
    MotionCorrectionImage2Panel->update();
}

// ---------------------------------------------------------------- frames

void TMotionCorrectionDlg::SetFrameNbr() {
    frame_ = std::clamp(MotionCorrectionFrameNbrUpDown->value(), 1, frames_);
    image_->Read(frame_);
    window_.maximum = std::max(image_->GetImageMax(), 1);
    // The upper end keeps its percentage of the new frame's maximum: 75 % of 400 is 300. The lower
    // end keeps its absolute value, so with lower 50 and a new maximum of 40 the upper end becomes
    // 51 and the window stays at least 1 wide.
    window_.upper = std::max(int(int64_t(window_.maximum) * window_.drag.upperpercent / 100), window_.lower + 1);
    {
        // The slider just follows here; its signal would hand the same number back to the spin
        // box.
        const QSignalBlocker block(MotionCorrectionFrameNbrTrackBar);
        MotionCorrectionFrameNbrTrackBar->setValue(frame_);
    }
    if (!startup_) Redraw();
}

void TMotionCorrectionDlg::MotionCorrectionFrameNbrTrackBarChange(int value) { MotionCorrectionFrameNbrUpDown->setValue(value); }

void TMotionCorrectionDlg::MotionCorrectionImage1PanelMouseWheel(int delta) {
    // The division drops the remainder: a delta of 120 steps one frame, -240 two frames back, and
    // 80 none. Unlike the cine, the wheel stops at the first and last frame.
    MotionCorrectionFrameNbrUpDown->setValue(std::clamp(frame_ + delta / 100, 1, frames_));
}

void TMotionCorrectionDlg::CineOnOff() {
    cine_ = !cine_;
    if (cine_)
        MotionCorrectionCineTimer->start();
    else
        MotionCorrectionCineTimer->stop();
}

void TMotionCorrectionDlg::CineTimer() {
    // Wraps from the last frame to the first. With a single frame the value does not change, so no
    // signal and no redraw follow.
    MotionCorrectionFrameNbrUpDown->setValue(frame_ >= frames_ ? 1 : frame_ + 1);
}

// ---------------------------------------------------------------- manual correction

void TMotionCorrectionDlg::SetOffsetBoxes() {
    // The callers move and redraw for themselves; unblocked, each changed box would do both once
    // more.
    const QSignalBlocker a(MotionCorrectionXOffsetUpDown), b(MotionCorrectionYOffsetUpDown);
    MotionCorrectionXOffsetUpDown->setValue(offset_.x());
    MotionCorrectionYOffsetUpDown->setValue(offset_.y());
}

// Moves the shown frame by the whole of offset_, not by the change: going from 5 to 7 puts the
// original 7 pixels to the right, not 12. The y part is applied again with it.
void TMotionCorrectionDlg::ChangeXOffset() {
    if (startup_) return;
    offset_.setX(MotionCorrectionXOffsetUpDown->value());
    MoveFrame(OriginalFrame(frame_), w_, h_, offset_.x(), offset_.y(), CorrectedFrame(frame_));
    Redraw();
}

void TMotionCorrectionDlg::ChangeYOffset() {
    if (startup_) return;
    offset_.setY(MotionCorrectionYOffsetUpDown->value());
    MoveFrame(OriginalFrame(frame_), w_, h_, offset_.x(), offset_.y(), CorrectedFrame(frame_));
    Redraw();
}

// Resets the shown frame alone. A move by (0, 0) is a plain copy of the original, so it also
// undoes a shift that the search found.
void TMotionCorrectionDlg::ResetImage() {
    offset_ = QPoint(0, 0);
    SetOffsetBoxes();
    MoveFrame(OriginalFrame(frame_), w_, h_, 0, 0, CorrectedFrame(frame_));
    Redraw();
}

void TMotionCorrectionDlg::CorrectedMouseDown(Qt::MouseButton button, QPointF p) {
    // No drag begins during a search, whose result will be written to the same corrected_ frames.
    if (button != Qt::LeftButton || searching_) return;
    dragstart_ = p;
    dragging_ = true;
}

void TMotionCorrectionDlg::CorrectedMouseMove(Qt::MouseButtons buttons, QPointF p) {
    // The offset is measured from the point where this drag began, and replaces the earlier one: a
    // drag of 10 followed by one of 3 ends at 3. Fractions are cut towards zero, so 7.9 gives 7
    // and -7.9 gives -7.
    if (!dragging_ || !(buttons & Qt::LeftButton)) return;
    // One pixel of the frame per point of the panel, whatever the panel's zoom.
    offset_ = QPoint(std::clamp(int(std::trunc(p.x() - dragstart_.x())), -kMaxOffset, kMaxOffset),
                     std::clamp(int(std::trunc(p.y() - dragstart_.y())), -kMaxOffset, kMaxOffset));
    SetOffsetBoxes();
    MoveFrame(OriginalFrame(frame_), w_, h_, offset_.x(), offset_.y(), CorrectedFrame(frame_));
    Redraw();
}

void TMotionCorrectionDlg::CorrectedMouseUp() { dragging_ = false; }

// ---------------------------------------------------------------- window and ROI colour

void TMotionCorrectionDlg::ChangeROIColor(int item) {
    // The combo box reports -1 when it has no current item.
    if (item < 0) return;
    roicolor_ = ColorIndexOfName(MotionCorrectionColorCombo->itemText(item), 8);
    // The colour is kept twice: in the image for the left view's ROI, and in roicolor_ for the
    // contour that Redraw draws on the right.
    image_->SetROIColor(0, EGAColor(roicolor_));
    if (!startup_) Redraw();
}

// ---------------------------------------------------------------- automatic correction

void TMotionCorrectionDlg::SetSearching(bool on) {
    searching_ = on;
    MotionCorrectionStartAutoCorrectionButton->setText(on ? QStringLiteral("Stop correction")
                                                          : QStringLiteral("Start correction"));
    for (QWidget* wdg : std::initializer_list<QWidget*>{MotionCorrectionManualGroup, MotionCorrectionOkButton,
                                                       MotionCorrectionRefImageSpinBox, MotionCorrectionStartImageSpinBox,
                                                       MotionCorrectionEndImageSpinBox, MotionCorrectionUseFilteredCheckBox})
        wdg->setEnabled(!on);
    // The loop above has just enabled the check box again, even for frame sizes the filter does
    // not take.
    if (!Filter2Takes(w_, h_)) MotionCorrectionUseFilteredCheckBox->setEnabled(false);
    if (on) MotionCorrectionCancelButton->setEnabled(false);
    else UpdateExitButton();
    MotionCorrectionProgressBar->setVisible(on);
    if (on) {
        progresstimer_->start();
        QApplication::setOverrideCursor(Qt::BusyCursor);
    } else {
        progresstimer_->stop();
        QApplication::restoreOverrideCursor();
    }
}

void TMotionCorrectionDlg::StartAutoCorrection() {
    if (searching_) {
        // Asking is enough: SearchShifts returns an empty list, the watcher fires, and
        // FinishAutoCorrection restores the controls.
        cancel_ = true;
        return;
    }
    const RoiBox box = Box();
    if (box.Empty()) {
        ShowMessage(QStringLiteral("The ROI lies outside the image: there is no region to correct by"));
        return;
    }
    const int first = MotionCorrectionStartImageSpinBox->value(), last = MotionCorrectionEndImageSpinBox->value();
    if (first > last) {
        ShowMessage(QStringLiteral("The start image (%1) comes after the end image (%2)").arg(first).arg(last));
        return;
    }
    MotionSearch search;
    // A pointer into a member vector, not a copy: neither stack may be resized or written while
    // the search runs.
    search.frames = MotionCorrectionUseFilteredCheckBox->isChecked() ? filtered_.data() : original_.data();
    search.w = w_;
    search.h = h_;
    search.count = frames_;
    search.box = box;
    search.first = first;
    search.last = last;
    search.reference = MotionCorrectionRefImageSpinBox->value();
    // Cleared before the worker starts; a flag left over from an earlier stop would end the new
    // search at once.
    cancel_ = false;
    progress_ = 0;
    // One step per frame searched, and the reference is not searched: frames 1 .. 10 give 9 steps
    // with reference 4, and 10 with reference 12. The minimum of 1 matters when the run is the
    // reference alone, since a range of 0 .. 0 turns the bar into a busy indicator.
    MotionCorrectionProgressBar->setRange(0, std::max(last - first + (search.reference >= first && search.reference <= last ? 0 : 1), 1));
    MotionCorrectionProgressBar->setValue(0);
    SetSearching(true);
    // The parameters are captured by value, so the worker does not depend on this method's locals
    // or on later changes to the spin boxes.
    watcher_.setFuture(QtConcurrent::run([this, search] { return SearchShifts(search, &cancel_, &progress_); }));
}

void TMotionCorrectionDlg::FinishAutoCorrection() {
    // A stop sets cancel_ and does not cancel the future itself, so there is a result to fetch
    // here even then.
    const std::vector<FrameShift> shifts = watcher_.result();
    SetSearching(false);
    // Testing cancel_ too drops a result that was complete when the stop came. The list is also
    // empty without a stop when the reference was the only frame in the run.
    if (cancel_ || shifts.empty()) return;
    // The frames found move as read, unfiltered; the reference and the frames outside the run
    // keep what they hold.
    for (const FrameShift& f : shifts)
        MoveFrame(OriginalFrame(f.frame), w_, h_, f.shift.x(), f.shift.y(), CorrectedFrame(f.frame));
    shifts_ = shifts;
    Redraw();
}

// ---------------------------------------------------------------- leaving

void TMotionCorrectionDlg::Ok() {
    if (searching_) return;
    const int type = SourceHeader(*image_).type;
    ResultWriter writer(this, QString(), type, inputs_, ResultWriter::Naming::Asked);
    if (!writer.IsOpen()) return;  // nothing written: the dialog stays
    writer.SetHeader(ResultHeader(*image_, w_, h_));
    writer.SetSecondHeader(ReadSecondHeader(image_->FileName(), SourceHeader(*image_)));
    for (int i = 1; i <= frames_; ++i)
        if (!writer.WriteFrame(CorrectedFrame(i))) return;
    if (!writer.Finish(ResultWriter::Extremes::AllFrames)) return;
    saved_ = true;
    accept();
}

void TMotionCorrectionDlg::Cancel() {
    if (!Locked() && !searching_) reject();
}

// Accepting and rejecting both end here, so this is where the timer and a running search are
// stopped.
void TMotionCorrectionDlg::done(int r) {
    MotionCorrectionCineTimer->stop();
    cine_ = false;
    if (searching_) {
        // Leaving during a search drops it.
        cancel_ = true;
        watcher_.waitForFinished();
        // The finished signal may still be waiting in the event queue. Disconnecting keeps it from
        // running FinishAutoCorrection on a closed dialog, so SetSearching(false) is called by
        // hand to restore the cursor and controls.
        disconnect(&watcher_, nullptr, this, nullptr);
        SetSearching(false);
    }
    ViewerDialog::done(r);
}

}  // namespace scint
