#include "apps/desktop/runner/host/single_instance_server.h"

#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::waitUntil;

TEST(SingleInstanceServer, RaisesOnlyForTheExactRequest)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("instance.socket");
    QtTimerService timers;
    int raised = 0;
    SingleInstanceServer server(timers, [&] { ++raised; });
    ASSERT_TRUE(server.listen(name));

    for (const QByteArray &other : {QByteArray("quit\n"), QByteArray("raise\nraise\n"), QByteArray("RAISE\n")}) {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(1000));
        socket.write(other);
        socket.flush();
        waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 3000);
    }
    EXPECT_EQ(raised, 0);

    EXPECT_TRUE(SingleInstanceServer::askRunningInstanceToRaise(name));
    waitUntil([&] { return raised > 0; }, 3000);
    EXPECT_EQ(raised, 1);
}

// An installer's request to end for the update runs the quit, and only the exact line does.
TEST(SingleInstanceServer, AnInstallersRequestRunsTheQuitForTheUpdate)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("instance.socket");
    QtTimerService timers;
    int raised = 0;
    int quits = 0;
    SingleInstanceServer server(timers, [&] { ++raised; });
    server.onQuitForUpdate([&] { ++quits; });
    ASSERT_TRUE(server.listen(name));
    for (const QByteArray &other : {QByteArray("quit-for-update\nraise\n"), QByteArray("quit-for-update"),
             QByteArray("quit-for-update-now-please\n")}) {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(1000));
        socket.write(other);
        socket.flush();
        if (!other.endsWith('\n'))
            socket.disconnectFromServer();
        waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 3000);
    }
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(SingleInstanceServer::askRunningInstance(name, SingleInstanceServer::kQuitForUpdateRequest));
    waitUntil([&] { return quits > 0; }, 3000);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(raised, 0);
}

TEST(SingleInstanceServer, NobodyListeningMeansThisIsTheFirstInstanceAndAStaleSocketIsTakenOver)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("instance.socket");
    EXPECT_FALSE(SingleInstanceServer::askRunningInstanceToRaise(name, 200));
    QtTimerService timers;
    {
        SingleInstanceServer first(timers, [] {});
        ASSERT_TRUE(first.listen(name));
        // A live first instance keeps its socket.
        EXPECT_TRUE(SingleInstanceServer::askRunningInstanceToRaise(name));
    }
    // A socket file without a server, as a crashed run leaves it.
    QFile stale(name);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstanceServer next(timers, [] {});
    EXPECT_TRUE(next.listen(name));
}

TEST(SingleInstanceServer, AStartThatLosesTheRaceHandsOverAndLeavesTheLiveSocket)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("instance.socket");
    QtTimerService timers;
    int raised = 0;
    SingleInstanceServer first(timers, [&] { ++raised; });
    ASSERT_TRUE(first.listen(name));
    // The second asked before the first listened, and listens after it.
    SingleInstanceServer second(timers, [] {});
    EXPECT_FALSE(second.listen(name));
    EXPECT_TRUE(second.handedOver());
    EXPECT_TRUE(waitUntil([&] { return raised == 1; }, 3000));
    // The first can still be raised by every later start.
    EXPECT_TRUE(SingleInstanceServer::askRunningInstanceToRaise(name));
    EXPECT_TRUE(waitUntil([&] { return raised == 2; }, 3000));
}

TEST(SingleInstanceServer, TheSocketIsKeyedByTheSupportFolder)
{
    QTemporaryDir dir;
    const QString library = dir.filePath("library");
    const QString name = SingleInstanceServer::socketNameFor(library);
    EXPECT_EQ(SingleInstanceServer::socketNameFor(library + "/"), name);
    EXPECT_EQ(SingleInstanceServer::socketNameFor(dir.filePath("x/../library")), name);
    EXPECT_NE(SingleInstanceServer::socketNameFor(dir.filePath("other")), name);
    // A socket path has room for about a hundred bytes, whatever the folder's length.
    EXPECT_EQ(SingleInstanceServer::socketNameFor(dir.filePath(QString(300, u'a'))).size(), name.size());

    // Two libraries run side by side; a second start of one still raises the first.
    QtTimerService timers;
    int raised = 0;
    SingleInstanceServer first(timers, [&] { ++raised; });
    const QString firstName = dir.filePath("first.socket");
    ASSERT_TRUE(first.listen(firstName));
    EXPECT_FALSE(SingleInstanceServer::askRunningInstanceToRaise(dir.filePath("second.socket"), 200));
    EXPECT_TRUE(SingleInstanceServer::askRunningInstanceToRaise(firstName));
    EXPECT_TRUE(waitUntil([&] { return raised == 1; }, 3000));
}

} // namespace
} // namespace quintrel
