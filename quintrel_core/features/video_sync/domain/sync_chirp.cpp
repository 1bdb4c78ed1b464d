/*
 * Produces the samples of one sweep and translates between a slate's kind text, its pattern and
 * the directions of its two sweeps. A direction becomes a start and an end frequency in
 * defaultSlate, and render works from those two numbers. The direction getters and
 * syncSlatePatternForDirections are inverses over the same four pairs, so a change to one has to
 * be made in the other.
 */
#include "quintrel_core/features/video_sync/domain/sync_chirp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quintrel {

SyncChirp SyncChirp::defaultSlate(int sampleRate, SyncChirpDirection direction)
{
    if (direction == SyncChirpDirection::up)
        return SyncChirp(sampleRate, kLowHz, kHighHz);
    return SyncChirp(sampleRate, kHighHz, kLowHz);
}

int SyncChirp::sampleCount() const
{
    // round(rate * 0.6), halves away from zero.
    return int(std::llround(double(m_sampleRate) * double(kDurationMicros) / 1'000'000.0));
}

std::vector<float> SyncChirp::render(double phase) const
{
    // The time span and the window below both divide by n - 1 or a value built from it, so 0 or 1
    // samples return early, as an empty or a single-zero vector.
    const int n = sampleCount();
    std::vector<float> samples(size_t(std::max(n, 0)), 0.0f);
    if (n <= 1)
        return samples;
    const double rate = double(m_sampleRate);
    // Measured from the first to the last sample, so the last one lands exactly on m_endHz: 48000
    // Hz gives 28800 samples and a span of 28799 / 48000 s.
    const double sweepSeconds = double(n - 1) / rate;
    const double k = (m_endHz - m_startHz) / sweepSeconds;
    const double twoPi = 2.0 * std::numbers::pi;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        // The integral of the frequency m_startHz + k * t; k is negative for a downward sweep. A
        // phase of pi/2 turns the sine into a cosine.
        const double phi = twoPi * (m_startHz * t + 0.5 * k * t * t) + phase;
        const double w = 0.5 * (1.0 - std::cos(twoPi * double(i) / double(n - 1)));
        samples[size_t(i)] = float(w * std::sin(phi));
    }
    return samples;
}

std::optional<QString> syncSlatePatternKind(SyncSlatePattern pattern)
{
    switch (pattern) {
    case SyncSlatePattern::legacy:
        return std::nullopt;
    case SyncSlatePattern::arm:
        return QStringLiteral("arm");
    case SyncSlatePattern::start:
        return QStringLiteral("start");
    case SyncSlatePattern::stop:
        return QStringLiteral("stop");
    }
    return std::nullopt;
}

SyncChirpDirection syncSlateFirstDirection(SyncSlatePattern pattern)
{
    // Up-up is legacy, up-down arm, down-up start and down-down stop.
    return pattern == SyncSlatePattern::legacy || pattern == SyncSlatePattern::arm ? SyncChirpDirection::up
                                                                                    : SyncChirpDirection::down;
}

SyncChirpDirection syncSlateSecondDirection(SyncSlatePattern pattern)
{
    return pattern == SyncSlatePattern::legacy || pattern == SyncSlatePattern::start ? SyncChirpDirection::up
                                                                                      : SyncChirpDirection::down;
}

SyncSlatePattern syncSlatePatternForDirections(SyncChirpDirection first, SyncChirpDirection second)
{
    if (first == SyncChirpDirection::up)
        return second == SyncChirpDirection::up ? SyncSlatePattern::legacy : SyncSlatePattern::arm;
    return second == SyncChirpDirection::up ? SyncSlatePattern::start : SyncSlatePattern::stop;
}

SyncSlatePattern syncSlatePatternForKind(const QString &kind)
{
    if (kind == QLatin1String("arm"))
        return SyncSlatePattern::arm;
    if (kind == QLatin1String("start"))
        return SyncSlatePattern::start;
    if (kind == QLatin1String("stop"))
        return SyncSlatePattern::stop;
    return SyncSlatePattern::legacy;
}

} // namespace quintrel
