/*
 * Tests how a clip is placed in time by its engine sound, from single helpers up to whole
 * searches. The small tests hold hand-worked values for the band limits, the harmonic row table,
 * the choice of a shift and the scoring of shifts. The larger ones make audio from a seeded RPM
 * series at a known offset, pass samples and binned RPM to the matcher or the whole-clip ranking,
 * and expect that offset back. In this audio, clip time is session time plus the offset.
 */
#include "quintrel_core/features/video_sync/data/rpm_sync_detector.h"
#include "quintrel_core/features/video_sync/domain/engine_harmonic_match.h"
#include "quintrel_core/features/video_sync/domain/rpm_whole_clip_ranking.h"

#include "quintrel_core/tests/features/video_sync/engine_sound_fixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

TEST(EngineHarmonicMatch, AnalysisBandFollowsTheRate)
{
    // A bin is 8000 / 1024 = 7.8125 Hz wide, and 55 / 7.8125 = 7.04 gives bin 7. At 16,000 Hz a
    // bin is 15.625 Hz wide and 55 / 15.625 = 3.52 gives bin 3, so the lower edge rounds down.
    EXPECT_EQ(EngineAnalysisBand::forRate(8000), (EngineAnalysisBand{7, 141, 7.8125}));
    EXPECT_EQ(EngineAnalysisBand::forRate(8000).bandBins(), 135);
    EXPECT_EQ(EngineAnalysisBand::forRate(16000).firstBin, 3);
    EXPECT_EQ(EngineAnalysisBand::forRate(16000).lastBin, 71);
    // So low a rate that 55 Hz lies past the last bin: no band at all.
    EXPECT_TRUE(EngineAnalysisBand::forRate(100).isEmpty());
    EXPECT_TRUE(EngineAnalysisBand::forRate(0).isEmpty());
}

TEST(EngineHarmonicMatch, HarmonicTableKeepsOnlyInteriorBandRows)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> rpm{3000.0f, 0.0f, -5.0f, nan, 9000.0f};
    const auto table = harmonicBinTable(rpm, 135, 7, 7.8125);
    // Each of the five readings has six entries, for the factors 1, 2, 3, 4, 6 and 8. A row is the
    // nearest bin less the first bin: 100 / 7.8125 = 12.8 rounds to 13, and 13 - 7 = 6.
    ASSERT_EQ(table.size(), 30u);
    // 3,000 rpm: 50 Hz lies below the band (row -1), its harmonics land at 100, 150, 200, 300, 400 Hz.
    EXPECT_EQ(std::vector<std::int32_t>(table.begin(), table.begin() + 6),
              (std::vector<std::int32_t>{-1, 6, 12, 19, 31, 44}));
    for (int bin = 1; bin <= 3; ++bin) // no value, negative, not a number
        EXPECT_EQ(std::vector<std::int32_t>(table.begin() + 6 * bin, table.begin() + 6 * bin + 6),
                  std::vector<std::int32_t>(6, -1));
    // 9,000 rpm: the sixth and eighth harmonics (900, 1,200 Hz) reach the band's last row and beyond.
    EXPECT_EQ(table[24 + 4], 108);
    // 1,200 Hz rounds to bin 154, which is row 147 and past the last row, 134.
    EXPECT_EQ(table[24 + 5], -1);
}

TEST(EngineHarmonicMatch, BestShiftSkipsUnscoredAndPrefersTheEarliestTie)
{
    struct Case {
        std::vector<double> scores;
        qsizetype best;
    };
    // A result of -1 means no usable shift. A score of 0.0 is usable but -1.5 is not, so comparing
    // with the -2 marker alone would not be enough.
    const std::vector<Case> cases{
        {{}, -1},
        {{-2, -2}, -1},
        {{-2, 0.0, -2}, 1},
        {{0.3, 0.5, 0.5}, 1},
        {{-1.5, -2}, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bestShiftIndex(c.scores), c.best);
}

TEST(EngineHarmonicMatch, SweepsNeedEnoughScoredFramesPerShiftAndPerHalf)
{
    // Four frames, one band of three rows whose middle row holds the harmonic.
    const std::vector<float> spectrogram{0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    const std::vector<double> energies{2, 2, 0, 2}; // frame 2 is silent
    // Frame f at shift s meets RPM bin s + f. The zero in bin 3 is the gap; the table still names
    // row 1 there, so the RPM value alone must rule the bin out.
    const std::vector<float> rpm{100, 100, 100, 0, 100, 100};
    std::vector<std::int32_t> table(rpm.size() * 6, -1);
    for (size_t j = 0; j < rpm.size(); ++j)
        table[j * 6] = 1;
    std::vector<int> valid;
    const auto scores = saliencySweeps(spectrogram, energies, rpm, table, 3, 4, 3, 3, 0, valid);
    // Shift 1 scores frames 0, 1 and 3; shifts 0 and 2 lose one of them to the RPM gap.
    EXPECT_EQ(scores.whole, (std::vector<double>{-2, 0.5, -2}));
    // At shift 1 the gap falls on the silent frame 2, so three frames remain. Shifts 0 and 2 keep
    // two, under the minimum of three, and report 0 instead of 2.
    EXPECT_EQ(valid, (std::vector<int>{0, 3, 0}));
    // Frames 0 and 1 each have 1 / 2 of their energy in the harmonic row, so this half is scored
    // although shift 0 as a whole is not.
    EXPECT_EQ(scores.firstHalf[0], 0.5); // a half needs max(1, 3 / 2) frames
    EXPECT_EQ(scores.secondHalf[0], -2); // frame 3 meets the gap
}

// The true offset shapes the audio and the anchor is the centre of the search. They lie 9,563 ms
// and 12 ms apart, within the 20 s radius.
struct MatchCase {
    const char *name;
    qint64 trueOffsetMs;
    qint64 anchorOffsetMs;
};

TEST(EngineHarmonicMatch, ShiftSearchFindsTheOffsetTheEngineSoundImplies)
{
    const auto rpm = engineRpmSeries(200'000, 100, 7);
    const auto readings = rpmReadingsOf(engineTelemetry(rpm, 100));
    for (const MatchCase c : {MatchCase{"inside", -30'437, -40'000}, MatchCase{"at anchor", 5'012, 5'000}}) {
        SCOPED_TRACE(c.name);
        // 60 s of clip, starting at clip 0, which is session -offset.
        const auto audio = engineClipAudio(rpm, 100, 150'000, c.trueOffsetMs, 3);
        RpmMatchRequest request;
        // Adding the offset makes both windows hear session time 60 s to 120 s; for -30,437 the
        // window starts at clip time 29,563 ms.
        const qint64 windowStart = 60'000 + c.trueOffsetMs;
        request.samples = std::make_shared<const std::vector<float>>(audio.begin() + windowStart * 8,
                                                                     audio.begin() + (windowStart + 60'000) * 8);
        request.sampleRate = 8000;
        request.windowStartMs = windowStart;
        // The RPM must cover the window at every shift: 60 s plus 20 s on both sides is 100 s, or
        // 4,000 bins of 25 ms. The span is placed by the anchor, as the true offset is what the
        // search has to find.
        request.rpmStartMs = windowStart - c.anchorOffsetMs - 20'000;
        request.rpmBins = binRpm(readings, request.rpmStartMs, 25, windowStart + 80'000 - c.anchorOffsetMs);
        request.anchorOffsetMs = c.anchorOffsetMs;
        request.radiusMs = 20'000;
        request.diagnosticOffsetMs = c.trueOffsetMs;
        const auto outcome = matchRpmOffset(request);
        ASSERT_TRUE(outcome);
        EXPECT_NEAR(double(outcome->offsetMs), double(c.trueOffsetMs), 15.0);
        EXPECT_GT(outcome->correlation, 0.3);
        EXPECT_GE(outcome->margin, 0.1);
        // A frame of 1,024 samples starts every 200 samples (25 ms) as long as it fits whole:
        // 478,976 / 200 gives 2,394, plus the first frame.
        EXPECT_EQ(outcome->frames, (480'000 - 1024) / 200 + 1);
        EXPECT_EQ(outcome->activeFrames, outcome->frames);
        ASSERT_TRUE(outcome->firstHalfOffsetMs && outcome->secondHalfOffsetMs);
        EXPECT_LE(std::llabs(*outcome->firstHalfOffsetMs - c.trueOffsetMs), 25);
        EXPECT_LE(std::llabs(*outcome->secondHalfOffsetMs - c.trueOffsetMs), 25);
        ASSERT_FALSE(outcome->topPeaks.empty());
        EXPECT_EQ(outcome->topPeaks.front().correlation, outcome->correlation);
        ASSERT_TRUE(outcome->diagnosticCorrelation);
        EXPECT_GT(*outcome->diagnosticCorrelation, 0.25);
    }
}

TEST(EngineHarmonicMatch, ShiftSearchGivesNothingForUnusableWindows)
{
    const std::vector<float> rpmBins(4000, 4000.0f);
    auto request = [&](std::vector<float> samples, int rate = 8000) {
        RpmMatchRequest r;
        r.samples = std::make_shared<const std::vector<float>>(std::move(samples));
        r.sampleRate = rate;
        r.rpmBins = rpmBins;
        r.radiusMs = 20'000;
        return r;
    };
    // 50 s give 1,995 frames, above the 1,600 needed, so the cases that use the full length are
    // not refused for being short.
    const auto tone = engineClipAudio(std::vector<double>(600, 4000.0), 100, 50'000, 0, 1);
    EXPECT_FALSE(matchRpmOffset(request({})));
    EXPECT_FALSE(matchRpmOffset(request(std::vector<float>(1023, 0.1f))));
    // 39.9 s: fewer than 1,600 frames.
    EXPECT_FALSE(matchRpmOffset(request(std::vector<float>(tone.begin(), tone.begin() + 319'200))));
    EXPECT_FALSE(matchRpmOffset(request(tone, 100)));
    // Silence and non-numbers leave every frame without energy, so no shift is scored.
    EXPECT_FALSE(matchRpmOffset(request(std::vector<float>(tone.size(), 0.0f))));
    EXPECT_FALSE(matchRpmOffset(request(std::vector<float>(tone.size(), std::numeric_limits<float>::quiet_NaN()))));
    auto null = request(tone);
    null.samples.reset();
    EXPECT_FALSE(matchRpmOffset(null));
    auto noRpm = request(tone);
    noRpm.rpmBins.assign(noRpm.rpmBins.size(), 0.0f);
    EXPECT_FALSE(matchRpmOffset(noRpm));
}

TEST(EngineHarmonicMatch, RankingPicksSeparatedProminentLags)
{
    // Clip steps 0..999, RPM bins 0..499, spectra where only lag 120 lines up.
    const auto rpm = engineRpmSeries(50'000, 100, 11);
    std::vector<float> rpmBins(rpm.begin(), rpm.begin() + 500);
    const qint64 trueOffsetMs = 12'000; // clip step 120 + j hears RPM bin j
    const auto audio = engineClipAudio(rpm, 100, 100'500, trueOffsetMs, 5);
    WholeClipRankRequest rank;
    rank.stepsPerChunk = 1200;
    CoarseSpectrumRequest spectrumRequest{std::make_shared<const std::vector<float>>(audio), 8000, 0, 0, 1000, 100};
    auto spectrum = coarseBandSpectrum(spectrumRequest);
    ASSERT_EQ(spectrum.binCount, 135);
    rank.binCount = spectrum.binCount;
    rank.firstBin = spectrum.firstBin;
    rank.binHz = spectrum.binHz;
    rank.stepEnergies = spectrum.stepEnergies;
    rank.chunkSpectra.push_back(std::move(spectrum.spectrogram));
    rank.rpmBins = rpmBins;
    // The base is added to the lag's own time: lag 120 is 12,000 ms and is reported as 12,064.
    rank.offsetBaseMs = 64;
    rank.minOverlapSteps = 300;
    rank.windowSteps = 400;
    rank.diagnosticOffsetMs = trueOffsetMs + 64;
    const auto ranking = rankWholeClipOffsets(rank);
    ASSERT_FALSE(ranking.candidates.empty());
    EXPECT_LE(ranking.candidates.size(), 3u);
    EXPECT_NEAR(double(ranking.candidates.front().offsetMs), double(trueOffsetMs + 64), 100.0);
    for (size_t a = 0; a < ranking.candidates.size(); ++a) {
        for (size_t b = a + 1; b < ranking.candidates.size(); ++b)
            EXPECT_GT(std::llabs(ranking.candidates[a].offsetMs - ranking.candidates[b].offsetMs), 20'000);
    }
    // An overlap of at least 300 steps limits the lags to -200 through 700, which is 901 of them.
    EXPECT_EQ(ranking.scoredOffsets, 1000 + 500 - 600 + 1);
    ASSERT_TRUE(ranking.diagnosticScore);
    EXPECT_NEAR(*ranking.diagnosticScore, ranking.candidates.front().score, 0.05);

    // The RPM span and the clip cannot overlap by the least number of steps: nothing to rank.
    rank.minOverlapSteps = 800;
    EXPECT_EQ(rankWholeClipOffsets(rank), WholeClipRanking{});
}

} // namespace
