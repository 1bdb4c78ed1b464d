#pragma once

#include "quintrel_core/features/chase_map/data/chase_frame_cache.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSize>

#include <functional>
#include <vector>

namespace quintrel {

class ChaseFramePrerenderer;
class ChaseFrameStore;

// One chase frame per 100 ms bucket of session time, at the first overlay frame of the bucket.
std::vector<qint64> chasePrePassFrameTimes(const std::vector<qint64> &overlayFrameTelemetryMs);
// The source's display size with the long side at most 1920; the orientation's size without one.
QSize chaseReferenceFrameSize(
    const std::optional<VideoFileMetadata> &source, VideoOverlayLayoutOrientation orientation);

using ChaseVideoMetadataProbe = std::function<QCoro::Task<VideoFileMetadata>(QString path)>;

struct ChasePrePassInput {
    std::function<std::vector<CornerSpeedMarker>()> cornerMarkers;
    OverlayTextDirection textDirection = OverlayTextDirection::leftToRight;
    std::function<bool()> isCancelled;
    SessionVideoLayoutDocument layout {QStringLiteral("export")};
    QString minimumSpeedLabel;
    std::function<void(int done, int requested)> progress;
    GpsSampleList route;
    QString sessionId;
    QString sourceVideoPath;
    // The emitted telemetry ms of the export's overlay frames, in order.
    std::vector<qint64> overlayFrameTelemetryMs;
    SpeedUnit speedUnit = SpeedUnit::kmh;
    VehicleType vehicleType = VehicleType::car;
};

// Turns a layout's chase-map element into pre-rendered frames before an export encodes.
class MapboxChasePrePass {
public:
    MapboxChasePrePass(ChaseFramePrerenderer &prerenderer, ChaseFrameStore &store, ChaseVideoMetadataProbe probe);
    // The frames sorted by telemetry ms; none when the export goes without a chase map. Fails
    // only with MapboxChaseFramePrerenderCancelled.
    QCoro::Task<std::vector<SessionVideoMapboxChaseFrame>> run(ChasePrePassInput input);

private:
    QCoro::Task<QSize> referenceFrameFor(QString path, VideoOverlayLayoutOrientation orientation);

    ChaseFramePrerenderer &m_prerenderer;
    ChaseFrameStore &m_store;
    ChaseVideoMetadataProbe m_probe;
};

} // namespace quintrel
