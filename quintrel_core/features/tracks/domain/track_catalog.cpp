/*
 * Turns a catalogue document into a flat list of tracks, one per published layout of each
 * published venue. Nulls are stripped first, so later lookups see a field as absent or filled;
 * then venues are walked in document order and their layouts filtered, ordered and converted.
 * Unpublished entries are skipped silently, while a published venue without a text id and name
 * throws and gives up the whole catalogue.
 */
#include "quintrel_core/features/tracks/domain/track_catalog.h"

#include "quintrel_core/features/tracks/domain/track_format_error.h"

namespace quintrel {

namespace {

// A missing status counts as published; a status of another type or with other text hides the
// entry.
bool isPublished(const Json &object)
{
    const Json *status = jsonField(object, "status");
    return !status || (status->is_string() && status->get<std::string>() == "published");
}

// A placeholder layout keeps its id but gets no layout name, so its track displays under the venue
// name alone.
bool isPlaceholderLayout(const Json &layout)
{
    if (jsonString(layout, "id") == QStringLiteral("default-layout"))
        return true;
    const auto name = jsonString(layout, "name");
    return name && name->trimmed().toLower() == u"default layout";
}

// Layouts flagged isDefault come first, and document order holds within both groups. The pointers
// refer into the document, which must outlive them.
std::vector<const Json *> publishedLayouts(const Json *layouts)
{
    std::vector<const Json *> defaults, others;
    if (!layouts || !layouts->is_array())
        return defaults;
    for (const Json &layout : *layouts) {
        if (!layout.is_object() || !isPublished(layout))
            continue;
        const auto id = jsonString(layout, "id");
        if (!id || id->isEmpty())
            continue;
        (jsonBool(layout, "isDefault") == true ? defaults : others).push_back(&layout);
    }
    defaults.insert(defaults.end(), others.begin(), others.end());
    return defaults;
}

TestTrack trackForLayout(const Json &layout, const QString &trackId, const QString &trackName)
{
    TestTrack track;
    track.id = trackId;
    track.name = trackName;
    track.layoutId = jsonString(layout, "id");
    if (!isPlaceholderLayout(layout)) {
        if (const Json *name = jsonField(layout, "name")) {
            if (!name->is_string())
                throw TrackTypeError("layout name must be text");
            track.layoutName = fromStd(name->get<std::string>());
        }
    }
    const Json *line = jsonField(layout, "startFinishLine");
    if (line && line->is_object())
        track.startFinishLine = TrackStartFinishLine::fromJson(*line);
    // Stands in for a missing member, so it has to outlive the references the lambda returns.
    const Json empty;
    const auto member = [&](const char *key) -> const Json & {
        const Json *value = jsonField(layout, key);
        return value ? *value : empty;
    };
    track.namedCorners = TrackNamedCorner::listFromJson(member("corners"));
    track.segments = TrackSegment::listFromJson(member("segments"));
    track.straights = TrackNamedStraight::listFromJson(member("straights"));
    // The named corners must already be read here, because the reference is realigned to them.
    if (auto reference = TrackCornerReference::maybeFromJson(member("cornerReference")))
        track.cornerReference = reference->withOfficialCorners(track.namedCorners);
    track.isDefault = jsonBool(layout, "isDefault") == true;
    return track;
}

// The catalogue's writers put null where a field has no value; the readers take a field as
// either absent or of its type.
void dropNullMembers(Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (it->is_null()) {
                // erase returns the next member, so the iterator is advanced by hand just in the
                // other branch.
                it = value.erase(it);
            } else {
                dropNullMembers(*it);
                ++it;
            }
        }
    } else if (value.is_array()) {
        // Null items stay in an array, so positions do not shift.
        for (Json &item : value)
            dropNullMembers(item);
    }
}

} // namespace

TrackCatalog TrackCatalog::fromJson(Json document)
{
    dropNullMembers(document);
    const Json *venues = jsonField(document, "tracks");
    if (!venues || !venues->is_array())
        throw TrackFormatError("track catalog must contain a tracks array");
    TrackCatalog catalog;
    for (const Json &venue : *venues) {
        if (!venue.is_object() || !isPublished(venue))
            continue;
        const auto id = jsonString(venue, "id");
        const auto name = jsonString(venue, "name");
        if (!id || !name)
            throw TrackFormatError("track id and name must be strings");
        for (const Json *layout : publishedLayouts(jsonField(venue, "layouts")))
            catalog.tracks.push_back(trackForLayout(*layout, *id, *name));
    }
    return catalog;
}

} // namespace quintrel
