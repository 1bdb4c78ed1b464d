#pragma once

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/timer_service.h"

#include <map>
#include <memory>

namespace quintrel {

// Virtual time for tests: a clock and a timer service that only move when told to.
// advance() fires due timers in time order and drains posted events between them,
// so coroutines resumed by timers run to their next wait.
class FakeTime final : public Clock, public TimerService {
public:
    explicit FakeTime(qint64 startUtcMs = 1'700'000'000'000, qint64 startMonotonicMs = 1'000'000);

    qint64 nowUtcMs() const override { return m_utcMs; }
    qint64 monotonicMs() const override { return m_monotonicMs; }

    TimerHandle singleShot(qint64 delayMs, std::function<void()> callback) override;
    TimerHandle periodic(qint64 intervalMs, std::function<void()> callback) override;

    void advance(qint64 ms);
    // Runs what is due now (zero-delay timers and posted events) without moving time.
    void flush() { advance(0); }
    // Moves only the wall clock (a user changing the system time); timers do not fire.
    void jumpWallClock(qint64 ms) { m_utcMs += ms; }
    int pendingTimers() const { return static_cast<int>(m_timers.size()); }

private:
    struct Entry {
        qint64 dueMs;
        qint64 intervalMs; // 0 for one-shot
        std::shared_ptr<std::function<void()>> callback;
    };
    TimerHandle schedule(qint64 delayMs, qint64 intervalMs, std::function<void()> callback);

    qint64 m_utcMs;
    qint64 m_monotonicMs;
    quint64 m_nextId = 0;
    // Keyed by (due time, sequence) so equal due times fire in scheduling order.
    std::map<std::pair<qint64, quint64>, Entry> m_timers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Runs posted events of the current thread until none are left.
void drainPostedEvents();

} // namespace quintrel
