#include "apps/desktop/features/session_video/presentation/session_video_stage_host.h"
#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_overlay.h"
#include "apps/desktop/features/session_video/presentation/session_video_camera_tile_layer.h"
#include "apps/desktop/features/session_video/presentation/session_video_redraw_pacer.h"

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/session_audio_playback_binding.h"
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/features/video/desktop_stage_footage.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"
#include "apps/desktop/widgets/video_paused_play_button.h"
#include "quintrel_core/features/video_playback/domain/session_video_recording_timeline.h"
#include "quintrel_core/features/video_playback/domain/session_video_file_identity.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_composition.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/features/session_playback/domain/session_footage_clock_lag.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/session/presentation/session_video_playback_controls.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_camera_placeholder_widget.h"

#include <QtCore/QChildEvent>
#include <QtCore/QScopeGuard>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cstdlib>

namespace quintrel {

namespace {

constexpr int kTileMaxDecoders = 16;
// How long the overlay and the tiles wait for the stage's first picture before they come anyway.
constexpr qint64 kStagePictureWaitMs = 2000;
// The player plays a composition's chapter files whole; when its length strays further than
// this from the chapters' probed lengths, positions past a cut no longer land on the session.
constexpr qint64 kCompositionLengthToleranceMs = 1000;
// How long redraws wait for the stage's frame: after a seek or another command (as long as a
// frame barrier waits), and for the next frame while playing (a 30 fps frame and some slack).
constexpr qint64 kCommandFrameDueMs = 100;
constexpr qint64 kPlayingFrameDueMs = 50;

AppLogger &stagePageLog()
{
    return AppLog::of("desktop.video.panel");
}

AppLogger &coordinatedStageLog()
{
    return AppLog::of("desktop.video.coordinated_stage");
}

// Closes the session audio, then the stage. It holds all three, so the page may go while it runs;
// the stage goes before the barrier it reads.
QCoro::Task<> closeStage(std::unique_ptr<SessionAudioPlaybackBinding> audio,
    std::shared_ptr<SessionVideoPlaybackCoordinator> stage, std::shared_ptr<SessionVideoFrameBarrier> barrier)
{
    if (audio) {
        co_await audio->close();
        audio.reset();
    }
    // A failing teardown leaves the coordinator undisposed; leaving the page goes on.
    try {
        co_await stage->close();
        stage->dispose();
    } catch (const std::exception &failure) {
        coordinatedStageLog().warning(QStringLiteral("Shared desktop video coordinator teardown failed."),
            Json {{"type", typeNameOf(typeid(failure))}});
    }
    stage.reset();
    barrier.reset();
}

std::shared_ptr<const SessionVideoTimelineMappingPlan> stagePlanOf(const QList<SessionVideoClip> &clips,
    const QList<SessionVideoFileIdentity> &files, std::optional<qint64> offsetOverrideMs, qint64 phoneClockLagMs)
{
    QList<SessionVideoTimelineEntry> entries;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        entries.append({sessionVideoSegmentForClip(clips[i]), files[i],
            offsetOverrideMs ? offsetOverrideMs : clips[i].syncOffsetMs, clips[i].groupStartMs});
    }
    return std::make_shared<SessionVideoTimelineMappingPlan>(entries, phoneClockLagMs, clips.front().timelineStartMs, 0);
}

// Whether the stage's footage would sit elsewhere on the session's timeline under that offset.
bool stageMovesWith(const std::shared_ptr<const SessionVideoMappingPlan> &current, std::optional<qint64> offsetMs)
{
    const auto *plan = dynamic_cast<const SessionVideoTimelineMappingPlan *>(current.get());
    if (const auto *composed = dynamic_cast<const SessionVideoCompositionMappingPlan *>(current.get()))
        plan = composed->stagePlan().get();
    if (!plan)
        return true;
    QList<SessionVideoTimelineEntry> entries = plan->entries();
    for (SessionVideoTimelineEntry &entry : entries)
        entry.offsetOverrideMs = offsetMs ? offsetMs : entry.segment.syncOffsetMs;
    const SessionVideoTimelineMappingPlan moved(entries, plan->phoneClockLagMs(), plan->anchorStartMs(), plan->offsetMs());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (moved.ranges()[i].startMs != plan->ranges()[i].startMs)
            return true;
    }
    return false;
}

// The phone clock lag the stage's timeline takes off; none for a plan of another kind.
std::optional<qint64> stageLagMs(const std::shared_ptr<const SessionVideoMappingPlan> &current)
{
    const auto *plan = dynamic_cast<const SessionVideoTimelineMappingPlan *>(current.get());
    if (const auto *composed = dynamic_cast<const SessionVideoCompositionMappingPlan *>(current.get()))
        plan = composed->stagePlan().get();
    return plan ? std::optional<qint64>(plan->phoneClockLagMs()) : std::nullopt;
}

std::weak_ptr<MpvVideoRenderer> rendererOf(const std::shared_ptr<SessionVideoRenderSurface> &surface)
{
    if (const auto *desktop = dynamic_cast<const DesktopSessionVideoRenderSurface *>(surface.get()))
        return desktop->player().renderer();
    return {};
}

// A desktop player's surface whose player is gone must not be read.
bool surfaceUsable(const std::shared_ptr<SessionVideoRenderSurface> &surface)
{
    if (!surface)
        return false;
    if (const auto *desktop = dynamic_cast<const DesktopSessionVideoRenderSurface *>(surface.get()))
        return !desktop->player().renderer().expired();
    return true;
}

// The stage's picture, the camera tiles over it and the overlay over both, each over the
// whole area, which the footage frame keeps at the footage's shape.
class StageLayers final : public QWidget {
public:
    explicit StageLayers(QWidget *parent = nullptr)
        : QWidget(parent)
    {
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        for (QObject *child : children()) {
            if (auto *layer = qobject_cast<QWidget *>(child))
                layer->setGeometry(rect());
        }
    }
    void childEvent(QChildEvent *event) override
    {
        QWidget::childEvent(event);
        if (event->added())
            if (auto *layer = qobject_cast<QWidget *>(event->child()))
                layer->setGeometry(rect());
    }
};


} // namespace

SessionVideoStageHost::SessionVideoStageHost(const DesktopSessionVideoServices &services, const SessionRecordingSummary &session,
    DesktopSessionVideoSectionController &controller, DesktopSessionVideoViewModel *model,
    const SessionVideoSectionFootage &footage, std::function<void()> unavailable, QWidget &page)
    : m_services(services)
    , m_session(session)
    , m_controller(controller)
    , m_model(model)
    , m_footage(footage)
    , m_unavailable(std::move(unavailable))
    , m_page(page)
{
    build();
}

SessionVideoStageHost::~SessionVideoStageHost()
{
    *m_alive = false;
}

void SessionVideoStageHost::build()
{
    const AppLocalizations &l10n = m_services.localization->l10n();
    m_barrier = std::make_unique<SessionVideoFrameBarrier>(*m_services.timers);
    m_redraws = std::make_unique<SessionVideoRedrawPacer>(*m_services.timers, *m_services.clock);
    DesktopVideoPlayers &players = *m_services.players;
    m_companions = std::make_shared<SessionVideoCompanionDecoders>(
        []() -> QCoro::Task<SessionVideoDecoderFacts> { co_return SessionVideoDecoderFacts {kTileMaxDecoders}; },
        desktopSessionVideoPlayerFactory(players.companion()), *m_services.timers, *m_services.clock);
    const DesktopVideoPlaybackMaker stagePlayers = [this, make = players.stage()] {
        std::unique_ptr<MpvVideoPlayback> player = make();
        m_openingRenderer = m_stageFirstOpen ? player->renderer() : std::weak_ptr<MpvVideoRenderer>();
        return player;
    };
    m_stage = std::make_unique<SessionVideoPlaybackCoordinator>(m_companions,
        desktopSessionVideoCompositionPlayerFactory(stagePlayers), *m_services.arbiter,
        desktopSessionVideoPlayerFactory(stagePlayers), *m_barrier, *m_services.clock);

    auto *layers = new StageLayers;
    layers->setObjectName(QStringLiteral("session-video-stage-layers"));
    m_stageView = new DesktopVideoView;
    m_stageView->setObjectName(QStringLiteral("desktop-session-video-stage"));
    m_stageView->setFramePresented([this] {
        m_barrier->framePresented();
        if (std::exchange(m_pausedSeekFrame, false) && m_stageView->picturesShown() > 0)
            m_stage->pausedSeekShown();
        if ((m_overlayWaits || m_tilesWait) && m_stageView->picturesShown() > 0)
            m_afterPicture.publish([this] { afterStagePicture(); });
    });
    m_stageFootage = new DesktopStageFootage({}, {}, nullptr, {}, {}, nullptr, m_stageView, layers);
    m_stageFootage->setObjectName(QStringLiteral("session-video-stage-footage"));
    m_tileLayer = new SessionVideoCameraTileLayer({}, l10n, layers);
    // Only a measured shape is the stage's own; the fallback tells nothing new. The view model
    // takes it as the frame's shape, which the lap band and the next stage player start from,
    // also for footage whose file header told none.
    const DesktopFootageFrame::OnShape onShape = [this](double aspectRatio, bool measured) {
        if (!measured || m_closed)
            return;
        if (m_stageFrameAspect.value() != aspectRatio)
            m_stageFrameAspect.set(aspectRatio);
        if (m_model)
            m_model->noteFrameAspectRatio(aspectRatio);
    };
    m_stageArea = new DesktopFootageFrame(16.0 / 9.0, 0, {}, nullptr, onShape, layers, &m_page);
    m_stageArea->setObjectName(QStringLiteral("session-video-stage-area"));
    // The theme's shadow is the black a view shows without a picture.
    m_stageArea->setAutoFillBackground(true);
    QPalette bars = m_stageArea->palette();
    bars.setColor(QPalette::Window, bars.color(QPalette::Shadow));
    m_stageArea->setPalette(bars);

    SessionVideoPlaybackCoordinator *stage = m_stage.get();
    m_pausedPlay = new VideoPausedPlayButton([stage] { startDetached(stage->play()); }, l10n, m_stageArea);
    m_pausedPlay->hide();

    SessionVideoPlaybackControls::Operations operations;
    operations.play = [stage] { startDetached(stage->play()); };
    operations.pause = [stage] { startDetached(stage->pause()); };
    // A file position of the file on the stage, as a time of the session.
    operations.seekFile = [stage](qint64 ms) {
        const SessionVideoPlayheadSnapshot &at = stage->playhead().value();
        startDetached(stage->seekTelemetry(ms - at.filePositionMs + at.telemetryMs));
    };
    // A position in one chapter of the recording played file by file, as a time of the session.
    operations.seekChapter = [this, stage](SessionVideoMappingEntryKey key, qint64 positionMs) {
        const auto *plan = dynamic_cast<const SessionVideoTimelineMappingPlan *>(m_stagePlan.get());
        const auto spans = plan ? sessionVideoFileSpansFor(*plan) : std::nullopt;
        if (!spans)
            return;
        for (const SessionVideoFileSpan &span : *spans) {
            if (span.entryKey == key) {
                stagePageLog().info(QStringLiteral("Session video seeked into a chapter."),
                    Json {{"group", key.groupId}, {"chapter", key.chapterIndex}, {"positionMs", positionMs}});
                startDetached(stage->seekTelemetry(plan->telemetryFor({span.file, positionMs})));
                return;
            }
        }
    };
    m_controls = new SessionVideoPlaybackControls(m_stage->lifecycle(), m_stage->playhead(), operations, l10n, &m_page);

    new DesktopSpacePlayPauseTarget(m_stageView,
        {.enabled = [stage] { return stage->lifecycle().value().phase == SessionVideoStagePhase::ready; },
            .playing = [stage] { return stage->lifecycle().value().playing; },
            .play = [stage] { startDetached(stage->play()); },
            .pause = [stage] { startDetached(stage->pause()); }});

    m_lifecycle = m_stage->lifecycle().addListener([this] { onLifecycle(); });
    m_playhead = m_stage->playhead().addListener([this] { noteCompositionLength(); });
    // A frame drawn before a paused seek began is not that seek's picture.
    m_pausedSeeks = m_stage->pausedSeekInFlight()->addListener([this] { m_pausedSeekFrame = false; });
    onLifecycle();
}

QCoro::Task<> SessionVideoStageHost::close(std::unique_ptr<SessionAudioPlaybackBinding> audio)
{
    m_closed = true;
    m_controls->setEnabled(false);
    // The overlay lets go of the stage and the model before they close.
    if (m_overlay)
        m_overlay->setInputs({});
    m_stageFrames.cancel();
    m_redraws->setWindow(nullptr);
    m_stageView->setRenderer({});
    m_tileLayer->releasePictures();
    return closeStage(std::move(audio), m_stage, m_barrier);
}

void SessionVideoStageHost::stopFollowing()
{
    *m_alive = false;
    m_tileLayer->setInputs({});
    m_afterPicture.dispose();
    m_pictureGrace = {};
    m_stageFrames.cancel();
    m_pausedSeeks.cancel();
    m_redraws.reset();
    m_lifecycle.cancel();
    m_playhead.cancel();
}

QCoro::Task<> SessionVideoStageHost::closeAbandoned()
{
    return closeStage(nullptr, std::move(m_stage), std::move(m_barrier));
}

void SessionVideoStageHost::followModel()
{
    refreshAudioMappings();
    // Only a move on the timeline opens the stage again; the same placement keeps its player.
    // Before the load's first start the start reads the offset itself. A stage group the model
    // no longer holds was removed: the removal opens the stage on what is left, never this one.
    const std::optional<qint64> offset = stageOffsetMs();
    if (m_model && !m_footage.stageGroup.isEmpty() && !offset)
        return;
    if (m_stageGeneration > 0 && offset != m_stageOffsetMs) {
        const bool keepFrame = std::exchange(m_keepFrameOnMove, false);
        if (stageMovesWith(m_stagePlan, offset))
            startDetached(startStage(keepFrame));
        else
            m_stageOffsetMs = offset;
    } else if (m_stageGeneration > 0 && stageLagMs(m_stagePlan) && stageLagMs(m_stagePlan) != phoneClockLagMs()) {
        // The session's phone clock lag became known with its data: the stage moves with it.
        startDetached(startStage(std::exchange(m_keepFrameOnMove, false)));
    }
}

void SessionVideoStageHost::keepCurrentFrameThrough(const std::function<void()> &change)
{
    m_keepFrameOnMove = true;
    const auto done = qScopeGuard([this] { m_keepFrameOnMove = false; });
    change();
}

void SessionVideoStageHost::refreshAudioMappings()
{
    if (!m_services.audioRuntime || !m_model || m_closed || m_model->loading() || m_footage.stageGroup.isEmpty())
        return;
    QList<SessionVideoSegment> clips;
    for (const SessionVideoSegment &segment : m_model->segments()) {
        if (segment.groupId == m_footage.stageGroup)
            clips.append(segment);
    }
    if (clips.isEmpty())
        return;
    auto mappedTo = std::make_pair(clips, m_model->savedVideoAlignment());
    if (mappedTo == m_audioMappedTo)
        return;
    m_audioMappedTo = mappedTo;
    startDetached([](SessionAudioRuntime *runtime, SessionRecordingSummary session, QList<SessionVideoSegment> clips,
                      SessionVideoAlignment alignment) -> QCoro::Task<> {
        try {
            auto refreshing = runtime->refreshVideoMappings(
                session, std::move(clips), std::make_shared<const SessionVideoAlignment>(std::move(alignment)));
            co_await std::move(refreshing);
        } catch (const std::exception &error) {
            // The clip sound keeps its last placement; the next change of clips or alignment tries again.
            coordinatedStageLog().warning(QStringLiteral("Desktop video audio mapping refresh deferred"),
                {{"session", session.id}, {"error", QString::fromUtf8(error.what())}});
        }
    }(m_services.audioRuntime, m_session, std::move(mappedTo.first), std::move(mappedTo.second)));
}

void SessionVideoStageHost::previewTelemetry(std::optional<qint64> telemetryMs)
{
    m_previewTelemetryMs = telemetryMs;
    refreshOverlay();
}

qint64 SessionVideoStageHost::phoneClockLagMs() const
{
    return sessionFootageClockLagMs(m_model ? m_model->playbackData().get() : nullptr, m_session.id);
}

bool SessionVideoStageHost::playing() const
{
    return !m_closed && m_stage && m_stage->lifecycle().value().playing;
}

void SessionVideoStageHost::pausePlayback()
{
    if (!m_closed && m_stage && m_stage->lifecycle().value().playing)
        startDetached(m_stage->pause());
}

void SessionVideoStageHost::onStayedHidden(std::function<bool()> shownAgain)
{
    if (m_closed || !m_stage || m_suspendingHidden)
        return;
    const SessionVideoStagePhase phase = m_stage->lifecycle().value().phase;
    if (phase != SessionVideoStagePhase::waitingForMedia && phase != SessionVideoStagePhase::initializing) {
        pausePlayback();
        return;
    }
    // A player still opening for a page out of sight would hold its decoder for nothing.
    coordinatedStageLog().debug(QStringLiteral("Released a session video stage hidden while it was opening."),
        Json {{"session", m_session.id}});
    m_suspendingHidden = true;
    startDetached([](SessionVideoStageHost *self, std::weak_ptr<bool> alive, std::function<bool()> shownAgain) -> QCoro::Task<> {
        auto suspending = self->m_stage->suspend();
        const std::optional<SessionVideoSuspensionToken> token = co_await std::move(suspending);
        if (alive.expired())
            co_return;
        self->m_suspendingHidden = false;
        self->m_hiddenWhileOpening = token;
        // Shown again while the release ran: open at once.
        if (shownAgain())
            self->onShown();
    }(this, m_alive, std::move(shownAgain)));
}

void SessionVideoStageHost::onShown()
{
    if (m_closed || m_suspendingHidden || !m_hiddenWhileOpening)
        return;
    // The stage opens paused on the demand it had when it was hidden.
    SessionVideoStageDemand demand = std::move(m_hiddenWhileOpening->demand);
    m_hiddenWhileOpening.reset();
    demand.playWhenReady = false;
    startDetached([](SessionVideoPlaybackCoordinator *stage, SessionVideoStageDemand demand) -> QCoro::Task<> {
        co_await stage->activate(std::move(demand));
    }(m_stage.get(), std::move(demand)));
}

QStringList SessionVideoStageHost::layoutTileGroups() const
{
    if (!m_model || !m_model->layout())
        return {};
    const DesktopSessionVideoViewModel &model = *m_model;
    QStringList groups = desktopCameraTileClipGroupIds(m_model->layout()->widgets.size(), [&model](qsizetype slot) {
        const std::optional<QString> group = model.cameraClipGroupIdForSlot(int(slot));
        if (!group || !model.videoFilePathForSource(*group))
            return std::optional<QString>();
        return group;
    });
    groups.removeAll(m_footage.stageGroup);
    return groups;
}

std::shared_ptr<SessionVideoTileFramingEditor> SessionVideoStageHost::framingEditor() const
{
    if (!m_model || m_closed || m_controller.workspaceTab().value() != SessionVideoWorkspaceTab::manage)
        return nullptr;
    DesktopSessionVideoViewModel *model = m_model;
    auto editor = std::make_shared<SessionVideoTileFramingEditor>();
    editor->selectedClipGroupId = model->selectedSyncGroup();
    editor->select = [this, model](const QString &groupId) {
        startDetached(model->selectVideoSyncGroup(groupId));
        m_controller.publishChange();
    };
    editor->saveFraming = [model](QString groupId, CameraTileFraming framing) {
        return model->saveVideoClipFraming(std::move(groupId), {framing.panX, framing.panY, framing.zoomScale});
    };
    DesktopSessionVideoSectionController *controller = &m_controller;
    editor->recordFit = [controller](const QString &groupId, std::optional<CameraTileFootageFit> fit) {
        controller->recordTileFit(groupId, fit);
    };
    return editor;
}

void SessionVideoStageHost::refreshTiles()
{
    const bool syncTab = m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::sync;
    std::shared_ptr<SessionVideoTileFramingEditor> editor = framingEditor();
    SessionVideoCameraTileLayer::Inputs inputs;
    // On the sync tab the overlay draws the camera elements' placeholders and no tile shows.
    if (m_model && m_model->layout() && !syncTab && !m_closed) {
        inputs.model = m_model;
        inputs.layout = m_model->layout();
        const HeldCatalogue l10n = m_services.localization->l10n();
        const SessionVideoLayoutPtr layout = m_model->layout();
        inputs.placeholder = [layout, l10n](int slot, QWidget *parent) -> QWidget * {
            return new VideoOverlayCameraPlaceholderWidget(*layout, slot, &l10n.get(), parent);
        };
        if (!m_footage.stageGroup.isEmpty())
            inputs.excludedClipGroupId = m_footage.stageGroup;
        inputs.companions = m_companions;
        inputs.framingEditor = editor;
    }
    m_tileLayer->setInputs(std::move(inputs));
    m_tileLayer->setVisible(!syncTab);
    refreshStageFootage();
}

void SessionVideoStageHost::refreshStageFootage()
{
    const bool syncTab = m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::sync;
    DesktopFootageTransform transform;
    CameraTileFraming framing;
    std::shared_ptr<SessionVideoTileFramingEditor> editor;
    if (m_model && !m_footage.stageGroup.isEmpty()) {
        const SessionVideoStageTransform turned = m_model->stageClipTransform(m_footage.stageGroup, syncTab);
        transform = {turned.mirror, turned.quarterTurns};
        if (m_model->isEffectiveBackgroundVideoClip(m_footage.stageGroup)) {
            const SessionVideoClipFraming stored = m_model->stageClipFraming(syncTab);
            framing = {stored.panX, stored.panY, stored.zoomScale};
            editor = framingEditor();
        }
    }
    m_stageFootage->setClip(m_footage.stageGroup, transform, framing, editor);
    // The stage's player tells the picture's size; until then the frame keeps the fallback.
    const auto &surface = m_stage->lifecycle().value().renderSurface;
    const bool usable = surfaceUsable(surface);
    ChangeNotifier *changes = usable ? &surface->changes() : nullptr;
    const DesktopFootageSize reader = [this]() -> std::optional<QSize> {
        const auto &current = m_stage->lifecycle().value().renderSurface;
        return surfaceUsable(current) ? current->rawSize() : std::nullopt;
    };
    const double fallback = m_model ? m_model->frameAspectRatio() : m_stageFrameAspect.value().value_or(16.0 / 9.0);
    const bool followed = !m_stageSurface.owner_before(surface) && !surface.owner_before(m_stageSurface)
        && !m_stageSurface.expired();
    if (usable && !followed) {
        m_stageFootage->setFootage(reader, changes);
        m_stageSurface = surface;
    }
    m_stageArea->setFootage(fallback, transform.quarterTurns, reader, usable ? changes : nullptr);
}

QCoro::Task<> SessionVideoStageHost::startStage(bool keepFrame)
{
    std::weak_ptr<bool> alive = m_alive;
    const quint64 generation = ++m_stageGeneration;
    m_stageOffsetMs = stageOffsetMs();
    QList<SessionVideoClip> stageClips;
    for (const auto &clip : m_footage.clips) {
        if (clip.groupId == m_footage.stageGroup)
            stageClips.append(clip);
    }
    m_stageEmptied = stageClips.isEmpty() && m_stageOpened;
    m_controls->setVisible(!m_stageEmptied);
    if (m_overlay)
        m_overlay->setVisible(!m_stageEmptied);
    if (stageClips.isEmpty()) {
        // The player lets go of the footage that went, and its last frame goes with it.
        if (m_stageEmptied && m_stage->lifecycle().value().phase != SessionVideoStagePhase::idle) {
            try {
                auto suspending = m_stage->suspend();
                co_await std::move(suspending);
            } catch (const SessionVideoStateError &) {
                // A suspension under way lets go of the player already.
            }
        }
        co_return;
    }
    m_stageOpened = true;
    QList<SessionVideoFileIdentity> files;
    for (const auto &clip : stageClips) {
        auto resolving = resolveSessionVideoFileIdentity(clip.path);
        const auto identity = co_await std::move(resolving);
        if (alive.expired() || m_closed || generation != m_stageGeneration)
            co_return;
        if (!identity) {
            stagePageLog().warning(QStringLiteral("Session video stage file cannot be read."),
                {{"session", m_session.id}, {"group", m_footage.stageGroup}});
            m_unavailable();
            co_return;
        }
        files.append(*identity);
    }
    const bool resume = m_stage->lifecycle().value().phase != SessionVideoStagePhase::idle;
    m_stageFirstOpen = !resume;
    SessionVideoStageDemand demand;
    const auto plan = stagePlanOf(stageClips, files, m_stageOffsetMs, phoneClockLagMs());
    SessionVideoSourcePlan source {QStringLiteral("desktop-stage-") + m_session.id + QLatin1Char('-') + m_footage.stageGroup
            + (m_stageOffsetMs ? QStringLiteral("@%1").arg(*m_stageOffsetMs) : QString()),
        plan};
    SessionVideoFileIdentity firstFile = files.front();
    // A recording of several chapters plays as one video, on one clock, unless that failed before.
    const bool chaptered = stageClips.size() >= 2;
    m_stageComposed = false;
    m_stageCompositionMs = 0;
    m_compositionLengthNoted = false;
    if (chaptered && !m_chaptersOnly.contains(m_footage.stageGroup)) {
        try {
            if (auto composition = buildSessionVideoStageComposition(source); composition && composition->windows().size() >= 2) {
                auto composed = std::make_shared<SessionVideoCompositionMappingPlan>(*composition, plan);
                firstFile = composition->identity();
                source = {source.sourceKey + QStringLiteral("#composition"), std::move(composed)};
                m_stageComposed = true;
                m_stageCompositionMs = composition->durationMs();
            }
        } catch (const std::invalid_argument &) {
            m_stageComposed = false; // chapters of unknown length: file by file
        }
    }
    m_stagePlan = source.mappingPlan;
    // The sync inspector's jump times read the stage's clock.
    m_controller.publishChange();
    m_stageView->setProperty("composition", m_stageComposed);
    demand.source = source;
    // Chapter by chapter, the controls show the recording as one timeline and seek into chapters.
    std::optional<SessionVideoRecordingTimeline> recording;
    if (chaptered && !m_stageComposed) {
        QList<SessionVideoRecordingChapter> chapters;
        if (const auto spans = sessionVideoFileSpansFor(*plan)) {
            for (const SessionVideoFileSpan &span : *spans)
                chapters.append({span.entryKey, span.endMs - span.startMs});
        }
        recording = SessionVideoRecordingTimeline(chapters);
    }
    m_controls->setRecordingTimeline(std::move(recording));
    // A first open starts at the clip's first frame, on the plan's own (anchored) axis. A plan
    // installed again keeps the play state, and the frame itself when that was asked for.
    if (resume) {
        demand.playWhenReady = m_stage->lifecycle().value().playing;
        if (keepFrame)
            demand.position = PreserveCurrentPosition {};
        else
            demand.position = SeekToTelemetry {m_stage->playhead().value().telemetryMs};
    } else {
        demand.position = SeekToTelemetry {source.mappingPlan->telemetryFor({firstFile, 0})};
    }
    if (!resume)
        coordinatedStageLog().info(QStringLiteral("Opening the session video stage paused on load."),
            Json {{"session", m_session.id}, {"group", m_footage.stageGroup}, {"composition", m_stageComposed}});
    startDetached([](SessionVideoPlaybackCoordinator *stage, SessionVideoStageDemand demand) -> QCoro::Task<> {
        co_await stage->activate(std::move(demand));
    }(m_stage.get(), demand));
    if (resume)
        co_return;

    m_tilesWanted = true;
    co_await syncTileDemands();
    if (alive.expired() || m_closed)
        co_return;

    // The stage picture's shape, as the file's header gives it, for the pages that lay it out.
    auto reading = m_frames.frameFor(stageClips.front().path);
    const std::optional<Mp4DisplayFrame> frame = co_await std::move(reading);
    // A shape the stage's player measured already is the picture's own.
    if (alive.expired() || m_closed || !frame || !m_model || m_stageFrameAspect.value())
        co_return;
    const bool turned = m_model->stageClipTransform(m_footage.stageGroup, false).quarterTurns % 2 != 0;
    m_model->noteFrameSize(turned ? frame->height : frame->width, turned ? frame->width : frame->height);
}

std::optional<qint64> SessionVideoStageHost::stageOffsetMs() const
{
    if (!m_model || m_footage.stageGroup.isEmpty())
        return std::nullopt;
    return m_model->clipGroupSyncOffsetMs(m_footage.stageGroup);
}

QCoro::Task<> SessionVideoStageHost::syncTileDemands()
{
    // With a view model the tiles wait for its clip links, so they open once at their offsets.
    if (!m_tilesWanted || m_closed || (m_model && m_model->loading() && !m_model->compositionLoaded()))
        co_return;
    // The sync tab shows no tile: its decoders would only cost, so they go until the tab is left.
    if (m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::sync) {
        ++m_tileGeneration;
        m_tilesWait = false;
        if (m_tileDemandKey || !m_tileDemands.isEmpty()) {
            m_tileDemandKey.reset();
            m_tileDemands.clear();
            m_companions->setDesired({});
        }
        co_return;
    }
    DesktopCameraTileRequest request;
    request.clips = m_footage.clips;
    request.sessionId = m_session.id;
    request.stageGroupId = m_footage.stageGroup;
    request.phoneClockLagMs = phoneClockLagMs();
    for (const QString &group : layoutTileGroups()) {
        request.tileGroupIds.append(group);
        // The tiles sit where the overlay and the lap band put them, not only at their own offsets.
        if (const std::optional<qint64> offset = m_model->clipGroupSyncOffsetMs(group))
            request.groupOffsets.insert(group, offset);
    }
    const QString key = desktopCameraTileDemandKey(request);
    if (key == m_tileDemandKey)
        co_return;
    m_tileDemandKey = key;
    const quint64 generation = ++m_tileGeneration;
    std::weak_ptr<bool> alive = m_alive;
    auto building = desktopCameraTileDemands(request, m_frames, resolveSessionVideoFileIdentity,
        [this, alive, generation] { return !alive.expired() && !m_closed && generation == m_tileGeneration; });
    const auto demands = co_await std::move(building);
    if (alive.expired() || m_closed || !demands)
        co_return;
    m_tileDemands = *demands;
    // Tile players opening beside the stage's first picture hold it back: they open after it.
    m_tilesWait = stageOpening();
    if (!m_tilesWait)
        m_companions->setDesired(*demands);
}

void SessionVideoStageHost::onLifecycle()
{
    const auto &stage = m_stage->lifecycle().value();
    const bool ready = stage.phase == SessionVideoStagePhase::ready && stage.renderSurface;
    m_stageView->setProperty("phase", nameOf(stage.phase));
    m_stageView->setProperty("playing", stage.playing);
    if (ready || stage.phase != SessionVideoStagePhase::initializing)
        m_openingRenderer.reset();
    if (ready)
        m_stageFirstOpen = false;
    if (!m_closed) {
        const std::weak_ptr<MpvVideoRenderer> renderer
            = ready ? rendererOf(stage.renderSurface) : m_openingRenderer;
        m_stageView->setRenderer(renderer);
        if (ready)
            refreshStageFootage();
        paceRedraws(stage, renderer);
    }
    if (ready)
        noteCompositionLength();
    if (stage.phase == SessionVideoStagePhase::error && m_stageComposed && !m_closed) {
        // The recording could not play as one video: its chapters play one by one instead.
        m_stageComposed = false;
        m_chaptersOnly.insert(m_footage.stageGroup);
        stagePageLog().warning(QStringLiteral("Session video recording could not play as one video; playing its chapters one by one."),
            Json {{"session", m_session.id}, {"group", m_footage.stageGroup}});
        startDetached(startStage());
    } else if (stage.phase == SessionVideoStagePhase::error) {
        m_unavailable();
    }
    m_pausedPlay->setVisible(ready && !stage.playing && !m_closed);
    if (m_pausedPlay->isVisible())
        m_pausedPlay->raise();
    releaseWaitingTiles();
    // Once made, the overlay follows the stage itself.
    if (!m_overlay)
        refreshOverlay();
}

void SessionVideoStageHost::paceRedraws(
    const SessionVideoStageSnapshot &stage, const std::weak_ptr<MpvVideoRenderer> &renderer)
{
    if (m_pacedRenderer.owner_before(renderer) || renderer.owner_before(m_pacedRenderer) || !m_stageFrames.isActive()) {
        m_pacedRenderer = renderer;
        m_stageFrames = {};
        if (const auto drawing = renderer.lock()) {
            m_stageFrames = drawing->frames().addListener([this] {
                m_pausedSeekFrame = m_stage->pausedSeekInFlight()->value() != 0;
                m_redraws->frameArrived();
                if (m_stage->lifecycle().value().playing)
                    m_redraws->expectFrame(kPlayingFrameDueMs);
            });
        }
    }
    const bool ready = stage.phase == SessionVideoStagePhase::ready && m_stageFrames.isActive();
    const bool command = stage.demandGeneration != m_pacedGeneration;
    m_pacedGeneration = stage.demandGeneration;
    if (!ready || (!command && !stage.playing)) {
        m_redraws->stopExpecting();
        return;
    }
    // A seek, play or pause of a ready stage: its next frame comes soon.
    m_redraws->setWindow(m_page.window());
    m_redraws->expectFrame(command ? kCommandFrameDueMs : kPlayingFrameDueMs);
}

void SessionVideoStageHost::noteCompositionLength()
{
    if (!m_stageComposed || m_compositionLengthNoted || m_closed
        || m_stage->lifecycle().value().phase != SessionVideoStagePhase::ready)
        return;
    const qint64 playerMs = m_stage->playhead().value().fileDurationMs;
    if (playerMs <= 0)
        return;
    m_compositionLengthNoted = true;
    const Json fields {{"session", m_session.id}, {"group", m_footage.stageGroup}, {"compositionMs", m_stageCompositionMs},
        {"playerMs", playerMs}};
    if (std::abs(playerMs - m_stageCompositionMs) <= kCompositionLengthToleranceMs) {
        stagePageLog().debug(QStringLiteral("Session video composition length matches its player."), fields);
        return;
    }
    // One clock over chapters of other lengths would show the wrong moment after a cut: the
    // chapters play one by one instead, each on its own file's clock.
    stagePageLog().warning(
        QStringLiteral("Session video composition length differs from its player; playing its chapters one by one."),
        fields);
    m_stageComposed = false;
    m_chaptersOnly.insert(m_footage.stageGroup);
    startDetached(startStage());
}

void SessionVideoStageHost::refreshOverlay()
{
    if (!m_overlay) {
        if (m_closed || !m_model || !m_model->frameSource() || !m_model->layout())
            return;
        m_overlayWaits = stageOpening();
        if (m_overlayWaits)
            return;
        m_overlay = new DesktopSessionVideoOverlay(
            {m_services.timers, m_services.clock, m_services.catalog, m_services.localization},
            m_stageFootage->parentWidget());
        m_overlay->setObjectName(QStringLiteral("session-video-overlay"));
        m_overlay->raise();
    }
    // It follows the stage's playhead and playing flag itself; the page hands it the rest.
    DesktopSessionVideoOverlay::Inputs inputs;
    inputs.overTiles = m_controller.workspaceTab().value() != SessionVideoWorkspaceTab::sync;
    if (!m_closed) {
        inputs.stage = &m_stage->lifecycle();
        inputs.playhead = &m_stage->playhead();
        inputs.model = m_model;
    }
    inputs.previewTelemetryMs = m_previewTelemetryMs;
    m_overlay->setInputs(inputs);
    m_overlay->setVisible(!m_stageEmptied);
}

bool SessionVideoStageHost::stageOpening()
{
    // The view model prepares the session's traces on a worker, but the overlay's first paint
    // still draws all its chrome, tens of milliseconds on the UI thread, and each tile's player
    // starts its own decoder: footage on its way shows first. Without footage, on a failed stage,
    // or once the grace is over (a hidden page paints nothing), nothing waits.
    const SessionVideoStagePhase phase = m_stage->lifecycle().value().phase;
    const bool opening = !m_footage.stageGroup.isEmpty() && m_stageView->picturesShown() == 0
        && phase != SessionVideoStagePhase::error && !m_pictureGraceOver;
    if (opening && !m_pictureGrace.isActive()) {
        m_pictureGrace = m_services.timers->singleShot(kStagePictureWaitMs, [this] {
            m_pictureGrace.release();
            m_pictureGraceOver = true;
            afterStagePicture();
        });
    }
    return opening;
}

void SessionVideoStageHost::afterStagePicture()
{
    releaseWaitingTiles();
    refreshOverlay();
}

void SessionVideoStageHost::releaseWaitingTiles()
{
    if (!m_tilesWait || m_closed || stageOpening())
        return;
    m_tilesWait = false;
    m_companions->setDesired(m_tileDemands);
}

} // namespace quintrel
