#include "apps/desktop/platform/screen_saver_wake_lock_backend.h"

#include <QCoro/QCoroSignal>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include <stdexcept>

namespace quintrel {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
constexpr int kScreenSaverCallTimeoutMs = 5000;

QCoro::Task<QDBusMessage> callScreenSaver(const QString &method, QVariantList arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    call.setArguments(arguments);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(
        QDBusConnection::sessionBus().asyncCall(call, kScreenSaverCallTimeoutMs));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw std::runtime_error((method + QStringLiteral(": ") + reply.errorMessage()).toStdString());
    co_return reply;
}

} // namespace

QCoro::Task<> ScreenSaverWakeLockBackend::enable()
{
    if (m_cookie)
        co_return;
    auto calling = callScreenSaver(QStringLiteral("Inhibit"),
        {QStringLiteral("Quintrel"), QStringLiteral("Lining up a video with its telemetry")});
    const QDBusMessage reply = co_await std::move(calling);
    if (reply.arguments().isEmpty())
        throw std::runtime_error("Inhibit gave no cookie");
    m_cookie = reply.arguments().front().toUInt();
}

QCoro::Task<> ScreenSaverWakeLockBackend::disable()
{
    if (!m_cookie)
        co_return;
    const uint cookie = *std::exchange(m_cookie, std::nullopt);
    auto calling = callScreenSaver(QStringLiteral("UnInhibit"), {cookie});
    co_await std::move(calling);
}

std::unique_ptr<ScreenWakeLockBackend> desktopScreenWakeLockBackend(const ScreenWakeLock::Log &log)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const bool answers = bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
    if (answers)
        return std::make_unique<ScreenSaverWakeLockBackend>();
    if (log)
        log(WakeLockLogLevel::Info,
            QStringLiteral("No screen saver service answers on the session bus; the screen wake lock does nothing."));
    return std::make_unique<NoopScreenWakeLockBackend>();
}

} // namespace quintrel
