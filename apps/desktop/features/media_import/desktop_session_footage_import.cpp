/*
 * Scans a folder or a wired GoPro for the footage of one session and imports the chosen matches as
 * a queue job. A scan fills the session's review in the queue, the getters read that review, and
 * import removes it and carries its source, folder and recovery into the job. The job takes the
 * matches one by one: it reconnects lost clips, links or copies the chapters still lacking and
 * works out which groups were there before, so that only new footage is handed on for syncing.
 * Results of a scan are stored by scan id, and a shared alive flag stops scans and queued jobs
 * that resume after the importer has gone.
 */
#include "apps/desktop/features/media_import/desktop_session_footage_import.h"

#include "apps/desktop/features/media_import/desktop_video_poster_frames.h"
#include "apps/desktop/features/media_import/folder_footage_recovery.h"
#include "apps/desktop/features/media_import/folder_session_audio_match_importer.h"
#include "quintrel_core/features/camera_import/data/gopro_media_import_service.h"
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"
#include "quintrel_core/features/session_video/domain/camera_source_id.h"
#include "quintrel_core/features/session_video/domain/media_scan_exclusions.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <cmath>
#include <stdexcept>

namespace quintrel {

namespace {

AppLogger &scanImportLog() { return AppLog::of(QStringLiteral("desktop.import")); }

QString scanSourceName(DesktopImportSource source)
{
    return source == DesktopImportSource::goProUsb ? QStringLiteral("goProUsb") : QStringLiteral("folder");
}

// importMatch looks this key up among the fileKey() values of a match, so the two must be built
// alike. Folder DCIM and name a.mp4 give DCIM/a.mp4; a missing part is left empty.
QString linkedClipFileKey(const SessionVideoSegment &clip)
{
    return clip.sourceFolder.value_or(QString()) + u'/' + clip.sourceFileName.value_or(QString());
}

// Gives the job lambda in import a task to return when the importer is gone, so the lambda itself
// needn't be a coroutine whose captures must outlive its waits.
QCoro::Task<DesktopImportJobResult> abandonedSessionJob()
{
    co_return DesktopImportJobResult {0, 0, DesktopImportOutcomeKind::cancelled};
}

} // namespace

DesktopSessionFootageImport::DesktopSessionFootageImport(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
}

DesktopSessionFootageImport::~DesktopSessionFootageImport() { *m_alive = false; }

// A confidence of exactly 0.5 is enough, 0.49 is not, and one that is not a number never is.
bool DesktopSessionFootageImport::canAutoLink(const VideoImportMatch &match)
{
    return !std::isnan(match.confidence) && match.confidence >= 0.5;
}

// Answers the front match only when it is the one match confident enough, so the list must come
// ranked best first. Confidences of 0.9 and 0.3 give the first; 0.9 and 0.6 give nothing, as
// either could be meant.
VideoImportMatchPtr DesktopSessionFootageImport::autoLinkMatch(const QList<VideoImportMatchPtr> &ranked)
{
    if (ranked.isEmpty() || !ranked.front() || !canAutoLink(*ranked.front()))
        return {};
    for (qsizetype i = 1; i < ranked.size(); ++i) {
        if (ranked[i] && canAutoLink(*ranked[i]))
            return {};
    }
    return ranked.front();
}

// Empty both without a review and after a scan that found nothing; scannedFor tells the two apart.
QList<VideoImportMatchPtr> DesktopSessionFootageImport::matchesFor(const QString &sessionId) const
{
    const auto *review = m_c.queue->reviewFor(sessionId);
    return review ? review->matches : QList<VideoImportMatchPtr> {};
}

QList<AudioImportMatchPtr> DesktopSessionFootageImport::audioMatchesFor(const QString &sessionId) const
{
    const auto *review = m_c.queue->reviewFor(sessionId);
    return review ? review->audioMatches : QList<AudioImportMatchPtr> {};
}

bool DesktopSessionFootageImport::isScanningFor(const QString &sessionId) const
{
    const auto *review = m_c.queue->reviewFor(sessionId);
    return review && review->scanning;
}

// scanWith sets this only when a scan ends without failure, so false also covers a scan that is
// still running or has failed.
bool DesktopSessionFootageImport::scannedFor(const QString &sessionId) const
{
    const auto *review = m_c.queue->reviewFor(sessionId);
    return review && review->scanned;
}

// Tells a source whose matching footage is all linked already from one with no matching footage,
// which an empty match list alone can't do.
bool DesktopSessionFootageImport::scanFoundOnlyHeldFor(const QString &sessionId) const
{
    const auto *review = m_c.queue->reviewFor(sessionId);
    return review && review->scanned && review->alreadyHeld && review->matches.isEmpty() && review->audioMatches.isEmpty();
}

QStringList DesktopSessionFootageImport::scanUnreadableFor(const QString &sessionId) const
{
    const auto *review = m_c.queue->reviewFor(sessionId);
    return review && review->scanned ? review->unreadableFiles : QStringList {};
}

QStringList DesktopSessionFootageImport::scanUnopenedFor(const QString &sessionId) const
{
    const auto *review = m_c.queue->reviewFor(sessionId);
    return review && review->scanned ? review->unopenedFiles : QStringList {};
}

std::optional<DesktopImportError> DesktopSessionFootageImport::scanErrorFor(const QString &sessionId) const
{
    const auto *review = m_c.queue->reviewFor(sessionId);
    return review ? review->error : std::nullopt;
}

std::optional<VideoImportProgress> DesktopSessionFootageImport::scanProgressFor(const QString &sessionId) const
{
    const auto *review = m_c.queue->reviewFor(sessionId);
    return review && review->scanning ? review->progress : std::nullopt;
}

// Judged against the recovery worked out during the scan; the links are not read again here.
std::optional<DesktopFootageRecovery::Kind> DesktopSessionFootageImport::reviewFootageRecovery(
    const QString &sessionId, const QList<VideoImportMatchPtr> &chosen) const
{
    const auto *review = m_c.queue->reviewFor(sessionId);
    return review ? review->recovery.kindFor(chosen) : std::nullopt;
}

// Missing clips count too, since linkedFootage answers with every linked clip whether or not it
// opens.
QCoro::Task<bool> DesktopSessionFootageImport::holdsClips(SessionRecordingSummary session)
{
    auto reading = m_c.footage->linkedFootage(std::move(session));
    const QList<SessionVideoSegment> clips = co_await std::move(reading);
    co_return !clips.isEmpty();
}

bool DesktopSessionFootageImport::cameraInUse() const { return m_c.camera && m_c.queue->transportBusy(m_c.camera); }

// Wider than cameraInUse: a job that uses the camera counts as well, so scanWith starts no camera
// scan while there is one.
bool DesktopSessionFootageImport::cameraBusy() const { return cameraInUse() || m_c.queue->jobUses(m_c.camera); }

QCoro::Task<> DesktopSessionFootageImport::scan(SessionRecordingSummary session)
{
    co_await scanWith(std::move(session), DesktopImportSource::folder);
}

QCoro::Task<> DesktopSessionFootageImport::scanGoPro(SessionRecordingSummary session)
{
    co_await scanWith(std::move(session), DesktopImportSource::goProUsb);
}

// Takes one scan from its transport to the filled review. With the camera absent or busy, or
// without a folder service, it returns before a new review is made, so an earlier one stays as it
// was.
QCoro::Task<> DesktopSessionFootageImport::scanWith(SessionRecordingSummary session, DesktopImportSource source)
{
    DesktopSessionImport *queue = m_c.queue;
    GoProMediaImportService *camera = m_c.camera;
    std::shared_ptr<FolderMediaImportService> folder;
    DesktopSessionImport::Review review;
    review.source = source;
    if (source == DesktopImportSource::goProUsb) {
        if (!camera || cameraBusy())
            co_return;
        review.transport = camera;
    } else {
        folder = queue->takeFolderService();
        if (!folder)
            co_return;
        // The raw pointer names the transport to the queue, while the shared one keeps the folder
        // service alive for as long as the review is held.
        review.transport = folder.get();
        review.folder = folder;
    }
    const QString id = session.id;
    const quint64 scanId = queue->newReview(id, std::move(review));
    std::shared_ptr<bool> alive = m_alive;
    // Progress may arrive when the importer is gone or the review has been replaced. Both are
    // checked on each call, and the review is looked up anew instead of keeping a pointer that
    // could go stale.
    auto onProgress = [queue, alive, id, scanId](VideoImportProgress progress) {
        if (!*alive)
            return;
        if (auto *current = queue->reviewOfScan(id, scanId)) {
            current->progress = progress;
            queue->noteReviewChanged();
        }
    };
    // Results are gathered in locals and stored in the review together after the last wait, so a
    // scan that fails half-way leaves no partial matches there.
    QList<VideoImportMatchPtr> kept;
    QList<AudioImportMatchPtr> audio;
    DesktopFootageRecovery recovery;
    bool alreadyHeld = false;
    QStringList unreadable;
    QStringList unopened;
    std::exception_ptr failure;
    try {
        QList<VideoImportMatchPtr> found;
        CameraVideoImportService *service = folder ? static_cast<CameraVideoImportService *>(folder.get()) : camera;
        auto loading = service->loadMatches(importDeviceOf(source), onProgress, VideoImportTransport::usb, session);
        found = co_await std::move(loading);
        auto reading = m_c.footage->footageOf(session);
        const DesktopSessionFootageService::Footage footage = co_await std::move(reading);
        // Relinking is allowed for a folder only, whose files have a local path to point at. A
        // camera scan can at most offer to replace.
        recovery = DesktopSessionFootageService::recoveryFor(footage.resolution, footage.clips, found, folder != nullptr);
        // Recoverable clips don't count as held. If they did, their files would be filtered out of
        // the matches below and could not be chosen to bring the clips back.
        QList<SessionVideoSegment> held;
        for (const SessionVideoSegment &clip : footage.clips) {
            if (!recovery.relinkable.contains(clip.localPath) && !recovery.replaceable.contains(clip.localPath))
                held.append(clip);
        }
        for (const VideoImportMatchPtr &match : std::as_const(found)) {
            if (VideoImportMatchPtr left = withoutLinkedChapters(match, held))
                kept.append(std::move(left));
        }
        // Only matches that vanished entirely count. With one of three chapters linked, the match
        // stays in the list with the other two and doesn't set this.
        alreadyHeld = kept.size() < found.size();
        if (folder) {
            unreadable = folder->unreadableFiles();
            unopened = folder->unopenedFiles();
            auto ranking = folder->audioMatchesFor(session);
            audio = co_await std::move(ranking);
        }
        scanImportLog().info(QStringLiteral("Ranked import candidates."),
            Json {{"sessionId", id}, {"source", scanSourceName(source)}, {"ranked", kept.size()},
                {"alreadyHeld", found.size() - kept.size()}, {"relinkable", recovery.relinkable.size()},
                {"replaceable", recovery.replaceable.size()}, {"audioRanked", audio.size()},
                {"autoLinkable", !kept.isEmpty() && canAutoLink(*kept.front())},
                {"copiesWaiting", queue->activities().size()}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    std::optional<DesktopImportError> error;
    // The scan ends below whatever the classification does, so a job waiting for this transport
    // is never left behind; a classification failure goes on to the caller after that.
    std::exception_ptr unclassified;
    if (failure) {
        try {
            error = queue->classify(failure, scanSourceName(source) + QStringLiteral("_import_scan_failed"), source);
        } catch (...) {
            unclassified = std::current_exception();
        }
    }
    // If the scan's review is no longer there, its results are dropped, but the end of the scan is
    // still noted below.
    if (auto *current = queue->reviewOfScan(id, scanId)) {
        if (failure) {
            // scanned stays unset after a failure, so scannedFor still answers false and the
            // unreadable and unopened files are not shown.
            current->matches.clear();
            current->error = error;
        } else {
            current->matches = kept;
            current->alreadyHeld = alreadyHeld;
            current->unreadableFiles = unreadable;
            current->unopenedFiles = unopened;
            current->audioMatches = audio;
            current->recovery = recovery;
            current->scanned = true;
        }
        current->scanning = false;
        current->progress.reset();
    }
    queue->noteScanEnded();
    queue->noteReviewChanged();
    if (unclassified)
        std::rethrow_exception(unclassified);
}

// Queues the chosen matches of a finished scan and waits for the job. True also when the job
// failed after part of the footage had arrived. Without a review, during a scan or with nothing
// chosen, it answers false and queues nothing.
QCoro::Task<bool> DesktopSessionFootageImport::import(bool append, QList<AudioImportMatchPtr> audioMatches,
    QList<VideoImportMatchPtr> matches, DesktopVideoImportMode mode, bool replaceMissing, SessionRecordingSummary session,
    DesktopImportedFootageHandOn onImported)
{
    DesktopSessionImport *queue = m_c.queue;
    const DesktopSessionImport::Review *found = queue->reviewFor(session.id);
    if (!found || found->scanning || (matches.isEmpty() && audioMatches.isEmpty()))
        co_return false;
    // Copied before removeReview, after which the pointer must not be used. The copy also shares
    // the folder service, so that it lives on for the job.
    const DesktopSessionImport::Review review = *found;
    queue->removeReview(session.id);
    MatchRun run;
    run.append = append;
    run.mode = mode;
    run.recovery = review.recovery;
    run.replaceMissing = replaceMissing;
    run.folder = review.folder;
    run.session = session;
    run.source = review.source;
    // Shared with the job, which sets it as soon as a match, whole or in part, has reached the
    // session.
    auto importedAny = std::make_shared<bool>(false);
    std::weak_ptr<bool> alive = m_alive;
    // The flag is read when the job's turn comes, which may be long after this call. With the
    // importer gone the job ends as cancelled without touching this.
    auto work = [this, alive, run, matches, audioMatches, importedAny, onImported](DesktopSessionImport::JobPtr job) {
        const auto held = alive.lock();
        if (!held || !*held)
            return abandonedSessionJob();
        return runSessionJob(std::move(job), run, matches, audioMatches, importedAny, onImported);
    };
    const DesktopSessionImport::JobPtr job =
        queue->enqueue(DesktopImportActivityKind::session, std::move(work), review.transport, {session}, review.source);
    const SharedFuture<bool> done = job->done.future();
    const bool completed = co_await done;
    co_return completed || *importedAny;
}

// Imports the videos, then the audio. Whether or not that worked, it hands on the new footage and
// gives the transport back before it answers, so an audio failure fails the job but the videos
// before it are still synced.
QCoro::Task<DesktopImportJobResult> DesktopSessionFootageImport::runSessionJob(DesktopSessionImport::JobPtr job,
    MatchRun run, QList<VideoImportMatchPtr> matches, QList<AudioImportMatchPtr> audioMatches,
    std::shared_ptr<bool> importedAny, DesktopImportedFootageHandOn onImported)
{
    DesktopSessionImport *queue = m_c.queue;
    GoProMediaImportService *camera = m_c.camera;
    std::weak_ptr<DesktopSessionImport::Job> weak = job;
    run.isCancelled = [weak] {
        const auto held = weak.lock();
        return held && held->cancelRequested;
    };
    run.onProgress = [queue, weak](VideoImportProgress progress) {
        if (auto held = weak.lock())
            queue->reportProgress(held, progress);
    };
    // The groups held before the first match, narrowed by each later one: what is not in them
    // came with this job, also from a match that failed after saving some of its chapters.
    std::optional<QSet<QString>> groupsBefore;
    std::exception_ptr failure;
    try {
        // The callback refers to groupsBefore in this frame, which holds because the task is
        // awaited to its end right here.
        auto importing = importMatches(run, matches,
            [importedAny, &groupsBefore](const VideoImportMatchPtr &, const QSet<QString> &before, bool) {
                *importedAny = true;
                // importMatches passes the set already narrowed by all earlier matches, so
                // overwriting the previous one loses nothing.
                groupsBefore = before;
            });
        co_await std::move(importing);
        for (const AudioImportMatchPtr &audio : std::as_const(audioMatches)) {
            auto importingAudio = importAudio(run, audio);
            co_await std::move(importingAudio);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Handed on whether or not anyone still shows the session: its page may have closed.
    if (groupsBefore) {
        DesktopSessionImport::handOnImported(
            onImported, run.session, *groupsBefore, QStringLiteral("session_import_sync_handoff_failed"));
    }
    // The same service the job was queued with: the folder's if the review had one, otherwise the
    // camera's.
    const void *transport = run.folder ? static_cast<const void *>(run.folder.get()) : camera;
    auto releasing = queue->releaseTransport(run.source, transport);
    co_await std::move(releasing);
    if (run.source == DesktopImportSource::goProUsb && camera) {
        // Failing to release the camera is only logged, so it doesn't turn an import that has
        // already finished into a failed one.
        try {
            co_await camera->releaseImportResources();
        } catch (const std::exception &releaseFailure) {
            scanImportLog().warning(QStringLiteral("Releasing camera import resources failed."),
                Json {{"type", typeNameOf(typeid(releaseFailure))}});
        }
    }
    if (!failure)
        co_return DesktopImportJobResult {0, 1, DesktopImportOutcomeKind::completed};
    // Asked of the job and not of the exception, since a transfer that was told to stop may end
    // with any error.
    if (job->cancelRequested) {
        scanImportLog().info(
            QStringLiteral("Import cancelled."), Json {{"sessionId", run.session.id}, {"source", scanSourceName(run.source)}});
        co_return DesktopImportJobResult {0, 0, DesktopImportOutcomeKind::cancelled};
    }
    job->error = queue->classify(failure, scanSourceName(run.source) + QStringLiteral("_import_download_failed"), run.source);
    co_return DesktopImportJobResult {1, 0, DesktopImportOutcomeKind::failed};
}

// Only the first match follows the caller's append and replaceMissing. Later ones always append,
// as they would otherwise push out what the run has just imported.
QCoro::Task<> DesktopSessionFootageImport::importMatches(MatchRun run, QList<VideoImportMatchPtr> matches, OnImported onImported)
{
    std::optional<QSet<QString>> running;
    for (qsizetype i = 0; i < matches.size(); ++i) {
        const VideoImportMatchPtr match = matches[i];
        MatchRun one = run;
        one.append = i == 0 ? run.append : true;
        one.replaceMissing = i == 0 && run.replaceMissing;
        if (matches.size() > 1) {
            scanImportLog().debug(QStringLiteral("Importing one of several recordings."),
                Json {{"sessionId", run.session.id}, {"recording", i + 1}, {"of", matches.size()}, {"append", one.append}});
        }
        // Covers a match that fails after saving some chapters. Its set is narrowed by the earlier
        // matches like a finished one's, on a copy because intersect changes the set it is called
        // on; running itself stays, as the exception ends the loop.
        auto onPartial = [&running, onImported, match](QSet<QString> given) {
            if (onImported)
                onImported(match, running ? QSet<QString>(*running).intersect(given) : given, false);
        };
        // Turbo transfer spans the whole run: the first match asks for it and the last switches it
        // off. In a run of its own, three matches get true/false, false/false and false/true, and
        // a lone match gets true/true.
        auto importing = importMatch(one, run.isFirstInRun && i == 0, run.isLastInRun && i == matches.size() - 1, match,
            std::move(onPartial));
        const QSet<QString> answered = co_await std::move(importing);
        // Intersecting keeps footage of this run out of the set. With a held at first, a match
        // that adds b answers {a} and the next, adding c, answers {a, b}; the result is {a}, so b
        // and c both count as new.
        running = running ? running->intersect(answered) : answered;
        if (onImported)
            onImported(match, *running, true);
    }
}

// Brings one match into the session: lost clips are reconnected, unavailable links dropped if that
// was asked for, and the chapters not yet linked are imported. Answers the groups that count as
// held before, which the later sync leaves alone.
QCoro::Task<QSet<QString>> DesktopSessionFootageImport::importMatch(MatchRun run, bool useTurboTransfer,
    bool disableTurboTransferAfter, VideoImportMatchPtr match, std::function<void(QSet<QString>)> onPartial)
{
    DesktopSessionFootageService &footage = *m_c.footage;
    FolderMediaImportService *folder = run.folder.get();
    const SessionRecordingSummary &session = run.session;
    QList<SessionVideoSegment> clips;
    std::optional<SessionVideoResolution> resolution;
    if (run.recovery.isEmpty()) {
        auto reading = footage.linkedFootage(session);
        clips = co_await std::move(reading);
    } else {
        // Told that it runs inside a job, so that moved footage is relinked at once and not
        // deferred to the job that holds the session.
        auto reading = footage.footageOf(session, true, run.isCancelled);
        DesktopSessionFootageService::Footage found = co_await std::move(reading);
        clips = std::move(found.clips);
        resolution = std::move(found.resolution);
    }
    // The recovery dates from the scan and files may have come back since. A clip is therefore
    // treated as lost only if the recovery names it and it is dead now.
    const QSet<QString> dead = resolution ? DesktopSessionFootageService::deadPaths(*resolution) : QSet<QString> {};

    // Lost clips whose files the chosen folder holds again are pointed at them where they lie.
    QMap<QString, QString> pairs;
    if (resolution && !run.recovery.relinkable.isEmpty() && run.source == DesktopImportSource::folder && folder) {
        // Each clip is paired once, so two chapters of the same name and size take two different
        // clips instead of both taking the first.
        QSet<QString> taken;
        for (const VideoImportSegment &segment : match->segments) {
            const std::optional<QString> path = folder->localPathFor(segment.file);
            if (!path)
                continue;
            for (const SessionVideoSegment &clip : std::as_const(clips)) {
                // The sizes are compared as optionals: a file of unknown size equals only a clip
                // without one, and recoveryFor makes no such clip relinkable.
                if (taken.contains(clip.localPath) || !run.recovery.relinkable.contains(clip.localPath)
                    || !dead.contains(clip.localPath) || clip.sourceFileName != segment.file.name
                    || clip.fileSizeBytes != segment.file.sizeBytes)
                    continue;
                pairs.insert(clip.localPath, *path);
                taken.insert(clip.localPath);
                break;
            }
        }
    }
    QMap<QString, QString> applied;
    QSet<QString> relinkedGroups;
    if (!pairs.isEmpty()) {
        auto saving = footage.saveRelinks(session, pairs, QStringLiteral("chosen_footage"));
        applied = co_await std::move(saving);
        if (!applied.isEmpty()) {
            // Read again because the relinked clips have new paths, and everything below selects
            // clips by path.
            auto rereading = footage.linkedFootage(session);
            clips = co_await std::move(rereading);
            const QList<QString> newPaths = applied.values();
            for (const SessionVideoSegment &clip : std::as_const(clips)) {
                if (newPaths.contains(clip.localPath))
                    relinkedGroups.insert(clip.groupId);
            }
        }
    }

    QSet<QString> replaced;
    // Links are given up only if that was asked for, nothing was relinked and the footage is still
    // gone. A path that opens again since the scan is not among the missing ones and stays.
    if (run.replaceMissing && applied.isEmpty() && resolution && resolution->linkedFootageGone()) {
        for (const QString &path : run.recovery.replaceable) {
            if (resolution->missingExternalPaths.contains(path))
                replaced.insert(path);
        }
    }
    QSet<QString> matchFiles;
    for (const VideoImportSegment &segment : match->segments)
        matchFiles.insert(segment.file.fileKey());
    // kept is what stays in the session, held is what already covers a chapter. A lost clip that
    // isn't replaced stays linked without being held, so its file can be imported again.
    QList<SessionVideoSegment> kept;
    QList<SessionVideoSegment> held;
    // Relinked groups count as held before even when their files belong to this match: the session
    // had that footage already and only its path changed.
    QSet<QString> groupsBefore = relinkedGroups;
    int keptUnavailable = 0;
    for (const SessionVideoSegment &clip : std::as_const(clips)) {
        if (replaced.contains(clip.localPath))
            continue;
        kept.append(clip);
        const bool lost = (run.recovery.relinkable.contains(clip.localPath) || run.recovery.replaceable.contains(clip.localPath))
            && dead.contains(clip.localPath);
        if (!lost)
            held.append(clip);
        // A clip of this match doesn't mark its group as held before. With chapter 1 linked and
        // chapter 2 now arriving, the group is left out and so gets synced with both.
        if (!matchFiles.contains(linkedClipFileKey(clip)))
            groupsBefore.insert(clip.groupId);
        keptUnavailable += run.recovery.replaceable.contains(clip.localPath) ? 1 : 0;
    }
    // Appends whenever a clip stays, even if the caller wanted a fresh start, so the links kept
    // above are not overwritten. With every clip replaced, it is false whatever the caller asked.
    const bool append = (run.append && replaced.isEmpty()) || !kept.isEmpty();

    // Relinked clips lie where the user keeps them. When copying was chosen they are copied in
    // too, so the mode holds for them as well as for the imported chapters. Needed on both ways
    // out, with and without chapters left to import.
    auto copyRelinkedIn = [this, &run, &relinkedGroups, folder]() -> QCoro::Task<> {
        if (relinkedGroups.isEmpty() || run.mode != DesktopVideoImportMode::copyToQuintrel || !folder)
            co_return;
        DesktopFolderVolumeStorage *volumes = m_c.volumes;
        LinkedFilePathResolver resolve = [volumes](QString path) { return volumes->resolveLinkedFilePath(std::move(path)); };
        auto copying = m_c.recovery->makeExternalVideoAvailableOffline(
            relinkedGroups, run.isCancelled, run.onProgress, std::move(resolve), run.session);
        co_await std::move(copying);
    };

    const VideoImportMatchPtr remaining = withoutLinkedChapters(match, held);
    if (!remaining) {
        co_await copyRelinkedIn();
        scanImportLog().info(QStringLiteral("Footage already linked; nothing left to import."),
            Json {{"sessionId", session.id}, {"segments", match->segments.size()}, {"relinkedInPlace", applied.size()}});
        co_return groupsBefore;
    }
    // Only a folder's files can be linked where they lie; footage from a camera is copied whatever
    // the mode says.
    const bool inPlace =
        run.source == DesktopImportSource::folder && run.mode == DesktopVideoImportMode::useInPlace && folder;
    QList<SessionVideoSegment> result;
    std::exception_ptr failure;
    try {
        if (inPlace) {
            auto linking = folder->linkMatchInPlace(remaining, session, append, run.isCancelled, run.onProgress);
            result = (co_await std::move(linking)).segments;
        } else if (CameraVideoImportService *service
            = folder ? static_cast<CameraVideoImportService *>(folder) : m_c.camera) {
            auto copying = service->downloadMatch(append, importDeviceOf(run.source), run.isCancelled, useTurboTransfer,
                disableTurboTransferAfter, remaining, run.onProgress, VideoImportTransport::usb, session);
            result = (co_await std::move(copying)).segments;
        } else {
            throw std::logic_error("A camera import without the camera service.");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled after the catch block because the manifest read has to be awaited. Groups with saved
    // chapters are taken out of the held set so that they count as new, then the import's own
    // failure goes on to the job.
    if (failure) {
        auto finding = savedChapterGroupsOf(session, remaining);
        const QSet<QString> saved = co_await std::move(finding);
        if (!saved.isEmpty() && onPartial)
            onPartial(QSet<QString>(groupsBefore).subtract(saved));
        std::rethrow_exception(failure);
    }
    // The new clips are read from the end of the result: with 5 clips and 2 imported chapters,
    // indices 3 and 4. The minimum keeps the start at 0 or above when fewer clips than chapters
    // come back.
    const qsizetype written = std::min<qsizetype>(remaining->segments.size(), result.size());
    QSet<QString> writtenGroups;
    int phoneClips = 0;
    for (qsizetype i = result.size() - written; i < result.size(); ++i) {
        writtenGroups.insert(result[i].groupId);
        phoneClips += CameraSourceIds::isPhone(result[i].sourceId) ? 1 : 0;
    }
    scanImportLog().info(inPlace ? QStringLiteral("Linked footage in place.") : QStringLiteral("Imported footage."),
        Json {{"sessionId", session.id}, {"source", scanSourceName(run.source)},
            {"mode", inPlace ? QStringLiteral("external") : QStringLiteral("managed")},
            {"segments", remaining->segments.size()}, {"alreadyLinkedChapters", match->segments.size() - remaining->segments.size()},
            {"phoneClips", phoneClips}, {"bytes", remaining->totalBytes}, {"append", append},
            {"appendForOfflineFootage", append && !run.append}, {"relinkedInPlace", applied.size()},
            {"replacedUnavailableLinks", replaced.size()}, {"keptUnavailableLinks", keptUnavailable}});
    co_await copyRelinkedIn();
    // A group that was held before but has just received a chapter is taken out too, so it is
    // synced again with its new footage.
    co_return groupsBefore.subtract(writtenGroups);
}

// Reads the manifest to see which chapters of a stopped import were saved. If that read fails, it
// is recorded and no groups are answered, so it doesn't hide the import failure the caller is
// about to rethrow.
QCoro::Task<QSet<QString>> DesktopSessionFootageImport::savedChapterGroupsOf(
    SessionRecordingSummary session, VideoImportMatchPtr match)
{
    QSet<QString> groups;
    try {
        auto reading = m_c.footage->linkedFootage(session);
        const QList<SessionVideoSegment> clips = co_await std::move(reading);
        int saved = 0;
        for (const SessionVideoSegment &clip : clips) {
            // Relies on withoutLinkedChapters giving back the same pointer when the clip covers no
            // chapter. Any other answer, null included, marks the clip as one of this match.
            if (withoutLinkedChapters(match, {clip}) != match) {
                groups.insert(clip.groupId);
                ++saved;
            }
        }
        if (saved > 0) {
            scanImportLog().info(QStringLiteral("Import stopped part-way; the chapters it saved will be synced."),
                Json {{"sessionId", session.id}, {"savedChapters", saved}, {"of", match->segments.size()}});
        }
    } catch (...) {
        AppObservability::recordNonFatal(ErrorInfo::current(), QString(),
            QStringLiteral("partial_import_manifest_read_failed"), QStringLiteral("desktop.import"), std::nullopt,
            Json {{"sessionId", session.id}});
        groups.clear();
    }
    co_return groups;
}

// Audio comes from a folder only. A camera run, or a host that provides no importer, ends in an
// exception, which runSessionJob turns into a failed job.
QCoro::Task<> DesktopSessionFootageImport::importAudio(MatchRun run, AudioImportMatchPtr match)
{
    std::shared_ptr<FolderSessionAudioMatchImporter> importer;
    if (run.folder && m_c.audioImporter)
        importer = m_c.audioImporter(*run.folder);
    if (!importer)
        throw std::logic_error("This host imports no audio from a folder.");
    auto importing = importer->importAudioMatch(
        run.mode == DesktopVideoImportMode::useInPlace, run.isCancelled, match, run.onProgress, run.session);
    co_await std::move(importing);
}

// The first chapter stands for the whole match. The folder is that of the session's review or,
// without a session, of the day scan; a camera review has none, so its matches get no frame.
QCoro::Task<std::optional<QByteArray>> DesktopSessionFootageImport::posterFrameFor(
    std::optional<QString> sessionId, VideoImportMatchPtr match)
{
    if (!m_c.posterFrames || !match || match->segments.isEmpty())
        co_return std::nullopt;
    std::shared_ptr<FolderMediaImportService> folder;
    if (sessionId) {
        if (const DesktopSessionImport::Review *review = m_c.queue->reviewFor(*sessionId))
            folder = review->folder;
    } else if (m_c.dayScanFolder) {
        folder = m_c.dayScanFolder();
    }
    if (!folder)
        co_return std::nullopt;
    const ImportMediaFile file = match->segments.front().file;
    const std::optional<QString> path = folder->localPathFor(file);
    if (!path)
        co_return std::nullopt;
    const SharedFuture<std::optional<QByteArray>> frame = m_c.posterFrames->frameFor(*path, file.modifiedAt, file.sizeBytes);
    co_return co_await frame;
}

// False doesn't prove that no camera is plugged in: one whose transport is in use isn't asked at
// all.
SharedFuture<bool> DesktopSessionFootageImport::isGoProAttached()
{
    if (!m_c.camera || m_c.queue->transportBusy(m_c.camera))
        return SharedFuture<bool>::ready(false);
    if (m_cameraPoll)
        return *m_cameraPoll;
    // Held before the query starts; detectGoPro gives it back at its end, also when the query
    // failed.
    m_c.queue->holdTransportForScan(m_c.camera);
    SharedFuture<bool> poll = SharedFuture<bool>::fromTask(detectGoPro());
    // A query that ended at once has already reset m_cameraPoll. Storing its future now would
    // leave it there, and later calls would get the old answer.
    if (!poll.isReady())
        m_cameraPoll = poll;
    return poll;
}

QCoro::Task<bool> DesktopSessionFootageImport::detectGoPro()
{
    std::shared_ptr<bool> alive = m_alive;
    GoProMediaImportService *camera = m_c.camera;
    bool attached = false;
    try {
        auto asking = camera->isUsbCameraDetected();
        attached = co_await std::move(asking);
    } catch (const std::exception &failure) {
        scanImportLog().debug(QStringLiteral("Wired GoPro poll failed."), Json {{"type", typeNameOf(typeid(failure))}});
    }
    // The importer may have gone during the wait, so its members are touched only while the flag
    // holds. Resetting the poll lets the next call ask the camera anew.
    if (*alive) {
        m_cameraPoll.reset();
        m_c.queue->releaseTransportFromScan(camera);
    }
    co_return attached;
}

} // namespace quintrel
