/*
 * Exercises the slate search for clips with no known start time, from chunk planning to the final
 * offset. The static helpers are called with plain numbers: they plan chunks and tiles, slice
 * audio, merge hits and assign them to slates. The fixture tests run a whole detector over
 * in-memory audio and a clock moved by hand, then check both the returned match and the log
 * entries that explain it. In every case an offset is the clip position of the session start, so a
 * hit at 6'000 for a slate at 1'000 gives 5'000.
 */
#include "quintrel_core/features/video_sync/data/slate_sync_detector.h"

#include "quintrel_core/platform/clock.h"

#include "quintrel_core/tests/features/video_sync/in_memory_audio_extractor.h"
#include "quintrel_core/tests/features/video_sync/slate_audio_fixture.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

const QString kScanClip = QStringLiteral("/cards/A/GX030007.MP4");
const QDateTime kScanSessionStart = QDateTime::fromMSecsSinceEpoch(1'717'236'000'000, Qt::UTC);

// Monotonic time that moves only when a test says so.
struct SteppedClock final : Clock {
    qint64 nowUtcMs() const override { return 1'700'000'000'000 + now; }
    qint64 monotonicMs() const override { return now; }
    qint64 now = 0;
};

QList<SessionAudioSlate> scanSlates(std::initializer_list<std::pair<const char *, qint64>> slates)
{
    QList<SessionAudioSlate> list;
    for (auto [kind, ms] : slates)
        list.push_back({kind, kScanSessionStart.addMSecs(ms)});
    return list;
}

// The detector is built from `inner` and `clock`, so they must stay declared above it: members are
// constructed in order and destroyed in reverse. Trace verbosity is set first because the tests
// look for log messages as proof of the path taken.
struct UnanchoredFixture : ::testing::Test {
    UnanchoredFixture() { runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace)); }

    // Leaves the clip's start time unset, which sends the request down the unanchored path. An
    // absent budget lets the scan run, whereas 0 forbids it, so the two must not be swapped.
    SlateSyncResult scan(qint64 clipMs, const QList<SessionAudioSlate> &slates, std::optional<qint64> budgetMs = {})
    {
        SlateSyncRequest request;
        request.clipDurationMs = clipMs;
        request.clipPath = kScanClip;
        request.sessionStart = kScanSessionStart;
        request.slates = slates;
        request.unanchoredScanBudgetMs = budgetMs;
        return runTask(detector.detect(request));
    }

    // Returns the fields of the first entry with this exact text. A message logged without fields
    // gives an empty object and a message that was not logged gives nullopt, so testing the
    // optional alone tells whether it was logged.
    std::optional<Json> fieldsOf(const QString &message)
    {
        for (const auto &entry : logging.entries()) {
            if (entry.message == message)
                return entry.fields.value_or(Json::object());
        }
        return std::nullopt;
    }

    LoggingTestScope logging;
    SteppedClock clock;
    InMemoryAudioExtractor inner;
    SlateSyncDetector detector{inner, clock};
};

TEST(SlateScanPlan, ChunkStartsAndTilesPutTheClipEndsFirst)
{
    EXPECT_EQ(SlateSyncDetector::unanchoredChunkStarts(14'000, 10'000, 2'600), std::vector<qint64>{0});
    EXPECT_EQ(SlateSyncDetector::unanchoredTiles({0}, 14'000, 10'000),
              (std::vector<UnanchoredTile>{{0, 10'000, {0}}}));

    // Chunks of 14'000 ms that overlap by 2'600 advance by 11'400. The chunk flush with the clip's
    // end, 30'000 - 14'000 = 16'000, comes second, ahead of the regular steps. The step at 22'800
    // would run to 36'800, yet the tile stops at the clip's 30'000.
    const auto thirty = SlateSyncDetector::unanchoredChunkStarts(14'000, 30'000, 2'600);
    EXPECT_EQ(thirty, (std::vector<qint64>{0, 16'000, 11'400, 22'800}));
    EXPECT_EQ(SlateSyncDetector::unanchoredTiles(thirty, 14'000, 30'000),
              (std::vector<UnanchoredTile>{{0, 30'000, {0, 16'000, 11'400, 22'800}}}));

    const auto ten = SlateSyncDetector::unanchoredChunkStarts(14'000, 600'000, 2'600);
    // Steps of 11'400 fit 53 times below 600'000 (the last at 592'800), and the end-aligned chunk
    // at 586'000 makes 54.
    EXPECT_EQ(ten.size(), 54u);
    const auto tiles = SlateSyncDetector::unanchoredTiles(ten, 14'000, 600'000);
    std::vector<std::pair<qint64, qint64>> spans;
    for (const auto &tile : tiles)
        spans.push_back({tile.startMs, tile.endMs});
    // A full tile spans ten steps: the tenth chunk starts at 102'600 and ends at 116'600. The next
    // tile starts at 114'000, so neighbours share 2'600 ms and a slate across the seam is whole in
    // one of them. The clip's last tile is read second.
    EXPECT_EQ(spans, (std::vector<std::pair<qint64, qint64>>{{0, 116'600}, {570'000, 600'000}, {456'000, 572'600},
                                                             {114'000, 230'600}, {228'000, 344'600}, {342'000, 458'600}}));
    EXPECT_EQ(std::vector<qint64>(tiles[0].chunkStarts.begin(), tiles[0].chunkStarts.begin() + 3),
              (std::vector<qint64>{0, 11'400, 22'800}));
    EXPECT_EQ(tiles[1].chunkStarts, (std::vector<qint64>{586'000, 592'800, 581'400, 570'000}));

    for (auto [processors, workers] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{4, 3}, std::pair{8, 4}, std::pair{64, 4}})
        EXPECT_EQ(SlateSyncSettings::detectionWorkersFor(processors), workers) << processors;
}

TEST(SlateScanPlan, SlicesATileIntoChunks)
{
    // The window holds 20 s at 16 kHz starting at clip time 10'000, so it ends at 30'000 and one
    // millisecond is 16 samples.
    VideoAudioWindow window{std::make_shared<const std::vector<float>>(16000 * 20), 16000, 10'000};
    const auto slices = SlateSyncDetector::sliceTile(window, {{10'000, 14'000}, {21'400, 14'000}, {29'000, 1'000}}, 1'600);
    ASSERT_TRUE(slices);
    // Each slice is a start time, a sample offset and a sample count. The chunk at 21'400 begins
    // 11'400 * 16 = 182'400 samples in and is cut to the 137'600 left. The chunk at 29'000 has
    // only 1'000 ms, under the 1'600 minimum, so it stays listed with a count of 0. A chunk that
    // starts before the window gives no slices at all.
    EXPECT_EQ(*slices, (std::vector<UnanchoredSlice>{{10'000, 0, 224'000}, {21'400, 182'400, 137'600}, {29'000, 304'000, 0}}));
    EXPECT_FALSE(SlateSyncDetector::sliceTile(window, {{9'000, 14'000}}, 1'600));
}

TEST(SlateScanHits, MergingKeepsOneHitPerSlate)
{
    using Hits = std::vector<UnanchoredSlateHit>;
    auto merged = [](Hits hits, const UnanchoredSlateHit &hit) {
        SlateSyncDetector::mergeUnanchoredHit(hits, hit);
        return hits;
    };
    // Two close hits with different codes collapse into the stronger one. With scores as near as
    // 20 and 18 the code is dropped as undecided, while 22 against 18 keeps it.
    EXPECT_EQ(merged({{10'000, 20, "start"}}, {10'030, 18, "stop"}), (Hits{{10'000, 20, std::nullopt}}));
    EXPECT_EQ(merged({{10'000, 22, "start"}}, {10'030, 18, "stop"}), (Hits{{10'000, 22, "start"}}));
    // A coded hit replaces an uncoded one even with a far lower score, here 12 against 40, and
    // brings its own time along.
    EXPECT_EQ(merged({{10'000, 40, std::nullopt}}, {10'020, 12, "arm"}), (Hits{{10'020, 12, "arm"}}));
    // Hits 1'599 ms apart are still one slate, and 1'600 ms makes them two. The last case shows
    // that a new hit is inserted in clip order, not appended.
    EXPECT_EQ(merged({{10'000, 20, "arm"}}, {11'599, 30, "arm"}), (Hits{{11'599, 30, "arm"}}));
    EXPECT_EQ(merged({{10'000, 20, "arm"}}, {11'600, 30, "arm"}), (Hits{{10'000, 20, "arm"}, {11'600, 30, "arm"}}));
    EXPECT_EQ(merged({{20'000, 20, "arm"}}, {5'000, 30, "arm"}), (Hits{{5'000, 30, "arm"}, {20'000, 20, "arm"}}));
}

TEST_F(UnanchoredFixture, AlignmentNeedsOneUniqueFit)
{
    const auto three = scanSlates({{"arm", 1'000}, {"start", 4'000}, {"stop", 8'000}});
    struct Case {
        const char *name;
        std::vector<UnanchoredSlateHit> hits;
        QList<SessionAudioSlate> slates;
        SlateSyncConfidence confidence;
        int agreement;
        qint64 offsetMs;
    };
    // Offsets are hit minus slate. The three hits under 10 s give 2'000, 2'002 and 1'999, whose
    // mean rounds to 2'000; a least-squares slope over so short a span would have moved it to
    // 2'001. In the drift case 10 ms per 50 s is 200 ppm, and the offset is the one at the session
    // start. In the last case 1'000 and 1'100 average 1'050, leaving each hit exactly 50 ms off.
    const Case cases[] = {
        {"one hit, one slate", {{6'000, 20, "arm"}}, scanSlates({{"arm", 1'000}}), SlateSyncConfidence::medium, 1, 5'000},
        {"unidentified between two", {{6'000, 20, std::nullopt}}, scanSlates({{"arm", 1'000}, {"stop", 9'000}}),
         SlateSyncConfidence::none, 0, 0},
        {"three under 10 s", {{3'000, 20, "arm"}, {6'002, 20, "start"}, {9'999, 20, "stop"}}, three,
         SlateSyncConfidence::high, 3, 2'000},
        {"drift 200 ppm over 100 s", {{1'000, 20, "arm"}, {51'010, 20, "start"}, {101'020, 20, "stop"}},
         scanSlates({{"arm", 0}, {"start", 50'000}, {"stop", 100'000}}), SlateSyncConfidence::high, 3, 1'000},
        {"worst hit 50 ms off", {{1'000, 20, "arm"}, {4'100, 20, "start"}}, scanSlates({{"arm", 0}, {"start", 3'000}}),
         SlateSyncConfidence::high, 2, 1'050},
    };
    for (const auto &c : cases) {
        const auto result = runTask(detector.combineUnanchored(kScanClip, c.hits, kScanSessionStart, c.slates));
        EXPECT_EQ(result.confidence, c.confidence) << c.name;
        EXPECT_EQ(result.agreement, c.agreement) << c.name;
        EXPECT_EQ(result.offsetMs, c.offsetMs) << c.name;
    }
    const auto tie = fieldsOf("Slate sync found chirps without a wall-clock anchor but could not identify one unique "
                              "timeline alignment");
    ASSERT_TRUE(tie);
    // The uncoded hit at 6'000 fits the arm slate with offset 5'000 and the stop slate with
    // -3'000. Each fit explains one hit, so neither wins and no match is returned.
    EXPECT_EQ((*tie)["bestAgreement"], 1);
    EXPECT_EQ((*tie)["tiedAlignments"], 2);

    // 300 ppm over 100 s is refused as one line; 50.5 ms off the line is refused.
    const auto drifting = runTask(detector.alignUnanchoredHits(kScanClip,
        {{1'000, 20, "arm"}, {51'015, 20, "start"}, {101'030, 20, "stop"}}, kScanSessionStart,
        scanSlates({{"arm", 0}, {"start", 50'000}, {"stop", 100'000}})));
    EXPECT_LT(drifting.first, 3);
    EXPECT_LT(runTask(detector.alignUnanchoredHits(kScanClip, {{1'000, 20, "arm"}, {4'101, 20, "start"}}, kScanSessionStart,
                                                   scanSlates({{"arm", 0}, {"start", 3'000}}))).first, 2);
}

TEST_F(UnanchoredFixture, TheExhaustiveAssignmentRunsOffTheCallersLoop)
{
    // Ten slates and a dozen uncoded hits: many thousand fits, none of them on the caller's loop.
    QList<SessionAudioSlate> slates;
    std::vector<UnanchoredSlateHit> hits;
    for (int i = 0; i < 10; ++i)
        slates.push_back({i % 2 ? QStringLiteral("start") : QStringLiteral("arm"), kScanSessionStart.addMSecs(i * 7'000)});
    for (int i = 0; i < 10; ++i)
        hits.push_back({4'000 + qint64(i) * 7'000, 20, std::nullopt});
    // These two hits lie off the 7 s grid, so they add candidates without supporting the true
    // offset. Shifting the grid by one slate still explains nine of the hits, which is why the
    // full ten are needed for a unique answer.
    hits.push_back({80'000, 20, std::nullopt});
    hits.push_back({83'100, 20, std::nullopt});
    std::vector<qint64> positions;
    for (const auto &slate : slates)
        positions.push_back(kScanSessionStart.msecsTo(slate.emittedAt));
    const auto direct = SlateSyncDetector::assignUnanchoredHits(hits, slates, positions, 250.0);
    ASSERT_TRUE(direct.unique);

    auto aligning = detector.alignUnanchoredHits(kScanClip, hits, kScanSessionStart, slates);
    // A QCoro task starts running when it is called, so work done inline would already be finished
    // here. Not being ready shows that the assignment was handed elsewhere. Check this before
    // `runTask`, which waits for the result.
    EXPECT_FALSE(aligning.isReady());
    const auto [agreement, result] = runTask(std::move(aligning));
    EXPECT_EQ(agreement, int(direct.bestAgreement));
    EXPECT_EQ(agreement, 10);
    EXPECT_EQ(result.offsetMs, std::llround(direct.unique->sessionStartOffsetMs));
    EXPECT_EQ(result.offsetMs, 4'000);
    EXPECT_EQ(result.confidence, SlateSyncConfidence::high);
}

TEST_F(UnanchoredFixture, TooManyHitsAndCodedHitsApartFromTransients)
{
    std::vector<UnanchoredSlateHit> hits;
    for (int i = 0; i < 25; ++i)
        hits.push_back({qint64(i) * 2'000, 10, std::nullopt});
    const auto slates = scanSlates({{"arm", 1'000}, {"start", 10'000}, {"stop", 30'000}});
    EXPECT_EQ(runTask(detector.combineUnanchored(kScanClip, hits, kScanSessionStart, slates)), SlateSyncResult::none());
    const auto tooMany = fieldsOf("Slate sync rejected unanchored alignment with too many hits");
    ASSERT_TRUE(tooMany);
    EXPECT_EQ((*tooMany)["maxAlignmentHits"], 24);

    // The three coded hits replace uncoded ones, so the count stays at 25, above the limit of 24,
    // and only leaving the uncoded hits aside can give a match. Each lies 5'001 ms after its
    // slate. Their new times still fall between their neighbours, which keeps the list in clip
    // order.
    hits[3] = {6'000 + 1, 30, "arm"};
    hits[8] = {15'000 + 1, 30, "start"};
    hits[18] = {35'000 + 1, 30, "stop"};
    ASSERT_TRUE(std::is_sorted(hits.begin(), hits.end(), [](auto &a, auto &b) { return a.clipMs < b.clipMs; }));
    const auto coded = runTask(detector.combineUnanchored(kScanClip, hits, kScanSessionStart, slates));
    EXPECT_EQ(coded.confidence, SlateSyncConfidence::high);
    EXPECT_EQ(coded.agreement, 3);
    EXPECT_EQ(coded.offsetMs, 5'001);
    EXPECT_TRUE(fieldsOf("Slate sync aligned the coded hits apart from uncoded transients"));
}

TEST_F(UnanchoredFixture, BudgetsShortClipsAndTilesThatFail)
{
    auto audio = noiseAudio(200 * 16000, 0.1f, 41);
    // Sample positions are milliseconds times 16. The slates sit at 5'000 and 190'000 in the clip
    // and at 2'000 and 187'000 in the session, so both give an offset of 3'000.
    mixInto(audio, renderedSlate(SyncSlatePattern::arm, 16000, 0.3f, 0.3f), 5'000 * 16);
    mixInto(audio, renderedSlate(SyncSlatePattern::stop, 16000, 0.3f, 0.3f), 190'000 * 16);
    inner.addClip(kScanClip, audio);
    const auto slates = scanSlates({{"arm", 2'000}, {"stop", 187'000}});

    // No budget: no audio is read.
    EXPECT_EQ(scan(200'000, slates, 0), SlateSyncResult::none());
    EXPECT_TRUE(inner.requests.empty());
    EXPECT_TRUE(fieldsOf("Slate sync left the whole-clip scan out (no budget for it)"));

    // A budget spent by the first tile: the partial scan is discarded.
    inner.onRequest = [this](const VideoAudioRequest &) { clock.now += 5'000; };
    EXPECT_EQ(scan(200'000, slates, 4'000), SlateSyncResult::none());
    EXPECT_TRUE(fieldsOf("Slate sync discarded a partial budget-limited scan"));
    const auto summary = fieldsOf("Slate sync found no unique match without a wall-clock anchor");
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["scanBudgetExceeded"], true);
    inner.onRequest = nullptr;

    // Tiles that fail to decode are searched chunk by chunk and still place the clip.
    inner.requests.clear();
    // Refuses reads longer than one 14 s chunk, so whole tiles fail while the single chunks inside
    // them can still be read.
    inner.throwWhen = [](const VideoAudioRequest &r) { return r.durationMs > 14'000; };
    const auto chunked = scan(200'000, slates);
    EXPECT_EQ(chunked.confidence, SlateSyncConfidence::high);
    EXPECT_EQ(chunked.offsetMs, 3'000);
    inner.throwWhen = nullptr;

    // Shorter than one slate: nothing is scanned.
    inner.requests.clear();
    EXPECT_EQ(scan(1'500, slates), SlateSyncResult::none());
    EXPECT_TRUE(inner.requests.empty());
}

} // namespace
