// Ejection fraction: the edge rule along a profile, the outline of a pulsating disc on every
// frame, the background-corrected curve with ED, ES and EF against the disc's known areas,
// the spline fit against data/make_efcurve_references.py (scipy), and the refusals that keep
// undefined numbers out of the results.
#include "display/image.h"
#include "refcases.h"
#include "platform/messages.h"
#include "protocol/scratchpad.h"
#include "pw_fixture.h"
#include "quantitation/efcurvedlg.h"
#include "quantitation/lvoutline.h"
#include "store/current.h"
#include "store/dataset.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <cmath>
#include <vector>
#include <gtest/gtest.h>

namespace scint {
namespace {

// A gated study of a uniform disc over a uniform background.
struct DiscStudy {
    int size = 256;
    int cx = 128, cy = 128;
    int disc = 220, background = 20;
    std::vector<double> radius;  // per frame
    std::vector<std::vector<int16_t>> frames;

    explicit DiscStudy(std::vector<double> radii, int n = 256) : size(n), cx(n / 2), cy(n / 2), radius(std::move(radii)) {
        for (double r : radius) {
            std::vector<int16_t> f(std::size_t(size) * std::size_t(size), int16_t(background));
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    if (std::hypot(x - cx, y - cy) <= r)
                        f[std::size_t(y) * std::size_t(size) + std::size_t(x)] = int16_t(disc);
            frames.push_back(std::move(f));
        }
    }
    FrameView Frame(int f) const {
        return FrameView{reinterpret_cast<const char*>(frames[std::size_t(f - 1)].data()), size, size, 2};
    }
};

// Radii of a heart beat in 16 frames: largest in frame 1, smallest in frame 9.
std::vector<double> BeatRadii(double rmax, double rmin, int n = 16) {
    std::vector<double> r;
    for (int f = 0; f < n; ++f)
        r.push_back(rmin + (rmax - rmin) * (1 + std::cos(2 * M_PI * f / n)) / 2);
    return r;
}

struct Outlines {
    std::vector<std::unique_ptr<PolarShape>> polar;
    std::vector<std::unique_ptr<Shape>> outline;
    std::vector<const Shape*> Pointers() const {
        std::vector<const Shape*> p;
        for (const auto& s : outline)
            p.push_back(s.get());
        return p;
    }
};

Outlines Detect(const DiscStudy& s, int cx, int cy, float minCut = 0.5f, float maxCut = 98.0f) {
    Outlines o;
    for (std::size_t f = 1; f <= s.frames.size(); ++f) {
        o.polar.push_back(std::make_unique<PolarShape>(65535));
        o.outline.push_back(std::make_unique<Shape>(65535));
        DetectFrameOutline(s.Frame(int(f)), cx, cy, minCut, maxCut, f == 1 ? nullptr : o.polar[0].get(),
                           o.polar.back().get(), o.outline.back().get());
    }
    return o;
}

Shape Box(int x1, int y1, int x2, int y2) {
    Shape b(65535);
    b.BoxFill(x1, y1, x2, y2);
    return b;
}

}  // namespace

TEST(EFProfileEdge, CutOffsShortProfilesAndTheEnd) {
    struct Case {
        const char* what;
        std::vector<float> v;
        float minCut, maxCut;
        float edge;
    };
    const Case cases[] = {
        // Fewer than 8 samples: 3 when there are more than 4, else samples minus 2.
        {"seven samples", {9, 9, 9, 9, 9, 9, 9}, 0.5f, 98, 3},
        {"five samples", {9, 9, 9, 9, 9}, 0.5f, 98, 3},
        {"four samples", {9, 9, 9, 9}, 0.5f, 98, 2},
        {"two samples", {9, 9}, 0.5f, 98, 0},
        // Below half of the value two pixels out (v0 and v1 do not count).
        {"minimum cut-off", {0, 0, 100, 90, 80, 70, 49, 40, 30, 20, 10, 0}, 0.5f, 0, 6},
        // Below 98 % and no longer falling: v3 + v5 - v7 - v9 <= 0 first at i = 6.
        {"maximum cut-off", {100, 100, 100, 97, 96, 96, 96, 97, 98, 99, 100, 100}, 0.5f, 98, 6},
        // A plateau above the cut-offs runs to m - 3.
        {"no edge", {5, 5, 100, 100, 100, 100, 100, 100, 100, 100}, 0.5f, 98, 6},
        // An emptied maximum (0 %) leaves only the minimum cut-off.
        {"empty maximum", {100, 100, 100, 97, 96, 96, 96, 40, 40, 40, 40, 40, 40}, 0.5f, 0, 7},
    };
    for (const Case& c : cases) {
        std::vector<float> v = c.v;
        v.resize(std::max<std::size_t>(v.size(), 3), 0.0f);
        EXPECT_EQ(AnalyseCurve(v.data(), int(c.v.size()) - 1, c.minCut, c.maxCut), c.edge) << c.what;
    }
}

TEST(EFOutline, PulsatingDiscGivesEdEsAndTheAreaRatio) {
    const double rmax = 40, rmin = 26;
    const DiscStudy s(BeatRadii(rmax, rmin));
    const Outlines o = Detect(s, s.cx, s.cy);
    for (int f = 1; f <= 16; ++f) {
        ASSERT_EQ(o.polar[std::size_t(f - 1)]->GetNbrElements(), kLVRays);
        for (int i = 0; i < kLVRays; ++i) {
            const float r = o.polar[std::size_t(f - 1)]->GetPolarElement(i).radius;
            // The edge is the first sample outside the disc; later frames never exceed frame 1.
            EXPECT_NEAR(r, s.radius[std::size_t(f - 1)] + 0.5, 1.5) << "frame " << f << " ray " << i;
            EXPECT_LE(r, o.polar[0]->GetPolarElement(i).radius);
        }
        // The outline is a closed chain: each point neighbours the next and the last the first.
        const Shape& c = *o.outline[std::size_t(f - 1)];
        for (int i = 0; i < c.GetNbrElements(); ++i) {
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            c.GetElement(i, x0, y0);
            c.GetElement((i + 1) % c.GetNbrElements(), x1, y1);
            EXPECT_LE(std::max(std::abs(x1 - x0), std::abs(y1 - y0)), 1);
        }
    }
    const Shape bg = Box(8, 8, 40, 40);
    EFCurve c;
    QString error;
    ASSERT_TRUE(CreateEFCurve(16, [&](int f) { return s.Frame(f); }, o.Pointers(), bg, &c, &error)) << error.toStdString();
    EXPECT_EQ(c.edframe, 1);
    EXPECT_EQ(c.esframe, 9);
    const double want = 1 - (rmin / rmax) * (rmin / rmax);
    EXPECT_NEAR(c.ef, want, want * 0.02);
    // The background is removed: the ED value is the disc's counts above it.
    EXPECT_NEAR(c.edvalue, (s.disc - s.background) * M_PI * rmax * rmax, 0.02 * (s.disc - s.background) * M_PI * rmax * rmax);
    EXPECT_FLOAT_EQ(c.curve[0], 100.0f);
    EXPECT_TRUE(c.fitted);
    ASSERT_EQ(c.fit.size(), 16u);
    EXPECT_NEAR(c.fit[0], 100.0f, 1.0f);
    EXPECT_NEAR(c.fit[8], c.curve[8], 1.0f);
    EXPECT_EQ(EFText(c), QString::asprintf("EF: %.2f, ED frame: 1, ES frame: 9", double(c.ef)));
}

TEST(EFOutline, CentreNearTheMatrixBorder) {
    // Rays leave the matrix after a few samples: a profile stops at the border, ray 0 (limited
    // by no neighbour) takes the short-profile edge, no radius is negative, and the curve is
    // either measured or refused with a message, never undefined.
    const DiscStudy s({12.0, 10.0}, 64);
    struct Case {
        int cx, cy;
        float ray0;
    };
    const Case cases[] = {{63, 32, 0.0f}, {62, 32, 0.0f}, {61, 32, 1.0f}, {58, 32, 3.0f}, {0, 0, 60.0f}, {63, 63, 0.0f}};
    for (const Case& c : cases) {
        const Outlines o = Detect(s, c.cx, c.cy);
        EXPECT_EQ(o.polar[0]->GetPolarElement(0).radius, c.ray0) << c.cx << "," << c.cy;
        for (const auto& p : o.polar)
            for (int i = 0; i < kLVRays; ++i)
                EXPECT_GE(p->GetPolarElement(i).radius, 0.0f);
        EFCurve e;
        QString error;
        if (CreateEFCurve(2, [&](int f) { return s.Frame(f); }, o.Pointers(), Box(30, 30, 34, 34), &e, &error)) {
            EXPECT_TRUE(std::isfinite(e.ef));
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(EFRegion, OutlineRuleCountsInteriorAndOutline) {
    std::vector<int16_t> px(16 * 16);
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = int16_t(i % 7);
    px[5 * 16 + 5] = int16_t(-2);  // 65534 as the counts read it
    const FrameView f{reinterpret_cast<const char*>(px.data()), 16, 16, 2};
    int64_t counts = 0;
    // A 5 x 5 box: 25 pixels.
    EXPECT_EQ(GetROIPixels(Box(3, 3, 7, 7), f, &counts), 25);
    int64_t want = 0;
    for (int y = 3; y <= 7; ++y)
        for (int x = 3; x <= 7; ++x)
            want += uint16_t(px[std::size_t(y * 16 + x)]);
    EXPECT_EQ(counts, want);
    // Touching column 0 is inside; one column further is outside and leaves the counts alone.
    EXPECT_EQ(GetROIPixels(Box(0, 0, 2, 2), f, &counts), 9);
    counts = 123;
    EXPECT_EQ(GetROIPixels(Box(-1, 0, 2, 2), f, &counts), -1);
    EXPECT_EQ(counts, 123);
    EXPECT_EQ(GetROIPixels(Box(14, 14, 16, 16), f, &counts), -1);
    Shape empty(10);
    EXPECT_EQ(GetROIPixels(empty, f, &counts), 0);
    EXPECT_EQ(counts, 0);
}

TEST(EFCurveRefusals, BackgroundWithoutPixelsOrOutsideAndNoCounts) {
    const DiscStudy s(BeatRadii(20, 14, 8), 64);
    const Outlines o = Detect(s, 32, 32);
    auto frame = [&](int f) { return s.Frame(f); };
    EFCurve c;
    c.ef = -5;
    QString error;
    Shape none(10);
    EXPECT_FALSE(CreateEFCurve(8, frame, o.Pointers(), none, &c, &error));
    EXPECT_TRUE(error.contains(QLatin1String("background"))) << error.toStdString();
    EXPECT_EQ(c.ef, -5);
    error.clear();
    EXPECT_FALSE(CreateEFCurve(8, frame, o.Pointers(), Box(60, 60, 64, 64), &c, &error));
    EXPECT_TRUE(error.contains(QLatin1String("background"))) << error.toStdString();
    // The background as bright as the ventricle: nothing is left above it.
    error.clear();
    EXPECT_FALSE(CreateEFCurve(8, frame, o.Pointers(), Box(28, 28, 36, 36), &c, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(c.ef, -5);
    EXPECT_FALSE(CreateEFCurve(9, frame, o.Pointers(), Box(2, 2, 8, 8), &c, &error));
}

TEST(EFCurveFit, FewerThanFourFramesKeepTheMeasuredCurve) {
    const DiscStudy s({20, 15, 17}, 64);
    const Outlines o = Detect(s, 32, 32);
    EFCurve c;
    QString error;
    ASSERT_TRUE(CreateEFCurve(3, [&](int f) { return s.Frame(f); }, o.Pointers(), Box(2, 2, 8, 8), &c, &error))
        << error.toStdString();
    EXPECT_EQ(c.edframe, 1);
    EXPECT_EQ(c.esframe, 2);
    EXPECT_FALSE(c.fitted);
    EXPECT_EQ(c.fit, c.curve);
    for (float v : c.curve)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(EFCurveFit, AgreesWithScipyWeightedSpline) {
    const auto refs = test::LoadRefCases(QStringLiteral(SCINT_SOURCE_DIR "/tests/quantitation/data/efcurve_references.txt"));
    ASSERT_EQ(refs.size(), 2u);
    for (const auto& [name, ref] : refs) {
        std::vector<float> curve;
        for (double v : ref.at("curve"))
            curve.push_back(float(v));
        const std::vector<double>& edes = ref.at("edes");
        std::vector<float> fit;
        ASSERT_TRUE(FitEFCurve(curve, int(edes[0]), int(edes[1]), &fit)) << name;
        ASSERT_EQ(fit.size(), curve.size());
        for (std::size_t i = 0; i < fit.size(); ++i)
            EXPECT_NEAR(fit[i], ref.at("fit")[i], 1e-3) << name << " point " << i;
    }
}

}  // namespace scint

// ---------------------------------------------------------------- the dialog

namespace scint {
namespace {

// The EF dialog on a gated study of a pulsating disc, driven by its handlers.
class EFDialogTest : public ::testing::Test {
protected:
    // A gated study of `frames` frames of size x size pixels, opened as the handler opens it.
    void Open(const std::vector<double>& radii, int size = 64) {
        ws.AddStudy(QStringLiteral("MUGA"), QStringLiteral("Heart^Patient"), QStringLiteral("010150-1234"));
        const int c = size / 2;
        const QString id = ws.AddImage(current().CurStudyID, QStringLiteral("Gated"), 3, size, size, int(radii.size()),
                                       [&](int f, int x, int y) {
                                           return int16_t(std::hypot(x - c, y - c) <= radii[std::size_t(f - 1)] ? 220 : 20);
                                       });
        QString error;
        image = Image::Open(nullptr, Dataset(ws.Backend()).GetFilename(id), 4, &error);
        ASSERT_TRUE(image) << error.toStdString();
        image->Read(1);
        dlg = std::make_unique<TCreateEFCurveDlg>(nullptr, image.get(), &regs);
        dlg->FormShow();
    }
    // Panel position of a matrix point (the panel shows the matrix enlarged twice).
    static QPoint P(int x, int y) { return {2 * x, 2 * y}; }
    void Press(int x, int y, Qt::MouseButton b = Qt::LeftButton) { dlg->CreateEFCurveImagePanelMouseDown(b, P(x, y)); }
    void Drag(int x, int y) { dlg->CreateEFCurveImagePanelMouseMove(Qt::LeftButton, P(x, y)); }
    void Hover(int x, int y) { dlg->CreateEFCurveImagePanelMouseMove(Qt::NoButton, P(x, y)); }
    // A background box, Ok, and the LV centre in the middle of the matrix.
    void BackgroundAndCentre(int x1, int y1, int x2, int y2) {
        dlg->CreateEFCurveROITypeCombo->setCurrentIndex(TCreateEFCurveDlg::Box);
        Press(x1, y1);
        Press(x2, y2);
        dlg->ROIOk();
        Press(dlg->matrixWidth() / 2, dlg->matrixHeight() / 2);
    }
    static QPoint First(const Shape& s) {
        int x = -1, y = -1;
        s.GetFirst(x, y);
        return {x, y};
    }

    pwtest::Workstation ws;
    ScratchpadRegisters regs;
    std::unique_ptr<Image> image;
    std::unique_ptr<TCreateEFCurveDlg> dlg;
    MessageCapture messages;
};

}  // namespace

TEST_F(EFDialogTest, ModesRunFromBackgroundToCurve) {
    Open(BeatRadii(12, 8, 8));
    EXPECT_EQ(dlg->matrixWidth(), 256);  // a 64 x 64 study is worked on at 256 x 256
    EXPECT_EQ(dlg->mode(), TCreateEFCurveDlg::DrawBackground);
    EXPECT_TRUE(dlg->DrawBackgroundROIRadio->isChecked());
    EXPECT_EQ(dlg->CreateEFCurveMinCutOffEdit->text(), QStringLiteral("50"));
    EXPECT_EQ(dlg->CreateEFCurveMaxCutOffEdit->text(), QStringLiteral("98"));
    EXPECT_FALSE(dlg->CreateEFCurveSaveButton->isEnabled());

    BackgroundAndCentre(8, 8, 40, 40);
    EXPECT_EQ(dlg->background().GetNbrElements(), 4 * 32);
    EXPECT_EQ(dlg->mode(), TCreateEFCurveDlg::EditROI);
    EXPECT_TRUE(dlg->EditShowROIRadio->isChecked());
    EXPECT_EQ(dlg->center(), QPoint(128, 128));
    EXPECT_EQ(dlg->frame(), 1);
    for (int f = 1; f <= 8; ++f)
        EXPECT_EQ(dlg->framePolar(f).GetNbrElements(), kLVRays);
    // The right button is Ok; in mode 2 Ok steps through the frames and stops at the last.
    dlg->CreateEFCurveROITypeCombo->setCurrentIndex(TCreateEFCurveDlg::Irregular);
    Press(120, 100);
    Drag(140, 100);
    Drag(140, 140);
    Press(0, 0, Qt::RightButton);
    EXPECT_EQ(dlg->frame(), 2);
    EXPECT_EQ(First(dlg->frameOutline(1)), QPoint(120, 100));
    dlg->CreateEFCurveFrameNbrSpinBox->setValue(8);
    dlg->CreateEFCurveROITypeCombo->setCurrentIndex(TCreateEFCurveDlg::EditRay);
    dlg->ROIOk();
    EXPECT_EQ(dlg->frame(), 8);

    QTest::mouseClick(dlg->CreateEFCurveRadio, Qt::LeftButton);
    ASSERT_TRUE(dlg->hasCurve()) << messages.Messages().join(QLatin1Char('\n')).toStdString();
    // Frame 1 holds the small hand-drawn triangle now: the largest disc left is frame 2's.
    EXPECT_EQ(dlg->curve().edframe, 2);
    EXPECT_EQ(dlg->curve().esframe, 1);
    EXPECT_TRUE(dlg->CreateEFCurveSaveButton->isEnabled());
    EXPECT_TRUE(dlg->CreateEFCurveSplineCheckBox->isEnabled());
    EXPECT_EQ(dlg->CreateEFCurveEFText->text(), EFText(dlg->curve()));
    // Back to the centre: outlines, curve and Save go.
    QTest::mouseClick(dlg->MarkLVCenterRadio, Qt::LeftButton);
    EXPECT_FALSE(dlg->hasCurve());
    EXPECT_FALSE(dlg->CreateEFCurveSaveButton->isEnabled());
    EXPECT_TRUE(dlg->CreateEFCurveEFText->text().isEmpty());
    EXPECT_EQ(dlg->frameOutline(3).GetNbrElements(), 0);
}

TEST_F(EFDialogTest, MoveModeEndsWhenTheButtonIsReleased) {
    Open({12, 10, 8, 10});
    dlg->CreateEFCurveROITypeCombo->setCurrentIndex(TCreateEFCurveDlg::Box);
    Press(10, 10);
    Press(40, 40);
    ASSERT_EQ(First(dlg->background()), QPoint(10, 10));
    // A press inside the box drags it.
    Press(25, 25);
    EXPECT_TRUE(dlg->moveMode());
    Drag(30, 27);
    EXPECT_EQ(First(dlg->background()), QPoint(15, 12));
    dlg->CreateEFCurveImagePanelMouseUp();
    EXPECT_FALSE(dlg->moveMode());
    // Later moves leave it where it is; a press outside draws a new box from the anchor.
    Hover(60, 60);
    Drag(70, 70);
    EXPECT_EQ(First(dlg->background()), QPoint(15, 12));
    EXPECT_EQ(dlg->background().GetNbrElements(), 2 * 55 + 2 * 58);
}

TEST_F(EFDialogTest, EditRayReplacesOneRayAndOkRebuildsTheOutline) {
    Open({12, 10, 8, 10});
    BackgroundAndCentre(8, 8, 30, 30);
    dlg->CreateEFCurveROITypeCombo->setCurrentIndex(TCreateEFCurveDlg::EditRay);
    EXPECT_TRUE(dlg->drawing());
    const float before = dlg->framePolar(1).GetPolarElement(15).radius;
    const float ray59 = dlg->framePolar(1).GetPolarElement(59).radius;
    Press(128 + 20, 128);  // ray 0, 20 pixels out
    EXPECT_FLOAT_EQ(dlg->framePolar(1).GetPolarElement(0).radius, 20.0f);
    Press(128, 128);       // on the centre: nothing
    Press(128 + 50, 129);  // just below 2 pi: ray 60, ignored
    EXPECT_FLOAT_EQ(dlg->framePolar(1).GetPolarElement(0).radius, 20.0f);
    EXPECT_FLOAT_EQ(dlg->framePolar(1).GetPolarElement(59).radius, ray59);
    Drag(128, 128 - 30);  // the drag edits too: ray 15 (straight up)
    EXPECT_FLOAT_EQ(dlg->framePolar(1).GetPolarElement(15).radius, 30.0f);
    EXPECT_NE(before, 30.0f);
    dlg->ROIOk();
    EXPECT_EQ(dlg->frame(), 2);
    EXPECT_TRUE(dlg->drawing());  // ray editing goes on on the next frame
    // The outline of frame 1 now runs through the edited rays.
    const Shape& o = dlg->frameOutline(1);
    bool ray0 = false, ray15 = false;
    for (int i = 0; i < o.GetNbrElements(); ++i) {
        int x = 0, y = 0;
        o.GetElement(i, x, y);
        ray0 = ray0 || (x == 148 && y == 128);
        ray15 = ray15 || (x == 128 && y == 98);
    }
    EXPECT_TRUE(ray0);
    EXPECT_TRUE(ray15);
}

TEST_F(EFDialogTest, FewerThanFourFramesKeepTheMeasuredCurve) {
    Open({12, 8, 10});
    BackgroundAndCentre(8, 8, 40, 40);
    QTest::mouseClick(dlg->CreateEFCurveRadio, Qt::LeftButton);
    ASSERT_TRUE(dlg->hasCurve());
    EXPECT_FALSE(dlg->curve().fitted);
    EXPECT_EQ(dlg->curve().fit, dlg->curve().curve);
    EXPECT_EQ(dlg->curve().edframe, 1);
    EXPECT_EQ(dlg->curve().esframe, 2);
}

TEST_F(EFDialogTest, BackgroundWithoutPixelsGivesAMessageAndStoresNothing) {
    Open(BeatRadii(12, 8, 8));
    // A circle dragged straight down has no radius: the background stays empty.
    dlg->CreateEFCurveROITypeCombo->setCurrentIndex(TCreateEFCurveDlg::Circle);
    Press(20, 20);
    Drag(20, 40);
    dlg->ROIOk();
    ASSERT_EQ(dlg->mode(), TCreateEFCurveDlg::MarkCenter);
    EXPECT_EQ(dlg->background().GetNbrElements(), 0);
    Press(128, 128);
    regs.PutSPRegister(20, QStringLiteral("before"));
    QTest::mouseClick(dlg->CreateEFCurveRadio, Qt::LeftButton);
    EXPECT_FALSE(dlg->hasCurve());
    ASSERT_EQ(messages.Messages().size(), 1);
    EXPECT_TRUE(messages.Messages()[0].contains(QLatin1String("background ROI holds no pixels")));
    EXPECT_FALSE(dlg->CreateEFCurveSaveButton->isEnabled());
    EXPECT_TRUE(dlg->CreateEFCurveEFText->text().isEmpty());
    dlg->SaveCurve();  // refused: nothing to store
    EXPECT_EQ(regs.Register(20), QStringLiteral("before"));
}

}  // namespace scint
