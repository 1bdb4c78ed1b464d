#pragma once

#include "quintrel_core/platform/screen_wake_lock.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

namespace quintrel {

// Keeps the desktop's screen saver from blanking the screen through the bus's
// org.freedesktop.ScreenSaver service: Inhibit on enable, UnInhibit with its cookie on disable.
// Calls run one after another in the order they were made, so a disable made while the
// Inhibit is still unanswered gives back the cookie that answer brings.
class ScreenSaverWakeLockBackend final : public ScreenWakeLockBackend {
public:
    explicit ScreenSaverWakeLockBackend(QDBusConnection bus);
    ~ScreenSaverWakeLockBackend() override;

    QCoro::Task<> enable() override;
    QCoro::Task<> disable() override;

private:
    // Held by the call whose turn it is; giving it up lets the next waiting call go on.
    class Turn {
    public:
        explicit Turn(ScreenSaverWakeLockBackend &backend) : m_backend(&backend) {}
        Turn(Turn &&other) noexcept : m_backend(std::exchange(other.m_backend, nullptr)) {}
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        Turn &operator=(Turn &&) = delete;
        ~Turn();

    private:
        ScreenSaverWakeLockBackend *m_backend;
    };
    struct TurnAwaiter {
        ScreenSaverWakeLockBackend &backend;
        bool await_ready();
        void await_suspend(std::coroutine_handle<> waiting) { backend.m_waiting.push_back(waiting); }
        Turn await_resume() { return Turn(backend); }
    };
    TurnAwaiter nextTurn() { return TurnAwaiter {*this}; }
    void passTurn();

    QDBusConnection m_bus;
    std::optional<uint> m_cookie;
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
    // Resumes waiting calls from the event loop; gone with the back end, so are their turns.
    std::unique_ptr<QObject> m_loop;
};

// The screen saver service's back end where one answers on bus; else one that switches
// nothing, after saying so through log.
std::unique_ptr<ScreenWakeLockBackend> desktopScreenWakeLockBackend(
    const QDBusConnection &bus, const ScreenWakeLock::Log &log);

} // namespace quintrel
