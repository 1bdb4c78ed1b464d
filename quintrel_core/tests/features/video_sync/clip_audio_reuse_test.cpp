/*
 * Puts a reusing extractor in front of an in-memory decoder and counts the requests that reach the
 * decoder, which tells held audio from a fresh decode. A test opens a scope for a clip with
 * ClipAudioReuse::run or runAll and makes its requests inside the body, passing on the scopes it
 * was given. When a scope that saw requests closes, one summary entry is logged, so tests read
 * summaries only after the run has finished. The fixture shares the log, the decoder and the
 * extractor among these steps, while held audio lasts only as long as its scope.
 */
#include "quintrel_core/features/video_sync/data/clip_audio_reuse.h"

#include "quintrel_core/tests/features/video_sync/in_memory_audio_extractor.h"
#include "quintrel_core/tests/features/video_sync/slate_audio_fixture.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

const QString kClipA = QStringLiteral("/media/cards/GX010001.MP4");
const QString kClipB = QStringLiteral("/media/cards/GX020001.MP4");

// Gives each test a 60-second clip A and a 20-second clip B of different noise. The length of B
// matters to the test that reads past the end of the audio.
struct ReuseFixture : ::testing::Test {
    ReuseFixture()
    {
        // Nested scopes log their summary at trace level, so a less verbose log would lose entries
        // the tests count.
        runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace));
        inner.addClip(kClipA, noiseAudio(60 * 16000, 0.3f, 21));
        inner.addClip(kClipB, noiseAudio(20 * 16000, 0.3f, 22));
    }

    std::optional<VideoAudioWindow> get(const ClipAudioScopes &scopes, const QString &path, qint64 startMs,
                                        qint64 durationMs, int rate = 16000)
    {
        return runTask(reusing.extract({path, startMs, durationMs, rate}, scopes));
    }

    // Picks the entries by their exact message and keeps log order, so index 1 is the summary of
    // the second run in a test.
    std::vector<DiagnosticLogEntry> summaries()
    {
        std::vector<DiagnosticLogEntry> found;
        for (auto &entry : logging.entries()) {
            if (entry.message == "Clip audio reused across the auto-sync run")
                found.push_back(entry);
        }
        return found;
    }

    // Declaration order matters: reusing is built on a reference to inner, so inner must be
    // constructed before it and destroyed after it.
    LoggingTestScope logging;
    InMemoryAudioExtractor inner;
    ReusingVideoAudioExtractor reusing{inner};
};

TEST_F(ReuseFixture, RunAllOpensNestedScopesAndSummarisesEach)
{
    // A coroutine lambda reaches its captures through the closure object, not through its own
    // frame. The closure is therefore a named local that outlives the run; a temporary could be
    // gone when the coroutine resumes.
    auto body = [this](ClipAudioScopes scopes) -> QCoro::Task<int> {
        co_await reusing.extract({kClipA, 0, 5000, 16000}, scopes);
        // 1,000 to 3,000 ms lies inside the 0 to 5,000 ms just decoded, so nothing new reaches the
        // decoder.
        co_await reusing.extract({kClipA, 1000, 2000, 16000}, scopes);
        // Already open: no new scope and no second summary.
        auto again = [this](ClipAudioScopes same) -> QCoro::Task<int> {
            co_await reusing.extract({kClipA, 0, 1000, 16000}, same);
            co_return 1;
        };
        // This local hides the fixture's decoder of the same name: here inner is the task of the
        // nested run.
        auto inner = ClipAudioReuse::run(scopes, kClipA, again);
        co_return co_await std::move(inner);
    };
    // Scopes open in list order, so the one for kClipA sits inside the one for kClipB.
    auto task = ClipAudioReuse::runAll(ClipAudioScopes(), {kClipB, kClipA}, body);
    EXPECT_EQ(runTask(std::move(task)), 1);
    EXPECT_EQ(inner.requests.size(), 1u); // one decode served all three windows
    const auto found = summaries();
    ASSERT_EQ(found.size(), 1u); // kClipB saw no request
    EXPECT_EQ(found[0].level, DiagnosticLogLevel::trace); // nested under kClipB's scope
    EXPECT_EQ((*found[0].fields)["clip"], "GX010001.MP4");
    EXPECT_EQ((*found[0].fields)["requests"], 3);
    EXPECT_EQ((*found[0].fields)["decodes"], 1);

    // Outside any scope every request goes to the real extractor.
    get(ClipAudioScopes(), kClipA, 0, 1000);
    get(ClipAudioScopes(), kClipA, 0, 1000);
    // One decode from the scoped run plus these two, although both ask for the same window.
    EXPECT_EQ(inner.requests.size(), 3u);
}

TEST_F(ReuseFixture, ServesLowerRatesFromHeldAudioAndPassesOddRatesThrough)
{
    auto body = [this](ClipAudioScopes scopes) -> QCoro::Task<bool> {
        auto wide = co_await reusing.extract({kClipA, 0, 10000, 16000}, scopes);
        // 16,000 / 8,000 is a whole factor of 2, so the held audio can be decimated instead of
        // decoded again.
        auto narrow = co_await reusing.extract({kClipA, 3000, 2000, 8000}, scopes);
        EXPECT_EQ(inner.requests.size(), 1u);
        EXPECT_EQ(narrow->sampleRate, 8000);
        EXPECT_EQ(narrow->startMs, 3000);
        EXPECT_EQ(narrow->size(), 16000);
        // 3,000 ms at 16 samples per ms is sample 48,000, and 2,000 ms more ends at 80,000.
        // Halving those 32,000 samples gives the 16,000 expected above.
        const std::vector<float> slice(wide->samples->begin() + 48000, wide->samples->begin() + 80000);
        EXPECT_EQ(*narrow->samples, decimateAudio({2, std::make_shared<const std::vector<float>>(slice)}));
        EXPECT_EQ(decimationTaps(2).size(), 33u);
        // Neither 44,100 nor 12,000 divides 16,000 evenly, so both go to the decoder although the
        // audio for that second is already held.
        co_await reusing.extract({kClipA, 0, 1000, 44100}, scopes);
        co_await reusing.extract({kClipA, 0, 1000, 12000}, scopes);
        EXPECT_EQ(inner.requests.size(), 3u);
        // 12.5 s at 8 kHz decimates on a worker, with the same result as inline.
        auto longer = co_await reusing.extract({kClipA, 0, 12500, 8000}, scopes);
        auto whole = co_await reusing.extract({kClipA, 0, 12500, 16000}, scopes);
        EXPECT_EQ(*longer->samples, decimateAudio({2, whole->samples}));
        co_return true;
    };
    EXPECT_TRUE(runTask(ClipAudioReuse::run(ClipAudioScopes(), kClipA, body)));
}

TEST_F(ReuseFixture, DecodesOnlyGapsWithMarginsWithinTheBudget)
{
    // A separate extractor with a budget of 12 seconds of held audio, using the same decoder and
    // log as the fixture.
    ReusingVideoAudioExtractor small(inner, 12);
    auto body = [&](ClipAudioScopes scopes) -> QCoro::Task<bool> {
        // The decode is widened by 50 ms on each side: 1,000 to 6,000 becomes 950 to 6,050, which
        // is 5,100 ms.
        co_await small.extract({kClipA, 1000, 5000, 16000}, scopes);
        // Audio is held up to 6,050, so only the rest up to 8,000 is missing. With margins that is
        // 6,000 to 8,050, a decode of 2,050 ms, and the store then holds 950 to 8,050.
        co_await small.extract({kClipA, 4000, 4000, 16000}, scopes);
        EXPECT_EQ(inner.requests[0].startMs, 950);
        EXPECT_EQ(inner.requests[0].durationMs, 5100);
        EXPECT_EQ(inner.requests[1].startMs, 6050 - 50);
        EXPECT_EQ(inner.requests[1].durationMs, 8000 + 50 - 6000);
        // 7.1 s held; 6 s more would pass 12 s: passed through once with one log line.
        auto passed = co_await small.extract({kClipA, 20000, 6000, 16000}, scopes);
        EXPECT_EQ(passed->size(), 6 * 16000);
        co_await small.extract({kClipA, 30000, 6000, 16000}, scopes);
        // A full store still serves what it holds. The four requests counted below are two decodes
        // and two windows passed through.
        auto held = co_await small.extract({kClipA, 2000, 3000, 16000}, scopes);
        EXPECT_EQ(held->size(), 3 * 16000);
        EXPECT_EQ(inner.requests.size(), 4u);
        co_return true;
    };
    runTask(ClipAudioReuse::run(ClipAudioScopes(), kClipA, body));
    int full = 0;
    for (auto &entry : logging.entries())
        full += entry.message == "Clip audio reuse is full; decoding further windows on their own";
    EXPECT_EQ(full, 1);
    ASSERT_EQ(summaries().size(), 1u);
    EXPECT_EQ((*summaries()[0].fields)["passThroughs"], 2);
    // This scope is the outermost one, so its summary is logged at debug and not at the trace
    // level of a nested scope.
    EXPECT_EQ(summaries()[0].level, DiagnosticLogLevel::debug);
}

TEST_F(ReuseFixture, LearnsTheAudioEndAndClampsNegativeStarts)
{
    auto body = [this](ClipAudioScopes scopes) -> QCoro::Task<bool> {
        // The window runs to 25,000 ms but the clip stops at 20,000, so five seconds come back and
        // the short answer reveals where the audio ends.
        auto tail = co_await reusing.extract({kClipB, 15000, 10000, 16000}, scopes);
        EXPECT_EQ(tail->size(), 5 * 16000);
        // Taken after the end is known: the next two requests must be answered without another
        // decode, one with no value and one cut to its last second.
        const auto decodes = inner.requests.size();
        EXPECT_FALSE(co_await reusing.extract({kClipB, 21000, 2000, 16000}, scopes));
        auto straddling = co_await reusing.extract({kClipB, 19000, 3000, 16000}, scopes);
        EXPECT_EQ(straddling->size(), 16000);
        EXPECT_EQ(inner.requests.size(), decodes);
        // The window -500 to 500 keeps its end and loses the part before zero, which leaves 500 ms
        // at 16 samples each.
        auto head = co_await reusing.extract({kClipB, -500, 1000, 16000}, scopes);
        EXPECT_EQ(head->startMs, 0);
        EXPECT_EQ(head->size(), 500 * 16);
        co_return true;
    };
    runTask(ClipAudioReuse::run(ClipAudioScopes(), kClipB, body));
    EXPECT_EQ((*summaries()[0].fields)["audioEndMs"], 20000);
}

TEST_F(ReuseFixture, BadAnswersPassThroughOrBypass)
{
    // The decoder now answers at a rate nobody asked for. The first request costs two decodes, a
    // fill that cannot be held and a direct one for the caller; the second request costs one.
    inner.answerRate = 48000;
    auto bypassed = [this](ClipAudioScopes scopes) -> QCoro::Task<bool> {
        auto first = co_await reusing.extract({kClipA, 0, 1000, 16000}, scopes);
        EXPECT_EQ(first->sampleRate, 48000); // the caller sees what the decoder gave
        co_await reusing.extract({kClipA, 0, 1000, 16000}, scopes);
        EXPECT_EQ(inner.requests.size(), 3u); // one fill, then straight through
        co_return true;
    };
    runTask(ClipAudioReuse::run(ClipAudioScopes(), kClipA, bypassed));
    inner.answerRate.reset();
    inner.requests.clear();

    // Only decodes starting in the first second fail, so the window at 5,000 ms can still succeed
    // in the same scope after the exception has reached the caller.
    inner.throwWhen = [](const VideoAudioRequest &r) { return r.startMs < 1000; };
    auto throwing = [this](ClipAudioScopes scopes) -> QCoro::Task<bool> {
        bool threw = false;
        try {
            co_await reusing.extract({kClipA, 0, 1000, 16000}, scopes);
        } catch (const std::runtime_error &) {
            threw = true;
        }
        EXPECT_TRUE(threw);
        // The store stays usable.
        auto later = co_await reusing.extract({kClipA, 5000, 1000, 16000}, scopes);
        EXPECT_TRUE(later && later->size() == 16000);
        co_return true;
    };
    runTask(ClipAudioReuse::run(ClipAudioScopes(), kClipA, throwing));
    inner.throwWhen = nullptr;
    inner.nullWhen = [](const VideoAudioRequest &) { return true; };
    auto nothing = [this](ClipAudioScopes scopes) -> QCoro::Task<bool> {
        EXPECT_FALSE(co_await reusing.extract({kClipA, 0, 1000, 16000}, scopes));
        // A window of zero length also gives no value.
        EXPECT_FALSE(co_await reusing.extract({kClipA, 0, 0, 16000}, scopes));
        co_return true;
    };
    runTask(ClipAudioReuse::run(ClipAudioScopes(), kClipA, nothing));
}

TEST_F(ReuseFixture, AScopeClosingWhileADecodeIsInFlightCompletesItWithNone)
{
    // The decoder waits on this future, which keeps a decode unfinished for as long as the test
    // needs.
    SharedPromise<> release;
    inner.gate = release.future();
    // Declared outside the body so that the task outlives the scope it was started in.
    std::optional<QCoro::Task<std::optional<VideoAudioWindow>>> pending;
    auto body = [&](ClipAudioScopes scopes) -> QCoro::Task<bool> {
        // A QCoro task starts running when it is created, so the decode is already under way
        // without being awaited.
        pending.emplace(reusing.extract({kClipA, 0, 4000, 16000}, scopes));
        co_return true; // leaves the decode running
    };
    runTask(ClipAudioReuse::run(ClipAudioScopes(), kClipA, body));
    // The scope closed without waiting: its summary counts the decode but no held audio.
    ASSERT_EQ(summaries().size(), 1u);
    EXPECT_EQ((*summaries()[0].fields)["heldAudioMs"], 0);
    EXPECT_EQ((*summaries()[0].fields)["decodes"], 1);

    release.setValue();
    // The audio arrives after its store has closed, so the caller gets no value and not a late
    // window.
    EXPECT_EQ(runTask(std::move(*pending)), std::nullopt);
    inner.gate = {};

    // A new run decodes afresh: the late audio went nowhere.
    auto fresh = [this](ClipAudioScopes scopes) -> QCoro::Task<bool> {
        auto window = co_await reusing.extract({kClipA, 0, 4000, 16000}, scopes);
        co_return window && window->size() == 4 * 16000;
    };
    EXPECT_TRUE(runTask(ClipAudioReuse::run(ClipAudioScopes(), kClipA, fresh)));
    EXPECT_EQ(inner.requests.size(), 2u);
    // The leading margin would start before zero and is cut off, so only the trailing 50 ms is
    // added to the 4,000.
    EXPECT_EQ((*summaries()[1].fields)["decodedAudioMs"], 4050);
}

} // namespace
