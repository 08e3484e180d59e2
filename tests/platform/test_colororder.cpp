// Colour orders as stored in the ini file: the lenient read keeps the identity where numbers
// are missing or bad; the strict form takes only 16 numbers 0..15.
#include "platform/colororder.h"

#include <gtest/gtest.h>

using namespace scint;

TEST(ColorOrder, ReadAndStrictForms) {
    const ColorOrder id = IdentityColorOrder();
    EXPECT_EQ(ParseColorOrder("", id), id);
    ColorOrder o = id;
    o[0] = 4;
    o[1] = 2;
    EXPECT_EQ(ParseColorOrder("4, 2", id), o);          // short: the rest keeps the identity
    EXPECT_EQ(ParseColorOrder("4,2,99,-1,x", id), o);   // out of range and junk keep theirs
    EXPECT_EQ(ParseColorOrder("4 2", id), o);           // blanks separate as commas do
    EXPECT_EQ(FormatColorOrder(id), "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15");

    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", true},
        {"15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0", true},
        {"1,2,3", false},
        {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,16", false},
        {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,-1", false},
        {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,0", false},
        {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,", false},
        {"a,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", false},
    };
    for (const Case& c : cases) {
        ColorOrder got = id;
        EXPECT_EQ(ParseColorOrderStrict(c.text, &got), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(FormatColorOrder(got), FormatColorOrder(ParseColorOrder(c.text, id))) << c.text;
        }
    }
}
