// How the images on the page are viewed: zoom and pan, the page's colour maps with each
// image's map number, and the colour bar with its level drags.
#include "admin/pickers.h"
#include "display/dualimage.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "display/volumeimage.h"
#include "platform/messages.h"
#include "processing/imageviewdlg.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"
#include "store/palette.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace scint {

namespace {

// Turns menu items, the zoom box and mouse input into view settings of the page's objects, and
// redraws them. Menu actions are recorded as protocol steps and can be replayed from recorded
// lines; the zoom box and the colour bar record none here. An interactive pan spans several
// events: ImagePan stores the object and its step line, and EndPan records the final offsets. The
// colour maps sit in parallel tables of four names and contents, with ncolormaps telling how many
// are in use. The colour bar shows one of these maps, and its two levels pass through
// KeepColorBarLevels before they are shown or applied.
struct ZoomItem {
    // Start of the menu item's object name: "Zoom" with 125 gives Zoom125Menu.
    const char* prefix;
    int type;
    int zooms[7];
    // Runs parallel to zooms: entry i is the sub-code recorded for zooms[i], so the two lists must
    // keep the same order.
    int subcodes[7];
};

// The zoom steps of the three popups with their sub-codes (125 % and 175 % of the volume
// popups have sub-codes of their own, 15, 16 and 25, 26).
const ZoomItem kZoomItems[] = {
    {"Zoom", kDisplayImage, {100, 125, 150, 175, 200, 250, 300}, {1, 2, 3, 4, 5, 6, 7}},
    {"VolumeImageZoom", kDisplayVolumeImage, {100, 125, 150, 175, 200, 250, 300}, {10, 15, 11, 16, 12, 13, 14}},
    {"DualVolumeImageZoom", kDisplayDualVolumeImage, {100, 125, 150, 175, 200, 250, 300}, {20, 25, 21, 26, 22, 23, 24}},
};

// Offset that centres the shown part of a side of n matrix pixels at zoom z.
int ZoomOffset(int n, int z) { return std::max(0, static_cast<int>(std::trunc((n - n * 100.0 / z) * 0.5))); }

// The pan range of a side: offsets from 0 to this value keep the shown part on the matrix.
int PanLimit(int n, int z) { return n - static_cast<int>(std::trunc(n * 100.0 / std::max(z, 1) + 0.5)); }

// The pan offsets index the image's bitmap, which is the shown matrix: for an image shown at
// its matrix size that is the matrix, for one enlarged to its place on the page the offsets
// must be in the enlarged bitmap's pixels, or the zoomed part would not be the centre.
void PanMatrix(const Image& image, int& columns, int& rows) {
    columns = image.imwidth;
    rows = image.imheight;
    // A shown matrix without a size makes both sides come from GetOrgImsize, also when only one
    // was missing, so that the two always belong together.
    if (columns <= 0 || rows <= 0) image.GetOrgImsize(columns, rows);
}

}  // namespace

// ---------------------------------------------------------------- zoom

void TProcesWindow::SetImageZoom(QAction* sender) {
    const QString name = sender ? sender->objectName() : QString();
    int type = -1, zoom = 100, sub = 0;
    for (const ZoomItem& z : kZoomItems)
        for (int i = 0; i < 7; ++i)
            if (name == QStringLiteral("%1%2Menu").arg(QLatin1String(z.prefix)).arg(z.zooms[i])) {
                type = z.type;
                zoom = z.zooms[i];
                sub = z.subcodes[i];
            }
    // An unknown or missing sender leaves type at -1 and returns before a step is opened.
    if (type < 0) return;
    // The sub-code tells both the popup and the zoom: DualVolumeImageZoom150Menu records "1018
    // 21;" and the caption.
    RecordedStep step(QString::asprintf("1018 %d;", sub) + StepCaptionOf(sender));
    auto* image = dynamic_cast<Image*>(ReplayCheckedObject(type));
    if (!image) return;
    int columns = 0, rows = 0;
    PanMatrix(*image, columns, rows);
    image->zoom = zoom;
    // The menu zoom centres the view anew and drops an earlier pan. For 256 columns at 200 % half
    // the matrix is shown and the offset is 64; at 150 % it is 42, cut from 42.67.
    image->panx = ZoomOffset(columns, zoom);
    image->pany = ZoomOffset(rows, zoom);
    image->Show();
    step.Commit();
    InvalidatePage();
    EndFunction();
}

void TProcesWindow::ChangeImageZoom() {
    // The box holds tenths: 2.3 is 230 %, not the 229 % a truncated 2.3 x 100 would give.
    const int z = static_cast<int>(std::lround(ZoomSpinBox->value() * 10.0)) * 10;
    // z is a multiple of 10 here, so this stops zero and negative values before the divisions by z
    // below.
    if (z < 1) return;
    for (int type : {kDisplayImage, kDisplayVolumeImage, kDisplayDualVolumeImage})
        for (DisplayObject* o : displaymanager->GetObjectList(type)) {
            auto* image = dynamic_cast<Image*>(o);
            // The box acts on all marked objects of these types, where the menu changes a single
            // one.
            if (!image || !image->selectmark) continue;
            int columns = 0, rows = 0;
            PanMatrix(*image, columns, rows);
            image->zoom = z;
            // The shown part is cut to whole pixels before halving, so the result can differ by
            // one from ZoomOffset: 256 at 150 % gives (256 - 170) / 2 = 43. Below 100 % the
            // difference is negative and becomes 0.
            image->panx = std::max(0, (columns - columns * 100 / z) / 2);
            image->pany = std::max(0, (rows - rows * 100 / z) / 2);
            image->Show();
        }
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayRGBImage)) {
        auto* rgb = dynamic_cast<RGBImage*>(o);
        if (!rgb || !rgb->selectmark) continue;
        // For RGB images, and for the dual images below, only the zoom is set; no pan offset is
        // touched.
        rgb->zoom = z;
        rgb->Show();
    }
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayDualImage)) {
        auto* dual = dynamic_cast<DualImage*>(o);
        if (!dual || !dual->selectmark) continue;
        dual->zoom = z;
        dual->Show();
    }
    // The cursor and cine lists are rebuilt by the functions that need them.
    imagelist.clear();
    InvalidatePage();
}

void TProcesWindow::Resetzoom() {
    // A spin box sends no change signal when it is given the value it already has, so at 1.0 the
    // zoom has to be applied directly. Objects zoomed from the menu are reset this way too.
    if (ZoomSpinBox->value() == 1.0)
        ChangeImageZoom();
    else
        ZoomSpinBox->setValue(1.0);  // runs ChangeImageZoom
}

// ---------------------------------------------------------------- pan

void TProcesWindow::ImagePan(QAction* sender) {
    const QString name = sender ? sender->objectName() : QString();
    // A sender that is neither of the two volume items is taken as the plain image pan, sub-code
    // 0.
    int type = kDisplayImage, sub = 0;
    if (name == QLatin1String("VolumeImagePanMenu")) {
        type = kDisplayVolumeImage;
        sub = 1;
    } else if (name == QLatin1String("DualVolumeImagePanMenu")) {
        type = kDisplayDualVolumeImage;
        sub = 2;
    }
    const QString stepline = QString::asprintf("1019 %d;", sub) + StepCaptionOf(sender);
    if (ProtocolReplaying()) {
        // EndPan writes the object number and then the offsets, so the replay must settle the
        // object before it reads the pair.
        auto* image = dynamic_cast<Image*>(ReplayCheckedObject(type));
        if (!image) return;
        int ox = image->panx, oy = image->pany;
        if (ScanProtocolLine("%d %d", &ox, &oy) < 0) return;
        int columns = 0, rows = 0;
        PanMatrix(*image, columns, rows);
        // Offsets outside the matrix are refused, not clamped. For 256 columns at 200 % the range
        // is 0 to 128; below 100 % PanLimit is negative and only 0 passes.
        if (ox < 0 || oy < 0 || ox > std::max(0, PanLimit(columns, image->zoom)) || oy > std::max(0, PanLimit(rows, image->zoom))) {
            ReplayRangeError(QStringLiteral("pan offsets %1 %2").arg(ox).arg(oy));
            return;
        }
        image->panx = ox;
        image->pany = oy;
        image->Show();
        InvalidatePage();
        EndFunction();
        return;
    }
    // Interactively the object is the one whose popup is open; the step is recorded when the
    // right press ends the pan.
    auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(type, 1));
    // Without an object pan mode is never entered and nothing is left pending.
    if (!image) return;
    workimage = ObjectHandle(image);
    pendingobject_ = ObjectHandle(image);
    // The pan ends in a later event, so the step line is kept as text and the step itself is
    // opened in EndPan.
    pendingstep_ = stepline;
    // Offsets and limits are taken once at the start, at the zoom the image has now.
    panoffset = QPoint(image->panx, image->pany);
    int columns = 0, rows = 0;
    PanMatrix(*image, columns, rows);
    panlimit = QPoint(PanLimit(columns, image->zoom), PanLimit(rows, image->zoom));
    panmode = true;
}

void TProcesWindow::EndPan() {
    auto* image = workimage.as<Image>();
    const int number = displaymanager->ObjectNumber(pendingobject_.get());
    // Records only if the image still exists, is still on the page and is the one the pan began
    // on. Otherwise the pan ends without a step.
    if (image && number > 0 && pendingobject_.get() == image) {
        RecordedStep step(pendingstep_);
        RecordProtocolLine(QString::number(number));
        // Only the final offsets are written, so one pan is one step however many moves it took.
        RecordProtocolLine(QString::asprintf("%d %d", image->panx, image->pany));
        step.Commit();
    }
    // The pan state is cleared whether or not a step was recorded, so the window cannot stay in
    // pan mode.
    workimage = ObjectHandle();
    pendingobject_ = ObjectHandle();
    panmode = false;
    SetMouseCursor(Qt::ArrowCursor);
}

// ---------------------------------------------------------------- the page's colour maps

void TProcesWindow::SelectOneColormap(QAction* sender) { SelectColormaps(sender, 1); }
void TProcesWindow::SelectTwoColormaps(QAction* sender) { SelectColormaps(sender, 2); }
void TProcesWindow::SelectFourColormaps(QAction* sender) { SelectColormaps(sender, 4); }

void TProcesWindow::SelectColormaps(QAction* sender, int n) {
    if (palette) palette->Open();
    // The menu handlers pass 1, 2 or 4; any other count would be recorded under the code for four.
    const int code = n == 1 ? 1130 : n == 2 ? 1131 : 1133;
    RecordedStep step(QStringLiteral("%1;").arg(code) + StepCaptionOf(sender));
    if (ProtocolReplaying()) {
        // The replay takes the names from the recorded lines and shows no dialog. If a name cannot
        // be read, the step stays uncommitted.
        if (!SetColorMaps(n)) return;
    } else {
        bool applied = false;
        QStringList chosen;
        // The replay reads as many names as the item asks for, so exactly that many are taken.
        TSelectColormapDlg dlg(this, [&](const QStringList& names) {
            // A wrong count changes neither applied nor chosen, so an earlier valid choice in the
            // same dialog still stands.
            if (names.size() != n) {
                ShowMessage(n == 1 ? QStringLiteral("Select one color map") : QStringLiteral("Select %1 color maps").arg(n));
                return;
            }
            SetColormapsByName(names);
            chosen = names;
            applied = true;
        });
        dlg.setWindowTitle(n == 1 ? QStringLiteral("Select one color map")
                                  : n == 2 ? QStringLiteral("Select two color maps") : QStringLiteral("Select four color maps"));
        dlg.exec();
        if (palette) palette->Open();
        // Closing the dialog without applying ends the function with the step uncommitted.
        if (!applied) {
            EndFunction();
            return;
        }
        // The picker records every name as it is chosen, also those cleared again: the step
        // keeps the names that were applied.
        ProtocolState& state = protocolstate();
        // Keeps the first line, which is the step line, and puts the applied names after it. If A
        // and B were chosen, cleared and replaced by C and D, the step holds its first line, C and
        // D. The test for an empty list guards first().
        if (state.stepopen && !state.steplines.isEmpty()) state.steplines = QStringList{state.steplines.first()} + chosen;
    }
    displaymanager->Refresh();
    ColorBar->update();
    step.Commit();
    InvalidatePage();
    EndFunction();
}

bool TProcesWindow::SetColorMaps(int n) {
    if (palette) palette->Open();
    for (int k = 1; k <= n; ++k) {
        QString name;
        // A failed read returns at once: the maps before k are already replaced, but ncolormaps is
        // still the old count.
        if (!ReadProtocolText(&name)) return false;
        colormapname[static_cast<size_t>(k - 1)] = name;
        // GetPalette gives 0 for a name it has found. For any other result the slot keeps its
        // earlier contents under the new name.
        if (palette && palette->GetPalette(name) == 0) {
            ColorMapData map{};
            palette->GetPaletteContent(map.data());
            colormaptable[static_cast<size_t>(k - 1)] = map;
        }
        // The display manager numbers maps from 1, the tables here from 0.
        displaymanager->SetColorMap(k, colormaptable[static_cast<size_t>(k - 1)]);
    }
    // Names beyond the new count are emptied: with n = 2 these are entries 2 and 3.
    for (int k = n; k < 4; ++k) colormapname[static_cast<size_t>(k)].clear();
    ncolormaps = n;
    // The window and its display manager each hold the count, and the two must be changed
    // together.
    displaymanager->ncolormaps = n;
    displaymanager->Refresh();
    // The bar returns to the first map, because the one it showed may lie beyond the new count.
    colorbarmap = 0;
    colorbartable = colormaptable[0];
    ColorBar->update();
    return true;
}

void TProcesWindow::SetColormapsByName(const QStringList& names) {
    // An empty list gives n = 1 but the loop below does not run, so the first map stays as it is.
    // Names after the fourth are ignored.
    const int n = std::clamp(static_cast<int>(names.size()), 1, 4);
    for (int k = 1; k <= n && k <= names.size(); ++k) {
        const QString& name = names[k - 1];
        // A name the table lacks leaves the palette's previous map, which is then taken.
        if (palette) palette->GetPalette(name);
        // Starts from the slot's present contents, which are kept when there is no palette to read
        // from.
        ColorMapData map = colormaptable[static_cast<size_t>(k - 1)];
        if (palette) palette->GetPaletteContent(map.data());
        SetWindowColorMap(k, map, name);
    }
    ncolormaps = n;
    displaymanager->ncolormaps = n;
    colorbarmap = 0;
    colorbartable = colormaptable[0];
    ColorBar->update();
}

void TProcesWindow::SetOneColormap(const QString& a) { SetColormapsByName({a}); }
void TProcesWindow::SetTwoColormaps(const QString& a, const QString& b) { SetColormapsByName({a, b}); }
void TProcesWindow::SetThreeColormaps(const QString& a, const QString& b, const QString& c) { SetColormapsByName({a, b, c}); }
void TProcesWindow::SetFourColormaps(const QString& a, const QString& b, const QString& c, const QString& d) {
    SetColormapsByName({a, b, c, d});
}

// ---------------------------------------------------------------- map numbers of objects

void TProcesWindow::SetImageColormap(QAction* sender, int k) {
    RecordedStep step(QStringLiteral("1030 %1;").arg(k) + StepCaptionOf(sender));
    const bool replaying = ProtocolReplaying();
    const int type = displaymanager->GetObjectType();
    if (type < 0) {
        if (!replaying) EndFunction();  // a bad replayed number has stopped the replay
        return;
    }
    // k counts from 1 and must be one of the maps in use; a higher number would point at a slot
    // the page has not set.
    if (k < 1 || k > ncolormaps) {
        ReplayRangeError(QStringLiteral("colour map %1 of %2").arg(k).arg(ncolormaps));
        return;
    }
    if (auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW())) {
        image->SetColorMapNbr(k);
        image->Show();
    }
    step.Commit();
    InvalidatePage();
    EndFunction();
}

void TProcesWindow::SetDualColormap(QAction* sender, int component, int k) {
    // The sub-code carries the component as well: map 3 is recorded as 3 for the first component
    // and as 7 for the second.
    RecordedStep step(QStringLiteral("1031 %1;").arg(component == 1 ? k : k + 4) + StepCaptionOf(sender));
    const bool replaying = ProtocolReplaying();
    const int type = displaymanager->GetObjectType();
    if (type < 0) {
        if (!replaying) EndFunction();  // a bad replayed number has stopped the replay
        return;
    }
    if (k < 1 || k > ncolormaps) {
        ReplayRangeError(QStringLiteral("colour map %1 of %2").arg(k).arg(ncolormaps));
        return;
    }
    DisplayObject* object = displaymanager->GetObjectW();
    // Both the class and the reported object type must agree before the object is changed; the
    // same holds for the volume branch.
    if (auto* dual = dynamic_cast<DualImage*>(object); dual && type == kDisplayDualImage) {
        if (component == 1)
            dual->SetColorMapNbr(k);
        else
            dual->SetColorMapNbr2(k);
        dual->Show();
    } else if (auto* dv = dynamic_cast<DualVolumeImage*>(object); dv && type == kDisplayDualVolumeImage) {
        if (component == 1)
            dv->SetColorMapNbr(k);
        else
            dv->SetColorMapNbr2(k);
        dv->Show();
    }
    step.Commit();
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- colour bar

void TProcesWindow::ChangeColormap() {
    // Steps to the next map in use and wraps to the first: with two maps it goes 0, 1, 0. With one
    // map it stays at 0.
    colorbarmap = colorbarmap + 1 >= ncolormaps ? 0 : colorbarmap + 1;
    colorbartable = colormaptable[static_cast<size_t>(colorbarmap)];
    ColorBar->update();
}

// Brings the levels into range. For CT each is clamped by itself, so lower may exceed upper.
// Otherwise they stay at least 1 apart and the moved level gives way: upper dragged to 20 against
// a lower of 30 ends at 31.
ColorBarRange KeepColorBarLevels(int upper, int lower, bool uppermoved, bool ct) {
    ColorBarRange r;
    if (ct) {
        r.upper = std::clamp(upper, 0, kMaxLevelPercent);
        r.lower = std::clamp(lower, 0, 99);
    } else if (uppermoved) {
        // The resting level is clamped first and leaves room for the other, so the bounds of the
        // second clamp are in order, as std::clamp requires.
        r.lower = std::clamp(lower, 0, kMaxLevelPercent - 1);
        r.upper = std::clamp(upper, r.lower + 1, kMaxLevelPercent);
    } else {
        r.upper = std::clamp(upper, 1, kMaxLevelPercent);
        r.lower = std::clamp(lower, 0, r.upper - 1);
    }
    return r;
}

// Looks at the marked objects that use the bar's map and counts their parts, and how many of these
// are CT. The answer decides whether the levels may cross in KeepColorBarLevels.
bool TProcesWindow::ColorBarActsOnCTOnly() const {
    const int m = colorbarmap + 1;
    int parts = 0, ct = 0;
    auto part = [&](bool onmap, int kind) {
        if (!onmap) return;
        ++parts;
        ct += kind == kKindCT;
    };
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayImage))
        if (auto* image = dynamic_cast<Image*>(o); image && image->selectmark) part(image->colormapnbr == m, image->kind);
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayDualImage))
        if (auto* dual = dynamic_cast<DualImage*>(o); dual && dual->selectmark) {
            part(dual->colormapnbr == m, dual->kind);
            // A dual image with both components on the bar's map counts once, by its first
            // component. Dual volume images below count each component.
            part(dual->colormapnbr != m && dual->colormapnbr2 == m, dual->kind2);
        }
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayRGBImage))
        if (auto* rgb = dynamic_cast<RGBImage*>(o); rgb && rgb->selectmark) part(true, kKindOther);
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayVolumeImage))
        if (auto* volume = dynamic_cast<VolumeImage*>(o); volume && volume->selectmark) part(volume->colormapnbr == m, volume->kind);
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayDualVolumeImage))
        if (auto* dual = dynamic_cast<DualVolumeImage*>(o); dual && dual->selectmark) {
            part(dual->colormapnbr == m, dual->kind);
            part(dual->colormapnbr2 == m, dual->kind2);
        }
    // With nothing marked on this map the answer is false, and the levels keep their distance.
    return parts > 0 && ct == parts;
}

void TProcesWindow::ShowColorBarLevels() {
    UpperLevelText->setText(QString::asprintf("%d", upperlevel));
    LowerLevelText->setText(QString::asprintf("%d", lowerlevel));
}

void TProcesWindow::ColorBarFollowsImage(const Image& image) {
    // An image on another map leaves the bar's levels alone.
    if (image.colormapnbr != colorbarmap + 1) return;
    const ImageViewLevels l = ImageViewLevels::From(image.kind, image.GetImageMax(), image.upperlevel, image.lowerlevel);
    // The percentages are rounded to whole numbers, 49.6 to 50. Passing true means that levels
    // which meet are parted by raising the upper one.
    const ColorBarRange r = KeepColorBarLevels(static_cast<int>(std::lround(l.upperpercent)),
                                               static_cast<int>(std::lround(l.lowerpercent)), true, image.kind == kKindCT);
    upperlevel = r.upper;
    lowerlevel = r.lower;
    ShowColorBarLevels();
}

void TProcesWindow::ColorBarMouseDown(Qt::MouseButton button, int x) {
    if (button != Qt::LeftButton) return;
    // The right half of the bar takes the upper level, the left half and the exact middle the
    // lower. The wheel uses the same two flags.
    upperleveldrag = x > ColorBar->width() / 2;
    lowerleveldrag = !upperleveldrag;
    if (upperleveldrag)
        upperlastx = x;
    else
        lowerlastx = x;
}

void TProcesWindow::ColorBarMouseMove(Qt::MouseButtons buttons, int x) {
    if (!(buttons & Qt::LeftButton)) return;
    // Past either end of the bar the drag holds there, and a way back starts moving the level
    // again at once.
    x = std::clamp(x, 0, ColorBar->width() - 1);
    if (upperleveldrag) {
        // One pixel is one percent, counted from the last event: moving from 150 to 153 adds 3.
        upperlevel += x - upperlastx;
        upperlastx = x;
    } else if (lowerleveldrag) {
        lowerlevel += x - lowerlastx;
        lowerlastx = x;
    }
    // The clamped result is written back, so no overshoot builds up past a limit and a move back
    // acts at once.
    const ColorBarRange r = KeepColorBarLevels(upperlevel, lowerlevel, upperleveldrag, ColorBarActsOnCTOnly());
    upperlevel = r.upper;
    lowerlevel = r.lower;
    ShowColorBarLevels();
    // Must follow the clamping, so that the levels are in range when it runs.
    SetNMWindow();
}

void TProcesWindow::ColorBarMouseWheel(int wheelDelta) {
    if (upperleveldrag)
        upperlevel += wheelDelta / 100;
    else if (lowerleveldrag)
        lowerlevel += wheelDelta / 100;
    const ColorBarRange r = KeepColorBarLevels(upperlevel, lowerlevel, upperleveldrag, ColorBarActsOnCTOnly());
    upperlevel = r.upper;
    lowerlevel = r.lower;
    ShowColorBarLevels();
    SetNMWindow();
}

void TColorBar::mousePressEvent(QMouseEvent* e) {
    window_->ColorBarMouseDown(e->button(), static_cast<int>(e->position().x()));
}

void TColorBar::mouseMoveEvent(QMouseEvent* e) {
    window_->ColorBarMouseMove(e->buttons(), static_cast<int>(e->position().x()));
}

// Qt delivers a press before the double click, so the first click has also chosen which level a
// drag or the wheel moves.
void TColorBar::mouseDoubleClickEvent(QMouseEvent*) { window_->ChangeColormap(); }

void TColorBar::wheelEvent(QWheelEvent* e) {
    window_->ColorBarMouseWheel(e->angleDelta().y());
    // Accepting the event keeps it from passing to the parent widget, which could scroll with it.
    e->accept();
}

}  // namespace scint
