/*
 * Turns a session's GPS, vehicle, heart-rate and CAN-bus rows into trace series that share one
 * time axis. build first works out the GPS playback times and the resolved channels, then hands
 * both to buildOverChannels, which makes speed, throttle, brake and rpm in parallel parts and
 * appends heart rate, tyres and CAN-bus channels afterwards on the calling thread. vehiclePointsOf
 * can make the throttle, brake and rpm points earlier with a lag of zero, and buildOverChannels
 * then only shifts them. Parallel parts write to separate vectors and are joined after the run, so
 * the order of the series does not depend on thread timing.
 */
#include "quintrel_core/features/laps/domain/telemetry_trace_bundle.h"

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/obd/domain/canonical_vehicle_channel.h"
#include "quintrel_core/features/obd/domain/driver_demand.h"
#include "quintrel_core/features/session/domain/session_channels.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <QtCore/QSet>

#include <cmath>
#include <iterator>
#include <optional>

namespace quintrel {
namespace {

using Points = std::vector<TelemetryTracePoint>;

// Callers may pass an empty list, which adds no series. A bound left out is taken from the points
// by make, so rpm with a minimum of 0 and points up to 6,200 gets the range 0 to 6,200.
void addIfAny(std::vector<TelemetryTraceSeries> &out, TelemetryTraceKind kind, Points points, bool estimated,
              std::optional<double> minValue = std::nullopt, std::optional<double> maxValue = std::nullopt)
{
    if (!points.empty())
        out.push_back(TelemetryTraceSeries::make(kind, std::move(points), estimated, minValue, maxValue));
}

// make gives each custom series the id "custom", so the id is replaced here to keep the tyre and
// CAN-bus series apart. Both bounds are left out, so the range comes from the points.
TelemetryTraceSeries custom(Points points, const QString &id, std::optional<QString> label, std::optional<QString> unit)
{
    auto series = TelemetryTraceSeries::make(TelemetryTraceKind::custom, std::move(points), false);
    series.id = id;
    series.customLabel = std::move(label);
    series.customUnit = std::move(unit);
    return series;
}


// Below this many rows in all a second thread costs more than it saves.
constexpr int kParallelRows = 20'000;

// The two row counts are added, so 12,000 GPS rows and 8,000 vehicle rows just reach the limit.
// vehiclePointsOf has no GPS rows and compares its vehicle rows alone.
bool worthParallelParts(const GpsSampleList &gpsRows, const TelemetrySampleList &obdSamples)
{
    return gpsRows.size() + obdSamples.size() >= kParallelRows;
}

// playback is indexed by GPS row and must hold an entry for each one. Rows with no speed, or with
// a NaN or infinite one, leave no point, so the result can be shorter than the row list.
Points gpsSpeedPoints(const GpsSampleList &gpsRows, const std::vector<qint64> &playback)
{
    const int count = gpsRows.size();
    const GpsSampleTable *table = gpsRows.table();
    Points points;
    points.reserve(static_cast<size_t>(count));
    if (table) {
        // Straight from the column: an optional per row costs a stack round trip.
        const SampleDoubleColumn *speeds = table->realColumn(GpsRealField::speedKph).get();
        // A table without a speed column gives a null pointer here, which ends the loop at once.
        // The empty result makes buildOverChannels fall back to the vehicle's own speed.
        for (int i = 0; i < count && speeds; ++i)
            if (double v; speeds->tryRead(i, v) && std::isfinite(v))
                points.push_back({playback[static_cast<size_t>(i)], v});
        return points;
    }
    for (int i = 0; i < count; ++i)
        if (const auto v = gpsRows[i].speedKph(); v && std::isfinite(*v))
            points.push_back({playback[static_cast<size_t>(i)], *v});
    return points;
}

// The fields of a row list's samples, read straight from the columns where it is a table's list.
struct VehicleRowReader {
    // Held by reference, so a reader must not outlive the list it was made from.
    const TelemetrySampleList &rows;
    // Null when the rows are not a table's list; each read then goes through the sample object
    // instead of the column.
    const ObdSampleTable *table;

    qint64 elapsedAt(int row) const { return table ? table->elapsedMsAt(row) : rows[row].elapsedMs(); }
    std::optional<double> realAt(ObdRealField field, int row) const
    {
        return table ? table->realAt(field, row) : rows[row].real(field);
    }
    std::optional<qint64> intAt(ObdIntField field, int row) const
    {
        return table ? table->intAt(field, row) : rows[row].integer(field);
    }
};

// Adds a point at each vehicle row in [from, to) where valueAt(reader, row) has a value, on the
// GPS playback axis.
template <typename ValueAt>
void addVehiclePoints(const TelemetrySampleList &rows, qint64 lag, int from, int to, Points &points, ValueAt &&valueAt)
{
    // The table is looked up once for the whole range, not for each row. With a lag of 120, a row
    // at 5,000 ms becomes a point at 5,120 ms.
    const VehicleRowReader read{rows, obdSampleTableOf(rows)};
    for (int row = from; row < to; ++row)
        if (const auto v = valueAt(read, row))
            points.push_back({lag + read.elapsedAt(row), *v});
}

// A point at each row of a table's column that holds a value, read without an optional per row.
template <typename Column, typename Value>
Points columnPoints(const ObdSampleTable &table, const Column &column, qint64 lag)
{
    // Room is reserved for a value in each row, so the vector never grows during the loop, at the
    // price of spare capacity for a sparse column.
    Points points;
    points.reserve(static_cast<size_t>(table.length()));
    for (int row = 0; row < table.length(); ++row)
        if (Value v; column.tryRead(row, v))
            points.push_back({lag + table.elapsedMsAt(row), static_cast<double>(v)});
    return points;
}

// Covers the whole row list in one pass; addThrottleHalf calls addVehiclePoints directly because
// it needs only a part of the rows.
template <typename ValueAt>
Points vehiclePoints(const TelemetrySampleList &rows, qint64 lag, ValueAt &&valueAt)
{
    Points points;
    points.reserve(static_cast<size_t>(rows.size()));
    addVehiclePoints(rows, lag, 0, rows.size(), points, valueAt);
    return points;
}

// Driver demand over the throttle range learned from the vehicle rows.
struct ThrottleAt {
    // Either bound may be empty when no range was learned; both are handed to the demand
    // calculation as they are.
    std::optional<double> idleFloor;
    std::optional<double> wideOpenCeiling;

    std::optional<double> operator()(const VehicleRowReader &read, int row) const
    {
        // The pedal, relative throttle and throttle plate readings of one row go in together, and
        // resolveDriverDemand makes one percentage of them. A row without a result gives nullopt,
        // which addVehiclePoints skips.
        const auto demand = resolveDriverDemand(
            {.acceleratorPedalPositionPercent = read.realAt(ObdRealField::acceleratorPedalPositionPercent, row),
             .idleThrottleFloorPercent = idleFloor,
             .relativeThrottlePositionPercent = read.realAt(ObdRealField::relativeThrottlePositionPercent, row),
             .throttlePositionPercent = read.realAt(ObdRealField::throttlePositionPercent, row),
             .wideOpenThrottleCeilingPercent = wideOpenCeiling});
        return demand ? std::optional<double>(demand->percent) : std::nullopt;
    }
};

std::optional<double> brakeAt(const VehicleRowReader &read, int row) { return read.realAt(ObdRealField::brakePositionPercent, row); }

// The integer reading is widened to double because trace points hold doubles; a missing reading
// stays missing and does not become 0.
std::optional<double> rpmAt(const VehicleRowReader &read, int row)
{
    const auto v = read.intAt(ObdIntField::rpm, row);
    return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
}

// Reads the measured brake only. An empty result matters to buildOverChannels, which then draws
// the estimated brake instead.
Points brakePoints(const TelemetrySampleList &rows, qint64 lag)
{
    const ObdSampleTable *table = obdSampleTableOf(rows);
    if (!table)
        return vehiclePoints(rows, lag, brakeAt);
    // The enumerator's value is the index into the columns, so the order of ObdRealField must
    // match the order of doubles(). A null entry means that the table has no such column.
    const auto &column = table->doubles()[static_cast<size_t>(ObdRealField::brakePositionPercent)];
    return column ? columnPoints<SampleDoubleColumn, double>(*table, *column, lag) : Points();
}

// Works as brakePoints does, but over the integer columns, with ObdIntField as the index.
Points rpmPoints(const TelemetrySampleList &rows, qint64 lag)
{
    const ObdSampleTable *table = obdSampleTableOf(rows);
    if (!table)
        return vehiclePoints(rows, lag, rpmAt);
    const auto &column = table->ints()[static_cast<size_t>(ObdIntField::rpm)];
    return column ? columnPoints<SampleIntColumn, std::int64_t>(*table, *column, lag) : Points();
}

// The demand in two halves made apart (it costs the most a row) and joined in row order.
constexpr int kThrottleParts = 2;

// Half 0 and half 1 may run at the same time, so the caller must give each its own points vector.
// The rows are only read.
void addThrottleHalf(const TelemetrySampleList &rows, qint64 lag, const ThrottleAt &throttleAt, int half, Points &points)
{
    const int count = rows.size();
    // An odd row goes to the later half: 7 rows split into rows 0 to 2 and rows 3 to 6. The ranges
    // are half-open, so no row is made twice or left out.
    const int split = count / 2;
    const int from = half == 0 ? 0 : split;
    const int to = half == 0 ? split : count;
    // The first half has room for every row, the later half's too.
    points.reserve(static_cast<size_t>(half == 0 ? count : count - split));
    const ObdSampleTable *table = obdSampleTableOf(rows);
    if (!table) {
        addVehiclePoints(rows, lag, from, to, points, throttleAt);
        return;
    }
    // Built once for the half, with the same learned bounds that ThrottleAt uses for rows outside
    // a table.
    const TableDriverDemand demand(*table, throttleAt.idleFloor, throttleAt.wideOpenCeiling);
    for (int row = from; row < to; ++row) {
        // Left unset here, so it may be read only after demand.at has returned true.
        double percent;
        bool fromPlate;
        if (demand.at(row, percent, fromPlate))
            points.push_back({lag + table->elapsedMsAt(row), percent});
    }
}

} // namespace

// The lag passed on is zero, which leaves the points at the rows' own times; buildOverChannels
// adds the real lag once it knows the GPS rows. The bounds given here must equal those of the
// channels used later, since the percentages are not worked out again.
TelemetryTraceBundle::VehiclePoints TelemetryTraceBundle::vehiclePointsOf(const TelemetrySampleList &obdSamples,
                                                                          std::optional<double> idleThrottleFloorPercent,
                                                                          std::optional<double> wideOpenThrottleCeilingPercent)
{
    const ThrottleAt throttleAt{idleThrottleFloorPercent, wideOpenThrottleCeilingPercent};
    VehiclePoints out;
    Points laterThrottle;
    // Parts 0 and 1 make the throttle halves, part 2 the brake and part 3 the rpm. The lambda
    // captures locals by reference, and the join below needs both halves, so the parts must have
    // finished when this call returns.
    runParallelParts(
        kThrottleParts + 2,
        [&](int part) {
            if (part < kThrottleParts)
                addThrottleHalf(obdSamples, 0, throttleAt, part, part == 0 ? out.throttle : laterThrottle);
            else if (part == kThrottleParts)
                out.brake = brakePoints(obdSamples, 0);
            else
                out.rpm = rpmPoints(obdSamples, 0);
        },
        obdSamples.size() >= kParallelRows);
    // The later half goes behind the first to keep the points in row order. The first half
    // reserved room for all rows, so this needs no new allocation.
    out.throttle.insert(out.throttle.end(), laterThrottle.begin(), laterThrottle.end());
    return out;
}

TelemetryTraceBundle TelemetryTraceBundle::build(const SessionCanBusChannelData &canBus, const CoastProfile &coastProfile,
                                                 const SmoothedBrakeEstimateSeries &estimatedBrake, const GpsSampleList &gpsRows,
                                                 const HeartRateSampleList &heartRateSamples, const TelemetrySampleList &obdSamples,
                                                 VehicleType vehicleType)
{
    // Keeps the playback times alive until buildOverChannels, which takes them by reference, has
    // returned.
    std::shared_ptr<const std::vector<qint64>> playback;
    std::vector<qint64> heartRateTimes;
    heartRateTimes.reserve(static_cast<size_t>(heartRateSamples.size()));
    // Collected before the parallel run, because the part that resolves the channels reads these
    // times.
    for (const auto &s : heartRateSamples)
        heartRateTimes.push_back(s.elapsedMs());
    // Optional only so that it can be filled inside a part. It is dereferenced without a check
    // below, so that part has to run whatever the row counts are.
    std::optional<SessionChannels> channels;
    // The playback times read the GPS rows and the channels the vehicle rows: side by side.
    runParallelParts(
        2,
        [&](int part) {
            if (part == 0) {
                playback = gpsRowPlaybackTimes(gpsRows);
            } else {
                channels = SessionChannels::resolveWithBrakeSeries(estimatedBrake, coastProfile, gpsRows, heartRateTimes,
                                                                   obdSamples, vehicleType);
            }
        },
        worthParallelParts(gpsRows, obdSamples));
    return buildOverChannels(canBus, *channels, *playback, gpsRows, heartRateSamples, obdSamples);
}

// channels and playback must come from the same rows that are passed here, with one playback time
// for each GPS row. Points in vehicle are moved out, not copied.
TelemetryTraceBundle TelemetryTraceBundle::buildOverChannels(const SessionCanBusChannelData &canBus, const SessionChannels &channels,
                                                             const std::vector<qint64> &playback, const GpsSampleList &gpsRows,
                                                             const HeartRateSampleList &heartRateSamples,
                                                             const TelemetrySampleList &obdSamples, std::optional<VehiclePoints> vehicle)
{
    const int gpsCount = gpsRows.size();
    // A single offset for the whole session, added to vehicle, heart-rate and CAN-bus times. GPS
    // points do not use it, as playback already holds their times on the axis.
    const qint64 lag = phoneClockLagMsOf(gpsRows);

    std::vector<TelemetryTraceSeries> out;
    // Each series reads one or two columns of the whole session: made side by side, the driver
    // demand in two halves. Points made ahead are moved onto the playback axis in their parts.
    const ThrottleAt throttleAt{channels.idleThrottleFloorPercent(), channels.wideOpenThrottleCeilingPercent()};
    // For points that vehiclePointsOf made with no lag. Points made in the parts below already
    // include it and must not pass through here, or they would be shifted twice.
    const auto onPlaybackAxis = [lag](Points &points) {
        if (lag != 0)
            for (auto &p : points)
                p.elapsedMs += lag;
    };
    Points speed, throttle, laterThrottle, brake, rpm;
    // Moving the vectors out does not empty the optional itself, so the parts can still test
    // vehicle to tell points made ahead from points yet to be made.
    if (vehicle) {
        throttle = std::move(vehicle->throttle);
        brake = std::move(vehicle->brake);
        rpm = std::move(vehicle->rpm);
    }
    // The series whose range is their points' own are made in their parts.
    std::vector<TelemetryTraceSeries> speedSeries, rpmSeries;
    runParallelParts(
        5,
        [&](int part) {
            switch (part) {
            case 0:
                speed = gpsSpeedPoints(gpsRows, playback);
                // The choice is for the whole session: a single usable GPS speed keeps the
                // vehicle's speed out, and the two sources are never mixed in one series.
                if (speed.empty())
                    speed = vehiclePoints(obdSamples, lag, [](const auto &read, int row) -> std::optional<double> {
                        const auto v = read.intAt(ObdIntField::speedKph, row);
                        return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
                    });
                addIfAny(speedSeries, TelemetryTraceKind::speed, std::move(speed), false, 0.0);
                return;
            case 1:
            case 4:
                // Points made ahead are already joined in throttle, so part 1 shifts them all and
                // part 4 has nothing to do. Otherwise parts 1 and 4 make one half each.
                if (vehicle) {
                    if (part == 1)
                        onPlaybackAxis(throttle);
                    return;
                }
                addThrottleHalf(obdSamples, lag, throttleAt, part == 1 ? 0 : 1, part == 1 ? throttle : laterThrottle);
                return;
            case 2:
                if (vehicle)
                    onPlaybackAxis(brake);
                else
                    brake = brakePoints(obdSamples, lag);
                return;
            case 3:
                if (vehicle)
                    onPlaybackAxis(rpm);
                else
                    rpm = rpmPoints(obdSamples, lag);
                addIfAny(rpmSeries, TelemetryTraceKind::rpm, std::move(rpm), false, 0.0);
                return;
            }
        },
        worthParallelParts(gpsRows, obdSamples));
    // laterThrottle is empty when the points were made ahead, and this then changes nothing.
    throttle.insert(throttle.end(), laterThrottle.begin(), laterThrottle.end());
    // The series are appended in a fixed order: speed, throttle, brake, rpm, heart rate, tyres,
    // CAN-bus channels.
    std::move(speedSeries.begin(), speedSeries.end(), std::back_inserter(out));
    addIfAny(out, TelemetryTraceKind::throttle, std::move(throttle), channels.throttleIsEstimated(), 0.0, 100.0);
    // One measured point is enough to choose the measured brake. Without any, the estimate is
    // sampled at each GPS row's playback time, rows without a value are skipped, and the series is
    // marked as estimated.
    if (!brake.empty()) {
        addIfAny(out, TelemetryTraceKind::brake, std::move(brake), false, 0.0, 100.0);
    } else if (gpsCount > 0) {
        Points estimated;
        estimated.reserve(static_cast<size_t>(gpsCount));
        for (int i = 0; i < gpsCount; ++i)
            if (const auto p = channels.brakeSeries().percentAt(std::chrono::milliseconds(playback[static_cast<size_t>(i)])))
                estimated.push_back({playback[static_cast<size_t>(i)], *p});
        addIfAny(out, TelemetryTraceKind::brake, std::move(estimated), true, 0.0, 100.0);
    }
    std::move(rpmSeries.begin(), rpmSeries.end(), std::back_inserter(out));

    Points heart;
    heart.reserve(static_cast<size_t>(heartRateSamples.size()));
    for (const auto &s : heartRateSamples)
        heart.push_back({lag + s.elapsedMs(), static_cast<double>(s.heartRateBpm())});
    // addIfAny is not used because the hold window has to be set on the series before it is added.
    // The default window stands in when the channels carry none.
    if (!heart.empty()) {
        auto series = TelemetryTraceSeries::make(TelemetryTraceKind::heartRate, std::move(heart), false);
        series.holdWindow = channels.heartRateHoldWindow().value_or(HeartRateChannel::defaultHoldWindow());
        out.push_back(std::move(series));
    }

    // Pairs the channel that supplies the id and unit with the field that supplies the values. The
    // order here is the order of the tyre series.
    const std::pair<CanonicalVehicleChannel, ObdRealField> tyres[] = {
        {CanonicalVehicleChannel::tyrePressureFlKpa, ObdRealField::tyrePressureFlKpa},
        {CanonicalVehicleChannel::tyrePressureFrKpa, ObdRealField::tyrePressureFrKpa},
        {CanonicalVehicleChannel::tyrePressureRlKpa, ObdRealField::tyrePressureRlKpa},
        {CanonicalVehicleChannel::tyrePressureRrKpa, ObdRealField::tyrePressureRrKpa},
        {CanonicalVehicleChannel::tyreTemperatureFlCelsius, ObdRealField::tyreTemperatureFlCelsius},
        {CanonicalVehicleChannel::tyreTemperatureFrCelsius, ObdRealField::tyreTemperatureFrCelsius},
        {CanonicalVehicleChannel::tyreTemperatureRlCelsius, ObdRealField::tyreTemperatureRlCelsius},
        {CanonicalVehicleChannel::tyreTemperatureRrCelsius, ObdRealField::tyreTemperatureRrCelsius},
    };
    const ObdSampleTable *obdTable = obdSampleTableOf(obdSamples);
    for (const auto &[channel, field] : tyres) {
        // A table without the column has no value in any row: no pass over the rows.
        if (obdTable && !obdTable->doubles()[static_cast<size_t>(field)])
            continue;
        Points points;
        for (const auto &s : obdSamples)
            if (const auto v = s.real(field))
                points.push_back({lag + s.elapsedMs(), *v});
        // A column can exist and still hold no value, so the points are checked as well.
        if (!points.empty())
            out.push_back(custom(std::move(points), canonicalVehicleChannelId(channel), std::nullopt, canonicalVehicleChannelUnit(channel)));
    }

    // A key heading two columns is listed twice but carries one series. A channel named like a
    // series above (a car's own "speed" beside the GPS speed) gets an id of its own: charts and
    // their rows are found by id.
    QSet<QString> seen;
    // Filled from the series made so far, so this must stay after the last of them is added;
    // otherwise a CAN-bus channel could take an id already in use.
    QSet<QString> taken;
    for (const auto &s : out)
        taken.insert(s.id);
    for (const QString &name : canBus.channelNames) {
        if (seen.contains(name))
            continue;
        // Marked before the data is looked at, so a repeated name without data is skipped early
        // too.
        seen.insert(name);
        const auto times = canBus.timesMsByChannel.constFind(name);
        const auto values = canBus.valuesByChannel.constFind(name);
        if (times == canBus.timesMsByChannel.cend() || values == canBus.valuesByChannel.cend() || values->isEmpty())
            continue;
        Points points;
        // Times and values are paired by position and the longer list's tail is dropped: 5 times
        // and 4 values give 4 points.
        const qsizetype n = std::min(times->size(), values->size());
        for (qsizetype i = 0; i < n; ++i)
            points.push_back({lag + (*times)[i], (*values)[i]});
        if (points.empty())
            continue;
        QString id = name;
        // With "speed" taken, the first try is "can.speed", and if that is taken as well the next
        // is "can.speed.2". The label below stays the plain name.
        for (int n = 1; taken.contains(id); ++n)
            id = QStringLiteral("can.") + name + (n > 1 ? QStringLiteral(".%1").arg(n) : QString());
        taken.insert(id);
        const auto unit = canBus.unitByChannel.constFind(name);
        out.push_back(custom(std::move(points), id, name, unit == canBus.unitByChannel.cend() ? std::nullopt : std::optional(*unit)));
    }
    return {std::move(out)};
}

// Each series stays in its place even when its cut has no points, so series positions match
// between the bundle and its cut.
TelemetryTraceBundle TelemetryTraceBundle::cutForWindow(qint64 startMs, qint64 endMs) const
{
    TelemetryTraceBundle cut;
    cut.series.reserve(series.size());
    for (const auto &s : series)
        cut.series.push_back(s.cutForWindow(startMs, endMs));
    return cut;
}

} // namespace quintrel
