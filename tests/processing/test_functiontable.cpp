// The whole function-code table against the processing window. Every row is judged: the menu
// item of the row is clicked on a page that holds the object the function works on, the step
// line it records is compared with the line written out by hand in the table below (never
// taken from the program's own table), and the recording is replayed on another study with
// datasets of the same names, where the replay must read exactly the recorded lines and then
// go on, wait or stop as the row says. Rows whose function is not built yet are judged on
// what exists: the item is there and disabled, the window would record the row's step line,
// and a replayed step stops with a message; such rows say kNotBuilt and become kBuilt with
// their function. Steps the engine performs without a menu item have their own table.
#include "admin/pickers.h"
#include "admin/selectiondialogs.h"
#include "display/displaymanager.h"
#include "display/dualimage.h"
#include "display/dualvolumeimage.h"
#include "display/graphicimage.h"
#include "display/image.h"
#include "display/pagedump.h"
#include "display/reportpanel.h"
#include "display/rgbimage.h"
#include "display/studyheader.h"
#include "display/textfield.h"
#include "display/volumeimage.h"
#include "platform/messages.h"
#include "protocol/functiontable.h"
#include "protocol/protocolstate.h"
#include "protocol/protocoltext.h"
#include "quantitation/createprofiledlg.h"
#include "quantitation/createroidlg.h"
#include "quantitation/curvepanel.h"
#include "quantitation/profilepanel.h"
#include "quantitation/roistatisticsdlg.h"
#include "curves_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/predefroi.h"
#include "store/protocol.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QMap>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

namespace scint {
namespace {

// How a replay goes on after the step.
enum class Go {
    Runs,           // the function completes: the next tick reads the next line
    NotShown,       // its dialog works from the recorded lines without being shown
    OkCalled,       // the function calls its dialog's Ok or Save instead of showing it
    Shown,          // its dialog is shown as in interactive use (the test answers it)
    Engine,         // the engine performs the step itself or around the function
    Waits,          // nothing runs: the replay waits until the user runs a function by hand
    RunsThenWaits,  // the function runs but leaves the replay waiting
};

enum Status {
    kBuilt,      // recorded through its item and replayed on another study
    kNotBuilt,   // the function is not built yet: judged on what exists
    kElsewhere,  // built, but worked with the mouse in a dialog of its own test (named in the row)
    kRenography,  // built; recorded and replayed on renography studies in the renography tests
    kReview,      // built; a review of a first processing: in a renography window its item is
                  // bound and records its line, and a replay before a first processing stops
                  // (the reviews themselves are worked in the renography tests)
    kOwnDialogTest,  // built; its own menu test records it and replays it on another study
                     // (a dialog that waits for the user, or one that needs its own fixtures):
                     // here its item and the line it records
};

constexpr int kAny = -1;  // every sub-code

// Display types of the objects a function works on (-1: none).
constexpr int kNone = -1, kImg = 0, kCurvePanel = 1, kProfilePanel = 2, kReportPanel = 3, kHeader = 4, kText = 6,
              kDual = 10, kRGB = 11, kGraphic = 12, kVolume = 13, kDualVolume = 14;

struct Row {
    int code;
    int sub;              // the sub-code of the step, kAny: every one
    const char* item;     // the menu item that replays the step
    const char* records;  // what the item records before ";caption"; null: no step line
    Go replay;
    int object;           // the page object that must be selected
    Status status = kBuilt;
    const char* click = nullptr;  // the item the user clicks when it is not `item` (a CT window of its submenu)
    int flags = 0;
    const char* extra = nullptr;  // a line the step's sub-code reads after the recorded ones
};

// The sub-code chooses which lines follow the step: a step of every sub-code is replayed
// only with the sub-code it was recorded with.
constexpr int kLinesBySubcode = 1;
// Sub-code 0 of a ROI step reads no colour line (the one before the ROI's name).
constexpr int kNoColourLine = 2;

// clang-format off
const Row kRows[] = {
    {1000, 0, "EditImageMenu", "1000 1", Go::Engine, kImg},
    {1000, 1, "EditImageMenu", "1000 1", Go::Engine, kImg},
    {1000, 11, "EditDualVolumeImageMenu", "1000 11", Go::Waits, kDualVolume, kOwnDialogTest},
    {1001, 0, "SelectStaticImagesMenu", "1001", Go::Runs, kNone},
    {1001, 1, "SelectMaxSizeStaticImagesMenu", "1001 1", Go::Runs, kNone},
    {1001, 5, "SelectWholeBody256x1024Menu", "1001 5", Go::Runs, kNone},
    {1003, 0, "SelectInterpolatedStaticImagesMenu", "1003", Go::Runs, kNone},
    {1004, 0, "DualImageFusionMenu", "1004", Go::Waits, kNone},
    {1004, 4, "InsertDualVolumeImagesMenu", "1004 4", Go::Runs, kNone},
    {1004, 5, "InsertDualVolumeImagesWithMIPMenu", "1004 5", Go::Runs, kNone},
    {1004, 7, "Insert3DualVolumeImages_256Menu", "1004 7", Go::Runs, kNone},
    {1004, 8, "Insert3DualVolumeImages_384Menu", "1004 8", Go::Runs, kNone},
    {1005, 0, "CineImageMenu", "1005 0", Go::Runs, kNone},
    {1005, 1, "Cine128ImageMenu", "1005 1", Go::Runs, kNone},
    {1005, 2, "Cine256ImageMenu", "1005 2", Go::Runs, kNone},
    {1006, 0, "InsertVolumeImageMenu", "1006 0", Go::Runs, kNone},
    {1006, 1, "InsertVolumeImageWithMIPMenu", "1006 1", Go::Runs, kNone},
    {1006, 2, "InsertVolumeImageWithIPMenu", "1006 2", Go::Runs, kNone},
    {1007, 0, "Snake24_128Menu", "1007 1", Go::Runs, kNone},
    {1007, 1, "Snake24_128Menu", "1007 1", Go::Runs, kNone},
    {1007, 2, "Snake12_128Menu", "1007 2", Go::Runs, kNone},
    {1007, 3, "Snake6_256Menu", "1007 3", Go::Runs, kNone},
    {1007, 4, "Snake3_256Menu", "1007 4", Go::Runs, kNone},
    {1007, 5, "Snake6_128Menu", "1007 5", Go::Runs, kNone},
    {1007, 6, "Snake8_128Menu", "1007 6", Go::Runs, kNone},
    {1007, 7, "Snake16_128Menu", "1007 7", Go::Runs, kNone},
    {1007, 8, "Snake18_128Menu", "1007 8", Go::Runs, kNone},
    {1007, 9, "Snake32_128Menu", "1007 9", Go::Runs, kNone},
    {1007, 10, "Snake4_256Menu", "1007 10", Go::Runs, kNone},
    {1007, 11, "Snake8_256Menu", "1007 11", Go::Runs, kNone},
    {1007, 12, "Snake9_256Menu", "1007 12", Go::Runs, kNone},
    {1007, 13, "Snake12_256Menu", "1007 13", Go::Runs, kNone},
    {1007, 14, "Snake16_256Menu", "1007 14", Go::Runs, kNone},
    {1009, 0, "SumFramesManualMenu", "1009", Go::Shown, kNone, kOwnDialogTest},
    {1010, 0, "SumFramesAutoMenu", "1010", Go::Runs, kNone, kOwnDialogTest},
    {1011, 0, "ButterworthFilteringMenu", "1011 1", Go::NotShown, kNone, kOwnDialogTest},
    {1011, 1, "ButterworthFilteringMenu", "1011 1", Go::NotShown, kNone, kOwnDialogTest},
    {1011, 2, "EdgeEnhancementFilterMenu", "1011 2", Go::NotShown, kNone, kOwnDialogTest},
    {1011, 10, "ImageSmoothingMenu", "1011 10", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 0, "ImageAddSubtractMenu", "1012", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 1, "ImageMultiplyMenu", "1012 1", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 2, "ImageDivideMenu", "1012 2", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 3, "ImageLogarithmMenu", "1012 3", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 4, "ImageExponentielMenu", "1012 4", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 5, "ImageMinifyMenu", "1012 5", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 6, "ImageROIIncludeMenu", "1012 6", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 7, "ImageROIExcludeMenu", "1012 7", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 8, "ImageRotateMenu", "1012 8", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 9, "ImageMirrorHorisontalMenu", "1012 9", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 15, "ImageGeometricMeanMenu", "1012 15", Go::NotShown, kNone, kOwnDialogTest},
    {1012, 25, "ReSampleImageMenu", "1012 25", Go::OkCalled, kNone, kOwnDialogTest},
    {1012, 50, "ImageSubtractionMenu", "1012 50", Go::Shown, kNone, kOwnDialogTest},
    {1014, 0, "GetDisplayedImageMaxMenu", "1014", Go::Runs, kImg},
    {1014, 1, "GetDisplayedImageTotalCountsMenu", "1014 1", Go::Runs, kImg},
    {1014, 2, "GetDisplayedImageDurationMenu", "1014 2", Go::Runs, kImg},
    {1014, 3, "GetDisplayedImageMinimumMenu", "1014 3", Go::Runs, kImg},
    {1014, 4, "GetDisplayedImageTimeMenu", "1014 4", Go::Runs, kImg},
    {1015, 0, "ExtractImage512x768Menu", "1015 0", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 1, "ExtractImage256x768Menu", "1015 1", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 2, "ExtractImage256x512Menu", "1015 2", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 3, "ExtractImage256x256Menu", "1015 3", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 4, "ExtractImage128x128Menu", "1015 4", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 6, "ExtractImage512x512Menu", "1015 6", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 7, "ExtractImage512x1024Menu", "1015 7", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 8, "ExtractImage256x1024Menu", "1015 8", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 10, "ExtractImageManualMenu", "1015 10", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 30, "ExtractRGBImage512x768Menu", "1015 30", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 31, "ExtractRGBImage256x768Menu", "1015 31", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 32, "ExtractRGBImage256x512Menu", "1015 32", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 33, "ExtractRGBImage256x256Menu", "1015 33", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 34, "ExtractRGBImage128x128Menu", "1015 34", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 35, "ExtractRGBImage512x512Menu", "1015 35", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 36, "ExtractRGBImage256x1024Menu", "1015 36", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 37, "ExtractRGBImage512x1024Menu", "1015 37", Go::OkCalled, kNone, kOwnDialogTest},
    {1015, 50, "ExtractRGBImageManualMenu", "1015 50", Go::OkCalled, kNone, kOwnDialogTest},
    {1017, 0, "MotionCorrectionMenu", "1017", Go::Shown, kNone, kOwnDialogTest},
    {1018, 1, "Zoom100Menu", "1018 1", Go::Runs, kImg},
    {1018, 2, "Zoom125Menu", "1018 2", Go::Runs, kImg},
    {1018, 3, "Zoom150Menu", "1018 3", Go::Runs, kImg},
    {1018, 4, "Zoom175Menu", "1018 4", Go::Runs, kImg},
    {1018, 5, "Zoom200Menu", "1018 5", Go::Runs, kImg},
    {1018, 6, "Zoom250Menu", "1018 6", Go::Runs, kImg},
    {1018, 7, "Zoom300Menu", "1018 7", Go::Runs, kImg},
    {1018, 10, "VolumeImageZoom100Menu", "1018 10", Go::Runs, kVolume},
    {1018, 11, "VolumeImageZoom150Menu", "1018 11", Go::Runs, kVolume},
    {1018, 12, "VolumeImageZoom200Menu", "1018 12", Go::Runs, kVolume},
    {1018, 13, "VolumeImageZoom250Menu", "1018 13", Go::Runs, kVolume},
    {1018, 14, "VolumeImageZoom300Menu", "1018 14", Go::Runs, kVolume},
    // The volume popups zoom in the image popup's seven steps: 125 % and 175 % have sub-codes
    // of this system's own.
    {1018, 15, "VolumeImageZoom125Menu", "1018 15", Go::Runs, kVolume},
    {1018, 16, "VolumeImageZoom175Menu", "1018 16", Go::Runs, kVolume},
    {1018, 20, "DualVolumeImageZoom100Menu", "1018 20", Go::Runs, kDualVolume},
    {1018, 21, "DualVolumeImageZoom150Menu", "1018 21", Go::Runs, kDualVolume},
    {1018, 22, "DualVolumeImageZoom200Menu", "1018 22", Go::Runs, kDualVolume},
    {1018, 23, "DualVolumeImageZoom250Menu", "1018 23", Go::Runs, kDualVolume},
    {1018, 24, "DualVolumeImageZoom300Menu", "1018 24", Go::Runs, kDualVolume},
    {1018, 25, "DualVolumeImageZoom125Menu", "1018 25", Go::Runs, kDualVolume},
    {1018, 26, "DualVolumeImageZoom175Menu", "1018 26", Go::Runs, kDualVolume},
    {1019, 0, "PanMenu", "1019 0", Go::Runs, kImg},
    {1019, 1, "VolumeImagePanMenu", "1019 1", Go::Runs, kVolume},
    {1019, 2, "DualVolumeImagePanMenu", "1019 2", Go::Runs, kDualVolume},
    {1020, kAny, "DeleteImageMenu", "1020", Go::Engine, kImg},
    {1020, kAny, "DeleteCurvePanelMenu", "1020", Go::Engine, kCurvePanel},
    {1020, kAny, "DeleteProfilePanelMenu", "1020", Go::Engine, kProfilePanel},
    {1020, kAny, "DeleteReportPanelMenu", "1020", Go::Engine, kReportPanel},
    {1020, kAny, "DeleteStudyHeaderMenu", "1020", Go::Engine, kHeader},
    {1020, kAny, "DeleteTextFieldMenu", "1020", Go::Engine, kText},
    {1020, kAny, "RemoveDualImageMenu", "1020", Go::Engine, kDual},
    {1020, kAny, "DeleteRGBImageMenu", "1020", Go::Engine, kRGB},
    {1020, kAny, "DeleteGraphicImageMenu", "1020", Go::Engine, kGraphic},
    {1020, kAny, "DeleteVolumeImageMenu", "1020", Go::Engine, kVolume},
    {1020, kAny, "RemoveDualVolumeImageMenu", "1020", Go::Engine, kDualVolume},
    {1021, 0, "RemoveImageOverlayMenu", "1021", Go::Runs, kImg},
    {1021, 2, "RemoveRGBImageOverlayMenu", "1021 2", Go::Runs, kRGB},
    // The volume popups clear their own kind: sub-codes of this system's own.
    {1021, 4, "RemoveVolumeImageOverlayMenu", "1021 4", Go::Runs, kVolume},
    {1021, 5, "RemoveDualVolumeImageOverlayMenu", "1021 5", Go::Runs, kDualVolume},
    {1022, 0, "ImageNameMenu", "1022", Go::Runs, kImg},
    {1022, 10, "RGBImageNameMenu", "1022 10", Go::Runs, kRGB},
    {1022, 12, "VolumeImageNameMenu", "1022 12", Go::Runs, kVolume},
    {1022, 1, "ImageNumberMenu", "1022 1", Go::Runs, kImg},
    {1022, 11, "RGBImageNumberMenu", "1022 11", Go::Runs, kRGB},
    {1022, 13, "VolumeImageNumberMenu", "1022 13", Go::Runs, kVolume},
    {1022, 14, "DualVolumeImageNumberMenu", "1022 14", Go::Runs, kDualVolume},
    // Move and resize: the engine carries out the page's command; the step is recorded when the
    // press on the page finishes the gesture.
    {1024, 0, "MoveImageMenu", "1024", Go::Engine, kImg},
    {1024, 0, "MoveDualImageMenu", "1024", Go::Engine, kDual},
    {1024, 0, "MoveCurvePanelMenu", "1024", Go::Engine, kCurvePanel},
    {1024, 0, "MoveProfilePanelMenu", "1024", Go::Engine, kProfilePanel},
    {1024, 0, "MoveReportPanelMenu", "1024", Go::Engine, kReportPanel},
    {1024, 0, "MoveStudyHeaderMenu", "1024", Go::Engine, kHeader},
    {1024, 0, "MoveTextFieldMenu", "1024", Go::Engine, kText},
    {1024, 0, "MoveRGBImageMenu", "1024", Go::Engine, kRGB},
    {1024, 0, "MoveGraphicImageMenu", "1024", Go::Engine, kGraphic},
    {1024, 0, "MoveVolumeImageMenu", "1024", Go::Engine, kVolume},
    {1024, 0, "MoveDualVolumeImageMenu", "1024", Go::Engine, kDualVolume},
    {1024, 1, "ResizeImageManuallyMenu", "1024 1", Go::Engine, kImg},
    {1024, 1, "ResizeRGBImageManuallyMenu", "1024 1", Go::Engine, kRGB},
    {1024, 1, "ResizeCurvePanelMenu", "1024 1", Go::Engine, kCurvePanel},
    {1024, 1, "ResizeProfilePanelMenu", "1024 1", Go::Engine, kProfilePanel},
    {1024, 1, "ResizeReportPanelMenu", "1024 1", Go::Engine, kReportPanel},
    {1024, 1, "ResizeStudyHeaderMenu", "1024 1", Go::Engine, kHeader},
    {1024, 1, "ResizeTextFieldMenu", "1024 1", Go::Engine, kText},
    {1024, 1, "ResizeGraphicImageMenu", "1024 1", Go::Engine, kGraphic},
    {1025, 0, "AddImageMarkersMenu", "1025", Go::Shown, kImg, kOwnDialogTest},
    {1027, 0, "AddImageTextMenu", "1027", Go::Runs, kImg},
    {1027, 1, "AddDualImageTextMenu", "1027 1", Go::Runs, kDual},
    {1027, 2, "AddRGBImageTextMenu", "1027 2", Go::Runs, kRGB},
    {1027, 4, "AddVolumeImageTextMenu", "1027 4", Go::Runs, kVolume},
    {1027, 5, "AddDualVolumeImageTextMenu", "1027 5", Go::Runs, kDualVolume},
    {1028, 0, "ImageDistanceMenu", "1028", Go::Shown, kImg, kOwnDialogTest},
    {1029, 1, "ResizeImage50Menu", "1029 1", Go::Runs, kImg},
    {1029, 2, "ResizeImage100Menu", "1029 2", Go::Runs, kImg},
    {1029, 3, "ResizeImage150Menu", "1029 3", Go::Runs, kImg},
    {1029, 4, "ResizeImage200Menu", "1029 4", Go::Runs, kImg},
    {1029, 5, "ResizeImage300Menu", "1029 5", Go::Runs, kImg},
    {1029, 6, "ResizeImage400Menu", "1029 6", Go::Runs, kImg},
    {1029, 7, "ResizeImage75Menu", "1029 7", Go::Runs, kImg},
    {1029, 10, "ResizeDualImage50Menu", "1029 10", Go::Runs, kDual},
    {1029, 11, "ResizeDualImage100Menu", "1029 11", Go::Runs, kDual},
    {1029, 12, "ResizeDualImage150Menu", "1029 12", Go::Runs, kDual},
    {1029, 13, "ResizeDualImage200Menu", "1029 13", Go::Runs, kDual},
    {1029, 14, "ResizeDualImage300Menu", "1029 14", Go::Runs, kDual},
    {1029, 15, "ResizeDualImage400Menu", "1029 15", Go::Runs, kDual},
    {1029, 20, "ResizeRGBImage50Menu", "1029 20", Go::Runs, kRGB},
    {1029, 21, "ResizeRGBImage100Menu", "1029 21", Go::Runs, kRGB},
    {1029, 22, "ResizeRGBImage150Menu", "1029 22", Go::Runs, kRGB},
    {1029, 23, "ResizeRGBImage200Menu", "1029 23", Go::Runs, kRGB},
    {1029, 31, "ResizeVolumeImage50Menu", "1029 31", Go::Runs, kVolume},
    {1029, 32, "ResizeVolumeImage100Menu", "1029 32", Go::Runs, kVolume},
    {1029, 33, "ResizeVolumeImage150Menu", "1029 33", Go::Runs, kVolume},
    {1029, 34, "ResizeVolumeImage200Menu", "1029 34", Go::Runs, kVolume},
    {1029, 35, "ResizeVolumeImage300Menu", "1029 35", Go::Runs, kVolume},
    {1029, 36, "ResizeVolumeImage400Menu", "1029 36", Go::Runs, kVolume},
    {1029, 37, "ResizeVolumeImage75Menu", "1029 37", Go::Runs, kVolume},
    {1029, 41, "ResizeDualVolumeImage50Menu", "1029 41", Go::Runs, kDualVolume},
    {1029, 42, "ResizeDualVolumeImage100Menu", "1029 42", Go::Runs, kDualVolume},
    {1029, 43, "ResizeDualVolumeImage150Menu", "1029 43", Go::Runs, kDualVolume},
    {1029, 44, "ResizeDualVolumeImage200Menu", "1029 44", Go::Runs, kDualVolume},
    {1029, 45, "ResizeDualVolumeImage300Menu", "1029 45", Go::Runs, kDualVolume},
    {1029, 46, "ResizeDualVolumeImage400Menu", "1029 46", Go::Runs, kDualVolume},
    {1029, 47, "ResizeDualVolumeImage75Menu", "1029 47", Go::Runs, kDualVolume},
    {1030, 0, "Colormap1Menu", "1030 1", Go::Runs, kImg},
    {1030, 1, "Colormap1Menu", "1030 1", Go::Runs, kImg},
    {1030, 2, "Colormap2Menu", "1030 2", Go::Runs, kImg},
    {1030, 3, "Colormap3Menu", "1030 3", Go::Runs, kImg},
    {1030, 4, "Colormap4Menu", "1030 4", Go::Runs, kImg},
    {1030, 1, "VolumeImageColormap1Menu", "1030 1", Go::Runs, kVolume},
    {1030, 2, "VolumeImageColormap2Menu", "1030 2", Go::Runs, kVolume},
    {1030, 3, "VolumeImageColormap3Menu", "1030 3", Go::Runs, kVolume},
    {1030, 4, "VolumeImageColormap4Menu", "1030 4", Go::Runs, kVolume},
    {1031, 0, "Colormap11Menu", "1031 1", Go::Runs, kDualVolume},
    {1031, 1, "Colormap11Menu", "1031 1", Go::Runs, kDualVolume},
    {1031, 2, "Colormap12Menu", "1031 2", Go::Runs, kDualVolume},
    {1031, 3, "Colormap13Menu", "1031 3", Go::Runs, kDualVolume},
    {1031, 4, "Colormap14Menu", "1031 4", Go::Runs, kDualVolume},
    {1031, 5, "Colormap21Menu", "1031 5", Go::Runs, kDualVolume},
    {1031, 6, "Colormap22Menu", "1031 6", Go::Runs, kDualVolume},
    {1031, 7, "Colormap23Menu", "1031 7", Go::Runs, kDualVolume},
    {1031, 8, "Colormap24Menu", "1031 8", Go::Runs, kDualVolume},
    {1031, 1, "DualImageColormap11Menu", "1031 1", Go::Runs, kDual},
    {1031, 2, "DualImageColormap12Menu", "1031 2", Go::Runs, kDual},
    {1031, 3, "DualImageColormap13Menu", "1031 3", Go::Runs, kDual},
    {1031, 4, "DualImageColormap14Menu", "1031 4", Go::Runs, kDual},
    {1031, 5, "DualImageColormap21Menu", "1031 5", Go::Runs, kDual},
    {1031, 6, "DualImageColormap22Menu", "1031 6", Go::Runs, kDual},
    {1031, 7, "DualImageColormap23Menu", "1031 7", Go::Runs, kDual},
    {1031, 8, "DualImageColormap24Menu", "1031 8", Go::Runs, kDual},
    {1032, 0, "ImageIntervalMenu", "1032 0", Go::Runs, kImg},
    {1032, 1, "ImageSliceMenu", "1032 1", Go::Runs, kImg},
    // The volume image's interval and slice items have sub-codes of this system's own: with
    // the image's 0 and 1 a replay would look for a plain image.
    {1032, 2, "VolumeImageIntervalMenu", "1032 2", Go::Runs, kVolume},
    {1032, 3, "VolumeImageSliceMenu", "1032 3", Go::Runs, kVolume},
    {1033, 0, "ImageSelectedMenu", "1033 0", Go::Engine, kImg},
    {1033, 10, "DualImageSelectedMenu", "1033 10", Go::Engine, kDual},
    {1033, 13, "VolumeImageSelectedMenu", "1033 13", Go::Engine, kVolume},
    {1033, 14, "DualVolumeImageSelectedMenu", "1033 14", Go::Engine, kDualVolume},
    // Selecting an RGB image records nothing, which a replay would not take back (this
    // system's choice); a step of its kind only ends.
    {1033, 11, "RGBImageSelectedMenu", nullptr, Go::Engine, kRGB},
    {1034, 0, "VolumeImageSlicepositionOnOffMenu", "1034", Go::Engine, kVolume},
    {1034, 0, "DualVolumeImageSlicepositionOnOffMenu", "1034", Go::Engine, kDualVolume},
    {1035, 0, "FrameNumberScrollBarOnOffMenu", "1035", Go::Engine, kImg},
    {1035, 0, "RGBFrameNumberScrollBarOnOffMenu", "1035", Go::Engine, kRGB},
    {1035, 0, "VolumeImageFrameScrollBarOnOffMenu", "1035", Go::Engine, kVolume},
    {1035, 0, "DualVolumeImageFrameScrollBarOnOffMenu", "1035", Go::Engine, kDualVolume},
    {1036, 0, "ShowImageXYCursorMenu", "1036 0", Go::Engine, kImg},
    {1036, 10, "ShowDualImageXYCursorMenu", "1036 10", Go::Engine, kDual},
    {1036, 13, "ShowVolumeImageXYCursorMenu", "1036 13", Go::Engine, kVolume},
    {1036, 14, "ShowDualVolumeImageXYCursorMenu", "1036 14", Go::Engine, kDualVolume},
    {1037, 0, "SetFrameNumberMenu", "1037", Go::Engine, kVolume},
    {1040, 0, "CTWindowsMenu", "1040 0", Go::Runs, kImg, kBuilt, "CTWindow1"},
    {1040, 1, "DualImageCTWindowsMenu", "1040 1", Go::Runs, kDual, kBuilt, "DualImageCTWindow1"},
    {1040, 2, "VolumeImageCTWindowsMenu", "1040 2", Go::Runs, kVolume, kBuilt, "VolumeImageCTWindow1"},
    {1040, 3, "DualVolumeImageCTWindowsMenu", "1040 3", Go::Runs, kDualVolume, kBuilt, "DualVolumeImageCTWindow1"},
    {1044, 0, "SelectVolumeImageTransversalMenu", "1044 0", Go::Runs, kVolume},
    {1044, 1, "SelectVolumeImageSagitalMenu", "1044 1", Go::Runs, kVolume},
    {1044, 2, "SelectVolumeImageCoronalMenu", "1044 2", Go::Runs, kVolume},
    {1044, 3, "SelectVolumeImageMIPMenu", "1044 3", Go::Runs, kVolume},
    {1044, 4, "SelectVolumeImageIPMenu", "1044 4", Go::Runs, kVolume},
    {1045, 0, "SelectDualVolumeImageTransversalMenu", "1045 0", Go::Runs, kDualVolume},
    {1045, 1, "SelectDualVolumeImageSagitalMenu", "1045 1", Go::Runs, kDualVolume},
    {1045, 2, "SelectDualVolumeImageCoronalMenu", "1045 2", Go::Runs, kDualVolume},
    {1045, 3, "SelectDualVolumeImageMIPMenu", "1045 3", Go::Runs, kDualVolume},
    {1046, 0, "DualVolumeImageAlpha0Menu", "1046 0", Go::Runs, kDualVolume},
    {1046, 1, "DualVolumeImageAlpha25Menu", "1046 1", Go::Runs, kDualVolume},
    {1046, 2, "DualVolumeImageAlpha50Menu", "1046 2", Go::Runs, kDualVolume},
    {1046, 3, "DualVolumeImageAlpha75Menu", "1046 3", Go::Runs, kDualVolume},
    {1046, 4, "DualVolumeImageAlpha100Menu", "1046 4", Go::Runs, kDualVolume},
    {1047, 0, "VolumeImageSliceWidth1Menu", "1047 0", Go::Runs, kVolume},
    {1047, 1, "VolumeImageSliceWidth2Menu", "1047 1", Go::Runs, kVolume},
    {1047, 2, "VolumeImageSliceWidth3Menu", "1047 2", Go::Runs, kVolume},
    {1047, 3, "VolumeImageSliceWidth4Menu", "1047 3", Go::Runs, kVolume},
    {1047, 4, "VolumeImageSliceWidth5Menu", "1047 4", Go::Runs, kVolume},
    {1047, 5, "VolumeImageSliceWidth6Menu", "1047 5", Go::Runs, kVolume},
    {1048, 0, "DualVolumeImageSliceWidth1Menu", "1048 0", Go::Runs, kDualVolume},
    {1048, 1, "DualVolumeImageSliceWidth2Menu", "1048 1", Go::Runs, kDualVolume},
    {1048, 2, "DualVolumeImageSliceWidth3Menu", "1048 2", Go::Runs, kDualVolume},
    {1048, 3, "DualVolumeImageSliceWidth4Menu", "1048 3", Go::Runs, kDualVolume},
    {1050, 0, "AddVolumeImageInfoOnOffMenu", "1050 0", Go::Runs, kVolume},
    {1050, 1, "AddDualVolumeImageInfoOnOffMenu", "1050 1", Go::Runs, kDualVolume},
    {1070, 0, "InsertRGBImage100Menu", "1070", Go::Runs, kNone},
    {1070, 1, "InsertRGBImage75Menu", "1070 1", Go::Runs, kNone},
    {1070, 2, "InsertRGBImage50Menu", "1070 2", Go::Runs, kNone},
    {1070, 3, "InsertRGBImage33Menu", "1070 3", Go::Runs, kNone},
    {1072, 0, "CreateMIPImageMenu", "1072", Go::Shown, kNone, kOwnDialogTest},
    {1073, 0, "CreateCTImageFromBrightViewCTMenu", "1073", Go::Runs, kNone, kOwnDialogTest},
    {1080, 0, "InsertGraphicImageFromFileMenu", "1080", Go::Runs, kNone},
    {1100, kAny, "EraseReportMenu", "1100", Go::Runs, kNone},
    {1105, kAny, "SetReportPanelAttributesMenu", "1105", Go::Runs, kReportPanel},
    {1110, 0, "EditDisplayedStudyHeaderMenu", "1110 2", Go::Shown, kHeader},
    {1110, 2, "EditDisplayedStudyHeaderMenu", "1110 2", Go::Shown, kHeader},
    {1110, 1, "SetStudyHeaderAttributesMenu", "1110 1", Go::Runs, kHeader},
    {1111, kAny, "EditStudyHeaderMenu", "1111", Go::Shown, kNone},
    {1112, kAny, "DisplayStudyheaderMenu", "1112", Go::Runs, kNone},
    {1117, 0, "InsertTextFieldMenu", "1117 3", Go::Engine, kNone},
    {1117, 1, "InsertTextFieldMenu", "1117 3", Go::Engine, kNone},
    {1117, 2, "InsertTextFieldMenu", "1117 3", Go::Engine, kNone},
    {1117, 3, "InsertTextFieldMenu", "1117 3", Go::Engine, kNone},
    {1118, kAny, "EditTextFieldMenu", "1118", Go::Runs, kText, kBuilt, nullptr, kLinesBySubcode},
    {1119, kAny, "SetTextFieldAttribMenu", "1119", Go::Runs, kText},
    {1120, kAny, "EditScratchpadEquationMenu", "1120", Go::Runs, kNone},
    {1121, 0, "InsertScratchpadDataMenu", "1121 0", Go::Runs, kNone},
    {1121, 1, "InsertScratchpadDataFromProtocolMenu", "1121 1", Go::Runs, kNone},
    {1130, kAny, "OneColormapMenu", "1130", Go::Runs, kNone},
    {1131, kAny, "TwoColormapsMenu", "1131", Go::Runs, kNone},
    {1132, kAny, "FourColormapsMenu", "1133", Go::Runs, kNone},
    {1133, kAny, "FourColormapsMenu", "1133", Go::Runs, kNone},
    {1200, 0, "IrregularROIMenu", "1200 1", Go::Shown, kImg, kBuilt, nullptr, kNoColourLine},
    {1200, 1, "IrregularROIMenu", "1200 1", Go::Shown, kImg},
    {1201, 0, "PolygonROIMenu", "1201 1", Go::Shown, kImg, kBuilt, nullptr, kNoColourLine},
    {1201, 1, "PolygonROIMenu", "1201 1", Go::Shown, kImg},
    {1202, 0, "BoxROIMenu", "1202 1", Go::Shown, kImg, kBuilt, nullptr, kNoColourLine},
    {1202, 1, "BoxROIMenu", "1202 1", Go::Shown, kImg},
    {1203, 0, "CircelROIMenu", "1203 1", Go::Shown, kImg, kBuilt, nullptr, kNoColourLine},
    {1203, 1, "CircelROIMenu", "1203 1", Go::Shown, kImg},
    {1204, 0, "EllipcisROIMenu", "1204 1", Go::Shown, kImg, kBuilt, nullptr, kNoColourLine},
    {1204, 1, "EllipcisROIMenu", "1204 1", Go::Shown, kImg},
    {1205, 0, "ManipulateROIMenu", "1205 1", Go::Shown, kImg, kBuilt, nullptr, kNoColourLine},
    {1205, 1, "ManipulateROIMenu", "1205 1", Go::Shown, kImg},
    {1206, 0, "ManipulatePredefROIMenu", "1206 1", Go::Shown, kImg, kBuilt, nullptr, kNoColourLine},
    {1206, 1, "ManipulatePredefROIMenu", "1206 1", Go::Shown, kImg},
    {1207, kAny, "ROIStatisticsMenu", "1207", Go::OkCalled, kImg},
    {1208, 0, "CreateCurvesFromROIMenu", "1208", Go::Shown, kNone},
    // Worked with the mouse on a gated study in test_efmenu.cpp.
    {1208, 4, "CreateEFCurveMenu", "1208 4", Go::Waits, kNone, kElsewhere},
    {1209, 0, "DisplayCurvesMenu", "1209", Go::Runs, kNone},
    {1209, 5, "EditCurvePanelMenu", "1209 5", Go::NotShown, kCurvePanel},
    {1210, 0, "ViewCurvesMenu", "1210", Go::Shown, kNone},
    {1210, 10, "ViewCurvesMenu", "1210", Go::Shown, kNone},
    {1210, 11, "ViewCurvesMenu", "1210", Go::Shown, kNone},
    // Sub-code 12 reads the two cursor positions.
    {1210, 12, "ViewCurvesMenu", "1210", Go::Shown, kNone, kBuilt, nullptr, 0, "1 3"},
    {1211, kAny, "AddROIMenu", "1211", Go::Runs, kImg},
    {1213, 0, "CreateFHImagesMenu", "1213", Go::NotShown, kNone, kOwnDialogTest},
    {1213, 5, "ImageReconstructionMenu", "1213 8", Go::Shown, kNone, kOwnDialogTest},
    {1213, 6, "ImageReconstructionMenu", "1213 8", Go::Shown, kNone, kOwnDialogTest},
    {1213, 7, "ImageReconstructionMenu", "1213 8", Go::Shown, kNone, kOwnDialogTest},
    {1213, 8, "ImageReconstructionMenu", "1213 8", Go::Shown, kNone, kOwnDialogTest},
    {1214, 0, "ConvertGatedToUnGatedMenu", "1214 0", Go::Waits, kNone, kOwnDialogTest},
    {1214, 18, "ViewSPECT_CTMenu", "1214 18", Go::Shown, kNone, kOwnDialogTest},
    {1216, 1, "CrateVPRatioImageMenu", "1216 1", Go::NotShown, kNone, kOwnDialogTest},
    {1217, 0, "SetROIOverlayColorOrderMenu", "1217", Go::Runs, kNone},
    {1230, 0, "CurveAddSubtractMenu", "1230", Go::NotShown, kNone},
    {1230, 1, "CurveMultiplyMenu", "1230 1", Go::NotShown, kNone},
    {1230, 2, "CurveDivideMenu", "1230 2", Go::NotShown, kNone},
    {1230, 3, "CurveLogarithmMenu", "1230 3", Go::NotShown, kNone},
    {1230, 4, "CurveExponentialMenu", "1230 4", Go::NotShown, kNone},
    {1230, 5, "CurveGeometricMeanMenu", "1230 5", Go::NotShown, kNone},
    {1240, 0, "CurveSmoothingMenu", "1240 0", Go::NotShown, kNone},
    {1300, kAny, "CreateHorizontalProfileMenu", "1300", Go::Shown, kImg},
    {1301, kAny, "CreateVerticalProfileMenu", "1301", Go::Shown, kImg},
    {1302, 0, "DisplayProfilesMenu", "1302", Go::Runs, kNone},
    {1302, 5, "EditProfilePanelMenu", "1302 5", Go::NotShown, kProfilePanel},
    {1303, 0, "ViewProfilesMenu", "1303", Go::Shown, kNone},
    // Only sub-code 1 names the printer in a line of its own.
    {1600, kAny, "PrintReportMenu", "1600 1", Go::Waits, kNone, kBuilt, nullptr, kLinesBySubcode},
    {1602, kAny, "SaveReportMenu", "1602", Go::Runs, kNone},
    {1603, kAny, "LoadReportMenu", "1603", Go::Runs, kNone},
    {1604, 0, "SetPageSizeManualyMenu", "1604 0", Go::Engine, kNone},
    {1604, 1, "SetPageSize768X1024Menu", "1604 1", Go::Engine, kNone},
    {1604, 2, "SetPageSize768X1280Menu", "1604 2", Go::Engine, kNone},
    {1604, 3, "SetPageSize1024X1024Menu", "1604 3", Go::Engine, kNone},
    {1604, 4, "SetPageSize1024X1280Menu", "1604 4", Go::Engine, kNone},
    {1604, 5, "SetPageSize1152X1152Menu", "1604 5", Go::Engine, kNone},
    {1604, 6, "SetPageSize1152X1280Menu", "1604 6", Go::Engine, kNone},
    {1604, 7, "SetPageSize1152X1536Menu", "1604 7", Go::Engine, kNone},
    {1604, 8, "SetPageSize1536X2048Menu", "1604 8", Go::Engine, kNone},
    {1605, 3, "SaveReportAsJPEGFileMenu", "1605 3", Go::Runs, kNone},
    {1605, 4, "SaveReportAsRGBdatasetMenu", "1605 4", Go::Runs, kNone},
    {1605, 5, "SendReportToPACSMenu", "1605 5", Go::Runs, kNone},
    {1606, kAny, "CopyReportToClipboardMenu", nullptr, Go::RunsThenWaits, kNone},
    {1608, 0, "SaveReportAsJPEGFileMenu", "1605 3", Go::Runs, kNone},
    {1608, 1, "SaveReportAsJPEGFileMenu", "1605 3", Go::Runs, kNone},
    {2000, kAny, "ChangeStudyMenu", "2000 1", Go::Shown, kNone},
    {2001, kAny, "SelectProtocolMenu", "2001", Go::Engine, kNone},
    {5000, kAny, "RenographyFirstProcessingMenu", "5000", Go::Shown, kNone, kRenography},
    {5001, kAny, "RenographyReviewAllMenu", "5001", Go::Shown, kNone, kReview},
    {5002, kAny, "RenographyEditUptakeFunctionMenu", "5002", Go::Shown, kNone, kReview},
    {5003, kAny, "RenographyEditTransportFunctionMenu", "5003", Go::Shown, kNone, kReview},
    {5004, kAny, "RenographyEditCirculationFunctionMenu", "5004", Go::Shown, kNone, kReview},
    {5005, kAny, "RenographyEditStudyDataMenu", "5005", Go::Shown, kNone, kRenography},
    {5006, kAny, "RenographyEditStudyDataMenu", "5005", Go::Shown, kNone, kRenography},
    {5007, kAny, "RenographyUpdateCurvesMenu", "5007", Go::Runs, kNone, kRenography},
    {5010, 0, "Renography6ImagesMenu", "5010 0", Go::Runs, kNone, kRenography},
    {5010, 1, "Renography6ScaledImagesMenu", "5010 1", Go::Runs, kNone, kRenography},
    {5011, 0, "Renography8ImagesMenu", "5011 0", Go::Runs, kNone, kRenography},
    {5011, 1, "Renography8ScaledImagesMenu", "5011 1", Go::Runs, kNone, kRenography},
    {5012, kAny, "RenographyPartialReportMenu", "5012", Go::Runs, kNone, kRenography},
    {5013, kAny, "RenographyTotalReportMenu", "5013", Go::Runs, kNone, kRenography},
    {5014, kAny, "RenographySmallCurvePanelMenu", "5014", Go::Runs, kNone, kRenography},
    {5015, kAny, "RenographyLargeCurvePanelMenu", "5015", Go::Runs, kNone, kRenography},
    {5016, kAny, "RenographySmallResultsPanelMenu", "5016", Go::Runs, kNone, kRenography},
    {5017, kAny, "RenographyLargeResultsPanelMenu", "5017", Go::Runs, kNone, kRenography},
};
// clang-format on

// A step the engine performs without a menu item: its lines, how many of them the replay
// reads, and what follows.
enum class After { Rearms, Waits, Stops };
struct EngineRow {
    QStringList lines;
    int read;
    After after;
    const char* message;  // the start of the message shown, or null for none
};

// clang-format off
const EngineRow kEngineRows[] = {
    {{"100;Read a line", "5"}, 2, After::Waits, nullptr},
    {{"1039;Nothing"}, 1, After::Rearms, nullptr},
    {{"1114;Stop"}, 1, After::Stops, nullptr},
    {{"1114 1;Wait"}, 1, After::Waits, nullptr},
    {{"1115;Stop"}, 1, After::Stops, nullptr},
    {{"1115 3;Wait"}, 1, After::Waits, nullptr},
    // Its lines would come from a parameter file that is never opened: an illegal step.
    {{"1124;Parameters"}, 1, After::Stops, "Protocol-error!! Illegal funktion: 1124 0"},
    {{"2003;Nothing"}, 1, After::Rearms, nullptr},
    // Renography options outside a renography study.
    {{"5030;Options", "0 0 0 0 0 0 0 0"}, 1, After::Stops, "Protocol-error!! Renography function"},
    {{"1026;Unknown"}, 1, After::Stops, "Protocol-error!! Illegal funktion: 1026 0"},
    // Codes that leave the replay to the user, whatever the sub-code.
    {{"1002;W"}, 1, After::Waits, nullptr}, {{"1008 3;W"}, 1, After::Waits, nullptr},
    {{"1013;W"}, 1, After::Waits, nullptr}, {{"1016;W"}, 1, After::Waits, nullptr},
    {{"1023;W"}, 1, After::Waits, nullptr}, {{"1071;W"}, 1, After::Waits, nullptr},
    {{"1122;W"}, 1, After::Waits, nullptr}, {{"1123;W"}, 1, After::Waits, nullptr},
    {{"1212;W"}, 1, After::Waits, nullptr}, {{"1215;W"}, 1, After::Waits, nullptr},
    {{"1235;W"}, 1, After::Waits, nullptr}, {{"1304;W"}, 1, After::Waits, nullptr},
    {{"1601;W"}, 1, After::Waits, nullptr}, {{"1607;W"}, 1, After::Waits, nullptr},
    {{"1700 2;W"}, 1, After::Waits, nullptr},
    // Sub-codes a code does not list wait too.
    {{"1012 99;No such item"}, 1, After::Waits, nullptr},
    {{"1000 2;Edit"}, 1, After::Waits, nullptr},
};
// clang-format on

QString Caption(const QAction* a) {
    QString t = a->text();
    return t.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// The step line of `lines` with another code and sub-code; the caption stays.
QStringList WithStep(QStringList lines, int code, int sub) {
    const qsizetype semicolon = lines[0].indexOf(QLatin1Char(';'));
    const QString caption = semicolon < 0 ? QString() : lines[0].mid(semicolon);
    lines[0] = (sub == 0 ? QString::number(code) : QStringLiteral("%1 %2").arg(code).arg(sub)) + caption;
    return lines;
}

class FunctionTableTest : public pwtest::CurvesTest {
protected:
    void SetUp() override {
        CurvesTest::SetUp();
        driver.answernested = true;
        other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
        QDir().mkpath(ws.Home() + QStringLiteral("/import"));
        ws.SetIni("printer", "device", ws.Home() + QStringLiteral("/table.pdf"));
        // Datasets of the same names in both studies, with other counts in the second.
        for (const QString& id : {study, other}) {
            const int k = id == study ? 1 : 3;
            ws.AddImage(id, "Anterior", 0, 64, 64, 1, [k](int, int x, int y) { return int16_t(k * x * y); });
            ws.AddRGB(id, "Photo", 64, 32, [k](int x, int) { return uint32_t(x * k) << 16; });
            ws.AddImage(id, "Slices", 4, 32, 32, 8, [k](int f, int x, int) { return int16_t(k * (f + x)); }, 4.0f);
            const QString ct = ws.AddImage(id, "CT", 4, 32, 32, 8, [k](int f, int x, int y) { return int16_t(900 + k * x + y + f); }, 4.0f);
            ws.SetModality(ct, QStringLiteral("CT"));
            ws.AddImage(id, "Dynamic", 1, 32, 32, 6, [k](int f, int x, int) { return int16_t(k * f * x); });
            AddBoxROI(id, "Box", 4, 4, 11, 11, 32);
            AddCurve(id, "Left kidney", {10.0f * k, 40.0f * k, 30.0f * k, 20.0f * k});
            AddProfile(id, "Spine", {1.0f * k, 5.0f * k, 3.0f * k, 2.0f * k});
        }
        // A picture file, a predefined ROI and a stored protocol to call.
        QDir().mkpath(settings().WorkDir);
        picture = QDir(settings().WorkDir).filePath(QStringLiteral("picture.png"));
        QImage png(40, 30, QImage::Format_RGB32);
        png.fill(0xFF336699);
        ASSERT_TRUE(png.save(picture));
        ASSERT_EQ(PredefROI(ws.Backend()).CreatePredefROI(QStringLiteral("Kidney"), PathOf(study, "Box"), 1), 0);
        Protocol protocols(ws.Backend());
        protocols.CreateProtocol2(QStringLiteral("Sub"), 1);
        ASSERT_TRUE(protocols.SaveProtocolText({QStringLiteral(";Sub"), QStringLiteral("0;End")}, QStringLiteral("Sub")));
        // A report page to load in each study.
        for (const QString& id : {study, other}) {
            TProcesWindow* w = Open(id);
            driver.datasetname = QStringLiteral("Saved page");
            Click(w, "SaveReportMenu");
            Close(w);
        }
    }
    void TearDown() override {
        ResetProtocolState();
        CurvesTest::TearDown();
    }

    // The same page in either study, with four colour maps: the object a function works on,
    // selected, alone on the page (so that it has room to grow), or nothing.
    void PreparePage(TProcesWindow* w, const QString& studyId, int type) {
        w->FormActivate();
        w->ClearPage();
        const QString map = QStringLiteral("Rainbow test");
        w->SetFourColormaps(map, map, map, map);
        DisplayManager& page = *w->displaymanager;
        if (type != kNone) {
            std::unique_ptr<DisplayObject> object = MakeObject(page, studyId, type);
            ASSERT_TRUE(object) << "no object of type " << type;
            ASSERT_EQ(page.PlaceObject(object), 0);
            page.selected = 1;
        }
        page.Refresh();
    }
    std::unique_ptr<DisplayObject> MakeObject(DisplayManager& page, const QString& studyId, int type) {
        auto path = [&](const char* name) { return PathOf(studyId, QLatin1String(name)); };
        QString error;
        switch (type) {
        case kImg: {
            auto img = Image::Open(&page, path("Anterior"), 0);
            if (!img) return nullptr;
            img->Read(1);
            img->SetSize(128, 128);
            return img;
        }
        case kCurvePanel: return CurvePanel::FromDatasets(&page, {path("Left kidney")}, &error);
        case kProfilePanel: return ProfilePanel::FromDatasets(&page, {path("Spine")}, &error);
        case kReportPanel:
            return std::make_unique<DTPAReportPanel>(&page, std::weak_ptr<RenographyReportSource>(), 2, 256, 128);
        case kHeader: {
            auto store = std::make_shared<CatalogueStudyRecords>(DefaultStudyHeaderContext(ws.Backend()), studyId);
            return std::make_unique<StudyHeader>(&page, store);
        }
        case kText: return std::make_unique<TextField>(&page, 0, 0, 256, 64);
        case kDual: {
            auto dual = DualImage::Open(&page, path("Anterior"), path("Anterior"), 0);
            if (!dual) return nullptr;
            dual->Read(1);
            dual->SetSize(128, 128);
            return dual;
        }
        case kRGB: return RGBImage::Open(&page, path("Photo"), 0);
        case kGraphic: return GraphicImage::FromFile(&page, picture, 256, 256, PictureKindOfFile(picture), &error);
        case kVolume: {
            auto volume = VolumeImage::Open(&page, path("Slices"), 0);
            if (!volume) return nullptr;
            volume->Read(-1);
            volume->SetSize(128, 128);
            return volume;
        }
        case kDualVolume: {
            auto fused = DualVolumeImage::Open(&page, path("Slices"), path("CT"), 0);
            if (!fused) return nullptr;
            fused->Read(-1);
            fused->SetSize(128, 128);
            return fused;
        }
        default: return nullptr;
        }
    }

    // Queues an answer for the next dialog of class T; dialogs of other classes that come
    // first (a user message, a picker) get the default answer.
    template <class T>
    struct AnswerOf {
        pwtest::DialogDriver* driver;
        std::function<void(T*)> answer;
        void operator()(QDialog* d) const {
            if (auto* t = dynamic_cast<T*>(d)) return answer(t);
            driver->Default(d);
            driver->Next(*this);
        }
    };
    template <class T>
    void AnswerNext(std::function<void(T*)> answer) {
        driver.Next(AnswerOf<T>{&driver, std::move(answer)});
    }

    // Answers the dialogs a row's function opens where the default answer would not do:
    // drawing a ROI, saving a profile, choosing colour maps, two datasets, a picture file or a
    // protocol.
    void AnswerDialogs(const Row& row, bool replaying) {
        if (row.code >= 1200 && row.code <= 1206) {
            const bool polygon = row.code == 1201;
            AnswerNext<TCreateROIDlg>([polygon, replaying](TCreateROIDlg* roi) {
                if (polygon)
                    for (QPoint p : {QPoint(5, 5), QPoint(12, 5), QPoint(12, 12)}) RoiClick(roi, p);
                else
                    RoiDrag(roi, {{6, 6}, {12, 6}, {12, 12}, {6, 12}});
                QTest::mouseClick(roi->CreateROIOkButton, Qt::LeftButton);
                QTest::mouseClick(roi->CreateROISaveButton, Qt::LeftButton);
                if (roi->isVisible() && !replaying) QTest::mouseClick(roi->CreateROIExitButton, Qt::LeftButton);
            });
        } else if (row.code == 1300 || row.code == 1301) {
            AnswerNext<TCreateProfileDlg>([](TCreateProfileDlg* p) {
                QTest::mouseClick(p->CreateProfileSaveButton, Qt::LeftButton);
                if (p->isVisible()) p->Exit();
            });
        } else if (row.code >= 1130 && row.code <= 1133 && !replaying) {
            const int n = row.code == 1130 ? 1 : row.code == 1131 ? 2 : 4;
            AnswerNext<TSelectColormapDlg>([n](TSelectColormapDlg* m) {
                for (int i = 0; i < n && m->isVisible(); ++i) {
                    m->SelectColormapStringGrid->selectRow(0);
                    m->Select();
                }
                if (m->isVisible()) m->Ok();
            });
        } else if (row.code == 1004 && !replaying) {
            const QStringList names = row.sub == 0 ? QStringList{"Anterior", "Anterior"} : QStringList{"Slices", "CT"};
            AnswerNext<TSelectStudyDatasetDlg>([names](TSelectStudyDatasetDlg* p) {
                for (const QString& name : names) {
                    const auto found = p->SelectStudyDatasetList->findItems(name, Qt::MatchExactly);
                    ASSERT_FALSE(found.isEmpty()) << name.toStdString();
                    p->SelectStudyDatasetList->selectRow(found[0]->row());
                    p->SelectDataset();
                }
                p->Ok();
            });
        } else if (row.code == 1080 && !replaying) {
            const QString file = picture;
            AnswerNext<QFileDialog>([file](QFileDialog* f) {
                f->selectFile(file);
                static_cast<QDialog*>(f)->accept();
            });
        } else if (row.code == 2001 && !replaying) {
            AnswerNext<TSelectProtocolDlg>([](TSelectProtocolDlg* p) {
                const auto found = p->SelectProtocolList->findItems(QStringLiteral("Sub"), Qt::MatchExactly);
                ASSERT_FALSE(found.isEmpty());
                p->SelectProtocolList->selectRow(found[0]->row());
                QTest::mouseClick(p->OkButton, Qt::LeftButton);
            });
        }
    }
    static void RoiMouse(TCreateROIDlg* d, QEvent::Type type, Qt::MouseButton b, Qt::MouseButtons bs, QPoint p) {
        QWidget* panel = d->CreateROIImagePanel;
        QMouseEvent e(type, QPointF(p), QPointF(panel->mapToGlobal(p)), b, bs, Qt::NoModifier);
        QApplication::sendEvent(panel, &e);
    }
    static void RoiClick(TCreateROIDlg* d, QPoint p) {
        RoiMouse(d, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, p);
        RoiMouse(d, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, p);
    }
    static void RoiDrag(TCreateROIDlg* d, std::initializer_list<QPoint> points) {
        const QPoint* p = points.begin();
        RoiMouse(d, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, *p);
        for (++p; p != points.end(); ++p) RoiMouse(d, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, *p);
        RoiMouse(d, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, *(points.end() - 1));
    }

    // Finishes what the click started on the page: text edited in place, a move or resize
    // waiting for its press, a pan waiting for the right press that ends it.
    static void FinishGesture(TProcesWindow* w) {
        DisplayManager& page = *w->displaymanager;
        const PageEntry* e = page.selected > 0 ? page.Entry(page.selected) : nullptr;
        auto press = [w](Qt::MouseButton b, QPoint p) {
            QWidget* target = w->ReportImage;
            QMouseEvent down(QEvent::MouseButtonPress, QPointF(p), QPointF(target->mapToGlobal(p)), b, b, Qt::NoModifier);
            QApplication::sendEvent(target, &down);
            QMouseEvent up(QEvent::MouseButtonRelease, QPointF(p), QPointF(target->mapToGlobal(p)), b, Qt::NoButton,
                           Qt::NoModifier);
            QApplication::sendEvent(target, &up);
        };
        // A press at the lower-right corner leaves the object where it is.
        if (w->movepending && e) press(Qt::LeftButton, QPoint(e->x + e->width, e->y + e->height));
        if (w->resizepending && e) press(Qt::LeftButton, QPoint(e->x + e->width, e->y + e->height));
        if (w->panmode) press(Qt::RightButton, QPoint(2, 2));
        // A new text field goes where the press is; text edited in place is recorded when the
        // editing ends.
        if (w->textfieldpending) press(Qt::LeftButton, QPoint(8, 8));
        if (w->textfieldediting || w->imagetextediting) w->EditExitButton->click();
    }

    // Clicks the row's item on the page of the first study while recording; the lines written.
    QStringList Record(const Row& row) {
        ProtocolState& s = protocolstate();
        ResetProtocolState();
        wa->SetProtocolTimer(false);
        PreparePage(wa, study, row.object);
        s.protcreat = 1;
        s.newprotocoltext = {QStringLiteral(";Table")};
        driver.datasetname = QStringLiteral("T%1").arg(row.code);
        AnswerDialogs(row, false);
        QAction* click = wa->MenuItem(QLatin1String(row.click ? row.click : row.item));
        click->trigger();
        FinishGesture(wa);
        driver.ClearQueue();
        pages_.insert(QLatin1String(row.item), PageText(*wa->displaymanager));
        const QStringList lines = s.newprotocoltext.mid(1);
        s.protcreat = 0;
        return lines;
    }

    // Replays `lines` on the page of the second study and judges how the replay goes on.
    void Replay(const Row& row, const QStringList& lines) {
        SCOPED_TRACE(lines.join(QStringLiteral(" | ")).toStdString());
        ProtocolState& s = protocolstate();
        ResetProtocolState();
        PreparePage(wb, other, row.object);
        driver.datasetname = QStringLiteral("T%1").arg(row.code);
        if (row.replay == Go::Shown) AnswerDialogs(row, true);
        MessageCapture messages;
        s.protocoltext[0] = lines + QStringList{QStringLiteral("0;End")};
        s.curprotocolline = 0;
        s.protocol = 1;
        s.runner = wb;
        wb->ProtocolManager();
        const qsizetype n = lines.size();
        if (row.code == 2001) {
            // The call goes a level down into the called protocol and comes back after it.
            EXPECT_EQ(s.protindex, 1);
            EXPECT_EQ(s.protocoltext[1], (QStringList{QStringLiteral(";Sub"), QStringLiteral("0;End")}));
            EXPECT_TRUE(wb->ProtocolTimer->isActive());
            wb->ProtocolManager();
            EXPECT_EQ(s.protindex, 0);
        }
        switch (row.replay) {
        case Go::Waits: {
            // Only the step line is read; the user goes on by running the function by hand,
            // which reads the rest.
            EXPECT_EQ(s.curprotocolline, 1);
            EXPECT_EQ(s.protocol, 1);
            EXPECT_FALSE(wb->ProtocolTimer->isActive());
            AnswerDialogs(row, false);
            wb->MenuItem(QLatin1String(row.click ? row.click : row.item))->trigger();
            EXPECT_EQ(s.curprotocolline, n);
            EXPECT_TRUE(wb->ProtocolTimer->isActive());
            break;
        }
        case Go::RunsThenWaits:
            EXPECT_EQ(s.curprotocolline, n);
            EXPECT_EQ(s.protocol, 1);
            EXPECT_FALSE(wb->ProtocolTimer->isActive());
            break;
        default:
            EXPECT_EQ(s.curprotocolline, n) << "the replay read other lines than were recorded";
            EXPECT_EQ(s.protocol, 1) << "the replay stopped: " << messages.Messages().join(" / ").toStdString();
            EXPECT_TRUE(wb->ProtocolTimer->isActive()) << "the step did not end";
            // The next tick reads the end line: nothing was left over.
            wb->ProtocolManager();
            EXPECT_EQ(s.protocol, 0);
            break;
        }
        // The replay built the page the recording left (but for window levels and panels' y
        // ranges, which follow the other study's counts); what records nothing is not rebuilt.
        if (row.records) { EXPECT_EQ(PageText(*wb->displaymanager), pages_.value(QLatin1String(row.item))); }
        wb->SetProtocolTimer(false);
        driver.ClearQueue();
        ResetProtocolState();
    }

    // A window that a function moved to another study (or closed) is opened again on its own.
    void KeepWindows() {
        if (!wa || wa->studyid != study) {
            if (wa) Close(wa);
            wa = Open(study);
        }
        if (!wb || wb->studyid != other) {
            if (wb) Close(wb);
            wb = Open(other);
        }
    }

    QString CaptionOf(const Row& row, QAction* click) const {
        return row.code == 1118 ? QStringLiteral("Edit textfield") : Caption(click);
    }
    QString Expected(const Row& row, QAction* click) const {
        return row.records ? QLatin1String(row.records) + QLatin1Char(';') + CaptionOf(row, click) : QString();
    }

    // A built function whose replay waits in its own dialog: its item is bound and enabled and
    // records the row's line.
    void JudgeItemAndLine(const Row& row) {
        QAction* click = wa->MenuItem(QLatin1String(row.click ? row.click : row.item));
        ASSERT_TRUE(click) << "no menu item";
        EXPECT_TRUE(wa->HasHandler(click));
        EXPECT_TRUE(click->isEnabled());
        EXPECT_EQ(wa->StepLineOf(click).toStdString(), Expected(row, click).toStdString());
    }

    // A function that is not built (or is worked in its own test): its item, the line the
    // window would record for it, and a replay of that line that goes no further.
    void JudgeNotBuilt(const Row& row) {
        QAction* click = wa->MenuItem(QLatin1String(row.click ? row.click : row.item));
        ASSERT_TRUE(click) << "no menu item";
        if (row.status == kNotBuilt) {
            EXPECT_FALSE(wa->HasHandler(click)) << "built: turn the row to kBuilt";
            EXPECT_FALSE(click->isEnabled());
        }
        const QString expected = Expected(row, click);
        EXPECT_EQ(wa->StepLineOf(click).toStdString(), expected.toStdString());
        ResetProtocolState();
        PreparePage(wb, other, row.object);
        MessageCapture messages;
        ProtocolState& s = protocolstate();
        s.protocoltext[0] = {WithStep({expected}, row.code, row.sub == kAny ? 0 : row.sub)[0], QStringLiteral("0;End")};
        s.curprotocolline = 0;
        s.protocol = 1;
        s.runner = wb;
        wb->ProtocolManager();
        EXPECT_EQ(s.curprotocolline, 1);
        if (row.replay == Go::Waits) {
            // The engine leaves such a step to the user, built or not.
            EXPECT_EQ(s.protocol, 1);
            EXPECT_FALSE(wb->ProtocolTimer->isActive());
            EXPECT_TRUE(messages.Messages().isEmpty());
        } else if (row.code >= 5000) {
            EXPECT_EQ(s.protocol, 0);  // not a renography study
        } else {
            EXPECT_EQ(s.protocol, 0);
            ASSERT_FALSE(messages.Messages().isEmpty());
            EXPECT_TRUE(messages.Messages().last().contains(QLatin1String("is not available")))
                << messages.Messages().last().toStdString();
        }
        wb->SetProtocolTimer(false);
        ResetProtocolState();
    }

    // A built function: recorded once through its item, replayed on the other study with the
    // row's code and sub-code (and with another sub-code for rows of every sub-code).
    void JudgeBuilt(const Row& row) {
        const QString name = QLatin1String(row.item);
        QAction* click = wa->MenuItem(QLatin1String(row.click ? row.click : row.item));
        ASSERT_TRUE(click) << "no menu item";
        ASSERT_TRUE(wa->HasHandler(click)) << "the function is not bound";
        if (!recorded_.contains(name)) {
            const QStringList lines = Record(row);
            if (!row.records) {
                EXPECT_TRUE(lines.isEmpty()) << lines.join(" | ").toStdString();
                recorded_.insert(name, {QStringLiteral("%1;%2").arg(row.code).arg(CaptionOf(row, click))});
            } else {
                ASSERT_FALSE(lines.isEmpty()) << "nothing was recorded";
                EXPECT_EQ(lines[0].toStdString(), Expected(row, click).toStdString());
                recorded_.insert(name, lines);
            }
            KeepWindows();
        }
        QStringList lines = recorded_.value(name);
        // Sub-code 0 of the image edit opens the dialog after the object number: the mode and
        // level lines of sub-code 1 are not read.
        if (row.code == 1000 && row.sub == 0) lines = lines.mid(0, 2);
        if (row.extra) lines.append(QLatin1String(row.extra));
        if (row.flags & kNoColourLine) lines.removeAt(lines.size() - 2);
        if (row.sub != kAny) {
            Replay(row, WithStep(lines, row.code, row.sub));
        } else {
            Replay(row, lines);
            if (!(row.flags & kLinesBySubcode)) Replay(row, WithStep(lines, row.code, 9));
        }
    }

    QMap<QString, QStringList> recorded_;  // item -> its recording
    QMap<QString, std::string> pages_;     // item -> the page its recording left
    static std::string PageText(const DisplayManager& page) {
        static const QRegularExpression levels(QStringLiteral(" (levels|y) [-0-9.e+]+\\.\\.[-0-9.e+]+"));
        return DumpPageObjects(page).join(QLatin1Char('\n')).replace(levels, QString()).toStdString();
    }
    QString other, picture;
    QPointer<TProcesWindow> wa, wb;
};

TEST_F(FunctionTableTest, EveryRowRecordsItsStepLineAndReplaysOnAnotherStudy) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(row.code).arg(row.sub).arg(QLatin1String(row.item)).toStdString());
        KeepWindows();
        if (row.status == kBuilt)
            JudgeBuilt(row);
        else if (row.status == kOwnDialogTest)
            JudgeItemAndLine(row);
        else
            JudgeNotBuilt(row);
        // Answers for dialogs that a replay resolved without showing them go unused.
        driver.ClearQueue();
    }
}

TEST_F(FunctionTableTest, RenographyReviewsAreBoundAndStopWithAMessageBeforeAFirstProcessing) {
    ws.SetIni("Renography", "studyname1", "Renography:1");
    const QString reno = ws.AddStudy("Renography", "Reno^Patient", "19700303-3333");
    TProcesWindow* w = Open(reno);
    ASSERT_TRUE(w->renographystudy);
    int reviews = 0;
    for (const Row& row : kRows) {
        if (row.code < 5000 || row.status == kRenography) continue;
        SCOPED_TRACE(row.item);
        ASSERT_EQ(row.status, kReview);
        ++reviews;
        QAction* item = w->MenuItem(QLatin1String(row.item));
        ASSERT_TRUE(item);
        EXPECT_TRUE(w->HasHandler(item)) << "not bound in a renography window";
        EXPECT_EQ(w->StepLineOf(item).toStdString(), Expected(row, item).toStdString());
        ResetProtocolState();
        MessageCapture messages;
        ProtocolState& s = protocolstate();
        s.protocoltext[0] = {WithStep({QLatin1String(row.records) + QStringLiteral(";") + Caption(item)}, row.code,
                                      row.sub == kAny ? 0 : row.sub)[0],
                             QStringLiteral("0;End")};
        s.curprotocolline = 0;
        s.protocol = 1;
        s.runner = w;
        w->ProtocolManager();
        EXPECT_EQ(s.protocol, 0);
        ASSERT_FALSE(messages.Messages().isEmpty());
        // A review needs a processed analysis first.
        EXPECT_TRUE(messages.Messages().last().contains(QLatin1String("needs a first processing")))
            << messages.Messages().last().toStdString();
        w->SetProtocolTimer(false);
    }
    EXPECT_EQ(reviews, 4);
    ResetProtocolState();
}

TEST_F(FunctionTableTest, StepsOfTheEngineReadTheirLinesAndGoOnAsTheyShould) {
    TProcesWindow* w = Open(other);
    for (const EngineRow& row : kEngineRows) {
        SCOPED_TRACE(row.lines.join(" | ").toStdString());
        ResetProtocolState();
        w->SetProtocolTimer(false);
        MessageCapture messages;
        ProtocolState& s = protocolstate();
        s.protocoltext[0] = row.lines + QStringList{QStringLiteral("0;End")};
        s.curprotocolline = 0;
        s.protocol = 1;
        s.runner = w;
        w->ProtocolManager();
        EXPECT_EQ(s.curprotocolline, row.read);
        switch (row.after) {
        case After::Rearms:
            EXPECT_EQ(s.protocol, 1);
            EXPECT_TRUE(w->ProtocolTimer->isActive());
            break;
        case After::Waits:
            EXPECT_EQ(s.protocol, 1);
            EXPECT_FALSE(w->ProtocolTimer->isActive());
            break;
        case After::Stops:
            EXPECT_EQ(s.protocol, 0);
            break;
        }
        if (row.message) {
            ASSERT_FALSE(messages.Messages().isEmpty());
            EXPECT_TRUE(messages.Messages().last().startsWith(QLatin1String(row.message)))
                << messages.Messages().last().toStdString();
        } else {
            EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(" / ").toStdString();
        }
    }
    // The one-second pause.
    ResetProtocolState();
    ProtocolState& s = protocolstate();
    s.protocoltext[0] = {QStringLiteral("1400;Pause"), QStringLiteral("0;End")};
    s.protocol = 1;
    s.runner = w;
    QElapsedTimer clock;
    clock.start();
    w->ProtocolManager();
    EXPECT_GE(clock.elapsed(), 990);
    EXPECT_EQ(s.curprotocolline, 1);
    EXPECT_TRUE(w->ProtocolTimer->isActive());
    w->SetProtocolTimer(false);
    ResetProtocolState();
}

TEST(FunctionTable, RowsAreConsistent) {
    QSet<QString> items;
    for (const FunctionRow& row : FunctionTable()) {
        // A row is found by its own code and sub-code.
        EXPECT_EQ(FindFunctionRow(row.code, row.subcode == kAnySubcode ? 12345 : row.subcode), &row)
            << row.code << " " << row.subcode;
        if (row.record) {
            // What an item records is a step line that replays through the same item.
            const std::optional<StepLine> step = ParseStepLine(QLatin1String(row.record) + QStringLiteral(";x"));
            ASSERT_TRUE(step) << row.record;
            const FunctionRow* back = FindFunctionRow(step->functioncode, step->subcode);
            ASSERT_TRUE(back) << row.record;
            EXPECT_STREQ(back->item, row.item) << row.record;
        }
        if (row.item) items.insert(QLatin1String(row.item));
    }
    // The engine's waiting codes are those of the table.
    for (int code : {1002, 1008, 1013, 1016, 1023, 1071, 1122, 1123, 1212, 1215, 1235, 1304, 1600, 1601, 1607, 1700})
        EXPECT_TRUE(IsWaitingCode(code)) << code;
    for (int code : {100, 1000, 1004, 1208, 1602, 1606, 2001, 1026}) EXPECT_FALSE(IsWaitingCode(code)) << code;
    EXPECT_EQ(RecordedStepLine(*FindFunctionRow(1201, 0), "Polygon"), "1201 1;Polygon");
    EXPECT_EQ(RecordedStepLine(*FindFunctionRow(1240, 0), "Curve smoothing"), "1240 0;Curve smoothing");
    EXPECT_EQ(StepItem(1600, 1).kind, StepKind::NoItem);  // a print step waits for the user
    EXPECT_EQ(StepItem(1606, 0).item, "CopyReportToClipboardMenu");
}

}  // namespace
}  // namespace scint
