#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"

#include "quintrel_core/features/folder_media/domain/folder_media_listing.h"
#include "quintrel_core/features/folder_media/domain/folder_session_span.h"
#include "quintrel_core/features/media_import/domain/dji_clip_name.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_audio/data/session_audio_repository.h"
#include "quintrel_core/features/session_audio/data/wav_file_info.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/session_video/domain/media_scan_exclusions.h"
#include "quintrel_core/features/session_video/domain/phone_camera_clip_name.h"
#include "quintrel_core/features/session_video/domain/session_video_clip_append.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quintrel {

namespace {

AppLogger &folderImportLog() { return AppLog::of(QStringLiteral("folder_video_import")); }

void report(const ImportProgressSink &onProgress, VideoImportStage stage, int fileIndex = 0, int fileCount = 0,
    qint64 bytesDone = 0, std::optional<qint64> totalBytes = std::nullopt)
{
    if (!onProgress)
        return;
    VideoImportProgress progress;
    progress.stage = stage;
    progress.fileIndex = fileIndex;
    progress.fileCount = fileCount;
    progress.bytesDone = bytesDone;
    progress.totalBytes = totalBytes;
    onProgress(progress);
}

QString currentTypeName() { return ErrorInfo::current().typeName; }

template <typename T>
Json jsonOr(const std::optional<T> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// How a failure of the copy import turns into what its caller sees.
enum class CopyFailureKind { unchanged, volumeLost, noGrant, fileSystem };

CopyFailureKind copyFailureKind(const std::exception_ptr &failure, QString &detail)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VideoImportCancelled &) {
        return CopyFailureKind::unchanged;
    } catch (const UsbVolumeDisconnectedException &lost) {
        detail = lost.detail();
        return CopyFailureKind::volumeLost;
    } catch (const UsbVolumeUnavailableException &unavailable) {
        detail = failureDetail(unavailable);
        return CopyFailureKind::noGrant;
    } catch (const std::system_error &) {
        return CopyFailureKind::fileSystem;
    } catch (...) {
        return CopyFailureKind::unchanged;
    }
}

// The failures staging hands on as a lost connection.
std::exception_ptr stagingFailureRaised(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UsbVolumeDisconnectedException &lost) {
        return std::make_exception_ptr(UsbCameraDisconnectedException(lost.detail()));
    } catch (const UsbVolumeUnavailableException &unavailable) {
        return std::make_exception_ptr(UsbCameraDisconnectedException(failureDetail(unavailable)));
    } catch (...) {
        return failure;
    }
}

int unlinkIfThere(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT ? 0 : errno;
}

struct ReclaimedPartials {
    int files = 0;
    qint64 bytes = 0;
};

ReclaimedPartials reclaimPartials(const QList<SessionVideoDownloadDestination> &destinations)
{
    ReclaimedPartials reclaimed;
    for (const SessionVideoDownloadDestination &destination : destinations) {
        const QByteArray encoded = QFile::encodeName(destination.partialFile);
        struct stat status {};
        if (::lstat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (::unlink(encoded.constData()) != 0)
            continue;
        ++reclaimed.files;
        reclaimed.bytes += qint64(status.st_size);
    }
    return reclaimed;
}

std::optional<QDateTime> acknowledgedStartOf(const VideoCaptureWindow &window) { return window.startAcknowledgedAt; }

QList<QDateTime> acknowledgedCaptureStarts(const VideoCaptureWindow &main)
{
    QList<QDateTime> starts;
    if (main.startAcknowledgedAt)
        starts.append(main.startAcknowledgedAt->toUTC());
    for (const SessionCameraCapture &other : main.otherCameras) {
        if (const auto start = acknowledgedStartOf(other.window))
            starts.append(start->toUTC());
    }
    return starts;
}

} // namespace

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
    QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("XXXXXX")));
    // mkdtemp makes the folder with mode 0700 under a name nobody could have taken first.
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "Could not create a staging folder");
    return QFile::decodeName(pattern);
}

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
    if (m_volume)
        co_return std::make_pair(false, *m_volume);
    auto resolving = m_storage.resolveGrantedVolume();
    const std::optional<UsbVolume> remembered = co_await std::move(resolving);
    if (remembered) {
        m_volume = remembered;
        folderImportLog().debug(QStringLiteral("Using the remembered folder grant."), Json {{"volume", remembered->toString()}});
        co_return std::make_pair(false, *remembered);
    }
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
    m_volume = granted;
    m_entriesByPath.clear();
    folderImportLog().info(QStringLiteral("Folder changed."), Json {{"volumeUuid", jsonOr(granted->uuid)}});
    co_return granted;
}

std::optional<QString> FolderMediaImportService::localPathFor(const ImportMediaFile &file) const
{
    std::optional<UsbDocumentEntry> entry = knownEntryOf(file);
    if (!entry) {
        const auto found = m_entriesByPath.constFind(file.fileKey());
        if (found != m_entriesByPath.constEnd())
            entry = *found;
    }
    if (!m_volume || !entry)
        return std::nullopt;
    return m_storage.localPathForEntry(*entry);
}

// ---------------------------------------------------------------------------------------------
// Listing and loading

QCoro::Task<QList<UsbDocumentEntry>> FolderMediaImportService::tracedListing(UsbVolume volume, QString relativePath)
{
    auto body = [this, volume, relativePath] { return m_storage.listEntries(volume, relativePath); };
    auto traced = PerformanceMonitor::trace(QStringLiteral("folder_import_list_media"), std::move(body));
    co_return co_await std::move(traced);
}

QCoro::Task<QList<UsbDocumentEntry>> FolderMediaImportService::listAllEntries(UsbVolume volume)
{
    auto dcimListing = tracedListing(volume, QStringLiteral("DCIM"));
    const QList<UsbDocumentEntry> dcim = co_await std::move(dcimListing);
    auto wholeListing = tracedListing(volume, QString());
    const QList<UsbDocumentEntry> whole = co_await std::move(wholeListing);
    if (!dcim.isEmpty()) {
        QList<UsbDocumentEntry> entries = dcimEntriesWithAudioBeside(dcim, whole);
        if (entries.size() > dcim.size()) {
            folderImportLog().debug(
                QStringLiteral("Audio found beside the DCIM folder."), Json {{"files", entries.size() - dcim.size()}});
        }
        co_return entries;
    }
    if (!whole.isEmpty()) {
        folderImportLog().debug(
            QStringLiteral("DCIM subfolder not found under the granted folder; scanned the granted folder itself."),
            Json {{"files", whole.size()}});
    }
    co_return whole;
}

void FolderMediaImportService::rememberFileEntry(const ImportMediaFile &file, const UsbDocumentEntry &entry)
{
    const QString key = file.fileKey();
    for (auto it = m_entriesByFile.find(key); it != m_entriesByFile.end() && it.key() == key; ++it) {
        if (it->first == file) {
            it->second = entry;
            return;
        }
    }
    m_entriesByFile.insert(key, std::make_pair(file, entry));
}

std::optional<UsbDocumentEntry> FolderMediaImportService::knownEntryOf(const ImportMediaFile &file) const
{
    const QString key = file.fileKey();
    for (auto it = m_entriesByFile.constFind(key); it != m_entriesByFile.constEnd() && it.key() == key; ++it) {
        if (it->first == file)
            return it->second;
    }
    return std::nullopt;
}

QList<UsbDocumentEntry> FolderMediaImportService::listedEntriesNamed(const ImportMediaFile &file) const
{
    QList<UsbDocumentEntry> named;
    for (const UsbDocumentEntry &entry : m_listedEntries) {
        if (entry.name == file.name && folderMediaFolderOf(entry) == file.folder)
            named.append(entry);
    }
    return named;
}

void FolderMediaImportService::forgetListing()
{
    m_entriesByPath.clear();
    m_entriesByFile.clear();
}

QCoro::Task<QList<ImportMediaFile>> FolderMediaImportService::loadMedia(LoadRequest request)
{
    report(request.onProgress, VideoImportStage::connectingUsb);
    auto ensuring = ensureVolume(request.allowPrompt);
    auto [fresh, volume] = co_await std::move(ensuring);
    throwIfVideoImportCancelled(request.isCancelled);
    report(request.onProgress, VideoImportStage::loadingMedia);

    QList<UsbDocumentEntry> entries;
    std::optional<QString> lostDetail;
    try {
        auto listing = listAllEntries(volume);
        entries = co_await std::move(listing);
        if (entries.isEmpty() && request.allowPrompt && !fresh) {
            folderImportLog().info(QStringLiteral("Granted folder contains no videos; re-prompting for a folder."));
            m_volume.reset();
            auto releasing = m_storage.releaseVolumeAccess();
            co_await std::move(releasing);
            auto requesting = m_storage.requestVolumeAccess();
            const std::optional<UsbVolume> repicked = co_await std::move(requesting);
            if (!repicked) {
                folderImportLog().info(QStringLiteral("User cancelled the USB volume re-pick."));
                throw UsbCameraNotFoundException();
            }
            m_volume = repicked;
            volume = *repicked;
            folderImportLog().debug(QStringLiteral("Using the folder the user just granted."), Json {{"volume", volume.toString()}});
            throwIfVideoImportCancelled(request.isCancelled);
            auto relisting = listAllEntries(volume);
            entries = co_await std::move(relisting);
        }
    } catch (const UsbVolumeDisconnectedException &lost) {
        lostDetail = lost.detail();
    }
    if (lostDetail)
        throw UsbCameraDisconnectedException(*lostDetail);

    forgetListing();
    m_unreadableFiles.clear();
    m_listedEntries = entries;
    const FolderMediaListing listing = folderMediaListingOf(entries);
    const QList<ImportMediaFile> listedFiles = listing.videos + listing.audioFiles;
    for (qsizetype i = 0; i < listedFiles.size(); ++i) {
        m_entriesByPath.insert(listedFiles[i].fileKey(), listing.entries[i]);
        rememberFileEntry(listedFiles[i], listing.entries[i]);
    }

    auto enrichingVideos = enrichEntryMedia(listing.videos, request.isCancelled, request.probeCaptureLengths, request.sessions);
    const QList<ImportMediaFile> videos = co_await std::move(enrichingVideos);
    auto enrichingAudio = enrichAudioMedia(listing.audioFiles, request.isCancelled, request.sessions);
    const QList<ImportMediaFile> audioFiles = co_await std::move(enrichingAudio);

    const QList<ImportMediaFile> media = videos + audioFiles;
    for (const ImportMediaFile &file : media) {
        const auto found = m_entriesByPath.constFind(file.fileKey());
        if (found != m_entriesByPath.constEnd())
            rememberFileEntry(file, *found);
    }
    m_media = media;
    m_djiClock = DjiFileNameClock::learn(media);

    if (m_djiClock.fileNameOnlyClips > 0) {
        Json offsets = Json::array();
        for (const qint64 minutes : m_djiClock.offsetsMinutes())
            offsets.push_back(minutes);
        const int deviceOffsetMinutes = QDateTime::currentDateTime().offsetFromUtc() / 60;
        folderImportLog().debug(m_djiClock.hasOffset()
                ? QStringLiteral("Reading DJI file names in the camera's own zone, learned from clips whose header was read.")
                : QStringLiteral("No DJI clip on the card has a header time to learn its camera's zone from; reading file "
                                 "names in this device's zone."),
            Json {{"fileNameOnlyClips", m_djiClock.fileNameOnlyClips}, {"cameraOffsetsMinutes", offsets},
                {"deviceOffsetMinutes", deviceOffsetMinutes}});
    }
    if (listing.hiddenEntries > 0) {
        folderImportLog().debug(QStringLiteral("Skipped hidden and system files in the folder scan."),
            Json {{"hiddenFiles", listing.hiddenEntries}, {"volumeUuid", jsonOr(volume.uuid)}});
    }
    folderImportLog().info(QStringLiteral("Listed %1 video and %2 audio file(s) on volume %3.")
                               .arg(videos.size())
                               .arg(audioFiles.size())
                               .arg(volume.uuid.value_or(QStringLiteral("null"))),
        Json {{"files", media.size()}, {"audioFiles", audioFiles.size()}, {"volumeUuid", jsonOr(volume.uuid)}});
    co_return media;
}

QCoro::Task<QList<ImportMediaFile>> FolderMediaImportService::enrichEntryMedia(QList<ImportMediaFile> videos,
    ImportIsCancelled isCancelled, bool probeCaptureLengths, QList<SessionRecordingSummary> sessions)
{
    if (videos.isEmpty())
        co_return videos;
    const QList<ImportMediaFile> ordered = videoHeaderReadOrder(videos);
    const QSet<QString> plausible
        = sessions.isEmpty() ? QSet<QString>() : m_videoMatcher.plausibleSourcePaths(videos, sessions);
    QSet<QString> lengthSet;
    if (!sessions.isEmpty() && probeCaptureLengths) {
        const CaptureLengthProbePlan plan = m_videoMatcher.captureLengthProbePlan(videos, sessions, {});
        lengthSet = plan.paths;
        if (plan.recordings > 0) {
            folderImportLog().debug(plan.tooMany
                    ? QStringLiteral("Too many recordings to identify by length; none probed for it.")
                    : QStringLiteral(
                          "No clip matches a session with an app-started capture by its clock; probing recordings for their length."),
                Json {{"recordings", plan.recordings}, {"files", lengthSet.size()}});
        }
    }

    // The clips whose listed clock fits a session come first. A header's creation time outranks
    // the file's own time, which a copy or a move resets, so the other clips follow while the
    // budget lasts; a phone camera's clip keeps the start its name gives.
    QList<ImportMediaFile> reading;
    QList<ImportMediaFile> later;
    reading.reserve(ordered.size());
    if (!sessions.isEmpty()) {
        for (const ImportMediaFile &file : ordered) {
            const QString key = file.fileKey();
            if (plausible.contains(key) || lengthSet.contains(key))
                reading.append(file);
            else if (!PhoneCameraClipName::tryParse(file.name))
                later.append(file);
        }
    }
    reading.append(later);

    QHash<QString, ImportMediaFile> enriched;
    Json checks = Json::object();
    int probed = 0;
    int durations = 0;
    int creationTimes = 0;
    int cameraClockHeaders = 0;
    // Files that are no readable video never reach a session.
    QSet<QString> unreadable;
    for (const ImportMediaFile &file : std::as_const(reading)) {
        throwIfVideoImportCancelled(isCancelled);
        if (probed >= kProbeBudget)
            break;
        const QString key = file.fileKey();
        const auto found = m_entriesByPath.constFind(key);
        if (found == m_entriesByPath.constEnd())
            continue;
        auto reading = m_storage.readEntryMedia(*found);
        const UsbEntryMedia facts = co_await std::move(reading);
        ++probed;
        if (facts.unreadable) {
            unreadable.insert(key);
            continue;
        }
        if (facts.headerClockCheck) {
            const std::string family = facts.headerClockCheck->family.toStdString();
            const std::string offset = facts.headerClockCheck->offsetMinutes
                ? std::to_string(*facts.headerClockCheck->offsetMinutes)
                : std::string("noFix");
            Json &byOffset = checks[family];
            byOffset[offset] = byOffset.value(offset, 0) + 1;
        }
        const bool hasDuration = facts.durationMs && *facts.durationMs > 0;
        if (!hasDuration && !facts.createdAt && !facts.cameraClockStartedAt)
            continue;
        ImportMediaFile::Facts changes;
        if (hasDuration) {
            changes.durationMs = facts.durationMs;
            ++durations;
        }
        if (facts.createdAt) {
            changes.createdAt = facts.createdAt;
            ++creationTimes;
        }
        if (facts.cameraClockStartedAt) {
            changes.cameraClockStartedAt = facts.cameraClockStartedAt;
            ++cameraClockHeaders;
        }
        enriched.insert(key, file.copyWith(changes));
    }
    folderImportLog().debug(QStringLiteral("Enriched clip media from the card."),
        Json {{"probed", probed}, {"thumbnails", 0}, {"durations", durations}, {"creationTimes", creationTimes},
            {"cameraClockHeaders", cameraClockHeaders}});
    if (!checks.empty())
        folderImportLog().debug(
            QStringLiteral("Checked older GoPro header clocks against their GPS."), Json {{"offsetsByFamily", checks}});
    if (!unreadable.isEmpty())
        folderImportLog().warning(QStringLiteral("Left out files that are no readable video."), Json {{"files", unreadable.size()}});
    QList<ImportMediaFile> result;
    result.reserve(videos.size());
    for (const ImportMediaFile &file : videos) {
        if (unreadable.contains(file.fileKey()))
            m_unreadableFiles.append(file.name);
        else
            result.append(enriched.value(file.fileKey(), file));
    }
    m_unreadableFiles.sort();
    co_return result;
}

QCoro::Task<QList<ImportMediaFile>> FolderMediaImportService::enrichAudioMedia(
    QList<ImportMediaFile> audioFiles, ImportIsCancelled isCancelled, QList<SessionRecordingSummary> sessions)
{
    if (audioFiles.isEmpty() || sessions.isEmpty())
        co_return audioFiles;
    const QList<ImportMediaFile> ordered = audioHeaderReadOrder(audioFiles, sessions);
    QHash<QString, ImportMediaFile> enriched;
    int probed = 0;
    int durations = 0;
    int clocks = 0;
    for (const ImportMediaFile &file : ordered) {
        throwIfVideoImportCancelled(isCancelled);
        if (probed >= kProbeBudget)
            break;
        const auto found = m_entriesByPath.constFind(file.fileKey());
        if (found == m_entriesByPath.constEnd())
            continue;
        auto probing = probeAudio(*found, file);
        const UsbEntryMedia facts = co_await std::move(probing);
        ++probed;
        const bool hasDuration = facts.durationMs && *facts.durationMs > 0;
        if (!hasDuration && !facts.createdAt)
            continue;
        ImportMediaFile::Facts changes;
        if (hasDuration) {
            changes.durationMs = facts.durationMs;
            ++durations;
        }
        if (facts.createdAt) {
            changes.createdAt = facts.createdAt;
            ++clocks;
        }
        enriched.insert(file.fileKey(), file.copyWith(changes));
    }
    folderImportLog().debug(QStringLiteral("Enriched audio files from the folder."),
        Json {{"audioFiles", audioFiles.size()}, {"probed", probed}, {"durations", durations}, {"clocks", clocks},
            {"unprobed", audioFiles.size() - probed}});
    QList<ImportMediaFile> result;
    result.reserve(audioFiles.size());
    for (const ImportMediaFile &file : audioFiles)
        result.append(enriched.value(file.fileKey(), file));
    co_return result;
}

QCoro::Task<UsbEntryMedia> FolderMediaImportService::probeAudio(UsbDocumentEntry entry, ImportMediaFile file)
{
    if (looksLikeWavPath(entry.name)) {
        auto reading = m_storage.readEntryHead(entry, kWavHeadBytes);
        const std::optional<QByteArray> head = co_await std::move(reading);
        if (head) {
            const RecordingFileTiming timing = recordingTimingFromWavHead(*head, entry.sizeBytes, file.modifiedAt);
            if (timing.durationMs) {
                UsbEntryMedia media;
                media.durationMs = timing.durationMs;
                media.createdAt = timing.startedAt;
                co_return media;
            }
        }
    }
    auto reading = m_storage.readEntryMedia(entry);
    co_return co_await std::move(reading);
}

QCoro::Task<UsbDocumentEntry> FolderMediaImportService::entryForFile(ImportMediaFile file)
{
    if (const std::optional<UsbDocumentEntry> known = knownEntryOf(file))
        co_return *known;
    QList<UsbDocumentEntry> named = listedEntriesNamed(file);
    if (named.size() == 1)
        co_return named.first();
    auto relisting = loadMedia(LoadRequest {});
    co_await std::move(relisting);
    named = listedEntriesNamed(file);
    if (named.size() == 1) {
        folderImportLog().trace(QStringLiteral("Found a folder clip again after relisting."), Json {{"entry", named.first().toString()}});
        co_return named.first();
    }
    folderImportLog().warning(QStringLiteral("Folder clip not found on the volume after relisting."),
        Json {{"matchingEntries", named.size()}, {"listedEntries", m_listedEntries.size()}});
    throw UsbCameraDisconnectedException(QStringLiteral("Folder clip is missing or ambiguous on the volume."));
}

// ---------------------------------------------------------------------------------------------
// Match search

QCoro::Task<QList<SessionAudioTrack>> FolderMediaImportService::sessionAudio(SessionRecordingSummary session)
{
    QList<SessionAudioTrack> tracks;
    bool failed = false;
    QString errorType;
    try {
        auto loading = m_audioLoader(session);
        tracks = co_await std::move(loading);
    } catch (...) {
        failed = true;
        errorType = currentTypeName();
    }
    if (failed) {
        folderImportLog().warning(QStringLiteral("Could not read session audio; offering every recording."),
            Json {{"sessionId", session.id}, {"error", errorType}});
        co_return QList<SessionAudioTrack> {};
    }
    co_return tracks;
}

QCoro::Task<QList<VideoImportMatchPtr>> FolderMediaImportService::loadMatches(
    CameraDevice, VideoImportProgressSink onProgress, VideoImportTransport, SessionRecordingSummary session)
{
    folderImportLog().debug(QStringLiteral("Loading folder-import matches for session %1.").arg(session.id));
    LoadRequest request;
    request.allowPrompt = true;
    request.onProgress = onProgress;
    request.sessions = {session};
    auto loading = loadMedia(std::move(request));
    const QList<ImportMediaFile> media = co_await std::move(loading);
    report(onProgress, VideoImportStage::matching);
    const QList<VideoImportMatchPtr> matches = m_videoMatcher.rankMatches(media, session);
    folderImportLog().debug(QStringLiteral("Ranked %1 candidate(s) for session %2.").arg(matches.size()).arg(session.id));
    logBestCandidate(session, matches);
    co_return matches;
}

QCoro::Task<QList<SessionVideoMatchSet>> FolderMediaImportService::loadBatchMatches(CameraDevice,
    VideoImportCancelCheck isCancelled, VideoImportProgressSink onProgress, VideoImportTransport,
    QList<SessionRecordingSummary> sessions)
{
    folderImportLog().info(QStringLiteral("Loading folder-import batch matches for %1 session(s).").arg(sessions.size()));
    LoadRequest request;
    request.allowPrompt = true;
    request.isCancelled = isCancelled;
    request.onProgress = onProgress;
    request.sessions = sessions;
    auto loading = loadMedia(std::move(request));
    const QList<ImportMediaFile> media = co_await std::move(loading);
    throwIfVideoImportCancelled(isCancelled);
    report(onProgress, VideoImportStage::matching);

    QList<SessionVideoMatchSet> sets;
    int importable = 0;
    int alreadyLinked = 0;
    int phoneRecordingOnly = 0;
    for (const SessionRecordingSummary &session : sessions) {
        throwIfVideoImportCancelled(isCancelled);
        QList<SessionVideoSegment> linked;
        std::optional<QString> linkError;
        try {
            auto reading = m_linkStore.loadSegments(session);
            linked = co_await std::move(reading);
        } catch (...) {
            linkError = currentTypeName();
        }
        if (linkError) {
            folderImportLog().warning(
                QStringLiteral("Could not read existing video link for session %1; treating as unlinked.").arg(session.id),
                Json {{"error", *linkError}});
            linked.clear();
        }
        SessionVideoMatchSet set;
        set.session = session;
        set.matches = m_videoMatcher.rankMatches(media, session);
        logBestCandidate(session, set.matches);
        set.audioMatches = m_audioMatcher.rankMatches(media, session);
        if (!set.audioMatches.isEmpty()) {
            auto tracks = sessionAudio(session);
            set.audioTracks = co_await std::move(tracks);
        }
        logBestAudioCandidate(session, set.audioMatches);
        if (!set.matches.isEmpty() || !set.audioMatches.isEmpty())
            ++importable;
        set.hasLinkedVideo = !linked.isEmpty();
        set.linkedSegments = linked;
        const SessionLinkedVideo held = set.linkedVideo();
        alreadyLinked += held == SessionLinkedVideo::imported ? 1 : 0;
        phoneRecordingOnly += held == SessionLinkedVideo::phoneRecordingOnly ? 1 : 0;
        sets.append(std::move(set));
    }
    folderImportLog().info(QStringLiteral("Folder batch: %1 importable of %2 session(s).").arg(importable).arg(sessions.size()),
        Json {{"alreadyLinked", alreadyLinked}, {"phoneRecordingOnly", phoneRecordingOnly},
            {"removableDrive", m_volume ? m_volume->removable : false}});
    co_return sets;
}

QCoro::Task<QList<AudioImportMatchPtr>> FolderMediaImportService::audioMatchesFor(SessionRecordingSummary session)
{
    const QList<AudioImportMatchPtr> ranked = m_audioMatcher.rankMatches(m_media, session);
    if (ranked.isEmpty())
        co_return ranked;
    auto reading = sessionAudio(session);
    const QList<SessionAudioTrack> tracks = co_await std::move(reading);
    const FolderSessionSpan span(session);
    const qint64 sessionMs = session.startedAtUtc().msecsTo(session.stoppedAtUtc());
    QList<AudioImportMatchPtr> kept;
    for (const AudioImportMatchPtr &match : ranked) {
        if (AudioImportMatchPtr remaining = withoutHeldAudio(match, tracks, sessionMs, span.start))
            kept.append(std::move(remaining));
    }
    logBestAudioCandidate(session, kept);
    co_return kept;
}

void FolderMediaImportService::logBestCandidate(
    const SessionRecordingSummary &session, const QList<VideoImportMatchPtr> &matches) const
{
    if (matches.isEmpty() || matches.first()->segments.isEmpty())
        return;
    if (!folderImportLog().isEnabled(RecordLevel::debug().value))
        return;
    const VideoImportMatch &best = *matches.first();
    const VideoImportSegment &first = best.segments.first();
    const ImportMediaFile &file = first.file;
    const QDateTime start = session.startedAtUtc();
    const VideoCaptureWindow window = session.videoCaptureWindowUtc();
    const QList<QDateTime> acknowledged = acknowledgedCaptureStarts(window);
    const bool snapped = first.captureStartedAt && acknowledged.contains(first.captureStartedAt->toUTC());

    Json fields {{"sessionId", session.id}, {"candidates", matches.size()}};
    const auto byLength = std::count_if(
        matches.begin(), matches.end(), [](const VideoImportMatchPtr &m) { return m->identifiedByLength; });
    if (byLength > 0)
        fields["identifiedByLength"] = byLength;
    if (best.identifiedByLength)
        fields["placedFromSessionMs"] = first.sessionStartMs;
    fields["confidencePercent"] = roundHalfAwayFromZero(best.confidence * 100);
    fields["overlapMs"] = best.overlapMs;
    QString timeSource;
    if (best.identifiedByLength)
        timeSource = QStringLiteral("captureLength");
    else if (snapped)
        timeSource = QStringLiteral("cameraStart");
    else if (file.createdAt)
        timeSource = QStringLiteral("header");
    else if (!file.cameraClockStartedAt) {
        const bool dji = DjiClipName::tryParse(file.name).has_value();
        timeSource = dji ? (m_djiClock.hasOffset() ? QStringLiteral("filenameCameraZone") : QStringLiteral("filename"))
                         : (file.modifiedAt ? QStringLiteral("modified") : QStringLiteral("none"));
    } else {
        timeSource = session.recordedUtcOffsetMinutes ? QStringLiteral("cameraClockSessionZone") : QStringLiteral("cameraClock");
    }
    fields["timeSource"] = timeSource;
    fields["hasDuration"] = file.durationMs && *file.durationMs > 0;
    fields["startFromSessionSec"]
        = first.captureStartedAt ? Json(start.msecsTo(*first.captureStartedAt) / 1000) : Json(nullptr);
    fields["recordedUtcOffsetMinutes"] = jsonOr(session.recordedUtcOffsetMinutes);
    fields["sessionMs"] = start.msecsTo(session.stoppedAtUtc());
    qint64 clipMs = 0;
    for (const VideoImportSegment &segment : best.segments)
        clipMs += segment.file.durationMs.value_or(0);
    fields["clipMs"] = clipMs;
    fields["primaryCamera"] = jsonOr(session.cameraName);
    fields["cameraCount"] = session.cameras.size();
    fields["appStartedCameras"] = acknowledged.size();
    std::optional<QDateTime> reference;
    for (const QDateTime &ack : acknowledged) {
        if (first.captureStartedAt && ack == first.captureStartedAt->toUTC()) {
            reference = ack;
            break;
        }
    }
    if (!reference && window.startAcknowledgedAt)
        reference = window.startAcknowledgedAt->toUTC();
    const std::optional<QDateTime> stop = window.stopAcknowledgedAt ? window.stopAcknowledgedAt : window.stopCommandAt;
    fields["captureMs"] = reference && stop ? Json(reference->msecsTo(*stop)) : Json(nullptr);
    fields["captureStopConfirmed"] = window.stopAcknowledgedAt.has_value();
    const std::optional<QDateTime> ownStart = file.createdAt ? file.createdAt : file.cameraClockStartedAt;
    if (ownStart && reference)
        fields["stampAfterCameraStartSec"] = reference->msecsTo(*ownStart) / 1000;
    if (ownStart && file.modifiedAt && file.durationMs && *file.durationMs > 0)
        fields["headerEndAfterModifiedSec"] = file.modifiedAt->msecsTo(ownStart->addMSecs(*file.durationMs)) / 1000;
    folderImportLog().debug(QStringLiteral("Best folder-import candidate."), fields);
}

void FolderMediaImportService::logBestAudioCandidate(
    const SessionRecordingSummary &session, const QList<AudioImportMatchPtr> &matches) const
{
    if (matches.isEmpty() || matches.first()->chunks.isEmpty())
        return;
    const AudioImportMatch &best = *matches.first();
    const AudioImportChunk &chunk = best.chunks.first();
    const QString timeSource = chunk.file.createdAt
        ? QStringLiteral("header")
        : (chunk.file.modifiedAt && chunk.file.durationMs ? QStringLiteral("modified") : QStringLiteral("none"));
    folderImportLog().debug(QStringLiteral("Best folder-import audio candidate."),
        Json {{"sessionId", session.id}, {"candidates", matches.size()},
            {"confidencePercent", roundHalfAwayFromZero(best.coverage * 100)}, {"overlapMs", best.overlapMs},
            {"chunks", best.chunks.size()}, {"timeSource", timeSource},
            {"startFromSessionSec",
                chunk.startedAt ? Json(session.startedAtUtc().msecsTo(*chunk.startedAt) / 1000) : Json(nullptr)}});
}

// ---------------------------------------------------------------------------------------------
// Writing

VideoImportSegmentBytes FolderMediaImportService::bytesOf(const QList<VideoImportSegment> &segments)
{
    QList<std::optional<qint64>> sizes;
    sizes.reserve(segments.size());
    for (const VideoImportSegment &segment : segments)
        sizes.append(segment.file.sizeBytes);
    return videoImportSegmentBytes(sizes);
}

std::pair<QList<SessionVideoSegment>, QList<SessionVideoSegment>> FolderMediaImportService::manifestWithAdded(
    const QList<SessionVideoSegment> &kept, const QList<SessionVideoSegment> &added)
{
    if (kept.isEmpty())
        return {added, added};
    const SessionVideoRecordingContinuation joined = continueLinkedRecordings(kept, added);
    return {joined.remaining, kept + joined.continuations + joined.remaining};
}

QCoro::Task<SessionVideoSegment> FolderMediaImportService::buildLinkedSegment(
    qint64 sizeBytes, QString path, SessionRecordingSummary session, VideoImportSegment placed)
{
    auto probing = m_probe->probe(path);
    const VideoFileMetadata metadata = co_await std::move(probing);
    SessionVideoSegment clip;
    clip.localPath = path;
    clip.sourceFolder = placed.file.folder;
    clip.sourceFileName = placed.file.name;
    const QDateTime start = session.startedAtUtc();
    const qint64 sessionMs = start.msecsTo(session.stoppedAtUtc());
    clip.sourceId = folderMediaSourceIdFor(placed.file.name, start);
    clip.groupId = placed.groupId;
    clip.chapterIndex = placed.chapterIndex;
    if (metadata.durationUs && *metadata.durationUs / 1000 >= 1)
        clip.durationMs = *metadata.durationUs / 1000;
    else
        clip.durationMs = placed.file.durationMs;
    if (metadata.sizeBytes) {
        clip.fileSizeBytes = metadata.sizeBytes;
    } else if (sizeBytes > 0) {
        clip.fileSizeBytes = sizeBytes;
    } else {
        auto measure = [path]() -> std::optional<qint64> {
            struct stat status {};
            if (::stat(QFile::encodeName(path).constData(), &status) != 0)
                return std::nullopt;
            return qint64(status.st_size);
        };
        const std::optional<qint64> length = co_await runOnWorker(std::move(measure));
        clip.fileSizeBytes = length.value_or(sizeBytes);
    }
    if (metadata.hasDisplaySize())
        clip.format = metadata.format();

    const std::optional<qint64> duration = clip.durationMs;
    const std::optional<PhoneCameraClipName> phone = phoneCameraClipOfSession(placed.file.name, start);
    qint64 endCandidate = 0;
    if (phone) {
        const ChapterRange span = phoneCameraClipSpanMs(*phone, duration, sessionMs, start);
        clip.sessionStartMs = span.startMs;
        const qint64 afterRequestMs = span.startMs - phone->requestedStartMsFor(start);
        clip.captureStartedAt = phone->startedAt.addMSecs(afterRequestMs);
        clip.captureEndedAt = duration ? clip.captureStartedAt->addMSecs(*duration) : placed.captureEndedAt;
        folderImportLog().trace(QStringLiteral("Placed an imported phone-camera clip at its first frame"),
            Json {{"sessionId", session.id}, {"afterRequestMs", afterRequestMs}});
        endCandidate = span.endMs;
    } else {
        clip.sessionStartMs = placed.sessionStartMs;
        clip.captureStartedAt = placed.captureStartedAt;
        clip.captureEndedAt = placed.captureEndedAt;
        endCandidate = duration ? placed.sessionStartMs + *duration : placed.sessionEndMs;
    }
    clip.sessionEndMs = endCandidate > clip.sessionStartMs ? endCandidate : clip.sessionStartMs + 1;
    co_return clip;
}

QCoro::Task<> FolderMediaImportService::reclaimPartialCopies(QList<SessionVideoDownloadDestination> destinations)
{
    auto reclaim = [destinations] { return reclaimPartials(destinations); };
    const ReclaimedPartials reclaimed = co_await runOnWorker(std::move(reclaim));
    if (reclaimed.files > 0) {
        folderImportLog().info(QStringLiteral("Reclaimed partial copies an interrupted import left."),
            Json {{"files", reclaimed.files}, {"bytes", reclaimed.bytes}});
    }
}

namespace {

void logOutOfSpace(const InsufficientVideoImportStorageError &shortfall, const VideoImportSegmentBytes &bytes,
    bool preflight, const QString &route, const QString &sessionId)
{
    folderImportLog().warning(QStringLiteral("Folder video copy stopped: not enough free space."),
        Json {{"sessionId", sessionId}, {"route", route}, {"preflight", preflight}, {"copyBytes", bytes.totalBytes},
            {"sizesComplete", bytes.everySizeKnown}, {"requiredFreeBytes", jsonOr(shortfall.requiredFreeBytes())},
            {"availableBytes", jsonOr(shortfall.availableBytes())}});
}

} // namespace

QCoro::Task<> FolderMediaImportService::ensureRoomFor(VideoImportSegmentBytes bytes, QString route, QString sessionId)
{
    VideoImportStorageGuard guard(m_storageUsage);
    try {
        auto checking = guard.ensureAvailable(bytes.totalBytes, bytes.everySizeKnown);
        co_await std::move(checking);
    } catch (const InsufficientVideoImportStorageError &shortfall) {
        logOutOfSpace(shortfall, bytes, true, route, sessionId);
        throw;
    }
}

QCoro::Task<> FolderMediaImportService::throwIfOutOfSpace(
    std::exception_ptr failure, VideoImportSegmentBytes remaining, QString route, QString sessionId)
{
    if (!isInsufficientVideoImportStorageFailure(failure))
        co_return;
    VideoImportStorageGuard guard(m_storageUsage);
    std::exception_ptr mapped;
    try {
        auto mapping = guard.rethrowMappedFailure(failure, remaining.everySizeKnown ? remaining.totalBytes : -1);
        co_await std::move(mapping);
    } catch (...) {
        mapped = std::current_exception();
    }
    try {
        std::rethrow_exception(mapped);
    } catch (const InsufficientVideoImportStorageError &shortfall) {
        logOutOfSpace(shortfall, remaining, false, route, sessionId);
        throw;
    } catch (...) {
    }
}

QCoro::Task<SessionVideoImportResult> FolderMediaImportService::downloadMatch(bool append, CameraDevice,
    VideoImportCancelCheck isCancelled, bool, bool, VideoImportMatchPtr match, VideoImportProgressSink onProgress,
    VideoImportTransport, SessionRecordingSummary session)
{
    const QList<VideoImportSegment> segments = match->segments;
    const int fileCount = int(segments.size());
    folderImportLog().info(QStringLiteral("Downloading %1 folder segment(s) (%2 bytes) for session %3%4.")
                               .arg(fileCount)
                               .arg(match->totalBytes)
                               .arg(session.id, append ? QStringLiteral(" (append)") : QString()));
    const QString key = session.storageKey();
    auto leasing = m_linkStore.beginMutationLease(key);
    const SessionVideoMutationLease lease = co_await std::move(leasing);
    QList<SessionVideoSegment> loaded;
    std::exception_ptr loadFailure;
    try {
        auto loading = m_linkStore.loadManifestSegmentsWithToken(session, lease.token);
        loaded = co_await std::move(loading);
    } catch (...) {
        loadFailure = std::current_exception();
    }
    if (loadFailure) {
        auto releasing = m_linkStore.releaseMutationLease(lease);
        co_await std::move(releasing);
        std::rethrow_exception(loadFailure);
    }

    const QList<SessionVideoSegment> kept = append ? loaded : QList<SessionVideoSegment> {};
    QSet<QString> taken = append ? m_linkStore.managedPathIdentities(key, loaded) : QSet<QString> {};
    QList<SessionVideoDownloadDestination> planned;
    QList<SessionVideoSegment> lastMerged = manifestWithAdded(kept, {}).second;
    qint64 bytesDone = 0;
    std::optional<qint64> totalBytes = match->totalBytes >= 1 ? std::optional<qint64>(match->totalBytes) : std::nullopt;
    int failingIndex = 0;
    std::exception_ptr failure;
    try {
        for (const VideoImportSegment &segment : segments)
            planned.append(m_linkStore.uniqueDestinationFor(lease, segment.file.name, segment.file.folder, key, taken).destination);
        auto reclaiming = reclaimPartialCopies(planned);
        co_await std::move(reclaiming);
        auto room = ensureRoomFor(bytesOf(segments), QStringLiteral("card"), session.id);
        co_await std::move(room);
        auto ensuring = ensureVolume(false);
        co_await std::move(ensuring);

        QList<SessionVideoSegment> written;
        for (int i = 0; i < fileCount; ++i) {
            failingIndex = i;
            const int n = i + 1;
            const VideoImportSegment &segment = segments[i];
            const SessionVideoDownloadDestination destination = planned[i];
            throwIfVideoImportCancelled(isCancelled);
            auto finding = entryForFile(segment.file);
            const UsbDocumentEntry entry = co_await std::move(finding);
            auto prepare = [destination]() -> int {
                if (!QDir().mkpath(QFileInfo(destination.file).absolutePath()))
                    return errno != 0 ? errno : EACCES;
                return unlinkIfThere(destination.partialFile);
            };
            const int prepareError = co_await runOnWorker(std::move(prepare));
            if (prepareError != 0)
                throw std::system_error(prepareError, std::generic_category(), "Could not prepare the video folder");

            const qint64 before = bytesDone;
            auto onCopied = [onProgress, n, fileCount, before, totalBytes](UsbCopyProgress copied) {
                report(onProgress, VideoImportStage::downloading, n, fileCount, before + copied.bytesCopied, totalBytes);
            };
            ImportIsCancelled copyCancelled = isCancelled ? isCancelled : ImportIsCancelled([] { return false; });
            auto copyBody = [this, entry, destination, copyCancelled, onCopied] {
                return m_storage.copyEntry(entry, destination.partialFile, copyCancelled, onCopied);
            };
            auto copying = PerformanceMonitor::trace(
                QStringLiteral("folder_import_download"), std::move(copyBody), {}, {{QStringLiteral("sizeBytes"), entry.sizeBytes}});
            co_await std::move(copying);
            throwIfVideoImportCancelled(isCancelled);
            // Renamed over any file of that name in one step: the clip list never names a missing file.
            auto publish = [destination]() -> int {
                return std::rename(QFile::encodeName(destination.partialFile).constData(),
                           QFile::encodeName(destination.file).constData())
                        == 0
                    ? 0
                    : errno;
            };
            const int renameError = co_await runOnWorker(std::move(publish));
            if (renameError != 0)
                throw std::system_error(renameError, std::generic_category(), "Could not move the copied video into place");

            auto building = buildLinkedSegment(entry.sizeBytes, destination.file, session, segment);
            const SessionVideoSegment clip = co_await std::move(building);
            written.append(clip);
            bytesDone += clip.fileSizeBytes.value_or(0);
            if (totalBytes && bytesDone > *totalBytes)
                totalBytes.reset();
            report(onProgress, VideoImportStage::saving, n, fileCount, bytesDone, totalBytes);
            const QList<SessionVideoSegment> merged = manifestWithAdded(kept, written).second;
            auto saving = m_linkStore.saveSegmentsWithToken(session, merged, lease.token);
            co_await std::move(saving);
            lastMerged = merged;
            folderImportLog().debug(
                QStringLiteral("Saved folder video segment %1/%2 for session %3.").arg(n).arg(fileCount).arg(session.id));
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        QString detail;
        const CopyFailureKind kind = copyFailureKind(failure, detail);
        std::exception_ptr raised = failure;
        if (kind == CopyFailureKind::volumeLost || kind == CopyFailureKind::fileSystem) {
            try {
                auto mapping = throwIfOutOfSpace(
                    failure, bytesOf(segments.mid(failingIndex)), QStringLiteral("card"), session.id);
                co_await std::move(mapping);
            } catch (...) {
                raised = std::current_exception();
            }
        }
        if (raised == failure && kind == CopyFailureKind::volumeLost)
            raised = std::make_exception_ptr(UsbCameraDisconnectedException(detail));
        if (kind == CopyFailureKind::noGrant)
            raised = std::make_exception_ptr(UsbCameraDisconnectedException(detail));
        // A partial file is never linked: none stays behind, whatever the storage left.
        if (failingIndex < planned.size()) {
            auto discard = [partial = planned[failingIndex].partialFile] { unlinkIfThere(partial); };
            co_await runOnWorker(std::move(discard));
        }
        m_linkStore.abandonDestinations(planned);
        auto releasing = m_linkStore.releaseMutationLease(lease);
        co_await std::move(releasing);
        std::rethrow_exception(raised);
    }
    m_linkStore.abandonDestinations(planned);
    auto releasing = m_linkStore.releaseMutationLease(lease);
    co_await std::move(releasing);
    report(onProgress, VideoImportStage::complete, fileCount, fileCount, bytesDone, totalBytes);
    co_return SessionVideoImportResult {lastMerged};
}

QCoro::Task<SessionVideoImportResult> FolderMediaImportService::linkMatchInPlace(VideoImportMatchPtr match,
    SessionRecordingSummary session, bool append, ImportIsCancelled isCancelled, ImportProgressSink onProgress)
{
    const QList<VideoImportSegment> segments = match->segments;
    const int fileCount = int(segments.size());
    folderImportLog().info(QStringLiteral("Linking %1 folder segment(s) in place for session %2%3.")
                               .arg(fileCount)
                               .arg(session.id, append ? QStringLiteral(" (append)") : QString()));
    auto leasing = m_linkStore.beginMutationLease(session.storageKey());
    const SessionVideoMutationLease lease = co_await std::move(leasing);
    std::exception_ptr failure;
    QList<SessionVideoSegment> merged;
    try {
        auto loading = m_linkStore.loadManifestSegmentsWithToken(session, lease.token);
        const QList<SessionVideoSegment> loaded = co_await std::move(loading);
        auto ensuring = ensureVolume(false);
        co_await std::move(ensuring);
        QList<SessionVideoSegment> clips;
        for (int i = 0; i < fileCount; ++i) {
            throwIfVideoImportCancelled(isCancelled);
            auto finding = entryForFile(segments[i].file);
            const UsbDocumentEntry entry = co_await std::move(finding);
            const std::optional<QString> local = m_storage.localPathForEntry(entry);
            std::optional<QString> readable;
            if (local && FileSessionVideoLinkStore::isAbsolutePath(*local)) {
                auto resolving = m_storage.resolveLinkedFilePath(*local);
                readable = co_await std::move(resolving);
            }
            if (!readable)
                throw UsbVolumeUnavailableException(QStringLiteral("folder entry is not a directly-readable desktop file"));
            auto building = buildLinkedSegment(entry.sizeBytes, *readable, session, segments[i]);
            clips.append(co_await std::move(building));
            report(onProgress, VideoImportStage::saving, i + 1, fileCount);
        }
        merged = manifestWithAdded(append ? loaded : QList<SessionVideoSegment> {}, clips).second;
        auto saving = m_linkStore.saveSegmentsWithToken(session, merged, lease.token);
        co_await std::move(saving);
        report(onProgress, VideoImportStage::complete, fileCount, fileCount);
        folderImportLog().info(
            QStringLiteral("Linked folder footage in place."), Json {{"sessionId", session.id}, {"segments", fileCount}});
    } catch (...) {
        failure = std::current_exception();
    }
    auto releasing = m_linkStore.releaseMutationLease(lease);
    co_await std::move(releasing);
    if (failure)
        std::rethrow_exception(failure);
    co_return SessionVideoImportResult {merged};
}

QCoro::Task<> FolderMediaImportService::releaseImportResources()
{
    m_volume.reset();
    forgetListing();
    m_listedEntries.clear();
    m_unreadableFiles.clear();
    auto releasing = m_storage.releaseVolumeAccess();
    co_await std::move(releasing);
}

// ---------------------------------------------------------------------------------------------
// Audio staging

QCoro::Task<QList<StagedAudioFile>> FolderMediaImportService::stageAudioMatch(
    AudioImportMatchPtr match, ImportIsCancelled isCancelled, ImportProgressSink onProgress)
{
    const QList<AudioImportChunk> chunks = match->chunks;
    const int fileCount = int(chunks.size());
    folderImportLog().info(QStringLiteral("Staging %1 audio file(s) from the folder.").arg(fileCount),
        Json {{"useLocalPaths", true}, {"chained", fileCount > 1}});
    const qint64 total = match->totalSizeBytes();
    const std::optional<qint64> totalBytes = total >= 1 ? std::optional<qint64>(total) : std::nullopt;
    QList<StagedAudioFile> staged;
    std::optional<QString> stagingFolder;
    std::optional<QString> copyUnderWay;
    std::exception_ptr failure;
    try {
        auto ensuring = ensureVolume(false);
        co_await std::move(ensuring);
        qint64 bytesDone = 0;
        for (int i = 0; i < fileCount; ++i) {
            const int n = i + 1;
            throwIfVideoImportCancelled(isCancelled);
            auto finding = entryForFile(chunks[i].file);
            const UsbDocumentEntry entry = co_await std::move(finding);
            if (const std::optional<QString> local = m_storage.localPathForEntry(entry)) {
                staged.append(StagedAudioFile {*local, chunks[i].startedAt, false});
                continue;
            }
            if (!stagingFolder)
                stagingFolder = m_stagingFolders();
            const QString destination = QDir(*stagingFolder).filePath(entry.name);
            copyUnderWay = destination;
            const qint64 before = bytesDone;
            auto onCopied = [onProgress, n, fileCount, before, totalBytes](UsbCopyProgress copied) {
                report(onProgress, VideoImportStage::downloading, n, fileCount, before + copied.bytesCopied, totalBytes);
            };
            ImportIsCancelled copyCancelled = isCancelled ? isCancelled : ImportIsCancelled([] { return false; });
            auto copyBody = [this, entry, destination, copyCancelled, onCopied] {
                return m_storage.copyEntry(entry, destination, copyCancelled, onCopied);
            };
            auto copying = PerformanceMonitor::trace(QStringLiteral("folder_import_audio_stage"), std::move(copyBody), {},
                {{QStringLiteral("sizeBytes"), entry.sizeBytes}});
            co_await std::move(copying);
            throwIfVideoImportCancelled(isCancelled);
            const QDateTime modifiedAt = entry.modifiedAt;
            auto finish = [destination, modifiedAt]() -> std::pair<bool, qint64> {
                QFile copy(destination);
                bool kept = true;
                if (modifiedAt.isValid() && copy.open(QIODevice::ReadWrite))
                    kept = copy.setFileTime(modifiedAt, QFileDevice::FileModificationTime);
                return {kept, QFileInfo(destination).size()};
            };
            const auto [timeKept, length] = co_await runOnWorker(std::move(finish));
            if (!timeKept)
                folderImportLog().debug(QStringLiteral("Could not keep a staged recording's modified time."));
            bytesDone += length;
            staged.append(StagedAudioFile {destination, chunks[i].startedAt, true});
            copyUnderWay.reset();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return staged;
    // Whatever a broken copy left in the private folder goes with the finished copies.
    if (copyUnderWay)
        staged.append(StagedAudioFile {*copyUnderWay, std::nullopt, true});
    auto discarding = discardStagedAudio(staged);
    co_await std::move(discarding);
    if (stagingFolder) {
        auto removeFolder = [folder = *stagingFolder] { ::rmdir(QFile::encodeName(folder).constData()); };
        co_await runOnWorker(std::move(removeFolder));
    }
    std::rethrow_exception(stagingFailureRaised(failure));
}

QCoro::Task<> FolderMediaImportService::discardStagedAudio(QList<StagedAudioFile> staged)
{
    auto discard = [staged] {
        QSet<QString> folders;
        for (const StagedAudioFile &file : staged) {
            if (!file.isTemporaryCopy)
                continue;
            unlinkIfThere(file.path);
            folders.insert(QFileInfo(file.path).absolutePath());
        }
        // Only an emptied staging folder goes; rmdir refuses one that still holds anything.
        for (const QString &folder : folders) {
            if (QFileInfo(folder).fileName().startsWith(QLatin1String(kStagingFolderPrefix)))
                ::rmdir(QFile::encodeName(folder).constData());
        }
    };
    co_await runOnWorker(std::move(discard));
}

} // namespace quintrel
