#include "quintrel_core/tests/features/folder_media/folder_media_import_service_test_fixture.h"

namespace quintrel::testing {
namespace {

TEST_F(FolderMediaImportServiceTest, GrantsComeFromMemoryOrThePickerAndAnEmptyFolderIsPickedAgainOnce)
{
    // No grant and no prompt.
    EXPECT_THROW(runTask(m_service.loadMedia({})), UsbVolumeUnavailableException);
    // The user cancels the picker.
    m_pickerAnswers.clear();
    EXPECT_THROW(runTask(m_service.loadMedia({.allowPrompt = true})), UsbCameraNotFoundException);
    EXPECT_EQ(m_pickerCalls, 1);

    // A folder granted in this call that lists empty stands as empty.
    QTemporaryDir empty;
    m_pickerAnswers = {empty.path()};
    EXPECT_TRUE(runTask(m_service.loadMedia({.allowPrompt = true})).isEmpty());
    EXPECT_EQ(m_pickerCalls, 2);

    // Remembered and empty: asked once more; the new folder is listed.
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    FolderMediaImportService fresh(m_probe, m_storage, m_store, m_usage);
    m_pickerAnswers = {m_card.path()};
    {
        LoggingTestScope logging;
        runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace));
        EXPECT_EQ(runTask(fresh.loadMedia({.allowPrompt = true})).size(), 1);
        // The folders in use are logged by their text forms, which leave the paths out.
        QStringList volumes;
        for (const DiagnosticLogEntry &entry : logging.entries())
            if (entry.fields && entry.fields->contains("volume"))
                volumes << QString::fromStdString((*entry.fields)["volume"].get<std::string>());
        ASSERT_EQ(volumes.size(), 2);
        EXPECT_EQ(volumes[1], fresh.volume()->toString());
        EXPECT_TRUE(volumes[1].startsWith(QStringLiteral("UsbVolume(label: ") + QDir(m_card.path()).dirName() + QStringLiteral(", uuid: null")));
        for (const QString &volume : volumes)
            EXPECT_FALSE(volume.contains(QDir::tempPath())) << volume.toStdString();
    }
    EXPECT_EQ(m_pickerCalls, 3);
    EXPECT_EQ(fresh.volume()->rootPath, m_card.path());

    // Cancelling a change of folder keeps the grant.
    m_pickerAnswers.clear();
    EXPECT_EQ(runTask(fresh.requestDifferentVolume()), std::nullopt);
    EXPECT_EQ(fresh.volume()->rootPath, m_card.path());

    // The granted folder goes away: the listing reads as a lost connection.
    QDir(m_card.path()).removeRecursively();
    EXPECT_THROW(runTask(fresh.loadMedia({})), UsbCameraDisconnectedException);
}

} // namespace
} // namespace quintrel::testing
