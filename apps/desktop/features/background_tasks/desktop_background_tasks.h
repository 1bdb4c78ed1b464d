/*
 * Gathers imports, exports and automatic syncs behind a single observable object, for views that
 * show live tasks next to a history list. Live entries are handed out by value as variants, so a
 * caller holds a snapshot, while history is kept in a vector and exposed by reference. Changes
 * come in through the private on... handlers, and user requests go out through the public
 * coroutines. Construction and start() are separate steps because start() is a coroutine and can
 * await, which a constructor cannot.
 */
#pragma once

// The one model of background work: what runs now (exports, imports, automatic syncs) and the
// persisted history of what finished. It owns none of the work; every action goes back to the
// owner.

#include "apps/desktop/features/background_tasks/background_task_history.h"
#include "apps/desktop/features/background_tasks/background_task_sources.h"

#include "quintrel_core/platform/change_notifier.h"

#include <QtCore/QSet>

#include <map>
#include <memory>
#include <variant>

namespace quintrel {

class BackgroundTasksViewModel;
class Clock;

struct BackgroundActiveImport {
    QString id;
    BackgroundImportActivity activity;
    std::optional<BackgroundImportProgress> progress; // none while queued
    bool canCancel = true;
    bool cancelRequested = false;
    int position = 0; // in the import queue, 0 first
};

struct BackgroundActiveExport {
    BackgroundExportJob job;
};

struct BackgroundActiveSync {
    QString id;
    SessionRecordingSummary session;
    BackgroundSyncPhase phase = BackgroundSyncPhase::queued;
};

// One unfinished task, rebuilt on every read.
class BackgroundActiveTask {
public:
    using Kind = std::variant<BackgroundActiveImport, BackgroundActiveExport, BackgroundActiveSync>;
    // Taken by value and moved, so a temporary import, export or sync reaches the variant without
    // another copy.
    explicit BackgroundActiveTask(Kind kind) : m_kind(std::move(kind)) {}

    const Kind &kind() const { return m_kind; }
    // These three accessors return null when the variant holds another kind: for a sync, asSync()
    // is set while asImport() and asExport() are null. The pointer refers into this task, so keep
    // the task alive while using it; one taken from a temporary activeTasks() result dangles once
    // that vector is gone.
    const BackgroundActiveImport *asImport() const { return std::get_if<BackgroundActiveImport>(&m_kind); }
    const BackgroundActiveExport *asExport() const { return std::get_if<BackgroundActiveExport>(&m_kind); }
    const BackgroundActiveSync *asSync() const { return std::get_if<BackgroundActiveSync>(&m_kind); }
    QString id() const;
    bool isQueued() const;
    std::optional<QString> sessionId() const;

private:
    Kind m_kind;
};

// Not retried, and failed, interrupted or undelivered.
bool backgroundRecordNeedsAttention(const BackgroundTaskHistoryRecord &record);

class DesktopBackgroundTasks final : public ChangeNotifier {
public:
    // The queue, store, clock and revealer are kept as references and exports as a raw pointer.
    // None is owned, so each must outlive this object.
    DesktopBackgroundTasks(BackgroundImportQueue &imports, BackgroundTaskHistoryStore &store,
        BackgroundExportFacade *exports, const Clock &clock, FileRevealer &revealer);
    ~DesktopBackgroundTasks() override;

    QCoro::Task<> start();
    void dispose() override;

    // Refers to the live vector, not a copy. Don't hold it, or iterators into it, across a
    // co_await, since the history may change meanwhile.
    const std::vector<BackgroundTaskHistoryRecord> &history() const { return m_history; }
    const std::optional<QDateTime> &lastSeenAt() const { return m_lastSeenAt; }
    int attentionCount() const;
    void setPageVisible(bool visible);
    // The library page attaches its automatic sync while it exists; nullptr detaches.
    void setAutoSync(BackgroundAutoSync *autoSync);

    std::vector<BackgroundActiveImport> activeImports() const;
    std::optional<BackgroundActiveImport> activeImport() const;
    BackgroundExportJobs activeExports() const;
    std::vector<BackgroundActiveTask> activeTasks() const;
    // Builds the full task list just to count it, so prefer one activeTasks() call when both the
    // list and its size are needed.
    int activeCount() const { return static_cast<int>(activeTasks().size()); }
    bool isBusy(const QString &id) const;
    // Only looks in the remembered set and never touches the disk, so the answer is as old as the
    // last update of that set.
    bool isOutputMissing(const QString &id) const { return m_missingOutputIds.contains(id); }
    bool isFastExport(const BackgroundExportJob &job) const;
    bool isPauseResumeBusy() const;
    bool isExportingPaused() const;

    QCoro::Task<> refreshOutputs();
    // Coroutines here take ids by value because the frame keeps its own copy. A reference
    // parameter could dangle once the caller returns while the coroutine is suspended.
    QCoro::Task<bool> reveal(QString id);
    QCoro::Task<bool> retry(QString id);
    QCoro::Task<> remove(QString id);
    void cancelImport(const QString &taskId);
    QCoro::Task<> cancelExport(QString jobId);
    QCoro::Task<> pauseExports();
    QCoro::Task<> resumeExports();
    QCoro::Task<> clearHistory();
    QCoro::Task<> clearForSignOut();

private:
    void notify();
    void persist();
    void markSeen();
    std::vector<BackgroundTaskHistoryRecord> sorted(std::vector<BackgroundTaskHistoryRecord> records) const;
    const BackgroundTaskHistoryRecord *byId(const QString &id) const;
    void add(BackgroundTaskHistoryRecord record);
    // The callback receives the current record as const and returns a new one, so a change is
    // expressed as a whole replacement, not an edit in place.
    void replace(const QString &id, const std::function<BackgroundTaskHistoryRecord(const BackgroundTaskHistoryRecord &)> &change);
    BackgroundTaskHistoryRecord importRecord(const QString &taskId, const BackgroundImportActivity &activity,
        BackgroundTaskOutcome outcome, std::optional<BackgroundImportError> error = std::nullopt, int imported = 0,
        int failed = 0) const;

    void onImporterChanged();
    void onImportOutcome(const BackgroundImportOutcome &outcome);
    void onExportJobs(const BackgroundExportJobs &jobs);
    QCoro::Task<> recordExport(BackgroundExportJob job);
    void onDelivery(const QString &jobId, BackgroundDeliveryOutcome outcome);
    QCoro::Task<> reconcileDeliveries();
    QCoro::Task<> refreshFastExportsExpected();
    void onAutoSyncChanged();
    QCoro::Task<> forgetInQueue(QStringList ids);
    QCoro::Task<> clear(QString reason);

    BackgroundImportQueue &m_imports;
    BackgroundTaskHistoryStore &m_store;
    BackgroundExportFacade *m_exports;
    const Clock &m_clock;
    FileRevealer &m_revealer;
    // The type is only forward declared here, so the destructor must be defined where it is
    // complete; unique_ptr cannot delete it otherwise.
    std::unique_ptr<BackgroundTasksViewModel> m_exportViewModel;

    std::vector<BackgroundTaskHistoryRecord> m_history;
    std::optional<QDateTime> m_lastSeenAt;
    bool m_pageVisible = false;
    QSet<QString> m_recordedIds;
    QSet<QString> m_seenUnfinishedExportIds;
    QString m_markerSignature;
    std::map<QString, bool> m_loggedQueued;
    std::map<QString, QString> m_syncTaskIds;
    // Not owned. The attached sync must be detached with setAutoSync(nullptr) before it is
    // destroyed, or this pointer dangles.
    BackgroundAutoSync *m_autoSync = nullptr;
    int m_syncCounter = 0;
    QString m_instanceTag;
    bool m_started = false;
    QSet<QString> m_missingOutputIds;
    QSet<QString> m_retryingIds;
    bool m_fastExportsExpected = false;

    // Members are destroyed in reverse order, so the subscriptions go before the view model,
    // history and id sets above. Keep them declared after that state.
    Subscription m_exportJobsSubscription;
    Subscription m_deliverySubscription;
    Subscription m_importOutcomeSubscription;
    Subscription m_importChangeSubscription;
    Subscription m_autoSyncSubscription;
    Subscription m_viewModelSubscription;
    // Held through a shared pointer so that a copy kept by a suspended coroutine or a callback
    // stays readable after this object is gone, which a plain bool member would not.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
