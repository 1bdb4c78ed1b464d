#pragma once

#include "quintrel_core/features/video_playback/domain/session_video_file_identity.h"

#include <memory>
#include <optional>

namespace quintrel {

// Maps positions in footage files to telemetry (session) time and back, in whole milliseconds.
class SessionVideoMappingPlan {
public:
    virtual ~SessionVideoMappingPlan() = default;
    // Throws SessionVideoStateError when the file is not one of the plan's.
    virtual qint64 telemetryFor(const SessionVideoFilePosition &position) const = 0;
    virtual SessionVideoFileTarget resolve(qint64 telemetryMs) const = 0;
    virtual bool covers(qint64 telemetryMs) const = 0;
    // None after the last chapter; throws SessionVideoStateError for a file outside the plan.
    virtual std::optional<qint64> nextChapterTelemetryAfter(const SessionVideoFilePosition &position) const = 0;
    virtual std::optional<qint64> firstCoveredAfter(qint64 telemetryMs) const = 0;
};

// The footage a stage or a tile plays; the key is opaque here.
struct SessionVideoSourcePlan {
    QString sourceKey;
    std::shared_ptr<const SessionVideoMappingPlan> mappingPlan;

    bool operator==(const SessionVideoSourcePlan &) const = default;
};

} // namespace quintrel
