/*
 * Lines up streams with different clocks for export and formats their values. ForwardFill finds
 * the latest reading at a moving time, LapLookup maps a time to a lap number, and the two cursor
 * functions pair channel data with a fresh ForwardFill. Callers should ask a ForwardFill for times
 * in ascending order, because its position never moves back.
 */
#include "quintrel_core/features/interchange/data/interop_alignment.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_channel.h"
#include "quintrel_core/features/heart_rate/domain/session_heart_rate_sample.h"
#include "quintrel_core/features/interchange/data/interop_vehicle_channel.h"
#include "quintrel_core/features/session_import/domain/heart_rate_binding.h"
#include "quintrel_core/features/session_import/domain/parsed_import_extra_channel.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/number_text.h"

#include <QtCore/QSet>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {
} // namespace

QString interopFixed(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    // Infinite and very large values are written in shortest form, without a fixed number of
    // decimals.
    if (!std::isfinite(value) || std::fabs(value) >= 1e21)
        return shortestDouble(value);
    const QString magnitude = fixedDouble(std::fabs(value), decimals);
    // The sign comes from the original value, so a small negative keeps it after rounding: -0.001
    // with 2 decimals gives "-0.00".
    return std::signbit(value) ? QLatin1Char('-') + magnitude : magnitude;
}

bool hasUsableGps(const SessionGpsSample &sample)
{
    const auto lat = sample.latitude();
    const auto lon = sample.longitude();
    if (!lat || !lon)
        return false;
    // Written as negated comparisons so that NaN, which fails each comparison, is rejected as
    // well.
    if (!(std::fabs(*lat) <= 90) || !(std::fabs(*lon) <= 180))
        return false;
    // Exactly 0, 0 is treated as no position; a zero in just one coordinate is fine.
    return !(*lat == 0 && *lon == 0);
}

int ForwardFill::indexAt(qint64 t)
{
    // Moves to the last time not later than t, so of several equal times the last wins. With times
    // 0, 1000 and 2500, t = 1200 gives index 1. A whole pass visits each time at most once.
    while (index_ + 1 < times_.size() && t >= times_[index_ + 1])
        ++index_;
    return index_;
}

// The sort reads laps_ because the parameter has been moved from; laps_ must therefore be declared
// before sortedLaps_.
LapLookup::LapLookup(QList<SessionLapSummary> laps) : laps_(std::move(laps)), sortedLaps_(disjointByStart(laps_)) {}

std::optional<QList<SessionLapSummary>> LapLookup::disjointByStart(const QList<SessionLapSummary> &laps)
{
    QList<SessionLapSummary> sorted = laps;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SessionLapSummary &a, const SessionLapSummary &b) { return a.startedAtMs < b.startedAtMs; });
    for (int i = 1; i < sorted.size(); ++i) {
        // Laps may touch, as 0 to 1000 and 1000 to 2000 do, but any overlap gives up the sorted
        // list and makes numberAt scan instead.
        if (sorted[i].startedAtMs < sorted[i - 1].endedAtMs)
            return std::nullopt;
    }
    return sorted;
}

// Returns the number of the lap holding t, or 0 outside all laps. The start belongs to a lap and
// the end does not.
int LapLookup::numberAt(qint64 t) const
{
    if (sortedLaps_) {
        const auto &sorted = *sortedLaps_;
        auto after = std::upper_bound(sorted.begin(), sorted.end(), t,
                                      [](qint64 time, const SessionLapSummary &lap) { return lap.startedAtMs > time; });
        if (after == sorted.begin())
            return 0;
        // As the laps are disjoint, only the last one started by t can hold it. With laps 0 to
        // 1000 and 1500 to 2000, t = 1000 picks the first, fails the end test and gives 0.
        const auto &lap = *(after - 1);
        return t < lap.endedAtMs ? lap.number : 0;
    }
    // With overlapping laps, the first match in the original order wins.
    for (const auto &lap : laps_) {
        if (lap.startedAtMs <= t && t < lap.endedAtMs)
            return lap.number;
    }
    return 0;
}

std::vector<CanBusCursor> canBusCursors(const SessionCanBusChannelData &channels)
{
    QSet<QString> reserved;
    for (const auto &row : interopVehicleChannels())
        reserved.insert(row.key.toLower());
    auto readsAsHeartRate = [](const QString &candidate) {
        return isRecognisedHeartRateChannel(
            ParsedImportExtraChannel{ParsedImportExtraChannel::slugify(candidate), QString(), {}, {}});
    };

    std::vector<CanBusCursor> cursors;
    for (const QString &name : channels.channelNames) {
        const auto times = channels.timesMsByChannel.constFind(name);
        const auto values = channels.valuesByChannel.constFind(name);
        if (times == channels.timesMsByChannel.constEnd() || values == channels.valuesByChannel.constEnd() || values->isEmpty())
            continue;
        QString header = name;
        // Adds _2, _3 and so on until the header is free, ignoring case, and is not recognised as
        // heart rate. Channels "Oil" and "oil", both otherwise free, become "Oil" and "oil_2".
        for (int counter = 2; reserved.contains(header.toLower()) || readsAsHeartRate(header); ++counter)
            header = name + QLatin1Char('_') + QString::number(counter);
        reserved.insert(header.toLower());
        cursors.push_back(CanBusCursor{header, channels.unitByChannel.value(name), *values, ForwardFill(*times)});
    }
    return cursors;
}

// Gives a cursor only if at least one usable GPS sample has a heart-rate reading recent enough to
// show; otherwise the result is none.
std::optional<HeartRateCursor> heartRateCursor(const HeartRateSampleList &samples, const GpsSampleList &gps)
{
    if (samples.empty())
        return std::nullopt;
    QList<qint64> times;
    std::vector<qint64> timeVector;
    times.reserve(samples.size());
    timeVector.reserve(static_cast<size_t>(samples.size()));
    for (int i = 0; i < samples.size(); ++i) {
        times.append(samples[i].elapsedMs());
        timeVector.push_back(times.back());
    }
    const qint64 holdWindowMs = HeartRateChannel::fromSamples(std::move(timeVector)).holdWindow().count();

    ForwardFill probe(times);
    for (int i = 0; i < gps.size(); ++i) {
        const auto sample = gps[i];
        if (!hasUsableGps(sample))
            continue;
        const qint64 t = sample.elapsedMs();
        const int index = probe.indexAt(t);
        // The limit is inclusive: with a window of 3000 ms, a reading at 10000 serves a GPS sample
        // at 13000 but not one at 13001. The probe has already advanced, so the cursor gets a new
        // ForwardFill.
        if (index >= 0 && t - times[index] <= holdWindowMs)
            return HeartRateCursor{samples, holdWindowMs, ForwardFill(times)};
    }
    return std::nullopt;
}

QString gForceText(double metresPerSecondSquared)
{
    return interopFixed(metresPerSecondSquared / kStandardGravity, 3);
}

// Drops the minus sign when no digit from 1 to 9 follows: "-0.00" becomes "0.00", while "-0.01"
// stays. It works on the finished text because rounding may be what produced the zero.
QString withoutNegativeZero(const QString &text)
{
    if (!text.startsWith(QLatin1Char('-')))
        return text;
    for (int i = 1; i < text.size(); ++i) {
        if (text[i].isDigit() && text[i] != QLatin1Char('0'))
            return text;
    }
    return text.mid(1);
}

} // namespace quintrel
