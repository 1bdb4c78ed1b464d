/*
 * Runs a playback cursor from a clock anchor: the monotonic time at which the position would have
 * been zero at the current rate. While playing, tick derives the position from that anchor, and a
 * change of position or rate sets a new one. Holds freeze the cursor, and the anchor is renewed
 * when the last is released. Pausing, choosing another lap, reaching the end and disposing all
 * cancel the tick and drop the holds.
 */
#include "quintrel_core/features/session_playback/presentation/session_playback_controller.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

AppLogger &clockLog() { return AppLog::of(QStringLiteral("desktop_lap_analysis_playback")); }

qint64 roundedUs(double us) { return static_cast<qint64>(std::llround(us)); }

} // namespace

void SessionPlaybackClockHold::release()
{
    // The released flag is tested first: the controller marks its holds released when it is
    // destroyed, so a hold that outlives it never follows the old pointer.
    if (m_state->released || !m_state->controller)
        return;
    m_state->controller->releaseHold(*m_state);
}

SessionPlaybackController::SessionPlaybackController(const Clock &clock, TimerService &timers)
    : m_clock(clock)
    , m_timers(timers)
{
}

SessionPlaybackController::~SessionPlaybackController()
{
    m_tick.cancel();
    m_lapLog.cancel();
    releaseAllHolds();
}

qint64 SessionPlaybackController::nowUs() const { return m_clock.monotonicMs() * 1000; }

std::chrono::microseconds SessionPlaybackController::windowDuration() const
{
    // A negative lap duration counts as 0, which play refuses to start.
    if (m_lap)
        return std::chrono::microseconds(std::max<qint64>(m_lap->durationMs, 0) * 1000);
    return m_sessionDuration;
}

std::chrono::microseconds SessionPlaybackController::windowStart() const
{
    return m_lap ? std::chrono::microseconds(m_lap->startedAtMs * 1000) : std::chrono::microseconds(0);
}

// Gives a position fresher than the last tick while running, capped at the window because the end
// may pass before a tick notices it. Stopped or held, it is the stored position.
std::chrono::microseconds SessionPlaybackController::livePosition() const
{
    if (!m_playing || !m_holds.empty() || !m_anchorUs)
        return m_position;
    const qint64 live = roundedUs(double(nowUs() - *m_anchorUs) * m_rate);
    return std::min(std::chrono::microseconds(live), windowDuration());
}

// Inverse of the formula in tick. At position 10 s and rate 2 the anchor lies 5 s back; one second
// later 6 s * 2 gives 12 s. The rate is never below kMinRate, so the division is sound.
void SessionPlaybackController::anchorAt(std::chrono::microseconds position)
{
    m_anchorUs = nowUs() - roundedUs(double(position.count()) / m_rate);
}

void SessionPlaybackController::notify()
{
    if (!m_disposed)
        notifyListeners();
}

void SessionPlaybackController::configureSession(std::chrono::microseconds sessionDuration)
{
    if (sessionDuration == m_sessionDuration)
        return;
    m_sessionDuration = sessionDuration;
    if (m_position > windowDuration())
        m_position = windowDuration();
    notify();
}

void SessionPlaybackController::selectLap(const SessionLapSummary &lap)
{
    // The same number and start count as the same lap, so choosing it again disturbs neither
    // position nor playback.
    if (m_lap && m_lap->number == lap.number && m_lap->startedAtMs == lap.startedAtMs)
        return;
    m_tick.cancel();
    releaseAllHolds();
    m_playing = false;
    m_lap = lap;
    m_position = std::chrono::microseconds(0);
    const QString line = QStringLiteral("Lap %1 selected; window=%2ms.").arg(lap.number).arg(lap.durationMs);
    // The text is built beforehand and captured by value, so the callback needs nothing from the
    // controller.
    m_lapLog = m_timers.singleShot(0, [line] { clockLog().debug(line); });
    notify();
}

void SessionPlaybackController::play()
{
    if (m_playing || windowDuration().count() <= 0)
        return;
    // Playing from the end starts over; otherwise the first tick would stop it at once.
    if (m_position >= windowDuration())
        m_position = std::chrono::microseconds(0);
    m_playing = true;
    anchorAt(m_position);
    m_tick.cancel();
    m_tick = m_timers.periodic(kTickMs, [this] { tick(); });
    notify();
}

// Computes the position from the anchor instead of adding a tick length, so late ticks cause no
// drift. During a hold it neither moves nor notifies.
void SessionPlaybackController::tick()
{
    if (!m_anchorUs || !m_holds.empty())
        return;
    const qint64 live = roundedUs(double(nowUs() - *m_anchorUs) * m_rate);
    if (live < windowDuration().count()) {
        m_position = std::chrono::microseconds(live);
    } else {
        m_position = windowDuration();
        m_playing = false;
        m_tick.cancel();
        releaseAllHolds();
    }
    notify();
}

void SessionPlaybackController::pause()
{
    m_tick.cancel();
    releaseAllHolds();
    if (!m_playing)
        return;
    m_playing = false;
    notify();
}

void SessionPlaybackController::togglePlayback()
{
    if (m_playing)
        pause();
    else
        play();
}

void SessionPlaybackController::setRate(double rate)
{
    const double clamped = std::clamp(std::isfinite(rate) ? rate : 1.0, kMinRate, kMaxRate);
    if (clamped == m_rate)
        return;
    m_rate = clamped;
    // Without a new anchor the new rate would also apply to time already played: 10 s at rate 1
    // would jump to 20 s at rate 2.
    if (m_playing)
        anchorAt(m_position);
    notify();
}

void SessionPlaybackController::seekTo(std::chrono::microseconds position)
{
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // requires.
    position = std::clamp(position, std::chrono::microseconds(0), std::max(windowDuration(), std::chrono::microseconds(0)));
    ++m_seekGeneration;
    m_position = position;
    if (m_playing)
        anchorAt(m_position);
    notify();
}

// Snaps to the ends within 250 ms. In a 60 s window 0.004 means 240 ms and goes to the start,
// while 0.996 leaves 240 ms and goes to the end. The start is tested first, so a window of 250 ms
// or less always seeks to 0.
void SessionPlaybackController::seekFraction(double fraction)
{
    const qint64 window = windowDuration().count() / 1000;
    if (window <= 0)
        return;
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    const qint64 target = std::llround(double(window) * f);
    if (target <= 250)
        seekTo(std::chrono::microseconds(0));
    else if (window - target <= 250)
        seekTo(windowDuration());
    else
        seekTo(std::chrono::milliseconds(target));
}

// When not playing, the caller gets a hold that is already released and needs no special case.
// Dropping a hold does not release it, since m_holds shares its state; the expiry timer then ends
// it.
SessionPlaybackClockHold SessionPlaybackController::holdClock()
{
    auto state = std::make_shared<HoldState>();
    if (!m_playing || m_disposed) {
        state->released = true;
        return SessionPlaybackClockHold(state);
    }
    state->controller = this;
    std::weak_ptr<HoldState> weak = state;
    state->expiry = m_timers.singleShot(kHoldExpiryMs, [this, weak] {
        const auto held = weak.lock();
        if (!held || held->released)
            return;
        clockLog().warning(QStringLiteral("Playback clock hold expired; the clock runs on without its holder."),
                           Json{{"reason", "lap_video_start"}});
        releaseHold(*held);
    });
    m_holds.push_back(state);
    return SessionPlaybackClockHold(state);
}

void SessionPlaybackController::releaseHold(HoldState &hold)
{
    if (hold.released)
        return;
    hold.released = true;
    hold.expiry.cancel();
    const auto it = std::find_if(m_holds.begin(), m_holds.end(), [&](const auto &h) { return h.get() == &hold; });
    if (it == m_holds.end())
        return;
    m_holds.erase(it);
    // Only the last hold restarts the clock, from the frozen position: after 400 ms held at 8 s it
    // goes on from 8 s, not 8.4 s.
    if (m_holds.empty() && m_playing)
        anchorAt(m_position);
}

// Sets no new anchor, since its callers stop playback or shut the controller down.
void SessionPlaybackController::releaseAllHolds()
{
    for (const auto &hold : m_holds) {
        hold->released = true;
        hold->expiry.cancel();
    }
    m_holds.clear();
}

void SessionPlaybackController::dispose()
{
    // Set before anything else, so notify stays silent and holdClock hands out released holds from
    // here on.
    m_disposed = true;
    m_tick.cancel();
    releaseAllHolds();
    ChangeNotifier::dispose();
}

} // namespace quintrel
