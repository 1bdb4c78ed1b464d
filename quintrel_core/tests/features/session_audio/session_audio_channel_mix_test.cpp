/*
 * Checks the arithmetic behind stereo playback correction. A channel mix turns flags and dB levels
 * into four gains and two cut switches, and filters built from biquads damp low rumble. A meter
 * measures the loudness of each channel, and the balancing function turns the two readings into dB
 * cuts, which are the kind of levels a mix takes.
 */
#include "quintrel_core/features/session_audio/domain/session_audio_channel_mix.h"
#include "quintrel_core/features/session_audio/domain/session_audio_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quintrel {
namespace {

TEST(SessionAudioChannelMix, LevelsBlendCeilingAndIdentity)
{
    EXPECT_EQ(dbToGain(0), 1.0);
    EXPECT_NEAR(dbToGain(-6), 0.501, 1e-3);
    EXPECT_NEAR(dbToGain(12), 3.98, 1e-2);

    // The first flag blends both channels: each output takes half of either input, so equal inputs
    // keep their level.
    EXPECT_EQ(SessionAudioChannelMix::fromLevels(true, false, false, false, 0, 0),
              (SessionAudioChannelMix {0.5, 0.5, 0.5, 0.5, false, false}));
    // The fourth flag holds gains at 1.0. Without it, 6 dB gives 10^(6/20), or about 1.995, as the
    // next line shows.
    EXPECT_EQ(SessionAudioChannelMix::fromLevels(false, false, false, true, 6, 0).leftToLeft, 1.0);
    EXPECT_GT(SessionAudioChannelMix::fromLevels(false, false, false, false, 6, 0).leftToLeft, 1.9);

    const SessionAudioChannelMix flat = SessionAudioChannelMix::fromLevels(false, false, false, false, 0, 0);
    EXPECT_EQ(flat, SessionAudioChannelMix::identity());
    // The gains equal the identity here; the cut switch alone has to make the mix differ, or the
    // filter would be skipped as if nothing were set.
    EXPECT_NE(SessionAudioChannelMix::fromLevels(false, false, true, false, 0, 0), SessionAudioChannelMix::identity());
    EXPECT_EQ(qHash(flat), qHash(SessionAudioChannelMix::identity()));
    // Fields compare as plain doubles, so a mix with a NaN gain isn't even equal to itself and
    // would look like a change each time.
    EXPECT_NE((SessionAudioChannelMix {NAN, 0, 0, 1}), (SessionAudioChannelMix {NAN, 0, 0, 1}));
    EXPECT_EQ(SessionAudioChannelMix::fromLevels(true, true, false, false, 0, 0).toString(),
              QStringLiteral("SessionAudioChannelMix(0.5, 0.5, 0.5, 0.5, cut: true/false)"));
}

TEST(SessionAudioBiquad, FlatPeakingPassesAndRumbleCutDampsLowTones)
{
    SessionAudioBiquad flat = SessionAudioBiquad::peaking(55, 0, 1.3, 48000);
    // At 0 dB the numerator and denominator coefficients are the same and cancel out, so the
    // output equals the input.
    EXPECT_DOUBLE_EQ(flat.b0, 1.0);
    EXPECT_DOUBLE_EQ(flat.b1, flat.a1);
    EXPECT_DOUBLE_EQ(flat.b2, flat.a2);
    for (double x : {0.3, -0.7, 0.1})
        EXPECT_NEAR(flat.process(x), x, 1e-12);

    // A 30 Hz tone loses about 21 dB; a 1 kHz tone passes nearly unchanged.
    const auto gainAt = [](double hz) {
        // A new filter for each tone, since its memory of the previous one would leak into the
        // measurement.
        SessionAudioRumbleCut cut(48000);
        double in = 0, out = 0;
        for (int i = 0; i < 96000; ++i) {
            const double x = std::sin(2 * std::numbers::pi * hz * i / 48000);
            const double y = cut.process(x);
            // The first second is left out so that the filter's settling doesn't count.
            if (i >= 48000) {
                in += x * x;
                out += y * y;
            }
        }
        return 10 * std::log10(out / in);
    };
    EXPECT_LT(gainAt(30), -15);
    EXPECT_GT(gainAt(1000), -0.5);
}

std::vector<float> stereoTone(int rate, double seconds, double leftAmp, double rightAmp)
{
    std::vector<float> s;
    const int frames = int(rate * seconds);
    for (int i = 0; i < frames; ++i) {
        const double v = std::sin(2 * std::numbers::pi * 1000 * i / rate);
        s.push_back(float(leftAmp * v));
        s.push_back(float(rightAmp * v));
    }
    return s;
}

TEST(SessionAudioChannelLoudnessMeter, MetersBlocksAfterWarmUp)
{
    SessionAudioChannelLoudnessMeter shortWindow;
    shortWindow.addInterleaved(stereoTone(8000, 0.79, 0.5, 0.5), 8000); // one whole block only
    // The first block serves as warm-up and gives no reading, so both channels stay empty.
    EXPECT_EQ(shortWindow.loudness(), (std::pair<std::optional<double>, std::optional<double>> {}));

    SessionAudioChannelLoudnessMeter meter;
    std::vector<float> tone = stereoTone(8000, 2.0, 0.5, 0.0);
    // Index 10 is the left sample of frame 5. A NaN that entered the filter memory would spoil
    // each later value, so a usable left reading shows it was kept out.
    tone[10] = std::numeric_limits<float>::quiet_NaN();
    meter.addInterleaved(tone, 8000);
    const auto [left, right] = meter.loudness();
    ASSERT_TRUE(left);
    EXPECT_NEAR(*left, -7, 2.5); // a half-scale sine is -9 dB, partly lifted by the shelf
    EXPECT_FALSE(right);
    // A silent channel has no loudness, and without two readings there is nothing to balance.
    EXPECT_FALSE(sessionAudioBalancedChannelLevels(left, right));
}

TEST(SessionAudioChannelLoudnessMeter, BalancingLowersTheLouderChannel)
{
    using Levels = std::optional<std::pair<double, double>>;
    // The gap of 3.4 dB is rounded to 3 and taken off the louder left channel; the quieter one
    // isn't raised.
    EXPECT_EQ(sessionAudioBalancedChannelLevels(-20, -23.4), (Levels {{-3.0, 0.0}}));
    // A gap of 0.4 dB rounds to 0, so both channels stay as they are.
    EXPECT_EQ(sessionAudioBalancedChannelLevels(-20, -20.4), (Levels {{0.0, 0.0}}));
    EXPECT_EQ(sessionAudioBalancedChannelLevels(-23.5, -20), (Levels {{0.0, -4.0}})); // 3.5 rounds away
    // The gap is 75 dB, but a cut stops at 60.
    EXPECT_EQ(sessionAudioBalancedChannelLevels(-80, -5), (Levels {{0.0, -60.0}}));
}

} // namespace
} // namespace quintrel
