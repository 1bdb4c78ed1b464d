#pragma once

#include "quintrel_core/features/video_export/domain/video_export_request_descriptor.h"

#include <optional>

namespace quintrel {

struct VideoExportQueueEntry {
    QString id;
    VideoExportRequestDescriptor descriptor;
    std::optional<VideoExportPrepareRequest> request;
    VideoExportQueuePhase phase = VideoExportQueuePhase::queued;
    std::optional<SessionVideoExportProgress> progress;
    std::optional<QString> nativeJobId;
    std::optional<SessionVideoExport> exported;
    std::optional<QString> errorMessage;
    std::optional<QString> errorCode;

    // Replaces the fields given; none can be cleared this way.
    struct Changes {
        std::optional<VideoExportQueuePhase> phase;
        std::optional<SessionVideoExportProgress> progress;
        std::optional<QString> nativeJobId;
        std::optional<SessionVideoExport> exported;
        std::optional<QString> errorMessage;
        std::optional<QString> errorCode;
    };
    VideoExportQueueEntry copyWith(Changes changes) const;
};

// One record of the queue file.
struct VideoExportQueueRecord {
    QString id;
    VideoExportQueuePhase phase = VideoExportQueuePhase::queued; // queued, generatingMap or encoding
    std::optional<QString> nativeJobId;
    VideoExportRequestDescriptor descriptor;

    Json toJson() const;
    // Throws VideoExportDescriptorError (or the metadata's error) for a record that does not decode.
    static VideoExportQueueRecord fromJson(const Json &json);
};

} // namespace quintrel
