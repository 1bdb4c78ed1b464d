#include "apps/desktop/runner/host/single_instance_server.h"

#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QLocalSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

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

// Two starts that both find nobody listening: one must become the first instance and the other
// hand over to it, never both listen with the later socket file moved over the earlier one.
TEST(SingleInstanceServer, TwoStartsAtOnceLeaveOneAnsweringSocket)
{
    QTemporaryDir dir;
    QtTimerService timers;
    for (int round = 0; round < 25; ++round) {
        const QString name = dir.filePath(QStringLiteral("race-%1.socket").arg(round));
        QSemaphore ready;
        QSemaphore go;
        QSemaphore finish;
        QSemaphore listened;
        std::atomic<int> first {0};
        std::atomic<int> handedOver {0};
        std::vector<std::unique_ptr<QThread>> starts;
        for (int i = 0; i < 2; ++i) {
            starts.emplace_back(QThread::create([&] {
                SingleInstanceServer server(timers, [] {});
                ready.release();
                go.acquire();
                if (server.listen(name))
                    ++first;
                else if (server.handedOver())
                    ++handedOver;
                listened.release();
                // The winner keeps serving until the socket was checked.
                finish.acquire();
            }));
            starts.back()->start();
        }
        ready.acquire(2);
        go.release(2);
        listened.acquire(2);
        EXPECT_EQ(first.load(), 1) << "round " << round;
        EXPECT_EQ(handedOver.load(), 1) << "round " << round;
        EXPECT_TRUE(SingleInstanceServer::askRunningInstanceToRaise(name)) << "round " << round;
        finish.release(2);
        for (auto &start : starts)
            start->wait();
        if (HasFailure())
            break;
    }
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
