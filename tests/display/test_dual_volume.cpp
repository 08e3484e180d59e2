// Fused volume pairs: the second volume read as is or resampled into the first volume's grid,
// z offsets, the offset written into the second dataset and read back, align mode, blending,
// the report record, and closing while both projection threads compute.
#include "display/displaymanager.h"
#include "display/dualimage.h"
#include "display/pageobjectloader.h"
#include "display/dualvolumeimage.h"
#include "display/report.h"
#include "platform/binio.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "test_volume_fixture.h"
#include "testutil.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace scint;
using namespace scint::test;

namespace {

int Emission(int x, int y, int z) { return ((x - 12) * (x - 12) + (y - 14) * (y - 14) < 40) ? 200 + 10 * z : 5; }
int Anatomy(int x, int y, int z) { return 1000 + x + 2 * y + 7 * z; }

class DualVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        page_.ncolormaps = 2;
    }
    QString Make(const char* name, const VolumeSpec& s, int (*f)(int, int, int)) {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(WriteVolume(path, s, f));
        return path;
    }
    std::unique_ptr<DualVolumeImage> Pair(const QString& a, const QString& b, int option = 0) {
        QString err;
        auto d = DualVolumeImage::Open(&page_, a, b, option, &err);
        EXPECT_TRUE(d) << err.toStdString();
        if (d) d->Read(-1);
        return d;
    }
    QTemporaryDir dir_;
    DisplayManager page_;
    MessageCapture messages_;
};

}  // namespace

TEST_F(DualVolumeTest, SameGridIsReadWithoutResamplingInFileOrder) {
    VolumeSpec s;  // 32 x 32 x 16 at 4 mm
    const QString a = Make("spect", s, Emission);
    VolumeSpec s2 = s;
    s2.modality = QStringLiteral("CT");
    const QString b = Make("ct", s2, Anatomy);
    auto d = Pair(a, b);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetDisplayObjType(), kDisplayDualVolumeImage);
    EXPECT_EQ(d->GetID(), kClassDualImage);
    EXPECT_EQ(d->Slices2(), 16);
    EXPECT_EQ(d->kind2, kKindCT);
    EXPECT_TRUE(d->StatusText().isEmpty());  // nothing was resampled
    for (int z : {0, 7, 15})
        EXPECT_EQ(d->Volume2()[static_cast<size_t>(z) * 32 * 32 + 5 * 32 + 9], Anatomy(9, 5, z));
    d->Read(6);
    EXPECT_EQ(d->curframe2, 6);
    EXPECT_EQ(d->ViewPlane2()[3 * 32 + 4], Anatomy(4, 3, 5));
    EXPECT_EQ(d->ViewPlane()[3 * 32 + 4], Emission(4, 3, 5));
    // A CT window stays in counts.
    EXPECT_EQ(d->upper2, 3000);
}

TEST_F(DualVolumeTest, CtUnderSpectIsResampledIntoTheSpectGrid) {
    VolumeSpec spect;
    spect.width = spect.height = 32;
    spect.nframes = 20;
    spect.pixelwidth = spect.pixelheight = 3.9f;
    spect.spacing = 3.9f;
    VolumeSpec ct;
    ct.width = ct.height = 128;
    ct.nframes = 100;
    ct.pixelwidth = ct.pixelheight = 0.98f;
    ct.spacing = 3.0f;
    ct.modality = QStringLiteral("CT");
    // Offsets of 0: the same centre position in both headers.
    ct.posx = spect.posx + (33 * 3.9f - 129 * 0.98f) * 0.5f;
    ct.posy = spect.posy + (33 * 3.9f - 129 * 0.98f) * 0.5f;
    auto d = Pair(Make("s", spect, Emission), Make("c", ct, Anatomy));
    ASSERT_TRUE(d);
    EXPECT_NEAR(d->XOffset(), 0.0f, 1e-3);
    EXPECT_NEAR(d->YOffset(), 0.0f, 1e-3);
    EXPECT_EQ(d->Slices2(), 75);  // trunc(100 / 1.3 - 1)
    EXPECT_EQ(d->StatusText(), QStringLiteral("xoff: 0.0, yoff: 0.0"));
    // Output slice 0 is CT slice 0 (a CT is taken from its first slice forwards); the centre
    // pixel of the SPECT grid maps onto the centre of the CT matrix.
    const double k = 3.9 / 0.98;
    const double sx = (16 - 15.5) * k + 63.5;
    const int ix = static_cast<int>(sx);
    const double fx = sx - ix;
    const double expected = (1 - fx) * Anatomy(ix, ix, 0) + fx * Anatomy(ix + 1, ix, 0);
    const double e2 = (1 - fx) * Anatomy(ix, ix + 1, 0) + fx * Anatomy(ix + 1, ix + 1, 0);
    EXPECT_EQ(d->Volume2()[16 * 32 + 16], static_cast<int>((1 - fx) * expected + fx * e2));
}

TEST_F(DualVolumeTest, EmissionSecondVolumeIsTakenFromItsLastSliceBackwards) {
    VolumeSpec s;
    VolumeSpec s2 = s;
    s2.nframes = 32;
    s2.spacing = 2.0f;  // r = 2: output slice i lies on file slice 31 - 2i
    s2.modality = QStringLiteral("PT");
    auto d = Pair(Make("a", s, Emission), Make("b", s2, Anatomy));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Slices2(), 15);
    for (int i : {0, 4, 14})
        for (int y : {0, 10, 30})
            for (int x : {0, 17, 30})
                ASSERT_EQ(d->Volume2()[static_cast<size_t>(i) * 1024 + y * 32 + x], Anatomy(x, y, 31 - 2 * i)) << i;
    // The last row and column have no interpolation cell and stay empty.
    EXPECT_EQ(d->Volume2()[31], 0);
}

TEST_F(DualVolumeTest, ZOffsetRoundsToSlicesOfTheFirstVolume) {
    VolumeSpec s;
    VolumeSpec s2 = s;
    s2.spacing = 2.0f;
    auto d = Pair(Make("a", s, Emission), Make("b", s2, Anatomy));
    ASSERT_TRUE(d);
    d->SetViewingMode(kViewCoronal);
    d->SetFrame2XYZOffset(0, 0, 10);
    EXPECT_EQ(d->ZOffsetSlices(), 3);
    d->SetFrame2XYZOffset(0, 0, -10);
    EXPECT_EQ(d->ZOffsetSlices(), -3);
    // The transverse view shows slice n - 3 of the second volume.
    d->SetViewingMode(kViewTransverse);
    d->SetFrame2XYZOffset(0, 0, 10);
    d->Read(7);
    EXPECT_EQ(d->curframe2, 4);
}

TEST_F(DualVolumeTest, OffsetWrittenIntoTheSecondDatasetComesBackWhenThePairIsReopened) {
    VolumeSpec s;
    s.posx = -61.0f;
    s.posy = 17.5f;
    s.tableheight = 120.0f;
    VolumeSpec s2 = s;
    s2.width = s2.height = 48;
    s2.pixelwidth = s2.pixelheight = 2.5f;
    s2.posx = 3.25f;
    s2.posy = -40.0f;
    s2.tableheight = 95.5f;
    s2.modality = QStringLiteral("CT");
    const QString a = Make("a", s, Emission), b = Make("b", s2, Anatomy);
    {
        auto d = Pair(a, b);
        ASSERT_TRUE(d);
        d->SetViewingMode(kViewTransverse);
        d->SetFrame2XYZOffset(12.5f, -7.3f, 0.0f);
        EXPECT_EQ(d->StatusText(), QStringLiteral("xoff: 12.5, yoff: -7.3"));
    }
    {
        auto d = Pair(a, b);
        ASSERT_TRUE(d);
        EXPECT_NEAR(d->XOffset(), 12.5f, 1e-4);
        EXPECT_NEAR(d->YOffset(), -7.3f, 1e-4);
        // Writing it again leaves the stored position as it is.
        const auto before = d->Header2().position;
        d->SetFrame2XYZOffset(d->XOffset(), d->YOffset(), 0.0f);
        EXPECT_NEAR(d->Header2().position[0], before[0], 1e-4);
        EXPECT_NEAR(d->Header2().position[1], before[1], 1e-4);
    }
    EXPECT_TRUE(messages_.Messages().isEmpty()) << messages_.Messages().join("; ").toStdString();
}

TEST_F(DualVolumeTest, AlignModeMovesOnlyTheSliceUnderTheFrame) {
    VolumeSpec s;
    VolumeSpec s2 = s;
    s2.spacing = 2.0f;
    s2.nframes = 34;
    auto d = Pair(Make("a", s, Emission), Make("b", s2, Anatomy));
    ASSERT_TRUE(d);
    d->Read(5);
    const std::vector<int16_t> before = d->Volume2();
    d->SetAlignMode(true);
    d->SetFrame2XYZOffset(8.0f, 0.0f, 0.0f);
    const std::vector<int16_t> aligned = d->Volume2();
    const size_t T = 32 * 32;
    for (int i = 0; i < d->Slices2(); ++i) {
        const bool same = std::equal(before.begin() + i * T, before.begin() + (i + 1) * T, aligned.begin() + i * T);
        EXPECT_EQ(same, i != 4) << "slice " << i;
    }
    d->SetAlignMode(false);
    d->SetFrame2XYZOffset(8.0f, 0.0f, 0.0f);
    const std::vector<int16_t> resampled = d->Volume2();
    // Leaving align mode resamples every slice at the new offset; the dragged slice agrees.
    EXPECT_TRUE(std::equal(aligned.begin() + 4 * T, aligned.begin() + 5 * T, resampled.begin() + 4 * T));
    EXPECT_FALSE(std::equal(before.begin(), before.begin() + T, resampled.begin()));
}

TEST_F(DualVolumeTest, BlendMixesBothColourMapsByWeight) {
    ColorMapData red{}, teal{};
    for (int i = 0; i < 256; ++i) {
        red[3 * i] = 200;
        teal[3 * i + 1] = 100;
        teal[3 * i + 2] = 50;
    }
    page_.SetColorMap(1, red);
    page_.SetColorMap(2, teal);
    VolumeSpec s;
    auto d = Pair(Make("a", s, Emission), Make("b", s, Anatomy));
    ASSERT_TRUE(d);
    d->Read(3);
    d->Blend();
    EXPECT_EQ(d->Bitmap().pixel(10, 10), qRgb(100, 50, 25));
    d->weight = 1.0f;
    d->Blend();
    EXPECT_EQ(d->Bitmap().pixel(10, 10), qRgb(200, 0, 0));
}

TEST_F(DualVolumeTest, ProjectionsOfTheSecondVolumeComputeInTheBackground) {
    VolumeSpec s;
    VolumeSpec s2 = s;
    s2.modality = QStringLiteral("MR");
    auto bg = Pair(Make("a", s, Emission), Make("b", s2, Anatomy), kMaxProjections);
    auto od = Pair(dir_.filePath("a"), dir_.filePath("b"), kNoProjections);
    ASSERT_TRUE(bg && od);
    bg->WaitForProjections();
    bg->WaitForProjections2();
    ASSERT_TRUE(bg->ProjectionThread2() && bg->ProjectionThread2()->Finished());
    bg->SetViewingMode(kViewMaxProjection);
    od->SetViewingMode(kViewMaxProjection);
    for (int p : {1, 8, 23, 40}) {
        bg->Read(p);
        od->Read(p);
        ASSERT_EQ(bg->ViewPlane(), od->ViewPlane()) << p;
        ASSERT_EQ(bg->ViewPlane2(), od->ViewPlane2()) << p;
    }
}

TEST_F(DualVolumeTest, ClosingWhileBothVolumesProjectStopsBothThreads) {
    VolumeSpec s;
    s.width = s.height = 80;
    s.nframes = 80;
    s.pixelwidth = s.pixelheight = s.spacing = 2.0f;
    VolumeSpec s2 = s;
    s2.spacing = 1.5f;
    const QString a = Make("a", s, Emission), b = Make("b", s2, Anatomy);
    for (int round = 0; round < 2; ++round) {
        auto page = std::make_unique<DisplayManager>();
        QString err;
        auto d = DualVolumeImage::Open(page.get(), a, b, kMaxProjections, &err);
        ASSERT_TRUE(d) << err.toStdString();
        DualVolumeImage* raw = d.get();
        ASSERT_EQ(page->PlaceObject(d), 0);
        raw->Read(-1);
        raw->SetViewingMode(kViewMaxProjection);
        raw->Read(2);
        // A new offset restarts the second volume's projections while the first still run.
        if (round == 1) raw->SetFrame2XYZOffset(4.0f, 2.0f, 0.0f);
        page.reset();
    }
}

TEST_F(DualVolumeTest, SavedPairReloadsAsADualImageOfTheShownPlanes) {
    VolumeSpec s;
    auto d = Pair(Make("a", s, Emission), Make("b", s, Anatomy));
    ASSERT_TRUE(d);
    DualVolumeImage* raw = d.get();
    ASSERT_EQ(page_.PlaceObject(d), 0);
    raw->SetViewingMode(kViewSagittal);
    raw->Read(9);
    raw->weight = 0.7f;
    const QByteArray bytes = WriteReportPage(ReportFrame{}, page_, 403);
    DisplayManager page2;
    page2.ncolormaps = 2;
    PageObjectLoader loader;
    const ReportLoadResult res = LoadReportPage(bytes, 403, page2, loader);
    ASSERT_TRUE(res.complete) << res.error.toStdString();
    auto* back = dynamic_cast<DualImage*>(page2.Object(1));
    ASSERT_TRUE(back);
    EXPECT_FLOAT_EQ(back->weight, 0.7f);
    EXPECT_EQ(back->name2, raw->name2);
    ASSERT_EQ(back->cols2, raw->imwidth);
    for (int y = 0; y < raw->imheight; ++y)
        for (int x = 0; x < raw->imwidth; ++x) {
            ASSERT_EQ(back->Pixel(x, y), raw->ViewPlane()[y * 32 + x]);
            ASSERT_EQ(back->Pixel2(x, y), raw->Shown2()[y * 32 + x]);
        }
    const QByteArray again = WriteReportPage(ReportFrame{}, page2, 403);
    ASSERT_EQ(again.size(), bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) ASSERT_EQ(again[i], bytes[i]) << "byte " << i << " of " << bytes.size();
}

TEST_F(DualVolumeTest, ZeroSpacingTakesTheSecondVolumesSlicesOneForOne) {
    VolumeSpec s;
    s.spacing = 0.0f;  // no spacing in the first header: nothing to scale the slices by
    VolumeSpec s2;
    s2.width = s2.height = 16;
    s2.pixelwidth = s2.pixelheight = 8.0f;
    s2.spacing = 2.0f;
    s2.nframes = 10;
    s2.modality = QStringLiteral("CT");
    auto d = Pair(Make("a", s, Emission), Make("b", s2, Anatomy));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Slices2(), 9);  // trunc(10 / 1 - 1)
    EXPECT_TRUE(messages_.Messages().isEmpty());
}

// The second dataset saved again while the pair shows it (a new file renamed over its own): a
// later read of it (an offset moved, a slice aligned) reads the new file only when it holds the
// pair's second dataset still; otherwise the pair keeps the volume it shows, never the new
// file's voxels under the header it read from the old one. Nor is the offset written into
// another dataset's header (the pair's whole header was: the new voxels then lay under the old
// header for every reader); into the same dataset only the offset is written, so a new name
// stays.
TEST_F(DualVolumeTest, ASecondDatasetSavedAgainIsReadOnlyWhenItIsTheSameDataset) {
    VolumeSpec s;
    // Resampled into the first grid: every offset is a volume of its own.
    VolumeSpec s2 = s;
    s2.modality = QStringLiteral("CT");
    s2.spacing = 2.0f;
    s2.nframes = 34;
    const QString a = Make("a", s, Emission), b = Make("b", s2, Anatomy);
    auto d = Pair(a, b);
    ASSERT_TRUE(d);
    d->SetViewingMode(kViewTransverse);
    d->Read(5);
    const std::vector<int16_t> before = d->Volume2();
    auto saveAgain = [&](const VolumeSpec& spec, int (*f)(int, int, int)) {
        const QString staged = dir_.filePath(QStringLiteral("staged"));
        ASSERT_TRUE(WriteVolume(staged, spec, f));
        ASSERT_TRUE(RenameOver(staged, b));
    };
    auto brighter = [](int x, int y, int z) { return Anatomy(x, y, z) + 500; };

    VolumeSpec other = s2;
    other.pixelwidth = other.pixelheight = 2.0f;
    saveAgain(other, brighter);
    const QByteArray saved = test::ReadFileBytes(b);
    d->SetFrame2XYZOffset(4.0f, 0.0f, 0.0f);
    EXPECT_EQ(d->Volume2(), before);
    d->SetAlignMode(true);
    d->SetFrame2XYZOffset(8.0f, 0.0f, 0.0f);
    EXPECT_EQ(d->Volume2(), before);
    d->SetAlignMode(false);
    EXPECT_EQ(test::ReadFileBytes(b), saved);
    EXPECT_EQ(messages_.Messages(), QStringList{QStringLiteral("Unable to write the offset into volume")});
    messages_.Clear();

    // The same header over other voxels, and a new name: the dataset written again, read as it
    // is now, and its new name kept.
    VolumeSpec renamed = s2;
    renamed.name = QStringLiteral("CT renamed");
    saveAgain(renamed, brighter);
    d->SetFrame2XYZOffset(12.0f, 0.0f, 0.0f);
    // Inside the volume every voxel of the old one is below 1400, of the new one above 1500.
    const size_t centre = size_t(4) * 32 * 32 + 16 * 32 + 16;
    EXPECT_LT(before[centre], 1400);
    EXPECT_GT(d->Volume2()[centre], 1500);
    DatasetBlocks stored;
    {
        DatasetFile f = DatasetFile::Open(b);
        ASSERT_TRUE(f.isOpen() && ReadBlocks(f.fd(), &stored));
    }
    EXPECT_EQ(stored.header.name, QStringLiteral("CT renamed"));
    EXPECT_TRUE(messages_.Messages().isEmpty()) << messages_.Messages().join("; ").toStdString();
}

// A pair opened again after its second dataset was saved again under another header (here only
// its highest count differs, and the file's size is the same): the new view reads the new voxels,
// and the view still showing the old ones keeps them. It never takes the old voxels under the new
// header because its path and size are the same.
TEST_F(DualVolumeTest, AViewOfASecondDatasetSavedAgainDoesNotShareTheOldVoxels) {
    VolumeSpec s;
    VolumeSpec s2 = s;
    s2.modality = QStringLiteral("CT");
    s2.maxpixelcount = 1200;
    const QString a = Make("a", s, Emission), b = Make("b", s2, Anatomy);
    auto first = Pair(a, b);
    ASSERT_TRUE(first);
    const size_t at = size_t(7) * 32 * 32 + 5 * 32 + 9;
    ASSERT_EQ(first->Volume2()[at], Anatomy(9, 5, 7));

    VolumeSpec again = s2;
    again.maxpixelcount = 1700;
    const QString staged = dir_.filePath(QStringLiteral("staged"));
    ASSERT_TRUE(WriteVolume(staged, again, [](int x, int y, int z) { return Anatomy(x, y, z) + 500; }));
    ASSERT_EQ(QFileInfo(staged).size(), QFileInfo(b).size());
    ASSERT_TRUE(RenameOver(staged, b));
    auto second = Pair(a, b);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Volume2()[at], Anatomy(9, 5, 7) + 500);
    EXPECT_EQ(first->Volume2()[at], Anatomy(9, 5, 7));
}

// The pair read again (as after a CT series was converted in its place): a second file that
// holds another dataset by now is not read, and the pair keeps both volumes it shows; one that
// holds the same dataset is read as it is now.
TEST_F(DualVolumeTest, APairReadAgainKeepsItsVolumesWhenTheSecondFileHoldsAnotherDataset) {
    VolumeSpec s;
    VolumeSpec s2 = s;
    s2.modality = QStringLiteral("CT");
    const QString a = Make("a", s, Emission), b = Make("b", s2, Anatomy);
    auto d = Pair(a, b);
    ASSERT_TRUE(d);
    const std::vector<int16_t> before = d->Volume2(), first = d->Volume();
    const size_t at = size_t(7) * 32 * 32 + 5 * 32 + 9;
    ASSERT_EQ(before[at], Anatomy(9, 5, 7));
    auto saveAgain = [&](const VolumeSpec& spec) {
        const QString staged = dir_.filePath(QStringLiteral("staged"));
        ASSERT_TRUE(WriteVolume(staged, spec, [](int x, int y, int z) { return Anatomy(x, y, z) + 500; }));
        ASSERT_TRUE(RenameOver(staged, b));
    };
    VolumeSpec other = s2;
    other.maxpixelcount = 1700;
    saveAgain(other);
    d->ReloadVolume();
    EXPECT_EQ(d->Volume2(), before);
    EXPECT_EQ(d->Volume(), first);

    saveAgain(s2);
    d->ReloadVolume();
    EXPECT_EQ(d->Volume2()[at], Anatomy(9, 5, 7) + 500);
    EXPECT_EQ(d->Volume(), first);
}
