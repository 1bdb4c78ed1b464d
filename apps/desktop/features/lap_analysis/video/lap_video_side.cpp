/*
 * Runs the two players of a lap tile, swapping the prepared one in at a cut so that the picture
 * need not wait for a file to open. A clip enters through open, or through prewarm followed by
 * takeStandby; a player that leaves is either parked as the standby or disposed in the background.
 * Since the side can be disposed or destroyed during any await in open or prewarm, both check a
 * shared alive flag first, then the disposed flag and a generation number, before they store a
 * result.
 */
#include "apps/desktop/features/lap_analysis/video/lap_video_side.h"

#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

const QString kSideScope = QStringLiteral("desktop.lap_analysis.video");

AppLogger &sideLog()
{
    return AppLog::of(kSideScope);
}

// Takes player and role by value, so the coroutine frame keeps both until teardown ends, even
// after the side is gone. It runs detached, so a failure is logged here instead of thrown.
QCoro::Task<> disposeLogged(std::shared_ptr<LapVideoPlayer> player, QString role)
{
    try {
        co_await player->dispose();
    } catch (...) {
        sideLog().warning(QStringLiteral("Lap video player teardown failed."),
                          Json{{"role", role.toStdString()},
                               {"type", logbridge::failureTypeName(std::current_exception()).toStdString()}});
    }
}

// Owns the stage until close has finished; the stage is destroyed with the coroutine frame.
QCoro::Task<> closeStageLogged(std::unique_ptr<LapTileStage> stage, QString role)
{
    try {
        co_await stage->close();
    } catch (...) {
        sideLog().warning(QStringLiteral("Lap tile stage teardown failed."),
                          Json{{"role", role.toStdString()},
                               {"type", logbridge::failureTypeName(std::current_exception()).toStdString()}});
    }
}

} // namespace

qint64 LapVideoSide::learntSeekLead(qint64 leadMs, qint64 measuredMs)
{
    // Averages the old lead with measured + 100. From 300, landings of 400 ms give 400, then 450,
    // closing in on 500, so one slow landing moves the lead only halfway.
    return std::clamp<qint64>((leadMs + measuredMs - 100) / 2 + 100, 150, 1000);
}

LapVideoSide::LapVideoSide(QString role, std::unique_ptr<LapTileStage> stage, LapVideoPlayerFactory players,
                           TimerService &timers)
    : m_role(std::move(role)), m_stage(std::move(stage)), m_players(std::move(players)), m_timers(timers)
{
}

LapVideoSide::~LapVideoSide()
{
    // Disposal still uses members, so the flag falls after it; from then on a suspended open or
    // prewarm must not touch the side.
    disposePlayback();
    *m_alive = false;
}

std::shared_ptr<LapVideoPlayer> LapVideoSide::makePlayer()
{
    return m_players();
}

void LapVideoSide::retire(std::shared_ptr<LapVideoPlayer> player)
{
    if (player)
        startDetached(disposeLogged(std::move(player), m_role));
}

QCoro::Task<bool> LapVideoSide::open(SessionVideoClip clip, bool fresh, std::function<void()> onNewPlayer)
{
    // A false result also covers disposal and being overtaken by a later open, so it does not by
    // itself mean that the file failed; only a real failure sets the failed clip.
    if (m_disposed)
        co_return false;
    const auto alive = m_alive;
    const qint64 generation = ++m_openGeneration;
    const auto previousClip = m_clip;
    const auto previousSession = m_session;
    std::shared_ptr<LapVideoPlayer> old;
    const auto &shown = m_clip ? m_clip : m_failedClip;
    // A failed clip counts as the shown one, so retrying the same path stays on its player unless
    // fresh is set. With no player at all there is nothing to replace, and one is made below.
    const bool keep = !m_player || (!fresh && (!shown || shown->path == clip.path));
    if (!keep) {
        old = std::move(m_player);
        m_player.reset();
        m_clip.reset();
        m_session.reset();
    }
    if (!m_player) {
        m_player = makePlayer();
        // With a stage, the volume is left untouched here.
        if (m_muted && !m_stage)
            startDetached(m_player->setVolume(0));
        if (m_stage)
            m_stage->attachPlayer(m_player);
        if (onNewPlayer)
            onNewPlayer();
    }
    if (old) {
        // A parked player counts as a standby in the band's decoder budget.
        const bool parked = !fresh && previousClip && !m_prewarming && (!m_admitStandby || m_admitStandby());
        sideLog().debug(QStringLiteral("Lap tile opened its footage on a new player."),
                        Json{{"role", m_role.toStdString()},
                             {"reason", fresh ? "unresponsive" : "another_file"},
                             {"parked", parked}});
        if (parked) {
            retire(std::exchange(m_standby, old));
            m_standbyClip = previousClip;
            m_standbySession = previousSession;
            // The parked player's position is not known, so clearing it makes a later prewarm of
            // this clip seek again, though without reopening the file.
            m_standbyPositionMs.reset();
            if (!m_muted)
                startDetached(old->setVolume(0));
            startDetached(old->pause());
        } else {
            retire(old);
        }
    }
    // Blocks takeStandby until the open ends; a swap in between would pair this clip with the
    // wrong player.
    m_opening = true;
    const auto player = m_player;
    try {
        auto opening = player->open(clip.path);
        co_await std::move(opening);
    } catch (...) {
        if (!*alive)
            co_return false;
        m_opening = false;
        if (m_disposed || generation != m_openGeneration)
            co_return false;
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("lap_video_open_failed"), kSideScope,
                                  Json{{"role", m_role.toStdString()}});
        m_failedClip = clip;
        m_clip.reset();
        m_session.reset();
        co_return false;
    }
    // The side may have been destroyed during the await, so the local copy of the flag is read
    // before any member.
    if (!*alive)
        co_return false;
    m_opening = false;
    if (m_disposed || generation != m_openGeneration)
        co_return false;
    // The session is not set here: after a change of player it stays empty until setSession is
    // called.
    m_clip = clip;
    m_failedClip.reset();
    sync.unansweredSeeks = 0;
    // Forgetting the rate makes the next setRate reach the player even if the value is unchanged.
    m_lastRate.reset();
    watchForFailure();
    co_return true;
}

void LapVideoSide::watchForFailure()
{
    if (!m_player) {
        m_failureWatch = {};
        return;
    }
    LapVideoPlayer *watched = m_player.get();
    // The listener holds a bare pointer and compares it with the current player, so a report from
    // a player that has been swapped out is ignored. Moving the clip to the failed slot also means
    // that further reports of the same failure stop at the check.
    m_failureWatch = watched->changes().addListener([this, watched] {
        if (m_disposed || m_player.get() != watched || !m_clip || !watched->state().hasError)
            return;
        sideLog().warning(QStringLiteral("Lap tile footage failed while open."), Json{{"role", m_role.toStdString()}});
        m_failedClip = std::exchange(m_clip, std::nullopt);
        m_session.reset();
        if (m_stage)
            m_stage->setOpenFailed(true);
        if (m_onFailure)
            m_onFailure();
    });
}

QCoro::Task<> LapVideoSide::prewarm(SessionVideoClip clip, SessionRecordingSummary session, qint64 positionMs,
                                    std::function<void()> onNewPlayer)
{
    if (m_disposed || m_prewarming)
        co_return;
    if (m_standbyClip == clip && m_standbyPositionMs == positionMs)
        co_return;
    // Only an additional player needs admission; an existing standby is reused or replaced one for
    // one.
    if (!m_standby && m_admitStandby && !m_admitStandby()) {
        sideLog().debug(QStringLiteral("Skipped preparing the next footage file: the decoder budget is spent."),
                        Json{{"role", m_role.toStdString()}});
        co_return;
    }
    const auto alive = m_alive;
    const qint64 generation = ++m_prewarmGeneration;
    std::shared_ptr<LapVideoPlayer> replaced;
    // A standby without a clip, as after a failed preparation, is replaced too.
    if (m_standby && (!m_standbyClip || m_standbyClip->path != clip.path)) {
        replaced = std::move(m_standby);
        m_standby.reset();
        m_standbyClip.reset();
        m_standbySession.reset();
        m_standbyPositionMs.reset();
    }
    if (!m_standby) {
        m_standby = makePlayer();
        startDetached(m_standby->setVolume(0));
        if (onNewPlayer)
            onNewPlayer();
    }
    retire(replaced);
    m_prewarming = true;
    const auto player = m_standby;
    // The alive flag must come first: the other operands read members of the side.
    const auto current = [&] { return *alive && !m_disposed && generation == m_prewarmGeneration; };
    try {
        if (m_standbyClip != clip) {
            // Cleared before opening, so a failure cannot leave the standby labelled with its
            // previous clip.
            m_standbyClip.reset();
            auto opening = player->open(clip.path);
            co_await std::move(opening);
        }
        if (current()) {
            co_await player->pause();
            if (current())
                co_await player->seek(positionMs);
            if (current()) {
                // The clip is recorded only after the seek has finished, so a standby with a clip
                // from here has been opened, paused and positioned.
                m_standbyClip = clip;
                m_standbySession = session;
                m_standbyPositionMs = positionMs;
                sideLog().trace(QStringLiteral("Prepared the next footage file."),
                                Json{{"role", m_role.toStdString()}, {"session", session.id.toStdString()}});
            }
        }
    } catch (...) {
        if (*alive) {
            m_standbyClip.reset();
            sideLog().debug(QStringLiteral("Could not prepare the next footage file; it will open in place."),
                            Json{{"role", m_role.toStdString()},
                                 {"type", logbridge::failureTypeName(std::current_exception()).toStdString()}});
        }
    }
    if (*alive && generation == m_prewarmGeneration)
        m_prewarming = false;
}

bool LapVideoSide::takeStandby(const SessionVideoClip &clip, LapTileStage::Mapping mapping)
{
    // Only the clip is matched, not the prepared position. On false nothing has changed, and the
    // caller has to open the clip itself.
    if (m_disposed || !m_standby || m_prewarming || m_opening || m_standbyClip != clip)
        return false;
    // Player, clip and session must swap together. The outgoing player becomes the standby with
    // its clip, so a cut straight back can take it again.
    std::swap(m_player, m_standby);
    std::swap(m_clip, m_standbyClip);
    std::swap(m_session, m_standbySession);
    // The outgoing player was not prepared at any position.
    m_standbyPositionMs.reset();
    if (m_stage)
        m_stage->cutTo(m_player, clip, std::move(mapping));
    m_failedClip.reset();
    if (m_stage)
        m_stage->setOpenFailed(false);
    // The remembered rate belonged to the other player.
    m_lastRate.reset();
    watchForFailure();
    if (m_standby) {
        // An audible side silences the outgoing player; the incoming one is not turned up here.
        if (!m_muted)
            startDetached(m_standby->setVolume(0));
        startDetached(m_standby->pause());
    }
    return true;
}

QCoro::Task<> LapVideoSide::play()
{
    // The local copy keeps the player alive through the await, even if a cut or disposal removes
    // it from the side meanwhile. Pause and seek do the same.
    if (const auto player = m_player; player && !m_disposed)
        co_await player->play();
}

QCoro::Task<> LapVideoSide::pause()
{
    if (const auto player = m_player; player && !m_disposed)
        co_await player->pause();
}

QCoro::Task<> LapVideoSide::seek(qint64 positionMs)
{
    if (const auto player = m_player; player && !m_disposed)
        co_await player->seek(positionMs);
}

QCoro::Task<> LapVideoSide::setRate(double rate)
{
    if (!m_player || m_disposed)
        co_return;
    // Compares with the last rate sent, not the last one asked for, so small changes add up: after
    // 1.000, a request for 1.003 is dropped but 1.006 goes through.
    if (m_lastRate && std::abs(*m_lastRate - rate) < kRateStep)
        co_return;
    m_lastRate = rate;
    m_appliedRate.set(rate);
    if (m_stage)
        m_stage->setRate(rate);
    const auto player = m_player;
    co_await player->setRate(rate);
}

QCoro::Task<> LapVideoSide::wait(qint64 ms)
{
    // A side has one wait at a time; starting another ends the earlier one early.
    cancelWait();
    auto promise = std::make_shared<SharedPromise<>>();
    m_pendingWait = promise;
    m_waitTimer = m_timers.singleShot(ms, [promise] { promise->setValue(); });
    const auto future = promise->future();
    try {
        co_await future;
    } catch (const BrokenPromiseError &) {
        // The timer went away with its service: the waiter resumes and finds its work gone.
    }
}

void LapVideoSide::cancelWait()
{
    m_waitTimer.cancel();
    // The member is emptied before the promise is fulfilled, so a waiter that resumes and waits
    // again does not lose its new promise.
    if (auto pending = std::exchange(m_pendingWait, nullptr))
        pending->setValue();
}

void LapVideoSide::disposePlayback()
{
    if (m_disposed)
        return;
    // Set before the wait is cancelled, so a resumed waiter already finds the side disposed. The
    // early return above makes a second call harmless, which the destructor relies on.
    m_disposed = true;
    m_failureWatch = {};
    cancelWait();
    if (m_stage)
        startDetached(closeStageLogged(std::move(m_stage), m_role));
    // An open or prewarm still in flight sees a changed generation and drops its result.
    ++m_openGeneration;
    ++m_prewarmGeneration;
    m_opening = false;
    m_prewarming = false;
    auto current = std::exchange(m_player, nullptr);
    auto standby = std::exchange(m_standby, nullptr);
    m_clip.reset();
    m_session.reset();
    m_standbyClip.reset();
    m_standbySession.reset();
    m_standbyPositionMs.reset();
    m_failedClip.reset();
    m_lastRate.reset();
    retire(std::move(current));
    retire(std::move(standby));
}

} // namespace quintrel
