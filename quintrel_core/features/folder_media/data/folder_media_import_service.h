#pragma once

#include "quintrel_core/features/folder_media/domain/dji_file_name_clock.h"
#include "quintrel_core/features/folder_media/domain/folder_audio_matcher.h"
#include "quintrel_core/features/folder_media/domain/folder_video_matcher.h"
#include "quintrel_core/features/folder_media/domain/usb_volume_storage.h"
#include "quintrel_core/features/media_import/domain/audio_import_match.h"
#include "quintrel_core/features/media_import/domain/import_media_file.h"
#include "quintrel_core/features/media_import/domain/usb_volume.h"
#include "quintrel_core/features/media_import/domain/video_import_match.h"
#include "quintrel_core/features/media_import/domain/video_import_progress.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/session_video/data/video_import_storage.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/features/session_video/domain/camera_video_import_service.h"
#include "quintrel_core/features/session_video/domain/session_video_batch_state.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quintrel {

class FileSessionVideoLinkStore;
class Mp4VideoMetadataProbe;
class PhoneStorageUsageProvider;

using ImportProgressSink = VideoImportProgressSink;

// Footage in a folder the user granted: lists and reads it, finds what belongs to sessions, and
// links it in place or copies it into a session's managed storage. Every file access goes
// through the volume storage. Runs on the UI loop; one load at a time (the import queue's rule).
class FolderMediaImportService final : public CameraVideoImportService {
public:
    // A session's audio tracks; read failures pass to the caller.
    using SessionAudioLoader = std::function<QCoro::Task<QList<SessionAudioTrack>>(SessionRecordingSummary)>;
    // Makes a new private folder for staged audio copies; throws when it cannot.
    using StagingFolderFactory = std::function<QString()>;

    static constexpr int kProbeBudget = 240;
    static constexpr qint64 kWavHeadBytes = 131'072;
    static constexpr auto kStagingFolderPrefix = "quintrel-audio-import-";

    // audioLoader: none reads through the process's session audio runtime; stagingFolders:
    // none makes them below the system's temporary folder.
    FolderMediaImportService(std::shared_ptr<const Mp4VideoMetadataProbe> probe, UsbVolumeStorage &storage,
        FileSessionVideoLinkStore &linkStore, PhoneStorageUsageProvider &storageUsage,
        SessionAudioLoader audioLoader = {}, StagingFolderFactory stagingFolders = {});
    FolderMediaImportService(const FolderMediaImportService &) = delete;
    FolderMediaImportService &operator=(const FolderMediaImportService &) = delete;

    // --- Listing and search ---

    // Just before the folder picker opens for a load.
    void onGrantPrompt();
    // Another folder from the picker; none when the user cancels, and the grant then stays.
    QCoro::Task<std::optional<UsbVolume>> requestDifferentVolume();
    std::optional<QString> localPathFor(const ImportMediaFile &file) const;

    // The device and transport arguments are the contract's; a folder has one of each.

    // The session's candidates, best first (chapters it links already stay in). Asks for a
    // folder when none is granted.
    QCoro::Task<QList<VideoImportMatchPtr>> loadMatches(CameraDevice device, VideoImportProgressSink onProgress,
        VideoImportTransport transport, SessionRecordingSummary session) override;
    // One listing for all sessions; a set per session in the order given.
    QCoro::Task<QList<SessionVideoMatchSet>> loadBatchMatches(CameraDevice device, VideoImportCancelCheck isCancelled,
        VideoImportProgressSink onProgress, VideoImportTransport transport,
        QList<SessionRecordingSummary> sessions) override;
    // From the last search's media, without the recordings the session holds already.
    QCoro::Task<QList<AudioImportMatchPtr>> audioMatchesFor(SessionRecordingSummary session);

    // --- Writing ---

    // Copies every file of the match into the session's managed storage, saving after each;
    // the fast-transfer flags mean nothing to a folder.
    QCoro::Task<SessionVideoImportResult> downloadMatch(bool append, CameraDevice device,
        VideoImportCancelCheck isCancelled, bool useTurboTransfer, bool disableTurboTransferAfter,
        VideoImportMatchPtr match, VideoImportProgressSink onProgress, VideoImportTransport transport,
        SessionRecordingSummary session) override;
    // Links every file where it lies; saves once, so it links all of them or nothing.
    QCoro::Task<SessionVideoImportResult> linkMatchInPlace(VideoImportMatchPtr match, SessionRecordingSummary session,
        bool append, ImportIsCancelled isCancelled, ImportProgressSink onProgress);
    // Forgets the grant and the listing; never touches a session's files or links.
    QCoro::Task<> releaseImportResources() override;
    // The match's files as local files in chain order: in place where they have a local path,
    // else copied into a new private staging folder.
    QCoro::Task<QList<StagedAudioFile>> stageAudioMatch(
        AudioImportMatchPtr match, ImportIsCancelled isCancelled, ImportProgressSink onProgress);
    // Deletes the staged copies and then their staging folders; files used in place stay.
    static QCoro::Task<> discardStagedAudio(QList<StagedAudioFile> staged);

    // --- Shared with the other writing operations (offline copies, relinks) ---

    struct LoadRequest {
        bool allowPrompt = false;
        ImportIsCancelled isCancelled;
        ImportProgressSink onProgress;
        bool probeCaptureLengths = true;
        QList<SessionRecordingSummary> sessions;
    };
    // (granted during this call, the volume). Throws UsbVolumeUnavailableException without a
    // grant when prompting is not allowed, UsbCameraNotFoundException when the user cancels.
    QCoro::Task<std::pair<bool, UsbVolume>> ensureVolume(bool allowPrompt);
    QCoro::Task<QList<ImportMediaFile>> loadMedia(LoadRequest request);
    // Throws UsbCameraDisconnectedException when the file is missing or ambiguous after a relisting.
    QCoro::Task<UsbDocumentEntry> entryForFile(ImportMediaFile file);

    // Deletes partial files left at the destinations; counts and logs what went.
    QCoro::Task<> reclaimPartialCopies(QList<SessionVideoDownloadDestination> destinations);
    // Free space for the bytes plus the margin; logs and rethrows a shortfall.
    QCoro::Task<> ensureRoomFor(VideoImportSegmentBytes bytes, QString route, QString sessionId);
    // Throws the storage shortfall a full-disk failure means; returns for any other failure.
    QCoro::Task<> throwIfOutOfSpace(std::exception_ptr failure, VideoImportSegmentBytes remaining, QString route,
        QString sessionId);
    // The stored clip of a placed folder file, probed at path.
    QCoro::Task<SessionVideoSegment> buildLinkedSegment(
        qint64 sizeBytes, QString path, SessionRecordingSummary session, VideoImportSegment placed);
    // (new clips that keep their own groups, the list to save).
    static std::pair<QList<SessionVideoSegment>, QList<SessionVideoSegment>> manifestWithAdded(
        const QList<SessionVideoSegment> &kept, const QList<SessionVideoSegment> &added);
    static VideoImportSegmentBytes bytesOf(const QList<VideoImportSegment> &segments);

    const std::optional<UsbVolume> &volume() const { return m_volume; }
    const QList<ImportMediaFile> &media() const { return m_media; }
    // The names of the last listing's videos that were left out as no readable video, sorted.
    const QStringList &unreadableFiles() const { return m_unreadableFiles; }
    // The names of the last listing's videos that were left out because they could not be opened, sorted.
    const QStringList &unopenedFiles() const { return m_unopenedFiles; }
    const DjiFileNameClock &djiClock() const { return m_djiClock; }
    const QList<UsbDocumentEntry> &listedEntries() const { return m_listedEntries; }
    UsbVolumeStorage &storage() const { return m_storage; }
    FileSessionVideoLinkStore &linkStore() const { return m_linkStore; }

private:
    QCoro::Task<QList<UsbDocumentEntry>> listAllEntries(UsbVolume volume);
    QCoro::Task<QList<UsbDocumentEntry>> tracedListing(UsbVolume volume, QString relativePath);
    QCoro::Task<QList<ImportMediaFile>> enrichEntryMedia(QList<ImportMediaFile> videos, ImportIsCancelled isCancelled,
        bool probeCaptureLengths, QList<SessionRecordingSummary> sessions);
    QCoro::Task<QList<ImportMediaFile>> enrichAudioMedia(
        QList<ImportMediaFile> audioFiles, ImportIsCancelled isCancelled, QList<SessionRecordingSummary> sessions);
    QCoro::Task<UsbEntryMedia> probeAudio(UsbDocumentEntry entry, ImportMediaFile file);
    QCoro::Task<QList<SessionAudioTrack>> sessionAudio(SessionRecordingSummary session);
    void logBestCandidate(const SessionRecordingSummary &session, const QList<VideoImportMatchPtr> &matches) const;
    void logBestAudioCandidate(const SessionRecordingSummary &session, const QList<AudioImportMatchPtr> &matches) const;
    std::optional<UsbDocumentEntry> knownEntryOf(const ImportMediaFile &file) const;
    QList<UsbDocumentEntry> listedEntriesNamed(const ImportMediaFile &file) const;
    void rememberFileEntry(const ImportMediaFile &file, const UsbDocumentEntry &entry);
    void forgetListing();

    std::shared_ptr<const Mp4VideoMetadataProbe> m_probe;
    UsbVolumeStorage &m_storage;
    FileSessionVideoLinkStore &m_linkStore;
    PhoneStorageUsageProvider &m_storageUsage;
    SessionAudioLoader m_audioLoader;
    StagingFolderFactory m_stagingFolders;
    FolderVideoMatcher m_videoMatcher;
    FolderAudioMatcher m_audioMatcher;

    std::optional<UsbVolume> m_volume;
    QList<UsbDocumentEntry> m_listedEntries;
    QHash<QString, UsbDocumentEntry> m_entriesByPath;
    // The entry of each file value the last load made or returned, under its file key.
    QMultiHash<QString, std::pair<ImportMediaFile, UsbDocumentEntry>> m_entriesByFile;
    QList<ImportMediaFile> m_media;
    QStringList m_unreadableFiles;
    QStringList m_unopenedFiles;
    DjiFileNameClock m_djiClock;
};

// A session's audio tracks through the process's session audio runtime, its repository loaded
// first; none when there is no runtime (no ffmpeg). Read failures pass to the caller.
QCoro::Task<QList<SessionAudioTrack>> loadRuntimeSessionAudio(SessionRecordingSummary session);

// A new folder below the system's temporary folder, mode 0700, named with the prefix and a
// unique suffix; throws std::system_error when it cannot be made.
QString makePrivateTemporaryFolder(const QString &prefix);

} // namespace quintrel
