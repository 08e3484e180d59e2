/*
 * Builds a dialog that collects three point positions, a matrix size, an image count, a collimator
 * and a name, and turns them into a synthetic projection dataset of the current study. Choosing a
 * collimator loads its data into collimator_, and Ok() takes the widths and the validity flag from
 * there, not from the two FWHM fields. Ok() then works in stages: parse and check the input, read
 * the study header, obtain a staged file, write it, commit it. Each stage runs only if the one
 * before succeeded, and a failure ends in one message while the dialog stays open.
 */
#include "tomography/osemtestdlg.h"

#include "admin/createdatasetdlg.h"
#include "platform/dialogparts.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "tomography/osemtestdata.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace scint {

namespace {

// The edit is created without a parent; it gets one when its layout is installed on a widget,
// which then owns it.
QLineEdit* Edit(const QString& name, const QString& text = {}) {
    auto* e = new QLineEdit(text);
    e->setObjectName(name);
    return e;
}

}  // namespace

TCreate3DOSEMtestDatasetDlg::TCreate3DOSEMtestDatasetDlg(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("Create3DOSEMtestDatasetDlg"));
    setWindowTitle(QStringLiteral("Create 3DOSEM test image dataset"));
    auto* main = new QVBoxLayout(this);
    auto* points = new QGroupBox(QStringLiteral("Point source positions"));
    auto* pg = new QGridLayout(points);
    // Positions are in pixels, so the same numbers mean another place at another matrix size:
    // column 24 lies 7.5 pixels of 0.625 cm (4.7 cm) from the centre at 64, but 39.5 pixels of
    // 0.3125 cm (12.3 cm) at 128.
    Create3DOSEMtestDatasetPoint1Edit = Edit(QStringLiteral("Create3DOSEMtestDatasetPoint1Edit"), QStringLiteral("24,30,20"));
    Create3DOSEMtestDatasetPoint2Edit = Edit(QStringLiteral("Create3DOSEMtestDatasetPoint2Edit"), QStringLiteral("38,26,30"));
    Create3DOSEMtestDatasetPoint3Edit = Edit(QStringLiteral("Create3DOSEMtestDatasetPoint3Edit"), QStringLiteral("30,40,40"));
    int row = 0;
    for (QLineEdit* e : {Create3DOSEMtestDatasetPoint1Edit, Create3DOSEMtestDatasetPoint2Edit, Create3DOSEMtestDatasetPoint3Edit}) {
        e->setToolTip(QStringLiteral("(x,y,z)"));
        pg->addWidget(new QLabel(QStringLiteral("Point source %1:").arg(row + 1)), row, 0);
        pg->addWidget(e, row++, 1);
    }
    main->addWidget(points);
    auto* size = new QGroupBox(QStringLiteral("Image size"));
    auto* sv = new QVBoxLayout(size);
    Create3DOSEMtestDataset64Radio = new QRadioButton(QStringLiteral("64 x 64"));
    Create3DOSEMtestDataset64Radio->setObjectName(QStringLiteral("Create3DOSEMtestDataset64Radio"));
    Create3DOSEMtestDataset128Radio = new QRadioButton(QStringLiteral("128 x 128"));
    Create3DOSEMtestDataset128Radio->setObjectName(QStringLiteral("Create3DOSEMtestDataset128Radio"));
    Create3DOSEMtestDataset256Radio = new QRadioButton(QStringLiteral("256 x 256"));
    Create3DOSEMtestDataset256Radio->setObjectName(QStringLiteral("Create3DOSEMtestDataset256Radio"));
    Create3DOSEMtestDataset64Radio->setChecked(true);
    // Sharing the group box as parent makes the radio buttons exclude one another, so no button
    // group is needed.
    for (QRadioButton* r : {Create3DOSEMtestDataset64Radio, Create3DOSEMtestDataset128Radio, Create3DOSEMtestDataset256Radio})
        sv->addWidget(r);
    main->addWidget(size);
    auto* g = new QGridLayout;
    Create3DOSEMtestDatasetNbrImagesEdit = Edit(QStringLiteral("Create3DOSEMtestDatasetNbrImagesEdit"), QStringLiteral("64"));
    Create3DOSEMtestDatasetCollimatorCombo = new QComboBox;
    Create3DOSEMtestDatasetCollimatorCombo->setObjectName(QStringLiteral("Create3DOSEMtestDatasetCollimatorCombo"));
    Create3DOSEMtestDatasetCollimatorCombo->addItems(CollimatorNames(IniFile(settings().PrivateIniFilename)));
    // Filling an empty combo box selects its first entry; -1 undoes that, so the user has to pick
    // a collimator deliberately.
    Create3DOSEMtestDatasetCollimatorCombo->setCurrentIndex(-1);
    Create3DOSEMtestDatasetFWHM0Edit = Edit(QStringLiteral("Create3DOSEMtestDatasetFWHM0Edit"));
    Create3DOSEMtestDatasetFWHM10Edit = Edit(QStringLiteral("Create3DOSEMtestDatasetFWHM10Edit"));
    // The widths are for display only: they follow the chosen collimator and cannot be typed.
    Create3DOSEMtestDatasetFWHM0Edit->setEnabled(false);
    Create3DOSEMtestDatasetFWHM10Edit->setEnabled(false);
    Create3DOSEMtestDatasetNameEdit = Edit(QStringLiteral("Create3DOSEMtestDatasetNameEdit"), QStringLiteral("3DOSEM test"));
    Create3DOSEMtestDatasetNameEdit->setMaxLength(15);
    const std::pair<const char*, QWidget*> rows[] = {{"Number of images:", Create3DOSEMtestDatasetNbrImagesEdit},
                                                     {"Collimator", Create3DOSEMtestDatasetCollimatorCombo},
                                                     {"FWHM0:", Create3DOSEMtestDatasetFWHM0Edit},
                                                     {"FWHM10:", Create3DOSEMtestDatasetFWHM10Edit},
                                                     {"Dataset name:", Create3DOSEMtestDatasetNameEdit}};
    row = 0;
    for (const auto& [label, w] : rows) {
        g->addWidget(new QLabel(QLatin1String(label)), row, 0);
        g->addWidget(w, row++, 1);
    }
    main->addLayout(g);
    Create3DOSEMtestDatasetOkButton = DialogButton(QStringLiteral("Ok"), this, QStringLiteral("Create3DOSEMtestDatasetOkButton"));
    Create3DOSEMtestDatasetExitButton = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("Create3DOSEMtestDatasetExitButton"));
    main->addLayout(ButtonRow(Create3DOSEMtestDatasetOkButton, Create3DOSEMtestDatasetExitButton));
    // Connected only after the combo box is filled and reset, so building the dialog does not
    // trigger a collimator read.
    connect(Create3DOSEMtestDatasetCollimatorCombo, &QComboBox::currentIndexChanged, this, [this] { GetCollimatorInfo(); });
    connect(Create3DOSEMtestDatasetOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(Create3DOSEMtestDatasetExitButton, &QPushButton::clicked, this, [this] { Exit(); });
}

void TCreate3DOSEMtestDatasetDlg::GetCollimatorInfo() {
    // Dropped before anything is read, so the previous collimator does not remain in use when the
    // selection is empty.
    collimator_ = Collimator{};
    if (Create3DOSEMtestDatasetCollimatorCombo->currentIndex() < 0) return;
    QString message;
    if (!ReadCollimator(IniFile(settings().PrivateIniFilename), Create3DOSEMtestDatasetCollimatorCombo->currentText(),
                        &collimator_, &message)) {
        ShowMessage(message);
        Create3DOSEMtestDatasetFWHM0Edit->clear();
        Create3DOSEMtestDatasetFWHM10Edit->clear();
        return;
    }
    // Rounding affects the display alone: a width of 0.1234 shows as 0.123, while Ok() passes on
    // the unrounded value.
    Create3DOSEMtestDatasetFWHM0Edit->setText(QString::asprintf("%0.3f", collimator_.fwhmAt0));
    Create3DOSEMtestDatasetFWHM10Edit->setText(QString::asprintf("%0.3f", collimator_.fwhmAt10));
}

bool TCreate3DOSEMtestDatasetDlg::Ok() {
    OSEMTestSettings s;
    QLineEdit* edits[] = {Create3DOSEMtestDatasetPoint1Edit, Create3DOSEMtestDatasetPoint2Edit, Create3DOSEMtestDatasetPoint3Edit};
    // Stops at the first position that does not parse, so the user sees one message at a time,
    // numbered from 1 like the labels.
    for (int i = 0; i < 3; ++i)
        if (!ParsePointSource(edits[i]->text(), &s.points[static_cast<size_t>(i)])) {
            ShowMessage(QStringLiteral("Point source %1 must be given as x,y,z (three whole numbers).").arg(i + 1));
            return false;
        }
    // 64 is the fallback when neither of the larger sizes is checked.
    s.matrix = Create3DOSEMtestDataset256Radio->isChecked() ? 256 : Create3DOSEMtestDataset128Radio->isChecked() ? 128 : 64;
    s.nbrImages = CToInt(Create3DOSEMtestDatasetNbrImagesEdit->text());
    s.fwhmAt0 = collimator_.fwhmAt0;
    s.fwhmAt10 = collimator_.fwhmAt10;
    s.collimator = collimator_.valid;
    QString message;
    QString name = Create3DOSEMtestDatasetNameEdit->text().trimmed();
    if (name.isEmpty()) message = QStringLiteral("The dataset needs a name.");
    // An empty message stands for "accepted" here: the check writes to it only on refusal, and a
    // missing name takes precedence over its findings.
    if (message.isEmpty()) CheckOSEMTestSettings(s, &message);
    if (!message.isEmpty()) {
        ShowMessage(message);
        return false;
    }
    // Override cursors stack, so this call must be matched by the restore below; a return added in
    // between would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    DatasetBlocks studyHeader;
    bool ok = false;
    {
        // The scope ends the use of the study header file before the new dataset is created; only
        // the blocks copied into studyHeader are needed later.
        Dataset ds(CurrentBackend());
        DatasetFile header;
        ok = ds.GetDataset(current().CurStudyID, kStudyHeaderName, &header) >= 0 && header.isOpen() &&
             ReadBlocks(header.fd(), &studyHeader);
        if (!ok) message = QStringLiteral("The study has no readable study header.");
    }
    if (ok) {
        StagedDataset file;
        {
            // The dialog is only constructed, never executed here, and is gone before writing
            // starts. Whether it delivered a file shows in file.isOpen(), and the name is passed
            // by pointer, so whatever it holds afterwards goes into the header.
            TCreateDatasetDlg dlg(this, &name, DatasetTypeCode::Tomographic, 3, &file);
        }
        // The order matters: the commit is reached only after the header, images and distance
        // table have been written completely.
        ok = file.isOpen() && Write3DOSEMTestDataset(file.fd(), studyHeader, name, s, &message) &&
             Dataset(CurrentBackend()).CommitDataset(&file);
        // A failed write has already set its own message; this one covers a file that was not
        // opened or a commit that failed.
        if (!ok && message.isEmpty()) message = QStringLiteral("The test dataset %1 could not be created.").arg(name);
    }
    QApplication::restoreOverrideCursor();
    if (!ok) ShowMessage(message);
    return ok;
}

// The result is Rejected even after datasets were created, so a caller cannot tell from it whether
// Ok() succeeded.
void TCreate3DOSEMtestDatasetDlg::Exit() { done(QDialog::Rejected); }

}  // namespace scint
