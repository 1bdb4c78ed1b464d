/*
 * Stacks painted overlay bands and live map views over footage, driven by a preview state object
 * that it owns. A notification from the state or a new language remakes the bands and then the map
 * slots, while a resize moves the existing widgets as long as the set of maps is unchanged. The
 * bands and slots are child widgets that this class also deletes itself, and the bands point at
 * painters held by the state, so the state has to outlive them.
 */
#include "quintrel_ui/features/video_overlay/presentation/session_video_overlay_preview_widget.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/video_overlay/presentation/overlay_painter_widget.h"

#include <QtCore/QPointer>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>

#include <cmath>

namespace quintrel {

namespace {

// Position and size are rounded separately, halves away from zero: left 10.5 and width 20.4 give
// 11 and 20.
QRect chaseLayerRect(const OverlayRect &rect)
{
    return QRect(int(std::lround(rect.left)), int(std::lround(rect.top)), int(std::lround(rect.width)),
        int(std::lround(rect.height)));
}

} // namespace

SessionVideoOverlayPreviewWidget::SessionVideoOverlayPreviewWidget(SessionVideoOverlayPreviewConfig config,
    ChaseMapLayerBuilder chaseMapLayerBuilder, TimerService &timers, const Clock &clock, RuntimeTrackCatalog *catalog,
    const LocalizationService *localization, QWidget *parent)
    : QWidget(parent)
    , m_chaseMapLayerBuilder(std::move(chaseMapLayerBuilder))
    , m_localization(localization)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // The state never sees the builder, just this flag, so it has to be set before the config is
    // moved away.
    config.hasChaseMapLayerBuilder = bool(m_chaseMapLayerBuilder);
    m_state = std::make_unique<SessionVideoOverlayPreviewState>(std::move(config), timers, clock, catalog);
    QPointer<SessionVideoOverlayPreviewWidget> guard(this);
    m_stateSubscription = m_state->addListener([guard] {
        if (guard)
            guard->rebuildLayers();
    });
    if (m_localization) {
        connect(m_localization, &LocalizationService::catalogueChanged, this, [this] {
            // The state gets the new catalogue first, so that the layers built next come from a
            // state that already has it.
            m_state->setLocalizations(m_localization->of());
            rebuildLayers();
        });
    }
    m_state->setLocalizations(m_localization ? m_localization->of() : nullptr);
    rebuildLayers();
}

SessionVideoOverlayPreviewWidget::~SessionVideoOverlayPreviewWidget()
{
    // Cancelled first, so no notification can rebuild the layers during teardown.
    m_stateSubscription.cancel();
    // The layers borrow the state's painters: they go first.
    qDeleteAll(m_chaseLayers);
    qDeleteAll(m_bands);
    m_state->dispose();
}

void SessionVideoOverlayPreviewWidget::setConfig(
    SessionVideoOverlayPreviewConfig config, ChaseMapLayerBuilder chaseMapLayerBuilder)
{
    // The builder is replaced before the state is told: a notification sent from within setConfig
    // runs rebuildLayers, which has to use the new builder.
    m_chaseMapLayerBuilder = std::move(chaseMapLayerBuilder);
    config.hasChaseMapLayerBuilder = bool(m_chaseMapLayerBuilder);
    m_state->setConfig(std::move(config));
}

void SessionVideoOverlayPreviewWidget::rebuildLayers()
{
    // The bands hold raw painter pointers, so they are made afresh from the state's current list
    // instead of being kept across a change.
    qDeleteAll(m_bands);
    m_bands.clear();
    const auto &painters = m_state->painters();
    for (size_t band = 0; band < painters.size(); ++band) {
        auto *layer = new OverlayPainterWidget(painters[band].get(), m_state->frameHolder(), this);
        layer->setObjectName(QStringLiteral("overlay-band-%1").arg(band));
        layer->setGeometry(rect());
        layer->show();
        m_bands.append(layer);
    }
    placeChaseLayers();
}

// Remakes the map slots and restores the stacking order, keeping the bands. Without a builder the
// layer list is empty and just the bands are stacked.
void SessionVideoOverlayPreviewWidget::placeChaseLayers()
{
    qDeleteAll(m_chaseLayers);
    m_chaseLayers.clear();
    for (OverlayPainterWidget *band : m_bands)
        band->setGeometry(rect());
    const auto layers
        = m_chaseMapLayerBuilder ? m_state->chaseMapLayers() : std::vector<std::pair<int, SessionVideoLayoutWidget>> {};
    // Bottom up: band 0, map 0, band 1, map 1, ..., band k.
    if (!m_bands.isEmpty())
        m_bands.front()->raise();
    for (size_t i = 0; i < layers.size(); ++i) {
        const auto &[index, element] = layers[i];
        const ChaseMapPreviewPlacement placement = m_state->chaseMapPlacement(index, element, QSizeF(size()));
        auto *slot = new QWidget(this);
        // The name carries the layout index; resizeEvent compares it to learn whether this slot
        // still belongs to the same element.
        slot->setObjectName(QStringLiteral("chase-map-%1").arg(index));
        slot->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The builder may return null, which leaves an empty slot in the stack. Changing a
        // widget's parent hides it, hence the show().
        if (QWidget *view = m_chaseMapLayerBuilder(slot, placement.spec)) {
            view->setParent(slot);
            view->show();
        }
        fitChaseSlot(slot, placement);
        slot->raise();
        slot->show();
        m_chaseLayers.append(slot);
        // Lifts the next band over the map just placed. The bounds check covers having no band
        // left for it.
        if (int(i) + 1 < m_bands.size())
            m_bands[int(i) + 1]->raise();
    }
    // Bands beyond the last map still need raising: with one map and four bands the loop above
    // ends at band 1, and this lifts bands 2 and 3.
    for (int band = int(layers.size()) + 1; band < m_bands.size(); ++band)
        m_bands[band]->raise();
}

void SessionVideoOverlayPreviewWidget::fitChaseSlot(QWidget *slot, const ChaseMapPreviewPlacement &placement)
{
    const QRect area = chaseLayerRect(placement.rect);
    slot->setGeometry(area);
    // The rounded clip starts at (0,0) because a mask uses the slot's own coordinates. An empty
    // area has no shape to clip, so the mask step is skipped.
    if (!area.isEmpty()) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(QPointF(), QSizeF(area.size())), placement.cornerRadius, placement.cornerRadius);
        slot->setMask(QRegion(clip.toFillPolygon().toPolygon()));
    }
    // Direct children only: whatever lies deeper is laid out by the view itself.
    for (QWidget *view : slot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        view->setGeometry(QRect(QPoint(), area.size()));
}

void SessionVideoOverlayPreviewWidget::resizeEvent(QResizeEvent *)
{
    // A resize moves the live maps; rebuilding them would drop their labels and scene until a
    // fresh bake ends.
    const auto layers
        = m_chaseMapLayerBuilder ? m_state->chaseMapLayers() : std::vector<std::pair<int, SessionVideoLayoutWidget>> {};
    // Equal counts are checked first, which keeps the index into m_chaseLayers in range. The names
    // must then match in order: slots for elements 2 and 5 do not fit a list of 5 and 2.
    bool same = int(layers.size()) == m_chaseLayers.size();
    for (size_t i = 0; same && i < layers.size(); ++i)
        same = m_chaseLayers[int(i)]->objectName() == QStringLiteral("chase-map-%1").arg(layers[i].first);
    if (!same) {
        placeChaseLayers();
        return;
    }
    for (OverlayPainterWidget *band : m_bands)
        band->setGeometry(rect());
    // Takes the rectangle and corner radius for the new size; the views are not built again from
    // the new spec.
    for (size_t i = 0; i < layers.size(); ++i) {
        const auto &[index, element] = layers[i];
        fitChaseSlot(m_chaseLayers[int(i)], m_state->chaseMapPlacement(index, element, QSizeF(size())));
    }
}

} // namespace quintrel
