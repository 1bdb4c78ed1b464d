#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/gps_session_axis.h"
#include "quintrel_core/features/gps/domain/session_gps_sample.h"

#include <QtCore/QtGlobal>

#include <cstdint>
#include <memory>
#include <vector>

namespace quintrel {

struct TimedPositionFix {
    SessionGpsSample row;
    int rowIndex = 0;
    // The fix's playback time.
    qint64 elapsedMs = 0;
};

// The position fixes of a GPS sample list with one playback time each, following the
// receiver's GPS clock where the receive times show a backlog. It remembers which list it
// was built for by identity only, so a list can keep its own timeline.
class GpsFixPlaybackTimeline {
public:
    // Built afresh, without the list's cache.
    static std::shared_ptr<const GpsFixPlaybackTimeline> build(const GpsSampleList &samples);

    GpsAxisRepairStatus status() const { return status_; }
    int fixCount() const { return static_cast<int>(fixRows_.size()); }
    const std::vector<std::int32_t> &fixRows() const { return fixRows_; }
    const std::vector<qint64> &playbackTimes() const { return playbackTimes_; }
    // Fix i of the list the timeline was built for.
    TimedPositionFix fixAtForTesting(const GpsSampleList &samples, int i) const;
    // Whether the timeline was read from the session axis of the list's table.
    bool isFromSessionAxis() const { return axisTable_ != nullptr; }

    // Playback time of any row: fixes play at their own time, other rows at their elapsed
    // time held between the neighbouring fixes.
    qint64 playbackMsForRow(const GpsSampleList &samples, int row) const;
    // playbackMsForRow of every row, in one pass over the rows and fixes.
    std::vector<qint64> playbackMsForRows(const GpsSampleList &samples) const;

    GpsFixPlaybackTimeline(const void *samplesIdentity, std::vector<std::int32_t> fixRows, std::vector<qint64> playbackTimes,
                           GpsAxisRepairStatus status, const GpsSampleTable *axisTable);

private:
    const void *samplesIdentity_;
    std::vector<std::int32_t> fixRows_;
    std::vector<qint64> playbackTimes_;
    GpsAxisRepairStatus status_;
    const GpsSampleTable *axisTable_;
};

using GpsFixPlaybackTimelinePtr = std::shared_ptr<const GpsFixPlaybackTimeline>;

// The list's timeline, built once and kept with the list.
GpsFixPlaybackTimelinePtr gpsFixPlaybackTimeline(const GpsSampleList &samples);
// Every row's playback time (playbackMsForRow), made once and kept with the list.
std::shared_ptr<const std::vector<qint64>> gpsRowPlaybackTimes(const GpsSampleList &samples);
// Gives `to` the timeline and row playback times `from` already keeps when both are tables' row lists that share every
// column a timeline reads (positions, fix flags, receive and GPS clocks) and have no session axis:
// a table made from another by new speeds, accelerations or delivery lag has the same fixes.
void shareGpsFixPlaybackTimeline(const GpsSampleList &from, const GpsSampleList &to);
qint64 routeRowPlaybackMs(const GpsSampleList &samples, int row);
// A fresh position fix: positioned, and either flagged fresh or moved from the previous
// positioned row (the first positioned row always is one).
bool isPositionFixRow(const GpsSampleList &samples, int row);
// Samples sorted by elapsed time, then GPS time of week (rows with one first), then row index.
GpsSampleList gpsSamplesInPlaybackOrder(const GpsSampleList &samples);

} // namespace quintrel
