/*
 * Holds off screen blanking over D-Bus, with a small coroutine lock that puts the calls in line.
 * enable() and disable() first await a Turn; m_busy marks it taken, and later callers park their
 * handles in m_waiting. The Turn's destructor passes it on, after a return or a throw alike.
 * m_cookie is touched just while a Turn is held and tells whether an inhibition is in force.
 */
#include "apps/desktop/platform/screen_saver_wake_lock_backend.h"

#include <QCoro/QCoroSignal>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include <QtCore/QMetaObject>

#include <stdexcept>
#include <utility>

namespace quintrel {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
constexpr int kScreenSaverCallTimeoutMs = 5000;

// Taken by value: the coroutine reads it after the caller's temporaries are gone.
QCoro::Task<QDBusMessage> callScreenSaver(QDBusConnection bus, QString method, QVariantList arguments)
{
    // The service's name is also its interface name, hence kService twice.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    call.setArguments(arguments);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, kScreenSaverCallTimeoutMs));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    // A bus error becomes an exception that starts with the method name; it unwinds the caller's
    // coroutine, whose Turn still moves on.
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw std::runtime_error((method + QStringLiteral(": ") + reply.errorMessage()).toStdString());
    co_return reply;
}

} // namespace

ScreenSaverWakeLockBackend::ScreenSaverWakeLockBackend(QDBusConnection bus)
    : m_bus(std::move(bus))
    , m_loop(std::make_unique<QObject>())
{
}

ScreenSaverWakeLockBackend::~ScreenSaverWakeLockBackend() = default;

// A moved-from Turn holds null, so one turn is passed on once.
ScreenSaverWakeLockBackend::Turn::~Turn()
{
    if (m_backend)
        m_backend->passTurn();
}

// True means the free turn was taken without suspending; false leads to await_suspend, which
// queues the caller.
bool ScreenSaverWakeLockBackend::TurnAwaiter::await_ready()
{
    if (backend.m_busy)
        return false;
    backend.m_busy = true;
    return true;
}

void ScreenSaverWakeLockBackend::passTurn()
{
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    // The next call goes on from the loop, not inside the end of the one before it.
    const std::coroutine_handle<> next = m_waiting.front();
    // m_busy stays true during the handover. If A ends while B and C wait, a call D made before B
    // resumes still queues behind C instead of overtaking B.
    m_waiting.pop_front();
    QMetaObject::invokeMethod(m_loop.get(), [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<> ScreenSaverWakeLockBackend::enable()
{
    const Turn turn = co_await nextTurn();
    // A repeated enable sends no second Inhibit, so one cookie and one UnInhibit are enough.
    if (m_cookie)
        co_return;
    auto calling = callScreenSaver(m_bus, QStringLiteral("Inhibit"),
        {QStringLiteral("Quintrel"), QStringLiteral("Lining up a video with its telemetry")});
    const QDBusMessage reply = co_await std::move(calling);
    if (reply.arguments().isEmpty())
        throw std::runtime_error("Inhibit gave no cookie");
    m_cookie = reply.arguments().front().toUInt();
}

QCoro::Task<> ScreenSaverWakeLockBackend::disable()
{
    // A disable made while the Inhibit is unanswered waits for its cookie.
    const Turn turn = co_await nextTurn();
    if (!m_cookie)
        co_return;
    // The cookie is cleared before the call: even if UnInhibit fails, the next enable asks for a
    // new one.
    const uint cookie = *std::exchange(m_cookie, std::nullopt);
    auto calling = callScreenSaver(m_bus, QStringLiteral("UnInhibit"), {cookie});
    co_await std::move(calling);
}

std::unique_ptr<ScreenWakeLockBackend> desktopScreenWakeLockBackend(
    const QDBusConnection &bus, const ScreenWakeLock::Log &log)
{
    // The order matters: the interface is asked about the service only after it is known to be
    // non-null.
    const bool answers = bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
    if (answers)
        return std::make_unique<ScreenSaverWakeLockBackend>(bus);
    if (log)
        log(WakeLockLogLevel::Info,
            QStringLiteral("No screen saver service answers on the session bus; the screen wake lock does nothing."));
    return std::make_unique<NoopScreenWakeLockBackend>();
}

} // namespace quintrel
