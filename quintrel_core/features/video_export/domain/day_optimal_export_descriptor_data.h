#pragma once

#include "quintrel_core/features/video_export/domain/video_export_descriptor_json.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One section run of a day-optimal plan as the queue file keeps it; an unknown session key or
// contributing session is the empty text.
struct DayOptimalExportDescriptorSegment {
    QString sessionKey;
    QString sessionId;
    qint64 lapNumber = 0;
    qint64 telemetryStartMs = 0;
    qint64 telemetryEndMs = 0;
    qint64 outputStartMs = 0;
    qint64 firstSectionIndex = 0;
    qint64 lastSectionIndex = 0;

    Json toJson() const;
    // Throws VideoExportDescriptorError for a value of the wrong type.
    static DayOptimalExportDescriptorSegment fromJson(const Json &json);
    bool operator==(const DayOptimalExportDescriptorSegment &) const = default;
};

// What a restart needs to plan a day-optimal export again.
struct DayOptimalExportDescriptorData {
    qint64 lapTimeMs = 0;
    QList<DayOptimalExportDescriptorSegment> segments; // in output order
    std::optional<QString> dayBestLapSessionKey;
    std::optional<qint64> dayBestLapNumber;
    std::optional<qint64> dayBestLapDurationMs;

    Json toJson() const;
    // Throws VideoExportDescriptorError for a value of the wrong type.
    static DayOptimalExportDescriptorData fromJson(const Json &json);
    bool operator==(const DayOptimalExportDescriptorData &) const = default;
};

} // namespace quintrel
