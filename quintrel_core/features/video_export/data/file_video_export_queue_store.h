#pragma once

#include "quintrel_core/features/video_export/domain/video_export_queue_ports.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <stdexcept>

namespace quintrel {

// The queue file is damaged in a way the strict read must not pass over.
class VideoExportQueueFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// video_export_queue.json in a folder handed over asynchronously: a JSON array of record objects,
// replaced whole through a uniquely named sibling and removed when no record is left.
class FileVideoExportQueueStore final : public VideoExportQueueStore {
public:
    static constexpr const char *kFileName = "video_export_queue.json";
    // Where an unreadable queue file is kept before a save replaces it.
    static constexpr const char *kBadSuffix = ".bad";

    explicit FileVideoExportQueueStore(std::function<QCoro::Task<QString>()> folder);

    QCoro::Task<QList<Json>> load() override;
    // Throws VideoExportQueueFileError (or the read's own error) for a file that is not a queue.
    QCoro::Task<QList<Json>> loadStrict() override;
    // Never throws: a failed save is logged and leaves the previous file in place.
    QCoro::Task<> save(QList<Json> records) override;
    // As "<file>.bad"; never throws.
    QCoro::Task<> keepUnreadableCopy() override;

private:
    QCoro::Task<QString> filePath();
    QCoro::Task<QList<Json>> read(bool strict);

    std::function<QCoro::Task<QString>()> m_folder;
};

} // namespace quintrel
