/*
 * Decides which elements the editor can add or delete, where new ones start, and how a settings
 * change resizes an element. A table of start values drives the singletons: a kind with a row is
 * offered, a kind without one is not. The resize rules take the old bounds plus the old and new
 * setting, and pass their result through LayoutEditorGeometry::clamped, so it stays inside the
 * frame. Nothing here holds state; callers put the returned widgets and placements into the
 * layout.
 */
#include "quintrel_core/features/video_overlay/presentation/layout_editor_elements.h"

#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"

#include <algorithm>

namespace quintrel {

namespace {

using Geometry = LayoutEditorGeometry;

// Start values for one singleton kind. Adding or dropping a row also changes what
// isOfferedSingleton answers.
struct SingletonDefault {
    OverlayWidgetType type;
    OverlayBoundsPlacement placement; // width 0 stands for the track/date card formula
    bool backgroundVisible;
};

// sectorStatus: 657, 77, 606 and 84 pixels of a 1920 × 1080 frame.
constexpr SingletonDefault kSingletonDefaults[] = {
    {OverlayWidgetType::heartRateGraph, {0.02, 0.08, 0.2, 0.18}, true},
    {OverlayWidgetType::inputTelemetry, {0.02, 0.4, 0.34, 0.16}, true},
    {OverlayWidgetType::lapTimeLog, {0.04, 0.1, 0.2, 0.42}, true},
    {OverlayWidgetType::revLights, {0.3, 0.03, 0.4, 0.05}, true},
    {OverlayWidgetType::sectorStatus, {657.0 / 1920, 77.0 / 1080, 606.0 / 1920, 84.0 / 1080}, true},
    {OverlayWidgetType::trackDate, {0, 0, 0, 0}, true},
    {OverlayWidgetType::introTitle, {0.271, 0.289, 0.458, 0.296}, true},
    {OverlayWidgetType::currentCorner, {0.02, 0.58, 0.2, 0.085}, true},
    {OverlayWidgetType::gForceGauge, {0.18, 0.76, 0.12, 0.22}, true},
    {OverlayWidgetType::speedGauge, {0.0, 0.7, 0.18, 0.3}, true},
    {OverlayWidgetType::mapboxChaseMap, {0.64, 0.08, 0.34, 0.3}, false},
    {OverlayWidgetType::routeMap, {0.84, 0.1, 0.15, 0.28}, true},
};

// Null means the kind has no row, which newSingleton turns into an empty result.
const SingletonDefault *singletonDefaultOf(OverlayWidgetType type)
{
    for (const SingletonDefault &entry : kSingletonDefaults) {
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}

// In a 1 × 1 frame the formula's lengths are already fractions of the frame, so they serve as a
// placement without dividing.
OverlayBoundsPlacement trackDateReference(TrackDateOverlayStyle style)
{
    const OverlayRect rect = formulaTrackDateRect(style, 1.0, 1.0);
    return {rect.left, rect.top, rect.width, rect.height};
}

// Only visibility changes; the other background values keep their defaults for when the user shows
// it.
OverlayWidgetBackground hiddenBackground()
{
    OverlayWidgetBackground background;
    background.visible = false;
    return background;
}

double lapTimeLogShare(const LapTimeLogOverlayConfig &config)
{
    const double fixed = (config.showTitle ? 0.1 : 0.0) + 0.14 + 0.1;
    return fixed + config.visibleLapCount * (1.0 - fixed) / LapTimeLogOverlayConfig::kMaxVisibleLapCount;
}

} // namespace

bool LayoutEditorElements::isOfferedSingleton(OverlayWidgetType type) { return singletonDefaultOf(type) != nullptr; }

// These three kinds can still be hidden. None of them has a singleton row, so the editor could not
// add them back after a deletion.
bool LayoutEditorElements::isRemovable(OverlayWidgetType type)
{
    return type != OverlayWidgetType::topTimingPill && type != OverlayWidgetType::metricStrip
        && type != OverlayWidgetType::watermark;
}

bool LayoutEditorElements::supportsLabelToggle(OverlayWidgetType type)
{
    return type == OverlayWidgetType::metricStrip || type == OverlayWidgetType::metricValue
        || type == OverlayWidgetType::inputTelemetry || type == OverlayWidgetType::heartRateGraph;
}

std::optional<SessionVideoLayoutWidget> LayoutEditorElements::newSingleton(OverlayWidgetType type, qint64 zIndex)
{
    const SingletonDefault *entry = singletonDefaultOf(type);
    if (!entry)
        return std::nullopt;
    // The track/date row holds only zeros, so its placement has to come from the card formula
    // before the widget is built.
    const OverlayBoundsPlacement placement
        = type == OverlayWidgetType::trackDate ? trackDateReference(TrackDateOverlayStyle::card) : entry->placement;
    SessionVideoLayoutWidget widget(type, placement);
    widget.background.visible = entry->backgroundVisible;
    widget.zIndex = zIndex;
    return widget;
}

// Starts with fitted sizing, so the view model's conversion of scaled readouts leaves it alone.
SessionVideoLayoutWidget LayoutEditorElements::newMetricReadout(
    const OverlayBoundsPlacement &placement, qint64 zIndex, OverlayMetric metric, std::optional<QString> channelId)
{
    SessionVideoLayoutWidget widget(OverlayWidgetType::metricValue, placement);
    widget.zIndex = zIndex;
    widget.background = hiddenBackground();
    widget.metric = metric;
    widget.channelId = std::move(channelId);
    widget.metricReadoutSizing = MetricReadoutSizing::fitted;
    return widget;
}

// Uses exactly the corner placement and size that nextPictureInPictureCorner looks for, so a new
// tile can be cycled from its corner at once.
SessionVideoLayoutWidget LayoutEditorElements::newCameraTile(LayoutEditorGeometry::Corner corner, qint64 zIndex)
{
    const OverlayBoundsPlacement at = Geometry::cornerPlacement(corner);
    SessionVideoLayoutWidget widget(OverlayWidgetType::camera,
        OverlayBoundsPlacement {at.x, at.y, Geometry::kPictureInPictureSize, Geometry::kPictureInPictureSize});
    widget.zIndex = zIndex;
    widget.background = hiddenBackground();
    widget.cameraConfig = CameraOverlayConfig {};
    return widget;
}

SessionVideoLayoutWidget LayoutEditorElements::newPanel(qint64 zIndex)
{
    SessionVideoLayoutWidget widget(OverlayWidgetType::panel, OverlayBoundsPlacement {0.25, 0.25, 0.5, 0.5});
    widget.zIndex = zIndex;
    return widget;
}

OverlayBoundsPlacement LayoutEditorElements::rearviewMirrorPlacement()
{
    return Geometry::clamped(0.25, 0.03, 0.5, 0.16);
}

std::optional<OverlayBoundsPlacement> LayoutEditorElements::heartRatePlacementForMode(
    const OverlayBoundsPlacement &bounds, HeartRateOverlayMode from, HeartRateOverlayMode to)
{
    if (from == to)
        return std::nullopt;
    const bool toFull = to == HeartRateOverlayMode::full;
    const double widthFactor = toFull ? 2.0 : 0.5;
    const double heightFactor = toFull ? 10.0 / 3.0 : 0.3;
    return Geometry::clamped(bounds.x, bounds.y, bounds.width * widthFactor, bounds.height * heightFactor);
}

OverlayBoundsPlacement LayoutEditorElements::lapTimeLogPlacementFor(
    const OverlayBoundsPlacement &bounds, const LapTimeLogOverlayConfig &from, const LapTimeLogOverlayConfig &to)
{
    // Dividing by the old share gives the height of a full log, and the new share then cuts it
    // down. With a title, going from all laps to half turns 0.42 into 0.42 × 0.67, about 0.281.
    const double height = bounds.height / lapTimeLogShare(from) * lapTimeLogShare(to);
    return Geometry::clamped(bounds.x, bounds.y, bounds.width, height);
}

OverlayBoundsPlacement LayoutEditorElements::trackDatePlacementForStyleChange(
    const OverlayWidgetPlacement &placement, TrackDateOverlayStyle from, TrackDateOverlayStyle to)
{
    const OverlayBoundsPlacement refOld = trackDateReference(from);
    const OverlayBoundsPlacement refNew = trackDateReference(to);
    const OverlayBoundsPlacement *bounds = boundsOf(placement);
    // A formula placement has no bounds, so the old reference stands in and the scale becomes 1.
    const OverlayBoundsPlacement current = bounds ? *bounds : refOld;
    // The smaller ratio wins, so the new box keeps its own shape and does not outgrow the old
    // one's scale on either side. Ratios of 0.5 and 0.8 give 0.5.
    const double scale = std::min(current.width / refOld.width, current.height / refOld.height);
    const double width = refNew.width * scale;
    const double height = refNew.height * scale;
    const double centreX = current.x + current.width / 2;
    const double centreY = current.y + current.height / 2;
    return Geometry::clamped(centreX - width / 2, centreY - height / 2, width, height);
}

} // namespace quintrel
