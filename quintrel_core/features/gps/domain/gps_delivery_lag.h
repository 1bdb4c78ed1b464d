#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/gps_time_calibration.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

enum class GpsDeliveryLagStatus { applied, noCalibration, noDeviceClock, tooFewFixes, spreadTooWide, implausible, noDelay };

QString gpsDeliveryLagStatusName(GpsDeliveryLagStatus status);
// "GpsDeliveryLagStatus." followed by the name.
QString toString(GpsDeliveryLagStatus status);

struct GpsDeliveryLagMeasurement {
    GpsDeliveryLagStatus status = GpsDeliveryLagStatus::noDeviceClock;
    std::optional<GpsTimeCalibration> calibration;
    // Median of receive time minus fix time on the session clock.
    std::optional<qint64> lagMs;
    std::optional<qint64> spreadMs;
    std::optional<qint64> driftMs;
    int fixes = 0;

    qint64 appliedLagMs() const { return status == GpsDeliveryLagStatus::applied ? lagMs.value_or(0) : 0; }
    Json toLogFields() const;
    bool operator==(const GpsDeliveryLagMeasurement &) const = default;
};

// How long fixes took to reach the phone, from their GPS time of week against the calibrated
// phone clock. sessionStartMs is the UTC start when known; otherwise it is taken from the fixes.
GpsDeliveryLagMeasurement measureGpsDeliveryLag(const GpsSampleList &samples, const std::optional<GpsTimeCalibration> &calibration,
                                                std::optional<qint64> sessionStartMs);
// The samples carrying the given delivery lag; the list itself when they already do.
GpsSampleList withGpsDeliveryLag(const GpsSampleList &samples, qint64 lagMs);
qint64 phoneClockLagMsOf(const GpsSampleList &samples);

void rememberGpsDeliveryLag(const GpsSampleList &samples, const GpsDeliveryLagMeasurement &measurement);
std::optional<GpsDeliveryLagMeasurement> rememberedGpsDeliveryLag(const GpsSampleList &samples);
// Per session id for the whole run; UI thread only.
void rememberSessionPhoneClockLag(const QString &sessionId, qint64 lagMs);
qint64 sessionPhoneClockLagMs(const QString &sessionId);

struct GpsTimePlacementInput {
    qint64 accelerometerLagMs = 0;
    std::optional<GpsTimeCalibration> calibration;
    std::optional<qint64> sessionStartUtcMs;
};

} // namespace quintrel
