/*
 * Feeds two sources of shutdown news, a D-Bus signal and a session manager, into the same pair of
 * exit protocol calls. Each source is joined by its own listen call.
 */
#include "apps/desktop/runner/host/system_shutdown_notices.h"

#include "apps/desktop/runner/host/host_exit_protocol.h"
#include "apps/desktop/runner/host/session_end_source.h"

#include <QtDBus/QDBusConnection>

namespace quintrel {

SystemShutdownNotices::SystemShutdownNotices(HostExitProtocol &protocol, QObject *parent)
    : QObject(parent)
    , m_protocol(protocol)
{
}

bool SystemShutdownNotices::listenToLogind()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    // The slot is looked up by its signature at run time, so renaming it or changing its bool
    // parameter still compiles but breaks the connection.
    return bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"), this,
        SLOT(onPrepareForShutdown(bool)));
}

bool SystemShutdownNotices::listenToSessionManager(SessionEndSource &session)
{
    // The handlers capture the protocol and not this object, so the protocol must live as long as
    // they can be called.
    HostExitProtocol *protocol = &m_protocol;
    return session.listen({.endQueried = [protocol] { protocol->onSystemWillPowerOff(); },
        .endCalledOff = [protocol] { protocol->onSystemPowerOffCancelled(); }});
}

void SystemShutdownNotices::onPrepareForShutdown(bool starting)
{
    if (starting)
        m_protocol.onSystemWillPowerOff();
    else
        m_protocol.onSystemPowerOffCancelled();
}

} // namespace quintrel
