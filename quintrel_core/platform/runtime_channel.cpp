#include "quintrel_core/platform/runtime_channel.h"

#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/statvfs.h>

#include <algorithm>

namespace quintrel {

PlatformChannelError::PlatformChannelError(QString code, const QString &message)
    : std::runtime_error((message.isEmpty() ? code : QStringLiteral("%1: %2").arg(code, message)).toStdString())
    , m_code(std::move(code))
    , m_message(message)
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
    if (method != QLatin1String("storageInfo"))
        throw MissingChannelHandlerError(method);
    // A stalled network mount must not hold the UI: the query runs on a worker.
    auto query = [folder = m_appDataFolder] { return storageInfo(folder); };
    auto querying = runOnWorker(std::move(query));
    co_return co_await std::move(querying);
}

Json LocalRuntimeChannel::storageInfo(const QString &appDataFolder)
{
    // The folder may not exist yet on a first run: its nearest existing parent lives on
    // the same file system.
    QString folder = QDir::cleanPath(QFileInfo(appDataFolder).absoluteFilePath());
    while (!folder.isEmpty() && !QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    struct statvfs figures { };
    if (appDataFolder.isEmpty() || ::statvfs(QFile::encodeName(folder).constData(), &figures) != 0)
        throw PlatformChannelError(QStringLiteral("storage-unavailable"), QString());
    const qint64 total = static_cast<qint64>(figures.f_blocks) * static_cast<qint64>(figures.f_frsize);
    const qint64 available = static_cast<qint64>(figures.f_bavail) * static_cast<qint64>(figures.f_frsize);
    if (total <= 0)
        throw PlatformChannelError(QStringLiteral("storage-unavailable"), QString());
    Json answer = Json::object();
    answer["totalBytes"] = total;
    // Space for the user, never more than the whole.
    answer["freeBytes"] = std::min(available, total);
    return answer;
}

} // namespace quintrel
