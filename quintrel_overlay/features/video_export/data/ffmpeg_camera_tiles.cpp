/*
 * Plans the camera tiles of one export chunk: which stretch of which file is read, which part of
 * its picture is cropped, and where the scaled result lands in the frame. cameraTilesForChunk ties
 * the steps together, taking the time windows of an element's source and then a framing for each
 * window. The functions keep no state and open no files, so the caller must first measure the
 * files listed by cameraTilePaths and pass the sizes in under the same paths. Export times count
 * from the clip start, and a file's timing offset turns them into positions in that file.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_camera_tiles.h"

#include "quintrel_core/features/video_overlay/domain/camera_tile_framing.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/platform/number_text.h"

#include <QtCore/QHash>

#include <algorithm>
#include <cmath>

namespace quintrel {

// Places the turned footage in the tile, cuts it to whole tile pixels, then works back to the
// source pixels behind them. Footage of 1600x800 covering a 400x400 tile at zoom 1 without pan or
// turn has scale 0.5 and starts at x -200, so the crop is 800x800 at 400,0 and the scaled size
// 400x400.
std::optional<FfmpegCameraTileFraming> cameraTileFraming(int tileHeight, int tileWidth, int tileX, int tileY,
    CameraOverlayFit fit, int sourceWidth, int sourceHeight, double panX, double panY, double zoom, bool mirror,
    int quarterTurns)
{
    const int sw = sourceWidth, sh = sourceHeight, tw = tileWidth, th = tileHeight;
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0)
        return std::nullopt;
    // The second remainder brings negative turns into 0 to 3: -1 becomes 3.
    const int q = ((quarterTurns % 4) + 4) % 4;
    const auto measured = CameraTileFootageFit::measure(fit, q, tw, th, sw, sh);
    if (!measured)
        return std::nullopt;
    const CameraTileFraming clamped = measured->clamp({panX, panY, zoom});
    const double z = clampCameraTileZoom(zoom);
    // An odd number of quarter turns swaps the sides; everything up to the switch is measured on
    // the turned picture.
    const double rw = (q & 1) ? sh : sw;
    const double rh = (q & 1) ? sw : sh;
    const double sx = tw / rw, sy = th / rh;
    // Cover takes the larger ratio and fills the tile, while the other fit takes the smaller one
    // and may leave bars.
    const double s = (fit == CameraOverlayFit::cover ? std::max(sx, sy) : std::min(sx, sy)) * z;
    // Pan is a fraction of the tile's size, added to the centred position.
    const double ox = (tw - rw * s) / 2.0 + clamped.panX * tw;
    const double oy = (th - rh * s) / 2.0 + clamped.panY * th;
    const auto roundNear = [](double v) { return static_cast<int>(roundHalfAwayFromZero(v)); };
    const int x0 = roundNear(std::clamp(ox, 0.0, double(tw)));
    const int x1 = roundNear(std::clamp(ox + rw * s, 0.0, double(tw)));
    const int y0 = roundNear(std::clamp(oy, 0.0, double(th)));
    const int y1 = roundNear(std::clamp(oy + rh * s, 0.0, double(th)));
    // A strip that rounds to no pixels at all counts as not visible.
    if (!(x0 < x1 && y0 < y1))
        return std::nullopt;
    const double fx0 = std::clamp((x0 - ox) / s, 0.0, rw);
    const double fx1 = std::clamp((x1 - ox) / s, 0.0, rw);
    const double fy0 = std::clamp((y0 - oy) / s, 0.0, rh);
    const double fy1 = std::clamp((y1 - oy) / s, 0.0, rh);
    const int irw = static_cast<int>(rw), irh = static_cast<int>(rh);
    // The crop is widened to whole pixels so that no visible part is lost, and the bounds keep it
    // at least one pixel wide and high. The surplus is cut off again by the trim.
    const int L = std::clamp(static_cast<int>(std::floor(fx0)), 0, irw - 1);
    const int T = std::clamp(static_cast<int>(std::floor(fy0)), 0, irh - 1);
    const int R = std::clamp(static_cast<int>(std::ceil(fx1)), L + 1, irw);
    const int B = std::clamp(static_cast<int>(std::ceil(fy1)), T + 1, irh);

    int ax = 0, bx = 0, ay = 0, by = 0;
    // Undoes the turn. After one quarter turn the picture's x runs up the source's height, so with
    // a height of 1080 the columns 0 to 100 come from the rows 980 to 1080.
    switch (q) {
    case 0: ax = L; bx = R; ay = T; by = B; break;
    case 1: ax = T; bx = B; ay = sh - R; by = sh - L; break;
    case 2: ax = sw - R; bx = sw - L; ay = sh - B; by = sh - T; break;
    default: ax = sw - B; bx = sw - T; ay = L; by = R; break;
    }
    // The flip is applied in source coordinates, after the turn is undone: in a width of 1920, 100
    // to 500 becomes 1420 to 1820. The new left edge waits in a variable because the right edge
    // still needs the old one.
    if (mirror) {
        const int a = sw - bx;
        bx = sw - ax;
        ax = a;
    }
    FfmpegCameraTileFraming framing;
    framing.cropX = ax;
    framing.cropY = ay;
    framing.cropWidth = bx - ax;
    framing.cropHeight = by - ay;
    framing.whole = ax == 0 && ay == 0 && framing.cropWidth == sw && framing.cropHeight == sh;
    // The surplus of the widened crop in scaled pixels: a visible start at 10.75 with the crop at
    // 10 and scale 2 gives 1.5, rounded to 2.
    framing.trimX = roundNear((fx0 - L) * s);
    framing.trimY = roundNear((fy0 - T) * s);
    // Sizes and trims are rounded separately; the maximum keeps the trimmed area from reaching
    // past the scaled picture.
    framing.scaledWidth = std::max(roundNear((R - L) * s), framing.trimX + x1 - x0);
    framing.scaledHeight = std::max(roundNear((B - T) * s), framing.trimY + y1 - y0);
    framing.trimWidth = x1 - x0;
    framing.trimHeight = y1 - y0;
    framing.atX = tileX + x0;
    framing.atY = tileY + y0;
    return framing;
}

QString FfmpegCameraTileWindow::toString() const
{
    return QStringLiteral("FfmpegCameraTileWindow(%1 [%2,%3) @%4)")
        .arg(path, QString::number(startMs), QString::number(endMs), QString::number(atMs));
}

QString FfmpegCameraTileFraming::toString() const
{
    return QStringLiteral("FfmpegCameraTileFraming(crop %1x%2+%3+%4").arg(cropWidth).arg(cropHeight).arg(cropX).arg(cropY)
           + (whole ? QStringLiteral(" (whole)") : QString())
           + QStringLiteral(", scaled %1x%2, trim %3x%4+%5+%6, at %7,%8)")
                 .arg(scaledWidth)
                 .arg(scaledHeight)
                 .arg(trimWidth)
                 .arg(trimHeight)
                 .arg(trimX)
                 .arg(trimY)
                 .arg(atX)
                 .arg(atY);
}

QString FfmpegCameraTileRead::toString() const
{
    return QStringLiteral("FfmpegCameraTileRead(") + window.toString() + QStringLiteral(", ") + framing.toString()
           + QLatin1Char(')');
}

namespace {

// Presents a source without chapters as a single chapter, so the callers handle one shape only.
QList<SessionVideoExportSourceChapter> cameraTileFilesOf(const SessionVideoExportSource &source)
{
    if (!source.chapters.isEmpty())
        return source.chapters;
    return {{source.path, source.timingOffsetMs, source.visibleStartMs, source.visibleEndMs}};
}

} // namespace

QStringList cameraTilePaths(const QList<SessionVideoExportSource> &sources)
{
    QStringList paths;
    for (const SessionVideoExportSource &source : sources) {
        for (const SessionVideoExportSourceChapter &file : cameraTileFilesOf(source)) {
            // Paths stay as the source spells them, because footage sizes are later looked up by
            // the same text.
            if (!paths.contains(file.path))
                paths << file.path;
        }
    }
    return paths;
}

// Export time plus the timing offset is file time. With offset 2000, visible start 5000 and a
// chunk of 10000 from 0, the window starts at export time 3000 and reads 5000 to 12000 of the
// file, shown 3000 into the chunk.
std::optional<FfmpegCameraTileWindow> cameraTileReadWindow(const SessionVideoExportSourceChapter &chapter,
                                                           qint64 chunkStartMs, qint64 chunkLengthMs)
{
    qint64 end = chunkStartMs + chunkLengthMs;
    // Without a visible end the window runs to the end of the chunk; the file's real length is not
    // checked here.
    if (chapter.visibleEndMs)
        end = std::min(end, *chapter.visibleEndMs - chapter.timingOffsetMs);
    // The last term is the export time of the file's first frame, so no read starts at a negative
    // file time.
    const qint64 start =
        std::max({chapter.visibleStartMs - chapter.timingOffsetMs, chunkStartMs, -chapter.timingOffsetMs});
    if (start >= end)
        return std::nullopt;
    return FfmpegCameraTileWindow{chapter.path, chapter.timingOffsetMs + start, chapter.timingOffsetMs + end,
                                  start - chunkStartMs};
}

QList<FfmpegCameraTileWindow> cameraTileWindows(qint64 chunkStartMs, qint64 chunkLengthMs,
                                                const SessionVideoExportSource &source)
{
    QList<FfmpegCameraTileWindow> windows;
    // How far the chunk is filled, counted from its start. Files are taken in their listed order,
    // and a gap between two of them stays a gap.
    qint64 cursor = 0;
    for (const SessionVideoExportSourceChapter &file : cameraTileFilesOf(source)) {
        std::optional<FfmpegCameraTileWindow> window = cameraTileReadWindow(file, chunkStartMs, chunkLengthMs);
        if (!window)
            continue;
        // Both values move by the same amount, which keeps the picture in step with the export:
        // with the cursor at 4000, a window at 3000 reading from 10000 becomes one at 4000 reading
        // from 11000.
        if (window->atMs < cursor) {
            // an earlier file already shows this stretch
            window->startMs += cursor - window->atMs;
            window->atMs = cursor;
        }
        // Nothing is left of a file that earlier ones cover fully; it must not reach the next
        // line, which would move the cursor back.
        if (window->startMs >= window->endMs)
            continue;
        cursor = window->atMs + (window->endMs - window->startMs);
        windows << *window;
    }
    return windows;
}

QList<FfmpegCameraTile> cameraTilesForChunk(qint64 chunkStartMs, const QMap<QString, FfmpegFrameSize> &footageSizes,
                                            const SessionVideoLayoutDocument &layout, qint64 chunkLengthMs,
                                            int height, int width, const QList<SessionVideoExportSource> &sources)
{
    QList<FfmpegCameraTile> tiles;
    // The clamps below need a width and height of at least 1.
    if (sources.isEmpty() || width <= 0 || height <= 0)
        return tiles;
    QHash<QString, const SessionVideoExportSource *> byId;
    for (const SessionVideoExportSource &source : sources) {
        // The first source with an id wins. The pointers refer into the caller's list, which must
        // not change while they are in use.
        if (!byId.contains(source.sourceId))
            byId.insert(source.sourceId, &source);
    }
    const auto roundNear = [](double v) { return static_cast<int>(roundHalfAwayFromZero(v)); };
    for (const int index : layout.widgetIndexesInDrawOrder()) {
        const SessionVideoLayoutWidget &widget = layout.widgets[index];
        if (widget.type != OverlayWidgetType::camera || !widget.visible)
            continue;
        const CameraOverlayConfig &config = widget.cameraConfig;
        const SessionVideoExportSource *source = byId.value(config.sourceId);
        if (!source)
            continue;
        const QList<FfmpegCameraTileWindow> windows = cameraTileWindows(chunkStartMs, chunkLengthMs, *source);
        if (windows.isEmpty())
            continue;
        // Edges are rounded rather than sizes, so elements that share an edge still meet. The
        // clamps leave at least one pixel inside the frame: in a width of 1920, an element beyond
        // the right edge gets 1919 to 1920.
        const OverlayRect rect = resolveWidgetRect(widget, width, height);
        const int left = std::clamp(roundNear(rect.left), 0, width - 1);
        const int top = std::clamp(roundNear(rect.top), 0, height - 1);
        const int right = std::clamp(roundNear(rect.right()), left + 1, width);
        const int bottom = std::clamp(roundNear(rect.bottom()), top + 1, height);
        const double zoom = clampCameraTileZoom(config.zoomScale);
        const int quarterTurns = ((config.rotationQuarterTurns % 4) + 4) % 4;
        // Mirror and turn belong to the whole tile; the crops of its reads are in source pixels
        // from before either is applied.
        FfmpegCameraTile tile{config.mirrorImage, quarterTurns, {}};
        for (const FfmpegCameraTileWindow &window : windows) {
            const auto size = footageSizes.constFind(window.path);
            // Only this file's read is dropped; the element's other files still show.
            if (size == footageSizes.cend())
                continue;
            const std::optional<FfmpegCameraTileFraming> framing =
                cameraTileFraming(bottom - top, right - left, left, top, config.fit, size->sourceWidth,
                                  size->sourceHeight, config.panX, config.panY, zoom, config.mirrorImage, quarterTurns);
            if (framing)
                tile.reads.append({window, *framing});
        }
        if (!tile.reads.isEmpty())
            tiles.append(std::move(tile));
    }
    return tiles;
}

// Looks at the layout and the source ids alone, so an element counts as having footage even if its
// file is missing or shows nothing in a given chunk.
FfmpegCameraSlots cameraTileSlots(const SessionVideoLayoutDocument &layout,
                                  const QList<SessionVideoExportSource> &sources)
{
    FfmpegCameraSlots counts;
    for (const int index : layout.visibleWidgetIndexesInZOrder()) {
        const SessionVideoLayoutWidget &widget = layout.widgets[index];
        if (widget.type != OverlayWidgetType::camera)
            continue;
        ++counts.cameraSlots;
        const bool named = std::any_of(sources.cbegin(), sources.cend(), [&](const SessionVideoExportSource &source) {
            return source.sourceId == widget.cameraConfig.sourceId;
        });
        if (named)
            ++counts.withFootage;
    }
    return counts;
}

} // namespace quintrel
