/*
 * Checks how a day-optimal lap, put together from sections of several sessions, becomes a list of
 * video cuts, and what is shown beside it. A plan made from sections is resolved against the
 * loaded sessions into output windows and cuts; one that cannot be cut has to fail in the same way
 * in the advance query and in the resolver. Further tests cover the lap times and lost time of a
 * preparation, the sharing of channel loads, and the choice of the lap that deltas refer to.
 */
#include "quintrel_core/features/video_export/domain/day_optimal_export_timeline.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_preparation.h"
#include "quintrel_core/tests/features/video_export/day_optimal_fixtures.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;
using namespace std::chrono_literals;

// Shows the limit at the session's edges: there are only 2,500 ms before the section and 60,000 -
// 59,000 = 1,000 ms after it, so both margins shrink to what exists.
TEST(DayOptimalExportTimeline, OneSegmentIsWidenedByLeadInAndTrailOutWithinTheSession)
{
    // the section starts 2.5 s into the session and ends 1 s before its end
    const auto sessions = dayOptimalSessions({{"s1", 60'000, {{"/v/s1.mp4", 0, 60'000}}}});
    const auto plan = OptimalLapVideoPlan::fromSections({dayOptimalSection(1, "s1", 1, 2'500, 59'000)});

    const auto resolved = resolveDayOptimalCuts(nullptr, plan, sessions);
    EXPECT_EQ(resolved.leadInMs, 2'500);
    EXPECT_EQ(resolved.trailOutMs, 1'000);
    // A window holds the session, its start and end within that session, and its start in the
    // output. The section from 2,500 to 59,000 grows to 0 to 60,000.
    EXPECT_EQ(resolved.outputWindows, (QList<DayOptimalOutputWindow>{{"s1", 0, 60'000, 0}}));
    ASSERT_EQ(resolved.cuts.size(), 1);
    EXPECT_EQ(resolved.cuts[0].sourcePath, "/v/s1.mp4");
    EXPECT_EQ(resolved.cuts[0].sourceStartMs, 0);
    EXPECT_EQ(resolved.cuts[0].sourceEndMs, 60'000);
    EXPECT_EQ(resolved.cutSessionKeys, QStringList{"s1"});
    EXPECT_TRUE(resolved.joins.isEmpty());
    EXPECT_EQ(resolved.clipEndMs, 60'000);
    EXPECT_EQ(dayOptimalFailureReasonFor(plan, sessions), std::nullopt);
}

TEST(DayOptimalExportTimeline, SegmentsOfTwoSessionsFollowOneAnotherWithAJoin)
{
    const auto sessions = dayOptimalSessions(
        {{"s1", 120'000, {{"/v/s1.mp4", 0, 120'000}}}, {"s2", 120'000, {{"/v/s2.mp4", 0, 120'000}}}});
    const auto plan = OptimalLapVideoPlan::fromSections(
        {dayOptimalSection(1, "s1", 3, 20'000, 50'000), dayOptimalSection(2, "s2", 4, 70'000, 90'000)});

    const auto resolved = resolveDayOptimalCuts(nullptr, plan, sessions);
    // Both sessions have room to spare, so the full 4,000 ms is used at either end: 20,000 becomes
    // 16,000 and 90,000 becomes 94,000.
    EXPECT_EQ(resolved.leadInMs, 4'000);
    EXPECT_EQ(resolved.trailOutMs, 4'000);
    // Only the outer ends are widened, not the edges that meet at the join. The first window lasts
    // 50,000 - 16,000 = 34,000 ms, which is where the second begins in the output; its 24,000 ms
    // bring the clip to 58,000.
    EXPECT_EQ(resolved.outputWindows,
              (QList<DayOptimalOutputWindow>{{"s1", 16'000, 50'000, 0}, {"s2", 70'000, 94'000, 34'000}}));
    ASSERT_EQ(resolved.cuts.size(), 2);
    EXPECT_EQ(resolved.cuts[1].sourcePath, "/v/s2.mp4");
    EXPECT_EQ(resolved.cuts[1].outputStartMs, 34'000);
    EXPECT_EQ(resolved.cutSessionKeys, (QStringList{"s1", "s2"}));
    ASSERT_EQ(resolved.joins.size(), 1);
    EXPECT_EQ(resolved.clipEndMs, 58'000);

    // The stitched form must agree with the resolver, or the two would describe different videos
    // for one plan.
    const auto stitched = dayOptimalStitchedCutsFor(nullptr, plan, sessions);
    EXPECT_EQ(stitched.cuts, resolved.cuts);
    EXPECT_EQ(stitched.cutSessionKeys, resolved.cutSessionKeys);
}

// One section that cannot be cut makes the whole plan fail; the usable section of s1 in the first
// case does not save it.
TEST(DayOptimalExportTimeline, PlansThatCannotBeCutNameLapVideoUnavailable)
{
    LoggingTestScope logs;
    const auto sessions = dayOptimalSessions(
        {{"s1", 120'000, {{"/v/s1.mp4", 0, 120'000}}},
         {"gap", 120'000, {{"/v/g1.mp4", 0, 40'000}, {"/v/g2.mp4", 60'000, 120'000}}}});
    struct Case {
        const char *name;
        OptimalLapVideoPlan plan;
    };
    const Case cases[] = {
        {"session not loaded", OptimalLapVideoPlan::fromSections({dayOptimalSection(1, "s1", 1, 10'000, 20'000),
                                                                  dayOptimalSection(2, "absent", 2, 20'000, 30'000)})},
        {"footage with a gap", OptimalLapVideoPlan::fromSections({dayOptimalSection(1, "gap", 1, 30'000, 70'000)})},
        {"no session key", OptimalLapVideoPlan::fromSections({{.sectionIndex = 1, .lapNumber = 1, .startMs = 0, .endMs = 10}})},
        {"empty plan", OptimalLapVideoPlan::fromSections({})},
    };
    for (const auto &c : cases) {
        // The query returns the reason while the resolver throws, so a caller can ask first
        // without handling an exception.
        EXPECT_EQ(dayOptimalFailureReasonFor(c.plan, sessions), SessionVideoExportFailureReason::lapVideoUnavailable)
            << c.name;
        EXPECT_THROW(resolveDayOptimalCuts(nullptr, c.plan, sessions), SessionVideoExportFailure) << c.name;
    }
}

// Starts from a day that is filmed throughout and then adds substitutions to a copy, so the
// differences come from them.
TEST(DayOptimalVideoExportPreparation, HeadlineAndLostTimeFollowTheSubstitutions)
{
    DayOptimalVideoExportPreparation filmed;
    filmed.plan = OptimalLapVideoPlan::fromSections(
        {dayOptimalSection(1, "s1", 1, 0, 30'000), dayOptimalSection(2, "s2", 2, 30'000, 61'000)});
    // Equals the sum of the two sections, 30,000 + 31,000 ms, so nothing is lost and the lost time
    // is zero rather than unknown.
    filmed.dayOptimalLapTimeMs = 61'000;
    EXPECT_EQ(filmed.contributingSessionCount(), 2);
    EXPECT_EQ(filmed.videoOptimalComposite(), std::nullopt);
    ASSERT_TRUE(filmed.composite());
    EXPECT_EQ(filmed.composite()->headlineLapDurationMs(), 61'000);
    EXPECT_EQ(filmed.lostToUnfilmedSectors(), 0us);

    auto spliced = filmed;
    // The best lap of the day is now 800 ms faster than the 61,000 ms that can be shown on film.
    // The headline stays at the filmed time and the difference appears as lost time.
    spliced.dayOptimalLapTimeMs = 60'200;
    spliced.substitutions = {{.sectionIndex = 2, .sessionKey = "s3", .lapNumber = 5, .lostTime = 800ms}};
    ASSERT_TRUE(spliced.videoOptimalComposite());
    EXPECT_EQ(spliced.composite()->headlineLapDurationMs(), 61'000);
    EXPECT_EQ(spliced.lostToUnfilmedSectors(), 800ms);
    // One substitution with an unknown loss makes the total unknown. A sum of the known ones would
    // look complete while being too small.
    spliced.substitutions.append({.sectionIndex = 3, .sessionKey = "s3", .lapNumber = 6, .lostTime = std::nullopt});
    EXPECT_EQ(spliced.lostToUnfilmedSectors(), std::nullopt);

    // A failed preparation has no plan, so its values are empty or zero instead of raising an
    // error.
    const auto failed = DayOptimalVideoExportPreparation::failed(DayOptimalVideoExportIssue::planUnavailable, std::nullopt);
    EXPECT_EQ(failed.composite(), std::nullopt);
    EXPECT_EQ(failed.contributingSessionCount(), 0);
    EXPECT_EQ(failed.optimalLapTimeMs(), std::nullopt);
}

TEST(DayOptimalVideoExportPreparation, LostTimeIsShownInSecondsWithoutSign)
{
    EXPECT_EQ(formatDayOptimalLostTime(1234ms), "1.23s");
    EXPECT_EQ(formatDayOptimalLostTime(0ms), "0.00s");
    EXPECT_EQ(formatDayOptimalLostTime(-250ms), "0.25s");
    // Whole milliseconds, then rounded to hundredths.
    EXPECT_EQ(formatDayOptimalLostTime(1239ms), "1.24s");
    EXPECT_EQ(formatDayOptimalLostTime(1239'900us), "1.24s");
    // Cut to 12,345 ms first, which leaves exactly half a hundredth, and that is rounded up to
    // 12.35.
    EXPECT_EQ(formatDayOptimalLostTime(12'345'678us), "12.35s");
    // The sign is dropped before display, and 1.995 s carries over into the full seconds.
    EXPECT_EQ(formatDayOptimalLostTime(-1995ms), "2.00s");
}

// The key is the session: a pending load or a found result is held for it, while an empty result
// is let go so that a later request can try again.
TEST(DayOptimalExtraChannelLoader, PendingLoadsAreSharedAndEmptyOnesRetried)
{
    int calls = 0;
    // Each round of loads gets its own gate, which decides when the answer arrives and what it
    // contains.
    auto gate = std::make_shared<SharedPromise<SessionCanBusChannelData>>();
    DayOptimalExtraChannelLoader loader([&](SessionRecordingSummary) -> QCoro::Task<SessionCanBusChannelData> {
        ++calls;
        // The callback sees gate by reference, so it takes the future of the current one before
        // waiting. A later replacement of gate then does not affect a load already under way.
        const auto answer = gate->future();
        SessionCanBusChannelData data = co_await answer;
        co_return data;
    });
    SessionRecordingSummary summary;
    summary.id = "s1";

    // a load that finds nothing is forgotten
    auto empty = loader.load(summary);
    // Fulfilled only after load was called, so the empty answer reaches a load that was waiting
    // for it.
    gate->setValue(SessionCanBusChannelData{});
    EXPECT_TRUE(runTask(std::move(empty)).isEmpty());
    EXPECT_FALSE(loader.holds(summary));

    // two requests while the load is pending share it
    gate = std::make_shared<SharedPromise<SessionCanBusChannelData>>();
    auto first = loader.load(summary);
    auto second = loader.load(summary);
    // Held while still pending, which is what lets the second request join the first.
    EXPECT_TRUE(loader.holds(summary));
    SessionCanBusChannelData found;
    found.channelNames = {"oil_temp"};
    gate->setValue(found);
    EXPECT_EQ(runTask(std::move(first)).channelNames, QStringList{"oil_temp"});
    EXPECT_EQ(runTask(std::move(second)).channelNames, QStringList{"oil_temp"});
    // One call for the empty load and one for the two shared requests; without sharing there would
    // be three.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(loader.holds(summary));
}

// A reference needs a lap, a session that is known, a lap of some length and GPS to build a
// profile from. Missing one of them gives no reference, not an error.
TEST(DayOptimalExportTimeline, DeltaReferenceIsTodaysBestLapWhereItCanBeProfiled)
{
    const LoopSession best({{70, 70, 70, 70}, {70, 68, 70, 70}});
    auto summary = exportSummary(600'000);
    summary.id = "s1";
    summary.laps = QList<SessionLapSummary>(best.laps.begin(), best.laps.end());
    // Starts and ends at 500,000 ms. The lap can be found by its number, 9, so it fails for its
    // length and not for being unknown.
    summary.laps.append(exportTimedLap(9, 500'000, 500'000)); // no length
    SessionPlaybackData::Inputs inputs;
    inputs.gpsSamples = best.gps->rows();
    DayOptimalExportSessions sessions;
    sessions.insert("s1", DayOptimalExportSession{summary, SessionPlaybackData::make(std::move(inputs))});

    const auto reference = dayOptimalDeltaReferenceFor(1, QString("s1"), sessions);
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->selection.kind, DeltaReferenceKind::todayBest);
    ASSERT_TRUE(reference->carriedOver);
    EXPECT_EQ(reference->carriedOver->lap.number, 1);
    // The reference brings its session along, so it can be used apart from the list of
    // contributors.
    EXPECT_EQ(reference->carriedOver->session->id, "s1");

    // the day-best session given apart from the contributors is used
    EXPECT_TRUE(dayOptimalDeltaReferenceFor(1, QString("elsewhere"), {}, *sessions.find("s1")));

    struct Case {
        const char *name;
        std::optional<int> lap;
        std::optional<QString> key;
    };
    // Each case spoils a single input of the call that worked above, so the empty result can be
    // put down to that input.
    for (const auto &c : {Case{"no key", 1, std::nullopt}, Case{"no lap", std::nullopt, "s1"},
                          Case{"session unknown", 1, "s9"}, Case{"lap unknown", 7, "s1"}, Case{"zero length", 9, "s1"}})
        EXPECT_EQ(dayOptimalDeltaReferenceFor(c.lap, c.key, sessions).has_value(), false) << c.name;

    // a session without GPS gives a profile without points
    const auto bare = dayOptimalSessions({{"s2", 600'000, {}}});
    auto bareSessions = bare;
    auto bareSummary = bare.find("s2")->summary;
    // Borrows the laps of s1 so that lap 1 exists and has a length; the missing GPS is then the
    // only reason for the empty result.
    bareSummary.laps = summary.laps;
    bareSessions.insert("s2", DayOptimalExportSession{bareSummary, bare.find("s2")->playbackData});
    EXPECT_FALSE(dayOptimalDeltaReferenceFor(1, QString("s2"), bareSessions));
}
