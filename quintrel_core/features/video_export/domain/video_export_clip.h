#pragma once

#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"
#include "quintrel_core/features/video_export/domain/session_video_stitched_cut.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

// One window of a stitched clip: a telemetry span and where it begins on the output.
struct VideoExportStitchedSegment {
    qint64 telemetryStartMs = 0;
    qint64 telemetryEndMs = 0;
    qint64 outputStartMs = 0;
    bool operator==(const VideoExportStitchedSegment &) const = default;
};

// The footage drawn full-frame behind an export's overlay, and how session time maps onto it.
// A plain clip reads one recording from `clipStartMs` on the chosen chapter's timeline; a
// stitched clip plays its segments back to back on an output timeline starting at 0.
struct VideoExportClip {
    qint64 telemetryStartMs = 0;
    qint64 telemetryEndMs = 0;
    QString sourcePath;
    std::optional<QString> mainCameraSourceId;
    std::optional<QString> groupKey;
    qint64 clipOffsetMs = 0;
    qint64 chosenSegmentStartMs = 0;
    qint64 anchorStartMs = 0;
    QString placement;
    qint64 clipStartMs = 0;
    std::optional<qint64> clipEndMs;
    std::optional<qint64> sourceEndMs;
    QList<SessionVideoExportPrimarySource> primarySources;
    QList<VideoExportStitchedSegment> stitchedSegments;
    QList<SessionVideoStitchedCut> stitchedCuts;
    QStringList cutGroupKeys;
    qint64 leadInMs = 0;
    qint64 stitchedLapMs = 0;

    bool isStitched() const { return !stitchedSegments.isEmpty(); }
    // Position of session time t on the clip's video timeline.
    qint64 sourceVideoPositionMsFor(qint64 telemetryMs) const;
    // Like sourceVideoPositionMsFor, but a stitched clip always extends its first segment
    // (for times before the first frame).
    qint64 runUpVideoMsFor(qint64 telemetryMs) const;
    // Output ms less the lead-in, clamped to the stitched lap.
    qint64 stitchedLapElapsedMsAt(qint64 outputMs) const;
    // The session time at the end of what is shown; a whole-video clip reaches the end of its footage.
    qint64 shownTelemetryEndMs() const;

    bool operator==(const VideoExportClip &) const = default;
};

} // namespace quintrel
