/*
 * Implements two modal steps of a distance measurement: obtaining the pixel width and height, and
 * measuring between two clicked points. The pixel size goes straight into the caller's integers,
 * from the edit fields or, in a replay, from a protocol line read in the constructor. In the
 * measuring dialog the mouse handlers turn panel coordinates into image pixels, keep start_ and
 * point_, and derive distance_ from them, which Save sends to a scratchpad register. Render
 * rebuilds bitmap_ from the image and the dialog's own window_, while the line is painted over the
 * panel as an overlay. Frame changes act on the caller's image, so done() puts the starting frame
 * back.
 */
#include "imaging/distancedlg.h"

#include "display/image.h"
#include "imaging/distance.h"
#include "imaging/imagingtoolkit.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "store/config.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace scint {

namespace {

const QSize kDistanceDesignedSize(334, 417);

// A whole number of 1/100 mm a pixel may measure.
bool PixelSizeText(const QString& text, int* value) {
    // Empty text, "12.5" and numbers too large for an int leave ok false. *value is written on
    // success only.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < 1 || v > kMaxPixelSize) return false;
    *value = v;
    return true;
}

}  // namespace

// ======================================================================== pixel size

TGetPixelSizeDlg::TGetPixelSizeDlg(QWidget* owner, int* width, int* height)
    : ProtocolLockedDialog(owner), width_(width), height_(height) {
    setObjectName(QStringLiteral("GetPixelSizeDlg"));
    setWindowTitle(QStringLiteral("Pixelsize"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    GetPixelSizeWidthEdit = new QLineEdit(this);
    GetPixelSizeWidthEdit->setObjectName(QStringLiteral("GetPixelSizeWidthEdit"));
    GetPixelSizeHeightEdit = new QLineEdit(this);
    GetPixelSizeHeightEdit->setObjectName(QStringLiteral("GetPixelSizeHeightEdit"));
    GetPixelSizeOkButton = new QPushButton(QStringLiteral("Ok"), this);
    GetPixelSizeOkButton->setObjectName(QStringLiteral("GetPixelSizeOkButton"));
    GetPixelSizeOkButton->setDefault(true);
    GetPixelSizeCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    GetPixelSizeCancelButton->setObjectName(QStringLiteral("GetPixelSizeCancelButton"));
    GetPixelSizeCancelButton->setAutoDefault(false);
    auto* form = new QFormLayout;
    auto row = [this](QLineEdit* edit) {
        auto* r = new QHBoxLayout;
        r->addWidget(edit);
        r->addWidget(new QLabel(QStringLiteral("(1/100 mm)"), this));
        return r;
    };
    form->addRow(QStringLiteral("Pixelwidth:"), row(GetPixelSizeWidthEdit));
    form->addRow(QStringLiteral("Pixelheight:"), row(GetPixelSizeHeightEdit));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(GetPixelSizeOkButton);
    buttons->addWidget(GetPixelSizeCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(GetPixelSizeOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(GetPixelSizeCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    // The line is consumed here, before the dialog could be shown. replayed_ is set first, so the
    // dialog stays hidden even when the line is absent or refused.
    if (ProtocolReplaying()) {
        replayed_ = true;
        ReplayedLines lines;
        QString line;
        int w = 0, h = 0;
        if (!lines.Line(&line)) return;
        // Both numbers are checked before either is stored, so a line such as "80 0" leaves the
        // caller's width as well as its height untouched.
        if (ScanText(line, "%d %d", &w, &h) != 2 || w < 1 || h < 1 || w > kMaxPixelSize || h > kMaxPixelSize) {
            lines.Refuse(QStringLiteral("pixel size"), line);
            return;
        }
        *width_ = w;
        *height_ = h;
    }
}

// Evaluated at each call, so a replay or recording that ends meanwhile unlocks Cancel().
bool TGetPixelSizeDlg::Locked() const { return ProtocolRecording() || ProtocolReplaying(); }

int TGetPixelSizeDlg::exec() {
    // Rejected is returned after a good replay too: the sizes are already in *width_ and *height_,
    // so the result code does not tell whether they were read.
    if (replayed_) return QDialog::Rejected;
    return ProtocolLockedDialog::exec();
}

void TGetPixelSizeDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

void TGetPixelSizeDlg::FormShow() {
    GetPixelSizeWidthEdit->setText(QString::asprintf("%d", *width_));
    GetPixelSizeHeightEdit->setText(QString::asprintf("%d", *height_));
    GetPixelSizeCancelButton->setEnabled(!Locked());
}

void TGetPixelSizeDlg::Ok() {
    // Parsed into locals first: a valid width next to a bad height must not reach the caller.
    int w = 0, h = 0;
    // A size of 0 would make every distance 0 cm: a measurement that looks right and is not.
    if (!PixelSizeText(GetPixelSizeWidthEdit->text(), &w) || !PixelSizeText(GetPixelSizeHeightEdit->text(), &h)) {
        ShowMessage(QStringLiteral("The pixel width and height are whole numbers of 1/100 mm from 1 to %1")
                        .arg(kMaxPixelSize));
        return;
    }
    *width_ = w;
    *height_ = h;
    // The same "%d %d" layout the constructor scans in a replay; the two have to change together.
    RecordProtocolLine(QString::asprintf("%d %d", w, h));
    accept();
}

void TGetPixelSizeDlg::Cancel() {
    if (!Locked()) QDialog::reject();
}

// ======================================================================== distance

TDistanceDlg::TDistanceDlg(QWidget* owner, Image* image, int pixelwidth, int pixelheight, ProcessingHost* host,
                           ScratchpadRegisters* registers)
    : ViewerDialog(owner, host, false),
      image_(image),
      registers_(registers),
      pixelwidth_(pixelwidth),
      pixelheight_(pixelheight) {
    setObjectName(QStringLiteral("DistanceDlg"));
    setWindowTitle(QStringLiteral("Distance measurement"));
    // At least 1 on each axis, because PaintLine divides by these sizes.
    imagesize_ = QSize(std::max(image->imwidth, 1), std::max(image->imheight, 1));
    // Copies of the image's levels: changing window_ leaves the levels stored in the image alone.
    window_.upper = image->upperlevel;
    window_.lower = image->lowerlevel;
    window_.maximum = std::max(image->GetImageMax(), 1);
    // Remembered before the slider can read another frame; done() compares against it.
    startframe_ = image->curframe;
    intervals_ = image->nintervals >= 2;
    slicesperinterval_ = std::max(image->slicesperinterval, 1);

    DistanceImagePanel = new StretchedImagePanel(this, DistancePanelSize(imagesize_));
    DistanceImagePanel->setObjectName(QStringLiteral("DistanceImagePanel"));
    // The panel is given the address of bitmap_ once. Render assigns new contents to the same
    // member, so the pointer stays valid.
    DistanceImagePanel->SetBitmap(&bitmap_);
    DistanceImagePanel->onPress = [this](Qt::MouseButton b, QPointF p) { DistanceImagePanelMouseDown(b, p); };
    DistanceImagePanel->onMove = [this](Qt::MouseButtons, QPointF p) { DistanceImagePanelMouseMove(p); };
    DistanceImagePanel->onOverlay = [this](QPainter& p) { PaintLine(p); };

    // The bar works on window_ itself through the pointer and calls Render to redraw the image
    // with its levels.
    DistanceColorbar = WindowColorBar(this, "DistanceColorbar", 256, image->colormap, &window_, [this] { Render(); });

    DistanceFrameNbrScrollBar = new QSlider(Qt::Horizontal, this);
    DistanceFrameNbrScrollBar->setObjectName(QStringLiteral("DistanceFrameNbrScrollBar"));
    const int frames = std::max(image->nframes, 1);
    if (intervals_) {
        // Gated data: the slices of the image's interval.
        DistanceFrameNbrScrollBar->setRange(1, slicesperinterval_);
        // Turns a frame number into a slice within its interval, both counted from 1. With 16
        // slices per interval, frame 35 gives (35 - 1) % 16 + 1 = 3.
        DistanceFrameNbrScrollBar->setValue((std::clamp(image->curframe, 1, frames) - 1) % slicesperinterval_ + 1);
    } else {
        DistanceFrameNbrScrollBar->setRange(1, frames);
        DistanceFrameNbrScrollBar->setValue(std::clamp(image->curframe, 1, frames));
    }
    // Connected after the range and value are set, so filling in the slider does not read a frame.
    connect(DistanceFrameNbrScrollBar, &QSlider::valueChanged, this, [this](int v) { DistanceFrameNbrScrollBarChange(v); });

    DistancePositionLabel = new QLabel(QStringLiteral("Position:"), this);
    DistancePositionText = new QLineEdit(this);
    DistancePositionText->setObjectName(QStringLiteral("DistancePositionText"));
    DistancePositionText->setEnabled(false);
    DistanceSaveButton = new QPushButton(QStringLiteral("Save"), this);
    DistanceSaveButton->setObjectName(QStringLiteral("DistanceSaveButton"));
    DistanceSaveButton->setAutoDefault(false);
    DistanceExitButton = new QPushButton(QStringLiteral("Exit"), this);
    DistanceExitButton->setObjectName(QStringLiteral("DistanceExitButton"));
    DistanceExitButton->setAutoDefault(false);
    connect(DistanceSaveButton, &QPushButton::clicked, this, [this] { Save(); });
    connect(DistanceExitButton, &QPushButton::clicked, this, [this] { Exit(); });
    SetExitButton(DistanceExitButton);

    auto* middle = new QHBoxLayout;
    middle->addWidget(DistanceColorbar, 0, Qt::AlignTop);
    middle->addWidget(DistanceImagePanel, 0, Qt::AlignTop);
    middle->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(DistancePositionLabel);
    bottom->addWidget(DistancePositionText);
    bottom->addStretch();
    bottom->addWidget(DistanceSaveButton);
    bottom->addWidget(DistanceExitButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(middle);
    layout->addWidget(DistanceFrameNbrScrollBar);
    layout->addLayout(bottom);
    if (frames < 2) DistanceFrameNbrScrollBar->hide();

    // Fills bitmap_ before the first paint. The size is restored last because sizeHint() depends
    // on the finished layout.
    Render();
    sizeMemory_.RestoreAbove(this, settings().PrivateIniFilename, QStringLiteral("Distance"), kDistanceDesignedSize,
                             sizeHint());
}

TDistanceDlg::~TDistanceDlg() = default;

void TDistanceDlg::showEvent(QShowEvent* e) {
    ViewerDialog::showEvent(e);
    // A later show skips FormShow, since its first run clears setup_.
    if (setup_) FormShow();
}

void TDistanceDlg::FormShow() {
    UpdateExitButton();
    // From here on the slider handler reads frames; until then it returns at once.
    setup_ = false;
}

void TDistanceDlg::Render() {
    // The regions are drawn into the dialog's freshly rendered bitmap, so each call starts without
    // the previous ones.
    bitmap_ = RenderFrame(image_, window_.upper, window_.lower);
    image_->ShowROIs(&bitmap_);
    DistanceImagePanel->update();
}

void TDistanceDlg::PaintLine(QPainter& p) {
    if (!measuring_) return;
    // Through the middle of the pixels, as they are shown.
    const QSize panel = DistanceImagePanel->size();
    // The reverse of PanelToImage, aimed at the pixel's middle. On a 256 wide image in a 512 wide
    // panel, column 10 lands at 10.5 * 512 / 256 = 21.
    auto at = [&](QPoint q) {
        return QPointF((q.x() + 0.5) * panel.width() / imagesize_.width(), (q.y() + 0.5) * panel.height() / imagesize_.height());
    };
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(at(start_), at(point_));
}

void TDistanceDlg::DistanceImagePanelMouseDown(Qt::MouseButton button, QPointF p) {
    if (button != Qt::LeftButton) return;
    point_ = PanelToImage(p, DistanceImagePanel->size(), imagesize_);
    if (measuring_) {
        // The second click ends the measurement; the distance stays.
        measuring_ = false;
    } else {
        start_ = point_;
        measuring_ = true;
    }
    DistanceImagePanel->update();
}

void TDistanceDlg::DistanceImagePanelMouseMove(QPointF p) {
    // Tracked even when no measurement runs, because the position field follows the mouse all the
    // time.
    point_ = PanelToImage(p, DistanceImagePanel->size(), imagesize_);
    if (measuring_) {
        // Hundredths of a millimetre divided by 1000 are centimetres: 40 pixels across at a width
        // of 80 give 3200 / 1000 = 3.2 cm.
        distance_ = DistanceCm(start_, point_, pixelwidth_, pixelheight_);
        setWindowTitle(DistanceCaption(distance_));
    }
    DistancePositionText->setText(PositionText(point_.x(), point_.y()));
    DistanceImagePanel->update();
}

void TDistanceDlg::DistanceFrameNbrScrollBarChange(int value) {
    if (setup_) return;
    const int frames = std::max(image_->nframes, 1);
    // For gated data the slider holds a slice, which is moved into the image's current interval.
    // Slice 5 of interval 2 with 16 slices each is frame 5 + 1 * 16 = 21.
    const int frame = intervals_ ? value + (std::max(image_->curinterval, 1) - 1) * slicesperinterval_ : value;
    image_->Read(std::clamp(frame, 1, frames));
    // The maximum belongs to the frame just read, so it has to be taken after Read and before the
    // percentage is applied.
    window_.maximum = std::max(image_->GetImageMax(), 1);
    // CT images keep their absolute levels from frame to frame. For the others, a maximum of 250
    // at 33 percent gives 82.5, and adding 0.5 before truncating makes it 83.
    if (image_->kind != kKindCT) {
        // The upper level follows the new frame at its percentage, rounded.
        window_.upper = int(std::trunc(double(window_.maximum) * window_.drag.upperpercent / 100.0 + 0.5));
        // Keeps the window at least one level wide, with upper above lower.
        if (window_.upper <= window_.lower) window_.upper = window_.lower + 1;
    }
    Render();
}

void TDistanceDlg::Save() {
    // Written as a negated comparison so that a distance that is not a number is turned away along
    // with 0.
    if (!(distance_ > 0)) return;
    const int reg = GetScratchpadRegOffset(this, kDefaultResultRegister);
    // Anything outside the result registers ends the save without writing; saved_ keeps its former
    // value.
    if (reg < kFirstResultRegister || reg > kScratchpadRegisters) {
        // A replay that stopped on the register line lets the user leave.
        UpdateExitButton();
        return;
    }
    if (registers_) registers_->PutSPRegister(reg, QString::asprintf("%.1f", distance_));
    saved_ = reg;
    // A protocol step holds one saved distance, so the dialog closes after it. Otherwise it stays
    // open for further measurements.
    if (ProtocolRecording() || ProtocolReplaying()) accept();
}

void TDistanceDlg::Exit() {
    if (Locked()) return;
    accept();
}

void TDistanceDlg::done(int r) {
    // The page image shows the frame it showed before.
    if (image_->curframe != startframe_) {
        image_->Read(startframe_);
        image_->Show();
    }
    ViewerDialog::done(r);
}

}  // namespace scint
