// Metafile pictures through Images › "Insert graphic image from file": placed with the aspect
// of their frame, saved with the page and shown again when the report is opened in a new
// window; a damaged metafile, a converter that hangs and a picture that is no regular file are
// refused with one message naming the file, and nothing is placed.
#include "admin/selectiondialogs.h"
#include "display/displaymanager.h"
#include "display/graphicimage.h"
#include "display/metafilebytes.h"
#include "display/metafilepicture.h"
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
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace scint {
namespace {

// The tests of this executable place metafiles on a loaded machine: the helper gets the
// suite's bound for any wait rather than the workstation's 10 s, except where a test sets its
// own deadline to show what happens at it.
const bool kGenerousDeadline = [] {
    SetMetafileDeadline(test::kWaitMs);
    return true;
}();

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

TEST_F(MetafilePictures, AConverterThatHangsIsStoppedAtTheDeadlineWithAMessageNamingTheFile) {
    // A stand-in for the helper that waits without using the processor, as a font look-up on
    // a hung mount would: only the workstation's own clock ends it.
    const QString helper = QDir(ws.Home()).filePath(QStringLiteral("hung-helper"));
    test::WriteFileBytes(helper, "#!/bin/sh\nexec sleep 600\n");
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SetMetafileHelper(helper);
    SetMetafileDeadline(1000);
    const QString path = WriteInHome(QStringLiteral("logo.emf"), test::MakeEmf({}));
    TProcesWindow* w = Open(study);
    Choose(path);
    MessageCapture messages;
    Click(w, "InsertGraphicImageFromFileMenu");
    SetMetafileHelper(QString());
    SetMetafileDeadline(test::kWaitMs);
    EXPECT_EQ(messages.Messages(),
              QStringList{QStringLiteral("Unable to read picture %1: the converter did not finish it within 1 s").arg(path)});
    EXPECT_EQ(w->displaymanager->ObjectCount(), 0);
    // The window goes on: the same file with the real helper is placed.
    Choose(path);
    messages.Clear();
    Click(w, "InsertGraphicImageFromFileMenu");
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join("; ").toStdString();
    EXPECT_EQ(w->displaymanager->ObjectCount(), 1);
}

TEST_F(MetafilePictures, APictureThatIsAFifoIsRefusedAtOnceWithAMessageNamingIt) {
    for (const char* name : {"drawing.emf", "photo.png"}) {
        const QString path = QDir(ws.Home()).filePath(QLatin1String(name));
        const QByteArray fifo = QFile::encodeName(path);
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0) << name;
        // After a generous bound a writer comes and goes, which ends an open that waits for
        // one: a picture opened as a file would block until then, and the test fails.
        std::atomic<bool> done{false}, fired{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (done) return;
            fired = true;
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
        TProcesWindow* w = Open(study);
        Choose(path);
        MessageCapture messages;
        Click(w, "InsertGraphicImageFromFileMenu");
        done = true;
        watchdog.join();
        EXPECT_FALSE(fired) << name << " blocked the window until a writer came";
        EXPECT_EQ(messages.Messages(),
                  QStringList{QStringLiteral("Unable to read picture %1: it is not a regular file").arg(path)})
            << name;
        EXPECT_EQ(w->displaymanager->ObjectCount(), 0) << name;
        Close(w);
    }
}

}  // namespace
}  // namespace scint
