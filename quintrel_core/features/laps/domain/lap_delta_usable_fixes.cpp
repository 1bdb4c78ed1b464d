/*
 * Builds a lap's distance-against-time profile from recorded GPS rows. Usable fixes are selected
 * once per sample list and accuracy limit, kept as attachments on the list and shared by its laps.
 * fromGpsSamples picks a limit, finds or interpolates positions at the lap's two edges, adds the
 * fixes between them and sums the distances. Two clocks run side by side: the row's elapsed time
 * orders and locates points, while its playback time supplies the profile's timing.
 */
#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/samples/domain/lower_bound_index.h"
#include "quintrel_core/features/samples/domain/sample_double_column.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// The attachment keys in usableFixesOf and usableRowsOf spell out this number, so the two must
// change together.
constexpr double kPreferredAccuracyMetres = 25.0;
// Lets through any accuracy figure except NaN, which fails the comparison with infinity as well.
constexpr double kUnlimited = std::numeric_limits<double>::infinity();
// Across a longer hole a straight line says too little about where the vehicle was, so no position
// is made up.
constexpr qint64 kLargestInterpolatedGapMs = 30000;

struct SavedLapGpsPoint {
    // Orders the points and is what searches compare with the lap's start and end.
    qint64 elapsedMs = 0;
    // Used for the elapsed times in the profile, and may differ from elapsedMs.
    qint64 playbackMs = 0;
    double latitude = 0;
    double longitude = 0;
};

using SavedPoints = std::vector<SavedLapGpsPoint>;

// A row's position when its fix is usable under the accuracy limit, read straight from the
// table's columns when the list is a table's rows: a row view costs several times the read.
class FixFields {
public:
    // Keeps a reference to the list and bare column pointers, so the object must not outlive the
    // list. Without a table the pointers stay null and reads go through row views.
    explicit FixFields(const GpsSampleList &samples)
        : samples_(samples)
        , table_(gpsSampleTableOf(samples))
    {
        if (!table_)
            return;
        latitude_ = table_->realColumn(GpsRealField::latitude).get();
        longitude_ = table_->realColumn(GpsRealField::longitude).get();
        accuracy_ = table_->realColumn(GpsRealField::horizontalAccuracyMetres).get();
    }

    std::optional<std::pair<double, double>> usablePosition(int row, double limit) const
    {
        if (!table_)
            return usablePositionOf(samples_[row], limit);
        double lat = 0;
        double lng = 0;
        // A table may lack a position column altogether, which counts the same as a row without a
        // position.
        if (!latitude_ || !longitude_ || !latitude_->tryRead(row, lat) || !longitude_->tryRead(row, lng))
            return std::nullopt;
        // A missing accuracy is accepted. The negated comparison is deliberate: NaN compares false
        // with any limit and is thereby rejected, matching usablePositionOf.
        if (double accuracy = 0; accuracy_ && accuracy_->tryRead(row, accuracy) && !(accuracy <= limit))
            return std::nullopt;
        return std::pair(lat, lng);
    }
    qint64 elapsedMs(int row) const { return table_ ? table_->elapsedMsAt(row) : samples_[row].elapsedMs(); }

private:
    static std::optional<std::pair<double, double>> usablePositionOf(const SessionGpsSample &row, double limit)
    {
        const auto lat = row.latitude();
        const auto lng = row.longitude();
        if (!lat || !lng)
            return std::nullopt;
        if (const auto accuracy = row.horizontalAccuracyMetres(); accuracy && (std::isnan(*accuracy) || *accuracy > limit))
            return std::nullopt;
        return std::pair(*lat, *lng);
    }

    const GpsSampleList &samples_;
    const GpsSampleTable *table_;
    const SampleDoubleColumn *latitude_ = nullptr;
    const SampleDoubleColumn *longitude_ = nullptr;
    const SampleDoubleColumn *accuracy_ = nullptr;
};

// Points gathered in row order into travel order: by time, and by row where times are equal.
// Rows only grow, so that is a stable sort by time, which points already in order are spared.
void putInTravelOrder(SavedPoints &points)
{
    const auto earlier = [](const SavedLapGpsPoint &a, const SavedLapGpsPoint &b) { return a.elapsedMs < b.elapsedMs; };
    // Most sessions' fixes already are in travel order.
    if (!std::is_sorted(points.begin(), points.end(), earlier))
        std::stable_sort(points.begin(), points.end(), earlier);
}

// Considers just the rows the playback timeline lists as fixes. fixRows and playbackTimes run in
// parallel, so index i must address both.
SavedPoints usableSamples(const GpsSampleList &samples, double limit)
{
    const auto timeline = gpsFixPlaybackTimeline(samples);
    const FixFields fields(samples);
    SavedPoints points;
    points.reserve(timeline->fixRows().size());
    for (size_t i = 0; i < timeline->fixRows().size(); ++i) {
        const int rowIndex = timeline->fixRows()[i];
        const auto at = fields.usablePosition(rowIndex, limit);
        if (!at)
            continue;
        points.push_back({fields.elapsedMs(rowIndex), timeline->playbackTimes()[i], at->first, at->second});
    }
    putInTravelOrder(points);
    return points;
}

// Considers all rows, including those the timeline does not list as fixes. fromGpsSamples turns to
// it when a lap edge cannot be placed from the fixes alone.
SavedPoints usableRows(const GpsSampleList &samples, double limit)
{
    const auto timeline = gpsFixPlaybackTimeline(samples);
    const FixFields fields(samples);
    SavedPoints points;
    for (int i = 0; i < samples.size(); ++i) {
        const auto at = fields.usablePosition(i, limit);
        if (!at)
            continue;
        points.push_back({fields.elapsedMs(i), timeline->playbackMsForRow(samples, i), at->first, at->second});
    }
    putInTravelOrder(points);
    return points;
}

// The median step between count times in order, timeAt(i) giving the ith: the step a sort of
// the steps puts in the middle. Steps under kCounted ms, nearly all of a session's, are
// counted rather than kept and ranked.
template <typename TimeAt>
std::optional<qint64> medianGapOfOrdered(size_t count, const TimeAt &timeAt)
{
    if (count < 2)
        return std::nullopt;
    constexpr qint64 kCounted = 2048;
    // Zero-based rank among the count - 1 steps; an even number of steps takes the upper of the
    // middle two. Times 0, 100, 200, 1200 have steps 100, 100, 1000 and rank 1, so the median is
    // 100.
    const size_t rank = (count - 1) / 2;
    std::vector<std::uint32_t> counts(kCounted, 0);
    std::vector<qint64> longer;
    for (size_t i = 1; i < count; ++i) {
        // The times must ascend, since a negative step would turn into a huge index when cast
        // below.
        const qint64 gap = timeAt(i) - timeAt(i - 1);
        if (gap < kCounted)
            ++counts[static_cast<size_t>(gap)];
        else
            longer.push_back(gap);
    }
    size_t below = 0;
    // Walks the counts upwards until they cover the rank. In the example above, step 100 raises
    // the total to 2, which exceeds rank 1.
    for (qint64 gap = 0; gap < kCounted; ++gap) {
        below += counts[static_cast<size_t>(gap)];
        if (rank < below)
            return gap;
    }
    // All counted steps are smaller than the kept ones, so subtracting their number turns the rank
    // into an index within the longer steps.
    const auto at = longer.begin() + static_cast<std::ptrdiff_t>(rank - below);
    std::nth_element(longer.begin(), at, longer.end());
    return *at;
}

// Takes the times by value because it may have to sort them.
std::optional<qint64> medianGapOf(std::vector<qint64> times)
{
    if (!std::is_sorted(times.begin(), times.end()))
        std::sort(times.begin(), times.end());
    return medianGapOfOrdered(times.size(), [&](size_t i) { return times[i]; });
}

// The usable fixes of one sample list for one accuracy limit. Lists are immutable, so the
// selection is kept with the list (the attachment dies with it); every lap shares it.
struct UsableGpsFixes {
    int sampleCount = 0;
    // Can come from the session axis' statistics, so it need not equal the size of fixes.
    qint64 usableCount = 0;
    double maxAccuracyMetres = 0;
    std::optional<qint64> medianGapMs;
    SavedPoints fixes;

    qint64 boundarySnapToleranceMs() const
    {
        // How far the nearest fix may lie from a lap edge and still stand for it: two median
        // steps, at most 1.5 s. A 100 ms median gives 200 ms, a 1000 ms median gives 1500. With no
        // median the tolerance is zero.
        if (!medianGapMs)
            return 0;
        return std::clamp<qint64>(2 * *medianGapMs, 0, 1500);
    }
};

struct UsableGpsRows {
    SavedPoints rows;
};

// Any limit other than the preferred one is stored under the unlimited key, so callers must pass
// one of the two constants; a third value would share, or fill, the wrong entry.
std::shared_ptr<const UsableGpsFixes> usableFixesOf(const GpsSampleList &samples, double limit)
{
    const bool preferred = limit == kPreferredAccuracyMetres;
    const std::string_view key = preferred ? "lapDeltaUsableGpsFixes/25" : "lapDeltaUsableGpsFixes/unlimited";
    return samples.attachments().getOrCreate<UsableGpsFixes>(key, [&] {
        auto made = std::make_shared<UsableGpsFixes>();
        made->sampleCount = samples.size();
        made->maxAccuracyMetres = limit;
        made->fixes = usableSamples(samples, limit);
        made->usableCount = static_cast<qint64>(made->fixes.size());
        const GpsSampleTable *table = samples.table();
        std::optional<GpsFixStatistics> fromAxis;
        if (table && table->sessionAxis()) {
            const auto &stats = table->sessionAxis()->fixStatistics();
            const auto it = stats.find(limit);
            if (it != stats.end())
                fromAxis = it->second;
        }
        // Statistics already held for this limit win over figures from this list, and a median
        // missing there is worked out below.
        if (fromAxis) {
            made->usableCount = fromAxis->count;
            made->medianGapMs = fromAxis->medianGapMs;
        }
        // The fixes are in travel order, so their times are in order already.
        if (!made->medianGapMs)
            made->medianGapMs = medianGapOfOrdered(made->fixes.size(), [&](size_t i) { return made->fixes[i].elapsedMs; });
        return std::shared_ptr<const UsableGpsFixes>(std::move(made));
    });
}

// Shares usableFixesOf's rule on limits and its caching, but is built only when a lap edge needs
// it.
std::shared_ptr<const UsableGpsRows> usableRowsOf(const GpsSampleList &samples, double limit)
{
    const std::string_view key = limit == kPreferredAccuracyMetres ? "lapDeltaUsableGpsRows/25"
                                                                   : "lapDeltaUsableGpsRows/unlimited";
    return samples.attachments().getOrCreate<UsableGpsRows>(key, [&] {
        auto made = std::make_shared<UsableGpsRows>();
        made->rows = usableRows(samples, limit);
        return std::shared_ptr<const UsableGpsRows>(std::move(made));
    });
}

// Index of the first point not earlier than t, or the size of the list when all are earlier.
// Requires travel order.
int firstAtOrAfter(const SavedPoints &points, qint64 t)
{
    return lowerBoundIndex(static_cast<int>(points.size()),
                           [&](int i) { return points[static_cast<size_t>(i)].elapsedMs < t; });
}

// Unlike firstAtOrAfter, this passes over points exactly at t.
int firstAfter(const SavedPoints &points, qint64 t)
{
    return lowerBoundIndex(static_cast<int>(points.size()),
                           [&](int i) { return points[static_cast<size_t>(i)].elapsedMs <= t; });
}

SavedLapGpsPoint interpolatePoint(const SavedLapGpsPoint &a, const SavedLapGpsPoint &b, qint64 t)
{
    const qint64 span = b.elapsedMs - a.elapsedMs;
    // Points sharing a time leave nothing to divide by, so the earlier position is kept and
    // stamped with t.
    if (span <= 0) {
        SavedLapGpsPoint p = a;
        p.elapsedMs = t;
        return p;
    }
    // Share of the way from a to b: t = 1025 between 1000 and 1100 gives 0.25. Position and
    // playback time are both moved by that share.
    const double f = static_cast<double>(t - a.elapsedMs) / static_cast<double>(span);
    return {t, a.playbackMs + roundHalfAwayFromZero(static_cast<double>(b.playbackMs - a.playbackMs) * f),
            a.latitude + (b.latitude - a.latitude) * f, a.longitude + (b.longitude - a.longitude) * f};
}

// An exact hit is returned as it is; otherwise both neighbours must exist and lie no more than 30
// s apart. Times before the first or after the last point are not extrapolated.
std::optional<SavedLapGpsPoint> pointAtElapsed(const SavedPoints &points, qint64 t)
{
    const int i = firstAtOrAfter(points, t);
    if (i == static_cast<int>(points.size()))
        return std::nullopt;
    const SavedLapGpsPoint &at = points[static_cast<size_t>(i)];
    if (at.elapsedMs == t)
        return at;
    if (i == 0)
        return std::nullopt;
    const SavedLapGpsPoint &before = points[static_cast<size_t>(i - 1)];
    if (at.elapsedMs - before.elapsedMs <= kLargestInterpolatedGapMs)
        return interpolatePoint(before, at, t);
    return std::nullopt;
}

struct ProfilePoint {
    double latitude;
    double longitude;
    // Time since the lap's start.
    microseconds elapsed;
};

} // namespace

// Gives the fix count and median step for one limit, applying the same usability test as the
// profiles. Times are gathered in row order, so medianGapOf sorts them if needed.
GpsFixStatistics lapDeltaSessionFixes(const GpsSampleList &gpsSamples, double maxAccuracyMetres)
{
    const auto timeline = gpsFixPlaybackTimeline(gpsSamples);
    const FixFields fields(gpsSamples);
    std::vector<qint64> times;
    for (const int rowIndex : timeline->fixRows())
        if (fields.usablePosition(rowIndex, maxAccuracyMetres))
            times.push_back(fields.elapsedMs(rowIndex));
    // Read before the times are moved away.
    const qint64 count = static_cast<qint64>(times.size());
    return GpsFixStatistics{count, medianGapOf(std::move(times))};
}

LapDeltaReferenceLap LapDeltaReferenceLap::fromGpsSamples(const SessionLapSummary &lap, const GpsSampleList &samples)
{
    const qint64 start = lap.startedAtMs;
    const qint64 end = lap.endedAtMs;
    // The lap's own duration, floored at zero, limits the elapsed times of the fixes added in the
    // loop and becomes the end point's time.
    const microseconds cap = milliseconds(std::max<qint64>(lap.durationMs, 0));

    std::shared_ptr<const UsableGpsFixes> u = usableFixesOf(samples, kPreferredAccuracyMetres);
    double limit = kPreferredAccuracyMetres;
    // Fewer than two accurate fixes cannot make a profile, so inaccurate ones are accepted if that
    // yields more. The chosen limit is remembered for the row search below to use too.
    if (u->usableCount < 2) {
        auto v = usableFixesOf(samples, kUnlimited);
        if (v->usableCount > u->usableCount) {
            u = std::move(v);
            limit = kUnlimited;
        }
    }
    const SavedPoints &fixes = u->fixes;
    const qint64 tolerance = u->boundarySnapToleranceMs();

    std::optional<SavedLapGpsPoint> startPoint = pointAtElapsed(fixes, start);
    std::optional<SavedLapGpsPoint> endPoint = pointAtElapsed(fixes, end);
    if (!startPoint || !endPoint) {
        const auto rows = usableRowsOf(samples, limit);
        // Equal sizes mean the full rows add nothing to the fixes, so a second search would fail
        // in the same way.
        if (rows->rows.size() != fixes.size()) {
            if (!startPoint)
                startPoint = pointAtElapsed(rows->rows, start);
            if (!endPoint)
                endPoint = pointAtElapsed(rows->rows, end);
        }
    }

    // The inner fixes lie strictly between start and end, because the edges are added as points of
    // their own. The maximum keeps the range from turning negative when a lap has no length.
    const int innerBegin = firstAfter(fixes, start);
    const int innerEnd = std::max(innerBegin, firstAtOrAfter(fixes, end));
    const bool hasInner = innerEnd > innerBegin;
    // Without an end point, a last inner fix close enough to the end will do: with a 200 ms
    // tolerance, one 150 ms before it counts.
    const bool reachesLapEnd =
        endPoint.has_value() || (hasInner && end - fixes[static_cast<size_t>(innerEnd - 1)].elapsedMs <= tolerance);

    std::vector<ProfilePoint> profile;
    profile.reserve(static_cast<size_t>(innerEnd - innerBegin) + 2);
    microseconds running{0};
    qint64 skipTime = start;
    if (startPoint) {
        profile.push_back({startPoint->latitude, startPoint->longitude, microseconds(0)});
    } else {
        // With neither a start position nor a fix near the start, distances would begin at an
        // unknown place on the lap. The result then has no points and says it does not start at
        // the lap start.
        if (!hasInner || fixes[static_cast<size_t>(innerBegin)].elapsedMs - start > tolerance) {
            LapDeltaReferenceLap empty;
            empty.lapDuration = cap;
            empty.startsAtLapStart = false;
            empty.reachesLapEnd = reachesLapEnd;
            return empty;
        }
        const SavedLapGpsPoint &first = fixes[static_cast<size_t>(innerBegin)];
        // The first fix stands in for the start but keeps its own time: a lap from 60000 ms with
        // playback time 60080 begins at 80 ms. A playback time before the start becomes zero.
        running = milliseconds(std::max<qint64>(first.playbackMs - start, 0));
        profile.push_back({first.latitude, first.longitude, running});
        // Keeps the loop from adding this same fix a second time.
        skipTime = first.elapsedMs;
    }
    for (int i = innerBegin; i < innerEnd; ++i) {
        const SavedLapGpsPoint &fix = fixes[static_cast<size_t>(i)];
        if (fix.elapsedMs <= skipTime)
            continue;
        const microseconds e = milliseconds(fix.playbackMs - start);
        // A playback time that steps back keeps the previous elapsed time, so 5000, 4900, 5100 ms
        // becomes 5000, 5000, 5100. The position is still added, so its distance counts.
        if (e >= running)
            running = std::min(e, cap);
        profile.push_back({fix.latitude, fix.longitude, running});
    }
    // The end point takes the lap's duration itself, so the profile closes on the recorded lap
    // time.
    if (endPoint)
        profile.push_back({endPoint->latitude, endPoint->longitude, cap});

    LapDeltaReferenceLap result;
    result.points.reserve(profile.size());
    double distance = 0;
    for (size_t i = 0; i < profile.size(); ++i) {
        // Distance is the running sum of straight pieces between neighbouring points, starting
        // from zero.
        if (i > 0)
            distance += equirectangularDistanceMetres(profile[i - 1].latitude, profile[i].latitude,
                                                      profile[i - 1].longitude, profile[i].longitude);
        result.points.push_back({distance, profile[i].elapsed, profile[i].latitude, profile[i].longitude});
    }
    result.lapDuration = cap;
    result.startsAtLapStart = true;
    result.reachesLapEnd = reachesLapEnd;
    return result;
}

} // namespace quintrel
