/*
 * Runs the video page of one session: it builds the widgets, finds the footage, starts the stage
 * and keeps every part in step. Footage goes from the clip resolver into m_resolution and
 * m_footage, then to the view model and the stage host. Changes of model, tab, import and audio
 * come back through listeners that refresh the affected parts. Most work is asynchronous, so
 * coroutines hold a weak reference to m_alive and check it, along with m_closeRun, after a
 * suspension before they touch the page. Once m_closeRun is set the page starts no new work, and
 * later close calls share that run.
 */
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/session_video/presentation/session_video_camera_tile_layer.h"
#include "apps/desktop/features/session_video/presentation/session_video_overlay_header.h"
#include "apps/desktop/features/session_video/presentation/session_video_sync_workspace.h"
#include "apps/desktop/features/session_video/presentation/session_video_workspace_panel.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/features/session_video/session_audio_playback_binding.h"
#include "apps/desktop/features/session_video/session_video_import_auto_sync.h"
#include "apps/desktop/features/session_video/session_video_missing_footage_texts.h"
#include "apps/desktop/features/video/desktop_stage_footage.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/features/video_sync/presentation/camera_clock_notice_card.h"
#include "apps/desktop/platform/desktop_pending_closes.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_audio_runtime/data/session_recording_intake.h"
#include "apps/desktop/widgets/video_paused_play_button.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_composition.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/features/video_sync/domain/session_video_sync_alignment.h"
#include "quintrel_core/features/video_sync/presentation/camera_clock_notice_controller.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"
#include "quintrel_ui/features/session/presentation/session_video_playback_controls.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace quintrel {

namespace {

AppLogger &pageLog()
{
    return AppLog::of("desktop.video.panel");
}

} // namespace

// For a page that stands alone: it owns its controller, and m_controller refers to that one. The
// leave callback is used by the back action, which only this form gets.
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

// For a section inside a host page. The controller is borrowed and has to outlive the section, and
// m_ownController stays empty, which later turns off the back action and the disposal of the
// controller.
DesktopSessionVideoSection::DesktopSessionVideoSection(DesktopSessionVideoServices services, SessionRecordingSummary session,
    DesktopSessionVideoSectionController &controller, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_session(std::move(session))
    , m_controller(controller)
{
    build();
}

// The order follows the dependencies: the model before the header and the stage host, the stage
// host before the sync workspace, and that before the panel which shows it. Listeners come after
// the widgets, since their handlers use m_panel, m_sync and m_header without checking them.
void DesktopSessionVideoSection::build()
{
    setObjectName(QStringLiteral("desktop-page-session-video"));
    const AppLocalizations &l10n = m_services.localization->l10n();
    // The model is optional. Without a factory m_model stays null, and the code that uses it has
    // to allow for that.
    if (m_services.createViewModel)
        m_model = m_services.createViewModel(m_session, buildVideoOverlayLabels(l10n));

    auto *column = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("desktop-session-video-title"));
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = DesktopTheme::font(DesktopTextRole::titleSmall);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    header->addWidget(m_title);
    header->addStretch(1);
    m_header = new SessionVideoOverlayHeader(*m_services.localization, m_model.get(),
        [this] { m_controller.selectWorkspaceTab(SessionVideoWorkspaceTab::sync); },
        m_services.audioRuntime ? &m_services.audioRuntime->playbackStatus(m_session) : nullptr, this);
    header->addWidget(m_header);
    column->addLayout(header);

    // The notices under the header, each shown only while it has something to say.
    const auto notice = [this, column](const QString &key) {
        auto *label = new QLabel(this);
        label->setObjectName(key);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->hide();
        column->addWidget(label);
        return label;
    };
    m_notice = notice(QStringLiteral("session-video-footage-notice"));
    m_phoneHint = notice(QStringLiteral("session-video-from-phone-hint"));
    m_locateResult = notice(QStringLiteral("session-video-locate-result"));
    m_footageNotices = new QVBoxLayout;
    m_footageNotices->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_footageNotices);
    // Above the stage: the camera clock notice, while there is one.
    m_clockNoticeBox = new QVBoxLayout;
    m_clockNoticeBox->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_clockNoticeBox);

    m_stageHost = std::make_unique<SessionVideoStageHost>(m_services, m_session, m_controller, m_model.get(), m_footage,
        [this] {
            m_notice->setText(m_services.localization->l10n().sessionVideoUnavailable());
            m_notice->show();
        },
        *this);
    auto *views = new QHBoxLayout;
    views->addWidget(m_stageHost->area(), 1);
    column->addLayout(views, 1);
    column->addWidget(m_stageHost->controls());
    // Under the controls while footage plays: an import or an offline copy of the session.
    m_underPlayer = new QVBoxLayout;
    m_underPlayer->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_underPlayer);
    // Under the stage while the chosen layout could not be saved; the choice holds on this page.
    m_layoutSaveFailed = new QLabel(l10n.videoLayoutPresetUpdateFailed(), this);
    m_layoutSaveFailed->setObjectName(QStringLiteral("desktop-session-layout-save-failed"));
    m_layoutSaveFailed->setTextFormat(Qt::PlainText);
    m_layoutSaveFailed->hide();
    column->addWidget(m_layoutSaveFailed);
    // A failed telemetry load is said and tried again from here; the button waits while it loads.
    auto *telemetryRow = new QHBoxLayout;
    m_telemetryFailed = new QLabel(l10n.desktopSessionTelemetryLoadFailed(), this);
    m_telemetryFailed->setObjectName(QStringLiteral("desktop-session-telemetry-load-failed"));
    m_telemetryFailed->setTextFormat(Qt::PlainText);
    m_telemetryFailed->setWordWrap(true);
    m_telemetryFailed->hide();
    telemetryRow->addWidget(m_telemetryFailed, 1);
    m_telemetryRetry = new QPushButton(l10n.retryAction(), this);
    m_telemetryRetry->setObjectName(QStringLiteral("desktop-session-telemetry-retry"));
    m_telemetryRetry->hide();
    telemetryRow->addWidget(m_telemetryRetry, 0, Qt::AlignLeading);
    column->addLayout(telemetryRow);
    connect(m_telemetryRetry, &QPushButton::clicked, this, [this] {
        // A second click during a load is ignored here too, not only by disabling the button.
        if (m_model && !m_model->loading())
            startDetached(m_model->load());
    });

    m_sync = new SessionVideoSyncWorkspace(m_services, m_controller, m_model.get(), *m_stageHost, m_footage,
        [this] { m_footage.clips = m_model->clips(); });
    SessionVideoManageActions manage;
    manage.originOf = [this](const QString &group) { return clipOriginFor(group).value_or(SessionVideoClipOrigin::linked); };
    manage.remove = [this](const QString &group) { startDetached(deleteClipGroup(group)); };
    // Without an offline copy service the action stays empty, so the panel can tell that copying
    // is not available.
    if (m_services.copyOffline)
        manage.copy = [this](const QString &group) { startDetached(copyClipGroupIntoLibrary(group)); };
    // Managing clips waits while an offset is being saved or a copy runs, as both work on the same
    // clip groups.
    manage.enabled = [this] { return !m_sync->savingOffset() && !m_copying; };
    std::function<void()> back;
    if (m_ownController) {
        back = [this] {
            // The coroutine takes the section and the weak reference as parameters, because
            // parameters live in its frame while a lambda's captures go with the closure. Closing
            // can outlast the section, so m_leave is read only if the section is still there.
            startDetached([](DesktopSessionVideoSection *self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
                co_await self->close();
                if (!alive.expired() && self->m_leave)
                    self->m_leave();
            }(this, m_alive));
        };
    }
    m_panel = new SessionVideoWorkspacePanel(m_services, m_session, m_controller, m_model.get(), m_sync, std::move(manage),
        std::move(back), [this] { onTab(); }, this);
    // The header row holds title, stretch, overlay header. Index 1 puts the tab buttons right
    // after the title and before the stretch, so they stay on the leading side.
    if (m_panel->tabButtons())
        header->insertWidget(1, m_panel->tabButtons());
    column->addWidget(m_panel);
    connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] { retranslate(); });

    m_controller.attach(this);
    m_tabChanges = m_controller.workspaceTab().addListener([this] { onTab(); });
    m_playhead = m_stageHost->coordinator().playhead().addListener([this] { m_sync->followPlayhead(); });
    if (m_services.footage)
        m_footageWatch = m_services.footage->watchFootage(
            m_session.id, [this](SessionVideoFootageChange change) { onFootageChanged(change); });
    if (m_model && m_services.importAutoSync) {
        SessionVideoImportAutoSync *queue = m_services.importAutoSync;
        // The closure holds the queue and a copy of the session's id rather than the section, so
        // calling it does not depend on this page.
        m_model->setUnattendedAutoSyncSupersede([queue, id = m_session.id] { queue->supersede(id); });
        // The watch tells of later changes, so the state is also read once right after it, in case
        // a run for this session is already active.
        m_importSyncWatch = queue->watchChanges([this] { followImportAutoSync(); });
        followImportAutoSync();
    }
    if (m_model)
        m_modelChanges = m_model->addListener([this] { onModelChanged(); });
    // The first pass runs before any footage is known: retranslate fills in the texts and calls
    // onModelChanged, and onTab sets up the chosen tab. The load comes last and detached, so it
    // finds a complete page and construction does not wait for it.
    assessCameraClock();
    retranslate();
    onTab();
    startDetached(load());
}

DesktopSessionVideoSection::~DesktopSessionVideoSection()
{
    *m_alive = false;
    // Playback stops following the page before the views are deleted, so that the stage does not
    // drive widgets which are going away.
    m_stageHost->stopFollowing();
    // The page's views go first, before anything they watch is retired or told of its end: a
    // section deleted after its page (as the window's teardown does) has views that read the
    // page's catalogue, and the audio status, the clock notices and the closing stage would
    // tell them.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    // The header was one of the children just deleted; clearing the pointer keeps it from dangling
    // during the rest of the teardown.
    m_header = nullptr;
    // Sources of callbacks are cancelled before the objects those callbacks use are released. The
    // clock notices and the audio playback follow this pattern: first the listener, then the
    // object.
    m_footageWatch.cancel();
    m_importSyncWatch.cancel();
    m_sessionUpdates.dispose();
    m_clockNoticeChanges.cancel();
    m_clockNotices.reset();
    m_audioChanges.cancel();
    m_audioPlayback.reset();
    // The sample views this page's telemetry: it goes with the page.
    if (m_controller.carSample().value())
        m_controller.carSample().set(std::nullopt);
    m_controller.detach(this);
    m_playhead.cancel();
    m_modelChanges.cancel();
    m_tabChanges.cancel();
    if (m_model)
        m_model->dispose();
    // A borrowed controller is only detached, because its host goes on using it.
    if (m_ownController)
        m_ownController->dispose();
    // A finished close leaves nothing to do. A close still running is awaited through its shared
    // result instead of being started twice, and without one the stage host closes as abandoned.
    // The awaiting coroutine gets the shared future as a parameter, so it does not depend on this
    // object.
    if (m_closeRun && m_closeRun->isReady())
        return;
    // Left without a close, or while it runs: the players close on their own, keeping what they
    // need alive.
    QCoro::Task<> closing = m_closeRun ? [](SharedFuture<> run) -> QCoro::Task<> { co_await run; }(*m_closeRun)
                                       : m_stageHost->closeAbandoned();
    // The program's teardown lets it finish before the services it uses go.
    if (m_services.pendingCloses)
        m_services.pendingCloses->run(std::move(closing));
    else
        startDetached(std::move(closing));
}

// The sync tab shows no camera tiles, so no group is named there whatever the layout holds.
QStringList DesktopSessionVideoSection::cameraTileClipGroupIds() const
{
    if (m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::sync)
        return {};
    return m_stageHost->layoutTileGroups();
}

// Finds the session's clips and stores them in m_resolution and m_footage. Both are assigned only
// at the end, so a failure leaves the earlier footage in place. The answer "gone" means that the
// page was deleted or is closing and the caller has to stop without touching it.
QCoro::Task<DesktopSessionVideoSection::Resolved> DesktopSessionVideoSection::resolveFootage()
{
    std::weak_ptr<bool> alive = m_alive;
    try {
        SessionVideoResolution resolution;
        // The link store resolver gives the full result with missing files and reasons. Another
        // resolver gives only clips, so the missing parts stay empty and no relinking is tried.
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
            // The counter marks a footage change made by this page itself. While it is above zero,
            // onFootageChanged ignores notices, so the relink does not trigger a reload of its
            // own.
            ++m_footageChanges;
            int relinked = 0;
            try {
                auto relinking = m_services.footage->relinkMovedFootage(m_session, resolution.foundElsewhere);
                relinked = co_await std::move(relinking);
            } catch (...) {
                // A failed relink counts as zero relinked files, and the first resolution is used
                // as it stands.
                relinked = 0;
            }
            // The order matters: a deleted page must not have its counter touched, but a page that
            // is only closing still has to take its count back.
            if (alive.expired())
                co_return Resolved::gone;
            --m_footageChanges;
            if (m_closeRun)
                co_return Resolved::gone;
            pageLog().info(QStringLiteral("Moved session footage relinked where it lies now."),
                Json {{"session", m_session.id}, {"found", resolution.foundElsewhere.size()}, {"relinked", relinked}});
            // The first resolution still carries the old paths, so it is read again after at least
            // one file was relinked. With found 3 and relinked 0 the second pass is left out.
            if (relinked > 0) {
                auto again = links->resolveFor(m_session);
                resolution = co_await std::move(again);
                if (alive.expired() || m_closeRun)
                    co_return Resolved::gone;
            }
        }
        m_resolution = std::move(resolution);
        m_footage.clips = m_resolution.clips;
    } catch (...) {
        if (alive.expired())
            co_return Resolved::gone;
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("session_video_resolve_failed"),
            QStringLiteral("desktop.video.panel"), Json {{"session", m_session.id}});
        co_return Resolved::failed;
    }
    co_return Resolved::resolved;
}

// Runs once, from build. It settles the footage first, then lets telemetry load in the background
// while the stage starts, so video does not wait for telemetry. Audio starts between the two, when
// the clips it asks for are known.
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
    // Set even after a failed resolve: the first attempt is over, so notices may be shown and
    // requestReload may run a new one.
    m_resolved = true;
    // The first clip's group is a default for the stage. The model's background group replaces it
    // below, once the model has received the clips.
    if (!m_footage.clips.isEmpty())
        m_footage.stageGroup = m_footage.clips.front().groupId;
    if (m_model) {
        m_model->updateResolvedVideoClips(m_footage.clips, true);
        if (const auto background = m_model->backgroundGroup())
            m_footage.stageGroup = *background;
    }
    refreshNotice();
    m_stageHost->refreshTiles();
    // The host page shows its own band while no footage is here.
    m_controller.publishChange();
    pageLog().info(QStringLiteral("Session video footage resolved."),
        Json {{"session", m_session.id}, {"clips", m_footage.clips.size()}, {"missingGroups", m_resolution.missingGroups.size()}});
    if (m_model)
        startDetached(m_model->load());
    startAudio();
    co_await m_stageHost->startStage();
    // The pending mark is taken and cleared in one step, so changes that came during the resolve
    // lead to one reload after the stage has started.
    if (!alive.expired() && std::exchange(m_reloadPending, false))
        requestReload();
}

// Resolves the footage again after a change and restarts the stage. Unlike load, it waits for the
// model's telemetry before it starts the stage. A failure keeps the clips that were there and only
// renews the notices.
QCoro::Task<> DesktopSessionVideoSection::reload()
{
    std::weak_ptr<bool> alive = m_alive;
    m_loadRunning = true;
    auto resolving = resolveFootage();
    const Resolved resolved = co_await std::move(resolving);
    if (resolved == Resolved::gone)
        co_return;
    m_loadRunning = false;
    // The result just stored may be out of date already, so this run hands over to a fresh one
    // before it updates the model or the stage. Several changes during one resolve set the same
    // mark and cost one extra pass.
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
        m_footage.clips.cbegin(), m_footage.clips.cend(), [&](const SessionVideoClip &clip) { return clip.groupId == m_footage.stageGroup; });
    // The stage keeps its group as long as that group still has a clip. If the stage was on A and
    // the clips are now B and C, it moves to B, the group of the first clip.
    if (!stageGroupPlays && !m_footage.clips.isEmpty())
        m_footage.stageGroup = m_footage.clips.front().groupId;
    m_controller.publishChange();
    if (m_model) {
        m_model->updateResolvedVideoClips(m_footage.clips, true);
        auto loading = m_model->load();
        co_await std::move(loading);
        if (alive.expired() || m_closeRun)
            co_return;
    }
    refreshNotice();
    co_await m_stageHost->startStage();
}

// Starts once; later calls return because m_audio exists. The controller asks for clips, telemetry
// and synced sounds through callbacks that read the page's members at that moment, so a reload or
// a new offset is seen without telling the controller.
void DesktopSessionVideoSection::startAudio()
{
    if (!m_services.audioRuntime || m_audio)
        return;
    SessionAudioRuntime &runtime = *m_services.audioRuntime;
    m_audio = std::make_unique<SessionAudioController>(runtime, m_session, [this](const QString &group) {
        QList<SessionVideoClip> chapters;
        for (const SessionVideoClip &clip : m_footage.clips)
            if (clip.groupId == group)
                chapters.append(clip);
        return chapters;
    }, [this] {
        // What the car did, for lining recordings up by its revs and activity.
        return m_model ? m_model->playbackData() : nullptr;
    }, [this](const SessionRecordingSummary &) {
        // The clips as the page has them synced, placed as their own sound plays.
        return m_model ? sessionSyncedClipSounds(m_model->segments(), m_model->savedVideoAlignment())
                       : QList<SessionSyncedClipSound>{};
    });
    m_panel->setAudio(m_audio.get());
    m_sync->setAudio(m_audio.get());
    m_audioChanges = m_audio->addListener([this] {
        m_panel->refreshManage();
        m_sync->refresh();
        if (m_sync->syncAudioTrack())
            m_controller.publishChange(); // the aligned track's offset moved
    });
    startDetached(m_audio->load());
    // The stage's time is already the footage's own clock: nothing to take off.
    m_audioPlayback = std::make_unique<SessionAudioPlaybackBinding>(m_stageHost->coordinator(), runtime, m_session,
        SessionAudioPhoneClockLag {QStringLiteral("session-video-stage"), [] { return qint64(0); }});
}

// Takes a newer summary of the same session. Another id is ignored, because the model, the stage
// and the audio were built for this one, and an equal summary causes no work.
void DesktopSessionVideoSection::setSession(SessionRecordingSummary session)
{
    if (session.id != m_session.id || session == m_session)
        return;
    m_session = std::move(session);
    // The published action may run later than this call, so it checks for a close itself. It reads
    // m_session when it runs and so passes on the latest summary.
    m_sessionUpdates.publish([this] {
        if (m_model && !m_closeRun)
            startDetached(m_model->updateSession(m_session));
    });
}

void DesktopSessionVideoSection::followImportAutoSync()
{
    if (m_model && m_services.importAutoSync && !m_closeRun)
        m_model->noteUnattendedAutoSync(m_services.importAutoSync->activeSyncFor(m_session.id));
}

// Called on every model change, so the controller and its listener are made only the first time.
// Each call then assesses the clips again with the alignment as it is saved now.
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
    // The old card is hidden at once but deleted later, since a click on its dismiss action can
    // lead back here while the card is still handling it. The card is always rebuilt, which is
    // also how retranslate gives it new texts.
    if (m_clockCard) {
        m_clockCard->hide();
        m_clockCard->deleteLater();
        m_clockCard = nullptr;
    }
    if (!m_clockNotices || !m_clockNotices->notice() || m_closeRun)
        return;
    auto *card = new CameraClockNoticeCard(*m_clockNotices->notice(),
        [this] {
            // The check covers a click that arrives when the notice controller has been released.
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
    // The first call starts the close and hands the audio playback over to the stage host; later
    // calls find m_closeRun and wait for the same end.
    if (!m_closeRun)
        m_closeRun = SharedFuture<>::fromTask(m_stageHost->close(std::move(m_audioPlayback)));
    // A local copy is awaited, so the wait does not depend on the member if the section is deleted
    // meanwhile.
    const SharedFuture<> run = *m_closeRun;
    co_await run;
}

// Passes a model change to the rest of the page. Offsets are copied into m_footage first and the
// stage group is settled next, so the stage, tiles and overlay that follow work with current
// values.
void DesktopSessionVideoSection::onModelChanged()
{
    if (!m_model || m_closeRun)
        return;
    // The clip being lined up lost its file: nothing is left to align on the sync tab.
    if (m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::sync && !m_model->selectedVideoPath()
        && m_model->clipsResolved() && !m_model->loading()) {
        // The trial offset's preview is cleared before the tab changes, otherwise the stage would
        // keep a telemetry time that belongs to an alignment no longer shown.
        m_stageHost->previewTelemetry(std::nullopt);
        m_controller.selectWorkspaceTab(SessionVideoWorkspaceTab::view);
    }
    refreshHeader();
    m_panel->setSyncAvailable(m_model->selectedVideoAvailable());
    m_layoutSaveFailed->setVisible(m_model->layoutSaveFailed());
    // The retry row remembers a failure through the next attempt. After a failed load both text
    // and button show; during the retry the button stays but is disabled, and the text goes once
    // the model no longer reports the failure. Only a load that ends without failure hides the
    // button.
    if (m_model->loadFailed())
        m_telemetryRetryShown = true;
    else if (!m_model->loading())
        m_telemetryRetryShown = false;
    m_telemetryRetry->setVisible(m_telemetryRetryShown);
    m_telemetryFailed->setVisible(m_telemetryRetryShown && m_model->loadFailed());
    m_telemetryRetry->setEnabled(!m_model->loading());
    // The stage and the tiles follow the model's alignment: the session's calibration, saved
    // offsets and the working offset of the clip being aligned.
    for (SessionVideoClip &clip : m_footage.clips) {
        // Clips are matched by group and chapter, not by position, since the two lists may differ
        // while footage changes. Only the offset is taken over; a clip the model does not have
        // keeps its own.
        const auto same = std::find_if(m_model->clips().cbegin(), m_model->clips().cend(),
            [&](const SessionVideoClip &c) { return c.groupId == clip.groupId && c.chapterIndex == clip.chapterIndex; });
        if (same != m_model->clips().cend())
            clip.syncOffsetMs = same->syncOffsetMs;
    }
    followStageGroup();
    m_stageHost->followModel();
    startDetached(m_stageHost->syncTileDemands());
    m_stageHost->refreshTiles();
    assessCameraClock();
    m_stageHost->refreshOverlay();
    m_panel->refreshManage();
    m_sync->refresh();
    m_sync->refreshRoute();
}

// Moves the stage to another clip group when the tab or the clips' roles call for it. It waits
// while footage or telemetry is loading, because load and reload choose the group and start the
// stage themselves, and a second start would run beside theirs.
void DesktopSessionVideoSection::followStageGroup()
{
    if (!m_model || m_closeRun || !m_resolved || m_loadRunning || m_model->loading() || !m_model->clipsResolved())
        return;
    // A group counts as playable only if one of its clips is in m_footage, so a group with missing
    // files is never chosen.
    const auto plays = [this](const std::optional<QString> &group) {
        return group && std::any_of(m_footage.clips.cbegin(), m_footage.clips.cend(),
                            [&](const SessionVideoClip &clip) { return clip.groupId == *group; });
    };
    // On the sync tab the clip being aligned is the one a drag moves, so it is the one that
    // plays; elsewhere the stage shows the background the clips' roles give.
    std::optional<QString> wanted;
    // If the clip selected for syncing has no footage, the background group is tried instead. If
    // neither plays, wanted stays empty and the stage keeps what it has.
    if (m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::sync && plays(m_model->selectedSyncGroup()))
        wanted = m_model->selectedSyncGroup();
    else if (plays(m_model->backgroundGroup()))
        wanted = m_model->backgroundGroup();
    // This comparison makes frequent calls cheap: model changes call this method again and again,
    // and the stage restarts only when the group really differs.
    if (!wanted || *wanted == m_footage.stageGroup)
        return;
    pageLog().info(QStringLiteral("The stage follows the clip it shows now."),
        Json {{"session", m_session.id}, {"from", m_footage.stageGroup}, {"to", *wanted}});
    // The new group is stored before the start, so the tiles are laid out for it and a further
    // call finds nothing left to change.
    m_footage.stageGroup = *wanted;
    m_stageHost->refreshTiles();
    startDetached(m_stageHost->startStage());
}

// The stage group is settled before the panel and tiles are refreshed, because the sync tab may
// play a different clip than the other tabs and shows no camera tiles.
void DesktopSessionVideoSection::onTab()
{
    const SessionVideoWorkspaceTab tab = m_controller.workspaceTab().value();
    followStageGroup();
    m_panel->showTab();
    setProperty("tab", sessionVideoWorkspaceTabText(tab));
    startDetached(m_stageHost->syncTileDemands());
    m_stageHost->refreshTiles();
    m_stageHost->refreshOverlay();
    refreshHeader();
    m_panel->refreshManage();
    m_sync->refresh();
}

void DesktopSessionVideoSection::refreshHeader()
{
    m_header->refresh(m_controller.workspaceTab().value() == SessionVideoWorkspaceTab::view, m_closeRun.has_value());
}

// Rebuilds the messages around the stage from the resolution and the load state. The cases are
// tried in order: missing files first, then the box for linked files that play, then no footage,
// and last the plain notice text. The first and third return early, so at most one of the status
// boxes stands with its matching notice.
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
    const bool plays = m_resolved && !m_footage.clips.isEmpty() && !m_closeRun;
    // Unlike the status boxes, the import activity is kept across calls while footage plays and is
    // made or removed only when that changes, so its display is not reset by each refresh.
    if (m_services.footage && plays && !m_importActivity) {
        m_importActivity = m_services.footage->createImportActivity(this, *m_services.localization, m_session);
        m_underPlayer->addWidget(m_importActivity);
    } else if (!plays && m_importActivity) {
        m_importActivity->hide();
        m_importActivity->setParent(nullptr);
        m_importActivity->deleteLater();
        m_importActivity = nullptr;
    }
    // A session none of whose footage was ever brought here: the phone's way to bring it.
    const bool notImported = !m_loadFailed && m_resolved && m_footage.clips.isEmpty() && m_resolution.missingGroups.isEmpty();
    m_phoneHint->setText(l10n.desktopSessionVideoFromPhoneHint());
    m_phoneHint->setVisible(notImported && !m_closeRun);
    // The text is filled from the last locate result and cleared without one; requestReload drops
    // that result, so an old count does not outlive a new search.
    m_locateResult->setText(m_located ? sessionVideoLocateFoundText(l10n, m_located->first, m_located->second) : QString());
    m_locateResult->setVisible(m_located && !m_closeRun);
    // With no footage (never brought here, or all of it removed) the messages stand alone: an
    // empty stage would only be a black box above the manage tab's list.
    m_stageHost->area()->setVisible(!notImported || m_closeRun);
    if (m_services.footage && !m_closeRun && !m_loadFailed) {
        if (!m_resolution.missingGroups.isEmpty()) {
            SessionVideoLinkedFootageActions actions;
            // Retry and locate are offered for any missing group. A page whose other clips still
            // play gets no removeLink action, which leaves that field empty.
            actions.retry = [this] { requestReload(); };
            actions.locate = [this] { startDetached(locateFootage()); };
            // Removing a link is offered only while nothing of the session plays.
            if (m_model && m_footage.clips.isEmpty())
                actions.removeLink = [this] { startDetached(removeMissingLinks()); };
            // The busy argument is true while this page is changing footage itself, so the box can
            // show that work is under way.
            m_linkedStatus = m_services.footage->createLinkedFootageStatus(
                this, *m_services.localization, m_session, m_resolution, m_footageChanges > 0, std::move(actions));
            m_footageNotices->addWidget(m_linkedStatus);
            m_notice->hide();
            return;
        }
        // Every linked file is here: the box tells it plays from its original place and offers the copy.
        if (const QSet<QString> linked = linkedPlayableGroups(); m_resolved && !linked.isEmpty()) {
            // The action captures the groups found now, so the copy covers what the box offered
            // even if the clips change before the click. There is no return after this box:
            // footage plays, so the code below ends by hiding the notice.
            SessionVideoLinkedFootageActions actions;
            actions.copy = [this, linked] { startDetached(copyClipGroupsIntoLibrary(linked)); };
            m_linkedStatus = m_services.footage->createLinkedFootageStatus(this, *m_services.localization, m_session,
                m_resolution, m_footageChanges > 0 || m_copying, std::move(actions));
            m_footageNotices->addWidget(m_linkedStatus);
        }
        // No footage linked (never brought here, or all of it removed): only telemetry syncs.
        if (m_resolved && m_footage.clips.isEmpty()) {
            m_notice->setText(l10n.desktopSessionVideoNotImported());
            m_notice->show();
            m_importStatus = m_services.footage->createImportStatus(this, *m_services.localization, m_session);
            m_footageNotices->addWidget(m_importStatus);
            return;
        }
    }
    // Reached without a footage service, after a failed load, during a close or while footage
    // plays. A failed load is named first, because the other states say nothing reliable when the
    // resolve did not succeed.
    if (m_loadFailed) {
        m_notice->setText(l10n.desktopSessionVideoLoadError());
        m_notice->show();
    } else if (!m_resolution.missingGroups.isEmpty()) {
        m_notice->setText(l10n.desktopSessionVideoAbsent());
        // The leading reason is kept as a property beside the general text, and is an empty string
        // when no reason is known.
        m_notice->setProperty("reason",
            m_resolution.unavailabilityOf(m_resolution.missingGroups)
                ? linkedFootageUnavailableReasonName(m_resolution.unavailabilityOf(m_resolution.missingGroups)->reason)
                : QString());
        m_notice->show();
    } else if (m_resolved && m_footage.clips.isEmpty()) {
        m_notice->setText(l10n.desktopSessionVideoNotImported());
        m_notice->show();
    } else {
        m_notice->hide();
    }
}

std::optional<SessionVideoClipAssignment> DesktopSessionVideoSection::assignmentFor(const QString &groupId) const
{
    if (!m_model)
        return std::nullopt;
    return m_model->assignmentFor(groupId);
}

// Compares the stored path, the same key the resolver used when it recorded missing files. Before
// the first resolve the set is empty, so no clip counts as missing.
bool DesktopSessionVideoSection::clipFileMissing(const SessionVideoSegment &segment) const
{
    return m_resolution.missingExternalPaths.contains(segment.localPath);
}

std::optional<LinkedFootageUnavailability> DesktopSessionVideoSection::clipUnavailabilityFor(const QString &groupId) const
{
    if (!m_model)
        return std::nullopt;
    return m_resolution.unavailabilityOf({groupId});
}

void DesktopSessionVideoSection::cancelManualAlignment()
{
    m_sync->cancelGesture();
}

std::optional<SessionAudioTrack> DesktopSessionVideoSection::alignedAudioTrack() const
{
    return m_sync->syncAudioTrack();
}

const SessionVideoAlignmentTraces &DesktopSessionVideoSection::alignmentTraces() const
{
    return m_sync->alignmentTraces();
}

QCoro::Task<> DesktopSessionVideoSection::openSyncDetails(bool runOnOpen)
{
    if (m_closeRun)
        co_return;
    co_await m_sync->openSyncDetails(runOnOpen);
}

// Tells where a group's footage stands. Managed groups are answered first, as they do not depend
// on linked files. A linked group counts as plainly linked until the first resolve is done, so
// clips are not shown as missing merely because nothing has been looked up yet.
std::optional<SessionVideoClipOrigin> DesktopSessionVideoSection::clipOriginFor(const QString &groupId) const
{
    if (!m_model)
        return std::nullopt;
    if (m_model->isManagedClipGroup(groupId))
        return SessionVideoClipOrigin::managed;
    const bool playable = std::any_of(
        m_footage.clips.cbegin(), m_footage.clips.cend(), [&](const SessionVideoClip &clip) { return clip.groupId == groupId; });
    if (!m_resolved || playable)
        return SessionVideoClipOrigin::linked;
    const std::optional<LinkedFootageUnavailability> why = m_resolution.unavailabilityOf({groupId});
    // A group that does not play and has no recorded reason is reported as missing, the same
    // answer a confirmed fileMissing gets below.
    if (!why)
        return SessionVideoClipOrigin::linkedMissing;
    switch (why->reason) {
    case LinkedFootageUnavailableReason::permissionDenied: return SessionVideoClipOrigin::linkedRefused;
    case LinkedFootageUnavailableReason::volumeMissing: return SessionVideoClipOrigin::linkedUnavailable;
    case LinkedFootageUnavailableReason::fileMissing: break;
    }
    return SessionVideoClipOrigin::linkedMissing;
}

// Moves the stage to a telemetry time. With pause set, a playing stage is stopped first and waited
// for, so playback does not run on from the new position. A stage already at rest goes straight to
// the seek.
QCoro::Task<> DesktopSessionVideoSection::seekTelemetry(qint64 telemetryMs, bool pause)
{
    if (m_closeRun)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    SessionVideoPlaybackCoordinator *stage = &m_stageHost->coordinator();
    if (pause && stage->lifecycle().value().playing) {
        auto pausing = stage->pause();
        co_await std::move(pausing);
        // The page may have been closed or deleted while the pause was awaited, and the stage must
        // then not be used again.
        if (alive.expired() || m_closeRun)
            co_return;
    }
    auto seeking = stage->seekTelemetry(telemetryMs);
    co_await std::move(seeking);
}

// No value means there is no clock to show: the page is closing, the stage has no plan yet, or the
// plan holds no files.
std::optional<qint64> DesktopSessionVideoSection::stageClockMsFor(qint64 telemetryMs) const
{
    const std::shared_ptr<const SessionVideoMappingPlan> &plan = m_stageHost->stagePlan();
    if (m_closeRun || !plan)
        return std::nullopt;
    try {
        return sessionVideoStageClockMs(*plan, telemetryMs);
    } catch (const std::out_of_range &) {
        return std::nullopt; // a plan without files shows no clock
    }
}

void DesktopSessionVideoSection::pausePlayback()
{
    if (!m_closeRun)
        m_stageHost->pausePlayback();
}

QCoro::Task<> DesktopSessionVideoSection::runAutoSync()
{
    if (m_closeRun)
        co_return;
    co_await m_sync->runVideoAutoSync(std::nullopt);
}

// Decides whether an outside change is worth a reload. The page's own changes are left out through
// m_footageChanges. The two kinds differ in one point: a finished import may add clips to a page
// that has some, while the other kind matters only when nothing plays and groups are missing.
void DesktopSessionVideoSection::onFootageChanged(SessionVideoFootageChange change)
{
    if (m_closeRun)
        return;
    if (change == SessionVideoFootageChange::importFinished) {
        // A page changing its own footage reloads when that ends; a playing video is not stopped.
        if (m_footageChanges > 0 || m_stageHost->playing())
            return;
    } else {
        // A granted folder can only bring back footage that is missing while nothing plays.
        if (m_loadRunning) {
            // While a resolve runs, the clip list cannot be judged yet. The mark postpones the
            // decision, and load or reload picks it up when it is done.
            m_reloadPending = true;
            return;
        }
        // An import that is busy with this session would change the footage again, so this notice
        // is dropped; the import's own end brings another one.
        if (m_footageChanges > 0 || !m_footage.clips.isEmpty() || m_resolution.missingGroups.isEmpty()
            || m_services.footage->importBusyFor(m_session.id))
            return;
    }
    requestReload();
}

// The single way into reload. It allows one resolve at a time: a request during a running one only
// sets the mark, so three quick requests lead to one further pass, not three.
void DesktopSessionVideoSection::requestReload()
{
    if (m_closeRun)
        return;
    // What a locate found speaks no more for footage that changed since.
    m_located.reset();
    if (m_loadRunning) {
        m_reloadPending = true;
        return;
    }
    if (!m_resolved)
        return; // the first load is still on its way and sees the footage as it is now
    startDetached(reload());
}

void DesktopSessionVideoSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // One check at a time is enough, because it looks at the visibility when it fires and not at
    // the event that caused it.
    if (m_closeRun || m_hideCheckPosted)
        return;
    // A page rebuilt around the section hides it only while it moves. The new page is shown one
    // posted event after it joins the window's layout: judge after that.
    m_hideCheckPosted = true;
    QTimer::singleShot(0, this, [this] {
        // The second zero timer lets one more round of posted events pass before judging. Both
        // timers use the section as context, so neither fires after it is deleted.
        QTimer::singleShot(0, this, [this] {
            m_hideCheckPosted = false;
            // A section shown again in the meantime keeps playing. The callback lets the stage
            // host ask for the visibility again later, as its own work may take time.
            if (!isVisible() && !m_closeRun)
                m_stageHost->onStayedHidden([this] { return isVisible(); });
        });
    });
}

void DesktopSessionVideoSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_closeRun)
        m_stageHost->onShown();
}

// Sets the texts that stay in place, then rebuilds the ones made on demand: the notices and the
// clock card are created anew, and onModelChanged brings back the header, the retry row and the
// rest. It needs a finished page, so build calls it only after all widgets exist.
void DesktopSessionVideoSection::retranslate()
{
    const auto &l10n = m_services.localization->l10n();
    m_title->setText(l10n.desktopSessionVideoTitle());
    m_panel->retranslate();
    m_header->retranslate();
    m_telemetryRetry->setText(l10n.retryAction());
    m_telemetryFailed->setText(l10n.desktopSessionTelemetryLoadFailed());
    m_stageHost->controls()->setLocalizations(l10n);
    m_sync->retranslate();
    m_stageHost->pausedPlay()->setLocalizations(l10n);
    m_stageHost->tileLayer()->setLocalizations(l10n);
    refreshNotice();
    refreshClockNotice();
    onModelChanged();
}

} // namespace quintrel
