#pragma once

#include <QtCore/QObject>

namespace quintrel {

class HostExitProtocol;

// Tells the exit protocol when the system prepares to power off and when that is called off,
// from logind's PrepareForShutdown signal on the system bus (true: starting, false: called off).
class SystemShutdownNotices final : public QObject {
    Q_OBJECT
public:
    explicit SystemShutdownNotices(HostExitProtocol &protocol, QObject *parent = nullptr);

    // False where there is no system bus or no logind; the session manager's notice remains.
    bool listenToLogind();

public Q_SLOTS:
    void onPrepareForShutdown(bool starting);

private:
    HostExitProtocol &m_protocol;
};

} // namespace quintrel
