#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quintrel {

// One second-order section in direct form I with normalised coefficients. Its state
// belongs to one signal.
struct SessionAudioBiquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    static SessionAudioBiquad peaking(double frequencyHz, double gainDb, double octaves, double sampleRate);
    // +4 dB above 1,500 Hz, shelf slope 1.
    static SessionAudioBiquad highShelf(double sampleRate);
    // Butterworth at 150 Hz.
    static SessionAudioBiquad highPass(double sampleRate);

    // Runs per sample of every filtered channel: no allocation, only its own state.
    double process(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Three peaking cuts at 30, 55 and 100 Hz for one sample rate.
class SessionAudioRumbleCut {
public:
    explicit SessionAudioRumbleCut(double sampleRate);

    double process(double x)
    {
        for (SessionAudioBiquad &stage : m_stages)
            x = stage.process(x);
        return x;
    }

private:
    std::array<SessionAudioBiquad, 3> m_stages;
};

// Per-channel loudness of the loud moments, from windows of interleaved stereo samples.
class SessionAudioChannelLoudnessMeter {
public:
    SessionAudioChannelLoudnessMeter() = default;

    void addInterleaved(std::span<const float> samples, int sampleRate);
    // (left dB, right dB); a channel without a block above -60 dB is nullopt.
    std::pair<std::optional<double>, std::optional<double>> loudness() const;

private:
    std::vector<double> m_left;
    std::vector<double> m_right;
};

// Levels that lower the louder channel to match the other; nullopt when either is silent.
std::optional<std::pair<double, double>> sessionAudioBalancedChannelLevels(std::optional<double> leftDb,
                                                                           std::optional<double> rightDb);

} // namespace quintrel
