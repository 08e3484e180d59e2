#include "display/reportpanel.h"

#include "display/displaymanager.h"
#include "display/studyheader.h"
#include "platform/binio.h"
#include "platform/ini.h"

#include <QPainter>

namespace scint {

bool RenographyReportSize(int report, int& w, int& h) {
    switch (report) {
    case 0: w = 768; h = 256; return true;
    case 1: w = 768; h = 512; return true;
    case 2: w = 256; h = 256; return true;
    case 3: w = 768; h = 256; return true;
    case 5: w = 512; h = 128; return true;
    case 6: w = 512; h = 256; return true;
    default: return false;
    }
}

bool PlaceRenographyReport(DisplayManager& page, std::weak_ptr<RenographyReportSource> data, int report) {
    int w = 0, h = 0;
    if (!RenographyReportSize(report, w, h)) return false;
    const std::shared_ptr<RenographyReportSource> source = data.lock();
    std::unique_ptr<ReportPanel> panel = std::make_unique<DTPAReportPanel>(&page, std::move(data), report, w, h);
    ReportPanel* shown = panel.get();
    // A panel whose texts need more room than its standard size holds them, as far as the page
    // has room for it (asked first, so that a page without any keeps the standard panel and a
    // replay goes on); what it cannot hold then is drawn smaller.
    const int needed = source ? source->PanelHeight(report, w, h, panel->textfont, &page.Canvas()) : h;
    // The two reports that go out as pages are followed by the study header where the page shows
    // none: the panel grows only as far as the header still has room below it.
    const bool header = (report == 0 || report == 1) && page.GetObjectList(kDisplayStudyHeader).empty();
    const int below = header && w >= kStudyHeaderWidth && page.HasRoom(w, h + kStudyHeaderHeight) ? kStudyHeaderHeight : 0;
    for (int tall = needed; tall > h; tall -= page.cellheight) {
        if (!page.HasRoom(w, tall + below)) continue;
        shown->height = tall;
        break;
    }
    // No room: the panel goes with `panel`.
    if (ReportPanel::GetDisplayPosition(panel) != 0) return false;
    shown->Show();
    return true;
}

ReportPanel::ReportPanel(DisplayManager* page, int w, int h) {
    SetManager(page);
    xpos = ypos = 0;
    width = w;
    height = h;
    const QString ini = page ? page->IniPath() : QString();
    fontid = ini.isEmpty() ? 12 : IniFile(ini).ReadInteger(QStringLiteral("report"), QStringLiteral("defaultfontID"), 12);
    int id = fontid;
    textfont = GetTextFont(ini, QString(), id);
}

ReportPanel::~ReportPanel() = default;

int ReportPanel::GetDisplayPosition(std::unique_ptr<ReportPanel>& self) {
    if (!self || !self->Manager()) return -1;
    return self->Manager()->PlaceObject(self);
}

void ReportPanel::Corner(int mode, int& x, int& y) const {
    const DisplayManager* m = Manager();
    x = xpos;
    y = ypos;
    if ((mode == 0 || mode == 1) && m) {
        x -= m->scrollx;
        y -= m->scrolly;
    }
}

void ReportPanel::ShowReport(QPainter& canvas, int mode) {
    int x = 0, y = 0;
    Corner(mode, x, y);
    canvas.save();
    canvas.setPen(QPen(QColor::fromRgba(0xFF808080), 1, Qt::SolidLine));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(QRect(x, y, width - 1, height - 1));
    canvas.restore();
}

void ReportPanel::Show() {
    DisplayManager* m = Manager();
    if (!m || m->Canvas().isNull()) return;
    QPainter p(&m->Canvas());
    int x = 0, y = 0;
    Corner(0, x, y);
    p.fillRect(QRect(x, y, width, height), QColor::fromRgba(0xFFFFFFFF));
    ShowReport(p, 0);
}

void ReportPanel::Paint(QPainter& canvas) {
    int x = 0, y = 0;
    Corner(1, x, y);
    canvas.fillRect(QRect(x, y, width, height), QColor::fromRgba(0xFFFFFFFF));
    ShowReport(canvas, 1);
}

void ReportPanel::Print(QPainter& canvas, int mode) { ShowReport(canvas, mode + 2); }

DTPAReportPanel::DTPAReportPanel(DisplayManager* page, std::weak_ptr<RenographyReportSource> data, int report, int w,
                                 int h)
    : ReportPanel(page, w, h), reportnumber(report), renodata(std::move(data)) {}

void DTPAReportPanel::ShowReport(QPainter& canvas, int mode) {
    const std::shared_ptr<RenographyReportSource> data = renodata.lock();
    if (!data) {
        ReportPanel::ShowReport(canvas, mode);
        return;
    }
    int x = 0, y = 0;
    Corner(mode, x, y);
    canvas.save();
    data->ShowIn(canvas, textfont, QRect(x, y, width, height), reportnumber, mode);
    canvas.restore();
}

void DTPAReportPanel::Save(ByteWriter& out, int /*docrev*/) { out.i16(static_cast<int16_t>(reportnumber)); }

bool ReadReportPanelRecord(ByteReader& r, int* report) {
    if (r.remaining() < 2) return false;
    *report = r.u16();
    return true;
}

}  // namespace scint
