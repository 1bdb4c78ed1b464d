#pragma once

// Engine sound for the RPM and sound-match tests: a session RPM series that wanders like a
// lapping car, and clip audio whose harmonics follow it at a known offset.

#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/features/video_sync/data/video_audio_extractor.h"

#include <QtCore/QList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace quintrel::testing {

inline constexpr int kEngineRate = 8000;

// One reading every stepMs: climbs through the gears and brakes at random.
inline std::vector<double> engineRpmSeries(qint64 durationMs, qint64 stepMs, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> rpm;
    double value = 3500;
    double rate = 900; // rpm per second
    for (qint64 t = 0; t <= durationMs; t += stepMs) {
        value += rate * double(stepMs) / 1000.0;
        if (value > 6800 || unit(random) < 0.004) {
            value = std::max(2600.0, value - 1500 - 1200 * unit(random)); // a shift or a lift
            rate = 500 + 900 * unit(random);
        }
        if (value < 2600)
            value = 2600;
        rpm.push_back(value);
    }
    return rpm;
}

inline QList<SessionTelemetrySample> engineTelemetry(const std::vector<double> &rpm, qint64 stepMs, qint64 firstMs = 0)
{
    QList<SessionTelemetrySample> samples;
    samples.reserve(qsizetype(rpm.size()));
    for (size_t i = 0; i < rpm.size(); ++i) {
        TelemetrySampleRecord record;
        record.elapsedMs = firstMs + qint64(i) * stepMs;
        record.rpm = qint64(std::llround(rpm[i]));
        samples.push_back(SessionTelemetrySample(record));
    }
    return samples;
}

// Clip audio whose sample at clip time t sounds the RPM of session time t - offsetMs
// (silence where the session has no RPM), plus hiss.
inline std::vector<float> engineClipAudio(const std::vector<double> &rpm, qint64 stepMs, qint64 clipMs, qint64 offsetMs,
                                          unsigned seed, float hiss = 0.02f)
{
    const qint64 n = clipMs * kEngineRate / 1000;
    std::vector<float> audio(static_cast<size_t>(n));
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, hiss);
    const double lastMs = double(rpm.size() - 1) * double(stepMs);
    double phase = 0;
    constexpr double gains[] = {0.5, 0.35, 0.3, 0.25, 0.15, 0.1};
    constexpr int factors[] = {1, 2, 3, 4, 6, 8};
    for (qint64 i = 0; i < n; ++i) {
        const double sessionMs = double(i) * 1000.0 / kEngineRate - double(offsetMs);
        double v = 0;
        if (sessionMs >= 0 && sessionMs <= lastMs) {
            const double at = sessionMs / double(stepMs);
            const size_t k = std::min(size_t(at), rpm.size() - 2);
            const double r = rpm[k] + (at - double(k)) * (rpm[k + 1] - rpm[k]);
            phase += 2 * std::numbers::pi * r / 60.0 / kEngineRate;
            for (int h = 0; h < 6; ++h)
                v += gains[h] * std::sin(factors[h] * phase);
        }
        audio[size_t(i)] = float(v * 0.3) + noise(random);
    }
    return audio;
}

// Clip audio held in memory at 8 kHz, with the faults a real decoder shows.
class EngineClipExtractor final : public VideoAudioExtractor {
public:
    void addClip(const QString &path, std::vector<float> samples)
    {
        m_clips[path] = std::make_shared<const std::vector<float>>(std::move(samples));
    }

    QCoro::Task<std::optional<VideoAudioWindow>> extract(VideoAudioRequest request, ClipAudioScopes) const override
    {
        requests.push_back(request);
        if (onRequest)
            onRequest(request);
        if (throwWhen && throwWhen(request))
            throw std::runtime_error("decoder crashed");
        if (nullWhen && nullWhen(request))
            co_return std::nullopt;
        if (request.durationMs < 1 || request.sampleRate != kEngineRate)
            co_return std::nullopt;
        const auto found = m_clips.find(request.path);
        if (found == m_clips.end())
            co_return std::nullopt;
        const auto &clip = *found->second;
        const qint64 startMs = std::max<qint64>(request.startMs, 0);
        const qint64 from = startMs * kEngineRate / 1000;
        const qint64 to = std::min<qint64>(qint64(clip.size()), (startMs + request.durationMs) * kEngineRate / 1000);
        if (from >= to)
            co_return std::nullopt;
        auto samples = std::make_shared<const std::vector<float>>(clip.begin() + from, clip.begin() + to);
        co_return VideoAudioWindow{std::move(samples), answerRate.value_or(kEngineRate), startMs};
    }

    mutable std::vector<VideoAudioRequest> requests;
    std::function<void(const VideoAudioRequest &)> onRequest;
    std::function<bool(const VideoAudioRequest &)> throwWhen;
    std::function<bool(const VideoAudioRequest &)> nullWhen;
    std::optional<int> answerRate;

private:
    std::map<QString, SharedAudioSamples> m_clips;
};

} // namespace quintrel::testing
