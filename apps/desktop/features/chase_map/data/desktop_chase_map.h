#pragma once

#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_preview.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

class QWidget;

namespace quintrel {

class Clock;
class DesktopChaseFramePrerenderer;
class TimerService;

// The one chase map of the run: the imagery choice, the tile cache and the export pre-renderer.
class DesktopChaseMap : public std::enable_shared_from_this<DesktopChaseMap> {
public:
    // accessToken: the deployment's tile service token, kept out of the repository; only
    // whether one is set is ever logged. The fetcher defaults to HTTP.
    static std::shared_ptr<DesktopChaseMap> create(std::optional<QString> tileDirectory, const QString &accessToken,
        Clock &clock, TimerService &timers, ChaseTileFetcher fetcher = {});
    ~DesktopChaseMap();

    const std::shared_ptr<ChaseMapTileCache> &tiles() const { return m_tiles; }
    DesktopChaseFramePrerenderer &prerenderer();
    // A live layer for the preview's chase-map slot.
    QWidget *layerBuilder(QWidget *parent, const ChaseMapLayerSpec &spec);

private:
    explicit DesktopChaseMap(std::shared_ptr<ChaseMapTileCache> tiles);

    std::shared_ptr<ChaseMapTileCache> m_tiles;
    std::unique_ptr<DesktopChaseFramePrerenderer> m_prerenderer;
};

} // namespace quintrel
