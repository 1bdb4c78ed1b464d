#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

class GpsSampleTable;
struct CornerDetector;
struct TrackCornerReference;
struct TrackNamedCorner;
struct TrackNamedStraight;

struct CornerSpeedMarker {
    double latitude = 0;
    double longitude = 0;
    double speedKph = 0;
    std::optional<int> gear;
    qint64 elapsedMs = 0;
    double markerBearingDegrees = 0;
    double turnSign = 0;
    std::optional<double> brakeLatitude;
    std::optional<double> brakeLongitude;
    double brakeBearingDegrees = 0;
    std::optional<double> powerLatitude;
    std::optional<double> powerLongitude;
    double powerBearingDegrees = 0;
    std::optional<QString> label;

    bool operator==(const CornerSpeedMarker &) const = default;
};

// Channel values by a GPS sample's elapsed ms; an empty function means the session lacks the channel.
using ChannelLookup = std::function<std::optional<double>(qint64)>;
using GearLookup = std::function<std::optional<int>(qint64)>;

// One marker per pass through a corner: slowest point, braking point and power point.
std::vector<CornerSpeedMarker> detectCornerSpeedMarkers(const GpsSampleTable &gps, const ChannelLookup &brake, const CornerDetector &detector,
                                                        const GearLookup &gear = {}, const ChannelLookup &throttle = {});
// Labels by official turn numbers (with a reference) or curated names, pass by pass.
std::vector<CornerSpeedMarker> labelCornerSpeedMarkers(const std::vector<CornerSpeedMarker> &markers, const std::vector<SessionLapSummary> &laps,
                                                       const std::vector<TrackNamedCorner> &namedCorners,
                                                       const TrackCornerReference *reference);
std::vector<std::optional<QString>> cornerStretchNames(qint64 lapStartMs, qint64 lapEndMs, const std::vector<CornerSpeedMarker> &markers,
                                                       const std::vector<TrackNamedCorner> &namedCorners);
std::vector<std::optional<QString>> cornerStretchTurns(qint64 lapStartMs, qint64 lapEndMs, const std::vector<CornerSpeedMarker> &markers,
                                                       const std::vector<TrackNamedCorner> &namedCorners);
// The cursor's name for a stretch: "T3 · Hairpin", the turn or the name alone, or none. A generic
// English name ("Turn 3") is only a corner number and reads as the turn ("T3").
std::optional<QString> cornerStretchLabel(std::optional<QString> turn, std::optional<QString> name);
std::vector<std::optional<QString>> cornerStretchStraightNames(const GpsSampleTable &gps, qint64 lapStartMs, qint64 lapEndMs,
                                                               const std::vector<CornerSpeedMarker> &markers,
                                                               const std::vector<TrackNamedStraight> &straights);

} // namespace quintrel
