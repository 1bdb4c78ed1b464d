/*
 * Keeps hold of the folder grant during an import and tells where a listed file lies on disk.
 * ensureVolume takes the volume from memory first, then from the grant the storage remembers, and
 * last from the picker, and throws when none of them gives one. The volume it finds stays in
 * m_volume, and localPathFor returns no path without it. The constructor falls back to the two
 * free functions at the top when the caller passes no audio loader or staging folder maker.
 */
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"

#include "quintrel_core/features/folder_media/data/folder_media_import_support.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_audio/data/session_audio_repository.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace quintrel {

QCoro::Task<QList<SessionAudioTrack>> loadRuntimeSessionAudio(SessionRecordingSummary session)
{
    SessionAudioRuntime *runtime = SessionAudioRuntime::instance();
    if (!runtime)
        co_return QList<SessionAudioTrack> {};
    SessionAudioRepository &repository = runtime->repository(session);
    auto loading = repository.load();
    co_await std::move(loading);
    co_return repository.tracks();
}

QString makePrivateTemporaryFolder(const QString &prefix)
{
    // mkdtemp needs a name that ends in six X and overwrites them in the buffer, so the pattern is
    // a writable byte array in the file system's encoding.
    QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("XXXXXX")));
    // mkdtemp makes the folder with mode 0700 under a name nobody could have taken first.
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "Could not create a staging folder");
    // The buffer now holds the real name: prefix "clips-" below /tmp gives /tmp/clips- and the six
    // characters mkdtemp chose.
    return QFile::decodeName(pattern);
}

// The storage, the link store and the usage provider are held as references, so they must outlive
// the service.
FolderMediaImportService::FolderMediaImportService(std::shared_ptr<const Mp4VideoMetadataProbe> probe,
    UsbVolumeStorage &storage, FileSessionVideoLinkStore &linkStore, PhoneStorageUsageProvider &storageUsage,
    SessionAudioLoader audioLoader, StagingFolderFactory stagingFolders)
    : m_probe(std::move(probe))
    , m_storage(storage)
    , m_linkStore(linkStore)
    , m_storageUsage(storageUsage)
    , m_audioLoader(std::move(audioLoader))
    , m_stagingFolders(std::move(stagingFolders))
{
    if (!m_audioLoader)
        m_audioLoader = loadRuntimeSessionAudio;
    if (!m_stagingFolders)
        m_stagingFolders = [] { return makePrivateTemporaryFolder(QString::fromLatin1(kStagingFolderPrefix)); };
}

// ---------------------------------------------------------------------------------------------
// The grant

void FolderMediaImportService::onGrantPrompt()
{
    folderImportLog().info(QStringLiteral("Requesting USB volume access grant."));
}

QCoro::Task<std::pair<bool, UsbVolume>> FolderMediaImportService::ensureVolume(bool allowPrompt)
{
    // The first value of the pair is true only when the picker gave the volume during this very
    // call; a cached or remembered volume counts as false.
    if (m_volume)
        co_return std::make_pair(false, *m_volume);
    auto resolving = m_storage.resolveGrantedVolume();
    const std::optional<UsbVolume> remembered = co_await std::move(resolving);
    if (remembered) {
        m_volume = remembered;
        folderImportLog().debug(QStringLiteral("Using the remembered folder grant."), Json {{"volume", remembered->toString()}});
        co_return std::make_pair(false, *remembered);
    }
    // downloadMatch and linkMatchInPlace pass false: while they hold a session's lease they fail
    // here and open no picker.
    if (!allowPrompt)
        throw UsbVolumeUnavailableException(QStringLiteral("no active USB volume grant"));
    onGrantPrompt();
    auto requesting = m_storage.requestVolumeAccess();
    const std::optional<UsbVolume> granted = co_await std::move(requesting);
    if (!granted) {
        folderImportLog().info(QStringLiteral("User cancelled the USB volume grant."));
        throw UsbCameraNotFoundException();
    }
    m_volume = granted;
    folderImportLog().debug(QStringLiteral("Using the folder the user just granted."), Json {{"volume", granted->toString()}});
    co_return std::make_pair(true, *granted);
}

QCoro::Task<std::optional<UsbVolume>> FolderMediaImportService::requestDifferentVolume()
{
    folderImportLog().info(QStringLiteral("Requesting a different USB volume/folder grant."));
    auto requesting = m_storage.requestVolumeAccess();
    const std::optional<UsbVolume> granted = co_await std::move(requesting);
    if (!granted) {
        folderImportLog().info(QStringLiteral("User cancelled the folder change; keeping the current grant."));
        co_return std::nullopt;
    }
    // Reached only with a new folder in hand, so a cancel leaves the volume and the path index as
    // they were. The index goes because its entries were listed under the previous volume.
    m_volume = granted;
    m_entriesByPath.clear();
    folderImportLog().info(QStringLiteral("Folder changed."), Json {{"volumeUuid", jsonOr(granted->uuid)}});
    co_return granted;
}

std::optional<QString> FolderMediaImportService::localPathFor(const ImportMediaFile &file) const
{
    std::optional<UsbDocumentEntry> entry = knownEntryOf(file);
    // An entry known for this file value wins; the index under the file key is only the fallback.
    if (!entry) {
        const auto found = m_entriesByPath.constFind(file.fileKey());
        if (found != m_entriesByPath.constEnd())
            entry = *found;
    }
    if (!m_volume || !entry)
        return std::nullopt;
    return m_storage.localPathForEntry(*entry);
}

} // namespace quintrel
