#include "app/colormapeditor.h"

#include "store/colormapfile.h"
#include "store/config.h"
#include "store/current.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace scint {

namespace {

uint8_t ToByte(float v) {
    // Curve values lie in 0..255 by construction; a loaded map can hold nothing else either.
    const int i = int(v);  // truncation, as the table has always been filled
    return uint8_t(i < 0 ? 0 : (i > 255 ? 255 : i));
}

CartesianAxisType MakeAxis(int x, int y, const QString& title, int kind, uint32_t color) {
    CartesianAxisType a;
    a.xoffset = x;
    a.yoffset = y;
    a.length = 257;
    a.divisions = 4;
    a.minimum = 0.0f;
    a.maximum = 256.0f;
    a.format = QStringLiteral("%.0f");
    a.title = title;
    a.kind = kind;
    a.color = color;
    return a;
}

}  // namespace

// ---------------------------------------------------------------- ColorMapDrawing

ColorMapDrawing::ColorMapDrawing(const ColorMapData& map, int ncolors)
    : ncolors_(ncolors < 0 ? 0 : (ncolors > 256 ? 256 : ncolors)),
      bitmap_(kPanelWidth, kPanelHeight, QImage::Format_ARGB32) {
    static const QString kTitles[3] = {QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")};
    for (int c = 0; c < 3; ++c) {
        xaxis_[c] = MakeAxis(kX0[c], kY0 + 1, QStringLiteral("color index"), 0, kColors[c]);
        yaxis_[c] = MakeAxis(kX0[c] - 1, kY0, kTitles[c], 1, kColors[c]);
        plots_[c] = std::make_unique<Cartesian>(0, 0);
    }
    for (int i = 0; i < 256; ++i) xvalues_[i] = float(i);
    bitmap_.fill(0xFF000000u);
    SetColorMap(map);
}

void ColorMapDrawing::SetColorMap(const ColorMapData& map) {
    table_ = map;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) curves_[c][i] = float(table_[3 * i + c]);
    PaintCurves();
}

void ColorMapDrawing::TableFromCurve(int component) {
    for (int i = 0; i < 256; ++i) table_[3 * i + component] = ToByte(curves_[component][i]);
}

void ColorMapDrawing::SelectColor(int component) {
    if (component < 0 || component > 2) return;
    // A segment that was only previewed is not part of the map.
    if (drawing_) TableFromCurve(component_);
    drawing_ = true;
    component_ = component;
    rubber_.Color(kColors[component]);
    anchorindex_ = 0;
    anchorvalue_ = 0;
    anchorx_ = kX0[component];
    anchory_ = kY0;
    overlay_ = 1;
}

void ColorMapDrawing::RightClick() {
    if (!drawing_) return;
    TableFromCurve(component_);
    PaintCurves();
    drawing_ = false;
    overlay_ = 0;
}

bool ColorMapDrawing::InsideBox(QPointF p) const {
    if (!drawing_) return false;
    const int x0 = kX0[component_];
    return p.x() >= x0 && p.x() <= x0 + 255 && p.y() >= kY0 - 255 && p.y() <= kY0;
}

bool ColorMapDrawing::LeftClick(QPointF p) {
    if (!drawing_ || p.x() < anchorx_ || !InsideBox(p)) return false;
    rubber_.Off();
    const int x0 = kX0[component_];
    const int i = int(p.x() - x0);
    const int v = int(kY0 - p.y());
    std::array<float, 256>& curve = curves_[component_];
    if (p.x() == anchorx_) {
        curve[i] = float(v);
    } else {
        const int a = anchorindex_;
        const int w = anchorvalue_;
        const float s = i == a ? 0.0f : float(v - w) / float(i - a);
        for (int k = 0; k <= i - a; ++k) curve[a + k] = float(w) + float(k) * s;
    }
    PaintCurves();
    TableFromCurve(component_);
    anchorx_ = int(p.x());
    anchory_ = int(p.y());
    anchorindex_ = anchorx_ - x0;
    anchorvalue_ = kY0 - anchory_;
    rubber_.RubberbandFill(&bitmap_, anchorx_, anchory_, anchorx_, anchory_);
    return true;
}

bool ColorMapDrawing::MouseMove(QPointF p) {
    if (!drawing_ || !InsideBox(p)) return false;
    MoveCursor(QPoint(int(p.x()), int(p.y())));
    return true;
}

void ColorMapDrawing::MoveCursor(QPoint p) {
    rubber_.Hide(&bitmap_);
    const int x0 = kX0[component_];
    const int i = p.x() - x0;
    const int v = kY0 - p.y();
    const int a = anchorindex_;
    const int w = anchorvalue_;
    if (i == a) {
        slope_ = 0.0f;
        startvalue_ = float(v);
    } else {
        slope_ = float(v - w) / float(i - a);
        startvalue_ = float(w);
    }
    if (i >= a)
        for (int j = a; j <= i && j < 256; ++j) table_[3 * j + component_] = ToByte(startvalue_ + float(j - a) * slope_);
    for (int j = std::max(i + 1, 0); j < 256; ++j) table_[3 * j + component_] = ToByte(curves_[component_][j]);
    rubber_.RubberbandFill(&bitmap_, anchorx_, anchory_, p.x(), p.y());
    cursorindex_ = int(xaxis_[component_].minimum) + i;
    cursorvalue_ = v;
    cursortext_ = QString::asprintf("( %d,%d )", cursorindex_, cursorvalue_);
}

void ColorMapDrawing::PaintCurves() {
    // The repaint wipes the rubber band; its saved pixels are stale from here on.
    rubber_.Off();
    QPainter painter(&bitmap_);
    painter.fillRect(QRect(0, 0, bitmap_.width(), bitmap_.height()), QColor::fromRgba(0xFF000000u));
    for (int c = 0; c < 3; ++c) plots_[c]->Axis(&painter, &painter, &xaxis_[c], &yaxis_[c]);
    for (int c = 0; c < 3; ++c) plots_[c]->Curve(&painter, 0, kColors[c], xvalues_.data(), curves_[c].data(), ncolors_);
}

QImage ColorBarImage(const ColorMapData& table, int w, int h) {
    if (w <= 0 || h <= 0) return QImage();
    QImage img(w, h, QImage::Format_ARGB32);
    for (int r = 0; r < h; ++r) {
        const int n = 255 - (r * 255 / h);
        const QRgb c = 0xFF000000u | (uint32_t(table[3 * n]) << 16) | (uint32_t(table[3 * n + 1]) << 8) |
                       uint32_t(table[3 * n + 2]);
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(r));
        for (int x = 0; x < w; ++x) line[x] = c;
    }
    return img;
}

// ---------------------------------------------------------------- widgets

namespace {

// The plot area: shows the panel bitmap scaled to the widget and hands mouse positions on in
// bitmap pixels.
class CurvePanel : public QWidget {
public:
    CurvePanel(QWidget* parent, TCreate256PaletteDlg* dlg) : QWidget(parent), dlg_(dlg) {
        setCursor(Qt::CrossCursor);
        setMouseTracking(true);
        setMinimumSize(ColorMapDrawing::kPanelWidth / 2, ColorMapDrawing::kPanelHeight / 2);
    }
    QSize sizeHint() const override { return {ColorMapDrawing::kPanelWidth, ColorMapDrawing::kPanelHeight}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(rect(), dlg_->Drawing().Bitmap());
    }
    void mousePressEvent(QMouseEvent* e) override { dlg_->CurvePanelMouseDown(e->buttons(), ToBitmap(e->position())); }
    void mouseMoveEvent(QMouseEvent* e) override { dlg_->CurvePanelMouseMove(ToBitmap(e->position())); }

private:
    QPointF ToBitmap(QPointF p) const {
        if (width() <= 0 || height() <= 0) return p;
        return {p.x() * ColorMapDrawing::kPanelWidth / width(), p.y() * ColorMapDrawing::kPanelHeight / height()};
    }
    TCreate256PaletteDlg* dlg_;
};

class ColorBarWidget : public QWidget {
public:
    ColorBarWidget(QWidget* parent, TCreate256PaletteDlg* dlg) : QWidget(parent), dlg_(dlg) {
        setMinimumWidth(16);
    }
    QSize sizeHint() const override { return {32, ColorMapDrawing::kPanelHeight}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, ColorBarImage(dlg_->Drawing().Table(), width(), height()));
    }

private:
    TCreate256PaletteDlg* dlg_;
};

}  // namespace

// ---------------------------------------------------------------- TCreate256PaletteDlg

TCreate256PaletteDlg::TCreate256PaletteDlg(QWidget* owner) : TCreate256PaletteDlg(owner, CurrentBackend()) {}

TCreate256PaletteDlg::TCreate256PaletteDlg(QWidget* owner, Backend& backend)
    : QDialog(owner), palette_(backend), drawing_(GrayColorMap(), settings().npalcolors) {
    // Without the default map in the table the editor starts from a grey ramp.
    if (palette_.GetDefaultPalette() == 0) {
        ColorMapData map{};
        palette_.GetPaletteContent(map.data());
        drawing_.SetColorMap(map);
    }
    if (palette_.GetNbrPalettes() > 0) palette_.GetPaletteList(&items_, &names_, 0);
    Build();
}

TCreate256PaletteDlg::~TCreate256PaletteDlg() = default;

void TCreate256PaletteDlg::Build() {
    setObjectName(QStringLiteral("Create256PaletteDlg"));
    setWindowTitle(QStringLiteral("Create color map"));
    setModal(true);

    Create256PalettePanel = new CurvePanel(this, this);
    Create256PalettePanel->setObjectName(QStringLiteral("Create256PalettePanel"));
    Create256PaletteColorBar = new ColorBarWidget(this, this);
    Create256PaletteColorBar->setObjectName(QStringLiteral("Create256PaletteColorBar"));

    Create256PaletteRadio = new QGroupBox(QStringLiteral("Color"), this);
    Create256PaletteRadio->setObjectName(QStringLiteral("Create256PaletteRadio"));
    const auto radio = [this](const QString& text, const char* name) {
        auto* r = new QRadioButton(text, Create256PaletteRadio);
        r->setObjectName(QLatin1String(name));
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on) SelectColor();
        });
        return r;
    };
    Create256PaletteRadioNone = radio(QStringLiteral("None"), "Create256PaletteRadioNone");
    Create256PaletteRadioRed = radio(QStringLiteral("Red"), "Create256PaletteRadioRed");
    Create256PaletteRadioGreen = radio(QStringLiteral("Green"), "Create256PaletteRadioGreen");
    Create256PaletteRadioBlue = radio(QStringLiteral("Blue"), "Create256PaletteRadioBlue");
    auto* radios = new QVBoxLayout(Create256PaletteRadio);
    for (QRadioButton* r : {Create256PaletteRadioNone, Create256PaletteRadioRed, Create256PaletteRadioGreen,
                            Create256PaletteRadioBlue})
        radios->addWidget(r);

    Create256PaletteNameLabel = new QLabel(QStringLiteral("Color map name"), this);
    Create256PaletteNameLabel->setObjectName(QStringLiteral("Create256PaletteNameLabel"));
    Create256PaletteNameCombo = new QComboBox(this);
    Create256PaletteNameCombo->setObjectName(QStringLiteral("Create256PaletteNameCombo"));
    connect(Create256PaletteNameCombo, &QComboBox::currentIndexChanged, this, [this] { LoadPalette(); });
    Create256PaletteNewColormapNameLabel = new QLabel(QStringLiteral("New color map name"), this);
    Create256PaletteNewColormapNameLabel->setObjectName(QStringLiteral("Create256PaletteNewColormapNameLabel"));
    Create256PaletteNewColormapNameEdit = new QLineEdit(this);
    Create256PaletteNewColormapNameEdit->setObjectName(QStringLiteral("Create256PaletteNewColormapNameEdit"));
    // As long as a name the colour-map imports and report pages keep.
    Create256PaletteNewColormapNameEdit->setMaxLength(kMaxColormapName);
    Create256PaletteCursorText = new QLabel(this);
    Create256PaletteCursorText->setObjectName(QStringLiteral("Create256PaletteCursorText"));
    QFont f = Create256PaletteCursorText->font();
    f.setPointSize(14);
    Create256PaletteCursorText->setFont(f);
    Create256PaletteOkButton = new QPushButton(QStringLiteral("Save"), this);
    Create256PaletteOkButton->setObjectName(QStringLiteral("Create256PaletteOkButton"));
    Create256PaletteOkButton->setAutoDefault(false);
    Create256PaletteExitButton = new QPushButton(QStringLiteral("Exit"), this);
    Create256PaletteExitButton->setObjectName(QStringLiteral("Create256PaletteExitButton"));
    Create256PaletteExitButton->setAutoDefault(false);
    connect(Create256PaletteOkButton, &QPushButton::clicked, this, &TCreate256PaletteDlg::Ok);
    connect(Create256PaletteExitButton, &QPushButton::clicked, this, &TCreate256PaletteDlg::Exit);

    auto* left = new QVBoxLayout;
    left->addWidget(Create256PaletteRadio);
    left->addStretch();
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addWidget(Create256PaletteColorBar);
    top->addWidget(Create256PalettePanel, 1);
    auto* bottom = new QGridLayout;
    bottom->addWidget(Create256PaletteNameLabel, 0, 0);
    bottom->addWidget(Create256PaletteNameCombo, 1, 0);
    bottom->addWidget(Create256PaletteNewColormapNameLabel, 0, 1);
    bottom->addWidget(Create256PaletteNewColormapNameEdit, 1, 1);
    bottom->addWidget(Create256PaletteCursorText, 1, 2);
    bottom->addWidget(Create256PaletteOkButton, 1, 3);
    bottom->addWidget(Create256PaletteExitButton, 1, 4);
    auto* v = new QVBoxLayout(this);
    v->addLayout(top, 1);
    v->addLayout(bottom);
    resize(1148, 577);
}

void TCreate256PaletteDlg::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TCreate256PaletteDlg::FormShow() {
    {
        const QSignalBlocker block(Create256PaletteRadioNone);
        Create256PaletteRadioNone->setChecked(true);
    }
    lastloaded_ = 0;
    {
        const QSignalBlocker block(Create256PaletteNameCombo);
        Create256PaletteNameCombo->clear();
        Create256PaletteNameCombo->addItem(QString());
        Create256PaletteNameCombo->addItems(names_);
        Create256PaletteNameCombo->setCurrentIndex(0);
    }
    PaintCurves();
    Repaint();
}

void TCreate256PaletteDlg::Repaint() {
    Create256PalettePanel->update();
    Create256PaletteColorBar->update();
}

void TCreate256PaletteDlg::LoadPalette() {
    const int index = Create256PaletteNameCombo->currentIndex();
    if (index == lastloaded_) return;
    lastloaded_ = index;
    const QString name = Create256PaletteNameCombo->itemText(index);
    if (name.isEmpty()) return;
    Create256PaletteNewColormapNameEdit->setText(name);
    if (palette_.GetPalette(name) != 0) return;
    ColorMapData map{};
    palette_.GetPaletteContent(map.data());
    drawing_.SetColorMap(map);
    Repaint();
}

void TCreate256PaletteDlg::SelectColor() {
    // "None" leaves drawing on with the component it had, until a right click ends it.
    if (Create256PaletteRadioRed->isChecked())
        drawing_.SelectColor(0);
    else if (Create256PaletteRadioGreen->isChecked())
        drawing_.SelectColor(1);
    else if (Create256PaletteRadioBlue->isChecked())
        drawing_.SelectColor(2);
    Repaint();
}

void TCreate256PaletteDlg::CurvePanelMouseDown(Qt::MouseButtons buttons, QPointF p) {
    if ((buttons & Qt::RightButton) && drawing_.Drawing()) {
        drawing_.RightClick();
        const QSignalBlocker block(Create256PaletteRadioNone);
        Create256PaletteRadioNone->setChecked(true);
        Repaint();
        return;
    }
    if (buttons & Qt::LeftButton) {
        if (drawing_.LeftClick(p)) Repaint();
    }
}

void TCreate256PaletteDlg::CurvePanelMouseMove(QPointF p) {
    if (!drawing_.MouseMove(p)) return;
    Create256PaletteCursorText->setText(drawing_.CursorText());
    Repaint();
}

void TCreate256PaletteDlg::Ok() {
    const QString name = Create256PaletteNewColormapNameEdit->text();
    if (name.isEmpty()) return;
    palette_.SetPaletteContent(drawing_.Table().data());
    // A map of that name is replaced without a question, as it always was.
    if (palette_.CreatePalette(name, 0) == -2) palette_.CreatePalette(name, 1);
}

void TCreate256PaletteDlg::Exit() { close(); }

}  // namespace scint
