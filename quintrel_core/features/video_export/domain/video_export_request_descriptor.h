#pragma once

#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace quintrel {

// The live request of an export before preparation. What the preparer needs beyond these fields
// travels in the payload, which only the preparer and the hydrator read.
struct VideoExportPrepareRequest {
    SessionVideoExportJobMetadata metadata;
    SessionVideoExportDestination destination = SessionVideoExportDestination::file;
    SessionVideoExportJobText jobText;
    std::optional<QString> sessionLocalKey;
    QStringList contributingSessionKeys; // a day-optimal export's sessions (local key, else id)
    bool hasMapOverlay = false;
    std::shared_ptr<const void> payload;
};

class VideoExportDescriptorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The serialisable description of a queued export, as each queue-file record carries it.
struct VideoExportRequestDescriptor {
    SessionVideoExportJobMetadata metadata;
    SessionVideoExportDestination destination = SessionVideoExportDestination::file;
    SessionVideoExportJobText jobText;
    bool hasMapOverlay = false;
    // Fields written by others are kept as they were read.
    Json extra = Json::object();

    Json toJson() const;
    // Throws VideoExportDescriptorError or SessionVideoExportMetadataError.
    static VideoExportRequestDescriptor fromJson(const Json &json);
    static VideoExportRequestDescriptor of(const VideoExportPrepareRequest &request);
    bool operator==(const VideoExportRequestDescriptor &) const = default;
};

// Both name the same session, target and lap; the scope keys decide only when both have one.
bool rendersSameTarget(const SessionVideoExportJobMetadata &existing, const SessionVideoExportJobMetadata &requested);

} // namespace quintrel
