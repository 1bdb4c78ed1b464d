#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/laps/domain/sector_split_timing.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

struct RecordedCoachingLapTraces;
struct SessionLapSummary;
struct SessionRecordingSummary;
struct TestTrack;
struct TrackCornerModel;

// With a layout id, only that layout of the track; without one, the track's first entry.
std::optional<TestTrack> findCatalogTrack(const std::vector<TestTrack> &tracks, const QString &trackId, const std::optional<QString> &layoutId);
// The catalogue layout's own split lines in segment order; none without a track or segments.
std::optional<std::vector<TrackSectorSplitLine>> curatedSectorSplitLinesFromTracks(const std::vector<TestTrack> &tracks,
                                                                                  const SessionRecordingSummary &session);
// Lines placed by the system on straights near a third and two thirds of the lap.
std::vector<TrackSectorSplitLine> estimateSectorSplitLinesForSession(const GpsSampleList &gpsRows, const std::vector<SessionLapSummary> &laps,
                                                                     const TrackCornerModel &cornerModel, const RecordedCoachingLapTraces &traces);
// Empty without a corner model. Needs nothing else to finish: the lines are ready when the call returns.
QCoro::Task<std::vector<TrackSectorSplitLine>> resolveSectorSplitLines(const TrackCornerModel *cornerModel, const GpsSampleList &gpsRows,
                                                                       const std::vector<SessionLapSummary> &laps,
                                                                       const RecordedCoachingLapTraces &traces);
std::vector<TrackSectorSplitLine> estimatedSectorSplitLines(const std::vector<double> &cutFractions, const std::vector<SectorTimingFix> &fixes);

} // namespace quintrel
