/*
 * Tests the geometry that turns GPS fixes into a moving map view: position and bearing at a time,
 * the stretch of route around the car, and the camera's zoom and reach. Most routes here run due
 * north on one meridian, so latitude alone tells where a result lies. Times become distances along
 * the route first, and windows are then cut by distance.
 */
#include "quintrel_core/features/chase_map/domain/chase_camera_zoom.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session_playback/domain/route_windower.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quintrel;

namespace {

// A fix is given as time in ms, latitude and an optional speed. The longitude stays at 11, so
// travel is due north.
GpsSampleList routeRows(const std::vector<std::tuple<qint64, double, std::optional<double>>> &fixes)
{
    GpsSampleTableBuilder builder(static_cast<int>(fixes.size()));
    for (const auto &[ms, lat, speed] : fixes)
        builder.add(GpsSampleRecord{.elapsedMs = ms, .latitude = lat, .longitude = 11.0, .speedKph = speed, .isFreshPositionFix = true});
    return builder.build()->rows();
}

} // namespace

TEST(RouteWindower, InterpolatedPositionBridgesGapsOfAtMostThreeSeconds)
{
    // A single fix gives no position, even at its own time.
    EXPECT_FALSE(interpolatedRoutePosition(routeRows({{0, 48.0, 10.0}}), 0));
    // The gaps are 3000 ms, which is bridged, and 3001 ms, which is not. The last two fixes share
    // a time.
    const auto rows = routeRows({{1000, 48.0, std::nullopt}, {4000, 48.3, 60.0}, {7001, 48.6, 90.0}, {7001, 48.9, 90.0}});
    // A time before the first fix holds the first position.
    EXPECT_NEAR(interpolatedRoutePosition(rows, 0)->latitude, 48.0, 1e-12);
    EXPECT_NEAR(interpolatedRoutePosition(rows, 2500)->latitude, 48.15, 1e-9);
    // Only the later fix has a speed: it is returned unchanged.
    EXPECT_EQ(interpolatedRoutePosition(rows, 2500)->speedKph, 60.0);
    EXPECT_NEAR(interpolatedRoutePosition(rows, 5000)->latitude, 48.3, 1e-12); // 3001 ms apart: held
    // Past the end the last row holds, so of the two fixes at 7001 ms the later one wins.
    EXPECT_NEAR(interpolatedRoutePosition(rows, 9000)->latitude, 48.9, 1e-12);
    EXPECT_FALSE(forwardTravelBearingDegrees(routeRows({{0, 48.0, 1.0}}), 0));
    EXPECT_NEAR(*forwardTravelBearingDegrees(rows, 0), 0.0, 1e-6); // due north
}

TEST(RouteWindower, WindowsRunsAndDistances)
{
    const RouteWindower empty(GpsSampleList{});
    EXPECT_EQ(empty.length(), 0);
    EXPECT_FALSE(empty.firstLatitude());
    EXPECT_EQ(empty.arcAtElapsed(500), 0);
    // One point cannot form a line, so there is no run.
    EXPECT_TRUE(RouteWindower(routeRows({{0, 48.0, 1.0}})).coordinateRunsAt(0, 100, 100).empty());

    // Ten fixes 0.001° (about 111 m) apart, with a 5 s gap before the last one.
    std::vector<std::tuple<qint64, double, std::optional<double>>> fixes;
    for (int i = 0; i < 9; ++i)
        fixes.emplace_back(i * 1000, 48.0 + i * 0.001, 50.0);
    fixes.emplace_back(13'000, 48.009, 50.0);
    const RouteWindower windower(routeRows(fixes));
    EXPECT_EQ(windower.length(), 10);
    // One fix spacing serves as the unit below, so the checks do not depend on the earth radius
    // used.
    const double step = windower.arcAtElapsed(1000);
    EXPECT_NEAR(windower.arcAtElapsed(1500), 1.5 * step, 1e-6);

    // Negative distances act as their absolute values; the window starts one point early.
    const auto samples = windower.sampleWindowAt(4000, -1.5 * step, -0.5 * step);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front().elapsedMs(), 3000);
    EXPECT_EQ(samples.back().elapsedMs(), 6000);

    const auto runs = windower.coordinateRunsAt(8000, 10 * step, 2 * step);
    ASSERT_EQ(runs.size(), 1u); // the point after the gap is left alone and dropped
    // Coordinates are stored longitude first.
    EXPECT_EQ(runs.front().front()[0], 11.0);
    // Both ends clamped to the route's end: an empty window.
    EXPECT_TRUE(windower.sampleWindowAt(20'000, 50, 0).empty());
}

TEST(ChaseCamera, PivotWindowsBearingsAndZooms)
{
    const std::vector<double> items{1, 2, 3, 4};
    const std::function<double(const double &)> key = [](const double &v) { return v; };
    // The window stays three items wide at either end of the list: it shifts inwards and is not
    // cut short.
    EXPECT_EQ(selectPivotWindow(items, key, 10), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(selectPivotWindow(items, key, 0), (std::vector<double>{1, 2, 3}));
    // Smoothing takes the short way round: from 350 to 10 is 20 degrees, half of it ends at 360,
    // which reads as 0.
    EXPECT_NEAR(smoothBearingDegrees(350, 10, 0.5), 0, 1e-9);
    EXPECT_NEAR(smoothBearingDegrees(10, 350, 1), 350, 1e-9);

    struct Case {
        double height;
        double zoom;
    };
    // Doubling the height adds one zoom level, 17 at 162 and 18 at 324. Heights that are zero,
    // negative or not a number give 17, and extreme ones stop at 13.5 and 20.
    for (const auto c : {Case{0, 17}, Case{-5, 17}, Case{NAN, 17}, Case{162, 17}, Case{324, 18}, Case{1e9, 20}, Case{1, 13.5}})
        EXPECT_NEAR(chaseFollowZoomForViewHeight(c.height), c.zoom, 1e-9) << c.height;
    EXPECT_EQ(chaseBaseZoomForVehicle(VehicleType::car, 21.0), 21.0);
    EXPECT_EQ(chaseBaseZoomForVehicle(VehicleType::kart, 19.5), 20.0);
    // One level further in halves the ground distance. A zoom that is not finite leaves the scale
    // at 1.
    EXPECT_EQ(chaseGroundDistanceScaleForZoom(17, 18), 0.5);
    EXPECT_EQ(chaseGroundDistanceScaleForZoom(17, INFINITY), 1);
    // At zoom 0 on the equator 256 pixels span the earth's circumference. The view reaches that
    // far ahead and 0.3 of it behind.
    const auto extent = chaseRouteWindowMetres(0, 256, 0);
    EXPECT_NEAR(extent.aheadMetres, 256 * 156543.03392, 1e-3);
    EXPECT_NEAR(extent.behindMetres, 0.3 * 256 * 156543.03392, 1e-3);
}
