#pragma once

#include "quintrel_core/platform/subscription.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_preview.h"

#include <QtCore/QList>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

namespace quintrel {

class Clock;
class LocalizationService;
class OverlayPainterWidget;
class RuntimeTrackCatalog;
class TimerService;

// Builds the live chase map view for a spec, as a child of the given parent.
using ChaseMapLayerBuilder = std::function<QWidget *(QWidget *parent, const ChaseMapLayerSpec &spec)>;

// The live overlay over playing footage: one painting layer per band and, between them, the
// live chase maps the builder makes, from the bottom up. It only draws; the screen feeds it the
// playhead through setConfig.
class SessionVideoOverlayPreviewWidget final : public QWidget {
    Q_OBJECT
public:
    SessionVideoOverlayPreviewWidget(SessionVideoOverlayPreviewConfig config, ChaseMapLayerBuilder chaseMapLayerBuilder,
        TimerService &timers, const Clock &clock, RuntimeTrackCatalog *catalog, const LocalizationService *localization,
        QWidget *parent = nullptr);
    ~SessionVideoOverlayPreviewWidget() override;

    void setConfig(SessionVideoOverlayPreviewConfig config, ChaseMapLayerBuilder chaseMapLayerBuilder);
    SessionVideoOverlayPreviewState &state() { return *m_state; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildLayers();
    void placeChaseLayers();
    void fitChaseSlot(QWidget *slot, const ChaseMapPreviewPlacement &placement);

    std::unique_ptr<SessionVideoOverlayPreviewState> m_state;
    ChaseMapLayerBuilder m_chaseMapLayerBuilder;
    const LocalizationService *m_localization;
    Subscription m_stateSubscription;
    QList<OverlayPainterWidget *> m_bands;
    QList<QWidget *> m_chaseLayers;
};

} // namespace quintrel
