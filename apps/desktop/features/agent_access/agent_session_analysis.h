#pragma once

#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quintrel {

class SessionPlaybackData;
struct CoachingLapTrace;
struct LoadedSessionStreams;
struct RecordedCoachingLapTraces;
struct SessionAnalysisReport;
struct SessionCornerAnalysis;
struct SessionOptimalLapAnalysis;
struct SessionRecordingSummary;

// Rounded to `places` decimals, halves away from zero; null for a missing, infinite or NaN value.
Json agentRounded(std::optional<double> value, int places);

// The local day the session was driven, "YYYY-MM-DD": at its recorded UTC offset when it has
// one, else in this computer's time zone.
QString agentSessionDay(const SessionRecordingSummary &summary);

// One session as list_sessions shows it. No positions: only names, times and counts.
Json agentSessionListEntry(const SessionRecordingSummary &summary);

// The digest's "laps" block: the lap report's figures plus clean pace, where a clean lap is a
// timed lap at most 7 % slower than the fastest one.
Json agentLapsJson(const SessionAnalysisReport &report);

// What a lap-trace read asks for.
struct LapTraceRequest {
    std::vector<int> laps; // answered in this order
    double stepMetres = 10.0;
    std::optional<double> fromMetres;
    std::optional<double> toMetres;
    // Of "speed", "throttle", "brake", "gear", "rpm", "long_g", "lat_g".
    std::set<std::string> channels;
    std::optional<int> alignToLap;
    bool operator==(const LapTraceRequest &) const = default;
};

// {"lap": n, "unavailable": true}
Json agentUnavailableLapJson(int lap);

// One lap's trace sampled along the distance axis (the align lap's when given), at most
// 1,500 points; a trace of fewer than two samples has no axis and answers unavailable.
Json agentLapTraceJson(const CoachingLapTrace &trace, const LapTraceRequest &request, const CoachingLapTrace *align,
    bool throttleIsEstimated);

// A stretch of a lap that a comparison times on both laps.
struct ComparisonSection {
    double from = 0;
    QString label;
    double to = 0;
    bool operator==(const ComparisonSection &) const = default;
};

// The last "distance_m" of a lap-trace object; 0 without points.
double agentTraceEndMetres(const Json &lapTrace);

// Corner windows with the straights between them, else the sectors, else the whole lap; all
// cut at the first lap's end.
std::vector<ComparisonSection> agentComparisonSections(
    const Json &cornerMetrics, const Json &sectors, double lapEndMetres);

// Lap B against lap A section by section; a positive delta means B was slower. B's sections
// are scaled to its own length.
Json agentCompareLapTraces(const Json &lap, const Json &otherLap, const std::vector<ComparisonSection> &sections);

// The digest's "corners" block: the corner model and at most three opportunities of the best lap.
Json agentCornersJson(const SessionCornerAnalysis &analysis);

// The digest's "sectors" block; a sector's end falls back to the best lap's length.
Json agentSectorsJson(const SessionOptimalLapAnalysis &analysis, std::optional<double> bestLapLengthMetres);

// The digest's "channels" block: which streams were recorded and which channels are estimated.
Json agentChannelsJson(const SessionPlaybackData &playback);

// The digest's "corner_metrics" block: every usable lap's pass through every model corner.
Json agentCornerMetricsJson(const SessionCornerAnalysis &analysis, const RecordedCoachingLapTraces &traces,
    VehicleType vehicleType);

// The session's playback data as the agent builders read it.
std::shared_ptr<const SessionPlaybackData> agentPlaybackDataOf(
    const LoadedSessionStreams &streams, const SessionRecordingSummary &summary);

// What the track catalogue knows of a session's layout.
struct AgentTrackKnowledge {
    // None: the sector lines are estimated from the session's own laps.
    std::optional<std::vector<TrackSectorSplitLine>> curatedSplitLines;
    // The catalogue layout: its named corners and corner reference.
    std::optional<TestTrack> track;
};

// The whole digest of one session: "laps", "channels", "sectors", "corners", "corner_metrics".
Json agentSessionDigest(const SessionPlaybackData &playback, const SessionRecordingSummary &summary,
    const AgentTrackKnowledge &track);
// The same as a computation over the loaded streams; it holds copies only, so it may run on a worker.
std::function<Json(const LoadedSessionStreams &)> agentSessionDigestOver(
    SessionRecordingSummary summary, AgentTrackKnowledge track);

// The lap-traces object: requested laps in order, unavailable where a lap is not timed or has no trace.
Json agentLapTraces(const SessionPlaybackData &playback, const SessionRecordingSummary &summary,
    const LapTraceRequest &request);
std::function<Json(const LoadedSessionStreams &)> agentLapTracesOver(
    SessionRecordingSummary summary, LapTraceRequest request);

} // namespace quintrel
