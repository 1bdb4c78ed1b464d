/*
 * Checks the spectral maths and the chirp signal used for video sync against values worked out by
 * hand or by a second formula. The FFT cases transform paired real and imaginary vectors in place,
 * so they keep copies of the input or start from signals with a known spectrum. The later cases
 * cover the window and peak helpers, the rendered sweep, and the mapping between slate patterns,
 * kind strings and chirp directions. The tests share no state and can run in any order.
 */
#include "quintrel_core/features/video_sync/domain/fft.h"
#include "quintrel_core/features/video_sync/domain/sync_chirp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace quintrel;

namespace {

TEST(Fft, ForwardThenInverseGivesTheSignalBack)
{
    // A fixed seed repeats the same noise on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::normal_distribution<double> noise;
    for (int n : {1, 2, 8, 1024}) {
        std::vector<double> re(n), im(n);
        for (int i = 0; i < n; ++i) {
            re[i] = noise(random);
            im[i] = noise(random);
        }
        // Both calls overwrite re and im. Since nothing is rescaled here, inverse has to apply the
        // 1/n factor itself.
        auto re0 = re;
        auto im0 = im;
        Fft::forward(re, im);
        Fft::inverse(re, im);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(re[i], re0[i], 1e-9);
            EXPECT_NEAR(im[i], im0[i], 1e-9);
        }
    }
}

TEST(Fft, ImpulseAndConstantHaveTheirKnownSpectra)
{
    std::vector<double> re(16, 0.0), im(16, 0.0);
    re[0] = 1.0;
    Fft::forward(re, im);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(re[i], 1.0, 1e-12);
        EXPECT_NEAR(im[i], 0.0, 1e-12);
    }
    // Sixteen ones add up to 16 in bin 0, so forward does not divide by the length.
    std::vector<double> ones(16, 1.0), zeros(16, 0.0);
    Fft::forward(ones, zeros);
    EXPECT_NEAR(ones[0], 16.0, 1e-12);
    for (int i = 1; i < 16; ++i) {
        EXPECT_NEAR(ones[i], 0.0, 1e-12);
        EXPECT_NEAR(zeros[i], 0.0, 1e-12);
    }
    // A pure tone in bin 3 lands there with sign -1 in the exponent.
    std::vector<double> tone(64), toneIm(64, 0.0);
    // Over 64 samples the cosine puts 64/2 = 32 into the real part of bin 3 and the sine puts -32
    // into the imaginary part. The opposite exponent sign would turn the latter into +32.
    for (int i = 0; i < 64; ++i)
        tone[i] = std::cos(2 * std::numbers::pi * 3 * i / 64.0) + std::sin(2 * std::numbers::pi * 3 * i / 64.0);
    Fft::forward(tone, toneIm);
    EXPECT_NEAR(tone[3], 32.0, 1e-9);
    EXPECT_NEAR(toneIm[3], -32.0, 1e-9);
}

TEST(Fft, BadArgumentsAreInvalidArgumentErrors)
{
    for (int n : {0, 3, 6}) {
        std::vector<double> re(n), im(n);
        try {
            Fft::forward(re, im);
            // FAIL returns from the test instead of throwing, so the catch below cannot hide a
            // missing error.
            FAIL() << n;
        } catch (const SpectralArgumentError &error) {
            EXPECT_EQ(error.argumentName(), "length");
            EXPECT_STREQ(error.what(), "must be a power of two");
            EXPECT_EQ(error.value(), n);
        }
    }
    std::vector<double> re(8), im(4);
    try {
        Fft::inverse(re, im);
        FAIL();
    } catch (const SpectralArgumentError &error) {
        EXPECT_STREQ(error.what(), "re/im length mismatch: 8 vs 4");
        // A mismatch concerns both vectors, so no single argument is named.
        EXPECT_TRUE(error.argumentName().empty());
    }
    EXPECT_THROW(Fft::nextPowerOfTwo(0), SpectralArgumentError);
    EXPECT_EQ(Fft::nextPowerOfTwo(1), 1);
    EXPECT_EQ(Fft::nextPowerOfTwo(1000), 1024);
    EXPECT_EQ(Fft::nextPowerOfTwo(1024), 1024);
    // 65537 is one above 2^16, so the result is the next power, 2^17.
    EXPECT_EQ(Fft::nextPowerOfTwo(65537), 131072);
}

TEST(SpectralHelpers, HannWindowAndParabolicPeak)
{
    const auto &w = hannWindow();
    EXPECT_NEAR(w[0], 0.0, 1e-15);
    EXPECT_NEAR(w[1023], 0.0, 1e-15);
    // The window is symmetric about 511.5, so its top of 1.0 falls between the two middle samples
    // and neither reaches it.
    EXPECT_NEAR(w[511], w[512], 1e-15);
    EXPECT_LT(w[511], 1.0);
    for (int i = 0; i < 1024; ++i)
        EXPECT_LE(w[i], std::max(w[511], w[512]));

    struct Case { double l, c, r, expected; };
    // For 1, 3, 2 the parabola gives 0.5 * (1 - 2) / (1 - 6 + 2) = 1/6. A flat triple would divide
    // by zero, and 0, 1, 3 has no peak in the middle; both must give 0.
    for (const Case &c : {Case{1, 2, 1, 0}, Case{1, 3, 2, 1.0 / 6.0}, Case{2, 2, 2, 0}, Case{0, 1, 3, 0}})
        EXPECT_NEAR(parabolicPeakOffset(c.l, c.c, c.r), c.expected, 1e-12) << c.l << c.c << c.r;
}

TEST(SyncChirp, RendersTheExactSweep)
{
    const auto up = SyncChirp::defaultSlate(16000);
    EXPECT_EQ(up.sampleCount(), 9600);
    EXPECT_EQ(up.startFrequencyHz(), 2000.0);
    EXPECT_EQ(up.endFrequencyHz(), 5000.0);
    const auto down = SyncChirp::defaultSlate(16000, SyncChirpDirection::down);
    EXPECT_EQ(down.startFrequencyHz(), 5000.0);
    EXPECT_EQ(down.endFrequencyHz(), 2000.0);

    const auto samples = up.render();
    ASSERT_EQ(samples.size(), 9600u);
    EXPECT_EQ(samples.front(), 0.0f);
    EXPECT_NEAR(samples.back(), 0.0f, 1e-6);
    // Sample i follows the formula exactly, including the added phase.
    const auto quadrature = up.render(std::numbers::pi / 2);
    for (int i : {1, 1234, 4800, 9000}) {
        const double t = i / 16000.0;
        // The sweep reaches its end frequency on the last sample, so its length is 9599 intervals,
        // not 9600.
        const double k = 3000.0 / (9599 / 16000.0);
        const double phi = 2 * std::numbers::pi * (2000 * t + 0.5 * k * t * t);
        const double win = 0.5 * (1 - std::cos(2 * std::numbers::pi * i / 9599.0));
        EXPECT_FLOAT_EQ(samples[i], float(win * std::sin(phi)));
        EXPECT_FLOAT_EQ(quadrature[i], float(win * std::sin(phi + std::numbers::pi / 2)));
    }
    // The sweep's instantaneous frequency at its ends: 2 kHz first, 5 kHz last.
    const double k = 3000.0 / (9599 / 16000.0);
    EXPECT_NEAR(2000 + k * 0, 2000.0, 1e-9);
    EXPECT_NEAR(2000 + k * 9599 / 16000.0, 5000.0, 1e-9);

    // A single sample leaves zero intervals to divide by, yet the result must still be a finite 0.
    EXPECT_EQ(SyncChirp::defaultSlate(1).render(), std::vector<float>{0.0f});
    EXPECT_TRUE(SyncChirp::defaultSlate(0).render().empty());
    EXPECT_EQ(SyncSlate::durationMs(), 1600);
}

TEST(SyncSlatePattern, KindsAndDirections)
{
    struct Case { SyncSlatePattern pattern; const char *kind; SyncChirpDirection first, second; };
    const Case cases[] = {
        {SyncSlatePattern::legacy, nullptr, SyncChirpDirection::up, SyncChirpDirection::up},
        {SyncSlatePattern::arm, "arm", SyncChirpDirection::up, SyncChirpDirection::down},
        {SyncSlatePattern::start, "start", SyncChirpDirection::down, SyncChirpDirection::up},
        {SyncSlatePattern::stop, "stop", SyncChirpDirection::down, SyncChirpDirection::down},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(syncSlateFirstDirection(c.pattern), c.first);
        EXPECT_EQ(syncSlateSecondDirection(c.pattern), c.second);
        // Two directions in two places give four pairs, one for each pattern, so the pair alone
        // identifies the pattern.
        EXPECT_EQ(syncSlatePatternForDirections(c.first, c.second), c.pattern);
        // Legacy must give an empty optional, which differs from an optional holding a null
        // string.
        EXPECT_EQ(syncSlatePatternKind(c.pattern), c.kind ? std::optional<QString>(c.kind) : std::nullopt);
        if (c.kind) {
            EXPECT_EQ(syncSlatePatternForKind(c.kind), c.pattern);
        }
    }
    // Kind lookup is case-sensitive, and an unknown kind falls back to legacy instead of failing.
    for (const char *kind : {"Arm", "ARM", "", "lap"})
        EXPECT_EQ(syncSlatePatternForKind(kind), SyncSlatePattern::legacy);
}

} // namespace
