#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"

#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quintrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr qint64 kMaxStepMs = 10'000;
constexpr double kMaxResampleGapMs = 1000;
// Rows a thread of the speed shift takes at least.
constexpr long long kShiftRowsPerPart = 8192;
constexpr long long kWorkingRowsPerPart = 32768;
constexpr long long kPositionSpeedsPerPart = 8192;
constexpr long long kMeasuredFixesPerPart = 16384;
constexpr std::string_view kAlignmentKey = "gps-speed-alignment";
constexpr std::string_view kWorkingTimesKey = "gps-working-times";
using WorkingTimes = std::vector<double>;

// The step from one GPS time of week to the next: a week's roll-over is taken back, and a step
// back or a long gap counts as the longest step.
qint64 workingStepMs(qint64 from, qint64 to)
{
    qint64 step = to - from;
    if (step < -kGpsHalfWeekMs)
        step += kGpsWeekMs;
    if (step < 0 || step > kMaxStepMs)
        step = kMaxStepMs;
    return step;
}

// Working times add whole milliseconds, which doubles hold exactly far beyond any session, so
// stretches of rows sum their own steps on several threads and then add those before them.
std::vector<double> workingTimesMs(const GpsSampleList &rows)
{
    std::vector<double> out(static_cast<size_t>(rows.size()), kNaN);
    const GpsSampleTable *table = rows.table();
    if (!table) {
        std::optional<qint64> last;
        double running = 0;
        for (int i = 0; i < rows.size(); ++i) {
            const std::optional<qint64> week = rows[i].gpsWeekTimeMs();
            if (!week)
                continue;
            if (last)
                running += static_cast<double>(workingStepMs(*last, *week));
            last = week;
            out[static_cast<size_t>(i)] = running;
        }
        return out;
    }
    const SampleIntColumn *weeks = table->intColumn(GpsIntField::gpsWeekTimeMs).get();
    if (!weeks)
        return out;
    const int length = rows.size();
    const int parts = parallelPartCount(length, kWorkingRowsPerPart);
    const auto firstRowOf = [&](int part) { return static_cast<int>(static_cast<long long>(length) * part / parts); };
    std::vector<qint64> sums(static_cast<size_t>(parts), 0);
    runParallelParts(parts, [&](int part) {
        const int first = firstRowOf(part);
        std::int64_t last = 0;
        bool hasLast = false;
        for (int row = first - 1; row >= 0 && !hasLast; --row)
            hasLast = weeks->tryRead(row, last);
        qint64 running = 0;
        for (int row = first, end = firstRowOf(part + 1); row < end; ++row) {
            std::int64_t week;
            if (!weeks->tryRead(row, week))
                continue;
            if (hasLast)
                running += workingStepMs(last, week);
            last = week;
            hasLast = true;
            out[static_cast<size_t>(row)] = static_cast<double>(running);
        }
        sums[static_cast<size_t>(part)] = running;
    });
    if (parts > 1) {
        std::vector<qint64> before(static_cast<size_t>(parts), 0);
        for (int part = 1; part < parts; ++part)
            before[static_cast<size_t>(part)] = before[static_cast<size_t>(part - 1)] + sums[static_cast<size_t>(part - 1)];
        runParallelParts(parts - 1, [&](int part) {
            const auto offset = static_cast<double>(before[static_cast<size_t>(part + 1)]);
            for (int row = firstRowOf(part + 1), end = firstRowOf(part + 2); row < end; ++row)
                out[static_cast<size_t>(row)] += offset;
        });
    }
    return out;
}

// The rows' working times: the ones the speed shift left with the table it made, whose week
// times are its source's, or made afresh.
std::shared_ptr<const WorkingTimes> workingTimesOf(const GpsSampleList &rows)
{
    if (!rows.empty())
        if (auto kept = rows.attachments().get<WorkingTimes>(kWorkingTimesKey))
            return kept;
    return std::make_shared<const WorkingTimes>(workingTimesMs(rows));
}

// A lag that varies along the session, read at non-decreasing times.
class LagOverTime {
public:
    LagOverTime(const GpsSpeedLagMeasurement &m) : overall_(m.lagMs.value_or(0))
    {
        const size_t n = m.windowLags.size();
        for (const auto &w : m.windowLags)
            centres_.push_back(w.centreMs);
        for (size_t i = 0; i < n; ++i) {
            double lag = m.windowLags[i].lagMs;
            if (n >= 3) {
                double a = m.windowLags[i == 0 ? i : i - 1].lagMs, b = lag, c = m.windowLags[i + 1 == n ? i : i + 1].lagMs;
                lag = std::max(std::min(a, b), std::min(std::max(a, b), c));
            }
            lags_.push_back(std::max(lag, 0.0));
        }
    }

    // Whether x + at(x) grows with x: between centres the lag never falls by half the time
    // gone by, so on working times, whole milliseconds apart, the rounding of at() cannot turn
    // a later time's target back.
    bool targetsGrow() const
    {
        for (size_t i = 1; i < centres_.size(); ++i) {
            const double span = centres_[i] - centres_[i - 1];
            if (!(span > 0) || !(lags_[i] - lags_[i - 1] >= -0.5 * span))
                return false;
        }
        return true;
    }

    double at(double x)
    {
        const size_t n = centres_.size();
        if (n == 0)
            return overall_;
        if (x <= centres_.front())
            return lags_.front();
        if (x >= centres_.back())
            return lags_.back();
        while (cursor_ + 2 < n && centres_[cursor_ + 1] <= x)
            ++cursor_;
        const double span = centres_[cursor_ + 1] - centres_[cursor_];
        if (!(span > 0))
            return lags_[cursor_ + 1];
        const double u = std::clamp((x - centres_[cursor_]) / span, 0.0, 1.0);
        return lags_[cursor_] + (lags_[cursor_ + 1] - lags_[cursor_]) * u;
    }

private:
    double overall_;
    std::vector<double> centres_, lags_;
    size_t cursor_ = 0;
};

// The rows a shift reads (a working time and a value) and the pair around each target time,
// found in order and read from the source as the shift goes: an hour-long session would
// otherwise copy them (and fault the copies in) once more. Row holds row, t and the values;
// readRow(i, row) fills the values and answers whether row i has them.
template <typename Row, typename ReadRow>
class ShiftPair {
public:
    ShiftPair(const std::vector<double> &working, ReadRow readRow) : working_(working), readRow_(readRow) {}

    // Row i when it has a working time and a value.
    bool rowAt(int i, Row &out) const
    {
        const double t = working_[static_cast<size_t>(i)];
        if (std::isnan(t) || !readRow_(i, out))
            return false;
        out.row = i;
        out.t = t;
        return true;
    }
    // rowAt for rows in order from the shift's current row on: the pair found last already
    // read the row after it and passed over the rows between, which are not read again.
    bool nextRowAt(int i, Row &out) const
    {
        if (hasAfter_ && i <= after_.row && i > before_.row) {
            if (i < after_.row)
                return false;
            out = after_;
            return true;
        }
        return rowAt(i, out);
    }
    // The first such row at or after `from`.
    bool find(int from, Row &out) const
    {
        for (int i = from; i < static_cast<int>(working_.size()); ++i)
            if (rowAt(i, out))
                return true;
        return false;
    }
    // Moves to the last row, from k on, whose time is at or before target, and the next row.
    void seek(const Row &k, double target)
    {
        if (before_.row < k.row) {
            before_ = k;
            hasAfter_ = find(k.row + 1, after_);
        }
        while (hasAfter_ && after_.t <= target) {
            before_ = after_;
            hasAfter_ = find(before_.row + 1, after_);
        }
    }
    // Whether the target lies between two rows close enough to interpolate between.
    bool interpolates() const { return hasAfter_ && !(after_.t - before_.t > kMaxResampleGapMs); }
    const Row &before() const { return before_; }
    const Row &after() const { return after_; }

private:
    const std::vector<double> &working_;
    ReadRow readRow_;
    Row before_{}, after_{};
    bool hasAfter_ = false;
};

struct SpeedRow {
    int row = -1;
    double t = 0;
    double speed = 0;
    // NaN when the row has none (or holds NaN).
    double heading = kNaN;
    bool hasHeading = false;
};

// The speed and heading a run of rows takes, each row's from the unshifted rows from it on,
// with the smallest and largest lag it applied. A run that does not start the rows starts
// where the rows before it left the pair: carriedTarget is the largest target they sought.
template <typename ReadRow>
class SpeedShift {
public:
    SpeedShift(const std::vector<double> &working, ReadRow readRow, const GpsSpeedLagMeasurement &measurement,
               double carriedTarget)
        : pair_(working, readRow), lag_(measurement), carriedTarget_(carriedTarget)
    {
    }

    // Row i when it is shifted; rows are asked in order.
    bool rowAt(int i, SpeedRow &out) const { return pair_.nextRowAt(i, out); }

    void shift(const SpeedRow &k, double &speed, double &heading)
    {
        ++shiftedRows;
        const double l = lag_.at(k.t);
        smallest = std::min(smallest, l);
        largest = std::max(largest, l);
        const double target = k.t + l;
        if (!started_) {
            // Times only grow, so seeking the largest earlier target first leaves the pair
            // where seeking every earlier one in turn would.
            pair_.seek(k, carriedTarget_);
            started_ = true;
        }
        pair_.seek(k, target);
        const SpeedRow &c = pair_.before();
        if (!pair_.interpolates()) {
            speed = c.speed;
            heading = c.heading;
            return;
        }
        const SpeedRow &d = pair_.after();
        const double u = (target - c.t) / (d.t - c.t);
        speed = c.speed + (d.speed - c.speed) * u;
        heading = kNaN;
        if (!std::isnan(c.heading) && !std::isnan(d.heading)) {
            heading = remainderOfTurn(c.heading + wrapSignedDegrees(d.heading - c.heading) * u);
            if (heading < 0)
                heading += 360;
        }
    }

    double smallest = std::numeric_limits<double>::infinity();
    double largest = 0;
    int shiftedRows = 0;

private:
    ShiftPair<SpeedRow, ReadRow> pair_;
    LagOverTime lag_;
    double carriedTarget_;
    bool started_ = false;
};

struct AccelerationRow {
    int row = -1;
    double t = 0;
    double value = 0;
};

} // namespace

QString gpsSpeedLagStatusName(GpsSpeedLagStatus status)
{
    switch (status) {
    case GpsSpeedLagStatus::measured: return QStringLiteral("measured");
    case GpsSpeedLagStatus::noDeviceClock: return QStringLiteral("noDeviceClock");
    case GpsSpeedLagStatus::tooFewFixes: return QStringLiteral("tooFewFixes");
    case GpsSpeedLagStatus::fixRateTooLow: return QStringLiteral("fixRateTooLow");
    case GpsSpeedLagStatus::tooLittleDriving: return QStringLiteral("tooLittleDriving");
    }
    return {};
}

QString gpsSpeedAlignmentOutcomeName(GpsSpeedAlignmentOutcome outcome)
{
    switch (outcome) {
    case GpsSpeedAlignmentOutcome::applied: return QStringLiteral("applied");
    case GpsSpeedAlignmentOutcome::notMeasured: return QStringLiteral("notMeasured");
    case GpsSpeedAlignmentOutcome::lagTooSmall: return QStringLiteral("lagTooSmall");
    }
    return {};
}

QString toString(GpsSpeedLagStatus status) { return QStringLiteral("GpsSpeedLagStatus.") + gpsSpeedLagStatusName(status); }
QString toString(GpsSpeedAlignmentOutcome outcome)
{
    return QStringLiteral("GpsSpeedAlignmentOutcome.") + gpsSpeedAlignmentOutcomeName(outcome);
}

Json GpsSpeedAlignmentReport::toLogFields() const
{
    Json fields = Json::object();
    // An absent measurement is left out, never written as null.
    auto put = [&fields](const char *key, const std::optional<double> &v) {
        if (v)
            fields[key] = fixedDoubleText(*v, 0);
    };
    fields["outcome"] = toStd(gpsSpeedAlignmentOutcomeName(outcome));
    fields["measurement"] = toStd(gpsSpeedLagStatusName(measurement.status));
    put("lag_ms", measurement.lagMs);
    fields["applied_shift_ms"] = appliedShiftMs;
    fields["applied_shift_min_ms"] = minimumShiftMs;
    fields["applied_shift_max_ms"] = maximumShiftMs;
    fields["windows"] = measurement.windows;
    put("window_min_ms", measurement.windowMinimumMs);
    put("window_max_ms", measurement.windowMaximumMs);
    put("window_spread_ms", measurement.windowSpreadMs);
    put("fix_interval_ms", measurement.fixIntervalMs);
    fields["shifted_rows"] = shiftedRows;
    return fields;
}

std::optional<GpsSpeedMovedNotice> GpsSpeedAlignmentReport::memberNotice() const
{
    if (outcome != GpsSpeedAlignmentOutcome::applied)
        return std::nullopt;
    return GpsSpeedMovedNotice{minimumShiftMs, maximumShiftMs};
}

namespace {

// Reads the fixes' positions and reported speeds, from the table's columns where there is a table.
class FixReader {
public:
    explicit FixReader(const GpsSampleList &rows) : rows_(rows), table_(rows.table())
    {
        if (table_) {
            latitudes_ = table_->realColumn(GpsRealField::latitude).get();
            longitudes_ = table_->realColumn(GpsRealField::longitude).get();
            speeds_ = table_->realColumn(GpsRealField::speedKph).get();
        }
    }

    bool position(int row, double &lat, double &lon) const
    {
        if (table_)
            return latitudes_ && longitudes_ && latitudes_->tryRead(row, lat) && longitudes_->tryRead(row, lon);
        const SessionGpsSample s = rows_[row];
        const auto la = s.latitude(), lo = s.longitude();
        lat = la.value_or(0);
        lon = lo.value_or(0);
        return la && lo;
    }
    // Whether the row has a position and a speed, without decoding them.
    bool hasPositionAndSpeed(int row) const
    {
        if (table_)
            return latitudes_ && longitudes_ && speeds_ && latitudes_->hasValueAt(row) && longitudes_->hasValueAt(row) &&
                   speeds_->hasValueAt(row);
        double la, lo, v;
        return position(row, la, lo) && speed(row, v);
    }
    bool speed(int row, double &v) const
    {
        if (table_)
            return speeds_ && speeds_->tryRead(row, v);
        const auto value = rows_[row].speedKph();
        v = value.value_or(0);
        return value.has_value();
    }

private:
    const GpsSampleList &rows_;
    const GpsSampleTable *table_;
    const SampleDoubleColumn *latitudes_ = nullptr, *longitudes_ = nullptr, *speeds_ = nullptr;
};

// The measured fixes: rows with a working time later than the previous fix's, a position and a
// speed. The estimate reads their times and values from the rows as it goes instead of from
// whole copies, which an hour-long session would fault in page by page.
struct MeasuredFixes {
    const std::vector<double> &working;
    const FixReader &reader;
    std::vector<int> rows;

    double timeAt(std::size_t k) const { return working[static_cast<size_t>(rows[k])]; }
};

// The fixes' reported speeds.
class ReportedSpeeds final : public SignalSamples {
public:
    explicit ReportedSpeeds(const MeasuredFixes &fixes) : fixes_(fixes) {}

    std::size_t size() const override { return fixes_.rows.size(); }
    void read(std::size_t first, std::size_t count, double *times, double *values) const override
    {
        for (std::size_t k = 0; k < count; ++k) {
            times[k] = fixes_.timeAt(first + k);
            if (values)
                fixes_.reader.speed(fixes_.rows[first + k], values[k]);
        }
    }

private:
    const MeasuredFixes &fixes_;
};

// The speeds the positions h fixes either side of each listed fix give, worked out for stretches
// of the fixes on several threads: each is its own two positions, whoever works it out.
class PositionSpeeds final : public SignalSamples {
public:
    PositionSpeeds(const MeasuredFixes &fixes, int h, std::vector<int> centres)
        : fixes_(fixes), centres_(std::move(centres)), speeds_(centres_.size())
    {
        const auto count = static_cast<long long>(centres_.size());
        const int parts = parallelPartCount(count, kPositionSpeedsPerPart);
        runParallelParts(parts, [&](int part) {
            Positions positions(fixes);
            for (auto k = static_cast<std::size_t>(count * part / parts), end = static_cast<std::size_t>(count * (part + 1) / parts);
                 k < end; ++k) {
                const auto j = static_cast<std::size_t>(centres_[k]);
                const std::size_t a = j - static_cast<std::size_t>(h), b = j + static_cast<std::size_t>(h);
                const Position &pa = positions.of(a);
                const Position &pb = positions.of(b);
                const double dt = fixes_.timeAt(b) - fixes_.timeAt(a);
                speeds_[k] = haversineMetres(pa.lat, pa.lon, pa.cosLat, pb.lat, pb.lon, pb.cosLat) / (dt / 1000.0) * 3.6;
            }
        });
    }

    std::size_t size() const override { return centres_.size(); }
    void read(std::size_t first, std::size_t count, double *times, double *values) const override
    {
        for (std::size_t k = 0; k < count; ++k)
            times[k] = fixes_.timeAt(static_cast<std::size_t>(centres_[first + k]));
        if (values)
            std::copy_n(speeds_.begin() + static_cast<std::ptrdiff_t>(first), count, values);
    }

private:
    struct Position {
        std::size_t fix = SIZE_MAX;
        double lat = 0, lon = 0, cosLat = 0;
    };
    // Fix f's position and latitude cosine: each fix ends one pair and starts another 2h centres
    // later, so the last few are kept by fix.
    class Positions {
    public:
        explicit Positions(const MeasuredFixes &fixes) : fixes_(fixes) {}
        const Position &of(std::size_t f)
        {
            Position &p = recent_[f % recent_.size()];
            if (p.fix != f) {
                p.fix = f;
                fixes_.reader.position(fixes_.rows[f], p.lat, p.lon);
                p.cosLat = latitudeCosine(p.lat);
            }
            return p;
        }

    private:
        const MeasuredFixes &fixes_;
        std::array<Position, 256> recent_{};
    };

    const MeasuredFixes &fixes_;
    std::vector<int> centres_;
    std::vector<double> speeds_;
};

// The median of the intervals between the fixes: the value a full sort puts in the middle. Working
// times are whole milliseconds, so short intervals are counted rather than kept and sorted.
double medianFixInterval(const MeasuredFixes &fixes)
{
    constexpr int kCounted = 2048;
    const std::size_t intervals = fixes.rows.size() - 1;
    const std::size_t rank = intervals / 2;
    // Stretches of the intervals are counted on several threads, and their counts added up.
    const int parts = parallelPartCount(static_cast<long long>(intervals), kMeasuredFixesPerPart);
    const auto firstIntervalOf = [&](int part) { return 1 + intervals * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts); };
    struct Tally {
        std::vector<std::uint32_t> counts = std::vector<std::uint32_t>(kCounted, 0);
        std::size_t counted = 0;
        bool wholeMs = true;
    };
    std::vector<Tally> tallies(static_cast<size_t>(parts));
    runParallelParts(parts, [&](int part) {
        Tally &tally = tallies[static_cast<size_t>(part)];
        for (std::size_t i = firstIntervalOf(part), end = firstIntervalOf(part + 1); i < end; ++i) {
            const double d = fixes.timeAt(i) - fixes.timeAt(i - 1);
            if (d >= 0 && d < kCounted && d == std::floor(d)) {
                ++tally.counts[static_cast<std::size_t>(d)];
                ++tally.counted;
            } else if (!(d >= kCounted)) {
                tally.wholeMs = false;
            }
        }
    });
    std::vector<std::uint32_t> &counts = tallies.front().counts;
    std::size_t counted = 0;
    bool wholeMs = true;
    for (const Tally &tally : tallies) {
        if (&tally != &tallies.front())
            for (int d = 0; d < kCounted; ++d)
                counts[static_cast<std::size_t>(d)] += tally.counts[static_cast<std::size_t>(d)];
        counted += tally.counted;
        wholeMs = wholeMs && tally.wholeMs;
    }
    if (wholeMs && rank < counted) {
        std::size_t below = 0;
        for (int d = 0;; ++d) {
            below += counts[static_cast<std::size_t>(d)];
            if (rank < below)
                return d;
        }
    }
    // The rest ranked among themselves: the longer intervals, or every one where some is not whole.
    std::vector<double> rest;
    for (std::size_t i = 1; i <= intervals; ++i) {
        const double d = fixes.timeAt(i) - fixes.timeAt(i - 1);
        if (!wholeMs || d >= kCounted)
            rest.push_back(d);
    }
    const auto at = rest.begin() + static_cast<std::ptrdiff_t>(wholeMs ? rank - counted : rank);
    std::nth_element(rest.begin(), at, rest.end());
    return *at;
}

// The measurement over the rows' working times.
GpsSpeedLagMeasurement measureGpsSpeedLag(const GpsSampleList &rows, const std::vector<double> &working)
{
    const bool hadClock = std::any_of(working.begin(), working.end(), [](double t) { return !std::isnan(t); });
    const auto timeline = gpsFixPlaybackTimeline(rows);
    const FixReader reader(rows);
    MeasuredFixes fixes{working, reader, {}};
    // A fix is measured when it has a working time, a position and a speed, and its time is later
    // than the measured fix before it. Working times never go back, so that fix's time is that
    // of the last such candidate, which stretches of fixes worked on several threads look back for.
    const std::vector<std::int32_t> &fixRows = timeline->fixRows();
    const auto candidate = [&](std::size_t fix) {
        const int row = fixRows[fix];
        return !std::isnan(working[static_cast<size_t>(row)]) && reader.hasPositionAndSpeed(row);
    };
    const auto fixCount = static_cast<long long>(fixRows.size());
    const int parts = parallelPartCount(fixCount, kMeasuredFixesPerPart);
    const auto firstFixOf = [&](int part) { return static_cast<std::size_t>(fixCount * part / parts); };
    fixes.rows.resize(fixRows.size());
    std::vector<std::size_t> found(static_cast<size_t>(parts), 0);
    runParallelParts(parts, [&](int part) {
        const std::size_t first = firstFixOf(part);
        bool hasLast = false;
        double last = 0;
        for (std::size_t fix = first; fix-- > 0 && !hasLast;) {
            if (candidate(fix)) {
                hasLast = true;
                last = working[static_cast<size_t>(fixRows[fix])];
            }
        }
        std::size_t at = first;
        for (std::size_t fix = first, end = firstFixOf(part + 1); fix < end; ++fix) {
            if (!candidate(fix))
                continue;
            const int row = fixRows[fix];
            const double w = working[static_cast<size_t>(row)];
            if (hasLast && w <= last)
                continue;
            fixes.rows[at++] = row;
            hasLast = true;
            last = w;
        }
        found[static_cast<size_t>(part)] = at - first;
    });
    auto measuredEnd = fixes.rows.begin() + static_cast<std::ptrdiff_t>(found[0]);
    for (int part = 1; part < parts; ++part) {
        const auto from = fixes.rows.begin() + static_cast<std::ptrdiff_t>(firstFixOf(part));
        measuredEnd = std::copy(from, from + static_cast<std::ptrdiff_t>(found[static_cast<size_t>(part)]), measuredEnd);
    }
    fixes.rows.erase(measuredEnd, fixes.rows.end());
    GpsSpeedLagMeasurement out;
    if (fixes.rows.empty()) {
        out.status = hadClock ? GpsSpeedLagStatus::tooFewFixes : GpsSpeedLagStatus::noDeviceClock;
        return out;
    }
    const int n = static_cast<int>(fixes.rows.size());
    if (n < 200) {
        out.status = GpsSpeedLagStatus::tooFewFixes;
        return out;
    }
    const double interval = medianFixInterval(fixes);
    out.fixIntervalMs = interval;
    if (interval > 110) {
        out.status = GpsSpeedLagStatus::fixRateTooLow;
        return out;
    }
    const int h = std::max<int>(1, static_cast<int>(roundHalfAwayFromZero(80.0 / interval)));
    // The centres of stretches of the fixes are found on several threads and then joined in order.
    const int firstCentre = h, centreEnd = std::max(n - h, h);
    const int centreParts = parallelPartCount(centreEnd - firstCentre, kMeasuredFixesPerPart);
    const auto firstCentreOf = [&](int part) {
        return firstCentre + static_cast<int>(static_cast<long long>(centreEnd - firstCentre) * part / centreParts);
    };
    std::vector<std::vector<int>> partCentres(static_cast<size_t>(centreParts));
    runParallelParts(centreParts, [&](int part) {
        std::vector<int> &found = partCentres[static_cast<size_t>(part)];
        const int from = firstCentreOf(part), to = firstCentreOf(part + 1);
        found.reserve(static_cast<size_t>(to - from));
        for (int j = from; j < to; ++j) {
            const double dt = fixes.timeAt(static_cast<size_t>(j + h)) - fixes.timeAt(static_cast<size_t>(j - h));
            if (dt <= 0 || dt > 3.0 * h * interval)
                continue;
            found.push_back(j);
        }
    });
    std::vector<int> centres;
    if (centreParts == 1) {
        centres = std::move(partCentres.front());
    } else {
        centres.reserve(static_cast<size_t>(centreEnd - firstCentre));
        for (const auto &found : partCentres)
            centres.insert(centres.end(), found.begin(), found.end());
    }
    const auto estimate = estimateSignalLag(PositionSpeeds(fixes, h, std::move(centres)), ReportedSpeeds(fixes));
    out.windows = estimate.windows;
    if (estimate.status != SignalLagStatus::measured) {
        out.status = GpsSpeedLagStatus::tooLittleDriving;
        return out;
    }
    out.status = GpsSpeedLagStatus::measured;
    out.lagMs = estimate.lagMs;
    out.windowMinimumMs = estimate.minWindowLagMs;
    out.windowMaximumMs = estimate.maxWindowLagMs;
    out.windowSpreadMs = estimate.windowLagSpreadMs;
    out.windowLags = estimate.windowLags;
    return out;
}

} // namespace

GpsSpeedLagMeasurement measureGpsSpeedLag(const GpsSampleList &rows)
{
    return measureGpsSpeedLag(rows, workingTimesMs(rows));
}

GpsSpeedAlignment alignGpsSpeedToPosition(const GpsSampleList &rows, std::optional<GpsSpeedLagMeasurement> measurement)
{
    const auto workingTimes = workingTimesOf(rows);
    const WorkingTimes &working = *workingTimes;
    GpsSpeedAlignmentReport report;
    report.measurement = measurement ? std::move(*measurement) : measureGpsSpeedLag(rows, working);
    if (!report.measurement.lagMs) {
        report.outcome = GpsSpeedAlignmentOutcome::notMeasured;
        return {rows, report};
    }
    const qint64 shift = roundHalfAwayFromZero(*report.measurement.lagMs);
    if (shift < 15) {
        report.outcome = GpsSpeedAlignmentOutcome::lagTooSmall;
        return {rows, report};
    }

    const GpsSampleTable *source = rows.table();
    // The table's columns, looked up once; null without a table or where it has no such column.
    const SampleDoubleColumn *speedColumn = source ? source->realColumn(GpsRealField::speedKph).get() : nullptr;
    const SampleDoubleColumn *headingColumn = source ? source->realColumn(GpsRealField::headingDegrees).get() : nullptr;
    // Reads a real field straight from the table's column where there is one; inline, since the
    // shift reads two fields of each row.
    const auto read = [source, &rows](const SampleDoubleColumn *column, GpsRealField field, int row,
                                      double &out) __attribute__((always_inline)) {
        if (source)
            return column && column->tryRead(row, out);
        const auto v = rows[row].real(field);
        out = v.value_or(0);
        return v.has_value();
    };
    // A row with a working time and a speed is shifted; its heading is NaN when it has none.
    const auto readSpeedRow = [&](int row, SpeedRow &out) __attribute__((always_inline)) {
        if (!read(speedColumn, GpsRealField::speedKph, row, out.speed))
            return false;
        out.hasHeading = read(headingColumn, GpsRealField::headingDegrees, row, out.heading);
        if (!out.hasHeading)
            out.heading = kNaN;
        return true;
    };
    using Shift = SpeedShift<decltype(readSpeedRow)>;
    double smallest = std::numeric_limits<double>::infinity(), largest = 0;
    int shiftedRows = 0;
    const auto tally = [&](const Shift &part) {
        smallest = std::min(smallest, part.smallest);
        largest = std::max(largest, part.largest);
        shiftedRows += part.shiftedRows;
    };

    GpsSampleList out = rows;
    if (const GpsSampleTable *table = rows.table()) {
        const int length = table->length();
        // Stretches of rows shift on several threads. A stretch starts where the rows before it
        // left the pair: past the rows whose time is at or before the largest target before it,
        // which a first pass finds. Where targets only grow, its own first target lies past
        // them, and the pass is spared.
        const int parts = parallelPartCount(length, kShiftRowsPerPart);
        const auto firstRowOf = [&](int part) { return static_cast<int>(static_cast<long long>(length) * part / parts); };
        std::vector<double> largestTargets(static_cast<size_t>(parts), -std::numeric_limits<double>::infinity());
        if (parts > 1 && !LagOverTime(report.measurement).targetsGrow()) {
            runParallelParts(parts - 1, [&](int part) {
                LagOverTime partLag(report.measurement);
                double top = -std::numeric_limits<double>::infinity();
                for (int row = firstRowOf(part), end = firstRowOf(part + 1); row < end; ++row) {
                    const double t = working[static_cast<size_t>(row)];
                    double speed;
                    if (std::isnan(t) || !read(speedColumn, GpsRealField::speedKph, row, speed))
                        continue;
                    top = std::max(top, t + partLag.at(t));
                }
                largestTargets[static_cast<size_t>(part)] = top;
            });
            for (size_t part = 1; part < largestTargets.size(); ++part)
                largestTargets[part] = std::max(largestTargets[part], largestTargets[part - 1]);
        }
        // Every row's value and whether it has one, each row set by its stretch.
        std::unique_ptr<double[]> speedValues(new double[static_cast<size_t>(length)]);
        std::unique_ptr<double[]> headingValues(new double[static_cast<size_t>(length)]);
        std::unique_ptr<std::uint8_t[]> hasSpeed(new std::uint8_t[static_cast<size_t>(length)]);
        std::unique_ptr<std::uint8_t[]> hasHeading(new std::uint8_t[static_cast<size_t>(length)]);
        std::vector<std::optional<Shift>> shifts(static_cast<size_t>(parts));
        // The two columns build in the same run, after the stretches: each takes a stretch's
        // values in row order as soon as that stretch has shifted, while later ones still shift.
        // Parts are taken in order, so every stretch has a thread by the time a column waits.
        std::vector<std::atomic<bool>> stretchShifted(static_cast<size_t>(parts));
        std::atomic<bool> stretchFailed{false};
        SampleDoubleColumnPtr speeds, headings;
        const auto buildColumn = [&](int column) {
            SampleDoubleColumnBuilder builder(length);
            const double *values = (column == 0 ? speedValues : headingValues).get();
            const std::uint8_t *has = (column == 0 ? hasSpeed : hasHeading).get();
            for (int part = 0; part < parts; ++part) {
                stretchShifted[static_cast<size_t>(part)].wait(false);
                if (stretchFailed.load())
                    return;
                for (int row = firstRowOf(part), end = firstRowOf(part + 1); row < end; ++row) {
                    if (has[row])
                        builder.addValue(values[row]);
                    else
                        builder.addNull();
                }
            }
            (column == 0 ? speeds : headings) = builder.build();
        };
        runParallelParts(parts + 2, [&](int part) {
            if (part >= parts) {
                buildColumn(part - parts);
                return;
            }
            // Set however the stretch ends, so that a column never waits for a failed one.
            struct ShiftedMark {
                std::atomic<bool> &shifted;
                std::atomic<bool> &failed;
                bool done = false;
                ~ShiftedMark()
                {
                    if (!done)
                        failed.store(true);
                    shifted.store(true);
                    shifted.notify_all();
                }
            } mark{stretchShifted[static_cast<size_t>(part)], stretchFailed};
            const double carried = part > 0 ? largestTargets[static_cast<size_t>(part - 1)] : -std::numeric_limits<double>::infinity();
            Shift &partShift = shifts[static_cast<size_t>(part)].emplace(working, readSpeedRow, report.measurement, carried);
            for (int row = firstRowOf(part), end = firstRowOf(part + 1); row < end; ++row) {
                const auto at = static_cast<size_t>(row);
                SpeedRow k;
                double speed = 0, heading = 0;
                if (partShift.rowAt(row, k)) {
                    partShift.shift(k, speed, heading);
                    speedValues[at] = speed;
                    hasSpeed[at] = 1;
                    headingValues[at] = std::isnan(heading) ? k.heading : heading;
                    hasHeading[at] = k.hasHeading;
                    continue;
                }
                hasSpeed[at] = read(speedColumn, GpsRealField::speedKph, row, speed);
                speedValues[at] = speed;
                hasHeading[at] = read(headingColumn, GpsRealField::headingDegrees, row, heading);
                headingValues[at] = heading;
            }
            mark.done = true;
        }, parts > 1);
        for (const auto &part : shifts)
            tally(*part);
        out = table->withVelocity(std::move(headings), std::move(speeds))->rows();
        shareGpsFixPlaybackTimeline(rows, out);
        // The acceleration shift that follows reads the same week times.
        if (!out.empty() && out.table()->intColumn(GpsIntField::gpsWeekTimeMs) == table->intColumn(GpsIntField::gpsWeekTimeMs))
            out.attachments().put(kWorkingTimesKey, workingTimes);
    } else {
        Shift whole(working, readSpeedRow, report.measurement, -std::numeric_limits<double>::infinity());
        std::vector<SessionGpsSample> copy = rows.toVector();
        for (int i = 0; i < rows.size(); ++i) {
            SpeedRow k;
            if (!whole.rowAt(i, k))
                continue;
            double speed, heading;
            whole.shift(k, speed, heading);
            auto &row = copy[static_cast<size_t>(i)];
            const auto own = row.headingDegrees();
            row = row.withVelocity(!std::isnan(heading) && own ? std::optional(heading) : own, speed);
        }
        tally(whole);
        out = GpsSampleList(std::move(copy), rows.keepAlive());
    }
    report.outcome = GpsSpeedAlignmentOutcome::applied;
    report.appliedShiftMs = shift;
    report.minimumShiftMs = shiftedRows > 0 ? roundHalfAwayFromZero(smallest) : shift;
    report.maximumShiftMs = shiftedRows > 0 ? roundHalfAwayFromZero(largest) : shift;
    report.shiftedRows = shiftedRows;
    return {out, report};
}

GpsSampleList alignGpsAccelerationToEpoch(const GpsSampleList &rows, qint64 lagMs)
{
    if (lagMs <= 0)
        return rows;
    const auto workingTimes = workingTimesOf(rows);
    const WorkingTimes &working = *workingTimes;
    const GpsSampleTable *source = rows.table();
    const SampleDoubleColumn *column =
        source ? source->realColumn(GpsRealField::accelerationXMetresPerSecondSquared).get() : nullptr;
    if (source && !column)
        return rows;
    const auto readRow = [column, &rows](int row, AccelerationRow &out) __attribute__((always_inline)) {
        if (column)
            return column->tryRead(row, out.value);
        const auto v = rows[row].accelerationXMetresPerSecondSquared();
        out.value = v.value_or(0);
        return v.has_value();
    };
    using Pair = ShiftPair<AccelerationRow, decltype(readRow)>;
    Pair pair(working, readRow);
    AccelerationRow first;
    if (!pair.find(0, first))
        return rows;
    // The acceleration row k takes; the rows read are the unshifted ones from k on.
    const auto shifted = [&](Pair &from, const AccelerationRow &k) {
        const double target = k.t + static_cast<double>(lagMs);
        from.seek(k, target);
        const AccelerationRow &c = from.before();
        if (!from.interpolates())
            return c.value;
        const AccelerationRow &d = from.after();
        return c.value + (d.value - c.value) * (target - c.t) / (d.t - c.t);
    };
    if (const GpsSampleTable *table = rows.table()) {
        const int length = table->length();
        // Stretches of rows shift on several threads, each with a search of its own. The lag
        // is the same for every row and working times never go back, so the targets only grow:
        // a stretch's first target lies past the rows before it, and a search started there
        // finds the pair one search over all the rows would.
        const int parts = parallelPartCount(length, kShiftRowsPerPart);
        const auto firstRowOf = [&](int part) { return static_cast<int>(static_cast<long long>(length) * part / parts); };
        std::unique_ptr<double[]> values(new double[static_cast<size_t>(length)]);
        std::unique_ptr<std::uint8_t[]> has(new std::uint8_t[static_cast<size_t>(length)]);
        runParallelParts(parts, [&](int part) {
            Pair partPair(working, readRow);
            for (int row = firstRowOf(part), end = firstRowOf(part + 1); row < end; ++row) {
                const auto at = static_cast<size_t>(row);
                AccelerationRow k;
                if (partPair.nextRowAt(row, k)) {
                    values[at] = shifted(partPair, k);
                    has[at] = 1;
                } else {
                    has[at] = column->tryRead(row, values[at]);
                }
            }
        });
        SampleDoubleColumnBuilder longitudinal(length);
        for (int row = 0; row < length; ++row) {
            if (has[static_cast<size_t>(row)])
                longitudinal.addValue(values[static_cast<size_t>(row)]);
            else
                longitudinal.addNull();
        }
        auto out = table->withDerivedAcceleration(table->accelerationYColumn(), longitudinal.build())->rows();
        shareGpsFixPlaybackTimeline(rows, out);
        return out;
    }
    std::vector<SessionGpsSample> copy = rows.toVector();
    for (int i = 0; i < rows.size(); ++i) {
        AccelerationRow k;
        if (!pair.nextRowAt(i, k))
            continue;
        auto &row = copy[static_cast<size_t>(i)];
        row = row.withDerivedAcceleration(row.accelerationYMetresPerSecondSquared(), shifted(pair, k));
    }
    return GpsSampleList(std::move(copy), rows.keepAlive());
}

void rememberGpsSpeedAlignment(const GpsSampleList &rows, const GpsSpeedAlignmentReport &report)
{
    if (rows.empty())
        return;
    rows.attachments().put(kAlignmentKey, std::make_shared<const GpsSpeedAlignmentReport>(report));
}

std::optional<GpsSpeedAlignmentReport> gpsSpeedAlignmentOf(const GpsSampleList &rows)
{
    if (rows.empty())
        return std::nullopt;
    if (const auto found = rows.attachments().get<GpsSpeedAlignmentReport>(kAlignmentKey))
        return *found;
    return std::nullopt;
}

} // namespace quintrel
