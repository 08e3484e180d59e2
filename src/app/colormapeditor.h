#pragma once
// The colour-map editor: the red, green and blue components of a 256-entry colour map are drawn
// as piecewise-linear curves with the mouse, one plot per component, from left to right; a
// vertical bar shows the resulting map; an existing map can be loaded as the start and the
// result is stored under a name in the palette table.
//
// ColorMapDrawing holds the whole state and the drawing (curves, colour table, anchor, panel
// bitmap, rubber band) without any widget; TCreate256PaletteDlg is the thin dialog around it.
#include "display/colormap.h"
#include "display/shape.h"
#include "quantitation/cartesian.h"
#include "store/backend.h"
#include "store/palette.h"

#include <QDialog>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace scint {

class ColorMapDrawing {
public:
    // The panel bitmap the plots are drawn on.
    static constexpr int kPanelWidth = 929;
    static constexpr int kPanelHeight = 417;
    // Panel pixels of the plots: colour index = x - x0 of the component, value = y0 - y.
    static constexpr int kX0[3] = {40, 336, 632};
    static constexpr int kY0 = 285;
    static constexpr uint32_t kColors[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};

    // Curves and table from map; ncolors: how many entries the curves show (at most 256).
    explicit ColorMapDrawing(const ColorMapData& map = GrayColorMap(), int ncolors = 256);
    ColorMapDrawing(const ColorMapDrawing&) = delete;
    ColorMapDrawing& operator=(const ColorMapDrawing&) = delete;

    // Replaces the table and all three curves, in either state, and redraws the plots.
    void SetColorMap(const ColorMapData& map);

    // Starts drawing component 0 (red), 1 (green) or 2 (blue) from index 0, value 0. A
    // preview of the component drawn before is dropped.
    void SelectColor(int component);
    // Ends drawing: the component's table entries come from its curve again.
    void RightClick();
    // Commits the segment from the anchor to the click (panel pixels). Ignored when not drawing,
    // left of the anchor or outside the drawing box. True when a segment was committed.
    bool LeftClick(QPointF p);
    // The mouse moved: previews the segment from the anchor to p in the table (only the table;
    // the curves keep the committed shape). False when not drawing or p is outside the box.
    bool MouseMove(QPointF p);
    // The preview step, on whole pixels inside the drawing box.
    void MoveCursor(QPoint p);

    // Redraws the three plots into the panel bitmap.
    void PaintCurves();

    bool InsideBox(QPointF p) const;
    bool Drawing() const { return drawing_; }
    int Component() const { return component_; }
    int Overlay() const { return overlay_; }
    QPoint AnchorPixel() const { return {anchorx_, anchory_}; }
    int AnchorIndex() const { return anchorindex_; }
    int AnchorValue() const { return anchorvalue_; }
    // "( index,value )" of the last cursor position.
    const QString& CursorText() const { return cursortext_; }

    const std::array<float, 256>& Curve(int component) const { return curves_[clampComponent(component)]; }
    const ColorMapData& Table() const { return table_; }
    const QImage& Bitmap() const { return bitmap_; }
    const Shape& Rubberband() const { return rubber_; }

private:
    static int clampComponent(int c) { return c < 0 ? 0 : (c > 2 ? 2 : c); }
    void TableFromCurve(int component);

    std::array<CartesianAxisType, 3> xaxis_;
    std::array<CartesianAxisType, 3> yaxis_;
    std::array<std::unique_ptr<Cartesian>, 3> plots_;
    Shape rubber_{512};
    std::array<float, 256> xvalues_{};
    std::array<std::array<float, 256>, 3> curves_{};
    ColorMapData table_{};
    int ncolors_ = 256;

    bool drawing_ = false;
    int component_ = 0;
    int anchorx_ = 0, anchory_ = 0, anchorindex_ = 0, anchorvalue_ = 0;
    int cursorindex_ = 0, cursorvalue_ = 0;
    float startvalue_ = 0, slope_ = 0;
    int overlay_ = 0;
    QString cursortext_;
    QImage bitmap_;
};

// The colour bar of a table: w x h pixels, row r showing entry 255 - (r * 255 / h), entry 255
// in the top row.
QImage ColorBarImage(const ColorMapData& table, int w, int h);

class TCreate256PaletteDlg : public QDialog {
    Q_OBJECT
public:
    // The palette table of the current back end.
    explicit TCreate256PaletteDlg(QWidget* owner);
    TCreate256PaletteDlg(QWidget* owner, Backend& backend);
    ~TCreate256PaletteDlg() override;

    void FormShow();
    // The name combo changed: loads the chosen map.
    void LoadPalette();
    // A colour radio button changed.
    void SelectColor();
    // "Save": stores the table under the new name (replacing a map of that name).
    void Ok();
    void Exit();
    void PaintCurves() { drawing_.PaintCurves(); }

    ColorMapDrawing& Drawing() { return drawing_; }
    const QStringList& PaletteNames() const { return names_; }

    QWidget* Create256PalettePanel = nullptr;
    QWidget* Create256PaletteColorBar = nullptr;
    QGroupBox* Create256PaletteRadio = nullptr;
    QRadioButton* Create256PaletteRadioNone = nullptr;
    QRadioButton* Create256PaletteRadioRed = nullptr;
    QRadioButton* Create256PaletteRadioGreen = nullptr;
    QRadioButton* Create256PaletteRadioBlue = nullptr;
    QLabel* Create256PaletteNameLabel = nullptr;
    QComboBox* Create256PaletteNameCombo = nullptr;
    QLabel* Create256PaletteNewColormapNameLabel = nullptr;
    QLineEdit* Create256PaletteNewColormapNameEdit = nullptr;
    QLabel* Create256PaletteCursorText = nullptr;
    QPushButton* Create256PaletteOkButton = nullptr;
    QPushButton* Create256PaletteExitButton = nullptr;

    // Mouse events of the panel, in panel-bitmap pixels.
    void CurvePanelMouseDown(Qt::MouseButtons buttons, QPointF p);
    void CurvePanelMouseMove(QPointF p);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Build();
    void Repaint();

    Palette palette_;
    ColorMapDrawing drawing_;
    QStringList items_;
    QStringList names_;
    int lastloaded_ = 0;
};

}  // namespace scint
