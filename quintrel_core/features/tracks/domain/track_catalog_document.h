#pragma once

#include "quintrel_core/features/tracks/domain/test_track.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

// The catalogue shipped with this build counts as this version; a cached hosted catalogue
// has to declare a higher one to be used instead.
inline constexpr qint64 kBuiltInTrackCatalogVersion = 38;
// The highest catalogue schema this build reads.
inline constexpr qint64 kSupportedTrackCatalogSchemaVersion = 1;

// The tracks of a catalogue document in UTF-8. Throws JsonParseError for text that is not
// JSON (including malformed UTF-8), TrackFormatError "track catalog root must be an object"
// for another root, and whatever TrackCatalog::fromJson refuses.
std::vector<TestTrack> parseTrackCatalogDocument(const QByteArray &utf8);

// What a downloaded hosted catalogue declares, and why it cannot be used when it cannot.
struct TrackCatalogDownloadValidation {
    std::optional<qint64> catalogVersion;
    std::optional<qint64> schemaVersion;
    // none: usable. "not_json", "root_not_object", "schema_version_missing",
    // "catalog_version_missing", "tracks_missing", "expand_failed".
    std::optional<QString> failureCategory;
    bool needsNewerApplication = false; // the schema is above the supported one
    bool expectedFailure = false; // only "not_json": captive portals and error pages

    bool isValid() const { return !failureCategory && !needsNewerApplication; }
    bool operator==(const TrackCatalogDownloadValidation &) const = default;
};

// Pure and thread-safe: runs on a worker with the body as its only input.
TrackCatalogDownloadValidation validateDownloadedTrackCatalog(const QByteArray &utf8);

} // namespace quintrel
