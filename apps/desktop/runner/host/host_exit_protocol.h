#pragma once

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class RuntimeChannel;

// The host side of the exit channel: a close request is first put to the application as
// "confirmExit"; once confirmed, "prepareForExit" gets at most 2000 ms; only then does the
// window really close. A shutdown of the computer skips the question. Main thread only.
class HostExitProtocol {
public:
    static constexpr qint64 kPrepareLimitMs = 2000;

    // postClose asks the window to close again later (a queued close request).
    HostExitProtocol(TimerService &timers, std::function<void()> postClose);
    ~HostExitProtocol();
    HostExitProtocol(const HostExitProtocol &) = delete;
    HostExitProtocol &operator=(const HostExitProtocol &) = delete;

    // Null until the application registers its handler; without one every close goes through.
    void setChannel(RuntimeChannel *channel) { m_channel = channel; }

    // True when the window may close now; false swallows the request.
    bool onCloseRequest();
    void onSystemWillPowerOff();
    void onSystemPowerOffCancelled();
    // The window was destroyed from outside: there is nothing left to ask in, so the exit goes on
    // as confirmed, the application still getting its "prepareForExit".
    void onWindowGone();

    bool confirmPendingForTesting() const { return m_confirmPending; }
    bool exitConfirmed() const { return m_exitConfirmed; }
    bool systemPowerOff() const { return m_systemPowerOff; }
    bool preparePending() const { return m_preparePending; }
    bool exitPreparedForTesting() const { return m_exitPrepared; }

private:
    void sendConfirm();
    void sendPrepare();
    QCoro::Task<> awaitConfirm(RuntimeChannel *channel, std::shared_ptr<bool> alive);
    QCoro::Task<> awaitPrepared(RuntimeChannel *channel, std::shared_ptr<bool> alive);
    void notify(const char *method);
    void onConfirmAnswer(const std::optional<Json> &answer);
    void onExitPrepared();

    TimerService &m_timers;
    std::function<void()> m_postClose;
    RuntimeChannel *m_channel = nullptr;
    bool m_confirmPending = false;
    bool m_exitConfirmed = false;
    bool m_systemPowerOff = false;
    bool m_preparePending = false;
    bool m_exitPrepared = false;
    TimerHandle m_prepareTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
