/*
 * Checks how a persisted export descriptor is turned back into a full prepare request. The fixture
 * starts with a descriptor that can be rebuilt and with in-memory sources for sessions, units,
 * linked clips and the default delta reference; a test changes some of that state and calls
 * hydrate(), which reads it afresh. An empty result means the export was dropped, and the log then
 * tells why. The last test passes the rebuilt request on to a real preparer to see where absent
 * footage is reported.
 */
#include "quintrel_core/features/video_export/data/default_video_export_request_hydrator.h"

#include "quintrel_core/features/video_export/data/default_video_export_preparer.h"

#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/fixed_time_zone.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// In-memory repository that ignores which session it is asked about: each one gets the same video
// file and the same fixes, while vehicle, heart rate and CAN bus data come back empty.
class HydratorExportSessions final : public VideoExportSessionRepository {
public:
    QList<SessionRecordingSummary> sessions;
    std::vector<GpsSampleRecord> gps;
    // The fallback footage when no clips are linked; reset it to leave a session without any
    // video.
    std::optional<QString> ownVideo = QStringLiteral("/sessions/own.mp4");

    // copies: a member named in co_return would be moved out
    QCoro::Task<QList<SessionRecordingSummary>> loadSessions() override
    {
        const QList<SessionRecordingSummary> copy = sessions;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> loadVideoFilePath(const SessionRecordingSummary &) override
    {
        const std::optional<QString> copy = ownVideo;
        co_return copy;
    }
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override { co_return playbackGpsRows(gps); }
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &) override { co_return {}; }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &) override { co_return {}; }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &) override { co_return {}; }
};

class HydratorFixedUnits final : public UnitPreferences {
public:
    QCoro::Task<SpeedUnit> loadSpeedUnit() override { co_return SpeedUnit::kmh; }
    QCoro::Task<PressureUnit> loadPressureUnit() override { co_return PressureUnit::kpa; }
    QCoro::Task<TemperatureUnit> loadTemperatureUnit() override { co_return TemperatureUnit::celsius; }
};

class DefaultVideoExportRequestHydratorTest : public ::testing::Test {
public: // the damage table below reaches into the fixture
    // Sets up the smallest descriptor that still hydrates. Its session id has to name a summary in
    // the repository and its layout payload has to decode, or the export is dropped; the damage
    // table breaks these one at a time.
    DefaultVideoExportRequestHydratorTest()
    {
        repository.sessions = {exportSummary(60'000)};
        descriptor.sessionId = QStringLiteral("session-1");
        descriptor.metadata.sessionId = descriptor.sessionId;
        descriptor.layoutPayload = encodeVideoLayoutDocument(SessionVideoLayoutDocument(QStringLiteral("layout-1")));
        descriptor.text.title = QStringLiteral("Lap 2");
        descriptor.destination = SessionVideoExportDestination::file;
    }
    // Runs the coroutine to its end. A test may call it repeatedly and change the fixture in
    // between, as the sources are asked again on each run.
    std::optional<VideoExportPrepareRequest> hydrate() { return runTask(hydrator.hydrate(descriptor)); }
    bool logged(const QString &message) { return findLogEntry(logs.entries(), message).has_value(); }

    LoggingTestScope logs;
    HydratorExportSessions repository;
    HydratorFixedUnits units;
    // Read through the lambda below when a hydration asks for it, so a test can set it after the
    // hydrator has been built.
    DeltaReferenceKind defaultKind = DeltaReferenceKind::sessionBest;
    QList<SessionVideoSegment> linkedClips;
    VideoExportRequestDescriptor descriptor;
    // Comes after the repository and the units because its initialiser takes both, and members are
    // built in declaration order.
    DefaultVideoExportRequestHydrator hydrator{{
        .sessions = repository,
        .defaultDeltaReference = [this]() -> QCoro::Task<DeltaReferenceKind> { co_return defaultKind; },
        .units = units,
        .videoSegments = [this](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> {
            const QList<SessionVideoSegment> copy = linkedClips;
            co_return copy;
        },
    }};
};

TEST_F(DefaultVideoExportRequestHydratorTest, RebuildsTheRequestFromTheDescriptorAndTheLinkedClips)
{
    const auto clips = exportRecording(QStringLiteral("g"), QStringLiteral("front"), {{QStringLiteral("/v/linked.mp4"), 0, 9'000}});
    linkedClips = QList<SessionVideoSegment>(clips.begin(), clips.end());
    const auto request = hydrate();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->session.id, QStringLiteral("session-1"));
    EXPECT_EQ(request->text.title, QStringLiteral("Lap 2"));
    EXPECT_EQ(request->layout->id, QStringLiteral("layout-1"));
    EXPECT_EQ(request->layoutPayload, descriptor.layoutPayload);
    // the linked clips name the footage even though the repository knows another file
    EXPECT_EQ(request->playbackData->videoFilePath(), QStringLiteral("/v/linked.mp4"));
    EXPECT_EQ(request->playbackData->videoSegments().size(), 1u);
    ASSERT_TRUE(request->deltaReference);
    EXPECT_EQ(request->deltaReference->selection.kind, DeltaReferenceKind::sessionBest);
    EXPECT_FALSE(request->deltaReference->carriedOver);

    // With no linked clips left, the repository's own file becomes the footage.
    linkedClips.clear();
    EXPECT_EQ(hydrate()->playbackData->videoFilePath(), QStringLiteral("/sessions/own.mp4"));
}

TEST_F(DefaultVideoExportRequestHydratorTest, DropsWhatCannotBeRebuiltWithItsWarning)
{
    // Each case breaks one thing in the fixture and names the warning that has to explain the
    // dropped export.
    struct Case {
        std::function<void(DefaultVideoExportRequestHydratorTest &)> damage;
        QString warning;
    };
    const Case cases[] = {
        {[](auto &t) { t.repository.sessions.clear(); }, QStringLiteral("Dropping persisted export: session no longer exists")},
        {[](auto &t) { t.descriptor.layoutPayload = Json::object(); },
         QStringLiteral("Dropping persisted export: layout could not be decoded")},
        {[](auto &t) { t.descriptor.layoutPayload = Json{{"schemaVersion", 1}, {"id", "x"}, {"widgets", 5}}; },
         QStringLiteral("Dropping persisted export: layout could not be decoded")},
        {[](auto &t) {
             // The descriptor's own session is still in the repository here, so it is the
             // segment's unknown session that causes the drop.
             DayOptimalExportDescriptorData day;
             day.segments = {{"gone-key", "gone", 1, 0, 10'000, 0, 1, 1}};
             t.descriptor.dayOptimal = day;
         },
         QStringLiteral("Dropping persisted day-optimal export: a contributing session no longer exists")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning.toStdString());
        // The damage is done to the fixture itself, so both parts are put back after each case;
        // otherwise the sessions cleared by the first case would make the later ones fail for the
        // wrong reason.
        const auto saved = std::make_pair(repository.sessions, descriptor);
        c.damage(*this);
        EXPECT_FALSE(hydrate());
        EXPECT_TRUE(logged(c.warning));
        repository.sessions = saved.first;
        descriptor = saved.second;
    }
}

// A default reference that cannot be rebuilt does not drop the export: the request keeps the
// chosen kind, carries no lap over, and a warning is logged.
TEST_F(DefaultVideoExportRequestHydratorTest, FallsBackToTheSessionsBestLapAndFindsNoCornersInTwoFixes)
{
    defaultKind = DeltaReferenceKind::leaderboardLap;
    descriptor.hasMapOverlay = true;
    // Two fixes 100 ms apart are too little track to find a corner in; with the map overlay on,
    // the marker list is then empty and the request still succeeds.
    repository.gps = {playbackFix(0, 48.0, 11.0, 80.0), playbackFix(100, 48.0001, 11.0, 80.0)};
    const auto request = hydrate();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->deltaReference->selection.kind, DeltaReferenceKind::leaderboardLap);
    EXPECT_FALSE(request->deltaReference->carriedOver);
    EXPECT_TRUE(logged(QStringLiteral("The pinned leaderboard lap could not be rebuilt")));
    EXPECT_TRUE(request->cornerMarkers.empty());

    // a today's-best default without an earlier session to carry over gives the selection alone
    defaultKind = DeltaReferenceKind::todayBest;
    const auto today = hydrate();
    ASSERT_TRUE(today);
    EXPECT_EQ(today->deltaReference->selection.kind, DeltaReferenceKind::todayBest);
    EXPECT_FALSE(today->deltaReference->carriedOver);
}

TEST_F(DefaultVideoExportRequestHydratorTest, ADayOptimalExportIsRebuiltWithoutADeltaReference)
{
    // Chosen as a probe: the test above shows that this kind logs a warning when it is resolved
    // here, so the missing warning at the end shows that a day-optimal export skips the default
    // reference.
    defaultKind = DeltaReferenceKind::leaderboardLap;
    DayOptimalExportDescriptorData day;
    day.lapTimeMs = 10'000;
    day.segments = {{"session-1", "session-1", 1, 0, 10'000, 0, 1, 1}}; // the anchor alone: nothing to load
    descriptor.dayOptimal = day;
    const auto request = hydrate();
    ASSERT_TRUE(request);
    ASSERT_TRUE(request->dayOptimal);
    EXPECT_FALSE(request->deltaReference);
    EXPECT_FALSE(logged(QStringLiteral("The pinned leaderboard lap could not be rebuilt")));
}

TEST_F(DefaultVideoExportRequestHydratorTest, TheCarriedOverReferenceStartedBeforeThisSessionAsAnInstant)
{
    // Both sessions were recorded two hours east of this computer, whose clock is UTC: their
    // readings are local wall clocks there. "later" began an hour after this session.
    FixedTimeZone zone {"UTC"};
    // Builds a ten-minute session with one timed lap, on a track shared by all three sessions so
    // that their laps can be compared.
    const auto recordedAt = [](const QString &id, QTime time, qint64 lapMs) {
        SessionRecordingSummary s = exportSummary(600'000, {exportTimedLap(1, 0, lapMs)});
        s.id = id;
        s.trackId = QStringLiteral("venue");
        s.startedAt = QDateTime(QDate(2026, 5, 1), time, Qt::LocalTime);
        s.stoppedAt = s.startedAt.addMSecs(600'000);
        // 120 minutes east turns the 10:00 reading of this session into the instant 08:00 UTC,
        // "later" into 09:00 and "earlier" into 07:00.
        s.recordedUtcOffsetMinutes = 120;
        return s;
    };
    // The lap times make a wrong comparison visible. "later" has the quickest lap, 70 s, so it
    // would win if this session's start were taken as 10:00 UTC while that of "later" was
    // converted to 09:00. Compared as instants, just "earlier" with its 80 s lap qualifies.
    repository.sessions = {recordedAt(QStringLiteral("session-1"), QTime(10, 0), 90'000),
        recordedAt(QStringLiteral("later"), QTime(11, 0), 70'000),
        recordedAt(QStringLiteral("earlier"), QTime(9, 0), 80'000)};
    defaultKind = DeltaReferenceKind::allTimeBest;
    const auto request = hydrate();
    ASSERT_TRUE(request);
    ASSERT_TRUE(request->deltaReference);
    ASSERT_TRUE(request->deltaReference->carriedOver);
    EXPECT_EQ(request->deltaReference->carriedOver->session->id, QStringLiteral("earlier"));
}

// Missing footage does not stop hydration. The request is rebuilt without a video, and it is the
// preparer that raises the failure with a reason the caller can tell apart.
TEST_F(DefaultVideoExportRequestHydratorTest, AnExportWhoseFootageWentAwayAfterQueueingFailsAsSourceVideoMissing)
{
    repository.ownVideo.reset();
    repository.gps = {playbackFix(0, 48.0, 11.0, 80.0), playbackFix(1'000, 48.001, 11.0, 80.0)};
    const auto request = hydrate(); // the clips were unlinked while the export waited
    ASSERT_TRUE(request);
    const SessionVideoOverlayTimelineBuilder builder{
        {.catalogLoader = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>{}; }}};
    // Just the builder is supplied: the failure is expected before a codec preference or a chase
    // pre-pass is asked for.
    DefaultVideoExportPreparer preparer{{.builder = builder}};
    try {
        runTask(preparer.prepare(*request, [] { return false; }, {}));
        ADD_FAILURE() << "an export without footage was prepared";
    } catch (const SessionVideoExportFailure &failure) {
        EXPECT_EQ(failure.reason(), SessionVideoExportFailureReason::sourceVideoMissing);
    }
}

} // namespace
} // namespace quintrel
