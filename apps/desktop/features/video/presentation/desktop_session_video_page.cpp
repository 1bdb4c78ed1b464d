/*
 * Builds the page that plays a session's clips, one group on the stage and the others as tiles.
 * The constructor wires the widgets to the playback coordinator and the companion decoders, then
 * starts a coroutine that identifies the stage files, activates the stage and hands over the tile
 * demands. From there listeners drive the widgets, reading the current lifecycle, playhead or tile
 * snapshots on each call. Coroutines can outlive the page, so a weak flag tells them whether it
 * still exists, and a set close future tells them that it is closing.
 */
#include "apps/desktop/features/video/presentation/desktop_session_video_page.h"

#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

namespace {

// Reported to the companion decoders as a fixed fact; the machine is not asked.
constexpr int kTileMaxDecoders = 16;

AppLogger &pageLog()
{
    return AppLog::of("desktop.video.playback");
}

// Drops the shared future, so no caller waits for the task or sees its outcome. Whatever the task
// touches after a suspension must be kept alive, or checked, by the task itself.
void runDetached(QCoro::Task<> task)
{
    SharedFuture<>::fromTask(std::move(task));
}

// Pairs clips and files by index, so both lists must have the same length and order, and there
// must be at least one clip because the first one supplies the timeline start.
std::shared_ptr<const SessionVideoMappingPlan> stagePlanOf(const QList<SessionVideoClip> &clips,
                                                           const QList<SessionVideoFileIdentity> &files)
{
    QList<SessionVideoTimelineEntry> entries;
    for (qsizetype i = 0; i < clips.size(); ++i)
        entries.append({sessionVideoSegmentForClip(clips[i]), files[i], clips[i].syncOffsetMs, clips[i].groupStartMs});
    return std::make_shared<SessionVideoTimelineMappingPlan>(entries, 0, clips.front().timelineStartMs, 0);
}

// Gives an empty pointer for a null surface or one of another type, since the cast then yields
// null. The result is weak, so a view given it does not keep the renderer alive.
std::weak_ptr<MpvVideoRenderer> rendererOf(const std::shared_ptr<SessionVideoRenderSurface> &surface)
{
    if (const auto *desktop = dynamic_cast<const DesktopSessionVideoRenderSurface *>(surface.get()))
        return desktop->player().renderer();
    return {};
}

} // namespace

// Works in two passes, because a clip carries the earliest start of its group and of the whole
// timeline, and either may come from a later segment. With group A at 9000 and 5000 and group B at
// 3000, every clip gets timeline start 3000, A's clips get group start 5000 and B's gets 3000.
QList<SessionVideoClip> desktopSessionVideoClips(const QList<SessionVideoSegment> &segments)
{
    QList<SessionVideoSegment> playable;
    for (const auto &segment : segments) {
        if (!segment.localPath.isEmpty() && QDir::isAbsolutePath(segment.localPath))
            playable.append(segment);
    }
    if (playable.isEmpty())
        return {};
    // Seeded from a real segment instead of 0, which would win over every positive start.
    qint64 timelineStart = playable.front().sessionStartMs;
    QHash<QString, qint64> groupStarts;
    for (const auto &segment : playable) {
        timelineStart = std::min(timelineStart, segment.sessionStartMs);
        const auto found = groupStarts.find(segment.groupId);
        if (found == groupStarts.end())
            groupStarts.insert(segment.groupId, segment.sessionStartMs);
        else
            *found = std::min(*found, segment.sessionStartMs);
    }
    QList<SessionVideoClip> clips;
    for (const auto &segment : playable) {
        SessionVideoClip clip;
        clip.path = segment.localPath;
        clip.chapterIndex = segment.chapterIndex;
        clip.sourceId = segment.sourceId;
        clip.sourceFileName = segment.sourceFileName;
        clip.durationMs = segment.durationMs;
        clip.groupId = segment.groupId;
        clip.sessionStartMs = segment.sessionStartMs;
        clip.sessionEndMs = segment.sessionEndMs;
        clip.syncOffsetMs = segment.syncOffsetMs;
        clip.timelineStartMs = timelineStart;
        clip.groupStartMs = groupStarts.value(segment.groupId);
        clips.append(clip);
    }
    return clips;
}

DesktopSessionVideoPage::DesktopSessionVideoPage(DesktopSessionVideoServices services, SessionRecordingSummary session,
                                                 QList<SessionVideoClip> clips, std::function<void()> leave,
                                                 QWidget *parent)
    : QWidget(parent), m_services(services), m_session(std::move(session)), m_clips(std::move(clips)),
      m_leave(std::move(leave))
{
    setObjectName(QStringLiteral("desktop-page-session-video"));
    if (!m_clips.isEmpty())
        m_stageGroup = m_clips.front().groupId;

    m_barrier = std::make_unique<SessionVideoFrameBarrier>(*m_services.timers);
    DesktopVideoPlayers &players = *m_services.players;
    m_companions = std::make_shared<SessionVideoCompanionDecoders>(
        []() -> QCoro::Task<SessionVideoDecoderFacts> { co_return SessionVideoDecoderFacts{kTileMaxDecoders}; },
        desktopSessionVideoPlayerFactory(players.companion()), *m_services.timers, *m_services.clock);
    // The coordinator is given the barrier by reference, so the barrier is created first and has
    // to outlive it; the destructor hands both on together for the same reason.
    m_stage = std::make_unique<SessionVideoPlaybackCoordinator>(
        m_companions, desktopSessionVideoCompositionPlayerFactory(players.stage()), *m_services.arbiter,
        desktopSessionVideoPlayerFactory(players.stage()), *m_barrier, *m_services.clock);

    auto *column = new QVBoxLayout(this);
    auto *controls = new QHBoxLayout;
    m_back = new QPushButton(this);
    m_back->setObjectName(QStringLiteral("desktop-session-video-back"));
    m_play = new QPushButton(this);
    m_play->setObjectName(QStringLiteral("desktop-session-video-play"));
    setDesktopButtonVariant(m_play, "filled");
    m_play->setEnabled(false);
    m_position = new QLabel(this);
    m_position->setObjectName(QStringLiteral("desktop-session-video-position"));
    m_position->setTextFormat(Qt::PlainText);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("desktop-session-video-status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->hide();
    controls->addWidget(m_back);
    controls->addWidget(m_play);
    controls->addWidget(m_position);
    controls->addWidget(m_status);
    controls->addStretch(1);
    column->addLayout(controls);

    auto *views = new QHBoxLayout;
    m_stageView = new DesktopVideoView(this);
    m_stageView->setObjectName(QStringLiteral("desktop-session-video-stage"));
    m_stageView->setFramePresented([this] { m_barrier->framePresented(); });
    views->addWidget(m_stageView, 3);
    m_tileColumn = new QVBoxLayout;
    QStringList groups;
    // Collects each other group once, in order of first appearance. Clips of A, B, A, C with A on
    // the stage give the tiles B and C.
    for (const auto &clip : m_clips) {
        if (clip.groupId != m_stageGroup && !groups.contains(clip.groupId))
            groups.append(clip.groupId);
    }
    for (const auto &group : groups) {
        auto *view = new DesktopVideoView(this);
        // The size is read before the tile is appended, so the names count from 1.
        view->setObjectName(QStringLiteral("desktop-session-video-tile-%1").arg(m_tiles.size() + 1));
        view->setProperty("group", group);
        view->setProperty("phase", QStringLiteral("waiting"));
        m_tileColumn->addWidget(view, 1);
        m_tiles.append({group, view});
    }
    // Without tiles the stretch takes up the column; with tiles its factor is 0 and the tiles
    // share the height.
    m_tileColumn->addStretch(groups.isEmpty() ? 1 : 0);
    views->addLayout(m_tileColumn, 1);
    column->addLayout(views, 1);

    connect(m_back, &QPushButton::clicked, this, [this] {
        // The page and the flag are passed as parameters because a coroutine copies its parameters
        // into its own frame, while captures would vanish with the temporary lambda. The page may
        // be deleted during the close, so the flag is tested before the page is touched again.
        runDetached([](DesktopSessionVideoPage *self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
            co_await self->close();
            if (!alive.expired() && self->m_leave)
                self->m_leave();
        }(this, m_alive));
    });
    connect(m_play, &QPushButton::clicked, this, [this] { runDetached(togglePlaying()); });
    connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] { retranslate(); });

    m_lifecycle = m_stage->lifecycle().addListener([this] { onLifecycle(); });
    m_playhead = m_stage->playhead().addListener([this] { onPlayhead(); });
    m_tileChanges = m_companions->snapshots().addListener([this] { onTiles(); });
    // Fills the widgets from the present values once, so they have their texts and states before
    // the start or any listener changes something.
    retranslate();
    onLifecycle();
    onPlayhead();
    runDetached(start());
}

DesktopSessionVideoPage::~DesktopSessionVideoPage()
{
    *m_alive = false;
    // The listeners capture the page, so they are cancelled before any member they read is moved
    // away or destroyed.
    m_lifecycle.cancel();
    m_playhead.cancel();
    m_tileChanges.cancel();
    if (m_closeRun || !m_stage)
        return;
    // Left without a close: the players close on their own, keeping what they need alive.
    std::shared_ptr<SessionVideoPlaybackCoordinator> stage(std::move(m_stage));
    // The barrier travels with the coordinator, which refers to it, until the close has completed.
    std::shared_ptr<SessionVideoFrameBarrier> barrier(std::move(m_barrier));
    runDetached([](std::shared_ptr<SessionVideoPlaybackCoordinator> stage,
                   std::shared_ptr<SessionVideoFrameBarrier> barrier) -> QCoro::Task<> {
        co_await stage->close();
        stage->dispose();
        Q_UNUSED(barrier);
    }(stage, barrier));
}

// Cuts to whole units instead of rounding and shows negative times as zero. 65390 ms gives 1
// minute, 65 % 60 = 5 seconds and 653 % 10 = 3 tenths, so "1:05.3". Minutes never roll over into
// hours: a duration of 3725000 ms reads "62:05".
QString DesktopSessionVideoPage::positionText(qint64 positionMs, qint64 durationMs)
{
    const auto clock = [](qint64 ms, bool tenths) {
        ms = std::max<qint64>(ms, 0);
        QString text = QStringLiteral("%1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
        if (tenths)
            text += QLatin1Char('.') + QString::number((ms / 100) % 10);
        return text;
    };
    // Digits and separators read left to right in every language.
    return QChar(0x2066) + clock(positionMs, true) + QStringLiteral(" / ") + clock(durationMs, false) + QChar(0x2069);
}

// Prepares the stage first and the tiles after it. The page may be deleted or closed during each
// wait for a file or for the demands, so the weak flag is tested on resuming, and before the close
// future, which is itself a member of the page.
QCoro::Task<> DesktopSessionVideoPage::start()
{
    std::weak_ptr<bool> alive = m_alive;
    QList<SessionVideoClip> stageClips;
    for (const auto &clip : m_clips) {
        if (clip.groupId == m_stageGroup)
            stageClips.append(clip);
    }
    // The plan and the start position both read the first stage clip, so an empty stage ends here.
    if (stageClips.isEmpty())
        co_return;
    QList<SessionVideoFileIdentity> files;
    for (const auto &clip : stageClips) {
        auto resolving = resolveSessionVideoFileIdentity(clip.path);
        const auto identity = co_await std::move(resolving);
        if (alive.expired() || m_closeRun)
            co_return;
        // One unreadable stage file ends the whole start: the stage is not activated and no tiles
        // are requested, even if the other files are fine.
        if (!identity) {
            pageLog().warning(QStringLiteral("Session video stage file cannot be read."),
                              {{"session", m_session.id}, {"group", m_stageGroup}});
            m_status->setText(m_services.localization->l10n().sessionVideoUnavailable());
            m_status->show();
            co_return;
        }
        files.append(*identity);
    }
    SessionVideoStageDemand demand;
    demand.source = {QStringLiteral("desktop-stage-") + m_session.id + QLatin1Char('-') + m_stageGroup,
                     stagePlanOf(stageClips, files)};
    // Playback begins at the session start of the first stage clip in list order, which can lie
    // after the timeline start when another group began earlier.
    demand.position = SeekToTelemetry{stageClips.front().sessionStartMs};
    // Runs detached so that the tile demands are built without waiting for the stage to become
    // active.
    runDetached([](SessionVideoPlaybackCoordinator *stage, SessionVideoStageDemand demand) -> QCoro::Task<> {
        co_await stage->activate(std::move(demand));
    }(m_stage.get(), demand));

    DesktopCameraTileRequest request;
    request.clips = m_clips;
    request.sessionId = m_session.id;
    request.stageGroupId = m_stageGroup;
    for (const auto &tile : m_tiles)
        request.tileGroupIds.append(tile.group);
    // The predicate captures the weak flag and not the page, so it can still be called after the
    // page is gone.
    auto building = desktopCameraTileDemands(request, m_frames, resolveSessionVideoFileIdentity,
                                             [alive] { return !alive.expired(); });
    const auto demands = co_await std::move(building);
    if (alive.expired() || m_closeRun || !demands)
        co_return;
    m_companions->setDesired(*demands);
}

QCoro::Task<> DesktopSessionVideoPage::togglePlaying()
{
    if (m_closeRun)
        co_return;
    if (m_stage->lifecycle().value().playing)
        co_await m_stage->pause();
    else
        co_await m_stage->play();
}

// The first call starts the close and stores its future; later calls find it and wait for the same
// run. Once set, the future also marks the page as closing: the start stops at its next check,
// play requests are ignored and the listeners attach no more renderers.
QCoro::Task<> DesktopSessionVideoPage::close()
{
    if (!m_closeRun)
        m_closeRun = SharedFuture<>::fromTask(closePlayers());
    const SharedFuture<> run = *m_closeRun;
    co_await run;
}

// The views let go of their renderers before the players behind them close, and the coordinator is
// disposed only after its close has completed.
QCoro::Task<> DesktopSessionVideoPage::closePlayers()
{
    m_play->setEnabled(false);
    m_stageView->setRenderer({});
    for (const auto &tile : m_tiles)
        tile.view->setRenderer({});
    co_await m_stage->close();
    m_stage->dispose();
}

// The stage shows a picture only when the phase is ready and there is a surface; in every other
// state the view's renderer is cleared. While closing, the view is left alone so that a late
// change cannot attach a renderer again.
void DesktopSessionVideoPage::onLifecycle()
{
    const auto &stage = m_stage->lifecycle().value();
    const bool ready = stage.phase == SessionVideoStagePhase::ready && stage.renderSurface;
    m_stageView->setProperty("phase", nameOf(stage.phase));
    m_stageView->setProperty("playing", stage.playing);
    if (!m_closeRun)
        m_stageView->setRenderer(ready ? rendererOf(stage.renderSurface) : std::weak_ptr<MpvVideoRenderer>());
    m_play->setEnabled(ready && !m_closeRun);
    const auto &l10n = m_services.localization->l10n();
    m_play->setText(stage.playing ? l10n.pause() : l10n.play());
    if (stage.phase == SessionVideoStagePhase::error) {
        m_status->setText(l10n.sessionVideoUnavailable());
        m_status->show();
    }
}

void DesktopSessionVideoPage::onPlayhead()
{
    const auto &playhead = m_stage->playhead().value();
    m_position->setText(positionText(playhead.filePositionMs, playhead.fileDurationMs));
}

// Matches snapshots to tiles by group; a tile without one is treated as a default snapshot. A
// ready tile gets its renderer, an opening one keeps what it has, and any other phase clears it.
void DesktopSessionVideoPage::onTiles()
{
    if (m_closeRun)
        return;
    const auto &snapshots = m_companions->snapshots().value();
    for (const auto &tile : m_tiles) {
        const auto found = std::find_if(snapshots.begin(), snapshots.end(),
                                        [&](const auto &entry) { return entry.first == tile.group; });
        const SessionVideoCompanionSnapshot snapshot = found != snapshots.end() ? found->second
                                                                                : SessionVideoCompanionSnapshot{};
        // Indexed by the numeric value of the phase, so the names must follow the order of the
        // enum and cover each of its values.
        static const char *const phases[] = {"waiting", "opening", "ready", "declined", "failed"};
        tile.view->setProperty("phase", QString::fromLatin1(phases[int(snapshot.phase)]));
        // A tile outside its footage keeps its last picture.
        if (snapshot.phase == SessionVideoCompanionPhase::ready)
            tile.view->setRenderer(rendererOf(snapshot.renderSurface));
        else if (snapshot.phase != SessionVideoCompanionPhase::opening)
            tile.view->setRenderer({});
    }
}

void DesktopSessionVideoPage::retranslate()
{
    const auto &l10n = m_services.localization->l10n();
    m_back->setText(l10n.back());
    m_play->setText(m_stage->lifecycle().value().playing ? l10n.pause() : l10n.play());
    if (m_status->isVisible())
        m_status->setText(l10n.sessionVideoUnavailable());
}

} // namespace quintrel
