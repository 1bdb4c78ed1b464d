/*
 * Reads one session's rows, clips and display units and packs them into playback data for an
 * export. The repository reads come first, one awaited after another, then the units and the brake
 * estimate derived from the loaded GPS rows. The slicing argument finally picks between a build in
 * steps and a build in one call. A failed brake estimate is the one error handled here; whatever
 * else throws ends the whole load.
 */
#include "quintrel_core/features/video_export/data/video_export_playback_loader.h"

#include "quintrel_core/features/gps/domain/session_gps_brake_estimate.h"
#include "quintrel_core/features/obd/domain/display_unit_preferences.h"
#include "quintrel_core/features/session_playback/domain/session_overlay_channel_reader.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

QCoro::Task<SessionPlaybackDataPtr> loadVideoExportPlaybackData(VideoExportSessionRepository &repository,
                                                                SessionRecordingSummary session, UnitPreferences &units,
                                                                VideoExportSegmentLoader videoSegments,
                                                                bool includeExtraChannels,
                                                                std::optional<VideoPlaybackSlicing> slicing)
{
    GpsSampleList gps = co_await repository.loadGpsSamples(session);
    TelemetrySampleList obd = co_await repository.loadObdSamples(session);
    HeartRateSampleList heartRate = co_await repository.loadHeartRateSamples(session);
    // Stays empty when extra channels are not asked for, so both builders below take the same
    // arguments in either case.
    SessionCanBusChannelData canBus;
    if (includeExtraChannels) {
        const QString scope = QStringLiteral("video_export_queue");
        canBus = co_await loadCanBusChannelsOrEmpty(repository, session, scope);
    }
    std::optional<QString> videoFilePath = co_await repository.loadVideoFilePath(session);
    const QList<SessionVideoSegment> segments = co_await videoSegments(session);
    const SpeedUnit speedUnit = co_await units.loadSpeedUnit();
    const TemperatureUnit temperatureUnit = co_await units.loadTemperatureUnit();
    const PressureUnit pressureUnit = co_await units.loadPressureUnit();

    // Remains unset when the derivation throws, and the playback data is then built without an
    // estimate.
    std::optional<SessionGpsBrakeEstimate> brake;
    try {
        // This reads `gps`, so it has to finish before the rows are moved into the playback data
        // further down.
        SessionGpsBrakeEstimate estimate
            = co_await deriveSessionGpsBrakeEstimateAtLoad(session.coastProfile, gps, session.vehicleType);
        // Only the log line depends on the motion fallback; the estimate is kept either way.
        if (estimate.usesGpsMotionFallback())
            AppLog::of("video_export_queue")
                .info(QStringLiteral("Derived an estimated brake signal for a cold video export."),
                      {{"sample_count", gps.size()},
                       {"derived_longitudinal_count", estimate.derivedLongitudinalSampleCount()}});
        brake = std::move(estimate);
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("gps_brake_estimate_failed"),
                                  QStringLiteral("video_export_queue"));
    }
    // The linked clips name the footage; the session's own file only stands in without them.
    if (!segments.isEmpty())
        videoFilePath = segments.front().localPath;

    const DisplayUnitPreferences displayUnits{speedUnit, temperatureUnit, pressureUnit};
    // Both the clip list and the single path are passed on. With two clips linked, `videoFilePath`
    // names the first while `videoSegments` holds both.
    SessionPlaybackRecordingOptions options{.displayUnits = displayUnits,
                                            .gpsBrakeEstimate = std::move(brake),
                                            .obdLogSurface = slicing ? slicing->obdLogSurface
                                                                     : QStringLiteral("video_export"),
                                            .speedUnit = speedUnit,
                                            .videoFilePath = std::move(videoFilePath),
                                            .videoSegments = {segments.begin(), segments.end()}};
    if (slicing) {
        // The clock and the timers are references held by the caller, who must keep them alive
        // until this coroutine has finished, not just until it first suspends.
        auto building = SessionPlaybackData::fromRecordingInSlices(std::move(canBus), std::move(gps),
            std::move(heartRate), std::move(obd), session, std::move(options), slicing->clock, slicing->timers);
        co_return co_await std::move(building);
    }
    // Without slicing the rows are processed before this coroutine yields again, so a caller on
    // the UI loop would block it for that time.
    co_return SessionPlaybackData::fromRecording(std::move(canBus), std::move(gps), std::move(heartRate), obd, session,
                                                 options);
}

} // namespace quintrel
