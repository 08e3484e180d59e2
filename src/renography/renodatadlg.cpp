/*
 * Lets the user edit the patient, study and kidney values of a renography and stores them together
 * on Ok. The constructor builds the widgets and reads the study header into info_; the first show
 * then fills the fields from info_ and from the parameters behind data_. Ok checks the numbers,
 * prepares changed copies of both records, writes the header, and after that replaces info_ and
 * *data_ and passes the diuresis to a scratchpad register. Report and correction boxes are stored
 * inverted: a set bit means an unchecked box.
 */
#include "renography/renodatadlg.h"

#include "display/studyheader.h"
#include "platform/dialogparts.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "renography/renodata.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace scint {

namespace {

// Bit 0 of a kidney word. Bits that are neither this one nor a report bit pass through the dialog
// unchanged.
constexpr int32_t kPresent = 1;
// The first of four neighbouring bits, one for each report box: shifting by b = 0 to 3 gives
// 0x10000, 0x20000, 0x40000 and 0x80000.
constexpr int32_t kFirstReportBit = 0x10000;
constexpr int kMaxHeaderNumber = 32767;  // height and weight are 16-bit in the study header

QLineEdit* Edit(const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

QCheckBox* Check(const QString& text, const QString& name, QWidget* parent) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(name);
    return c;
}

// A row of the form: caption, edit, unit.
void Row(QGridLayout* grid, int row, const QString& caption, QLineEdit* edit, const QString& unit) {
    // The labels get no parent here; the grid already belongs to a group box, which takes
    // ownership of them when they are added.
    grid->addWidget(new QLabel(caption), row, 0);
    grid->addWidget(edit, row, 1);
    if (!unit.isEmpty()) grid->addWidget(new QLabel(unit), row, 2);
}

}  // namespace

QString RenoStudyDataComment(const studydataparam& d) {
    return CFormat("Height %d cm,Weight %d kg, Diuresis %.1f ml/min, Sign ", d.height, d.weight, double(d.diuresis))
        .append(d.extraText4)
        .left(TDTPAEditRenoDataDlg::kCommentChars);
}

// data must not be null and must outlive the dialog, because the pointer is kept and written
// through in Ok. header and registers may be null; the steps that need them are then skipped.
TDTPAEditRenoDataDlg::TDTPAEditRenoDataDlg(QWidget* owner, studydataparam* data, int nbrFrames,
                                           std::shared_ptr<StudyRecordStore> header, ScratchpadRegisters* registers)
    : QDialog(owner), data_(data), nbrFrames_(nbrFrames), header_(std::move(header)), registers_(registers) {
    setObjectName(QStringLiteral("DTPAEditRenoDataDlg"));
    setWindowTitle(QStringLiteral("Edit renography data"));
    // Asking for the title alone leaves the window without a close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Needed before the first show, since FormShow takes height and weight from info_, and Ok
    // writes the rest of this record back as it was read.
    if (header_) header_->ReadStudyData(&info_);

    auto* patient = new QGroupBox(QStringLiteral("Patient data"), this);
    auto* patientGrid = new QGridLayout(patient);
    DTPAEditRenoDataHeightEdit = Edit("DTPAEditRenoDataHeightEdit", patient);
    DTPAEditRenoDataWeightEdit = Edit("DTPAEditRenoDataWeightEdit", patient);
    Row(patientGrid, 0, QStringLiteral("Height:"), DTPAEditRenoDataHeightEdit, QStringLiteral("cm"));
    Row(patientGrid, 1, QStringLiteral("Weight:"), DTPAEditRenoDataWeightEdit, QStringLiteral("kg"));
    patientGrid->setRowStretch(2, 1);

    auto* study = new QGroupBox(QStringLiteral("Study data"), this);
    auto* studyGrid = new QGridLayout(study);
    DTPAEditRenoDataUrineEdit = Edit("DTPAEditRenoDataUrineEdit", study);
    DTPAEditRenoDataUrineTimeEdit = Edit("DTPAEditRenoDataUrineTimeEdit", study);
    DTPAEditRenoDataDiuresisEdit = Edit("DTPAEditRenoDataDiuresisEdit", study);
    DTPAEditRenoDataInitialsEdit = Edit("DTPAEditRenoDataInitialsEdit", study);
    DTPAEditRenoDataInitialsEdit->setMaxLength(kSignChars);
    DTPAEditRenoDataLastImageEdit = Edit("DTPAEditRenoDataLastImageEdit", study);
    Row(studyGrid, 0, QStringLiteral("Volume voided:"), DTPAEditRenoDataUrineEdit, QStringLiteral("ml"));
    Row(studyGrid, 1, QStringLiteral("Time:"), DTPAEditRenoDataUrineTimeEdit, QStringLiteral("min"));
    Row(studyGrid, 2, QStringLiteral("Diuresis:"), DTPAEditRenoDataDiuresisEdit, QStringLiteral("ml/min"));
    Row(studyGrid, 3, QStringLiteral("Sign:"), DTPAEditRenoDataInitialsEdit, QString());
    Row(studyGrid, 4, QStringLiteral("Last frame:"), DTPAEditRenoDataLastImageEdit, QString());

    auto* present = new QGroupBox(QStringLiteral("Kidney present"), this);
    auto* presentLayout = new QVBoxLayout(present);
    DTPAEditRenoDataRightKidneyCheck =
        Check(QStringLiteral("Right"), QStringLiteral("DTPAEditRenoDataRightKidneyCheck"), present);
    DTPAEditRenoDataLeftKidneyCheck =
        Check(QStringLiteral("Left"), QStringLiteral("DTPAEditRenoDataLeftKidneyCheck"), present);
    presentLayout->addWidget(DTPAEditRenoDataRightKidneyCheck);
    presentLayout->addWidget(DTPAEditRenoDataLeftKidneyCheck);
    presentLayout->addStretch();

    auto* processing = new QGroupBox(QStringLiteral("Processing"), this);
    auto* processingLayout = new QVBoxLayout(processing);
    DTPAEditRenoDataFPBgCorrRightCheck = Check(QStringLiteral("First phase background correction (right) "),
                                               QStringLiteral("DTPAEditRenoDataFPBgCorrRightCheck"), processing);
    DTPAEditRenoDataFPBgCorrLeftCheck = Check(QStringLiteral("First phase background correction (left)"),
                                              QStringLiteral("DTPAEditRenoDataFPBgCorrLeftCheck"), processing);
    DTPAEditRenoDataFPLungCorrCheck = Check(QStringLiteral("First phase lungactivity correction"),
                                            QStringLiteral("DTPAEditRenoDataFPLungCorrCheck"), processing);
    for (QCheckBox* c :
         {DTPAEditRenoDataFPBgCorrRightCheck, DTPAEditRenoDataFPBgCorrLeftCheck, DTPAEditRenoDataFPLungCorrCheck})
        processingLayout->addWidget(c);
    processingLayout->addStretch();

    const QString side[2] = {QStringLiteral("Right"), QStringLiteral("Left")};
    // Caption first, then the part used in the object name. The row number also selects the report
    // bit, so changing the order of rows would change the meaning of stored kidney words.
    const QString items[4][2] = {{QStringLiteral("Relativ function"), QStringLiteral("RelativeFunction")},
                                 {QStringLiteral("Absolute function"), QStringLiteral("AbsoluteFunction")},
                                 {QStringLiteral("Parencymal MTT"), QStringLiteral("ParenchymalMTT")},
                                 {QStringLiteral("Pelvic MTT"), QStringLiteral("PelvicMTT")}};
    QGroupBox* kidneyGroups[2] = {};
    for (int k = 0; k < 2; ++k) {
        auto* g = new QGroupBox(side[k] + QStringLiteral(" kidney"), this);
        g->setObjectName(QStringLiteral("DTPAEditRenoData%1KidneyDataGroup").arg(side[k]));
        auto* layout = new QVBoxLayout(g);
        for (int b = 0; b < 4; ++b) {
            // The first index is the kidney, 0 right and 1 left, in step with kidneyWord. For k =
            // 0 and b = 3 the object name becomes DTPAEditRenoDataRightPelvicMTTCheck.
            ReportChecks[size_t(k)][size_t(b)] =
                Check(items[b][0], QStringLiteral("DTPAEditRenoData%1%2Check").arg(side[k], items[b][1]), g);
            layout->addWidget(ReportChecks[size_t(k)][size_t(b)]);
        }
        layout->addStretch();
        kidneyGroups[k] = g;
    }
    DTPAEditRenoDataRightKidneyDataGroup = kidneyGroups[0];
    DTPAEditRenoDataLeftKidneyDataGroup = kidneyGroups[1];

    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setObjectName(QStringLiteral("Ok"));
    OkButton->setDefault(true);
    CancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("Cancel"));

    auto* groups = new QHBoxLayout;
    for (QGroupBox* g : {patient, study, present, processing, kidneyGroups[0], kidneyGroups[1]}) groups->addWidget(g);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups, 1);
    layout->addLayout(ButtonRow(OkButton, CancelButton));
    setFixedSize(kClientWidth, kClientHeight);

    connect(OkButton, &QPushButton::clicked, this, &TDTPAEditRenoDataDlg::Ok);
    connect(CancelButton, &QPushButton::clicked, this, &TDTPAEditRenoDataDlg::Cancel);
    // Volume and time drive the diuresis, but nothing runs the other way: a diuresis typed by hand
    // stands until one of these two fields changes again.
    connect(DTPAEditRenoDataUrineEdit, &QLineEdit::textChanged, this, &TDTPAEditRenoDataDlg::VolumeChanged);
    connect(DTPAEditRenoDataUrineTimeEdit, &QLineEdit::textChanged, this, &TDTPAEditRenoDataDlg::VolumeChanged);
    // A kidney that is not present has no results to show or hide.
    connect(DTPAEditRenoDataRightKidneyCheck, &QCheckBox::toggled, DTPAEditRenoDataRightKidneyDataGroup, &QWidget::setEnabled);
    connect(DTPAEditRenoDataLeftKidneyCheck, &QCheckBox::toggled, DTPAEditRenoDataLeftKidneyDataGroup, &QWidget::setEnabled);
}

// Ok uses this as the inclusive upper limit for the last frame, so it also appears in the message
// for a rejected entry.
int TDTPAEditRenoDataDlg::LastFrameMax() const { return ClampLastFrame(kRenoMaxFrames, nbrFrames_); }

// A dialog can be hidden and shown again; shown_ makes sure the fields are filled once, so a later
// show does not overwrite what the user has typed.
void TDTPAEditRenoDataDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TDTPAEditRenoDataDlg::FormShow() {
    DTPAEditRenoDataHeightEdit->setText(QString::number(info_.patientheight));
    DTPAEditRenoDataWeightEdit->setText(QString::number(info_.patientweight));
    // Volume and time are not stored, so they start empty. The diuresis is set after them, so that
    // the stored value has the last word over any recalculation the clearing sets off.
    DTPAEditRenoDataUrineEdit->clear();
    DTPAEditRenoDataUrineTimeEdit->clear();
    DTPAEditRenoDataDiuresisEdit->setText(CFormat("%.1f", double(data_->diuresis)));
    DTPAEditRenoDataInitialsEdit->setText(data_->extraText4);
    DTPAEditRenoDataLastImageEdit->setText(QString::number(data_->lastFrame));
    QCheckBox* presentChecks[2] = {DTPAEditRenoDataRightKidneyCheck, DTPAEditRenoDataLeftKidneyCheck};
    QGroupBox* groups[2] = {DTPAEditRenoDataRightKidneyDataGroup, DTPAEditRenoDataLeftKidneyDataGroup};
    for (int k = 0; k < 2; ++k) {
        const int32_t word = data_->kidneyWord[size_t(k)];
        presentChecks[k]->setChecked((word & kPresent) != 0);
        // Set directly as well, because toggled is not sent when the state stays the same: a new
        // box is unchecked, so an absent kidney would otherwise leave its group enabled.
        groups[k]->setEnabled((word & kPresent) != 0);
        // With the word 0x20001 the kidney is present and the box for b = 1, absolute function, is
        // unchecked while the other three are checked.
        for (int b = 0; b < 4; ++b) ReportChecks[size_t(k)][size_t(b)]->setChecked((word & (kFirstReportBit << b)) == 0);
    }
    // Inverted like the report bits: corrFlags 5 has bits 1 and 4 set, so the right background and
    // lung boxes are unchecked and the left one is checked.
    DTPAEditRenoDataFPBgCorrRightCheck->setChecked((data_->corrFlags & 1) == 0);
    DTPAEditRenoDataFPBgCorrLeftCheck->setChecked((data_->corrFlags & 2) == 0);
    DTPAEditRenoDataFPLungCorrCheck->setChecked((data_->corrFlags & 4) == 0);
}

void TDTPAEditRenoDataDlg::VolumeChanged() {
    const int volume = CToInt(DTPAEditRenoDataUrineEdit->text());
    const int time = CToInt(DTPAEditRenoDataUrineTimeEdit->text());
    // A time of zero or less leaves the diuresis as it is, which also avoids dividing by zero. The
    // division is done in double: 250 ml in 20 min gives 12.5, not 12.
    if (time > 0) DTPAEditRenoDataDiuresisEdit->setText(CFormat("%.1f", double(volume) / time));
}

// Accepts a whole number from lo to hi, both included. On failure it shows the message, selects
// the text for retyping and leaves *value untouched, so the caller just returns.
bool TDTPAEditRenoDataDlg::TakeInt(QLineEdit* edit, int lo, int hi, const QString& what, int* value) {
    // An empty height or weight is an unknown one: 0, as the study header keeps it.
    const QString text = edit->text().trimmed();
    // Empty text passes as 0 only where 0 is the lower limit; for the last frame it goes on to
    // toInt, which fails.
    bool ok = text.isEmpty() && lo == 0;
    int v = 0;
    if (!ok) v = QLocale::c().toInt(text, &ok);
    if (ok && v >= lo && v <= hi) {
        *value = v;
        return true;
    }
    ShowMessage(QStringLiteral("%1 must be a whole number from %2 to %3").arg(what).arg(lo).arg(hi));
    edit->setFocus();
    edit->selectAll();
    return false;
}

void TDTPAEditRenoDataDlg::Ok() {
    // Every number is checked before anything is stored.
    int height = 0, weight = 0, lastFrame = 0;
    if (!TakeInt(DTPAEditRenoDataHeightEdit, 0, kMaxHeaderNumber, QStringLiteral("Height (cm)"), &height)) return;
    if (!TakeInt(DTPAEditRenoDataWeightEdit, 0, kMaxHeaderNumber, QStringLiteral("Weight (kg)"), &weight)) return;
    bool ok = true;
    const QString diuresisText = DTPAEditRenoDataDiuresisEdit->text().trimmed();
    // Empty text counts as 0, and ok keeps its initial true because no conversion takes place.
    const double diuresis = diuresisText.isEmpty() ? 0.0 : QLocale::c().toDouble(diuresisText, &ok);
    // The isfinite test is needed because a NaN would pass both range comparisons.
    if (!ok || !std::isfinite(diuresis) || diuresis < 0.0 || diuresis > 1e6) {
        ShowMessage(QStringLiteral("Diuresis must be a number of 0 ml/min or more"));
        DTPAEditRenoDataDiuresisEdit->setFocus();
        DTPAEditRenoDataDiuresisEdit->selectAll();
        return;
    }
    // The first kRenoPhase1Frames frames cannot be the end of the study; at least one more must
    // follow.
    if (!TakeInt(DTPAEditRenoDataLastImageEdit, kRenoPhase1Frames + 1, LastFrameMax(), QStringLiteral("Last frame"),
                 &lastFrame))
        return;

    // Working on a copy carries over the values not edited here and leaves *data_ intact if the
    // header write fails.
    studydataparam d = *data_;
    d.height = height;
    d.weight = weight;
    d.diuresis = float(diuresis);
    d.extraText4 = DTPAEditRenoDataInitialsEdit->text().left(kSignChars);
    QCheckBox* presentChecks[2] = {DTPAEditRenoDataRightKidneyCheck, DTPAEditRenoDataLeftKidneyCheck};
    for (int k = 0; k < 2; ++k) {
        int32_t& word = d.kidneyWord[size_t(k)];
        // Just the present bit changes. The report bits below are still taken from the boxes of a
        // disabled group, so those choices are kept for an absent kidney.
        word = presentChecks[k]->isChecked() ? (word | kPresent) : (word & ~kPresent);
        // A set report bit hides the result: the bits of unchecked boxes are set.
        for (int b = 0; b < 4; ++b) {
            const int32_t bit = kFirstReportBit << b;
            // A present kidney with just the pelvic MTT box unchecked turns the word 0x1 into
            // 0x80001.
            word = ReportChecks[size_t(k)][size_t(b)]->isChecked() ? (word & ~bit) : (word | bit);
        }
    }
    QCheckBox* corrections[3] = {DTPAEditRenoDataFPBgCorrRightCheck, DTPAEditRenoDataFPBgCorrLeftCheck,
                                 DTPAEditRenoDataFPLungCorrCheck};
    for (int b = 0; b < 3; ++b) {
        const uint8_t bit = uint8_t(1 << b);
        // The bit operations promote to int, hence the casts back to the 8-bit type.
        d.corrFlags = corrections[b]->isChecked() ? uint8_t(d.corrFlags & ~bit) : uint8_t(d.corrFlags | bit);
    }
    d.lastFrame = lastFrame;

    studyinfodata info = info_;
    // The casts lose nothing, since TakeInt has limited both values to kMaxHeaderNumber.
    info.patientheight = int16_t(height);
    info.patientweight = int16_t(weight);
    // Built from d, because *data_ still holds the old values at this point.
    info.comment = RenoStudyDataComment(d);
    // The header first: when it cannot be written the dialog stays open and nothing has changed.
    if (header_ && !header_->WriteStudyData(info)) {
        ShowMessage(QStringLiteral("The study header could not be written"));
        return;
    }
    info_ = info;
    *data_ = d;
    // The register gets the value as text with one decimal, and not before the new data is in
    // place.
    if (registers_) registers_->PutSPRegister(46, CFormat("%.1f", double(d.diuresis)));
    accept();
}

void TDTPAEditRenoDataDlg::Cancel() { reject(); }

// During a replay the key is first offered to the protocol host. If the host takes it as a stop,
// it must not reach QDialog, where Escape would reject the dialog and Enter would press the
// default button.
void TDTPAEditRenoDataDlg::keyPressEvent(QKeyEvent* event) {
    if (ProtocolReplaying() && ThisProces() && ThisProces()->CheckStopProtocol(event->key(), event->modifiers())) return;
    QDialog::keyPressEvent(event);
}

}  // namespace scint
