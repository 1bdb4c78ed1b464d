/*
 * Stages matched audio in both ways, used where it lies when the storage gives a local path and
 * copied into a new folder when it gives none. Fault switches on the fixture's storage pick the
 * way and make one copy fail, after which the tests look on disk for what is left. Discarding is
 * checked apart, on folders made directly.
 */
#include "quintrel_core/tests/features/folder_media/folder_media_import_service_test_fixture.h"

namespace quintrel::testing {
namespace {

TEST_F(FolderMediaImportServiceTest, AudioIsStagedInPlaceOrCopiedIntoAPrivateFolderThatGoesWithItsCopies)
{
    put("rec/a.wav", folderClips().wav);
    put("rec/b.wav", folderClips().wav);
    put("rec/c.wav", folderClips().wav);
    const QList<ImportMediaFile> media = byName(runTask(m_service.loadMedia({.allowPrompt = true})));
    auto match = std::make_shared<AudioImportMatch>();
    for (const ImportMediaFile &file : media)
        match->chunks.append(AudioImportChunk {file, kFolderSessionStart});

    // Shared by both staging runs: the first must leave it empty, so last() further down speaks
    // for the copying run.
    QList<VideoImportProgress> progress;
    const QList<StagedAudioFile> inPlace
        = runTask(m_service.stageAudioMatch(match, {}, [&](VideoImportProgress p) { progress.append(p); }));
    ASSERT_EQ(inPlace.size(), 3);
    EXPECT_EQ(inPlace[0], (StagedAudioFile {card("rec/a.wav"), kFolderSessionStart, false}));
    EXPECT_TRUE(progress.isEmpty());

    QTemporaryDir temp;
    QStringList folders;
    FolderMediaImportService copying(m_probe, m_storage, m_store, m_usage, {}, [&] {
        folders.append(temp.filePath(QStringLiteral("stage-%1").arg(folders.size())));
        QDir().mkpath(folders.last());
        return folders.last();
    });
    runTask(copying.loadMedia({.allowPrompt = true}));
    // Set after loading; from here localPathForEntry gives nullopt and staging has to copy.
    m_storage.noLocalPaths = true;
    const QList<StagedAudioFile> copies = runTask(copying.stageAudioMatch(match, {}, [&](VideoImportProgress p) { progress.append(p); }));
    ASSERT_EQ(copies.size(), 3);
    EXPECT_TRUE(copies[2].isTemporaryCopy);
    EXPECT_EQ(QFileInfo(copies[2].path).lastModified(), QFileInfo(card("rec/c.wav")).lastModified());
    EXPECT_EQ(progress.last().totalBytes, match->totalSizeBytes());
    // Three copies, one call to the folder maker.
    EXPECT_EQ(folders.size(), 1);

    // A failure on the third copy removes the two made and their folder.
    m_storage.copies = 0;
    // The storage counts copies across calls. Without the reset these would be numbers 4 to 6, and
    // none would fail.
    m_storage.failCopy = 3;
    m_storage.failError = EIO;
    EXPECT_THROW(runTask(copying.stageAudioMatch(match, {}, {})), std::system_error);
    ASSERT_EQ(folders.size(), 2);
    EXPECT_FALSE(QDir(folders[1]).exists());
    // The count already stands at 3, so failCopy cannot strike again and the cancellation is what
    // throws.
    EXPECT_THROW(runTask(copying.stageAudioMatch(match, [] { return true; }, {})), VideoImportCancelled);
}

TEST(FolderMediaStaging, StagingFoldersArePrivateUniqueAndLeaveWithTheirCopies)
{
    const QString a = makePrivateTemporaryFolder(QStringLiteral("quintrel-audio-import-"));
    const QString b = makePrivateTemporaryFolder(QStringLiteral("quintrel-audio-import-"));
    EXPECT_NE(a, b);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &status), 0);
    // The mask drops the file type bits; 0700 leaves access to the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    QFile copy(QDir(a).filePath("take.wav"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();
    QFile kept(QDir(b).filePath("in place.wav"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    runTask(FolderMediaImportService::discardStagedAudio(
        {{copy.fileName(), std::nullopt, true}, {kept.fileName(), std::nullopt, false}}));
    EXPECT_FALSE(QDir(a).exists());
    EXPECT_TRUE(kept.exists());
    // Discarding leaves this folder alone because its file is not marked as a copy.
    QDir(b).removeRecursively();
}

} // namespace
} // namespace quintrel::testing
