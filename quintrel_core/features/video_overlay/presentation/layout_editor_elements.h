#pragma once

#include "quintrel_core/features/video_overlay/domain/overlay_bounds_placement.h"
#include "quintrel_core/features/video_overlay/domain/overlay_layout_enums.h"
#include "quintrel_core/features/video_overlay/domain/overlay_widget_configs.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_core/features/video_overlay/presentation/layout_editor_geometry.h"

#include <optional>

namespace quintrel {

// The pure element rules of the layout editor: which kinds it adds and deletes, how new
// elements start out, and how some settings resize their element.
struct LayoutEditorElements {
    static constexpr int kMaxCameraTiles = 3;

    // The twelve kinds the editor adds once and shows again when hidden.
    static bool isOfferedSingleton(OverlayWidgetType type);
    static bool isRemovable(OverlayWidgetType type);
    static bool supportsLabelToggle(OverlayWidgetType type);

    // None for a kind outside the offered singletons.
    static std::optional<SessionVideoLayoutWidget> newSingleton(OverlayWidgetType type, qint64 zIndex);
    static SessionVideoLayoutWidget newMetricReadout(
        const OverlayBoundsPlacement &placement, qint64 zIndex, OverlayMetric metric, std::optional<QString> channelId);
    static SessionVideoLayoutWidget newCameraTile(LayoutEditorGeometry::Corner corner, qint64 zIndex);
    static SessionVideoLayoutWidget newPanel(qint64 zIndex);
    static OverlayBoundsPlacement rearviewMirrorPlacement();

    // Around the same top left corner; none when the mode is unchanged.
    static std::optional<OverlayBoundsPlacement> heartRatePlacementForMode(
        const OverlayBoundsPlacement &bounds, HeartRateOverlayMode from, HeartRateOverlayMode to);
    // The height follows the share of rows the log shows; x, y and width stay.
    static OverlayBoundsPlacement lapTimeLogPlacementFor(
        const OverlayBoundsPlacement &bounds, const LapTimeLogOverlayConfig &from, const LapTimeLogOverlayConfig &to);
    // The new style's reference size, scaled as the element was from the old one, on the same centre.
    static OverlayBoundsPlacement trackDatePlacementForStyleChange(
        const OverlayWidgetPlacement &placement, TrackDateOverlayStyle from, TrackDateOverlayStyle to);
};

} // namespace quintrel
