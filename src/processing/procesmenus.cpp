// The menus of the processing window: the menu bar with every processing function and the
// popup menus of the page objects. Items are created disabled; a function that exists is
// bound to its item (TProcesWindow::BindMenuItem), which enables it.
#include "processing/pagegeometry.h"
#include "processing/processwindow.h"
#include "protocol/scratchpaddialogs.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace scint {

namespace {

// Makes one menu entry, owned by its menu. The object name is the key by which handlers are bound
// and senders recognised; the caption is only what the user reads. The action is returned so that
// a caller can bind or hide it in the same statement.
QAction* Item(QMenu* parent, const QString& name, const QString& caption, const QKeySequence& key = {}) {
    QAction* a = parent->addAction(caption);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    // Qt ignores the shortcut of a disabled action, so a key given above has no effect until
    // BindMenuItem has enabled the item.
    a->setEnabled(false);
    return a;
}

// The menu and the action that stands for it in the parent get the same name, so it can be found
// as either. Unlike an Item, a submenu is not disabled: it opens even when all its entries are
// still grey.
QMenu* Sub(QMenu* parent, const QString& name, const QString& caption) {
    QMenu* m = parent->addMenu(caption);
    m->setObjectName(name);
    m->menuAction()->setObjectName(name);
    return m;
}

// The sixteen colour captions of the colour submenus, in menu order.
const char* const kColorCaptions[16] = {"Black",  "White",      "Red",      "Darkred",     "Green",     "Darkgreen",
                                        "Blue",   "Darkblue",   "Yellow",   "Darkyellow",  "Cyan",      "Darkcyan",
                                        "Magenta", "Darkmagenta", "Lightgray", "Darkgray"};

// Builds the names from prefix, caption and "Menu": the prefix TextColor with Red gives
// TextColorRedMenu. The captions are therefore part of the names, and changing one changes the
// name in all the colour submenus. The prefix has to differ between menus, or their items would
// have equal names.
void ColorItems(QMenu* menu, const QString& prefix) {
    for (const char* c : kColorCaptions)
        Item(menu, prefix + QLatin1String(c) + QStringLiteral("Menu"), QLatin1String(c));
}

}  // namespace

// Fills the menu bar from left to right and top to bottom in the order of the calls. Entries
// wrapped in BindMenuItem get their function at once; the others stay disabled until another
// binding function looks them up by name. `m` is reused for whichever submenu is being filled, so
// a line moved past the next assignment of `m` lands in another submenu.
void TProcesWindow::BuildMenus() {
    // menuBar() creates the bar on its first call and the window owns it.
    ProcesMenu = menuBar();
    ProcesMenu->setObjectName(QStringLiteral("ProcesMenu"));
    // Does for the bar what Sub does for a menu, naming both the menu and its action.
    auto top = [this](const char* name, const QString& caption) {
        QMenu* m = ProcesMenu->addMenu(caption);
        m->setObjectName(QLatin1String(name));
        m->menuAction()->setObjectName(QLatin1String(name));
        return m;
    };
    // The menus are kept in members, so other methods of the window can reach them after this
    // function has returned.
    ImagesMenu = top("ImagesMenu", QStringLiteral("Images"));
    RegisterMenu = top("RegisterMenu", QStringLiteral("Registers"));
    TextMenu = top("TextMenu", QStringLiteral("Text"));
    ColormapMenu = top("ColormapMenu", QStringLiteral("Colormaps"));
    ReportMenu = top("ReportMenu", QStringLiteral("Report"));
    ProtocolMenu = top("ProtocolMenu", QStringLiteral("Protocol"));
    CurvesMenu = top("CurvesMenu", QStringLiteral("Curves"));
    ProfileMenu = top("ProfileMenu", QStringLiteral("Profiles"));
    RenographyMenu = top("RenographyMenu", QStringLiteral("Renography"));
    // Hides the entry on the bar through the menu's action. The menu is still filled below, so its
    // items exist and can be bound by name while it is hidden.
    RenographyMenu->menuAction()->setVisible(false);

    // ---- Images
    QMenu* m = Sub(ImagesMenu, QStringLiteral("StaticImagesMenu"), QStringLiteral("Static"));
    // The four items of this submenu are bound in BindLayoutFunctions, which also brings their
    // shortcuts to life.
    Item(m, QStringLiteral("SelectStaticImagesMenu"), QStringLiteral("Normal size"), QKeySequence(QStringLiteral("Ctrl+N")));
    Item(m, QStringLiteral("SelectMaxSizeStaticImagesMenu"), QStringLiteral("Maximal size"), QKeySequence(QStringLiteral("Ctrl+M")));
    Item(m, QStringLiteral("SelectInterpolatedStaticImagesMenu"), QStringLiteral("Interpolated to 256 x 256"),
         QKeySequence(QStringLiteral("Ctrl+I")));
    Item(m, QStringLiteral("SelectWholeBody256x1024Menu"), QStringLiteral("Whole body 256 x 1024"));
    m = Sub(ImagesMenu, QStringLiteral("DynamicImagesMenu"), QStringLiteral("Dynamic"));
    Item(m, QStringLiteral("CineImageMenu"), QStringLiteral("Cine"), QKeySequence(QStringLiteral("Ctrl+C")));
    Item(m, QStringLiteral("Cine128ImageMenu"), QStringLiteral("Cine 128 x 128"));
    Item(m, QStringLiteral("Cine256ImageMenu"), QStringLiteral("Cine 256 x 256"));
    QMenu* snake = Sub(m, QStringLiteral("SnakeMenu"), QStringLiteral("Snake"));
    // Each pair gives the count and the matrix size; both go into the name, because a count alone
    // is not unique: 6, 8, 12 and 16 occur with both sizes. The pair 6 and 128 gives
    // Snake6_128Menu with the caption "Snake 6 128 x 128", as arg() replaces both places marked
    // %2.
    for (const auto& [n, size] : std::initializer_list<std::pair<int, int>>{
             {6, 128}, {8, 128}, {12, 128}, {16, 128}, {18, 128}, {24, 128}, {32, 128},
             {3, 256}, {4, 256}, {6, 256}, {8, 256}, {9, 256}, {12, 256}, {16, 256}})
        Item(snake, QStringLiteral("Snake%1_%2Menu").arg(n).arg(size), QStringLiteral("Snake %1 %2 x %2").arg(n).arg(size));
    // Hidden, but present under its name: BindLayoutFunctions binds SelectDualImages to it, and
    // that lookup needs the item.
    Item(ImagesMenu, QStringLiteral("DualImageFusionMenu"), QStringLiteral("Dual image fusion"))->setVisible(false);
    m = Sub(ImagesMenu, QStringLiteral("AddFramesMenu"), QStringLiteral("Add frames"));
    // Both frame-sum items are bound in BindImaging2Functions, to two different handlers.
    Item(m, QStringLiteral("SumFramesManualMenu"), QStringLiteral("Manually"));
    Item(m, QStringLiteral("SumFramesAutoMenu"), QStringLiteral("Automatic"));
    m = Sub(ImagesMenu, QStringLiteral("VolumeImagesMenu"), QStringLiteral("3D volume images"));
    Item(m, QStringLiteral("InsertVolumeImageMenu"), QStringLiteral("Volume image"));
    Item(m, QStringLiteral("InsertVolumeImageWithMIPMenu"), QStringLiteral("Volume image with MIP"));
    Item(m, QStringLiteral("InsertVolumeImageWithIPMenu"), QStringLiteral("Volume image with IP"));
    Item(m, QStringLiteral("Insert3VolumeImages_256Menu"), QStringLiteral("Volume images 3x256x256"));
    Item(m, QStringLiteral("Insert3VolumeImages_384Menu"), QStringLiteral("Volume images 3x384x384"));
    Item(m, QStringLiteral("Insert3VolumeImages_512Menu"), QStringLiteral("Volume images 3x512x512"));
    Item(m, QStringLiteral("InsertDualVolumeImagesMenu"), QStringLiteral("Dual volume image"));
    Item(m, QStringLiteral("InsertDualVolumeImagesWithMIPMenu"), QStringLiteral("Dual volume image with MIP"));
    Item(m, QStringLiteral("Insert3DualVolumeImages_256Menu"), QStringLiteral("Dual volume images 3x256x256"));
    Item(m, QStringLiteral("Insert3DualVolumeImages_384Menu"), QStringLiteral("Dual volume images 3x384x384"));
    Item(m, QStringLiteral("ViewSPECT_CTMenu"), QStringLiteral("SPECT/CT image alignment"));
    m = Sub(ImagesMenu, QStringLiteral("ImageManipulationMenu"), QStringLiteral("Image manipulation"));
    // A second pointer is used here because `m` is still needed afterwards for the remaining
    // entries of the manipulation submenu.
    QMenu* arith = Sub(m, QStringLiteral("ImageArithmeticMenu"), QStringLiteral("Image arithmetic"));
    Item(arith, QStringLiteral("ImageAddSubtractMenu"), QStringLiteral("Add/Subtract"));
    Item(arith, QStringLiteral("ImageMultiplyMenu"), QStringLiteral("Multiply"));
    Item(arith, QStringLiteral("ImageDivideMenu"), QStringLiteral("Divide"));
    Item(arith, QStringLiteral("ImageLogarithmMenu"), QStringLiteral("Log"));
    Item(arith, QStringLiteral("ImageExponentielMenu"), QStringLiteral("Exp"));
    Item(arith, QStringLiteral("ImageMinifyMenu"), QStringLiteral("Minify"));
    Item(arith, QStringLiteral("ImageROIIncludeMenu"), QStringLiteral("ROI include"));
    Item(arith, QStringLiteral("ImageROIExcludeMenu"), QStringLiteral("ROI exclude"));
    Item(arith, QStringLiteral("ImageRotateMenu"), QStringLiteral("Rotate"));
    Item(arith, QStringLiteral("ImageMirrorHorisontalMenu"), QStringLiteral("Mirror around Y-axis"));
    Item(arith, QStringLiteral("ImageGeometricMeanMenu"), QStringLiteral("Geometric mean"));
    Item(m, QStringLiteral("MotionCorrectionMenu"), QStringLiteral("Motion correction"));
    Item(m, QStringLiteral("ReSampleImageMenu"), QStringLiteral("Resample image"));
    Item(m, QStringLiteral("ConvertGatedToUnGatedMenu"), QStringLiteral("Convert gated to ungated"));
    QMenu* extract = Sub(m, QStringLiteral("ExtractImageMenu"), QStringLiteral("Extract image"));
    // The size string is used twice: unchanged in the name, as in ExtractImage512x768Menu, and
    // with spaces around the x in the caption, "512 x 768".
    for (const char* s : {"512x768", "256x768", "256x512", "256x256", "128x128", "512x512", "512x1024", "256x1024"})
        Item(extract, QStringLiteral("ExtractImage%1Menu").arg(QLatin1String(s)), QString(QLatin1String(s)).replace(QLatin1Char('x'), QStringLiteral(" x ")));
    Item(extract, QStringLiteral("ExtractImageManualMenu"), QStringLiteral("Manually"));
    QMenu* extractrgb = Sub(m, QStringLiteral("ExtractRGBImageMenu"), QStringLiteral("Extract RGB image"));
    // Holds the same eight sizes as the list above, with the last two in the opposite order. The
    // RGB in the prefix keeps the names of the two submenus apart.
    for (const char* s : {"512x768", "256x768", "256x512", "256x256", "128x128", "512x512", "256x1024", "512x1024"})
        Item(extractrgb, QStringLiteral("ExtractRGBImage%1Menu").arg(QLatin1String(s)), QString(QLatin1String(s)).replace(QLatin1Char('x'), QStringLiteral(" x ")));
    Item(extractrgb, QStringLiteral("ExtractRGBImageManualMenu"), QStringLiteral("Manually"));
    Item(m, QStringLiteral("ImageSubtractionMenu"), QStringLiteral("Image subtraction"));
    m = Sub(ImagesMenu, QStringLiteral("InsertRGBImageMenu"), QStringLiteral("Insert RBG image"));
    // InsertRGBImage compares the sender with the first three of these names and treats any other
    // as 33 percent, so a further scale needs an entry here, a binding and a test in that handler.
    Item(m, QStringLiteral("InsertRGBImage100Menu"), QStringLiteral("Normal size"));
    Item(m, QStringLiteral("InsertRGBImage75Menu"), QStringLiteral("75%"));
    Item(m, QStringLiteral("InsertRGBImage50Menu"), QStringLiteral("50%"));
    Item(m, QStringLiteral("InsertRGBImage33Menu"), QStringLiteral("33%"));
    Item(ImagesMenu, QStringLiteral("ImageReconstructionMenu"), QStringLiteral("Image reconstruction"));
    // The object name is a key and not a text for the user: its spelling has to match wherever it
    // is looked up, so it cannot be changed here alone.
    Item(ImagesMenu, QStringLiteral("CrateVPRatioImageMenu"), QStringLiteral("V/P ratio images"));
    Item(ImagesMenu, QStringLiteral("CreateFHImagesMenu"), QStringLiteral("Amplitude and phase images"));
    Item(ImagesMenu, QStringLiteral("CreateMIPImageMenu"), QStringLiteral("Create MIP image from transverse slices"));
    Item(ImagesMenu, QStringLiteral("CreateCTImageFromBrightViewCTMenu"), QStringLiteral("Convert CT series"));
    Item(ImagesMenu, QStringLiteral("Create3DOSEMtestDatasetMenu"), QStringLiteral("Create 3DOSEM test dataset"));
    m = Sub(ImagesMenu, QStringLiteral("ImageFilteringMenu"), QStringLiteral("Image filtering"));
    Item(m, QStringLiteral("ButterworthFilteringMenu"), QStringLiteral("Butterworth"));
    Item(m, QStringLiteral("EdgeEnhancementFilterMenu"), QStringLiteral("Edge enhancement"));
    Item(m, QStringLiteral("ImageSmoothingMenu"), QStringLiteral("Smoothing"));
    // Bound to InsertImageFromFile in BindLayoutFunctions.
    Item(ImagesMenu, QStringLiteral("InsertGraphicImageFromFileMenu"), QStringLiteral("Insert graphic image from file"));
    Item(ImagesMenu, QStringLiteral("CreateGraphicImageFromClipbordBitmapMenu"), QStringLiteral("Insert graphic image from clipboard"));
    Item(ImagesMenu, QStringLiteral("SetROIOverlayColorOrderMenu"), QStringLiteral("Set ROI overlay color order"));
    ImagesMenu->addSeparator();
    Item(ImagesMenu, QStringLiteral("SelectAllImagesMenu"), QStringLiteral("Select all images"), QKeySequence(QStringLiteral("Ctrl+S")));
    Item(ImagesMenu, QStringLiteral("DeselectAllImagesMenu"), QStringLiteral("Deselect all images"), QKeySequence(QStringLiteral("Ctrl+D")));
    Item(ImagesMenu, QStringLiteral("ChangeStudyMenu"), QStringLiteral("Change study"), QKeySequence(QStringLiteral("Ctrl+U")));
    // Bound on the spot, so that the window can be left by the menu or by Ctrl+A whatever else has
    // been bound.
    BindMenuItem(Item(ImagesMenu, QStringLiteral("ExitMenu"), QStringLiteral("Exit"), QKeySequence(QStringLiteral("Ctrl+A"))),
                 [this](QAction* s) { Exit(s); });

    // ---- Registers
    QAction* fromRegister = Item(RegisterMenu, QStringLiteral("InsertRegisterDataMenu"), QStringLiteral("Insert data from register"));
    // Bound although it is hidden in the next line: the action and its function exist for code
    // that finds it by name. It is kept in a variable because it is needed for both calls.
    BindMenuItem(fromRegister, [this](QAction* s) { InsertRegisterData(s); });
    fromRegister->setVisible(false);
    // This entry and the next call the same function and differ in the flag, false here and true
    // for the entry that takes its data from the protocol. The item's own caption is passed along,
    // so changing the caption changes what the function receives.
    BindMenuItem(Item(RegisterMenu, QStringLiteral("InsertScratchpadDataMenu"), QStringLiteral("Insert data in register")),
                 [this](QAction* s) { InsertScratchpadData(this, *this, false, s->text()); });
    BindMenuItem(Item(RegisterMenu, QStringLiteral("InsertScratchpadDataFromProtocolMenu"),
                      QStringLiteral("Insert data in register from protocol")),
                 [this](QAction* s) { InsertScratchpadData(this, *this, true, s->text()); });
    // Again hands over the caption of the item, read at the moment it is chosen.
    BindMenuItem(Item(RegisterMenu, QStringLiteral("EditScratchpadEquationMenu"), QStringLiteral("Edit register equation")),
                 [this](QAction* s) { EditScratchpadEquation(this, *this, s->text()); });

    // ---- Text
    Item(TextMenu, QStringLiteral("InsertTextFieldMenu"), QStringLiteral("Insert textfield"));
    // Created without entries; this function adds none to it.
    Sub(TextMenu, QStringLiteral("FontsMenu"), QStringLiteral("Font"));
    // The three colour submenus carry the same sixteen captions, and only the prefix tells their
    // items apart: TextColorRedMenu, TextBgColorRedMenu and TextLineColorRedMenu.
    ColorItems(Sub(TextMenu, QStringLiteral("TextColorMenu"), QStringLiteral("Color")), QStringLiteral("TextColor"));
    ColorItems(Sub(TextMenu, QStringLiteral("TextBgColorMenu"), QStringLiteral("Background color")), QStringLiteral("TextBgColor"));
    ColorItems(Sub(TextMenu, QStringLiteral("TextLineColorMenu"), QStringLiteral("Line Color")), QStringLiteral("TextLineColor"));
    Item(TextMenu, QStringLiteral("DisplayStudyheaderMenu"), QStringLiteral("Insert study header"));
    Item(TextMenu, QStringLiteral("EditStudyHeaderMenu"), QStringLiteral("Edit study header"), QKeySequence(QStringLiteral("Ctrl+H")));

    // ---- Colormaps
    Item(ColormapMenu, QStringLiteral("OneColormapMenu"), QStringLiteral("1 Colormap"));
    Item(ColormapMenu, QStringLiteral("TwoColormapsMenu"), QStringLiteral("2 Colormaps"));
    Item(ColormapMenu, QStringLiteral("FourColormapsMenu"), QStringLiteral("4 Colormaps"));

    // ---- Report
    m = Sub(ReportMenu, QStringLiteral("ReportSizeMenu"), QStringLiteral("Size"));
    // Subcode 0 is the size entered by hand and has a handler of its own; the fixed sizes from 1
    // to 8 share SetReportSize.
    BindMenuItem(Item(m, PageSizeItemName(0), QStringLiteral("Manually")), [this](QAction* s) { SetPageSize(s); });
    // The name and the caption are both derived from the subcode, so the list has no sizes written
    // out here. A further size needs the bound raised and a size for its subcode in
    // PageSizeOfSubcode.
    for (int sub = 1; sub <= 8; ++sub) {
        int w = 0, h = 0;
        PageSizeOfSubcode(sub, &w, &h);
        // All eight entries run the same handler, and the action passed to it is what tells it
        // which size was chosen.
        BindMenuItem(Item(m, PageSizeItemName(sub), QStringLiteral("%1 x %2").arg(w).arg(h)),
                     [this](QAction* s) { SetReportSize(s); });
    }
    // The entries from here to the clearing of the report are only created; they stay grey until a
    // binding elsewhere gives them a function. The clearance entry after them is bound at once.
    Item(ReportMenu, QStringLiteral("LoadReportMenu"), QStringLiteral("Load"));
    Item(ReportMenu, QStringLiteral("LoadRGBReportMenu"), QStringLiteral("Load RGB report"));
    Item(ReportMenu, QStringLiteral("SaveReportMenu"), QStringLiteral("Save"));
    m = Sub(ReportMenu, QStringLiteral("SaveReportAsMenu"), QStringLiteral("Save as"));
    Item(m, QStringLiteral("SaveReportAsJPEGFileMenu"), QStringLiteral("JPEG file"));
    Item(m, QStringLiteral("SaveReportAsRGBdatasetMenu"), QStringLiteral("RGB dataset"));
    Item(ReportMenu, QStringLiteral("CopyReportToClipboardMenu"), QStringLiteral("Copy to Clipboard"));
    Item(ReportMenu, QStringLiteral("SendReportToPACSMenu"), QStringLiteral("Send to PACS"));
    Item(ReportMenu, QStringLiteral("PrintReportMenu"), QStringLiteral("Print"));
    Item(ReportMenu, QStringLiteral("ShowScaledReportMenu"), QStringLiteral("Show scaled report"));
    Item(ReportMenu, QStringLiteral("EraseReportMenu"), QStringLiteral("Clear"));
    BindMenuItem(Item(ReportMenu, QStringLiteral("CreateClearanceDataMenu"), QStringLiteral("Clearance")),
                 [this](QAction* s) { CreateClearance(s); });

    // ---- Protocol
    BindMenuItem(Item(ProtocolMenu, QStringLiteral("SelectProtocolMenu"), QStringLiteral("Select")),
                 [this](QAction* s) { RunProtocol(s); });
    // Only the empty submenu is made here, and its name is what other code can find it by.
    Sub(ProtocolMenu, QStringLiteral("RunProtocolMenu"), QStringLiteral("Run"));
    // The entries for creating, ending, testing, cleaning and showing protocols are bound as they
    // are made, so they start out enabled. Nothing in this function makes that depend on whether a
    // protocol is being recorded or replayed.
    BindMenuItem(Item(ProtocolMenu, QStringLiteral("CreateProtocolMenu"), QStringLiteral("Create")),
                 [this](QAction* s) { CreateProtocol(s); });
    BindMenuItem(Item(ProtocolMenu, QStringLiteral("EndProtocolMenu"), QStringLiteral("End")),
                 [this](QAction* s) { EndProtocol(s); });
    BindMenuItem(Item(ProtocolMenu, QStringLiteral("TestProtocolMenu"), QStringLiteral("Test(singlestep)")),
                 [this](QAction* s) { TestProtocol(s); });
    BindMenuItem(Item(ProtocolMenu, QStringLiteral("ClearProtocolDirMenu"), QStringLiteral("Clean")),
                 [this](QAction* s) { ClearProtocolDir(s); });
    BindMenuItem(Item(ProtocolMenu, QStringLiteral("ShowProtocolTextMenu"), QStringLiteral("Show protocol text")),
                 [this](QAction* s) { ShowProtocolText(s); });

    // ---- Curves
    m = Sub(CurvesMenu, QStringLiteral("CreateCurvesMenu"), QStringLiteral("Create curves"));
    Item(m, QStringLiteral("CreateCurvesFromROIMenu"), QStringLiteral("Create curves from ROI's"));
    Item(m, QStringLiteral("CreateEFCurveMenu"), QStringLiteral("Create EF curve from multigated"));
    Item(CurvesMenu, QStringLiteral("ViewCurvesMenu"), QStringLiteral("View curves"));
    Item(CurvesMenu, QStringLiteral("DisplayCurvesMenu"), QStringLiteral("Insert curve panel"));
    // The captions repeat those of the image arithmetic, so the names start with Curve to keep the
    // two groups apart.
    m = Sub(CurvesMenu, QStringLiteral("CurveArithmeticMenu"), QStringLiteral("Curve arithmetic"));
    Item(m, QStringLiteral("CurveAddSubtractMenu"), QStringLiteral("Add/Subtract"));
    Item(m, QStringLiteral("CurveMultiplyMenu"), QStringLiteral("Multiply"));
    Item(m, QStringLiteral("CurveDivideMenu"), QStringLiteral("Divide"));
    Item(m, QStringLiteral("CurveLogarithmMenu"), QStringLiteral("Log"));
    // The image counterpart is spelled ImageExponentielMenu, so the name of one cannot be derived
    // from the other by exchanging the first word.
    Item(m, QStringLiteral("CurveExponentialMenu"), QStringLiteral("Exp"));
    Item(m, QStringLiteral("CurveGeometricMeanMenu"), QStringLiteral("Geometric mean"));
    Item(CurvesMenu, QStringLiteral("CurveSmoothingMenu"), QStringLiteral("Curve smoothing"));

    // ---- Profiles
    Item(ProfileMenu, QStringLiteral("DisplayProfilesMenu"), QStringLiteral("Insert profile panel"));
    Item(ProfileMenu, QStringLiteral("ViewProfilesMenu"), QStringLiteral("View profiles"));

    // ---- Renography
    Item(RenographyMenu, QStringLiteral("RenographyFirstProcessingMenu"), QStringLiteral("First processing.."));
    Item(RenographyMenu, QStringLiteral("RenographyReviewAllMenu"), QStringLiteral("Review/reproces all"));
    // These captions name the uptake, removal and vascular functions, while the object names say
    // Uptake, Transport and Circulation. A search by caption text will therefore miss the last
    // two.
    Item(RenographyMenu, QStringLiteral("RenographyEditUptakeFunctionMenu"), QStringLiteral("Review/reproces uptake function"));
    Item(RenographyMenu, QStringLiteral("RenographyEditTransportFunctionMenu"), QStringLiteral("Review/reproces removal function"));
    Item(RenographyMenu, QStringLiteral("RenographyEditCirculationFunctionMenu"),
         QStringLiteral("Review/reproces vascular function"));
    Item(RenographyMenu, QStringLiteral("RenographyEditStudyDataMenu"), QStringLiteral("Edit renography data"));
    Item(RenographyMenu, QStringLiteral("RenographyUpdateCurvesMenu"), QStringLiteral("Update curves"));
    // The name differs from ReportMenu on the bar although both captions read "Report"; a lookup
    // has to go by the name.
    m = Sub(RenographyMenu, QStringLiteral("RenographyReportMenu"), QStringLiteral("Report"));
    Item(m, QStringLiteral("RenographyTotalReportMenu"), QStringLiteral("Total report"));
    Item(m, QStringLiteral("RenographyPartialReportMenu"), QStringLiteral("Partiel report"));
    Item(m, QStringLiteral("RenographySmallCurvePanelMenu"), QStringLiteral("Small curve panel"));
    Item(m, QStringLiteral("RenographyLargeCurvePanelMenu"), QStringLiteral("Large curve panel"));
    Item(m, QStringLiteral("RenographySmallResultsPanelMenu"), QStringLiteral("Small result panel"));
    Item(m, QStringLiteral("RenographyLargeResultsPanelMenu"), QStringLiteral("Large result panel"));
    Item(m, QStringLiteral("Renography6ImagesMenu"), QStringLiteral("6 images"));
    Item(m, QStringLiteral("Renography6ScaledImagesMenu"), QStringLiteral("6 images (scaled)"));
    Item(m, QStringLiteral("Renography8ImagesMenu"), QStringLiteral("8 images"));
    Item(m, QStringLiteral("Renography8ScaledImagesMenu"), QStringLiteral("8 images (scaled)"));
    // Hidden on its own account as well: making the Renography menu visible would not bring this
    // entry up.
    Item(RenographyMenu, QStringLiteral("LMoptimizationMenu"), QStringLiteral("LM optimization"))->setVisible(false);
}

// Creates the context menus of the page objects, one for each kind, with their items disabled like
// those of the bar. The local helpers spell out names and captions of series such as zooms, sizes
// and colour maps, so that the names follow one pattern. The functions are bound at the end, when
// all items exist.
void TProcesWindow::BuildPopupMenus() {
    // The window is the parent and deletes the popup with itself, but the popup is not added to
    // the bar. Only the menu is named here and not its action, unlike in Sub.
    auto popup = [this](const char* name) {
        auto* m = new QMenu(this);
        m->setObjectName(QLatin1String(name));
        return m;
    };
    // Named items of the popups, in menu order; BindPageInteraction gives them their functions.
    auto items = [](QMenu* parent, std::initializer_list<std::pair<const char*, const char*>> list) {
        // A pair is the object name followed by the caption. The entries appear in the order of
        // the list.
        for (const auto& [name, caption] : list) Item(parent, QLatin1String(name), QLatin1String(caption));
    };
    // With the prefix Zoom and 125 the name is Zoom125Menu and the caption "125 %". The lone
    // percent sign is kept, since arg() replaces only a percent sign followed by a digit.
    auto zooms = [&](QMenu* parent, const QString& prefix) {
        for (int z : {100, 125, 150, 175, 200, 250, 300})
            Item(parent, QStringLiteral("%1%2Menu").arg(prefix).arg(z), QStringLiteral("%1 %").arg(z));
    };
    // `blank` stands between the number and the percent sign: " " gives "50 %" and an empty string
    // gives "50%". The names do not depend on it. The percentages are passed in because the popups
    // offer different sets.
    auto resizes = [&](QMenu* parent, const QString& prefix, std::initializer_list<int> percents, const char* blank) {
        for (int p : percents)
            Item(parent, QStringLiteral("%1%2Menu").arg(prefix).arg(p), QStringLiteral("%1%2%").arg(p).arg(QLatin1String(blank)));
    };
    // Captions number the items from `capfirst`; the window replaces them by the map names.
    auto colormaps = [&](QMenu* parent, const QString& prefix, const QString& caption, int first, int capfirst) {
        // Name and caption are numbered separately: with `first` 21 and `capfirst` 1, the third
        // item is Colormap23Menu with the number 3 in its caption. There are four items per
        // submenu.
        for (int k = 0; k < 4; ++k)
            Item(parent, QStringLiteral("%1%2Menu").arg(prefix).arg(first + k), caption.arg(capfirst + k));
    };

    // The items of this popup are bound from several places: editing, interval, slice and image
    // data in BindLayoutFunctions, markers and distance in BindImaging3Functions.
    ImageMenu = popup("ImageMenu");
    items(ImageMenu, {{"ImageSelectedMenu", "Selected"}, {"MoveImageMenu", "Move"}, {"EditImageMenu", "Edit"},
                      {"RemoveImageOverlayMenu", "Clear overlay"}, {"DeleteImageMenu", "Delete"}});
    // From here `m` is moved from submenu to submenu, while `ImageMenu` stays the parent. The
    // order of the statements is the order in the popup, so direct entries and submenus alternate
    // as written.
    QMenu* m = Sub(ImageMenu, QStringLiteral("ResizeImageMenu"), QStringLiteral("Resize"));
    Item(m, QStringLiteral("ResizeImageManuallyMenu"), QStringLiteral("Manually"));
    // Gives ResizeImage50Menu to ResizeImage400Menu, placed after the manual entry, whose name has
    // the same beginning but no number.
    resizes(m, QStringLiteral("ResizeImage"), {50, 75, 100, 150, 200, 300, 400}, " ");
    items(ImageMenu, {{"ImageNameMenu", "Image name on/off"}, {"ImageNumberMenu", "Image number on/off"}});
    m = Sub(ImageMenu, QStringLiteral("ImageIntervalOrSliceMenu"), QStringLiteral("Interval/slice"));
    // The two handlers set showslice to 0 and 1, so the entries are a choice between two states
    // and not a toggle.
    items(m, {{"ImageIntervalMenu", "Interval"}, {"ImageSliceMenu", "Slice"}});
    items(ImageMenu, {{"AddImageTextMenu", "Add image text"}, {"FrameNumberScrollBarOnOffMenu", "Frame number scrollbar on/off"}});
    // The submenu is ZoomMenu and its items have a number before the suffix, as in Zoom100Menu, so
    // the names do not collide.
    zooms(Sub(ImageMenu, QStringLiteral("ZoomMenu"), QStringLiteral("Zoom")), QStringLiteral("Zoom"));
    Item(ImageMenu, QStringLiteral("PanMenu"), QStringLiteral("Pan"));
    // Makes Colormap1Menu to Colormap4Menu. The dual volume popup uses the same prefix with
    // numbers from 11 and from 21, so another range here must keep clear of those.
    colormaps(Sub(ImageMenu, QStringLiteral("ImageColormapMenu"), QStringLiteral("ColorMap")), QStringLiteral("Colormap"),
              QStringLiteral("Colormap%1"), 1, 1);
    // Left without entries here, like the CT window submenus of the other popups below.
    Sub(ImageMenu, QStringLiteral("CTWindowsMenu"), QStringLiteral("Set CT window"));
    items(ImageMenu, {{"ShowImageXYCursorMenu", "Show XY cursor"}, {"AddROIMenu", "Add ROI"}, {"ROIStatisticsMenu", "ROI statistics"}});
    m = Sub(ImageMenu, QStringLiteral("CreateROIMenu"), QStringLiteral("Create ROI"));
    // The names are keys and are to be looked up exactly as spelled here, including CircelROIMenu
    // and EllipcisROIMenu.
    items(m, {{"IrregularROIMenu", "Irregular"}, {"PolygonROIMenu", "Polygon"}, {"BoxROIMenu", "Box"}, {"CircelROIMenu", "Circel"},
              {"EllipcisROIMenu", "Ellipsis"}, {"ManipulateROIMenu", "Manilulate ROI"},
              {"ManipulatePredefROIMenu", "Manipulate predef. ROI"}});
    m = Sub(ImageMenu, QStringLiteral("CreateProfileMenu"), QStringLiteral("Create profile"));
    items(m, {{"CreateHorizontalProfileMenu", "Horizontal"}, {"CreateVerticalProfileMenu", "Vertical"}});
    m = Sub(ImageMenu, QStringLiteral("DisplayedImageInfoMenu"), QStringLiteral("Image data"));
    // These five names occur again in kImageValueItems and in BindLayoutFunctions. The order here
    // differs from that table, which does no harm, because the handler finds the row by name and
    // not by position.
    items(m, {{"GetDisplayedImageMaxMenu", "Maximum"}, {"GetDisplayedImageMinimumMenu", "Minimum"},
              {"GetDisplayedImageTotalCountsMenu", "Total counts"}, {"GetDisplayedImageDurationMenu", "Duration"},
              {"GetDisplayedImageTimeMenu", "Time"}});
    // Both handlers get their image from InspectedImage, which by hand asks the user to select one
    // when there is none.
    items(ImageMenu, {{"AddImageMarkersMenu", "Add markers"}, {"ImageDistanceMenu", "Measure distance"}});

    DualImageMenu = popup("DualImageMenu");
    // The entry captioned "Delete" is named RemoveDualImageMenu here, whereas the image popup has
    // DeleteImageMenu, so the name cannot be inferred from the caption.
    items(DualImageMenu, {{"DualImageSelectedMenu", "Selected"}, {"MoveDualImageMenu", "Move"}, {"RemoveDualImageMenu", "Delete"},
                          {"AddDualImageTextMenu", "Add text"}});
    Sub(DualImageMenu, QStringLiteral("DualImageCTWindowsMenu"), QStringLiteral("Set CT window"));
    // The two colour map submenus share one prefix, and the number ranges 11 to 14 and 21 to 24
    // keep their items apart: the tens give the submenu and the units the map. Here the captions
    // start with the same numbers as the names.
    colormaps(Sub(DualImageMenu, QStringLiteral("DualImageColormap1Menu"), QStringLiteral("Colormap1")),
              QStringLiteral("DualImageColormap"), QStringLiteral("Colormap%1"), 11, 11);
    colormaps(Sub(DualImageMenu, QStringLiteral("DualImageColormap2Menu"), QStringLiteral("Colormap2")),
              QStringLiteral("DualImageColormap"), QStringLiteral("Colormap%1"), 21, 21);
    Item(DualImageMenu, QStringLiteral("ShowDualImageXYCursorMenu"), QStringLiteral("Show XY cursor"));
    // Passes an empty blank, so the captions read "50%" and not "50 %" as in the other resize
    // submenus. There is no step of 75 percent.
    resizes(Sub(DualImageMenu, QStringLiteral("ResizeDualImageMenu"), QStringLiteral("Resize")), QStringLiteral("ResizeDualImage"),
            {50, 100, 150, 200, 300, 400}, "");

    // The panel popups that follow are flat lists. Their names contain the kind of panel, because
    // captions such as "Move" and "Delete" recur in nearly all popups and could not identify an
    // item.
    CurvePanelMenu = popup("CurvePanelMenu");
    items(CurvePanelMenu, {{"DeleteCurvePanelMenu", "Delete"}, {"MoveCurvePanelMenu", "Move"}, {"ResizeCurvePanelMenu", "Resize"},
                           {"EditCurvePanelMenu", "Edit"}});
    ProfilePanelMenu = popup("ProfilePanelMenu");
    items(ProfilePanelMenu, {{"MoveProfilePanelMenu", "Move"}, {"EditProfilePanelMenu", "Edit"},
                             {"ResizeProfilePanelMenu", "Resize"}, {"DeleteProfilePanelMenu", "Delete"}});
    ReportPanelMenu = popup("ReportPanelMenu");
    items(ReportPanelMenu, {{"DeleteReportPanelMenu", "Delete"}, {"MoveReportPanelMenu", "Move"},
                            {"ResizeReportPanelMenu", "Resize"}, {"SetReportPanelAttributesMenu", "Set attributes"}});
    StudyHeaderMenu = popup("StudyHeaderMenu");
    // The edit entry is EditDisplayedStudyHeaderMenu; EditStudyHeaderMenu is already the name of
    // the entry in the Text menu on the bar.
    items(StudyHeaderMenu, {{"MoveStudyHeaderMenu", "Move"}, {"DeleteStudyHeaderMenu", "Delete"},
                            {"ResizeStudyHeaderMenu", "Resize"}, {"EditDisplayedStudyHeaderMenu", "Edit"},
                            {"SetStudyHeaderAttributesMenu", "Set studyheader attributes"}});
    // Gets its name but no entries in this function.
    FooterMenu = popup("FooterMenu");
    TextFieldMenu = popup("TextFieldMenu");
    items(TextFieldMenu, {{"MoveTextFieldMenu", "Move"}, {"DeleteTextFieldMenu", "Delete"}, {"EditTextFieldMenu", "Edit"},
                          {"ResizeTextFieldMenu", "Resize"}, {"SetTextFieldAttribMenu", "Set textfield attributes"}});
    // The prefix says TextField, so TextFieldBgColorRedMenu is a different item from
    // TextBgColorRedMenu in the Text menu on the bar, although both read "Red" under "Background
    // color".
    ColorItems(Sub(TextFieldMenu, QStringLiteral("TextFieldBgColorMenu"), QStringLiteral("Background color")),
               QStringLiteral("TextFieldBgColor"));
    ColorItems(Sub(TextFieldMenu, QStringLiteral("TextFieldLineColorMenu"), QStringLiteral("Line Color")),
               QStringLiteral("TextFieldLineColor"));
    // This submenu has two submenus of its own, so `m` is the parent in the next two statements.
    // The font submenu gets no entries here.
    m = Sub(TextFieldMenu, QStringLiteral("TextFieldTextMenu"), QStringLiteral("Text"));
    Sub(m, QStringLiteral("TextFieldFontsMenu"), QStringLiteral("Font"));
    ColorItems(Sub(m, QStringLiteral("TextFieldTextColorMenu"), QStringLiteral("Color")), QStringLiteral("TextFieldTextColor"));

    RGBImageMenu = popup("RGBImageMenu");
    // The names contain RGB throughout, so the bindings made for the entries of the image popup do
    // not reach these, even where the captions are the same.
    items(RGBImageMenu, {{"RGBImageSelectedMenu", "Selected"}, {"MoveRGBImageMenu", "Move"},
                         {"RemoveRGBImageOverlayMenu", "Clear overlay"}});
    m = Sub(RGBImageMenu, QStringLiteral("ResizeRGBImageMenu"), QStringLiteral("Resize"));
    Item(m, QStringLiteral("ResizeRGBImageManuallyMenu"), QStringLiteral("Manually"));
    // Offers only four percentages; the normal image popup has seven.
    resizes(m, QStringLiteral("ResizeRGBImage"), {50, 100, 150, 200}, " ");
    items(RGBImageMenu, {{"DeleteRGBImageMenu", "Delete"}, {"RGBImageNameMenu", "Image name on/off"},
                         {"RGBImageNumberMenu", "Image number on/off"}, {"AddRGBImageTextMenu", "Add image text"},
                         {"RGBFrameNumberScrollBarOnOffMenu", "Frame number scrollbar on/off"}});
    GraphicImageMenu = popup("GraphicImageMenu");
    items(GraphicImageMenu, {{"MoveGraphicImageMenu", "Move"}, {"DeleteGraphicImageMenu", "Delete"},
                             {"ResizeGraphicImageMenu", "Resize"}});

    VolumeImageMenu = popup("VolumeImageMenu");
    // AddVolumeImageInfoOnOffMenu is bound to AddImageInfo, which treats it as the single volume
    // image because it tests only for the name of the dual entry.
    items(VolumeImageMenu, {{"VolumeImageSelectedMenu", "Selected"}, {"MoveVolumeImageMenu", "Move"},
                            {"RemoveVolumeImageOverlayMenu", "Clear overlay"}, {"DeleteVolumeImageMenu", "Delete"},
                            {"VolumeImageNameMenu", "Image name on/off"}, {"AddVolumeImageTextMenu", "Add image text"},
                            {"AddVolumeImageInfoOnOffMenu", "Image info on/off"}, {"VolumeImageNumberMenu", "Frame number on/off"},
                            {"VolumeImageFrameScrollBarOnOffMenu", "Frame scrollbar on/off"},
                            {"SetFrameNumberMenu", "Set frame number"}});
    resizes(Sub(VolumeImageMenu, QStringLiteral("ResizeVolumeImageMenu"), QStringLiteral("Resize")),
            QStringLiteral("ResizeVolumeImage"), {50, 75, 100, 150, 200, 300, 400}, " ");
    Item(VolumeImageMenu, QStringLiteral("MIPTimerOnOffMenu"), QStringLiteral("Cine on/off"));
    m = Sub(VolumeImageMenu, QStringLiteral("VolumeImageIntervalOrSliceMenu"), QStringLiteral("Interval/Slice"));
    // Separate items from ImageIntervalMenu and ImageSliceMenu: the bindings in
    // BindLayoutFunctions name only those two and leave these untouched.
    items(m, {{"VolumeImageIntervalMenu", "Interval"}, {"VolumeImageSliceMenu", "Slice"}});
    m = Sub(VolumeImageMenu, QStringLiteral("ViewingModeMenu"), QStringLiteral("Viewing mode"));
    items(m, {{"SelectVolumeImageTransversalMenu", "Transversal"}, {"SelectVolumeImageSagitalMenu", "Sagital"},
              {"SelectVolumeImageCoronalMenu", "Coronal"}, {"SelectVolumeImageMIPMenu", "MIP"}, {"SelectVolumeImageIPMenu", "IP"}});
    m = Sub(VolumeImageMenu, QStringLiteral("VolumeImageSliceWidthMenu"), QStringLiteral("Slice thicknes in pixels"));
    // The digit in the name is the position in the list and not the width:
    // VolumeImageSliceWidth4Menu stands for 25 pixels. Code that needs the width must translate
    // the position.
    items(m, {{"VolumeImageSliceWidth1Menu", "1"}, {"VolumeImageSliceWidth2Menu", "5"}, {"VolumeImageSliceWidth3Menu", "10"},
              {"VolumeImageSliceWidth4Menu", "25"}, {"VolumeImageSliceWidth5Menu", "50"}, {"VolumeImageSliceWidth6Menu", "100"}});
    Sub(VolumeImageMenu, QStringLiteral("VolumeImageCTWindowsMenu"), QStringLiteral("CT windows"));
    // The longer prefix gives VolumeImageZoom100Menu and so on, apart from the Zoom items of the
    // image popup.
    zooms(Sub(VolumeImageMenu, QStringLiteral("VolumeImageZoomMenu"), QStringLiteral("Zoom")), QStringLiteral("VolumeImageZoom"));
    Item(VolumeImageMenu, QStringLiteral("VolumeImagePanMenu"), QStringLiteral("Pan"));
    // The captions start as "Colormap1Name" to "Colormap4Name", and the prefix keeps the items
    // apart from Colormap1Menu in the image popup.
    colormaps(Sub(VolumeImageMenu, QStringLiteral("VolumeImageColormapMenu"), QStringLiteral("Colormap")),
              QStringLiteral("VolumeImageColormap"), QStringLiteral("Colormap%1Name"), 1, 1);
    items(VolumeImageMenu, {{"ShowVolumeImageXYCursorMenu", "Show XY cursor"},
                            {"VolumeImageSlicepositionOnOffMenu", "Slice position on/off"}});

    DualVolumeImageMenu = popup("DualVolumeImageMenu");
    // AddImageInfo compares its sender with AddDualVolumeImageInfoOnOffMenu to pick the dual
    // object; if that name changed here alone, the binding and the test would both miss it.
    items(DualVolumeImageMenu, {{"DualVolumeImageSelectedMenu", "Selected"}, {"MoveDualVolumeImageMenu", "Move"},
                                {"SelectDualVolumeImageAlignMenu", "Align"}, {"EditDualVolumeImageMenu", "Edit"},
                                {"RemoveDualVolumeImageOverlayMenu", "Clear overlay"}, {"RemoveDualVolumeImageMenu", "Delete"},
                                {"AddDualVolumeImageTextMenu", "Add image text"},
                                {"AddDualVolumeImageInfoOnOffMenu", "Imageinfo on/off"},
                                {"DualVolumeImageNumberMenu", "Frame number on/off"},
                                {"DualVolumeImageFrameScrollBarOnOffMenu", "Frame scrollbar on/off"},
                                {"DualVolumeMIPImageTimerOnOffMenu", "Cine on/off"}});
    resizes(Sub(DualVolumeImageMenu, QStringLiteral("ResizeDualVolumeImageMenu"), QStringLiteral("Resize")),
            QStringLiteral("ResizeDualVolumeImage"), {50, 75, 100, 150, 200, 300, 400}, " ");
    // This submenu has no "Menu" at the end of its name, unlike the other submenus. Its items do,
    // as in DualVolumeImageZoom100Menu.
    zooms(Sub(DualVolumeImageMenu, QStringLiteral("DualVolumeImageZoom"), QStringLiteral("Zoom")),
          QStringLiteral("DualVolumeImageZoom"));
    Item(DualVolumeImageMenu, QStringLiteral("DualVolumeImagePanMenu"), QStringLiteral("Pan"));
    // The submenu is named with DualImage while its items say DualVolumeImage, so a search by the
    // items' prefix does not find it.
    m = Sub(DualVolumeImageMenu, QStringLiteral("DualImageViewingModeMenu"), QStringLiteral("Viewing mode"));
    // There are four modes here; the IP mode of the volume popup has no counterpart.
    items(m, {{"SelectDualVolumeImageTransversalMenu", "Transversal"}, {"SelectDualVolumeImageSagitalMenu", "Sagital"},
              {"SelectDualVolumeImageCoronalMenu", "Coronal"}, {"SelectDualVolumeImageMIPMenu", "MIP"}});
    m = Sub(DualVolumeImageMenu, QStringLiteral("DualVolumeImageSliceWidthMenu"), QStringLiteral("Slicewidth in pixels"));
    // Again the digit is a position, but the lists differ: the fourth entry is 20 pixels here and
    // 25 in the volume popup, so one table of widths cannot serve both.
    items(m, {{"DualVolumeImageSliceWidth1Menu", "1"}, {"DualVolumeImageSliceWidth2Menu", "5"},
              {"DualVolumeImageSliceWidth3Menu", "10"}, {"DualVolumeImageSliceWidth4Menu", "20"}});
    Sub(DualVolumeImageMenu, QStringLiteral("DualVolumeImageCTWindowsMenu"), QStringLiteral("Set CT window"));
    // Uses the short prefix Colormap and continues the image popup's range: 11 to 14 for the first
    // map and 21 to 24 for the second. The captions of both submenus count from 1, so
    // Colormap11Menu and Colormap21Menu both start as "ColormapName1".
    colormaps(Sub(DualVolumeImageMenu, QStringLiteral("DualVolumeImageColormap1Menu"), QStringLiteral("Colormap 1")),
              QStringLiteral("Colormap"), QStringLiteral("ColormapName%1"), 11, 1);
    colormaps(Sub(DualVolumeImageMenu, QStringLiteral("DualVolumeImageColormap2Menu"), QStringLiteral("Colormap 2")),
              QStringLiteral("Colormap"), QStringLiteral("ColormapName%1"), 21, 1);
    m = Sub(DualVolumeImageMenu, QStringLiteral("DualVolumeImageAlphaValueMenu"), QStringLiteral("Alphablending value"));
    // The number in the name is the value in hundredths: Alpha25 is 0.25 and Alpha100 is 1.0.
    items(m, {{"DualVolumeImageAlpha0Menu", "0"}, {"DualVolumeImageAlpha25Menu", "0.25"}, {"DualVolumeImageAlpha50Menu", "0.5"},
              {"DualVolumeImageAlpha75Menu", "0.75"}, {"DualVolumeImageAlpha100Menu", "1.0"}});
    items(DualVolumeImageMenu, {{"ShowDualVolumeImageXYCursorMenu", "Show XY cursor"},
                                {"DualVolumeImageSlicepositionOnOffMenu", "Slice position on/off"}});

    // Has to come last: it gives the named popup items their functions, so all of them must have
    // been created by then.
    BindPageInteraction();
}

}  // namespace scint
