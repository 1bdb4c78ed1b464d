/*
 * Builds a playback for an optimal lap by cutting one stretch out of a source lap for each section
 * and laying the stretches end to end on a single time axis. The session builder and the day
 * builder both turn their analysis into the same inputs, with callbacks that name a section's
 * source lap and its time window, and hand these to the stitcher. The stitcher turns the source
 * lap into a route with distances, finds the section's span on it and rescales the samples in that
 * span to the section's time. Output stamps must rise from one section to the next, because
 * duplicates are detected against the last sample only.
 */
#include "quintrel_core/features/session_playback/domain/optimal_reference_playback.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_row_ranges.h"
#include "quintrel_core/features/gps/domain/gps_sample_interpolation.h"
#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/platform/geo/geodesy.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quintrel {

namespace {

qint64 roundedHalfAway(double v) { return static_cast<qint64>(std::llround(v)); }

// Maps a source stamp linearly from its span onto the output stretch that starts at t and lasts
// ms. With t 10000, ms 4000 and a span of 2000 to 7000, stamp 3000 lies a fifth of the way in and
// becomes 10800. The clamp keeps a stamp outside the span from leaving its section.
qint64 stitchedOutputTime(qint64 t, qint64 ms, qint64 stamp, const OptimalSectionSpan &span)
{
    // A span with no length has no scale, so its stamps all land on the section's start instead of
    // dividing by zero.
    const qint64 length = span.second - span.first;
    if (length <= 0)
        return t;
    return t + roundedHalfAway(std::clamp(double(stamp - span.first) / double(length), 0.0, 1.0) * double(ms));
}

// Output lists under construction, plus the owner handles of the source lists, held so that what
// those own outlives the stitching.
struct StitchedLists {
    std::vector<SessionGpsSample> gps;
    std::vector<SessionTelemetrySample> obd;
    std::vector<SessionHeartRateSample> heartRate;
    std::vector<std::shared_ptr<const void>> keepAlive;
};

// At a seam the earlier section's sample stays.
template <typename Sample, typename Copy>
void emitStitched(std::vector<Sample> &list, qint64 at, Copy &&copy)
{
    // Only the last entry is compared, which is enough while stamps arrive in order. It also drops
    // samples of one section that rounding puts on the same millisecond. The copy is made after
    // this test, so a dropped sample costs none.
    if (!list.empty() && list.back().elapsedMs() == at)
        return;
    list.push_back(copy());
}

} // namespace

// Gives the lap's route with its first and last points looked up at exactly the lap's start and
// end times, so that the route does not depend on where the nearest recorded rows happen to lie.
std::optional<LapRouteGeometry> LapRouteGeometry::forLap(const SessionLapSummary &lap, const GpsSampleList &gpsSamples)
{
    const auto around = gpsRowsAroundSpan(gpsSamples, lap.startedAtMs, lap.endedAtMs);
    std::vector<SessionGpsSample> positioned;
    // The distance loop further down dereferences both coordinates unchecked, so rows without a
    // position must go here.
    for (const auto &row : around)
        if (row.hasPosition())
            positioned.push_back(row);
    const auto rows = gpsSamplesInPlaybackOrder(GpsSampleList(std::move(positioned), gpsSamples.keepAlive()));
    std::vector<SessionGpsSample> points;
    if (auto first = gpsSampleAtElapsed(rows, lap.startedAtMs))
        points.push_back(*first);
    // The strict comparisons leave out rows stamped exactly at the lap's limits, which the two
    // lookups supply; otherwise such a point would appear twice.
    for (const auto &row : rows)
        if (row.elapsedMs() > lap.startedAtMs && row.elapsedMs() < lap.endedAtMs)
            points.push_back(row);
    if (auto last = gpsSampleAtElapsed(rows, lap.endedAtMs))
        points.push_back(*last);
    if (points.size() < 2)
        return std::nullopt;
    LapRouteGeometry geometry;
    double distance = 0;
    // Distances start at 0 and never fall, which the binary search in sampleAtDistance relies on.
    // Points 10 m and then 15 m apart get 0, 10 and 25.
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            distance += haversineMetres(*points[i - 1].latitude(), *points[i - 1].longitude(), *points[i].latitude(),
                                        *points[i].longitude());
        geometry.m_points.emplace_back(points[i], distance);
    }
    return geometry;
}

// Finds the first point at or beyond d and interpolates from the one before it. With points at 0,
// 10 and 25 m, d 16 lies 6/15, or 0.4, of the way from the second to the third. A distance off the
// route gives none rather than an extrapolated point.
std::optional<SessionGpsSample> LapRouteGeometry::sampleAtDistance(double d) const
{
    if (m_points.empty() || d < m_points.front().second || d > m_points.back().second)
        return std::nullopt;
    const auto it = std::lower_bound(m_points.begin(), m_points.end(), d, [](const auto &p, double v) { return p.second < v; });
    // When the car stood still, several points share a distance and the earliest of them is
    // returned. The test for the first point also keeps the step back below within the list.
    if (it == m_points.begin() || it->second == d)
        return it->first;
    const auto &earlier = *(it - 1);
    if (earlier.second == it->second)
        return earlier.first;
    return interpolateGpsSample(earlier.first, it->first, (d - earlier.second) / (it->second - earlier.second));
}

// The boundaries are the inner cuts only, so three sections need two. Cuts at 300 and 700 on a
// 1000 m lap give 0 to 300, 300 to 700 and 700 to 1000. A missing cut counts as the lap's length,
// which leaves later sections empty, and the stitcher skips those.
std::pair<double, double> optimalSectionBounds(const LapRouteGeometry &geometry, const std::vector<double> &boundaries, int i,
                                               int count)
{
    const double length = geometry.lapLengthMetres();
    const double start = i == 0 ? 0.0 : (i - 1 < static_cast<int>(boundaries.size()) ? boundaries[i - 1] : length);
    double end = length;
    if (i < count - 1 && i < static_cast<int>(boundaries.size()))
        end = std::min(length, boundaries[i]);
    return {start, end};
}

// Session key "a" and lap 7 give "a#lap7". The day builder tries this key first and the bare
// session key second, so its map may hold a playback per lap or one per session.
QString dayOptimalLapPlaybackKey(const QString &sessionKey, int lapNumber)
{
    return sessionKey + QStringLiteral("#lap") + QString::number(lapNumber);
}

// Walks the sections with t as the output cursor. A section that has a time but no usable source
// still moves the cursor, so later sections keep their place and a gap without samples remains.
// None is returned only when there are no section times or no optimal lap time; the sample lists
// themselves may come out empty.
std::optional<OptimalReferencePlayback> buildStitchedOptimalPlayback(const StitchedOptimalPlaybackInputs &in)
{
    const int count = static_cast<int>(in.sectionTimes.size());
    if (count == 0 || !in.optimalLapTime)
        return std::nullopt;
    // Stamps are this instant plus the output elapsed time, so startTime is the moment of elapsed
    // 0 and not of the lap's start. For a lap starting at 5000 ms the first sample is stamped 5 s
    // after it.
    const qint64 startMicros = in.startTime.toMSecsSinceEpoch() * 1000;
    qint64 t = in.optimalLap.startedAtMs;
    StitchedLists out;
    // Several sections can come from the same lap, so its route is worked out once per call and
    // kept by session key and lap number.
    std::map<QString, LapRouteGeometry> geometries;
    std::optional<DisplayUnitPreferences> firstUnits;
    const auto stamped = [&](qint64 at) { return SampleInstant{startMicros + at * 1000, true}; };

    for (int i = 0; i < count; ++i) {
        const auto sectionTime = in.sectionTimes[static_cast<size_t>(i)];
        if (!sectionTime)
            continue;
        const auto source = in.source ? in.source(i) : std::nullopt;
        // Units are taken from the first section that has a source, even if that section is
        // skipped further down.
        if (source && !firstUnits)
            firstUnits = source->playback->displayUnits();
        // Microseconds are cut to whole milliseconds for each section: 12345678 becomes 12345.
        const qint64 ms = sectionTime->count() / 1000;
        const qint64 sectionEnd = t + ms;
        const SessionLapSummary *lap = nullptr;
        if (source)
            for (const auto &l : source->laps)
                if (l.number == source->lapNumber) {
                    // Points into the laps held by source, so it is valid only for this turn of
                    // the loop.
                    lap = &l;
                    break;
                }
        // Times below one millisecond never move the cursor, which also keeps a negative time from
        // setting it back.
        if (!source || !lap || ms < 1) {
            if (ms >= 1)
                t = sectionEnd;
            continue;
        }
        const QString cacheKey = source->key + u'#' + QString::number(lap->number);
        auto cached = geometries.find(cacheKey);
        // A lap without a usable route is stored as an empty geometry, so it is not worked out
        // again for the next section.
        if (cached == geometries.end())
            cached = geometries.emplace(cacheKey, LapRouteGeometry::forLap(*lap, source->playback->gpsSamples()).value_or(LapRouteGeometry{}))
                         .first;
        const LapRouteGeometry &geometry = cached->second;
        if (geometry.points().size() < 2) {
            t = sectionEnd;
            continue;
        }
        const auto window = in.sourceWindow ? in.sourceWindow(i) : std::nullopt;
        // A window with positive length decides the cut by time. Without one, the cut falls back
        // to the boundary distances.
        const bool timeMode = window && window->second > window->first;
        OptimalSectionSpan span;
        std::optional<SessionGpsSample> s0, s1;
        double d0 = 0, d1 = 0;
        if (timeMode) {
            span = *window;
            std::vector<SessionGpsSample> samples;
            for (const auto &p : geometry.points())
                samples.push_back(p.first);
            const GpsSampleList list(std::move(samples), source->playback->gpsSamples().keepAlive());
            s0 = gpsSampleAtElapsed(list, span.first);
            s1 = gpsSampleAtElapsed(list, span.second);
        } else {
            std::tie(d0, d1) = optimalSectionBounds(geometry, in.sectionBoundaryDistances, i, count);
            s0 = geometry.sampleAtDistance(d0);
            s1 = geometry.sampleAtDistance(d1);
            // Both ends must exist and lie apart in time as well as distance, or there would be
            // nothing to scale from.
            if (!s0 || !s1 || s0->elapsedMs() >= s1->elapsedMs() || !(d1 > d0)) {
                t = sectionEnd;
                continue;
            }
            // The distances become the times at which the lap passed them, so telemetry and heart
            // rate can be picked by time in both modes.
            span = {s0->elapsedMs(), s1->elapsedMs()};
        }
        out.keepAlive.push_back(source->playback->gpsSamples().keepAlive());
        out.keepAlive.push_back(source->playback->obdSamples().keepAlive());
        out.keepAlive.push_back(source->playback->heartRateSamples().keepAlive());
        const auto emitGps = [&](const SessionGpsSample &s, qint64 at) {
            // The recorded GPS week time belongs to the original moment and would contradict the
            // new stamp, so it is cleared.
            emitStitched(out.gps, at, [&] { return s.copyWith({.elapsedMs = at, .timestamp = stamped(at), .clearGpsWeekTimeMs = true}); });
        };
        // The end samples are placed exactly on the section's limits. The next section's first
        // sample then shares its stamp with this one's last and is dropped.
        if (s0)
            emitGps(*s0, t);
        for (const auto &[sample, distance] : geometry.points()) {
            const qint64 e = sample.elapsedMs();
            // The limits are excluded because s0 and s1 already stand for them.
            const bool inside = timeMode ? (e > span.first && e < span.second) : (distance > d0 && distance < d1);
            if (inside)
                emitGps(sample, stitchedOutputTime(t, ms, e, span));
        }
        if (s1)
            emitGps(*s1, sectionEnd);
        // The span is in GPS elapsed time, so the lag is added to telemetry and heart rate stamps
        // before comparing: with a lag of 200, a sample at 5000 counts as 5200.
        const qint64 lag = source->playback->phoneClockLagMs();
        for (const auto &s : source->playback->obdSamples()) {
            const qint64 stamp = lag + s.elapsedMs();
            // Both limits are included here, as no end samples are made for these lists. A sample
            // on a seam can be picked by both sections, and the first one wins.
            if (stamp < span.first || stamp > span.second)
                continue;
            const qint64 at = stitchedOutputTime(t, ms, stamp, span);
            emitStitched(out.obd, at, [&] { return s.copyWith(at, stamped(at)); });
        }
        for (const auto &s : source->playback->heartRateSamples()) {
            const qint64 stamp = lag + s.elapsedMs();
            if (stamp < span.first || stamp > span.second)
                continue;
            const qint64 at = stitchedOutputTime(t, ms, stamp, span);
            emitStitched(out.heartRate, at, [&] { return s.copyWith(at, stamped(at)); });
        }
        t = sectionEnd;
    }

    DisplayUnitPreferences units{.speedUnit = in.speedUnit};
    if (firstUnits) {
        units.temperatureUnit = firstUnits->temperatureUnit;
        units.pressureUnit = firstUnits->pressureUnit;
    }
    // The three lists share one set of handles, so the sources' owners stay held until the last
    // list lets go.
    auto keep = std::make_shared<std::vector<std::shared_ptr<const void>>>(std::move(out.keepAlive));
    return OptimalReferencePlayback{in.optimalLap,
                                    SessionPlaybackData::make({.gpsSamples = GpsSampleList(std::move(out.gps), keep),
                                                               .obdSamples = TelemetrySampleList(std::move(out.obd), keep),
                                                               .heartRateSamples = HeartRateSampleList(std::move(out.heartRate), keep),
                                                               .speedUnit = in.speedUnit,
                                                               .displayUnits = units,
                                                               .coastProfile = in.coastProfile,
                                                               .vehicleType = in.vehicleType,
                                                               .isSyntheticGearCalibrating = in.isSyntheticGearCalibrating})};
}

namespace {

// Keeps one entry per section, empty ones included, so that an index here means the same section
// in the callbacks.
std::vector<std::optional<std::chrono::microseconds>> optimalSectionTimes(const SessionOptimalLapAnalysis &analysis)
{
    std::vector<std::optional<std::chrono::microseconds>> times;
    for (const auto &section : analysis.sections)
        times.push_back(section.fastestTime ? section.fastestTime : section.bestLapTime);
    return times;
}

} // namespace

// The session must not be null once an optimal lap is given. The callbacks capture by reference,
// which holds because the inputs are used up before this returns.
std::optional<OptimalReferencePlayback> buildOptimalReferencePlayback(const SessionOptimalLapAnalysis &analysis,
                                                                      const SessionPlaybackDataPtr &session,
                                                                      const std::optional<SessionLapSummary> &optimalLap,
                                                                      const std::vector<SessionLapSummary> &laps,
                                                                      const QString &sessionKey, const QDateTime &startTime)
{
    if (!optimalLap)
        return std::nullopt;
    // Falls back to the best lap just as optimalSectionTimes falls back to the best lap's time, so
    // that time and samples belong together.
    const auto sourceLapOf = [&analysis](int i) -> std::optional<int> {
        const auto &section = analysis.sections[static_cast<size_t>(i)];
        return section.fastestOnLap ? section.fastestOnLap : analysis.bestLapNumber;
    };
    StitchedOptimalPlaybackInputs in{
        .coastProfile = session->coastProfile(),
        .sectionBoundaryDistances = analysis.cutDistances,
        .isSyntheticGearCalibrating = session->isSyntheticGearCalibrating(),
        .optimalLap = *optimalLap,
        .optimalLapTime = analysis.optimalLapDuration,
        .sourceWindow = [&](int i) -> std::optional<OptimalSectionSpan> {
            const auto number = sourceLapOf(i);
            if (!number)
                return std::nullopt;
            const auto boundaries = analysis.sectionBoundariesByLap.find(*number);
            const auto lap = std::find_if(laps.begin(), laps.end(), [&](const auto &l) { return l.number == *number; });
            if (boundaries == analysis.sectionBoundariesByLap.end() || lap == laps.end())
                return std::nullopt;
            const auto &b = boundaries->second;
            // Section i needs entries i and i + 1. If either is missing, no window is given and
            // the stitcher cuts by distance.
            if (i + 1 >= static_cast<int>(b.size()) || !b[static_cast<size_t>(i)] || !b[static_cast<size_t>(i) + 1])
                return std::nullopt;
            // Boundaries are offsets from the lap's start in microseconds. For a lap starting at
            // 60000 ms, offsets of 10 s and 25 s give 70000 to 85000.
            return OptimalSectionSpan{lap->startedAtMs + b[static_cast<size_t>(i)]->count() / 1000,
                                      lap->startedAtMs + b[static_cast<size_t>(i) + 1]->count() / 1000};
        },
        .sectionTimes = optimalSectionTimes(analysis),
        .startTime = startTime,
        .source = [&](int i) -> std::optional<OptimalSectionSource> {
            const auto number = sourceLapOf(i);
            if (!number)
                return std::nullopt;
            return OptimalSectionSource{session, *number, laps, sessionKey};
        },
        .speedUnit = session->speedUnit(),
        .vehicleType = session->vehicleType()};
    return buildStitchedOptimalPlayback(in);
}

// Sections may come from different sessions here, so the settings that the session builder reads
// from its session are passed in.
std::optional<OptimalReferencePlayback>
buildDayOptimalReferencePlayback(const CoastProfile &coastProfile, const DayOptimalLapAnalysis &analysis, bool isSyntheticGearCalibrating,
                                 const std::optional<SessionLapSummary> &optimalLap,
                                 const QHash<QString, std::vector<SessionLapSummary>> &lapsBySession,
                                 const QHash<QString, SessionPlaybackDataPtr> &playbackByKey, const QDateTime &startTime,
                                 SpeedUnit speedUnit, VehicleType vehicleType)
{
    if (!optimalLap)
        return std::nullopt;
    StitchedOptimalPlaybackInputs in{
        .coastProfile = coastProfile,
        .sectionBoundaryDistances = analysis.optimal.cutDistances,
        .isSyntheticGearCalibrating = isSyntheticGearCalibrating,
        .optimalLap = *optimalLap,
        .optimalLapTime = analysis.optimal.optimalLapDuration,
        .sourceWindow = [&](int i) -> std::optional<OptimalSectionSpan> {
            const auto source = analysis.sourceForSection(i);
            if (!source || i >= static_cast<int>(analysis.sectionSourceWindows.size()))
                return std::nullopt;
            const auto &window = analysis.sectionSourceWindows[static_cast<size_t>(i)];
            // A window recorded for another session or lap would cut the wrong stretch, so it is
            // ignored in favour of the boundary distances.
            if (!window || window->sessionKey != source->second || window->lapNumber != source->first)
                return std::nullopt;
            return OptimalSectionSpan{window->startMs, window->endMs};
        },
        .sectionTimes = optimalSectionTimes(analysis.optimal),
        .startTime = startTime,
        .source = [&](int i) -> std::optional<OptimalSectionSource> {
            const auto source = analysis.sourceForSection(i);
            if (!source)
                return std::nullopt;
            auto playback = playbackByKey.value(dayOptimalLapPlaybackKey(source->second, source->first));
            // The whole session's playback serves when none is stored for the lap alone.
            if (!playback)
                playback = playbackByKey.value(source->second);
            const auto laps = lapsBySession.constFind(source->second);
            if (!playback || laps == lapsBySession.constEnd())
                return std::nullopt;
            return OptimalSectionSource{playback, source->first, *laps, source->second};
        },
        .speedUnit = speedUnit,
        .vehicleType = vehicleType};
    return buildStitchedOptimalPlayback(in);
}

} // namespace quintrel
