// Dynamic, gated and tomographic data as moving pictures and as rows of frames: the cine
// images and the snake layouts of the Images menu, the Cine button with its timer and wheel,
// the frame-number label, the frame scroll bar and its wheel, and the frame-number dialog.
#include "admin/selectiondialogs.h"
#include "display/dualimage.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "display/volumeimage.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "processing/framelayout.h"
#include "processing/framesteps.h"
#include "processing/imagedialogs.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "store/current.h"
#include "store/dataset.h"

#include <QAction>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace scint {

namespace {

const QList<int> kFrameTypes = {DatasetTypeCode::Dynamic, DatasetTypeCode::Gated, DatasetTypeCode::Tomographic,
                                DatasetTypeCode::GatedTomographic};

struct SnakeLayout {
    const char* item;
    int frames;
    int readmode;
};

const SnakeLayout kSnakeLayouts[] = {
    {"Snake6_128Menu", 6, 3},  {"Snake8_128Menu", 8, 3},   {"Snake12_128Menu", 12, 3}, {"Snake16_128Menu", 16, 3},
    {"Snake18_128Menu", 18, 3}, {"Snake24_128Menu", 24, 3}, {"Snake32_128Menu", 32, 3}, {"Snake3_256Menu", 3, 4},
    {"Snake4_256Menu", 4, 4},  {"Snake6_256Menu", 6, 4},   {"Snake8_256Menu", 8, 4},   {"Snake9_256Menu", 9, 4},
    {"Snake12_256Menu", 12, 4}, {"Snake16_256Menu", 16, 4},
};

QString SenderName(const QAction* sender) { return sender ? sender->objectName() : QString(); }

bool IsFrameImageType(int type) {
    return type == kDisplayImage || type == kDisplayDualImage || type == kDisplayVolumeImage || type == kDisplayDualVolumeImage;
}

// The frames an image's frame number may name: the frame count, and for a volume view the
// planes of its views as well.
int FrameLimit(const Image& image) {
    int n = std::max(1, image.nframes);
    if (const auto* volume = dynamic_cast<const VolumeImage*>(&image))
        n = std::max({n, volume->Slices(), volume->ViewWidth(), volume->ReformatHeight(), 40});
    return n;
}

// Levels at the same percentages of the maximum before and after a frame change. A frame
// without counts has no percentage: the colour bar's levels stand in for it.
void KeepLevelPercentages(int oldmax, int upper, int lower, int newmax, int barupper, int barlower, int* newupper,
                          int* newlower) {
    const double pu = oldmax > 0 ? upper * 100.0 / oldmax : barupper;
    const double pl = oldmax > 0 ? lower * 100.0 / oldmax : barlower;
    *newupper = static_cast<int>(std::trunc(pu * newmax / 100.0));
    *newlower = static_cast<int>(std::trunc(pl * newmax / 100.0));
}

}  // namespace

void TProcesWindow::BindCineFunctions() {
    auto bind = [this](const char* name, void (TProcesWindow::*handler)(QAction*)) {
        BindMenuItem(MenuItem(QLatin1String(name)), [this, handler](QAction* s) { (this->*handler)(s); });
    };
    for (const char* item : {"CineImageMenu", "Cine128ImageMenu", "Cine256ImageMenu"}) bind(item, &TProcesWindow::SelectCineImages);
    for (const SnakeLayout& l : kSnakeLayouts) bind(l.item, &TProcesWindow::SingleSnakeView);
    for (const char* item : {"ImageNumberMenu", "RGBImageNumberMenu", "VolumeImageNumberMenu", "DualVolumeImageNumberMenu"})
        bind(item, &TProcesWindow::AddImageNumber);
    for (const char* item : {"FrameNumberScrollBarOnOffMenu", "RGBFrameNumberScrollBarOnOffMenu",
                             "VolumeImageFrameScrollBarOnOffMenu", "DualVolumeImageFrameScrollBarOnOffMenu"})
        bind(item, &TProcesWindow::FrameScrollBarOnOff);
    bind("SetFrameNumberMenu", &TProcesWindow::SetFrameNumber);

    CineImageButton->setEnabled(true);
    CineImageButton->setToolTip(QStringLiteral("Image cine on/off"));
    connect(CineImageButton, &QToolButton::toggled, this, [this] { CineOnOff(); });
    CineImageTimer->stop();
    CineImageTimer->setInterval(kCineInterval);
    connect(CineImageTimer, &QTimer::timeout, this, [this] { CineImage(); });
    FrameScrollBar->setEnabled(true);
    connect(FrameScrollBar, &QSlider::valueChanged, this, [this] { SetFrameNumber(nullptr); });
    // Their wheels are theirs (the window's event filter hands them over).
    CineImageButton->installEventFilter(this);
    FrameScrollBar->installEventFilter(this);
}

// ---------------------------------------------------------------- placing cine and snake images

void TProcesWindow::SelectCineImages(QAction* sender) {
    const QString name = SenderName(sender);
    int readmode = 0;
    if (name == QLatin1String("Cine128ImageMenu")) readmode = 3;
    else if (name == QLatin1String("Cine256ImageMenu")) readmode = 4;
    datasetlist.clear();
    current().CurStudyID = studyid;
    RecordedStep step(StepLineOf(sender));
    const bool replaying = ProtocolReplaying();
    const bool interactive = !replaying && !ProtocolRecording();
    if (current().backend) {
        if (interactive) {
            TSelectOrderedDatasetsDlg dlg(this, kFrameTypes, &datasetlist, 0);
            dlg.exec();
        } else {
            // A protocol holds one dataset per cine step.
            QString path;
            TSelectDatasetDlg dlg(this, kFrameTypes, &path);
            if (dlg.NeedsShow()) dlg.exec();
            if (!path.isEmpty()) datasetlist.append(path);
        }
    }
    if (!datasetlist.isEmpty()) step.Commit();
    WaitCursor wait;
    for (const QString& path : std::as_const(datasetlist)) {
        QString error;
        std::unique_ptr<Image> image = Image::Open(displaymanager.get(), path, readmode, &error);
        if (!image) {
            ShowMessage(error.isEmpty() ? QStringLiteral("Unable to read %1").arg(path) : error);
            if (replaying) StopProtocol();
            break;
        }
        Image* shown = image.get();
        if (displaymanager->PlaceObject(image) != 0) {
            if (interactive) break;
            continue;
        }
        shown->Read(1);
        shown->Close();
        shown->SetWindow(shown->kind == kKindCT ? 3000 : shown->GetImageMax(), 0);
        shown->Show();
    }
    InvalidatePage();
    EndFunction();
}

void TProcesWindow::SingleSnakeView(QAction* sender) {
    const QString name = SenderName(sender);
    SnakeLayout layout{nullptr, 24, 3};
    for (const SnakeLayout& l : kSnakeLayouts)
        if (name == QLatin1String(l.item)) layout = l;
    std::optional<RecordedStep> step;
    if (layout.item)
        step.emplace(StepLineOf(sender));
    else
        step.emplace();
    current().CurStudyID = studyid;
    QString path;
    if (current().backend) {
        TSelectDatasetDlg dlg(this, kFrameTypes, &path);
        if (dlg.NeedsShow()) dlg.exec();
    }
    if (!path.isEmpty()) {
        step->Commit();
        WaitCursor wait;
        std::vector<Image*> placed;
        for (int k = 1; k <= layout.frames; ++k) {
            QString error;
            std::unique_ptr<Image> image = Image::Open(displaymanager.get(), path, layout.readmode, &error);
            if (!image) {
                ShowMessage(error.isEmpty() ? QStringLiteral("Unable to read %1").arg(path) : error);
                if (ProtocolReplaying()) StopProtocol();
                break;
            }
            Image* shown = image.get();
            if (displaymanager->PlaceObject(image) != 0) continue;  // the next frames are still tried
            shown->Read(k);
            shown->Close();
            shown->selectmark = 1;
            shown->AddFrameNbr();
            placed.push_back(shown);
        }
        // Frames of a snake compare by their grey levels.
        ShareFramesWindow(placed);
        for (Image* shown : placed) shown->Show();
    }
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- the cine

void TProcesWindow::CineOnOff() {
    if (CineImageButton->isChecked())
        CineOn();
    else
        CineImageTimer->stop();
}

void TProcesWindow::CineOn() {
    imagelist.clear();
    rgbcinelist.clear();
    dualcinelist.clear();
    volumecinelist.clear();
    dualvolumecinelist.clear();
    auto fill = [this](int type, std::vector<ObjectHandle>& list) {
        for (DisplayObject* o : displaymanager->GetObjectList(type)) {
            if (static_cast<int>(list.size()) >= kMaxImageList) break;
            bool selected = false;
            if (const auto* rgb = dynamic_cast<const RGBImage*>(o)) selected = rgb->selectmark != 0;
            else if (const auto* image = dynamic_cast<const Image*>(o)) selected = image->selectmark != 0;
            if (selected) list.emplace_back(o);
        }
    };
    fill(kDisplayImage, imagelist);
    fill(kDisplayRGBImage, rgbcinelist);
    fill(kDisplayDualImage, dualcinelist);
    fill(kDisplayVolumeImage, volumecinelist);
    fill(kDisplayDualVolumeImage, dualvolumecinelist);
    const bool any = !imagelist.empty() || !rgbcinelist.empty() || !dualcinelist.empty() || !volumecinelist.empty() ||
                     !dualvolumecinelist.empty();
    if (any) {
        CineImageTimer->setInterval(kCineInterval);
        CineImageTimer->start();
    } else {
        CineImageTimer->stop();
    }
    // The button shows whether a cine runs (a start from a layout presses it too).
    const QSignalBlocker block(CineImageButton);
    CineImageButton->setChecked(any);
}

bool TProcesWindow::CineImageRateIncreaseDecrease(int wheelDelta) {
    if (!CineImageButton->isChecked()) return false;
    CineImageTimer->setInterval(CineIntervalAfterWheel(CineImageTimer->interval(), wheelDelta));
    return true;
}

void TProcesWindow::ReadFrameWithBarLevels(Image* image, int frame) {
    image->Read(frame);
    if (image->kind >= 0 && image->kind <= 4) {
        const int64_t M = image->GetImageMax();
        image->SetWindow(static_cast<int>(M * upperlevel / 100), static_cast<int>(M * lowerlevel / 100));
    }
    image->Show();
}

void TProcesWindow::CineImage() {
    for (const ObjectHandle& h : imagelist) {
        auto* image = h.as<Image>();
        if (!image) continue;
        const int f = NextCineFrame(image->nframes, image->nintervals, image->slicesperinterval, image->curframe,
                                    image->curinterval, image->curslice, image->showslice != 0);
        if (f > 0) ReadFrameWithBarLevels(image, f);
    }
    for (const ObjectHandle& h : rgbcinelist) {
        auto* rgb = h.as<RGBImage>();
        if (!rgb || rgb->nframes < 2) continue;
        rgb->Read(rgb->curframe >= rgb->nframes ? 1 : rgb->curframe + 1);
        rgb->adjust = 1;
        rgb->Show();
    }
    for (const ObjectHandle& h : dualcinelist) {
        auto* dual = h.as<DualImage>();
        if (!dual || dual->nframes < 2) continue;
        const int next = dual->curframe >= dual->nframes ? 1 : dual->curframe + 1;
        const int max2 = dual->max2, upper2 = dual->upper2, lower2 = dual->lower2;
        if (dual->kind == kKindCT) {
            dual->Read(next);
        } else if (dual->kind == kKindPhased) {
            const int oldmax = dual->GetImageMax(), upper = dual->upperlevel, lower = dual->lowerlevel;
            dual->Read(next);
            int nu = 0, nl = 0;
            KeepLevelPercentages(oldmax, upper, lower, dual->GetImageMax(), upperlevel, lowerlevel, &nu, &nl);
            dual->SetWindow(nu, nl);
        } else {
            continue;  // no frame change
        }
        if (dual->kind2 == kKindPhased) {
            int nu = 0, nl = 0;
            KeepLevelPercentages(max2, upper2, lower2, dual->max2, upperlevel, lowerlevel, &nu, &nl);
            dual->SetWindow2(nu, nl);
        }
        dual->Show();
    }
    for (const ObjectHandle& h : volumecinelist) {
        auto* volume = h.as<VolumeImage>();
        if (!volume) continue;
        if (volume->nintervals < 2) {
            if (volume->nframes < 2) continue;
            // The view wraps to its first plane past its last.
            if (volume->kind == kKindCT || volume->kind == kKindPhased) volume->Read(volume->curframe + 1);
        } else {
            const int f = NextCineFrame(volume->nframes, volume->nintervals, volume->slicesperinterval, volume->curframe,
                                        volume->curinterval, volume->curslice, volume->showslice != 0);
            if (f > 0) volume->Read(f);
        }
        volume->Show();
    }
    for (const ObjectHandle& h : dualvolumecinelist) {
        auto* dual = h.as<DualVolumeImage>();
        if (!dual || dual->nframes < 2) continue;
        if (dual->kind == kKindCT || dual->kind == kKindPhased) dual->Read(dual->curframe + 1);
        dual->Show();
    }
    InvalidatePage();
}

// ---------------------------------------------------------------- labels and the frame scroll bar

void TProcesWindow::AddImageNumber(QAction* sender) {
    const QString name = SenderName(sender);
    int type = kDisplayImage;
    if (name == QLatin1String("RGBImageNumberMenu")) type = kDisplayRGBImage;
    else if (name == QLatin1String("VolumeImageNumberMenu")) type = kDisplayVolumeImage;
    else if (name == QLatin1String("DualVolumeImageNumberMenu")) type = kDisplayDualVolumeImage;
    RecordedStep step(StepLineOf(sender));
    const bool replaying = ProtocolReplaying();
    DisplayObject* object = displaymanager->GetObjectW(type, 0);
    if (!object) {
        if (!replaying) EndFunction();  // a bad replayed number has stopped the replay
        return;
    }
    if (auto* rgb = dynamic_cast<RGBImage*>(object)) {
        rgb->AddFrameNbr();
        rgb->Show();
    } else if (auto* image = dynamic_cast<Image*>(object)) {
        image->AddFrameNbr();
        image->Show();
    }
    step.Commit();
    InvalidatePage();
    EndFunction();
}

void TProcesWindow::FrameScrollBarOnOff(QAction* sender) {
    // Every item records code 1035, which the replay runs through the image item.
    RecordedStep step(QStringLiteral("1035;") + StepCaptionOf(sender));
    const bool replaying = ProtocolReplaying();
    // In replay the engine ends the step once this returns.
    auto finish = [&] {
        InvalidatePage();
        if (!replaying) EndFunction();
    };
    const int type = displaymanager->GetObjectType();
    if (type < 0) return finish();
    DisplayObject* object = displaymanager->GetObjectW(type, 0);
    if (!object) return finish();
    if (IsFrameImageType(type)) {
        auto* image = dynamic_cast<Image*>(object);
        if (!image) return finish();
        if (framescrollimage.get() == image) {
            // The bar keeps its settings but moves nothing.
            framescrollimage = ObjectHandle();
        } else {
            framescrollimage = ObjectHandle(image);
            image->ShowFrameScrollBar();
            image->Show();
        }
    } else if (type == kDisplayRGBImage) {
        auto* rgb = dynamic_cast<RGBImage*>(object);
        if (!rgb) return finish();
        rgbframescrollimage = ObjectHandle(rgb);
        rgb->ShowFrameScrollBar();
        rgb->Show();
    }
    step.Commit();
    finish();
}

void TProcesWindow::SetFrameNumber(QAction* sender) {
    if (SenderName(sender) == QLatin1String("SetFrameNumberMenu")) {
        RecordedStep step(StepLineOf(sender));
        const bool replaying = ProtocolReplaying();
        if (SetFrameNbr()) step.Commit();
        InvalidatePage();
        if (!replaying) EndFunction();  // the engine ends a replayed step
        return;
    }
    auto* image = framescrollimage.as<Image>();
    if (!image) return;
    const int v = FrameScrollBar->value();
    const int M = image->GetImageMax();
    const double p = M > 0 ? image->upperlevel * 100.0 / M : upperlevel;
    const int lower = image->lowerlevel;
    image->Read(v);
    const int newmax = image->GetImageMax();
    if (newmax > 0) image->SetWindow(static_cast<int>(std::trunc(p * newmax / 100.0 + 0.5)), lower);
    image->Show();
    workimage = ObjectHandle(image);
    RelinkVolumeViews(image);
    InvalidatePage();
}

bool TProcesWindow::SetFrameNbr() {
    const int type = displaymanager->GetObjectType();
    if (type < 0) return false;
    auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(type, 0));
    if (!image || !IsFrameImageType(type)) return false;
    if (ProtocolReplaying()) {
        int frame = 0;
        if (ScanProtocolLine("%d", &frame) < 0) return false;
        if (frame < 1 || frame > FrameLimit(*image)) {
            ReplayRangeError(QStringLiteral("frame %1").arg(frame));
            return false;
        }
        image->Read(frame);
        image->Show();
        return true;
    }
    TSetFrameNumberDlg dlg(this, image);
    const bool chosen = dlg.exec() == QDialog::Accepted;
    if (!chosen) return false;
    RecordProtocolLine(QString::number(dlg.FrameNumber()));
    image->Read(dlg.FrameNumber());
    image->Show();
    return true;
}

bool TProcesWindow::ChangeFrameNumber(int wheelDelta) {
    FrameScrollBar->setValue(FrameScrollBar->value() + wheelDelta / 100);  // its change reads the frame
    return static_cast<bool>(framescrollimage);
}

void TProcesWindow::wheelEvent(QWheelEvent* e) {
    // A wheel turn that no control under the mouse took (a label, a button, the panel) steps
    // the bound image when the mouse last rested on it.
    if (FormMouseWheel(e->angleDelta().y())) e->accept();
    else QMainWindow::wheelEvent(e);
}

bool TProcesWindow::FormMouseWheel(int wheelDelta) {
    const int d = wheelDelta / 100;
    DisplayObject* under = displaymanager->GetObjectW();
    if (!under) return false;
    if (auto* image = framescrollimage.as<Image>(); image && image == under) {
        if (image->displaytype == kDisplayVolumeImage) {
            int f = image->curframe + d;
            if (f < 1 || f > image->nframes) f = 1;
            image->Read(f);
            image->Show();
        } else if (image->displaytype == kDisplayImage) {
            ReadFrameWithBarLevels(image, std::max(1, image->curframe + d));
        } else {
            image->Read(std::max(1, image->curframe + d));
            image->Show();
        }
        FollowWheelStep(image);
        BindFrameTrackBar(1, image->nframes, image->curframe);
    } else if (auto* rgb = rgbframescrollimage.as<RGBImage>(); rgb && rgb == under) {
        rgb->Read(std::max(1, rgb->curframe + d));
        rgb->adjust = 1;
        rgb->Show();
        BindFrameTrackBar(1, rgb->nframes, rgb->curframe);
    } else {
        return false;
    }
    InvalidatePage();
    return true;
}

}  // namespace scint
