/*
 * Shows a SPECT volume and a CT resampled into its grid as three blended views, in which the user
 * aligns, browses, recolours and saves them. It starts either from two open images or from a dual
 * volume image, which gets the alignment back on Save. The constructors load the volumes, and
 * FormShow sets slice and levels and draws the first pictures. After that the handlers change the
 * shared cursor, slice, shift, levels and maps and redo the views that depend on them. Planes are
 * cut first, then blended into bitmaps, then painted with the cursor lines on top. Protocol lines
 * must be read in the order Save records them.
 */
#include "tomography/fusiondialog.h"

#include "admin/createdatasetdlg.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/sourcefaults.h"
#include "platform/binio.h"
#include "platform/dialogparts.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/palette.h"
#include "tomography/mip.h"
#include "tomography/mipdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <new>

namespace scint {

namespace {

const QString kSizeKey = QStringLiteral("ViewSPECT_CTFusion");
const QSize kDesignedSize(970, 851);
constexpr int kColorBarWidth = 24;
constexpr int kTolerance = 3;  // pixels from a cursor line that grab it
const QString kCTWindows = QStringLiteral("CTwindows");

// The first three values also index bitmaps, spectLevels and cursorFlags and are the view numbers
// of FusionCursorLines, so their order is fixed. BuildForm tells views from colour bars by index
// <= kCor.
enum Panel { kTrans = 0, kSag = 1, kCor = 2, kSpectBar = 3, kCTBar = 4 };

}  // namespace

// ================================================================ construction

TViewSPECT_CTFusionDlg::TViewSPECT_CTFusionDlg(QWidget* owner, Image* spect, Image* ct, const QString& currentMapName)
    : QDialog(owner) {
    // The two images are borrowed, not owned, and must outlive the dialog: saving still asks them
    // for their file names.
    spectImage = spect;
    ctImage = ct;
    // The form is built before the first check because reject and the key handler use ExitButton
    // even when the viewer turns out not to be usable.
    BuildForm();
    if (!spectImage || !ctImage) {
        usable_ = false;
        return;
    }
    // A replayed alignment gives the CT shift, the CT window and both colour maps.
    spectMapName = ctMapName = currentMapName;
    // The replayed lines come in the order Save wrote them: shift, CT window name, SPECT map, CT
    // map. FormShow and Save read the rest, so a read added or left out here would move all later
    // ones.
    if (ProtocolReplaying()) {
        // Only the step "1214 18" opens the viewer on two images (the window that runs the
        // replay need not be the one made last, whose step another sub-code may be).
        fromProtocol18_ = true;
        {
            float x = 0, y = 0;
            if (ScanProtocolLine("%f %f", &x, &y) < 0 || !ReadProtocolText(&ctWindowName)) {
                usable_ = false;
                return;
            }
            // The line holds the shift to the right; the resampling's x offset moves the CT the
            // other way, so it takes the opposite sign.
            offsetX = -x / 10.0f;
            // Recorded values are tenths of a millimetre. "75 -100" gives offsetX = -7.5 and
            // offsetY = -10; y keeps its sign because both the line and the resampling count it
            // upwards.
            offsetY = y / 10.0f;
        }
        if (!ReadProtocolText(&spectMapName) || !ReadProtocolText(&ctMapName)) {
            usable_ = false;
            return;
        }
    }
    SelectMap(ViewSPECT_CTFusionPaletteCombo, spectMapName);
    SelectMap(ViewSPECT_CTFusionPalette2Combo, ctMapName);
    // SelectMap may have fallen back to another map, so the names are read back from the combos.
    // The colour tables, the combos and the recorded lines then agree.
    spectMapName = ViewSPECT_CTFusionPaletteCombo->currentText();
    ctMapName = ViewSPECT_CTFusionPalette2Combo->currentText();
    // The offsets have to be final before LoadVolumes, which resamples the CT with them.
    ApplyTableHeights(spectImage->Header().tableheight, ctImage->Header().tableheight, &offsetX, &offsetY);
    LoadColorTable(spectMapName, &spectColorTable);
    LoadColorTable(ctMapName, &ctColorTable);
    if (!LoadVolumes()) {
        usable_ = false;
        return;
    }
    // The middle of the frame is known only once LoadVolumes has filled the geometry.
    cursorX = geometry.spectWidth / 2;
    cursorY = geometry.spectHeight / 2;
    FillCTWindows();
    // Done last because the size hint follows from the panel sizes LoadVolumes has fixed.
    sizeMemory_.RestoreAbove(this, settings().PrivateIniFilename, kSizeKey, kDesignedSize, sizeHint());
}

// Edits the alignment of a dual volume image. Its two files are opened again as images owned by
// this dialog, the starting state is taken from its offsets, planes and weight, and Save hands the
// result back through WriteBackToDualVolume.
TViewSPECT_CTFusionDlg::TViewSPECT_CTFusionDlg(QWidget* owner, DualVolumeImage* dual, const QString& currentMapName,
                                               const QString& spectMap, const QString& ctMap)
    : QDialog(owner) {
    dualVolumeImage = dual;
    BuildForm();
    // ApplyExitState keeps the button hidden as long as this is set. Since reject asks for a
    // visible Exit, Esc and the close box do nothing either until a terminated protocol brings the
    // button back.
    exitHidden_ = true;
    ExitButton->hide();
    if (!dual) {
        usable_ = false;
        return;
    }
    QString error;
    ownSpect_ = Image::Open(nullptr, dual->FileName(), 4, &error);
    // The CT is opened only after the SPECT succeeded, so error still holds the message of the
    // first failure. The fault check in turn needs both images.
    if (ownSpect_) ownCt_ = Image::Open(nullptr, dual->FileName2(), 4, &error);
    if (ownSpect_ && ownCt_) error = SourcesFault(*ownSpect_, *ownCt_);
    if (!ownSpect_ || !ownCt_ || !error.isEmpty()) {
        ShowMessage(error);
        usable_ = false;
        return;
    }
    spectImage = ownSpect_.get();
    ctImage = ownCt_.get();
    // Each map selects its own combo; a map the store lacks leaves the window's map there.
    SelectMap(ViewSPECT_CTFusionPaletteCombo, currentMapName);
    SelectMap(ViewSPECT_CTFusionPalette2Combo, currentMapName);
    if (ViewSPECT_CTFusionPaletteCombo->findText(spectMap) >= 0) SelectMap(ViewSPECT_CTFusionPaletteCombo, spectMap);
    if (ViewSPECT_CTFusionPalette2Combo->findText(ctMap) >= 0) SelectMap(ViewSPECT_CTFusionPalette2Combo, ctMap);
    spectMapName = ViewSPECT_CTFusionPaletteCombo->currentText();
    ctMapName = ViewSPECT_CTFusionPalette2Combo->currentText();
    const NMdataset_entry& h = spectImage->Header();
    // A position of 0 in the header counts as not given and leaves the offset at its initial
    // value.
    if (h.position[0] != 0.0f) offsetX = h.position[0];
    if (h.position[1] != 0.0f) offsetY = h.position[1];
    ApplyTableHeights(h.tableheight, ctImage->Header().tableheight, &offsetX, &offsetY);
    LoadColorTable(spectMapName, &spectColorTable);
    LoadColorTable(ctMapName, &ctColorTable);
    if (!LoadVolumes()) {
        usable_ = false;
        return;
    }
    // The dual volume image's alignment, to whole pixels and slices.
    const float pw = geometry.spectPixelWidth, pd = geometry.spectPixelDepth;
    // Y and z change sign because rows count downwards and the slice offset runs against the z
    // offset. With 2.5 mm pixels an x offset of 7.6 mm becomes 3 pixels and a y offset of 5 mm
    // becomes -2. WriteBackToDualVolume applies the same signs in reverse.
    if (pw != 0.0f && pd != 0.0f) {
        ctShiftX = RoundToSteps(dual->XOffset(), pw);
        ctShiftY = -RoundToSteps(dual->YOffset(), pw);
        ctSliceOffset = -RoundToSteps(dual->ZOffset(), pd);
    }
    // LoadVolumes left ctVolume unshifted, so the shift just derived is applied here. The views
    // are built later, in FormShow.
    MoveCTImage();
    // Its planes place the cursor and the slice; its weight is the SPECT's share of the colour.
    CursorFromDualVolumePlanes(dual->CurrentPlane(kViewSagittal), dual->CurrentPlane(kViewCoronal), dual->ViewWidth(),
                               geometry.spectWidth, &cursorX, &cursorY);
    // FormShow keeps this slice for a dual volume image instead of starting in the middle of the
    // stack.
    currentSlice = std::clamp(dual->CurrentPlane(kViewTransverse), 1, std::max(geometry.spectSlices, 1));
    // alfa is the CT's share, the complement of the weight: a weight of 0.7 gives 0.3 and puts the
    // slider at 30.
    alfa = std::clamp(1.0f - dual->weight, 0.0f, 1.0f);
    // Without the flag both setValue calls would run their handlers and blend views that have no
    // levels yet.
    updating_ = true;
    ViewSPECT_CTFusionAlfaTrackBar->setValue(static_cast<int>(std::lround(alfa * 100.0f)));
    ViewSPECT_CTFusionCTOffsetEdit->setValue(ctSliceOffset);
    updating_ = false;
    FillCTWindows();
    sizeMemory_.RestoreAbove(this, settings().PrivateIniFilename, kSizeKey, kDesignedSize, sizeHint());
}

TViewSPECT_CTFusionDlg::~TViewSPECT_CTFusionDlg() = default;

// Returns the first fault found, the SPECT's before the CT's and a file fault before a pixel size
// fault. An empty string means that both passed.
QString TViewSPECT_CTFusionDlg::SourcesFault(const Image& spect, const Image& ct) {
    for (const Image* image : {&spect, &ct}) {
        if (QString fault = SourceFileFault(*image); !fault.isEmpty()) return fault;
        if (QString fault = SourcePixelSizeFault(*image, true); !fault.isEmpty()) return fault;
    }
    return {};
}

void TViewSPECT_CTFusionDlg::BuildForm() {
    setObjectName(QStringLiteral("ViewSPECT_CTFusionDlg"));
    setWindowTitle(QStringLiteral("SPECT/CT alignment"));
    setModal(true);

    // One of the three views or one of the two colour bars: it paints what the viewer drew for
    // it and hands the mouse to the viewer, at the pixel nearest the pointer.
    auto panel = [this](int index, const char* name) {
        auto* p = new PaintBox(this, QLatin1String(name));
        // Views pass on both coordinates. A colour bar needs only the height of the pointer, and
        // its own height to map rows to colours and halves.
        if (index <= kCor) {
            p->onPaint = [this, index](QPainter& painter) { PaintView(painter, index); };
            p->onMouseDown = [this, index](Qt::MouseButton b, Qt::MouseButtons, double x, double y) {
                ViewMouseDown(index, b, qRound(x), qRound(y));
            };
            p->onMouseMove = [this, index](Qt::MouseButton, Qt::MouseButtons b, double x, double y) {
                ViewMouseMove(index, b, qRound(x), qRound(y));
            };
            p->onMouseUp = [this, index](Qt::MouseButton, Qt::MouseButtons, double, double) { ViewMouseUp(index); };
        } else {
            p->onPaint = [this, index, p](QPainter& painter) { PaintColorBar(painter, index, p->height()); };
            p->onMouseDown = [this, index, p](Qt::MouseButton b, Qt::MouseButtons, double, double y) {
                ColorBarMouseDown(index, b, qRound(y), p->height());
            };
            p->onMouseMove = [this, index](Qt::MouseButton, Qt::MouseButtons b, double, double y) {
                ColorBarMouseMove(index, b, qRound(y));
            };
            // A release is passed on as a move without buttons, which is how ColorBarMouseMove
            // ends a drag.
            p->onMouseUp = [this, index](Qt::MouseButton, Qt::MouseButtons, double, double) {
                ColorBarMouseMove(index, Qt::NoButton, 0);
            };
        }
        return p;
    };
    ViewSPECT_CTFusionTransImage = panel(kTrans, "ViewSPECT_CTFusionTransImage");
    ViewSPECT_CTFusionSagImage = panel(kSag, "ViewSPECT_CTFusionSagImage");
    ViewSPECT_CTFusionCorImage = panel(kCor, "ViewSPECT_CTFusionCorImage");
    ViewSPECT_CTFusionTransColorBar = panel(kSpectBar, "ViewSPECT_CTFusionTransColorBar");
    ViewSPECT_CTFusionSagColorBar = panel(kCTBar, "ViewSPECT_CTFusionSagColorBar");

    ViewSPECT_CTFusionTransTrackBar = new QSlider(Qt::Horizontal, this);
    ViewSPECT_CTFusionTransTrackBar->setObjectName(QStringLiteral("ViewSPECT_CTFusionTransTrackBar"));
    // A placeholder range; FormShow sets 1 to the number of slices once the volume is known.
    ViewSPECT_CTFusionTransTrackBar->setRange(1, 1);
    ViewSPECT_CTFusionAlfaTrackBar = new QSlider(Qt::Horizontal, this);
    ViewSPECT_CTFusionAlfaTrackBar->setObjectName(QStringLiteral("ViewSPECT_CTFusionAlfaTrackBar"));
    ViewSPECT_CTFusionAlfaTrackBar->setRange(0, 100);
    ViewSPECT_CTFusionAlfaTrackBar->setValue(50);
    ViewSPECT_CTFusionCTOffsetEdit = new QSpinBox(this);
    ViewSPECT_CTFusionCTOffsetEdit->setObjectName(QStringLiteral("ViewSPECT_CTFusionCTOffsetEdit"));
    ViewSPECT_CTFusionCTOffsetEdit->setRange(-100, 100);
    auto combo = [this](const char* name) {
        auto* c = new QComboBox(this);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    ViewSPECT_CTFusionCWCombo = combo("ViewSPECT_CTFusionCWCombo");
    ViewSPECT_CTFusionPaletteCombo = combo("ViewSPECT_CTFusionPaletteCombo");
    ViewSPECT_CTFusionPalette2Combo = combo("ViewSPECT_CTFusionPalette2Combo");
    const char* const cursorNames[3] = {"ViewSPECT_CTFusionTransCursorCheck", "ViewSPECT_CTFusionSagCursorCheck",
                                        "ViewSPECT_CTFusionCorCursorCheck"};
    for (int v = 0; v < 3; ++v) {
        ViewSPECT_CTFusionCursorChecks[v] = new QCheckBox(QStringLiteral("Cursor"), this);
        ViewSPECT_CTFusionCursorChecks[v]->setObjectName(QLatin1String(cursorNames[v]));
        // The boxes start from cursorFlags, so the flags and what the user sees agree before the
        // first toggle.
        ViewSPECT_CTFusionCursorChecks[v]->setChecked(cursorFlags[v]);
    }
    ViewSPECT_CTFusionMoveCTCheck = new QCheckBox(QStringLiteral("Move CT"), this);
    ViewSPECT_CTFusionMoveCTCheck->setObjectName(QStringLiteral("ViewSPECT_CTFusionMoveCTCheck"));
    auto value = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        l->setMinimumWidth(48);
        return l;
    };
    ViewSPECT_CTFusionCTValueText = value("ViewSPECT_CTFusionCTValueText");
    ViewSPECT_CTFusionCTWindowText = value("ViewSPECT_CTFusionCTWindowText");
    ViewSPECT_CTFusionCTLevelText = value("ViewSPECT_CTFusionCTLevelText");
    ExitButton = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("ExitButton"));
    SaveButton = DialogButton(QStringLiteral("Save.."), this, QStringLiteral("SaveButton"));

    // Every colour map of the store, in both combos.
    if (current().backend) {
        // Without an open store the combos stay empty, SelectMap then selects nothing, and
        // LoadColorTable leaves the tables as they are.
        Palette palette(CurrentBackend());
        QStringList items, names;
        palette.GetPaletteList(&items, &names);
        ViewSPECT_CTFusionPaletteCombo->addItems(names);
        ViewSPECT_CTFusionPalette2Combo->addItems(names);
    }

    auto* grid = new QGridLayout(this);
    grid->addWidget(ViewSPECT_CTFusionTransColorBar, 0, 0);
    grid->addWidget(ViewSPECT_CTFusionTransImage, 0, 1);
    grid->addWidget(ViewSPECT_CTFusionSagImage, 0, 2);
    grid->addWidget(ViewSPECT_CTFusionCorImage, 0, 3);
    grid->addWidget(ViewSPECT_CTFusionSagColorBar, 0, 4);
    grid->addWidget(ViewSPECT_CTFusionTransTrackBar, 1, 1);
    for (int v = 0; v < 3; ++v) grid->addWidget(ViewSPECT_CTFusionCursorChecks[v], 2, 1 + v);
    auto* blend = new QHBoxLayout;
    blend->addWidget(new QLabel(QStringLiteral("SPECT"), this));
    blend->addWidget(ViewSPECT_CTFusionAlfaTrackBar);
    blend->addWidget(new QLabel(QStringLiteral("CT"), this));
    grid->addLayout(blend, 1, 2, 1, 2);
    auto* controls = new QGridLayout;
    auto label = [this](const char* text) { return new QLabel(QLatin1String(text), this); };
    controls->addWidget(label("CT-offset:"), 0, 0);
    controls->addWidget(ViewSPECT_CTFusionCTOffsetEdit, 0, 1);
    controls->addWidget(label("CT C/W:"), 0, 2);
    controls->addWidget(ViewSPECT_CTFusionCWCombo, 0, 3);
    controls->addWidget(label("SPECT"), 1, 0);
    controls->addWidget(ViewSPECT_CTFusionPaletteCombo, 1, 1);
    controls->addWidget(label("CT"), 1, 2);
    controls->addWidget(ViewSPECT_CTFusionPalette2Combo, 1, 3);
    controls->addWidget(label("CT-value:"), 0, 4);
    controls->addWidget(ViewSPECT_CTFusionCTValueText, 0, 5);
    controls->addWidget(label("CT-window:"), 1, 4);
    controls->addWidget(ViewSPECT_CTFusionCTWindowText, 1, 5);
    controls->addWidget(label("CT-level:"), 2, 4);
    controls->addWidget(ViewSPECT_CTFusionCTLevelText, 2, 5);
    controls->addWidget(ViewSPECT_CTFusionMoveCTCheck, 2, 0, 1, 2);
    controls->addWidget(SaveButton, 0, 6);
    controls->addWidget(ExitButton, 1, 6);
    controls->setColumnStretch(7, 1);
    grid->addLayout(controls, 3, 0, 1, 5);
    // The empty row 4 and column 5 take all surplus space, so the fixed-size views and the
    // controls stay together at the top left when the dialog grows.
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(5, 1);

    // The signals are connected after the ranges, values and map lists are set, so filling the
    // form runs no handler. The handlers take no argument and read their widget themselves.
    connect(ViewSPECT_CTFusionTransTrackBar, &QSlider::valueChanged, this, [this] { ChangeFrameNbr1(); });
    connect(ViewSPECT_CTFusionAlfaTrackBar, &QSlider::valueChanged, this, [this] { ChangeAlfaValue(); });
    connect(ViewSPECT_CTFusionCTOffsetEdit, &QSpinBox::valueChanged, this, [this] { ChangeCTFrameOffset(); });
    connect(ViewSPECT_CTFusionCWCombo, &QComboBox::currentIndexChanged, this, [this] { ChangeCTCWSettings(); });
    // The numbers run crosswise: the first palette combo holds the SPECT map and runs
    // ChangePalette2, the second holds the CT map and runs ChangePalette1.
    connect(ViewSPECT_CTFusionPaletteCombo, &QComboBox::currentIndexChanged, this, [this] { ChangePalette2(); });
    connect(ViewSPECT_CTFusionPalette2Combo, &QComboBox::currentIndexChanged, this, [this] { ChangePalette1(); });
    for (QCheckBox* c : ViewSPECT_CTFusionCursorChecks) connect(c, &QCheckBox::toggled, this, [this] { ShowCursor(); });
    connect(ViewSPECT_CTFusionMoveCTCheck, &QCheckBox::toggled, this, [this] { EnableCTMove(); });
    connect(ExitButton, &QPushButton::clicked, this, [this] { Exit(); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { Save(); });
}

// Selects a map without running the palette handlers. It ends with updating_ false whatever it was
// before, so it must not be called inside another stretch guarded by that flag.
void TViewSPECT_CTFusionDlg::SelectMap(QComboBox* combo, const QString& name) {
    updating_ = true;
    const int i = combo->findText(name);
    // A name that is not in the list selects the first map, and an empty list selects nothing.
    combo->setCurrentIndex(i >= 0 ? i : (combo->count() > 0 ? 0 : -1));
    updating_ = false;
}

// The table keeps its previous colours when the name is empty, no store is open or the map cannot
// be fetched; GetPalette returning 0 is the success case here.
void TViewSPECT_CTFusionDlg::LoadColorTable(const QString& name, ColorMapData* table) {
    if (name.isEmpty() || !current().backend) return;
    Palette palette(CurrentBackend());
    if (palette.GetPalette(name) == 0) palette.GetPaletteContent(table->data());
}

// Takes the geometry from the two images, refuses volumes that would not fit, then reads,
// resamples and allocates all the viewer draws from. It returns false after showing a message, and
// the caller then marks the dialog not usable. offsetX and offsetY must be final by now.
bool TViewSPECT_CTFusionDlg::LoadVolumes() {
    FusionGeometry& g = geometry;
    const NMdataset_entry& sh = spectImage->Header();
    g.spectWidth = spectImage->imwidth;
    g.spectHeight = spectImage->imheight;
    g.spectSlices = std::max(spectImage->nframes, 1);
    g.nbrSpectIntervals = 1;
    if (sh.nframephase[1] >= 1) {
        // Gated slices: only the first interval is shown and saved.
        g.nbrSpectIntervals = sh.nframephase[1];
        // For 8 intervals of 32 slices the image has 256 frames and 32 are taken. The clamp keeps
        // a header that claims more slices than there are frames from reading past the stack.
        g.spectSlices = std::clamp<int>(sh.nframephase[2], 1, g.spectSlices);
    }
    g.spectPixelWidth = spectImage->pixelwidth;
    g.spectPixelHeight = spectImage->pixelheight;
    g.spectPixelDepth = spectImage->slicethickness;
    g.ctWidth = ctImage->imwidth;
    g.ctHeight = ctImage->imheight;
    g.ctSlices = std::max(ctImage->nframes, 1);
    g.ctPixelWidth = ctImage->pixelwidth;
    g.ctPixelHeight = ctImage->pixelheight;
    g.ctPixelDepth = ctImage->slicethickness;
    // The sign is taken from the header's pixel depth, and it decides the slice order in the
    // resampling.
    g.ctReversed = ctImage->Header().pixeldepth < 0.0f;
    CompleteFusionGeometry(&g);

    // The SPECT volume, the CT as read, its resampled and shifted copies, the views.
    const double frame = static_cast<double>(g.SpectFrameSize());
    const double resampled = frame * ResampledSliceCount(FusionResampleParams(g, offsetX, offsetY));
    const double view = static_cast<double>(g.ViewSize());
    // Two bytes per SPECT and CT pixel, four per resampled pixel for its two copies, 20 per view
    // pixel (four 16-bit planes and three 32-bit bitmaps), and the float rows of work_. The sum is
    // formed in doubles, so huge header sizes do not overflow it. A new buffer of this size class
    // belongs in it too.
    const double bytes = 2.0 * frame * g.spectSlices + 2.0 * g.ctWidth * g.ctHeight * g.ctSlices + 4.0 * resampled +
                         view * (4 * 2 + 3 * 4) + 4.0 * (g.spectSlices + 1) * g.spectWidth;
    if (!FitsInMemory(bytes)) {
        ShowMessage(QStringLiteral("Not enough memory"));
        return false;
    }
    try {
        WaitCursor wait;
        ReadImageStack(*spectImage, 1, g.spectSlices, &spectVolume);
        ReSampleImage();
        // ctResampled stays unshifted for as long as the dialog lives, and ctVolume is the copy
        // that is shifted and shown. MoveCTImage can therefore always start from complete frames.
        ctVolume = ctResampled;
        for (auto* v : {&spectSagView, &ctSagView, &spectCorView, &ctCorView}) v->assign(g.ViewSize(), 0);
        work_.assign(static_cast<size_t>(g.spectSlices + 1) * g.spectWidth, 0.0f);
        for (QImage& b : bitmaps) {
            b = QImage(g.spectWidth, g.viewHeight, QImage::Format_RGB32);
            // QImage reports a failed allocation by being null rather than by throwing, so it is
            // turned into the exception the vectors throw and ends in the same message.
            if (b.isNull()) throw std::bad_alloc();
            b.fill(Qt::black);
        }
    } catch (const std::bad_alloc&) {
        ShowMessage(QStringLiteral("Not enough memory"));
        return false;
    }
    // The panels get exactly the size of the bitmaps, so a mouse position in a panel is a view
    // pixel without any scaling.
    ViewSPECT_CTFusionTransImage->setFixedSize(g.spectWidth, g.viewHeight);
    ViewSPECT_CTFusionSagImage->setFixedSize(g.spectWidth, g.viewHeight);
    ViewSPECT_CTFusionCorImage->setFixedSize(g.spectWidth, g.viewHeight);
    ViewSPECT_CTFusionTransColorBar->setFixedSize(kColorBarWidth, g.viewHeight);
    ViewSPECT_CTFusionSagColorBar->setFixedSize(kColorBarWidth, g.viewHeight);
    ViewSPECT_CTFusionTransTrackBar->setFixedWidth(g.spectWidth);
    return true;
}

// The CT as read is a local and is released on return; what remains is its copy in the SPECT grid.
void TViewSPECT_CTFusionDlg::ReSampleImage() {
    std::vector<int16_t> ct;
    ReadImageStack(*ctImage, 1, geometry.ctSlices, &ct);
    ctResampled = ResampleCTIntoSpect(ct, geometry, offsetX, offsetY);
    // The count comes from what was really produced, and an empty frame gives 0 instead of a
    // division by zero.
    resampledSlices = geometry.SpectFrameSize() ? static_cast<int>(ctResampled.size() / geometry.SpectFrameSize()) : 0;
}

// Only lists the presets. The flag keeps the combo's change of index from applying a window here;
// FormShow picks the entry and applies it.
void TViewSPECT_CTFusionDlg::FillCTWindows() {
    const QStringList keys = IniFile(settings().PrivateIniFilename).ReadSection(kCTWindows);
    updating_ = true;
    ViewSPECT_CTFusionCWCombo->clear();
    ViewSPECT_CTFusionCWCombo->addItems(keys);
    updating_ = false;
}

// ================================================================ showing

void TViewSPECT_CTFusionDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Qt sends a show event each time the dialog is shown again. FormShow must run once, because
    // it reads protocol lines and resets slice and levels.
    if (property("formShown").toBool()) return;
    setProperty("formShown", true);
    FormShow();
}

// Exit is disabled while a protocol is replayed or created, so that the step ends through Save.
// Call it again whenever the protocol state or exitHidden_ has changed.
void TViewSPECT_CTFusionDlg::ApplyExitState() {
    const ProtocolState& s = protocolstate();
    ExitButton->setEnabled(!s.protocol && !s.protcreat);
    ExitButton->setVisible(!exitHidden_);
}

// Finishes what the constructors left open: replay values, slice, CT window and levels, then the
// first pictures. The levels have to be set before the views are blended.
void TViewSPECT_CTFusionDlg::FormShow() {
    if (!usable_) return;
    ApplyExitState();
    // Two values older protocols carry; a dual volume's edit records none.
    replayValue1 = 1;
    replayValue2 = 0;
    if (ProtocolReplaying() && !dualVolumeImage) {
        if (!ReadProtocolInt(&replayValue1) || !ReadProtocolInt(&replayValue2)) ApplyExitState();
    }
    const int S = std::max(geometry.spectSlices, 1);
    // A stack of one slice gives 0 for the half, hence the lower bound of 1. The dual volume
    // constructor has already chosen its slice.
    if (!dualVolumeImage) currentSlice = std::max(S / 2, 1);
    updating_ = true;
    ViewSPECT_CTFusionTransTrackBar->setRange(1, S);
    ViewSPECT_CTFusionTransTrackBar->setValue(currentSlice);
    updating_ = false;
    ctSlice = currentSlice + ctSliceOffset;
    // The cursor row is counted in display rows from the top of the stack: slice 33 at a depth
    // ratio of 2 lies at row 64.
    cursorZ = std::clamp(static_cast<int>(static_cast<float>(currentSlice - 1) * geometry.depthRatio), 0,
                         static_cast<int>(static_cast<float>(S) * geometry.depthRatio));

    // The CT window: the replayed preset, else the first.
    int item = 0;
    // A preset that no longer exists gives -1 from findText and so falls back to the first entry.
    if (fromProtocol18_ && ProtocolReplaying()) item = std::max(0, ViewSPECT_CTFusionCWCombo->findText(ctWindowName));
    updating_ = true;
    ViewSPECT_CTFusionCWCombo->setCurrentIndex(ViewSPECT_CTFusionCWCombo->count() > 0 ? item : -1);
    updating_ = false;
    // Called directly, because the flag above has silenced the combo's handler.
    if (ViewSPECT_CTFusionCWCombo->count() > 0) ApplyCTWindow(ViewSPECT_CTFusionCWCombo->currentText());
    const size_t frame = geometry.SpectFrameSize();
    if (ctSlice >= 1 && ctSlice <= resampledSlices) {
        const int ctmax = FusionMax(ctVolume.data() + frame * (ctSlice - 1), frame);
        // The transversal view starts with an upper level tied to its slice: a window level of 40
        // is held as 1040, which gives 52 percent, so a slice maximum of 2000 yields 1040. The
        // side views keep the levels of the window. A later window choice replaces both.
        ctTransLevels.upper = std::max(static_cast<int>(static_cast<int64_t>(ctmax) * (ctLevel / 20) / 100),
                                       ctTransLevels.lower + 1);
    }
    spectMax = FusionMax(spectVolume.data() + frame * (currentSlice - 1), frame);
    // Gives all three views a valid range; building the side views then replaces their upper
    // levels with their own maxima.
    for (FusionLevels& l : spectLevels) l.upper = std::max(spectMax, l.lower + 1);
    ViewSPECT_CTFusionCTWindowText->setText(QString::number(ctWindowWidth));
    ViewSPECT_CTFusionCTLevelText->setText(QString::number(ctLevel - 1000));
    CreateSagitalImages3();
    CreateCoronalImages3();
    Image7Scale();
    UpdateCTValue();
    Redraw();
}

// ================================================================ volumes and views

void TViewSPECT_CTFusionDlg::MoveCTImage() {
    // Recomputes ctVolume from the unshifted copy, so ctShiftX and ctShiftY are totals and
    // repeated moves lose nothing at the edges. It redraws nothing: the caller has to rebuild the
    // views afterwards.
    const FusionGeometry& g = geometry;
    if (ctVolume.size() != ctResampled.size()) ctVolume.assign(ctResampled.size(), 0);
    ShiftFrames(ctResampled.data(), resampledSlices, g.spectWidth, g.spectHeight, ctShiftX, ctShiftY, ctVolume.data());
    // The status gives y and z with the sign of the dual volume offsets: a ctShiftY of 2 at 2.5 mm
    // reads -5.0.
    SetStatus(QString::asprintf("xoffset: %.1f mm, yoffset: %.1f mm, zoffset: %.1f mm", ctShiftX * g.spectPixelWidth,
                                -ctShiftY * g.spectPixelWidth, -ctSliceOffset * g.spectPixelDepth));
}

// Cuts the plane at the cursor out of both volumes and blends it. The CT is read ctSliceOffset
// slices further on, so a changed offset, shift or cursor needs this call, while changed colours
// or levels need only ScaleSideView.
void TViewSPECT_CTFusionDlg::BuildSideViews(bool sagittal) {
    if (spectVolume.empty()) return;
    const int position = sagittal ? cursorX : cursorY;
    std::vector<int16_t>& spect = sagittal ? spectSagView : spectCorView;
    // Both calls use work_ as scratch, one after the other; each clears it first, so nothing of
    // the SPECT plane shows up in the CT plane.
    FusionSideView(spectVolume.data(), geometry.spectSlices, 0, geometry, sagittal, position, work_.data(), spect.data());
    FusionSideView(ctVolume.data(), resampledSlices, ctSliceOffset, geometry, sagittal, position, work_.data(),
                   (sagittal ? ctSagView : ctCorView).data());
    FusionLevels& levels = spectLevels[sagittal ? kSag : kCor];
    // Each rebuild takes the SPECT upper level from this view's own maximum and keeps it above the
    // lower level, so the two side views are scaled independently of each other.
    levels.upper = std::max(FusionMax(spect.data(), spect.size()), levels.lower + 1);
    ScaleSideView(sagittal);
}

void TViewSPECT_CTFusionDlg::ScaleSideView(bool sagittal) {
    QImage& b = bitmaps[sagittal ? kSag : kCor];
    if (b.isNull()) return;
    // The bitmap is written as one run of pixels. That works because RGB32 uses four bytes a
    // pixel, so Qt's 32-bit line alignment adds no padding.
    BlendFusion((sagittal ? spectSagView : spectCorView).data(), (sagittal ? ctSagView : ctCorView).data(),
                geometry.ViewSize(), spectLevels[sagittal ? kSag : kCor], ctSideLevels, spectColorTable, ctColorTable, alfa,
                reinterpret_cast<uint32_t*>(b.bits()));
}

void TViewSPECT_CTFusionDlg::CreateSagitalImages3() { BuildSideViews(true); }

void TViewSPECT_CTFusionDlg::CreateCoronalImages3() { BuildSideViews(false); }

void TViewSPECT_CTFusionDlg::Image7Scale() {
    QImage& b = bitmaps[kTrans];
    if (b.isNull() || spectVolume.empty()) return;
    // The frame covers only spectHeight rows of the view, 256 of 512 for instance; the rows above
    // and below must be black.
    b.fill(Qt::black);
    const FusionGeometry& g = geometry;
    const size_t frame = g.SpectFrameSize();
    const int16_t* spect = spectVolume.data() + frame * std::clamp(currentSlice - 1, 0, g.spectSlices - 1);
    // A CT slice outside the resampled stack leaves a null plane, and the SPECT is then blended
    // with the first colour of the CT map.
    const int16_t* ct = (ctSlice >= 1 && ctSlice <= resampledSlices) ? ctVolume.data() + frame * (ctSlice - 1) : nullptr;
    for (int r = 0; r < g.spectHeight; ++r) {
        const int row = g.transRowOffset + r;
        // With 1024 rows in a view of 512 the offset is -256, so the first and last 256 rows fall
        // outside the bitmap and are skipped.
        if (row < 0 || row >= g.viewHeight) continue;
        const size_t at = static_cast<size_t>(r) * g.spectWidth;
        BlendFusion(spect + at, ct ? ct + at : nullptr, static_cast<size_t>(g.spectWidth), spectLevels[kTrans],
                    ctTransLevels, spectColorTable, ctColorTable, alfa, reinterpret_cast<uint32_t*>(b.scanLine(row)));
    }
}

void TViewSPECT_CTFusionDlg::Image8Scale() { ScaleSideView(true); }

void TViewSPECT_CTFusionDlg::Image9Scale() { ScaleSideView(false); }

// Enough after a change of colours, levels or alfa, because it blends the planes already cut. A
// new cursor position, CT shift or slice offset needs the planes cut again first.
void TViewSPECT_CTFusionDlg::RescaleViews() {
    Image7Scale();
    Image8Scale();
    Image9Scale();
    Redraw();
}

void TViewSPECT_CTFusionDlg::Redraw() {
    for (QWidget* w : {static_cast<QWidget*>(ViewSPECT_CTFusionTransImage), static_cast<QWidget*>(ViewSPECT_CTFusionSagImage),
                       static_cast<QWidget*>(ViewSPECT_CTFusionCorImage)})
        w->update();
}

// The cursor lines are painted over the bitmap and never into it. A moved line therefore needs
// just a repaint, and SaveRGBImage can draw the lines by the flags on its own.
void TViewSPECT_CTFusionDlg::PaintView(QPainter& p, int view) const {
    const QImage& b = bitmaps[static_cast<size_t>(view)];
    if (b.isNull()) {
        p.fillRect(p.viewport(), Qt::black);
        return;
    }
    p.drawImage(0, 0, b);
    if (!cursorFlags[static_cast<size_t>(view)]) return;
    int row = 0, column = 0;
    FusionCursorLines(geometry, view, FusionCursor{cursorX, cursorY, cursorZ}, &row, &column);
    p.setPen(QColor(255, 0, 0));
    p.drawLine(0, row, b.width() - 1, row);
    p.drawLine(column, 0, column, b.height() - 1);
}

void TViewSPECT_CTFusionDlg::PaintColorBar(QPainter& p, int bar, int height) const {
    const ColorMapData& map = bar == kSpectBar ? spectColorTable : ctColorTable;
    for (int r = 0; r < height; ++r) {
        // The top row shows entry 255 and the index falls towards the bottom: in a bar of 512
        // rows, row 256 shows entry 128.
        const int i = 255 - r * 255 / std::max(height, 1);
        p.setPen(QColor(map[3 * i], map[3 * i + 1], map[3 * i + 2]));
        p.drawLine(0, r, kColorBarWidth - 1, r);
    }
}

void TViewSPECT_CTFusionDlg::SetStatus(const QString& text) {
    statusText_ = text;
    if (ProcessingHost* host = ThisProces()) host->SetStatusText(text);
}

// Shows the CT value under the cursor, read from the shifted volume so that it matches the
// picture. The text is cleared when the slice or the cursor has no CT pixel.
void TViewSPECT_CTFusionDlg::UpdateCTValue() {
    const FusionGeometry& g = geometry;
    if (ctSlice < 1 || ctSlice > resampledSlices || cursorX < 0 || cursorX >= g.spectWidth || cursorY < 0 ||
        cursorY >= g.spectHeight) {
        ViewSPECT_CTFusionCTValueText->clear();
        return;
    }
    const int v = ctVolume[g.SpectFrameSize() * (ctSlice - 1) + static_cast<size_t>(cursorY) * g.spectWidth + cursorX];
    // Stored values lie 1000 above the shown ones, as ctLevel does: a stored 1040 reads 40.
    ViewSPECT_CTFusionCTValueText->setText(QString::asprintf("%d", v - 1000));
}

// ================================================================ handlers

void TViewSPECT_CTFusionDlg::SetSlice(int slice, bool moveCursorZ) {
    // Moves to a SPECT slice and its paired CT slice. The side views do not depend on the slice,
    // so only the transversal view is blended again. moveCursorZ is false when the cursor line
    // itself chose the slice, so the line stays where the mouse put it.
    const FusionGeometry& g = geometry;
    if (spectVolume.empty()) return;
    currentSlice = std::clamp(slice, 1, std::max(g.spectSlices, 1));
    ctSlice = currentSlice + ctSliceOffset;
    const size_t frame = g.SpectFrameSize();
    spectMax = FusionMax(spectVolume.data() + frame * (currentSlice - 1), frame);
    // The SPECT scale follows the maximum of the slice shown, so each slice uses the full colour
    // map.
    spectLevels[kTrans].upper = std::max(spectMax, spectLevels[kTrans].lower + 1);
    Image7Scale();
    if (moveCursorZ)
        cursorZ = std::clamp(static_cast<int>(static_cast<float>(currentSlice - 1) * g.depthRatio), 0,
                             static_cast<int>(static_cast<float>(g.spectSlices) * g.depthRatio));
    UpdateCTValue();
    Redraw();
}

void TViewSPECT_CTFusionDlg::ChangeFrameNbr1() {
    // The slider is also set from code that has already done the work; the flag keeps that from
    // coming back here.
    if (updating_) return;
    SetSlice(ViewSPECT_CTFusionTransTrackBar->value(), true);
}

void TViewSPECT_CTFusionDlg::FormMouseWheel(int wheelDelta) {
    QSlider* bar = ViewSPECT_CTFusionTransTrackBar;
    // A wheel notch is 120 units and moves one slice, while smaller deltas give 0. The slider
    // limits the value to its range and its signal then runs ChangeFrameNbr1.
    bar->setValue(bar->value() + wheelDelta / 120);
}

void TViewSPECT_CTFusionDlg::wheelEvent(QWheelEvent* e) {
    FormMouseWheel(e->angleDelta().y());
    e->accept();
}

void TViewSPECT_CTFusionDlg::ChangeAlfaValue() {
    if (updating_) return;
    alfa = static_cast<float>(ViewSPECT_CTFusionAlfaTrackBar->value()) / 100.0f;
    RescaleViews();
}

void TViewSPECT_CTFusionDlg::ChangeCTFrameOffset() {
    if (updating_) return;
    ctSliceOffset = ViewSPECT_CTFusionCTOffsetEdit->value();
    ctSlice = currentSlice + ctSliceOffset;
    // The offset changes which CT slice belongs to each SPECT slice, so the transversal view and
    // both side planes have to be made again. ctVolume itself stays as it is.
    Image7Scale();
    CreateSagitalImages3();
    CreateCoronalImages3();
    UpdateCTValue();
    Redraw();
}

// Reads a preset of the form "level,width". With "40,400", ctLevel becomes 1040 and ctPercent 52.
// A missing, malformed or out-of-range preset returns false and leaves the levels alone, but
// ctWindowName has changed by then and is what Save records.
bool TViewSPECT_CTFusionDlg::ApplyCTWindow(const QString& name) {
    ctWindowName = name;
    const QString value = IniFile(settings().PrivateIniFilename).ReadString(kCTWindows, name, QString()).left(20);
    if (value.isEmpty()) return false;
    int level = 0, width = 0;
    if (ScanText(value, "%d,%d", &level, &width) < 2 || !CTWindowInRange(level, width)) return false;
    ctLevel = level + 1000;
    ctWindowWidth = width;
    const CTLevels l = CTWindowLevels(level, width);
    ctTransLevels = ctSideLevels = FusionLevels{l.upper, l.lower};
    ctPercent = ctLevel / 20;
    ViewSPECT_CTFusionCTWindowText->setText(QString::asprintf("%d", ctWindowWidth));
    ViewSPECT_CTFusionCTLevelText->setText(QString::asprintf("%d", ctLevel - 1000));
    return true;
}

void TViewSPECT_CTFusionDlg::ChangeCTCWSettings() {
    if (updating_) return;
    if (!ApplyCTWindow(ViewSPECT_CTFusionCWCombo->currentText())) return;
    RescaleViews();
}

// Shared by both palette combos. An empty text means that nothing is selected, and the old map
// then stays. The bar is repainted on its own because RescaleViews updates just the three views.
void TViewSPECT_CTFusionDlg::ChangePalette(QComboBox* combo, QString* name, ColorMapData* table, QWidget* bar) {
    const QString chosen = combo->currentText();
    if (chosen.isEmpty()) return;
    *name = chosen;
    LoadColorTable(chosen, table);
    bar->update();
    if (!updating_) RescaleViews();
}

void TViewSPECT_CTFusionDlg::ChangePalette2() {
    ChangePalette(ViewSPECT_CTFusionPaletteCombo, &spectMapName, &spectColorTable, ViewSPECT_CTFusionTransColorBar);
}

void TViewSPECT_CTFusionDlg::ChangePalette1() {
    ChangePalette(ViewSPECT_CTFusionPalette2Combo, &ctMapName, &ctColorTable, ViewSPECT_CTFusionSagColorBar);
}

void TViewSPECT_CTFusionDlg::ShowCursor() {
    // The flags also decide about the mouse: a view without its cursor shows no drag pointer and
    // moves no line.
    for (int v = 0; v < 3; ++v) cursorFlags[static_cast<size_t>(v)] = ViewSPECT_CTFusionCursorChecks[v]->isChecked();
    Redraw();
}

void TViewSPECT_CTFusionDlg::EnableCTMove() {
    // The check box itself is read at each press.
}

// Takes a display row counted from the top of the stack and selects the slice lying there: at a
// depth ratio of 2, row 65 gives 33.5 and so slice 33. It is the counterpart of the row that
// SetSlice computes.
void TViewSPECT_CTFusionDlg::SetCursorZ(int z) {
    const FusionGeometry& g = geometry;
    cursorZ = std::clamp(z, 0, static_cast<int>(static_cast<float>(g.spectSlices) * g.depthRatio));
    const int slice = static_cast<int>(static_cast<float>(cursorZ) / g.depthRatio + 1.0f);
    // At the very bottom, row slices x ratio, the result is one past the last slice: the line
    // moves there but the slice shown stays.
    if (slice < 1 || slice > g.spectSlices) return;
    // The track bar follows without running its handler, which would put the line on the slice.
    updating_ = true;
    ViewSPECT_CTFusionTransTrackBar->setValue(slice);
    updating_ = false;
    SetSlice(slice, false);
}

void TViewSPECT_CTFusionDlg::ViewMouseDown(int view, Qt::MouseButton button, int x, int y) {
    if (button == Qt::RightButton) {
        FormMouseDown(button);
        return;
    }
    if (button != Qt::LeftButton || updating_ || spectVolume.empty()) return;
    const FusionGeometry& g = geometry;
    if (view == kTrans && ViewSPECT_CTFusionMoveCTCheck->isChecked()) {
        // A press near an edge of the transversal view moves the CT one pixel toward that edge.
        const int ry = y - g.transRowOffset;
        // The outer quarters count: in a 256 wide frame, x above 192 moves right and x below 64
        // moves left. A press in a corner moves both ways, and one in the middle changes nothing.
        if (x > 3 * g.spectWidth / 4) ++ctShiftX;
        else if (x < g.spectWidth / 4) --ctShiftX;
        if (ry > 3 * g.spectHeight / 4) ++ctShiftY;
        else if (ry < g.spectHeight / 4) --ctShiftY;
        // Must come before the views, which all read the shifted volume.
        MoveCTImage();
        Image7Scale();
        CreateSagitalImages3();
        CreateCoronalImages3();
        UpdateCTValue();
        Redraw();
        return;
    }
    if (view != kTrans && !cursorFlags[static_cast<size_t>(view)]) return;
    int row = 0, column = 0;
    FusionCursorLines(g, view, FusionCursor{cursorX, cursorY, cursorZ}, &row, &column);
    dragVertical_ = std::abs(x - column) <= kTolerance;
    dragHorizontal_ = std::abs(y - row) <= kTolerance;
    // A press away from both lines takes hold of both, so the cursor jumps to the point pressed.
    if (!dragVertical_ && !dragHorizontal_) dragVertical_ = dragHorizontal_ = true;
    dragView_ = view;
    // The press counts as the first step of the drag. dragView_ has to be set before it, since
    // ViewMouseMove drags only in the view that holds the drag.
    ViewMouseMove(view, Qt::LeftButton, x, y);
}

void TViewSPECT_CTFusionDlg::ViewMouseMove(int view, Qt::MouseButtons buttons, int x, int y) {
    PaintBox* panels[3] = {ViewSPECT_CTFusionTransImage, ViewSPECT_CTFusionSagImage, ViewSPECT_CTFusionCorImage};
    if (updating_ || !cursorFlags[static_cast<size_t>(view)] || spectVolume.empty()) {
        panels[view]->unsetCursor();
        return;
    }
    const FusionGeometry& g = geometry;
    // Without a drag that began in this view the move changes no position; it only sets the
    // pointer shape that tells which line a press would grab.
    if (!(buttons & Qt::LeftButton) || dragView_ != view) {
        int row = 0, column = 0;
        FusionCursorLines(g, view, FusionCursor{cursorX, cursorY, cursorZ}, &row, &column);
        const bool v = std::abs(x - column) <= kTolerance, h = std::abs(y - row) <= kTolerance;
        panels[view]->setCursor(v && h ? Qt::SizeAllCursor : v ? Qt::SizeHorCursor : h ? Qt::SizeVerCursor : Qt::ArrowCursor);
        return;
    }
    // These record which side view has lost its plane: a new cursorX needs the sagittal one, a new
    // cursorY the coronal one. The comma expressions below keep both assignments under their if.
    bool sagittal = false, coronal = false;
    switch (view) {
    case kTrans:
        if (dragVertical_) cursorX = std::clamp(x, 0, g.spectWidth - 1), sagittal = true;
        if (dragHorizontal_) cursorY = std::clamp(y - g.transRowOffset, 0, g.spectHeight - 1), coronal = true;
        break;
    case kSag:
        // The sagittal view's horizontal axis is the row of the transversal frame, so dragging its
        // vertical line moves cursorY and changes the coronal plane.
        if (dragVertical_) cursorY = std::clamp(x, 0, g.spectHeight - 1), coronal = true;
        if (dragHorizontal_) SetCursorZ(y - g.stackRowOffset);
        break;
    default:
        if (dragVertical_) cursorX = std::clamp(x, 0, g.spectWidth - 1), sagittal = true;
        if (dragHorizontal_) SetCursorZ(y - g.stackRowOffset);
        break;
    }
    if (sagittal) CreateSagitalImages3();
    if (coronal) CreateCoronalImages3();
    UpdateCTValue();
    Redraw();
}

// No view has the number -1, so moves with the button held do nothing until the next press.
void TViewSPECT_CTFusionDlg::ViewMouseUp(int) { dragView_ = -1; }

void TViewSPECT_CTFusionDlg::ColorBarMouseDown(int bar, Qt::MouseButton button, int y, int height) {
    if (button == Qt::RightButton) {
        FormMouseDown(button);
        return;
    }
    if (button != Qt::LeftButton) return;
    barDrag_ = bar;
    // The half of the bar that is pressed decides which level the whole drag moves, even when the
    // pointer later crosses the middle.
    barUpper_ = y < height / 2;
    barLastY_ = y;
}

void TViewSPECT_CTFusionDlg::ColorBarMouseMove(int bar, Qt::MouseButtons buttons, int y) {
    if (!(buttons & Qt::LeftButton) || barDrag_ != bar) {
        // A move or release without the left button ends the drag; a move over the other bar is
        // merely ignored.
        if (!(buttons & Qt::LeftButton)) barDrag_ = -1;
        return;
    }
    const int moved = barLastY_ - y;  // upward is positive
    barLastY_ = y;
    if (moved == 0) return;
    // Each pixel up is one percent; the lower level stays below the upper one.
    if (barUpper_) upperPercent = std::clamp(upperPercent + moved, lowerPercent + 1, 1000);
    else lowerPercent = std::clamp(lowerPercent + moved, 0, upperPercent - 1);
    // Three pixels up from 100 percent give 103, which for a spectMax of 2000 is a level of 2060.
    // The 64-bit product leaves room for percentages up to 1000.
    const int level = static_cast<int>(static_cast<int64_t>(spectMax) * (barUpper_ ? upperPercent : lowerPercent) / 100);
    // Keeps the upper level at least one above the lower one in each view, since the views can
    // have different levels when the drag begins.
    auto set = [&](FusionLevels& l) {
        if (barUpper_) l.upper = std::max(level, l.lower + 1);
        else l.lower = std::min(level, l.upper - 1);
    };
    if (bar == kSpectBar) {
        for (FusionLevels& l : spectLevels) set(l);
    } else {
        set(ctTransLevels);
        set(ctSideLevels);
    }
    RescaleViews();
}

void TViewSPECT_CTFusionDlg::mousePressEvent(QMouseEvent* e) {
    // Catches presses beside the panels; the panels call FormMouseDown themselves for the right
    // button.
    FormMouseDown(e->button());
    QDialog::mousePressEvent(e);
}

void TViewSPECT_CTFusionDlg::FormMouseDown(Qt::MouseButton button) {
    // A right click has a meaning only during a replay, where it offers to end the protocol.
    if (button != Qt::RightButton || !ProtocolReplaying()) return;
    if (!AskYesNo(QStringLiteral("Terminate protocol?"), QStringLiteral("Protocol termination"))) return;
    ExitButton->setVisible(true);
    ExitButton->setEnabled(true);
    // Cleared together with showing the button, otherwise the next ApplyExitState would hide it
    // again.
    exitHidden_ = false;
    StopRunningProtocol();
}

void TViewSPECT_CTFusionDlg::keyPressEvent(QKeyEvent* e) {
    FormKeyDown(e->key(), e->modifiers());
    QDialog::keyPressEvent(e);
}

void TViewSPECT_CTFusionDlg::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    ProcessingHost* host = ThisProces();
    // The host decides which keys stop a protocol. When it reports a stop, Exit is given back just
    // as after a confirmed right click.
    if (!host || !host->CheckStopProtocol(key, modifiers)) return;
    ExitButton->setVisible(true);
    ExitButton->setEnabled(true);
    exitHidden_ = false;
}

// Calls the base class directly and so skips the test of the button in the override below.
void TViewSPECT_CTFusionDlg::Exit() { QDialog::reject(); }

void TViewSPECT_CTFusionDlg::reject() {
    // Esc and the close box leave only as Exit would.
    if (ExitButton->isVisible() && ExitButton->isEnabled()) QDialog::reject();
}

// Used when a replayed step cannot be completed. ApplyExitState follows because the protocol state
// it looks at may have just changed.
void TViewSPECT_CTFusionDlg::StopReplay() {
    if (ProtocolReplaying()) StopRunningProtocol();
    ApplyExitState();
}

// ================================================================ saving

void TViewSPECT_CTFusionDlg::Save() {
    // A dual volume image just gets its alignment back. Otherwise the choice comes from the
    // protocol or the dialog, the step is recorded, the chosen datasets are staged and, if none
    // failed, committed together.
    if (!usable_) return;
    if (dualVolumeImage) {
        WriteBackToDualVolume();
        saved_ = true;
        done(QDialog::Accepted);
        return;
    }
    const bool replaying = ProtocolReplaying();
    if (replaying) {
        if (!ReadProtocolInt(&saveChoice)) {
            ApplyExitState();
            return;
        }
    } else {
        saveChoice = 0;
        TSaveFusedImagesDlg dlg(this, &rgbDatasetName, &transDatasetName, &sagDatasetName, &corDatasetName, &saveChoice);
        dlg.exec();
    }
    // Recorded also when the choice was cancelled (-1): the step ends here either way.
    if (ProtocolRecording()) {
        // This order is the contract with the replay: the constructor reads the first four lines,
        // FormShow the two numbers, and Save the choice and then the names. The save methods add
        // their own dataset names after these lines.
        RecordProtocolLine(FusionShiftLine(ctShiftX, ctShiftY, geometry.spectPixelWidth));
        RecordProtocolLine(ctWindowName);
        RecordProtocolLine(spectMapName);
        RecordProtocolLine(ctMapName);
        RecordProtocolLine(QString::asprintf("%d", replayValue1));
        RecordProtocolLine(QString::asprintf("%d", replayValue2));
        RecordProtocolLine(QString::asprintf("%d", saveChoice));
    }
    // In interactive use the dialog has already filled the names, so this succeeds at once; in a
    // replay each call consumes one protocol line.
    auto name = [&](QString* n, int length) { return !replaying || ReadProtocolText(n, length); };
    saveSet_.Clear();
    saveFailed_ = false;
    // The dialog yields 0, 1 or -1, so choices 2 to 4 come from a replayed protocol. Any other
    // value saves nothing.
    switch (saveChoice) {
    case 0:
        if (name(&rgbDatasetName, kFusedRGBNameLength)) SaveRGBImage();
        break;
    case 1:
        if (name(&transDatasetName, kFusedBaseNameLength)) SaveTransversalImages();
        break;
    case 2:
        if (name(&sagDatasetName, kFusedBaseNameLength)) SaveSagitalImages();
        break;
    case 3:
        if (name(&corDatasetName, kFusedBaseNameLength)) SaveCoronalImages();
        break;
    case 4:
        // All three names are read before the first stack is written, so a missing line means that
        // none of the three is saved.
        if (name(&transDatasetName, kFusedBaseNameLength) && name(&sagDatasetName, kFusedBaseNameLength) &&
            name(&corDatasetName, kFusedBaseNameLength)) {
            SaveTransversalImages();
            SaveSagitalImages();
            SaveCoronalImages();
        }
        break;
    default:
        break;
    }
    // The stacks of one Save go out at once: none is listed beside an earlier Save's.
    if (saveFailed_) {
        // One failed dataset discards the others staged by this Save, so no partial set is stored.
        saveSet_.Clear();
    } else if (!saveSet_.isEmpty() && !Dataset(CurrentBackend()).CommitDatasets(&saveSet_)) {
        ShowMessage(QStringLiteral("Unable to write the fused datasets"));
        if (replaying) StopReplay();
    }
    // In a protocol the step is over and the dialog closes, while in free use it stays open for
    // further saves. replaying still holds the state at entry, because StopReplay may have ended
    // the replay in between.
    const ProtocolState& s = protocolstate();
    if (s.protcreat || replaying) {
        saved_ = true;
        done(QDialog::Accepted);
    }
}

// Stages one dataset: checks the name, creates the stage, lets write store the pixels and fill in
// the header, then writes the header and adds the stage to saveSet_. Nothing is committed here.
// Each failure sets saveFailed_, which makes Save drop the whole set.
bool TViewSPECT_CTFusionDlg::CreateResult(QString name, int type, const std::function<bool(int, NMdataset_entry*)>& write) {
    const bool replaying = ProtocolReplaying();
    if (name.trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("Save fused images: no dataset name"));
        if (replaying) StopReplay();
        saveFailed_ = true;
        return false;
    }
    if (WouldOverwriteInput(name, {spectImage->FileName(), ctImage->FileName()})) {
        if (replaying) StopReplay();
        saveFailed_ = true;
        return false;
    }
    StagedDataset stage;
    {
        // The dialog is given the addresses of the name and the stage and is not executed here;
        // the lines below judge the outcome by whether the stage is open.
        TCreateDatasetDlg dlg(this, &name, type, 3, &stage);
    }
    DatasetBlocks blocks;
    bool written = stage.isOpen() && ReadBlocks(stage.fd(), &blocks);
    if (written) {
        NMdataset_entry& h = blocks.header;
        h.name = name.left(NMdataset_entry::kName - 1);
        h.type = static_cast<uint8_t>(type);
        // The blocks are the study header's, whose header is that of some other dataset: no
        // fused result carries a second header.
        h.hdr2offset = 0;
        // write must run before the header is written, because it sets the sizes and the frame
        // count in h. The first step that fails skips the rest.
        written = write(stage.fd(), &h) && stage.file.seek(HDROFFSET) && WriteHeader(stage.fd(), &h, blocks.fileVer);
    }
    if (written) saveSet_.Add(std::move(stage));
    if (!written) {
        saveFailed_ = true;
        // There is no message when the stage is closed and the name has come back empty.
        if (stage.isOpen() || !name.isEmpty()) ShowMessage(QStringLiteral("Unable to write dataset %1").arg(name));
        if (replaying) StopReplay();
    }
    return written;
}

// Saves the three views as shown, with the cursor lines of the views whose flag is set. The name
// is recorded first, as the line a replay reads after the choice.
void TViewSPECT_CTFusionDlg::SaveRGBImage() {
    if (ProtocolRecording()) RecordProtocolLine(rgbDatasetName);
    const FusionGeometry& g = geometry;
    const bool flags[3] = {cursorFlags[0], cursorFlags[1], cursorFlags[2]};
    const QByteArray rgb = ComposeFusedRGB(g, reinterpret_cast<const uint32_t*>(bitmaps[kTrans].constBits()),
                                           reinterpret_cast<const uint32_t*>(bitmaps[kSag].constBits()),
                                           reinterpret_cast<const uint32_t*>(bitmaps[kCor].constBits()),
                                           FusionCursor{cursorX, cursorY, cursorZ}, flags);
    CreateResult(rgbDatasetName.left(kFusedRGBNameLength), DatasetTypeCode::RGB, [&](int fd, NMdataset_entry* h) {
        // Three views side by side: 256 wide frames make a picture 768 pixels wide.
        h->imagewidth = static_cast<int16_t>(3 * g.spectWidth);
        h->imageheight = static_cast<int16_t>(g.viewHeight);
        h->nframes = 1;
        return WriteBytesAt(fd, rgb, DATAOFFSET);
    });
}

// Writes two datasets with matching frames, the base name followed by NM and by CT. frame fills
// frame k of either one for index first + k, so the same k belongs together in both. Extra frames
// or a changed order must apply to both.
bool TViewSPECT_CTFusionDlg::SaveSlicePair(const QString& base,
                                           const std::function<void(bool ct, int index, int16_t* out)>& frame,
                                           int frames, int first, float pixelHeight, float pixelDepth) {
    const FusionGeometry& g = geometry;
    const size_t size = g.SpectFrameSize();
    for (bool ct : {false, true}) {
        // The base is cut before the suffix is added, so a long name cannot push out the two
        // letters that tell the datasets apart.
        const QString name = base.left(kFusedBaseNameLength) + (ct ? QStringLiteral("CT") : QStringLiteral("NM"));
        const bool ok = CreateResult(name, DatasetTypeCode::Tomographic, [&](int fd, NMdataset_entry* h) {
            h->pixelwidth = g.spectPixelWidth;
            h->pixelheight = pixelHeight;
            h->pixeldepth = pixelDepth;
            h->imagewidth = static_cast<int16_t>(g.spectWidth);
            h->imageheight = static_cast<int16_t>(g.spectHeight);
            h->imagedepth = 2;
            h->nframes = static_cast<int16_t>(frames);
            // One stack of slices: a phase table left from the study header's dataset would
            // make it a gated one for reconstruction and fusion.
            h->nphase = 1;
            h->nframephase = {static_cast<int16_t>(frames), 0, 0};
            h->modality = ct ? QStringLiteral("CT") : QStringLiteral("NM");
            std::vector<int16_t> data(size * frames, 0);
            for (int k = 0; k < frames; ++k) frame(ct, first + k, data.data() + size * k);
            return WriteBytesAt(fd, QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size() * 2)),
                                DATAOFFSET);
        });
        // Without its SPECT dataset the CT dataset is not written either.
        if (!ok) return false;
    }
    return true;
}

void TViewSPECT_CTFusionDlg::SaveTransversalImages() {
    if (ProtocolRecording()) RecordProtocolLine(transDatasetName);
    const FusionGeometry& g = geometry;
    const int o = ctSliceOffset;
    // The pairing keeps both j and j + o inside their volumes, which is why the copy below needs
    // no check of its own.
    const SlicePairing pair = TransversalPairing(g.spectSlices, resampledSlices, o);
    if (pair.Count() <= 0) {
        ShowMessage(QStringLiteral("The SPECT and CT slices do not overlap at a CT offset of %1: nothing is saved").arg(o));
        if (ProtocolReplaying()) StopReplay();
        return;
    }
    const size_t size = g.SpectFrameSize();
    SaveSlicePair(
        transDatasetName,
        [&](bool ct, int j, int16_t* out) {
            const int16_t* src = ct ? ctVolume.data() + size * (j + o) : spectVolume.data() + size * j;
            std::copy_n(src, size, out);
        },
        pair.Count(), pair.first, g.spectPixelHeight, g.spectPixelDepth);
}

namespace {

// The frame of a side view a slice save writes: the rows of the view where the transversal
// frame sits in its own view (the stretched stack lies inside them for the usual volumes).
void SideFrame(const std::vector<int16_t>& view, const FusionGeometry& g, int16_t* out) {
    // With 512 view rows and a 256 row frame, rows 128 to 383 are copied. A stack of 100 slices at
    // a ratio of 2 occupies rows 156 to 355 and so fits inside. Rows outside the view become 0.
    for (int r = 0; r < g.spectHeight; ++r) {
        const int row = g.transRowOffset + r;
        int16_t* dst = out + static_cast<size_t>(r) * g.spectWidth;
        if (row < 0 || row >= g.viewHeight) std::fill_n(dst, g.spectWidth, int16_t(0));
        else std::copy_n(view.data() + static_cast<size_t>(row) * g.spectWidth, g.spectWidth, dst);
    }
}

}  // namespace

// Cuts side planes at a run of positions for both volumes. It uses work_ as scratch but writes to
// its own view buffer, so the planes and bitmaps on screen do not change.
void TViewSPECT_CTFusionDlg::SaveSideImages(bool sagittal) {
    const QString& base = sagittal ? sagDatasetName : corDatasetName;
    if (ProtocolRecording()) RecordProtocolLine(base);
    const FusionGeometry& g = geometry;
    int p1 = 0, p2 = 0;
    SideSavePositions(g.spectWidth, &p1, &p2);
    // Frame p is the view with the cursor column (sagittal) or row (coronal) at p; the
    // viewer's own cursor stays where it is.
    std::vector<int16_t> view(g.ViewSize());
    // For a 256 wide matrix the positions 32 to 224 give 193 frames. Neighbouring frames lie one
    // in-plane pixel apart, so the pixel height is passed as the slice depth too.
    SaveSlicePair(
        base,
        [&](bool ct, int p, int16_t* out) {
            if (ct) FusionSideView(ctVolume.data(), resampledSlices, ctSliceOffset, g, sagittal, p, work_.data(), view.data());
            else FusionSideView(spectVolume.data(), g.spectSlices, 0, g, sagittal, p, work_.data(), view.data());
            SideFrame(view, g, out);
        },
        p2 - p1 + 1, p1, g.spectPixelHeight, g.spectPixelHeight);
}

void TViewSPECT_CTFusionDlg::SaveSagitalImages() { SaveSideImages(true); }

void TViewSPECT_CTFusionDlg::SaveCoronalImages() { SaveSideImages(false); }

// Returns the alignment in millimetres with the signs the constructor used: a ctShiftY of -2 at
// 2.5 mm gives a y offset of +5. The cursor goes back as sagittal and coronal planes, the slice as
// the transversal one.
void TViewSPECT_CTFusionDlg::WriteBackToDualVolume() {
    DualVolumeImage* dual = dualVolumeImage;
    const FusionGeometry& g = geometry;
    dual->SetFrame2XYZOffset(ctShiftX * g.spectPixelWidth, -ctShiftY * g.spectPixelWidth,
                             -ctSliceOffset * g.spectPixelDepth);
    // DualVolumePlanesFromCursor leaves its outputs untouched for a zero width, so both planes
    // start at a valid 1.
    int sagittal = 1, coronal = 1;
    DualVolumePlanesFromCursor(cursorX, cursorY, dual->ViewWidth(), g.spectWidth, &sagittal, &coronal);
    dual->SetCurrentPlanes(currentSlice, sagittal, coronal);
    dual->SetViewingMode(dual->ViewingMode());
    dual->Show();
}

// ================================================================ save dialog

TSaveFusedImagesDlg::TSaveFusedImagesDlg(QWidget* owner, QString* rgbName, QString* transName, QString* sagName,
                                         QString* corName, int* choice)
    : QDialog(owner), rgbName_(rgbName), transName_(transName), sagName_(sagName), corName_(corName), choice_(choice) {
    // All results go through the caller's pointers, which must stay valid while the dialog is
    // open. The choice afterwards is 0 for the RGB picture, 1 for transversal stacks and -1 when
    // cancelled.
    setObjectName(QStringLiteral("SaveFusedImagesDlg"));
    setWindowTitle(QStringLiteral("Save fused images"));
    setModal(true);
    // With these flags the title bar has no close box, so the buttons and Esc are the usual ways
    // out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    SaveFusedImagesRGBEdit = new QLineEdit(this);
    SaveFusedImagesRGBEdit->setObjectName(QStringLiteral("SaveFusedImagesRGBEdit"));
    SaveFusedImagesRGBEdit->setMaxLength(kFusedRGBNameLength);
    SaveFusedImagesTransEdit = new QLineEdit(this);
    SaveFusedImagesTransEdit->setObjectName(QStringLiteral("SaveFusedImagesTransEdit"));
    SaveFusedImagesTransEdit->setMaxLength(kFusedBaseNameLength);
    SaveFusedImagesRGBRadio = new QRadioButton(QStringLiteral("RGB image"), this);
    SaveFusedImagesRGBRadio->setObjectName(QStringLiteral("SaveFusedImagesRGBRadio"));
    SaveFusedImagesRGBRadio->setChecked(true);
    SaveFusedImagesTransRadio = new QRadioButton(QStringLiteral("Transversal images"), this);
    SaveFusedImagesTransRadio->setObjectName(QStringLiteral("SaveFusedImagesTransRadio"));
    OkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("Ok"));
    OkButton->setDefault(true);
    ExitButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("Exit"));

    auto* names = new QGroupBox(QStringLiteral("Dataset name"), this);
    auto* ng = new QGridLayout(names);
    ng->addWidget(new QLabel(QStringLiteral("RGB image:"), names), 0, 0);
    ng->addWidget(SaveFusedImagesRGBEdit, 0, 1);
    ng->addWidget(new QLabel(QStringLiteral("Transversal:"), names), 1, 0);
    ng->addWidget(SaveFusedImagesTransEdit, 1, 1);
    auto* what = new QGroupBox(QStringLiteral("Save"), this);
    auto* wl = new QVBoxLayout(what);
    wl->addWidget(SaveFusedImagesRGBRadio);
    wl->addWidget(SaveFusedImagesTransRadio);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(names);
    layout->addWidget(what);
    layout->addLayout(ButtonRow(OkButton, ExitButton));
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(ExitButton, &QPushButton::clicked, this, [this] { Exit(); });
    setFixedSize(sizeHint());
    // Names left from an earlier Save are emptied at once, before the user has chosen anything.
    ClearNames();
}

void TSaveFusedImagesDlg::ClearNames() {
    for (QString* n : {rgbName_, transName_, sagName_, corName_}) n->clear();
}

void TSaveFusedImagesDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TSaveFusedImagesDlg::FormShow() {
    // Preselects by the incoming choice; other values leave the RGB button checked by the
    // constructor.
    if (*choice_ == 1) SaveFusedImagesTransRadio->setChecked(true);
    else if (*choice_ == 0) SaveFusedImagesRGBRadio->setChecked(true);
}

void TSaveFusedImagesDlg::Ok() {
    // Clearing first leaves just the name of the chosen kind filled. An empty name is accepted
    // here and refused later by CreateResult.
    ClearNames();
    if (SaveFusedImagesRGBRadio->isChecked()) {
        *choice_ = 0;
        *rgbName_ = SaveFusedImagesRGBEdit->text();
    } else {
        *choice_ = 1;
        *transName_ = SaveFusedImagesTransEdit->text();
    }
    accept();
}

void TSaveFusedImagesDlg::Exit() {
    ClearNames();
    *choice_ = -1;
    // The base class is named explicitly: the override below calls Exit, so a plain reject() would
    // recurse without end.
    QDialog::reject();
}

// Esc arrives here, so it sets the choice to -1 just as the Cancel button does.
void TSaveFusedImagesDlg::reject() { Exit(); }

}  // namespace scint
