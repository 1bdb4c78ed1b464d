#pragma once

#include "quintrel_core/platform/subscription.h"

#include <QtCore/QtGlobal>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace quintrel {

class TimerService;

// Owns one scheduled timer; destroying or cancelling it stops the timer.
class TimerHandle final : public Subscription {
public:
    using Subscription::Subscription;
};

// Every delay, time-out, back-off and periodic timer of the logic goes through this,
// so tests can run them in virtual time.
class TimerService {
public:
    virtual ~TimerService() = default;
    [[nodiscard]] virtual TimerHandle singleShot(qint64 delayMs, std::function<void()> callback) = 0;
    [[nodiscard]] virtual TimerHandle periodic(qint64 intervalMs, std::function<void()> callback) = 0;
    // Completes after the delay; destroying the awaiting coroutine stops the timer.
    QCoro::Task<> delay(qint64 delayMs);
};

// Timers on the Qt event loop of the calling thread.
class QtTimerService final : public TimerService {
public:
    TimerHandle singleShot(qint64 delayMs, std::function<void()> callback) override;
    TimerHandle periodic(qint64 intervalMs, std::function<void()> callback) override;
};

} // namespace quintrel
