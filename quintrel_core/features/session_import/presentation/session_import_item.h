#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_import/domain/import_channel_inventory.h"
#include "quintrel_core/features/session_import/domain/import_channel_mapping.h"
#include "quintrel_core/features/session_import/domain/import_fingerprint.h"
#include "quintrel_core/features/session_import/domain/import_lap_preview.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/track_candidates.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>

#include <memory>
#include <optional>

namespace quintrel {

// One reviewed log of an import batch; the controller keeps items by identity.
struct SessionImportItem {
    ParsedImportSessionPtr session;
    TrackMatchResult trackMatch;
    ImportChannelInventory channels;
    std::optional<TestTrack> track;
    ImportChannelMapping channelMapping;
    std::optional<QDateTime> startedAtOverride;
    std::optional<SessionRecordingSummary> importedSummary;
    QString fingerprint;
    std::optional<ImportDuplicateMatch> duplicate;
    bool included = true;
    // Raised whenever the track or the mapping changes: a preview is shown only for the
    // revision it was computed from, so a late one for an earlier choice never counts.
    quint64 lapInputsRevision = 0;
    std::optional<ImportLapPreview> lapPreview;
    quint64 lapPreviewRevision = 0;

    // The preview for the current track and mapping; none while a newer one is computed.
    const ImportLapPreview *currentLapPreview() const
    {
        return lapPreview && lapPreviewRevision == lapInputsRevision ? &*lapPreview : nullptr;
    }

    // The override, else the file's start as a clock reading; none when the file has no start.
    std::optional<QDateTime> startedAt() const;
    bool hasStartFinishTrack() const { return track && track->startFinishLine.has_value(); }
    bool canImport() const { return hasStartFinishTrack() && startedAt().has_value(); }
    // The file's UTC time of day on a picked local day, to propose a start.
    std::optional<QDateTime> fileTimeOn(const QDate &day) const;
};

using SessionImportItemPtr = std::shared_ptr<SessionImportItem>;

QString importDuplicateMatchName(ImportDuplicateMatch match);

} // namespace quintrel
