// The colour-map editor: segments drawn from left to right into the component curves, the
// preview that changes only the colour table, the colour bar, loading and saving maps.
#include "../store/catalogue_fixture.h"
#include "app/colormapeditor.h"
#include "platform/messages.h"
#include "store/config.h"
#include "store/current.h"
#include "store/localbackend.h"
#include "store/palette.h"
#include "testutil.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace scint;

namespace {

constexpr int kRedX0 = ColorMapDrawing::kX0[0];
constexpr int kGreenX0 = ColorMapDrawing::kX0[1];
constexpr int kY0 = ColorMapDrawing::kY0;

// The panel pixel of a colour index and value of a component.
QPointF At(int component, int index, int value) {
    return QPointF(ColorMapDrawing::kX0[component] + index, kY0 - value);
}

ColorMapData Ramp(int r0, int g0, int b0) {
    ColorMapData m{};
    for (int i = 0; i < 256; ++i) {
        m[3 * i] = uint8_t((r0 + i) & 0xFF);
        m[3 * i + 1] = uint8_t((g0 + i) & 0xFF);
        m[3 * i + 2] = uint8_t((b0 + i) & 0xFF);
    }
    return m;
}

}  // namespace

TEST(ColorMapDrawingTest, FirstClickDrawsTheLineFromZeroToTheClick) {
    ColorMapDrawing d(GrayColorMap());
    d.SelectColor(0);
    ASSERT_TRUE(d.Drawing());
    EXPECT_EQ(d.AnchorPixel(), QPoint(kRedX0, kY0));
    ASSERT_TRUE(d.LeftClick(At(0, 100, 200)));
    const auto& red = d.Curve(0);
    EXPECT_FLOAT_EQ(red[0], 0.0f);
    EXPECT_FLOAT_EQ(red[50], 100.0f);
    EXPECT_FLOAT_EQ(red[100], 200.0f);
    EXPECT_FLOAT_EQ(red[101], 101.0f);  // right of the click the curve is as it was
    EXPECT_EQ(d.Table()[3 * 50], 100);
    EXPECT_EQ(d.Table()[3 * 50 + 1], 50);  // green and blue untouched
    EXPECT_EQ(d.Table()[3 * 50 + 2], 50);
    EXPECT_EQ(d.AnchorIndex(), 100);
    EXPECT_EQ(d.AnchorValue(), 200);

    // The next segment starts at that anchor; a fractional slope is kept, the table truncates.
    ASSERT_TRUE(d.LeftClick(At(0, 103, 201)));
    EXPECT_NEAR(d.Curve(0)[101], 200.333f, 1e-3);
    EXPECT_EQ(d.Table()[3 * 101], 200);
    EXPECT_EQ(d.Table()[3 * 102], 200);
    EXPECT_EQ(d.Table()[3 * 103], 201);
}

TEST(ColorMapDrawingTest, ClicksAtOrLeftOfTheAnchorAndOutsideTheBox) {
    ColorMapDrawing d(GrayColorMap());
    EXPECT_FALSE(d.LeftClick(At(0, 10, 10)));  // not drawing yet
    d.SelectColor(1);
    ASSERT_TRUE(d.LeftClick(At(1, 40, 80)));
    const auto before = d.Curve(1);
    // Left of the anchor: nothing.
    EXPECT_FALSE(d.LeftClick(At(1, 39, 0)));
    EXPECT_EQ(d.Curve(1), before);
    // Outside the box (above value 255, or in the red plot): nothing.
    EXPECT_FALSE(d.LeftClick(QPointF(kGreenX0 + 60, kY0 - 256)));
    EXPECT_FALSE(d.LeftClick(At(0, 200, 10)));
    EXPECT_EQ(d.Curve(1), before);
    // At the anchor's own pixel: only that entry.
    ASSERT_TRUE(d.LeftClick(At(1, 40, 7)));
    auto expected = before;
    expected[40] = 7.0f;
    EXPECT_EQ(d.Curve(1), expected);
    EXPECT_EQ(d.Table()[3 * 40 + 1], 7);
}

TEST(ColorMapDrawingTest, PreviewChangesOnlyTheTableAndARightClickDropsIt) {
    ColorMapDrawing d(GrayColorMap());
    d.SelectColor(2);
    const auto curve = d.Curve(2);
    ASSERT_TRUE(d.MouseMove(At(2, 100, 0)));
    EXPECT_EQ(d.CursorText(), QStringLiteral("( 100,0 )"));
    EXPECT_EQ(d.Curve(2), curve);
    EXPECT_EQ(d.Table()[3 * 100 + 2], 0);    // the previewed segment
    EXPECT_EQ(d.Table()[3 * 200 + 2], 200);  // beyond it the curve
    EXPECT_TRUE(d.Rubberband().Drawn());
    EXPECT_EQ(d.Bitmap().pixel(At(2, 50, 0).toPoint()), ColorMapDrawing::kColors[2]);

    d.RightClick();
    EXPECT_FALSE(d.Drawing());
    EXPECT_EQ(d.Overlay(), 0);
    EXPECT_EQ(d.Table(), GrayColorMap());
    EXPECT_FALSE(d.MouseMove(At(2, 120, 0)));  // idle: no preview
    EXPECT_EQ(d.Table(), GrayColorMap());
}

TEST(ColorMapDrawingTest, AnotherComponentStartsAtZeroAndDropsThePreview) {
    ColorMapDrawing d(GrayColorMap());
    d.SelectColor(0);
    ASSERT_TRUE(d.LeftClick(At(0, 10, 100)));
    ASSERT_TRUE(d.MouseMove(At(0, 200, 0)));
    d.SelectColor(1);
    EXPECT_EQ(d.Component(), 1);
    EXPECT_EQ(d.AnchorIndex(), 0);
    EXPECT_EQ(d.AnchorValue(), 0);
    EXPECT_EQ(d.AnchorPixel(), QPoint(kGreenX0, kY0));
    // Red keeps its committed segment, not the preview.
    EXPECT_EQ(d.Table()[3 * 10], 100);
    EXPECT_EQ(d.Table()[3 * 150], 150);
}

TEST(ColorMapDrawingTest, LoadingAMapReplacesCurvesAndTable) {
    ColorMapDrawing d(GrayColorMap());
    d.SelectColor(0);
    d.LeftClick(At(0, 100, 200));
    const ColorMapData map = Ramp(10, 20, 30);
    d.SetColorMap(map);
    EXPECT_EQ(d.Table(), map);
    EXPECT_FLOAT_EQ(d.Curve(0)[50], 60.0f);
    EXPECT_FLOAT_EQ(d.Curve(2)[255], float((30 + 255) & 0xFF));
}

TEST(ColorMapDrawingTest, ColorBarShowsEntry255AtTheTop) {
    const ColorMapData map = Ramp(0, 5, 9);
    const QImage bar = ColorBarImage(map, 32, 417);
    ASSERT_EQ(bar.size(), QSize(32, 417));
    const auto rgb = [&map](int n) {
        return 0xFF000000u | (uint32_t(map[3 * n]) << 16) | (uint32_t(map[3 * n + 1]) << 8) | map[3 * n + 2];
    };
    EXPECT_EQ(bar.pixel(0, 0), rgb(255));
    EXPECT_EQ(bar.pixel(31, 0), rgb(255));
    EXPECT_EQ(bar.pixel(5, 416), rgb(255 - (416 * 255 / 417)));
    EXPECT_EQ(bar.pixel(5, 200), rgb(255 - (200 * 255 / 417)));
    EXPECT_TRUE(ColorBarImage(map, 0, 10).isNull());
}

// ---------------------------------------------------------------- the dialog on a catalogue

class ColorMapEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettings();
        ResetCurrent();
        settings().PrivateIniFilename = home.filePath(QStringLiteral("scint.ini"));
        ASSERT_TRUE(backend.Open(cattest::FreshConnection(dbdir), QString(), false)) << backend.LastError().toStdString();
        current().backend = &backend;
    }
    void TearDown() override {
        ResetCurrent();
        ResetSettings();
    }
    void Store(const QString& name, const ColorMapData& map) {
        Palette p(backend);
        p.SetPaletteContent(map.data());
        ASSERT_EQ(p.CreatePalette(name, 0), 0);
    }
    ColorMapData Stored(const QString& name) {
        Palette p(backend);
        ColorMapData m{};
        EXPECT_EQ(p.GetPalette(name), 0) << name.toStdString();
        p.GetPaletteContent(m.data());
        return m;
    }

    test::TempScintHome home;
    QTemporaryDir dbdir;
    LocalBackend backend;
    MessageCapture messages;
};

TEST_F(ColorMapEditorTest, WithoutMapsTheComboHoldsOnlyTheEmptyItemAndDrawingStartsGrey) {
    TCreate256PaletteDlg dlg(nullptr);
    dlg.FormShow();
    EXPECT_EQ(dlg.Create256PaletteNameCombo->count(), 1);
    EXPECT_TRUE(dlg.Create256PaletteNameCombo->itemText(0).isEmpty());
    EXPECT_TRUE(dlg.Create256PaletteRadioNone->isChecked());
    EXPECT_EQ(dlg.Drawing().Table(), GrayColorMap());
    // Saving with an empty name does nothing.
    dlg.Ok();
    EXPECT_EQ(Palette(backend).GetNbrPalettes(), 0);
}

TEST_F(ColorMapEditorTest, DrawLoadAndSaveThroughTheDialog) {
    Store(QStringLiteral("Grayscale"), GrayColorMap());  // the default map of the ini
    Store(QStringLiteral("Hot"), Ramp(100, 0, 0));
    TCreate256PaletteDlg dlg(nullptr);
    dlg.Create256PalettePanel->setFixedSize(ColorMapDrawing::kPanelWidth, ColorMapDrawing::kPanelHeight);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_EQ(dlg.Create256PaletteNameCombo->count(), 3);

    // Loading "Hot" puts its name into the new-name edit and its map into the curves.
    dlg.Create256PaletteNameCombo->setCurrentIndex(dlg.Create256PaletteNameCombo->findText(QStringLiteral("Hot")));
    EXPECT_EQ(dlg.Create256PaletteNewColormapNameEdit->text(), QStringLiteral("Hot"));
    EXPECT_EQ(dlg.Drawing().Table(), Ramp(100, 0, 0));

    // Red, a mouse move (preview) and a left click at index 100, value 200, on the panel.
    dlg.Create256PaletteRadioRed->setChecked(true);
    ASSERT_TRUE(dlg.Drawing().Drawing());
    QTest::mouseMove(dlg.Create256PalettePanel, At(0, 100, 200).toPoint());
    EXPECT_EQ(dlg.Create256PaletteCursorText->text(), QStringLiteral("( 100,200 )"));
    QTest::mouseClick(dlg.Create256PalettePanel, Qt::LeftButton, Qt::NoModifier, At(0, 100, 200).toPoint());
    EXPECT_FLOAT_EQ(dlg.Drawing().Curve(0)[50], 100.0f);
    // A right click ends drawing.
    QTest::mouseClick(dlg.Create256PalettePanel, Qt::RightButton, Qt::NoModifier, At(0, 150, 10).toPoint());
    EXPECT_FALSE(dlg.Drawing().Drawing());
    EXPECT_TRUE(dlg.Create256PaletteRadioNone->isChecked());

    // Saving under the existing name replaces that map without a question.
    const ColorMapData drawn = dlg.Drawing().Table();
    EXPECT_EQ(drawn[3 * 50], 100);
    dlg.Ok();
    EXPECT_EQ(Stored(QStringLiteral("Hot")), drawn);
    // And under a new name adds one.
    dlg.Create256PaletteNewColormapNameEdit->setText(QStringLiteral("Mine"));
    dlg.Ok();
    EXPECT_EQ(Stored(QStringLiteral("Mine")), drawn);
    EXPECT_EQ(Palette(backend).GetNbrPalettes(), 3);
    EXPECT_TRUE(messages.Messages().isEmpty()) << messages.Messages().join(u'\n').toStdString();
    EXPECT_TRUE(messages.Questions().isEmpty());
}

// Names are as long as the colour-map imports and report pages keep them.
TEST_F(ColorMapEditorTest, NewNamesAreCutToThirtyCharacters) {
    TCreate256PaletteDlg dlg(nullptr);
    dlg.show();
    const QString typed = QStringLiteral("Department cardiac perfusion colour map 2");
    dlg.Create256PaletteNewColormapNameEdit->setFocus();
    QTest::keyClicks(dlg.Create256PaletteNewColormapNameEdit, typed);
    EXPECT_EQ(dlg.Create256PaletteNewColormapNameEdit->text(), typed.left(30));
    dlg.Ok();
    Palette p(backend);
    QStringList names;
    p.GetPaletteList(nullptr, &names);
    EXPECT_EQ(names, QStringList{typed.left(30)});
}
