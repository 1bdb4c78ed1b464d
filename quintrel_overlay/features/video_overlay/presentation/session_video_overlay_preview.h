#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/session_playback/domain/route_windower.h"
#include "quintrel_core/features/settings/domain/speed_unit.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QCoro/QCoroTask>
#include <QtCore/QSizeF>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class AppLocalizations;
class Clock;
class RuntimeTrackCatalog;
class SessionVideoOverlayFrameSource;

// What a live chase map layer is asked to show.
struct ChaseMapLayerSpec {
    std::vector<SessionGpsSample> windowRoute;
    GpsSampleList fullRoute;
    std::shared_ptr<OverlayFrameHolder> frameHolder;
    qint64 positionUs = 0;
    std::vector<CornerSpeedMarker> cornerMarkers;
    SpeedUnit speedUnit = SpeedUnit::mph;
    VehicleType vehicleType = VehicleType::car;
    QString minSpeedCaption;
    double cornerLabelScale = 1;
};

// Where a live chase map sits within the preview, clipped to a rounded rectangle.
struct ChaseMapPreviewPlacement {
    int layoutIndex = 0;
    OverlayRect rect;
    double cornerRadius = 0;
    ChaseMapLayerSpec spec;
};

using OverlayLapTimeOverride = std::function<std::optional<qint64>(qint64 frameMs)>;

// What the screen hands the live preview at every rebuild; objects are compared by identity.
struct SessionVideoOverlayPreviewConfig {
    std::shared_ptr<SessionVideoOverlayFrameSource> frameSource;
    std::shared_ptr<const SessionVideoLayoutDocument> layout;
    // The playhead on the session time axis, as the screen last reported it.
    qint64 positionUs = 0;
    bool isPlaying = false;
    double playbackRate = 1;
    std::shared_ptr<const OverlayLapTimeOverride> lapTimeOverride;
    // Whether the screen can build live chase map layers; without it chase-map elements are not shown.
    bool hasChaseMapLayerBuilder = false;
    // The camera sources the session recorded, so that a camera element of another source says
    // it was not recorded; none when the screen does not know them.
    std::shared_ptr<const QSet<QString>> recordedCameraSourceIds;
    OverlayTimelineMode timelineMode = OverlayTimelineMode::exportTimeline;
};

// The live overlay over playing footage, on the UI thread: publishes the frame of the playhead
// snapped to the export's 33 ms grid, runs on at the playback rate between playhead updates, and
// keeps one overlay painter per band between live chase map layers. Listeners are told when the
// screen must rebuild its layers; the frame holder tells painters when to repaint.
class SessionVideoOverlayPreviewState final : public ChangeNotifier {
public:
    static constexpr qint64 kFrameStepUs = 33'000;
    static constexpr qint64 kTickIntervalMs = 16;
    static constexpr qint64 kRouteBucketMs = 100;

    SessionVideoOverlayPreviewState(SessionVideoOverlayPreviewConfig config, TimerService &timers, const Clock &clock,
        RuntimeTrackCatalog *catalog = nullptr);
    ~SessionVideoOverlayPreviewState() override;

    // The ambient localisations (none when absent); recreates the painters.
    void setLocalizations(std::shared_ptr<const AppLocalizations> l10n);
    void setConfig(SessionVideoOverlayPreviewConfig config);
    void dispose() override;

    const SessionVideoOverlayPreviewConfig &config() const { return m_config; }
    const std::shared_ptr<OverlayFrameHolder> &frameHolder() const { return m_frame; }
    // One per band, bottom first; empty until the localisations were given.
    const std::vector<std::unique_ptr<SessionVideoOverlayPainter>> &painters() const { return m_painters; }
    // The visible chase-map elements in z order with their layout index; none without a builder.
    std::vector<std::pair<int, SessionVideoLayoutWidget>> chaseMapLayers() const;
    ChaseMapPreviewPlacement chaseMapPlacement(int layoutIndex, const SessionVideoLayoutWidget &element, QSizeF size);
    // The route around the car, recomputed at most once per 100 ms bucket per window size.
    std::vector<SessionGpsSample> windowedChaseRoute(qint64 telemetryMs, double behindMetres, double aheadMetres);
    int routeWindowComputations() const { return m_routeWindowComputations; }
    bool isTickerRunning() const { return m_ticker.has_value(); }
    // The corner markers loaded for the current source; none until its load has finished.
    const std::shared_ptr<const std::vector<CornerSpeedMarker>> &loadedCornerMarkers() const { return m_loadedMarkers; }

    // The position snapped down to the 33 ms grid, in ms.
    static qint64 frameTimeMs(qint64 positionUs);

private:
    struct SourceLists;

    void syncPlaybackTicker();
    void handlePlaybackTick(qint64 elapsedUs);
    SessionVideoOverlayFrame frameForPosition(qint64 positionUs);
    void publishFrame(qint64 positionUs, bool force);
    void onCatalogChanged();
    void createPainters();
    // The windower of another source is made again on first use.
    void dropRouteWindower();
    // Made on first use; none without playback.
    RouteWindower *routeWindower();
    const SourceLists &sourceLists();
    void loadCornerMarkersIfShown();
    static QCoro::Task<> loadCornerMarkers(std::shared_ptr<bool> alive, SessionVideoOverlayPreviewState *state,
        std::shared_ptr<SessionVideoOverlayFrameSource> source);

    SessionVideoOverlayPreviewConfig m_config;
    TimerService *m_timers;
    const Clock *m_clock;
    std::shared_ptr<OverlayFrameHolder> m_frame;
    std::shared_ptr<const AppLocalizations> m_l10n;
    bool m_dependenciesKnown = false;

    std::optional<TimerHandle> m_ticker;
    qint64 m_tickerStartMs = 0;
    qint64 m_basePositionUs = 0;
    qint64 m_tickOriginUs = 0;
    qint64 m_lastTickUs = 0;

    std::unique_ptr<RouteWindower> m_routeWindower;
    QStringList m_channelIds;
    struct ChaseRouteWindow {
        std::vector<SessionGpsSample> samples;
        qint64 telemetryBucketMs = 0;
    };
    // By (ahead, behind) metres: the last window computed and the 100 ms bucket it is for.
    std::map<std::pair<double, double>, ChaseRouteWindow> m_chaseRouteCache;
    int m_routeWindowComputations = 0;
    std::vector<std::unique_ptr<SessionVideoOverlayPainter>> m_painters;
    std::vector<TrackNamedCorner> m_curatedCornersSeen;
    Subscription m_catalogSubscription;
    std::unique_ptr<SourceLists> m_sourceLists;
    // The marker load runs on for its source after the preview goes; the flag tells it not to report.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    const SessionVideoOverlayFrameSource *m_markersRequestedFor = nullptr;
    std::shared_ptr<const std::vector<CornerSpeedMarker>> m_loadedMarkers;
    std::optional<QCoro::Task<>> m_markerLoad;
};

} // namespace quintrel
