#pragma once

#include "quintrel_core/features/tracks/domain/track_named_corner.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

// The Encoded Polyline Algorithm Format at precision 5 (coordinates × 100,000).
QString encodePolyline(const std::vector<TrackPoint> &points);
// None for text that is not a complete polyline (a character below '?', a value cut short,
// a latitude without its longitude, a value too long to be a coordinate).
std::optional<std::vector<TrackPoint>> decodePolyline(const QString &text);

} // namespace quintrel
