/*
 * Finds the position fixes in a list of GPS samples and gives each one a playback time, which is
 * its receive time unless the GPS clock shows that fixes were delivered in bursts. A build
 * collects the fix rows with their receive and GPS times, tries to rebuild the times from the GPS
 * clock, and falls back to the receive times with a status saying why. Tables that carry a session
 * axis skip this and take fixes and times from the axis. Timelines and per-row times are cached in
 * the list's attachments, so lookups through the free functions share one build. Rows between
 * fixes have their times derived from the neighbouring fixes at lookup.
 */
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/samples/domain/lower_bound_index.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace quintrel {
namespace {

// Smallest gap, in either direction, between a receive step and its GPS step that counts as
// backlog. Steps of 1200 ms received against 1000 ms of GPS time differ by 200 and leave the
// receive times alone.
constexpr qint64 kBacklogMs = 250;
// Rows a thread of the fix search takes at least.
constexpr long long kFixRowsPerPart = 16384;
// The two cache entries of a list have separate keys, since the row times are made from the
// timeline and may be absent while it exists.
constexpr std::string_view kTimelineKey = "gps-fix-playback-timeline";
constexpr std::string_view kRowTimesKey = "gps-row-playback-times";
using RowTimes = std::vector<qint64>;

// Outcome of a repair attempt: times is set only together with the status repaired, and every
// other status leaves it empty so that the caller keeps the receive times.
struct Repair {
    std::optional<std::vector<qint64>> times;
    GpsAxisRepairStatus status;
};

// Reads a list through its table's columns when it is a table's row list.
struct FixSource {
    // Held by reference, so a source must not outlive the list it reads.
    const GpsSampleList &samples;
    const GpsSampleTable *table;

    int size() const { return samples.size(); }
    qint64 elapsedAt(int row) const { return table ? table->elapsedMsAt(row) : samples[row].elapsedMs(); }
    bool positionedAt(int row) const { return table ? table->hasPositionAt(row) : samples[row].hasPosition(); }
    // The optional is dereferenced unchecked, here and for the longitude, so call these only for
    // rows where positionedAt is true.
    double latitudeAt(int row) const { return table ? *table->latitudeAt(row) : *samples[row].latitude(); }
    double longitudeAt(int row) const { return table ? *table->longitudeAt(row) : *samples[row].longitude(); }
    std::optional<bool> freshAt(int row) const { return table ? table->isFreshPositionFixAt(row) : samples[row].isFreshPositionFix(); }
    std::optional<qint64> weekAt(int row) const
    {
        return table ? table->intAt(GpsIntField::gpsWeekTimeMs, row) : samples[row].gpsWeekTimeMs();
    }
};

// Exact comparison with no tolerance: the smallest change in a coordinate counts as movement, and
// a NaN differs even from itself.
bool differs(double a, double b) { return !(a == b); }

// Walks positioned rows in order: a row is a fix when flagged fresh, or, unflagged, when it moved
// from the positioned row before it.
struct FixFinder {
    bool havePrevious = false;
    double previousLat = 0;
    double previousLon = 0;

    // Call once for each positioned row, in row order. The previous position is updated even when
    // the row is no fix, so movement is measured from the last positioned row and not from the
    // last fix. A fresh flag, true or false, overrides the movement test.
    bool isFix(double lat, double lon, std::optional<bool> fresh)
    {
        const bool fix = fresh ? *fresh : (!havePrevious || differs(lat, previousLat) || differs(lon, previousLon));
        havePrevious = true;
        previousLat = lat;
        previousLon = lon;
        return fix;
    }
};

// The step from one GPS time of week to the next, a week's roll-over taken back.
qint64 weekStepMs(qint64 from, qint64 to)
{
    // Only a drop of more than half a week is taken as a roll-over: from 604799000 to 500 the raw
    // step is -604798500, which becomes 1500. A smaller drop stays negative, and the caller
    // rejects it as a clock that does not advance.
    qint64 step = to - from;
    if (step < -kGpsHalfWeekMs)
        step += kGpsWeekMs;
    return step;
}

// Rebuilds the times from the anchor on by adding up GPS steps, then stretches them to the
// received span. Receive times 0, 1000, 3000, 3050 with GPS steps of 1000 deviate by 0, 1000 and
// -950, which is a backlog. The sums are 0, 1000, 2000, 3000; the spans differ by 50, within the
// tolerance of 50.61, and scaling by 3050/3000 gives 0, 1017, 2033, 3050.
Repair clockElapsedFrom(const std::vector<qint64> &elapsed, const std::vector<std::optional<qint64>> &week, int anchor)
{
    const int n = static_cast<int>(elapsed.size());
    // Takes at least three fixes from the anchor on, which is two steps to compare.
    if (n - anchor < 3)
        return {std::nullopt, GpsAxisRepairStatus::tooFewFixes};
    // Can happen on the second attempt, whose anchor is simply the next fix and may carry no GPS
    // time.
    if (!week[static_cast<size_t>(anchor)])
        return {std::nullopt, GpsAxisRepairStatus::noDeviceClock};
    // The clock is checked before any time is kept: most sessions show no backlog, and their
    // fixes would be copied for nothing. Stretches of fixes are checked on several threads; the
    // first fix that fails decides, as in one pass.
    struct Check {
        // The maximum means that this stretch found no failure, so any real index wins the search
        // for the smallest.
        int failedAt = std::numeric_limits<int>::max();
        GpsAxisRepairStatus failure = GpsAxisRepairStatus::noDeviceClock;
        bool backlog = false;
    };
    // The anchor has no step of its own to check, so the work is the fixes after it.
    const int checked = n - anchor - 1;
    const int parts = parallelPartCount(checked, kFixRowsPerPart);
    // One slot per stretch, written only by the thread that runs it, so the results need no lock.
    std::vector<Check> checks(static_cast<size_t>(parts));
    runParallelParts(parts, [&](int part) {
        Check &check = checks[static_cast<size_t>(part)];
        // The product is formed in 64 bits because fix count times part number can exceed an int.
        // Each stretch ends where the next begins, so no fix is missed or checked twice.
        const int from = anchor + 1 + static_cast<int>(static_cast<long long>(checked) * part / parts);
        const int to = anchor + 1 + static_cast<int>(static_cast<long long>(checked) * (part + 1) / parts);
        for (int j = from; j < to; ++j) {
            const auto d = week[static_cast<size_t>(j)];
            const auto previous = week[static_cast<size_t>(j - 1)];
            if (!previous)
                return; // the stretch before this one failed there
            // A missing GPS time gives step 0, so the condition below catches it along with
            // repeated and backward clocks; the status then tells the two cases apart.
            const qint64 step = d ? weekStepMs(*previous, *d) : 0;
            if (!d || step < 1) {
                check.failedAt = j;
                check.failure = d ? GpsAxisRepairStatus::sourceClockNotAdvancing : GpsAxisRepairStatus::noDeviceClock;
                return;
            }
            // Positive when the fix arrived late against the one before it, negative when it
            // caught up, as the later fixes of a burst do. Both directions count as backlog.
            const qint64 deviation = (elapsed[static_cast<size_t>(j)] - elapsed[static_cast<size_t>(j - 1)]) - step;
            if (std::llabs(deviation) >= kBacklogMs)
                check.backlog = true;
        }
    });
    // The lowest failing index gives the status, so the result does not depend on how many threads
    // ran or which finished first.
    const auto failed = std::min_element(checks.begin(), checks.end(),
                                         [](const Check &a, const Check &b) { return a.failedAt < b.failedAt; });
    if (failed->failedAt != std::numeric_limits<int>::max())
        return {std::nullopt, failed->failure};
    // Must come after the failure test: a stretch that stopped early has not looked at all its
    // steps, so its backlog flag would not be conclusive.
    if (std::none_of(checks.begin(), checks.end(), [](const Check &c) { return c.backlog; }))
        return {std::nullopt, GpsAxisRepairStatus::noBacklog};
    // Starts as a copy so that fixes before the anchor, which have no usable GPS time, keep their
    // receive times.
    std::vector<qint64> result = elapsed;
    const qint64 anchorElapsed = elapsed[static_cast<size_t>(anchor)];
    qint64 c = anchorElapsed;
    for (int j = anchor + 1; j < n; ++j) {
        // Both optionals are known to be set and each step to be at least 1, because the check
        // above passed for every fix after the anchor.
        c += weekStepMs(*week[static_cast<size_t>(j - 1)], *week[static_cast<size_t>(j)]);
        result[static_cast<size_t>(j)] = c;
    }
    const qint64 receiveSpan = elapsed.back() - anchorElapsed;
    const qint64 gpsSpan = result.back() - anchorElapsed;
    // The two clocks may disagree by 50 ms plus 0.02 percent of the received span, so one hour
    // allows 50 + 720 = 770 ms. A larger difference means the GPS clock does not describe this
    // recording, and the receive times stay.
    if (std::fabs(static_cast<double>(gpsSpan - receiveSpan)) > 50.0 + 0.0002 * std::fabs(static_cast<double>(receiveSpan)))
        return {std::nullopt, GpsAxisRepairStatus::toleranceExceeded};
    // Scaling removes the remaining drift, so the last fix lands on its own receive time again. A
    // received span of zero or less, possible on an unordered list, is left unscaled.
    if (gpsSpan > 0 && receiveSpan > 0 && gpsSpan != receiveSpan) {
        const double ratio = static_cast<double>(receiveSpan) / static_cast<double>(gpsSpan);
        for (int j = anchor + 1; j < n; ++j) {
            const qint64 scaled = anchorElapsed
                + roundHalfAwayFromZero(ratio * static_cast<double>(result[static_cast<size_t>(j)] - anchorElapsed));
            // The entry before is already scaled here, as the loop runs forward, so the maximum
            // keeps the times from ever stepping back after the anchor.
            result[static_cast<size_t>(j)] = std::max(scaled, result[static_cast<size_t>(j - 1)]);
        }
    }
    // The anchor keeps its receive time, so this compares the receive times of the anchor and the
    // fix just before it; if they run backwards the repair is refused.
    if (anchor > 0 && result[static_cast<size_t>(anchor)] < result[static_cast<size_t>(anchor - 1)])
        return {std::nullopt, GpsAxisRepairStatus::sourceClockNotAdvancing};
    return {std::move(result), GpsAxisRepairStatus::repaired};
}

// Tries the first fix with a GPS time as anchor, then once more from the fix after it, in case
// that first reading is stale. With GPS times 5000, 5000, 6000, 7000 the first attempt fails on a
// step of 0, while the second starts at the repeated 5000 and has three advancing fixes. A repeat
// further on fails both attempts.
Repair clockElapsedFor(const std::vector<qint64> &elapsed, const std::vector<std::optional<qint64>> &week)
{
    const auto first = std::find_if(week.begin(), week.end(), [](const auto &w) { return w.has_value(); });
    if (first == week.end())
        return {std::nullopt, GpsAxisRepairStatus::noDeviceClock};
    const int anchor = static_cast<int>(first - week.begin());
    Repair result = clockElapsedFrom(elapsed, week, anchor);
    if (result.times)
        return result;
    Repair retry = clockElapsedFrom(elapsed, week, anchor + 1);
    // When the second attempt merely ran out of fixes, the first status is the more telling one
    // and is returned instead.
    if (retry.times || retry.status != GpsAxisRepairStatus::tooFewFixes)
        return retry;
    return result;
}

// The position fixes of a table with positions, with their receive and GPS times, found in
// stretches of rows on several threads. Each stretch writes from its own first row on (a
// stretch has no more fixes than rows) and the stretches then close up.
void collectTableFixes(const GpsSampleTable &table, std::vector<std::int32_t> &rows, std::vector<qint64> &elapsed,
                       std::vector<std::optional<qint64>> &week)
{
    // Both position columns are dereferenced unchecked, so the caller has to rule out tables that
    // lack either one, as build does.
    const SampleDoubleColumn &latitudes = *table.realColumn(GpsRealField::latitude);
    const SampleDoubleColumn &longitudes = *table.realColumn(GpsRealField::longitude);
    const SampleBoolColumn *freshFlags = table.freshFixFlags().get();
    const SampleIntColumn *weeks = table.intColumn(GpsIntField::gpsWeekTimeMs).get();
    const int length = table.length();
    // Sized for the case that every row is a fix, so threads can write to their own index ranges
    // without the vectors growing under them.
    rows.resize(static_cast<size_t>(length));
    elapsed.resize(static_cast<size_t>(length));
    week.resize(static_cast<size_t>(length));
    const int parts = parallelPartCount(length, kFixRowsPerPart);
    const auto firstRowOf = [&](int part) { return static_cast<int>(static_cast<long long>(length) * part / parts); };
    std::vector<int> found(static_cast<size_t>(parts), 0);
    runParallelParts(parts, [&](int part) {
        const int first = firstRowOf(part);
        FixFinder fixes;
        // The positioned row before the stretch decides whether its first unflagged row moved.
        for (int row = first - 1; row >= 0 && !fixes.havePrevious; --row)
            fixes.havePrevious = latitudes.tryRead(row, fixes.previousLat) && longitudes.tryRead(row, fixes.previousLon);
        // Writing starts at the stretch's own first row, which keeps the output ranges of the
        // threads apart.
        auto at = static_cast<size_t>(first);
        for (int row = first, end = firstRowOf(part + 1); row < end; ++row) {
            double lat;
            double lon;
            if (!latitudes.tryRead(row, lat) || !longitudes.tryRead(row, lon))
                continue;
            // Stays empty when the table has no flag column, so movement alone decides.
            std::optional<bool> fresh;
            if (freshFlags)
                fresh = (*freshFlags)[row];
            if (!fixes.isFix(lat, lon, fresh))
                continue;
            rows[at] = row;
            std::int64_t value = 0;
            table.elapsedColumn().tryRead(row, value);
            elapsed[at] = value;
            if (weeks && weeks->tryRead(row, value))
                week[at] = value;
            else
                week[at] = std::nullopt;
            ++at;
        }
        found[static_cast<size_t>(part)] = static_cast<int>(at) - first;
    });
    // Closes the gaps in stretch order, which keeps the rows ascending. With 10 rows in two
    // stretches that found 3 and 2 fixes, entries 5 and 6 move to 3 and 4 and the vectors shrink
    // to 5. The target never lies past the source, since no stretch holds more fixes than rows.
    size_t count = static_cast<size_t>(found[0]);
    for (int part = 1; part < parts; ++part) {
        const auto from = static_cast<std::ptrdiff_t>(firstRowOf(part));
        const auto n = static_cast<std::ptrdiff_t>(found[static_cast<size_t>(part)]);
        std::copy(rows.begin() + from, rows.begin() + from + n, rows.begin() + static_cast<std::ptrdiff_t>(count));
        std::copy(elapsed.begin() + from, elapsed.begin() + from + n, elapsed.begin() + static_cast<std::ptrdiff_t>(count));
        std::copy(week.begin() + from, week.begin() + from + n, week.begin() + static_cast<std::ptrdiff_t>(count));
        count += static_cast<size_t>(n);
    }
    rows.resize(count);
    elapsed.resize(count);
    week.resize(count);
}

// Takes fixes, times and status from the axis without any repair of its own. The table is passed
// on so that later lookups for the same list can ask the axis for non-fix rows too.
GpsFixPlaybackTimelinePtr fromSessionAxis(const GpsSampleList &samples, const GpsSampleTable &table)
{
    const GpsSessionAxis &axis = *table.sessionAxis();
    std::vector<std::int32_t> rows;
    std::vector<qint64> times;
    for (int row = 0; row < table.length(); ++row) {
        if (!axis.isFixAt(row))
            continue;
        rows.push_back(row);
        times.push_back(axis.playbackMsAt(row, table.elapsedMsAt(row)));
    }
    return std::make_shared<GpsFixPlaybackTimeline>(samples.identity(), std::move(rows), std::move(times),
                                                    axis.repairStatus(), &table);
}

} // namespace

// The fix rows must be ascending with one playback time each, because lookups search the rows and
// use the position found as index into the times. The table is kept as a plain pointer, so it must
// outlive the timeline; null means the times did not come from an axis.
GpsFixPlaybackTimeline::GpsFixPlaybackTimeline(const void *samplesIdentity, std::vector<std::int32_t> fixRows,
                                               std::vector<qint64> playbackTimes, GpsAxisRepairStatus status,
                                               const GpsSampleTable *axisTable)
    : samplesIdentity_(samplesIdentity), fixRows_(std::move(fixRows)), playbackTimes_(std::move(playbackTimes)),
      status_(status), axisTable_(axisTable)
{
}

GpsFixPlaybackTimelinePtr GpsFixPlaybackTimeline::build(const GpsSampleList &samples)
{
    // The table decides the route: a session axis answers directly, plain columns are scanned on
    // several threads, and a list without a table is read sample by sample.
    const GpsSampleTable *table = samples.table();
    if (table && table->sessionAxis())
        return fromSessionAxis(samples, *table);
    const FixSource source{samples, table};
    std::vector<std::int32_t> rows;
    std::vector<qint64> elapsed;
    std::vector<std::optional<qint64>> week;
    // Without both coordinates no row can be a fix, so the timeline is empty; this also guards the
    // column access in collectTableFixes.
    if (table && (!table->realColumn(GpsRealField::latitude) || !table->realColumn(GpsRealField::longitude)))
        return std::make_shared<GpsFixPlaybackTimeline>(samples.identity(), std::move(rows), std::vector<qint64>{},
                                                        GpsAxisRepairStatus::tooFewFixes, nullptr);
    if (table) {
        collectTableFixes(*table, rows, elapsed, week);
    } else {
        rows.reserve(static_cast<size_t>(source.size()));
        elapsed.reserve(static_cast<size_t>(source.size()));
        week.reserve(static_cast<size_t>(source.size()));
        FixFinder fixes;
        for (int row = 0; row < source.size(); ++row) {
            if (!source.positionedAt(row))
                continue;
            if (!fixes.isFix(source.latitudeAt(row), source.longitudeAt(row), source.freshAt(row)))
                continue;
            rows.push_back(row);
            elapsed.push_back(source.elapsedAt(row));
            week.push_back(source.weekAt(row));
        }
    }
    if (rows.empty())
        return std::make_shared<GpsFixPlaybackTimeline>(samples.identity(), std::move(rows), std::vector<qint64>{},
                                                        GpsAxisRepairStatus::tooFewFixes, nullptr);
    Repair repair = clockElapsedFor(elapsed, week);
    // The receive times are moved out only when the repair gave none, so exactly one of the two
    // vectors supplies the times, and either has one entry per fix row.
    std::vector<qint64> times = repair.times ? std::move(*repair.times) : std::move(elapsed);
    return std::make_shared<GpsFixPlaybackTimeline>(samples.identity(), std::move(rows), std::move(times), repair.status,
                                                    nullptr);
}

TimedPositionFix GpsFixPlaybackTimeline::fixAtForTesting(const GpsSampleList &samples, int i) const
{
    // The index counts fixes, not rows, so it is checked against the fix count.
    checkRowIndex(i, fixCount());
    const int row = fixRows_[static_cast<size_t>(i)];
    return {samples[row], row, playbackTimes_[static_cast<size_t>(i)]};
}

qint64 GpsFixPlaybackTimeline::playbackMsForRow(const GpsSampleList &samples, int row) const
{
    // The axis speaks only for the list the timeline was built from; any other list is answered
    // from its own elapsed times and the stored fixes.
    if (axisTable_ && samples.identity() == samplesIdentity_)
        return axisTable_->sessionAxis()->playbackMsAt(row, axisTable_->elapsedMsAt(row));
    const GpsSampleTable *table = samples.table();
    const qint64 e = table ? table->elapsedMsAt(row) : samples[row].elapsedMs();
    // Without a repair the fixes play at their receive times, so the elapsed time is already the
    // answer for every row.
    if (status_ != GpsAxisRepairStatus::repaired)
        return e;
    const int count = fixCount();
    // Finds the first fix at or after the row. With fixes at rows 10 and 20 playing at 1000 and
    // 2000, row 15 lies between them: an elapsed time of 2400 is held to 2000, 900 is raised to
    // 1000, and 1500 stays.
    const int p = lowerBoundIndex(count, [&](int i) { return fixRows_[static_cast<size_t>(i)] < row; });
    if (p < count && fixRows_[static_cast<size_t>(p)] == row)
        return playbackTimes_[static_cast<size_t>(p)];
    // Rows before the first fix have no lower neighbour and keep their elapsed time; a timeline
    // without fixes ends here as well.
    if (p == 0)
        return e;
    // After the last fix there is only a lower bound, so a row may not play before that fix.
    if (p == count)
        return std::max(e, playbackTimes_.back());
    // Fixes before the repair anchor keep their receive times, so on an unordered list the
    // bounds can cross; the lower one wins then.
    const qint64 lo = playbackTimes_[static_cast<size_t>(p - 1)];
    const qint64 hi = playbackTimes_[static_cast<size_t>(p)];
    return std::max(lo, std::min(e, hi));
}

// Has to give the same times as playbackMsForRow, so a change to the holding rule belongs in both.
std::vector<qint64> GpsFixPlaybackTimeline::playbackMsForRows(const GpsSampleList &samples) const
{
    const int count = samples.size();
    std::vector<qint64> out(static_cast<size_t>(count));
    if (axisTable_ && samples.identity() == samplesIdentity_) {
        const GpsSessionAxis &axis = *axisTable_->sessionAxis();
        for (int row = 0; row < count; ++row)
            out[static_cast<size_t>(row)] = axis.playbackMsAt(row, axisTable_->elapsedMsAt(row));
        return out;
    }
    if (const GpsSampleTable *table = samples.table()) {
        for (int row = 0; row < count; ++row)
            out[static_cast<size_t>(row)] = table->elapsedMsAt(row);
    } else {
        for (int row = 0; row < count; ++row)
            out[static_cast<size_t>(row)] = samples[row].elapsedMs();
    }
    if (status_ != GpsAxisRepairStatus::repaired)
        return out;
    // The fixes are in row order, so the first one at or after a row only moves on as the rows do.
    const int fixes = fixCount();
    // Never reset between rows, which makes the whole pass linear in rows plus fixes instead of
    // one search per row.
    int p = 0;
    for (int row = 0; row < count; ++row) {
        while (p < fixes && fixRows_[static_cast<size_t>(p)] < row)
            ++p;
        // Holds the row's elapsed time until one of the branches replaces it; rows before the
        // first fix match none of them and keep it.
        qint64 &t = out[static_cast<size_t>(row)];
        if (p < fixes && fixRows_[static_cast<size_t>(p)] == row)
            t = playbackTimes_[static_cast<size_t>(p)];
        else if (p == fixes && p > 0)
            t = std::max(t, playbackTimes_.back());
        else if (p > 0)
            t = std::max(playbackTimes_[static_cast<size_t>(p - 1)], std::min(t, playbackTimes_[static_cast<size_t>(p)]));
    }
    return out;
}

GpsFixPlaybackTimelinePtr gpsFixPlaybackTimeline(const GpsSampleList &samples)
{
    return samples.attachments().getOrCreate<GpsFixPlaybackTimeline>(
        kTimelineKey, [&] { return GpsFixPlaybackTimeline::build(samples); });
}

// Copies nothing that has not been built yet, and builds nothing itself. Tables with a session
// axis are left out because their timelines depend on the list's identity and on the table
// pointer; without an axis neither is consulted, so a shared timeline answers for both lists.
void shareGpsFixPlaybackTimeline(const GpsSampleList &from, const GpsSampleList &to)
{
    const GpsSampleTable *a = from.table();
    const GpsSampleTable *b = to.table();
    if (!a || !b || a == b || a->sessionAxis() || b->sessionAxis() || a->length() != b->length())
        return;
    // Compares which column objects the tables hold, not their values, so it costs the same for
    // any length. Equal elapsed times stored in two separate columns do not count as the same.
    const bool sameFixes = &a->elapsedColumn() == &b->elapsedColumn()
        && a->realColumn(GpsRealField::latitude) == b->realColumn(GpsRealField::latitude)
        && a->realColumn(GpsRealField::longitude) == b->realColumn(GpsRealField::longitude)
        && a->freshFixFlags() == b->freshFixFlags()
        && a->intColumn(GpsIntField::gpsWeekTimeMs) == b->intColumn(GpsIntField::gpsWeekTimeMs);
    if (!sameFixes)
        return;
    if (auto timeline = from.attachments().get<GpsFixPlaybackTimeline>(kTimelineKey))
        to.attachments().getOrCreate<GpsFixPlaybackTimeline>(kTimelineKey, [&] { return std::move(timeline); });
    if (auto times = from.attachments().get<RowTimes>(kRowTimesKey))
        to.attachments().getOrCreate<RowTimes>(kRowTimesKey, [&] { return std::move(times); });
}

std::shared_ptr<const std::vector<qint64>> gpsRowPlaybackTimes(const GpsSampleList &samples)
{
    // The callback asks the same attachments for the timeline under its own key, so getOrCreate
    // has to allow a nested call while it is creating an entry.
    return samples.attachments().getOrCreate<RowTimes>(kRowTimesKey, [&] {
        return std::make_shared<const RowTimes>(gpsFixPlaybackTimeline(samples)->playbackMsForRows(samples));
    });
}

// The first call for a list pays for building the timeline; later ones only look the row up.
qint64 routeRowPlaybackMs(const GpsSampleList &samples, int row)
{
    return gpsFixPlaybackTimeline(samples)->playbackMsForRow(samples, row);
}

// Answers for a single row without building a timeline. The rule must stay in step with FixFinder,
// or this would disagree with the fixes a timeline lists.
bool isPositionFixRow(const GpsSampleList &samples, int row)
{
    const GpsSampleTable *table = samples.table();
    if (table && table->sessionAxis())
        return table->sessionAxis()->isFixAt(row);
    const FixSource source{samples, table};
    checkRowIndex(row, source.size());
    if (!source.positionedAt(row))
        return false;
    if (const auto fresh = source.freshAt(row))
        return *fresh;
    // Goes back to the nearest positioned row, whether or not that one was a fix, skipping rows
    // without a position. A long run of such rows makes the call slow.
    for (int earlier = row - 1; earlier >= 0; --earlier) {
        if (!source.positionedAt(earlier))
            continue;
        return differs(source.latitudeAt(row), source.latitudeAt(earlier))
            || differs(source.longitudeAt(row), source.longitudeAt(earlier));
    }
    return true;
}

GpsSampleList gpsSamplesInPlaybackOrder(const GpsSampleList &samples)
{
    const int n = samples.size();
    // The sort keys are read once up front, so comparisons do not have to fetch samples again.
    std::vector<qint64> elapsed(static_cast<size_t>(n));
    std::vector<std::optional<qint64>> week(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const SessionGpsSample s = samples[i];
        elapsed[static_cast<size_t>(i)] = s.elapsedMs();
        week[static_cast<size_t>(i)] = s.gpsWeekTimeMs();
    }
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const auto ua = static_cast<size_t>(a), ub = static_cast<size_t>(b);
        if (elapsed[ua] != elapsed[ub])
            return elapsed[ua] < elapsed[ub];
        // GPS times decide only between rows with the same elapsed time. At elapsed 500, rows with
        // GPS times 9000, none and 8000 come out as 8000, 9000, none.
        if (week[ua] && week[ub]) {
            if (*week[ua] != *week[ub])
                return *week[ua] < *week[ub];
        } else if (week[ua].has_value() != week[ub].has_value()) {
            return week[ua].has_value();
        }
        // The index settles full ties, which makes the order repeatable although std::sort is not
        // stable.
        return a < b;
    });
    std::vector<SessionGpsSample> sorted;
    sorted.reserve(static_cast<size_t>(n));
    for (int i : order)
        sorted.push_back(samples[i]);
    // The new list receives the source's keepAlive along with the sorted samples, so whatever that
    // holds stays alive as long as the new list keeps it.
    return GpsSampleList(std::move(sorted), samples.keepAlive());
}

} // namespace quintrel
