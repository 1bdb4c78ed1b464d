/*
 * Keeps the export queue as one JSON array on disk, written whole and deleted when the queue is
 * empty. Both loads run through read, whose strict flag decides whether damage is thrown to the
 * caller or logged and answered with the records that can still be used. In the lenient mode,
 * content that does not parse, is no array or holds entries that are no objects is first copied
 * aside, because the next save replaces or removes the file.
 */
#include "quintrel_core/features/video_export/data/file_video_export_queue_store.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace quintrel {

namespace {

AppLogger &queueFileLog()
{
    return AppLog::of("video_export_queue");
}

// A copy survives the save that replaces the damaged file, so nothing the user queued is lost
// without a trace.
void keepUnreadableQueueFile(const QString &path)
{
    // QFile::copy refuses to overwrite, so an earlier copy has to go first. Only the latest
    // damaged file is therefore kept.
    const QString kept = path + QLatin1String(FileVideoExportQueueStore::kBadSuffix);
    QFile::remove(kept);
    if (!QFile::copy(path, kept)) {
        queueFileLog().warning(QStringLiteral("Could not keep the unreadable export queue file aside"));
        return;
    }
    queueFileLog().warning(QStringLiteral("Kept the unreadable export queue file aside"),
                           {{"file", toStd(QFileInfo(kept).fileName())}});
}

} // namespace

FileVideoExportQueueStore::FileVideoExportQueueStore(std::function<QCoro::Task<QString>()> folder)
    : m_folder(std::move(folder))
{
}

// The folder is asked for on every call, and a failure to get it surfaces inside the caller's try
// block.
QCoro::Task<QString> FileVideoExportQueueStore::filePath()
{
    const QString folder = co_await m_folder();
    co_return folder + QLatin1Char('/') + QLatin1String(kFileName);
}

QCoro::Task<QList<Json>> FileVideoExportQueueStore::load()
{
    return read(false);
}

QCoro::Task<QList<Json>> FileVideoExportQueueStore::loadStrict()
{
    return read(true);
}

QCoro::Task<QList<Json>> FileVideoExportQueueStore::read(bool strict)
{
    QString path;
    bool unreadable = false;
    try {
        path = co_await filePath();
        QFile file(path);
        // A missing file is an empty queue in both modes, as save removes the file when no record
        // is left.
        if (!file.exists())
            co_return QList<Json>{};
        if (!file.open(QIODevice::ReadOnly))
            throw VideoExportQueueFileError("Persisted export queue file could not be read: "
                                            + file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        file.close();
        // Blank content holds nothing to rescue, so the lenient read returns an empty queue
        // without keeping a copy.
        if (bytes.trimmed().isEmpty()) {
            if (strict)
                throw VideoExportQueueFileError("Persisted export queue file must not be empty.");
            co_return QList<Json>{};
        }
        // Raised only around the parse, so the code after the handler can tell malformed JSON from
        // a folder or open failure, where there is no content to set aside.
        unreadable = true; // until it parses
        const Json root = parseJson(bytes);
        unreadable = false;
        if (!root.is_array()) {
            if (strict)
                throw VideoExportQueueFileError("Persisted export queue root must be a JSON list.");
            keepUnreadableQueueFile(path);
            co_return QList<Json>{};
        }
        QList<Json> records;
        bool skipped = false;
        // For an array of object, number, object, the lenient read returns two records and keeps a
        // copy; the strict read throws and names entry 1, as the index counts from zero.
        for (std::size_t i = 0; i < root.size(); ++i) {
            if (!root[i].is_object()) {
                if (strict)
                    throw VideoExportQueueFileError("Persisted export queue entry " + std::to_string(i)
                                                    + " must be a JSON object.");
                skipped = true;
                continue;
            }
            records.append(root[i]);
        }
        // Copied once after the loop, however many entries were skipped.
        if (skipped)
            keepUnreadableQueueFile(path);
        co_return records;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        queueFileLog().warning(QStringLiteral("Failed to load persisted export queue."),
                               {{"error_type", toStd(logbridge::failureTypeName(error))},
                                {"recovery", strict ? "fail_closed" : "start_empty"}});
        if (strict)
            throw;
    }
    // Reached only by the lenient read after an exception. The path is already set whenever the
    // flag is, since the file was opened through it.
    if (unreadable)
        keepUnreadableQueueFile(path);
    co_return QList<Json>{};
}

// Does nothing when there is no queue file, so an earlier kept copy is left alone.
QCoro::Task<> FileVideoExportQueueStore::keepUnreadableCopy()
{
    try {
        const QString path = co_await filePath();
        if (QFile::exists(path))
            keepUnreadableQueueFile(path);
    } catch (...) {
        queueFileLog().warning(QStringLiteral("Could not keep the unreadable export queue file aside"));
    }
}

QCoro::Task<> FileVideoExportQueueStore::save(QList<Json> records)
{
    try {
        const QString path = co_await filePath();
        // An empty queue is stored as no file at all, and a file that cannot be removed counts as
        // a failed save.
        if (records.isEmpty()) {
            if (QFile::exists(path) && !QFile::remove(path))
                throw FileWriteError(path, QStringLiteral("the file could not be removed"));
            co_return;
        }
        Json array = Json::array();
        for (const Json &record : records)
            array.push_back(record);
        // The folder may not exist before the first save, so it is created ahead of the write.
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFileAtomically(path, toJsonBytes(array));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        queueFileLog().warning(QStringLiteral("Failed to persist export queue"),
                               {{"error", toStd(logbridge::failureTypeName(error) + QStringLiteral(": ")
                                                + logbridge::failureText(error))}});
    }
}

} // namespace quintrel
