#pragma once

#include "quintrel_core/features/video_overlay/domain/camera_overlay_config.h"
#include "quintrel_core/features/video_overlay/domain/overlay_bounds_placement.h"
#include "quintrel_core/features/video_overlay/domain/overlay_layout_enums.h"
#include "quintrel_core/features/video_overlay/domain/overlay_metric.h"
#include "quintrel_core/features/video_overlay/domain/overlay_widget_background.h"
#include "quintrel_core/features/video_overlay/domain/overlay_widget_configs.h"
#include "quintrel_core/features/video_overlay/domain/overlay_widget_type.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// One element placed on an overlay layout. Every element carries the settings of every kind;
// only those of its own kind are used and stored, the others keep their defaults.
struct SessionVideoLayoutWidget {
    SessionVideoLayoutWidget(OverlayWidgetType type, OverlayWidgetPlacement placement);

    // lapTime, delta, revs, heartRate, throttle, brake.
    static const QList<OverlayMetric> &defaultStripMetrics();

    OverlayWidgetType type;
    OverlayWidgetPlacement placement;
    bool visible = true;
    bool showLabel = true;
    OverlayWidgetBackground background;
    qint64 zIndex = 0; // order within the element's drawing group
    QList<OverlayMetric> metrics = defaultStripMetrics(); // metricStrip
    OverlayMetric metric = OverlayMetric::speed;          // metricValue
    std::optional<QString> channelId;                     // metricValue: a recorded channel instead of metric
    MetricReadoutSizing metricReadoutSizing = MetricReadoutSizing::scaled;
    LapTimeLogOverlayConfig lapTimeLogConfig;
    RevLightsOverlayConfig revLightsConfig;
    HeartRateOverlayConfig heartRateConfig;
    InputTelemetryOverlayConfig inputTelemetryConfig;
    SectorStatusOverlayConfig sectorStatusConfig;
    CameraOverlayConfig cameraConfig;
    TrackDateOverlayConfig trackDateConfig;
    IntroTitleOverlayConfig introTitleConfig;
    // Keys of the stored element, and of its "config" object, that this version does not read;
    // carried unchanged, in their order, and left out of equality.
    Json extraFields = Json::object();
    Json extraConfig = Json::object();

    struct Changes {
        std::optional<OverlayWidgetPlacement> placement;
        std::optional<bool> visible;
        std::optional<bool> showLabel;
        std::optional<qint64> zIndex;
        std::optional<OverlayWidgetBackground> background;
        std::optional<MetricReadoutSizing> metricReadoutSizing;
        std::optional<LapTimeLogOverlayConfig> lapTimeLogConfig;
        std::optional<RevLightsOverlayConfig> revLightsConfig;
        std::optional<HeartRateOverlayConfig> heartRateConfig;
        std::optional<InputTelemetryOverlayConfig> inputTelemetryConfig;
        std::optional<CameraOverlayConfig> cameraConfig;
        std::optional<TrackDateOverlayConfig> trackDateConfig;
        std::optional<IntroTitleOverlayConfig> introTitleConfig;
    };
    // Type, metrics, metric, channel and the extra keys are always carried over.
    SessionVideoLayoutWidget copyWith(const Changes &changes) const;

    // Ignores the extra keys and the sector benchmark.
    bool operator==(const SessionVideoLayoutWidget &other) const;
};

size_t qHash(const SessionVideoLayoutWidget &widget, size_t seed = 0) noexcept;

// The distinct channel ids of the visible metricValue elements, in order of first appearance.
QStringList overlayChannelIdsOf(const QList<SessionVideoLayoutWidget> &widgets);

} // namespace quintrel
