/*
 * Lets the user edit a private copy of an image's markers and writes it back only on Ok. Drawing
 * has two stages: Render rebuilds the frame through the dialog's levels with the ROI contours,
 * then Compose paints the markers over a copy of it. A level change runs both, a changed marker
 * only the second. Left clicks use the colour last set by ChangeColor, which the combo box drives
 * once FormShow has filled it.
 */
#include "imaging/addmarkersdlg.h"

#include "display/image.h"
#include "store/config.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace scint {

namespace {

const QSize kMarkersDesignedSize(340, 389);
constexpr int kStartColor = 8;  // white, the ninth colour name

}  // namespace

TAddMarkersDlg::TAddMarkersDlg(QWidget* owner, Image* image, ProcessingHost* host)
    : ViewerDialog(owner, host, true), image_(image), markers_(MarkerTable::Of(*image)) {
    setObjectName(QStringLiteral("AddMarkersDlg"));
    setWindowTitle(QStringLiteral("Add markers"));
    // The view starts at the image's own levels. They are set before the colour bar is built on
    // the address of window_, which the bar and Render then share. An image maximum of 0 becomes
    // 1.
    window_.upper = image->upperlevel;
    window_.lower = image->lowerlevel;
    window_.maximum = std::max(image->GetImageMax(), 1);

    AddMarkersImagePanel = new RoiImagePanel(this);
    AddMarkersImagePanel->setObjectName(QStringLiteral("AddMarkersImagePanel"));
    AddMarkersImagePanel->onPress = [this](Qt::MouseButton b, Qt::MouseButtons, QPoint p) {
        AddMarkersImagePanelMouseDown(b, p);
    };
    AddMarkersImagePanel->onMove = [this](Qt::MouseButtons, QPoint p) { AddMarkersImagePanelMouseMove(p); };

    // The levels of the dialog's own view; the image keeps its window.
    AddMarkersColorbar = WindowColorBar(this, "AddMarkersColorbar", 256, image->colormap, &window_, [this] { Render(); });

    AddMarkersColorCombo = new QComboBox(this);
    AddMarkersColorCombo->setObjectName(QStringLiteral("AddMarkersColorCombo"));
    connect(AddMarkersColorCombo, &QComboBox::currentIndexChanged, this, [this](int i) { ChangeColor(i); });
    AddMarkersOkButton = new QPushButton(QStringLiteral("Ok"), this);
    AddMarkersOkButton->setObjectName(QStringLiteral("AddMarkersOkButton"));
    // A QDialog would otherwise let the Enter key press an auto-default button, ending the dialog
    // unasked.
    AddMarkersOkButton->setAutoDefault(false);
    AddMarkersCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    AddMarkersCancelButton->setObjectName(QStringLiteral("AddMarkersCancelButton"));
    AddMarkersCancelButton->setAutoDefault(false);
    connect(AddMarkersOkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(AddMarkersCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
    SetExitButton(AddMarkersCancelButton);

    auto* middle = new QHBoxLayout;
    middle->addWidget(AddMarkersColorbar, 0, Qt::AlignTop);
    middle->addWidget(AddMarkersImagePanel, 0, Qt::AlignTop);
    middle->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Color:"), this));
    bottom->addWidget(AddMarkersColorCombo);
    bottom->addStretch();
    bottom->addWidget(AddMarkersOkButton);
    bottom->addWidget(AddMarkersCancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(middle);
    layout->addLayout(bottom);

    Render();
    sizeMemory_.RestoreAbove(this, settings().PrivateIniFilename, QStringLiteral("AddMarkers"), kMarkersDesignedSize,
                             sizeHint());
}

TAddMarkersDlg::~TAddMarkersDlg() = default;

void TAddMarkersDlg::showEvent(QShowEvent* e) {
    ViewerDialog::showEvent(e);
    FormShow();
}

void TAddMarkersDlg::FormShow() {
    UpdateExitButton();
    // The exit button is updated on each show, but the list is filled only once, so showing the
    // dialog again keeps the chosen colour.
    if (shown_) return;
    shown_ = true;
    const QStringList names = ColorNames();
    {
        // Filling an empty combo box selects entry 0 and would signal it, running ChangeColor for
        // a colour nobody chose.
        const QSignalBlocker block(AddMarkersColorCombo);
        AddMarkersColorCombo->clear();
        AddMarkersColorCombo->addItems(names);
    }
    // The index moves from 0 to 8 with signals on again, so this runs ChangeColor and sets color_.
    if (names.size() > kStartColor) AddMarkersColorCombo->setCurrentIndex(kStartColor);
}

void TAddMarkersDlg::ChangeColor(int item) {
    // Qt reports -1 when the combo box has no current item; the last colour then stays.
    if (item < 0) return;
    color_ = ColorIndexOfName(AddMarkersColorCombo->itemText(item), kStartColor);
}

void TAddMarkersDlg::Render() {
    frame_ = RenderFrame(image_, window_.upper, window_.lower);
    image_->ShowROIs(&frame_);
    Compose();
}

void TAddMarkersDlg::Compose() {
    // Starting from the marker-free frame makes removed markers vanish without a new rendering.
    // Painting detaches bitmap_ from the shared pixels, so frame_ stays unmarked.
    bitmap_ = frame_;
    {
        // The inner block ends the painter before the panel gets the bitmap.
        QPainter p(&bitmap_);
        for (int i = 0; i < markers_.count; ++i) {
            const ImageMarker& m = markers_.entries[size_t(i)];
            PaintMarker(p, m.x, m.y, m.color);
        }
    }
    AddMarkersImagePanel->SetBitmap(&bitmap_);
}

void TAddMarkersDlg::AddMarkersImagePanelMouseDown(Qt::MouseButton button, QPoint p) {
    bool changed = false;
    if (button == Qt::LeftButton)
        changed = markers_.Add(p.x(), p.y(), color_, image_->imwidth, image_->imheight);
    else if (button == Qt::RightButton)
        changed = markers_.RemoveNear(p.x(), p.y()) > 0;
    // A click that adds or removes nothing causes no redraw.
    if (changed) Compose();
}

void TAddMarkersDlg::AddMarkersImagePanelMouseMove(QPoint p) { setWindowTitle(PositionText(p.x(), p.y())); }

void TAddMarkersDlg::Ok() {
    // The markers must reach the image before Show.
    markers_.ApplyTo(*image_);
    image_->Show();
    okpressed_ = true;
    accept();
}

void TAddMarkersDlg::Cancel() {
    if (!Locked()) reject();
}

}  // namespace scint
