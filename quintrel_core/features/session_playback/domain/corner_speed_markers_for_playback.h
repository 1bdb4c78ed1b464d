#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"

#include <functional>
#include <vector>

namespace quintrel {

using CornerSpeedMarkerDetection = std::function<std::vector<CornerSpeedMarker>()>;

// Captures every input, so the computation can run on a worker. Lookups are on the GPS
// elapsed axis: a vehicle sample sits at the phone clock lag plus its elapsed ms.
CornerSpeedMarkerDetection cornerSpeedMarkerDetectionFor(const SessionPlaybackDataPtr &playback, const GpsSampleList &gpsRows,
                                                         bool singleLapScope);
std::vector<CornerSpeedMarker> detectCornerSpeedMarkersForPlayback(const SessionPlaybackDataPtr &playback,
                                                                   const GpsSampleList &gpsRows, bool singleLapScope = true);

} // namespace quintrel
