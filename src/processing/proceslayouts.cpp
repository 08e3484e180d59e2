// The image layouts of the Images menu (normal size, maximal size, interpolated, whole body,
// dual image, RGB images at their scales, picture files) and the image functions of the image
// popups (image data into a register, image info, interval or slice labels).
#include "admin/selectiondialogs.h"
#include "display/dualimage.h"
#include "display/graphicimage.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "display/volumeimage.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "processing/imagedialogs.h"
#include "processing/imageviewdlg.h"
#include "processing/pagegeometry.h"
#include "processing/processwindow.h"
#include "protocol/datafilelist.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <exception>

namespace scint {

namespace {

// Shared by the four static layouts below. SelectLayoutDatasets takes its list by value, so moving
// that copy into the dialog leaves this one intact.
const QList<int> kStaticTypes = {DatasetTypeCode::Static, DatasetTypeCode::Derived, 5};
// The text is a parameter of PlaceStaticImages: the whole-body layout adds an exclamation mark to
// it, and the interpolated layout passes an empty string to have no message at all.
const QString kNoRoom = QStringLiteral("No room for image on display");

// A null sender gives an empty name, which matches no item, so the handlers that compare names
// fall back to their default: scale 33, the image maximum, or the single volume image.
QString SenderName(const QAction* sender) { return sender ? sender->objectName() : QString(); }

}  // namespace

// The strings are the object names that BuildMenus and BuildPopupMenus give their items, so an
// item renamed there must be renamed here as well. Where several items share a handler, the
// handler tells them apart by the name of its sender.
void TProcesWindow::BindLayoutFunctions() {
    // The inner lambda copies the member pointer, so the binding stays valid after this function
    // has returned; it also holds the window itself.
    auto bind = [this](const char* name, void (TProcesWindow::*handler)(QAction*)) {
        BindMenuItem(MenuItem(QLatin1String(name)), [this, handler](QAction* s) { (this->*handler)(s); });
    };
    bind("SelectStaticImagesMenu", &TProcesWindow::SelectStaticImages);
    bind("SelectMaxSizeStaticImagesMenu", &TProcesWindow::SelectMaxSizeStaticImages);
    bind("SelectInterpolatedStaticImagesMenu", &TProcesWindow::SelectInterpolatedStaticImages);
    bind("SelectWholeBody256x1024Menu", &TProcesWindow::SelectWholeBody256x1024);
    bind("DualImageFusionMenu", &TProcesWindow::SelectDualImages);
    // One handler serves the four scales and reads the scale back from the item's name.
    for (const char* item : {"InsertRGBImage100Menu", "InsertRGBImage75Menu", "InsertRGBImage50Menu", "InsertRGBImage33Menu"})
        bind(item, &TProcesWindow::InsertRGBImage);
    bind("InsertGraphicImageFromFileMenu", &TProcesWindow::InsertImageFromFile);
    for (const char* item : {"GetDisplayedImageMaxMenu", "GetDisplayedImageTotalCountsMenu", "GetDisplayedImageDurationMenu",
                             "GetDisplayedImageMinimumMenu", "GetDisplayedImageTimeMenu"})
        bind(item, &TProcesWindow::GetDisplayedImageInfo);
    // The two info items belong to different popups; AddImageInfo works out from the name which
    // kind of object to look up.
    bind("AddVolumeImageInfoOnOffMenu", &TProcesWindow::AddImageInfo);
    bind("AddDualVolumeImageInfoOnOffMenu", &TProcesWindow::AddImageInfo);
    bind("EditImageMenu", &TProcesWindow::ImageView);
    bind("ImageIntervalMenu", &TProcesWindow::SetImageInterval);
    bind("ImageSliceMenu", &TProcesWindow::SetImageSlice);
}

// ---------------------------------------------------------------- the static layouts

void TProcesWindow::SelectLayoutDatasets(QList<int> types) {
    // Cleared first, so that the return without a backend leaves no earlier selection behind. The
    // callers take an empty list to mean that nothing was chosen.
    datasetlist.clear();
    if (!current().backend) return;
    if (ProtocolReplaying()) {
        Dataset catalogue(*current().backend, types);
        // A list that failed part-way has stopped the replay: nothing of it is placed.
        if (!GetDataFileNameList2(catalogue, studyid, &datasetlist)) datasetlist.clear();
        // A replay ends here with the recorded names resolved: no dialog opens and CurStudyID
        // stays as it was.
        return;
    }
    current().CurStudyID = studyid;
    // Moving `types` is allowed because the replay branch, its other user, has already returned.
    TSelectOrderedDatasetsDlg dlg(this, std::move(types), &datasetlist, 0);
    dlg.exec();
}

// Opens and places the datasets in list order with one read mode. The first one that cannot be
// opened or placed ends the loop, while those placed before it stay on the page. An empty list
// only repaints the page. `noroom` is shown only in a replay, and an empty text suppresses it.
void TProcesWindow::PlaceStaticImages(int readmode, const QString& noroom) {
    // Kept from the start, because the page can stop the replay during the loop and
    // ProtocolReplaying() would then no longer tell that this was one.
    const bool replaying = ProtocolReplaying();
    WaitCursor wait;
    for (const QString& path : std::as_const(datasetlist)) {
        QString error;
        std::unique_ptr<Image> image = Image::Open(displaymanager.get(), path, readmode, &error);
        if (!image) {
            ShowMessage(error.isEmpty() ? QStringLiteral("Unable to read %1").arg(path) : error);
            if (replaying) StopProtocol();
            break;
        }
        // PlaceObject is handed the unique_ptr itself and can take the object out of it, so the
        // plain pointer for the calls that follow has to be fetched before.
        Image* shown = image.get();
        // Any result but 0 means not placed; the image is then freed with its unique_ptr when the
        // loop is left.
        if (displaymanager->PlaceObject(image) != 0) {
            // The page has stopped a replay already; it is told why.
            if (replaying) {
                if (!noroom.isEmpty()) ShowMessage(noroom);
                StopProtocol();
            }
            break;
        }
        // The counts are read only once the image has its place, so a full page costs no reading.
        // The maximal-size layout has to read first, since it plans with the sizes.
        shown->Read(1);
        shown->Close();
        shown->Show();
    }
    // Reached after a break too, so the images placed before a failure are repainted.
    InvalidatePage();
}

// The step is committed as soon as datasets were chosen, before any is placed: a recording keeps
// the selection even if an image then finds no room or cannot be read.
void TProcesWindow::SelectStaticImages(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    SelectLayoutDatasets(kStaticTypes);
    if (!datasetlist.isEmpty()) step.Commit();
    PlaceStaticImages(0, kNoRoom);
    EndFunction();
}

void TProcesWindow::SelectInterpolatedStaticImages(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    SelectLayoutDatasets(kStaticTypes);
    if (!datasetlist.isEmpty()) step.Commit();
    // Read mode 4 with an empty text: when the page is full, a replay stops without a message from
    // here.
    PlaceStaticImages(4, QString());
    EndFunction();
}

void TProcesWindow::SelectWholeBody256x1024(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    SelectLayoutDatasets(kStaticTypes);
    if (!datasetlist.isEmpty()) step.Commit();
    // Read mode 10; the text in a replay becomes "No room for image on display!".
    PlaceStaticImages(10, kNoRoom + QLatin1Char('!'));
    EndFunction();
}

// Works in two passes, unlike the other static layouts: it first opens and reads the images to
// learn their sizes, then has one layout computed for all of them together, and only then resizes
// and places them. The layout needs the complete list of sizes, so the passes cannot be merged.
void TProcesWindow::SelectMaxSizeStaticImages(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    SelectLayoutDatasets(kStaticTypes);
    if (!datasetlist.isEmpty()) step.Commit();
    const bool replaying = ProtocolReplaying();
    try {
        WaitCursor wait;
        int W = 0, H = 0;
        displaymanager->GetEmptyDisplaySize(W, H);
        std::vector<std::unique_ptr<Image>> images;
        std::vector<std::pair<int, int>> sizes;
        for (const QString& path : std::as_const(datasetlist)) {
            // Counts the images opened so far, not the paths tried, so an unreadable dataset does
            // not use up a place.
            if (static_cast<int>(images.size()) >= kMaxSizeImages) break;
            QString error;
            std::unique_ptr<Image> image = Image::Open(displaymanager.get(), path, 0, &error);
            if (!image) {
                ShowMessage(error.isEmpty() ? QStringLiteral("Unable to read %1").arg(path) : error);
                // An unreadable dataset is skipped here and the rest go on, in a replay too. As
                // nothing was appended for it, `sizes` and `images` stay in step.
                continue;
            }
            image->Read(1);
            // Both vectors grow together because layout.items[i] is later applied to images[i].
            sizes.emplace_back(image->width, image->height);
            images.push_back(std::move(image));
        }
        const MaxSizeLayout layout = LayoutMaxSize(W, H, sizes);
        // With no image opened there is nothing to fit, so an empty or wholly unreadable selection
        // does not stop a replay here; the loop in the other branch then runs zero times.
        if (!images.empty() && !layout.fits) {
            // No free band: nothing is placed, as when the page has no room.
            if (replaying) StopProtocol();
        } else {
            for (size_t i = 0; i < images.size() && layout.fits; ++i) {
                std::unique_ptr<Image>& image = images[i];
                const MaxSizeLayout::Item& item = layout.items[i];
                int w = item.width, h = item.height;
                // AcceptSize sees the pair first and SetSize gets it as it then stands, hence the
                // local copies of the const item. Size and zoom are set before PlaceObject, so the
                // page is asked for room for the final size.
                image->AcceptSize(w, h);
                image->SetSize(w, h);
                image->Resize(item.zoom, 1);
                Image* shown = image.get();
                if (displaymanager->PlaceObject(image) != 0) {
                    if (replaying) StopProtocol();
                    break;
                }
                shown->Close();
                shown->Show();
            }
        }
        // Images that found no place go with `images`.
    } catch (const std::exception& e) {
        // The wait cursor and the images not yet placed were declared inside the try, so they are
        // gone before this message appears. The repaint and EndFunction below still run.
        ShowMessage(QString::fromLocal8Bit(e.what()));
    }
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- dual image

void TProcesWindow::SelectDualImages(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    current().CurStudyID = studyid;
    // Stays empty without a backend; the test below then fails and the function ends with no step
    // committed.
    QStringList paths;
    if (current().backend) {
        TSelectStudyDatasetDlg dlg(this, 2,
                                   {DatasetTypeCode::Static, DatasetTypeCode::Dynamic, DatasetTypeCode::Derived,
                                    DatasetTypeCode::Gated, DatasetTypeCode::Tomographic, DatasetTypeCode::GatedTomographic},
                                   &paths);
        dlg.setWindowTitle(QStringLiteral("Select 2 datasets"));
        dlg.exec();
    }
    if (paths.size() == 2 && !paths[0].isEmpty() && !paths[1].isEmpty()) {
        // Two chosen paths are enough for the step to be kept; a pair that then cannot be read,
        // differs in size or finds no room does not undo it.
        step.Commit();
        QString error;
        std::unique_ptr<DualImage> dual = DualImage::Open(displaymanager.get(), paths[0], paths[1], 4, &error);
        if (!dual) {
            ShowMessage(error.isEmpty() ? QStringLiteral("Unable to read %1").arg(paths[0]) : error);
        } else if (!dual->SizesMatch()) {
            // The pair is dropped unplaced: `dual` still owns it and frees it at the end of the
            // block.
            ShowMessage(QStringLiteral("Error! Images has different sizes"));
        } else {
            DualImage* shown = dual.get();
            // As with the static images, the reading waits until there is a place. A full page
            // gives no message from here.
            if (displaymanager->PlaceObject(dual) == 0) {
                shown->Read(1);
                shown->Show();
            }
        }
    }
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- RGB images and pictures

void TProcesWindow::InsertRGBImage(QAction* sender) {
    const QString name = SenderName(sender);
    // 33 is the fallback as well as the scale of the last item: a name that matches none of the
    // three tests ends up here.
    int scale = 33;
    if (name == QLatin1String("InsertRGBImage100Menu")) scale = 100;
    else if (name == QLatin1String("InsertRGBImage75Menu")) scale = 75;
    else if (name == QLatin1String("InsertRGBImage50Menu")) scale = 50;
    RecordedStep step(StepLineOf(sender));
    SelectLayoutDatasets({DatasetTypeCode::RGB});
    if (!datasetlist.isEmpty()) step.Commit();
    const bool replaying = ProtocolReplaying();
    for (const QString& path : std::as_const(datasetlist)) {
        QString error;
        std::unique_ptr<RGBImage> image = RGBImage::Open(displaymanager.get(), path, 0, &error);
        if (!image) {
            ShowMessage(error.isEmpty() ? QStringLiteral("Unable to read %1").arg(path) : error);
            if (replaying) StopProtocol();
            break;
        }
        if (scale != 100) {
            // Whole-number arithmetic rounds down: a width of 512 at 33 becomes 16896 / 100 = 168,
            // and 256 at 75 becomes 192. At 100 the block is skipped and the image keeps its size.
            int w = image->width * scale / 100, h = image->height * scale / 100;
            image->AcceptSize(w, h);
            image->SetSize(w, h);
        }
        RGBImage* shown = image.get();
        // The position is sought after the scaling, so the reduced size is what needs room. By
        // hand a full page ends the loop without a message from here.
        if (RGBImage::GetDisplayPosition(image) != 0) {
            if (replaying) {
                ShowMessage(kNoRoom);
                StopProtocol();
            }
            break;
        }
        shown->Show();
    }
    InvalidatePage();
    EndFunction();
}

// Compares canonical paths, in which links and ".." parts are resolved, so a path that merely
// begins with a folder's name and leads elsewhere is refused. A folder that does not exist has an
// empty canonical path and matches nothing.
bool TProcesWindow::PictureFileAllowed(const QString& path) {
    const QString file = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist, so such a file is refused.
    if (file.isEmpty()) return false;
    QStringList folders{ScintHome(), settings().WorkDir, settings().DICOMDir};
    for (const MailboxEntry& box : settings().Host) folders.append(box.directory);
    for (const QString& folder : std::as_const(folders)) {
        if (folder.isEmpty()) continue;
        const QString dir = QFileInfo(folder).canonicalFilePath();
        // The added slash keeps neighbours apart: with the folder /data/work, the file
        // /data/work2/a.png does not match, while /data/work/x/a.png does.
        if (!dir.isEmpty() && file.startsWith(dir + QLatin1Char('/'))) return true;
    }
    return false;
}

// The path comes from the protocol line in a replay and from a file dialog otherwise; after that
// both take the same way. The step is committed only at the very end, once the picture has its
// place.
void TProcesWindow::InsertImageFromFile(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    QString path;
    if (ProtocolReplaying()) {
        QString line;
        if (!NextProtocolLine(&line)) return;  // the replay has stopped
        // Cuts the line at the first carriage return, so "a.png\r" yields "a.png"; a line without
        // one is kept whole.
        line = line.section(QLatin1Char('\r'), 0, 0);
        QString error;
        const std::optional<QString> mapped = MapPath(line, &error);
        // Two failures share this branch: a line that could not be mapped shows the error from
        // MapPath, and a mapped file that is absent is reported under the name the protocol gave
        // it.
        if (!mapped || !QFileInfo::exists(*mapped)) {
            StopProtocol();
            ShowMessage(mapped ? QStringLiteral("Protocol-error!! Picture file %1 does not exist").arg(line) : error);
            return;
        }
        // A protocol names a file; it opens only what lies in the workstation's own folders.
        if (!PictureFileAllowed(*mapped)) {
            StopProtocol();
            ShowMessage(QStringLiteral("Protocol-error!! Picture file %1 is not in the Scint, work or import folders").arg(line));
            return;
        }
        path = *mapped;
    } else {
        QFileDialog dlg(this, QStringLiteral("Open"), settings().WorkDir,
                        QStringLiteral("Image Files (*.jpg *.bmp *.png *.emf *.wmf)"));
        dlg.setObjectName(QStringLiteral("GraphicImageOpenDialog"));
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) {
            EndFunction();
            return;
        }
        path = dlg.selectedFiles().first();
        // A picture in the Scint home is named the way every workstation maps to its own home.
        RecordProtocolLine(PortablePath(path));
    }
    QString error;
    // Tells a picture the user cancelled, which needs no message, from one that could not be read.
    bool cancelled = false;
    std::unique_ptr<GraphicImage> image;
    {
        // A metafile is converted and drawn before it is placed (the window goes on meanwhile,
        // and the user may cancel it).
        WaitCursor wait;
        image = GraphicImage::FromFile(displaymanager.get(), path, 256, 256, PictureKindOfFile(path), &error, &cancelled);
    }
    if (!image) {
        if (!cancelled) ShowMessage(error.isEmpty() ? QStringLiteral("Unable to read %1").arg(path) : error);
        // Asked afresh rather than remembered, because the window keeps working during the
        // conversion and the replay may have ended meanwhile.
        if (ProtocolReplaying()) {
            // The status bar keeps the word: the replay was stopped here, and why.
            const QString stopped = StoppedAtStep(cancelled ? QStringLiteral("the picture was cancelled")
                                                            : QStringLiteral("the picture could not be read"));
            StopProtocol();
            EndFunction();
            // Set last, after StopProtocol and EndFunction, so that neither can replace the text.
            // The text itself was made while the replay was still at this step.
            SetStatusText(stopped);
            return;
        }
        EndFunction();
        return;
    }
    GraphicImage* shown = image.get();
    // Unlike in the layouts, a picture that finds no room leaves no step.
    if (GraphicImage::GetDisplayPosition(image) == 0) {
        shown->Show();
        step.Commit();
    }
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- adjusting an image

void TProcesWindow::ImageView(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(kDisplayImage, 0));
    if (!image) {
        // Nothing selected (or a replayed number that has stopped the replay): no dialog.
        if (!ProtocolReplaying()) EndFunction();
        return;
    }
    // ViewImage finishes the function itself, through EndFunction after the dialog or the protocol
    // timer after a replayed window, so EndFunction is not called again here.
    ViewImage(image);
    step.Commit();
}

namespace {

// A replayed level in counts: a percentage of the frame maximum for mode 3.
int ReplayedLevel(int value, bool percent, int maximum) {
    if (!percent) return value;
    // Calculated in double, so the product cannot overflow an int, and clamped before the cast to
    // keep it in range. The fraction is cut off: 33 percent of 250 is 82.5 and gives 82.
    return static_cast<int>(std::trunc(std::clamp(value * static_cast<double>(maximum) / 100.0, -1e6, 1e6)));
}

}  // namespace

// Applies a recorded window and colour map without a dialog. False means that the mode, a line or
// the map number was not usable; the image's window and map are then unchanged, though its frame
// may already have been read. True means the image has been shown with the new values.
bool TProcesWindow::ReplayImageWindow(Image* image, int mode) {
    if (mode > 3) {
        ReplayRangeError(QStringLiteral("image adjustment mode %1").arg(mode));
        return false;
    }
    // The line's first two numbers are the window: the adjust dialog writes the upper level
    // first, older steps the lower one; the window is the pair in order either way.
    int first = image->upperlevel, second = image->lowerlevel, map = image->colormapnbr;
    // In mode 3 the levels are percentages of the maximum, in mode 2 they are counts.
    bool percent = mode == 3;
    // The lines follow the image's kind, as the adjust dialog writes them.
    switch (image->kind) {
    case kKindStatic:
    case kKindSubWindow:
        if (ScanProtocolLine("%d %d %d", &first, &second, &map) < 0) return false;
        if (image->kind == kKindSubWindow) {
            int x = 0, y = 0;  // the sub-window the author looked at; the replay starts at the corner
            // The two numbers are not used, but the line has to be consumed, or the next read
            // would get it in place of its own.
            if (ScanProtocolLine("%d %d", &x, &y) < 0) return false;
        }
        image->SetOffset(0, 0);
        image->Read(1);
        image->Close();
        break;
    case kKindPhased: {
        int frame = image->curframe;
        if (ScanProtocolLine("%d %d %d %d", &frame, &first, &second, &map) < 0) return false;
        // The recorded frame is read before GetImageMax below, so the percentages refer to that
        // frame's maximum.
        image->Read(frame);
        image->Close();
        break;
    }
    case kKindCT:
    case kKindOther:
        // Their windows are recorded in counts (mode 2); a step of mode 3 holds none.
        if (mode == 3) {
            first = image->upperlevel;
            second = image->lowerlevel;
            // The image's current levels are counts already. Left as percentages, a level of 400
            // with a maximum of 1000 would turn into 4000.
            percent = false;
            break;
        }
        if (ScanProtocolLine("%d %d %d", &first, &second, &map) < 0) return false;
        break;
    default:
        // No line is read for the remaining kinds; the image's own levels and map, preset above,
        // are applied again as counts.
        percent = false;
        break;
    }
    // The step names one of the maps loaded in this window; another number is a protocol made
    // for other maps, and guessing a map for it would show the image wrongly.
    if (map < 1 || map > ncolormaps) {
        ReplayRangeError(QStringLiteral("colour map %1 of %2").arg(map).arg(ncolormaps));
        return false;
    }
    const int maximum = image->GetImageMax();
    // For example 20 and 80 in mode 3 with a maximum of 500 give a window from 100 to 400, in
    // whichever order they were recorded.
    int upper = ReplayedLevel(std::max(first, second), percent, maximum);
    const int lower = ReplayedLevel(std::min(first, second), percent, maximum);
    // Truncation can make the levels meet: with a maximum of 5, 30 and 20 percent both give 1, and
    // the upper level becomes 2, so the window is at least one count wide.
    if (upper <= lower) upper = lower + 1;
    int last = 0, firstcolour = 0;
    displaymanager->GetColorRange(map, last, firstcolour);
    image->SetColorMapNbr(map);
    image->SetWindow(upper, lower);
    image->Show();
    return true;
}

// Decides between two ways. A replayed step with a subcode above 0 reads its mode first, and from
// mode 2 on the window is set from the protocol; in the other cases the dialog opens.
void TProcesWindow::ViewImage(Image* image) {
    if (!image) return;
    if (ProtocolReplaying() && engine_->subcode > 0) {
        int mode = 0;
        if (!ReadProtocolInt(&mode)) return;
        if (mode >= 2) {
            if (!ReplayImageWindow(image, mode)) return;  // the replay has stopped
            ColorBarFollowsImage(*image);
            InvalidatePage();
            // The replayed way goes on by switching the protocol timer on and does not pass
            // through EndFunction.
            SetProtocolTimer(true);
            return;
        }
    }
    // By hand, while recording, and as an viewer step of a replay that waits for the user.
    {
        TImageViewDlg dlg(this, image, this);
        dlg.exec();
    }
    ColorBarFollowsImage(*image);
    InvalidatePage();
    EndFunction();
}

// ---------------------------------------------------------------- image values

namespace {

// Pairs the object name of a menu item with the caption its dialog shows.
struct ImageValueItem {
    const char* item;
    const char* caption;
};

// The row index is the code that ImageValueText switches on, and GetDisplayedImageInfo loops over
// exactly five rows. Reordering or adding rows means changing both.
const ImageValueItem kImageValueItems[] = {
    {"GetDisplayedImageMaxMenu", "Image maximum"},
    {"GetDisplayedImageTotalCountsMenu", "Total counts in image"},
    {"GetDisplayedImageDurationMenu", "Image duration in sec"},
    {"GetDisplayedImageMinimumMenu", "Image minimum"},
    {"GetDisplayedImageTimeMenu", "Image time"},
};

// Turns the value for a row of kImageValueItems into register text. Row 0, the maximum, is served
// by the default case.
QString ImageValueText(const Image& image, int sub) {
    switch (sub) {
    case 1: return QString::asprintf("%ld", static_cast<long>(image.GetTotalCounts()));
    case 2: return QString::asprintf("%.3f", static_cast<double>(image.GetImageDuration()));
    case 3: return QString::asprintf("%d", image.GetImageMin());
    case 4: {
        const auto& t = image.Header().time;
        // Zero-padded, so a time of 9, 5 and 7 reads "09:05:07".
        return QString::asprintf("%02hd:%02hd:%02hd", t[0], t[1], t[2]);
    }
    default: return QString::asprintf("%d", image.GetImageMax());
    }
}

}  // namespace

// The value is worked out the same way in both modes. A replay writes it straight into the
// recorded register, while by hand the dialog shows it and lets the user save it.
void TProcesWindow::GetDisplayedImageInfo(QAction* sender) {
    const QString name = SenderName(sender);
    int sub = 0;
    for (int i = 0; i < 5; ++i)
        if (name == QLatin1String(kImageValueItems[i].item)) sub = i;
    RecordedStep step(StepLineOf(sender));
    auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(kDisplayImage, 0));
    if (!image) return;  // nothing selected, or the page has stopped the replay
    const QString value = ImageValueText(*image, sub);
    if (ProtocolReplaying()) {
        int reg = 0;
        if (!ReadProtocolRegister(&reg, kFirstResultRegister)) return;
        // The register takes the text computed from the image now on the page, not a value stored
        // in the protocol.
        registers->PutSPRegister(reg, value);
        EndFunction();
        return;
    }
    // Total counts are those of the dataset's own matrix, whatever the size it is shown at.
    const QString note = sub == 1 ? QStringLiteral("Counts in %1").arg(image->OwnMatrixText()) : QString();
    TGetTotalImageCountsDlg dlg(this, value, QLatin1String(kImageValueItems[sub].caption), registers.get(), note);
    dlg.exec();
    // The replay reads the register the Save recorded: a value not saved records nothing.
    if (dlg.SavedRegister() > 0) step.Commit();
    EndFunction();
}

// Passes the menu item as sender, so the name lookup and the step line are the same as for a
// choice from the menu.
void TProcesWindow::GetDisplayedImageMax() { GetDisplayedImageInfo(MenuItem(QStringLiteral("GetDisplayedImageMaxMenu"))); }

// ---------------------------------------------------------------- labels of one image

void TProcesWindow::AddImageInfo(QAction* sender) {
    // The code is added to kDisplayVolumeImage below, which relies on the dual volume kind being
    // numbered directly after the single one.
    const int sub = SenderName(sender) == QLatin1String("AddDualVolumeImageInfoOnOffMenu") ? 1 : 0;
    RecordedStep step(StepLineOf(sender));
    auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(kDisplayVolumeImage + sub, 0));
    if (!image) {
        if (!ProtocolReplaying()) EndFunction();
        return;
    }
    // Both of its info flags follow the new value.
    const int on = image->showinfo ? 0 : 1;
    image->showinfo = on;
    image->hastext = on;
    // Called after both flags have changed, so it works with the new state.
    image->AddImageInfo();
    image->Show();
    step.Commit();
    InvalidatePage();
    EndFunction();
}

// Counterpart of SetImageSlice: the two differ only in the value of showslice. Without an image no
// step is committed; by hand the function still ends normally, while a replay simply returns.
void TProcesWindow::SetImageInterval(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    if (auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(kDisplayImage, 0))) {
        image->showslice = 0;
        image->Show();
        step.Commit();
    } else if (ProtocolReplaying()) {
        return;
    }
    InvalidatePage();
    EndFunction();
}

void TProcesWindow::SetImageSlice(QAction* sender) {
    RecordedStep step(StepLineOf(sender));
    if (auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(kDisplayImage, 0))) {
        // Sets a fixed value instead of toggling, so repeating the step changes nothing further.
        image->showslice = 1;
        image->Show();
        step.Commit();
    } else if (ProtocolReplaying()) {
        return;
    }
    InvalidatePage();
    EndFunction();
}

}  // namespace scint
