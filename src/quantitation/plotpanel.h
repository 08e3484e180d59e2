#pragma once
// What the curve panel and the profile panel share: a panel on the report page with an x and a
// y axis and up to 16 coloured polylines, drawn as they are or in percent of the largest value
// inside the x range. Both have the same geometry, the same settings (colours, font, grid,
// axis ranges, label formats and titles) and the same report record but for the parts that
// hold what they plot; the derived classes supply those parts and the lines themselves.
//
// Report record (after the page's common head; little-endian, texts UTF-16 with a terminator
// inside their field):
//   int32 background, int32 0xFF000000, int16 font id, int16 0, int32 axes colour,
//   int32 plot background, int16 grid, int16 percent, int16 time unit (curves; 0 otherwise),
//   x axis: float min, float max, int16 divisions, int32 axes colour, 32-byte format,
//           512-byte title,
//   int32 axes colour (only where the derived class says so),
//   y axis: as the x axis,
//   uint16 number of lines, then the lines (derived class).
#include "display/displaymanager.h"
#include "display/displayobject.h"
#include "quantitation/cartesian.h"

#include <QFont>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QPainter;

namespace scint {

class ByteReader;
class ByteWriter;
class DisplayManager;

inline constexpr int kMaxPanelLines = 16;
// The record's text fields in UTF-16 units, terminator included: formats of at most 15
// characters and titles of at most 255.
inline constexpr int kPanelFormatUnits = 16;
inline constexpr int kPanelTitleUnits = 256;
inline constexpr int kMaxPanelFormat = kPanelFormatUnits - 1;
inline constexpr int kMaxPanelTitle = kPanelTitleUnits - 1;

// The record without the int32 that only some records carry, and without the lines.
inline constexpr int kPanelRecordFixed = 1144;

class PlotPanel : public DisplayObject, public FontObject {
public:
    ~PlotPanel() override;

    // ---- DisplayObject
    void Show() override;
    void Paint(QPainter& canvas) override;
    void Print(QPainter& canvas, int mode) override;
    void SetPosition(int x, int y) override;
    void SetSize(int w, int h) override;
    void AcceptSize(int& w, int& h) override;
    void Save(ByteWriter& out, int docrev) override;
    QString DumpText() const override;

    // ---- settings
    // The font of a font ID: the plot's labels and titles take it, and its name is kept.
    void SetFontID(int id);
    // The font of a name of ini [fonts]; the font ID becomes that font's. An empty name
    // changes nothing.
    void SetFontName(const QString& name);
    // Label formats pass the numeric-format check (one floating conversion) or become "%g";
    // formats are cut to 15 characters, titles to 255.
    void SetXFormat(const QString& format);
    void SetYFormat(const QString& format);
    void SetXTitle(const QString& title);
    void SetYTitle(const QString& title);
    // The ini file of the panel's page (colours, fonts); empty off any page.
    QString IniPath() const;
    // Both axes are drawn in one colour.
    void SetAxesColor(uint32_t colour);
    uint32_t AxesColor() const { return xaxis.color; }

    // The number of lines plotted and line i (x values, y values, point count).
    virtual int LineCount() const = 0;
    struct Line {
        const float* x = nullptr;
        const float* y = nullptr;
        int n = 0;
    };
    virtual Line LineAt(int i) const = 0;

    // The divisor of the percent view: the largest y of any line at an x inside
    // [xmin, xmax], or 1 when none of them is above 0.
    float PercentDivisor() const;

    std::unique_ptr<Cartesian> plot;
    CartesianAxisType xaxis;
    CartesianAxisType yaxis;
    // Line i is drawn in EGAColors[colororder[i]].
    std::array<int, kMaxPanelLines> colororder{};
    uint32_t backgroundcolor = 0xFFFFFFFF;
    bool percent = false;
    int fontid = 12;
    QString fontname;
    QFont font;

protected:
    // iniSection: where the colour order and the default font ID are read ("curves" or
    // "profiles").
    PlotPanel(DisplayManager* page, const QString& iniSection);

    // The parts of the record that differ: the word of item 9, whether the int32 between the
    // axes is there in a record of that revision, and the lines.
    virtual int TimeUnitWord() const { return 0; }
    virtual bool HasMiddleWord(int docrev) const = 0;
    virtual void SaveLines(ByteWriter& out) const = 0;

    // Reads the record up to and including the number of lines. False and *error when it is
    // cut short or announces more lines than a panel holds.
    bool ReadRecordHead(ByteReader& r, int docrev, int* timeUnitWord, int* count, QString* error);
    // Places a new panel first-fit on its page: 0 (the page owns it, self is empty), or
    // negative when there is no room (the page has then stopped a running replay).
    template <class T>
    static int PlaceFirstFit(std::unique_ptr<T>& self) {
        if (!self || !self->Manager()) return -1;
        PlotPanel* panel = self.get();
        const int rc = self->Manager()->PlaceObject(self);
        if (rc == 0) panel->Placed();
        return rc;
    }
    void Placed();

private:
    void ReadColorOrder(const QString& iniSection);
    // Draws the panel with its top-left corner at (left, top).
    void Draw(QPainter& canvas, int left, int top);

    // The percent view's values, kept while the plot's slots point at them.
    std::vector<std::vector<float>> scaled_;
};

// The colour order of a text "c1,c2 c3,...": numbers separated by commas or blanks, each an
// EGAColors index; a missing or invalid entry takes the built-in order's.
std::array<int, kMaxPanelLines> ParseColorOrder(const QString& text);

}  // namespace scint
