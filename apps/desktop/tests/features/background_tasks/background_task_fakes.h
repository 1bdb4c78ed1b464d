/*
 * Lets a test play the part of the background queues by setting public fields and then firing the
 * matching stream. Calls from the code under test are recorded in lists and counters, and most
 * have no further effect, so the test itself must publish whatever state should follow. Optional
 * gates hold a coroutine halfway, which makes the time between a request and its completion
 * observable. The free functions at the end build sessions, import activities and export jobs with
 * predictable ids.
 */
#pragma once

// Hand-driven stand-ins for the export queue, the export facade, the import queue and the
// automatic sync, for tests of the background task model and its screens.

#include "apps/desktop/features/background_tasks/background_task_sources.h"

#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/shared_future.h"

#include <QtCore/QStringList>

#include <memory>
#include <stdexcept>

namespace quintrel::testing {

class FakeExportQueue final : public BackgroundExportQueue {
public:
    // A new watcher receives the current jobs at once and later ones through the stream. The
    // direct call has to come first, because the callback is moved into the subscription
    // afterwards. The second callback is ignored.
    Subscription watchDisplayJobs(std::function<void(const BackgroundExportJobs &)> onJobs, std::function<void()>) override
    {
        onJobs(jobs);
        return stream.subscribe(std::move(onJobs));
    }
    BackgroundExportJobs currentDisplayJobs() override { return jobs; }
    std::vector<BackgroundExportQueueEntry> entries() const override { return queueEntries; }
    // The id is recorded before the gate, so a test can see the request while it is still pending.
    // `failCancel` is read after the gate, so it can still be set during the wait; the exception
    // then reaches whoever awaits the task. The job itself stays in `jobs`.
    QCoro::Task<> cancelByDisplayJobId(QString id) override
    {
        cancelled << id;
        if (cancelGate)
            co_await cancelGate->future();
        if (failCancel)
            throw std::runtime_error("refused");
    }
    QCoro::Task<> clearByDisplayJobId(QString id) override
    {
        cleared << id;
        co_return;
    }
    QCoro::Task<> pause() override
    {
        ++pauses;
        if (pauseGate)
            co_await pauseGate->future();
    }
    QCoro::Task<> resume() override
    {
        ++resumes;
        co_return;
    }
    // `jobs` is replaced before the stream fires, so a watcher that calls currentDisplayJobs from
    // its callback gets the new list.
    void publish(BackgroundExportJobs next)
    {
        jobs = std::move(next);
        stream.publish(jobs);
    }

    BackgroundExportJobs jobs;
    std::vector<BackgroundExportQueueEntry> queueEntries;
    BroadcastStream<BackgroundExportJobs> stream;
    QStringList cancelled;
    QStringList cleared;
    int pauses = 0;
    int resumes = 0;
    bool failCancel = false;
    // A null gate means no waiting. A test that sets one keeps the call suspended until it
    // completes the promise.
    std::shared_ptr<SharedPromise<bool>> cancelGate;
    std::shared_ptr<SharedPromise<bool>> pauseGate;
};

class FakeExportFacade final : public BackgroundExportFacade {
public:
    BackgroundExportQueue &queue() override { return exportQueue; }
    QCoro::Task<std::map<QString, BackgroundExportDestination>> loadDestinations() override
    {
        if (failDestinations)
            throw std::runtime_error("unreadable");
        co_return copyOf(destinations);
    }
    // Gives nullopt for a job that has no stored outcome, which keeps "nothing known yet" apart
    // from a delivery that ended.
    std::optional<BackgroundDeliveryOutcome> deliveryOutcomeFor(const QString &jobId) const override
    {
        auto it = outcomes.find(jobId);
        return it == outcomes.end() ? std::nullopt : std::optional(it->second);
    }
    // Unpacks the published pair into two arguments. Nothing is replayed on subscribing; outcomes
    // delivered earlier are found through deliveryOutcomeFor.
    Subscription watchDeliveries(std::function<void(const QString &, BackgroundDeliveryOutcome)> onOutcome) override
    {
        return deliveries.subscribe([onOutcome](const std::pair<QString, BackgroundDeliveryOutcome> &p) {
            onOutcome(p.first, p.second);
        });
    }
    QCoro::Task<bool> fastExportAvailable() override { co_return false; }
    // Each call is counted, including one that is then turned down. A descriptor without a "valid"
    // key yields nullopt; otherwise the new id comes from the counter, so the first call with a
    // valid descriptor and no earlier retries returns "retry-1". The descriptor is taken by value
    // and therefore outlives the wait at the gate.
    QCoro::Task<std::optional<QString>> retry(Json descriptor, std::optional<QString>) override
    {
        ++retries;
        if (retryGate)
            co_await retryGate->future();
        if (!descriptor.contains("valid"))
            co_return std::nullopt;
        co_return QStringLiteral("retry-%1").arg(retries);
    }
    // A missing file name is recorded as an empty entry, so the length of `opened` still equals
    // the number of calls.
    QCoro::Task<bool> openSavedExport(std::optional<QString> fileName) override
    {
        opened << fileName.value_or(QString());
        co_return true;
    }
    // Stores the outcome before announcing it, so a lookup made from inside a watcher already
    // finds it.
    void deliver(const QString &jobId, BackgroundDeliveryOutcome outcome)
    {
        outcomes[jobId] = outcome;
        deliveries.publish({jobId, outcome});
    }

    FakeExportQueue exportQueue;
    std::map<QString, BackgroundExportDestination> destinations;
    std::map<QString, BackgroundDeliveryOutcome> outcomes;
    BroadcastStream<std::pair<QString, BackgroundDeliveryOutcome>> deliveries;
    bool failDestinations = false;
    int retries = 0;
    QStringList opened;
    std::shared_ptr<SharedPromise<bool>> retryGate;
};

class FakeImportQueue final : public BackgroundImportQueue {
public:
    std::vector<BackgroundImportActivity> activities() const override { return queue; }
    std::optional<BackgroundImportProgress> runningProgress() const override { return progress; }
    // The front of the queue stands for the running import; an empty queue answers false.
    bool runningIsPickedFiles() const override { return !queue.empty() && queue.front().kind == BackgroundImportKind::pickedFiles; }
    bool runningCancelRequested() const override { return cancelRequested; }
    Subscription watchChanges(std::function<void()> onChange) override
    {
        return changes.subscribe([onChange](const bool &) { onChange(); });
    }
    Subscription watchOutcomes(std::function<void(const BackgroundImportOutcome &)> onOutcome) override
    {
        return outcomes.subscribe(std::move(onOutcome));
    }
    // Records the request and leaves the queue as it is. A test ends the activity itself by
    // calling finish with an outcome for it.
    void cancelActivity(const QString &taskId) override { cancelledIds << taskId; }
    void dropWaiting() override { ++drops; }
    void changed() { changes.publish(true); }
    // Removes the activity first, then publishes the outcome, then the change, so watchers of
    // either stream no longer find it in activities(). An outcome for an unknown task id removes
    // nothing but is still published.
    void finish(BackgroundImportOutcome outcome)
    {
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                        [&](const BackgroundImportActivity &a) { return a.taskId == outcome.activity.taskId; }),
            queue.end());
        outcomes.publish(outcome);
        changed();
    }

    std::vector<BackgroundImportActivity> queue;
    std::optional<BackgroundImportProgress> progress;
    bool cancelRequested = false;
    BroadcastStream<bool> changes;
    BroadcastStream<BackgroundImportOutcome> outcomes;
    QStringList cancelledIds;
    int drops = 0;
};

// Tests edit `list` directly and then call changed(), since editing alone notifies nobody. The
// bool in the stream is a mere signal and its value is dropped.
class FakeAutoSync final : public BackgroundAutoSync {
public:
    std::vector<BackgroundSyncStatus> statuses() const override { return list; }
    Subscription watchChanges(std::function<void()> onChange) override
    {
        return changes.subscribe([onChange](const bool &) { onChange(); });
    }
    void changed() { changes.publish(true); }

    std::vector<BackgroundSyncStatus> list;
    BroadcastStream<bool> changes;
};

class FakeRevealer final : public FileRevealer {
public:
    QCoro::Task<bool> reveal(QString path) override
    {
        revealed << path;
        co_return true;
    }
    QStringList revealed;
};

inline SessionRecordingSummary taskSession(const QString &id, const QString &track = QStringLiteral("Ring"))
{
    SessionRecordingSummary s;
    s.id = id;
    s.trackName = track;
    s.startedAt = QDateTime(QDate(2026, 5, 3), QTime(10, 15), Qt::UTC);
    return s;
}

// Session ids are derived from the task id: "t" with three sessions gives "t-s0", "t-s1" and
// "t-s2". `singleSessionId` is filled for exactly one session, so zero sessions never reaches
// front() on an empty list.
inline BackgroundImportActivity importActivity(const QString &taskId, bool queued,
    BackgroundImportKind kind = BackgroundImportKind::session, int sessions = 1)
{
    BackgroundImportActivity a;
    a.taskId = taskId;
    a.kind = kind;
    a.queued = queued;
    for (int i = 0; i < sessions; ++i)
        a.sessions.push_back(taskSession(taskId + "-s" + QString::number(i)));
    if (sessions == 1)
        a.singleSessionId = a.sessions.front().id;
    return a;
}

// The session id in the metadata follows from the job id, so job "7" belongs to session "s-7".
inline BackgroundExportJob exportJob(const QString &id, BackgroundExportState state)
{
    BackgroundExportJob job;
    job.id = id;
    job.state = state;
    job.metadata = Json{{"sessionId", "s-" + id.toStdString()}, {"sessionTrackName", "Ring"}, {"targetType", "wholeVideo"}};
    return job;
}

} // namespace quintrel::testing
