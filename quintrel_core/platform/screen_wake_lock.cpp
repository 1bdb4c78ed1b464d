/*
 * Keeps a set of holder addresses and switches the back end only when the set leaves or returns to
 * empty. hold and release change the set before they await, so a call arriving while the back end
 * still works sees the new state. Exceptions of the back end end in the log callback.
 */
#include "quintrel_core/platform/screen_wake_lock.h"

#include <exception>

namespace quintrel {

namespace {
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace

ScreenWakeLock::ScreenWakeLock(std::unique_ptr<ScreenWakeLockBackend> backend, Log log)
    : m_backend(std::move(backend))
    , m_log(std::move(log))
{
}

ScreenWakeLock::~ScreenWakeLock() = default;

void ScreenWakeLock::log(WakeLockLogLevel level, const QString &message) const
{
    if (m_log)
        m_log(level, message);
}

QCoro::Task<> ScreenWakeLock::hold(const void *holder)
{
    const bool wasEmpty = m_holders.empty();
    // The insert comes first so that a later holder is recorded even though nothing is switched: A
    // then B enables once, for A.
    if (!m_holders.insert(holder).second || !wasEmpty)
        co_return;
    std::exception_ptr failure;
    try {
        auto enabling = m_backend->enable();
        co_await enabling;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Undone so that isHeld answers false and, with no other holder left, the next hold tries
        // to enable again.
        m_holders.erase(holder);
        log(WakeLockLogLevel::Warning, QStringLiteral("Screen wake lock enable failed: ") + errorText(failure));
    } else {
        log(WakeLockLogLevel::Info, QStringLiteral("Screen wake lock enabled."));
    }
}

QCoro::Task<> ScreenWakeLock::release(const void *holder)
{
    // Releasing an address that is not held changes nothing; with A and B held, only the second
    // release disables.
    if (m_holders.erase(holder) == 0 || !m_holders.empty())
        co_return;
    std::exception_ptr failure;
    try {
        auto disabling = m_backend->disable();
        co_await disabling;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log(WakeLockLogLevel::Warning, QStringLiteral("Screen wake lock disable failed: ") + errorText(failure));
    else
        log(WakeLockLogLevel::Info, QStringLiteral("Screen wake lock disabled."));
}

} // namespace quintrel
