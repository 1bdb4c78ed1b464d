#include "quintrel_core/features/laps/domain/live_sector_history.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/sector_split_timing.h"

#include <algorithm>

namespace quintrel {

const LiveSectorHistory &LiveSectorHistory::empty()
{
    static const LiveSectorHistory history;
    return history;
}

std::map<int, SectorBestMicros> recordedSectorDurationsMicrosForLaps(const GpsSampleList &gps,
                                                                     const QSet<int> &lapNumbers,
                                                                     const std::vector<TrackSectorSplitLine> &splitLines,
                                                                     const SessionRecordingSummary &session)
{
    std::map<int, SectorBestMicros> result;
    const std::vector<SessionLapSummary> laps(session.laps.begin(), session.laps.end());
    for (const auto &lap : laps) {
        if (!lapNumbers.contains(lap.number) || result.contains(lap.number))
            continue;
        const auto fixes = lapTimingFixes(gps, lap.number, laps);
        const auto sections = sectionTimesFromSplitLines(fixes, recordedLapTimingSpan(lap), splitLines);
        SectorBestMicros micros;
        micros.reserve(sections.size());
        for (const auto &s : sections)
            micros.push_back(s ? std::optional<qint64>(s->count()) : std::nullopt);
        result.emplace(lap.number, std::move(micros));
    }
    return result;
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
    return lap.type == SessionLapType::timed && lap.durationMs >= 1 && !(donorStartedAt.addMSecs(lap.endedAtMs) > limit);
}

bool hasOnlyCausalLaps(const SessionRecordingSummary &donor, const QDateTime &limit)
{
    return std::all_of(donor.laps.begin(), donor.laps.end(),
                       [&](const auto &lap) { return !(donor.startedAt.addMSecs(lap.endedAtMs) > limit); });
}

SectorBestMicros sectorBestMicrosFromLapTimes(const std::vector<SectorBestMicros> &lapTimes, int sectorCount)
{
    SectorBestMicros best(static_cast<std::size_t>(std::max(sectorCount, 0)));
    for (const auto &lap : lapTimes)
        mergeSectorBestMicros(best, lap);
    return best;
}

void mergeSectorBestMicros(SectorBestMicros &running, const SectorBestMicros &next)
{
    for (std::size_t i = 0; i < running.size() && i < next.size(); ++i) {
        if (next[i] && *next[i] > 0 && (!running[i] || *next[i] < *running[i]))
            running[i] = next[i];
    }
}

SectorBestMicros historicalSectorBestMicros(const QDateTime &limit, const GpsSampleList &donorGps,
                                            const std::vector<TrackSectorSplitLine> &splitLines, int sectorCount,
                                            const SessionRecordingSummary &donor, const SectorDurationsForLaps &timing)
{
    QSet<int> causal;
    for (const auto &lap : donor.laps) {
        if (isCausalHistoryLap(lap, limit, donor.startedAt))
            causal.insert(lap.number);
    }
    if (causal.isEmpty())
        return SectorBestMicros(static_cast<std::size_t>(std::max(sectorCount, 0)));
    std::vector<SectorBestMicros> lapTimes;
    for (auto &[number, times] : timing(donorGps, causal, splitLines, donor))
        lapTimes.push_back(std::move(times));
    return sectorBestMicrosFromLapTimes(lapTimes, sectorCount);
}

} // namespace quintrel
