/*
 * Mixes rendered slates into noise or engine sound at known samples and checks that the search
 * returns their place, kind and strength. The core search is called directly, and the worker
 * entries run it over shared audio, either as one window or as chunks. Smaller tests cover the
 * parts around it: the reference bank and its classifier, the choice among overlapping detections,
 * and the patterns derived from slate kinds. Positions go in as samples and come out as
 * microseconds from the start of the searched window.
 */
#include "quintrel_core/features/video_sync/data/slate_detection_workers.h"
#include "quintrel_core/features/video_sync/domain/slate_detection.h"

#include "quintrel_core/tests/features/video_sync/slate_audio_fixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// 16 samples make a millisecond and one sample lasts 62.5 microseconds, which the sample positions
// and tolerances below rely on.
constexpr int kRate = 16000;

// The vector is taken by value and moved into shared ownership, so the view doesn't depend on the
// caller's buffer.
SharedAudioView sharedAudio(std::vector<float> samples)
{
    return SharedAudioView::whole(std::make_shared<const std::vector<float>>(std::move(samples)));
}

// Searches for all known patterns. Without an accepted kind, slates of differing kinds are all
// returned.
SlatePairSearch searchAll(const std::vector<float> &audio, int maxResults = 4,
                          std::optional<QString> accepted = std::nullopt)
{
    SlateSearchOptions options;
    options.acceptedSlateKind = accepted;
    const std::vector<SyncSlatePattern> all(std::begin(kAllSyncSlatePatterns), std::end(kAllSyncSlatePatterns));
    return detectSlates(audio, maxResults, all, kRate, 8.0, options);
}

TEST(SlateDetection, FindsEachKindAtItsPlaceInNoiseAndEngineSound)
{
    // A null kind marks the legacy slate, which is found but carries no identified kind.
    struct Case { SyncSlatePattern pattern; const char *kind; bool engine; };
    const Case cases[] = {
        {SyncSlatePattern::legacy, nullptr, false}, {SyncSlatePattern::arm, "arm", false},
        {SyncSlatePattern::start, "start", true}, {SyncSlatePattern::stop, "stop", true},
    };
    for (const Case &c : cases) {
        auto audio = c.engine ? engineAudio(5 * kRate, kRate, 11) : noiseAudio(5 * kRate, 0.2f, 12);
        // Sample 20,000 at 16,000 per second is 1.25 s, hence the expected 1,250,000 microseconds.
        // The tolerance of 30 is just under half a sample.
        mixInto(audio, renderedSlate(c.pattern, kRate), 20'000, 0.3f);
        const auto search = searchAll(audio);
        ASSERT_EQ(search.detections.size(), 1u) << static_cast<int>(c.pattern);
        EXPECT_NEAR(search.detections[0].offsetMicros, 1'250'000.0, 30.0);
        EXPECT_GE(search.detections[0].pslr, 8.0);
        EXPECT_EQ(search.detections[0].identifiedSlateKind, c.kind ? std::optional<QString>(c.kind) : std::nullopt);
        EXPECT_FALSE(search.detections[0].identityConflict);
        // A slate consists of two chirps, so at least two candidates must have been heard.
        EXPECT_GE(search.directionalChirpCandidates, 2);
    }
}

TEST(SlateDetection, AcceptedKindFiltersOtherKinds)
{
    auto audio = noiseAudio(4 * kRate, 0.1f, 13);
    mixInto(audio, renderedSlate(SyncSlatePattern::arm, kRate), 8000, 0.5f);
    EXPECT_EQ(searchAll(audio, 4, QStringLiteral("arm")).detections.size(), 1u);
    // The arm slate is still in the audio; asking for "start" filters it out instead of returning
    // it under another kind.
    EXPECT_TRUE(searchAll(audio, 4, QStringLiteral("start")).detections.empty());
}

TEST(SlateDetection, PairTimingAndWeakOrMissingHalves)
{
    // 4 ms late still pairs; 6 ms late is beyond the 5 ms tolerance.
    for (auto [delay, pairs] : {std::pair{64, 1}, std::pair{96, 0}}) {
        // The delays are in samples: 64 / 16 = 4 ms and 96 / 16 = 6 ms.
        auto audio = noiseAudio(4 * kRate, 0.05f, 14);
        mixInto(audio, renderedSlate(SyncSlatePattern::legacy, kRate, 1.0f, 1.0f, delay), 8000, 0.5f);
        SlateSearchOptions options;
        // Searching for the legacy pattern alone keeps pairs of other patterns out of the count.
        const auto search = detectSlates(audio, 4, {SyncSlatePattern::legacy}, kRate, 8.0, options);
        EXPECT_EQ(search.pairCandidates, pairs) << delay;
    }
    // A missing second half: a chirp is heard, but no slate.
    auto lone = noiseAudio(4 * kRate, 0.1f, 15);
    mixInto(lone, renderedSlate(SyncSlatePattern::arm, kRate, 1.0f, 0.0f), 8000, 0.5f);
    const auto loneResult = detectSlateEntry({sharedAudio(lone), kRate, 8.0, QStringLiteral("arm")});
    EXPECT_TRUE(loneResult.detections.empty());
    // This flag separates a window where a chirp was heard but no slate was formed from one where
    // nothing was heard.
    EXPECT_TRUE(loneResult.rawCandidatesFound);
    // In loud noise a second half at a twentieth of the first fails the halves' balance; at
    // full strength the same slate is found.
    for (auto [secondGain, found] : {std::pair{0.05f, false}, std::pair{1.0f, true}}) {
        // The same seed in both rounds gives the same noise, so the gain of the second half is the
        // one difference.
        auto weak = noiseAudio(4 * kRate, 1.0f, 16);
        mixInto(weak, renderedSlate(SyncSlatePattern::legacy, kRate, 1.0f, secondGain), 8000);
        EXPECT_EQ(searchAll(weak).detections.size(), found ? 1u : 0u) << secondGain;
    }
}

TEST(SlateDetection, UnusableWindowsGiveTheEmptySearch)
{
    // Empty, silent and NaN windows, and one of 9,599 samples, which is a single sample shorter
    // than one chirp at this rate.
    const std::vector<std::vector<float>> windows = {
        {},
        std::vector<float>(3 * kRate, 0.0f),
        std::vector<float>(3 * kRate, std::numeric_limits<float>::quiet_NaN()),
        std::vector<float>(9599, 0.5f),
    };
    for (const auto &window : windows) {
        const auto search = searchAll(window);
        EXPECT_TRUE(search.detections.empty());
        EXPECT_EQ(search.pairCandidates, 0);
        const auto raw = detectSlateEntry({sharedAudio(window), kRate, 8.0, QStringLiteral("start")});
        EXPECT_TRUE(raw.detections.empty());
    }
    // A rate of zero.
    EXPECT_TRUE(detectAllSlatesEntry({sharedAudio(std::vector<float>(1000)), 0, 8.0, 3, {}}).detections.empty());
}

TEST(SlateDetection, ClassifiesOnlyWhenOneDirectionDominates)
{
    const auto bank = SlateReferenceBank::render(kRate);
    // At 16 kHz a chirp of 9,600 samples lasts 0.6 s. The second starts 6,400 samples (0.4 s)
    // after the first ends, so at 16,000, and the tolerance of 80 samples is 5 ms.
    EXPECT_EQ(bank.chirpSamples, 9600);
    EXPECT_EQ(bank.secondChirpOffset, 16000);
    EXPECT_EQ(bank.timingTolerance, 80);
    EXPECT_EQ(bank.envelopeExclusion, 4);
    auto audio = noiseAudio(3 * kRate, 0.01f, 17);
    // The slate starts at sample 4,000, the same place the classifier is given; it judges that
    // spot and does not search for one.
    mixInto(audio, renderedSlate(SyncSlatePattern::stop, kRate), 4000);
    EXPECT_EQ(classifySlatePatternAt(audio, bank, 4000), SyncSlatePattern::stop);
    // Both directions at once in the first half: nothing is identified.
    mixInto(audio, SyncChirp::defaultSlate(kRate, SyncChirpDirection::up).render(), 4000);
    EXPECT_EQ(classifySlatePatternAt(audio, bank, 4000), std::nullopt);
}

TEST(SlateSelection, KeepsTheMostNonOverlappingSlates)
{
    auto at = [](double seconds, double pslr) { return SlateDetection{seconds * 1e6, pslr, std::nullopt, false}; };
    struct Case { std::vector<SlateDetection> input; int maximum; std::vector<double> expectedSeconds; };
    // A slate lasts 1.6 s (0.6 + 0.4 + 0.6), so starts exactly 1.6 s apart don't overlap. The one
    // at 1.0 collides with both 0.0 and 1.7: with room for three, two weaker slates beat one
    // strong one, and with room for one, the strongest wins. Equal strength goes to the earlier
    // slate, and results come back in time order.
    const Case cases[] = {
        {{at(0.0, 20), at(1.0, 50), at(1.7, 20)}, 3, {0.0, 1.7}},
        {{at(1.6, 10), at(0.0, 10)}, 3, {0.0, 1.6}},
        {{at(0.0, 20), at(1.0, 50), at(1.7, 20)}, 1, {1.0}},
        {{at(3.0, 20), at(0.0, 20)}, 1, {0.0}},
        {{at(0.0, 20)}, 0, {}},
        {{}, 3, {}},
    };
    for (const Case &c : cases) {
        std::vector<double> seconds;
        for (const auto &d : selectNonOverlappingSlateDetections(c.input, c.maximum))
            seconds.push_back(d.offsetMicros / 1e6);
        EXPECT_EQ(seconds, c.expectedSeconds);
    }
}

TEST(SlateWorkers, PatternsAndChunks)
{
    // The legacy pattern is included even when no kind is asked for, and an unknown kind such as
    // "lap" adds nothing.
    EXPECT_EQ(slatePatternsForKinds({}), std::vector<SyncSlatePattern>{SyncSlatePattern::legacy});
    EXPECT_EQ(slatePatternsForKinds({"stop", "lap"}),
              (std::vector<SyncSlatePattern>{SyncSlatePattern::legacy, SyncSlatePattern::stop}));

    auto audio = noiseAudio(12 * kRate, 0.1f, 18);
    mixInto(audio, renderedSlate(SyncSlatePattern::start, kRate), 2 * kRate, 0.5f);
    mixInto(audio, renderedSlate(SyncSlatePattern::stop, kRate), 8 * kRate, 0.5f);
    // Chunks are given as start and length in samples. The second covers 6 s to 12 s, so the slate
    // at 8 s lies 2 s into it, and the third has length zero.
    SlateChunkSearchRequest request{sharedAudio(audio), kRate, 8.0, {"start", "stop"},
                                    {{0, 5 * kRate, 4}, {6 * kRate, 6 * kRate, 4}, {kRate, 0, 4}}};
    const auto results = detectAllSlatesInChunksEntry(request);
    // Results line up with the chunks by index, so the empty chunk still gets its own empty entry.
    ASSERT_EQ(results.size(), 3u);
    ASSERT_EQ(results[0].detections.size(), 1u);
    EXPECT_NEAR(results[0].detections[0].offsetMicros, 2e6, 30);
    EXPECT_EQ(results[0].detections[0].identifiedSlateKind, "start");
    ASSERT_EQ(results[1].detections.size(), 1u);
    EXPECT_NEAR(results[1].detections[0].offsetMicros, 2e6, 30); // from the chunk's start
    EXPECT_EQ(results[1].detections[0].identifiedSlateKind, "stop");
    EXPECT_TRUE(results[2].detections.empty());
    EXPECT_EQ(results[2].directionalChirpCandidates, 0);
    // The same as one window on its own.
    const auto whole = detectAllSlatesEntry({sharedAudio(audio), kRate, 8.0, 4, {"start", "stop"}});
    ASSERT_EQ(whole.detections.size(), 2u);
    // Adding the chunk's start of 6 s gives exactly the position found in the whole window, so
    // chunking doesn't shift a detection.
    EXPECT_EQ(whole.detections[1].offsetMicros, results[1].detections[0].offsetMicros + 6e6);
}

} // namespace
