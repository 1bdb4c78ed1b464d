/*
 * Registers the program with GNOME's session manager and turns the manager's end-of-session
 * signals into handler calls. listen() stores the handlers and sends RegisterClient; the reply
 * brings an object path, and the three signals are connected on that path. The query and the final
 * end are each answered through respond(), while a cancellation gets no answer.
 */
#include "apps/desktop/runner/host/gnome_session_manager_client.h"

#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include <utility>

namespace quintrel {
namespace {

const QString kService = QStringLiteral("org.gnome.SessionManager");
const QString kClientInterface = QStringLiteral("org.gnome.SessionManager.ClientPrivate");

} // namespace

GnomeSessionManagerClient::GnomeSessionManagerClient(QDBusConnection bus, QString appId, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_appId(std::move(appId))
{
}

bool GnomeSessionManagerClient::listen(Handlers handlers)
{
    // On false, nothing has been stored or sent.
    if (!m_bus.isConnected() || !m_bus.interface() || !m_bus.interface()->isServiceRegistered(kService).value())
        return false;
    m_handlers = std::move(handlers);
    QDBusMessage request = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/gnome/SessionManager"), kService, QStringLiteral("RegisterClient"));
    // The request carries two strings even when the variable is unset.
    request << m_appId << qEnvironmentVariable("DESKTOP_AUTOSTART_ID");
    // The start does not wait for the manager's answer.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(request), this);
    // The watcher is a child of this object, which is also the connection's context, so a reply
    // after destruction runs nothing.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        // Without a path there is nothing to connect to: the handlers stay silent, though listen()
        // has already returned true.
        if (reply.isError() || reply.value().path().isEmpty())
            return;
        m_clientPath = reply.value().path();
        m_bus.connect(kService, m_clientPath, kClientInterface, QStringLiteral("QueryEndSession"), this,
            SLOT(onQueryEndSession(uint)));
        m_bus.connect(kService, m_clientPath, kClientInterface, QStringLiteral("EndSession"), this, SLOT(onEndSession(uint)));
        m_bus.connect(kService, m_clientPath, kClientInterface, QStringLiteral("CancelEndSession"), this,
            SLOT(onCancelEndSession()));
    });
    return true;
}

// The handler runs to its end before the yes is sent, so what it does directly comes ahead of the
// manager's next step.
void GnomeSessionManagerClient::onQueryEndSession(uint)
{
    if (m_handlers.endQueried)
        m_handlers.endQueried();
    respond();
}

// No handler is called here; the host was told at the query.
void GnomeSessionManagerClient::onEndSession(uint)
{
    respond();
}

void GnomeSessionManagerClient::onCancelEndSession()
{
    if (m_handlers.endCalledOff)
        m_handlers.endCalledOff();
}

void GnomeSessionManagerClient::respond()
{
    QDBusMessage answer = QDBusMessage::createMethodCall(
        kService, m_clientPath, kClientInterface, QStringLiteral("EndSessionResponse"));
    // True agrees to the end of the session; the second string is the reason, needed for a
    // refusal.
    answer << true << QString();
    m_bus.send(answer);
}

} // namespace quintrel
