#pragma once

#include "quintrel_core/features/settings/domain/delta_reference_kind.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/features/video_export/data/video_export_playback_loader.h"
#include "quintrel_core/features/video_export/domain/video_export_queue_ports.h"
#include "quintrel_core/features/video_export/domain/video_export_session_repository.h"

#include <functional>

namespace quintrel {

// Rebuilds a queued export's live request from its stored descriptor after a restart or for a
// retry. Never fails: an export that cannot be rebuilt is dropped with a warning.
class DefaultVideoExportRequestHydrator final : public VideoExportRequestHydrator {
public:
    struct Collaborators {
        VideoExportSessionRepository &sessions;
        // The stored default reference kind (PreferencesSettingsRepository::loadDefaultDeltaReference).
        std::function<QCoro::Task<DeltaReferenceKind>()> defaultDeltaReference;
        UnitPreferences &units;
        VideoExportSegmentLoader videoSegments;
    };

    explicit DefaultVideoExportRequestHydrator(Collaborators collaborators);

    QCoro::Task<std::optional<VideoExportPrepareRequest>> hydrate(VideoExportRequestDescriptor descriptor) override;

private:
    QCoro::Task<PreparedDeltaReference> deltaReferenceFor(SessionRecordingSummary session,
                                                          QList<SessionRecordingSummary> sessions);

    Collaborators m_c;
};

} // namespace quintrel
