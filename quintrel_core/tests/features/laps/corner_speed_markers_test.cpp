/*
 * Checks corner speed markers on a synthetic four-corner loop. Detection turns a session's GPS
 * into one marker per corner, with braking, power and gear data only where a channel supports it;
 * labelling then ties those markers to named corners, and the stretch functions list the names and
 * turns met within one lap. The detected markers feed the later steps, so their count is asserted
 * before they are indexed. The label table needs no GPS and covers how a turn and a name merge
 * into one text.
 */
#include "quintrel_core/features/coaching/domain/corner_detector.h"
#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"

#include <gtest/gtest.h>

using namespace quintrel;
using quintrel::testing::LoopSession;

TEST(CornerSpeedMarkers, OneMarkerPerCornerWithItsBrakingPoint)
{
    // Four equal corner speeds for one lap, so the same 70 km/h can be expected of each marker
    // below.
    const LoopSession session({{70, 70, 70, 70}});
    const auto markers = detectCornerSpeedMarkers(*session.gps, {}, CornerDetector::car());
    ASSERT_EQ(markers.size(), 4u);
    for (const auto &m : markers) {
        EXPECT_EQ(m.turnSign, 1);
        EXPECT_NEAR(m.speedKph, 70, 1e-9);
        // Without a brake channel the braking point is the last full-speed sample before the corner.
        EXPECT_TRUE(m.brakeLatitude);
        // No throttle channel was passed either, so there is no power point and its bearing stays
        // at zero.
        EXPECT_FALSE(m.powerLatitude);
        EXPECT_EQ(m.powerBearingDegrees, 0);
        EXPECT_FALSE(m.label);
    }
    // Markers come in time order. The strict comparison still accepts two neighbours with the same
    // time.
    EXPECT_TRUE(std::is_sorted(markers.begin(), markers.end(), [](const auto &a, const auto &b) { return a.elapsedMs < b.elapsedMs; }));

    // A brake channel that never reaches 8 % gives no braking point at all.
    const auto unbraked = detectCornerSpeedMarkers(*session.gps, [](qint64) { return 5.0; }, CornerDetector::car());
    ASSERT_EQ(unbraked.size(), 4u);
    for (const auto &m : unbraked)
        EXPECT_FALSE(m.brakeLatitude);

    // Throttle that drops in the corner and comes back gives a power point.
    const auto powered = detectCornerSpeedMarkers(*session.gps, {}, CornerDetector::car(), [](qint64) { return 3; },
                                                  [&](qint64 t) {
                                                      // Throttle is shut from 500 ms before each marker to
                                                      // 500 ms after it: a marker at 10000 gives 0 from
                                                      // 9500 to 10500 and 100 at 10501. The times come
                                                      // from the first detection, so this relies on both
                                                      // runs finding the corners at the same moments.
                                                      for (const auto &m : markers) {
                                                          if (t >= m.elapsedMs - 500 && t <= m.elapsedMs + 500)
                                                              return 0.0;
                                                      }
                                                      return 100.0;
                                                  });
    ASSERT_EQ(powered.size(), 4u);
    EXPECT_TRUE(powered[0].powerLatitude);
    EXPECT_EQ(powered[0].gear, 3);
}

TEST(CornerSpeedMarkers, LabelsAndStretchNamesFromCuratedCorners)
{
    const LoopSession session({{70, 70, 70, 70}});
    const auto markers = detectCornerSpeedMarkers(*session.gps, {}, CornerDetector::car());
    ASSERT_EQ(markers.size(), 4u);
    std::vector<TrackNamedCorner> named;
    // Only the first two corners get a curated entry, placed exactly on their markers so that the
    // match does not hang on a distance limit. The last two stay unnamed on purpose.
    for (int i = 0; i < 2; ++i) {
        TrackNamedCorner c;
        c.name = QStringLiteral("Bend %1").arg(i + 1);
        c.direction = "right";
        c.latitude = markers[i].latitude;
        c.longitude = markers[i].longitude;
        // One entry with a turn number and one without, to cover both label forms: turn plus name,
        // and name alone.
        if (i == 0)
            c.turn = "1";
        named.push_back(c);
    }
    const auto labelled = labelCornerSpeedMarkers(markers, session.laps, named, nullptr);
    EXPECT_EQ(labelled[0].label, "T1 · Bend 1");
    EXPECT_EQ(labelled[1].label, "Bend 2");
    EXPECT_FALSE(labelled[2].label);

    const auto &lap = session.laps[0];
    // The list keeps an entry for each of the four markers, named or not, so its indexes line up
    // with them. Names leave the turn number out; turns are a separate list.
    const auto names = cornerStretchNames(lap.startedAtMs, lap.endedAtMs, markers, named);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "Bend 1");
    EXPECT_EQ(names[1], "Bend 2");
    EXPECT_EQ(cornerStretchTurns(lap.startedAtMs, lap.endedAtMs, markers, named)[0], "T1");
    // With no curated corners, labelling hands back markers equal to its input.
    EXPECT_EQ(labelCornerSpeedMarkers(markers, session.laps, {}, nullptr), markers);
}

TEST(CornerSpeedMarkers, StretchLabelsReadGenericTurnNamesAsTheTurnNumber)
{
    using Text = std::optional<QString>;
    // Each row gives the turn, the name and the expected label. A name that only repeats the turn
    // is shown once, and a row with neither gives no label rather than an empty text.
    const struct {
        Text turn;
        Text name;
        Text label;
    } cases[] = {
        {QStringLiteral("T3"), QStringLiteral("Hairpin"), QStringLiteral("T3 · Hairpin")},
        {QStringLiteral("T3"), QStringLiteral("T3"), QStringLiteral("T3")},
        {std::nullopt, QStringLiteral("Hairpin"), QStringLiteral("Hairpin")},
        {QStringLiteral("T1"), std::nullopt, QStringLiteral("T1")},
        {std::nullopt, std::nullopt, std::nullopt},
        // The track data's English "Turn 1" is a number, not a name, in every language.
        {std::nullopt, QStringLiteral("Turn 1"), QStringLiteral("T1")},
        {QStringLiteral("T1"), QStringLiteral("Turn 1"), QStringLiteral("T1")},
        {std::nullopt, QStringLiteral("Turn Ten"), QStringLiteral("Turn Ten")},
        // A model corner over two curated ones carries both names.
        {std::nullopt, QStringLiteral("Turn 6 / Turn 11"), QStringLiteral("T6 / T11")},
        {QStringLiteral("T6 / T11"), QStringLiteral("Turn 6 / Turn 11"), QStringLiteral("T6 / T11")},
        {std::nullopt, QStringLiteral("Turn 4 / Hairpin"), QStringLiteral("T4 / Hairpin")},
    };
    // Printing the name identifies the failing row; a missing name prints as nothing.
    for (const auto &c : cases)
        EXPECT_EQ(cornerStretchLabel(c.turn, c.name), c.label) << c.name.value_or(QString()).toStdString();
}
