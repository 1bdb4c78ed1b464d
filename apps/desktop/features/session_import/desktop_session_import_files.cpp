#include "apps/desktop/features/session_import/desktop_session_import_files.h"

#include "quintrel_core/features/session_import/data/session_import_file_source.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/native_file_panel_hang_guard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtWidgets/QFileDialog>

namespace quintrel {

QString desktopSessionImportFilter(const QString &label)
{
    // A session archive sent on as a .zip is read like an .rcz. Any other file can be picked
    // too: the import page then says why it was not read, where the panel would only grey it out.
    QStringList patterns;
    for (const char *extension : {"csv", "gpx", "vbo", "txt", "nmea", "rcz", "zip"})
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(extension));
    return label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(");;")
        + QCoreApplication::translate("QFileDialog", "All Files (*)");
}

QCoro::Task<std::optional<QList<PickedImportBytes>>> pickDesktopSessionImportFiles(QWidget *parent, QString filterLabel)
{
    QPointer<QWidget> owner(parent);
    const QString answers = qEnvironmentVariable(kAutomationLogFilesVariable);
    std::function<QCoro::Task<std::optional<QList<PickedImportBytes>>>()> panel =
        [owner, filterLabel, answers]() -> QCoro::Task<std::optional<QList<PickedImportBytes>>> {
        QStringList paths;
        if (!answers.isEmpty()) {
            QFile list(answers);
            if (list.open(QIODevice::ReadOnly))
                paths = QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
        } else {
            paths = QFileDialog::getOpenFileNames(owner, QString(), QString(), desktopSessionImportFilter(filterLabel));
        }
        std::optional<QList<PickedImportBytes>> picked = readPickedImportPaths(paths);
        if (picked)
            AppLog::of("session_import").info(QStringLiteral("Session logs picked for import."), Json{{"files", picked->size()}});
        co_return picked;
    };
    auto running = openNativeFilePanel<std::optional<QList<PickedImportBytes>>>(std::move(panel));
    co_return co_await running;
}

} // namespace quintrel
