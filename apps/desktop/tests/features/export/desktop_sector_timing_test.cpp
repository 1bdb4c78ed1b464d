/*
 * Checks two steps in turn: resolving a session's sector times from its GPS trace on a catalogue
 * track, and adding the all-time bests of earlier sessions to that result. SectorTimingLoop feeds
 * the first step with matching laps, GPS samples and catalogue. The second step runs through a
 * LiveSectorHistoryLoader over a fake history, with earlierBestTiming in place of real lap timing,
 * so the expected bests are known constants. The rule under test throughout is that a missing,
 * unfitting or incomplete history leaves the snapshot exactly as it was timed.
 */
#include "apps/desktop/features/export/desktop_sector_timing.h"

#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"
#include "quintrel_core/tests/support/gps_only_streams.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <set>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// Three laps round the four-corner loop, with the loop in the catalogue.
struct SectorTimingLoop {
    // One inner list per lap with four speeds in it. Lap two is quicker in its first value (75)
    // and lap three in its third (74), so no single lap is the fastest everywhere.
    LoopSession loop {{{70, 70, 70, 70}, {75, 66, 70, 70}, {70, 70, 74, 66}}};
    RuntimeTrackCatalog catalog;
    SessionRecordingSummary session;

    SectorTimingLoop()
    {
        TestTrack track;
        track.id = QStringLiteral("loop");
        track.name = QStringLiteral("Loop");
        // The catalogue id and the session's trackId below must both be "loop", as the session
        // refers to its track by id alone.
        catalog.replaceTracks({track});
        session = sampleSession();
        session.id = QStringLiteral("loop-session");
        session.trackId = QStringLiteral("loop");
        // The sample session's own laps are replaced, because the lap windows have to belong to
        // the loop's GPS trace.
        session.laps = QList<SessionLapSummary>(loop.laps.begin(), loop.laps.end());
    }
    // With withGps false the inputs stay at their defaults, which is the case of a session without
    // samples.
    SessionPlaybackDataPtr playback(bool withGps = true) const
    {
        SessionPlaybackData::Inputs in;
        if (withGps)
            in.gpsSamples = GpsSampleList::ofTable(loop.gps);
        return SessionPlaybackData::make(std::move(in));
    }
};

TEST(DesktopSectorTiming, TimesTheSectorsOfASessionRoundACatalogueTrack)
{
    // Has to exist before the call, since the log entry checked below is written while the timing
    // is resolved.
    LoggingTestScope logs;
    const SectorTimingLoop f;
    const auto timing = runTask(resolveDesktopSectorTimingSnapshot(
        QStringLiteral("desktop.video_export"), f.playback(), f.session, true, &f.catalog));
    EXPECT_FALSE(timing.failed);
    ASSERT_TRUE(timing.snapshot);
    EXPECT_EQ(timing.snapshot->sectorCount(), 3);
    EXPECT_EQ(timing.snapshot->laps().size(), 3u);
    // Two split lines cut a lap into three sectors; the start and finish line is not counted among
    // them.
    EXPECT_EQ(timing.splitLines.size(), 2u);
    EXPECT_EQ(timing.historyLines.size(), 2u);
    ASSERT_TRUE(timing.optimalLap);
    EXPECT_TRUE(timing.optimalLap->isAvailable);
    EXPECT_TRUE(findLogEntry(logs.entries(), QStringLiteral("Sector overlay timing resolved.")).has_value());

    // Asked without the optimal lap: the same timing, no analysis handed out.
    const auto plain = runTask(resolveDesktopSectorTimingSnapshot(
        QStringLiteral("desktop.video_export"), f.playback(), f.session, false, &f.catalog));
    EXPECT_FALSE(plain.optimalLap);
    EXPECT_EQ(plain.snapshot, timing.snapshot);

    const auto noGps = runTask(resolveDesktopSectorTimingSnapshot(
        QStringLiteral("desktop.video_export"), f.playback(false), f.session, true, &f.catalog));
    // Without GPS the answer equals a default resolution, so nothing is handed out even though the
    // optimal lap was asked for.
    EXPECT_EQ(noGps, DesktopSectorTimingResolution {});
}

TEST(DesktopSectorTiming, ALongSessionIsTimedOnAWorkerWithEveryLap)
{
    SectorTimingLoop f;
    // The fixture's trace holds three laps, so a third of its length is the average number of
    // samples in a lap.
    const int perLap = f.loop.gps->length() / 3;
    // The division rounds down, so one extra lap covers the remainder and the second is a margin
    // for laps with fewer samples. With a limit of 1000 and 300 samples a lap this gives 3 + 2 = 5
    // laps, about 1500 samples.
    const int laps = kDesktopSectorTimingInlineSamples / perLap + 2;
    std::vector<std::array<double, 4>> speeds;
    for (int lap = 0; lap < laps; ++lap)
        speeds.push_back({70.0 + lap % 3, 70, 70.0 + lap % 2, 68});
    f.loop = LoopSession(speeds);
    // Guards the premise of the test: a trace below the limit would pass the checks below without
    // being a long session at all.
    ASSERT_GE(f.loop.gps->length(), kDesktopSectorTimingInlineSamples);
    // The constructor copied the laps of the old three-lap loop, so they must be copied again
    // after the loop is replaced.
    f.session.laps = QList<SessionLapSummary>(f.loop.laps.begin(), f.loop.laps.end());

    const auto timing = runTask(resolveDesktopSectorTimingSnapshot(
        QStringLiteral("desktop.video_export"), f.playback(), f.session, true, &f.catalog));
    EXPECT_FALSE(timing.failed);
    ASSERT_TRUE(timing.snapshot);
    EXPECT_EQ(static_cast<int>(timing.snapshot->laps().size()), laps);
    ASSERT_TRUE(timing.optimalLap);
    EXPECT_TRUE(timing.optimalLap->isAvailable);
}

// Fixed in UTC, so that going back whole days does not depend on the time zone or clock changes of
// the machine.
const QDateTime kSectorWatchedStart(QDate(2024, 5, 10), QTime(12, 0), Qt::UTC);

// All sessions built here share car, track and layout and differ in id and start. A daysBefore of
// 2 starts on 8 May 2024 at 12:00 UTC, and 0 gives the watched session's own start.
SessionRecordingSummary sectorHistorySession(const char *id, int daysBefore)
{
    auto s = sampleSession();
    s.id = QString::fromUtf8(id);
    s.carId = QStringLiteral("car");
    s.trackId = QStringLiteral("T");
    s.layoutId = QStringLiteral("gp");
    s.startedAt = kSectorWatchedStart.addDays(-daysBefore);
    // A single timed lap of 60'000 ms, which is also the sum of the three sectors in kEarlierBest.
    s.laps = {SessionLapSummary {1, 0, 60'000, 60'000, SessionLapType::timed, false, std::nullopt}};
    return s;
}

// A history held in memory that can refuse to be listed and counts how often it was asked, which
// lets a test show that it was left alone.
class SectorHistoryFake final : public SectorHistoryRepository {
public:
    QList<SessionRecordingSummary> sessions;
    bool failListing = false;
    int listings = 0;

    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override
    {
        // Counted before the throw, so a refused listing is counted too.
        ++listings;
        if (failListing)
            throw SectorHistoryError("not confirmed complete");
        co_return QList<SessionRecordingSummary>(sessions);
    }
    // One sample is enough to make the list non-empty; its content has no effect, because
    // earlierBestTiming ignores the samples.
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override
    {
        GpsSampleTableBuilder b;
        b.add(GpsSampleRecord {.elapsedMs = 0});
        co_return b.build()->rows();
    }
};

// Microseconds: 10, 20 and 30 seconds.
const SectorMicrosList kEarlierBest {10'000'000, 20'000'000, 30'000'000};

// Every earlier lap timed at the same best sectors.
std::map<int, SectorBestMicros> earlierBestTiming(const GpsSampleList &, const std::set<int> &laps,
    const std::vector<TrackSectorSplitLine> &, const SessionRecordingSummary &)
{
    // The answer is keyed by the lap numbers asked for, so it has an entry for each of them and no
    // others.
    std::map<int, SectorBestMicros> out;
    for (int lap : laps)
        out[lap] = kEarlierBest;
    return out;
}

TEST(DesktopSectorTiming, AddsAllTimeReferencesOnlyFromACompleteFittingHistory)
{
    // The watched lap is one second slower than kEarlierBest in each of the three sectors, so a
    // reference taken from the history can be told from the session's own best.
    const SessionVideoSectorTimingSnapshot snapshot(
        3, {{1, {11'000'000, 21'000'000, 31'000'000}}}, {11'000'000, 21'000'000, 31'000'000}, {});
    const SessionRecordingSummary watched = sectorHistorySession("watched", 0);

    struct Case {
        const char *name;
        // Three sectors need two split lines, so 2 fits and both 1 and 0 do not.
        size_t lines;
        bool failListing;
        bool expectReferences;
    };
    for (const Case &c : {Case {"fitting", 2, false, true}, Case {"lines do not fit the sectors", 1, false, false},
             Case {"no lines", 0, false, false}, Case {"incomplete history", 2, true, false}}) {
        SCOPED_TRACE(c.name);
        LoggingTestScope logs;
        RuntimeTrackCatalog catalog;
        auto history = std::make_shared<SectorHistoryFake>();
        history->sessions = {sectorHistorySession("earlier", 2)};
        history->failListing = c.failListing;
        LiveSectorHistoryLoader loader(history, catalog, {}, earlierBestTiming);
        // Default lines will do, as just their number differs between the cases and the timing
        // function does not read them.
        const auto answered = runTask(withDesktopSectorHistory(loader, std::vector<TrackSectorSplitLine>(c.lines),
            QStringLiteral("desktop.video_export"), watched, snapshot));
        if (c.expectReferences) {
            EXPECT_EQ(answered, snapshot.withAllTimeReferences(kEarlierBest));
            EXPECT_TRUE(answered.allTimeHistoryComplete());
            EXPECT_TRUE(findLogEntry(logs.entries(), QStringLiteral("Sector all-time history resolved.")).has_value());
        } else {
            // A listing that throws ends here as well: the error does not reach the caller, who
            // gets the snapshot back unchanged.
            EXPECT_EQ(answered, snapshot);
        }
        // Lines that do not fit are turned down before the history is read, so the repository is
        // not even asked for its list.
        if (c.lines != 2) {
            EXPECT_EQ(history->listings, 0);
        }
    }
}

// Remembers the ids of the sessions whose GPS samples were read, in order, so the test can tell a
// skipped history from one that was read and then dropped.
class SectorHistoryStreams final : public testing::GpsOnlyStreams<> {
public:
    QStringList gpsLoads;
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override
    {
        gpsLoads.append(session.id);
        GpsSampleTableBuilder b;
        b.add(GpsSampleRecord {.elapsedMs = 0});
        co_return b.build()->rows();
    }
};

// A library list not yet confirmed complete gives no all-time record.
TEST(DesktopSectorTiming, TheLibrarysHistoryCountsOnlyOnceItsListIsConfirmedComplete)
{
    const SessionVideoSectorTimingSnapshot snapshot(3, {{1, {11'000'000, 21'000'000, 31'000'000}}}, {}, {});
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed);
        RuntimeTrackCatalog catalog;
        SectorHistoryStreams streams;
        // Built from three parts: a list of sessions, a check that the list is complete, and the
        // streams their samples are read from. The streams object is read again after the run, so
        // it is declared outside.
        auto sessions = std::make_shared<DesktopSectorHistorySessions>(
            []() -> QCoro::Task<QList<SessionRecordingSummary>> {
                co_return QList<SessionRecordingSummary> {sectorHistorySession("earlier", 2)};
            },
            [confirmed]() -> QCoro::Task<bool> { co_return confirmed; }, streams);
        LiveSectorHistoryLoader loader(sessions, catalog, {}, earlierBestTiming);
        const auto answered = runTask(withDesktopSectorHistory(loader, std::vector<TrackSectorSplitLine>(2),
            QStringLiteral("desktop.video_export"), sectorHistorySession("watched", 0), snapshot));
        EXPECT_EQ(answered, confirmed ? snapshot.withAllTimeReferences(kEarlierBest) : snapshot);
        // An unconfirmed list costs no GPS read. A confirmed one reads the earlier session once
        // and does not read the watched session.
        EXPECT_EQ(streams.gpsLoads, confirmed ? QStringList {QStringLiteral("earlier")} : QStringList {});
    }
}

// The video page times its sectors as exports do: with the bests of earlier sessions of the same
// car and layout once the library's history is complete, and as timed otherwise.
TEST(DesktopSectorTiming, ThePagesTimingTakesAllTimeBestsOnlyFromACompleteHistory)
{
    const SectorTimingLoop f;
    const QString scope = QStringLiteral("desktop_session_video");
    const auto timing = runTask(resolveDesktopSectorTimingSnapshot(scope, f.playback(), f.session, false, &f.catalog));
    ASSERT_TRUE(timing.snapshot);
    // Copied from the watched session so that track, car and layout agree; the id and a start two
    // days before are what make it an earlier one.
    SessionRecordingSummary earlier = f.session;
    earlier.id = QStringLiteral("earlier");
    earlier.startedAt = f.session.startedAt.addDays(-2);
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete);
        auto history = std::make_shared<SectorHistoryFake>();
        history->sessions = {earlier};
        history->failListing = !complete;
        LiveSectorHistoryLoader loader(history, f.catalog, {}, earlierBestTiming);
        const auto shown = runTask(desktopSectorTimingWithHistory(timing, scope, f.session, &loader));
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, complete ? timing.snapshot->withAllTimeReferences(kEarlierBest) : *timing.snapshot);
        // The flag tells a snapshot with a complete history from one shown as timed, so it has to
        // follow the case exactly.
        EXPECT_EQ(shown->allTimeHistoryComplete(), complete);
    }
    // A null loader is allowed and means that there is no history to add.
    EXPECT_EQ(runTask(desktopSectorTimingWithHistory(timing, scope, f.session, nullptr)), timing.snapshot);
    const auto noGps = runTask(resolveDesktopSectorTimingSnapshot(scope, f.playback(false), f.session, false, &f.catalog));
    auto history = std::make_shared<SectorHistoryFake>();
    LiveSectorHistoryLoader loader(history, f.catalog, {}, earlierBestTiming);
    // With no timing to extend there is nothing to show, and the zero listings below prove that
    // the history is not read for it.
    EXPECT_FALSE(runTask(desktopSectorTimingWithHistory(noGps, scope, f.session, &loader)));
    EXPECT_EQ(history->listings, 0);
}

} // namespace
} // namespace quintrel
