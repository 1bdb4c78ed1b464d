/*
 * Takes the window through its close in steps, driven by repeated close requests. onCloseRequest()
 * refuses while a step is open and starts that step's channel call once; the answer sets a flag
 * and m_postClose brings the next request, which finds the next step. An ordinary close so takes
 * three passes: confirm, prepare, close.
 */
#include "apps/desktop/runner/host/host_exit_protocol.h"

#include "quintrel_core/platform/runtime_channel.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

namespace quintrel {

namespace {

// One channel call; the answer, or none when the application failed or had no handler.
QCoro::Task<std::optional<Json>> invokeExitMethod(RuntimeChannel *channel, QString method)
{
    // Failures end here as none, so the awaiting steps go on instead of stalling.
    try {
        co_return co_await channel->invoke(std::move(method), Json());
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

HostExitProtocol::HostExitProtocol(TimerService &timers, std::function<void()> postClose)
    : m_timers(timers)
    , m_postClose(std::move(postClose))
{
}

// The coroutines share this flag and test it after their await, before touching members.
HostExitProtocol::~HostExitProtocol() { *m_alive = false; }

bool HostExitProtocol::onCloseRequest()
{
    // A power-off skips the question but not the preparation. With no channel both blocks are
    // passed over and the window closes at once.
    if (!m_exitConfirmed && !m_systemPowerOff && m_channel) {
        if (!m_confirmPending)
            sendConfirm();
        return false;
    }
    if (!m_exitPrepared && m_channel) {
        if (!m_preparePending)
            sendPrepare();
        return false;
    }
    return true;
}

void HostExitProtocol::sendConfirm()
{
    m_confirmPending = true;
    SharedFuture<>::fromTask(awaitConfirm(m_channel, m_alive));
}

QCoro::Task<> HostExitProtocol::awaitConfirm(RuntimeChannel *channel, std::shared_ptr<bool> alive)
{
    const auto answer = co_await invokeExitMethod(channel, QStringLiteral("confirmExit"));
    if (*alive)
        onConfirmAnswer(answer);
}

// None, null or the string "false" all confirm. After a plain false the pending mark is cleared,
// so the next close asks again.
void HostExitProtocol::onConfirmAnswer(const std::optional<Json> &answer)
{
    m_confirmPending = false;
    // Only a plain false keeps the window; anything else, errors included, confirms.
    if (answer && answer->is_boolean() && !answer->get<bool>())
        return;
    m_exitConfirmed = true;
    m_postClose();
}

void HostExitProtocol::sendPrepare()
{
    m_preparePending = true;
    // Timer and reply race to onExitPrepared(), so a silent application delays the close by 2000
    // ms at most.
    m_prepareTimer = m_timers.singleShot(kPrepareLimitMs, [this] { onExitPrepared(); });
    SharedFuture<>::fromTask(awaitPrepared(m_channel, m_alive));
}

QCoro::Task<> HostExitProtocol::awaitPrepared(RuntimeChannel *channel, std::shared_ptr<bool> alive)
{
    // Any reply ends the preparation, a failure too.
    co_await invokeExitMethod(channel, QStringLiteral("prepareForExit"));
    if (*alive)
        onExitPrepared();
}

void HostExitProtocol::onExitPrepared()
{
    // The loser of the race stops here: with the timer firing at 2000 ms, a reply at 2500 ms posts
    // no second close.
    if (m_exitPrepared)
        return;
    m_exitPrepared = true;
    m_prepareTimer.cancel();
    m_postClose();
}

void HostExitProtocol::onSystemWillPowerOff()
{
    // Sets the mark without posting a close; it takes effect at the next close request.
    m_systemPowerOff = true;
    notify("systemWillPowerOff");
}

void HostExitProtocol::onSystemPowerOffCancelled()
{
    m_systemPowerOff = false;
    notify("systemPowerOffCancelled");
}

void HostExitProtocol::onWindowGone()
{
    // Skips the question; the posted close then starts the preparation if a channel is set.
    m_exitConfirmed = true;
    m_postClose();
}

// The answer is dropped, and a failure with it.
void HostExitProtocol::notify(const char *method)
{
    if (m_channel)
        SharedFuture<std::optional<Json>>::fromTask(invokeExitMethod(m_channel, QString::fromLatin1(method)));
}

} // namespace quintrel
