#include "quintrel_core/platform/runtime_channel.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStorageInfo>

namespace quintrel {

PlatformChannelError::PlatformChannelError(QString code, const QString &message)
    : std::runtime_error(QStringLiteral("%1: %2").arg(code, message).toStdString())
    , m_code(std::move(code))
{
}

MissingChannelHandlerError::MissingChannelHandlerError(const QString &method)
    : std::runtime_error(QStringLiteral("No handler for the channel method %1").arg(method).toStdString())
{
}

LocalRuntimeChannel::LocalRuntimeChannel(QString appDataFolder)
    : m_appDataFolder(std::move(appDataFolder))
{
}

QCoro::Task<Json> LocalRuntimeChannel::invoke(QString method, Json arguments)
{
    if (method == QLatin1String("storageInfo"))
        co_return storageInfo();
    throw MissingChannelHandlerError(method);
}

Json LocalRuntimeChannel::storageInfo() const
{
    // The folder may not exist yet on a first run: its nearest existing parent lives on
    // the same file system.
    QString folder = QDir::cleanPath(QFileInfo(m_appDataFolder).absoluteFilePath());
    while (!folder.isEmpty() && !QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    const QStorageInfo storage(folder);
    if (m_appDataFolder.isEmpty() || !storage.isValid() || !storage.isReady())
        throw PlatformChannelError(QStringLiteral("storage-unavailable"),
                                   QStringLiteral("No storage figures for the application-data folder"));
    Json answer = Json::object();
    answer["totalBytes"] = storage.bytesTotal();
    answer["freeBytes"] = storage.bytesAvailable();
    return answer;
}

} // namespace quintrel
