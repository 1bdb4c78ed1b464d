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

} // namespace
} // namespace quintrel
