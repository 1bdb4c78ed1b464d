/*
 * Checks how a lap cut from two sessions becomes one export spec, with video sources, audio and
 * overlay frames placed on a single output timeline. twoSessionSpecInputs supplies the lap, and
 * specBuilder takes the worker that is handed the frame-building job, so each test decides whether
 * that job runs inline or fails. The last test wraps the same inputs in a general export request
 * and checks that the default preparer passes them on to the day-optimal builder.
 */
#include "quintrel_core/features/video_export/data/day_optimal_video_export_spec_builder.h"
#include "quintrel_core/features/video_export/data/default_video_export_preparer.h"
#include "quintrel_core/features/video_export/domain/video_export_prepare_request.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/tests/features/video_export/day_optimal_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// Section 1 takes 30 s of s1 and section 2 takes 20 s of s2. Both recordings run from 0 to
// 120'000, which leaves room for 4 s of footage before the first cut at 20'000 and after the last
// one at 90'000.
DayOptimalSpecInputs twoSessionSpecInputs()
{
    DayOptimalSpecInputs inputs;
    inputs.anchorSessionId = "s1";
    inputs.dayOptimal.sessions = dayOptimalSessions(
        {{"s1", 120'000, {{"/v/s1.mp4", 0, 120'000}}}, {"s2", 120'000, {{"/v/s2.mp4", 0, 120'000}}}});
    inputs.dayOptimal.plan = OptimalLapVideoPlan::fromSections(
        {dayOptimalSection(1, "s1", 3, 20'000, 50'000), dayOptimalSection(2, "s2", 4, 70'000, 90'000)});
    inputs.layout = std::make_shared<const SessionVideoLayoutDocument>(QStringLiteral("mine"));
    inputs.layoutPayload = Json{{"id", "mine"}};
    return inputs;
}

// The catalog loader yields no tracks, so the specs are built without any track data.
DayOptimalVideoExportSpecBuilder specBuilder(VideoExportFrameWorker worker)
{
    DayOptimalVideoExportSpecBuilder::Collaborators collaborators {};
    collaborators.timeline.catalogLoader = []() -> QCoro::Task<std::vector<TestTrack>> { co_return {}; };
    collaborators.timeline.frameWorker = std::move(worker);
    return DayOptimalVideoExportSpecBuilder(std::move(collaborators));
}

} // namespace

TEST(DayOptimalVideoExportSpecBuilder, ComposesTheCutsOfEverySessionOnOneOutputTimeline)
{
    LoggingTestScope logs;
    const auto inline_ = [](std::function<VideoExportFrames()> job) -> QCoro::Task<VideoExportFrames> { co_return job(); };
    const auto spec = runTask(specBuilder(inline_).buildDayOptimalSpecAsync(twoSessionSpecInputs()));

    EXPECT_TRUE(spec.fileName.endsWith("-day-optimal-lap.mp4"));
    EXPECT_EQ(spec.sourcePath, "/v/s1.mp4");
    EXPECT_EQ(spec.clipStartMs, 0);
    EXPECT_EQ(spec.clipEndMs, 58'000); // 4 s lead-in, 30 s, 20 s, 4 s trail-out
    ASSERT_EQ(spec.primaryVideoSources.size(), 2);
    EXPECT_EQ(spec.primaryVideoSources[1].path, "/v/s2.mp4");
    // The 4'000 ms lead-in plus the 30'000 ms of section 1: the second source starts where the
    // first section ends.
    EXPECT_EQ(spec.primaryVideoSources[1].startMs, 34'000);
    EXPECT_EQ(spec.joinTransitions.size(), 1);
    // The starts are in each session's own time, followed by a length. s1 begins at 20'000 - 4'000
    // = 16'000 and runs for 34'000; s2 begins right at its section and runs for 20'000 plus the
    // 4'000 trail-out. The two lengths fill the 58'000 ms of output.
    EXPECT_EQ(spec.audioWindows,
              (QList<SessionVideoAudioWindow>{{"s1", 16'000, 34'000}, {"s2", 70'000, 24'000}}));
    EXPECT_EQ(spec.layoutPayload, (Json{{"id", "mine"}}));
    ASSERT_FALSE(spec.frames.isEmpty());
    // frames are timed on the output: one every 33 ms per window and a closing one
    EXPECT_EQ(spec.frames.front().emittedTelemetryMs, 0);
    EXPECT_EQ(spec.frames.back().emittedTelemetryMs, 58'000);
    // Times must rise strictly, across the join as well, so the closing frame of one window and
    // the first of the next may not share a time.
    for (qsizetype i = 1; i < spec.frames.size(); ++i)
        ASSERT_GT(spec.frames[i].emittedTelemetryMs, spec.frames[i - 1].emittedTelemetryMs) << i;
    EXPECT_TRUE(findLogEntry(logs.entries(), "day optimal overlay timeline built"));
}

TEST(DayOptimalVideoExportSpecBuilder, FramesAreBuiltInlineWhenTheWorkerFailsAndUncutPlansFail)
{
    LoggingTestScope logs;
    const auto failing = [](std::function<VideoExportFrames()>) -> QCoro::Task<VideoExportFrames> {
        throw std::runtime_error("no worker");
        // Never reached, but it makes the lambda a coroutine, so the exception travels in the task
        // and surfaces when that is awaited, not out of the call itself.
        co_return {};
    };
    const auto inline_ = [](std::function<VideoExportFrames()> job) -> QCoro::Task<VideoExportFrames> { co_return job(); };
    const auto expected = runTask(specBuilder(inline_).buildDayOptimalSpecAsync(twoSessionSpecInputs()));
    const auto spec = runTask(specBuilder(failing).buildDayOptimalSpecAsync(twoSessionSpecInputs()));
    // Compared with the frames of a worker that succeeds, so the fallback has to give the same
    // result and not merely some frames.
    EXPECT_EQ(spec.frames, expected.frames);
    ASSERT_FALSE(logs.backend->events.empty());
    EXPECT_EQ(logs.backend->events.back().first, "day_optimal_overlay_frames_worker_failed_built_inline");

    auto missing = twoSessionSpecInputs();
    // No session has the key s9, so there is nothing to cut, and the build must throw instead of
    // returning an empty spec.
    missing.dayOptimal.plan = OptimalLapVideoPlan::fromSections({dayOptimalSection(1, "s9", 3, 20'000, 50'000)});
    EXPECT_THROW(runTask(specBuilder(inline_).buildDayOptimalSpecAsync(missing)), SessionVideoExportFailure);
}

TEST(DayOptimalVideoExportSpecBuilder, ThePreparerComposesDayOptimalRequestsThroughIt)
{
    LoggingTestScope logs;
    const auto inline_ = [](std::function<VideoExportFrames()> job) -> QCoro::Task<VideoExportFrames> { co_return job(); };
    const SessionVideoOverlayTimelineBuilder timeline{
        {.catalogLoader = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>{}; }}};
    const auto dayBuilder = specBuilder(inline_);
    const auto inputs = twoSessionSpecInputs();
    VideoExportPrepareRequest request;
    request.session = inputs.dayOptimal.sessions.find("s1")->summary;
    request.playbackData = inputs.dayOptimal.sessions.find("s1")->playbackData;
    request.layout = inputs.layout;
    request.layoutPayload = inputs.layoutPayload;
    request.dayOptimal = std::make_shared<const DayOptimalVideoExportRequestData>(inputs.dayOptimal);
    const auto never = [] { return false; };

    int chasePasses = 0;
    const auto countedPass = [&](VideoExportChasePassInput) -> QCoro::Task<std::vector<SessionVideoMapboxChaseFrame>> {
        ++chasePasses;
        co_return std::vector<SessionVideoMapboxChaseFrame>{};
    };
    // The preparer is given a pointer to dayBuilder, so the builder has to outlive it.
    DefaultVideoExportPreparer preparer{{.builder = timeline, .chasePrePass = countedPass, .dayOptimalBuilder = &dayBuilder}};
    const auto spec = runTask(preparer.prepare(request, never, {}));
    EXPECT_TRUE(spec->fileName.endsWith("-day-optimal-lap.mp4"));
    EXPECT_EQ(spec->primaryVideoSources.size(), 2);
    EXPECT_EQ(chasePasses, 0); // a composite has no one session's route to chase

    DefaultVideoExportPreparer withoutDay{{.builder = timeline}};
    // Without a day-optimal builder the request is refused. Falling back to the ordinary path
    // would export the anchor session alone and pass it off as the composed lap.
    EXPECT_THROW(runTask(withoutDay.prepare(request, never, {})), std::logic_error);
}
