/*
 * Shows a base image, a second image and their difference, redraws them as the factor, frame or
 * colour windows change, and hands the chosen factor over for saving. The constructor reads frame
 * 1 of both images, builds the controls and draws all three panels. ReadFrame loads another frame
 * into both images and redraws everything, while ScaleImage3 recomputes the difference from
 * whatever frame the images hold, so they must be read before it runs. The panels point at the
 * bitmap members, so drawing means refilling a bitmap and calling update(). SaveImage closes the
 * dialog or returns it to frame 1.
 */
#include "imaging/imagesubtractiondlg.h"

#include "display/image.h"
#include "display/imagemath.h"
#include "imaging/imagesubtraction.h"
#include "imaging/imagingtoolkit.h"
#include "platform/floattrackbar.h"
#include "platform/setextractionlimitsdlg.h"
#include "protocol/protocolstate.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace scint {

namespace {

const QSize kPanel(280, 280);
const QString kFactorFormat = QStringLiteral("#0.00");
constexpr float kFactorMax = 5.0f;

}  // namespace

TImageSubtractionDlg::TImageSubtractionDlg(QWidget* owner, Image* base, Image* sub, const ColorMapData& map,
                                           const QStringList& inputs, ProcessingHost* host)
    : ViewerDialog(owner, host, true), base_(base), sub_(sub), map_(map), inputs_(inputs) {
    setObjectName(QStringLiteral("ImageSubtractionDlg"));
    setWindowTitle(QStringLiteral("Image subtraction"));
    w_ = base->imwidth;
    h_ = base->imheight;
    // At least one frame, so that 1 .. frames_ is a valid range for the controls and for the clamp
    // in ReadFrame, which is undefined when the upper bound lies below the lower.
    frames_ = std::max(base->nframes, 1);
    base_->colormap = map_;
    sub_->colormap = map_;
    base_->Read(1);
    sub_->Read(1);
    result_.assign(size_t(w_) * size_t(h_), 0);
    indices_.assign(result_.size(), 0);
    resultbitmap_ = QImage(std::max(w_, 1), std::max(h_, 1), QImage::Format_ARGB32);
    resultbitmap_.fill(Qt::black);
    // Every window at 100 % and 0 %; the result's from the base image's maximum.
    windows_[0].Levels(base_->GetImageMax());
    windows_[1].Levels(sub_->GetImageMax());
    windows_[2].Levels(base_->GetImageMax());

    auto panel = [this](const char* name, QImage* bitmap) {
        auto* p = new StretchedImagePanel(this, kPanel);
        p->setObjectName(QLatin1String(name));
        p->setCursor(Qt::ArrowCursor);
        p->SetBitmap(bitmap);
        return p;
    };
    // The panels get the addresses of members, so RenderImages and ScaleImage3 can replace the
    // contents later without calling SetBitmap again.
    ImageSubtractionImagePanel1 = panel("ImageSubtractionImagePanel1", &basebitmap_);
    ImageSubtractionImagePanel2 = panel("ImageSubtractionImagePanel2", &subbitmap_);
    ImageSubtractionImagePanel3 = panel("ImageSubtractionImagePanel3", &resultbitmap_);
    const int barheight = kPanel.height();
    ImageSubtractionColorbar1 =
        WindowColorBar(this, "ImageSubtractionColorbar1", barheight, map_, &windows_[0], [this] { RenderImages(); });
    ImageSubtractionColorbar3 =
        WindowColorBar(this, "ImageSubtractionColorbar3", barheight, map_, &windows_[1], [this] { RenderImages(); });
    // The result's window follows the maximum of the result last computed.
    ImageSubtractionColorbar2 =
        WindowColorBar(this, "ImageSubtractionColorbar2", barheight, map_, &windows_[2], [this] { ScaleImage3(); });

    ImageSubtractionTrackBar = new FloatTrackBar(this);
    ImageSubtractionTrackBar->setObjectName(QStringLiteral("ImageSubtractionTrackBar"));
    // The largest factor at the top.
    ImageSubtractionTrackBar->Slider()->setOrientation(Qt::Vertical);
    ImageSubtractionTrackBar->setFixedHeight(kPanel.height());
    // Range and value are set before valueChanged is connected: the handler writes to
    // ImageSubtractionLabel4, which is still null here.
    ImageSubtractionTrackBar->SetRange(0.0f, kFactorMax);
    ImageSubtractionTrackBar->SetValue(0.0f);
    ImageSubtractionTrackBar->Slider()->installEventFilter(this);
    ImageSubtractionTrackBar->setToolTip(QStringLiteral("Double click to set the factor's limits"));
    connect(ImageSubtractionTrackBar, &FloatTrackBar::valueChanged, this, [this] { ImageSubtractionTrackBarChange(); });
    ImageSubtractionLabel4 = new QLabel(QStringLiteral("0"), this);
    ImageSubtractionLabel4->setObjectName(QStringLiteral("ImageSubtractionLabel4"));
    ImageSubtractionLabel4->setAlignment(Qt::AlignCenter);
    ImageSubtractionLabel4->setMinimumWidth(ImageSubtractionLabel4->fontMetrics().horizontalAdvance(QStringLiteral("000.00")));

    ImageSubtractionFrameScrollBar = new QSlider(Qt::Horizontal, this);
    ImageSubtractionFrameScrollBar->setObjectName(QStringLiteral("ImageSubtractionFrameScrollBar"));
    ImageSubtractionOriginalSpinBox = new QSpinBox(this);
    ImageSubtractionOriginalSpinBox->setObjectName(QStringLiteral("ImageSubtractionOriginalSpinBox"));
    // A new slider or spin box stands at 0, so raising the minimum to 1 changes its value and
    // emits valueChanged. With the connections made only afterwards, that does not start a
    // ReadFrame in the middle of construction.
    ImageSubtractionFrameScrollBar->setRange(1, frames_);
    ImageSubtractionOriginalSpinBox->setRange(1, frames_);
    connect(ImageSubtractionFrameScrollBar, &QSlider::valueChanged, this,
            [this](int v) { ImageSubtractionFrameScrollBarChange(v); });
    connect(ImageSubtractionOriginalSpinBox, &QSpinBox::valueChanged, this,
            [this](int v) { ImageSubtractionOriginalSpinBoxChange(v); });

    ImageSubtractionExitButton = new QPushButton(QStringLiteral("Exit"), this);
    ImageSubtractionExitButton->setObjectName(QStringLiteral("ImageSubtractionExitButton"));
    ImageSubtractionExitButton->setAutoDefault(false);
    ImageSubtractionSaveButton = new QPushButton(QStringLiteral("Save.."), this);
    ImageSubtractionSaveButton->setObjectName(QStringLiteral("ImageSubtractionSaveButton"));
    ImageSubtractionSaveButton->setAutoDefault(false);
    connect(ImageSubtractionExitButton, &QPushButton::clicked, this, [this] { exit(); });
    connect(ImageSubtractionSaveButton, &QPushButton::clicked, this, [this] { SaveImage(); });
    SetExitButton(ImageSubtractionExitButton);

    auto* grid = new QGridLayout;
    const char* labels[3] = {"Original", "Subtracted image", "Result"};
    // Colour bar 3 belongs to the second image and colour bar 2 to the result, so the order 1, 3,
    // 2 matches panels 1, 2, 3 and windows_ 0, 1, 2.
    QWidget* bars[3] = {ImageSubtractionColorbar1, ImageSubtractionColorbar3, ImageSubtractionColorbar2};
    QWidget* panels[3] = {ImageSubtractionImagePanel1, ImageSubtractionImagePanel2, ImageSubtractionImagePanel3};
    for (int i = 0; i < 3; ++i) {
        grid->addWidget(new QLabel(QLatin1String(labels[i]), this), 0, 2 * i + 1);
        grid->addWidget(bars[i], 1, 2 * i);
        grid->addWidget(panels[i], 1, 2 * i + 1);
    }
    auto* factor = new QVBoxLayout;
    factor->addWidget(ImageSubtractionTrackBar, 0, Qt::AlignHCenter);
    factor->addWidget(ImageSubtractionLabel4, 0, Qt::AlignHCenter);
    grid->addLayout(factor, 1, 6);
    auto* frames = new QHBoxLayout;
    frames->addWidget(ImageSubtractionFrameScrollBar, 1);
    frames->addWidget(ImageSubtractionOriginalSpinBox);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ImageSubtractionSaveButton);
    buttons->addWidget(ImageSubtractionExitButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(frames);
    layout->addStretch();
    layout->addLayout(buttons);
    if (frames_ < 2) {
        ImageSubtractionFrameScrollBar->hide();
        ImageSubtractionOriginalSpinBox->hide();
    }

    RenderImages();
    ScaleImage3();
}

TImageSubtractionDlg::~TImageSubtractionDlg() = default;

void TImageSubtractionDlg::showEvent(QShowEvent* e) {
    ViewerDialog::showEvent(e);
    FormShow();
}

void TImageSubtractionDlg::FormShow() {
    UpdateExitButton();
    if (shown_) return;
    shown_ = true;
    const QSignalBlocker a(ImageSubtractionFrameScrollBar), b(ImageSubtractionOriginalSpinBox);
    ImageSubtractionFrameScrollBar->setValue(frame_);
    ImageSubtractionOriginalSpinBox->setValue(frame_);
}

bool TImageSubtractionDlg::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ImageSubtractionTrackBar->Slider() && e->type() == QEvent::MouseButtonDblClick) {
        SetLimits();
        return true;
    }
    return ViewerDialog::eventFilter(watched, e);
}

float TImageSubtractionDlg::Factor() const { return ImageSubtractionTrackBar->Value(); }

void TImageSubtractionDlg::RenderImages() {
    basebitmap_ = RenderFrame(base_, windows_[0].upper, windows_[0].lower);
    subbitmap_ = RenderFrame(sub_, windows_[1].upper, windows_[1].lower);
    ImageSubtractionImagePanel1->update();
    ImageSubtractionImagePanel2->update();
}

void TImageSubtractionDlg::ScaleImage3() {
    // Both buffers must hold the same frame number here, which the constructor and ReadFrame
    // ensure by reading the two images together.
    resultmax_ = SubtractFrame(SourceFrame(*base_), SourceFrame(*sub_), result_.size(), Factor(), result_.data());
    // Only the maximum is replaced. Calling Levels() instead would put the window back to 100 %
    // and 0 % at every factor change and discard what the user dragged.
    windows_[2].maximum = resultmax_;
    // A difference of 0, or one at or below the lower level, takes the first colour.
    ScaleFrame(result_.data(), 2, w_, h_, windows_[2].upper, windows_[2].lower, true, map_.data(), indices_.data(),
               &resultbitmap_);
    ImageSubtractionImagePanel3->update();
}

void TImageSubtractionDlg::ImageSubtractionTrackBarChange() {
    ImageSubtractionLabel4->setText(FormatFloatPicture(kFactorFormat, Factor()));
    ScaleImage3();
}

void TImageSubtractionDlg::SetLimits() {
    // A factor below 0 would add the second image: the range starts at 0 at least.
    EditTrackBarLimits(this, ImageSubtractionTrackBar, kFactorFormat, QStringLiteral("Set subtraction factor limits"),
                       [](float&, float& min) { min = std::max(min, 0.0f); });
    ImageSubtractionLabel4->setText(FormatFloatPicture(kFactorFormat, Factor()));
    ScaleImage3();
}

// Loads one frame into both images and brings windows, panels and controls in line with it. The
// number is clamped: with 10 frames, 0 reads frame 1 and 12 reads frame 10. Levels the user
// dragged do not survive the step.
void TImageSubtractionDlg::ReadFrame(int frame) {
    frame_ = std::clamp(frame, 1, frames_);
    base_->Read(frame_);
    sub_->Read(frame_);
    windows_[0].Levels(base_->GetImageMax());
    windows_[1].Levels(sub_->GetImageMax());
    windows_[2].Levels(resultmax_);
    RenderImages();
    // When SaveImage goes from frame 5 back to 1, an unblocked slider would emit valueChanged and
    // run ReadFrame a second time.
    const QSignalBlocker a(ImageSubtractionFrameScrollBar), b(ImageSubtractionOriginalSpinBox);
    ImageSubtractionFrameScrollBar->setValue(frame_);
    ImageSubtractionOriginalSpinBox->setValue(frame_);
    ImageSubtractionTrackBarChange();
}

void TImageSubtractionDlg::ImageSubtractionFrameScrollBarChange(int value) { ReadFrame(value); }

// Goes through the slider instead of reading directly: a spin box value of 3 moves the slider to
// 3, whose valueChanged runs ReadFrame(3) once, and ReadFrame then sets both controls with their
// signals blocked.
void TImageSubtractionDlg::ImageSubtractionOriginalSpinBoxChange(int value) {
    ImageSubtractionFrameScrollBar->setValue(value);
}

void TImageSubtractionDlg::SaveImage() {
    // Taken before the save: a refused save can stop the replay, and asking afterwards would then
    // keep the dialog open in the middle of a step.
    const bool protocolrun = ProtocolRecording() || ProtocolReplaying();
    if (SaveSubtractionResult(this, *base_, *sub_, Factor(), inputs_)) ++saved_;
    if (protocolrun) {
        // While a protocol is recorded or replayed the first Save.. ends the step.
        accept();
        return;
    }
    // The dialog stays for further results, at frame 1.
    ReadFrame(1);
}

// Leaves through accept() just as SaveImage does, so the return code does not tell whether a
// result was written; Saved() does.
void TImageSubtractionDlg::exit() {
    if (!Locked()) accept();
}

}  // namespace scint
