/*
 * Copies, compares and hashes one overlay element, and collects the channel ids that a list of
 * elements uses. copyWith writes placement, look and per-kind configs, while the type, the metrics
 * list, the metric and the channel id stay as they were. Equality and hash cover the same fields,
 * and the sector status config is in neither.
 */
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

namespace quintrel {

SessionVideoLayoutWidget::SessionVideoLayoutWidget(OverlayWidgetType type, OverlayWidgetPlacement placement)
    : type(type), placement(placement)
{
}

const QList<OverlayMetric> &SessionVideoLayoutWidget::defaultStripMetrics()
{
    // Callers share this one list, built on the first call, so the returned reference stays valid
    // until the program ends.
    static const QList<OverlayMetric> metrics{OverlayMetric::lapTime,   OverlayMetric::delta,    OverlayMetric::revs,
                                              OverlayMetric::heartRate, OverlayMetric::throttle, OverlayMetric::brake};
    return metrics;
}

SessionVideoLayoutWidget SessionVideoLayoutWidget::copyWith(const Changes &changes) const
{
    SessionVideoLayoutWidget next = *this;
    if (changes.placement)
        next.placement = *changes.placement;
    if (changes.visible)
        next.visible = *changes.visible;
    if (changes.showLabel)
        next.showLabel = *changes.showLabel;
    if (changes.zIndex)
        next.zIndex = *changes.zIndex;
    if (changes.background)
        next.background = *changes.background;
    if (changes.metricReadoutSizing)
        next.metricReadoutSizing = *changes.metricReadoutSizing;
    if (changes.lapTimeLogConfig)
        next.lapTimeLogConfig = *changes.lapTimeLogConfig;
    if (changes.revLightsConfig)
        next.revLightsConfig = *changes.revLightsConfig;
    if (changes.heartRateConfig)
        next.heartRateConfig = *changes.heartRateConfig;
    if (changes.inputTelemetryConfig)
        next.inputTelemetryConfig = *changes.inputTelemetryConfig;
    if (changes.cameraConfig)
        next.cameraConfig = *changes.cameraConfig;
    if (changes.trackDateConfig)
        next.trackDateConfig = *changes.trackDateConfig;
    if (changes.introTitleConfig)
        next.introTitleConfig = *changes.introTitleConfig;
    // The sector status config is reset on every copy, even when no change is given. Equality
    // leaves it out, so the reset cannot make a copy unequal.
    next.sectorStatusConfig = {};
    return next;
}

bool SessionVideoLayoutWidget::operator==(const SessionVideoLayoutWidget &other) const
{
    // The per-kind configs are compared whatever the type is, so two speed gauges that differ only
    // in cameraConfig are unequal.
    return type == other.type && placement == other.placement && visible == other.visible &&
           showLabel == other.showLabel && zIndex == other.zIndex && background == other.background &&
           metrics == other.metrics && metric == other.metric && channelId == other.channelId &&
           metricReadoutSizing == other.metricReadoutSizing && lapTimeLogConfig == other.lapTimeLogConfig &&
           revLightsConfig == other.revLightsConfig && heartRateConfig == other.heartRateConfig &&
           inputTelemetryConfig == other.inputTelemetryConfig && cameraConfig == other.cameraConfig &&
           trackDateConfig == other.trackDateConfig && introTitleConfig == other.introTitleConfig;
}

size_t qHash(const SessionVideoLayoutWidget &w, size_t seed) noexcept
{
    size_t metricsHash = 0;
    // Folding each metric into the running value makes order count, as it does in list equality:
    // lapTime, delta is a different sequence from delta, lapTime.
    for (const OverlayMetric m : w.metrics)
        metricsHash = qHashMulti(metricsHash, int(m));
    // The flag separates an element without a channel from one whose channel id is empty, since
    // value_or gives equal text for both.
    seed = qHashMulti(seed, int(w.type), w.placement, w.visible, w.showLabel, w.zIndex, w.background, metricsHash,
                      int(w.metric), w.channelId.has_value(), w.channelId.value_or(QString()),
                      int(w.metricReadoutSizing));
    // Seeding with the first result brings both groups of fields into one hash.
    return qHashMulti(seed, w.lapTimeLogConfig, w.revLightsConfig, w.heartRateConfig, w.inputTelemetryConfig,
                      w.cameraConfig, w.trackDateConfig, w.introTitleConfig);
}

QStringList overlayChannelIdsOf(const QList<SessionVideoLayoutWidget> &widgets)
{
    QStringList ids;
    for (const SessionVideoLayoutWidget &widget : widgets) {
        // The order of the tests matters: channelId is dereferenced only once it is known to be
        // set.
        if (!widget.visible || widget.type != OverlayWidgetType::metricValue || !widget.channelId ||
            widget.channelId->isEmpty())
            continue;
        // The search keeps the first occurrence, in list order rather than drawing order: visible
        // readouts on channels a, b, a give a, b.
        if (!ids.contains(*widget.channelId))
            ids.append(*widget.channelId);
    }
    return ids;
}

} // namespace quintrel
