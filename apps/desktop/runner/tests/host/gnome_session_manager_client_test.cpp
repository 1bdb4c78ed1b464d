/*
 * Plays the session manager on a private message bus and checks the client's whole conversation
 * with it. The fake answers the registration with a client path; the test then sends the query,
 * cancel and end signals from that path and watches the callbacks and the recorded answers. The
 * two sides hold separate named connections to the same daemon, so what they exchange crosses a
 * real bus. Much of it arrives through the event loop, which is why the steps wait for a condition
 * before they check. Without a dbus-daemon on the machine the tests are skipped.
 */
#include "apps/desktop/runner/host/gnome_session_manager_client.h"

#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVirtualObject>

#include <gtest/gtest.h>

#include <vector>

namespace quintrel {
namespace {

const QString kService = QStringLiteral("org.gnome.SessionManager");
const QString kClientInterface = QStringLiteral("org.gnome.SessionManager.ClientPrivate");
// Handed out in the RegisterClient reply, used as the path of the signals and compared when an
// answer comes in; the three must agree.
const QString kClientPath = QStringLiteral("/org/gnome/SessionManager/Client7");

// The session manager's side: hands out one client path and records the client's answers.
class FakeSessionManager final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    // True claims the message as handled; false leaves it to QtDBus, which answers the caller with
    // an error.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QLatin1String("RegisterClient")) {
            registeredAppId = message.arguments().value(0).toString();
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kClientPath))));
            return true;
        }
        // An answer counts only on the client path handed out above, so one sent to the manager's
        // own path is not recorded.
        if (message.member() == QLatin1String("EndSessionResponse") && message.path() == kClientPath) {
            answers.push_back(message.arguments().value(0).toBool());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

    QString registeredAppId;
    std::vector<bool> answers;
};

// A bus of the test's own, so that nothing of the machine's session is touched.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return;
        m_daemon.start(program, {"--session", "--nofork", "--print-address"});
        // Also ends when the daemon dies early; the line read next is then empty, and so is the
        // address, which the tests take as a reason to skip.
        testing::waitUntil([this] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; });
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // With --nofork the daemon is this very process, so the kill reaches it and leaves no bus
        // behind.
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    QString address;

private:
    QProcess m_daemon;
};

TEST(GnomeSessionManagerClient, PassesOnALogoutAndItsCallingOffAndLetsTheSessionEnd)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection managerBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("manager"));
    FakeSessionManager manager;
    // SubPath makes the one object answer for the paths below too, and EndSessionResponse needs
    // that because it is addressed to the client path. The object is in place before the service
    // name is claimed, so whoever finds the name finds it answering.
    ASSERT_TRUE(managerBus.registerVirtualObject(QStringLiteral("/org/gnome/SessionManager"), &manager,
        QDBusConnection::SubPath));
    ASSERT_TRUE(managerBus.registerService(kService));

    int queried = 0;
    int calledOff = 0;
    {
        // The inner scope destroys the client before its named connection is dropped below.
        GnomeSessionManagerClient client(QDBusConnection::connectToBus(bus.address, QStringLiteral("client")),
            QStringLiteral("quintrel"));
        ASSERT_TRUE(client.listen({.endQueried = [&] { ++queried; }, .endCalledOff = [&] { ++calledOff; }}));
        // The fake records the id before it sends the reply, so this shows only that the request
        // arrived; the next wait is for the reply.
        ASSERT_TRUE(testing::waitUntil([&] { return manager.registeredAppId == "quintrel"; }));
        // Once the answer is in, the client listens; a round trip makes sure the bus knows.
        ASSERT_TRUE(testing::waitUntil([&] { return client.findChildren<QDBusPendingCallWatcher *>().isEmpty(); }));
        // The bus takes one connection's messages in order, so a reply to this call means that a
        // match rule sent earlier is in force. A signal sent before that would be lost.
        QDBusConnection(QStringLiteral("client")).interface()->registeredServiceNames();

        // The unsigned literal matters: a plain 0 would go out as a signed integer and give the
        // signal another signature.
        managerBus.send(QDBusMessage::createSignal(kClientPath, kClientInterface, "QueryEndSession") << 0u);
        ASSERT_TRUE(testing::waitUntil([&] { return manager.answers.size() == 1; }));
        EXPECT_EQ(queried, 1);
        EXPECT_EQ(calledOff, 0);

        managerBus.send(QDBusMessage::createSignal(kClientPath, kClientInterface, "CancelEndSession"));
        ASSERT_TRUE(testing::waitUntil([&] { return calledOff == 1; }));

        managerBus.send(QDBusMessage::createSignal(kClientPath, kClientInterface, "EndSession") << 0u);
        ASSERT_TRUE(testing::waitUntil([&] { return manager.answers.size() == 2; }));
        // The query and the end brought one true each and the cancel none. The query callback
        // still stands at one, so EndSession did not run it again.
        EXPECT_EQ(manager.answers, (std::vector<bool> {true, true}));
        EXPECT_EQ(queried, 1);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("manager"));
}

TEST(GnomeSessionManagerClient, ListensToNothingWithoutASessionManager)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon";
    {
        GnomeSessionManagerClient client(
            QDBusConnection::connectToBus(bus.address, QStringLiteral("lonely")), QStringLiteral("quintrel"));
        // Nobody owns the service name on this fresh bus, so listening fails and the empty
        // handlers are enough.
        EXPECT_FALSE(client.listen({}));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
}

} // namespace
} // namespace quintrel
