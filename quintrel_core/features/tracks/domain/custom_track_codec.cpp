/*
 * Builds a track layout from one JSON library entry. Id and name are checked first, so an entry
 * without them is dropped before a bad optional field can throw.
 */
#include "quintrel_core/features/tracks/domain/custom_track_codec.h"

#include "quintrel_core/features/tracks/domain/track_format_error.h"

namespace quintrel {

namespace {

std::optional<QString> customTrackOptionalText(const Json &track, const char *key)
{
    const Json *value = jsonField(track, key);
    // A missing key and an explicit null mean the same; only a value of another type is an error.
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw TrackTypeError(std::string(key) + " must be a string");
    return fromStd(value->get<std::string>());
}

} // namespace

std::optional<TestTrack> CustomTrackCodec::fromJson(const Json &track)
{
    const auto id = jsonString(track, "id");
    const auto name = jsonString(track, "name");
    if (!id || id->isEmpty() || !name || name->isEmpty())
        return std::nullopt;
    TestTrack result;
    result.id = *id;
    result.name = *name;
    // A value that is not an object is passed over. For an object only TrackFormatError is
    // swallowed, so a TrackTypeError still reaches the caller.
    if (const Json *line = jsonField(track, "startFinishLine"); line && line->is_object()) {
        try {
            result.startFinishLine = TrackStartFinishLine::fromJson(*line);
        } catch (const TrackFormatError &) {
            // A line missing a coordinate cannot time laps, but the layout still names sessions.
        }
    }
    result.layoutId = customTrackOptionalText(track, "layoutId");
    result.layoutName = customTrackOptionalText(track, "layoutName");
    const Json *segments = jsonField(track, "segments");
    result.segments = segments ? TrackSegment::listFromJson(*segments) : std::vector<TrackSegment> {};
    return result;
}

} // namespace quintrel
