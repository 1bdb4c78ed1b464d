#pragma once

#include "quintrel_core/features/chase_map/domain/chase_map_scene.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_overlay/features/chase_map/presentation/chase_map_frame_painter.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_preview.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <map>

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
    // Raised after each installed label bake.
    int labelGeneration() const { return m_labelGeneration; }
    const std::map<int, QString> &labelIconIds() const { return m_labelIconIds; }
    const ChaseLabelImages &labelImagesForTesting() const { return m_labelImages; }

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    const ChaseMapScene *sceneFor(QSize size);
    void bakeLabelsIfNeeded();
    QCoro::Task<> bakeLabels(int generation);

    struct LabelBakeKey {
        std::vector<CornerSpeedMarker> markers;
        SpeedUnit unit = SpeedUnit::mph;
        QString caption;
        double scale = 1;
        OverlayTextDirection direction = OverlayTextDirection::leftToRight;
        bool operator==(const LabelBakeKey &) const = default;
    };

    ChaseMapLayerSpec m_spec;
    std::shared_ptr<ChaseMapTileCache> m_tiles;
    GpsSampleList m_route;
    std::shared_ptr<const RouteWindower> m_windower;
    ChaseBearingTrack m_bearings;
    std::optional<ChaseMapScene> m_scene;
    QSize m_sceneSize;
    Subscription m_tileSubscription;
    Subscription m_frameSubscription;
    std::optional<LabelBakeKey> m_bakeKey;
    // Only the newest bake installs its labels; a stale one is dropped when it ends.
    std::shared_ptr<int> m_bakeGeneration = std::make_shared<int>(0);
    int m_labelGeneration = 0;
    std::map<int, QString> m_labelIconIds;
    ChaseLabelImages m_labelImages;
};

} // namespace quintrel
