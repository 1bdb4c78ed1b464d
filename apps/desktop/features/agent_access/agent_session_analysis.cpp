#include "apps/desktop/features/agent_access/agent_session_analysis.h"

#include "quintrel_core/features/laps/domain/session_analysis_report.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

Json agentOptionalMs(const std::optional<qint64> &ms) { return ms ? Json(*ms) : Json(nullptr); }

Json agentOptionalText(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); }

bool agentIsTimed(const SessionLapSummary &lap) { return lap.type == SessionLapType::timed && lap.durationMs > 0; }

std::optional<double> agentMeanOf(const std::vector<qint64> &values)
{
    if (values.empty())
        return std::nullopt;
    double sum = 0;
    for (qint64 value : values)
        sum += double(value);
    return sum / double(values.size());
}

// Population standard deviation.
std::optional<double> agentSpreadOf(const std::vector<qint64> &values)
{
    if (values.size() < 2)
        return std::nullopt;
    const double mean = *agentMeanOf(values);
    double squares = 0;
    for (qint64 value : values)
        squares += (double(value) - mean) * (double(value) - mean);
    return std::sqrt(squares / double(values.size()));
}

Json agentWholeMs(const std::optional<double> &ms) { return ms ? Json(roundHalfAwayFromZero(*ms)) : Json(nullptr); }

} // namespace

Json agentRounded(std::optional<double> value, int places)
{
    if (!value || !std::isfinite(*value))
        return nullptr;
    const double scale = std::pow(10.0, places);
    return double(roundHalfAwayFromZero(*value * scale)) / scale;
}

Json agentLapsJson(const SessionAnalysisReport &report)
{
    std::optional<qint64> fastestMs;
    for (const LapAnalysisRow &row : report.rows) {
        if (agentIsTimed(row.lap) && (!fastestMs || row.lap.durationMs < *fastestMs))
            fastestMs = row.lap.durationMs;
    }
    // Above 1.07 x the fastest, in integers so that exactly 1.07 x stays clean.
    auto offPace = [&fastestMs](const SessionLapSummary &lap) {
        return fastestMs && agentIsTimed(lap) && lap.durationMs * 100 > *fastestMs * 107;
    };
    std::vector<qint64> cleanMs;
    for (const LapAnalysisRow &row : report.rows) {
        if (agentIsTimed(row.lap) && !offPace(row.lap))
            cleanMs.push_back(row.lap.durationMs);
    }

    const SessionAnalysisInsights &insights = report.insights;
    Json laps = Json::object();
    laps["best_lap"] = insights.bestLap ? Json(insights.bestLap->number) : Json(nullptr);
    laps["timed_lap_count"] = insights.timedLapCount;
    laps["average_lap_ms"] = agentOptionalMs(insights.averageLapMs);
    laps["consistency_ms"] = agentOptionalMs(insights.consistencyMs);
    laps["outlier_laps_excluded"] = insights.outlierCount;
    laps["clean_lap_count"] = cleanMs.size();
    laps["clean_average_ms"] = agentWholeMs(agentMeanOf(cleanMs));
    laps["clean_consistency_ms"] = agentWholeMs(agentSpreadOf(cleanMs));
    std::vector<LapAnalysisRow> rows = report.rows;
    std::stable_sort(rows.begin(), rows.end(),
        [](const LapAnalysisRow &a, const LapAnalysisRow &b) { return a.lap.startedAtMs < b.lap.startedAtMs; });
    Json list = Json::array();
    for (const LapAnalysisRow &row : rows) {
        Json entry = Json::object();
        entry["lap"] = row.lap.number;
        entry["type"] = enumName(row.lap.type).toStdString();
        entry["duration_ms"] = row.lap.durationMs;
        entry["delta_to_best_ms"] = agentOptionalMs(row.deltaToBestMs);
        entry["is_best"] = row.lap.isBest;
        entry["is_outlier"] = row.isOutlier;
        entry["off_pace"] = offPace(row.lap);
        entry["top_speed_kph"] = agentRounded(row.topSpeedKph, 1);
        entry["max_heart_rate_bpm"] = agentOptionalMs(row.maxHeartRateBpm);
        entry["has_gps_coverage"] = row.hasGpsCoverage;
        entry["sector_eligible"] = !row.lap.hasMissedSectors();
        list.push_back(std::move(entry));
    }
    laps["rows"] = std::move(list);
    return laps;
}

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
