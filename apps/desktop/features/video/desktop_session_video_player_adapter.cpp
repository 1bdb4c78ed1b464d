/*
 * Creates libmpv players for the stage, companion and audio roles and wraps them in the adapter
 * that the playback engine drives. DesktopVideoPlayers holds the settings its players share, and
 * its makers build a new player on each call. forFile and forComposition pair such a player with
 * an opener, but no media is opened until initialize() runs it. After that, calls pass to the
 * player, except that a first seek to the start may be dropped and the volume is clamped and
 * rescaled.
 */
#include "apps/desktop/features/video/desktop_session_video_player_adapter.h"
#include "apps/desktop/features/video/desktop_video_view.h"

#include "apps/desktop/features/video/mpv_video_renderer.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <algorithm>
#include <utility>

namespace quintrel {

std::shared_ptr<DesktopVideoPlayers> installDesktopVideoPlayback(TimerService &timers)
{
    // QUINTREL_AUDIO_OUTPUT=null plays with no audio device (end-to-end runs that hear nothing);
    // no other value is taken, so the environment cannot point the players anywhere else.
    std::optional<QString> audioOutput;
    if (qEnvironmentVariable("QUINTREL_AUDIO_OUTPUT") == QLatin1String("null"))
        audioOutput = QStringLiteral("null");
    auto players = std::make_shared<DesktopVideoPlayers>(timers, QStringLiteral("libmpv"), audioOutput);
    AppLog::of("startup").info(QStringLiteral("Desktop video playback initialised."));
    return players;
}

DesktopVideoPlayers::DesktopVideoPlayers(TimerService &timers, QString videoOutput, std::optional<QString> audioOutput)
    : m_timers(timers), m_videoOutput(std::move(videoOutput)), m_audioOutput(std::move(audioOutput))
{
}

// Although const, this can change m_drawing through its shared pointer, so what one player learns
// applies to the players made after it.
std::unique_ptr<MpvVideoPlayback> DesktopVideoPlayers::make(DesktopPlaybackRole role,
                                                            std::optional<qint64> bufferSizeBytes) const
{
    MpvVideoPlayback::Options options{role, bufferSizeBytes, m_videoOutput, m_audioOutput, m_live};
    options.drawing = *m_drawing;
    auto player = std::make_unique<MpvVideoPlayback>(std::move(options), m_timers, m_refusals);
    // The first player's OpenGL context told whether a software rasteriser draws; later players
    // draw in memory straight away instead of making a context only to learn that again.
    if (*m_drawing == MpvVideoDrawing::automatic) {
        // If the renderer is already gone or does not draw in memory, the mode stays automatic and
        // the next player is asked again.
        if (const auto renderer = player->renderer().lock(); renderer && renderer->drawsInMemory())
            *m_drawing = MpvVideoDrawing::memory;
    }
    return player;
}

// The makers of stage(), companion() and audio() capture a bare this, so they must not be called
// after this object is destroyed.
DesktopVideoPlaybackMaker DesktopVideoPlayers::stage() const
{
    return [this] { return make(DesktopPlaybackRole::stage); };
}

DesktopVideoPlaybackMaker DesktopVideoPlayers::companion() const
{
    return [this] { return make(DesktopPlaybackRole::companion, 8 * 1024 * 1024); };
}

DesktopVideoPlaybackMaker DesktopVideoPlayers::audio() const
{
    return [this] { return make(DesktopPlaybackRole::audio); };
}

DesktopSessionVideoPlayerAdapter::DesktopSessionVideoPlayerAdapter(std::unique_ptr<MpvVideoPlayback> player,
                                                                   Opener opener)
    : m_player(std::move(player)), m_opener(std::move(opener))
{
}

std::shared_ptr<DesktopSessionVideoPlayerAdapter> DesktopSessionVideoPlayerAdapter::forFile(
    const SessionVideoFileIdentity &file, const DesktopVideoPlaybackMaker &maker)
{
    // The path is copied into the opener, which runs only in initialize(), when the caller's file
    // identity may be gone.
    const QString path = file.path;
    return std::make_shared<DesktopSessionVideoPlayerAdapter>(
        maker(), [path](MpvVideoPlayback &player) { return player.open(path); });
}

std::shared_ptr<DesktopSessionVideoPlayerAdapter> DesktopSessionVideoPlayerAdapter::forComposition(
    const SessionVideoStageComposition &composition, const DesktopVideoPlaybackMaker &maker)
{
    QList<DesktopVideoSequencePart> parts;
    for (const auto &window : composition.windows())
        parts.append({window.file.path, 0, std::nullopt});
    return std::make_shared<DesktopSessionVideoPlayerAdapter>(
        maker(), [parts](MpvVideoPlayback &player) { return player.openSequence(parts); });
}

QCoro::Task<> DesktopSessionVideoPlayerAdapter::initialize()
{
    co_await m_opener(*m_player);
    const auto &state = m_player->state();
    // Read only after the opener has finished. A player that is already playing, has failed or
    // stands past 0 does not qualify, so its first seek is carried out.
    m_atOpenedStart = state.isReady && !state.hasError && !state.isPlaying && state.positionMs == 0;
}

QCoro::Task<> DesktopSessionVideoPlayerAdapter::play()
{
    // Cleared before the wait, so a seek to 0 that arrives while playback is starting reaches the
    // player.
    m_atOpenedStart = false;
    co_await m_player->play();
}

QCoro::Task<> DesktopSessionVideoPlayerAdapter::seekTo(qint64 positionMs)
{
    // A seek to the start of a file just opened would only decode its first picture a second
    // time, while that picture is on its way to the screen.
    if (std::exchange(m_atOpenedStart, false) && positionMs == 0 && m_player->state().positionMs == 0)
        co_return;
    co_await m_player->seek(positionMs);
}

QCoro::Task<> DesktopSessionVideoPlayerAdapter::setVolume(double volume)
{
    // Not-a-number and infinite volumes become silence, as clamping would let not-a-number
    // through. The player takes 0 to 100: 0.5 gives 50 and 1.7 gives 100.
    const double level = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
    co_await m_player->setVolume(100.0 * level);
}

bool DesktopSessionVideoPlayerAdapter::isCompleted() const
{
    const auto &state = m_player->state();
    if (!state.isReady || state.isPlaying)
        return false;
    // Standing at or past the end also counts as completed. The duration check matters: with an
    // unknown duration of 0, a paused player at position 0 would otherwise seem finished.
    return state.isCompleted || (state.durationMs > 0 && state.positionMs >= state.durationMs);
}

Json DesktopSessionVideoPlayerAdapter::diagnosticFormatFields() const
{
    const auto &state = m_player->state();
    // Gives an empty object until the player is ready and knows its picture size, so no partial
    // set of fields is reported.
    if (!state.isReady || !state.size)
        return Json::object();
    return {{"widthPx", state.size->width()},
            {"heightPx", state.size->height()},
            {"rotationCorrection", 0},
            {"durationMs", state.durationMs},
            {"renderMode", "libmpvOpenGlTexture"}};
}

DesktopVideoView *DesktopSessionVideoRenderSurface::buildSurface(QWidget *parent) const
{
    auto *view = new DesktopVideoView(parent);
    view->setRenderer(m_player.renderer());
    return view;
}

std::shared_ptr<SessionVideoRenderSurface> DesktopSessionVideoPlayerAdapter::renderSurface()
{
    // Made on first use and then shared by later calls. It refers to the player without owning it,
    // so it must not be used after the adapter is destroyed.
    if (!m_surface)
        m_surface = std::make_shared<DesktopSessionVideoRenderSurface>(*m_player);
    return m_surface;
}

SessionVideoFilePlayerFactory desktopSessionVideoPlayerFactory(DesktopVideoPlaybackMaker maker)
{
    return [maker](const SessionVideoFileIdentity &file) -> std::shared_ptr<SessionVideoPlayerAdapter> {
        return DesktopSessionVideoPlayerAdapter::forFile(file, maker);
    };
}

SessionVideoFilePlayerFactory desktopClipSoundPlayerFactory(std::shared_ptr<DesktopVideoPlayers> players)
{
    // Does not use players->audio(), whose maker would not keep the players alive; this lambda
    // holds the shared pointer.
    return desktopSessionVideoPlayerFactory([players] { return players->make(DesktopPlaybackRole::audio); });
}

SessionVideoCompositionPlayerFactory desktopSessionVideoCompositionPlayerFactory(DesktopVideoPlaybackMaker maker)
{
    return [maker](const SessionVideoStageComposition &composition) -> std::shared_ptr<SessionVideoPlayerAdapter> {
        return DesktopSessionVideoPlayerAdapter::forComposition(composition, maker);
    };
}

} // namespace quintrel
