/*
 * Turns recorded sessions into JSON: list entries, a digest of a whole session, lap traces and
 * comparisons of two traces. agentPlaybackDataOf joins the loaded streams with the session's
 * summary; agentSessionDigest and agentLapTraces take sample tables from the result, run the
 * domain analyzers and let smaller functions write one block each. Comparison works on finished
 * JSON: corner metrics or sectors give the sections, and agentCompareLapTraces times both laps
 * over them. Missing measurements generally become null, not zero, and nothing is remembered
 * between calls.
 */
#include "apps/desktop/features/agent_access/agent_session_analysis.h"

#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/coaching/domain/coaching_lap_trace.h"
#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/coaching/domain/session_corner_analyzer.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/laps/domain/session_analysis_report.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/features/laps/domain/session_sector_analysis.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

namespace quintrel {

namespace {

// A missing value becomes null, so a reader can tell it from a measured zero.
Json agentOptionalMs(const std::optional<qint64> &ms) { return ms ? Json(*ms) : Json(nullptr); }

Json agentOptionalText(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); }

// The duration test keeps a timed lap of length 0 from becoming the fastest, which would put the
// other timed laps off pace.
bool agentIsTimed(const SessionLapSummary &lap) { return lap.type == SessionLapType::timed && lap.durationMs > 0; }

// Sums as double, so the mean keeps its fraction; the callers round it when writing.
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
    // A single lap has no spread, so the answer is none instead of a perfect 0. For 100000 and
    // 102000 the mean is 101000 and the result 1000.
    if (values.size() < 2)
        return std::nullopt;
    const double mean = *agentMeanOf(values);
    double squares = 0;
    for (qint64 value : values)
        squares += (double(value) - mean) * (double(value) - mean);
    return std::sqrt(squares / double(values.size()));
}

// Whole units as an integer; null for a missing, infinite or NaN value.
Json agentWhole(const std::optional<double> &value)
{
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    return value && std::isfinite(*value) ? Json(roundHalfAwayFromZero(*value)) : Json(nullptr);
}

Json agentWholeMs(const std::optional<std::chrono::microseconds> &time)
{
    // Divides as double so that rounding, not truncation, decides: 83456500 microseconds are
    // 83456.5 ms and become 83457.
    return time ? agentWhole(double(time->count()) / 1000.0) : Json(nullptr);
}

} // namespace

// Scales, rounds and scales back: 12.345 with one place becomes 123.45, then 123, then 12.3. None,
// infinite and NaN give null, as JSON has no number for them.
Json agentRounded(std::optional<double> value, int places)
{
    if (!value || !std::isfinite(*value))
        return nullptr;
    const double scale = std::pow(10.0, places);
    return double(roundHalfAwayFromZero(*value * scale)) / scale;
}

// Needs two passes before writing: the first finds the fastest timed lap, the second collects the
// laps close enough to it. The clean figures and the off_pace marks share one rule, so they agree
// with each other.
Json agentLapsJson(const SessionAnalysisReport &report)
{
    std::optional<qint64> fastestMs;
    for (const LapAnalysisRow &row : report.rows) {
        if (agentIsTimed(row.lap) && (!fastestMs || row.lap.durationMs < *fastestMs))
            fastestMs = row.lap.durationMs;
    }
    // Above 1.07 x the fastest, in integers so that exactly 1.07 x stays clean.
    auto offPace = [&fastestMs](const SessionLapSummary &lap) {
        // With a fastest lap of 100000 ms, 107000 compares as 10700000 against 10700000 and stays
        // clean, while 107001 is off pace. An untimed lap is never marked.
        return fastestMs && agentIsTimed(lap) && lap.durationMs * 100 > *fastestMs * 107;
    };
    // The fastest lap passes its own test, so this is empty only when the session has no timed
    // lap; the clean average is then null.
    std::vector<qint64> cleanMs;
    for (const LapAnalysisRow &row : report.rows) {
        if (agentIsTimed(row.lap) && !offPace(row.lap))
            cleanMs.push_back(row.lap.durationMs);
    }

    const SessionAnalysisInsights &insights = report.insights;
    Json laps = Json::object();
    laps["best_lap"] = insights.bestLap ? Json(insights.bestLap->number) : Json(nullptr);
    laps["timed_lap_count"] = insights.timedLapCount;
    // These figures come from the report, with its own choice of outliers. The clean ones below
    // use the 1.07 rule instead, so is_outlier and off_pace can differ for the same lap.
    laps["average_lap_ms"] = agentOptionalMs(insights.averageLapMs);
    laps["consistency_ms"] = agentOptionalMs(insights.consistencyMs);
    laps["outlier_laps_excluded"] = insights.outlierCount;
    laps["clean_lap_count"] = cleanMs.size();
    laps["clean_average_ms"] = agentWhole(agentMeanOf(cleanMs));
    laps["clean_consistency_ms"] = agentWhole(agentSpreadOf(cleanMs));
    // Sorted in a copy, since the report is const. The stable sort keeps the report's order for
    // laps with the same start time.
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

Json agentSectorsJson(const SessionOptimalLapAnalysis &analysis, std::optional<double> bestLapLengthMetres)
{
    Json sectors = Json::object();
    // Without an analysis the block holds just the flag and the reason, so a reader must check
    // available before looking for sectors.
    if (!analysis.isAvailable) {
        sectors["available"] = false;
        sectors["reason"] = analysis.unavailableReason
            ? Json(optimalLapUnavailableReasonName(*analysis.unavailableReason).toStdString())
            : Json(nullptr);
        return sectors;
    }
    // Only starts are stored; a sector ends where the next one starts. With cuts for sector 2 at
    // 1200 m and sector 3 at 2600 m on a 4000 m lap, the sectors are 0 to 1200, 1200 to 2600 and
    // 2600 to 4000.
    std::map<int, double> startMetres {{1, 0.0}};
    for (const OptimalLapSectorCut &cut : analysis.sectorCuts)
        startMetres[cut.sectionNumber] = cut.distanceMetres;
    auto startOf = [&startMetres](int sector) -> std::optional<double> {
        const auto found = startMetres.find(sector);
        return found == startMetres.end() ? std::nullopt : std::optional<double>(found->second);
    };

    sectors["available"] = true;
    sectors["sectors_are_estimated"] = analysis.sectorsAreEstimated;
    sectors["sector_count"] = analysis.sectionCount();
    sectors["usable_lap_count"] = analysis.usableLapCount;
    sectors["best_lap"] = analysis.bestLapNumber ? Json(*analysis.bestLapNumber) : Json(nullptr);
    // Written as the plain count, unlike the durations around it, which are converted from
    // microseconds by agentWholeMs.
    sectors["best_lap_ms"] = analysis.bestLapDuration ? Json(qint64(analysis.bestLapDuration->count())) : Json(nullptr);
    sectors["optimal_lap_ms"] = agentWholeMs(analysis.optimalLapDuration);
    sectors["potential_gain_s"] = agentRounded(analysis.potentialGainSeconds, 3);
    Json list = Json::array();
    for (const OptimalLapSectionResult &result : analysis.sections) {
        const std::optional<double> end = startOf(result.sectionNumber + 1);
        // A fastest time without a lap of its own is credited to the best lap. If there is no
        // fastest time either, the field stays null.
        std::optional<int> fastestOnLap = result.fastestOnLap;
        if (!fastestOnLap && result.fastestTime)
            fastestOnLap = analysis.bestLapNumber;
        Json entry = Json::object();
        entry["sector"] = result.sectionNumber;
        entry["start_m"] = agentWhole(startOf(result.sectionNumber));
        // The last sector has no following start, so the length of the best lap closes it; when
        // that is unknown too, the end is null.
        entry["end_m"] = agentWhole(end ? end : bestLapLengthMetres);
        entry["best_lap_time_ms"] = agentWholeMs(result.bestLapTime);
        entry["fastest_time_ms"] = agentWholeMs(result.fastestTime);
        entry["fastest_on_lap"] = fastestOnLap ? Json(*fastestOnLap) : Json(nullptr);
        entry["gain_s"] = agentRounded(result.gainSeconds, 3);
        list.push_back(std::move(entry));
    }
    sectors["sectors"] = std::move(list);
    Json laps = Json::array();
    for (const auto &[lap, times] : analysis.sectionTimesByLap) {
        Json entry = Json::object();
        entry["lap"] = lap;
        Json offPace = Json::array();
        for (std::size_t i = 0; i < times.size(); ++i) {
            // Formatted into a buffer: g++ 12 warns of an impossible overflow in "s" + to_string(...).
            char key[32];
            std::snprintf(key, sizeof key, "s%zu_ms", i + 1);
            entry[key] = agentWholeMs(times[i]);
            // A lap may carry more times than there are sections; the index check leaves such
            // extra times without a fastest to compare with.
            const std::optional<std::chrono::microseconds> fastest
                = i < analysis.sections.size() ? analysis.sections[i].fastestTime : std::nullopt;
            // Above 1.1 x the fastest, in integers so that exactly 1.1 x is not off pace.
            if (times[i] && fastest && times[i]->count() * 10 > fastest->count() * 11)
                offPace.push_back(i + 1);
        }
        entry["off_pace_sectors"] = std::move(offPace);
        laps.push_back(std::move(entry));
    }
    sectors["laps"] = std::move(laps);
    return sectors;
}

namespace {

constexpr double kStandardGravity = 9.80665;
// Limits the size of an answer: agentLapTraceJson widens the step when a request would need more
// evenly spaced points than this.
constexpr int kMaxTracePoints = 1500;

Json agentSeconds(const std::optional<std::chrono::microseconds> &time)
{
    return time ? agentRounded(double(time->count()) / 1e6, 3) : Json(nullptr);
}

// A gap on either side gives none, so a value is not invented from one neighbour.
std::optional<double> agentInterpolated(const std::optional<double> &lower, const std::optional<double> &upper, double f)
{
    if (!lower || !upper)
        return std::nullopt;
    return *lower + (*upper - *lower) * f;
}

// Converts from metres per second squared. With magnitude set the sign is dropped, so left and
// right read alike.
std::optional<double> agentGs(const std::optional<double> &acceleration, bool magnitude)
{
    if (!acceleration)
        return std::nullopt;
    return (magnitude ? std::abs(*acceleration) : *acceleration) / kStandardGravity;
}

// Tells a channel that was recorded at least once from one that is null throughout.
bool agentHasValue(const Json &values)
{
    return std::any_of(values.begin(), values.end(), [](const Json &value) { return !value.is_null(); });
}

} // namespace

// The common answer for a lap that is not timed, has no trace or has too few samples, so that one
// such lap does not fail the whole request.
Json agentUnavailableLapJson(int lap) { return Json {{"lap", lap}, {"unavailable", true}}; }

// Resamples one lap at even distances. The points lie on the axis of the aligned lap, or on the
// lap's own axis without one, and are scaled to this lap before its samples are read. The result
// is a set of parallel arrays in which index i is the same point everywhere.
Json agentLapTraceJson(const CoachingLapTrace &trace, const LapTraceRequest &request, const CoachingLapTrace *align,
    bool throttleIsEstimated)
{
    const std::vector<CoachingTraceSample> &samples = trace.samples;
    // Interpolation needs a pair of samples, and the loop below relies on index 1 being present.
    if (samples.size() < 2)
        return agentUnavailableLapJson(trace.lapNumber);
    const double own = samples.back().distanceMetres;
    const double axis = align && !align->samples.empty() ? align->samples.back().distanceMetres : own;
    // Two laps of the same track rarely measure the same length. With 5000 m here and 5010 m on
    // the aligned lap, the point at 2505 m is read at 2500 m here, so both laps end at the same
    // point. An axis of length 0 leaves distances unscaled.
    const double scale = axis > 0 ? own / axis : 1.0;
    const double from = std::max(0.0, request.fromMetres.value_or(0.0));
    // The request is cut to the axis: a missing end means the whole lap, and an end beyond the lap
    // stops at its last sample.
    const double to = std::min(request.toMetres.value_or(axis), axis);
    const double span = std::max(0.0, to - from);
    // A 3000 m span asked for in 1 m steps would give 3001 points; dividing by 1499 widens the
    // step to about 2.001 m. The step actually used is reported as step_m.
    const double step = std::max(request.stepMetres, span / double(kMaxTracePoints - 1));

    std::vector<double> points;
    // A start beyond the end of the lap gives no points, so the arrays stay empty.
    if (from <= axis) {
        const auto count = static_cast<std::size_t>(std::floor(span / step)) + 1;
        for (std::size_t i = 0; i < count; ++i)
            points.push_back(from + double(i) * step);
        // Adds the exact end when the last step falls short of it: 0 to 25 in steps of 10 gives 0,
        // 10, 20 and 25.
        if (points.back() < to)
            points.push_back(to);
    }

    Json distance = Json::array(), times = Json::array(), deltas = Json::array(), speed = Json::array(),
         throttle = Json::array(), brake = Json::array(), gear = Json::array(), rpm = Json::array(),
         longG = Json::array(), latG = Json::array();
    // Points come in ascending order, so the cursor only moves forward and the samples are walked
    // once. It starts at 1 and stops at the last sample, so a valid pair lies around it
    // throughout.
    std::size_t cursor = 1;
    for (const double x : points) {
        const double onLap = x * scale;
        while (cursor + 1 < samples.size() && samples[cursor].distanceMetres < onLap)
            ++cursor;
        const CoachingTraceSample &lower = samples[cursor - 1];
        const CoachingTraceSample &upper = samples[cursor];
        // Stays 0 when both samples share a distance, which takes the lower one and avoids
        // dividing by zero.
        double f = 0;
        if (upper.distanceMetres > lower.distanceMetres) {
            f = (onLap - lower.distanceMetres) / (upper.distanceMetres - lower.distanceMetres);
            // Clamping keeps a point before the first or after the last sample at that sample's
            // value instead of extrapolating.
            f = std::isnan(f) ? 1.0 : std::clamp(f, 0.0, 1.0);
        }
        // Gear and rpm are taken from the nearer sample, not interpolated: halfway between gears 2
        // and 4 the answer must not be 3. Exactly in the middle, the upper sample is used.
        const CoachingTraceSample &nearest = f >= 0.5 ? upper : lower;
        const std::optional<std::chrono::microseconds> elapsed = elapsedAtDistanceInTrace(samples, onLap);
        distance.push_back(agentRounded(x, 1));
        times.push_back(agentSeconds(elapsed));
        if (align) {
            // The aligned lap is read at the unscaled distance because the axis is its own. A
            // positive difference means this lap is behind at that point.
            const std::optional<std::chrono::microseconds> alignElapsed = elapsedAtDistanceInTrace(align->samples, x);
            deltas.push_back(elapsed && alignElapsed ? agentSeconds(*elapsed - *alignElapsed) : Json(nullptr));
        }
        speed.push_back(agentRounded(agentInterpolated(lower.speedKph, upper.speedKph, f), 1));
        throttle.push_back(agentRounded(agentInterpolated(lower.throttlePercent, upper.throttlePercent, f), 1));
        brake.push_back(agentRounded(agentInterpolated(lower.brakePercent, upper.brakePercent, f), 1));
        gear.push_back(nearest.gear ? Json(*nearest.gear) : Json(nullptr));
        rpm.push_back(nearest.rpm ? Json(*nearest.rpm) : Json(nullptr));
        longG.push_back(agentRounded(agentInterpolated(agentGs(lower.accelerationXMetresPerSecondSquared, false),
                                         agentGs(upper.accelerationXMetresPerSecondSquared, false), f),
            3));
        // The sign is dropped before interpolating: between -0.5 g and 0.5 g the middle reads 0.5,
        // whereas interpolating first would give 0.
        latG.push_back(agentRounded(agentInterpolated(agentGs(lower.accelerationYMetresPerSecondSquared, true),
                                        agentGs(upper.accelerationYMetresPerSecondSquared, true), f),
            3));
    }

    // One estimated sample is enough to label the whole brake channel as estimated.
    const bool brakeIsEstimated
        = std::any_of(samples.begin(), samples.end(), [](const CoachingTraceSample &s) { return s.brakeIsEstimated; });
    Json lap = Json::object();
    lap["lap"] = trace.lapNumber;
    lap["duration_ms"] = qint64(trace.lapDuration.count());
    lap["length_m"] = agentWhole(own);
    lap["step_m"] = agentRounded(step, 2);
    lap["usable_for_metrics"] = trace.quality.isUsableForMetrics();
    lap["distance_m"] = std::move(distance);
    lap["t_s"] = std::move(times);
    if (align)
        lap["delta_s"] = std::move(deltas);
    // Pairs the name used in a request with the key written to the answer. Throttle and brake
    // change their key when estimated, so a reader cannot take an estimate for a measurement.
    const std::pair<const char *, std::pair<std::string, Json *>> channels[] = {
        {"speed", {"speed_kph", &speed}},
        {"throttle", {throttleIsEstimated ? "est_throttle_pct" : "throttle_pct", &throttle}},
        {"brake", {brakeIsEstimated ? "est_brake_pct" : "brake_pct", &brake}},
        {"gear", {"gear", &gear}},
        {"rpm", {"rpm", &rpm}},
        {"long_g", {"long_g", &longG}},
        {"lat_g", {"lat_g", &latG}},
    };
    for (const auto &[channel, output] : channels) {
        // A channel that was asked for but has no value at all is left out, not sent as a row of
        // nulls. Distance and time are written regardless of the request.
        if (request.channels.count(channel) && agentHasValue(*output.second))
            lap[output.first] = std::move(*output.second);
    }
    return lap;
}

// The last distance written, already rounded to 0.1 m, so for a partial request it is the end of
// the requested range. An unavailable lap or an empty trace gives 0.
double agentTraceEndMetres(const Json &lapTrace)
{
    const Json *distances = lapTrace.contains("distance_m") ? &lapTrace["distance_m"] : nullptr;
    return distances && !distances->empty() && distances->back().is_number() ? distances->back().get<double>() : 0.0;
}

// Cuts the lap into consecutive sections for a comparison, preferring corners, then sectors, then
// the lap as one piece. The cursor marks how far the lap is covered, and each section starts
// there, so sections neither overlap nor leave gaps. Corner windows of 100 to 200 and 180 to 260
// on a 300 m lap give straight 0 to 100, corner 100 to 200, corner 200 to 260 and straight 260 to
// 300.
std::vector<ComparisonSection> agentComparisonSections(const Json &cornerMetrics, const Json &sectors, double lapEndMetres)
{
    std::vector<ComparisonSection> sections;
    double cursor = 0;
    const bool hasCorners = cornerMetrics.contains("corners") && !cornerMetrics["corners"].empty();
    if (hasCorners) {
        // Copied because the metrics are const and the cursor needs the windows in track order.
        std::vector<Json> corners(cornerMetrics["corners"].begin(), cornerMetrics["corners"].end());
        std::stable_sort(corners.begin(), corners.end(), [](const Json &a, const Json &b) {
            return a["window_start_m"].get<double>() < b["window_start_m"].get<double>();
        });
        for (const Json &corner : corners) {
            const double start = corner["window_start_m"].get<double>();
            const double end = std::min(corner["window_end_m"].get<double>(), lapEndMetres);
            if (cursor < start) {
                sections.push_back({cursor, QStringLiteral("straight"), start});
                cursor = start;
            }
            // A window that lies wholly inside the part already covered adds no section.
            if (end > cursor) {
                QString label = QStringLiteral("corner %1").arg(corner["corner"].get<int>());
                if (corner.contains("corner_name"))
                    label += QStringLiteral(" (%1)").arg(QString::fromStdString(corner["corner_name"].get<std::string>()));
                sections.push_back({cursor, label, end});
                cursor = end;
            }
        }
    } else if (sectors.contains("sectors")) {
        for (const Json &sector : sectors["sectors"]) {
            // A sector with an unknown end is passed over; its stretch joins the next section,
            // because the cursor does not move.
            if (!sector.contains("end_m") || !sector["end_m"].is_number())
                continue;
            const double bound = std::min(sector["end_m"].get<double>(), lapEndMetres);
            if (bound > cursor) {
                sections.push_back({cursor, QStringLiteral("sector %1").arg(sector["sector"].get<int>()), bound});
                cursor = bound;
            }
        }
    }
    // Closes the remaining distance. With no section so far it is the whole lap, and a lap end of
    // 0 gives an empty list.
    if (lapEndMetres > cursor)
        sections.push_back({cursor, sections.empty() ? QStringLiteral("lap") : QStringLiteral("straight"), lapEndMetres});
    return sections;
}

namespace {

// The lap's time at a distance, interpolated between its points (and extrapolated before the first).
std::optional<double> agentSecondsAt(const Json &lapTrace, double distanceMetres)
{
    const Json &distances = lapTrace["distance_m"];
    const Json &times = lapTrace["t_s"];
    auto timeAt = [&times](std::size_t i) {
        return times[i].is_number() ? std::optional<double>(times[i].get<double>()) : std::nullopt;
    };
    // Looks for the first pair whose upper end reaches the distance. With points at 0, 10 and 20 m
    // and times 0, 0.2 and 0.5 s, 15 m gives 0.2 + 0.3 x 5 / 10 = 0.35 s.
    for (std::size_t j = 1; j < distances.size(); ++j) {
        const double upper = distances[j].get<double>();
        if (upper < distanceMetres)
            continue;
        const double lower = distances[j - 1].get<double>();
        const std::optional<double> t0 = timeAt(j - 1);
        const std::optional<double> t1 = timeAt(j);
        if (!t0 || !t1)
            return std::nullopt;
        // Two points at one distance have no slope, so the earlier time is used.
        if (upper <= lower)
            return t0;
        return *t0 + (*t1 - *t0) * (distanceMetres - lower) / (upper - lower);
    }
    // Past the last point the last time holds; an empty trace has none.
    return times.empty() ? std::nullopt : timeAt(times.size() - 1);
}

Json agentSectionMs(const Json &lapTrace, double from, double to)
{
    // Both ends must have a time. The traces hold seconds, so the difference is turned into whole
    // milliseconds here.
    const std::optional<double> start = agentSecondsAt(lapTrace, from);
    const std::optional<double> end = agentSecondsAt(lapTrace, to);
    return start && end ? agentWhole((*end - *start) * 1000.0) : Json(nullptr);
}

} // namespace

// Deltas are the other lap minus this one, so a positive value means the other lap was slower.
// Both arguments must be full traces with duration_ms, distance_m and t_s; the object written for
// an unavailable lap has none of them.
Json agentCompareLapTraces(const Json &lap, const Json &otherLap, const std::vector<ComparisonSection> &sections)
{
    const double end = agentTraceEndMetres(lap);
    // Sections are measured on the first lap and stretched to the other: ends at 4000 m and 4020 m
    // turn a border at 2000 m into 2010 m. Traces aligned to the same axis and range end alike,
    // and the scale is 1.
    const double scale = end > 0 ? agentTraceEndMetres(otherLap) / end : 1.0;
    Json comparison = Json::object();
    // Taken from the lap durations, not from the sections, so it covers the whole lap even when
    // the traces cover a part of it.
    comparison["total_delta_ms"] = otherLap["duration_ms"].get<qint64>() - lap["duration_ms"].get<qint64>();
    Json list = Json::array();
    for (const ComparisonSection &section : sections) {
        const Json time = agentSectionMs(lap, section.from, section.to);
        const Json other = agentSectionMs(otherLap, section.from * scale, section.to * scale);
        Json entry = Json::object();
        entry["section"] = section.label.toStdString();
        entry["from_m"] = agentWhole(section.from);
        entry["to_m"] = agentWhole(section.to);
        entry["time_ms"] = time;
        entry["other_time_ms"] = other;
        // The difference of the rounded times shown beside it, so the three numbers of an entry
        // always add up.
        entry["delta_ms"] = time.is_null() || other.is_null() ? Json(nullptr)
                                                               : Json(other.get<qint64>() - time.get<qint64>());
        list.push_back(std::move(entry));
    }
    comparison["sections"] = std::move(list);
    return comparison;
}

namespace {

// "SessionCornerPhase.exit" -> "exit"
std::string agentMemberName(const QString &qualified) { return qualified.section(u'.', -1).toStdString(); }

// An unnamed corner gets no name field at all; agentComparisonSections tests for the field before
// extending its label.
void agentNameCorner(Json &entry, const std::map<int, QString> &names, int corner)
{
    const auto name = names.find(corner);
    if (name != names.end())
        entry["corner_name"] = name->second.toStdString();
}

Json agentNoCornersJson(const SessionCornerAnalysis &analysis)
{
    Json block = Json::object();
    block["available"] = false;
    // The reason is the bare member name of the limit, or null when the analysis states none.
    block["reason"] = analysis.limit ? Json(agentMemberName(toString(*analysis.limit))) : Json(nullptr);
    return block;
}

} // namespace

Json agentCornersJson(const SessionCornerAnalysis &analysis)
{
    // Also guards the reading of the corner model below, which is dereferenced without another
    // check.
    if (!analysis.hasCornerData())
        return agentNoCornersJson(analysis);
    Json block = Json::object();
    block["available"] = true;
    block["usable_lap_count"] = analysis.usableLapCount;
    block["measured_from_lap"] = analysis.measuredFromLap ? Json(*analysis.measuredFromLap) : Json(nullptr);
    Json corners = Json::array();
    for (const ModelCorner &corner : analysis.model->corners) {
        Json entry = Json::object();
        entry["corner"] = corner.index;
        agentNameCorner(entry, analysis.cornerNames, corner.index);
        entry["direction"] = cornerDirectionName(corner.direction).toStdString();
        entry["entry_distance_m"] = agentWhole(corner.entryDistance);
        entry["apex_distance_m"] = agentWhole(corner.apexDistance);
        entry["exit_distance_m"] = agentWhole(corner.exitDistance);
        entry["typical_apex_speed_kph"] = agentRounded(corner.apexSpeedKph, 1);
        corners.push_back(std::move(entry));
    }
    block["corners"] = std::move(corners);
    Json opportunities = Json::array();
    for (const SessionCornerOpportunity &opportunity : analysis.opportunities) {
        const double gain = opportunity.estimatedGainSeconds;
        const std::optional<qint64> straightMs = opportunity.delta.followingStraightDeltaMs;
        Json entry = Json::object();
        entry["corner"] = opportunity.cornerIndex;
        agentNameCorner(entry, analysis.cornerNames, opportunity.cornerIndex);
        entry["phase"] = agentMemberName(toString(opportunity.phase));
        entry["estimated_gain_s"] = agentRounded(gain, 3);
        entry["following_straight_delta_ms"] = agentOptionalMs(straightMs);
        entry["following_straight_m"] = agentWhole(opportunity.delta.followingStraightMetres);
        // A gain of 0.2 s followed by a straight delta of -60 ms leaves 0.14 s net. It counts as
        // given back because 0.06 s is at least a quarter of the gain, 0.05 s; with -40 ms it
        // would not.
        entry["net_gain_s"] = straightMs ? agentRounded(double(*straightMs) / 1000.0 + gain, 3) : Json(nullptr);
        entry["gain_given_back"] = straightMs ? Json(-double(*straightMs) / 1000.0 >= 0.25 * gain) : Json(nullptr);
        entry["reference_lap"] = opportunity.referenceLap;
        entry["laps_lost_on"] = opportunity.lapsLostOn;
        entry["min_speed_delta_kph"] = agentRounded(opportunity.delta.minSpeedDeltaKph, 1);
        entry["exit_speed_delta_kph"] = agentRounded(opportunity.delta.exitSpeedDeltaKph, 1);
        entry["brake_start_delta_m"] = agentRounded(opportunity.delta.brakeStartDeltaMetres, 1);
        entry["apex_gear"] = opportunity.delta.apexGear ? Json(*opportunity.delta.apexGear) : Json(nullptr);
        entry["reference_apex_gear"]
            = opportunity.delta.referenceApexGear ? Json(*opportunity.delta.referenceApexGear) : Json(nullptr);
        opportunities.push_back(std::move(entry));
    }
    block["opportunities"] = std::move(opportunities);
    return block;
}

// Uses the offset recorded with the session where there is one, so the day is that of the place of
// recording and does not change with the computer's time zone. A start at 23:30 UTC with an offset
// of 60 minutes falls on the next day.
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
    const qint64 timedLaps = std::count_if(summary.laps.begin(), summary.laps.end(), agentIsTimed);
    Json entry = Json::object();
    entry["session_id"] = summary.storageKey().toStdString();
    // The formatter takes microseconds, hence the factor of 1000 on Qt's milliseconds.
    entry["started_at"] = isoUtcTextFromUs(start.toMSecsSinceEpoch() * 1000).toStdString();
    entry["day"] = agentSessionDay(summary).toStdString();
    // Whole seconds by integer division: 90999 ms are reported as 90.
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

Json agentChannelsJson(const SessionPlaybackData &playback)
{
    const SessionChannels &channels = playback.channels();
    Json block = Json::object();
    block["has_gps"] = !playback.gpsSamples().empty();
    block["has_obd"] = !playback.obdSamples().empty();
    block["has_heart_rate"] = !playback.heartRateSamples().empty();
    block["throttle_is_estimated"] = channels.throttleIsEstimated();
    // Asked in the opposite sense from throttle and gear, hence the negation.
    block["brake_is_estimated"] = !channels.brakeIsMeasured();
    block["gear_is_estimated"] = channels.gearIsSynthetic();
    block["gear_still_calibrating"] = playback.isSyntheticGearCalibrating();
    return block;
}

namespace {

Json agentCornerPassJson(const CoachingLapTrace &trace, const ModelCorner &corner, const CornerAnalysisWindow &window,
    const CornerLapMetrics &metrics)
{
    Json pass = Json::object();
    pass["lap"] = trace.lapNumber;
    pass["time_ms"] = agentWholeMs(cornerWindowElapsed(trace, window.start, window.end));
    // The brake start is counted back from the corner's entry: an entry at 400 m and a value of 60
    // give 340 m along the lap. The apex offset below is added instead, so an apex at 450 m with
    // an offset of 5 lies at 455 m.
    pass["brake_point_m"]
        = metrics.brakeStart ? agentWhole(corner.entryDistance - *metrics.brakeStart) : Json(nullptr);
    pass["brake_is_estimated"] = metrics.brakeIsEstimated;
    pass["peak_brake_g"] = agentRounded(metrics.brakePeakG, 2);
    pass["apex_speed_kph"] = agentRounded(metrics.minSpeed, 1);
    pass["apex_at_m"] = metrics.apexOffset ? agentWhole(corner.apexDistance + *metrics.apexOffset) : Json(nullptr);
    pass["exit_speed_kph"] = agentRounded(metrics.exitSpeed, 1);
    pass["data_quality"] = agentRounded(metrics.dataQuality, 2);
    return pass;
}

} // namespace

// Goes through the corners and, for each, through the usable laps, so a reader can compare laps
// within one corner. The windows written here are the ones agentComparisonSections later cuts a
// lap by.
Json agentCornerMetricsJson(
    const SessionCornerAnalysis &analysis, const RecordedCoachingLapTraces &traces, VehicleType vehicleType)
{
    if (!analysis.hasCornerData())
        return agentNoCornersJson(analysis);
    // Holds pointers into the traces passed in, which stay in place for the whole call. Filtering
    // once keeps the quality test out of the corner loop.
    std::vector<const CoachingLapTrace *> usable;
    for (const CoachingLapTrace &trace : traces.traces) {
        if (trace.quality.isUsableForMetrics())
            usable.push_back(&trace);
    }
    const SessionCornerAnalyzer analyzer(vehicleType);
    Json corners = Json::array();
    for (const ModelCornerWindow &windowed : cornerAnalysisWindows(analysis.model->corners)) {
        const ModelCorner &corner = windowed.corner;
        Json entry = Json::object();
        entry["corner"] = corner.index;
        agentNameCorner(entry, analysis.cornerNames, corner.index);
        entry["direction"] = cornerDirectionName(corner.direction).toStdString();
        entry["window_start_m"] = agentWhole(windowed.window.start);
        entry["window_end_m"] = agentWhole(windowed.window.end);
        Json passes = Json::array();
        for (const CoachingLapTrace *trace : usable) {
            const std::optional<CornerLapMetrics> metrics
                = analyzer.cornerMetrics(*trace, corner, windowed.window.start, windowed.window.end);
            // A lap without metrics for this corner is left out of its list, so the lists may
            // differ in length; match passes by their lap field, not by position.
            if (metrics)
                passes.push_back(agentCornerPassJson(*trace, corner, windowed.window, *metrics));
        }
        entry["laps"] = std::move(passes);
        corners.push_back(std::move(entry));
    }
    return Json {{"available", true}, {"corners", std::move(corners)}};
}

std::shared_ptr<const SessionPlaybackData> agentPlaybackDataOf(
    const LoadedSessionStreams &streams, const SessionRecordingSummary &summary)
{
    SessionPlaybackRecordingOptions options;
    options.obdLogSurface = QStringLiteral("agent_access");
    return SessionPlaybackData::fromRecording(
        streams.canBusChannels, streams.gpsSamples, streams.heartRateSamples, streams.obdSamples, summary, options);
}

namespace {

HeartRateSampleTablePtr agentHeartRateTableOf(const HeartRateSampleList &rows)
{
    // No rows give a null table, which the digest passes on as absent heart-rate data.
    if (rows.empty())
        return nullptr;
    // Rows already backed by a table share it without a copy; only loose rows are put into a new
    // one.
    if (rows.table())
        return std::static_pointer_cast<const HeartRateSampleTable>(rows.sourceTable());
    HeartRateSampleTableBuilder builder(rows.size());
    for (const auto &row : rows)
        builder.add(row);
    return builder.build();
}

// The distance of the lap's last traced sample; none without the lap or its trace.
std::optional<double> agentLengthOfLap(const RecordedCoachingLapTraces &traces, const std::optional<int> &lap)
{
    if (!lap)
        return std::nullopt;
    for (const CoachingLapTrace &trace : traces.traces) {
        if (trace.lapNumber == *lap && !trace.samples.empty())
            return trace.samples.back().distanceMetres;
    }
    return std::nullopt;
}

} // namespace

// Everything is derived from one playback object, so the blocks describe the same recording. The
// sector analysis also yields the corner analysis and the lap traces, which is why three of the
// blocks below read from its result.
Json agentSessionDigest(
    const SessionPlaybackData &playback, const SessionRecordingSummary &summary, const AgentTrackKnowledge &track)
{
    const GpsSampleTablePtr gps = sharedGpsSampleTableOf(playback.gpsSamples());
    const ObdSampleTablePtr vehicle = sharedObdSampleTableOf(playback.obdSamples());
    const HeartRateSampleTablePtr heartRate = agentHeartRateTableOf(playback.heartRateSamples());
    const std::vector<SessionLapSummary> laps(summary.laps.begin(), summary.laps.end());
    // An empty GPS table is passed as null here, while the sector analysis below receives the
    // table itself.
    const SessionAnalysisReport report
        = SessionAnalysisReport::build(laps, gps->length() > 0 ? gps.get() : nullptr, vehicle.get(), heartRate.get());
    // Points into the track argument and is used only during this call; null means that the track,
    // or its corner reference, is missing.
    const TrackCornerReference *reference
        = track.track && track.track->cornerReference ? &*track.track->cornerReference : nullptr;
    const SessionSectorAnalysis sectors = analyzeSessionSectors(playback.coastProfile(), reference,
        track.curatedSplitLines, *gps, laps, vehicle.get(), playback.vehicleType(),
        track.track ? track.track->namedCorners : std::vector<TrackNamedCorner> {});
    Json digest = Json::object();
    digest["laps"] = agentLapsJson(report);
    digest["channels"] = agentChannelsJson(playback);
    // The best lap's traced length serves as the end of its last sector.
    digest["sectors"] = agentSectorsJson(sectors.optimalLap, agentLengthOfLap(sectors.traces, sectors.optimalLap.bestLapNumber));
    digest["corners"] = agentCornersJson(sectors.cornerAnalysis);
    digest["corner_metrics"] = agentCornerMetricsJson(sectors.cornerAnalysis, sectors.traces, playback.vehicleType());
    return digest;
}

// The returned function owns its summary and track, so it can be called after the caller's objects
// are gone, and more than once. The playback data made for a call lives until the digest is
// finished, which returns its JSON by value.
std::function<Json(const LoadedSessionStreams &)> agentSessionDigestOver(
    SessionRecordingSummary summary, AgentTrackKnowledge track)
{
    return [summary = std::move(summary), track = std::move(track)](const LoadedSessionStreams &streams) {
        return agentSessionDigest(*agentPlaybackDataOf(streams, summary), summary, track);
    };
}

namespace {

// The lap-trace "units" texts, in answer order.
Json agentLapTraceUnits()
{
    // Lists measured and estimated names alike, whichever a lap uses, so the text stays the same
    // for each answer.
    Json units = Json::object();
    units["distance_m"] = "metres along this lap, or the align_to_lap lap if set";
    units["t_s"] = "seconds since this lap started";
    units["delta_s"] = "seconds behind the align_to_lap lap at this point";
    units["speed_kph"] = "km/h";
    units["throttle_pct"] = "percent of driver demand, measured";
    units["est_throttle_pct"] = "percent of driver demand, estimated";
    units["brake_pct"] = "percent of the brake channel, measured";
    units["est_brake_pct"] = "percent, estimated from GPS deceleration, not a pedal reading";
    units["rpm"] = "rev/min";
    units["long_g"] = "g, negative under braking";
    units["lat_g"] = "g, magnitude only";
    return units;
}

} // namespace

// Builds the traces of the session once, then answers the requested laps in the order asked,
// repeats included. A lap that cannot be shown keeps its place as an unavailable entry.
Json agentLapTraces(const SessionPlaybackData &playback, const SessionRecordingSummary &summary, const LapTraceRequest &request)
{
    const GpsSampleTablePtr gps = sharedGpsSampleTableOf(playback.gpsSamples());
    const ObdSampleTablePtr vehicle = sharedObdSampleTableOf(playback.obdSamples());
    CoachingTraceBuildOptions options;
    options.vehicleType = playback.vehicleType();
    // The inverse of the gear_still_calibrating flag that the answer reports, so both come from
    // the same state.
    options.gearProfileCalibrated = !playback.isSyntheticGearCalibrating();
    options.minimumTimedLaps = 1;
    const RecordedCoachingLapTraces traces
        = RecordedCoachingLapTraceBuilder().build(playback.coastProfile(), *gps, summary.laps, vehicle.get(), options);
    std::map<int, const CoachingLapTrace *> byLap;
    // These pointers refer to the traces above, which must not change while the map is in use. If
    // a lap number occurs twice, emplace keeps the first trace.
    for (const CoachingLapTrace &trace : traces.traces)
        byLap.emplace(trace.lapNumber, &trace);
    std::set<int> timed;
    for (const SessionLapSummary &lap : summary.laps) {
        if (agentIsTimed(lap))
            timed.insert(lap.number);
    }
    auto traceOf = [&byLap](int lap) -> const CoachingLapTrace * {
        const auto found = byLap.find(lap);
        return found == byLap.end() ? nullptr : found->second;
    };
    // The lap to align to needs a trace but, unlike the requested laps, is not checked for being
    // timed.
    const CoachingLapTrace *align = request.alignToLap ? traceOf(*request.alignToLap) : nullptr;
    const Json channels = agentChannelsJson(playback);
    const bool throttleIsEstimated = channels["throttle_is_estimated"].get<bool>();

    Json answer = Json::object();
    answer["units"] = agentLapTraceUnits();
    answer["channels"] = channels;
    // Present whenever alignment was asked for. Null says that the lap had no trace: distances are
    // then each lap's own, and delta_s is missing.
    if (request.alignToLap)
        answer["aligned_to_lap"] = align ? Json(*request.alignToLap) : Json(nullptr);
    Json laps = Json::array();
    for (const int lap : request.laps) {
        // Both conditions must hold: the lap is timed in the summary and a trace was built for it.
        const CoachingLapTrace *trace = timed.count(lap) ? traceOf(lap) : nullptr;
        laps.push_back(trace ? agentLapTraceJson(*trace, request, align, throttleIsEstimated) : agentUnavailableLapJson(lap));
    }
    answer["laps"] = std::move(laps);
    return answer;
}

// Like agentSessionDigestOver, it keeps its own summary and request, so the work can wait until
// the streams are loaded.
std::function<Json(const LoadedSessionStreams &)> agentLapTracesOver(SessionRecordingSummary summary, LapTraceRequest request)
{
    return [summary = std::move(summary), request = std::move(request)](const LoadedSessionStreams &streams) {
        return agentLapTraces(*agentPlaybackDataOf(streams, summary), summary, request);
    };
}

} // namespace quintrel
