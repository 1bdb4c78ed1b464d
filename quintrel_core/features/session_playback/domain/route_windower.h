#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"

#include <QtCore/QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

class GpsFixPlaybackTimeline;

struct RoutePosition {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> speedKph;
    bool operator==(const RoutePosition &) const = default;
};

// The car's position at a playback time, between the bracketing position fixes when they are
// at most 3000 ms apart; none with fewer than two fixes.
std::optional<RoutePosition> interpolatedRoutePosition(const GpsSampleList &samples, qint64 timeMs);
// The same on a timeline the caller keeps (the list's own, from gpsFixPlaybackTimeline).
std::optional<RoutePosition> interpolatedRoutePosition(const GpsSampleList &samples, const GpsFixPlaybackTimeline &timeline,
                                                       qint64 timeMs);

// The bearing from the fix at the time to the first fix at least 3 m further on (or from the
// last such fix before it); none when the car never moved 3 m.
std::optional<double> forwardTravelBearingDegrees(const GpsSampleList &samples, qint64 timeMs);

// An index over one GPS sample list: distance along the route at a time and the stretch of
// route ahead of and behind the car. The list must not change while it is in use.
class RouteWindower {
public:
    explicit RouteWindower(GpsSampleList samples);

    int length() const { return static_cast<int>(m_sampleIndex.size()); }
    std::optional<double> firstLatitude() const;
    double arcAtElapsed(qint64 timeMs) const { return arcAt(timeMs, true); }
    // onPlaybackAxis false reads the recorded elapsed times.
    double arcAt(qint64 timeMs, bool onPlaybackAxis) const;
    // Runs of [longitude, latitude], split where fixes are more than 3000 ms apart.
    std::vector<std::vector<std::array<double, 2>>> coordinateRunsAt(qint64 timeMs, double aheadMetres,
                                                                     double behindMetres) const;
    std::vector<SessionGpsSample> sampleWindowAt(qint64 timeMs, double aheadMetres, double behindMetres) const;

private:
    std::optional<std::pair<int, int>> indexWindowAt(qint64 timeMs, double aheadMetres, double behindMetres) const;

    GpsSampleList m_samples;
    std::vector<std::int32_t> m_sampleIndex;
    std::vector<double> m_latitudes;
    std::vector<double> m_longitudes;
    std::vector<double> m_cumulativeMetres;
    std::vector<qint64> m_playbackMs;
    std::vector<qint64> m_elapsedMs;
};

// At most three consecutive items around the pivot; items sorted by ascending key. A key that
// is not a number counts as greater than any pivot.
template <typename T>
std::vector<T> selectPivotWindow(const std::vector<T> &items, const std::function<double(const T &)> &keyOf, double pivot)
{
    if (items.size() <= 3)
        return items;
    const auto after = std::partition_point(items.begin(), items.end(), [&](const T &item) {
        const double key = keyOf(item);
        return !std::isnan(key) && key <= pivot;
    });
    const long start = std::clamp<long>(static_cast<long>(after - items.begin()) - 1, 0, static_cast<long>(items.size()) - 3);
    return std::vector<T>(items.begin() + start, items.begin() + start + 3);
}

} // namespace quintrel
