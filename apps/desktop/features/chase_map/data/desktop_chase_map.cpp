/*
 * Sets up the map imagery and one tile cache, and shares that cache between the live preview
 * layers and the export pre-renderer, so a tile fetched for one can serve the other.
 */
#include "apps/desktop/features/chase_map/data/desktop_chase_map.h"

#include "apps/desktop/features/chase_map/presentation/desktop_chase_map_layer.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"
#include "quintrel_overlay/features/chase_map/data/desktop_chase_frame_prerenderer.h"

namespace quintrel {

std::shared_ptr<DesktopChaseMap> DesktopChaseMap::create(std::optional<QString> tileDirectory,
    const QString &accessToken, Clock &clock, TimerService &timers, ChaseTileFetcher fetcher)
{
    const auto imagery = ChaseMapImagery::forToken(accessToken);
    AppLog::of("desktop.chase_map")
        .info(QStringLiteral("Desktop chase map resolved."),
            Json {{"source", imagery->source().toStdString()}, {"mapboxToken", !accessToken.trimmed().isEmpty()},
                {"diskCache", tileDirectory.has_value()}});
    auto tiles = ChaseMapTileCache::create(std::move(tileDirectory), imagery, clock, timers, std::move(fetcher));
    // Runs to its end on its own; a failed prune only logs.
    SharedFuture<>::fromTask(tiles->pruneDisk());
    // The constructor is private, which std::make_shared cannot reach, so the object is made with
    // new and wrapped here.
    return std::shared_ptr<DesktopChaseMap>(new DesktopChaseMap(std::move(tiles)));
}

DesktopChaseMap::DesktopChaseMap(std::shared_ptr<ChaseMapTileCache> tiles)
    : m_tiles(std::move(tiles))
{
}

DesktopChaseMap::~DesktopChaseMap() = default;

DesktopChaseFramePrerenderer &DesktopChaseMap::prerenderer()
{
    // Made on first use, so a run that asks for no pre-rendering does not pay for it. Later calls
    // return the same object, which lives as long as this one.
    if (!m_prerenderer)
        m_prerenderer = std::make_unique<DesktopChaseFramePrerenderer>(m_tiles);
    return *m_prerenderer;
}

QWidget *DesktopChaseMap::layerBuilder(QWidget *parent, const ChaseMapLayerSpec &spec)
{
    // The layer takes its own share of the tile cache and belongs to its Qt parent.
    return new DesktopChaseMapLayer(parent, spec, m_tiles);
}

} // namespace quintrel
