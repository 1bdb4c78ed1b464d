#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <optional>
#include <vector>

namespace quintrel {

struct TrackNamedCorner;
struct TrackNamedStraight;

struct CornerMarkerPosition {
    double latitude = 0;
    double longitude = 0;
    bool turnsRight = false;
};

struct LapFix {
    qint64 elapsedMs = 0;
    double latitude = 0;
    double longitude = 0;
};

// Per marker, the curated corners of its side whose centre it is nearest to (within 60 m).
std::vector<std::optional<QString>> curatedCornerNamesAt(const std::vector<TrackNamedCorner> &corners,
                                                         const std::vector<CornerMarkerPosition> &markers);
// Per marker, the curated straights passed after it and before the next marker.
std::vector<std::optional<QString>> curatedStraightsAfter(const std::vector<TrackNamedStraight> &straights,
                                                          const std::vector<qint64> &markerTimesMs, const std::vector<LapFix> &fixes);
// The nearest curated corner within 60 m.
std::optional<TrackNamedCorner> curatedCornerNear(const std::vector<TrackNamedCorner> &corners, double latitude, double longitude);

} // namespace quintrel
