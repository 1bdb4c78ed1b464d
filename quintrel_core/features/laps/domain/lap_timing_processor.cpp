/*
 * Turns a stream of position samples into laps by watching for crossings of a start/finish line,
 * and keeps a live delta against the best lap. A sample is projected onto the line, tested for a
 * crossing against the previous point, and then either closes the lap or extends the current one.
 * Samples must arrive in time order, because crossing times, dwell times and gaps are differences
 * between neighbours. The same processor serves live timing and, without the delta, the replay of
 * recorded sessions.
 */
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/geo/local_projection.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The point, the profile builder and its mark are held by LapTimingProcessor::Impl, so they
// share its linkage; the helpers stay in the unnamed namespace.
struct ProjectedGpsPoint {
    double latitude = 0;
    double longitude = 0;
    // East and north are measured from the line's own position, which is the origin of the
    // projection.
    double eastMetres = 0;
    double northMetres = 0;
    // Position along the line, compared with half its width to tell a crossing from a pass beside
    // it.
    double alongLineMetres = 0;
    // Distance from the line, negative before it and positive beyond it in the direction of its
    // bearing.
    double signedDistanceMetres = 0;
    microseconds elapsed{0};
};

namespace {

// Points within the band around the line have no side, so position noise near it cannot flip a
// side back and forth.
int sideOf(const ProjectedGpsPoint &p)
{
    if (p.signedDistanceMetres < -LapTimingProcessor::sideBandMetres)
        return -1;
    if (p.signedDistanceMetres > LapTimingProcessor::sideBandMetres)
        return 1;
    return 0;
}

// Tells where along the line the path between two points meets it.
double interpolatedAlong(const ProjectedGpsPoint &previous, const ProjectedGpsPoint &current)
{
    return interpolatedCrossingAlongLine(current.alongLineMetres, current.signedDistanceMetres,
                                         previous.alongLineMetres, previous.signedDistanceMetres);
}

ProjectedGpsPoint interpolatedCrossingPoint(const ProjectedGpsPoint &a, const ProjectedGpsPoint &b)
{
    const double f = splitLineCrossingFraction(b.signedDistanceMetres, a.signedDistanceMetres);
    const auto lerp = [f](double x, double y) { return x + (y - x) * f; };
    ProjectedGpsPoint p;
    p.latitude = lerp(a.latitude, b.latitude);
    p.longitude = lerp(a.longitude, b.longitude);
    p.eastMetres = lerp(a.eastMetres, b.eastMetres);
    p.northMetres = lerp(a.northMetres, b.northMetres);
    p.alongLineMetres = lerp(a.alongLineMetres, b.alongLineMetres);
    p.signedDistanceMetres = lerp(a.signedDistanceMetres, b.signedDistanceMetres);
    p.elapsed = a.elapsed + microseconds(roundHalfAwayFromZero(static_cast<double>((b.elapsed - a.elapsed).count()) * f));
    return p;
}

} // namespace

// A snapshot of the profile builder. Count, distance and last point belong together and are
// restored as one.
struct ProfileMark {
    size_t pointCount = 0;
    double distanceMetres = 0;
    std::optional<ProjectedGpsPoint> lastPoint;
};

// The lap in progress as distance against lap elapsed time.
class LapProfileBuilder {
public:
    // The first point adds no distance, having nothing before it. The returned reference is good
    // only until the points next change, so callers read the distance at once.
    const LapDeltaReferencePoint &add(const ProjectedGpsPoint &point, microseconds elapsed)
    {
        if (m_lastPoint)
            m_distance += equirectangularDistanceMetres(m_lastPoint->latitude, point.latitude, m_lastPoint->longitude,
                                                        point.longitude);
        m_lastPoint = point;
        m_points.push_back(LapDeltaReferencePoint{m_distance, elapsed, std::nullopt, std::nullopt});
        return m_points.back();
    }
    ProfileMark mark() const { return {m_points.size(), m_distance, m_lastPoint}; }
    void startingAt(const ProjectedGpsPoint &point)
    {
        // The last point has to be cleared before adding, or the new lap would begin with the
        // distance from the old lap's final point.
        m_distance = 0;
        m_points.clear();
        m_lastPoint.reset();
        add(point, microseconds(0));
    }
    void rewindTo(const ProfileMark &mark)
    {
        // Rewinding only shortens the list, so the mark must come from the same lap. Distance and
        // last point go back too, so the next add measures from the marked position.
        if (m_points.size() > mark.pointCount)
            m_points.resize(mark.pointCount);
        m_distance = mark.distanceMetres;
        m_lastPoint = mark.lastPoint;
    }
    // Copies the points, so the builder can move on to the next lap while the reference stays as
    // it is. The flags are set without checking, so the crossing point must have been added first.
    std::shared_ptr<const LapDeltaReferenceLap> toReferenceLap() const
    {
        auto lap = std::make_shared<LapDeltaReferenceLap>();
        lap->points = m_points;
        lap->startsAtLapStart = true;
        lap->reachesLapEnd = true;
        return lap;
    }
    const std::optional<ProjectedGpsPoint> &lastPoint() const { return m_lastPoint; }
    double distanceMetres() const { return m_distance; }

private:
    std::vector<LapDeltaReferencePoint> m_points;
    std::optional<ProjectedGpsPoint> m_lastPoint;
    double m_distance = 0;
};

namespace {

// Recomputes the flag for the whole list, which also clears it from a lap that has been beaten. On
// equal durations the earlier lap stays best, since the comparison is strict.
std::vector<LapTimingLap> withBestLap(std::vector<LapTimingLap> laps)
{
    const LapTimingLap *best = nullptr;
    for (const LapTimingLap &lap : laps) {
        if (lap.type == SessionLapType::timed && (!best || lap.duration < best->duration))
            best = &lap;
    }
    const std::optional<int> bestNumber = best ? std::optional<int>(best->number) : std::nullopt;
    for (LapTimingLap &lap : laps)
        lap.isBest = bestNumber && lap.type == SessionLapType::timed && lap.number == *bestNumber;
    return laps;
}

} // namespace

// The lap list starts empty rather than null, and readers dereference it without a check.
LapTimingState::LapTimingState()
    : completedLaps(std::make_shared<const std::vector<LapTimingLap>>())
{
}

// A field left unset keeps its old value, so most optional fields can be replaced here but not
// cleared. The delta is different: its own change object decides through applyTo.
LapTimingState LapTimingState::copyWith(const Changes &c) const
{
    LapTimingState next = *this;
    next.lapCount = c.lapCount.value_or(lapCount);
    next.currentLapStartedAt = c.currentLapStartedAt.value_or(currentLapStartedAt);
    if (c.currentLapTime)
        next.currentLapTime = c.currentLapTime;
    if (c.currentLapDistanceMetres)
        next.currentLapDistanceMetres = c.currentLapDistanceMetres;
    if (c.lastCompletedLapTime)
        next.lastCompletedLapTime = c.lastCompletedLapTime;
    if (c.bestLapTime)
        next.bestLapTime = c.bestLapTime;
    if (c.bestLapReferenceLap)
        next.bestLapReferenceLap = c.bestLapReferenceLap;
    next.currentLapDeltaToBestLap = c.currentLapDeltaToBestLap.applyTo(currentLapDeltaToBestLap);
    if (c.completedLaps)
        next.completedLaps = c.completedLaps;
    next.hasTimingData = c.hasTimingData.value_or(hasTimingData);
    return next;
}

std::optional<LapDelta> LapDeltaPublisher::update(microseconds elapsed, const LapDeltaReferenceLap *referenceLap,
                                                  microseconds sampleTime, double distanceMetres)
{
    const auto raw = LapDeltaCalculator::compareAtDistance(elapsed, referenceLap, distanceMetres);
    // The filter sees every sample, including those whose result is held back below, so its state
    // follows the full rate.
    const auto shown = m_filter.update(raw, sampleTime);
    if (!shown) {
        // Losing the delta takes effect at once. Noting the time also means a delta that returns
        // within the interval stays blank until the interval has passed.
        m_lastPublishedAt = sampleTime;
        m_lastPublished.reset();
        return std::nullopt;
    }
    // Between publications the previous value is repeated, which keeps the shown figure from
    // flickering.
    if (m_lastPublishedAt && sampleTime - *m_lastPublishedAt < deltaPublishInterval)
        return m_lastPublished;
    m_lastPublishedAt = sampleTime;
    m_lastPublished = shown;
    return shown;
}

void LapDeltaPublisher::restartAtLapStart(microseconds lapStartTime, const LapDeltaReferenceLap *referenceLap)
{
    seedLapStartDelta(m_filter, lapStartTime, referenceLap);
    // Forgetting the time lets the first delta of the new lap through without waiting for the
    // interval.
    m_lastPublishedAt.reset();
}

// Keeps the lap clock from running backwards or below zero: after 5.0 s, a reading of 4.9 s still
// gives 5.0 s.
microseconds LapDeltaClock::atLeastFloor(microseconds d)
{
    microseconds r = std::max(d, m_floor);
    if (r.count() < 0)
        r = microseconds(0);
    m_floor = r;
    return r;
}

// The floor must fall with the anchor at a new lap, or the clock would stay at the old lap's time.
void LapDeltaClock::reset()
{
    m_anchor.reset();
    m_floor = microseconds(0);
}

// Times the lap by the receiver's clock where possible, as that is free of delivery delays. An
// anchor pairs one receiver time with a lap time, and later samples add the receiver's progress to
// it. Without a receiver time the anchor is dropped and the given lap time is used.
microseconds LapDeltaClock::lapElapsed(std::optional<qint64> gpsWeekTimeMs, microseconds lapTime)
{
    if (!gpsWeekTimeMs) {
        m_anchor.reset();
        return atLeastFloor(lapTime);
    }
    if (!m_anchor) {
        m_anchor = Anchor{*gpsWeekTimeMs, lapTime};
        return atLeastFloor(lapTime);
    }
    qint64 delta = *gpsWeekTimeMs - m_anchor->weekTimeMs;
    // With a week of 604800000 ms, going from 604799900 to 100 is a step of 200 ms. A small step
    // backwards stays negative and leads to a new anchor below.
    if (delta < -kGpsWeekMs / 2) // the receiver's week started again
        delta += kGpsWeekMs;
    const microseconds candidate = m_anchor->lapElapsed + milliseconds(delta);
    // The receiver's time is used while it moves forward and stays within 1.5 s of the lap time,
    // and the smaller of the two wins. Anchored at 2.0 s, a receiver step of 500 ms with a lap
    // time of 2.58 s gives 2.5 s.
    if (delta >= 0 && std::chrono::abs(candidate - lapTime) <= microseconds(1500000))
        return atLeastFloor(std::min(lapTime, candidate));
    // The two clocks have drifted too far apart or the receiver went back, so timing starts afresh
    // from this pair.
    m_anchor = Anchor{*gpsWeekTimeMs, lapTime};
    return atLeastFloor(lapTime);
}

struct LapTimingProcessor::Impl {
    TrackStartFinishLine line;
    double sinBearing;
    double cosBearing;
    LocalProjection plane;

    LapTimingState state;
    // Start of the lap in progress; zero, the recording's start, until a lap has been closed.
    microseconds lapStartedAt{0};
    // The last accepted point at crossing speed, not simply the last sample.
    std::optional<ProjectedGpsPoint> previousPoint;
    // The last definite side. It outlives points inside the band, so a slow passage through the
    // band still counts as coming from before the line.
    std::optional<int> previousSide;
    // The two points that straddled the exact line while still inside the band, kept to time the
    // crossing once the far side confirms it.
    std::optional<ProjectedGpsPoint> pendingCrossingBefore;
    std::optional<ProjectedGpsPoint> pendingCrossingAfter;

    // Off when only the laps are wanted: the live delta's profile of a lap grows with the lap,
    // and a log that never crosses the line makes it as long as the log.
    bool tracksDelta = true;
    LapProfileBuilder profile;
    // The profile as it stood at its last point before the line, to which completeLap rewinds.
    std::optional<ProfileMark> profileMark;
    std::shared_ptr<const LapDeltaReferenceLap> bestReferenceLap;
    std::unique_ptr<LapDeltaPublisher> lapDeltaPublisher;
    LapDeltaClock deltaClock;

    // Set after a long loss of position and cleared when a lap is closed; the lap holding the gap
    // becomes an out lap.
    bool resumedAfterGap = false;
    bool hasCrossedLine = false;
    std::vector<double> openingSpeeds;
    std::optional<microseconds> openingWindowStartedAt;
    std::optional<ProjectedGpsPoint> lastOpeningPoint;
    std::optional<bool> startedAtSpeed;
    microseconds longestStationaryDwell{0};
    std::optional<microseconds> stationarySince;
    // Whether every position so far came at crossing speed, from the recording's first seconds on:
    // a recording that begins mid-lap rather than from a standstill.
    bool rollingSinceStart = true;
    bool sawPosition = false;

    explicit Impl(const TrackStartFinishLine &l)
        : line(l)
        , sinBearing(std::sin(degreesToRadians(l.bearingDegrees)))
        , cosBearing(std::cos(degreesToRadians(l.bearingDegrees)))
        , plane(l.latitude, l.longitude)
    {
    }

    // Created on first use, so a processor without delta tracking does not build one.
    LapDeltaPublisher &publisher()
    {
        if (!lapDeltaPublisher)
            lapDeltaPublisher = std::make_unique<LapDeltaPublisher>();
        return *lapDeltaPublisher;
    }

    double halfWidth() const { return line.widthMetres / 2; }

    std::optional<ProjectedGpsPoint> project(const LapTimingSample &s) const
    {
        // Unreadable coordinates count as no position: a NaN would poison the lap distance.
        if (!s.latitude || !s.longitude || !std::isfinite(*s.latitude) || !std::isfinite(*s.longitude))
            return std::nullopt;
        // A missing accuracy is accepted, while NaN or a figure over the maximum rejects the
        // position.
        if (s.horizontalAccuracyMetres &&
            (std::isnan(*s.horizontalAccuracyMetres) || *s.horizontalAccuracyMetres > maximumHorizontalAccuracyMetres))
            return std::nullopt;
        ProjectedGpsPoint p;
        p.latitude = *s.latitude;
        p.longitude = *s.longitude;
        p.eastMetres = plane.eastMetres(p.longitude);
        p.northMetres = plane.northMetres(p.latitude);
        // projectOntoSplitLine with the gate's sine and cosine computed once.
        p.alongLineMetres = cosBearing * p.eastMetres - sinBearing * p.northMetres;
        // The component along the bearing: for a bearing of 90 degrees this is the east distance,
        // so driving east goes from negative to positive.
        p.signedDistanceMetres = p.eastMetres * sinBearing + p.northMetres * cosBearing;
        p.elapsed = s.elapsed;
        return p;
    }

    // Counts a crossing only from before the line to beyond it, so driving over it the wrong way
    // is ignored.
    bool crossesStartFinishLine(const ProjectedGpsPoint &previous, const ProjectedGpsPoint &current) const
    {
        const int previousPointSide = sideOf(previous);
        // A previous point inside the band has no side of its own, so the last definite side
        // speaks for it.
        const std::optional<int> before = previousPointSide != 0 ? std::optional<int>(previousPointSide) : previousSide;
        if (before != -1 || sideOf(current) != 1)
            return false;
        // A path that passes the line's extension outside its width is not a crossing.
        return std::fabs(interpolatedAlong(previous, current)) <= halfWidth();
    }

    void resetDeltaClock() { deltaClock.reset(); }

    microseconds deltaLapElapsed(const LapTimingSample &s, microseconds lapTime)
    {
        return deltaClock.lapElapsed(s.gpsWeekTimeMs, lapTime);
    }

    // Decides once from the opening speeds and then keeps the answer. With fewer than three speeds
    // it answers no but leaves the question open for later samples.
    bool decideStartedAtSpeed()
    {
        if (startedAtSpeed)
            return *startedAtSpeed;
        if (openingSpeeds.size() < 3)
            return false;
        std::vector<double> sorted = openingSpeeds;
        std::sort(sorted.begin(), sorted.end());
        openingSpeeds.clear();
        // The median keeps one wild reading from deciding; an even number takes the lower middle,
        // index 1 of four.
        startedAtSpeed = sorted[(sorted.size() - 1) / 2] >= startedAtSpeedKph;
        return *startedAtSpeed;
    }

    void recordOpeningSpeed(const LapTimingSample &s, const ProjectedGpsPoint &point)
    {
        // The freshness flag has three states: an explicit false is a repeated fix and is skipped,
        // while an unknown one goes on to the position comparison.
        if (startedAtSpeed || s.isFreshPositionFix == false)
            return;
        if (lastOpeningPoint && lastOpeningPoint->eastMetres == point.eastMetres &&
            lastOpeningPoint->northMetres == point.northMetres)
            return;
        const std::optional<ProjectedGpsPoint> previous = lastOpeningPoint;
        lastOpeningPoint = point;
        std::optional<double> speed;
        if (s.speedKph && std::isfinite(*s.speedKph)) {
            speed = *s.speedKph;
        } else if (previous) {
            // With no reported speed, one is derived from the movement since the last distinct
            // position: 10 m in 0.5 s is 20 m/s, or 72 km/h.
            const double dt = static_cast<double>((point.elapsed - previous->elapsed).count()) / 1e6;
            if (dt > 0)
                speed = std::hypot(point.eastMetres - previous->eastMetres, point.northMetres - previous->northMetres) /
                        dt * 3.6;
        }
        if (!speed)
            return;
        // A first speed that arrives after the opening window says nothing about how the recording
        // began, so the answer is fixed as no.
        if (openingSpeeds.empty() && s.elapsed > openingWindow) {
            startedAtSpeed = false;
            return;
        }
        if (openingSpeeds.empty())
            openingWindowStartedAt = s.elapsed;
        openingSpeeds.push_back(*speed);
        // Three speeds must also span a second, so a burst of quick samples does not settle it too
        // soon.
        if (openingSpeeds.size() >= 3 && s.elapsed - *openingWindowStartedAt >= std::chrono::seconds(1))
            decideStartedAtSpeed();
    }

    // Tracks the longest unbroken standstill since the last completed lap. A missing speed ends
    // the spell just as movement does. It runs before the position is checked, so samples without
    // a usable position count as well.
    void updateStationaryDwell(const LapTimingSample &s)
    {
        if (s.speedKph && *s.speedKph < stationarySpeedKph) {
            if (!stationarySince)
                stationarySince = s.elapsed;
            longestStationaryDwell = std::max(longestStationaryDwell, s.elapsed - *stationarySince);
        } else {
            stationarySince.reset();
        }
    }

    void updateProfileInsideLap(const LapTimingSample &s, const ProjectedGpsPoint &point, LapTimingState &next)
    {
        if (!tracksDelta)
            return;
        // Relies on addSample having set the lap time before this is called.
        const microseconds elapsed = deltaLapElapsed(s, *next.currentLapTime);
        // A fresh fix is added and a repeated one is not. When the flag is unknown, a changed
        // position decides, so repeats do not swell the profile.
        bool addPoint = s.isFreshPositionFix == true;
        if (!s.isFreshPositionFix) {
            const auto &last = profile.lastPoint();
            addPoint = !last || last->latitude != point.latitude || last->longitude != point.longitude;
        }
        double distance = profile.distanceMetres();
        if (addPoint) {
            distance = profile.add(point, elapsed).distanceMetres;
            // Marks are taken only before the line. Points just beyond it are added while the
            // crossing is still unconfirmed, and must be removable.
            if (point.signedDistanceMetres < 0)
                profileMark = profile.mark();
        }
        next.currentLapDistanceMetres = distance;
        // On a repeated fix the old delta stays, because time has moved on but the distance has
        // not, which would look like lost time.
        if (s.isFreshPositionFix != false)
            next.currentLapDeltaToBestLap = publisher().update(elapsed, bestReferenceLap.get(), s.elapsed, distance);
    }

    void completeLap(const LapTimingSample &s, const ProjectedGpsPoint &point, const ProjectedGpsPoint &crossing,
                     microseconds lapDuration, LapTimingState &next)
    {
        std::shared_ptr<const LapDeltaReferenceLap> lapProfile;
        if (tracksDelta) {
            // Drops the points already past the line, so the crossing follows the last point
            // before it and the profile's distance does not double back.
            if (profileMark)
                profile.rewindTo(*profileMark);
            profile.add(crossing, lapDuration);
            lapProfile = profile.toReferenceLap();
        }

        // A long stop, a gap in positions, or being the first lap closed makes this an out lap,
        // which is not timed.
        const bool isOutLap =
            longestStationaryDwell >= stationaryOutLapDwell || resumedAfterGap || next.completedLaps->empty();
        // Has to be judged before bestLapTime is updated below, or the lap would be compared with
        // itself.
        const bool isBetterReference = isBetterDeltaReferenceLap(next.bestLapTime, lapDuration,
                                                                 crossing.elapsed.count() / 1000, !isOutLap);
        LapTimingLap lap;
        // Out laps carry number 0 and do not use up a lap number.
        lap.number = isOutLap ? 0 : next.lapCount + 1;
        lap.startedAt = lapStartedAt;
        lap.endedAt = crossing.elapsed;
        lap.duration = lapDuration;
        lap.type = isOutLap ? SessionLapType::out : SessionLapType::timed;
        // The list is copied and replaced rather than changed, since earlier copies of the state
        // may share it.
        std::vector<LapTimingLap> laps = *next.completedLaps;
        laps.push_back(lap);
        laps = withBestLap(std::move(laps));
        // Replaced before the delta restarts, so the new lap is already compared with the one that
        // has just become best.
        if (isBetterReference)
            bestReferenceLap = lapProfile;

        lapStartedAt = crossing.elapsed;
        const microseconds currentLapTime = s.elapsed - crossing.elapsed;
        if (tracksDelta) {
            // The new profile starts at the interpolated crossing with distance and time zero, and
            // this sample's point follows as its second. The clock is reset in between, or its
            // floor would hold the new lap at the old lap's time.
            profile.startingAt(crossing);
            profileMark.reset();
            resetDeltaClock();
            const microseconds elapsed = deltaLapElapsed(s, currentLapTime);
            const double distance = profile.add(point, elapsed).distanceMetres;
            publisher().restartAtLapStart(crossing.elapsed, bestReferenceLap.get());
            next.currentLapDistanceMetres = distance;
            next.currentLapDeltaToBestLap = publisher().update(elapsed, bestReferenceLap.get(), s.elapsed, distance);
        }

        if (!isOutLap)
            next.lapCount += 1;
        next.currentLapStartedAt = crossing.elapsed;
        next.currentLapTime = currentLapTime;
        // An opening piece closed early can be shorter than a real lap, and is then not shown as
        // the last lap time.
        if (lapDuration >= minimumLapDuration)
            next.lastCompletedLapTime = lapDuration;
        if (!isOutLap && (!next.bestLapTime || lapDuration < *next.bestLapTime))
            next.bestLapTime = lapDuration;
        if (isBetterReference)
            next.bestLapReferenceLap = lapProfile;
        next.completedLaps = std::make_shared<const std::vector<LapTimingLap>>(std::move(laps));

        // These describe the lap just closed and must not turn the next one into an out lap.
        resumedAfterGap = false;
        longestStationaryDwell = microseconds(0);
        stationarySince.reset();
    }

    void addSample(const LapTimingSample &s)
    {
        // Lap time advances even when the sample has no usable position.
        state.currentLapTime = s.elapsed - lapStartedAt;
        updateStationaryDwell(s);
        const std::optional<ProjectedGpsPoint> point = project(s);
        if (!point)
            return;

        // After a long gap the path between the two points is unknown, so nothing from before it
        // may take part in a crossing. The lap itself runs on from its old start.
        if (previousPoint && s.elapsed - previousPoint->elapsed > positionGapReset) {
            previousPoint.reset();
            previousSide.reset();
            pendingCrossingBefore.reset();
            pendingCrossingAfter.reset();
            profileMark.reset();
            resetDeltaClock();
            resumedAfterGap = true;
        }

        // A missing speed does not prevent a crossing, though it does rule out a rolling start
        // just below.
        const bool speedOk = !s.speedKph || *s.speedKph >= minimumCrossingSpeedKph;
        if (!hasCrossedLine && (!s.speedKph || !speedOk || (!sawPosition && s.elapsed > openingWindow)))
            rollingSinceStart = false;
        sawPosition = true;
        std::optional<ProjectedGpsPoint> crossing;
        microseconds lapDuration{0};
        if (speedOk && previousPoint && crossesStartFinishLine(*previousPoint, *point)) {
            // Prefers the pair that straddled the line inside the band. For points at -4, -0.5,
            // +0.5 and +4 m with the middle two inside it, the crossing is confirmed at +4 but
            // timed between -0.5 and +0.5.
            crossing = interpolatedCrossingPoint(pendingCrossingBefore ? *pendingCrossingBefore : *previousPoint,
                                                 pendingCrossingAfter ? *pendingCrossingAfter : *point);
            lapDuration = crossing->elapsed - lapStartedAt;
        }

        // Comes before the decision below, so the speed at the crossing itself is counted.
        recordOpeningSpeed(s, *point);
        // Has to be worked out before hasCrossedLine is set. A gap before the crossing rules out
        // treating it as the recording's opening.
        const bool firstCrossing = crossing && !hasCrossedLine && !resumedAfterGap;
        const bool startedFast = firstCrossing ? decideStartedAtSpeed() : false;
        // A recording that begins mid-lap closes the piece before its first crossing as an out
        // lap, so that the complete lap after it is not folded into that piece.
        const bool startedMidLap = firstCrossing && rollingSinceStart;
        if (crossing) {
            hasCrossedLine = true;
            pendingCrossingBefore.reset();
            pendingCrossingAfter.reset();
        }

        // A crossing that comes too soon after the lap's start is otherwise ignored and the lap
        // continues, so wavering at the line does not produce tiny laps.
        if (crossing && (lapDuration >= minimumLapDuration || startedFast || startedMidLap))
            completeLap(s, *point, *crossing, lapDuration, state);
        else
            updateProfileInsideLap(s, *point, state);

        // Slow samples leave the crossing state untouched, so drift while standing near the line
        // cannot move the previous point or its side.
        if (speedOk) {
            const bool samePosition = previousPoint && previousPoint->eastMetres == point->eastMetres &&
                                      previousPoint->northMetres == point->northMetres;
            // A position repeated at speed is a stale fix. Skipping it keeps the time at which the
            // position first appeared, which the crossing time is interpolated from.
            if (!(samePosition && s.speedKph.value_or(0) >= minimumCrossingSpeedKph)) {
                const int side = sideOf(*point);
                // A definite side settles the matter: a straddling pair was either used just now
                // or no longer applies.
                if (side != 0) {
                    pendingCrossingBefore.reset();
                    pendingCrossingAfter.reset();
                    previousSide = side;
                } else if (previousPoint && previousPoint->signedDistanceMetres < 0 &&
                           point->signedDistanceMetres >= 0 &&
                           std::fabs(interpolatedAlong(*previousPoint, *point)) <= halfWidth()) {
                    pendingCrossingBefore = previousPoint;
                    pendingCrossingAfter = point;
                }
                previousPoint = point;
            }
        }
        state.hasTimingData = true;
    }
};

LapTimingProcessor LapTimingProcessor::forSession(const TrackStartFinishLine &startFinishLine)
{
    return LapTimingProcessor(startFinishLine);
}

// The flag must be off before the first sample, so that no profile is gathered at all.
LapTimingProcessor LapTimingProcessor::lapsOnly(const TrackStartFinishLine &startFinishLine)
{
    LapTimingProcessor processor(startFinishLine);
    processor.d->tracksDelta = false;
    return processor;
}

LapTimingProcessor::LapTimingProcessor(const TrackStartFinishLine &startFinishLine)
    : d(std::make_unique<Impl>(startFinishLine))
{
}

// Defined here, where Impl is complete, because the unique_ptr that holds it needs the full type
// to destroy it.
LapTimingProcessor::~LapTimingProcessor() = default;
LapTimingProcessor::LapTimingProcessor(LapTimingProcessor &&) noexcept = default;
LapTimingProcessor &LapTimingProcessor::operator=(LapTimingProcessor &&) noexcept = default;

// Returns the live state, which the next sample overwrites; callers that want to keep it must copy
// it.
const LapTimingState &LapTimingProcessor::addSample(const LapTimingSample &sample)
{
    d->addSample(sample);
    return d->state;
}

const LapTimingState &LapTimingProcessor::state() const
{
    return d->state;
}

// Converts the closed laps and adds the unfinished piece after the last crossing, so the summaries
// run to the session's end.
std::vector<SessionLapSummary> sessionLapSummariesFromTimingState(const LapTimingState &state, microseconds sessionEnd)
{
    std::vector<SessionLapSummary> laps;
    for (const LapTimingLap &lap : *state.completedLaps) {
        SessionLapSummary summary;
        summary.number = lap.number;
        // The three times are cut to milliseconds separately, so they can disagree by one: 1000.6
        // to 2000.4 ms gives 1000, 2000 and a duration of 999.
        summary.startedAtMs = lap.startedAt.count() / 1000;
        summary.endedAtMs = lap.endedAt.count() / 1000;
        summary.durationMs = lap.duration.count() / 1000;
        summary.type = lap.type;
        summary.isBest = lap.isBest;
        laps.push_back(summary);
    }
    // Without a single usable position there is no basis for even a trailing piece.
    if (!state.hasTimingData && laps.empty())
        return laps;
    if (state.currentLapStartedAt >= sessionEnd)
        return laps;
    SessionLapSummary trailing;
    // Once a lap has been closed the remainder is an in lap with the next number; otherwise the
    // whole session is one out lap numbered 0.
    const bool inLap = !state.completedLaps->empty();
    trailing.type = inLap ? SessionLapType::inLap : SessionLapType::out;
    trailing.number = inLap ? state.lapCount + 1 : 0;
    trailing.startedAtMs = state.currentLapStartedAt.count() / 1000;
    trailing.endedAtMs = sessionEnd.count() / 1000;
    trailing.durationMs = (sessionEnd - state.currentLapStartedAt).count() / 1000;
    trailing.isBest = false;
    laps.push_back(trailing);
    return laps;
}

// Replays the recorded rows through a laps-only processor, so recorded laps follow the same rules
// as live ones.
std::vector<SessionLapSummary> recomputeRecordedLaps(const GpsSampleList &gpsSamples,
                                                     const TrackStartFinishLine &startFinishLine,
                                                     microseconds sessionDuration)
{
    LapTimingProcessor processor = LapTimingProcessor::lapsOnly(startFinishLine);
    const int count = gpsSamples.size();
    // One sample is reused for all rows; the fields set in the loops are overwritten for each row,
    // so a missing value does not inherit the previous one.
    LapTimingSample sample;
    if (const GpsSampleTable *table = gpsSamples.table()) {
        // Straight from the columns: a replay reads every row once.
        for (int i = 0; i < count; ++i) {
            sample.elapsed = milliseconds(table->elapsedMsAt(i));
            sample.latitude = table->latitudeAt(i);
            sample.longitude = table->longitudeAt(i);
            sample.speedKph = table->speedKphAt(i);
            sample.horizontalAccuracyMetres = table->realAt(GpsRealField::horizontalAccuracyMetres, i);
            sample.gpsWeekTimeMs = table->intAt(GpsIntField::gpsWeekTimeMs, i);
            sample.isFreshPositionFix = table->isFreshPositionFixAt(i);
            processor.addSample(sample);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const SessionGpsSample row = gpsSamples[i];
            sample.elapsed = milliseconds(row.elapsedMs());
            sample.latitude = row.latitude();
            sample.longitude = row.longitude();
            sample.speedKph = row.speedKph();
            sample.horizontalAccuracyMetres = row.horizontalAccuracyMetres();
            sample.gpsWeekTimeMs = row.gpsWeekTimeMs();
            sample.isFreshPositionFix = row.isFreshPositionFix();
            processor.addSample(sample);
        }
    }
    // The session ends at the later of its last row and its stated duration, so neither a short
    // duration nor an early last row cuts off the trailing lap.
    microseconds end = count > 0 ? microseconds(milliseconds(gpsSamples.back().elapsedMs())) : microseconds(0);
    end = std::max(end, sessionDuration);
    return sessionLapSummariesFromTimingState(processor.state(), end);
}

} // namespace quintrel
