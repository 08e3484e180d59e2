// The volume page object on dataset files: planes of every view against the file's voxels,
// projections in the background against those computed on demand, windows that follow the
// plane maximum, gated volumes, the report record, and closing while projections compute.
#include "display/displaymanager.h"
#include "display/report.h"
#include "display/volumeimage.h"
#include "platform/binio.h"
#include "platform/messages.h"
#include "test_volume_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

using namespace scint;
using namespace scint::test;

namespace {

int SphereValue(int x, int y, int z) {
    const double dx = x - 15.5, dy = y - 14.0, dz = z - 8.0;
    return (dx * dx + dy * dy + dz * dz * 4 <= 100.0) ? 100 + x + 3 * y + 5 * z : 0;
}

class VolumeImageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    std::unique_ptr<VolumeImage> Load(const QString& path, int option) {
        QString err;
        auto v = VolumeImage::Open(&page_, path, option, &err);
        EXPECT_TRUE(v) << err.toStdString();
        if (v) v->Read(-1);
        return v;
    }
    std::vector<int16_t> Shown(const VolumeImage& v) const {
        const auto* p = reinterpret_cast<const int16_t*>(v.FrameBuffer());
        return std::vector<int16_t>(p, p + static_cast<size_t>(v.imwidth) * v.imheight);
    }
    QTemporaryDir dir_;
    DisplayManager page_;
    MessageCapture messages_;
};

}  // namespace

TEST_F(VolumeImageTest, TransverseSagittalAndCoronalPlanesShowTheFileVoxels) {
    VolumeSpec s;  // 32 x 32 x 16, pixels and slices 4 mm apart: the view is 32 x 32
    ASSERT_TRUE(WriteVolume(Path("sphere.tom"), s, SphereValue));
    auto v = Load(Path("sphere.tom"), kNoProjections);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->GetDisplayObjType(), kDisplayVolumeImage);
    EXPECT_EQ(v->GetID(), kClassImage);
    EXPECT_EQ(v->ReformatHeight(), 32);
    EXPECT_EQ(v->CurrentPlane(kViewTransverse), 8);
    const int W = 32, H = 32, n = 16;
    const int top = static_cast<int>(n / -2.0f + H / 2);  // 8
    for (int k : {1, 5, 16}) {
        v->Read(k);
        const auto t = Shown(*v);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) ASSERT_EQ(t[y * W + x], SphereValue(x, y, k - 1)) << k << " " << x << " " << y;
        EXPECT_EQ(v->framemax, *std::max_element(t.begin(), t.end()));
    }
    v->SetViewingMode(kViewSagittal);
    EXPECT_EQ(v->CurrentPlane(kViewSagittal), 16);
    for (int k : {1, 9, 17, 32}) {
        v->Read(k);
        const auto p = Shown(*v);
        for (int r = 0; r < H; ++r)
            for (int j = 0; j < W; ++j) {
                const int z = r - top;
                ASSERT_EQ(p[r * W + j], (z >= 0 && z < n) ? SphereValue(W - k, j, z) : 0) << "sagittal " << k;
            }
    }
    // A slab of 5 at sagittal plane 2 averages the 2 columns left in the row.
    v->SetSliceWidthInPixels(5);
    v->Read(2);
    EXPECT_EQ(v->framesshown, 5);
    {
        const auto p = Shown(*v);
        for (int r = top; r < top + n; ++r)
            for (int j = 0; j < W; ++j) {
                const int e = (SphereValue(30, j, r - top) + SphereValue(31, j, r - top)) / 2;
                ASSERT_EQ(p[r * W + j], e);
            }
    }
    v->SetSliceWidthInPixels(1);
    v->SetViewingMode(kViewCoronal);
    for (int k : {1, 14, 32}) {
        v->Read(k);
        const auto p = Shown(*v);
        for (int r = 0; r < H; ++r)
            for (int j = 0; j < W; ++j) {
                const int z = r - top;
                ASSERT_EQ(p[r * W + j], (z >= 0 && z < n) ? SphereValue(j, k - 1, z) : 0) << "coronal " << k;
            }
    }
    // Out of range planes fall back to the first.
    v->Read(33);
    EXPECT_EQ(v->CurrentPlane(kViewCoronal), 1);
}

TEST_F(VolumeImageTest, ThickSlicesMakeTallerPlanesAndTheMatrixFollows) {
    VolumeSpec s;
    s.nframes = 32;
    s.spacing = 8.0f;  // 32 * 2 + 7 = 71 -> 64 rows
    ASSERT_TRUE(WriteVolume(Path("thick.tom"), s, [](int x, int y, int z) { return 10 * z + (x + y) % 3; }));
    auto v = Load(Path("thick.tom"), kNoProjections);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ReformatHeight(), 64);
    EXPECT_EQ(v->imwidth, 32);
    EXPECT_EQ(v->imheight, 64);
    EXPECT_EQ(v->height, 64);
    EXPECT_FLOAT_EQ(v->SpacingPixels(), 2.0f);
    v->SetViewingMode(kViewCoronal);
    v->Read(3);
    // Slice z takes rows top + 2z (its own value) and top + 2z + 1 (halfway to the next).
    const auto p = Shown(*v);
    const int top = static_cast<int>(32 / (-2.0f * 0.5f) + 32);  // 0
    EXPECT_EQ(p[(top + 10) * 32 + 4], 10 * 5 + (4 + 2) % 3);
    EXPECT_EQ(p[(top + 11) * 32 + 4], (10 * 5 + 10 * 6) / 2 + (4 + 2) % 3);
    // A size change zooms the plane to the new matrix and keeps it there.
    v->SetSize(64, 128);
    EXPECT_EQ(v->imwidth, 64);
    EXPECT_EQ(v->imheight, 128);
    v->Read(3);
    EXPECT_EQ(v->imwidth, 64);
    EXPECT_EQ(v->imheight, 128);
    EXPECT_EQ(Shown(*v)[(2 * (top + 10)) * 64 + 8], p[(top + 10) * 32 + 4]);
}

TEST_F(VolumeImageTest, BackgroundProjectionsEqualOnDemandOnesAndWrapAfterForty) {
    VolumeSpec s;
    ASSERT_TRUE(WriteVolume(Path("p.tom"), s, SphereValue));
    for (int option : {kMaxProjections, kMeanProjections}) {
        auto bg = Load(Path("p.tom"), option);
        auto od = Load(Path("p.tom"), kNoProjections);
        ASSERT_TRUE(bg && od);
        bg->WaitForProjections();
        ASSERT_TRUE(bg->ProjectionThread() && bg->ProjectionThread()->Finished());
        EXPECT_EQ(od->ProjectionThread(), nullptr);
        const int mode = option == kMaxProjections ? kViewMaxProjection : kViewMeanProjection;
        bg->SetViewingMode(mode);
        od->SetViewingMode(mode);
        for (int p = 1; p <= kProjectionCount; p += 3) {
            bg->Read(p);
            od->Read(p);
            ASSERT_EQ(bg->ViewPlane(), od->ViewPlane()) << "projection " << p;
            ASSERT_EQ(std::memcmp(bg->ViewPlane().data(), bg->ProjectionPlane(p), bg->ViewPlane().size() * 2), 0);
        }
        bg->Read(41);
        EXPECT_EQ(bg->CurrentPlane(mode), 1);
        od->Read(1);
        EXPECT_EQ(bg->ViewPlane(), od->ViewPlane());
    }
}

TEST_F(VolumeImageTest, WindowFollowsEachPlanesMaximumInPercent) {
    VolumeSpec s;
    s.nframes = 4;
    // Slice 1 has maximum 200, slice 2 maximum 400.
    ASSERT_TRUE(WriteVolume(Path("w.tom"), s, [](int x, int y, int z) { return (x == 3 && y == 4) ? 200 * (z + 1) : 1; }));
    auto v = Load(Path("w.tom"), kNoProjections);
    ASSERT_TRUE(v);
    v->Read(1);
    EXPECT_EQ(v->framemax, 200);
    v->SetWindow(50, 10);
    EXPECT_EQ(v->UpperPercent(), 25);
    EXPECT_EQ(v->LowerPercent(), 5);
    v->Read(2);
    EXPECT_EQ(v->upperlevel, 100);
    EXPECT_EQ(v->lowerlevel, 20);

    // A CT volume keeps its window in counts.
    VolumeSpec ct = s;
    ct.modality = QStringLiteral("CT");
    ASSERT_TRUE(WriteVolume(Path("ct.tom"), ct, [](int, int, int z) { return 1000 + z; }));
    auto c = Load(Path("ct.tom"), kNoProjections);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, kKindCT);
    EXPECT_EQ(c->upperlevel, 3000);
    c->SetWindow(1400, 600);
    c->Read(2);
    EXPECT_EQ(c->upperlevel, 1400);
    EXPECT_EQ(c->lowerlevel, 600);
    c->showinfo = 1;
    c->AddImageInfo();
    EXPECT_EQ(c->TextLine(2), QStringLiteral("C/W: 0/800"));
}

TEST_F(VolumeImageTest, GatedVolumeFramesRunOverAllGates) {
    VolumeSpec s;
    s.type = DatasetTypeCode::GatedTomographic;
    s.width = s.height = 16;
    s.nframes = 8 * 16;
    s.gates = 8;
    // Each voxel holds its gate and slice: 100 * gate + slice.
    ASSERT_TRUE(WriteVolume(Path("g.gtom"), s, [](int, int, int z) { return 100 * (z / 16) + z % 16; }));
    auto v = Load(Path("g.gtom"), kNoProjections);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Slices(), 16);
    EXPECT_EQ(v->Gates(), 8);
    EXPECT_EQ(v->header.heartaxes, 1);
    v->SetViewingMode(kViewTransverse);
    v->Read(17);
    EXPECT_EQ(v->curinterval, 2);
    EXPECT_EQ(v->curslice, 1);
    EXPECT_EQ(Shown(*v)[5 * 16 + 5], 100);
    v->Read(128);
    EXPECT_EQ(Shown(*v)[0], 715);
    // The sagittal view of cardiac data is the heart-axis view: slices run across the columns.
    v->SetViewingMode(kViewSagittal);
    EXPECT_EQ(v->nframes, 16 * 8);
    v->Read(16 + 3);  // gate 2, plane 3
    const auto p = Shown(*v);
    // x0 = 0, d = 0: column x shows slice 15 - x of gate 2.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(p[4 * 16 + x], 100 + 15 - x) << x;
}

TEST_F(VolumeImageTest, InfoTextNamesTheRotation) {
    VolumeSpec s;
    ASSERT_TRUE(WriteVolume(Path("i.tom"), s, SphereValue));
    auto v = Load(Path("i.tom"), kNoProjections);
    ASSERT_TRUE(v);
    v->SetViewingMode(kViewMaxProjection);
    v->Read(11);
    v->AddImageInfo();
    EXPECT_EQ(v->TextLine(0), QStringLiteral("rotation: 90 degrees"));
    v->SetViewingMode(kViewTransverse);
    v->Read(3);
    v->AddImageInfo();
    EXPECT_EQ(v->TextLine(0), QStringLiteral("slicewidth: 4.0 mm"));
    EXPECT_EQ(v->TextLine(1), QStringLiteral("position: 8.0 mm"));
}

// Closing the window destroys the page and its objects while the background thread still
// computes; under ASan any access to a freed volume or buffer would be reported.
TEST_F(VolumeImageTest, ClosingWhileProjectionsComputeStopsTheThreadFirst) {
    VolumeSpec s;
    s.width = s.height = 96;
    s.nframes = 96;
    s.pixelwidth = s.spacing = 2.0f;
    ASSERT_TRUE(WriteVolume(Path("big.tom"), s, [](int x, int y, int z) { return (x * 7 + y * 3 + z) % 500; }));
    for (int round = 0; round < 3; ++round) {
        auto page = std::make_unique<DisplayManager>();
        QString err;
        auto v = VolumeImage::Open(page.get(), Path("big.tom"), kMaxProjections, &err);
        ASSERT_TRUE(v) << err.toStdString();
        VolumeImage* raw = v.get();
        ASSERT_EQ(page->PlaceObject(v), 0);
        raw->Read(-1);
        ASSERT_TRUE(raw->ProjectionThread());
        raw->SetViewingMode(kViewMaxProjection);
        raw->Read(round + 1);  // shown while the thread runs: copied when ready, else computed
        if (round == 1) page->ClearDisplay();
        page.reset();
    }
    // Deleting an unplaced volume straight after loading.
    auto v = Load(Path("big.tom"), kMeanProjections);
    ASSERT_TRUE(v);
    v.reset();
}

// Caps this process's address space at what it maps now plus headroom, for one scope: an
// allocation beyond it then fails whatever the machine's overcommit policy, where a huge one
// could otherwise be granted and only fail as it is filled.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(rlim_t headroom) {
        ok_ = getrlimit(RLIMIT_AS, &old_) == 0;
        QFile status(QStringLiteral("/proc/self/status"));
        rlim_t mapped = 0;
        if (ok_ && status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmSize:")) mapped = line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
            }
        }
        ok_ = ok_ && mapped > 0;
        if (!ok_) return;
        rlimit capped = old_;
        capped.rlim_cur = std::min<rlim_t>(old_.rlim_max, mapped + headroom);
        ok_ = setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap() {
        if (ok_) setrlimit(RLIMIT_AS, &old_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
};

TEST_F(VolumeImageTest, AVolumeTooLargeForMemoryIsRefusedWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on allocations beyond its limit instead of failing them";
#else
    // 4096 x 4096 x 2048 slices of 2 bytes: 64 GiB, held by a sparse file of its full length so
    // that the file passes the check of its layout and the refusal comes from the memory.
    constexpr int kSide = 4096;
    constexpr int kSlices = 2048;
    ASSERT_TRUE(WriteVolume(Path("huge.tom"), VolumeSpec{}, SphereValue));
    DatasetBlocks b;
    {
        DatasetFile f = DatasetFile::Open(Path("huge.tom"), DatasetFile::ReadWrite);
        ASSERT_TRUE(ReadBlocks(f.fd(), &b));
        b.header.imagewidth = b.header.imageheight = kSide;
        b.header.nframes = kSlices;
        ASSERT_TRUE(WriteBlocks(f.fd(), &b));
        const off_t length = off_t{512} + off_t{kSide} * kSide * kSlices * 2;
        ASSERT_EQ(ftruncate(f.fd(), length), 0) << "cannot make a sparse file of " << length << " bytes: " << strerror(errno);
    }
    QString err;
    std::unique_ptr<VolumeImage> v;
    {
        AddressSpaceCap cap(rlim_t{8} << 30);
        ASSERT_TRUE(cap.ok()) << "cannot cap the address space";
        v = VolumeImage::Open(&page_, Path("huge.tom"), kMaxProjections, &err);
    }
    EXPECT_FALSE(v);
    EXPECT_EQ(err.toStdString(), "Not enough memory");
    EXPECT_TRUE(messages_.Messages().contains(QStringLiteral("Not enough memory")));
#endif
}

TEST_F(VolumeImageTest, SavedVolumeReloadsAsAnImageOfTheShownPlane) {
    VolumeSpec s;
    ASSERT_TRUE(WriteVolume(Path("r.tom"), s, SphereValue));
    QString err;
    auto v = VolumeImage::Open(&page_, Path("r.tom"), kNoProjections, &err);
    ASSERT_TRUE(v);
    VolumeImage* raw = v.get();
    ASSERT_EQ(page_.PlaceObject(v), 0);
    raw->Read(-1);
    raw->SetViewingMode(kViewCoronal);
    raw->Read(12);
    raw->SetWindow(150, 20);
    const std::vector<int16_t> shown = Shown(*raw);
    const QByteArray bytes = WriteReportPage(ReportFrame{}, page_, 403);

    DisplayManager page2;
    ReportObjectLoader loader;
    const ReportLoadResult res = LoadReportPage(bytes, 403, page2, loader);
    ASSERT_TRUE(res.complete) << res.error.toStdString();
    ASSERT_EQ(page2.ObjectCount(), 1);
    auto* img = dynamic_cast<Image*>(page2.Object(1));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->GetID(), kClassImage);
    EXPECT_EQ(img->upperlevel, 150);
    EXPECT_EQ(img->lowerlevel, 20);
    ASSERT_EQ(img->imwidth, raw->imwidth);
    ASSERT_EQ(img->imheight, raw->imheight);
    for (int y = 0; y < img->imheight; ++y)
        for (int x = 0; x < img->imwidth; ++x) ASSERT_EQ(img->Pixel(x, y), shown[y * img->imwidth + x]);
    // The second save of the reloaded page gives the same bytes.
    EXPECT_EQ(WriteReportPage(ReportFrame{}, page2, 403), bytes);
}

namespace {
struct TrackBarHost : PageHost {
    void BindFrameTrackBar(int minimum, int maximum, int value) override {
        bound.push_back({minimum, maximum, value});
    }
    std::vector<std::array<int, 3>> bound;
};
}  // namespace

TEST_F(VolumeImageTest, FrameTrackBarRunsOverThePlanesOfTheView) {
    VolumeSpec s;
    s.nframes = 20;
    ASSERT_TRUE(WriteVolume(Path("t.tom"), s, SphereValue));
    TrackBarHost host;
    page_.SetHost(&host);
    auto v = Load(Path("t.tom"), kNoProjections);
    ASSERT_TRUE(v);
    v->Read(4);
    v->ShowFrameScrollBar();
    EXPECT_EQ(v->showframenbr, 1);
    v->SetViewingMode(kViewSagittal);
    v->ShowFrameScrollBar();
    v->SetViewingMode(kViewMeanProjection);
    v->Read(7);
    v->ShowFrameScrollBar();
    EXPECT_EQ(v->showframenbr, 1);  // switched on once, not toggled off again
    ASSERT_EQ(host.bound.size(), 3u);
    EXPECT_EQ(host.bound[0], (std::array<int, 3>{1, 20, 4}));
    EXPECT_EQ(host.bound[1], (std::array<int, 3>{1, 32, 16}));
    EXPECT_EQ(host.bound[2], (std::array<int, 3>{1, 40, 7}));
    page_.SetHost(nullptr);
}
