/*
 * Finds the ffmpeg program to run, preferring an executable file in the application's directory
 * over a search of PATH, and logs a warning when both fail.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_setup.h"

#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

namespace quintrel {

std::optional<QString> locateFfmpegExecutable(const QString &applicationDirectory)
{
    // An empty directory would make QDir look in the current working directory, so that case goes
    // straight to PATH.
    if (!applicationDirectory.isEmpty()) {
        const QFileInfo beside(QDir(applicationDirectory).filePath(QStringLiteral("ffmpeg")));
        if (beside.isFile() && beside.isExecutable())
            return beside.absoluteFilePath();
    }
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (onPath.isEmpty()) {
        AppLog::of("desktop.export.ffmpeg")
            .warning(QStringLiteral("No bundled ffmpeg; video export is unavailable in this build."),
                     {{"expected", QDir(applicationDirectory).filePath(QStringLiteral("ffmpeg"))}});
        return std::nullopt;
    }
    return onPath;
}

} // namespace quintrel
