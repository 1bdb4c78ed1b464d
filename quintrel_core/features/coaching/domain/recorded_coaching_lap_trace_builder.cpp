/*
 * Builds a trace for each timed lap by joining GPS rows with the vehicle rows current at their
 * time. Laps are filtered and sorted, the first positioned row sets the origin of the plane, and
 * addRow then fills one accumulator per lap. If times and lap ends are in order, each lap finds
 * its own row range and is built independently; otherwise a single pass walks all rows. Both
 * routes share addRow and finish, so a change to the sample content belongs there. The brake
 * estimate is shared between laps and fetched once, on first need.
 */
#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/obd/domain/driver_demand.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_channels.h"
#include "quintrel_core/platform/geo/local_projection.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

namespace quintrel {

namespace {

// Running state of one lap. Rows must be added in driving order, since distance and steps build on
// the previous row.
struct LapAccumulator {
    std::vector<CoachingTraceSample> samples;
    int accurate = 0;
    double maxStep = 0;
    std::vector<qint64> fixIntervals;
    std::optional<qint64> lastFixMs;
    // Metres covered over all rows since the last position fix, including the rows between fixes.
    double sinceLastFix = 0;
    std::optional<double> maxFixSpeed;
    std::optional<std::pair<double, double>> previous;
    double distance = 0;

    // Room for the lap's rows, so the samples are not moved as they grow.
    void reserve(int rows)
    {
        // An upper bound, as rows without a position are skipped later.
        samples.reserve(static_cast<size_t>(rows));
        fixIntervals.reserve(static_cast<size_t>(rows));
    }
    void finish(const SessionLapSummary &lap, std::vector<CoachingLapTrace> &out)
    {
        // A lap with fewer than two samples yields no trace, so there can be fewer traces than
        // timed laps. The state is reset either way, which lets the single pass reuse one
        // accumulator for the next lap.
        if (samples.size() >= 2) {
            CoachingLapTraceQuality q;
            q.sampleCount = static_cast<int>(samples.size());
            q.accurateSampleFraction = double(accurate) / q.sampleCount;
            q.maxStepMetres = maxStep;
            if (!fixIntervals.empty()) {
                // The middle and the largest of the intervals, as a sort would place them.
                const auto middle = fixIntervals.begin() + static_cast<std::ptrdiff_t>(fixIntervals.size() / 2);
                // An even count takes the upper of the two middle values: 100, 200, 300, 400 gives
                // 300.
                std::nth_element(fixIntervals.begin(), middle, fixIntervals.end());
                q.medianFixInterval = std::chrono::milliseconds(*middle);
                // nth_element leaves nothing larger before the middle, so the maximum lies in the
                // part from there on.
                q.maxFixInterval = std::chrono::milliseconds(*std::max_element(middle, fixIntervals.end()));
            }
            q.maxFixSpeedMetresPerSecond = maxFixSpeed;
            out.push_back(CoachingLapTrace{lap.number, lap.duration(), std::move(samples), q});
        }
        *this = LapAccumulator{};
    }
};

// The columns a lap's rows read, looked up once; null where the table has none. Read inline,
// as realAt and intAt read them.
struct RowColumns {
    // Keeps raw pointers and owns nothing, so both tables must outlive this object. Without a
    // vehicle table all its columns are null and read as empty.
    RowColumns(const GpsSampleTable &gps, const ObdSampleTable *vehicle)
        : latitude(gps.realColumn(GpsRealField::latitude).get())
        , longitude(gps.realColumn(GpsRealField::longitude).get())
        , accuracy(gps.realColumn(GpsRealField::horizontalAccuracyMetres).get())
        , speed(gps.realColumn(GpsRealField::speedKph).get())
        , accelerationX(gps.realColumn(GpsRealField::accelerationXMetresPerSecondSquared).get())
        , accelerationY(gps.realColumn(GpsRealField::accelerationYMetresPerSecondSquared).get())
        , brake(vehicleReal(vehicle, ObdRealField::brakePositionPercent))
        , accelerator(vehicleReal(vehicle, ObdRealField::acceleratorPedalPositionPercent))
        , relativeThrottle(vehicleReal(vehicle, ObdRealField::relativeThrottlePositionPercent))
        , throttle(vehicleReal(vehicle, ObdRealField::throttlePositionPercent))
        , gear(vehicle ? vehicle->ints()[static_cast<size_t>(ObdIntField::selectedGear)].get() : nullptr)
        , rpm(vehicle ? vehicle->ints()[static_cast<size_t>(ObdIntField::rpm)].get() : nullptr)
    {
    }

    [[gnu::always_inline]] static std::optional<double> read(const SampleDoubleColumn *column, int row)
    {
        // Left unset on purpose; it is used only after tryRead reports success.
        double value;
        if (column && column->tryRead(row, value))
            return value;
        return std::nullopt;
    }
    [[gnu::always_inline]] static std::optional<qint64> read(const SampleIntColumn *column, int row)
    {
        std::int64_t value;
        if (column && column->tryRead(row, value))
            return value;
        return std::nullopt;
    }

    const SampleDoubleColumn *latitude, *longitude, *accuracy, *speed, *accelerationX, *accelerationY;
    const SampleDoubleColumn *brake, *accelerator, *relativeThrottle, *throttle;
    const SampleIntColumn *gear, *rpm;

private:
    static const SampleDoubleColumn *vehicleReal(const ObdSampleTable *vehicle, ObdRealField field)
    {
        // The enum value is the index into the table's list of columns.
        return vehicle ? vehicle->doubles()[static_cast<size_t>(field)].get() : nullptr;
    }
};

} // namespace

RecordedCoachingLapTraces RecordedCoachingLapTraceBuilder::build(const CoastProfile &coastProfile, const GpsSampleTable &gps,
                                                                 const QList<SessionLapSummary> &laps, const ObdSampleTable *vehicle,
                                                                 const CoachingTraceBuildOptions &options,
                                                                 const SessionChannels *resolved) const
{
    std::vector<SessionLapSummary> timed;
    for (const SessionLapSummary &lap : laps) {
        if (lap.type == SessionLapType::timed && lap.durationMs > 0)
            timed.push_back(lap);
    }
    // Stable, so laps with the same start keep their given order.
    std::stable_sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.startedAtMs < b.startedAtMs; });

    RecordedCoachingLapTraces result;
    // Set before the early returns, so a caller sees the count even when no traces are built.
    result.timedLapCount = static_cast<int>(timed.size());
    const int n = gps.length();
    if (result.timedLapCount < options.minimumTimedLaps || n == 0)
        return result;
    // The first row with both coordinates becomes the origin, even if it lies outside every lap.
    // One origin for all laps keeps their x and y comparable.
    int originRow = -1;
    for (int row = 0; row < n; ++row) {
        if (gps.latitudeAt(row) && gps.longitudeAt(row)) {
            originRow = row;
            break;
        }
    }
    if (originRow < 0)
        return result;
    const double originLat = *gps.latitudeAt(originRow);
    const double originLng = *gps.longitudeAt(originRow);
    result.originLatitude = originLat;
    result.originLongitude = originLng;
    const LocalProjection plane(originLat, originLng);

    const GpsSampleList rows = gps.rows();
    // Holds the channels when the caller passed none. It has to live as long as the reference
    // below, which then points into it.
    std::optional<SessionChannels> own;
    if (!resolved)
        own = SessionChannels::resolve([](const SessionGpsSample &sample, int) { return sample.elapsedMs(); }, coastProfile, rows,
                                       vehicle ? vehicle->rows() : TelemetrySampleList(), options.vehicleType);
    const SessionChannels &channels = resolved ? *resolved : *own;
    // The estimate is read only for rows without a measured brake: where the vehicle measures
    // it on every row, the estimate is never made. The estimate at each row's own time is found
    // with a cursor where the series holds these rows' times in order: the last entry at or
    // before the time, as a search of the series finds it.
    struct Estimate {
        // Laps may reach the estimate from several threads at once; call_once lets one fetch it
        // while the others wait for the result.
        std::once_flag once;
        const SmoothedBrakeEstimateSeries *series = nullptr;
        bool ofRowsInOrder = false;
    } estimate;
    const auto brakeEstimateOf = [&]() -> const Estimate & {
        std::call_once(estimate.once, [&] {
            const SmoothedBrakeEstimateSeries &series = channels.brakeSeries();
            // Equal length comes first, because the loop indexes the series by GPS row.
            bool inOrder = series.length() == n;
            for (int row = 0; row < n && inOrder; ++row) {
                const auto at = series.times()[row];
                // Each entry must carry its own row's time and not go back. The previous entry can
                // be read without a check, since a missing one would already have ended the loop.
                inOrder = at && *at == gps.elapsedMsAt(row) && (row == 0 || *at >= *series.times()[row - 1]);
            }
            estimate.series = &series;
            estimate.ofRowsInOrder = inOrder;
        });
        return estimate;
    };
    // The estimate at a row's own time; cursor is the caller's, rows asked for in order.
    const auto estimateAt = [&](int row, qint64 t, int &cursor) -> std::optional<double> {
        const Estimate &found = brakeEstimateOf();
        const SmoothedBrakeEstimateSeries &brakeEstimate = *found.series;
        // Series and rows do not line up, so the entry is searched for by time.
        if (!found.ofRowsInOrder)
            return brakeEstimate.percentAt(std::chrono::milliseconds(t));
        // Times up to the first entry take entry 0, even when later entries have the same time.
        if (t <= *brakeEstimate.times()[0])
            return brakeEstimate.percentAtRow(0);
        // The entry at this row has the row's own time, so the cursor can jump there. The loop
        // then passes entries with an equal time: if entries 5, 6 and 7 share one, row 5 reads
        // entry 7.
        cursor = std::max(cursor, row);
        while (cursor + 1 < n && *brakeEstimate.times()[cursor + 1] <= t)
            ++cursor;
        return brakeEstimate.percentAtRow(cursor);
    };
    const qint64 phoneClockLagMs = phoneClockLagMsOf(rows);
    const int vehicleCount = vehicle ? vehicle->length() : 0;
    const RowColumns columns(gps, vehicle);
    // One positioned row of a lap, its vehicle row the last at or before the GPS time less the lag.
    const auto addRow = [&](LapAccumulator &acc, const SessionLapSummary &lap, int row, qint64 t, double lat, double lng,
                            int &vehicleCursor, int &estimateCursor) {
        // Vehicle rows are matched on GPS time less the lag. With t at 10000 and a lag of 300 the
        // target is 9700, so of vehicle rows at 9400, 9650 and 9800 the one at 9650 is taken.
        const qint64 target = t - phoneClockLagMs;
        // The cursor only moves forward, so the calls that share one should come in time order.
        while (vehicleCursor + 1 < vehicleCount && vehicle->elapsedMsAt(vehicleCursor + 1) <= target)
            ++vehicleCursor;
        std::optional<int> matched;
        if (vehicleCount > 0) {
            const qint64 ve = vehicle->elapsedMsAt(vehicleCursor);
            // The cursor may still stand on a row later than the target, for example before the
            // first vehicle row, and then nothing matches. A row up to and including 1000 ms old
            // is used; an older one leaves the vehicle values empty and the brake to the estimate.
            if (ve <= target && target - ve <= 1000)
                matched = vehicleCursor;
        }

        const double x = plane.eastMetres(lng);
        const double y = plane.northMetres(lat);
        // The first row has no step, so distance starts at 0.
        if (acc.previous) {
            const double step = std::hypot(x - acc.previous->first, y - acc.previous->second);
            acc.distance += step;
            acc.sinceLastFix += step;
            acc.maxStep = std::max(acc.maxStep, step);
        }
        acc.previous = {x, y};
        if (isPositionFixRow(rows, row)) {
            // The first fix only starts the clock. Steps made before it are dropped from the speed
            // when sinceLastFix is cleared below.
            if (acc.lastFixMs) {
                const qint64 interval = t - *acc.lastFixMs;
                acc.fixIntervals.push_back(interval);
                // Two fixes at the same time record an interval of 0 but no speed, which avoids
                // dividing by zero.
                if (interval > 0) {
                    // Metres over milliseconds, scaled to metres per second: 15 m in 500 ms is 30.
                    const double speed = acc.sinceLastFix * 1000 / double(interval);
                    acc.maxFixSpeed = acc.maxFixSpeed ? std::max(*acc.maxFixSpeed, speed) : speed;
                }
            }
            acc.lastFixMs = t;
            acc.sinceLastFix = 0;
        }
        const auto accuracy = RowColumns::read(columns.accuracy, row);
        // A missing accuracy counts as accurate, and so does exactly 8 m. The metrics extractor
        // draws the line at the same place by default, but through its own field.
        if (!accuracy || *accuracy <= 8)
            ++acc.accurate;

        // The reference holds until the vector next grows, so nothing may be appended to samples
        // while s is in use.
        CoachingTraceSample &s = acc.samples.emplace_back();
        s.elapsed = std::chrono::milliseconds(t - lap.startedAtMs);
        s.distanceMetres = acc.distance;
        s.x = x;
        s.y = y;
        s.speedKph = RowColumns::read(columns.speed, row);
        s.accelerationXMetresPerSecondSquared = RowColumns::read(columns.accelerationX, row);
        s.accelerationYMetresPerSecondSquared = RowColumns::read(columns.accelerationY, row);
        s.horizontalAccuracyMetres = accuracy;
        // A measured brake value wins; the estimate fills in when no vehicle row matched or the
        // row has no brake value.
        const std::optional<double> brake = matched ? RowColumns::read(columns.brake, *matched) : std::optional<double>();
        if (brake) {
            s.brakePercent = brake;
        } else {
            s.brakePercent = estimateAt(row, t, estimateCursor);
            // Flagged only if the estimate gave a value, so a row with no brake data at all is not
            // marked as estimated.
            s.brakeIsEstimated = s.brakePercent.has_value();
        }
        if (matched) {
            DriverDemandInputs in;
            in.acceleratorPedalPositionPercent = RowColumns::read(columns.accelerator, *matched);
            in.relativeThrottlePositionPercent = RowColumns::read(columns.relativeThrottle, *matched);
            in.throttlePositionPercent = RowColumns::read(columns.throttle, *matched);
            in.idleThrottleFloorPercent = channels.idleThrottleFloorPercent();
            in.wideOpenThrottleCeilingPercent = channels.wideOpenThrottleCeilingPercent();
            // Stays empty when no demand can be resolved from the inputs.
            if (const auto demand = resolveDriverDemand(in))
                s.throttlePercent = demand->percent;
            // Without a calibrated gear profile the gear stays empty, even if the vehicle table
            // has one.
            if (options.gearProfileCalibrated) {
                if (const auto gear = RowColumns::read(columns.gear, *matched))
                    s.gear = static_cast<int>(*gear);
            }
            if (const auto rpm = RowColumns::read(columns.rpm, *matched))
                s.rpm = double(*rpm);
        }
    };

    // With GPS and vehicle rows in time order and laps ending in order, a row belongs to the
    // first lap that ends after it (when it is past the lap's start), which is what one pass
    // over the rows finds: the laps are then made side by side.
    // A table knows when its times never go back; one that cannot tell is checked row by row.
    const auto ordered = [](int count, const auto &elapsedAt) {
        // Equal neighbours are in order, and a table of no rows or one row passes.
        for (int row = 1; row < count; ++row)
            if (elapsedAt(row - 1) > elapsedAt(row))
                return false;
        return true;
    };
    // The table's own answer comes first, so the scan over all rows runs only when that is false.
    bool inOrder = gps.isElapsedOrdered() || ordered(n, [&](int row) { return gps.elapsedMsAt(row); });
    inOrder = inOrder
        && (vehicleCount == 0 || vehicle->isInReceiptOrder()
            || ordered(vehicleCount, [&](int row) { return vehicle->elapsedMsAt(row); }));
    // Sorting by start does not order the ends: a lap from 0 to 100 followed by one from 10 to 50
    // sends the work to the single pass.
    for (size_t k = 1; k < timed.size() && inOrder; ++k)
        inOrder = timed[k - 1].endedAtMs <= timed[k].endedAtMs;
    if (inOrder) {
        // One slot per lap: each part writes only to its own, so no lock is needed, and joining
        // the slots by index keeps the laps in order whichever finishes first.
        std::vector<std::vector<CoachingLapTrace>> made(timed.size());
        runParallelParts(
            static_cast<int>(timed.size()),
            [&](int k) {
                const SessionLapSummary &lap = timed[static_cast<size_t>(k)];
                // Where laps overlap, the earlier one keeps the shared rows. If the previous lap
                // ends at 60000 and this one starts at 59500, its rows begin at 60000. As the ends
                // do not decrease, looking at one lap back is enough.
                const qint64 from = k > 0 ? std::max(lap.startedAtMs, timed[static_cast<size_t>(k) - 1].endedAtMs) : lap.startedAtMs;
                // The lap's rows: from the first at or after `from` to the first at or after its end.
                const auto firstAtOrAfter = [&](qint64 t, int lo) {
                    // Binary search over rows in time order: for times 0, 100 and 200, asking for
                    // 100 gives row 1 and 150 gives row 2. It returns n if every row is earlier.
                    for (int hi = n; lo < hi;) {
                        const int mid = lo + (hi - lo) / 2;
                        if (gps.elapsedMsAt(mid) < t)
                            lo = mid + 1;
                        else
                            hi = mid;
                    }
                    return lo;
                };
                const int lo = firstAtOrAfter(from, 0);
                // The end row is excluded, so a row exactly at the lap's end goes to the next lap,
                // as in the single pass. A lap that ends before its first possible row gets an
                // empty range.
                const int end = std::max(lo, firstAtOrAfter(lap.endedAtMs, lo));
                // The vehicle cursor where one pass would have it by the lap's first row.
                int vehicleCursor = 0;
                // Finds the last vehicle row at or before the lap's start less the lag, or leaves
                // 0 if there is none. Starting every lap at 0 would give the same matches but step
                // through all the earlier vehicle rows again.
                for (int vlo = 0, vhi = vehicleCount; vlo < vhi;) {
                    const int mid = vlo + (vhi - vlo) / 2;
                    if (vehicle->elapsedMsAt(mid) <= from - phoneClockLagMs) {
                        vehicleCursor = mid;
                        vlo = mid + 1;
                    } else {
                        vhi = mid;
                    }
                }
                // Zero is enough, as estimateAt raises the cursor to the row it is asked for.
                int estimateCursor = 0;
                LapAccumulator acc;
                acc.reserve(end - lo);
                for (int row = lo; row < end; ++row) {
                    const qint64 t = gps.elapsedMsAt(row);
                    const auto lat = RowColumns::read(columns.latitude, row);
                    const auto lng = RowColumns::read(columns.longitude, row);
                    if (lat && lng)
                        addRow(acc, lap, row, t, *lat, *lng, vehicleCursor, estimateCursor);
                }
                acc.finish(lap, made[static_cast<size_t>(k)]);
            },
            timed.size() > 1);
        // Each slot holds one trace, or none if the lap had too few samples.
        for (auto &traces : made)
            for (auto &trace : traces)
                result.traces.push_back(std::move(trace));
        return result;
    }

    // These cursors run on across laps, unlike those of the separate laps above.
    int vehicleCursor = 0;
    int estimateCursor = 0;
    size_t lapCursor = 0;
    LapAccumulator acc;
    for (int row = 0; row < n; ++row) {
        const qint64 t = gps.elapsedMsAt(row);
        // A loop, because several laps can end before the next row, for instance over a gap in the
        // GPS data. A lap that got no rows adds no trace.
        while (lapCursor < timed.size() && t >= timed[lapCursor].endedAtMs) {
            acc.finish(timed[lapCursor], result.traces);
            ++lapCursor;
        }
        // Rows after the last timed lap belong to no lap.
        if (lapCursor >= timed.size())
            break;
        const SessionLapSummary &lap = timed[lapCursor];
        const auto lat = gps.latitudeAt(row);
        const auto lng = gps.longitudeAt(row);
        // Rows between laps or without a position are skipped, so the next positioned row measures
        // its step from the last one kept in this lap.
        if (t < lap.startedAtMs || !lat || !lng)
            continue;
        addRow(acc, lap, row, t, *lat, *lng, vehicleCursor, estimateCursor);
    }
    // The rows ran out before this lap's end, so it was not closed in the loop; what it has so far
    // still makes a trace.
    if (lapCursor < timed.size())
        acc.finish(timed[lapCursor], result.traces);
    return result;
}

} // namespace quintrel
