/*
 * Fills a settings form from a plot panel and writes it back, or applies the same settings from a
 * replayed protocol without the form. FormShow copies the panel to the controls on the first show;
 * Ok copies the controls to the panel, redraws it and, while recording, appends nine lines. Replay
 * reads those lines in the same order and touches the panel once all have passed their checks.
 * Colours are handled as indices into EGAColors, found by name in the ini file. A derived
 * constructor must end with Start, because the replay calls virtual hooks.
 */
#include "quantitation/editplotpaneldlg.h"

#include "platform/dialogparts.h"
#include "platform/egacolors.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "quantitation/cartesian.h"
#include "quantitation/plotpanel.h"
#include "store/config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <climits>
#include <cmath>

namespace scint {

namespace {

constexpr int kWhite = 8;

// A number typed into a limit edit: the leading number, 0 for text that is none or for a
// value a float cannot hold.
float LimitOf(const QLineEdit* edit) {
    // Narrowing to float can turn a large number such as 1e39 into infinity, so the test for a
    // finite value comes after the cast.
    const float v = static_cast<float>(CToFloat(edit->text()));
    return std::isfinite(v) ? v : 0.0f;
}

// A text as one protocol line.
QString OneLine(const QString& s) {
    // Each title or format takes exactly one of the nine lines; a line break inside it would shift
    // what the replay reads after it.
    QString t = s;
    t.replace(QLatin1Char('\r'), QLatin1Char(' '));
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t;
}

// The name of a colour among the combo's items, else item 0.
void SelectName(QComboBox* combo, const QString& name) {
    // An empty name skips the search, and an empty combo gets -1, no selection. MatchFixedString
    // compares whole texts without regard to case.
    const int i = name.isEmpty() ? -1 : combo->findText(name, Qt::MatchFixedString);
    combo->setCurrentIndex(i >= 0 ? i : (combo->count() > 0 ? 0 : -1));
}

// Fixed notation with six decimals, so 1.5 is recorded as 1.500000, a form the %f scans in Replay
// read back.
QString CFloat(float v) { return CFormat("%f", static_cast<double>(v)); }

}  // namespace

// Looks the name up as a key of [colors]. The result is kept within 0 to 15 because callers index
// EGAColors with it unchecked; an entry of 16 or -1 gives 8.
int ColorIndexOfName(const QString& iniPath, const QString& name) {
    if (name.isEmpty() || iniPath.isEmpty()) return kWhite;
    const int index = IniFile(iniPath).ReadInteger(QStringLiteral("colors"), name, kWhite);
    return index >= 0 && index < 16 ? index : kWhite;
}

// Builds the controls and leaves their values to FormShow. Object names are the prefix plus the
// control's own name, so EditCurvePanel and XMinEdit give EditCurvePanelXMinEdit.
TEditPlotPanelDlg::TEditPlotPanelDlg(QWidget* owner, PlotPanel* panel, const QString& formName, const QString& caption,
                                     const QString& prefix)
    : QDialog(owner), panel_(panel), prefix_(prefix) {
    setObjectName(formName);
    setWindowTitle(caption);
    setModal(true);
    auto combo = [this](const char* name) {
        auto* c = new QComboBox(this);
        c->setObjectName(Name(name));
        c->setMinimumContentsLength(12);
        return c;
    };
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(Name(name));
        return e;
    };
    BgColorCombo = combo("BgColorCombo");
    FontCombo = combo("FontCombo");
    CoorSysColorCombo = combo("CoorSysColorCombo");
    CoorSysBgColorCombo = combo("CoorSysBgColorCombo");
    CoorSysGridCheck = new QCheckBox(QStringLiteral("Grid"), this);
    CoorSysGridCheck->setObjectName(Name("CoorSysGridCheck"));
    XMinEdit = edit("XMinEdit");
    XMaxEdit = edit("XMaxEdit");
    XFormatEdit = edit("XFormatEdit");
    XTextEdit = edit("XTextEdit");
    YMinEdit = edit("YMinEdit");
    YMaxEdit = edit("YMaxEdit");
    YFormatEdit = edit("YFormatEdit");
    YTextEdit = edit("YTextEdit");
    // Replay cuts its texts to these same two lengths, so typed and replayed texts obey one limit.
    XFormatEdit->setMaxLength(kMaxPanelFormat);
    YFormatEdit->setMaxLength(kMaxPanelFormat);
    XTextEdit->setMaxLength(kMaxPanelTitle);
    YTextEdit->setMaxLength(kMaxPanelTitle);
    YScalingInPercentRadio = new QRadioButton(QStringLiteral("% of max"), this);
    YScalingInPercentRadio->setObjectName(Name("YScalingInPercentRadio"));
    YScalingInPercentRadio->setChecked(true);
    YScalingAbsoluteRadio = new QRadioButton(QStringLiteral("absolute"), this);
    YScalingAbsoluteRadio->setObjectName(Name("YScalingAbsoluteRadio"));
    OkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("CancelButton"));

    auto* top = new QFormLayout;
    top->addRow(QStringLiteral("Background color:"), BgColorCombo);
    top->addRow(QStringLiteral("Font:"), FontCombo);
    auto* coor = new QGroupBox(QStringLiteral("Coordinate system"), this);
    auto* coorform = new QFormLayout(coor);
    coorform->addRow(QStringLiteral("Color:"), CoorSysColorCombo);
    coorform->addRow(QStringLiteral("Background color:"), CoorSysBgColorCombo);
    coorform->addRow(CoorSysGridCheck);
    // Returns the group and hands its inner column back through the last argument, so that more
    // controls can go below the four rows: the scaling box for y, and for x whatever a derived
    // dialog adds to xgroup_.
    auto axisgroup = [this](const QString& title, QLineEdit* mn, QLineEdit* mx, QLineEdit* fmt, QLineEdit* text,
                            QVBoxLayout** column) {
        auto* g = new QGroupBox(title, this);
        auto* v = new QVBoxLayout(g);
        auto* form = new QFormLayout;
        form->addRow(QStringLiteral("min:"), mn);
        form->addRow(QStringLiteral("max:"), mx);
        form->addRow(QStringLiteral("textformat:"), fmt);
        form->addRow(QStringLiteral("text:"), text);
        v->addLayout(form);
        *column = v;
        return g;
    };
    QVBoxLayout* ycolumn = nullptr;
    QGroupBox* xg = axisgroup(QStringLiteral("X-axis"), XMinEdit, XMaxEdit, XFormatEdit, XTextEdit, &xgroup_);
    QGroupBox* yg = axisgroup(QStringLiteral("Y-axis"), YMinEdit, YMaxEdit, YFormatEdit, YTextEdit, &ycolumn);
    auto* scaling = new QGroupBox(QStringLiteral("Scaling:"), this);
    auto* sl = new QHBoxLayout(scaling);
    sl->addWidget(YScalingInPercentRadio);
    sl->addWidget(YScalingAbsoluteRadio);
    ycolumn->addWidget(scaling);
    auto* axes = new QHBoxLayout;
    axes->addWidget(xg);
    axes->addWidget(yg);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    head->addLayout(top);
    head->addWidget(coor);
    layout->addLayout(head);
    layout->addLayout(axes);
    layout->addLayout(ButtonRow(OkButton, CancelButton));

    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

// Outside a replay this does nothing and the form waits for its first show. After a replay
// NeedsShow is false even if the lines were refused; Applied tells whether they took effect.
void TEditPlotPanelDlg::Start() {
    if (ProtocolReplaying()) Replay();
}

// The panel's own ini file comes first; without a panel or a path the private ini of the settings
// is used. FormShow and Ok both ask here, so colour names and indices come from the same file.
QString TEditPlotPanelDlg::IniPath() const {
    const QString own = panel_ ? panel_->IniPath() : QString();
    return own.isEmpty() ? settings().PrivateIniFilename : own;
}

void TEditPlotPanelDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A second show must not run FormShow again, since that would overwrite what the user has
    // typed.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TEditPlotPanelDlg::FormShow() {
    if (!panel_) return;
    const CartesianAxisType& x = panel_->xaxis;
    const CartesianAxisType& y = panel_->yaxis;
    // The limits are shown in the axis's own label format, and Ok later stores what the edits then
    // hold.
    XMinEdit->setText(FormatNumber(x.format, static_cast<double>(x.minimum)));
    XMaxEdit->setText(FormatNumber(x.format, static_cast<double>(x.maximum)));
    YMinEdit->setText(FormatNumber(y.format, static_cast<double>(y.minimum)));
    YMaxEdit->setText(FormatNumber(y.format, static_cast<double>(y.maximum)));
    XFormatEdit->setText(x.format);
    YFormatEdit->setText(y.format);
    XTextEdit->setText(x.title);
    YTextEdit->setText(y.title);
    CoorSysGridCheck->setChecked(panel_->plot->grid);
    (panel_->percent ? YScalingInPercentRadio : YScalingAbsoluteRadio)->setChecked(true);
    ShowUnit();

    const IniFile ini(IniPath());
    // The font the combo shows is the panel's from the start, also when the dialog is then
    // cancelled: a name the ini does not know shows (and gives) the first font.
    disconnect(FontCombo, nullptr, this, nullptr);
    // With the signal disconnected, refilling the combo cannot call SelectFont. Otherwise the
    // first name added would become the panel's font before the panel's own name is looked up.
    FontCombo->clear();
    FontCombo->addItems(ini.ReadSection(QStringLiteral("fonts")));
    SelectName(FontCombo, panel_->fontname);
    SelectFont();
    connect(FontCombo, &QComboBox::currentIndexChanged, this, [this] { SelectFont(); });

    const QStringList colours = ini.ReadSection(QStringLiteral("colors"));
    const QString path = IniPath();
    for (QComboBox* c : {CoorSysColorCombo, CoorSysBgColorCombo, BgColorCombo}) {
        c->clear();
        c->addItems(colours);
    }
    // A colour whose name is not in the list selects the first item, which Ok then applies.
    SelectName(CoorSysColorCombo, GetColorName(panel_->AxesColor(), path));
    SelectName(CoorSysBgColorCombo, GetColorName(panel_->plot->backgroundcolor, path));
    SelectName(BgColorCombo, GetColorName(panel_->backgroundcolor, path));
}

void TEditPlotPanelDlg::SelectFont() {
    // An empty font list leaves the index at -1, and the panel keeps its font.
    if (panel_ && FontCombo->currentIndex() >= 0) panel_->SetFontName(FontCombo->currentText());
}

// Copies the form to the panel and redraws it before recording. Limits, titles and formats are
// recorded from the panel's fields, not from the edits, so the protocol holds them as the panel
// took them.
void TEditPlotPanelDlg::Ok() {
    if (!panel_) return;
    panel_->xaxis.minimum = LimitOf(XMinEdit);
    panel_->xaxis.maximum = LimitOf(XMaxEdit);
    panel_->yaxis.minimum = LimitOf(YMinEdit);
    panel_->yaxis.maximum = LimitOf(YMaxEdit);
    panel_->SetXTitle(XTextEdit->text());
    panel_->SetYTitle(YTextEdit->text());
    panel_->SetXFormat(XFormatEdit->text());
    panel_->SetYFormat(YFormatEdit->text());
    panel_->plot->grid = CoorSysGridCheck->isChecked();
    panel_->percent = YScalingInPercentRadio->isChecked();
    // Read once, so that the unit applied and the unit recorded are the same.
    const int unit = UnitToRecord();
    ApplyUnit(unit);
    SelectFont();
    const QString path = IniPath();
    // The indices are kept beside the colours because the protocol records the index, not the
    // colour.
    const int axes = ColorIndexOfName(path, CoorSysColorCombo->currentText());
    const int plotbg = ColorIndexOfName(path, CoorSysBgColorCombo->currentText());
    const int bg = ColorIndexOfName(path, BgColorCombo->currentText());
    panel_->SetAxesColor(EGAColors[axes]);
    panel_->plot->backgroundcolor = EGAColors[plotbg];
    panel_->backgroundcolor = EGAColors[bg];
    panel_->Show();
    if (ProtocolRecording()) {
        // Replay reads these nine lines in this order; a change to one side needs the same change
        // on the other.
        RecordProtocolLine(QString::number(unit));
        RecordProtocolLine(QStringLiteral("%1 %2 %3 %4").arg(bg).arg(axes).arg(plotbg).arg(panel_->fontid));
        RecordProtocolLine(QStringLiteral("%1 %2").arg(panel_->plot->grid ? 1 : 0).arg(panel_->percent ? 1 : 0));
        RecordProtocolLine(CFloat(panel_->xaxis.minimum) + QLatin1Char(' ') + CFloat(panel_->xaxis.maximum));
        RecordProtocolLine(OneLine(panel_->xaxis.title));
        RecordProtocolLine(OneLine(panel_->xaxis.format));
        RecordProtocolLine(CFloat(panel_->yaxis.minimum) + QLatin1Char(' ') + CFloat(panel_->yaxis.maximum));
        RecordProtocolLine(OneLine(panel_->yaxis.title));
        RecordProtocolLine(OneLine(panel_->yaxis.format));
    }
    applied_ = true;
    accept();
}

void TEditPlotPanelDlg::Cancel() { reject(); }

// Reads all lines into locals before it changes the panel. Once ok is false no further line is
// taken, neither by the scans nor by the text helper.
void TEditPlotPanelDlg::Replay() {
    replayed_ = true;
    bool ok = true;
    QString bad;
    // Only a refused value fills bad. It stays empty when a line was missing, which tells the end
    // of the method whether a message is still due.
    auto refuse = [&](const QString& what) {
        if (ok) bad = what;
        ok = false;
    };
    // Tests ok before asking for a line, so that a failed replay consumes no more. The text ends
    // at the first carriage return and is cut to the length the edits allow.
    auto text = [&](int maxLength) {
        QString line;
        if (!ok || !NextProtocolLine(&line)) {
            ok = false;
            return QString();
        }
        return line.section(QLatin1Char('\r'), 0, 0).left(maxLength);
    };
    // A missing line has stopped the replay with its own message already.
    int unit = 0, bg = -1, axes = -1, plotbg = -1, font = INT_MIN, grid = -1, pct = -1;
    // Like the -1 and INT_MIN above, NAN lies outside the accepted range, so a value the scan left
    // unset could not pass the checks.
    float xmin = NAN, xmax = NAN, ymin = NAN, ymax = NAN;
    // A negative result ends the replay without a message from here; any other count than the
    // number of fields asked for is refused with one.
    int n = ScanProtocolLine("%d", &unit);
    if (n < 0) ok = false;
    else if (n != 1 || !UnitInRange(unit)) refuse(QStringLiteral("time unit"));
    if (ok) {
        // The three colours index EGAColors further down, hence 0 to 15; the font ID must fit a
        // signed 16-bit number.
        n = ScanProtocolLine("%d %d %d %d", &bg, &axes, &plotbg, &font);
        if (n < 0) ok = false;
        else if (n != 4 || bg < 0 || bg > 15 || axes < 0 || axes > 15 || plotbg < 0 || plotbg > 15 || font < SHRT_MIN ||
                 font > SHRT_MAX)
            refuse(QStringLiteral("colours and font"));
    }
    if (ok) {
        n = ScanProtocolLine("%d %d", &grid, &pct);
        if (n < 0) ok = false;
        else if (n != 2 || grid < 0 || grid > 1 || pct < 0 || pct > 1) refuse(QStringLiteral("grid and scaling"));
    }
    if (ok) {
        // Infinite and not-a-number limits are refused here, where LimitOf turns typed ones into
        // 0.
        n = ScanProtocolLine("%f %f", &xmin, &xmax);
        if (n < 0) ok = false;
        else if (n != 2 || !std::isfinite(xmin) || !std::isfinite(xmax)) refuse(QStringLiteral("x-axis range"));
    }
    const QString xtitle = text(kMaxPanelTitle);
    const QString xformat = text(kMaxPanelFormat);
    if (ok) {
        n = ScanProtocolLine("%f %f", &ymin, &ymax);
        if (n < 0) ok = false;
        else if (n != 2 || !std::isfinite(ymin) || !std::isfinite(ymax)) refuse(QStringLiteral("y-axis range"));
    }
    const QString ytitle = text(kMaxPanelTitle);
    const QString yformat = text(kMaxPanelFormat);
    if (!ok) {
        if (!bad.isEmpty()) {
            StopRunningProtocol();
            ShowMessage(QStringLiteral("Protocol-error!! Replayed value out of range: panel %1").arg(bad));
        }
        return;
    }
    // Without a panel the nine lines have still been consumed, so the protocol's next step starts
    // at its own line.
    if (!panel_) return;
    panel_->xaxis.minimum = xmin;
    panel_->xaxis.maximum = xmax;
    panel_->yaxis.minimum = ymin;
    panel_->yaxis.maximum = ymax;
    panel_->SetXTitle(xtitle);
    panel_->SetXFormat(xformat);
    panel_->SetYTitle(ytitle);
    panel_->SetYFormat(yformat);
    ApplyUnit(unit);
    panel_->plot->grid = grid != 0;
    panel_->percent = pct != 0;
    // The font comes back by its ID, while the form sets it by name.
    panel_->SetFontID(font);
    panel_->SetAxesColor(EGAColors[axes]);
    panel_->plot->backgroundcolor = EGAColors[plotbg];
    panel_->backgroundcolor = EGAColors[bg];
    panel_->Show();
    applied_ = true;
}

}  // namespace scint
