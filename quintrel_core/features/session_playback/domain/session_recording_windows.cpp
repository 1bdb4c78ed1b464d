/*
 * Turns one whole recording into windows that can be played back on their own. The recording is
 * resolved once in full, and its calibration, playback times, brake estimate, slip angle and
 * traces are then cut for each requested span, so a window shows the same values as the whole
 * session. GPS rows are picked first; the times of the rows found set the vehicle, CAN and trace
 * ranges, widened by the phone clock lag. The extra trace series are made in numbered parallel
 * parts, and the vehicle ones can be made ahead. The loaders at the end run this over a session's
 * loaded streams and wrap the windows as playback data.
 */
#include "quintrel_core/features/session_playback/domain/session_recording_windows.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_row_ranges.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/features/obd/domain/driver_demand.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/worker_log_capture.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

namespace quintrel {

namespace {

// Added to both ends of a requested span before GPS rows are picked, so there is data to read on
// either side of the laps themselves.
constexpr qint64 kWindowPaddingMs = 35'000;
// Divisor that turns metres per second squared into g: 4.903325 becomes 0.5 g.
constexpr double kWindowGravity = 9.80665;

// Adds nothing when there are fewer than two points, so a channel that was not recorded leaves its
// part empty instead of yielding a blank series.
void addTraceIfLong(std::vector<TelemetryTraceSeries> &out, const QString &id, std::vector<TelemetryTracePoint> points,
                    std::optional<QString> unit, bool stepped = false, std::optional<std::chrono::milliseconds> hold = std::nullopt)
{
    if (points.size() < 2)
        return;
    // The points were reserved for every row; a sparse channel gives the rest back.
    if (points.size() < points.capacity() / 2)
        points.shrink_to_fit();
    // These series share the custom kind, so the id is what tells them apart.
    auto series = TelemetryTraceSeries::make(TelemetryTraceKind::custom, std::move(points), false);
    series.id = id;
    series.customUnit = std::move(unit);
    series.stepped = stepped;
    series.holdWindow = hold;
    out.push_back(std::move(series));
}

// Records what a slice could no longer work out from its own rows: how far each row's playback
// time lies from its elapsed time, which rows are position fixes, and fix statistics over the
// whole session. playbackMs must hold one entry per row.
GpsSessionAxisPtr measureSessionAxis(const GpsSampleList &rows, const std::vector<qint64> &playbackMs)
{
    const int n = rows.size();
    SampleIntColumnBuilder offsets(std::max(n, 16));
    SampleBoolColumnBuilder fixes(std::max(n, 16));
    bool anyOffset = false;
    for (int i = 0; i < n; ++i) {
        // A row stamped 5000 ms that plays at 5120 ms stores 120; adding the offset to the elapsed
        // time gives the playback time back.
        const qint64 offset = playbackMs[static_cast<size_t>(i)] - rows[i].elapsedMs();
        anyOffset = anyOffset || offset != 0;
        offsets.add(offset);
        fixes.add(isPositionFixRow(rows, i));
    }
    // The key is the same limit the statistics were computed with, so a lookup has to use exactly
    // 25.0 or infinity.
    std::map<double, GpsFixStatistics> statistics{{25.0, lapDeltaSessionFixes(rows, 25.0)},
                                                  {std::numeric_limits<double>::infinity(),
                                                   lapDeltaSessionFixes(rows, std::numeric_limits<double>::infinity())}};
    // The offset column is left null when every row plays at its own elapsed time.
    return std::make_shared<const GpsSessionAxis>(n, anyOffset ? offsets.build() : nullptr, fixes.build(),
                                                  gpsFixPlaybackTimeline(rows)->status(), std::move(statistics));
}

// Cuts every channel to the readings from startMs up to but not including endMs, plus one reading
// before the start. The binary searches need each channel's times in ascending order. A channel
// with nothing in range keeps its key, name and unit.
SessionCanBusChannelData canBusWindow(const SessionCanBusChannelData &can, qint64 startMs, qint64 endMs)
{
    if (can.isEmpty())
        return can;
    SessionCanBusChannelData out;
    out.channelNames = can.channelNames;
    out.unitByChannel = can.unitByChannel;
    for (auto it = can.timesMsByChannel.constBegin(); it != can.timesMsByChannel.constEnd(); ++it) {
        const auto &times = it.value();
        const auto &values = can.valuesByChannel.value(it.key());
        // The earlier reading gives the value in force when the window opens. With times 0, 100,
        // 200, 300 and a window of 150 to 300, the search finds index 2, first becomes 1 and last
        // is 3, so 100 and 200 are kept.
        const qsizetype first = std::max<qsizetype>(std::lower_bound(times.begin(), times.end(), startMs) - times.begin() - 1, 0);
        const qsizetype last = std::lower_bound(times.begin(), times.end(), endMs) - times.begin();
        const qsizetype count = std::max<qsizetype>(last - first, 0);
        out.timesMsByChannel.insert(it.key(), times.mid(first, count));
        // The count is limited again by the values that exist from first onwards, since a channel
        // may hold fewer values than times.
        out.valuesByChannel.insert(it.key(), values.mid(first, std::min(count, std::max<qsizetype>(values.size() - first, 0))));
    }
    return out;
}

// A channel's points straight from the vehicle table's column: an hour of rows read through
// row views costs several times the reads, and an optional per row a stack round trip. None
// when every row is null.
template <typename Column>
std::vector<TelemetryTracePoint> obdColumnPoints(const ObdSampleTable &table, const Column &column)
{
    // Points carry the vehicle rows' elapsed time, while the GPS series further down are placed at
    // playback time; cutting a window has to allow for both.
    std::vector<TelemetryTracePoint> points;
    if (!column)
        return points;
    const int n = table.length();
    points.reserve(size_t(n));
    using Value = std::conditional_t<std::is_same_v<Column, SampleIntColumnPtr>, std::int64_t, double>;
    // tryRead fails on a null row, which is skipped along with non-finite values, so gaps in the
    // channel stay gaps in the points.
    for (int i = 0; i < n; ++i)
        if (Value v; column->tryRead(i, v) && std::isfinite(double(v)))
            points.push_back({table.elapsedMsAt(i), double(v)});
    return points;
}

// The manifold's relative pressure from the table's columns: reported where usable, else the
// absolute less the barometric pressure, as readRecordedLapChannel resolves a row.
std::vector<TelemetryTracePoint> manifoldRelativePoints(const ObdSampleTable &table)
{
    const auto &absolute = table.ints()[size_t(ObdIntField::manifoldAbsolutePressureKpa)];
    const auto &barometric = table.doubles()[size_t(ObdRealField::barometricPressureKpa)];
    const auto &reported = table.doubles()[size_t(ObdRealField::reportedManifoldRelativePressureKpa)];
    std::vector<TelemetryTracePoint> points;
    // Without a reported column, a row needs both other pressures to resolve; if either column is
    // missing no row can give a point and the pass is skipped.
    if (!reported && !(absolute && barometric))
        return points;
    const int n = table.length();
    points.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const auto v = resolveManifoldRelativePressureKpa(absolute ? (*absolute)[i] : std::nullopt,
                                                          barometric ? (*barometric)[i] : std::nullopt,
                                                          reported ? (*reported)[i] : std::nullopt);
        if (v && std::isfinite(*v))
            points.push_back({table.elapsedMsAt(i), *v});
    }
    return points;
}

// Narrows the vehicle rows to a time range, and hands back the full list whenever it cannot be cut
// by time. The fallback makes a window larger than needed but never drops rows it should have had.
TelemetrySampleList obdWindow(const TelemetrySampleList &rows, qint64 startMs, qint64 endMs)
{
    const auto *table = obdSampleTableOf(rows);
    // Finding a row range by time relies on the rows being in receipt order, so a plain list or an
    // unordered table is left whole.
    if (!table || !table->isInReceiptOrder())
        return rows;
    const auto range = table->rowRangeBetween(startMs, endMs);
    if (!range)
        return rows;
    // One row before the range is kept so that a value can be held or interpolated at the window's
    // start; the maximum stops this at row 0.
    const int start = std::max(range->start - 1, 0);
    if (start == 0 && range->end >= table->length())
        return rows;
    return table->slice(start, range->end)->rows();
}

} // namespace

// Widens a lap's span to take in its neighbours when they are of comparable length. For a lap of
// 60 000 ms, a neighbour of 120 000 ms is joined and one of 120 001 ms is not. A lap that is not
// found in the summary keeps its own bounds.
SessionWindowSpan sessionWindowSpanAroundLap(const SessionRecordingSummary &summary, const SessionLapSummary &lap)
{
    qint64 start = lap.startedAtMs;
    qint64 end = lap.endedAtMs;
    const auto &laps = summary.laps;
    for (qsizetype i = 0; i < laps.size(); ++i) {
        // Number and start must both match, so a number that occurs twice still leads to the right
        // neighbours.
        if (laps[i].number != lap.number || laps[i].startedAtMs != lap.startedAtMs)
            continue;
        // The minimum here and the maximum below mean a neighbour can extend the span but never
        // shorten it.
        if (i > 0 && laps[i - 1].durationMs <= 2 * laps[i].durationMs)
            start = std::min(start, laps[i - 1].startedAtMs);
        if (i + 1 < laps.size() && laps[i + 1].durationMs <= 2 * laps[i].durationMs)
            end = std::max(end, laps[i + 1].endedAtMs);
        break;
    }
    return {start, end};
}

namespace {

// The extra series are made in parts, one each, kept in part order: gear, three of the GPS
// rows, then one per recorded channel.
constexpr int kGpsExtraParts = 4;
// Part numbers double as slot indexes in the part vectors, so the makers and the code that joins
// the parts must agree on this layout.
constexpr int kExtraParts = kGpsExtraParts + kRecordedLapChannelCount;

std::optional<RecordedLapChannel> recordedChannelOfPart(int part)
{
    // Part 4 maps to the channel with value 0, part 5 to value 1, and so on. The cast relies on
    // the channel values running from 0 without gaps; parts 0 to 3 have no recorded channel.
    return part >= kGpsExtraParts ? std::optional(static_cast<RecordedLapChannel>(part - kGpsExtraParts)) : std::nullopt;
}

// Gear, or a recorded channel that has no GPS field. vehicleExtraTraceSeries and extraTraceSeries
// both choose by this test, so the parts made ahead are exactly the ones the later step takes
// over.
bool isVehicleExtraPart(int part)
{
    const auto channel = recordedChannelOfPart(part);
    return part == 0 || (channel && !recordedLapChannelGpsField(*channel));
}

// A part that reads the vehicle rows alone.
void addVehicleExtraPart(int part, const TelemetrySampleList &obd, std::vector<TelemetryTraceSeries> &out)
{
    // Null when the rows are not backed by a table; the row-by-row branches below then produce the
    // points.
    const ObdSampleTable *obdTable = obdSampleTableOf(obd);
    if (part == 0) {
        std::vector<TelemetryTracePoint> gear;
        if (obdTable) {
            gear = obdColumnPoints(*obdTable, obdTable->ints()[size_t(ObdIntField::selectedGear)]);
            // Gear values below 1 are dropped, matching the test in the row-by-row branch, so both
            // ways of reading give the same series.
            std::erase_if(gear, [](const TelemetryTracePoint &p) { return p.value < 1; });
        } else {
            for (const auto &s : obd)
                if (const auto g = s.selectedGear(); g && *g >= 1)
                    gear.push_back({s.elapsedMs(), double(*g)});
        }
        // Gear is drawn in steps because values between two gears mean nothing, and a reading is
        // held for two seconds.
        addTraceIfLong(out, QStringLiteral("gear"), std::move(gear), std::nullopt, true, std::chrono::seconds(2));
        return;
    }
    // Parts 1 to 3 have no channel to dereference here, so a caller must first check the part with
    // isVehicleExtraPart.
    const auto channel = *recordedChannelOfPart(part);
    // Channels whose name starts with "tyre" get no series from here; their slots stay empty so
    // the numbering of the others holds.
    if (enumName(channel).startsWith(QStringLiteral("tyre")))
        return;
    std::vector<TelemetryTracePoint> points;
    // Tested before the column lookup because this value may have to be worked out per row from
    // several columns.
    if (channel == RecordedLapChannel::manifoldRelativePressure && obdTable) {
        points = manifoldRelativePoints(*obdTable);
    } else if (const auto column = recordedLapChannelObdColumn(channel); column && obdTable) {
        // The column is either a real or an integer field, and each kind lives in its own array of
        // the table.
        if (const auto *real = std::get_if<ObdRealField>(&*column))
            points = obdColumnPoints(*obdTable, obdTable->doubles()[size_t(*real)]);
        else
            points = obdColumnPoints(*obdTable, obdTable->ints()[size_t(std::get<ObdIntField>(*column))]);
    } else {
        // Reached when the rows have no table or the channel has no single column behind it;
        // readRecordedLapChannel then resolves each row.
        points.reserve(size_t(obd.size()));
        for (const auto &s : obd)
            if (const auto v = readRecordedLapChannel(channel, s); v && std::isfinite(*v))
                points.push_back({s.elapsedMs(), *v});
    }
    addTraceIfLong(out, recordedTraceSeriesId(channel), std::move(points), recordedLapChannelUnit(channel));
}

} // namespace

// Makes the series that need no GPS rows, so the work can start before those are at hand. The
// result has a slot for every part, with the GPS slots left empty, and is meant to be passed to
// extraTraceSeries together with data over the same vehicle rows.
VehicleExtraTraceSeries vehicleExtraTraceSeries(const TelemetrySampleList &obdSamples)
{
    VehicleExtraTraceSeries made;
    made.parts.resize(static_cast<size_t>(kExtraParts));
    // The slots are sized beforehand and each part writes to its own, so the parts share no output
    // and need no lock.
    runParallelParts(kExtraParts, [&](int part) {
        if (isVehicleExtraPart(part))
            addVehicleExtraPart(part, obdSamples, made.parts[size_t(part)]);
    });
    return made;
}

// Makes the series added to the standard traces. Vehicle parts are moved out of the given set when
// there is one and computed here otherwise; GPS parts are always computed here.
std::vector<TelemetryTraceSeries> extraTraceSeries(const SessionPlaybackData &data, std::optional<VehicleExtraTraceSeries> vehicle)
{
    const auto &rows = data.gpsSamples();
    const auto &obd = data.obdSamples();
    const auto &playback = data.gpsPlaybackMs();
    const GpsSampleTable *gpsTable = gpsSampleTableOf(rows);
    const int gpsRows = rows.size();
    // Places a value per GPS row at that row's playback time, skipping rows where the value is
    // null or not finite. valueAt receives the row index.
    const auto gpsPoints = [&](auto &&valueAt) {
        std::vector<TelemetryTracePoint> points;
        points.reserve(size_t(gpsRows));
        for (int i = 0; i < gpsRows; ++i)
            if (const std::optional<double> v = valueAt(i); v && std::isfinite(*v))
                points.push_back({playback[static_cast<size_t>(i)], *v});
        return points;
    };
    // A GPS channel divided by a constant, straight from the table's column when there is one:
    // a row view costs several times the read.
    const auto gpsFieldPoints = [&](GpsRealField field, double divisor) {
        // Rows without a table give the same points through row views, only more slowly.
        if (!gpsTable)
            return gpsPoints([&](int i) -> std::optional<double> {
                const auto v = rows[i].real(field);
                return v ? std::optional(*v / divisor) : std::nullopt;
            });
        std::vector<TelemetryTracePoint> points;
        const auto &column = gpsTable->realColumn(field);
        if (!column)
            return points;
        points.reserve(size_t(gpsRows));
        for (int i = 0; i < gpsRows; ++i)
            if (double v = 0; column->tryRead(i, v) && std::isfinite(v / divisor))
                points.push_back({playback[static_cast<size_t>(i)], v / divisor});
        return points;
    };
    // Each series reads the whole session: they are made side by side, one part each, and
    // kept in this order.
    std::vector<std::vector<TelemetryTraceSeries>> parts(static_cast<size_t>(kExtraParts));
    runParallelParts(kExtraParts, [&](int part) {
        auto &out = parts[size_t(part)];
        if (isVehicleExtraPart(part)) {
            if (vehicle)
                out = std::move(vehicle->parts[size_t(part)]);
            else
                addVehicleExtraPart(part, obd, out);
            return;
        }
        switch (part) {
        case 1:
            addTraceIfLong(out, QStringLiteral("lateral_g"), gpsFieldPoints(GpsRealField::accelerationYMetresPerSecondSquared, kWindowGravity),
                           QStringLiteral("g"));
            return;
        case 2:
            // Without a slip angle the part stays empty. The sign is dropped so that sliding
            // either way reads as the same amount: -12° and 12° both plot as 12.
            if (const auto &slip = data.channels().slipAngle())
                addTraceIfLong(out, QStringLiteral("out_of_shape"), gpsPoints([&](int i) -> std::optional<double> {
                                   const auto angle = slip->slipAtRow(i);
                                   return angle ? std::optional(std::abs(*angle)) : std::nullopt;
                               }),
                               QStringLiteral("°"));
            return;
        case 3:
            addTraceIfLong(out, QStringLiteral("longitudinal_g"), gpsFieldPoints(GpsRealField::accelerationXMetresPerSecondSquared, kWindowGravity),
                           QStringLiteral("g"));
            return;
        default:
            break;
        }
        // Vehicle parts have returned above and parts 1 to 3 in the switch, so what is left is a
        // recorded channel with a GPS field and both dereferences hold a value.
        const auto channel = *recordedChannelOfPart(part);
        if (enumName(channel).startsWith(QStringLiteral("tyre")))
            return;
        // A divisor of 1 leaves the channel in its recorded unit.
        addTraceIfLong(out, recordedTraceSeriesId(channel), gpsFieldPoints(*recordedLapChannelGpsField(channel), 1.0),
                       recordedLapChannelUnit(channel));
    });
    // Joining by part number keeps the order of the series the same whichever part finishes first.
    std::vector<TelemetryTraceSeries> out;
    for (auto &part : parts)
        for (auto &series : part)
            out.push_back(std::move(series));
    return out;
}

// Everything that depends on the whole session is worked out before the loop; the loop then only
// cuts and copies. One window is returned per span, in the order of the spans.
std::vector<SessionRecordingWindow>
buildSessionRecordingWindows(const SessionCanBusChannelData &canBusChannels, const std::optional<GpsDeliveryLagMeasurement> &gpsDeliveryLag,
                             const GpsSampleList &gpsSamples, const std::optional<GpsSpeedAlignmentReport> &gpsSpeedAlignment,
                             const HeartRateSampleList &heartRateSamples, const TelemetrySampleList &rawObdSamples,
                             const SessionRecordingSummary &summary, const std::vector<SessionWindowSpan> &spans)
{
    auto &log = AppLog::of("session_playback");
    std::optional<SessionGpsBrakeEstimate> brake;
    try {
        brake = deriveSessionGpsBrakeEstimate(summary.coastProfile, gpsSamples, summary.vehicleType);
        if (brake->usesGpsMotionFallback())
            log.info(QStringLiteral("Derived an estimated brake signal from GPS speed."),
                     Json{{"surface", "added_lap"},
                          {"sample_count", gpsSamples.size()},
                          {"derived_longitudinal_count", brake->derivedLongitudinalSampleCount()}});
    } catch (...) {
        log.warning(QStringLiteral("The GPS brake estimate could not be derived; the brake reads from the recorded acceleration alone."),
                    Json{{"surface", "added_lap"}, {"error", toStd(logbridge::failureTypeName(std::current_exception()))}});
        // A failure costs the estimate, not the windows. The reset also covers an exception thrown
        // after brake was assigned, so the code below sees either a complete result or none.
        brake.reset();
    }
    const auto full = SessionPlaybackData::fromRecording(canBusChannels, gpsSamples, heartRateSamples, rawObdSamples, summary,
                                                         {.gpsBrakeEstimate = brake});
    if (!brake)
        brake = SessionGpsBrakeEstimate{full->channels().brakeSeries(), std::make_shared<const std::vector<qint64>>()};

    const auto &channels = full->channels();
    // Taken from the whole recording because a window may lack the rows that settle these, such as
    // a moment of full throttle. Measured per window, the same lap could read differently from one
    // window to the next.
    const SessionWindowChannelFacts calibration{.brakeIsMeasured = channels.brakeIsMeasured(),
                                                .gearIsSynthetic = channels.gearIsSynthetic(),
                                                .idleThrottleFloorPercent = channels.idleThrottleFloorPercent(),
                                                .throttleIsEstimated = channels.throttleIsEstimated(),
                                                .wideOpenThrottleCeilingPercent = channels.wideOpenThrottleCeilingPercent()};
    const auto &slip = channels.slipAngle();
    const auto &playbackMs = full->gpsPlaybackMs();
    // Built once over the full session and cut per window below, so the spans do not each pay for
    // a pass over all rows.
    TelemetryTraceBundle traces = TelemetryTraceBundle::build(canBusChannels, summary.coastProfile, brake->series, gpsSamples,
                                                              heartRateSamples, full->obdSamples(), summary.vehicleType);
    for (auto &extra : extraTraceSeries(*full))
        traces.series.push_back(std::move(extra));
    const auto topSpeed = full->topSpeedKph();
    const bool throttlePlate = full->hasThrottlePlateSamples();
    const qint64 durationMs = full->sampleDuration().count();
    const qint64 startMs = full->sampleStartElapsed().count();
    // The sign is dropped because the lag is used to widen ranges on both sides: -400 and 400 both
    // widen by 400 ms.
    const qint64 lag = std::abs(full->phoneClockLagMs());

    // Slices of a table with a session axis keep the whole recording's playback times.
    GpsSampleTablePtr axisTable;
    // Cutting by row range needs a non-empty table ordered by elapsed time. Otherwise axisTable
    // stays null and every window keeps all GPS rows, with the brake estimate and slip angle uncut
    // to match.
    if (const auto *table = gpsSampleTableOf(gpsSamples); table && table->isElapsedOrdered() && table->length() > 0)
        axisTable = table->withSessionAxis(measureSessionAxis(gpsSamples, playbackMs));
    // A report or lag measurement passed by the caller wins; the full data's own is the fallback.
    const auto alignment = gpsSpeedAlignment ? gpsSpeedAlignment : full->gpsSpeedAlignment();
    const auto deliveryLag = gpsDeliveryLag ? gpsDeliveryLag : full->gpsDeliveryLag();

    std::vector<SessionRecordingWindow> windows;
    for (const auto &[fromMs, toMs] : spans) {
        // A span of 100 000 to 160 000 ms asks for 65 000 to 195 000 ms. The start can fall below
        // zero for an early lap, and is not clamped here.
        const qint64 paddedFrom = fromMs - kWindowPaddingMs;
        const qint64 paddedTo = toMs + kWindowPaddingMs;
        GpsSampleList gps = gpsSamples;
        std::optional<SampleRowRange> range;
        if (axisTable) {
            range = gpsRowRangeAroundSpan(*axisTable, paddedFrom, paddedTo);
            gps = range->count() <= 0 ? GpsSampleList{} : axisTable->slice(range->start, range->end)->rows();
        }
        // The vehicle range follows the GPS rows actually found, not the range asked for; the
        // padded span is used when there are none.
        const qint64 first = gps.empty() ? paddedFrom : gps.front().elapsedMs();
        const qint64 last = gps.empty() ? paddedTo : gps.back().elapsedMs();
        // The lag plus one second is added on each side, so vehicle rows still cover the GPS rows
        // after the clocks are aligned. With rows from 65 000 to 195 000 ms and a lag of 400, the
        // range is 63 600 to 196 400 ms.
        const qint64 vehicleFrom = first - lag - 1000;
        const qint64 vehicleTo = last + lag + 1000;

        SessionRecordingWindow window;
        window.gpsSamples = gps;
        window.obdSamples = obdWindow(full->obdSamples(), vehicleFrom, vehicleTo);
        // Heart-rate samples are not cut; every window carries the full list.
        window.heartRateSamples = heartRateSamples;
        if (!axisTable) {
            window.gpsBrakeEstimate = brake;
        } else if (range->count() > 0) {
            // The estimate is cut by the same rows as the GPS list, so index i means the same row
            // in both. The range's end is exclusive, hence end - 1 for the last playback time.
            window.gpsBrakeEstimate = brake->slice(range->start, range->end, playbackMs[static_cast<size_t>(range->start)],
                                                   playbackMs[static_cast<size_t>(range->end - 1)]);
        } else {
            // No rows: an empty row range, with a last time below the first so that the time range
            // is empty too.
            window.gpsBrakeEstimate = brake->slice(0, 0, 0, -1);
        }
        window.canBusChannels = canBusWindow(canBusChannels, vehicleFrom, vehicleTo);
        window.gpsSpeedAlignment = alignment;
        window.gpsDeliveryLag = deliveryLag;

        std::optional<SessionSlipAngle> windowSlip = slip;
        // Slip angles are looked up by row index, so they must be cut by the same range as the GPS
        // rows. A window without rows gets none, and an uncut GPS list keeps the whole set.
        if (axisTable && slip)
            windowSlip = range->count() > 0 ? std::optional(slip->slice(range->start, range->end)) : std::nullopt;
        const GpsSampleList &edges = axisTable ? gps : gpsSamples;
        // Without GPS rows in the window the trace window is the vehicle span's start to one past
        // its end moved by the lag.
        qint64 traceFrom = vehicleFrom;
        // Continuing the example, 195 000 + 800 + 1000 is 196 800, which exceeds the vehicle end
        // of 196 400, so the trace window ends at 196 801 ms.
        qint64 traceTo = 1 + std::max(last + 2 * lag + 1000, vehicleTo);
        if (!edges.empty()) {
            const int lastRow = edges.size() - 1;
            const qint64 firstPlayback = axisTable ? playbackMs[static_cast<size_t>(range->start)] : playbackMs.front();
            const qint64 lastPlayback = axisTable ? playbackMs[static_cast<size_t>(range->end - 1)] : playbackMs.back();
            // Both clocks count, since vehicle points sit at elapsed time and GPS points at
            // playback time. If the first row has elapsed time 65 000 but plays at 63 500, the
            // start is 63 500 rather than 64 000.
            traceFrom = std::min(first - 1000, std::min(edges.front().elapsedMs(), firstPlayback));
            traceTo = 1 + std::max(last + 2 * lag + 1000, std::max(edges[lastRow].elapsedMs(), lastPlayback));
        }
        // fromMs and toMs are the span as requested, without padding, so a reader can tell it from
        // the extra data around it.
        window.facts = SessionWindowFacts{.fromMs = fromMs,
                                          .toMs = toMs,
                                          .channelCalibration = calibration,
                                          .slipAngle = windowSlip,
                                          .topSpeedKph = topSpeed,
                                          .hasThrottlePlateSamples = throttlePlate,
                                          .sampleDurationMs = durationMs,
                                          .sampleStartMs = startMs,
                                          .traces = traces.cutForWindow(traceFrom, traceTo)};
        windows.push_back(std::move(window));
    }
    return windows;
}

// Loads the session's streams and builds the windows over them. The source is held by reference
// across the await, so the caller must keep it alive until the task finishes; the other arguments
// are the coroutine's own copies.
QCoro::Task<std::vector<SessionRecordingWindow>> loadSessionRecordingWindows(SessionRecordingSummary summary,
                                                                             SessionStreamSource &source,
                                                                             std::vector<SessionWindowSpan> spans)
{
    using Captured = std::pair<std::vector<WorkerLogLine>, std::vector<SessionRecordingWindow>>;
    // Summary and spans are captured by value, so the function does not depend on this coroutine's
    // locals while it runs.
    std::function<Captured(const LoadedSessionStreams &)> compute = [summary, spans](const LoadedSessionStreams &streams) {
        // Log lines written during the build are collected and returned with the windows, then
        // replayed after the await below.
        return captureAppLogLines([&] {
            return buildSessionRecordingWindows(streams.canBusChannels, streams.gpsDeliveryLag, streams.gpsSamples,
                                                streams.gpsSpeedAlignment, streams.heartRateSamples, streams.obdSamples, summary,
                                                spans);
        });
    };
    // CAN data has to be requested explicitly here, as the windows slice its channels too.
    auto task = computeOverLoadedSession<Captured>(source, summary, std::move(compute), {.includeCanBus = true});
    auto captured = co_await std::move(task);
    replayAppLogLines(captured.first);
    co_return std::move(captured.second);
}

// Gives ready playback data instead of raw windows, one per span in the same order. The source
// must outlive this task as well, since it is passed on by reference.
QCoro::Task<std::vector<SessionPlaybackDataPtr>> loadSessionPlaybackWindows(DisplayUnitPreferences displayUnits,
                                                                            SessionRecordingSummary summary,
                                                                            SessionStreamSource &source,
                                                                            std::vector<SessionWindowSpan> spans, SpeedUnit speedUnit)
{
    auto task = loadSessionRecordingWindows(summary, source, std::move(spans));
    const auto windows = co_await std::move(task);
    std::vector<SessionPlaybackDataPtr> out;
    for (const auto &window : windows)
        out.push_back(SessionPlaybackData::fromRecordingWindow(displayUnits, summary, speedUnit, window));
    co_return out;
}

} // namespace quintrel
