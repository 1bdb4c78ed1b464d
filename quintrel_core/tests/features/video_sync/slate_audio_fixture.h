#pragma once

// Clip audio for the slate tests: slates rendered by the production chirp code, mixed into
// noise, an engine-like tone or silence at known places.

#include "quintrel_core/features/video_sync/domain/sync_chirp.h"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace quintrel::testing {

// The two chirps of a pattern, 400 ms apart; each half with its own gain (0 drops it).
inline std::vector<float> renderedSlate(SyncSlatePattern pattern, int rate, float firstGain = 1.0f,
                                        float secondGain = 1.0f, qsizetype secondDelaySamples = 0)
{
    const auto first = SyncChirp::defaultSlate(rate, syncSlateFirstDirection(pattern)).render();
    const auto second = SyncChirp::defaultSlate(rate, syncSlateSecondDirection(pattern)).render();
    const qsizetype secondStart = qsizetype(first.size()) + qsizetype(std::llround(rate * 0.4)) + secondDelaySamples;
    std::vector<float> slate(size_t(secondStart) + second.size(), 0.0f);
    for (size_t i = 0; i < first.size(); ++i)
        slate[i] += firstGain * first[i];
    for (size_t i = 0; i < second.size(); ++i)
        slate[size_t(secondStart) + i] += secondGain * second[i];
    return slate;
}

inline std::vector<float> noiseAudio(qsizetype length, float level, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, level);
    std::vector<float> samples(static_cast<size_t>(length));
    for (auto &s : samples)
        s = noise(random);
    return samples;
}

// A revving engine: a wandering fundamental around 150 Hz with a few harmonics, plus hiss.
inline std::vector<float> engineAudio(qsizetype length, int rate, unsigned seed)
{
    auto samples = noiseAudio(length, 0.05f, seed);
    double phase = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const double t = double(i) / rate;
        const double f = 150 + 60 * std::sin(2 * std::numbers::pi * 0.2 * t);
        phase += 2 * std::numbers::pi * f / rate;
        double v = 0;
        for (int h = 1; h <= 8; ++h)
            v += 0.25 / h * std::sin(h * phase);
        samples[size_t(i)] += float(v);
    }
    return samples;
}

inline void mixInto(std::vector<float> &audio, const std::vector<float> &signal, qsizetype at, float gain = 1.0f)
{
    for (size_t i = 0; i < signal.size() && size_t(at) + i < audio.size(); ++i) {
        if (at + qsizetype(i) >= 0)
            audio[size_t(at) + i] += gain * signal[i];
    }
}

} // namespace quintrel::testing
