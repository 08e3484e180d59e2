// Page object commands of the popups and the Report menu (move, resize by hand and by
// percentage, delete, name labels, clearing the page) and the colour-bar levels applied to
// the selected images.
#include "display/dualimage.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "display/volumeimage.h"
#include "platform/messages.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"

#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdint>

namespace scint {

// ---------------------------------------------------------------- levels

NMLevels ColorBarLevels(int64_t M, int kind, int upperlevel, int lowerlevel, int current) {
    // Turns the two bar percentages into a window for an image whose highest count is M. The
    // arithmetic runs in 64 bits, so M times a percentage does not overflow an int before the
    // division by 100.
    NMLevels r;
    const int64_t up = upperlevel, lo = lowerlevel;
    const int64_t c = up * 20;
    // Limits a level to half the int range, so that even the difference of two extreme levels,
    // 1073741823 + 1073741824 = 2147483647, still fits in an int.
    auto clampint = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
    // The percentage goes back unchanged unless the phased case below has to raise it, so a caller
    // may store it back whatever the kind.
    r.upperpercent = upperlevel;
    switch (kind) {
    // Both ends follow the bar as percentages of M, and the upper one counts as at least 1 %.
    case kKindPhased: {
        int64_t u = std::max<int64_t>(up, 1);
        r.upperpercent = static_cast<int>(u);
        const int64_t lower = M * lo / 100;
        int64_t upper = M * u / 100;
        // Keeps the window at least one count wide when the ends meet or cross. With M = 200,
        // lower 50 and upper 30 the ends are 100 and 60, so upper becomes 101 and the bar's
        // percentage 101 * 100 / 200 = 50.
        if (lower >= upper) {
            upper = std::min<int64_t>(lower + 1, 32000);
            // An image without counts has no percentage to follow; the bar keeps its level.
            if (M > 0) r.upperpercent = clampint(upper * 100 / M);
        }
        r.lower = clampint(lower);
        r.upper = clampint(upper);
        break;
    }
    // Here the bar does not depend on M: the upper percentage sets the centre, the lower one
    // narrows the window. With 50 and 0 the centre is 1000 and the half width 2000, giving -1000
    // to 3000; a lower value of 50 gives 0 to 2000.
    case kKindCT:
        r.lower = clampint(c - (2000 - lo * 20));
        r.upper = clampint(c + (2000 - lo * 20));
        break;
    case kKindStatic:
    case kKindSubWindow: {
        const int64_t lower = M * lo / 100;
        const int64_t top = M * up / 100;
        int64_t upper;
        // The product is compared before dividing: 3200100 is the first value whose hundredth
        // exceeds 32000, so the upper level is capped there. M = 50000 at 80 % would be 40000 and
        // becomes 32000. Unlike the phased case, the bar's own percentage stays as it is.
        if (lower < top)
            upper = M * up >= 3200100 ? 32000 : top;
        else
            upper = lower + 1;
        r.lower = clampint(lower);
        r.upper = clampint(upper);
        break;
    }
    // For the remaining kinds the lower bar end alone has an effect; the upper level is the one
    // the caller passed in.
    default:
        r.lower = clampint(M * lo / 100);
        r.upper = current;
        break;
    }
    return r;
}

void TProcesWindow::SetNMWindow() {
    // An image's colormapnbr is one higher than the colour bar's number, so the bar of map 0
    // drives images with map 1.
    const int m = colorbarmap + 1;
    const int lo = lowerlevel;
    // Writes the percentage back at once, so a phased image that forces the bar up passes the
    // raised value on to the images handled after it. The order of the loops therefore matters.
    auto levels = [this](int64_t M, int kind, int current) {
        const NMLevels r = ColorBarLevels(M, kind, upperlevel, lowerlevel, current);
        upperlevel = r.upperpercent;
        return r;
    };
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayImage)) {
        auto* image = dynamic_cast<Image*>(o);
        if (!image || !image->selectmark || image->colormapnbr != m) continue;
        const NMLevels r = levels(image->GetImageMax(), image->kind, image->upperlevel);
        image->SetWindow(r.upper, r.lower);
        image->Show();
    }
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayDualImage)) {
        auto* dual = dynamic_cast<DualImage*>(o);
        if (!dual || !dual->selectmark) continue;
        // One half is set per pass: when both halves use this map, the first one takes the levels
        // and the second keeps its window.
        if (dual->colormapnbr == m) {
            const NMLevels r = levels(dual->GetImageMax(), dual->kind, dual->upperlevel);
            dual->SetWindow(r.upper, r.lower);
        } else if (dual->colormapnbr2 == m) {
            const NMLevels r = levels(dual->max2, dual->kind2, dual->upper2);
            dual->SetWindow2(r.upper, r.lower);
        }
        dual->Show();
    }
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayRGBImage)) {
        auto* rgb = dynamic_cast<RGBImage*>(o);
        if (!rgb || !rgb->selectmark) continue;
        // RGB images are not matched against the bar's map. They take the two percentages
        // themselves, not levels scaled by an image maximum.
        rgb->SetContrastBrightness(upperlevel, lo);
        rgb->Show();
    }
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayVolumeImage)) {
        auto* volume = dynamic_cast<VolumeImage*>(o);
        if (!volume || !volume->selectmark || volume->colormapnbr != m) continue;
        // A CT centre below -983 HU is raised to -980 HU (20 x up of at least 20).
        const int up = volume->kind == kKindCT && upperlevel * 20 < 17 ? 1 : upperlevel;
        // Calls ColorBarLevels directly instead of the lambda, because the raised CT value in up
        // must not reach the bar; a phased result is the one that is stored back.
        const NMLevels r = ColorBarLevels(volume->GetImageMax(), volume->kind, up, lo, volume->upperlevel);
        if (volume->kind == kKindPhased) upperlevel = r.upperpercent;
        // For kinds that keep their upper level, the new lower level can reach it. With M = 1000,
        // lower 60 % and an upper level of 500 the pair would be 600 to 500, so the old window
        // stays.
        if (r.lower < r.upper) volume->SetWindow(r.upper, r.lower);
        volume->Show();
    }
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayDualVolumeImage)) {
        auto* dual = dynamic_cast<DualVolumeImage*>(o);
        if (!dual || !dual->selectmark) continue;
        if (dual->colormapnbr == m) {
            NMLevels r = levels(dual->GetImageMax(), dual->kind, dual->upperlevel);
            // Undoes the scaled upper level that the static kinds get from ColorBarLevels, so in
            // this half the bar moves their lower level alone.
            if (dual->kind != kKindPhased && dual->kind != kKindCT) r.upper = dual->upperlevel;
            if (r.lower < r.upper) dual->SetWindow(r.upper, r.lower);
        }
        // A separate test, not an else: when both halves share the map, both are set in one pass,
        // and the second sees a percentage the first may have raised.
        if (dual->colormapnbr2 == m) {
            NMLevels r;
            if (dual->kind2 == kKindCT) {
                // Shows the window with the centre shifted by 1000 from the stored levels. With
                // upper 52 and lower 45 the levels are -60 and 2140, reported as C: 40, W: 2200.
                SetStatusText(QString::asprintf("C: %d, W: %d", upperlevel * 20 - 1000, 4000 - lo * 40));
                r = ColorBarLevels(dual->max2, kKindCT, upperlevel, lo, dual->upper2);
            } else if (dual->kind2 == kKindPhased) {
                r = levels(dual->max2, kKindPhased, dual->upper2);
            } else {
                r = ColorBarLevels(dual->max2, kKindOther, upperlevel, lo, dual->upper2);
            }
            if (r.lower < r.upper) dual->SetWindow2(r.upper, r.lower);
        }
        dual->Show();
    }
    // Drawn after the loops, since a phased image may have changed upperlevel on the way.
    ShowColorBarLevels();
    InvalidatePage();
}

// ---------------------------------------------------------------- move, resize

QString TProcesWindow::StepCaptionOf(const QAction* sender) {
    // The caption is returned in every case, but it is left in the engine just while a protocol is
    // being recorded.
    const QString caption = MenuItemCaption(sender);
    if (ProtocolRecording()) engine_->stepcaption = caption;
    return caption;
}

// Starts a move without carrying it out: it stores the rectangle, the step text and the object,
// then waits. FinishPendingCommand does the rest. Without an object rectangle nothing becomes
// pending.
void TProcesWindow::MoveObject(QAction* sender) {
    QRectF r;
    if (displaymanager->GetObjectRect(r) < 0) return;
    dragrect = r;
    dragobject = displaymanager->selected;
    // The step is written when the press places the object: a cancelled move records nothing.
    pendingstep_ = QStringLiteral("1024;") + StepCaptionOf(sender);
    // A handle is kept rather than the object number, so that FinishPendingCommand can look up the
    // number valid at that time and notice when the object has been deleted.
    pendingobject_ = ObjectHandle(displaymanager->GetObjectW());
    movepending = true;
    ShowFeedbackRect(dragrect);
    const QPoint corner(static_cast<int>(r.right()), static_cast<int>(r.bottom()));
    // Puts the pointer on the rectangle's lower right corner, converted from the coordinates of
    // ReportImage to those of the screen.
    QCursor::setPos(ReportImage->mapToGlobal(corner));
}

// Prepares a resize in the same way as MoveObject, with the sub-code 1 in the step line to tell
// the two apart. The pointer stays where it is.
void TProcesWindow::ResizeObject(QAction* sender) {
    QRectF r;
    if (displaymanager->GetObjectRect(r) < 0) return;
    dragrect = r;
    dragobject = displaymanager->selected;
    pendingstep_ = QStringLiteral("1024 1;") + StepCaptionOf(sender);
    pendingobject_ = ObjectHandle(displaymanager->GetObjectW());
    resizepending = true;
    ShowFeedbackRect(dragrect);
}

// Ends a pending move or resize with the page's own command. While recording, the step line,
// the object number and the page's position or size line are written together, and only when
// the page carried the command out.
void TProcesWindow::FinishPendingCommand(bool move) {
    // The number is looked up before the handle is cleared on the next line; it is the last use of
    // the handle.
    const int number = displaymanager->ObjectNumber(pendingobject_.get());
    pendingobject_ = ObjectHandle();
    if (number == 0) return;  // the object went meanwhile
    // The selection may have changed since the command was started, and the page's move and resize
    // are given a rectangle but no object.
    displaymanager->selected = number;
    RecordedStep step(pendingstep_);
    RecordProtocolLine(QString::number(number));
    // Counted after the object number has been recorded, so that growth of the list comes from the
    // page command itself. That growth is the sign that the command was carried out.
    const qsizetype before = protocolstate().steplines.size();
    if (move)
        displaymanager->MoveObject(dragrect);
    else
        displaymanager->ResizeObject(dragrect);
    if (protocolstate().steplines.size() > before) step.Commit();
    InvalidatePage();
}

// ---------------------------------------------------------------- delete

void TProcesWindow::RemoveObject(QAction* sender) {
    RecordedStep step(QStringLiteral("1020;") + StepCaptionOf(sender));
    // Without an object the step is not committed, but EndFunction still runs.
    if (displaymanager->GetObjectW()) {
        DeleteSelectedObject();
        step.Commit();
    }
    EndFunction();
}

void TProcesWindow::DeleteSelectedObject() {
    // The callback drops the window's references to an object the page is removing. The pointer is
    // merely compared, never followed, and each test stands alone because one object can fill
    // several roles at once.
    displaymanager->DeleteDisplayObject([this](DisplayObject* gone) {
        if (framescrollimage.get() == gone) {
            framescrollimage = ObjectHandle();
            BindFrameTrackBar(1, 1, 1);
        }
        if (mipimage.get() == gone) {
            MIPImageTimer->stop();
            mipimage = ObjectHandle();
        }
        if (alignimage.get() == gone) {
            DualVolumeMIPImageTimer->stop();
            alignimage = ObjectHandle();
            alignmode = false;
        }
        if (workimage.get() == gone) {
            workimage = ObjectHandle();
            panmode = false;
        }
        if (currenttextfield.get() == gone) currenttextfield = ObjectHandle();
        // Deleting the object of a waiting move or resize cancels it, including its feedback
        // rectangle; otherwise the next press would try to finish it.
        if (pendingobject_.get() == gone) {
            pendingobject_ = ObjectHandle();
            movepending = resizepending = false;
            HideFeedbackRect();
        }
        if (rgbtextimage.get() == gone) rgbtextimage = ObjectHandle();
        if (rgbframescrollimage.get() == gone) rgbframescrollimage = ObjectHandle();
        // The cine (and the linked views of the volume cursor) go on with the objects that are
        // left; the cine stops when none is.
        bool dropped = false, left = false;
        for (std::vector<ObjectHandle>* list : {&imagelist, &rgbcinelist, &dualcinelist, &volumecinelist, &dualvolumecinelist}) {
            const auto before = list->size();
            // Handles that have become empty are swept out along with the deleted object, so they
            // cannot count as something left to play.
            std::erase_if(*list, [gone](const ObjectHandle& h) { return h.get() == gone || !h; });
            dropped = dropped || list->size() != before;
            left = left || !list->empty();
        }
        // Both conditions are needed: with all lists empty from the start nothing was dropped, and
        // the timer and button are left alone.
        if (dropped && !left) {
            CineImageTimer->stop();
            CineImageButton->setChecked(false);
        }
    });
    InvalidatePage();
}

// ---------------------------------------------------------------- resize by percentage

namespace {

// One row per popup. Entry i of percents and entry i of subcodes belong together, so a new
// percentage needs its sub-code at the same position and the loop bound in ResizeItemOf must
// follow the array size.
struct PercentItem {
    const char* prefix;
    int kind;
    int percents[7];
    int subcodes[7];
};

// Sub-codes of the percentage items per popup, in the order 50, 75, 100, 150, 200, 300, 400 %
// (0: the popup has no such item).
const PercentItem kPercentItems[] = {
    {"ResizeImage", kDisplayImage, {50, 75, 100, 150, 200, 300, 400}, {1, 7, 2, 3, 4, 5, 6}},
    {"ResizeDualImage", kDisplayDualImage, {50, 75, 100, 150, 200, 300, 400}, {10, 0, 11, 12, 13, 14, 15}},
    {"ResizeRGBImage", kDisplayRGBImage, {50, 75, 100, 150, 200, 300, 400}, {20, 0, 21, 22, 23, 0, 0}},
    {"ResizeVolumeImage", kDisplayVolumeImage, {50, 75, 100, 150, 200, 300, 400}, {31, 37, 32, 33, 34, 35, 36}},
    {"ResizeDualVolumeImage", kDisplayDualVolumeImage, {50, 75, 100, 150, 200, 300, 400}, {41, 47, 42, 43, 44, 45, 46}},
};

}  // namespace

// Finds the item by rebuilding each menu name and comparing it whole. ResizeImage75Menu gives
// kDisplayImage, 75 and 7, while ResizeDualImage75Menu is refused because its sub-code is 0. The
// outputs are written on a match and otherwise left untouched.
bool ResizeItemOf(const QString& name, int* kind, int* percent, int* subcode) {
    for (const PercentItem& p : kPercentItems) {
        for (int i = 0; i < 7; ++i) {
            if (p.subcodes[i] == 0) continue;
            if (name == QStringLiteral("%1%2Menu").arg(QLatin1String(p.prefix)).arg(p.percents[i])) {
                *kind = p.kind;
                *percent = p.percents[i];
                *subcode = p.subcodes[i];
                return true;
            }
        }
    }
    return false;
}

void TProcesWindow::ResizeImage(QAction* sender) {
    int kind = 0, percent = 0, sub = 0;
    if (!sender || !ResizeItemOf(sender->objectName(), &kind, &percent, &sub)) return;
    RecordedStep step(QString::asprintf("1029 %d;", sub) + StepCaptionOf(sender));
    // Read before the object is fetched, because a bad replayed number ends the replay during that
    // call.
    const bool replaying = ProtocolReplaying();
    DisplayObject* object = ReplayCheckedObject(kind);
    if (!object) return;
    int columns = 0, rows = 0;
    if (auto* rgb = dynamic_cast<RGBImage*>(object)) {
        columns = rgb->matwidth;
        rows = rgb->matheight;
    } else if (auto* image = dynamic_cast<Image*>(object)) {
        image->GetOrgImsize(columns, rows);
    }
    // The percentage applies to the image's own matrix, not to its present size on the page, so
    // repeated use does not add up. 128 columns at 150 % give 192; fractions are cut, so 65 at 75
    // % give 48.
    int w = columns * percent / 100;
    int h = rows * percent / 100;
    if (kind == kDisplayImage || kind == kDisplayVolumeImage || kind == kDisplayDualVolumeImage) object->AcceptSize(w, h);
    if (replaying) {
        // The recorded size, as the page rounded it then.
        if (ScanProtocolLine("%d %d", &w, &h) < 0) return;
        // A replayed size must be at least 1 x 1 and no larger than the page, which may differ
        // from the one it was recorded on. A size that passes can still be refused by
        // ResizeSelected, with the same message.
        if (w < 1 || h < 1 || w > displaymanager->pagewidth || h > displaymanager->pageheight) {
            ReplayRangeError(QStringLiteral("size %1 x %2").arg(w).arg(h));
            return;
        }
        if (!displaymanager->ResizeSelected(w, h)) {
            ReplayRangeError(QStringLiteral("size %1 x %2").arg(w).arg(h));
            return;
        }
    } else {
        const qsizetype before = protocolstate().steplines.size();
        // The rectangle carries just a size here; its origin is 0, 0. As in FinishPendingCommand,
        // a new step line shows that the resize took place.
        displaymanager->ResizeObject(QRectF(0, 0, w, h));
        if (protocolstate().steplines.size() > before) step.Commit();
    }
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- name label

void TProcesWindow::AddImageName(QAction* sender) {
    // A missing sender or an unlisted name falls back to a plain image with sub 0, which is
    // recorded as 1022 without a sub-code.
    const QString name = sender ? sender->objectName() : QString();
    int kind = kDisplayImage, sub = 0;
    if (name == QLatin1String("RGBImageNameMenu")) {
        kind = kDisplayRGBImage;
        sub = 10;
    } else if (name == QLatin1String("VolumeImageNameMenu")) {
        kind = kDisplayVolumeImage;
        sub = 12;
    }
    const QString caption = StepCaptionOf(sender);
    RecordedStep step(sub == 0 ? QStringLiteral("1022;") + caption : QString::asprintf("1022 %d;", sub) + caption);
    // Must be read before ReplayCheckedObject, which can end the replay; afterwards the two
    // reasons for a missing object could not be told apart.
    const bool replaying = ProtocolReplaying();
    DisplayObject* object = ReplayCheckedObject(kind);
    if (!object) {
        if (!replaying) EndFunction();  // a bad replayed number has stopped the replay
        return;
    }
    object->AddName();
    object->Show();
    step.Commit();
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- clearing the page

void TProcesWindow::ErasePage(QAction* sender) {
    RecordedStep step(QStringLiteral("1100;") + StepCaptionOf(sender));
    // Every timer that animates a page object stops before the objects go.
    CineImageTimer->stop();
    MIPImageTimer->stop();
    DualVolumeMIPImageTimer->stop();
    displaymanager->ClearDisplay();
    if (registers) registers->RecallSP();
    ForgetPageObjects();
    // The next images come with their full window: so does the bar.
    upperlevel = 100;
    lowerlevel = 0;
    ShowColorBarLevels();
    step.Commit();
    InvalidatePage();
    EndFunction();
}

// Resets the window's references and mouse modes in one go. It stops no timers, so a caller has to
// do that first, as ErasePage does. A new handle or list that refers to page objects belongs here
// and in DeleteSelectedObject.
void TProcesWindow::ForgetPageObjects() {
    framescrollimage = ObjectHandle();
    mipimage = ObjectHandle();
    alignimage = ObjectHandle();
    workimage = ObjectHandle();
    currenttextfield = ObjectHandle();
    pendingobject_ = ObjectHandle();
    rgbframescrollimage = ObjectHandle();
    imagelist.clear();
    rgbcinelist.clear();
    dualcinelist.clear();
    volumecinelist.clear();
    dualvolumecinelist.clear();
    rgbtextimage = ObjectHandle();
    CineImageButton->setChecked(false);
    movepending = resizepending = rubberband = textfieldpending = false;
    panmode = alignmode = dragxline = dragyline = false;
    HideFeedbackRect();
}

// ---------------------------------------------------------------- replay checks

DisplayObject* TProcesWindow::ReplayCheckedObject(int type) {
    // The page checks a replayed number and stops the replay with its message.
    return displaymanager->GetObjectW(type, 0);
}

// Does nothing outside a replay, so callers need not check. The protocol is stopped before the
// message is shown.
void TProcesWindow::ReplayRangeError(const QString& what) {
    if (!ProtocolReplaying()) return;
    StopProtocol();
    ShowMessage(QStringLiteral("Protocol-error!! Replayed value out of range: %1").arg(what));
}

}  // namespace scint
