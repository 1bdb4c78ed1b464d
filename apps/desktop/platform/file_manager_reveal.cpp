/*
 * Asks the file manager over the session bus to select the file and, when there is no bus or the
 * call ends in an error (a timeout included), opens the parent folder, whose result becomes the
 * answer.
 */
#include "apps/desktop/platform/file_manager_reveal.h"

#include <QCoro/QCoroSignal>

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtGui/QDesktopServices>

#include <memory>

namespace quintrel {

namespace {

constexpr int kFileManagerCallTimeoutMs = 5000;

} // namespace

QCoro::Task<bool> revealInFileManager(QString filePath)
{
    const QFileInfo file(filePath);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString()} << QString();
        auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, kFileManagerCallTimeoutMs));
        // A call that has already ended goes straight on to its result.
        if (!watcher->isFinished())
            co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
        if (!watcher->isError())
            co_return true;
    }
    // absolutePath() drops the file name: the folder opens, with nothing selected.
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
}

} // namespace quintrel
