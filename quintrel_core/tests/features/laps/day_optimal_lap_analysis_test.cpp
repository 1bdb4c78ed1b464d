/*
 * Exercises the optimal lap of a whole day: sessions are cut into sections by shared split lines,
 * and the fastest sections found across them are joined into one result. A run is advanced in
 * steps until it reports that it has finished, and its result can be read only after that. Other
 * tests hand in ready-made traces, bring about the reasons for an unavailable day, and check the
 * scope key, fingerprint and cache that decide whether a stored analysis still applies.
 */
#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/laps/domain/session_sector_analysis.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace quintrel;
using namespace std::chrono_literals;
using quintrel::testing::LoopSession;

namespace {

// Leaves the coaching traces unset, so the run builds them itself unless a test fills them in.
DayOptimalSessionInput input(const QString &key, const LoopSession &s)
{
    DayOptimalSessionInput in;
    in.sessionKey = key;
    in.laps = s.laps;
    in.gps = s.gps;
    return in;
}

} // namespace

TEST(DayOptimalLap, JoinsSectionsAcrossTheDaysSessionsInSteps)
{
    // Each afternoon lap is quicker in one corner (76 against 70) and slower in the other three
    // (64). The best whole lap is therefore a morning one, while the afternoon can still win a
    // section.
    const LoopSession morning({{70, 70, 70, 70}, {70, 68, 70, 70}});
    const LoopSession afternoon({{76, 64, 64, 64}, {64, 64, 76, 64}});
    // The lines come from the morning session alone and are then applied to both. Two lines cut a
    // lap into three sections.
    const auto lines = analyzeSessionSectors(CoastProfile(), nullptr, std::nullopt, *morning.gps, morning.laps, nullptr, VehicleType::car).splitLines;
    ASSERT_EQ(lines.size(), 2u);

    FakeTime time;
    auto run = DayOptimalLapAnalyzer().analysisRun("fp", lines, {input("am", morning), input("pm", afternoon)});
    // Reading the result before the run has finished throws.
    EXPECT_THROW(run.result(), std::logic_error);
    int steps = 0;
    // A zero time budget limits each call to one step. The finishing call returns true and is not
    // counted by the loop, hence the one added below: seven unfinished calls plus the last make
    // eight.
    while (!run.advance(0ms, time))
        ++steps;
    // Two sessions, the sections, four laps, then the result.
    EXPECT_EQ(steps + 1, 2 + 1 + 4 + 1);
    const auto &day = run.result();
    ASSERT_TRUE(day.optimal.isAvailable);
    EXPECT_EQ(day.referenceSessionKey, "am");
    EXPECT_EQ(day.optimal.bestLapNumber, 1);
    EXPECT_EQ(day.optimal.sectionCount(), 3);
    EXPECT_TRUE(day.optimal.sectorsAreEstimated);
    EXPECT_GT(day.optimal.potentialGainSeconds, 0);
    EXPECT_EQ(day.contributingSessionKeys.front(), "am");
    EXPECT_NE(std::find(day.contributingSessionKeys.begin(), day.contributingSessionKeys.end(), "pm"), day.contributingSessionKeys.end());
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(day.sectionSourceWindows[k]);
        EXPECT_LT(day.sectionSourceWindows[k]->startMs, day.sectionSourceWindows[k]->endMs);
        // Two sessions of two laps give four candidates for a section, with the fastest at the
        // front.
        EXPECT_EQ(day.sectionCandidates[k].size(), 4u);
        EXPECT_EQ(day.sectionCandidates[k].front().sectionTime, *day.optimal.sections[k].fastestTime);
        const auto source = day.sourceForSection(k);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->second, day.sectionSessionKeys[k]);
    }
    // The first section begins where its lap begins. Whichever session wins it, the first lap is
    // expected to be the source: the morning's starts at 0, and the afternoon's has the 76 in the
    // first corner.
    EXPECT_EQ(day.sectionSourceWindows[0]->startMs, day.sectionSourceWindows[0]->sessionKey == "am" ? 0 : afternoon.laps[0].startedAtMs);
    // Valid sections are 0 to 2; an index past the end gives no source instead of failing.
    EXPECT_FALSE(day.sourceForSection(3));
    EXPECT_EQ(day.sessionsFingerprint, "fp");
}

// Traces a session already has stand in for the ones the run would build: the same traces
// give the same day, and the run reads no others (none leave the session out).
TEST(DayOptimalLap, ASessionsOwnCoachingTracesStandInForBuildingThem)
{
    const LoopSession morning({{70, 70, 70, 70}, {70, 68, 70, 70}});
    const LoopSession afternoon({{76, 64, 64, 64}, {64, 64, 76, 64}});
    const auto lines = analyzeSessionSectors(CoastProfile(), nullptr, std::nullopt, *morning.gps, morning.laps, nullptr, VehicleType::car).splitLines;
    FakeTime time;
    const auto dayWith = [&](std::shared_ptr<const RecordedCoachingLapTraces> morningTraces) {
        auto am = input("am", morning);
        am.coachingTraces = std::move(morningTraces);
        auto run = DayOptimalLapAnalyzer().analysisRun("fp", lines, {am, input("pm", afternoon)});
        // The body is empty because advancing does the work.
        while (!run.advance(1000ms, time)) {
        }
        return run.result();
    };
    const auto built = dayWith(nullptr);
    ASSERT_TRUE(built.optimal.isAvailable);
    const auto own = std::make_shared<const RecordedCoachingLapTraces>(RecordedCoachingLapTraceBuilder().build(
        CoastProfile(), *morning.gps, QList<SessionLapSummary>(morning.laps.begin(), morning.laps.end()), nullptr, {}));
    EXPECT_EQ(dayWith(own), built);
    // An empty set of traces is not the same as a null pointer: null makes the run build them,
    // while empty counts as the session's own answer and drops it from the day.
    const auto withoutMorning = dayWith(std::make_shared<const RecordedCoachingLapTraces>());
    EXPECT_EQ(std::count(withoutMorning.contributingSessionKeys.begin(), withoutMorning.contributingSessionKeys.end(), "am"), 0);
    EXPECT_NE(withoutMorning, built);
}

TEST(DayOptimalLap, UnavailableDays)
{
    FakeTime time;
    const LoopSession one({{70, 70, 70, 70}});
    // One call with a 1000 ms budget has to complete the run, otherwise reading the result would
    // throw.
    auto finish = [&](std::vector<TrackSectorSplitLine> lines, std::vector<DayOptimalSessionInput> inputs) {
        auto run = DayOptimalLapAnalyzer().analysisRun("fp", std::move(lines), std::move(inputs));
        EXPECT_TRUE(run.advance(1000ms, time));
        return run.result();
    };
    // No lines are given here either, yet the shortage of laps is the reason reported, so it takes
    // precedence over the missing corner model.
    EXPECT_EQ(finish({}, {input("a", one)}).optimal.unavailableReason, OptimalLapUnavailableReason::insufficientLaps);
    EXPECT_EQ(finish({}, {}).optimal.unavailableReason, OptimalLapUnavailableReason::noGps);
    // A session needs two timed laps for traces at all.
    const LoopSession two({{70, 70, 70, 70}, {70, 70, 70, 70}});
    const auto noLines = finish({}, {input("a", one), input("b", two)});
    EXPECT_EQ(noLines.optimal.unavailableReason, OptimalLapUnavailableReason::noCornerModel);
    // The two counts differ here: the inner one holds the two laps of session b, while the day's
    // own stays at zero.
    EXPECT_EQ(noLines.optimal.usableLapCount, 2);
    EXPECT_EQ(noLines.usableLapCount, 0);
    // A line far away from the track is never crossed.
    const auto uncrossed = finish({{10, 10, 0, 14, std::nullopt}}, {input("b", two)});
    EXPECT_EQ(uncrossed.optimal.unavailableReason, OptimalLapUnavailableReason::noCornerModel);
}

TEST(DayOptimalLap, ScopeKeyFingerprintAndCache)
{
    const DayOptimalLapScope scope{"t1", std::nullopt, "c9", QDate(2025, 3, 5)};
    EXPECT_EQ(scope.cacheKey(), "day-optimal::t1::c9:2025-03-05");

    SessionRecordingSummary session;
    session.id = "s1";
    session.startedAt = QDateTime(QDate(2025, 3, 5), QTime(10, 0));
    session.stoppedAt = session.startedAt.addSecs(600);
    session.laps = {SessionLapSummary{1, 0, 60000, 60000, SessionLapType::timed, true, QList<int>{2}}};
    const QString before = dayOptimalSessionsFingerprint({session});
    // The lap's number, time, flag and list entry all go into the text, so a change to one of them
    // changes the fingerprint.
    EXPECT_TRUE(before.contains("1:60000:true:2"));
    // Saving the session is enough to change the fingerprint, even with the laps untouched.
    session.firebaseSavedAt = session.stoppedAt;
    EXPECT_NE(dayOptimalSessionsFingerprint({session}), before);

    InMemoryDayOptimalLapCache cache;
    // The analysis carries its own fingerprint, and a lookup has to name the same one to get it
    // back.
    const auto analysis = DayOptimalLapAnalysis::unavailable(OptimalLapUnavailableReason::insufficientLaps, "fp1", 1);
    cache.put("k0", analysis);
    EXPECT_EQ(cache.get("k0", "fp1"), analysis);
    EXPECT_FALSE(cache.get("k0", "fp2"));
    EXPECT_FALSE(cache.get("k0", "fp1")); // the stale entry was dropped
    // Nine puts, k0 to k8, push out only k0, the oldest, so the cache holds eight entries.
    for (int i = 0; i < 9; ++i)
        cache.put(QStringLiteral("k%1").arg(i), analysis);
    EXPECT_FALSE(cache.get("k0", "fp1"));
    EXPECT_TRUE(cache.get("k1", "fp1"));
    EXPECT_TRUE(cache.get("k8", "fp1"));
}
