// Metafile pictures through Images › "Insert graphic image from file": placed with the aspect
// of their frame, saved with the page and shown again when the report is opened in a new
// window; a damaged metafile is refused with one message naming it, and nothing is placed.
#include "admin/selectiondialogs.h"
#include "display/displaymanager.h"
#include "display/graphicimage.h"
#include "display/metafilebytes.h"
#include "display/reportoutput.h"
#include "display/rgbimage.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "reports_fixture.h"
#include "store/current.h"
#include "store/localbackend.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace scint {
namespace {

class MetafilePictures : public pwtest::ReportsTest {
protected:
    QString WriteInHome(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(ws.Home()).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        return path;
    }
    // The next file dialog takes this file.
    void Choose(const QString& path) {
        driver.Next([path](QDialog* d) {
            auto* dlg = dynamic_cast<QFileDialog*>(d);
            ASSERT_TRUE(dlg) << "the file dialog is not up";
            dlg->selectFile(path);
            d->accept();
        });
    }
};

bool Red(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }
bool White(QRgb p) { return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240; }

// The tall rectangle of the test metafiles lies at 0.25 to 0.35 of the picture's width and 0.1
// to 0.9 of its height; on a 256 x 128 picture at the page's corner, x 64 to 89, y 13 to 115.
void ExpectTallRectangle(DisplayManager& page, const char* what) {
    const QImage shown = RenderUsedArea(page);
    ASSERT_GE(shown.width(), 256) << what;
    ASSERT_GE(shown.height(), 128) << what;
    for (QPoint p : {QPoint(77, 64), QPoint(67, 17), QPoint(86, 111)}) EXPECT_TRUE(Red(shown.pixel(p))) << what << " at " << p.x() << ", " << p.y();
    for (QPoint p : {QPoint(58, 64), QPoint(95, 64), QPoint(77, 7), QPoint(77, 121), QPoint(200, 64)})
        EXPECT_TRUE(White(shown.pixel(p))) << what << " at " << p.x() << ", " << p.y();
}

TEST_F(MetafilePictures, PlacedThroughTheMenuSavedWithThePageAndShownAfterReopening) {
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        int kind;
    };
    const Case cases[] = {
        {"enhanced metafile", "logo.emf", test::MakeEmf({}), kPictureEMF},
        {"Windows metafile", "logo.wmf", test::MakeWmf({}), kPictureWMF},
    };
    for (const Case& c : cases) {
        const QString path = WriteInHome(c.name, c.bytes);
        TProcesWindow* w = Open(study);
        Choose(path);
        MessageCapture messages;
        Click(w, "InsertGraphicImageFromFileMenu");
        EXPECT_TRUE(messages.Messages().isEmpty()) << c.what << ": " << messages.Messages().join("; ").toStdString();
        DisplayManager& page = *w->displaymanager;
        ASSERT_EQ(page.ObjectCount(), 1) << c.what;
        auto* picture = dynamic_cast<GraphicImage*>(page.Object(1));
        ASSERT_TRUE(picture) << c.what;
        EXPECT_EQ(picture->kind, c.kind) << c.what;
        // 256 wide, the height from the frame's 2 : 1 (the drawing alone is 1 : 4).
        EXPECT_EQ(QRect(page.Entry(1)->x, page.Entry(1)->y, page.Entry(1)->width, page.Entry(1)->height),
                  QRect(0, 0, 256, 128))
            << c.what;
        ExpectTallRectangle(page, c.what);

        driver.datasetname = QStringLiteral("Logo ") + c.name;
        Click(w, "SaveReportMenu");
        Close(w);

        // A fresh start: nothing of the old window left.
        std::unique_ptr<LocalBackend> restarted = ws.NewBackend();
        current().backend = restarted.get();
        ResetProtocolState();
        TProcesWindow* again = Open(study);
        driver.Next([&c](QDialog* d) {
            auto* s = dynamic_cast<TSelectDatasetDlg*>(d);
            ASSERT_TRUE(s) << "the report picker is not up";
            QTableWidget* list = s->SelectDatasetList;
            for (int r = 0; r < list->rowCount(); ++r)
                if (list->item(r, 0) && list->item(r, 0)->text().trimmed() == QStringLiteral("Logo ") + c.name)
                    list->selectRow(r);
            s->Ok();
        });
        Click(again, "LoadReportMenu");
        DisplayManager& loaded = *again->displaymanager;
        ASSERT_EQ(loaded.ObjectCount(), 1) << c.what;
        EXPECT_EQ(loaded.Entry(1)->type, kDisplayRGBImage) << c.what;
        EXPECT_EQ(QRect(loaded.Entry(1)->x, loaded.Entry(1)->y, loaded.Entry(1)->width, loaded.Entry(1)->height),
                  QRect(0, 0, 256, 128))
            << c.what;
        ExpectTallRectangle(loaded, c.what);
        Close(again);
        current().backend = &ws.Backend();
    }
}

TEST_F(MetafilePictures, ADamagedMetafileIsRefusedWithAMessageNamingItAndNothingIsPlaced) {
    QByteArray damaged = test::MakeWmf({});
    damaged.chop(6);  // without its end record
    const QString path = WriteInHome(QStringLiteral("damaged.wmf"), damaged);
    TProcesWindow* w = Open(study);
    Choose(path);
    MessageCapture messages;
    Click(w, "InsertGraphicImageFromFileMenu");
    ASSERT_EQ(messages.Messages().size(), 1) << messages.Messages().join("; ").toStdString();
    EXPECT_EQ(messages.Messages()[0],
              QStringLiteral("Unable to read picture %1: the metafile is damaged (it is shorter than its header says)")
                  .arg(path));
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
}

// Files the producers wrote (tests/data/metafiles), placed from the menu as a user places them:
// LibreOffice 7.4.7's drawing keeps its bitmap and its four text lines inside the picture,
// Inkscape 1.2.2's WMF (its word count taking in the placeable header) is taken and drawn, its
// EMF's open path stays open, fig2dev 3.2.8b's EMF (its description where a longer header has
// the pixel format) is taken and drawn.
TEST_F(MetafilePictures, FilesFromDrawingProgramsArePlacedThroughTheMenuAsTheyDrawThem) {
    const QString data = QStringLiteral(SCINT_SOURCE_DIR "/tests/data/metafiles/");
    struct Spot {
        double x, y;  // millimetres on the drawing
        QRgb colour;
    };
    struct Case {
        const char* name;
        double width, height;  // the drawing's millimetres
        std::vector<Spot> spots;
        double textx0, textx1;  // a column with the drawing's text lines, or none
    };
    const Case cases[] = {
        {"libreoffice-7.4.7-drawing.wmf", 100, 60,
         {{68, 22, qRgb(255, 0, 0)}, {84, 22, qRgb(0, 160, 0)}, {68, 38, qRgb(0, 0, 255)}, {84, 38, qRgb(255, 200, 0)}},
         7, 55},
        {"inkscape-1.2.2-open-path.wmf", 80, 40,
         {{12.5, 27.5, qRgb(255, 0, 0)}, {25, 10, qRgb(0, 0, 255)}, {55, 20, qRgb(255, 255, 255)}}, 0, 0},
        // The path's closing segment would run from (70, 5) back to (10, 10) mm.
        {"inkscape-1.2.2-open-path.emf", 80, 40,
         {{12.5, 27.5, qRgb(255, 0, 0)}, {25, 10, qRgb(0, 0, 255)}, {55, 6.25, qRgb(255, 255, 255)},
          {40, 7.5, qRgb(255, 255, 255)}},
         0, 0},
        // A red box under a blue V, 1200 units to the inch from (530, 530): the box's ends and the
        // space between the V's arms.
        {"fig2dev-3.2.8b-diagram.emf", 79.18, 53.78,
         {{26.9, 20.5, qRgb(255, 0, 0)}, {58.6, 20.5, qRgb(255, 0, 0)}, {39.6, 7.8, qRgb(255, 255, 255)}}, 0, 0},
    };
    for (const Case& c : cases) {
        TProcesWindow* w = Open(study);
        Choose(data + QLatin1String(c.name));
        MessageCapture messages;
        Click(w, "InsertGraphicImageFromFileMenu");
        EXPECT_TRUE(messages.Messages().isEmpty()) << c.name << ": " << messages.Messages().join("; ").toStdString();
        DisplayManager& page = *w->displaymanager;
        ASSERT_EQ(page.ObjectCount(), 1) << c.name;
        const PageEntry& e = *page.Entry(1);
        EXPECT_EQ(e.width, 256) << c.name;
        EXPECT_EQ(e.height, (256 * qRound(c.height * 96 / 25.4) / qRound(c.width * 96 / 25.4) + 2) / 4 * 4) << c.name;
        const QImage shown = RenderUsedArea(page);
        const double sx = e.width / c.width, sy = e.height / c.height;
        for (const Spot& s : c.spots) {
            const QRgb p = shown.pixel(int(e.x + s.x * sx), int(e.y + s.y * sy));
            EXPECT_LE(std::max({std::abs(qRed(p) - qRed(s.colour)), std::abs(qGreen(p) - qGreen(s.colour)),
                                std::abs(qBlue(p) - qBlue(s.colour))}),
                      24)
                << c.name << " at " << s.x << ", " << s.y << " mm";
        }
        if (c.textx1 > 0) {
            // Rows with ink in the text column: the frame's head, four lines, the frame's foot.
            int bands = 0;
            bool before = false;
            for (int y = e.y; y < e.y + e.height; ++y) {
                bool ink = false;
                for (int x = int(e.x + c.textx0 * sx); x < int(e.x + c.textx1 * sx) && !ink; ++x)
                    ink = qGray(shown.pixel(x, y)) < 160;
                if (ink && !before) ++bands;
                before = ink;
            }
            EXPECT_EQ(bands, 6) << c.name;
        }
        Close(w);
    }
}

}  // namespace
}  // namespace scint
