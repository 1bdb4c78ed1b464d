#pragma once

// The "quintrel/runtime" channel between the application and its host program, in
// process: a method name and JSON arguments in, a JSON answer out.

#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <stdexcept>

namespace quintrel {

// The host answered with an error code, such as "storage-unavailable", and a message that
// may be empty. Callers decide on the code; the message is only for logs.
class PlatformChannelError : public std::runtime_error {
public:
    PlatformChannelError(QString code, const QString &message);
    QString code() const { return m_code; }
    QString message() const { return m_message; }

private:
    QString m_code;
    QString m_message;
};

// The host has no handler for the method.
class MissingChannelHandlerError : public std::runtime_error {
public:
    explicit MissingChannelHandlerError(const QString &method);
};

class RuntimeChannel {
public:
    virtual ~RuntimeChannel() = default;
    virtual QCoro::Task<Json> invoke(QString method, Json arguments) = 0;
};

// The host side on Linux. "storageInfo" answers {"totalBytes", "freeBytes"} of the file
// system that holds the application-data folder, or fails with "storage-unavailable" and an
// empty message, as the host program answers it.
class LocalRuntimeChannel final : public RuntimeChannel {
public:
    explicit LocalRuntimeChannel(QString appDataFolder);
    QCoro::Task<Json> invoke(QString method, Json arguments) override;

private:
    static Json storageInfo(const QString &appDataFolder);
    QString m_appDataFolder;
};

} // namespace quintrel
