#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/laps/domain/track_outline.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"

#include <utility>
#include <vector>

namespace quintrel {

struct SessionRecordingSummary;

// Normalisation of geographic points into the unit square: the principal axis horizontal,
// the longer side filling 88 %, north up before the rotation.
struct OverlayGeoBounds {
    bool usable = false;
    double lonScale = 1;
    double meanX = 0;
    double meanY = 0;
    double cos = 1;
    double sin = 0;
    double centreU = 0;
    double centreV = 0;
    double extent = 0;

    static OverlayGeoBounds unusable() { return {}; }
    // From the outline when it has points, else from the positioned rows.
    static OverlayGeoBounds over(const GpsSampleList &rows, const std::vector<TrackOutlinePoint> &outline);
    std::pair<double, double> normalize(double latitude, double longitude) const;
    bool operator==(const OverlayGeoBounds &) const = default;
};

// What every frame source of one day-optimal composite shares.
struct DayOptimalSharedGeometryFrame {
    std::vector<TrackOutlinePoint> outline;
    OverlayGeoBounds bounds;
};

struct DayOptimalRouteWindow {
    SessionPlaybackDataPtr playback;
    qint64 telemetryStartMs = 0;
    qint64 telemetryEndMs = 0;
    qint64 compositeStartMs = 0;
};

// The closed outline of the session's best counting lap over its positioned rows; empty without one.
std::vector<TrackOutlinePoint> bestLapTrackOutline(const GpsSampleList &positionedRows, const SessionRecordingSummary &summary);
// Each positioned row at its playback time, placed at the interpolated route position.
std::vector<SessionVideoRoutePoint> normalizedRoute(const GpsSampleList &positionedRows, const OverlayGeoBounds &bounds);

DayOptimalSharedGeometryFrame buildDayOptimalSharedGeometryFrame(const std::vector<SessionPlaybackDataPtr> &windows,
                                                                 const SessionPlaybackData &anchor,
                                                                 const SessionRecordingSummary &anchorSummary);
std::pair<std::vector<SessionVideoOutlinePoint>, std::vector<SessionVideoRoutePoint>>
buildDayOptimalCompositeGeometry(const SessionPlaybackData &anchor, const SessionRecordingSummary &anchorSummary,
                                 const std::vector<DayOptimalRouteWindow> &windows);

} // namespace quintrel
