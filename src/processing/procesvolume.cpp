// Volume and CT views of the processing window: inserting one, three or fused volume views,
// their viewing mode, slab width and frame labels, CT windows from the ini file, the blend
// weight of fused views, the XY cursor and the linking of the selected views to the cursor
// view, slice-position marks, the cine of the rotating projections and the alignment of the
// second volume of fused views.
#include "admin/selectiondialogs.h"
#include "display/dualimage.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/volumeimage.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "processing/currentwindow.h"
#include "processing/processwindow.h"
#include "processing/volumelinking.h"
#include "protocol/datafilelist.h"
#include "protocol/functiontable.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <array>

namespace scint {

namespace {

// These types serve both as the filter of the catalogue that a replay reads from and as the choice
// the pickers offer, so a type added here reaches the single, triple and fused views at once.
const QList<int> kVolumeTypes = {DatasetTypeCode::Tomographic, DatasetTypeCode::GatedTomographic};

// The position of a name is the mode number passed to SetViewingMode, so the order carries
// meaning: the third name, coronal, gives mode 2. The literal count 5 in SetVolumeImageViewingMode
// must grow with the list.
const char* const kVolumeModeItems[] = {"SelectVolumeImageTransversalMenu", "SelectVolumeImageSagitalMenu",
                                        "SelectVolumeImageCoronalMenu", "SelectVolumeImageMIPMenu",
                                        "SelectVolumeImageIPMenu"};
// Positions are mode numbers here too. Fused views have no IP entry, hence the separate list and
// the count 4 at its use.
const char* const kDualVolumeModeItems[] = {"SelectDualVolumeImageTransversalMenu", "SelectDualVolumeImageSagitalMenu",
                                            "SelectDualVolumeImageCoronalMenu", "SelectDualVolumeImageMIPMenu"};
// Slab widths in pixels, picked by the number in the item's name less one:
// VolumeImageSliceWidth3Menu gives element 2, 10 pixels. The binding loop to 6 and the count 6 in
// the setter must match this length.
constexpr int kVolumeSliceWidths[] = {1, 5, 10, 25, 50, 100};
// The fused views have their own, shorter scale: item 4 means 20 pixels here but 25 in the list
// above, so the two cannot be shared.
constexpr int kDualVolumeSliceWidths[] = {1, 5, 10, 20};
// Runs parallel to kAlphaItems: the index of the item's name is the index of its weight, so both
// lists must keep the same order and length.
constexpr double kAlphaValues[] = {0.0, 0.25, 0.5, 0.75, 1.0};
const char* const kAlphaItems[] = {"DualVolumeImageAlpha0Menu", "DualVolumeImageAlpha25Menu", "DualVolumeImageAlpha50Menu",
                                   "DualVolumeImageAlpha75Menu", "DualVolumeImageAlpha100Menu"};

// The four CT-window families: the submenu (whose action the replay runs), the prefix of its
// items, the display type of the object and the sub-code.
struct CTFamily {
    const char* submenu;
    const char* prefix;
    // Tells GetObjectW which kind of object to find and also picks the branch of the switch in
    // SelectCTWindow.
    int type;
    // Selects the row of function 1040 from which the recorded step line is built.
    int subcode;
};
// CTFamilyOf walks this table from the fixed index 3 downwards, so a fifth row would go unseen
// until that start is raised.
constexpr CTFamily kCTFamilies[] = {
    {"CTWindowsMenu", "CTWindow", kDisplayImage, 0},
    {"DualImageCTWindowsMenu", "DualImageCTWindow", kDisplayDualImage, 1},
    {"VolumeImageCTWindowsMenu", "VolumeImageCTWindow", kDisplayVolumeImage, 2},
    {"DualVolumeImageCTWindowsMenu", "DualVolumeImageCTWindow", kDisplayDualVolumeImage, 3},
};

// Accepts the submenu's own name as well as a numbered item: "VolumeImageCTWindow2" and
// "VolumeImageCTWindowsMenu" both lead to the third row. The result points into the constant
// table, so it needs no freeing; a name of no family gives null.
const CTFamily* CTFamilyOf(const QString& name) {
    // Longest prefixes first: "CTWindow" is a suffix of the others.
    for (int i = 3; i >= 0; --i) {
        const CTFamily& f = kCTFamilies[i];
        if (name == QLatin1String(f.submenu) || name.startsWith(QLatin1String(f.prefix))) return &f;
    }
    return nullptr;
}

// The comparison is exact and case-sensitive. A null sender reaches this as an empty name and
// yields -1, on which the callers return before they open a step.
int IndexOf(const QString& name, const char* const* items, int count) {
    for (int i = 0; i < count; ++i)
        if (name == QLatin1String(items[i])) return i;
    return -1;
}

// An action shows a tick only when it is checkable, so that is switched on first. A null item is
// accepted, as a setting may be run without a menu action.
void Check(QAction* item) {
    if (!item) return;
    item->setCheckable(true);
    item->setChecked(true);
}

// The wheel over the alpha track bar sets the weight in finer steps than the bar's own.
class AlphaWheelFilter : public QObject {
public:
    // The filter is made a child of the track bar, so Qt deletes it together with the bar. The
    // window pointer is only borrowed.
    AlphaWheelFilter(QObject* parent, TProcesWindow* w) : QObject(parent), w_(w) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Wheel) {
            // Returning true after this call ends the event here. If it went on to the slider, the
            // slider's own wheel step would change the value a second time.
            w_->AlphaTrackBarMouseWheel(static_cast<QWheelEvent*>(e)->angleDelta().y());
            return true;
        }
        return QObject::eventFilter(o, e);
    }

private:
    TProcesWindow* w_;
};

}  // namespace

// ---------------------------------------------------------------- binding

void TProcesWindow::BindVolumeFunctions() {
    // One handler serves several menu items and tells them apart by the sender's object name, so
    // renaming an action means changing both the list here and the comparison in its handler.
    auto bind = [this](const QString& name, std::function<void(QAction*)> f) { BindMenuItem(MenuItem(name), std::move(f)); };
    for (const char* n : {"InsertVolumeImageMenu", "InsertVolumeImageWithMIPMenu", "InsertVolumeImageWithIPMenu"})
        bind(QLatin1String(n), [this](QAction* s) { InsertVolumeImage(s); });
    for (const char* n : {"Insert3VolumeImages_256Menu", "Insert3VolumeImages_384Menu", "Insert3VolumeImages_512Menu"})
        bind(QLatin1String(n), [this](QAction* s) { Insert3VolumeImages(s); });
    for (const char* n : {"InsertDualVolumeImagesMenu", "InsertDualVolumeImagesWithMIPMenu"})
        bind(QLatin1String(n), [this](QAction* s) { InsertDualVolumeImages(s); });
    for (const char* n : {"Insert3DualVolumeImages_256Menu", "Insert3DualVolumeImages_384Menu"})
        bind(QLatin1String(n), [this](QAction* s) { Insert3DualVolumeImages(s); });
    for (const char* n : kVolumeModeItems) bind(QLatin1String(n), [this](QAction* s) { SetVolumeImageViewingMode(s); });
    for (const char* n : kDualVolumeModeItems) bind(QLatin1String(n), [this](QAction* s) { SetDualVolumeImageViewingMode(s); });
    for (int i = 1; i <= 6; ++i)
        bind(QStringLiteral("VolumeImageSliceWidth%1Menu").arg(i), [this](QAction* s) { SetVolumeImageSliceWidthInPixels(s); });
    for (int i = 1; i <= 4; ++i)
        bind(QStringLiteral("DualVolumeImageSliceWidth%1Menu").arg(i),
             [this](QAction* s) { SetDualVolumeImageSliceWidthInPixels(s); });
    bind(QStringLiteral("VolumeImageIntervalMenu"), [this](QAction* s) { SetVolumeImageInterval(s); });
    bind(QStringLiteral("VolumeImageSliceMenu"), [this](QAction* s) { SetVolumeImageSlice(s); });
    for (const CTFamily& f : kCTFamilies) {
        // The submenu's own action is what a replayed step runs.
        bind(QLatin1String(f.submenu), [this](QAction* s) { SelectCTWindow(s); });
        // Items are numbered from 1 and named prefix plus number, as in "CTWindow1".
        // SelectCTWindow finds the family back through that prefix, and nCTWindows() sets how many
        // items are bound.
        for (int i = 1; i <= nCTWindows(); ++i)
            bind(QStringLiteral("%1%2").arg(QLatin1String(f.prefix)).arg(i), [this](QAction* s) { SelectCTWindow(s); });
    }
    for (const char* n : kAlphaItems) bind(QLatin1String(n), [this](QAction* s) { SetDualVolumeImageAlphaValue(s); });
    for (const char* n : {"ShowImageXYCursorMenu", "ShowDualImageXYCursorMenu", "ShowVolumeImageXYCursorMenu",
                          "ShowDualVolumeImageXYCursorMenu"})
        bind(QLatin1String(n), [this](QAction* s) { SetResetXYCursor(s); });
    for (const char* n : {"VolumeImageSlicepositionOnOffMenu", "DualVolumeImageSlicepositionOnOffMenu"})
        bind(QLatin1String(n), [this](QAction* s) { SlicePositionOnOff(s); });
    bind(QStringLiteral("MIPTimerOnOffMenu"), [this](QAction* s) { VolumeImageMIPTimerOnOff(s); });
    bind(QStringLiteral("DualVolumeMIPImageTimerOnOffMenu"), [this](QAction* s) { DualVolumeMIPImageTimerOnOff(s); });
    bind(QStringLiteral("SelectDualVolumeImageAlignMenu"), [this](QAction* s) { AlignDualVolumeImages(s); });

    AlphaTrackBar->setEnabled(true);
    // valueChanged also fires when code sets the bar, not just when the user drags it;
    // AlphaTrackBarMouseWheel therefore blocks the signal while it moves the bar.
    connect(AlphaTrackBar, &QSlider::valueChanged, this, [this] { ChangeAlphaValue(); });
    AlphaTrackBar->installEventFilter(new AlphaWheelFilter(AlphaTrackBar, this));
    // The ticks are only connected here. The on/off handlers start and stop the two timers, and
    // each tick acts on the view that its handler stored beforehand.
    connect(MIPImageTimer, &QTimer::timeout, this, [this] { MIPImageTimerTimer(); });
    connect(DualVolumeMIPImageTimer, &QTimer::timeout, this, [this] { DualVolumeMIPImageTimerTimer(); });
}

// ---------------------------------------------------------------- inserting views

void TProcesWindow::InsertVolumeImage(QAction* sender) {
    const QString name = sender ? sender->objectName() : QString();
    // A missing sender or a name other than the two compared gives option 0, the plain view.
    const int option = name == QLatin1String("InsertVolumeImageWithMIPMenu") ? 1
                       : name == QLatin1String("InsertVolumeImageWithIPMenu") ? 2
                                                                              : 0;
    datasetlist.clear();
    // The state is kept from the start of the function, because the later branches must know
    // whether the step began as a replay and not what the protocol is doing by then.
    const bool replaying = ProtocolReplaying();
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    if (!current().backend) return;
    Dataset catalogue(*current().backend, kVolumeTypes);
    if (replaying) {
        // A replay takes the file names from the protocol instead of a dialog, looked up in a
        // catalogue limited to the volume types. Returning here leaves the step uncommitted.
        if (!GetDataFileNameList2(catalogue, studyid, &datasetlist) || datasetlist.isEmpty()) return;
    } else {
        TSelectOrderedDatasetsDlg dlg(this, kVolumeTypes, &datasetlist, 0);
        dlg.exec();
        if (datasetlist.isEmpty()) return;
    }
    bool noroom = false;
    for (const QString& path : datasetlist) {
        QString error;
        // A file that cannot be opened is reported, if there is a reason to give, and skipped, so
        // the other files of the choice still get their views.
        std::unique_ptr<VolumeImage> view = VolumeImage::Open(displaymanager.get(), path, option, &error);
        if (!view) {
            if (!error.isEmpty()) ShowMessage(error);
            continue;
        }
        // The plain pointer is taken before PlaceObject, which receives the unique_ptr by
        // reference and may empty it. From there on the view is used only through this pointer,
        // and only when it was placed.
        VolumeImage* shown = view.get();
        if (displaymanager->PlaceObject(view) != 0) {
            noroom = true;
            break;
        }
        shown->Read(-1);
        // Opens the view at its middle frame: 64 frames give frame 32. A single frame would give 0
        // by integer division, so the lower limit of 1 keeps the number valid, as frames count
        // from 1.
        int middle = std::max(1, shown->nframes / 2);
        // In a gated volume the middle of all frames can fall in any interval, so the user gets
        // the middle slice of the first one: with 40 slices in each of 8 intervals that is frame
        // 20, not 160. A replay stays with half of all frames.
        if (!replaying && shown->Header().type == DatasetTypeCode::GatedTomographic)
            middle = std::max(1, shown->slicesperinterval / 2);
        shown->Read(middle);
        shown->Close();
        shown->Show();
    }
    InvalidatePage();
    // A full page ends a replay with a message and no commit, since later steps may count on the
    // missing view. When the user works by hand, the views already placed stay and the step is
    // committed.
    if (noroom && replaying) {
        ShowMessage(QStringLiteral("No room for image on display"));
        StopProtocol();
        return;
    }
    step.Commit();
    EndFunction();
}

// Three orthogonal views of one volume at display width b; returns how many were placed.
static int PlaceThreeViews(TProcesWindow& w, const QString& path, int b) {
    DisplayManager& page = *w.displaymanager;
    std::array<VolumeImage*, 3> views{};
    int made = 0;
    // The same file is opened once for each view, so every view has its own frame, mode and
    // cursor. A failed open or a full page ends the loop, and the code below copes with one or two
    // views.
    for (int k = 0; k < 3; ++k) {
        QString error;
        std::unique_ptr<VolumeImage> view = VolumeImage::Open(&page, path, 0, &error);
        if (!view) {
            if (!error.isEmpty()) ShowMessage(error);
            break;
        }
        view->Read(-1);
        int columns = 1, rows = 1;
        view->GetOrgImsize(columns, rows);
        // Keeps the proportions of the matrix and rounds the height up to a multiple of 8: at
        // width 256, a matrix of 128 columns and 99 rows gives 198, which becomes 200. The lower
        // limits of 1 avoid a division by zero and a zero height.
        const int h = ((b * std::max(rows, 1) / std::max(columns, 1)) + 7) / 8 * 8;
        view->SetSize(b, h);
        VolumeImage* shown = view.get();
        if (page.PlaceObject(view) != 0) break;
        // At 512 the transverse view sits between sagittal and coronal.
        static constexpr int kModes512[] = {kViewSagittal, kViewTransverse, kViewCoronal};
        // Below 512 the loop counter itself is the mode, so the first view is the one that leads.
        // At 512 the table changes the order and the leader moves to the second place, which the
        // code after the loop has to follow.
        shown->SetViewingMode(b < 512 ? k : kModes512[k]);
        // LinkedList collects only selected views, so without this mark the new views would not
        // follow the cursor.
        shown->selectmark = 1;
        shown->Close();
        shown->Show();
        views[static_cast<size_t>(made++)] = shown;
    }
    if (made == 0) return 0;
    VolumeImage* cursorview = nullptr;
    if (b < 512) {
        // The position marks go on the views that follow; the leading view at index 0 shows the
        // cursor instead.
        for (int k = 1; k < made; ++k) {
            views[static_cast<size_t>(k)]->sliceticks = 1;
            views[static_cast<size_t>(k)]->Show();
        }
        cursorview = views[0];
    } else {
        // At 512 the leader is index 1, so the outer two get the marks. If only one view found
        // room there is no leader, and the window's work image, scroll bar and cursor point stay
        // as they were.
        views[0]->sliceticks = 1;
        views[0]->Show();
        if (made == 3) {
            views[2]->sliceticks = 1;
            views[2]->Show();
        }
        if (made >= 2) cursorview = views[1];
    }
    if (cursorview) {
        // The work image must be set before the caller rebuilds the linked list, because
        // LinkedList leaves this view out as the leader and takes the cursor mode from it.
        w.workimage = ObjectHandle(cursorview);
        w.framescrollimage = ObjectHandle(cursorview);
        // The view opened with its cursor at the middle of the matrix, which the display size
        // has since left behind: it starts at the middle of the view, where the other views cut.
        cursorview->cursorx = cursorview->width / 2;
        cursorview->cursory = cursorview->height / 2;
        cursorview->ShowXYcursor();
        cursorview->ShowFrameScrollBar();
        // MoveLinkedViews reads the window's copy of the cursor point, so it is taken after the
        // cursor has been moved to the middle.
        w.xycursor = QPoint(cursorview->cursorx, cursorview->cursory);
    }
    return made;
}

void TProcesWindow::Insert3VolumeImages(QAction* sender) {
    const QString name = sender ? sender->objectName() : QString();
    // The display width comes from the item's name; a name with neither 512 nor 384, or no sender
    // at all, gives 256.
    const int b = name.contains(QLatin1String("_512")) ? 512 : name.contains(QLatin1String("_384")) ? 384 : 256;
    current().CurStudyID = studyid;
    QString path;
    {
        TSelectDatasetDlg dlg(this, kVolumeTypes, &path);
        if (dlg.NeedsShow()) dlg.exec();
    }
    if (path.isEmpty()) return;
    // The order matters: placing sets the leader and cursor point, the list then gathers the
    // selected views around that leader, and the update moves them to the slices the cursor cuts.
    PlaceThreeViews(*this, path, b);
    GetVolumeImageList();
    UpdateVolumeImages();
    InvalidatePage();
}

// The same sequence for a path that is already known, without a picker and at the fixed width of
// 256.
void TProcesWindow::ShowVolumeViews(const QString& path) {
    PlaceThreeViews(*this, path, 256);
    GetVolumeImageList();
    UpdateVolumeImages();
}

// The two datasets of fused views: pairs of SPECT and CT paths from the picker or the replay.
static QStringList PickSpectAndCT(TProcesWindow* w, int required) {
    // The result is one flat list in which the even places hold SPECT and the odd places CT. It
    // can be empty or contain empty entries, so callers check both paths before opening a view.
    QStringList paths;
    {
        TSelectStudyDatasetDlg dlg(w, required, kVolumeTypes, &paths);
        // When the dialog is complete on construction, it is not opened and the paths stand as
        // filled in. Otherwise it runs in a replay too, only without the title meant for the user.
        if (!dlg.complete && !ProtocolReplaying()) {
            dlg.setWindowTitle(QStringLiteral("Select SPECT and then CT dataset"));
            dlg.exec();
        } else if (!dlg.complete) {
            dlg.exec();
        }
    }
    return paths;
}

void TProcesWindow::InsertDualVolumeImages(QAction* sender) {
    const bool mip = sender && sender->objectName() == QLatin1String("InsertDualVolumeImagesWithMIPMenu");
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const QStringList paths = PickSpectAndCT(this, 0);
    // Steps through the list in pairs; a last path without a partner is left out, so five paths
    // give two views.
    for (int i = 0; i + 1 < paths.size(); i += 2) {
        if (paths[i].isEmpty() || paths[i + 1].isEmpty()) continue;
        QString error;
        std::unique_ptr<DualVolumeImage> view = DualVolumeImage::Open(displaymanager.get(), paths[i], paths[i + 1], mip ? 1 : 0, &error);
        if (!view) {
            if (!error.isEmpty()) ShowMessage(error);
            continue;
        }
        DualVolumeImage* shown = view.get();
        if (displaymanager->PlaceObject(view) != 0) continue;
        shown->Read(-1);
        shown->Read(std::max(1, shown->nframes / 2));
        shown->Close();
        shown->Show();
    }
    InvalidatePage();
    if (paths.size() >= 2) step.Commit();
    EndFunction();
}

void TProcesWindow::Insert3DualVolumeImages(QAction* sender) {
    const bool wide = sender && sender->objectName() == QLatin1String("Insert3DualVolumeImages_384Menu");
    const int b = wide ? 384 : 256;
    // The sub-code is set before the step line is built on the next line: 7 for the 256 layout and
    // 8 for the 384 one.
    engine_->subcode = wide ? 8 : 7;
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    const QStringList paths = PickSpectAndCT(this, 2);
    std::array<DualVolumeImage*, 3> views{};
    int made = 0;
    if (paths.size() == 2 && !paths[0].isEmpty() && !paths[1].isEmpty()) {
        for (int k = 0; k < 3; ++k) {
            QString error;
            std::unique_ptr<DualVolumeImage> view = DualVolumeImage::Open(displaymanager.get(), paths[0], paths[1], 0, &error);
            if (!view) {
                if (!error.isEmpty()) ShowMessage(error);
                break;
            }
            view->Read(-1);
            int columns = 1, rows = 1;
            view->GetOrgImsize(columns, rows);
            view->SetSize(b, ((b * std::max(rows, 1) / std::max(columns, 1)) + 7) / 8 * 8);
            DualVolumeImage* shown = view.get();
            if (displaymanager->PlaceObject(view) != 0) break;
            shown->SetViewingMode(k);
            shown->selectmark = 1;
            shown->Close();
            shown->Show();
            views[static_cast<size_t>(made++)] = shown;
        }
    }
    // One placed view is enough to keep the step. The first view leads, and it becomes the work
    // image before the list is rebuilt, so that the list holds just the followers.
    if (made > 0) {
        for (int k = 1; k < made; ++k) {
            views[static_cast<size_t>(k)]->sliceticks = 1;
            views[static_cast<size_t>(k)]->Show();
        }
        workimage = ObjectHandle(views[0]);
        framescrollimage = ObjectHandle(views[0]);
        views[0]->ShowXYcursor();
        views[0]->ShowFrameScrollBar();
        xycursor = QPoint(views[0]->cursorx, views[0]->cursory);
        GetDualVolumeImageList();
        step.Commit();
    }
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- view settings

// The selected view of the given kind takes the mode the menu item names.
template <typename View>
static void SetViewingMode(TProcesWindow& w, QAction* sender, const char* const* items, int count, int type) {
    // A sender outside the list stops here, before a tick is set or a step opened.
    const int mode = IndexOf(sender ? sender->objectName() : QString(), items, count);
    if (mode < 0) return;
    Check(sender);
    RecordedStep step(w.StepLineOf(sender));
    // The cast guards against an object of another kind as well as against none; in both cases the
    // step ends uncommitted.
    auto* view = dynamic_cast<View*>(w.displaymanager->GetObjectW(type, 0));
    if (!view) return;
    view->SetViewingMode(mode);
    view->Show();
    // The window has one frame scroll bar. It is refreshed only when this view already owns it,
    // otherwise changing the mode of one view would take the bar away from another.
    if (w.framescrollimage.get() == view) view->ShowFrameScrollBar();
    step.Commit();
    w.InvalidatePage();
    w.EndFunction();
}

void TProcesWindow::SetVolumeImageViewingMode(QAction* sender) {
    SetViewingMode<VolumeImage>(*this, sender, kVolumeModeItems, 5, kDisplayVolumeImage);
}

void TProcesWindow::SetDualVolumeImageViewingMode(QAction* sender) {
    SetViewingMode<DualVolumeImage>(*this, sender, kDualVolumeModeItems, 4, kDisplayDualVolumeImage);
}

static void SetSliceWidth(TProcesWindow& w, QAction* sender, int type, const QString& prefix, const int* widths, int count) {
    const QString name = sender ? sender->objectName() : QString();
    int index = -1;
    // The names are built in the same way as in the binding: "DualVolumeImageSliceWidth4Menu"
    // matches at i = 3 and selects 20 pixels.
    for (int i = 0; i < count; ++i)
        if (name == QStringLiteral("%1%2Menu").arg(prefix).arg(i + 1)) index = i;
    if (index < 0) return;
    Check(sender);
    RecordedStep step(w.StepLineOf(sender));
    // The cast to VolumeImage serves both kinds of view, so it relies on DualVolumeImage being
    // derived from VolumeImage.
    auto* view = dynamic_cast<VolumeImage*>(w.displaymanager->GetObjectW(type, 0));
    if (!view) return;
    view->SetSliceWidthInPixels(widths[index]);
    // The same frame is read again with the new width before it is drawn, so that the picture does
    // not stay that of the old slab.
    view->Read(view->curframe);
    view->Show();
    step.Commit();
    w.InvalidatePage();
    w.EndFunction();
}

void TProcesWindow::SetVolumeImageSliceWidthInPixels(QAction* sender) {
    SetSliceWidth(*this, sender, kDisplayVolumeImage, QStringLiteral("VolumeImageSliceWidth"), kVolumeSliceWidths, 6);
}

void TProcesWindow::SetDualVolumeImageSliceWidthInPixels(QAction* sender) {
    SetSliceWidth(*this, sender, kDisplayDualVolumeImage, QStringLiteral("DualVolumeImageSliceWidth"), kDualVolumeSliceWidths,
                  4);
}

// The volume variants record sub-codes 2 and 3: 0 and 1 are the plain image's, whose replay
// looks for a plain image.
static void SetIntervalLabel(TProcesWindow& w, QAction* sender, int slice) {
    RecordedStep step(w.StepLineOf(sender));
    auto* view = dynamic_cast<VolumeImage*>(w.displaymanager->GetObjectW(kDisplayVolumeImage, 0));
    if (!view) return;
    // The value 1 stands for the slice label and 0 for the interval label; the current frame is
    // read again before the view is drawn with it.
    view->showslice = slice;
    view->Read(view->curframe);
    view->Show();
    step.Commit();
    w.InvalidatePage();
    w.EndFunction();
}

void TProcesWindow::SetVolumeImageInterval(QAction* sender) { SetIntervalLabel(*this, sender, 0); }
void TProcesWindow::SetVolumeImageSlice(QAction* sender) { SetIntervalLabel(*this, sender, 1); }

// ---------------------------------------------------------------- CT windows

void TProcesWindow::SelectCTWindow(QAction* sender) {
    const CTFamily* family = CTFamilyOf(sender ? sender->objectName() : QString());
    if (!family) return;
    const bool replaying = ProtocolReplaying();
    // The item's caption as the user reads it is the ini key (its "&" shown, not an accelerator);
    // the submenu's own action, which the replay runs, has none.
    QString key;
    if (sender && sender->objectName() != QLatin1String(family->submenu)) key = MenuItemCaption(sender);
    // A missing row gives an empty step line instead of a null dereference.
    const FunctionRow* row = FindFunctionRow(1040, family->subcode);
    RecordedStep step(row ? RecordedStepLine(*row, StepCaptionOf(sender)) : QString());
    DisplayObject* object = displaymanager->GetObjectW(family->type, 0);
    if (!object) return;
    if (family->type == kDisplayImage) workimage = ObjectHandle(object);
    int level = 0, width = 0;
    if (replaying) {
        // The levels follow the choice of the object in both directions: recording writes them
        // after GetObjectW, and the replay reads them at the same point. Moving either one would
        // put the protocol lines out of step.
        if (ScanProtocolLine("%d,%d", &level, &width) < 0) return;
        if (!CTWindowInRange(level, width)) {
            ReplayRangeError(QStringLiteral("CT window %1,%2").arg(level).arg(width));
            return;
        }
        // The recorded line holds only the two numbers, so a replayed window has no name to give
        // the view.
        key.clear();
    } else {
        // The ini value is expected as "level,width", for example "40,400"; text beyond 20
        // characters is cut off before it is scanned.
        const QString value =
            IniFile(settings().PrivateIniFilename).ReadString(QStringLiteral("CTwindows"), key, QString()).left(20);
        // A missing key, a single number or a pair out of range all become 0,0. That pair is
        // recorded like any other, so the replay goes through CTWindowLevels with the same input
        // as the original step.
        if (ScanText(value, "%d,%d", &level, &width) < 2 || !CTWindowInRange(level, width)) level = width = 0;
        RecordProtocolLine(QString::asprintf("%d,%d", level, width));
    }
    const CTLevels l = CTWindowLevels(level, width);
    switch (family->type) {
    case kDisplayImage:
        static_cast<Image*>(object)->SetWindow(l.upper, l.lower);
        break;
    case kDisplayDualImage:
        if (auto* dual = dynamic_cast<DualImage*>(object)) {
            // If the first image is the CT, the window goes there. Otherwise the second image
            // takes it through its own fields, and rescale is set because SetWindow was not
            // called.
            if (dual->kind == kKindCT) {
                dual->SetWindow(l.upper, l.lower);
            } else {
                dual->upper2 = l.upper;
                dual->lower2 = l.lower;
                dual->rescale = 1;
            }
        }
        break;
    case kDisplayVolumeImage:
        // A volume that is not CT keeps its window; the code after the switch still draws it and
        // commits the step.
        if (auto* view = dynamic_cast<VolumeImage*>(object); view && view->kind == kKindCT) {
            view->SetWindow(l.upper, l.lower);
            view->SetCTWindowName(key);
        }
        break;
    default:
        if (auto* dual = dynamic_cast<DualVolumeImage*>(object)) {
            if (dual->kind == kKindCT) {
                dual->SetWindow(l.upper, l.lower);
                dual->SetCTWindowName(key);
            }
            // The two tests are independent, so when both volumes of a fused view are CT, both get
            // the window.
            if (dual->kind2 == kKindCT) {
                dual->SetWindow2(l.upper, l.lower);
                dual->SetCTWindowName(key);
            }
        }
        break;
    }
    object->Show();
    step.Commit();
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- blend weight

void TProcesWindow::SetDualVolumeImageAlphaValue(QAction* sender) {
    const int index = IndexOf(sender ? sender->objectName() : QString(), kAlphaItems, 5);
    if (index < 0) return;
    RecordedStep step(StepLineOf(sender));
    auto* view = dynamic_cast<DualVolumeImage*>(displaymanager->GetObjectW(kDisplayDualVolumeImage, 0));
    if (!view) return;
    // Acts on one view, chosen through GetObjectW, and leaves the track bar and the window's own
    // weight alone; ApplyAlpha is the path that changes all selected views.
    view->weight = static_cast<float>(kAlphaValues[index]);
    view->rescale = 1;
    view->Show();
    step.Commit();
    InvalidatePage();
    EndFunction();
}

// Every selected dual image and dual-volume view takes the window's blend weight.
static void ApplyAlpha(TProcesWindow& w, double alpha) {
    w.alphavalue = alpha;
    DisplayManager* page = w.displaymanager.get();
    // Objects on the page are numbered from 1. With nothing selected, the loop changes no view,
    // but the window's weight and the status text are still updated.
    for (int i = 1; i <= page->ObjectCount(); ++i) {
        DisplayObject* o = page->Object(i);
        if (auto* dual = dynamic_cast<DualImage*>(o); dual && dual->selectmark) {
            dual->weight = static_cast<float>(alpha);
            dual->rescale = 1;
            dual->Show();
        } else if (auto* dv = dynamic_cast<DualVolumeImage*>(o); dv && dv->selectmark) {
            dv->weight = static_cast<float>(alpha);
            dv->rescale = 1;
            dv->Show();
        }
    }
    w.SetStatusText(QString::asprintf("Alphablending: %0.2f", alpha));
    w.InvalidatePage();
}

// The bar works in percent, so a value of 35 becomes the weight 0.35.
void TProcesWindow::ChangeAlphaValue() { ApplyAlpha(*this, AlphaTrackBar->value() / 100.0); }

void TProcesWindow::AlphaTrackBarMouseWheel(int wheelDelta) {
    // The new weight is worked out from the bar's old position, so this has to come before the bar
    // is moved.
    const double a = AlphaAfterWheel(wheelDelta, AlphaTrackBar->value());
    {
        // The bar holds whole percent; the finer weight of the wheel is kept.
        const QSignalBlocker block(AlphaTrackBar);
        // The cast cuts off the fraction: a weight of 0.375 puts the bar at 37. With signals on,
        // ChangeAlphaValue would first draw the selected views at 0.37 and ApplyAlpha would then
        // draw them again.
        AlphaTrackBar->setValue(static_cast<int>(a * 100.0));
    }
    ApplyAlpha(*this, a);
}

// ---------------------------------------------------------------- XY cursor and linking

void TProcesWindow::SetResetXYCursor(QAction* sender) {
    const QString name = sender ? sender->objectName() : QString();
    int type = -1;
    if (name == QLatin1String("ShowImageXYCursorMenu")) type = kDisplayImage;
    else if (name == QLatin1String("ShowDualImageXYCursorMenu")) type = kDisplayDualImage;
    else if (name == QLatin1String("ShowVolumeImageXYCursorMenu")) type = kDisplayVolumeImage;
    else if (name == QLatin1String("ShowDualVolumeImageXYCursorMenu")) type = kDisplayDualVolumeImage;
    // This also catches a null sender, whose name is empty, so the code below may use the sender
    // without a further test.
    if (type < 0) return;
    RecordedStep step(StepLineOf(sender));
    auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(type, 0));
    if (!image) return;
    workimage = ObjectHandle(image);
    sender->setCheckable(true);
    // The item's tick is the object's state (the popup sets it when it opens; a replay has none).
    const bool on = image->xycursor != 0;
    // On plain and dual images the cursor is simply switched on or off; nothing is linked to it.
    if (type == kDisplayImage || type == kDisplayDualImage) {
        if (on) {
            image->HideXYcursor();
            sender->setChecked(false);
        } else {
            sender->setChecked(true);
            image->ShowXYcursor();
        }
    } else if (!on) {
        // On volume views, switching the cursor on makes this view the leader. It was stored as
        // the work image above, and the cursor is shown before its point is copied, so the list
        // and later moves start from this view.
        sender->setChecked(true);
        image->ShowXYcursor();
        xycursor = QPoint(image->cursorx, image->cursory);
        framescrollimage = ObjectHandle(image);
        image->ShowFrameScrollBar();
        if (type == kDisplayVolumeImage) GetVolumeImageList();
        else GetDualVolumeImageList();
    } else {
        sender->setChecked(false);
        image->HideXYcursor();
        // The scroll bar is released only if this view holds it, so hiding one cursor leaves the
        // bar of another view in place.
        if (framescrollimage.get() == image) framescrollimage = ObjectHandle();
    }
    step.Commit();
    InvalidatePage();
    EndFunction();
}

static void LinkedList(TProcesWindow& w, int type, std::vector<ObjectHandle>* list) {
    list->clear();
    DisplayObject* cursorview = w.workimage.get();
    for (DisplayObject* o : w.displaymanager->GetObjectList(type)) {
        auto* view = dynamic_cast<VolumeImage*>(o);
        if (!view) continue;
        // The leader is not its own follower. Its viewing mode is remembered here for
        // LinkedViewMove, so the list has to be rebuilt after the leader or its mode changes.
        if (o == cursorview) {
            w.cursorviewmode = view->ViewingMode();
            continue;
        }
        if (!view->selectmark) continue;
        // Selected views beyond kMaxImageList are left out, in the order the page lists its
        // objects.
        if (static_cast<int>(list->size()) >= TProcesWindow::kMaxImageList) break;
        list->emplace_back(view);
    }
}

void TProcesWindow::GetVolumeImageList() { LinkedList(*this, kDisplayVolumeImage, &volumecinelist); }
void TProcesWindow::GetDualVolumeImageList() { LinkedList(*this, kDisplayDualVolumeImage, &dualvolumecinelist); }

static void MoveLinkedViews(TProcesWindow& w, const std::vector<ObjectHandle>& list, bool dual) {
    auto* cursorview = w.workimage.as<VolumeImage>();
    if (!cursorview) return;
    const LinkView M = LinkViewOf(*cursorview);
    // Only the three orthogonal planes can lead; from a projection the function returns before
    // moving anything.
    if (M.mode != kViewTransverse && M.mode != kViewSagittal && M.mode != kViewCoronal) return;
    const int X = w.xycursor.x(), Y = w.xycursor.y();
    const LinkTargets targets = CursorTargets(M, X, Y);
    for (const ObjectHandle& h : list) {
        auto* view = h.as<VolumeImage>();
        // A handle whose view is gone is skipped. The leader is tested again because the work
        // image may have changed since the list was built.
        if (!view || view == cursorview) continue;
        const LinkMove move = LinkedViewMove(LinkViewOf(*view), M, w.cursorviewmode, targets, X, Y, dual);
        // A view that need not change is neither read nor drawn, which saves work while the cursor
        // is being dragged.
        if (!move.moved) continue;
        view->Read(move.frame);
        view->cursorx = move.cx;
        view->cursory = move.cy;
        view->Show();
    }
    w.InvalidatePage();
}

void TProcesWindow::UpdateVolumeImages() { MoveLinkedViews(*this, volumecinelist, false); }
void TProcesWindow::UpdateDualVolumeImages() { MoveLinkedViews(*this, dualvolumecinelist, true); }

void TProcesWindow::RelinkVolumeViews(Image* moved) {
    // A null image becomes type -1 and leaves at the next line, as does an image that is not a
    // volume view.
    const int type = moved ? moved->displaytype : -1;
    if (type != kDisplayVolumeImage && type != kDisplayDualVolumeImage) return;
    // The moved view leads; its cursor point is where the other views cut it, and stays.
    workimage = ObjectHandle(moved);
    xycursor = QPoint(moved->cursorx, moved->cursory);
    std::vector<ObjectHandle>& linked = type == kDisplayVolumeImage ? volumecinelist : dualvolumecinelist;
    if (CineImageTimer->isActive()) {
        // The running cine animates the lists: the views follow through a list of their own.
        std::vector<ObjectHandle> views;
        LinkedList(*this, type, &views);
        MoveLinkedViews(*this, views, type == kDisplayDualVolumeImage);
        return;
    }
    // With no cine running, the stored list itself is rebuilt around the new leader, so later
    // updates start from it.
    LinkedList(*this, type, &linked);
    MoveLinkedViews(*this, linked, type == kDisplayDualVolumeImage);
}

void TProcesWindow::SlicePositionOnOff(QAction* sender) {
    RecordedStep step(QStringLiteral("1034;") + StepCaptionOf(sender));
    const int type = displaymanager->GetObjectType();
    // For an object of another kind the function ends normally but commits nothing; a negative
    // type returns at once.
    if (type == kDisplayVolumeImage || type == kDisplayDualVolumeImage) {
        if (auto* view = dynamic_cast<Image*>(displaymanager->GetObjectW(type, 0))) {
            view->sliceticks = view->sliceticks ? 0 : 1;
            view->Show();
            step.Commit();
            InvalidatePage();
        } else {
            return;  // a replayed number of another kind has stopped the replay
        }
    } else if (type < 0) {
        return;
    }
    EndFunction();
}

// ---------------------------------------------------------------- cine of the projections

void TProcesWindow::VolumeImageMIPTimerOnOff(QAction*) {
    auto* view = dynamic_cast<VolumeImage*>(displaymanager->GetObjectW(kDisplayVolumeImage, 1));
    if (!view) return;
    // The view is stored even when the click stops the cine. There is one timer for this kind, so
    // a click on a second view while the first turns stops the timer, and the next click starts it
    // for the view then chosen.
    mipimage = ObjectHandle(view);
    if (MIPImageTimer->isActive()) MIPImageTimer->stop();
    else MIPImageTimer->start();
}

void TProcesWindow::DualVolumeMIPImageTimerOnOff(QAction*) {
    auto* view = dynamic_cast<DualVolumeImage*>(displaymanager->GetObjectW(kDisplayDualVolumeImage, 1));
    if (!view) return;
    // The fused cine and the alignment share this handle: the view stored here is also the one
    // AlignDualVolumeImages works on.
    alignimage = ObjectHandle(view);
    if (DualVolumeMIPImageTimer->isActive()) DualVolumeMIPImageTimer->stop();
    else DualVolumeMIPImageTimer->start();
}

static void ProjectionTick(TProcesWindow& w, Image* view) {
    if (!view) return;
    // A view with a single frame is only drawn again, and a kind other than CT or phased does not
    // advance. The next frame number goes to Read as it is; no wrap at the last frame is done
    // here.
    if (view->nframes > 1) {
        if (view->kind == kKindCT) {
            view->Read(view->curframe + 1);
        } else if (view->kind == kKindPhased) {
            view->Read(view->curframe + 1);
            // The window follows the image maximum at each step, in percent: a maximum of 2000
            // with levels 80 and 10 gives 1600 and 200. The 64-bit type leaves room for the
            // product before the division by 100. CT frames keep their window.
            const int64_t M = view->GetImageMax();
            view->SetWindow(static_cast<int>(M * w.upperlevel / 100), static_cast<int>(M * w.lowerlevel / 100));
        }
    }
    view->Show();
    w.InvalidatePage();
}

void TProcesWindow::MIPImageTimerTimer() { ProjectionTick(*this, mipimage.as<Image>()); }
void TProcesWindow::DualVolumeMIPImageTimerTimer() { ProjectionTick(*this, alignimage.as<Image>()); }

// ---------------------------------------------------------------- align

void TProcesWindow::AlignDualVolumeImages(QAction* sender) {
    // The same menu item is used twice: the first call switches align mode on and returns, the
    // second ends it and applies the shift.
    if (!alignmode) {
        alignmode = true;
        if (auto* view = alignimage.as<DualVolumeImage>()) view->SetAlignMode(true);
        if (sender) {
            sender->setCheckable(true);
            sender->setChecked(true);
        }
        return;
    }
    // The mode and the tick are cleared before the view is looked up, so a view that has
    // disappeared in the meantime cannot leave the window stuck in align mode.
    alignmode = false;
    if (sender) sender->setChecked(false);
    auto* view = alignimage.as<DualVolumeImage>();
    if (!view) return;
    WaitCursor wait;
    view->SetAlignMode(false);
    // The offsets are taken once from the aligned view, after it has left align mode, and the same
    // three values go to every view below, so the fused views stay in register with each other.
    const float x = view->XOffset(), y = view->YOffset(), z = view->ZOffset();
    view->SetFrame2XYZOffset(x, y, z);
    view->Show();
    for (const ObjectHandle& h : dualvolumecinelist) {
        auto* other = h.as<DualVolumeImage>();
        // The aligned view has its offset already, and handles without a living fused view are
        // passed over.
        if (!other || other == view) continue;
        other->SetFrame2XYZOffset(x, y, z);
        other->Show();
    }
    InvalidatePage();
}

}  // namespace scint
