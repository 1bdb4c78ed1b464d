/*
 * Runs the slate sync detector on synthetic clips and checks the recovered offset, the confidence
 * and the log lines. A clip is built by placing slates at their session time plus a chosen offset,
 * while the request carries just the session times and perhaps a clip start that is wrong by a
 * known amount. The detector reads audio through an in-memory extractor, whose request list shows
 * what was decoded and whose hooks make decoding fail. The clustering of agreeing candidates is
 * tested on its own at the end.
 */
#include "quintrel_core/features/video_sync/data/slate_sync_detector.h"

#include "quintrel_core/tests/features/video_sync/in_memory_audio_extractor.h"
#include "quintrel_core/tests/features/video_sync/slate_audio_fixture.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// slateClip() turns milliseconds into samples with a fixed factor of 16, so that factor has to
// change together with this rate.
constexpr int kSyncRate = 16000;
const QString kClip = QStringLiteral("/footage/day one/GX010042.MP4");
// A fixed UTC start keeps the tests independent of the current time and of the local time zone.
const QDateTime kSessionStart = QDateTime::fromMSecsSinceEpoch(1'717'236'000'000, Qt::UTC);

// A gain of 0 for one half leaves that chirp out of the audio, while the slate stays in the list
// the detector is given.
struct PlacedSlate {
    const char *kind;
    qint64 sessionMs;
    float firstGain = 0.3f;
    float secondGain = 0.3f;
};

struct SlateClip {
    std::vector<float> audio;
    QList<SessionAudioSlate> slates;
};

// clip time = session time * (1 + drift) + offset; audio is noise or engine sound.
SlateClip slateClip(qint64 clipMs, qint64 offsetMs, const std::vector<PlacedSlate> &placed, double driftPpm = 0,
                    bool engine = false, unsigned seed = 31)
{
    SlateClip clip;
    const qint64 samples = clipMs * kSyncRate / 1000;
    clip.audio = engine ? engineAudio(samples, kSyncRate, seed) : noiseAudio(samples, 0.1f, seed);
    for (const auto &p : placed) {
        // With an offset of 12,345 ms and no drift, a slate at session time 10,000 lands at clip
        // time 22,345 ms, which is sample 357,520.
        const double at = double(p.sessionMs) * (1 + driftPpm / 1e6) + double(offsetMs);
        const auto pattern = syncSlatePatternForKind(QString::fromUtf8(p.kind));
        mixInto(clip.audio, renderedSlate(pattern, kSyncRate, p.firstGain, p.secondGain), qint64(std::llround(at * 16)));
        // The listed time is the plain session time, without offset or drift, since those are what
        // the detector has to work out from the audio.
        clip.slates.push_back({QString::fromUtf8(p.kind), kSessionStart.addMSecs(p.sessionMs)});
    }
    return clip;
}

struct DetectorFixture : ::testing::Test {
    // Trace verbosity is needed because one test looks up a line that was written at trace level.
    DetectorFixture() { runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace)); }

    // Without an anchor error the request has no clip start at all. With one, the anchor is off by
    // that amount: offset 12,345 and error 3,000 put it 9,345 ms before the session start.
    SlateSyncResult detect(const SlateClip &clip, qint64 clipMs, std::optional<qint64> anchorErrorMs, qint64 offsetMs,
                           bool approximate = false, std::optional<qint64> budgetMs = std::nullopt,
                           SlateSyncContext context = {})
    {
        inner.addClip(kClip, clip.audio);
        SlateSyncRequest request;
        request.anchorIsApproximate = approximate;
        request.clipDurationMs = clipMs;
        request.clipPath = kClip;
        // The clip's time zero lies at session time -offset.
        if (anchorErrorMs)
            request.clipStartAnchor = kSessionStart.addMSecs(-offsetMs + *anchorErrorMs);
        request.sessionStart = kSessionStart;
        request.slates = clip.slates;
        request.unanchoredScanBudgetMs = budgetMs;
        return runTask(detector.detect(request, context));
    }

    // Takes a new snapshot of the log and returns the first entry with this message. The pointer
    // goes into that snapshot, so the next call to logged() makes it invalid. Entries of earlier
    // detect() calls in the same test are found too.
    const DiagnosticLogEntry *logged(const QString &message)
    {
        m_entries = logging.entries();
        for (const auto &entry : m_entries) {
            if (entry.message == message)
                return &entry;
        }
        return nullptr;
    }

    LoggingTestScope logging;
    InMemoryAudioExtractor inner;
    // Built from the extractor and the log scope's time source, so both have to be declared above
    // it.
    SlateSyncDetector detector{inner, logging.time};

private:
    std::vector<DiagnosticLogEntry> m_entries;
};

TEST_F(DetectorFixture, AnchoredSearchRecoversTheOffsetToTheMillisecond)
{
    const auto clip = slateClip(150'000, 12'345, {{"arm", 10'000}, {"start", 40'000}, {"stop", 120'000}});
    const auto result = detect(clip, 150'000, 3'000, 12'345);
    EXPECT_EQ(result.confidence, SlateSyncConfidence::high);
    EXPECT_NEAR(double(result.offsetMs), 12'345.0, 1.0);
    EXPECT_EQ(result.agreement, 3);
    ASSERT_EQ(result.candidates.size(), 3u);
    for (const auto &c : result.candidates)
        EXPECT_TRUE(c.identified && !c.ambiguous);
    const auto *line = logged("Slate sync detected");
    ASSERT_TRUE(line);
    EXPECT_EQ((*line->fields)["clip"], "GX010042.MP4"); // never the full path
    EXPECT_EQ((*line->fields)["slates"], "arm,start,stop");
}

TEST_F(DetectorFixture, DriftEngineSoundAndAMissingHalf)
{
    // 150 ppm over two minutes, engine sound, and one slate without its second chirp.
    const auto clip = slateClip(150'000, -4'000, {{"arm", 10'000}, {"start", 60'000, 0.3f, 0.0f}, {"stop", 130'000}},
                                150, true);
    // With an offset of -4,000 ms the clip starts 4 s into the session, and the anchor is 2 s away
    // from the truth.
    const auto result = detect(clip, 150'000, -2'000, -4'000);
    EXPECT_EQ(result.confidence, SlateSyncConfidence::high);
    // The start slate has lost its second chirp and doesn't count, which leaves arm and stop to
    // agree.
    EXPECT_EQ(result.agreement, 2);
    // Drift moves the slates by 1.5 ms at 10 s and by 19.5 ms at 130 s. The expected offset is the
    // middle of the two, 10.5 ms above -4,000.
    EXPECT_NEAR(double(result.offsetMs), -4'000 + 0.5 * (10'000 + 130'000) * 150e-6, 2.0);
}

TEST_F(DetectorFixture, ApproximateAnchorWidensThenScansTheWholeClip)
{
    // The anchor is 30 s off: the 20 s pass misses, the 60 s pass finds both slates.
    const auto clip = slateClip(120'000, 5'000, {{"arm", 40'000}, {"stop", 90'000}});
    const auto wide = detect(clip, 120'000, 30'000, 5'000, true);
    EXPECT_EQ(wide.confidence, SlateSyncConfidence::high);
    EXPECT_NEAR(double(wide.offsetMs), 5'000.0, 1.0);
    EXPECT_TRUE(logged("Slate sync retrying with a wide window (approximate anchor)"));

    // 200 s off: nothing near the anchor, so the whole clip is scanned.
    const auto scanned = detect(clip, 120'000, 200'000, 5'000, true);
    EXPECT_EQ(scanned.confidence, SlateSyncConfidence::high);
    EXPECT_NEAR(double(scanned.offsetMs), 5'000.0, 1.0);
    EXPECT_TRUE(logged("Slate sync detected without a wall-clock anchor"));
}

TEST_F(DetectorFixture, WholeClipScanWithoutAnchorAcrossTiles)
{
    // Three minutes: two tiles; slates near both ends and one in the middle, drifting 100 ppm.
    const auto clip = slateClip(180'000, 30'000, {{"arm", 0}, {"start", 60'000}, {"stop", 140'000}}, 100);
    // No anchor is passed, so the search has no expected places to look at and has to go through
    // the whole clip.
    const auto result = detect(clip, 180'000, std::nullopt, 30'000);
    EXPECT_EQ(result.confidence, SlateSyncConfidence::high);
    EXPECT_EQ(result.agreement, 3);
    EXPECT_NEAR(double(result.offsetMs), 30'000.0, 2.0);
    const auto *summary = logged("Slate sync detected without a wall-clock anchor");
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary->fields)["hitSummary"].get<std::string>().size() > 0, true);
    EXPECT_EQ((*summary->fields)["scanBudgetExceeded"], false);
    // Two tile decodes and nothing chunk by chunk.
    EXPECT_EQ(inner.requests.size(), 2u);
}

TEST_F(DetectorFixture, BadAudioGivesNoneNeverAFailure)
{
    const auto clip = slateClip(60'000, 0, {{"arm", 10'000}, {"stop", 30'000}});
    // Empty slate list: none, no log line, no audio read.
    SlateClip noSlates{clip.audio, {}};
    // The audio does hold slates here, but without a list there is nothing to match, so the
    // detector returns before it asks the extractor for anything.
    EXPECT_EQ(detect(noSlates, 60'000, 0, 0), SlateSyncResult::none());
    EXPECT_TRUE(inner.requests.empty());
    EXPECT_FALSE(logged("Slate sync search starting"));

    struct Case { const char *name; std::function<void()> arrange; };
    // The first two cases break the decoder, the others replace the audio. The last clip has 5,000
    // samples, about 0.31 s, which is shorter than a single chirp.
    const Case cases[] = {
        {"throws", [&] { inner.throwWhen = [](const VideoAudioRequest &) { return true; }; }},
        {"null", [&] { inner.nullWhen = [](const VideoAudioRequest &) { return true; }; }},
        {"silence", [&] { inner.addClip(kClip, std::vector<float>(60 * kSyncRate, 0.0f)); }},
        {"nan", [&] { inner.addClip(kClip, std::vector<float>(60 * kSyncRate, std::numeric_limits<float>::quiet_NaN())); }},
        {"tiny", [&] { inner.addClip(kClip, std::vector<float>(5000, 0.2f)); }},
    };
    for (const auto &c : cases) {
        // The extractor is shared by the cases, so its hooks are cleared first; otherwise the
        // throwing one would stay active in those that follow.
        inner.throwWhen = nullptr;
        inner.nullWhen = nullptr;
        SlateClip faulty = clip;
        c.arrange();
        // The arranged clip replaces the one detect() would add.
        SlateSyncRequest request;
        request.anchorIsApproximate = true;
        request.clipDurationMs = 60'000;
        request.clipPath = kClip;
        request.clipStartAnchor = kSessionStart;
        request.sessionStart = kSessionStart;
        request.slates = clip.slates;
        EXPECT_EQ(runTask(detector.detect(request)), SlateSyncResult::none()) << c.name;
        // Dropping the anchor repeats the case on the path that scans the whole clip, which must
        // also end in none and not in an exception.
        request.clipStartAnchor.reset();
        EXPECT_EQ(runTask(detector.detect(request)), SlateSyncResult::none()) << c.name;
    }
    // The decoder's failure names the clip by its file name only.
    bool sawThrow = false;
    // Several runs above log this same message, so all entries are searched for the ones that
    // mention the exception instead of taking the first match.
    for (const auto &entry : logging.entries()) {
        if (entry.message != "Slate sync found no chirps; falling back to coarse seed")
            continue;
        const auto misses = QString::fromStdString((*entry.fields)["misses"].get<std::string>());
        if (misses.contains("extraction threw")) {
            sawThrow = true;
            EXPECT_TRUE(misses.contains("arm: extraction threw (decoder crashed on GX010042.MP4)")) << misses.toStdString();
            EXPECT_FALSE(misses.contains("/footage/"));
        }
    }
    // Without this check the test would pass even if the loop had met no such entry.
    EXPECT_TRUE(sawThrow);
}

TEST_F(DetectorFixture, LoneCandidatesAndSearchWindowEdges)
{
    // One identified slate with an exact anchor: medium.
    const auto one = slateClip(60'000, 1'000, {{"start", 20'000}});
    // The anchor is 500 ms off but not marked as approximate, so one identified slate is enough
    // for a medium result.
    const auto medium = detect(one, 60'000, 500, 1'000);
    EXPECT_EQ(medium.confidence, SlateSyncConfidence::medium);
    EXPECT_EQ(medium.agreement, 1);

    // With an approximate anchor the lone slate is refused when a sibling it implies, inside
    // decoded audio, is not there.
    auto lonely = slateClip(60'000, 1'000, {{"start", 20'000}});
    // Adds a stop slate to the list but not to the audio. The start slate implies it at 30,000 +
    // 1,000 = 31,000 ms, the place named as missing below.
    lonely.slates.push_back({"stop", kSessionStart.addMSecs(30'000)});
    // The budget of 0 leaves no time for a whole-clip scan, so the result rests on the refused
    // detection alone.
    EXPECT_EQ(detect(lonely, 60'000, 500, 1'000, true, 0).confidence, SlateSyncConfidence::none);
    const auto *refused = logged("Slate sync rejected a lone detection the slates it implies do not corroborate");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused->fields)["missing"], "stop@31000ms");
    EXPECT_TRUE(logged("Slate sync left the whole-clip scan out (no budget for it)"));

    // Window edges: before the clip at e = -21,601 ms, requested from 0 at -21,600.
    for (auto [e, before] : {std::pair{-21'601, true}, std::pair{-21'600, false}}) {
        inner.requests.clear();
        SlateClip edge{std::vector<float>(10 * kSyncRate, 0.0f), {{"arm", kSessionStart.addMSecs(5'000)}}};
        // This call is made to load the silent audio into the extractor. The reads it causes are
        // cleared right after, so the count covers just the request built below.
        detect(edge, 10'000, std::nullopt, 0, false, std::nullopt);
        inner.requests.clear();
        SlateSyncRequest request;
        request.clipDurationMs = 10'000;
        request.clipPath = kClip;
        // Puts the slate at clip time e: it happens 5,000 ms into the session and the clip starts
        // at 5,000 - e, which leaves e.
        request.clipStartAnchor = kSessionStart.addMSecs(5'000 - e);
        request.sessionStart = kSessionStart;
        request.slates = edge.slates;
        runTask(detector.detect(request));
        EXPECT_EQ(inner.requests.empty(), before) << e;
        if (!before) {
            EXPECT_EQ(inner.requests[0].startMs, 0);
        }
    }
}

TEST_F(DetectorFixture, DetailAtTraceDemotesDebugAndInfo)
{
    const auto clip = slateClip(60'000, 0, {{"arm", 10'000}, {"stop", 30'000}});
    SlateSyncContext context;
    // The context is the only thing that differs from an ordinary anchored search; the result
    // keeps its high confidence and just the level of the log line changes.
    const auto result = detect(clip, 60'000, 0, 0, false, std::nullopt, context.withDetailAtTrace());
    EXPECT_EQ(result.confidence, SlateSyncConfidence::high);
    const auto *line = logged("Slate sync detected");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->level, DiagnosticLogLevel::trace);
}

TEST(SlateSyncCluster, AgreementWithinFiftyMilliseconds)
{
    // The parameters come as clip time and then offset, but the struct takes the offset first, so
    // the two are swapped here.
    auto candidate = [](const char *kind, qint64 clipMs, qint64 offsetMs, double pslr) {
        return SlateSyncCandidate{kind, offsetMs, clipMs, pslr, true, false};
    };
    // The first function names the slate event a candidate belongs to, the second gives the value
    // that has to agree.
    auto cluster = [](std::vector<SlateSyncCandidate> items) {
        return SlateSyncDetector::largestAgreeingCluster<SlateSyncCandidate>(
            items, &SlateSyncDetector::slateEventKey, [](const SlateSyncCandidate &c) { return c.offsetMs; });
    };
    // The offsets 1,000 and 1,050 differ by exactly 50 ms and still agree; at 1,051 the pair
    // splits. Of the two single candidates left, the arm one is returned, which is both first and
    // stronger.
    EXPECT_EQ(cluster({candidate("arm", 11'000, 1'000, 30), candidate("stop", 21'050, 1'050, 20)}).size(), 2u);
    const auto apart = cluster({candidate("arm", 11'000, 1'000, 30), candidate("stop", 21'051, 1'051, 20)});
    ASSERT_EQ(apart.size(), 1u);
    EXPECT_EQ(apart[0].slateKind, "arm");
    // Two detections of one slate count once.
    EXPECT_EQ(cluster({candidate("arm", 11'000, 1'000, 30), candidate("arm", 11'010, 1'010, 20)}).size(), 1u);
    EXPECT_TRUE(cluster({}).empty());
    // The key is the kind and the slate's session time, clip time minus offset: 12,000 - 2,000 =
    // 10,000. Both arm detections above reduce to 10,000 too, so they count as one event.
    EXPECT_EQ(SlateSyncDetector::slateEventKey(candidate("start", 12'000, 2'000, 1)), "start:10000");
}

} // namespace
