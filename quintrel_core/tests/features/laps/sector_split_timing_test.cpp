/*
 * Times laps against split lines on a synthetic straight road, where expected values can be worked
 * out by hand. Fixes and lines give crossings, crossings give elapsed boundaries, and differences
 * between neighbouring boundaries give section times. A section that can't be measured stays in
 * the result as an absent entry, so positions still match the section order. The last test covers
 * the ordering of track segments and the span of a recorded lap.
 */
#include "quintrel_core/features/laps/domain/sector_split_timing.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Split lines facing north across a straight road; fixes move north one metre every 100 ms.
TrackSectorSplitLine lineAt(double northMetres, double bearing = 0)
{
    // Dividing by kMetresPerDegree turns metres north into latitude, so lines and fixes share one
    // scale. A bearing of 180 makes the line face against the direction of travel.
    return TrackSectorSplitLine{northMetres / kMetresPerDegree, 0, bearing, 14, std::nullopt};
}

std::vector<SectorTimingFix> straightFixes(double fromMetres, double toMetres)
{
    std::vector<SectorTimingFix> fixes;
    // The small tolerance keeps the last fix in spite of rounding, so 0 to 300 gives 301 fixes and
    // the index equals the metres travelled. Elapsed time starts at zero whatever fromMetres is.
    for (double n = fromMetres; n <= toMetres + 1e-9; n += 1)
        fixes.push_back({n / kMetresPerDegree, 0, milliseconds(std::llround((n - fromMetres) * 100))});
    return fixes;
}

TEST(SectorSplitTiming, TimesSectionsBetweenLines)
{
    const auto fixes = straightFixes(0, 300); // 30 s
    // Both lines lie halfway between two fixes, so their times must be interpolated: 100 m is
    // passed at 10.0 s and 101 m at 10.1 s, which gives 10.05 s.
    const std::vector<TrackSectorSplitLine> lines{lineAt(100.5), lineAt(200.5)};
    const auto boundaries = sectionBoundaryElapsedFromSplitLines(fixes, milliseconds(30000), lines);
    // The lap's start and end frame the crossings, so two lines give four boundaries and three
    // sections.
    ASSERT_EQ(boundaries.size(), 4u);
    EXPECT_EQ(boundaries[0], microseconds(0));
    EXPECT_EQ(boundaries[1], milliseconds(10050));
    EXPECT_EQ(boundaries[2], milliseconds(20050));
    EXPECT_EQ(boundaries[3], milliseconds(30000));
    const auto sections = sectionTimesFromSplitLines(fixes, milliseconds(30000), lines);
    EXPECT_EQ(sections, (OptionalDurations{milliseconds(10050), milliseconds(10000), milliseconds(9950)}));
    const auto distances = sectorBoundaryDistances(fixes, lines);
    EXPECT_NEAR(*distances[0], 100.5, 1e-6);
    EXPECT_NEAR(*distances[1], 200.5, 1e-6);

    const auto crossing = sectorCrossings(fixes, {lineAt(100.5)})[0];
    ASSERT_TRUE(crossing);
    EXPECT_EQ(crossing->beforeIndex, 98); // the last fix more than 2 m behind
    // Fix 103 is 2.5 m past the line, while 102 is only 1.5 m past it.
    EXPECT_EQ(crossing->afterIndex, 103);
}

TEST(SectorSplitTiming, LeavesUnmeasurableSectionsAbsent)
{
    const auto fixes = straightFixes(0, 300);
    // Backwards line: never crossed forwards, so both sections beside it are absent.
    EXPECT_EQ(sectionTimesFromSplitLines(fixes, milliseconds(30000), {lineAt(100.5, 180)}),
              (OptionalDurations{std::nullopt, std::nullopt}));
    // Lines in reverse order: the middle section would be negative.
    const auto reversed = sectionTimesFromSplitLines(fixes, milliseconds(30000), {lineAt(200.5), lineAt(100.5)});
    // The boundaries are 0, 20.05, 10.05 and 30 s. The middle difference is -10 s and is left
    // absent, while the outer two are still positive.
    EXPECT_TRUE(reversed[0]);
    EXPECT_FALSE(reversed[1]);
    EXPECT_TRUE(reversed[2]);
    // Fixes running 10 ms past the lap duration: nothing is timed.
    for (const auto &b : sectionBoundaryElapsedFromSplitLines(fixes, milliseconds(29990), {lineAt(100.5)}))
        EXPECT_FALSE(b);
    // Without fixes the result keeps its size, one more than the number of lines, with the entries
    // absent. A single boundary encloses no section, so that result is empty.
    EXPECT_EQ(sectionTimesFromSplitLines({}, milliseconds(1), {lineAt(1)}), (OptionalDurations{std::nullopt, std::nullopt}));
    EXPECT_TRUE(sectionTimesFromBoundaryElapsed({microseconds(0)}).empty());
}

TEST(SectorSplitTiming, OnlyTheFirstForwardPassCounts)
{
    auto fixes = straightFixes(0, 150);
    auto again = straightFixes(0, 150);
    for (auto &f : again) {
        // The first pass ends at 15 s, so a shift of 20 s keeps elapsed time rising across the
        // join. A match on the second pass would give index 254 instead of 103.
        f.elapsed += milliseconds(20000);
        fixes.push_back(f);
    }
    const auto crossing = sectorCrossings(fixes, {lineAt(100.5)})[0];
    ASSERT_TRUE(crossing);
    EXPECT_EQ(crossing->afterIndex, 103);
}

TEST(SectorSplitTiming, SegmentsAndSpans)
{
    // Segments sort by their number, not by list order. Two share number 1, and the one listed
    // first is kept.
    const std::vector<TrackSegment> segments{{QStringLiteral("b"), 2, lineAt(1)}, {QStringLiteral("a"), 1, lineAt(2)},
                                             {QStringLiteral("a2"), 1, lineAt(3)}};
    const auto ordered = orderedTrackSegments(segments);
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0].id, u"a");
    EXPECT_EQ(ordered[1].id, u"b");

    // The span is taken from the start and end marks. An end before the start gives zero, not a
    // negative span.
    SessionLapSummary lap;
    lap.startedAtMs = 5000;
    lap.endedAtMs = 4000;
    EXPECT_EQ(recordedLapTimingSpan(lap), microseconds(0));
    lap.endedAtMs = 65000;
    EXPECT_EQ(recordedLapTimingSpan(lap), milliseconds(60000));
}

} // namespace
} // namespace quintrel
