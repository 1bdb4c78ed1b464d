/*
 * Takes the day-optimal preparer through its whole path on in-memory data: picking a day's
 * sessions, analysing them, resolving a filmed plan, loading the plan's sessions and rebuilding a
 * queued export. PreparerRig holds the data and hands out preparers whose loaders read it back
 * through the rig, so a test can change the rig between two calls on one preparer. A loader
 * reports failure by throwing, and the tests keep that apart from a load that succeeds with
 * nothing in it. Coroutines are driven to their result by runTask.
 */
#include "quintrel_core/features/laps/domain/session_sector_analysis.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/video_export/data/day_optimal_video_export_preparer.h"
#include "quintrel_core/tests/features/video_export/day_optimal_fixtures.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace quintrel;
using namespace quintrel::testing;
using namespace std::chrono_literals;

namespace {

// Every reading moves the clock on by 4 ms, so a 6 ms slice holds a step or two.
class TickingClock final : public Clock {
public:
    // Reads the counter without moving it, so wall time advances only when something asks for
    // monotonic time.
    qint64 nowUtcMs() const override { return 1'700'000'000'000 + m_ms; }
    // The method is const, so the counter has to be mutable. A slice that starts on reading 4 next
    // sees 8 and then 12, that is 4 ms and then 8 ms elapsed, so it passes a 6 ms budget at the
    // second check.
    qint64 monotonicMs() const override { return m_ms += 4; }

private:
    mutable qint64 m_ms = 0;
};

// Sessions built here share track, layout, car and date, so a test moves one out of the scope by
// changing a single field. The session stops 600 s after its start, whatever its laps add up to.
SessionRecordingSummary daySession(const QString &key, QTime start = QTime(10, 0), std::vector<SessionLapSummary> laps = {})
{
    SessionRecordingSummary summary;
    summary.id = key;
    summary.localKey = key;
    summary.trackId = "t1";
    summary.layoutId = "full";
    summary.carId = "c1";
    summary.startedAt = QDateTime(QDate(2026, 5, 1), start, Qt::UTC);
    summary.stoppedAt = summary.startedAt.addSecs(600);
    summary.laps = QList<SessionLapSummary>(laps.begin(), laps.end());
    return summary;
}

struct PreparerRig {
    FakeTime timers;
    TickingClock clock;
    RuntimeTrackCatalog catalog;
    QList<SessionRecordingSummary> repository;
    QHash<QString, QList<SessionVideoSegment>> clips; // absent key: its links cannot be read
    // Lets a test tell a cached answer, which loads nothing, from a computed one.
    int streamLoads = 0;
    std::function<DayOptimalSessionStreams(const SessionRecordingSummary &)> streams = [](const SessionRecordingSummary &) {
        return DayOptimalSessionStreams{};
    };

    // The loaders capture this, so the rig must outlive the preparers it hands out and must stay
    // where it is. They look up repository, clips and streams when they are called, not when the
    // preparer is built.
    DayOptimalVideoExportPreparer preparer()
    {
        DayOptimalVideoExportPreparer::Sources sources;
        sources.loadSessions = [this]() -> QCoro::Task<QList<SessionRecordingSummary>> {
            const QList<SessionRecordingSummary> copy = repository; // co_return of a member would move it
            co_return copy;
        };
        sources.loadSessionStreams = [this](SessionRecordingSummary s) -> QCoro::Task<DayOptimalSessionStreams> {
            ++streamLoads;
            co_return streams(s);
        };
        sources.loadClips = [this](SessionRecordingSummary s) -> QCoro::Task<QList<SessionVideoSegment>> {
            // value() gives an empty list for an absent key, which would read as a session without
            // footage, so the missing key is checked first and turned into a failure.
            if (!clips.contains(s.storageKey()))
                throw std::runtime_error("video_links.json unreadable");
            co_return clips.value(s.storageKey());
        };
        sources.newExtraChannelLoader = [] {
            return std::make_shared<DayOptimalExtraChannelLoader>(
                [](SessionRecordingSummary) -> QCoro::Task<SessionCanBusChannelData> { co_return {}; });
        };
        return DayOptimalVideoExportPreparer(std::move(sources), catalog, clock, timers);
    }
};

// One clip running from 0 to endMs, so endMs alone decides whether a window is filmed. A clip to
// 60'000 covers a window of 5'000 to 35'000, while one to 10'000 does not.
QList<SessionVideoSegment> dayClips(const QString &key, qint64 endMs)
{
    const auto clips = exportRecording("group-" + key, "gopro", {{"/v/" + key + ".mp4", 0, endMs}});
    return QList<SessionVideoSegment>(clips.begin(), clips.end());
}

// Section 1 from s1; section 2's best pass is s2's, with s3's pass 100 ms slower behind it.
DayOptimalLapAnalysis twoSectionDay()
{
    DayOptimalLapAnalysis day;
    day.optimal.isAvailable = true;
    day.optimal.bestLapNumber = 4;
    for (int i = 1; i <= 2; ++i)
        day.optimal.sections.push_back({i, std::nullopt, std::nullopt, std::nullopt, 0});
    // The windows last 20'000 ms and 30'000 ms, so the day's lap takes 50'000 ms.
    day.sectionSourceWindows = {DayOptimalSectionSourceWindow{"s1", 4, 1000, 21'000},
                                DayOptimalSectionSourceWindow{"s2", 2, 5000, 35'000}};
    // The first section has no candidates, so only section 2 has another pass to fall back on. The
    // candidates stand fastest first, and each time matches its window: 35'000 - 5'000 is 30.0 s
    // and 38'100 - 8'000 is 30.1 s.
    day.sectionCandidates = {{},
                             {{{"s2", 2, 5000, 35'000}, 30'000'000us}, {{"s3", 6, 8000, 38'100}, 30'100'000us}}};
    day.contributingSessionKeys = {"s1", "s2"};
    day.referenceSessionKey = "s3"; // a candidate that contributes no section
    return day;
}

// A session's GPS rows and raw vehicle rows; notes the order the loads start in.
class DayStreamSource final : public SessionStreamSource {
public:
    GpsSampleList gps;
    TelemetrySampleList obd;
    bool obdFails = false;
    std::vector<QString> started;

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override
    {
        started.push_back("gps");
        // The member has to keep its rows, because the test loads from one source several times.
        const GpsSampleList copy = gps;
        co_return copy;
    }
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &) override
    {
        started.push_back("obd");
        if (obdFails)
            throw std::runtime_error("obd.csv unreadable");
        const TelemetrySampleList copy = obd;
        co_return copy;
    }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &) override { co_return {}; }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &) override { co_return {}; }
};

} // namespace

TEST(DayOptimalVideoExportPreparer, SessionStreamsProcessTheVehicleRowsForTheDayAnalysis)
{
    FakeTime time;
    RuntimeTrackCatalog catalog;
    DayStreamSource source;
    const LoopSession loop({{70, 70, 70, 70}});
    source.gps = loop.gps->rows();
    // One vehicle row read 300 ms after its value was captured by a host-clocked stream.
    ObdSampleTableBuilder vehicle;
    const SampleInstant at{1'700'000'000'000'000LL, true};
    // The capture lies 300'000 µs before the timestamp, so the row read at 10'000 ms belongs at
    // 9'700 ms.
    vehicle.add({.elapsedMs = 10'000, .timestamp = at, .rpm = 3000, .deviceCapturedAt = at.plusMicros(-300'000)});
    source.obd = vehicle.build()->rows();
    auto session = daySession("a");
    // The session has to list the obd stream with its capture clock, as the row itself does not
    // say which clock stamped it.
    SessionTelemetryStreamSummary stream;
    stream.streamId = "obd";
    stream.captureClock = SessionCaptureClock::host;
    session.telemetryStreams = {stream};
    session.coastProfile = CoastProfile({{1, {{-3, 400}}}});

    DayOptimalVideoExportPreparer::Sources sources;
    // Only this loader is set, because the test calls no other. The one fake serves as both clock
    // and timer source.
    sources.loadSessionStreams = DayOptimalVideoExportPreparer::sessionStreamsFrom(source, time, time);
    const DayOptimalVideoExportPreparer preparer(std::move(sources), catalog, time, time);
    std::vector<LogRecord> logs;
    // The sink holds a reference to a local vector, so it is cleared again right after the load
    // and does not outlast that vector.
    logbridge::setSinkForTesting([&logs](const LogRecord &r) { logs.push_back(r); });
    const DayOptimalSessionStreams streams = runTask(preparer.loadSessionStreams(session), &time);
    logbridge::setSinkForTesting({});

    EXPECT_EQ(source.started, (std::vector<QString>{"gps", "obd"}));
    ASSERT_TRUE(streams.gps);
    EXPECT_EQ(streams.gps->rows().size(), source.gps.size());
    ASSERT_TRUE(streams.obd);
    ASSERT_EQ(streams.obd->rows().size(), 1);
    EXPECT_EQ(streams.obd->rows()[0].elapsedMs(), 9'700); // re-timed to its capture
    EXPECT_EQ(streams.coast.decelBucketCountsBySpeedBin(), session.coastProfile.decelBucketCountsBySpeedBin());
    const auto alignment = std::find_if(logs.begin(), logs.end(),
                                        [](const LogRecord &r) { return r.scope == "session_obd_alignment"; });
    ASSERT_NE(alignment, logs.end());
    EXPECT_EQ(alignment->fields, (Json{{"surface", "day_optimal"}}));

    // A session without vehicle rows has no vehicle table; a failed vehicle read fails the load.
    source.obd = {};
    EXPECT_FALSE(runTask(preparer.loadSessionStreams(session), &time).obd);
    // The failure has to reach the caller as an exception. Streams with a null obd would look just
    // like the session without vehicle rows above.
    source.obdFails = true;
    EXPECT_THROW(runTask(preparer.loadSessionStreams(session), &time), std::runtime_error);
}

TEST(DayOptimalVideoExportPreparer, CandidatesAreTheDaysSessionsOfTheAnchorsScope)
{
    PreparerRig rig;
    const auto anchor = daySession("a");
    auto otherDay = daySession("x");
    otherDay.startedAt = otherDay.startedAt.addDays(1);
    auto otherCar = daySession("y");
    otherCar.carId = "c2";
    rig.repository = {otherDay, otherCar};
    // The repository does not hold the anchor, yet the anchor still comes back as a candidate. The
    // temporary preparer lives until the full expression ends, which is after runTask has
    // returned.
    EXPECT_EQ(runTask(rig.preparer().loadCandidates(anchor)), QList<SessionRecordingSummary>{anchor});

    const auto later = daySession("b", QTime(14, 0));
    rig.repository = {later, anchor, otherCar};
    // Now the repository does hold the anchor, and it must appear once instead of being added a
    // second time.
    EXPECT_EQ(runTask(rig.preparer().loadCandidates(anchor)), (QList<SessionRecordingSummary>{later, anchor}));
}

TEST(DayOptimalVideoExportPreparer, AnalysesAreCachedByScopeAndFingerprint)
{
    LoggingTestScope logs;
    PreparerRig rig;
    const auto preparer = rig.preparer();
    const auto anchor = daySession("a");
    const auto other = daySession("b", QTime(14, 0));
    // The key comes from the anchor's scope and the fingerprint is passed beside it, so an entry
    // answers only when both match.
    const QString key = DayOptimalLapScope::forSession(anchor, rig.catalog).cacheKey();
    InMemoryDayOptimalLapCache cache;
    // The reason insufficientLaps marks the stored entry. The computed answer further down has
    // noGps, so the two cannot be mistaken for each other.
    auto stored = DayOptimalLapAnalysis::unavailable(OptimalLapUnavailableReason::insufficientLaps, "fp", 1);
    cache.put(key, stored);
    const auto noLines = [](std::vector<DayOptimalSessionInput>) -> QCoro::Task<std::vector<TrackSectorSplitLine>> {
        co_return {};
    };

    // The fingerprint matches, so the stored entry is returned before any session's streams are
    // read.
    const auto hit = runTask(preparer.analyze(anchor, {}, cache, {anchor, other}, "fp", {}, noLines), &rig.timers, 1);
    EXPECT_EQ(hit, stored);
    EXPECT_EQ(rig.streamLoads, 0);

    // a changed fingerprint is a miss; a day without GPS is stored
    const auto miss = runTask(preparer.analyze(anchor, {}, cache, {anchor, other}, "fp2", {}, noLines), &rig.timers, 1);
    ASSERT_TRUE(miss);
    EXPECT_EQ(miss->optimal.unavailableReason, OptimalLapUnavailableReason::noGps);
    EXPECT_EQ(rig.streamLoads, 1); // the anchor's streams were given
    EXPECT_EQ(cache.get(key, "fp2"), miss);
}

TEST(DayOptimalVideoExportPreparer, AnalysisRunsInSlicesAndStopsWhenCancelled)
{
    LoggingTestScope logs;
    PreparerRig rig;
    const LoopSession morning({{70, 70, 70, 70}, {70, 68, 70, 70}});
    const LoopSession afternoon({{76, 64, 64, 64}, {64, 64, 76, 64}});
    // The split lines come from analysing the morning session once and then serve both sessions of
    // the day.
    const auto lines =
        analyzeSessionSectors(CoastProfile(), nullptr, std::nullopt, *morning.gps, morning.laps, nullptr, VehicleType::car)
            .splitLines;
    const auto anchor = daySession("am", QTime(10, 0), morning.laps);
    const auto other = daySession("pm", QTime(14, 0), afternoon.laps);
    // Ignores which session is asked for. That works because the anchor's streams are handed to
    // analyze directly, so only the afternoon session goes through this loader.
    rig.streams = [&](const SessionRecordingSummary &) { return DayOptimalSessionStreams{{}, afternoon.gps, nullptr}; };
    const auto preparer = rig.preparer();
    const auto splitLines = [&](std::vector<DayOptimalSessionInput>) -> QCoro::Task<std::vector<TrackSectorSplitLine>> {
        co_return lines;
    };
    const QString key = DayOptimalLapScope::forSession(anchor, rig.catalog).cacheKey();
    const DayOptimalSessionStreams anchorStreams{{}, morning.gps, nullptr};

    // cancelAfter is the number of polls that answer false before the first true: 0 stops at the
    // first poll, 1 at the second, 2 at the third. Each stop must give no result and leave the
    // cache empty, since a partial analysis stored under this fingerprint would later be served as
    // a complete one.
    for (int cancelAfter : {0, 1, 2}) {
        InMemoryDayOptimalLapCache cache;
        int polls = 0;
        const auto cancelled = [&] { return ++polls > cancelAfter; };
        const auto result =
            runTask(preparer.analyze(anchor, anchorStreams, cache, {anchor, other}, "fp", cancelled, splitLines), &rig.timers, 1);
        EXPECT_EQ(result, std::nullopt) << cancelAfter;
        EXPECT_EQ(cache.get(key, "fp"), std::nullopt) << cancelAfter;
    }

    InMemoryDayOptimalLapCache cache;
    int polls = 0;
    // The incremented count is never below 0, so this counts the polls without ever cancelling.
    const auto counted = [&] { return ++polls < 0; };
    const auto analysis =
        runTask(preparer.analyze(anchor, anchorStreams, cache, {anchor, other}, "fp", counted, splitLines), &rig.timers, 1);
    ASSERT_TRUE(analysis);
    EXPECT_TRUE(analysis->optimal.isAvailable);
    // More than two polls also shows that cancelAfter = 2 above really has a third poll to stop
    // at.
    EXPECT_GT(polls, 2); // one poll after the loads, then one between every two slices
    EXPECT_EQ(cache.get(key, "fp"), analysis);

    // missing only a corner model: answered, not stored
    InMemoryDayOptimalLapCache transientCache;
    // GPS is present here and only the split lines are missing. Those may be there on a later
    // call, and a stored answer would keep hiding them for as long as the fingerprint stays the
    // same.
    const auto none = [](std::vector<DayOptimalSessionInput>) -> QCoro::Task<std::vector<TrackSectorSplitLine>> {
        co_return {};
    };
    const auto transient =
        runTask(preparer.analyze(anchor, anchorStreams, transientCache, {anchor, other}, "fp", {}, none), &rig.timers, 1);
    ASSERT_TRUE(transient);
    EXPECT_TRUE(isTransientDayOptimalAnalysis(*transient));
    EXPECT_EQ(transientCache.get(key, "fp"), std::nullopt);
}

TEST(DayOptimalVideoExportPreparer, UnfilmedBestPassesAreSplicedButUnreadSessionsKeptAsFilmed)
{
    LoggingTestScope logs;
    PreparerRig rig;
    const auto anchor = daySession("s1");
    rig.repository = {daySession("s2"), daySession("s3")};
    rig.clips = {{"s1", dayClips("s1", 60'000)}, {"s3", dayClips("s3", 60'000)}};
    const auto preparer = rig.preparer();

    // s2's links cannot be read: its pass stays
    const auto unread = runTask(preparer.resolvePlan(twoSectionDay(), anchor, {}));
    ASSERT_TRUE(unread.planned);
    // Unreadable links do not prove that footage is missing, so the faster pass is not given up
    // for s3's slower one.
    EXPECT_TRUE(unread.planned->substitutions.isEmpty());
    EXPECT_EQ(unread.planned->plan.sessionKeys(), (QStringList{"s1", "s2"}));
    ASSERT_EQ(unread.summariesByKey.size(), 3u);
    EXPECT_EQ(unread.summariesByKey[1].first, "s2");
    EXPECT_TRUE(findLogEntry(logs.entries(), "Could not read a day session's video links"));

    // s2 has no footage: s3's pass stands in, 100 ms slower
    rig.clips.insert("s2", {});
    const auto spliced = runTask(preparer.resolvePlan(twoSectionDay(), anchor, {}));

    ASSERT_TRUE(spliced.planned);
    ASSERT_EQ(spliced.planned->substitutions.size(), 1);
    // The record names what was replaced, not what replaced it: section 2, session s2, lap 2. The
    // loss is 30'100'000 - 30'000'000 µs, which is 100 ms.
    EXPECT_EQ(spliced.planned->substitutions[0], (DayOptimalVideoSubstitution{2, "s2", 2, 100ms}));
    EXPECT_EQ(spliced.planned->plan.sessionKeys(), (QStringList{"s1", "s3"}));
    const auto entry = findLogEntry(logs.entries(), "Day optimal is not fully filmed");
    ASSERT_TRUE(entry);
    // The field holds the section's index, not a count: one section was replaced, yet the value is
    // 2.
    EXPECT_EQ(logField(*entry, "sections"), "2");
    EXPECT_EQ(logField(*entry, "lostMs"), 100);
}

TEST(DayOptimalVideoExportPreparer, PreparationLoadsThePlansSessionsAndNamesItsIssues)
{
    LoggingTestScope logs;
    PreparerRig rig;
    const auto anchor = daySession("s1");
    rig.repository = {daySession("s2"), daySession("s3")};
    // s2 is filmed this time, so no pass needs replacing and s3 takes part only as the reference
    // session.
    rig.clips = {{"s1", dayClips("s1", 60'000)}, {"s2", dayClips("s2", 60'000)}};
    const auto preparer = rig.preparer();
    const auto anchorPlayback = exportPlayback(exportRecording("group-s1", "gopro", {{"/v/s1.mp4", 0, 60'000}}));
    QStringList loaded;
    const auto loadSession = [&](SessionRecordingSummary s) -> QCoro::Task<DayOptimalExportSession> {
        // Records each request, so the list shows which sessions were loaded and in what order.
        loaded.append(s.storageKey());
        const auto clips = rig.clips.value(s.storageKey());
        co_return DayOptimalExportSession{s, exportPlayback(std::vector<SessionVideoSegment>(clips.begin(), clips.end()))};
    };

    const auto prepared = runTask(preparer.prepare(twoSectionDay(), anchor, anchorPlayback, {}, loadSession));
    EXPECT_EQ(prepared.issue, std::nullopt);
    ASSERT_TRUE(prepared.plan);
    EXPECT_EQ(loaded, (QStringList{"s2", "s3"})); // the anchor is not reloaded; s3 holds the day's best lap
    EXPECT_EQ(prepared.sessions.find("s1")->playbackData, anchorPlayback);
    ASSERT_TRUE(prepared.dayBestSession);
    EXPECT_EQ(prepared.dayBestSession->summary.id, "s3");
    // 20'000 ms from s1 plus 30'000 ms from s2.
    EXPECT_EQ(prepared.dayOptimalLapTimeMs, 50'000);
    // s3 is loaded too but gives no section, so it does not count.
    EXPECT_EQ(prepared.contributingSessionCount(), 2);
    EXPECT_TRUE(prepared.sessionStartTimes.contains("s3"));
    EXPECT_TRUE(prepared.extraChannelLoader);

    auto incomplete = twoSectionDay();
    incomplete.optimal.isAvailable = false;
    EXPECT_EQ(runTask(preparer.prepare(incomplete, anchor, anchorPlayback, {}, loadSession)).issue,
              DayOptimalVideoExportIssue::analysisUnavailable);

    const auto failing = [&](SessionRecordingSummary s) -> QCoro::Task<DayOptimalExportSession> {
        if (s.storageKey() == "s2")
            throw std::runtime_error("samples unreadable");
        co_return DayOptimalExportSession{s, exportPlayback({})};
    };
    // One contributor that fails to load fails the whole preparation. The result carries the issue
    // and neither plan nor sessions, so a caller cannot go on to compose a lap with a gap in it.
    const auto failed = runTask(preparer.prepare(twoSectionDay(), anchor, anchorPlayback, {}, failing));
    EXPECT_EQ(failed.issue, DayOptimalVideoExportIssue::footageUnavailable);
    EXPECT_FALSE(failed.plan);
    EXPECT_TRUE(failed.sessions.isEmpty());
    ASSERT_FALSE(logs.backend->events.empty());
    EXPECT_EQ(logs.backend->events.back().first, "day_optimal_contributor_load_failed");

    // contributors whose footage does not reach the windows
    rig.clips.insert("s2", dayClips("s2", 10'000));
    EXPECT_EQ(runTask(preparer.prepare(twoSectionDay(), anchor, anchorPlayback, {}, loadSession)).issue,
              DayOptimalVideoExportIssue::footageUnavailable);
}

TEST(DayOptimalVideoExportPreparer, QueuedDayOptimalBlocksAreRebuiltFromTheirSegments)
{
    LoggingTestScope logs;
    const auto anchor = daySession("s1");
    const auto anchorPlayback = exportPlayback({});
    const QList<SessionRecordingSummary> all{anchor, daySession("s2"), daySession("s3")};
    DayOptimalExportDescriptorData descriptor;
    descriptor.lapTimeMs = 90'000;
    // Each segment lasts 30'000 ms, and they sit at 0, 30'000 and 60'000 on the lap, which fills
    // the 90'000 ms of lapTimeMs. s2 appears twice so that the test can show it is loaded just
    // once.
    descriptor.segments = {{"s2", "s2", 3, 10'000, 40'000, 0, 1, 1},
                           {"s1", "s1", 4, 50'000, 80'000, 30'000, 2, 2},
                           {"s2", "s2", 5, 90'000, 120'000, 60'000, 3, 3}};
    // s3 owns no segment. It is needed only for the day's best lap, which is why the export
    // survives when it fails to load.
    descriptor.dayBestLapSessionKey = "s3";
    descriptor.dayBestLapNumber = 7;
    descriptor.dayBestLapDurationMs = 88'000;
    QList<std::pair<QString, bool>> loads;
    bool dayBestFails = false;
    const auto load = [&](SessionRecordingSummary s, bool extra) -> QCoro::Task<DayOptimalExportSession> {
        loads.append({s.storageKey(), extra});
        if (dayBestFails && s.storageKey() == "s3")
            throw std::runtime_error("samples unreadable");
        co_return DayOptimalExportSession{s, exportPlayback({})};
    };

    const auto rebuilt = runTask(hydrateDayOptimal(anchorPlayback, anchor, descriptor, true, all, load));
    ASSERT_TRUE(rebuilt);
    // s2 once, with extra channels; the day-best session without; the anchor not at all
    EXPECT_EQ(loads, (QList<std::pair<QString, bool>>{{"s2", true}, {"s3", false}}));
    EXPECT_EQ(rebuilt->sessions.find("s1")->playbackData, anchorPlayback);
    EXPECT_EQ(rebuilt->plan.segments().size(), 3);
    EXPECT_EQ(rebuilt->plan.segments()[1], (OptimalLapVideoSegment{4, "s1", 50'000, 80'000, 30'000, 2, 2}));
    // A rebuilt plan has segments but no sections, so the footage lookup finds nothing even at
    // 1'000 ms, a time inside the first segment's 0 to 30'000.
    EXPECT_TRUE(rebuilt->plan.sections().isEmpty());
    EXPECT_EQ(rebuilt->plan.lapDurationMs(), 90'000);
    EXPECT_EQ(rebuilt->plan.footageAtLapElapsedMs(1'000), std::nullopt);
    ASSERT_TRUE(rebuilt->dayBestSession);
    EXPECT_EQ(rebuilt->dayBestSession->summary.id, "s3");
    EXPECT_EQ(rebuilt->dayBestLapNumber, 7);
    EXPECT_EQ(rebuilt->dayBestLapDurationMs, 88'000);

    // a day-best session that fails to load is left out
    dayBestFails = true;
    const auto withoutBest = runTask(hydrateDayOptimal(anchorPlayback, anchor, descriptor, true, all, load));
    ASSERT_TRUE(withoutBest);
    EXPECT_FALSE(withoutBest->dayBestSession);
    EXPECT_TRUE(findLogEntry(logs.entries(), "Could not load the day-best session"));

    // a contributing session that was deleted drops the export
    const auto dropped = runTask(hydrateDayOptimal(anchorPlayback, anchor, descriptor, true, {anchor}, load));
    EXPECT_EQ(dropped, std::nullopt);
    const auto entry = findLogEntry(logs.entries(), "Dropping persisted day-optimal export");
    ASSERT_TRUE(entry);
    EXPECT_EQ(logField(*entry, "session"), "s2");
}
