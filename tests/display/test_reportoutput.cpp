// A report page holding every kind of page object saved, reloaded and saved again; its
// output as JPEG (judged by djpeg) and on a printer (a PDF judged by pdfinfo); the output,
// page-size and text-field dialogs.
#include "display/displaymanager.h"
#include "display/footer.h"
#include "display/graphicimage.h"
#include "display/pageobjectloader.h"
#include "display/report.h"
#include "display/reportoutput.h"
#include "display/reportoutputdialogs.h"
#include "display/reportpanel.h"
#include "display/rgbimage.h"
#include "display/studyheader.h"
#include "display/textfield.h"
#include "display/textfielddialogs.h"
#include "displaytestutil.h"
#include "platform/messages.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "testutil.h"

using namespace scint;
using scint::test::ScriptedProtocol;

namespace {

// Builds a page of six different objects and checks what comes out of it: report bytes saved,
// loaded and saved again, JPEG and PDF files, the scaled preview and the dialogs around them.
// FillPage creates the objects and Place hands each to its own page manager; the study store and
// the renography source are small classes defined here. Image and PDF files are judged by outside
// programs started through RunTool, not by the code that wrote them. The dialogs are driven by
// filling their fields and calling their handlers directly, with ScriptedProtocol recording the
// input or replaying it.
class CountingStore : public StudyRecordStore {
public:
    bool ReadStudyData(studyinfodata* info) override {
        *info = record;
        return true;
    }
    // Keeps only the latest record and counts the calls, so a test can tell a single write from
    // several.
    bool WriteStudyData(const studyinfodata& info) override {
        record = info;
        ++writes;
        return true;
    }
    studyinfodata record;
    int writes = 0;
};

// Must be owned by a shared_ptr: DisplayReport passes weak_from_this on, and that is empty for an
// object no shared_ptr owns.
class Reno : public RenographyReportSource, public std::enable_shared_from_this<Reno> {
public:
    void Show(QPainter& canvas, const QFont&, int x, int y, int, int) override {
        canvas.fillRect(QRect(x + 10, y + 10, 20, 20), Qt::darkGreen);
    }
    bool DisplayReport(int report, DisplayManager& page) override {
        return PlaceRenographyReport(page, weak_from_this(), report);
    }
};

// The colour tells the position: red is the column, green the row and blue a constant 200. In a
// picture 256 wide, pixel 300 gets red 44 and green 1. Sides above 256 would make the values wrap.
QString WriteRGBDataset(const QTemporaryDir& dir, int w, int h) {
    QByteArray frame(w * h * 3, '\0');
    for (int i = 0; i < w * h; ++i) {
        frame[3 * i] = static_cast<char>(i % w);
        frame[3 * i + 1] = static_cast<char>(i / w);
        frame[3 * i + 2] = static_cast<char>(200);
    }
    test::DatasetSpec s;
    s.name = QStringLiteral("photo");
    s.type = 9;
    s.width = w;
    s.height = h;
    s.depth = 3;
    const QString path = dir.filePath(QStringLiteral("photo.rgb"));
    QFile f(path);
    // An ASSERT returns without a value and so cannot be used in a function that returns the path.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(test::DatasetBytes(s, frame));
    return path;
}

// An assertion that fails here ends only this helper, not the test, so a test that depends on a
// full page has to check the object count itself.
template <class T>
void Place(std::unique_ptr<T> obj) {
    ASSERT_TRUE(obj);
    // The manager is fetched first because PlaceObject is passed the unique_ptr itself and may
    // leave it empty.
    DisplayManager* m = obj->Manager();
    ASSERT_EQ(m->PlaceObject(obj), 0);
}

// A page with one object of every kind, laid out first-fit.
void FillPage(DisplayManager& page, const QTemporaryDir& dir, std::shared_ptr<StudyRecordStore> store,
              std::shared_ptr<RenographyReportSource> reno) {
    // The order of placing gives the object numbers the tests use: header 1, panel 2, text field
    // 3, RGB image 4, graphic image 5, footer 6. The footer has to stay last, since one test cuts
    // the end of the page to damage it. The store and the renography source may be null.
    auto header = std::make_unique<StudyHeader>(&page, store);
    header->info.patientname = QStringLiteral("Doe^John");
    header->info.comment = QStringLiteral("Kidney function");
    Place(std::move(header));
    Place(std::make_unique<DTPAReportPanel>(&page, reno, 2, 256, 256));
    auto field = std::make_unique<TextField>(&page, 0, 0, 256, 144);
    field->SetLine(0, QStringLiteral("GFR #020 ml/min"));
    field->SetLine(1, QStringLiteral("Ämne"));
    field->attributes[kFrameLeft] = field->attributes[kFrameBottom] = 1;
    Place(std::move(field));
    auto rgb = RGBImage::Open(&page, WriteRGBDataset(dir, 256, 128));
    ASSERT_TRUE(rgb);
    rgb->SetTextLine(1, QStringLiteral("#001"));
    rgb->UpdateImageText();
    rgb->showname = 1;
    Place(std::move(rgb));
    QImage pic(120, 80, QImage::Format_RGB32);
    pic.fill(QColor(10, 20, 30));
    Place(GraphicImage::FromPicture(&page, pic, 240, 240, kPictureBitmap));
    auto footer = std::make_unique<Footer>(&page);
    footer->SetText(QStringLiteral("Reported by the department.\r\nSecond paragraph."));
    footer->frame = footer->shadow = 1;
    Place(std::move(footer));
}

// An empty result means success; otherwise it holds the reason or what the tool wrote to standard
// error. The output is handed over before the exit code is looked at, so it is replaced even when
// the tool fails.
QString RunTool(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(::scint::test::kWaitMs)) return QStringLiteral("%1 did not start").arg(program);
    p.waitForFinished(::scint::test::kWaitMs);
    if (out) *out = p.readAllStandardOutput();
    if (p.exitCode() != 0) return QString::fromLocal8Bit(p.readAllStandardError());
    return {};
}

}  // namespace

// ======================================================================== report round trip

TEST(ReportRoundTrip, EveryPageObjectComesBackByteIdentical) {
    QTemporaryDir dir;
    auto store = std::make_shared<CountingStore>();
    auto reno = std::make_shared<Reno>();
    DisplayManager page;
    FillPage(page, dir, store, reno);
    // A failed assertion in FillPage does not end this test, so the count is confirmed here before
    // anything is compared.
    ASSERT_EQ(page.nobjects, 6);

    ReportFrame frame;
    // The same frame is used for both saves, so a difference in the bytes can only come from the
    // objects.
    frame.colormapnames = {QStringLiteral("Default colormap")};
    const QByteArray first = WriteReportPage(frame, page, 403);

    DisplayManager loaded;
    PageObjectLoader loader;
    // The loader needs both links before the load: the header writes through the store, and the
    // panel gets its renography data from the other.
    loader.studystore = store;
    loader.renodata = reno;
    const ReportLoadResult res = LoadReportPage(first, 403, loaded, loader);
    ASSERT_TRUE(res.complete) << res.error.toStdString();
    EXPECT_EQ(res.objectsPlaced, 6);
    // The loaded study header replaced the study's record.
    EXPECT_EQ(store->writes, 1);
    EXPECT_EQ(store->record.patientname, QStringLiteral("Doe^John"));
    // The graphic image came back as an RGB image.
    EXPECT_EQ(loaded.Object(5)->GetID(), kClassRGBImage);
    EXPECT_EQ(loaded.Entry(5)->type, kDisplayRGBImage);
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(loaded.Entry(n)->x, page.Entry(n)->x) << n;
        EXPECT_EQ(loaded.Entry(n)->y, page.Entry(n)->y) << n;
    }

    const QByteArray second = WriteReportPage(frame, loaded, 403);
    // The sizes are compared first for a readable failure; the plain comparison below avoids
    // printing both pages in full.
    EXPECT_EQ(second.size(), first.size());
    EXPECT_TRUE(second == first);
}

TEST(ReportRoundTrip, PanelWithoutRenographyDataIsKeptAndTheRestLoads) {
    QTemporaryDir dir;
    DisplayManager page;
    FillPage(page, dir, nullptr, std::make_shared<Reno>());
    const QByteArray bytes = WriteReportPage(ReportFrame{}, page, 403);
    DisplayManager loaded;
    // Both links stay empty, so the panel has only its record to go by.
    PageObjectLoader loader;  // no renography data, no study store
    const ReportLoadResult res = LoadReportPage(bytes, 403, loaded, loader);
    ASSERT_TRUE(res.complete) << res.error.toStdString();
    EXPECT_EQ(res.objectsPlaced, 6);
    EXPECT_EQ(loaded.Object(2)->GetID(), kClassReportPanel);
    // Equal bytes show that the panel kept its whole record although it had no data to display.
    EXPECT_EQ(WriteReportPage(ReportFrame{}, loaded, 403), bytes);
}

TEST(ReportRoundTrip, DamagedRecordStopsTheLoadKeepingWhatCameBefore) {
    QTemporaryDir dir;
    DisplayManager page;
    FillPage(page, dir, nullptr, nullptr);
    QByteArray bytes = WriteReportPage(ReportFrame{}, page, 403);
    // The footer is the last object on the page, so the five before it are untouched and must stay
    // placed.
    bytes.chop(20);  // the footer's text is cut short
    DisplayManager loaded;
    PageObjectLoader loader;
    MessageCapture messages;
    const ReportLoadResult res = LoadReportPage(bytes, 403, loaded, loader);
    EXPECT_FALSE(res.complete);
    EXPECT_EQ(res.objectsPlaced, 5);
    // The interrupted load is reported to the user once, and the capture receives that message.
    EXPECT_EQ(messages.Messages().size(), 1);
}

// ======================================================================== JPEG

TEST(ReportJPEG, UsedAreaDecodesAtItsSize) {
    QTemporaryDir dir;
    DisplayManager page;
    QImage pic(300, 200, QImage::Format_RGB32);
    pic.fill(QColor(250, 0, 0));
    Place(GraphicImage::FromPicture(&page, pic, 300, 200, kPictureBitmap));
    auto field = std::make_unique<TextField>(&page, 0, 0, 100, 60);
    Place(std::move(field));
    int w = 0, h = 0;
    page.GetLowerRightCorner(w, h);
    // The field finds room to the right of the picture: 300 + 100 = 400 wide, and the taller of
    // 200 and 60 gives the height.
    ASSERT_EQ(w, 400);
    ASSERT_EQ(h, 200);

    const QString path = DefaultJPEGFilename(dir.path(), QStringLiteral("19121212-1212"));
    EXPECT_EQ(path, dir.filePath(QStringLiteral("19121212-1212.jpg")));
    QString error;
    ASSERT_TRUE(SaveReportJPEG(page, path, 90, &error)) << error.toStdString();
    QByteArray ppm;
    ASSERT_EQ(RunTool(QStringLiteral("djpeg"), {QStringLiteral("-pnm"), path}, &ppm), QString());
    // The header is text with line breaks, which simplified turns into single spaces, giving P6,
    // width, height and maximum value. Picture bytes may follow within the 40, so only a lower
    // limit is set on the number of parts.
    const QList<QByteArray> fields = ppm.left(40).simplified().split(' ');
    ASSERT_GE(fields.size(), 4);
    EXPECT_EQ(fields[0], "P6");
    EXPECT_EQ(fields[1].toInt(), 400);
    EXPECT_EQ(fields[2].toInt(), 200);
    // Pixel (150, 100) of the picture is red after decoding.
    const int headerlen = static_cast<int>(ppm.size()) - 400 * 200 * 3;
    // The pixel lies 100 * 400 + 150 = 40150 pixels into the data, at three bytes each.
    const auto* px = reinterpret_cast<const uint8_t*>(ppm.constData() + headerlen + (100 * 400 + 150) * 3);
    // JPEG loses some precision, so 250 and 0 are tested with a margin.
    EXPECT_GT(px[0], 230);
    EXPECT_LT(px[1], 25);

    // An empty page gives its top-left cell.
    DisplayManager empty;
    ASSERT_TRUE(SaveReportJPEG(empty, dir.filePath(QStringLiteral("empty.jpg")), 100));
    ASSERT_EQ(RunTool(QStringLiteral("djpeg"), {QStringLiteral("-pnm"), dir.filePath(QStringLiteral("empty.jpg"))}, &ppm),
              QString());
    EXPECT_TRUE(ppm.startsWith("P6\n4 4\n"));
}

TEST(ReportJPEG, NamesAndFailures) {
    QTemporaryDir dir;
    // A patient ID never leads the file out of the chosen directory.
    for (const char* id : {"../../etc/passwd", "/abs/olute", "..", ".hidden", "a b\\c"}) {
        const QString p = DefaultJPEGFilename(dir.path(), QString::fromLatin1(id));
        // The directory and the one slash after it are taken off for the next two checks, leaving
        // the bare file name. Without a slash or a leading dot it can name neither another
        // directory nor a hidden file.
        EXPECT_TRUE(p.startsWith(dir.path() + QLatin1Char('/'))) << id;
        EXPECT_FALSE(p.mid(dir.path().size() + 1).contains(QLatin1Char('/'))) << id;
        EXPECT_FALSE(p.mid(dir.path().size() + 1).startsWith(QLatin1Char('.'))) << id;
    }
    DisplayManager page;
    QString error;
    // A quality of 0 is refused, and the last check confirms that no file was left behind. The
    // second call fails because its directory does not exist.
    EXPECT_FALSE(SaveReportJPEG(page, dir.filePath(QStringLiteral("q.jpg")), 0, &error));
    EXPECT_FALSE(SaveReportJPEG(page, dir.filePath(QStringLiteral("missing/q.jpg")), 80, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("q.jpg"))));
}

// ======================================================================== printing

namespace {
// pdfinfo's page count and page size line of a PDF file.
void PdfInfo(const QString& path, int* pages, QString* size) {
    QByteArray out;
    // A failed assertion returns with the results untouched. The callers start with 0 pages and an
    // empty size, so their own checks fail as well.
    ASSERT_EQ(RunTool(QStringLiteral("pdfinfo"), {path}, &out), QString());
    const QString text = QString::fromLatin1(out);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(text);
    ASSERT_TRUE(m.hasMatch());
    *pages = m.captured(1).toInt();
    // Takes the rest of the line, including a paper name that may follow the numbers.
    const QRegularExpressionMatch s = QRegularExpression(QStringLiteral("Page size:\\s+([^\\n]+)")).match(text);
    ASSERT_TRUE(s.hasMatch());
    *size = s.captured(1).trimmed();
}
}  // namespace

TEST(ReportPrint, WholePageOnOnePdfPageOfTheChosenSize) {
    QTemporaryDir dir;
    DisplayManager page;
    FillPage(page, dir, nullptr, nullptr);
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    // PDF output needs no installed printer, so the test runs on any machine with Qt and pdfinfo.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setResolution(600);
    QString error;
    ASSERT_TRUE(PrintReportPage(page, printer, &error)) << error.toStdString();
    int pages = 0;
    QString size;
    // The size is in points, 72 to the inch: 210 mm / 25.4 * 72 is about 595.3 and 297 mm about
    // 841.9, hence 841 or 842 before the decimal point.
    PdfInfo(pdf, &pages, &size);
    EXPECT_EQ(pages, 1);
    // A4 (210 x 297 mm) in points, as Qt rounds it.
    EXPECT_TRUE(size.contains(QRegularExpression(QStringLiteral("^595(\\.\\d+)? x 84[12](\\.\\d+)? pts"))))
        << size.toStdString();
}

TEST(ReportPrint, DialogPrintsLandscapeToAFile) {
    QTemporaryDir dir;
    DisplayManager page;
    FillPage(page, dir, nullptr, nullptr);
    // The printer named here matches none, yet the job must succeed, because the output file set
    // next directs it into a PDF.
    TPrintSetupDlg dlg(nullptr, &page, QStringLiteral("No such printer"));
    dlg.outputfile = dir.filePath(QStringLiteral("letter.pdf"));
    dlg.pdfpagesize = QPageSize(QPageSize::Letter);
    dlg.PrintSetupLandscapeRadioButton->setChecked(true);
    dlg.Print();  // called without the dialog having been shown, as a replay does
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    int pages = 0;
    QString size;
    PdfInfo(dlg.outputfile, &pages, &size);
    EXPECT_EQ(pages, 1);
    // Letter is 8.5 x 11 inches, 612 x 792 points, and landscape swaps the two.
    EXPECT_TRUE(size.startsWith(QStringLiteral("792 x 612 pts"))) << size.toStdString();
}

// A printer of the settings that prints into a PDF file is no installed printer, yet the
// dialog lists it first, under the settings' name, and selects it; an installed printer chosen
// instead gets the job.
TEST(ReportPrint, ThePdfPrinterOfTheSettingsIsListedAndSelected) {
    QTemporaryDir dir;
    DisplayManager page;
    FillPage(page, dir, nullptr, nullptr);
    // This name only has to appear in the list. The job itself goes to the output file set on the
    // dialog.
    const QString device = QStringLiteral("c:\\scint\\report.pdf");
    TPrintSetupDlg dlg(nullptr, &page, device);
    dlg.outputfile = dir.filePath(QStringLiteral("report.pdf"));
    dlg.show();
    // The installed printers are asked from the system, so the test holds with none or with
    // several: the list must have exactly one entry more, and the others move down by one.
    const QStringList installed = QPrinterInfo::availablePrinterNames();
    ASSERT_EQ(dlg.PrintSetupPrintersComboBox->count(), installed.size() + 1);
    EXPECT_EQ(dlg.PrintSetupPrintersComboBox->itemText(0), device);
    EXPECT_EQ(dlg.PrintSetupPrintersComboBox->currentIndex(), 0);
    for (int i = 0; i < installed.size(); ++i) EXPECT_EQ(dlg.PrintSetupPrintersComboBox->itemText(i + 1), installed[i]);
    dlg.Print();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(QFile::exists(dlg.outputfile));

    // Shown again (a second Print of the window), the list is the same.
    TPrintSetupDlg again(nullptr, &page, device);
    again.outputfile = dlg.outputfile;
    // Called twice because each showing has to rebuild the list; entries merely added would make
    // it grow.
    again.FormShow();
    again.FormShow();
    EXPECT_EQ(again.PrintSetupPrintersComboBox->count(), installed.size() + 1);
}

TEST(ReportPrint, PrinterChoice) {
    const QStringList printers = {QStringLiteral("Laser"), QStringLiteral("Colour"), QStringLiteral("PDF")};
    EXPECT_EQ(ChoosePrinter(printers, QStringLiteral("Colour")), 1);
    // Names are compared with regard to case, so this one is not found, and an unknown name falls
    // back to the first printer.
    EXPECT_EQ(ChoosePrinter(printers, QStringLiteral("colour")), 0);
    EXPECT_EQ(ChoosePrinter(printers, QStringLiteral("Gone")), 0);
    // An empty list has no first printer to fall back on, so the result is -1.
    EXPECT_EQ(ChoosePrinter({}, QStringLiteral("Laser")), -1);
    // This part runs only on a machine without printers; elsewhere the name could reach a real
    // device.
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        // Without any printer the dialog says so and stays open.
        DisplayManager page;
        TPrintSetupDlg dlg(nullptr, &page, QStringLiteral("Laser"));
        dlg.show();
        MessageCapture messages;
        dlg.Print();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(messages.Messages(), QStringList{QStringLiteral("Printer index out of range")});
    }
}

// ======================================================================== scaled preview

TEST(ScaledReport, UsedAreaScaledToTheWindowOnBlack) {
    DisplayManager page;
    QImage pic(512, 768, QImage::Format_RGB32);
    pic.fill(QColor(0, 0, 255));
    Place(GraphicImage::FromPicture(&page, pic, 256, 384, kPictureBitmap));
    Place(std::make_unique<TextField>(&page, 0, 0, 256, 768));
    // Created with new because closing deletes it; the pointer must not be used after close.
    auto* win = new TScaledReportWindow(nullptr, &page);
    EXPECT_EQ(win->UsedWidth(), 512);
    EXPECT_EQ(win->UsedHeight(), 768);
    QImage out(256, 384, QImage::Format_RGB32);
    // Red occurs nowhere on the page, so a spot that was not painted would show up.
    out.fill(Qt::red);
    {
        // The block ends the painter before the image is read.
        QPainter p(&out);
        win->PaintPage(p, 256, 384);
    }
    // The window is half the used area in both directions, so (60, 100) is page point (120, 200)
    // inside the picture, and (200, 300) is (400, 600) in the field that starts at x = 256.
    EXPECT_EQ(out.pixel(60, 100), qRgb(0, 0, 255));   // the picture, scaled by one half
    EXPECT_EQ(out.pixel(200, 300), qRgb(255, 255, 255));  // the text field
    win->close();  // frees itself

    DisplayManager empty;
    TScaledReportWindow blank(nullptr, &empty);
    // This window lives on the stack, so closing must not delete it.
    blank.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(blank.UsedWidth(), 4);
    QImage o2(40, 40, QImage::Format_RGB32);
    o2.fill(Qt::red);
    {
        QPainter p(&o2);
        blank.PaintPage(p, 40, 40);
    }
    EXPECT_EQ(o2.pixel(20, 20), qRgb(0, 0, 0));
}

// ======================================================================== dialogs

TEST(PageSizeDialog, RoundsDownToEightAndRecords) {
    struct Case {
        const char *w, *h;
        int ow, oh;
    };
    // Sizes are cut towards zero to a multiple of 8: 1270 gives 158 * 8 = 1264, 7 gives 0 and -17
    // gives -16. Text that is no number counts as 0.
    const Case cases[] = {{"1000", "1270", 1000, 1264}, {"7", "9", 0, 8}, {"abc", "-17", 0, -16}};
    for (const Case& c : cases) {
        ScriptedProtocol proto;
        proto.recording = true;
        int w = 768, h = 1024;
        TSetPageSizeDlg dlg(nullptr, &w, &h, &proto);
        dlg.show();
        EXPECT_EQ(dlg.SetPageSizeWidthEdit->text(), QStringLiteral("768"));
        dlg.SetPageSizeWidthEdit->setText(QString::fromLatin1(c.w));
        dlg.SetPageSizeHeightEdit->setText(QString::fromLatin1(c.h));
        dlg.Ok();
        EXPECT_EQ(w, c.ow) << c.w;
        EXPECT_EQ(h, c.oh) << c.h;
        // The recording holds the rounded numbers, not the text typed, so a replay gets the sizes
        // that were really used.
        EXPECT_EQ(proto.recorded, QStringList{QStringLiteral("%1 %2").arg(c.ow).arg(c.oh)});
        EXPECT_FALSE(dlg.isVisible());
    }
}

TEST(PageSizeDialog, CancelAndReplay) {
    ScriptedProtocol proto;
    proto.recording = true;
    int w = 768, h = 1024;
    {
        TSetPageSizeDlg dlg(nullptr, &w, &h, &proto);
        dlg.show();
        dlg.Cancel();
        EXPECT_TRUE(dlg.isVisible());  // recording: Cancel does nothing
        dlg.reject();                  // nor does Esc
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(w, 768);
    }
    proto.recording = false;
    {
        TSetPageSizeDlg dlg(nullptr, &w, &h, &proto);
        dlg.show();
        dlg.Cancel();
        EXPECT_FALSE(dlg.isVisible());
        // Cancel reports itself through the caller's variables: -1 in both.
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
    }
    proto.replaying = true;
    proto.lines = {"640 480"};
    // In a replay the constructor already takes the values from the protocol, so the dialog is
    // never shown and Ok is never called.
    TSetPageSizeDlg dlg(nullptr, &w, &h, &proto);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
}

TEST(JPEGNameDialog, QualityAndName) {
    QString name = QStringLiteral("/tmp/work/12345.jpg");
    int quality = 100;
    TGetJPEGFilenameDlg dlg(nullptr, &name, &quality, QStringLiteral("/tmp/work"));
    dlg.show();
    EXPECT_EQ(dlg.GetJPEGFilenameFilenameEdit->text(), name);
    EXPECT_EQ(dlg.GetJPEGFilenameCompressionEdit->text(), QStringLiteral("100"));
    // Quality runs from 1 to 100. A refused entry is cleared and the dialog stays open.
    for (const char* q : {"0", "101", "x"}) {
        dlg.GetJPEGFilenameCompressionEdit->setText(QString::fromLatin1(q));
        dlg.Ok();
        EXPECT_TRUE(dlg.isVisible()) << q;
        EXPECT_TRUE(dlg.GetJPEGFilenameCompressionEdit->text().isEmpty()) << q;
    }
    dlg.GetJPEGFilenameCompressionEdit->setText(QStringLiteral("75"));
    // The quality is now valid, so the missing name alone has to keep the dialog open.
    dlg.GetJPEGFilenameFilenameEdit->clear();
    dlg.Ok();
    EXPECT_TRUE(dlg.isVisible());  // no name
    dlg.GetJPEGFilenameFilenameEdit->setText(QStringLiteral("/tmp/out.jpg"));
    dlg.Ok();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(name, QStringLiteral("/tmp/out.jpg"));
    EXPECT_EQ(quality, 75);

    TGetJPEGFilenameDlg cancel(nullptr, &name, &quality, QString());
    cancel.show();
    cancel.Cancel();
    // An empty name is how the caller learns of the cancel.
    EXPECT_TRUE(name.isEmpty());
    EXPECT_FALSE(cancel.isVisible());
}

TEST(TextFieldDialogs, CreateRoundsUpToCells) {
    struct Case {
        const char *x, *y, *w, *h;
        int ox, oy, ow, oh;
    };
    // Positions and sizes are rounded up to multiples of 4: 10 gives 12, 250 gives 252 and 141
    // gives 144, while -3 goes up to 0. An empty position gives -1.
    const Case cases[] = {{"10", "", "250", "141", 12, -1, 252, 144}, {"", "0", "0", "4", -1, 0, 0, 4},
                          {"-3", "7", "1", "3", 0, 8, 4, 4}};
    DisplayManager page;
    for (const Case& c : cases) {
        int x = -1, y = -1, w = 256, h = 144;
        TCreateTextFieldDlg dlg(nullptr, &page, &x, &y, &w, &h);
        dlg.show();
        EXPECT_EQ(dlg.CreateTextFieldWidthEdit->text(), QStringLiteral("256"));
        // A position of -1 is shown as an empty field, the same meaning as on the way back.
        EXPECT_TRUE(dlg.CreateTextFieldXEdit->text().isEmpty());
        dlg.CreateTextFieldXEdit->setText(QString::fromLatin1(c.x));
        dlg.CreateTextFieldYEdit->setText(QString::fromLatin1(c.y));
        dlg.CreateTextFieldWidthEdit->setText(QString::fromLatin1(c.w));
        dlg.CreateTextFieldHeightEdit->setText(QString::fromLatin1(c.h));
        dlg.Ok();
        EXPECT_EQ(x, c.ox);
        EXPECT_EQ(y, c.oy);
        EXPECT_EQ(w, c.ow);
        EXPECT_EQ(h, c.oh);
    }
    ScriptedProtocol proto;
    // This dialog has no protocol argument; it reaches the protocol through the page.
    page.SetProtocol(&proto);
    int x = 1, y = 2, w = 3, h = 4;
    proto.recording = true;
    TCreateTextFieldDlg rec(nullptr, &page, &x, &y, &w, &h);
    rec.show();
    rec.Cancel();
    EXPECT_TRUE(rec.isVisible());
    proto.recording = false;
    rec.Cancel();
    EXPECT_FALSE(rec.isVisible());
    // All four started as positive numbers, so -1 can only come from the second Cancel, the one
    // outside the recording.
    EXPECT_EQ(x, -1);
    EXPECT_EQ(h, -1);
}

TEST(TextFieldDialogs, AttributesAreSetRecordedAndReplayed) {
    DisplayManager page;
    ScriptedProtocol proto;
    page.SetProtocol(&proto);
    TextField field(&page, 0, 0, 128, 64);
    // Set beforehand to show that Ok clears these two: they end at 0 although no box for them was
    // touched.
    field.attributes[kFrameRight2] = field.attributes[kFrameBottom2] = 1;
    field.attributes[kFrameTop] = 1;
    proto.recording = true;
    {
        TSetTextFieldAttribDlg dlg(nullptr, &field);
        dlg.show();
        EXPECT_TRUE(dlg.CheckBox[2]->isChecked());
        EXPECT_FALSE(dlg.CheckBox[0]->isChecked());
        dlg.CheckBox[0]->setChecked(true);  // Frame left
        dlg.CheckBox[8]->setChecked(true);  // Rounded corners
        dlg.CheckBox[5]->setChecked(true);  // Lower left corner
        dlg.Ok();
        EXPECT_FALSE(dlg.isVisible());
    }
    // Eleven values are recorded, and the boxes do not share their numbering: box 5 lands at
    // position 7 and box 8 at position 10, counted from 0. Two values in front of them have no
    // box.
    EXPECT_EQ(proto.recorded, QStringList{QStringLiteral("1 0 1 0 0 0 0 1 0 0 1")});
    EXPECT_EQ(field.attributes[kFrameRight2], 0);
    EXPECT_EQ(field.attributes[kLowerLeftCorner], 1);

    proto.recording = false;
    proto.replaying = true;
    proto.lines = {"0 1 0 1 0 0 1 0 0 0 0"};
    // As with the page size, replaying happens in the constructor, which sets the field's
    // attributes at once.
    TSetTextFieldAttribDlg replay(nullptr, &field);
    EXPECT_EQ(field.attributes[kFrameLeft], 0);
    EXPECT_EQ(field.attributes[kFrameRight], 1);
    EXPECT_EQ(field.attributes[kUpperLeftCorner], 1);
    EXPECT_EQ(field.attributes[kRoundedCorners], 0);
}

TEST(TextFieldDialogs, CellRounding) {
    struct Case {
        int v, cell, out;
    };
    // A multiple of the cell stays as it is, anything else goes up to the next one, so 1 in cells
    // of 8 becomes 8.
    for (const Case& c : {Case{250, 4, 252}, Case{252, 4, 252}, Case{0, 4, 0}, Case{-3, 4, 0}, Case{1, 8, 8}})
        EXPECT_EQ(RoundUpToCell(c.v, c.cell), c.out) << c.v;
    // The page size goes the other way, towards zero: 7 becomes 0 and -9 becomes -8.
    for (auto [v, out] : {std::pair{1270, 1264}, {7, 0}, {-9, -8}}) EXPECT_EQ(RoundPageSize(v), out);
}
