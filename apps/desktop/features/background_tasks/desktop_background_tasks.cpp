/*
 * Gathers imports, exports and automatic syncs into one list of running work and one saved history
 * of finished work. start loads the history first and subscribes to the sources afterwards; from
 * then on their callbacks turn finished work into records, which are sorted, saved and announced
 * to listeners. m_recordedIds holds the ids already turned into records, so a source that reports
 * the same job again adds nothing. Coroutines that use members after a wait copy m_alive and check
 * it first, since the model may be gone by then. Without an export facade the export side stays
 * empty.
 */
#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"

#include "quintrel_core/platform/start_detached.h"

#include "apps/desktop/features/background_tasks/background_tasks_view_model.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/post_to_loop.h"

#include <QtCore/QFileInfo>

#include <algorithm>

namespace quintrel {

namespace {

const QString kBackgroundTasksScope = QStringLiteral("background_tasks");
constexpr qint64 kBackgroundRetentionMs = 2'592'000'000LL; // 30 days

void logBackground(LogLevel level, const QString &message, Json fields = Json::object())
{
    logbridge::write(level, kBackgroundTasksScope, message, std::move(fields));
}

void reportBackground(const std::exception_ptr &error, const QString &reason)
{
    logbridge::reportable(kBackgroundTasksScope, error, reason, reason);
}

// A full disk counts as a failed delivery here; backgroundDeliveryErrorCode keeps the difference
// in the record's error code.
BackgroundTaskDelivery backgroundTaskDeliveryOf(BackgroundDeliveryOutcome outcome)
{
    return outcome == BackgroundDeliveryOutcome::delivered ? BackgroundTaskDelivery::delivered : BackgroundTaskDelivery::failed;
}

// A full disk stays on the record while the move is owed, so the inspector can say why it failed.
std::optional<QString> backgroundDeliveryErrorCode(BackgroundDeliveryOutcome outcome, std::optional<QString> kept)
{
    const QString storageFull = QString::fromLatin1(kBackgroundDeliveryStorageFullCode);
    if (outcome == BackgroundDeliveryOutcome::storageFull)
        return storageFull;
    // Delivery clears just the storage code. A record with another error code keeps it, and a
    // plain failure after a full disk keeps the storage code.
    if (outcome == BackgroundDeliveryOutcome::delivered && kept == storageFull)
        return std::nullopt;
    return kept;
}

// A missing path, an empty path and a folder all count as no file.
bool backgroundFileExists(const std::optional<QString> &path)
{
    return path && !path->isEmpty() && QFileInfo(*path).isFile();
}

} // namespace

QString BackgroundActiveTask::id() const
{
    if (auto *i = asImport())
        return i->id;
    if (auto *e = asExport())
        return e->job.id;
    // The task holds one of three kinds, so what is neither an import nor an export must be a
    // sync; a fourth kind would need its own branch here and in the two methods below.
    return asSync()->id;
}

bool BackgroundActiveTask::isQueued() const
{
    if (auto *i = asImport())
        return i->activity.queued;
    if (auto *e = asExport())
        return e->job.state == BackgroundExportState::queued;
    return asSync()->phase == BackgroundSyncPhase::queued;
}

std::optional<QString> BackgroundActiveTask::sessionId() const
{
    if (auto *i = asImport()) {
        if (const auto *s = i->activity.mainSession())
            return s->id;
        return std::nullopt;
    }
    if (auto *e = asExport())
        return e->job.sessionId();
    return asSync()->session.id;
}

// A retried record is settled, whatever its outcome. A completed export still needs attention when
// its file could not be delivered.
bool backgroundRecordNeedsAttention(const BackgroundTaskHistoryRecord &record)
{
    if (record.retried)
        return false;
    return record.outcome == BackgroundTaskOutcome::failed || record.outcome == BackgroundTaskOutcome::interrupted
        || record.delivery == BackgroundTaskDelivery::failed;
}

// exports may be null; the methods that use it check for that or run only after start has found it
// set. The tag is the creation time in microseconds, written in base 36, and goes into sync task
// ids: m_syncCounter counts per model object, so the tag keeps new ids apart from those in the
// saved history.
DesktopBackgroundTasks::DesktopBackgroundTasks(BackgroundImportQueue &imports, BackgroundTaskHistoryStore &store,
    BackgroundExportFacade *exports, const Clock &clock, FileRevealer &revealer)
    : m_imports(imports)
    , m_store(store)
    , m_exports(exports)
    , m_clock(clock)
    , m_revealer(revealer)
    , m_instanceTag(QString::number(clock.nowUtcUs(), 36))
{
}

DesktopBackgroundTasks::~DesktopBackgroundTasks()
{
    *m_alive = false;
}

void DesktopBackgroundTasks::notify()
{
    notifyListeners();
}

// Saves records and last-seen time together, as they stand at this call. The save runs detached,
// so callers go on without knowing whether it worked.
void DesktopBackgroundTasks::persist()
{
    startDetached(m_store.save(BackgroundTaskHistorySnapshot{m_history, m_lastSeenAt}));
}

std::vector<BackgroundTaskHistoryRecord> DesktopBackgroundTasks::sorted(std::vector<BackgroundTaskHistoryRecord> records) const
{
    std::stable_sort(records.begin(), records.end(),
        [](const BackgroundTaskHistoryRecord &a, const BackgroundTaskHistoryRecord &b) { return a.finishedAt > b.finishedAt; });
    return records;
}

// Accepts either the record's own id or its native job id. The pointer leads into m_history, which
// is replaced as a whole on a change, so callers copy what they need before they change the
// history or wait.
const BackgroundTaskHistoryRecord *DesktopBackgroundTasks::byId(const QString &id) const
{
    for (const auto &r : m_history)
        if (r.id == id || r.nativeJobId == id)
            return &r;
    return nullptr;
}

int DesktopBackgroundTasks::attentionCount() const
{
    int count = 0;
    // The comparison is strict: a record finished exactly at the last-seen time counts as seen.
    // Without a last-seen time, all records that need attention count.
    for (const auto &r : m_history)
        if (backgroundRecordNeedsAttention(r) && (!m_lastSeenAt || r.finishedAt > *m_lastSeenAt))
            ++count;
    return count;
}

void DesktopBackgroundTasks::markSeen()
{
    if (attentionCount() == 0)
        return;
    m_lastSeenAt = m_clock.nowUtc();
    persist();
    notify();
}

void DesktopBackgroundTasks::setPageVisible(bool visible)
{
    if (visible == m_pageVisible)
        return;
    m_pageVisible = visible;
    if (visible) {
        markSeen();
        startDetached(refreshOutputs());
    }
}

QCoro::Task<> DesktopBackgroundTasks::start()
{
    if (m_started)
        co_return;
    // Set before the first wait, so a second call during loading returns at once instead of
    // subscribing twice.
    m_started = true;
    auto alive = m_alive;
    auto snapshot = co_await m_store.load();
    if (!*alive || isDisposed())
        co_return;
    // Markers are what onImporterChanged saved for imports that were queued or running. Those
    // found now stand for imports that had not left the queue when the markers were last written,
    // and they join the history as interrupted records.
    auto markers = co_await m_store.takeImportMarkers();
    if (!*alive || isDisposed())
        co_return;

    auto loaded = std::move(snapshot.records);
    const auto loadedCount = loaded.size();
    if (!markers.empty()) {
        Json kinds = Json::array();
        for (const auto &m : markers)
            kinds.push_back(m.importKind.value_or(QString()));
        logBackground(LogLevel::warning, QStringLiteral("Imports were cut off when the app last closed."),
            {{"imports", markers.size()}, {"importKinds", kinds}});
        loaded.insert(loaded.end(), markers.begin(), markers.end());
    }
    const QDateTime cutoff = QDateTime::fromMSecsSinceEpoch(m_clock.nowUtcMs() - kBackgroundRetentionMs, Qt::UTC);
    std::vector<BackgroundTaskHistoryRecord> kept;
    QStringList prunedIds;
    // Records from exactly the cutoff on are kept. Expired ones hand over their queue ids so that
    // the queue can forget those jobs too.
    for (auto &r : loaded) {
        if (r.finishedAt >= cutoff)
            kept.push_back(std::move(r));
        else
            prunedIds << r.queueIds();
    }
    // Moving records out leaves the vector's size unchanged, so this still counts everything. With
    // 40 loaded, 2 markers and 5 expired, total is 42, the history has 37 and pruned is logged as
    // 5.
    const auto total = loaded.size();
    m_history = sorted(std::move(kept));
    m_lastSeenAt = snapshot.lastSeenAt;
    // Must be filled before the export subscription below, whose first list can contain jobs that
    // are already in the history.
    for (const auto &r : m_history)
        for (const auto &id : r.queueIds())
            m_recordedIds.insert(id);
    logBackground(LogLevel::info, QStringLiteral("Background task history loaded."),
        {{"records", m_history.size()}, {"pruned", total - m_history.size()}, {"exports", m_exports != nullptr}});
    if (!prunedIds.isEmpty())
        startDetached(forgetInQueue(prunedIds));
    // The first test catches expired records, the second catches added markers. Both are needed: 2
    // markers alone give 42 against 42, but 42 against 40.
    if (total != m_history.size() || total != loadedCount)
        persist();

    m_importChangeSubscription = m_imports.watchChanges([this] { onImporterChanged(); });
    m_importOutcomeSubscription = m_imports.watchOutcomes([this](const BackgroundImportOutcome &o) { onImportOutcome(o); });
    onImporterChanged();

    if (m_exports) {
        m_exportViewModel = std::make_unique<BackgroundTasksViewModel>(m_exports->queue(), m_clock);
        m_viewModelSubscription = m_exportViewModel->addListener([this] { notify(); });
        startDetached(m_exportViewModel->load());
        m_exportJobsSubscription
            = m_exports->queue().watchDisplayJobs([this](const BackgroundExportJobs &jobs) { onExportJobs(jobs); });
        m_deliverySubscription = m_exports->watchDeliveries(
            [this](const QString &jobId, BackgroundDeliveryOutcome outcome) { onDelivery(jobId, outcome); });
        // Runs after the delivery subscription is in place, so an outcome that arrives during the
        // check is not lost.
        startDetached(reconcileDeliveries());
    }
    notify();
}

void DesktopBackgroundTasks::dispose()
{
    if (isDisposed())
        return;
    // Sources are cut off before the base class is disposed, so that their callbacks do not reach
    // a model that has given up its listeners.
    m_exportJobsSubscription.cancel();
    m_deliverySubscription.cancel();
    m_importOutcomeSubscription.cancel();
    m_importChangeSubscription.cancel();
    m_autoSyncSubscription.cancel();
    m_viewModelSubscription.cancel();
    if (m_exportViewModel)
        m_exportViewModel->dispose();
    ChangeNotifier::dispose();
}

// ---- exports ----

void DesktopBackgroundTasks::onExportJobs(const BackgroundExportJobs &jobs)
{
    // Two passes: new unfinished jobs trigger a fresh look at whether fast export is available,
    // then finished jobs become records.
    bool anyNew = false;
    for (const auto &job : jobs) {
        if (job.isFinished() || m_seenUnfinishedExportIds.contains(job.id))
            continue;
        m_seenUnfinishedExportIds.insert(job.id);
        anyNew = true;
    }
    if (anyNew)
        startDetached(refreshFastExportsExpected());
    for (const auto &job : jobs) {
        if (!job.isFinished() || m_recordedIds.contains(job.id))
            continue;
        // The id is taken before recordExport waits; a second list that arrives meanwhile would
        // otherwise record the same job twice.
        m_recordedIds.insert(job.id);
        auto alive = m_alive;
        // The lambda captures nothing, because captures would die with the lambda object while the
        // coroutine is suspended; parameters are copied into the coroutine frame.
        startDetached([](DesktopBackgroundTasks *self, std::shared_ptr<bool> alive, BackgroundExportJob job) -> QCoro::Task<> {
            co_await self->recordExport(std::move(job));
            if (*alive)
                self->notify();
        }(this, alive, job));
    }
}

QCoro::Task<> DesktopBackgroundTasks::recordExport(BackgroundExportJob job)
{
    auto alive = m_alive;
    const QDateTime finishedAt = (job.finishedAt ? *job.finishedAt : m_clock.nowUtc()).toUTC();
    // The queue may still list jobs whose records have expired. They are cleared there instead of
    // returning to the history.
    if (finishedAt.toMSecsSinceEpoch() < m_clock.nowUtcMs() - kBackgroundRetentionMs) {
        startDetached(forgetInQueue({job.id}));
        co_return;
    }
    BackgroundTaskOutcome outcome = BackgroundTaskOutcome::completed;
    if (job.state == BackgroundExportState::cancelled)
        outcome = BackgroundTaskOutcome::cancelled;
    else if (job.state == BackgroundExportState::failed)
        outcome = BackgroundTaskOutcome::failed;

    std::optional<BackgroundExportDestination> destination;
    // An unreadable destination list is reported but does not cost the record: it is written
    // without a destination and with delivery none.
    try {
        auto destinations = co_await m_exports->loadDestinations();
        if (auto it = destinations.find(job.id); it != destinations.end())
            destination = it->second;
    } catch (...) {
        if (*alive)
            reportBackground(std::current_exception(), QStringLiteral("background_task_destination_read_failed"));
    }
    if (!*alive || isDisposed())
        co_return;

    // The saved delivered flag wins, then an outcome already reported, and otherwise the file is
    // still on its way. The outcome has to be asked for because onDelivery ignores a job that has
    // no record yet. No wait follows until the record is in m_history, so no report can fall in
    // between.
    BackgroundTaskDelivery delivery = BackgroundTaskDelivery::none;
    std::optional<BackgroundDeliveryOutcome> deliveryOutcome;
    if (outcome == BackgroundTaskOutcome::completed && destination) {
        if (destination->delivered) {
            delivery = BackgroundTaskDelivery::delivered;
        } else if (auto reported = m_exports->deliveryOutcomeFor(job.id)) {
            delivery = backgroundTaskDeliveryOf(*reported);
            deliveryOutcome = reported;
        } else {
            delivery = BackgroundTaskDelivery::pending;
        }
    }
    std::optional<BackgroundExportQueueEntry> entry;
    for (const auto &e : m_exports->queue().entries())
        if (e.id == job.id) {
            entry = e;
            break;
        }

    BackgroundTaskHistoryRecord record;
    record.id = job.id;
    record.kind = BackgroundTaskKind::videoExport;
    record.outcome = outcome;
    record.finishedAt = finishedAt;
    if (entry && entry->nativeJobId && *entry->nativeJobId != job.id)
        record.nativeJobId = entry->nativeJobId;
    record.exportMetadata = job.metadata;
    record.errorCode = deliveryOutcome ? backgroundDeliveryErrorCode(*deliveryOutcome, job.errorCode) : job.errorCode;
    record.renderedPath = job.outputPath;
    record.fileName = job.fileName;
    if (destination)
        record.destinationPath = destination->path;
    record.delivery = delivery;
    if (outcome != BackgroundTaskOutcome::completed && entry)
        record.retryDescriptor = entry->requestDescriptor;

    // Covers the native id as well, so a later list that names the job by it adds no second
    // record.
    for (const auto &id : record.queueIds())
        m_recordedIds.insert(id);
    auto next = m_history;
    next.push_back(record);
    m_history = sorted(std::move(next));
    persist();

    Json fields = {{"kind", "videoExport"}, {"task", job.id}, {"outcome", backgroundTaskOutcomeName(outcome)},
        {"delivery", backgroundTaskDeliveryName(delivery)}, {"retryable", record.retryDescriptor.has_value()}};
    if (job.errorCode)
        fields["error"] = *job.errorCode;
    logBackground(LogLevel::info, QStringLiteral("Task finished."), std::move(fields));
    // With the page open, the user sees the record as it arrives, so it must not raise the
    // attention count.
    if (m_pageVisible)
        markSeen();
    notify();
}

void DesktopBackgroundTasks::onDelivery(const QString &jobId, BackgroundDeliveryOutcome outcome)
{
    // Without a record there is nothing to update yet; recordExport asks for the outcome itself.
    const auto *record = byId(jobId);
    if (!record)
        return;
    const auto delivery = backgroundTaskDeliveryOf(outcome);
    const auto errorCode = backgroundDeliveryErrorCode(outcome, record->errorCode);
    if (record->delivery == delivery && record->errorCode == errorCode)
        return;
    // record points into the list that replace swaps out, so the id and kind are copied first.
    const QString recordId = record->id;
    const auto kind = record->kind;
    replace(recordId, [delivery, errorCode](const BackgroundTaskHistoryRecord &r) {
        BackgroundTaskHistoryRecord next = r.copyWith(delivery);
        next.errorCode = errorCode;
        return next;
    });
    if (delivery == BackgroundTaskDelivery::failed)
        logBackground(LogLevel::warning, QStringLiteral("Finished task could not be saved where the user chose."),
            {{"kind", backgroundTaskKindName(kind)}, {"task", jobId}});
    if (m_pageVisible)
        markSeen();
}

QCoro::Task<> DesktopBackgroundTasks::reconcileDeliveries()
{
    // A failed delivery is tried again at a start, and may have been made before this model listened.
    const auto unsettled = [](const BackgroundTaskHistoryRecord &r) {
        return r.delivery == BackgroundTaskDelivery::pending || r.delivery == BackgroundTaskDelivery::failed;
    };
    if (std::none_of(m_history.begin(), m_history.end(), unsettled))
        co_return;
    auto alive = m_alive;
    std::map<QString, BackgroundExportDestination> destinations;
    try {
        destinations = co_await m_exports->loadDestinations();
    } catch (...) {
        if (*alive)
            reportBackground(std::current_exception(), QStringLiteral("background_task_delivery_reconcile_failed"));
        co_return;
    }
    if (!*alive || isDisposed())
        co_return;
    int settled = 0;
    // A copy, because replace assigns a new m_history during the loop.
    const auto records = m_history;
    for (const auto &r : records) {
        if (!unsettled(r))
            continue;
        std::optional<BackgroundTaskDelivery> next;
        std::optional<BackgroundDeliveryOutcome> firstKnown;
        // A destination or outcome may be filed under any of the record's queue ids, so each is
        // tried. A delivered destination decides; a reported outcome counts when there is none.
        for (const auto &id : r.queueIds()) {
            if (auto it = destinations.find(id); it != destinations.end() && it->second.delivered)
                next = BackgroundTaskDelivery::delivered;
            if (!firstKnown)
                firstKnown = m_exports->deliveryOutcomeFor(id);
        }
        if (!next && firstKnown)
            next = backgroundTaskDeliveryOf(*firstKnown);
        if (!next || *next == r.delivery)
            continue;
        ++settled;
        const auto delivery = *next;
        // With no reported outcome, the delivery is turned back into one. Example: a failed record
        // with the storage code whose destination is now marked delivered becomes delivered and
        // loses the code.
        const auto errorCode = backgroundDeliveryErrorCode(
            firstKnown.value_or(delivery == BackgroundTaskDelivery::delivered ? BackgroundDeliveryOutcome::delivered
                                                                              : BackgroundDeliveryOutcome::failed),
            r.errorCode);
        replace(r.id, [delivery, errorCode](const BackgroundTaskHistoryRecord &old) {
            BackgroundTaskHistoryRecord settledRecord = old.copyWith(delivery);
            settledRecord.errorCode = errorCode;
            return settledRecord;
        });
    }
    if (settled > 0) {
        logBackground(LogLevel::info, QStringLiteral("Restored deliveries settled."), {{"settled", settled}});
        if (m_pageVisible)
            startDetached(refreshOutputs());
    }
}

QCoro::Task<> DesktopBackgroundTasks::refreshFastExportsExpected()
{
    auto alive = m_alive;
    bool answer = false;
    if (m_exports) {
        try {
            answer = co_await m_exports->fastExportAvailable();
        } catch (...) {
            answer = false;
        }
    }
    if (!*alive || isDisposed() || answer == m_fastExportsExpected)
        co_return;
    m_fastExportsExpected = answer;
    notify();
}

// ---- imports ----

BackgroundTaskHistoryRecord DesktopBackgroundTasks::importRecord(const QString &taskId,
    const BackgroundImportActivity &activity, BackgroundTaskOutcome outcome, std::optional<BackgroundImportError> error,
    int imported, int failed) const
{
    // Used for finished imports and, with the outcome interrupted, for markers. finishedAt is the
    // time of this call, so an interrupted import later shows when its marker was last written.
    BackgroundTaskHistoryRecord record;
    record.id = taskId;
    record.kind = BackgroundTaskKind::videoImport;
    record.outcome = outcome;
    record.finishedAt = m_clock.nowUtc();
    if (const auto *session = activity.mainSession()) {
        record.sessionId = session->id;
        record.trackName = session->trackName;
        if (session->startedAt.isValid())
            record.sessionStartedAt = session->startedAt;
    }
    record.sessionCount = static_cast<int>(activity.sessions.size());
    record.importKind = backgroundImportKindName(activity.kind);
    if (error)
        record.importError = backgroundImportErrorName(*error);
    record.importedCount = imported;
    record.failedCount = failed;
    return record;
}

void DesktopBackgroundTasks::onImporterChanged()
{
    const auto activities = m_imports.activities();
    QSet<QString> present;
    QStringList signatureParts;
    for (std::size_t i = 0; i < activities.size(); ++i) {
        const auto &a = activities[i];
        present.insert(a.taskId);
        // Logs a job when it is first seen and again when its queued flag changes; progress
        // reports in between log nothing.
        auto logged = m_loggedQueued.find(a.taskId);
        if (logged == m_loggedQueued.end() || logged->second != a.queued) {
            m_loggedQueued[a.taskId] = a.queued;
            logBackground(LogLevel::info, a.queued ? QStringLiteral("Task queued.") : QStringLiteral("Task started."),
                {{"kind", "videoImport"}, {"task", a.taskId}, {"importKind", backgroundImportKindName(a.kind)},
                    {"sessions", a.sessions.size()}, {"ahead", i}});
        }
        // Two jobs, the first running, give for example t1:null:false|t2:s9:true. Progress is not
        // part of it, so markers are rewritten when the jobs, their order, their single session or
        // their queued state change, not with each progress report.
        signatureParts << a.taskId + u':' + a.singleSessionId.value_or(QStringLiteral("null")) + u':'
                + (a.queued ? QStringLiteral("true") : QStringLiteral("false"));
    }
    for (auto it = m_loggedQueued.begin(); it != m_loggedQueued.end();)
        it = present.contains(it->first) ? std::next(it) : m_loggedQueued.erase(it);
    const QString signature = signatureParts.join(u'|');
    if (signature == m_markerSignature) {
        notify();
        return;
    }
    m_markerSignature = signature;
    std::vector<BackgroundTaskHistoryRecord> markers;
    // Written ahead while the jobs are alive: if the app closes now, the next start finds them as
    // interrupted imports. The list covers all current jobs and is empty once the queue is.
    for (const auto &a : activities)
        markers.push_back(importRecord(a.taskId, a, BackgroundTaskOutcome::interrupted));
    startDetached(m_store.writeImportMarkers(std::move(markers)));
    notify();
}

void DesktopBackgroundTasks::onImportOutcome(const BackgroundImportOutcome &outcome)
{
    m_loggedQueued.erase(outcome.activity.taskId);
    BackgroundTaskOutcome mapped = BackgroundTaskOutcome::completed;
    if (outcome.kind == BackgroundImportOutcomeKind::failed)
        mapped = BackgroundTaskOutcome::failed;
    else if (outcome.kind == BackgroundImportOutcomeKind::cancelled)
        mapped = BackgroundTaskOutcome::cancelled;
    BackgroundTaskHistoryRecord record = importRecord(
        outcome.activity.taskId, outcome.activity, mapped, outcome.error, outcome.importedCount, outcome.failedCount);
    record.unreadableFiles = outcome.unreadableFiles;
    add(std::move(record));
}

// ---- automatic syncs ----

void DesktopBackgroundTasks::setAutoSync(BackgroundAutoSync *autoSync)
{
    if (autoSync == m_autoSync)
        return;
    // The old source is released before the new one is observed. Null just detaches, and running
    // syncs then vanish from activeTasks.
    m_autoSyncSubscription.cancel();
    m_autoSync = autoSync;
    if (m_autoSync)
        m_autoSyncSubscription = m_autoSync->watchChanges([this] { onAutoSyncChanged(); });
    // The first look is posted, so listeners are not notified inside this call. The weak pointer
    // covers a model destroyed before the loop gets to it.
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        if (auto a = alive.lock(); a && *a)
            onAutoSyncChanged();
    });
}

void DesktopBackgroundTasks::onAutoSyncChanged()
{
    if (m_autoSync) {
        for (const auto &status : m_autoSync->statuses()) {
            const QString sessionId = status.session.id;
            if (status.phase != BackgroundSyncPhase::done) {
                // A run gets its id when it is first seen unfinished: for session s1 and tag k3
                // the first is sync-s1-k3-1. A later run of the same session gets a higher number,
                // so both can be in the history.
                if (!m_syncTaskIds.contains(sessionId))
                    m_syncTaskIds[sessionId] = QStringLiteral("sync-%1-%2-%3").arg(sessionId, m_instanceTag).arg(++m_syncCounter);
                continue;
            }
            auto it = m_syncTaskIds.find(sessionId);
            // Without an id, this run was not seen unfinished or its end has been handled already;
            // a done status can stay in the list across many changes.
            if (it == m_syncTaskIds.end())
                continue;
            const QString taskId = it->second;
            m_syncTaskIds.erase(it);
            if (status.result && !status.result->searched)
                continue;
            BackgroundTaskHistoryRecord record;
            record.id = taskId;
            record.kind = BackgroundTaskKind::videoAutoSync;
            record.outcome = BackgroundTaskOutcome::completed;
            record.finishedAt = m_clock.nowUtc();
            record.sessionId = sessionId;
            record.trackName = status.session.trackName;
            if (status.session.startedAt.isValid())
                record.sessionStartedAt = status.session.startedAt;
            // No result means the run failed, which is stored as notRun while the outcome stays
            // completed, so it does not ask for attention.
            if (!status.result)
                record.syncResult = QStringLiteral("notRun");
            else if (!status.result->appliedSource)
                record.syncResult = QStringLiteral("notFound");
            else
                record.syncResult = status.result->appliedIsEstimated ? QStringLiteral("estimated") : QStringLiteral("found");
            add(std::move(record));
        }
    }
    notify();
}

// ---- history changes ----

void DesktopBackgroundTasks::add(BackgroundTaskHistoryRecord record)
{
    // The first record for an id wins; a repeated outcome is ignored.
    if (m_recordedIds.contains(record.id))
        return;
    m_recordedIds.insert(record.id);
    auto next = m_history;
    next.push_back(record);
    m_history = sorted(std::move(next));
    persist();
    Json fields = {{"kind", backgroundTaskKindName(record.kind)}, {"task", record.id},
        {"outcome", backgroundTaskOutcomeName(record.outcome)}};
    if (record.importKind)
        fields["importKind"] = *record.importKind;
    if (record.importError)
        fields["error"] = *record.importError;
    if (record.syncResult)
        fields["syncResult"] = *record.syncResult;
    if (record.sessionCount > 1)
        fields["sessions"] = record.sessionCount;
    logBackground(LogLevel::info, QStringLiteral("Task finished."), std::move(fields));
    if (m_pageVisible)
        markSeen();
    notify();
}

// Swaps in a changed copy of the record with that id, then saves and notifies even when none
// matches. The list is not sorted again, so change must leave finishedAt alone.
void DesktopBackgroundTasks::replace(
    const QString &id, const std::function<BackgroundTaskHistoryRecord(const BackgroundTaskHistoryRecord &)> &change)
{
    std::vector<BackgroundTaskHistoryRecord> next;
    next.reserve(m_history.size());
    for (const auto &r : m_history)
        next.push_back(r.id == id ? change(r) : r);
    m_history = std::move(next);
    persist();
    notify();
}

// ---- active tasks ----

std::vector<BackgroundActiveImport> DesktopBackgroundTasks::activeImports() const
{
    std::vector<BackgroundActiveImport> result;
    const auto activities = m_imports.activities();
    for (std::size_t i = 0; i < activities.size(); ++i) {
        const auto &a = activities[i];
        BackgroundActiveImport task{a.taskId, a, std::nullopt, true, false, static_cast<int>(i)};
        // Progress and cancel state belong to the running job, so a waiting one keeps the
        // defaults: no progress, and it can be cancelled. An import of picked files cannot be
        // cancelled once it runs.
        if (!a.queued) {
            task.progress = m_imports.runningProgress();
            task.cancelRequested = m_imports.runningCancelRequested();
            task.canCancel = !m_imports.runningIsPickedFiles() && !task.cancelRequested;
        }
        result.push_back(std::move(task));
    }
    return result;
}

std::optional<BackgroundActiveImport> DesktopBackgroundTasks::activeImport() const
{
    for (auto &task : activeImports())
        if (!task.activity.queued)
            return task;
    return std::nullopt;
}

BackgroundExportJobs DesktopBackgroundTasks::activeExports() const
{
    return m_exportViewModel ? m_exportViewModel->activeJobs() : BackgroundExportJobs{};
}

std::vector<BackgroundActiveTask> DesktopBackgroundTasks::activeTasks() const
{
    std::vector<BackgroundActiveTask> tasks;
    for (auto &i : activeImports())
        tasks.emplace_back(std::move(i));
    for (auto &job : activeExports())
        tasks.emplace_back(BackgroundActiveExport{std::move(job)});
    if (m_autoSync) {
        for (const auto &status : m_autoSync->statuses()) {
            if (status.phase == BackgroundSyncPhase::done)
                continue;
            auto it = m_syncTaskIds.find(status.session.id);
            // A run can be listed before onAutoSyncChanged has given it an id; the short form
            // sync-s1 stands in until then.
            const QString id = it != m_syncTaskIds.end() ? it->second : QStringLiteral("sync-") + status.session.id;
            tasks.emplace_back(BackgroundActiveSync{id, status.session, status.phase});
        }
    }
    return tasks;
}

bool DesktopBackgroundTasks::isBusy(const QString &id) const
{
    return m_retryingIds.contains(id) || (m_exportViewModel && m_exportViewModel->isJobBusy(id));
}

bool DesktopBackgroundTasks::isFastExport(const BackgroundExportJob &job) const
{
    if (job.state == BackgroundExportState::paused)
        return false;
    // Once progress has moved past preparing and overlay generation, the expectation no longer
    // applies and the answer is no. A queued job, or one without progress so far, gets the last
    // answer of refreshFastExportsExpected.
    if (job.state != BackgroundExportState::queued && job.progress
        && job.progress->phase != BackgroundExportPhase::preparing
        && job.progress->phase != BackgroundExportPhase::generatingOverlay)
        return false;
    return m_fastExportsExpected;
}

bool DesktopBackgroundTasks::isPauseResumeBusy() const
{
    return m_exportViewModel && m_exportViewModel->isPauseResumeBusy();
}

bool DesktopBackgroundTasks::isExportingPaused() const
{
    return m_exportViewModel && m_exportViewModel->isExportingPaused();
}

// ---- actions ----

QCoro::Task<> DesktopBackgroundTasks::refreshOutputs()
{
    QSet<QString> missing;
    for (const auto &r : m_history) {
        if (r.kind != BackgroundTaskKind::videoExport || r.outcome != BackgroundTaskOutcome::completed)
            continue;
        // Delivered files are looked for at the destination, others where they were rendered. A
        // completed export without a path counts as missing.
        const auto path = r.delivery == BackgroundTaskDelivery::delivered ? r.destinationPath : r.renderedPath;
        if (!backgroundFileExists(path))
            missing.insert(r.id);
    }
    if (missing != m_missingOutputIds) {
        m_missingOutputIds = std::move(missing);
        notify();
    }
    co_return;
}

QCoro::Task<bool> DesktopBackgroundTasks::reveal(QString id)
{
    const auto *found = byId(id);
    if (!found)
        co_return false;
    const auto record = *found;
    auto alive = m_alive;
    try {
        // The delivered file comes first. If it is gone, the rendered one is shown, through the
        // export facade when there is one.
        if (record.destinationPath && record.delivery == BackgroundTaskDelivery::delivered
            && backgroundFileExists(record.destinationPath))
            co_return co_await m_revealer.reveal(*record.destinationPath);
        if (backgroundFileExists(record.renderedPath)) {
            if (m_exports)
                co_return co_await m_exports->openSavedExport(record.fileName);
            co_return co_await m_revealer.reveal(*record.renderedPath);
        }
    } catch (...) {
        reportBackground(std::current_exception(), QStringLiteral("background_task_reveal_failed"));
        co_return false;
    }
    if (!*alive)
        co_return false;
    logBackground(LogLevel::info, QStringLiteral("Finished task has no file to reveal."),
        {{"kind", backgroundTaskKindName(record.kind)}, {"task", id}});
    auto missing = m_missingOutputIds;
    missing.insert(id);
    m_missingOutputIds = std::move(missing);
    notify();
    co_return false;
}

QCoro::Task<bool> DesktopBackgroundTasks::retry(QString id)
{
    const auto *found = byId(id);
    // A retry needs a stored request, an export facade and a record that did not complete and was
    // not retried before.
    if (!found || !found->retryDescriptor || found->retried || found->outcome == BackgroundTaskOutcome::completed
        || !m_exports)
        co_return false;
    if (m_retryingIds.contains(id))
        co_return false;
    const auto record = *found;
    m_retryingIds.insert(id);
    notify();
    auto alive = m_alive;
    bool queued = false;
    try {
        const auto newId = co_await m_exports->retry(*record.retryDescriptor, record.destinationPath);
        if (!*alive)
            co_return false;
        if (!newId) {
            logBackground(LogLevel::warning, QStringLiteral("Retry could not queue the task."),
                {{"kind", backgroundTaskKindName(record.kind)}, {"task", id}});
        } else {
            // Marks the old record as retried: it no longer needs attention and cannot be retried
            // again. The new run gets its own record when it ends.
            replace(record.id, [](const BackgroundTaskHistoryRecord &r) { return r.copyWith(std::nullopt, true); });
            logBackground(LogLevel::info, QStringLiteral("Task retried."),
                {{"kind", backgroundTaskKindName(record.kind)}, {"task", id}, {"retry", *newId}});
            queued = true;
        }
    } catch (...) {
        if (*alive)
            reportBackground(std::current_exception(), QStringLiteral("background_task_retry_failed"));
    }
    if (!*alive)
        co_return false;
    m_retryingIds.remove(id);
    notify();
    co_return queued;
}

QCoro::Task<> DesktopBackgroundTasks::remove(QString id)
{
    const auto *found = byId(id);
    if (!found)
        co_return;
    const auto record = *found;
    std::vector<BackgroundTaskHistoryRecord> next;
    for (const auto &r : m_history)
        if (r.id != record.id)
            next.push_back(r);
    // The id stays in m_recordedIds, so the queue cannot bring the record back before it has
    // forgotten the job.
    m_history = std::move(next);
    persist();
    notify();
    logBackground(LogLevel::info, QStringLiteral("Task removed from history."),
        {{"kind", backgroundTaskKindName(record.kind)}, {"task", record.id}});
    co_await forgetInQueue(record.queueIds());
}

// ids is taken by value, since callers pass temporaries and the loop waits between ids. One failed
// clear is logged at debug level and the next id is still tried.
QCoro::Task<> DesktopBackgroundTasks::forgetInQueue(QStringList ids)
{
    if (!m_exports)
        co_return;
    auto alive = m_alive;
    for (const auto &id : ids) {
        try {
            co_await m_exports->queue().clearByDisplayJobId(id);
        } catch (...) {
            if (*alive)
                logBackground(LogLevel::debug, QStringLiteral("Queue had no finished job to clear."),
                    {{"task", id}, {"error", logbridge::failureTypeName(std::current_exception())}});
        }
        if (!*alive)
            co_return;
    }
}

void DesktopBackgroundTasks::cancelImport(const QString &taskId)
{
    m_imports.cancelActivity(taskId);
}

QCoro::Task<> DesktopBackgroundTasks::cancelExport(QString jobId)
{
    if (m_exportViewModel)
        co_await m_exportViewModel->cancelJob(jobId);
}

QCoro::Task<> DesktopBackgroundTasks::pauseExports()
{
    if (m_exportViewModel)
        co_await m_exportViewModel->pauseAllExports();
}

QCoro::Task<> DesktopBackgroundTasks::resumeExports()
{
    if (m_exportViewModel)
        co_await m_exportViewModel->resumeAllExports();
}

QCoro::Task<> DesktopBackgroundTasks::clear(QString reason)
{
    QStringList ids;
    for (const auto &r : m_history)
        ids << r.queueIds();
    // m_recordedIds is left as it is, for the same reason as in remove: exports the queue still
    // lists must not come back.
    m_history = {};
    m_missingOutputIds = {};
    persist();
    notify();
    logBackground(LogLevel::info, QStringLiteral("History cleared."), {{"records", ids.size()}, {"reason", reason}});
    co_await forgetInQueue(ids);
}

QCoro::Task<> DesktopBackgroundTasks::clearHistory()
{
    return clear(QStringLiteral("user"));
}

QCoro::Task<> DesktopBackgroundTasks::clearForSignOut()
{
    m_imports.dropWaiting();
    // Reset before clear, because clear saves the last-seen time along with the empty history. A
    // QCoro task starts at once, so the history is already empty when this call returns.
    m_lastSeenAt.reset();
    return clear(QStringLiteral("sign_out"));
}

} // namespace quintrel
