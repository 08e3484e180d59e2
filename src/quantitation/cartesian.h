#pragma once
// Plot axes and curves for every curve and profile graph: the report-page panels, the viewers,
// the curve, profile and ejection-fraction dialogs, clearance, renography and the colour-map
// editor. Drawing goes through a QPainter, so the screen, the clipboard copy, a stored RGB
// dataset and print output show the same picture.
#include <QFont>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <optional>

class QPainter;

namespace scint {

// One axis. The caller owns the record and may change it between drawings; the plot keeps a
// pointer to the records of its last Axis call, so they must outlive the plot's drawing.
struct CartesianAxisType {
    int xoffset = 0;       // x of the axis start from the plot origin, pixels
    int yoffset = 0;       // y of the axis start from the plot origin, pixels (down is positive)
    int length = 0;        // pixels
    int divisions = 0;     // tick intervals; negative: no ticks and no labels
    float minimum = 0.0f;  // value at the axis start
    float maximum = 0.0f;  // value at the axis end
    QString format;        // printf format of a tick label, one floating conversion ("%.0f")
    QString title;
    int kind = 0;          // 0 horizontal; 1 vertical; 2 vertical line without title
    uint32_t color = 0xFF000000;  // ARGB of line, ticks, labels and title
};

class Cartesian {
public:
    static constexpr int kSlots = 16;
    // Labels fall back to this when an axis format is not a single floating conversion.
    static inline const QString kDefaultFormat = QStringLiteral("%g");
    // More tick intervals than this cannot be told apart on any page; a larger count is drawn
    // with this many so that a bad setting cannot stall the drawing.
    static constexpr int kMaxDivisions = 1000;

    Cartesian(int x, int y);
    Cartesian(const Cartesian&) = delete;
    Cartesian& operator=(const Cartesian&) = delete;

    // Keeps both records, sets the plot rectangle from them and draws both axes. The second
    // painter is accepted for the callers' sake and not used.
    void Axis(QPainter* canvas, QPainter* canvas2, const CartesianAxisType* xAxis,
              const CartesianAxisType* yAxis);
    void DrawAxis(QPainter* canvas, QPainter* canvas2, const CartesianAxisType* axis);

    // Stores slot (above 15 means 15, below 0 means 0) with its points and draws it as a
    // polyline in the painter's pen, which becomes solid in colour. With either array missing
    // the slot is only marked not shown. The arrays are not copied: keep them alive while the
    // plot may redraw the slot.
    void Curve(QPainter* canvas, int slot, uint32_t colour, const float* x, const float* y, int n);
    void DrawCurve(QPainter* canvas, int slot);
    // Circles (type 0) of the radius around the points inside the plot; other types draw nothing.
    void DrawPoints(QPainter* canvas, uint32_t stroke, uint32_t fill, const float* x,
                    const float* y, int n, int radius, int type);

    // The font of labels and titles (copied); null: the painter's own font.
    void SetFont(const QFont* font);
    // Moves the pixel the axes' offsets are measured from (a page object that moves or
    // scrolls); the plot rectangle follows at the next Axis.
    void SetOrigin(int x, int y) {
        originx_ = x;
        originy_ = y;
    }

    // The pixel of a data point in the scale of the last axes. False when no axes were drawn
    // yet or the point cannot be placed (NaN, infinite or far off the page).
    bool MapPoint(float x, float y, QPoint* p) const;
    // Inside the plot rectangle, edges included.
    bool Inside(QPoint p) const;

    // Tick i of n on an axis of len pixels: 0 .. len - 1, rounded to the nearest pixel.
    static int TickPosition(int i, int n, int len);
    // The value and label text of tick i.
    static float TickValue(const CartesianAxisType& axis, int i);
    static QString TickLabel(const CartesianAxisType& axis, int i);

    int OriginX() const { return originx_; }
    int OriginY() const { return originy_; }
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Right() const { return right_; }
    int Bottom() const { return bottom_; }
    const CartesianAxisType* XAxis() const { return xaxis_; }
    const CartesianAxisType* YAxis() const { return yaxis_; }

    struct Slot {
        int n = 0;
        const float* x = nullptr;
        const float* y = nullptr;
        uint32_t color = 0xFF000000;
        bool show = false;
    };
    const Slot& CurveSlot(int slot) const { return slots_[ClampSlot(slot)]; }

    // Carried for the panels, which edit and store them; the plot draws neither.
    uint32_t backgroundcolor = 0xFFFFFFFF;
    bool grid = false;

private:
    static int ClampSlot(int slot) { return slot < 0 ? 0 : (slot >= kSlots ? kSlots - 1 : slot); }
    // Scale of one axis: pixels per unit, 0 for a degenerate axis.
    static float Scale(const CartesianAxisType& axis);
    // Offset in pixels of a value from the axis start; false when it cannot be placed.
    static bool Offset(float value, const CartesianAxisType& axis, float scale, long long* out);

    int originx_;
    int originy_;
    int left_;
    int top_;
    int right_;
    int bottom_;
    std::optional<QFont> font_;
    const CartesianAxisType* xaxis_ = nullptr;
    const CartesianAxisType* yaxis_ = nullptr;
    Slot slots_[kSlots];
};

// The EGAColors index (0..15) of a standard colour; 0 for any other colour.
int GetColorIndex(uint32_t colour);
// The name that ini section [colors] of iniPath gives a standard colour (key = name,
// value = index; a later key for the same index wins). Empty for a colour outside the
// standard 16 or an index no key names.
QString GetColorName(uint32_t colour, const QString& iniPath);
// The same, from the program's ini file.
QString GetColorName(uint32_t colour);

}  // namespace scint
