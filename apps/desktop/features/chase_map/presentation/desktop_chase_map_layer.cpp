/*
 * Paints the chase map over the preview: each paint finds the current telemetry time, asks a
 * cached scene for the frame at that time and draws it from map tiles and ready-made corner
 * labels. New tiles, new video frames and finished labels only call update(), so the drawing
 * itself stays in paintEvent(). Labels are baked in a coroutine, and a shared generation counter
 * tells a late result that it is no longer wanted.
 */
#include "apps/desktop/features/chase_map/presentation/desktop_chase_map_layer.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_overlay/features/chase_map/presentation/chase_corner_labels.h"
#include "quintrel_overlay/features/chase_map/presentation/chase_map_frame_painter.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QPainter>

namespace quintrel {

namespace {

// A full route of fewer than two samples makes no line to draw, so the window's own samples are
// used instead.
GpsSampleList chaseLayerRouteOf(const ChaseMapLayerSpec &spec)
{
    if (spec.fullRoute.size() > 1)
        return spec.fullRoute;
    return GpsSampleList(spec.windowRoute);
}

} // namespace

// The route is taken from m_spec because the spec parameter has already been moved from. The
// windower and the bearings are both built from m_route, which must therefore be initialised
// before them.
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
    // Turns null when the widget is destroyed, so a callback that comes late does nothing.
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
    bakeLabelsIfNeeded();
}

DesktopChaseMapLayer::~DesktopChaseMapLayer()
{
    // paintEvent() requests tiles in the name of this layer; this withdraws it as a viewer.
    // Raising the counter then makes a bake still running drop its result.
    m_tiles->releaseViewer(this);
    ++*m_bakeGeneration;
}

void DesktopChaseMapLayer::bakeLabelsIfNeeded()
{
    // The cards read as the exported ones do: right to left under a right-to-left language.
    LabelBakeKey key {m_spec.cornerMarkers, m_spec.speedUnit, m_spec.minSpeedCaption, m_spec.cornerLabelScale,
        layoutDirection() == Qt::RightToLeft ? OverlayTextDirection::rightToLeft : OverlayTextDirection::leftToRight};
    // Same inputs, same labels: a layout event that leaves the key unchanged costs no new bake.
    if (m_bakeKey == key)
        return;
    m_bakeKey = std::move(key);
    const int generation = ++*m_bakeGeneration;
    // The small wrapper coroutine owns the task and lets it run on its own while this method
    // returns.
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(bakeLabels(generation));
}

QCoro::Task<> DesktopChaseMapLayer::bakeLabels(int generation)
{
    // Copied before the wait, as the layer may be gone afterwards. The counter is shared, so it
    // can still be read then.
    const auto current = m_bakeGeneration;
    QPointer<DesktopChaseMapLayer> self(this);
    const auto key = *m_bakeKey;
    const QString source = m_tiles->imagery().source();
    try {
        auto baking = bakeChaseCornerLabels(key.markers, key.caption, key.unit, key.direction, key.scale);
        auto result = co_await baking;
        // A layer that is gone or has started a newer bake drops these images with the result.
        if (!self || *current != generation)
            co_return;
        m_labelIconIds = std::move(result.iconIds);
        m_labelImages = std::move(result.images);
        // The scene was built with the old icon ids, so the next paint has to build a new one.
        m_scene.reset();
        ++m_labelGeneration;
        AppLog::of("desktop.chase_map")
            .debug(QStringLiteral("Chase preview corner labels baked."),
                Json {{"corners", key.markers.size()}, {"labelled", m_labelIconIds.size()},
                    {"source", source.toStdString()}});
        update();
    } catch (const std::exception &error) {
        AppLog::of("desktop.chase_map")
            .warning(QStringLiteral("Chase preview corner labels failed to bake."),
                Json {{"error", typeNameOf(typeid(error)).toStdString()}});
    }
}

qint64 DesktopChaseMapLayer::currentTimeMs() const
{
    if (m_spec.frameHolder && m_spec.frameHolder->frame())
        return m_spec.frameHolder->frame()->emittedTelemetryMs;
    // Without a frame the position of the spec counts, turned from microseconds into milliseconds:
    // 2500000 becomes 2500.
    return m_spec.positionUs / 1000;
}

// Rebuilds the scene only for a new size or after new labels have dropped it. The pointer holds
// until the next rebuild or reset, so use it at once and do not store it.
const ChaseMapScene *DesktopChaseMapLayer::sceneFor(QSize size)
{
    if (!m_scene || m_sceneSize != size) {
        m_scene.emplace(m_spec.cornerMarkers, m_labelIconIds, m_route, m_spec.vehicleType, size.width(),
            size.height(), m_windower);
        m_sceneSize = size;
    }
    return &*m_scene;
}

void DesktopChaseMapLayer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange)
        bakeLabelsIfNeeded();
}

void DesktopChaseMapLayer::paintEvent(QPaintEvent *)
{
    const QSize size = this->size();
    if (size.width() <= 0 || size.height() <= 0)
        return;
    const ChaseMapScene *scene = sceneFor(size);
    const qint64 t = currentTimeMs();
    const auto frame = scene->frameAt(t, m_bearings.bearingAt(t));
    if (!frame)
        return; // nothing to show yet: the video shows through
    QPainter painter(this);
    const bool highDensity = wantsHighDensity(devicePixelRatioF());
    const auto tiles = frame->camera.coveringTiles(m_tiles->imagery().maxZoom());
    // Requested on each paint under this layer's name. Tiles that arrive later trigger a repaint
    // through the listener, so the map fills in step by step.
    m_tiles->request(tiles, highDensity, this);
    paintChaseMapFrame(painter, *frame, tiles, m_labelImages, highDensity, *m_tiles);
}

} // namespace quintrel
