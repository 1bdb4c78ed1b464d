#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/laps/domain/sector_split_timing.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"
#include "quintrel_core/features/tracks/domain/track_corner_model.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel {
namespace {

// A corner from its entry to its exit, as shares of the lap length; the apex halfway.
struct CornerSpan {
    double entry;
    double exit;
};

TrackCornerModel cornersAt(const std::vector<CornerSpan> &spans, double lap)
{
    TrackCornerModel model;
    for (const CornerSpan &span : spans) {
        ModelCorner corner;
        corner.index = int(model.corners.size());
        corner.entryDistance = span.entry * lap;
        corner.exitDistance = span.exit * lap;
        corner.apexDistance = (corner.entryDistance + corner.exitDistance) / 2;
        model.corners.push_back(corner);
    }
    return model;
}

// The lines are cut in the middle of the straights chosen for a third and two thirds of the lap:
// the longest straight within a ninth of the lap of each target, else the nearest one; a straight
// over the lap start counts only when the last corner ends before the first begins.
TEST(SectorSplitLineCuts, TheLongestStraightNearEachThirdOrElseTheNearestOne)
{
    const testing::LoopSession session({{70, 70, 70, 70}, {72, 70, 70, 70}, {70, 70, 72, 70}});
    const auto traces = RecordedCoachingLapTraceBuilder().build(
        CoastProfile(), *session.gps, QList<SessionLapSummary>(session.laps.begin(), session.laps.end()), nullptr);
    ASSERT_EQ(traces.traces.size(), 3u);
    double lap = 0;
    const CoachingLapTrace *fastest = nullptr;
    for (const CoachingLapTrace &trace : traces.traces) {
        lap = std::max(lap, trace.lapLengthMetres());
        if (!fastest || trace.lapDuration < fastest->lapDuration)
            fastest = &trace;
    }
    ASSERT_GT(lap, 0);
    const auto fixes = lapTimingFixes(session.gps->rows(), fastest->lapNumber, session.laps);

    const struct {
        const char *name;
        std::vector<CornerSpan> corners;
        std::vector<double> cuts; // shares of the lap
    } cases[] = {
        // Straights 0.05-0.25 (long, mid 0.15: beyond a ninth of 1/3), 0.30-0.38 (short, mid 0.34)
        // and 0.40-0.95 (the longest, mid 0.675 near 2/3).
        {"the near straight, not a longer far one", {{0.0, 0.05}, {0.25, 0.30}, {0.38, 0.40}, {0.95, 0.99}}, {0.34, 0.675}},
        // Straights with middles at 0.10 and 0.90 only: none within a ninth of either third.
        {"the nearest straight, however short", {{0.0, 0.08}, {0.12, 0.88}, {0.92, 0.99}}, {0.10, 0.90}},
        // One straight: one line, two sectors.
        {"one straight", {{0.10, 0.30}, {0.40, 0.95}}, {0.35}},
        // The last corner ends past the lap start (at 0.02 of the next lap) after the first one
        // begins (0.01): no straight over the start, and the two corners leave one straight.
        {"no straight over the start when the last corner runs past it", {{0.01, 0.30}, {0.60, 1.02}}, {0.45}},
        // One corner whose exit lies after its entry: no straight at all.
        {"one corner", {{0.20, 0.50}}, {}},
        // One corner over the start, its exit (0.05 round the lap) before its entry: the straight
        // between them.
        {"one corner over the start", {{0.90, 1.05}}, {0.475}},
        {"no corners", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = estimateSectorSplitLinesForSession(session.gps->rows(), session.laps, cornersAt(c.corners, lap), traces);
        const auto expected = estimatedSectorSplitLines(c.cuts, fixes);
        ASSERT_EQ(lines.size(), c.cuts.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_DOUBLE_EQ(lines[i].latitude, expected[i].latitude) << "line " << i;
            EXPECT_DOUBLE_EQ(lines[i].longitude, expected[i].longitude) << "line " << i;
            EXPECT_DOUBLE_EQ(lines[i].bearingDegrees, expected[i].bearingDegrees) << "line " << i;
            EXPECT_EQ(lines[i].source, QStringLiteral("estimated"));
        }
    }
}

} // namespace
} // namespace quintrel
