/*
 * Checks how an export target is described: a range of laps, a single lap, a stitched optimal lap
 * or the whole session. Lap ranges come either from a list of laps through spanning() or from
 * loose numbers through _validated(), and both yield nothing when the range does not run forward.
 * Targets are built by one factory per kind, and withStartWithIntroTitle() rebuilds a target with
 * another intro choice while resetting fields foreign to its kind.
 */
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/tests/support/session_laps.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::sessionLap;

TEST(SessionVideoExportLapRange, SpanningNeedsAForwardSpanOfTwoLaps)
{
    // The laps are passed out of order. The range runs from the earliest start (lap 3 at 1000) to
    // the end of the latest lap (lap 5 at 4000), and both ends go into the scope key marker.
    const auto range = SessionVideoExportLapRange::spanning(
        {sessionLap(4, 2000, 3000), sessionLap(3, 1000, 2000), sessionLap(5, 3000, 4000)});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->firstLapNumber(), 3);
    EXPECT_EQ(range->lastLapNumber(), 5);
    EXPECT_EQ(range->startedAtMs(), 1000);
    EXPECT_EQ(range->endedAtMs(), 4000);
    EXPECT_EQ(range->scopeKeyMarker(), QStringLiteral("laps-3-5@1000-4000|"));

    struct Case {
        const char *name;
        QList<SessionLapSummary> laps;
    };
    // Each case breaks one condition. In the third, lap 6 starts before lap 5, so the numbers
    // would run from 6 down to 5; in the last, one lap of zero length (2500 to 2500) spoils a
    // range whose outer ends are fine.
    for (const Case &c : {Case{"empty", {}}, Case{"single lap", {sessionLap(3, 1000, 2000)}},
                          Case{"earliest start has the higher number", {sessionLap(6, 1000, 2000), sessionLap(5, 2000, 3000)}},
                          Case{"one lap without span", {sessionLap(3, 1000, 2000), sessionLap(4, 2500, 2500), sessionLap(5, 3000, 4000)}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(SessionVideoExportLapRange::spanning(c.laps));
    }
}

TEST(SessionVideoExportLapRange, ValidatedRefusesMissingAndBackwardValues)
{
    EXPECT_TRUE(SessionVideoExportLapRange::_validated(1, 2, 0, 1));
    EXPECT_FALSE(SessionVideoExportLapRange::_validated(std::nullopt, 2, 0, 1));
    EXPECT_FALSE(SessionVideoExportLapRange::_validated(2, 2, 0, 1));
    EXPECT_FALSE(SessionVideoExportLapRange::_validated(1, 2, 5, 5));
    // 2^40 does not fit in 32 bits. Such a lap number has to be refused, not cut down to a smaller
    // one that might look valid.
    EXPECT_FALSE(SessionVideoExportLapRange::_validated(1, qint64(1) << 40, 0, 1));
    EXPECT_EQ(qHash(*SessionVideoExportLapRange::_validated(1, 2, 0, 1)),
              qHash(*SessionVideoExportLapRange::_validated(1, 2, 0, 1)));
}

TEST(SessionVideoExportTarget, WholeSessionTrimsOnlyWhenThereAreTimedLaps)
{
    // Lap 1 starts and ends at 5000, so it has no time of its own. With nothing timed to trim to,
    // the in and out laps stay included although false was asked for.
    const QList<SessionLapSummary> untimed{sessionLap(0, 0, 5000, SessionLapType::out), sessionLap(1, 5000, 5000)};
    EXPECT_TRUE(SessionVideoExportTarget::wholeSession(false, untimed).includeInAndOutLaps);
    const QList<SessionLapSummary> timed{sessionLap(0, 0, 5000, SessionLapType::out), sessionLap(1, 5000, 9000),
                                         sessionLap(2, 9000, 14000), sessionLap(3, 14000, 16000, SessionLapType::inLap)};
    const SessionVideoExportTarget trimmed = SessionVideoExportTarget::wholeSession(false, timed, true);
    EXPECT_FALSE(trimmed.includeInAndOutLaps);
    EXPECT_EQ(trimmed.startWithIntroTitle, true);
    // The window runs from the start of lap 1 to the end of lap 2, leaving out the out lap (0 to
    // 5000) and the in lap (14000 to 16000).
    EXPECT_EQ(timedLapsExportWindow(timed), (std::pair<qint64, qint64>(5000, 14000)));
    EXPECT_FALSE(timedLapsExportWindow(untimed));
    EXPECT_EQ(SessionVideoExportLapRange::candidates(timed).size(), 2);
}

TEST(SessionVideoExportTarget, IntroChoiceIsReplacedKeepingOnlyTheFieldsOfTheKind)
{
    SessionVideoExportTarget stray = SessionVideoExportTarget::lap(sessionLap(4, 1000, 2000));
    // These fields do not belong to a single-lap target. They are set by hand to show that the
    // rebuild drops them and keeps the lap number and its duration of 2000 - 1000.
    stray.segments = {{1000, 2000, 4}};
    stray.leadInMs = 300;
    stray.includeInAndOutLaps = false;
    const SessionVideoExportTarget lap = stray.withStartWithIntroTitle(false);
    EXPECT_EQ(lap.lapNumber, 4);
    EXPECT_EQ(lap.lapDurationMs, 1000);
    EXPECT_TRUE(lap.segments.isEmpty());
    EXPECT_EQ(lap.leadInMs, 0);
    EXPECT_TRUE(lap.includeInAndOutLaps);
    EXPECT_EQ(lap.startWithIntroTitle, false);

    const SessionVideoExportTarget optimal = SessionVideoExportTarget::optimalLap({{0, 10, 1}, {20, 30, 2}}, 4000, 4000);
    EXPECT_EQ(optimal.withStartWithIntroTitle(true), SessionVideoExportTarget::optimalLap(optimal.segments, 4000, 4000, true));
    EXPECT_TRUE(optimal.isStitched());

    const auto range = *SessionVideoExportLapRange::_validated(2, 3, 100, 900);
    SessionVideoExportTarget ranged = SessionVideoExportTarget::lapRangeOf(range);
    // A lap range does not carry this choice, so the rebuild puts it back to true. The
    // whole-session target below does carry it and keeps its false.
    ranged.includeInAndOutLaps = false;
    EXPECT_TRUE(ranged.withStartWithIntroTitle(std::nullopt).includeInAndOutLaps);
    EXPECT_EQ(ranged.withStartWithIntroTitle(std::nullopt).lapRange, range);
    const SessionVideoExportTarget trimmed = SessionVideoExportTarget::wholeSession(false, {sessionLap(1, 0, 10)});
    EXPECT_FALSE(trimmed.withStartWithIntroTitle(true).includeInAndOutLaps);
}

} // namespace
} // namespace quintrel
