#pragma once

// What the folder import service's files share: its logger, progress reports, null-or-value
// log fields and a removal that takes a missing file as done.

#include "quintrel_core/features/media_import/domain/video_import_progress.h"
#include "quintrel_core/features/session_video/domain/camera_video_import_service.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QFile>
#include <QtCore/QString>

#include <cerrno>
#include <optional>
#include <unistd.h>

namespace quintrel {

inline AppLogger &folderImportLog() { return AppLog::of(QStringLiteral("folder_video_import")); }

inline void reportImportProgress(const VideoImportProgressSink &onProgress, VideoImportStage stage, int fileIndex = 0,
    int fileCount = 0, qint64 bytesDone = 0, std::optional<qint64> totalBytes = std::nullopt)
{
    if (!onProgress)
        return;
    VideoImportProgress progress;
    progress.stage = stage;
    progress.fileIndex = fileIndex;
    progress.fileCount = fileCount;
    progress.bytesDone = bytesDone;
    progress.totalBytes = totalBytes;
    onProgress(progress);
}

template <typename T>
Json jsonOr(const std::optional<T> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// 0 when the file is gone afterwards, else the errno of the failed removal.
inline int unlinkIfThere(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT ? 0 : errno;
}

} // namespace quintrel
