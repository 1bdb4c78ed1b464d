#include "apps/desktop/features/session_video/session_video_sync_envelopes.h"

#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/features/video_sync/in_memory_audio_extractor.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quintrel::testing {
namespace {

const QString kClip = QStringLiteral("/clips/onboard.mp4");

// Five minutes of a 150 Hz hum at the extractor's rate.
std::vector<float> hum()
{
    std::vector<float> samples(size_t(300 * InMemoryAudioExtractor::kRate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 150 * double(i) / InMemoryAudioExtractor::kRate));
    return samples;
}

struct EnvelopesFixture : ::testing::Test {
    EnvelopesFixture() { extractor.addClip(kClip, hum()); }

    InMemoryAudioExtractor extractor;
    int changes = 0;
    SessionVideoSyncEnvelopes envelopes {&extractor, [this] { ++changes; }};
};

// The window follows the centre: it is heard once while the centre stays 10 s inside it, and
// again from 60 s before a centre that left it.
TEST_F(EnvelopesFixture, AWindowIsHeardOnceAndAgainWhenTheCentreLeavesIt)
{
    envelopes.ensureWindow("clip:a", kClip, 100'000);
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    ASSERT_TRUE(envelopes.window());
    EXPECT_EQ(envelopes.window()->startMs(), 40'000);
    EXPECT_EQ(envelopes.window()->count(), 120'000 / 25);
    EXPECT_NEAR(envelopes.window()->levels()[40], 0.3, 0.01);
    EXPECT_NEAR(envelopes.window()->pitch()[40], 150, 5);
    for (const qint64 centre : {50'000, 100'000, 150'000})
        envelopes.ensureWindow("clip:a", kClip, centre);
    EXPECT_EQ(extractor.requests.size(), 1u);
    envelopes.ensureWindow("clip:a", kClip, 155'000);
    ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
    ASSERT_EQ(extractor.requests.size(), 2u);
    EXPECT_EQ(extractor.requests[1].startMs, 95'000);
    EXPECT_EQ(envelopes.window()->startMs(), 95'000);
}

// A sound that arrives after the selection moved on is not shown for the next one; a file with
// no sound is not asked again until the selection changes.
TEST_F(EnvelopesFixture, LateSoundOfADroppedSelectionIsNotShownAndASilentFileIsAskedOnce)
{
    SharedPromise<> release;
    extractor.gate = release.future();
    envelopes.ensureWindow("clip:a", kClip, 0);
    envelopes.ensureWindow("clip:a", kClip, 0); // one load at a time
    EXPECT_EQ(extractor.requests.size(), 1u);
    envelopes.clear();
    release.setValue();
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(envelopes.window());
    EXPECT_EQ(changes, 0);
    extractor.gate = {};

    envelopes.ensureWindow("track:t", QStringLiteral("/recordings/none.wav"), 0);
    ASSERT_TRUE(waitUntil([&] { return extractor.requests.size() == 2; }));
    waitUntil([] { return false; }, 100);
    envelopes.ensureWindow("track:t", QStringLiteral("/recordings/none.wav"), 30'000);
    EXPECT_EQ(extractor.requests.size(), 2u);
    EXPECT_FALSE(envelopes.window());
    envelopes.clear();
    envelopes.ensureWindow("clip:a", kClip, 0);
    ASSERT_TRUE(waitUntil([&] { return envelopes.window() != nullptr; }));
    EXPECT_EQ(envelopes.window()->id(), "clip:a");
}

// Nothing heard past the file's end does not silence the file: back inside it, the window is
// read. A read that failed is tried again at the next request.
TEST_F(EnvelopesFixture, AnEmptyWindowPastTheEndOrAFailedReadLeavesTheFileHeardLater)
{
    envelopes.ensureWindow("clip:a", kClip, 600'000); // the hum lasts five minutes
    ASSERT_TRUE(waitUntil([&] { return extractor.requests.size() == 1; }));
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(envelopes.window());
    envelopes.ensureWindow("clip:a", kClip, 620'000); // still inside the stretch that gave nothing
    EXPECT_EQ(extractor.requests.size(), 1u);
    envelopes.ensureWindow("clip:a", kClip, 100'000);
    ASSERT_TRUE(waitUntil([&] { return envelopes.window() != nullptr; }));
    EXPECT_EQ(envelopes.window()->startMs(), 40'000);

    envelopes.clear();
    bool broken = true;
    extractor.throwWhen = [&broken](const VideoAudioRequest &) { return broken; };
    envelopes.ensureWindow("clip:a", kClip, 100'000);
    ASSERT_TRUE(waitUntil([&] { return extractor.requests.size() == 3; }));
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(envelopes.window());
    broken = false;
    envelopes.ensureWindow("clip:a", kClip, 100'000);
    ASSERT_TRUE(waitUntil([&] { return envelopes.window() != nullptr; }));
    EXPECT_EQ(extractor.requests.size(), 4u);
}

// A recording's whole loudness is read once per recording, in levels of the ribbon.
TEST_F(EnvelopesFixture, ARecordingsLoudnessIsReadOncePerRecording)
{
    int reads = 0;
    const auto read = [&reads]() -> QCoro::Task<std::optional<RecordingLoudnessEnvelope>> {
        ++reads;
        co_return RecordingLoudnessEnvelope {100, {-60.0f, -30.0f, 0.0f}};
    };
    envelopes.ensureOverview("track:t", read);
    ASSERT_TRUE(waitUntil([&] { return envelopes.overview() != nullptr; }));
    envelopes.ensureOverview("track:t", read);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(envelopes.overview()->levels(), (std::vector<float> {0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(envelopes.overview()->binMs(), 100);
    envelopes.clear();
    EXPECT_FALSE(envelopes.overview());
    envelopes.ensureOverview("track:t", read);
    ASSERT_TRUE(waitUntil([&] { return envelopes.overview() != nullptr; }));
    EXPECT_EQ(reads, 2);
}

} // namespace
} // namespace quintrel::testing
