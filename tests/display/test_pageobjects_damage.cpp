// Damaged report records: valid records of every page-object class with bytes changed and
// cut at random (fixed seed). A reader must never read out of bounds (ASan watches) and must
// either refuse the record or accept something that writes back stably.
#include "display/displaymanager.h"
#include "display/footer.h"
#include "display/graphicimage.h"
#include "display/pageobjectloader.h"
#include "display/report.h"
#include "display/rgbimage.h"
#include "display/studyheader.h"
#include "display/textfield.h"
#include "platform/binio.h"
#include "platform/messages.h"

#include <QImage>
#include <gtest/gtest.h>
#include <functional>
#include <random>

using namespace scint;

namespace {

// Damages saved page-object records at random and feeds them back to the readers, first one record
// at a time and then as a whole page through the page loader. Kinds pairs the valid bytes of a
// class with the reader for them, and Write turns an object back into bytes so that two saves can
// be compared. An accepted single record must settle after one save: reading that save and saving
// again must give the same bytes. The page test asks only that the frame is read and that at most
// four objects are placed. Constant seeds make a failing round repeatable.
QByteArray Write(DisplayObject& o) {
    ByteWriter w;
    o.Save(w, kReportRevision);
    return w.data();
}

using Reader = std::function<std::unique_ptr<DisplayObject>(ByteReader&, DisplayManager&)>;

// The reader must fit the bytes in valid; it reports a refused record by returning null. The name
// only labels failures.
struct Kind {
    const char* name;
    QByteArray valid;
    Reader read;
};

// The order of the entries is a contract: the page test picks them by index to match its own
// tables of classes, types and sizes.
std::vector<Kind> Kinds(DisplayManager& page) {
    std::vector<Kind> kinds;
    {
        QImage pic(12, 8, QImage::Format_RGB32);
        pic.fill(QColor(1, 2, 3));
        auto g = GraphicImage::FromPicture(&page, pic, 12, 8, kPictureBitmap);
        // The saved graphic image is read back by the RGB reader, which gives an RGB image without
        // any dataset file.
        QByteArray rgbrec = Write(*g);
        ByteReader rr(rgbrec);
        auto rgb = RGBImage::FromReport(&page, rr);
        rgb->SetTextLine(0, QStringLiteral("ab"));
        rgb->UpdateImageText();
        kinds.push_back({"rgb", Write(*rgb), [](ByteReader& r, DisplayManager& p) {
                             return std::unique_ptr<DisplayObject>(RGBImage::FromReport(&p, r).release());
                         }});
    }
    {
        StudyHeader h(&page, nullptr);
        h.info.patientname = QStringLiteral("Name");
        h.info.comment = QStringLiteral("Comment");
        kinds.push_back({"studyheader", Write(h), [](ByteReader& r, DisplayManager& p) {
                             return std::unique_ptr<DisplayObject>(StudyHeader::FromReport(&p, r, nullptr).release());
                         }});
    }
    {
        TextField t(&page, 0, 0, 40, 40);
        t.SetLine(0, QStringLiteral("line #001"));
        t.SetLine(1, QStringLiteral("x"));
        kinds.push_back({"textfield", Write(t), [](ByteReader& r, DisplayManager& p) {
                             // The size does not come from the record here: the reader is handed
                             // 40 x 40, the size the field was built with, and the file version
                             // 403.
                             return std::unique_ptr<DisplayObject>(TextField::FromReport(&p, r, 40, 40, 403).release());
                         }});
    }
    {
        Footer f(&page);
        f.SetText(QStringLiteral("text\r\nmore"));
        kinds.push_back({"footer", Write(f), [](ByteReader& r, DisplayManager& p) {
                             return std::unique_ptr<DisplayObject>(Footer::FromReport(&p, r).release());
                         }});
    }
    return kinds;
}

}  // namespace

TEST(DamagedRecords, RefusedOrStable) {
    MessageCapture quiet;
    DisplayManager page;
    // One generator serves the kinds in turn, so a new kind or an extra draw changes the damage in
    // all rounds after it.
    std::mt19937 rng(20261214);
    for (const Kind& k : Kinds(page)) {
        int accepted = 0;
        for (int round = 0; round < 400; ++round) {
            QByteArray bytes = k.valid;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                // The position lies between 0 and size - 1, so a cut removes at least one byte and
                // a cut at 0 empties the record.
                const int at = static_cast<int>(rng() % bytes.size());
                switch (rng() % 3) {
                case 0: bytes[at] = static_cast<char>(rng()); break;
                case 1: bytes.truncate(at); break;
                default: bytes[at] = static_cast<char>(0xFF); break;
                }
                // Another edit on an empty record would take a remainder by zero. The empty record
                // itself still goes to the reader.
                if (bytes.isEmpty()) break;
            }
            ByteReader r(bytes);
            std::unique_ptr<DisplayObject> first = k.read(r, page);
            if (!first) continue;
            ++accepted;
            // The first save may differ from the damaged input, so the stability check compares
            // this save with the next one and not with the input.
            const QByteArray once = Write(*first);
            ByteReader r2(once);
            std::unique_ptr<DisplayObject> second = k.read(r2, page);
            ASSERT_TRUE(second) << k.name << " round " << round;
            EXPECT_EQ(r2.remaining(), 0) << k.name << " round " << round;
            EXPECT_EQ(Write(*second), once) << k.name << " round " << round;
        }
        // A reader that refused everything would skip the checks above, so at least one accepted
        // record is required.
        EXPECT_GT(accepted, 0) << k.name;
    }
}

TEST(DamagedRecords, WholeReportPagesNeverReadOutOfBounds) {
    MessageCapture quiet;
    DisplayManager page;
    std::vector<Kind> kinds = Kinds(page);
    // A page of one record of each kind, behind heads the loader understands.
    const int ids[] = {kClassRGBImage, kClassStudyHeader, kClassTextField, kClassFooter};
    const int types[] = {kDisplayRGBImage, kDisplayStudyHeader, kDisplayTextField, kDisplayFooter};
    const int sizes[][2] = {{12, 8}, {768, 128}, {40, 40}, {768, 256}};
    // Each y is the one before plus the height before: 0 + 8 = 8, 8 + 128 = 136, 136 + 40 = 176.
    const int ys[] = {0, 8, 136, 176};
    ReportFrame frame;
    frame.nobjects = 4;
    ByteWriter w;
    WriteReportFrame(w, frame, 403);
    for (int i = 0; i < 4; ++i) {
        // A head is seven 16-bit values, 14 bytes, with the class both first and last. The frame
        // size below counts on these 14 bytes.
        w.i16(static_cast<int16_t>(ids[i]));
        w.i16(static_cast<int16_t>(types[i]));
        w.i16(0);
        w.i16(static_cast<int16_t>(ys[i]));
        w.i16(static_cast<int16_t>(sizes[i][0]));
        w.i16(static_cast<int16_t>(sizes[i][1]));
        w.i16(static_cast<int16_t>(ids[i]));
        w.bytes(kinds[i].valid);
    }
    const QByteArray valid = w.data();
    {
        // The undamaged page has to load in full first, or the damaged rounds would prove nothing.
        DisplayManager loaded;
        PageObjectLoader loader;
        const ReportLoadResult res = LoadReportPage(valid, 403, loaded, loader);
        ASSERT_TRUE(res.complete) << res.error.toStdString();
        EXPECT_EQ(res.objectsPlaced, 4);
    }
    // What remains after the four records and their heads is the frame. Damage starts behind it,
    // which is why every round can still expect frameRead.
    const int frameSize = static_cast<int>(valid.size() - kinds[0].valid.size() - kinds[1].valid.size() -
                                           kinds[2].valid.size() - kinds[3].valid.size() - 4 * 14);
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        QByteArray bytes = valid;
        for (int e = 0; e < 3; ++e) {
            const int at = frameSize + static_cast<int>(rng() % (bytes.size() - frameSize));
            bytes[at] = static_cast<char>(rng());
        }
        // The kept length may equal the frame size, which leaves a page with no object data at
        // all.
        if (rng() % 2) bytes.truncate(frameSize + static_cast<int>(rng() % (bytes.size() - frameSize)));
        DisplayManager loaded;
        PageObjectLoader loader;
        const ReportLoadResult res = LoadReportPage(bytes, 403, loaded, loader);
        EXPECT_TRUE(res.frameRead);
        EXPECT_LE(res.objectsPlaced, 4);
    }
}
