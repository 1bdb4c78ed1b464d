#pragma once

#include <QtCore/QtGlobal>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace quintrel {

class TimerService;

// Owns one scheduled timer; destroying or cancelling it stops the timer.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    TimerHandle(TimerHandle &&other) noexcept : m_cancel(std::move(other.m_cancel)) { other.m_cancel = nullptr; }
    TimerHandle &operator=(TimerHandle &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::move(other.m_cancel);
            other.m_cancel = nullptr;
        }
        return *this;
    }
    TimerHandle(const TimerHandle &) = delete;
    TimerHandle &operator=(const TimerHandle &) = delete;
    ~TimerHandle() { cancel(); }

    void cancel()
    {
        if (m_cancel) {
            auto c = std::move(m_cancel);
            m_cancel = nullptr;
            c();
        }
    }
    bool isActive() const { return static_cast<bool>(m_cancel); }
    // Forgets the timer without stopping it (a one-shot that may outlive its owner).
    void release() { m_cancel = nullptr; }

private:
    std::function<void()> m_cancel;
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
