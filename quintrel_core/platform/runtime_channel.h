#pragma once

// The "quintrel/runtime" channel between the application and its host program, in
// process: a method name and JSON arguments in, a JSON answer out.

#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <stdexcept>

namespace quintrel {

// The host answered with an error code, such as "storage-unavailable".
class PlatformChannelError : public std::runtime_error {
public:
    PlatformChannelError(QString code, const QString &message);
    QString code() const { return m_code; }

private:
    QString m_code;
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
// system that holds the application-data folder, or fails with "storage-unavailable".
class LocalRuntimeChannel final : public RuntimeChannel {
public:
    explicit LocalRuntimeChannel(QString appDataFolder);
    QCoro::Task<Json> invoke(QString method, Json arguments) override;

private:
    Json storageInfo() const;
    QString m_appDataFolder;
};

} // namespace quintrel
