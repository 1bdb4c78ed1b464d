#pragma once

#include "quintrel_core/features/chase_map/domain/chase_map_scene.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_preview.h"

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

namespace quintrel {

class ChaseMapTileCache;

// The live chase map inside a chase-map element: follows the frame on screen, asks the tile
// cache for what it paints and repaints when tiles arrive or the frame moves on.
class DesktopChaseMapLayer final : public QWidget {
    Q_OBJECT
public:
    DesktopChaseMapLayer(QWidget *parent, ChaseMapLayerSpec spec, std::shared_ptr<ChaseMapTileCache> tiles);
    ~DesktopChaseMapLayer() override;

    // Above a device pixel ratio of 1.25 the double-density tiles are wanted.
    static bool wantsHighDensity(double devicePixelRatio) { return devicePixelRatio > 1.25; }
    qint64 currentTimeMs() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const ChaseMapScene *sceneFor(QSize size);

    ChaseMapLayerSpec m_spec;
    std::shared_ptr<ChaseMapTileCache> m_tiles;
    GpsSampleList m_route;
    std::shared_ptr<const RouteWindower> m_windower;
    ChaseBearingTrack m_bearings;
    std::optional<ChaseMapScene> m_scene;
    QSize m_sceneSize;
    Subscription m_tileSubscription;
    Subscription m_frameSubscription;
};

} // namespace quintrel
