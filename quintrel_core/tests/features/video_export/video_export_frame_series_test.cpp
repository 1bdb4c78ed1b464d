/*
 * Checks the overlay frames computed for an export clip: their rhythm, the mapping between session
 * time and video time, the samples gathered before the first frame, and the hand-over to a worker.
 * Inputs made from synthetic rows yield a frame source, which is sampled along a clip; a frame
 * carries both the telemetry instant it shows and its place in the video. Most cases set up the
 * clip by hand so that the arithmetic stays visible, while the last one goes through
 * prepareTimeline and feeds its result to framesOffWorker.
 */
#include "quintrel_core/features/video_export/domain/video_export_frame_series.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// A straight run with a fix every 100 ms, optional vehicle and heart-rate rows and linked clips.
VideoExportFrameInputs frameSeriesInputs(std::vector<TelemetrySampleRecord> obd = {},
    std::vector<std::pair<qint64, qint64>> heartRates = {}, qint64 endMs = 20'000,
    std::vector<SessionVideoSegment> clips = {})
{
    // The loop includes endMs, so the default 20 s run has 201 fixes and telemetry reaches the
    // very end of the session. Latitude grows with time while longitude stays put, which makes the
    // run straight.
    std::vector<GpsSampleRecord> gps;
    for (qint64 t = 0; t <= endMs; t += 100)
        gps.push_back(playbackFix(t, 48.0 + double(t) * 1e-7, 11.0, 100.0));
    VideoExportFrameInputs inputs;
    inputs.playback = SessionPlaybackData::make({.gpsSamples = playbackGpsRows(gps),
        .obdSamples = playbackObdRows(obd),
        .heartRateSamples = playbackHeartRateRows(heartRates),
        .videoSegments = std::move(clips),
        .speedUnit = SpeedUnit::kmh});
    // The summary gets the same length as the GPS rows, so clamping to the session never cuts off
    // a fix.
    inputs.summary = std::make_shared<const SessionRecordingSummary>(exportSummary(endMs));
    return inputs;
}

std::unique_ptr<SessionVideoOverlayFrameSource> frameSourceOf(const VideoExportFrameInputs &inputs)
{
    return VideoExportFrameSeries::frameSourceFor(inputs, {}, {});
}

// The offset is added to telemetry time to get video time; with -50, telemetry 66 is shown at
// video 16.
VideoExportClip plainFrameClip(qint64 start, qint64 end, qint64 offset = 0)
{
    VideoExportClip clip;
    clip.telemetryStartMs = start;
    clip.telemetryEndMs = end;
    clip.clipOffsetMs = offset;
    return clip;
}

// Pairs are telemetry time first and video time second, the order in which the expected lists are
// written.
std::vector<std::pair<qint64, qint64>> frameTimesOf(const VideoExportFrames &frames)
{
    std::vector<std::pair<qint64, qint64>> out;
    for (const auto &frame : frames)
        out.emplace_back(frame.emittedTelemetryMs, frame.videoMs);
    return out;
}

using FrameTimePairs = std::vector<std::pair<qint64, qint64>>;

} // namespace

TEST(VideoExportFrameSeries, PlainClipFramesEvery33MsFromTheFirstInstantWithFootage)
{
    const auto inputs = frameSeriesInputs();
    auto source = frameSourceOf(inputs);
    // The clip's end gets a frame of its own even when it is off the 33 ms grid, so 100 follows
    // 99. In the next case 132 is 4 x 33, and the end appears once.
    EXPECT_EQ(frameTimesOf(VideoExportFrameSeries::overlayFramesFor(plainFrameClip(0, 100), *source)),
        (FrameTimePairs {{0, 0}, {33, 33}, {66, 66}, {99, 99}, {100, 100}}));
    // The footage starts 50 ms into the clip: earlier instants have no frame.
    EXPECT_EQ(frameTimesOf(VideoExportFrameSeries::overlayFramesFor(plainFrameClip(0, 132, -50), *source)),
        (FrameTimePairs {{66, 16}, {99, 49}, {132, 82}}));
}

TEST(VideoExportFrameSeries, StitchedFramesRestartTheirRhythmAtEveryJoin)
{
    const auto inputs = frameSeriesInputs();
    auto source = frameSourceOf(inputs);
    auto clip = plainFrameClip(0, 566);
    // The third number is where a segment starts in the output. Telemetry 500 lands at 100, so 533
    // lands at 133. Telemetry 100 has no frame, because output 100 already belongs to the second
    // segment; the last segment's end at 566 does get one.
    clip.stitchedSegments = {{0, 100, 0}, {500, 566, 100}};
    clip.leadInMs = 0;
    clip.stitchedLapMs = 166;
    EXPECT_EQ(frameTimesOf(VideoExportFrameSeries::overlayFramesFor(clip, *source)),
        (FrameTimePairs {{0, 0}, {33, 33}, {66, 66}, {99, 99}, {500, 100}, {533, 133}, {566, 166}}));

    // Output time in place of session time, as the day-optimal loop asks for it.
    const auto emitted = VideoExportFrameSeries::splicedOverlayFrameLoop(
        [&](qsizetype) -> SessionVideoOverlayFrameSource & { return *source; }, [](qint64 o) { return o; }, true,
        {{500, 566, 100}});
    // With the flag set, both halves of a pair hold output time; the clip above gave the same
    // frames as 500, 533 and 566.
    EXPECT_EQ(frameTimesOf(emitted), (FrameTimePairs {{100, 100}, {133, 133}, {166, 166}}));
}

TEST(VideoExportFrameSeries, ClipTimeMappings)
{
    auto stitched = plainFrameClip(0, 10'000);
    stitched.stitchedSegments = {{1'000, 5'000, 0}, {8'000, 9'000, 4'000}};
    stitched.leadInMs = 2'000;
    stitched.stitchedLapMs = 1'000;
    EXPECT_EQ(stitched.stitchedLapElapsedMsAt(1'500), 0);
    EXPECT_EQ(stitched.stitchedLapElapsedMsAt(2'500), 500);
    EXPECT_EQ(stitched.stitchedLapElapsedMsAt(9'000), 1'000);
    // The second segment maps 8000 to 4000, so 8500 is 500 further on at 4500.
    EXPECT_EQ(stitched.sourceVideoPositionMsFor(8'500), 4'500);
    // Outside every segment, and before the first frame, the first segment's mapping extends.
    EXPECT_EQ(stitched.sourceVideoPositionMsFor(6'000), 5'000);
    // The run-up keeps to the first segment's mapping even inside the second one: 8500 - 1000 =
    // 7500, not 4500.
    EXPECT_EQ(stitched.runUpVideoMsFor(8'500), 7'500);

    // The chosen file starts 3000 - 1000 = 2000 after the anchor, so 5000 + 200 - 2000 = 3200 is
    // the position inside that file.
    auto plain = plainFrameClip(0, 10'000, 200);
    plain.anchorStartMs = 1'000;
    plain.chosenSegmentStartMs = 3'000;
    EXPECT_EQ(plain.sourceVideoPositionMsFor(5'000), 3'200);
    EXPECT_EQ(plain.runUpVideoMsFor(5'000), 3'200);
    // A whole-video clip is shown to the end of its footage.
    plain.sourceEndMs = 20'000;
    // The mapping run backwards: 20000 - 200 + 2000 = 21800, which is past the telemetry end of
    // 10000. Once a clip end is set, the telemetry end holds instead.
    EXPECT_EQ(plain.shownTelemetryEndMs(), 21'800);
    plain.clipEndMs = 12'000;
    EXPECT_EQ(plain.shownTelemetryEndMs(), 10'000);
}

TEST(VideoExportFrameSeries, FramesInsideTheIntroWindowCarryTheExportElapsedTime)
{
    SessionVideoLayoutDocument layout(QStringLiteral("test"));
    VideoExportFrames frames;
    // The export starts at video time 1000 and the title lasts 5 s, so the window is 1000 up to
    // but not including 6000. The frame at 500 lies before the start and is held at 0, 5999 gives
    // 4999, and 6000 gets no value.
    for (const qint64 videoMs : {500, 1'000, 3'500, 5'999, 6'000, 6'100}) {
        SessionVideoOverlayFrame frame;
        frame.videoMs = videoMs;
        frames.append(frame);
    }
    // Without an intro title in the layout the frames come back unchanged.
    EXPECT_EQ(VideoExportFrameSeries::framesWithExportElapsed(frames, 1'000, layout), frames);

    SessionVideoLayoutWidget intro(OverlayWidgetType::introTitle, OverlayFormulaPlacement {});
    intro.introTitleConfig.durationSeconds = 5;
    layout.widgets = {intro};
    std::vector<std::optional<qint64>> elapsed;
    for (const auto &frame : VideoExportFrameSeries::framesWithExportElapsed(frames, 1'000, layout))
        elapsed.push_back(frame.exportElapsedMs);
    EXPECT_EQ(elapsed, (std::vector<std::optional<qint64>> {0, 0, 2'500, 4'999, std::nullopt, std::nullopt}));
}

TEST(VideoExportFrameSeries, InputPreRollReachesBack4100MsOnA100MsGrid)
{
    std::vector<TelemetrySampleRecord> obd;
    for (qint64 t = 0; t <= 20'000; t += 100)
        obd.push_back(TelemetrySampleRecord {.elapsedMs = t, .throttlePositionPercent = 40.0});
    const auto inputs = frameSeriesInputs(obd);
    auto source = frameSourceOf(inputs);
    // With the identity mapping, videoMs can be read directly as session time.
    const auto identity = [](qint64 t) { return t; };
    struct Case {
        qint64 t0;
        qint64 first;
        qint64 last;
        qsizetype count;
    };
    // 10050 - 4100 = 5950, and the first grid point from there is 6000; up to 10000 that makes 41
    // points. From 3000 the reach would go below zero, so it starts at 0 and ends at 2900, because
    // the first frame's own instant is left out.
    for (const auto &c : {Case {10'050, 6'000, 10'000, 41}, Case {3'000, 0, 2'900, 30}}) {
        const auto preRoll = VideoExportFrameSeries::preRollFor(c.t0, *source, identity);
        ASSERT_EQ(preRoll.input.size(), c.count) << c.t0;
        EXPECT_EQ(preRoll.input.front().videoMs, c.first);
        EXPECT_EQ(preRoll.input.back().videoMs, c.last);
        EXPECT_TRUE(preRoll.input.front().throttlePercent.has_value());
    }
    EXPECT_EQ(VideoExportFrameSeries::preRollFor(0, *source, identity), VideoExportPreRoll {});

    // No throttle or brake recorded: no input pre-roll although the grid was walked.
    const auto bare = frameSeriesInputs();
    auto bareSource = frameSourceOf(bare);
    EXPECT_TRUE(VideoExportFrameSeries::preRollFor(10'050, *bareSource, identity).input.isEmpty());
}

TEST(VideoExportFrameSeries, HeartRatePreRollKeepsOnlyChanges)
{
    // The repeats at 1000 and 3000 are dropped, and 6000 lies after the first frame at 5000. The
    // return to 90 at 4000 is kept, since a value is compared with the one before it and not with
    // all values seen.
    const auto inputs
        = frameSeriesInputs({}, {{0, 90}, {1'000, 90}, {2'000, 91}, {3'000, 91}, {4'000, 90}, {6'000, 95}});
    auto source = frameSourceOf(inputs);
    const auto preRoll = VideoExportFrameSeries::preRollFor(5'000, *source, [](qint64 t) { return t + 7; });
    std::vector<int> bpms;
    for (const auto &point : preRoll.heartRate)
        bpms.push_back(point.bpm);
    EXPECT_EQ(bpms, (std::vector<int> {90, 91, 90}));
    // The kept point from session time 0 is 5 s back, further than the input pre-roll reaches, and
    // the 7 shows that the mapping was applied.
    EXPECT_EQ(preRoll.heartRate.front().videoMs, 7);
}

TEST(VideoExportFrameSeries, FramesAreComputedOnAWorkerAndInlineWhenItFails)
{
    LoggingTestScope logs;
    const auto inputs = frameSeriesInputs();
    PreparedVideoExportTimeline prepared;
    prepared.clip = plainFrameClip(1'000, 2'000);
    prepared.frameSource = frameSourceOf(inputs);
    const auto inline_ = VideoExportFrameSeries::overlayFramesFor(prepared.clip, *prepared.frameSource);
    // From 1000 to 2000 the 33 ms grid gives 31 frames, the last at 1990, and the end adds one
    // more.
    ASSERT_EQ(inline_.size(), 32);

    EXPECT_EQ(runTask(VideoExportFrameSeries::framesOffWorker(inputs, prepared)), inline_);
    EXPECT_TRUE(logs.backend->errors.empty());

    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception therefore travels inside the task and surfaces where it is awaited, not at the
    // call.
    VideoExportFrameWorker failing = [](std::function<VideoExportFrames()>) -> QCoro::Task<VideoExportFrames> {
        throw std::runtime_error("worker gone");
        co_return VideoExportFrames {};
    };
    // A failing worker costs no frames: the result equals the inline one, and the failure shows up
    // as a single logged error.
    EXPECT_EQ(runTask(VideoExportFrameSeries::framesOffWorker(inputs, prepared, failing)), inline_);
    ASSERT_EQ(logs.backend->errors.size(), 1u);
    EXPECT_TRUE(logs.backend->errors.front().reason.contains(QStringLiteral("built inline")));
}

TEST(VideoExportFrameSeries, PreparedTimelineFeedsTheFramesOfItsClip)
{
    const auto clips = joinedClips(exportRecording("g1", "gopro", {{"/v/g.mp4", 0, 60'000}}),
        exportRecording("d1", "dji", {{"/v/d.mp4", 5'000, 60'000}}));
    auto inputs = frameSeriesInputs({}, {}, 60'000, clips);
    // The lap pads to 16 s to 34 s. The dji recording starts at 5 s, so its tile is at 16000 -
    // 5000 = 11000 when the export opens.
    inputs.target = SessionVideoExportTarget::lap(exportTimedLap(2, 20'000, 30'000));
    auto layout = std::make_shared<SessionVideoLayoutDocument>(QStringLiteral("test"));
    SessionVideoLayoutWidget camera(OverlayWidgetType::camera, OverlayFormulaPlacement {});
    camera.cameraConfig.sourceId = QStringLiteral("dji");
    layout->widgets = {camera};

    const auto prepared = VideoExportFrameSeries::prepareTimeline(inputs, {}, nullptr, layout, nullptr);
    EXPECT_EQ(prepared.clip.sourcePath, "/v/g.mp4");
    EXPECT_EQ(prepared.clip.telemetryStartMs, 16'000);
    ASSERT_EQ(prepared.cameraSources.size(), 1);
    EXPECT_EQ(prepared.cameraSources.front().timingOffsetMs, 11'000);
    EXPECT_EQ(prepared.trackText, std::nullopt);

    const auto frames = runTask(VideoExportFrameSeries::framesOffWorker(inputs, prepared));
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.front().videoMs, 16'000);
    EXPECT_EQ(frames.back().emittedTelemetryMs, 34'000);

    // A lap the footage does not cover ends the export before any frame.
    inputs.target = SessionVideoExportTarget::lap(exportTimedLap(2, 50'000, 70'000));
    EXPECT_THROW(
        VideoExportFrameSeries::prepareTimeline(inputs, {}, nullptr, layout, nullptr), SessionVideoExportFailure);
}
