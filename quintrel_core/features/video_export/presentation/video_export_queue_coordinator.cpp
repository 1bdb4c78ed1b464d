/*
 * Runs queued video exports one after another and keeps the display list and the stored queue in
 * step with them. drive() takes the first unfinished entry and process() either prepares and hands
 * it to the native service or re-attaches it to an encode already running there. Entry changes go
 * out through replace(), while schedulePersist() writes the unfinished ones. m_alive is the shared
 * sign of life: coroutines and callbacks hold it weakly and stop once it has expired. The restore
 * at startup must finish before anything is saved or any native job is judged ownerless.
 */
#include "quintrel_core/features/video_export/presentation/video_export_queue_coordinator.h"

#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/features/video_export/domain/session_video_export_service.h"
#include "quintrel_core/features/video_export/presentation/progress_throttle.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/time_limit.h"

#include <QtCore/QDateTime>

#include <atomic>
#include <cmath>

namespace quintrel {

namespace {

AppLogger &queueLog()
{
    return AppLog::of("video_export_queue");
}

QString queueFailureText(const std::exception_ptr &error)
{
    return logbridge::failureTypeName(error) + QStringLiteral(": ") + logbridge::failureText(error);
}

std::optional<QString> queueFailureCodeFor(const std::exception_ptr &error)
{
    // Both kinds of full-disk failure share one code, so the display can treat them alike; other
    // failures carry only their message.
    if (isSessionVideoExportStorageFull(error) || isInsufficientVideoImportStorageFailure(error))
        return QString::fromLatin1(kVideoExportStorageFullCode);
    return std::nullopt;
}

QString queueLaunchPrefix(const Clock &clock)
{
    // The static is set by the first call and ignores the clock afterwards, so the ids of one
    // launch share a prefix. Entries restored from an earlier launch carry another, which keeps a
    // counter starting again at 1 from repeating their ids.
    static const QString prefix = QStringLiteral("export-") + QString::number(clock.nowUtcUs());
    return prefix;
}

// Shared by the whole process like the prefix; a counter per coordinator would let two of them
// issue the same id.
std::atomic<qint64> g_videoExportQueueCounter{0};

} // namespace

VideoExportQueueCoordinator::VideoExportQueueCoordinator(Collaborators c)
    : m_chaseFrames(c.chaseFrames), m_hydrator(c.hydrator), m_preparer(c.preparer), m_store(c.queueStore),
      m_cleanupGuard(c.cleanupGuard), m_service(c.service), m_clock(c.clock), m_timers(c.timers)
{
    m_nativeSubscription = m_service.watchVideoExportJobs([this](const SessionVideoExportJobList &jobs) {
        m_nativeJobs = jobs;
        // The promise is fulfilled once, by the first list, even an empty one: it means the
        // service has answered, not that it has jobs. The reaper and the re-attach step both wait
        // for it.
        if (!m_nativeSeeded) {
            m_nativeSeeded = true;
            m_nativeSeed->setValue();
        }
        emitDisplay();
    });
    m_rehydrating = true; // no persist may run before the restore has read the file
    // A shared future, because the reaper and the completion handler below both wait for this one
    // restore.
    m_rehydration = SharedFuture<>::fromTask(rehydrate());
    auto reaping = reapOrphanNativeJobsAfterStartup();
    Q_UNUSED(reaping);
    // The provider captures this object, which is why the destructor has to take it back.
    m_chaseFrames.setActiveSessionProvider([this] { return activeSessionIds(); });
    std::weak_ptr<bool> alive = m_alive;
    // Idle frames are released only after the restore; before it, the sessions of stored exports
    // are missing from activeSessionIds() and would look unused.
    m_rehydration.onComplete([this, alive] {
        if (!alive.lock())
            return;
        auto release = m_chaseFrames.releaseIdle();
        Q_UNUSED(release);
    });
}

VideoExportQueueCoordinator::~VideoExportQueueCoordinator()
{
    // Must expire before the stop below ends any wait, so that a step resumed by it finds its
    // owner gone and touches no member.
    m_alive.reset();
    m_quitStop.cancel();
    m_chaseFrames.setActiveSessionProvider({});
}

QString VideoExportQueueCoordinator::nextId() const
{
    return queueLaunchPrefix(m_clock) + QLatin1Char('-') + QString::number(++g_videoExportQueueCounter);
}

bool VideoExportQueueCoordinator::hasActiveWork() const
{
    for (const auto &entry : m_entries) {
        if (!isTerminal(entry.phase))
            return true;
    }
    return false;
}

QSet<QString> VideoExportQueueCoordinator::activeSessionIds() const
{
    QSet<QString> ids;
    for (const auto &entry : m_entries) {
        if (!isTerminal(entry.phase))
            ids.insert(entry.descriptor.metadata.sessionId);
    }
    return ids;
}

// The pointer leads into m_entries and goes stale when the list is appended to, replaced or
// trimmed. Callers copy what they need before they suspend or change the list.
const VideoExportQueueEntry *VideoExportQueueCoordinator::entryById(const QString &entryId) const
{
    for (const auto &entry : m_entries) {
        if (entry.id == entryId)
            return &entry;
    }
    return nullptr;
}

// Both ids are accepted because displayJobs() shows a native job under its own id until an entry
// owns it, and under the entry's id from then on.
const VideoExportQueueEntry *VideoExportQueueCoordinator::entryForDisplayJobId(const QString &id) const
{
    for (const auto &entry : m_entries) {
        if (entry.id == id || entry.nativeJobId == id)
            return &entry;
    }
    return nullptr;
}

void VideoExportQueueCoordinator::notify()
{
    // Steps still running after dispose() may go on changing entries, but the notifier must no
    // longer be used.
    if (!m_disposed)
        notifyListeners();
}

void VideoExportQueueCoordinator::emitDisplay()
{
    if (m_display)
        m_display->publish(displayJobs());
}

Subscription VideoExportQueueCoordinator::watchDisplayJobs(std::function<void(const SessionVideoExportJobList &)> listener)
{
    if (!m_display)
        return {};
    // The current list is delivered first, so a new listener need not wait for a change. The call
    // must also come before the move below, which gives the listener away.
    listener(displayJobs());
    return m_display->subscribe(std::move(listener));
}

// Applies changes to one entry and publishes them. An id that is no longer in the list is ignored,
// so late progress for a cleared entry does no harm.
void VideoExportQueueCoordinator::replace(const QString &entryId, VideoExportQueueEntry::Changes changes)
{
    for (auto &entry : m_entries) {
        if (entry.id == entryId) {
            entry = entry.copyWith(std::move(changes));
            // Listeners may change m_entries, so the loop must not go on after this; the return
            // below ends it.
            notify();
            emitDisplay();
            return;
        }
    }
}

// A QCoro task starts at once and runs on after its handle is dropped, so the caller gets control
// back at the first suspension.
void VideoExportQueueCoordinator::startDrive()
{
    auto driving = drive();
    Q_UNUSED(driving);
}

bool VideoExportQueueCoordinator::refusedAfterDispose(const char *operation) const
{
    if (!m_disposed)
        return false;
    queueLog().warning(QStringLiteral("Refused a queue operation after disposal"), {{"operation", operation}});
    return true;
}

// Returns whether a pause was actually lifted, and publishes only then.
bool VideoExportQueueCoordinator::unpause(const QString &message)
{
    if (!m_paused)
        return false;
    m_paused = false;
    queueLog().info(message);
    notify();
    emitDisplay();
    return true;
}

void VideoExportQueueCoordinator::releasePauseIfIdle()
{
    // While the restore runs, stored exports are not in the list yet, so an empty queue does not
    // prove that the pause holds nothing.
    if (!hasActiveWork() && !m_rehydrating)
        unpause(QStringLiteral("Export queue pause released; the work it held is gone"));
}

// Captures the whole unfinished queue now and writes it later in the order of the calls, so the
// last state asked for is the one that stays. Finished entries are left out and therefore do not
// return after a relaunch.
void VideoExportQueueCoordinator::schedulePersist()
{
    // After the stop for quitting, nothing may line up behind the last save that stopForQuit()
    // waits for.
    if (m_rehydrating || m_stoppedForQuit)
        return;
    QList<Json> records;
    for (const auto &entry : m_entries) {
        if (isTerminal(entry.phase))
            continue;
        VideoExportQueueRecord record{entry.id, entry.phase, entry.nativeJobId, entry.descriptor};
        records.append(record.toJson());
    }
    VideoExportQueueStore &store = m_store;
    // The chain runs the save on a later turn; by then the store may be gone with its owner.
    std::weak_ptr<bool> alive = m_alive;
    auto save = m_persistChain.run([&store, alive, records = std::move(records)]() -> QCoro::Task<> {
        if (!alive.lock())
            co_return;
        try {
            co_await store.save(records);
        } catch (...) {
            // the store logs its own failures; the next save writes the whole queue again
        }
    });
    Q_UNUSED(save);
}

QCoro::Task<> VideoExportQueueCoordinator::rehydrate()
{
    std::weak_ptr<bool> alive = m_alive;
    m_rehydrating = true;
    // The flag is lowered first because releasePauseIfIdle() and schedulePersist() both do nothing
    // while it is up.
    const auto finish = [this](bool drive) {
        m_rehydrating = false;
        releasePauseIfIdle();
        schedulePersist();
        if (drive)
            startDrive();
    };
    QList<Json> raw;
    try {
        raw = co_await m_store.load();
    } catch (...) {
        if (!alive.lock())
            co_return;
        queueLog().warning(QStringLiteral("Failed to read persisted export queue"),
                           {{"error", queueFailureText(std::current_exception())}});
        // No drive is needed here: an export enqueued during the load has already started the loop
        // itself.
        finish(false);
        co_return;
    }
    if (!alive.lock())
        co_return;
    QList<VideoExportQueueEntry> restored;
    QSet<QString> seen;
    // Exports enqueued while the file was being read are already listed, and their ids must not
    // come back a second time. Among the records themselves the first one with an id wins.
    for (const auto &entry : m_entries)
        seen.insert(entry.id);
    bool skippedRecords = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        VideoExportQueueRecord record;
        try {
            record = VideoExportQueueRecord::fromJson(raw[i]);
        } catch (...) {
            // one bad record costs only itself; the others still come back
            queueLog().warning(QStringLiteral("Failed to read persisted export queue"),
                               {{"error", queueFailureText(std::current_exception())}, {"record", qint64(i)}});
            skippedRecords = true;
            continue;
        }
        if (seen.contains(record.id))
            continue;
        seen.insert(record.id);
        VideoExportQueueEntry entry;
        entry.id = record.id;
        entry.descriptor = record.descriptor;
        // Only an encode can be picked up where it was, through its native job. Any other phase
        // starts over as a fresh entry, and since no request is stored, the hydrator rebuilds it
        // from the descriptor.
        if (record.phase == VideoExportQueuePhase::encoding) {
            entry.phase = VideoExportQueuePhase::encoding;
            entry.nativeJobId = record.nativeJobId;
        }
        restored.append(std::move(entry));
    }
    if (skippedRecords) {
        // the save after the restore drops what could not be read
        co_await m_store.keepUnreadableCopy();
        if (!alive.lock())
            co_return;
    }
    if (restored.isEmpty()) {
        finish(false);
        co_return;
    }
    // Restored exports go in front, so they run before newer ones: stored A and B with a new C
    // give A, B, C. The assignment makes earlier pointers into the list stale.
    m_entries = restored + m_entries;
    queueLog().info(QStringLiteral("Restored persisted exports after relaunch"), {{"count", qint64(restored.size())}});
    notify();
    emitDisplay();
    // If a new export already set the loop going, this start does nothing; that loop scans from
    // the front on its next turn and finds the restored entries.
    finish(true);
}

QCoro::Task<> VideoExportQueueCoordinator::reapOrphanNativeJobsAfterStartup()
{
    std::weak_ptr<bool> alive = m_alive;
    auto seed = m_nativeSeed->future();
    // Two waits are needed: the first list shows which jobs exist, and the restore below shows
    // which of them an entry owns. Without the second, the jobs of restored exports would look
    // ownerless.
    co_await seed;
    if (!alive.lock())
        co_return;
    try {
        auto restore = m_rehydration;
        co_await restore;
    } catch (...) {
        // a failed restore leaves the queue as it is; stale jobs are still stale
    }
    if (!alive.lock())
        co_return;
    QSet<QString> owned;
    for (const auto &entry : m_entries) {
        if (entry.nativeJobId)
            owned.insert(*entry.nativeJobId);
    }
    const qint64 nowMs = m_clock.nowUtcMs();
    // Collected before the first cancel, because the suspensions in the next loop let a new list
    // replace m_nativeJobs.
    QList<SessionVideoExportJobSnapshot> candidates;
    for (const auto &job : m_nativeJobs) {
        if (job.isTerminal() || owned.contains(job.id))
            continue;
        // The creation time is preferred to the start time. A job with neither has no known age
        // and is left alone.
        const std::optional<QDateTime> since = job.createdAt ? job.createdAt : job.startedAt;
        if (!since)
            continue;
        const qint64 ageMs = nowMs - since->toMSecsSinceEpoch();
        if (ageMs > kOrphanAgeMs)
            candidates.append(job);
    }
    for (const auto &job : candidates) {
        const qint64 ageMs = nowMs - (job.createdAt ? job.createdAt : job.startedAt)->toMSecsSinceEpoch();
        // The age is logged in whole hours, rounded down: 5,400,000 ms, or an hour and a half, is
        // logged as 1.
        queueLog().warning(QStringLiteral("Reaped a stale ownerless native export restored from a previous run."),
                           {{"job", job.id},
                            {"state", sessionVideoExportJobStateName(job.state)},
                            {"age_hours", ageMs / 3'600'000}});
        // Caught for each job, so one that cannot be cancelled or cleared does not keep the rest
        // from being reaped.
        try {
            co_await m_service.cancelVideoExportJob(job.id);
            co_await m_service.clearVideoExportJob(job.id);
        } catch (...) {
            logbridge::recordNonFatal(std::current_exception(), QStringLiteral("orphan_native_job_reap_failed"),
                                      QStringLiteral("video_export_queue"));
        }
        if (!alive.lock())
            co_return;
    }
}

QCoro::Task<> VideoExportQueueCoordinator::drive()
{
    // One loop at a time keeps the exports strictly in sequence, so startDrive() may be called
    // freely.
    if (m_driving || m_disposed)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    m_driving = true;
    std::exception_ptr escaped;
    try {
        // A pause does not interrupt the entry in hand; it keeps the next one from starting until
        // resume() calls startDrive() again.
        while (!m_paused && !m_disposed) {
            QString next;
            // Searched afresh on every turn, since entries may be added, cancelled or restored
            // during a suspension. A requeued entry keeps its place and is therefore found again
            // at once.
            for (const auto &entry : m_entries) {
                if (!isTerminal(entry.phase)) {
                    next = entry.id;
                    break;
                }
            }
            if (next.isEmpty())
                break;
            co_await process(next);
            if (!alive.lock())
                co_return;
            co_await m_chaseFrames.releaseIdle();
            if (!alive.lock())
                co_return;
        }
    } catch (...) {
        // Held back until m_driving is lowered; rethrown from here, it would leave the flag up and
        // no later start could run the loop.
        escaped = std::current_exception();
    }
    if (!alive.lock())
        co_return;
    m_driving = false;
    releasePauseIfIdle();
    if (escaped)
        std::rethrow_exception(escaped);
}

// Takes one entry through its whole run and turns what escapes from preparation into an end phase,
// so that one failed export does not stop the loop.
QCoro::Task<> VideoExportQueueCoordinator::process(QString entryId)
{
    std::weak_ptr<bool> alive = m_alive;
    const VideoExportQueueEntry *entry = entryById(entryId);
    if (!entry)
        co_return;
    if (entry->phase == VideoExportQueuePhase::encoding && entry->nativeJobId) {
        // Which passes ran before the relaunch is not stored, so the descriptor's map flag stands
        // in for it. That keeps the overlay's share of the progress bar for a re-attached encode.
        if (entry->descriptor.hasMapOverlay)
            m_mapPassIds.insert(entryId);
        co_await reattachToNativeJob(entryId, *entry->nativeJobId);
        co_return;
    }
    try {
        co_await processPrepared(entryId);
    } catch (const VideoExportPreparationCancelled &) {
        if (!alive.lock())
            co_return;
        replace(entryId, {.phase = VideoExportQueuePhase::cancelled});
        queueLog().info(QStringLiteral("Export cancelled during preparation"), {{"entry", entryId}});
    } catch (...) {
        if (!alive.lock())
            co_return;
        const std::exception_ptr error = std::current_exception();
        // A step stopped by the user's cancel (the frozen sound mix says so in its own words)
        // ends the export cancelled, not failed.
        if (m_cancelledInPreparation.contains(entryId)) {
            replace(entryId, {.phase = VideoExportQueuePhase::cancelled});
            queueLog().info(QStringLiteral("Export cancelled during preparation"),
                {{"entry", entryId}, {"stoppedStep", queueFailureText(error)}});
            m_cancelledInPreparation.remove(entryId);
            // This branch returns early and so has to save for itself; otherwise the cancelled
            // export would still be in the stored queue.
            schedulePersist();
            co_return;
        }
        replace(entryId, {.phase = VideoExportQueuePhase::failed,
                          .errorMessage = logbridge::failureText(error),
                          .errorCode = queueFailureCodeFor(error)});
        queueLog().error(QStringLiteral("Export failed; continuing with the rest of the queue"),
                         {{"entry", entryId}, {"error", queueFailureText(error)}});
    }
    if (!alive.lock())
        co_return;
    m_cancelledInPreparation.remove(entryId);
    schedulePersist();
}

QCoro::Task<> VideoExportQueueCoordinator::processPrepared(QString entryId)
{
    std::weak_ptr<bool> alive = m_alive;
    SessionVideoExportProgress preparing;
    // Set before the first suspension, so a cancel() during preparation finds this phase and
    // leaves its request in m_cancelledInPreparation.
    replace(entryId, {.phase = VideoExportQueuePhase::generatingMap, .progress = preparing});
    schedulePersist();

    std::optional<VideoExportPrepareRequest> request;
    VideoExportRequestDescriptor descriptor;
    // Looked up again after the publishing above and copied, because the pointer would not survive
    // the waits that follow.
    if (const VideoExportQueueEntry *entry = entryById(entryId)) {
        request = entry->request;
        descriptor = entry->descriptor;
    } else {
        co_return;
    }
    // Absent for restored entries and for those enqueued while other work was active; both kept
    // only their descriptor.
    if (!request) {
        request = co_await m_hydrator.hydrate(descriptor);
        if (!alive.lock())
            co_return;
    }
    // The exception reaches process(), which marks the entry failed and lets the loop go on.
    if (!request)
        throw std::runtime_error("export could not be rebuilt from persisted state");

    auto throttle = std::make_shared<ProgressThrottle>(
        m_timers, kProgressWindowMs,
        [this, alive, entryId](const SessionVideoExportProgress &progress) {
            if (alive.lock())
                replace(entryId, {.progress = progress});
        });
    // Handed to the preparer so it can ask during its work; it reads the set that cancel() fills.
    std::function<bool()> isCancelled = [this, alive, entryId] {
        return alive.lock() && m_cancelledInPreparation.contains(entryId);
    };
    std::function<void(const SessionVideoExportProgress &)> onPrepareProgress =
        [this, alive, entryId, throttle](const SessionVideoExportProgress &progress) {
            if (!alive.lock())
                return;
            // Noted ahead of the throttle, which may drop this very report in favour of a later
            // one; the overlay pass would then go unnoticed.
            notePrepareProgress(entryId, progress);
            throttle->add(progress);
        };
    std::shared_ptr<const SessionVideoExportSpec> spec;
    try {
        spec = co_await m_preparer.prepare(*request, std::move(isCancelled), std::move(onPrepareProgress));
    } catch (...) {
        throttle->close();
        throw;
    }
    // Closed before the hand-over, so a parked preparation report cannot fire later and overwrite
    // the progress of the encode.
    throttle->close();
    if (!alive.lock())
        co_return;
    // Catches a cancel that came too late for the preparer to act on, before a native job is
    // created for it.
    if (m_cancelledInPreparation.contains(entryId))
        throw VideoExportPreparationCancelled();

    SessionVideoExportJobRequest jobRequest{spec, descriptor.destination, descriptor.metadata};
    std::function<void(const SessionVideoExportProgress &)> onRenderProgress =
        [this, alive, entryId](const SessionVideoExportProgress &progress) {
            if (alive.lock())
                replace(entryId, {.progress = progress});
        };
    const SessionVideoExportJobSnapshot first =
        co_await m_service.enqueueVideoExportJob(std::move(jobRequest), std::move(onRenderProgress));
    if (!alive.lock())
        co_return;
    VideoExportQueueEntry::Changes handedOver;
    handedOver.phase = VideoExportQueuePhase::encoding;
    handedOver.progress = first.progress;
    handedOver.nativeJobId = first.id;
    replace(entryId, std::move(handedOver));
    schedulePersist();
    // The pause may have been asked before this job existed, when pausing the service's jobs could
    // not reach it.
    if (m_paused)
        co_await m_service.pauseVideoExportJob(first.id);
    if (!alive.lock())
        co_return;
    std::optional<SessionVideoExportJobSnapshot> terminal = first;
    // The first snapshot may already be final, and then there is nothing to wait for.
    if (!first.isTerminal())
        terminal = co_await awaitNativeTerminal(entryId, first.id);
    if (!alive.lock())
        co_return;
    // No snapshot means the job disappeared from the service's list without an end state. The
    // entry starts over, and the loop picks it up again on its next turn.
    if (!terminal) {
        queueLog().info(QStringLiteral("Native encode vanished; re-rendering"), {{"entry", entryId}});
        requeue(entryId);
    } else {
        applyTerminal(entryId, *terminal);
    }
}

void VideoExportQueueCoordinator::notePrepareProgress(const QString &entryId, const SessionVideoExportProgress &progress)
{
    // Only an unfinished report proves that an overlay pass is really under way. A lone report of
    // 1.0 leaves the id out, so the rendering gets the whole bar. NaN counts as unfinished.
    if (progress.phase == SessionVideoExportProgressPhase::generatingOverlay && progress.fraction
        && (*progress.fraction < 1.0 || std::isnan(*progress.fraction)))
        m_mapPassIds.insert(entryId);
}

QCoro::Task<std::optional<SessionVideoExportJobSnapshot>>
VideoExportQueueCoordinator::awaitNativeTerminal(QString entryId, QString jobId)
{
    // Follows one native job through the service's lists, copying its progress to the entry, and
    // answers with its final snapshot or with none if it vanished.
    std::weak_ptr<bool> alive = m_alive;
    auto answer = std::make_shared<SharedPromise<std::optional<SessionVideoExportJobSnapshot>>>();
    auto seen = std::make_shared<bool>(false);
    Subscription subscription = m_service.watchVideoExportJobs(
        [this, alive, answer, seen, entryId, jobId](const SessionVideoExportJobList &jobs) {
            // The promise takes one answer; lists that arrive after it are ignored.
            if (answer->isReady() || !alive.lock())
                return;
            for (const auto &job : jobs) {
                if (job.id != jobId)
                    continue;
                *seen = true;
                VideoExportQueueEntry::Changes changes{.nativeJobId = jobId};
                changes.progress = job.progress;
                replace(entryId, std::move(changes));
                if (job.isTerminal())
                    answer->setValue(job);
                return;
            }
            // A list without the job counts as its disappearance only once the job has been seen.
            // Before that, the service may simply not have listed it yet.
            if (*seen)
                answer->setValue(std::nullopt);
        });
    // the quit's stop ends the wait; its caller finds its owner gone
    const Subscription quit = m_quitStop.token().onCancel([answer] { answer->setValue(std::nullopt); });
    auto result = answer->future();
    std::optional<SessionVideoExportJobSnapshot> terminal = co_await result;
    subscription.cancel();
    co_return terminal;
}

QCoro::Task<> VideoExportQueueCoordinator::waitForNativeSeed()
{
    if (m_nativeSeeded)
        co_return;
    // Only the time limit is absorbed here; any other failure goes on to reattachToNativeJob(),
    // which fails the entry.
    try {
        co_await withTimeLimit(m_nativeSeed->future(), kNativeSeedWaitMs, m_timers);
    } catch (const TimeoutError &) {
        // go on with what is known; a job that never shows is re-rendered
    }
}

QCoro::Task<> VideoExportQueueCoordinator::reattachToNativeJob(QString entryId, QString jobId)
{
    std::weak_ptr<bool> alive = m_alive;
    try {
        // Before the first list m_nativeJobs is empty, and an encode that is still running would
        // look lost and be rendered a second time.
        co_await waitForNativeSeed();
        if (!alive.lock())
            co_return;
        // A copy, because the next list from the service replaces m_nativeJobs as a whole.
        std::optional<SessionVideoExportJobSnapshot> found;
        for (const auto &job : m_nativeJobs) {
            if (job.id == jobId)
                found = job;
        }
        if (!found) {
            queueLog().info(QStringLiteral("Restored encode did not survive; re-rendering"),
                            {{"entry", entryId}, {"job", jobId}});
            // A restored entry has no request, so its second run goes through the hydrator.
            requeue(entryId);
        } else if (found->isTerminal()) {
            applyTerminal(entryId, *found);
        } else {
            const std::optional<SessionVideoExportJobSnapshot> terminal = co_await awaitNativeTerminal(entryId, jobId);
            if (!alive.lock())
                co_return;
            if (!terminal) {
                queueLog().info(QStringLiteral("Restored encode vanished mid-encode; re-rendering"),
                                {{"entry", entryId}, {"job", jobId}});
                requeue(entryId);
            } else {
                applyTerminal(entryId, *terminal);
            }
        }
    } catch (...) {
        if (!alive.lock())
            co_return;
        const std::exception_ptr error = std::current_exception();
        replace(entryId, {.phase = VideoExportQueuePhase::failed,
                          .errorMessage = logbridge::failureText(error),
                          .errorCode = queueFailureCodeFor(error)});
        queueLog().error(QStringLiteral("Restored export failed to re-attach to its encode"),
                         {{"entry", entryId}, {"error", queueFailureText(error)}});
    }
    // Reached by every outcome above: a requeued entry is stored without its old job id, and a
    // finished one drops out of the file.
    schedulePersist();
}

void VideoExportQueueCoordinator::applyTerminal(const QString &entryId, const SessionVideoExportJobSnapshot &snapshot)
{
    VideoExportQueueEntry::Changes changes;
    // Whatever is neither completed nor cancelled becomes failed, so this must be given a terminal
    // snapshot; a running one would end its entry.
    changes.phase = snapshot.state == SessionVideoExportJobState::completed   ? VideoExportQueuePhase::completed
                    : snapshot.state == SessionVideoExportJobState::cancelled ? VideoExportQueuePhase::cancelled
                                                                              : VideoExportQueuePhase::failed;
    changes.exported = snapshot.result;
    changes.progress = snapshot.progress;
    // a full disk stays visible once the service job is cleared
    if (snapshot.errorCode == QLatin1String(kVideoExportStorageFullCode))
        changes.errorCode = snapshot.errorCode;
    replace(entryId, std::move(changes));
    Json fields{{"entry", entryId}, {"state", sessionVideoExportJobStateName(snapshot.state)}};
    // Every code is logged, although the entry itself keeps only the one for full storage.
    if (snapshot.errorCode)
        fields["error"] = *snapshot.errorCode;
    queueLog().info(QStringLiteral("Export finished"), fields);
}

void VideoExportQueueCoordinator::requeue(const QString &entryId)
{
    for (auto &entry : m_entries) {
        if (entry.id != entryId)
            continue;
        // A fresh entry drops the phase, native job, progress and errors of the lost run. The id
        // and position stay, so viewers see the same export begin again, and a request still held
        // saves rebuilding it.
        VideoExportQueueEntry fresh;
        fresh.id = entry.id;
        fresh.descriptor = entry.descriptor;
        fresh.request = entry.request;
        entry = std::move(fresh);
        notify();
        emitDisplay();
        return;
    }
}

std::optional<SessionVideoExportProgress>
VideoExportQueueCoordinator::unifiedProgress(const VideoExportQueueEntry &entry,
                                             const std::optional<SessionVideoExportProgress> &progress) const
{
    if (!progress || !progress->fraction)
        return progress;
    // An export with an overlay pass gives it the first fifth of the bar. Overlay at 0.5 shows 0.2
    // * 0.5 = 0.1, and rendering at 0.5 shows 0.2 + 0.8 * 0.5 = 0.6. Without such a pass rendering
    // keeps its own fraction, and an overlay report shows 0 instead of a bar that fills and falls
    // back.
    const double m = m_mapPassIds.contains(entry.id) ? 0.2 : 0.0;
    const double fraction = *progress->fraction;
    double unified = fraction;
    switch (progress->phase) {
    case SessionVideoExportProgressPhase::generatingOverlay:
        unified = m * fraction;
        break;
    case SessionVideoExportProgressPhase::rendering:
    case SessionVideoExportProgressPhase::concatenating:
    case SessionVideoExportProgressPhase::savingToPhotos:
        unified = m + (1.0 - m) * fraction;
        break;
    case SessionVideoExportProgressPhase::preparing:
    case SessionVideoExportProgressPhase::paused:
        break;
    }
    if (unified == fraction)
        return progress;
    SessionVideoExportProgress copy = *progress;
    copy.fraction = unified;
    return copy;
}

SessionVideoExportJobSnapshot VideoExportQueueCoordinator::displaySnapshotFor(const VideoExportQueueEntry &entry) const
{
    // The service's own snapshot is preferred while it lists the job, but it is shown under the
    // entry's id, so viewers can follow one id from queueing to the end. If the job is not listed,
    // the snapshot is built from the entry below.
    if (entry.nativeJobId) {
        for (const auto &job : m_nativeJobs) {
            if (job.id != *entry.nativeJobId)
                continue;
            SessionVideoExportJobSnapshot shown = job;
            shown.id = entry.id;
            shown.progress = unifiedProgress(entry, job.progress);
            return shown;
        }
    }
    SessionVideoExportJobSnapshot shown;
    shown.id = entry.id;
    shown.destination = entry.descriptor.destination;
    shown.metadata = entry.descriptor.metadata;
    switch (entry.phase) {
    case VideoExportQueuePhase::completed: shown.state = SessionVideoExportJobState::completed; break;
    case VideoExportQueuePhase::failed: shown.state = SessionVideoExportJobState::failed; break;
    case VideoExportQueuePhase::cancelled: shown.state = SessionVideoExportJobState::cancelled; break;
    case VideoExportQueuePhase::queued:
        // A paused queue shows its waiting and its running entries alike as paused.
        shown.state = m_paused ? SessionVideoExportJobState::paused : SessionVideoExportJobState::queued;
        break;
    case VideoExportQueuePhase::generatingMap:
    case VideoExportQueuePhase::encoding:
        shown.state = m_paused ? SessionVideoExportJobState::paused : SessionVideoExportJobState::running;
        break;
    }
    // Marks a snapshot made from the entry alone, with no listed native job behind it.
    shown.queueOnly = true;
    shown.progress = unifiedProgress(entry, entry.progress);
    shown.result = entry.exported;
    shown.errorCode = entry.errorCode;
    shown.errorMessage = entry.errorMessage;
    return shown;
}

SessionVideoExportJobList VideoExportQueueCoordinator::displayJobs() const
{
    SessionVideoExportJobList jobs;
    QSet<QString> owned;
    for (const auto &entry : m_entries) {
        jobs.append(displaySnapshotFor(entry));
        if (entry.nativeJobId)
            owned.insert(*entry.nativeJobId);
    }
    // Native jobs without an entry follow the queue under their own ids. Owned ones are skipped,
    // as their entry has already shown them.
    for (const auto &job : m_nativeJobs) {
        if (!owned.contains(job.id))
            jobs.append(job);
    }
    return jobs;
}

QString VideoExportQueueCoordinator::enqueue(VideoExportPrepareRequest request)
{
    if (refusedAfterDispose("enqueue"))
        return {};
    for (const auto &entry : m_entries) {
        // Asking again for a target still in progress returns the existing id. A finished entry
        // does not count, so the same export can be made anew.
        if (!isTerminal(entry.phase) && rendersSameTarget(entry.descriptor.metadata, request.metadata)) {
            queueLog().info(QStringLiteral("Export already queued; not duplicating"),
                            {{"entry", entry.id}, {"session", request.metadata.sessionId}});
            return entry.id;
        }
    }
    // A composite draws on several sessions, so a cleanup running on any of them refuses the
    // export.
    QStringList keys{request.session.localKey.value_or(request.metadata.sessionId)};
    keys << request.contributingSessionKeys;
    for (const QString &key : keys) {
        if (!m_cleanupGuard.isCleanupActive(key))
            continue;
        // The refusal is kept as a failed entry so that it can be seen. Being terminal, it is
        // skipped by the loop and left out of the stored queue.
        VideoExportQueueEntry refused;
        refused.id = nextId();
        refused.descriptor = VideoExportRequestDescriptor::of(request);
        refused.phase = VideoExportQueuePhase::failed;
        refused.errorMessage = request.text.failedSubtitle;
        m_entries.append(refused);
        queueLog().warning(QStringLiteral("Export rejected while session video cleanup is active"), {{"session", key}});
        notify();
        emitDisplay();
        schedulePersist();
        return refused.id;
    }
    // Has to run before the new entry is added: a pause left from finished work is lifted, while
    // afterwards the entry itself would count as work and keep it.
    releasePauseIfIdle();

    QSet<QString> held;
    for (const auto &entry : m_entries) {
        if (entry.nativeJobId)
            held.insert(*entry.nativeJobId);
    }
    std::optional<QString> adopted;
    for (const auto &job : m_nativeJobs) {
        // An unfinished native job for the same target that no entry holds is taken over instead
        // of being rendered twice. process() then re-attaches to it.
        if (!job.isTerminal() && !held.contains(job.id) && rendersSameTarget(job.metadata, request.metadata)) {
            adopted = job.id;
            break;
        }
    }
    VideoExportQueueEntry entry;
    entry.id = nextId();
    entry.descriptor = VideoExportRequestDescriptor::of(request);
    if (adopted) {
        entry.phase = VideoExportQueuePhase::encoding;
        entry.nativeJobId = adopted;
        m_entries.append(entry);
        queueLog().info(QStringLiteral("Adopted an existing native export for this target"),
                        {{"entry", entry.id}, {"job", *adopted}, {"session", request.metadata.sessionId}});
    } else {
        // Asked before the append, or the new entry would count itself. Only an export that finds
        // the queue idle keeps its full request; the others hold just the descriptor and are
        // rebuilt when their turn comes.
        const bool busy = hasActiveWork();
        if (!busy)
            entry.request = std::move(request);
        m_entries.append(entry);
        qint64 pending = 0;
        for (const auto &e : m_entries)
            pending += isTerminal(e.phase) ? 0 : 1;
        // The session is read from the descriptor because the request may have been moved into the
        // entry.
        queueLog().info(QStringLiteral("Export enqueued"), {{"entry", entry.id},
                                                            {"session", entry.descriptor.metadata.sessionId},
                                                            {"pending", pending},
                                                            {"descriptorOnly", busy}});
    }
    notify();
    emitDisplay();
    schedulePersist();
    // The loop may run up to its first suspension within this call, so the stored entry can
    // already be in a later phase; the local copy still has the right id.
    startDrive();
    return entry.id;
}

QCoro::Task<> VideoExportQueueCoordinator::cancel(QString entryId)
{
    if (refusedAfterDispose("cancel"))
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    const VideoExportQueueEntry *entry = entryById(entryId);
    if (!entry || isTerminal(entry->phase))
        co_return;
    switch (entry->phase) {
    case VideoExportQueuePhase::queued:
        // Nothing has started for a waiting entry, so it can be ended on the spot.
        replace(entryId, {.phase = VideoExportQueuePhase::cancelled});
        break;
    case VideoExportQueuePhase::generatingMap:
        // The phase is not touched here: the running preparation notices the request, stops, and
        // process() then marks the entry cancelled.
        m_cancelledInPreparation.insert(entryId);
        queueLog().info(QStringLiteral("Export cancel requested during preparation"), {{"entry", entryId}});
        break;
    case VideoExportQueuePhase::encoding:
        if (entry->nativeJobId) {
            // Copied because the entry may move or vanish during the wait. The cancelled phase is
            // not set here either; it arrives with the service's next list, through
            // awaitNativeTerminal().
            const QString jobId = *entry->nativeJobId;
            co_await m_service.cancelVideoExportJob(jobId);
            if (!alive.lock())
                co_return;
        }
        break;
    default:
        break;
    }
    // Cancelling the last unfinished entry leaves the pause with nothing to hold.
    releasePauseIfIdle();
    schedulePersist();
}

QCoro::Task<> VideoExportQueueCoordinator::cancelByDisplayJobId(QString displayJobId)
{
    if (const VideoExportQueueEntry *entry = entryForDisplayJobId(displayJobId)) {
        // The pointer is given up for a copy of the id, since cancel() changes the list.
        const QString entryId = entry->id;
        co_await cancel(entryId);
        co_return;
    }
    // A native job without an entry is known only to the service, so the cancel goes straight
    // there.
    co_await m_service.cancelVideoExportJob(displayJobId);
}

QCoro::Task<> VideoExportQueueCoordinator::pause()
{
    if (refusedAfterDispose("pause"))
        co_return;
    if (!m_paused) {
        // The restore counts as work, because it may still bring back exports that the pause has
        // to hold.
        if (hasActiveWork() || m_rehydrating) {
            m_paused = true;
            queueLog().info(QStringLiteral("Export queue paused"));
            notify();
            emitDisplay();
        } else {
            queueLog().debug(QStringLiteral("Export queue idle; nothing to hold paused"));
        }
    }
    // Runs even when the queue is idle or already paused, so native jobs without an entry are held
    // as well.
    co_await SessionVideoExportServicePausing::pauseAllVideoExports(m_service);
}

QCoro::Task<> VideoExportQueueCoordinator::resume()
{
    if (refusedAfterDispose("resume"))
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    unpause();
    co_await resumeNextPausedNativeJob();
    if (!alive.lock())
        co_return;
    // Needed when the pause ended the loop between two entries. A loop still waiting for its
    // encode is running, and this start leaves it alone.
    startDrive();
}

// Resumes at most one native job per call and answers whether there was one. Jobs owned by
// unfinished entries come first, in queue order; a paused job that no entry holds is taken only
// when there is none.
QCoro::Task<bool> VideoExportQueueCoordinator::resumeNextPausedNativeJob()
{
    const SessionVideoExportJobList jobs = co_await m_service.listVideoExportJobs();
    QStringList paused;
    for (const auto &job : jobs) {
        if (job.state == SessionVideoExportJobState::paused)
            paused << job.id;
    }
    std::optional<QString> jobId;
    std::optional<QString> owner;
    for (const auto &entry : m_entries) {
        if (!isTerminal(entry.phase) && entry.nativeJobId && paused.contains(*entry.nativeJobId)) {
            jobId = entry.nativeJobId;
            owner = entry.id;
            break;
        }
    }
    if (!jobId) {
        // Finished entries count as holders too, so a job tied to one of them is not resumed as
        // ownerless.
        QSet<QString> held;
        for (const auto &entry : m_entries) {
            if (entry.nativeJobId)
                held.insert(*entry.nativeJobId);
        }
        for (const QString &id : paused) {
            if (!held.contains(id)) {
                jobId = id;
                break;
            }
        }
    }
    if (!jobId) {
        queueLog().debug(QStringLiteral("No paused native export to resume"));
        co_return false;
    }
    Json fields{{"job", *jobId}};
    if (owner)
        fields["entry"] = *owner;
    queueLog().info(QStringLiteral("Resuming a paused native export"), fields);
    co_await m_service.resumeVideoExportJob(*jobId);
    co_return true;
}

void VideoExportQueueCoordinator::clear(const QString &entryId)
{
    const auto before = m_entries.size();
    // The phase is part of the test, so an unfinished export cannot be removed this way; it has to
    // be cancelled first.
    m_entries.removeIf([&](const VideoExportQueueEntry &e) { return e.id == entryId && isTerminal(e.phase); });
    if (m_entries.size() == before)
        return;
    m_mapPassIds.remove(entryId);
    notify();
    emitDisplay();
}

QCoro::Task<> VideoExportQueueCoordinator::clearByDisplayJobId(QString displayJobId)
{
    std::weak_ptr<bool> alive = m_alive;
    const VideoExportQueueEntry *entry = entryForDisplayJobId(displayJobId);
    if (!entry) {
        co_await m_service.clearVideoExportJob(displayJobId);
    } else {
        // Both ids are copied because clear() may remove the entry they are read from.
        const QString entryId = entry->id;
        const std::optional<QString> jobId = entry->nativeJobId;
        clear(entryId);
        if (jobId)
            co_await m_service.clearVideoExportJob(*jobId);
    }
    if (!alive.lock())
        co_return;
    co_await m_chaseFrames.releaseIdle();
}

void VideoExportQueueCoordinator::dispose()
{
    if (m_disposed)
        return;
    // m_alive stays valid, so a step under way goes on and its changes can still be saved; the
    // loop ends before it takes another entry.
    m_disposed = true;
    // From here on m_nativeJobs no longer changes.
    m_nativeSubscription.cancel();
    m_display.reset();
    ChangeNotifier::dispose();
}

QCoro::Task<> VideoExportQueueCoordinator::stopForQuit()
{
    if (m_stoppedForQuit)
        co_return;
    // Raised before the wait below, so no further save can join the chain and only those already
    // asked for are waited for.
    m_stoppedForQuit = true;
    dispose();
    std::weak_ptr<bool> alive = m_alive;
    // queued behind the saves asked before the stop
    auto saved = m_persistChain.run([]() -> QCoro::Task<> { co_return; });
    co_await std::move(saved);
    if (!alive.lock())
        co_return;
    // every step of the queue reads this as its owner gone and ends where it resumes
    m_alive.reset();
    // Ends a wait for a native job with no snapshot. The reset has to come first: otherwise
    // processPrepared() would read that as a vanished encode and requeue it. The stored record
    // stays as it was, so the next launch can re-attach.
    m_quitStop.cancel();
}

// Offers the storage view three sources: the displayed jobs, the stored queue and the service's
// own list. The lambdas hold the coordinator, store and service by reference, so all three must
// outlive the loader.
std::unique_ptr<SessionStorageExportActivityLoader> videoExportQueueActivity(VideoExportQueueCoordinator &coordinator,
                                                                             VideoExportQueueStore &store,
                                                                             SessionVideoExportService &service,
                                                                             TimerService &timers)
{
    const auto storageJobOf = [](const SessionVideoExportJobSnapshot &job) {
        SessionStorageExportJob out;
        // Everything that is not at an end, including queued and paused jobs, counts as active.
        out.state = job.state == SessionVideoExportJobState::completed   ? SessionStorageExportJobState::completed
                    : job.state == SessionVideoExportJobState::failed    ? SessionStorageExportJobState::failed
                    : job.state == SessionVideoExportJobState::cancelled ? SessionStorageExportJobState::cancelled
                                                                         : SessionStorageExportJobState::active;
        out.sessionId = job.metadata.sessionId;
        return out;
    };
    SessionStorageExportActivityLoader::Sources sources;
    sources.currentJobs = [&coordinator, storageJobOf] {
        QList<SessionStorageExportJob> jobs;
        for (const auto &job : coordinator.displayJobs())
            jobs.append(storageJobOf(job));
        return jobs;
    };
    sources.queuedSessionIds = [&store]() -> QCoro::Task<QList<std::optional<QString>>> {
        // Unlike the restore, which skips a bad record, an unreadable one here fails the whole
        // source, so the list of sessions is never silently short.
        const QList<Json> records = co_await store.loadStrict();
        QList<std::optional<QString>> ids;
        for (const Json &raw : records)
            ids.append(VideoExportQueueRecord::fromJson(raw).descriptor.metadata.sessionId);
        co_return ids;
    };
    // The converter is captured by value, since it is a local that is gone by the time the loader
    // calls this.
    sources.persistedJobs = [&service, storageJobOf]() -> QCoro::Task<std::optional<QList<SessionStorageExportJob>>> {
        const SessionVideoExportJobList listed = co_await service.listVideoExportJobs();
        QList<SessionStorageExportJob> jobs;
        for (const auto &job : listed)
            jobs.append(storageJobOf(job));
        co_return jobs;
    };
    return std::make_unique<SessionStorageExportActivityLoader>(std::move(sources), timers);
}

} // namespace quintrel
