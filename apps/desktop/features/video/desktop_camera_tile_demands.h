#pragma once

#include "quintrel_core/features/session_video/data/mp4_moov_fields.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"
#include "quintrel_core/platform/shared_future.h"

#include <QtCore/QHash>
#include <QtCore/QMap>

#include <functional>
#include <optional>

namespace quintrel {

// The segment a playable clip stands for, with neutral framing.
SessionVideoSegment sessionVideoSegmentForClip(const SessionVideoClip &clip);

// Display frames of tile files by path, read once from the MP4 header; the page keeps it.
class DesktopCameraTileFrames {
public:
    using Probe = std::function<QCoro::Task<std::optional<Mp4DisplayFrame>>(QString path)>;

    // Without a probe, the MP4 header probe with its 8 MiB limit.
    explicit DesktopCameraTileFrames(Probe probe = {});
    ~DesktopCameraTileFrames() { *m_alive = false; }
    DesktopCameraTileFrames(const DesktopCameraTileFrames &) = delete;
    DesktopCameraTileFrames &operator=(const DesktopCameraTileFrames &) = delete;
    // Concurrent callers of one path share one read; a failed read is not cached.
    QCoro::Task<std::optional<Mp4DisplayFrame>> frameFor(QString path);
    // Starts reading the first file of each clip group without waiting (the lap video pair's read-ahead).
    void prewarm(const QList<SessionVideoClip> &clips);

private:
    Probe m_probe;
    QHash<QString, Mp4DisplayFrame> m_frames;
    QHash<QString, SharedFuture<std::optional<Mp4DisplayFrame>>> m_inFlight;
    // Reads still running when the cache goes (a band emptied or closed) leave it alone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

struct DesktopCameraTileRequest {
    QMap<QString, std::optional<qint64>> groupOffsets;
    QList<SessionVideoClip> clips;
    qint64 phoneClockLagMs = 0;
    std::optional<qint64> anchorStartMs;
    qint64 offsetMs = 0;
    QString sessionId;
    std::optional<QString> stageGroupId;
    QStringList tileGroupIds;
    QString logScope = QStringLiteral("desktop.video.camera_tiles");
};

using DesktopFileIdentityOf = std::function<QCoro::Task<std::optional<SessionVideoFileIdentity>>(QString path)>;

// The clip groups of a layout's camera tiles: for each element index in order, the group its
// camera shows with playable footage (none for other elements), each group once.
QStringList desktopCameraTileClipGroupIds(qsizetype elementCount,
                                          const std::function<std::optional<QString>(qsizetype slot)> &groupForSlot);

// One companion demand per tile group other than the stage's; none when the request went stale.
QCoro::Task<std::optional<QList<SessionVideoCompanionDemand>>> desktopCameraTileDemands(
    DesktopCameraTileRequest request, DesktopCameraTileFrames &frames, DesktopFileIdentityOf identityOf,
    std::function<bool()> isCurrent);
// A text of the inputs: callers rebuild the demands only when it changed.
QString desktopCameraTileDemandKey(const DesktopCameraTileRequest &request);

} // namespace quintrel
