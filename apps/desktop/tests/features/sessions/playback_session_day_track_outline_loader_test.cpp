#include "apps/desktop/features/sessions/playback_session_day_track_outline_loader.h"

#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using namespace quintrel::testing;

SessionDayVenueGroup dayOf(std::vector<SessionRecordingSummary> sessions)
{
    SessionDayVenueGroup day;
    day.date = sessions.front().startedAt.date();
    day.trackId = sessions.front().trackId;
    day.sessions = std::move(sessions);
    return day;
}

TEST(PlaybackSessionDayTrackOutlineLoader, OutlinesTheDaysBestLapWithItsCornersAndFailsOnUnreadableSamples)
{
    LoggingTestScope scope;
    LoopSession loop{{{70, 70, 70, 70}, {76, 70, 70, 70}}};
    LapAnalysisStreams streams;
    // The day's best lap is in the second session.
    LoopSession slower{{{60, 60, 60, 60}}};
    streams.gps.insert(QStringLiteral("slow"), slower.gps->rows());
    streams.gps.insert(QStringLiteral("fast"), loop.gps->rows());
    TestTrack track = loopTrack();
    TrackNamedCorner hairpin;
    hairpin.name = QStringLiteral("Hairpin");
    track.namedCorners = {hairpin};
    bool catalogueFails = false;
    PlaybackSessionDayTrackOutlineLoader loader(streams, [&]() -> QCoro::Task<std::vector<TestTrack>> {
        if (catalogueFails)
            throw std::runtime_error("catalogue unreadable");
        co_return std::vector<TestTrack>{track};
    });
    const SessionDayVenueGroup day = dayOf({loopSummary(QStringLiteral("slow"), slower), loopSummary(QStringLiteral("fast"), loop)});

    const SessionDayTrackOutline outline = runTask(loader.load(day));
    EXPECT_GE(outline.outline.size(), 4u);
    EXPECT_EQ(outline.outline.front(), outline.outline.back()); // closed
    ASSERT_EQ(outline.namedCorners.size(), 1u);
    EXPECT_EQ(outline.namedCorners[0].name, "Hairpin");

    // No corner names is no failure.
    catalogueFails = true;
    EXPECT_TRUE(runTask(loader.load(day)).namedCorners.empty());
    EXPECT_TRUE(hasLogLine(scope, "Track catalogue unavailable; the day hero has no corner names."));

    // A day without timed laps reads nothing.
    SessionRecordingSummary untimed = loopSummary(QStringLiteral("fast"), loop);
    untimed.laps.clear();
    const int reads = streams.gpsReads;
    EXPECT_EQ(runTask(loader.load(dayOf({untimed}))), SessionDayTrackOutline{});
    EXPECT_EQ(streams.gpsReads, reads);

    streams.failures.insert(QStringLiteral("fast"), std::make_exception_ptr(std::runtime_error("gps.csv unreadable")));
    EXPECT_THROW(runTask(loader.load(day)), std::runtime_error);
}

} // namespace
} // namespace quintrel
