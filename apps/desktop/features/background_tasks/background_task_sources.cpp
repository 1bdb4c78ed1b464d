/*
 * Maps the import enums to the names kept in history records and back, and answers small questions
 * about exports, import progress and import jobs that the task model relies on.
 */
#include "apps/desktop/features/background_tasks/background_task_sources.h"


#include <algorithm>
#include <array>

namespace quintrel {

namespace {

// Indexed by the value of BackgroundImportError, so the order here must match the enum: diskFull
// is 5 and finds the sixth name. A new error needs its name at the same position.
constexpr std::array<const char *, 7> kBackgroundImportErrorNames = {"folderUnavailable", "cameraNotFound",
    "cameraDisconnected", "linkedFootageNotFound", "pickedFileUnavailable", "diskFull", "unexpected"};

} // namespace

bool BackgroundExportJob::isFinished() const
{
    return state == BackgroundExportState::completed || state == BackgroundExportState::failed
        || state == BackgroundExportState::cancelled;
}

std::optional<QString> BackgroundExportJob::sessionId() const
{
    auto id = jsonString(metadata, "sessionId");
    if (!id || id->isEmpty())
        return std::nullopt;
    return id;
}

QString backgroundImportKindName(BackgroundImportKind kind)
{
    switch (kind) {
    case BackgroundImportKind::session:
        return QStringLiteral("session");
    case BackgroundImportKind::day:
        return QStringLiteral("day");
    case BackgroundImportKind::pickedFiles:
        return QStringLiteral("pickedFiles");
    case BackgroundImportKind::offlineCopy:
        break;
    }
    return QStringLiteral("offlineCopy");
}

QString backgroundImportErrorName(BackgroundImportError error)
{
    return QString::fromLatin1(kBackgroundImportErrorNames[static_cast<std::size_t>(error)]);
}

std::optional<BackgroundImportError> backgroundImportErrorFromName(const QString &name)
{
    for (std::size_t i = 0; i < kBackgroundImportErrorNames.size(); ++i)
        if (name == QLatin1String(kBackgroundImportErrorNames[i]))
            return static_cast<BackgroundImportError>(i);
    return std::nullopt;
}

std::optional<double> BackgroundImportProgress::fraction() const
{
    if (!totalBytes || *totalBytes <= 0)
        return std::nullopt;
    // 50 of 200 bytes gives 0.25, and 250 of 200 gives 1.0.
    return std::clamp(static_cast<double>(bytesDone) / static_cast<double>(*totalBytes), 0.0, 1.0);
}

// A single session id that is not in the list falls back to the first session too. The pointer
// leads into sessions, so it is valid only while this activity lives unchanged.
const SessionRecordingSummary *BackgroundImportActivity::mainSession() const
{
    if (singleSessionId) {
        for (const auto &s : sessions)
            if (s.id == *singleSessionId)
                return &s;
    }
    return sessions.empty() ? nullptr : &sessions.front();
}

QCoro::Task<bool> DesktopFileRevealer::reveal(QString path)
{
    co_return co_await m_reveal(path);
}

} // namespace quintrel
