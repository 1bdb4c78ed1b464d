/*
 * Pauses those export jobs of a service that are neither finished nor already paused, working
 * through a single listing of them in order.
 */
#include "quintrel_core/features/video_export/domain/session_video_export_service.h"

namespace quintrel {

QCoro::Task<> SessionVideoExportServicePausing::pauseAllVideoExports(SessionVideoExportService &service)
{
    // Jobs enqueued after this listing are not paused.
    const SessionVideoExportJobList jobs = co_await service.listVideoExportJobs();
    for (const SessionVideoExportJobSnapshot &job : jobs) {
        if (job.isTerminal() || job.state == SessionVideoExportJobState::paused)
            continue;
        const std::optional<SessionVideoExportJobSnapshot> paused = co_await service.pauseVideoExportJob(job.id);
        Q_UNUSED(paused);
    }
}

} // namespace quintrel
