/*
 * Syncs sessions that received imported video, one at a time in the order they were queued.
 * enqueue records a status and an entry and, if no drain is active, posts one to the event loop;
 * drain then hands each entry to the injected runner and moves its status from queued through
 * syncing to done. supersede drops a session's waiting entries and raises a flag the running one
 * can poll. The queue, statuses and running entry are shared without locks, so calls belong on a
 * single thread.
 */
#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/start_detached.h"

#include <algorithm>

namespace quintrel {

namespace {
AppLogger &importLog() { return AppLog::of("desktop.import"); }

QString resultName(const std::optional<DesktopImportedVideoSyncResult> &result)
{
    // A sync that threw leaves no result either, so it is logged as notRun too.
    if (!result)
        return QStringLiteral("notRun");
    if (!result->searched)
        return QStringLiteral("nothingToSearch");
    return result->appliedSource ? *result->appliedSource : QStringLiteral("notFound");
}
} // namespace

DesktopImportedVideoAutoSync::DesktopImportedVideoAutoSync(Runner runner)
    : m_runner(std::move(runner))
{
}

DesktopImportedVideoAutoSync::~DesktopImportedVideoAutoSync()
{
    if (!isDisposed())
        dispose();
}

void DesktopImportedVideoAutoSync::setStatus(DesktopImportedVideoSyncStatus status)
{
    const QString id = status.session.id;
    // A session queued again keeps its first place: A, B, then A again still lists A, B, with only
    // A's status replaced.
    if (!m_statuses.contains(id))
        m_order.append(id);
    m_statuses.insert(id, std::move(status));
}

void DesktopImportedVideoAutoSync::enqueue(const SessionRecordingSummary &session, const QSet<QString> &groupsBefore)
{
    if (isDisposed())
        return;
    setStatus({DesktopImportedVideoSyncPhase::queued, session, std::nullopt});
    m_queue.push_back({groupsBefore, session, std::make_shared<bool>(false)});
    // Numbers run across all sessions: queueing A, B, A gives 1, 2, 3, so activeSyncFor then
    // answers 3 for A, and a caller holding 1 can tell that a newer sync was queued.
    m_newestSync.insert(session.id, ++m_syncsQueued);
    importLog().debug(QStringLiteral("Imported video queued for automatic sync."),
        Json {{"sessionId", toStd(session.id)}, {"waiting", m_queue.size()}});
    notifyListeners();
    if (m_draining)
        return;
    // Set before the post, so further calls in this turn add to the queue without starting a
    // second drain.
    m_draining = true;
    // Sessions queued in the same turn are all queued before the first sync starts.
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        if (!alive.expired())
            startDetached(drain());
    });
}

QCoro::Task<> DesktopImportedVideoAutoSync::drain()
{
    std::weak_ptr<bool> alive = m_alive;
    try {
        while (!m_queue.empty() && !isDisposed()) {
            Entry entry = std::move(m_queue.front());
            m_queue.pop_front();
            setStatus({DesktopImportedVideoSyncPhase::syncing, entry.session, std::nullopt});
            notifyListeners();
            // The copy shares the superseded flag with entry, so setting it through m_running
            // reaches the predicate given to the runner.
            m_running = entry;
            std::optional<DesktopImportedVideoSyncResult> result;
            try {
                auto running = m_runner(entry.session, entry.groupsBefore, [flag = entry.superseded] { return *flag; });
                result = co_await std::move(running);
            } catch (const std::exception &error) {
                // A sync whose page went (the quit kills the children it waits on) failed nothing.
                if (alive.expired())
                    co_return;
                AppObservability::recordNonFatal(ErrorInfo::of(error), QString(), QStringLiteral("imported_video_auto_sync_failed"),
                    QStringLiteral("desktop.import"), std::nullopt, Json {{"sessionId", toStd(entry.session.id)}});
            }
            // The object may have been destroyed during the await, so no member may be touched
            // before this check.
            if (alive.expired())
                co_return;
            m_running.reset();
            // Disposed while the sync ran: its result is dropped, and neither status nor listeners
            // are updated.
            if (isDisposed()) {
                m_draining = false;
                co_return;
            }
            importLog().debug(QStringLiteral("Imported video sync ended."),
                Json {{"sessionId", toStd(entry.session.id)}, {"result", toStd(resultName(result))}, {"waiting", m_queue.size()}});
            setStatus({DesktopImportedVideoSyncPhase::done, entry.session, result});
            notifyListeners();
        }
    } catch (...) {
        // On a living object the flag must be cleared before rethrowing; left true, it would make
        // later enqueue calls wait for a drain that no longer runs.
        if (!alive.expired()) {
            m_draining = false;
            m_running.reset();
        }
        throw;
    }
    m_draining = false;
}

std::vector<DesktopImportedVideoSyncStatus> DesktopImportedVideoAutoSync::statuses() const
{
    std::vector<DesktopImportedVideoSyncStatus> all;
    for (const QString &id : m_order)
        all.push_back(m_statuses.value(id));
    return all;
}

std::optional<DesktopImportedVideoSyncStatus> DesktopImportedVideoAutoSync::statusFor(const QString &sessionId) const
{
    if (!m_statuses.contains(sessionId))
        return std::nullopt;
    return m_statuses.value(sessionId);
}

bool DesktopImportedVideoAutoSync::isActiveFor(const QString &sessionId) const
{
    const std::optional<DesktopImportedVideoSyncStatus> status = statusFor(sessionId);
    return status && status->phase != DesktopImportedVideoSyncPhase::done;
}

std::optional<quint64> DesktopImportedVideoAutoSync::activeSyncFor(const QString &sessionId) const
{
    if (!isActiveFor(sessionId))
        return std::nullopt;
    // Numbers outlive forgetFinished, so the active check above is what keeps an ended sync's
    // number from being returned.
    return m_newestSync.value(sessionId);
}

void DesktopImportedVideoAutoSync::supersede(const QString &sessionId)
{
    if (isDisposed())
        return;
    const bool running = m_running && m_running->session.id == sessionId;
    // This does not stop the sync itself: its predicate now answers true, and the runner decides
    // when to look.
    if (running)
        *m_running->superseded = true;
    const auto waiting = std::remove_if(
        m_queue.begin(), m_queue.end(), [&](const Entry &entry) { return entry.session.id == sessionId; });
    if (waiting == m_queue.end())
        return;
    // Its waiting syncs go at once: the session shows what still runs for it, or that it ended.
    const SessionRecordingSummary session = waiting->session;
    m_queue.erase(waiting, m_queue.end());
    importLog().debug(QStringLiteral("Imported video sync ended."),
        Json {{"sessionId", toStd(sessionId)}, {"result", "notRun"}, {"waiting", m_queue.size()}});
    // Queueing the session again had set its status back to queued, so while its earlier sync
    // still runs it must read syncing again.
    if (running)
        setStatus({DesktopImportedVideoSyncPhase::syncing, m_running->session, std::nullopt});
    else
        setStatus({DesktopImportedVideoSyncPhase::done, session, std::nullopt});
    notifyListeners();
}

void DesktopImportedVideoAutoSync::forgetFinished()
{
    // Queued and syncing sessions stay listed. Listeners are not notified from here.
    for (auto it = m_order.begin(); it != m_order.end();) {
        if (m_statuses.value(*it).phase == DesktopImportedVideoSyncPhase::done) {
            m_statuses.remove(*it);
            it = m_order.erase(it);
        } else {
            ++it;
        }
    }
}

void DesktopImportedVideoAutoSync::dispose()
{
    if (isDisposed())
        return;
    if (!m_queue.empty()) {
        importLog().debug(QStringLiteral("Automatic sync of imported video abandoned before its turn."),
            Json {{"sessions", m_queue.size()}});
    }
    // An entry being synced has already left the queue, so its runner goes on, and drain ends once
    // that await returns.
    m_queue.clear();
    ChangeNotifier::dispose();
}

} // namespace quintrel
