// A first renography as the README gives it, through the menus of a renography study's window:
// the renogram as a cine, the ROIs drawn in the image's menu and saved as roi1 (right kidney), roi2
// (left kidney), roi3 (heart) and roi4 (background), their curves, the first processing and the
// total report, on a renogram of planted kidneys.
#include "admin/createdatasetdlg.h"
#include "admin/selectiondialogs.h"
#include "display/displaymanager.h"
#include "display/image.h"
#include "quantitation/createroidlg.h"
#include "reno_fixture.h"
#include "store/dataset.h"
#include "store/datasetfile.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <random>
#include "testutil.h"

namespace scint::renotest {
namespace {

constexpr int kSide = 64;

// Where the organs lie on the posterior view: the right kidney on the image's right.
struct Organ {
    QPoint centre;
    QPoint radii;
};
const Organ kRightKidney{{44, 40}, {5, 8}}, kLeftKidney{{20, 40}, {5, 8}}, kHeart{{24, 14}, {7, 6}},
    kBackground{{32, 54}, {5, 3}};

bool Inside(const Organ& o, int x, int y) {
    const double dx = double(x - o.centre.x()) / o.radii.x(), dy = double(y - o.centre.y()) / o.radii.y();
    return dx * dx + dy * dy <= 1.0;
}

class FirstRenography : public RenoTest {
protected:
    // The phantom's kidneys and blood spread over their organs in 64 x 64 frames (60 of 1 s, 120 of
    // 10 s), over a tissue background, each pixel's counts drawn with Poisson noise.
    void AddRenogram(const QString& study, const RenoPhantom& p, unsigned seed) {
        const auto curves = PhantomCurves(p);
        const Organ* organs[3] = {&kRightKidney, &kLeftKidney, &kHeart};
        std::vector<int> where(kSide * kSide, -1);
        int pixels[3] = {};
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                for (int k = 0; k < 3; ++k)
                    if (Inside(*organs[k], x, y)) {
                        where[size_t(y * kSide + x)] = k;
                        ++pixels[k];
                    }
        std::mt19937 rng(seed);
        QByteArray data(qsizetype(kSide) * kSide * 2 * p.frames, '\0');
        auto* px = reinterpret_cast<int16_t*>(data.data());
        for (int f = 0; f < p.frames; ++f) {
            const double t = f < 60 ? f : 60.0 + 10.0 * (f - 60), seconds = f < 60 ? 1.0 : 10.0;
            const double tissue = 0.5 * (1.0 - std::exp(-t / 150.0));
            for (int i = 0; i < kSide * kSide; ++i) {
                const int k = where[size_t(i)];
                const double rate = tissue + (k >= 0 ? curves[size_t(k)][size_t(f)] / pixels[k] : 0.0);
                px[qsizetype(f) * kSide * kSide + i] = int16_t(std::poisson_distribution<int>(rate * seconds)(rng));
            }
        }
        Dataset ds(ws.Backend());
        StagedDataset file;
        ASSERT_GE(ds.StageDataset(study, "Renogram", DatasetTypeCode::Dynamic, 0, &file), 0);
        DatasetBlocks b;
        b.header.name = QStringLiteral("Renogram");
        b.header.type = DatasetTypeCode::Dynamic;
        b.header.imagewidth = b.header.imageheight = kSide;
        b.header.imagedepth = 2;
        b.header.nframes = int16_t(p.frames);
        b.header.nphase = 2;
        b.header.nframephase = {60, int16_t(p.frames - 60), 0};
        b.header.imphasedur = {1.0f, 10.0f, 0.0f};
        b.header.pixelwidth = b.header.pixelheight = 0.66f;
        b.header.modality = QStringLiteral("NM");
        ASSERT_TRUE(WriteBlocks(file.fd(), &b));
        ASSERT_TRUE(WriteBytesAt(file.fd(), data, DATAOFFSET));
        ASSERT_TRUE(ds.CommitDataset(&file));
    }
    // A right click on the image, then the item of its menu.
    void ImageMenuItem(TProcesWindow* w, Image* image, const char* item) {
        const QPoint p(image->xpos + 4, image->ypos + 4);
        QTest::mousePress(w->ReportImage, Qt::RightButton, {}, p);
        QTest::mouseRelease(w->ReportImage, Qt::RightButton, {}, p);
        ASSERT_TRUE(w->LastPopup()) << item;
        w->LastPopup()->hide();
        Click(w, item);
    }
    // Create ROI › Ellipsis on the image, and in its one dialog each organ drawn (a drag from its
    // centre to its radii, on the image as it is shown: a 64 x 64 renogram is shown at 128 x 128),
    // Ok, Save under its name; then Exit.
    void DrawRois(TProcesWindow* w, Image* image, const QList<std::pair<Organ, QString>>& rois) {
        QStringList saved;
        const int scale = image->imwidth / kSide;
        driver.Next([&](QDialog* d) {
            auto* roi = dynamic_cast<TCreateROIDlg*>(d);
            ASSERT_TRUE(roi);
            for (const auto& [organ, name] : rois) {
                roi->CreateROIImagePanelMouseDown(Qt::LeftButton, organ.centre * scale);
                roi->CreateROIImagePanelMouseMove(Qt::LeftButton, (organ.centre + organ.radii) * scale);
                roi->CreateROIImagePanelMouseUp();
                QTest::mouseClick(roi->CreateROIOkButton, Qt::LeftButton);
                // Save asks for the name.
                driver.datasetname = name;
                QTest::mouseClick(roi->CreateROISaveButton, Qt::LeftButton);
                if (roi->Saved()) saved << name;
            }
            QTest::mouseClick(roi->CreateROIExitButton, Qt::LeftButton);
        });
        ImageMenuItem(w, image, "EllipcisROIMenu");
        EXPECT_EQ(saved.size(), rois.size()) << saved.join(' ').toStdString();
    }
};

TEST_F(FirstRenography, TheStepsGiveTheTotalReportOfThePlantedKidneys) {
    const QString study = AddRenoStudy();
    RenoPhantom p;  // right kidney 0.012, left 0.008 of the blood's integral per second: 60 % and 40 %
    AddRenogram(study, p, 7);
    TProcesWindow* w = OpenReno(study);
    driver.answernested = true;  // the name a ROI's Save asks for

    // Images › Dynamic › Cine: the renogram moved to "Selected", Ok.
    driver.Next([](QDialog* d) {
        auto* pick = dynamic_cast<TSelectOrderedDatasetsDlg*>(d);
        ASSERT_TRUE(pick);
        ASSERT_EQ(pick->SelectOrderedDatasetsStringGrid->rowCount(), 1);
        pick->SelectOrderedDatasetsStringGrid->selectRow(0);
        pick->Select();
        QTest::mouseClick(pick->OkButton, Qt::LeftButton);
    });
    Click(w, "CineImageMenu");
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    auto* cine = dynamic_cast<Image*>(w->displaymanager->Object(1));
    ASSERT_TRUE(cine);

    // The ROIs the analysis needs, by name.
    DrawRois(w, cine, {{kRightKidney, "roi1"}, {kLeftKidney, "roi2"}, {kHeart, "roi3"}, {kBackground, "roi4"}});
    for (const char* roi : {"roi1", "roi2", "roi3", "roi4"}) ASSERT_FALSE(DatasetPath(study, roi).isEmpty()) << roi;

    // Curves › Create curves › "Create curves from ROI's": the renogram, then every ROI; each
    // curve's name as proposed.
    auto asUserDoes = [this](QDialog* d) { driver.Default(d); };
    driver.Next(asUserDoes);
    driver.Next(asUserDoes);
    QStringList proposed;
    for (int k = 0; k < 4; ++k)
        driver.Next([&proposed](QDialog* d) {
            auto* name = dynamic_cast<TCreateDatasetDlg*>(d);
            ASSERT_TRUE(name);
            proposed << name->CreateDatasetNameEdit->text();
            name->Ok();
        });
    Click(w, "CreateCurvesFromROIMenu");
    proposed.sort();
    EXPECT_EQ(proposed, (QStringList{"roi1.c", "roi2.c", "roi3.c", "roi4.c"}));
    for (const char* curve : {"roi1.c", "roi2.c", "roi3.c", "roi4.c"})
        ASSERT_FALSE(DatasetPath(study, curve).isEmpty()) << curve;

    // Renography › "First processing..", then Report › "Total report".
    FirstProcessing(w);
    ASSERT_EQ(w->renodata->studyData.processed, 1) << statuses.join('\n').toStdString();
    const int before = w->displaymanager->ObjectCount();
    Click(w, "RenographyTotalReportMenu");
    EXPECT_GT(w->displaymanager->ObjectCount(), before);

    // The relative function of the report: the planted 60 and 40 %.
    const auto cells = w->renodata->ReportCells(6);
    EXPECT_EQ(CellText(cells, 1, RenoReportCell::Caption), QStringLiteral("Relative function"));
    EXPECT_NEAR(CellText(cells, 1, RenoReportCell::Right).toDouble(), 60.0, 2.0);
    EXPECT_NEAR(CellText(cells, 1, RenoReportCell::Left).toDouble(), 40.0, 2.0);
    EXPECT_TRUE(driver.Seen().filter("Message").isEmpty()) << driver.Seen().join(", ").toStdString();
}

}  // namespace
}  // namespace scint::renotest
