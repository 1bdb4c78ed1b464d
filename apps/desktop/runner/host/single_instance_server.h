#pragma once

#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace quintrel {

// One running host per support folder: the first start listens on a local socket named for
// the user and the folder; a later start with the same folder connects, asks the first to
// raise its window and ends, while one with another folder runs its own library beside it.
// The socket takes only the raise request and an installer's request to end for the update,
// and only from a peer of the same user; anything else is dropped unread.
class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kRaiseRequest = "raise\n";
    static constexpr const char *kQuitForUpdateRequest = "quit-for-update\n";
    static constexpr qint64 kRequestTimeLimitMs = 2000;

    // The socket path for this user and support folder: in the per-user runtime folder when
    // there is one.
    static QString socketNameFor(const QString &supportFolder);
    // Asks a running first instance to raise its window; true when one took the request.
    static bool askRunningInstanceToRaise(const QString &name, int waitMs = 1000);
    // Hands one of the requests above to a running first instance; true when one took it.
    static bool askRunningInstance(const QString &name, const char *request, int waitMs = 1000);

    SingleInstanceServer(TimerService &timers, std::function<void()> raise, QObject *parent = nullptr);
    ~SingleInstanceServer() override;

    // False when the name cannot be served (another user's socket in the way); the program
    // then runs without the raise service, the data folder lock still guards the data.
    bool listen(const QString &name);
    // After a failed listen: a first instance began listening meanwhile and was asked to
    // raise its window, so this start should end.
    bool handedOver() const { return m_handedOver; }
    // What an installer's request to end for the update runs; nothing without it.
    void onQuitForUpdate(std::function<void()> quit) { m_quitForUpdate = std::move(quit); }

private:
    void acceptPending();
    void readRequest(QLocalSocket *socket);

    TimerService &m_timers;
    std::function<void()> m_raise;
    std::function<void()> m_quitForUpdate;
    QLocalServer *m_server;
    bool m_handedOver = false;
};

// Whether the peer of a connected local socket runs as this process's user.
bool localPeerIsSameUser(qintptr socketDescriptor);

} // namespace quintrel
