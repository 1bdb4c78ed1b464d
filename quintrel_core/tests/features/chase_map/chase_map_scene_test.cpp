#include "quintrel_core/features/chase_map/domain/chase_map_scene.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

GpsSampleList chaseTestRoute()
{
    // Eastwards along the equator of a small circuit, a fix every 100 ms at about 100 km/h.
    std::vector<SessionGpsSample> rows;
    for (int i = 0; i < 400; ++i) {
        const double angle = i * 0.01;
        rows.push_back(GpsSampleRecord {.elapsedMs = i * 100,
            .latitude = 47.0 + 0.004 * std::sin(angle),
            .longitude = 8.0 + 0.006 * std::cos(angle),
            .speedKph = 100.0});
    }
    return GpsSampleList(std::move(rows));
}

TEST(ChaseMapScene, OverlayScaleFollowsTheViewHeight)
{
    const struct {
        double height;
        double scale;
    } cases[] = {{0, 1}, {INFINITY, 1}, {NAN, 1}, {-5, 1}, {324, 1}, {162, 0.5}, {50, 0.3}, {2000, 3}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(chaseOverlayScaleForViewHeight(c.height), c.scale) << c.height;
}

TEST(ChaseMapScene, FramesCentreTheCarAndCarryTheRouteAroundIt)
{
    const ChaseMapScene scene({}, {}, chaseTestRoute(), VehicleType::car, 640, 360);
    const auto frame = scene.frameAt(5'000, 90);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->timeMs, 5'000);
    EXPECT_DOUBLE_EQ(frame->overlayScale, 360.0 / 324);
    ASSERT_FALSE(frame->routeRuns.empty());
    // The car's own point is on the route: some route point lies near the ground origin.
    double nearest = INFINITY;
    for (const auto &run : frame->routeRuns)
        for (const auto &p : run)
            nearest = std::min(nearest, std::hypot(p.x, p.y));
    EXPECT_LT(nearest, 60);

    const ChaseMapScene empty({}, {},
        GpsSampleList(std::vector<SessionGpsSample> {GpsSampleRecord {.elapsedMs = 0, .latitude = 1, .longitude = 2}}),
        VehicleType::car, 640, 360);
    EXPECT_FALSE(empty.frameAt(0, 0));
}

TEST(ChaseMapScene, FramesCarryTheMarksOfAtMostThreeCornersNearTheCar)
{
    const auto route = chaseTestRoute();
    std::vector<CornerSpeedMarker> markers;
    std::map<int, QString> icons;
    for (int i = 0; i < 6; ++i) {
        const int k = 40 + i * 10;
        CornerSpeedMarker m;
        m.latitude = 47.0 + 0.004 * std::sin(k * 0.01);
        m.longitude = 8.0 + 0.006 * std::cos(k * 0.01);
        m.elapsedMs = k * 100;
        m.turnSign = 1;
        m.brakeLatitude = m.latitude;
        m.brakeLongitude = m.longitude;
        markers.push_back(m);
        if (i != 4)
            icons[i] = QStringLiteral("corner-%1").arg(i);
    }
    const ChaseMapScene scene(markers, icons, route, VehicleType::car, 640, 360);
    ASSERT_EQ(scene.cornerItems().size(), 6u);
    EXPECT_LT(scene.cornerItems()[0].arc, scene.cornerItems()[5].arc);
    const auto frame = scene.frameAt(6'500, 90);
    ASSERT_TRUE(frame);
    // The car is between the third and fourth corner: the third, fourth and fifth are shown.
    EXPECT_EQ(frame->brakingTicks.size(), 3u);
    EXPECT_TRUE(frame->powerTicks.empty());
    ASSERT_EQ(frame->labels.size(), 2u);
    EXPECT_EQ(frame->labels[0].iconId, QStringLiteral("corner-2"));
    EXPECT_EQ(frame->labels[1].iconId, QStringLiteral("corner-3"));
    EXPECT_EQ(frame->leaderLines.size(), 2u);
    // The label of a right-hander sits left of travel, 35 m scaled to the ground.
    EXPECT_GT(std::hypot(frame->labels[0].anchor.x - frame->leaderLines[0].front().x,
                  frame->labels[0].anchor.y - frame->leaderLines[0].front().y),
        0);
}

TEST(ChaseBearingTrack, StepsWhilePlayingAndWarmsUpAfterAJump)
{
    ChaseBearingTrack track(chaseTestRoute());
    track.bearingAt(1000);
    EXPECT_EQ(track.warmUps(), 1);
    EXPECT_TRUE(track.hasBucket(1000));
    EXPECT_TRUE(track.hasBucket(1100));
    track.bearingAt(1250); // steps on from 1100
    EXPECT_EQ(track.warmUps(), 1);

    ChaseBearingTrack jumped(chaseTestRoute());
    jumped.bearingAt(1000);
    jumped.bearingAt(1450); // more than 200 ms after the last bucket
    EXPECT_EQ(jumped.warmUps(), 2);

    ChaseBearingTrack back(chaseTestRoute());
    back.bearingAt(1000);
    back.bearingAt(950); // bucket 900 was never cached
    EXPECT_EQ(back.warmUps(), 2);

    // Playing and seeking reach the same bearing.
    ChaseBearingTrack played(chaseTestRoute());
    double playedBearing = 0;
    for (qint64 t = 0; t <= 20'000; t += 33)
        playedBearing = played.bearingAt(t);
    ChaseBearingTrack seeked(chaseTestRoute());
    EXPECT_NEAR(seeked.bearingAt(19'998), playedBearing, 1.0);
    EXPECT_EQ(chaseBearingsForFrames(chaseTestRoute(), {1000, 1250}).size(), 2u);
}

} // namespace
} // namespace quintrel
