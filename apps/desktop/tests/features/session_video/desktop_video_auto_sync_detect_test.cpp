/*
 * Checks how the desktop auto-sync detection turns a session, its playback and its clips into
 * requests for the separate sync methods. A recording resolver stands in for the real searches: it
 * notes what it was asked and reports empty results, so the tests can compare the requests and see
 * what is left when no search succeeds. The first test follows a two-chapter recording through the
 * whole cascade and then through one chosen method. The second checks how the app's own capture
 * times anchor the search and when they may place a clip.
 */
#include "apps/desktop/features/session_video/desktop_video_auto_sync_detect.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"
#include "quintrel_core/tests/features/video_sync/engine_sound_fixture.h"
#include "quintrel_core/tests/features/video_sync/in_memory_audio_extractor.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel::testing {
namespace {

// A fixed UTC start keeps the expected anchors independent of the machine's clock and time zone.
const QDateTime kStart = QDateTime(QDate(2024, 6, 1), QTime(9, 0), QTimeZone::utc());

// Yields no samples for any path, so the GoPro detector can be built without a real video file.
class NoCameraGps final : public GoProGpsExtractor {
public:
    QCoro::Task<std::vector<GoProGpsSample>> extract(QString) const override { co_return {}; }
};

// Records what each tier was asked; finds nothing.
class RecordingResolver final : public VideoAutoSyncResolver {
public:
    using VideoAutoSyncResolver::VideoAutoSyncResolver;

    // The answer given when the cascade asks whether a clip carries its own GPS; a test may change
    // it before a run.
    bool embeddedGps = true;
    // The overrides below are const, so the lists they append to have to be mutable.
    mutable std::vector<std::pair<SlateSyncRequest, QList<SlateSearchChapter>>> chirps;
    mutable std::vector<std::pair<QString, std::optional<QDateTime>>> gopros;
    mutable std::vector<qsizetype> goproSamples;
    mutable std::vector<RpmSyncRequest> rpms;

protected:
    QCoro::Task<SlateSyncResult> detectChirp(
        SlateSyncRequest request, QList<SlateSearchChapter> chapters, ClipAudioScopes) const override
    {
        chirps.emplace_back(request, chapters);
        co_return SlateSyncResult {};
    }
    QCoro::Task<GoProGpsSyncResult> detectGoProGps(bool, QString path, std::optional<QDateTime> anchor, QDateTime,
        QList<SessionGpsSample> samples) const override
    {
        gopros.emplace_back(path, anchor);
        goproSamples.push_back(samples.size());
        co_return GoProGpsSyncResult {};
    }
    QCoro::Task<RpmSyncResult> detectRpm(RpmSyncRequest request, ClipAudioScopes) const override
    {
        rpms.push_back(request);
        co_return RpmSyncResult {};
    }
    QCoro::Task<bool> readClipHasEmbeddedGps(QString) const override { co_return embeddedGps; }
    // With no GPS start time from the clip, the anchor has to come from the session or the
    // segment.
    QCoro::Task<std::optional<qint64>> readClipGpsStartUtcMicros(QString) const override { co_return std::nullopt; }
};

// Builds four GPS fixes 100 ms apart at one spot, plus as many constant engine samples as asked
// for; zero gives playback with GPS alone.
SessionPlaybackDataPtr playbackWithEngine(int vehicleSamples)
{
    GpsSampleTableBuilder gps;
    for (int i = 0; i < 4; ++i) {
        GpsSampleRecord r;
        r.elapsedMs = i * 100;
        // Timestamps are in microseconds: the last fix, at 300 ms, lies 300000 after the start.
        r.timestamp = {kStart.toMSecsSinceEpoch() * 1000 + r.elapsedMs * 1000, true};
        r.latitude = 52;
        r.longitude = -1;
        gps.add(r);
    }
    SessionPlaybackData::Inputs in;
    in.gpsSamples = GpsSampleList::ofTable(gps.build());
    const QList<SessionTelemetrySample> engine = engineTelemetry(std::vector<double>(size_t(vehicleSamples), 4000.0), 100);
    in.obdSamples = TelemetrySampleList(std::vector<SessionTelemetrySample>(engine.cbegin(), engine.cend()));
    return SessionPlaybackData::make(std::move(in));
}

SessionVideoSegment chapter(const QString &group, qint64 index, const QString &path, qint64 durationMs)
{
    SessionVideoSegment segment;
    segment.localPath = path;
    segment.groupId = group;
    segment.chapterIndex = index;
    segment.durationMs = durationMs;
    return segment;
}

// The capture start is not carried over to the clip, so an anchor taken from the camera's clock
// can be found only in the run's segments.
SessionVideoClip clipOf(const SessionVideoSegment &segment)
{
    SessionVideoClip clip;
    clip.path = segment.localPath;
    clip.groupId = segment.groupId;
    clip.chapterIndex = segment.chapterIndex;
    clip.durationMs = segment.durationMs;
    clip.sourceId = segment.sourceId;
    return clip;
}

// Members are built in the order they stand and refer to earlier ones: the detectors need the
// audio and camera sources, the resolver needs the detectors, and detect needs the resolver. Keep
// that order when adding to them.
struct DetectFixture : ::testing::Test {
    LoggingTestScope logging;
    InMemoryAudioExtractor audio;
    SlateSyncDetector slates {audio, logging.time};
    NoCameraGps cameraGps;
    GoProGpsSyncDetector gopro {cameraGps};
    RecordingResolver resolver {&slates, gopro, logging.time};
    DesktopVideoAutoSyncDetect detect = desktopVideoAutoSyncDetect(resolver);
};

// A split recording is searched from its camera's own start, across its chapters, with the
// session's GPS and engine samples; the capture-window estimate closes the cascade.
TEST_F(DetectFixture, TheCascadeListensAcrossTheChaptersFromTheCamerasOwnStartWithTheSessionsSamples)
{
    SessionRecordingSummary session;
    session.id = "s";
    session.startedAt = kStart;
    session.stoppedAt = kStart.addSecs(1800);
    session.audioSlates.append({QStringLiteral("start"), kStart.addSecs(10)});
    SessionVideoSegment first = chapter("g", 1, "/footage/GX010007.MP4", 60'000);
    // Five seconds into the session by the camera's clock. The second chapter gets no time, so the
    // expected anchor can come from the first one alone.
    first.captureStartedAt = kStart.addSecs(5);
    const SessionVideoSegment second = chapter("g", 2, "/footage/GX020007.MP4", 30'000);
    const SessionVideoSegment other = chapter("o", 1, "/footage/GX010008.MP4", 10'000);

    DesktopVideoAutoSyncRun run;
    run.session = session;
    run.playback = playbackWithEngine(80);
    run.clips = {clipOf(first), clipOf(second)};
    // Given out of order and with a segment of another group, so the expected chapter list also
    // proves the sorting by index and the filtering by group.
    run.segments = {other, second, first};
    run.currentOffsetMs = 120;
    run.mode = VideoAutoSyncMode::onDemand;
    QList<VideoAutoSyncMethod> ended;
    // Calls without an outcome are passed over, so the list holds just the methods that have
    // finished, in the order they did.
    run.progress = [&ended](VideoAutoSyncMethod method, const std::optional<VideoAutoSyncMethodOutcome> &outcome) {
        if (outcome)
            ended.append(method);
    };
    const VideoAutoSyncBreakdown found = runTask(detect(run));

    // The size is asserted before front() is used, as reading the front of an empty vector is
    // undefined.
    ASSERT_EQ(resolver.chirps.size(), 1u);
    const auto &[slate, chapters] = resolver.chirps.front();
    EXPECT_EQ(slate.clipPath, first.localPath);
    EXPECT_EQ(slate.clipStartAnchor, kStart.addSecs(5));
    EXPECT_TRUE(slate.anchorIsApproximate);
    EXPECT_EQ(slate.clipDurationMs, 60'000);
    EXPECT_EQ(chapters,
        (QList<SlateSearchChapter> {{first.localPath, 60'000}, {second.localPath, 30'000}}));
    ASSERT_EQ(resolver.gopros.size(), 1u);
    EXPECT_EQ(resolver.gopros.front().second, kStart.addSecs(5));
    // Four is the number of fixes playbackWithEngine makes, so the session's GPS arrived whole.
    EXPECT_EQ(resolver.goproSamples.front(), 4);
    ASSERT_EQ(resolver.rpms.size(), 1u);
    EXPECT_EQ(resolver.rpms.front().samples.size(), 80);
    // The offset in use before the run is passed along with the request.
    EXPECT_EQ(resolver.rpms.front().diagnosticOffsetMs, 120);
    ASSERT_FALSE(found.outcomes.empty());
    EXPECT_EQ(found.outcomes.back().method, VideoAutoSyncMethod::captureWindow);
    // The session has no capture window times, so the last method reports an outcome but leaves no
    // offset to apply.
    EXPECT_FALSE(found.appliedResult);
    EXPECT_EQ(ended.back(), VideoAutoSyncMethod::captureWindow);

    // One method alone asks only that tier.
    resolver.chirps.clear();
    // The recorded requests are cleared so that the counts below belong to the second run, which
    // differs from the first in the chosen method alone.
    resolver.rpms.clear();
    run.only = VideoAutoSyncMethod::rpm;
    runTask(detect(run));
    EXPECT_TRUE(resolver.chirps.empty());
    EXPECT_EQ(resolver.rpms.size(), 1u);
}

// The capture the app started anchors the search exactly, and its camera-start time places the
// reference clip when nothing else does; another clip is never placed by it.
TEST_F(DetectFixture, TheAppsCaptureAnchorsTheSearchAndPlacesOnlyTheReferenceClip)
{
    SessionRecordingSummary session;
    session.id = "s";
    session.startedAt = kStart;
    session.stoppedAt = kStart.addSecs(1800);
    // Acknowledged from 2 s to 92 s, a window of 90 s that matches the clip's 90000 ms.
    session.videoCaptureWindow.startAcknowledgedAt = kStart.addSecs(2);
    session.videoCaptureWindow.stopAcknowledgedAt = kStart.addSecs(92);
    SessionVideoSegment clip = chapter("g", 1, "/footage/GX010009.MP4", 90'000);
    clip.captureStartedAt = kStart.addSecs(40); // the camera's own clock is off
    resolver.embeddedGps = true;
    // The capture began 2 s after the session, so the session's start lies 2 s before the file's
    // first frame, which makes the offset -2000. With the reference flag off, the same input must
    // apply nothing.
    const struct {
        bool reference;
        std::optional<VideoAutoSyncAppliedResult> applied;
    } cases[] = {{true, VideoAutoSyncAppliedResult {-2000, QStringLiteral("captureWindow")}}, {false, std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reference);
        // The resolver is shared by both cases, so front() would otherwise return the request of
        // the earlier one.
        resolver.gopros.clear();
        DesktopVideoAutoSyncRun run;
        run.session = session;
        run.playback = playbackWithEngine(0);
        run.clips = {clipOf(clip)};
        run.segments = {clip};
        run.reference = c.reference;
        run.mode = VideoAutoSyncMode::automatic;
        const VideoAutoSyncBreakdown found = runTask(detect(run));
        ASSERT_FALSE(resolver.gopros.empty());
        // The app's acknowledged start wins over the camera's clock, which would have given 40 s.
        EXPECT_EQ(resolver.gopros.front().second, kStart.addSecs(2));
        EXPECT_EQ(found.appliedResult, c.applied);
    }
}

} // namespace
} // namespace quintrel::testing
