#pragma once
// A white rectangle on the report page into which another part of the system draws a whole
// report (tables, curves, texts). ReportPanel keeps the rectangle and the font; the derived
// DTPAReportPanel draws one page of the window's renography report and saves only its
// report number.
#include "display/displayobject.h"

#include <QFont>
#include <QRect>
#include <cstdint>
#include <memory>

class QPainter;
class QPaintDevice;

namespace scint {

class ByteReader;
class ByteWriter;
class DisplayManager;

// What a renography analysis offers the page: drawing report page `report` with its top-left
// corner at (x, y), and making a panel of that report on a page (of the report's standard
// size, placed first-fit; false when the report has no page or the page has no room).
// Implemented by the renography data of a processing window.
class RenographyReportSource {
public:
    virtual ~RenographyReportSource() = default;
    virtual void Show(QPainter& canvas, const QFont& font, int x, int y, int report, int mode) = 0;
    virtual bool DisplayReport(int report, DisplayManager& page) = 0;
    // The report drawn inside its panel's rectangle, whose size may differ from the report's
    // standard one; by default Show at the panel's corner.
    virtual void ShowIn(QPainter& canvas, const QFont& font, const QRect& panel, int report, int mode) {
        Show(canvas, font, panel.x(), panel.y(), report, mode);
    }
    // The height a panel of `report`, `width` wide, needs to hold what it draws in `font` on
    // `device`, at least its standard `height`; by default that.
    virtual int PanelHeight(int /*report*/, int /*width*/, int height, const QFont& /*font*/,
                            QPaintDevice* /*device*/) const {
        return height;
    }
};

// The standard size of a renography report page; false for a number without a page.
bool RenographyReportSize(int report, int& w, int& h);
// A panel of renography report `report` drawn by `data`, of the report's standard size, placed
// first-fit on the page and shown; false (nothing made) for a report number without a page or
// when the page has no room. It is as tall as `data` needs to hold what it draws
// (PanelHeight), or as far toward that as the page has room for.
bool PlaceRenographyReport(DisplayManager& page, std::weak_ptr<RenographyReportSource> data, int report);

class ReportPanel : public DisplayObject, public FontObject {
public:
    ReportPanel(DisplayManager* page, int w, int h);
    ~ReportPanel() override;

    void Show() override;
    void Paint(QPainter& canvas) override;
    void Print(QPainter& canvas, int mode) override;
    void SetPosition(int x, int y) override { xpos = x; ypos = y; }
    int PlacementType() const override { return kDisplayReportPanel; }
    static int GetDisplayPosition(std::unique_ptr<ReportPanel>& self);

    // Draws the report; the base draws the panel's frame, so an empty panel stays visible.
    virtual void ShowReport(QPainter& canvas, int mode);

    QFont textfont;
    int fontid = 12;
    // The two attribute flags set through "Set attributes" (0 or 1; nothing draws by them yet).
    int attribute1 = 0;
    int attribute2 = 0;

protected:
    // The panel's corner in the coordinates of `mode` (window in 0 and 1, page otherwise).
    void Corner(int mode, int& x, int& y) const;
};

class DTPAReportPanel : public ReportPanel {
public:
    // The panel keeps a weak reference: when the renography data is gone it draws its frame.
    DTPAReportPanel(DisplayManager* page, std::weak_ptr<RenographyReportSource> data, int report, int w, int h);

    void ShowReport(QPainter& canvas, int mode) override;
    void Save(ByteWriter& out, int docrev) override;
    int GetID() const override { return kClassReportPanel; }

    int reportnumber = 0;
    std::weak_ptr<RenographyReportSource> renodata;
};

// The report number of a renography panel's record (an unsigned int16). False when the
// record is cut short.
bool ReadReportPanelRecord(ByteReader& r, int* report);

}  // namespace scint
