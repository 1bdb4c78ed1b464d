#pragma once

#include "quintrel_core/features/tracks/domain/track_corner_model.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

struct TrackCornerReferenceCorner {
    CornerDirection direction = CornerDirection::left;
    double entryDistance = 0;
    double apexDistance = 0;
    double exitDistance = 0;
    double peakCurvature = 0;
    std::optional<int> complexGroup;
    bool wrapsStartFinish = false;
    std::optional<double> apexSpeedKph;

    // "L 120 151.3 190 0.01234 87.5 g3"
    QString encode() const;
    static std::optional<TrackCornerReferenceCorner> maybeDecode(const Json &value);

    bool operator==(const TrackCornerReferenceCorner &) const = default;
};

// A curated description of a layout's corners along a reference lap path, for one vehicle type.
struct TrackCornerReference {
    qint64 version = 0;
    QString vehicleType;
    double lapLengthMetres = 0;
    int lapsObserved = 0;
    std::vector<TrackCornerReferenceCorner> corners;
    std::vector<double> boundaries;
    std::vector<TrackPoint> path;

    static std::optional<TrackCornerReference> maybeFromJson(const Json &value);
    Json toJson() const;

    // One corner per named corner with a turn number, placed on the path; this reference
    // unchanged when no named corner has a turn number.
    TrackCornerReference withOfficialCorners(const std::vector<TrackNamedCorner> &namedCorners) const;
    // Per point, the named corner whose official corner contains it (points over 40 m off the path get none).
    std::vector<std::optional<TrackNamedCorner>> officialCornersAt(const std::vector<TrackNamedCorner> &namedCorners,
                                                                   const std::vector<TrackPoint> &points) const;
    TrackCornerModel modelAt(double originLatitude, double originLongitude) const;

    bool operator==(const TrackCornerReference &) const = default;

private:
    std::optional<TrackCornerReference> realigned(const std::vector<TrackNamedCorner> &namedCorners) const;
};

// Fixed decimals with trailing zeros (and a bare point) removed: 12.04 → "12", 12.46 → "12.5".
QString trimmedFixedNumber(double value, int decimals);
// h = 17, then h = (h × 31 + code unit) mod 100,000 over the concatenated texts.
int officialListHash(const std::vector<QString> &texts);

} // namespace quintrel
