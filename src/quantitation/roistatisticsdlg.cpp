/*
 * Shows ROI outlines over an image and lists the pixels and counts inside each. The constructor
 * loads the outlines, measures and colors them, then builds the widgets and draws. Each entry
 * holds two versions of its outline: a contour at display size for drawing and an outline on the
 * dataset's own matrix for counting. Dragging on the color bar changes only the display levels and
 * redraws; the counts are taken once and later copied to scratchpad registers by Save.
 */
#include "quantitation/roistatisticsdlg.h"

#include "display/image.h"
#include "display/roifile.h"
#include "display/shape.h"
#include "platform/colororder.h"
#include "platform/egacolors.h"
#include "protocol/protocolstate.h"
#include "quantitation/roiregion.h"
#include "store/config.h"
#include "store/studyinfo.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

namespace scint {

namespace {

// The results column: one row per ROI in its colour.
class ResultsColumn : public QWidget {
public:
    ResultsColumn(QWidget* parent, const TROIStatisticsDlg* dlg) : QWidget(parent), dlg_(dlg) {
        setMinimumSize(240, 16 * TROIStatisticsDlg::kMaxROIs + 4);
    }

protected:
    // Rows are fetched from the dialog at each paint, so nothing is cached here. ResultRows joins
    // three fields with tabs, and f[0] to f[2] rely on that.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QStringList rows = dlg_->ResultRows();
        for (int i = 0; i < dlg_->Count(); ++i) {
            const QStringList f = rows[i].split(QLatin1Char('\t'));
            p.setPen(QColor::fromRgba(EGAColor(dlg_->At(i).color)));
            // drawText takes a baseline, so the font's ascent is added to the top of the 16-pixel
            // row; row 3 starts at 1 + 48 = 49. The minimum height set in the constructor assumes
            // the same row height.
            const int y = 1 + 16 * i + p.fontMetrics().ascent();
            p.drawText(4, y, f[0]);
            p.drawText(112, y, f[1]);
            p.drawText(168, y, f[2]);
        }
    }

private:
    const TROIStatisticsDlg* dlg_;
};

}  // namespace

TROIStatisticsDlg::TROIStatisticsDlg(QWidget* owner, Image* image, const QStringList& roipaths,
                                     StudyRegisterTable* registers)
    : ProtocolLockedDialog(owner), image_(image), registers_(registers) {
    setWindowTitle(QStringLiteral("ROI statistics"));
    setObjectName(QStringLiteral("ROIStatisticsDlg"));
    // Size and levels are copied before the loop below, because LoadROI scales the contours to
    // width_ and height_.
    width_ = image->imwidth;
    height_ = image->imheight;
    upper_ = image->upperlevel;
    lower_ = image->lowerlevel;
    for (const QString& path : roipaths) {
        // Count() covers loaded ROIs only, so an unreadable file uses up neither a place nor a
        // color.
        if (Count() >= kMaxROIs) break;
        LoadROI(path);
    }
    // This is the key "colororder", separate from the "overlaycolororder" that the overlay color
    // dialog writes.
    const ColorOrder order = ReadColorOrder(settings().PrivateIniFilename, QStringLiteral("ROI"), QStringLiteral("colororder"));
    for (int i = 0; i < Count(); ++i) {
        GetROICounts(i);
        entries_[i].color = order[i];
        entries_[i].contour->Color(EGAColor(order[i]));
    }

    ROIStatisticsColorbar = new RoiColorBar(this);
    ROIStatisticsColorbar->setFixedHeight(height_);
    ROIStatisticsColorbar->SetColorMap(image->colormap);
    ROIStatisticsColorbar->onPress = [this](Qt::MouseButton b, int y) { ColorbarPress(b, y); };
    ROIStatisticsColorbar->onMove = [this](Qt::MouseButtons b, int y) { ColorbarMove(b, y); };
    ROIStatisticsImagePanel = new RoiImagePanel(this);
    ROIStatisticsLabel = new QLabel(QStringLiteral("ROI name                pixels             counts"), this);
    ROIStatisticsResultsGroup = new ResultsColumn(this, this);
    ROIStatisticsMatrixLabel = new QLabel(QStringLiteral("Pixels and counts in %1").arg(image->OwnMatrixText()), this);
    ROIStatisticsMatrixLabel->setObjectName(QStringLiteral("ROIStatisticsMatrixLabel"));
    SaveButton = new QPushButton(QStringLiteral("Save.."), this);
    ExitButton = new QPushButton(QStringLiteral("Exit"), this);
    connect(SaveButton, &QPushButton::clicked, this, [this] { Save(); });
    connect(ExitButton, &QPushButton::clicked, this, [this] { Exit(); });

    auto* results = new QVBoxLayout;
    results->addWidget(ROIStatisticsLabel);
    results->addWidget(ROIStatisticsResultsGroup);
    results->addWidget(ROIStatisticsMatrixLabel);
    results->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(ROIStatisticsColorbar, 0, Qt::AlignTop);
    top->addSpacing(10);
    top->addWidget(ROIStatisticsImagePanel, 0, Qt::AlignTop);
    top->addSpacing(10);
    top->addLayout(results);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(SaveButton);
    buttons->addWidget(ExitButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // Drawing has to wait until the image panel exists and the contours have their colors.
    Render();
    sizeMemory_.RestoreAbove(this, settings().PrivateIniFilename, QStringLiteral("ROIStatistics"), QSize(638, 400),
                             sizeHint());
}

TROIStatisticsDlg::~TROIStatisticsDlg() = default;

bool TROIStatisticsDlg::Locked() const { return ProtocolRecording(); }

void TROIStatisticsDlg::LoadROI(const QString& path) {
    NMdataset_entry h;
    std::vector<QPoint> pts;
    // A file that cannot be read is skipped without a message; no entry is added for it.
    if (!ReadRoiDataset(path, &h, &pts, nullptr)) return;
    Entry e;
    e.name = h.name.left(16);
    // Shown over the image at its display size, measured on the dataset's own matrix: the
    // same ROI gives the same counts at every zoom.
    const std::vector<QPoint> shown = RescaleClosedContour(pts, h.imagewidth, width_, h.imageheight, height_);
    // The size passed is never below the number of points added next: an image 128 wide gives
    // 1024, and a longer outline gives its own length.
    e.contour = std::make_unique<Shape>(std::max<int>(8 * width_, static_cast<int>(shown.size())));
    for (const QPoint& p : shown) e.contour->PointFill(p.x(), p.y());
    const FrameView own = image_->OwnFrame();
    e.outline = RescaleClosedContour(pts, h.imagewidth, own.width, h.imageheight, own.height);
    entries_.push_back(std::move(e));
}

void TROIStatisticsDlg::GetROICounts(int i) {
    Entry& e = entries_[i];
    const FrameView own = image_->OwnFrame();
    const RoiRegion r = FindRoiRegion(e.outline, own.width, own.height);
    e.pixels = 0;
    e.counts = 0;
    // Counts of -1 with 0 pixels mark an outline that leaves the dataset's matrix. The row and the
    // saved registers show these values as they are, which tells the case apart from a region with
    // no counts.
    if (r.status < 0) {
        e.counts = -1;
        return;
    }
    const RoiSums s = SumRoiPixels(r, own);
    e.pixels = static_cast<int>(s.pixels);
    e.counts = s.counts;
}

QStringList TROIStatisticsDlg::ResultRows() const {
    QStringList rows;
    for (const Entry& e : entries_)
        rows << e.name + QLatin1Char('\t') + QString::number(e.pixels) + QLatin1Char('\t') + QString::number(e.counts);
    return rows;
}

bool TROIStatisticsDlg::Save() {
    // A negative offset means that no registers were obtained; nothing is stored and the dialog
    // stays open.
    const int first = GetScratchpadRegOffset(this, 20);
    if (first < 0) return false;
    for (int i = 0; i < Count(); ++i) {
        const Entry& e = entries_[i];
        // Each ROI takes three registers in a row: name, pixels, counts. With first = 10, the
        // third ROI (i = 2) fills 16, 17 and 18. The numbers are padded on the left, so 412 pixels
        // are stored with three leading blanks.
        registers_->PutSPRegister(first + 3 * i, e.name);
        registers_->PutSPRegister(first + 3 * i + 1, QString::asprintf("%6d", e.pixels));
        registers_->PutSPRegister(first + 3 * i + 2, QString::asprintf("%7lld", static_cast<long long>(e.counts)));
    }
    stored_ = true;
    // Exit does nothing while a protocol is being recorded, so a successful Save closes the dialog
    // itself.
    if (ProtocolRecording()) accept();
    return true;
}

void TROIStatisticsDlg::Exit() {
    if (ProtocolRecording()) return;
    accept();
}

// The frame is rendered anew before the contours because they are drawn into that bitmap; the
// panel receives it only once it is complete.
void TROIStatisticsDlg::Render() {
    bitmap_ = RenderFrame(image_, upper_, lower_);
    for (Entry& e : entries_) {
        e.contour->Off();
        e.contour->Show(&bitmap_);
    }
    ROIStatisticsImagePanel->SetBitmap(&bitmap_);
}

void TROIStatisticsDlg::ColorbarPress(Qt::MouseButton b, int y) {
    if (b == Qt::LeftButton) drag_.Press(y, ROIStatisticsColorbar->height());
}

void TROIStatisticsDlg::ColorbarMove(Qt::MouseButtons b, int y) {
    // Matches ColorbarPress, which starts a drag for the left button only; other moves must not
    // touch the levels.
    if (!(b & Qt::LeftButton)) return;
    drag_.Move(y);
    // The floor of 1 keeps the scale usable for an empty frame, and 64 bits hold the product. With
    // a frame maximum of 2000, 25 % and 75 % give levels 500 and 1500.
    const int64_t m = std::max(image_->framemax, 1);
    lower_ = static_cast<int>(drag_.lowerpercent * m / 100);
    upper_ = static_cast<int>(drag_.upperpercent * m / 100);
    // Levels that meet are set one apart, so 500 and 500 become 500 and 501.
    if (lower_ >= upper_) upper_ = lower_ + 1;
    else if (upper_ > 32000) upper_ = 32000;
    Render();
}

}  // namespace scint
