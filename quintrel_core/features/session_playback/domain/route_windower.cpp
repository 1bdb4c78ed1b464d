/*
 * Answers where the car is at a playback time, which way it is heading and which stretch of route
 * lies around it. The free functions search the list's fix timeline on each call. RouteWindower
 * instead builds parallel arrays once and then answers in steps: time to distance along the route,
 * distance to a range of indices, and that range to coordinates or samples.
 */
#include "quintrel_core/features/session_playback/domain/route_windower.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/platform/geo/geodesy.h"

namespace quintrel {

namespace {

// Shared by the interpolation and the splitting of runs, so both treat the same gaps as breaks. A
// gap of exactly this length is still bridged.
constexpr qint64 kRouteBridgeGapMs = 3000;
// Over shorter distances, position noise would swamp the direction.
constexpr double kTravelBearingMinMetres = 3.0;

std::optional<RoutePosition> routePositionOf(const SessionGpsSample &sample)
{
    const auto lat = sample.latitude();
    const auto lon = sample.longitude();
    if (!lat || !lon)
        return std::nullopt;
    return RoutePosition{*lat, *lon, sample.speedKph()};
}

} // namespace

std::optional<RoutePosition> interpolatedRoutePosition(const GpsSampleList &samples, qint64 timeMs)
{
    return interpolatedRoutePosition(samples, *gpsFixPlaybackTimeline(samples), timeMs);
}

// The timeline must belong to these samples, since its fix rows are used as indices into them.
std::optional<RoutePosition> interpolatedRoutePosition(const GpsSampleList &samples, const GpsFixPlaybackTimeline &timeline,
                                                       qint64 timeMs)
{
    const auto &times = timeline.playbackTimes();
    const auto &rows = timeline.fixRows();
    // A single fix is no route to follow.
    if (times.size() < 2)
        return std::nullopt;
    // k is the first fix strictly later than the time, so k - 1 is the last one at or before it.
    // The times must be ascending.
    const size_t k = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), timeMs) - times.begin());
    // Before the first fix and after the last, the car is held at that fix.
    if (k == 0)
        return routePositionOf(samples[rows.front()]);
    if (k == times.size())
        return routePositionOf(samples[rows.back()]);
    const auto previous = samples[rows[k - 1]];
    const qint64 gap = times[k] - times[k - 1];
    // Over a long gap the car waits at the earlier fix instead of gliding along a line it may not
    // have driven.
    if (gap > kRouteBridgeGapMs)
        return routePositionOf(previous);
    const auto p = routePositionOf(previous);
    const auto n = routePositionOf(samples[rows[k]]);
    if (!p || !n)
        return p;
    // With fixes at 1000 and 2000, time 1250 gives 0.25, so a latitude going from 50.0 to 50.4
    // reads 50.1.
    const double f = gap == 0 ? 0.0 : std::clamp(double(timeMs - times[k - 1]) / double(gap), 0.0, 1.0);
    RoutePosition out{p->latitude + (n->latitude - p->latitude) * f, p->longitude + (n->longitude - p->longitude) * f,
                      std::nullopt};
    // If only one fix has a speed, it is used as it is; if neither has, the speed stays empty.
    if (p->speedKph && n->speedKph)
        out.speedKph = *p->speedKph + (*n->speedKph - *p->speedKph) * f;
    else
        out.speedKph = p->speedKph ? p->speedKph : n->speedKph;
    return out;
}

std::optional<double> forwardTravelBearingDegrees(const GpsSampleList &samples, qint64 timeMs)
{
    const auto timeline = gpsFixPlaybackTimeline(samples);
    const auto &times = timeline->playbackTimes();
    const auto &rows = timeline->fixRows();
    if (times.size() < 2)
        return std::nullopt;
    // Signed, because a time before the first fix gives -1 before the clamp and the backward loop
    // has to run below 0 to end.
    const long upper = static_cast<long>(std::upper_bound(times.begin(), times.end(), timeMs) - times.begin());
    const long k = std::max(upper - 1, 0L);
    const auto origin = routePositionOf(samples[rows[k]]);
    if (!origin)
        return std::nullopt;
    const long n = static_cast<long>(rows.size());
    // The distance is measured straight from the origin, not along the route, so fixes made while
    // standing are passed over.
    for (long j = k + 1; j < n; ++j)
        if (const auto p = routePositionOf(samples[rows[j]]);
            p && haversineMetres(origin->latitude, origin->longitude, p->latitude, p->longitude) >= kTravelBearingMinMetres)
            return bearingDegrees(origin->latitude, origin->longitude, p->latitude, p->longitude);
    // Near the end nothing may lie far enough ahead. The arguments are swapped here so that the
    // bearing still points in the direction of travel.
    for (long j = k - 1; j >= 0; --j)
        if (const auto p = routePositionOf(samples[rows[j]]);
            p && haversineMetres(origin->latitude, origin->longitude, p->latitude, p->longitude) >= kTravelBearingMinMetres)
            return bearingDegrees(p->latitude, p->longitude, origin->latitude, origin->longitude);
    return std::nullopt;
}

// Fills the arrays in step, one entry per sample with a position: entry j of each describes row
// m_sampleIndex[j]. Adding to one means adding to all.
RouteWindower::RouteWindower(GpsSampleList samples) : m_samples(std::move(samples))
{
    const int n = m_samples.size();
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (m_samples[i].hasPosition())
            ++count;
    m_sampleIndex.reserve(count);
    m_latitudes.reserve(count);
    m_longitudes.reserve(count);
    m_cumulativeMetres.reserve(count);
    m_playbackMs.reserve(count);
    m_elapsedMs.reserve(count);
    const auto timeline = gpsFixPlaybackTimeline(m_samples);
    double total = 0;
    for (int i = 0; i < n; ++i) {
        const auto sample = m_samples[i];
        const auto lat = sample.latitude();
        const auto lon = sample.longitude();
        if (!lat || !lon)
            continue;
        // Measured from the last positioned sample, so rows without a position in between do not
        // interrupt the distance.
        if (!m_latitudes.empty())
            total += haversineMetres(m_latitudes.back(), m_longitudes.back(), *lat, *lon);
        m_sampleIndex.push_back(i);
        m_latitudes.push_back(*lat);
        m_longitudes.push_back(*lon);
        m_cumulativeMetres.push_back(total);
        m_playbackMs.push_back(timeline->playbackMsForRow(m_samples, i));
        m_elapsedMs.push_back(sample.elapsedMs());
    }
}

std::optional<double> RouteWindower::firstLatitude() const
{
    return m_latitudes.empty() ? std::nullopt : std::optional<double>(m_latitudes.front());
}

// Distance along the route at a time, held at the ends outside the recorded range. With times 1000
// and 3000 at 40 m and 100 m, time 1500 gives 55 m.
double RouteWindower::arcAt(qint64 timeMs, bool onPlaybackAxis) const
{
    const auto &times = onPlaybackAxis ? m_playbackMs : m_elapsedMs;
    if (times.empty())
        return 0;
    if (timeMs <= times.front())
        return m_cumulativeMetres.front();
    if (timeMs >= times.back())
        return m_cumulativeMetres.back();
    // The returns above leave only times strictly between first and last, so both i and i + 1
    // exist.
    const size_t i = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), timeMs) - times.begin()) - 1;
    const size_t j = i + 1;
    const qint64 span = times[j] - times[i];
    const double f = span > 0 ? std::clamp(double(timeMs - times[i]) / double(span), 0.0, 1.0) : 0.0;
    return m_cumulativeMetres[i] + (m_cumulativeMetres[j] - m_cumulativeMetres[i]) * f;
}

// Widens the stretch outwards to whole points so that it is fully covered. With points every 10 m
// from 0 to 40, the car at 22 m and 5 m each way, 17 to 27 m becomes indices 1 to 3.
std::optional<std::pair<int, int>> RouteWindower::indexWindowAt(qint64 timeMs, double aheadMetres, double behindMetres) const
{
    const int n = length();
    if (n < 2)
        return std::nullopt;
    const double s = arcAt(timeMs, true);
    const double lo = m_cumulativeMetres.front();
    const double hi = m_cumulativeMetres.back();
    // The sign of either distance is ignored, and the stretch is cut off at the route's ends.
    const double start = std::clamp(s - std::abs(behindMetres), lo, hi);
    const double end = std::clamp(s + std::abs(aheadMetres), lo, hi);
    // Nothing is left to show when the route has no length or both distances are 0.
    if (!(start < end))
        return std::nullopt;
    const auto firstAtOrBeyond = [&](double d) {
        return static_cast<int>(std::lower_bound(m_cumulativeMetres.begin(), m_cumulativeMetres.end(), d) -
                                m_cumulativeMetres.begin());
    };
    const int first = std::max(firstAtOrBeyond(start) - 1, 0);
    const int last = std::clamp(firstAtOrBeyond(end), 0, n - 1);
    if (first < last)
        return std::pair{first, last};
    return std::pair{first, std::min(first + 1, n - 1)};
}

std::vector<std::vector<std::array<double, 2>>> RouteWindower::coordinateRunsAt(qint64 timeMs, double aheadMetres,
                                                                                double behindMetres) const
{
    std::vector<std::vector<std::array<double, 2>>> runs;
    const auto window = indexWindowAt(timeMs, aheadMetres, behindMetres);
    if (!window)
        return runs;
    std::vector<std::array<double, 2>> run;
    for (int i = window->first; i <= window->second; ++i) {
        // The first point is not compared with the one before it, which lies outside the window or
        // does not exist.
        if (i > window->first && m_playbackMs[i] - m_playbackMs[i - 1] > kRouteBridgeGapMs) {
            // A single point makes no line, so a run of one is dropped.
            if (run.size() >= 2)
                runs.push_back(std::move(run));
            // A moved-from vector has no guaranteed content, so it is reset before reuse.
            run = {};
        }
        run.push_back({m_longitudes[i], m_latitudes[i]});
    }
    if (run.size() >= 2)
        runs.push_back(std::move(run));
    return runs;
}

// Uses the same window as coordinateRunsAt but returns one unbroken list, so a caller sees no
// split at long gaps.
std::vector<SessionGpsSample> RouteWindower::sampleWindowAt(qint64 timeMs, double aheadMetres, double behindMetres) const
{
    std::vector<SessionGpsSample> out;
    const auto window = indexWindowAt(timeMs, aheadMetres, behindMetres);
    if (!window)
        return out;
    out.reserve(static_cast<size_t>(window->second - window->first + 1));
    for (int i = window->first; i <= window->second; ++i)
        out.push_back(m_samples[m_sampleIndex[i]]);
    return out;
}

} // namespace quintrel
