/*
 * Builds second-order filter sections and uses them for a three-stage rumble cut and a per-channel
 * loudness meter. Each addInterleaved call weights one window of samples and adds block powers to
 * the meter, so windows can arrive one after another. loudness then reduces the collected powers
 * to one dB figure per channel, and sessionAudioBalancedChannelLevels turns two such figures into
 * gains.
 */
#include "quintrel_core/features/session_audio/domain/session_audio_filters.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quintrel {

// The gain at the centre frequency is a squared, which is why gainDb is divided by 40 and not 20.
// The frequency must lie strictly between 0 and half the sample rate, as sin(w0) is a divisor.
SessionAudioBiquad SessionAudioBiquad::peaking(double frequencyHz, double gainDb, double octaves, double sampleRate)
{
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2 * std::numbers::pi * frequencyHz / sampleRate;
    // The factor w0 / sin(w0) widens the octave bandwidth to make up for the frequency warping of
    // a digital filter.
    const double c = (std::numbers::ln2 / 2) * octaves * w0 / std::sin(w0);
    const double alpha = std::sin(w0) * (std::exp(c) - std::exp(-c)) / 2;
    const double a0 = 1 + alpha / a;
    SessionAudioBiquad q;
    q.b0 = (1 + alpha * a) / a0;
    q.b1 = -2 * std::cos(w0) / a0;
    q.b2 = (1 - alpha * a) / a0;
    q.a1 = -2 * std::cos(w0) / a0;
    q.a2 = (1 - alpha / a) / a0;
    return q;
}

SessionAudioBiquad SessionAudioBiquad::highShelf(double sampleRate)
{
    const double a = std::pow(10.0, 0.1);
    const double w0 = 2 * std::numbers::pi * 1500 / sampleRate;
    // At shelf slope 1 the general slope term shrinks to the square root of 2.
    const double alpha = std::sin(w0) / 2 * std::numbers::sqrt2;
    const double s = 2 * std::sqrt(a) * alpha;
    const double cw = std::cos(w0);
    const double a0 = (a + 1) - (a - 1) * cw + s;
    SessionAudioBiquad q;
    q.b0 = a * ((a + 1) + (a - 1) * cw + s) / a0;
    q.b1 = -2 * a * ((a - 1) + (a + 1) * cw) / a0;
    q.b2 = a * ((a + 1) + (a - 1) * cw - s) / a0;
    q.a1 = 2 * ((a - 1) - (a + 1) * cw) / a0;
    q.a2 = ((a + 1) - (a - 1) * cw - s) / a0;
    return q;
}

SessionAudioBiquad SessionAudioBiquad::highPass(double sampleRate)
{
    const double w0 = 2 * std::numbers::pi * 150 / sampleRate;
    const double alpha = std::sin(w0) / std::numbers::sqrt2;
    const double a0 = 1 + alpha;
    const double cw = std::cos(w0);
    SessionAudioBiquad q;
    q.b0 = (1 + cw) / 2 / a0;
    // With b1 equal to -2 * b0 the three sum to zero, so a constant offset in the signal adds
    // nothing to the loudness.
    q.b2 = q.b0;
    q.b1 = -(1 + cw) / a0;
    q.a1 = -2 * cw / a0;
    q.a2 = (1 - alpha) / a0;
    return q;
}

SessionAudioRumbleCut::SessionAudioRumbleCut(double sampleRate)
    : m_stages {SessionAudioBiquad::peaking(30, -21, 1.5, sampleRate),
                SessionAudioBiquad::peaking(55, -9, 1.3, sampleRate),
                SessionAudioBiquad::peaking(100, -3, 0.6, sampleRate)}
{
}

void SessionAudioChannelLoudnessMeter::addInterleaved(std::span<const float> samples, int sampleRate)
{
    // Frames in 400 ms, for example 19,200 at 48 kHz; a rate below 3 gives 0 and would never
    // advance the loop.
    const qsizetype block = qsizetype(sampleRate) * 400 / 1000;
    if (block <= 0)
        return;
    // A fresh weighting per window: state never carries over between windows.
    SessionAudioBiquad leftPass = SessionAudioBiquad::highPass(sampleRate);
    SessionAudioBiquad leftShelf = SessionAudioBiquad::highShelf(sampleRate);
    SessionAudioBiquad rightPass = leftPass;
    SessionAudioBiquad rightShelf = leftShelf;
    const qsizetype frames = qsizetype(samples.size()) / 2;
    // One NaN would stay in the recursive filter state and spoil the rest of the window.
    const auto clean = [](float v) { return std::isfinite(v) ? double(v) : 0.0; };
    for (qsizetype start = 0, index = 0; start + block <= frames; start += block, ++index) {
        double sumL = 0;
        double sumR = 0;
        for (qsizetype f = start; f < start + block; ++f) {
            const double l = leftShelf.process(leftPass.process(clean(samples[2 * f])));
            const double r = rightShelf.process(rightPass.process(clean(samples[2 * f + 1])));
            sumL += l * l;
            sumR += r * r;
        }
        // It still ran through the filters to settle them. A 10 s window gives 25 blocks and keeps
        // 24; one under 800 ms adds nothing.
        if (index == 0)
            continue; // the warm-up block
        m_left.push_back(sumL / double(block));
        m_right.push_back(sumR / double(block));
    }
}

namespace {

std::optional<double> sessionAudioLoudMoments(const std::vector<double> &powers)
{
    std::vector<double> kept;
    std::copy_if(powers.begin(), powers.end(), std::back_inserter(kept), [](double p) { return p > 1e-6; });
    if (kept.empty())
        return std::nullopt;
    std::sort(kept.begin(), kept.end());
    // Nearest rank of the 90th percentile: with 11 kept blocks the index is 9, the second loudest.
    const auto index = std::size_t(roundHalfAwayFromZero(double(kept.size() - 1) * 0.9));
    return 10 * std::log10(kept[index]);
}

} // namespace

std::pair<std::optional<double>, std::optional<double>> SessionAudioChannelLoudnessMeter::loudness() const
{
    return {sessionAudioLoudMoments(m_left), sessionAudioLoudMoments(m_right)};
}

std::optional<std::pair<double, double>> sessionAudioBalancedChannelLevels(std::optional<double> leftDb,
                                                                           std::optional<double> rightDb)
{
    if (!leftDb || !rightDb)
        return std::nullopt;
    // Whole dB, at most 60, so the result fits the range a track accepts. Left -20.3 and right
    // -26.1 differ by 5.8, which gives (-6, 0).
    const double d = double(std::clamp<long long>(roundHalfAwayFromZero(std::abs(*leftDb - *rightDb)), 0, 60));
    if (d == 0)
        return std::pair {0.0, 0.0};
    if (*leftDb > *rightDb)
        return std::pair {-d, 0.0};
    return std::pair {0.0, -d};
}

} // namespace quintrel
