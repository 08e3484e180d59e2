#pragma once
// The two bases of every page object: DisplayObject (geometry, drawing, saving) and
// FontObject (fonts chosen by font ID in the ini file).
#include <QFont>
#include <QPointer>
#include <QString>
#include <cstdint>

class QPainter;

namespace scint {

class ByteWriter;
class DisplayManager;
class IniFile;

// Display type codes of the page objects.
enum DisplayType : int {
    kDisplayImage = 0,
    kDisplayCurvePanel = 1,
    kDisplayProfilePanel = 2,
    kDisplayReportPanel = 3,
    kDisplayStudyHeader = 4,
    kDisplayFooter = 5,
    kDisplayTextField = 6,
    kDisplayDualImage = 10,
    kDisplayRGBImage = 11,
    kDisplayGraphicImage = 12,
    kDisplayVolumeImage = 13,
    kDisplayDualVolumeImage = 14,
};

// Class IDs of the report-file records.
enum ReportClassId : int {
    kClassImage = -320,
    kClassCurvePanel = -360,
    kClassProfilePanel = -370,
    kClassReportPanel = -380,
    kClassStudyHeader = -330,
    kClassFooter = -350,
    kClassTextField = -340,
    kClassDualImage = -318,
    kClassRGBImage = -317,
    kClassPicture32 = -316,
};

// The report revision written now.
constexpr int kReportRevision = 104;

// Output modes of Print: the used area (JPEG, clipboard, RGB dataset, PACS) and the whole page.
enum PrintMode : int { kPrintUsedArea = 3, kPrintWholePage = 4 };

class DisplayObject {
public:
    DisplayObject();
    virtual ~DisplayObject();
    DisplayObject(const DisplayObject&) = delete;
    DisplayObject& operator=(const DisplayObject&) = delete;

    // Draws the object on the page canvas of its manager at its window position.
    virtual void Show() {}
    // Draws the object on a paint event's painter (window coordinates).
    virtual void Paint(QPainter& /*canvas*/) {}
    // Draws the object for output at its page position.
    virtual void Print(QPainter& /*canvas*/, int /*mode*/) {}
    // Renders again after the window's colour maps changed.
    virtual void Refresh() {}
    virtual void SetPosition(int x, int y) { xpos = x; ypos = y; }
    virtual void SetSize(int w, int h) { width = w; height = h; }
    void Position(int& x, int& y) const { x = xpos; y = ypos; }
    void Size(int& w, int& h) const { w = width; h = height; }
    // Lets the object correct a requested size before a resize.
    virtual void AcceptSize(int& /*w*/, int& /*h*/) {}
    virtual int AddName() { return 0; }
    // Appends the object's report record in the layout of report revision `docrev`.
    virtual void Save(ByteWriter& /*out*/, int /*docrev*/) {}
    virtual int GetID() const { return 0; }
    int GetDisplayObjType() const { return displaytype; }
    // The display type the placement operations record for this object. The image classes
    // keep it in `displaytype`; the other classes override this.
    virtual int PlacementType() const { return displaytype; }
    // The object's own state as one line of a page dump (DumpPageObjects); empty for the
    // classes the dump describes itself.
    virtual QString DumpText() const { return {}; }
    // True when the object draws scratchpad registers: it is drawn again when they change.
    virtual bool ShowsRegisters() const { return false; }

    // The page this object is drawn on; null once that page is gone.
    DisplayManager* Manager() const;
    void SetManager(DisplayManager* manager);
    // A number no other object of this process has: the owner-checked handle others keep
    // instead of a pointer (DisplayManager::FindObject).
    uint64_t Serial() const { return serial_; }

    int xpos = -1;
    int ypos = -1;
    int width = 0;
    int height = 0;
    int fromreport = 0;
    int displaytype = -1;

private:
    QPointer<DisplayManager> manager_;
    uint64_t serial_;
};

// Fonts by name or font ID, as configured in the ini file:
//   [fontid]  <id>=<font name>
//   [fonts]   <font name>=<id>,<size>,<family>,<style>   (style 0 plain, 1 bold, 2 italic)
// The [image] text settings that grey and RGB images share: font ids of the image text, the
// name label and the window label, and the text colour (an index outside the table gives
// white, the default). A missing ini gives the defaults.
struct ImageTextSettings {
    int textfontid = 12;
    int namefontid = 12;
    int windowfontid = 12;
    uint32_t textcolor = 0xFFFFFFFF;
};
ImageTextSettings ReadImageTextSettings(const QString& iniPath);

// The "%d %d" line of replayed image texts: colour index (0..15) and font id (0..32767).
// Anything else shows a message, stops the replay and gives false.
class PageProtocol;
bool ReplayedTextStyle(PageProtocol* pr, const QString& line, uint32_t* color, int* fontid);

class FontObject {
public:
    virtual ~FontObject() = default;
    // The font of that name, or of font ID `id` when `name` is empty; `id` becomes the font's
    // configured ID. An unknown name or ID gives the default font. `iniPath` empty: default.
    virtual QFont GetTextFont(const QString& iniPath, const QString& name, int& id) const;
    // The font name registered for a font ID ("" when none).
    virtual QString GetTextFontName(const QString& iniPath, int id) const;

    static QFont DefaultFont();
};

}  // namespace scint
