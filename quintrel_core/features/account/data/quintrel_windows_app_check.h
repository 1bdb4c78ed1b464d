#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>

namespace quintrel {

class RuntimeChannel;

// The application's client of the host's attestation channel ("quintrel/windows_app_check"):
// one channel call per method. Failures of the channel pass through.
class QuintrelWindowsAppCheck {
public:
    explicit QuintrelWindowsAppCheck(RuntimeChannel &channel)
        : m_channel(&channel)
    {
    }

    // True when the backend app exists and the pushed-token provider is attached; a null
    // answer counts as false.
    QCoro::Task<bool> installProvider() const;
    // Completes once the host holds the token.
    QCoro::Task<> setToken(QString token, qint64 expiresAtMs) const;
    QCoro::Task<> clearToken() const;

private:
    RuntimeChannel *m_channel;
};

} // namespace quintrel
