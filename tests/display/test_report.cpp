// The report file: the frame and the image record written, read and written again byte for
// byte, old revisions, and damaged or foreign input.
#include "display/displaymanager.h"
#include "display/image.h"
#include "display/pageobjectloader.h"
#include "display/report.h"
#include "display/textfield.h"
#include "displaytestutil.h"
#include "platform/binio.h"
#include "platform/egacolors.h"
#include "platform/messages.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace scint;
using namespace scint::test;

namespace {

// Writes report pages in memory, loads them into other pages and compares both the values and the
// bytes, across document revisions and file versions; further tests give the loader shortened,
// altered or foreign bytes. SetUp first writes two dataset files, which Fill opens to build a page
// with two images, and Frame supplies the page-level data that goes in front of the objects.
// WriteReportPage joins the two and LoadReportPage takes them apart again. An assertion that fails
// inside Fill leaves only Fill, so the calling test carries on with a page that is not full.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        DatasetSpec s;
        s.name = "Renogram";
        s.width = s.height = 128;
        path_ = dir_.filePath("img.ds");
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The pixel value follows from its position, so a test can check any pixel after a round
        // trip without keeping the matrix.
        f.write(DatasetBytes(s, Frame16(128, 128, [](int x, int y) { return (x * 3 + y * 5) % 700; })));
        f.close();
        DatasetSpec small;
        small.name = "Small";
        small.width = small.height = 64;
        small.maxpixelcount = 63;  // as a camera writes it: a 64 matrix is read without statistics
        small_ = dir_.filePath("small.ds");
        QFile g(small_);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        // With x and y below 64, x ^ y reaches at most 63, which agrees with the maximum set
        // above.
        g.write(DatasetBytes(small, Frame16(64, 64, [](int x, int y) { return x ^ y; })));
    }

    // A page with two images: the first with every kind of overlay.
    void Fill(DisplayManager& page) {
        // Two maps, to match the two names that Frame writes and the map 2 chosen for the first
        // image.
        page.ncolormaps = 2;
        auto img = Image::Open(&page, path_, 0);
        ASSERT_TRUE(img);
        img->Read(1);
        img->SetWindow(500, 20);
        img->SetColorMapNbr(2);
        img->AddName();
        img->AddContour({{10, 10}, {40, 10}, {40, 30}, {10, 30}}, 128, EGAColors[1]);
        // The number after the points is the matrix they are given for. These are on 256 while the
        // image is 128 wide, so they are halved: x = 110 becomes 55, as the round trip checks.
        img->AddContour({{100, 50}, {110, 60}}, 256, EGAColors[4]);
        img->nmarkers = 2;
        img->markers[0] = {5, 6, 2};
        img->markers[1] = {70, 80, 14};
        img->SetTextLine(0, QStringLiteral("Left kidney #001#"));
        img->SetTextLine(3, QStringLiteral("Zürich"));
        img->hastext = 1;
        img->textcolor = EGAColors[3];
        // PlaceObject is passed the unique_ptr itself, not a copy, so the plain pointer has to be
        // fetched before the call.
        Image* raw = img.get();
        ASSERT_EQ(page.PlaceObject(img), 0);
        raw->Show();
        auto second = Image::Open(&page, small_, 0);
        ASSERT_TRUE(second);
        second->Read(1);
        second->AddFrameNbr();
        ASSERT_EQ(page.PlaceObject(second), 0);
    }

    ReportFrame Frame(int docrev) {
        ReportFrame f;
        f.docrev = docrev;
        f.colormapnames = {"Grayscale", "Hot iron"};
        // There are 200 registers of 40 bytes, so register n starts at (n - 1) * 40. The zero fill
        // ends each text.
        f.registers = QByteArray(200 * 40, '\0');
        std::memcpy(f.registers.data(), "12.5", 4);
        // Offset 150 * 40 = 6000 is register 151, which lies in the upper hundred that revision
        // 100 does not carry.
        std::memcpy(f.registers.data() + 150 * 40, "register 151", 12);
        return f;
    }

    QTemporaryDir dir_;
    QString path_, small_;
};

// Where two byte strings first differ, with the bytes around it; empty when they are equal.
std::string Diff(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            // Shows 24 bytes in hex from up to 8 bytes before the difference; near the start the
            // window begins at offset 0 instead of a negative one.
            return QStringLiteral("offset %1: %2 vs %3")
                .arg(i)
                .arg(QString::fromLatin1(a.mid(std::max<qsizetype>(i - 8, 0), 24).toHex()))
                .arg(QString::fromLatin1(b.mid(std::max<qsizetype>(i - 8, 0), 24).toHex()))
                .toStdString();
        }
    }
    // Reached only when the shorter string is a prefix of the longer, so the sizes are the whole
    // difference.
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return {};
}

}  // namespace

TEST_F(Reports, RoundTripIsByteIdentical) {
    for (int docrev : {104, 103, 102, 101, 100}) {
        for (int fileVer : {403, 399}) {
            SCOPED_TRACE(testing::Message() << "revision " << docrev << ", file version " << fileVer);
            DisplayManager page;
            Fill(page);
            ReportFrame frame = Frame(docrev);
            // Files below version 400 carry a colour map block of 768 bytes, which must survive
            // the load with its size.
            if (fileVer < 400) frame.legacycolormap = QByteArray(768, '\x5a');
            const QByteArray first = WriteReportPage(frame, page, fileVer);

            DisplayManager again;
            ReportObjectLoader loader;
            ReportFrame read;
            const ReportLoadResult res = LoadReportPage(first, fileVer, again, loader, &read);
            ASSERT_TRUE(res.complete) << res.error.toStdString();
            EXPECT_EQ(res.objectsPlaced, 2);
            EXPECT_EQ(again.ncolormaps, 2);
            // Revision 100 holds neither map names nor the registers above 100, so the loader has
            // to supply defaults. The bytes can still agree, because the comparison is between two
            // written files and what the first left out is absent from both.
            if (docrev >= 101) {
                EXPECT_EQ(read.colormapnames, (QStringList{"Grayscale", "Hot iron"}));
                EXPECT_EQ(read.registers.mid(150 * 40, 12), QByteArray("register 151"));
            } else {
                EXPECT_EQ(read.colormapnames, (QStringList{"Default colormap", "Default colormap"}));
                EXPECT_EQ(read.registers.mid(150 * 40, 12), QByteArray(12, '\0'));  // registers 101..200 empty
            }
            EXPECT_EQ(read.legacycolormap.size(), fileVer < 400 ? 768 : 0);
            // The frame as read is written here, not the original one, so a loss in reading the
            // frame shows up as a difference too.
            const QByteArray second = WriteReportPage(read, again, fileVer);
            EXPECT_EQ(Diff(first, second), "");

            // Objects on a page are numbered from 1.
            auto* img = static_cast<Image*>(again.Object(1));
            ASSERT_TRUE(img);
            EXPECT_EQ(img->fromreport, 1);
            EXPECT_EQ(img->upperlevel, 500);
            EXPECT_EQ(img->lowerlevel, 20);
            EXPECT_EQ(img->colormapnbr, 2);
            EXPECT_EQ(img->showname, 1);
            EXPECT_EQ(img->name, QStringLiteral("Renogram"));
            EXPECT_EQ(img->nrois, 2);
            EXPECT_EQ(img->ROI(0)->GetColor(), EGAColors[1]);
            EXPECT_EQ(img->ROI(1)->GetNbrElements(), 2);
            int x, y;
            img->ROI(1)->GetElement(1, x, y);
            EXPECT_EQ(x, 55);  // 110 of a 256 matrix on 128
            EXPECT_EQ(img->nmarkers, 2);
            EXPECT_EQ(img->markers[1].color, 14);
            EXPECT_EQ(img->TextLine(0), QStringLiteral("Left kidney #001#"));
            EXPECT_EQ(img->TextLine(3), QStringLiteral("Zürich"));
            EXPECT_EQ(img->textcolor, EGAColors[3]);
            // The stored formula at (7, 9): 21 + 45 = 66, well below the 700 where it wraps.
            EXPECT_EQ(img->Pixel(7, 9), (7 * 3 + 9 * 5) % 700);
            auto* small = static_cast<Image*>(again.Object(2));
            EXPECT_EQ(small->showframenbr, 1);
            // The 64 matrix is shown 128 wide. It stands at x = 128, directly to the right of the
            // first image.
            EXPECT_EQ(small->imwidth, 128);
            EXPECT_EQ(again.Entry(2)->x, 128);
        }
    }
}

// A text field's lines go into a report in the code page its reader takes them in: code page
// 850 below version 400, Windows-1252 from 400 on (iconv gives the bytes of both).
TEST_F(Reports, TextFieldLinesAreWrittenInTheCodePageOfTheFileVersion) {
    // Each of these characters takes one byte in both code pages, but some have different byte
    // values in the two.
    const QString text = QString::fromUtf8("Müller Ø 25° ß");
    // An outside program makes the expected bytes, so the writer is not compared with its own
    // conversion.
    auto encoded = [&](const char* codepage) {
        QProcess iconv;
        iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                              QLatin1String(codepage)});
        EXPECT_TRUE(iconv.waitForStarted());
        iconv.write(text.toUtf8());
        // iconv reads until its input ends; with the channel left open it would go on waiting for
        // more.
        iconv.closeWriteChannel();
        EXPECT_TRUE(iconv.waitForFinished());
        return iconv.readAllStandardOutput();
    };
    const QByteArray oem = encoded("CP850"), ansi = encoded("CP1252");
    ASSERT_EQ(oem.size(), text.size());
    // If both encodings gave the same bytes, the test could not tell which code page was written.
    ASSERT_NE(oem, ansi);
    // 399 and 400 are the two sides of the switch between the code pages.
    for (int fileVer : {300, 399, 400, 403}) {
        SCOPED_TRACE(fileVer);
        DisplayManager page;
        auto field = std::make_unique<TextField>(&page, 0, 0, 256, 64);
        ASSERT_TRUE(field->SetLine(0, text));
        ASSERT_EQ(page.PlaceObject(field), 0);
        const QByteArray bytes = WriteReportPage(Frame(104), page, fileVer);
        // The line: its length with the NUL, the bytes, the NUL.
        QByteArray line;
        // The length is 16 bits with the low byte first and counts the NUL: 14 characters give 15,
        // the bytes 0F 00. The high byte is written as a plain zero, so the text must stay below
        // 255 characters.
        line.append(char(text.size() + 1)).append('\0').append(fileVer < 400 ? oem : ansi).append('\0');
        EXPECT_TRUE(bytes.contains(line));

        DisplayManager again;
        PageObjectLoader loader;
        ASSERT_TRUE(LoadReportPage(bytes, fileVer, again, loader).complete);
        auto* back = dynamic_cast<TextField*>(again.Object(1));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Line(0), text);
    }
}

TEST_F(Reports, ColourMapCounts) {
    DisplayManager page;
    Fill(page);
    ByteWriter out;
    ReportFrame frame = Frame(104);
    frame.nobjects = page.nobjects;
    frame.pagewidth = 768;
    frame.pageheight = 1024;
    ByteWriter objects;
    page.SavePage(objects);

    // No map at all, fewer than the image asks for, and more than the four that the loader keeps.
    for (int declared : {0, 1, 6}) {
        ByteWriter w;
        // The frame is laid out by hand so that the number of maps can be chosen freely. Each
        // section opens with its own 16-bit mark, counting down: the revision, then page size and
        // object count, then the maps, then the registers.
        w.u16(0xFED4);
        w.i16(104);
        w.u16(0xFED3);
        w.i16(768);
        w.i16(1024);
        w.i16(2);
        w.u16(0xFED2);
        w.i16(static_cast<int16_t>(declared));
        // All declared names are written in fields of 60, also the two beyond the fourth. The
        // loader has to pass over those to find the mark of the registers.
        for (int i = 0; i < declared; ++i) w.text(QStringLiteral("map %1").arg(i + 1), 60);
        w.u16(0xFED1);
        w.zeros(200 * 40);
        w.bytes(objects.data());
        DisplayManager again;
        ReportObjectLoader loader;
        ReportFrame read;
        const ReportLoadResult res = LoadReportPage(w.data(), 403, again, loader, &read);
        ASSERT_TRUE(res.complete) << declared << ": " << res.error.toStdString();
        // The count is held between 1 and 4: 0 gives 1, 1 stays 1 and 6 gives 4.
        EXPECT_EQ(again.ncolormaps, std::clamp(declared, 1, 4));
        EXPECT_EQ(read.colormapnames.size(), std::clamp(declared, 1, 4));
        // The image asked for map 2: with one map loaded it shows with map 1.
        EXPECT_EQ(static_cast<Image*>(again.Object(1))->colormapnbr, declared >= 2 ? 2 : 1);
    }
}

TEST_F(Reports, DamagedInputStopsCleanly) {
    DisplayManager page;
    Fill(page);
    // Each case below damages its own copy, so these bytes stay intact throughout the test.
    const QByteArray good = WriteReportPage(Frame(104), page, 403);

    // Not a report page: the page is left as it was.
    DisplayManager keep;
    Fill(keep);
    ReportObjectLoader loader;
    QByteArray foreign = good;
    // Breaks the mark at the very start, so the load ends before anything on the page is replaced.
    foreign[0] = 0;
    ReportLoadResult res = LoadReportPage(foreign, 403, keep, loader);
    EXPECT_FALSE(res.frameRead);
    EXPECT_EQ(keep.nobjects, 2);

    // An unknown class in the second head keeps the first object and says why it stopped.
    QByteArray unknown = good;
    // The search starts at 8200, beyond the 8000 bytes that the registers alone take up.
    const int secondHead = unknown.indexOf(QByteArray::fromHex("c0fe0000"), 8000 + 200);  // -320, type 0
    ASSERT_GT(secondHead, 0);
    int last = -1;
    // The pattern may occur more than once, so the walk goes on one byte at a time and keeps the
    // last match. Only the low byte is then changed: 0xFEC0, -320, becomes 0xFE99, -359.
    for (int at = unknown.indexOf(QByteArray::fromHex("c0fe0000")); at >= 0; at = unknown.indexOf(QByteArray::fromHex("c0fe0000"), at + 1)) last = at;
    unknown[last] = static_cast<char>(0x99);
    res = LoadReportPage(unknown, 403, keep, loader);
    EXPECT_TRUE(res.frameRead);
    EXPECT_FALSE(res.complete);
    EXPECT_EQ(res.objectsRead, 1);
    // Once the frame has been read, the old contents are gone: the page held two objects and now
    // has just the one read before the stop.
    EXPECT_EQ(keep.nobjects, 1);
    EXPECT_TRUE(res.error.contains(QStringLiteral("class")));

    // Every cut of the file loads what it can without reading past the end.
    DisplayManager p;
    // Steps of 37 bytes probe the many short fields of the frame, and steps of 997 keep the run
    // through the large pixel data short. The same page takes every load, so loading over the
    // remains of a broken load is tried as well.
    for (int cut = 0; cut < good.size(); cut += (cut < 8100 ? 37 : 997)) {
        const ReportLoadResult r = LoadReportPage(good.left(cut), 403, p, loader);
        EXPECT_FALSE(r.complete && r.objectsRead == 2) << cut;
    }
    // Near the end each length is tried, down to a single missing byte, and none may pass as
    // complete.
    for (int cut = good.size() - 40; cut < good.size(); ++cut) {
        EXPECT_FALSE(LoadReportPage(good.left(cut), 403, p, loader).complete) << cut;
    }

    // An absurd matrix or pixel depth in an image record is refused.
    QByteArray bad = good;
    // The first match is the head of the first object, and its record starts 14 bytes further on,
    // after seven 16-bit values.
    const int rec = bad.indexOf(QByteArray::fromHex("c0fe0000")) + 14;
    Put16(bad, rec + 4, 3);  // bytes per pixel
    res = LoadReportPage(bad, 403, keep, loader);
    EXPECT_EQ(res.objectsRead, 0);
    EXPECT_FALSE(res.complete);
}

TEST_F(Reports, FileLoaderTellsTheUser) {
    QStringList messages;
    // The handler holds a reference to the local list, so it has to be replaced before this test
    // returns, which the last line does.
    SetMessageHandler([&](const QString& text, MessageKind) {
        messages << text;
        return true;
    });
    DisplayManager page;
    Fill(page);
    QByteArray body = WriteReportPage(Frame(104), page, 403);
    // Ten bytes less only reach the second image, so one object is still read.
    body.chop(10);
    // The page follows a header of 512 bytes. LoadReportFile takes no version argument, and the
    // text at offset 48 ends in 403, the version the body was written with.
    QByteArray file(512, '\0');
    std::memcpy(file.data() + 48, "SCINT403", 8);
    file += body;
    const QString path = dir_.filePath("report.rpt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    DisplayManager again;
    ReportObjectLoader loader;
    const ReportLoadResult res = LoadReportFile(path, again, loader);
    EXPECT_EQ(res.objectsRead, 1);
    // One message for the whole load; the assertion also protects the access to the first entry
    // below.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("could not be read completely")));
    EXPECT_EQ(LoadReportFile(dir_.filePath("nothing"), again, loader).objectsRead, 0);
    EXPECT_TRUE(messages.last().startsWith(QStringLiteral("Unable to open file %1\n").arg(dir_.filePath("nothing"))))
        << messages.last().toStdString();
    EXPECT_TRUE(messages.last().contains(QStringLiteral("[dataset] datadir"))) << messages.last().toStdString();
    SetMessageHandler({});
}

TEST_F(Reports, WideRecordsShowASubWindowOfTheirPixels) {
    DatasetSpec s;
    s.width = 1024;
    s.height = 64;
    const QString path = dir_.filePath("wide.ds");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(DatasetBytes(s, Frame16(1024, 64, [](int x, int y) { return (x + 7 * y) % 3000; })));
    f.close();
    DisplayManager page;
    auto img = Image::Open(&page, path, 0);
    ASSERT_TRUE(img);
    img->Read(1);
    // Only the offset is changed after the read. The reader must take the shown pixels from column
    // 100 onwards of the stored matrix.
    img->subx = 100;  // as the record of a moved sub-window says
    ByteWriter w;
    img->Save(w, kReportRevision);

    ByteReader r(w.data());
    QString error;
    auto back = Image::FromReport(&page, r, kReportRevision, &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->readmode, 25);
    EXPECT_EQ(back->imwidth, 768);
    EXPECT_EQ(back->orgwidth, 1024);
    EXPECT_EQ(back->subx, 100);
    // Column 5 of the window is stored column 105, and row 3 adds 7 * 3 = 21, so the value is 126.
    EXPECT_EQ(back->Pixel(5, 3), (105 + 21) % 3000);
    EXPECT_EQ(r.remaining(), 0);
    // The sub-window cannot be moved past the stored matrix.
    EXPECT_EQ(back->SetOffset(300, 0), 0);
    // Of 1024 stored columns 768 are shown, which leaves 1024 - 768 = 256 as the largest offset;
    // 300 was refused.
    EXPECT_EQ(back->SetOffset(256, 0), 1);
    // The frame is read again after the move, and the first pixel shown is then stored column 256.
    back->Read(1);
    EXPECT_EQ(back->Pixel(0, 0), 256);
}
