/*
 * Turns a set of projections into slices from one dialog and saves them as datasets. The
 * constructor loads the projections, and the first showing fills the controls from defaults, the
 * header and a replayed protocol. A run goes from ReadControls to a worker thread that fills
 * volume_; a timer shows finished slices meanwhile, and RunFinished stores the whole in slices_.
 * Browsing, reorientation and Save work from slices_ and from interpolated_, which is derived from
 * it and is emptied when a run starts. While busy_ is set, the browsing handlers and Save return
 * at once.
 */
#include "tomography/reconstructiondlg.h"

#include "admin/createdatasetdlg.h"
#include "display/image.h"
#include "display/imagemath.h"
#include "display/sourcefaults.h"
#include "platform/binio.h"
#include "platform/dialogparts.h"
#include "platform/ini.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "platform/parallel.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "store/config.h"
#include "store/current.h"
#include "tomography/fbp.h"
#include "tomography/osem2d.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <omp.h>
#include <unistd.h>

namespace scint {

namespace {

// ParamsToControls looks a zoom up by its text with two decimals, so the entries have to keep that
// form.
const char* const kZoomItems[] = {"1.00", "1.25", "1.33", "1.50", "1.66", "1.75", "2.00", "2.25", "2.50", "2.75", "3.00"};
constexpr QSize kDesignedSize(1065, 726);
// The place of the tab in the order of the addTab calls in BuildForm, counted from 0;
// OpenReorientationTab relies on the same place.
constexpr int kReorientationTab = 4;

QString F(const char* format, auto... values) { return QString::asprintf(format, values...); }

QLineEdit* Edit(QWidget* parent, const QString& name, bool readOnly = false) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(readOnly);
    e->setMaximumWidth(90);
    return e;
}

// Returns the widget it names, so that creating, naming and storing fit in one expression.
template <class T>
T* Named(T* w, const QString& name) {
    w->setObjectName(name);
    return w;
}

// A label and its control on one row of a grid.
void Row(QGridLayout* g, int row, const QString& label, QWidget* w) {
    g->addWidget(new QLabel(label), row, 0);
    g->addWidget(w, row, 1);
}

// The cursor shape for a drag handle.
void SetCursor(QWidget* w, Qt::CursorShape shape) {
    if (w->cursor().shape() != shape) w->setCursor(shape);
}

// Each cause leaves the same marks on the map, so the question names them all.
QString NoWallText(const NoWallFinding& f) {
    QString where;
    // A finding that counts as both is told as the outer rim; one that is neither adds no place to
    // the sentence.
    if (f.Rim()) where = f.emptyRim == 1 ? F(", all round the outermost ring") : F(", all round the outermost %d rings", f.emptyRim);
    else if (f.Band()) where = F(", in a band over %d of the %d rings", f.bandRings, f.ringsWithSectors);
    return F("%d of the %d sectors of the polar map found no wall", f.empty, f.sectors) + where +
           QStringLiteral(": the centre and axes may not lie in the ventricle's cavity, or the outline may not enclose it or "
                          "may reach past its base.");
}

}  // namespace

// ======================================================================== panel

ReconPanel::ReconPanel(QWidget* parent, const QString& name, int width, int height) : PaintBox(parent, name) {
    // A layout cannot stretch the panel, so mouse positions keep their fixed relation to the
    // 256-pixel picture drawn in it.
    setFixedSize(width, height);
}

// ======================================================================== construction

TImageReconstructionDlg::TImageReconstructionDlg(QWidget* owner, Image* projections, ProcessingHost* host)
    : QDialog(owner), projectionImage(projections), host_(host) {
    setObjectName(QStringLiteral("ImageReconstructionDlg"));
    setWindowTitle(QStringLiteral("Image reconstruction"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Comes first because the line centres, the outline and the preview frames below are sized
    // from the matrix. Refused projections leave their reason in error_, and the form is built all
    // the same.
    LoadProjections(projections);
    BuildForm();
    ImageReconstructionTimer = Named(new QTimer(this), QStringLiteral("ImageReconstructionTimer"));
    ImageReconstructionTimer->setInterval(20);
    connect(ImageReconstructionTimer, &QTimer::timeout, this, [this] { PollRun(); });
    // Starts the run of a replayed step once, half a second after FormShow. It passes itself as
    // the sender, and since it is not the test button this means a full reconstruction.
    ImageReconstructionProtocolTimer = Named(new QTimer(this), QStringLiteral("ImageReconstructionProtocolTimer"));
    ImageReconstructionProtocolTimer->setInterval(500);
    ImageReconstructionProtocolTimer->setSingleShot(true);
    connect(ImageReconstructionProtocolTimer, &QTimer::timeout, this,
            [this] { StartReconstruction(ImageReconstructionProtocolTimer); });
    CineTimer = Named(new QTimer(this), QStringLiteral("CineTimer"));
    CineTimer->setInterval(100);
    connect(CineTimer, &QTimer::timeout, this, [this] { CineTimerTimer(); });
    // The watcher reports through the event loop of the interface thread, so RunFinished can touch
    // controls and does not overlap with another handler.
    connect(&watcher_, &QFutureWatcher<bool>::finished, this, [this] { RunFinished(); });

    // The window of each panel starts at its frame's full maximum; panels are numbered from 1.
    for (int panel = 1; panel <= 8; ++panel) {
        upperPercent[panel] = 100;
        maxValue[panel] = 1;
        upper[panel] = 1;
    }
    // The axis lines start through the middle of the volume; the LV outline in its middle half.
    transCentreX = sagCentreX = corCentreX = imageWidth / 2;
    transCentreY = sagCentreY = corCentreY = imageHeight / 2;
    transRadius1 = transRadius2 = sagRadius1 = sagRadius2 = imageWidth / 4;
    // For a matrix 64 wide: centre column 32, radius 16 for the transversal and sagittal lines, 24
    // for the coronal one, which has just one arm.
    corRadius = imageWidth * 3 / 8;
    // Needs the centres and radii above and the V edits made by BuildForm.
    EndPositions();
    // The two columns come first, then the two rows: 16, 48, 16, 48 for a 64 x 64 matrix. The
    // reconstruction box in params_ is ordered differently, corner by corner.
    lvBox_ = {imageWidth / 2 - imageWidth / 4, imageWidth / 2 + imageWidth / 4, imageHeight / 2 - imageHeight / 4,
              imageHeight / 2 + imageHeight / 4};
    // UpdateReorientation writes through plain pointers into these frames, and PanelFrame refuses
    // one of another size, so they get their full size here.
    const size_t frame = static_cast<size_t>(imageWidth) * imageHeight;
    for (auto* v : {&outputFrame, &coronalPreview, &horizontalLongAxisFrame, &verticalLongAxisFrame, &shortAxisFrame})
        v->assign(frame, 0);

    sizeMemory_.RestoreAbove(this, settings().PrivateIniFilename, QStringLiteral("ImageReconstruction"), kDesignedSize,
                             sizeHint());
}

// The worker uses members of this object, so they must not go before it has ended. Cancelling
// first shortens the wait.
TImageReconstructionDlg::~TImageReconstructionDlg() {
    if (control_) control_->Cancel();
    watcher_.waitForFinished();
    // A run that ends with the dialog never tells it so: its cursor goes here.
    if (busyCursor_) QApplication::restoreOverrideCursor();
}

// Checks in stages and leaves at the first failure with the reason in error_; members set up to
// then keep their values. The tests that need just the header and the file come before the pixels
// are read.
void TImageReconstructionDlg::LoadProjections(Image* image) {
    if (!image) {
        error_ = QStringLiteral("No projections to reconstruct.");
        return;
    }
    // The header as stored: an opened gated volume says in memory that it lies along the
    // heart's axes, projections or not.
    if (!image->CopyHdr(&header)) {
        // Without the stored header the one in memory has to serve, and its heart-axes flag may
        // come from the opening of the volume. Left in, it could make NotProjectionsReason refuse
        // real projections.
        header = image->Header();
        header.heartaxes = 0;
    }
    // Slices pass every test of projections and would come out as a volume of nonsense.
    error_ = NotProjectionsReason(header);
    if (!error_.isEmpty()) return;
    // The angle of each projection is its place in the file: a header naming more frames than
    // were written, or none, would put every projection at a wrong angle or read zeros.
    error_ = SourceFileFault(*image);
    if (error_.isEmpty()) error_ = SourceMatrixFault(*image);
    // The slices take the projections' pixel width, and the collimator model measures in mm.
    if (error_.isEmpty()) error_ = SourcePixelSizeFault(*image, false);
    if (!error_.isEmpty()) return;
    imageWidth = image->imwidth;
    imageHeight = image->imheight;
    image->CopyPatientInfo(&patient);
    colorTable = image->colormap;
    pixelSize = image->pixelwidth;
    CountsFromHeader(header, image->nframes, &nbrAngles, &nbrIntervals);
    // The second count holds the intervals of gated data; ReconStackHeader writes 0 there for data
    // that are not gated.
    gated = header.nframephase[1] >= 1;
    ProjectionSet& p = projections_;
    p.width = imageWidth;
    p.height = imageHeight;
    p.nbrAngles = nbrAngles;
    p.nbrIntervals = nbrIntervals;
    p.frames = image->nframes;
    // The counts first: a header that promises more frames than the file has reads nothing.
    if (!CheckProjections(p, &error_)) {
        // This first check runs before a pixel is loaded. A message with this beginning is
        // dropped, and the count test below and the second check after loading decide instead;
        // another message ends the loading. The comparison depends on the wording, so the two
        // texts must be changed together.
        if (!error_.startsWith(QStringLiteral("The dataset holds"))) return;
        error_.clear();
    }
    // Multiplied in 64 bits so that large counts cannot overflow. 64 angles in 8 intervals need
    // 512 frames.
    if (static_cast<long long>(nbrAngles) * nbrIntervals > image->nframes) {
        error_ = QStringLiteral("The dataset holds %1 projections, fewer than %2 angles x %3 intervals.")
                     .arg(image->nframes)
                     .arg(nbrAngles)
                     .arg(nbrIntervals);
        return;
    }
    // Frames beyond angles x intervals are ignored; a file may hold more than the run uses.
    p.frames = nbrAngles * nbrIntervals;
    const size_t frame = p.FrameSize();
    p.pixels.assign(static_cast<size_t>(p.frames) * frame, 0);
    for (int k = 1; k <= p.frames; ++k) {
        // The image counts frames from 1 and delivers each in one shared buffer, which must be
        // copied before the next Read; frame k goes to place k - 1.
        image->Read(k);
        const char* fb = image->FrameBuffer();
        int16_t* out = p.pixels.data() + static_cast<size_t>(k - 1) * frame;
        // Bytes are widened as unsigned: where char is signed, a count of 200 would otherwise
        // become -56. Two-byte pixels are copied as they stand.
        if (image->bytesperpixel == 1)
            for (size_t i = 0; i < frame; ++i) out[i] = static_cast<uint8_t>(fb[i]);
        else
            std::memcpy(out, fb, frame * 2);
    }
    // The same check again, now with the pixels in place.
    if (!CheckProjections(p, &error_)) return;
    acquisition_ = AcquisitionFromHeader(header);
    acquisition_.pixelSize = pixelSize;
    int fd = -1;
    DatasetBlocks blocks;
    QString message;
    // A file that opens must also yield its distances, or the dataset is refused; one that does
    // not open this way gets the default distance for each angle.
    if (OpenDatasetBlocks(image->FileName(), &fd, &blocks, &message)) {
        if (!ReadDetectorDistances(fd, blocks.header, nbrAngles, &acquisition_.detectorDistance, &message))
            error_ = message;
    } else {
        acquisition_.detectorDistance.assign(static_cast<size_t>(nbrAngles), kDefaultDetectorDistance);
    }
    // Closed on both paths, since fd stays -1 unless a descriptor was handed over.
    if (fd >= 0) ::close(fd);
}

// ======================================================================== form

void TImageReconstructionDlg::BuildForm() {
    auto* main = new QVBoxLayout(this);
    ImageReconstructionPage = Named(new QTabWidget(this), QStringLiteral("ImageReconstructionPage"));
    main->addWidget(ImageReconstructionPage);
    // The order of the addTab calls fixes the tab numbers used elsewhere, so a new tab belongs
    // after the last one.
    ImageReconstructionPage->addTab(BuildImagesTab(), QStringLiteral("Images"));

    ImageReconstructionAcquisitionTab = new QWidget;
    {
        auto* g = new QGridLayout(ImageReconstructionAcquisitionTab);
        ImageReconstructionStartAngleEdit = Edit(this, QStringLiteral("ImageReconstructionStartAngleEdit"));
        ImageReconstructionRotationDirectionCombo = Named(new QComboBox, QStringLiteral("ImageReconstructionRotationDirectionCombo"));
        ImageReconstructionRotationDirectionCombo->addItems({QStringLiteral("CW"), QStringLiteral("CCW")});
        ImageReconstructionRotationAngleEdit = Edit(this, QStringLiteral("ImageReconstructionRotationAngleEdit"));
        Row(g, 0, QStringLiteral("Start angle:"), ImageReconstructionStartAngleEdit);
        Row(g, 1, QStringLiteral("Rotation direction:"), ImageReconstructionRotationDirectionCombo);
        Row(g, 2, QStringLiteral("Rotation angle:"), ImageReconstructionRotationAngleEdit);
        g->setRowStretch(3, 1);
        g->setColumnStretch(2, 1);
    }
    ImageReconstructionPage->addTab(ImageReconstructionAcquisitionTab, QStringLiteral("Aquisition data"));

    auto* filterTab = new QWidget;
    {
        auto* g = new QGridLayout(filterTab);
        auto* group = new QButtonGroup(filterTab);
        ImageReconstructionRampSquareRadio = Named(new QRadioButton(QStringLiteral("Ramp + square")), QStringLiteral("ImageReconstructionRampSquareRadio"));
        ImageReconstructionRampButterworthRadio = Named(new QRadioButton(QStringLiteral("Ramp + Butterworth")), QStringLiteral("ImageReconstructionRampButterworthRadio"));
        ImageReconstructionNoFilterRadio = Named(new QRadioButton(QStringLiteral("No filter")), QStringLiteral("ImageReconstructionNoFilterRadio"));
        for (QRadioButton* r : {ImageReconstructionRampSquareRadio, ImageReconstructionRampButterworthRadio, ImageReconstructionNoFilterRadio})
            group->addButton(r);
        g->addWidget(ImageReconstructionRampSquareRadio, 0, 0);
        g->addWidget(ImageReconstructionRampButterworthRadio, 1, 0);
        g->addWidget(ImageReconstructionNoFilterRadio, 2, 0);
        ImageReconstructionFilterCutOffEdit = Edit(this, QStringLiteral("ImageReconstructionFilterCutOffEdit"));
        ImageReconstructionFilterOrderEdit = Edit(this, QStringLiteral("ImageReconstructionFilterOrderEdit"));
        g->addWidget(new QLabel(QStringLiteral("Filter cut off:")), 3, 0);
        g->addWidget(ImageReconstructionFilterCutOffEdit, 3, 1);
        g->addWidget(new QLabel(QStringLiteral("Filter order:")), 4, 0);
        g->addWidget(ImageReconstructionFilterOrderEdit, 4, 1);
        // Shared by two displays: FormShow lists the detector distances here, and choosing a
        // collimator replaces them with its blur weights or an error text.
        ATableMemo = Named(new QPlainTextEdit, QStringLiteral("ATableMemo"));
        ATableMemo->setReadOnly(true);
        g->addWidget(ATableMemo, 0, 2, 6, 1);
        g->setRowStretch(5, 1);
    }
    ImageReconstructionPage->addTab(filterTab, QStringLiteral("Reconstruction filter"));

    auto* postTab = new QWidget;
    {
        auto* g = new QGridLayout(postTab);
        auto* group = new QButtonGroup(postTab);
        ImageReconstructionPostFilterNoFilterRadio = Named(new QRadioButton(QStringLiteral("No filter")), QStringLiteral("ImageReconstructionPostFilterNoFilterRadio"));
        ImageReconstructionPostFilterButterworthRadio = Named(new QRadioButton(QStringLiteral("Butterworth")), QStringLiteral("ImageReconstructionPostFilterButterworthRadio"));
        group->addButton(ImageReconstructionPostFilterNoFilterRadio);
        group->addButton(ImageReconstructionPostFilterButterworthRadio);
        g->addWidget(ImageReconstructionPostFilterNoFilterRadio, 0, 0);
        g->addWidget(ImageReconstructionPostFilterButterworthRadio, 1, 0);
        ImageReconstructionPostFilterCutOffEdit = Edit(this, QStringLiteral("ImageReconstructionPostFilterCutOffEdit"));
        ImageReconstructionPostFilterOrderEdit = Edit(this, QStringLiteral("ImageReconstructionPostFilterOrderEdit"));
        Row(g, 2, QStringLiteral("Filter cut off:"), ImageReconstructionPostFilterCutOffEdit);
        Row(g, 3, QStringLiteral("Filter order:"), ImageReconstructionPostFilterOrderEdit);
        g->setRowStretch(4, 1);
        g->setColumnStretch(2, 1);
        connect(ImageReconstructionPostFilterButterworthRadio, &QRadioButton::toggled, this, [this] { UpdatePostFilter(); });
    }
    ImageReconstructionPage->addTab(postTab, QStringLiteral("Post filter"));
    ImageReconstructionReorientationTab = BuildReorientationTab();
    ImageReconstructionPage->addTab(ImageReconstructionReorientationTab, QStringLiteral("Reorientation"));
    // This signal comes from clicks on the tab bar and not from setCurrentIndex, so
    // OpenReorientationTab can switch to the tab without being called again.
    connect(ImageReconstructionPage, &QTabWidget::tabBarClicked, this, [this](int index) {
        if (index == kReorientationTab) ImageReconstructionReorientationTabClick();
    });

    auto* buttons = new QHBoxLayout;
    ImageReconstructionReorientationCheck = Named(new QCheckBox(QStringLiteral("Reorientation")), QStringLiteral("ImageReconstructionReorientationCheck"));
    ImageReconstructionProgressBar = Named(new QProgressBar, QStringLiteral("ImageReconstructionProgressBar"));
    ImageReconstructionProgressBar->setVisible(false);
    ImageReconstructionCancelButton = DialogButton(QStringLiteral("Cancel"), this, QStringLiteral("ImageReconstructionCancelButton"));
    ImageReconstructionCancelButton->setVisible(false);
    ImageReconstructionTestButton = DialogButton(QStringLiteral("Reconstruct slice"), this, QStringLiteral("ImageReconstructionTestButton"));
    ImageReconstructionStartButton = DialogButton(QStringLiteral("Reconstruct"), this, QStringLiteral("ImageReconstructionStartButton"));
    ImageReconstructionStartButton->setToolTip(QStringLiteral("Full reconstruction"));
    ImageReconstructionSaveButton = DialogButton(QStringLiteral("Save.."), this, QStringLiteral("ImageReconstructionSaveButton"));
    ImageReconstructionExitButton = DialogButton(QStringLiteral("Exit"), this, QStringLiteral("ImageReconstructionExitButton"));
    buttons->addWidget(ImageReconstructionReorientationCheck);
    buttons->addWidget(ImageReconstructionProgressBar, 1);
    buttons->addWidget(ImageReconstructionCancelButton);
    buttons->addStretch();
    for (QPushButton* b : {ImageReconstructionTestButton, ImageReconstructionStartButton, ImageReconstructionSaveButton,
                           ImageReconstructionExitButton})
        buttons->addWidget(b);
    main->addLayout(buttons);
    connect(ImageReconstructionStartButton, &QPushButton::clicked, this, [this] { StartReconstruction(ImageReconstructionStartButton); });
    connect(ImageReconstructionTestButton, &QPushButton::clicked, this, [this] { StartReconstruction(ImageReconstructionTestButton); });
    connect(ImageReconstructionCancelButton, &QPushButton::clicked, this, [this] { CancelReconstruction(); });
    connect(ImageReconstructionSaveButton, &QPushButton::clicked, this, [this] { Save(); });
    connect(ImageReconstructionExitButton, &QPushButton::clicked, this, [this] { Exit(); });
    // Reacts to the user's click and not to a change made by the program.
    connect(ImageReconstructionReorientationCheck, &QCheckBox::clicked, this, [this] { ActivateReOrientation(); });
}

// Creates the controls first, then sets the panel callbacks and most of the connections at the
// end, so that ranges set on the way do not call handlers.
QWidget* TImageReconstructionDlg::BuildImagesTab() {
    auto* tab = new QWidget;
    auto* h = new QHBoxLayout(tab);
    // The two image panels with their colour bars, track bars and numbers.
    auto* images = new QGridLayout;
    ImageReconstructionOrigImagePanel = new ReconPanel(tab, QStringLiteral("ImageReconstructionOrigImagePanel"));
    ImageReconstructionReconImagePanel = new ReconPanel(tab, QStringLiteral("ImageReconstructionReconImagePanel"));
    ImageReconstructionColorbar1 = new ReconPanel(tab, QStringLiteral("ImageReconstructionColorbar1"), 16, 256);
    ImageReconstructionColorbar2 = new ReconPanel(tab, QStringLiteral("ImageReconstructionColorbar2"), 16, 256);
    images->addWidget(ImageReconstructionOrigImagePanel, 0, 0);
    images->addWidget(ImageReconstructionColorbar1, 0, 1);
    images->addWidget(ImageReconstructionReconImagePanel, 0, 2);
    images->addWidget(ImageReconstructionColorbar2, 0, 3);
    ImageReconstructionImage1ScrollBar = Named(new QSlider(Qt::Horizontal), QStringLiteral("ImageReconstructionImage1ScrollBar"));
    ImageReconstructionImage2ScrollBar = Named(new QSlider(Qt::Horizontal), QStringLiteral("ImageReconstructionImage2ScrollBar"));
    images->addWidget(ImageReconstructionImage1ScrollBar, 1, 0);
    images->addWidget(ImageReconstructionImage2ScrollBar, 1, 2);
    auto* numbers1 = new QGridLayout;
    ImageReconstructionFrameNbrEdit = Edit(tab, QStringLiteral("ImageReconstructionFrameNbrEdit"), true);
    ImageReconstructionProjectionEdit = Edit(tab, QStringLiteral("ImageReconstructionProjectionEdit"), true);
    ImageReconstructionIntervalUpDown1 = Named(new QSpinBox, QStringLiteral("ImageReconstructionIntervalUpDown1"));
    ImageReconstructionNbrAngelsEdit = Edit(tab, QStringLiteral("ImageReconstructionNbrAngelsEdit"), true);
    ImageReconstructionCineCheck = Named(new QCheckBox(QStringLiteral("Cine")), QStringLiteral("ImageReconstructionCineCheck"));
    Row(numbers1, 0, QStringLiteral("Frame no."), ImageReconstructionFrameNbrEdit);
    Row(numbers1, 1, QStringLiteral("Projection:"), ImageReconstructionProjectionEdit);
    Row(numbers1, 2, QStringLiteral("Int. no."), ImageReconstructionIntervalUpDown1);
    Row(numbers1, 3, QStringLiteral("Angels:"), ImageReconstructionNbrAngelsEdit);
    numbers1->addWidget(ImageReconstructionCineCheck, 4, 0);
    images->addLayout(numbers1, 2, 0);
    auto* numbers2 = new QGridLayout;
    ImageReconstructionSliceNbrEdit = Edit(tab, QStringLiteral("ImageReconstructionSliceNbrEdit"), true);
    ImageReconstructionIntervalUpDown2 = Named(new QSpinBox, QStringLiteral("ImageReconstructionIntervalUpDown2"));
    Row(numbers2, 0, QStringLiteral("Slice no."), ImageReconstructionSliceNbrEdit);
    Row(numbers2, 1, QStringLiteral("Int. no."), ImageReconstructionIntervalUpDown2);
    images->addLayout(numbers2, 2, 2);
    // A first range for both counters; FormShow narrows it to the intervals of the data.
    for (QSpinBox* s : {ImageReconstructionIntervalUpDown1, ImageReconstructionIntervalUpDown2}) s->setRange(1, 50);
    images->setRowStretch(3, 1);
    h->addLayout(images);

    // Methods and their settings.
    auto* right = new QVBoxLayout;
    ImageReconstructionMethodGroup = Named(new QGroupBox(QStringLiteral("Recon. method")), QStringLiteral("ImageReconstructionMethodGroup"));
    {
        auto* v = new QVBoxLayout(ImageReconstructionMethodGroup);
        ImageReconstructionFBPRadio = Named(new QRadioButton(QStringLiteral("FBP")), QStringLiteral("ImageReconstructionFBPRadio"));
        ImageReconstruction2DOSEMRadio = Named(new QRadioButton(QStringLiteral("2D OSEM")), QStringLiteral("ImageReconstruction2DOSEMRadio"));
        ImageReconstruction3DOSEMRadio = Named(new QRadioButton(QStringLiteral("3D OSEM")), QStringLiteral("ImageReconstruction3DOSEMRadio"));
        for (QRadioButton* r : {ImageReconstructionFBPRadio, ImageReconstruction2DOSEMRadio, ImageReconstruction3DOSEMRadio}) {
            v->addWidget(r);
            // Changing the method toggles two buttons, the old one off and the new one on;
            // reacting to "on" alone gives one call for each change.
            connect(r, &QRadioButton::toggled, this, [this](bool on) {
                if (on) ChangeReconstructionMethod();
            });
        }
    }
    right->addWidget(ImageReconstructionMethodGroup);
    ImageReconstructionIterativeGroup = Named(new QGroupBox(QStringLiteral("Iterative reconstruction")), QStringLiteral("ImageReconstructionIterativeGroup"));
    {
        auto* g = new QGridLayout(ImageReconstructionIterativeGroup);
        ImageReconstructionNbrIterationsEdit = Edit(tab, QStringLiteral("ImageReconstructionNbrIterationsEdit"));
        ImageReconstructionNbrOfSubsetEdit = Edit(tab, QStringLiteral("ImageReconstructionNbrOfSubsetEdit"));
        ImageReconstructionPSFCheck = Named(new QCheckBox(QStringLiteral("PSF correction")), QStringLiteral("ImageReconstructionPSFCheck"));
        ImageReconstructionCollimatorCombo = Named(new QComboBox, QStringLiteral("ImageReconstructionCollimatorCombo"));
        ImageReconstructionAttenuationCheck = Named(new QCheckBox(QStringLiteral("Attenuation correction")), QStringLiteral("ImageReconstructionAttenuationCheck"));
        ImageReconstructionAttenuationCheck->setEnabled(false);
        Row(g, 0, QStringLiteral("No. iterations"), ImageReconstructionNbrIterationsEdit);
        Row(g, 1, QStringLiteral("No. subset"), ImageReconstructionNbrOfSubsetEdit);
        g->addWidget(ImageReconstructionPSFCheck, 2, 0, 1, 2);
        Row(g, 3, QStringLiteral("Collimator"), ImageReconstructionCollimatorCombo);
        g->addWidget(ImageReconstructionAttenuationCheck, 4, 0, 1, 2);
        ImageReconstructionCollimatorCombo->addItems(CollimatorNames(IniFile(settings().PrivateIniFilename)));
        // The first collimator of the settings, so that 3D OSEM runs without a choice; the
        // blur table is made when a run needs it, not here. A replay picks its own by name.
        ImageReconstructionCollimatorCombo->setCurrentIndex(ImageReconstructionCollimatorCombo->count() > 0 ? 0 : -1);
        connect(ImageReconstructionPSFCheck, &QCheckBox::toggled, this, [this] { ChangePSFCorrection(); });
        // Connected after the first entry has been selected, so that selection does not start the
        // table computation in GetCollimatorInfo.
        connect(ImageReconstructionCollimatorCombo, &QComboBox::currentIndexChanged, this, [this] { GetCollimatorInfo(); });
    }
    right->addWidget(ImageReconstructionIterativeGroup);
    auto* centre = new QGroupBox(QStringLiteral("Recon. center"));
    {
        auto* g = new QGridLayout(centre);
        ImageReconstructionCenterXEdit = Edit(tab, QStringLiteral("ImageReconstructionCenterXEdit"), true);
        ImageReconstructionCenterYEdit = Edit(tab, QStringLiteral("ImageReconstructionCenterYEdit"), true);
        ImageReconstructionDefineCenterButton = DialogButton(QStringLiteral("Define new center"), tab, QStringLiteral("ImageReconstructionDefineCenterButton"));
        Row(g, 0, QStringLiteral("X"), ImageReconstructionCenterXEdit);
        Row(g, 1, QStringLiteral("Y"), ImageReconstructionCenterYEdit);
        g->addWidget(ImageReconstructionDefineCenterButton, 2, 0, 1, 2);
    }
    right->addWidget(centre);
    auto* misc = new QGridLayout;
    ImageReconstructionOffcenterZoomCheck = Named(new QCheckBox(QStringLiteral("Offcenter zoom")), QStringLiteral("ImageReconstructionOffcenterZoomCheck"));
    ImageReconstructionZoomCombo = Named(new QComboBox, QStringLiteral("ImageReconstructionZoomCombo"));
    for (const char* z : kZoomItems) ImageReconstructionZoomCombo->addItem(QLatin1String(z));
    ImageReconstructionScaleFactorEdit = Edit(tab, QStringLiteral("ImageReconstructionScaleFactorEdit"));
    ImageReconstructionSliceThicknessUpDown = Named(new QSpinBox, QStringLiteral("ImageReconstructionSliceThicknessUpDown"));
    ImageReconstructionSliceThicknessUpDown->setRange(1, 10);
    ImageReconstructionPixelSizeEdit = Edit(tab, QStringLiteral("ImageReconstructionPixelSizeEdit"), true);
    ImageReconstructionTimeEdit = Edit(tab, QStringLiteral("ImageReconstructionTimeEdit"), true);
    misc->addWidget(ImageReconstructionOffcenterZoomCheck, 0, 0, 1, 2);
    Row(misc, 1, QStringLiteral("Recon. zoom:"), ImageReconstructionZoomCombo);
    Row(misc, 2, QStringLiteral("Scale factor:"), ImageReconstructionScaleFactorEdit);
    Row(misc, 3, QStringLiteral("Slice thicknes in pixels:"), ImageReconstructionSliceThicknessUpDown);
    Row(misc, 4, QStringLiteral("Pixel size in mm:"), ImageReconstructionPixelSizeEdit);
    Row(misc, 5, QStringLiteral("Recon. time:"), ImageReconstructionTimeEdit);
    ImageReconstructionScaleText = Named(new QLabel, QStringLiteral("ImageReconstructionScaleText"));
    ImageReconstructionScaleText->setWordWrap(true);
    misc->addWidget(ImageReconstructionScaleText, 6, 0, 1, 2);
    right->addLayout(misc);
    right->addStretch();
    h->addLayout(right);

    // Panels: bitmaps, mouse, and the numbers beside them.
    ImageReconstructionOrigImagePanel->onPaint = [this](QPainter& p) { PaintPanel(1, p); };
    ImageReconstructionReconImagePanel->onPaint = [this](QPainter& p) { PaintPanel(2, p); };
    ImageReconstructionOrigImagePanel->onMouseDown = [this](Qt::MouseButton b, Qt::MouseButtons, int x, int y) { Panel1MouseDown(b, x, y); };
    ImageReconstructionOrigImagePanel->onMouseMove = [this](Qt::MouseButton, Qt::MouseButtons b, int x, int y) { Panel1MouseMove(b, x, y); };
    // Releasing a button ends the drag of a corner or of the slice line.
    ImageReconstructionOrigImagePanel->onMouseUp = [this](Qt::MouseButton, Qt::MouseButtons, int, int) { boxGrab_ = 0; };
    // A colour bar has the number of the panel whose window it sets, 1 for the projections and 2
    // for the slices, so one number serves both in ColorBarMouse.
    for (int bar : {1, 2}) {
        ReconPanel* b = bar == 1 ? ImageReconstructionColorbar1 : ImageReconstructionColorbar2;
        b->onPaint = [this, bar](QPainter& p) { PaintColorBar(bar, p); };
        b->onMouseDown = [this, bar](Qt::MouseButton btn, Qt::MouseButtons, int, int y) {
            if (btn == Qt::LeftButton) ColorBarMouse(bar, true, Qt::LeftButton, y);
        };
        b->onMouseMove = [this, bar](Qt::MouseButton, Qt::MouseButtons btns, int, int y) { ColorBarMouse(bar, false, btns, y); };
    }
    connect(ImageReconstructionImage1ScrollBar, &QSlider::valueChanged, this, [this] { ChangeFrameNbr1(); });
    connect(ImageReconstructionImage2ScrollBar, &QSlider::valueChanged, this, [this] { ChangeFrameNbr2(); });
    connect(ImageReconstructionIntervalUpDown1, &QSpinBox::valueChanged, this, [this] { ChangeInterval(); });
    // Slice and interval share one handler, which reads both controls again.
    connect(ImageReconstructionIntervalUpDown2, &QSpinBox::valueChanged, this, [this] { ChangeFrameNbr2(); });
    connect(ImageReconstructionCineCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (on) CineTimer->start();
        else CineTimer->stop();
    });
    return tab;
}

// FormShow clears suppressPaint, so showing the dialog again does not reset the user's settings.
void TImageReconstructionDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (suppressPaint) FormShow();
}

bool TImageReconstructionDlg::Recording() const { return ProtocolRecording(); }
bool TImageReconstructionDlg::Replaying() const { return ProtocolReplaying(); }

// Fills the parameters in layers: defaults, then the acquisition from the header, then the lines
// of a replayed step. An old step that records no acquisition thus keeps the header's values.
// suppressPaint stays set until the controls are complete, so the handlers they trigger on the way
// paint nothing.
void TImageReconstructionDlg::FormShow() {
    params_ = ReconStepParams{};
    params_.startAngle = acquisition_.startAngle;
    params_.rotationExtent = acquisition_.rotationExtent;
    params_.rotationDirection = acquisition_.rotationDirection;
    const bool replay = Replaying();
    ImageReconstructionExitButton->setEnabled(!replay && !Recording());
    // Without a host the step counts as a current one.
    const int subcode = host_ ? host_->SubCode() : 8;
    if (replay && !ReadReconProtocolLines(subcode, &params_)) {
        // The lines ran out: the replay has been stopped; the user goes on by hand.
        ImageReconstructionExitButton->setEnabled(true);
    }
    ParamsToControls();
    // At least 1, so that the slider has a valid range when no projections were loaded.
    ImageReconstructionImage1ScrollBar->setRange(1, std::max(nbrAngles, 1));
    ImageReconstructionImage1ScrollBar->setValue(1);
    ImageReconstructionImage2ScrollBar->setRange(1, 1);
    ImageReconstructionImage2ScrollBar->setEnabled(false);
    ImageReconstructionSaveButton->setEnabled(false);
    ImageReconstructionDefineCenterButton->setEnabled(false);  // it has no function
    ImageReconstructionCenterXEdit->setText(F("%d", settings_.centreX));
    ImageReconstructionCenterYEdit->setText(F("%d", settings_.centreY));
    if (pixelSize > 0) ImageReconstructionPixelSizeEdit->setText(F("%.1f", pixelSize));
    ImageReconstructionIntervalUpDown1->setMaximum(std::max(nbrIntervals, 1));
    ImageReconstructionIntervalUpDown2->setMaximum(std::max(nbrIntervals, 1));
    ImageReconstructionIntervalUpDown1->setEnabled(gated);
    ImageReconstructionIntervalUpDown2->setEnabled(gated);
    ImageReconstructionNbrAngelsEdit->setText(F("%d", nbrAngles));
    ChangeReconstructionMethod();
    // Asked again instead of using replay: running out of lines has ended the replay by now, and
    // the user then needs the method controls.
    if (ProtocolReplaying()) {
        ImageReconstructionMethodGroup->setEnabled(false);
        ImageReconstructionIterativeGroup->setEnabled(false);
        ImageReconstructionAcquisitionTab->setEnabled(true);
    }
    ImageReconstructionPage->setCurrentIndex(0);
    // Hidden until there are slices to reorient; OpenReorientationTab brings it back.
    ImageReconstructionPage->setTabVisible(kReorientationTab, false);
    ImageReconstructionPolarMapCheck->setVisible(false);
    ImageReconstructionReorientationCheck->setEnabled(false);
    QStringList distances;
    for (double d : acquisition_.detectorDistance) distances << F("%.0f", d);
    ATableMemo->setPlainText(distances.join(QLatin1Char('\n')));
    ShowSliceRange();
    // From here on RepaintPanel works, so the windows and first pictures follow it.
    suppressPaint = false;
    SetPanelWindow(1);
    RepaintPanel(1);
    RepaintPanel(2);
    // Steps from sub-code 6 carry all settings and start by themselves; with an earlier one the
    // user completes the settings and starts the run.
    if (ProtocolReplaying() && subcode >= 6) ImageReconstructionProtocolTimer->start();
}

// The reverse of ReadControls, used once when the form is shown. Both go through the text of the
// edits, so a value takes part in a run with the decimals written here.
void TImageReconstructionDlg::ParamsToControls() {
    // A copy: the controls' handlers read their edits back into params_ while they are filled.
    const ReconStepParams p = params_;
    const QString zoom = F("%.2f", p.zoom);
    const int zi = ImageReconstructionZoomCombo->findText(zoom);
    // A zoom missing from the list leaves the selection as it was, and ReadControls will then take
    // that one.
    if (zi >= 0) ImageReconstructionZoomCombo->setCurrentIndex(zi);
    ImageReconstructionScaleFactorEdit->setText(F("%.1f", p.scaleFactor));
    ImageReconstructionSliceThicknessUpDown->setValue(p.sliceThickness);
    (p.filterType == 1 ? ImageReconstructionRampButterworthRadio
                       : p.filterType == 2 ? ImageReconstructionNoFilterRadio : ImageReconstructionRampSquareRadio)
        ->setChecked(true);
    ImageReconstructionFilterCutOffEdit->setText(F("%.2f", double(p.reconCutOff)));
    ImageReconstructionFilterOrderEdit->setText(F("%hd", short(p.reconFilterOrder)));
    (p.postFilterType == 0 ? ImageReconstructionPostFilterNoFilterRadio : ImageReconstructionPostFilterButterworthRadio)
        ->setChecked(true);
    // The Butterworth button also stands for post-filter type 2 of old recordings; ReadControls
    // sees to it that a replay keeps that type.
    ImageReconstructionPostFilterCutOffEdit->setText(F("%.2f", double(p.postCutOff)));
    ImageReconstructionPostFilterOrderEdit->setText(F("%hd", short(p.postFilterOrder)));
    ImageReconstructionStartAngleEdit->setText(F("%.0f", p.startAngle));
    ImageReconstructionRotationAngleEdit->setText(F("%.0f", p.rotationExtent));
    ImageReconstructionRotationDirectionCombo->setCurrentIndex(p.rotationDirection == 1 ? 1 : 0);
    (p.method == kMethod2DOSEM ? ImageReconstruction2DOSEMRadio
                               : p.method == kMethod3DOSEM ? ImageReconstruction3DOSEMRadio : ImageReconstructionFBPRadio)
        ->setChecked(true);
    ImageReconstructionNbrIterationsEdit->setText(F("%d", p.iterations));
    ImageReconstructionNbrOfSubsetEdit->setText(F("%d", p.subsets));
    // A replayed collimator is chosen by its exact name; none when the settings lack it.
    if (p.method == kMethod3DOSEM) ImageReconstructionCollimatorCombo->setCurrentIndex(ImageReconstructionCollimatorCombo->findText(p.collimator));
}

// ======================================================================== controls and runs

bool TImageReconstructionDlg::ReadControls(bool test, QString* message) {
    // Copies the controls into params_, derives settings_ and acquisition_ from them, and checks
    // the result last. A refusal does not undo the copying: the members then hold the refused
    // values, and the next start reads them anew.
    ReconStepParams& p = params_;
    p.startAngle = CToFloat(ImageReconstructionStartAngleEdit->text());
    p.rotationExtent = CToFloat(ImageReconstructionRotationAngleEdit->text());
    p.rotationDirection = ImageReconstructionRotationDirectionCombo->currentIndex() == 1 ? 1 : 0;
    p.zoom = ImageReconstructionZoomCombo->currentIndex() >= 0 ? CToFloat(ImageReconstructionZoomCombo->currentText()) : 1.0;
    p.scaleFactor = CToFloat(ImageReconstructionScaleFactorEdit->text());
    p.sliceThickness = ImageReconstructionSliceThicknessUpDown->value();
    p.filterType = ImageReconstructionRampButterworthRadio->isChecked() ? 1 : ImageReconstructionNoFilterRadio->isChecked() ? 2 : 0;
    p.reconCutOff = static_cast<float>(CToFloat(ImageReconstructionFilterCutOffEdit->text()));
    p.reconFilterOrder = CToInt(ImageReconstructionFilterOrderEdit->text());
    if (!ImageReconstructionPostFilterButterworthRadio->isChecked()) {
        p.postFilterType = 0;
    } else {
        // The button cannot tell types 1 and 2 apart. In a replay a type 2 read from the protocol
        // is kept; set by hand, the type is 1.
        if (p.postFilterType == 0 || !Replaying()) p.postFilterType = 1;
        p.postCutOff = static_cast<float>(CToFloat(ImageReconstructionPostFilterCutOffEdit->text()));
        p.postFilterOrder = CToInt(ImageReconstructionPostFilterOrderEdit->text());
    }
    p.method = ImageReconstruction3DOSEMRadio->isChecked() ? kMethod3DOSEM
               : ImageReconstruction2DOSEMRadio->isChecked() ? kMethod2DOSEM : kMethodFBP;
    p.iterations = std::max(CToInt(ImageReconstructionNbrIterationsEdit->text()), 0);
    p.subsets = CToInt(ImageReconstructionNbrOfSubsetEdit->text());
    p.collimator = ImageReconstructionCollimatorCombo->currentIndex() >= 0 ? ImageReconstructionCollimatorCombo->currentText() : QString();
    // Written as a negation so that a value that is not a number is refused too.
    if (!(p.zoom >= 1.0)) {
        *message = QStringLiteral("The reconstruction zoom must be 1 or more.");
        return false;
    }
    ReconSettings& s = settings_;
    // A test run takes the one row under the red line: with a matrix of 64, panel row 128 is
    // matrix row 32. A full run takes the rows between the top and bottom of the box, which at its
    // default of 64 to 192 are 16 to 48.
    const int row = test ? imageWidth * sliceLineY / 256 : -1;
    s.firstSlice = test ? row : imageWidth * p.box[1] / 256;
    s.lastSlice = test ? row : imageWidth * p.box[3] / 256;
    // The columns stay in panel pixels, unlike the slice rows just above, which are converted to
    // the matrix.
    s.boxX1 = p.box[0];
    s.boxX2 = p.box[2];
    s.zoom = p.zoom;
    s.scaleFactor = p.scaleFactor;
    s.filterType = p.filterType;
    s.reconCutOff = p.reconCutOff;
    s.reconFilterOrder = p.reconFilterOrder;
    s.offCenterZoom = ImageReconstructionOffcenterZoomCheck->isChecked();
    s.iterations = p.iterations;
    // FBP has no subsets, so a zero or negative entry in that field is raised to 1 for it. The
    // iterative methods keep the entry as typed, and CheckSubsets judges it.
    s.subsets = p.method == kMethodFBP ? std::max(p.subsets, 1) : p.subsets;
    // The filter's numbers are passed on even when it is off; this flag is what PostFilter looks
    // at.
    s.postFilter = p.postFilterType >= 1;
    s.post = FilterParams{};
    s.post.cutoff = p.postCutOff;
    s.post.order = p.postFilterOrder;
    s.post.type = p.postFilterType;
    s.post.boost = p.postFilterGain;
    // The acquisition loaded from the header takes the angles in the edits, so a correction by the
    // user reaches the run. The pixel size and detector distances stay as loaded.
    acquisition_.startAngle = p.startAngle;
    acquisition_.rotationExtent = p.rotationExtent;
    acquisition_.rotationDirection = p.rotationDirection;
    if (!CheckRun(projections_, s, message)) return false;
    if (p.method != kMethodFBP && !CheckSubsets(s.subsets, nbrAngles, message)) return false;
    if (p.method == kMethod3DOSEM) {
        // Read again at each start, because collimator_ may hold another choice or none: the first
        // entry of the list is selected without being read.
        if (!ReadCollimator(IniFile(settings().PrivateIniFilename), p.collimator, &collimator_, message)) return false;
        if (!(pixelSize > 0)) {
            *message = QStringLiteral("The pixel size of the projections is not known.");
            return false;
        }
    }
    return true;
}

// Starts a run and returns at once; the rest happens in PollRun and RunFinished. Settings are
// checked before anything else changes, so a refused start leaves the earlier slices in place.
void TImageReconstructionDlg::StartReconstruction(QObject* sender) {
    if (busy_) return;
    // If the user starts a run during the replay's half second, the timer must not ask for
    // another.
    ImageReconstructionProtocolTimer->stop();
    startTime = QDateTime::currentDateTime();
    const bool test = sender == ImageReconstructionTestButton;
    QString message;
    if (!ReadControls(test, &message)) {
        ShowMessage(message);
        // A replay cannot go on without this step. The Exit button is judged after the stop, so
        // that the user can leave when the replay has ended.
        if (Replaying() && host_) host_->StopProtocol();
        ImageReconstructionExitButton->setEnabled(!Replaying() && !Recording());
        return;
    }
    sliceTest = test;
    method_ = params_.method;
    busy_ = true;
    lastFactor_ = 1.0;
    ImageReconstructionScaleText->clear();
    // Off for the length of the run, since they would change or use the slices being made.
    // RunFinished and EndReconstruction turn them on again, as far as the result allows.
    for (QWidget* w : std::initializer_list<QWidget*>{ImageReconstructionImage1ScrollBar, ImageReconstructionImage2ScrollBar,
                                                      ImageReconstructionIntervalUpDown2, ImageReconstructionStartButton,
                                                      ImageReconstructionTestButton, ImageReconstructionSaveButton,
                                                      ImageReconstructionReorientationCheck})
        w->setEnabled(false);
    ImageReconstructionCancelButton->setEnabled(true);
    ImageReconstructionCancelButton->setVisible(true);
    ImageReconstructionProgressBar->setVisible(true);
    // A range of 0 to 0 shows a moving bar without a percentage, until PollRun learns the total.
    ImageReconstructionProgressBar->setRange(0, 0);
    ImageReconstructionProgressBar->setValue(0);
    PrepareSlices(projections_, settings_, &slices_);
    // Belongs to the old slices. OutputStack, Save and the reorientation tab rebuild it when they
    // need it, so leaving it filled would mix two runs.
    interpolated_ = InterpolatedStack{};
    sliceNbr = 0;
    intervalNbr2 = 1;
    {
        // Takes away what an earlier run reported after its last poll.
        std::lock_guard<std::mutex> lock(doneMutex_);
        doneSlices_.clear();
    }
    control_ = std::make_shared<RunControl>();
    // Called from the computing side, so it just notes the slice under the lock. Everything that
    // touches a widget is left to PollRun.
    control_->sliceDone = [this](int interval, int slice) {
        std::lock_guard<std::mutex> lock(doneMutex_);
        doneSlices_.emplace_back(interval, slice);
    };
    QApplication::setOverrideCursor(Qt::BusyCursor);
    busyCursor_ = true;
    // Everything the run needs is copied or fixed now; the worker touches no control.
    const ReconSettings s = settings_;
    const Acquisition a = acquisition_;
    const Collimator c = collimator_;
    const int method = method_;
    std::shared_ptr<RunControl> control = control_;
    // The run's loops use as many threads as the interface thread's setting allows, not the
    // worker thread's own default.
    const int threads = ParallelThreads();
    // Settings, acquisition and collimator go along as copies, and the shared control stays alive
    // with the worker. projections_, volume_ and blurTables_ are reached through this, which is
    // why the destructor waits for the end of the run.
    watcher_.setFuture(QtConcurrent::run([this, s, a, c, method, control, threads] {
        omp_set_num_threads(threads);
        QString msg;
        bool ok = false;
        if (method == kMethodFBP) ok = ComputeFBP(projections_, a, s, &volume_, &msg, control.get());
        else if (method == kMethod2DOSEM) ok = ComputeOSEM2D(projections_, a, s, &volume_, &msg, control.get());
        else ok = ComputeOSEM3D(projections_, a, s, c, &blurTables_, &volume_, &msg, control.get());
        runMessage_ = msg;  // read on the interface thread once the run has finished
        return ok;
    }));
    ImageReconstructionTimer->start();
}

// Runs every 20 ms during a run, on the interface thread, and once more from RunFinished for the
// slices reported last.
void TImageReconstructionDlg::PollRun() {
    if (!control_) return;
    std::vector<std::pair<int, int>> done;
    {
        // Swapping empties the shared list in one short step, so the worker is not held up by the
        // storing and painting below.
        std::lock_guard<std::mutex> lock(doneMutex_);
        done.swap(doneSlices_);
    }
    const int total = control_->Total();
    if (total > 0) {
        ImageReconstructionProgressBar->setRange(0, total);
        ImageReconstructionProgressBar->setValue(control_->Done());
    }
    if (done.empty()) return;
    // What is shown while the run goes: the last finished slice as its values stand (the whole
    // volume is stored, and scaled if it must be, at the end).
    int latest = -1;
    // Of the interval on display, the highest slice among those newly finished; slices of other
    // intervals do not change the picture.
    for (const auto& [interval, slice] : done)
        if (interval == intervalNbr2) latest = std::max(latest, slice);
    if (latest < 0) return;
    // A slice is read from volume_ after it has been reported as done, while the worker is busy
    // with others.
    StoreSlice(volume_.Slice(intervalNbr2, latest), imageWidth, imageHeight, method_ != kMethodFBP, settings_,
               slices_.Slice(intervalNbr2, latest));
    // The list counts slices from 0, the display from 1; sliceNbr 0 means that there is nothing to
    // show yet.
    sliceNbr = latest + 1;
    ImageReconstructionSliceNbrEdit->setText(F("%d", sliceNbr));
    SetPanelWindow(2);
    // The red line over the projection follows the slice, so panel 1 is painted too.
    RepaintPanel(1);
    RepaintPanel(2);
}

// Just asks the run to stop. The clearing up follows in RunFinished when the worker has ended, and
// the disabled button shows that the request was made.
void TImageReconstructionDlg::CancelReconstruction() {
    if (!busy_ || !control_) return;
    control_->Cancel();
    ImageReconstructionCancelButton->setEnabled(false);
}

// Ends a run of either outcome: the timer and cursor first, then the result. A failed or cancelled
// run is cleared away; a finished one is stored in slices_ and passed to EndReconstruction.
void TImageReconstructionDlg::RunFinished() {
    ImageReconstructionTimer->stop();
    if (busyCursor_) QApplication::restoreOverrideCursor();
    busyCursor_ = false;
    const bool ok = watcher_.future().result();
    const bool cancelled = control_ && control_->Cancelled();
    // Needs control_ and volume_, both of which are given up further down.
    if (ok && !cancelled) PollRun();
    ImageReconstructionProgressBar->setVisible(false);
    ImageReconstructionCancelButton->setVisible(false);
    for (QWidget* w : std::initializer_list<QWidget*>{ImageReconstructionStartButton, ImageReconstructionTestButton,
                                                      ImageReconstructionImage1ScrollBar})
        w->setEnabled(true);
    // A cancel that arrives when the run has just succeeded still counts as a cancel.
    if (!ok || cancelled) {
        // Nothing of a run that did not finish is kept, and there is nothing to save.
        busy_ = false;
        control_.reset();
        volume_ = ReconVolume{};
        slices_ = SliceStack{};
        sliceNbr = 0;
        ImageReconstructionSaveButton->setEnabled(false);
        ImageReconstructionReorientationCheck->setEnabled(false);
        ImageReconstructionSliceNbrEdit->clear();
        // A run the user cancelled ends without a message; one that failed by itself tells why.
        if (!ok && !cancelled && !runMessage_.isEmpty()) ShowMessage(runMessage_);
        RepaintPanel(2);
        return;
    }
    // Stores the whole volume at once, so that one factor applies to all slices; this overwrites
    // what PollRun had put there for display. The factor is below 1 when values had to be scaled
    // down.
    lastFactor_ = StoreVolume(volume_, method_ != kMethodFBP, settings_, &slices_);
    // The 16-bit slices are enough from here on, so the memory of the full values is released.
    volume_ = ReconVolume{};
    control_.reset();
    ImageReconstructionScaleText->setText(ScaledText(lastFactor_));
    if (lastFactor_ < 1.0 && host_) host_->SetStatusText(ScaledText(lastFactor_));
    EndReconstruction();
}

// Empty when nothing was scaled, which also clears the label in the dialog.
QString TImageReconstructionDlg::ScaledText(double factor) {
    return factor < 1.0 ? F("The reconstructed values were scaled by %.6g to fit 16-bit pixels", factor) : QString();
}

// Puts the first slice on display and opens the controls that need a result. busy_ is still set in
// the first part, so the slider's signals return early from ChangeFrameNbr2, and the same values
// are set by hand here.
void TImageReconstructionDlg::EndReconstruction() {
    ImageReconstructionImage2ScrollBar->setRange(1, std::max(slices_.nbrSlices, 1));
    ImageReconstructionImage2ScrollBar->setValue(1);
    ImageReconstructionImage2ScrollBar->setEnabled(true);
    if (gated) {
        ImageReconstructionIntervalUpDown2->setEnabled(true);
        intervalNbr1 = intervalNbr2 = 1;
    }
    sliceNbr = 1;
    ImageReconstructionSliceNbrEdit->setText(QStringLiteral("1"));
    SetPanelWindow(2);
    RepaintPanel(1);
    RepaintPanel(2);
    // A single slice, whether from a test run or from a box with one row, can be looked at but
    // neither saved nor reoriented.
    const bool stack = settings_.firstSlice != settings_.lastSlice && !sliceTest;
    ImageReconstructionSaveButton->setEnabled(stack);
    ImageReconstructionReorientationCheck->setEnabled(stack);
    // Must come before the Save below, which refuses to work while a run is on.
    busy_ = false;
    const qint64 ms = startTime.msecsTo(QDateTime::currentDateTime());
    ImageReconstructionTimeEdit->setText(QTime(0, 0).addMSecs(static_cast<int>(ms)).toString(QStringLiteral("hh:mm:ss:zzz")));
    // A replayed FBP step saves by itself; after an iterative method the dialog waits for the
    // user.
    if (Replaying() && method_ == kMethodFBP && stack) Save();
}

// ======================================================================== saving

FrameFilter TImageReconstructionDlg::PostFilter() const {
    // An empty function tells the callers that there is no filter. Otherwise the closure owns
    // copies of the settings and sizes, so threads can use it without looking at the dialog.
    if (!settings_.postFilter) return {};
    const FilterParams post = settings_.post;
    const int w = imageWidth, h = imageHeight;
    return [post, w, h](int16_t* frame) { Filter2(frame, w, h, post); };
}

// Makes output stack number which, 0 to 2, and fills in the geometry for its header. The thickness
// is read from the control at this moment and not from the run, so the user can change it between
// two saves without a new reconstruction.
ThickStack TImageReconstructionDlg::OutputStack(int which, bool reoriented, StackGeometry* g) {
    const int T = std::max(ImageReconstructionSliceThicknessUpDown->value(), 1);
    if (interpolated_.pixels.empty()) interpolated_ = InterpolateSlices(slices_, settings_.zoom);
    g->width = imageWidth;
    g->height = imageHeight;
    g->nbrIntervals = slices_.nbrIntervals;
    g->gated = gated;
    // Zooming makes pixels smaller: 4 mm at zoom 2 gives 2 mm. A slice of thickness 3 is then 6 mm
    // from the next.
    g->pixelSize = pixelSize / settings_.zoom;
    g->sliceSpacing = T * pixelSize / settings_.zoom;
    // The heart's axes are those of a reoriented stack only: unticking "Reorientation" saves
    // the transversal slices as a freshly opened dialog does.
    g->heart = reoriented && heart_;
    // With the first slice at row 16, thickness 3 and zoom 2 the centre is at row 16 + 2 / 4 =
    // 16.5. Stacks in other directions do not start at a projection row, so their position is not
    // shifted.
    g->firstRow = which == 0 && !reoriented ? settings_.firstSlice + (T - 1) / (2.0 * settings_.zoom) : 0;
    g->rowSize = pixelSize;
    ThickStack t;
    if (reoriented) {
        // Heart: short axis, vertical and horizontal long axis; other: the horizontal long axis
        // (last plane first), vertical long axis and short axis.
        static const HeartStack heart[] = {HeartStack::ShortAxis, HeartStack::VerticalLongAxis, HeartStack::HorizontalLongAxis};
        static const HeartStack other[] = {HeartStack::HorizontalLongAxis, HeartStack::VerticalLongAxis, HeartStack::ShortAxis};
        const HeartStack kind = heart_ ? heart[which] : other[which];
        // The reversed plane order is asked for in one case, the first stack of "Other".
        t = ReorientedStack(interpolated_, CurrentOrientation(), Pivot(), kind, T, !heart_ && which == 0, PostFilter());
    } else {
        // The sagittal and coronal stacks are cut to the second box, which comes from the defaults
        // or a replayed step; the box drawn on the projection is a different one.
        const PanelBox box2{params_.box2[0], params_.box2[1], params_.box2[2], params_.box2[3]};
        t = which == 0 ? ThickTransversal(interpolated_, T) : which == 1 ? ThickSagittal(interpolated_, box2, T)
                                                                        : ThickCoronal(interpolated_, box2, T);
    }
    g->framesPerInterval = t.framesPerInterval;
    // An empty stack has no smallest or largest value, and the range then stays 0 to 0.
    if (!t.frames.empty()) {
        g->minValue = *std::min_element(t.frames.begin(), t.frames.end());
        g->maxValue = *std::max_element(t.frames.begin(), t.frames.end());
    }
    return t;
}

bool TImageReconstructionDlg::WriteStack(const QString& name, const QString& caption, int type, const ThickStack& stack,
                                         const StackGeometry& g) {
    QString n = name;
    // Written whole under a temporary name and listed, over the stacks of those names, only with
    // the other datasets of the Save: a kill at any moment leaves the old stacks or the new ones.
    StagedDataset file;
    // The dialog works on n and the staged file: it can change the name, and a file that is not
    // open afterwards means that the dataset was not created.
    TCreateDatasetDlg dlg(this, &n, type, 0, &file);
    if (!Replaying()) dlg.setWindowTitle(caption);
    if (dlg.NeedsShow()) dlg.exec();
    if (!file.isOpen()) return false;
    // The header gets the name as it stands after the dialog, not the proposed one.
    const NMdataset_entry h = ReconStackHeader(header, n, g);
    ByteWriter w;
    for (int16_t v : stack.frames) w.i16(v);
    const bool ok = Dataset::WriteStaged(&file, h, dlg.FileVer(), w.data());
    // Ownership of the staged file moves into saveSet_; it is published when Save commits the set,
    // or dropped when Save clears it.
    if (!ok) ShowMessage(QStringLiteral("Dataset %1 could not be written.").arg(n));
    else saveSet_.Add(std::move(file));
    return ok;
}

// The single-frame counterpart of WriteStack, used for the bullseye picture. It shares the staging
// but makes its own header, in which the frame counts and pixel sizes of the projections must be
// replaced.
bool TImageReconstructionDlg::WriteFrame(const QString& name, const QString& caption, const std::vector<int16_t>& frame) {
    QString n = name;
    StagedDataset file;
    TCreateDatasetDlg dlg(this, &n, DatasetTypeCode::Static, 0, &file);
    if (!Replaying()) dlg.setWindowTitle(caption);
    if (dlg.NeedsShow()) dlg.exec();
    if (!file.isOpen()) return false;
    NMdataset_entry h = header;
    h.name = n.left(NMdataset_entry::kName - 1);
    h.type = DatasetTypeCode::Static;
    h.imagewidth = static_cast<int16_t>(imageWidth);
    h.imageheight = static_cast<int16_t>(imageHeight);
    h.imagedepth = 2;
    h.nframes = 1;
    // Not below 0, to agree with the minimum of 0 in the next line. The frame must not be empty,
    // as its largest element is read directly.
    h.maxpixelcount = std::max<int16_t>(0, *std::max_element(frame.begin(), frame.end()));
    h.minpixelcount = 0;
    // Positions on a polar map are not distances in mm, so no pixel size is given.
    h.pixelwidth = h.pixelheight = h.pixeldepth = 0;
    h.nphase = 1;
    h.nframephase = {1, 0, 0};
    h.imphasedur = {1.0f, 0.0f, 0.0f};
    h.hdr2offset = 0;
    ByteWriter w;
    for (int16_t v : frame) w.i16(v);
    const bool ok = Dataset::WriteStaged(&file, h, dlg.FileVer(), w.data());
    if (!ok) ShowMessage(QStringLiteral("Dataset %1 could not be written.").arg(n));
    else saveSet_.Add(std::move(file));
    return ok;
}

// Writes the datasets in stages: search the wall and ask, record the step, stage each dataset,
// commit them together. True means that all were published. On false after the recording, fail has
// taken back the staged files and the recorded lines.
bool TImageReconstructionDlg::Save() {
    if (busy_ || slices_.pixels.empty() || sliceTest) return false;
    // "Heart" names and flags the reoriented stacks only: with "Reorientation" unticked the
    // transversal slices are saved as a freshly opened dialog saves them, without a bullseye.
    const bool reoriented = ImageReconstructionReorientationCheck->isChecked();
    const bool heart = reoriented && heart_;
    // A tick survives a change to "Other", where the box is hidden, so both are tested. isHidden
    // is true just for a box hidden itself; isVisible would also be false whenever another tab is
    // in front.
    const bool polarMap = heart && !ImageReconstructionPolarMapCheck->isHidden() && ImageReconstructionPolarMapCheck->isChecked();
    // The wall is searched before anything is stored: axes off the ventricle's cavity, or an
    // outline that does not enclose it or reaches past its base, are told before their polar map is.
    BullseyeSearch search;
    QString noWall;  // told in the status bar of a replay once the bullseye is stored
    if (polarMap) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (interpolated_.pixels.empty()) interpolated_ = InterpolateSlices(slices_, settings_.zoom);
        search = SearchBullseye(interpolated_, CurrentOrientation(), Pivot(), lvBox_);
        SmoothBullseyeRadii(&search);
        QApplication::restoreOverrideCursor();
        // Judged after the smoothing, on the same search result that the bullseye is made from
        // later.
        const NoWallFinding finding = JudgeNoWall(search);
        if (finding.Ask()) {
            const QString text = NoWallText(finding);
            // A replay has nobody to ask, so it goes on and keeps the text for the status bar. By
            // hand, a "no" leaves before anything is recorded or staged.
            if (Replaying()) {
                noWall = text + QStringLiteral(" The bullseye was stored.");
            } else if (!AskYesNo(text + QStringLiteral("\nSave anyway?"))) {
                return false;
            }
        }
    }
    // The step's lines are recorded first, the name lines of the datasets after them; a Save
    // whose first name is cancelled takes its lines back, so that the next Save records once.
    ProtocolState& st = protocolstate();
    // The lengths before this step's lines go in; fail cuts both lists back to them.
    const qsizetype stepLines = st.steplines.size(), recordLines = st.newprotocoltext.size();
    // The thickness may have been changed since the run, and the recorded lines must name the one
    // the stacks are made with.
    params_.sliceThickness = ImageReconstructionSliceThicknessUpDown->value();
    if (Recording())
        for (const QString& line : ReconProtocolLines(params_)) RecordProtocolLine(line);
    const std::array<QString, 3> names = ReconStackNames(heart);
    const int type = gated ? DatasetTypeCode::GatedTomographic : DatasetTypeCode::Tomographic;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Makes and stages one stack. The wait cursor is taken off around messages and the name dialog
    // and put on again before each return, so callers find one override cursor in place, which
    // fail and the end of Save remove.
    auto stack = [&](int which, const QString& caption) {
        StackGeometry g;
        const ThickStack t = OutputStack(which, reoriented, &g);
        QApplication::restoreOverrideCursor();
        // A stack of nothing but zeros (no counts reached it) is no result.
        if (!t.frames.empty() && std::all_of(t.frames.begin(), t.frames.end(), [](int16_t v) { return v == 0; })) {
            ShowMessage(QStringLiteral("Every pixel of %1 would be 0: the dataset is not stored.").arg(names[which]));
            QApplication::setOverrideCursor(Qt::WaitCursor);
            return false;
        }
        const bool ok = WriteStack(names[which], caption, type, t, g);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return ok;
    };
    // Any dataset not written (or its name cancelled) fails the whole Save: the step is not
    // committed and a replay does not carry on without it.
    saveSet_.Clear();
    // The single way out after the recording has begun. It expects one wait cursor to be set, and
    // returns false so that callers can return its result.
    auto fail = [&] {
        // Nothing of a Save that did not go through is published.
        saveSet_.Clear();
        QApplication::restoreOverrideCursor();
        if (Recording()) {
            if (st.steplines.size() > stepLines) st.steplines.resize(stepLines);
            if (st.newprotocoltext.size() > recordLines) st.newprotocoltext.resize(recordLines);
        }
        if (Replaying()) {
            // The replay cannot go on without its dataset; the user may leave the dialog.
            if (host_) host_->StopProtocol();
            ImageReconstructionExitButton->setEnabled(true);
        }
        return false;
    };
    if (!stack(0, heart ? QStringLiteral("Create Short axis dataset") : QStringLiteral("Create transversal dataset")))
        return fail();
    // Replays of old steps expect all three stacks. The second condition stops at the first stack
    // that fails, so the third is not asked for in vain.
    if (Replaying() && host_ && host_->SubCode() <= 6 &&
        !(stack(1, QStringLiteral("Create %1 dataset").arg(names[1])) && stack(2, QStringLiteral("Create %1 dataset").arg(names[2]))))
        return fail();
    if (polarMap) {
        includePolarMap = true;
        // The profile frames and the bullseye picture come from the search made at the start, so
        // the axes are not evaluated again.
        const ThickStack shortFrames = BullseyeProfileFrames(search, imageWidth, imageHeight);
        StackGeometry g;
        g.width = imageWidth;
        g.height = imageHeight;
        g.framesPerInterval = shortFrames.framesPerInterval;
        g.nbrIntervals = shortFrames.nbrIntervals;
        g.gated = gated;
        g.pixelSize = pixelSize / settings_.zoom;
        g.sliceSpacing = ImageReconstructionSliceThicknessUpDown->value() * pixelSize / settings_.zoom;
        g.heart = true;
        g.maxValue = shortFrames.frames.empty() ? 0 : *std::max_element(shortFrames.frames.begin(), shortFrames.frames.end());
        // The name dialogs may open now, and they should not appear under a wait cursor.
        QApplication::restoreOverrideCursor();
        // If the first dataset is cancelled the second is not offered, and the whole Save fails.
        const bool written =
            WriteStack(QStringLiteral("3DShort"), QStringLiteral("Create 3D shortaxis dataset"), type, shortFrames, g) &&
            WriteFrame(QStringLiteral("Bullseye"), QStringLiteral("Create Bullseye dataset"), BullseyeImage(search, imageWidth, imageHeight));
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (!written) return fail();
    }
    // Every dataset of the Save goes out at once: none is listed beside an earlier Save's.
    if (!Dataset(CurrentBackend()).CommitDatasets(&saveSet_)) {
        ShowMessage(QStringLiteral("The reconstructed datasets could not be written."));
        return fail();
    }
    if (!noWall.isEmpty() && host_) host_->SetStatusText(noWall);
    QApplication::restoreOverrideCursor();
    saved_ = true;
    // In a protocol the step is complete with its datasets and the dialog closes. Otherwise it
    // stays open, so that other slices or a new run can follow.
    if (Recording() || Replaying()) accept();
    return true;
}

// Blocked in a protocol, where the dialog ends through a successful Save. A run in progress is
// cancelled and waited for before the dialog closes.
void TImageReconstructionDlg::Exit() {
    if (Replaying() || Recording()) return;
    if (busy_) {
        CancelReconstruction();
        watcher_.waitForFinished();
    }
    done(QDialog::Rejected);
}

void TImageReconstructionDlg::reject() {
    // Esc and the close box leave only as Exit does.
    if (Replaying() || Recording()) return;
    Exit();
}

// During a protocol the event is refused. Otherwise the base class passes it on to reject, which
// leads to Exit.
void TImageReconstructionDlg::closeEvent(QCloseEvent* e) {
    if (Replaying() || Recording()) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// A key that stops the replay is used up here. Exit becomes available, because it is no longer
// blocked once the replay has ended.
void TImageReconstructionDlg::keyPressEvent(QKeyEvent* e) {
    if (Replaying() && host_ && host_->CheckStopProtocol(e->key(), e->modifiers())) {
        ImageReconstructionExitButton->setEnabled(true);
        return;
    }
    QDialog::keyPressEvent(e);
}

// ======================================================================== browsing

void TImageReconstructionDlg::ChangeFrameNbr1() {
    // The browsing handlers do nothing during a run; the red line in panel 1 then follows the run.
    if (busy_) return;
    projectionNbr = std::clamp(ImageReconstructionImage1ScrollBar->value(), 1, std::max(nbrAngles, 1));
    if (gated) intervalNbr1 = ImageReconstructionIntervalUpDown1->value();
    ImageReconstructionFrameNbrEdit->setText(F("%d", projectionNbr));
    // The window follows the maximum of the frame shown, so each projection is scaled by itself.
    SetPanelWindow(1);
    RepaintPanel(1);
}

// The interval of the projections alone; the slices have their own counter, handled in
// ChangeFrameNbr2.
void TImageReconstructionDlg::ChangeInterval() {
    if (busy_) return;
    intervalNbr1 = std::clamp(ImageReconstructionIntervalUpDown1->value(), 1, nbrIntervals);
    SetPanelWindow(1);
    RepaintPanel(1);
}

void TImageReconstructionDlg::ChangeFrameNbr2() {
    if (busy_ || slices_.pixels.empty()) return;
    sliceNbr = std::clamp(ImageReconstructionImage2ScrollBar->value(), 1, slices_.nbrSlices);
    if (gated) intervalNbr2 = std::clamp(ImageReconstructionIntervalUpDown2->value(), 1, nbrIntervals);
    ImageReconstructionSliceNbrEdit->setText(F("%d", sliceNbr));
    // Moves the red line to the row of the slice: first slice 16, slice number 5 and a matrix of
    // 64 give 20 * 256 / 64 = 80. A test run reads this line back as row 20, so it repeats the
    // slice on display.
    sliceLineY = std::clamp((settings_.firstSlice + sliceNbr - 1) * 256 / imageWidth, 0, 255);
    SetPanelWindow(2);
    RepaintPanel(1);
    RepaintPanel(2);
}

void TImageReconstructionDlg::CineTimerTimer() {
    if (busy_) return;
    // Steps through the projections and starts again: of 64, number 5 is followed by 6 and number
    // 64 by 1. The slider's signal does the rest in ChangeFrameNbr1.
    const int next = ImageReconstructionImage1ScrollBar->value() % std::max(nbrAngles, 1) + 1;
    ImageReconstructionImage1ScrollBar->setValue(next);
}

// Blur correction comes with 3D OSEM: the method switches it on or off, and the collimator list
// follows. The other iterative method keeps the iteration and subset fields.
void TImageReconstructionDlg::ChangeReconstructionMethod() {
    const bool fbp = ImageReconstructionFBPRadio->isChecked();
    const bool three = ImageReconstruction3DOSEMRadio->isChecked();
    ImageReconstructionIterativeGroup->setEnabled(!fbp);
    ImageReconstructionNbrOfSubsetEdit->setEnabled(!fbp);
    ImageReconstructionPSFCheck->setEnabled(three);
    ImageReconstructionPSFCheck->setChecked(three);
    ImageReconstructionCollimatorCombo->setEnabled(three);
}

void TImageReconstructionDlg::ChangePSFCorrection() {
    ImageReconstructionCollimatorCombo->setEnabled(ImageReconstructionPSFCheck->isChecked());
}

void TImageReconstructionDlg::GetCollimatorInfo() {
    // No entry is selected when a replay names a collimator that the settings do not have, and
    // then there is nothing to read.
    if (ImageReconstructionCollimatorCombo->currentIndex() < 0) return;
    QString message;
    if (!ReadCollimator(IniFile(settings().PrivateIniFilename), ImageReconstructionCollimatorCombo->currentText(),
                        &collimator_, &message)) {
        ATableMemo->setPlainText(message);
        return;
    }
    if (!(pixelSize > 0)) return;
    // The weights of the first angle, one line per depth row.
    Acquisition first = acquisition_;
    // One distance is enough for a table of one angle, which keeps the display quick to make. The
    // copy leaves the distances for the run as they are.
    first.detectorDistance = {acquisition_.DetectorDistance(0)};
    const std::vector<double> weights = blurTables_.Table(first, collimator_, imageWidth, 1);
    QStringList lines;
    for (double w : weights) lines << F("%.10f", w);
    ATableMemo->setPlainText(lines.join(QLatin1Char('\n')));
}

// Called when the Butterworth button changes. Numbers typed later reach params_ through
// ReadControls at the next start.
void TImageReconstructionDlg::UpdatePostFilter() {
    if (!ImageReconstructionPostFilterButterworthRadio->isChecked()) return;
    params_.postCutOff = static_cast<float>(CToFloat(ImageReconstructionPostFilterCutOffEdit->text()));
    params_.postFilterOrder = CToInt(ImageReconstructionPostFilterOrderEdit->text());
}

// ======================================================================== panels

const int16_t* TImageReconstructionDlg::PanelFrame(int panel) const {
    const size_t frame = static_cast<size_t>(imageWidth) * imageHeight;
    switch (panel) {
    case 1:
        if (projections_.pixels.empty()) return nullptr;
        // Intervals count from 1 in these calls, but angles and slices from 0, hence the - 1 on
        // the second argument. The stored numbers are clamped, since they may not fit newly loaded
        // counts.
        return projections_.Frame(std::clamp(intervalNbr1, 1, nbrIntervals), std::clamp(projectionNbr, 1, nbrAngles) - 1);
    case 2:
        // Slice number 0 stands for a run that has not finished a slice, so there is no frame.
        if (slices_.pixels.empty() || sliceNbr < 1 || sliceNbr > slices_.nbrSlices) return nullptr;
        return slices_.Slice(std::clamp(intervalNbr2, 1, slices_.nbrIntervals), sliceNbr - 1);
    case 3:
        if (interpolated_.pixels.empty() || sliceNbr3 < 1 || sliceNbr3 > interpolated_.nbrSlices) return nullptr;
        return interpolated_.Slice(std::clamp(intervalNbr2, 1, interpolated_.nbrIntervals), sliceNbr3 - 1);
    default:
        break;
    }
    const std::vector<int16_t>& v = PreviewFrame(panel);
    // A null pointer tells the callers that there is nothing to show; they test for it before
    // reading pixels.
    return v.size() == frame ? v.data() : nullptr;
}

// Frames of the computed views by panel number. A number outside 4 to 7 gets the short-axis view,
// which belongs to panel 8.
const std::vector<int16_t>& TImageReconstructionDlg::PreviewFrame(int panel) const {
    switch (panel) {
    case 4: return outputFrame;
    case 5: return coronalPreview;
    case 6: return horizontalLongAxisFrame;
    case 7: return verticalLongAxisFrame;
    default: return shortAxisFrame;
    }
}

// Computes the grey window from the frame's maximum and the percentages of the colour bar. With a
// maximum of 500 and percentages of 0 and 50 the window is 0 to 250. It has to run before
// RepaintPanel when another frame is shown, since the scaling uses the stored limits.
void TImageReconstructionDlg::SetPanelWindow(int panel) {
    const int16_t* f = PanelFrame(panel);
    const int m = f ? FrameMaximum(f, static_cast<size_t>(imageWidth) * imageHeight) : 1;
    maxValue[panel] = m;
    lower[panel] = static_cast<int>(static_cast<int64_t>(m) * lowerPercent[panel] / 100);
    upper[panel] = std::min<int>(static_cast<int>(static_cast<int64_t>(m) * upperPercent[panel] / 100), 32000);
    // The window must have a width: a frame whose maximum is 0 would give 0 to 0, and gets 0 to 1.
    if (upper[panel] <= lower[panel]) upper[panel] = lower[panel] + 1;
}

void TImageReconstructionDlg::ScalePanel(int panel) {
    const int16_t* f = PanelFrame(panel);
    if (!f) {
        // An empty bitmap makes PaintPanel leave out the picture, so the old one does not stay on
        // screen.
        panelBitmap[panel] = QImage();
        return;
    }
    QImage& bitmap = panelBitmap[panel];
    // The bitmap is kept from one frame to the next and made anew when the matrix size differs.
    if (bitmap.width() != imageWidth || bitmap.height() != imageHeight)
        bitmap = QImage(imageWidth, imageHeight, QImage::Format_RGB32);
    std::vector<uint8_t> indices(static_cast<size_t>(imageWidth) * imageHeight);
    ScaleFrame(f, 2, imageWidth, imageHeight, upper[panel], lower[panel], true, colorTable.data(), indices.data(), &bitmap);
}

// Scales the frame into the panel's bitmap now and leaves the drawing to the next paint event.
// Where just a line or the box has moved, calling update on the panel is enough.
void TImageReconstructionDlg::RepaintPanel(int panel) {
    if (suppressPaint) return;
    ScalePanel(panel);
    ReconPanel* p = panel == 1 ? ImageReconstructionOrigImagePanel
                    : panel == 2 ? ImageReconstructionReconImagePanel : FBPReconstructionPanel[panel];
    if (p) p->update();
    if (panel <= 2) (panel == 1 ? ImageReconstructionColorbar1 : ImageReconstructionColorbar2)->update();
}

void TImageReconstructionDlg::PaintPanel(int panel, QPainter& p) {
    if (suppressPaint) return;
    if (!panelBitmap[panel].isNull()) p.drawImage(QRect(0, 0, 256, 256), panelBitmap[panel]);
    const double s = 256.0 / std::max(imageWidth, 1);  // matrix pixels to panel pixels
    // Matrix positions are drawn at the middle of their pixel: on a matrix of 64 the scale is 4,
    // and pixel 32 lies at 130.
    auto at = [s](double x, double y) { return QPointF((x + 0.5) * s, (y + 0.5) * s); };
    switch (panel) {
    case 1: {
        // During a run the red line shows how far it has come; otherwise it stands where the user
        // or the browsing left it.
        const int y = busy_ && sliceNbr > 0 ? std::clamp((settings_.firstSlice + sliceNbr) * 256 / imageWidth, 0, 255) : sliceLineY;
        p.setPen(QPen(Qt::yellow, 1));
        // The box is kept in panel pixels, so it is drawn without the conversion the axis lines
        // need.
        p.drawRect(QRect(QPoint(params_.box[0], params_.box[1]), QPoint(params_.box[2], params_.box[3])));
        p.setPen(QPen(Qt::red, 1));
        p.drawLine(0, y, 255, y);
        break;
    }
    case 3:
        p.setPen(QPen(Qt::yellow, 1));
        p.drawLine(at(transEnd1X, transEnd1Y), at(transEnd2X, transEnd2Y));
        // The circle has a radius of 3 matrix pixels, so it grows on the screen with a coarser
        // matrix.
        p.drawEllipse(at(transCentreX, transCentreY), 3 * s, 3 * s);
        break;
    case 4:
        p.setPen(QPen(Qt::yellow, 1));
        p.drawLine(at(sagEnd1X, sagEnd1Y), at(sagEnd2X, sagEnd2Y));
        p.drawEllipse(at(sagCentreX, sagCentreY), 3 * s, 3 * s);
        break;
    case 5:
        p.setPen(QPen(Qt::yellow, 1));
        p.drawLine(at(corEndX, corEndY), at(corCentreX, corCentreY));
        break;
    case 6:
        if (includePolarMap) {
            const std::vector<std::pair<int, int>> pts = LVOutline(lvBox_);
            p.setPen(QPen(Qt::green, 1));
            for (size_t i = 1; i < pts.size(); ++i)
                p.drawLine(at(pts[i - 1].first, pts[i - 1].second), at(pts[i].first, pts[i].second));
        }
        break;
    default:
        break;
    }
}

void TImageReconstructionDlg::PaintColorBar(int, QPainter& p) {
    const int H = 256;
    for (int r = 0; r < H; ++r) {
        // The brightest index is at the top: row 0 shows entry 255 and row 255 entry 0. An entry
        // takes three bytes, red, green and blue.
        const int index = 255 - r * 256 / H;
        p.setPen(QColor(colorTable[3 * index], colorTable[3 * index + 1], colorTable[3 * index + 2]));
        p.drawLine(0, r, 15, r);
    }
}

// A press in the upper half takes hold of the upper limit, one in the lower half of the lower
// limit, and the choice lasts for the whole drag. One pixel is one percent: moving from 100 up to
// 90 adds 10.
void TImageReconstructionDlg::ColorBarMouse(int bar, bool press, Qt::MouseButtons buttons, int y) {
    if (press) {
        barGrab_ = bar;
        barUpper_ = y < 128;
        barLastY_ = y;
        return;
    }
    // A drag that began on one bar does not move the limits of the other.
    if (!(buttons & Qt::LeftButton) || barGrab_ != bar) return;
    const int moved = barLastY_ - y;  // upwards adds
    barLastY_ = y;
    int& percent = barUpper_ ? upperPercent[bar] : lowerPercent[bar];
    percent = std::clamp(percent + moved, 0, 200);
    // The limit being dragged stops one percent short of the other, so the two keep their order.
    if (lowerPercent[bar] >= upperPercent[bar]) {
        if (barUpper_) upperPercent[bar] = lowerPercent[bar] + 1;
        else lowerPercent[bar] = std::max(upperPercent[bar] - 1, 0);
    }
    SetPanelWindow(bar);
    RepaintPanel(bar);
}

// Uses the same conversion as ReadControls, so the numbers shown are the rows a full run takes: 16
// - 48 for the default box on a matrix of 64.
void TImageReconstructionDlg::ShowSliceRange() {
    ImageReconstructionProjectionEdit->setText(
        F("%d - %d", params_.box[1] * imageWidth / 256, params_.box[3] * imageWidth / 256));
}

// Takes two opposite corners in either order and puts them in range, so the stored box has its
// left and top values first.
void TImageReconstructionDlg::SetReconstructionBox(int x1, int y1, int x2, int y2) {
    params_.box = {std::clamp(std::min(x1, x2), 0, 255), std::clamp(std::min(y1, y2), 0, 255),
                   std::clamp(std::max(x1, x2), 0, 255), std::clamp(std::max(y1, y2), 0, 255)};
    ShowSliceRange();
    ImageReconstructionOrigImagePanel->update();
}

void TImageReconstructionDlg::Panel1MouseDown(Qt::MouseButton b, int x, int y) {
    if (b != Qt::LeftButton || busy_) return;
    const std::array<int, 4>& box = params_.box;
    // The corners are numbered 1 to 4: top left, top right, bottom left, bottom right. Less one,
    // the lowest bit means right and the next one bottom, which Panel1MouseMove uses when a drag
    // crosses a side.
    const std::array<QPoint, 4> corners = {QPoint(box[0], box[1]), QPoint(box[2], box[1]), QPoint(box[0], box[3]),
                                           QPoint(box[2], box[3])};
    boxGrab_ = 0;
    for (int i = 0; i < 4 && !boxGrab_; ++i)
        if (std::abs(x - corners[i].x()) <= 3 && std::abs(y - corners[i].y()) <= 3) boxGrab_ = i + 1;
    // Looked at after the corners, so a corner lying on the red line is the one that moves. Grab 5
    // is the line.
    if (!boxGrab_ && std::abs(y - sliceLineY) <= 3) boxGrab_ = 5;
}

void TImageReconstructionDlg::Panel1MouseMove(Qt::MouseButtons b, int x, int y) {
    // Limited to the picture, so a drag outside the panel stops at its edge.
    x = std::clamp(x, 0, 255);
    y = std::clamp(y, 0, 255);
    // Without a grab the pointer is just looking around, and its shape tells when a corner is
    // within reach.
    if (!(b & Qt::LeftButton) || !boxGrab_) {
        const std::array<int, 4>& box = params_.box;
        const bool near = (std::abs(x - box[0]) <= 3 || std::abs(x - box[2]) <= 3) &&
                          (std::abs(y - box[1]) <= 3 || std::abs(y - box[3]) <= 3);
        SetCursor(ImageReconstructionOrigImagePanel, near ? Qt::SizeAllCursor : Qt::ArrowCursor);
        return;
    }
    std::array<int, 4>& box = params_.box;
    switch (boxGrab_) {
    case 1: box[0] = x, box[1] = y; break;
    case 2: box[2] = x, box[1] = y; break;
    case 3: box[0] = x, box[3] = y; break;
    case 4: box[2] = x, box[3] = y; break;
    default: sliceLineY = y; break;
    }
    // If a corner is pulled past the opposite side, the two values are exchanged and the grab
    // changes to the neighbouring corner, so the pointer keeps its hold. Corner 1 dragged over the
    // right side becomes ((1 - 1) ^ 1) + 1 = 2.
    if (boxGrab_ <= 4) {
        // Corners keep their order: the box never turns inside out.
        if (box[0] > box[2]) std::swap(box[0], box[2]), boxGrab_ = ((boxGrab_ - 1) ^ 1) + 1;
        // The same for top and bottom, with the other bit: corner 1 becomes 3.
        if (box[1] > box[3]) std::swap(box[1], box[3]), boxGrab_ = ((boxGrab_ - 1) ^ 2) + 1;
        ShowSliceRange();
    }
    // Box and line are drawn over an unchanged bitmap, so no new scaling is needed.
    ImageReconstructionOrigImagePanel->update();
}

}  // namespace scint
