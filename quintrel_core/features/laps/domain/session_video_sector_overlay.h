#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"
#include "quintrel_core/features/video_overlay/domain/session_video_sector_status.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace quintrel {

struct SessionOptimalLapAnalysis;
struct SessionRecordingSummary;

using SectorMicrosList = std::vector<std::optional<qint64>>;

// A stored snapshot whose sector count or all-time lap time is not a number.
class SectorTimingSnapshotTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SectorTimingSnapshotOptions {
    SectorMicrosList allTimeBestReferenceMicros;
    SectorMicrosList allTimeSectorBestReferenceMicros;
    std::optional<qint64> allTimeBestLapDurationMs;
    bool allTimeHistoryComplete = false;
};

// The most sectors a stored snapshot may state; more is taken for a damaged file.
inline constexpr int kMaxSessionVideoSectorCount = 1000;

// A session's sector times per lap with its references; every list is sectorCount long.
class SessionVideoSectorTimingSnapshot {
public:
    using Options = SectorTimingSnapshotOptions;

    SessionVideoSectorTimingSnapshot(int sectorCount, const std::map<int, SectorMicrosList> &laps,
                                     const SectorMicrosList &sessionBest, const SectorMicrosList &optimal,
                                     const Options &options = {});

    int sectorCount() const { return m_sectorCount; }
    const std::map<int, SectorMicrosList> &laps() const { return m_laps; }
    const SectorMicrosList &sessionBest() const { return m_sessionBest; }
    const SectorMicrosList &optimal() const { return m_optimal; }
    const SectorMicrosList &allTimeBest() const { return m_allTimeBest; }
    std::optional<qint64> allTimeBestLapDurationMs() const { return m_allTimeBestLapDurationMs; }
    const SectorMicrosList &allTimeSectorBest() const { return m_allTimeSectorBest; }
    bool allTimeHistoryComplete() const { return m_allTimeHistoryComplete; }

    const SectorMicrosList *durationsForLap(int lapNumber) const;
    SessionVideoSectorTimingSnapshot withAllTimeReferences(const SectorMicrosList &allTimeSectorBest) const;

    // None for anything but an object with a sector count from 1 to kMaxSessionVideoSectorCount; throws
    // SectorTimingSnapshotTypeError for a sector count or all-time lap time that is not a number.
    static std::optional<SessionVideoSectorTimingSnapshot> fromJson(const Json &json);
    Json toJson() const;

    bool operator==(const SessionVideoSectorTimingSnapshot &) const = default;

private:
    int m_sectorCount = 0;
    std::map<int, SectorMicrosList> m_laps;
    SectorMicrosList m_sessionBest;
    SectorMicrosList m_optimal;
    SectorMicrosList m_allTimeBest;
    std::optional<qint64> m_allTimeBestLapDurationMs;
    SectorMicrosList m_allTimeSectorBest;
    bool m_allTimeHistoryComplete = false;
};

struct SessionVideoSectorTimingBasis {
    SessionVideoSectorTimingSnapshot snapshot;
    std::vector<TrackSectorSplitLine> splitLines;
};

// What an overlay drawn during a lap may know: each sector judged only against laps that had
// ended before the lap began.
struct SessionVideoSectorCausalContext {
    std::vector<SessionVideoSectorStatus> statuses;
    SectorMicrosList referenceLapMicros;
    bool operator==(const SessionVideoSectorCausalContext &) const = default;
};

SectorMicrosList sectorDurationsMicrosForLap(const GpsSampleList &samples, int lapNumber,
                                             const std::vector<TrackSectorSplitLine> &splitLines,
                                             const SessionRecordingSummary &summary);
std::map<int, SectorMicrosList> sectorDurationsMicrosForLaps(const GpsSampleList &samples, const std::set<int> &lapNumbers,
                                                             const std::vector<TrackSectorSplitLine> &splitLines,
                                                             const SessionRecordingSummary &summary);
std::optional<SessionVideoSectorTimingBasis>
buildSessionVideoSectorTimingBasis(const std::vector<TrackSectorSplitLine> &splitLines, const GpsSampleList &samples,
                                   const SessionOptimalLapAnalysis *analysis, const SessionRecordingSummary &summary);
std::map<int, SessionVideoSectorCausalContext>
buildSessionVideoSectorCausalContexts(const SessionRecordingSummary &summary, const SessionVideoSectorTimingSnapshot &snapshot);
std::map<int, std::vector<SessionVideoSectorStatus>>
buildSessionVideoSectorFinalStatuses(const SessionRecordingSummary &summary, const SessionVideoSectorTimingSnapshot &snapshot);

} // namespace quintrel
