/*
 * Reads timing gates from JSON, with two levels of strictness. The start/finish line must be
 * complete, so a missing number throws, while a split line without a position or bearing is passed
 * over and its segment left out. Both take the position from a nested "center" object if there is
 * one and from flat keys otherwise, and both reject a source that is not text.
 */
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"

#include "quintrel_core/features/tracks/domain/track_format_error.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>

namespace quintrel {

namespace {

// The path serves only the error text, so it should name the key exactly as the document spells
// it.
double requiredDouble(const Json *value, const char *path)
{
    if (value) {
        if (auto d = jsonReal(*value))
            return *d;
    }
    throw TrackFormatError(std::string(path) + " must be a number");
}

std::optional<double> optionalDouble(const Json *value)
{
    return value ? jsonReal(*value) : std::nullopt;
}

// An absent source is fine and gives none; a present one of another kind throws, even for a split
// line that is otherwise optional.
std::optional<QString> sourceOf(const Json &line)
{
    const Json *source = jsonField(line, "source");
    if (!source)
        return std::nullopt;
    if (!source->is_string())
        throw TrackTypeError("source must be text");
    return fromStd(source->get<std::string>());
}

} // namespace

TrackStartFinishLine TrackStartFinishLine::fromJson(const Json &line)
{
    TrackStartFinishLine result;
    const Json *center = jsonField(line, "center");
    // A "center" object settles where the position comes from. If it lacks "lat", this throws even
    // when a flat "latitude" is there as well.
    if (center && center->is_object()) {
        result.latitude = requiredDouble(jsonField(*center, "lat"), "startFinishLine.center.lat");
        result.longitude = requiredDouble(jsonField(*center, "lng"), "startFinishLine.center.lng");
    } else {
        result.latitude = requiredDouble(jsonField(line, "latitude"), "startFinishLine.latitude");
        result.longitude = requiredDouble(jsonField(line, "longitude"), "startFinishLine.longitude");
    }
    result.bearingDegrees = requiredDouble(jsonField(line, "bearingDegrees"), "startFinishLine.bearingDegrees");
    result.widthMetres = requiredDouble(jsonField(line, "widthMetres"), "startFinishLine.widthMetres");
    // Called only for its check: the result type has no source field, but a source that is not
    // text must still throw TrackTypeError.
    sourceOf(line);
    return result;
}

std::optional<TrackSectorSplitLine> TrackSectorSplitLine::maybeFromJson(const Json &line)
{
    std::optional<double> latitude, longitude;
    const Json *center = jsonField(line, "center");
    if (center && center->is_object()) {
        latitude = optionalDouble(jsonField(*center, "lat"));
        longitude = optionalDouble(jsonField(*center, "lng"));
    } else {
        latitude = optionalDouble(jsonField(line, "latitude"));
        longitude = optionalDouble(jsonField(line, "longitude"));
    }
    const std::optional<double> bearing = optionalDouble(jsonField(line, "bearingDegrees"));
    // This return comes before the source is read, so an incomplete line gives none even if its
    // source is of the wrong kind.
    if (!latitude || !longitude || !bearing)
        return std::nullopt;
    TrackSectorSplitLine result;
    result.latitude = *latitude;
    result.longitude = *longitude;
    result.bearingDegrees = *bearing;
    // Width is the one number with a fallback, the same 14 as the field's default.
    result.widthMetres = optionalDouble(jsonField(line, "widthMetres")).value_or(14.0);
    result.source = sourceOf(line);
    return result;
}

Json TrackSectorSplitLine::toJson() const
{
    Json json = Json::object();
    // Written in the nested form, which maybeFromJson tries first, so the output can be read back.
    json["center"] = Json{{"lat", latitude}, {"lng", longitude}};
    json["bearingDegrees"] = bearingDegrees;
    json["widthMetres"] = widthMetres;
    if (source)
        json["source"] = *source;
    return json;
}

std::vector<TrackSegment> TrackSegment::listFromJson(const Json &value)
{
    std::vector<TrackSegment> segments;
    if (!value.is_array())
        return segments;
    for (const Json &element : value) {
        if (!element.is_object())
            continue;
        const auto id = jsonString(element, "id");
        const auto index = jsonReal(element, "sectorIndex");
        const Json *split = jsonField(element, "splitLine");
        if (!id || !index || !split || !split->is_object())
            continue;
        // Incomplete elements are skipped, but a TrackTypeError from the source is not caught here
        // and ends the whole list.
        auto line = TrackSectorSplitLine::maybeFromJson(*split);
        if (!line)
            continue;
        // The index may come as a real number and is rounded to the nearest whole one: 1.6 gives
        // 2, and 2.5 gives 3.
        segments.push_back(TrackSegment{*id, static_cast<int>(roundHalfAwayFromZero(*index)), *line});
    }
    // The stable sort keeps segments with the same sector index in document order.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TrackSegment &a, const TrackSegment &b) { return a.sectorIndex < b.sectorIndex; });
    return segments;
}

} // namespace quintrel
