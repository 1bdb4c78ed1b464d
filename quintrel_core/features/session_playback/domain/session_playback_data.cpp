/*
 * Holds one session's GPS, vehicle and heart-rate rows and answers what was read at a given
 * moment. The factories gather an Inputs value, the constructor fills in its derived parts, and
 * the lookups build time arrays and channel tables from it on first use. GPS lookups take playback
 * time, while vehicle lookups take vehicle time, which vehicleElapsedAt works out from the
 * delivery lag of the GPS rows. When the inputs carry a session window, its ready-made facts
 * replace several scans over the rows.
 */
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_row_ranges.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/gps_sample_interpolation.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/obd/domain/telemetry_sample_interpolation.h"
#include "quintrel_core/features/session/domain/recorded_obd_samples.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_overlay_channel_reader.h"

#include <algorithm>
#include <cstdint>
#include <cmath>

namespace quintrel {

namespace {

// Two readings exactly 600 ms apart are still blended; at 601 ms the earlier one is used instead.
// Row interpolation and the per-channel lookup share this limit.
constexpr qint64 kPlaybackMaxInterpolationGapMs = 600;

// Drops the part below a millisecond, rounding towards zero: 1999 microseconds become 1 ms.
qint64 wholeMs(std::chrono::microseconds t) { return t.count() / 1000; }

// First index whose key is strictly greater than the target; count when none is.
template <typename Key>
int firstIndexAfter(int count, Key &&keyOf, qint64 target)
{
    // The keys must not decrease. Everything before lo is at or below the target and everything
    // from hi on is above it. With keys 10, 20, 20, 30 and target 20 the result is 3, so result -
    // 1 is the last row at or before the target.
    int lo = 0;
    int hi = count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (keyOf(mid) > target)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Blends the two samples around a moment, or returns one of them unchanged when blending makes no
// sense. The times must run parallel to the samples. Past the last time the last sample is held
// without limit, and before the first time the first sample is returned.
template <typename Sample, typename List, typename Times, typename Interpolate>
std::optional<Sample> interpolatedSampleAt(const List &samples, const Times &times, qint64 ms, Interpolate &&interpolate)
{
    const int n = samples.size();
    if (n == 0)
        return std::nullopt;
    const int k = firstIndexAfter(n, [&](int i) { return times[static_cast<size_t>(i)]; }, ms);
    if (k == n)
        return samples[n - 1];
    // When the moment lies before every row, k is 0 and i becomes 0 as well, which makes the gap 0
    // and returns the first sample below.
    const int i = std::max(k - 1, 0);
    const qint64 ti = times[static_cast<size_t>(i)];
    const qint64 gap = times[static_cast<size_t>(k)] - ti;
    if (gap <= 0 || gap > kPlaybackMaxInterpolationGapMs || ms <= ti)
        return samples[i];
    // The fraction lies strictly between 0 and 1 here. With rows at 1000 and 1400 ms, a moment of
    // 1100 ms gives 100 / 400 = 0.25.
    return interpolate(samples[i], samples[k], double(ms - ti) / double(gap));
}

// The channel numbers must keep the same order as the tables filled in resolvedReadingsOfTable,
// since both fill the same array. The default branch serves number 5.
std::optional<double> readResolvedChannel(const SessionTelemetrySample &s, int channel)
{
    switch (channel) {
    case 0:
        return s.speedKph() ? std::optional<double>(double(*s.speedKph())) : std::nullopt;
    case 1:
        return s.rpm() ? std::optional<double>(double(*s.rpm())) : std::nullopt;
    case 2:
        return s.throttlePositionPercent();
    case 3:
        return s.acceleratorPedalPositionPercent();
    case 4:
        return s.relativeThrottlePositionPercent();
    default:
        return s.brakePositionPercent();
    }
}

// Speed and engine speed are whole numbers in a sample, so their blended values are rounded to
// nearest, with halves away from zero; a missing value stays missing.
std::optional<qint64> roundedResolved(std::optional<double> v)
{
    return v ? std::optional<qint64>(std::llround(*v)) : std::nullopt;
}

// Straight from the table's columns: a channel without a column has no readings at all.
std::array<SessionPlaybackData::ChannelReadings, SessionPlaybackData::kResolvedChannelCount>
resolvedReadingsOfTable(const ObdSampleTable &table)
{
    std::array<SessionPlaybackData::ChannelReadings, SessionPlaybackData::kResolvedChannelCount> tables;
    const int n = table.length();
    const auto &elapsed = *table.elapsedMs();
    const auto fill = [&](auto &column, SessionPlaybackData::ChannelReadings &out) {
        if (!column)
            return;
        // Rows without a reading are skipped, so the arrays are shorter than the table. The row
        // number is stored beside each reading so that a lookup can find the vehicle sample that
        // follows it.
        size_t count = 0;
        for (int row = 0; row < n; ++row)
            if ((*column)[row])
                ++count;
        out.rows.reserve(count);
        out.timesMs.reserve(count);
        out.values.reserve(count);
        for (int row = 0; row < n; ++row)
            if (const auto v = (*column)[row]) {
                std::int64_t t = 0;
                elapsed.tryRead(row, t);
                out.rows.push_back(row);
                out.timesMs.push_back(t);
                out.values.push_back(double(*v));
            }
    };
    // Each index is the number readResolvedChannel uses for the same channel.
    fill(table.ints()[static_cast<size_t>(ObdIntField::speedKph)], tables[0]);
    fill(table.ints()[static_cast<size_t>(ObdIntField::rpm)], tables[1]);
    fill(table.doubles()[static_cast<size_t>(ObdRealField::throttlePositionPercent)], tables[2]);
    fill(table.doubles()[static_cast<size_t>(ObdRealField::acceleratorPedalPositionPercent)], tables[3]);
    fill(table.doubles()[static_cast<size_t>(ObdRealField::relativeThrottlePositionPercent)], tables[4]);
    fill(table.doubles()[static_cast<size_t>(ObdRealField::brakePositionPercent)], tables[5]);
    return tables;
}

// Fills only what the caller left out, so a window that brings its own speed alignment or display
// units keeps them.
SessionPlaybackData::Inputs withDerivedInputs(SessionPlaybackData::Inputs in)
{
    if (!in.displayUnits)
        in.displayUnits = DisplayUnitPreferences{.speedUnit = in.speedUnit};
    // Reads in.gpsSamples, so it has to run before the inputs are handed on.
    if (!in.gpsSpeedAlignment)
        in.gpsSpeedAlignment = gpsSpeedAlignmentOf(in.gpsSamples);
    return in;
}

} // namespace

// Later methods read m_in alone, so derived values must be in place before any of them runs.
SessionPlaybackData::SessionPlaybackData(Inputs inputs) : m_in(withDerivedInputs(std::move(inputs))) {}

const GpsSampleList &SessionPlaybackData::positionedGpsSamples() const
{
    return m_positionedGpsSamples.get([&] { return positionedGpsRows(m_in.gpsSamples); });
}

namespace {

// Shared end of the factories that start from a whole recording. The vehicle samples must already
// have been through processRecordedObdSamples or its sliced form. No session window is set, so
// duration, start and top speed are later worked out from the rows.
SessionPlaybackDataPtr ofProcessedRecording(SessionCanBusChannelData canBusChannels, GpsSampleList gpsSamples,
                                            HeartRateSampleList heartRateSamples, TelemetrySampleList obdSamples,
                                            const SessionRecordingSummary &summary,
                                            const SessionPlaybackRecordingOptions &options,
                                            std::optional<SessionWindowChannelFacts> vehicleFacts = std::nullopt)
{
    return SessionPlaybackData::make({.gpsSamples = std::move(gpsSamples),
                 .gpsBrakeEstimate = options.gpsBrakeEstimate,
                 .obdSamples = std::move(obdSamples),
                 .heartRateSamples = std::move(heartRateSamples),
                 .videoSegments = options.videoSegments,
                 .videoFilePath = options.videoFilePath,
                 .speedUnit = options.speedUnit,
                 .displayUnits = options.displayUnits,
                 .coastProfile = summary.coastProfile,
                 .vehicleType = summary.vehicleType,
                 .isSyntheticGearCalibrating = summary.isSyntheticGearCalibrating(),
                 .canBusChannels = std::move(canBusChannels),
                 .vehicleFacts = std::move(vehicleFacts)});
}

} // namespace

SessionPlaybackDataPtr SessionPlaybackData::fromRecording(SessionCanBusChannelData canBusChannels, GpsSampleList gpsSamples,
                                                          HeartRateSampleList heartRateSamples,
                                                          const TelemetrySampleList &rawObdSamples,
                                                          const SessionRecordingSummary &summary,
                                                          const RecordingOptions &options)
{
    return ofProcessedRecording(std::move(canBusChannels), std::move(gpsSamples), std::move(heartRateSamples),
        processRecordedObdSamples(rawObdSamples, summary, options.obdLogSurface), summary, options);
}

// Does the vehicle part of loading on its own, so its result can be passed to
// fromProcessedRecording later without processing the samples again.
SessionPlaybackData::ProcessedVehicleRows SessionPlaybackData::processRecordedVehicleRows(const TelemetrySampleList &rawObdSamples,
                                                                                         const SessionRecordingSummary &summary,
                                                                                         const std::optional<QString> &obdLogSurface)
{
    TelemetrySampleList samples = processRecordedObdSamples(rawObdSamples, summary, obdLogSurface);
    // Learned from the processed samples, and before the list is moved into the result on the next
    // line.
    SessionWindowChannelFacts facts = SessionChannels::learnVehicleFacts(samples);
    return {std::move(samples), facts};
}

SessionPlaybackDataPtr SessionPlaybackData::fromProcessedRecording(SessionCanBusChannelData canBusChannels, GpsSampleList gpsSamples,
                                                                   HeartRateSampleList heartRateSamples, ProcessedVehicleRows vehicle,
                                                                   const SessionRecordingSummary &summary,
                                                                   const RecordingOptions &options)
{
    // Passing the facts along lets channels() hand them to the channel resolver.
    return ofProcessedRecording(std::move(canBusChannels), std::move(gpsSamples), std::move(heartRateSamples),
                                std::move(vehicle.samples), summary, options, vehicle.facts);
}

// Gives the same data as fromRecording but awaits the vehicle processing. Rows, summary and
// options are taken by value because they are used after the suspension; the clock and the timers
// are references and must stay alive until the task finishes.
QCoro::Task<SessionPlaybackDataPtr> SessionPlaybackData::fromRecordingInSlices(SessionCanBusChannelData canBusChannels,
    GpsSampleList gpsSamples, HeartRateSampleList heartRateSamples, TelemetrySampleList rawObdSamples,
    SessionRecordingSummary summary, RecordingOptions options, const Clock &clock, TimerService &timers)
{
    auto processing = processRecordedObdSamplesInSlices(
        std::move(rawObdSamples), summary, options.obdLogSurface, clock, timers);
    TelemetrySampleList obd = co_await std::move(processing);
    co_return ofProcessedRecording(std::move(canBusChannels), std::move(gpsSamples), std::move(heartRateSamples),
        std::move(obd), summary, options);
}

// Builds the data for a part of a session from values already computed for it. The vehicle samples
// are used as they are, with no further processing, and the window's facts stand in for scans of
// its rows.
SessionPlaybackDataPtr SessionPlaybackData::fromRecordingWindow(const DisplayUnitPreferences &displayUnits,
                                                                const SessionRecordingSummary &summary, SpeedUnit speedUnit,
                                                                const SessionRecordingWindow &window)
{
    // The lag is tied to the sample list and not passed as an input, because gpsDeliveryLag()
    // looks it up by that list.
    if (window.gpsDeliveryLag)
        rememberGpsDeliveryLag(window.gpsSamples, *window.gpsDeliveryLag);
    return make({.gpsSamples = window.gpsSamples,
                 .gpsBrakeEstimate = window.gpsBrakeEstimate,
                 .obdSamples = window.obdSamples,
                 .heartRateSamples = window.heartRateSamples,
                 .speedUnit = speedUnit,
                 .displayUnits = displayUnits,
                 .coastProfile = summary.coastProfile,
                 .vehicleType = summary.vehicleType,
                 .isSyntheticGearCalibrating = summary.isSyntheticGearCalibrating(),
                 .canBusChannels = window.canBusChannels,
                 .gpsSpeedAlignment = window.gpsSpeedAlignment,
                 .sessionWindow = window.facts});
}

const std::vector<qint64> &SessionPlaybackData::gpsPlaybackMs() const
{
    // The list keeps its rows' times, which the slip angle and the brake estimate read too.
    return *m_gpsPlaybackMs.get([&] { return gpsRowPlaybackTimes(m_in.gpsSamples); });
}

// When each GPS row was measured, as opposed to when it arrived: a row at 5000 ms with a lag of
// 120 ms gives 4880. It has one entry per row, so the same index works here and in
// gpsPlaybackMs().
const std::vector<qint64> &SessionPlaybackData::gpsStampMs() const
{
    return m_gpsStampMs.get([&] {
        const auto &rows = m_in.gpsSamples;
        std::vector<qint64> out(static_cast<size_t>(rows.size()));
        for (int i = 0; i < rows.size(); ++i) {
            const auto row = rows[i];
            out[static_cast<size_t>(i)] = row.elapsedMs() - row.deliveryLagMs();
        }
        return out;
    });
}

// One time per vehicle sample, including samples that have no reading for a given channel.
// resolvedChannelValueAt relies on that to see when the next sample begins.
const std::vector<qint64> &SessionPlaybackData::obdElapsedMs() const
{
    return m_obdElapsedMs.get([&] {
        std::vector<qint64> out(static_cast<size_t>(m_in.obdSamples.size()));
        // A list backed by a table is read straight from the table's times, without building a
        // sample for each row.
        if (const auto *table = obdSampleTableOf(m_in.obdSamples)) {
            for (int i = 0; i < table->length(); ++i)
                out[static_cast<size_t>(i)] = table->elapsedMsAt(i);
            return out;
        }
        for (int i = 0; i < m_in.obdSamples.size(); ++i)
            out[static_cast<size_t>(i)] = m_in.obdSamples[i].elapsedMs();
        return out;
    });
}

const std::vector<qint64> &SessionPlaybackData::heartRateElapsedMs() const
{
    return m_heartRateElapsedMs.get([&] {
        std::vector<qint64> out(static_cast<size_t>(m_in.heartRateSamples.size()));
        for (int i = 0; i < m_in.heartRateSamples.size(); ++i)
            out[static_cast<size_t>(i)] = m_in.heartRateSamples[i].elapsedMs();
        return out;
    });
}

// Returns the last row at or before the moment, unblended. A moment before the first row gives the
// first row, and nothing is returned only when there are no rows.
std::optional<SessionGpsSample> SessionPlaybackData::gpsAt(std::chrono::microseconds playbackTime) const
{
    const auto &rows = m_in.gpsSamples;
    if (rows.empty())
        return std::nullopt;
    const auto &times = gpsPlaybackMs();
    const int k = firstIndexAfter(rows.size(), [&](int i) { return times[static_cast<size_t>(i)]; }, wholeMs(playbackTime));
    return rows[std::max(k - 1, 0)];
}

// Uses the same row times as gpsAt, but blends neighbouring rows that are close enough together.
std::optional<SessionGpsSample> SessionPlaybackData::gpsAtInterpolated(std::chrono::microseconds playbackTime) const
{
    if (m_in.gpsSamples.empty())
        return std::nullopt;
    return interpolatedSampleAt<SessionGpsSample>(
        m_in.gpsSamples, gpsPlaybackMs(), wholeMs(playbackTime),
        [](const SessionGpsSample &a, const SessionGpsSample &b, double f) { return interpolateGpsSample(a, b, f); });
}

// Moves a playback time onto the vehicle's time line by following the GPS rows, whose playback and
// measured times are both known. Without GPS rows the time is returned unchanged.
std::chrono::microseconds SessionPlaybackData::vehicleElapsedAt(std::chrono::microseconds t) const
{
    const int n = m_in.gpsSamples.size();
    if (n == 0)
        return t;
    const auto &playback = gpsPlaybackMs();
    const auto &stamp = gpsStampMs();
    const qint64 ms = wholeMs(t);
    const int k = firstIndexAfter(n, [&](int i) { return playback[static_cast<size_t>(i)]; }, ms);
    const size_t i = static_cast<size_t>(std::max(k - 1, 0));
    const qint64 offsetI = stamp[i] - playback[i];
    // Outside the rows there is no pair to scale between, so the offset of the nearest end row
    // applies and the microseconds are kept.
    if (k == 0 || k == n)
        return t + std::chrono::milliseconds(offsetI);
    const size_t kk = static_cast<size_t>(k);
    const qint64 offsetK = stamp[kk] - playback[kk];
    // With no offset on either side the time is returned exactly, without the cut to whole
    // milliseconds that the scaling below brings.
    if (offsetI == 0 && offsetK == 0)
        return t;
    // Row k is later than the moment and row i is not, so the divisor is positive. With playback
    // times 1000 and 1100, measured times 900 and 1020 and a moment of 1050, the scaled part is 50
    // * 120 / 100 = 60, and the result is 960 ms.
    const double scaled = double((ms - playback[i]) * (stamp[kk] - stamp[i])) / double(playback[kk] - playback[i]);
    return std::chrono::milliseconds(stamp[i] + std::llround(scaled));
}

// Keeps, for each of the six channels, only the rows that have a reading. The table and the
// sample-by-sample path must give the same rows, times and values, since lookups do not know which
// one was used.
const std::array<SessionPlaybackData::ChannelReadings, SessionPlaybackData::kResolvedChannelCount> &
SessionPlaybackData::resolvedChannelReadings() const
{
    return m_resolvedChannelReadings.get([&] {
        std::array<ChannelReadings, kResolvedChannelCount> tables;
        const auto &samples = m_in.obdSamples;
        if (const auto *table = obdSampleTableOf(samples))
            return resolvedReadingsOfTable(*table);
        // A counting pass sizes every array exactly before the filling pass.
        std::array<size_t, kResolvedChannelCount> counts{};
        for (int i = 0; i < samples.size(); ++i) {
            const auto s = samples[i];
            for (int c = 0; c < kResolvedChannelCount; ++c)
                if (readResolvedChannel(s, c))
                    ++counts[c];
        }
        for (int c = 0; c < kResolvedChannelCount; ++c) {
            tables[c].rows.reserve(counts[c]);
            tables[c].timesMs.reserve(counts[c]);
            tables[c].values.reserve(counts[c]);
        }
        for (int i = 0; i < samples.size(); ++i) {
            const auto s = samples[i];
            const qint64 t = s.elapsedMs();
            // The tests must match those of the counting pass, and rows are visited in order so
            // that each channel's times stay sorted for the binary search.
            for (int c = 0; c < kResolvedChannelCount; ++c)
                if (const auto v = readResolvedChannel(s, c)) {
                    tables[c].rows.push_back(i);
                    tables[c].timesMs.push_back(t);
                    tables[c].values.push_back(*v);
                }
        }
        return tables;
    });
}

// Looks a channel up in its own list of readings, so samples that lack it do not break the blend
// between two close readings. When the readings are too far apart, or none follows, the value is
// held for a short time or is missing.
std::optional<double> SessionPlaybackData::resolvedChannelValueAt(ResolvedChannel channel, qint64 t) const
{
    const auto &table = resolvedChannelReadings()[static_cast<size_t>(channel)];
    const int n = static_cast<int>(table.timesMs.size());
    if (n == 0)
        return std::nullopt;
    const auto &obdTimes = obdElapsedMs();
    // A reading is held only until the next vehicle sample of any kind begins.
    const auto held = [&](int j) -> std::optional<double> {
        const size_t jj = static_cast<size_t>(j);
        // A moment before a reading gets its value only if the reading belongs to the very first
        // vehicle sample. Otherwise earlier samples exist that had no such reading, so the value
        // is missing.
        if (t < table.timesMs[jj])
            return table.rows[jj] == 0 ? std::optional<double>(table.values[jj]) : std::nullopt;
        // With vehicle samples at 0, 100 and 200 ms and a reading only in the first, the value
        // lasts up to 99 ms and is missing from 100 ms on. A reading in the last sample has no
        // successor and is held without end.
        const size_t next = static_cast<size_t>(table.rows[jj]) + 1;
        if (next < obdTimes.size() && t >= obdTimes[next])
            return std::nullopt;
        return table.values[jj];
    };
    const int k = firstIndexAfter(n, [&](int i) { return table.timesMs[static_cast<size_t>(i)]; }, t);
    if (k == n)
        return held(n - 1);
    // Before the first reading both d and k are 0, so e equals f and the gap test below sends the
    // lookup to held(0).
    const int d = std::max(k - 1, 0);
    const qint64 e = table.timesMs[static_cast<size_t>(d)];
    const qint64 f = table.timesMs[static_cast<size_t>(k)];
    const double x = table.values[static_cast<size_t>(d)];
    // An exact hit returns the reading before the holding rule can discard it.
    if (t == e)
        return x;
    if (f - e < 1 || f - e > kPlaybackMaxInterpolationGapMs || t < e)
        return held(d);
    // With 40 at 1000 ms and 50 at 1500 ms, a moment of 1200 ms gives 40 + 10 * 200 / 500 = 44.
    return x + (table.values[static_cast<size_t>(k)] - x) * double(t - e) / double(f - e);
}

// Expects vehicle time; a playback time has to go through obdAtPlaybackInterpolated. Times outside
// the samples are answered with the first or last one, so only an empty list gives nothing.
std::optional<SessionTelemetrySample> SessionPlaybackData::obdAtInterpolated(std::chrono::microseconds vehicleTime) const
{
    if (m_in.obdSamples.empty())
        return std::nullopt;
    const qint64 ms = wholeMs(vehicleTime);
    const auto sample = interpolatedSampleAt<SessionTelemetrySample>(
        m_in.obdSamples, obdElapsedMs(), ms,
        [](const SessionTelemetrySample &a, const SessionTelemetrySample &b, double f) {
            return interpolateTelemetrySample(a, b, f);
        });
    if (!sample)
        return std::nullopt;
    // These six channels are looked up in their own reading lists at the same millisecond, because
    // the two rows around the moment may lack a reading that lies close by.
    return sample->withResolvedChannels({
        .speedKph = roundedResolved(resolvedChannelValueAt(ResolvedChannel::speedKph, ms)),
        .rpm = roundedResolved(resolvedChannelValueAt(ResolvedChannel::rpm, ms)),
        .throttlePositionPercent = resolvedChannelValueAt(ResolvedChannel::throttlePosition, ms),
        .acceleratorPedalPositionPercent = resolvedChannelValueAt(ResolvedChannel::acceleratorPedalPosition, ms),
        .relativeThrottlePositionPercent = resolvedChannelValueAt(ResolvedChannel::relativeThrottlePosition, ms),
        .brakePositionPercent = resolvedChannelValueAt(ResolvedChannel::brakePosition, ms),
    });
}

// The conversion matters when GPS rows arrived late: without it, vehicle values would be shown at
// the wrong moment beside the position.
std::optional<SessionTelemetrySample> SessionPlaybackData::obdAtPlaybackInterpolated(std::chrono::microseconds playbackTime) const
{
    return obdAtInterpolated(vehicleElapsedAt(playbackTime));
}

std::optional<DriverDemand> SessionPlaybackData::driverDemandFor(const std::optional<SessionTelemetrySample> &sample) const
{
    if (!sample)
        return std::nullopt;
    return channels().driverDemandFor(*sample);
}

// Resolves the derived channels once, choosing the route by what the inputs already hold. The
// order of the tests matters, because a window that has a brake estimate also passes the second
// test.
const SessionChannels &SessionPlaybackData::channels() const
{
    return m_channels.get([&] {
        const auto &hr = heartRateElapsedMs();
        // Both parts are needed here: the brake series comes from the estimate, and the
        // calibration and slip angle come from the window.
        if (m_in.gpsBrakeEstimate && m_in.sessionWindow)
            return SessionChannels::ofSessionWindow(m_in.gpsBrakeEstimate->series, m_in.gpsSamples, hr,
                                                    m_in.sessionWindow->channelCalibration, m_in.sessionWindow->slipAngle,
                                                    m_in.obdSamples);
        if (m_in.gpsBrakeEstimate)
            return SessionChannels::resolveWithBrakeSeries(m_in.gpsBrakeEstimate->series, m_in.coastProfile,
                                                           m_in.gpsSamples, hr, m_in.obdSamples, m_in.vehicleType);
        // Without a brake estimate everything is resolved from the rows at their playback times,
        // even if a window is present.
        return SessionChannels::resolveAtRowTimes(gpsPlaybackMs(), m_in.coastProfile, m_in.gpsSamples, m_in.obdSamples,
                                                  m_in.vehicleType, hr, m_in.vehicleFacts);
    });
}

// Offers the channels only to callers that work on plain elapsed times. It returns null when a
// ready brake estimate was supplied, or when even one GPS row plays at a time other than its
// elapsed time. With no GPS rows the test holds trivially.
const SessionChannels *SessionPlaybackData::channelsOnElapsedTimes() const
{
    if (m_in.gpsBrakeEstimate)
        return nullptr;
    const auto &rows = m_in.gpsSamples;
    const auto &playback = gpsPlaybackMs();
    const GpsSampleTable *table = gpsSampleTableOf(rows);
    // This comparison runs before channels() is called, so a mismatch does not cause the channels
    // to be resolved.
    for (int i = 0; i < rows.size(); ++i)
        if (playback[static_cast<size_t>(i)] != (table ? table->elapsedMsAt(i) : rows[i].elapsedMs()))
            return nullptr;
    return &channels();
}

// An empty series is reported as null, so callers need only one test for the absence of an
// estimate. Calling this resolves the channels if that has not happened yet.
const SmoothedBrakeEstimateSeries *SessionPlaybackData::estimatedBrakeSeries() const
{
    const auto &series = channels().brakeSeries();
    return series.length() > 0 ? &series : nullptr;
}

// Falls back to the general default when the channels have no hold window of their own for this
// session.
std::chrono::milliseconds SessionPlaybackData::heartRateHoldWindow() const
{
    return channels().heartRateHoldWindow().value_or(HeartRateChannel::defaultHoldWindow());
}

std::optional<GpsDeliveryLagMeasurement> SessionPlaybackData::gpsDeliveryLag() const
{
    if (m_in.gpsSamples.empty())
        return std::nullopt;
    return rememberedGpsDeliveryLag(m_in.gpsSamples);
}

qint64 SessionPlaybackData::phoneClockLagMs() const
{
    return m_phoneClockLagMs.get([&] { return phoneClockLagMsOf(m_in.gpsSamples); });
}

// The latest time reached by any of the three streams. The last row of each list is taken as its
// latest, so the lists must be in time order. Streams ending at 61000, 60500 and 59000 ms give
// 61000, and no rows at all give 0.
std::chrono::milliseconds SessionPlaybackData::sampleDuration() const
{
    if (m_in.sessionWindow)
        return std::chrono::milliseconds(m_in.sessionWindow->sampleDurationMs);
    qint64 last = 0;
    if (!m_in.gpsSamples.empty())
        last = std::max(last, m_in.gpsSamples.back().elapsedMs());
    if (!m_in.obdSamples.empty())
        last = std::max(last, m_in.obdSamples.back().elapsedMs());
    if (!m_in.heartRateSamples.empty())
        last = std::max(last, m_in.heartRateSamples.back().elapsedMs());
    return std::chrono::milliseconds(last);
}

// The earliest time of the three streams, but never later than 0 when it is worked out from the
// rows. First rows at -250, 40 and 10 ms give -250, while first rows at 40 and 10 give 0. A
// session window supplies its own start instead.
std::chrono::milliseconds SessionPlaybackData::sampleStartElapsed() const
{
    return std::chrono::milliseconds(m_sampleStartMs.get([&] {
        if (m_in.sessionWindow)
            return m_in.sessionWindow->sampleStartMs;
        qint64 first = 0;
        if (!m_in.gpsSamples.empty())
            first = std::min(first, m_in.gpsSamples.front().elapsedMs());
        if (!m_in.obdSamples.empty())
            first = std::min(first, m_in.obdSamples.front().elapsedMs());
        if (!m_in.heartRateSamples.empty())
            first = std::min(first, m_in.heartRateSamples.front().elapsedMs());
        return first;
    }));
}

// The highest speed found in either the GPS rows or the vehicle samples, so one wrong-high source
// decides the result. It is missing when neither has a speed.
std::optional<double> SessionPlaybackData::topSpeedKph() const
{
    return m_topSpeedKph.get([&]() -> std::optional<double> {
        if (m_in.sessionWindow)
            return m_in.sessionWindow->topSpeedKph;
        std::optional<double> top;
        // The first speed is accepted whatever it is, so a session that never moved gives 0 and
        // not a missing value.
        const auto consider = [&top](double v) {
            if (!top || v > *top)
                top = v;
        };
        // Straight from the tables' columns where the rows are a table's: an optional per row
        // costs a stack round trip over an hour of rows.
        if (const GpsSampleTable *gps = gpsSampleTableOf(m_in.gpsSamples)) {
            if (const SampleDoubleColumn *speeds = gps->realColumn(GpsRealField::speedKph).get())
                for (int row = 0; row < gps->length(); ++row)
                    if (double v; speeds->tryRead(row, v))
                        consider(v);
        } else {
            for (const auto &row : m_in.gpsSamples)
                if (const auto v = row.speedKph())
                    consider(*v);
        }
        // The two sources are tested separately, because one list may be backed by a table while
        // the other is not.
        if (const ObdSampleTable *obd = obdSampleTableOf(m_in.obdSamples)) {
            if (const SampleIntColumn *speeds = obd->ints()[static_cast<size_t>(ObdIntField::speedKph)].get())
                for (int row = 0; row < obd->length(); ++row)
                    if (std::int64_t v; speeds->tryRead(row, v))
                        consider(double(v));
        } else {
            for (const auto &s : m_in.obdSamples)
                if (const auto v = s.speedKph())
                    consider(double(*v));
        }
        return top;
    });
}

// Each call returns the same reader, so its caches serve every caller.
const SessionOverlayChannelReader &SessionPlaybackData::channelReader() const
{
    // The reader keeps a reference to this object, so neither it nor a reference to it may be used
    // after the object is gone.
    return *m_channelReader.get([&] { return std::make_shared<const SessionOverlayChannelReader>(*this); });
}

// A single throttle position reading is enough. Only that channel counts; pedal and relative
// throttle readings do not.
bool SessionPlaybackData::hasThrottlePlateSamples() const
{
    return m_hasThrottlePlateSamples.get([&] {
        if (m_in.sessionWindow)
            return m_in.sessionWindow->hasThrottlePlateSamples;
        return !resolvedChannelReadings()[static_cast<size_t>(ResolvedChannel::throttlePosition)].rows.empty();
    });
}

} // namespace quintrel
