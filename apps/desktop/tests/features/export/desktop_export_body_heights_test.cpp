#include "apps/desktop/features/export/presentation/desktop_export_body_heights.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Rows 30 high but the second (a subtitle) and the third (the range pickers under it); two
// options of 80 and 70, the first with the divider above it.
const QList<int> kBodyScopeRows {30, 58, 112, 142, 172, 202, 232, 262};
const DesktopExportScrolledPart kBodyScope {kBodyScopeRows, 270};
const DesktopExportScrolledPart kBodyOptions {{80, 150}, 150};

TEST(DesktopExportBodyHeights, EachPartEndsOnAWholeRowAndTheListKeepsItsFirstRows)
{
    const struct {
        const char *what;
        int room;
        DesktopExportScrolledPart scope;
        DesktopExportScrolledPart choices;
        int held;
        DesktopExportBodyHeights expected;
    } cases[] = {
        {"both whole where they fit", 420, kBodyScope, kBodyOptions, 0, {270, 150}},
        {"the options whole, the list to the last row that fits above them", 330, kBodyScope, kBodyOptions, 0, {172, 150}},
        // The room of a 480 pixel high screen: the options alone would leave the list 50, half a
        // row; it keeps its first three rows and the first option, the second scrolls.
        {"a small screen", 200, kBodyScope, kBodyOptions, 0, {112, 80}},
        {"the first rows give way to the first option", 170, kBodyScope, kBodyOptions, 0, {58, 80}},
        {"a list of fewer rows keeps them all", 160, {{30, 58}, 66}, kBodyOptions, 0, {58, 80}},
        {"options capped below their whole height keep the cap", 250, kBodyScope, {{80, 150}, 100}, 0, {142, 100}},
        {"too little for a row and an option: the list keeps its first row", 90, kBodyScope, kBodyOptions, 0, {30, 60}},
        // Once open: a list held at 180 keeps its rows to the end of the one it cuts.
        {"a list held high", 300, kBodyScope, kBodyOptions, 180, {202, 80}},
        {"a list held lower than it gets", 300, kBodyScope, kBodyOptions, 100, {142, 150}},
        {"a list held so high the first option would go", 300, kBodyScope, kBodyOptions, 260, {202, 80}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fitDesktopExportBody(c.room, c.scope, c.choices, c.held), c.expected) << c.what;
}

} // namespace
} // namespace quintrel
