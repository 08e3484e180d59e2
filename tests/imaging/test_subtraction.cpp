// Interactive subtraction's arithmetic against numpy's float32 (truncation toward zero and
// saturation at both ends of 16 bits), and the window rule of its three panels.
#include "imaging/imagesubtraction.h"
#include "imaging/viewerdialog.h"
#include "imagingoracles.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace scint;

namespace {

using Frame = std::vector<int16_t>;

Frame NumpySubtract(const Frame& base, const Frame& sub, float factor, QString* error) {
    return test::NumpySubtraction(base, sub, factor, error);
}

}  // namespace

TEST(Subtraction, AgreesWithNumpysFloat32) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> counts(0, 32767), small(0, 300);
    Frame base(4096), sub(4096);
    for (size_t i = 0; i < base.size(); ++i) {
        // Hot pixels against cold ones, both ways round, and ordinary counts.
        base[i] = int16_t(i % 7 == 0 ? counts(rng) : small(rng));
        sub[i] = int16_t(i % 5 == 0 ? counts(rng) : small(rng));
    }
    base[0] = 0, sub[0] = 30000;      // -60000 at factor 2: -32768
    base[1] = 32767, sub[1] = -3000;  // above 32767: 32767
    for (float factor : {0.0f, 0.37f, 1.0f, 1.5f, 2.0f, 4.99f, 0.01f}) {
        SCOPED_TRACE(factor);
        QString error;
        const Frame want = NumpySubtract(base, sub, factor, &error);
        ASSERT_EQ(want.size(), base.size()) << error.toStdString();
        Frame got(base.size());
        const int maximum = SubtractFrame(base.data(), sub.data(), got.size(), factor, got.data());
        EXPECT_EQ(got, want);
        EXPECT_EQ(maximum, std::max<int>(1, *std::max_element(want.begin(), want.end())));
    }
    // With the factor at 0 the result is the base image.
    Frame same(base.size());
    SubtractFrame(base.data(), sub.data(), same.size(), 0.0f, same.data());
    EXPECT_EQ(same, base);
    // Nothing above 0: the result's maximum is 1.
    Frame zero(4, 0), hot(4, 100), out(4);
    EXPECT_EQ(SubtractFrame(zero.data(), hot.data(), 4, 1.0f, out.data()), 1);
    EXPECT_EQ(out, Frame(4, -100));
}

TEST(Subtraction, WindowLevelsOfThePanels) {
    struct Case {
        const char* name;
        int maximum;
        std::vector<int> moves;  // colour-bar y positions: press at the first, moves to the rest
        int upper, lower;
    };
    const Case cases[] = {
        {"100 % and 0 %", 1000, {}, 1000, 0},
        {"upper handle up 10 pixels", 1000, {40, 35, 30}, 1100, 0},
        {"lower handle up 30 pixels", 1000, {200, 170}, 1000, 300},
        // The lower level dragged past the upper one: the upper is one above it.
        {"lower above upper", 1000, {200, 50}, 1501, 1500},
        {"above 32000", 30000, {40, 30}, 32000, 0},
        {"maximum of 0 works as 1", 0, {}, 1, 0},
        {"upper handle down to 0 %", 1000, {100, 200}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PercentWindow w;
        if (!c.moves.empty()) {
            w.drag.Press(c.moves.front(), 280);
            for (size_t i = 1; i < c.moves.size(); ++i) w.drag.Move(c.moves[i]);
        }
        w.Levels(c.maximum);
        EXPECT_EQ(w.upper, c.upper);
        EXPECT_EQ(w.lower, c.lower);
    }
}
