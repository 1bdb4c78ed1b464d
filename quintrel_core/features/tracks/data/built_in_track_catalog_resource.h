#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <stdexcept>

namespace quintrel {

// The built-in track catalogue compiled into the program (features/tracks/assets).
inline constexpr auto kBuiltInTrackCatalogResourcePath = ":/quintrel/tracks/track_catalog.json";

// The resource is missing or unreadable: a build without the catalogue asset.
class BuiltInTrackCatalogMissingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Registers the catalogue resource of this static library; safe to call from any thread, any
// number of times. Resources of a static library are not registered until something asks.
void ensureBuiltInTrackCatalogResource();

// The catalogue document's bytes as compiled in (UTF-8 JSON), decompressed.
// Throws BuiltInTrackCatalogMissingError when the resource cannot be read.
QByteArray builtInTrackCatalogBytes();

} // namespace quintrel
