#include "apps/desktop/app/run_marker.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtConcurrent/QtConcurrentRun>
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
    // The marker stands at once; a worker then writes it again through the disk's cache, so that
    // a lost power tells too, without the window's thread waiting for the disk. A torn marker
    // still tells, so the first write need not be atomic.
    const QByteArray bytes = toJsonBytes(marker);
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        AppLog::of("startup").warning(
            QStringLiteral("The run marker could not be written; the next start cannot tell how this run ended."),
            Json {{"path", m_path}, {"error", file.errorString()}});
        file.close();
        QFile::remove(m_path);
        return left;
    }
    file.close();
    m_written = true;
    m_durable = QtConcurrent::run([path = m_path, bytes] {
        try {
            writeFileAtomically(path, bytes);
        } catch (const FileWriteError &) {
            // The marker written above still stands.
        }
    });
    return left;
}

RunMarker::~RunMarker()
{
    m_durable.waitForFinished();
}

void RunMarker::end()
{
    if (!std::exchange(m_written, false))
        return;
    // A durable write still under way would put the marker back after its removal.
    m_durable.waitForFinished();
    if (!QFile::remove(m_path) && QFile::exists(m_path))
        AppLog::of("startup").warning(QStringLiteral("The run marker could not be removed."), Json {{"path", m_path}});
}

} // namespace quintrel
