#include "quintrel_core/features/laps/domain/telemetry_trace_bundle.h"

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/obd/domain/canonical_vehicle_channel.h"
#include "quintrel_core/features/session/domain/session_channels.h"

#include <QtCore/QSet>

#include <cmath>

namespace quintrel {
namespace {

using Points = std::vector<TelemetryTracePoint>;

void addIfAny(std::vector<TelemetryTraceSeries> &out, TelemetryTraceKind kind, Points points, bool estimated,
              std::optional<double> minValue = std::nullopt, std::optional<double> maxValue = std::nullopt)
{
    if (!points.empty())
        out.push_back(TelemetryTraceSeries::make(kind, std::move(points), estimated, minValue, maxValue));
}

TelemetryTraceSeries custom(Points points, const QString &id, std::optional<QString> label, std::optional<QString> unit)
{
    auto series = TelemetryTraceSeries::make(TelemetryTraceKind::custom, std::move(points), false);
    series.id = id;
    series.customLabel = std::move(label);
    series.customUnit = std::move(unit);
    return series;
}

} // namespace

TelemetryTraceBundle TelemetryTraceBundle::build(const SessionCanBusChannelData &canBus, const CoastProfile &coastProfile,
                                                 const SmoothedBrakeEstimateSeries &estimatedBrake, const GpsSampleList &gpsRows,
                                                 const HeartRateSampleList &heartRateSamples, const TelemetrySampleList &obdSamples,
                                                 VehicleType vehicleType)
{
    const int gpsCount = gpsRows.size();
    const auto timeline = gpsFixPlaybackTimeline(gpsRows);
    std::vector<qint64> playback(static_cast<size_t>(gpsCount));
    for (int i = 0; i < gpsCount; ++i)
        playback[static_cast<size_t>(i)] = timeline->playbackMsForRow(gpsRows, i);
    std::vector<qint64> heartRateTimes;
    heartRateTimes.reserve(static_cast<size_t>(heartRateSamples.size()));
    for (const auto &s : heartRateSamples)
        heartRateTimes.push_back(s.elapsedMs());
    const auto channels = SessionChannels::resolveWithBrakeSeries(estimatedBrake, coastProfile, gpsRows, heartRateTimes, obdSamples,
                                                                  vehicleType);
    return buildOverChannels(canBus, channels, playback, gpsRows, heartRateSamples, obdSamples);
}

TelemetryTraceBundle TelemetryTraceBundle::buildOverChannels(const SessionCanBusChannelData &canBus, const SessionChannels &channels,
                                                             const std::vector<qint64> &playback, const GpsSampleList &gpsRows,
                                                             const HeartRateSampleList &heartRateSamples,
                                                             const TelemetrySampleList &obdSamples)
{
    const int gpsCount = gpsRows.size();
    const qint64 lag = phoneClockLagMsOf(gpsRows);
    const GpsSampleTable *gpsTable = gpsRows.table();
    auto gpsSpeedAt = [&](int i) { return gpsTable ? gpsTable->speedKphAt(i) : gpsRows[i].speedKph(); };

    std::vector<TelemetryTraceSeries> out;
    Points speed;
    speed.reserve(static_cast<size_t>(gpsCount));
    for (int i = 0; i < gpsCount; ++i)
        if (const auto v = gpsSpeedAt(i); v && std::isfinite(*v))
            speed.push_back({playback[static_cast<size_t>(i)], *v});
    if (speed.empty())
        for (const auto &s : obdSamples)
            if (const auto v = s.speedKph())
                speed.push_back({lag + s.elapsedMs(), static_cast<double>(*v)});
    addIfAny(out, TelemetryTraceKind::speed, std::move(speed), false, 0.0);

    Points throttle, brake, rpm;
    for (Points *points : {&throttle, &brake, &rpm})
        points->reserve(static_cast<size_t>(obdSamples.size()));
    for (const auto &s : obdSamples) {
        const qint64 t = lag + s.elapsedMs();
        if (const auto demand = channels.driverDemandFor(s))
            throttle.push_back({t, demand->percent});
        if (const auto b = s.brakePositionPercent())
            brake.push_back({t, *b});
        if (const auto r = s.rpm())
            rpm.push_back({t, static_cast<double>(*r)});
    }
    addIfAny(out, TelemetryTraceKind::throttle, std::move(throttle), channels.throttleIsEstimated(), 0.0, 100.0);
    if (!brake.empty()) {
        addIfAny(out, TelemetryTraceKind::brake, std::move(brake), false, 0.0, 100.0);
    } else if (gpsCount > 0) {
        Points estimated;
        estimated.reserve(static_cast<size_t>(gpsCount));
        for (int i = 0; i < gpsCount; ++i)
            if (const auto p = channels.brakeSeries().percentAt(std::chrono::milliseconds(playback[static_cast<size_t>(i)])))
                estimated.push_back({playback[static_cast<size_t>(i)], *p});
        addIfAny(out, TelemetryTraceKind::brake, std::move(estimated), true, 0.0, 100.0);
    }
    addIfAny(out, TelemetryTraceKind::rpm, std::move(rpm), false, 0.0);

    Points heart;
    heart.reserve(static_cast<size_t>(heartRateSamples.size()));
    for (const auto &s : heartRateSamples)
        heart.push_back({lag + s.elapsedMs(), static_cast<double>(s.heartRateBpm())});
    if (!heart.empty()) {
        auto series = TelemetryTraceSeries::make(TelemetryTraceKind::heartRate, std::move(heart), false);
        series.holdWindow = channels.heartRateHoldWindow().value_or(HeartRateChannel::defaultHoldWindow());
        out.push_back(std::move(series));
    }

    const std::pair<CanonicalVehicleChannel, ObdRealField> tyres[] = {
        {CanonicalVehicleChannel::tyrePressureFlKpa, ObdRealField::tyrePressureFlKpa},
        {CanonicalVehicleChannel::tyrePressureFrKpa, ObdRealField::tyrePressureFrKpa},
        {CanonicalVehicleChannel::tyrePressureRlKpa, ObdRealField::tyrePressureRlKpa},
        {CanonicalVehicleChannel::tyrePressureRrKpa, ObdRealField::tyrePressureRrKpa},
        {CanonicalVehicleChannel::tyreTemperatureFlCelsius, ObdRealField::tyreTemperatureFlCelsius},
        {CanonicalVehicleChannel::tyreTemperatureFrCelsius, ObdRealField::tyreTemperatureFrCelsius},
        {CanonicalVehicleChannel::tyreTemperatureRlCelsius, ObdRealField::tyreTemperatureRlCelsius},
        {CanonicalVehicleChannel::tyreTemperatureRrCelsius, ObdRealField::tyreTemperatureRrCelsius},
    };
    const ObdSampleTable *obdTable = obdSampleTableOf(obdSamples);
    for (const auto &[channel, field] : tyres) {
        // A table without the column has no value in any row: no pass over the rows.
        if (obdTable && !obdTable->doubles()[static_cast<size_t>(field)])
            continue;
        Points points;
        for (const auto &s : obdSamples)
            if (const auto v = s.real(field))
                points.push_back({lag + s.elapsedMs(), *v});
        if (!points.empty())
            out.push_back(custom(std::move(points), canonicalVehicleChannelId(channel), std::nullopt, canonicalVehicleChannelUnit(channel)));
    }

    // A key heading two columns is listed twice but carries one series.
    QSet<QString> seen;
    for (const QString &name : canBus.channelKeys) {
        if (seen.contains(name))
            continue;
        seen.insert(name);
        const auto times = canBus.elapsedMsByKey.constFind(name);
        const auto values = canBus.valuesByKey.constFind(name);
        if (times == canBus.elapsedMsByKey.cend() || values == canBus.valuesByKey.cend() || values->isEmpty())
            continue;
        Points points;
        const qsizetype n = std::min(times->size(), values->size());
        for (qsizetype i = 0; i < n; ++i)
            points.push_back({lag + (*times)[i], (*values)[i]});
        if (points.empty())
            continue;
        const auto unit = canBus.unitsByKey.constFind(name);
        out.push_back(custom(std::move(points), name, name, unit == canBus.unitsByKey.cend() ? std::nullopt : std::optional(*unit)));
    }
    return {std::move(out)};
}

TelemetryTraceBundle TelemetryTraceBundle::cutForWindow(qint64 startMs, qint64 endMs) const
{
    TelemetryTraceBundle cut;
    cut.series.reserve(series.size());
    for (const auto &s : series)
        cut.series.push_back(s.cutForWindow(startMs, endMs));
    return cut;
}

} // namespace quintrel
