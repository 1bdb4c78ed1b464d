#pragma once

#include "quintrel_core/features/session_video/data/session_storage_export_activity_loader.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/video_export/domain/session_video_export_service.h"
#include "quintrel_core/features/video_export/domain/video_export_queue_entry.h"
#include "quintrel_core/features/video_export/domain/video_export_queue_ports.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/cancel_token.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/serial_queue.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <memory>

namespace quintrel {

// Runs the persisted export queue one entry at a time: restore, prepare, hand to the export
// service, follow its job to the end; merges entries and service jobs into display jobs.
class VideoExportQueueCoordinator final : public ChangeNotifier {
public:
    static constexpr qint64 kOrphanAgeMs = 86'400'000;
    static constexpr qint64 kProgressWindowMs = 200;
    static constexpr qint64 kNativeSeedWaitMs = 5'000;

    struct Collaborators {
        VideoExportChaseFrameStore &chaseFrames;
        VideoExportRequestHydrator &hydrator;
        VideoExportPreparer &preparer;
        VideoExportQueueStore &queueStore;
        const SessionVideoCleanupExportGuard &cleanupGuard;
        SessionVideoExportService &service;
        const Clock &clock;
        TimerService &timers;
    };

    explicit VideoExportQueueCoordinator(Collaborators collaborators);
    ~VideoExportQueueCoordinator() override;

    QList<VideoExportQueueEntry> entries() const { return m_entries; }
    bool hasActiveWork() const;
    SessionVideoExportJobList displayJobs() const;
    // The current display list at once, then every list published afterwards.
    [[nodiscard]] Subscription watchDisplayJobs(std::function<void(const SessionVideoExportJobList &)> listener);
    // Finished once the start-up restore has run.
    SharedFuture<> rehydration() const { return m_rehydration; }

    // The id of the entry standing for the request, or "" after dispose.
    QString enqueue(VideoExportPrepareRequest request);
    QCoro::Task<> cancel(QString entryId);
    QCoro::Task<> cancelByDisplayJobId(QString displayJobId);
    QCoro::Task<> pause();
    QCoro::Task<> resume();
    void clear(const QString &entryId);
    QCoro::Task<> clearByDisplayJobId(QString displayJobId);
    bool isPausedForTesting() const { return m_paused; }
    void dispose() override;
    // The quit's stop: the saved queue stays as it stands, for the next run to take up where
    // this one left off. Nothing is saved or started after it, and every step still waiting (for
    // a render's end, say) ends, so none is left parked on an event loop that no longer runs.
    // Completes once the saves asked before it are written; the service's renders are its own.
    QCoro::Task<> stopForQuit();

    // The sessions with unfinished entries, whose chase frames must stay.
    QSet<QString> activeSessionIds() const;

private:
    struct Alive;

    QCoro::Task<> rehydrate();
    QCoro::Task<> reapOrphanNativeJobsAfterStartup();
    QCoro::Task<> drive();
    QCoro::Task<> process(QString entryId);
    QCoro::Task<> processPrepared(QString entryId);
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> awaitNativeTerminal(QString entryId, QString jobId);
    QCoro::Task<> reattachToNativeJob(QString entryId, QString jobId);
    QCoro::Task<> waitForNativeSeed();
    QCoro::Task<bool> resumeNextPausedNativeJob();
    void applyTerminal(const QString &entryId, const SessionVideoExportJobSnapshot &snapshot);
    void requeue(const QString &entryId);
    void replace(const QString &entryId, VideoExportQueueEntry::Changes changes);
    const VideoExportQueueEntry *entryById(const QString &entryId) const;
    const VideoExportQueueEntry *entryForDisplayJobId(const QString &id) const;
    SessionVideoExportJobSnapshot displaySnapshotFor(const VideoExportQueueEntry &entry) const;
    std::optional<SessionVideoExportProgress> unifiedProgress(const VideoExportQueueEntry &entry,
                                                              const std::optional<SessionVideoExportProgress> &progress) const;
    void notePrepareProgress(const QString &entryId, const SessionVideoExportProgress &progress);
    void schedulePersist();
    bool unpause(const QString &message = QStringLiteral("Export queue resumed"));
    void releasePauseIfIdle();
    bool refusedAfterDispose(const char *operation) const;
    void emitDisplay();
    void notify();
    void startDrive();
    QString nextId() const;

    VideoExportChaseFrameStore &m_chaseFrames;
    VideoExportRequestHydrator &m_hydrator;
    VideoExportPreparer &m_preparer;
    VideoExportQueueStore &m_store;
    const SessionVideoCleanupExportGuard &m_cleanupGuard;
    SessionVideoExportService &m_service;
    const Clock &m_clock;
    TimerService &m_timers;

    QList<VideoExportQueueEntry> m_entries;
    QSet<QString> m_cancelledInPreparation;
    QSet<QString> m_mapPassIds;
    bool m_paused = false;
    bool m_driving = false;
    bool m_rehydrating = false;
    bool m_disposed = false;
    bool m_stoppedForQuit = false;
    SharedFuture<> m_rehydration = SharedFuture<>::ready();
    SerialQueue m_persistChain;
    SessionVideoExportJobList m_nativeJobs;
    bool m_nativeSeeded = false;
    std::shared_ptr<SharedPromise<>> m_nativeSeed = std::make_shared<SharedPromise<>>();
    std::unique_ptr<BroadcastStream<SessionVideoExportJobList>> m_display =
        std::make_unique<BroadcastStream<SessionVideoExportJobList>>();
    Subscription m_nativeSubscription;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Ends the waits for renders at the quit's stop.
    CancelSource m_quitStop;
};

// Holds the coordinator for the background-work page.
class VideoExportJobActions {
public:
    explicit VideoExportJobActions(VideoExportQueueCoordinator &coordinator) : m_coordinator(coordinator) {}
    [[nodiscard]] Subscription watchJobs(std::function<void(const SessionVideoExportJobList &)> listener)
    {
        return m_coordinator.watchDisplayJobs(std::move(listener));
    }
    QCoro::Task<> cancel(QString displayJobId) { return m_coordinator.cancelByDisplayJobId(std::move(displayJobId)); }
    QCoro::Task<> pauseAll() { return m_coordinator.pause(); }
    QCoro::Task<> resumeAll() { return m_coordinator.resume(); }

private:
    VideoExportQueueCoordinator &m_coordinator;
};

// What storage maintenance asks before deleting a session's files: the sessions with export work.
std::unique_ptr<SessionStorageExportActivityLoader> videoExportQueueActivity(VideoExportQueueCoordinator &coordinator,
                                                                             VideoExportQueueStore &store,
                                                                             SessionVideoExportService &service,
                                                                             TimerService &timers);

} // namespace quintrel
