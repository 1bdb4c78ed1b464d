#pragma once

#include "quintrel_core/features/chase_map/data/chase_frame_cache.h"
#include "quintrel_core/features/video_export/data/day_optimal_video_export_spec_builder.h"
#include "quintrel_core/features/video_export/data/session_video_overlay_timeline_builder.h"
#include "quintrel_core/features/video_export/domain/video_export_queue_ports.h"

#include <functional>
#include <vector>

namespace quintrel {

class SessionAudioExportPreparer;

// What the chase-map pre-pass is asked for one export.
struct VideoExportChasePassInput {
    std::function<std::vector<CornerSpeedMarker>()> cornerMarkers;
    OverlayTextDirection textDirection = OverlayTextDirection::leftToRight;
    std::function<bool()> isCancelled;
    std::shared_ptr<const SessionVideoLayoutDocument> layout;
    QString minimumSpeedLabel;
    std::function<void(int done, int requested)> progress;
    GpsSampleList route; // the positioned GPS rows
    QString sessionId;
    QString sourceVideoPath;
    std::vector<qint64> overlayFrameTelemetryMs;
    SpeedUnit speedUnit = SpeedUnit::kmh;
    VehicleType vehicleType = VehicleType::car;
};

// Builds the `SessionVideoExportSpec` of one export: the overlay timeline, the chase-map frames, the HEVC
// preference and the frozen sound.
class DefaultVideoExportPreparer final : public VideoExportPreparer {
public:
    // The pre-rendered chase frames, none without a map; throws VideoExportPreparationCancelled
    // when the pre-render is cancelled.
    using ChasePrePass = std::function<QCoro::Task<std::vector<SessionVideoMapboxChaseFrame>>(VideoExportChasePassInput)>;

    struct Collaborators {
        const SessionVideoOverlayTimelineBuilder &builder;
        ChasePrePass chasePrePass;
        std::function<QCoro::Task<bool>()> loadPreferHevc; // none stored reads false
        SessionAudioExportPreparer *audio = nullptr; // none when this run cannot decode audio
        // Composes requests with a day-optimal block; without it they are refused.
        const DayOptimalVideoExportSpecBuilder *dayOptimalBuilder = nullptr;
    };

    explicit DefaultVideoExportPreparer(Collaborators collaborators);

    // Fails with the builder's SessionVideoExportFailure, with VideoExportPreparationCancelled at
    // a cancelled check, and with "Audio runtime unavailable" when sound is asked without one.
    QCoro::Task<std::shared_ptr<const SessionVideoExportSpec>>
    prepare(VideoExportPrepareRequest request, std::function<bool()> isCancelled,
            std::function<void(const SessionVideoExportProgress &)> onProgress) override;

    // Reports whole-percent changes of the pre-pass as generatingOverlay progress.
    static std::function<void(int, int)> framePercentReporter(std::function<void(const SessionVideoExportProgress &)> onProgress);

private:
    QCoro::Task<std::shared_ptr<const SessionVideoExportSpec>>
    prepareTraced(VideoExportPrepareRequest request, std::function<bool()> isCancelled,
                  std::function<void(const SessionVideoExportProgress &)> onProgress);

    Collaborators m_c;
};

} // namespace quintrel
