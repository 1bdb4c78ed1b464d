#pragma once

#include "quintrel_core/features/tracks/domain/track_corner_reference.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

// One selectable track layout: the unit whose ids sessions store.
struct TestTrack {
    QString id;
    QString name;
    std::optional<QString> layoutId;
    std::optional<QString> layoutName;
    std::optional<TrackStartFinishLine> startFinishLine;
    std::vector<TrackSegment> segments;
    std::vector<TrackNamedCorner> namedCorners;
    std::vector<TrackNamedStraight> straights;
    std::optional<TrackCornerReference> cornerReference;
    bool isDefault = false;

    // "Venue · Layout", or the venue name alone.
    QString displayName() const;
    // "venue/layout", or the venue id alone.
    QString selectionId() const;

    bool operator==(const TestTrack &) const = default;
};

// "Venue · Layout", or the venue name alone when the layout name is none or empty.
QString venueDisplayName(const QString &trackName, const std::optional<QString> &layoutName);

} // namespace quintrel
