/*
 * Tests the slate search over a recording split into chapter files. The fixture mixes rendered
 * slates into noise at chosen recording times, serves the chapters as clips from memory, and hands
 * the same times to the search as session instants, so the right offset is known beforehand.
 * Results are checked directly and through the log, which tells how many chapters were read and in
 * what order. The last test covers choosing which chapters belong to the search.
 */
#include "quintrel_core/features/video_sync/data/chaptered_slate_sync.h"

#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include "quintrel_core/tests/features/video_sync/in_memory_audio_extractor.h"
#include "quintrel_core/tests/features/video_sync/slate_audio_fixture.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

const QDateTime kChapterSessionStart = QDateTime::fromMSecsSinceEpoch(1'717'236'000'000, Qt::UTC);
const QStringList kChapterPaths = {"/cards/B/GX010011.MP4", "/cards/B/GX020011.MP4", "/cards/B/GX030011.MP4"};

struct ChapterFixture : ::testing::Test {
    ChapterFixture() { runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace)); }

    // Chapters of 60 s each; slates at recording times, session time = recording time - offset.
    ChapteredSlateSyncRequest recording(int chapters, qint64 offsetMs,
                                        std::initializer_list<std::pair<const char *, qint64>> slatesAtRecordingMs)
    {
        std::vector<std::vector<float>> audio;
        for (int c = 0; c < chapters; ++c)
            audio.push_back(noiseAudio(60 * 16000, 0.1f, 50 + c));
        ChapteredSlateSyncRequest request;
        for (auto [kind, at] : slatesAtRecordingMs) {
            const auto slate = renderedSlate(syncSlatePatternForKind(kind), 16000, 0.3f, 0.3f);
            // A slate at 100'000 ms lands in chapter index 1 at 40'000 ms, which is sample
            // 640'000. Times must stay below chapters x 60'000, or the index runs past the
            // buffers.
            mixInto(audio[size_t(at / 60'000)], slate, (at % 60'000) * 16);
            request.slates.push_back({kind, kChapterSessionStart.addMSecs(at - offsetMs)});
        }
        for (int c = 0; c < chapters; ++c) {
            inner.addClip(kChapterPaths[c], audio[size_t(c)]);
            request.chapters.push_back({kChapterPaths[c], 60'000});
        }
        // Set 700 ms away from the truth, so a result within 1 ms of offsetMs has to come from the
        // audio and not from the anchor.
        request.clipStartAnchor = kChapterSessionStart.addMSecs(-offsetMs + 700);
        request.sessionStart = kChapterSessionStart;
        return request;
    }

    std::vector<Json> fieldsOf(const QString &message)
    {
        std::vector<Json> found;
        for (const auto &entry : logging.entries()) {
            if (entry.message == message)
                found.push_back(entry.fields.value_or(Json::object()));
        }
        return found;
    }

    LoggingTestScope logging;
    InMemoryAudioExtractor inner;
    // The detector is built on reusing, which is built on inner, so the declaration order has to
    // stay as it is.
    ReusingVideoAudioExtractor reusing{inner};
    SlateSyncDetector detector{reusing, logging.time};
};

TEST_F(ChapterFixture, SlatesInTwoChaptersAgreeOnTheRecordingOffset)
{
    const auto request = recording(2, 8'000, {{"arm", 20'000}, {"stop", 100'000}});
    const auto result = runTask(detectSlatesAcrossChapters(detector, request));
    EXPECT_EQ(result.confidence, SlateSyncConfidence::high);
    EXPECT_EQ(result.agreement, 2);
    EXPECT_NEAR(double(result.offsetMs), 8'000.0, 1.0);
    ASSERT_EQ(result.candidates.size(), 2u);
    // Offsets must be on the time of the whole recording. The stop slate is at 40'000 ms in its
    // file and 92'000 ms in the session, which gives -52'000; adding the 60'000 ms of the first
    // chapter makes 8000.
    for (const auto &c : result.candidates)
        EXPECT_NEAR(double(c.offsetMs), 8'000.0, 1.0);
    const auto summary = fieldsOf("Chirp search read a split recording");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["acrossChapters"], 2);
    EXPECT_NEAR(summary[0]["offsetMs"].get<double>(), 8'000.0, 1.0);
    // The second chapter ran in its own clip audio scope, its detail at trace.
    for (const auto &entry : logging.entries()) {
        if (entry.message == "Slate sync detected" && (*entry.fields)["clip"] == "GX020011.MP4") {
            EXPECT_EQ(entry.level, DiagnosticLogLevel::trace);
        }
    }
}

TEST_F(ChapterFixture, FirstChapterAloneOrNothingAnywhere)
{
    // Two agreeing slates in chapter 0: its own result, after one chapter.
    const auto first = recording(2, 3'000, {{"arm", 10'000}, {"start", 40'000}});
    const auto own = runTask(detectSlatesAcrossChapters(detector, first));
    EXPECT_EQ(own.confidence, SlateSyncConfidence::high);
    EXPECT_EQ(fieldsOf("Chirp search read a split recording").back()["searched"], 1);

    // Three silent chapters: searched 0, 2, 1; the first chapter's none.
    auto nothing = recording(3, 0, {});
    // The request expects this slate, but it was never mixed into the audio.
    nothing.slates.push_back({"arm", kChapterSessionStart.addMSecs(30'000)});
    EXPECT_EQ(runTask(detectSlatesAcrossChapters(detector, nothing)), SlateSyncResult::none());
    std::vector<int> order;
    for (const auto &f : fieldsOf("Chirp search read one chapter of a split recording")) {
        order.push_back(f["chapter"].get<int>());
        if (!f["found"].get<bool>()) {
            EXPECT_FALSE(f.contains("recordingOffsetMs")) << f.dump(); // absent, not null
        }
    }
    // The log counts chapters from 1 and still holds what the earlier search wrote, so the last
    // three are taken; 1, 3, 2 are the indexes 0, 2, 1.
    EXPECT_EQ(std::vector<int>(order.end() - 3, order.end()), (std::vector<int>{1, 3, 2}));
    const auto summary = fieldsOf("Chirp search read a split recording").back();
    EXPECT_EQ(summary["searched"], 3);
    EXPECT_EQ(summary["chaptersWithSlates"], 0);
    EXPECT_FALSE(summary.contains("offsetMs")) << summary.dump();

    // A chapter of unknown length: only the first is read.
    auto unknown = recording(2, 0, {{"arm", 10'000}});
    unknown.chapters[1].lengthMs = 0;
    runTask(detectSlatesAcrossChapters(detector, unknown));
    EXPECT_EQ(fieldsOf("Chirp search reads only the first chapter of a split recording").back()["reason"],
              "unknownChapterLength");
}

TEST(SlateSearchChapters, FollowOnChaptersOfOneGroup)
{
    auto segment = [](qint64 chapter, const char *group) {
        SessionVideoSegment s;
        s.groupId = group;
        s.chapterIndex = chapter;
        s.localPath = QStringLiteral("/v/%1_%2.MP4").arg(group).arg(chapter);
        s.durationMs = 60'000;
        return s;
    };
    // The list is out of order and has no chapter 3, so the run from chapter 1 ends at 2 and
    // leaves 4 out; chapter 1 of h is in another group.
    const QList<SessionVideoSegment> all = {segment(4, "g"), segment(2, "g"), segment(1, "g"), segment(1, "h")};
    const SessionVideoPathResolver resolve = [](const SessionVideoSegment &s) { return std::optional(s.localPath); };
    const auto chapters = slateSearchChaptersFor(all[2], "/v/g_1.MP4", resolve, all);
    EXPECT_EQ(chapters, (QList<SlateSearchChapter>{{"/v/g_1.MP4", 60'000}, {"/v/g_2.MP4", 60'000}}));
    EXPECT_TRUE(slateSearchChaptersFor(all[1], "/v/g_2.MP4", resolve, all).isEmpty());
    // If the next chapter has no path, the result is empty and not a list of the first chapter
    // alone.
    const SessionVideoPathResolver none = [](const SessionVideoSegment &) { return std::optional<QString>(); };
    EXPECT_TRUE(slateSearchChaptersFor(all[2], "/v/g_1.MP4", none, all).isEmpty());
}

} // namespace
