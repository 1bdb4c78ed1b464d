#pragma once

#include <QtCore/QList>
#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

enum class SessionVideoExportTargetType { wholeVideo, lap, optimalLap };

struct SessionVideoExportTargetSegment {
    qint64 telemetryStartMs = 0;
    qint64 telemetryEndMs = 0;
    bool operator==(const SessionVideoExportTargetSegment &) const = default;
};

// What an export covers: the whole video, one lap, or an optimal lap stitched from segments.
struct SessionVideoExportTarget {
    SessionVideoExportTargetType type = SessionVideoExportTargetType::wholeVideo;
    std::optional<int> lapNumber;
    std::optional<qint64> lapStartedAtMs;
    std::optional<qint64> lapEndedAtMs;
    std::optional<qint64> lapDurationMs;
    QList<SessionVideoExportTargetSegment> segments;
    bool operator==(const SessionVideoExportTarget &) const = default;
};

} // namespace quintrel
