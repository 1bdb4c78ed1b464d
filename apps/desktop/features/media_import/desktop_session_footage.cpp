/*
 * Finds a session's linked footage again after its files have moved, and copies it into managed
 * storage on request, while keeping those writers apart. Resolving a session yields the files
 * found at a new path, which are written to the link store under a lease before the session is
 * resolved once more. Outside a job, such a relink gives way to whatever holds the session, and
 * jobs in turn wait for a relink save through the hook set in the constructor. Offline copies are
 * queue jobs that later requests can widen until they start. A shared alive flag tells queue
 * callbacks and the locate that the service has been disposed.
 */
#include "apps/desktop/features/media_import/desktop_session_footage.h"

#include "apps/desktop/features/media_import/folder_footage_recovery.h"
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

namespace {

AppLogger &footageLog() { return AppLog::of(QStringLiteral("desktop.import")); }

// Without a set the whole session is meant and "all" is logged; otherwise the size is, so an empty
// set reads as 0.
Json groupsField(const std::optional<QSet<QString>> &groupIds)
{
    return groupIds ? Json(groupIds->size()) : Json("all");
}

// Only the end of the save matters here. Its failure is dealt with by the call that started it and
// must not stop the job that waits.
QCoro::Task<> awaitIgnoringFailure(SharedFuture<QMap<QString, QString>> save)
{
    try {
        co_await save;
    } catch (const std::exception &) {
    }
}

} // namespace

// Relink wins over replace: a single chosen file that matches a lost clip by name and size decides
// for the whole choice. Replace is answered only when no chosen file matches.
std::optional<DesktopFootageRecovery::Kind> DesktopFootageRecovery::kindFor(const QList<VideoImportMatchPtr> &chosen) const
{
    if (chosen.isEmpty())
        return std::nullopt;
    for (const VideoImportMatchPtr &match : chosen) {
        for (const VideoImportSegment &segment : match->segments) {
            // A file of unknown size is looked up as -1. recoveryFor stores only sizes of 1 or
            // more, so such a file finds no key made there.
            if (relinkKeys.contains({segment.file.name, segment.file.sizeBytes.value_or(-1)}))
                return Kind::relink;
        }
    }
    if (!replaceable.isEmpty())
        return Kind::replace;
    return std::nullopt;
}

DesktopSessionFootageService::DesktopSessionFootageService(Collaborators collaborators)
    : m_c(std::move(collaborators))
{
    // A job of a session waits until that session's relink save has ended.
    std::weak_ptr<bool> alive = m_alive;
    // The hook holds the flag weakly, so a queue that outlives this service finds it expired or
    // false and goes on without waiting.
    m_c.queue->setRelinksSettled([this, alive](QStringList ids) -> QCoro::Task<> {
        if (const auto held = alive.lock(); held && *held)
            co_await relinksSettled(std::move(ids));
    });
}

DesktopSessionFootageService::~DesktopSessionFootageService() { *m_alive = false; }

// The flag is cleared before the listeners go, so a coroutine that resumes later already sees a
// disposed service. The destructor clears it too, for a service destroyed without dispose.
void DesktopSessionFootageService::dispose()
{
    *m_alive = false;
    ChangeNotifier::dispose();
}

// A missing path with no recorded reason counts as dead as well; only a denied permission keeps
// one out, since that file may still lie where it was.
QSet<QString> DesktopSessionFootageService::deadPaths(const SessionVideoResolution &resolution)
{
    QSet<QString> dead;
    for (const QString &path : resolution.missingExternalPaths) {
        const auto reason = resolution.pathReasons.find(path);
        if (reason == resolution.pathReasons.end() || *reason != LinkedFootageUnavailableReason::permissionDenied)
            dead.insert(path);
    }
    return dead;
}

// Weighs two ways back: relinking lost clips whose files are among the offered ones and, when not
// one can be relinked, replacing the missing ones. Without a resolution or without missing
// external video the answer is empty.
DesktopFootageRecovery DesktopSessionFootageService::recoveryFor(const std::optional<SessionVideoResolution> &resolution,
    const QList<SessionVideoSegment> &clips, const QList<VideoImportMatchPtr> &matches, bool relinkAllowed)
{
    DesktopFootageRecovery recovery;
    if (!resolution || !resolution->hasMissingExternalVideo())
        return recovery;
    // Name and size identify a file, since the path is what changed. A clip recorded as a.mp4 with
    // 1000 bytes matches an offered a.mp4 of 1000 bytes in any folder, but not one of 999.
    QSet<std::pair<QString, qint64>> offered;
    for (const VideoImportMatchPtr &match : matches) {
        for (const VideoImportSegment &segment : match->segments)
            offered.insert({segment.file.name, segment.file.sizeBytes.value_or(-1)});
    }
    if (relinkAllowed) {
        const QSet<QString> dead = deadPaths(*resolution);
        for (const SessionVideoSegment &clip : clips) {
            // A clip lacking a name or a positive size can't be recognised. Skipping it also keeps
            // the -1 of unsized offers from matching anything.
            if (!dead.contains(clip.localPath) || !clip.sourceFileName || !clip.fileSizeBytes || *clip.fileSizeBytes < 1)
                continue;
            const std::pair<QString, qint64> key {*clip.sourceFileName, *clip.fileSizeBytes};
            if (!offered.contains(key))
                continue;
            recovery.relinkable.insert(clip.localPath);
            recovery.relinkKeys.insert(key);
        }
    }
    // One relinkable clip is enough to leave replaceable empty, so a recovery made here holds one
    // of the two ways, never both.
    if (recovery.relinkable.isEmpty() && resolution->linkedFootageGone())
        recovery.replaceable = resolution->missingExternalPaths;
    return recovery;
}

// The call that starts a save turns its failure into a logged 0, while a call that joins a save in
// flight passes the failure on to its own caller.
QCoro::Task<int> DesktopSessionFootageService::relinkMovedFootage(SessionRecordingSummary session, QMap<QString, QString> found)
{
    if (found.isEmpty())
        co_return 0;
    // A scan of the session does not hold it; only a job or a locate does.
    if (m_c.queue->activityFor(session.id) || m_locating.contains(session.id)) {
        footageLog().debug(QStringLiteral("Moved footage left for after the import holding its session."),
            Json {{"sessionId", session.id}, {"found", found.size()}});
        co_return 0;
    }
    // Read before run, which may itself register a save; afterwards joining could no longer be
    // told from starting.
    const bool joining = m_relinksInFlight.currentFor(session.id).has_value();
    auto save = m_relinksInFlight.run(session.id, [this, session, found] {
        return saveRelinks(session, found, QStringLiteral("moved"));
    });
    if (joining) {
        const QMap<QString, QString> applied = co_await save;
        co_return int(applied.size());
    }
    try {
        const QMap<QString, QString> applied = co_await save;
        co_return int(applied.size());
    } catch (const std::exception &failure) {
        footageLog().warning(QStringLiteral("Could not save footage found at a new path."),
            Json {{"sessionId", session.id}, {"errorType", typeNameOf(typeid(failure))}});
    }
    co_return 0;
}

// The lease is held from the read to the write, so the clips saved are the ones the relinks were
// checked against. The answer maps old paths to new ones and leaves out what was skipped.
QCoro::Task<QMap<QString, QString>> DesktopSessionFootageService::saveRelinks(
    SessionRecordingSummary session, QMap<QString, QString> relinks, QString operation)
{
    FileSessionVideoLinkStore &store = *m_c.linkStore;
    const QString key = session.storageKey();
    const SessionVideoMutationLease lease = co_await store.beginMutationLease(key);
    QMap<QString, QString> applied;
    // A catch block can't contain co_await, so the exception is parked here and the lease released
    // below on success and failure alike.
    std::exception_ptr failure;
    try {
        QList<SessionVideoSegment> clips = co_await store.loadManifestSegmentsWithToken(session, lease.token);
        // Paths in use, including those clips are just leaving, so no two clips end up on one
        // file. With a to be moved to b and b to c, a is skipped because b is in the set, and b
        // still moves to c.
        QSet<QString> used;
        for (const SessionVideoSegment &clip : std::as_const(clips))
            used.insert(clip.localPath);
        for (SessionVideoSegment &clip : clips) {
            const auto next = relinks.find(clip.localPath);
            if (next == relinks.end() || used.contains(*next) || store.isManagedVideoPath(key, clip.localPath)
                || FolderFootageRecovery::isInsideSessionsTree(store.rootFolder(), *next))
                continue;
            // Must come before localPath is overwritten, because the old path is the group id to
            // keep.
            if (clip.groupId.isEmpty())
                clip.groupId = clip.localPath; // stays in the same clip group
            applied.insert(clip.localPath, *next);
            used.insert(*next);
            clip.localPath = *next;
        }
        if (!applied.isEmpty())
            co_await store.saveSegmentsWithToken(session, clips, lease.token);
        footageLog().info(QStringLiteral("Relinked footage where it lies now."),
            Json {{"sessionId", session.id}, {"operation", operation}, {"relinked", applied.size()},
                {"skipped", relinks.size() - applied.size()}});
    } catch (...) {
        failure = std::current_exception();
    }
    co_await store.releaseMutationLease(lease);
    if (failure)
        std::rethrow_exception(failure);
    co_return applied;
}

// Sessions without a save in flight are passed over, and a failed save counts as settled.
QCoro::Task<> DesktopSessionFootageService::relinksSettled(QStringList sessionIds)
{
    for (const QString &id : sessionIds) {
        if (const auto save = m_relinksInFlight.currentFor(id))
            co_await awaitIgnoringFailure(*save);
    }
}

QCoro::Task<QList<SessionVideoSegment>> DesktopSessionFootageService::linkedFootage(SessionRecordingSummary session)
{
    co_return co_await m_c.linkStore->loadManifestSegments(session);
}

// Resolves the session, writes back what was found elsewhere and resolves again if a relink was
// applied, so the answer speaks of the new paths. When this check throws, the clips come back
// without a resolution, which recoveryFor reads as nothing to recover.
QCoro::Task<DesktopSessionFootageService::Footage> DesktopSessionFootageService::footageOf(
    SessionRecordingSummary session, bool insideJob, std::function<bool()> isCancelled)
{
    try {
        SessionVideoResolution resolution = co_await m_c.resolveFor(session);
        // A cancelled caller still gets its resolution, but no links are rewritten for it. An
        // empty isCancelled counts as not cancelled.
        if (!resolution.foundElsewhere.isEmpty() && !(isCancelled && isCancelled())) {
            int relinked = 0;
            // A job saves directly: relinkMovedFootage would find that very job holding the
            // session and defer with 0.
            if (insideJob) {
                const auto applied = co_await saveRelinks(session, resolution.foundElsewhere, QStringLiteral("moved"));
                relinked = int(applied.size());
            } else {
                relinked = co_await relinkMovedFootage(session, resolution.foundElsewhere);
            }
            if (relinked > 0)
                resolution = co_await m_c.resolveFor(session);
        }
        // Every linked clip, the missing ones too: the resolution keeps only those that play.
        // Awaited on its own: an await inside a braced initializer breaks the coroutine frame.
        QList<SessionVideoSegment> clips = co_await linkedFootage(session);
        Footage footage {std::move(clips), resolution};
        co_return footage;
    } catch (const std::exception &failure) {
        footageLog().warning(QStringLiteral("Could not check whether linked footage opens here."),
            Json {{"sessionId", session.id}, {"errorType", typeNameOf(typeid(failure))}});
    }
    // The links are read once more outside the try, so a failure to read them does reach the
    // caller.
    Footage straight;
    straight.clips = co_await linkedFootage(session);
    co_return straight;
}

// Asks the user for a folder and searches it for the given paths. True doesn't mean that
// everything was found: how many clips remain missing is only logged.
QCoro::Task<bool> DesktopSessionFootageService::locateExternalVideo(
    SessionRecordingSummary session, QString pickerTitle, QSet<QString> paths)
{
    if (paths.isEmpty() || m_c.queue->isBusyFor(session.id))
        co_return false;
    // Noted before the picker opens, to tell a path relinked in the meantime from one that was
    // never linked.
    const QList<SessionVideoSegment> before = co_await linkedFootage(session);
    QSet<QString> linkedBefore;
    for (const SessionVideoSegment &clip : before)
        linkedBefore.insert(clip.localPath);
    // The title is set for this one request and taken back right after it, also when the user
    // grants nothing.
    m_c.volumes->setPickerTitle(pickerTitle);
    const std::optional<UsbVolume> granted = co_await m_c.volumes->requestVolumeAccess();
    m_c.volumes->setPickerTitle(std::nullopt);
    if (!granted)
        co_return false;
    auto alive = m_alive;
    // The locate scans the session as a footage scan would: the importer reads busy with it
    // until the search ends, and a failure stays in the review to be shown.
    DesktopSessionImport::Review review;
    review.source = DesktopImportSource::folder;
    // The scan id marks this review as the locate's own. It is looked up by that id before it is
    // changed or removed, so another review of the session is left alone.
    const quint64 scanId = m_c.queue->newReview(session.id, std::move(review));
    // From here on makeAvailableOffline answers busy for this session and relinkMovedFootage
    // defers.
    m_locating.insert(session.id);
    notifyListeners();
    bool saved = false;
    std::optional<DesktopImportError> error;
    try {
        const QStringList ids {session.id};
        // A relink save that began before the session was marked has to end first, or the links
        // read next could still be the old ones.
        co_await relinksSettled(ids);
        // Granting the folder lets the automatic search find the files too: what it relinked
        // meanwhile is reconnected already, not missing from the folder.
        const QList<SessionVideoSegment> now = co_await linkedFootage(session);
        QSet<QString> linkedNow;
        for (const SessionVideoSegment &clip : now)
            linkedNow.insert(clip.localPath);
        QSet<QString> stillMissing;
        for (const QString &path : paths) {
            // Linked before but not now means reconnected in between. If p and q are asked for,
            // both were linked before and only q still is, just q is searched for.
            if (linkedNow.contains(path) || !linkedBefore.contains(path))
                stillMissing.insert(path);
        }
        int remaining = 0;
        if (!stillMissing.isEmpty()) {
            const QList<SessionVideoSegment> clips = co_await m_c.recovery->relinkExternalVideo(session, stillMissing);
            for (const SessionVideoSegment &clip : clips)
                remaining += stillMissing.contains(clip.localPath) ? 1 : 0;
        }
        footageLog().info(QStringLiteral("Reconnected linked session footage."),
            Json {{"sessionId", session.id}, {"requested", paths.size()}, {"remaining", remaining}});
        saved = true;
    } catch (...) {
        // m_c belongs to the service, so the queue is reached through it only while the flag
        // holds.
        if (*alive)
            error = m_c.queue->classify(
                std::current_exception(), QStringLiteral("external_video_relink_failed"), DesktopImportSource::folder);
    }
    if (!*alive)
        co_return saved;
    if (saved) {
        if (m_c.queue->reviewOfScan(session.id, scanId))
            m_c.queue->removeReview(session.id);
    } else if (DesktopSessionImport::Review *current = m_c.queue->reviewOfScan(session.id, scanId)) {
        current->error = error;
    }
    // The mark is lifted and the review stops scanning before the queue is told, so whatever
    // reacts to the two notes doesn't find the session still held.
    m_locating.remove(session.id);
    if (DesktopSessionImport::Review *current = m_c.queue->reviewOfScan(session.id, scanId))
        current->scanning = false;
    m_c.queue->noteScanEnded();
    m_c.queue->noteReviewChanged();
    co_await m_c.volumes->releaseVolumeAccess();
    // Releasing the volume is another wait during which the service may go, so the flag is read
    // again.
    if (*alive)
        notifyListeners();
    co_return saved;
}

// Merges a further request into a waiting copy. {a} widened by {b} becomes {a, b}; if either side
// has no set, none remains and everything is copied. Callbacks add up, so each request's own still
// runs before the copy.
void DesktopSessionFootageService::OfflineCopy::widen(const std::optional<QSet<QString>> &groups, BeforeCopy callback)
{
    if (!groups || !groupIds)
        groupIds.reset();
    else
        groupIds->unite(*groups);
    if (callback)
        beforeCopy.push_back(std::move(callback));
}

// Jobs are held weakly, so one that no longer exists falls out here, as does one whose done is
// answered. The order of queueing is kept, which makeAvailableOffline relies on to find the
// newest.
std::vector<DesktopSessionFootageService::OfflineJob> DesktopSessionFootageService::offlineJobsOf(const QString &sessionId) const
{
    std::vector<OfflineJob> jobs;
    for (const OfflineJob &entry : m_offlineJobs) {
        const auto job = entry.job.lock();
        if (job && entry.sessionId == sessionId && !job->done.isReady())
            jobs.push_back(entry);
    }
    return jobs;
}

// Open copies are judged together: copies of {a} and {b} cover a request for {a, b}. A copy
// without a set covers everything, but a request for everything is not covered by any number of
// named groups.
bool DesktopSessionFootageService::isCopyingOffline(const QString &sessionId, const std::optional<QSet<QString>> &groupIds) const
{
    QSet<QString> collected;
    for (const OfflineJob &entry : offlineJobsOf(sessionId)) {
        if (!entry.copy->groupIds)
            return true;
        collected.unite(*entry.copy->groupIds);
    }
    return groupIds && !groupIds->isEmpty() && collected.contains(*groupIds);
}

// The session's activity must be the running job, told by its task id, and not one still waiting.
// A day job counts only if the single session it names is this one.
bool DesktopSessionFootageService::isCopyingFor(const QString &sessionId) const
{
    const auto activity = m_c.queue->activityFor(sessionId);
    const DesktopSessionImport::Job *running = m_c.queue->running();
    if (!activity || !running || running->activity.taskId != activity->taskId)
        return false;
    return activity->kind != DesktopImportActivityKind::day || activity->singleSessionId == sessionId;
}

DesktopOfflineCopyRequest DesktopSessionFootageService::refuse(DesktopOfflineCopyRequest::Kind kind, const QString &message,
    const SessionRecordingSummary &session, const std::optional<QSet<QString>> &groupIds) const
{
    footageLog().info(message, Json {{"sessionId", session.id}, {"groups", groupsField(groupIds)}});
    return {kind, SharedFuture<bool>::ready(false)};
}

// The refusals come first, before anything is queued: no groups, already covered, then a locate in
// progress. What passes joins a copy of the session that hasn't started, or else becomes a new
// job.
DesktopOfflineCopyRequest DesktopSessionFootageService::makeAvailableOffline(
    SessionRecordingSummary session, std::optional<QSet<QString>> groupIds, BeforeCopy beforeCopy)
{
    using Kind = DesktopOfflineCopyRequest::Kind;
    if (groupIds && groupIds->isEmpty())
        return refuse(Kind::nothingToCopy, QStringLiteral("Offline copy asked for no recordings; nothing queued."), session,
            groupIds);
    if (isCopyingOffline(session.id, groupIds))
        return refuse(Kind::alreadyQueued, QStringLiteral("Offline copy already queued; nothing added."), session, groupIds);
    if (m_locating.contains(session.id))
        return refuse(Kind::busy, QStringLiteral("Offline copy refused while the session footage is being located."),
            session, groupIds);
    const std::vector<OfflineJob> waiting = offlineJobsOf(session.id);
    // Newest first. A started copy may already have handed its groups to the recovery, so widening
    // it could come too late.
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
        const auto job = it->job.lock();
        if (!job || job->started)
            continue;
        it->copy->widen(groupIds, std::move(beforeCopy));
        const auto position = m_c.queue->indexOf(*job);
        footageLog().info(QStringLiteral("Offline copy request joined the queued copy."),
            Json {{"sessionId", session.id}, {"groups", groupsField(groupIds)}, {"position", position.value_or(-1)}});
        notifyListeners();
        return {Kind::joined, job->done.future()};
    }
    // Shared by the job and m_offlineJobs, which is how widening it later changes what the waiting
    // job does.
    auto copy = std::make_shared<OfflineCopy>();
    copy->groupIds = groupIds;
    if (beforeCopy)
        copy->beforeCopy.push_back(std::move(beforeCopy));
    // Captured strongly, so the job can still read the flag after the service is gone; it then
    // ends as cancelled without touching this.
    auto alive = m_alive;
    auto job = m_c.queue->enqueue(
        DesktopImportActivityKind::offlineCopy,
        [this, alive, session, copy](DesktopSessionImport::JobPtr job) -> QCoro::Task<DesktopImportJobResult> {
            if (!*alive)
                co_return DesktopImportJobResult {0, 0, DesktopImportOutcomeKind::cancelled};
            co_return co_await runOfflineCopy(std::move(job), session, copy);
        },
        m_c.recovery, {session}, DesktopImportSource::folder);
    // Entries of jobs that no longer exist are swept out with each new one, so the list doesn't
    // grow with every copy ever made.
    m_offlineJobs.erase(std::remove_if(m_offlineJobs.begin(), m_offlineJobs.end(),
                            [](const OfflineJob &entry) { return entry.job.expired(); }),
        m_offlineJobs.end());
    m_offlineJobs.push_back({job, session.id, copy});
    return {Kind::queued, job->done.future()};
}

// Failures become a result, not an exception: cancelled if the job was asked to stop, otherwise
// failed with a classified error. The groups are read after the callbacks have run.
QCoro::Task<DesktopImportJobResult> DesktopSessionFootageService::runOfflineCopy(
    DesktopSessionImport::JobPtr job, SessionRecordingSummary session, std::shared_ptr<OfflineCopy> copy)
{
    DesktopSessionImport *queue = m_c.queue;
    DesktopFolderVolumeStorage *volumes = m_c.volumes;
    try {
        for (const BeforeCopy &callback : copy->beforeCopy)
            co_await callback();
        // The lambdas hold the job weakly so they don't keep it alive. Once it is gone, they
        // report no progress and read as not cancelled.
        std::weak_ptr<DesktopSessionImport::Job> weak = job;
        std::function<bool()> cancelled = [weak] {
            const auto held = weak.lock();
            return held && held->cancelRequested;
        };
        std::function<void(VideoImportProgress)> progress = [queue, weak](VideoImportProgress report) {
            if (auto held = weak.lock())
                queue->reportProgress(held, report);
        };
        LinkedFilePathResolver resolve = [volumes](QString path) { return volumes->resolveLinkedFilePath(std::move(path)); };
        auto copying = m_c.recovery->makeExternalVideoAvailableOffline(
            copy->groupIds, std::move(cancelled), std::move(progress), std::move(resolve), session);
        co_await std::move(copying);
        footageLog().info(QStringLiteral("Session footage is now available offline."),
            Json {{"sessionId", session.id}, {"groups", groupsField(copy->groupIds)}});
        co_return DesktopImportJobResult {0, 1, DesktopImportOutcomeKind::completed};
    } catch (...) {
        // A cancelled copy can end in an exception like any other failure, so the job's flag tells
        // the two apart, not the exception's type.
        if (job->cancelRequested) {
            footageLog().info(QStringLiteral("Offline copy cancelled."), Json {{"sessionId", session.id}});
            co_return DesktopImportJobResult {0, 0, DesktopImportOutcomeKind::cancelled};
        }
        job->error = queue->classify(
            std::current_exception(), QStringLiteral("external_video_offline_copy_failed"), DesktopImportSource::folder);
    }
    co_return DesktopImportJobResult {1, 0, DesktopImportOutcomeKind::failed};
}

} // namespace quintrel
