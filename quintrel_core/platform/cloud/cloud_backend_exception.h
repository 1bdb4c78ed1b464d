#pragma once

#include "quintrel_core/platform/json.h"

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

// A failed call of a backend callable function; code is the backend's status name and
// details its "details" member, passed on unchanged.
class CallableFunctionsException : public std::runtime_error {
public:
    CallableFunctionsException(QString code, QString message, std::optional<Json> details = std::nullopt);
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const std::optional<Json> &details() const { return m_details; }

private:
    QString m_code;
    QString m_message;
    std::optional<Json> m_details;
};

} // namespace quintrel
