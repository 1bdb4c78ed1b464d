#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include <QtCore/QDateTime>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quintrel {

class RuntimeTrackCatalog;

using SectorBestMicros = std::vector<std::optional<qint64>>;

// The all-time best of each sector over earlier comparable sessions.
struct LiveSectorHistory {
    SectorBestMicros sectorBestMicros; // one entry per sector; empty for the empty result
    bool complete = false;              // every compatible session was scanned
    int scannedSessions = 0;
    int donorSessions = 0;

    static const LiveSectorHistory &empty();
    bool operator==(const LiveSectorHistory &) const = default;
};

// Per-lap sector durations in microseconds for the laps whose number is in the set; the export
// overlays' own sector timing unless a caller brings another.
using SectorDurationsForLaps = std::function<std::map<int, SectorBestMicros>(
    const GpsSampleList &gps, const std::set<int> &lapNumbers, const std::vector<TrackSectorSplitLine> &splitLines,
    const SessionRecordingSummary &session)>;

bool isCompatibleSectorHistorySession(const SessionRecordingSummary &candidate, const QString &carId,
                                      const QString &watchedStorageKey, const std::optional<QString> &layoutId,
                                      const QDateTime &watchedStartedAt, const QString &trackId,
                                      const RuntimeTrackCatalog &catalog);
bool isCausalHistoryLap(const SessionLapSummary &lap, const QDateTime &limit, const QDateTime &donorStartedAt);
bool hasOnlyCausalLaps(const SessionRecordingSummary &donor, const QDateTime &limit);

SectorBestMicros sectorBestMicrosFromLapTimes(const std::vector<SectorBestMicros> &lapTimes, int sectorCount);
// Folds one list into a running list of fixed length; only positive entries count.
void mergeSectorBestMicros(SectorBestMicros &running, const SectorBestMicros &next);

SectorBestMicros historicalSectorBestMicros(const QDateTime &limit, const GpsSampleList &donorGps,
                                            const std::vector<TrackSectorSplitLine> &splitLines, int sectorCount,
                                            const SessionRecordingSummary &donor,
                                            const SectorDurationsForLaps &timing = sectorDurationsMicrosForLaps);

} // namespace quintrel
