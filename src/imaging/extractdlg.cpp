/*
 * Lets the user place a box on a preview of an image and has the pixels under it written out as a
 * new image. TExtractBoxDlg holds the box, the format choice, the mouse and spin box handling and
 * the protocol lines; its two subclasses supply the preview, the frame reading and the writing for
 * count images and RGB images. The box is kept in preview pixels, that is image pixels divided by
 * s_, and is multiplied by s_ for the offset fields and the recorded line. A change to the box
 * from the mouse or a format button is followed by ShowOffsets and then Draw. The subclass
 * constructors take a replayed box, and FormShow then fits format and box to the image.
 */
#include "imaging/extractdlg.h"

#include "display/image.h"
#include "display/rgbimage.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "quantitation/roiview.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace scint {

namespace {

// The radio buttons top to bottom, as format indices.
constexpr int kRadioOrder[kExtractFormats] = {6, 7, 0, 1, 5, 2, 3, 4, 8};

// The lines recorded from here on can be taken back: Ok records its lines before the naming
// step records the name, and a naming that is cancelled leaves the step as it was.
class RecordedLinesMark {
public:
    // Notes the length of the list that recording currently appends to: the open step's lines, or
    // the protocol text when no step is open.
    RecordedLinesMark() {
        const ProtocolState& s = protocolstate();
        at_ = (s.stepopen ? s.steplines : s.newprotocoltext).size();
    }
    void TakeBack() const {
        ProtocolState& s = protocolstate();
        // Chooses the list by the same test as the constructor, so the step must not be opened or
        // closed between the two calls, or at_ would be applied to the other list.
        QStringList& lines = s.stepopen ? s.steplines : s.newprotocoltext;
        // Shrinks only. A list already shorter than the mark is left alone, since resize would
        // otherwise pad it with empty lines.
        if (lines.size() > at_) lines.resize(at_);
    }

private:
    qsizetype at_ = 0;
};

}  // namespace

// ======================================================================== the shared dialog

TExtractBoxDlg::TExtractBoxDlg(QWidget* owner, int format, int W, int H, int frames, const QString& prefix,
                               ProcessingHost* host)
    : ProtocolLockedDialog(owner),
      host_(host),
      format_(format >= 0 && format < kExtractFormats ? format : kManualExtractFormat),
      W_(W),
      H_(H),
      s_(ExtractDisplayScale(W, H)),
      dw_(W / s_),
      dh_(H / s_),
      frames_(std::max(frames, 1)) {
    setObjectName(prefix + QStringLiteral("Dlg"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto named = [&prefix](QObject* o, const char* name) { o->setObjectName(prefix + QLatin1String(name)); };

    ExtractImagePanel = new RoiImagePanel(this);
    named(ExtractImagePanel, "Panel");
    // The integer division by s_ can give 0 for a very small image; the panel still gets one
    // pixel.
    ExtractImagePanel->setFixedSize(std::max(dw_, 1), std::max(dh_, 1));
    ExtractImagePanel->onPress = [this](Qt::MouseButton b, Qt::MouseButtons, QPoint p) {
        if (b == Qt::LeftButton) ExtractImagePanelMouseDown(p);
    };
    ExtractImagePanel->onMove = [this](Qt::MouseButtons b, QPoint p) { ExtractImagePanelMouseMove(b, p); };
    ExtractImagePanel->onRelease = [this](QPoint) { ExtractImagePanelMouseUp(); };

    ExtractImageXOffUpDown = new QSpinBox(this);
    named(ExtractImageXOffUpDown, "XOffUpDown");
    ExtractImageYOffUpDown = new QSpinBox(this);
    named(ExtractImageYOffUpDown, "YOffUpDown");
    ExtractImageFrameNbrLabel = new QLabel(QStringLiteral("Frame no:"), this);
    ExtractImageFrameNbrUpDown = new QSpinBox(this);
    named(ExtractImageFrameNbrUpDown, "FrameNbrUpDown");
    ExtractImageFrameNbrUpDown->setRange(1, frames_);
    ExtractImageFrameNbrUpDown->setValue(1);
    // With a single frame there is nothing to choose, so the label and the field are both hidden.
    ExtractImageFrameNbrLabel->setVisible(frames_ > 1);
    ExtractImageFrameNbrUpDown->setVisible(frames_ > 1);
    ExtractImageAutoCheck = new QCheckBox(QStringLiteral("Automatic"), this);
    named(ExtractImageAutoCheck, "AutoCheck");
    ExtractImageFormatGroup = new QGroupBox(QStringLiteral("Image format:"), this);
    named(ExtractImageFormatGroup, "FormatGroup");
    auto* radios = new QVBoxLayout(ExtractImageFormatGroup);
    // kRadioOrder sets the position on screen only. FormatRadio is indexed by format, so
    // FormatRadio[6] is the topmost button.
    for (int index : kRadioOrder) {
        const ExtractFormat& f = ExtractFormatAt(index);
        auto* r = new QRadioButton(QLatin1String(f.caption), ExtractImageFormatGroup);
        r->setObjectName(prefix + (index == kManualExtractFormat ? QStringLiteral("ManualRadio")
                                                                 : QStringLiteral("%1_%2Radio").arg(f.width).arg(f.height)));
        FormatRadio[index] = r;
        radios->addWidget(r);
        // clicked is not emitted by setChecked, so FormShow can mark a button without
        // ChangeImageFormat moving the box to the origin.
        connect(r, &QRadioButton::clicked, this, [this, index] { ChangeImageFormat(index); });
    }
    ExtractImageOkButton = new QPushButton(QStringLiteral("Ok"), this);
    named(ExtractImageOkButton, "OkButton");
    ExtractImageOkButton->setDefault(true);
    ExtractImageCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    named(ExtractImageCancelButton, "CancelButton");
    ExtractImageCancelButton->setAutoDefault(false);

    auto* offsets = new QGridLayout;
    offsets->addWidget(new QLabel(QStringLiteral("X offset:"), this), 0, 0);
    offsets->addWidget(ExtractImageXOffUpDown, 0, 1);
    offsets->addWidget(new QLabel(QStringLiteral("Y offset:"), this), 1, 0);
    offsets->addWidget(ExtractImageYOffUpDown, 1, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(ExtractImageFormatGroup);
    side->addLayout(offsets);
    side->addWidget(ExtractImageAutoCheck);
    side->addStretch();
    side->addWidget(ExtractImageOkButton);
    side->addWidget(ExtractImageCancelButton);
    auto* framerow = new QHBoxLayout;
    framerow->addWidget(ExtractImageFrameNbrLabel);
    framerow->addWidget(ExtractImageFrameNbrUpDown);
    framerow->addStretch();
    auto* left = new QVBoxLayout;
    left->addWidget(ExtractImagePanel);
    left->addSpacing(16);
    left->addLayout(framerow);
    left->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(side);

    // Connected at the end on purpose: setting the frame range above changes the field from 0 to
    // 1, and SetFrameNbr would then need the subclass's ReadFrame and Preview while the base is
    // still being constructed.
    connect(ExtractImageXOffUpDown, &QSpinBox::valueChanged, this, [this] { BoxXMove(); });
    connect(ExtractImageYOffUpDown, &QSpinBox::valueChanged, this, [this] { BoxYMove(); });
    connect(ExtractImageFrameNbrUpDown, &QSpinBox::valueChanged, this, [this] { SetFrameNbr(); });
    connect(ExtractImageOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(ExtractImageCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

TExtractBoxDlg::~TExtractBoxDlg() = default;

void TExtractBoxDlg::ReplayBox() {
    // Runs in replays only. An absent or refused line leaves box_ as it was. The numbers are image
    // pixels, as Ok records them: at a scale of 2, "64 32 128 128" becomes a box at 32, 16 of 64 x
    // 64.
    if (!ProtocolReplaying()) return;
    ReplayedLines in;
    QString line;
    if (!in.Line(&line)) return;
    int x = 0, y = 0, w = 0, h = 0;
    if (ScanText(line, "%d %d %d %d", &x, &y, &w, &h) != 4) {
        in.Refuse(QStringLiteral("box"), line);
        return;
    }
    // A box recorded on a larger image is cut to this one.
    box_ = ClampExtractBox(QRect(x / s_, y / s_, w / s_, h / s_), dw_, dh_);
}

bool TExtractBoxDlg::Locked() const { return ProtocolRecording() || ProtocolReplaying(); }

void TExtractBoxDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

void TExtractBoxDlg::FormShow() {
    // Keeps BoxXMove and BoxYMove from acting while the controls are being filled in.
    setup_ = true;
    format_ = FittedExtractFormat(format_, W_, H_);
    // The box keeps its corner, a replayed one included, and takes its size from the format, which
    // therefore has to be fitted to the image first.
    box_ = ClampExtractBox(QRect(box_.topLeft(), ExtractBoxSize(format_, W_, H_, s_)), dw_, dh_);
    FormatRadio[format_]->setChecked(true);
    const bool locked = ProtocolRecording() || ProtocolReplaying();
    // A manual box is recorded with "Automatic" on, and the check box is disabled below so that
    // this cannot be changed.
    if (format_ == kManualExtractFormat && ProtocolRecording()) ExtractImageAutoCheck->setChecked(true);
    // While recording or replaying, the current format is the only one left enabled; otherwise
    // each format that fits the image can be chosen.
    for (int i = 0; i < kExtractFormats; ++i)
        FormatRadio[i]->setEnabled(locked ? i == format_ : ExtractFormatFits(i, W_, H_));
    ExtractImageCancelButton->setEnabled(!locked);
    ExtractImageAutoCheck->setEnabled(ProtocolRecording() && format_ != kManualExtractFormat);
    ShowOffsets();
    setup_ = false;
    preview_ = Preview().scaled(dw_, dh_, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    Draw();
}

void TExtractBoxDlg::ShowOffsets() {
    // Both setRange and setValue can emit valueChanged, which would lead back into BoxXMove or
    // BoxYMove and move the box in the middle of the update.
    const QSignalBlocker bx(ExtractImageXOffUpDown), by(ExtractImageYOffUpDown);
    // The range comes before the value, because a spin box cuts a value to its present range. A
    // 512 wide image at scale 2 with a box 100 wide allows offsets from 0 to 512 - 200 = 312.
    ExtractImageXOffUpDown->setRange(0, std::max(W_ - s_ * box_.width(), 0));
    ExtractImageYOffUpDown->setRange(0, std::max(H_ - s_ * box_.height(), 0));
    ExtractImageXOffUpDown->setValue(s_ * box_.x());
    ExtractImageYOffUpDown->setValue(s_ * box_.y());
}

void TExtractBoxDlg::Draw() {
    // The box is drawn on a copy, so preview_ stays without one and an old outline disappears with
    // the next Draw. Without a preview the box stands on black.
    shown_ = preview_.isNull() ? QImage(std::max(dw_, 1), std::max(dh_, 1), QImage::Format_ARGB32) : preview_.copy();
    if (preview_.isNull()) shown_.fill(Qt::black);
    QPainter p(&shown_);
    p.setPen(Qt::white);
    // With a one pixel pen drawRect covers one pixel more than the width and height it is given.
    // The -1 makes a box 64 wide at x = 10 end on column 73, its last pixel.
    p.drawRect(box_.x(), box_.y(), box_.width() - 1, box_.height() - 1);
    p.end();
    ExtractImagePanel->SetBitmap(&shown_);
}

void TExtractBoxDlg::ChangeImageFormat(int index) {
    if (index < 0 || index >= kExtractFormats) return;
    format_ = index;
    SetImageFormat();
}

void TExtractBoxDlg::SetImageFormat() {
    if (ProtocolRecording() || ProtocolReplaying()) return;
    // Choosing a format puts the box back at the top left, unlike FormShow, which keeps its
    // corner.
    box_ = ClampExtractBox(QRect(QPoint(0, 0), ExtractBoxSize(format_, W_, H_, s_)), dw_, dh_);
    ShowOffsets();
    Draw();
}

void TExtractBoxDlg::SetFrameNbr() {
    // The frame has to be read before Preview renders it. The box stays where it is, so the same
    // region can be compared across frames.
    ReadFrame(std::clamp(ExtractImageFrameNbrUpDown->value(), 1, frames_));
    preview_ = Preview().scaled(dw_, dh_, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    Draw();
}

bool TExtractBoxDlg::NearCorner(QPoint p) const {
    // The corner is the point just past the last pixel of the box, with 2 pixels of tolerance on
    // each axis. A box 64 wide at x = 10 is gripped from x = 72 to 76.
    return std::abs(p.x() - (box_.x() + box_.width())) <= 2 && std::abs(p.y() - (box_.y() + box_.height())) <= 2;
}

// The pixel under the mouse becomes the last one of the box: with the box at x = 10 and the mouse
// at 73 the width is 73 - 10 + 1 = 64. A mouse left of or above the box gives a size of 0 or less,
// which is left to ClampExtractBox.
void TExtractBoxDlg::ResizeTo(QPoint p) {
    // The box keeps its place and stays within the image: its corner follows the mouse up to
    // the image's edge.
    box_ = ClampExtractBox(QRect(box_.x(), box_.y(), std::min(p.x() - box_.x() + 1, dw_ - box_.x()),
                                 std::min(p.y() - box_.y() + 1, dh_ - box_.y())),
                           dw_, dh_);
}

void TExtractBoxDlg::ExtractImagePanelMouseDown(QPoint p) {
    last_ = p;
    // The corner is tested before a drag is started, and for the manual format only, since the
    // other formats have a fixed size.
    if (format_ == kManualExtractFormat && NearCorner(p)) {
        resizing_ = true;
        ResizeTo(p);
        ExtractImagePanel->setCursor(Qt::SizeFDiagCursor);
        ShowOffsets();
        Draw();
        return;
    }
    // A press anywhere else starts a drag, even outside the box: movement is relative to last_, so
    // the box does not jump to the mouse.
    dragging_ = true;
}

void TExtractBoxDlg::ExtractImagePanelMouseMove(Qt::MouseButtons buttons, QPoint p) {
    if (dragging_ && (buttons & Qt::LeftButton)) {
        // Moves by the distance since the previous event. last_ advances even when the edge holds
        // the box back, so the box follows again as soon as the mouse turns round.
        const QRect moved = ClampExtractBox(box_.translated(p - last_), dw_, dh_);
        last_ = p;
        if (moved != box_) {
            box_ = moved;
            ShowOffsets();
            Draw();
        }
    } else if (resizing_ && (buttons & Qt::LeftButton)) {
        ResizeTo(p);
        ShowOffsets();
        Draw();
    } else if (format_ == kManualExtractFormat) {
        // No button action is running here; the cursor shows whether a press would resize the box.
        ExtractImagePanel->setCursor(NearCorner(p) ? Qt::SizeFDiagCursor : Qt::CrossCursor);
    }
}

void TExtractBoxDlg::ExtractImagePanelMouseUp() {
    dragging_ = resizing_ = false;
    ExtractImagePanel->setCursor(Qt::CrossCursor);
}

void TExtractBoxDlg::BoxXMove() {
    if (setup_) return;
    // Rounds up to a whole preview pixel: at a scale of 2, offset 5 becomes (5 + 1) / 2 = 3, which
    // stands for image column 6. At a scale of 1 the offset is used as it is.
    const int x = (ExtractImageXOffUpDown->value() + s_ - 1) / s_;
    // An offset that would push the box over the right edge is ignored and the box stays put.
    if (x + box_.width() > dw_) return;
    box_.moveLeft(x);
    Draw();
}

void TExtractBoxDlg::BoxYMove() {
    if (setup_) return;
    const int y = (ExtractImageYOffUpDown->value() + s_ - 1) / s_;
    if (y + box_.height() > dh_) return;
    box_.moveTop(y);
    Draw();
}

void TExtractBoxDlg::Ok() {
    box_ = ClampExtractBox(box_, dw_, dh_);
    // Taken before the two lines below, so that TakeBack removes exactly what this attempt added.
    const RecordedLinesMark mark;
    RecordProtocolLine(ExtractImageAutoCheck->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    // Recorded in image pixels, so the line does not depend on the preview scale; ReplayBox
    // divides by its own s_.
    RecordProtocolLine(QStringLiteral("%1 %2 %3 %4").arg(s_ * box_.x()).arg(s_ * box_.y()).arg(s_ * box_.width()).arg(s_ * box_.height()));
    if (!Write(StoredExtractBox(box_, s_))) {
        mark.TakeBack();
        // A replay that failed here has been stopped: the user may leave now.
        ExtractImageCancelButton->setEnabled(!ProtocolRecording() && !ProtocolReplaying());
        return;
    }
    // Set only after Write has succeeded, so it stays unset through a failed attempt followed by
    // Cancel.
    created_ = true;
    accept();
}

void TExtractBoxDlg::Cancel() {
    if (!ProtocolRecording() && !ProtocolReplaying()) reject();
}

bool TExtractBoxDlg::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    // Keys matter here only during a replay and with a host present. Once the host reports the
    // protocol as stopped, Cancel is enabled so that the dialog can be left.
    if (ProtocolReplaying() && host_ && host_->CheckStopProtocol(key, modifiers)) {
        ExtractImageCancelButton->setEnabled(true);
        return true;
    }
    return false;
}

void TExtractBoxDlg::keyPressEvent(QKeyEvent* e) {
    // A key that stopped the replay is used up and does not reach the base class.
    if (FormKeyDown(e->key(), e->modifiers())) return;
    ProtocolLockedDialog::keyPressEvent(e);
}

// ======================================================================== count images

TExtractImageDlg::TExtractImageDlg(QWidget* owner, Image* image, int format, const QString& path, const QString& source,
                                   ProcessingHost* host)
    : TExtractBoxDlg(owner, format, image->imwidth, image->imheight, image->nframes, QStringLiteral("ExtractImage"), host),
      image_(image),
      path_(path),
      source_(source) {
    setWindowTitle(QStringLiteral("Extract image"));
    ReplayBox();
}

// Uses the levels the image has now, so the preview matches the window set for it.
QImage TExtractImageDlg::Preview() { return RenderFrame(image_, image_->upperlevel, image_->lowerlevel); }

void TExtractImageDlg::ReadFrame(int frame) { image_->Read(frame); }

bool TExtractImageDlg::Write(const QRect& stored) { return ExtractImageBox(this, *image_, path_, source_, stored); }

// ======================================================================== RGB images

TExtractRGBImageDlg::TExtractRGBImageDlg(QWidget* owner, RGBImage* image, int format, const QString& source,
                                         ProcessingHost* host)
    : TExtractBoxDlg(owner, format, image->shownwidth, image->shownheight, image->nframes, QStringLiteral("ExtractRGBImage"),
                     host),
      image_(image),
      source_(source) {
    setWindowTitle(QStringLiteral("Extract RGB image"));
    ReplayBox();
}

QImage TExtractRGBImageDlg::Preview() {
    // Gain 100 and offset 0: the bytes as they are.
    const int W = image_->shownwidth, H = image_->shownheight;
    // This format has no transparency, and qRgb fills the alpha byte with 255.
    QImage bitmap(W, H, QImage::Format_RGB32);
    const std::vector<uint8_t>& rgb = image_->FrameBuffer();
    for (int y = 0; y < H; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        // Rows in the buffer are matwidth pixels apart, not shownwidth. With a matrix width of
        // 512, row 2 starts at byte 2 * 512 * 3 = 3072 even if 400 pixels are shown. The factors
        // are widened to size_t before multiplying, so a large image does not overflow an int.
        const uint8_t* src = rgb.data() + size_t(y) * size_t(image_->matwidth) * 3;
        for (int x = 0; x < W; ++x) line[x] = qRgb(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
    }
    return bitmap;
}

void TExtractRGBImageDlg::ReadFrame(int frame) { image_->Read(frame); }

bool TExtractRGBImageDlg::Write(const QRect& stored) { return ExtractRGBImageBox(this, *image_, source_, stored); }

}  // namespace scint
