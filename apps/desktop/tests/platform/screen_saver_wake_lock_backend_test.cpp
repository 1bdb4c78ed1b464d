/*
 * Runs the screen wake lock against a real dbus-daemon started for the test, with a fake screen
 * saver on one connection and the lock's back end on another. Requests and replies travel through
 * the event loop, so the tests drive them with runTask and waitUntil and then compare the fake's
 * record of calls, its open cookies and the logged lines. Where the daemon cannot be started the
 * tests skip themselves, which is why failure() is looked at before anything else is used.
 */
#include "apps/desktop/platform/screen_saver_wake_lock_backend.h"

#include "quintrel_core/tests/support/run_task.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace quintrel {
namespace {

using testing::runTask;
using testing::waitUntil;

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// A message bus of the test's own, listening in a temporary folder; nothing of the desktop's
// session bus is touched.
class PrivateBus {
public:
    // Does not report trouble by throwing: each early return leaves its reason in m_failure and no
    // address, so failure() has to be checked before connect() is of use.
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            m_failure = "dbus-daemon is not on PATH";
            return;
        }
        if (!m_dir.isValid()) {
            m_failure = "no temporary folder for the bus";
            return;
        }
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            m_failure = "the bus configuration could not be written";
            return;
        }
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(m_dir.path())
                       .toUtf8());
        // Closing writes the buffered text out; the daemon reads the file as soon as it starts.
        file.close();
        // With --nofork the daemon stays the direct child of m_daemon, so the destructor can stop
        // it and wait for it. --print-address=1 sends the address to standard output, where it is
        // read below.
        m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                   QStringLiteral("--print-address=1")});
        // The daemon prints its address once it listens.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(30'000)) {
        }
        // If the daemon ended or stayed silent until the wait ran out, there is nothing to read
        // and the empty address becomes the failure.
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (m_address.isEmpty())
            m_failure = "dbus-daemon gave no address";
    }

    // Connections are closed while the daemon still runs. The members go after this body in
    // reverse order, so the temporary folder is removed only once the process has ended.
    ~PrivateBus()
    {
        // QtDBus keeps connections in a process-wide table by name, so they would outlive this
        // object if they were not dropped here.
        for (const QString &name : std::as_const(m_connections))
            QDBusConnection::disconnectFromBus(name);
        if (m_daemon.state() != QProcess::NotRunning) {
            // A polite stop first, with ten seconds to obey; after that the process is killed, and
            // the last wait collects it either way.
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(10'000))
                m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }

    // Why there is no bus, or none.
    const std::optional<std::string> &failure() const { return m_failure; }

    QDBusConnection connect(const QString &name)
    {
        // Connection names are shared by the whole process. Adding this object's address keeps two
        // buses apart: for an object at 0x7f10, "client" becomes "client-7f10".
        const QString unique = name + QStringLiteral("-") + QString::number(quintptr(this), 16);
        m_connections.append(unique);
        return QDBusConnection::connectToBus(m_address, unique);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
    std::optional<std::string> m_failure;
};

// The desktop's screen saver as the bus offers it; Inhibit answers can be held back to stand for
// a slow desktop.
class FakeScreenSaver final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }

    // Returning true tells QtDBus that the call is taken care of, even if no reply has been sent
    // yet; that is how a held Inhibit leaves its caller waiting. False lets QtDBus answer with an
    // error of its own.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != kService)
            return false;
        if (message.member() == QStringLiteral("Inhibit")) {
            const QVariantList args = message.arguments();
            // A call without exactly two arguments is recorded with no application name, so a
            // wrong signature shows up when the tests compare calls.
            calls.append(QStringLiteral("Inhibit ") + (args.size() == 2 ? args[0].toString() : QString()));
            // The reply may be sent long after this handler has returned, so the connection is
            // kept along with the message.
            m_bus = connection;
            m_unanswered.append(message);
            if (!holdAnswers)
                answerInhibits();
            return true;
        }
        if (message.member() == QStringLiteral("UnInhibit")) {
            // A missing argument reads as 0, a cookie that is not handed out here, since the count
            // starts at 7.
            const uint cookie = message.arguments().value(0).toUInt();
            calls.append(QStringLiteral("UnInhibit ") + QString::number(cookie));
            inhibitedBy.remove(cookie);
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

    int unanswered() const { return int(m_unanswered.size()); }

    void answerInhibits()
    {
        // The queue is emptied before the loop starts, so each call gets one answer however often
        // this method is called.
        for (const QDBusMessage &call : std::exchange(m_unanswered, {})) {
            if (refuse) {
                m_bus.send(call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("refused")));
                continue;
            }
            // A refused call does not come this far, so refusals use up no cookie.
            const uint cookie = ++m_lastCookie;
            inhibitedBy.insert(cookie);
            m_bus.send(call.createReply(QVariant::fromValue(cookie)));
        }
    }

    bool holdAnswers = false;
    bool refuse = false;
    QStringList calls;
    QSet<uint> inhibitedBy; // cookies given out and not given back

private:
    // Replaced by the calling connection at each Inhibit. QDBusConnection has no default
    // constructor, so it needs a name here.
    QDBusConnection m_bus {QString()};
    QList<QDBusMessage> m_unanswered;
    // Counted up before use, so the first cookie is 7 and the next 8, the numbers the tests
    // expect.
    uint m_lastCookie = 6;
};

// A private bus with the fake screen saver on one connection and the lock under test on another.
struct ScreenSaverRig {
    // After a bus failure served stays false and lock stays null, so a test must look at
    // bus.failure() before it touches lock.
    ScreenSaverRig()
    {
        if (bus.failure())
            return;
        QDBusConnection serving = bus.connect(QStringLiteral("screen-saver"));
        // The object is registered before the service name is claimed, so whoever sees the name
        // can already reach the path.
        served = serving.isConnected() && serving.registerVirtualObject(kPath, &screenSaver)
            && serving.registerService(kService);
        // The log captures this rig by address, so the rig must stay where it was built. The back
        // end and the lock share the log, which puts the lines of both into one list in the order
        // they were written.
        const ScreenWakeLock::Log log = [this](WakeLockLogLevel level, const QString &message) {
            lines.append((level == WakeLockLogLevel::Warning ? QStringLiteral("warning: ") : QString()) + message);
        };
        lock = std::make_unique<ScreenWakeLock>(desktopScreenWakeLockBackend(bus.connect(QStringLiteral("client")), log), log);
    }

    // Gone last: the bus lets go of it first.
    FakeScreenSaver screenSaver;
    PrivateBus bus;
    bool served = false;
    QStringList lines;
    // Declared last and so destroyed first, while the bus and the list its log writes to still
    // exist.
    std::unique_ptr<ScreenWakeLock> lock;
};

const QString kEnabled = QStringLiteral("Screen wake lock enabled.");
const QString kDisabled = QStringLiteral("Screen wake lock disabled.");

TEST(ScreenSaverWakeLockBackend, InhibitsTheScreenSaverWhileHeldAndGivesTheCookieBackOnRelease)
{
    ScreenSaverRig rig;
    if (rig.bus.failure())
        GTEST_SKIP() << *rig.bus.failure();
    ASSERT_TRUE(rig.served);
    // Only the address serves as the holder's identity; the value is not looked at.
    const int dialog = 0;
    runTask(rig.lock->hold(&dialog));
    EXPECT_EQ(rig.screenSaver.calls, QStringList {"Inhibit Quintrel"});
    EXPECT_EQ(rig.screenSaver.inhibitedBy, QSet<uint> {7});
    runTask(rig.lock->release(&dialog));
    EXPECT_EQ(rig.screenSaver.calls, (QStringList {"Inhibit Quintrel", "UnInhibit 7"}));
    EXPECT_TRUE(rig.screenSaver.inhibitedBy.isEmpty());
    EXPECT_EQ(rig.lines, (QStringList {kEnabled, kDisabled}));

    // A screen saver that refuses leaves nothing held and says why.
    rig.lines.clear();
    rig.screenSaver.refuse = true;
    // The refusal does not leave hold() waiting or throw out of it: the call completes, the holder
    // is not registered, and the one line logged is the warning, with no "enabled" before it.
    runTask(rig.lock->hold(&dialog));
    EXPECT_FALSE(rig.lock->isHeld(&dialog));
    ASSERT_EQ(rig.lines.size(), 1);
    EXPECT_TRUE(rig.lines.front().startsWith(QStringLiteral("warning: Screen wake lock enable failed: Inhibit: refused")))
        << rig.lines.front().toStdString();
}

// The dialog closes before the desktop answers the Inhibit: the cookie that comes later is given
// back at once, and the log tells the two in the order they took effect.
TEST(ScreenSaverWakeLockBackend, ALockLetGoBeforeTheScreenSaverAnswersIsGivenBackWhenTheCookieArrives)
{
    const struct {
        const char *name;
        bool heldAgain; // another dialog opens before the answer
        QStringList calls;
        // Opened again, the lock asks anew: cookie 7 has been given back by then, so 8 is the one
        // left open.
        QSet<uint> inhibitedAfter;
        QStringList lines;
    } cases[] = {
        {"closed", false, {"Inhibit Quintrel", "UnInhibit 7"}, {}, {kEnabled, kDisabled}},
        {"closed and opened again", true, {"Inhibit Quintrel", "UnInhibit 7", "Inhibit Quintrel"}, {8},
            {kEnabled, kDisabled, kEnabled}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScreenSaverRig rig;
        if (rig.bus.failure())
            GTEST_SKIP() << *rig.bus.failure();
        ASSERT_TRUE(rig.served);
        rig.screenSaver.holdAnswers = true;
        // Two separate objects, because the lock tells its holders apart by address.
        const int first = 0;
        const int second = 0;
        bool held = false;
        bool released = false;
        bool heldAgain = false;
        // The lambda captures nothing and takes all it needs as parameters. The closure is a
        // temporary that is gone after this statement while the coroutine is still suspended, so
        // captures would dangle. What the references point to lives until the end of the loop
        // body.
        auto holding = [](ScreenWakeLock &lock, const void *holder, bool &done) -> QCoro::Task<> {
            co_await lock.hold(holder);
            done = true;
        }(*rig.lock, &first, held);
        // Waits until the Inhibit has reached the fake, so that the release below really meets a
        // request under way.
        ASSERT_TRUE(waitUntil([&] { return rig.screenSaver.unanswered() == 1; }));
        auto releasing = [](ScreenWakeLock &lock, const void *holder, bool &done) -> QCoro::Task<> {
            co_await lock.release(holder);
            done = true;
        }(*rig.lock, &first, released);
        // Lives outside the if so that the task is still there during the wait for its answer.
        std::optional<QCoro::Task<>> holdingAgain;
        if (c.heldAgain) {
            holdingAgain.emplace([](ScreenWakeLock &lock, const void *holder, bool &done) -> QCoro::Task<> {
                co_await lock.hold(holder);
                done = true;
            }(*rig.lock, &second, heldAgain));
        }
        // Nothing is said before the desktop answers.
        EXPECT_TRUE(rig.lines.isEmpty());
        // Cleared before the held call is answered, because the second case sends another Inhibit
        // afterwards and nobody would answer that one by hand.
        rig.screenSaver.holdAnswers = false;
        rig.screenSaver.answerInhibits();
        ASSERT_TRUE(waitUntil([&] { return held && released && (!c.heldAgain || heldAgain); }));
        EXPECT_EQ(rig.screenSaver.calls, c.calls);
        EXPECT_EQ(rig.screenSaver.inhibitedBy, c.inhibitedAfter);
        EXPECT_EQ(rig.lines, c.lines);
        EXPECT_EQ(rig.lock->isHeld(&second), c.heldAgain);
    }
}

// The screen saver's back end only where one answers; elsewhere a lock that does nothing and
// says so.
TEST(DesktopScreenWakeLockBackend, TakesTheScreenSaverWhereOneAnswersAndElseSwitchesNothingAndSaysSo)
{
    // Declared before the bus, so the bus and its connections are gone before the object they
    // serve.
    FakeScreenSaver screenSaver;
    PrivateBus bus;
    if (bus.failure())
        GTEST_SKIP() << *bus.failure();
    QDBusConnection serving = bus.connect(QStringLiteral("screen-saver"));
    ASSERT_TRUE(serving.registerVirtualObject(kPath, &screenSaver));
    QTemporaryDir nowhere;
    ASSERT_TRUE(nowhere.isValid());
    const struct {
        const char *name;
        // The first two connections go to the same daemon, so only the service name differs
        // between them. The third address names a socket in an empty folder, where nothing
        // listens.
        QDBusConnection bus;
        bool serviceUp;
        bool answers;
    } cases[] = {
        {"a bus with the service", bus.connect(QStringLiteral("with")), true, true},
        {"a bus without it", bus.connect(QStringLiteral("without")), false, false},
        {"no bus", QDBusConnection::connectToBus(QStringLiteral("unix:path=") + nowhere.filePath(QStringLiteral("bus")),
                       QStringLiteral("quintrel-no-bus")),
            false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.serviceUp)
            ASSERT_TRUE(serving.registerService(kService));
        else
            serving.unregisterService(kService);
        QStringList lines;
        const std::unique_ptr<ScreenWakeLockBackend> backend
            = desktopScreenWakeLockBackend(c.bus, [&lines](WakeLockLogLevel, const QString &message) { lines.append(message); });
        // The choice is visible only in the concrete type of the back end, hence the casts.
        EXPECT_EQ(dynamic_cast<ScreenSaverWakeLockBackend *>(backend.get()) != nullptr, c.answers);
        if (c.answers) {
            EXPECT_TRUE(lines.isEmpty());
            continue;
        }
        EXPECT_NE(dynamic_cast<NoopScreenWakeLockBackend *>(backend.get()), nullptr);
        EXPECT_EQ(lines, QStringList {
            "No screen saver service answers on the session bus; the screen wake lock does nothing."});
        // Switching must still run to its end without a service, so callers need no special case.
        runTask(backend->enable());
        runTask(backend->disable());
    }
    // PrivateBus drops only the connections made through its connect(); this one was opened
    // directly.
    QDBusConnection::disconnectFromBus(QStringLiteral("quintrel-no-bus"));
    // Choosing a back end must not inhibit anything by itself, not even where the service is up.
    EXPECT_TRUE(screenSaver.calls.isEmpty());
}

} // namespace
} // namespace quintrel
