/*
 * Feeds generated audio to a chirp detector and checks the correlation traces and the detections
 * scored from them. computeCorrelationsForTesting turns audio and a list of references into one
 * trace per reference, or no value for unusable input. detectAllFromCorrelation and resultForPeak
 * then score a trace, and combineCorrelationsForTesting adds two traces made from the same audio.
 * Some tests skip the first step and build a trace by hand, so the expected ratio or offset can be
 * worked out on paper. The tests share no state, and their noise comes from fixed seeds.
 */
#include "quintrel_core/features/video_sync/domain/chirp_detector.h"
#include "quintrel_core/features/video_sync/domain/fft.h"
#include "quintrel_core/features/video_sync/domain/sync_chirp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace quintrel;

namespace {

// The generator is seeded by the caller, so a test sees the same noise on every run with a given
// standard library, and its tolerances can be tight.
std::vector<float> noiseWith(qsizetype length, float level, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, level);
    std::vector<float> samples(static_cast<size_t>(length));
    for (auto &s : samples)
        s = noise(random);
    return samples;
}

// Mixes into the existing samples and does not grow the buffer: at must not be negative, and at
// plus the signal length must not pass the end of audio.
void addAt(std::vector<float> &audio, const std::vector<float> &signal, qsizetype at, float gain = 1.0f)
{
    for (size_t i = 0; i < signal.size(); ++i)
        audio[size_t(at) + i] += gain * signal[i];
}

TEST(ChirpDetector, FindsAChirpInNoiseToTheSample)
{
    const auto chirp = SyncChirp::defaultSlate(16000).render();
    auto audio = noiseWith(40000, 0.3f, 1);
    addAt(audio, chirp, 16000, 0.5f);
    const ChirpDetector detector(8.0);
    auto traces = detector.computeCorrelationsForTesting(audio, 16000, {chirp});
    ASSERT_TRUE(traces);
    ASSERT_EQ(traces->size(), 1u);
    // The last lag is the last start at which the whole 9,600-sample reference still fits, here
    // 30,400.
    EXPECT_EQ((*traces)[0].lastLag, 40000 - 9600);
    const auto results = detector.detectAllFromCorrelation((*traces)[0], 3);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].peakSample, 16000);
    // One sample at 16 kHz lasts 62.5 microseconds, so a tolerance of 40 lets the refined offset
    // move only a fraction of a sample away from the integer peak.
    EXPECT_NEAR(double(results[0].offsetMicros), 1'000'000.0, 40.0);
    EXPECT_GT(results[0].pslr, 8.0);
    // A limit of zero gives an empty list even though this trace holds a clear peak.
    EXPECT_TRUE(detector.detectAllFromCorrelation((*traces)[0], 0).empty());
}

TEST(ChirpDetector, BlockPathMatchesTheDirectPath)
{
    const auto chirp = SyncChirp::defaultSlate(16000).render();
    auto audio = noiseWith(70000, 0.2f, 2);
    addAt(audio, chirp, 50000);
    const ChirpDetector detector(8.0);
    ChirpReferenceSpectra spectra;
    auto blocks = detector.computeCorrelationsForTesting(audio, 16000, {chirp}, &spectra);
    ASSERT_TRUE(blocks);
    EXPECT_EQ(spectra.size(), 1); // one spectrum at the block size
    // The same correlation computed directly, lag by lag, at a few places.
    const auto &values = (*blocks)[0].values;
    // 55,936 plus the 9,600-sample reference is 65,536, a power of two, so 55,936 and 55,937 lie
    // on either side of the seam for blocks of that size. 60,400 is the last lag of all, 70,000
    // less 9,600.
    for (qsizetype lag : {0, 1, 55936, 55937, 50000, 60400}) {
        double direct = 0;
        for (size_t j = 0; j < chirp.size(); ++j)
            direct += double(audio[size_t(lag) + j]) * chirp[j];
        EXPECT_NEAR(values[size_t(lag)], direct, 1e-6) << lag;
    }
    // Short audio takes the direct path and agrees too.
    std::vector<float> shortAudio(audio.begin() + 45000, audio.end());
    auto direct = detector.computeCorrelationsForTesting(shortAudio, 16000, {chirp});
    ASSERT_TRUE(direct);
    // The short audio starts at sample 45,000, so its lag 0 is lag 45,000 of the long trace. Its
    // last lag is 15,400, which maps to 60,400 and stays inside that trace.
    for (qsizetype lag = 0; lag <= (*direct)[0].lastLag; lag += 997)
        EXPECT_NEAR((*direct)[0].values[size_t(lag)], values[size_t(lag + 45000)], 1e-6);
}

TEST(ChirpDetector, UnusableInputGivesNoTraces)
{
    const auto chirp = SyncChirp::defaultSlate(16000).render();
    const ChirpDetector detector(8.0);
    // One sample fewer than the reference, so there is no lag at which it fits.
    std::vector<float> shorter(9599, 0.1f);
    EXPECT_FALSE(detector.computeCorrelationsForTesting(shorter, 16000, {chirp}));
    EXPECT_FALSE(detector.computeCorrelationsForTesting(std::vector<float>(20000), 0, {chirp}));
    EXPECT_FALSE(detector.computeCorrelationsForTesting(std::vector<float>(20000), 16000, {std::span<const float>()}));
    // Silence: no candidate and no strongest peak.
    auto silent = detector.computeCorrelationsForTesting(std::vector<float>(20000), 16000, {chirp});
    // A silent buffer is still valid input: the trace exists, and it is the scoring step that
    // finds nothing in it.
    ASSERT_TRUE(silent);
    EXPECT_TRUE(detector.detectAllFromCorrelation((*silent)[0], 4).empty());
    // NaN samples poison the trace but never make a detection.
    std::vector<float> nan(20000, std::numeric_limits<float>::quiet_NaN());
    auto poisoned = detector.computeCorrelationsForTesting(nan, 16000, {chirp});
    ASSERT_TRUE(poisoned);
    EXPECT_TRUE(detector.detectAllFromCorrelation((*poisoned)[0], 4).empty());
}

TEST(ChirpDetector, ScoringEdgeCases)
{
    const ChirpDetector detector(8.0);
    // Audio exactly one reference long: one lag, nothing outside, largest PSLR.
    const std::vector<float> reference = {1, 2, 3, 2, 1};
    // The only lag multiplies the reference by itself, 1 + 4 + 9 + 4 + 1 = 19. With no value
    // outside the peak there is no level to divide by, and the largest finite double stands for
    // the ratio.
    auto traces = detector.computeCorrelationsForTesting(reference, 1000, {reference});
    ASSERT_TRUE(traces);
    EXPECT_EQ((*traces)[0].lastLag, 0);
    auto results = detector.detectAllFromCorrelation((*traces)[0], 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].pslr, std::numeric_limits<double>::max());
    EXPECT_TRUE(results[0].accepted);

    // A hand-made short trace: the excluded half-width is max(1, L / 4).
    ChirpCorrelation trace;
    trace.values = {1, 1, 1, 1, 20, 1, 1, 1, 1, 1, 1, 1, 1};
    trace.lastLag = 12;
    trace.referenceSpan = 10;
    trace.sampleRate = 16000;
    // A hand-built trace must carry its own energy, the sum of its squared values: 12 ones and 20
    // squared give 412.
    for (double v : trace.values)
        trace.energy += v * v;
    // What remains outside the excluded window is all ones, so its root mean square is 1 and the
    // ratio is 20 / 1.
    const auto scored = detector.resultForPeak(trace, {4, 20});
    // Window [1, 7] excluded; six ones remain outside.
    EXPECT_DOUBLE_EQ(scored.pslr, 20.0);

    // Two equal peaks closer than the separation: the first in magnitude order wins.
    ChirpCorrelation twin;
    twin.values.assign(200, 0.5);
    twin.values[100] = 30;
    twin.values[103] = 30;
    twin.lastLag = 199;
    twin.referenceSpan = 10;
    twin.sampleRate = 16000;
    for (double v : twin.values)
        twin.energy += v * v;
    // The peaks are 3 lags apart with a reference span of 10, so only one may survive. Their
    // heights are equal, and the lower lag is the one kept.
    auto twins = detector.detectAllFromCorrelation(twin, 4);
    ASSERT_EQ(twins.size(), 1u);
    EXPECT_EQ(twins[0].peakSample, 100);

    // A peak at lag 16,000 with symmetric neighbours is exactly one second.
    ChirpCorrelation second;
    second.values.assign(32000, 0.0);
    second.values[15999] = 5;
    second.values[16000] = 10;
    second.values[16001] = 5;
    second.lastLag = 31999;
    second.referenceSpan = 100;
    second.sampleRate = 16000;
    // 25 + 100 + 25, the squares of the three values that are not zero.
    second.energy = 150;
    // Equal neighbours put the interpolated top exactly on the middle sample, so no fraction is
    // added to 16,000 / 16,000 seconds.
    EXPECT_EQ(detector.resultForPeak(second, {16000, 10}).offsetMicros, 1'000'000);
}

TEST(ChirpDetector, CombinesTwoTracesAtALag)
{
    const ChirpDetector detector(8.0);
    auto audio = noiseWith(30000, 0.1f, 3);
    const auto up = SyncChirp::defaultSlate(16000).render();
    const auto down = SyncChirp::defaultSlate(16000, SyncChirpDirection::down).render();
    auto traces = detector.computeCorrelationsForTesting(audio, 16000, {up, down});
    ASSERT_TRUE(traces);
    // The combined value at a lag is the first trace there plus the second trace 16,000 samples
    // later, which scores an up chirp followed by a down chirp one second on. The pair spans
    // 16,000 + 9,600 = 25,600 samples, leaving 4,400 as the last lag.
    auto combined = ChirpDetector::combineCorrelationsForTesting((*traces)[0], (*traces)[1], 16000);
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->referenceSpan, 25600);
    EXPECT_EQ(combined->lastLag, 30000 - 25600);
    EXPECT_DOUBLE_EQ(combined->values[7], (*traces)[0].values[7] + (*traces)[1].values[16007]);
    // 25,000 + 9,600 is 34,600, more than the 30,000 samples of audio, so the pair fits at no lag.
    // That gives no value, while a negative offset throws.
    EXPECT_FALSE(ChirpDetector::combineCorrelationsForTesting((*traces)[0], (*traces)[1], 25000));
    // Caught by hand because the argument name and the message are checked too; FAIL ends the test
    // if nothing is thrown.
    try {
        ChirpDetector::combineCorrelationsForTesting((*traces)[0], (*traces)[1], -1);
        FAIL();
    } catch (const SpectralArgumentError &error) {
        EXPECT_EQ(error.argumentName(), "secondReferenceOffsetSamples");
        EXPECT_STREQ(error.what(), "must not be negative");
    }
    // The copy has the same samples, length and rate, yet its trace is refused, so equal content
    // is not enough for two traces to be combined.
    auto other = audio;
    auto otherTraces = detector.computeCorrelationsForTesting(other, 16000, {down});
    EXPECT_THROW(ChirpDetector::combineCorrelationsForTesting((*traces)[0], (*otherTraces)[0], 16000), SpectralArgumentError);
}

} // namespace
