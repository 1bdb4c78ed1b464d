/*
 * Keeps timers in a map ordered by due time and moves both clocks from one due time to the next,
 * running each callback at its own moment. Posted events are drained before the first timer, after
 * each one and at the end, so timers they add within the span still fire in the same advance().
 */
#include "quintrel_core/platform/fake_time.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QEventLoop>

namespace quintrel {

void drainPostedEvents()
{
    auto *dispatcher = QAbstractEventDispatcher::instance();
    // The bound ends the loop even when handlers keep posting new events.
    for (int i = 0; i < 10000; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents))
            break;
    }
}

FakeTime::FakeTime(qint64 startUtcMs, qint64 startMonotonicMs)
    : m_utcMs(startUtcMs)
    , m_monotonicMs(startMonotonicMs)
{
}

TimerHandle FakeTime::schedule(qint64 delayMs, qint64 intervalMs, std::function<void()> callback)
{
    const auto key = std::make_pair(m_monotonicMs + qMax<qint64>(0, delayMs), m_nextId++);
    auto shared = std::make_shared<std::function<void()>>(std::move(callback));
    m_timers.emplace(key, Entry{key.first, intervalMs, shared});
    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<std::function<void()>> weakCallback = shared;
    return TimerHandle([this, alive, weakCallback] {
        if (alive.expired())
            return;
        auto cb = weakCallback.lock();
        if (!cb)
            return;
        // Found by callback, not by key, because a periodic timer gets a new key each time it
        // fires.
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.callback == cb) {
                m_timers.erase(it);
                break;
            }
        }
        // A periodic timer cancelled from inside its own callback is not re-armed.
        *cb = nullptr;
    });
}

TimerHandle FakeTime::singleShot(qint64 delayMs, std::function<void()> callback)
{
    return schedule(delayMs, 0, std::move(callback));
}

TimerHandle FakeTime::periodic(qint64 intervalMs, std::function<void()> callback)
{
    // An interval of 0 marks a one-shot, so periodic(0) becomes 1 ms and still repeats.
    const qint64 interval = qMax<qint64>(1, intervalMs);
    return schedule(interval, interval, std::move(callback));
}

void FakeTime::advance(qint64 ms)
{
    const qint64 target = m_monotonicMs + qMax<qint64>(0, ms);
    drainPostedEvents();
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        auto node = m_timers.extract(m_timers.begin());
        Entry entry = node.mapped();
        const qint64 step = entry.dueMs - m_monotonicMs;
        m_monotonicMs = entry.dueMs;
        // Added as a step, not set, so an offset made by jumpWallClock() survives.
        m_utcMs += step;
        auto callback = entry.callback;
        if (entry.intervalMs > 0) {
            // Re-armed from the due time before the callback runs, so the callback can cancel the
            // next firing. From 1000, a 300 ms timer under advance(700) fires at 1300 and 1600,
            // stays queued for 1900, and time ends at 1700.
            const auto key = std::make_pair(entry.dueMs + entry.intervalMs, m_nextId++);
            m_timers.emplace(key, Entry{key.first, entry.intervalMs, callback});
        }
        if (*callback) {
            auto fn = *callback; // the callback may cancel itself
            fn();
        }
        if (entry.intervalMs > 0 && !*callback) {
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                if (it->second.callback == callback) {
                    m_timers.erase(it);
                    break;
                }
            }
        }
        drainPostedEvents();
    }
    m_utcMs += target - m_monotonicMs;
    m_monotonicMs = target;
    drainPostedEvents();
}

} // namespace quintrel
