#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_metric.h"
#include "quintrel_core/features/video_overlay/domain/overlay_widget_type.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One element placed on an overlay layout.
struct SessionVideoLayoutWidget {
    OverlayWidgetType type = OverlayWidgetType::metricValue;
    OverlayMetric metric = OverlayMetric::speed;
    std::optional<QString> channelId;

    bool operator==(const SessionVideoLayoutWidget &) const = default;
};

} // namespace quintrel
