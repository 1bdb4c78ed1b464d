/*
 * Looks for recorded laps that are really two laps merged because a start/finish crossing was
 * missed. A lap that passes the same split line twice gives it away, and a widened start/finish
 * line then shows how far outside the real one the car went by. One drive of more than two rounds
 * supplies the rows, and the laps are written by hand to span one or both passes. The second case
 * checks the warning that such a lap leaves in the diagnostic log.
 */
#include "quintrel_core/tests/features/laps/synthetic_circuit.h"

#include "quintrel_core/features/laps/domain/sector_integrity_diagnostics.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"

#include <gtest/gtest.h>

using namespace quintrel;
using quintrel::testing::Drive;
using quintrel::testing::SyntheticCircuit;

namespace {

SessionLapSummary integrityLap(int number, qint64 start, qint64 end, SessionLapType type = SessionLapType::timed)
{
    // Filled by position, so the order must match the fields of SessionLapSummary. The duration is
    // computed here and cannot disagree with the ends.
    return {number, start, end, end - start, type, false, std::nullopt};
}

struct MergedLapSession {
    SyntheticCircuit circuit{1000};
    GpsSampleTablePtr gps;
    std::vector<TrackSegment> segments;

    MergedLapSession()
    {
        // 100 km/h from 10 m past the line: the split line at 250 m is passed at about 8.6 s and 44.6 s.
        Drive drive(circuit, 10, 10);
        // 80 s at 27.8 m/s is about 2220 m. The drive ends just short of a third pass of the split
        // line at 2250 m.
        drive.run(80, 100);
        gps = quintrel::testing::toTable(drive.samples());
        segments.push_back({"s1", 1, circuit.splitLineAt(250)});
    }
};

} // namespace

TEST(SectorIntegrity, MergedLapsCrossASplitLineTwice)
{
    const MergedLapSession s;
    // Lap 1 spans both passes. Lap 2 starts after the last row at 80 s, so it is reported with no
    // crossings and no distance. The out lap is left out of the result.
    const std::vector<SessionLapSummary> laps{integrityLap(0, 0, 100, SessionLapType::out), integrityLap(1, 100, 75000), integrityLap(2, 90000, 100000)};
    const auto result = analyzeLapSectorCompleteness(s.gps->rows(), laps, s.segments, s.circuit.startFinishLine(14));
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].lap, 1);
    EXPECT_EQ(result[0].maxSplitLineCrossings, 2);
    ASSERT_TRUE(result[0].crossedExtendedLineAtMetres);
    EXPECT_LT(*result[0].crossedExtendedLineAtMetres, 0.5);
    EXPECT_EQ(result[1], (LapSectorCompleteness{2, 0, std::nullopt}));

    // Two passes within 20 s count once.
    const auto quick = analyzeLapSectorCompleteness(s.gps->rows(), {integrityLap(1, 100, 30000)}, s.segments, s.circuit.startFinishLine(14));
    EXPECT_EQ(quick[0].maxSplitLineCrossings, 1);
    // Without segments there is no split line to count, so no lap is reported at all.
    EXPECT_TRUE(analyzeLapSectorCompleteness(s.gps->rows(), laps, {}, s.circuit.startFinishLine(14)).empty());
}

TEST(SectorIntegrity, WarnsWithTheLineWidth)
{
    struct Case {
        std::optional<QString> layout;
        Json logged;
    };
    const Case cases[] = {{QStringLiteral("layout"), "layout"}, {std::nullopt, nullptr}};
    for (const Case &c : cases) {
        FakeTime time;
        DiagnosticLog log{time};
        DiagnosticLog::ScopedInstance current{log};
        installAppLogging();
        const MergedLapSession s;
        // Only this call may log, as its lap holds both passes. The next one ends at 30 s, before
        // the second pass, and must stay silent.
        logMissedStartFinishCrossings({"session", "track", c.layout, "import"}, s.gps->rows(), {integrityLap(1, 100, 75000)},
                                      s.segments, s.circuit.startFinishLine(14));
        logMissedStartFinishCrossings({"session", "track", c.layout, "import"}, s.gps->rows(), {integrityLap(1, 100, 30000)},
                                      s.segments, s.circuit.startFinishLine(14));
        const auto entries = log.visibleEntriesSnapshot();
        // Done before the first ASSERT, which leaves the test on failure and would otherwise keep
        // the logging installed after log is gone.
        uninstallAppLogging();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].scope, QStringLiteral("sector_integrity"));
        const Json &fields = *entries[0].fields;
        EXPECT_EQ(fields["trigger"], "import");
        // A track without layouts logs no layout, not an empty one.
        EXPECT_EQ(fields["layoutId"], c.logged);
        EXPECT_EQ(fields["lap"], 1);
        EXPECT_EQ(fields["lapDurationMs"], 74900);
        EXPECT_EQ(fields["maxSplitLineCrossings"], 2);
        // Half of the 14 m passed to startFinishLine.
        EXPECT_EQ(fields["lineHalfWidthMetres"], 7.0);
        EXPECT_TRUE(fields.contains("crossedExtendedLineAtMetres"));
    }
}
