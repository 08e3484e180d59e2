#include "quantitation/createcurvesdlg.h"

#include "admin/createdatasetdlg.h"
#include "store/current.h"
#include "display/image.h"
#include "display/roimap.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "protocol/processinghost.h"
#include "protocol/protocolstate.h"
#include "quantitation/curves.h"
#include "quantitation/paintbox.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace scint {

namespace {

constexpr int kCurvePanelWidth = 569;
constexpr int kCurvePanelHeight = 401;
constexpr int kImageSide = 288;  // the room left of the curves

int UpperLevel(int framemax, int lower) {
    const int upper = int(double(framemax) * 1.0);
    return upper <= lower ? lower + 1 : upper;
}

}  // namespace

TCreateCurvesDlg::TCreateCurvesDlg(QWidget* owner, Image* image, const QStringList& roiDatasets, int flag)
    : QDialog(owner), image_(image), rois_(roiDatasets) {
    setObjectName(QStringLiteral("CreateCurvesDlg"));
    setWindowTitle(QStringLiteral("Create curves"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
    setFixedSize(933, 475);

    CreateCurvesImagePanel = new PaintBox(this, QStringLiteral("CreateCurvesImagePanel"));
    CreateCurvesImagePanel->move(32, 32);
    CreateCurvesCurvePanel = new PaintBox(this, QStringLiteral("CreateCurvesCurvePanel"));
    CreateCurvesCurvePanel->setGeometry(336, 32, kCurvePanelWidth, kCurvePanelHeight);
    CreateCurvesProgress = new QProgressBar(this);
    CreateCurvesProgress->setObjectName(QStringLiteral("CreateCurvesProgress"));
    CreateCurvesProgress->setGeometry(32, 413, kImageSide, 20);
    CreateCurvesProgress->setFormat(QStringLiteral("Frame %v of %m"));
    CreateCurvesTimer = new QTimer(this);
    CreateCurvesTimer->setObjectName(QStringLiteral("CreateCurvesTimer"));
    CreateCurvesTimer->setSingleShot(true);
    CreateCurvesTimer->setInterval(50);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(50);
    connect(progressTimer_, &QTimer::timeout, this, [this] { CreateCurvesProgress->setValue(done_.load()); });
    connect(CreateCurvesTimer, &QTimer::timeout, this, [this] { CreateCurves(); });
    connect(&watcher_, &QFutureWatcher<bool>::finished, this, [this] { CountsDone(); });
    CreateCurvesImagePanel->onPaint = [this](QPainter& p) { PaintImage(p); };
    CreateCurvesCurvePanel->onPaint = [this](QPainter& p) { PaintCurves(p); };

    // The counts come from the dataset as stored: its own matrix and pixels.
    DatasetBlocks blocks;
    int fd = -1;
    const QString path = image_ ? image_->FileName() : QString();
    const bool opened = !path.isEmpty() && OpenDatasetBlocks(path, &fd, &blocks, &error_);
    DatasetFile closer(fd);
    if (path.isEmpty())
        error_ = QStringLiteral("The image has no dataset file");
    if (!opened || !FrameSourceOf(path, blocks.header, &source_, &error_))
        return;
    header_ = blocks.header;
    phases_ = PhaseTableOf(header_);
    countsPerFrame_ = header_.type == DatasetTypeCode::Gated;

    ROIMap::Geometry g;
    g.width = source_.width;
    g.height = source_.height;
    g.bytesperpixel = source_.depth;
    g.nframes = source_.nframes;
    g.nphases = phases_.nphase;
    g.phaseframes = phases_.frames;
    g.phasedur = phases_.duration;
    map_ = std::make_unique<ROIMap>(g, flag);
    if (rois_.size() > ROIMap::kMaxROIs) {
        error_ = QStringLiteral("At most %1 ROIs can make curves at once").arg(ROIMap::kMaxROIs);
        return;
    }
    for (const QString& roi : rois_) {
        const int n = map_->CreateBitmap(roi, 0, 0);
        if (n < 0) {
            error_ = QStringLiteral("Unable to read ROI %1").arg(roi);
            return;
        }
        pixels_.push_back(n);
    }
    times_ = map_->frametimes;

    const int shown = std::max(image_->imwidth, image_->imheight);
    const double zoom = shown > kImageSide ? double(kImageSide) / shown : 1.0;
    CreateCurvesImagePanel->resize(int(image_->imwidth * zoom), int(image_->imheight * zoom));
    ShowFrame(1);
}

TCreateCurvesDlg::~TCreateCurvesDlg() {
    cancel_ = true;
    watcher_.waitForFinished();
}

int TCreateCurvesDlg::RegionCount() const { return map_ ? map_->roicount : 0; }

int TCreateCurvesDlg::PixelCount(int region) const {
    return region >= 0 && region < int(pixels_.size()) ? pixels_[std::size_t(region)] : 0;
}

void TCreateCurvesDlg::ShowFrame(int frame) {
    if (!image_)
        return;
    image_->Read(frame);
    lower_ = 0;
    upper_ = UpperLevel(image_->framemax, lower_);
}

void TCreateCurvesDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TCreateCurvesDlg::FormShow() {
    if (state_ != -1)
        return;
    plot_ = std::make_unique<Cartesian>(0, 0);
    const int H = CreateCurvesCurvePanel->height(), W = CreateCurvesCurvePanel->width();
    xaxis_ = {30, H - 19, W - 50, 4, 0.0f, TotalTime(phases_), QStringLiteral("%.0f"), QStringLiteral("time in sec"), 0, 0xFFFFFFFF};
    if (countsPerFrame_) {
        xaxis_.minimum = 1.0f;
        xaxis_.maximum = float(source_.nframes);
        xaxis_.title = QStringLiteral("frame number");
        for (std::size_t k = 0; k < times_.size(); ++k)
            times_[k] = float(k + 1);
    }
    // The curves are counts per frame: where the frame time changes, so does the level.
    yaxis_ = {29, H - 20, H - 40, 4, 0.0f, 100.0f, QStringLiteral("%3.0f"), QStringLiteral("% of max counts per frame"), 1,
              0xFFFFFFFF};
    state_ = 0;
    CreateCurvesImagePanel->update();
    CreateCurvesCurvePanel->update();
    if (error_.isEmpty())
        CreateCurvesTimer->start();
}

void TCreateCurvesDlg::CreateCurves() {
    CreateCurvesTimer->stop();
    if (!map_ || !error_.isEmpty() || watcher_.isRunning())
        return;
    CreateCurvesProgress->setRange(0, source_.nframes);
    CreateCurvesProgress->setValue(0);
    progressTimer_->start();
    const std::vector<RegionRuns> runs = RegionRunsOf(map_->labels, map_->width, map_->height, map_->roicount);
    watcher_.setFuture(QtConcurrent::run([this, runs] {
        return SumRegionCurves(source_, runs, &sums_, &done_, &cancel_, &sumError_);
    }));
}

void TCreateCurvesDlg::CountsDone() {
    progressTimer_->stop();
    if (cancelled_ || cancel_) {
        QDialog::reject();
        return;
    }
    if (!watcher_.result()) {
        ShowMessage(sumError_);
        if (ProtocolReplaying())
            StopRunningProtocol();
        QDialog::reject();
        return;
    }
    CreateCurvesProgress->setValue(source_.nframes);
    for (int k = 0; k < map_->roicount; ++k)
        map_->curves[std::size_t(k)] = sums_[std::size_t(k)];
    // The plot shows the raw sums in percent of the largest of them all.
    float M = 0.0f;
    for (const auto& s : sums_)
        for (float v : s)
            M = std::max(M, v);
    percent_.assign(sums_.size(), {});
    for (std::size_t k = 0; k < sums_.size(); ++k) {
        percent_[k].resize(sums_[k].size(), 0.0f);
        if (M > 0.0f)
            for (std::size_t f = 0; f < sums_[k].size(); ++f)
                percent_[k][f] = float(double(sums_[k][f]) * 100.0 / double(M));
    }
    state_ = 1;
    ShowFrame(source_.nframes);
    CreateCurvesImagePanel->update();
    CreateCurvesCurvePanel->update();
    NameAndStore();
    accept();
}

void TCreateCurvesDlg::NameAndStore() {
    const bool replaying = ProtocolReplaying();
    for (int i = 0; i < map_->roicount; ++i) {
        // A replay that stopped at an earlier name asks no further names.
        if (replaying && !ProtocolReplaying())
            break;
        QString name = map_->names[std::size_t(i)].left(14) + QStringLiteral(".c");
        StagedDataset file;
        {
            TCreateDatasetDlg dlg(this, &name, DatasetTypeCode::Curve, 0, &file);
            if (dlg.NeedsShow())
                dlg.exec();
        }
        if (file.isOpen() && StoreCurve(i, name, file))
            stored_ << name;
    }
}

bool TCreateCurvesDlg::StoreCurve(int region, const QString& name, StagedDataset& file) {
    if (region < 0 || region >= int(sums_.size()))
        return false;
    float m = 0.0f;
    const std::vector<float> values = CurveValues(sums_[std::size_t(region)], phases_, countsPerFrame_, &m);
    const NMdataset_entry h = CurveHeader(header_, name, source_.nframes, m, PixelCount(region), countsPerFrame_);
    QString error;
    const bool written = WriteCurveDataset(file.fd(), h, values, &error) && Dataset(CurrentBackend()).CommitDataset(&file);
    if (!written)
        ShowMessage(error.isEmpty() ? QStringLiteral("Unable to write dataset %1").arg(name) : error);
    return written;
}

void TCreateCurvesDlg::reject() {
    // Closed before the counts are in: nothing is stored. Running sums are ended first.
    CreateCurvesTimer->stop();
    if (watcher_.isRunning()) {
        cancelled_ = true;
        cancel_ = true;
        return;  // CountsDone closes the dialog
    }
    if (state_ != 1)
        QDialog::reject();
}

void TCreateCurvesDlg::PaintImage(QPainter& canvas) {
    if (state_ == -1 || !image_)
        return;
    image_->Scale(nullptr, upper_, lower_);
    const QRect r = CreateCurvesImagePanel->rect();
    canvas.drawImage(r, image_->Bitmap());
    if (map_ && map_->width > 0 && map_->height > 0) {
        canvas.save();
        canvas.scale(double(r.width()) / map_->width, double(r.height()) / map_->height);
        map_->ShowROIs(canvas);
        canvas.restore();
    }
}

void TCreateCurvesDlg::PaintCurves(QPainter& canvas) {
    if (state_ == -1 || !plot_)
        return;
    plot_->Axis(&canvas, &canvas, &xaxis_, &yaxis_);
    if (state_ == 1)
        DisplayCurves(canvas);
}

void TCreateCurvesDlg::DisplayCurves(QPainter& canvas) {
    const int n = std::min<int>(int(times_.size()), source_.nframes);
    for (std::size_t k = 0; k < percent_.size(); ++k)
        plot_->Curve(&canvas, int(k), kColors[k % 8], times_.data(), percent_[k].data(), n);
}

}  // namespace scint
