/*
 * Builds a table of the fastest timed lap per track layout and answers whether a given lap matches
 * it. The constructor reduces each session to its own best, then merges that under the key keyOf
 * finds through the catalogue. Lookups go through the same keyOf, so differently stored ids that
 * resolve to one key share one entry. The catalogue revision taken at construction tells later
 * whether those keys still hold.
 */
#include "quintrel_core/features/session/domain/track_layout_best_laps.h"

#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"

namespace quintrel {

TrackLayoutBestLaps::TrackLayoutBestLaps(const std::vector<SessionRecordingSummary> &sessions,
                                         const RuntimeTrackCatalog &catalog)
    : m_catalog(&catalog)
    , m_revision(catalog.revision())
{
    for (const auto &session : sessions) {
        // The session's own best first, so the table is looked up once per session, not per lap.
        std::optional<std::chrono::milliseconds> sessionBest;
        for (const auto &lap : session.laps) {
            if (lap.type == SessionLapType::timed && (!sessionBest || lap.duration() < *sessionBest))
                sessionBest = lap.duration();
        }
        if (!sessionBest)
            continue;
        // try_emplace leaves an existing entry alone: after 92,000 ms, a session best of 91,500 ms
        // is not inserted and the next line lowers the entry.
        const auto [it, inserted] = m_best.try_emplace(keyOf(session.trackId, session.layoutId), *sessionBest);
        if (!inserted && *sessionBest < it->second)
            it->second = *sessionBest;
    }
}

bool TrackLayoutBestLaps::isCurrent() const
{
    return m_revision == m_catalog->revision();
}

TrackLayoutKey TrackLayoutBestLaps::keyOf(const QString &trackId, const std::optional<QString> &layoutId) const
{
    // A pair not seen before is resolved against the catalogue as it is now, so check isCurrent
    // before relying on the answer.
    auto memoKey = std::make_pair(trackId, layoutId);
    auto it = m_keyMemo.find(memoKey);
    if (it == m_keyMemo.end())
        it = m_keyMemo.emplace(std::move(memoKey), trackLayoutKey(trackId, layoutId, *m_catalog)).first;
    return it->second;
}

std::optional<std::chrono::milliseconds> TrackLayoutBestLaps::bestAt(const QString &trackId,
                                                                     const std::optional<QString> &layoutId) const
{
    const auto it = m_best.find(keyOf(trackId, layoutId));
    if (it == m_best.end())
        return std::nullopt;
    return it->second;
}

bool TrackLayoutBestLaps::isAllTimeBest(const SessionRecordingSummary &session, const SessionLapSummary &lap) const
{
    if (lap.type != SessionLapType::timed)
        return false;
    const auto best = bestAt(session.trackId, session.layoutId);
    // An equal time counts too, and so does a timed lap whose layout has no entry.
    return !best || lap.duration() <= *best;
}

bool TrackLayoutBestLaps::dayBestIsAllTimeBest(const SessionDayVenueGroup &group) const
{
    const SessionRecordingSummary *session = group.bestLapSession();
    if (!session)
        return false;
    // The dereference relies on bestLapSession returning only a session that has a counting lap.
    return isAllTimeBest(*session, *bestCountingLap(*session));
}

} // namespace quintrel
