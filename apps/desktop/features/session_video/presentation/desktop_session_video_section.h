#pragma once

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_services.h"
#include "apps/desktop/features/session_video/presentation/session_video_stage_host.h"
#include "apps/desktop/features/session_video/session_video_alignment_traces.h"
#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/features/session_video/session_audio_playback_binding.h"
#include "apps/desktop/features/session_video/presentation/session_video_overlay_layout_over_tiles.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "apps/desktop/features/session_video/session_video_footage_access.h"
#include "apps/desktop/shell/frame_deferred_publisher.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_snapshot.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"
#include "quintrel_core/features/video_sync/domain/video_auto_sync_breakdown.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace quintrel {

class CameraClockNoticeController;
class SessionAudioController;
class SessionAudioPlaybackBinding;
class SessionVideoOverlayHeader;
class SessionVideoSyncWorkspace;
class SessionVideoWorkspacePanel;

// A session's video workspace: the stage with its overlay and controls, camera tiles beside it,
// and the view, manage and sync tabs. Leaving closes the players before the owner is told.
// Given a host's controller, the section sits inside the host's page: the host offers the tabs
// and the way back, and keeps the controller (and its tab) when the section goes.
class DesktopSessionVideoSection final : public QWidget, public DesktopSessionVideoSectionHost {
public:
    DesktopSessionVideoSection(DesktopSessionVideoServices services, SessionRecordingSummary session,
        std::function<void()> leave, QWidget *parent = nullptr);
    DesktopSessionVideoSection(DesktopSessionVideoServices services, SessionRecordingSummary session,
        DesktopSessionVideoSectionController &controller, QWidget *parent = nullptr);
    ~DesktopSessionVideoSection() override;

    // Completes once the players are closed; later calls wait for the same close.
    QCoro::Task<> close();

    DesktopSessionVideoSectionController &controller() { return m_controller; }
    DesktopSessionVideoViewModel *viewModel() const override { return m_model.get(); }
    QStringList cameraTileClipGroupIds() const override;
    QCoro::Task<> deleteClipGroup(QString groupId) override;
    std::optional<SessionVideoClipAssignment> assignmentFor(const QString &groupId) const override;
    std::optional<SessionVideoClipOrigin> clipOriginFor(const QString &groupId) const override;
    std::optional<LinkedFootageUnavailability> clipUnavailabilityFor(const QString &groupId) const override;
    bool clipFileMissing(const SessionVideoSegment &segment) const override;
    std::optional<SessionAudioTrack> alignedAudioTrack() const override;
    void cancelManualAlignment() override;
    // The players let go of the footage before it is copied or moved.
    QCoro::Task<> copyClipGroupIntoLibrary(QString groupId) override;
    QCoro::Task<> openSyncDetails(bool runOnOpen) override;
    QCoro::Task<> runAutoSync() override;
    QCoro::Task<> seekTelemetry(qint64 telemetryMs, bool pause) override;
    std::optional<qint64> stageClockMsFor(qint64 telemetryMs) const override;
    // Pauses the stage when it plays (the page that shows it went out of sight).
    void pausePlayback();
    const SessionRecordingSummary &session() const { return m_session; }
    // Whether the footage is resolved, and whether any clip resolved.
    bool footageResolved() const { return m_resolved; }
    // The footage could not be read: none is known, which is not none here.
    bool footageLoadFailed() const { return m_loadFailed; }
    bool hasFootage() const { return !m_footage.clips.isEmpty(); }
    const SessionVideoResolution &resolution() const { return m_resolution; }
    // A newer summary of the same session: the view model takes it after the current frame.
    void setSession(SessionRecordingSummary session);
    // The stage's timeline and the camera tiles' demands as last handed to the players.
    const std::shared_ptr<const SessionVideoMappingPlan> &stagePlan() const { return m_stageHost->stagePlan(); }
    const QList<SessionVideoCompanionDemand> &tileDemands() const { return m_stageHost->tileDemands(); }
    ValueNotifier<std::optional<double>> &stageFrameAspect() { return m_stageHost->stageFrameAspect(); }
    // The stage's coordinator, for automation and measurement.
    SessionVideoPlaybackCoordinator &stageCoordinator() const { return m_stageHost->coordinator(); }
    SessionVideoStageHost &stageHostForTesting() const { return *m_stageHost; }
    // The sync tab's traces, made once per playback data.
    const SessionVideoAlignmentTraces &alignmentTraces() const;

protected:
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> copyClipGroupsIntoLibrary(QSet<QString> groups);
    // The linked (not copied) groups that play, when no linked footage is missing.
    QSet<QString> linkedPlayableGroups() const;
    void build();
    enum class Resolved { resolved, failed, gone };
    // The session's footage into m_resolution and the footage's clips; failures are recorded.
    QCoro::Task<Resolved> resolveFootage();
    QCoro::Task<> load();
    // The footage resolved again after it moved, and the stage opened on it.
    QCoro::Task<> reload();
    QCoro::Task<> removeGroup(QString groupId);
    // Asks for the folder that holds the missing footage now and reloads when it was found.
    QCoro::Task<> locateFootage();
    // Removes the links of the groups whose footage is missing, after asking.
    QCoro::Task<> removeMissingLinks();
    // An import of the session ended or a folder was granted: load again when that can bring
    // footage the page lacks and stops nothing that plays.
    void onFootageChanged(SessionVideoFootageChange change);
    // Loads the footage again, after a load running.
    void requestReload();
    // The model knows whether the import queue syncs this session, and stops it on a choice here.
    void followImportAutoSync();
    void assessCameraClock();
    void refreshClockNotice();
    void onModelChanged();
    void onTab();
    // Puts on the stage the clip group it should play now and opens the stage on it.
    void followStageGroup();
    void startAudio();
    void refreshNotice();
    // The header's sync chip and layout picker row, which show only where they apply.
    void refreshHeader();
    void retranslate();

    DesktopSessionVideoServices m_services;
    SessionRecordingSummary m_session;
    std::function<void()> m_leave;
    // The section's own controller when no host gave one.
    std::unique_ptr<DesktopSessionVideoSectionController> m_ownController;
    DesktopSessionVideoSectionController &m_controller;
    std::unique_ptr<DesktopSessionVideoViewModel> m_model;
    SessionVideoResolution m_resolution;
    SessionVideoSectionFootage m_footage;
    bool m_resolved = false;
    bool m_loadFailed = false;
    // The stage, its tiles and overlay; the sync tab and the tabs' panel under it; the header row.
    std::unique_ptr<SessionVideoStageHost> m_stageHost;
    SessionVideoSyncWorkspace *m_sync = nullptr;
    SessionVideoWorkspacePanel *m_panel = nullptr;
    SessionVideoOverlayHeader *m_header = nullptr;

    // Session audio: its actions for the manage tab and its recordings playing with the stage.
    std::unique_ptr<SessionAudioController> m_audio;
    std::unique_ptr<SessionAudioPlaybackBinding> m_audioPlayback;
    Subscription m_audioChanges;
    // Made on first use; the card above the stage follows it.
    std::unique_ptr<CameraClockNoticeController> m_clockNotices;
    Subscription m_clockNoticeChanges;
    QVBoxLayout *m_clockNoticeBox = nullptr;
    QWidget *m_clockCard = nullptr;
    FrameDeferredPublisher m_sessionUpdates;

    QLabel *m_title = nullptr;
    QLabel *m_notice = nullptr;
    // Under the no-footage message: how a phone's own clip reaches this computer.
    QLabel *m_phoneHint = nullptr;
    // What the last locate found of the files it looked for (found, asked), until the footage
    // changes again.
    QLabel *m_locateResult = nullptr;
    std::optional<std::pair<int, int>> m_located;
    // The linked-footage box and the import status under the no-video message, while shown.
    QVBoxLayout *m_footageNotices = nullptr;
    QWidget *m_linkedStatus = nullptr;
    QWidget *m_importStatus = nullptr;
    // The import activity under the player while footage plays.
    QVBoxLayout *m_underPlayer = nullptr;
    QWidget *m_importActivity = nullptr;
    // Footage changes of the page in flight (relink, locate, link removal): the box's actions wait.
    int m_footageChanges = 0;
    bool m_loadRunning = false;
    bool m_reloadPending = false;
    Subscription m_footageWatch;
    Subscription m_importSyncWatch;
    bool m_hideCheckPosted = false;
    QLabel *m_layoutSaveFailed = nullptr;
    QLabel *m_telemetryFailed = nullptr;
    QPushButton *m_telemetryRetry = nullptr;
    bool m_telemetryRetryShown = false;
    bool m_copying = false;
    Subscription m_playhead;
    Subscription m_modelChanges;
    Subscription m_tabChanges;
    std::optional<SharedFuture<>> m_closeRun;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};



} // namespace quintrel
