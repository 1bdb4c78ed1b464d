/*
 * Turns a session's telemetry into up to three time series, engine revs, road speed and GPS speed,
 * each filled through one helper that drops readings it cannot hold. Series left without a reading
 * are not returned, so a caller cannot tell them apart by position alone.
 */
#include "apps/desktop/features/session_video/session_audio_activity.h"

#include <limits>

namespace quintrel {

namespace {

void addReading(SessionActivitySignal &trace, qint64 timeMs, std::optional<double> value)
{
    // Times are stored in 32 bits, so anything past 2,147,483,647 ms, about 24.8 days, is dropped
    // instead of wrapping round.
    if (!value || timeMs < 0 || timeMs > std::numeric_limits<qint32>::max())
        return;
    trace.timesMs.push_back(qint32(timeMs));
    trace.values.push_back(float(*value));
}

} // namespace

std::vector<SessionActivitySignal> sessionAudioActivitySignals(const SessionPlaybackData &playback)
{
    SessionActivitySignal revs;
    SessionActivitySignal road;
    for (const SessionTelemetrySample &sample : playback.obdSamples()) {
        const std::optional<qint64> rpm = sample.rpm();
        // An rpm of 0 is left out as no reading, while a road speed of 0 below is kept: standing
        // still is a real value.
        addReading(revs, sample.elapsedMs(), rpm && *rpm >= 1 ? std::optional<double>(double(*rpm)) : std::nullopt);
        const std::optional<qint64> speed = sample.speedKph();
        addReading(road, sample.elapsedMs(), speed ? std::optional<double>(double(*speed)) : std::nullopt);
    }
    SessionActivitySignal gps;
    for (const SessionGpsSample &sample : playback.gpsSamples())
        addReading(gps, sample.elapsedMs(), sample.speedKph());
    std::vector<SessionActivitySignal> out;
    for (SessionActivitySignal *trace : {&revs, &road, &gps})
        if (!trace->timesMs.empty())
            out.push_back(std::move(*trace));
    return out;
}

} // namespace quintrel
