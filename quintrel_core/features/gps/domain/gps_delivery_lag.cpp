#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <optional>

namespace quintrel {
namespace {

constexpr std::string_view kDeliveryLagKey = "gps-delivery-lag";

std::ptrdiff_t percentileRank(const std::vector<qint64> &values, double q)
{
    return static_cast<std::ptrdiff_t>(roundHalfAwayFromZero(static_cast<double>(values.size() - 1) * q));
}

// Values spanning fewer milliseconds than this are ranked by counting them.
constexpr std::uint64_t kCountedSpanMs = 4096;

// The values counted per millisecond from the lowest, where they span few of them, as the lags
// and session starts of a session do: selection would reorder an hour of fixes in several passes,
// and one count answers every rank.
class CountedValues {
public:
    // None where the values spread wider, or there are none.
    static std::optional<CountedValues> of(const std::vector<qint64> &values)
    {
        if (values.empty())
            return std::nullopt;
        const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
        const std::uint64_t span = static_cast<std::uint64_t>(*highest) - static_cast<std::uint64_t>(*lowest);
        if (span >= kCountedSpanMs)
            return std::nullopt;
        CountedValues out(*lowest);
        for (const qint64 v : values)
            ++out.counts_[static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(out.low_)];
        return out;
    }
    // The value at `rank` of the values in order.
    qint64 at(std::ptrdiff_t rank) const
    {
        std::ptrdiff_t below = 0;
        for (std::uint64_t d = 0;; ++d) {
            below += counts_[d];
            if (rank < below)
                return static_cast<qint64>(static_cast<std::uint64_t>(low_) + d);
        }
    }

private:
    explicit CountedValues(qint64 low) : low_(low), counts_(kCountedSpanMs, 0) {}

    qint64 low_;
    std::vector<std::uint32_t> counts_;
};

// The percentiles of values, counted once where they span few milliseconds, else ranked in place:
// the median first, and then the others on the side of it that holds them.
class Percentiles {
public:
    explicit Percentiles(std::vector<qint64> &values) : values_(values), counted_(CountedValues::of(values)) {}

    qint64 median()
    {
        if (counted_)
            return counted_->at(percentileRank(values_, 0.5));
        const auto at = values_.begin() + percentileRank(values_, 0.5);
        std::nth_element(values_.begin(), at, values_.end());
        return *at;
    }
    // After median().
    qint64 beside(double q)
    {
        if (counted_)
            return counted_->at(percentileRank(values_, q));
        const auto pivot = values_.begin() + percentileRank(values_, 0.5);
        const auto at = values_.begin() + percentileRank(values_, q);
        if (at < pivot)
            std::nth_element(values_.begin(), at, pivot);
        else if (at > pivot)
            std::nth_element(pivot + 1, at, values_.end());
        return *at;
    }

private:
    std::vector<qint64> &values_;
    std::optional<CountedValues> counted_;
};

qint64 median(std::vector<qint64> values)
{
    return Percentiles(values).median();
}

qint64 utcWeekStartMs(qint64 ms)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    const QDate day = at.date();
    return QDateTime(day.addDays(-(day.dayOfWeek() % 7)), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
}

// Floor of micros / 1000, so that instants before the epoch round down too.
qint64 floorMillis(qint64 micros)
{
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// The medians of the first and the last tenth of the lags, in fix order.
qint64 driftOf(const std::vector<qint64> &lags)
{
    const size_t k = std::max<size_t>(lags.size() / 10, 1);
    return median(std::vector<qint64>(lags.end() - static_cast<long>(k), lags.end()))
        - median(std::vector<qint64>(lags.begin(), lags.begin() + static_cast<long>(k)));
}

// The fixes with a GPS time of week, in order, handed to take(elapsedMs, weekMs, timestamp) as
// they are read: an hour-long session would otherwise hold (and fault in) a copy of them.
template <typename Take>
void forEachTimedFix(const GpsSampleList &samples, const GpsFixPlaybackTimeline &timeline, Take &&take)
{
    if (const GpsSampleTable *table = samples.table()) {
        if (const auto &weeks = table->intColumn(GpsIntField::gpsWeekTimeMs)) {
            for (const int row : timeline.fixRows()) {
                std::int64_t week;
                if (weeks->tryRead(row, week))
                    take(table->elapsedMsAt(row), week, [&] { return table->timestampAt(row); });
            }
        }
        return;
    }
    for (const int row : timeline.fixRows()) {
        const SessionGpsSample s = samples[row];
        if (const auto week = s.gpsWeekTimeMs())
            take(s.elapsedMs(), *week, [&] { return s.timestamp(); });
    }
}

// Fixes a thread of the passes over them takes at least.
constexpr long long kFixesPerPart = 16384;

// value(elapsedMs, weekMs, timestamp) of each fix with a GPS time of week, in order, into out,
// which is emptied first (its room is reused). On a table, stretches of fixes run on several
// threads, each writing from its own first fix on (a stretch has no more timed fixes than
// fixes), and then close up.
template <typename Value>
void timedFixValues(const GpsSampleList &samples, const GpsFixPlaybackTimeline &timeline, Value &&value,
                    std::vector<qint64> &out)
{
    out.clear();
    const GpsSampleTable *table = samples.table();
    if (!table) {
        forEachTimedFix(samples, timeline, [&](qint64 elapsedMs, qint64 weekMs, const auto &timestamp) {
            out.push_back(value(elapsedMs, weekMs, timestamp));
        });
        return;
    }
    const SampleIntColumn *weeks = table->intColumn(GpsIntField::gpsWeekTimeMs).get();
    if (!weeks)
        return;
    const std::vector<std::int32_t> &rows = timeline.fixRows();
    const int count = static_cast<int>(rows.size());
    out.resize(rows.size());
    const int parts = parallelPartCount(count, kFixesPerPart);
    const auto firstFixOf = [&](int part) { return static_cast<int>(static_cast<long long>(count) * part / parts); };
    std::vector<int> found(static_cast<size_t>(parts), 0);
    runParallelParts(parts, [&](int part) {
        const int first = firstFixOf(part);
        auto at = static_cast<size_t>(first);
        for (int fix = first, end = firstFixOf(part + 1); fix < end; ++fix) {
            const int row = rows[static_cast<size_t>(fix)];
            std::int64_t week;
            if (weeks->tryRead(row, week))
                out[at++] = value(table->elapsedMsAt(row), week, [&] { return table->timestampAt(row); });
        }
        found[static_cast<size_t>(part)] = static_cast<int>(at) - first;
    });
    auto end = out.begin() + found[0];
    for (int part = 1; part < parts; ++part) {
        const auto from = out.begin() + firstFixOf(part);
        end = std::copy(from, from + found[static_cast<size_t>(part)], end);
    }
    out.erase(end, out.end());
}

// How many fixes have a GPS time of week.
int timedFixCount(const GpsSampleList &samples, const GpsFixPlaybackTimeline &timeline)
{
    const GpsSampleTable *table = samples.table();
    if (!table) {
        int fixes = 0;
        forEachTimedFix(samples, timeline, [&](qint64, qint64, const auto &) { ++fixes; });
        return fixes;
    }
    const SampleIntColumn *weeks = table->intColumn(GpsIntField::gpsWeekTimeMs).get();
    if (!weeks)
        return 0;
    const std::vector<std::int32_t> &rows = timeline.fixRows();
    const int count = static_cast<int>(rows.size());
    const int parts = parallelPartCount(count, kFixesPerPart);
    std::vector<int> found(static_cast<size_t>(parts), 0);
    runParallelParts(parts, [&](int part) {
        int timed = 0;
        for (int fix = static_cast<int>(static_cast<long long>(count) * part / parts),
                 end = static_cast<int>(static_cast<long long>(count) * (part + 1) / parts);
             fix < end; ++fix) {
            std::int64_t week;
            timed += weeks->tryRead(rows[static_cast<size_t>(fix)], week) ? 1 : 0;
        }
        found[static_cast<size_t>(part)] = timed;
    });
    return std::accumulate(found.begin(), found.end(), 0);
}

// The fixes' lags into `lags`, which is emptied first (its room is reused).
void lagsFor(const GpsSampleList &samples, const GpsFixPlaybackTimeline &timeline, const GpsTimeCalibration &calibration,
             qint64 base, qint64 weekStart, qint64 offset, std::vector<qint64> &lags)
{
    timedFixValues(
        samples, timeline,
        [&](qint64 elapsedMs, qint64 weekMs, const auto &) {
            const qint64 w = roundHalfAwayFromZero(static_cast<double>(base + elapsedMs + offset - weekStart - weekMs) / kGpsWeekMs);
            const qint64 placed = calibration.startedAtAheadOfUtcMs + (weekStart + w * kGpsWeekMs + weekMs - offset) - base;
            return elapsedMs - placed;
        },
        lags);
}

// The run's remembered lags: sessions load on workers while pages read them on the UI thread.
struct SessionLags {
    std::mutex lock;
    QHash<QString, qint64> lags;
};

SessionLags &sessionLags()
{
    static SessionLags lags;
    return lags;
}

} // namespace

QString gpsDeliveryLagStatusName(GpsDeliveryLagStatus status)
{
    switch (status) {
    case GpsDeliveryLagStatus::applied: return QStringLiteral("applied");
    case GpsDeliveryLagStatus::noCalibration: return QStringLiteral("noCalibration");
    case GpsDeliveryLagStatus::noDeviceClock: return QStringLiteral("noDeviceClock");
    case GpsDeliveryLagStatus::tooFewFixes: return QStringLiteral("tooFewFixes");
    case GpsDeliveryLagStatus::spreadTooWide: return QStringLiteral("spreadTooWide");
    case GpsDeliveryLagStatus::implausible: return QStringLiteral("implausible");
    case GpsDeliveryLagStatus::noDelay: return QStringLiteral("noDelay");
    }
    return {};
}

QString toString(GpsDeliveryLagStatus status)
{
    return QStringLiteral("GpsDeliveryLagStatus.") + gpsDeliveryLagStatusName(status);
}

Json GpsDeliveryLagMeasurement::toLogFields() const
{
    Json fields = Json::object();
    fields["delivery_lag_status"] = toStd(gpsDeliveryLagStatusName(status));
    fields["applied_lag_ms"] = appliedLagMs();
    if (lagMs)
        fields["measured_lag_ms"] = *lagMs;
    if (spreadMs)
        fields["lag_spread_ms"] = *spreadMs;
    if (driftMs)
        fields["lag_drift_ms"] = *driftMs;
    fields["fixes"] = fixes;
    if (calibration) {
        const Json calibrationFields = calibration->toLogFields();
        for (const auto &[key, value] : calibrationFields.items())
            fields[key] = value;
    }
    return fields;
}

GpsDeliveryLagMeasurement measureGpsDeliveryLag(const GpsSampleList &samples, const std::optional<GpsTimeCalibration> &calibration,
                                                std::optional<qint64> sessionStartMs)
{
    // Each fix's session start by its timestamp is kept only while the start is unknown and a
    // calibration asks for it; the lags then take its room.
    const auto timeline = gpsFixPlaybackTimeline(samples);
    std::vector<qint64> starts;
    int fixes = 0;
    if (calibration && !sessionStartMs) {
        timedFixValues(
            samples, *timeline,
            [](qint64 elapsedMs, qint64, const auto &timestamp) { return floorMillis(timestamp().micros) - elapsedMs; },
            starts);
        fixes = static_cast<int>(starts.size());
    } else {
        fixes = timedFixCount(samples, *timeline);
    }
    GpsDeliveryLagMeasurement out;
    out.fixes = fixes;
    if (fixes == 0)
        return out;
    if (!calibration) {
        out.status = GpsDeliveryLagStatus::noCalibration;
        return out;
    }
    out.calibration = calibration;
    if (fixes < 100) {
        out.status = GpsDeliveryLagStatus::tooFewFixes;
        return out;
    }
    const qint64 base = sessionStartMs ? *sessionStartMs : Percentiles(starts).median();
    const qint64 weekStart = utcWeekStartMs(base);
    // The drift reads the lags in fix order; the percentiles then rank them in place.
    std::vector<qint64> lags = std::move(starts);
    lags.reserve(static_cast<size_t>(fixes));
    lagsFor(samples, *timeline, *calibration, base, weekStart, 0, lags);
    qint64 drift = driftOf(lags);
    Percentiles utcRanked(lags);
    Percentiles *ranked = &utcRanked;
    qint64 lag = utcRanked.median();
    std::vector<qint64> gpsLags;
    std::optional<Percentiles> gpsRanked;
    if (std::llabs(lag) > 1500) {
        const qint64 leap = calibration->gpsMinusUtcSeconds.value_or(18) * 1000;
        gpsLags.reserve(static_cast<size_t>(fixes));
        lagsFor(samples, *timeline, *calibration, base, weekStart, leap, gpsLags);
        const qint64 gpsDrift = driftOf(gpsLags);
        const qint64 gpsLag = gpsRanked.emplace(gpsLags).median();
        if (std::llabs(gpsLag) < std::llabs(lag)) {
            ranked = &*gpsRanked;
            lag = gpsLag;
            drift = gpsDrift;
        }
    }
    const qint64 spread = ranked->beside(0.9) - ranked->beside(0.1);
    out.lagMs = lag;
    out.spreadMs = spread;
    out.driftMs = drift;
    if (spread > 60)
        out.status = GpsDeliveryLagStatus::spreadTooWide;
    else if (lag < -calibration->uncertaintyMs || lag > 1500)
        out.status = GpsDeliveryLagStatus::implausible;
    else if (lag > 0)
        out.status = GpsDeliveryLagStatus::applied;
    else
        out.status = GpsDeliveryLagStatus::noDelay;
    return out;
}

GpsSampleList withGpsDeliveryLag(const GpsSampleList &samples, qint64 lagMs)
{
    if (const GpsSampleTable *table = samples.table()) {
        const auto shifted = table->withDeliveryLag(lagMs);
        if (shifted.get() == table)
            return samples;
        auto out = shifted->rows();
        shareGpsFixPlaybackTimeline(samples, out);
        return out;
    }
    bool same = true;
    for (const auto &s : samples)
        same = same && s.deliveryLagMs() == lagMs;
    if (same)
        return samples;
    std::vector<SessionGpsSample> out;
    out.reserve(static_cast<size_t>(samples.size()));
    for (const auto &s : samples)
        out.push_back(s.withDeliveryLag(lagMs));
    return GpsSampleList(std::move(out), samples.keepAlive());
}

qint64 phoneClockLagMsOf(const GpsSampleList &samples)
{
    if (const GpsSampleTable *table = samples.table(); table && !table->rowDeliveryLags())
        return table->tableDeliveryLagMs();
    for (const auto &s : samples)
        if (s.deliveryLagMs() != 0)
            return s.deliveryLagMs();
    return 0;
}

void rememberGpsDeliveryLag(const GpsSampleList &samples, const GpsDeliveryLagMeasurement &measurement)
{
    if (samples.empty())
        return;
    samples.attachments().put(kDeliveryLagKey, std::make_shared<const GpsDeliveryLagMeasurement>(measurement));
}

std::optional<GpsDeliveryLagMeasurement> rememberedGpsDeliveryLag(const GpsSampleList &samples)
{
    if (samples.empty())
        return std::nullopt;
    if (const auto found = samples.attachments().get<GpsDeliveryLagMeasurement>(kDeliveryLagKey))
        return *found;
    return std::nullopt;
}

void rememberSessionPhoneClockLag(const QString &sessionId, qint64 lagMs)
{
    SessionLags &remembered = sessionLags();
    const std::lock_guard guard(remembered.lock);
    remembered.lags.insert(sessionId, lagMs);
}

qint64 sessionPhoneClockLagMs(const QString &sessionId)
{
    SessionLags &remembered = sessionLags();
    const std::lock_guard guard(remembered.lock);
    return remembered.lags.value(sessionId, 0);
}

} // namespace quintrel
