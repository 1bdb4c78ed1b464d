#pragma once

#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/json.h"

#include <optional>

namespace quintrel {

// One entry of an account's custom-track library as a track layout.
struct CustomTrackCodec {
    // None when "id" or "name" is missing, not text or empty. An unreadable start/finish line
    // leaves the track without one; a "layoutId" or "layoutName" that is not text throws
    // TrackTypeError, as does a start/finish line with a non-text source.
    static std::optional<TestTrack> fromJson(const Json &track);
};

} // namespace quintrel
