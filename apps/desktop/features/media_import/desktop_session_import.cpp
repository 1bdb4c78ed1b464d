/*
 * Runs imports one after another from a queue and keeps, per session, the scan reviews, errors and
 * unreadable file names that the app shows. enqueue appends a job and starts the drain coroutine
 * when none is running; drain takes the front job, waits until no scan holds its transport, runs
 * it, publishes an outcome and completes the job's promise. A running job stays at the front of
 * m_jobs until it ends, so positions and per-session queries are read from that one list. Scans
 * and jobs share transports: scans mark theirs through holds or scanning reviews, and
 * noteScanEnded wakes a waiting drain. Coroutines keep their own copy of m_alive and check it
 * after waiting, because the object can be destroyed meanwhile.
 */
#include "apps/desktop/features/media_import/desktop_session_import.h"

#include "quintrel_core/features/video_sync/data/gopro_header_clock.h"
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"
#include "quintrel_core/features/folder_media/data/manual_video_import_service.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/features/session_video/domain/camera_source_id.h"
#include "quintrel_core/features/session_video/domain/session_video_clip_append.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <QtCore/QSet>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quintrel {

namespace {

AppLogger &importQueueLog() { return AppLog::of(QStringLiteral("desktop.import")); }

QString importSourceName(DesktopImportSource source)
{
    return source == DesktopImportSource::goProUsb ? QStringLiteral("goProUsb") : QStringLiteral("folder");
}

// One step of the disk-full search: yes, no, or the failure it wraps.
enum class DiskFullStep { yes, no, inner };

// Looks at one layer of a failure only. An exception_ptr can be inspected only by rethrowing it,
// so the handlers below do the sorting.
DiskFullStep diskFullStep(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const InsufficientVideoImportStorageError &) {
        return DiskFullStep::yes;
    } catch (const std::system_error &error) {
        // An error number has a meaning only within its category. A code from some library's own
        // category is therefore not compared, even when its number equals a disk-full code.
        const auto &category = error.code().category();
        const bool errnoCode = category == std::generic_category() || category == std::system_category();
        return errnoCode && isDiskFullErrorCode(error.code().value()) ? DiskFullStep::yes : DiskFullStep::no;
    } catch (const UsbCameraDisconnectedException &) {
        // A disconnect may be just the wrapper around the real cause, so the answer is left to the
        // exception nested in it.
        return DiskFullStep::inner;
    } catch (const UsbVolumeDisconnectedException &) {
        return DiskFullStep::inner;
    } catch (...) {
        return DiskFullStep::no;
    }
}

// Gives the wrapped cause, or null when the exception carries none. Null ends the loop in
// isDesktopImportDiskFull, which then answers false.
std::exception_ptr failureNestedIn(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::nested_exception &nested) {
        return nested.nested_ptr();
    } catch (...) {
        return nullptr;
    }
}

// Catching by reference also matches classes derived from E, so the order in which classify asks
// its questions decides the result for related types.
template <typename E>
bool failureIsA(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// The returned function keeps references to all three arguments, so they must outlive it and any
// later call of it. Each call builds a new service with its own probe, so two services share no
// probe.
std::function<std::shared_ptr<FolderMediaImportService>()> desktopFolderServiceBuilder(
    UsbVolumeStorage &volumes, FileSessionVideoLinkStore &linkStore, PhoneStorageUsageProvider &storageUsage)
{
    return [&volumes, &linkStore, &storageUsage] {
        auto probe = std::make_shared<const Mp4VideoMetadataProbe>(
        std::make_shared<const Mp4DisplayFrameProbe>(headerClockResolvingMp4Probe()));
        return std::make_shared<FolderMediaImportService>(std::move(probe), volumes, linkStore, storageUsage);
    };
}

// Follows wrapped causes through at most four exceptions: the failure itself and three below it. A
// camera disconnect that wraps a disk-full system_error gives inner on the first look and yes on
// the second, so it counts as a full disk. The limit keeps the search short however deep the
// nesting is.
bool isDesktopImportDiskFull(std::exception_ptr failure)
{
    for (int looked = 0; failure && looked < 4; ++looked) {
        switch (diskFullStep(failure)) {
        case DiskFullStep::yes:
            return true;
        case DiskFullStep::no:
            return false;
        case DiskFullStep::inner:
            failure = failureNestedIn(failure);
            // Leaves the switch, not the loop, so the next round examines the nested cause.
            break;
        }
    }
    return false;
}

DesktopSessionImport::DesktopSessionImport(Collaborators collaborators)
    : m_collaborators(std::move(collaborators))
{
}

// The flag has to drop before the wake: a drain resumed by it must read false and return without
// touching members. Coroutines hold the flag through their own shared pointer, so it can still be
// read after this object is gone.
DesktopSessionImport::~DesktopSessionImport()
{
    *m_alive = false;
    // A drain waiting for a transport wakes, sees the queue gone and ends.
    noteScanEnded();
}

// Outcomes are closed before the base class is disposed. A job that ends later still runs through
// emitOutcome, which then publishes nothing.
void DesktopSessionImport::dispose()
{
    m_outcomesClosed = true;
    ChangeNotifier::dispose();
}

// The returned job's done promise becomes true only for a completed outcome. A null transport
// means that the job never waits for a scan. QCoro tasks start running at once, so the job may
// already have started when this returns.
DesktopSessionImport::JobPtr DesktopSessionImport::enqueue(DesktopImportActivityKind kind,
    std::function<QCoro::Task<DesktopImportJobResult>(JobPtr)> run, const void *transport,
    std::vector<SessionRecordingSummary> sessions, DesktopImportSource source)
{
    ++m_taskCounter;
    auto job = std::make_shared<Job>();
    // The counter keeps ids distinct when two jobs are queued within the same microsecond: a clock
    // value of 5000 can give import-5000-1 and import-5000-2.
    job->activity.taskId = QStringLiteral("import-%1-%2").arg(m_collaborators.clock->nowUtcUs()).arg(m_taskCounter);
    job->activity.kind = kind;
    job->activity.source = source;
    job->activity.sessions = std::move(sessions);
    job->activity.queued = true;
    // With exactly one session the job is tied to it from the start. A job for several sessions
    // leaves both fields unset here, and progressFor and holds depend on them for day imports.
    if (job->activity.sessions.size() == 1) {
        job->activity.singleSessionId = job->activity.sessions.front().id;
        job->activity.currentSessionNumber = 1;
    }
    job->run = std::move(run);
    job->transport = transport;

    // Counted before the job joins the list, so that it does not count itself. A queued job adds
    // one however many sessions it shares with the new one.
    int sameSessionAhead = 0;
    for (const JobPtr &queued : m_jobs) {
        const bool shares = std::any_of(job->activity.sessions.begin(), job->activity.sessions.end(),
            [&](const SessionRecordingSummary &s) { return holds(*queued, s.id); });
        sameSessionAhead += shares ? 1 : 0;
    }
    const int ahead = int(m_jobs.size());
    m_jobs.push_back(job);
    for (const SessionRecordingSummary &session : job->activity.sessions) {
        // An offline copy queued behind another job of the same session leaves that session's
        // stored error and unreadable names in place. In other cases a new job starts with a clean
        // slate.
        if (kind != DesktopImportActivityKind::offlineCopy || sameSessionAhead == 0) {
            m_errors.remove(session.id);
            m_unreadable.remove(session.id);
        }
        // A finished review is used up once a session or picked-files import is queued. A review
        // still scanning stays, because its scan finds it again through reviewOfScan to write its
        // results.
        const bool clearsReview = kind == DesktopImportActivityKind::session || kind == DesktopImportActivityKind::pickedFiles;
        const auto review = m_reviews.constFind(session.id);
        if (clearsReview && review != m_reviews.constEnd() && !review->scanning)
            m_reviews.erase(review);
    }
    importQueueLog().info(QStringLiteral("Import queued."),
        Json {{"kind", backgroundImportKindName(kind)}, {"source", importSourceName(source)},
            {"sessions", job->activity.sessions.size()}, {"ahead", ahead}, {"sameSessionAhead", sameSessionAhead}});
    notifyListeners();
    if (!m_draining) {
        // Set before drain is called, since the coroutine runs at once up to its first wait. An
        // enqueue made from a listener during that stretch must not start a second drain.
        m_draining = true;
        SharedFuture<>::fromTask(drain());
    }
    return job;
}

// The only place where jobs are run, which is what keeps imports from overlapping. The flag is
// copied into the coroutine frame because members may be gone after any wait, so each resumption
// checks it before using them.
QCoro::Task<> DesktopSessionImport::drain()
{
    std::shared_ptr<bool> alive = m_alive;
    try {
        while (!m_jobs.empty()) {
            JobPtr job = m_jobs.front();
            // Only the front job is considered, so jobs behind it wait too, even when they use
            // another transport.
            if (job->transport && scanHolds(job->transport)) {
                importQueueLog().debug(QStringLiteral("Queued import waiting for its transport."),
                    Json {{"kind", backgroundImportKindName(job->activity.kind)}});
                // noteScanEnded uses the promise up, so each new round of waiting creates its own.
                if (!m_scanEnded)
                    m_scanEnded.emplace();
                const SharedFuture<bool> ended = m_scanEnded->future();
                co_await ended;
                if (!*alive)
                    co_return;
                // Starts over rather than going on: while waiting, the front job may have been
                // cancelled or another scan may have taken the transport.
                continue;
            }
            if (m_relinksSettled) {
                QStringList ids;
                for (const SessionRecordingSummary &session : job->activity.sessions)
                    ids.append(session.id);
                auto settling = m_relinksSettled(ids);
                co_await std::move(settling);
                if (!*alive)
                    co_return;
            }
            importQueueLog().info(QStringLiteral("Import started."),
                Json {{"kind", backgroundImportKindName(job->activity.kind)}, {"source", importSourceName(job->activity.source)},
                    {"waiting", int(m_jobs.size()) - 1}});
            // From here cancelActivity sets a request flag instead of erasing the job, and
            // running() reports it.
            job->started = true;
            job->activity.queued = false;
            notifyListeners();
            DesktopImportJobResult result;
            std::exception_ptr failure;
            // A throwing job is caught here so that it fails alone and the jobs behind it still
            // get their turn.
            try {
                auto work = job->run(job);
                result = co_await std::move(work);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!*alive)
                co_return;
            if (failure) {
                // classify may return no error, as when the folder picker was abandoned. The
                // outcome is still failed, but no message is stored for the sessions.
                job->error = classify(failure, QStringLiteral("import_job_failed"), job->activity.source);
                result = DesktopImportJobResult {0, 0, DesktopImportOutcomeKind::failed};
            }
            emitOutcome(*job, result.outcome, result.failed, result.imported);
            // Erased by identity rather than by position, as the list may have changed during the
            // waits above.
            std::erase(m_jobs, job);
            // A day import's error reaches listeners through its outcome only; storing it per
            // session would also blame sessions that imported well.
            if (job->error && job->activity.kind != DesktopImportActivityKind::day) {
                for (const SessionRecordingSummary &session : job->activity.sessions)
                    m_errors.insert(session.id, *job->error);
            }
            if (!job->unreadableFiles.isEmpty()) {
                for (const SessionRecordingSummary &session : job->activity.sessions)
                    m_unreadable.insert(session.id, job->unreadableFiles);
            }
            // Completed last, after the job has left the list and its errors are stored. Code
            // resumed by this promise can thus already read errorFor and unreadableFor and finds
            // the job gone.
            job->done.setValue(result.outcome == DesktopImportOutcomeKind::completed);
            notifyListeners();
        }
    } catch (...) {
        // Clearing the flag lets a later enqueue start a new drain; left set, the queue would stay
        // stopped for good.
        if (*alive)
            m_draining = false;
        throw;
    }
    m_draining = false;
}

// Takes the counts as arguments and copies the activity, so the published outcome does not change
// when the job does.
void DesktopSessionImport::emitOutcome(const Job &job, DesktopImportOutcomeKind kind, int failed, int imported)
{
    if (m_outcomesClosed)
        return;
    DesktopImportOutcome outcome;
    outcome.activity = job.activity;
    outcome.kind = kind;
    outcome.error = job.error;
    outcome.importedCount = imported;
    outcome.failedCount = failed;
    outcome.unreadableFiles = job.unreadableFiles;
    m_outcomes.publish(outcome);
}

void DesktopSessionImport::reportProgress(const JobPtr &job, const VideoImportProgress &progress)
{
    job->progress = progress;
    notifyListeners();
}

// Turns a failure into the error to show, or none when there is nothing to tell the user. The
// first matching test wins, and disk-full is asked before the disconnects because a disconnect can
// wrap a full disk; the other way round the user would be told to reconnect a device.
std::optional<DesktopImportError> DesktopSessionImport::classify(
    std::exception_ptr failure, const QString &reason, DesktopImportSource source)
{
    const Json why {{"reason", reason}};
    if (failureIsA<FolderLinkedVideoNotFoundException>(failure)) {
        importQueueLog().info(QStringLiteral("Selected folder did not contain the linked footage."), why);
        return DesktopImportError::linkedFootageNotFound;
    }
    if (failureIsA<UsbCameraNotFoundException>(failure)) {
        // The same exception means two things: for the camera nothing answered, while for a folder
        // the user left the picker, which is no error.
        if (source == DesktopImportSource::goProUsb) {
            importQueueLog().warning(QStringLiteral("No GoPro answered over USB."), why);
            return DesktopImportError::cameraNotFound;
        }
        importQueueLog().info(QStringLiteral("Folder import abandoned at the folder picker."), why);
        return std::nullopt;
    }
    if (failureIsA<ManualVideoImportException>(failure)) {
        importQueueLog().info(QStringLiteral("None of the picked video files could be read."), why);
        return DesktopImportError::pickedFileUnavailable;
    }
    if (isDesktopImportDiskFull(failure)) {
        Json fields {{"reason", reason}, {"source", importSourceName(source)}};
        // Rethrown only to reach the byte counts. A disk-full system_error, or a cause wrapped in
        // a disconnect, has none to read here, so the log entry goes without them.
        try {
            std::rethrow_exception(failure);
        } catch (const InsufficientVideoImportStorageError &storage) {
            if (storage.requiredFreeBytes())
                fields["requiredFreeBytes"] = *storage.requiredFreeBytes();
            if (storage.availableBytes())
                fields["availableBytes"] = *storage.availableBytes();
        } catch (...) {
        }
        importQueueLog().warning(QStringLiteral("Import stopped: this computer is out of disk space."), fields);
        return DesktopImportError::diskFull;
    }
    if (failureIsA<UsbVolumeDisconnectedException>(failure) || failureIsA<UsbVolumeUnavailableException>(failure)
        || failureIsA<UsbCameraDisconnectedException>(failure)) {
        importQueueLog().warning(
            QStringLiteral("Import interrupted."), Json {{"reason", reason}, {"source", importSourceName(source)}});
        return source == DesktopImportSource::goProUsb ? DesktopImportError::cameraDisconnected
                                                      : DesktopImportError::folderUnavailable;
    }
    ErrorInfo info;
    // ErrorInfo::current is called inside the handler, where the failure is the exception being
    // handled.
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        info = ErrorInfo::current();
    }
    AppObservability::recordNonFatal(info, QString(), reason, QStringLiteral("desktop.import"));
    return DesktopImportError::unexpected;
}

// Runs after footage is saved, so a std::exception from the callback is recorded and dropped
// rather than turning a finished import into a failed one.
void DesktopSessionImport::handOnImported(const DesktopImportedFootageHandOn &onImported,
    const SessionRecordingSummary &session, const QSet<QString> &groupsBefore, const QString &failureReason)
{
    if (!onImported)
        return;
    try {
        onImported(session, groupsBefore);
    } catch (const std::exception &error) {
        AppObservability::recordNonFatal(ErrorInfo::of(error), QString(), failureReason, QStringLiteral("desktop.import"),
            std::nullopt, Json {{"sessionId", session.id}});
    }
}

// An empty pick answers false without queuing anything. The job has no transport, so it never
// waits for a scan, though it still waits its turn in the queue.
SharedFuture<bool> DesktopSessionImport::importPickedFiles(
    QStringList files, SessionRecordingSummary session, DesktopImportedFootageHandOn onImported)
{
    if (files.isEmpty())
        return SharedFuture<bool>::ready(false);
    auto run = [this, files, session, onImported](JobPtr job) {
        return copyPickedFiles(std::move(job), files, session, onImported);
    };
    const JobPtr job = enqueue(DesktopImportActivityKind::pickedFiles, std::move(run), nullptr, {session},
        DesktopImportSource::folder);
    return job->done.future();
}

// Prepares the picked files, merges them into the session's clip list under a lease, saves, frees
// the lease and only then hands the result on. Arguments are taken by value because they must
// survive the waits.
QCoro::Task<DesktopImportJobResult> DesktopSessionImport::copyPickedFiles(
    JobPtr job, QStringList files, SessionRecordingSummary session, DesktopImportedFootageHandOn onImported)
{
    std::shared_ptr<bool> alive = m_alive;
    FileSessionVideoLinkStore &store = *m_collaborators.linkStore;
    ManualVideoImportService service(
        store, m_collaborators.probe, ManualVideoImporter(), *m_collaborators.files, *m_collaborators.storageUsage);
    VideoImportProgress starting;
    starting.stage = VideoImportStage::downloading;
    starting.transport = VideoImportTransport::usb;
    reportProgress(job, starting);

    // These live outside the try block because the cleanup after it serves success and failure
    // alike, and C++ does not allow co_await inside a catch handler.
    std::optional<SessionVideoMutationLease> lease;
    std::optional<QSet<QString>> groupsBefore;
    std::exception_ptr failure;
    try {
        const QList<SessionVideoSegment> current = co_await store.loadSegments(session);
        QSet<QString> names;
        for (const SessionVideoSegment &clip : current) {
            if (clip.sourceFileName)
                names.insert(*clip.sourceFileName);
        }
        // The service may still report after the queue is gone, so the callback holds the flag and
        // the job itself and drops late progress.
        auto onProgress = [this, alive, job](VideoImportProgress progress) {
            progress.transport = VideoImportTransport::usb;
            if (*alive)
                reportProgress(job, progress);
        };
        auto preparing = service.prepareImports(names, session, files, std::move(onProgress));
        ManualVideoImportResult prepared = co_await std::move(preparing);
        // Stored before the checks below, so that a throw from here on still reaches the release
        // after the catch blocks.
        lease = prepared.lease;
        if (*alive)
            job->unreadableFiles = prepared.unreadableFiles;
        if (!lease || lease->token.storageKey.isEmpty())
            throw std::logic_error("Imported files were prepared without a lease.");
        if (*alive) {
            // Starts from the last reported progress so that its other values stay and only the
            // stage changes.
            VideoImportProgress saving = job->progress.value_or(VideoImportProgress {});
            saving.stage = VideoImportStage::saving;
            reportProgress(job, saving);
        }
        // Read again under the lease: the first list was loaded without one and may be out of date
        // after the long copy. Merging into that older list could drop clips saved meanwhile.
        const QList<SessionVideoSegment> kept = co_await store.loadManifestSegmentsWithToken(session, lease->token);
        const QList<SessionVideoSegment> merged = appendImportedVideoClips(kept, prepared.segments);
        co_await store.saveSegmentsWithToken(session, merged, lease->token);
        // A pick that continues a recording the session holds brings that group anew as well.
        groupsBefore.emplace();
        for (const SessionVideoSegment &clip : kept)
            groupsBefore->insert(clip.groupId);
        // Relies on the merge placing new clips after the kept ones. With kept groups A and B and
        // one new clip continuing B, the new clip sits at index 2, B is removed and the set handed
        // on is just A.
        for (qsizetype i = kept.size(); i < merged.size(); ++i)
            groupsBefore->remove(merged[i].groupId);
        const auto phoneClips = std::count_if(prepared.segments.begin(), prepared.segments.end(),
            [](const SessionVideoSegment &clip) { return CameraSourceIds::isPhone(clip.sourceId); });
        importQueueLog().info(QStringLiteral("Imported picked video files."),
            Json {{"sessionId", session.id}, {"files", files.size()}, {"segments", prepared.segments.size()},
                {"phoneClips", phoneClips}, {"appendedTo", kept.size()}});
    } catch (const ManualVideoImportException &refused) {
        failure = std::current_exception();
        if (*alive)
            job->unreadableFiles = refused.unreadableFiles();
    } catch (...) {
        failure = std::current_exception();
    }
    // Released on success and failure alike, and before the hand-on, so the callback does not run
    // while this import still holds the lease.
    if (lease)
        co_await store.releaseMutationLease(*lease);
    // The set is filled only after the save, so its presence means that footage was stored. An
    // empty set still counts: the session simply held no clips before.
    if (groupsBefore)
        handOnImported(onImported, session, *groupsBefore, QStringLiteral("picked_file_import_sync_handoff_failed"));
    // Counts sessions, not files: three picked files still report one import.
    if (!failure)
        co_return DesktopImportJobResult {0, 1, DesktopImportOutcomeKind::completed};
    if (*alive)
        job->error = classify(failure, QStringLiteral("picked_file_import_failed"), DesktopImportSource::folder);
    // Returned rather than thrown, so the error and failed count set here stand. A throw would
    // make drain classify it again under its general reason.
    co_return DesktopImportJobResult {1, 0, DesktopImportOutcomeKind::failed};
}

// Answers false when no folder service can be built or the user grants no folder. On true the
// service is kept for the next takeFolderService.
QCoro::Task<bool> DesktopSessionImport::chooseFolder(QString pickerTitle)
{
    if (!m_collaborators.folderServices)
        co_return false;
    std::shared_ptr<FolderMediaImportService> service = m_collaborators.folderServices();
    if (m_collaborators.volumes)
        m_collaborators.volumes->setPickerTitle(pickerTitle);
    auto asking = service->requestDifferentVolume();
    const std::optional<UsbVolume> granted = co_await std::move(asking);
    if (!granted)
        co_return false;
    // Reached only with a grant, so an abandoned picker leaves an earlier unused choice in place,
    // while a new grant replaces it.
    m_pendingFolderService = std::move(service);
    co_return true;
}

// A chosen folder is handed out once; the next call builds a new service that knows nothing of
// that choice. Returns null when there is no builder, so callers must check.
std::shared_ptr<FolderMediaImportService> DesktopSessionImport::takeFolderService()
{
    if (m_pendingFolderService)
        return std::exchange(m_pendingFolderService, nullptr);
    return m_collaborators.folderServices ? m_collaborators.folderServices() : nullptr;
}

// Points into m_reviews, so use it at once: adding or removing reviews can invalidate it, and so
// must no pointer be kept across a co_await.
const DesktopSessionImport::Review *DesktopSessionImport::reviewFor(const QString &sessionId) const
{
    const auto found = m_reviews.constFind(sessionId);
    return found == m_reviews.constEnd() ? nullptr : &*found;
}

void DesktopSessionImport::setReviewForTesting(const QString &sessionId, Review review)
{
    m_reviews.insert(sessionId, std::move(review));
    notifyListeners();
}

// Drops finished reviews of every session and this session's own review, even one still scanning;
// only other sessions' running scans stay. The returned id is the scan's key to its review.
quint64 DesktopSessionImport::newReview(const QString &sessionId, Review review)
{
    for (auto it = m_reviews.begin(); it != m_reviews.end();)
        it = it->scanning && it.key() != sessionId ? std::next(it) : m_reviews.erase(it);
    m_errors.remove(sessionId);
    m_unreadable.remove(sessionId);
    review.scanId = ++m_lastScanId;
    review.scanning = true;
    m_reviews.insert(sessionId, std::move(review));
    notifyListeners();
    return m_lastScanId;
}

// Null means that the scan was overtaken or its review removed, and its results must be discarded.
// If scan 4 of a session is followed by scan 5, asking with 4 finds a review numbered 5 and gives
// null.
DesktopSessionImport::Review *DesktopSessionImport::reviewOfScan(const QString &sessionId, quint64 scanId)
{
    const auto found = m_reviews.find(sessionId);
    return found == m_reviews.end() || found->scanId != scanId ? nullptr : &*found;
}

// Counts waiting jobs as well as the running one, unlike transportBusy.
bool DesktopSessionImport::jobUses(const void *transport) const
{
    return transport
        && std::any_of(m_jobs.begin(), m_jobs.end(), [transport](const JobPtr &job) { return job->transport == transport; });
}

void DesktopSessionImport::removeReview(const QString &sessionId)
{
    if (m_reviews.remove(sessionId) > 0)
        notifyListeners();
}

// A count rather than a flag, so that overlapping scans on one transport each need their own
// release.
void DesktopSessionImport::holdTransportForScan(const void *transport) { ++m_scanHolds[transport]; }

// Releasing a transport that is not held changes no count. The drain is woken even if other holds
// remain, which does no harm because it checks scanHolds again and goes back to waiting.
void DesktopSessionImport::releaseTransportFromScan(const void *transport)
{
    const auto found = m_scanHolds.find(transport);
    if (found != m_scanHolds.end() && --*found <= 0)
        m_scanHolds.erase(found);
    noteScanEnded();
}

// A transport is held by an explicit count or by a review still scanning on it. A waiting drain
// looks again only after noteScanEnded, so ending a review's scan must be followed by that call or
// the queue keeps waiting.
bool DesktopSessionImport::scanHolds(const void *transport) const
{
    if (!transport)
        return false;
    if (m_scanHolds.value(transport) > 0)
        return true;
    return std::any_of(m_reviews.cbegin(), m_reviews.cend(),
        [transport](const Review &review) { return review.scanning && review.transport == transport; });
}

// A job that merely waits for the transport does not make it busy; only a started job or a scan
// does.
bool DesktopSessionImport::transportBusy(const void *transport) const
{
    const Job *job = running();
    return (transport && job && job->transport == transport) || scanHolds(transport);
}

// Goes further than cameraInUse by also counting jobs that are queued for the camera but not
// started.
bool DesktopSessionImport::cameraBusy() const
{
    return cameraInUse()
        || (m_camera && std::any_of(m_jobs.begin(), m_jobs.end(), [this](const JobPtr &job) { return job->transport == m_camera; }));
}

void DesktopSessionImport::noteScanEnded()
{
    if (!m_scanEnded)
        return;
    // Moved out and reset before it is completed. A drain resumed by setValue may need to wait
    // again and must then create a fresh promise, not find the used one.
    SharedPromise<bool> ended = std::move(*m_scanEnded);
    m_scanEnded.reset();
    ended.setValue(true);
}

QCoro::Task<> DesktopSessionImport::releaseTransport(DesktopImportSource, const void *)
{
    // The desktop's grants need no release; the camera's own release joins with the camera service.
    if (m_collaborators.volumes) {
        auto releasing = m_collaborators.volumes->releaseVolumeAccess();
        co_await std::move(releasing);
    }
}

std::vector<DesktopImportActivity> DesktopSessionImport::activities() const
{
    std::vector<DesktopImportActivity> all;
    all.reserve(m_jobs.size());
    for (const JobPtr &job : m_jobs)
        all.push_back(job->activity);
    return all;
}

// Only the front job can be running. It is null while the front job still waits for its transport,
// even though the queue is not empty.
const DesktopSessionImport::Job *DesktopSessionImport::running() const
{
    return !m_jobs.empty() && m_jobs.front()->started ? m_jobs.front().get() : nullptr;
}

// A waiting job is removed at once and reported as cancelled. A started one only gets a flag,
// which its own work has to notice, and a started picked-files import cannot be cancelled. Unknown
// ids and repeated requests do nothing.
void DesktopSessionImport::cancelActivity(const QString &taskId)
{
    const auto found = std::find_if(
        m_jobs.begin(), m_jobs.end(), [&](const JobPtr &job) { return job->activity.taskId == taskId; });
    if (found == m_jobs.end() || (*found)->cancelRequested)
        return;
    // Copied out of the list because the erase below invalidates the iterator, and the job is
    // still needed for its outcome and promise.
    const JobPtr job = *found;
    if (job->started) {
        if (job->activity.kind == DesktopImportActivityKind::pickedFiles)
            return;
        job->cancelRequested = true;
        importQueueLog().info(QStringLiteral("Import cancel requested."),
            Json {{"kind", backgroundImportKindName(job->activity.kind)}, {"source", importSourceName(job->activity.source)}});
    } else {
        m_jobs.erase(found);
        importQueueLog().info(QStringLiteral("Queued import removed."),
            Json {{"kind", backgroundImportKindName(job->activity.kind)}, {"waiting", m_jobs.size()}});
        emitOutcome(*job, DesktopImportOutcomeKind::cancelled, 0, 0);
        job->done.setValue(false);
    }
    notifyListeners();
}

// Leaves a started job alone. Unlike cancelActivity it publishes no outcomes; waiters just see
// false.
void DesktopSessionImport::dropWaiting()
{
    std::vector<JobPtr> waiting;
    // Collected first, since erasing from m_jobs while looping over it would invalidate the loop.
    for (const JobPtr &job : m_jobs) {
        if (!job->started)
            waiting.push_back(job);
    }
    if (waiting.empty())
        return;
    for (const JobPtr &job : waiting) {
        std::erase(m_jobs, job);
        job->done.setValue(false);
    }
    importQueueLog().info(QStringLiteral("Queued imports dropped."), Json {{"count", waiting.size()}});
    notifyListeners();
}

bool DesktopSessionImport::canCancel() const
{
    const Job *job = running();
    return job && job->activity.kind != DesktopImportActivityKind::pickedFiles && !job->cancelRequested;
}

bool DesktopSessionImport::cancelRequested() const
{
    const Job *job = running();
    return job && job->cancelRequested;
}

std::optional<VideoImportProgress> DesktopSessionImport::progress() const
{
    // A day scan that reports progress takes precedence over the running job.
    if (m_dayScanProgress) {
        if (auto scanning = m_dayScanProgress())
            return scanning;
    }
    const Job *job = running();
    return job ? job->progress : std::nullopt;
}

// Tells whether the job still has work for the session. A started day import lets go of sessions
// it has passed: with A, B, C and current number 2, A at index 0 is below 1 and no longer held,
// while B and C are. The number counts from 1, and 0 means none has been passed.
bool DesktopSessionImport::holds(const Job &job, const QString &sessionId) const
{
    const auto &sessions = job.activity.sessions;
    for (size_t i = 0; i < sessions.size(); ++i) {
        if (sessions[i].id != sessionId)
            continue;
        const bool passed = job.started && job.activity.kind == DesktopImportActivityKind::day
            && job.activity.currentSessionNumber > 0 && int(i) < job.activity.currentSessionNumber - 1;
        if (!passed)
            return true;
    }
    return false;
}

// Searches in queue order, so a running job is found before a waiting one for the same session.
DesktopSessionImport::JobPtr DesktopSessionImport::jobFor(const QString &sessionId) const
{
    for (const JobPtr &job : m_jobs) {
        if (holds(*job, sessionId))
            return job;
    }
    return nullptr;
}

// The error of the session's current review comes before one left by an earlier job.
std::optional<DesktopImportError> DesktopSessionImport::errorFor(const QString &sessionId) const
{
    if (const Review *review = reviewFor(sessionId); review && review->error)
        return review->error;
    const auto found = m_errors.constFind(sessionId);
    return found == m_errors.constEnd() ? std::nullopt : std::optional<DesktopImportError>(*found);
}

QStringList DesktopSessionImport::unreadableFor(const QString &sessionId) const
{
    return m_unreadable.value(sessionId);
}

DesktopImportSource DesktopSessionImport::sourceFor(const QString &sessionId) const
{
    if (const JobPtr job = jobFor(sessionId))
        return job->activity.source;
    const Review *review = reviewFor(sessionId);
    return review ? review->source : DesktopImportSource::folder;
}

// The position equals the number of jobs ahead: behind one running job, the first waiting one gets
// 1. None means that the session's first job has started or that it has no job.
std::optional<int> DesktopSessionImport::queuePositionFor(const QString &sessionId) const
{
    for (size_t i = 0; i < m_jobs.size(); ++i) {
        if (holds(*m_jobs[i], sessionId))
            return m_jobs[i]->started ? std::nullopt : std::optional<int>(int(i));
    }
    return std::nullopt;
}

std::optional<int> DesktopSessionImport::indexOf(const Job &job) const
{
    for (size_t i = 0; i < m_jobs.size(); ++i) {
        if (m_jobs[i].get() == &job)
            return int(i);
    }
    return std::nullopt;
}

// Answers only while the session's first job is running, and gives the position of its last
// waiting one. With the session running at 0 and waiting at 2 and 3, the result is 3.
std::optional<int> DesktopSessionImport::waitingBehindFor(const QString &sessionId) const
{
    const JobPtr first = jobFor(sessionId);
    if (!first || !first->started)
        return std::nullopt;
    std::optional<int> last;
    for (size_t i = 0; i < m_jobs.size(); ++i) {
        if (!m_jobs[i]->started && holds(*m_jobs[i], sessionId))
            last = int(i);
    }
    return last;
}

std::optional<DesktopImportActivity> DesktopSessionImport::activityFor(const QString &sessionId) const
{
    const JobPtr job = jobFor(sessionId);
    return job ? std::optional<DesktopImportActivity>(job->activity) : std::nullopt;
}

bool DesktopSessionImport::isBusyFor(const QString &sessionId) const
{
    const Review *review = reviewFor(sessionId);
    return jobFor(sessionId) != nullptr || (review && review->scanning);
}

std::optional<VideoImportProgress> DesktopSessionImport::progressFor(const QString &sessionId) const
{
    const JobPtr job = jobFor(sessionId);
    // Without a job, a running scan supplies the progress; a finished review supplies none.
    if (!job) {
        const Review *review = reviewFor(sessionId);
        return review && review->scanning ? review->progress : std::nullopt;
    }
    if (!job->started)
        return std::nullopt;
    // A day import's progress belongs to the session named in singleSessionId, so its other
    // sessions show none instead of another session's numbers.
    if (job->activity.kind == DesktopImportActivityKind::day && job->activity.singleSessionId != sessionId)
        return std::nullopt;
    return job->progress;
}

} // namespace quintrel
