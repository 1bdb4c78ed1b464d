/*
 * Prepares corner speed marker detection for a playback and can run it at once. Gear, throttle and
 * brake readings are gathered into time lists, each list becomes a step lookup, and the returned
 * closure hands them with the GPS table and the tuned detector to detectCornerSpeedMarkers. The
 * lists rely on samples arriving in time order, because the lookups use a binary search.
 */
#include "quintrel_core/features/session_playback/domain/corner_speed_markers_for_playback.h"

#include "quintrel_core/features/coaching/domain/corner_detector.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"

#include <algorithm>
#include <memory>

namespace quintrel {

namespace {

// The value of the last time at or before t; the first value before every time.
template <typename V>
std::function<std::optional<V>(qint64)> stepLookup(std::vector<qint64> times, std::vector<std::optional<V>> values)
{
    // A channel without readings gives an empty std::function; the lookup below would otherwise
    // read vs[0] of an empty vector.
    if (times.empty())
        return {};
    // Held by shared pointer, so copying the lookup does not copy the vectors.
    auto shared = std::make_shared<const std::pair<std::vector<qint64>, std::vector<std::optional<V>>>>(std::move(times),
                                                                                                      std::move(values));
    return [shared](qint64 t) -> std::optional<V> {
        const auto &[ts, vs] = *shared;
        // With times 100, 200, 300, t = 250 finds 300 and steps back to the value at 200; t = 200
        // gives that same value, and t = 50 gives the one at 100.
        const auto it = std::upper_bound(ts.begin(), ts.end(), t);
        const size_t index = it == ts.begin() ? 0 : static_cast<size_t>(it - ts.begin()) - 1;
        return vs[index];
    };
}

} // namespace

CornerSpeedMarkerDetection cornerSpeedMarkerDetectionFor(const SessionPlaybackDataPtr &playback, const GpsSampleList &gpsRows,
                                                         bool singleLapScope)
{
    CornerDetector detector = CoachingTuningProfile::forVehicle(playback->vehicleType()).detector;
    if (!singleLapScope)
        detector = detector.withClosedLoopWrapDisabled();
    const qint64 lag = playback->phoneClockLagMs();

    std::vector<qint64> gearTimes, throttleTimes, brakeTimes;
    std::vector<std::optional<int>> gears;
    std::vector<std::optional<double>> throttles, brakes;
    for (const auto &s : playback->obdSamples()) {
        const qint64 t = lag + s.elapsedMs();
        // A sample without the channel adds no entry, so the lookup carries the previous reading
        // across the gap.
        if (const auto gear = s.selectedGear()) {
            gearTimes.push_back(t);
            gears.push_back(static_cast<int>(*gear));
        }
        if (const auto demand = playback->driverDemandFor(s)) {
            throttleTimes.push_back(t);
            throttles.push_back(demand->percent);
        }
        if (const auto brake = s.brakePositionPercent()) {
            brakeTimes.push_back(t);
            brakes.push_back(*brake);
        }
    }
    if (brakeTimes.empty()) {
        // Without a recorded brake position, the estimate over the GPS rows stands in.
        if (const auto *series = playback->estimatedBrakeSeries()) {
            const auto &rows = playback->gpsSamples();
            const auto &playbackMs = playback->gpsPlaybackMs();
            bool any = false;
            for (int i = 0; i < rows.size(); ++i) {
                // The estimate is read on the playback clock but stored at the row's own elapsed
                // time, the axis of the lookups. Rows without an estimate are stored too, so the
                // lookup answers none there.
                const auto v = series->percentAt(std::chrono::milliseconds(playbackMs[static_cast<size_t>(i)]));
                any = any || v.has_value();
                brakeTimes.push_back(rows[i].elapsedMs());
                brakes.push_back(v);
            }
            // With no estimate on any row the lists are emptied, so the brake lookup becomes an
            // empty function and not one that answers none at each time.
            if (!any) {
                brakeTimes.clear();
                brakes.clear();
            }
        }
    }
    const ChannelLookup brake = stepLookup<double>(std::move(brakeTimes), std::move(brakes));
    const ChannelLookup throttle = stepLookup<double>(std::move(throttleTimes), std::move(throttles));
    const GearLookup gear = stepLookup<int>(std::move(gearTimes), std::move(gears));
    const auto table = sharedGpsSampleTableOf(gpsRows);
    // The lists and the table are built before this point; calling the closure runs the detection
    // alone.
    return [table, brake, detector, gear, throttle] { return detectCornerSpeedMarkers(*table, brake, detector, gear, throttle); };
}

std::vector<CornerSpeedMarker> detectCornerSpeedMarkersForPlayback(const SessionPlaybackDataPtr &playback,
                                                                   const GpsSampleList &gpsRows, bool singleLapScope)
{
    return cornerSpeedMarkerDetectionFor(playback, gpsRows, singleLapScope)();
}

} // namespace quintrel
