#include "apps/desktop/features/agent_access/agent_session_analysis.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/iso_time.h"

#include <algorithm>

namespace quintrel {

namespace {

Json agentOptionalMs(const std::optional<qint64> &ms) { return ms ? Json(*ms) : Json(nullptr); }

Json agentOptionalText(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); }

} // namespace

QString agentSessionDay(const SessionRecordingSummary &summary)
{
    const QDateTime start = summary.startedAtUtc();
    const QDateTime local = summary.recordedUtcOffsetMinutes
        ? start.toUTC().addSecs(qint64(*summary.recordedUtcOffsetMinutes) * 60)
        : start.toLocalTime();
    return local.date().toString(QStringLiteral("yyyy-MM-dd"));
}

Json agentSessionListEntry(const SessionRecordingSummary &summary)
{
    const QDateTime start = summary.startedAtUtc();
    const qint64 timedLaps = std::count_if(
        summary.laps.begin(), summary.laps.end(), [](const SessionLapSummary &lap) { return lap.type == SessionLapType::timed; });
    Json entry = Json::object();
    entry["session_id"] = summary.storageKey().toStdString();
    entry["started_at"] = isoUtcTextFromUs(start.toMSecsSinceEpoch() * 1000).toStdString();
    entry["day"] = agentSessionDay(summary).toStdString();
    entry["duration_s"] = start.msecsTo(summary.stoppedAtUtc()) / 1000;
    entry["track"] = summary.trackName.toStdString();
    entry["layout"] = agentOptionalText(summary.layoutName);
    entry["car"] = summary.carName.toStdString();
    entry["vehicle_type"] = enumName(summary.vehicleType).toStdString();
    entry["weather"] = summary.weatherCondition.toLower().toStdString();
    entry["timed_laps"] = timedLaps;
    entry["best_lap_ms"] = agentOptionalMs(summary.bestLapMs());
    entry["best_eligible_lap_ms"] = agentOptionalMs(summary.bestEligibleLapMs());
    entry["imported_from"] = agentOptionalText(summary.importSource);
    entry["telemetry_on_this_computer"] = !summary.hasUndownloadedCloudTelemetry();
    return entry;
}

} // namespace quintrel
