// The interval choice of gated to ungated: start intervals and comma lists, the count, and
// everything that is refused, each with its reason.
#include "imaging/gatedtoungated.h"

#include <gtest/gtest.h>

using namespace scint;

// A single number is a start that runs on for n intervals, so 3 with n = 4 gives 3 to 6; a list
// gives its first n entries in their order.
TEST(GateIntervals, StartIntervalsAndListsAgainstTheGates) {
    struct Case {
        const char* text;
        int n, G;
        // An empty list can stand for a refusal because n must be at least 1, so an accepted
        // choice holds at least one interval.
        std::vector<int> want;  // empty: refused
        const char* problem;
    };
    // An entry after the n taken must still be a number: "3," is refused with n = 1 for its empty
    // second entry. Blanks are not trimmed. The count is judged before the range, so n = 9 with 8
    // gates reports the count and not interval 9.
    const Case cases[] = {
        {"1,2,7,8", 4, 8, {1, 2, 7, 8}, ""},
        {"1,2,7,8", 3, 8, {1, 2, 7}, ""},
        {"1,2,7,8", 5, 8, {}, "The list 1,2,7,8 holds fewer than 5 intervals"},
        // The entries after the n taken do not count against the gates.
        {"1,2,7,9", 3, 8, {1, 2, 7}, ""},
        {"1,2,7,8", 4, 7, {}, "Interval 8 is beyond the 7 gate intervals of the dataset"},
        {"3", 4, 6, {3, 4, 5, 6}, ""},
        {"3", 4, 5, {}, "Interval 6 is beyond the 5 gate intervals of the dataset"},
        {"1", 8, 8, {1, 2, 3, 4, 5, 6, 7, 8}, ""},
        {"0", 1, 8, {}, "Interval \"0\" is not a number of 1 or more"},
        {"-2", 1, 8, {}, "Interval \"-2\" is not a number of 1 or more"},
        {"2,-1", 2, 8, {}, "Interval \"-1\" is not a number of 1 or more"},
        {"3,", 1, 8, {}, "Interval \"\" is not a number of 1 or more"},
        {"1,,2", 2, 8, {}, "Interval \"\" is not a number of 1 or more"},
        {"1, 2", 2, 8, {}, "Interval \" 2\" is not a number of 1 or more"},
        {" 3", 1, 8, {}, "Interval \" 3\" is not a number of 1 or more"},
        {"3 ", 1, 8, {}, "Interval \"3 \" is not a number of 1 or more"},
        {"2x", 1, 8, {}, "Interval \"2x\" is not a number of 1 or more"},
        {"", 1, 8, {}, "Give a start interval or a list of intervals"},
        {"1", 0, 8, {}, "The number of intervals must be 1 to 8"},
        {"1", 9, 8, {}, "The number of intervals must be 1 to 8"},
        {"1", -3, 8, {}, "The number of intervals must be 1 to 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n) + " G=" + std::to_string(c.G));
        // The leftover 99 shows that the result is replaced, not appended to, and that a refusal
        // empties it.
        std::vector<int> got = {99};
        QString problem;
        const bool ok = GateIntervals(QLatin1String(c.text), c.n, c.G, &got, &problem);
        EXPECT_EQ(ok, !c.want.empty());
        EXPECT_EQ(got, c.want);
        // Accepted rows expect an empty text here.
        EXPECT_EQ(problem.toStdString(), c.problem);
    }
}
