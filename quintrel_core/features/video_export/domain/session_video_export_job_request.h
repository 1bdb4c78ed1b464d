#pragma once

#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/features/video_export/domain/session_video_export_spec.h"

#include <memory>

namespace quintrel {

// What the queue hands to the export service.
struct SessionVideoExportJobRequest {
    std::shared_ptr<const SessionVideoExportSpec> spec;
    SessionVideoExportDestination destination = SessionVideoExportDestination::file;
    SessionVideoExportJobMetadata metadata;
};

} // namespace quintrel
