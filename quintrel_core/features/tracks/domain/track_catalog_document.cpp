/*
 * Parses catalogue text into tracks, either throwing on bad input or, for a downloaded body,
 * reporting the outcome as a value. The validating path works from the outside in, through JSON,
 * root, schema, catalogue version and track list, and ends with a trial conversion whose tracks
 * are discarded.
 */
#include "quintrel_core/features/tracks/domain/track_catalog_document.h"

#include "quintrel_core/features/tracks/domain/track_catalog.h"
#include "quintrel_core/features/tracks/domain/track_format_error.h"
#include "quintrel_core/platform/json.h"

#include <exception>
#include <utility>

namespace quintrel {

std::vector<TestTrack> parseTrackCatalogDocument(const QByteArray &utf8)
{
    const Json root = parseJson(utf8);
    if (!root.is_object())
        throw TrackFormatError("track catalog root must be an object");
    return TrackCatalog::fromJson(std::move(root)).tracks;
}

TrackCatalogDownloadValidation validateDownloadedTrackCatalog(const QByteArray &utf8)
{
    TrackCatalogDownloadValidation result;
    // Returns the result as filled so far, so a failure after the schema check still carries
    // schemaVersion.
    const auto fail = [&result](const char *category) {
        result.failureCategory = QString::fromLatin1(category);
        return result;
    };
    Json root;
    try {
        root = parseJson(utf8);
    } catch (const JsonParseError &) {
        result.expectedFailure = true;
        return fail("not_json");
    }
    if (!root.is_object())
        return fail("root_not_object");
    const Json *schema = jsonField(root, "schemaVersion");
    result.schemaVersion = schema ? jsonInt(*schema) : std::nullopt;
    if (!result.schemaVersion)
        return fail("schema_version_missing");
    // Tested before the remaining fields, which a newer schema may lay out differently. Schema 2
    // ends here without a failure category, yet isValid() is false.
    if (*result.schemaVersion > kSupportedTrackCatalogSchemaVersion) {
        result.needsNewerApplication = true;
        return result;
    }
    const Json *version = jsonField(root, "catalogVersion");
    const auto catalogVersion = version ? jsonInt(*version) : std::nullopt;
    if (!catalogVersion || *catalogVersion <= 0)
        return fail("catalog_version_missing");
    const Json *tracks = jsonField(root, "tracks");
    if (!tracks || !tracks->is_array() || tracks->empty())
        return fail("tracks_missing");
    // The pointers into root are not used once it is moved from; catalogVersion holds its own
    // number.
    try {
        (void)TrackCatalog::fromJson(std::move(root));
    } catch (const std::exception &) {
        return fail("expand_failed");
    }
    result.catalogVersion = catalogVersion;
    return result;
}

} // namespace quintrel
