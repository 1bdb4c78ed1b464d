#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/laps/domain/delta_reference_resolution.h"
#include "quintrel_core/features/laps/domain/lap_delta_trace.h"

#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace quintrel {

using LapDeltaTracePtr = std::shared_ptr<const LapDeltaTrace>;

// The delta reference in force at each moment of a recorded session, and the displayed
// delta of each lap against it. Profiles and smoothed traces are computed once per engine;
// lookups after that only search. Used on one thread.
class RecordedLapDeltaEngine {
public:
    RecordedLapDeltaEngine(std::optional<CarriedOverDeltaReference> carriedOver, GpsSampleList gpsSamples,
                           std::vector<SessionLapSummary> laps, DeltaReferenceSelection selection,
                           SessionRecordingSummaryPtr session);

    // The best timed lap that had ended by then (a lap ending at that moment counts).
    std::optional<SessionLapSummary> bestCompletedLapAt(qint64 sessionMs) const;
    std::optional<ResolvedDeltaReference> deltaReferenceAt(qint64 sessionMs);
    std::optional<ResolvedDeltaReference> deltaReferenceBefore(const SessionLapSummary &lap);

    LapDeltaTracePtr displayTraceForLap(const SessionLapSummary &lap);
    std::optional<double> displayDeltaSecondsAt(const SessionLapSummary &lap, qint64 sessionMs);
    LapDeltaTracePtr displayTraceAgainst(const SessionLapSummary &lap, const ResolvedDeltaReference &reference);
    std::optional<double> displayDeltaSecondsAgainst(const SessionLapSummary &lap, const ResolvedDeltaReference &reference,
                                                     qint64 sessionMs);

    LapDeltaReferenceLapPtr profileFor(const SessionLapSummary &lap);

private:
    // Lap number and start: the identity of a lap within the session.
    using LapKey = std::pair<int, qint64>;
    // Selection kind, the reference lap's key and its duration.
    using ReferenceKey = std::tuple<int, int, qint64, qint64>;

    std::optional<CarriedOverDeltaReference> m_carriedOver;
    GpsSampleList m_gpsSamples;
    DeltaReferenceSelection m_selection;
    SessionRecordingSummaryPtr m_session;
    std::vector<SessionLapSummary> m_timedLaps;
    std::vector<size_t> m_runningBest;
    std::map<LapKey, LapDeltaReferenceLapPtr> m_profiles;
    std::map<LapKey, LapDeltaTracePtr> m_displayTraces;
    std::map<std::pair<LapKey, ReferenceKey>, LapDeltaTracePtr> m_displayTracesAgainst;
};

} // namespace quintrel
