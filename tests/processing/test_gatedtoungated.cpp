// Gated to ungated through the Images menu: the projections summed over the chosen gate
// intervals against numpy (the 64 x 64 acquisition read as 128 x 128), the header of the
// ungated result, sums past 32767, the refusals of the dialog and of a replay (each writes
// nothing), and a recorded step replayed on another study, where the replay waits until the
// user runs the item.
#include "admin/selectiondialogs.h"
#include "display/displaytestutil.h"
#include "imaging/gatedtoungateddlg.h"
#include "imaging_fixture.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "store/dataset.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include "testutil.h"

namespace scint::pwtest {
namespace {

constexpr int kGates = 8, kAngles = 4;

// Projection p of gate g holds counts that tell both apart; the first projection has a hot
// spot of 9000 in every gate, four gates of which sum past 32767, so that the maximum of the
// result is not that of its last projection.
int16_t Gated(int f, int x, int y) {
    const int g = (f - 1) / kAngles + 1, p = (f - 1) % kAngles + 1;
    if (p == 1 && x > 20 && x < 26 && y > 30 && y < 36) return int16_t(9000 + g);
    return int16_t(g * 100 + p * 10 + (x * 3 + y * 7) % 9);
}

class GatedToUngatedTest : public ImagingTest {
protected:
    // A gated SPECT of kGates intervals of kAngles projections, n x n (64 unless said), with
    // 512 detector distances behind its frames.
    QString AddGatedSpect(const QString& studyId, const QString& name, int n = 64,
                          const std::function<int16_t(int, int, int)>& pixel = Gated) {
        const QString id = ws.AddImage(studyId, name, DatasetTypeCode::GatedTomographic, n, n, kGates * kAngles, pixel);
        const int behind = DATAOFFSET + kGates * kAngles * n * n * 2;
        PatchHeader(id, [behind](NMdataset_entry& h) {
            h.nframephase = {int16_t(kGates * kAngles), int16_t(kGates), int16_t(kAngles)};
            h.hdr2offset = behind;
        });
        QFile f(Dataset(ws.Backend()).GetFilename(id));
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(behind);
        f.write(Distances());
        return id;
    }
    static QByteArray Distances() {
        QByteArray d;
        for (int i = 0; i < 512; ++i) d.append(char(i & 0xFF)).append(char(100 + i % 13));
        return d;
    }
    // Answers the dialog with the three edits.
    void Answer(const QString& start, const QString& count, const QString& name) {
        driver.Next([=](QDialog* d) {
            auto* dlg = dynamic_cast<TGatedToUngatedDlg*>(d);
            ASSERT_TRUE(dlg);
            dlg->GatedToUngatedStartIntervalEdit->setText(start);
            dlg->GatedToUngatedNbrIntervalsEdit->setText(count);
            dlg->GatedToUngatedDatasetNameEdit->setText(name);
            QTest::mouseClick(dlg->GatedToUngatedOkButton, Qt::LeftButton);
        });
    }
    // Projection p (1-based) of the ungated sum over the gates of the frames as presented:
    // a 64 x 64 acquisition enlarged to 128 x 128 by numpy, larger ones as stored.
    std::vector<Frame> Expected(const QString& studyId, const QString& name, const std::vector<int>& gates, int n = 64) {
        QString error;
        const std::vector<Frame> shown = NumpyEnlarged(PathOf(studyId, name), n, kGates * kAngles, n == 64 ? 1 : 0, &error);
        EXPECT_EQ(int(shown.size()), kGates * kAngles) << error.toStdString();
        std::vector<Frame> sums;
        if (int(shown.size()) != kGates * kAngles) return sums;
        for (int p = 1; p <= kAngles; ++p) {
            Frame sum(shown[0].size());
            for (std::size_t i = 0; i < sum.size(); ++i) {
                int64_t s = 0;
                for (int g : gates) s += shown[std::size_t((g - 1) * kAngles + p - 1)][i];
                sum[i] = int16_t(std::min<int64_t>(s, 32767));
            }
            sums.push_back(std::move(sum));
        }
        return sums;
    }
};

TEST_F(GatedToUngatedTest, ChosenIntervalsAreSummedAtEveryProjection) {
    AddGatedSpect(study, "Gspect");
    TProcesWindow* w = Open(study);
    EXPECT_TRUE(w->Submenu(QStringLiteral("ImageManipulationMenu"))->actions().contains(w->MenuItem(QStringLiteral("ConvertGatedToUnGatedMenu"))));
    struct Case {
        const char* start;
        const char* count;
        const char* name;
        std::vector<int> gates;
    };
    const Case cases[] = {
        {"3", "4", "Start3", {3, 4, 5, 6}},
        {"1,2,7,8", "4", "List4", {1, 2, 7, 8}},
        {"1,2,7,8", "3", "List3", {1, 2, 7}},
        {"1", "8", "All", {1, 2, 3, 4, 5, 6, 7, 8}},  // the full ungated acquisition
        {"5,8,8,8", "4", "Hot", {5, 8, 8, 8}},        // 9008 * 3 + 9005 stores 32767
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PickDataset("Gspect");
        Answer(QLatin1String(c.start), QLatin1String(c.count), QLatin1String(c.name));
        Click(w, "ConvertGatedToUnGatedMenu");
        EXPECT_TRUE(Names(study).contains(c.name));
        const StoredImage r = ReadImage(study, QLatin1String(c.name));
        const NMdataset_entry& h = r.h();
        EXPECT_EQ(h.type, DatasetTypeCode::Tomographic);
        EXPECT_EQ(h.nframes, kAngles);
        EXPECT_EQ(h.nframephase[0], kGates * kAngles);  // as in the source
        EXPECT_EQ(h.nframephase[1], 0);
        EXPECT_EQ(h.nframephase[2], 0);
        EXPECT_EQ(h.imagewidth, 128);
        EXPECT_EQ(h.imageheight, 128);
        EXPECT_EQ(h.imagedepth, 2);
        EXPECT_FLOAT_EQ(h.pixelwidth, 2.0f);
        EXPECT_FLOAT_EQ(h.pixelheight, 2.0f);
        const std::vector<Frame> want = Expected(study, "Gspect", c.gates);
        ASSERT_EQ(r.frames.size(), want.size());
        int mx = 0;
        for (int p = 0; p < kAngles; ++p) {
            EXPECT_EQ(r.frames[std::size_t(p)], want[std::size_t(p)]) << "projection " << p + 1;
            mx = std::max<int>(mx, *std::max_element(want[std::size_t(p)].begin(), want[std::size_t(p)].end()));
        }
        EXPECT_EQ(h.maxpixelcount, mx);
        // The detector distances of the angles follow the projections.
        EXPECT_EQ(h.hdr2offset, DATAOFFSET + kAngles * 128 * 128 * 2);
        EXPECT_EQ(r.bytes.mid(h.hdr2offset), Distances());
    }
    EXPECT_EQ(ReadImage(study, "Hot").h().maxpixelcount, 32767);
}

// Every matrix the camera delivers: 64 x 64 (presented as 128 x 128), 128 x 128 and 256 x 256,
// each projection of a heart-like blob whose counts (thousands) differ from gate to gate and
// from angle to angle, so that every pixel of a result that kept one gate only would be wrong.
TEST_F(GatedToUngatedTest, EveryMatrixSumsAllChosenIntervals) {
    TProcesWindow* w = Open(study);
    struct Case {
        const char* start;
        const char* count;
        std::vector<int> gates;
    };
    const Case cases[] = {{"1,2,7,8", "4", {1, 2, 7, 8}}, {"2", "3", {2, 3, 4}}};
    for (int n : {64, 128, 256}) {
        auto blob = [n](int f, int x, int y) {
            const int g = (f - 1) / kAngles + 1, p = (f - 1) % kAngles + 1;
            const double cx = n * (0.45 + 0.03 * p), cy = n * 0.5, s = n / 8.0;
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            return int16_t((1500 + 137 * g + 41 * p) * std::exp(-r2 / (2 * s * s)) + 20 + (x * 3 + y * 7) % 9);
        };
        const QString source = QStringLiteral("G%1").arg(n);
        AddGatedSpect(study, source, n, blob);
        for (const Case& c : cases) {
            const QString name = QStringLiteral("U%1_%2").arg(n).arg(QLatin1String(c.count));
            SCOPED_TRACE(name.toStdString());
            PickDataset(source);
            Answer(QLatin1String(c.start), QLatin1String(c.count), name);
            Click(w, "ConvertGatedToUnGatedMenu");
            ASSERT_TRUE(Names(study).contains(name));
            const StoredImage r = ReadImage(study, name);
            const int shown = n == 64 ? 128 : n;
            EXPECT_EQ(r.h().imagewidth, shown);
            EXPECT_EQ(r.h().imageheight, shown);
            EXPECT_FLOAT_EQ(r.h().pixelwidth, n == 64 ? 2.0f : 4.0f);
            EXPECT_EQ(r.h().nframes, kAngles);
            const std::vector<Frame> want = Expected(study, source, c.gates, n);
            ASSERT_EQ(r.frames.size(), want.size());
            for (int p = 0; p < kAngles; ++p) {
                const Frame& got = r.frames[std::size_t(p)];
                ASSERT_EQ(got.size(), std::size_t(shown) * shown);
                int wrong = 0;
                for (std::size_t i = 0; i < got.size(); ++i) wrong += got[i] != want[std::size_t(p)][i];
                EXPECT_EQ(wrong, 0) << "projection " << p + 1;
            }
            const int top = *std::max_element(want[0].begin(), want[0].end());
            EXPECT_GT(top, 5000);  // thousands of counts, far from the 16-bit limit
            EXPECT_LT(top, 32767);
        }
    }
}

// The dialog says why it refuses and stays open; nothing is written.
TEST_F(GatedToUngatedTest, RefusedIntervalsKeepTheDialogOpen) {
    AddGatedSpect(study, "Gspect");
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    QStringList said;
    bool open = true;
    PickDataset("Gspect");
    driver.Next([&](QDialog* d) {
        auto* dlg = dynamic_cast<TGatedToUngatedDlg*>(d);
        ASSERT_TRUE(dlg);
        const struct {
            const char* start;
            const char* count;
            const char* name;
        } bad[] = {{"1,2,7,8", "5", "X"}, {"0", "1", "X"}, {"-1", "2", "X"},    {"3,", "1", "X"},
                   {"1, 2", "2", "X"},   {"7", "3", "X"}, {"1", "9", "X"},     {"1", "", "X"},
                   {"", "2", "X"},       {"1", "2", ""},  {"1", "2", "Gspect"}};
        for (const auto& b : bad) {
            messages.Clear();
            dlg->GatedToUngatedStartIntervalEdit->setText(QLatin1String(b.start));
            dlg->GatedToUngatedNbrIntervalsEdit->setText(QLatin1String(b.count));
            dlg->GatedToUngatedDatasetNameEdit->setText(QLatin1String(b.name));
            QTest::mouseClick(dlg->GatedToUngatedOkButton, Qt::LeftButton);
            open = open && dlg->isVisible();
            said << messages.Messages().value(0, QStringLiteral("(nothing)"));
        }
        QTest::mouseClick(dlg->GatedToUngatedCancelButton, Qt::LeftButton);
    });
    Click(w, "ConvertGatedToUnGatedMenu");
    EXPECT_TRUE(open);
    EXPECT_EQ(said, (QStringList{"The list 1,2,7,8 holds fewer than 5 intervals",
                                 "Interval \"0\" is not a number of 1 or more",
                                 "Interval \"-1\" is not a number of 1 or more",
                                 "Interval \"\" is not a number of 1 or more",
                                 "Interval \" 2\" is not a number of 1 or more",
                                 "Interval 9 is beyond the 8 gate intervals of the dataset",
                                 "The number of intervals must be 1 to 8",
                                 "The number of intervals must be 1 to 8",
                                 "Give a start interval or a list of intervals",
                                 "(nothing)",
                                 "Dataset Gspect is an input of this function and cannot be overwritten!"}));
    EXPECT_EQ(Names(study), (QStringList{"Study header", "Gspect"}));
}

// Recorded, the step holds the dataset, the name, the count and the interval text as typed.
// Its replay waits at the step until the user runs the item by hand; the function then takes
// everything from the protocol and the replay goes on. A replayed interval text is read whole
// and judged as a typed one.
TEST_F(GatedToUngatedTest, RecordedStepWaitsInReplayAndIsRunByHand) {
    AddGatedSpect(study, "Gspect");
    TProcesWindow* a = Open(study);
    const QStringList recorded = Record([&] {
        PickDataset("Gspect");
        Answer("1,2,7,8", "3", "Ungated");
        Click(a, "ConvertGatedToUnGatedMenu");
    });
    EXPECT_EQ(recorded, (QStringList{"1214 0;Convert gated to ungated", "Gspect", "Ungated", "3", "1,2,7,8"}));

    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19600202-2222");
    AddGatedSpect(other, "Gspect");
    TProcesWindow* b = Open(other);
    ProtocolState& s = protocolstate();
    auto waitAtStep = [&](const QStringList& lines) {
        s.protocoltext[0] = lines + QStringList{QStringLiteral("1010;Automatic"), QStringLiteral("Gspect"), QStringLiteral("1"),
                                                QStringLiteral("1"), QStringLiteral("After"), QStringLiteral("0;End")};
        s.protindex = 0;
        s.curprotocolline = 0;
        s.protocol = 1;
        s.runner = b;
        b->ProtocolManager();
        EXPECT_EQ(s.curprotocolline, 1);  // past the step line, waiting
        EXPECT_FALSE(b->ProtocolTimer->isActive());
        driver.ClearSeen();
        Click(b, "ConvertGatedToUnGatedMenu");
        EXPECT_TRUE(driver.Seen().isEmpty()) << driver.Seen().join(", ").toStdString();
        return SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; });
    };
    ASSERT_TRUE(waitAtStep(recorded));
    EXPECT_EQ(ReadImage(other, "Ungated").bytes.mid(HDROFFSET), ReadImage(study, "Ungated").bytes.mid(HDROFFSET));
    EXPECT_TRUE(Names(other).contains("After"));

    MessageCapture messages;
    struct Bad {
        QStringList lines;
        const char* message;
    };
    const Bad bad[] = {
        {{"1214 0;Convert gated to ungated", "Gspect", "U1", "2", "1, 2"}, "Interval \" 2\" is not a number of 1 or more"},
        {{"1214 0;Convert gated to ungated", "Gspect", "U2", "5", "1,2,7,8"}, "The list 1,2,7,8 holds fewer than 5 intervals"},
        {{"1214 0;Convert gated to ungated", "Gspect", "U3", "12", "1"}, "The number of intervals must be 1 to 8"},
        {{"1214 0;Convert gated to ungated", "Gspect", "U4", "two", "1"}, "Protocol-error!! Illegal number of intervals: two"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.message);
        messages.Clear();
        ASSERT_TRUE(waitAtStep(c.lines));
        EXPECT_EQ(messages.Messages(), QStringList{QLatin1String(c.message)});
    }
    for (const char* name : {"U1", "U2", "U3", "U4"}) EXPECT_FALSE(Names(other).contains(name));
}

}  // namespace
}  // namespace scint::pwtest
