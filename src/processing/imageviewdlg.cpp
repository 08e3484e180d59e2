/*
 * Lets the user set the display window of one image and step or play its frames, with a preview
 * that follows at once. ImageViewLevels holds the numbers and the rules for each image kind;
 * boxes, colour bar, page keys and frame changes all alter it, then rewrite the boxes and render
 * the preview. Reading a frame changes the image itself, while its window is set only by Ok and on
 * closing. The values found at the start are therefore kept, and done leads every exit through
 * FormCloseQuery, which keeps or undoes the changes.
 */
#include "processing/imageviewdlg.h"

#include "display/image.h"
#include "platform/dialogsize.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/config.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace scint {

namespace {

// The cap on an upper level set by percentage or in the UL box; CT windows are not held to it.
constexpr int kMaxUpper = 32000;
constexpr int kCineInterval = 50;  // ms
const QSize kDesignedSize(421, 447);

// "add 0.5, truncate", in doubles so that no product of two levels overflows.
int Rounded(double v) { return static_cast<int>(std::trunc(std::clamp(v, -1e9, 1e9) + 0.5)); }

// The image scaled into the panel; the mouse over it hands the focus to Ok.
class ImagePanel : public QWidget {
public:
    // The panel keeps a pointer to the dialog's bitmap, not a copy. Render assigns a new picture
    // to that same object, so the pointer stays good and an update is enough to show it.
    ImagePanel(QWidget* parent, const QImage* bitmap, QWidget* focus) : QWidget(parent), bitmap_(bitmap), focus_(focus) {
        setMouseTracking(true);
        // This promises Qt that paintEvent covers the whole panel, which is why it fills the panel
        // with black before it draws the picture.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (!bitmap_->isNull()) p.drawImage(rect(), *bitmap_);
    }
    void mouseMoveEvent(QMouseEvent*) override {
        // Taking the focus from a level box ends its editing, so a typed number is applied as soon
        // as the mouse moves over the image.
        if (focus_) focus_->setFocus();
    }

private:
    const QImage* bitmap_;
    QWidget* focus_;
};

}  // namespace

// ======================================================================== level rules

ImageViewLevels ImageViewLevels::From(int kind, int maximum, int upper, int lower) {
    // Builds the levels from an image's counts. A CT window is kept as centre and width, with
    // positions in steps of 20 and 40 counts: upper 240 and lower -160 give centre 40, width 400,
    // upperpercent 2 and widthposition 90. Other kinds get percentages of the maximum: 150 and 30
    // of 200 give 75 and 15.
    ImageViewLevels l;
    l.kind = kind;
    l.maximum = std::max(maximum, 1);
    l.upper = upper;
    l.lower = lower;
    if (l.IsCT()) {
        l.centre = (upper + lower) / 2;
        l.width = upper - lower;
        l.upperpercent = (upper + lower) / 40;
        l.widthposition = 100 - (upper - lower) / 40;
        l.lowerpercent = l.widthposition;
        return l;
    }
    // An image without counts is treated as having a maximum of 1, and the upper level is set to
    // match, which makes it 100 percent.
    if (maximum < 1) l.upper = 1;
    l.upperpercent = Rounded(l.upper * 100.0 / l.maximum);
    l.lowerpercent = l.lower * 100.0 / l.maximum;
    return l;
}

bool ImageViewLevels::IsCT() const { return kind == kKindCT; }

void ImageViewLevels::CentreAndWidth() {
    // Both halves use integer division, so an odd width loses one count: centre 40 and width 401
    // give 240 and -160. The width field itself keeps 401.
    upper = centre + width / 2;
    lower = centre - width / 2;
}

// Applies a percentage and returns the one that came out of it. For CT it moves the centre in
// steps of 20 and leaves the width alone.
int ImageViewLevels::Percent(int p) {
    if (IsCT()) {
        centre = p * 20;
        upperpercent = p;
        CentreAndWidth();
        return p;
    }
    if (kind == kKindPhased) {
        if (p <= 0) p = 1;
        upper = Rounded(double(p) * maximum / 100.0);
        upperpercent = p;
        // Here the percentage follows the corrected level: with maximum 200 and lower level 50,
        // asking for 20 gives 40, which becomes 51, and the percentage becomes 26.
        if (lower >= upper) {
            upper = std::min(lower + 1, kMaxUpper);
            upperpercent = Rounded(upper * 100.0 / maximum);
        }
        return static_cast<int>(upperpercent);
    }
    upper = Rounded(double(p) * maximum / 100.0);
    upperpercent = p;
    // For the remaining kinds only the level is corrected. The percentage stays as asked, even
    // when the level had to move above the lower one.
    if (lower >= upper)
        upper = lower + 1;
    else
        upper = std::min(upper, kMaxUpper);
    return p;
}

int ImageViewLevels::Upper(int v) {
    if (IsCT()) {
        // The CT box shows the centre less 1000, so a typed -960 means centre 40, and the width
        // stays.
        centre = v + 1000;
        CentreAndWidth();
        upperpercent = centre / 20;
        return v;
    }
    upper = v;
    if (kind == kKindPhased) {
        if (lower >= upper) upper = std::min(lower + 1, kMaxUpper);
        upperpercent = Rounded(upper * 100.0 / maximum);
        // Upper level 1 of a maximum of 1000 rounds to 0 percent. NewFrame scales the next frame's
        // level by this figure, so it is kept at 1 or more.
        if (upperpercent <= 0) upperpercent = 1;
        return upper;
    }
    if (lower >= upper)
        upper = lower + 1;
    else
        upper = std::min(upper, kMaxUpper);
    upperpercent = Rounded(upper * 100.0 / maximum);
    return upper;
}

// Sets the lower level, or for CT the width, and returns the value taken. A width of 400 gives
// position 90. For other kinds an upper level of 50 turns a typed 80 into 49, and the percentage
// is kept unrounded.
int ImageViewLevels::Lower(int v) {
    if (IsCT()) {
        width = v;
        widthposition = 100 - v / 40.0;
        lowerpercent = widthposition;
        CentreAndWidth();
        return v;
    }
    // The box is set to UL - 1 instead, which runs the rule once more with a value it takes.
    if (v >= upper) v = upper - 1;
    lower = v;
    lowerpercent = lower * 100.0 / maximum;
    return lower;
}

// Carries the window over to a frame with maximum m. The upper level keeps its percentage and the
// lower level its count: 75 percent means 150 at a maximum of 200 and 300 at 400. CT levels do not
// depend on the frame and stay as they are.
void ImageViewLevels::NewFrame(int m) {
    maximum = std::max(m, 1);
    if (IsCT()) return;
    upper = Rounded(maximum * upperpercent / 100.0);
    // A frame far below the last one must still give a window.
    if (upper <= lower) upper = lower + 1;
    // UL may be typed up to twice the frame's maximum, or up to the present level when that is
    // higher.
    ulmaximum = std::max(2 * maximum, upper);
}

int ImageViewLevels::PercentBox() const { return IsCT() ? centre / 20 : static_cast<int>(upperpercent); }
// This undoes the shift of 1000 that Upper adds, so a CT value shown in the box and entered again
// changes nothing.
int ImageViewLevels::UpperBox() const { return IsCT() ? centre - 1000 : upper; }
int ImageViewLevels::LowerBox() const { return IsCT() ? width : lower; }

// Gives the lines that record this window. The first line tells how the levels are written: "3"
// goes with percentages, "2" with counts. An upper level at 75 percent and a lower level of 30 at
// maximum 200 are written as 75 and 15, followed by the colour map.
QStringList ImageViewLevels::ProtocolLines(int frame, int map, int subx, int suby) const {
    const int ulp = static_cast<int>(std::trunc(upperpercent));
    // The product is taken in 64 bits, since a level above about 21 million times 100 no longer
    // fits an int. The maximum is kept at 1 or more, so the division holds.
    const int llp = static_cast<int>(static_cast<int64_t>(lower) * 100 / maximum);
    switch (kind) {
    case kKindStatic:
        return {QStringLiteral("3"), QString::asprintf("%d %d %d", ulp, llp, map)};
    case kKindSubWindow:
        return {QStringLiteral("3"), QString::asprintf("%d %d %d", ulp, llp, map), QString::asprintf("%d %d", subx, suby)};
    case kKindPhased:
        return {QStringLiteral("3"), QString::asprintf("%d %d %d %d", frame, ulp, llp, map)};
    case kKindCT:
    case kKindOther:
        // Percentages of a frame maximum mean nothing for CT and MR windows: they go as counts.
        return {QStringLiteral("2"), QString::asprintf("%d %d %d", upper, lower, map)};
    default:
        return {QStringLiteral("3")};
    }
}

// ======================================================================== the dialog

TImageViewDlg::TImageViewDlg(QWidget* owner, Image* image, ProcessingHost* host)
    : QDialog(owner), image_(image), host_(host) {
    setObjectName(QStringLiteral("ImageViewDlg"));
    setWindowTitle(QStringLiteral("Adjust image"));
    setModal(true);
    // The window has a title but no close button; Ok and the keyboard remain as ways out.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                   ~(Qt::WindowContextHelpButtonHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint));

    // FormCloseQuery puts these back when the dialog is left without Ok, so they are taken before
    // any frame is read here.
    startupper_ = image->upperlevel;
    startlower_ = image->lowerlevel;
    startframe_ = image->curframe;
    startmap_ = image->colormapnbr;
    levels_ = ImageViewLevels::From(image->kind, image->GetImageMax(), image->upperlevel, image->lowerlevel);
    frames_ = std::max(image->nframes, 1);
    frame_ = std::clamp(image->curframe, 1, frames_);
    intervals_ = std::max(image->nintervals, 1);
    slicesperinterval_ = std::max(image->slicesperinterval, 1);
    if (HasIntervals()) {
        // Frames, slices and intervals count from 1. With 10 slices per interval, frame 23 is
        // slice 22 % 10 + 1 = 3 of interval 22 / 10 + 1 = 3.
        slice_ = (frame_ - 1) % slicesperinterval_ + 1;
        interval_ = std::min((frame_ - 1) / slicesperinterval_ + 1, intervals_);
    }

    // ---- levels
    auto numberBox = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        // Any text is taken and judged when the box is left, so that what is wrong can be said.
        e->setMaxLength(12);
        e->setMaximumWidth(80);
        return e;
    };
    ImageViewPercentEdit = numberBox("ImageViewPercentEdit");
    ImageViewULEdit = numberBox("ImageViewULEdit");
    ImageViewLLEdit = numberBox("ImageViewLLEdit");
    ImageViewPercentLabel = new QLabel(QStringLiteral("% of max"), this);
    ImageViewULLabel = new QLabel(QStringLiteral("UL"), this);
    ImageViewHintText = new QLabel(this);
    ImageViewHintText->setObjectName(QStringLiteral("ImageViewHintText"));
    ImageViewHintText->setWordWrap(true);
    // This signal comes on Enter and when the box loses the focus, not with each typed digit, so
    // half a number is never judged.
    connect(ImageViewPercentEdit, &QLineEdit::editingFinished, this, [this] { PercentChanged(); });
    connect(ImageViewULEdit, &QLineEdit::editingFinished, this, [this] { ULChanged(); });
    connect(ImageViewLLEdit, &QLineEdit::editingFinished, this, [this] { LLChanged(); });

    // ---- colour bar and image
    ImageViewColorbar = new RoiColorBar(this);
    ImageViewColorbar->setObjectName(QStringLiteral("ImageViewColorbar"));
    ImageViewColorbar->setFixedSize(24, 256);
    ImageViewColorbar->setCursor(Qt::SizeVerCursor);
    ImageViewColorbar->SetColorMap(image->colormap);
    ImageViewColorbar->onPress = [this](Qt::MouseButton b, int y) { ImageViewColorbarMouseDown(b, y); };
    ImageViewColorbar->onMove = [this](Qt::MouseButtons b, int y) { ImageViewColorbarMouseMove(b, y); };
    ImageViewColorbar->onDoubleClick = [this] { ImageViewColorbarDblClick(); };

    ImageViewOkButton = new QPushButton(QStringLiteral("Ok"), this);
    ImageViewOkButton->setObjectName(QStringLiteral("ImageViewOkButton"));
    // Enter in a box applies the box; it does not close the dialog.
    ImageViewOkButton->setAutoDefault(false);
    connect(ImageViewOkButton, &QPushButton::clicked, this, [this] { Ok(); });

    int pw = std::max(image->imwidth, 1), ph = std::max(image->imheight, 1);
    // A narrow image is widened to 256 with its proportions kept: 128 by 64 becomes 256 by 128.
    // The height is worked out first because it needs the old width.
    if (pw < 256) {
        ph = ph * 256 / pw;
        pw = 256;
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize s = screen->availableSize();
        // The panel is halved, once only, when the screen cannot hold it with this margin: 1024 by
        // 1024 on a free area of 1920 by 1080 needs 1101 rows, so it becomes 512 by 512.
        if (s.height() < ph + 77 || s.width() < pw + 28) {
            pw /= 2;
            ph /= 2;
        }
    }
    panelsize_ = QSize(std::max(pw, 1), std::max(ph, 1));
    ImageViewImagePanel = new ImagePanel(this, &bitmap_, ImageViewOkButton);
    ImageViewImagePanel->setObjectName(QStringLiteral("ImageViewImagePanel"));
    ImageViewImagePanel->setFixedSize(panelsize_);

    // ---- frames
    ImageViewFrameScrollBar = new QSlider(Qt::Horizontal, this);
    ImageViewFrameScrollBar->setObjectName(QStringLiteral("ImageViewFrameScrollBar"));
    ImageViewFrameLabel = new QLabel(QStringLiteral("Frame nbr:"), this);
    ImageViewFrameNbrEdit = new QSpinBox(this);
    ImageViewFrameNbrEdit->setObjectName(QStringLiteral("ImageViewFrameNbrEdit"));
    ImageViewIntervalLabel = new QLabel(QStringLiteral("Int. nbr:"), this);
    ImageViewIntervalEdit = new QSpinBox(this);
    ImageViewIntervalEdit->setObjectName(QStringLiteral("ImageViewIntervalEdit"));
    ImageViewCineButton = new QPushButton(QStringLiteral("Cine"), this);
    ImageViewCineButton->setObjectName(QStringLiteral("ImageViewCineButton"));
    ImageViewCineButton->setAutoDefault(false);
    ImageViewCineTimer = new QTimer(this);
    ImageViewCineTimer->setInterval(kCineInterval);
    const bool frames = Phased();
    // With intervals the frame box and the slider count slices within one interval, and a second
    // box picks the interval. Otherwise both run over all the frames.
    if (frames && HasIntervals()) {
        ImageViewFrameLabel->setText(QStringLiteral("Snit nr"));
        ImageViewFrameNbrEdit->setRange(1, slicesperinterval_);
        ImageViewFrameNbrEdit->setValue(slice_);
        ImageViewIntervalEdit->setRange(1, intervals_);
        ImageViewIntervalEdit->setValue(interval_);
        ImageViewFrameScrollBar->setRange(1, slicesperinterval_);
        ImageViewFrameScrollBar->setValue(slice_);
    } else {
        ImageViewFrameNbrEdit->setRange(1, frames_);
        ImageViewFrameNbrEdit->setValue(frame_);
        ImageViewIntervalEdit->setRange(1, 32);
        ImageViewFrameScrollBar->setRange(1, frames_);
        ImageViewFrameScrollBar->setValue(frame_);
    }
    // Connected only now, so that setting the ranges and start values above sends nothing to the
    // handlers.
    connect(ImageViewFrameNbrEdit, &QSpinBox::valueChanged, this, [this] { ChangeFrameNbr(false); });
    connect(ImageViewIntervalEdit, &QSpinBox::valueChanged, this, [this] { ChangeFrameNbr(true); });
    connect(ImageViewFrameScrollBar, &QSlider::valueChanged, this, [this](int v) { ImageViewFrameScrollBarChange(v); });
    connect(ImageViewCineButton, &QPushButton::clicked, this, [this] { SetCineMode(); });
    connect(ImageViewCineTimer, &QTimer::timeout, this, [this] { SetCineFrameNbr(); });

    // ---- layout
    auto* boxes = new QGridLayout;
    boxes->addWidget(ImageViewPercentLabel, 0, 0);
    boxes->addWidget(ImageViewPercentEdit, 0, 1);
    boxes->addWidget(ImageViewULLabel, 0, 2);
    boxes->addWidget(ImageViewULEdit, 0, 3);
    boxes->setColumnStretch(4, 1);
    auto* bar = new QVBoxLayout;
    bar->addWidget(ImageViewColorbar, 0, Qt::AlignHCenter);
    bar->addWidget(ImageViewLLEdit);
    bar->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addLayout(bar);
    middle->addWidget(ImageViewImagePanel, 0, Qt::AlignTop);
    middle->addStretch();
    auto* framerow = new QHBoxLayout;
    if (frames) {
        framerow->addWidget(ImageViewFrameLabel);
        framerow->addWidget(ImageViewFrameNbrEdit);
        framerow->addWidget(ImageViewIntervalLabel);
        framerow->addWidget(ImageViewIntervalEdit);
        framerow->addWidget(ImageViewCineButton);
        framerow->addStretch();
        framerow->addWidget(ImageViewOkButton);
    } else {
        // Nothing to step: the Ok button sits alone, centred below the image.
        framerow->addStretch();
        framerow->addWidget(ImageViewOkButton);
        framerow->addStretch();
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(boxes);
    layout->addLayout(middle);
    layout->addWidget(ImageViewHintText);
    layout->addWidget(ImageViewFrameScrollBar);
    layout->addLayout(framerow);
    // The frame controls exist for every image and are only hidden here, so the other methods can
    // use their pointers without a test.
    if (!frames) {
        for (QWidget* w : std::initializer_list<QWidget*>{ImageViewFrameScrollBar, ImageViewFrameLabel, ImageViewFrameNbrEdit,
                                                          ImageViewIntervalLabel, ImageViewIntervalEdit, ImageViewCineButton})
            w->hide();
    } else if (!HasIntervals()) {
        ImageViewIntervalLabel->hide();
        ImageViewIntervalEdit->hide();
    }

    // A size the user gave it before, when it is larger both ways than the content needs.
    sizeMemory_.RestoreAbove(this, settings().PrivateIniFilename, QStringLiteral("ImageView"), kDesignedSize, sizeHint());
}

TImageViewDlg::~TImageViewDlg() = default;

// CT counts as well, so this really asks whether the frame controls are in use.
bool TImageViewDlg::Phased() const { return levels_.kind == kKindPhased || levels_.kind == kKindCT; }

void TImageViewDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // FormShow clears setup_, so showing the dialog again does not start it over.
    if (setup_) FormShow();
}

void TImageViewDlg::FormShow() {
    ShowBoxes();
    Render();
    // While setup_ is set the box, drag and frame handlers return at once; they come to life only
    // after the first boxes and picture are in place.
    setup_ = false;
    // The constructor gave both the same number, so this sets off a read only if they have come to
    // differ.
    if (Phased()) ImageViewFrameNbrEdit->setValue(ImageViewFrameScrollBar->value());
}

void TImageViewDlg::SetBox(QLineEdit* box, int value) {
    // The box's signals are held back, so a value written by the program is not taken for one the
    // user typed.
    const QSignalBlocker block(box);
    box->setText(QString::number(value));
}

void TImageViewDlg::ShowBoxes() {
    SetBox(ImageViewPercentEdit, levels_.PercentBox());
    SetBox(ImageViewULEdit, levels_.UpperBox());
    SetBox(ImageViewLLEdit, levels_.LowerBox());
}

void TImageViewDlg::Hint(const QString& text) { ImageViewHintText->setText(text); }

// Reads a whole number from a box, with blanks around it allowed. For text such as "12.5" it gives
// a hint, puts the shown value back, leaves *value alone and returns false, and the caller then
// changes no level.
bool TImageViewDlg::BoxValue(QLineEdit* box, const QString& what, int shown, int* value) {
    bool ok = false;
    const int v = box->text().trimmed().toInt(&ok);
    if (!ok) {
        Hint(QStringLiteral("%1: \"%2\" is not a whole number").arg(what, box->text()));
        SetBox(box, shown);
        return false;
    }
    *value = v;
    return true;
}

void TImageViewDlg::Render() {
    // The trial levels go in as arguments, so the preview changes without setting the image's own
    // window.
    bitmap_ = RenderFrame(image_, levels_.upper, levels_.lower);
    ImageViewImagePanel->update();
}

void TImageViewDlg::PercentChanged() {
    if (setup_) return;
    // The old hint goes first; a message written further down then belongs to this entry.
    Hint(QString());
    int p = 0;
    if (!BoxValue(ImageViewPercentEdit, QStringLiteral("% of max"), levels_.PercentBox(), &p)) return;
    if (p < 0 || p > kMaxLevelPercent) {
        p = std::clamp(p, 0, kMaxLevelPercent);
        Hint(QStringLiteral("% of max lies between 0 and %1: %2 is used").arg(kMaxLevelPercent).arg(p));
    }
    const int lower = levels_.lower;
    levels_.Percent(p);
    // The rule's product is worked out again to tell whether the lower level forced a correction:
    // 20 percent of 200 is 40, and with a lower level of 50 the hint reports 51.
    if (!levels_.IsCT() && Rounded(double(p) * levels_.maximum / 100.0) <= lower)
        Hint(QStringLiteral("The upper level must lie above the lower level (%1): it is %2").arg(lower).arg(levels_.upper));
    ShowBoxes();
    Render();
}

void TImageViewDlg::ULChanged() {
    if (setup_) return;
    Hint(QString());
    int v = 0;
    if (!BoxValue(ImageViewULEdit, QStringLiteral("UL"), levels_.UpperBox(), &v)) return;
    // The limit is applied before the rule runs, so the hint names the value really used. CT takes
    // any centre.
    if (!levels_.IsCT() && v > levels_.ulmaximum) {
        v = levels_.ulmaximum;
        Hint(QStringLiteral("UL is at most %1").arg(v));
    }
    const int lower = levels_.lower;
    levels_.Upper(v);
    // A level can also differ because of the cap on upper levels; the test against the lower level
    // keeps this hint to the case it describes.
    if (!levels_.IsCT() && levels_.upper != v && v <= lower)
        Hint(QStringLiteral("The upper level must lie above the lower level (%1): it is %2").arg(lower).arg(levels_.upper));
    ShowBoxes();
    Render();
}

void TImageViewDlg::LLChanged() {
    if (setup_) return;
    Hint(QString());
    int v = 0;
    // For CT this box holds the width, so the hint for a bad text calls it that.
    if (!BoxValue(ImageViewLLEdit, levels_.IsCT() ? QStringLiteral("Width") : QStringLiteral("LL"), levels_.LowerBox(), &v))
        return;
    const int upper = levels_.upper;
    levels_.Lower(v);
    // Lower moves the value only when it reached the upper level, so a difference here means just
    // that.
    if (!levels_.IsCT() && levels_.lower != v)
        Hint(QStringLiteral("The lower level must lie below the upper level (%1): it is %2").arg(upper).arg(levels_.lower));
    ShowBoxes();
    Render();
}

// ---------------------------------------------------------------- colour bar

void TImageViewDlg::ImageViewColorbarMouseDown(Qt::MouseButton button, int y) {
    if (button != Qt::LeftButton) return;
    // The drag starts from the levels the boxes show now.
    drag_.upperpercent = static_cast<int>(levels_.upperpercent);
    drag_.lowerpercent = static_cast<int>(levels_.lowerpercent);
    drag_.Press(y, ImageViewColorbar->height());
}

void TImageViewDlg::ImageViewColorbarMouseMove(Qt::MouseButtons buttons, int y) {
    // Moves without the left button held are ignored, as are those before the first show.
    if (!(buttons & Qt::LeftButton) || setup_) return;
    drag_.Move(y);
    // MR windows follow the rules of single images.
    const int kind = levels_.kind == kKindOther ? kKindStatic : levels_.kind;
    int upper = levels_.upper, lower = levels_.lower;
    drag_.Levels(levels_.maximum, kind, levels_.upper, &upper, &lower);
    if (levels_.IsCT()) {
        // For CT the drag's two positions are turned back into counts, the reverse of From: 2
        // gives centre 40, and 90 gives width (100 - 90) * 40 = 400.
        levels_.centre = drag_.upperpercent * 20;
        levels_.width = (100 - drag_.lowerpercent) * 40;
        levels_.upperpercent = drag_.upperpercent;
        levels_.widthposition = levels_.lowerpercent = drag_.lowerpercent;
        levels_.CentreAndWidth();
    } else if (drag_.upper) {
        // Only the upper end changes in this case; it stops one count above the lower level, so
        // the window never closes.
        levels_.upperpercent = drag_.upperpercent;
        levels_.upper = std::max(upper, levels_.lower + 1);
    } else {
        // UL follows its percentage; the lower box's rule keeps LL below it.
        levels_.upper = upper;
        levels_.Lower(lower);
    }
    ShowBoxes();
    Render();
}

void TImageViewDlg::ImageViewColorbarDblClick() {
    // A double click opens the window over the whole range from 0 to the frame's maximum. For CT a
    // maximum of 1000 becomes centre 500 and width 1000, with positions 25 and 75.
    levels_.upper = levels_.maximum;
    levels_.lower = 0;
    levels_.upperpercent = 100;
    levels_.lowerpercent = 0;
    if (levels_.IsCT()) {
        // The same window as centre and width, so that the boxes and a later drag agree.
        levels_.centre = levels_.maximum / 2;
        levels_.width = levels_.maximum;
        levels_.upperpercent = levels_.centre / 20;
        levels_.widthposition = levels_.lowerpercent = 100 - levels_.width / 40.0;
    }
    // Shown at once: the boxes and the panel say what the page will get.
    ShowBoxes();
    Render();
}

// ---------------------------------------------------------------- frames and cine

void TImageViewDlg::ReadFrame(int frame) {
    frame_ = std::clamp(frame, 1, frames_);
    // The frame is read before its maximum is asked for, because NewFrame has to scale the window
    // to the new frame. The read changes the image itself, which FormCloseQuery undoes when
    // needed.
    image_->Read(frame_);
    levels_.NewFrame(image_->GetImageMax());
    ShowBoxes();
    Render();
}

// Handles both number boxes; the flag tells which one changed. The other part of the position
// comes from slice_ or interval_, so changing the interval stays on the same slice.
void TImageViewDlg::ChangeFrameNbr(bool interval) {
    if (setup_ || !Phased()) return;
    if (interval) {
        interval_ = ImageViewIntervalEdit->value();
        // With 10 slices per interval, interval 3 and slice 3 give frame 2 * 10 + 3 = 23. The
        // slider shows the slice, which has not changed, so it is left alone.
        ReadFrame((interval_ - 1) * slicesperinterval_ + slice_);
        return;
    }
    const int n = ImageViewFrameNbrEdit->value();
    if (HasIntervals()) {
        slice_ = n;
        ReadFrame(slice_ + (interval_ - 1) * slicesperinterval_);
    } else {
        ReadFrame(n);
    }
    // The slider follows the box silently; its own signal would only lead back to the box.
    const QSignalBlocker block(ImageViewFrameScrollBar);
    ImageViewFrameScrollBar->setValue(n);
}

// The slider goes through the number box, whose change signal reads the frame, so there is one
// path for both.
void TImageViewDlg::ImageViewFrameScrollBarChange(int value) { ImageViewFrameNbrEdit->setValue(value); }

void TImageViewDlg::SetCineMode() {
    cine_ = !cine_;
    // The text names what the next press will do, not the present state.
    ImageViewCineButton->setText(cine_ ? QStringLiteral("Cine off") : QStringLiteral("Cine on"));
    if (cine_)
        ImageViewCineTimer->start();
    else
        ImageViewCineTimer->stop();
    ImageViewImagePanel->setFocus();
}

void TImageViewDlg::SetCineFrameNbr() {
    if (!cine_) return;
    if (HasIntervals()) {
        // Setting the box sets off the read, as if the user had typed it. With 4 intervals the
        // cine runs 1, 2, 3, 4, 1 and stays on its slice.
        ImageViewIntervalEdit->setValue(interval_ >= intervals_ ? 1 : interval_ + 1);
        return;
    }
    const int last = ImageViewFrameNbrEdit->maximum();
    // Without intervals it steps through all the frames in the same way and starts again at 1
    // after the last.
    ImageViewFrameNbrEdit->setValue(ImageViewFrameNbrEdit->value() >= last ? 1 : ImageViewFrameNbrEdit->value() + 1);
}

// ---------------------------------------------------------------- keys and closing

bool TImageViewDlg::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    // During a replay each key is first offered to the host, which may be null, and a key that
    // stops the protocol closes the dialog too. A true result tells keyPressEvent that the key is
    // used up.
    if (ProtocolReplaying() && host_ && host_->CheckStopProtocol(key, modifiers)) {
        done(QDialog::Rejected);
        return true;
    }
    if (key != Qt::Key_PageUp && key != Qt::Key_PageDown) return false;
    // Page up and page down step by 5 from the percentage shown. The result goes through the box
    // and its checks, so a step from 3 to -2 ends at 0 with a hint.
    const int p = levels_.PercentBox() + (key == Qt::Key_PageUp ? 5 : -5);
    ImageViewPercentEdit->setText(QString::number(p));
    PercentChanged();
    return true;
}

void TImageViewDlg::keyPressEvent(QKeyEvent* e) {
    if (FormKeyDown(e->key(), e->modifiers())) return;
    QDialog::keyPressEvent(e);
}

void TImageViewDlg::Ok() {
    image_->SetWindow(levels_.upper, levels_.lower);
    image_->Show();
    // Set before accept, because accept runs done, and FormCloseQuery reads this flag there to
    // keep the levels.
    okpressed_ = true;
    accept();
}

bool TImageViewDlg::FormCloseQuery() {
    // The cine is stopped first, so that no further tick can change the frame while the image is
    // settled.
    ImageViewCineTimer->stop();
    cine_ = false;
    const bool recording = ProtocolRecording();
    // While a protocol is recorded or replayed the levels are kept even without Ok, so the image
    // shows the same window that the recorded lines describe.
    if (okpressed_ || recording || ProtocolReplaying()) {
        image_->SetWindow(levels_.upper, levels_.lower);
    } else {
        // Left without Ok: the page image is as it was.
        if (Phased() && image_->curframe != startframe_) image_->Read(startframe_);
        image_->SetColorMapNbr(startmap_);
        // The window is set after the frame is read, because reading a frame may change the levels
        // itself.
        image_->SetWindow(startupper_, startlower_);
    }
    if (recording)
        for (const QString& line : levels_.ProtocolLines(image_->curframe, image_->colormapnbr, image_->subx, image_->suby))
            RecordProtocolLine(line);
    image_->Show();
    return true;
}

void TImageViewDlg::done(int r) {
    // Every way out (Ok, Esc, the window manager) passes here once.
    if (!closed_) {
        // Set before the call, so a further done, nested or later, neither records the lines twice
        // nor undoes anything.
        closed_ = true;
        FormCloseQuery();
    }
    QDialog::done(r);
}

}  // namespace scint
