#include "apps/desktop/app/run_marker.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <utility>

namespace quintrel {

RunMarker::RunMarker(QString supportFolder)
    : m_path(QDir(supportFolder).filePath(QLatin1String(kFileName)))
{
}

std::optional<RunMarker::LeftBehind> RunMarker::begin(const Clock &clock, QString version, QString buildId, qint64 pid)
{
    std::optional<LeftBehind> left;
    QFile previous(m_path);
    if (previous.exists()) {
        // A marker torn or emptied by the end it tells of still tells it.
        left.emplace();
        if (previous.open(QIODevice::ReadOnly)) {
            if (const auto read = tryParseJson(previous.read(4096)); read && read->is_object()) {
                left->startedAt = jsonString(*read, "startedAt").value_or(QString());
                left->version = jsonString(*read, "version").value_or(QString());
                left->buildId = jsonString(*read, "buildId").value_or(QString());
                if (const Json *id = jsonField(*read, "pid"); id && id->is_number_integer())
                    left->pid = id->get<qint64>();
            }
        }
    }
    const Json marker {{"startedAt", isoUtcTextFromUs(clock.nowUtcUs())}, {"version", version}, {"buildId", buildId},
        {"pid", pid}};
    try {
        writeFileAtomically(m_path, toJsonBytes(marker));
        m_written = true;
    } catch (const FileWriteError &error) {
        AppLog::of("startup").warning(
            QStringLiteral("The run marker could not be written; the next start cannot tell how this run ended."),
            Json {{"path", m_path}, {"error", QString::fromUtf8(error.what())}});
    }
    return left;
}

void RunMarker::end()
{
    if (!std::exchange(m_written, false))
        return;
    if (!QFile::remove(m_path) && QFile::exists(m_path))
        AppLog::of("startup").warning(QStringLiteral("The run marker could not be removed."), Json {{"path", m_path}});
}

} // namespace quintrel
