/*
 * Runs the desktop prerenderer over a short made-up route and looks at the PNG files it leaves on
 * disk. Map tiles come from an in-process fetch function through a tile cache without a folder, so
 * no network is needed. Each render that draws writes into a sequence folder below the job's
 * output directory, and a finished one also holds a manifest. The tests judge that folder and
 * single pixels of decoded frames, and cover reuse, corner labels, cancellation and an empty
 * route.
 */
#include "quintrel_overlay/features/chase_map/data/desktop_chase_frame_prerenderer.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_overlay/features/chase_map/data/chase_image_decoding.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

// Gives every tile one flat green. Its lightness is (120 + 60) / 2 = 90, well under the 200 that
// the label test below counts as bright, so the map adds no bright pixels.
QCoro::Task<QByteArray> chasePrerenderTile(std::shared_ptr<int> calls, QUrl)
{
    ++*calls;
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(60, 120, 60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    co_return bytes;
}

// Builds a route of 200 samples 100 ms apart along part of an ellipse. Frame times use the same
// step, so up to 200 frames fall exactly on samples and inside the route.
ChaseFramePrerenderJob chasePrerenderJob(const QString &folder, int frames)
{
    ChaseFramePrerenderJob job;
    std::vector<SessionGpsSample> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back(GpsSampleRecord {.elapsedMs = i * 100,
            .latitude = 47.0 + 0.002 * std::sin(i * 0.02),
            .longitude = 8.0 + 0.003 * std::cos(i * 0.02),
            .speedKph = 90.0});
    job.request.route = GpsSampleList(std::move(rows));
    for (int i = 0; i < frames; ++i)
        job.request.frameTimesMs.push_back(i * 100);
    job.request.mapWidth = 160;
    job.request.mapHeight = 90;
    job.outputDirectory = folder;
    return job;
}

TEST(DesktopChaseFramePrerenderer, LaysOutAtlasesOfAtMostEightCells)
{
    // The last number is the cells used: the first two multiplied, but at most 8. So 6 × 2 = 12
    // becomes 8, while 2 × 3 stays 6. A picture 5,000 wide or high still gets one cell in that
    // direction.
    const struct {
        int w;
        int h;
        ChaseAtlasLayout layout;
    } cases[] = {
        {640, 360, {6, 2, 8}},
        {1920, 1080, {2, 3, 6}},
        {4000, 4000, {1, 1, 1}},
        {5000, 100, {1, 8, 8}},
        {100, 5000, {8, 1, 8}},
        {1, 1, {8, 1, 8}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chaseAtlasLayoutFor(c.w, c.h), c.layout) << c.w << "x" << c.h;
    EXPECT_GE(chaseEncodeQueueLimit(), 2);
    EXPECT_LE(chaseEncodeQueueLimit(), 8);
}

TEST(DesktopChaseFramePrerenderer, RendersASequenceAndReusesItWhileComplete)
{
    QTemporaryDir dir;
    FakeTime time;
    auto calls = std::make_shared<int>(0);
    auto tiles = ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImagery(), time, time,
        [calls](QUrl url, QByteArray) { return chasePrerenderTile(calls, std::move(url)); });
    DesktopChaseFramePrerenderer prerenderer(tiles);
    std::vector<std::pair<int, int>> progress;
    // Eleven frames are more than the eight cells an atlas may have, so one atlas cannot hold the
    // run.
    auto job = chasePrerenderJob(dir.path(), 11);
    job.progress = [&](int done, int requested) { progress.emplace_back(done, requested); };
    const auto first = testing::runTask(prerenderer.render(job));
    ASSERT_EQ(first.frames.size(), 11u);
    EXPECT_EQ(first.frames[10].telemetryMs, 1000);
    EXPECT_TRUE(first.frames[0].path.endsWith("/chase_000000.png"));
    EXPECT_EQ(progress.back(), std::make_pair(11, 11));
    const QString sequence = QFileInfo(first.frames[0].path).path();
    EXPECT_TRUE(QFile::exists(sequence + "/manifest.json"));

    // Every PNG decodes to the cell size with the car at its centre.
    const auto image = decodeImageBytesNow([&] {
        QFile f(first.frames[3].path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(160, 90));
    // Half of 160 and half of 90, the centre of the frame.
    EXPECT_EQ(image->pixelColor(80, 45), QColor::fromRgba(0xFF2DD4BF));

    const int fetchesBefore = *calls;
    const auto again = testing::runTask(prerenderer.render(job));
    EXPECT_EQ(again.frames, first.frames);
    EXPECT_EQ(*calls, fetchesBefore);

    // One PNG gone: the whole sequence is rendered again.
    ASSERT_TRUE(QFile::remove(first.frames[5].path));
    const auto third = testing::runTask(prerenderer.render(job));
    EXPECT_EQ(third.frames.size(), 11u);
    EXPECT_TRUE(QFile::exists(first.frames[5].path));

    // A corrupt PNG decodes to nothing.
    EXPECT_FALSE(decodeImageBytesNow(QByteArray("\x89PNG\r\n\x1a\nbroken", 14)));
}

TEST(DesktopChaseFramePrerenderer, BakesCornerLabelsIntoTheFrames)
{
    EXPECT_EQ(desktopChaseStyleSignature().size(), 16);
    QTemporaryDir dir;
    FakeTime time;
    auto calls = std::make_shared<int>(0);
    auto tiles = ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImagery(), time, time,
        [calls](QUrl url, QByteArray) { return chasePrerenderTile(calls, std::move(url)); });
    DesktopChaseFramePrerenderer prerenderer(tiles);
    // Counts bright pixels in the top part only: for a height of 90 that is rows 0 to 38, which
    // leaves out the car's centre at row 45. An image that does not decode gives 0.
    const auto brightPixelsOf = [](const QString &path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const auto image = decodeImageBytesNow(f.readAll());
        int lit = 0;
        for (int y = 0; image && y < image->height() / 2 - 6; ++y)
            for (int x = 0; x < image->width(); ++x)
                lit += image->pixelColor(x, y).lightness() > 200 ? 1 : 0;
        return lit;
    };
    auto plain = chasePrerenderJob(dir.filePath("plain"), 2);
    const auto without = testing::runTask(prerenderer.render(plain));
    auto labelled = chasePrerenderJob(dir.filePath("labelled"), 2);
    labelled.request.minimumSpeedLabel = QStringLiteral("Min speed");
    // The apex 1.2 s ahead of the first frame, on the test route.
    CornerSpeedMarker corner;
    // Index 12 in the route formula, at 12 × 100 = 1,200 ms, so place and time of the marker agree
    // with a sample of the route.
    corner.latitude = 47.0 + 0.002 * std::sin(12 * 0.02);
    corner.longitude = 8.0 + 0.003 * std::cos(12 * 0.02);
    corner.elapsedMs = 1200;
    corner.speedKph = 87;
    corner.turnSign = -1;
    labelled.request.cornerMarkers = {corner};
    const auto with = testing::runTask(prerenderer.render(labelled));
    ASSERT_EQ(with.frames.size(), 2u);
    ASSERT_EQ(without.frames.size(), 2u);
    EXPECT_EQ(brightPixelsOf(without.frames[0].path), 0);
    // A lower bound and not an exact count, because text rendering differs between systems and
    // fonts.
    EXPECT_GT(brightPixelsOf(with.frames[0].path), 5);
}

TEST(DesktopChaseFramePrerenderer, CancellationStopsTheRunAndLeavesNoManifest)
{
    QTemporaryDir dir;
    FakeTime time;
    auto calls = std::make_shared<int>(0);
    auto tiles = ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImagery(), time, time,
        [calls](QUrl url, QByteArray) { return chasePrerenderTile(calls, std::move(url)); });
    DesktopChaseFramePrerenderer prerenderer(tiles);
    auto job = chasePrerenderJob(dir.path(), 20);
    int checks = 0;
    // Answers no nine times and yes from the tenth check on, so the run is stopped partway
    // through.
    job.isCancelled = [&] { return ++checks > 9; };
    EXPECT_THROW(testing::runTask(prerenderer.render(job)), MapboxChaseFramePrerenderCancelled);
    QDir root(dir.path());
    const auto sequences = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The started folder stays behind, but without the manifest that a finished run has.
    ASSERT_EQ(sequences.size(), 1);
    EXPECT_FALSE(QFile::exists(dir.filePath(sequences[0] + "/manifest.json")));

    // No route: nothing is drawn and nothing is created.
    auto empty = chasePrerenderJob(dir.filePath("none"), 5);
    // Frame times are still asked for; the empty route alone must lead to an empty result and no
    // folder.
    empty.request.route = GpsSampleList(std::vector<SessionGpsSample> {});
    EXPECT_TRUE(testing::runTask(prerenderer.render(empty)).frames.empty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none")));
    // The job's isCancelled already answers yes here, yet this implementation returns no frames
    // and does not throw.
    EXPECT_TRUE(testing::runTask(NoChaseFramePrerenderer().render(job)).frames.empty());
}

} // namespace
} // namespace quintrel
