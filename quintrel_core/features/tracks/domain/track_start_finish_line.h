#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

// The start/finish gate: centre, direction of travel through it and full width.
struct TrackStartFinishLine {
    double latitude = 0;
    double longitude = 0;
    double bearingDegrees = 0;
    double widthMetres = 0;

    // Throws TrackFormatError ("startFinishLine.<key> must be a number") or TrackTypeError.
    static TrackStartFinishLine fromJson(const Json &line);

    bool operator==(const TrackStartFinishLine &) const = default;
};

// One sector split gate; lines placed by the system carry source "estimated".
struct TrackSectorSplitLine {
    double latitude = 0;
    double longitude = 0;
    double bearingDegrees = 0;
    double widthMetres = 14;
    std::optional<QString> source;

    // None when the centre or the bearing is missing; throws TrackTypeError for a non-text source.
    static std::optional<TrackSectorSplitLine> maybeFromJson(const Json &line);
    Json toJson() const;

    bool operator==(const TrackSectorSplitLine &) const = default;
};

struct TrackSegment {
    QString id;
    int sectorIndex = 0;
    TrackSectorSplitLine splitLine;

    // Usable segments ascending by sector index; anything else gives an empty list.
    static std::vector<TrackSegment> listFromJson(const Json &value);

    bool operator==(const TrackSegment &) const = default;
};

} // namespace quintrel
