#pragma once

#include <vector>

namespace quintrel {

struct SmoothedTrackPathPoint {
    double distance = 0;
    double x = 0;
    double y = 0;
    double bearing = 0;
    bool operator==(const SmoothedTrackPathPoint &) const = default;
};

struct SmoothedTrackPath {
    std::vector<SmoothedTrackPathPoint> points;
    double lapLengthMetres = 0;

    // Interpolated point; the distance wraps round the lap. Needs at least one point.
    SmoothedTrackPathPoint pointAt(double distance) const;
    bool operator==(const SmoothedTrackPath &) const = default;
};

} // namespace quintrel
