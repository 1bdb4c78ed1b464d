#pragma once

#include <QtCore/QString>

#include <optional>
#include <stdexcept>

namespace quintrel {

// A failure reported by the cloud backend's client: its plugin ("cloud_firestore",
// "firebase_storage"), its status code ("unavailable") and its message. The text form is
// the client's: "[plugin/code] message".
class CloudBackendException : public std::runtime_error {
public:
    CloudBackendException(QString plugin, QString code, std::optional<QString> message = std::nullopt);
    const QString &plugin() const { return m_plugin; }
    const QString &code() const { return m_code; }
    const std::optional<QString> &message() const { return m_message; }

private:
    QString m_plugin;
    QString m_code;
    std::optional<QString> m_message;
};

// A failed call of a backend callable function; code is the backend's status name.
class CallableFunctionsException : public std::runtime_error {
public:
    CallableFunctionsException(QString code, QString message);
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }

private:
    QString m_code;
    QString m_message;
};

} // namespace quintrel
