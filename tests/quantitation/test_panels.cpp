// The curve and profile panels: their report records against records laid out field by field
// by data/make_panel_records.py (revisions 104 and 101/102), damaged records, the axes a panel
// takes from its datasets, the time unit, the percent view and the panel geometry.
#include "display/displaymanager.h"
#include "platform/binio.h"
#include "platform/egacolors.h"
#include "quantitation/curvepanel.h"
#include "quantitation/editplotpaneldlg.h"
#include "quantitation/panelloader.h"
#include "quantitation/profilepanel.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>
#include <gtest/gtest.h>

using namespace scint;

namespace {

QString DataFile(const char* name) {
    return QStringLiteral(SCINT_SOURCE_DIR "/tests/quantitation/data/") + QLatin1String(name);
}

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A copy of a data file with bytes replaced (and cut to `keep` when not negative).
QString Altered(const QTemporaryDir& dir, const char* name, qsizetype at, const QByteArray& with, qsizetype keep = -1) {
    QByteArray b = Bytes(DataFile(name));
    if (at >= 0) b.replace(at, with.size(), with);
    if (keep >= 0) b.truncate(keep);
    static int n = 0;
    const QString path = dir.filePath(QStringLiteral("altered%1").arg(++n));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b);
    return path;
}

QByteArray Le16(int v) {
    ByteWriter w;
    w.i16(static_cast<int16_t>(v));
    return w.data();
}

QByteArray Le32(uint32_t v) {
    ByteWriter w;
    w.u32(v);
    return w.data();
}

// Offsets inside a record.
constexpr int kTimeUnit = 24;
constexpr int kXDivisions = 34;
constexpr int kXColour = 36;
constexpr int kXFormat = 40;
constexpr int kYColour104 = 584 + 10;
constexpr int kCount104 = 1142;

class Panels : public ::testing::Test {
protected:
    void SetUp() override { page.SetPageSize(768, 1024); }

    // Reads a record as the report loader does; the reader must stop exactly behind it.
    std::unique_ptr<DisplayObject> Load(const QByteArray& record, int id, int docrev, QString* error = nullptr) {
        ByteReader r(record);
        ReportObjectHead head;
        head.id = id;
        QString why;
        std::unique_ptr<DisplayObject> o = loader.LoadObject(head, r, docrev, page, &why);
        if (error) *error = why;
        if (o) {
            EXPECT_EQ(r.remaining(), 0);
        }
        return o;
    }

    DisplayManager page;
    PanelObjectLoader loader;
};

TEST_F(Panels, CurveRecordsOfEveryRevisionReadAndWriteAsLaidOut) {
    const struct {
        const char* file;
        int docrev;
    } cases[] = {{"curvepanel_104.rec", 104}, {"curvepanel_104.rec", 103}, {"curvepanel_102.rec", 102},
                 {"curvepanel_102.rec", 101}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.docrev);
        const QByteArray record = Bytes(DataFile(c.file));
        QString error;
        std::unique_ptr<DisplayObject> o = Load(record, kClassCurvePanel, c.docrev, &error);
        auto* p = dynamic_cast<CurvePanel*>(o.get());
        ASSERT_TRUE(p) << error.toStdString();
        EXPECT_EQ(p->backgroundcolor, 0xFFC0C0C0u);
        EXPECT_EQ(p->fontid, 12);
        EXPECT_EQ(p->xaxis.color, 0xFF0000FFu);
        EXPECT_EQ(p->yaxis.color, 0xFF0000FFu);
        EXPECT_EQ(p->plot->backgroundcolor, 0xFFFFFF00u);
        EXPECT_TRUE(p->plot->grid);
        EXPECT_FALSE(p->percent);
        EXPECT_EQ(p->timeunit, 1);
        EXPECT_EQ(p->xaxis.minimum, 0.0f);
        EXPECT_EQ(p->xaxis.maximum, 4.5f);
        EXPECT_EQ(p->xaxis.divisions, 4);
        EXPECT_EQ(p->xaxis.format, QStringLiteral("%.1f"));
        EXPECT_EQ(p->xaxis.title, QStringLiteral("Time in min"));
        EXPECT_EQ(p->yaxis.maximum, 1000.0f);
        EXPECT_EQ(p->yaxis.format, QStringLiteral("%6.0f"));
        EXPECT_EQ(p->yaxis.title, QStringLiteral("cps"));
        ASSERT_EQ(p->curves.n(), 1);
        const CurveData& curve = p->curves.curve(0);
        EXPECT_EQ(curve.name, QStringLiteral("Left kidney"));
        ASSERT_EQ(curve.values.size(), 80u);
        EXPECT_EQ(curve.values[10], 1000.0f - 75.0f);
        // Times come from the header again and the unit word brings minutes back: frame 60
        // starts at 60 s, frame 61 at 70 s.
        EXPECT_FLOAT_EQ(curve.times[60], 1.0f);
        EXPECT_FLOAT_EQ(curve.times[61], 70.0f / 60.0f);
        // Saved in the layout of its revision, byte for byte.
        ByteWriter out;
        p->Save(out, c.docrev);
        EXPECT_EQ(out.data(), record);
    }
}

TEST_F(Panels, ProfileRecordReadsAndWritesAsLaidOut) {
    const QByteArray record = Bytes(DataFile("profilepanel.rec"));
    for (int docrev : {104, 102, 101, 100}) {
        SCOPED_TRACE(docrev);
        QString error;
        std::unique_ptr<DisplayObject> o = Load(record, kClassProfilePanel, docrev, &error);
        auto* p = dynamic_cast<ProfilePanel*>(o.get());
        ASSERT_TRUE(p) << error.toStdString();
        EXPECT_TRUE(p->percent);
        EXPECT_FALSE(p->plot->grid);
        EXPECT_EQ(p->xaxis.maximum, 128.0f);
        EXPECT_EQ(p->xaxis.title, QStringLiteral("pixel number"));
        EXPECT_EQ(p->yaxis.maximum, 277.5f);
        EXPECT_EQ(p->yaxis.title, QStringLiteral("counts"));
        ASSERT_EQ(p->LineCount(), 1);
        const ProfileData& d = p->profiles[0];
        EXPECT_EQ(d.direction, 1);
        EXPECT_EQ(d.maximum, 277.5f);
        ASSERT_EQ(d.values.size(), 128u);
        EXPECT_EQ(d.values[127], 2.5f * 127 - 40);
        const PlotPanel::Line line = p->LineAt(0);
        EXPECT_EQ(line.x[0], 1.0f);
        EXPECT_EQ(line.x[127], 128.0f);
        ByteWriter out;
        p->Save(out, docrev);
        EXPECT_EQ(out.data(), record);
    }
}

TEST_F(Panels, DamagedRecordsAreRefusedOrReadSafely) {
    QTemporaryDir dir;
    QString error;
    // More curves announced than a panel holds.
    EXPECT_FALSE(Load(Bytes(Altered(dir, "curvepanel_104.rec", kCount104, Le16(17))), kClassCurvePanel, 104, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("16"))) << error.toStdString();
    EXPECT_FALSE(Load(Bytes(Altered(dir, "profilepanel.rec", kCount104 + 4, Le16(17))), kClassProfilePanel, 104, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("16"))) << error.toStdString();
    // Cut short in the fixed part, in a curve header and in the values.
    for (qsizetype keep : {20, 600, 1143, 1144 + 100, 1144 + 256 + 4 * 79}) {
        SCOPED_TRACE(keep);
        EXPECT_FALSE(Load(Bytes(Altered(dir, "curvepanel_104.rec", -1, {}, keep)), kClassCurvePanel, 104));
        EXPECT_FALSE(Load(Bytes(Altered(dir, "profilepanel.rec", -1, {}, keep + 4)), kClassProfilePanel, 104));
    }
    // The axes take the colour of item 5, whatever the colours further on say; a format that
    // is no single floating conversion becomes "%g"; divisions of 0 draw without dividing.
    QByteArray b = Bytes(DataFile("curvepanel_104.rec"));
    b.replace(kXColour, 4, Le32(0xFFFF0000));
    b.replace(kYColour104, 4, Le32(0xFF00FF00));
    b.replace(kXFormat, 8, QByteArray("%\0s\0%\0n\0", 8));
    b.replace(kXDivisions, 2, Le16(0));
    b.replace(kTimeUnit, 2, Le16(7));  // not minutes
    std::unique_ptr<DisplayObject> o = Load(b, kClassCurvePanel, 104, &error);
    auto* p = dynamic_cast<CurvePanel*>(o.get());
    ASSERT_TRUE(p) << error.toStdString();
    EXPECT_EQ(p->xaxis.color, 0xFF0000FFu);
    EXPECT_EQ(p->yaxis.color, 0xFF0000FFu);
    EXPECT_EQ(p->xaxis.format, QStringLiteral("%g"));
    EXPECT_EQ(p->timeunit, 0);
    EXPECT_EQ(p->curves.curve(0).times[61], 70.0f);
    EXPECT_EQ(Cartesian::TickLabel(p->xaxis, 0), QStringLiteral("0"));
    QImage canvas(400, 300, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    p->Print(painter, kPrintUsedArea);
}

// Titles whose units are no printable text (lone surrogate halves, as a damaged record holds)
// save and read back to the same panel: a field full to its end with two high halves before a
// low one lost a unit at every save.
TEST_F(Panels, TitlesOfLoneSurrogatesSaveAndReadBackUnchanged) {
    constexpr int kYTitle104 = kCount104 - 2 * 256;
    std::vector<uint16_t> full(256, u'A');
    full[253] = 0xD800;  // lone high half
    full[254] = 0xD801;  // high half of a pair that the field's end splits
    full[255] = 0xDC00;
    const std::vector<uint16_t> middle = {u'a', u'b', 0xDC00, u'c', u'd', 0xD800, u'e', u'f', 0};
    for (const std::vector<uint16_t>& title : {full, middle}) {
        QByteArray b = Bytes(DataFile("curvepanel_104.rec"));
        ByteWriter w;
        for (uint16_t u : title) w.u16(u);
        QByteArray field = w.data();
        field.append(QByteArray(512 - field.size(), '\0'));
        b.replace(kYTitle104, 512, field);
        QString error;
        std::unique_ptr<DisplayObject> first = Load(b, kClassCurvePanel, 104, &error);
        ASSERT_TRUE(first) << error.toStdString();
        QString expected;
        for (size_t i = 0; i < std::min<size_t>(title.size(), 255) && title[i]; ++i) expected.append(QChar(title[i]));
        if (title == full) expected.chop(1);  // the split pair's first half
        EXPECT_EQ(dynamic_cast<CurvePanel*>(first.get())->yaxis.title, expected);
        for (int round = 0; round < 3; ++round) {
            ByteWriter out;
            first->Save(out, 104);
            std::unique_ptr<DisplayObject> again = Load(out.data(), kClassCurvePanel, 104, &error);
            ASSERT_TRUE(again) << error.toStdString();
            EXPECT_EQ(again->DumpText(), first->DumpText()) << round;
            first = std::move(again);
        }
    }
}

// ---------------------------------------------------------------- panels from datasets

TEST_F(Panels, CurveAxesFollowTheDatasets) {
    QTemporaryDir dir;
    QString error;
    // Dynamic curves: time in seconds up to the longest total time, y up to the largest maximum.
    auto dyn = CurvePanel::FromDatasets(&page, {DataFile("dynamic.cur"), DataFile("dynamic.cur")}, &error);
    ASSERT_TRUE(dyn) << error.toStdString();
    EXPECT_EQ(dyn->xaxis.minimum, 0.0f);
    EXPECT_EQ(dyn->xaxis.maximum, 260.0f);
    EXPECT_EQ(dyn->xaxis.title, QStringLiteral("Time in sec"));
    EXPECT_EQ(dyn->yaxis.maximum, 1000.0f);
    EXPECT_EQ(dyn->yaxis.title, QStringLiteral("cps"));
    EXPECT_FALSE(dyn->percent);
    QStringList labels;
    for (int i = 0; i <= 4; ++i) labels << Cartesian::TickLabel(dyn->xaxis, i);
    EXPECT_EQ(labels, QStringList({"0", "65", "130", "195", "260"}));
    EXPECT_EQ(Cartesian::TickLabel(dyn->yaxis, 4), QStringLiteral("  1000"));

    // A short acquisition (8 frames of 1 s) gets one decimal.
    const QString shortCurve = Altered(dir, "dynamic.cur", -1, {});
    {
        QByteArray b = Bytes(DataFile("dynamic.cur"));
        b.replace(HDROFFSET + 42, 2, Le16(8));    // nframes
        b.replace(HDROFFSET + 164, 2, Le16(8));   // frames of phase 1
        b.replace(HDROFFSET + 170, 2, Le16(1));   // one phase
        QFile f(shortCurve);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(b);
    }
    auto brief = CurvePanel::FromDatasets(&page, {shortCurve}, &error);
    ASSERT_TRUE(brief) << error.toStdString();
    labels.clear();
    for (int i = 0; i <= 4; ++i) labels << Cartesian::TickLabel(brief->xaxis, i);
    EXPECT_EQ(labels, QStringList({"0.0", "2.0", "4.0", "6.0", "8.0"}));

    // Gated curves: frame numbers and percent.
    auto gated = CurvePanel::FromDatasets(&page, {DataFile("gated.cur")}, &error);
    ASSERT_TRUE(gated) << error.toStdString();
    EXPECT_TRUE(gated->FrameNumberAxis());
    EXPECT_EQ(gated->xaxis.minimum, 1.0f);
    EXPECT_EQ(gated->xaxis.maximum, 16.0f);
    EXPECT_EQ(gated->xaxis.title, QStringLiteral("Frame nbr."));
    EXPECT_EQ(gated->yaxis.maximum, 100.0f);
    EXPECT_EQ(gated->yaxis.title, QStringLiteral("%"));
    EXPECT_TRUE(gated->percent);

    // Seventeen curves, none, or a missing file: no panel, and the reason.
    QStringList seventeen;
    for (int i = 0; i < 17; ++i) seventeen << DataFile("gated.cur");
    EXPECT_FALSE(CurvePanel::FromDatasets(&page, seventeen, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("at most 16"))) << error.toStdString();
    EXPECT_FALSE(CurvePanel::FromDatasets(&page, {}, &error));
    EXPECT_FALSE(CurvePanel::FromDatasets(&page, {dir.filePath("missing.cur")}, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Unable to open file"))) << error.toStdString();
}

TEST_F(Panels, ProfilesOfDifferentLengthsShareOneAxis) {
    QTemporaryDir dir;
    QString error;
    // The same profile as a horizontal one of 64 values.
    const QString horizontal = Altered(dir, "vertical.pro", HDROFFSET + 194, QByteArray(1, '\0'));
    auto p = ProfilePanel::FromDatasets(&page, {horizontal, DataFile("vertical.pro")}, &error);
    ASSERT_TRUE(p) << error.toStdString();
    EXPECT_EQ(p->xaxis.minimum, 1.0f);
    EXPECT_EQ(p->xaxis.maximum, 128.0f);
    EXPECT_EQ(p->yaxis.maximum, 277.5f);
    EXPECT_EQ(p->LineAt(0).n, 64);
    EXPECT_EQ(p->LineAt(1).n, 128);
    EXPECT_EQ(p->xaxis.format, QStringLiteral("%.0f"));
    EXPECT_EQ(p->yaxis.format, QStringLiteral("%6.0f"));
    QStringList seventeen;
    for (int i = 0; i < 17; ++i) seventeen << DataFile("vertical.pro");
    EXPECT_FALSE(ProfilePanel::FromDatasets(&page, seventeen, &error));
    EXPECT_FALSE(ProfilePanel::FromDatasets(&page, {Altered(dir, "vertical.pro", -1, {}, 600)}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("shorter"))) << error.toStdString();
}

TEST_F(Panels, ProfilesLongerThanAThousandPointsArePlottedInPercentWhole) {
    // A horizontal profile of 1500 values rising to 1499 at its end, in a file of its own.
    QTemporaryDir dir;
    QByteArray b = Bytes(DataFile("vertical.pro")).left(DATAOFFSET);
    b.replace(HDROFFSET + 17, 2, Le16(1500));
    b[HDROFFSET + 194] = 0;
    ByteWriter values;
    for (int i = 0; i < 1500; ++i) values.f32(float(i));
    b += values.data();
    const QString path = dir.filePath(QStringLiteral("long.pro"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
    }
    QString error;
    auto p = ProfilePanel::FromDatasets(&page, {path}, &error);
    ASSERT_TRUE(p) << error.toStdString();
    ASSERT_EQ(p->LineAt(0).n, 1500);
    EXPECT_EQ(p->xaxis.maximum, 1500.0f);
    p->percent = true;
    p->yaxis.maximum = 100.0f;
    EXPECT_EQ(p->PercentDivisor(), 1499.0f);
    p->SetPosition(8, 16);
    QImage canvas(400, 300, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        p->Print(painter, kPrintUsedArea);
    }
    // The last point, at 100 %, reaches the top of the axis at its right end.
    EXPECT_EQ(canvas.pixel(8 + 72 + 255, 16 + 212 - 191), EGAColors[p->colororder[0]]);
}

TEST_F(Panels, TimeUnitSwitchesOnceEachWayAndNeverForFrameNumbers) {
    QString error;
    auto p = CurvePanel::FromDatasets(&page, {DataFile("dynamic.cur")}, &error);
    ASSERT_TRUE(p) << error.toStdString();
    const std::vector<float> seconds = p->curves.curve(0).times;
    p->SetTimeAxisType(1);
    p->SetTimeAxisType(1);
    EXPECT_EQ(p->timeunit, 1);
    EXPECT_FLOAT_EQ(p->curves.curve(0).times[79], seconds[79] / 60.0f);
    EXPECT_EQ(p->xaxis.maximum, 260.0f);  // limits stay as they were
    p->SetTimeAxisType(5);
    EXPECT_EQ(p->timeunit, 1);
    p->SetTimeAxisType(0);
    EXPECT_EQ(p->timeunit, 0);
    for (size_t k = 0; k < seconds.size(); ++k) EXPECT_NEAR(p->curves.curve(0).times[k], seconds[k], 1e-3) << k;

    auto gated = CurvePanel::FromDatasets(&page, {DataFile("gated.cur")}, &error);
    ASSERT_TRUE(gated);
    gated->SetTimeAxisType(1);
    EXPECT_EQ(gated->timeunit, 0);
    EXPECT_EQ(gated->curves.curve(0).times[15], 16.0f);

    // A panel saved in minutes comes back in minutes with the same limits.
    p->SetTimeAxisType(1);
    p->xaxis.maximum = 4.0f;
    ByteWriter out;
    p->Save(out, kReportRevision);
    ByteReader r(out.data());
    auto back = CurvePanel::FromReport(&page, r, kReportRevision, 403, &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->timeunit, 1);
    EXPECT_EQ(back->xaxis.maximum, 4.0f);
    EXPECT_FLOAT_EQ(back->curves.curve(0).times[79], p->curves.curve(0).times[79]);
}

TEST_F(Panels, PercentViewDividesByTheLargestVisibleValue) {
    QString error;
    auto p = CurvePanel::FromDatasets(&page, {DataFile("dynamic.cur")}, &error);
    ASSERT_TRUE(p) << error.toStdString();
    // Values fall from 1000 by 7.5 per frame; times are 0..59 s, then 60, 70, .. 250 s.
    const struct {
        float xmin, xmax, divisor;
    } cases[] = {{0, 260, 1000}, {10, 260, 925}, {65, 130, 1000 - 7.5f * 61}, {300, 400, 1}, {200, 100, 1}};
    for (const auto& c : cases) {
        p->xaxis.minimum = c.xmin;
        p->xaxis.maximum = c.xmax;
        EXPECT_FLOAT_EQ(p->PercentDivisor(), c.divisor) << c.xmin << ".." << c.xmax;
    }
}

TEST_F(Panels, SizeKeepsAxesInsideThePanel) {
    QString error;
    auto p = ProfilePanel::FromDatasets(&page, {DataFile("vertical.pro")}, &error);
    ASSERT_TRUE(p);
    int w = 200, h = 100;
    p->AcceptSize(w, h);
    EXPECT_EQ(w, 232);
    EXPECT_EQ(h, 168);
    p->SetSize(w, h);
    EXPECT_EQ(p->xaxis.length, 104);
    EXPECT_EQ(p->xaxis.yoffset, 125);
    EXPECT_EQ(p->yaxis.length, 104);
    EXPECT_EQ(p->yaxis.yoffset, 124);
    EXPECT_EQ(p->xaxis.xoffset, 72);
    EXPECT_EQ(p->yaxis.xoffset, 71);
}

TEST(PanelColourOrder, NumbersOfTheIniWithDefaultsForTheRest) {
    const auto d = ParseColorOrder(QString());
    const struct {
        const char* text;
        int first, second, last;
    } cases[] = {{"", d[0], d[1], d[15]},
                 {"3,4 5", 3, 4, d[15]},
                 {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", 0, 1, 15},
                 {"16,-1,x", d[0], d[1], d[15]},
                 {"9 , 2,,7", 9, 2, d[15]}};
    for (const auto& c : cases) {
        const auto o = ParseColorOrder(QLatin1String(c.text));
        EXPECT_EQ(o[0], c.first) << c.text;
        EXPECT_EQ(o[1], c.second) << c.text;
        EXPECT_EQ(o[15], c.last) << c.text;
    }
    // The built-in order names every colour once, white last (the panel is white).
    std::array<int, 16> sorted = d;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sorted[i], i);
    EXPECT_EQ(d[15], 8);
}

}  // namespace

TEST(PanelColourNames, UnknownNamesGiveWhite) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("scint.ini"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[colors]\nBlue=3\nPale=20\nOdd=x\nNavy=11\nDark blue=11\n");
    }
    const struct {
        const char* name;
        int index;
    } cases[] = {{"Blue", 3}, {"blue", 3}, {"Navy", 11}, {"Pale", 8}, {"Odd", 8}, {"Missing", 8}, {"", 8}};
    for (const auto& c : cases) EXPECT_EQ(ColorIndexOfName(ini, QLatin1String(c.name)), c.index) << c.name;
    // The name shown for a colour is the last that names its index.
    EXPECT_EQ(GetColorName(EGAColors[11], ini), QStringLiteral("Dark blue"));
}

TEST_F(Panels, PercentViewPutsTheLargestVisibleValueAtTheTopOfTheAxis) {
    QString error;
    auto p = ProfilePanel::FromDatasets(&page, {DataFile("vertical.pro")}, &error);
    ASSERT_TRUE(p) << error.toStdString();
    p->SetPosition(8, 16);
    p->yaxis.maximum = 100.0f;
    QImage canvas(400, 300, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    const uint32_t line = EGAColors[p->colororder[0]];
    auto drawn = [&] {
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        p->Print(painter, kPrintUsedArea);
    };
    // Values 2.5 i - 40 rise to 277.5 at pixel 128: in percent that point is 100, the
    // axis's top end; in counts it is above the axis and the segment to it is left out.
    const int lastx = 8 + 72 + 255, top = 16 + 212 - 191;
    p->percent = true;
    drawn();
    EXPECT_EQ(canvas.pixel(lastx, top), line);
    p->percent = false;
    drawn();
    EXPECT_NE(canvas.pixel(lastx, top), line);
    EXPECT_EQ(canvas.pixel(8 + 2, 16 + 2), p->backgroundcolor);
}
