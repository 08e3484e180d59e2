/*
 * Collects image names, operation and constants in a modal form and passes them to CreateImage,
 * which does the computing. In a replay the constructor reads the recorded lines and creates the
 * result at once. Otherwise each show event runs FormShow, which refills the lists, and the radio
 * buttons then keep operation_ and the kind of list offered for image 2 in step. Ok gathers the
 * fields, and closes only after a result was written; while a protocol is recorded it also adds
 * the step's lines to it.
 */
#include "imaging/imagearithmeticdlg.h"

#include "platform/numbers.h"
#include "protocol/protocolstate.h"
#include "quantitation/studydatasets.h"
#include "store/datasetfile.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace scint {

namespace {

// The radio buttons in the order of kArithmeticCodes.
const char* const kCaptions[kArithmeticOperations] = {
    "Image=A*Image1 + B*Image2 + C",      "Image=A*Image1*Image2 + C",      "Image=A*Image1/Image2 + C",
    "Image=A*Log(B*Image1  + C)",         "Image=A*Exp(B*Image1) + C",      "Image=Image1( 1/2 size )",
    "Image=Image1( ROI included )",       "Image=Image1( ROI excluded )",   "Image=Image1( rot. A degrees )",
    "Image=Image1( mirrored around y-axis )", "Image=Geomean(Image1,Image2)"};

// Finds the button for an operation code. Codes 0 to 9 equal their index, but the geometric mean,
// code 15, sits at index 10, so a code must not be used as an index directly. An unknown code such
// as 12 gives -1, which FormShow turns into add/subtract.
int IndexOfCode(int code) {
    for (int i = 0; i < kArithmeticOperations; ++i)
        if (kArithmeticCodes[i] == code) return i;
    return -1;
}

}  // namespace

// Builds the widgets but leaves the lists empty and no operation checked; FormShow does that once
// the dialog is shown.
TImageArithmeticDlg::TImageArithmeticDlg(QWidget* owner, const QList<int>& types, int operation)
    : ProtocolLockedDialog(owner), types_(types), operation_(operation) {
    setObjectName(QStringLiteral("ImageArithmeticDlg"));
    setWindowTitle(QStringLiteral("Image arithmetic"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(640, 475);

    auto* form = new QFormLayout;
    ImageArithmeticImage1Combo = new QComboBox(this);
    ImageArithmeticImage1Combo->setObjectName(QStringLiteral("ImageArithmeticImage1Combo"));
    ImageArithmeticImage2Combo = new QComboBox(this);
    ImageArithmeticImage2Combo->setObjectName(QStringLiteral("ImageArithmeticImage2Combo"));
    ImageArithmeticNewImageEdit = new QLineEdit(this);
    ImageArithmeticNewImageEdit->setObjectName(QStringLiteral("ImageArithmeticNewImageEdit"));
    ImageArithmeticNewImageEdit->setMaxLength(16);
    form->addRow(QStringLiteral("Image 1:"), ImageArithmeticImage1Combo);
    form->addRow(QStringLiteral("Image 2:"), ImageArithmeticImage2Combo);
    form->addRow(QStringLiteral("New dataset name:"), ImageArithmeticNewImageEdit);
    // Addresses of the member pointers, so that one loop can create the three fields and name them
    // after their letters.
    QLineEdit** edits[3] = {&ImageArithmeticAEdit, &ImageArithmeticBEdit, &ImageArithmeticCEdit};
    const char* letters = "ABC";
    for (int i = 0; i < 3; ++i) {
        *edits[i] = new QLineEdit(this);
        (*edits[i])->setObjectName(QStringLiteral("ImageArithmetic%1Edit").arg(QLatin1Char(letters[i])));
        form->addRow(QStringLiteral("Constant %1:").arg(QLatin1Char(letters[i])), *edits[i]);
    }
    ImageArithmeticTransformGroup = new QGroupBox(QStringLiteral("Image manipulation"), this);
    ImageArithmeticTransformGroup->setObjectName(QStringLiteral("ImageArithmeticTransformGroup"));
    auto* radios = new QVBoxLayout(ImageArithmeticTransformGroup);
    for (int i = 0; i < kArithmeticOperations; ++i) {
        RadioButton[i] = new QRadioButton(QLatin1String(kCaptions[i]), ImageArithmeticTransformGroup);
        RadioButton[i]->setObjectName(QStringLiteral("RadioButton%1").arg(i + 1));
        radios->addWidget(RadioButton[i]);
        // A change of operation toggles two buttons, the old one off and the new one on. Only the
        // one going on is followed, so each change is handled once.
        connect(RadioButton[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on) ChangeTransformation(i);
        });
    }
    ImageArithmeticOkButton = new QPushButton(QStringLiteral("Ok"), this);
    ImageArithmeticOkButton->setObjectName(QStringLiteral("ImageArithmeticOkButton"));
    ImageArithmeticOkButton->setDefault(true);
    ImageArithmeticCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    ImageArithmeticCancelButton->setObjectName(QStringLiteral("ImageArithmeticCancelButton"));
    // Without this, Cancel would become the default button when it has the focus, and Enter would
    // no longer mean Ok.
    ImageArithmeticCancelButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ImageArithmeticOkButton);
    buttons->addWidget(ImageArithmeticCancelButton);
    auto* top = new QHBoxLayout;
    top->addLayout(form, 1);
    top->addWidget(ImageArithmeticTransformGroup);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addStretch();
    layout->addLayout(buttons);
    connect(ImageArithmeticOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(ImageArithmeticCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });

    // The operation comes from the caller, not from the recorded lines. created_ stays false when
    // the lines could not be read or CreateImage refused, which is how the caller learns of it
    // through Created().
    if (ProtocolReplaying()) {
        ArithmeticArgs args;
        if (args.Replay()) created_ = CreateImage(this, operation_, args, &constants_) >= 0;
    }
}

bool TImageArithmeticDlg::Locked() const { return ProtocolRecording(); }

void TImageArithmeticDlg::showEvent(QShowEvent* e) {
    ProtocolLockedDialog::showEvent(e);
    FormShow();
}

// The order matters: the image 2 list is loaded before the button is checked, so that the
// ChangeTransformation this triggers finds roilist_ already right and does not load the list a
// second time.
void TImageArithmeticDlg::FormShow() {
    ImageArithmeticImage1Combo->clear();
    ImageArithmeticImage1Combo->addItems(StudyDatasetNames(types_));
    ImageArithmeticImage1Combo->setCurrentIndex(0);
    int index = IndexOfCode(operation_);
    if (index < 0) {
        index = 0;
        operation_ = kImageAddSubtract;
    }
    LoadImage2List(IsMaskOperation(operation_));
    RadioButton[index]->setChecked(true);
    // Written without decimals: the initial constants 1, 0, 0 appear as "1", "0" and "0".
    ImageArithmeticAEdit->setText(CFormat("%.0f", double(constants_.A)));
    ImageArithmeticBEdit->setText(CFormat("%.0f", double(constants_.B)));
    ImageArithmeticCEdit->setText(CFormat("%.0f", double(constants_.C)));
    ImageArithmeticCancelButton->setEnabled(!ProtocolRecording());
}

// Refills the list and notes its kind in roilist_. The blank item comes first and is selected, so
// an image operation starts without image 2; the ROI list has no blank, so a mask starts with the
// first ROI.
void TImageArithmeticDlg::LoadImage2List(bool rois) {
    roilist_ = rois;
    ImageArithmeticImage2Combo->clear();
    if (rois) {
        ImageArithmeticImage2Combo->addItems(StudyDatasetNames({DatasetTypeCode::ROI}));
    } else {
        ImageArithmeticImage2Combo->addItem(QStringLiteral(" "));
        ImageArithmeticImage2Combo->addItems(StudyDatasetNames(kImageDatasetTypes));
    }
    ImageArithmeticImage2Combo->setCurrentIndex(0);
}

// Reloads image 2's list only when the operation crosses between masks and the others. Going from
// add to multiply keeps the chosen image 2, while going from add to "ROI included" replaces the
// list and its selection.
void TImageArithmeticDlg::ChangeTransformation(int index) {
    if (index < 0 || index >= kArithmeticOperations) return;
    operation_ = kArithmeticCodes[index];
    const bool mask = IsMaskOperation(operation_);
    if (mask != roilist_) LoadImage2List(mask);
}

// Falls back to index 0, add/subtract, when no button is checked.
int TImageArithmeticDlg::SelectedIndex() const {
    for (int i = 0; i < kArithmeticOperations; ++i)
        if (RadioButton[i]->isChecked()) return i;
    return 0;
}

void TImageArithmeticDlg::Ok() {
    operation_ = kArithmeticCodes[SelectedIndex()];
    ArithmeticArgs args;
    args.image1 = ImageArithmeticImage1Combo->currentText();
    args.image2 = ImageArithmeticImage2Combo->currentText();
    // The blank item stands for no image 2, which ArithmeticArgs expresses as an empty name.
    if (args.image2 == QLatin1String(" ")) args.image2.clear();
    args.newname = ImageArithmeticNewImageEdit->text();
    // Without a new name nothing happens and the dialog stays open.
    if (args.newname.isEmpty()) return;
    args.textA = ImageArithmeticAEdit->text();
    args.textB = ImageArithmeticBEdit->text();
    args.textC = ImageArithmeticCEdit->text();
    if (CreateImage(this, operation_, args, &constants_) < 0) return;
    created_ = true;
    // Recorded only after the result was written, so a refused attempt leaves no lines in the
    // protocol.
    if (ProtocolRecording())
        for (const QString& line : args.Lines()) RecordProtocolLine(line);
    accept();
}

// Tests for recording itself, so a call that does not come from the disabled button is ignored
// too.
void TImageArithmeticDlg::Cancel() {
    if (!ProtocolRecording()) reject();
}

}  // namespace scint
