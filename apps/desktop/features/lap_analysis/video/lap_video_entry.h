#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/video_export/domain/optimal_lap_video_plan.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_preview.h"
#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_camera_placeholder.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QRectF;

namespace quintrel {

class DesktopSessionVideoViewModel;

struct LapVideoClipTransform {
    bool mirror = false;
    int quarterTurns = 0;
    bool operator==(const LapVideoClipTransform &) const = default;
};

struct LapVideoFraming {
    double panX = 0.0;
    double panY = 0.0;
    double zoomScale = 1.0;
    bool operator==(const LapVideoFraming &) const = default;
};

// A session's video setup as its video page holds it when the band is built: which camera is on
// the stage, which cameras the layout shows as tiles, and how the stage clip is framed.
struct LapVideoComposition {
    // The view model it was read from, to tell compositions of different sessions apart.
    const DesktopSessionVideoViewModel *viewModel = nullptr;
    std::shared_ptr<const SessionVideoLayoutDocument> layout;
    bool loading = false;
    std::optional<QString> stageClipGroup;
    // The clip groups the layout's visible camera slots show, in slot order.
    QStringList cameraClipGroups;
    QMap<QString, std::optional<qint64>> cameraTileSyncOffsets;
    // Every clip group's sync offset as the player places it (none: the span its files give).
    QHash<QString, std::optional<qint64>> groupSyncOffsets;
    qint64 savedReferenceSyncOffsetMs = 0;
    std::optional<qint64> backgroundStartMs;
    QHash<QString, LapVideoClipTransform> clipTransforms;
    // Each clip group's own mirror flag and turns, before the layout mirrors the main camera.
    QHash<QString, LapVideoClipTransform> ownClipTransforms;
    LapVideoFraming stageFraming;
    bool mirror = false;
    double frameAspectRatio = 16.0 / 9.0;
    bool frameMeasured = false;
    // What a camera slot of the layout (by element index) shows while it has no footage.
    std::function<std::optional<VideoOverlayCameraPlaceholder>(int slotIndex)> cameraPlaceholder;

    // The placeholder maker is derived from the layout and left out.
    bool operator==(const LapVideoComposition &other) const;
};

// How one clip is drawn in a tile: its pan and zoom and its mirroring and turns.
struct LapVideoPicture {
    LapVideoFraming framing;
    LapVideoClipTransform transform;
    bool operator==(const LapVideoPicture &) const = default;
};

// (telemetry ms of the frame on screen, playing, session key of the footage) -> the live overlay
// drawn over the tile, or none.
using LapVideoOverlayBuilder = std::function<std::optional<SessionVideoOverlayPreviewConfig>(
    qint64 telemetryMs, bool isPlaying, const std::optional<QString> &sessionKey)>;

// Where a lap's footage at a telemetry time comes from: a session key (none: the analysed
// session) and the time in that session.
struct LapVideoFootage {
    std::optional<QString> sessionKey;
    qint64 sourceMs = 0;
    bool operator==(const LapVideoFootage &) const = default;
};

struct LapVideoCut {
    qint64 cutMs = 0;
    std::optional<QString> sessionKey;
    qint64 sourceMs = 0;
    bool operator==(const LapVideoCut &) const = default;
};

// One compared lap as the workbench hands it to the video band.
struct LapVideoEntry {
    SessionLapSummary lap;
    QColor colour;
    std::optional<QString> explicitId;
    std::optional<QString> label;
    // Shared, never changed: the band compares plans by identity.
    std::shared_ptr<const OptimalLapVideoPlan> optimalPlan;
    QHash<QString, SessionRecordingSummary> planSessions;
    bool dayOptimal = false;
    std::optional<SessionRecordingSummary> session;
    std::optional<LapVideoComposition> composition;
    LapVideoOverlayBuilder overlayBuilder;

    // The explicit id, else "<lap number>:<lap start ms>".
    QString id() const;
    LapVideoFootage footageAt(qint64 telemetryMs) const;
    std::optional<LapVideoCut> nextCut(qint64 telemetryMs) const;
    bool hasFootageBeyond(const QString &sessionKey) const;
};

QString lapVideoDefaultId(const SessionLapSummary &lap);

// The clips at the spans the player gives them: a group with a sync offset (the composition's,
// else the one saved on its clips) starts at that offset from its first file; the others keep
// the spans their files give. The lag is added where the clips are looked up.
QList<SessionVideoClip> lapVideoClipsAsPlayed(const QList<SessionVideoClip> &clips, const LapVideoComposition *composition);

// The first clip with start <= t - lag < end.
std::optional<SessionVideoClip> lapVideoClipCovering(const QList<SessionVideoClip> &clips, qint64 telemetryMs, qint64 lagMs);
// The stage group's covering clip first, else any covering clip.
std::optional<SessionVideoClip> lapVideoStageClipCovering(const QList<SessionVideoClip> &clips, qint64 telemetryMs,
                                                          const std::optional<QString> &stageClipGroup, qint64 lagMs);
// Some clip span overlaps the lap shifted by the lag (both ends strict).
bool lapHasAnyFootage(const QList<SessionVideoClip> &clips, const SessionLapSummary &lap, qint64 lagMs);

// A clip's file starts at its session start.
qint64 lapVideoFilePositionMs(const SessionVideoClip &clip, qint64 lagMs, qint64 telemetryMs);
qint64 lapVideoTelemetryMsForFrame(const SessionVideoClip &clip, qint64 lagMs, qint64 framePositionMs);
qint64 lapVideoClipEndTelemetryMs(const SessionVideoClip &clip, qint64 lagMs);

} // namespace quintrel
