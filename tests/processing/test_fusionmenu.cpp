// The SPECT/CT fusion viewer through the window's menus: an alignment recorded with its
// transversal save, replayed on another study with the CT shift in its recorded direction,
// every save choice replayed to the same datasets on two studies, the RGB picture, CT window
// presets, the blend, the CT slice offset, moving the CT, the cursor, refusals (no overlap, the
// CT chosen first, volumes too large), ending a replay by hand, and the dual volume image's
// Edit: a step without argument lines whose Save writes the alignment back.
#include "admin/selectiondialogs.h"
#include "modalaction.h"
#include "display/dualvolumeimage.h"
#include "platform/messages.h"
#include "protocol/protocolstate.h"
#include "pw_page.h"
#include "reports_fixture.h"
#include "store/dataset.h"
#include "store/datafilecheck.h"
#include "store/datasetfile.h"
#include "testutil.h"
#include "tomography/fusiondialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace scint {
namespace {

using namespace pwtest;

// SPECT: 64 x 64 x 32, a hot sphere; shown at 256 x 256 with a quarter of the pixel width.
int16_t Spect(int f, int x, int y) {
    const int dx = x - 30, dy = y - 34, dz = f - 16;
    return int16_t(dx * dx + dy * dy + dz * dz < 40 ? 900 + 10 * f : 20 + (x + y) % 5);
}
// CT (Hounsfield units + 1000): a body of 1040, a bone of 2200 off centre, air outside.
int16_t CT(int f, int x, int y) {
    const int bx = x - 150, by = y - 110;
    if (bx * bx + by * by < 120) return int16_t(2200 + f);
    const int dx = x - 128, dy = y - 128;
    return int16_t(dx * dx + dy * dy < 90 * 90 ? 1040 : 0);
}

class FusionMenuTest : public ReportsTest {
protected:
    void SetUp() override {
        ReportsTest::SetUp();
        ws.SetIni("CTwindows", "Abdomen", "40,400");
        ws.SetIni("CTwindows", "Lung", "-600,1500");
        AddPair(study, 17.68f);
    }
    void TearDown() override {
        ResetProtocolState();
        ReportsTest::TearDown();
    }
    void Header(const QString& id, const std::function<void(NMdataset_entry&)>& change) {
        DatasetFile f = DatasetFile::Open(Dataset(ws.Backend()).GetFilename(id), DatasetFile::ReadWrite);
        DatasetBlocks b;
        ASSERT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
        change(b.header);
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
    }
    // The SPECT's stored pixel width `pw` (its slices as far apart), shown at pw / 4; the CT
    // with pixels and slices half the shown SPECT's: every second one is sampled.
    void AddPair(const QString& studyId, float pw, float spectDepth = -1) {
        const QString s = ws.AddImage(studyId, "SPECT", DatasetTypeCode::Tomographic, 64, 64, 32, Spect, 0);
        Header(s, [&](NMdataset_entry& h) {
            h.pixelwidth = h.pixelheight = pw;
            h.pixeldepth = spectDepth < 0 ? pw : spectDepth;
        });
        const QString c = ws.AddImage(studyId, "CT", DatasetTypeCode::Tomographic, 256, 256, 40, CT, 0);
        Header(c, [&](NMdataset_entry& h) {
            h.pixelwidth = h.pixelheight = pw / 8;
            h.pixeldepth = pw / 2;
            h.modality = QStringLiteral("CT");
        });
    }
    static int RowOf(QTableWidget* grid, const QString& name) {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 0) && grid->item(r, 0)->text() == name) return r;
        return -1;
    }
    void Pick(const QStringList& names) {
        driver.Next([names](QDialog* d) {
            auto* p = dynamic_cast<TSelectStudyDatasetDlg*>(d);
            ASSERT_TRUE(p);
            for (const QString& name : names) {
                const int row = RowOf(p->SelectStudyDatasetList, name);
                ASSERT_GE(row, 0) << name.toStdString();
                p->SelectStudyDatasetList->selectRow(row);
                p->SelectDataset();
            }
            p->Ok();
        });
    }
    void Viewer(std::function<void(TViewSPECT_CTFusionDlg*)> action) {
        driver.Next([action](QDialog* d) {
            auto* v = dynamic_cast<TViewSPECT_CTFusionDlg*>(d);
            ASSERT_TRUE(v);
            action(v);
            if (v->isVisible()) v->done(QDialog::Rejected);
        });
    }
    // Save.. by hand: the save dialog takes `choice` (0 RGB, 1 transversal) and a name.
    static void SaveAs(TViewSPECT_CTFusionDlg* v, int choice, const QString& name) {
        test::WhenModalDialog<TSaveFusedImagesDlg>([=](TSaveFusedImagesDlg* s) {
            (choice == 0 ? s->SaveFusedImagesRGBRadio : s->SaveFusedImagesTransRadio)->setChecked(true);
            (choice == 0 ? s->SaveFusedImagesRGBEdit : s->SaveFusedImagesTransEdit)->setText(name);
            s->Ok();
        });
        v->Save();
    }
    QString PathOf(const QString& studyId, const QString& name) { return Dataset(ws.Backend()).GetFilename(studyId, name, 0); }
    static NMdataset_entry HeaderOf(const QString& path) {
        DatasetFile f = DatasetFile::Open(path);
        DatasetBlocks b;
        EXPECT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b)) << path.toStdString();
        return b.header;
    }
    // Centroid (x, y) of the bone (above 1500) in frame `frame` of a 256 x 256 slice dataset.
    static QPointF Bone(const QString& path, int frame) {
        const QByteArray b = test::ReadFileBytes(path);
        const auto* p = reinterpret_cast<const int16_t*>(b.constData() + DATAOFFSET) + size_t(frame) * 256 * 256;
        double sx = 0, sy = 0, n = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                if (p[y * 256 + x] > 1500) sx += x, sy += y, n += 1;
        return n > 0 ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
    }
    QStringList Lines(int choice, const QStringList& names) {
        TProcesWindow* w = windows.isEmpty() ? nullptr : windows.first().data();
        const QString map = w ? w->colormapname[0] : QString();
        QStringList l = {"1214 18;SPECT/CT image alignment", "SPECT", "CT", "-", "0 0", "Abdomen", map, map, "1", "0",
                         QString::number(choice)};
        return l + names;
    }
};

TEST_F(FusionMenuTest, RecordsTheAlignmentWithItsTransversalSave) {
    TProcesWindow* w = Open(study);
    Record();
    Pick({"SPECT", "CT"});
    Viewer([](TViewSPECT_CTFusionDlg* v) {
        EXPECT_FALSE(v->ExitButton->isEnabled());  // recording: Save ends the step
        EXPECT_FLOAT_EQ(v->geometry.spectPixelWidth, 4.42f);
        EXPECT_EQ(v->geometry.spectWidth, 256);
        EXPECT_EQ(v->resampledSlices, 19);  // 40 CT slices half as thick: trunc(40 / 2 - 1)
        v->ViewSPECT_CTFusionMoveCTCheck->setChecked(true);
        const int middle = v->geometry.transRowOffset + 128;
        for (int i = 0; i < 2; ++i) v->ViewMouseDown(0, Qt::LeftButton, 250, middle);  // right quarter
        for (int i = 0; i < 3; ++i) v->ViewMouseDown(0, Qt::LeftButton, 128, v->geometry.transRowOffset + 10);  // top quarter
        EXPECT_EQ(v->ctShiftX, 2);
        EXPECT_EQ(v->ctShiftY, -3);
        SaveAs(v, 1, QStringLiteral("Fused"));
        EXPECT_FALSE(v->isVisible());
    });
    Click(w, "ViewSPECT_CTMenu");
    const QString map = w->colormapname[0];
    // The CT window is the first preset of the settings.
    EXPECT_EQ(Recorded(), QStringList({"1214 18;SPECT/CT image alignment", "SPECT", "CT", "-", "88 132", "Brain", map,
                                       map, "1", "0", "1", "Fused"}));
    // The SPECT slices that have a CT slice, and those CT slices.
    for (const char* name : {"FusedNM", "FusedCT"}) {
        const QString path = PathOf(study, QLatin1String(name));
        ASSERT_FALSE(path.isEmpty()) << name;
        const NMdataset_entry h = HeaderOf(path);
        EXPECT_EQ(h.nframes, 19) << name;
        EXPECT_EQ(h.imagewidth, 256);
        EXPECT_EQ(h.imageheight, 256);
        EXPECT_EQ(h.imagedepth, 2);
        EXPECT_EQ(h.type, DatasetTypeCode::Tomographic);
        EXPECT_FLOAT_EQ(h.pixelwidth, 4.42f);
        EXPECT_FLOAT_EQ(h.pixeldepth, 17.68f);
        EXPECT_EQ(h.modality, QLatin1String(name).right(2));
        EXPECT_EQ(QFileInfo(path).size(), DATAOFFSET + 19 * 256 * 256 * 2) << name;
    }
}

// The fused datasets start from the study header's blocks, whose header is that of whatever
// dataset the study was imported with: a gated phase table and the offset of a second header
// there must not make the fused slices a gated stack or name a block they do not hold.
TEST_F(FusionMenuTest, FusedSlicesAreOnePlainStackWhateverTheStudyHeaderHolds) {
    {
        DatasetFile f = DatasetFile::Open(PathOf(study, kStudyHeaderName), DatasetFile::ReadWrite);
        DatasetBlocks b;
        ASSERT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
        b.header.nphase = 3;
        b.header.nframephase = {32, 4, 8};
        b.header.hdr2offset = 99999;
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
    }
    TProcesWindow* w = Open(study);
    Pick({"SPECT", "CT"});
    Viewer([](TViewSPECT_CTFusionDlg* v) { SaveAs(v, 1, QStringLiteral("Fused")); });
    Click(w, "ViewSPECT_CTMenu");
    for (const char* name : {"FusedNM", "FusedCT"}) {
        SCOPED_TRACE(name);
        const QString path = PathOf(study, QLatin1String(name));
        ASSERT_FALSE(path.isEmpty());
        const NMdataset_entry h = HeaderOf(path);
        EXPECT_EQ(h.nframes, 19);
        EXPECT_EQ(h.nphase, 1);
        EXPECT_EQ(h.nframephase, (std::array<int16_t, 3>{19, 0, 0}));
        EXPECT_EQ(h.hdr2offset, 0);
        EXPECT_EQ(DatasetLayoutFault(QLatin1String(name), h, QFileInfo(path).size()), QString());
    }
}

TEST_F(FusionMenuTest, ACancelledSaveStillRecordsItsSevenLines) {
    TProcesWindow* w = Open(study);
    Record();
    Pick({"SPECT", "CT"});
    Viewer([](TViewSPECT_CTFusionDlg* v) {
        test::WhenModalDialog<TSaveFusedImagesDlg>([](TSaveFusedImagesDlg* s) { s->ExitButton->click(); });
        v->Save();
        EXPECT_EQ(v->saveChoice, -1);
        EXPECT_FALSE(v->isVisible());  // recording: Save ends the step
    });
    Click(w, "ViewSPECT_CTMenu");
    const QString map = w->colormapname[0];
    EXPECT_EQ(Recorded(), QStringList({"1214 18;SPECT/CT image alignment", "SPECT", "CT", "-", "0 0", "Brain", map, map,
                                       "1", "0", "-1"}));
}

TEST_F(FusionMenuTest, ReplayShiftsTheCTInTheRecordedDirection) {
    TProcesWindow* w = Open(study);
    Record();
    Pick({"SPECT", "CT"});
    Viewer([](TViewSPECT_CTFusionDlg* v) {
        v->ViewSPECT_CTFusionMoveCTCheck->setChecked(true);
        const int middle = v->geometry.transRowOffset + 128;
        for (int i = 0; i < 2; ++i) v->ViewMouseDown(0, Qt::LeftButton, 250, middle);
        for (int i = 0; i < 3; ++i) v->ViewMouseDown(0, Qt::LeftButton, 128, v->geometry.transRowOffset + 10);
        SaveAs(v, 1, QStringLiteral("Fused"));
    });
    Click(w, "ViewSPECT_CTMenu");
    const QStringList lines = Recorded();
    ASSERT_EQ(lines.value(4), "88 132");
    const QPointF recorded = Bone(PathOf(study, "FusedCT"), 8);

    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19500101-4321");
    AddPair(other, 17.68f);
    TProcesWindow* w2 = Open(other);
    Viewer([](TViewSPECT_CTFusionDlg* v) {
        EXPECT_EQ(v->ctShiftX, 0);  // the replay shifts through the resampling
        EXPECT_FALSE(v->ExitButton->isEnabled());
        v->Save();
    });
    ASSERT_TRUE(Replay(w2, lines));
    const QPointF replayed = Bone(PathOf(other, "FusedCT"), 8);
    // Two pixels right and three up in both: 8.8 mm and 13.2 mm of 4.42 mm pixels.
    EXPECT_NEAR(replayed.x(), recorded.x(), 0.3);
    EXPECT_NEAR(replayed.y(), recorded.y(), 0.3);
    // And where the unshifted CT has it: the bone at CT (150, 110) of 256, that is SPECT
    // (128 + 22 / 2, 128 - 18 / 2) moved by (+2, -3).
    EXPECT_NEAR(recorded.x(), 128 + 11 + 2 - 0.25, 1.0);
    EXPECT_NEAR(recorded.y(), 128 - 9 - 3 - 0.25, 1.0);
}

TEST_F(FusionMenuTest, EverySaveChoiceReplaysToTheSameDatasetsOnAnotherStudy) {
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19500101-4321");
    AddPair(other, 17.68f);
    TProcesWindow* a = Open(study);
    TProcesWindow* b = Open(other);
    struct Case {
        int choice;
        QStringList names, datasets;
    } cases[] = {
        {0, {"RGB0"}, {"RGB0"}},
        {1, {"T1"}, {"T1NM", "T1CT"}},
        {2, {"S2"}, {"S2NM", "S2CT"}},
        {3, {"C3"}, {"C3NM", "C3CT"}},
        {4, {"T4", "S4", "C4"}, {"T4NM", "T4CT", "S4NM", "S4CT", "C4NM", "C4CT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        for (TProcesWindow* w : {a, b}) {
            Viewer([](TViewSPECT_CTFusionDlg* v) { v->Save(); });
            ASSERT_TRUE(Replay(w, Lines(c.choice, c.names)));
        }
        for (const QString& name : c.datasets) {
            const QString pa = PathOf(study, name), pb = PathOf(other, name);
            ASSERT_FALSE(pa.isEmpty()) << name.toStdString();
            ASSERT_FALSE(pb.isEmpty()) << name.toStdString();
            const QByteArray bytes = test::ReadFileBytes(pa);
            EXPECT_EQ(test::ReadFileBytes(pb).mid(HDROFFSET), bytes.mid(HDROFFSET)) << name.toStdString();
            const NMdataset_entry h = HeaderOf(pa);
            EXPECT_EQ(h.name, name);
            // 256 / 8 .. 7 x 256 / 8 for the sagittal and coronal saves.
            if (c.choice >= 2 && name != QLatin1String("T4NM") && name != QLatin1String("T4CT")) {
                EXPECT_EQ(h.nframes, 193) << name.toStdString();
            }
        }
    }
    // The RGB picture: 768 x 512, red lines of the transversal cursor (the only one shown) at
    // column 128 and at row 128 + 128 of the first third.
    const QByteArray rgb = test::ReadFileBytes(PathOf(study, "RGB0"));
    ASSERT_EQ(rgb.size(), DATAOFFSET + 1179648);
    const NMdataset_entry h = HeaderOf(PathOf(study, "RGB0"));
    EXPECT_EQ(h.type, DatasetTypeCode::RGB);
    EXPECT_EQ(h.imagewidth, 768);
    EXPECT_EQ(h.imageheight, 512);
    EXPECT_EQ(h.nframes, 1);
    auto pixel = [&](int x, int y) {
        const auto* p = reinterpret_cast<const uint8_t*>(rgb.constData()) + DATAOFFSET + (size_t(y) * 768 + x) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    for (int y : {0, 100, 511}) EXPECT_EQ(pixel(128, y), 0xFF0000u) << y;
    for (int x : {0, 60, 255}) EXPECT_EQ(pixel(x, 256), 0xFF0000u) << x;
    EXPECT_NE(pixel(256 + 128, 256), 0xFF0000u);
    EXPECT_NE(pixel(512 + 128, 100), 0xFF0000u);
}

TEST_F(FusionMenuTest, ViewerPresetsBlendOffsetsAndCursor) {
    TProcesWindow* w = Open(study);
    Pick({"SPECT", "CT"});
    Viewer([](TViewSPECT_CTFusionDlg* v) {
        const FusionGeometry& g = v->geometry;
        EXPECT_EQ(g.viewHeight, 512);
        EXPECT_FLOAT_EQ(g.depthRatio, 4.0f);
        // A preset of level 40, width 400; then another.
        v->ViewSPECT_CTFusionCWCombo->setCurrentText(QStringLiteral("Lung"));
        v->ViewSPECT_CTFusionCWCombo->setCurrentText(QStringLiteral("Abdomen"));
        EXPECT_EQ(v->ctTransLevels.lower, 840);
        EXPECT_EQ(v->ctTransLevels.upper, 1240);
        EXPECT_EQ(v->ctSideLevels.lower, 840);
        EXPECT_EQ(v->ctSideLevels.upper, 1240);
        EXPECT_EQ(v->ViewSPECT_CTFusionCTLevelText->text(), "40");
        EXPECT_EQ(v->ViewSPECT_CTFusionCTWindowText->text(), "400");
        v->ViewSPECT_CTFusionCWCombo->setCurrentText(QStringLiteral("Lung"));
        EXPECT_EQ(v->ctTransLevels.upper, 1150);
        EXPECT_EQ(v->ctTransLevels.lower, -350);

        // The blend bar's ends: SPECT colours alone, CT colours alone.
        const size_t frame = g.SpectFrameSize();
        auto shown = [&](int x, int y) { return v->bitmaps[0].pixel(x, g.transRowOffset + y) | 0xFF000000u; };
        auto colour = [](const ColorMapData& m, int i) { return 0xFF000000u | m[3 * i] << 16 | m[3 * i + 1] << 8 | m[3 * i + 2]; };
        const int16_t* spect = v->spectVolume.data() + frame * (v->currentSlice - 1);
        v->ViewSPECT_CTFusionAlfaTrackBar->setValue(0);
        for (auto [x, y] : {std::pair{120, 136}, {10, 10}, {200, 90}}) {
            const int16_t s = spect[y * 256 + x];
            EXPECT_EQ(shown(x, y), colour(v->spectColorTable, FusionIndex(s, v->spectLevels[0].upper, v->spectLevels[0].lower, true)));
        }
        // At 100 the transversal view shows CT slice ctSlice: with a CT offset of 3, slice 1 shows CT slice 4.
        v->ViewSPECT_CTFusionAlfaTrackBar->setValue(100);
        v->ViewSPECT_CTFusionTransTrackBar->setValue(1);
        v->ViewSPECT_CTFusionCTOffsetEdit->setValue(3);
        EXPECT_EQ(v->ctSlice, 4);
        const int16_t* ct4 = v->ctVolume.data() + frame * 3;
        for (auto [x, y] : {std::pair{160, 100}, {128, 128}, {5, 5}}) {
            const int c = ct4[y * 256 + x];
            EXPECT_EQ(shown(x, y), colour(v->ctColorTable, FusionIndex(c, v->ctTransLevels.upper, v->ctTransLevels.lower, true)));
        }
        // A slice whose CT slice lies past the resampled ones shows the CT's colour of index 0.
        v->ViewSPECT_CTFusionTransTrackBar->setValue(30);
        EXPECT_GT(v->ctSlice, v->resampledSlices);
        EXPECT_EQ(shown(128, 128), colour(v->ctColorTable, 0));

        // The SPECT colour bar: ten pixels up from its upper half raise the SPECT upper levels of
        // all three views to 110 % of the slice maximum; the CT bar's lower half moves the CT
        // lower levels (by the same reference).
        v->ColorBarMouseDown(3, Qt::LeftButton, 20, 512);
        v->ColorBarMouseMove(3, Qt::LeftButton, 10);
        v->ColorBarMouseMove(3, Qt::NoButton, 10);
        EXPECT_EQ(v->upperPercent, 110);
        for (const FusionLevels& l : v->spectLevels) EXPECT_EQ(l.upper, v->spectMax * 110 / 100);
        v->ColorBarMouseDown(4, Qt::LeftButton, 400, 512);
        v->ColorBarMouseMove(4, Qt::LeftButton, 395);
        EXPECT_EQ(v->lowerPercent, 5);
        EXPECT_EQ(v->ctTransLevels.lower, v->spectMax * 5 / 100);
        EXPECT_EQ(v->ctSideLevels.lower, v->spectMax * 5 / 100);

        // The cursor: a press in the transversal view puts both lines there; a press on the
        // sagittal view's slice row (cursor shown) picks that slice.
        v->ViewMouseDown(0, Qt::LeftButton, 60, g.transRowOffset + 70);
        v->ViewMouseUp(0);
        EXPECT_EQ(v->cursorX, 60);
        EXPECT_EQ(v->cursorY, 70);
        v->ViewSPECT_CTFusionCursorChecks[1]->setChecked(true);
        v->ViewMouseDown(1, Qt::LeftButton, 200, g.stackRowOffset + 41);
        v->ViewMouseUp(1);
        EXPECT_EQ(v->cursorZ, 41);
        EXPECT_EQ(v->currentSlice, 41 / 4 + 1);
        EXPECT_EQ(v->ViewSPECT_CTFusionTransTrackBar->value(), 11);
        EXPECT_EQ(v->cursorY, 200);
        v->Exit();
    });
    Click(w, "ViewSPECT_CTMenu");
}

// The views and colour bars by the mouse and the wheel: a drag in the transversal view takes the
// cursor along, the SPECT bar's upper half raises the SPECT levels, the wheel over a view steps
// the slice, and each panel shows what the viewer drew for it.
TEST_F(FusionMenuTest, PanelsHandTheMouseAndTheWheelToTheViewer) {
    TProcesWindow* w = Open(study);
    Pick({"SPECT", "CT"});
    Viewer([](TViewSPECT_CTFusionDlg* v) {
        const FusionGeometry& g = v->geometry;
        QWidget* view = v->ViewSPECT_CTFusionTransImage;
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(60, g.transRowOffset + 70));
        EXPECT_EQ(v->cursorX, 60);
        EXPECT_EQ(v->cursorY, 70);
        QTest::mouseMove(view, QPoint(80, g.transRowOffset + 90));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(80, g.transRowOffset + 90));
        EXPECT_EQ(v->cursorX, 80);
        EXPECT_EQ(v->cursorY, 90);
        QTest::mouseMove(view, QPoint(120, g.transRowOffset + 120));  // released: the cursor stays
        EXPECT_EQ(v->cursorX, 80);
        EXPECT_EQ(v->cursorY, 90);

        // The view shows the blended bitmap with the cursor's red lines.
        int row = 0, column = 0;
        FusionCursorLines(g, 0, FusionCursor{v->cursorX, v->cursorY, v->cursorZ}, &row, &column);
        const QImage drawn = view->grab().toImage();
        EXPECT_EQ(drawn.pixel(column, row) | 0xFF000000u, 0xFFFF0000u);
        EXPECT_EQ(drawn.pixel(column + 20, row + 20) | 0xFF000000u, v->bitmaps[0].pixel(column + 20, row + 20) | 0xFF000000u);
        // The SPECT bar shows the SPECT map, its top colour at its top row.
        QWidget* bar = v->ViewSPECT_CTFusionTransColorBar;
        const ColorMapData& map = v->spectColorTable;
        EXPECT_EQ(bar->grab().toImage().pixel(5, 0) | 0xFF000000u, 0xFF000000u | map[765] << 16 | map[766] << 8 | map[767]);

        // Ten pixels up from the bar's upper half: 110 % of the slice maximum.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(5, 20));
        QTest::mouseMove(bar, QPoint(5, 10));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(5, 10));
        EXPECT_EQ(v->upperPercent, 110);
        for (const FusionLevels& l : v->spectLevels) EXPECT_EQ(l.upper, v->spectMax * 110 / 100);

        // A wheel notch over a view goes on to the viewer: one slice on. Only a wheel event from
        // the system travels up to the parents.
        const int slice = v->ViewSPECT_CTFusionTransTrackBar->value();
        QWheelEvent wheel(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(view, &wheel);  // sendEvent would clear the mark
        EXPECT_EQ(v->ViewSPECT_CTFusionTransTrackBar->value(), slice + 1);
        EXPECT_EQ(v->currentSlice, slice + 1);
        v->Exit();
    });
    Click(w, "ViewSPECT_CTMenu");
}

TEST_F(FusionMenuTest, MovingTheCTShowsTheOffsetInMillimetres) {
    // 1 mm pixels: the SPECT's 4 mm pixels shown at 256.
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19500101-4321");
    AddPair(other, 4.0f);
    TProcesWindow* w = Open(other);
    Pick({"SPECT", "CT"});
    Viewer([w](TViewSPECT_CTFusionDlg* v) {
        v->ViewSPECT_CTFusionMoveCTCheck->setChecked(true);
        for (int i = 0; i < 3; ++i) v->ViewMouseDown(0, Qt::LeftButton, 240, v->geometry.transRowOffset + 128);
        EXPECT_EQ(v->StatusText(), "xoffset: 3.0 mm, yoffset: 0.0 mm, zoffset: 0.0 mm");
        EXPECT_EQ(w->StatusBarText->text(), v->StatusText());
        // The shifted CT: pixel (x, y) of the resampled CT at (x + 3, y).
        const size_t frame = v->geometry.SpectFrameSize();
        for (int x : {10, 100, 200}) EXPECT_EQ(v->ctVolume[frame * 5 + 128 * 256 + x + 3], v->ctResampled[frame * 5 + 128 * 256 + x]);
        v->Exit();
    });
    Click(w, "ViewSPECT_CTMenu");
}

TEST_F(FusionMenuTest, RefusalsWithAMessage) {
    TProcesWindow* w = Open(study);
    // A transversal save whose SPECT and CT slices do not overlap.
    {
        MessageCapture messages;
        Pick({"SPECT", "CT"});
        Viewer([&](TViewSPECT_CTFusionDlg* v) {
            v->ViewSPECT_CTFusionCTOffsetEdit->setValue(-40);
            SaveAs(v, 1, QStringLiteral("Apart"));
            EXPECT_TRUE(v->isVisible());  // outside protocols the viewer stays
            v->Exit();
        });
        Click(w, "ViewSPECT_CTMenu");
        EXPECT_EQ(messages.Messages().size(), 1);
        EXPECT_TRUE(PathOf(study, "ApartNM").isEmpty());
        EXPECT_TRUE(PathOf(study, "ApartCT").isEmpty());
    }
    // The CT chosen first: nothing opens, and the user is told why.
    {
        ws.AddImage(study, "CT512", DatasetTypeCode::Tomographic, 512, 512, 2, [](int, int, int) { return int16_t(1000); }, 1.0f);
        MessageCapture messages;
        driver.ClearSeen();
        Pick({"CT512", "SPECT"});
        Click(w, "ViewSPECT_CTMenu");
        ASSERT_EQ(messages.Messages().size(), 1);
        EXPECT_TRUE(messages.Messages()[0].contains("SPECT dataset first"));
        EXPECT_EQ(driver.Seen().size(), 1);  // the picker, and no viewer
    }
}

TEST_F(FusionMenuTest, VolumesThatDoNotFitShowNotEnoughMemory) {
    // A SPECT slice spacing ten thousand times finer than the CT's (the finest and a coarse
    // one a header can mean): 400 000 resampled slices.
    const QString other = ws.AddStudy("Bone scan", "Other^Patient", "19500101-4321");
    AddPair(other, 17.68f, 0.01f);
    {
        DatasetFile f = DatasetFile::Open(PathOf(other, "CT"), DatasetFile::ReadWrite);
        DatasetBlocks b;
        ASSERT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &b));
        b.header.pixeldepth = 100.0f;
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
    }
    TProcesWindow* w = Open(other);
    MessageCapture messages;
    Record();
    driver.ClearSeen();
    Pick({"SPECT", "CT"});
    Click(w, "ViewSPECT_CTMenu");
    EXPECT_EQ(messages.Messages(), QStringList{"Not enough memory"});
    EXPECT_EQ(driver.Seen().size(), 1);
    EXPECT_TRUE(Recorded().isEmpty());
    // In a replay the step ends and the protocol stops with the message.
    messages.Clear();
    ASSERT_TRUE(Replay(w, Lines(1, {"X"}) + QStringList{"1214 18;SPECT/CT image alignment", "SPECT", "CT", "-"}));
    EXPECT_EQ(messages.Messages(), QStringList{"Not enough memory"});
}

TEST_F(FusionMenuTest, AReplayEndsByHandWithTheStopKeyOrTheRightButton) {
    TProcesWindow* w = Open(study);
    // Ctrl+Alt+S: the protocol stops and Exit leaves the viewer.
    Viewer([](TViewSPECT_CTFusionDlg* v) {
        EXPECT_FALSE(v->ExitButton->isEnabled());
        QTest::keyClick(v, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_TRUE(v->ExitButton->isEnabled());
        EXPECT_EQ(protocolstate().protocol, 0);
        v->ExitButton->click();
        EXPECT_FALSE(v->isVisible());
    });
    ASSERT_TRUE(Replay(w, Lines(0, {"Never"})));
    EXPECT_TRUE(PathOf(study, "Never").isEmpty());
    // A right press asks first; No goes on, Yes ends the replay.
    MessageCapture messages(false);
    Viewer([&](TViewSPECT_CTFusionDlg* v) {
        v->FormMouseDown(Qt::RightButton);
        EXPECT_EQ(messages.Questions(), QStringList{"Terminate protocol?"});
        EXPECT_EQ(protocolstate().protocol, 1);
        messages.SetAnswer(true);
        QTest::mouseClick(v->ViewSPECT_CTFusionTransImage, Qt::RightButton, {}, QPoint(10, 10));
        EXPECT_EQ(protocolstate().protocol, 0);
        EXPECT_TRUE(v->ExitButton->isEnabled());
        v->Exit();
    });
    ASSERT_TRUE(Replay(w, Lines(0, {"Never"})));
    EXPECT_TRUE(PathOf(study, "Never").isEmpty());
}

// ---------------------------------------------------------------- the dual volume image's Edit

class DualVolumeEditTest : public FusionMenuTest {
protected:
    // The pair as a dual volume image on the window's page, selected.
    DualVolumeImage* PlaceDual(TProcesWindow* w, const QString& spectName, const QString& ctName) {
        DisplayManager& page = *w->displaymanager;
        auto dual = DualVolumeImage::Open(&page, PathOf(study, spectName), PathOf(study, ctName), 0);
        if (!dual) return nullptr;
        DualVolumeImage* shown = dual.get();
        if (page.PlaceObject(dual) != 0) return nullptr;
        shown->Read(-1);
        shown->Read(std::max(1, shown->nframes / 2));
        shown->Close();
        page.selected = page.ObjectCount();
        return shown;
    }
};

TEST_F(DualVolumeEditTest, EditRecordsNoLinesAndItsReplayReadsNone) {
    TProcesWindow* w = Open(study);
    DualVolumeImage* dual = PlaceDual(w, "SPECT", "CT");
    ASSERT_TRUE(dual);
    Record();
    Viewer([](TViewSPECT_CTFusionDlg* v) {
        EXPECT_FALSE(v->ExitButton->isVisible());
        v->Save();
        EXPECT_FALSE(v->isVisible());
    });
    Click(w, "EditDualVolumeImageMenu");
    EXPECT_EQ(Recorded(), QStringList{"1000 11;Edit"});

    // Replayed: the step waits for the user, who runs Edit; the next step then reads its own lines.
    ProtocolState& s = protocolstate();
    s.protcreat = 0;
    s.protocoltext[0] = {"1000 11;Edit", "1046 1;0.25", QString::number(w->displaymanager->ObjectCount()), "0;End"};
    s.curprotocolline = 0;
    s.protindex = 0;
    s.protocol = 1;
    s.runner = w;
    w->ProtocolManager();
    EXPECT_EQ(s.curprotocolline, 1);
    Viewer([](TViewSPECT_CTFusionDlg* v) { v->Save(); });
    Click(w, "EditDualVolumeImageMenu");
    EXPECT_EQ(s.curprotocolline, 1);
    ASSERT_TRUE(SCINT_WAIT_FOR([] { return protocolstate().protocol == 0; }));
    EXPECT_FLOAT_EQ(dual->weight, 0.25f);
}

TEST_F(DualVolumeEditTest, EditWithoutADualVolumeSaysSoAndEndsTheFunction) {
    TProcesWindow* w = Open(study);
    MessageCapture messages;
    w->SetStatusText(QStringLiteral("busy"));
    w->EditDualVolumeImages(w->MenuItem(QStringLiteral("EditDualVolumeImageMenu")));
    EXPECT_EQ(messages.Messages(), QStringList{"Select a dual volume image on the page first"});
    EXPECT_EQ(w->StatusBarText->text(), QString());  // the function ended
}

TEST_F(DualVolumeEditTest, SaveWritesTheStartingAlignmentBack) {
    TProcesWindow* w = Open(study);
    for (int n : {64, 128, 256}) {
        SCOPED_TRACE(n);
        const QString name = QStringLiteral("SPECT%1").arg(n);
        const QString id = ws.AddImage(study, name, DatasetTypeCode::Tomographic, n, n, 24,
                                       [](int f, int x, int y) { return int16_t(100 + f + x % 7 + y % 5); }, 0);
        Header(id, [n](NMdataset_entry& h) { h.pixelwidth = h.pixelheight = h.pixeldepth = 4.0f * 64 / n; });
        DualVolumeImage* dual = PlaceDual(w, name, "CT");
        ASSERT_TRUE(dual);
        const int planes = dual->ViewWidth();
        dual->SetFrame2XYZOffset(3.3f, -2.6f, 9.0f);
        dual->SetCurrentPlanes(7, planes / 3, 2 * planes / 3);
        dual->weight = 0.7f;
        TViewSPECT_CTFusionDlg viewer(w, dual, w->colormapname[0], w->colormapname[0], w->colormapname[0]);
        ASSERT_TRUE(viewer.Usable());
        const float pw = viewer.geometry.spectPixelWidth, pd = viewer.geometry.spectPixelDepth;
        EXPECT_FLOAT_EQ(viewer.alfa, 0.3f);  // the dual image weighs the SPECT, the viewer the CT
        EXPECT_EQ(viewer.currentSlice, 7);
        EXPECT_EQ(viewer.ctShiftX, int(std::lround(3.3f / pw)));
        viewer.Save();
        EXPECT_EQ(dual->CurrentPlane(kViewTransverse), 7);
        EXPECT_EQ(dual->CurrentPlane(kViewSagittal), planes / 3);
        EXPECT_EQ(dual->CurrentPlane(kViewCoronal), 2 * planes / 3);
        EXPECT_FLOAT_EQ(dual->XOffset(), std::lround(3.3f / pw) * pw);
        EXPECT_FLOAT_EQ(dual->YOffset(), std::lround(-2.6f / pw) * pw);
        EXPECT_FLOAT_EQ(dual->ZOffset(), std::lround(9.0f / pd) * pd);
        w->displaymanager->DeleteDisplayObject();
    }
}

}  // namespace
}  // namespace scint
