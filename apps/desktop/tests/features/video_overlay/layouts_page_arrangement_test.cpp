/*
 * Checks the layouts page's sizing and scrolling functions as plain arithmetic, with no widgets:
 * tables of inputs are run through them and compared with the expected arrangement, height or
 * scroll position.
 */
#include "apps/desktop/features/video_overlay/presentation/layouts_page_arrangement.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(DesktopLayoutsPageArrangement, LargerTextCountsAsLessWidthAndCompactSizesFollowTheShape)
{
    struct Case {
        double width, scale;
        LayoutsPageArrangement expected;
    };
    // Width is divided by the text scale, but a scale under 1 adds no width: 700 at 1.2 counts as
    // 583, below the switch at 680, while 700 at 0.8 stays 700. Taken as 875 it would get the 320
    // seen at 840.
    for (const Case &c : {Case {700, 1.2, {true, 288}}, Case {700, 0.8, {false, 288}}, Case {679, 1, {true, 288}},
             Case {680, 1, {false, 288}}, Case {840, 1, {false, 320}}, Case {1000, 1.25, {false, 288}}})
        EXPECT_EQ(layoutsPageArrangement(c.width, c.scale), c.expected) << c.width << " at " << c.scale;
    EXPECT_EQ(compactLayoutPreviewHeight(VideoOverlayLayoutOrientation::landscape), 180);
    EXPECT_EQ(compactLayoutPreviewHeight(VideoOverlayLayoutOrientation::portrait), 240);
    EXPECT_EQ(compactLayoutEditorHeight(600), 460);
    EXPECT_EQ(compactLayoutEditorHeight(400), 360);
    EXPECT_EQ(compactLayoutEditorHeight(900), 520);
}

TEST(DesktopLayoutsPageArrangement, ARowIsRevealedOnlyInTheDirectionTheSelectionMoved)
{
    // A view from 100 to 400; rows of 56.
    struct Case {
        int top;
        LayoutRowReveal reveal;
        std::optional<int> expected;
    };
    // Moving down to a row at 380 puts its bottom at 436, so the view must start at 436 - 300 =
    // 136. Moving up or clicking scrolls to the row's own top.
    for (const Case &c : {Case {40, LayoutRowReveal::clicked, 40}, Case {200, LayoutRowReveal::clicked, std::nullopt},
             Case {420, LayoutRowReveal::clicked, std::nullopt}, Case {380, LayoutRowReveal::movedDown, 136},
             Case {40, LayoutRowReveal::movedDown, std::nullopt}, Case {300, LayoutRowReveal::movedDown, std::nullopt},
             Case {60, LayoutRowReveal::movedUp, 60}, Case {420, LayoutRowReveal::movedUp, std::nullopt}})
        EXPECT_EQ(layoutRowRevealScroll(c.top, c.top + 56, 100, 300, c.reveal), c.expected) << c.top;
}

} // namespace
} // namespace quintrel
