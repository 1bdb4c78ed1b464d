/*
 * Checks how a session's clips become decoder demands for the camera tiles beside the stage. Frame
 * probing and file identity are passed in as coroutines, so the tests decide which paths fail and
 * count the probes without needing real videos. DesktopCameraTileFrames remembers what it has
 * read, so one instance is used across several calls and its probe count is checked afterwards.
 * The same request also yields a text key, which has to differ once a tested input differs.
 */
#include "apps/desktop/features/video/desktop_camera_tile_demands.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace quintrel::testing {
namespace {

// Every clip lasts 10 s, so a chapter 2 that starts at 10'000 follows chapter 1 without a gap.
// groupStartMs stays 0 for both, as it belongs to the group and not to the chapter.
SessionVideoClip clipOf(const QString &group, qint64 chapter, qint64 startMs, std::optional<qint64> offset = std::nullopt)
{
    SessionVideoClip clip;
    clip.path = QStringLiteral("/videos/%1-%2.mp4").arg(group).arg(chapter);
    clip.chapterIndex = chapter;
    clip.groupId = group;
    clip.sessionStartMs = startMs;
    clip.sessionEndMs = startMs + 10'000;
    clip.durationMs = 10'000;
    clip.syncOffsetMs = offset;
    clip.groupStartMs = 0;
    return clip;
}

} // namespace

TEST(DesktopCameraTileDemands, OneDemandPerReadableTileGroupOtherThanTheStage)
{
    DesktopCameraTileRequest request;
    request.sessionId = "s1";
    request.stageGroupId = "stage";
    // Two of these four groups come out: the stage is skipped, broken falls because one of its
    // chapters has no file identity, and noframe stays although its frame size cannot be read.
    request.tileGroupIds = {"stage", "a", "broken", "noframe"};
    request.clips = {clipOf("stage", 1, 0), clipOf("a", 1, 0, 500), clipOf("a", 2, 10'000, 500),
                     clipOf("broken", 1, 0), clipOf("broken", 2, 10'000), clipOf("noframe", 1, 0)};
    request.groupOffsets = {{"noframe", std::nullopt}};
    int probes = 0;
    DesktopCameraTileFrames frames([&](QString path) -> QCoro::Task<std::optional<Mp4DisplayFrame>> {
        ++probes;
        // The co_return below makes this lambda a coroutine, so the exception travels inside the
        // task and is thrown where the task is awaited.
        if (path.contains("noframe"))
            throw std::runtime_error("unreadable header");
        co_return Mp4DisplayFrame{1920, 1080};
    });
    const DesktopFileIdentityOf identityOf = [](QString path) -> QCoro::Task<std::optional<SessionVideoFileIdentity>> {
        if (path == "/videos/broken-2.mp4")
            co_return std::nullopt; // the second chapter is missing
        co_return SessionVideoFileIdentity{path, 100, 1};
    };
    const auto demands = runTask(desktopCameraTileDemands(request, frames, identityOf, [] { return true; }));
    ASSERT_TRUE(demands);
    ASSERT_EQ(demands->size(), 2);
    const auto &a = demands->at(0);
    EXPECT_EQ(a.key, "a");
    EXPECT_EQ(a.source.sourceKey, "desktop-companion-s1-a");
    EXPECT_EQ(a.request, (SessionVideoDecoderRequest{"a", std::nullopt, 10'000, 1920, 1080, true}));
    // The clip's offset of 500 ms places position 0 at telemetry -500.
    EXPECT_EQ(a.source.mappingPlan->resolve(0).positionMs, 500);
    const auto &noframe = demands->at(1);
    EXPECT_EQ(noframe.request.width, std::nullopt);
    EXPECT_EQ(noframe.request.height, std::nullopt);

    // Cached frames are not read again, and every read gets the whole frame; a stale request
    // gives none.
    for (int read = 0; read < 2; ++read)
        EXPECT_EQ(runTask(frames.frameFor("/videos/a-1.mp4")), (Mp4DisplayFrame{1920, 1080})) << read;
    // One probe for a-1 and one for noframe-1; the second chapter of a and the broken group cost
    // none.
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(runTask(desktopCameraTileDemands(request, frames, identityOf, [] { return false; })), std::nullopt);
}

TEST(DesktopCameraTileDemands, TheKeyFollowsTheInputs)
{
    DesktopCameraTileRequest request;
    request.stageGroupId = "stage";
    request.tileGroupIds = {"a"};
    request.clips = {clipOf("a", 1, 0, 500)};
    const QString key = desktopCameraTileDemandKey(request);
    EXPECT_EQ(key, "0||0|stage|a:/videos/a-1.mp4#1@500/0/0;");
    EXPECT_EQ(desktopCameraTileDemandKey(request), key);
    // Each change starts again from request, so a single differing input has to alter the key by
    // itself.
    auto changed = request;
    changed.clips[0].chapterIndex = 2;
    EXPECT_NE(desktopCameraTileDemandKey(changed), key);
    changed = request;
    // An entry without a value must not give the same key as having no entry for the group.
    changed.groupOffsets = {{"a", std::nullopt}};
    EXPECT_NE(desktopCameraTileDemandKey(changed), key);
    changed = request;
    changed.stageGroupId = "a";
    EXPECT_NE(desktopCameraTileDemandKey(changed), key);

    const auto segment = sessionVideoSegmentForClip(request.clips[0]);
    EXPECT_EQ(segment.sourceFileName, "a-1.mp4");
    EXPECT_EQ(segment.zoomScale, 1.0);
}

TEST(DesktopCameraTileDemands, TileGroupsComeOncePerCameraAndTheReadAheadReadsOneFilePerGroup)
{
    // Empty slots are passed over and the second b adds nothing; the result keeps the order of
    // first appearance, b before a.
    const QList<std::optional<QString>> slots{std::nullopt, QString("b"), QString("a"), QString("b"), std::nullopt};
    EXPECT_EQ(desktopCameraTileClipGroupIds(slots.size(), [&](qsizetype slot) { return slots[slot]; }),
              (QStringList{"b", "a"}));

    QStringList probed;
    DesktopCameraTileFrames frames([&](QString path) -> QCoro::Task<std::optional<Mp4DisplayFrame>> {
        probed.append(path);
        co_return Mp4DisplayFrame{1920, 1080};
    });
    // The check comes right after the call with no event loop in between, so the reads have to
    // start inside prewarm.
    frames.prewarm({clipOf("a", 1, 0), clipOf("a", 2, 10'000), clipOf("b", 1, 0)});
    EXPECT_EQ(probed, (QStringList{"/videos/a-1.mp4", "/videos/b-1.mp4"}));
    frames.prewarm({});
    // Served from what prewarm read; the empty prewarm before it has not discarded that.
    runTask(frames.frameFor("/videos/b-1.mp4"));
    EXPECT_EQ(probed.size(), 2);
}

} // namespace quintrel::testing
