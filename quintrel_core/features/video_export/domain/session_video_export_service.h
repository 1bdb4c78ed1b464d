#pragma once

#include "quintrel_core/features/video_export/domain/session_video_export_job_request.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>

#include <functional>
#include <optional>

namespace quintrel {

using SessionVideoExportJobList = QList<SessionVideoExportJobSnapshot>;

// Renders export jobs and publishes their snapshots; the queue coordinator is its client.
class SessionVideoExportService {
public:
    virtual ~SessionVideoExportService() = default;

    virtual QCoro::Task<SessionVideoExportJobSnapshot>
    enqueueVideoExportJob(SessionVideoExportJobRequest request,
                          std::function<void(const SessionVideoExportProgress &)> onProgress) = 0;
    virtual QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> cancelVideoExportJob(QString jobId) = 0;
    virtual QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> pauseVideoExportJob(QString jobId) = 0;
    virtual QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> resumeVideoExportJob(QString jobId) = 0;
    virtual QCoro::Task<> clearVideoExportJob(QString jobId) = 0;
    virtual QCoro::Task<SessionVideoExportJobList> listVideoExportJobs() = 0;
    virtual QCoro::Task<SessionVideoExportCapabilities> videoExportCapabilities() = 0;
    // The current list at once, then every list published afterwards.
    [[nodiscard]] virtual Subscription watchVideoExportJobs(std::function<void(const SessionVideoExportJobList &)> listener) = 0;
};

struct SessionVideoExportServicePausing {
    // Pauses every unfinished job that is not paused yet, one request after the other; the
    // service's errors propagate.
    static QCoro::Task<> pauseAllVideoExports(SessionVideoExportService &service);
};

} // namespace quintrel
