/*
 * Drives the step that prepares chase map frames before a video export, with a recording
 * prerenderer and a made-up size probe. The step thins the overlay times to 100 ms buckets, turns
 * the element's relative bounds into pixels of a reference frame, and hands one job to the
 * prerenderer. What comes back is sorted by time. A failed render gives an empty list, while a
 * cancellation is passed on to the caller.
 */
#include "quintrel_overlay/features/chase_map/data/mapbox_chase_pre_pass.h"

#include "quintrel_core/features/chase_map/data/chase_frame_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_overlay/features/chase_map/data/desktop_chase_frame_prerenderer.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Records what it was asked and answers with frames in the order given.
class RecordingChasePrerenderer final : public ChaseFramePrerenderer {
public:
    // The job is recorded before the failure switch is read, so jobs also counts failed renders.
    // Frames go out in reverse of the requested times, which means the caller has to sort them.
    QCoro::Task<MapboxChaseFramePrerenderResult> render(ChaseFramePrerenderJob job) override
    {
        jobs.push_back(job);
        if (failWith == 1)
            throw std::runtime_error("paint failed");
        if (failWith == 2)
            throw MapboxChaseFramePrerenderCancelled();
        MapboxChaseFramePrerenderResult result;
        for (auto it = job.request.frameTimesMs.rbegin(); it != job.request.frameTimesMs.rend(); ++it)
            result.frames.push_back({*it, job.outputDirectory + "/f" + QString::number(*it)});
        co_return result;
    }
    std::vector<ChaseFramePrerenderJob> jobs;
    // 0 answers normally, 1 throws an ordinary error, 2 throws the cancellation type.
    int failWith = 0;
};

QCoro::Task<VideoFileMetadata> chasePrePassProbe(std::optional<std::pair<int, int>> size)
{
    if (!size)
        throw std::runtime_error("unreadable container");
    VideoFileMetadata metadata;
    metadata.displayWidth = size->first;
    metadata.displayHeight = size->second;
    co_return metadata;
}

QCoro::Task<std::vector<ChaseFrameExportJob>> chasePrePassNoJobs() { co_return std::vector<ChaseFrameExportJob> {}; }

// The speed gauge comes first in the list, so the chase element must be found by its type and not
// by position.
SessionVideoLayoutDocument chaseLayout(OverlayWidgetPlacement placement, bool visible = true)
{
    SessionVideoLayoutDocument layout("test");
    SessionVideoLayoutWidget chase(OverlayWidgetType::mapboxChaseMap, placement);
    chase.visible = visible;
    layout.widgets = {SessionVideoLayoutWidget(OverlayWidgetType::speedGauge, OverlayFormulaPlacement {}), chase};
    return layout;
}

TEST(MapboxChasePrePass, TakesOneFramePerHundredMillisecondBucket)
{
    EXPECT_EQ(chasePrePassFrameTimes({0, 33, 66, 100, 133, 200}), (std::vector<qint64> {0, 100, 200}));
    // A time is dropped only when it shares the bucket of the time before it. 60 comes after 120
    // and is kept although 0 already stood for that bucket, and the order is left as given.
    EXPECT_EQ(chasePrePassFrameTimes({0, 50, 120, 60}), (std::vector<qint64> {0, 120, 60}));
    EXPECT_TRUE(chasePrePassFrameTimes({}).empty());
}

TEST(MapboxChasePrePass, ReferenceFramesKeepTheLongSideWithin1920)
{
    const auto sized = [](int w, int h) {
        VideoFileMetadata m;
        m.displayWidth = w;
        m.displayHeight = h;
        return std::optional<VideoFileMetadata>(m);
    };
    // The longer side sets the scale: 3840 becomes 1920 and 2160 is halved with it, while 1280 ×
    // 720 is not enlarged. A known size beats the orientation argument; a missing or zero size
    // falls back to it.
    EXPECT_EQ(chaseReferenceFrameSize(sized(3840, 2160), VideoOverlayLayoutOrientation::landscape), QSize(1920, 1080));
    EXPECT_EQ(chaseReferenceFrameSize(sized(1280, 720), VideoOverlayLayoutOrientation::landscape), QSize(1280, 720));
    EXPECT_EQ(chaseReferenceFrameSize(sized(2160, 3840), VideoOverlayLayoutOrientation::landscape), QSize(1080, 1920));
    EXPECT_EQ(chaseReferenceFrameSize(std::nullopt, VideoOverlayLayoutOrientation::landscape), QSize(1920, 1080));
    EXPECT_EQ(chaseReferenceFrameSize(sized(0, 720), VideoOverlayLayoutOrientation::portrait), QSize(1080, 1920));
}

TEST(MapboxChasePrePass, RendersTheFirstVisibleChaseElementAndSortsItsFrames)
{
    QTemporaryDir cache;
    FakeTime time;
    ChaseFrameStore store(
        cache.path(), [] { return chasePrePassNoJobs(); }, time);
    RecordingChasePrerenderer prerenderer;
    std::optional<std::pair<int, int>> probed = std::make_pair(3840, 2160);
    // probed is captured by reference, so the reset further down changes what later probes answer.
    MapboxChasePrePass pass(prerenderer, store, [&](QString) { return chasePrePassProbe(probed); });

    ChasePrePassInput input;
    input.layout = chaseLayout(OverlayBoundsPlacement {0.5, 0.5, 0.25, 0.25});
    input.sessionId = "session-1";
    // Buckets 0, 0, 1, 1, 2 leave 0, 100 and 250, hence three frames.
    input.overlayFrameTelemetryMs = {0, 33, 100, 150, 250};
    const auto frames = testing::runTask(pass.run(input));
    ASSERT_EQ(prerenderer.jobs.size(), 1u);
    const auto &job = prerenderer.jobs[0];
    // A quarter of the 1920 × 1080 reference frame, not of the 3840 × 2160 source.
    EXPECT_DOUBLE_EQ(job.request.mapWidth, 480);
    EXPECT_DOUBLE_EQ(job.request.mapHeight, 270);
    EXPECT_EQ(job.outputDirectory, store.rootDirectory() + "/session-1");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].telemetryMs, 0);
    EXPECT_EQ(frames[2].telemetryMs, 250);

    // A hidden element, a sliver of an element, or no overlay frames: nothing is rendered.
    for (auto layout : {chaseLayout(OverlayBoundsPlacement {0.5, 0.5, 0.25, 0.25}, false),
             chaseLayout(OverlayBoundsPlacement {0.1, 0.1, 0.0002, 0.3})}) {
        // The second layout is 0.0002 × 1920 = 0.384 pixels wide, less than one pixel.
        input.layout = layout;
        EXPECT_TRUE(testing::runTask(pass.run(input)).empty());
    }
    EXPECT_EQ(prerenderer.jobs.size(), 1u);

    // An unreadable source falls back to the orientation's size.
    probed.reset();
    input.layout = chaseLayout(OverlayBoundsPlacement {0, 0, 0.5, 0.5});
    testing::runTask(pass.run(input));
    EXPECT_DOUBLE_EQ(prerenderer.jobs.back().request.mapWidth, 960);

    // A failed render exports without the map; a cancelled one stops the export.
    prerenderer.failWith = 1;
    EXPECT_TRUE(testing::runTask(pass.run(input)).empty());
    prerenderer.failWith = 2;
    EXPECT_THROW(testing::runTask(pass.run(input)), MapboxChaseFramePrerenderCancelled);
    // A hostile session id never reaches the disk: the export goes without a map.
    prerenderer.failWith = 0;
    input.sessionId = "../../elsewhere";
    // failWith is back at 0, so the empty result comes from the session id; the unchanged job
    // count shows that the prerenderer was not asked.
    const auto before = prerenderer.jobs.size();
    EXPECT_TRUE(testing::runTask(pass.run(input)).empty());
    EXPECT_EQ(prerenderer.jobs.size(), before);
}

} // namespace
} // namespace quintrel
