/*
 * Asks for video files for a session and hands the picked list to the import queue. The question
 * is a function inside the panel struct, so a file dialog or a text file of paths can answer it,
 * and addDesktopVideoFiles treats both alike. Control runs from that function through the
 * native-panel guard to the queue, and an empty answer ends it before the queue is touched.
 */
#include "apps/desktop/features/media_import/desktop_video_file_panel.h"

#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "quintrel_core/features/session_video/domain/session_video_file.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/native_file_panel_hang_guard.h"
#include "quintrel_core/platform/shared_future.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QPointer>
#include <QtWidgets/QFileDialog>

#include <memory>

namespace quintrel {

namespace {

QStringList automationAnswer(const QString &listFile)
{
    QFile file(listFile);
    // An unreadable list gives an empty answer, which addDesktopVideoFiles takes as a cancelled
    // panel.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Returns once the file is there, woken by its folder's change events. The change signal is
// private to Qt, so it is heard through a connection rather than awaited as a signal.
QCoro::Task<> releasedBy(QString releaseFile)
{
    QFileSystemWatcher folder({QFileInfo(releaseFile).absolutePath()});
    // The folder also changes for other files, so each wake tests again for the release file.
    // Every pass needs a new promise, since the last one is already set and would not wait.
    while (!QFile::exists(releaseFile)) {
        auto changed = std::make_shared<SharedPromise<>>();
        const QMetaObject::Connection heard = QObject::connect(
            &folder, &QFileSystemWatcher::directoryChanged, &folder, [changed] { changed->setValue(); });
        co_await changed->future();
        QObject::disconnect(heard);
    }
}

// Values, not a lambda's captures: the lambda may go while the answer waits.
QCoro::Task<QStringList> automationAnswerOnRelease(QString answers, QString release)
{
    if (!release.isEmpty())
        co_await releasedBy(release);
    co_return automationAnswer(answers);
}

} // namespace

QString desktopVideoFileFilter(const QString &label)
{
    QStringList patterns;
    // Both cases are listed for file dialogs whose patterns are case-sensitive: mp4 gives "*.mp4
    // *.MP4".
    for (const QString &extension : supportedSessionVideoFileExtensions())
        patterns.append(QStringLiteral("*.") + extension + QStringLiteral(" *.") + extension.toUpper());
    return label + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

DesktopVideoFilePanel DesktopVideoFilePanel::system(QWidget *parent)
{
    DesktopVideoFilePanel panel;
    if (const QString answers = qEnvironmentVariable(kAutomationVideoFilesVariable); !answers.isEmpty()) {
        // Both variables are read when the panel is made; the text file itself is read only once
        // the panel is asked and released.
        panel.pickVideoFiles = [answers, release = qEnvironmentVariable(kAutomationVideoFilesReleaseVariable)](QString, QString) {
            return automationAnswerOnRelease(answers, release);
        };
        return panel;
    }
    // The window may be gone by the time the panel is asked; the guarded pointer is then null and
    // the dialog opens without a parent.
    QPointer<QWidget> owner(parent);
    panel.pickVideoFiles = [owner](QString title, QString filterLabel) -> QCoro::Task<QStringList> {
        co_return QFileDialog::getOpenFileNames(owner, title, QString(), desktopVideoFileFilter(filterLabel));
    };
    return panel;
}

QCoro::Task<bool> addDesktopVideoFiles(DesktopSessionImport &queue, DesktopVideoFilePanel panel, QString title,
    QString filterLabel, SessionRecordingSummary session, DesktopImportedFootageHandOn onImported)
{
    auto pick = panel.pickVideoFiles;
    std::function<QCoro::Task<QStringList>()> open = [pick, title, filterLabel] { return pick(title, filterLabel); };
    auto opening = openNativeFilePanel<QStringList>(std::move(open));
    const QStringList files = co_await std::move(opening);
    if (files.isEmpty())
        co_return false;
    AppLog::of("desktop.import").info(QStringLiteral("Video files picked for a session."),
        Json {{"sessionId", session.id}, {"files", files.size()}});
    SharedFuture<bool> done = queue.importPickedFiles(files, session, std::move(onImported));
    co_return co_await done;
}

} // namespace quintrel
