/*
 * Builds a new curve dataset from one or two stored ones, driven by the user or by a protocol
 * being replayed. Both paths fill the same text members and then call CreateCurve, which resolves
 * the constants, reads and checks the inputs and writes the result. Interactively, FormShow fills
 * the widgets and Ok copies them back; in a replay the constructor reads the members from the
 * protocol. The lines Ok records and those the constructor reads must stay the same six in the
 * same order.
 */
#include "quantitation/curvearithmeticdlg.h"

#include "admin/createdatasetdlg.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "quantitation/curves.h"
#include "quantitation/studydatasets.h"
#include "store/current.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace scint {

namespace {

// The position in this array is the operation number: it selects the radio button, is stored in
// operation_ and is passed to Curves, so entries can't be reordered on their own.
const char* const kCaptions[6] = {"Curve=A*Curve1 + B*Curve2 + C", "Curve=A*Curve1*Curve2 + C",
                                  "Curve=A*Curve1/Curve2 + C",     "Curve=A*LOG(B*Curve1  + C)",
                                  "Curve=A*EXP(B*Curve1) + C",      "Curve=A*SQRT(Curve1*Curve2) + C"};

}  // namespace

TCurveArithmeticDlg::TCurveArithmeticDlg(QWidget* owner, const QList<int>& types, int operation)
    : ProtocolLockedDialog(owner), types_(types), operation_(operation) {
    setObjectName(QStringLiteral("CurveArithmeticDlg"));
    setWindowTitle(QStringLiteral("Curve arithmetic"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(691, 414);
    auto* form = new QFormLayout;
    CurveArithmeticCurve1Combo = new QComboBox(this);
    CurveArithmeticCurve1Combo->setObjectName(QStringLiteral("CurveArithmeticCurve1Combo"));
    CurveArithmeticCurve2Combo = new QComboBox(this);
    CurveArithmeticCurve2Combo->setObjectName(QStringLiteral("CurveArithmeticCurve2Combo"));
    CurveArithmeticNewCurveEdit = new QLineEdit(this);
    CurveArithmeticNewCurveEdit->setObjectName(QStringLiteral("CurveArithmeticNewCurveEdit"));
    CurveArithmeticNewCurveEdit->setMaxLength(16);
    form->addRow(QStringLiteral("Curve 1:"), CurveArithmeticCurve1Combo);
    form->addRow(QStringLiteral("Curve 2:"), CurveArithmeticCurve2Combo);
    form->addRow(QStringLiteral("New curve name:"), CurveArithmeticNewCurveEdit);
    // Addresses of the member pointers, so that one loop can create the three edits and store each
    // in its own member.
    QLineEdit** consts[3] = {&CurveArithmeticConstAEdit, &CurveArithmeticConstBEdit, &CurveArithmeticConstCEdit};
    const char* letters = "ABC";
    for (int i = 0; i < 3; ++i) {
        *consts[i] = new QLineEdit(this);
        (*consts[i])->setObjectName(QStringLiteral("CurveArithmeticConst%1Edit").arg(QLatin1Char(letters[i])));
        auto* row = new QHBoxLayout;
        row->addWidget(*consts[i]);
        row->addWidget(new QLabel(QStringLiteral("(Or reg. nbr.)"), this));
        form->addRow(QStringLiteral("Constant %1:").arg(QLatin1Char(letters[i])), row);
    }
    auto* group = new QGroupBox(QStringLiteral("Curve transformation"), this);
    auto* radios = new QVBoxLayout(group);
    for (int i = 0; i < 6; ++i) {
        CurveArithmeticCurvTransRadioButton[i] = new QRadioButton(QLatin1String(kCaptions[i]), group);
        CurveArithmeticCurvTransRadioButton[i]->setObjectName(QStringLiteral("CurveArithmeticCurvTransRadioButton%1").arg(i + 1));
        radios->addWidget(CurveArithmeticCurvTransRadioButton[i]);
    }
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Without this, Cancel would become the default button when it has the focus, and Enter would
    // press it instead of Ok.
    CancelButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* top = new QHBoxLayout;
    top->addLayout(form, 1);
    top->addWidget(group);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addStretch();
    layout->addLayout(buttons);
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    // The widgets exist by now but are not read here. The operation is the constructor's argument,
    // since the recorded lines don't hold it; a failed read leaves replayresult_ at -1.
    if (ProtocolReplaying()) {
        QString* lines[6] = {&curve1_, &curve2_, &newname_, &textA_, &textB_, &textC_};
        for (QString* line : lines)
            if (!ReadProtocolText(line))
                return;  // the replay has been stopped
        // Ok records a missing second curve as "-"; it is turned back into the empty name that
        // CreateCurve skips.
        if (curve2_ == QLatin1String("-"))
            curve2_.clear();
        replayresult_ = CreateCurve();
    }
}

bool TCurveArithmeticDlg::Locked() const { return ProtocolRecording(); }

void TCurveArithmeticDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

// Runs at every show event, so the dataset list is read afresh and both selections and the
// constants are reset to the members' values.
void TCurveArithmeticDlg::FormShow() {
    names_ = StudyDatasetNames(types_);
    CurveArithmeticCurve1Combo->clear();
    CurveArithmeticCurve2Combo->clear();
    // A single blank stands for "no second curve" and is the preselected entry; Ok compares with
    // exactly this text. Curve 1 has no such entry.
    CurveArithmeticCurve2Combo->addItem(QStringLiteral(" "));
    CurveArithmeticCurve1Combo->addItems(names_);
    CurveArithmeticCurve2Combo->addItems(names_);
    CurveArithmeticCurve1Combo->setCurrentIndex(0);
    CurveArithmeticCurve2Combo->setCurrentIndex(0);
    // An operation outside 0 to 5 would index past the six buttons, so 7, for instance, selects
    // the first one.
    const int op = operation_ >= 0 && operation_ <= 5 ? operation_ : 0;
    CurveArithmeticCurvTransRadioButton[op]->setChecked(true);
    CurveArithmeticConstAEdit->setText(CFormat("%.0f", double(A_)));
    CurveArithmeticConstBEdit->setText(CFormat("%.0f", double(B_)));
    CurveArithmeticConstCEdit->setText(CFormat("%.0f", double(C_)));
    CancelButton->setEnabled(!ProtocolRecording());
}

void TCurveArithmeticDlg::Ok() {
    for (int i = 0; i < 6; ++i)
        if (CurveArithmeticCurvTransRadioButton[i]->isChecked()) {
            operation_ = i;
            break;
        }
    curve1_ = CurveArithmeticCurve1Combo->currentText();
    curve2_ = CurveArithmeticCurve2Combo->currentText();
    if (curve2_ == QLatin1String(" "))
        curve2_.clear();
    newname_ = CurveArithmeticNewCurveEdit->text();
    // With no name the dialog stays open, and nothing is written or recorded.
    if (newname_.isEmpty())
        return;
    textA_ = CurveArithmeticConstAEdit->text();
    textB_ = CurveArithmeticConstBEdit->text();
    textC_ = CurveArithmeticConstCEdit->text();
    if (CreateCurve() < 0)
        return;
    // Recorded only after CreateCurve has succeeded, so a failed attempt leaves no lines in the
    // protocol. The constants are recorded as typed, so a register reference is resolved again at
    // each replay.
    if (ProtocolRecording()) {
        for (const QString& line : {curve1_, curve2_.isEmpty() ? QStringLiteral("-") : curve2_, newname_, textA_, textB_, textC_})
            RecordProtocolLine(line);
    }
    accept();
}

void TCurveArithmeticDlg::Cancel() {
    // Backs up the disabled button: while recording, the dialog can't be left this way.
    if (!ProtocolRecording())
        reject();
}

// Works from the members alone, never from the widgets, which is what lets the constructor call it
// during a replay. Ok keeps the dialog open on -1.
int TCurveArithmeticDlg::CreateCurve() {
    TakeRegisterConstant(textA_, &A_, Scratchpad());
    TakeRegisterConstant(textB_, &B_, Scratchpad());
    TakeRegisterConstant(textC_, &C_, Scratchpad());
    if (newname_.isEmpty() || curve1_.isEmpty())
        return -1;
    if (IsOwnInput(newname_, {curve1_, curve2_}))
        return -1;
    // Curve 1 is always at index 0 and curve 2, if given, at index 1; the calls on Curves below
    // refer to the operands by these indexes.
    QStringList files;
    for (const QString& name : {curve1_, curve2_}) {
        if (name.isEmpty())
            continue;
        const QString path = ExistingDatasetPath(name);
        if (path.isEmpty())
            return -1;
        files << path;
    }
    QString error;
    Curves curves(files);
    bool ok = curves.ok() && curves.ReadAll(&error);
    // If the files could not be opened, ReadAll was not called and error is still empty, so the
    // text comes from the object itself.
    if (!curves.ok())
        error = curves.errorText();
    // -1 tells Curves that there is no second operand; whether the operation can do without one is
    // left to CheckOperands.
    const int second = files.size() > 1 ? 1 : -1;
    ok = ok && curves.CheckOperands(0, second, operation_, &error);
    if (ok) {
        StagedDataset file;
        // A copy, because the create dialog gets a pointer to it and may change it; the code below
        // uses this name, while newname_ stays as entered for the recording.
        QString name = newname_;
        {
            // The inner block destroys the dialog before the staged file is examined and written.
            TCreateDatasetDlg create(this, &name, DatasetTypeCode::Curve, 3, &file);
        }
        if (file.isOpen()) {
            // The commit is reached only when CreateNew succeeded, so a half-written curve is not
            // committed.
            ok = curves.CreateNew(file.fd(), name, 0, second, A_, B_, C_, operation_, &error) &&
                 Dataset(CurrentBackend()).CommitDataset(&file);
            // CommitDataset is given no error string, so its failure would otherwise show an empty
            // message.
            if (!ok && error.isEmpty()) error = QStringLiteral("Unable to write dataset %1").arg(name);
            created_ = ok;
        }
    }
    if (!ok) {
        ShowMessage(error);
        // Later protocol steps may need the curve that was not made, so the replay ends here.
        if (ProtocolReplaying())
            StopRunningProtocol();
        return -1;
    }
    return 0;
}

}  // namespace scint
