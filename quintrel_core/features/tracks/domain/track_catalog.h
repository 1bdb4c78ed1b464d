#pragma once

#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/json.h"

#include <vector>

namespace quintrel {

struct TrackCatalog {
    std::vector<TestTrack> tracks;

    // Throws TrackFormatError or TrackTypeError when the document cannot be used.
    // A member whose value is null reads as absent, anywhere in the document.
    static TrackCatalog fromJson(Json document);

    bool operator==(const TrackCatalog &) const = default;
};

} // namespace quintrel
