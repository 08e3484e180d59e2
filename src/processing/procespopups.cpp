// The popup menus of the page objects: which one a right press opens, how the four prepared
// ones caption, tick and show their items from the object's state, and the functions of the
// page-interaction items of every menu (clearing an image's overlay among them).
#include "display/dualimage.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "display/volumeimage.h"
#include "processing/currentwindow.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "store/datasetfile.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

namespace scint {

namespace {

// Runs a function on a double click of the widgets it watches.
class DoubleClickFilter : public QObject {
public:
    DoubleClickFilter(QObject* parent, std::function<void()> f) : QObject(parent), f_(std::move(f)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonDblClick) {
            f_();
            return true;
        }
        return QObject::eventFilter(o, e);
    }

private:
    std::function<void()> f_;
};

// The dashed feedback rectangle of moves, resizes and rubber bands. It lets the mouse through
// to the page beneath, so a press on it is a press on the page.
class FeedbackRect : public QWidget {
public:
    explicit FeedbackRect(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("Rectangle1"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(0.5);
        p.setPen(QPen(Qt::white, 1, Qt::DashLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

QString MenuCaption(const QString& name) {
    QString t = name;
    t.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return t;
}

const char* const kSelectedItems[] = {"ImageSelectedMenu", "DualImageSelectedMenu", "RGBImageSelectedMenu",
                                      "VolumeImageSelectedMenu", "DualVolumeImageSelectedMenu"};
const char* const kMoveItems[] = {"MoveImageMenu", "MoveDualImageMenu", "MoveCurvePanelMenu", "MoveProfilePanelMenu",
                                  "MoveReportPanelMenu", "MoveStudyHeaderMenu", "MoveTextFieldMenu", "MoveRGBImageMenu",
                                  "MoveGraphicImageMenu", "MoveVolumeImageMenu", "MoveDualVolumeImageMenu"};
const char* const kResizeItems[] = {"ResizeImageManuallyMenu", "ResizeRGBImageManuallyMenu", "ResizeCurvePanelMenu",
                                    "ResizeProfilePanelMenu", "ResizeReportPanelMenu", "ResizeStudyHeaderMenu",
                                    "ResizeTextFieldMenu", "ResizeGraphicImageMenu"};
const char* const kDeleteItems[] = {"DeleteImageMenu", "RemoveDualImageMenu", "DeleteCurvePanelMenu",
                                    "DeleteProfilePanelMenu", "DeleteReportPanelMenu", "DeleteStudyHeaderMenu",
                                    "DeleteTextFieldMenu", "DeleteRGBImageMenu", "DeleteGraphicImageMenu",
                                    "DeleteVolumeImageMenu", "RemoveDualVolumeImageMenu"};

// The "Clear overlay" items: the kind of object each clears and the sub-code it records. The
// volume kinds have sub-codes of their own, so that their steps replay on their own kind; a
// step without a sub-code still clears an image.
struct OverlayItem {
    const char* item;
    int type;
    int subcode;
};
const OverlayItem kOverlayItems[] = {{"RemoveImageOverlayMenu", kDisplayImage, 0},
                                     {"RemoveRGBImageOverlayMenu", kDisplayRGBImage, 2},
                                     {"RemoveVolumeImageOverlayMenu", kDisplayVolumeImage, 4},
                                     {"RemoveDualVolumeImageOverlayMenu", kDisplayDualVolumeImage, 5}};

}  // namespace

void TProcesWindow::BindPageInteraction() {
    auto bind = [this](const QString& name, std::function<void(QAction*)> f) { BindMenuItem(MenuItem(name), std::move(f)); };
    for (const char* n : kSelectedItems) bind(QLatin1String(n), [this](QAction* s) { ImageSelected(s); });
    for (const char* n : kMoveItems) bind(QLatin1String(n), [this](QAction* s) { MoveObject(s); });
    for (const char* n : kResizeItems) bind(QLatin1String(n), [this](QAction* s) { ResizeObject(s); });
    for (const char* n : kDeleteItems) bind(QLatin1String(n), [this](QAction* s) { RemoveObject(s); });
    for (const char* prefix : {"ResizeImage", "ResizeDualImage", "ResizeRGBImage", "ResizeVolumeImage", "ResizeDualVolumeImage"})
        for (int p : {50, 75, 100, 150, 200, 300, 400}) {
            const QString name = QStringLiteral("%1%2Menu").arg(QLatin1String(prefix)).arg(p);
            if (MenuItem(name)) bind(name, [this](QAction* s) { ResizeImage(s); });
        }
    for (const char* n : {"ImageNameMenu", "RGBImageNameMenu", "VolumeImageNameMenu"})
        bind(QLatin1String(n), [this](QAction* s) { AddImageName(s); });
    bind(QStringLiteral("EraseReportMenu"), [this](QAction* s) { ErasePage(s); });
    for (const char* prefix : {"Zoom", "VolumeImageZoom", "DualVolumeImageZoom"})
        for (int z : {100, 125, 150, 175, 200, 250, 300})
            bind(QStringLiteral("%1%2Menu").arg(QLatin1String(prefix)).arg(z), [this](QAction* s) { SetImageZoom(s); });
    for (const char* n : {"PanMenu", "VolumeImagePanMenu", "DualVolumeImagePanMenu"})
        bind(QLatin1String(n), [this](QAction* s) { ImagePan(s); });
    bind(QStringLiteral("OneColormapMenu"), [this](QAction* s) { SelectOneColormap(s); });
    bind(QStringLiteral("TwoColormapsMenu"), [this](QAction* s) { SelectTwoColormaps(s); });
    bind(QStringLiteral("FourColormapsMenu"), [this](QAction* s) { SelectFourColormaps(s); });
    for (int k = 1; k <= 4; ++k) {
        for (const char* prefix : {"Colormap", "VolumeImageColormap"})
            bind(QStringLiteral("%1%2Menu").arg(QLatin1String(prefix)).arg(k), [this, k](QAction* s) { SetImageColormap(s, k); });
        for (int c = 1; c <= 2; ++c)
            for (const char* prefix : {"DualImageColormap", "Colormap"})
                bind(QStringLiteral("%1%2%3Menu").arg(QLatin1String(prefix)).arg(c).arg(k),
                     [this, c, k](QAction* s) { SetDualColormap(s, c, k); });
    }
    for (const OverlayItem& o : kOverlayItems) bind(QLatin1String(o.item), [this](QAction* s) { ClearImageOverlay(s); });
    bind(QStringLiteral("SelectAllImagesMenu"), [this](QAction* s) { SelectAllImages(s); });
    bind(QStringLiteral("DeselectAllImagesMenu"), [this](QAction* s) { DeselectAllImages(s); });

    ClearReportButton->setEnabled(true);
    connect(ClearReportButton, &QToolButton::clicked, this, [this] { ErasePage(MenuItem(QStringLiteral("EraseReportMenu"))); });
    ZoomSpinBox->setToolTip(QStringLiteral("Imagezoom"));
    ZoomSpinBox->setEnabled(true);
    connect(ZoomSpinBox, &QDoubleSpinBox::valueChanged, this, [this] { ChangeImageZoom(); });
    auto* reset = new DoubleClickFilter(ZoomSpinBox, [this] { Resetzoom(); });
    ZoomSpinBox->installEventFilter(reset);
    if (auto* edit = ZoomSpinBox->findChild<QLineEdit*>()) edit->installEventFilter(reset);
    LowerLevelText->setToolTip(QStringLiteral("Lower level"));
    UpperLevelText->setToolTip(QStringLiteral("Upper level"));

    ReportImage->setMouseTracking(true);
    Rectangle1 = new FeedbackRect(ReportImage);
}

// ---------------------------------------------------------------- overlays

void TProcesWindow::ClearImageOverlay(QAction* sender) {
    const QString name = sender ? sender->objectName() : QString();
    const OverlayItem* kind = &kOverlayItems[0];
    for (const OverlayItem& o : kOverlayItems)
        if (name == QLatin1String(o.item)) kind = &o;
    const QString caption = StepCaptionOf(sender);
    RecordedStep step(kind->subcode == 0 ? QStringLiteral("1021;") + caption
                                         : QString::asprintf("1021 %d;", kind->subcode) + caption);
    const bool replaying = ProtocolReplaying();
    DisplayObject* object = ReplayCheckedObject(kind->type);
    if (auto* rgb = dynamic_cast<RGBImage*>(object)) {
        rgb->ClearOverlay();
    } else if (auto* image = dynamic_cast<Image*>(object)) {
        image->ClearOverlay();
    } else {
        if (!replaying) EndFunction();  // a bad replayed number has stopped the replay
        return;
    }
    step.Commit();
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- opening

bool TProcesWindow::OpenPopup(int type, const QPoint& globalpos) {
    QMenu* menu = nullptr;
    switch (type) {
    case kDisplayImage:
        ImageMenuPopup();
        menu = ImageMenu;
        break;
    case kDisplayCurvePanel: menu = CurvePanelMenu; break;
    case kDisplayProfilePanel: menu = ProfilePanelMenu; break;
    case kDisplayReportPanel: menu = ReportPanelMenu; break;
    case kDisplayStudyHeader: menu = StudyHeaderMenu; break;
    case kDisplayFooter: menu = FooterMenu; break;
    case kDisplayTextField:
        currenttextfield = ObjectHandle(displaymanager->GetObjectW(kDisplayTextField, 1));
        menu = TextFieldMenu;
        break;
    case kDisplayDualImage:
        DualImageMenuPopup();
        menu = DualImageMenu;
        break;
    case kDisplayRGBImage: menu = RGBImageMenu; break;
    case kDisplayGraphicImage: menu = GraphicImageMenu; break;
    case kDisplayVolumeImage:
        VolumeImageMenuPopup();
        menu = VolumeImageMenu;
        break;
    case kDisplayDualVolumeImage:
        DualVolumeImageMenuPopup();
        menu = DualVolumeImageMenu;
        break;
    default: return false;
    }
    lastpopup_ = menu;
    // Not modal: the item's function runs from the event loop like any click.
    menu->popup(globalpos);
    return true;
}

// ---------------------------------------------------------------- preparation

namespace {

void Tick(QAction* a, bool on) {
    if (!a) return;
    a->setCheckable(true);
    a->setChecked(on);
}

void Show(QAction* a, bool on) {
    if (a) a->setVisible(on);
}

}  // namespace

// The four colour-map items of a submenu from the maps in use and the object's map number m.
static void SetColormapItems(const TProcesWindow& w, const std::array<QAction*, 4>& items, int m) {
    const int n = w.ncolormaps;
    if (n != 1 && n != 2 && n != 4) return;  // another count leaves the items as they are
    for (int k = 0; k < 4; ++k) {
        QAction* a = items[static_cast<size_t>(k)];
        if (!a) continue;
        if (k < n) {
            a->setText(MenuCaption(w.colormapname[static_cast<size_t>(k)]));
            a->setVisible(true);
            Tick(a, n == 1 ? true : m == k + 1);
        } else {
            a->setVisible(false);
        }
    }
}

static std::array<QAction*, 4> Items(const TProcesWindow& w, const QString& prefix, int first) {
    std::array<QAction*, 4> a{};
    for (int k = 0; k < 4; ++k) a[static_cast<size_t>(k)] = w.MenuItem(QStringLiteral("%1%2Menu").arg(prefix).arg(first + k));
    return a;
}

// Interval/slice items: shown for images of two or more intervals, ticked by the slice mode.
static void SetIntervalItems(const TProcesWindow& w, const Image& image, const char* submenu, const char* interval,
                             const char* slice) {
    QAction* sub = w.MenuItem(QLatin1String(submenu));
    Show(sub, image.nintervals >= 2);
    if (image.nintervals < 2) return;
    Tick(w.MenuItem(QLatin1String(slice)), image.showslice != 0);
    Tick(w.MenuItem(QLatin1String(interval)), image.showslice == 0);
}

// The CT-window items of a submenu: unticked, and ticked where the caption is the image's window.
static void SetCTWindowItems(const TProcesWindow& w, const char* prefix, const QString& name) {
    for (int i = 1; i <= nCTWindows(); ++i) {
        QAction* a = w.MenuItem(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i));
        if (!a) continue;
        QString caption = a->text();
        caption.replace(QStringLiteral("&&"), QStringLiteral("&"));
        Tick(a, !name.isEmpty() && caption == name);
    }
}

void TProcesWindow::ImageMenuPopup() {
    auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(kDisplayImage, 1));
    if (!image) return;
    SetColormapItems(*this, Items(*this, QStringLiteral("Colormap"), 1), image->colormapnbr);
    Tick(MenuItem(QStringLiteral("ImageSelectedMenu")), image->selectmark != 0);
    Tick(MenuItem(QStringLiteral("ShowImageXYCursorMenu")), image->xycursor != 0);
    SetIntervalItems(*this, *image, "ImageIntervalOrSliceMenu", "ImageIntervalMenu", "ImageSliceMenu");
}

void TProcesWindow::VolumeImageMenuPopup() {
    auto* volume = dynamic_cast<VolumeImage*>(displaymanager->GetObjectW(kDisplayVolumeImage, 1));
    if (!volume) return;
    workimage = ObjectHandle(volume);
    Tick(MenuItem(QStringLiteral("VolumeImageFrameScrollBarOnOffMenu")), framescrollimage.get() == volume);
    if (mipimage.get() == volume) Tick(MenuItem(QStringLiteral("MIPTimerOnOffMenu")), MIPImageTimer->isActive());
    SetColormapItems(*this, Items(*this, QStringLiteral("VolumeImageColormap"), 1), volume->colormapnbr);
    Tick(MenuItem(QStringLiteral("VolumeImageSelectedMenu")), volume->selectmark != 0);
    Tick(MenuItem(QStringLiteral("AddVolumeImageInfoOnOffMenu")), volume->showinfo != 0);
    Tick(MenuItem(QStringLiteral("ShowVolumeImageXYCursorMenu")), volume->xycursor != 0);
    Tick(MenuItem(QStringLiteral("VolumeImageSlicepositionOnOffMenu")), volume->sliceticks != 0);
    QAction* ct = MenuItem(QStringLiteral("VolumeImageCTWindowsMenu"));
    QAction* width = MenuItem(QStringLiteral("VolumeImageSliceWidthMenu"));
    Show(ct, false);
    Show(width, true);
    if (volume->kind == kKindCT) {
        Show(ct, true);
        SetCTWindowItems(*this, "VolumeImageCTWindow", volume->GetCTWindowName());
    }
    const char* const modes[] = {"SelectVolumeImageTransversalMenu", "SelectVolumeImageSagitalMenu",
                                 "SelectVolumeImageCoronalMenu", "SelectVolumeImageMIPMenu", "SelectVolumeImageIPMenu"};
    for (const char* n : modes) Tick(MenuItem(QLatin1String(n)), false);
    const int widths[] = {1, 5, 10, 25, 50, 100};
    for (int i = 0; i < 6; ++i)
        Tick(MenuItem(QStringLiteral("VolumeImageSliceWidth%1Menu").arg(i + 1)), volume->framesshown == widths[i]);
    if (volume->Header().type == DatasetTypeCode::GatedTomographic) Show(width, false);
    const int mode = volume->ViewingMode();
    if (mode >= 0 && mode <= 4) Tick(MenuItem(QLatin1String(modes[mode])), true);
    if (mode == kViewTransverse || mode == kViewMaxProjection || mode == kViewMeanProjection) Show(width, false);
    SetIntervalItems(*this, *volume, "VolumeImageIntervalOrSliceMenu", "VolumeImageIntervalMenu", "VolumeImageSliceMenu");
}

void TProcesWindow::DualVolumeImageMenuPopup() {
    auto* dual = dynamic_cast<DualVolumeImage*>(displaymanager->GetObjectW(kDisplayDualVolumeImage, 1));
    if (!dual) return;
    SetStatusText(QString());
    alignimage = ObjectHandle(dual);
    workimage = ObjectHandle(dual);
    Tick(MenuItem(QStringLiteral("DualVolumeImageFrameScrollBarOnOffMenu")), framescrollimage.get() == dual);
    SetColormapItems(*this, Items(*this, QStringLiteral("Colormap"), 11), dual->colormapnbr);
    SetColormapItems(*this, Items(*this, QStringLiteral("Colormap"), 21), dual->colormapnbr2);
    QAction* remove = MenuItem(QStringLiteral("RemoveDualVolumeImageMenu"));
    QAction* selected = MenuItem(QStringLiteral("DualVolumeImageSelectedMenu"));
    remove->setEnabled(true);
    selected->setEnabled(true);
    Tick(selected, dual->selectmark != 0);
    Tick(MenuItem(QStringLiteral("AddDualVolumeImageInfoOnOffMenu")), dual->showinfo != 0);
    if (CineImageTimer->isActive()) {
        remove->setEnabled(false);
        selected->setEnabled(false);
    }
    Tick(MenuItem(QStringLiteral("ShowDualVolumeImageXYCursorMenu")), dual->xycursor != 0);
    Tick(MenuItem(QStringLiteral("DualVolumeImageSlicepositionOnOffMenu")), dual->sliceticks != 0);
    QAction* ct = MenuItem(QStringLiteral("DualVolumeImageCTWindowsMenu"));
    Show(ct, false);
    if (dual->kind == kKindCT || dual->kind2 == kKindCT) {
        Show(ct, true);
        SetCTWindowItems(*this, "DualVolumeImageCTWindow", dual->GetCTWindowName());
    }
    const char* const modes[] = {"SelectDualVolumeImageTransversalMenu", "SelectDualVolumeImageSagitalMenu",
                                 "SelectDualVolumeImageCoronalMenu", "SelectDualVolumeImageMIPMenu"};
    for (const char* n : modes) Tick(MenuItem(QLatin1String(n)), false);
    const int widths[] = {1, 5, 10, 20};
    for (int i = 0; i < 4; ++i)
        Tick(MenuItem(QStringLiteral("DualVolumeImageSliceWidth%1Menu").arg(i + 1)), dual->framesshown == widths[i]);
    QAction* align = MenuItem(QStringLiteral("SelectDualVolumeImageAlignMenu"));
    Show(align, false);
    const int mode = dual->ViewingMode();
    if (mode >= 0 && mode <= 3) Tick(MenuItem(QLatin1String(modes[mode])), true);
    if (mode == kViewTransverse) {
        Show(align, true);
        Tick(align, alignmode);
    }
}

void TProcesWindow::DualImageMenuPopup() {
    auto* dual = dynamic_cast<DualImage*>(displaymanager->GetObjectW(kDisplayDualImage, 1));
    if (!dual) return;
    SetColormapItems(*this, Items(*this, QStringLiteral("DualImageColormap"), 11), dual->colormapnbr);
    SetColormapItems(*this, Items(*this, QStringLiteral("DualImageColormap"), 21), dual->colormapnbr2);
    Tick(MenuItem(QStringLiteral("DualImageSelectedMenu")), dual->selectmark != 0);
    Tick(MenuItem(QStringLiteral("ShowDualImageXYCursorMenu")), dual->xycursor != 0);
    Show(MenuItem(QStringLiteral("DualImageCTWindowsMenu")), dual->kind == kKindCT || dual->kind2 == kKindCT);
}

}  // namespace scint
