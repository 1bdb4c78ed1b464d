/*
 * Derives from a recording summary how its GPS fixes are placed in time, and from lap durations
 * how thinly fixes cover a lap. gpsTimePlacementInputFor gathers the results of the lag and
 * calibration functions and adds a start instant when one can be formed. GpsSparsity::assess
 * stands apart from that path and needs only laps and a median interval.
 */
#include "quintrel_core/features/session/domain/session_gps_placement.h"

#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace quintrel {

namespace {

bool looksLikeIosDeviceId(const std::optional<QString> &id)
{
    if (!id)
        return false;
    if (id->startsWith(QLatin1String("DUAL|")))
        return true;
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return uuid.match(*id).hasMatch();
}

} // namespace

qint64 gpsAccelerometerLagMsOf(const SessionRecordingSummary &summary)
{
    if (summary.importSource)
        return 0;
    return summary.gpsName && summary.gpsName->startsWith(QLatin1String("RaceBox")) ? 50 : 0;
}

std::optional<GpsTimeCalibration> effectiveGpsTimeCalibration(const SessionRecordingSummary &summary)
{
    // A calibration stored on the stream wins; inference from the device id is tried only without
    // one, and never for imports.
    if (const auto stream = summary.streamById(QStringLiteral("gps")); stream && stream->gpsTimeCalibration)
        return stream->gpsTimeCalibration;
    if (!summary.importSource && looksLikeIosDeviceId(summary.gpsRemoteId))
        return GpsTimeCalibration::inferredIos();
    return std::nullopt;
}

GpsTimePlacementInput gpsTimePlacementInputFor(const SessionRecordingSummary &summary)
{
    GpsTimePlacementInput input;
    input.accelerometerLagMs = gpsAccelerometerLagMsOf(summary);
    input.calibration = effectiveGpsTimeCalibration(summary);
    // Without the recorded offset the start is not tied to an instant, so the field keeps its
    // default.
    if (summary.recordedUtcOffsetMinutes)
        input.sessionStartUtcMs = summary.instantOf(summary.startedAt).toMSecsSinceEpoch();
    return input;
}

GpsSparsity GpsSparsity::assess(const std::vector<SessionLapSummary> &laps, std::optional<qint64> medianFixIntervalMs)
{
    if (!medianFixIntervalMs || *medianFixIntervalMs <= 0)
        return {};
    std::vector<qint64> durations;
    for (const auto &lap : laps)
        if (lap.type == SessionLapType::timed && lap.durationMs > 0)
            durations.push_back(lap.durationMs);
    std::sort(durations.begin(), durations.end());
    // With no timed lap to measure against, the interval alone decides: 2000 ms is not sparse,
    // 2001 ms is.
    if (durations.empty())
        return {std::nullopt, *medianFixIntervalMs > 2000};
    // An even count takes the upper middle: of 80000, 90000, 100000 and 110000 ms it picks 100000,
    // which at 5000 ms per fix gives 20, just not sparse.
    const double perLap = static_cast<double>(durations[durations.size() / 2]) / static_cast<double>(*medianFixIntervalMs);
    return {perLap, perLap < 20};
}

} // namespace quintrel
