#pragma once

#include "quintrel_core/features/video_export/domain/session_video_export_job_request.h"
#include "quintrel_core/features/video_export/domain/video_export_request_descriptor.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// The queue file: raw records in file order, each decoded by the coordinator on its own.
class VideoExportQueueStore {
public:
    virtual ~VideoExportQueueStore() = default;
    // Lenient: a missing or unreadable file gives no record.
    virtual QCoro::Task<QList<Json>> load() = 0;
    // Strict: a read failure throws.
    virtual QCoro::Task<QList<Json>> loadStrict() = 0;
    // No record removes the file.
    virtual QCoro::Task<> save(QList<Json> records) = 0;
    // Keeps a copy of the file as it is, before a save drops the records that could not be read.
    virtual QCoro::Task<> keepUnreadableCopy() { co_return; }
};

// Rebuilds a live request from a persisted descriptor; none when it cannot.
class VideoExportRequestHydrator {
public:
    virtual ~VideoExportRequestHydrator() = default;
    virtual QCoro::Task<std::optional<VideoExportPrepareRequest>> hydrate(VideoExportRequestDescriptor descriptor) = 0;
};

// Stopped by its cancellation test, or by the chase-map pre-render's own cancel.
class VideoExportPreparationCancelled : public std::runtime_error {
public:
    VideoExportPreparationCancelled() : std::runtime_error("The export was cancelled during preparation") {}
};

// Builds the `SessionVideoExportSpec`: overlay timeline, chase-map pre-render and the frozen sound.
class VideoExportPreparer {
public:
    virtual ~VideoExportPreparer() = default;
    virtual QCoro::Task<std::shared_ptr<const SessionVideoExportSpec>>
    prepare(VideoExportPrepareRequest request, std::function<bool()> isCancelled,
            std::function<void(const SessionVideoExportProgress &)> onProgress) = 0;
};

// The pre-rendered chase frames: kept for the sessions the provider names.
class VideoExportChaseFrameStore {
public:
    virtual ~VideoExportChaseFrameStore() = default;
    virtual void setActiveSessionProvider(std::function<QSet<QString>()> provider) = 0;
    virtual QCoro::Task<> releaseIdle() = 0;
};

} // namespace quintrel
