/*
 * Finds the corners of a lap from the curvature of its driven path. The trace is resampled onto a
 * distance grid, extended past both ends if the lap closes on itself, then smoothed into headings
 * and curvatures. Runs of high curvature become segments, which are split where the turn reverses,
 * filtered, merged and finally folded back into lap distances. Segments hold indices into the
 * extended grid, so they are only meaningful with the geometry they were computed from. The noise
 * level measured during smoothing raises the later thresholds.
 */
#include "quintrel_core/features/coaching/domain/corner_detector.h"

#include "quintrel_core/platform/geo/geo_units.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quintrel {

namespace {

// Result lies in 0 up to but not including 360. The last check is needed because a tiny negative
// angle plus 360 can round to exactly 360.
double compassDegrees(double radians)
{
    double d = std::fmod(radiansToDegrees(radians), 360.0);
    if (d < 0)
        d += 360;
    return d >= 360 ? 0 : d;
}

// The window is centred and shrinks at the ends: with window 5, the first value averages only
// three entries. An even window covers one entry more than its size, so 14 averages 15.
std::vector<double> movingAverage(const std::vector<double> &values, int window)
{
    const int n = static_cast<int>(values.size());
    const int half = window / 2;
    std::vector<double> out(values.size());
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(0, i - half);
        const int hi = std::min(n - 1, i + half);
        double sum = 0;
        for (int j = lo; j <= hi; ++j)
            sum += values[j];
        out[i] = sum / (hi - lo + 1);
    }
    return out;
}

// Folds a distance into 0 up to but not including lap; on a 1000 m lap, -30 becomes 970.
double modLap(double d, double lap)
{
    double r = std::fmod(d, lap);
    if (r < 0)
        r += lap;
    return r >= lap ? 0 : r;
}

int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Measures both distances forward from a, so a range may cross the line. From 950 to 40 on a 1000
// m lap spans 90 m: p = 10 is 60 m in and inside, p = 100 is 150 m in and outside.
bool circularlyContains(double a, double b, double p, double lap)
{
    return modLap(p - a, lap) <= modLap(b - a, lap);
}

// The three indices refer to grid cells, while apex and exit distances are folded into the lap. A
// corner that crosses the line therefore has an exit distance smaller than its entry distance.
struct CornerSpan {
    int start = 0;
    int apex = 0;
    int end = 0;
    double entryDistance = 0;
    double apexDistance = 0;
    double exitDistance = 0;
    bool wrapsStartFinish = false;
    CornerDirection direction = CornerDirection::left;
    std::optional<int> complexGroup;
};

} // namespace

CornerDetector CornerDetector::car() { return CornerDetector{}; }

CornerDetector CornerDetector::kart()
{
    CornerDetector d;
    d.minCornerLengthMetres = 6.0;
    d.mergeGapMetres = 12.0;
    d.complexGapMetres = 10.0;
    d.minDynamicCornerLengthMetres = 20.0;
    // Caps the overlap at a quarter of the lap, so a 400 m track copies at most 100 m to each
    // side.
    d.wrapFractionOfLap = 0.25;
    return d;
}

const CoachingTuningProfile &CoachingTuningProfile::forVehicle(VehicleType type)
{
    static const CoachingTuningProfile car{VehicleType::car, CornerDetector::car(), 30.0};
    static const CoachingTuningProfile kart{VehicleType::kart, CornerDetector::kart(), 12.0};
    return type == VehicleType::kart ? kart : car;
}

CornerDetector CornerDetector::withClosedLoopWrapDisabled() const
{
    CornerDetector d = *this;
    // A zero gap makes isClosedLoop answer false before it looks at the end points.
    d.closedLoopGapMetres = 0;
    return d;
}

std::vector<CornerGridCell> CornerDetector::resampleCells(const CoachingLapTrace &trace) const
{
    std::vector<CornerGridCell> cells;
    const auto &s = trace.samples;
    const double lap = trace.lapLengthMetres();
    if (s.size() < 2 || lap <= 8)
        return cells;
    cells.reserve(static_cast<size_t>(lap / cellSpacingMetres) + 1);
    size_t a = 0;
    for (int k = 0;; ++k) {
        // Multiplied out from k instead of summed, so rounding errors do not build up along the
        // lap.
        const double c = k * cellSpacingMetres;
        if (c >= lap)
            break;
        // The sample index only moves forward, which relies on distances that never decrease.
        // Stopping at the second-to-last sample keeps a + 1 valid.
        while (a < s.size() - 2 && s[a + 1].distanceMetres < c)
            ++a;
        const auto &p = s[a];
        const auto &q = s[a + 1];
        const double span = q.distanceMetres - p.distanceMetres;
        const double f = span > 0 ? std::clamp((c - p.distanceMetres) / span, 0.0, 1.0) : 0.0;
        std::optional<double> speed;
        if (p.speedKph && q.speedKph)
            speed = *p.speedKph + (*q.speedKph - *p.speedKph) * f;
        else if (p.speedKph)
            speed = p.speedKph;
        else
            speed = q.speedKph;
        // Slow cells are left out, so neighbouring cells can be further apart than the grid
        // spacing; later steps must measure with the stored distances, not with index differences.
        // Cells of unknown speed are kept.
        if (speed && *speed < minSpeedKph)
            continue;
        cells.push_back({c, p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, speed});
    }
    return cells;
}

bool CornerDetector::isClosedLoop(const CoachingLapTrace &trace) const
{
    if (closedLoopGapMetres <= 0 || trace.samples.size() < 2)
        return false;
    const auto &a = trace.samples.front();
    const auto &b = trace.samples.back();
    return std::hypot(b.x - a.x, b.y - a.y) <= closedLoopGapMetres;
}

// Copies the lap's tail in front of it with negative distances and its head behind it with
// distances beyond the lap, so a corner on the start line appears in one piece. Distances stay
// ascending. The trace must have samples, which isClosedLoop has checked before the call.
std::vector<CornerGridCell> CornerDetector::wrapAcrossStartFinish(const std::vector<CornerGridCell> &cells, const CoachingLapTrace &trace) const
{
    const double lap = trace.lapLengthMetres();
    const double wrap = wrapFractionOfLap ? std::min(*wrapFractionOfLap * lap, maxWrapMetres) : maxWrapMetres;
    // The offset from the last position to the first is spread over the copied stretch, so that
    // the seam has no jump to be mistaken for a bend.
    const double dx = trace.samples.front().x - trace.samples.back().x;
    const double dy = trace.samples.front().y - trace.samples.back().y;
    std::vector<CornerGridCell> out;
    out.reserve(cells.size() * 2);
    for (const auto &c : cells) {
        if (c.distance >= lap - wrap) {
            // Weight grows from 0 at the start of the tail to 1 at the line. With a 1000 m lap and
            // 100 m wrap, the cell at 950 lands at -50 and moves by half the offset.
            const double w = (c.distance - lap + wrap) / wrap;
            out.push_back({c.distance - lap, c.x + dx * w, c.y + dy * w, c.speedKph});
        }
    }
    out.insert(out.end(), cells.begin(), cells.end());
    for (const auto &c : cells) {
        if (c.distance >= wrap)
            break;
        const double w = (wrap - c.distance) / wrap;
        out.push_back({c.distance + lap, c.x - dx * w, c.y - dy * w, c.speedKph});
    }
    return out;
}

// Smooths once to measure the noise, smooths again more widely if there is much of it, then
// derives headings and curvatures. All resulting arrays have one entry per cell.
CornerPathGeometry CornerPathGeometry::compute(const std::vector<CornerGridCell> &cells, int smoothingWindowCells, int medianWindowCells)
{
    CornerPathGeometry g;
    const int n = static_cast<int>(cells.size());
    std::vector<double> rawX(n), rawY(n);
    g.distances.resize(n);
    g.speeds.resize(n);
    for (int i = 0; i < n; ++i) {
        rawX[i] = cells[i].x;
        rawY[i] = cells[i].y;
        g.distances[i] = cells[i].distance;
        g.speeds[i] = cells[i].speedKph;
    }
    g.smoothedX = movingAverage(rawX, smoothingWindowCells);
    g.smoothedY = movingAverage(rawY, smoothingWindowCells);
    double residual = 0;
    if (n > 0) {
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += std::pow(rawX[i] - g.smoothedX[i], 2) + std::pow(rawY[i] - g.smoothedY[i], 2);
        residual = std::sqrt(sum / n);
    }
    // The residual is the root mean square distance between raw and smoothed points. A residual of
    // 0.8 gives 2.29, rounded up to level 3, which widens the window to 21 cells.
    g.noiseLevel = std::clamp(static_cast<int>(std::ceil(residual / 0.35)), 1, 5);
    int window = smoothingWindowCells;
    if (g.noiseLevel > 1) {
        window = g.noiseLevel * 7;
        g.smoothedX = movingAverage(rawX, window);
        g.smoothedY = movingAverage(rawY, window);
    }
    g.headings.resize(n);
    for (int i = 0; i < n; ++i) {
        const int p = std::max(i - 1, 0);
        const int q = std::min(i + 1, n - 1);
        // With x as the first argument, heading 0 points along positive y and grows clockwise, as
        // on a compass.
        double h = std::atan2(g.smoothedX[q] - g.smoothedX[p], g.smoothedY[q] - g.smoothedY[p]);
        if (i > 0) {
            double d = h - g.headings[i - 1];
            // Headings are stored unwrapped: after 350 degrees, a reading of 10 becomes 370.
            // Otherwise crossing north would look like a turn of almost a full circle and produce
            // a curvature spike.
            d = std::remainder(d, 2 * std::numbers::pi);
            if (d <= -std::numbers::pi)
                d += 2 * std::numbers::pi;
            h = g.headings[i - 1] + d;
        }
        g.headings[i] = h;
    }
    std::vector<double> curvature(n, 0.0);
    for (int i = 0; i < n; ++i) {
        const int p = std::max(i - 1, 0);
        const int q = std::min(i + 1, n - 1);
        const double dd = g.distances[q] - g.distances[p];
        curvature[i] = dd > 0 ? (g.headings[q] - g.headings[p]) / dd : 0;
    }
    // Near the ends the averaging window is cut off on one side, which bends the smoothed path, so
    // curvature there is zeroed. No corner can be found in those cells.
    const int edge = std::min(n, window / 2 + 4);
    for (int i = 0; i < edge; ++i) {
        curvature[i] = 0;
        curvature[n - 1 - i] = 0;
    }
    g.curvatures.resize(n);
    const int half = std::max(0, medianWindowCells / 2);
    // Sized for the widest window this path can fill, whatever window the caller asks for.
    std::vector<double> buffer(static_cast<std::size_t>(std::min(n, 2 * half + 1)));
    // A running median removes isolated curvature spikes without flattening longer bends. Where
    // the window is cut to an even count, the upper of the two middle values is taken.
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(0, i - half);
        const int hi = std::min(n - 1, i + half);
        const int count = hi - lo + 1;
        std::copy(curvature.begin() + lo, curvature.begin() + hi + 1, buffer.begin());
        std::sort(buffer.begin(), buffer.begin() + count);
        g.curvatures[i] = buffer[count / 2];
    }
    return g;
}

CornerGate CornerPathGeometry::gateAt(int cell) const
{
    return {smoothedX[cell], smoothedY[cell], compassDegrees(headings[cell])};
}

SmoothedTrackPath CornerDetector::smoothedPath(const CoachingLapTrace &trace) const
{
    SmoothedTrackPath path;
    path.lapLengthMetres = trace.lapLengthMetres();
    // No wrapping is done here, so even on a closed lap the ends are smoothed from one side only.
    const auto cells = resampleCells(trace);
    if (cells.empty())
        return path;
    const auto g = CornerPathGeometry::compute(cells, smoothingWindowCells, medianWindowCells);
    path.points.reserve(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        path.points.push_back({cells[i].distance, g.smoothedX[i], g.smoothedY[i], compassDegrees(g.headings[i])});
    return path;
}

// Uses two thresholds and a count of three cells, so that neither a brief spike opens a segment
// nor a brief dip closes one.
std::vector<CornerSegment> CornerDetector::segment(const CornerPathGeometry &g) const
{
    const int m = g.noiseLevel;
    const double entryFloor = std::min(m * entryNoiseCurvature, maxEntryCurvature);
    const double exitFloor = std::min(m * exitNoiseCurvature, maxExitCurvature);
    std::vector<CornerSegment> out;
    bool inside = false;
    int run = 0, below = 0, start = 0;
    const int n = static_cast<int>(g.curvatures.size());
    for (int i = 0; i < n; ++i) {
        // Cells with no speed, or speed 0, use the strictest limits, as no lateral acceleration
        // can be worked out.
        double entry = maxEntryCurvature, exit = maxExitCurvature;
        if (g.speeds[i] && *g.speeds[i] > 0) {
            const double v = *g.speeds[i] / 3.6;
            // Dividing acceleration by speed squared gives the curvature that would cause it, so
            // faster cells need less bend. At 90 km/h, or 25 m/s, an acceleration of 2.5 would
            // mean a curvature of 0.004. The floor stops noise from passing at high speed.
            entry = std::max(entryFloor, std::min(maxEntryCurvature, entryLateralAcceleration / (v * v)));
            exit = std::max(exitFloor, std::min(maxExitCurvature, exitLateralAcceleration / (v * v)));
        }
        const double k = std::abs(g.curvatures[i]);
        if (!inside) {
            if (k > entry) {
                if (++run == 3) {
                    // Goes back to the first of the three cells that confirmed the entry.
                    start = i - 2;
                    inside = true;
                    below = 0;
                }
            } else {
                run = 0;
            }
        } else if (k >= exit) {
            below = 0;
        } else if (++below == 3) {
            // Ends at the last cell before the three low ones: if 40, 41 and 42 are low, the
            // segment ends at 39.
            out.push_back({start, i - 3});
            inside = false;
            run = 0;
        }
    }
    // A bend still open when the path ends is closed at its last cell.
    if (inside)
        out.push_back({start, n - 1});
    return out;
}

// Cuts a segment where curvature keeps the opposite sign for three cells in a row; a zero or a
// return to the old sign restarts the count. If cells 20 to 22 are reversed, one piece ends at 19
// and the next starts at 20.
std::vector<CornerSegment> CornerDetector::splitOppositeDirections(const std::vector<CornerSegment> &segments, const std::vector<double> &curvatures)
{
    std::vector<CornerSegment> out;
    for (const auto &seg : segments) {
        int pieceStart = seg.start, reference = 0, counter = 0;
        for (int j = seg.start; j <= seg.end; ++j) {
            const int s = sign(curvatures[j]);
            if (s == 0) {
                counter = 0;
            } else if (reference == 0) {
                reference = s;
            } else if (s == reference) {
                counter = 0;
            } else if (++counter == 3) {
                out.push_back({pieceStart, j - 3});
                pieceStart = j - 2;
                counter = 0;
                reference = s;
            }
        }
        out.push_back({pieceStart, seg.end});
    }
    return out;
}

int CornerDetector::apexIndex(const CornerSegment &seg, const std::vector<double> &k)
{
    int peak = seg.start;
    for (int i = seg.start; i <= seg.end; ++i) {
        if (std::abs(k[i]) > std::abs(k[peak]))
            peak = i;
    }
    // Takes the middle of the plateau within 2 percent of the peak, so small ripples in a steady
    // bend do not drag the apex to one side. A plateau over cells 30 to 35 gives 32.
    const double threshold = 0.98 * std::abs(k[peak]);
    const int s = sign(k[peak]);
    int lo = peak, hi = peak;
    while (lo - 1 >= seg.start && std::abs(k[lo - 1]) >= threshold && sign(k[lo - 1]) == s)
        --lo;
    while (hi + 1 <= seg.end && std::abs(k[hi + 1]) >= threshold && sign(k[hi + 1]) == s)
        ++hi;
    return (lo + hi) / 2;
}

// A tight bend counts whatever its speed. A gentler one must be long enough, stand above the noise
// and load the car sideways: at 72 km/h, or 20 m/s, a curvature of 0.01 means 4 metres per second
// squared.
bool CornerDetector::isSignificantCorner(std::optional<double> apexSpeedKph, int noiseLevel, double length, double curvature,
                                         double geometricFactor, double dynamicFactor) const
{
    const double k = std::abs(curvature);
    if (k >= significantCurvature * geometricFactor)
        return true;
    if (length < minDynamicCornerLengthMetres || !apexSpeedKph)
        return false;
    const double v = *apexSpeedKph / 3.6;
    return k >= noiseLevel * entryNoiseCurvature && v * v * k >= significantLateralAcceleration * dynamicFactor;
}

// Corners come back in order of apex distance, together with the noise level, which is 1 when
// there are too few cells to measure.
std::pair<std::vector<DetectedCorner>, int> CornerDetector::detectDetailed(const CoachingLapTrace &trace) const
{
    const double lap = trace.lapLengthMetres();
    auto cells = resampleCells(trace);
    if (cells.size() < 7)
        return {{}, 1};
    const bool closed = isClosedLoop(trace);
    if (closed)
        cells = wrapAcrossStartFinish(cells, trace);
    const auto g = CornerPathGeometry::compute(cells, smoothingWindowCells, medianWindowCells);
    const auto segments = splitOppositeDirections(segment(g), g.curvatures);
    const auto &k = g.curvatures;
    const auto &d = g.distances;
    const int noise = g.noiseLevel;

    // Keep segments long and strong enough, or that continue an accepted neighbour.
    const int count = static_cast<int>(segments.size());
    std::vector<double> lengths(count);
    std::vector<int> apexes(count);
    std::vector<bool> acceptable(count);
    for (int i = 0; i < count; ++i) {
        lengths[i] = d[segments[i].end] - d[segments[i].start];
        apexes[i] = apexIndex(segments[i], k);
        acceptable[i] = lengths[i] >= minCornerLengthMetres && isSignificantCorner(g.speeds[apexes[i]], noise, lengths[i], k[apexes[i]]);
    }
    // Accepts segment i on the strength of a neighbour that turns the same way within the merge
    // gap, judging i by the combined length. The neighbour must have passed by itself, so rescues
    // do not chain.
    auto rescues = [&](int j, int i) {
        if (j < 0 || j >= count || !acceptable[j] || sign(k[apexes[j]]) != sign(k[apexes[i]]))
            return false;
        const auto &e = segments[std::min(i, j)];
        const auto &f = segments[std::max(i, j)];
        if (d[f.start] - d[e.end] >= mergeGapMetres)
            return false;
        return isSignificantCorner(g.speeds[apexes[i]], noise, d[f.end] - d[e.start], k[apexes[i]]);
    };
    std::vector<CornerSegment> kept;
    for (int i = 0; i < count; ++i) {
        if (acceptable[i] || (lengths[i] >= minCornerLengthMetres && (rescues(i - 1, i) || rescues(i + 1, i))))
            kept.push_back(segments[i]);
    }

    std::vector<CornerSegment> merged;
    for (const auto &seg : kept) {
        if (!merged.empty()) {
            auto &prev = merged.back();
            // The apex of the previous segment is found anew each time, since an earlier merge may
            // have extended it.
            if (sign(k[apexIndex(prev, k)]) == sign(k[apexIndex(seg, k)]) && d[seg.start] - d[prev.end] < mergeGapMetres) {
                prev.end = seg.end;
                continue;
            }
        }
        merged.push_back(seg);
    }

    std::vector<CornerSpan> spans;
    for (const auto &seg : merged) {
        // In the extended grid a corner near the line can appear twice. On a 1000 m lap, one from
        // 980 to 1030 also shows up from -20 to 30; only the copy that starts inside the lap is
        // kept.
        if (closed && !(d[seg.start] >= 0 && d[seg.start] < lap))
            continue;
        CornerSpan s;
        s.start = seg.start;
        s.end = seg.end;
        s.apex = apexIndex(seg, k);
        s.entryDistance = d[seg.start];
        s.apexDistance = modLap(d[s.apex], lap);
        s.exitDistance = modLap(d[seg.end], lap);
        // Tested on the unfolded distance, since after folding the crossing could no longer be
        // seen.
        s.wrapsStartFinish = closed && d[seg.end] >= lap;
        s.direction = k[s.apex] > 0 ? CornerDirection::right : CornerDirection::left;
        spans.push_back(s);
    }
    // Drops a shorter find whose apex already lies within a corner that crosses the line, so the
    // same bend is not reported twice.
    if (std::any_of(spans.begin(), spans.end(), [](const CornerSpan &s) { return s.wrapsStartFinish; })) {
        std::vector<CornerSpan> deduplicated;
        for (const auto &s : spans) {
            bool inside = false;
            if (!s.wrapsStartFinish) {
                for (const auto &w : spans) {
                    if (w.wrapsStartFinish && circularlyContains(w.entryDistance, w.exitDistance, s.apexDistance, lap))
                        inside = true;
                }
            }
            if (!inside)
                deduplicated.push_back(s);
        }
        spans = std::move(deduplicated);
    }
    // Folding can move a crossing corner's apex to the start of the lap, so grid order is no
    // longer lap order.
    std::stable_sort(spans.begin(), spans.end(), [](const CornerSpan &a, const CornerSpan &b) { return a.apexDistance < b.apexDistance; });

    const int n = static_cast<int>(spans.size());
    if (n >= 2) {
        int counter = 0;
        for (int i = 0; i < n; ++i) {
            auto &a = spans[i];
            // The modulo pairs the last corner with the first, so a complex may span the line: an
            // exit at 980 and an entry at 5 on a 1000 m lap are 25 m apart.
            auto &b = spans[(i + 1) % n];
            if (a.direction == b.direction || modLap(b.entryDistance - a.exitDistance, lap) >= complexGapMetres)
                continue;
            int number;
            // Reusing a number already given lets a left-right-left sequence share one group.
            if (a.complexGroup)
                number = *a.complexGroup;
            else if (b.complexGroup)
                number = *b.complexGroup;
            else
                number = counter++;
            a.complexGroup = number;
            b.complexGroup = number;
        }
    }

    std::vector<DetectedCorner> corners;
    corners.reserve(spans.size());
    for (const auto &s : spans) {
        DetectedCorner c;
        c.direction = s.direction;
        // Keeps its sign: positive for a right turn, negative for a left.
        c.peakCurvature = k[s.apex];
        c.apexSpeedKph = g.speeds[s.apex];
        c.entryDistance = s.entryDistance;
        c.apexDistance = s.apexDistance;
        c.exitDistance = s.exitDistance;
        c.entry = g.gateAt(s.start);
        c.apex = g.gateAt(s.apex);
        c.exit = g.gateAt(s.end);
        c.complexGroup = s.complexGroup;
        c.wrapsStartFinish = s.wrapsStartFinish;
        corners.push_back(c);
    }
    return {corners, noise};
}

} // namespace quintrel
