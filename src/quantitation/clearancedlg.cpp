/*
 * Collects the measurements of a clearance study, calculates the clearance from them and stores
 * inputs, results and graphs. BuildForm creates the tabs, and the first show runs FormShow, which
 * fills the fields from the scratchpad registers and derives kind_ from the study name. Opening
 * the Results tab or saving sends the current fields through Calculate, which replaces result_
 * when it succeeds. The results text, both graph routines and the stored registers read that
 * shared result_, so Calculate has to come before them. Saving writes the registers first, then
 * renders the graphs into RGB datasets.
 */
#include "quantitation/clearancedlg.h"

#include "admin/createdatasetdlg.h"
#include "store/current.h"
#include "platform/dialogparts.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "protocol/scratchpad.h"
#include "quantitation/cartesian.h"
#include "store/config.h"
#include "store/dates.h"
#include "store/datasetfile.h"
#include "store/personalnumber.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace scint {

namespace {

// The colours are written as alpha, red, green, blue. PrintGraph converts kBlack with
// QColor::fromRgba, which honours the alpha byte, so the leading FF is needed for opaque text.
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
// Every time field starts at this value. Two fields that are both left untouched therefore hold
// the same time, and the interval between them is zero.
const QTime kInitialTime(10, 23);
// FormShow compares the study name register with these two texts for exact equality. Changing a
// letter or the case of either one makes existing studies of that name fall into KindNone, where
// nothing is calculated.
const QString kOneSampleStudy = QStringLiteral("Cr-51 EDTA one-sample clearance");
const QString kMultiSampleStudy = QStringLiteral("Cr-51 EDTA clearance");

// Registers of the dialog.
constexpr int kRegName = 1, kRegPersonalNumber = 2, kRegHeight = 4, kRegWeight = 5, kRegStudyName = 6,
              kRegStudyDate = 7, kRegCreatinine = 105;
// Nine consecutive registers in the order of SyringeEdits: 110 holds the first syringe weight, 114
// the dilution factor and 118 the patient dose.
constexpr int kRegSyringe = 110;      // 110..118
constexpr int kRegOneCounts = 119;    // 119..126
constexpr int kRegOneTimes = 127;     // 127, 128
// StoreResults writes these six in the order age, bsa, clearance, creatinine estimate, gfr,
// category. The dialog writes them but does not read them back; a reopened dialog calculates again
// from the inputs.
constexpr int kRegResults = 130;      // 130..135
// Counts, times and days are three parallel blocks of seven, index 0 being the blank and 1 to 6
// the samples. Sample 3 thus has its count in 143, its time in 150 and its day in 157.
constexpr int kRegMultiCounts = 140;  // 140..146
constexpr int kRegMultiTimes = 147;   // 147..153
constexpr int kRegMultiDays = 154;    // 154..160
constexpr int kRegMultiStd = 161;     // 161..165

// An image whose picture is drawn by the dialog's routine on every paint.
class GraphView : public QWidget {
public:
    // The size is fixed to the dimensions that the clipboard and dataset images also use. The
    // drawing routines work in absolute pixels, so a view of another size would cut the picture
    // off or leave it unfilled.
    GraphView(QWidget* parent, std::function<void(QPainter*)> draw) : QWidget(parent), draw_(std::move(draw)) {
        setFixedSize(TCreateClearanceDataDlg::kGraphWidth, TCreateClearanceDataDlg::kGraphHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        draw_(&p);
    }

private:
    std::function<void(QPainter*)> draw_;
};

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

QTimeEdit* TimeField(QWidget* parent, const QString& name) {
    auto* t = new QTimeEdit(kInitialTime, parent);
    t->setObjectName(name);
    t->setDisplayFormat(QStringLiteral("hh:mm"));
    return t;
}

// Single point of conversion from field text to number for the measurements. The result is
// narrowed to float, the type in which the inputs go to the calculation.
float Value(const QLineEdit* e) { return float(CToFloat(e->text())); }

// "hh:nn" of a register into a time edit; a register without such a time leaves the edit.
void SetTimeFromRegister(QTimeEdit* edit, const QString& text) {
    if (text.isEmpty())
        return;
    short h = 0, m = 0;
    if (std::sscanf(text.toLatin1().constData(), "%02hd:%02hd", &h, &m) == 2 && QTime::isValid(h, m, 0))
        edit->setTime(QTime(h, m));
}

// Minutes since midnight, without any date: 10:23 gives 10 * 60 + 23 = 623. Two such values can be
// subtracted directly only when both times lie on the same day.
int Minutes(const QTimeEdit* t) { return t->time().hour() * 60 + t->time().minute(); }

// Describes an axis that starts at zero and spans len pixels up to max. Callers pass kind 0 for
// the horizontal axis and 1 for the vertical one. A value v lies v * len / max pixels from the
// origin, a relation PrintGraph relies on when it places its labels.
CartesianAxisType Axis(int xo, int yo, int len, float max, const char* fmt, const QString& title, int kind) {
    CartesianAxisType a;
    a.xoffset = xo;
    a.yoffset = yo;
    a.length = len;
    a.divisions = 4;
    a.minimum = 0.0f;
    a.maximum = max;
    a.format = QLatin1String(fmt);
    a.title = title;
    a.kind = kind;
    a.color = kBlack;
    return a;
}

}  // namespace

// Builds the widgets but reads no register yet; that waits for the first show. The register
// pointer is merely stored, so the registers must outlive the dialog. It may be null, in which
// case Reg returns empty texts and Put does nothing.
TCreateClearanceDataDlg::TCreateClearanceDataDlg(QWidget* owner, ScratchpadRegisters* registers)
    : QDialog(owner), registers_(registers) {
    setObjectName(QStringLiteral("CreateClearanceDataDlg"));
    setWindowTitle(QStringLiteral("Create clearance data"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    BuildForm();
    resize(689, 483);
}

TCreateClearanceDataDlg::~TCreateClearanceDataDlg() = default;

// Creates the widgets and wires the signals, once, from the constructor. The pages are made
// without a parent and pass to the tab widget through addTab, and the other widgets belong to
// their group box, page or dialog, so Qt frees them with the dialog. Other methods find a page
// with indexOf, so the tabs can be reordered without touching them.
void TCreateClearanceDataDlg::BuildForm() {
    auto* top = new QVBoxLayout(this);
    CreateClearanceDataTab = new QTabWidget(this);
    CreateClearanceDataTab->setObjectName(QStringLiteral("CreateClearanceDataTab"));
    top->addWidget(CreateClearanceDataTab);

    // ---- Syringe
    SyringeTab = new QWidget;
    SyringeTab->setObjectName(QStringLiteral("SyringeTab"));
    {
        auto* row = new QHBoxLayout(SyringeTab);
        auto* std = new QGroupBox(QStringLiteral("Standard"), SyringeTab);
        auto* f = new QFormLayout(std);
        CreateClearanceSyringeWeight1Edit = Edit(std, "CreateClearanceSyringeWeight1Edit");
        CreateClearanceSyringeWeight2Edit = Edit(std, "CreateClearanceSyringeWeight2Edit");
        CreateClearanceSyringeWeight3Edit = Edit(std, "CreateClearanceSyringeWeight3Edit");
        // The weight of the standard is the difference of the two fields above it. It stays
        // disabled because CreateClearanceSyringeWeight2EditExit fills it in.
        CreateClearanceSyringeWeight3Edit->setEnabled(false);
        CreateClearanceDilutionVolumeEdit = Edit(std, "CreateClearanceDilutionVolumeEdit");
        CreateClearanceDilutionFactorEdit = Edit(std, "CreateClearanceDilutionFactorEdit");
        // Starts disabled to match the unticked check box. The toggled signal fires on a change
        // and not for the initial state, so this starting state has to be set by hand and agree
        // with UseDilution_factorOnly.
        CreateClearanceDilutionFactorEdit->setEnabled(false);
        CreateClearanceDilutionFactorCheck = new QCheckBox(QStringLiteral("Only dilution factor"), std);
        CreateClearanceDilutionFactorCheck->setObjectName(QStringLiteral("CreateClearanceDilutionFactorCheck"));
        f->addRow(QStringLiteral("Weight, std. + syringe:"), CreateClearanceSyringeWeight1Edit);
        f->addRow(QStringLiteral("Weight, syringe:"), CreateClearanceSyringeWeight2Edit);
        f->addRow(QStringLiteral("Weight of std.:"), CreateClearanceSyringeWeight3Edit);
        f->addRow(QStringLiteral("Dilution volume:"), CreateClearanceDilutionVolumeEdit);
        f->addRow(QStringLiteral("Dilution factor:"), CreateClearanceDilutionFactorEdit);
        f->addRow(CreateClearanceDilutionFactorCheck);
        auto* pt = new QGroupBox(QStringLiteral("Patient"), SyringeTab);
        auto* g = new QFormLayout(pt);
        CreateClearanceSampleVolumeEdit = Edit(pt, "CreateClearanceSampleVolumeEdit");
        CreateClearancePatientSyringeWeight1Edit = Edit(pt, "CreateClearancePatientSyringeWeight1Edit");
        CreateClearancePatientSyringeWeight2Edit = Edit(pt, "CreateClearancePatientSyringeWeight2Edit");
        CreateClearancePatientDoseEdit = Edit(pt, "CreateClearancePatientDoseEdit");
        // Derived by EditPatientDose from the two syringe weights, hence not open for typing.
        CreateClearancePatientDoseEdit->setEnabled(false);
        CreateClearanceAgeEdit = Edit(pt, "CreateClearanceAgeEdit");
        CreateClearanceSexCombo = new QComboBox(pt);
        CreateClearanceSexCombo->setObjectName(QStringLiteral("CreateClearanceSexCombo"));
        CreateClearanceSexCombo->addItems({QStringLiteral("Male"), QStringLiteral("Female")});
        // No selection means that the sex is unknown; ReadPatient turns it into -1. Without this
        // line the combo box would show its first entry, and an unknown patient would count as
        // male.
        CreateClearanceSexCombo->setCurrentIndex(-1);
        g->addRow(QStringLiteral("Sample volume [ml]:"), CreateClearanceSampleVolumeEdit);
        g->addRow(QStringLiteral("Pt.dose + syringe [g]:"), CreateClearancePatientSyringeWeight1Edit);
        g->addRow(QStringLiteral("Syringe [g]:"), CreateClearancePatientSyringeWeight2Edit);
        g->addRow(QStringLiteral("Pt.dose [g]:"), CreateClearancePatientDoseEdit);
        g->addRow(QStringLiteral("Age [years]:"), CreateClearanceAgeEdit);
        g->addRow(QStringLiteral("Sex:"), CreateClearanceSexCombo);
        row->addWidget(std);
        row->addWidget(pt);
    }
    CreateClearanceDataTab->addTab(SyringeTab, QStringLiteral("Syringe"));

    // ---- One-sample data
    OneSampleTab = new QWidget;
    OneSampleTab->setObjectName(QStringLiteral("OneSampleTab"));
    {
        auto* row = new QHBoxLayout(OneSampleTab);
        auto* std = new QGroupBox(QStringLiteral("Standard"), OneSampleTab);
        auto* f = new QFormLayout(std);
        f->addRow(new QLabel(QStringLiteral("Count rates [cpm]"), std));
        CreateClearanceStandardBackground1Edit = Edit(std, "CreateClearanceStandardBackground1Edit");
        CreateClearanceStandardBackground2Edit = Edit(std, "CreateClearanceStandardBackground2Edit");
        CreateClearanceStandard1Edit = Edit(std, "CreateClearanceStandard1Edit");
        CreateClearanceStandard2Edit = Edit(std, "CreateClearanceStandard2Edit");
        f->addRow(QStringLiteral("Background1:"), CreateClearanceStandardBackground1Edit);
        f->addRow(QStringLiteral("Background2:"), CreateClearanceStandardBackground2Edit);
        f->addRow(QStringLiteral("Standard1:"), CreateClearanceStandard1Edit);
        f->addRow(QStringLiteral("Standard2:"), CreateClearanceStandard2Edit);
        auto* pt = new QGroupBox(QStringLiteral("Patient"), OneSampleTab);
        auto* g = new QGridLayout(pt);
        g->addWidget(new QLabel(QStringLiteral("Time"), pt), 0, 1);
        g->addWidget(new QLabel(QStringLiteral("Count rates [cpm]"), pt), 0, 2);
        CreateClearancePatientBlankTime = TimeField(pt, QStringLiteral("CreateClearancePatientBlankTime"));
        CreateClearancePatientSampleTime = TimeField(pt, QStringLiteral("CreateClearancePatientSampleTime"));
        CreateClearancePatientBlank1Edit = Edit(pt, "CreateClearancePatientBlank1Edit");
        CreateClearancePatientBlank2Edit = Edit(pt, "CreateClearancePatientBlank2Edit");
        CreateClearancePatientSample1Edit = Edit(pt, "CreateClearancePatientSample1Edit");
        CreateClearancePatientSample2Edit = Edit(pt, "CreateClearancePatientSample2Edit");
        // Pairs each label with its edit so that one loop can lay out the rows. Row 0 holds the
        // headings, so entry i goes to grid row i + 1.
        const std::pair<const char*, QLineEdit*> rows[] = {{"Pt. blank1:", CreateClearancePatientBlank1Edit},
                                                           {"Pt. blank2:", CreateClearancePatientBlank2Edit},
                                                           {"Pt. sample1:", CreateClearancePatientSample1Edit},
                                                           {"Pt. sample2:", CreateClearancePatientSample2Edit}};
        for (int i = 0; i < 4; ++i) {
            g->addWidget(new QLabel(QLatin1String(rows[i].first), pt), i + 1, 0);
            g->addWidget(rows[i].second, i + 1, 2);
        }
        // One time serves each pair of counts, so the time fields stand beside the first blank in
        // row 1 and the first sample in row 3.
        g->addWidget(CreateClearancePatientBlankTime, 1, 1);
        g->addWidget(CreateClearancePatientSampleTime, 3, 1);
        // The row below the last edit takes the spare height, which keeps the fields together at
        // the top.
        g->setRowStretch(5, 1);
        row->addWidget(std);
        row->addWidget(pt);
    }
    CreateClearanceDataTab->addTab(OneSampleTab, QStringLiteral("One-sample data"));

    // ---- Multiple samples data
    MultipleSampleDataTab = new QWidget;
    MultipleSampleDataTab->setObjectName(QStringLiteral("MultipleSampleDataTab"));
    {
        auto* row = new QHBoxLayout(MultipleSampleDataTab);
        auto* left = new QVBoxLayout;
        auto* std = new QGroupBox(QStringLiteral("Standard"), MultipleSampleDataTab);
        auto* f = new QFormLayout(std);
        f->addRow(new QLabel(QStringLiteral("Count rates [cpm]"), std));
        CreateClearanceStandardBackground1Edit2 = Edit(std, "CreateClearanceStandardBackground1Edit2");
        CreateClearanceStandardBackground2Edit2 = Edit(std, "CreateClearanceStandardBackground2Edit2");
        CreateClearanceStandard1Edit2 = Edit(std, "CreateClearanceStandard1Edit2");
        CreateClearanceStandard2Edit2 = Edit(std, "CreateClearanceStandard2Edit2");
        CreateClearanceStandard3Edit2 = Edit(std, "CreateClearanceStandard3Edit2");
        f->addRow(QStringLiteral("Background1:"), CreateClearanceStandardBackground1Edit2);
        f->addRow(QStringLiteral("Background2:"), CreateClearanceStandardBackground2Edit2);
        f->addRow(QStringLiteral("Standard1:"), CreateClearanceStandard1Edit2);
        f->addRow(QStringLiteral("Standard2:"), CreateClearanceStandard2Edit2);
        f->addRow(QStringLiteral("Standard3:"), CreateClearanceStandard3Edit2);
        left->addWidget(std);
        CreateClearanceModelGroup = new QGroupBox(QStringLiteral("Model"), MultipleSampleDataTab);
        CreateClearanceModelGroup->setObjectName(QStringLiteral("CreateClearanceModelGroup"));
        auto* m = new QVBoxLayout(CreateClearanceModelGroup);
        CreateClearanceSingleExpRadio = new QRadioButton(QStringLiteral("Single exponential"), CreateClearanceModelGroup);
        CreateClearanceSingleExpRadio->setObjectName(QStringLiteral("CreateClearanceSingleExpRadio"));
        // A starting choice; FormShow replaces it according to the patient's age. The two radio
        // buttons share a parent, so Qt unchecks one when the other is checked.
        CreateClearanceSingleExpRadio->setChecked(true);
        CreateClearanceBiExpRadio = new QRadioButton(QStringLiteral("Bi exponential"), CreateClearanceModelGroup);
        CreateClearanceBiExpRadio->setObjectName(QStringLiteral("CreateClearanceBiExpRadio"));
        m->addWidget(CreateClearanceSingleExpRadio);
        m->addWidget(CreateClearanceBiExpRadio);
        left->addWidget(CreateClearanceModelGroup);
        auto* pt = new QGroupBox(QStringLiteral("Patient"), MultipleSampleDataTab);
        auto* g = new QGridLayout(pt);
        g->addWidget(new QLabel(QStringLiteral("Day  Time"), pt), 0, 1, 1, 2);
        g->addWidget(new QLabel(QStringLiteral("Count rates [cpm]"), pt), 0, 3);
        // Row 0 of the arrays is the blank and rows 1 to 6 are the samples. The same index selects
        // the register in FormShow and StoreInputs and the element in ReadMultiSample, so the loop
        // bound of 7 has to match in all of them.
        for (int i = 0; i < 7; ++i) {
            const QString stem = i == 0 ? QStringLiteral("CreateClearancePatientBlank")
                                        : QStringLiteral("CreateClearancePatientSample%1").arg(i);
            // Day 0 is the default, so a study completed within one day needs no entry here.
            // FormShow keeps this 0 when the register is empty.
            DayEdit[i] = new QLineEdit(QStringLiteral("0"), pt);
            DayEdit[i]->setObjectName(stem + QStringLiteral("Day2"));
            DayEdit[i]->setAlignment(Qt::AlignCenter);
            DayEdit[i]->setMaximumWidth(36);
            TimeEdit[i] = TimeField(pt, stem + QStringLiteral("Time2"));
            CountEdit[i] = new QLineEdit(pt);
            // The blank's count field carries a 1 in its object name, while its day and time
            // fields do not. For i = 3 the three names are CreateClearancePatientSample3Day2,
            // CreateClearancePatientSample3Time2 and CreateClearancePatientSample3Edit2.
            CountEdit[i]->setObjectName(i == 0 ? QStringLiteral("CreateClearancePatientBlank1Edit2")
                                               : QStringLiteral("CreateClearancePatientSample%1Edit2").arg(i));
            g->addWidget(new QLabel(i == 0 ? QStringLiteral("Pt. blank1:") : QStringLiteral("Pt. sample%1:").arg(i), pt),
                         i + 1, 0);
            g->addWidget(DayEdit[i], i + 1, 1);
            g->addWidget(TimeEdit[i], i + 1, 2);
            g->addWidget(CountEdit[i], i + 1, 3);
        }
        g->setRowStretch(8, 1);
        row->addLayout(left);
        row->addWidget(pt);
    }
    CreateClearanceDataTab->addTab(MultipleSampleDataTab, QStringLiteral("Multiple samples data"));

    // ---- Results, graphs, check
    ResultsTab = new QWidget;
    ResultsTab->setObjectName(QStringLiteral("ResultsTab"));
    {
        auto* l = new QVBoxLayout(ResultsTab);
        CreateClearanceDataResultsMemo = new QPlainTextEdit(ResultsTab);
        CreateClearanceDataResultsMemo->setObjectName(QStringLiteral("CreateClearanceDataResultsMemo"));
        CreateClearanceDataResultsMemo->setReadOnly(true);
        CreateClearanceDataResultsMemo->setFont(QFont(QStringLiteral("Arial"), 14));
        CreateClearanceDataResultsMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        l->addWidget(CreateClearanceDataResultsMemo);
    }
    CreateClearanceDataTab->addTab(ResultsTab, QStringLiteral("Results"));
    CreateClearanceCurveFitTab = new QWidget;
    CreateClearanceCurveFitTab->setObjectName(QStringLiteral("CreateClearanceCurveFitTab"));
    // The view calls back into the dialog on each paint, so it shows whatever result_ holds at
    // that moment. The same routine serves the clipboard and the dataset, which keeps the three
    // pictures alike.
    CurveFitImage = new GraphView(CreateClearanceCurveFitTab, [this](QPainter* p) { PrintCurveFit(p); });
    CurveFitImage->setObjectName(QStringLiteral("CurveFitImage"));
    (new QVBoxLayout(CreateClearanceCurveFitTab))->addWidget(CurveFitImage);
    CreateClearanceDataTab->addTab(CreateClearanceCurveFitTab, QStringLiteral("Curvefit"));
    CreateClearanceGraphTab = new QWidget;
    CreateClearanceGraphTab->setObjectName(QStringLiteral("CreateClearanceGraphTab"));
    GraphImage = new GraphView(CreateClearanceGraphTab, [this](QPainter* p) { PrintGraph(p); });
    GraphImage->setObjectName(QStringLiteral("GraphImage"));
    (new QVBoxLayout(CreateClearanceGraphTab))->addWidget(GraphImage);
    CreateClearanceDataTab->addTab(CreateClearanceGraphTab, QStringLiteral("Graph"));
    DebugTab = new QWidget;
    DebugTab->setObjectName(QStringLiteral("DebugTab"));
    CreateClearanceDataDebugCheck = new QCheckBox(QStringLiteral("Debug"), DebugTab);
    CreateClearanceDataDebugCheck->setObjectName(QStringLiteral("CreateClearanceDataDebugCheck"));
    (new QVBoxLayout(DebugTab))->addWidget(CreateClearanceDataDebugCheck, 0, Qt::AlignTop);
    CreateClearanceDataTab->addTab(DebugTab, QStringLiteral("Check"));

    CreateClearanceDataSaveButton = DialogButton(QStringLiteral("Save"), this, QStringLiteral("CreateClearanceDataSaveButton"));
    CreateClearanceDataSaveAndExitButton =
        DialogButton(QStringLiteral("Save and Exit"), this, QStringLiteral("CreateClearanceDataSaveAndExitButton"));
    CreateClearanceDataExitButton = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("CreateClearanceDataExitButton"));
    CopyToClipboardButton = DialogButton(QStringLiteral("Copy to clipboard"), this, QStringLiteral("CopyToClipboardButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CreateClearanceDataSaveButton);
    buttons->addWidget(CreateClearanceDataSaveAndExitButton);
    buttons->addWidget(CreateClearanceDataExitButton);
    buttons->addStretch();
    buttons->addWidget(CopyToClipboardButton);
    top->addLayout(buttons);

    // Both save buttons share one method and pass themselves along, since Save decides from the
    // sender whether to close the dialog afterwards.
    connect(CreateClearanceDataSaveButton, &QPushButton::clicked, this, [this] { Save(CreateClearanceDataSaveButton); });
    connect(CreateClearanceDataSaveAndExitButton, &QPushButton::clicked, this,
            [this] { Save(CreateClearanceDataSaveAndExitButton); });
    connect(CreateClearanceDataExitButton, &QPushButton::clicked, this, &TCreateClearanceDataDlg::Exit);
    connect(CopyToClipboardButton, &QPushButton::clicked, this, &TCreateClearanceDataDlg::CopyToClipboard);
    // The derived fields are updated on editingFinished, which follows user input and is not
    // emitted by setText. Values that FormShow restores from the registers therefore stay as
    // stored instead of being recalculated while the form is filled.
    connect(CreateClearanceSyringeWeight2Edit, &QLineEdit::editingFinished, this,
            &TCreateClearanceDataDlg::CreateClearanceSyringeWeight2EditExit);
    connect(CreateClearanceDilutionVolumeEdit, &QLineEdit::editingFinished, this,
            &TCreateClearanceDataDlg::CreateClearanceDilutionVolumeEditExit);
    connect(CreateClearancePatientSyringeWeight2Edit, &QLineEdit::editingFinished, this,
            &TCreateClearanceDataDlg::EditPatientDose);
    connect(CreateClearanceDilutionFactorCheck, &QCheckBox::toggled, this,
            &TCreateClearanceDataDlg::UseDilution_factorOnly);
    // Opening the Results tab calculates anew, so its text follows the current fields. The
    // connection is made after the pages were added, because adding the first page already emits
    // currentChanged.
    connect(CreateClearanceDataTab, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && CreateClearanceDataTab->widget(index) == ResultsTab)
            CalculateResults();
    });
}

// Qt sends a show event each time the dialog appears, but the registers must be loaded once only:
// a second load would overwrite what the user has typed since. The flag is set before FormShow
// runs, so a message box opened there cannot lead to a second run.
void TCreateClearanceDataDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

QString TCreateClearanceDataDlg::Reg(int n) const { return registers_ ? registers_->Register(n) : QString(); }

void TCreateClearanceDataDlg::Put(int n, const QString& text) {
    if (registers_)
        registers_->PutSPRegister(n, text);
}

// Shows the text in a message box while the box on the Check tab is ticked. Calculate also hands
// this method to the calculation routines as their debug output.
void TCreateClearanceDataDlg::Debug(const QString& text) const {
    if (CreateClearanceDataDebugCheck->isChecked())
        ShowMessage(text);
}

// The order is the layout of registers 110 to 118, used for both loading and storing. Swapping two
// entries would make values saved earlier reappear in the wrong fields.
std::array<QLineEdit*, 9> TCreateClearanceDataDlg::SyringeEdits() const {
    return {CreateClearanceSyringeWeight1Edit,        CreateClearanceSyringeWeight2Edit,
            CreateClearanceSyringeWeight3Edit,        CreateClearanceDilutionVolumeEdit,
            CreateClearanceDilutionFactorEdit,        CreateClearanceSampleVolumeEdit,
            CreateClearancePatientSyringeWeight1Edit, CreateClearancePatientSyringeWeight2Edit,
            CreateClearancePatientDoseEdit};
}

// Same contract as SyringeEdits, for registers 119 to 126: backgrounds, standards, blanks, then
// samples, two of each.
std::array<QLineEdit*, 8> TCreateClearanceDataDlg::OneSampleCountEdits() const {
    return {CreateClearanceStandardBackground1Edit, CreateClearanceStandardBackground2Edit,
            CreateClearanceStandard1Edit,           CreateClearanceStandard2Edit,
            CreateClearancePatientBlank1Edit,       CreateClearancePatientBlank2Edit,
            CreateClearancePatientSample1Edit,      CreateClearancePatientSample2Edit};
}

// Background and standard fields of the multi-sample page, in the order of registers 161 to 165.
std::array<QLineEdit*, 5> TCreateClearanceDataDlg::MultiStandardEdits() const {
    return {CreateClearanceStandardBackground1Edit2, CreateClearanceStandardBackground2Edit2,
            CreateClearanceStandard1Edit2, CreateClearanceStandard2Edit2, CreateClearanceStandard3Edit2};
}

// Loads the registers into the fields, settles the kind of study and shows the matching data page.
// The steps depend on each other: kind_ decides which registers are read, and the age has to be
// derived before a model can be proposed from it.
void TCreateClearanceDataDlg::FormShow() {
    shown_ = true;
    // Height, weight and creatinine have no fields in this dialog. They are taken from the
    // registers here and stay unchanged in patient_ while it is open; ReadPatient adds age and sex
    // to a copy.
    patient_.height = float(CToFloat(Reg(kRegHeight)));
    patient_.weight = float(CToFloat(Reg(kRegWeight)));
    patient_.creatinine = float(CToFloat(Reg(kRegCreatinine)));
    const auto syringe = SyringeEdits();
    for (int i = 0; i < 9; ++i)
        syringe[std::size_t(i)]->setText(Reg(kRegSyringe + i));
    // The graph tabs stay hidden until CalculateResults succeeds, since before that there is no
    // result to draw.
    CreateClearanceDataTab->setTabVisible(CreateClearanceDataTab->indexOf(CreateClearanceCurveFitTab), false);
    CreateClearanceDataTab->setTabVisible(CreateClearanceDataTab->indexOf(CreateClearanceGraphTab), false);

    const QString study = Reg(kRegStudyName);
    kind_ = study == kOneSampleStudy ? KindOneSample : study == kMultiSampleStudy ? KindMultiSample : KindNone;
    if (kind_ == KindNone) {
        // Otherwise the user types every input and Save stores no result, without a word.
        ShowMessage(QStringLiteral("The study \"%1\" is not a clearance study: a clearance is only calculated "
                                   "for the studies \"%2\" and \"%3\"")
                        .arg(study, kOneSampleStudy, kMultiSampleStudy));
        // The syringe fields are filled by now, but no count is loaded and kind_ stays KindNone.
        // CalculateResults then returns at once, and Save stores the nine syringe registers and
        // nothing else.
        return;
    }
    const bool multi = kind_ == KindMultiSample;
    CreateClearanceDataTab->setTabVisible(CreateClearanceDataTab->indexOf(MultipleSampleDataTab), multi);
    CreateClearanceDataTab->setTabVisible(CreateClearanceDataTab->indexOf(OneSampleTab), !multi);
    if (multi) {
        for (int i = 0; i < 7; ++i) {
            CountEdit[i]->setText(Reg(kRegMultiCounts + i));
            SetTimeFromRegister(TimeEdit[i], Reg(kRegMultiTimes + i));
            const QString day = Reg(kRegMultiDays + i);
            if (!day.isEmpty())
                DayEdit[i]->setText(day);
        }
        const auto std = MultiStandardEdits();
        for (int i = 0; i < 5; ++i)
            std[std::size_t(i)]->setText(Reg(kRegMultiStd + i));
        // Must precede the next line, which reads the age back from the field that this call
        // fills.
        Calculate_pt_age();
        const float age = float(CToFloat(CreateClearanceAgeEdit->text()));
        // Proposes the single exponential above 15 years and the bi-exponential otherwise; exactly
        // 15 gives the bi-exponential. The user can change the choice, and ReadMultiSample
        // withdraws the bi-exponential when there are too few samples.
        if (age > 15.0f)
            CreateClearanceSingleExpRadio->setChecked(true);
        else
            CreateClearanceBiExpRadio->setChecked(true);
    } else {
        const auto counts = OneSampleCountEdits();
        for (int i = 0; i < 8; ++i)
            counts[std::size_t(i)]->setText(Reg(kRegOneCounts + i));
        SetTimeFromRegister(CreateClearancePatientBlankTime, Reg(kRegOneTimes));
        SetTimeFromRegister(CreateClearancePatientSampleTime, Reg(kRegOneTimes + 1));
        Calculate_pt_age();
    }
}

// Derives sex and age from the personal number and the study date. Both fields are emptied first,
// so each early return leaves the unknown part blank for the user to fill in. A valid number with
// an unreadable study date still sets the sex.
void TCreateClearanceDataDlg::Calculate_pt_age() {
    CreateClearanceAgeEdit->clear();
    CreateClearanceSexCombo->setCurrentIndex(-1);
    const std::optional<PersonalNumberInfo> pn = ParsePersonalNumber(Reg(kRegPersonalNumber));
    if (!pn)
        return;
    CreateClearanceSexCombo->setCurrentIndex(pn->sex == QLatin1Char('M') ? 0 : 1);
    unsigned short y = 0, m = 0, d = 0;
    if (!ReadDate(settings().dateformat, Reg(kRegStudyDate), &y, &m, &d))
        return;
    const QDate study(y, m, d), birth = pn->birthdate();
    // A study dated before the birth would give a negative age, so the field is left empty
    // instead.
    if (!study.isValid() || study < birth)
        return;
    // The year difference counts one too many until the birthday has been reached. Born 15 June
    // 2000 and studied 14 June 2020: 2020 - 2000 = 20, the day 14 is before 15, so the age is 19.
    int age = study.year() - birth.year();
    if (study.month() < birth.month() || (study.month() == birth.month() && study.day() < birth.day()))
        --age;
    // Under two years the normal value depends on the age in fractions of a year; whole
    // years would put every infant under one on the adult line.
    if (age < 2) {
        // Example: born 1 January 2020 and studied 28 August 2021 is 605 days, and 605 / 365.25
        // gives "1.66". From the second birthday on, the field holds whole years.
        const double years = double(birth.daysTo(study)) / 365.25;
        CreateClearanceAgeEdit->setText(QString::asprintf("%.2f", years));
    } else {
        CreateClearanceAgeEdit->setText(QString::asprintf("%d", age));
    }
    Debug(QString::asprintf("age: %.0f", double(age)));
}

// Combines the fixed values of patient_ with the age and sex now in the fields, so manual
// corrections count. An empty age becomes -1, which keeps it apart from a newborn's age of 0.
clearance::Patient TCreateClearanceDataDlg::ReadPatient() const {
    clearance::Patient p = patient_;
    const QString age = CreateClearanceAgeEdit->text().trimmed();
    p.age = age.isEmpty() ? -1.0f : float(CToFloat(age));
    const int sex = CreateClearanceSexCombo->currentIndex();
    // The combo order is the reverse of the code passed on: index 0, male, becomes 1, index 1,
    // female, becomes 0, and no selection becomes -1.
    p.sex = sex == 0 ? 1 : sex == 1 ? 0 : -1;
    return p;
}

clearance::OneSampleInput TCreateClearanceDataDlg::ReadOneSample() const {
    clearance::OneSampleInput in;
    in.background1 = Value(CreateClearanceStandardBackground1Edit);
    in.background2 = Value(CreateClearanceStandardBackground2Edit);
    in.standard1 = Value(CreateClearanceStandard1Edit);
    in.standard2 = Value(CreateClearanceStandard2Edit);
    in.blank1 = Value(CreateClearancePatientBlank1Edit);
    in.blank2 = Value(CreateClearancePatientBlank2Edit);
    in.sample1 = Value(CreateClearancePatientSample1Edit);
    in.sample2 = Value(CreateClearancePatientSample2Edit);
    in.sampleVolume = Value(CreateClearanceSampleVolumeEdit);
    in.dilutionFactor = Value(CreateClearanceDilutionFactorEdit);
    in.patientDoseWeight = Value(CreateClearancePatientDoseEdit);
    // The time beside the blanks serves as the reference from which the sample time is counted.
    // With 10:23 and 14:23 the two values are 623 and 863, which are 240 minutes apart.
    in.referenceMinutes = Minutes(CreateClearancePatientBlankTime);
    in.sampleMinutes = Minutes(CreateClearancePatientSampleTime);
    return in;
}

// Not const, unlike ReadOneSample, because reading may also change the model radio buttons. Code
// that asks for the chosen model has to do so after this call.
clearance::MultiSampleInput TCreateClearanceDataDlg::ReadMultiSample() {
    clearance::MultiSampleInput in;
    in.background = {Value(CreateClearanceStandardBackground1Edit2), Value(CreateClearanceStandardBackground2Edit2)};
    in.standard = {Value(CreateClearanceStandard1Edit2), Value(CreateClearanceStandard2Edit2),
                   Value(CreateClearanceStandard3Edit2)};
    for (int i = 0; i < 7; ++i) {
        in.count[std::size_t(i)] = Value(CountEdit[i]);
        in.day[std::size_t(i)] = CToInt(DayEdit[i]->text());
        in.hour[std::size_t(i)] = TimeEdit[i]->time().hour();
        in.minute[std::size_t(i)] = TimeEdit[i]->time().minute();
    }
    in.sampleVolume = Value(CreateClearanceSampleVolumeEdit);
    in.dilutionFactor = Value(CreateClearanceDilutionFactorEdit);
    in.patientDoseWeight = Value(CreateClearancePatientDoseEdit);
    // A blank and at most four samples cannot carry the bi-exponential model; once it was
    // taken away it stays away while the dialog is open.
    if (clearance::LastPositive(in.count.data(), 7) <= 5) {
        CreateClearanceSingleExpRadio->setChecked(true);
        CreateClearanceBiExpRadio->setEnabled(false);
    }
    // Read after the check above, so the input carries the model that is really allowed. Checking
    // the single exponential has already unchecked this button.
    in.biexponential = CreateClearanceBiExpRadio->isChecked();
    return in;
}

// Reads the fields, runs the calculation for kind_ and takes over its result. On failure it
// returns false, with the reason expected in *error, and leaves result_ untouched. KindNone
// matches neither branch and returns false with *error unchanged, so callers test kind_
// beforehand.
bool TCreateClearanceDataDlg::Calculate(QString* error) {
    const clearance::Patient p = ReadPatient();
    if (p.age >= 0.0f)
        Debug(QString::asprintf("age: %.0f", double(p.age)));
    const clearance::DebugSink debug = [this](const QString& t) { Debug(t); };
    // The calculation works on a local result. Writing straight into result_ would let a refused
    // calculation leave a half-filled one behind for the graphs.
    clearance::Result r;
    bool ok = false;
    if (kind_ == KindOneSample)
        ok = clearance::CalculateOneSample(p, ReadOneSample(), &r, error, debug);
    else if (kind_ == KindMultiSample)
        ok = clearance::CalculateMultiSample(p, ReadMultiSample(), &r, error, debug);
    if (!ok)
        return false;
    result_ = std::move(r);
    if (!result_.warning.isEmpty())
        ShowMessage(result_.warning);
    return true;
}

// Clears the text and hides both graph tabs before showing the message, so no old figures are
// visible behind it. result_ itself is not reset; the hidden tabs are what keep its graphs out of
// sight.
void TCreateClearanceDataDlg::Refuse(const QString& error) {
    // Nothing of an earlier calculation may stand beside a refused one.
    CreateClearanceDataResultsMemo->clear();
    CreateClearanceDataTab->setTabVisible(CreateClearanceDataTab->indexOf(CreateClearanceGraphTab), false);
    CreateClearanceDataTab->setTabVisible(CreateClearanceDataTab->indexOf(CreateClearanceCurveFitTab), false);
    ShowMessage(error);
}

// Fills the results text from a fresh calculation and makes the graph tabs available. The text is
// cleared first because lines are appended, and a second visit to the tab would otherwise repeat
// them.
bool TCreateClearanceDataDlg::CalculateResults() {
    if (kind_ == KindNone)
        return false;
    CreateClearanceDataResultsMemo->clear();
    QString error;
    if (!Calculate(&error)) {
        Refuse(error);
        return false;
    }
    const clearance::Result& r = result_;
    // Evaluated after Calculate on purpose, since reading the samples may have switched the model
    // to the single exponential. Asked earlier, it could pick the heading and value of a model
    // that was not used.
    const bool total = kind_ == KindMultiSample && CreateClearanceBiExpRadio->isChecked();
    QPlainTextEdit* m = CreateClearanceDataResultsMemo;
    m->appendPlainText(Reg(kRegName) + QStringLiteral(", ") + Reg(kRegPersonalNumber) +
                       QString::asprintf("  %.0f cm, %.0f kg", double(patient_.height), double(patient_.weight)));
    m->appendPlainText(Reg(kRegStudyDate));
    m->appendPlainText(QString());
    if (total)
        m->appendPlainText(QString::asprintf("Total GFR: %.1f ml/min", double(r.corrected)));
    else
        m->appendPlainText(QString::asprintf("Total plasma clearance: %.1f ml/min", double(r.cl)));
    // Estimates of zero or below are left out of the text, whereas StoreResults writes the value
    // to its register regardless.
    if (r.creatinineEstimate > 0.0f)
        m->appendPlainText(QString::asprintf("Est. clearance (creatinine): %.1f ml/min", double(r.creatinineEstimate)));
    m->appendPlainText(QString());
    m->appendPlainText(QString::asprintf("Overflade korrigeret GFR: %.1f ml/min/1.73m*m", double(r.gfr)));
    if (!r.category.isEmpty())
        m->appendPlainText(QStringLiteral("GFR er %1").arg(r.category));
    CreateClearanceDataTab->setTabVisible(CreateClearanceDataTab->indexOf(CreateClearanceGraphTab), true);
    // The one-sample method has no curve fit to show, so this tab appears for multi-sample studies
    // alone. Save follows the same rule when it writes the graphs.
    CreateClearanceDataTab->setTabVisible(CreateClearanceDataTab->indexOf(CreateClearanceCurveFitTab),
                                          kind_ == KindMultiSample);
    return true;
}

// Mirror of the loading in FormShow: the same edit lists and register bases, written back as plain
// text. A field added to one of the two methods has to be added to the other as well, or it is
// lost when the dialog is reopened.
void TCreateClearanceDataDlg::StoreInputs() {
    const auto syringe = SyringeEdits();
    for (int i = 0; i < 9; ++i)
        Put(kRegSyringe + i, syringe[std::size_t(i)]->text());
    if (kind_ == KindOneSample) {
        const auto counts = OneSampleCountEdits();
        for (int i = 0; i < 8; ++i)
            Put(kRegOneCounts + i, counts[std::size_t(i)]->text());
        // The format has to stay two digits, colon, two digits, because SetTimeFromRegister parses
        // it again on the next opening.
        Put(kRegOneTimes, CreateClearancePatientBlankTime->time().toString(QStringLiteral("hh:mm")));
        Put(kRegOneTimes + 1, CreateClearancePatientSampleTime->time().toString(QStringLiteral("hh:mm")));
    } else if (kind_ == KindMultiSample) {
        const auto std = MultiStandardEdits();
        for (int i = 0; i < 5; ++i)
            Put(kRegMultiStd + i, std[std::size_t(i)]->text());
        for (int i = 0; i < 7; ++i)
            Put(kRegMultiCounts + i, CountEdit[i]->text());
        for (int i = 0; i < 7; ++i)
            Put(kRegMultiTimes + i, TimeEdit[i]->time().toString(QStringLiteral("hh:mm")));
        for (int i = 0; i < 7; ++i)
            Put(kRegMultiDays + i, DayEdit[i]->text());
    }
}

// Writes the result registers from result_, so Calculate must have succeeded beforehand. Numbers
// are stored as text with a fixed number of decimals; a gfr of 87.46 becomes "87.5".
void TCreateClearanceDataDlg::StoreResults() {
    const clearance::Result& r = result_;
    // Same choice as in CalculateResults, so the stored clearance is the figure that the results
    // page shows: corrected for the bi-exponential model, cl otherwise.
    const bool total = kind_ == KindMultiSample && CreateClearanceBiExpRadio->isChecked();
    // Whole years: "%.0f" alone would round 1.66 years up to 2.
    Put(kRegResults, QString::asprintf("%.0f", std::trunc(double(ReadPatient().age))));
    Put(kRegResults + 1, QString::asprintf("%.3f", double(r.bsa)));
    Put(kRegResults + 2, QString::asprintf("%.1f", double(total ? r.corrected : r.cl)));
    Put(kRegResults + 3, QString::asprintf("%.1f", double(r.creatinineEstimate)));
    Put(kRegResults + 4, QString::asprintf("%.1f", double(r.gfr)));
    Put(kRegResults + 5, r.category);
}

// Calculates again even if the Results tab was already visited, because the fields may have
// changed since then. The graphs come after Calculate because they are drawn from result_.
void TCreateClearanceDataDlg::Save(QObject* sender) {
    // Inputs and results are stored together, and only from a calculation that stands: a
    // refused one leaves the registers and graphs as they were, so a later replay does not
    // read inputs whose results were never made.
    if (kind_ != KindNone) {
        QString error;
        if (!Calculate(&error)) {
            Refuse(error);
            return;
        }
    }
    StoreInputs();
    if (kind_ != KindNone) {
        StoreResults();
        SaveGraphAsRGBdataset(0);
        if (kind_ == KindMultiSample)
            SaveGraphAsRGBdataset(1);
    }
    // The button is recognised by its object name, so the text here must match the name given in
    // BuildForm. A plain Save leaves the dialog open for further work.
    if (sender && sender->objectName() == QLatin1String("CreateClearanceDataSaveAndExitButton"))
        accept();
}

void TCreateClearanceDataDlg::Exit() { reject(); }

// Runs when the second weight is finished and subtracts it from the first, which must be entered
// by then. Five decimals are kept because the dilution factor is worked out from this text and not
// from the unrounded difference.
void TCreateClearanceDataDlg::CreateClearanceSyringeWeight2EditExit() {
    const float w = clearance::DifferenceWeight(Value(CreateClearanceSyringeWeight1Edit),
                                                Value(CreateClearanceSyringeWeight2Edit));
    CreateClearanceSyringeWeight3Edit->setText(QString::asprintf("%.5f", double(w)));
}

// Takes the weight of the standard from its derived field, so both syringe weights have to be
// entered before the volume. If no factor can be formed, the field keeps its previous content.
void TCreateClearanceDataDlg::CreateClearanceDilutionVolumeEditExit() {
    QString text;
    if (clearance::DilutionFactor(Value(CreateClearanceSyringeWeight3Edit), Value(CreateClearanceDilutionVolumeEdit),
                                  &text))
        CreateClearanceDilutionFactorEdit->setText(text);
}

void TCreateClearanceDataDlg::EditPatientDose() {
    const float w = clearance::DifferenceWeight(Value(CreateClearancePatientSyringeWeight1Edit),
                                                Value(CreateClearancePatientSyringeWeight2Edit));
    CreateClearancePatientDoseEdit->setText(QString::asprintf("%.5f", double(w)));
}

// Switches between deriving the dilution factor and typing it. Ticked, the weights and the volume
// are locked and the factor is open; unticked, the reverse. The contents stay as they are, and the
// calculation reads the factor field in both cases.
void TCreateClearanceDataDlg::UseDilution_factorOnly() {
    const bool only = CreateClearanceDilutionFactorCheck->isChecked();
    CreateClearanceSyringeWeight1Edit->setEnabled(!only);
    CreateClearanceSyringeWeight2Edit->setEnabled(!only);
    CreateClearanceDilutionVolumeEdit->setEnabled(!only);
    CreateClearanceDilutionFactorEdit->setEnabled(only);
}

// ---------------------------------------------------------------- graphs

void TCreateClearanceDataDlg::PrintGraph(QPainter* canvas) const {
    const clearance::NormTable t = clearance::CalGFRNorm(result_.sexfactor);
    canvas->fillRect(QRect(0, 0, kGraphWidth, kGraphHeight), Qt::white);
    // The plot area is 512 by 256 pixels with its origin near (40, 276). One year is 5.12 pixels
    // wide and one unit of GFR is 256 / 160 = 1.6 pixels high.
    const CartesianAxisType x = Axis(40, 277, 512, 100.0f, "%.0f", QStringLiteral("Alder i år"), 0);
    const CartesianAxisType y = Axis(39, 276, 256, 160.0f, "%6.0f", QStringLiteral("GFR (ml/min/1.73m*m)"), 1);
    Cartesian plot(0, 0);
    plot.Axis(canvas, canvas, &x, &y);
    const std::array<float, 25>* bands[4] = {&t.band124, &t.band076, &t.band052, &t.band028};
    for (int i = 0; i < 4; ++i)
        plot.Curve(canvas, i, kBlack, t.age.data(), bands[i]->data(), 25);

    // Band labels at 20 years, centred between the two curves that bound each band.
    const char* labels[4] = {"Normal", "Moderat nedsat", "Middelsvært nedsat", "Svært nedsat"};
    // Element 22 of each curve gives the height at the age where the labels stand. The lowest band
    // has no curve beneath it, so the axis at 0 is its lower bound.
    const float upper[4] = {t.band124[22], t.band076[22], t.band052[22], t.band028[22]};
    const float lower[4] = {t.band076[22], t.band052[22], t.band028[22], 0.0f};
    const QFontMetrics fm(canvas->font());
    canvas->setPen(QColor::fromRgba(kBlack));
    // The same scale as the x axis, in integer arithmetic: 512 * 20 / 100 = 102, so the labels
    // start at pixel 142. A change to the axis range or offset has to be repeated here.
    const int left = 40 + 512 * 20 / 100;
    for (int i = 0; i < 4; ++i) {
        // Two of the labels contain a letter outside ASCII, so the bytes have to be decoded as
        // UTF-8; QLatin1String would show it as two wrong characters.
        const QString text = QString::fromUtf8(labels[i]);
        const int w = int(fm.horizontalAdvance(text) + 2);
        const int h = int(fm.height());
        // Pixel rows grow downwards, so the height is subtracted from the baseline at 276. For
        // bounds of 80 and 40 the middle is 60, which is 60 * 256 / 160 = 96 pixels up, at row
        // 180; half the text height then centres the label on that row.
        const int top = int(276.0f - (upper[i] + lower[i]) / 2.0f * 256.0f / 160.0f) - h / 2;
        canvas->drawText(QRect(left, top, w, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
    const float age = ReadPatient().age;
    const float gfr = result_.gfr;
    // DrawPoints takes arrays, so the single patient point is passed as the addresses of two
    // locals with a count of 1.
    plot.DrawPoints(canvas, kRed, kWhite, &age, &gfr, 1, 4, 0);
}

// Draws the fitted curve with the measured samples on top, scaled to the current result. Like
// PrintGraph it has no side effects on the dialog and can be called for any painter.
void TCreateClearanceDataDlg::PrintCurveFit(QPainter* canvas) const {
    canvas->fillRect(QRect(0, 0, kGraphWidth, kGraphHeight), Qt::white);
    // back() on an empty vector is undefined, so a result without samples counts as ending at 0.
    const float lastT = result_.sampleT.empty() ? 0.0f : result_.sampleT.back();
    // Above 15 years the time axis covers at least 300 minutes and stretches to the last sample:
    // one taken at 420 minutes gives an axis to 420, one at 240 keeps 300.
    const float xmax = ReadPatient().age > 15.0f ? std::max(300.0f, lastT) : 200.0f;
    const CartesianAxisType x = Axis(40, 277, 512, xmax, "%.0f", QStringLiteral("Tid i min"), 0);
    const CartesianAxisType y = Axis(39, 276, 256, result_.y0, "%6.0f", QStringLiteral("cpm"), 1);
    Cartesian plot(0, 0);
    plot.Axis(canvas, canvas, &x, &y);
    // A result without a fitted curve or without samples still yields a picture with axes. The
    // checks also keep calls with a count of 0 away from the plot routines.
    if (!result_.fitT.empty())
        plot.Curve(canvas, 0, kBlack, result_.fitT.data(), result_.fitY.data(), int(result_.fitT.size()));
    if (!result_.sampleT.empty())
        plot.DrawPoints(canvas, kRed, kWhite, result_.sampleT.data(), result_.sampleY.data(),
                        int(result_.sampleT.size()), 4, 0);
}

// Copies what the current tab shows: a picture for the two graph tabs, plain text for the results.
// On the other tabs the clipboard is left as it was.
void TCreateClearanceDataDlg::CopyToClipboard() {
    QClipboard* clip = QApplication::clipboard();
    if (!clip)
        return;
    QWidget* tab = CreateClearanceDataTab->currentWidget();
    if (tab == CreateClearanceGraphTab || tab == CreateClearanceCurveFitTab) {
        QImage img(kGraphWidth, kGraphHeight, QImage::Format_RGB32);
        QPainter p(&img);
        if (tab == CreateClearanceGraphTab)
            PrintGraph(&p);
        else
            PrintCurveFit(&p);
        // Ends the painting before the image is handed over, so the clipboard receives a finished
        // picture and no painter is active on it.
        p.end();
        clip->setImage(img);
    } else if (tab == ResultsTab) {
        CreateClearanceDataResultsMemo->selectAll();
        clip->setText(CreateClearanceDataResultsMemo->toPlainText());
    }
}

// Renders one graph, 0 for the GFR graph and 1 for the curve fit, and stores it as a single-frame
// RGB dataset. The work goes through a staged file that is committed as the last step, after
// header and pixels have been written. Returns true only if the commit succeeded.
bool TCreateClearanceDataDlg::SaveGraphAsRGBdataset(int kind) {
    if (kind != 0 && kind != 1)
        return false;
    QString name = kind == 0 ? QStringLiteral("Graph") : QStringLiteral("Curvefit");
    StagedDataset file;
    {
        // The dialog object lives just for this block and hands its outcome back through name and
        // file. If the file is not open afterwards there is nothing to write, and the method
        // returns false without a message.
        TCreateDatasetDlg create(this, &name, DatasetTypeCode::RGB, 3, &file);
    }
    if (!file.isOpen())
        return false;
    QImage img(kGraphWidth, kGraphHeight, QImage::Format_RGB32);
    {
        // The block ends the painter before the pixels are read below, so the drawing is complete
        // by then.
        QPainter p(&img);
        if (kind == 0)
            PrintGraph(&p);
        else
            PrintCurveFit(&p);
    }
    QByteArray rgb;
    // Three bytes per pixel are known in advance, so one reservation avoids regrowing the buffer
    // during the loops.
    rgb.reserve(kGraphWidth * kGraphHeight * 3);
    for (int yy = 0; yy < kGraphHeight; ++yy) {
        // Format_RGB32 stores each pixel as one QRgb, which makes this cast valid. Rows are
        // fetched one by one through constScanLine, which does not detach the image as scanLine
        // could.
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(yy));
        for (int xx = 0; xx < kGraphWidth; ++xx) {
            // The bytes go out as red, green, blue, row by row from the top. The fourth byte of
            // each QRgb is dropped, and since qRed and its companions work on the value, the order
            // does not depend on the machine's byte order.
            rgb.append(char(qRed(line[xx])));
            rgb.append(char(qGreen(line[xx])));
            rgb.append(char(qBlue(line[xx])));
        }
    }
    DatasetBlocks blocks;
    // The existing header is read first and then changed in place, so fields not set below keep
    // the values they had in the staged file.
    bool ok = ReadBlocks(file.fd(), &blocks);
    if (ok) {
        NMdataset_entry& h = blocks.header;
        h.name = name;
        h.type = DatasetTypeCode::RGB;
        h.imagewidth = int16_t(kGraphWidth);
        h.imageheight = int16_t(kGraphHeight);
        h.nframes = 1;
        // The chain stops at the first step that fails, so pixels are not written after a failed
        // header. Each write is preceded by its own seek, because reading the blocks has moved the
        // file position.
        ok = file.file.seek(HDROFFSET) && WriteHeader(file.fd(), &h, blocks.fileVer) && file.file.seek(DATAOFFSET) &&
             WriteBytes(file.fd(), rgb);
    }
    // Reached with ok still true only when header and pixels were both written; after a failure
    // CommitDataset is not called and the user gets the message below.
    ok = ok && Dataset(CurrentBackend()).CommitDataset(&file);
    if (!ok)
        ShowMessage(QStringLiteral("The dataset %1 could not be written").arg(name));
    return ok;
}

}  // namespace scint
