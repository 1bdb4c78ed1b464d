/*
 * Checks how a chunk of the export timeline is turned into the parts of camera files to read. File
 * time is export time plus the source's timing offset, and each window holds a path, a start and
 * end in the file, and the delay from the chunk's start until the file shows. Windows are cut to
 * the visible range, and chapters are handled in order so that none overlaps the one before.
 */
#include "apps/desktop/features/export/ffmpeg_camera_tiles.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

SessionVideoExportSource oneFile(qint64 timingOffsetMs, qint64 visibleStartMs, std::optional<qint64> visibleEndMs = {})
{
    return {QStringLiteral("cam"), QStringLiteral("/c/a.mp4"), timingOffsetMs, visibleStartMs, visibleEndMs, {}};
}

TEST(CameraTileWindows, ReadsStartNeitherBeforeTheVisibleRangeTheChunkNorTheFile)
{
    using W = FfmpegCameraTileWindow;
    const QString a = QStringLiteral("/c/a.mp4");
    const struct {
        const char *name;
        SessionVideoExportSource source;
        qint64 chunkStart;
        QList<W> windows;
    } cases[] = {
        {"file runs ahead of the export", oneFile(5000, 5000), 0, {W{a, 5000, 15000, 0}}},
        {"file starts 3 s in", oneFile(-3000, 0), 0, {W{a, 0, 7000, 3000}}},
        {"file starts 3 s in, next chunk", oneFile(-3000, 0), 10'000, {W{a, 7000, 17000, 0}}},
        {"chunk after the visible end", oneFile(0, 0, 8000), 10'000, {}},
        {"visible end inside the chunk", oneFile(0, 0, 14'000), 10'000, {W{a, 10'000, 14'000, 0}}},
    };
    // For the file starting 3 s in, chunk 0 to 10000 maps to -3000 to 7000; the start is raised to
    // 0 and the missing 3000 becomes the delay.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cameraTileWindows(c.chunkStart, 10'000, c.source), c.windows);
    }
    EXPECT_EQ(W(a, 1, 2, 3).toString(), QStringLiteral("FfmpegCameraTileWindow(/c/a.mp4 [1,2) @3)"));
}

TEST(CameraTileWindows, ChaptersAreLaidEndToEndWithoutOverlap)
{
    SessionVideoExportSource source = oneFile(0, 0);
    // The first chapter gives 58000 to 60000, filling 2 s; the second then starts at its own 0
    // with a delay of 2000.
    source.chapters = {{QStringLiteral("/c/1.mp4"), 58'000, 0, 60'000}, {QStringLiteral("/c/2.mp4"), -2'000, 0, {}}};
    EXPECT_EQ(cameraTileWindows(0, 10'000, source),
              (QList<FfmpegCameraTileWindow>{{QStringLiteral("/c/1.mp4"), 58'000, 60'000, 0},
                                            {QStringLiteral("/c/2.mp4"), 0, 8'000, 2'000}}));

    // the second file would start at 1.5 s while the first shows up to 2 s: trimmed by 500 ms;
    // a third one wholly covered is dropped
    source.chapters = {{QStringLiteral("/c/1.mp4"), 58'000, 0, 60'000},
                       {QStringLiteral("/c/2.mp4"), -1'500, 0, {}},
                       {QStringLiteral("/c/3.mp4"), 0, 0, 1'000}};
    EXPECT_EQ(cameraTileWindows(0, 10'000, source),
              (QList<FfmpegCameraTileWindow>{{QStringLiteral("/c/1.mp4"), 58'000, 60'000, 0},
                                            {QStringLiteral("/c/2.mp4"), 500, 8'500, 2'000}}));
}

TEST(CameraTileWindows, TilePathsAreEachFileOnceInFirstSeenOrder)
{
    SessionVideoExportSource chaptered = oneFile(0, 0);
    chaptered.chapters = {{QStringLiteral("/c/1.mp4"), 0, 0, {}}, {QStringLiteral("/c/2.mp4"), 0, 0, {}}};
    SessionVideoExportSource sharing = oneFile(0, 0);
    sharing.path = QStringLiteral("/c/2.mp4");
    SessionVideoExportSource plain = oneFile(0, 0);
    // A source with chapters contributes their paths and not its own, so a.mp4 comes last, from
    // the plain source.
    EXPECT_EQ(cameraTilePaths({chaptered, sharing, plain}),
              (QStringList{QStringLiteral("/c/1.mp4"), QStringLiteral("/c/2.mp4"), QStringLiteral("/c/a.mp4")}));
}

} // namespace
} // namespace quintrel
