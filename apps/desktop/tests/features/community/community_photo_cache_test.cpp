#include "apps/desktop/tests/features/community/community_screens_fixture.h"

namespace quintrel {
namespace {

using namespace community_screens_test;

// Member photos on a free loopback port: each request is counted and answered with the body
// for its path as a PNG, or never answered when there is none.
class PhotoServer {
public:
    explicit PhotoServer(std::function<std::optional<QByteArray>(const QString &path)> bodyFor)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, bodyFor = std::move(bodyFor)] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, bodyFor] {
                const QByteArray head = socket->readAll();
                ++requests;
                const std::optional<QByteArray> body = bodyFor(QString::fromUtf8(head.split(' ').value(1)));
                if (!body)
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                    + QByteArray::number(body->size()) + "\r\n\r\n" + *body);
                socket->disconnectFromHost();
            });
        });
    }
    bool isListening() const { return m_server.isListening(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int requests = 0;

private:
    QTcpServer m_server;
};

// Photos from other members' documents: only allowed addresses, fetched once, images only, and
// a failure keeps the letter.
TEST(CommunityPhotoCacheFetch, OnlyDecodableImagesWithinTheLimitsShowAndEachAddressIsFetchedOnce)
{
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        small.save(&buffer, "PNG");
    }
    QImage huge(4097, 4097, QImage::Format_Mono);
    huge.fill(0);
    QByteArray hugePng;
    {
        QBuffer buffer(&hugePng);
        buffer.open(QIODevice::WriteOnly);
        huge.save(&buffer, "PNG");
    }
    const QHash<QString, QByteArray> bodies {{"/ok.png", png}, {"/text.png", "<html>not an image</html>"}, {"/huge.png", hugePng}};
    PhotoServer server([&bodies](const QString &path) { return std::optional<QByteArray>(bodies.value(path)); });
    ASSERT_TRUE(server.isListening());
    const int &requests = server.requests;
    QtTimerService timers;
    CommunityPhotoCache cache(timers);
    const QString base = server.base();
    int ready = 0;
    for (const char *path : {"/ok.png", "/text.png", "/huge.png"})
        EXPECT_FALSE(cache.photo(base + path, [&] { ++ready; }));
    EXPECT_FALSE(cache.photo(base + "/ok.png", [&] { ++ready; }));
    EXPECT_FALSE(cache.photo(QStringLiteral("http://example.invalid/p.png"), {}));
    ASSERT_TRUE(waitUntil([&] {
        return cache.hasSettled(base + "/ok.png") && cache.hasSettled(base + "/text.png") && cache.hasSettled(base + "/huge.png");
    }));
    EXPECT_EQ(cache.fetchesStarted(), 3);
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(ready, 2); // both waiters of the one good photo
    EXPECT_TRUE(cache.photo(base + "/ok.png", {}));
    EXPECT_FALSE(cache.photo(base + "/text.png", {}));
    EXPECT_FALSE(cache.photo(base + "/huge.png", {}));
    EXPECT_EQ(requests, 3);

    CommunityAvatar avatar(QStringLiteral("  bob"), 17);
    avatar.setPhotoForTesting(&cache, base + "/text.png");
    EXPECT_FALSE(avatar.showsPhoto());
    EXPECT_EQ(avatar.initial(), QStringLiteral("B"));
    avatar.setPhotoForTesting(&cache, base + "/ok.png");
    EXPECT_TRUE(avatar.showsPhoto());
}

// A photo address on the loopback that takes the request and never answers: the time limit
// ends the fetch on the injected clock, and the avatar keeps its letter.
TEST(CommunityPhotoCacheFetch, APhotoThatNeverAnswersEndsAtItsTimeLimit)
{
    PhotoServer server([](const QString &) { return std::optional<QByteArray>(); });
    ASSERT_TRUE(server.isListening());
    const int &requests = server.requests;
    FakeTime time;
    CommunityPhotoCache cache(time);
    const QString url = server.base() + QStringLiteral("/slow.png");
    int ready = 0;
    CommunityAvatar avatar(QStringLiteral("سارة"), 17);
    avatar.setPhotoForTesting(&cache, url);
    EXPECT_FALSE(cache.photo(url, [&] { ++ready; }));
    ASSERT_TRUE(waitUntil([&] { return requests == 1; }));
    EXPECT_FALSE(cache.hasSettled(url));
    time.advance(10'001);
    ASSERT_TRUE(waitUntil([&] { return cache.hasSettled(url); }));
    EXPECT_FALSE(cache.photo(url, {}));
    EXPECT_EQ(ready, 0);
    EXPECT_FALSE(avatar.showsPhoto());
    EXPECT_EQ(avatar.initial(), QStringLiteral("س"));
    EXPECT_EQ(cache.fetchesStarted(), 1);
}

} // namespace
} // namespace quintrel
