#pragma once

#include <QtCore/QObject>

namespace quintrel {

class HostExitProtocol;
class SessionEndSource;

// Tells the exit protocol when the system prepares to power off and when that is called off:
// from logind's PrepareForShutdown signal on the system bus (true: starting, false: called off)
// and from the session manager's questions about ending the logon session.
class SystemShutdownNotices final : public QObject {
    Q_OBJECT
public:
    explicit SystemShutdownNotices(HostExitProtocol &protocol, QObject *parent = nullptr);

    // False where there is no system bus or no logind.
    bool listenToLogind();
    // False where no session manager answers; the window system's own notice then remains.
    bool listenToSessionManager(SessionEndSource &session);

public Q_SLOTS:
    void onPrepareForShutdown(bool starting);

private:
    HostExitProtocol &m_protocol;
};

} // namespace quintrel
