#pragma once

#include "quintrel_core/features/video_sync/presentation/session_video_auto_sync_controller.h"
#include "quintrel_core/features/video_sync/presentation/session_video_sync_selection_controller.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// What the sync callbacks ask of the session video page that owns the controllers.
class SessionVideoSyncPage {
public:
    virtual ~SessionVideoSyncPage() = default;

    virtual bool isDisposed() const = 0;
    virtual std::optional<QString> selectedGroupId() const = 0;
    // The page has playback data and a playable file for the group.
    virtual bool canDetect(const QString &groupId) const = 0;
    // The resolver cascade, then the capture-window tier, for the selected clip.
    virtual QCoro::Task<VideoAutoSyncBreakdown> resolveSelectedClip(QString groupId,
        SessionVideoAutoSyncProgress progress, VideoAutoSyncMode mode, std::optional<VideoAutoSyncMethod> only) = 0;
    // An imported clip's group was aligned or its import-time sync superseded meanwhile.
    virtual bool importedAutoSyncOvertaken(const QString &groupId) const = 0;
    // Save the offset in the session's video links; failures throw.
    virtual QCoro::Task<> saveAutoSyncOffset(QString groupId, qint64 offsetMs, QString source) = 0;
    virtual QCoro::Task<> saveGroupOffset(QString groupId, qint64 syncOffsetMs) = 0;
    virtual void rebuildSyncConfiguration() = 0;
};

// The apply callback: saves the offset for the selected group with its source as sync and detected
// source and rebuilds the controllers' configuration; a failed save is reported as the non-fatal
// "desktop_video_auto_sync_apply_failed". The page must outlive the callback's runs.
SessionVideoAutoSyncController::Apply sessionVideoAutoSyncApply(SessionVideoSyncPage &page);

// The detect callback: nothing unless the group is selected and can be played; a full run's applied
// result is saved through apply first. Results for a page that went or a selection that moved are
// dropped, as are automatic results for an imported clip that was meanwhile aligned.
SessionVideoAutoSyncController::Detect sessionVideoAutoSyncDetect(
    SessionVideoSyncPage &page, SessionVideoAutoSyncController::Apply apply);

// The save callback of the selection controller; a failed save is reported as the non-fatal
// "session_secondary_video_sync_save_failed". A save that completes after the page went counts.
SessionVideoSyncSelectionController::SaveOffset sessionSecondaryVideoSyncSave(SessionVideoSyncPage &page);

} // namespace quintrel
