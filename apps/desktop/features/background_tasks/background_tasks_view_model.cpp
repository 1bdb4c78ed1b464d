/*
 * Keeps a copy of the queue's export list for display and overlays it with cancellations the queue
 * has not confirmed yet. Lists arrive through the subscription made in load, pass through setJobs
 * and end in a notification. Commands mark themselves busy, wait for the queue and then check the
 * shared alive flag before touching members, because the model may be destroyed during the wait.
 * dispose ends the subscription, while the destructor clears the flag.
 */
#include "apps/desktop/features/background_tasks/background_tasks_view_model.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/log_bridge.h"

#include <exception>

namespace quintrel {

namespace {

const QString kExportViewModelScope = QStringLiteral("video_export");

} // namespace

// Finished jobs are ignored: one paused and one completed job give true, one paused and one queued
// job give false, and an empty list gives false.
bool backgroundExportsPaused(const BackgroundExportJobs &jobs)
{
    bool anyUnfinished = false;
    for (const auto &job : jobs) {
        if (job.isFinished())
            continue;
        anyUnfinished = true;
        if (job.state != BackgroundExportState::paused)
            return false;
    }
    return anyUnfinished;
}

BackgroundTasksViewModel::BackgroundTasksViewModel(BackgroundExportQueue &queue, const Clock &clock)
    : m_queue(queue)
    , m_clock(clock)
{
}

BackgroundTasksViewModel::~BackgroundTasksViewModel()
{
    *m_alive = false;
}

BackgroundExportJobs BackgroundTasksViewModel::activeJobs() const
{
    BackgroundExportJobs active;
    for (const auto &job : m_jobs)
        if (!job.isFinished())
            active.push_back(job);
    return active;
}

bool BackgroundTasksViewModel::isExportingPaused() const
{
    return backgroundExportsPaused(m_jobs);
}

BackgroundExportJob BackgroundTasksViewModel::cancelledCopy(const BackgroundExportJob &job) const
{
    auto copy = job;
    copy.state = BackgroundExportState::cancelled;
    copy.finishedAt = m_clock.nowUtc();
    return copy;
}

// The queue may still list a job as running while its cancellation is under way, so such a job is
// shown as cancelled again; otherwise a progress update would undo what the user saw. A job that
// has finished goes through with its real state.
void BackgroundTasksViewModel::setJobs(const BackgroundExportJobs &incoming)
{
    BackgroundExportJobs next;
    next.reserve(incoming.size());
    for (const auto &job : incoming) {
        if (!job.isFinished() && m_pendingCancellations.contains(job.id))
            next.push_back(cancelledCopy(job));
        else
            next.push_back(job);
    }
    m_jobs = std::move(next);
}

void BackgroundTasksViewModel::upsert(const BackgroundExportJob &job)
{
    auto next = m_jobs;
    auto it = std::find_if(next.begin(), next.end(), [&](const BackgroundExportJob &j) { return j.id == job.id; });
    if (it == next.end())
        next.push_back(job);
    else
        *it = job;
    m_jobs = std::move(next);
}

QCoro::Task<> BackgroundTasksViewModel::load()
{
    if (!m_subscription) {
        m_subscription = m_queue.watchDisplayJobs(
            [this](const BackgroundExportJobs &jobs) {
                setJobs(jobs);
                notifyListeners();
            },
            [this] { notifyListeners(); });
    }
    notifyListeners();
    // A throw leaves the list as it was, and the listeners are still told.
    try {
        setJobs(m_queue.currentDisplayJobs());
    } catch (...) {
    }
    notifyListeners();
    co_return;
}

QCoro::Task<> BackgroundTasksViewModel::cancelJob(QString jobId)
{
    if (m_busyJobIds.contains(jobId))
        co_return;
    m_busyJobIds.insert(jobId);
    logbridge::write(LogLevel::info, kExportViewModelScope, QStringLiteral("cancel requested"), {{"jobId", jobId}});
    std::optional<BackgroundExportJob> found;
    for (const auto &job : m_jobs)
        if (job.id == jobId) {
            found = job;
            break;
        }
    if (found && !found->isFinished()) {
        // The state before the request is kept here for two uses: setJobs masks the job while the
        // entry exists, and a refused cancel puts it back.
        m_pendingCancellations[jobId] = *found;
        upsert(cancelledCopy(*found));
    }
    notifyListeners();

    auto alive = m_alive;
    std::exception_ptr failure;
    try {
        co_await m_queue.cancelByDisplayJobId(jobId);
    } catch (...) {
        // Kept for later so that one alive check covers both the success and the failure path.
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (!failure) {
        m_pendingCancellations.erase(jobId);
    } else {
        std::optional<BackgroundExportJob> previous;
        if (auto it = m_pendingCancellations.find(jobId); it != m_pendingCancellations.end()) {
            previous = it->second;
            m_pendingCancellations.erase(it);
        } else {
            previous = found;
        }
        if (previous)
            upsert(*previous);
        logbridge::write(LogLevel::warning, kExportViewModelScope, QStringLiteral("cancel failed"),
            {{"jobId", jobId}, {"error", logbridge::failureText(failure)}});
    }
    m_busyJobIds.remove(jobId);
    notifyListeners();
}

QCoro::Task<> BackgroundTasksViewModel::pauseAllExports()
{
    return allExportsAction(QStringLiteral("pause"), true);
}

QCoro::Task<> BackgroundTasksViewModel::resumeAllExports()
{
    return allExportsAction(QStringLiteral("resume"), false);
}

QCoro::Task<> BackgroundTasksViewModel::allExportsAction(QString action, bool pause)
{
    // One flag serves both directions, so a resume asked for while a pause is still running is
    // dropped, and the other way round.
    if (m_pauseResumeBusy)
        co_return;
    logbridge::write(LogLevel::info, kExportViewModelScope, QStringLiteral("all exports action requested"),
        {{"action", action}});
    m_pauseResumeBusy = true;
    notifyListeners();
    auto alive = m_alive;
    try {
        if (pause)
            co_await m_queue.pause();
        else
            co_await m_queue.resume();
    } catch (...) {
        // Logging uses locals and constants alone, so it may come before the alive check.
        logbridge::write(LogLevel::warning, kExportViewModelScope, QStringLiteral("all exports action failed"),
            {{"action", action}, {"error", logbridge::failureText(std::current_exception())}});
    }
    if (!*alive)
        co_return;
    m_pauseResumeBusy = false;
    notifyListeners();
}

void BackgroundTasksViewModel::dispose()
{
    if (m_subscription)
        m_subscription->cancel();
    m_subscription.reset();
    ChangeNotifier::dispose();
}

} // namespace quintrel
