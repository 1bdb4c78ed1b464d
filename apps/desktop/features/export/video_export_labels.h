#pragma once

#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

namespace quintrel {

class AppLocalizations;

// The job texts of the current language handed to the export queue with every export; they
// are persisted with the queue descriptor.
SessionVideoExportJobText buildVideoExportJobText(const AppLocalizations &l10n);

} // namespace quintrel
