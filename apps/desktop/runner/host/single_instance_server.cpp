#include "apps/desktop/runner/host/single_instance_server.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace quintrel {

namespace {

// Starts of one library ask and listen one at a time: two that both heard no answer would
// otherwise both listen, the later socket file moved over the earlier, and the first instance
// left serving a name nobody can reach.
class StartLock {
public:
    static constexpr int kWaitMs = 5000;

    explicit StartLock(const QString &socketName)
    {
        const QString socketPath = QFileInfo(socketName).isAbsolute()
            ? socketName
            : QDir(QDir::tempPath()).filePath(socketName);
        const QByteArray path = QFile::encodeName(socketPath + QStringLiteral(".lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return;
        // Another user's file under our name is not ours to wait on.
        struct stat info { };
        if (::fstat(m_fd, &info) != 0 || info.st_uid != ::getuid() || !S_ISREG(info.st_mode)) {
            release();
            return;
        }
        // A start stopped while it holds the lock must not keep this one from ever starting.
        const QDeadlineTimer deadline(kWaitMs);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) {
                release();
                return;
            }
            QThread::msleep(10);
        }
    }
    ~StartLock() { release(); }
    StartLock(const StartLock &) = delete;
    StartLock &operator=(const StartLock &) = delete;

private:
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
};

} // namespace

bool localPeerIsSameUser(qintptr socketDescriptor)
{
    struct ucred peer { };
    socklen_t length = sizeof(peer);
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return length == sizeof(peer) && peer.uid == ::getuid();
}

QString SingleInstanceServer::socketNameFor(const QString &supportFolder)
{
    // A digest of the folder keeps the name within the socket path limit, whatever the folder.
    const QByteArray folder = QFile::encodeName(QDir::cleanPath(QFileInfo(supportFolder).absoluteFilePath()));
    const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16);
    const QString name = QStringLiteral("quintrel-desktop-%1-%2.socket").arg(::getuid()).arg(QString::fromLatin1(digest));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
    return name;
}

bool SingleInstanceServer::askRunningInstanceToRaise(const QString &name, int waitMs)
{
    return askRunningInstance(name, kRaiseRequest, waitMs);
}

bool SingleInstanceServer::askRunningInstance(const QString &name, const char *request, int waitMs)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(waitMs))
        return false;
    // A socket of another user under our name is not our first instance.
    if (!localPeerIsSameUser(socket.socketDescriptor()))
        return false;
    socket.write(request);
    socket.waitForBytesWritten(waitMs);
    socket.disconnectFromServer();
    return true;
}

SingleInstanceServer::SingleInstanceServer(TimerService &timers, std::function<void()> raise, QObject *parent)
    : QObject(parent)
    , m_timers(timers)
    , m_raise(std::move(raise))
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(4);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceServer::acceptPending);
}

SingleInstanceServer::~SingleInstanceServer() = default;

bool SingleInstanceServer::listen(const QString &name)
{
    const StartLock lock(name);
    // Another start may have begun listening since this one asked. It is the first instance
    // now, and its socket must stay: listening with access options moves a new socket file
    // over whatever holds the name.
    if (askRunningInstanceToRaise(name)) {
        m_handedOver = true;
        return false;
    }
    if (m_server->listen(name))
        return true;
    if (m_server->serverError() != QAbstractSocket::AddressInUseError)
        return false;
    // The name may have been taken between the first question and the listen: ask once more
    // before treating the socket as a leftover.
    if (askRunningInstanceToRaise(name)) {
        m_handedOver = true;
        return false;
    }
    // Nobody answers: a socket file left by a run that ended without cleaning up. Only our own
    // file may be taken over.
    const QFileInfo info(name);
    if (info.isAbsolute() && info.exists() && info.ownerId() != ::getuid())
        return false;
    QLocalServer::removeServer(name);
    return m_server->listen(name);
}

void SingleInstanceServer::acceptPending()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!localPeerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // A peer that never finishes its request is dropped.
        auto deadline = std::make_shared<TimerHandle>();
        *deadline = m_timers.singleShot(kRequestTimeLimitMs, [socket] { socket->abort(); });
        connect(socket, &QObject::destroyed, this, [deadline] { deadline->cancel(); });
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void SingleInstanceServer::readRequest(QLocalSocket *socket)
{
    const QByteArray raise(kRaiseRequest);
    const QByteArray quit(kQuitForUpdateRequest);
    // One line, no longer than the longest request.
    const QByteArray start = socket->peek(quit.size() + 1);
    const qsizetype end = start.indexOf('\n');
    if (end < 0) {
        if (start.size() > quit.size())
            socket->abort();
        return;
    }
    const QByteArray request = socket->read(end + 1);
    const bool more = socket->bytesAvailable() > 0;
    socket->disconnectFromServer();
    if (more)
        return;
    if (request == raise && m_raise)
        m_raise();
    else if (request == quit && m_quitForUpdate)
        m_quitForUpdate();
}

} // namespace quintrel
