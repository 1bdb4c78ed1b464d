/*
 * Turns the contents of a granted folder into media files with the facts the matchers need, and
 * finds the storage entry behind such a file later. loadMedia drives this: it secures a volume,
 * lists it, fills the lookup maps, then reads headers for video and audio and stores the result in
 * m_media. The maps must be filled before the header reads, which look up their entries there.
 * entryForFile answers from the same maps and falls back to a new loadMedia when they give no
 * single answer, so a lookup can replace the whole listing state.
 */
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"

#include "quintrel_core/features/folder_media/data/folder_media_import_support.h"
#include "quintrel_core/features/folder_media/domain/folder_media_listing.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_audio/data/wav_file_info.h"
#include "quintrel_core/features/session_video/domain/phone_camera_clip_name.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <string>
#include <utility>

namespace quintrel {

// The lambda copies volume and relativePath, so they stay valid while the traced listing runs;
// this is captured as a plain pointer, so the service has to outlive the task.
QCoro::Task<QList<UsbDocumentEntry>> FolderMediaImportService::tracedListing(UsbVolume volume, QString relativePath)
{
    auto body = [this, volume, relativePath] { return m_storage.listEntries(volume, relativePath); };
    auto traced = PerformanceMonitor::trace(QStringLiteral("folder_import_list_media"), std::move(body));
    co_return co_await std::move(traced);
}

// Lists DCIM and then the whole granted folder, where an empty path stands for the folder itself.
// The second listing is needed even when DCIM has files, because audio may lie beside it.
QCoro::Task<QList<UsbDocumentEntry>> FolderMediaImportService::listAllEntries(UsbVolume volume)
{
    auto dcimListing = tracedListing(volume, QStringLiteral("DCIM"));
    const QList<UsbDocumentEntry> dcim = co_await std::move(dcimListing);
    auto wholeListing = tracedListing(volume, QString());
    const QList<UsbDocumentEntry> whole = co_await std::move(wholeListing);
    if (!dcim.isEmpty()) {
        QList<UsbDocumentEntry> entries = dcimEntriesWithAudioBeside(dcim, whole);
        // More entries than DCIM alone holds means that audio was added. With 40 DCIM entries and
        // 43 in the result, the log reports 3 files.
        if (entries.size() > dcim.size()) {
            folderImportLog().debug(
                QStringLiteral("Audio found beside the DCIM folder."), Json {{"files", entries.size() - dcim.size()}});
        }
        co_return entries;
    }
    // Reached when DCIM gave no entries, for instance because the user granted the DCIM folder
    // itself or a folder without one.
    if (!whole.isEmpty()) {
        folderImportLog().debug(
            QStringLiteral("DCIM subfolder not found under the granted folder; scanned the granted folder itself."),
            Json {{"files", whole.size()}});
    }
    co_return whole;
}

// Keeps one entry per distinct file. Several files can share a fileKey, such as a clip before and
// after its header facts were added, so the key narrows the search and full equality decides.
void FolderMediaImportService::rememberFileEntry(const ImportMediaFile &file, const UsbDocumentEntry &entry)
{
    const QString key = file.fileKey();
    // Entries with equal keys lie next to each other in the hash, so the walk can stop at the
    // first different key.
    for (auto it = m_entriesByFile.find(key); it != m_entriesByFile.end() && it.key() == key; ++it) {
        if (it->first == file) {
            // An equal file gets its entry replaced in place, so remembering it twice adds no
            // second record.
            it->second = entry;
            return;
        }
    }
    m_entriesByFile.insert(key, std::make_pair(file, entry));
}

// Returns nullopt when the key is known but no stored file equals the one given; entryForFile then
// searches by name and folder.
std::optional<UsbDocumentEntry> FolderMediaImportService::knownEntryOf(const ImportMediaFile &file) const
{
    const QString key = file.fileKey();
    for (auto it = m_entriesByFile.constFind(key); it != m_entriesByFile.constEnd() && it.key() == key; ++it) {
        if (it->first == file)
            return it->second;
    }
    return std::nullopt;
}

// Name and folder together need not be unique, so this may return several entries. entryForFile
// accepts the answer when there is exactly one and treats none and many alike.
QList<UsbDocumentEntry> FolderMediaImportService::listedEntriesNamed(const ImportMediaFile &file) const
{
    QList<UsbDocumentEntry> named;
    for (const UsbDocumentEntry &entry : m_listedEntries) {
        if (entry.name == file.name && folderMediaFolderOf(entry) == file.folder)
            named.append(entry);
    }
    return named;
}

// Empties both lookup maps but leaves m_listedEntries, which loadMedia overwrites right
// afterwards.
void FolderMediaImportService::forgetListing()
{
    m_entriesByPath.clear();
    m_entriesByFile.clear();
}

// Replaces the service's view of the folder and returns videos first, then audio. The stored lists
// and maps change after the listing has succeeded, so a lost volume or a cancelled prompt leaves
// the previous ones in place; m_volume may have changed by then.
QCoro::Task<QList<ImportMediaFile>> FolderMediaImportService::loadMedia(LoadRequest request)
{
    reportImportProgress(request.onProgress, VideoImportStage::connectingUsb);
    auto ensuring = ensureVolume(request.allowPrompt);
    auto [fresh, volume] = co_await std::move(ensuring);
    throwIfVideoImportCancelled(request.isCancelled);
    reportImportProgress(request.onProgress, VideoImportStage::loadingMedia);

    QList<UsbDocumentEntry> entries;
    std::optional<QString> lostDetail;
    try {
        auto listing = listAllEntries(volume);
        entries = co_await std::move(listing);
        // An empty listing leads to a second folder prompt if prompting is allowed and
        // ensureVolume did not report the volume as fresh. This happens at most once per load: the
        // relisting result is used even if it is empty.
        if (entries.isEmpty() && request.allowPrompt && !fresh) {
            folderImportLog().info(QStringLiteral("Granted folder contains no videos; re-prompting for a folder."));
            // Dropped before the access is released, so no stale volume is kept if the user
            // cancels the prompt that follows.
            m_volume.reset();
            auto releasing = m_storage.releaseVolumeAccess();
            co_await std::move(releasing);
            auto requesting = m_storage.requestVolumeAccess();
            const std::optional<UsbVolume> repicked = co_await std::move(requesting);
            if (!repicked) {
                folderImportLog().info(QStringLiteral("User cancelled the USB volume re-pick."));
                throw UsbCameraNotFoundException();
            }
            // The member serves later calls, while the local copy serves the relisting and the log
            // lines below; both have to name the new folder.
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
    m_unopenedFiles.clear();
    m_listedEntries = entries;
    const FolderMediaListing listing = folderMediaListingOf(entries);
    // Videos come before audio because listing.entries is read by the same index. With two videos
    // and one audio file, entries[2] belongs to the audio file.
    const QList<ImportMediaFile> listedFiles = listing.videos + listing.audioFiles;
    for (qsizetype i = 0; i < listedFiles.size(); ++i) {
        m_entriesByPath.insert(listedFiles[i].fileKey(), listing.entries[i]);
        // The file is remembered as listed here and again after enrichment, so entryForFile can
        // resolve either form.
        rememberFileEntry(listedFiles[i], listing.entries[i]);
    }

    auto enrichingVideos = enrichEntryMedia(listing.videos, request.isCancelled, request.probeCaptureLengths, request.sessions);
    const QList<ImportMediaFile> videos = co_await std::move(enrichingVideos);
    auto enrichingAudio = enrichAudioMedia(listing.audioFiles, request.isCancelled, request.sessions);
    const QList<ImportMediaFile> audioFiles = co_await std::move(enrichingAudio);

    const QList<ImportMediaFile> media = videos + audioFiles;
    // Enrichment may have returned copies with added facts. Each copy is tied to its entry through
    // the path map, which goes by fileKey and not by the facts.
    for (const ImportMediaFile &file : media) {
        const auto found = m_entriesByPath.constFind(file.fileKey());
        if (found != m_entriesByPath.constEnd())
            rememberFileEntry(file, *found);
    }
    m_media = media;
    // Learned from the enriched files, because the camera's zone comes from clips whose header
    // time was read.
    m_djiClock = DjiFileNameClock::learn(media);

    if (m_djiClock.fileNameOnlyClips > 0) {
        Json offsets = Json::array();
        for (const qint64 minutes : m_djiClock.offsetsMinutes())
            offsets.push_back(minutes);
        // offsetFromUtc gives seconds, so two hours east of UTC, 7200, is logged as 120 minutes.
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

// Adds header facts to the videos that matter for the given sessions and drops the ones found
// unreadable or impossible to open. Without sessions no header is read and the list comes back
// unchanged. Files the budget does not reach stay in the result with the facts they already had.
QCoro::Task<QList<ImportMediaFile>> FolderMediaImportService::enrichEntryMedia(QList<ImportMediaFile> videos,
    ImportIsCancelled isCancelled, bool probeCaptureLengths, QList<SessionRecordingSummary> sessions)
{
    if (videos.isEmpty())
        co_return videos;
    const QList<ImportMediaFile> ordered = videoHeaderReadOrder(videos);
    const QSet<QString> plausible
        = sessions.isEmpty() ? QSet<QString>() : m_videoMatcher.plausibleSourcePaths(videos, sessions);
    QSet<QString> lengthSet;
    // Length probing picks extra clips for sessions whose app-started capture fits no clip by its
    // clock. Their keys join the first reading group below, beside the plausible ones.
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
    // Without sessions both groups stay empty, so the loop below reads nothing.
    if (!sessions.isEmpty()) {
        for (const ImportMediaFile &file : ordered) {
            const QString key = file.fileKey();
            if (plausible.contains(key) || lengthSet.contains(key))
                reading.append(file);
            else if (!PhoneCameraClipName::tryParse(file.name))
                later.append(file);
        }
    }
    // Appended last, so these clips get whatever is left of the budget after the likely ones.
    reading.append(later);

    QHash<QString, ImportMediaFile> enriched;
    Json checks = Json::object();
    int probed = 0;
    int durations = 0;
    int creationTimes = 0;
    int cameraClockHeaders = 0;
    // Files that are no readable video, or that could not be opened, never reach a session.
    QSet<QString> unreadable;
    QSet<QString> unopened;
    for (const ImportMediaFile &file : std::as_const(reading)) {
        throwIfVideoImportCancelled(isCancelled);
        if (probed >= kProbeBudget)
            break;
        const QString key = file.fileKey();
        const auto found = m_entriesByPath.constFind(key);
        // A file without an entry is skipped before the counter moves, so it costs no budget.
        if (found == m_entriesByPath.constEnd())
            continue;
        auto reading = m_storage.readEntryMedia(*found);
        const UsbEntryMedia facts = co_await std::move(reading);
        // Counts every read that returned, including those that found a file unreadable or
        // unopened, because the budget limits reads and not successes.
        ++probed;
        // A failed open is checked first and kept apart from unreadable content, since the two end
        // up in separate lists and warnings.
        if (facts.openError != 0) {
            unopened.insert(key);
            continue;
        }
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
        // A duration of zero counts as missing and does not overwrite what the file already had.
        const bool hasDuration = facts.durationMs && *facts.durationMs > 0;
        // With none of the three facts there is nothing to add, and the listed file is used as it
        // is.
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
    if (!unopened.isEmpty())
        folderImportLog().warning(QStringLiteral("Left out files that could not be opened."), Json {{"files", unopened.size()}});
    QList<ImportMediaFile> result;
    result.reserve(videos.size());
    // Walks the original list, so the result keeps the listing order and not the order in which
    // headers were read.
    for (const ImportMediaFile &file : videos) {
        if (unreadable.contains(file.fileKey()))
            m_unreadableFiles.append(file.name);
        else if (unopened.contains(file.fileKey()))
            m_unopenedFiles.append(file.name);
        else
            result.append(enriched.value(file.fileKey(), file));
    }
    // Sorted by name, so the order does not depend on how the folder was listed.
    m_unreadableFiles.sort();
    m_unopenedFiles.sort();
    co_return result;
}

// Adds durations and start times to audio files, with its own count against the probe budget, so
// video reads take nothing from it. Unlike the video pass it drops no file: one that yields no
// facts is returned as listed.
QCoro::Task<QList<ImportMediaFile>> FolderMediaImportService::enrichAudioMedia(
    QList<ImportMediaFile> audioFiles, ImportIsCancelled isCancelled, QList<SessionRecordingSummary> sessions)
{
    if (audioFiles.isEmpty() || sessions.isEmpty())
        co_return audioFiles;
    // The sessions decide the reading order, which matters once there are more files than the
    // budget covers.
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
    // Files that were not enriched fall back to their listed form, in the original order.
    for (const ImportMediaFile &file : audioFiles)
        result.append(enriched.value(file.fileKey(), file));
    co_return result;
}

// Tries the cheap way first: for a WAV name the first bytes can be enough to work out the timing.
// Other files, and WAV files whose head cannot be read or gives no duration, go through the
// general media read.
QCoro::Task<UsbEntryMedia> FolderMediaImportService::probeAudio(UsbDocumentEntry entry, ImportMediaFile file)
{
    if (looksLikeWavPath(entry.name)) {
        auto reading = m_storage.readEntryHead(entry, kWavHeadBytes);
        const std::optional<QByteArray> head = co_await std::move(reading);
        if (head) {
            // The full size is passed along because the head holds just the start of the file, and
            // its own length says nothing about the recording's.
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

// Resolves a file in three steps: the remembered entry, a single match in the current listing,
// then a single match after a relisting. It throws when the last step finds none or several, so a
// caller never gets an arbitrary pick among entries of the same name and folder.
QCoro::Task<UsbDocumentEntry> FolderMediaImportService::entryForFile(ImportMediaFile file)
{
    if (const std::optional<UsbDocumentEntry> known = knownEntryOf(file))
        co_return copyOf(*known);
    QList<UsbDocumentEntry> named = listedEntriesNamed(file);
    if (named.size() == 1)
        co_return named.first();
    // This reload replaces m_media, the maps and the listed entries, so the name search has to run
    // again on the new list.
    auto relisting = loadMedia(LoadRequest {});
    co_await std::move(relisting);
    named = listedEntriesNamed(file);
    if (named.size() == 1) {
        folderImportLog().trace(QStringLiteral("Found a folder clip again after relisting."), Json {{"entry", named.first().toString()}});
        co_return named.first();
    }
    folderImportLog().warning(QStringLiteral("Folder clip not found on the volume after relisting."),
        Json {{"matchingEntries", named.size()}, {"listedEntries", m_listedEntries.size()}});
    // Reported as a disconnected camera, the same type that stageAudioMatch raises for a lost
    // volume.
    throw UsbCameraDisconnectedException(QStringLiteral("Folder clip is missing or ambiguous on the volume."));
}

} // namespace quintrel
