/*
 * Learns a track's corners by matching the detections of successive laps and averaging those that
 * agree. update() takes one lap at a time: corners are added and dropped until two consistent laps
 * in a row lock the set, after which they are only refined, and a third mismatched lap in a row
 * starts the learning again. consensusOf() instead votes over a batch of laps. Both number the
 * corners, place boundaries between them and publish a snapshot. The free functions at the end fit
 * a stored reference to the recorded laps and find names for its corners.
 */
#include "quintrel_core/features/coaching/domain/track_corner_model_builder.h"

#include "quintrel_core/features/coaching/domain/named_corner_matching.h"
#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"
#include "quintrel_core/features/tracks/domain/track_corner_reference.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// Brings a distance into the range from 0 up to but not including lap: on a 1000 m lap, -20
// becomes 980. Without a positive lap length the distance is returned as it is.
double wrapLap(double d, double lap)
{
    if (lap <= 0)
        return d;
    double r = std::fmod(d, lap);
    if (r < 0)
        r += lap;
    // A tiny negative remainder plus lap can round to lap itself, which is the same place as 0.
    return r >= lap ? 0 : r;
}

// Moves current towards observed by the share w, the shorter way round the lap. With 990 and 10 on
// a 1000 m lap and w = 0.5, the difference of -980 becomes +20 and the result 1000 wraps to 0; a
// plain average would land at 500, half a lap away.
double blendLapDistance(double current, double observed, double w, double lap)
{
    double delta = observed - current;
    if (lap > 0) {
        if (delta > lap / 2)
            delta -= lap;
        else if (delta < -lap / 2)
            delta += lap;
    }
    double result = current + delta * w;
    if (lap > 0 && (result < 0 || result >= lap))
        result = wrapLap(result, lap);
    return result;
}

// An exit before the entry means the corner spans the line: entry 950 and exit 40 on a 1000 m lap
// give 90.
double cornerLength(double entry, double exit, double lap)
{
    return (exit < entry && lap > 0) ? lap - entry + exit : exit - entry;
}

// Has to equal the text held in a TrackCornerReference, as cornerReferenceModelFor() compares the
// two.
QString vehicleTypeName(VehicleType type) { return type == VehicleType::kart ? QStringLiteral("kart") : QStringLiteral("car"); }

} // namespace

TrackCornerModelBuilder::TrackCornerModelBuilder(VehicleType vehicleType)
    : TrackCornerModelBuilder(CoachingTuningProfile::forVehicle(vehicleType).detector,
                              CoachingTuningProfile::forVehicle(vehicleType).modelMatchRadiusMetres)
{
}

TrackCornerModelBuilder::TrackCornerModelBuilder(CornerDetector detector, double radius) : m_detector(detector), m_radius(radius) {}

// Curvature is kept as a magnitude because the direction is held separately. The id and index are
// not set here; numberCorners() gives them.
TrackCornerModelBuilder::TrackedCorner TrackCornerModelBuilder::TrackedCorner::fromDetected(const DetectedCorner &d)
{
    TrackedCorner t;
    t.direction = d.direction;
    t.entry = d.entry;
    t.apex = d.apex;
    t.exit = d.exit;
    t.entryDistance = d.entryDistance;
    t.apexDistance = d.apexDistance;
    t.exitDistance = d.exitDistance;
    t.complexGroup = d.complexGroup;
    t.wrapsStartFinish = d.wrapsStartFinish;
    t.peakCurvature = std::abs(d.peakCurvature);
    t.apexSpeedKph = d.apexSpeedKph;
    t.lastApexDistance = d.apexDistance;
    return t;
}

// Keeps a running mean in which every observation weighs the same: after three observations, the
// fourth enters with a weight of 1/4. The blends need the old count, so it is raised only
// afterwards. A match also clears the misses, so only misses in a row add up.
void TrackCornerModelBuilder::TrackedCorner::refine(const DetectedCorner &d, double lap)
{
    const int n = observationCount;
    const double w = 1.0 / (n + 1);
    entry = entry.blendedWith(d.entry, n);
    apex = apex.blendedWith(d.apex, n);
    exit = exit.blendedWith(d.exit, n);
    entryDistance = blendLapDistance(entryDistance, d.entryDistance, w, lap);
    apexDistance = blendLapDistance(apexDistance, d.apexDistance, w, lap);
    exitDistance = blendLapDistance(exitDistance, d.exitDistance, w, lap);
    peakCurvature += (std::abs(d.peakCurvature) - peakCurvature) * w;
    if (d.apexSpeedKph)
        apexSpeedKph = apexSpeedKph ? *apexSpeedKph + (*d.apexSpeedKph - *apexSpeedKph) * w : *d.apexSpeedKph;
    observationCount = n + 1;
    missCount = 0;
    // Stays the latest raw value, not a mean; numberCorners() sorts by it.
    lastApexDistance = d.apexDistance;
}

// Measures from the window's start, so a window across the line needs no special case. With entry
// 980, exit 20, a radius of 30 and a 1000 m lap, the window starts at 950 and spans 100; an apex
// at 10 lies 60 in and is inside.
bool TrackCornerModelBuilder::windowContains(const TrackedCorner &t, double apexDistance, double lap) const
{
    if (lap <= 0)
        return false;
    const double f = wrapLap(t.entryDistance - m_radius, lap);
    const double span = wrapLap(wrapLap(t.exitDistance + m_radius, lap) - f, lap);
    return wrapLap(apexDistance - f, lap) <= span;
}

// Pairs detections with tracked corners one to one, closest apexes first. A pair must turn the
// same way and either have its apexes within the radius or have the detected apex inside the
// tracked corner's window. The returned numbers are positions in the two lists, so they hold only
// until m_tracked is reordered or shortened.
TrackCornerModelBuilder::MatchResult TrackCornerModelBuilder::match(const std::vector<DetectedCorner> &detected, double lap) const
{
    struct Candidate {
        int detected, tracked;
        double distance;
    };
    std::vector<Candidate> candidates;
    for (int i = 0; i < static_cast<int>(detected.size()); ++i) {
        for (int j = 0; j < static_cast<int>(m_tracked.size()); ++j) {
            const auto &t = m_tracked[j];
            if (t.direction != detected[i].direction)
                continue;
            const double gap = std::hypot(t.apex.x - detected[i].apex.x, t.apex.y - detected[i].apex.y);
            if (gap <= m_radius || windowContains(t, detected[i].apexDistance, lap))
                candidates.push_back({i, j, gap});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) { return a.distance < b.distance; });
    std::vector<bool> detectedTaken(detected.size()), trackedTaken(m_tracked.size());
    MatchResult result;
    for (const auto &c : candidates) {
        if (detectedTaken[c.detected] || trackedTaken[c.tracked])
            continue;
        detectedTaken[c.detected] = trackedTaken[c.tracked] = true;
        result.pairs.emplace_back(c.detected, c.tracked);
    }
    for (int i = 0; i < static_cast<int>(detected.size()); ++i) {
        if (detectedTaken[i])
            continue;
        // A leftover detection inside the window of an already paired corner is taken as part of
        // that corner. It is left out of newDetected, so one bend detected as two does not add a
        // second corner or count as a mismatch.
        bool resplit = false;
        if (lap > 0) {
            for (const auto &[d, t] : result.pairs) {
                if (m_tracked[t].direction == detected[i].direction && windowContains(m_tracked[t], detected[i].apexDistance, lap))
                    resplit = true;
            }
        }
        if (!resplit)
            result.newDetected.push_back(i);
    }
    for (int j = 0; j < static_cast<int>(m_tracked.size()); ++j) {
        if (!trackedTaken[j])
            result.missedTracked.push_back(j);
    }
    return result;
}

// A marginal corner may appear or vanish without making the lap inconsistent.
bool TrackCornerModelBuilder::isMarginal(const DetectedCorner &d, int noise, double lap) const
{
    return !m_detector.isSignificantCorner(d.apexSpeedKph, noise, cornerLength(d.entryDistance, d.exitDistance, lap), d.peakCurvature, 1.5, 2.0);
}

bool TrackCornerModelBuilder::isMarginal(const TrackedCorner &t, int noise, double lap) const
{
    return !m_detector.isSignificantCorner(t.apexSpeedKph, noise, cornerLength(t.entryDistance, t.exitDistance, lap), t.peakCurvature, 1.5, 2.0);
}

// Detection and path may be handed in ready-made; otherwise they are computed here, the path only
// when boundaries are built. A trace unfit for the model changes nothing and is not counted as
// observed.
std::optional<TrackCornerModel> TrackCornerModelBuilder::update(const CoachingLapTrace &trace, const Detection *detection,
                                                                const SmoothedTrackPath *path)
{
    if (!trace.quality.isUsableForModel())
        return m_currentModel;
    const double lap = trace.lapLengthMetres();
    ++m_lapsObserved;
    // Declared outside the if because the names bound below refer into it.
    std::optional<Detection> own;
    if (!detection)
        own = detect(trace);
    const auto &[detected, noise] = detection ? *detection : *own;
    const auto result = match(detected, lap);
    bool consistent = result.newDetected.empty() && result.missedTracked.empty();
    // Unpaired corners are tolerated as long as each one is marginal.
    if (!consistent) {
        consistent = std::all_of(result.newDetected.begin(), result.newDetected.end(),
                                 [&, noise = noise](int i) { return isMarginal(detected[i], noise, lap); })
            && std::all_of(result.missedTracked.begin(), result.missedTracked.end(),
                           [&, noise = noise](int j) { return isMarginal(m_tracked[j], noise, lap); });
    }
    if (!m_locked) {
        // Pairs and misses are positions in m_tracked, so refining and counting misses come before
        // corners are removed and new ones appended.
        for (const auto &[d, t] : result.pairs)
            m_tracked[t].refine(detected[d], lap);
        std::vector<bool> remove(m_tracked.size());
        // A corner is dropped at its second miss in a row.
        for (int j : result.missedTracked)
            remove[j] = ++m_tracked[j].missCount >= 2;
        std::vector<TrackedCorner> kept;
        for (size_t j = 0; j < m_tracked.size(); ++j) {
            if (!remove[j])
                kept.push_back(m_tracked[j]);
        }
        m_tracked = std::move(kept);
        for (int i : result.newDetected)
            m_tracked.push_back(TrackedCorner::fromDetected(detected[i]));
        // An inconsistent lap restarts the count at 1, not 0, because it is itself the first lap
        // of a new run; one consistent lap after it is enough to try locking.
        m_consecutiveConsistentLaps = consistent ? m_consecutiveConsistentLaps + 1 : 1;
        if (m_consecutiveConsistentLaps >= 2 && !m_tracked.empty())
            lock(trace, path);
    } else if (consistent) {
        // Once locked, marginal extras are not added and missed corners are not dropped, so the
        // numbering stays stable.
        m_consecutiveMismatchedLaps = 0;
        for (const auto &[d, t] : result.pairs)
            m_tracked[t].refine(detected[d], lap);
        buildBoundaries(trace, path);
        m_currentModel = snapshot();
    } else if (++m_consecutiveMismatchedLaps >= 3) {
        // reset() also clears the published model, so callers get none until the builder locks
        // again. This lap's corners start the new set, hence the counts of 1.
        reset();
        m_lapsObserved = 1;
        m_consecutiveConsistentLaps = 1;
        for (const auto &d : detected)
            m_tracked.push_back(TrackedCorner::fromDetected(d));
    } else {
        // The first and second mismatched laps leave the corners untouched; only the number of
        // observed laps moves on.
        m_currentModel = snapshot();
    }
    return m_currentModel;
}

// Gives numbers from 1 and ids from c1 in lap order. It runs after unwanted corners are removed,
// so the numbers have no gaps.
void TrackCornerModelBuilder::numberCorners()
{
    std::stable_sort(m_tracked.begin(), m_tracked.end(), [](const auto &a, const auto &b) { return a.lastApexDistance < b.lastApexDistance; });
    for (size_t k = 0; k < m_tracked.size(); ++k) {
        m_tracked[k].index = static_cast<int>(k) + 1;
        m_tracked[k].id = QStringLiteral("c%1").arg(k + 1);
    }
}

// Keeps only corners seen on at least two laps and not missed on the latest. If there are none,
// the builder stays unlocked and a later lap can try again. The flag and the boundaries are set
// before the snapshot because it copies both.
void TrackCornerModelBuilder::lock(const CoachingLapTrace &trace, const SmoothedTrackPath *path)
{
    auto settled = [](const TrackedCorner &t) { return t.missCount == 0 && t.observationCount >= 2; };
    if (std::none_of(m_tracked.begin(), m_tracked.end(), settled))
        return;
    std::erase_if(m_tracked, [&](const TrackedCorner &t) { return !settled(t); });
    numberCorners();
    m_locked = true;
    m_consecutiveMismatchedLaps = 0;
    buildBoundaries(trace, path);
    m_currentModel = snapshot();
}

// Places one boundary after each corner, halfway to the next entry: exit 300 and next entry 500
// give 400. Relies on m_tracked being in lap order. Without a lap length or path points, the
// earlier boundaries stay.
void TrackCornerModelBuilder::buildBoundaries(const CoachingLapTrace &trace, const SmoothedTrackPath *made)
{
    if (m_tracked.empty()) {
        m_boundaries.clear();
        return;
    }
    const double lap = trace.lapLengthMetres();
    if (lap <= 0)
        return;
    std::optional<SmoothedTrackPath> own;
    if (!made)
        own = m_detector.smoothedPath(trace);
    const SmoothedTrackPath &path = made ? *made : *own;
    if (path.points.empty())
        return;
    std::vector<CornerSegmentBoundary> boundaries;
    const size_t n = m_tracked.size();
    for (size_t i = 0; i < n; ++i) {
        const double a = wrapLap(m_tracked[i].exitDistance, lap);
        const double b = wrapLap(m_tracked[(i + 1) % n].entryDistance, lap);
        // The last corner is followed by the first. If that stretch crosses the line, as from 900
        // to 100, the boundary goes on the line at distance 0 instead of at a midpoint of 500 on
        // the wrong side of the lap.
        if (a > b && i == n - 1) {
            boundaries.push_back({{0, 0, path.points.front().bearing}, 0, true});
        } else {
            const double d = wrapLap(a + (b - a) / 2, lap);
            const auto p = path.pointAt(d);
            boundaries.push_back({{p.x, p.y, p.bearing}, d, false});
        }
    }
    std::stable_sort(boundaries.begin(), boundaries.end(), [](const auto &x, const auto &y) { return x.distance < y.distance; });
    m_boundaries = std::move(boundaries);
}

// Copies the working state, so later refinements do not reach a model already handed out.
TrackCornerModel TrackCornerModelBuilder::snapshot() const
{
    TrackCornerModel model;
    for (const auto &t : m_tracked) {
        ModelCorner c;
        c.id = t.id.value_or(QStringLiteral("pending"));
        c.index = t.index.value_or(0);
        c.direction = t.direction;
        c.entry = t.entry;
        c.apex = t.apex;
        c.exit = t.exit;
        c.entryDistance = t.entryDistance;
        c.apexDistance = t.apexDistance;
        c.exitDistance = t.exitDistance;
        c.complexGroup = t.complexGroup;
        c.observationCount = t.observationCount;
        c.wrapsStartFinish = t.wrapsStartFinish;
        c.peakCurvature = t.peakCurvature;
        c.apexSpeedKph = t.apexSpeedKph;
        model.corners.push_back(c);
    }
    model.boundaries = m_boundaries;
    model.locked = m_locked;
    model.lapsObserved = m_lapsObserved;
    return model;
}

void TrackCornerModelBuilder::reset()
{
    m_tracked.clear();
    m_boundaries.clear();
    m_currentModel.reset();
    m_locked = false;
    m_lapsObserved = 0;
    m_consecutiveConsistentLaps = 0;
    m_consecutiveMismatchedLaps = 0;
}

// Throws away what update() learned, then collects the corners of all model-worthy laps without
// dropping any on a miss. Needs two such laps; otherwise, or if no corner wins enough votes, the
// builder is left reset.
std::optional<TrackCornerModel> TrackCornerModelBuilder::consensusOf(const std::vector<CoachingLapTrace> &traces)
{
    reset();
    std::vector<const CoachingLapTrace *> kept;
    for (const auto &t : traces) {
        if (t.quality.isUsableForModel())
            kept.push_back(&t);
    }
    if (kept.size() < 2)
        return std::nullopt;
    for (const auto *t : kept) {
        const double lap = t->lapLengthMetres();
        ++m_lapsObserved;
        const auto detected = m_detector.detect(*t);
        const auto result = match(detected, lap);
        for (const auto &[d, j] : result.pairs)
            m_tracked[j].refine(detected[d], lap);
        for (int i : result.newDetected)
            m_tracked.push_back(TrackedCorner::fromDetected(detected[i]));
    }
    // A corner must be seen on 60% of the laps, rounded up, and on no fewer than two: four laps
    // need 3, two laps need 2.
    const int needed = std::max(2, static_cast<int>(std::ceil(0.6 * kept.size())));
    std::erase_if(m_tracked, [&](const TrackedCorner &t) { return t.observationCount < needed; });
    if (m_tracked.empty()) {
        reset();
        return std::nullopt;
    }
    numberCorners();
    m_locked = true;
    // The boundaries are taken from the lap of median length, so one unusually long or short lap
    // does not shape them.
    std::vector<const CoachingLapTrace *> byLength = kept;
    std::stable_sort(byLength.begin(), byLength.end(), [](const auto *a, const auto *b) { return a->lapLengthMetres() < b->lapLengthMetres(); });
    buildBoundaries(*byLength[byLength.size() / 2]);
    m_currentModel = snapshot();
    return m_currentModel;
}

bool cornerModelFitsLap(const TrackCornerModel &model, const CoachingLapTrace &trace)
{
    if (model.corners.empty() || trace.samples.size() < 2)
        return false;
    int near = 0;
    for (const auto &c : model.corners) {
        const auto position = nearestPointOnLap(trace, c.apex.x, c.apex.y);
        if (position && position->distance <= 40)
            ++near;
    }
    // Below 20 corners this asks for all of them: with 10, the bar is 9.5, so 9 are not enough.
    // With 20, one may be missing.
    return near >= 0.95 * model.corners.size();
}

// Gives the factor from reference to observed distances, but only within 5%: 1000 and 1030 give
// 1.03. A larger gap, such as 1000 and 1100, gives 1 rather than a capped factor, as does a length
// that is not positive.
double cornerReferenceLapScale(double reference, double observed)
{
    if (reference <= 0 || observed <= 0)
        return 1;
    const double ratio = observed / reference;
    return std::abs(ratio - 1) <= 0.05 ? ratio : 1;
}

// Accepts the reference only for the same vehicle type and when at least one lap passes near its
// corners. The corners are placed on the traces' own origin first, since positions can be compared
// only on one plane. Distances are then scaled to the median length of the model-worthy laps, or
// left alone if there are none.
std::optional<TrackCornerModel> cornerReferenceModelFor(const TrackCornerReference *reference, const RecordedCoachingLapTraces &traces,
                                                        VehicleType vehicleType)
{
    if (!reference || reference->vehicleType != vehicleTypeName(vehicleType) || !traces.hasOrigin())
        return std::nullopt;
    const TrackCornerModel placed = reference->modelAt(*traces.originLatitude, *traces.originLongitude);
    if (std::none_of(traces.traces.begin(), traces.traces.end(), [&](const auto &t) { return cornerModelFitsLap(placed, t); }))
        return std::nullopt;
    std::vector<double> lengths;
    for (const auto &t : traces.traces) {
        if (t.quality.isUsableForModel())
            lengths.push_back(t.lapLengthMetres());
    }
    double factor = 1;
    if (!lengths.empty()) {
        std::sort(lengths.begin(), lengths.end());
        factor = cornerReferenceLapScale(reference->lapLengthMetres, lengths[lengths.size() / 2]);
    }
    return factor != 1 ? placed.withDistancesScaled(factor) : placed;
}

// Turns the reference path into a trace so that matchNamedCorners() can be used without a recorded
// lap. The path, the corners and the names all use the path's first point as origin. Distance is
// the running sum of straight steps between points, starting at 0.
std::map<int, QString> cornerReferenceNames(const TrackCornerReference &reference, const std::vector<TrackNamedCorner> &namedCorners)
{
    if (namedCorners.empty() || reference.path.empty())
        return {};
    const double originLat = reference.path.front().latitude;
    const double originLng = reference.path.front().longitude;
    CoachingLapTrace trace;
    double distance = 0;
    for (const auto &point : reference.path) {
        const auto offset = splitLinePlaneOffset(point.latitude, point.longitude, originLat, originLng);
        if (!trace.samples.empty())
            distance += std::hypot(offset.eastMetres - trace.samples.back().x, offset.northMetres - trace.samples.back().y);
        CoachingTraceSample s;
        s.distanceMetres = distance;
        s.x = offset.eastMetres;
        s.y = offset.northMetres;
        trace.samples.push_back(s);
    }
    trace.quality = idealTraceQuality(static_cast<int>(trace.samples.size()));
    return matchNamedCorners(reference.modelAt(originLat, originLng).corners, trace, namedCorners, originLat, originLng);
}

} // namespace quintrel
