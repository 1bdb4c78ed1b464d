#pragma once

#include "apps/desktop/features/session_video/session_video_clip_assignment.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"
#include "apps/desktop/shell/frame_deferred_publisher.h"
#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/media_import/domain/linked_footage_unavailability.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_overlay/domain/camera_tile_framing.h"
#include "quintrel_core/features/video_playback/presentation/value_notifier.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

class DesktopSessionVideoViewModel;

// The workspace tabs of a session's video page, in this order.
enum class SessionVideoWorkspaceTab { view, manage, sync, exportVideo };
// "SessionVideoWorkspaceTab.view" ... "SessionVideoWorkspaceTab.export".
QString sessionVideoWorkspaceTabText(SessionVideoWorkspaceTab tab);

// What a shown video section answers its controller.
class DesktopSessionVideoSectionHost {
public:
    virtual ~DesktopSessionVideoSectionHost() = default;
    virtual DesktopSessionVideoViewModel *viewModel() const = 0;
    // The clip groups that fill camera tiles now; none while the sync tab shows.
    virtual QStringList cameraTileClipGroupIds() const = 0;
    // Asks, then removes the group.
    virtual QCoro::Task<> deleteClipGroup(QString groupId) = 0;
    virtual std::optional<SessionVideoClipAssignment> assignmentFor(const QString &) const { return std::nullopt; }
    virtual std::optional<SessionVideoClipOrigin> clipOriginFor(const QString &) const { return std::nullopt; }
    // Why the group's linked footage cannot be played; none when it can.
    virtual std::optional<LinkedFootageUnavailability> clipUnavailabilityFor(const QString &) const { return std::nullopt; }
    // Whether this chapter's linked file was not found where it is stored.
    virtual bool clipFileMissing(const SessionVideoSegment &) const { return false; }
    // The recording chosen in the sync workspace instead of a clip.
    virtual std::optional<SessionAudioTrack> alignedAudioTrack() const { return std::nullopt; }
    // Drops a drag of the alignment ribbon that is under way, without committing it.
    virtual void cancelManualAlignment() {}
    // Copies the group's linked footage into managed storage; completes when done.
    virtual QCoro::Task<> copyClipGroupIntoLibrary(QString) { co_return; }
    // The sync details dialog, optionally running every method once it shows.
    virtual QCoro::Task<> openSyncDetails(bool runOnOpen)
    {
        (void)runOnOpen;
        co_return;
    }
    // An automatic sync run of the selected clip with its messages.
    virtual QCoro::Task<> runAutoSync() { co_return; }
    // Moves the stage to a time of the session, pausing it first when asked.
    virtual QCoro::Task<> seekTelemetry(qint64 telemetryMs, bool pause)
    {
        (void)telemetryMs;
        (void)pause;
        co_return;
    }
    // The time the stage's controls show at that time of the session; none without a stage.
    virtual std::optional<qint64> stageClockMsFor(qint64 telemetryMs) const
    {
        (void)telemetryMs;
        return std::nullopt;
    }
};

// The handle through which the rest of a session page drives its video section: the tab,
// clip framing, deletion and sync. Harmless while no section (or no view model) is attached.
class DesktopSessionVideoSectionController final : public ChangeNotifier {
public:
    DesktopSessionVideoSectionController();
    ~DesktopSessionVideoSectionController() override;

    ValueNotifier<SessionVideoWorkspaceTab> &workspaceTab() { return m_tab; }
    const ValueNotifier<SessionVideoWorkspaceTab> &workspaceTab() const { return m_tab; }
    // Sync only while the clip selected for syncing is available.
    void selectWorkspaceTab(SessionVideoWorkspaceTab tab);

    bool clipFillsCameraTile(const QString &groupId) const;
    bool clipTakesFraming(const QString &groupId) const;
    bool clipTileIsMeasured(const QString &groupId) const;
    QCoro::Task<bool> resetClipFraming(QString groupId);
    QCoro::Task<bool> zoomClip(QString groupId, double step);
    QCoro::Task<> deleteClip(SessionVideoSegment segment);
    std::optional<SessionVideoClipAssignment> assignmentFor(const SessionVideoSegment &segment) const;
    std::optional<SessionVideoClipOrigin> clipOriginFor(const SessionVideoSegment &segment) const;
    bool clipFileMissing(const SessionVideoSegment &segment) const;
    std::optional<LinkedFootageUnavailability> clipUnavailabilityFor(const SessionVideoSegment &segment) const;
    // Needs only an attached section.
    std::optional<SessionAudioTrack> alignedAudioTrack() const;
    // The car's GPS sample at the playhead, kept by the section while the sync tab shows.
    ValueNotifier<std::optional<SessionGpsSample>> &carSample() { return m_carSample; }
    // Needs only an attached section; completes at once without one.
    QCoro::Task<> copyClipIntoLibrary(SessionVideoSegment segment);
    std::optional<SessionVideoSyncStatus> syncStatus() const;
    void discardSyncOffset();
    QCoro::Task<> saveSyncOffset();
    QCoro::Task<> openSyncDetails();
    QCoro::Task<> runAutoSync();
    // With pause false the play state stays; completes at once without a section.
    QCoro::Task<> seekTelemetry(qint64 telemetryMs, bool pause = true);
    // Needs only an attached section; the section publishes a change when its stage moves.
    std::optional<qint64> stageClockMsFor(qint64 telemetryMs) const;

    void recordTileFit(const QString &groupId, std::optional<CameraTileFootageFit> fit);
    std::optional<CameraTileFootageFit> tileFit(const QString &groupId) const;

    void attach(DesktopSessionVideoSectionHost *section);
    void detach(DesktopSessionVideoSectionHost *section);
    DesktopSessionVideoSectionHost *attachedSection() const { return m_section; }
    void dispose() override;
    // After the frame: what the section chose to align changed.
    void publishChange();

private:
    DesktopSessionVideoViewModel *model() const;

    DesktopSessionVideoSectionHost *m_section = nullptr;
    bool m_disposed = false;
    FrameDeferredPublisher m_publisher;
    ValueNotifier<SessionVideoWorkspaceTab> m_tab {SessionVideoWorkspaceTab::view};
    ValueNotifier<std::optional<SessionGpsSample>> m_carSample;
    QHash<QString, CameraTileFootageFit> m_fits;
};

// The header chip's status of the clip selected for syncing.
SessionVideoSyncStatus desktopSessionVideoSyncStatus(const DesktopSessionVideoViewModel &model);

} // namespace quintrel
