/*
 * Checks how camera footage is cut into reads for one chunk of an export. First come the windows:
 * which milliseconds of which file a chunk needs, and how far into the chunk they start. The later
 * tests combine those windows with a layout and measured file sizes to get tiles, each with the
 * region of the picture to show and its place in the frame.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_camera_tiles.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The offset is added to export time to get file time: with 5,000, export 0 is file 5,000. The
// visible range is in file time too, and an absent end leaves it open.
SessionVideoExportSource oneFile(qint64 timingOffsetMs, qint64 visibleStartMs, std::optional<qint64> visibleEndMs = {})
{
    return {QStringLiteral("cam"), QStringLiteral("/c/a.mp4"), timingOffsetMs, visibleStartMs, visibleEndMs, {}};
}

TEST(CameraTileWindows, ReadsStartNeitherBeforeTheVisibleRangeTheChunkNorTheFile)
{
    using W = FfmpegCameraTileWindow;
    const QString a = QStringLiteral("/c/a.mp4");
    // Windows hold path, file start, file end and delay within the chunk. For an offset of -3,000
    // the chunk 0 to 10,000 maps to file -3,000 to 7,000; the file has nothing before 0, so 0 to
    // 7,000 is read with a delay of 3,000. The next chunk maps to 7,000 to 17,000 and needs no
    // delay.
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cameraTileWindows(c.chunkStart, 10'000, c.source), c.windows);
    }
    EXPECT_EQ(W(a, 1, 2, 3).toString(), QStringLiteral("FfmpegCameraTileWindow(/c/a.mp4 [1,2) @3)"));
}

TEST(CameraTileWindows, ChaptersAreLaidEndToEndWithoutOverlap)
{
    SessionVideoExportSource source = oneFile(0, 0);
    // Chapters are path, offset, visible start and end. The first gives file 58,000 to 60,000,
    // which is 2 s; the second has its file 0 at export 2,000, so it fills the remaining 8 s with
    // a delay of 2,000.
    source.chapters = {{QStringLiteral("/c/1.mp4"), 58'000, 0, 60'000}, {QStringLiteral("/c/2.mp4"), -2'000, 0, {}}};
    EXPECT_EQ(cameraTileWindows(0, 10'000, source),
              (QList<FfmpegCameraTileWindow>{{QStringLiteral("/c/1.mp4"), 58'000, 60'000, 0},
                                            {QStringLiteral("/c/2.mp4"), 0, 8'000, 2'000}}));

    // the second file would start at 1.5 s while the first shows up to 2 s: trimmed by 500 ms;
    // a third one wholly covered is dropped
    source.chapters = {{QStringLiteral("/c/1.mp4"), 58'000, 0, 60'000},
                       {QStringLiteral("/c/2.mp4"), -1'500, 0, {}},
                       {QStringLiteral("/c/3.mp4"), 0, 0, 1'000}};
    // The trim moves only the start of the second read, to 500; its end stays at 10,000 - 1,500 =
    // 8,500.
    EXPECT_EQ(cameraTileWindows(0, 10'000, source),
              (QList<FfmpegCameraTileWindow>{{QStringLiteral("/c/1.mp4"), 58'000, 60'000, 0},
                                            {QStringLiteral("/c/2.mp4"), 500, 8'500, 2'000}}));
}

TEST(CameraTileWindows, TilePathsAreEachFileOnceInFirstSeenOrder)
{
    // This source also has the path "/c/a.mp4", which does not count once there are chapters: that
    // path appears last, from plain, and not first.
    SessionVideoExportSource chaptered = oneFile(0, 0);
    chaptered.chapters = {{QStringLiteral("/c/1.mp4"), 0, 0, {}}, {QStringLiteral("/c/2.mp4"), 0, 0, {}}};
    SessionVideoExportSource sharing = oneFile(0, 0);
    sharing.path = QStringLiteral("/c/2.mp4");
    SessionVideoExportSource plain = oneFile(0, 0);
    EXPECT_EQ(cameraTilePaths({chaptered, sharing, plain}),
              (QStringList{QStringLiteral("/c/1.mp4"), QStringLiteral("/c/2.mp4"), QStringLiteral("/c/a.mp4")}));
}

SessionVideoLayoutWidget cameraElement(const QString &sourceId, OverlayBoundsPlacement at, qint64 zIndex = 0)
{
    SessionVideoLayoutWidget widget(OverlayWidgetType::camera, at);
    widget.cameraConfig.sourceId = sourceId;
    widget.zIndex = zIndex;
    return widget;
}

SessionVideoExportSource namedFile(const QString &sourceId, const QString &path, qint64 visibleEndMs)
{
    return {sourceId, path, 0, 0, visibleEndMs, {}};
}

// Footage of the tile's own aspect at 4× its size: the whole picture scaled down, placed at (x, y).
FfmpegCameraTileFraming wholeAt(int x, int y)
{
    return {0, 0, 1920, 1080, true, 480, 270, 0, 0, 480, 270, x, y};
}

TEST(CameraTilesForChunk, ElementsBecomeTilesInDrawOrderWithTheirReads)
{
    const QString rear = QStringLiteral("/c/rear.mp4"), side = QStringLiteral("/c/side.mp4");
    const QString side2 = QStringLiteral("/c/side2.mp4"), other = QStringLiteral("/c/other.mp4");
    const QMap<QString, FfmpegFrameSize> sizes{
        {rear, {1920, 1080}}, {side, {1920, 1080}}, {side2, {1920, 1080}}, {other, {1920, 1080}}};
    SessionVideoExportSource chaptered = namedFile(QStringLiteral("side"), side, 30'000);
    // The second file begins at export 12,000. A chunk from 10,000 to 20,000 therefore takes 2 s
    // of side and then 8 s of side2, both in one tile.
    chaptered.chapters = {{side, 0, 0, 12'000}, {side2, -12'000, 0, {}}};

    SessionVideoLayoutDocument layout(QStringLiteral("t"));
    SessionVideoLayoutWidget hidden = cameraElement(QStringLiteral("rear"), {0, 0, 0.25, 0.25});
    hidden.visible = false;
    // side is listed before rear but has the higher zIndex, so rear must come out first. The
    // gauge, the hidden element and the one whose source id matches nothing give no tile.
    layout.widgets = {
        SessionVideoLayoutWidget(OverlayWidgetType::speedGauge, OverlayFormulaPlacement{}),
        cameraElement(QStringLiteral("side"), {0.75, 0, 0.25, 0.25}, 2),
        cameraElement(QStringLiteral("rear"), {0, 0.75, 0.25, 0.25}, 1),
        hidden,
        cameraElement(QStringLiteral("nobody"), {0.5, 0.5, 0.25, 0.25}),
    };
    // the second source of the same id is never read
    const QList<SessionVideoExportSource> sources{namedFile(QStringLiteral("rear"), rear, 15'000), chaptered,
                                                  namedFile(QStringLiteral("rear"), other, 60'000)};
    using R = FfmpegCameraTileRead;
    using W = FfmpegCameraTileWindow;
    const struct {
        const char *name;
        qint64 chunkStart;
        QMap<QString, FfmpegFrameSize> sizes;
        QList<FfmpegCameraTile> tiles;
    } cases[] = {
        {"both elements, the chaptered one across its two files", 10'000, sizes,
         {{false, 0, {R{W{rear, 10'000, 15'000, 0}, wholeAt(0, 810)}}},
          {false, 0, {R{W{side, 10'000, 12'000, 0}, wholeAt(1440, 0)}, R{W{side2, 0, 8'000, 2'000}, wholeAt(1440, 0)}}}}},
        {"a file without a measured size gives no read", 10'000, {{rear, {1920, 1080}}, {side2, {1920, 1080}}},
         {{false, 0, {R{W{rear, 10'000, 15'000, 0}, wholeAt(0, 810)}}},
          {false, 0, {R{W{side2, 0, 8'000, 2'000}, wholeAt(1440, 0)}}}}},
        {"a chunk after the rear footage ends has no rear tile", 20'000, sizes,
         {{false, 0, {R{W{side2, 8'000, 18'000, 0}, wholeAt(1440, 0)}}}}},
        {"nothing measured: no tiles", 10'000, {}, {}},
    };
    // The frame height is passed before the width. 0.75 of 1920 gives x = 1440 for side, and 0.75
    // of 1080 gives y = 810 for rear.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cameraTilesForChunk(c.chunkStart, c.sizes, layout, 10'000, 1080, 1920, sources), c.tiles);
    }
    EXPECT_TRUE(cameraTilesForChunk(10'000, sizes, layout, 10'000, 1080, 1920, {}).isEmpty());
    // Takes neither a chunk nor measured sizes, so the answer does not change from chunk to chunk.
    EXPECT_EQ(cameraTileSlots(layout, sources), (FfmpegCameraSlots{3, 2}));
}

TEST(CameraTilesForChunk, TheTileBoxIsRoundedIntoTheFrameAndTheElementsFramingApplies)
{
    const QString rear = QStringLiteral("/c/rear.mp4");
    SessionVideoLayoutDocument layout(QStringLiteral("t"));
    // 480 × 540 at (960.4, 269.6); the footage is wider than the box and fills it
    layout.widgets = {cameraElement(QStringLiteral("rear"), {960.4 / 1920, 269.6 / 1080, 0.25, 0.5})};
    const QList<SessionVideoExportSource> sources{namedFile(QStringLiteral("rear"), rear, 60'000)};
    const QMap<QString, FfmpegFrameSize> sizes{{rear, {1920, 1080}}};
    const FfmpegCameraTileWindow window{rear, 0, 10'000, 0};
    auto tiles = cameraTilesForChunk(0, sizes, layout, 10'000, 1080, 1920, sources);
    ASSERT_EQ(tiles.size(), 1);
    // 960.4 and 269.6 round to 960 and 270. To fill 480 × 540 at full height the footage needs
    // 1080 × 480 / 540 = 960 columns, and (1920 - 960) / 2 = 480 centres them.
    EXPECT_EQ(tiles[0].reads, (QList<FfmpegCameraTileRead>{
                                  {window, {480, 0, 960, 1080, false, 480, 540, 0, 0, 480, 540, 960, 270}}}));

    // running off the frame's right edge: the box is cut at the edge; turns count modulo 4 and
    // a zoom below 1 counts as 1
    layout.widgets[0].placement = OverlayBoundsPlacement{0.9, 0, 0.2, 0.25};
    // 5 turns leave 1 after modulo 4. The box set above would reach from 1728 to 2112 and is cut
    // at 1920, which leaves 192 columns.
    layout.widgets[0].cameraConfig.rotationQuarterTurns = 5;
    layout.widgets[0].cameraConfig.mirrorImage = true;
    layout.widgets[0].cameraConfig.zoomScale = 0.5;
    tiles = cameraTilesForChunk(0, sizes, layout, 10'000, 1080, 1920, sources);
    ASSERT_EQ(tiles.size(), 1);
    EXPECT_TRUE(tiles[0].mirror);
    EXPECT_EQ(tiles[0].quarterTurns, 1);
    // The turned footage is 1080 wide, so a 192 × 270 box needs 1080 × 270 / 192 = 1518.75 of its
    // rows; the framing uses 1520, and (1920 - 1520) / 2 = 200 is the first one.
    ASSERT_EQ(tiles[0].reads.size(), 1);
    // 192 × 270 at (1728, 0): the turned footage fills its width, rows 200..1720 of the turned
    // picture show, which mirrored and turned back are columns 200..1720 of the stored frame
    EXPECT_EQ(tiles[0].reads[0].framing,
              (FfmpegCameraTileFraming{200, 0, 1520, 1080, false, 192, 270, 0, 0, 192, 270, 1728, 0}));
}

} // namespace
} // namespace quintrel
