// The conditioning a loaded session goes through, over the one-hour session of the sample
// table benchmark. The last line carries the figures.

#include "bench/sample_tables/one_hour_session.h"

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_repeated_instant_repair.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/gps/domain/session_gps_brake_estimate.h"
#include "quintrel_core/features/gps/domain/session_slip_angle.h"
#include "quintrel_core/features/obd/domain/obd_time_corrector.h"
#include "quintrel_core/features/session/domain/synthetic_gear_fill.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/laps/domain/telemetry_trace_bundle.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include <chrono>
#include <cmath>
#include <cstdio>

int main()
{
    using namespace quintrel;
    using Clock = std::chrono::steady_clock;

    // A gyro lets the slip angle resolve like it would on a phone recording, and the fixes'
    // GPS time of week puts them 60 ms before their receipt.
    auto gpsRecords = bench::oneHourGpsRecords();
    const qint64 weekStartMs = QDateTime::fromMSecsSinceEpoch(bench::kSessionStartMicros / 1000, QTimeZone::utc())
                                   .date()
                                   .addDays(-(QDateTime::fromMSecsSinceEpoch(bench::kSessionStartMicros / 1000, QTimeZone::utc()).date().dayOfWeek() % 7))
                                   .startOfDay(QTimeZone::utc())
                                   .toMSecsSinceEpoch();
    for (size_t i = 0; i < gpsRecords.size(); ++i) {
        auto &r = gpsRecords[i];
        r.gpsWeekTimeMs = (r.timestamp.micros / 1000 - 60 - weekStartMs) % kGpsWeekMs;
        const size_t a = i < 2 ? 0 : i - 2, b = std::min(i + 2, gpsRecords.size() - 1);
        const double turn = std::remainder(*gpsRecords[b].headingDegrees - *gpsRecords[a].headingDegrees, 360.0);
        r.rotationRateZDegreesPerSecond = bench::roundTo(turn / ((b - a) * 0.04), 2);
    }
    const auto gps = bench::buildGpsTable(gpsRecords);
    const auto vehicle = bench::buildVehicleTable(bench::oneHourVehicleRecords());
    const GpsTimeCalibration calibration{GpsTimeCalibrationSource::phoneGnss, 0, 40, 10, 18, std::nullopt, false};

    // A car with no learned ladder yet: the fill learns it from the whole hour.
    SessionRecordingSummary summary;
    summary.forwardGearCount = 6;
    summary.carMaxRpm = 7000;

    double bestMs = 1e300;
    double bestBundleMs = 1e300;
    int rows = 0;
    bool slipResolved = false;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        auto repaired = repairGpsRowsSharingOneInstant(gps->rows());
        auto speed = alignGpsSpeedToPosition(repaired.rows);
        auto accel = alignGpsAccelerationToEpoch(speed.rows, 50);
        const auto lag = measureGpsDeliveryLag(accel, calibration, std::nullopt);
        auto samples = withGpsDeliveryLag(accel, lag.appliedLagMs());
        const auto timeline = gpsFixPlaybackTimeline(samples);
        const auto brake = deriveSessionGpsBrakeEstimate(CoastProfile(), samples, VehicleType::car);
        const auto slip = SessionSlipAngle::resolve(samples);
        const auto corrected = ObdTimeCorrector::correct(vehicle->rows(), SessionCaptureClock::host);
        const auto geared = fillMissingSyntheticGears(corrected.rows, summary);
        const auto bundleStart = Clock::now();
        const auto bundle = TelemetryTraceBundle::build(SessionCanBusChannelData(), CoastProfile(), brake.series, samples,
                                                        HeartRateSampleList(), geared, VehicleType::car);
        const auto end = Clock::now();
        bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(end - start).count());
        bestBundleMs = std::min(bestBundleMs, std::chrono::duration<double, std::milli>(end - bundleStart).count());
        (void)bundle;
        rows = samples.size();
        (void)timeline;
        (void)brake;
        (void)corrected;
        slipResolved = slip.has_value();
        if (run == 0)
            std::printf("speed_alignment=%s lag_ms=%s delivery_lag=%s slip_angle=%s\n",
                        qPrintable(gpsSpeedAlignmentOutcomeName(speed.report.outcome)),
                        speed.report.measurement.lagMs ? qPrintable(QString::number(*speed.report.measurement.lagMs, 'f', 1)) : "none",
                        qPrintable(gpsDeliveryLagStatusName(lag.status)), slipResolved ? "measured" : "none");
    }
    std::printf("conditioning_ms=%.1f trace_bundle_ms=%.1f rows=%d\n", bestMs, bestBundleMs, rows);
    return 0;
}
