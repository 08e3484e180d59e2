/*
 * Holds two dialogs for adding frames. The first asks for a first and last frame and hands them
 * back through the caller's two integers. The second shows the frames and builds a sum step by
 * step: "+" reads the next frame in add mode, and Save writes what the image buffer holds. Its
 * frame number, the spin box and the add mode must agree, so a frame is shown by itself only after
 * EndAdding, and code that moves the spin box without wanting that blocks its signal. Reading,
 * rendering and display levels meet in Render.
 */
#include "imaging/framesumdlg.h"

#include "display/image.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "platform/system.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/datasetfile.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace scint {

// ======================================================================== TAddImageDlg

TAddImageDlg::TAddImageDlg(QWidget* owner, int* first, int* last, int frames)
    : ProtocolLockedDialog(owner), first_(first), last_(last), frames_(frames) {
    // The two integers belong to the caller and must outlive the dialog. They are 1 from here
    // until Ok stores a valid range or Cancel stores 0 and 0.
    setObjectName(QStringLiteral("AddImageDlg"));
    setWindowTitle(QStringLiteral("Add frames"));
    *first_ = 1;
    *last_ = 1;
    AddImageFirstFrameEdit = new QLineEdit(QStringLiteral("1"), this);
    AddImageFirstFrameEdit->setObjectName(QStringLiteral("AddImageFirstFrameEdit"));
    // Nine digits keep the largest entry, 999999999, within an int.
    AddImageFirstFrameEdit->setMaxLength(9);
    AddImageLastFrameEdit = new QLineEdit(QStringLiteral("1"), this);
    AddImageLastFrameEdit->setObjectName(QStringLiteral("AddImageLastFrameEdit"));
    AddImageLastFrameEdit->setMaxLength(9);
    AddImageOkButton = new QPushButton(QStringLiteral("Ok"), this);
    AddImageOkButton->setObjectName(QStringLiteral("AddImageOkButton"));
    AddImageOkButton->setDefault(true);
    AddImageCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    AddImageCancelButton->setObjectName(QStringLiteral("AddImageCancelButton"));
    AddImageCancelButton->setAutoDefault(false);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("First frame:"), AddImageFirstFrameEdit);
    form->addRow(QStringLiteral("Last frame:"), AddImageLastFrameEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(AddImageOkButton);
    buttons->addWidget(AddImageCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(AddImageOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(AddImageCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
    resize(251, 173);
}

bool TAddImageDlg::Locked() const { return ProtocolRecording(); }

void TAddImageDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

void TAddImageDlg::FormShow() {
    AddImageFirstFrameEdit->setText(QString::number(*first_));
    AddImageLastFrameEdit->setText(QString::number(*last_));
}

void TAddImageDlg::Ok() {
    const FrameRange range{CToInt(AddImageFirstFrameEdit->text()), CToInt(AddImageLastFrameEdit->text())};
    // A bad range leaves the dialog open with the caller's numbers unchanged and nothing recorded.
    if (!range.ValidFor(frames_)) {
        ShowMessage(range.Problem(frames_));
        return;
    }
    *first_ = range.first;
    *last_ = range.last;
    // First, then last: ReplayRange reads the two lines in this order.
    RecordProtocolLine(QString::number(range.first));
    RecordProtocolLine(QString::number(range.last));
    accept();
}

void TAddImageDlg::Cancel() {
    // While recording, the dialog stays open and the range is left as it was.
    if (ProtocolRecording()) return;
    *first_ = 0;
    *last_ = 0;
    QDialog::reject();
}

// ======================================================================== TSumFramesDlg

namespace {

// The panel the matrix is stretched over: at least 256 x 256; 128 and 256 rows give
// 256 x 256, 512 rows keep the width.
QSize PanelSizeFor(int w, int h) {
    // The height decides before the width: 512 x 256 is squeezed into 256 x 256, 1024 x 512 keeps
    // its size, and 300 x 200 becomes 300 x 256.
    if (h == 128 || h == 256) return {256, 256};
    if (h == 512) return {w, 512};
    return {std::max(w, 256), std::max(h, 256)};
}

}  // namespace

TSumFramesDlg::TSumFramesDlg(QWidget* owner, const QString& path, const QString& source, ProcessingHost* host)
    : ProtocolLockedDialog(owner), source_(source), host_(host) {
    setObjectName(QStringLiteral("SumFramesDlg"));
    setWindowTitle(QStringLiteral("Add frames"));
    // When the source cannot be opened the dialog is still built, with a 256 x 256 panel and no
    // picture. The methods that use image_ therefore test it first, or depend on adding_, which is
    // set only with an image.
    image_ = OpenSourceImage(path, 2);
    if (image_) {
        image_->Read(1);
        frames_ = std::max(image_->nframes, 1);
        frame_ = image_->curframe;
    }
    const int w = image_ ? image_->imwidth : 256, h = image_ ? image_->imheight : 256;
    panelsize_ = PanelSizeFor(w, h);

    SumFramesColorbar = new RoiColorBar(this);
    SumFramesColorbar->setObjectName(QStringLiteral("SumFramesColorbar"));
    SumFramesColorbar->setCursor(Qt::SizeVerCursor);
    if (image_) SumFramesColorbar->SetColorMap(image_->colormap);
    SumFramesColorbar->onPress = [this](Qt::MouseButton b, int y) { SumFramesColorbarMouseDown(b, y); };
    SumFramesColorbar->onMove = [this](Qt::MouseButtons b, int y) { SumFramesColorbarMouseMove(b, y); };
    SumFramesImagePanel = new RoiImagePanel(this);
    SumFramesImagePanel->setObjectName(QStringLiteral("SumFramesImagePanel"));
    SumFramesImagePanel->setFixedSize(panelsize_);

    SumFramesFrameNbrUpDown = new QSpinBox(this);
    SumFramesFrameNbrUpDown->setObjectName(QStringLiteral("SumFramesFrameNbrUpDown"));
    // The range is set before the value, because a spin box cuts its value to the range in force.
    SumFramesFrameNbrUpDown->setRange(1, frames_);
    SumFramesFrameNbrUpDown->setValue(frame_);
    // Lets eventFilter take the arrow keys before the spin box does.
    SumFramesFrameNbrUpDown->installEventFilter(this);
    SumFramesCineButton = new QPushButton(QStringLiteral("Cine"), this);
    SumFramesCineButton->setObjectName(QStringLiteral("SumFramesCineButton"));
    SumFramesCineButton->setCheckable(true);
    SumFramesCineTimer = new QTimer(this);
    SumFramesCineTimer->setObjectName(QStringLiteral("SumFramesCineTimer"));
    // In milliseconds: cine aims at ten frames a second.
    SumFramesCineTimer->setInterval(100);
    SumFramesSaveButton = new QPushButton(QStringLiteral("Save"), this);
    SumFramesSaveButton->setObjectName(QStringLiteral("SumFramesSaveButton"));
    SumFramesExitButton = new QPushButton(QStringLiteral("Exit"), this);
    SumFramesExitButton->setObjectName(QStringLiteral("SumFramesExitButton"));
    SumFramesAddButton = new QPushButton(QStringLiteral("+"), this);
    SumFramesAddButton->setObjectName(QStringLiteral("SumFramesAddButton"));
    // Otherwise Enter, for instance after typing a frame number, could press one of these buttons.
    for (QPushButton* b : {SumFramesCineButton, SumFramesSaveButton, SumFramesExitButton, SumFramesAddButton})
        b->setAutoDefault(false);

    auto* framerow = new QHBoxLayout;
    framerow->addWidget(new QLabel(QStringLiteral("Frame nbr.:"), this));
    framerow->addWidget(SumFramesFrameNbrUpDown);
    framerow->addSpacing(20);
    framerow->addWidget(SumFramesCineButton);
    framerow->addStretch();
    auto* buttonrow = new QHBoxLayout;
    buttonrow->addWidget(SumFramesSaveButton);
    buttonrow->addSpacing(20);
    buttonrow->addWidget(SumFramesExitButton);
    buttonrow->addSpacing(20);
    buttonrow->addWidget(SumFramesAddButton);
    buttonrow->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(SumFramesImagePanel);
    right->addLayout(framerow);
    right->addLayout(buttonrow);
    right->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(SumFramesColorbar);
    layout->addSpacing(14);
    layout->addLayout(right);

    // Connected after the spin box has its first value, so that building the dialog does not
    // trigger a frame change.
    connect(SumFramesFrameNbrUpDown, &QSpinBox::valueChanged, this, [this] { ChangeFrameNbr(); });
    connect(SumFramesCineButton, &QPushButton::clicked, this, [this] { SetCineMode(); });
    connect(SumFramesCineTimer, &QTimer::timeout, this, [this] { SetCineFrameNbr(); });
    connect(SumFramesAddButton, &QPushButton::clicked, this, [this] { Add(); });
    connect(SumFramesSaveButton, &QPushButton::clicked, this, [this] { Save(); });
    connect(SumFramesExitButton, &QPushButton::clicked, this, [this] { Exit(); });

    if (image_) {
        maximum_ = image_->GetImageMax();
        // At least 1, so that an empty frame still has an upper level above the lower one.
        upper_ = std::max(maximum_, 1);
        lower_ = 0;
        Render(false);
    }
    const QSize computed(panelsize_.width() + 70, panelsize_.height() + 100);
    sizeMemory_.RestoreAbove(this, settings().PrivateIniFilename, QStringLiteral("SumFrames"), QSize(373, 465),
                             computed.expandedTo(sizeHint()));
}

TSumFramesDlg::~TSumFramesDlg() = default;

bool TSumFramesDlg::Locked() const { return ProtocolReplaying(); }

void TSumFramesDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

void TSumFramesDlg::FormShow() {
    // A replay keeps Exit disabled until FormKeyDown sees the protocol stopped.
    SumFramesExitButton->setEnabled(!ProtocolReplaying());
    // Render hands its picture to the panel only while this is set; the one prepared by the
    // constructor is handed over on the next line.
    painting_ = true;
    SumFramesImagePanel->SetBitmap(&shown_);
}

void TSumFramesDlg::Render(bool newmaximum) {
    if (!image_) return;
    if (newmaximum) {
        maximum_ = image_->GetImageMax();
        // The upper level follows the frame at the dragged percentage; the lower keeps its
        // level. A CT window is centre and width, whatever the frame's maximum.
        if (image_->kind != kKindCT) {
            // The product is taken in 64 bits because a large maximum times the percentage could
            // overflow an int. A maximum of 200 at 50 percent gives 100; with the lower level at
            // 120 the upper is then raised to 121, so the window keeps a width of at least 1.
            upper_ = int(int64_t(std::max(maximum_, 1)) * drag_.upperpercent / 100);
            if (upper_ <= lower_) upper_ = lower_ + 1;
        }
    }
    // Rendered at the size of the matrix and then stretched without smoothing, so the image's
    // pixels stay visible as blocks.
    shown_ = RenderFrame(image_.get(), upper_, lower_).scaled(panelsize_, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (painting_) SumFramesImagePanel->SetBitmap(&shown_);
}

// Leaves add mode but not the sum itself: the buffer and the picture keep it until the next Read.
// Callers that want the single frame follow with ShowFrame.
void TSumFramesDlg::EndAdding() {
    if (!adding_) return;
    adding_ = false;
    image_->addmode = 0;
    first_ = last_ = frame_;
}

// Add mode must be off when this is called, or the frame would be added to the buffer instead of
// replacing it. Render(true) then fits the upper level to the new frame.
void TSumFramesDlg::ShowFrame(int frame) {
    if (!image_) return;
    frame_ = std::clamp(frame, 1, frames_);
    image_->Read(frame_);
    setWindowTitle(QString::number(frame_));
    Render(true);
}

// Reached from typing, the spin box arrows and cine, so each of these drops a sum in progress.
void TSumFramesDlg::ChangeFrameNbr() {
    EndAdding();
    ShowFrame(SumFramesFrameNbrUpDown->value());
}

void TSumFramesDlg::Add() {
    // On the last frame there is nothing left to add, and the sum so far stays as it is.
    if (!image_ || frame_ >= frames_) return;
    if (!adding_) {
        adding_ = true;
        // Set without reading again, so the frame on show is the first term of the sum. With frame
        // 3 shown, two presses read 4 and 5 and the title becomes 3-5.
        image_->SetAddmode();
        first_ = frame_;
    }
    ++frame_;
    image_->Read(frame_);
    last_ = frame_;
    setWindowTitle(QStringLiteral("%1-%2").arg(first_).arg(last_));
    {
        // Without the block the new value would call ChangeFrameNbr, which ends the sum and shows
        // this frame alone.
        const QSignalBlocker block(SumFramesFrameNbrUpDown);
        SumFramesFrameNbrUpDown->setValue(frame_);
    }
    Render(true);
}

void TSumFramesDlg::SetCineMode() {
    // Starting or stopping cine gives up the running sum; its picture stays until another frame is
    // read.
    EndAdding();
    cine_ = !cine_;
    if (cine_) {
        SumFramesCineButton->setText(QStringLiteral("Cine off"));
        SumFramesCineTimer->start();
    } else {
        SumFramesCineTimer->stop();
        SumFramesCineButton->setText(QStringLiteral("Cine on"));
    }
    // A checkable button flips itself when clicked; this ties its state to cine_ however the
    // method was called.
    SumFramesCineButton->setChecked(cine_);
}

void TSumFramesDlg::SetCineFrameNbr() {
    if (!cine_) return;
    // Setting the spin box is what shows the frame, through ChangeFrameNbr. After the last frame
    // it returns to 1; with a single frame the value does not change and nothing is read again.
    SumFramesFrameNbrUpDown->setValue(frame_ >= frames_ ? 1 : frame_ + 1);
}

void TSumFramesDlg::SumFramesColorbarMouseDown(Qt::MouseButton button, int y) {
    if (button != Qt::LeftButton) return;
    drag_.Press(y, SumFramesColorbar->height());
}

void TSumFramesDlg::SumFramesColorbarMouseMove(Qt::MouseButtons buttons, int y) {
    if (!(buttons & Qt::LeftButton) || !image_) return;
    drag_.Move(y);
    // The current upper level goes in and both new levels come out. Render(false) follows because
    // the frame is the same, and Render(true) would work out the upper level afresh.
    drag_.Levels(maximum_, image_->kind, upper_, &upper_, &lower_);
    Render(false);
}

void TSumFramesDlg::Save() {
    if (!image_) return;
    ResultWriter writer(this, QString(), DatasetTypeCode::Derived, {source_}, ResultWriter::Naming::Asked);
    if (writer.IsOpen()) {
        WaitCursor wait;
        // The write stands first so that it is carried out even after an earlier save; the other
        // way round a true saved_ would skip it. A later failure does not undo an earlier success.
        saved_ = WriteShownFrame(writer, *image_) || saved_;
    }
    // A replayed step holds one name line; a recorded one must not hold more.
    if (ProtocolReplaying() || ProtocolRecording()) accept();
}

void TSumFramesDlg::Exit() {
    SumFramesCineTimer->stop();
    // Accepted means that at least one save succeeded while the dialog was open, not that the last
    // one did.
    done(saved_ ? QDialog::Accepted : QDialog::Rejected);
}

bool TSumFramesDlg::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    // Tested before the arrow keys, so a key that stops the replay does nothing else but enable
    // Exit.
    if (ProtocolReplaying() && host_ && host_->CheckStopProtocol(key, modifiers)) {
        SumFramesExitButton->setEnabled(true);
        return true;
    }
    if (key != Qt::Key_Left && key != Qt::Key_Right) return false;
    // The arrow keys step to the frame before or after and show it, so "+" adds the frame shown.
    const int to = std::clamp(frame_ + (key == Qt::Key_Right ? 1 : -1), 1, frames_);
    EndAdding();
    {
        // The frame is shown by the direct call below instead of by the signal. At either end the
        // value may not change and no signal would come: after summing 1-5 of 5 frames, Right must
        // still replace the sum with frame 5.
        const QSignalBlocker block(SumFramesFrameNbrUpDown);
        SumFramesFrameNbrUpDown->setValue(to);
    }
    ShowFrame(to);
    return true;
}

void TSumFramesDlg::keyPressEvent(QKeyEvent* e) {
    if (FormKeyDown(e->key(), e->modifiers())) return;
    ProtocolLockedDialog::keyPressEvent(e);
}

bool TSumFramesDlg::eventFilter(QObject* watched, QEvent* e) {
    // The spin box would take the arrow keys for its text cursor.
    if (watched == SumFramesFrameNbrUpDown && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Returning true keeps the key from the spin box; other keys go on to it, so digits can
        // still be typed.
        if ((k->key() == Qt::Key_Left || k->key() == Qt::Key_Right) && FormKeyDown(k->key(), k->modifiers())) return true;
    }
    return ProtocolLockedDialog::eventFilter(watched, e);
}

}  // namespace scint
