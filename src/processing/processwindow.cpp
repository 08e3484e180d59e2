/*
 * Builds and runs one processing window: its toolbar, page and status bar around a DisplayManager,
 * and its part in recording and replaying protocols. A click and a replayed step meet in
 * RunMenuItem: DispatchStep turns a step code into an item name, and the handler bound to that
 * item runs in both cases, apart from a few codes handled on the page directly. Handlers close
 * with EndFunction, which tells the protocol engine that the function is over. Program-wide values
 * such as the current study, display, canvas and registers follow the active window and are
 * released before the objects they point at. Construction order matters: menus must exist before
 * handlers are bound, and items made from the ini file before theirs are.
 */
#include "processing/processwindow.h"

#include "admin/pickers.h"
#include "admin/protocoladmin.h"
#include "display/displaymanager.h"
#include "display/image.h"
#include "display/pageobjectloader.h"
#include "display/report.h"
#include "display/reportoutputdialogs.h"
#include "display/textfield.h"
#include "display/volumeimage.h"
#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "processing/currentwindow.h"
#include "processing/pagegeometry.h"
#include "processing/stepcatalogue.h"
#include "protocol/protocoldialogs.h"
#include "protocol/protocolstate.h"
#include "protocol/protocolstore.h"
#include "protocol/scratchpad.h"
#include "renography/renodata.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/palette.h"
#include "store/protocol.h"
#include "store/study.h"

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace scint {

namespace {

// Stands in where no stored map could be loaded at start, and where a report gives a map without a
// name.
const QString kDefaultColormapName = QStringLiteral("Default colormap");

// The caption of a menu item as the user reads it (dynamic captions carry "&&" for "&").
QString Caption(const QAction* item) {
    if (!item) return {};
    QString t = item->text();
    // Undoes the doubling done in FormCreate: a protocol called "A&B" has the item text "A&&B" and
    // comes back here as "A&B", the name the engine has to look up.
    t.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return t;
}

ColorMapData ToColorMap(const Palette& p) {
    ColorMapData m{};
    p.GetPaletteContent(m.data());
    return m;
}

}  // namespace

QString MenuItemCaption(const QAction* item) { return Caption(item); }

// ---------------------------------------------------------------- collaborators

// The program's protocol state as the page sees it.
class TProcesWindow::PageProtocolAdapter : public PageProtocol {
public:
    explicit PageProtocolAdapter(TProcesWindow& w) : window_(w) {}
    bool Replaying() const override { return ProtocolReplaying(); }
    bool Recording() const override { return protocolstate().protcreat != 0; }
    int Level() const override { return protocolstate().protindex; }
    bool ReadLine(QString* line) override { return NextProtocolLine(line); }
    void AppendLine(const QString& line) override { RecordProtocolLine(line); }
    // The page may ask for a stop in any mode; only a running replay passes the request on to the
    // engine.
    void StopProtocol() override {
        if (ProtocolReplaying()) window_.StopProtocol();
    }

private:
    TProcesWindow& window_;
};

// Without a catalogue there are no stored protocols.
class TProcesWindow::EmptyLibrary : public ProtocolLibrary {
public:
    bool LoadProtocolText(const QString&, QStringList*) override { return false; }
    bool SaveProtocolText(const QString&, const QStringList&) override { return false; }
    QStringList ProtocolNames() override { return {}; }
};

// ---------------------------------------------------------------- page view and colour bar

TReportImage::TReportImage(TProcesWindow* window) : QWidget(nullptr), window_(window) {
    setObjectName(QStringLiteral("ReportImage"));
    // Qt no longer clears the widget before painting, so each way through paintEvent has to fill
    // its area itself, or old pixels would stay visible.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize TReportImage::sizeHint() const { return {window_->pagewidth, window_->pageheight}; }

void TReportImage::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // The pointer is null once the window's destructor has dropped the page, while this widget
    // lives on until the window's children are deleted. A paint in that time gives plain black.
    DisplayManager* page = window_->displaymanager.get();
    if (!page || window_->pageloading) {
        // A report being rebuilt shows its background only until it is complete.
        p.fillRect(e->rect(), page ? QColor::fromRgba(page->backgroundcolor) : QColor(Qt::black));
        return;
    }
    // The whole page is filled, not only the exposed part, because the objects then paint
    // themselves anywhere on it. Qt clips both to the area that needs painting.
    if (window_->textediting) {
        // The page objects paint themselves while a text is edited over them.
        p.fillRect(rect(), QColor::fromRgba(page->backgroundcolor));
        page->Paint(p);
        return;
    }
    const QImage& canvas = page->Canvas();
    p.fillRect(e->rect(), QColor::fromRgba(page->backgroundcolor));
    // Source and target are the same rectangle, so the canvas is copied pixel for pixel without
    // scaling. This relies on the widget having exactly the size of the page, which
    // SetDocumentPosition restores after each change.
    p.drawImage(e->rect(), canvas, e->rect());
}

TColorBar::TColorBar(TProcesWindow* window) : QWidget(nullptr), window_(window) {
    setObjectName(QStringLiteral("ColorBar"));
    // One column for each of the 256 colours in a map, and the same size as the image
    // ColorBarImage makes.
    setFixedSize(256, 32);
    setCursor(Qt::SizeHorCursor);
}

void TColorBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    window_->PaintColorBar(p);
}

// ---------------------------------------------------------------- construction

TProcesWindow::TProcesWindow(QWidget* owner, int number, const QString& id, ProtocolLibrary* library)
    : QMainWindow(owner, Qt::Window) {
    setObjectName(QStringLiteral("ProcesWindow"));
    // Closing the window deletes it, so Exit leads to the destructor and no pointer to the window
    // may be used after it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Processing..."));
    pageprotocol_ = std::make_unique<PageProtocolAdapter>(*this);
    Backend* backend = current().backend;
    // A library passed in stays the caller's and must outlive the window. Otherwise the window
    // makes its own, and without a catalogue that is the empty one, so the engine has a library in
    // every case.
    if (!library) {
        if (backend)
            ownlibrary_ = std::make_unique<StoreProtocolLibrary>(*backend);
        else
            ownlibrary_ = std::make_unique<EmptyLibrary>();
        library = ownlibrary_.get();
    }
    // The engine works on this window and the library by reference. The destructor therefore drops
    // the engine itself, before the members, ownlibrary_ among them, are destroyed.
    engine_ = std::make_unique<ProtocolEngine>(*this, *library);
    SetThisProces(this);
    SetProcesWindow(this);

    displaymanager = std::make_unique<DisplayManager>();
    // Components and menus come before the Bind calls: BindMenuItem ignores an item it is not
    // given, so a function bound too early would leave its item disabled without any message.
    BuildComponents();
    BuildMenus();
    BuildPopupMenus();
    BindReportFunctions();
    BindStudyFunctions();
    BindPanelFunctions();
    BindCurveFunctions();
    BindLayoutFunctions();
    BindCineFunctions();
    BindEFFunctions();
    BindReconFunctions();
    BindROIFunctions();
    BindImagingFunctions();
    BindRestructureFunctions();

    if (backend) palette = std::make_unique<Palette>(*backend);
    // Replaces the interval of 2 set in BuildComponents. A setting of 0 or less becomes 1 ms,
    // because a timer with interval 0 would fire on every pass of the event loop.
    ProtocolTimer->setInterval(std::max(1, settings().protocoltimerinms));
    // Needs the palette made just above, or it falls back to grey levels. It also sets ncolormaps
    // and colormaptable[0], which the display manager is given below.
    ReadDefaultColorMap();

    displaymanager->backgroundcolor = 0xFF000000;
    displaymanager->SetProtocol(pageprotocol_.get());
    displaymanager->SetHost(this);
    displaymanager->SetIniPath(settings().PrivateIniFilename);
    displaymanager->SetPaletteSettings({settings().palmin, settings().npalcolors, settings().mincoloroffset});
    displaymanager->ncolormaps = ncolormaps;
    displaymanager->SetColorMap(1, colormaptable[0]);
    displaymanager->SetPageSize(displaymanager->pagewidth, displaymanager->pageheight);
    SetReportBitmap(&displaymanager->Canvas());
    SetThisCanvas(&displaymanager->Canvas());

    windownumber = number;
    studyid = id;
    // Keeps the study the window was opened with. Changing the study replaces studyid only, and
    // the list of open studies is cleaned up by this first id when the window goes.
    initialstudyid = id;
    current().CurStudyID = studyid;
    patientid = current().CurPatientID;
    current().InitialStudyID = initialstudyid;
    studytext = current().StudyInfo;
    current().OpenStudyIDs.append(initialstudyid);

    if (backend) {
        const QString header = Dataset(*backend).GetFilename(studyid, kStudyHeaderName, 0);
        if (!header.isEmpty()) registers = std::make_unique<ScratchpadRegisters>(studyid, header);
    }
    // Without a catalogue or a header file the window still gets a register table, one not tied to
    // a stored study, so the code after this can count on registers being there.
    if (!registers) registers = std::make_unique<ScratchpadRegisters>();
    registers->SetChangeHandler([this] { RedrawRegisterObjects(); });
    // Study-header edits then reach the table of the window that has the study open.
    InstallScratchpadLookup();
    IsRenography();
    BindRenographyFunctions();

    pagewidth = kDefaultPageWidth;
    pageheight = kDefaultPageHeight;
    clientwidth = 0;
    const QString pagesize =
        IniFile(settings().PrivateIniFilename).ReadString(QStringLiteral("printer"), QStringLiteral("pagesize"), QString()).left(19);
    if (!pagesize.isEmpty()) {
        ScanPageSizeSetting(pagesize, &pagewidth, &pageheight);
        displaymanager->SetPageSize(pagewidth, pageheight);
        // The page refuses sizes no screen or printer shows; the window follows the page.
        pagewidth = displaymanager->pagewidth;
        pageheight = displaymanager->pageheight;
    }
    ReportImage->setFixedSize(pagewidth, pageheight);

    // Has to come before FormCreate, which uses studyname to find the protocols for the Run
    // protocol menu. If the study is not found the name stays empty and that part of the menu is
    // left out.
    if (backend) {
        Study st(*backend);
        if (st.GetStudy(studyid)) studyname = st.StudyName;
    }
    pacsfilename.clear();
    FormCreate();
    // The CT-window and font items come from the ini file.
    BindVolumeFunctions();
    BindTextFunctions();
    BindViewerFunctions();
    BindFusionFunctions();
}

TProcesWindow::~TProcesWindow() {
    // The timers stop first, so no tick can reach members that are released below.
    ProtocolTimer->stop();
    CineImageTimer->stop();
    // Compares the program-wide pointers with this window's registers, page and canvas, so it has
    // to run while those still exist.
    ReleaseProgramValues();
    // The analysis writes itself back into its result dataset.
    renodata.reset();
    // The page loses its host before it is cleared, so objects being removed cannot call back into
    // a window that is already being taken down.
    displaymanager->SetHost(nullptr);
    displaymanager->ClearDisplay();
    displaymanager.reset();
    // The registers write themselves back into the study.
    registers.reset();
    palette.reset();
    engine_.reset();
}

void TProcesWindow::ReleaseProgramValues() {
    if (released_) return;
    released_ = true;
    // A replay this window runs ends with it; no global keeps pointing at it.
    ReleaseProcessingHost(this);
    // Each pointer is reset only if it still refers to this window. Another window activated in
    // the meantime has put its own objects there in FormActivate, and closing this one must leave
    // those alone.
    if (Scratchpad() == registers.get()) SetScratchpad(nullptr);
    if (Display() == displaymanager.get()) SetDisplay(nullptr);
    if (ThisCanvas() == &displaymanager->Canvas()) SetThisCanvas(nullptr);
    if (ReportBitmap() == &displaymanager->Canvas()) SetReportBitmap(nullptr);
    current().OpenStudyIDs.removeOne(initialstudyid);
    // Counted out once, whether closed by Exit or by the frame's close box.
    if (settings().windownbr > 0) --settings().windownbr;
}

void TProcesWindow::BuildComponents() {
    resize(1024, 900);

    ProcesWindowToolBar = new QToolBar(QStringLiteral("Tools"), this);
    ProcesWindowToolBar->setObjectName(QStringLiteral("ProcesWindowToolBar"));
    ProcesWindowToolBar->setMovable(false);
    // At least 32 pixels, the fixed height of the colour bar that is added to the toolbar further
    // down.
    ProcesWindowToolBar->setFixedHeight(std::max(32, ProcesWindowToolBar->sizeHint().height()));
    addToolBar(Qt::TopToolBarArea, ProcesWindowToolBar);

    auto button = [this](const char* name, const QString& text, const QString& hint) {
        auto* b = new QToolButton(ProcesWindowToolBar);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(hint);
        ProcesWindowToolBar->addWidget(b);
        return b;
    };
    SpeedButton1 = button("SpeedButton1", QStringLiteral("Close"), QStringLiteral("Terminate this processing"));
    ClearReportButton = button("ClearReportButton", QStringLiteral("Clear"), QStringLiteral("Clear display"));
    CopyReportToClipboardButton = button("CopyReportToClipboardButton", QStringLiteral("Copy to clipboard"), QString());
    EditExitButton = button("EditExitButton", QStringLiteral("End textedit"), QString());
    SendToPACSButton = button("SendToPACSButton", QStringLiteral("Send to PACS"), QString());
    CineImageButton = button("CineImageButton", QStringLiteral("Cine"), QString());
    CineImageButton->setCheckable(true);
    // Their functions come with the page commands, text editing, outputs and cine.
    for (QToolButton* b : {ClearReportButton, CopyReportToClipboardButton, EditExitButton, SendToPACSButton, CineImageButton})
        b->setEnabled(false);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { Exit(nullptr); });

    ProcesWindowToolBar->addSeparator();
    LowerLevelText = new QLabel(QStringLiteral("0"), ProcesWindowToolBar);
    LowerLevelText->setObjectName(QStringLiteral("LowerLevelText"));
    ProcesWindowToolBar->addWidget(LowerLevelText);
    ColorBar = new TColorBar(this);
    ProcesWindowToolBar->addWidget(ColorBar);
    UpperLevelText = new QLabel(QStringLiteral("100"), ProcesWindowToolBar);
    UpperLevelText->setObjectName(QStringLiteral("UpperLevelText"));
    ProcesWindowToolBar->addWidget(UpperLevelText);
    // Wide enough for any level, so that the bar stays where it is while the numbers change.
    const int levelwidth = LowerLevelText->fontMetrics().horizontalAdvance(QStringLiteral("-8888")) + 4;
    LowerLevelText->setFixedWidth(levelwidth);
    LowerLevelText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    UpperLevelText->setFixedWidth(levelwidth);
    UpperLevelText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ProcesWindowToolBar->addSeparator();

    ProcesWindowToolBar->addWidget(new QLabel(QStringLiteral("Alphablending"), ProcesWindowToolBar));
    AlphaTrackBar = new QSlider(Qt::Horizontal, ProcesWindowToolBar);
    AlphaTrackBar->setObjectName(QStringLiteral("AlphaTrackBar"));
    AlphaTrackBar->setRange(0, 100);
    AlphaTrackBar->setValue(50);
    AlphaTrackBar->setToolTip(QStringLiteral("Fused image alpha blending"));
    AlphaTrackBar->setFixedWidth(100);
    ProcesWindowToolBar->addWidget(AlphaTrackBar);
    ProcesWindowToolBar->addWidget(new QLabel(QStringLiteral("Framescrollbar"), ProcesWindowToolBar));
    FrameScrollBar = new QSlider(Qt::Horizontal, ProcesWindowToolBar);
    FrameScrollBar->setObjectName(QStringLiteral("FrameScrollBar"));
    FrameScrollBar->setToolTip(QStringLiteral("Image frame number scrollbar"));
    FrameScrollBar->setRange(1, 1);
    FrameScrollBar->setFixedWidth(150);
    ProcesWindowToolBar->addWidget(FrameScrollBar);
    ZoomSpinBox = new QDoubleSpinBox(ProcesWindowToolBar);
    ZoomSpinBox->setObjectName(QStringLiteral("ZoomSpinBox"));
    ZoomSpinBox->setRange(1.0, 4.0);
    ZoomSpinBox->setSingleStep(0.1);
    ZoomSpinBox->setDecimals(1);
    ZoomSpinBox->setValue(1.0);
    ProcesWindowToolBar->addWidget(ZoomSpinBox);
    // Blending, frame stepping and zoom come with the fusion, cine and zoom functions.
    for (QWidget* w : std::initializer_list<QWidget*>{AlphaTrackBar, FrameScrollBar, ZoomSpinBox}) w->setEnabled(false);

    // The page: the display manager's page image in a scroll area.
    PageScrollArea = new QScrollArea(this);
    PageScrollArea->setObjectName(QStringLiteral("PageScrollArea"));
    // The sheet keeps the size SetDocumentPosition gives it. If the scroll area were allowed to
    // resize the sheet, a page taller than the window could not be scrolled in full.
    PageScrollArea->setWidgetResizable(false);
    // A bar that is always there keeps the visible width the same for short and tall pages, and
    // with it the left edge of the page.
    PageScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PageScrollArea->setBackgroundRole(QPalette::Dark);
    // The scroll area places only its own widget, so the page sits on this sheet and can be moved
    // sideways on it to pageleft. The scroll area takes ownership of the sheet.
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("PageSheet"));
    ReportImage = new TReportImage(this);
    ReportImage->setParent(sheet);
    PageScrollArea->setWidget(sheet);
    setCentralWidget(PageScrollArea);
    ProcesVertScrollBar = PageScrollArea->verticalScrollBar();
    ProcesVertScrollBar->setObjectName(QStringLiteral("ProcesVertScrollBar"));
    // Sends wheel turns over the bar through eventFilter, where WheelScrollValue decides the step
    // in place of Qt.
    ProcesVertScrollBar->installEventFilter(this);
    connect(ProcesVertScrollBar, &QScrollBar::valueChanged, this, [this](int v) { ProcesVertScrollBarChange(v); });

    ProcesWindowStatusBar = new QStatusBar(this);
    ProcesWindowStatusBar->setObjectName(QStringLiteral("ProcesWindowStatusBar"));
    StatusBarText = new QLabel(ProcesWindowStatusBar);
    StatusBarText->setObjectName(QStringLiteral("StatusBarText"));
    ProcesWindowStatusBar->addWidget(StatusBarText, 1);
    setStatusBar(ProcesWindowStatusBar);

    auto timer = [this](const char* name, int interval) {
        auto* t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(interval);
        return t;
    };
    // FormShow starts it and it fires once, a moment after the window appears, so that the page is
    // laid out with the sizes the shown window really has.
    ScreenInitTimer = timer("ScreenInitTimer", 10);
    ScreenInitTimer->setSingleShot(true);
    CineImageTimer = timer("CineImageTimer", 10);
    ProtocolTimer = timer("ProtocolTimer", 2);
    MIPImageTimer = timer("MIPImageTimer", 200);
    DualVolumeMIPImageTimer = timer("DualVolumeMIPImageTimer", 200);
    connect(ScreenInitTimer, &QTimer::timeout, this, [this] { ScreenInit(); });
    connect(ProtocolTimer, &QTimer::timeout, this, [this] { ProtocolManager(); });
}

void TProcesWindow::ReadDefaultColorMap() {
    const QString name =
        IniFile(settings().PrivateIniFilename).ReadString(QStringLiteral("palette"), QStringLiteral("default"), QString()).left(255);
    for (auto& n : colormapname) n.clear();
    // A window without a usable map shows grey levels rather than a black page.
    colormaptable[0] = GrayColorMap();
    colormapname[0] = kDefaultColormapName;
    // GetPalette returns 0 when it found the map, and the palette object then holds the content
    // that ToColorMap copies. For no name, no catalogue or an unknown name the grey map set above
    // stays.
    if (!name.isEmpty() && palette && palette->GetPalette(name) == 0) {
        colormaptable[0] = ToColorMap(*palette);
        colormapname[0] = name;
    }
    colorbartable = colormaptable[0];
    ncolormaps = 1;
    // An index from 0, while map numbers start at 1: index 0 means the bar shows map 1.
    colorbarmap = 0;
}

// Maps are numbered 1 to 4 and kept at n - 1, and other numbers are ignored. For n = 2 the map
// goes to colormaptable[1] and to the page as map 2, and the colour bar follows only if
// colorbarmap is 1.
void TProcesWindow::SetWindowColorMap(int n, const ColorMapData& map, const QString& name) {
    if (n < 1 || n > 4) return;
    colormaptable[static_cast<size_t>(n - 1)] = map;
    colormapname[static_cast<size_t>(n - 1)] = name;
    displaymanager->SetColorMap(n, map);
    if (n - 1 == colorbarmap) {
        colorbartable = map;
        ColorBar->update();
    }
}

// Looks up the current study name in the configured list and, on a match, turns the renography
// menu on. Without a match nothing is changed, and DispatchStep refuses the renography codes as
// long as renographystudy is not set.
bool TProcesWindow::IsRenography() {
    const QString name = current().CurStudyName;
    const QList<RenoStudyName>& list = settings().RENOstudyname;
    for (int i = 0; i < list.size() && i < kMaxRenoStudyNames; ++i) {
        // The first empty name ends the list, so entries behind a gap are not looked at.
        if (list[i].name.isEmpty()) break;
        if (list[i].name == name && !name.isEmpty()) {
            renographystudy = true;
            // Only types 0 to 3 are accepted: a configured 7 or -1 is taken as 0.
            renographytype = (list[i].type >= 0 && list[i].type <= 3) ? list[i].type : 0;
            RenographyMenu->menuAction()->setVisible(true);
            RenographyMenu->menuAction()->setEnabled(true);
            return true;
        }
    }
    return false;
}

void TProcesWindow::FormCreate() {
    IniFile ini(settings().PrivateIniFilename);
    // Key names of a section as far as the original 4096-character buffer held them.
    auto keys = [&ini](const QString& section) {
        QStringList out;
        int used = 0;
        for (const QString& k : ini.ReadSection(section)) {
            // Each key counts its length plus one separator. With keys of nine characters, 409 of
            // them use 4090 and are kept; the next brings the count to 4100, past 4095, and ends
            // the list.
            used += static_cast<int>(k.size()) + 1;
            if (used > 4095) break;
            out.append(k);
        }
        return out;
    };
    auto add = [](QMenu* parent, const QString& name, const QString& caption, const char* keyword) {
        QString text = caption;
        // A single "&" in a menu text marks the shortcut letter and is not shown, so it is doubled
        // to appear as itself. Caption turns it back.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* a = parent->addAction(text);
        a->setObjectName(name);
        a->setProperty("helpkeyword", QLatin1String(keyword));
        // Stays off until BindMenuItem gives the item a handler, which for the CT window and font
        // items happens after FormCreate.
        a->setEnabled(false);
        return a;
    };

    // CT windows: one item per key under each of the four "Set CT window" submenus.
    const QStringList ct = keys(QStringLiteral("CTwindows"));
    int n = 0;
    for (const QString& name : ct) {
        // The number starts at 1 and is the same in all four submenus: CTWindow3 and
        // DualImageCTWindow3 both stand for the third key of the section.
        ++n;
        add(Submenu(QStringLiteral("CTWindowsMenu")), QStringLiteral("CTWindow%1").arg(n), name, "Set CT window");
        add(Submenu(QStringLiteral("DualImageCTWindowsMenu")), QStringLiteral("DualImageCTWindow%1").arg(n), name, "Set CT window");
        add(Submenu(QStringLiteral("VolumeImageCTWindowsMenu")), QStringLiteral("VolumeImageCTWindow%1").arg(n), name, "Set CT window");
        add(Submenu(QStringLiteral("DualVolumeImageCTWindowsMenu")), QStringLiteral("DualVolumeImageCTWindow%1").arg(n), name,
            "Set CT window");
    }
    SetnCTWindows(n);

    // Fonts of the ini file for text fields.
    n = 0;
    for (const QString& name : keys(QStringLiteral("fonts"))) {
        ++n;
        add(Submenu(QStringLiteral("FontsMenu")), QStringLiteral("FontMenu%1").arg(n), name, "Select font");
        add(Submenu(QStringLiteral("TextFieldFontsMenu")), QStringLiteral("TextFieldFontMenu%1").arg(n), name, "Select font");
    }

    // The protocols related to this kind of study.
    if (current().backend && !studyname.isEmpty()) {
        StudyProtocols rel(*current().backend);
        if (rel.GetStudyProtocols(studyname)) {
            for (int k = 1; k <= StudyProtocols::kProtocols; ++k) {
                // The array starts at 0 and the item numbers at 1, so Protocol[0] becomes
                // ProtocolMenu1. The first blank entry ends the menu.
                const QString name = rel.Protocol[static_cast<size_t>(k - 1)].trimmed();
                if (name.isEmpty()) break;
                QAction* a = add(Submenu(QStringLiteral("RunProtocolMenu")), QStringLiteral("ProtocolMenu%1").arg(k), name,
                                 "Run protocol");
                // Bound at once, since its handler needs nothing but the caption, which is the
                // protocol's name.
                BindMenuItem(a, [this](QAction* s) { RunProtocol2(s); });
            }
        }
    }
}

// ---------------------------------------------------------------- form events

void TProcesWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Only a show asked for by the program goes through FormShow.
    if (!e->spontaneous()) FormShow();
}

void TProcesWindow::FormShow() {
    setWindowTitle(studytext);
    ScreenInitTimer->start();
    // Showing a window activates it, whatever the window manager makes of the request.
    FormActivate();
}

void TProcesWindow::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // Qt sends this event both when the window becomes active and when it stops being so; only the
    // first may take over the program-wide values.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

// With several windows open, shared code reads the study, registers, canvas and display from
// program-wide places. They are all set together here, so that work started in this window does
// not land in the study or on the page of another one.
void TProcesWindow::FormActivate() {
    SetThisProces(this);
    SetScratchpad(registers.get());
    SetThisCanvas(&displaymanager->Canvas());
    SetDisplay(displaymanager.get());
    current().CurStudyID = studyid;
    current().InitialStudyID = initialstudyid;
    current().CurPatientID = patientid;
    current().StudyInfo = studytext;
    RenographyMenu->menuAction()->setVisible(renographystudy);
}

void TProcesWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    FormResize();
}

void TProcesWindow::FormResize() {
    // Must be set first, as SetDocumentPosition works out the left edge of the page from it.
    clientwidth = width();
    SetDocumentPosition();
    SetScrollRange();
    ReportImage->update();
}

void TProcesWindow::ScreenInit() {
    ScreenInitTimer->stop();
    FormResize();
}

void TProcesWindow::Exit(QAction*) { close(); }

void TProcesWindow::keyPressEvent(QKeyEvent* e) {
    // The engine sees each key first, and one it has used goes no further. The rest get Qt's
    // normal treatment.
    if (engine_->FormKeyDown(e->key(), e->modifiers())) return;
    QMainWindow::keyPressEvent(e);
}

bool TProcesWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ProcesVertScrollBar && e->type() == QEvent::Wheel) {
        ProcesVertScrollBarMouseWheel(static_cast<QWheelEvent*>(e)->angleDelta().y());
        // Returning true keeps the event from the scroll bar, which would otherwise add its own
        // step to the one just made.
        return true;
    }
    if (e->type() == QEvent::Wheel && (watched == CineImageButton || watched == FrameScrollBar)) {
        const int delta = static_cast<QWheelEvent*>(e)->angleDelta().y();
        // The handler's result decides whether the wheel turn is used up here or still reaches the
        // widget.
        return watched == CineImageButton ? CineImageRateIncreaseDecrease(delta) : ChangeFrameNumber(delta);
    }
    return QMainWindow::eventFilter(watched, e);
}

// ---------------------------------------------------------------- page geometry

void TProcesWindow::SetDocumentPosition() {
    // Before the window is shown the bar has not been laid out and its width means nothing yet, so
    // its preferred width is used.
    const int sbw = ProcesVertScrollBar->isVisible() ? ProcesVertScrollBar->width() : ProcesVertScrollBar->sizeHint().width();
    pageleft = PageLeft(clientwidth, sbw, pagewidth);
    pagetop = centralWidget() ? centralWidget()->geometry().top() : 0;
    ReportImage->setFixedSize(pagewidth, pageheight);
    ReportImage->move(pageleft, 0);
    QWidget* sheet = PageScrollArea->widget();
    const int viewport = PageScrollArea->viewport()->width();
    // The sheet fills the visible width but is never narrower than the page plus a margin of 5.
    // With pageleft 10, a page of 800 and 600 visible pixels it becomes 815 wide and can be
    // scrolled sideways.
    sheet->resize(std::max(viewport, pageleft + pagewidth + 5), pageheight);
}

void TProcesWindow::SetScrollRange() {
    // The scroll area's range follows the page sheet: page height less the visible height.
    PageScrollArea->widget()->resize(PageScrollArea->widget()->width(), pageheight);
}

void TProcesWindow::ProcesVertScrollBarChange(int value) {
    // The page image holds the whole page; the scroll area moves it, so the page's own
    // offsets stay 0 and objects keep drawing at their page positions.
    scrollpos = value;
}

void TProcesWindow::ProcesVertScrollBarMouseWheel(int wheelDelta) {
    ProcesVertScrollBar->setValue(WheelScrollValue(ProcesVertScrollBar->value(), wheelDelta));
}

void TProcesWindow::SetReportSize(QAction* sender) { PageSizeFunction(sender); }
void TProcesWindow::SetPageSize(QAction* sender) { PageSizeFunction(sender); }

// Serves the menu items and replayed step 1604. The sub-code comes from the item's name, or from
// the engine when there is no usable sender: 0 asks for a size in the dialog, the others stand for
// a fixed one.
void TProcesWindow::PageSizeFunction(QAction* sender) {
    int sub = sender ? PageSizeSubcodeOfItem(sender->objectName()) : -1;
    if (sub < 0) sub = engine_->subcode;
    engine_->subcode = sub;
    const QString caption = sender ? Caption(sender) : engine_->stepcaption;
    if (ProtocolRecording()) engine_->stepcaption = caption;
    RecordedStep step(QStringLiteral("%1;%2").arg(sub == 0 ? QStringLiteral("1604 0") : QStringLiteral("1604 %1").arg(sub), caption));
    int w = 0, h = 0;
    if (sub == 0) {
        w = displaymanager->pagewidth;
        h = displaymanager->pageheight;
        // In a replay the dialog is made but not shown, so the size used is whatever w and h hold
        // once it has been constructed with the page protocol.
        TSetPageSizeDlg dlg(this, &w, &h, pageprotocol_.get());
        if (!ProtocolReplaying()) dlg.exec();
    } else {
        if (!PageSizeOfSubcode(sub, &w, &h)) {
            w = h = 0;
        }
        RecordProtocolLine(QString::asprintf("%d %d", w, h));
        // A replay takes the size from its own recorded line over the one looked up above, so the
        // page gets the size it had when the protocol was recorded.
        if (ProtocolReplaying() && ScanProtocolLine("%d %d", &w, &h) < 0) return;  // replay stopped
    }
    // A width or height of 0, as set above for a sub-code without a size, cancels the step before
    // anything on the page is touched.
    if (w <= 0 || h <= 0) {
        step.Cancel();
        EndFunction();
        return;
    }
    // A new size empties the page. The display manager may not take the size as asked, so the
    // window reads back what it really has before laying out the page.
    displaymanager->ClearDisplay();
    displaymanager->SetPageSize(w, h);
    pagewidth = displaymanager->pagewidth;
    pageheight = displaymanager->pageheight;
    SetDocumentPosition();
    InvalidatePage();
    SetScrollRange();
    step.Commit();
    EndFunction();
}

void TProcesWindow::DisableMenues() {
    QList<QObject*> set{ImagesMenu->menuAction(), RegisterMenu->menuAction(), ColormapMenu->menuAction(),
                        ReportMenu->menuAction(), ProtocolMenu->menuAction(), CurvesMenu->menuAction(),
                        ProfileMenu->menuAction(), RenographyMenu->menuAction(),
                        MenuItem(QStringLiteral("InsertTextFieldMenu")), MenuItem(QStringLiteral("DisplayStudyheaderMenu")),
                        MenuItem(QStringLiteral("EditStudyHeaderMenu")), SpeedButton1, ClearReportButton,
                        CopyReportToClipboardButton, CineImageButton};
    // The saved states are replaced on each call, so calls must alternate with EnableMenues: a
    // second one in a row would save the items as already disabled, and they would stay off.
    savedenabled_.clear();
    for (QObject* o : set) {
        if (auto* a = qobject_cast<QAction*>(o)) {
            savedenabled_.insert(a, a->isEnabled());
            a->setEnabled(false);
        } else if (auto* w = qobject_cast<QWidget*>(o)) {
            savedenabled_.insert(w, w->isEnabled());
            w->setEnabled(false);
        }
    }
}

void TProcesWindow::EnableMenues() {
    // Each item goes back to what it was: an item whose function is not there stays off.
    for (auto it = savedenabled_.constBegin(); it != savedenabled_.constEnd(); ++it) {
        if (auto* a = qobject_cast<QAction*>(it.key()))
            a->setEnabled(it.value());
        else if (auto* w = qobject_cast<QWidget*>(it.key()))
            w->setEnabled(it.value());
    }
    savedenabled_.clear();
}

QImage TProcesWindow::ColorBarImage() const {
    QImage img(256, 32, QImage::Format_ARGB32);
    // An image is null when its memory could not be allocated; PaintColorBar checks for that and
    // shows a message.
    if (img.isNull()) return img;
    for (int y = 0; y < 32; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int j = 0; j < 256; ++j) {
            const size_t k = static_cast<size_t>(3 * j);
            // The table holds three bytes for each colour, red first, so colour 10 uses bytes 30
            // to 32. Bytes 255, 128, 0 give 0xFFFF8000, the leading FF making the pixel opaque.
            line[j] = 0xFF000000u | (uint32_t(colorbartable[k]) << 16) | (uint32_t(colorbartable[k + 1]) << 8) |
                      uint32_t(colorbartable[k + 2]);
        }
    }
    return img;
}

void TProcesWindow::PaintColorBar(QPainter& canvas) {
    const QImage img = ColorBarImage();
    if (img.isNull()) {
        ShowMessage(QStringLiteral("Error updating bitmap"));
        return;
    }
    canvas.setOpacity(1.0);
    canvas.drawImage(QRect(0, 0, 256, 32), img);
}

// ---------------------------------------------------------------- ProcessingHost

void TProcesWindow::StartProtocol(const QString& name) {
    engine_->StartProtocol(name);
    InvalidatePage();
}

// The last call of a handler: it tells the engine that the function is over and repaints the page,
// so handlers need not do so for small changes.
void TProcesWindow::EndFunction() {
    engine_->EndFunction();
    InvalidatePage();
}

void TProcesWindow::StopProtocol() { engine_->StopProtocol(); }

QString TProcesWindow::StoppedAtStep(const QString& why) const { return engine_->StoppedAtStep(why); }

bool TProcesWindow::CheckStopProtocol(int key, Qt::KeyboardModifiers modifiers) {
    return engine_->CheckStopProtocol(key, modifiers);
}

void TProcesWindow::SetCaption(const QString& caption) { setWindowTitle(caption); }

// Painted at once: long work on this thread reports its progress here between steps, without
// handing control back to the event loop.
void TProcesWindow::SetStatusText(const QString& text) {
    StatusBarText->setText(text);
    if (StatusBarText->isVisible()) StatusBarText->repaint();
}

void TProcesWindow::SetProtocolTimer(bool enabled) {
    if (enabled)
        ProtocolTimer->start();
    else
        ProtocolTimer->stop();
}

void TProcesWindow::SetStudyInfo(const QString& text) {
    // The marked text is kept in studytext as well as in the title, so it is still there when
    // FormShow sets the title again or FormActivate copies it to the shared study info.
    studytext = text + QStringLiteral(" (!Study changed)");
    setWindowTitle(studytext);
}

void TProcesWindow::ClearPage() {
    displaymanager->ClearDisplay();
    InvalidatePage();
}

void TProcesWindow::SetObjectBase(int base) { displaymanager->objectbase = base; }

int TProcesWindow::ObjectCount() const { return displaymanager->ObjectCount(); }

void TProcesWindow::ShowMaximizedWindow() { showMaximized(); }

// Empties the choices one function made, so the next does not take them for its own.
void TProcesWindow::ClearFunctionState() {
    datasetlist.clear();
    pacsfilename.clear();
}

// An empty result means that no protocol was chosen or that there is no catalogue to choose from.
QString TProcesWindow::SelectProtocolName() {
    QString name;
    if (!current().backend) return name;
    TSelectProtocolDlg dlg(this, &name);
    dlg.exec();
    return name;
}

CreateOutcome TProcesWindow::CreateProtocolDialog(QString* name) {
    // Emptied first, so the caller finds a name only together with Created. Without a catalogue
    // the outcome is Failed, and leaving the dialog without a new protocol gives Cancelled.
    name->clear();
    if (!current().backend) return CreateOutcome::Failed;
    TCreateProtocolDlg dlg(this);
    // Ok only closes the dialog once the protocol's row exists (after a refused overwrite or a
    // refused row the user may type another name or cancel).
    if (dlg.exec() != QDialog::Accepted || !dlg.Created()) return CreateOutcome::Cancelled;
    *name = dlg.ProtocolName;
    return CreateOutcome::Created;
}

void TProcesWindow::InvalidatePage() {
    // This only asks for a paint. Qt merges requests made before the next pass of the event loop,
    // so calling it several times in one function costs a single repaint.
    if (ReportImage) ReportImage->update();
}

QString TProcesWindow::ScratchpadRegister(int n) const { return registers ? registers->Register(n) : QString(); }

void TProcesWindow::BindFrameTrackBar(int minimum, int maximum, int value) {
    // With its signals blocked the slider takes the new range and value silently; otherwise
    // setting it from code would look like the user moving to another frame.
    const QSignalBlocker block(FrameScrollBar);
    // The upper end is never below the lower: a minimum of 1 with a maximum of 0 gives the range 1
    // to 1.
    FrameScrollBar->setRange(minimum, std::max(minimum, maximum));
    FrameScrollBar->setValue(value);
}

// ---------------------------------------------------------------- menu items

QAction* TProcesWindow::MenuItem(const QString& name) const {
    // With an empty name findChild could return an item nobody asked for. The search covers all
    // children at any depth, so object names must be unique within the window.
    if (name.isEmpty()) return nullptr;
    return findChild<QAction*>(name);
}

QMenu* TProcesWindow::Submenu(const QString& name) const {
    if (name.isEmpty()) return nullptr;
    return findChild<QMenu*>(name);
}

void TProcesWindow::BindMenuItem(QAction* item, std::function<void(QAction*)> handler) {
    if (!item || !handler) return;
    // Binding an item again replaces its handler but must not connect the signal a second time, or
    // one click would run the function twice.
    const bool had = handlers_.contains(item);
    handlers_.insert(item, std::move(handler));
    item->setEnabled(true);
    if (!had) connect(item, &QAction::triggered, this, [this, item] { RunMenuItem(item); });
}

// Clicks and replayed steps both come through here. False means that the item has no handler, and
// nothing was run.
bool TProcesWindow::RunMenuItem(QAction* item) {
    const auto it = handlers_.constFind(item);
    if (it == handlers_.constEnd()) return false;
    const auto handler = *it;  // the handler may rebind items
    handler(item);
    return true;
}

// ---------------------------------------------------------------- the protocol

void TProcesWindow::ProtocolManager() {
    engine_->ProtocolManager();
    InvalidatePage();
}

void TProcesWindow::RunProtocol(QAction* sender) { engine_->RunProtocol(Caption(sender)); }
void TProcesWindow::RunProtocol2(QAction* sender) { engine_->RunProtocol2(Caption(sender)); }
void TProcesWindow::TestProtocol(QAction* sender) { engine_->TestProtocol(Caption(sender)); }
void TProcesWindow::CreateProtocol(QAction*) { engine_->CreateProtocol(); }
void TProcesWindow::EndProtocol(QAction* sender) { engine_->EndProtocol(Caption(sender)); }
void TProcesWindow::ClearProtocolDir(QAction*) { engine_->ClearProtocolDir(settings().ProtocolDir); }

void TProcesWindow::ShowProtocolText(QAction*) {
    if (!current().backend) return;
    StoreProtocolLibrary library(*current().backend);
    ::scint::ShowProtocolText(this, library);
}

// Started is returned although nothing ran: the step has been dealt with here by stopping the
// replay and telling the user.
StepDispatch TProcesWindow::NotAvailable(int functioncode, int subcode, const QString& what) {
    StopProtocol();
    ShowMessage(QStringLiteral("Protocol-error!! Function %1 %2 (%3) is not available in this version")
                    .arg(functioncode)
                    .arg(subcode)
                    .arg(what));
    return StepDispatch::Started;
}

// Works in three stages: some codes are carried out here on the page, renography codes are checked
// against the study, and the remaining ones are turned into a menu item whose handler runs.
// Illegal means a code or sub-code that is not known, NoItem a known step without a menu item.
// Started also covers steps that ended in a message and a stopped replay.
StepDispatch TProcesWindow::DispatchStep(int code, int sub, const QString& caption) {
    // The page steps that use this do not pass through EndFunction, so the timer for the next step
    // is started here, and only if the step itself has not stopped the replay.
    auto rearm = [this] {
        InvalidatePage();
        if (ProtocolReplaying()) SetProtocolTimer(true);
    };
    // Steps the engine performs on the page itself.
    switch (code) {
    case 1000:
        // Other sub-codes leave the switch and are looked up in the catalogue below.
        if (sub == 0 || sub == 1) {
            auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(kDisplayImage, 0));
            // No such image: the page has stopped the replay.
            if (image) ViewImage(image);
            return StepDispatch::Started;
        }
        break;
    case 1020:
        DeleteSelectedObject();
        rearm();
        return StepDispatch::Started;
    case 1024:
        if (sub == 0)
            displaymanager->MoveObject(QRectF());
        else if (sub == 1)
            displaymanager->ResizeObject(QRectF());
        rearm();
        return StepDispatch::Started;
    case 1033:
        if (sub == kDisplayImage || sub == kDisplayDualImage || sub == kDisplayVolumeImage || sub == kDisplayDualVolumeImage) {
            if (auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(sub, 0))) {
                // Switches the mark over, so carrying out the same step twice brings back the
                // first state.
                image->selectmark = image->selectmark ? 0 : 1;
                image->Show();
            }
            EndFunction();
            return StepDispatch::Started;
        }
        break;
    case 1117:
        return InsertTextFieldStep(sub);
    case 1604:
        if (sub >= 0 && sub <= 8) {
            // The item leads PageSizeFunction back to the same sub-code through its object name,
            // so a replay takes the path of a click.
            SetPageSize(MenuItem(PageSizeItemName(sub)));
            return StepDispatch::Started;
        }
        break;
    default:
        break;
    }
    // These codes need the flag that IsRenography sets. The test comes before the catalogue
    // lookup, so the user reads the real reason and not that the function is missing.
    if ((code >= 5000 && code <= 5017) || code == 5030) {
        if (!renographystudy) {
            StopProtocol();
            ShowMessage(QStringLiteral("Protocol-error!! Renography function %1 %2 in a study that is not a renography study")
                            .arg(code)
                            .arg(sub));
            return StepDispatch::Started;
        }
        if (code == 5030) return RenographyOptions();
        // The reviews and the results panel need the results of a first processing.
        if (((code >= 5001 && code <= 5004) || code == 5017) && !(renodata && renodata->studyData.processed)) {
            StopProtocol();
            ShowMessage(QStringLiteral("Protocol-error!! Renography function %1 needs a first processing").arg(code));
            return StepDispatch::Started;
        }
    }

    const StepTarget target = StepItem(code, sub);
    if (target.kind == StepKind::Unknown) return StepDispatch::Illegal;
    if (target.kind == StepKind::NoItem) return StepDispatch::NoItem;
    QAction* item = MenuItem(target.item);
    // The item may be in the menu while no function is bound to it. The message then shows the
    // recorded caption or, failing that, the item's name.
    if (!item || !HasHandler(item)) return NotAvailable(code, sub, caption.isEmpty() ? target.item : caption);
    RunMenuItem(item);
    return StepDispatch::Started;
}

// Code 1117: a text field from its recorded rectangle and attributes.
StepDispatch TProcesWindow::InsertTextFieldStep(int sub) {
    if (sub < 0 || sub > 3) return StepDispatch::Illegal;
    int layout = 0;
    if (!ReadProtocolInt(&layout)) return StepDispatch::Started;
    int x = 0, y = 0, w = 0, h = 0, text = 0, font = 12, bg = 8, line = 0;
    int n = 0;
    switch (sub) {
    case 0: n = ScanProtocolLine("%d %d %d %d %d", &x, &y, &w, &h, &text); break;
    case 1: n = ScanProtocolLine("%d %d %d %d %d %d", &x, &y, &w, &h, &text, &font); break;
    case 2: n = ScanProtocolLine("%d %d %d %d %d %d %d", &x, &y, &w, &h, &text, &font, &bg); break;
    default: n = ScanProtocolLine("%d %d %d %d %d %d %d %d", &x, &y, &w, &h, &text, &font, &bg, &line); break;
    }
    if (n < 0) return StepDispatch::Started;  // no line: the replay has stopped
    // The field's line buffers follow its height: a rectangle that is not on the page (a
    // damaged or hand-edited line) is refused before anything is allocated for it.
    const int64_t right = int64_t(x) + w, bottom = int64_t(y) + h;
    // The sums are made in 64 bits: x = 2147483647 with w = 10 would overflow an int, but here it
    // gives 2147483657 and is refused. A field that ends exactly at the page edge is accepted.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || right > displaymanager->pagewidth || bottom > displaymanager->pageheight) {
        StopProtocol();
        ShowMessage(QStringLiteral("Protocol-error!! Text field %1 %2 %3 %4 is not on the page").arg(x).arg(y).arg(w).arg(h));
        return StepDispatch::Started;
    }
    // Colours are EGAColors indices and font ids shorts: anything else is a damaged line.
    for (const int c : {text, bg, line}) {
        if (c < 0 || c > 15) {
            ReplayRangeError(QStringLiteral("colour %1").arg(c));
            return StepDispatch::Started;
        }
    }
    if (font < 0 || font > 32767) {
        ReplayRangeError(QStringLiteral("font %1").arg(font));
        return StepDispatch::Started;
    }
    std::unique_ptr<DisplayObject> field = std::make_unique<TextField>(displaymanager.get(), x, y, w, h);
    if (!ProtocolReplaying()) return StepDispatch::Started;  // its lines ran out
    // Taken before SelectPosition, which gets the owning pointer by reference and may move the
    // object into the page, leaving field empty. The plain pointer still reaches the placed
    // object.
    auto* tf = static_cast<TextField*>(field.get());
    if (displaymanager->SelectPosition(x, y, w, h, kDisplayTextField, field) != 0) {
        StopProtocol();  // no room for it
        return StepDispatch::Started;
    }
    // Position, font and colours are set before Show, so the field is drawn once with its final
    // look.
    tf->SetPosition(x, y);
    tf->textcolor = EGAColor(text);
    tf->SetTextFontID(font);
    tf->bgcolor = EGAColor(bg);
    tf->linecolor = EGAColor(line);
    tf->Show();
    InvalidatePage();
    // This step runs without a menu handler and so without EndFunction; the next step has to be
    // started from here.
    SetProtocolTimer(true);
    return StepDispatch::Started;
}

void TProcesWindow::ApplyReportColorMaps(const QStringList& names, int count) {
    // A window has one to four maps: a count of 0 becomes 1 and a count of 6 becomes 4.
    count = std::clamp(count, 1, 4);
    ncolormaps = count;
    displaymanager->ncolormaps = count;
    for (int n = 1; n <= count; ++n) {
        // The list may be shorter than the count, as value() gives an empty string past its end.
        // Such a map gets the default name.
        QString name = names.value(n - 1).trimmed();
        if (name.isEmpty()) name = kDefaultColormapName;
        // Looked up as the store holds it now; a map the store lacks keeps the table the
        // window has, under the report's name, so saving again keeps the name.
        ColorMapData map = colormaptable[static_cast<size_t>(n - 1)];
        if (palette && palette->GetPalette(name) == 0) map = ToColorMap(*palette);
        SetWindowColorMap(n, map, name);
    }
    // The bar returns to map 1, since the map it showed may not be among the report's: after
    // showing map 3, a report with two maps would leave it on an old one.
    colorbarmap = 0;
    colorbartable = colormaptable[0];
    ColorBar->update();
}

// Builds the line a handler gives to its RecordedStep from the function table row of the sender's
// object name. A null sender, or an item without a row to be recorded, gives an empty string.
QString TProcesWindow::StepLineOf(QAction* sender) {
    if (!sender) return {};
    const QString name = sender->objectName();
    for (const FunctionRow& row : FunctionTable()) {
        if (!row.item || !row.record || name != QLatin1String(row.item)) continue;
        const QString caption = Caption(sender);
        // The engine keeps the caption only during a recording; in a replay its own stepcaption is
        // left as it is.
        if (ProtocolRecording()) engine_->stepcaption = caption;
        return RecordedStepLine(row, caption);
    }
    return {};
}

}  // namespace scint
