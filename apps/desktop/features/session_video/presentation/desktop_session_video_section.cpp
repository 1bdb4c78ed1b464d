#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_overlay.h"
#include "apps/desktop/features/session_video/presentation/desktop_sync_nudge_keys.h"
#include "apps/desktop/features/session_video/presentation/session_audio_track_settings.h"
#include "apps/desktop/features/session_video/presentation/session_route_map.h"
#include "apps/desktop/features/session_video/presentation/session_video_camera_tile_layer.h"
#include "apps/desktop/features/session_video/presentation/session_video_layout_choices.h"
#include "apps/desktop/features/session_video/presentation/session_video_manage_audio.h"
#include "apps/desktop/features/session_video/presentation/session_video_manage_panel.h"
#include "apps/desktop/features/session_video/presentation/session_video_redraw_pacer.h"
#include "apps/desktop/features/session_video/presentation/session_video_sync_status_chip.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/features/video/desktop_stage_footage.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"
#include "apps/desktop/features/video_sync/presentation/camera_clock_notice_card.h"
#include "apps/desktop/features/video_sync/presentation/session_video_alignment_ribbon.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_controls.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_details_dialog.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"
#include "apps/desktop/platform/desktop_pending_closes.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "apps/desktop/widgets/video_paused_play_button.h"
#include "quintrel_core/features/video_export/domain/video_export_defaults.h"
#include "quintrel_core/features/video_playback/domain/session_video_recording_timeline.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_composition.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/features/video_sync/domain/camera_clock_brand.h"
#include "quintrel_core/features/video_sync/domain/session_video_sync_alignment.h"
#include "quintrel_core/features/video_sync/presentation/camera_clock_notice_controller.h"
#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"
#include "quintrel_ui/features/session/presentation/session_video_clip_selector.h"
#include "quintrel_ui/features/session/presentation/session_video_playback_controls.h"
#include "quintrel_ui/features/video_overlay/presentation/session_video_overlay_preview_widget.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_camera_placeholder_widget.h"
#include "quintrel_ui/features/video_overlay/presentation/unrecorded_overlay_channels_notice.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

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

AppLogger &pageLog()
{
    return AppLog::of("desktop.video.panel");
}

AppLogger &stageLog()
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
        stageLog().warning(QStringLiteral("Shared desktop video coordinator teardown failed."),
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


QWidget *createDesktopSessionVideoPage(
    DesktopSessionVideoServices services, SessionRecordingSummary session, std::function<void()> leave)
{
    return new DesktopSessionVideoSection(std::move(services), std::move(session), std::move(leave));
}

DesktopSessionVideoSection::DesktopSessionVideoSection(
    DesktopSessionVideoServices services, SessionRecordingSummary session, std::function<void()> leave, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_session(std::move(session))
    , m_leave(std::move(leave))
    , m_ownController(std::make_unique<DesktopSessionVideoSectionController>())
    , m_controller(*m_ownController)
{
    build();
}

DesktopSessionVideoSection::DesktopSessionVideoSection(DesktopSessionVideoServices services, SessionRecordingSummary session,
    DesktopSessionVideoSectionController &controller, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_session(std::move(session))
    , m_controller(controller)
{
    build();
}

void DesktopSessionVideoSection::build()
{
    setObjectName(QStringLiteral("desktop-page-session-video"));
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

    auto *column = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    // Inside a host's page the host offers the way back and the tabs.
    if (m_ownController) {
        m_back = new QPushButton(this);
        m_back->setObjectName(QStringLiteral("desktop-session-video-back"));
        header->addWidget(m_back);
        const auto tab = [this, header](const char *key) {
            auto *button = new QPushButton(this);
            button->setObjectName(QString::fromLatin1(key));
            button->setCheckable(true);
            button->setAutoExclusive(true);
            header->addWidget(button);
            return button;
        };
        m_tabView = tab("session-video-tab-view");
        m_tabManage = tab("session-video-tab-manage");
        m_tabSync = tab("session-video-tab-sync");
        m_tabView->setChecked(true);
    }
    header->addStretch(1);
    // The sync chip, 12 apart from the layout picker row: caption, dropdown and the notice of
    // channels the session did not record.
    auto *controls = new QHBoxLayout;
    controls->setSpacing(12);
    m_syncChip = new SessionVideoSyncStatusChip(
        [this] { m_controller.selectWorkspaceTab(SessionVideoWorkspaceTab::sync); }, this);
    m_syncChip->hide();
    controls->addWidget(m_syncChip);
    m_layoutRow = new QWidget(this);
    auto *picker = new QHBoxLayout(m_layoutRow);
    picker->setContentsMargins(0, 0, 0, 0);
    picker->setSpacing(8);
    m_layoutCaption = new QLabel(m_layoutRow);
    m_layoutCaption->setTextFormat(Qt::PlainText);
    m_layoutCaption->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    m_layoutCaption->setProperty("tone", QStringLiteral("muted"));
    picker->addWidget(m_layoutCaption);
    if (m_services.createViewModel) {
        m_model = m_services.createViewModel(m_session, buildVideoOverlayLabels(l10n));
        if (m_model) {
            m_layoutChoices = std::make_unique<SessionVideoModelLayoutChoices>(*m_model);
            m_layouts = new DesktopVideoLayoutDropdown(
                *m_layoutChoices, l10n, QStringLiteral("desktop-session-layout-picker"), m_layoutRow);
            m_layouts->setFixedWidth(180);
            picker->addWidget(m_layouts);
        }
    }
    m_unrecorded = new UnrecordedOverlayChannelsNotice(
        l10n, {}, true, QStringLiteral("desktop-session-unrecorded-channels"), m_layoutRow);
    picker->addWidget(m_unrecorded);
    m_layoutRow->hide();
    controls->addWidget(m_layoutRow);
    header->addLayout(controls);
    column->addLayout(header);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("session-video-footage-notice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->hide();
    column->addWidget(m_notice);
    m_phoneHint = new QLabel(this);
    m_phoneHint->setObjectName(QStringLiteral("session-video-from-phone-hint"));
    m_phoneHint->setTextFormat(Qt::PlainText);
    m_phoneHint->setWordWrap(true);
    m_phoneHint->hide();
    column->addWidget(m_phoneHint);
    m_footageNotices = new QVBoxLayout;
    m_footageNotices->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_footageNotices);
    // Above the stage: the camera clock notice, while there is one.
    m_clockNoticeBox = new QVBoxLayout;
    m_clockNoticeBox->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_clockNoticeBox);
    m_autoSyncMessage = std::make_unique<SessionVideoSyncNotice>();

    auto *views = new QHBoxLayout;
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
        if (!measured || m_closeRun)
            return;
        if (m_stageFrameAspect.value() != aspectRatio)
            m_stageFrameAspect.set(aspectRatio);
        if (m_model)
            m_model->noteFrameAspectRatio(aspectRatio);
    };
    m_stageArea = new DesktopFootageFrame(16.0 / 9.0, 0, {}, nullptr, onShape, layers, this);
    m_stageArea->setObjectName(QStringLiteral("session-video-stage-area"));
    // The theme's shadow is the black a view shows without a picture.
    m_stageArea->setAutoFillBackground(true);
    QPalette bars = m_stageArea->palette();
    bars.setColor(QPalette::Window, bars.color(QPalette::Shadow));
    m_stageArea->setPalette(bars);
    views->addWidget(m_stageArea, 1);
    column->addLayout(views, 1);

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
                pageLog().info(QStringLiteral("Session video seeked into a chapter."),
                    Json {{"group", key.groupId}, {"chapter", key.chapterIndex}, {"positionMs", positionMs}});
                startDetached(stage->seekTelemetry(plan->telemetryFor({span.file, positionMs})));
                return;
            }
        }
    };
    m_controls = new SessionVideoPlaybackControls(m_stage->lifecycle(), m_stage->playhead(), operations, l10n, this);
    column->addWidget(m_controls);
    // Under the stage while the chosen layout could not be saved; the choice holds on this page.
    m_layoutSaveFailed = new QLabel(l10n.videoLayoutPresetUpdateFailed(), this);
    m_layoutSaveFailed->setObjectName(QStringLiteral("desktop-session-layout-save-failed"));
    m_layoutSaveFailed->setTextFormat(Qt::PlainText);
    m_layoutSaveFailed->hide();
    column->addWidget(m_layoutSaveFailed);
    // A failed telemetry load is tried again from here; the button waits while it loads.
    m_telemetryRetry = new QPushButton(l10n.retryAction(), this);
    m_telemetryRetry->setObjectName(QStringLiteral("desktop-session-telemetry-retry"));
    m_telemetryRetry->hide();
    column->addWidget(m_telemetryRetry, 0, Qt::AlignLeading);
    connect(m_telemetryRetry, &QPushButton::clicked, this, [this] {
        if (m_model && !m_model->loading())
            startDetached(m_model->load());
    });

    m_workspace = new QStackedWidget(this);
    m_workspace->addWidget(new QWidget(m_workspace));
    auto *manage = new QWidget(m_workspace);
    manage->setObjectName(QStringLiteral("session-video-manage-panel"));
    auto *manageColumn = new QVBoxLayout(manage);
    m_manageMessage = new QLabel(manage);
    m_manageMessage->setObjectName(QStringLiteral("session-video-manage-message"));
    m_manageMessage->setTextFormat(Qt::PlainText);
    m_manageMessage->setWordWrap(true);
    m_manageMessage->hide();
    m_managePanel = new SessionVideoManagePanel(l10n, manage);
    manageColumn->addWidget(m_managePanel, 1);
    m_workspace->addWidget(manage);
    auto *sync = new QWidget(m_workspace);
    sync->setObjectName(QStringLiteral("session-video-sync-workspace"));
    auto *syncColumn = new QVBoxLayout(sync);
    m_clipSelector = new SessionVideoClipSelector({}, l10n, sync);
    syncColumn->addWidget(m_clipSelector);
    auto *syncRow = new QHBoxLayout;
    syncColumn->addLayout(syncRow, 1);
    auto *syncEdit = new QVBoxLayout;
    m_syncControls = new SessionVideoSyncControls(l10n, sync);
    m_syncControls->setObjectName(QStringLiteral("session-video-sync-controls"));
    syncEdit->addWidget(m_syncControls);
    m_ribbon = new SessionVideoAlignmentRibbon(l10n, sync);
    m_ribbon->setObjectName(QStringLiteral("session-video-alignment-ribbon"));
    syncEdit->addWidget(m_ribbon, 1);
    syncRow->addLayout(syncEdit, 2);
    m_routeMap = new SessionRouteMap(m_services.trackMapTiles, *m_services.localization, sync);
    m_routeMap->setMinimumSize(240, 180);
    syncRow->addWidget(m_routeMap, 1);
    m_workspace->addWidget(sync);
    // Frame nudges from the keyboard while a clip (not a recording) is being aligned.
    new DesktopSyncNudgeKeys(sync,
        {.enabled =
                [this] {
                    return m_model && !m_syncAudioTrackId && m_model->selectedSyncGroup() && m_model->selectedVideoPath()
                        && !m_savingOffset && !m_model->isSavingVideoSyncOffset();
                },
            .earlier =
                [this] {
                    if (m_model)
                        m_model->nudgeVideoEarlier();
                },
            .later =
                [this] {
                    if (m_model)
                        m_model->nudgeVideoLater();
                }});
    m_workspace->setMaximumHeight(520);
    column->addWidget(m_workspace);

    new DesktopSpacePlayPauseTarget(m_stageView,
        {.enabled = [stage] { return stage->lifecycle().value().phase == SessionVideoStagePhase::ready; },
            .playing = [stage] { return stage->lifecycle().value().playing; },
            .play = [stage] { startDetached(stage->play()); },
            .pause = [stage] { startDetached(stage->pause()); }});

    if (m_back) {
        connect(m_back, &QPushButton::clicked, this, [this] {
            startDetached([](DesktopSessionVideoSection *self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
                co_await self->close();
                if (!alive.expired() && self->m_leave)
                    self->m_leave();
            }(this, m_alive));
        });
        connect(m_tabView, &QPushButton::clicked, this, [this] { m_controller.selectWorkspaceTab(SessionVideoWorkspaceTab::view); });
        connect(m_tabManage, &QPushButton::clicked, this,
            [this] { m_controller.selectWorkspaceTab(SessionVideoWorkspaceTab::manage); });
        connect(m_tabSync, &QPushButton::clicked, this, [this] {
            m_controller.selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
            onTab();
        });
    }
    connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] { retranslate(); });

    m_controller.attach(this);
    m_tabChanges = m_controller.workspaceTab().addListener([this] { onTab(); });
    m_lifecycle = m_stage->lifecycle().addListener([this] { onLifecycle(); });
    m_playhead = m_stage->playhead().addListener([this] { onPlayhead(); });
    // A frame drawn before a paused seek began is not that seek's picture.
    m_pausedSeeks = m_stage->pausedSeekInFlight()->addListener([this] { m_pausedSeekFrame = false; });
    if (m_services.footage)
        m_footageWatch = m_services.footage->watchFootage(m_session.id, [this] { onFootageChanged(); });
    if (m_model)
        m_modelChanges = m_model->addListener([this] { onModelChanged(); });
    assessCameraClock();
    retranslate();
    onLifecycle();
    onTab();
    startDetached(load());
}

DesktopSessionVideoSection::~DesktopSessionVideoSection()
{
    *m_alive = false;
    m_tileLayer->setInputs({});
    m_footageWatch.cancel();
    m_sessionUpdates.dispose();
    m_afterPicture.dispose();
    m_pictureGrace = {};
    m_clockNoticeChanges.cancel();
    m_clockNotices.reset();
    m_audioChanges.cancel();
    m_audioPlayback.reset();
    // The sample views this page's telemetry: it goes with the page.
    if (m_controller.carSample().value())
        m_controller.carSample().set(std::nullopt);
    m_controller.detach(this);
    m_stageFrames.cancel();
    m_pausedSeeks.cancel();
    m_redraws.reset();
    m_lifecycle.cancel();
    m_playhead.cancel();
    m_modelChanges.cancel();
    m_tabChanges.cancel();
    if (m_model)
        m_model->dispose();
    if (m_ownController)
        m_ownController->dispose();
    if ((m_closeRun && m_closeRun->isReady()) || !m_stage)
        return;
    // Left without a close, or while it runs: the players close on their own, keeping what they
    // need alive. The page's views go first: a section deleted after its page (as the window's
    // teardown does) has views that read the page's catalogue, and the closing stage would tell them.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    QCoro::Task<> closing = m_closeRun ? [](SharedFuture<> run) -> QCoro::Task<> { co_await run; }(*m_closeRun)
                                       : closeStage(nullptr, std::move(m_stage), std::move(m_barrier));
    // The program's teardown lets it finish before the services it uses go.
    if (m_services.pendingCloses)
        m_services.pendingCloses->run(std::move(closing));
    else
        startDetached(std::move(closing));
}

QStringList DesktopSessionVideoSection::cameraTileClipGroupIds() const
{
    if (m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::sync)
        return {};
    return layoutTileGroups();
}

QStringList DesktopSessionVideoSection::layoutTileGroups() const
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
    groups.removeAll(m_stageGroup);
    return groups;
}

QCoro::Task<DesktopSessionVideoSection::Resolved> DesktopSessionVideoSection::resolveFootage()
{
    std::weak_ptr<bool> alive = m_alive;
    try {
        SessionVideoResolution resolution;
        if (auto *links = dynamic_cast<LinkStoreSessionVideoClipResolver *>(m_services.clipResolver)) {
            auto resolving = links->resolveFor(m_session);
            resolution = co_await std::move(resolving);
        } else {
            auto resolving = m_services.clipResolver->clipsFor(m_session);
            resolution.clips = co_await std::move(resolving);
        }
        if (alive.expired() || m_closeRun)
            co_return Resolved::gone;
        // Files the search found at a new place are relinked there; the queue answers 0 while an
        // import or a locate holds the session, and the next resolve finds them again.
        auto *links = dynamic_cast<LinkStoreSessionVideoClipResolver *>(m_services.clipResolver);
        if (links && m_services.footage && !resolution.foundElsewhere.isEmpty()) {
            ++m_footageChanges;
            int relinked = 0;
            try {
                auto relinking = m_services.footage->relinkMovedFootage(m_session, resolution.foundElsewhere);
                relinked = co_await std::move(relinking);
            } catch (...) {
                relinked = 0;
            }
            if (alive.expired())
                co_return Resolved::gone;
            --m_footageChanges;
            if (m_closeRun)
                co_return Resolved::gone;
            pageLog().info(QStringLiteral("Moved session footage relinked where it lies now."),
                Json {{"session", m_session.id}, {"found", resolution.foundElsewhere.size()}, {"relinked", relinked}});
            if (relinked > 0) {
                auto again = links->resolveFor(m_session);
                resolution = co_await std::move(again);
                if (alive.expired() || m_closeRun)
                    co_return Resolved::gone;
            }
        }
        m_resolution = std::move(resolution);
        m_clips = m_resolution.clips;
    } catch (...) {
        if (alive.expired())
            co_return Resolved::gone;
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("session_video_resolve_failed"),
            QStringLiteral("desktop.video.panel"), Json {{"session", m_session.id}});
        co_return Resolved::failed;
    }
    co_return Resolved::resolved;
}

QCoro::Task<> DesktopSessionVideoSection::load()
{
    std::weak_ptr<bool> alive = m_alive;
    m_loadRunning = true;
    auto resolving = resolveFootage();
    const Resolved resolved = co_await std::move(resolving);
    if (resolved == Resolved::gone)
        co_return;
    m_loadRunning = false;
    m_loadFailed = resolved == Resolved::failed;
    m_resolved = true;
    if (!m_clips.isEmpty())
        m_stageGroup = m_clips.front().groupId;
    if (m_model) {
        m_model->updateResolvedVideoClips(m_clips, true);
        if (const auto background = m_model->backgroundGroup())
            m_stageGroup = *background;
    }
    refreshNotice();
    refreshTiles();
    // The host page shows its own band while no footage is here.
    m_controller.publishChange();
    pageLog().info(QStringLiteral("Session video footage resolved."),
        Json {{"session", m_session.id}, {"clips", m_clips.size()}, {"missingGroups", m_resolution.missingGroups.size()}});
    if (m_model)
        startDetached(m_model->load());
    startAudio();
    co_await startStage();
    if (!alive.expired() && std::exchange(m_reloadPending, false))
        onFootageChanged();
}

QCoro::Task<> DesktopSessionVideoSection::reload()
{
    std::weak_ptr<bool> alive = m_alive;
    m_loadRunning = true;
    auto resolving = resolveFootage();
    const Resolved resolved = co_await std::move(resolving);
    if (resolved == Resolved::gone)
        co_return;
    m_loadRunning = false;
    if (std::exchange(m_reloadPending, false)) {
        // A newer change arrived meanwhile: its load shows the footage as it is now.
        co_await reload();
        co_return;
    }
    if (resolved != Resolved::resolved) {
        refreshNotice();
        co_return;
    }
    m_loadFailed = false;
    // Footage that came back (relinked, located, imported) gives the stage a clip group.
    const bool stageGroupPlays = std::any_of(
        m_clips.cbegin(), m_clips.cend(), [&](const SessionVideoClip &clip) { return clip.groupId == m_stageGroup; });
    if (!stageGroupPlays && !m_clips.isEmpty())
        m_stageGroup = m_clips.front().groupId;
    m_controller.publishChange();
    if (m_model) {
        m_model->updateResolvedVideoClips(m_clips, true);
        auto loading = m_model->load();
        co_await std::move(loading);
        if (alive.expired() || m_closeRun)
            co_return;
    }
    refreshNotice();
    co_await startStage();
}

void DesktopSessionVideoSection::startAudio()
{
    if (!m_services.audioRuntime || m_audio)
        return;
    SessionAudioRuntime &runtime = *m_services.audioRuntime;
    m_audio = std::make_unique<SessionAudioController>(runtime, m_session, [this](const QString &group) {
        QList<SessionVideoClip> chapters;
        for (const SessionVideoClip &clip : m_clips)
            if (clip.groupId == group)
                chapters.append(clip);
        return chapters;
    });
    m_audioChanges = m_audio->addListener([this] {
        refreshManage();
        refreshSync();
        if (m_syncAudioTrackId)
            m_controller.publishChange(); // the aligned track's offset moved
    });
    startDetached(m_audio->load());
    // The stage's time is already the footage's own clock: nothing to take off.
    m_audioPlayback = std::make_unique<SessionAudioPlaybackBinding>(*m_stage, runtime, m_session,
        SessionAudioPhoneClockLag {QStringLiteral("session-video-stage"), [] { return qint64(0); }});
}

std::shared_ptr<SessionVideoTileFramingEditor> DesktopSessionVideoSection::framingEditor() const
{
    if (!m_model || m_closeRun || m_controller.workspaceTab().value() != SessionVideoWorkspaceTab::manage)
        return nullptr;
    DesktopSessionVideoViewModel *model = m_model.get();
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

void DesktopSessionVideoSection::refreshTiles()
{
    const bool syncTab = m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::sync;
    std::shared_ptr<SessionVideoTileFramingEditor> editor = framingEditor();
    SessionVideoCameraTileLayer::Inputs inputs;
    // On the sync tab the overlay draws the camera elements' placeholders and no tile shows.
    if (m_model && m_model->layout() && !syncTab && !m_closeRun) {
        inputs.model = m_model.get();
        inputs.layout = m_model->layout();
        const AppLocalizations *l10n = &m_services.localization->l10n();
        const SessionVideoLayoutPtr layout = m_model->layout();
        inputs.placeholder = [layout, l10n](int slot, QWidget *parent) -> QWidget * {
            return new VideoOverlayCameraPlaceholderWidget(*layout, slot, l10n, parent);
        };
        if (!m_stageGroup.isEmpty())
            inputs.excludedClipGroupId = m_stageGroup;
        inputs.companions = m_companions;
        inputs.framingEditor = editor;
    }
    m_tileLayer->setInputs(std::move(inputs));
    m_tileLayer->setVisible(!syncTab);
    refreshStageFootage();
}

void DesktopSessionVideoSection::refreshStageFootage()
{
    const bool syncTab = m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::sync;
    DesktopFootageTransform transform;
    CameraTileFraming framing;
    std::shared_ptr<SessionVideoTileFramingEditor> editor;
    if (m_model && !m_stageGroup.isEmpty()) {
        const SessionVideoStageTransform turned = m_model->stageClipTransform(m_stageGroup, syncTab);
        transform = {turned.mirror, turned.quarterTurns};
        if (m_model->isEffectiveBackgroundVideoClip(m_stageGroup)) {
            const SessionVideoClipFraming stored = m_model->stageClipFraming(syncTab);
            framing = {stored.panX, stored.panY, stored.zoomScale};
            editor = framingEditor();
        }
    }
    m_stageFootage->setClip(m_stageGroup, transform, framing, editor);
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

QCoro::Task<> DesktopSessionVideoSection::startStage()
{
    std::weak_ptr<bool> alive = m_alive;
    const quint64 generation = ++m_stageGeneration;
    m_stageOffsetMs = stageOffsetMs();
    QList<SessionVideoClip> stageClips;
    for (const auto &clip : m_clips) {
        if (clip.groupId == m_stageGroup)
            stageClips.append(clip);
    }
    if (stageClips.isEmpty())
        co_return;
    QList<SessionVideoFileIdentity> files;
    for (const auto &clip : stageClips) {
        auto resolving = resolveSessionVideoFileIdentity(clip.path);
        const auto identity = co_await std::move(resolving);
        if (alive.expired() || m_closeRun || generation != m_stageGeneration)
            co_return;
        if (!identity) {
            pageLog().warning(QStringLiteral("Session video stage file cannot be read."),
                {{"session", m_session.id}, {"group", m_stageGroup}});
            m_notice->setText(m_services.localization->l10n().sessionVideoUnavailable());
            m_notice->show();
            co_return;
        }
        files.append(*identity);
    }
    const bool resume = m_stage->lifecycle().value().phase != SessionVideoStagePhase::idle;
    m_stageFirstOpen = !resume;
    SessionVideoStageDemand demand;
    const auto plan = stagePlanOf(stageClips, files, m_stageOffsetMs, phoneClockLagMs());
    SessionVideoSourcePlan source {QStringLiteral("desktop-stage-") + m_session.id + QLatin1Char('-') + m_stageGroup
            + (m_stageOffsetMs ? QStringLiteral("@%1").arg(*m_stageOffsetMs) : QString()),
        plan};
    SessionVideoFileIdentity firstFile = files.front();
    // A recording of several chapters plays as one video, on one clock, unless that failed before.
    const bool chaptered = stageClips.size() >= 2;
    m_stageComposed = false;
    m_stageCompositionMs = 0;
    m_compositionLengthNoted = false;
    if (chaptered && !m_chaptersOnly.contains(m_stageGroup)) {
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
    // A first open starts at the clip's first frame, on the plan's own (anchored) axis.
    if (resume)
        demand.position = SeekToTelemetry {m_stage->playhead().value().telemetryMs};
    else
        demand.position = SeekToTelemetry {source.mappingPlan->telemetryFor({firstFile, 0})};
    pageLog().info(QStringLiteral("Opening the session video stage paused on load."),
        Json {{"session", m_session.id}, {"group", m_stageGroup}, {"composition", m_stageComposed}});
    startDetached([](SessionVideoPlaybackCoordinator *stage, SessionVideoStageDemand demand) -> QCoro::Task<> {
        co_await stage->activate(std::move(demand));
    }(m_stage.get(), demand));
    if (resume)
        co_return;

    m_tilesWanted = true;
    co_await syncTileDemands();
    if (alive.expired() || m_closeRun)
        co_return;

    // The stage picture's shape, as the file's header gives it, for the pages that lay it out.
    auto reading = m_frames.frameFor(stageClips.front().path);
    const std::optional<Mp4DisplayFrame> frame = co_await std::move(reading);
    // A shape the stage's player measured already is the picture's own.
    if (alive.expired() || m_closeRun || !frame || !m_model || m_stageFrameAspect.value())
        co_return;
    const bool turned = m_model->stageClipTransform(m_stageGroup, false).quarterTurns % 2 != 0;
    m_model->noteFrameSize(turned ? frame->height : frame->width, turned ? frame->width : frame->height);
}

std::optional<qint64> DesktopSessionVideoSection::stageOffsetMs() const
{
    if (!m_model || m_stageGroup.isEmpty())
        return std::nullopt;
    return m_model->clipGroupSyncOffsetMs(m_stageGroup);
}

QCoro::Task<> DesktopSessionVideoSection::syncTileDemands()
{
    // With a view model the tiles wait for its clip links, so they open once at their offsets.
    if (!m_tilesWanted || m_closeRun || (m_model && m_model->loading() && !m_model->compositionLoaded()))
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
    request.clips = m_clips;
    request.sessionId = m_session.id;
    request.stageGroupId = m_stageGroup;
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
        [this, alive, generation] { return !alive.expired() && !m_closeRun && generation == m_tileGeneration; });
    const auto demands = co_await std::move(building);
    if (alive.expired() || m_closeRun || !demands)
        co_return;
    m_tileDemands = *demands;
    // Tile players opening beside the stage's first picture hold it back: they open after it.
    m_tilesWait = stageOpening();
    if (!m_tilesWait)
        m_companions->setDesired(*demands);
}

void DesktopSessionVideoSection::setSession(SessionRecordingSummary session)
{
    if (session.id != m_session.id || session == m_session)
        return;
    m_session = std::move(session);
    m_sessionUpdates.publish([this] {
        if (m_model && !m_closeRun)
            startDetached(m_model->updateSession(m_session));
    });
}

void DesktopSessionVideoSection::assessCameraClock()
{
    if (!m_model || !m_services.cameraClockLedger || m_closeRun)
        return;
    if (!m_clockNotices) {
        m_clockNotices = std::make_unique<CameraClockNoticeController>(*m_services.cameraClockLedger);
        m_clockNoticeChanges = m_clockNotices->addListener([this] { refreshClockNotice(); });
    }
    startDetached(m_clockNotices->assess(SessionVideoSyncAlignmentOf::of(m_model->savedVideoAlignment()),
        m_model->composition().clipOrder(), m_model->segments(), m_model->session()));
}

void DesktopSessionVideoSection::refreshClockNotice()
{
    if (m_clockCard) {
        m_clockCard->hide();
        m_clockCard->deleteLater();
        m_clockCard = nullptr;
    }
    if (!m_clockNotices || !m_clockNotices->notice() || m_closeRun)
        return;
    auto *card = new CameraClockNoticeCard(*m_clockNotices->notice(),
        [this] {
            if (m_clockNotices)
                startDetached(m_clockNotices->dismiss());
        },
        m_services.localization->l10n(), this);
    card->setObjectName(QStringLiteral("desktop-camera-clock-notice"));
    m_clockNoticeBox->addWidget(card);
    m_clockCard = card;
}

QCoro::Task<> DesktopSessionVideoSection::close()
{
    if (!m_closeRun)
        m_closeRun = SharedFuture<>::fromTask(closePlayers());
    const SharedFuture<> run = *m_closeRun;
    co_await run;
}

QCoro::Task<> DesktopSessionVideoSection::closePlayers()
{
    m_controls->setEnabled(false);
    // The overlay lets go of the stage and the model before they close.
    if (m_overlay)
        m_overlay->setInputs({});
    m_stageFrames.cancel();
    m_redraws->setWindow(nullptr);
    m_stageView->setRenderer({});
    m_tileLayer->releasePictures();
    return closeStage(std::move(m_audioPlayback), m_stage, m_barrier);
}

void DesktopSessionVideoSection::onLifecycle()
{
    const auto &stage = m_stage->lifecycle().value();
    const bool ready = stage.phase == SessionVideoStagePhase::ready && stage.renderSurface;
    m_stageView->setProperty("phase", nameOf(stage.phase));
    m_stageView->setProperty("playing", stage.playing);
    if (ready || stage.phase != SessionVideoStagePhase::initializing)
        m_openingRenderer.reset();
    if (ready)
        m_stageFirstOpen = false;
    if (!m_closeRun) {
        const std::weak_ptr<MpvVideoRenderer> renderer
            = ready ? rendererOf(stage.renderSurface) : m_openingRenderer;
        m_stageView->setRenderer(renderer);
        if (ready)
            refreshStageFootage();
        paceRedraws(stage, renderer);
    }
    if (ready)
        noteCompositionLength();
    if (stage.phase == SessionVideoStagePhase::error && m_stageComposed && !m_closeRun) {
        // The recording could not play as one video: its chapters play one by one instead.
        m_stageComposed = false;
        m_chaptersOnly.insert(m_stageGroup);
        pageLog().warning(QStringLiteral("Session video recording could not play as one video; playing its chapters one by one."),
            Json {{"session", m_session.id}, {"group", m_stageGroup}});
        startDetached(startStage());
    } else if (stage.phase == SessionVideoStagePhase::error) {
        m_notice->setText(m_services.localization->l10n().sessionVideoUnavailable());
        m_notice->show();
    }
    m_pausedPlay->setVisible(ready && !stage.playing && !m_closeRun);
    if (m_pausedPlay->isVisible())
        m_pausedPlay->raise();
    releaseWaitingTiles();
    // Once made, the overlay follows the stage itself.
    if (!m_overlay)
        refreshOverlay();
}

void DesktopSessionVideoSection::paceRedraws(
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
    m_redraws->setWindow(window());
    m_redraws->expectFrame(command ? kCommandFrameDueMs : kPlayingFrameDueMs);
}

void DesktopSessionVideoSection::onPlayhead()
{
    noteCompositionLength();
    const SessionPlaybackDataPtr data = m_model ? m_model->playbackData() : nullptr;
    if (data && m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::sync) {
        const auto fix = data->gpsAt(std::chrono::microseconds(m_stage->playhead().value().telemetryMs * 1000));
        std::optional<TrackMapPosition> car;
        if (fix && fix->latitude() && fix->longitude())
            car = TrackMapPosition {*fix->latitude(), *fix->longitude()};
        // The route map and the detail page follow the sample; a new one only where the car moved.
        if (car != m_carAt) {
            m_carAt = car;
            m_controller.carSample().set(car ? fix : std::nullopt);
        }
    }
}

void DesktopSessionVideoSection::noteCompositionLength()
{
    if (!m_stageComposed || m_compositionLengthNoted || m_closeRun
        || m_stage->lifecycle().value().phase != SessionVideoStagePhase::ready)
        return;
    const qint64 playerMs = m_stage->playhead().value().fileDurationMs;
    if (playerMs <= 0)
        return;
    m_compositionLengthNoted = true;
    const Json fields {{"session", m_session.id}, {"group", m_stageGroup}, {"compositionMs", m_stageCompositionMs},
        {"playerMs", playerMs}};
    if (std::abs(playerMs - m_stageCompositionMs) <= kCompositionLengthToleranceMs) {
        pageLog().debug(QStringLiteral("Session video composition length matches its player."), fields);
        return;
    }
    // One clock over chapters of other lengths would show the wrong moment after a cut: the
    // chapters play one by one instead, each on its own file's clock.
    pageLog().warning(
        QStringLiteral("Session video composition length differs from its player; playing its chapters one by one."),
        fields);
    m_stageComposed = false;
    m_chaptersOnly.insert(m_stageGroup);
    startDetached(startStage());
}

void DesktopSessionVideoSection::refreshRoute()
{
    if (!m_model || !m_model->playbackData())
        return;
    SessionRouteMap::Inputs inputs;
    inputs.samples = m_model->playbackData()->gpsSamples();
    inputs.car = &m_controller.carSample();
    inputs.satellite = m_routeSatellite;
    inputs.satelliteChanged = [this](bool on) {
        m_routeSatellite = on;
        refreshRoute();
    };
    m_routeMap->setInputs(std::move(inputs));
}

void DesktopSessionVideoSection::onModelChanged()
{
    if (!m_model || m_closeRun)
        return;
    refreshHeader();
    if (m_tabSync)
        m_tabSync->setEnabled(m_model->selectedVideoAvailable());
    m_layoutSaveFailed->setVisible(m_model->layoutSaveFailed());
    if (m_model->loadFailed())
        m_telemetryRetryShown = true;
    else if (!m_model->loading())
        m_telemetryRetryShown = false;
    m_telemetryRetry->setVisible(m_telemetryRetryShown);
    m_telemetryRetry->setEnabled(!m_model->loading());
    // The stage and the tiles follow the model's alignment: the session's calibration, saved
    // offsets and the working offset of the clip being aligned.
    for (SessionVideoClip &clip : m_clips) {
        const auto same = std::find_if(m_model->clips().cbegin(), m_model->clips().cend(),
            [&](const SessionVideoClip &c) { return c.groupId == clip.groupId && c.chapterIndex == clip.chapterIndex; });
        if (same != m_model->clips().cend())
            clip.syncOffsetMs = same->syncOffsetMs;
    }
    // Only a move on the timeline opens the stage again; the same placement keeps its player.
    // Before the load's first start the start reads the offset itself.
    if (const std::optional<qint64> offset = stageOffsetMs(); m_stageGeneration > 0 && offset != m_stageOffsetMs) {
        if (stageMovesWith(m_stagePlan, offset))
            startDetached(startStage());
        else
            m_stageOffsetMs = offset;
    } else if (m_stageGeneration > 0 && stageLagMs(m_stagePlan) && stageLagMs(m_stagePlan) != phoneClockLagMs()) {
        // The session's phone clock lag became known with its data: the stage moves with it.
        startDetached(startStage());
    }
    startDetached(syncTileDemands());
    refreshTiles();
    assessCameraClock();
    refreshOverlay();
    refreshManage();
    refreshSync();
    refreshRoute();
}

void DesktopSessionVideoSection::refreshHeader()
{
    const bool onView = m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::view;
    if (!m_model || m_closeRun) {
        m_syncChip->hide();
        m_layoutRow->hide();
        return;
    }
    const AppLocalizations &l10n = m_services.localization->l10n();
    const bool chip = onView && !m_model->segments().isEmpty();
    if (chip) {
        m_syncChip->present(sessionVideoSyncChipLook(desktopSessionVideoSyncStatus(*m_model),
            m_model->hasUnsavedVideoSyncOffset(), m_model->isAutoSyncInProgress(),
            m_model->autoSyncController().unappliedFind().has_value(), desktopTextScale(this), l10n));
        m_syncChip->setProperty("status", sessionVideoSyncStatusText(desktopSessionVideoSyncStatus(*m_model)));
    }
    m_syncChip->setVisible(chip);
    const bool picker = m_model->frameSource() != nullptr;
    m_layoutRow->setVisible(picker);
    if (picker) {
        m_layouts->refresh();
        m_unrecorded->setChannelIds(m_model->unrecordedOverlayChannelIds());
    }
}

void DesktopSessionVideoSection::onTab()
{
    const SessionVideoWorkspaceTab tab = m_controller.workspaceTab().value();
    if (m_tabView) {
        m_tabView->setChecked(tab == SessionVideoWorkspaceTab::view);
        m_tabManage->setChecked(tab == SessionVideoWorkspaceTab::manage);
        m_tabSync->setChecked(tab == SessionVideoWorkspaceTab::sync);
    }
    m_workspace->setCurrentIndex(tab == SessionVideoWorkspaceTab::manage ? 1 : tab == SessionVideoWorkspaceTab::sync ? 2 : 0);
    m_workspace->setVisible(tab != SessionVideoWorkspaceTab::view);
    setProperty("tab", sessionVideoWorkspaceTabText(tab));
    startDetached(syncTileDemands());
    refreshTiles();
    refreshOverlay();
    refreshHeader();
    refreshManage();
    refreshSync();
}

void DesktopSessionVideoSection::refreshOverlay()
{
    if (!m_overlay) {
        if (m_closeRun || !m_model || !m_model->frameSource() || !m_model->layout())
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
    if (!m_closeRun) {
        inputs.stage = &m_stage->lifecycle();
        inputs.playhead = &m_stage->playhead();
        inputs.model = m_model.get();
    }
    inputs.previewTelemetryMs = m_previewTelemetryMs;
    m_overlay->setInputs(inputs);
}

bool DesktopSessionVideoSection::stageOpening()
{
    // The view model prepares the session's traces on a worker, but the overlay's first paint
    // still draws all its chrome, tens of milliseconds on the UI thread, and each tile's player
    // starts its own decoder: footage on its way shows first. Without footage, on a failed stage,
    // or once the grace is over (a hidden page paints nothing), nothing waits.
    const SessionVideoStagePhase phase = m_stage->lifecycle().value().phase;
    const bool opening = !m_stageGroup.isEmpty() && m_stageView->picturesShown() == 0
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

void DesktopSessionVideoSection::afterStagePicture()
{
    releaseWaitingTiles();
    refreshOverlay();
}

void DesktopSessionVideoSection::releaseWaitingTiles()
{
    if (!m_tilesWait || m_closeRun || stageOpening())
        return;
    m_tilesWait = false;
    m_companions->setDesired(m_tileDemands);
}

void DesktopSessionVideoSection::refreshNotice()
{
    const AppLocalizations &l10n = m_services.localization->l10n();
    // Out of the tree at once, so lookups by name see only the new notices; deleted later, as
    // the old box may be running the handler that asked for this.
    for (QWidget **shown : {&m_linkedStatus, &m_importStatus}) {
        if (*shown) {
            (*shown)->hide();
            (*shown)->setParent(nullptr);
            (*shown)->deleteLater();
            *shown = nullptr;
        }
    }
    // A session none of whose footage was ever brought here: the phone's way to bring it.
    const bool notImported = !m_loadFailed && m_resolved && m_clips.isEmpty() && m_resolution.missingGroups.isEmpty();
    m_phoneHint->setText(l10n.desktopSessionVideoFromPhoneHint());
    m_phoneHint->setVisible(notImported && !m_closeRun);
    if (m_services.footage && !m_closeRun && !m_loadFailed) {
        if (!m_resolution.missingGroups.isEmpty()) {
            SessionVideoLinkedFootageActions actions;
            actions.retry = [this] { onFootageChanged(); };
            actions.locate = [this] { startDetached(locateFootage()); };
            // Removing a link is offered only while nothing of the session plays.
            if (m_model && m_clips.isEmpty())
                actions.removeLink = [this] { startDetached(removeMissingLinks()); };
            m_linkedStatus = m_services.footage->createLinkedFootageStatus(
                this, *m_services.localization, m_session, m_resolution, m_footageChanges > 0, std::move(actions));
            m_footageNotices->addWidget(m_linkedStatus);
            m_notice->hide();
            return;
        }
        if (m_resolved && m_clips.isEmpty()) {
            m_notice->setText(l10n.desktopSessionVideoNotImported());
            m_notice->show();
            m_importStatus = m_services.footage->createImportStatus(this, *m_services.localization, m_session);
            m_footageNotices->addWidget(m_importStatus);
            return;
        }
    }
    if (m_loadFailed) {
        m_notice->setText(l10n.desktopSessionVideoLoadError());
        m_notice->show();
    } else if (!m_resolution.missingGroups.isEmpty()) {
        m_notice->setText(l10n.desktopSessionVideoAbsent());
        m_notice->setProperty("reason",
            m_resolution.unavailabilityOf(m_resolution.missingGroups)
                ? linkedFootageUnavailableReasonName(m_resolution.unavailabilityOf(m_resolution.missingGroups)->reason)
                : QString());
        m_notice->show();
    } else if (m_resolved && m_clips.isEmpty()) {
        m_notice->setText(l10n.desktopSessionVideoNotImported());
        m_notice->show();
    } else {
        m_notice->hide();
    }
}

void DesktopSessionVideoSection::refreshManage()
{
    if (!m_model || m_controller.workspaceTab().value() != SessionVideoWorkspaceTab::manage)
        return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    DesktopSessionVideoViewModel *model = m_model.get();
    SessionVideoManagePanelInputs inputs;
    inputs.segments = model->segments();
    inputs.clipOrder = model->composition().clipOrder();
    inputs.selectedGroup = model->selectedSyncGroup();
    for (const SessionVideoCameraSlot &slot : model->cameraSlots())
        inputs.cameraSlots.append(slot.widgetIndex);
    inputs.assignmentFor = [model](const SessionVideoSegment &segment) { return model->assignmentFor(segment.groupId); };
    inputs.originFor = [this](const SessionVideoSegment &segment) {
        return clipOriginFor(segment.groupId).value_or(SessionVideoClipOrigin::linked);
    };
    inputs.syncStatusFor = [model](const SessionVideoSegment &segment) { return model->videoSyncClipStatusFor(segment); };
    inputs.select = [this, model](const SessionVideoSegment &segment) {
        startDetached(model->selectVideoSyncGroup(segment.groupId));
        m_controller.publishChange();
    };
    inputs.assign = [model](const SessionVideoSegment &segment, const SessionVideoClipAssignment &assignment) {
        startDetached([](DesktopSessionVideoViewModel *model, QString group, SessionVideoClipAssignment assignment)
                          -> QCoro::Task<> { co_await model->assignClipGroup(group, assignment); }(
            model, segment.groupId, assignment));
    };
    inputs.remove = [this](const SessionVideoSegment &segment) { startDetached(deleteClipGroup(segment.groupId)); };
    inputs.rotate = [model](const SessionVideoSegment &segment) {
        startDetached([](DesktopSessionVideoViewModel *model, QString group) -> QCoro::Task<> {
            co_await model->rotateClipGroup(group);
        }(model, segment.groupId));
    };
    inputs.mirror = [model](const SessionVideoSegment &segment) {
        startDetached([](DesktopSessionVideoViewModel *model, QString group) -> QCoro::Task<> {
            co_await model->mirrorClipGroup(group);
        }(model, segment.groupId));
    };
    if (m_services.copyOffline)
        inputs.copy = [this](const SessionVideoSegment &segment) { startDetached(copyClipGroupIntoLibrary(segment.groupId)); };
    // The clips' own sound and the recordings, with the audio model.
    if (m_audio) {
        QStringList groups;
        for (const SessionVideoSegment &segment : inputs.segments)
            if (!groups.contains(segment.groupId))
                groups.append(segment.groupId);
        SessionAudioController *controller = m_audio.get();
        QPointer<QWidget> page = this;
        const AppLocalizations *text = &l10n;
        SessionVideoManageAudio audio = sessionVideoManageAudio(*m_audio, groups, [controller, page, text](const SessionAudioTrack &track) {
            if (page)
                openSessionAudioTrackSettings(page, *controller, track.id(), *text);
        }, model->selectedSyncGroup());
        audio.clipSoundSettings = [controller, page, text](const SessionVideoSegment &segment) {
            startDetached([](SessionAudioController *controller, QPointer<QWidget> page, const AppLocalizations *text,
                              QString group) -> QCoro::Task<> {
                auto making = controller->clipSoundTrack(group);
                const std::optional<SessionAudioTrack> track = co_await making;
                if (page && track)
                    openSessionAudioTrackSettings(page, *controller, track->id(), *text);
            }(controller, page, text, segment.groupId));
        };
        audio.coverage = manageAudioCoverage();
        inputs.audio = std::move(audio);
    }
    inputs.enabled = !m_savingOffset && !model->hasPendingManageWork() && !m_copying;
    inputs.textScale = desktopTextScale(this);
    m_managePanel->setInputs(std::move(inputs));
}

std::optional<SessionAudioCoverage> DesktopSessionVideoSection::manageAudioCoverage() const
{
    if (!m_model || !m_audio)
        return std::nullopt;
    const QList<SessionVideoSegment> &segments = m_model->segments();
    const std::optional<QString> background = m_model->backgroundGroup();
    std::optional<SessionVideoSegment> reference;
    for (const SessionVideoSegment &segment : segments) {
        if (background && segment.groupId == *background) {
            reference = segment;
            break;
        }
    }
    SessionVideoAlignment alignment = SessionVideoAlignment::resolve(reference, segments,
        m_session.videoAlignmentFootageId, m_session.videoAlignmentId, m_session.videoTelemetryOffsetMs);
    if (const SessionPlaybackDataPtr &data = m_model->playbackData())
        alignment = alignment.withPhoneClockLag(data->phoneClockLagMs());
    return sessionVideoManageAudioCoverage(*m_audio, alignment, m_model->selectedSyncGroup(), segments);
}

std::optional<SessionVideoClipAssignment> DesktopSessionVideoSection::assignmentFor(const QString &groupId) const
{
    if (!m_model)
        return std::nullopt;
    return m_model->assignmentFor(groupId);
}

std::optional<LinkedFootageUnavailability> DesktopSessionVideoSection::clipUnavailabilityFor(const QString &groupId) const
{
    if (!m_model)
        return std::nullopt;
    return m_resolution.unavailabilityOf({groupId});
}

void DesktopSessionVideoSection::cancelManualAlignment()
{
    m_ribbon->cancelGesture();
}

std::optional<SessionVideoClipOrigin> DesktopSessionVideoSection::clipOriginFor(const QString &groupId) const
{
    if (!m_model)
        return std::nullopt;
    if (m_model->isManagedClipGroup(groupId))
        return SessionVideoClipOrigin::managed;
    const bool playable = std::any_of(
        m_clips.cbegin(), m_clips.cend(), [&](const SessionVideoClip &clip) { return clip.groupId == groupId; });
    if (!m_resolved || playable)
        return SessionVideoClipOrigin::linked;
    const std::optional<LinkedFootageUnavailability> why = m_resolution.unavailabilityOf({groupId});
    if (!why)
        return SessionVideoClipOrigin::linkedMissing;
    switch (why->reason) {
    case LinkedFootageUnavailableReason::permissionDenied: return SessionVideoClipOrigin::linkedRefused;
    case LinkedFootageUnavailableReason::volumeMissing: return SessionVideoClipOrigin::linkedUnavailable;
    case LinkedFootageUnavailableReason::fileMissing: break;
    }
    return SessionVideoClipOrigin::linkedMissing;
}

QCoro::Task<> DesktopSessionVideoSection::copyClipGroupIntoLibrary(QString groupId)
{
    if (!m_services.copyOffline || m_closeRun)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    m_copying = true;
    refreshManage();
    // Right before the copy starts the players let go of the files, so none holds them open.
    SessionVideoPlaybackCoordinator *stage = m_stage.get();
    auto released = std::make_shared<bool>(false);
    std::shared_ptr<SessionVideoCompanionDecoders> companions = m_companions;
    std::function<QCoro::Task<>()> beforeCopy = [alive, stage, companions, released]() -> QCoro::Task<> {
        if (alive.expired())
            co_return;
        *released = true;
        auto suspending = stage->suspend();
        co_await std::move(suspending);
        if (alive.expired())
            co_return;
        auto releasing = companions->releaseAll(QStringLiteral("offlineCopy"));
        co_await std::move(releasing);
    };
    const SessionVideoCopyRequest request = m_services.copyOffline(m_session, QSet<QString> {groupId}, std::move(beforeCopy));
    if (request.refusal == SessionVideoCopyRequest::Refusal::alreadyQueued
        || request.refusal == SessionVideoCopyRequest::Refusal::busy) {
        const AppLocalizations &l10n = m_services.localization->l10n();
        const QString why = request.refusal == SessionVideoCopyRequest::Refusal::busy ? l10n.desktopVideoCopyBusy()
                                                                                      : l10n.desktopVideoCopyAlreadyQueued();
        if (m_services.showMessage) {
            m_services.showMessage(why);
        } else {
            m_manageMessage->setText(why);
            m_manageMessage->show();
        }
    }
    const SharedFuture<bool> done = request.done;
    bool copied = false;
    try {
        copied = co_await done;
    } catch (...) {
        copied = false;
    }
    if (alive.expired())
        co_return;
    m_copying = false;
    pageLog().info(QStringLiteral("Session video clip copy finished."),
        Json {{"session", m_session.id}, {"group", groupId}, {"copied", copied}});
    // The footage now lives elsewhere: resolve it again and reopen the stage where it was.
    if (*released || copied)
        co_await reload();
    refreshManage();
}

void DesktopSessionVideoSection::refreshSync()
{
    if (!m_model || m_controller.workspaceTab().value() != SessionVideoWorkspaceTab::sync)
        return;
    DesktopSessionVideoViewModel *model = m_model.get();
    SessionVideoSyncControlsState state;
    state.status = desktopSessionVideoSyncStatus(*model);
    state.offsetUs = model->videoSyncOffsetMs() * 1000;
    state.hasUnsavedChanges = model->hasUnsavedSyncOffset();
    state.isSaving = m_savingOffset || model->isSavingVideoSyncOffset();
    state.isAutoSyncRunning = model->isAutoSyncInProgress();
    state.onOpenDetails = [this] { startDetached(openSyncDetails(false)); };
    // An unsynced clip is searched as soon as the details show; any other only opens them.
    if (model->autoSyncController().canRun()) {
        const bool unsynced = state.status == SessionVideoSyncStatus::unsynced;
        state.onAutoSync = [this, unsynced] { startDetached(openSyncDetails(unsynced)); };
    }
    state.onNudgeEarlier = [model] { model->nudgeVideoEarlier(); };
    state.onNudgeLater = [model] { model->nudgeVideoLater(); };
    state.onCancel = [model] { model->discardVideoSyncOffset(); };
    std::weak_ptr<bool> alive = m_alive;
    state.onSave = [this, model, alive] {
        m_savingOffset = true;
        refreshSync();
        startDetached([](DesktopSessionVideoSection *self, DesktopSessionVideoViewModel *model,
                          std::weak_ptr<bool> alive) -> QCoro::Task<> {
            co_await model->saveVideoSyncOffset();
            if (alive.expired())
                co_return;
            self->m_savingOffset = false;
            self->m_clips = model->clips();
            self->refreshSync();
        }(this, model, alive));
    };
    if (const std::optional<SessionAudioTrack> track = syncAudioTrack())
        state = audioSyncControls(*track);
    m_syncControls->setState(std::move(state));

    refreshAlignmentTraces();
    SessionVideoClipSelectorInputs picks;
    picks.clips = syncableClips();
    picks.allSegments = model->segments();
    picks.clipOrder = model->composition().clipOrder();
    picks.selectedClipGroupId = model->selectedSyncGroup();
    picks.statusOf = [model](const SessionVideoSegment &segment) { return model->videoSyncClipStatusFor(segment); };
    picks.onClipChosen = [this, model](const SessionVideoSegment &segment) {
        m_syncAudioTrackId.reset();
        m_audioWorkingOffsetUs.reset();
        startDetached(model->selectVideoSyncGroup(segment.groupId));
        m_controller.publishChange();
        refreshSync();
    };
    if (m_audio) {
        picks.audioTracks = m_audio->recordings();
        picks.missingAudioTrackIds = m_audio->missing();
        picks.selectedAudioTrackId = m_syncAudioTrackId;
        if (m_syncAudioTrackId)
            picks.selectedClipGroupId.reset();
        picks.onAudioTrackChosen = [this](const SessionAudioTrack &track) {
            m_syncAudioTrackId = track.id();
            m_audioWorkingOffsetUs.reset();
            // The page's sync inspector shows the track now.
            m_controller.publishChange();
            refreshSync();
        };
    }
    picks.enabled = !m_savingOffset;
    picks.textScale = desktopTextScale(this);
    picks.colours = {DesktopColors::of(DesktopColors::primary), DesktopColors::of(DesktopColors::outlineVariant),
        DesktopColors::of(DesktopColors::onSurfaceVariant), DesktopColors::of(DesktopColors::tertiary),
        DesktopColors::of(DesktopColors::error)};
    picks.clipIcon = desktopIcon(QStringLiteral("videocam"), DesktopColors::of(DesktopColors::onSurfaceVariant), 24);
    picks.audioIcon = desktopIcon(QStringLiteral("equalizer"), DesktopColors::of(DesktopColors::onSurfaceVariant), 24);
    m_clipSelector->setInputs(std::move(picks));

    SessionVideoAlignmentRibbonInputs ribbon;
    ribbon.enabled = model->selectedVideoAvailable() && !m_savingOffset;
    ribbon.speedPoints = m_traces.speed;
    ribbon.speedMax = m_traces.speedMax;
    ribbon.revsPoints = m_traces.engine;
    ribbon.revsMax = m_traces.engineMax;
    ribbon.offsetMs = int(model->videoSyncOffsetMs());
    ribbon.playhead = &m_stage->playhead();
    SessionVideoPlaybackCoordinator *stage = m_stage.get();
    ribbon.telemetryPlayheadMs = [stage] { return int(stage->playhead().value().telemetryMs); };
    ribbon.onBandStart = [this](SessionVideoAlignmentBand band) { m_telemetryBandDrag = band == SessionVideoAlignmentBand::telemetry; };
    ribbon.onOffsetPreview = [this, model](int ms) {
        if (!m_telemetryBandDrag)
            return;
        // The frame's telemetry time moves against the offset: a later offset shows earlier data.
        m_previewTelemetryMs = m_stage->playhead().value().telemetryMs + model->videoSyncOffsetMs() - ms;
        refreshOverlay();
    };
    const auto endPreview = [this] {
        m_telemetryBandDrag = false;
        if (std::exchange(m_previewTelemetryMs, std::nullopt))
            refreshOverlay();
    };
    ribbon.onOffsetCommit = [model, endPreview](int ms) {
        endPreview();
        model->setVideoSyncOffset(ms);
    };
    ribbon.onOffsetCancel = [model, endPreview] {
        endPreview();
        model->discardVideoSyncOffset();
    };
    ribbon.onPlayheadCommit = [stage](int ms) { startDetached(stage->seekTelemetry(ms)); };
    m_ribbon->setInputs(std::move(ribbon));
}

QCoro::Task<> DesktopSessionVideoSection::openSyncDetails(bool runOnOpen)
{
    if (!m_model || m_closeRun)
        co_return;
    if (m_syncDetails) {
        m_syncDetails->raise();
        m_syncDetails->activateWindow();
        co_return;
    }
    DesktopSessionVideoViewModel *model = m_model.get();
    const std::optional<SessionVideoSegment> selected = model->syncSelectionController().selectedSegment();
    SessionVideoSyncDetailsInputs inputs;
    inputs.controller = &model->autoSyncController();
    if (selected)
        inputs.methods = videoAutoSyncMethodsForClip(selected->sourceId);
    inputs.statusOf = [model] { return desktopSessionVideoSyncStatus(*model); };
    inputs.onRunAutoSync = [this] { return runVideoAutoSync(std::nullopt); };
    inputs.onRunMethod = [this](VideoAutoSyncMethod method) { return runVideoAutoSync(method); };
    inputs.notice = m_autoSyncMessage.get();
    inputs.onApplyOutcome = [model](VideoAutoSyncMethodOutcome outcome) -> QCoro::Task<> {
        co_await model->useVideoAutoSyncMethod(std::move(outcome));
    };
    auto dialogOf = std::make_shared<QPointer<QWidget>>();
    inputs.onRestoreAuto = [model, dialogOf] {
        model->restoreVideoAutoSyncOffset();
        if (*dialogOf)
            (*dialogOf)->close();
    };
    inputs.clockErrorOf = [model]() -> std::optional<SessionVideoClockError> {
        const std::optional<QString> &group = model->selectedSyncGroup();
        return group ? model->cameraClockErrorForClip(*group) : std::nullopt;
    };
    inputs.cameraBrandOf = [model]() -> std::optional<CameraClockBrand> {
        const std::optional<SessionVideoSegment> segment = model->syncSelectionController().selectedSegment();
        return segment ? std::optional(cameraClockBrandOf(*segment)) : std::nullopt;
    };
    inputs.gpsDeliveryLagMs = model->playbackData() ? int(model->playbackData()->phoneClockLagMs()) : 0;
    auto *dialog = new SessionVideoSyncDetailsDialog(std::move(inputs), m_services.localization->l10n(), this);
    dialog->setObjectName(QStringLiteral("session-video-sync-details"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    *dialogOf = dialog;
    m_syncDetails = dialog;
    dialog->show();
    if (runOnOpen)
        co_await runVideoAutoSync(std::nullopt);
}

QCoro::Task<> DesktopSessionVideoSection::seekTelemetry(qint64 telemetryMs, bool pause)
{
    if (m_closeRun || !m_stage)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    SessionVideoPlaybackCoordinator *stage = m_stage.get();
    if (pause && stage->lifecycle().value().playing) {
        auto pausing = stage->pause();
        co_await std::move(pausing);
        if (alive.expired() || m_closeRun)
            co_return;
    }
    auto seeking = stage->seekTelemetry(telemetryMs);
    co_await std::move(seeking);
}

void DesktopSessionVideoSection::pausePlayback()
{
    if (!m_closeRun && m_stage && m_stage->lifecycle().value().playing)
        startDetached(m_stage->pause());
}

QCoro::Task<> DesktopSessionVideoSection::runAutoSync()
{
    co_await runVideoAutoSync(std::nullopt);
}

QCoro::Task<> DesktopSessionVideoSection::runVideoAutoSync(std::optional<VideoAutoSyncMethod> only)
{
    if (!m_model || m_closeRun)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    m_autoSyncMessage->setText(std::nullopt);
    auto running = m_model->runVideoAutoSync(only);
    const SessionVideoAutoSyncRunResult result = co_await std::move(running);
    if (alive.expired())
        co_return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    std::optional<QString> message;
    switch (result) {
    case SessionVideoAutoSyncRunResult::applied: message = l10n.videoSyncAutoDetected(); break;
    case SessionVideoAutoSyncRunResult::found: m_autoSyncMessage->setText(l10n.videoSyncMethodFoundApplyHint()); break;
    case SessionVideoAutoSyncRunResult::notFound: message = l10n.videoSyncAutoNotFound(); break;
    case SessionVideoAutoSyncRunResult::failed: message = l10n.videoSyncAutoFailed(); break;
    case SessionVideoAutoSyncRunResult::confirmed:
    case SessionVideoAutoSyncRunResult::superseded:
    case SessionVideoAutoSyncRunResult::unavailable: break;
    }
    if (message && m_services.showMessage)
        m_services.showMessage(*message);
    refreshSync();
}

std::optional<SessionAudioTrack> DesktopSessionVideoSection::syncAudioTrack() const
{
    if (!m_audio || !m_syncAudioTrackId)
        return std::nullopt;
    for (const SessionAudioTrack &track : m_audio->recordings())
        if (track.id() == *m_syncAudioTrackId)
            return track;
    return std::nullopt;
}

SessionVideoSyncControlsState DesktopSessionVideoSection::audioSyncControls(const SessionAudioTrack &track)
{
    // A recording's offset is edited here and stored on its track as a hand-set placement.
    static constexpr qint64 kNudgeUs = 33'000;
    SessionVideoSyncControlsState state;
    const SessionVideoClipSyncStatus status = sessionAudioSyncStatus(track);
    state.status = status == SessionVideoClipSyncStatus::autoMeasured ? SessionVideoSyncStatus::autoChirp
        : status == SessionVideoClipSyncStatus::manual                ? SessionVideoSyncStatus::manual
        : status == SessionVideoClipSyncStatus::estimated             ? SessionVideoSyncStatus::estimated
                                                                      : SessionVideoSyncStatus::unsynced;
    const qint64 saved = track.mapping().offsetUs;
    state.offsetUs = m_audioWorkingOffsetUs.value_or(saved);
    state.hasUnsavedChanges = m_audioWorkingOffsetUs && *m_audioWorkingOffsetUs != saved;
    if (state.hasUnsavedChanges)
        state.status = SessionVideoSyncStatus::manual;
    state.isSaving = m_audio->isBusy();
    const qint64 current = state.offsetUs;
    state.onNudgeEarlier = [this, current] {
        m_audioWorkingOffsetUs = current + kNudgeUs;
        refreshSync();
    };
    state.onNudgeLater = [this, current] {
        m_audioWorkingOffsetUs = current - kNudgeUs;
        refreshSync();
    };
    state.onCancel = [this] {
        m_audioWorkingOffsetUs.reset();
        refreshSync();
    };
    SessionAudioController *controller = m_audio.get();
    state.onSave = [this, controller, track, current] {
        SessionAudioTrackChanges changes;
        changes.mapping = AudioTimeMapping {current};
        changes.syncSource = SessionVideoSyncSources::manual.toString();
        m_audioWorkingOffsetUs.reset();
        startDetached(controller->update(track.copyWith(changes)));
    };
    QPointer<QWidget> page = this;
    const AppLocalizations *text = &m_services.localization->l10n();
    const QString id = track.id();
    state.onAutoSync = [page, controller, id, text] {
        if (page)
            showSessionAudioAutoSyncDialog(page, *controller, id, *text, true);
    };
    return state;
}

void DesktopSessionVideoSection::refreshAlignmentTraces()
{
    if (!m_model || !m_model->playbackData() || m_model->playbackData() == m_tracedData)
        return;
    m_tracedData = m_model->playbackData();
    m_traces = sessionVideoAlignmentTraces(*m_tracedData);
}

QList<SessionVideoSegment> DesktopSessionVideoSection::syncableClips() const
{
    // One segment per clip group that plays on this computer, in the composition's order.
    QList<SessionVideoSegment> clips;
    QStringList seen;
    for (const SessionVideoSegment &segment :
        sessionVideoSegmentsInArrivalOrder(m_model->composition().clipOrder(), m_model->segments())) {
        if (seen.contains(segment.groupId))
            continue;
        const bool playable = std::any_of(m_clips.cbegin(), m_clips.cend(),
            [&](const SessionVideoClip &clip) { return clip.groupId == segment.groupId; });
        if (!playable)
            continue;
        seen.append(segment.groupId);
        clips.append(segment);
    }
    return clips;
}

QCoro::Task<> DesktopSessionVideoSection::deleteClipGroup(QString groupId)
{
    if (!m_model)
        co_return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    // The warning says what goes: copied files are deleted, linked ones only unlinked.
    QString title = l10n.deleteVideoQuestion();
    QString warning = l10n.desktopVideoMixedDeleteWarning();
    if (m_model->isManagedClipGroup(groupId)) {
        warning = l10n.deleteVideoWarning();
    } else if (!m_model->hasManagedFootage(groupId)) {
        title = l10n.desktopVideoRemoveLinkQuestion();
        warning = l10n.desktopVideoRemoveLinkWarning();
    }
    const bool ok = m_services.confirm ? m_services.confirm(this, title, warning)
                                       : QMessageBox::question(this, title, warning) == QMessageBox::Yes;
    if (!ok)
        co_return;
    co_await removeGroup(std::move(groupId));
}

QCoro::Task<> DesktopSessionVideoSection::removeGroup(QString groupId)
{
    std::weak_ptr<bool> alive = m_alive;
    // The stage lets go of the clip before its files may go.
    const bool onStage = groupId == m_stageGroup;
    if (onStage) {
        auto releasing = m_stage->suspend();
        co_await std::move(releasing);
        if (alive.expired())
            co_return;
    }
    auto removing = m_model->removeClipGroup(groupId);
    const SessionVideoClipRemoval outcome = co_await std::move(removing);
    if (alive.expired())
        co_return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    if (outcome != SessionVideoClipRemoval::removed) {
        m_manageMessage->setText(l10n.desktopSessionVideoClipKept());
        m_manageMessage->show();
        if (onStage)
            co_await startStage();
        co_return;
    }
    m_manageMessage->hide();
    // The clip's own sound goes with it.
    if (m_audio) {
        QStringList sounds;
        for (const SessionAudioTrack &track : m_audio->tracks())
            if (track.kind() == SessionAudioKind::video && track.videoGroupId() == groupId)
                sounds.append(track.id());
        for (const QString &id : sounds) {
            auto removing = m_audio->remove(id);
            co_await std::move(removing);
            if (alive.expired())
                co_return;
        }
    }
    m_clips = m_model->clips();
    refreshTiles();
    if (onStage) {
        m_stageGroup = m_model->backgroundGroup().value_or(QString());
        co_await startStage();
    }
    refreshManage();
}

QCoro::Task<> DesktopSessionVideoSection::locateFootage()
{
    if (!m_services.footage || m_closeRun)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    ++m_footageChanges;
    refreshNotice();
    bool located = false;
    try {
        auto locating
            = m_services.footage->locateFootage(m_session, m_services.localization->l10n().desktopVideoLocateFootage());
        located = co_await std::move(locating);
    } catch (...) {
        located = false; // the box shows the queue's reason
    }
    if (alive.expired())
        co_return;
    --m_footageChanges;
    pageLog().info(QStringLiteral("Session footage locate finished."), Json {{"session", m_session.id}, {"located", located}});
    if (located && !m_closeRun)
        co_await reload();
    else
        refreshNotice();
}

QCoro::Task<> DesktopSessionVideoSection::removeMissingLinks()
{
    if (!m_model || m_closeRun || m_resolution.missingGroups.isEmpty())
        co_return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    // Footage that cannot be found is only ever linked: its links go, no file is touched.
    const QString title = l10n.desktopVideoRemoveLinkQuestion();
    const QString warning = l10n.desktopVideoRemoveLinkWarning();
    const bool ok = m_services.confirm ? m_services.confirm(this, title, warning)
                                       : QMessageBox::question(this, title, warning) == QMessageBox::Yes;
    if (!ok)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    ++m_footageChanges;
    refreshNotice();
    const QStringList groups = m_resolution.missingGroups;
    for (const QString &group : groups) {
        auto removing = removeGroup(group);
        co_await std::move(removing);
        if (alive.expired())
            co_return;
    }
    --m_footageChanges;
    co_await reload();
}

void DesktopSessionVideoSection::onFootageChanged()
{
    if (m_closeRun)
        return;
    if (m_loadRunning) {
        m_reloadPending = true;
        return;
    }
    if (!m_resolved)
        return; // the first load is still on its way and sees the footage as it is now
    startDetached(reload());
}

qint64 DesktopSessionVideoSection::phoneClockLagMs() const
{
    if (m_model && m_model->playbackData())
        return m_model->playbackData()->phoneClockLagMs();
    return sessionPhoneClockLagMs(m_session.id);
}

void DesktopSessionVideoSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_closeRun || !m_stage || m_hideCheckPosted)
        return;
    // A page rebuilt around the section hides it only while it moves. The new page is shown one
    // posted event after it joins the window's layout: judge after that.
    m_hideCheckPosted = true;
    QTimer::singleShot(0, this, [this] {
        QTimer::singleShot(0, this, [this] {
            m_hideCheckPosted = false;
            if (!isVisible())
                onStayedHidden();
        });
    });
}

void DesktopSessionVideoSection::onStayedHidden()
{
    if (m_closeRun || !m_stage || m_suspendingHidden)
        return;
    const SessionVideoStagePhase phase = m_stage->lifecycle().value().phase;
    if (phase != SessionVideoStagePhase::waitingForMedia && phase != SessionVideoStagePhase::initializing) {
        pausePlayback();
        return;
    }
    // A player still opening for a page out of sight would hold its decoder for nothing.
    stageLog().debug(QStringLiteral("Released a session video stage hidden while it was opening."),
        Json {{"session", m_session.id}});
    m_suspendingHidden = true;
    startDetached([](DesktopSessionVideoSection *self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
        auto suspending = self->m_stage->suspend();
        const std::optional<SessionVideoSuspensionToken> token = co_await std::move(suspending);
        if (alive.expired())
            co_return;
        self->m_suspendingHidden = false;
        self->m_hiddenWhileOpening = token;
        // Shown again while the release ran: open at once.
        if (self->isVisible())
            self->showEvent(nullptr);
    }(this, m_alive));
}

void DesktopSessionVideoSection::showEvent(QShowEvent *event)
{
    if (event)
        QWidget::showEvent(event);
    if (m_closeRun || m_suspendingHidden || !m_hiddenWhileOpening)
        return;
    // The stage opens paused on the demand it had when it was hidden.
    SessionVideoStageDemand demand = std::move(m_hiddenWhileOpening->demand);
    m_hiddenWhileOpening.reset();
    demand.playWhenReady = false;
    startDetached([](SessionVideoPlaybackCoordinator *stage, SessionVideoStageDemand demand) -> QCoro::Task<> {
        co_await stage->activate(std::move(demand));
    }(m_stage.get(), std::move(demand)));
}

void DesktopSessionVideoSection::retranslate()
{
    const auto &l10n = m_services.localization->l10n();
    if (m_back) {
        m_back->setText(l10n.back());
        m_tabView->setText(l10n.videoTabView());
        m_tabManage->setText(l10n.videoTabManage());
        m_tabSync->setText(l10n.videoSyncButton());
    }
    m_layoutCaption->setText(l10n.videoLayoutPickerLabel());
    m_telemetryRetry->setText(l10n.retryAction());
    m_controls->setLocalizations(l10n);
    m_clipSelector->setLocalizations(l10n);
    m_pausedPlay->setLocalizations(l10n);
    refreshNotice();
    refreshClockNotice();
    onModelChanged();
}

} // namespace quintrel
