#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/timer_service.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class Clock;
class SessionPlaybackController;

// Freezes the clock for its holder until released, or for at most a second.
class SessionPlaybackClockHold {
public:
    bool isReleased() const { return m_state->released; }
    void release();

private:
    friend class SessionPlaybackController;
    struct State {
        SessionPlaybackController *controller = nullptr;
        bool released = false;
        TimerHandle expiry;
    };
    explicit SessionPlaybackClockHold(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// The one timeline of the lap workbench: a position inside the selected lap (or the whole
// session) that advances with time times the rate while playing, ticking every 100 ms.
// Anchored on the clock's monotonic time, so a change of the system time neither freezes
// nor throws the cursor.
class SessionPlaybackController final : public ChangeNotifier {
public:
    static constexpr qint64 kTickMs = 100;
    static constexpr qint64 kHoldExpiryMs = 1000;
    static constexpr double kMinRate = 0.1;
    static constexpr double kMaxRate = 4.0;

    SessionPlaybackController(const Clock &clock, TimerService &timers);
    ~SessionPlaybackController() override;

    void configureSession(std::chrono::microseconds sessionDuration);
    void selectLap(const SessionLapSummary &lap);
    void play();
    void pause();
    void togglePlayback();
    void setRate(double rate);
    void seekTo(std::chrono::microseconds position);
    void seekFraction(double fraction);
    [[nodiscard]] SessionPlaybackClockHold holdClock();
    void dispose() override;

    std::chrono::microseconds position() const { return m_position; }
    bool isPlaying() const { return m_playing; }
    double rate() const { return m_rate; }
    const std::optional<SessionLapSummary> &selectedLap() const { return m_lap; }
    qint64 seekGeneration() const { return m_seekGeneration; }
    std::chrono::microseconds sessionDuration() const { return m_sessionDuration; }
    std::chrono::microseconds windowDuration() const;
    std::chrono::microseconds windowStart() const;
    std::chrono::microseconds telemetryElapsed() const { return windowStart() + m_position; }
    std::chrono::microseconds livePosition() const;

private:
    friend class SessionPlaybackClockHold;
    using HoldState = SessionPlaybackClockHold::State;

    qint64 nowUs() const;
    void anchorAt(std::chrono::microseconds position);
    void tick();
    void releaseHold(HoldState &hold);
    void releaseAllHolds();
    void notify();

    const Clock &m_clock;
    TimerService &m_timers;
    std::chrono::microseconds m_sessionDuration{0};
    std::optional<SessionLapSummary> m_lap;
    std::chrono::microseconds m_position{0};
    bool m_playing = false;
    double m_rate = 1.0;
    std::optional<qint64> m_anchorUs;
    TimerHandle m_tick;
    TimerHandle m_lapLog;
    qint64 m_seekGeneration = 0;
    std::vector<std::shared_ptr<HoldState>> m_holds;
    bool m_disposed = false;
};

} // namespace quintrel
