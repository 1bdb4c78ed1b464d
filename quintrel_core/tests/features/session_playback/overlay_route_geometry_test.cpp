/*
 * Checks how GPS rows and an optional outline become bounds, and how those bounds map latitude and
 * longitude into unit coordinates for the overlay route. The bounds are built first, and
 * normalize() and normalizedRoute() then depend on whether they are usable.
 */
#include "quintrel_core/features/session_playback/presentation/overlay_route_geometry.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

TEST(OverlayGeoBounds, UnusableWithoutExtent)
{
    EXPECT_FALSE(OverlayGeoBounds::over(GpsSampleList{}, {}).usable);
    // Two fixes at one point span nothing to scale by, so normalize() answers with the centre and
    // the route comes out empty.
    const auto same = playbackGpsRows({playbackFix(0, 48, 11), playbackFix(100, 48, 11)});
    const auto bounds = OverlayGeoBounds::over(same, {});
    EXPECT_FALSE(bounds.usable);
    EXPECT_EQ(bounds.normalize(1, 2), (std::pair{0.5, 0.5}));
    EXPECT_TRUE(normalizedRoute(same, bounds).empty());
}

TEST(OverlayGeoBounds, NorthSouthTrackLiesHorizontalAndOutlineClamps)
{
    const auto rows = playbackGpsRows({playbackFix(0, 48.000, 11.0), playbackFix(100, 48.005, 11.0001), playbackFix(200, 48.010, 11.0)});
    const auto bounds = OverlayGeoBounds::over(rows, {});
    ASSERT_TRUE(bounds.usable);
    const auto south = bounds.normalize(48.000, 11.0);
    const auto north = bounds.normalize(48.010, 11.0);
    // The long axis takes 0.88 of the width and leaves 0.12 as margin; the absolute value leaves
    // open which end is on the left.
    EXPECT_NEAR(std::abs(north.first - south.first), 0.88, 1e-3);
    EXPECT_NEAR(north.second, south.second, 1e-3);

    const auto route = normalizedRoute(rows, bounds);
    ASSERT_EQ(route.size(), 3u);
    EXPECT_EQ(route[1].elapsedMs, 100);

    // With an outline the bounds come from it alone: a route point outside it is clamped.
    const auto fromOutline = OverlayGeoBounds::over(rows, {{48.004, 11.0}, {48.006, 11.0001}, {48.005, 11.0}});
    // 48.010 lies north of the outline's highest latitude, 48.006.
    const auto clamped = fromOutline.normalize(48.010, 11.0);
    EXPECT_TRUE(clamped.first == 0.0 || clamped.first == 1.0);
}
