// Report pages through the processing window's Report menu: saved as a report dataset and
// rebuilt in a new window with the same objects, colour maps and registers; the outputs
// judged by outside tools (djpeg, pdfinfo) and by the layout of the files they write.
#include "admin/createdatasetdlg.h"
#include "admin/messagedlg.h"
#include "admin/selectiondialogs.h"
#include "display/displaymanager.h"
#include "display/dualimage.h"
#include "display/footer.h"
#include "display/graphicimage.h"
#include "display/image.h"
#include "display/reportoutputdialogs.h"
#include "display/reportpanel.h"
#include "display/rgbimage.h"
#include "display/studyheader.h"
#include "display/textfield.h"
#include "display/volumeimage.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "protocol/scratchpad.h"
#include "reports_fixture.h"
#include "shell_fixture.h"
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"
#include "store/datasetfile.h"
#include "store/localbackend.h"
#include "store/palette.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "testutil.h"

namespace scint {
namespace {

using pwtest::ReportsTest;
using pwtest::TestColorMap;

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs an outside tool; its standard output, or an empty array when it failed.
QByteArray Tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(::scint::test::kWaitMs) || !p.waitForFinished(::scint::test::kWaitMs) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

// A 256 x 128 picture of four coloured quadrants with a ramp in each.
uint32_t Quadrants(int x, int y) {
    const uint32_t r = x < 128 ? 200u : 20u, g = y < 64 ? 180u : 40u, b = uint32_t((x + y) % 256);
    return (r << 16) | (g << 8) | b;
}

class ReportPages : public ReportsTest {
protected:
    QString Path(const QString& datasetId) { return Dataset(ws.Backend()).GetFilename(datasetId); }
    QString PathOf(const QString& studyId, const QString& name) {
        return Dataset(ws.Backend()).GetFilename(studyId, name, 0);
    }
    QString IdOf(const QString& studyId, const QString& name) {
        QStringList rows, ids;
        Dataset(ws.Backend()).GetDatasetList(studyId, &rows, &ids);
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].section(QLatin1Char('\t'), 0, 0).trimmed() == name) return ids.value(i);
        return {};
    }
    // A page whose only object is the 256 x 128 RGB picture at the top-left corner.
    TProcesWindow* QuadrantPage() {
        const QString rgb = ws.AddRGB(study, "Quadrants", 256, 128, Quadrants);
        TProcesWindow* w = Open(study);
        w->ShowDataset(rgb);
        EXPECT_EQ(w->displaymanager->ObjectCount(), 1);
        w->EndFunction();  // a shown RGB dataset is no longer the one Send to PACS would send
        return w;
    }
    // The quadrant page with register n holding text, saved as the report "Report" by a window
    // that is then closed.
    void SaveReportWithRegister(int n, const QString& text) {
        TProcesWindow* w = QuadrantPage();
        w->registers->PutSPRegister(n, text);
        driver.datasetname = QStringLiteral("Report");
        Click(w, "SaveReportMenu");
        Close(w);
    }
    template <class T>
    void Place(TProcesWindow* w, std::unique_ptr<T> object) {
        ASSERT_TRUE(object);
        T* shown = object.get();
        ASSERT_EQ(w->displaymanager->PlaceObject(object), 0);
        shown->Show();
    }
    void StartReplay(TProcesWindow* w, const QStringList& lines) {
        ProtocolState& s = protocolstate();
        s.protocoltext[0] = lines;
        s.curprotocolline = 0;
        s.protindex = 0;
        s.protocol = 1;
        s.runner = w;
    }
};

// ---------------------------------------------------------------- save and load

TEST_F(ReportPages, EveryObjectKindComesBackInANewWindowAndSavesByteIdentically) {
    ColorMapData hot = TestColorMap();
    std::reverse(hot.begin(), hot.end());
    ws.AddColorMap("Hot test", hot);
    const QString a = ws.AddImage(study, "Anterior", 0, 64, 64, 1, [](int, int x, int y) { return int16_t(x + y); });
    const QString p = ws.AddImage(study, "Posterior", 0, 64, 64, 1, [](int, int x, int) { return int16_t(2 * x); });
    const QString v = ws.AddImage(study, "Slices", 4, 32, 32, 16, [](int f, int x, int y) { return int16_t(f + x + y); }, 4.0f);
    const QString rgb = ws.AddRGB(study, "Photo", 64, 32, Quadrants);

    TProcesWindow* w = Open(study);
    DisplayManager& page = *w->displaymanager;
    w->SetWindowColorMap(2, hot, "Hot test");
    w->ncolormaps = 2;
    page.ncolormaps = 2;
    {
        auto image = Image::Open(&page, Path(a), 0);
        ASSERT_TRUE(image);
        image->Read(1);
        image->SetSize(128, 128);
        Place(w, std::move(image));
        auto dual = DualImage::Open(&page, Path(a), Path(p), 0);
        ASSERT_TRUE(dual);
        dual->Read(1);
        dual->SetSize(128, 128);
        Place(w, std::move(dual));
        auto volume = VolumeImage::Open(&page, Path(v), 0);
        ASSERT_TRUE(volume);
        volume->Read(-1);
        volume->SetSize(128, 128);
        VolumeImage* shown = volume.get();
        Place(w, std::move(volume));
        shown->SetViewingMode(1);
        Place(w, RGBImage::Open(&page, Path(rgb), 0));
        QImage picture(60, 40, QImage::Format_RGB32);
        picture.fill(QColor(10, 120, 30));
        Place(w, GraphicImage::FromPicture(&page, picture, 96, 64, kPictureBitmap));
        auto field = std::make_unique<TextField>(&page, 0, 0, 256, 64);
        field->SetLine(0, QStringLiteral("Uptake #020 %"));
        Place(w, std::move(field));
        auto store = std::make_shared<CatalogueStudyRecords>(DefaultStudyHeaderContext(ws.Backend()), study);
        auto header = std::make_unique<StudyHeader>(&page, store);
        // Registers 1 to 15 in step with the study's record, as a study made by the program has.
        ASSERT_TRUE(header->WriteStudyData());
        Place(w, std::move(header));
        auto footer = std::make_unique<Footer>(&page);
        footer->SetText(QStringLiteral("Reported by the department."));
        Place(w, std::move(footer));
        Place(w, std::make_unique<DTPAReportPanel>(&page, std::weak_ptr<RenographyReportSource>(), 2, 256, 128));
    }
    ASSERT_EQ(page.ObjectCount(), 9);
    QList<QRect> places;
    for (int n = 1; n <= 9; ++n) places << QRect(page.Entry(n)->x, page.Entry(n)->y, page.Entry(n)->width, page.Entry(n)->height);
    w->registers->PutSPRegister(20, QStringLiteral("42.5"));

    driver.datasetname = QStringLiteral("Report 1");
    Click(w, "SaveReportMenu");
    const QString first = PathOf(study, "Report 1");
    ASSERT_FALSE(first.isEmpty());
    const QByteArray saved = ReadFile(first);
    Close(w);

    // The study's own register changes after the report was made.
    {
        ScratchpadRegisters own(study, PathOf(study, kStudyHeaderName));
        own.PutSPRegister(20, QStringLiteral("7"));
    }
    // A fresh start: a new connection to the catalogue, nothing of the old window left.
    std::unique_ptr<LocalBackend> restarted = ws.NewBackend();
    current().backend = restarted.get();
    ResetProtocolState();

    TProcesWindow* again = Open(study);
    Click(again, "LoadReportMenu");
    DisplayManager& loaded = *again->displaymanager;
    ASSERT_EQ(loaded.ObjectCount(), 9);
    // Volumes come back as images of their view, graphic images as RGB images.
    const int types[] = {kDisplayImage, kDisplayDualImage, kDisplayImage, kDisplayRGBImage, kDisplayRGBImage,
                         kDisplayTextField, kDisplayStudyHeader, kDisplayFooter, kDisplayReportPanel};
    for (int n = 1; n <= 9; ++n) {
        EXPECT_EQ(loaded.Entry(n)->type, types[n - 1]) << n;
        EXPECT_EQ(QRect(loaded.Entry(n)->x, loaded.Entry(n)->y, loaded.Entry(n)->width, loaded.Entry(n)->height),
                  places[n - 1])
            << n;
    }
    EXPECT_EQ(again->ncolormaps, 2);
    EXPECT_EQ(again->colormapname[0], "Rainbow test");
    EXPECT_EQ(again->colormapname[1], "Hot test");
    EXPECT_EQ(again->colormaptable[1], hot);
    EXPECT_EQ(again->registers->Register(20), "42.5");
    EXPECT_EQ(again->docrev, 104);

    driver.datasetname = QStringLiteral("Report 2");
    Click(again, "SaveReportMenu");
    const QByteArray resaved = ReadFile(PathOf(study, "Report 2"));
    ASSERT_EQ(resaved.size(), saved.size());
    qsizetype diff = DATAOFFSET;
    while (diff < saved.size() && saved[diff] == resaved[diff]) ++diff;
    EXPECT_EQ(diff, saved.size()) << "first difference at " << diff;
    Close(again);

    // The report's registers were the window's only while it showed the report.
    ScratchpadRegisters own(study, PathOf(study, kStudyHeaderName));
    EXPECT_EQ(own.Register(20), "7");
    current().backend = &ws.Backend();
}

TEST_F(ReportPages, AReportDatasetOpenedAsThePageBringsItsRegistersAndTheStoredColourMaps) {
    SaveReportWithRegister(21, QStringLiteral("report value"));
    // The colour map is changed in the store after the report was saved.
    ColorMapData inverted = TestColorMap();
    for (auto& c : inverted) c = uint8_t(255 - c);
    ws.AddColorMap("Rainbow test", inverted);
    {
        ScratchpadRegisters own(study, PathOf(study, kStudyHeaderName));
        own.PutSPRegister(21, QStringLiteral("study value"));
    }

    TProcesWindow* v = Open(study);
    const QString report = IdOf(study, "Report");
    ASSERT_FALSE(report.isEmpty());
    v->ShowDataset(report);
    EXPECT_EQ(v->displaymanager->ObjectCount(), 1);
    EXPECT_EQ(v->registers->Register(21), "report value");
    EXPECT_TRUE(v->registers->LoadedFromReport());
    EXPECT_EQ(v->colormapname[0], "Rainbow test");
    EXPECT_EQ(v->colormaptable[0], inverted);
    Close(v);
    EXPECT_EQ(ScratchpadRegisters(study, PathOf(study, kStudyHeaderName)).Register(21), "study value");
}

// The revision at DATAOFFSET + 2 is an unsigned 16-bit number: a report of a revision above
// 32767 is a new report (colour-map names, 200 registers), not an old one.
TEST_F(ReportPages, ARevisionAbove32767IsANewRevision) {
    SaveReportWithRegister(151, QStringLiteral("register 151"));
    const QString path = PathOf(study, "Report");
    const QByteArray saved = ReadFile(path);
    ASSERT_GT(saved.size(), DATAOFFSET + 4);
    ASSERT_EQ(uint8_t(saved[DATAOFFSET + 2]), 104);
    ASSERT_EQ(uint8_t(saved[DATAOFFSET + 3]), 0);
    for (const int docrev : {104, 32768, 40000, 65535}) {
        SCOPED_TRACE(docrev);
        QByteArray bytes = saved;
        bytes[DATAOFFSET + 2] = char(docrev & 0xFF);
        bytes[DATAOFFSET + 3] = char(docrev >> 8);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
        f.close();
        TProcesWindow* v = Open(study);
        MessageCapture messages;
        Click(v, "LoadReportMenu");
        EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join('\n').toStdString();
        EXPECT_EQ(v->docrev, docrev);
        EXPECT_EQ(v->displaymanager->ObjectCount(), 1);
        EXPECT_EQ(v->colormapname[0], "Rainbow test");
        EXPECT_EQ(v->registers->Register(151), "register 151");
        Close(v);
    }
}

TEST_F(ReportPages, CancelledSaveAndLoadRecordNothing) {
    TProcesWindow* w = QuadrantPage();
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {";Rec"};
    driver.Next([](QDialog* d) { static_cast<TCreateDatasetDlg*>(d)->done(QDialog::Rejected); });
    Click(w, "SaveReportMenu");
    driver.Next([](QDialog* d) { d->done(QDialog::Rejected); });
    Click(w, "LoadReportMenu");
    EXPECT_EQ(s.newprotocoltext, QStringList{";Rec"});
    EXPECT_EQ(w->displaymanager->ObjectCount(), 1);

    driver.datasetname = QStringLiteral("Saved");
    Click(w, "SaveReportMenu");
    EXPECT_EQ(s.newprotocoltext, (QStringList{";Rec", "1602;Save", "Saved"}));
}

// ---------------------------------------------------------------- outputs

TEST_F(ReportPages, JPEGOfTheUsedAreaReadsBackThroughDjpeg) {
    TProcesWindow* w = QuadrantPage();
    const QString dir = ws.Home() + QStringLiteral("/jpeg");
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/page.jpg");
    driver.Next([&](QDialog* d) {
        auto* j = static_cast<TGetJPEGFilenameDlg*>(d);
        j->GetJPEGFilenameFilenameEdit->setText(file);
        j->GetJPEGFilenameCompressionEdit->setText(QStringLiteral("100"));
        j->Ok();
    });
    Click(w, "SaveReportAsJPEGFileMenu");
    const QByteArray ppm = Tool(QStringLiteral("djpeg"), {QStringLiteral("-pnm"), file});
    ASSERT_TRUE(ppm.startsWith("P6\n256 128\n255\n")) << ppm.left(20).toStdString();
    const QByteArray pixels = ppm.mid(15);
    ASSERT_EQ(pixels.size(), 256 * 128 * 3);
    // Judged away from the quadrant edges and the blue ramp's wrap, where JPEG's colour
    // subsampling blurs sharp steps.
    int worst = 0;
    for (int y = 8; y < 128; y += 7)
        for (int x = 8; x < 256; x += 5) {
            if (x % 128 < 8 || x % 128 > 120 || y % 64 < 8 || y % 64 > 56 || std::abs(x + y - 256) < 12) continue;
            const uint32_t c = Quadrants(x, y);
            const auto* px = reinterpret_cast<const uint8_t*>(pixels.constData()) + 3 * (y * 256 + x);
            worst = std::max({worst, std::abs(px[0] - int(c >> 16)), std::abs(px[1] - int((c >> 8) & 0xFF)),
                              std::abs(px[2] - int(c & 0xFF))});
        }
    EXPECT_LE(worst, 12);
}

TEST_F(ReportPages, RecordedJPEGStepNamesTheFileAfterThePatientOfTheReplay) {
    TProcesWindow* w = QuadrantPage();
    const QString dir = ws.Home() + QStringLiteral("/export jpeg");
    QDir().mkpath(dir);
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {";Rec"};
    driver.Next([&](QDialog* d) {
        auto* j = static_cast<TGetJPEGFilenameDlg*>(d);
        j->GetJPEGFilenameFilenameEdit->setText(dir + QStringLiteral("/typed name.jpg"));
        j->GetJPEGFilenameCompressionEdit->setText(QStringLiteral("80"));
        j->Ok();
    });
    Click(w, "SaveReportAsJPEGFileMenu");
    EXPECT_TRUE(QFile::exists(dir + "/typed name.jpg"));
    ASSERT_EQ(s.newprotocoltext, (QStringList{";Rec", "1605 3;JPEG file", dir + "/", "80"}));
    const QStringList steps = s.newprotocoltext.mid(1);
    s.protcreat = 0;
    Close(w);

    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "20000101-5555");
    const QString picture = ws.AddRGB(other, "Quadrants", 256, 128, Quadrants);
    TProcesWindow* v = Open(other);
    v->ShowDataset(picture);
    StartReplay(v, steps + QStringList{"0;End"});
    v->ProtocolManager();
    EXPECT_TRUE(QFile::exists(dir + "/20000101-5555.jpg"));
    EXPECT_TRUE(v->ProtocolTimer->isActive());  // the step ended: the replay goes on
    v->ProtocolManager();
    EXPECT_EQ(s.protocol, 0);

    // The recorded directory is gone on this workstation: told, and the replay stops.
    MessageCapture messages;
    StartReplay(v, QStringList{"1605 3;JPEG file", ws.Home() + "/no such dir/", "80", "0;End"});
    v->ProtocolManager();
    EXPECT_EQ(s.protocol, 0);
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(messages.Messages()[0].startsWith("Directory")) << messages.Messages()[0].toStdString();
}

TEST_F(ReportPages, PrintGoesToThePdfPrinterAndAReplayedPrintWaitsForTheUser) {
    const QString pdf = ws.Home() + QStringLiteral("/print.pdf");
    TProcesWindow* w = QuadrantPage();
    ProtocolState& s = protocolstate();
    // No printer configured: the user is told where to set one; nothing is printed or recorded.
    {
        MessageCapture messages;
        s.protcreat = 1;
        s.newprotocoltext = {";Rec"};
        Click(w, "PrintReportMenu");
        EXPECT_EQ(messages.Messages(), QStringList{"No printer is set: [printer] device in scint.ini"});
        EXPECT_EQ(s.newprotocoltext, QStringList{";Rec"});
        s.protcreat = 0;
    }
    EXPECT_TRUE(driver.Seen().isEmpty());
    EXPECT_FALSE(QFile::exists(pdf));

    ws.SetIni("printer", "device", pdf);
    s.protcreat = 1;
    s.newprotocoltext = {";Rec"};
    Click(w, "PrintReportMenu");
    EXPECT_EQ(driver.Seen().size(), 1);
    const QByteArray info = Tool(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.contains("Pages:           1")) << info.toStdString();
    EXPECT_TRUE(info.contains("595 x 842")) << info.toStdString();  // A4
    ASSERT_EQ(s.newprotocoltext, (QStringList{";Rec", "1600 1;Print", pdf}));
    s.protcreat = 0;

    // Replayed: the step waits; the user's Print prints on the recorded printer at once.
    QFile::remove(pdf);
    driver.ClearSeen();
    StartReplay(w, {"1600 1;Print", pdf, "2003;Next", "0;End"});
    w->ProtocolManager();
    EXPECT_EQ(s.protocol, 1);
    EXPECT_FALSE(w->ProtocolTimer->isActive());
    EXPECT_FALSE(QFile::exists(pdf));
    Click(w, "PrintReportMenu");
    EXPECT_TRUE(driver.Seen().isEmpty());
    EXPECT_TRUE(QFile::exists(pdf));
    EXPECT_EQ(s.curprotocolline, 2);
    EXPECT_TRUE(w->ProtocolTimer->isActive());
}

TEST_F(ReportPages, PrintDialogListsThePrinterOfTheSettings) {
    const QString pdf = ws.Home() + QStringLiteral("/listed.pdf");
    ws.SetIni("printer", "device", pdf);
    TProcesWindow* w = QuadrantPage();
    QString listed;
    driver.Next([&](QDialog* d) {
        auto* p = dynamic_cast<TPrintSetupDlg*>(d);
        ASSERT_TRUE(p);
        listed = p->PrintSetupPrintersComboBox->currentText();
        p->Print();
    });
    Click(w, "PrintReportMenu");
    EXPECT_EQ(listed, pdf);
    EXPECT_TRUE(QFile::exists(pdf));
}

// The printed page, judged by poppler: pdfimages tells how the page's picture is encoded and at
// what resolution it stands on the paper along each axis (equal: the aspect is kept), and gives
// the pixels back for a comparison with what the page shows.
TEST_F(ReportPages, PrintKeepsThePagesAspectAndItsPixels) {
    struct Case {
        const char* pagesize;
        bool landscape;
        int width, height;
    };
    const Case cases[] = {
        {"1024 1280", false, 1024, 1280},  // taller than A4's printable area is wide
        {"768 1024", false, 768, 1024},
        {"1024 768", true, 1024, 768},
        {"1024 1280", true, 1024, 1280},   // on its side: the height decides
    };
    const QString rgb = ws.AddRGB(study, "Quadrants", 256, 128, Quadrants);
    const QString pdf = ws.Home() + QStringLiteral("/print.pdf");
    ws.SetIni("printer", "device", pdf);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pagesize) + (c.landscape ? " landscape" : " portrait"));
        QFile::remove(pdf);
        ws.SetIni("printer", "pagesize", c.pagesize);
        TProcesWindow* w = Open(study);
        ASSERT_EQ(w->pagewidth, c.width);
        w->ShowDataset(rgb);
        w->EndFunction();
        driver.Next([&c](QDialog* d) {
            auto* p = dynamic_cast<TPrintSetupDlg*>(d);
            ASSERT_TRUE(p);
            p->PrintSetupLandscapeRadioButton->setChecked(c.landscape);
            p->Print();
        });
        Click(w, "PrintReportMenu");
        ASSERT_TRUE(QFile::exists(pdf));

        const QString list = QString::fromLatin1(Tool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}));
        const QStringList rows = list.split('\n', Qt::SkipEmptyParts).mid(2);
        ASSERT_EQ(rows.size(), 1) << list.toStdString();
        // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
        const QStringList f = rows[0].simplified().split(' ');
        ASSERT_GE(f.size(), 14) << list.toStdString();
        EXPECT_EQ(f[3].toInt(), c.width);
        EXPECT_EQ(f[4].toInt(), c.height);
        EXPECT_NE(f[8].toStdString(), "jpeg") << list.toStdString();
        const double xppi = f[12].toDouble(), yppi = f[13].toDouble();
        ASSERT_GT(xppi, 0);
        EXPECT_NEAR(yppi / xppi, 1.0, 0.01) << list.toStdString();
        // As large as the paper allows: the page's width or height spans the printable area.
        const QString info = QString::fromLatin1(Tool(QStringLiteral("pdfinfo"), {pdf}));
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
        ASSERT_TRUE(m.hasMatch()) << info.toStdString();
        const double paperw = m.captured(1).toDouble() / 72.0, paperh = m.captured(2).toDouble() / 72.0;
        EXPECT_EQ(paperw > paperh, c.landscape);
        const double printedw = c.width / xppi, printedh = c.height / yppi;
        EXPECT_LE(printedw, paperw + 0.01);
        EXPECT_LE(printedh, paperh + 0.01);
        EXPECT_GT(std::max(printedw / paperw, printedh / paperh), 0.85);

        // The pixels come back as the page holds them.
        const QString root = ws.Home() + QStringLiteral("/printed");
        Tool(QStringLiteral("pdfimages"), {QStringLiteral("-png"), pdf, root});
        const QImage printed(root + QStringLiteral("-000.png"));
        ASSERT_EQ(printed.size(), QSize(c.width, c.height));
        for (int y = 0; y < 128; y += 3)
            for (int x = 0; x < 256; x += 3)
                ASSERT_EQ(printed.pixel(x, y) & 0xFFFFFF, Quadrants(x, y)) << x << "," << y;
        EXPECT_EQ(printed.pixel(c.width - 1, c.height - 1) & 0xFFFFFF, 0xFFFFFFu);
        QFile::remove(root + QStringLiteral("-000.png"));
        Close(w);
    }
}

TEST_F(ReportPages, RGBDatasetOfThePageHoldsThePictureOfTheUsedArea) {
    TProcesWindow* w = QuadrantPage();
    driver.datasetname = QStringLiteral("Page picture");
    Click(w, "SaveReportAsRGBdatasetMenu");
    const QByteArray file = ReadFile(PathOf(study, "Page picture"));
    ASSERT_EQ(file.size(), DATAOFFSET + 256 * 128 * 3);
    ByteReader r(file);
    DatasetBlocks b;
    ASSERT_TRUE(ParseBlocks(r, &b));
    EXPECT_EQ(b.header.name, "Page picture");
    EXPECT_EQ(b.header.type, 9);
    EXPECT_EQ(b.header.imagewidth, 256);
    EXPECT_EQ(b.header.imageheight, 128);
    EXPECT_EQ(b.header.nframes, 1);
    EXPECT_EQ(b.patient.patientid, "19450101-1234");
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint32_t c = Quadrants(x, y);
            const auto* px = reinterpret_cast<const uint8_t*>(file.constData()) + DATAOFFSET + 3 * (y * 256 + x);
            ASSERT_EQ((uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2], c) << x << "," << y;
        }
}

class PacsHandOff : public ReportPages {
protected:
    void SetUp() override {
        ReportPages::SetUp();
        exportdir = ws.Home() + QStringLiteral("/import");
        QDir().mkpath(exportdir);
    }
    QStringList Sent() const { return QDir(exportdir).entryList(QDir::Files | QDir::Hidden); }
    QString exportdir;
};

TEST_F(PacsHandOff, NumberedReportsAskBeforeTheNextAndStoreIt) {
    ws.SetIni("scint", "createPACSRGBdataset", "1");
    ws.AddRGB(study, "PACS1", 4, 4, Quadrants);
    ws.AddRGB(study, "PACS2", 4, 4, Quadrants);
    TProcesWindow* w = QuadrantPage();
    {
        MessageCapture no(false);
        Click(w, "SendReportToPACSMenu");
        EXPECT_EQ(no.Questions(), QStringList{"2 report(s) has been sent to PACS! Continue?"});
    }
    EXPECT_TRUE(Sent().isEmpty());
    EXPECT_TRUE(PathOf(study, "PACS3").isEmpty());

    MessageCapture yes(true);
    Click(w, "SendReportToPACSMenu");
    ASSERT_EQ(Sent().size(), 1) << Sent().join(',').toStdString();
    const QByteArray sent = ReadFile(exportdir + "/" + Sent()[0]);
    ASSERT_EQ(sent.size(), DATAOFFSET + 256 * 128 * 3);
    ByteReader r(sent);
    DatasetBlocks b;
    ASSERT_TRUE(ParseBlocks(r, &b));
    EXPECT_EQ(b.header.name, "PACS3");
    EXPECT_EQ(b.header.type, 9);
    EXPECT_EQ(b.header.imagewidth, 256);
    EXPECT_EQ(b.header.imageheight, 128);
    EXPECT_EQ(b.patient.version, FiletypeInfo());
    const uint32_t corner = Quadrants(0, 0);
    EXPECT_EQ(uint8_t(sent[DATAOFFSET]), corner >> 16);
    // The study keeps the same picture as PACS3, under its own Dataset ID.
    const QString kept = PathOf(study, "PACS3");
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_TRUE(ReadFile(kept).mid(DATAOFFSET) == sent.mid(DATAOFFSET));
    EXPECT_NE(QFileInfo(kept).completeBaseName(), Sent()[0]);
}

// A study whose files are of an older version: the pictures of the page that stay in the study
// are results like any other and keep that version's text and header layout; only the file
// handed to PACS is in the current version.
TEST_F(PacsHandOff, PicturesKeptInAnOlderStudyAreInItsVersion) {
    {
        DatasetFile sh = DatasetFile::Open(PathOf(study, kStudyHeaderName), DatasetFile::ReadWrite);
        ASSERT_TRUE(sh.isOpen());
        DatasetBlocks b;
        ASSERT_TRUE(ReadBlocks(sh.fd(), &b));
        FiletypeInfoScope old(QStringLiteral("SCINT402"));
        ASSERT_TRUE(WriteBlocks(sh.fd(), &b));
    }
    ws.SetIni("scint", "createPACSRGBdataset", "1");
    struct Case {
        const char* item;
        const char* kept;
    };
    const Case cases[] = {{"SaveReportAsRGBdatasetMenu", "Page picture"}, {"SendReportToPACSMenu", "PACS1"}};
    TProcesWindow* w = QuadrantPage();
    driver.datasetname = QStringLiteral("Page picture");
    for (const Case& c : cases) {
        Click(w, c.item);
        const QByteArray file = ReadFile(PathOf(study, c.kept));
        ASSERT_EQ(file.size(), DATAOFFSET + 256 * 128 * 3) << c.item;
        EXPECT_EQ(file.mid(48, 8), QByteArray("SCINT402")) << c.item;
        ByteReader r(file);
        DatasetBlocks b;
        ASSERT_TRUE(ParseBlocks(r, &b)) << c.item;
        EXPECT_EQ(b.fileVer, 402) << c.item;
        EXPECT_EQ(b.header.name, c.kept) << c.item;
        EXPECT_EQ(b.header.type, 9) << c.item;
        EXPECT_EQ(b.header.imagewidth, 256) << c.item;
        EXPECT_EQ(b.header.imageheight, 128) << c.item;
        EXPECT_EQ(b.header.nframes, 1) << c.item;
        EXPECT_EQ(b.patient.patientid, "19450101-1234") << c.item;
        EXPECT_EQ(uint8_t(file[DATAOFFSET]), Quadrants(0, 0) >> 16) << c.item;
    }
    ASSERT_EQ(Sent().size(), 1);
    const QByteArray sent = ReadFile(exportdir + "/" + Sent()[0]);
    ByteReader r(sent);
    DatasetBlocks b;
    ASSERT_TRUE(ParseBlocks(r, &b));
    EXPECT_EQ(b.patient.version, FiletypeInfo());
    EXPECT_EQ(b.header.name, "PACS1");
}

TEST_F(PacsHandOff, UnnumberedReportsGoAsImage1UnderNewNames) {
    TProcesWindow* w = QuadrantPage();
    Dataset catalogue(ws.Backend());
    const int before = catalogue.GetNbrDataset(study);
    Click(w, "SendReportToPACSMenu");
    w->SendToPACSButton->click();
    ASSERT_EQ(Sent().size(), 2);
    for (const QString& name : Sent()) {
        const QByteArray sent = ReadFile(exportdir + "/" + name);
        ByteReader r(sent);
        DatasetBlocks b;
        ASSERT_TRUE(ParseBlocks(r, &b));
        EXPECT_EQ(b.header.name, "Image1");
    }
    EXPECT_EQ(catalogue.GetNbrDataset(study), before);
}

TEST_F(PacsHandOff, ALoadedRGBReportIsSentAsItsOwnFile) {
    const QString rgb = ws.AddRGB(study, "Screen", 1000, 200, Quadrants);
    TProcesWindow* w = Open(study);
    Click(w, "LoadRGBReportMenu");
    EXPECT_EQ(w->pagewidth, 1008);
    ASSERT_EQ(w->displaymanager->ObjectCount(), 1);
    Click(w, "SendReportToPACSMenu");
    ASSERT_EQ(Sent().size(), 1);
    EXPECT_TRUE(ReadFile(exportdir + "/" + Sent()[0]) == ReadFile(Path(rgb)));
    // Only right after loading: the next send is the page.
    Click(w, "SendReportToPACSMenu");
    EXPECT_EQ(Sent().size(), 2);
}

// The sender may run under another account: what lands in the export directory, the page and
// the copy of a loaded RGB dataset alike, has the permissions of any new file of the user.
TEST_F(PacsHandOff, HandedOffFilesGetTheUsersUsualPermissions) {
    const QString rgb = ws.AddRGB(study, "Screen", 64, 32, Quadrants);
    const mode_t kept = ::umask(022);
    for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(027)}) {
        ::umask(mask);
        QDir(exportdir).removeRecursively();
        QDir().mkpath(exportdir);
        TProcesWindow* w = Open(study);
        Click(w, "LoadRGBReportMenu");  // the RGB dataset is the page: its own file is copied
        Click(w, "SendReportToPACSMenu");
        Click(w, "SendReportToPACSMenu");  // now the page itself
        ASSERT_EQ(Sent().size(), 2) << Sent().join(',').toStdString();
        for (const QString& name : Sent()) {
            EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(exportdir + "/" + name).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask << " " << name.toStdString();
        }
        EXPECT_EQ(ReadFile(Path(rgb)).size(), DATAOFFSET + 64 * 32 * 3);
        Close(w);
    }
    ::umask(kept);
}

TEST_F(PacsHandOff, AMissingExportDirectoryIsToldAndStopsAReplay) {
    QDir(exportdir).removeRecursively();
    TProcesWindow* w = QuadrantPage();
    MessageCapture messages;
    StartReplay(w, {"1605 5;Send to PACS", "0;End"});
    w->ProtocolManager();
    EXPECT_EQ(protocolstate().protocol, 0);
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(messages.Messages()[0].contains("does not exist")) << messages.Messages()[0].toStdString();
}

TEST_F(ReportPages, ClipboardTakesThePageAndGivesAPictureBack) {
    TProcesWindow* w = QuadrantPage();
    w->CopyReportToClipboardButton->click();
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_EQ(copied.size(), QSize(256, 128));
    EXPECT_EQ(copied.pixel(10, 10) & 0xFFFFFF, Quadrants(10, 10));
    Click(w, "CreateGraphicImageFromClipbordBitmapMenu");
    ASSERT_EQ(w->displaymanager->ObjectCount(), 2);
    EXPECT_EQ(w->displaymanager->Entry(2)->type, kDisplayGraphicImage);
    // Text on the clipboard puts nothing on the page.
    QGuiApplication::clipboard()->setText(QStringLiteral("words"));
    Click(w, "CreateGraphicImageFromClipbordBitmapMenu");
    EXPECT_EQ(w->displaymanager->ObjectCount(), 2);

    // The scaled preview shows the used area and goes with its close box.
    Click(w, "ShowScaledReportMenu");
    auto* preview = w->findChild<TScaledReportWindow*>();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->UsedWidth(), w->displaymanager->Entry(2)->x + w->displaymanager->Entry(2)->width);
    QPointer<TScaledReportWindow> gone(preview);
    preview->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

TEST_F(ReportPages, ReportPanelAttributesAreRecordedAndReplayed) {
    TProcesWindow* w = Open(study);
    Place(w, std::make_unique<DTPAReportPanel>(w->displaymanager.get(), std::weak_ptr<RenographyReportSource>(), 2, 256, 128));
    auto* panel = dynamic_cast<ReportPanel*>(w->displaymanager->Object(1));
    panel->attribute1 = 5;
    w->displaymanager->selected = 1;
    ProtocolState& s = protocolstate();
    s.protcreat = 1;
    s.newprotocoltext = {";Rec"};
    Click(w, "SetReportPanelAttributesMenu");
    EXPECT_EQ(s.newprotocoltext, (QStringList{";Rec", "1105;Set attributes", "1", "1 0"}));
    s.protcreat = 0;
    StartReplay(w, {"1105;Set attributes", "1", "0 1", "0;End"});
    w->ProtocolManager();
    EXPECT_EQ(panel->attribute1, 0);
    EXPECT_EQ(panel->attribute2, 1);
    EXPECT_TRUE(w->ProtocolTimer->isActive());
}

// ---------------------------------------------------------------- a save cut short

// A report saved by a process that is killed part-way through writing the page (the file
// size limit stops it with SIGXFSZ at a chosen byte, as a kill or a full disk would), with and
// without a report of that name already there. Whatever moment the kill comes, the catalogue
// then names the old report or none, never a report without its page or a new page over the
// tail of an old one; and once the start-up clean-up has run, every file in the data folder is
// a catalogued dataset. A save that is not cut short leaves exactly the new page.
struct CutCase {
    bool again;  // a report of that name is there already (two pictures, longer than the new)
    double at;   // where the write stops, as a fraction of the new page's bytes; 0: nowhere
};

void WriteNote(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// In the child process: a workstation (its home and study noted in `dir`), the old report when
// asked, the new page saved once as "Reference" to know its bytes, then saved as "Report"
// with the write cut short.
[[noreturn]] void SaveCutShort(const QString& dir, const CutCase& c) {
    pwtest::Workstation ws;
    WriteNote(dir + "/home", ws.Home().toLocal8Bit());
    ws.AddColorMap("Rainbow test", TestColorMap());
    ws.SetIni("palette", "default", "Rainbow test");
    const QString study = ws.AddStudy("Bone scan", "Test^Patient", "19450101-1234");
    WriteNote(dir + "/study", study.toLocal8Bit());
    const QString rgb = ws.AddRGB(study, "Quadrants", 256, 128, Quadrants);
    pwtest::DialogDriver driver;
    QList<QPointer<TProcesWindow>> windows;
    TProcesWindow* w = pwtest::OpenProcesWindow(study, &windows);
    auto path = [&](const char* name) { return Dataset(ws.Backend()).GetFilename(study, name, 0); };
    auto save = [&](const char* name) {
        driver.datasetname = name;
        w->MenuItem("SaveReportMenu")->trigger();
    };
    if (c.again) {
        w->ShowDataset(rgb);
        w->ShowDataset(rgb);
        w->EndFunction();
        w->registers->PutSPRegister(21, "old");
        save("Report");
        WriteNote(dir + "/old", ReadFile(path("Report")));
        w->ClearPage();
    }
    w->ShowDataset(rgb);
    w->EndFunction();
    w->registers->PutSPRegister(21, "new");
    save("Reference");
    const QByteArray fresh = ReadFile(path("Reference"));
    WriteNote(dir + "/new", fresh);
    const rlim_t limit = rlim_t(DATAOFFSET + c.at * double(fresh.size() - DATAOFFSET));
    driver.Next([&](QDialog* d) {
        auto* create = dynamic_cast<TCreateDatasetDlg*>(d);
        if (!create) ::_exit(4);
        create->CreateDatasetNameEdit->setText("Report");
        // "Ok to overwrite ?", asked inside the dialog's Ok: answered by a watch of its own.
        const shelltest::ModalWatch yes = shelltest::WhenModal<TMessageDlg>([](TMessageDlg* q) { q->Ok(); });
        create->Ok();
        if (c.at <= 0) return;
        // From here on no write goes past the limit: the process dies there.
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        const rlimit cut{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &cut);
    });
    save("Report");
    ::_exit(c.at <= 0 ? 0 : 3);
}

// The bytes of a report file but for its name in the header.
QByteArray Unnamed(const QByteArray& report) { return report.left(HDROFFSET) + report.mid(HDROFFSET + 16); }

TEST(ReportSaveCutShort, LeavesTheOldReportOrNoneAndNoStrayFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child processes find the folder through the environment they inherit.
    const QByteArray given = qgetenv("SCINT_CUT_SAVE_DIR");
    std::optional<QTemporaryDir> made;
    if (given.isEmpty()) made.emplace();
    const QString dir = given.isEmpty() ? made->path() : QString::fromLocal8Bit(given);
    test::EnvGuard env("SCINT_CUT_SAVE_DIR", dir.toLocal8Bit());
    const CutCase cases[] = {{false, 0.01}, {false, 0.5}, {true, 0.01}, {true, 0.99}, {true, 0}};
    std::vector<int> status(std::size(cases), -1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString caseDir = dir + "/" + QString::number(i);
        QDir().mkpath(caseDir);
        EXPECT_EXIT(SaveCutShort(caseDir, cases[i]), ([&status, i](int s) { status[i] = s; return true; }), "");
    }

    for (size_t i = 0; i < std::size(cases); ++i) {
        const CutCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << (c.again ? "saved again" : "new") << ", cut at " << c.at);
        const QString caseDir = dir + "/" + QString::number(i);
        const QString home = QString::fromLocal8Bit(ReadFile(caseDir + "/home"));
        const QString study = QString::fromLocal8Bit(ReadFile(caseDir + "/study"));
        ASSERT_FALSE(home.isEmpty());
        if (c.at > 0) {
            EXPECT_TRUE(WIFSIGNALED(status[i]) && WTERMSIG(status[i]) == SIGXFSZ) << status[i];
        } else {
            EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0) << status[i];
        }
        {
            // The workstation as the next start finds it.
            FirebirdConnection connection;
            connection.database = home + "/scint.fdb";
            LocalBackend backend;
            ASSERT_TRUE(backend.Open(connection, home + "/scint.did", false));
            Dataset catalogue(backend);
            catalogue.SetDataDir(home + "/data");
            const QString report = catalogue.GetFilename(study, "Report", 0);
            if (!c.again) {
                EXPECT_TRUE(report.isEmpty()) << "a report of " << ReadFile(report).size() << " bytes";
            } else if (c.at > 0) {
                EXPECT_TRUE(ReadFile(report) == ReadFile(caseDir + "/old"));
            } else {
                EXPECT_TRUE(Unnamed(ReadFile(report)) == Unnamed(ReadFile(caseDir + "/new")));
            }
            catalogue.SweepUnfinishedFiles();
            QStringList catalogued, ids;
            catalogue.GetDatasetList(QString(), nullptr, &ids);
            for (const QString& id : std::as_const(ids)) catalogued << QFileInfo(catalogue.GetFilename(id)).fileName();
            catalogued.sort();
            const QStringList files = QDir(home + "/data").entryList(QDir::Files | QDir::Hidden, QDir::Name);
            EXPECT_EQ(files.join(' ').toStdString(), catalogued.join(' ').toStdString());
        }
        QDir(home).removeRecursively();
    }
}

}  // namespace
}  // namespace scint
