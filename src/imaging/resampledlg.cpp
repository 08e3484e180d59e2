/*
 * Collects the settings for resampling a slice stack in a dialog, has the new dataset written and
 * records the step in the protocol. Each time the dialog is shown, the two width fields are filled
 * from the source image. Ok fills one argument record, either from the widgets or, during a
 * replay, from the recorded lines, and from there on both ways are the same. Only after the
 * dataset has been written is the step recorded and the dialog closed; every failure before that
 * leaves it open with nothing recorded.
 */
#include "imaging/resampledlg.h"

#include "display/image.h"
#include "platform/numbers.h"
#include "protocol/protocolstate.h"

#include <QButtonGroup>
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

// The group box is the parent of each button, and Qt makes radio buttons with the same parent
// exclude one another, so size, plane and direction are chosen independently. The object name is
// set from the same text as the member that holds the button.
QRadioButton* Radio(QWidget* group, QVBoxLayout* layout, const char* name, const char* text) {
    auto* r = new QRadioButton(QLatin1String(text), group);
    r->setObjectName(QLatin1String(name));
    layout->addWidget(r);
    return r;
}

}  // namespace

// Plane and direction start with a checked radio; the sizes start with none, which Ok reads as
// code 0. The widgets are children of the dialog or of its group boxes and are deleted with it,
// while the image stays the caller's and must outlive the dialog.
TReSampleImageDlg::TReSampleImageDlg(QWidget* owner, Image* image, const QString& source)
    : QDialog(owner), image_(image), source_(source) {
    setObjectName(QStringLiteral("ReSampleImageDlg"));
    setWindowTitle(QStringLiteral("Resample image"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    ReSampleImageNewPixelWidthEdit = new QLineEdit(this);
    ReSampleImageNewPixelWidthEdit->setObjectName(QStringLiteral("ReSampleImageNewPixelWidthEdit"));
    ReSampleImageSliceWidthEdit = new QLineEdit(this);
    ReSampleImageSliceWidthEdit->setObjectName(QStringLiteral("ReSampleImageSliceWidthEdit"));
    ReSampleImageDatasetNameEdit = new QLineEdit(this);
    ReSampleImageDatasetNameEdit->setObjectName(QStringLiteral("ReSampleImageDatasetNameEdit"));
    ReSampleImageDatasetNameEdit->setMaxLength(16);

    auto* size = new QGroupBox(QStringLiteral("Image size"), this);
    size->setObjectName(QStringLiteral("ReSampleImageNewSizeGroup"));
    auto* sizes = new QVBoxLayout(size);
    ReSampleImage128Radio = Radio(size, sizes, "ReSampleImage128Radio", "128 x 128");
    ReSampleImage256Radio = Radio(size, sizes, "ReSampleImage256Radio", "256 x 256");
    ReSampleImage384Radio = Radio(size, sizes, "ReSampleImage384Radio", "384 x 384");
    ReSampleImage512Radio = Radio(size, sizes, "ReSampleImage512Radio", "512 x 512");
    auto* plane = new QGroupBox(QStringLiteral("Slice plane"), this);
    plane->setObjectName(QStringLiteral("ReSampleImageSlicePlaneGroup"));
    auto* planes = new QVBoxLayout(plane);
    ReSampleImageTransversalRadio = Radio(plane, planes, "ReSampleImageTransversalRadio", "Transversal");
    ReSampleImageSagitalRadio = Radio(plane, planes, "ReSampleImageSagitalRadio", "Sagital");
    ReSampleImageCoronalRadio = Radio(plane, planes, "ReSampleImageCoronalRadio", "Coronal");
    ReSampleImageTransversalRadio->setChecked(true);
    auto* direction = new QGroupBox(QStringLiteral("Slice direction"), this);
    direction->setObjectName(QStringLiteral("ReSampleImageDirectionGroup"));
    auto* directions = new QVBoxLayout(direction);
    ReSampleImageTopDownRadio = Radio(direction, directions, "ReSampleImageTopDownRadio", "Top down");
    ReSampleImageBottumUpRadio = Radio(direction, directions, "ReSampleImageBottumUpRadio", "Bottum up");
    ReSampleImageTopDownRadio->setChecked(true);

    ReSampleImageOkButton = new QPushButton(QStringLiteral("Ok"), this);
    ReSampleImageOkButton->setObjectName(QStringLiteral("ReSampleImageOkButton"));
    ReSampleImageOkButton->setDefault(true);
    ReSampleImageCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    ReSampleImageCancelButton->setObjectName(QStringLiteral("ReSampleImageCancelButton"));
    // Without this, Enter would press Cancel while it has the focus; now Enter goes to the default
    // button, Ok.
    ReSampleImageCancelButton->setAutoDefault(false);

    auto* form = new QFormLayout;
    // The row has no parent here; the form layout takes ownership of it when addRow receives it.
    auto unit = [this](QLineEdit* edit) {
        auto* row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(new QLabel(QStringLiteral("(1/100 mm)"), this));
        return row;
    };
    form->addRow(QStringLiteral("New pixelwidth:"), unit(ReSampleImageNewPixelWidthEdit));
    form->addRow(QStringLiteral("Slice width:"), unit(ReSampleImageSliceWidthEdit));
    form->addRow(QStringLiteral("Dataset name:"), ReSampleImageDatasetNameEdit);
    auto* groups = new QHBoxLayout;
    groups->addWidget(size);
    groups->addWidget(plane);
    groups->addWidget(direction);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ReSampleImageOkButton);
    buttons->addWidget(ReSampleImageCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(groups);
    layout->addLayout(buttons);
    connect(ReSampleImageOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(ReSampleImageCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

// Runs on each show, so widths typed before the dialog was hidden are replaced by those of the
// image.
void TReSampleImageDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TReSampleImageDlg::FormShow() {
    if (!image_) return;
    // The conversion truncates, so 2.345 mm appears as 234, and accepting the field unchanged asks
    // for 2.34 mm.
    ReSampleImageNewPixelWidthEdit->setText(QString::number(int(image_->pixelwidth * 100)));
    ReSampleImageSliceWidthEdit->setText(QString::number(int(image_->slicethickness * 100)));
}

// Also called directly by the caller during a replay, when the widgets are not consulted at all.
void TReSampleImageDlg::Ok() {
    if (!image_) return;
    ResampleArgs args;
    if (ProtocolReplaying()) {
        // A stopped replay ends here, before anything is written.
        if (!args.Replay()) return;
    } else {
        args.newname = ReSampleImageDatasetNameEdit->text();
        if (args.newname.isEmpty()) return;
        const QRadioButton* sizes[] = {ReSampleImage128Radio, ReSampleImage256Radio, ReSampleImage384Radio, ReSampleImage512Radio};
        // The index is the size code, with N = 128 * (code + 1): the third radio gives code 2 and
        // 128 * 3 = 384. With no radio checked the code keeps its initial 0, a 128 matrix.
        for (int i = 0; i < 4; ++i)
            if (sizes[i]->isChecked()) args.sizecode = i;
        args.direction = ReSampleImageBottumUpRadio->isChecked() ? 1 : 0;
        args.plane = ReSampleImageSagitalRadio->isChecked() ? kResampleSagittal
                     : ReSampleImageCoronalRadio->isChecked() ? kResampleCoronal
                                                              : kResampleTransversal;
        // The fields hold 1/100 mm and the record holds mm, so 480 becomes 4.8. Widths of 0 or
        // less are not caught here but refused by ResampleImage.
        args.newp = CToFloat(ReSampleImageNewPixelWidthEdit->text()) / 100.0;
        args.news = CToFloat(ReSampleImageSliceWidthEdit->text()) / 100.0;
    }
    if (!ResampleImage(this, *image_, source_, args)) return;
    created_ = true;
    // Recorded after the write has succeeded, so a refused attempt leaves no lines in the
    // protocol. The dataset line that precedes these five is not among them.
    for (const QString& line : args.Lines()) RecordProtocolLine(line);
    accept();
}

void TReSampleImageDlg::Cancel() { reject(); }

}  // namespace scint
