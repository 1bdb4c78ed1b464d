#pragma once

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/session_video_alignment_traces.h"
#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/features/session_video/session_audio_playback_binding.h"
#include "apps/desktop/features/session_video/presentation/session_video_overlay_layout_over_tiles.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "apps/desktop/features/session_video/session_video_footage_access.h"
#include "apps/desktop/features/track_map/desktop_track_map.h"
#include "apps/desktop/features/video/desktop_camera_tile_demands.h"
#include "apps/desktop/shell/frame_deferred_publisher.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_snapshot.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"
#include "quintrel_core/features/video_playback/presentation/session_video_frame_barrier.h"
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

class CameraClockLedgerStore;
class CameraClockNoticeController;
class DesktopFootageFrame;
class DesktopStageFootage;
class SessionVideoCameraTileLayer;
struct SessionVideoTileFramingEditor;
class Clock;
class DesktopSessionVideoViewModel;
class DesktopPendingCloses;
class DesktopVideoPlayers;
class DesktopVideoView;
class MpvVideoRenderer;
class LocalizationService;
class RuntimeTrackCatalog;
class SessionVideoAlignmentRibbon;
class SessionVideoClipSelector;
class SessionVideoCompanionDecoders;
class DesktopVideoLayoutDropdown;
class SessionVideoLayoutChoices;
class SessionVideoManagePanel;
class SessionVideoSyncStatusChip;
class UnrecordedOverlayChannelsNotice;
class SessionRouteMap;
class VideoPausedPlayButton;
class DesktopSessionVideoOverlay;
class SessionVideoPlaybackControls;
class SessionVideoPlaybackCoordinator;
class SessionVideoRedrawPacer;
class SessionVideoRenderSurface;
class SessionVideoSyncControls;
struct SessionVideoSyncControlsState;
class SessionVideoSyncNotice;
class TimerService;
class VideoMediaResourceArbiter;

// Copies the linked footage of the given clip groups of a session into managed storage once
// beforeCopy has run; the request says whether the queue refused it and, if not, gives true
// when the copy completed.
using DesktopSessionVideoOfflineCopy = std::function<SessionVideoCopyRequest(
    const SessionRecordingSummary &session, QSet<QString> groupIds, std::function<QCoro::Task<>()> beforeCopy)>;

using DesktopSessionVideoViewModelFactory = std::function<std::unique_ptr<DesktopSessionVideoViewModel>(
    const SessionRecordingSummary &session, const SessionVideoOverlayLabels &labels)>;

struct DesktopSessionVideoServices {
    DesktopVideoPlayers *players = nullptr;
    VideoMediaResourceArbiter *arbiter = nullptr;
    TimerService *timers = nullptr;
    const Clock *clock = nullptr;
    LocalizationService *localization = nullptr;
    SessionVideoClipResolver *clipResolver = nullptr;
    // None in local mode: the page then plays the footage without overlay, layouts or sync.
    DesktopSessionVideoViewModelFactory createViewModel;
    RuntimeTrackCatalog *catalog = nullptr;
    // Asks before a clip goes; a message box when empty.
    std::function<bool(QWidget *parent, const QString &title, const QString &text)> confirm;
    // Satellite tiles of the sync tab's route map; none draws it without imagery.
    DesktopTrackMap::TileSourceFactory trackMapTiles;

    // The installed session audio; none plays the clips' own sound only.
    SessionAudioRuntime *audioRuntime = nullptr;
    // The offline copy of the import queue; none offers no copy.
    DesktopSessionVideoOfflineCopy copyOffline;
    // The import queue's side of the footage: relinks, locating, notices; none offers none.
    SessionVideoFootageAccess *footage = nullptr;
    // The window's short messages (snack bar); silent without it.
    std::function<void(const QString &)> showMessage;
    // Which camera clocks were already told about; no camera clock notice without it.
    CameraClockLedgerStore *cameraClockLedger = nullptr;
    // Where the players of a section deleted without its close finish closing; on their own without it.
    DesktopPendingCloses *pendingCloses = nullptr;

    bool isAvailable() const { return players && arbiter && timers && clock && localization && clipResolver; }
};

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
    std::optional<SessionAudioTrack> alignedAudioTrack() const override { return syncAudioTrack(); }
    void cancelManualAlignment() override;
    // The players let go of the footage before it is copied or moved.
    QCoro::Task<> copyClipGroupIntoLibrary(QString groupId) override;
    QCoro::Task<> openSyncDetails(bool runOnOpen) override;
    QCoro::Task<> runAutoSync() override;
    QCoro::Task<> seekTelemetry(qint64 telemetryMs, bool pause) override;
    // Pauses the stage when it plays (the page that shows it went out of sight).
    void pausePlayback();
    const SessionRecordingSummary &session() const { return m_session; }
    // Whether the footage is resolved, and whether any clip resolved.
    bool footageResolved() const { return m_resolved; }
    // The footage could not be read: none is known, which is not none here.
    bool footageLoadFailed() const { return m_loadFailed; }
    bool hasFootage() const { return !m_clips.isEmpty(); }
    const SessionVideoResolution &resolution() const { return m_resolution; }
    // A newer summary of the same session: the view model takes it after the current frame.
    void setSession(SessionRecordingSummary session);
    // The stage's timeline and the camera tiles' demands as last handed to the players.
    const std::shared_ptr<const SessionVideoMappingPlan> &stagePlan() const { return m_stagePlan; }
    const QList<SessionVideoCompanionDemand> &tileDemands() const { return m_tileDemands; }
    ValueNotifier<std::optional<double>> &stageFrameAspect() { return m_stageFrameAspect; }
    // The stage's coordinator, for automation and measurement.
    SessionVideoPlaybackCoordinator &stageCoordinator() const { return *m_stage; }
    // The sync tab's traces, made once per playback data.
    const SessionVideoAlignmentTraces &alignmentTraces() const { return m_traces; }

protected:
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void onStayedHidden();
    void build();
    enum class Resolved { resolved, failed, gone };
    // The session's footage into m_resolution and m_clips; failures are recorded.
    QCoro::Task<Resolved> resolveFootage();
    QCoro::Task<> load();
    // The footage resolved again after it moved, and the stage opened on it.
    QCoro::Task<> reload();
    QCoro::Task<> startStage();
    QCoro::Task<> closePlayers();
    QCoro::Task<> removeGroup(QString groupId);
    // Asks for the folder that holds the missing footage now and reloads when it was found.
    QCoro::Task<> locateFootage();
    // Removes the links of the groups whose footage is missing, after asking.
    QCoro::Task<> removeMissingLinks();
    // An import of the session ended or a folder was granted: load again, after a load running.
    void onFootageChanged();
    // The session's phone clock lag, which the stage's and the tiles' timelines take off.
    qint64 phoneClockLagMs() const;
    // Runs automatic sync of the selected clip and tells how it went.
    QCoro::Task<> runVideoAutoSync(std::optional<VideoAutoSyncMethod> only);
    // The camera tiles over the stage (none on the sync tab) and the stage's clip framing.
    void refreshTiles();
    void refreshStageFootage();
    // Framing by dragging, on the manage tab only.
    std::shared_ptr<SessionVideoTileFramingEditor> framingEditor() const;
    // The clip groups the layout's camera elements show with footage, the stage's excepted.
    QStringList layoutTileGroups() const;
    // The tiles' demands again when their files or offsets changed.
    QCoro::Task<> syncTileDemands();
    // The stage group's offset under the view model's alignment; none leaves the clips' own.
    std::optional<qint64> stageOffsetMs() const;
    void assessCameraClock();
    void refreshClockNotice();
    void onLifecycle();
    // The window's redraws wait for the stage's frame while one is due.
    void paceRedraws(const SessionVideoStageSnapshot &stage, const std::weak_ptr<MpvVideoRenderer> &renderer);
    void onPlayhead();
    void noteCompositionLength();
    void onModelChanged();
    void onTab();
    void refreshOverlay();
    // Whether the stage's first picture is still on its way (the overlay and the tiles wait).
    bool stageOpening();
    void afterStagePicture();
    void releaseWaitingTiles();
    void refreshManage();
    std::optional<SessionAudioCoverage> manageAudioCoverage() const;
    void startAudio();
    void refreshSync();
    void refreshAlignmentTraces();
    QList<SessionVideoSegment> syncableClips() const;
    std::optional<SessionAudioTrack> syncAudioTrack() const;
    SessionVideoSyncControlsState audioSyncControls(const SessionAudioTrack &track);
    void refreshNotice();
    void refreshRoute();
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
    QList<SessionVideoClip> m_clips;
    QString m_stageGroup;
    bool m_resolved = false;
    bool m_loadFailed = false;
    quint64 m_stageGeneration = 0;
    std::optional<qint64> m_stageOffsetMs;
    // The stage plays its recording's chapters as one video; groups whose composition failed
    // play chapter by chapter from then on.
    bool m_stageComposed = false;
    // The composition's own length, and whether the player's length was held against it yet.
    qint64 m_stageCompositionMs = 0;
    bool m_compositionLengthNoted = false;
    QSet<QString> m_chaptersOnly;

    // Shared with a close that may outlive the page.
    std::shared_ptr<SessionVideoFrameBarrier> m_barrier;
    std::shared_ptr<SessionVideoCompanionDecoders> m_companions;
    std::shared_ptr<SessionVideoPlaybackCoordinator> m_stage;
    // Session audio: its actions for the manage tab and its recordings playing with the stage.
    std::unique_ptr<SessionAudioController> m_audio;
    std::unique_ptr<SessionAudioPlaybackBinding> m_audioPlayback;
    Subscription m_audioChanges;
    SessionVideoManagePanel *m_managePanel = nullptr;
    DesktopCameraTileFrames m_frames;
    std::shared_ptr<const SessionVideoMappingPlan> m_stagePlan;
    QList<SessionVideoCompanionDemand> m_tileDemands;
    bool m_tilesWanted = false;
    std::optional<QString> m_tileDemandKey;
    quint64 m_tileGeneration = 0;
    // Made on first use; the card above the stage follows it.
    std::unique_ptr<CameraClockNoticeController> m_clockNotices;
    Subscription m_clockNoticeChanges;
    QVBoxLayout *m_clockNoticeBox = nullptr;
    QWidget *m_clockCard = nullptr;
    FrameDeferredPublisher m_sessionUpdates;

    QPushButton *m_back = nullptr;
    QPushButton *m_tabView = nullptr;
    QPushButton *m_tabManage = nullptr;
    QPushButton *m_tabSync = nullptr;
    std::unique_ptr<SessionVideoLayoutChoices> m_layoutChoices;
    QWidget *m_layoutRow = nullptr;
    QLabel *m_layoutCaption = nullptr;
    DesktopVideoLayoutDropdown *m_layouts = nullptr;
    UnrecordedOverlayChannelsNotice *m_unrecorded = nullptr;
    SessionVideoSyncStatusChip *m_syncChip = nullptr;
    QLabel *m_notice = nullptr;
    // Under the no-footage message: how a phone's own clip reaches this computer.
    QLabel *m_phoneHint = nullptr;
    // The linked-footage box and the import status under the no-video message, while shown.
    QVBoxLayout *m_footageNotices = nullptr;
    QWidget *m_linkedStatus = nullptr;
    QWidget *m_importStatus = nullptr;
    // Footage changes of the page in flight (relink, locate, link removal): the box's actions wait.
    int m_footageChanges = 0;
    bool m_loadRunning = false;
    bool m_reloadPending = false;
    Subscription m_footageWatch;
    // The stage was hidden while it opened: its player went, and its demand waits for the show.
    std::optional<SessionVideoSuspensionToken> m_hiddenWhileOpening;
    bool m_suspendingHidden = false;
    bool m_hideCheckPosted = false;
    QLabel *m_layoutSaveFailed = nullptr;
    QPushButton *m_telemetryRetry = nullptr;
    bool m_telemetryRetryShown = false;
    DesktopFootageFrame *m_stageArea = nullptr;
    DesktopStageFootage *m_stageFootage = nullptr;
    SessionVideoCameraTileLayer *m_tileLayer = nullptr;
    // The stage's player whose size shapes the stage.
    std::weak_ptr<SessionVideoRenderSurface> m_stageSurface;
    DesktopVideoView *m_stageView = nullptr;
    DesktopSessionVideoOverlay *m_overlay = nullptr;
    // The overlay and the tiles wait for the stage's first picture (or the grace's end).
    bool m_overlayWaits = false;
    bool m_tilesWait = false;
    bool m_pictureGraceOver = false;
    TimerHandle m_pictureGrace;
    FrameDeferredPublisher m_afterPicture;
    SessionVideoPlaybackControls *m_controls = nullptr;
    QStackedWidget *m_workspace = nullptr;
    QLabel *m_manageMessage = nullptr;
    SessionVideoSyncControls *m_syncControls = nullptr;
    SessionVideoClipSelector *m_clipSelector = nullptr;
    SessionVideoAlignmentRibbon *m_ribbon = nullptr;
    SessionVideoAlignmentTraces m_traces;
    SessionPlaybackDataPtr m_tracedData;
    SessionRouteMap *m_routeMap = nullptr;
    // Over a paused, ready stage.
    VideoPausedPlayButton *m_pausedPlay = nullptr;
    // The sync tab opens its route map over satellite imagery, as the lap map does.
    bool m_routeSatellite = true;
    // Where the car stood when its sample was last handed on.
    std::optional<TrackMapPosition> m_carAt;
    // The stage frame's shape once a picture size was measured; none until then.
    ValueNotifier<std::optional<double>> m_stageFrameAspect;
    bool m_savingOffset = false;
    // While an offset is tried on the ribbon's telemetry band the frame stays and the overlay
    // shows the telemetry that offset would put under it.
    bool m_telemetryBandDrag = false;
    std::optional<qint64> m_previewTelemetryMs;
    // The hint the sync details dialog shows after a run that found something it did not apply.
    std::unique_ptr<SessionVideoSyncNotice> m_autoSyncMessage;
    QPointer<QWidget> m_syncDetails;
    bool m_copying = false;
    // The recording chosen in the sync tab's card strip, and its offset while edited.
    std::optional<QString> m_syncAudioTrackId;
    std::optional<qint64> m_audioWorkingOffsetUs;

    std::unique_ptr<SessionVideoRedrawPacer> m_redraws;
    std::weak_ptr<MpvVideoRenderer> m_pacedRenderer;
    // A first open shows the stage player's picture while the stage still initialises: the file
    // opens at its first frame, which is the one it is about to stand on.
    bool m_stageFirstOpen = false;
    std::weak_ptr<MpvVideoRenderer> m_openingRenderer;
    Subscription m_stageFrames;
    // The stage drew a frame since its paused seek in flight began: the next paint shows it.
    bool m_pausedSeekFrame = false;
    Subscription m_pausedSeeks;
    std::optional<qint64> m_pacedGeneration;
    Subscription m_lifecycle;
    Subscription m_playhead;
    Subscription m_modelChanges;
    Subscription m_tabChanges;
    std::optional<SharedFuture<>> m_closeRun;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The page's one way in: a session's video section that leaves through the given callback.
QWidget *createDesktopSessionVideoPage(
    DesktopSessionVideoServices services, SessionRecordingSummary session, std::function<void()> leave);


} // namespace quintrel
