#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

#include <cmath>
#include <limits>

namespace quintrel {

namespace {

// The whole part of a number, null staying null; anything else present is a type error.
std::optional<qint64> exportMetadataWholeNumber(const Json &map, const char *key)
{
    const Json *value = jsonField(map, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_unsigned()) {
        const auto raw = value->get<quint64>();
        if (raw > quint64(std::numeric_limits<qint64>::max()))
            throw SessionVideoExportMetadataError(std::string(key) + " is out of range");
        return qint64(raw);
    }
    if (value->is_number_float()) {
        const double real = std::trunc(value->get<double>());
        if (!std::isfinite(real) || std::abs(real) > 9.0e18)
            throw SessionVideoExportMetadataError(std::string(key) + " is out of range");
        return qint64(real);
    }
    throw SessionVideoExportMetadataError(std::string(key) + " is not a number");
}

std::optional<QString> exportMetadataText(const Json &map, const char *key)
{
    const Json *value = jsonField(map, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw SessionVideoExportMetadataError(std::string(key) + " is not text");
    return QString::fromStdString(value->get<std::string>());
}

} // namespace

bool isTerminal(SessionVideoExportJobState state)
{
    return state >= SessionVideoExportJobState::completed;
}

QString sessionVideoExportJobStateName(SessionVideoExportJobState state)
{
    switch (state) {
    case SessionVideoExportJobState::queued: return QStringLiteral("queued");
    case SessionVideoExportJobState::running: return QStringLiteral("running");
    case SessionVideoExportJobState::paused: return QStringLiteral("paused");
    case SessionVideoExportJobState::completed: return QStringLiteral("completed");
    case SessionVideoExportJobState::failed: return QStringLiteral("failed");
    case SessionVideoExportJobState::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

QString sessionVideoExportTargetTypeName(SessionVideoExportTargetType type)
{
    switch (type) {
    case SessionVideoExportTargetType::wholeVideo: return QStringLiteral("wholeVideo");
    case SessionVideoExportTargetType::lap: return QStringLiteral("lap");
    case SessionVideoExportTargetType::optimalLap: return QStringLiteral("optimalLap");
    }
    return {};
}

QString sessionVideoExportFailureReasonName(SessionVideoExportFailureReason reason)
{
    switch (reason) {
    case SessionVideoExportFailureReason::sourceVideoMissing: return QStringLiteral("sourceVideoMissing");
    case SessionVideoExportFailureReason::lapVideoUnavailable: return QStringLiteral("lapVideoUnavailable");
    case SessionVideoExportFailureReason::storageFull: return QStringLiteral("storageFull");
    case SessionVideoExportFailureReason::exportFailed: return QStringLiteral("exportFailed");
    }
    return {};
}

SessionVideoExportFailure::SessionVideoExportFailure(SessionVideoExportFailureReason reason)
    : std::runtime_error(("SessionVideoExportFailure: " + sessionVideoExportFailureReasonName(reason)).toStdString()),
      m_reason(reason)
{
}

Json SessionVideoExportJobMetadata::toPlatformMap() const
{
    Json map = Json::object();
    map["sessionId"] = sessionId;
    map["sessionTrackName"] = sessionTrackName;
    // QDateTime holds whole milliseconds, so the floor of the microseconds is its own value
    map["sessionStartedAtMillis"] = sessionStartedAt ? Json(sessionStartedAt->toMSecsSinceEpoch()) : Json(nullptr);
    map["targetType"] = sessionVideoExportTargetTypeName(targetType);
    map["lapNumber"] = lapNumber ? Json(*lapNumber) : Json(nullptr);
    if (sourceAssignmentKey)
        map["sourceAssignmentKey"] = *sourceAssignmentKey;
    return map;
}

SessionVideoExportJobMetadata SessionVideoExportJobMetadata::fromPlatformMap(const Json &map)
{
    if (!map.is_object())
        throw SessionVideoExportMetadataError("export metadata is not a map");
    SessionVideoExportJobMetadata metadata;
    metadata.sessionId = exportMetadataText(map, "sessionId").value_or(QString());
    metadata.sessionTrackName = exportMetadataText(map, "sessionTrackName").value_or(QString());
    if (const std::optional<qint64> millis = exportMetadataWholeNumber(map, "sessionStartedAtMillis")) {
        // QDateTime's own range is far wider than any real start; refuse what it cannot hold
        constexpr qint64 kLimit = 8'640'000'000'000'000LL;
        if (*millis > kLimit || *millis < -kLimit)
            throw SessionVideoExportMetadataError("sessionStartedAtMillis is out of range");
        metadata.sessionStartedAt = QDateTime::fromMSecsSinceEpoch(*millis, Qt::UTC);
    }
    const std::optional<QString> target = exportMetadataText(map, "targetType");
    if (target == QStringLiteral("lap"))
        metadata.targetType = SessionVideoExportTargetType::lap;
    else if (target == QStringLiteral("optimalLap"))
        metadata.targetType = SessionVideoExportTargetType::optimalLap;
    if (const std::optional<qint64> lap = exportMetadataWholeNumber(map, "lapNumber")) {
        if (*lap > std::numeric_limits<int>::max() || *lap < std::numeric_limits<int>::min())
            throw SessionVideoExportMetadataError("lapNumber is out of range");
        metadata.lapNumber = int(*lap);
    }
    metadata.sourceAssignmentKey = exportMetadataText(map, "sourceAssignmentKey");
    return metadata;
}

Json SessionVideoExportJobText::toPlatformMap() const
{
    Json map = Json::object();
    map["title"] = title;
    map["subtitle"] = subtitle;
    map["queuedSubtitle"] = queuedSubtitle;
    map["renderingSubtitle"] = renderingSubtitle;
    map["savingToPhotosSubtitle"] = savingToPhotosSubtitle;
    map["completedSubtitle"] = completedSubtitle;
    map["failedSubtitle"] = failedSubtitle;
    map["cancelledSubtitle"] = cancelledSubtitle;
    map["cancelActionLabel"] = cancelActionLabel;
    map["pausedSubtitle"] = pausedSubtitle;
    return map;
}

} // namespace quintrel
