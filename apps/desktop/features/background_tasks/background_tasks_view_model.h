#pragma once

// The export side of the background-work list: mirrors the export queue's display jobs, shows a
// job cancelled the moment the user asks, and runs pause-all and resume-all.

#include "apps/desktop/features/background_tasks/background_task_sources.h"

#include "quintrel_core/platform/change_notifier.h"

#include <QtCore/QSet>

#include <map>
#include <memory>

namespace quintrel {

class Clock;

class BackgroundTasksViewModel final : public ChangeNotifier {
public:
    BackgroundTasksViewModel(BackgroundExportQueue &queue, const Clock &clock);
    ~BackgroundTasksViewModel() override;

    QCoro::Task<> load();
    const BackgroundExportJobs &jobs() const { return m_jobs; }
    BackgroundExportJobs activeJobs() const;
    bool isExportingPaused() const;
    bool isJobBusy(const QString &jobId) const { return m_busyJobIds.contains(jobId); }
    bool isPauseResumeBusy() const { return m_pauseResumeBusy; }

    // Never fail: a refused command is logged and the job shows as it was.
    QCoro::Task<> cancelJob(QString jobId);
    QCoro::Task<> pauseAllExports();
    QCoro::Task<> resumeAllExports();

    void dispose() override;

private:
    void setJobs(const BackgroundExportJobs &incoming);
    void upsert(const BackgroundExportJob &job);
    BackgroundExportJob cancelledCopy(const BackgroundExportJob &job) const;
    QCoro::Task<> allExportsAction(QString action, bool pause);

    BackgroundExportQueue &m_queue;
    const Clock &m_clock;
    BackgroundExportJobs m_jobs;
    QSet<QString> m_busyJobIds;
    std::map<QString, BackgroundExportJob> m_pendingCancellations;
    std::optional<Subscription> m_subscription;
    bool m_pauseResumeBusy = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// True when at least one job is unfinished and every unfinished job is paused.
bool backgroundExportsPaused(const BackgroundExportJobs &jobs);

} // namespace quintrel
