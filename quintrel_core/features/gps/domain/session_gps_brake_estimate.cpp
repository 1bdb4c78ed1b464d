/*
 * Derives a session's brake series from its GPS rows. Missing longitudinal accelerations are first
 * filled from a motion estimate, and the playback times of the filled rows are collected; speed,
 * coast deadband and acceleration then go row by row into the smoothed series. Lists backed by a
 * table are read by column, others through their samples. The two coroutines run this same
 * derivation, one on a worker and the other choosing by row count.
 */
#include "quintrel_core/features/gps/domain/session_gps_brake_estimate.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/vehicle_motion_estimator.h"
#include "quintrel_core/platform/run_on_worker.h"

namespace quintrel {

// The series is cut by row index but the instants by time, with both ends included, so the caller
// must pass matching bounds. For start 2 and end 5 the rows are 2, 3 and 4, and firstMs and lastMs
// should be the times of rows 2 and 4.
SessionGpsBrakeEstimate SessionGpsBrakeEstimate::slice(int start, int end, qint64 firstMs, qint64 lastMs) const
{
    auto kept = std::make_shared<std::vector<qint64>>();
    for (qint64 t : *derivedInstants)
        if (firstMs <= t && t <= lastMs)
            kept->push_back(t);
    return {series.slice(start, end), std::move(kept)};
}

const BrakeEstimatorTuning &brakeTuningFor(VehicleType vehicleType)
{
    return vehicleType == VehicleType::kart ? BrakeEstimatorTuning::kart() : BrakeEstimatorTuning::car();
}

SessionGpsBrakeEstimate deriveSessionGpsBrakeEstimate(const CoastProfile &coastProfile, const GpsSampleList &rows,
                                                      VehicleType vehicleType)
{
    const int count = rows.size();
    const auto rowTimes = gpsRowPlaybackTimes(rows);
    const std::vector<qint64> &times = *rowTimes;
    VehicleMotionEstimator motion;
    auto derived = std::make_shared<std::vector<qint64>>();
    // Straight from the table's columns where there is a table.
    const GpsSampleTable *table = rows.table();
    // A missing column and a row without a value both come back as nullopt.
    const auto read = [&rows, table](GpsRealField field, int i) -> std::optional<double> {
        if (!table)
            return rows[i].real(field);
        double value;
        if (const auto &column = table->realColumn(field); column && column->tryRead(i, value))
            return value;
        return std::nullopt;
    };
    // The motion estimate stands in only for rows without a recorded acceleration, so it runs up
    // to the last of them; a table that has one on every row keeps its own column as the input.
    const SampleDoubleColumnPtr recordedColumn = table ? table->accelerationXColumn() : nullptr;
    // Without a table this stays at the last row, so the pass below visits them all; an empty list
    // gives -1 and skips it.
    int lastUnrecorded = count - 1;
    if (table && recordedColumn && recordedColumn->length() == count) {
        lastUnrecorded = recordedColumn->lastRowWithoutValue();
    } else if (table) {
        // With no column, or one whose length differs from the row count, the gap is searched from
        // the end and the loop stops at the first hit. If only row 2 of 5 lacks a value, the
        // result is 2 and rows 3 and 4 need no estimate.
        lastUnrecorded = -1;
        for (int i = count - 1; i >= 0 && lastUnrecorded < 0; --i)
            if (!recordedColumn || !recordedColumn->hasValueAt(i))
                lastUnrecorded = i;
    }
    SampleDoubleColumnPtr column = recordedColumn;
    if (lastUnrecorded >= 0) {
        SampleDoubleColumnBuilder longitudinal(count);
        for (int i = 0; i < count; ++i) {
            const auto recorded = read(GpsRealField::accelerationXMetresPerSecondSquared, i);
            if (i > lastUnrecorded) {
                longitudinal.add(recorded);
                continue;
            }
            const qint64 t = times[static_cast<size_t>(i)];
            // One estimator sees the rows in order up to the last gap, including those with a
            // recorded value, whose estimate is then dropped in favour of the recording.
            const auto estimated = motion.estimate({.headingDegrees = read(GpsRealField::headingDegrees, i),
                                                    .longitudinalAccelerationMetresPerSecondSquared = recorded,
                                                    .yawRateDegreesPerSecond = read(GpsRealField::rotationRateZDegreesPerSecond, i),
                                                    .speedKph = read(GpsRealField::speedKph, i),
                                                    .timestampMs = t});
            if (recorded) {
                longitudinal.add(recorded);
            } else {
                // The estimate can be empty too. It is still added, so the column stays aligned
                // with the rows, but its time is not counted as derived. Recorded values 0.5,
                // none, none with estimates -1.2 and none for the last two give 0.5, -1.2 and a
                // gap, with one derived instant.
                longitudinal.add(estimated.longitudinalMetresPerSecondSquared);
                if (estimated.longitudinalMetresPerSecondSquared)
                    derived->push_back(t);
            }
        }
        column = longitudinal.build();
    }
    const CoastDeadbands deadbands(coastProfile);
    const BrakeEstimatorTuning &tuning = brakeTuningFor(vehicleType);
    if (table) {
        // Doubles and flags straight from the columns, which stay in registers along the pass.
        const SampleDoubleColumn *speeds = table->realColumn(GpsRealField::speedKph).get();
        const SampleDoubleColumn *longitudinal = column.get();
        auto series = SmoothedBrakeEstimateSeries::fromReadings(times, tuning, [&](int i, BrakeReadings &r) {
            r.hasSpeed = speeds && speeds->tryRead(i, r.speedKph);
            // The deadband lookup runs only after a successful speed read, so it never works from
            // a speed this row did not supply.
            r.hasDeadband = r.hasSpeed && deadbands.forSpeed(r.speedKph, r.deadbandG);
            r.hasLongitudinal = longitudinal && longitudinal->tryRead(i, r.longitudinal);
        });
        return {std::move(series), std::move(derived)};
    }
    auto series = SmoothedBrakeEstimateSeries::fromSamples(
        count, tuning, [&](int i) { return times[static_cast<size_t>(i)]; },
        [&](int i) { return read(GpsRealField::speedKph, i); },
        [&](int i) { return column ? (*column)[i] : std::nullopt; },
        [&](std::optional<double> speed) { return deadbands.forSpeed(speed); });
    return {std::move(series), std::move(derived)};
}

QCoro::Task<SessionGpsBrakeEstimate> deriveSessionGpsBrakeEstimateOnWorker(CoastProfile coastProfile, GpsSampleList rows,
                                                                           VehicleType vehicleType)
{
    // The closure takes over the profile and the row list, so the job carries its own inputs to
    // the worker.
    auto job = [coastProfile = std::move(coastProfile), rows = std::move(rows), vehicleType] {
        return deriveSessionGpsBrakeEstimate(coastProfile, rows, vehicleType);
    };
    auto task = runOnWorker(std::move(job));
    co_return co_await std::move(task);
}

QCoro::Task<SessionGpsBrakeEstimate> deriveSessionGpsBrakeEstimateAtLoad(CoastProfile coastProfile, GpsSampleList rows,
                                                                         VehicleType vehicleType)
{
    // A list of 4095 rows is derived inline on the calling thread, while 4096 rows go to the
    // worker. Both paths give the result through the task, so callers await it the same way.
    if (rows.size() >= 4096) {
        auto task = deriveSessionGpsBrakeEstimateOnWorker(std::move(coastProfile), std::move(rows), vehicleType);
        co_return co_await std::move(task);
    }
    co_return deriveSessionGpsBrakeEstimate(coastProfile, rows, vehicleType);
}

} // namespace quintrel
