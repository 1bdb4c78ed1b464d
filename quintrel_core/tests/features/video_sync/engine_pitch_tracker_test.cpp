#include "quintrel_core/features/video_sync/domain/engine_pitch_tracker.h"

#include "quintrel_core/tests/features/video_sync/slate_audio_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

std::vector<float> pitchTones(qsizetype length, std::vector<std::pair<double, double>> hzAndGain, qsizetype from = 0)
{
    std::vector<float> samples(static_cast<size_t>(length), 0.0f);
    for (qsizetype i = from; i < length; ++i) {
        double v = 0;
        for (const auto &[hz, gain] : hzAndGain)
            v += gain * std::sin(2 * std::numbers::pi * hz * double(i) / 8000.0);
        samples[size_t(i)] = float(v);
    }
    return samples;
}

TEST(EnginePitchTracker, SteadyToneGivesItsPitchAndLevel)
{
    const auto analysis = analyzeClipAudio({pitchTones(8000, {{200.0, 0.5}}), 8000, 25});
    ASSERT_EQ(analysis.envelope.size(), 40u);
    ASSERT_EQ(analysis.pitchHz.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_NEAR(analysis.envelope[size_t(i)], 0.5, 0.01) << i;
        if (i <= 37) // at least 512 samples left: analysed, zero-padded near the end
            EXPECT_NEAR(analysis.pitchHz[size_t(i)], 200.0, 2.0) << i;
        else
            EXPECT_EQ(analysis.pitchHz[size_t(i)], 0.0f) << i;
    }
    // A last partial hop still has its envelope.
    EXPECT_EQ(analyzeClipAudio({pitchTones(8100, {{200.0, 0.5}}), 8000, 25}).envelope.size(), 41u);
}

TEST(EnginePitchTracker, TrackFollowsAHarmonicNearThePreviousPitch)
{
    // 200 Hz alone for half a second, then a stronger 600 Hz joins at 60% of its level.
    auto samples = pitchTones(8000, {{200.0, 0.6}});
    const auto mixed = pitchTones(8000, {{200.0, 0.6}, {600.0, 1.0}});
    std::copy(mixed.begin() + 4000, mixed.end(), samples.begin() + 4000);
    const auto followed = analyzeClipAudio({samples, 8000, 25});
    for (int i = 0; i <= 37; ++i)
        EXPECT_NEAR(followed.pitchHz[size_t(i)], 200.0, 3.0) << i;
    // Without a previous pitch the strongest peak wins.
    const auto fresh = analyzeClipAudio({mixed, 8000, 25});
    EXPECT_NEAR(fresh.pitchHz[0], 600.0, 3.0);
}

TEST(EnginePitchTracker, NoToneOrNoAudioGivesZeros)
{
    EXPECT_EQ(analyzeClipAudio({{}, 8000, 25}), ClipAudioAnalysis{});
    EXPECT_EQ(analyzeClipAudio({noiseAudio(4000, 0.1f, 3), 0, 25}), ClipAudioAnalysis{});
    const auto noise = analyzeClipAudio({noiseAudio(8000, 0.3f, 5), 8000, 25});
    EXPECT_EQ(noise.pitchHz, std::vector<float>(40, 0.0f));
    const auto silent = analyzeClipAudio({std::vector<float>(8000, 0.0f), 8000, 25});
    EXPECT_EQ(silent.pitchHz, std::vector<float>(40, 0.0f));
    const auto nan = analyzeClipAudio({std::vector<float>(8000, std::numeric_limits<float>::quiet_NaN()), 8000, 25});
    EXPECT_EQ(nan.pitchHz, std::vector<float>(40, 0.0f));
    // A rate whose band has no interior: the envelope without any pitch.
    const auto low = analyzeClipAudio({pitchTones(400, {{20.0, 0.5}}), 100, 25});
    EXPECT_EQ(low.envelope.size(), 200u); // hops of two samples
    EXPECT_EQ(low.pitchHz, std::vector<float>(200, 0.0f));
}

TEST(EnginePitchTracker, MedianSmoothingUsesOnlyNonZeroNeighbours)
{
    struct Case {
        std::vector<float> in, out;
    };
    const std::vector<Case> cases{
        {{1, 2, 100, 3, 4}, {2, 3, 3, 4, 4}},
        {{0, 0, 5, 0, 0}, {0, 0, 5, 0, 0}},      // isolated: fewer than three values
        {{7, 0, 9, 0, 8}, {7, 0, 8, 0, 8}},      // zeros stay, and do not count
        {{10, 20, 30, 40, 0}, {20, 30, 30, 30, 0}}, // four values: the upper middle one
    };
    for (const auto &c : cases) {
        auto track = c.in;
        medianFilterNonZero(track);
        EXPECT_EQ(track, c.out);
    }
}

} // namespace
