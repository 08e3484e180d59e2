/*
 * Holds the state, drawing and record format shared by panels that plot lines over two axes. The
 * constructor sets a default geometry and reads colours and font from the page's ini file, so the
 * manager has to be set first. Show, Paint and Print differ only in canvas and offset and meet in
 * Draw, which asks the derived class for its lines through LineCount and LineAt. Save and
 * ReadRecordHead must keep the same field order; the lines themselves are left to the derived
 * class.
 */
#include "quantitation/plotpanel.h"

#include "display/displaymanager.h"
#include "platform/binio.h"
#include "platform/colororder.h"
#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/numbers.h"

#include <QPainter>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace scint {

namespace {

// Lines drawn on a white panel in this order when the ini names no colour for them: the
// dark and strong colours first, white last.
constexpr std::array<int, kMaxPanelLines> kDefaultColorOrder = {1, 3, 10, 6, 13, 9, 11, 12, 14, 15, 2, 5, 4, 0, 7, 8};

// A UTF-16 text field of `units` code units: the text, cut so that a terminator still fits
// (never in the middle of a surrogate pair), then NULs.
void WriteWideText(ByteWriter& out, const QString& text, int units) {
    // One unit is kept for the terminator: a field of 16 units holds at most 15 characters.
    QString t = text.left(units - 1);
    // Only a pair that the cut splits loses its first half: a lone half the text already held is
    // written as it stands, or each save would shorten such a title again.
    if (t.size() < text.size() && t.back().isHighSurrogate() && text[t.size()].isLowSurrogate()) t.chop(1);
    for (int i = 0; i < units; ++i) out.u16(i < t.size() ? t[i].unicode() : 0);
}

// The text of a UTF-16 field: up to its terminator, and at most units - 1 characters.
QString ReadWideText(ByteReader& r, int units) {
    QString t;
    bool ended = false;
    QChar dropped;  // the field's last unit when no terminator came before it
    // All units are read even after the terminator, so that the reader ends up at the start of the
    // next field.
    for (int i = 0; i < units; ++i) {
        const uint16_t c = r.u16();
        if (c == 0) ended = true;
        if (!ended && i < units - 1) t.append(QChar(c));
        if (!ended && i == units - 1) dropped = QChar(c);
    }
    // As the writer cuts: a pair split by the terminator's place loses its first half too.
    if (!t.isEmpty() && t.back().isHighSurrogate() && dropped.isLowSurrogate()) t.chop(1);
    return t;
}

QString CheckedFormat(const QString& format) {
    // The cut comes before the check, so the text that is checked is the text that is kept.
    return SafeNumericFormat(format.left(kMaxPanelFormat), NumKind::Floating, Cartesian::kDefaultFormat);
}

QString Hex(uint32_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')); }

QString AxisText(const CartesianAxisType& a) {
    return QStringLiteral("%1..%2 div %3 '%4' '%5'")
        .arg(QString::number(a.minimum), QString::number(a.maximum), QString::number(a.divisions), a.format, a.title);
}

}  // namespace

std::array<int, kMaxPanelLines> ParseColorOrder(const QString& text) {
    static_assert(kMaxPanelLines == 16, "a panel's colour order is the ini file's 16-entry order");
    // This calls the two-argument overload, which takes the fallback order, and not itself.
    return ParseColorOrder(text, kDefaultColorOrder);
}

PlotPanel::PlotPanel(DisplayManager* page, const QString& iniSection) : plot(std::make_unique<Cartesian>(0, 0)) {
    SetManager(page);
    xpos = ypos = 0;
    width = 384;
    height = 256;
    xaxis.xoffset = 72;
    xaxis.yoffset = 213;
    xaxis.length = 256;
    xaxis.divisions = 4;
    xaxis.kind = 0;
    xaxis.color = 0xFF000000;
    yaxis.xoffset = 71;
    yaxis.yoffset = 212;
    yaxis.length = 192;
    yaxis.divisions = 4;
    yaxis.kind = 1;
    yaxis.color = 0xFF000000;
    ReadColorOrder(iniSection);
    const QString ini = IniPath();
    // SetFontID hands the font to the plot, which therefore has to exist by now; the member
    // initializer creates it.
    SetFontID(IniSnapshot::Of(ini)->ReadInteger(iniSection, QStringLiteral("defaultfontID"), 12));
}

PlotPanel::~PlotPanel() = default;

QString PlotPanel::IniPath() const {
    const DisplayManager* m = Manager();
    return m ? m->IniPath() : QString();
}

void PlotPanel::ReadColorOrder(const QString& iniSection) {
    const QString ini = IniPath();
    colororder = ParseColorOrder(IniSnapshot::Of(ini)->ReadString(iniSection, QStringLiteral("colororder"), QString()).left(256));
}

void PlotPanel::Placed() {
    // The page has chosen the position by the time PlaceFirstFit calls this, and the plot's origin
    // has to follow it.
    plot->SetOrigin(xpos, ypos);
    plot->backgroundcolor = 0xFFFFFFFF;
}

// ---------------------------------------------------------------- settings

void PlotPanel::SetFontID(int id) {
    fontid = id;
    // The lookup gets a copy, so fontid keeps the requested number. SetFontName does the opposite
    // and stores the ID that the lookup leaves in its argument.
    int fid = id;
    font = GetTextFont(IniPath(), QString(), fid);
    fontname = GetTextFontName(IniPath(), id);
    plot->SetFont(&font);
}

void PlotPanel::SetFontName(const QString& name) {
    if (name.isEmpty()) return;
    int id = fontid;
    font = GetTextFont(IniPath(), name, id);
    fontid = id;
    fontname = name;
    plot->SetFont(&font);
}

void PlotPanel::SetXFormat(const QString& format) { xaxis.format = CheckedFormat(format); }
void PlotPanel::SetYFormat(const QString& format) { yaxis.format = CheckedFormat(format); }
void PlotPanel::SetXTitle(const QString& title) { xaxis.title = title.left(kMaxPanelTitle); }
void PlotPanel::SetYTitle(const QString& title) { yaxis.title = title.left(kMaxPanelTitle); }

void PlotPanel::SetAxesColor(uint32_t colour) { xaxis.color = yaxis.color = colour; }

// ---------------------------------------------------------------- geometry

void PlotPanel::SetPosition(int x, int y) {
    xpos = x;
    ypos = y;
    plot->SetOrigin(x, y);
}

void PlotPanel::SetSize(int w, int h) {
    width = w;
    height = h;
    // These margins reproduce the constructor's values: 384 by 256 gives an x axis of 256 at y
    // offset 213, and a y axis of 192 at offset 212. Change both places together.
    xaxis.length = w - 128;
    xaxis.yoffset = h - 43;
    yaxis.yoffset = h - 44;
    yaxis.length = h - 64;
}

void PlotPanel::AcceptSize(int& w, int& h) {
    // The smallest panel, 232 by 168, leaves both axes 104 long after the margins of SetSize.
    if (h <= 167) h = 168;
    if (w <= 231) w = 232;
}

// ---------------------------------------------------------------- drawing

float PlotPanel::PercentDivisor() const {
    float m = 0.0f;
    for (int i = 0; i < LineCount(); ++i) {
        const Line l = LineAt(i);
        if (!l.x || !l.y) continue;
        for (int k = 0; k < l.n; ++k)
            if (l.x[k] >= xaxis.minimum && l.x[k] <= xaxis.maximum) m = std::max(m, l.y[k]);
    }
    // A result of 0 means that no point in the range lies above 0; returning 1 keeps Draw from
    // dividing by zero.
    return m == 0.0f ? 1.0f : m;
}

void PlotPanel::Draw(QPainter& canvas, int left, int top) {
    canvas.save();
    const QRect area(left, top, width, height);
    // Labels and lines stay inside the panel's own cells.
    canvas.setClipRect(area, Qt::IntersectClip);
    canvas.fillRect(area, QColor::fromRgba(backgroundcolor));
    plot->SetOrigin(left, top);
    plot->Axis(&canvas, &canvas, &xaxis, &yaxis);
    // The colour order has just kMaxPanelLines entries, so the index must stay below that.
    const int n = std::min(LineCount(), kMaxPanelLines);
    // The outer vector gets its full size before the loop: growing it later could move the inner
    // vectors while the plot still refers to their data.
    scaled_.assign(percent ? static_cast<size_t>(n) : 0, {});
    const double divisor = percent ? PercentDivisor() : 1.0;
    for (int i = 0; i < n; ++i) {
        const Line l = LineAt(i);
        const float* y = l.y;
        if (percent && l.y) {
            std::vector<float>& s = scaled_[static_cast<size_t>(i)];
            s.resize(static_cast<size_t>(std::max(l.n, 0)));
            // With a divisor of 200, a value of 50 is drawn at 25. The source values stay as they
            // are, so switching percent off needs no recalculation.
            for (int k = 0; k < l.n; ++k) s[static_cast<size_t>(k)] = static_cast<float>(l.y[k] * 100.0 / divisor);
            y = s.data();
        }
        plot->Curve(&canvas, i, EGAColor(colororder[static_cast<size_t>(i)]), l.x, y, l.n);
    }
    canvas.restore();
}

void PlotPanel::Show() {
    DisplayManager* m = Manager();
    if (!m || m->Canvas().isNull()) return;
    QPainter p(&m->Canvas());
    // The panel's position is in page coordinates, so the scroll offset is taken off for the
    // screen; Print leaves it out.
    Draw(p, xpos - m->scrollx, ypos - m->scrolly);
}

void PlotPanel::Paint(QPainter& canvas) {
    const DisplayManager* m = Manager();
    Draw(canvas, xpos - (m ? m->scrollx : 0), ypos - (m ? m->scrolly : 0));
}

void PlotPanel::Print(QPainter& canvas, int /*mode*/) { Draw(canvas, xpos, ypos); }

// ---------------------------------------------------------------- report record

void PlotPanel::Save(ByteWriter& out, int docrev) {
    // Out-of-range values are pinned instead of wrapping: 40000 is stored as 32767, not as a
    // negative number.
    auto i16 = [&out](int v) { out.i16(static_cast<int16_t>(std::clamp(v, -32768, 32767))); };
    out.u32(backgroundcolor);
    out.u32(0xFF000000u);
    i16(fontid);
    i16(0);
    out.u32(xaxis.color);
    out.u32(plot->backgroundcolor);
    i16(plot->grid ? 1 : 0);
    i16(percent ? 1 : 0);
    i16(TimeUnitWord());
    out.f32(xaxis.minimum);
    out.f32(xaxis.maximum);
    i16(xaxis.divisions);
    out.u32(xaxis.color);
    WriteWideText(out, xaxis.format, kPanelFormatUnits);
    WriteWideText(out, xaxis.title, kPanelTitleUnits);
    // The reader decides on this word by the same HasMiddleWord(docrev), so both sides must agree
    // for a revision or every later field shifts by four bytes.
    if (HasMiddleWord(docrev)) out.u32(xaxis.color);
    out.f32(yaxis.minimum);
    out.f32(yaxis.maximum);
    i16(yaxis.divisions);
    out.u32(yaxis.color);
    WriteWideText(out, yaxis.format, kPanelFormatUnits);
    WriteWideText(out, yaxis.title, kPanelTitleUnits);
    // The reader learns the number of lines only from this word, so SaveLines has to write to the
    // same limit.
    out.u16(static_cast<uint16_t>(std::min(LineCount(), kMaxPanelLines)));
    SaveLines(out);
}

bool PlotPanel::ReadRecordHead(ByteReader& r, int docrev, int* timeUnitWord, int* count, QString* error) {
    const bool middle = HasMiddleWord(docrev);
    // The whole fixed part is checked at once, before any setting changes. Its 1144 bytes are 26
    // for the common settings, 558 for each axis (8 range, 2 divisions, 4 colour, 32 format, 512
    // title) and 2 for the line count.
    if (!r.need(kPanelRecordFixed + (middle ? 4 : 0))) {
        *error = QStringLiteral("The panel's record is cut short");
        return false;
    }
    backgroundcolor = r.u32();
    r.u32();
    SetFontID(r.i16());
    r.i16();
    SetAxesColor(r.u32());
    plot->backgroundcolor = r.u32();
    plot->grid = r.i16() != 0;
    percent = r.i16() != 0;
    *timeUnitWord = r.i16();
    xaxis.minimum = r.f32();
    xaxis.maximum = r.f32();
    xaxis.divisions = r.i16();
    r.u32();  // the axes colour again; the one above counts
    // Stored formats go through the setter too, so a format from a record meets the same numeric
    // check as one set by a dialog.
    SetXFormat(ReadWideText(r, kPanelFormatUnits));
    SetXTitle(ReadWideText(r, kPanelTitleUnits));
    if (middle) r.u32();
    yaxis.minimum = r.f32();
    yaxis.maximum = r.f32();
    yaxis.divisions = r.i16();
    r.u32();
    SetYFormat(ReadWideText(r, kPanelFormatUnits));
    SetYTitle(ReadWideText(r, kPanelTitleUnits));
    *count = r.u16();
    // The settings have been overwritten by now, so after this refusal the panel holds a mixture
    // and is not fit for use.
    if (*count > kMaxPanelLines) {
        *error = QStringLiteral("The panel's record holds %1 lines; a panel shows at most %2").arg(*count).arg(kMaxPanelLines);
        return false;
    }
    return r.ok();
}

QString PlotPanel::DumpText() const {
    QStringList order;
    for (int c : colororder) order << QString::number(c);
    const QString flags = QStringLiteral("grid %1 percent %2").arg(plot->grid ? 1 : 0).arg(percent ? 1 : 0);
    // The multi-argument arg replaces all markers in one pass, so a font name or title that
    // contains something like %3 is printed as it stands. Chained calls would substitute into it.
    return QStringLiteral("bg %1 axes %2 plotbg %3 %4 font %5 '%6' x %7 y %8 colours %9")
        .arg(Hex(backgroundcolor), Hex(xaxis.color), Hex(plot->backgroundcolor), flags, QString::number(fontid), fontname,
             AxisText(xaxis), AxisText(yaxis), order.join(QLatin1Char(',')));
}

}  // namespace scint
