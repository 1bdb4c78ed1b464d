/*
 * Drives the export preparer through a fixture whose collaborators are stubs: an empty track
 * catalogue, a chase pre-pass that records its input, and a codec preference fixed to HEVC. The
 * fixture's tests send a request through prepare(), which blocks until the coroutine ends and
 * gathers the progress reports, then look at the spec, the recorded passes and the log. A separate
 * test calls the frame percent reporter directly, without the fixture.
 */
#include "quintrel_core/features/video_export/data/default_video_export_preparer.h"

#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using namespace quintrel::testing;

VideoExportPrepareRequest preparerRequestWithFootage()
{
    // 31 fixes, one per 100 ms, span the same 0 to 3'000 ms as the clip and the session, so the
    // footage has telemetry from end to end.
    std::vector<GpsSampleRecord> gps;
    for (qint64 t = 0; t <= 3'000; t += 100)
        gps.push_back(playbackFix(t, 48.0 + double(t) * 1e-7, 11.0, 100.0));
    const auto clips = exportRecording(QStringLiteral("g"), QStringLiteral("front"), {{QStringLiteral("/v/a.mp4"), 0, 3'000}});
    VideoExportPrepareRequest request;
    request.session = exportSummary(3'000);
    request.playbackData = SessionPlaybackData::make(
        {.gpsSamples = playbackGpsRows(gps), .videoSegments = clips, .speedUnit = SpeedUnit::kmh});
    auto layout = std::make_shared<SessionVideoLayoutDocument>(QStringLiteral("l"));
    // Same id as the clip's source above, so the layout's main camera has footage.
    layout->mainCameraSourceId = QStringLiteral("front");
    request.layout = layout;
    request.metadata.sessionId = request.session.id;
    return request;
}

class DefaultVideoExportPreparerTest : public ::testing::Test {
protected:
    std::shared_ptr<const SessionVideoExportSpec> prepare(VideoExportPrepareRequest request, bool cancelled = false)
    {
        return runTask(preparer.prepare(std::move(request), [cancelled] { return cancelled; },
                                        [this](const SessionVideoExportProgress &p) { progress.append(p); }));
    }

    LoggingTestScope logs;
    // Declared before preparer, which takes it in its initialiser: members are built in
    // declaration order.
    SessionVideoOverlayTimelineBuilder builder{
        {.catalogLoader = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>{}; }}};
    QList<VideoExportChasePassInput> passes;
    QList<SessionVideoExportProgress> progress;
    DefaultVideoExportPreparer preparer{{
        .builder = builder,
        .chasePrePass = [this](VideoExportChasePassInput input) -> QCoro::Task<std::vector<SessionVideoMapboxChaseFrame>> {
            // Eleven reports, from 0 of 10 to 10 of 10; the last one is why the test below can
            // expect a closing fraction of 1.0.
            for (int done = 0; done <= 10; ++done)
                input.progress(done, 10);
            passes.append(input);
            co_return std::vector<SessionVideoMapboxChaseFrame>{};
        },
        .loadPreferHevc = []() -> QCoro::Task<bool> { co_return true; },
    }};
};

TEST_F(DefaultVideoExportPreparerTest, BuildsTheSpecRunsThePrePassAndResolvesTheCodec)
{
    const auto spec = prepare(preparerRequestWithFootage());
    EXPECT_EQ(spec->sourcePath, QStringLiteral("/v/a.mp4"));
    EXPECT_TRUE(spec->preferHevc);
    EXPECT_FALSE(spec->audioMixPath); // no snapshot: no mix, and no audio runtime needed
    ASSERT_EQ(passes.size(), 1);
    EXPECT_EQ(passes[0].sourceVideoPath, QStringLiteral("/v/a.mp4"));
    EXPECT_EQ(passes[0].overlayFrameTelemetryMs.size(), std::size_t(spec->frames.size()));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.front().phase, SessionVideoExportProgressPhase::preparing);
    EXPECT_EQ(progress.back().phase, SessionVideoExportProgressPhase::generatingOverlay);
    EXPECT_EQ(progress.back().fraction, 1.0);
    EXPECT_TRUE(findLogEntry(logs.entries(), QStringLiteral("export codec resolved")));
}

TEST_F(DefaultVideoExportPreparerTest, StopsAtACancelledCheckAndRefusesSoundWithoutAnAudioRuntime)
{
    EXPECT_THROW(prepare(preparerRequestWithFootage(), true), VideoExportPreparationCancelled);
    EXPECT_TRUE(passes.isEmpty()); // stopped before the pre-pass

    // The fixture gives the preparer no audio runtime, so a snapshot in the request is enough to
    // make it refuse.
    VideoExportPrepareRequest withSound = preparerRequestWithFootage();
    withSound.audioSnapshots = Json{{"session-1", Json::object()}};
    try {
        prepare(withSound);
        // Reached when nothing is thrown; without it the test would pass silently in that case.
        ADD_FAILURE() << "sound was prepared without an audio runtime";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "Audio runtime unavailable");
    }
}

TEST(DefaultVideoExportPreparerProgressTest, ReportsOnlyWholePercentChanges)
{
    QList<SessionVideoExportProgress> reports;
    auto report = DefaultVideoExportPreparer::framePercentReporter(
        [&](const SessionVideoExportProgress &p) { reports.append(p); });
    // A total of zero has no percentage, so nothing is reported.
    report(5, 0);
    EXPECT_TRUE(reports.isEmpty());
    // 1001 calls collapse to one report per whole percent, 0 to 100. Steps 1 to 9 of 1000 are
    // still 0 %, so the second report comes at step 10 with fraction 0.01.
    for (int done = 0; done <= 1000; ++done)
        report(done, 1000);
    EXPECT_EQ(reports.size(), 101);
    EXPECT_EQ(reports[1].completed, 10);
    EXPECT_EQ(reports[1].total, 1000);
    EXPECT_DOUBLE_EQ(*reports[1].fraction, 0.01);
}

} // namespace
} // namespace quintrel
