#pragma once

#include "quintrel_core/features/coaching/domain/coaching_lap_trace.h"

#include <QtCore/QString>

#include <map>
#include <optional>
#include <vector>

namespace quintrel {

struct ModelCorner;
struct TrackNamedCorner;

struct LapPosition {
    double along = 0;
    double distance = 0;
    bool operator==(const LapPosition &) const = default;
};

// The closest point of the lap to a plane point; none with fewer than two samples.
std::optional<LapPosition> nearestPointOnLap(const CoachingLapTrace &trace, double x, double y);
// Curated names per model corner index, aligned by order round the lap and by distance;
// empty unless at least half of the named corners find a model corner.
std::map<int, QString> matchNamedCorners(const std::vector<ModelCorner> &corners, const CoachingLapTrace &trace,
                                         const std::vector<TrackNamedCorner> &namedCorners, double originLatitude, double originLongitude);

} // namespace quintrel
