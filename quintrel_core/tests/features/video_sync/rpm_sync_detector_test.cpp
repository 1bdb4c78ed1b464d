/*
 * Checks RpmSyncDetector on synthetic engine sound whose true offset is known. The fixture makes
 * both the clip's audio and the session's telemetry from one RPM series, and the tests judge a run
 * by its result, the decodes it asked for and the entries it logged. A request with a clip start
 * time is searched around that anchor; one without is searched over the whole clip in chunks.
 * Further cases cover retries, the time budget and failing decoders, and the last two tests check
 * the binning and the choice of the busiest window on their own.
 */
#include "quintrel_core/features/video_sync/data/rpm_sync_detector.h"

#include "quintrel_core/tests/features/video_sync/engine_sound_fixture.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

const QString kEngineClip = QStringLiteral("/footage/track day/GX010077.MP4");
const QDateTime kEngineSessionStart = QDateTime::fromMSecsSinceEpoch(1'717'236'000'000, Qt::UTC);
constexpr qint64 kEngineClipMs = 300'000;
constexpr qint64 kEngineOffsetMs = -201'237; // clip 0 is session 201.237 s

// A clock that moves only when a test moves it: decodes "take" time.
class EngineStepClock final : public Clock {
public:
    qint64 nowUtcMs() const override { return 0; }
    qint64 monotonicMs() const override { return now; }
    qint64 now = 0;
};

// The 720 s series spans the whole clip, which covers 201.237 s to 501.237 s of the session. The
// log is kept for the length of a test, so entries from several detect calls pile up in it.
struct RpmDetectorFixture : ::testing::Test {
    RpmDetectorFixture()
    {
        // Some of the entries checked are logged at debug level, so the verbosity is raised before
        // any test runs.
        runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace));
        extractor.addClip(kEngineClip, engineClipAudio(rpm, 100, kEngineClipMs, kEngineOffsetMs, 9));
    }

    RpmSyncRequest request(std::optional<qint64> anchorErrorMs, bool approximate = false) const
    {
        RpmSyncRequest r;
        r.anchorIsApproximate = approximate;
        r.clipDurationMs = kEngineClipMs;
        r.clipPath = kEngineClip;
        // The true start is 201.237 s after the session's; a positive error claims that the clip
        // began later than it did. Without a value the field stays empty, which leads to the
        // whole-clip scan.
        if (anchorErrorMs)
            r.clipStartWallClock = kEngineSessionStart.addMSecs(-kEngineOffsetMs + *anchorErrorMs);
        r.sessionStart = kEngineSessionStart;
        r.samples = engineTelemetry(rpm, 100);
        return r;
    }

    RpmSyncResult detect(RpmSyncRequest r) { return runTask(detector.detect(std::move(r))); }

    std::optional<DiagnosticLogEntry> logged(const QString &message)
    {
        // Gives the first entry with exactly this text, which in a test with several runs may come
        // from an earlier one.
        for (const auto &entry : logging.entries()) {
            if (entry.message == message)
                return entry;
        }
        return std::nullopt;
    }

    const std::vector<double> rpm = engineRpmSeries(720'000, 100, 21);
    LoggingTestScope logging;
    EngineClipExtractor extractor;
    EngineStepClock clock;
    // Members are built in the order they are declared, and the detector takes the extractor and
    // the clock, so it has to come after both.
    RpmSyncDetector detector{extractor, clock};
};

TEST_F(RpmDetectorFixture, AnchoredSearchPlacesTheClipByItsEngineSound)
{
    // An anchor 3 s out lies within the normal search window, so a single decode is enough.
    const auto result = detect(request(3'000));
    EXPECT_EQ(result.confidence, RpmSyncConfidence::high);
    EXPECT_NEAR(double(result.offsetMs), double(kEngineOffsetMs), 15.0);
    EXPECT_GE(result.validBins, 1600);
    ASSERT_EQ(extractor.requests.size(), 1u);
    EXPECT_EQ(extractor.requests[0].sampleRate, 8000);
    EXPECT_LE(extractor.requests[0].durationMs, 180'000 + 40'000); // the most active 180 s plus the radius
    const auto window = logged("RPM sync analysis window selected");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->level, DiagnosticLogLevel::debug);
    // The chosen window itself is exactly 180 s; the radius is only added to the decode.
    EXPECT_EQ((*window->fields)["toMs"].get<qint64>() - (*window->fields)["fromMs"].get<qint64>(), 180'000);
    const auto found = logged("RPM sync match found");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->level, DiagnosticLogLevel::info);
    EXPECT_EQ((*found->fields)["confidence"], "high");
    EXPECT_EQ((*found->fields)["halvesAgree"], true);
}

TEST_F(RpmDetectorFixture, ApproximateAnchorWidensThenPreciseAnchorStops)
{
    // An error of 45 s lies outside the normal window but inside ±60 s. The approximate flag
    // permits the wider search, so there are two decodes, one for each window.
    const auto widened = detect(request(45'000, true));
    EXPECT_TRUE(logged("RPM sync match retrying with the wide window (±60s): approximate anchor and no match in the "
                       "normal window."));
    EXPECT_EQ(widened.confidence, RpmSyncConfidence::high);
    EXPECT_NEAR(double(widened.offsetMs), double(kEngineOffsetMs), 15.0);
    EXPECT_EQ(extractor.requests.size(), 2u);

    // The same anchor error without the approximate flag: one search, no retry, no scan.
    extractor.requests.clear();
    const auto precise = detect(request(45'000, false));
    EXPECT_EQ(precise.confidence, RpmSyncConfidence::none);
    EXPECT_EQ(extractor.requests.size(), 1u);
}

TEST_F(RpmDetectorFixture, WholeClipScanPlacesAClipWithoutAnchor)
{
    auto r = request(std::nullopt);
    // Naming an offset to examine adds its score to the summary, as checked below.
    r.diagnosticOffsetMs = kEngineOffsetMs;
    const auto result = detect(r);
    EXPECT_EQ(result.confidence, RpmSyncConfidence::high);
    EXPECT_NEAR(double(result.offsetMs), double(kEngineOffsetMs), 15.0);
    const auto summary = logged("RPM whole-clip scan: found");
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary->fields)["clip"], "GX010077.MP4");
    EXPECT_EQ((*summary->fields)["missedChunks"], 0);
    EXPECT_TRUE(summary->fields->contains("diagnosticScore"));
    // No budget was given, so the opening line names none.
    const auto scanning = logged("RPM sync scanning the whole clip");
    ASSERT_TRUE(scanning);
    EXPECT_EQ((*scanning->fields)["chunks"], 3);
    EXPECT_FALSE(scanning->fields->contains("scanBudgetMs"));
    // Three 120 s chunks, each reaching 229 ms past its end where the clip allows.
    ASSERT_GE(extractor.requests.size(), 4u);
    EXPECT_EQ(extractor.requests[0].startMs, 0);
    EXPECT_EQ(extractor.requests[0].durationMs, 120'229);
    EXPECT_EQ(extractor.requests[2].startMs, 240'000);
    EXPECT_EQ(extractor.requests[2].durationMs, 60'000);
}

TEST_F(RpmDetectorFixture, AMissedChunkDowngradesAHighScanResult)
{
    // The middle chunk fails twice; verification windows, which start elsewhere, decode.
    extractor.nullWhen = [](const VideoAudioRequest &r) { return r.startMs == 120'000 && r.durationMs == 120'229; };
    const auto result = detect(request(std::nullopt));
    // The offset is still found correctly; only the confidence drops, because part of the clip was
    // not heard.
    EXPECT_EQ(result.confidence, RpmSyncConfidence::medium);
    EXPECT_NEAR(double(result.offsetMs), double(kEngineOffsetMs), 15.0);
    EXPECT_TRUE(logged("RPM whole-clip scan retrying a chunk that did not decode"));
    const auto summary = logged("RPM whole-clip scan: found, but part of the clip was not heard");
    ASSERT_TRUE(summary);
    // The chunk was tried twice but counts as one missed chunk.
    EXPECT_EQ((*summary->fields)["missedChunks"], 1);
}

TEST_F(RpmDetectorFixture, ScanStopsWhenItsBudgetRunsOut)
{
    // Each decode costs 60 s on the test clock. After the first, 60,000 ms are within the budget
    // of 100,000; after the second, 120,000 are not, so the third chunk is never requested.
    extractor.onRequest = [this](const VideoAudioRequest &) { clock.now += 60'000; };
    auto r = request(std::nullopt);
    r.wholeClipScanBudgetMs = 100'000;
    EXPECT_EQ(detect(r), RpmSyncResult::none());
    const auto discarded = logged("RPM whole-clip scan discarded: the scan budget ran out");
    ASSERT_TRUE(discarded);
    EXPECT_EQ((*discarded->fields)["stage"], "spectrum");
    const auto scanning = logged("RPM sync scanning the whole clip");
    ASSERT_TRUE(scanning);
    EXPECT_EQ((*scanning->fields)["scanBudgetMs"], 100'000);
    EXPECT_EQ(extractor.requests.size(), 2u);
}

TEST_F(RpmDetectorFixture, MissingOrBadInputGivesTheEmptyResult)
{
    // Fewer than 50 readings: nothing decoded, nothing logged.
    auto few = request(3'000);
    // One reading fewer than the 50 needed. The anchor and the clip are valid, so the readings
    // alone decide.
    few.samples = engineTelemetry(std::vector<double>(49, 4000.0), 100);
    EXPECT_EQ(detect(few), RpmSyncResult::none());
    EXPECT_TRUE(extractor.requests.empty());
    EXPECT_TRUE(logging.entries().empty());

    auto unknownLength = request(std::nullopt);
    unknownLength.clipDurationMs = 39'999;
    EXPECT_EQ(detect(unknownLength), RpmSyncResult::none());
    EXPECT_TRUE(logged("RPM whole-clip scan skipped: clip length unknown or too short"));

    auto noBudget = request(std::nullopt);
    // A budget of zero differs from none: without one the scan runs unlimited, with zero it does
    // not start.
    noBudget.wholeClipScanBudgetMs = 0;
    EXPECT_EQ(detect(noBudget), RpmSyncResult::none());
    EXPECT_TRUE(logged("RPM whole-clip scan skipped: no scan budget"));
    EXPECT_TRUE(extractor.requests.empty());

    // No audio at all: both first chunks fail after a retry each.
    extractor.nullWhen = [](const VideoAudioRequest &) { return true; };
    EXPECT_EQ(detect(request(std::nullopt)), RpmSyncResult::none());
    const auto unavailable = logged("RPM whole-clip scan unavailable: no decodable audio");
    ASSERT_TRUE(unavailable);
    EXPECT_FALSE(unavailable->fields->contains("missedChunks"));
    // Two chunks with two tries each. The scan gives up there and does not ask for the third
    // chunk.
    EXPECT_EQ(extractor.requests.size(), 4u);

    extractor.requests.clear();
    EXPECT_EQ(detect(request(3'000)), RpmSyncResult::none());
    const auto noWindow = logged("RPM sync match unavailable: no decodable audio window");
    ASSERT_TRUE(noWindow);
    EXPECT_EQ((*noWindow->fields)["clip"], "GX010077.MP4"); // never the full path

    // A decoder that throws reaches the caller, which logs it and moves on.
    extractor.nullWhen = nullptr;
    extractor.throwWhen = [](const VideoAudioRequest &) { return true; };
    // The exception is not turned into an empty result; it passes through the task and runTask.
    EXPECT_THROW(detect(request(3'000)), std::runtime_error);

    // Audio labelled with another rate after the first chunk counts as missed.
    extractor.throwWhen = nullptr;
    // The extractor calls this hook before it reads answerRate, so the label applies to the same
    // request. The first chunk sets 8,000, and the chunks at 120,000 and 240,000 ms then disagree
    // with it, which gives two missed chunks.
    extractor.onRequest = [this](const VideoAudioRequest &r) { extractor.answerRate = r.startMs == 0 ? 8000 : 16000; };
    const auto mixed = detect(request(std::nullopt));
    EXPECT_NE(mixed.confidence, RpmSyncConfidence::high);
    std::optional<DiagnosticLogEntry> summary;
    // Keeps the last entry with this prefix, since the text after it is left open and logged()
    // only finds exact messages.
    for (const auto &entry : logging.entries()) {
        if (entry.message.startsWith(QStringLiteral("RPM whole-clip scan: ")))
            summary = entry;
    }
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary->fields)["missedChunks"], 2);
}

TEST(RpmSeries, BinsInterpolateShortGapsAndHoldBriefly)
{
    // Bins stand at 0, 500, ... 6,500 ms. The 1 s gap is interpolated, giving 2,500 at 1,500 ms.
    // In the 3 s gap the value 3,000 holds until 3,200 ms, so the bin at 3,000 still has it and
    // the one at 3,500 is 0. After the last reading, 5,000 holds until 6,200 ms.
    const std::vector<RpmReading> readings{{1000, 2000}, {2000, 3000}, {5000, 5000}};
    const auto bins = binRpm(readings, 0, 500, 7000);
    // before, at, halfway, at, gap of 3 s (held 1.2 s), ..., held after the last, then nothing.
    const std::vector<float> expected{0, 0, 2000, 2500, 3000, 3000, 3000, 0, 0, 0, 5000, 5000, 5000, 0};
    EXPECT_EQ(bins, expected);
    // No readings still give the full number of bins, 100 / 25 = 4, all zero.
    EXPECT_EQ(binRpm({}, 0, 25, 100), std::vector<float>(4, 0.0f));
    EXPECT_TRUE(binRpm(readings, 100, 25, 0).empty());
}

TEST(RpmSeries, ActiveWindowIsTheEarliestWithTheMostChange)
{
    std::vector<RpmReading> readings;
    // One reading per second, constant at 4,000 except from 200 s to 259 s, where even seconds
    // have 3,000 and odd ones 5,000.
    for (qint64 t = 0; t <= 400'000; t += 1000)
        readings.push_back({t, t >= 200'000 && t < 260'000 ? 3000 + (t / 1000 % 2) * 2000 : 4000});
    struct Case {
        const char *name;
        // The end comes before the start, in the order the function takes them.
        qint64 end, start, window;
        RpmActiveWindow expected;
    };
    // In the first case the range of 140 s is shorter than the window and is returned whole. In
    // the second the score is 118,000 + 2,000 = 120,000. In the last, the only reading in range is
    // at 400,000 ms, and the 500 ms window is centred on it with a score of 0, as one reading
    // shows no change.
    const std::vector<Case> cases{
        {"overlap fits the window", 150'000, 10'000, 180'000, {0, 10'000, 150'000}},
        // 59 swings of 2,000 inside, and the steps of 1,000 into its first and last readings.
        {"busiest stretch", 400'000, 0, 60'000, {59 * 2000 + 2 * 1000, 200'000, 260'000}},
        {"one reading only", 400'500, 399'500, 500, {0, 399'750, 400'250}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selectActiveRpmWindow(readings, c.end, c.start, c.window), c.expected);
    }
    // Equal activity everywhere: the first start wins.
    const auto flat = mostActiveWindowStart([](qint64) { return 1.0; }, 0, 10, 5, 40);
    EXPECT_EQ(flat, (RpmWindowStart{1.0, 0}));
}

} // namespace
