#pragma once

#include "quintrel_overlay/features/video_export/data/ffmpeg_export_command.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_driver.h"

#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"
#include "quintrel_core/features/video_overlay/domain/overlay_layout_enums.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// How footage of sourceWidth × sourceHeight, mirrored and turned, is fitted, zoomed and panned
// into a tile at (tileX, tileY); none when a size is not positive or nothing stays visible.
std::optional<FfmpegCameraTileFraming> cameraTileFraming(int tileHeight, int tileWidth, int tileX, int tileY,
    CameraOverlayFit fit, int sourceWidth, int sourceHeight, double panX, double panY, double zoom, bool mirror,
    int quarterTurns);

// The files the camera tiles read: every chapter of a source with chapters, else its own file;
// each once, first seen first.
QStringList cameraTilePaths(const QList<SessionVideoExportSource> &sources);

// What one file shows of the chunk [chunkStartMs, chunkStartMs + chunkLengthMs) of the export
// (measured from its clip start): never before its visible range, the chunk or its first frame.
std::optional<FfmpegCameraTileWindow> cameraTileReadWindow(const SessionVideoExportSourceChapter &chapter,
                                                           qint64 chunkStartMs, qint64 chunkLengthMs);

// One source's reads in a chunk, its chapter files laid end to end without overlap.
QList<FfmpegCameraTileWindow> cameraTileWindows(qint64 chunkStartMs, qint64 chunkLengthMs,
                                                const SessionVideoExportSource &source);

// The tiles of one chunk, in draw order: every visible camera element naming a camera source,
// with a read for each of its windows whose footage size is known. An element left without a
// read gets no tile.
QList<FfmpegCameraTile> cameraTilesForChunk(qint64 chunkStartMs, const QMap<QString, FfmpegFrameSize> &footageSizes,
                                            const SessionVideoLayoutDocument &layout, qint64 chunkLengthMs,
                                            int height, int width, const QList<SessionVideoExportSource> &sources);

// How many visible camera elements a layout has, and how many of them name one of the sources.
struct FfmpegCameraSlots {
    int cameraSlots = 0;
    int withFootage = 0;

    bool operator==(const FfmpegCameraSlots &) const = default;
};
FfmpegCameraSlots cameraTileSlots(const SessionVideoLayoutDocument &layout,
                                  const QList<SessionVideoExportSource> &sources);

} // namespace quintrel
