#pragma once

#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

#include <optional>

namespace quintrel {

class AppLocalizations;

// The label of an export's target ("Lap 7", "Laps 3–5", "Day Optimal Lap"), with " · intro
// title" when the export starts with one; "Whole video" without metadata.
QString videoExportTargetLabel(const AppLocalizations &l10n, const std::optional<SessionVideoExportJobMetadata> &metadata);

// The job texts of the current language handed to the export queue with every export; they
// are persisted with the queue descriptor.
SessionVideoExportJobText buildVideoExportJobText(const AppLocalizations &l10n);

} // namespace quintrel
