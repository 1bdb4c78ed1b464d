/*
 * Table-driven checks of two ways to turn a double into text, the shortest form and a fixed number
 * of decimals, against literal strings.
 */
#include "quintrel_core/platform/number_text.h"

#include <gtest/gtest.h>

namespace quintrel {

TEST(NumberText, ShortestRoundTripForms)
{
    // Whole values keep a trailing .0. 1e20 is still written out in full while 1e21 takes an
    // exponent, and 1e-6 stays plain while 1.5e-7 does not.
    const std::pair<double, const char *> cases[] = {
        {3.0, "3.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {0.0, "0.0"}, {123456789.0, "123456789.0"},
        {1e21, "1e+21"}, {1.5e-7, "1.5e-7"}, {1e-6, "0.000001"}, {1.0 / 3.0, "0.3333333333333333"},
        {1e20, "100000000000000000000.0"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(shortestDoubleText(value), text) << value;
}

TEST(NumberText, FixedRoundsHalvesAwayFromZeroOnTheExactValue)
{
    struct Case { double value; int decimals; const char *text; };
    const Case cases[] = {
        {0.125, 2, "0.13"}, {-0.125, 2, "-0.13"}, {2.5, 0, "3"}, {-2.5, 0, "-3"}, {0.5, 0, "1"},
        {2.675, 2, "2.67"},  // stored just below the half
        {1.005, 2, "1.00"},  // likewise
        {9.995, 2, "9.99"}, {9.9951, 2, "10.00"}, {-0.0004, 3, "0.000"}, {12.0, 3, "12.000"},
        {0.045, 2, "0.04"}, {1234.5678, 1, "1234.6"},
    };
    // -0.0004 at 3 decimals rounds to zero and must lose its sign.
    for (const auto &c : cases)
        EXPECT_EQ(fixedDoubleText(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

} // namespace quintrel
