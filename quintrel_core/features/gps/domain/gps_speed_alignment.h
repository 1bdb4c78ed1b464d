#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/gps_speed_moved_notice.h"
#include "quintrel_core/features/samples/domain/signal_lag_estimate.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

enum class GpsSpeedLagStatus { measured, noDeviceClock, tooFewFixes, fixRateTooLow, tooLittleDriving };
enum class GpsSpeedAlignmentOutcome { applied, notMeasured, lagTooSmall };

QString gpsSpeedLagStatusName(GpsSpeedLagStatus status);
QString gpsSpeedAlignmentOutcomeName(GpsSpeedAlignmentOutcome outcome);
// "GpsSpeedLagStatus.measured" and the like.
QString toString(GpsSpeedLagStatus status);
QString toString(GpsSpeedAlignmentOutcome outcome);

struct GpsSpeedLagMeasurement {
    GpsSpeedLagStatus status = GpsSpeedLagStatus::noDeviceClock;
    // How far the reported speed trails the position-derived speed.
    std::optional<double> lagMs;
    int windows = 0;
    std::optional<double> windowMinimumMs;
    std::optional<double> windowMaximumMs;
    std::optional<double> windowSpreadMs;
    std::optional<double> fixIntervalMs;
    std::vector<SignalLagWindow> windowLags;
    bool operator==(const GpsSpeedLagMeasurement &) const = default;
};

struct GpsSpeedAlignmentReport {
    GpsSpeedLagMeasurement measurement;
    GpsSpeedAlignmentOutcome outcome = GpsSpeedAlignmentOutcome::notMeasured;
    qint64 appliedShiftMs = 0;
    qint64 minimumShiftMs = 0;
    qint64 maximumShiftMs = 0;
    int shiftedRows = 0;

    Json toLogFields() const;
    std::optional<GpsSpeedMovedNotice> memberNotice() const;
    bool operator==(const GpsSpeedAlignmentReport &) const = default;
};

struct GpsSpeedAlignment {
    GpsSampleList rows;
    GpsSpeedAlignmentReport report;
};

// Measures, on the receiver's own clock, how far reported speed trails position.
GpsSpeedLagMeasurement measureGpsSpeedLag(const GpsSampleList &rows);
// Moves speed and heading earlier by the measured lag (varying along the session) when it is
// 15 ms or more; measures first when no measurement is given.
GpsSpeedAlignment alignGpsSpeedToPosition(const GpsSampleList &rows, std::optional<GpsSpeedLagMeasurement> measurement = std::nullopt);
// Moves the longitudinal acceleration earlier by lagMs; the input itself when lagMs <= 0.
GpsSampleList alignGpsAccelerationToEpoch(const GpsSampleList &rows, qint64 lagMs);

// The report kept with a row list; an empty list keeps none.
void rememberGpsSpeedAlignment(const GpsSampleList &rows, const GpsSpeedAlignmentReport &report);
std::optional<GpsSpeedAlignmentReport> gpsSpeedAlignmentOf(const GpsSampleList &rows);


} // namespace quintrel
