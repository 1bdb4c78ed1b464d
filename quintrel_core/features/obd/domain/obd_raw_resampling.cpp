/*
 * Rebuilds the sample rows on a 50 ms grid, taking channel values from the raw records instead of
 * the sparser recorded rows. Each channel with readings becomes a timeline that interpolates
 * between near readings and goes silent in long gaps. The main loop walks the recorded rows in
 * time order and emits grid rows up to the next one, each a copy of its recorded row with the
 * timeline values laid over it. Cursors remember their position between queries, so this forward
 * walk avoids repeated searching.
 */
#include "quintrel_core/features/obd/domain/obd_raw_resampling.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <numeric>

namespace quintrel {
namespace {

constexpr qint64 kGridMs = 50;
// How long a reading or record still counts after its time when nothing near enough follows it.
constexpr qint64 kHoldMs = 1000;
// Recorded rows at most this far apart have the whole stretch between them filled with grid rows.
constexpr qint64 kDenseMs = 1000;

// Forward-moving count of times at or before a query; searches only when a query goes back.
class TimeCursor {
public:
    explicit TimeCursor(const std::vector<qint64> &times) : times_(&times) {}

    // Needs ascending times. For times 0, 100, 200 a query at 150 answers 2, so the latest time at
    // or before it has index 1. A query that goes back resets the position by binary search, after
    // which the loop has nothing to advance.
    int countAtOrBefore(qint64 t)
    {
        const auto &times = *times_;
        if (t < last_)
            position_ = static_cast<int>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
        while (position_ < static_cast<int>(times.size()) && times[static_cast<size_t>(position_)] <= t)
            ++position_;
        last_ = t;
        return position_;
    }

private:
    const std::vector<qint64> *times_;
    int position_ = 0;
    qint64 last_ = std::numeric_limits<qint64>::min();
};

class ChannelTimeline {
public:
    // cursor_ points at the member times_, which is declared first and so already filled. A copy's
    // cursor would point into the source object, hence the deleted copy constructor and the
    // unique_ptr handling.
    ChannelTimeline(std::vector<qint64> times, std::vector<double> values, bool stepped)
        : times_(std::move(times)), values_(std::move(values)), cursor_(times_), stepped_(stepped)
    {
        std::vector<qint64> gaps;
        for (size_t i = 1; i < times_.size(); ++i)
            if (times_[i] - times_[i - 1] > 0)
                gaps.push_back(times_[i] - times_[i - 1]);
        // The gap limit is three times the median gap, kept within 1 to 60 seconds: a median of
        // 500 ms gives 1500, one of 100 ms gives 1000. With fewer than five gaps the median says
        // little, and the default of 1000 stays.
        if (gaps.size() >= 5) {
            std::sort(gaps.begin(), gaps.end());
            gapLimitMs_ = std::clamp<qint64>(3 * gaps[gaps.size() / 2], 1000, 60000);
        }
    }
    ChannelTimeline(const ChannelTimeline &) = delete;

    qint64 gapLimitMs() const { return gapLimitMs_; }

    std::optional<double> valueAt(qint64 t)
    {
        const int k = cursor_.countAtOrBefore(t);
        if (k == 0)
            return std::nullopt;
        const auto p = static_cast<size_t>(k - 1);
        if (t == times_[p])
            return values_[p];
        // After the last reading, or inside a gap above the limit, the reading is held for kHoldMs
        // and then there is no value. Interpolating here would invent a slope across a pause in
        // the data.
        if (p + 1 == times_.size() || times_[p + 1] - times_[p] > gapLimitMs_) {
            if (t - times_[p] <= kHoldMs)
                return values_[p];
            return std::nullopt;
        }
        if (stepped_)
            return values_[p];
        // Readings of 10 at 1000 ms and 20 at 1200 ms give 12.5 at 1050 ms. The divisor is never
        // zero because timelineOf merges readings of equal time.
        return values_[p] + (values_[p + 1] - values_[p]) * static_cast<double>(t - times_[p])
            / static_cast<double>(times_[p + 1] - times_[p]);
    }

private:
    std::vector<qint64> times_;
    std::vector<double> values_;
    TimeCursor cursor_;
    bool stepped_;
    qint64 gapLimitMs_ = 1000;
};

struct RecordOrder {
    bool inOrder = true;
    std::vector<qint64> times;  // elapsed time of the i-th record in time order
    std::vector<int> rank;      // position in time order of each record (only when reordered)
};

// Sorts the records by elapsed time only if some record steps back. For elapsed times 200, 300,
// 100 the order is 2, 0, 1 and the ranks are 1, 2, 0.
RecordOrder recordOrderOf(const ObdRawRecordTable &raw)
{
    const int n = raw.length();
    RecordOrder out;
    for (int i = 1; i < n && out.inOrder; ++i)
        out.inOrder = raw.elapsedMsAt(i) >= raw.elapsedMsAt(i - 1);
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    if (!out.inOrder) {
        // Stable, so records of equal time keep their recorded order and timelineOf can let the
        // later one win.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return raw.elapsedMsAt(a) < raw.elapsedMsAt(b); });
        out.rank.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            out.rank[static_cast<size_t>(order[static_cast<size_t>(i)])] = i;
    }
    out.times.reserve(static_cast<size_t>(n));
    for (int i : order)
        out.times.push_back(raw.elapsedMsAt(i));
    return out;
}

std::unique_ptr<ChannelTimeline> timelineOf(const ObdRawRecordTable &raw, const RecordOrder &order,
                                            const ObdRawChannelReadings &readings, bool stepped)
{
    std::vector<int> visit(static_cast<size_t>(readings.count));
    std::iota(visit.begin(), visit.end(), 0);
    // rank is empty when the records are in order, and the ascending record indices are then
    // already in time order.
    if (!order.inOrder)
        std::sort(visit.begin(), visit.end(), [&](int a, int b) {
            return order.rank[static_cast<size_t>(readings.recordAt(a))] < order.rank[static_cast<size_t>(readings.recordAt(b))];
        });
    std::vector<qint64> times;
    std::vector<double> values;
    times.reserve(visit.size());
    values.reserve(visit.size());
    for (int i : visit) {
        const qint64 t = raw.elapsedMsAt(readings.recordAt(i));
        const double v = readings.valueAt(i);
        // Of several readings at one instant the last one wins.
        if (!times.empty() && times.back() == t) {
            values.back() = v;
            continue;
        }
        times.push_back(t);
        values.push_back(v);
    }
    return std::make_unique<ChannelTimeline>(std::move(times), std::move(values), stepped);
}

// Used for the integer fields, where an interpolated value can have a fraction; no value stays no
// value.
std::optional<qint64> rounded(std::optional<double> v)
{
    return v ? std::optional<qint64>(roundHalfAwayFromZero(*v)) : std::nullopt;
}

using CanonicalValues = std::array<std::optional<double>, kCanonicalVehicleChannelCount>;
using PolledValues = std::array<std::optional<double>, kPolledVehicleChannelCount>;

// Starts from a copy of s, so fields not set here keep what the recorded row held. A channel
// without a value at t also falls back to the recorded field, rather than leaving it empty.
TelemetrySampleRecord rowAt(qint64 t, const TelemetrySampleRecord &s, bool sIsGap, const CanonicalValues &values,
                            const PolledValues &polled, bool anyValue)
{
    using C = CanonicalVehicleChannel;
    auto value = [&](C c) { return values[static_cast<size_t>(c)]; };
    auto real = [&](C c, const std::optional<double> &own) { return value(c) ? value(c) : own; };
    auto integer = [&](C c, const std::optional<qint64> &own) { return value(c) ? rounded(value(c)) : own; };
    auto polledValue = [&](PolledVehicleChannel c, const std::optional<double> &own) {
        const auto &v = polled[static_cast<size_t>(c)];
        return v ? v : own;
    };
    TelemetrySampleRecord out = s;
    out.elapsedMs = t;
    // Moves the wall-clock time by the same distance as the elapsed time: t = 1050 against a row
    // at 1020 adds 30000 µs.
    out.timestamp = s.timestamp.plusMicros((t - s.elapsedMs) * 1000);
    out.speedKph = integer(C::speedKph, s.speedKph);
    out.rpm = integer(C::rpm, s.rpm);
    out.throttlePositionPercent = real(C::throttlePercent, s.throttlePositionPercent);
    out.acceleratorPedalPositionPercent = real(C::acceleratorPedalPercent, s.acceleratorPedalPositionPercent);
    out.relativeThrottlePositionPercent = polledValue(PolledVehicleChannel::relativeThrottlePercent, s.relativeThrottlePositionPercent);
    out.brakePositionPercent = real(C::brakePercent, s.brakePositionPercent);
    out.coolantTemperatureCelsius = integer(C::coolantTemperatureCelsius, s.coolantTemperatureCelsius);
    out.batteryVoltage = real(C::batteryVoltage, s.batteryVoltage);
    out.engineLoadPercent = real(C::engineLoadPercent, s.engineLoadPercent);
    out.intakeAirTemperatureCelsius = integer(C::intakeAirTemperatureCelsius, s.intakeAirTemperatureCelsius);
    out.ambientAirTemperatureCelsius = integer(C::ambientAirTemperatureCelsius, s.ambientAirTemperatureCelsius);
    out.oilTemperatureCelsius = integer(C::oilTemperatureCelsius, s.oilTemperatureCelsius);
    out.fuelLevelPercent = real(C::fuelLevelPercent, s.fuelLevelPercent);
    out.manifoldAbsolutePressureKpa = integer(C::manifoldAbsolutePressureKpa, s.manifoldAbsolutePressureKpa);
    // The relative pressure is resampled only where the recorded row reported one itself.
    if (s.reportedManifoldRelativePressureKpa)
        out.reportedManifoldRelativePressureKpa = real(C::manifoldRelativePressureKpa, s.reportedManifoldRelativePressureKpa);
    out.barometricPressureKpa = real(C::barometricPressureKpa, s.barometricPressureKpa);
    out.massAirFlowGramsPerSecond = polledValue(PolledVehicleChannel::massAirFlowGramsPerSecond, s.massAirFlowGramsPerSecond);
    out.timingAdvanceDegrees = polledValue(PolledVehicleChannel::timingAdvanceDegrees, s.timingAdvanceDegrees);
    out.tyrePressureFlKpa = real(C::tyrePressureFlKpa, s.tyrePressureFlKpa);
    out.tyrePressureFrKpa = real(C::tyrePressureFrKpa, s.tyrePressureFrKpa);
    out.tyrePressureRlKpa = real(C::tyrePressureRlKpa, s.tyrePressureRlKpa);
    out.tyrePressureRrKpa = real(C::tyrePressureRrKpa, s.tyrePressureRrKpa);
    out.tyreTemperatureFlCelsius = real(C::tyreTemperatureFlCelsius, s.tyreTemperatureFlCelsius);
    out.tyreTemperatureFrCelsius = real(C::tyreTemperatureFrCelsius, s.tyreTemperatureFrCelsius);
    out.tyreTemperatureRlCelsius = real(C::tyreTemperatureRlCelsius, s.tyreTemperatureRlCelsius);
    out.tyreTemperatureRrCelsius = real(C::tyreTemperatureRrCelsius, s.tyreTemperatureRrCelsius);
    out.selectedGear = integer(C::gear, s.selectedGear);
    out.gearReported = value(C::gear) ? true : s.gearReported;
    out.deviceCapturedAtIsDeviceClock = s.deviceCapturedAtIsDeviceClock;
    // A gap row that no channel could fill gets no capture time, so it does not pass for a
    // measured one.
    if (sIsGap && !anyValue)
        out.deviceCapturedAt.reset();
    else
        out.deviceCapturedAt = out.timestamp;
    return out;
}

} // namespace

TelemetrySampleList resampleObdSamplesFromRaw(const ObdRawRecordList &rawRows, const TelemetrySampleList &samples)
{
    const ObdRawRecordTable *raw = rawRows.table();
    if (!raw)
        return samples;
    return resampleObdSamplesFromRaw(*raw, samples);
}

TelemetrySampleList resampleObdSamplesFromRaw(const ObdRawRecordTable &raw, const TelemetrySampleList &samples)
{
    if (samples.empty() || raw.length() == 0)
        return samples;

    const RecordOrder order = recordOrderOf(raw);
    TimeCursor records(order.times);
    // True when some raw record, of whatever channel, lies at most one second before t.
    auto measuredBefore = [&](qint64 t) {
        const int k = records.countAtOrBefore(t);
        return k >= 1 && t - order.times[static_cast<size_t>(k - 1)] <= kHoldMs;
    };

    std::vector<std::pair<CanonicalVehicleChannel, std::unique_ptr<ChannelTimeline>>> canonical;
    for (int c = 0; c < kCanonicalVehicleChannelCount; ++c) {
        const auto channel = CanonicalVehicleChannel(c);
        // Gear is stepped, since interpolating from 2 to 4 would show a gear 3 that was not
        // reported.
        if (const auto *readings = raw.readings(channel))
            canonical.emplace_back(channel, timelineOf(raw, order, *readings, channel == CanonicalVehicleChannel::gear));
    }
    std::vector<std::pair<PolledVehicleChannel, std::unique_ptr<ChannelTimeline>>> polled;
    for (int c = 0; c < kPolledVehicleChannelCount; ++c) {
        const auto channel = PolledVehicleChannel(c);
        if (const auto *readings = raw.readings(channel))
            polled.emplace_back(channel, timelineOf(raw, order, *readings, false));
    }

    ObdSampleTableBuilder builder(samples.size());
    CanonicalValues values;
    PolledValues polledValues;
    auto emit = [&](qint64 t, const TelemetrySampleRecord &s, bool sIsGap) {
        // The arrays are reused for each row, so values of the previous row must be cleared first.
        values.fill(std::nullopt);
        polledValues.fill(std::nullopt);
        bool any = false;
        // A gap row takes channel values only shortly after a raw record. Otherwise a timeline
        // with a long gap limit could fill a stretch in which nothing arrived.
        if (!sIsGap || measuredBefore(t)) {
            // The condition tests whether the optional holds a value, so a reading of 0 counts
            // too.
            for (auto &[channel, timeline] : canonical)
                if ((values[static_cast<size_t>(channel)] = timeline->valueAt(t)))
                    any = true;
            for (auto &[channel, timeline] : polled)
                if ((polledValues[static_cast<size_t>(channel)] = timeline->valueAt(t)))
                    any = true;
        }
        builder.add(rowAt(t, s, sIsGap, values, polledValues, any));
    };

    const int n = samples.size();
    const qint64 origin = samples[0].elapsedMs();
    std::optional<SessionTelemetrySample> nextSample = samples[0];
    for (int i = 0; i < n; ++i) {
        const SessionTelemetrySample current = *nextSample;
        nextSample = i + 1 < n ? std::optional<SessionTelemetrySample>(samples[i + 1]) : std::nullopt;
        const TelemetrySampleRecord s = current.stored();
        const bool sIsGap = current.isGap();
        const std::optional<qint64> nextElapsed = nextSample ? std::optional<qint64>(nextSample->elapsedMs()) : std::nullopt;
        const bool dense = nextElapsed && *nextElapsed - s.elapsedMs <= kDenseMs;
        // A row followed by a long pause, or by none, is emitted at its own time. Dense rows are
        // not: they only supply the fallback fields for the grid points up to the next row.
        if (!dense) {
            emit(s.elapsedMs, s, sIsGap);
            if (!nextElapsed)
                continue;
        }
        // Rounds up to the grid counted from the first sample. With origin 0, a row at 120 and the
        // next at 260, (120 + 49) / 50 is 3, so rows come at 150, 200 and 250. Rows at 110 and 140
        // have no grid point between them, so the first of them yields none.
        qint64 g = origin + ((s.elapsedMs - origin + (kGridMs - 1)) / kGridMs) * kGridMs;
        // The row was already emitted at this time, so starting here would duplicate it.
        if (!dense && g == s.elapsedMs)
            g += kGridMs;
        // The end is exclusive because a grid point exactly at the next row's time belongs to that
        // row. In a long pause only points up to one second after a raw record are filled, and the
        // rest stays empty.
        for (; g < *nextElapsed; g += kGridMs)
            if (dense || measuredBefore(g))
                emit(g, s, sIsGap);
    }
    return builder.build()->rows();
}

} // namespace quintrel
