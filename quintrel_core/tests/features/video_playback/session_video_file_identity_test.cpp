/*
 * Checks two small pieces of the video domain: turning a path into a file identity, and copying a
 * stage demand. The identity half writes a real temporary file, so size and modification time come
 * from disk, then compares identities field by field. The demand half needs neither file nor
 * player.
 */
#include "quintrel_core/features/video_playback/domain/session_video_file_identity.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_snapshot.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace quintrel;

namespace quintrel::testing {

TEST(SessionVideoFileIdentity, ResolvesOnlyExistingAbsoluteFiles)
{
    QTemporaryDir dir;
    // Comma, space, semicolon, percent sign and a non-ASCII letter have to come back unchanged in
    // the identity's path.
    const QString path = dir.filePath("clip, one;%é.mp4");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    // Closing flushes the five buffered bytes; resolved while still open, the file could report a
    // smaller size.
    file.close();

    const auto identity = runTask(resolveSessionVideoFileIdentity(path));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->path, path);
    EXPECT_EQ(identity->sizeBytes, 5);
    EXPECT_EQ(identity->modifiedMs, QFileInfo(path).lastModified().toMSecsSinceEpoch());

    // A relative path names whatever sits in the working folder: refused, like the missing ones.
    for (const QString &bad : {QString(), QStringLiteral("clip.mp4"), dir.filePath("missing/dir/clip.mp4")})
        EXPECT_EQ(runTask(resolveSessionVideoFileIdentity(bad)), std::nullopt) << bad.toStdString();

    // Comparison is exact.
    EXPECT_NE((SessionVideoFileIdentity{"/a/Clip.mp4", 1, 2}), (SessionVideoFileIdentity{"/a/clip.mp4", 1, 2}));
    EXPECT_NE((SessionVideoFileIdentity{"/a/clip.mp4", 1, 2}), (SessionVideoFileIdentity{"/a/clip.mp4", 3, 2}));
    EXPECT_EQ((SessionVideoMappingEntryKey{"g", 2}), (SessionVideoMappingEntryKey{"g", 2}));
}

TEST(SessionVideoStageDemand, CopyWithKeepsOrReplacesPlayWhenReady)
{
    SessionVideoStageDemand demand;
    demand.source.sourceKey = "s";
    demand.playWhenReady = true;
    demand.monitoringMuted = true;
    const auto kept = demand.copyWith(SeekToTelemetry{5});
    EXPECT_TRUE(kept.playWhenReady);
    // Muting is not carried over: the source demand has it true, the copy has it false, while
    // playWhenReady and the source survive.
    EXPECT_FALSE(kept.monitoringMuted);
    EXPECT_EQ(kept.position, SessionVideoPositionIntent(SeekToTelemetry{5}));
    EXPECT_EQ(kept.source.sourceKey, "s");
    EXPECT_FALSE(demand.copyWith(PreserveCurrentPosition{}, false).playWhenReady);
    EXPECT_EQ(toString(SessionVideoStagePhase::waitingForMedia), "SessionVideoStagePhase.waitingForMedia");
}

} // namespace quintrel::testing
