#include "quintrel_core/features/tracks/data/built_in_track_catalog_resource.h"

#include <QtCore/QFile>

#include <mutex>

// Q_INIT_RESOURCE declares the resource's initialiser where it is expanded, so it must be
// expanded outside our namespace.
static void initBuiltInTrackCatalogResource()
{
    Q_INIT_RESOURCE(track_catalog);
}

namespace quintrel {

void ensureBuiltInTrackCatalogResource()
{
    static std::once_flag once;
    std::call_once(once, [] { initBuiltInTrackCatalogResource(); });
}

QByteArray builtInTrackCatalogBytes()
{
    ensureBuiltInTrackCatalogResource();
    QFile file(QString::fromLatin1(kBuiltInTrackCatalogResourcePath));
    if (!file.open(QIODevice::ReadOnly))
        throw BuiltInTrackCatalogMissingError("built-in track catalogue resource is missing");
    return file.readAll();
}

} // namespace quintrel
