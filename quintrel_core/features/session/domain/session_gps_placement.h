#pragma once

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_time_calibration.h"

#include <optional>
#include <vector>

namespace quintrel {

struct SessionLapSummary;
struct SessionRecordingSummary;

// How a session's GPS fixes are placed in time: what its recorder and receiver tell about them.
std::optional<GpsTimeCalibration> effectiveGpsTimeCalibration(const SessionRecordingSummary &summary);

qint64 gpsAccelerometerLagMsOf(const SessionRecordingSummary &summary);

GpsTimePlacementInput gpsTimePlacementInputFor(const SessionRecordingSummary &summary);

struct GpsSparsity {
    std::optional<double> fixesPerLap;
    bool sparse = false;

    static GpsSparsity assess(const std::vector<SessionLapSummary> &laps, std::optional<qint64> medianFixIntervalMs);
    bool operator==(const GpsSparsity &) const = default;
};

} // namespace quintrel
