/*
 * Decides which earlier sessions and laps may be compared with a watched session, and reduces
 * their sector times to one best per sector. historicalSectorBestMicros filters a donor's laps,
 * has the supplied timing function measure those that pass, then folds the results entry by entry.
 * No state is kept between calls apart from one constant empty result.
 */
#include "quintrel_core/features/laps/domain/live_sector_history.h"

#include <algorithm>

namespace quintrel {

const LiveSectorHistory &LiveSectorHistory::empty()
{
    static const LiveSectorHistory history;
    return history;
}

bool isCompatibleSectorHistorySession(const SessionRecordingSummary &candidate, const QString &carId,
                                      const QString &watchedStorageKey, const std::optional<QString> &layoutId,
                                      const QDateTime &watchedStartedAt, const QString &trackId,
                                      const RuntimeTrackCatalog &catalog)
{
    if (candidate.storageKey() == watchedStorageKey || !(candidate.startedAt < watchedStartedAt)
        || candidate.carId != carId || !candidate.isSameTrackLayout(trackId, layoutId, catalog))
        return false;
    return std::any_of(candidate.laps.begin(), candidate.laps.end(),
                       [](const auto &lap) { return lap.type == SessionLapType::timed && lap.durationMs > 0; });
}

bool isCausalHistoryLap(const SessionLapSummary &lap, const QDateTime &limit, const QDateTime &donorStartedAt)
{
    // The end time is inclusive: with a donor started at 10:00:00, a lap with endedAtMs 90000
    // passes for a limit of 10:01:30 but not 10:01:29.
    return lap.type == SessionLapType::timed && lap.durationMs >= 1 && !(donorStartedAt.addMSecs(lap.endedAtMs) > limit);
}

bool hasOnlyCausalLaps(const SessionRecordingSummary &donor, const QDateTime &limit)
{
    // Laps of every type count here, not just timed ones, and a donor without laps passes.
    return std::all_of(donor.laps.begin(), donor.laps.end(),
                       [&](const auto &lap) { return !(donor.startedAt.addMSecs(lap.endedAtMs) > limit); });
}

SectorBestMicros sectorBestMicrosFromLapTimes(const std::vector<SectorBestMicros> &lapTimes, int sectorCount)
{
    // A negative count must be clamped before the cast, or it would become a huge size.
    SectorBestMicros best(static_cast<std::size_t>(std::max(sectorCount, 0)));
    for (const auto &lap : lapTimes)
        mergeSectorBestMicros(best, lap);
    return best;
}

void mergeSectorBestMicros(SectorBestMicros &running, const SectorBestMicros &next)
{
    for (std::size_t i = 0; i < running.size() && i < next.size(); ++i) {
        // Unset or non-positive times never replace anything: {30, unset} merged with {28, 0}
        // gives {28, unset}.
        if (next[i] && *next[i] > 0 && (!running[i] || *next[i] < *running[i]))
            running[i] = next[i];
    }
}

SectorBestMicros historicalSectorBestMicros(const QDateTime &limit, const GpsSampleList &donorGps,
                                            const std::vector<TrackSectorSplitLine> &splitLines, int sectorCount,
                                            const SessionRecordingSummary &donor, const SectorDurationsForLaps &timing)
{
    std::set<int> causal;
    for (const auto &lap : donor.laps) {
        if (isCausalHistoryLap(lap, limit, donor.startedAt))
            causal.insert(lap.number);
    }
    // Skips the timing call but still returns one unset entry per sector.
    if (causal.empty())
        return SectorBestMicros(static_cast<std::size_t>(std::max(sectorCount, 0)));
    std::vector<SectorBestMicros> lapTimes;
    for (auto &[number, times] : timing(donorGps, causal, splitLines, donor))
        lapTimes.push_back(std::move(times));
    return sectorBestMicrosFromLapTimes(lapTimes, sectorCount);
}

} // namespace quintrel
