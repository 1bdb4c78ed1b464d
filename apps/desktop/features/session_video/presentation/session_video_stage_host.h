#pragma once

#include "apps/desktop/features/session_video/presentation/desktop_session_video_services.h"
#include "apps/desktop/features/video/desktop_camera_tile_demands.h"
#include "apps/desktop/shell/frame_deferred_publisher.h"
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_snapshot.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"
#include "quintrel_core/features/video_playback/presentation/session_video_frame_barrier.h"
#include "quintrel_core/features/video_playback/presentation/value_notifier.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWidget;

namespace quintrel {

class DesktopFootageFrame;
class DesktopSessionVideoOverlay;
class DesktopSessionVideoSectionController;
class DesktopStageFootage;
class DesktopVideoView;
class MpvVideoRenderer;
class SessionAudioPlaybackBinding;
class SessionVideoCameraTileLayer;
class SessionVideoCompanionDecoders;
class SessionVideoPlaybackControls;
class SessionVideoPlaybackCoordinator;
class SessionVideoRedrawPacer;
class SessionVideoRenderSurface;
struct SessionVideoTileFramingEditor;
class VideoPausedPlayButton;

// The footage the section resolved, as its stage and its sync tab read it.
struct SessionVideoSectionFootage {
    QList<SessionVideoClip> clips;
    // The clip group on the stage; empty without footage.
    QString stageGroup;
};

// The stage of a session's video page: the coordinated player of the stage clip group, the
// camera tiles over it, the overlay over both and the playback controls under it. It opens the
// stage on the section's footage, follows the view model's offsets and the workspace tab, and
// releases its players when closed or hidden while opening.
class SessionVideoStageHost final {
public:
    // The page's widgets go into the page's layout; unavailable tells the page the stage's file
    // cannot be played.
    SessionVideoStageHost(const DesktopSessionVideoServices &services, const SessionRecordingSummary &session,
        DesktopSessionVideoSectionController &controller, DesktopSessionVideoViewModel *model,
        const SessionVideoSectionFootage &footage, std::function<void()> unavailable, QWidget &page);
    ~SessionVideoStageHost();
    SessionVideoStageHost(const SessionVideoStageHost &) = delete;
    SessionVideoStageHost &operator=(const SessionVideoStageHost &) = delete;

    // The stage's picture area and the controls under it, for the page's layout.
    DesktopFootageFrame *area() const { return m_stageArea; }
    SessionVideoPlaybackControls *controls() const { return m_controls; }
    VideoPausedPlayButton *pausedPlay() const { return m_pausedPlay; }
    SessionVideoCameraTileLayer *tileLayer() const { return m_tileLayer; }
    SessionVideoPlaybackCoordinator &coordinator() const { return *m_stage; }
    const std::shared_ptr<SessionVideoPlaybackCoordinator> &coordinatorPtr() const { return m_stage; }
    const std::shared_ptr<SessionVideoCompanionDecoders> &companions() const { return m_companions; }
    bool closed() const { return m_closed; }
    bool playing() const;
    // The move of the stage's offset that the change makes keeps the frame on screen and moves its
    // telemetry time: a drag of the telemetry band lines the data up under the picture the driver
    // chose. The request ends with the change, so no later plan keeps a frame nobody asked for.
    void keepCurrentFrameThrough(const std::function<void()> &change);

    // Opens the stage on the stage clip group, or moves it to the model's offsets; a plan
    // installed again keeps the frame on screen when asked to, else seeks to the playhead.
    QCoro::Task<> startStage(bool keepFrame = false);
    // The stage and the tiles follow the model's alignment and the session's phone clock lag.
    void followModel();
    // The session audio's clip sound follows the stage's clips and the saved alignment.
    void refreshAudioMappings();
    // The tiles' demands again when their files or offsets changed.
    QCoro::Task<> syncTileDemands();
    // The camera tiles over the stage (none on the sync tab) and the stage's clip framing.
    void refreshTiles();
    void refreshOverlay();
    // While an offset is tried on the ribbon's telemetry band, the overlay shows that time.
    void previewTelemetry(std::optional<qint64> telemetryMs);
    void noteCompositionLength();
    // The clip groups the layout's camera elements show with footage, the stage's excepted.
    QStringList layoutTileGroups() const;
    // The session's phone clock lag, which the stage's and the tiles' timelines take off.
    qint64 phoneClockLagMs() const;

    // The page stayed hidden: a stage still opening lets go of its player, any other pauses.
    void onStayedHidden(std::function<bool()> shownAgain);
    void onShown();
    void pausePlayback();
    // The stage's timeline and the camera tiles' demands as last handed to the players.
    const std::shared_ptr<const SessionVideoMappingPlan> &stagePlan() const { return m_stagePlan; }
    const QList<SessionVideoCompanionDemand> &tileDemands() const { return m_tileDemands; }
    ValueNotifier<std::optional<double>> &stageFrameAspect() { return m_stageFrameAspect; }

    // Closes the session audio and the stage; the host stops following anything first.
    QCoro::Task<> close(std::unique_ptr<SessionAudioPlaybackBinding> audio);
    // Stops every listener of the host, before the page's widgets go.
    void stopFollowing();
    // The players of a page deleted without a close close on their own, keeping what they need.
    QCoro::Task<> closeAbandoned();

private:
    void build();
    // The stage group's offset under the view model's alignment; none leaves the clips' own.
    std::optional<qint64> stageOffsetMs() const;
    void refreshStageFootage();
    // Framing by dragging, on the manage tab only.
    std::shared_ptr<SessionVideoTileFramingEditor> framingEditor() const;
    void onLifecycle();
    // The window's redraws wait for the stage's frame while one is due.
    void paceRedraws(const SessionVideoStageSnapshot &stage, const std::weak_ptr<MpvVideoRenderer> &renderer);
    // Whether the stage's first picture is still on its way (the overlay and the tiles wait).
    bool stageOpening();
    void afterStagePicture();
    void releaseWaitingTiles();

    const DesktopSessionVideoServices &m_services;
    const SessionRecordingSummary &m_session;
    DesktopSessionVideoSectionController &m_controller;
    DesktopSessionVideoViewModel *m_model;
    const SessionVideoSectionFootage &m_footage;
    std::function<void()> m_unavailable;
    QWidget &m_page;
    bool m_closed = false;

    quint64 m_stageGeneration = 0;
    std::optional<qint64> m_stageOffsetMs;
    // What the session audio was last mapped to: the stage's clips and the saved alignment.
    std::optional<std::pair<QList<SessionVideoSegment>, SessionVideoAlignment>> m_audioMappedTo;
    // Set only while a change that asked to keep the frame runs.
    bool m_keepFrameOnMove = false;
    // The stage had footage and its last clip went: no clock or overlay over the empty stage.
    bool m_stageOpened = false;
    bool m_stageEmptied = false;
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
    DesktopCameraTileFrames m_frames;
    std::shared_ptr<const SessionVideoMappingPlan> m_stagePlan;
    QList<SessionVideoCompanionDemand> m_tileDemands;
    bool m_tilesWanted = false;
    std::optional<QString> m_tileDemandKey;
    quint64 m_tileGeneration = 0;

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
    // Over a paused, ready stage.
    VideoPausedPlayButton *m_pausedPlay = nullptr;
    // The stage frame's shape once a picture size was measured; none until then.
    ValueNotifier<std::optional<double>> m_stageFrameAspect;
    std::optional<qint64> m_previewTelemetryMs;
    // The stage was hidden while it opened: its player went, and its demand waits for the show.
    std::optional<SessionVideoSuspensionToken> m_hiddenWhileOpening;
    bool m_suspendingHidden = false;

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
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
