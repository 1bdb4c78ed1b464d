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

// The save panel's suggested name with the kind of export in the current language where the
// catalogue names it: timedLapsName is its text for timed laps ("Gezeitete Runden" gives
// "… 2026-06-14-gezeitete-runden.mp4"); other names as they are.
QString localizedVideoExportSuggestion(const QString &suggested, const QString &timedLapsName);

} // namespace quintrel
