#include "apps/desktop/features/chase_map/presentation/desktop_chase_map_layer.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"
#include "quintrel_overlay/features/chase_map/presentation/chase_map_frame_painter.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>

namespace quintrel {

namespace {

GpsSampleList chaseLayerRouteOf(const ChaseMapLayerSpec &spec)
{
    if (spec.fullRoute.size() > 1)
        return spec.fullRoute;
    return GpsSampleList(spec.windowRoute);
}

} // namespace

DesktopChaseMapLayer::DesktopChaseMapLayer(
    QWidget *parent, ChaseMapLayerSpec spec, std::shared_ptr<ChaseMapTileCache> tiles)
    : QWidget(parent)
    , m_spec(std::move(spec))
    , m_tiles(std::move(tiles))
    , m_route(chaseLayerRouteOf(m_spec))
    , m_windower(std::make_shared<const RouteWindower>(m_route))
    , m_bearings(m_route)
{
    setObjectName(QStringLiteral("desktop-chase-map-layer"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPointer<DesktopChaseMapLayer> self(this);
    m_tileSubscription = m_tiles->addListener([self] {
        if (self)
            self->update();
    });
    if (m_spec.frameHolder)
        m_frameSubscription = m_spec.frameHolder->addListener([self] {
            if (self)
                self->update();
        });
}

DesktopChaseMapLayer::~DesktopChaseMapLayer() { m_tiles->releaseViewer(this); }

qint64 DesktopChaseMapLayer::currentTimeMs() const
{
    if (m_spec.frameHolder && m_spec.frameHolder->frame())
        return m_spec.frameHolder->frame()->emittedTelemetryMs;
    return m_spec.positionUs / 1000;
}

const ChaseMapScene *DesktopChaseMapLayer::sceneFor(QSize size)
{
    if (!m_scene || m_sceneSize != size) {
        m_scene.emplace(m_spec.cornerMarkers, std::map<int, QString> {}, m_route, m_spec.vehicleType, size.width(),
            size.height(), m_windower);
        m_sceneSize = size;
    }
    return &*m_scene;
}

void DesktopChaseMapLayer::paintEvent(QPaintEvent *)
{
    const QSize size = this->size();
    if (size.width() <= 0 || size.height() <= 0)
        return;
    const ChaseMapScene *scene = sceneFor(size);
    const qint64 t = currentTimeMs();
    const auto frame = scene->frameAt(t, m_bearings.bearingAt(t));
    QPainter painter(this);
    if (!frame) {
        painter.fillRect(rect(), QColor::fromRgba(0xFF0A0D10));
        return;
    }
    const bool highDensity = wantsHighDensity(devicePixelRatioF());
    const auto tiles = frame->camera.coveringTiles(m_tiles->imagery().maxZoom());
    m_tiles->request(tiles, highDensity, this);
    paintChaseMapFrame(painter, *frame, tiles, {}, highDensity, *m_tiles);
}

} // namespace quintrel
