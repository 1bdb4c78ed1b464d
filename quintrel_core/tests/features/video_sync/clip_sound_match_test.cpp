/*
 * Places a target recording on a session timeline by matching its sound with an already placed
 * reference, and checks each stage of that work. The fixture makes one synthetic session and two
 * simulated files that read it at their own offsets; their loaders feed the detector, and match
 * returns an offset with a confidence. Later tests call the stages directly: normalised
 * correlation peaks, the chunked scan of a long range, the consensus among points, and the merging
 * of search ranges. Times are in milliseconds and the sound has 8 samples per millisecond.
 */
#include "quintrel_core/features/video_sync/data/clip_sound_match_detector.h"
#include "quintrel_core/features/video_sync/domain/clip_sound_correlation.h"

#include "quintrel_core/tests/features/video_sync/slate_audio_fixture.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <memory>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

constexpr qint64 kSoundSessionMs = 600'000;

// Session sound: hiss with a random rhythm of louder bursts, as a track day sounds to two cameras.
std::shared_ptr<const std::vector<float>> sessionSound(unsigned seed)
{
    // Eight samples per millisecond over ten minutes is 4,800,000 samples.
    auto sound = noiseAudio(kSoundSessionMs * 8, 0.05f, seed);
    std::mt19937 random(seed + 1);
    // A burst is 2,000 samples long and the latest start is 4,000 before the end, so each burst
    // fits whole.
    std::uniform_int_distribution<qint64> at(0, qint64(sound.size()) - 4000);
    for (int burst = 0; burst < 900; ++burst) {
        const qint64 start = at(random);
        const auto loud = noiseAudio(2000, 0.5f, unsigned(burst));
        mixInto(sound, loud, start);
    }
    return std::make_shared<const std::vector<float>>(std::move(sound));
}

// A simulated recording of the session with its own offset, clock drift and added hiss. The read
// count and the failure switch are shared pointers, so a copy held by a loader still reports to
// the test and obeys it; the other fields are fixed when the copy is made.
struct SoundFile {
    std::shared_ptr<const std::vector<float>> session;
    qint64 offsetMs = 0; // own = session + offset
    double driftPpm = 0;
    float hiss = 0;
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    std::shared_ptr<bool> fail = std::make_shared<bool>(false);
};

// Turns each output sample's own time into session time by removing the offset and then the drift.
// With an offset of -140,377, own time 0 is session time 140,377 ms, sample 1,123,016. The file is
// taken by value because the coroutine may outlive the caller's object.
QCoro::Task<std::optional<std::vector<float>>> soundRead(SoundFile file, qint64 startMs, qint64 lengthMs)
{
    ++*file.reads;
    if (*file.fail)
        co_return std::nullopt;
    std::vector<float> out(size_t(std::max<qint64>(0, lengthMs * 8)), 0.0f);
    // Seeding by the start time makes repeated reads of one window identical, while windows with
    // different starts get unrelated hiss.
    const auto extra = noiseAudio(qsizetype(out.size()), file.hiss, unsigned(startMs));
    for (size_t i = 0; i < out.size(); ++i) {
        const double own = double(startMs) + double(i) / 8.0;
        const qint64 sessionSample = qint64(std::floor((own - double(file.offsetMs)) / (1 + file.driftPpm / 1e6) * 8));
        // Outside the session there is no shared sound, only the hiss added below, so a read past
        // either end still has its full length.
        if (sessionSample >= 0 && sessionSample < qint64(file.session->size()))
            out[i] = (*file.session)[size_t(sessionSample)];
        out[i] += extra[i];
    }
    co_return out;
}

// Copies the file when the loader is made. Changes to the session, offset or hiss must come before
// this call to have an effect.
ClipSoundLoader soundLoader(SoundFile file)
{
    return [file](qint64 startMs, qint64 lengthMs) { return soundRead(file, startMs, lengthMs); };
}

struct SoundMatchFixture : ::testing::Test {
    SoundMatchFixture() { runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace)); }

    // The reference covers session time -15,000 to 685,000, which is all of the session. The
    // target covers only 140,377 to 460,377, so some comparison windows have no counterpart in it.
    ClipSoundMatchRequest request(std::vector<qint64> seeds, bool wholeFile = false)
    {
        ClipSoundMatchRequest r;
        r.seedOffsetsMs = std::move(seeds);
        r.references.push_back({QStringLiteral("front camera"), 15'000, 700'000, soundLoader(reference)});
        r.searchWholeFile = wholeFile;
        r.sessionDurationMs = kSoundSessionMs;
        r.loadTarget = soundLoader(target);
        r.targetDurationMs = 320'000;
        return r;
    }

    ClipSoundMatchResult match(ClipSoundMatchRequest r) { return runTask(detector.match(std::move(r))); }

    bool logged(const QString &message)
    {
        const auto entries = logging.entries();
        return std::any_of(entries.begin(), entries.end(), [&](const auto &e) { return e.message == message; });
    }

    LoggingTestScope logging;
    // Must stay above the two files, whose initialisers copy this pointer; members are initialised
    // in the order they are declared.
    std::shared_ptr<const std::vector<float>> session = sessionSound(4);
    SoundFile reference{session, 15'000};
    SoundFile target{session, -140'377, 0, 0.05f}; // own 0 is session 140.377 s, four windows in
    ClipSoundMatchDetector detector;
};

TEST_F(SoundMatchFixture, SeededSearchPlacesTheTarget)
{
    // The seed is 40 seconds off, so the search has to look well around it and not only at the
    // seeded place.
    const auto result = match(request({-140'377 + 40'000}));
    EXPECT_EQ(result.confidence, ClipSoundMatchConfidence::high);
    EXPECT_NEAR(double(result.offsetMs), -140'377.0, 1.0);
    EXPECT_EQ(result.agreeing, 4);
    EXPECT_EQ(result.compared, 4); // two windows lie outside the target
    EXPECT_GT(result.correlation, 0.5);
    EXPECT_TRUE(logged("Sound match against a synced clip"));
    // The seed was enough, so the slower scan of the whole target did not run.
    EXPECT_FALSE(logged("Sound match searching the whole recording"));
}

TEST_F(SoundMatchFixture, WholeTargetScanOnlyWhenAllowed)
{
    // A seed far from the truth finds nothing that holds up.
    const auto seededOnly = match(request({100'000}, false));
    EXPECT_EQ(seededOnly.confidence, ClipSoundMatchConfidence::none);
    EXPECT_FALSE(logged("Sound match searching the whole recording"));

    const auto scanned = match(request({100'000}, true));
    EXPECT_EQ(scanned.confidence, ClipSoundMatchConfidence::high);
    EXPECT_NEAR(double(scanned.offsetMs), -140'377.0, 1.0);
    EXPECT_TRUE(logged("Sound match searching the whole recording"));
}

TEST_F(SoundMatchFixture, MissingAudioGivesNoMatch)
{
    // No reference covers 120 s of the session.
    auto shortReference = request({-140'377});
    shortReference.references[0].durationMs = 134'999; // covers 0 .. 119,999
    EXPECT_EQ(match(shortReference), ClipSoundMatchResult::noMatch());
    EXPECT_TRUE(logged("Sound match skipped: no synced clip covers enough of the session"));

    // A silent reference: none of its windows is audible.
    auto silent = request({-140'377});
    // Reads still succeed and return the full length, but every sample is zero. This separates
    // audio that is present but silent from audio that is absent.
    silent.references[0].loader = [](qint64, qint64 lengthMs) {
        return soundRead({std::make_shared<const std::vector<float>>(size_t(lengthMs * 8), 0.0f)}, 0, lengthMs);
    };
    EXPECT_EQ(match(silent), ClipSoundMatchResult::noMatch());
    EXPECT_TRUE(logged("Sound match skipped: too little of the synced clip is audible"));

    *target.fail = true;
    // The target's loader now returns no value. The switch is shared with every copy of this file,
    // so it has to be turned off again before the next case.
    EXPECT_EQ(match(request({-140'377}, true)), ClipSoundMatchResult::noMatch());
    *target.fail = false;
    auto noTarget = request({-140'377}, true);
    // An empty loader is accepted as input and ends in no match.
    noTarget.loadTarget = nullptr;
    EXPECT_EQ(match(noTarget), ClipSoundMatchResult::noMatch());

    // Cancelled before anything is read.
    auto cancelled = request({-140'377}, true);
    cancelled.isCancelled = [] { return true; };
    *reference.reads = 0;
    EXPECT_EQ(match(cancelled), ClipSoundMatchResult::noMatch());
    // The count was set back to zero after the earlier matches, so it shows that cancellation is
    // checked before the first read.
    EXPECT_EQ(*reference.reads, 0);
}

TEST_F(SoundMatchFixture, TheAnalysisBandIsTheDetectorsOwn)
{
    // A session heard only as rumble below the usual band: only a detector whose band reaches
    // down to it places the target.
    const auto rumble = std::make_shared<const std::vector<float>>(clipSoundBandPassed(*session, {20.0, 70.0}));
    // The files are changed before request() is called, because the loaders made there keep their
    // own copies.
    reference.session = rumble;
    target.session = rumble;
    // A 50 Hz band keeps about one eightieth of the power of noise spread over 4,000 Hz, so the
    // session is roughly nine times quieter. The hiss is lowered from 0.05 to match, or it would
    // cover the rumble.
    target.hiss = 0.005f;
    const auto usual = match(request({-140'377 + 40'000}));
    EXPECT_EQ(usual.confidence, ClipSoundMatchConfidence::none);

    ClipSoundMatchSettings low;
    low.bandLowHz = 20.0;
    low.bandHighHz = 70.0;
    // The same request now succeeds with nothing changed but the band, so the band comes from the
    // detector's settings.
    const ClipSoundMatchDetector rumbleDetector(low);
    const auto heard = runTask(rumbleDetector.match(request({-140'377 + 40'000})));
    EXPECT_EQ(heard.confidence, ClipSoundMatchConfidence::high);
    EXPECT_NEAR(double(heard.offsetMs), -140'377.0, 1.0);
}

TEST(ClipSoundCorrelation, NormalisedPeaksIgnorePolarityAndSuppressNeighbours)
{
    const auto chunk = clipSoundBandPassed(noiseAudio(40'000, 0.3f, 8));
    // The template is cut from the chunk itself at 12,345, so the right lag is known and its
    // normalised score is 1.
    std::vector<float> tmpl(chunk.begin() + 12'345, chunk.begin() + 12'345 + 8000);
    std::vector<float> inverted = tmpl;
    for (auto &v : inverted)
        v = -v;
    // The inverted copy must score as high as the plain one, which holds only if the sign of the
    // correlation is ignored, as for a microphone wired the other way round.
    const auto peaks = clipSoundCorrelationPeaks({chunk, {tmpl, inverted}, 2, 16'000});
    ASSERT_EQ(peaks.size(), 2u);
    for (const auto &list : peaks) {
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0].lag, 12'345);
        EXPECT_NEAR(list[0].score, 1.0, 1e-3);
        // Any further peak must lie more than 16,000 samples from the best, so one match cannot
        // fill the list with its own neighbours.
        for (size_t i = 1; i < list.size(); ++i)
            EXPECT_GT(std::llabs(list[i].lag - list[0].lag), 16'000);
    }
    // A chunk shorter than the templates, and a silent chunk, give no peaks.
    EXPECT_TRUE(clipSoundCorrelationPeaks({std::vector<float>(100), {tmpl}, 2, 0})[0].empty());
    // Silence has no energy to normalise by; it must give an empty list and not a score from a
    // division by zero.
    EXPECT_TRUE(clipSoundCorrelationPeaks({std::vector<float>(40'000, 0.0f), {tmpl}, 2, 0})[0].empty());
}

TEST(ClipSoundCorrelation, ScanReadsOverlappingChunksAndSkipsShortRanges)
{
    ClipSoundMatchDetector detector;
    auto reads = std::make_shared<std::vector<std::pair<qint64, qint64>>>();
    auto session = std::make_shared<const std::vector<float>>(clipSoundBandPassed(noiseAudio(300'000 * 8, 0.3f, 2)));
    ClipSoundLoader loader = [reads, session](qint64 start, qint64 length) {
        reads->push_back({start, length});
        return soundRead({session}, start, length);
    };
    // 16 seconds of the session starting at 200,000 ms, so the scan has one exact answer.
    ClipSoundWindow window{0, std::vector<float>(session->begin() + 200'000 * 8, session->begin() + 216'000 * 8), 1};
    // The range is one millisecond shorter than the window. The answer is an empty list and not a
    // missing value, and the loader is not called at all.
    EXPECT_EQ(runTask(detector.scan(window, loader, 0, 15'999, {}, 3)), std::vector<ClipSoundPeak>{});
    EXPECT_TRUE(reads->empty());

    const auto peaks = runTask(detector.scan(window, loader, 0, 300'000, {}, 3));
    ASSERT_TRUE(peaks && !peaks->empty());
    EXPECT_EQ(peaks->front().timeMs, 200'000);
    EXPECT_NEAR(peaks->front().score, 1.0, 1e-3);
    // 2^20-sample chunks stepping by their length less one window.
    ASSERT_EQ(reads->size(), 3u);
    // 1,048,576 samples are 131,072 ms, and less the 16,000 ms window the step is 115,072. The
    // overlap lets a match that crosses the end of one chunk lie whole in the next. The last chunk
    // is cut to what remains, 300,000 - 230,144 = 69,856.
    EXPECT_EQ((*reads)[0], (std::pair<qint64, qint64>{0, 131'072}));
    EXPECT_EQ((*reads)[1], (std::pair<qint64, qint64>{115'072, 131'072}));
    EXPECT_EQ((*reads)[2], (std::pair<qint64, qint64>{230'144, 69'856}));
}

TEST(ClipSoundCorrelation, ConsensusRules)
{
    const ClipSoundMatchDetector detector;
    // Spaces the points 50 seconds apart, so the cases differ only in offsets and scores.
    auto points = [](std::vector<std::pair<qint64, double>> offsetsAndScores) {
        std::vector<ClipSoundPoint> out;
        qint64 t = 10'000;
        for (const auto &[offset, score] : offsetsAndScores) {
            out.push_back({t, offset, score});
            t += 50'000;
        }
        return out;
    };
    struct Case {
        const char *name;
        std::vector<std::pair<qint64, double>> points;
        ClipSoundMatchConfidence confidence;
        int agreeing;
    };
    // Three agreeing points give medium. High needs at least four and a median score of 0.2, so
    // 0.19 stays medium, and three points at 0.9 do too. In the last case the point at 0.1 has the
    // right offset but is too weak to count, which leaves two and no match.
    const std::vector<Case> cases{
        {"three of six", {{500, 0.5}, {510, 0.5}, {490, 0.5}, {9000, 0.5}, {-4000, 0.5}, {7000, 0.1}}, ClipSoundMatchConfidence::medium, 3},
        {"four at median 0.2", {{500, 0.2}, {500, 0.2}, {500, 0.2}, {500, 0.2}, {9000, 0.1}}, ClipSoundMatchConfidence::high, 4},
        {"four at median 0.19", {{500, 0.19}, {500, 0.19}, {500, 0.19}, {500, 0.19}}, ClipSoundMatchConfidence::medium, 4},
        {"three never high", {{500, 0.9}, {500, 0.9}, {500, 0.9}}, ClipSoundMatchConfidence::medium, 3},
        {"two strong", {{500, 0.9}, {500, 0.9}, {500, 0.1}}, ClipSoundMatchConfidence::none, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = detector.consensus(points(c.points), 600'000);
        EXPECT_EQ(result.confidence, c.confidence);
        EXPECT_EQ(result.agreeing, c.agreeing);
        // Weak and disagreeing points still count as compared.
        EXPECT_EQ(result.compared, int(c.points.size()));
    }
    // A clock running 60 ppm fast: one line through every point, its offset at the session's middle.
    std::vector<ClipSoundPoint> drifting;
    for (int i = 0; i < 6; ++i)
        drifting.push_back({qint64(i) * 100'000, -73'421 + qint64(i) * 6, 0.4});
    // The offset grows by 6 ms per 100,000 ms, which is 60 ppm. The middle of the session is
    // 300,000 ms, where the line gives -73,421 + 18 = -73,403.
    const auto fitted = detector.consensus(drifting, 600'000);
    EXPECT_EQ(fitted.agreeing, 6);
    EXPECT_NEAR(fitted.driftPpm, 60.0, 1e-6);
    EXPECT_EQ(fitted.offsetMs, -73'403);

    // A steeper line than 100 ppm (-333 ppm here) is clamped before the offset is taken.
    std::vector<ClipSoundPoint> steep;
    for (int i = 0; i < 4; ++i)
        steep.push_back({qint64(i) * 30'000, 1000 - qint64(i) * 10, 0.5});
    const auto clamped = detector.consensus(steep, 600'000);
    EXPECT_EQ(clamped.agreeing, 4);
    EXPECT_DOUBLE_EQ(clamped.driftPpm, -100.0);
    // The clamped line turns about the mean point, 45,000 ms and 985 ms. From there to the middle
    // is 255,000 ms, which at -100 ppm takes off 25.5 and gives 959.5 before rounding. No point is
    // then more than 10.5 ms off the line, so all four still agree.
    EXPECT_EQ(clamped.offsetMs, qint64(std::llround(985.0 + (300'000.0 - 45'000.0) * -0.0001)));

    const std::vector<std::pair<qint64, qint64>> ranges{{-50'000, 10'000}, {20'000, 60'000}, {60'000, 90'000}, {480'000, 600'000}};
    // The two ranges that touch at 60,000 become one. Cut to 0 to 490,000, the first and last
    // ranges would keep only 10 seconds each, less than a 16-second window, and neither appears in
    // the result.
    EXPECT_EQ(detector.merged(ranges, 490'000), (std::vector<std::pair<qint64, qint64>>{{20'000, 90'000}}));
}

} // namespace
