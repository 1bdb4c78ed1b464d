/*
 * Runs one-shot and periodic callbacks on QTimer, and builds the coroutine delay on the abstract
 * singleShot, so a delay follows the clock of whichever service it is called on.
 */
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <coroutine>
#include <limits>

namespace quintrel {

namespace {

struct DelayAwaiter {
    TimerService &timers;
    qint64 delayMs;
    TimerHandle handle;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        handle = timers.singleShot(delayMs, [h] { h.resume(); });
    }
    void await_resume() noexcept { handle.release(); }
};

TimerHandle startTimer(qint64 ms, bool repeat, std::function<void()> callback)
{
    auto *timer = new QTimer;
    timer->setSingleShot(!repeat);
    timer->setTimerType(Qt::PreciseTimer);
    // A negative delay becomes 0, and one beyond the int range is cut to its maximum.
    timer->setInterval(static_cast<int>(qBound<qint64>(0, ms, qint64(std::numeric_limits<int>::max()))));
    // Turns null once the timer is deleted, so cancelling after a one-shot has fired does nothing.
    QPointer<QTimer> guard(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, repeat, callback = std::move(callback)] {
        // Deletion is deferred to the event loop, so the callback still runs on a live timer.
        if (!repeat)
            timer->deleteLater();
        callback();
    });
    timer->start();
    return TimerHandle([guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

} // namespace

QCoro::Task<> TimerService::delay(qint64 delayMs)
{
    co_await DelayAwaiter{*this, delayMs, {}};
}

TimerHandle QtTimerService::singleShot(qint64 delayMs, std::function<void()> callback)
{
    return startTimer(delayMs, false, std::move(callback));
}

TimerHandle QtTimerService::periodic(qint64 intervalMs, std::function<void()> callback)
{
    return startTimer(qMax<qint64>(1, intervalMs), true, std::move(callback));
}

} // namespace quintrel
