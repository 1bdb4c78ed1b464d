/*
 * Answers which lap a driver was being compared with at a given session time, and how far ahead or
 * behind the shown lap was. The constructor prepares the timed laps in order of their end, with a
 * running best beside them, so a moment is resolved by one binary search. That best lap, the
 * carried-over reference and the selection go to resolveDeltaReference, and the resulting profile
 * is compared with the lap's own to build a smoothed trace. Profiles and traces are built on first
 * request and kept in maps without locking.
 */
#include "quintrel_core/features/laps/domain/recorded_lap_delta_engine.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <algorithm>

namespace quintrel {

RecordedLapDeltaEngine::RecordedLapDeltaEngine(std::optional<CarriedOverDeltaReference> carriedOver,
                                               GpsSampleList gpsSamples, std::vector<SessionLapSummary> laps,
                                               DeltaReferenceSelection selection, SessionRecordingSummaryPtr session)
    : m_carriedOver(std::move(carriedOver))
    , m_gpsSamples(std::move(gpsSamples))
    , m_selection(selection)
    , m_session(std::move(session))
{
    for (const SessionLapSummary &lap : laps) {
        if (lap.type == SessionLapType::timed)
            m_timedLaps.push_back(lap);
    }
    // bestCompletedLapAt searches this list by end time, so the order is a precondition there; the
    // stable sort keeps laps with equal ends in their given order.
    std::stable_sort(m_timedLaps.begin(), m_timedLaps.end(),
                     [](const SessionLapSummary &a, const SessionLapSummary &b) { return a.endedAtMs < b.endedAtMs; });
    m_runningBest.reserve(m_timedLaps.size());
    // Entry i holds the index of the shortest lap among laps 0 to i. Durations of 92, 90 and 91 s
    // give 0, 1, 1. The strict comparison lets the earlier lap keep its place on a tie.
    for (size_t i = 0; i < m_timedLaps.size(); ++i) {
        if (i == 0 || m_timedLaps[i].duration() < m_timedLaps[m_runningBest.back()].duration())
            m_runningBest.push_back(i);
        else
            m_runningBest.push_back(m_runningBest.back());
    }
}

std::optional<SessionLapSummary> RecordedLapDeltaEngine::bestCompletedLapAt(qint64 sessionMs) const
{
    // Finds the first lap ending after sessionMs, so k is the number of laps already finished.
    // With ends at 100 and 200, time 200 gives k = 2 and time 99 gives k = 0, which has no best
    // lap.
    const auto completed = std::upper_bound(m_timedLaps.begin(), m_timedLaps.end(), sessionMs,
                                            [](qint64 t, const SessionLapSummary &lap) { return t < lap.endedAtMs; });
    const auto k = completed - m_timedLaps.begin();
    if (k == 0)
        return std::nullopt;
    return m_timedLaps[m_runningBest[static_cast<size_t>(k - 1)]];
}

LapDeltaReferenceLapPtr RecordedLapDeltaEngine::profileFor(const SessionLapSummary &lap)
{
    const LapKey key{lap.number, lap.startedAtMs};
    auto it = m_profiles.find(key);
    // The profile is built from the engine's own GPS samples on the first request for this number
    // and start; later requests share the same object.
    if (it == m_profiles.end())
        it = m_profiles
                 .emplace(key, std::make_shared<const LapDeltaReferenceLap>(
                                   LapDeltaReferenceLap::fromGpsSamples(lap, m_gpsSamples)))
                 .first;
    return it->second;
}

std::optional<ResolvedDeltaReference> RecordedLapDeltaEngine::deltaReferenceAt(qint64 sessionMs)
{
    DeltaReferenceInputs inputs;
    inputs.selection = m_selection;
    inputs.sessionBestLap = bestCompletedLapAt(sessionMs);
    if (inputs.sessionBestLap) {
        const SessionLapSummary best = *inputs.sessionBestLap;
        // The lap is captured by value because the local inputs go away on return. The callable
        // also holds this, so it must not be run after the engine is gone; wrapping the work this
        // way means no profile is built until it is called.
        inputs.sessionBestProfile = [this, best] { return profileFor(best); };
    }
    // Borrowed pointer into the engine's own member; null stands for no carried-over reference.
    inputs.carriedOver = m_carriedOver ? &*m_carriedOver : nullptr;
    inputs.session = m_session;
    return resolveDeltaReference(inputs);
}

std::optional<ResolvedDeltaReference> RecordedLapDeltaEngine::deltaReferenceBefore(const SessionLapSummary &lap)
{
    // Taking the moment the lap starts keeps its own later finish out of the comparison, while a
    // lap ending exactly then already counts.
    return deltaReferenceAt(lap.startedAtMs);
}

LapDeltaTracePtr RecordedLapDeltaEngine::displayTraceForLap(const SessionLapSummary &lap)
{
    const LapKey key{lap.number, lap.startedAtMs};
    if (const auto it = m_displayTraces.find(key); it != m_displayTraces.end())
        return it->second;
    LapDeltaTracePtr trace;
    if (lap.type != SessionLapType::out) {
        if (const auto reference = deltaReferenceBefore(lap)) {
            if (auto built = LapDeltaTrace::fromProfiles(*profileFor(lap), lap, *reference->profile))
                trace = std::make_shared<const LapDeltaTrace>(built->toDisplaySmoothed());
        }
    }
    // A null trace is stored too, so an out lap or a lap without a reference is not worked out
    // again on the next call.
    m_displayTraces.emplace(key, trace);
    return trace;
}

std::optional<double> RecordedLapDeltaEngine::displayDeltaSecondsAt(const SessionLapSummary &lap, qint64 sessionMs)
{
    const LapDeltaTracePtr trace = displayTraceForLap(lap);
    return trace ? trace->displayDeltaAt(sessionMs) : std::nullopt;
}

LapDeltaTracePtr RecordedLapDeltaEngine::displayTraceAgainst(const SessionLapSummary &lap,
                                                             const ResolvedDeltaReference &reference)
{
    if (lap.type == SessionLapType::out)
        return nullptr;
    // The same lap can be shown against several references, so the reference's kind, lap number,
    // start and duration are part of the key. References equal in all four share one trace.
    const auto key = std::make_pair(LapKey{lap.number, lap.startedAtMs},
                                    ReferenceKey{static_cast<int>(reference.selection.kind), reference.lap.number,
                                                 reference.lap.startedAtMs, reference.lap.durationMs});
    if (const auto it = m_displayTracesAgainst.find(key); it != m_displayTracesAgainst.end())
        return it->second;
    LapDeltaTracePtr trace;
    if (reference.profile) {
        if (auto built = LapDeltaTrace::fromProfiles(*profileFor(lap), lap, *reference.profile))
            trace = std::make_shared<const LapDeltaTrace>(built->toDisplaySmoothed());
    }
    m_displayTracesAgainst.emplace(key, trace);
    return trace;
}

std::optional<double> RecordedLapDeltaEngine::displayDeltaSecondsAgainst(const SessionLapSummary &lap,
                                                                         const ResolvedDeltaReference &reference,
                                                                         qint64 sessionMs)
{
    const LapDeltaTracePtr trace = displayTraceAgainst(lap, reference);
    return trace ? trace->displayDeltaAt(sessionMs) : std::nullopt;
}

} // namespace quintrel
