/*
 * Checks the markings drawn at corners on the map: a label with its leader line, and ticks across
 * the road for braking and power points. buildCornerOverlayItems turns corner markers into GeoJSON
 * features, and ChaseCornerGeometry::of reads these back into plain coordinates, dropping what it
 * cannot use. Further tests cover which corners are active near the car and the image ids that
 * stand for a label's content.
 */
#include "quintrel_core/features/chase_map/domain/chase_corner_overlay.h"

#include "quintrel_core/platform/geo/geodesy.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

CornerSpeedMarker chaseTestCorner(double turnSign, double bearing)
{
    CornerSpeedMarker m;
    m.latitude = 47.0;
    m.longitude = 8.0;
    m.speedKph = 87;
    m.markerBearingDegrees = bearing;
    m.turnSign = turnSign;
    return m;
}

// Points are stored as longitude, latitude, the reverse of what haversineMetres takes, hence index
// 1 before 0. The distance is from first to last point, which is the length for a line of two
// points.
double chaseLineLength(const ChaseLonLatLine &line)
{
    return haversineMetres(line.front()[1], line.front()[0], line.back()[1], line.back()[0]);
}

TEST(ChaseCornerOverlay, LabelSitsOnTheOutsideOfTheTurnWithItsLeader)
{
    // With a marker bearing of 10, turn sign 1 puts the label 90 degrees to the left (280) and -1
    // to the right (100). A sign of 0 is treated like -1.
    const struct {
        double turnSign;
        double labelBearing;
    } cases[] = {{1, 280}, {-1, 100}, {0, 100}};
    for (const auto &c : cases) {
        const auto items
            = buildCornerOverlayItems({chaseTestCorner(c.turnSign, 10)}, {{0, QStringLiteral("id")}}, {123}, 35, 13);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_DOUBLE_EQ(items[0].arc, 123);
        const auto geometry = ChaseCornerGeometry::of(items[0]);
        ASSERT_TRUE(geometry.label && geometry.leaderLine);
        EXPECT_EQ(geometry.label->iconId, QStringLiteral("id"));
        const auto &at = geometry.label->lonLat;
        EXPECT_NEAR(bearingDegrees(47.0, 8.0, at[1], at[0]), c.labelBearing, 0.01) << c.turnSign;
        EXPECT_NEAR(haversineMetres(47.0, 8.0, at[1], at[0]), 35, 0.01);
        // The leader starts at the corner and stops 13 m short of the label: 35 - 13 = 22.
        EXPECT_NEAR(chaseLineLength(*geometry.leaderLine), 22, 0.01);
        EXPECT_EQ(geometry.leaderLine->front(), (std::array<double, 2> {8.0, 47.0}));
    }
    // A gap of 50 m exceeds the label distance of 35 m, so the leader shrinks to length 0 instead
    // of pointing backwards. The empty arc list makes the arc 0.
    const auto longGap = buildCornerOverlayItems({chaseTestCorner(1, 10)}, {{0, QStringLiteral("id")}}, {}, 35, 50);
    EXPECT_DOUBLE_EQ(longGap[0].arc, 0);
    EXPECT_NEAR(chaseLineLength(*ChaseCornerGeometry::of(longGap[0]).leaderLine), 0, 1e-9);
}

TEST(ChaseCornerOverlay, TicksNeedBothCoordinatesAndLabelsNeedAnIcon)
{
    auto withBrake = chaseTestCorner(1, 0);
    withBrake.brakeLatitude = 47.001;
    withBrake.brakeLongitude = 8.0;
    withBrake.brakeBearingDegrees = 0;
    auto latitudeOnly = chaseTestCorner(1, 0);
    latitudeOnly.brakeLatitude = 47.001;
    auto longitudeOnly = chaseTestCorner(1, 0);
    longitudeOnly.powerLongitude = 8.0;
    // The icon map is empty, so neither label nor leader appears, but ticks do not depend on it.
    const auto items = buildCornerOverlayItems({withBrake, latitudeOnly, longitudeOnly}, {}, {1, 2, 3}, 35, 13);
    const auto brake = ChaseCornerGeometry::of(items[0]);
    ASSERT_TRUE(brake.brakingTick);
    EXPECT_FALSE(brake.label || brake.leaderLine || brake.powerTick);
    // 8 m across a northbound direction of travel, centred on the braking point.
    ASSERT_EQ(brake.brakingTick->size(), 2u);
    EXPECT_NEAR(chaseLineLength(*brake.brakingTick), 8, 0.01);
    EXPECT_NEAR((*brake.brakingTick)[0][1], 47.001, 1e-7);
    EXPECT_NEAR(((*brake.brakingTick)[0][0] + (*brake.brakingTick)[1][0]) / 2, 8.0, 1e-9);
    EXPECT_FALSE(items[1].brakingTick);
    EXPECT_FALSE(items[2].powerTick);
}

TEST(ChaseCornerOverlay, MalformedFeaturesGiveNoGeometry)
{
    CornerOverlayItem item;
    item.labelPoint = chaseGeoJsonPoint(QJsonObject {{QStringLiteral("icon"), 7}}, 8, 47);
    item.leaderLine = QJsonObject {{QStringLiteral("geometry"), QJsonObject {{QStringLiteral("coordinates"), 5}}}};
    auto ragged = chaseGeoJsonLine({{8, 47}, {8.1, 47.1}});
    // Qt's JSON values are returned as copies, so the changed array has to be put back into the
    // geometry, and that into the feature. The entry with one number and the string are skipped,
    // and the two valid points remain.
    auto geometry = ragged.value(QStringLiteral("geometry")).toObject();
    auto coordinates = geometry.value(QStringLiteral("coordinates")).toArray();
    coordinates.append(QJsonArray {8.2});
    coordinates.append(QStringLiteral("x"));
    geometry.insert(QStringLiteral("coordinates"), coordinates);
    ragged.insert(QStringLiteral("geometry"), geometry);
    item.brakingTick = ragged;
    item.powerTick = QJsonObject {};
    const auto drawn = ChaseCornerGeometry::of(item);
    EXPECT_FALSE(drawn.label);
    EXPECT_FALSE(drawn.leaderLine);
    EXPECT_FALSE(drawn.powerTick);
    EXPECT_EQ(drawn.brakingTick, (ChaseLonLatLine {{8, 47}, {8.1, 47.1}}));
}

TEST(ChaseCornerOverlay, AtMostTheThreeCornersAroundTheCarAreActive)
{
    // The arcs are deliberately out of order. By distance the indices run 1, 3, 2, 0, while the
    // result lists them in ascending order of index.
    std::vector<CornerOverlayItem> items(4);
    const double arcs[] = {400, 100, 300, 200};
    for (int i = 0; i < 4; ++i)
        items[i].arc = arcs[i];
    // At 250 the corner behind (200) and the two ahead (300 and 400) are active. At 150, with 100
    // ahead and 50 behind, the window is 100 to 250, so the corner exactly at 100 counts and the
    // one at 300 does not. Negative limits act like positive ones.
    const struct {
        double ahead, behind, car;
        std::vector<int> active;
    } cases[] = {
        {1000, 1000, 250, {0, 2, 3}}, // between the second and third by distance: second, third, fourth
        {1000, 1000, 0, {1, 2, 3}},   // behind all of them: the first three
        {-1000, -1000, 250, {0, 2, 3}},
        {100, 50, 150, {1, 3}},       // window ends are included
        {10, 10, 1000, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(activeCornerIndices(items, c.ahead, c.behind, c.car), c.active) << c.car;
}

TEST(ChaseCornerOverlay, LabelIdsNameTheContent)
{
    // Hyphens separate the parts of an id, so characters such as spaces, slashes and hyphens
    // inside the text become underscores. A missing gear is written as x, and a blank name adds no
    // part.
    const auto gear = std::optional<QString>(QStringLiteral("3"));
    EXPECT_EQ(chaseCornerLabelImageId(QStringLiteral("87 km/h"), gear, std::nullopt),
        QStringLiteral("quintrel-chase-corner-87_km_h-3"));
    EXPECT_EQ(chaseCornerLabelImageId(QStringLiteral("87 km/h"), std::nullopt, QStringLiteral("  ")),
        QStringLiteral("quintrel-chase-corner-87_km_h-x"));
    EXPECT_EQ(chaseCornerLabelImageId(QStringLiteral("--"), std::nullopt, std::nullopt),
        QStringLiteral("quintrel-chase-corner-__-x"));
    // The last part is n followed by the 32-bit FNV-1a hash in hex, which is e40c292c for "a".
    EXPECT_EQ(chaseCornerLabelImageId(QStringLiteral("52 mph"), gear, QStringLiteral("a")),
        QStringLiteral("quintrel-chase-corner-52_mph-3-ne40c292c"));
    EXPECT_EQ(flyoverCornerLabelIdPart(std::nullopt), QStringLiteral("x"));
    EXPECT_EQ(flyoverCornerLabelIdPart(QStringLiteral(" \t")), QStringLiteral("x"));
    EXPECT_EQ(flyoverCornerLabelIdPart(QStringLiteral("  Turn 1 ")), flyoverCornerLabelIdPart(QStringLiteral("Turn 1")));
    EXPECT_NE(flyoverCornerLabelIdPart(QStringLiteral("Turn 1")), flyoverCornerLabelIdPart(QStringLiteral("Turn 2")));
    // Non-ASCII letters are replaced too; a code unit above 0xFF is folded in whole.
    EXPECT_EQ(chaseCornerLabelImageId(QStringLiteral("87 км"), gear, std::nullopt),
        QStringLiteral("quintrel-chase-corner-87___-3"));
    // One FNV-1a step takes the whole code unit 0x100; hashing its two bytes would take two steps
    // and give another id. The unsigned product wraps at 32 bits as the hash requires.
    EXPECT_EQ(flyoverCornerLabelIdPart(QStringLiteral("\u0100")), QStringLiteral("n") + QString::number((2166136261u ^ 0x100u) * 16777619u, 16));
}

} // namespace
} // namespace quintrel
